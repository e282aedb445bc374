// Function objects of the host language: inline expressions in x and P1..Pk, anonymous
// functions with their captured values, handles that call a function by name, and native C++
// functions.

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "host/lang_nodes.hpp"
#include "host/language.hpp"
#include "host/session.hpp"
#include "host/text.hpp"

namespace host::lang {
namespace {

std::string number_text(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}

// Slots 0..params-1 take the arguments; missing ones stay absent and raise when read.
Frame frame_for(std::span<const Array> args,
                int params,
                std::string_view name,
                const std::vector<Array>& captured = {}) {
  if (args.size() > static_cast<std::size_t>(params)) {
    raise("Too many input arguments for '" + std::string(name) +
          "': " + std::to_string(args.size()) + " given, " + std::to_string(params) + " expected");
  }
  Frame frame;
  frame.slots.reserve(params + captured.size());
  frame.slots.assign(args.begin(), args.end());
  frame.slots.resize(params, Array::absent());
  frame.slots.insert(frame.slots.end(), captured.begin(), captured.end());
  return frame;
}

// Whether several threads may call a function of the language at once as it is: its tree, the
// values it captured and every function they reach keep nothing between calls (built-ins but
// feval, trees of that kind, names that lead to them). Names are looked up as a call would
// look them up now; a chain of names longer than this is not followed.
constexpr int kMostNamesFollowed = 64;

bool shareable_function(const Array& fn, int names);

bool shareable_values(const Array& value, int names) {
  if (value.is_function()) return shareable_function(value, names);
  if (value.is_cell()) {
    for (const Array& e : value.cell_elements()) {
      if (!shareable_values(e, names)) return false;
    }
  } else if (value.is_struct()) {
    for (const std::string& name : value.field_names()) {
      if (!shareable_values(value.field(name), names)) return false;
    }
  }
  return true;
}

bool shareable_target(const Target& target, int names) {
  if (const auto* builtin = std::get_if<const Callable*>(&target)) return (*builtin)->shareable();
  if (std::holds_alternative<const Registered*>(target)) return false;
  return shareable_function(std::get<Array>(target), names);
}

bool shareable_tree(const Node& node, int names) {
  const NodeShape s = node.shape();
  if (s.target != nullptr && !shareable_target(*s.target, names)) return false;
  if (s.value != nullptr && !shareable_values(*s.value, names)) return false;
  if (s.body != nullptr && !shareable_tree(*s.body, names)) return false;
  return std::all_of(s.children.begin(), s.children.end(), [names](const Node* child) {
    return child == nullptr || shareable_tree(*child, names);
  });
}

// A function evaluated by walking a tree. `depth` bounds the evaluation depth one call can
// reach: its body's height plus the depth of the functions it captured, so that a chain of
// anonymous functions calling each other cannot exhaust the stack.
class TreeFunction : public Callable {
 public:
  explicit TreeFunction(int depth) : depth_(depth) {}
  int depth() const { return depth_; }
  virtual FunctionTree tree() const = 0;
  bool shareable() const override { return shareable_function_tree(tree(), 0); }

  static bool shareable_function_tree(const FunctionTree& t, int names) {
    if (!shareable_tree(*t.body, names)) return false;
    return std::all_of(t.captured.begin(), t.captured.end(), [names](const Array& v) {
      return shareable_values(v, names);
    });
  }

 private:
  int depth_;
};

// The deepest tree function held by a value (looking into cells and structures).
int value_depth(const Array& value) {
  int deepest = 0;
  std::vector<const Array*> pending = {&value};
  while (!pending.empty()) {
    const Array* v = pending.back();
    pending.pop_back();
    if (v->is_function()) {
      if (const auto* f = dynamic_cast<const TreeFunction*>(v->callable().get())) {
        deepest = std::max(deepest, f->depth());
      }
    } else if (v->is_cell()) {
      for (const Array& e : v->cell_elements()) pending.push_back(&e);
    } else if (v->is_struct()) {
      for (const std::string& name : v->field_names()) pending.push_back(&v->field(name));
    }
  }
  return deepest;
}

class ExpressionFunction final : public TreeFunction {
 public:
  ExpressionFunction(SharedNode body, int params, std::string formula)
      : TreeFunction(body->height()),
        body_(std::move(body)),
        params_(params),
        formula_(std::move(formula)) {}

  std::vector<Array> call(std::span<const Array> args, int nout) const override {
    Frame frame = frame_for(args, params_, formula_);
    const CallLevels nested(session(), body_->height());
    std::vector<Array> outs = body_->eval_multi(frame, nout);
    check_outputs(formula_, outs, nout);
    return outs;
  }
  std::string text() const override { return formula_; }
  bool is_inline() const override { return true; }
  FunctionTree tree() const override { return {body_, params_, {}, formula_}; }

 private:
  SharedNode body_;
  int params_;
  std::string formula_;
};

class AnonymousFunction final : public TreeFunction {
 public:
  AnonymousFunction(
      SharedNode body, int params, std::vector<Array> captured, std::string text, int depth)
      : TreeFunction(depth),
        body_(std::move(body)),
        params_(params),
        captured_(std::move(captured)),
        text_(std::move(text)) {}

  std::vector<Array> call(std::span<const Array> args, int nout) const override {
    Frame frame = frame_for(args, params_, text_, captured_);
    const CallLevels nested(session(), body_->height());
    std::vector<Array> outs = body_->eval_multi(frame, nout);
    check_outputs(text_, outs, nout);
    return outs;
  }
  std::string text() const override { return text_; }
  FunctionTree tree() const override { return {body_, params_, captured_, text_}; }

 private:
  SharedNode body_;
  int params_;
  std::vector<Array> captured_;
  std::string text_;
};

class NamedFunction final : public Callable {
 public:
  explicit NamedFunction(std::string name) : name_(std::move(name)) {}

  std::vector<Array> call(std::span<const Array> args, int nout) const override {
    return session().call(Array(name_), args, nout);
  }
  std::string text() const override { return name_; }
  std::string name() const override { return name_; }
  bool shareable() const override { return shareable_name(0); }

  // The function the name leads to now is shareable (a table row is not).
  bool shareable_name(int names) const {
    if (names > kMostNamesFollowed) return false;
    const Array target = session().resolve(Array(name_));
    return target.is_function() && shareable_function(target, names + 1);
  }

 private:
  std::string name_;
};

bool shareable_function(const Array& fn, int names) {
  const Callable* c = fn.callable().get();
  if (const auto* tree = dynamic_cast<const TreeFunction*>(c)) {
    return TreeFunction::shareable_function_tree(tree->tree(), names);
  }
  if (const auto* named = dynamic_cast<const NamedFunction*>(c))
    return named->shareable_name(names);
  return c->shareable();
}

class NativeFunction final : public Callable {
 public:
  NativeFunction(std::string name, NativeFn fn) : name_(std::move(name)), fn_(std::move(fn)) {}

  std::vector<Array> call(std::span<const Array> args, int nout) const override {
    std::vector<Array> outs = fn_(args, nout);
    check_outputs(name_, outs, nout);
    if (outs.empty()) outs.push_back(Array::absent());
    return outs;
  }
  std::string text() const override { return name_; }
  std::string name() const override { return name_; }

 private:
  std::string name_;
  NativeFn fn_;
};

}  // namespace

void raise_too_many_outputs(int nout) {
  raise("Too many output arguments: an expression gives 1 value; " + std::to_string(nout) +
        " were requested");
}

// A value that is not a call has one output; callers compare it with the count they asked for.
std::vector<Array> Node::eval_multi(Frame& frame, int) const { return {eval(frame)}; }

void check_element_count(double count, std::string_view what) {
  if (!(count <= kMaxElements)) {
    raise(std::string(what) + " would have " + number_text(count) + " elements; the limit is " +
          number_text(kMaxElements) + " elements");
  }
  check_memory(count * sizeof(double), what);
}

Array make_expression_function(SharedNode body, int params, std::string formula) {
  return Array::function(
      std::make_shared<ExpressionFunction>(std::move(body), params, std::move(formula)));
}

Array make_anonymous_function(SharedNode body,
                              int params,
                              std::vector<Array> captured,
                              std::string text) {
  int depth = 0;
  for (const Array& v : captured) depth = std::max(depth, value_depth(v));
  depth += body->height();
  if (depth > kMaxCallDepth) {
    raise("Anonymous function '" + text + "' nests calls too deeply (more than " +
          std::to_string(kMaxCallDepth) + " levels)");
  }
  return Array::function(std::make_shared<AnonymousFunction>(
      std::move(body), params, std::move(captured), std::move(text), depth));
}

Array make_named_function(std::string name) {
  return Array::function(std::make_shared<NamedFunction>(std::move(name)));
}

std::optional<FunctionTree> function_tree(const Array& function) {
  if (!function.is_function()) return std::nullopt;
  const auto* tree = dynamic_cast<const TreeFunction*>(function.callable().get());
  if (tree == nullptr) return std::nullopt;
  return tree->tree();
}

Array native_function(std::string name, NativeFn fn) {
  return Array::function(std::make_shared<NativeFunction>(std::move(name), std::move(fn)));
}

}  // namespace host::lang

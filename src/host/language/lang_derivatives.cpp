// Derivative trees of host-language functions. Building one walks the compiled tree once:
// a node whose value depends on the differentiated argument through differentiable operations
// gets a derivative node with its rule; any other node is left to the ordinary evaluation and
// counts as a constant (logical values, sizes and counts have zero derivatives). A node that
// depends on the argument but has no derivative rule (floor, rem, a call of a user function)
// stops the preparation with a message naming it.

#include "host/lang_derivatives.hpp"

#include <algorithm>
#include <boost/math/special_functions/digamma.hpp>
#include <cmath>
#include <functional>
#include <numbers>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "host/dual.hpp"
#include "host/lang_nodes.hpp"
#include "host/maths.hpp"
#include "host/memory.hpp"
#include "host/session.hpp"

namespace host::lang {

using dual::Dual;

namespace {

// The ordinary frame of the evaluation, and the seed of the differentiated argument.
struct DualFrame {
  Frame& values;
  const Dense& seed;
};

class DualNode {
 public:
  virtual ~DualNode() = default;
  virtual Dual eval(DualFrame& frame) const = 0;
};
using DualNodePtr = std::unique_ptr<DualNode>;

// An operand of a rule: a derivative node, or an ordinary node whose value has no derivative.
struct Operand {
  const Node* node = nullptr;
  DualNodePtr dual;

  Dual eval(DualFrame& frame) const {
    return dual ? dual->eval(frame) : dual::passive(node->eval(frame.values));
  }
};
using Operands = std::vector<Operand>;

using Rule = std::function<Dual(std::vector<Dual>& operands, DualFrame& frame)>;

class RuleNode final : public DualNode {
 public:
  RuleNode(Operands operands, Rule rule) : operands_(std::move(operands)), rule_(std::move(rule)) {}
  Dual eval(DualFrame& frame) const override {
    std::vector<Dual> values;
    values.reserve(operands_.size());
    for (const Operand& o : operands_) values.push_back(o.eval(frame));
    return rule_(values, frame);
  }

 private:
  Operands operands_;
  Rule rule_;
};

class SeedNode final : public DualNode {
 public:
  explicit SeedNode(int slot) : slot_(slot) {}
  Dual eval(DualFrame& frame) const override {
    const Array& v = frame.values.slots[slot_];
    if (!v.is_numeric())
      raise("Exact derivatives need a numeric argument; got a " + v.class_name());
    if (v.numel() != frame.seed.rows()) {
      raise("The seed of the derivatives has " + std::to_string(frame.seed.rows()) +
            " rows; the argument has " + std::to_string(v.numel()) + " elements");
    }
    return {v, frame.seed};
  }

 private:
  int slot_;
};

DualNodePtr rule_node(Operands operands, Rule rule) {
  return std::make_unique<RuleNode>(std::move(operands), std::move(rule));
}

// --- elementwise rules -------------------------------------------------------------------

using Partials = std::pair<double, double>;

struct ElementwiseBinary {
  BinaryFn fn;
  dual::Partials partials;
};

const ElementwiseBinary kElementwiseBinary[] = {
    {plus,
     [](double, double, double) {
       return Partials{1, 1};
     }},
    {minus,
     [](double, double, double) {
       return Partials{1, -1};
     }},
    {times,
     [](double a, double b, double) {
       return Partials{b, a};
     }},
    {rdivide,
     [](double, double b, double y) {
       return Partials{1 / b, -y / b};
     }},
    {ldivide,
     [](double a, double, double y) {
       return Partials{-y / a, 1 / a};
     }},
    {power,
     [](double a, double b, double y) {
       return Partials{b * std::pow(a, b - 1), y * std::log(a)};
     }},
};

dual::Partials elementwise_partials(BinaryFn fn) {
  for (const ElementwiseBinary& e : kElementwiseBinary)
    if (e.fn == fn) return e.partials;
  return nullptr;
}

// min and max follow the branch taken; NaN operands are skipped as the values skip them.
Partials min_partials(double a, double b, double) {
  const bool first = !std::isnan(a) && (std::isnan(b) || !(b < a));
  return {first ? 1 : 0, first ? 0 : 1};
}
Partials max_partials(double a, double b, double) {
  const bool first = !std::isnan(a) && (std::isnan(b) || !(b > a));
  return {first ? 1 : 0, first ? 0 : 1};
}
Partials atan2_partials(double y, double x, double) {
  const double r2 = x * x + y * y;
  return {x / r2, -y / r2};
}
// hypot(x, y) = h: dh/dx = x / h, dh/dy = y / h; at the origin the zero subgradient.
Partials hypot_partials(double x, double y, double h) {
  if (h == 0) return {0, 0};
  return {x / h, y / h};
}

double square(double v) { return v * v; }

constexpr double kTwoOverRootPi = std::numbers::inv_sqrtpi * 2;

// Boost.Math gives IEEE values instead of throwing.
using NoErrors = boost::math::policies::policy<
    boost::math::policies::domain_error<boost::math::policies::ignore_error>,
    boost::math::policies::pole_error<boost::math::policies::ignore_error>,
    boost::math::policies::overflow_error<boost::math::policies::ignore_error>,
    boost::math::policies::evaluation_error<boost::math::policies::ignore_error>>;

// ψ(v) from Boost.Math, NaN at the poles of Γ and outside its domain.
double digamma(double v) {
  if (!std::isfinite(v) || (v <= 0 && v == std::floor(v))) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return boost::math::digamma(v, NoErrors());
}

// f'(v) given v and y = f(v), for the elementwise functions of one argument.
const std::unordered_map<std::string_view, dual::Slope> kSlopes = {
    {"sin", [](double v, double) { return std::cos(v); }},
    {"cos", [](double v, double) { return -std::sin(v); }},
    {"tan", [](double, double y) { return 1 + y * y; }},
    {"asin", [](double v, double) { return 1 / std::sqrt(1 - v * v); }},
    {"acos", [](double v, double) { return -1 / std::sqrt(1 - v * v); }},
    {"atan", [](double v, double) { return 1 / (1 + v * v); }},
    {"sinh", [](double v, double) { return std::cosh(v); }},
    {"cosh", [](double v, double) { return std::sinh(v); }},
    {"tanh", [](double, double y) { return 1 - y * y; }},
    {"asinh", [](double v, double) { return 1 / std::sqrt(v * v + 1); }},
    {"acosh", [](double v, double) { return 1 / std::sqrt(v * v - 1); }},
    {"atanh", [](double v, double) { return 1 / (1 - v * v); }},
    {"exp", [](double, double y) { return y; }},
    {"log", [](double v, double) { return 1 / v; }},
    {"log10", [](double v, double) { return 1 / (v * std::numbers::ln10); }},
    {"log2", [](double v, double) { return 1 / (v * std::numbers::ln2); }},
    {"sqrt", [](double, double y) { return 0.5 / y; }},
    {"erf", [](double v, double) { return std::exp(-square(v)) * kTwoOverRootPi; }},
    {"erfc", [](double v, double) { return -std::exp(-square(v)) * kTwoOverRootPi; }},
    {"expm1", [](double v, double) { return std::exp(v); }},
    {"log1p", [](double v, double) { return 1 / (1 + v); }},
    // d/dv Γ(v) = Γ(v) ψ(v) and d/dv ln|Γ(v)| = ψ(v), ψ the digamma function.
    {"gamma", [](double v, double y) { return y * digamma(v); }},
    {"gammaln", [](double v, double) { return digamma(v); }},
    // abs and sign have these derivatives away from 0; at 0 abs takes the zero subgradient.
    {"abs", [](double v, double) { return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0); }},
};

double negative_one(double, double) { return -1; }

// --- built-ins by kind ---------------------------------------------------------------------

enum class CallKind {
  kConstant,     // values without derivatives: sizes, counts, tests, constants, sign
  kElementwise,  // sin, exp, ... (kSlopes)
  kMove,         // moves the elements of the first argument (the others give sizes)
  kLinear,       // linear in the first argument (the others give dimensions)
  kDot,
  kProd,
  kNorm,
  kExtremum,      // min and max
  kTwoArguments,  // atan2, hypot (kPartials)
};

// The partial derivatives of the elementwise functions of two arguments.
const std::unordered_map<std::string_view, dual::Partials> kPartials = {
    {"atan2", atan2_partials},
    {"hypot", hypot_partials},
};

const std::unordered_map<std::string_view, CallKind> kCallKinds = [] {
  std::unordered_map<std::string_view, CallKind> kinds;
  for (const auto& [name, slope] : kSlopes) kinds.emplace(name, CallKind::kElementwise);
  for (std::string_view name :
       {"size", "numel", "length", "isempty",   "isnan",   "isinf",    "isfinite", "any",
        "all",  "nnz",   "find",   "sign",      "logical", "true",     "false",    "zeros",
        "ones", "eye",   "speye",  "Inf",       "inf",     "NaN",      "nan",      "pi",
        "eps",  "class", "ischar", "isnumeric", "iscell",  "isstruct", "isequal",  "strcmp"}) {
    kinds.emplace(name, CallKind::kConstant);
  }
  for (std::string_view name :
       {"reshape", "repmat", "diag", "triu", "tril", "full", "sparse", "double"}) {
    kinds.emplace(name, CallKind::kMove);
  }
  for (std::string_view name : {"sum", "cumsum", "mean"}) kinds.emplace(name, CallKind::kLinear);
  kinds.emplace("dot", CallKind::kDot);
  kinds.emplace("prod", CallKind::kProd);
  kinds.emplace("norm", CallKind::kNorm);
  kinds.emplace("min", CallKind::kExtremum);
  kinds.emplace("max", CallKind::kExtremum);
  for (const auto& [name, partials] : kPartials) kinds.emplace(name, CallKind::kTwoArguments);
  return kinds;
}();

std::vector<Array> values_of(const std::vector<Dual>& operands) {
  std::vector<Array> values;
  values.reserve(operands.size());
  for (const Dual& d : operands) values.push_back(d.value);
  return values;
}

Array call_value(const Callable& fn, std::span<const Array> args) { return fn.call(args, 1)[0]; }

// The value of `fn` with its first argument replaced.
Array call_with_first(const Callable& fn, std::vector<Array> args, Array first) {
  args[0] = std::move(first);
  return call_value(fn, args);
}

// [parts...] laid out in rows of the given lengths, as a matrix literal builds its value.
Array assemble(std::span<const Array> parts, const std::vector<std::size_t>& row_sizes) {
  std::vector<Array> rows;
  std::size_t next = 0;
  for (const std::size_t count : row_sizes) {
    const std::span<const Array> row = parts.subspan(next, count);
    rows.push_back(count == 1 ? row.front() : horzcat(row));
    next += count;
  }
  if (rows.size() == 1) return rows.front();
  return vertcat(rows);
}

Array select(const Array& base, const std::vector<Array>& idx) {
  if (idx.size() == 1) return base.index(idx[0]);
  if (idx.size() == 2) return base.index(idx[0], idx[1]);
  if (idx.empty()) return base;
  raise("Only one or two indices are supported");
}

// x(i, j) on a base with derivatives; the indices are ordinary values (`end` refers to the
// base, a logical mask gives the positions of its true elements).
class IndexDual final : public DualNode {
 public:
  IndexDual(Operand base, std::vector<const Node*> args, std::string text)
      : base_(std::move(base)), args_(std::move(args)), text_(std::move(text)) {}
  Dual eval(DualFrame& frame) const override {
    const Dual base = base_.eval(frame);
    if (base.value.is_function()) {
      raise("exact derivatives are not available for a call of a function value in '" + text_ +
            "'");
    }
    const std::vector<Array> idx = indices(base.value, frame.values);
    Array value = select(base.value, idx);
    const Dual parts[] = {base};
    return dual::moved(
        parts,
        std::move(value),
        [&](std::span<const Array> numbers) { return select(numbers[0], idx); },
        frame.seed.cols());
  }

 private:
  std::vector<Array> indices(const Array& base, Frame& frame) const {
    std::vector<Array> idx;
    const int count = static_cast<int>(args_.size());
    for (int k = 0; k < count; ++k) {
      frame.ends.push_back(EndContext{&base, k, count});
      Array v = args_[k]->eval(frame);
      frame.ends.pop_back();
      idx.push_back(args_[k]->yields_logical() && !v.is_colon() ? find(v) : std::move(v));
    }
    return idx;
  }

  Operand base_;
  std::vector<const Node*> args_;
  std::string text_;
};

// --- the builder ---------------------------------------------------------------------------

class Builder {
 public:
  Builder(int argument, std::string text) : argument_(argument), text_(std::move(text)) {}

  const std::string& error() const { return error_; }

  // The derivative node of `n`; null when its value has no derivative (or on error).
  DualNodePtr build(const Node& n) {
    if (!error_.empty() || n.yields_logical()) return nullptr;
    const NodeShape s = n.shape();
    switch (s.kind) {
      case NodeShape::kConstant:
        return nullptr;
      case NodeShape::kSlot:
        return s.slot == argument_ ? std::make_unique<SeedNode>(s.slot) : nullptr;
      case NodeShape::kUnary:
        return unary(s);
      case NodeShape::kBinary:
      case NodeShape::kChain:
        return chain(s);
      case NodeShape::kCall:
        return call(s);
      case NodeShape::kIndex:
        return index(s);
      case NodeShape::kMatrix:
        return matrix(s);
      case NodeShape::kTranspose:
        return transposed(s);
      case NodeShape::kOther:
        return other(s);
    }
    return nullptr;
  }

 private:
  void fail(const std::string& what) {
    if (error_.empty())
      error_ = "exact derivatives are not available for " + what + " in '" + text_ + "'";
  }

  // The operands of `s`; `carrying` tells whether any of them has derivatives.
  Operands operands(const std::vector<const Node*>& nodes, bool& carrying) {
    Operands ops;
    carrying = false;
    for (const Node* n : nodes) {
      DualNodePtr d = n != nullptr ? build(*n) : nullptr;
      carrying = carrying || d != nullptr;
      ops.push_back(Operand{n, std::move(d)});
    }
    return ops;
  }

  DualNodePtr unary(const NodeShape& s) {
    DualNodePtr operand = build(*s.children[0]);
    if (!operand) return nullptr;
    if (s.unary != static_cast<UnaryFn>(uminus)) return nullptr;  // logical not
    Operands ops;
    ops.push_back(Operand{s.children[0], std::move(operand)});
    return rule_node(std::move(ops), [](std::vector<Dual>& v, DualFrame&) {
      return dual::elementwise(v[0], uminus(v[0].value), negative_one);
    });
  }

  // a op1 b op2 c ...: one rule node per operator, left to right.
  DualNodePtr chain(const NodeShape& s) {
    bool carrying = false;
    Operands ops = operands(s.children, carrying);
    if (!carrying) return nullptr;
    std::vector<BinaryFn> fns =
        s.kind == NodeShape::kBinary ? std::vector<BinaryFn>{s.binary} : s.ops;
    Operand acc = std::move(ops[0]);
    for (std::size_t k = 0; k < fns.size(); ++k) {
      Rule rule = binary_rule(fns[k]);
      if (!rule) return nullptr;
      Operands pair;
      pair.push_back(std::move(acc));
      pair.push_back(std::move(ops[k + 1]));
      acc = Operand{nullptr, rule_node(std::move(pair), std::move(rule))};
    }
    return std::move(acc.dual);
  }

  Rule binary_rule(BinaryFn fn) {
    if (const dual::Partials p = elementwise_partials(fn)) {
      return [fn, p](std::vector<Dual>& v, DualFrame&) {
        return dual::elementwise(v[0], v[1], fn(v[0].value, v[1].value), p);
      };
    }
    if (fn == static_cast<BinaryFn>(mtimes)) return matrix_product;
    if (fn == static_cast<BinaryFn>(mrdivide)) return division(true);
    if (fn == static_cast<BinaryFn>(mldivide)) return division(false);
    if (fn == static_cast<BinaryFn>(mpower)) {
      const std::string text = text_;
      return [text](std::vector<Dual>& v, DualFrame&) {
        if (!v[0].value.is_scalar() || !v[1].value.is_scalar()) {
          raise("exact derivatives are not available for '^' of a matrix in '" + text + "'");
        }
        return dual::elementwise(
            v[0], v[1], power(v[0].value, v[1].value), elementwise_partials(power));
      };
    }
    // Comparisons and logical operators: values without derivatives.
    return [fn](std::vector<Dual>& v, DualFrame&) {
      return dual::passive(fn(v[0].value, v[1].value));
    };
  }

  static Dual matrix_product(std::vector<Dual>& v, DualFrame&) {
    const Dual& a = v[0];
    const Dual& b = v[1];
    Array y = mtimes(a.value, b.value);
    if (a.value.is_scalar() || b.value.is_scalar()) {
      return dual::elementwise(a, b, std::move(y), elementwise_partials(times));
    }
    if (a.is_passive() && b.value.cols() == 1)
      return dual::product_with_column(a.value, b, std::move(y));
    return dual::bilinear(
        a, b, std::move(y), [](const Array& p, const Array& q) { return mtimes(p, q); });
  }

  // Division by a matrix D without derivatives is linear in the dividend (a / D, D \ b); a
  // scalar divisor divides elementwise.
  Rule division(bool right) const {
    return [text = text_, right](std::vector<Dual>& v, DualFrame&) {
      const Dual& dividend = v[right ? 0 : 1];
      const Dual& divisor = v[right ? 1 : 0];
      const BinaryFn by_element = right ? static_cast<BinaryFn>(rdivide) : ldivide;
      if (divisor.value.is_scalar()) {
        return dual::elementwise(
            v[0], v[1], by_element(v[0].value, v[1].value), elementwise_partials(by_element));
      }
      if (!divisor.is_passive()) {
        raise(std::string("exact derivatives are not available for '") + (right ? "/" : "\\") +
              "' by a matrix that depends on the variables in '" + text + "'");
      }
      const Array D = divisor.value;
      const auto divide = [D, right](const Array& p) {
        return right ? mrdivide(p, D) : mldivide(D, p);
      };
      return dual::linear(dividend, divide(dividend.value), divide);
    };
  }

  DualNodePtr call(const NodeShape& s) {
    const auto* builtin = std::get_if<const Callable*>(s.target);
    const std::string& name = s.what;
    const auto kind = builtin != nullptr ? kCallKinds.find(name) : kCallKinds.end();
    if (kind != kCallKinds.end() && kind->second == CallKind::kConstant) return nullptr;
    bool carrying = false;
    Operands ops = operands(s.children, carrying);
    if (!carrying) return nullptr;
    if (kind == kCallKinds.end()) {
      fail("'" + name + "'");
      return nullptr;
    }
    return rule_node(std::move(ops), call_rule(kind->second, **builtin, name));
  }

  Rule call_rule(CallKind kind, const Callable& fn, const std::string& name) {
    const Callable* f = &fn;
    const std::string text = text_;
    const auto unsupported = [name, text](const std::string& what) {
      raise("exact derivatives are not available for '" + name + "' " + what + " in '" + text +
            "'");
    };
    switch (kind) {
      case CallKind::kElementwise: {
        const dual::Slope slope = kSlopes.at(name);
        return [f, slope](std::vector<Dual>& v, DualFrame&) {
          return dual::elementwise(v[0], call_value(*f, values_of(v)), slope);
        };
      }
      case CallKind::kMove:
        return [f, unsupported](std::vector<Dual>& v, DualFrame& frame) {
          // sparse(i, j, v, ...) sums repeated entries: not a move of its elements.
          if (f->name() == "sparse" && v.size() != 1) unsupported("with more than one argument");
          const std::vector<Array> args = values_of(v);
          return dual::moved(
              std::span<const Dual>(v.data(), 1),
              call_value(*f, args),
              [&](std::span<const Array> numbers) { return call_with_first(*f, args, numbers[0]); },
              frame.seed.cols());
        };
      case CallKind::kLinear:
        return [f](std::vector<Dual>& v, DualFrame&) {
          const std::vector<Array> args = values_of(v);
          return dual::linear(v[0], call_value(*f, args), [&](const Array& d) {
            return call_with_first(*f, args, d);
          });
        };
      case CallKind::kDot:
        return [f](std::vector<Dual>& v, DualFrame&) {
          return dual::bilinear(
              v[0], v[1], call_value(*f, values_of(v)), [f](const Array& p, const Array& q) {
                const Array args[] = {p, q};
                return call_value(*f, args);
              });
        };
      case CallKind::kProd:
        return [f](std::vector<Dual>& v, DualFrame&) {
          return dual::product(v[0], call_value(*f, values_of(v)));
        };
      case CallKind::kNorm:
        return [f, unsupported](std::vector<Dual>& v, DualFrame&) {
          const bool two_norm =
              v.size() == 1 || v[1].value.is_text("fro") ||
              (v[1].value.is_numeric() && v[1].value.is_scalar() && v[1].value.scalar() == 2);
          const bool vector = v[0].value.is_vector() || v[0].value.is_empty();
          if (!two_norm || (!vector && v.size() == 1))
            unsupported("other than a 2-norm of a vector or 'fro'");
          return dual::vector_norm(v[0], call_value(*f, values_of(v)));
        };
      case CallKind::kExtremum:
        return [f, name, unsupported](std::vector<Dual>& v, DualFrame&) {
          const std::vector<Array> args = values_of(v);
          if (v.size() == 2) {
            return dual::elementwise(
                v[0], v[1], call_value(*f, args), name == "min" ? min_partials : max_partials);
          }
          if (v.size() != 1) unsupported("along a dimension");
          const std::vector<Array> outs = f->call(args, 2);
          const Array& at = outs[1];
          const Index rows = v[0].value.rows() == 1 ? 0 : v[0].value.rows();
          // Element numbers of the extremes: index i of column c is element c*rows + i.
          Array numbers = at;
          for (Index c = 1; c <= at.numel(); ++c)
            numbers.set(c, at.at(c) + static_cast<double>((c - 1) * rows));
          if (v[0].is_passive()) return dual::passive(outs[0]);
          return Dual{outs[0], dual::gathered(v[0].grad, numbers)};
        };
      case CallKind::kTwoArguments: {
        const dual::Partials partials = kPartials.at(name);
        return [f, partials](std::vector<Dual>& v, DualFrame&) {
          return dual::elementwise(v[0], v[1], call_value(*f, values_of(v)), partials);
        };
      }
      case CallKind::kConstant:
        break;
    }
    return nullptr;
  }

  DualNodePtr index(const NodeShape& s) {
    DualNodePtr base = build(*s.children[0]);
    std::vector<const Node*> args(s.children.begin() + 1, s.children.end());
    if (!base) {
      // A function value called with arguments that depend on the variables has no rule.
      bool carrying = false;
      operands(args, carrying);
      if (!carrying) return nullptr;
    } else if (s.what == "{}") {
      fail("brace indexing");
      return nullptr;
    }
    return std::make_unique<IndexDual>(
        Operand{s.children[0], std::move(base)}, std::move(args), text_);
  }

  DualNodePtr matrix(const NodeShape& s) {
    bool carrying = false;
    Operands ops = operands(s.children, carrying);
    if (!carrying) return nullptr;
    return rule_node(std::move(ops), [sizes = s.row_sizes](std::vector<Dual>& v, DualFrame& frame) {
      const std::vector<Array> values = values_of(v);
      return dual::moved(
          v,
          assemble(values, sizes),
          [&](std::span<const Array> numbers) { return assemble(numbers, sizes); },
          frame.seed.cols());
    });
  }

  DualNodePtr transposed(const NodeShape& s) {
    bool carrying = false;
    Operands ops = operands(s.children, carrying);
    if (!carrying) return nullptr;
    return rule_node(std::move(ops), [](std::vector<Dual>& v, DualFrame& frame) {
      return dual::moved(
          v,
          transpose(v[0].value),
          [](std::span<const Array> numbers) { return transpose(numbers[0]); },
          frame.seed.cols());
    });
  }

  DualNodePtr other(const NodeShape& s) {
    bool carrying = false;
    operands(s.children, carrying);
    for (int slot : s.captured) carrying = carrying || slot == argument_;
    if (carrying) fail(s.what.empty() ? "this expression" : s.what);
    return nullptr;
  }

  int argument_;
  std::string text_;
  std::string error_;
};

}  // namespace

// The derivative tree of one function: the function's own tree kept alive beside it.
class DerivativeTree {
 public:
  DerivativeTree(FunctionTree function, DualNodePtr root)
      : function_(std::move(function)), root_(std::move(root)) {}

  Derivatives::Value evaluate(std::span<const Array> args, const Dense& seed) const {
    if (args.size() > static_cast<std::size_t>(function_.params)) {
      raise("Too many input arguments for '" + function_.text +
            "': " + std::to_string(args.size()) + " given, " + std::to_string(function_.params) +
            " expected");
    }
    Frame values;
    values.slots.assign(args.begin(), args.end());
    values.slots.resize(function_.params, Array::absent());
    values.slots.insert(values.slots.end(), function_.captured.begin(), function_.captured.end());
    DualFrame frame{values, seed};
    Dual f = root_ ? root_->eval(frame) : dual::passive(function_.body->eval(values));
    Dense directions = f.is_passive() ? Dense::Zero(f.value.numel(), seed.cols())
                                      : dual::expanded(f, f.value.numel());
    return {std::move(f.value), std::move(directions)};
  }

 private:
  FunctionTree function_;
  DualNodePtr root_;
};

// The n-by-n tangent matrices an evaluation of the Jacobian holds at its peak: the seed, the
// tangents of an operation's two operands and that of its result (measured: the resident peak
// of the first evaluation of x - sum(x)/n - 1 at n = 2000 to 4000 is 4 such matrices).
constexpr double kHeldTangents = 4;

Derivatives::Derivatives(std::shared_ptr<const DerivativeTree> tree) : tree_(std::move(tree)) {}

Derivatives::Value Derivatives::evaluate(std::span<const Array> args, const Dense& seed) const {
  return tree_->evaluate(args, seed);
}

Derivatives::Value Derivatives::jacobian(std::span<const Array> args, double reserved) const {
  const Index n = args.empty() ? 0 : args[0].numel();
  // The identity seed and the tangents carried from it are n columns wide: n-by-n matrices
  // besides the values the session charges, held for the evaluation.
  const double tangent_bytes = double(n) * double(n) * sizeof(double);
  const MemoryReservation tangents(
      std::max(0.0, kHeldTangents * tangent_bytes - reserved),
      "the exact derivatives of a function of " + std::to_string(n) + " variables");
  return evaluate(args, Dense::Identity(n, n));
}

PreparedDerivatives prepare_derivatives(const Array& function, int argument) {
  std::optional<FunctionTree> tree = function_tree(function);
  if (!tree && function.is_function()) {
    // A name of a function defined in the session leads to its tree.
    const std::string name = function.callable()->name();
    if (const Array* defined = name.empty() ? nullptr : session().find_function(name)) {
      tree = function_tree(*defined);
    }
  }
  if (!tree) {
    const std::string what =
        function.is_function() ? "'" + function.callable()->text() + "'" : "this value";
    return {nullptr,
            "exact derivatives are not available for " + what +
                ": they need a function written in the language (an expression or an anonymous "
                "function)"};
  }
  if (argument >= tree->params) {
    return {
        nullptr,
        "exact derivatives: '" + tree->text + "' has no argument " + std::to_string(argument + 1)};
  }
  Builder builder(argument, tree->text);
  DualNodePtr root = builder.build(*tree->body);
  if (!builder.error().empty()) return {nullptr, builder.error()};
  auto derivative_tree = std::make_shared<DerivativeTree>(std::move(*tree), std::move(root));
  return {std::make_shared<Derivatives>(std::move(derivative_tree)), {}};
}

}  // namespace host::lang

// The graphics built-ins of the host language: thin wrappers that read the usual argument
// forms and call the object model of the current session.
#include <algorithm>
#include <string>
#include <vector>

#include "host/graphics.hpp"
#include "host/maths.hpp"
#include "host/session.hpp"

namespace host::graphics {
namespace {

using Args = std::span<const Array>;
// A built-in's body: its inputs and the requested output count; returns its outputs (an
// empty list when it returns nothing).
using BuiltinFn = std::vector<Array> (*)(Args args, int nout);

// The session is looked up on each call, so the wrappers keep no state of their own and act on the
// objects of whichever session is current.
Root& root() { return session().graphics(); }

// Being numeric is the whole test; whether the number names a live object is left to the Root
// method that receives it.
bool is_handle_argument(const Array& a) { return a.is_numeric(); }

std::vector<Array> none() { return {}; }
std::vector<Array> one(Array a) { return {std::move(a)}; }
// The handle of what a built-in made or chose, returned only when the caller asks for a result
// (a statement `plot(t, y)` shows no "ans").
std::vector<Array> handle_if_asked(int nout, Array handle) {
  return nout > 0 ? one(std::move(handle)) : none();
}

std::vector<Array> b_set(Args args, int) {
  if (args.empty()) raise("set: a handle and property name and value pairs are needed");
  root().set(args[0], args.subspan(1));
  return none();
}

// One handle gives the bare property value; any other count, zero included, gives a cell column
// with one value per handle in the order given.
std::vector<Array> b_get(Args args, int) {
  if (args.size() != 2 || !args[1].is_char()) raise("get: expected a handle and a property name");
  const std::vector<Handle> hs = handles(args[0]);
  if (hs.size() == 1) return one(root().get(hs[0], args[1].text()));
  Array values = Array::cell(static_cast<Index>(hs.size()), 1);
  for (std::size_t k = 0; k < hs.size(); ++k) {
    values.set_cell(static_cast<Index>(k + 1), root().get(hs[k], args[1].text()));
  }
  return one(values);
}

// A leading number or numeric array is taken as the starting objects; otherwise all arguments are
// pairs and the search covers everything from the root down.
std::vector<Array> b_findobj(Args args, int) {
  if (!args.empty() && is_handle_argument(args[0]))
    return one(root().find(args[0], args.subspan(1)));
  return one(root().find_all(args));
}

std::vector<Array> b_gcf(Args, int) { return one(Array(root().current_figure())); }
std::vector<Array> b_gca(Args, int) { return one(Array(root().current_axes())); }

std::vector<Array> b_close(Args args, int nout) {
  Root& r = root();
  if (args.empty()) {
    // The check comes first because asking for the current figure through current_figure() would
    // create one just to close it. With no figure open nothing happens, and a caller who wants a
    // result still gets 1.
    if (r.has_current_figure()) r.close(r.get(kRootHandle, "CurrentFigure"));
  } else if (args[0].is_text("all")) {
    r.close_all();
  } else {
    r.close(args[0]);
  }
  return nout > 0 ? one(Array(1.0)) : none();
}

std::vector<Array> b_figure(Args args, int nout) {
  Root& r = root();
  if (!args.empty() && is_handle_argument(args[0])) {
    // make_current_figure comes before set because it creates the figure when the number is free,
    // and set raises for a handle that does not exist. So figure(3, 'Name', 'a') works whether or
    // not figure 3 is open.
    r.make_current_figure(args[0].scalar());
    r.set(args[0], args.subspan(1));
    return handle_if_asked(nout, args[0]);
  }
  return handle_if_asked(nout, Array(r.new_figure(args)));
}

std::vector<Array> b_axes(Args args, int nout) {
  Root& r = root();
  // Only a lone number selects existing axes. Every other form creates axes in the current figure,
  // which current_figure() makes if there is none.
  if (args.size() == 1 && is_handle_argument(args[0])) {
    r.make_current_axes(args[0].scalar());
    return handle_if_asked(nout, args[0]);
  }
  return handle_if_asked(nout, Array(r.new_axes(r.current_figure(), args)));
}

std::vector<Array> b_plot(Args args, int nout) {
  return handle_if_asked(nout, root().plot(args, Scale::kLinear));
}
std::vector<Array> b_semilogy(Args args, int nout) {
  return handle_if_asked(nout, root().plot(args, Scale::kLogY));
}

std::vector<Array> b_hold(Args args, int) {
  Root& r = root();
  if (!args.empty() && is_handle_argument(args[0])) {
    r.make_current_axes(args[0].scalar());
    // The handle is dropped so that the rest reads as if the axes had been current from the start;
    // hold(h) alone therefore toggles those axes.
    args = args.subspan(1);
  }
  if (args.empty()) {
    // Without a word the state flips: "add" means hold is on and becomes off, and any other
    // NextPlot value turns it on.
    r.hold(!r.get(r.current_axes(), "NextPlot").is_text("add"));
  } else if (args[0].is_text("on") || args[0].is_text("off")) {
    r.hold(args[0].is_text("on"));
  } else {
    raise("hold: expected 'on' or 'off'");
  }
  return none();
}

std::vector<Array> b_axis(Args args, int) {
  Root& r = root();
  if (args.size() == 2 && is_handle_argument(args[0])) {
    // The named axes are changed without becoming current, unlike in hold with a handle.
    r.axis(args[0].scalar(), args[1]);
  } else if (args.size() == 1) {
    r.axis(r.current_axes(), args[0]);
  } else {
    raise("axis: expected [xmin xmax ymin ymax], optionally after an axes handle");
  }
  return none();
}

// Flattens the arguments into one list, in order: a cell gives one text per element and a
// character matrix one per row, so a two-row matrix followed by a cell of three texts gives five
// entries.
std::vector<std::string> texts_of(Args args) {
  std::vector<std::string> texts;
  for (const Array& a : args) {
    if (a.is_cell()) {
      for (const Array& e : a.cell_elements()) texts.push_back(e.text());
    } else if (a.is_char()) {
      for (Index r = 1; r <= a.rows(); ++r) texts.push_back(a.row_text(r));
    } else {
      raise("legend: the entries must be texts");
    }
  }
  return texts;
}

std::vector<Array> b_legend(Args args, int nout) {
  Root& r = root();
  if (!args.empty() && is_handle_argument(args[0])) {
    // The texts must match the given handles one for one here, since Root::legend raises when the
    // counts differ; no trimming is done as in the form without handles.
    return handle_if_asked(nout, Array(r.legend(args[0], texts_of(args.subspan(1)))));
  }
  // Without handles the legend labels the current axes' lines in the order they were drawn.
  std::vector<Handle> lines;
  for (const Handle child : r.object(r.current_axes()).children) {
    if (r.type(child) == Type::kLine) lines.push_back(child);
  }
  // Children are kept newest first, so the list is turned round to pair the first text with the
  // line drawn first.
  std::reverse(lines.begin(), lines.end());
  const std::vector<std::string> texts = texts_of(args);
  // Surplus lines go unlabelled: three lines and two texts label the two oldest. Surplus texts are
  // not cut, so Root::legend then raises on the unequal counts, and with no texts at all it raises
  // for having no lines.
  lines.resize(std::min(lines.size(), texts.size()));
  return handle_if_asked(nout, Array(r.legend(handle_column(lines), texts)));
}

std::vector<Array> b_uicontrol(Args args, int nout) {
  Root& r = root();
  // Zero stands for "no parent given". It is the root's handle, so passing 0 also selects the
  // current figure.
  Handle parent = 0;
  if (!args.empty() && is_handle_argument(args[0])) {
    parent = args[0].scalar();
    args = args.subspan(1);
  }
  std::vector<Array> pairs;
  for (std::size_t k = 0; k < args.size(); ++k) {
    // "Parent" is taken out of the pairs because new_uicontrol needs the parent as a separate
    // argument. Case is ignored but the word must be complete, and it overrides a leading handle.
    if (k + 1 < args.size() && args[k].is_char() && lower(args[k].text()) == "parent") {
      parent = args[k + 1].scalar();
      ++k;
    } else {
      pairs.push_back(args[k]);
    }
  }
  // This is asked last because current_figure() creates a figure when none is open, which must not
  // happen when a parent was named.
  if (parent == 0) parent = r.current_figure();
  return handle_if_asked(nout, Array(r.new_uicontrol(parent, pairs)));
}

std::vector<Array> b_drawnow(Args, int) {
  root().flush();
  return none();
}

std::vector<Array> b_ishandle(Args args, int) {
  if (args.size() != 1) raise("ishandle: expected one argument");
  if (!args[0].is_numeric()) return one(Array::logical(false));
  // The result has the shape of the argument, with 1 or 0 for each element; the loop fills it by
  // one-based linear index.
  Array result = Array::zeros(args[0].rows(), args[0].cols());
  const std::vector<double> hs = args[0].values();
  for (std::size_t k = 0; k < hs.size(); ++k) {
    result.set(static_cast<Index>(k + 1), root().is_handle(hs[k]) ? 1.0 : 0.0);
  }
  return one(result);
}

std::vector<Array> b_delete(Args args, int) {
  for (const Array& a : args) root().remove(a);
  return none();
}

std::vector<Array> b_text(Args args, int nout) {
  if (args.size() < 3 || !args[2].is_char()) raise("text: expected x, y and a text");
  Root& r = root();
  // Position and String go first and the caller's pairs follow. Pairs are applied in order, so a
  // later "Position" among them wins over x and y.
  std::vector<Array> pairs = {Array("Position"),
                              Array::row({args[0].scalar(), args[1].scalar(), 0}),
                              Array("String"),
                              args[2]};
  for (const Array& a : args.subspan(3)) pairs.push_back(a);
  return handle_if_asked(nout, Array(r.new_text(r.current_axes(), pairs)));
}

class Builtin final : public Callable {
 public:
  constexpr Builtin(std::string_view name, BuiltinFn fn) : name_(name), fn_(fn) {}

  std::vector<Array> call(std::span<const Array> args, int nout) const override {
    std::vector<Array> outs = fn_(args, nout);
    // The count is checked after the body has run, so its effects remain even when this raises.
    // One output is always allowed: for [a, b] = gcf, nout is 2 against one output and the call
    // fails.
    if (nout > static_cast<int>(std::max<std::size_t>(outs.size(), 1))) {
      raise_format("%s: too many output arguments", std::string(name_));
    }
    // A body that returned nothing gives an absent value to a statement and an empty array to a
    // caller that asked for one output. After the resize, nout of 0 and 1 both yield exactly one
    // element.
    if (outs.empty()) outs.push_back(nout == 0 ? Array::absent() : Array());
    outs.resize(static_cast<std::size_t>(std::max(nout, 1)));
    return outs;
  }
  std::string text() const override { return std::string(name_); }
  std::string name() const override { return std::string(name_); }
  std::string_view builtin_name() const { return name_; }

 private:
  // Only a view is kept, so the name must outlive the object; the table below passes string
  // literals.
  std::string_view name_;
  BuiltinFn fn_;
};

const Builtin kBuiltins[] = {
    {"set", &b_set},
    {"get", &b_get},
    {"findobj", &b_findobj},
    {"gcf", &b_gcf},
    {"gca", &b_gca},
    {"close", &b_close},
    {"figure", &b_figure},
    {"axes", &b_axes},
    {"plot", &b_plot},
    {"semilogy", &b_semilogy},
    {"hold", &b_hold},
    {"axis", &b_axis},
    {"legend", &b_legend},
    {"uicontrol", &b_uicontrol},
    {"drawnow", &b_drawnow},
    {"ishandle", &b_ishandle},
    {"delete", &b_delete},
    {"text", &b_text},
};

}  // namespace

// The name must match exactly, case included. The pointer refers to an element of a static table,
// so it stays valid and the caller must not free it.
const Callable* find_builtin(std::string_view name) {
  for (const Builtin& b : kBuiltins) {
    if (b.builtin_name() == name) return &b;
  }
  return nullptr;
}

void install(Session& session) { session.add_builtins(&find_builtin); }

}  // namespace host::graphics

/*
 * Exercises the object tree behind host-language graphics, both through direct calls on `Root` and
 * through language built-ins. A fixture opens a session, makes it current and keeps a reference to
 * its root, so C++ calls and evaluated text act on the same figures, axes, controls and lines.
 * Tests build objects from name and value pairs, then read properties, search results or handle
 * validity back. Button presses take a longer path: `press` queues a callback, and `flush` runs
 * it, with an optional observer called before and after the queued presses.
 */
#include "host/graphics.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "host/language.hpp"
#include "host/maths.hpp"
#include "host/session.hpp"

namespace {

using host::Array;
using host::graphics::Handle;
using host::graphics::Root;

// Member order matters: `scope_` and `g_` are initialised from `session_`, so the session must be
// declared first. Destruction runs the other way, ending the scope while its session still exists.
class Graphics : public ::testing::Test {
 protected:
  host::Session session_;
  host::SessionScope scope_{session_};
  Root& g_ = session_.graphics();

  // The list alternates property names and values. The span views the initializer list's own
  // storage, which lasts no longer than the calling expression.
  Handle figure(std::initializer_list<Array> pairs = {}) {
    return g_.new_figure(std::span<const Array>(pairs.begin(), pairs.size()));
  }
  Handle control(Handle fig, std::initializer_list<Array> pairs) {
    return g_.new_uicontrol(fig, std::span<const Array>(pairs.begin(), pairs.size()));
  }
  // Searches without a starting object, so matches from different figures come back together. Use
  // `g_.find` with a handle to stay below one object.
  Array find(std::initializer_list<Array> pairs) {
    return g_.find_all(std::span<const Array>(pairs.begin(), pairs.size()));
  }
  // A push button of `fig` whose callback sets the "Value" of a flag control of its figure.
  std::pair<Handle, Handle> stop_button_and_flag(Handle fig) {
    // The "Userdata" text is the key that the button's callback searches for, so the two strings
    // must stay identical.
    const Handle flag =
        control(fig, {Array("Style"), Array("frame"), Array("Userdata"), Array("GRIX frame")});
    // The callback finds the flag through `gcf`, not through a stored handle. It therefore works
    // only if the button's own figure is the current one while the callback runs.
    const Handle button = control(fig,
                                  {Array("Style"),
                                   Array("pushbutton"),
                                   Array("Callback"),
                                   Array("set(findobj(gcf,'Userdata','GRIX frame'),'Value',1);")});
    return {button, flag};
  }
};

TEST_F(Graphics, FiguresGetSmallIntegersAndOtherObjectsFractions) {
  const Handle f1 = figure();
  const Handle f2 = figure();
  EXPECT_EQ(f1, 1);
  EXPECT_EQ(f2, 2);
  const Handle axes = g_.new_axes(f1);
  const Handle button = control(f1, {});
  // A nonzero remainder modulo 1 means the handle has a fractional part, so it can't collide with
  // a figure number.
  EXPECT_GT(std::fmod(axes, 1.0), 0);
  EXPECT_GT(std::fmod(button, 1.0), 0);
  // Figure 2 stays open, so a counter that merely went up would give 3 here instead of 1.
  g_.close(Array(f1));
  EXPECT_EQ(figure(), 1) << "the lowest free number is reused";
}

TEST_F(Graphics, PropertyNamesIgnoreCaseAndAcceptUniquePrefixes) {
  const Handle fig = figure();
  // "userdata" differs from the stored name in case alone, while "Background" is a prefix of
  // "BackgroundColor". Both are read back below by their full names.
  const Handle box = control(
      fig, {Array("userdata"), Array("Report"), Array("Background"), Array::row({0, 0, 0})});
  EXPECT_TRUE(g_.get(box, "UserData").is_text("Report"));
  EXPECT_TRUE(host::isequal(g_.get(box, "BackgroundColor"), Array::row({0, 0, 0})));
  g_.set(Array(box), "UNITS", Array("normal"));
  EXPECT_TRUE(g_.get(box, "Units").is_text("normalized")) << "enumerated values are stored in full";
  EXPECT_TRUE(g_.get(fig, "type").is_text("figure"));
}

TEST_F(Graphics, ErrorsNameThePropertyAndObject) {
  const Handle fig = figure();
  const Handle line_axes = g_.new_axes(fig);
  // One case for each way that setting fails here: an unknown name, a property that can't be
  // written, and a word outside an enumerated property's choices.
  struct Case {
    Handle h;
    const char* name;
    Array value;
    const char* message;
  };
  const Case cases[] = {
      {fig, "Colour", Array(1.0), "There is no 'Colour' property of a figure object"},
      {line_axes, "Type", Array("line"), "The axes property 'Type' is read-only"},
      {line_axes, "XScale", Array("cubic"), "Invalid value 'cubic' for the axes property 'XScale'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      g_.set(Array(c.h), c.name, c.value);
      // Reached only when `set` returns normally. It records a failure without leaving the loop,
      // so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const host::Error& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST_F(Graphics, UnitsConvertThePosition) {
  // A figure of 800 by 400 makes the conversion easy to follow: [0.1 0.5 0.5 0.25] becomes 0.1*800
  // = 80, 0.5*400 = 200, 0.5*800 = 400 and 0.25*400 = 100 pixels.
  const Handle fig = figure({Array("Position"), Array::row({0, 0, 800, 400})});
  const Handle axes =
      g_.new_axes(fig, std::vector<Array>{Array("Position"), Array::row({0.1, 0.5, 0.5, 0.25})});
  g_.set(Array(axes), "Units", Array("pixels"));
  EXPECT_TRUE(host::isequal(g_.get(axes, "Position"), Array::row({80, 200, 400, 100})));
  g_.set(Array(axes), "Units", Array("points"));
  // Element 3, counted from 1, is the width: 400 pixels become 300 points, or 0.75 point per
  // pixel.
  EXPECT_DOUBLE_EQ(g_.get(axes, "Position").at(3), 300);
}

TEST_F(Graphics, FindobjMatchesValuesWithinTheGivenParent) {
  const Handle a = figure({Array("Name"), Array("A")});
  const Handle b = figure({Array("Name"), Array("B")});
  const Handle in_a = control(a, {Array("Userdata"), Array("GRIX frame")});
  control(b, {Array("Userdata"), Array("GRIX frame")});
  EXPECT_EQ(find({Array("Userdata"), Array("GRIX frame")}).numel(), 2);
  // Both figures hold a control with this "Userdata", so a single result shows that the search
  // stayed below `a`.
  const Array within =
      g_.find(Array(a), std::vector<Array>{Array("Userdata"), Array("GRIX frame")});
  ASSERT_EQ(within.numel(), 1);
  EXPECT_EQ(within.at(1), in_a);
  // Several pairs must hold together: two objects are figures, but just one of them is also named
  // "B".
  EXPECT_EQ(find({Array("Type"), Array("figure"), Array("Name"), Array("B")}).at(1), b);
  EXPECT_TRUE(find({Array("Name"), Array("C")}).is_empty());
  // Figure A satisfies the name but has no "Value". The missing property counts as a mismatch, not
  // as an error or as zero.
  EXPECT_TRUE(find({Array("Value"), Array(0.0), Array("Name"), Array("A")}).is_empty())
      << "objects lacking a property never match";
}

TEST_F(Graphics, CurrentObjectsAreCreatedOnDemandAndFollowDeletion) {
  // This query must come first, since asking for the current axes or figure creates one.
  EXPECT_FALSE(g_.has_current_figure());
  const Handle axes = g_.current_axes();
  const Handle fig = g_.current_figure();
  EXPECT_EQ(g_.object(axes).parent, fig);
  EXPECT_TRUE(host::isequal(g_.get(axes, "Position"), g_.get(fig, "DefaultAxesPosition")));
  g_.remove(Array(axes));
  // Reading the property gives an empty array once the axes are gone. Unlike `current_axes`, it
  // makes no replacement.
  EXPECT_TRUE(g_.get(fig, "CurrentAxes").is_empty());
  const Handle other = figure();
  g_.close(Array(other));
  // `other` became current when it was made, so closing it has to hand that role back to the
  // surviving figure.
  EXPECT_EQ(g_.current_figure(), fig);
  g_.remove(Array());  // an empty set deletes nothing
  EXPECT_TRUE(g_.is_handle(fig));
}

TEST_F(Graphics, PlotReplacesUnlessHeld) {
  // "go" sets three properties at once: green, a circle marker and, as it names no line style, no
  // connecting line.
  const Array first =
      g_.plot(std::vector<Array>{Array::row({1, 2}), Array::row({3, 4}), Array("go")});
  const Handle axes = g_.current_axes();
  EXPECT_TRUE(g_.get(first.at(1), "Marker").is_text("o"));
  EXPECT_TRUE(g_.get(first.at(1), "LineStyle").is_text("none"));
  EXPECT_TRUE(host::isequal(g_.get(first.at(1), "Color"), Array::row({0, 1, 0})));
  g_.hold(true);
  // With hold on, the second line joins the first. The trailing "tag" and "t" show that property
  // pairs may follow the style.
  g_.plot(std::vector<Array>{
      Array::row({1, 2}), Array::row({1, 1}), Array("-"), Array("tag"), Array("t")});
  EXPECT_EQ(g_.object(axes).children.size(), 2);
  // Gives the axes a setting of their own, so the replacing plot below has something to reset.
  g_.set(Array(axes), "YTick", Array::row({-1, 1}));
  g_.hold(false);
  g_.plot(std::vector<Array>{Array::row({1, 2}), Array::row({5, 6})}, host::graphics::Scale::kLogY);
  EXPECT_EQ(g_.object(axes).children.size(), 1);
  // The old line's handle dies with it, whereas the `axes` handle is still used afterwards: a
  // replacing plot clears the axes but keeps the object.
  EXPECT_FALSE(g_.is_handle(first.at(1)));
  EXPECT_TRUE(g_.get(axes, "YTickMode").is_text("auto")) << "a replacing plot resets the axes";
  EXPECT_TRUE(g_.get(axes, "YScale").is_text("log"));
  EXPECT_THROW(g_.plot(std::vector<Array>{Array::row({1, 2}), Array::row({1, 2, 3})}), host::Error);
}

TEST_F(Graphics, LegendIsAnAxesWithSampleLines) {
  const Array lines = g_.plot(std::vector<Array>{Array::row({1, 2}),
                                                 Array::row({1, 2}),
                                                 Array("b."),
                                                 Array::row({1, 2}),
                                                 Array::row({2, 1}),
                                                 Array("r.")});
  const Handle axes = g_.current_axes();
  const Handle legend = g_.legend(lines, {"Free Variables", "Variables at bounds"});
  EXPECT_TRUE(g_.get(legend, "Type").is_text("axes"));
  EXPECT_EQ(g_.current_axes(), axes) << "the legend does not become the current axes";
  const Array samples = g_.find(Array(legend), std::vector<Array>{Array("type"), Array("line")});
  EXPECT_EQ(samples.numel(), 2);
  const Handle fig = g_.current_figure();
  // The plot's axes and the legend both have the type "axes", so a plain search counts 2. Code
  // that wants the data axes alone needs `data_children`, checked next.
  EXPECT_EQ(g_.find(Array(fig), std::vector<Array>{Array("type"), Array("axes")}).numel(), 2);
  EXPECT_EQ(g_.data_children(fig).numel(), 1) << "data children leave legends out";
}

TEST_F(Graphics, AutomaticLimitsAndTicks) {
  struct Case {
    std::vector<double> data;
    bool log;
    double low, high;
  };
  // Linear limits widen to round numbers (0.3 to 7.2 gives 0 to 8) and logarithmic ones to powers
  // of ten (3 gives 10). Equal values get one unit on either side, 5 giving 4 to 6, and no data
  // gives 0 to 1.
  const Case cases[] = {
      {{1, 2, 3, 4, 5}, false, 1, 5},
      {{0.3, 7.2}, false, 0, 8},
      {{1e-6, 3}, true, 1e-6, 10},
      {{5, 5}, false, 4, 6},
      {{}, false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.low);
    const auto r = host::graphics::auto_limits(c.data, c.log);
    EXPECT_DOUBLE_EQ(r.low, c.low);
    EXPECT_DOUBLE_EQ(r.high, c.high);
    const auto ticks = host::graphics::auto_ticks(r, c.log);
    // Guards `front` and `back`, which are undefined on an empty vector. The ticks must also reach
    // both ends of the limits.
    ASSERT_GE(ticks.size(), 2u);
    EXPECT_DOUBLE_EQ(ticks.front(), c.low);
    EXPECT_DOUBLE_EQ(ticks.back(), c.high);
  }
}

TEST_F(Graphics, PressRunsItsCallbackAtTheNextFlushOnly) {
  const auto [button, flag] = stop_button_and_flag(figure());
  figure();  // another window is current when the button is pressed
  g_.press(button);
  EXPECT_EQ(g_.get(flag, "Value").scalar(), 0);
  g_.flush();
  EXPECT_EQ(g_.get(flag, "Value").scalar(), 1);
  // Clears the flag so that a callback run again by the second flush would show as 1.
  g_.set(Array(flag), "Value", Array(0.0));
  g_.flush();
  EXPECT_EQ(g_.get(flag, "Value").scalar(), 0) << "a press runs once";
}

// Records what an observer of flushes sees: the queue still open before the presses run, the
// callbacks' effects after them.
class PressingObserver final : public host::graphics::FlushObserver {
 public:
  PressingObserver(Handle button, Handle flag) : button_(button), flag_(flag) {}
  void before_presses(host::graphics::Root& root) override {
    seen_.push_back("before " + host::num2str(root.get(flag_, "Value")));
    // Pressing from inside the flush checks that the queue still accepts entries at this point and
    // runs them in the same flush.
    root.press(button_);
  }
  void after_presses(const host::graphics::Root& root) override {
    seen_.push_back("after " + host::num2str(root.get(flag_, "Value")));
  }
  std::vector<std::string> seen_;

 private:
  Handle button_, flag_;
};

TEST_F(Graphics, FlushObserverQueuesPressesThatRunInTheSameFlush) {
  const auto [button, flag] = stop_button_and_flag(figure());
  PressingObserver observer(button, flag);
  g_.set_flush_observer(&observer);
  g_.flush();
  // The observer is a local object that dies before the fixture's session, so it is detached here.
  // The extra flush then shows that it is no longer called.
  g_.set_flush_observer(nullptr);
  g_.flush();
  EXPECT_EQ(observer.seen_, (std::vector<std::string>{"before 0", "after 1"}));
}

// A built-in that makes or chooses an object returns its handle only when a result is asked
// for, so that a statement such as `plot(t, y)` shows no "ans".
TEST_F(Graphics, HandlesAreReturnedOnlyWhenAnOutputIsRequested) {
  struct Case {
    const char* name;
    std::vector<Array> inputs;
  };
  // Hides the fixture's `figure` helper inside this test. Asking for the current figure creates
  // it, and its handle is the input of the second case.
  const Array figure = Array(g_.current_figure());
  // The cases share one session and run in this order, so "legend" comes after plots that have
  // drawn lines.
  const Case cases[] = {
      {"figure", {}},
      {"figure", {figure}},
      {"axes", {}},
      {"plot", {Array::row({1, 2, 3})}},
      {"semilogy", {Array::row({1, 2, 3})}},
      {"legend", {Array("a")}},
      {"uicontrol", {Array("Style"), Array("text")}},
      {"text", {Array(1.0), Array(2.0), Array("t")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const host::Callable* builtin = host::graphics::find_builtin(c.name);
    ASSERT_NE(builtin, nullptr);
    for (int nout : {0, 1}) {
      const std::vector<Array> outs = builtin->call(c.inputs, nout);
      // One element comes back even when no output is requested; the absent value in it is what
      // tells the caller there is nothing to show.
      ASSERT_EQ(outs.size(), 1u);
      EXPECT_EQ(outs[0].is_absent(), nout == 0) << nout << " outputs";
      if (nout == 1) {
        EXPECT_TRUE(g_.is_handle(outs[0].scalar()));
      }
    }
  }
}

TEST_F(Graphics, LanguageBuiltinsReachTheSessionObjects) {
  host::lang::run_commands(
      "f = figure('Name','Stats'); h = uicontrol(f,'Style','text','String','DONE'); "
      "p = plot([1 2 3],[1 4 9],'xr'); hold('on'); axis([0 4 0 10]); hold('off');");
  // The C++ `f` holds the search result, while the `f` inside later command texts is the session
  // variable that the commands above assigned.
  const Array f = host::lang::evaluate("findobj('type','figure','Name','Stats')");
  ASSERT_EQ(f.numel(), 1);
  EXPECT_TRUE(
      host::isequal(host::lang::evaluate("ishandle(f)", &session_.variables()), Array(1.0)));
  EXPECT_TRUE(host::lang::evaluate("get(gca,'XLim')").numel() == 2);
  // No figure is named 'none', so the search gives an empty array, and joining it to `f` must
  // leave just `f` to close.
  host::lang::run_commands("close([f, findobj('Name','none')])");
  EXPECT_FALSE(g_.is_handle(f.scalar()));
}

}  // namespace

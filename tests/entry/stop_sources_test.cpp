// Every way to stop a run, for both methods: the progress window's STOP button (pressed, or its
// flag found set), the global OPT_STOP, and the facade's iteration callback. Where each one ends
// a run is the plug-in's behaviour: the iteration of the last row, the exit flag, and where
// "Exiting per request." stands among the rows. A source a method does not read leaves its run
// as it is without it.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "entry/plugin_entry.hpp"
#include "frame/observer.hpp"
#include "host/graphics.hpp"
#include "host/language.hpp"
#include "host/session.hpp"
#include "resmin/resmin.hpp"
#include "support/registry.hpp"

namespace {

using host::Array;

const support::TestProblem& kRosenbrock = support::test_problem("rosenbrock");
constexpr std::string_view kStopMessage = "Exiting per request.";

enum class Method { kLargeScale, kMediumScale };
enum class Source {
  kStopPressed,  // the STOP button pressed: its callback runs at the next flush of drawing
  kStopFlagSet,  // the window's stop flag found at 1 (a press already processed)
  kStopGlobal,   // OPT_STOP set to 1
  kCallback,     // the facade's iteration callback answers stop
};

// Where "Exiting per request." stands: nowhere, just before the last row, or just after it.
enum class Message { kNone, kBeforeLastRow, kAfterLastRow };

struct Outcome {
  int iterations = 0;
  double exit_flag = 0;
  std::vector<std::string> lines;  // the text of the run, line by line
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const char* large_scale(Method method) { return method == Method::kLargeScale ? "on" : "off"; }

// Each run in a session of its own, which keeps its text.
class StopSources : public ::testing::Test {
 protected:
  // A run through the plug-in entry point at display "iter", with the progress window asked
  // for; `act` runs once, in the first evaluation after the row of iteration `k`.
  Outcome plugin_run(Method method, int k, const std::function<void()>& act) {
    int now = 0;
    bool acted = false;
    frame::CallbackObserver watch_rows([&now](const frame::IterationRecord& r) {
      now = r.iteration;
      return true;
    });
    const frame::ObserverScope watching(watch_rows);
    const Array fun =
        host::lang::native_function("rosenbrock", [&](std::span<const Array> args, int) {
          if (act && !acted && now == k) {
            acted = true;
            act();
          }
          return std::vector<Array>{
              Array(host::Dense(kRosenbrock.residual(args[0].to_dense().reshaped())))};
        });
    Array options = Array::structure();
    options.set_field("display", Array("iter"));
    options.set_field("showstatus", Array("iter"));
    options.set_field("LargeScale", Array(large_scale(method)));
    const Array x0 = Array::column({kRosenbrock.start[0], kRosenbrock.start[1]});
    const Array ins[] = {fun, x0, Array(), Array(), options};
    std::vector<Array> outs(7);
    entry::pluginEntry(7, outs.data(), 5, ins);
    return {int(outs[4].field("iterations").scalar()), outs[3].scalar(), {}};
  }

  // A run of the C++ facade at display "iter" whose callback answers stop at iteration `k`
  // (never when k is 0).
  Outcome facade_run(Method method, int k) {
    const resmin::Result r =
        resmin::solve(kRosenbrock.residual,
                      kRosenbrock.start,
                      {},
                      {},
                      {{"display", "iter"}, {"LargeScale", large_scale(method)}},
                      [k](const resmin::IterationRecord& record) { return record.iteration != k; });
    return {int(*r.output.iterations), double(r.exitflag), {}};
  }

  // A progress window in its running state, as a run that opens it leaves it until its end.
  void open_progress_window() {
    host::graphics::Root& g = host::session().graphics();
    const Array figure_pairs[] = {Array("Name"), Array("Progress Information")};
    const host::graphics::Handle figure = g.new_figure(figure_pairs);
    const Array flag_pairs[] = {Array("Style"),
                                Array("frame"),
                                Array("Userdata"),
                                Array("GRIX frame"),
                                Array("Value"),
                                Array(0.0)};
    g.new_uicontrol(figure, flag_pairs);
    const Array button_pairs[] = {Array("Style"),
                                  Array("pushbutton"),
                                  Array("Userdata"),
                                  Array("stop button"),
                                  Array("String"),
                                  Array("STOP Execution"),
                                  Array("Callback"),
                                  Array("set(findobj(gcf,'Userdata','GRIX frame'),'Value',1);")};
    g.new_uicontrol(figure, button_pairs);
  }

  // The progress window's control with Userdata `userdata`.
  Array window_control(std::string_view userdata) {
    host::graphics::Root& g = host::session().graphics();
    const Array figure_pairs[] = {
        Array("Type"), Array("figure"), Array("Name"), Array("Progress Information")};
    const Array window = g.find_all(figure_pairs);
    const Array pairs[] = {Array("Userdata"), Array(userdata)};
    return g.find(window, pairs);
  }

  void act(Source source) {
    switch (source) {
      case Source::kStopPressed: {
        const Array button = window_control("stop button");
        ASSERT_FALSE(button.is_empty());
        host::session().graphics().press(button.at(1));
        break;
      }
      case Source::kStopFlagSet: {
        const Array flag = window_control("GRIX frame");
        ASSERT_FALSE(flag.is_empty());
        host::session().graphics().set(flag, "Value", Array(1.0));
        break;
      }
      case Source::kStopGlobal:
        host::session().set_global("OPT_STOP", Array(1.0));
        break;
      case Source::kCallback:
        break;
    }
  }

  template <typename Body>
  static Outcome in_own_session(const Body& body) {
    host::Session session;
    const host::SessionScope scope(session);
    std::ostringstream text;
    session.set_output(&text);
    session.set_warning_output(&text);
    Outcome outcome = body();
    outcome.lines = lines_of(text.str());
    return outcome;
  }

  Outcome run(Method method, Source source, int k) {
    return in_own_session([&] {
      if (source == Source::kCallback) return facade_run(method, k);
      if (method == Method::kMediumScale && source != Source::kStopGlobal) open_progress_window();
      return plugin_run(method, k, [this, source] { act(source); });
    });
  }

  Outcome unstopped(Method method, Source source) {
    return in_own_session([&] {
      return source == Source::kCallback ? facade_run(method, 0) : plugin_run(method, 0, {});
    });
  }
};

struct Case {
  const char* name;
  Method method;
  Source source;
  int k;
  // The iteration of the last row, counted from k; none when the run goes on to its own end.
  std::optional<int> ends_after;
  double exit_flag;  // of a run that the source ends
  Message message;
};

// clang-format off
const Case kCases[] = {
    // The large-scale method polls the stop flag at the top of each pass, before its row; a
    // press is processed at the next flush of drawing, which the progress row of the next pass
    // makes after that pass's poll.
    {"large-scale, STOP pressed at 1",    Method::kLargeScale,  Source::kStopPressed, 1, 2, -1, Message::kBeforeLastRow},
    {"large-scale, STOP pressed at 3",    Method::kLargeScale,  Source::kStopPressed, 3, 2, -1, Message::kBeforeLastRow},
    {"large-scale, stop flag set at 1",   Method::kLargeScale,  Source::kStopFlagSet, 1, 1, -1, Message::kBeforeLastRow},
    {"large-scale, stop flag set at 3",   Method::kLargeScale,  Source::kStopFlagSet, 3, 1, -1, Message::kBeforeLastRow},
    {"large-scale, OPT_STOP set at 3",    Method::kLargeScale,  Source::kStopGlobal,  3, std::nullopt, 0, Message::kNone},
    {"large-scale, callback stop at 1",   Method::kLargeScale,  Source::kCallback,    1, 0, -1, Message::kAfterLastRow},
    {"large-scale, callback stop at 3",   Method::kLargeScale,  Source::kCallback,    3, 0, -1, Message::kAfterLastRow},
    // The medium-scale method reads OPT_STOP before every pass and every line-search
    // evaluation: set during the line search of pass k, it ends the run after that pass with
    // the exit flag it holds. It has no progress window.
    {"medium-scale, STOP pressed at 3",   Method::kMediumScale, Source::kStopPressed, 3, std::nullopt, 0, Message::kNone},
    {"medium-scale, stop flag set at 3",  Method::kMediumScale, Source::kStopFlagSet, 3, std::nullopt, 0, Message::kNone},
    {"medium-scale, OPT_STOP set at 1",   Method::kMediumScale, Source::kStopGlobal,  1, 0, 1, Message::kNone},
    {"medium-scale, OPT_STOP set at 3",   Method::kMediumScale, Source::kStopGlobal,  3, 0, 1, Message::kNone},
    {"medium-scale, callback stop at 1",  Method::kMediumScale, Source::kCallback,    1, 0, -1, Message::kNone},
    {"medium-scale, callback stop at 3",  Method::kMediumScale, Source::kCallback,    3, 0, -1, Message::kNone},
};
// clang-format on

// A row of either table starts with its iteration number.
bool is_row_of(const std::string& line, int iteration) {
  std::istringstream fields(line);
  double first = 0, second = 0;
  return (fields >> first >> second) && first == iteration;
}

TEST_F(StopSources, EachSourceEndsARunWhereTheMethodReadsIt) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Outcome full = unstopped(c.method, c.source);
    ASSERT_GT(full.iterations, c.k + 2) << "the run must outlast every stop of the table";
    const Outcome r = run(c.method, c.source, c.k);
    if (!c.ends_after) {
      EXPECT_EQ(r.iterations, full.iterations);
      EXPECT_EQ(r.exit_flag, full.exit_flag);
      EXPECT_EQ(r.lines, full.lines);
      continue;
    }
    const int last = c.k + *c.ends_after;
    EXPECT_EQ(r.iterations, last);
    EXPECT_EQ(r.exit_flag, c.exit_flag);
    // The text is the unstopped run's up to the row of the last iteration, with the stop's
    // message where the method shows it.
    std::vector<std::string> expected;
    for (const std::string& line : full.lines) {
      const bool last_row = is_row_of(line, last);
      if (last_row && c.message == Message::kBeforeLastRow) expected.emplace_back(kStopMessage);
      expected.push_back(line);
      if (last_row) break;
    }
    if (c.message == Message::kAfterLastRow) expected.emplace_back(kStopMessage);
    EXPECT_EQ(r.lines, expected);
  }
}

}  // namespace

// The live page's server threads and the solver's thread: a page's press reaches the run at its
// next flush of drawing, a request without the token changes nothing, and the event stream
// carries the printed lines and ends with the run.
// clang-format off
#include "show.hpp"

// The host's headers (Eigen) come before httplib.h, whose <resolv.h> defines a macro _res that
// Eigen uses as a parameter name.
#include "host/session.hpp"
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
// clang-format on

namespace {

using host::Array;
using host::graphics::Handle;

class ShowServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const Array figure_pairs[] = {Array("Name"), Array("Progress Information")};
    const Handle figure = g_.new_figure(figure_pairs);
    const Array flag_pairs[] = {
        Array("Style"), Array("frame"), Array("Userdata"), Array("GRIX frame")};
    flag_ = g_.new_uicontrol(figure, flag_pairs);
    const Array button_pairs[] = {Array("Style"),
                                  Array("pushbutton"),
                                  Array("String"),
                                  Array("STOP Execution"),
                                  Array("Callback"),
                                  Array("set(findobj(gcf,'Userdata','GRIX frame'),'Value',1);")};
    g_.new_uicontrol(figure, button_pairs);
  }

  std::string token() const { return show_.url().substr(show_.url().find("token=") + 6); }
  double pressed() const { return g_.get(flag_, "Value").scalar(); }

  // The whole event stream, read until the server ends it.
  std::string stream() {
    std::string text;
    client_.Get("/events?token=" + token(), [&](const char* data, std::size_t size) {
      text.append(data, size);
      return true;
    });
    return text;
  }

  // The data of the first "figures" event of a new stream.
  nlohmann::json first_figures() {
    std::string text;
    constexpr std::string_view kEvent = "event: figures\ndata: ";
    client_.Get("/events?token=" + token(), [&](const char* data, std::size_t size) {
      text.append(data, size);
      const std::size_t start = text.find(kEvent);
      return start == std::string::npos ||
             text.find('\n', start + kEvent.size()) == std::string::npos;
    });
    const std::size_t start = text.find(kEvent) + kEvent.size();
    return nlohmann::json::parse(text.substr(start, text.find('\n', start) - start));
  }

  int press(const std::string& query) { return client_.Post("/press?" + query)->status; }

  cli::Show show_{0, false};  // made first: it outlives the session it watches
  host::Session session_;
  host::SessionScope scope_{session_};
  host::graphics::Root& g_ = session_.graphics();
  httplib::Client client_{"127.0.0.1", show_.port()};
  Handle flag_ = 0;
};

TEST_F(ShowServer, PageButtonPressesAtTheNextFlushAndOnlyWithTheToken) {
  show_.watch(session_);
  g_.flush();
  const nlohmann::json figure = first_figures()["figures"][0];
  EXPECT_EQ(figure["name"], "Progress Information");
  const nlohmann::json button = figure["buttons"][0];
  EXPECT_EQ(button["text"], "STOP Execution");
  const std::string id = "button=" + button["id"].get<std::string>();

  EXPECT_EQ(press(id), 403);
  EXPECT_EQ(press(id + "&token=" + std::string(token().size(), '0')), 403);
  EXPECT_EQ(press("button=1&token=" + token()), 404);
  g_.flush();
  EXPECT_EQ(pressed(), 0) << "refused presses change nothing";

  EXPECT_EQ(press(id + "&token=" + token()), 202);
  EXPECT_EQ(pressed(), 0) << "a press waits for the flush of drawing";
  g_.flush();
  EXPECT_EQ(pressed(), 1);
}

TEST_F(ShowServer, StreamCarriesTheLinesAndEndsWithTheRun) {
  std::ostringstream terminal;
  std::ostream output(show_.tee(terminal.rdbuf()));
  output << "row 1\nrow 2\n"
         << "last" << std::flush;
  std::string events;
  std::thread page([&] { events = stream(); });
  show_.finish(session_, "The run has ended.");
  page.join();

  EXPECT_EQ(terminal.str(), "row 1\nrow 2\nlast");
  for (const char* part :
       {"event: figures\n",
        "event: lines\n",
        R"("row 1","row 2")",
        R"("last")",
        "event: end\ndata: {\"keep\":false,\"message\":\"The run has ended.\"}\n\n"}) {
    EXPECT_NE(events.find(part), std::string::npos) << part << " in\n" << events;
  }
  EXPECT_EQ(press("button=1&token=" + token()), 409);
}

TEST(Show, EachServerHasItsOwnTokenAndStopsAtOnceAfterItsStart) {
  constexpr int kServers = 20;
  std::set<std::string> tokens;
  for (int k = 0; k < kServers; ++k) {
    const cli::Show show(0, false);
    EXPECT_GT(show.port(), 0);
    tokens.insert(show.url().substr(show.url().find("token=")));
  }
  EXPECT_EQ(tokens.size(), static_cast<std::size_t>(kServers));
}

TEST(Show, APortInUseIsAnError) {
  const cli::Show first(0, false);
  try {
    const cli::Show second(first.port(), false);
    ADD_FAILURE() << "two servers on one port";
  } catch (const host::Error& e) {
    EXPECT_EQ(e.message(),
              "--show: cannot listen on 127.0.0.1:" + std::to_string(first.port()) +
                  " (the port is in use or not allowed)");
  }
}

}  // namespace

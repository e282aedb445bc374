// The tool run in a child process, its outputs captured in files of a scratch folder.
#include "support/tool.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

// POSIX leaves this declaration to the program. It is passed to posix_spawn so that the tool
// inherits the environment of the tests.
extern char** environ;

namespace support {

namespace fs = std::filesystem;

Scratch::Scratch() {
  // mkdtemp writes the unique name over the six X's in place, so the pattern has to be a
  // modifiable string that ends in them.
  std::string pattern = (fs::temp_directory_path() / "resmin-cli-XXXXXX").string();
  path_ = mkdtemp(pattern.data());
}

Scratch::~Scratch() { fs::remove_all(path_); }

fs::path Scratch::file(const std::string& name, const std::string& content) const {
  // The temporary stream closes at the end of this statement, so the content is in the file before
  // the path is returned.
  std::ofstream(path_ / name) << content;
  return path_ / name;
}

// A file that cannot be opened reads as an empty text, with no error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

// The tool's command line as argv: the binary, then `args`.
class Argv {
 public:
  explicit Argv(const std::vector<std::string>& args) {
    const char* binary = std::getenv("RESMIN_BIN");
    if (binary == nullptr) ADD_FAILURE() << "RESMIN_BIN is not set";
    text_ = {binary ? binary : "resmin"};
    text_.insert(text_.end(), args.begin(), args.end());
    // The pointers are taken once `text_` is complete, because a later insertion could move the
    // strings and leave them dangling.
    for (std::string& a : text_) pointers_.push_back(a.data());
    // posix_spawn finds the end of the arguments by this null pointer.
    pointers_.push_back(nullptr);
  }
  char* const* data() { return pointers_.data(); }

 private:
  std::vector<std::string> text_;
  std::vector<char*> pointers_;
};

int exit_status(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // A tool ended by a signal has no exit code and is reported as -1, which sets it apart from the
  // codes 0 to 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void capture_in_file(posix_spawn_file_actions_t& actions, int fd, const std::string& path) {
  posix_spawn_file_actions_addopen(&actions, fd, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

}  // namespace

Outcome run_tool(const std::vector<std::string>& args) {
  Argv argv(args);
  Scratch scratch;
  const std::string out = (scratch.path() / "out").string();
  const std::string err = (scratch.path() / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  capture_in_file(actions, 1, out);
  capture_in_file(actions, 2, err);
  pid_t pid = 0;
  Outcome outcome;
  if (posix_spawn(&pid, argv.data()[0], &actions, nullptr, argv.data(), environ) == 0) {
    outcome.status = exit_status(pid);
  }
  posix_spawn_file_actions_destroy(&actions);
  // The files are read after exit_status has waited for the tool, so they hold its complete
  // output, and before `scratch` removes the folder.
  outcome.out = read_file(out);
  outcome.err = read_file(err);
  return outcome;
}

ToolProcess::ToolProcess(const std::vector<std::string>& args, int other_fd, int piped) {
  Argv argv(args);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    ADD_FAILURE() << "no pipe";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], piped);
  // `other_fd` takes whichever of the two standard streams is not piped: 2 when `piped` is 1, and
  // 1 when it is 2.
  posix_spawn_file_actions_adddup2(&actions, other_fd, piped == 1 ? 2 : 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  if (posix_spawn(&pid_, argv.data()[0], &actions, nullptr, argv.data(), environ) != 0) {
    ADD_FAILURE() << "the tool did not start";
    // A failed spawn leaves the pid unspecified, so it is put back to 0 rather than waited for or
    // signalled later.
    pid_ = 0;
  }
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end, or read_all would not see the end of the stream when
  // the tool exits.
  close(pipe_fds[1]);
  pipe_ = pipe_fds[0];
}

ToolProcess::~ToolProcess() {
  // Closing the pipe before waiting matters: a tool blocked on a full pipe then gets a write
  // failure or SIGPIPE instead of keeping wait() here forever.
  if (pipe_ >= 0) close(pipe_);
  if (started() && !waited_) wait();
}

std::string ToolProcess::read_all(const std::function<void(const std::string& text)>& on_text) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; started() && (got = read(pipe_, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
    // The callback gets the whole text so far, not just the new piece, so a phrase split across
    // two reads is still found.
    if (on_text) on_text(text);
  }
  return text;
}

int ToolProcess::wait() {
  // Recorded first so that the destructor does not wait again for a process already reaped.
  waited_ = true;
  return started() ? exit_status(pid_) : -1;
}

Interrupted run_tool_interrupted(const std::vector<std::string>& args,
                                 const std::string& trigger,
                                 int watched,
                                 int presses,
                                 const std::string& second_trigger) {
  constexpr std::string_view kTaken = "Ctrl-C again to abort";
  Scratch scratch;
  const std::string other_path = (scratch.path() / "other").string();
  const int other = open(other_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ToolProcess tool(args, other, watched);
  // The tool has its own duplicate of this descriptor, so the parent's copy is not needed after
  // the spawn.
  close(other);
  Interrupted result;
  int sent = 0;
  std::size_t first_seen = 0;  // where the text stood when the first signal went
  const std::string text = tool.read_all([&](const std::string& so_far) {
    if (sent == 0 && so_far.find(trigger) != std::string::npos) {
      kill(tool.pid(), SIGINT);
      result.signalled = true;
      first_seen = so_far.size();
      ++sent;
    }
    if (sent == 1 && presses == 2 && !second_trigger.empty()) {
      // The search starts where the text ended at the first signal, so an earlier occurrence does
      // not count. If the first signal went at 200 characters, a match at 150 is ignored and one
      // at 230 triggers the second.
      if (so_far.find(second_trigger, first_seen) != std::string::npos) {
        kill(tool.pid(), SIGINT);
        ++sent;
      }
      return;
    }
    // The second press waits for the tool to take the first: two signals that arrive together
    // count once. On the other stream the answer is read from its file (the watched one gets
    // nothing new until the run ends); a run that never answers is left to end by itself.
    if (sent == 1 && presses == 2) {
      const auto taken = [&] {
        return so_far.find(kTaken) != std::string::npos ||
               (watched == 1 && read_file(other_path).find(kTaken) != std::string::npos);
      };
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      // `so_far` cannot grow inside this loop, so it polls the file. When standard error is
      // watched there is no loop, as the answer arrives with a later call of this callback.
      while (watched == 1 && !taken() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::yield();
      }
      if (taken()) {
        kill(tool.pid(), SIGINT);
        ++sent;
      }
    }
  });
  // read_all returns at the end of the stream, but the other output is complete only once the tool
  // has exited, so the wait comes before its file is read.
  result.outcome.status = tool.wait();
  (watched == 1 ? result.outcome.out : result.outcome.err) = text;
  (watched == 1 ? result.outcome.err : result.outcome.out) = read_file(other_path);
  return result;
}

}  // namespace support

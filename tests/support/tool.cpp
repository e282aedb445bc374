// The tool run in a child process, its outputs captured in files of a scratch folder.
#include "support/tool.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace support {

namespace fs = std::filesystem;

Scratch::Scratch() {
  std::string pattern = (fs::temp_directory_path() / "resmin-cli-XXXXXX").string();
  path_ = mkdtemp(pattern.data());
}

Scratch::~Scratch() { fs::remove_all(path_); }

fs::path Scratch::file(const std::string& name, const std::string& content) const {
  std::ofstream(path_ / name) << content;
  return path_ / name;
}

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
    for (std::string& a : text_) pointers_.push_back(a.data());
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
  outcome.out = read_file(out);
  outcome.err = read_file(err);
  return outcome;
}

Interrupted run_tool_interrupted(const std::vector<std::string>& args,
                                 const std::string& trigger,
                                 int watched) {
  Argv argv(args);
  Scratch scratch;
  const std::string other = (scratch.path() / "other").string();
  int pipe_fds[2];
  Interrupted result;
  if (pipe(pipe_fds) != 0) {
    ADD_FAILURE() << "no pipe";
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], watched);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  capture_in_file(actions, watched == 1 ? 2 : 1, other);
  pid_t pid = 0;
  const bool spawned =
      posix_spawn(&pid, argv.data()[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; spawned && (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
    if (!result.signalled && text.find(trigger) != std::string::npos) {
      kill(pid, SIGINT);
      result.signalled = true;
    }
  }
  close(pipe_fds[0]);
  if (spawned) result.outcome.status = exit_status(pid);
  (watched == 1 ? result.outcome.out : result.outcome.err) = text;
  (watched == 1 ? result.outcome.err : result.outcome.out) = read_file(other);
  return result;
}

}  // namespace support

// Running the resmin tool as a user does: the binary (path in RESMIN_BIN) with arguments, its
// exit status, standard output and standard error captured.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace support {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// A scratch folder for one test, removed with the object.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  // Writes `content` to the file `name` in the folder and returns its path.
  std::filesystem::path file(const std::string& name, const std::string& content = {}) const;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

// Runs the tool with `args` and waits for it; status -1 when it did not exit normally.
Outcome run_tool(const std::vector<std::string>& args);

// The tool running in a child process with the stream `piped` (1 standard output, 2 standard
// error) on a pipe the test reads and the other stream on the descriptor `other_fd`.
class ToolProcess {
 public:
  ToolProcess(const std::vector<std::string>& args, int other_fd, int piped = 1);
  ~ToolProcess();  // waits for the child when the test has not
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Reads the piped stream to its end; `on_text` sees the text read so far after each piece.
  std::string read_all(const std::function<void(const std::string& text)>& on_text = {});
  // Waits for the child: its exit status, -1 when it did not exit normally.
  int wait();

 private:
  pid_t pid_ = 0;
  int pipe_ = -1;
  bool waited_ = false;
};

// Runs the tool with `args`, sends it one SIGINT as soon as `trigger` appears in the stream
// `watched` (1 standard output, 2 standard error), and waits for it. With `presses` 2 a second
// SIGINT follows once the tool has said it took the first ("Ctrl-C again to abort", on either
// stream), or, when `second_trigger` is given, once that text appears in the stream `watched`
// after the first. `signalled` tells whether the trigger came (a run that ends first is not
// signalled).
struct Interrupted {
  Outcome outcome;
  bool signalled = false;
};
Interrupted run_tool_interrupted(const std::vector<std::string>& args,
                                 const std::string& trigger,
                                 int watched = 1,
                                 int presses = 1,
                                 const std::string& second_trigger = {});

}  // namespace support

// Stream buffers that hand what a host session prints to a function: the output in whole
// lines, a warning as its message. The session writes a warning as "Warning: " + message +
// "\n" and flushes it, so each flush of the warning stream holds exactly one warning.
#pragma once

#include <functional>
#include <streambuf>
#include <string>
#include <string_view>

namespace entry {

using TextSink = std::function<void(std::string_view)>;

// Collects output and passes on each run of complete lines when it is flushed or a line ends;
// the rest of a last line goes at the end.
class LineSink final : public std::streambuf {
 public:
  explicit LineSink(TextSink sink) : sink_(std::move(sink)) {}
  ~LineSink() override;
  LineSink(const LineSink&) = delete;
  LineSink& operator=(const LineSink&) = delete;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  void pass_complete_lines();

  TextSink sink_;
  std::string pending_;
};

// Collects one warning between flushes and passes on its message.
class WarningSink final : public std::streambuf {
 public:
  explicit WarningSink(TextSink sink) : sink_(std::move(sink)) {}
  ~WarningSink() override;
  WarningSink(const WarningSink&) = delete;
  WarningSink& operator=(const WarningSink&) = delete;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  TextSink sink_;
  std::string pending_;
};

}  // namespace entry

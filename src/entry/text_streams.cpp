/*
 * Both buffers gather characters in pending_ and hand text to sink_; they set no put area, so
 * written characters arrive through overflow or xsputn. LineSink passes text on up to the last
 * line break, when one arrives or at a flush. WarningSink waits for a flush, then strips the
 * prefix and one line break. Each destructor hands over what is left.
 */
#include "entry/text_streams.hpp"

#include <utility>

namespace entry {
namespace {

constexpr std::string_view kWarningPrefix = "Warning: ";

// A warning's message as the session wrote it, without its prefix and its own line break.
std::string_view message_of(std::string_view text) {
  if (text.starts_with(kWarningPrefix)) text.remove_prefix(kWarningPrefix.size());
  if (text.ends_with('\n')) text.remove_suffix(1);
  return text;
}

}  // namespace

LineSink::~LineSink() {
  if (!pending_.empty()) sink_(pending_);
}

LineSink::int_type LineSink::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  pending_.push_back(traits_type::to_char_type(c));
  if (traits_type::to_char_type(c) == '\n') pass_complete_lines();
  return c;
}

std::streamsize LineSink::xsputn(const char* s, std::streamsize n) {
  pending_.append(s, static_cast<std::size_t>(n));
  if (std::string_view(s, static_cast<std::size_t>(n)).find('\n') != std::string_view::npos) {
    pass_complete_lines();
  }
  return n;
}

int LineSink::sync() {
  pass_complete_lines();
  return 0;
}

void LineSink::pass_complete_lines() {
  const std::size_t end = pending_.rfind('\n');
  if (end == std::string::npos) return;
  // With "a\nb\nc" pending, "a\nb\n" goes out in one call and "c" stays. Erasing before the call
  // keeps a sink that throws from getting the lines twice.
  std::string lines = pending_.substr(0, end + 1);
  pending_.erase(0, end + 1);
  sink_(lines);
}

WarningSink::~WarningSink() {
  if (!pending_.empty()) sink_(message_of(pending_));
}

WarningSink::int_type WarningSink::overflow(int_type c) {
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    pending_.push_back(traits_type::to_char_type(c));
  }
  return traits_type::not_eof(c);
}

std::streamsize WarningSink::xsputn(const char* s, std::streamsize n) {
  pending_.append(s, static_cast<std::size_t>(n));
  return n;
}

int WarningSink::sync() {
  if (pending_.empty()) return 0;
  // `text` owns the characters that message_of's view points into, so it must outlive the sink
  // call.
  const std::string text = std::exchange(pending_, std::string());
  sink_(message_of(text));
  return 0;
}

}  // namespace entry

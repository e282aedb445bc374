// Output scopes: a host session made current on the caller's thread whose streams hand the
// text to the caller's functions. A solve's own session writes where the session current on
// its thread writes (see the facade), so every solve inside the scope prints there.
#include "resmin/output.hpp"

#include <ostream>
#include <utility>

#include "entry/text_streams.hpp"
#include "host/session.hpp"

namespace resmin {

struct OutputScope::Streams {
  Streams(Sink print, Sink warn)
      : print_buffer(std::move(print)),
        warn_buffer(std::move(warn)),
        out(&print_buffer),
        warnings(&warn_buffer) {
    session.set_output(&out);
    session.set_warning_output(&warnings);
  }

  entry::LineSink print_buffer;
  entry::WarningSink warn_buffer;
  std::ostream out;
  std::ostream warnings;
  host::Session session;
  host::SessionScope scope{session};  // made last, so taken down first
};

OutputScope::OutputScope(Sink print, Sink warn)
    : streams_(std::make_unique<Streams>(std::move(print), std::move(warn))) {}

OutputScope::~OutputScope() = default;

}  // namespace resmin

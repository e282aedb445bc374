#include "largescale/snls.hpp"

namespace largescale {
namespace {

frame::Array snls_body(frame::Args&) { host::raise("snls is not built yet"); }

}  // namespace

const frame::Row snls_row{"numkit/private/snls", -13, 6, 1, &snls_body};

}  // namespace largescale

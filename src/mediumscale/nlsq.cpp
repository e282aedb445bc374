#include "mediumscale/nlsq.hpp"

namespace mediumscale {
namespace {

frame::Array nlsq_body(frame::Args&) { host::raise("nlsq is not built yet"); }

}  // namespace

const frame::Row nlsq_row{"numkit/private/nlsq", -9, 5, 1, &nlsq_body};

}  // namespace mediumscale

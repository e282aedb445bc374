// The one page of resmin --show: HTML, style and script in one text (no file is served).
#pragma once

#include <string_view>

namespace cli {

extern const std::string_view kShowPage;

}  // namespace cli

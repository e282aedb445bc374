// Arguments that start with '-' but are values.
#include "arguments.hpp"

#include <cctype>

namespace cli {
namespace {

constexpr std::string_view kEndOfOptions = "--";
// The short options of the tool: -o takes KEY=VALUE, attached or as the next argument.
constexpr std::string_view kOption = "-o";
constexpr std::string_view kHelp = "-h";

bool is_short_option_form(const std::string& arg) {
  return arg.size() > 1 && arg[0] == '-' && arg[1] != '-' &&
         std::isdigit(static_cast<unsigned char>(arg[1])) == 0;
}

}  // namespace

std::optional<std::string> value_read_as_option(std::span<const std::string> args) {
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& arg = args[k];
    if (arg == kEndOfOptions) break;
    if (!is_short_option_form(arg) || arg == kHelp) continue;
    if (arg == kOption) {
      ++k;  // its KEY=VALUE
      continue;
    }
    const bool attached_option = arg.starts_with(kOption) && arg.find('=') != std::string::npos;
    if (!attached_option) return arg;
  }
  return {};
}

std::string value_read_as_option_message(const std::string& arg) {
  return "'" + arg +
         "' would be read as an option; a value starting with '-' goes after '--', as in "
         "resmin [options] -- FUN X0 [LB [UB]]";
}

}  // namespace cli

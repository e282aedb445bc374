// Standard exceptions in this library's words (resmin.hpp).
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "resmin/resmin.hpp"

namespace resmin {

std::string standard_error_message(const std::exception& e, std::string_view doing) {
  std::string what;
  // bad_array_new_length derives from bad_alloc, so it must be tested first, or it would be
  // reported as "out of memory".
  if (dynamic_cast<const std::bad_array_new_length*>(&e) != nullptr ||
      dynamic_cast<const std::length_error*>(&e) != nullptr) {
    what = "a size too large for this machine's memory";
  } else if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) {
    what = "out of memory";
  } else {
    what = "internal error (please report it)";
  }
  // With `doing` "fit", a bad_alloc gives "fit: out of memory"; an empty `doing` leaves out the
  // colon too.
  return doing.empty() ? what : std::string(doing) + ": " + what;
}

}  // namespace resmin

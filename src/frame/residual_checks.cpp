/*
 * Each check returns quietly when the value fits and raises through the host otherwise. The kind
 * and emptiness test stands by itself for the start point; later points run it first and then
 * compare the element count with the one from the start. The Jacobian check is separate and looks
 * at the size alone.
 */
#include "frame/residual_checks.hpp"

#include <string>

#include "host/session.hpp"
#include "host/text.hpp"

namespace frame {

using host::Array;
using host::Index;

namespace {

// "3-by-1 double": what a value is, for the messages (made only when one is raised).
std::string described(const Array& value) {
  return host::size_text(value) + " " + value.class_name();
}

}  // namespace

void check_residual_value(const Array& value, std::string_view where) {
  if (!value.is_numeric()) {
    host::raise("the residual function must return numbers; " + std::string(where) +
                " it returned a " + described(value));
  }
  if (value.is_empty()) {
    host::raise("the residual function returned no values (a " + described(value) + ") " +
                std::string(where));
  }
}

void check_residual_count(Index count, Index start_count) {
  if (count == start_count) return;
  host::raise("the residual function returned " + std::to_string(count) + " values " +
              std::string(kAtThisPoint) + " and " + std::to_string(start_count) + " " +
              std::string(kAtStart));
}

void check_later_residual(const Array& value, Index start_count) {
  check_residual_value(value, kAtThisPoint);
  check_residual_count(value.numel(), start_count);
}

// Rows and columns are compared one by one, so a 2-by-3 value after a 3-by-2 start is refused
// although both have six elements.
void check_later_jacobian(const Array& jacobian, const Array& start) {
  if (jacobian.rows() == start.rows() && jacobian.cols() == start.cols()) return;
  host::raise("the Jacobian function returned a " + host::size_text(jacobian) + " value " +
              std::string(kAtThisPoint) + " and a " + host::size_text(start) + " one " +
              std::string(kAtStart));
}

}  // namespace frame

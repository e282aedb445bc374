/*
 * Gathers four function rows into one table; the row of fprefcnchk is listed by
 * resmin_subfunctions instead.
 */
#include "driver/rows.hpp"

#include "driver/checkbounds.hpp"
#include "driver/diagnose.hpp"
#include "driver/resmin.hpp"
#include "driver/startx.hpp"

namespace driver {

std::span<const frame::Row* const> rows() {
  // Static, because the returned span only points at this array and must outlive the call.
  static constexpr const frame::Row* kRows[] = {
      &startx_row, &diagnose_row, &checkbounds_row, &resmin_row};
  return kRows;
}

}  // namespace driver

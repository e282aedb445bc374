/*
 * Gathers the rows of the separate routines into one constant pointer table.
 */
#include "mediumscale/rows.hpp"

#include "mediumscale/cubici1.hpp"
#include "mediumscale/cubici2.hpp"
#include "mediumscale/cubici3.hpp"
#include "mediumscale/graderr.hpp"
#include "mediumscale/nlsq.hpp"
#include "mediumscale/quadi.hpp"
#include "mediumscale/searchq.hpp"

namespace mediumscale {

std::span<const frame::Row* const> rows() {
  // Static, because the returned span only views this array, which must outlive the call.
  static constexpr const frame::Row* kRows[] = {
      &quadi_row, &cubici2_row, &searchq_row, &graderr_row, &cubici3_row, &cubici1_row, &nlsq_row};
  return kRows;
}

}  // namespace mediumscale

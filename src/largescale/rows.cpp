/*
 * Gathers the function-table rows defined beside each function into one constant array and hands
 * it out as a view.
 */
#include "largescale/rows.hpp"

#include "largescale/aprecon.hpp"
#include "largescale/atamult.hpp"
#include "largescale/color.hpp"
#include "largescale/definev.hpp"
#include "largescale/pcgr.hpp"
#include "largescale/perturb.hpp"
#include "largescale/quad1d.hpp"
#include "largescale/sfdnls.hpp"
#include "largescale/snls.hpp"
#include "largescale/trdog.hpp"
#include "largescale/trust.hpp"

namespace largescale {
namespace {

// Addresses, not copies: the array never reads a row defined in another source file, whose
// initialisation order is not fixed. A row left out here is missing from rows().
const frame::Row* const kRows[] = {&trust_row,
                                   &quad1d_row,
                                   &pcgr_row,
                                   &trdog_row,
                                   &sfdnls_row,
                                   &perturb_row,
                                   &definev_row,
                                   &color_row,
                                   &snls_row,
                                   &atamult_row,
                                   &aprecon_row};

}  // namespace

// The span takes its length from the array, whose static storage keeps it valid.
std::span<const frame::Row* const> rows() { return kRows; }

}  // namespace largescale

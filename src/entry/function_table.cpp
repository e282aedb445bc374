// FunctionTable, assembled from the rows each folder lists for itself.
#include "entry/function_table.hpp"

#include <vector>

#include "display/rows.hpp"
#include "driver/resmin.hpp"
#include "driver/rows.hpp"
#include "largescale/pcgr.hpp"
#include "largescale/rows.hpp"
#include "largescale/trust.hpp"
#include "mediumscale/nlsq.hpp"
#include "mediumscale/rows.hpp"

namespace entry {
namespace {

// Built once from the folders' constant rows; never changed afterwards.
std::vector<const host::Registered*> assemble() {
  std::vector<const host::Registered*> table;
  for (const auto folder :
       {driver::rows(), largescale::rows(), mediumscale::rows(), display::rows()}) {
    table.insert(table.end(), folder.begin(), folder.end());
  }
  return table;
}

}  // namespace

host::Table function_table() {
  static const std::vector<const host::Registered*> kTable = assemble();
  return kTable;
}

std::span<const SubfunctionTable> subfunction_tables() {
  static const SubfunctionTable kTables[] = {
      {"resmin", driver::resmin_subfunctions()},
      {"numkit/private/nlsq", mediumscale::nlsq_subfunctions()},
      {"numkit/private/pcgr", largescale::pcgr_subfunctions()},
      {"numkit/private/trust", largescale::trust_subfunctions()},
  };
  return kTables;
}

}  // namespace entry

// Many fits from one command line: the same FUN, X0, LB, UB and options fitted to each of
// several data files (--data A.txt --data B.txt, or a pattern --data 'dir/*.txt'), or to each
// group of rows of one table (--by COLUMN), on every core (--jobs N).
//
// Each fit runs in a host session of its own on a worker thread, so the fits share nothing
// and each gives what a single run of it gives. The batch streams: the table of a --by batch
// is read on the calling thread while the workers fit, a group once its rows have been read
// (when the key changes; a few groups are handed to the workers at a time), so reading,
// fitting and formatting overlap. The results are
// written in input order: a table (name, exit flag, sum of squares, iterations, evaluations,
// x), JSON Lines (the keys of a single run after "name"), or CSV with a header line; a --by
// batch writes its rows once the table has been read to its end, since a group's rows may
// continue further down (such a group is fitted again with all its rows). A fit that fails
// (its data, its residual, crossed bounds) has its message in its own row and the others go
// on. What the fits print (with -o display=...) goes to stderr, each fit's lines together.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/array.hpp"
#include "json_output.hpp"
#include "run.hpp"

namespace cli {

// Exit status of a batch in which some fit failed.
inline constexpr int kSomeFitsFailed = 3;

enum class BatchFormat { table, json_lines, csv };

// A batch as the command line asks for it.
struct BatchRequest {
  std::vector<std::string> data;  // the --data entries: files or patterns
  std::string by;                 // --by COLUMN; empty: one fit per file
  int jobs = 0;                   // --jobs N; 0: every core
};

// True when the command line asks for a batch: --by, --jobs, several --data, or a pattern.
bool is_batch(const BatchRequest& request);

// The files the --data entries name: a pattern (with *, ? or [) expanded by glob(3) in sorted
// order, a plain name kept as it is. Raises a host error naming a pattern that matches nothing.
std::vector<std::string> data_files(const std::vector<std::string>& entries);

using Columns = std::vector<std::vector<double>>;

// One fit's data: a name and, for a group of rows, its columns and their names (else the file
// `name` is read by the fit itself).
struct FitInput {
  std::string name;
  std::shared_ptr<const Columns> columns;
  std::vector<std::string> column_names;
};

// The rows of `columns` grouped by the value in column `by` (a 1-based number, or a name of
// `names`, the header's), in order of first appearance, that column left out; a group is named
// by its value. Raises a host error when `by` is not a column of the table (`source` names
// it), UsageError when it is neither a number nor a name of the header.
std::vector<FitInput> split_by(const std::vector<host::Array>& columns,
                               std::string_view by,
                               std::string_view source,
                               const std::vector<std::string>& names = {});

// One fit's row: the results of a single run as JSON, or the message of its failure; and what
// the fit printed.
struct FitRow {
  std::string name;
  std::optional<Json> results;
  std::string error;
  std::string printed;
  // The row's JSON line as the fit wrote it from its results, when it did (then `results` holds
  // only what the table and the CSV show).
  std::string json_line;
};

// What heads the columns of the table and of the CSV: the fits' names ("name", or the name of
// the --by column) and the parameters (x1, x2, ..., or the --params names).
struct BatchLabels {
  std::string name = "name";
  std::vector<std::string> params;
};

// The output formats, one row at a time. `name_width` pads the names of the table; `n` is the
// number of variables, the count of x columns of the CSV.
std::string table_header(std::size_t name_width, const BatchLabels& labels = {});
std::string table_row(const FitRow& row, std::size_t name_width);
std::string csv_header(std::size_t n, const BatchLabels& labels = {});
std::string csv_row(const FitRow& row, std::size_t n);
std::string json_line(const FitRow& row);

// Told when the batch starts and after each fit, under the batch's lock on the thread that ran
// the fit: the fits done, the failures among them, and the number of fits.
using BatchProgress = std::function<void(std::size_t done, std::size_t failed, std::size_t total)>;

// Runs the batch in the current session's thread and workers; rows go to `out`, a progress
// line to stderr when it is a terminal. Returns 0 when every fit ran, kSomeFitsFailed when some
// failed, kInterruptedStatus after a Ctrl-C (running fits finish, no other starts, every
// finished row is written). Raises host errors and UsageError found before the first fit.
int run_batch(const Problem& problem,
              const BatchRequest& request,
              BatchFormat format,
              std::ostream& out,
              const BatchProgress& progress = {});

}  // namespace cli

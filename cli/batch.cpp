// Many fits from one command line: the inputs (files, patterns, groups of rows), one fit per
// input on the workers, and the rows written in input order as the fits finish.
#include "batch.hpp"

#include <glob.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <thread>

#include "data_table.hpp"
#include "entry/fit_failure.hpp"
#include "entry/plugin_entry.hpp"
#include "host/parallel.hpp"
#include "host/session.hpp"
#include "host/text.hpp"
#include "interrupt.hpp"
#include "option_check.hpp"
#include "progress.hpp"
#include "statistics_summary.hpp"

namespace cli {
namespace {

using host::Array;
using Clock = std::chrono::steady_clock;

// The progress line is redrawn at most this often, and the watch for Ctrl-C runs as often.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// The table shows at most this many components of x.
constexpr std::size_t kShownComponents = 20;
// Column widths of the table.
constexpr int kFlagWidth = 8;
constexpr int kNumberWidth = 16;
constexpr int kCountWidth = 10;
constexpr int kEvaluationsWidth = 11;
constexpr std::string_view kGap = "  ";
// The rows of the fits an abort (a second Ctrl-C) leaves unfinished.
constexpr std::string_view kAbortedRunning =
    "interrupted: the batch was aborted before this fit finished";
constexpr std::string_view kAbortedWaiting =
    "interrupted: the batch was aborted before this fit started";
// Unless the command line says otherwise the fits print nothing: their rows say it all.
constexpr const char* kQuietFits = "display=off";

bool is_pattern(std::string_view entry) { return entry.find_first_of("*?[") != entry.npos; }

// Numbers in the table read as in the summary of a single run; the CSV keeps every digit.
enum class Digits { brief, exact };

std::string number_text(double value, Digits digits) {
  std::array<char, 40> text{};
  if (digits == Digits::brief) {
    std::snprintf(text.data(), text.size(), "%.10g", value);
    return text.data();
  }
  // The shortest text that reads back as the same double.
  const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
  return std::string(text.data(), end);
}

// A number of a results object; the texts "NaN", "Inf", "-Inf" as they are; nothing for null.
std::string json_number_text(const Json& value, Digits digits) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return number_text(value.get<double>(), digits);
  return "";
}

// x of a results object as its list of components (a scalar is one).
std::vector<Json> components(const Json& x) {
  if (x.is_array()) return std::vector<Json>(x.begin(), x.end());
  if (x.is_null()) return {};
  return {x};
}

std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

const Json& output_field(const Json& results, const char* name) {
  static const Json kNull;
  const Json& output = results["output"];
  return output.is_object() && output.contains(name) ? output[name] : kNull;
}

// The option entries whose keys the solver reads (the others were warned about once, before
// the fits started).
std::vector<std::string> known_entries(const std::vector<std::string>& entries) {
  std::vector<std::string> kept = {kQuietFits};
  for (const std::string& entry : entries) {
    if (is_known_option(split_assignment(entry, "option").first)) kept.push_back(entry);
  }
  return kept;
}

// What every fit shares, checked once in the tool's own session before any fit starts, so a
// mistake there is one error and not one per fit: the definitions, the start point, the
// options (their warnings shown once) and the bounds. Returns the problem the fits run.
Problem checked_problem(const Problem& problem, std::size_t& n) {
  for (const std::string& entry : problem.defines) define_function(entry);
  const Array x0 = start_point(problem.x0);
  n = static_cast<std::size_t>(x0.numel());
  options_record(problem.options, x0.numel());
  bound_argument("LB", problem.lb, x0.numel());
  bound_argument("UB", problem.ub, x0.numel());
  Problem fits = problem;
  fits.options = known_entries(problem.options);
  return fits;
}

std::vector<Array> arrays_of(const std::vector<std::vector<double>>& columns) {
  std::vector<Array> arrays;
  for (const std::vector<double>& column : columns) arrays.push_back(Array::column(column));
  return arrays;
}

// The message of a fit the solver ended on crossed bounds, from the bounds it was given.
std::string crossed_bounds_error(const Problem& problem, host::Index n) {
  const std::vector<double> lb = bound_argument("LB", problem.lb, n).values();
  const std::vector<double> ub = bound_argument("UB", problem.ub, n).values();
  return entry::crossed_bounds_message(lb, ub, static_cast<std::size_t>(n));
}

// One fit in a session of its own on the current thread.
FitRow run_fit(const Problem& problem, const FitInput& input) {
  std::ostringstream printed;
  PollingBuffer polling(printed.rdbuf());
  std::ostream output(&polling);
  host::Session session;
  entry::install_host(session);
  session.set_output(&output);
  session.set_warning_output(&output);
  const host::SessionScope scope(session);

  FitRow row;
  row.name = input.name;
  try {
    Problem fit = problem;
    if (!input.columns) fit.data_file = input.name;
    const Results results =
        input.columns ? solve(fit, arrays_of(*input.columns)) : solve(fit, std::nullopt);
    if (results.output.is_struct()) {
      row.results = results_with_statistics_json(results, false);
    } else {
      row.error = crossed_bounds_error(fit, results.x.numel());
    }
  } catch (const host::Error& e) {
    row.error = e.message();
  }
  output.flush();
  row.printed = printed.str();
  return row;
}

// The rows of the batch, written in input order as soon as every earlier fit has finished;
// the progress line on a terminal. All writing happens under one lock.
class Writer {
 public:
  Writer(std::vector<FitInput> inputs,
         BatchFormat format,
         std::size_t n,
         std::ostream& out,
         const BatchProgress& progress)
      : inputs_(std::move(inputs)),
        rows_(inputs_.size()),
        started_(inputs_.size(), false),
        finished_(inputs_.size(), false),
        format_(format),
        n_(n),
        out_(out),
        progress_(progress),
        terminal_(isatty(STDERR_FILENO) == 1),
        start_(Clock::now()) {
    for (const FitInput& input : inputs_) name_width_ = std::max(name_width_, input.name.size());
  }

  const std::vector<FitInput>& inputs() const { return inputs_; }

  void header() {
    const std::scoped_lock lock(mutex_);
    if (format_ == BatchFormat::table) out_ << table_header(name_width_);
    if (format_ == BatchFormat::csv) out_ << csv_header(n_);
    out_.flush();
    if (progress_) progress_(done_, failed_, rows_.size());
  }

  void start(std::size_t index) {
    const std::scoped_lock lock(mutex_);
    started_[index] = true;
  }

  // Called on the fit's thread: the row is formatted there, and only stored and written under
  // the lock.
  void finish(std::size_t index, const FitRow& row) {
    Finished finished{row.printed, line_of(row), !row.error.empty()};
    const std::scoped_lock lock(mutex_);
    failed_ += finished.failed ? 1 : 0;
    rows_[index] = std::move(finished);
    finished_[index] = true;
    ++done_;
    clear_progress();
    while (next_ < rows_.size() && finished_[next_]) write(next_++);
    out_.flush();
    if (progress_) progress_(done_, failed_, rows_.size());
  }

  // After a stop: the finished rows past the first unstarted fit.
  void write_remaining() {
    const std::scoped_lock lock(mutex_);
    clear_progress();
    for (; next_ < rows_.size(); ++next_) {
      if (finished_[next_]) write(next_);
    }
    out_.flush();
  }

  // At an abort: every row not yet written, in input order, a finished fit's as it is and
  // the others' saying that the fit did not finish or did not start.
  void write_all_at_abort() {
    const std::scoped_lock lock(mutex_);
    clear_progress();
    const std::size_t finished = done_;
    for (; next_ < rows_.size(); ++next_) {
      if (!finished_[next_]) {
        FitRow row;
        row.name = inputs_[next_].name;
        row.error = started_[next_] ? kAbortedRunning : kAbortedWaiting;
        rows_[next_] = Finished{std::string(), line_of(row), true};
      }
      write(next_);
    }
    out_.flush();
    std::cerr << "resmin: interrupted: " << finished << " of " << rows_.size()
              << " fits finished; the rows of the others say so\n"
              << std::flush;
  }

  void draw_progress(bool last) {
    const std::scoped_lock lock(mutex_);
    if (!terminal_) return;
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    std::cerr << '\r' << progress_line(done_, rows_.size(), failed_, seconds) << "\x1b[K"
              << (last ? "\n" : "") << std::flush;
    drawn_ = !last;
  }

  void say(std::string_view text) {
    const std::scoped_lock lock(mutex_);
    clear_progress();
    std::cerr << text << std::flush;
  }

  std::size_t failed() const { return failed_; }
  std::size_t done() const { return done_; }

 private:
  void clear_progress() {
    if (!drawn_) return;
    std::cerr << "\r\x1b[K" << std::flush;
    drawn_ = false;
  }

  // A fit's row as written, and what it printed.
  struct Finished {
    std::string printed;
    std::string line;
    bool failed = false;
  };

  std::string line_of(const FitRow& row) const {
    switch (format_) {
      case BatchFormat::table:
        return table_row(row, name_width_);
      case BatchFormat::csv:
        return csv_row(row, n_);
      case BatchFormat::json_lines:
        break;
    }
    return json_line(row);
  }

  // Writes a finished row, then lets go of it and of the fit's data, so a long batch holds
  // only the rows still waiting for an earlier fit.
  void write(std::size_t index) {
    const Finished& row = rows_[index];
    if (!row.printed.empty()) std::cerr << row.printed << std::flush;
    out_ << row.line;
    rows_[index] = Finished{};
    inputs_[index].columns.reset();
  }

  std::vector<FitInput> inputs_;
  std::vector<Finished> rows_;
  std::vector<bool> started_, finished_;
  BatchFormat format_;
  std::size_t n_;
  std::ostream& out_;
  const BatchProgress& progress_;
  bool terminal_;
  Clock::time_point start_;
  std::size_t name_width_ = 4;
  std::mutex mutex_;
  std::size_t next_ = 0;
  std::size_t done_ = 0;
  std::size_t failed_ = 0;
  bool drawn_ = false;
};

// Redraws the progress line and turns a Ctrl-C into the batch's stop request, until stopped.
void watch(std::stop_token watching, Writer& writer, std::stop_source& batch_stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  while (!watching.stop_requested()) {
    wake.wait_for(lock, watching, kRedrawInterval, [] { return false; });
    if (interrupt_received() && !batch_stop.stop_requested()) {
      batch_stop.request_stop();
      writer.say(
          "resmin: interrupted: the running fits finish, no other starts (Ctrl-C again to "
          "abort)\n");
    }
    writer.draw_progress(false);
  }
}

std::vector<FitInput> inputs_of(const BatchRequest& request) {
  if (request.data.empty()) {
    throw UsageError(
        "a batch fits data: give --data FILE several times or as a pattern, or "
        "--by COLUMN with one --data file");
  }
  const std::vector<std::string> files = data_files(request.data);
  if (request.by.empty()) {
    std::vector<FitInput> inputs;
    for (const std::string& file : files) inputs.push_back({file, std::nullopt});
    return inputs;
  }
  if (files.size() != 1) {
    throw UsageError("--by splits one table into groups; give it one --data file, not " +
                     std::to_string(files.size()));
  }
  return split_by(read_table(files.front()), request.by, "data file '" + files.front() + "'");
}

}  // namespace

bool is_batch(const BatchRequest& request) {
  return !request.by.empty() || request.jobs != 0 || request.data.size() > 1 ||
         std::any_of(request.data.begin(), request.data.end(), [](const std::string& entry) {
           return is_pattern(entry);
         });
}

std::vector<std::string> data_files(const std::vector<std::string>& entries) {
  std::vector<std::string> files;
  for (const std::string& entry : entries) {
    if (!is_pattern(entry)) {
      files.push_back(entry);
      continue;
    }
    glob_t matches{};
    const int status = glob(entry.c_str(), 0, nullptr, &matches);
    for (std::size_t k = 0; status == 0 && k < matches.gl_pathc; ++k) {
      files.emplace_back(matches.gl_pathv[k]);
    }
    globfree(&matches);
    if (status == GLOB_NOMATCH) {
      host::raise("--data '" + entry + "' matches no file");
    } else if (status != 0) {
      host::raise("--data '" + entry + "': the folders it names cannot be read");
    }
  }
  return files;
}

std::vector<FitInput> split_by(const std::vector<Array>& columns,
                               std::string_view by,
                               std::string_view source) {
  std::size_t key = 0;
  const bool is_number = !by.empty() && by.find_first_not_of("0123456789") == by.npos;
  if (is_number) key = std::stoul(std::string(by.substr(0, 9)));
  if (!is_number || key == 0) {
    throw UsageError("--by '" + std::string(by) + "' is not a column number (1, 2, ...)");
  }
  if (key > columns.size()) {
    host::raise("--by " + std::string(by) + ": " + std::string(source) + " has " +
                std::to_string(columns.size()) + " columns");
  }
  std::vector<std::vector<double>> values;
  for (const Array& column : columns) values.push_back(column.values());
  const std::vector<double> keys = values[key - 1];
  values.erase(values.begin() + static_cast<std::ptrdiff_t>(key - 1));

  // Groups by value in order of first appearance; every NaN is one value, 0 and -0 are one.
  const auto less = [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; };
  std::map<double, std::size_t, decltype(less)> group_of(less);
  std::vector<FitInput> groups;
  for (std::size_t row = 0; row < keys.size(); ++row) {
    const auto [it, is_new] = group_of.try_emplace(keys[row], groups.size());
    if (is_new) {
      groups.push_back(
          {number_text(keys[row], Digits::brief), std::vector<std::vector<double>>(values.size())});
    }
    std::vector<std::vector<double>>& group = *groups[it->second].columns;
    for (std::size_t j = 0; j < values.size(); ++j) group[j].push_back(values[j][row]);
  }
  return groups;
}

std::string table_header(std::size_t name_width) {
  return padded("name", name_width) + std::string(kGap) + padded("exitflag", kFlagWidth) +
         std::string(kGap) + padded("resnorm", kNumberWidth) + std::string(kGap) +
         padded("iterations", kCountWidth) + std::string(kGap) +
         padded("evaluations", kEvaluationsWidth) + std::string(kGap) + "x\n";
}

std::string table_row(const FitRow& row, std::size_t name_width) {
  std::string line = padded(row.name, name_width) + std::string(kGap);
  if (!row.results)
    return line + padded("error", kFlagWidth) + std::string(kGap) + row.error + "\n";
  const Json& r = *row.results;
  line += padded(json_number_text(r["exitflag"], Digits::brief), kFlagWidth) + std::string(kGap) +
          padded(json_number_text(r["resnorm"], Digits::brief), kNumberWidth) + std::string(kGap) +
          padded(json_number_text(output_field(r, "iterations"), Digits::brief), kCountWidth) +
          std::string(kGap) +
          padded(json_number_text(output_field(r, "funcCount"), Digits::brief), kEvaluationsWidth) +
          std::string(kGap);
  const std::vector<Json> x = components(r["x"]);
  for (std::size_t i = 0; i < std::min(x.size(), kShownComponents); ++i) {
    line += (i ? " " : "") + json_number_text(x[i], Digits::brief);
  }
  if (x.size() > kShownComponents) line += " ... (" + std::to_string(x.size()) + " values)";
  return line + "\n";
}

std::string csv_header(std::size_t n) {
  std::string line = "name,exitflag,resnorm,iterations,evaluations";
  for (std::size_t i = 1; i <= n; ++i) line += ",x" + std::to_string(i);
  return line + ",error\n";
}

std::string csv_row(const FitRow& row, std::size_t n) {
  std::string line = csv_field(row.name);
  if (!row.results) return line + ",error" + std::string(4 + n, ',') + csv_field(row.error) + "\n";
  const Json& r = *row.results;
  line += "," + json_number_text(r["exitflag"], Digits::exact) + "," +
          json_number_text(r["resnorm"], Digits::exact) + "," +
          json_number_text(output_field(r, "iterations"), Digits::exact) + "," +
          json_number_text(output_field(r, "funcCount"), Digits::exact);
  const std::vector<Json> x = components(r["x"]);
  for (std::size_t i = 0; i < n; ++i) {
    line += "," + (i < x.size() ? json_number_text(x[i], Digits::exact) : std::string());
  }
  return line + ",\n";
}

std::string json_line(const FitRow& row) {
  Json line = {{"name", row.name}};
  if (!row.results) {
    line["error"] = row.error;
  } else {
    for (const auto& [key, value] : row.results->items()) line[key] = value;
  }
  return line.dump() + "\n";
}

int run_batch(const Problem& problem,
              const BatchRequest& request,
              BatchFormat format,
              std::ostream& out,
              const BatchProgress& progress) {
  std::size_t n = 0;
  const Problem fits = checked_problem(problem, n);
  Writer writer(inputs_of(request), format, n, out, progress);
  writer.header();

  std::stop_source batch_stop;
  {
    // A second Ctrl-C ends the process at once; the rows held for input order go out first.
    const AbortScope abort([&writer] { writer.write_all_at_abort(); });
    const std::jthread watcher(
        [&](std::stop_token watching) { watch(watching, writer, batch_stop); });
    host::run_parallel(
        writer.inputs().size(),
        request.jobs,
        [&](std::size_t i) {
          writer.start(i);
          writer.finish(i, run_fit(fits, writer.inputs()[i]));
        },
        batch_stop.get_token());
  }
  writer.write_remaining();
  writer.draw_progress(true);
  if (batch_stop.stop_requested() || interrupt_received()) {
    const std::size_t total = writer.inputs().size();
    writer.say(writer.done() == total
                   ? "resmin: interrupted: all " + std::to_string(total) + " fits finished\n"
                   : "resmin: interrupted: " + std::to_string(writer.done()) + " of " +
                         std::to_string(total) + " fits finished; the others were not started\n");
    return kInterruptedStatus;
  }
  return writer.failed() == 0 ? 0 : kSomeFitsFailed;
}

}  // namespace cli

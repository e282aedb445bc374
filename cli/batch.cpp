// Many fits from one command line: the inputs (files, patterns, groups of rows), one fit per
// input on the workers, and the rows written in input order as the fits finish.
#include "batch.hpp"

#include <glob.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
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
#include "host/call.hpp"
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
// Rows ready at once are written in pieces of about this many bytes.
constexpr std::size_t kWritePiece = std::size_t{1} << 16;
// The writer is woken when this many rows are ready to go out in order, and looks for rows
// ready this often: a wake-up per row cost the fits of a batch of small fits a tenth of
// their time.
constexpr std::size_t kRowsPerWake = 64;
constexpr auto kWriteInterval = std::chrono::milliseconds(10);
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

// A row of the table after its name.
std::string table_fields(const FitRow& row) {
  if (!row.results) return padded("error", kFlagWidth) + std::string(kGap) + row.error + "\n";
  const Json& r = *row.results;
  std::string line =
      padded(json_number_text(r["exitflag"], Digits::brief), kFlagWidth) + std::string(kGap) +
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

// The option entries whose keys the solver reads (the others were warned about once, before
// the fits started).
std::vector<std::string> known_entries(const std::vector<std::string>& entries) {
  std::vector<std::string> kept = {kQuietFits};
  for (const std::string& entry : entries) {
    if (is_known_option(split_assignment(entry, "option").first)) kept.push_back(entry);
  }
  return kept;
}

// The current session's warnings dropped while the object lives.
class WarningsDropped {
 public:
  WarningsDropped() : session_(host::session()), warnings_(&session_.warning_output()) {
    session_.set_warning_output(&unheard_);
  }
  ~WarningsDropped() { session_.set_warning_output(warnings_); }
  WarningsDropped(const WarningsDropped&) = delete;
  WarningsDropped& operator=(const WarningsDropped&) = delete;

  Array options(const std::vector<std::string>& entries, host::Index n) const {
    return options_record(entries, n);
  }

 private:
  host::Session& session_;
  std::ostream* warnings_;
  std::ostream unheard_{nullptr};
};

// True when `value` holds numbers and texts only (in structures and cells too): no function,
// which belongs to the session that made it.
bool holds_values_only(const Array& value) {
  return host::every_function(value, [](const host::Callable&) { return false; });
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
  // The fits' own record, made once; its warnings were given above.
  const Array record = WarningsDropped().options(fits.options, x0.numel());
  if (holds_values_only(record)) fits.options_checked = record;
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

// What the table and the CSV show of a run's results, as results_json has it.
Json shown_fields(const Results& results) {
  JsonTree tree;
  tree.open_object();
  for (const auto& [name, value] : {std::pair<const char*, const Array*>{"x", &results.x},
                                    {"resnorm", &results.resnorm},
                                    {"exitflag", &results.exitflag},
                                    {"output", &results.output}}) {
    tree.key(name);
    write_value(tree, *value);
  }
  tree.close();
  return std::move(tree.tree());
}

// The JSON line of a fit's results: its name, then the keys of a single run's --json, written
// as they are made (no tree of the results is built).
std::string results_line(const std::string& name,
                         const Results& results,
                         resmin::IntervalQuantiles& quantiles) {
  std::string line;
  JsonText text(line);
  text.open_object();
  text.key("name");
  text.value(name);
  write_results_with_statistics_keys(text, results, false, &quantiles);
  text.close();
  line += '\n';
  return line;
}

// One fit in a session of its own on the current thread; its row as `format` writes it.
// `quantiles` are those of the fits before it on this thread.
FitRow run_fit(const Problem& problem,
               const FitInput& input,
               BatchFormat format,
               resmin::IntervalQuantiles& quantiles) {
  std::ostringstream printed;
  PollingBuffer polling(printed.rdbuf());
  std::ostream output(&polling);
  host::Session session;
  entry::install_host(session);
  session.set_output(&output);
  session.set_warning_output(&output);
  const host::SessionScope scope(session);
  const InterruptObserver stopping(InterruptMode::batch);

  FitRow row;
  row.name = input.name;
  try {
    Problem fit = problem;
    if (!input.columns) fit.data_file = input.name;
    const Results results = input.columns
                                ? solve(fit, arrays_of(*input.columns), input.column_names)
                                : solve(fit, std::nullopt);
    if (!results.output.is_struct()) {
      row.error = crossed_bounds_error(fit, results.x.numel());
    } else {
      row.results = shown_fields(results);
      if (format == BatchFormat::json_lines)
        row.json_line = results_line(row.name, results, quantiles);
    }
  } catch (const host::Error& e) {
    row.error = e.message();
  }
  output.flush();
  row.printed = printed.str();
  return row;
}

// A row's text as written: a stretch of a block of text that holds the rows of several fits.
struct RowText {
  std::shared_ptr<const std::vector<char>> block;
  std::string_view text;
};

// Where a worker keeps the texts of its rows until the writer has written them: blocks of a
// few pages, each given back once every row in it is written. The writer's thread gives the
// storage back, and storage another thread took is given back under that thread's allocator
// lock, for which both then wait: a block per row cost the writer of a batch of small fits a
// quarter of its time, and the fits some of theirs.
class RowTexts {
 public:
  RowText add(std::string_view text) {
    if (!block_ || block_->size() - used_ < text.size()) {
      block_ = std::make_shared<std::vector<char>>(std::max(kBlockBytes, text.size()));
      used_ = 0;
    }
    char* const at = block_->data() + used_;
    std::copy(text.begin(), text.end(), at);
    used_ += text.size();
    return {block_, std::string_view(at, text.size())};
  }

 private:
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 16;
  std::shared_ptr<std::vector<char>> block_;
  std::size_t used_ = 0;
};

// The rows of the batch, written in input order by one thread (the batch's own, once it has
// queued every input) as the fits finish on the workers; the progress line on a terminal. The
// inputs come one at a time (a --by batch's groups as the table is read); a group whose rows
// continue after its fit was queued is reopened, and only the fit of its latest rows counts.
// Two locks: the state's, held only briefly (the workers store their rows under it), and the
// output's, held while anything is written (taken first when both are).
class Writer {
 public:
  Writer(BatchFormat format, std::size_t n, std::ostream& out, const BatchProgress& progress)
      : format_(format),
        n_(n),
        out_(out),
        progress_(progress),
        terminal_(isatty(STDERR_FILENO) == 1),
        start_(Clock::now()) {}

  // A new input, the next index.
  void add(std::string name) {
    const std::scoped_lock lock(state_);
    Slot slot;
    slot.name = std::move(name);
    slots_.push_back(std::move(slot));
  }

  // The input's earlier fit does not count: more of its rows have come.
  void reopen(std::size_t index) {
    const std::scoped_lock lock(state_);
    Slot& slot = slots_[index];
    ++slot.generation;
    if (slot.finished) {
      --done_;
      failed_ -= slot.row.failed ? 1 : 0;
    }
    slot.started = slot.finished = false;
    slot.row = Finished{};
  }

  // Every input is known: the header goes out.
  void all_added(BatchLabels labels) {
    const std::scoped_lock lock(output_, state_);
    labels_ = std::move(labels);
    complete_ = true;
    write_header();
    if (progress_) progress_(done_, failed_, slots_.size());
  }

  // Marks a fit started; false when its input was reopened since it was queued.
  bool start(std::size_t index, std::size_t generation) {
    const std::scoped_lock lock(state_);
    if (slots_[index].generation != generation) return false;
    slots_[index].started = true;
    return true;
  }

  // Called on the fit's thread: the row is formatted there, kept in `texts`, and only stored
  // under the lock.
  void finish(std::size_t index, std::size_t generation, const FitRow& row, RowTexts& texts) {
    Finished finished{row.printed, texts.add(line_of(row)), !row.error.empty()};
    {
      const std::scoped_lock lock(state_);
      Slot& slot = slots_[index];
      if (slot.generation != generation) return;
      failed_ += finished.failed ? 1 : 0;
      slot.row = std::move(finished);
      slot.finished = true;
      ++done_;
      if (progress_) progress_(done_, failed_, slots_.size());
      // The writer is woken for a run of rows it can write, else its timer brings it.
      if (!complete_ || index < next_ || index - next_ + 1 < kRowsPerWake ||
          !slots_[next_].finished) {
        return;
      }
    }
    ready_.notify_one();
  }

  // No fit finishes any more (the workers have all left).
  void fits_ended() {
    {
      const std::scoped_lock lock(state_);
      fits_ended_ = true;
    }
    ready_.notify_one();
  }

  // Writes the rows in input order as their fits finish, until the fits have ended.
  void write_in_order() {
    while (true) {
      {
        std::unique_lock lock(state_);
        if (!ready_.wait_for(
                lock, kWriteInterval, [this] { return fits_ended_ || next_is_ready(); })) {
          continue;
        }
        if (!next_is_ready()) return;
      }
      const std::scoped_lock lock(output_);
      std::vector<Finished> rows;
      std::vector<std::string> names;
      {
        const std::scoped_lock state(state_);
        for (; next_is_ready(); ++next_) {
          rows.push_back(std::move(slots_[next_].row));
          names.push_back(slots_[next_].name);
          slots_[next_].row = Finished{};
        }
      }
      clear_progress();
      // The rows go out in pieces of a few pages, the lines a fit printed before its row.
      std::string text;
      for (std::size_t k = 0; k < rows.size(); ++k) {
        if (!rows[k].printed.empty() || text.size() >= kWritePiece) {
          out_ << text;
          text.clear();
        }
        write(names[k], rows[k], &text);
        rows[k] = Finished{};
      }
      out_ << text;
      out_.flush();
    }
  }

  // After a stop: the finished rows past the first unstarted fit.
  void write_remaining() {
    const std::scoped_lock lock(output_, state_);
    clear_progress();
    for (; next_ < slots_.size(); ++next_) {
      if (slots_[next_].finished) write(slots_[next_].name, slots_[next_].row);
    }
    out_.flush();
  }

  // At an abort: every row not yet written, in input order, a finished fit's as it is and
  // the others' saying that the fit did not finish or did not start.
  void write_all_at_abort() {
    const std::scoped_lock lock(output_, state_);
    clear_progress();
    const bool read_in_part = !complete_;
    if (read_in_part) write_header();
    for (; next_ < slots_.size(); ++next_) {
      Slot& slot = slots_[next_];
      if (!slot.finished) {
        FitRow row;
        row.name = slot.name;
        row.error = slot.started ? kAbortedRunning : kAbortedWaiting;
        slot.row = Finished{std::string(), own_text(line_of(row)), true};
      }
      write(slot.name, slot.row);
    }
    out_.flush();
    std::cerr << "resmin: interrupted: " << done_ << " of " << slots_.size()
              << " fits finished; the rows of the others say so\n";
    if (read_in_part) {
      std::cerr << "resmin: interrupted: the data were not read to their end; each group "
                   "listed holds the rows read so far\n";
    }
    std::cerr << std::flush;
  }

  void draw_progress(bool last) {
    const std::scoped_lock lock(output_, state_);
    if (!terminal_) return;
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    std::cerr << '\r' << progress_line(done_, slots_.size(), failed_, seconds) << "\x1b[K"
              << (last ? "\n" : "") << std::flush;
    drawn_ = !last;
  }

  void say(std::string_view text) {
    const std::scoped_lock lock(output_);
    clear_progress();
    std::cerr << text << std::flush;
  }

  std::size_t failed() {
    const std::scoped_lock lock(state_);
    return failed_;
  }
  std::size_t done() {
    const std::scoped_lock lock(state_);
    return done_;
  }
  std::size_t total() {
    const std::scoped_lock lock(state_);
    return slots_.size();
  }

 private:
  // A fit's row as written (for the table, without the name, whose width is known only once
  // every input is), and what it printed.
  struct Finished {
    std::string printed;
    RowText line;
    bool failed = false;
  };

  struct Slot {
    std::string name;
    std::size_t generation = 0;
    bool started = false;
    bool finished = false;
    Finished row;
  };

  bool next_is_ready() const {
    return complete_ && next_ < slots_.size() && slots_[next_].finished;
  }

  // Under the output lock.
  void clear_progress() {
    if (!drawn_) return;
    std::cerr << "\r\x1b[K" << std::flush;
    drawn_ = false;
  }

  std::string line_of(const FitRow& row) const {
    switch (format_) {
      case BatchFormat::table:
        return table_fields(row);
      case BatchFormat::csv:
        return csv_row(row, n_);
      case BatchFormat::json_lines:
        break;
    }
    return json_line(row);
  }

  static RowText own_text(const std::string& line) {
    auto block = std::make_shared<const std::vector<char>>(line.begin(), line.end());
    const std::string_view text(block->data(), block->size());
    return {std::move(block), text};
  }

  // Under both locks.
  void write_header() {
    for (const Slot& slot : slots_) name_width_ = std::max(name_width_, slot.name.size());
    name_width_ = std::max(name_width_, labels_.name.size());
    if (format_ == BatchFormat::table) out_ << table_header(name_width_, labels_);
    if (format_ == BatchFormat::csv) out_ << csv_header(n_, labels_);
    out_.flush();
  }

  // Under the output lock (name_width_ is fixed once the inputs are all known): the lines the
  // fit printed, and its row to `text` when given, else to the output.
  void write(const std::string& name, const Finished& row, std::string* text = nullptr) {
    if (!row.printed.empty()) std::cerr << row.printed << std::flush;
    if (text == nullptr) {
      std::string line;
      write(name, Finished{std::string(), row.line, row.failed}, &line);
      out_ << line;
      return;
    }
    if (format_ == BatchFormat::table) *text += padded(name, name_width_) + std::string(kGap);
    *text += row.line.text;
  }

  BatchFormat format_;
  std::size_t n_;
  std::ostream& out_;
  const BatchProgress& progress_;
  bool terminal_;
  Clock::time_point start_;
  std::mutex output_;
  std::mutex state_;
  std::condition_variable ready_;
  std::vector<Slot> slots_;
  BatchLabels labels_;
  bool complete_ = false;
  bool fits_ended_ = false;
  std::size_t name_width_ = 4;
  std::size_t next_ = 0;
  std::size_t done_ = 0;
  std::size_t failed_ = 0;
  bool drawn_ = false;
};

// One fit to run: its input, and the generation of the input it was queued at.
struct FitTask {
  std::size_t index = 0;
  std::size_t generation = 0;
  FitInput input;
};

// The fits waiting for a worker, in the order they were queued. They come a few at a time
// (one lock and one wake-up for several groups, so the reading thread does not queue behind
// the workers on the lock), and a worker takes one and wakes the next while fits are left, so
// the wake-ups are the workers' work. Once the batch's stop is requested no fit is taken, so
// the started fits are always the first ones queued.
class FitQueue {
 public:
  explicit FitQueue(std::stop_token stop) : stop_(std::move(stop)) {}

  // Queues the fits of `tasks`, which is left empty.
  void push(std::vector<FitTask>& tasks) {
    if (tasks.empty()) return;
    {
      const std::scoped_lock lock(mutex_);
      for (FitTask& task : tasks) tasks_.push_back(std::move(task));
    }
    tasks.clear();
    ready_.notify_one();
  }

  // No fit comes any more.
  void close() {
    {
      const std::scoped_lock lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  // The next fit; false once the stop is requested, or the queue is closed and empty.
  bool take(FitTask& task) {
    std::unique_lock lock(mutex_);
    const bool ready =
        ready_.wait(lock, stop_, [this] { return closed_ || next_ < tasks_.size(); });
    if (!ready || stop_.stop_requested() || next_ >= tasks_.size()) return false;
    task = std::move(tasks_[next_++]);
    tasks_[next_ - 1] = FitTask{};
    const bool more = next_ < tasks_.size();
    if (!more) {
      tasks_.clear();
      next_ = 0;
    }
    lock.unlock();
    if (more) ready_.notify_one();
    return true;
  }

 private:
  std::stop_token stop_;
  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::vector<FitTask> tasks_;
  std::size_t next_ = 0;
  bool closed_ = false;
};

// The rows of a table grouped by the value in one column, as the rows come: a group is queued
// for its fit when a row of another group follows it. A group whose rows continue further
// down (the table is not sorted by the key) is reopened and fitted once the table has been
// read to its end, with all its rows.
class GroupSplitter {
 public:
  // Told of each new group, and of each group queued or reopened.
  struct Listener {
    virtual void opened(std::size_t index, const std::string& name) = 0;
    virtual void closed(std::size_t index, const FitInput& input) = 0;
    virtual void reopened(std::size_t index) = 0;

   protected:
    ~Listener() = default;
  };

  GroupSplitter(std::string by, std::string source, Listener* listener)
      : by_(std::move(by)), source_(std::move(source)), listener_(listener) {}

  void add(const std::vector<std::string>& names, const std::vector<double>& values) {
    if (key_ == 0 && !key_error_) resolve_key(names, values.size());
    if (key_error_) return;
    const double key = values[key_ - 1];
    if (current_ == kNone || !same_key(groups_[current_].key, key)) switch_to(key);
    Columns& rows = *groups_[current_].rows;
    for (std::size_t j = 0, k = 0; j < values.size(); ++j) {
      if (j + 1 != key_) rows[k++].push_back(values[j]);
    }
  }

  // The end of the table: the last group and every reopened one are queued.
  void finish() {
    if (key_error_) std::rethrow_exception(key_error_);
    close_current();
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      if (groups_[g].scattered) listener_->closed(g, input_of(groups_[g]));
    }
  }

  // The groups and their rows (for the whole table at once).
  std::vector<FitInput> inputs() const {
    std::vector<FitInput> inputs;
    for (const Group& group : groups_) inputs.push_back(input_of(group));
    return inputs;
  }

  // The name of the key column in the header, "" when it has none.
  const std::string& key_name() const { return key_name_; }

 private:
  static constexpr std::size_t kNone = std::size_t(-1);

  struct Group {
    double key = 0;
    std::string name;
    std::shared_ptr<Columns> rows;
    bool queued = false;     // its fit is queued with the rows so far
    bool scattered = false;  // its rows came in more than one run: fitted at the end only
  };

  FitInput input_of(const Group& group) const { return {group.name, group.rows, column_names_}; }

  // Every NaN is one value, 0 and -0 are one.
  static bool same_key(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

  void resolve_key(const std::vector<std::string>& names, std::size_t width) {
    try {
      width_ = width;
      key_ = key_column(names, width);
      if (key_ <= names.size()) key_name_ = names[key_ - 1];
      for (std::size_t j = 0; j < names.size(); ++j) {
        if (j + 1 != key_) column_names_.push_back(names[j]);
      }
    } catch (...) {
      key_error_ = std::current_exception();
    }
  }

  std::size_t key_column(const std::vector<std::string>& names, std::size_t width) const {
    const bool is_number = !by_.empty() && by_.find_first_not_of("0123456789") == by_.npos;
    std::size_t key = 0;
    if (is_number) {
      key = std::stoul(by_.substr(0, 9));
    } else if (const auto named = std::find(names.begin(), names.end(), by_);
               named != names.end()) {
      return std::size_t(named - names.begin()) + 1;
    }
    if (key == 0 && !names.empty()) {
      std::string list;
      for (std::size_t j = 0; j < names.size(); ++j) list += (j == 0 ? "" : ", ") + names[j];
      throw UsageError("--by '" + by_ +
                       "' is neither a column number (1, 2, ...) nor a name in the header of " +
                       source_ + " (" + list + ")");
    }
    if (key == 0) throw UsageError("--by '" + by_ + "' is not a column number (1, 2, ...)");
    if (key > width) {
      host::raise("--by " + by_ + ": " + source_ + " has " + std::to_string(width) + " columns");
    }
    return key;
  }

  void switch_to(double key) {
    close_current();
    const auto [it, is_new] = group_of_.try_emplace(key, groups_.size());
    current_ = it->second;
    if (is_new) {
      // Groups tend to be alike: room for as many rows as the last one had.
      auto rows = std::make_shared<Columns>(width_ - 1);
      for (std::vector<double>& column : *rows) column.reserve(last_rows_);
      groups_.push_back({key, number_text(key, Digits::brief), std::move(rows)});
      listener_->opened(current_, groups_.back().name);
      return;
    }
    Group& group = groups_[current_];
    if (group.queued) {
      // Its queued fit may be reading the rows so far: the rows to come go to a copy.
      group.rows = std::make_shared<Columns>(*group.rows);
      group.queued = false;
      listener_->reopened(current_);
    }
    group.scattered = true;
  }

  void close_current() {
    if (current_ == kNone) return;
    Group& group = groups_[current_];
    last_rows_ = group.rows->empty() ? 0 : group.rows->front().size();
    if (!group.scattered) {
      group.queued = true;
      listener_->closed(current_, input_of(group));
    }
    current_ = kNone;
  }

  std::string by_;
  std::string source_;
  Listener* listener_;
  std::size_t key_ = 0;
  std::exception_ptr key_error_;
  std::string key_name_;
  std::vector<std::string> column_names_;
  std::size_t width_ = 0;
  // Groups by value in order of first appearance; every NaN is one value, 0 and -0 are one.
  static bool less(double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; }
  std::map<double, std::size_t, bool (*)(double, double)> group_of_{&GroupSplitter::less};
  std::vector<Group> groups_;
  std::size_t current_ = kNone;
  std::size_t last_rows_ = 0;  // of the group closed last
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

// The data files of the batch, checked against the --by request.
std::vector<std::string> files_of(const BatchRequest& request) {
  if (request.data.empty()) {
    throw UsageError(
        "a batch fits data: give --data FILE several times or as a pattern, or "
        "--by COLUMN with one --data file");
  }
  std::vector<std::string> files = data_files(request.data);
  if (!request.by.empty() && files.size() != 1) {
    throw UsageError("--by splits one table into groups; give it one --data file, not " +
                     std::to_string(files.size()));
  }
  return files;
}

// The --by batch's groups as the writer and the workers learn of them. A group is known to
// the writer as soon as its first row is read (an abort lists it); its fit is handed to the
// workers with those of the next few groups, or alone when it has many rows.
class QueuedGroups final : public GroupSplitter::Listener {
 public:
  QueuedGroups(Writer& writer, FitQueue& queue) : writer_(writer), queue_(queue) {}

  void opened(std::size_t, const std::string& name) override {
    writer_.add(name);
    generations_.push_back(0);
  }
  void closed(std::size_t index, const FitInput& input) override {
    pending_rows_ += input.columns->empty() ? 0 : input.columns->front().size();
    pending_.push_back({index, generations_[index], input});
    if (pending_.size() >= kHandOutFits || pending_rows_ >= kHandOutRows) hand_out();
  }
  void reopened(std::size_t index) override {
    ++generations_[index];
    writer_.reopen(index);
  }

  // The fits not yet handed out go to the workers.
  void hand_out() {
    queue_.push(pending_);
    pending_rows_ = 0;
  }

 private:
  // A hand-out holds at most this many fits, and is made once its groups hold this many rows.
  static constexpr std::size_t kHandOutFits = 8;
  static constexpr std::size_t kHandOutRows = 200;

  Writer& writer_;
  FitQueue& queue_;
  std::vector<std::size_t> generations_;  // of each group, as the writer counts them
  std::vector<FitTask> pending_;
  std::size_t pending_rows_ = 0;
};

// The labels of the output's header: the --by column's name when the header names it, the
// parameters' names when --params gives them.
BatchLabels labels_of(const Problem& problem, const std::string& key_name) {
  BatchLabels labels;
  if (!key_name.empty()) labels.name = key_name;
  labels.params = problem.params;
  return labels;
}

// The workers: each takes the next queued fit and runs it, until the queue is closed and
// empty or the batch is stopped. The first exception a fit throws (beyond its own errors,
// which are its row) stops the batch and is rethrown once the workers have finished.
class Workers {
 public:
  Workers(std::size_t count,
          const Problem& fits,
          BatchFormat format,
          FitQueue& queue,
          Writer& writer,
          std::stop_source& stop)
      : fits_(fits), format_(format), queue_(queue), writer_(writer), stop_(stop) {
    pool_.reserve(count + 1);
    for (std::size_t w = 0; w < count; ++w) add();
  }

  // One more worker, while the queue is open (after a stop it leaves at once, and tells the
  // writer again that the fits have ended, which changes nothing).
  void add() {
    ++running_;
    pool_.emplace_back([this] {
      FitTask task;
      RowTexts texts;
      resmin::IntervalQuantiles quantiles;
      while (queue_.take(task)) {
        if (!writer_.start(task.index, task.generation)) continue;
        try {
          writer_.finish(
              task.index, task.generation, run_fit(fits_, task.input, format_, quantiles), texts);
        } catch (...) {
          const std::scoped_lock lock(mutex_);
          if (!error_) error_ = std::current_exception();
          stop_.request_stop();
        }
        task = FitTask{};
      }
      if (running_.fetch_sub(1) == 1) writer_.fits_ended();
    });
  }

  // Waits for the workers; rethrows the first exception of a fit.
  void join() {
    pool_.clear();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  const Problem& fits_;
  BatchFormat format_;
  FitQueue& queue_;
  Writer& writer_;
  std::stop_source& stop_;
  std::mutex mutex_;
  std::exception_ptr error_;
  std::atomic<std::size_t> running_{0};
  std::vector<std::jthread> pool_;
};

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
                               std::string_view source,
                               const std::vector<std::string>& names) {
  struct Ignored final : GroupSplitter::Listener {
    void opened(std::size_t, const std::string&) override {}
    void closed(std::size_t, const FitInput&) override {}
    void reopened(std::size_t) override {}
  } ignored;
  GroupSplitter splitter{std::string(by), std::string(source), &ignored};
  std::vector<std::vector<double>> values;
  for (const Array& column : columns) values.push_back(column.values());
  std::vector<double> row(values.size());
  const std::size_t rows = values.empty() ? 0 : values.front().size();
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < values.size(); ++j) row[j] = values[j][i];
    splitter.add(names, row);
  }
  splitter.finish();
  return splitter.inputs();
}

std::string table_header(std::size_t name_width, const BatchLabels& labels) {
  std::string x = "x";
  if (!labels.params.empty()) {
    x.clear();
    for (std::size_t i = 0; i < labels.params.size(); ++i) x += (i ? " " : "") + labels.params[i];
  }
  return padded(labels.name, name_width) + std::string(kGap) + padded("exitflag", kFlagWidth) +
         std::string(kGap) + padded("resnorm", kNumberWidth) + std::string(kGap) +
         padded("iterations", kCountWidth) + std::string(kGap) +
         padded("evaluations", kEvaluationsWidth) + std::string(kGap) + x + "\n";
}

std::string table_row(const FitRow& row, std::size_t name_width) {
  return padded(row.name, name_width) + std::string(kGap) + table_fields(row);
}

std::string csv_header(std::size_t n, const BatchLabels& labels) {
  std::string line = csv_field(labels.name) + ",exitflag,resnorm,iterations,evaluations";
  for (std::size_t i = 1; i <= n; ++i) {
    line += ',';
    if (i <= labels.params.size()) {
      line += csv_field(labels.params[i - 1]);
    } else {
      line += 'x';
      line += std::to_string(i);
    }
  }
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
  if (!row.json_line.empty()) return row.json_line;
  if (!row.results) return Json{{"name", row.name}, {"error", row.error}}.dump() + "\n";
  const Json& results = *row.results;
  if (!results.is_object() || results.contains("name")) {
    Json line = {{"name", row.name}};
    for (const auto& [key, value] : results.items()) line[key] = value;
    return line.dump() + "\n";
  }
  // The name and then the results' own text, without a copy of the results.
  const std::string text = results.dump();
  const std::string name = "{\"name\":" + Json(row.name).dump();
  return name + (text.size() > 2 ? "," : "") + text.substr(1) + "\n";
}

int run_batch(const Problem& problem,
              const BatchRequest& request,
              BatchFormat format,
              std::ostream& out,
              const BatchProgress& progress) {
  std::size_t n = 0;
  const Problem fits = checked_problem(problem, n);
  const std::vector<std::string> files = files_of(request);
  Writer writer(format, n, out, progress);
  std::stop_source batch_stop;
  FitQueue queue(batch_stop.get_token());
  const std::size_t jobs =
      request.jobs > 0 ? std::size_t(request.jobs) : std::size_t(host::hardware_threads());
  {
    // A second Ctrl-C ends the process at once; the rows held for input order go out first.
    const AbortScope abort([&writer] { writer.write_all_at_abort(); });
    const std::jthread watcher(
        [&](std::stop_token watching) { watch(watching, writer, batch_stop); });
    if (request.by.empty()) {
      std::vector<FitTask> tasks;
      for (std::size_t i = 0; i < files.size(); ++i) {
        writer.add(files[i]);
        tasks.push_back({i, 0, {files[i], nullptr, {}}});
      }
      queue.push(tasks);
      queue.close();
      writer.all_added(labels_of(problem, ""));
      Workers workers(std::min(jobs, files.size()), fits, format, queue, writer, batch_stop);
      writer.write_in_order();
      workers.join();
    } else {
      // The table is read here while the workers fit the groups read so far; the reading
      // thread is one of the jobs, so the last worker starts once the table has been read (a
      // worker more would take turns with the reader on a core and slow the hand-out).
      Workers workers(std::max<std::size_t>(jobs - 1, 1), fits, format, queue, writer, batch_stop);
      QueuedGroups groups(writer, queue);
      const std::string& file = files.front();
      std::string key_name;
      try {
        // The splitter's hold on the groups' rows ends with the read, while the fits run.
        GroupSplitter splitter(request.by, "data file '" + file + "'", &groups);
        for_each_table_row(
            file, [&](const std::vector<std::string>& names, const std::vector<double>& values) {
              splitter.add(names, values);
            });
        splitter.finish();
        groups.hand_out();
        if (jobs > 1 && !batch_stop.stop_requested()) workers.add();
        key_name = splitter.key_name();
      } catch (...) {
        // A mistake in the table ends the batch before any row: the running fits finish.
        batch_stop.request_stop();
        queue.close();
        workers.join();
        writer.say("");
        throw;
      }
      queue.close();
      writer.all_added(labels_of(problem, key_name));
      writer.write_in_order();
      workers.join();
    }
  }
  writer.write_remaining();
  writer.draw_progress(true);
  if (batch_stop.stop_requested() || interrupt_received()) {
    const std::size_t total = writer.total();
    const std::size_t done = writer.done();
    writer.say(done == total
                   ? "resmin: interrupted: all " + std::to_string(total) + " fits finished\n"
                   : "resmin: interrupted: " + std::to_string(done) + " of " +
                         std::to_string(total) + " fits finished; the others were not started\n");
    return kInterruptedStatus;
  }
  return writer.failed() == 0 ? 0 : kSomeFitsFailed;
}

}  // namespace cli

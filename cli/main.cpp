// The resmin command-line tool: argument parsing and the choice of what to run. Exit status
// 0 when the run finished (whatever its exit flag), 1 when it raised an error, 2 when the
// tool was called wrongly, 3 when some fit of a batch failed, 130 when it was aborted by Ctrl-C.
#include <CLI/CLI.hpp>
#include <array>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "arguments.hpp"
#include "batch.hpp"
#include "entry/plugin_entry.hpp"
#include "examples.hpp"
#include "fit_figures.hpp"
#include "host/language.hpp"
#include "host/memory.hpp"
#include "host/render.hpp"
#include "host/session.hpp"
#include "host/text.hpp"
#include "interrupt.hpp"
#include "json_output.hpp"
#include "option_check.hpp"
#include "resmin/resmin.hpp"
#include "run.hpp"
#include "show.hpp"
#include "statistics_summary.hpp"
#include "tool_defaults.hpp"

namespace {

// main returns this for a std::exception that is no cli::UsageError. The other statuses come up
// through run() as return values, from solve() or cli::run_batch().
constexpr int kRunError = 1;
// Returned through usage_error() in two situations: the parser refused the command line, or a
// cli::UsageError was thrown later, when a combination of arguments turned out not to fit. Code
// inside a run therefore throws UsageError and does not need to know the status.
constexpr int kUsageError = 2;
// More worker threads than this is a typing slip.
constexpr int kMostJobs = 4096;

// add_arguments hands the parser references to these members, and app.parse writes through them,
// so the object has to stay where it is until parsing is over. main then makes two last changes
// (data_file and the DiffThreads option); from run() on it is passed as const.
struct Command {
  // Mostly filled straight by the parser. Its data_file is tied to no option: main sets it when
  // exactly one --data was given.
  cli::Problem problem;
  // Its data list receives every --data, a single one too, so a filled list does not by itself
  // mean a batch; cli::is_batch decides that.
  cli::BatchRequest batch;
  bool json = false;
  bool csv = false;
  bool statistics = false;  // also for a large sparse Jacobian
  bool defaults = false;
  bool list_examples = false;
  std::string example;
  std::string plots;
  std::string plot_x;  // the column on the horizontal axis of a data fit's figures
  // Run in the order given, and after --script when both are present.
  std::vector<std::string> eval;
  std::string script;
  bool show = false;
  int show_port = 0;
  bool show_keep = false;
  // The parser accepts 1 to kMostJobs only, so 0 cannot come from the command line and can stand
  // for "not given".
  int threads = 0;  // 0: not given
};

// Prose shared by both forms of --defaults. It is not read from the defaults' record, so it has to
// be edited by hand when the choice of derivatives changes.
constexpr const char* kToolDerivatives =
    "exact where FUN is a text the differentiator handles, else finite differences";
constexpr const char* kPluginDerivatives = "finite differences";

constexpr const char* kDescription =
    "resmin: bound-constrained nonlinear least squares. Finds x with LB <= x <= UB that\n"
    "minimises sum(FUN(x, P1, ..., Pk).^2), by a large-scale trust-region reflective Newton\n"
    "method or a medium-scale Gauss-Newton / Levenberg-Marquardt line search.\n";

// The help after the usage, up to the list of options (made from the option table).
constexpr const char* kFooter = R"HELP(
FUN is one of
  an expression in x and P1..Pk   "[10*(x(2)-x(1)^2); 1-x(1)]", "P1 - x(1)*(1-exp(-x(2)*P2))"
  a name given to --define        --define 'f=@(x) x.^2-2' f
  a host-language value (starts with @ or {): a function object "@(x) x.^2-2", or a cell
  of a residual and a Jacobian function (with -o Jacobian=on):
    --define 'f=@(x) x.^2-2' --define 'J=@(x) diag(2*x)' -o Jacobian=on "{@f, @J}" "[1 1]"
X0, LB, UB are host-language expressions: "[-1.2 1]", "zeros(10,1)", "[]" for none; a single
number as LB or UB bounds every variable. A value that starts with '-' must follow "--"
(resmin -- FUN -1 ...).

Defaults: the tool fits with defaults of its own, made for data fits, where the plug-in's
(listed below, and those of resmin(...) in --eval and of the C++ and Python libraries) are
made for large sparse problems and end small fits early. The tool takes exact derivatives
where FUN is a text the differentiator handles (finite differences otherwise), TolFun and
TolX 1e-12, MaxIter 10000, MaxFunEvals (n+1)*MaxIter, and for a problem of at most 1000
variables without JacobPattern a full inner solve (MaxPCGIter 2n, TolPCG 1e-8); every other
option as below. -o KEY=VALUE overrides any of them; --plugin-defaults runs with the plug-in's
record exactly; --defaults prints both.

Options (-o KEY=VALUE; keys and the texts below in any case; an unknown KEY is warned about
and ignored, a VALUE not allowed is an error; a VALUE the language evaluates to a number or a
matrix is numeric, anything else text):
)HELP";

// The help after the list of options.
constexpr const char* kFooterAfterOptions = R"HELP(
--json writes one object to stdout; the solver's own output then goes to stderr:
  {"x": [...], "resnorm": number, "residual": [...], "exitflag": number,
   "output": {"iterations", "funcCount", ..., "algorithm"},
   "lambda": {"lower": [...], "upper": [...]},
   "jacobian": {"storage": "sparse", "rows", "cols", "i": [...], "j": [...], "v": [...]}
            or {"storage": "dense", "rows", "cols", "values": [[row 1], [row 2], ...]},
   "options": {the options as the method read them}, "derivatives": "exact" or
   "finite differences" or "supplied by FUN", "zeros_appended": number (when appended),
   "verdict": the verdict line's text (null when nothing was solved),
   "statistics": {"dof", "sigma2", "stderr", "relative", "covariance", "correlation",
                  "rank", "free", "confidence": {"level", "lower", "upper"}, "note"}}
"statistics" holds the fit statistics over the free parameters (those not held at a bound or
by --fix; 1-based in "free"): lists and matrices in that order, null where the data do not
determine a parameter; "dof" is m minus the Jacobian's rank; "note" says what is missing and
why (null when nothing is); with --sigma, "sigma" says "absolute" or "relative". With --params
the object has "names"; with --fix, "fixed": {"index": [...], "value": [...]}.
Vectors are flat lists, matrices lists of rows, sparse indices 1-based; a value the method
leaves empty is null (the medium-scale method's multipliers, cgiterations and firstorderopt;
everything but x and exitflag when the bounds are inconsistent); non-finite numbers are
"Inf", "-Inf", "NaN".
Without --json a summary follows the solver's output: the exit flag and its meaning, x, the
sum of squares, iterations, function evaluations, the algorithm, the derivatives, the defaults
(the tool's; no such line with --plugin-defaults) and the active bounds; then a verdict, the parameters on a bound, and a note when the bounds
were not applied or zero residuals were appended (a bounded problem with fewer residuals than
variables: the zeros leave the sum of squares as it is and let the bounded method run). The
verdict checks the final point: the Gauss-Newton step of the Jacobian at x, within the bounds,
predicts how much the sum of squares can still fall; "looks like a minimum" when that is at
most 1e-6 of it (or within rounding, or found neither along the step nor at the damped
steps of the same model that follow a curved valley), "may NOT be a minimum"
otherwise, with the options to paste that should take the fit further (-o KEY=VALUE).
Then each parameter as value ± standard error (relative error), s² = resnorm / (m - p) with
its m - p degrees of freedom, and correlations stronger than 0.95 as a warning.

--eval and --script run host-language statements in which resmin is callable:
  resmin --eval "[x, resnorm, r, flag, out, lam, J] = resmin('[10*(x(2)-x(1)^2); 1-x(1)]', [-1.2 1])"

Many fits at once: --data given several times or as a pattern ('dir/*.txt', expanded by
resmin itself), or --by COLUMN (one fit per group of rows with the same value in COLUMN, a
number or a name of the header line, in order of first appearance; COLUMN is not passed to FUN,
the others stay P1, P2, ... and keep their names) fits the same FUN, X0, LB, UB and options to
each, on --jobs N threads (default: every core); the groups are fitted while the table is
read. One row per fit, in input order: a table (name, exit flag, sum of squares, iterations,
evaluations, x); with --json one JSON object per line ("name", then the keys of a single run, or
"error"); with --csv CSV with a header line (the --by column's name and the --params names
head their columns when given). A fit that fails has its message in its own row and the others go
on. The fits print nothing unless -o display=... asks (to stderr); on a terminal a progress
line is drawn on stderr. Ctrl-C in a batch: no further fit starts, running fits finish (a
line-search fit at the end of its iteration), the finished rows are written, status 130.

Ctrl-C stops the run at the end of the iteration, either method (exit flag -1, status 0). A
second Ctrl-C ends the run at its next evaluation with the best iterate it reached: the summary
says "interrupted", the JSON has "interrupted": true (x, resnorm, residual of that point;
output holds funcCount only), and the exit status is 130. A Ctrl-C after the run has ended cuts
the checks at the final point short: the summary is written with what the tool has, status 130.
A third Ctrl-C, one while no run is going, or a run that reaches no evaluation within 10 s,
aborts.
Exit status: 0 the solve ran (whatever its exit flag) or every fit of a batch ran, 1 the run
raised an error, 2 usage error, 3 some fit of a batch failed, 130 interrupted.

Examples:
  resmin --list-examples
  resmin --example nist-bounded -o display=iter
  resmin -o display=iter "[10*(x(2)-x(1)^2); 1-x(1)]" "[-1.2 1]"
  resmin --data Misra1a.txt "P1 - x(1)*(1-exp(-x(2)*P2))" "[500 1e-4]" "[0 0]" "[1000 1]"
  resmin --json --define "f=@(x) [x(1)-1; 10*(x(2)-x(1)^2)]" f "[0 0]"
  resmin --data 'curves/*.txt' "P1 - x(1)*exp(-x(2)*P2)" "[1 1]"
)HELP";

// The conveniences of fitting a model to data: names, weights, fixed parameters, intervals.
void add_fitting_arguments(CLI::App& app, cli::Problem& p) {
  // The delimiter turns "a,b,c" into three names. Without allow_extra_args(false) a list option
  // goes on taking the words after it, so "--params a,b FUN X0" would make names of FUN and X0.
  app.add_option(
         "--params", p.params, "names of x(1), x(2), ... usable in FUN and shown in the results")
      ->type_name("a,b,c")
      ->delimiter(',')
      ->allow_extra_args(false);
  app.add_option("--sigma",
                 p.sigma,
                 "the measurement error of each point: a data column (by name or Pj) or an "
                 "expression in the columns; each residual is divided by it")
      ->type_name("COLUMN|EXPR");
  app.add_flag("--absolute-sigma",
               p.absolute_sigma,
               "with --sigma: the errors are absolute, so the covariance is not scaled by s²");
  // One value per --fix: a second parameter needs a second --fix, and the word after the value is
  // left for the positional arguments.
  app.add_option("--fix",
                 p.fix,
                 "hold a parameter (its --params name or index) at its X0 value or at VALUE; "
                 "the method sees only the free ones (repeatable)")
      ->type_name("NAME|INDEX[=VALUE]")
      ->allow_extra_args(false);
  app.add_option("--confidence",
                 p.confidence,
                 "level of the parameters' confidence intervals, 0 to 1 (default 0.95)")
      ->type_name("LEVEL")
      ->check(CLI::Range(0.0, 1.0));
}

// Each option's line shows its argument's name only, as the descriptions are written: the parser's
// own annotations of a value's type, range and set ("N:INT in [1 - 4096]", "fd|auto:{fd,auto}")
// and its "Needs:" lists are left out; a description says what it allows.
class HelpFormatter final : public CLI::Formatter {
 public:
  // Builds what follows the option's name in its help line. An explicit option text wins; a flag
  // takes no value and shows nothing; otherwise the type name is cut at its first colon, where the
  // parser appends the checks: "N:INT in [1 - 4096]" becomes " N". A name without a colon is kept
  // whole, as find then gives npos.
  std::string make_option_opts(const CLI::Option* opt) const override {
    if (!opt->get_option_text().empty()) return " " + opt->get_option_text();
    if (opt->get_type_size() == 0) return "";
    const std::string type = opt->get_type_name();
    std::string out = " " + type.substr(0, type.find(':'));
    // An option bound to a list has the library's largest count as its expected maximum, even with
    // allow_extra_args(false), so the dots mark the options that can be repeated.
    if (opt->get_expected_max() == CLI::detail::expected_max_vector_size) out += " ...";
    return out;
  }
};

// Ties each argument to a member of `c` and checks single values only. Rules between arguments are
// enforced once it is known what will run: in problem_of(), run_in_session() and run_batch(). The
// exception is the --show family, whose dependency the parser checks itself.
void add_arguments(CLI::App& app, Command& c) {
  app.formatter(std::make_shared<HelpFormatter>());
  app.description(kDescription);
  // The table of options between the two halves is generated, so a new option shows up in the help
  // without an edit here.
  app.footer(std::string(kFooter) + cli::options_help() + kFooterAfterOptions);
  app.set_version_flag("--version", std::string("resmin ") + RESMIN_VERSION);
  // The positional arguments are filled in the order they are added here: FUN, X0, LB, UB. None is
  // marked as required, since --eval, --defaults and --example do without them; problem_of()
  // insists on FUN and X0 when a problem is to be solved.
  app.add_option("FUN", c.problem.fun, "residual function (see below)");
  app.add_option("X0", c.problem.x0, "starting point, a host-language expression");
  app.add_option("LB", c.problem.lb, "lower bounds (default [] for none)");
  app.add_option("UB", c.problem.ub, "upper bounds (default [] for none)");
  // Limited to one value per -o, because in "-o display=iter FUN X0" the parser would otherwise
  // read FUN and X0 as further KEY=VALUE entries. The other repeatable options below are limited
  // for the same reason.
  app.add_option("-o,--option", c.problem.options, "option KEY=VALUE (repeatable)")
      ->type_name("KEY=VALUE")
      ->allow_extra_args(false);
  app.add_option("--data",
                 c.batch.data,
                 "numeric table (white space or commas, # comments); column j is Pj; several "
                 "files or a pattern ('dir/*.txt') fit each")
      ->type_name("FILE")
      ->allow_extra_args(false);
  app.add_option("--by",
                 c.batch.by,
                 "one fit per group of rows with the same value in COLUMN (a number, or a name of "
                 "the header line)")
      ->type_name("COLUMN");
  app.add_option(
         "--jobs", c.batch.jobs, "fits run at once in a batch, 1 to 4096 (default: every core)")
      ->type_name("N")
      ->check(CLI::Range(1, kMostJobs));
  app.add_option("--threads",
                 c.threads,
                 "threads evaluating FUN at the points of the finite differences (option "
                 "DiffThreads; results are those of one thread); a FUN that calls functions by "
                 "name as it runs (feval) is evaluated on one thread, with a warning")
      ->type_name("N")
      ->check(CLI::Range(1, kMostJobs));
  app.add_flag("--csv", c.csv, "a batch's rows as CSV with a header line");
  app.add_option("--extra", c.problem.extras, "a further extra argument after the data columns")
      ->type_name("EXPR")
      ->allow_extra_args(false);
  app.add_option("--define",
                 c.problem.defines,
                 "define a function usable as FUN, Jacobian, JacobMult or Preconditioner")
      ->type_name("NAME=@(x,...) expr")
      ->allow_extra_args(false);
  // The set is matched exactly, so "FD" is refused here, whereas the keys and texts of -o may be
  // in any case.
  app.add_option("--jacobian",
                 c.problem.jacobian,
                 "fd: finite differences; auto: exact derivatives of a FUN written in the host "
                 "language (sets option Jacobian on); default: auto where the derivatives are "
                 "available, else fd (fd with --plugin-defaults)")
      ->check(CLI::IsMember({"fd", "auto"}))
      ->type_name("fd|auto");
  app.add_option("--loss",
                 c.problem.loss,
                 "minimise a robust cost 0.5*C^2*sum(rho((F/C)^2)) instead of the sum of squares "
                 "(C from --f-scale)")
      ->check(CLI::IsMember({"linear", "soft_l1", "huber", "cauchy", "arctan"}))
      ->type_name("linear|soft_l1|huber|cauchy|arctan");
  app.add_option("--f-scale",
                 c.problem.f_scale,
                 "the robust loss's scale C > 0: residuals below it count as inliers (default 1)")
      ->check(CLI::PositiveNumber)
      ->type_name("C");
  app.add_flag("--statistics",
               c.statistics,
               "fit statistics also for a sparse Jacobian of more than 1000 columns (they need a "
               "dense matrix of that size)");
  app.add_flag("--json", c.json, "write the seven outputs as one JSON object to stdout");
  app.add_option("--memory-limit",
                 c.problem.memory_limit,
                 "what the values of a run (each fit of a batch) may hold: SIZE such as 4G, "
                 "512M, bytes, or Inf (default: half of physical memory)");
  app.add_option("--plots", c.plots, "save the figures open at the end as SVG and PNG in DIR")
      ->type_name("DIR");
  app.add_option("--plot-x",
                 c.plot_x,
                 "with --data and --plots: the column against which fit.png and residuals.png "
                 "show the data (default the first column that is not the response)")
      ->type_name("COLUMN");
  add_fitting_arguments(app, c.problem);
  app.add_flag("--defaults", c.defaults, "print the tool's and the plug-in's defaults and exit");
  app.add_flag("--plugin-defaults",
               c.problem.plugin_defaults,
               "fit with the plug-in's defaults (those of resmin(...) in --eval) instead of the "
               "tool's own");
  app.add_option("--example", c.example, "run a bundled example (see --list-examples)")
      ->type_name("NAME");
  app.add_flag("--list-examples", c.list_examples, "list the bundled examples and exit");
  app.add_option("--eval", c.eval, "run host-language statements (resmin is callable)")
      ->type_name("CODE")
      ->allow_extra_args(false);
  app.add_option("--script", c.script, "run the host-language statements of FILE")
      ->type_name("FILE");
  // The pointer is kept so that the two options below can name --show as their condition:
  // --show-port or --show-keep without it ends as a usage error at parsing.
  CLI::Option* show =
      app.add_flag("--show", c.show, "show the run live on a page at 127.0.0.1 (URL on stderr)");
  app.add_option("--show-port",
                 c.show_port,
                 "with --show: the page's port, 0 to 65535 (default: one the system chooses)")
      ->type_name("PORT")
      ->check(CLI::Range(0, 65535))
      ->needs(show);
  app.add_flag("--show-keep", c.show_keep, "with --show: keep the page after the run, until Ctrl-C")
      ->needs(show);
}

// Returns the whole file as text, or raises a host error that names the path.
std::string read_script(const std::string& path) {
  // Tested first because on Linux a directory can be opened as an ifstream and only reading it
  // fails; the script would then look empty and run as nothing.
  if (std::filesystem::is_directory(path)) {
    host::raise("cannot read script '" + path + "': it is a directory");
  }
  std::ifstream file(path);
  if (!file) host::raise("cannot read script '" + path + "'");
  std::ostringstream text;
  // For an empty file this sets the fail bit of `text`, as no character was copied, but str()
  // still gives "", so an empty script is no error.
  text << file.rdbuf();
  return text.str();
}

// The problem to solve: an example with the command line's additions, or the command line.
cli::Problem problem_of(const Command& c, const std::filesystem::path& executable) {
  // Without --example the command line is the whole problem, and an empty FUN or X0 is refused
  // here, before any solving starts.
  if (c.example.empty()) {
    if (c.problem.fun.empty() || c.problem.x0.empty()) {
      throw cli::UsageError("FUN and X0 are required (or --example, --eval, --script)");
    }
    return c.problem;
  }
  // Testing FUN is enough to catch X0, LB and UB as well: the parser fills the positional
  // arguments in order, so the first one given lands in FUN.
  if (!c.problem.fun.empty()) throw cli::UsageError("--example takes no FUN, X0, LB or UB");
  cli::Problem p = cli::find_example(cli::examples_folder(executable), c.example).problem;
  // The lists are joined, not replaced: the example's own entries stay in front and those of the
  // command line follow. A data file, being a single value, replaces the example's, but only when
  // one was given.
  p.options.insert(p.options.end(), c.problem.options.begin(), c.problem.options.end());
  p.extras.insert(p.extras.end(), c.problem.extras.begin(), c.problem.extras.end());
  p.defines.insert(p.defines.end(), c.problem.defines.begin(), c.problem.defines.end());
  if (!c.problem.data_file.empty()) p.data_file = c.problem.data_file;
  p.jacobian = c.problem.jacobian;
  p.plugin_defaults = c.problem.plugin_defaults;
  p.loss = c.problem.loss;
  p.f_scale = c.problem.f_scale;
  return p;
}

void list_examples(const std::filesystem::path& executable) {
  for (const cli::Example& e : cli::list_examples(cli::examples_folder(executable))) {
    std::cout << e.name << "\n    " << e.description << '\n';
  }
}

// An empty value is shown as [], the way it would be typed, so that its column in the table is not
// blank.
std::string shown_value(const host::Array& value) {
  return value.is_empty() ? "[]" : host::num2str(value);
}

// The tool's and the plug-in's defaults side by side, and what each takes for derivatives.
void print_defaults(const Command& c) {
  // Both outputs start from the same two records. In the table the plug-in's record decides which
  // keys are listed and in what order, and the tool's value is looked up by the same name, so a
  // key found only in the tool's record would appear in the JSON but not in the table.
  const host::Array tool = cli::tool_defaults_record();
  const host::Array plugin = cli::defaults_record();
  if (c.json) {
    cli::Json both = {{"tool", cli::value_json(tool)}, {"plugin", cli::value_json(plugin)}};
    // The derivatives are no field of the records, so they are added afterwards; the JSON type
    // keeps insertion order, which puts them last, as in the table.
    both["tool"]["derivatives"] = kToolDerivatives;
    both["plugin"]["derivatives"] = kPluginDerivatives;
    std::cout << both.dump(2) << '\n';
    return;
  }
  std::vector<std::array<std::string, 3>> rows = {{"key", "tool", "plug-in"}};
  for (const std::string& key : plugin.field_names()) {
    rows.push_back({key, shown_value(tool.field(key)), shown_value(plugin.field(key))});
  }
  rows.push_back({"derivatives", kToolDerivatives, kPluginDerivatives});
  // Only the first two columns need a width, since nothing follows the third. The heading is one
  // of the rows and so counts too: a column of short values is still as wide as its title.
  std::array<std::size_t, 2> width{};
  for (const auto& r : rows) {
    for (std::size_t k = 0; k < width.size(); ++k) width[k] = std::max(width[k], r[k].size());
  }
  std::cout << "The tool fits with its own defaults; --plugin-defaults gives the plug-in's, which\n"
               "resmin(...) in --eval and the C++ and Python libraries use.\n\n";
  for (const auto& r : rows) {
    // Pads to the column's width plus two spaces: with a widest key of 14 characters, "TolFun"
    // gets 14 + 2 - 6 = 10. The width is the maximum over these same rows, so the unsigned
    // subtraction cannot go below zero.
    std::cout << r[0] << std::string(width[0] + 2 - r[0].size(), ' ') << r[1]
              << std::string(width[1] + 2 - r[1].size(), ' ') << r[2] << '\n';
  }
}

// The order matters: resmin and the --define functions have to exist before the first statement
// that may call them, and the script comes before the --eval code.
void run_statements(const Command& c) {
  cli::register_resmin();
  for (const std::string& entry : c.problem.defines) cli::define_function(entry);
  if (!c.script.empty()) host::lang::run_commands(read_script(c.script));
  for (const std::string& code : c.eval) host::lang::run_commands(code);
}

// Saves the open figures; `opener` says what would have opened one.
void save_plots(host::Session& session, const std::string& directory, std::string_view opener) {
  // Having nothing to save is only a remark on stderr and leaves the exit status as it is. The
  // "saved" lines go to the session's output, which is stderr with --json, so they do not end up
  // inside the JSON on stdout.
  const std::vector<std::string> paths = host::render::save_figures(session, directory);
  if (paths.empty()) std::cerr << "resmin: no figures were open to save (" << opener << ")\n";
  for (const std::string& path : paths) session.output() << "saved " << path << '\n';
}

// Returns the exit status: 0, or 130 when a Ctrl-C ended the run at its best iterate so far.
int solve(const Command& c, host::Session& session, const std::filesystem::path& executable) {
  // Settled before the solver is called, so a missing FUN or X0 or an unknown example costs no
  // run.
  const cli::Problem problem = problem_of(c, executable);
  // A Ctrl-C once the run has ended cuts the work of its summary short, not the summary.
  const cli::SummaryScope summary;
  const cli::Results results = cli::solve(problem);
  // These figures plot residuals against a column of the data, so they need a data file. They are
  // made before save_plots() because that saves only the figures open when it is called.
  if (!c.plots.empty() && !problem.data_file.empty()) {
    cli::summary_part([&] {
      cli::add_fit_figures(problem, results, cli::statistics_of(results, c.statistics), c.plot_x);
    });
  }
  if (!c.plots.empty()) save_plots(session, c.plots, "-o showstatus=iter opens them");
  if (c.json) {
    // Written as it is made: the long lists are never held as text (at n = 1e6 the text is
    // some hundred megabytes).
    cli::StreamedLists lists;
    // The tree holds placeholders that only this same `lists` can resolve, so both calls get it,
    // and `results` has to stay alive until the text is written because the numbers are taken from
    // its values. It goes to std::cout directly: with --json the session's output leads to stderr.
    cli::write_json(
        std::cout, cli::results_with_statistics_json(results, c.statistics, &lists), lists);
    std::cout << '\n';
  } else {
    cli::print_summary(session.output(), results);
    cli::print_statistics(session.output(), results, cli::statistics_of(results, c.statistics));
  }
  // Two separate cases end in status 130: the run itself was cut short, or it ended normally and a
  // Ctrl-C then stopped work on its summary. In both the results have already been written above.
  if (!results.interrupted && !cli::summary_interrupted()) return 0;
  // Flushed before the message, so that on a terminal "interrupted" appears below the summary and
  // not in the middle of it.
  session.output().flush();
  std::cerr << "resmin: interrupted\n";
  return cli::kInterruptedStatus;
}

int run_batch(const Command& c, const std::filesystem::path& executable, cli::Show* show) {
  // Conflicts are refused here, before the problem is built and before any fit starts.
  if (c.json && c.csv) throw cli::UsageError("--json and --csv exclude each other");
  if (!c.plots.empty()) throw cli::UsageError("--plots saves the figures of one run, not a batch");
  const cli::BatchFormat format = c.json  ? cli::BatchFormat::json_lines
                                  : c.csv ? cli::BatchFormat::csv
                                          : cli::BatchFormat::table;
  if (show == nullptr) return cli::run_batch(problem_of(c, executable), c.batch, format, std::cout);
  // The page gets the rows and the count of fits done.
  std::ostream rows(show->tee(std::cout.rdbuf()));
  // The same call as above with two differences: the rows pass through the page's tee on their way
  // to stdout, and a callback reports the counts. The callback holds the bare pointer, which stays
  // valid for the whole batch because run() owns the page.
  return cli::run_batch(problem_of(c, executable),
                        c.batch,
                        format,
                        rows,
                        [show](std::size_t done, std::size_t failed, std::size_t total) {
                          show->batch_progress(done, failed, total);
                        });
}

// Strips line ends from the back only, so the caller can add its own: "bad value\n\n" becomes "bad
// value", while a line break inside the message stays.
std::string one_message(std::string message) {
  while (!message.empty() && message.back() == '\n') message.pop_back();
  return message;
}

// The message of an error that ends a run: the tool's, the solver's and the host's own errors
// as they say it; an exception of the standard library (out of memory, a size too large, a
// fault) in the tool's words, never with the library's text.
std::string error_text(const std::exception& e) {
  // std::logic_error covers length_error, out_of_range and invalid_argument, whose texts mean
  // little to a user. bad_alloc does not derive from it and is tested separately. Everything else,
  // runtime_error included, keeps its own text.
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr ||
      dynamic_cast<const std::logic_error*>(&e) != nullptr) {
    return resmin::standard_error_message(e);
  }
  return one_message(e.what());
}

// Returns the exit status.
int run_in_session(const Command& c, const std::filesystem::path& executable, cli::Show* show) {
  // Sets up everything a run needs, then runs exactly one of the modes. The session is declared
  // first, so it is destroyed last, after the scope, the streams and the interrupt guard that are
  // set up around it.
  host::Session session;
  entry::install_host(session);
  host::SessionScope scope(session);
  // Set before any expression of the command line is evaluated, so the limit holds from the run's
  // first value on.
  if (!c.problem.memory_limit.empty()) {
    session.memory().set_limit(host::memory_size(c.problem.memory_limit, "--memory-limit"));
  }
  // With --json, stdout carries the JSON only and everything the solver prints goes to
  // stderr.
  std::streambuf* const target = c.json ? std::cerr.rdbuf() : std::cout.rdbuf();
  // What the solver prints passes from `output` through `buffer` to stdout or stderr, by way of
  // the page's tee when there is one. `output` keeps a pointer to `buffer`, so `buffer` has to be
  // declared before it and so outlive it.
  cli::PollingBuffer buffer(show != nullptr ? show->tee(target) : target);
  std::ostream output(&buffer);
  session.set_output(&output);
  // Decided before the interrupt handling is set up, because a Ctrl-C means different things for a
  // batch and for a single run. The guard and the observer have to be given the same mode.
  const bool batch = cli::is_batch(c.batch);
  const cli::InterruptMode mode =
      batch ? cli::InterruptMode::batch : cli::InterruptMode::single_run;
  cli::InterruptGuard interrupts(mode);
  const cli::InterruptObserver stopping(mode);
  if (show != nullptr) show->watch(session);

  int status = 0;
  const bool statements = !c.eval.empty() || !c.script.empty();
  // Statements bring their own calls of resmin, so a FUN or an example beside them would silently
  // go unused; it is refused instead.
  if (statements && (!c.problem.fun.empty() || !c.example.empty())) {
    throw cli::UsageError("--eval and --script take no FUN, X0 or --example");
  }
  // The order of the branches is the precedence when several modes are asked for: --list-examples,
  // --defaults, statements, a batch, a single solve. With "--defaults --eval CODE" the defaults
  // are printed and CODE is not run.
  if (c.list_examples) {
    list_examples(executable);
  } else if (c.defaults) {
    print_defaults(c);
  } else if (statements) {
    run_statements(c);
    if (!c.plots.empty()) {
      save_plots(session, c.plots, "figure, or resmin with showstatus, opens them");
    }
  } else if (batch) {
    status = run_batch(c, executable, show);
  } else {
    status = solve(c, session, executable);
  }
  // Flushed before finish(), so that text still held back is passed on before the page is told
  // that the run has ended. An exception skips both lines, and run() then finishes the page with
  // the error.
  output.flush();
  if (show != nullptr) show->finish(session, "The run has ended.");
  return status;
}

int run(const Command& c, const std::filesystem::path& executable) {
  std::optional<cli::Show> show;  // made first: it outlives the session it watches
  if (c.show) show.emplace(c.show_port, c.show_keep);
  int status = 0;
  try {
    status = run_in_session(c, executable, show ? &*show : nullptr);
  } catch (const std::exception& e) {
    // By now the stack has unwound and the session is gone, hence the form of finish() that takes
    // only a text.
    if (show) show->finish("The run ended with an error: " + error_text(e));
    // A bare throw passes on the same exception with its type intact, which main needs to tell a
    // usage error (2) from a run error (1).
    throw;
  }
  // Reached only when the run raised no error; a failed run does not wait here. The status
  // returned is still that of the run.
  if (show && c.show_keep) show->wait_for_interrupt();
  return status;
}

// The one place where usage errors are worded. It only prints and returns the status, so a caller
// has to return its result.
int usage_error(std::string_view message) {
  std::cerr << "resmin: error: " << message << " (see resmin --help)\n";
  return kUsageError;
}

std::filesystem::path executable_path(const char* argv0) {
  std::error_code error;
  // On Linux this link gives the program's real path even when the shell found it through PATH and
  // argv[0] is a bare name. The error_code form does not throw; on failure argv[0] is taken
  // relative to the current directory. The folder of the examples is looked up from this path.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::absolute(argv0) : self;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"", "resmin"};
  Command command;
  add_arguments(app, command);
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Looks at the raw arguments before the parser does, so that a value starting with '-', as in
  // "resmin FUN -1", gets a message of its own and not the parser's complaint about an unknown
  // option.
  if (const auto value = cli::value_read_as_option(args)) {
    return usage_error(cli::value_read_as_option_message(*value));
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // The parser also reports --help and --version by throwing, with exit code 0. app.exit prints
    // their text and returns 0; without this test they would end as usage errors.
    if (e.get_exit_code() == 0) return app.exit(e);
    return usage_error(e.what());
  }
  // A single --data is also the data file of a plain solve. With several, data_file stays empty
  // and the files are found in batch.data only.
  if (command.batch.data.size() == 1) command.problem.data_file = command.batch.data.front();
  // --threads 8 appends "DiffThreads=8" and from there on is treated like any -o entry; it comes
  // after those typed, and problem_of() carries it over to an example as well.
  if (command.threads > 0) {
    command.problem.options.push_back("DiffThreads=" + std::to_string(command.threads));
  }
  try {
    return run(command, executable_path(argv[0]));
  } catch (const cli::UsageError& e) {
    return usage_error(e.what());
  } catch (const std::exception& e) {
    // Pushes out what the run had already written to stdout, so that the error message follows it
    // when both streams go to the same terminal.
    std::cout.flush();
    std::cerr << "resmin: error: " << error_text(e) << '\n';
    return kRunError;
  }
}

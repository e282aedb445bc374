// The tool's streamed batch end to end: one table of 3000 groups of 20 rows ("group y t", the
// curves y = a exp(-b t) with fixed-seed noise), fitted by `resmin --by 1` with the text model
// "P1 - x(1)*exp(-x(2)*P2)" at 1, 8 and all hardware threads (--jobs), as a user runs it: the
// process started, the table read, grouped, fitted and written as JSON lines to a pipe. The
// thread counts take turns, kRepetitions rounds of each, so a change of the machine's load
// falls on all of them alike; the table shows the median wall time, from the start of the
// process to its end. The output of every thread count is compared byte for byte with that of
// one thread, in each format (JSON lines, CSV, the text table).
//
// Beside each round, a probe of plain arithmetic on all hardware threads against one thread
// says how many cores the machine had free for this program then: a speedup below the thread
// count with few cores free comes from the machine, not from the tool.
//
// On a shared machine the kernel's autogroup scheduling gives each session a fair share of the
// cores, however many threads it runs, so the program prints its autogroup and the load: to
// measure the speedup while others work, raise the session's weight (as root):
//   setsid -w sh -c 'echo -20 > /proc/self/autogroup; exec build-release/bench/tool_batch_bench'
// A path given as the argument names the tool to measure instead of the one built beside the
// bench, so that two builds can be compared in turn under the same load.

// The targets: 8 threads >= 6x one thread, all 15 cores of the reference machine >= 10x.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kGroups = 3000;
constexpr int kPoints = 20;
constexpr int kRepetitions = 5;
constexpr int kProbeSteps = 1500000;
constexpr unsigned kSeed = 20270102;
constexpr double kNoise = 0.02;
constexpr double kLastT = 4.0;
constexpr const char* kModel = "P1 - x(1)*exp(-x(2)*P2)";

// The table: a in [1, 5], b in [0.2, 1.5], noise of standard deviation kNoise, values written
// with six digits as a measurement would be.
void write_table(const std::filesystem::path& path, int groups) {
  std::mt19937 random(kSeed);
  std::uniform_real_distribution<double> a_of(1, 5), b_of(0.2, 1.5);
  std::normal_distribution<double> noise(0, kNoise);
  std::FILE* out = std::fopen(path.c_str(), "w");
  for (int g = 1; g <= groups; ++g) {
    const double a = a_of(random), b = b_of(random);
    for (int i = 0; i < kPoints; ++i) {
      const double t = kLastT * i / (kPoints - 1);
      std::fprintf(out, "%d %.6g %.6g\n", g, a * std::exp(-b * t) + noise(random), t);
    }
  }
  std::fclose(out);
}

struct Run {
  double seconds = 0;
  double cpu_seconds = 0;  // user and system time of the tool's process
  int status = -1;
  std::string out;
};

double children_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + 1e-6 * t.tv_usec; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One run of a program (args[0]), its standard output read from a pipe, its standard error
// dropped.
Run run_tool(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  Run run;
  if (pipe(fds) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const double cpu_start = children_cpu_seconds();
  const Clock::time_point start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  char buffer[1 << 16];
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, got);
  close(fds[0]);
  int status = 0;
  if (spawned == 0) waitpid(pid, &status, 0);
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.cpu_seconds = children_cpu_seconds() - cpu_start;
  run.status = spawned == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::vector<std::string> batch_args(const std::string& tool,
                                    const std::string& table,
                                    int jobs,
                                    const char* format) {
  std::vector<std::string> args = {
      tool, "--by", "1", "--data", table, "--jobs", std::to_string(jobs)};
  if (format[0] != '\0') args.push_back(format);
  args.insert(args.end(), {kModel, "[1 1]"});
  return args;
}

Run median_run(std::vector<Run> runs) {
  std::sort(
      runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  return runs[runs.size() / 2];
}

// A fixed piece of arithmetic, a chain of dependent square roots: about 10 ms on one core.
double arithmetic() {
  double x = 1;
  for (int k = 0; k < kProbeSteps; ++k) x = std::sqrt(x + 1.5) * 1.0000001;
  return x;
}

// The wall time of `threads` threads each doing the same arithmetic at once.
double probe_seconds(int threads) {
  std::vector<double> results(threads);
  const Clock::time_point start = Clock::now();
  {
    std::vector<std::jthread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&results, t] { results[t] = arithmetic(); });
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  volatile double sink = 0;
  for (const double r : results) sink = sink + r;
  return seconds;
}

// The cores free for this program now: `threads` threads of arithmetic against one.
double free_cores(int threads) {
  const double one = probe_seconds(1);
  const double many = probe_seconds(threads);
  return std::min<double>(threads, threads * one / many);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The first line of a /proc file, or "unknown".
std::string proc_line(const char* path) {
  std::ifstream in(path);
  std::string line;
  return std::getline(in, line) ? line : "unknown";
}

std::size_t count_lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

int main(int argc, char** argv) {
  // The tool measured: the one built beside this program, or the one named on the command line
  // (to compare two builds in the same conditions).
  const std::string tool = argc > 1 ? argv[1] : RESMIN_TOOL;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("resmin-tool-batch-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string table = (dir / "groups.txt").string();
  write_table(table, kGroups);
  // The fixed cost of a run: the same command on one group.
  const std::string single = (dir / "single.txt").string();
  write_table(single, 1);
  const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int> thread_counts = {1, 8};
  if (all != 8 && all != 1) thread_counts.push_back(all);

  std::printf("## The tool's batch end to end (tool_batch_bench)\n\n");
  std::printf(
      "`resmin --by 1 --data groups.txt --json --jobs N \"%s\" \"[1 1]\"`: %d groups of %d rows "
      "(%d rows), one exponential fit each, the process's wall time from its start to its end "
      "(reading, grouping, fitting and writing to a pipe), median of %d rounds in which "
      "the thread counts take turns. Speedup is over --jobs 1; the processor time is the tool's "
      "(user and system, all threads), and the cores busy are that time over the wall time.\n\n",
      kModel,
      kGroups,
      kPoints,
      kGroups * kPoints,
      kRepetitions);
  std::printf("Scheduling: %s; load average %s at the start.\n\n",
              proc_line("/proc/self/autogroup").c_str(),
              proc_line("/proc/loadavg").c_str());
  std::printf(
      "| --jobs | wall ms | fits/s | speedup | CPU ms | cores busy | rows | status |\n"
      "|---|---|---|---|---|---|---|---|\n");
  std::vector<std::vector<Run>> rounds(thread_counts.size());
  std::vector<double> cores;
  std::vector<Run> fixed;
  for (int r = 0; r < kRepetitions; ++r) {
    for (std::size_t c = 0; c < thread_counts.size(); ++c) {
      rounds[c].push_back(run_tool(batch_args(tool, table, thread_counts[c], "--json")));
    }
    cores.push_back(free_cores(all));
    fixed.push_back(run_tool(batch_args(tool, single, all, "--json")));
  }
  std::vector<Run> runs;
  for (std::size_t c = 0; c < thread_counts.size(); ++c) {
    const int jobs = thread_counts[c];
    runs.push_back(median_run(rounds[c]));
    const Run& r = runs.back();
    std::printf("| %d | %.1f | %.0f | %.2fx | %.1f | %.1f | %zu | %d |\n",
                jobs,
                1e3 * r.seconds,
                kGroups / r.seconds,
                runs.front().seconds / r.seconds,
                1e3 * r.cpu_seconds,
                r.cpu_seconds / r.seconds,
                count_lines(r.out),
                r.status);
  }

  std::printf(
      "\nCores free for this program beside each round (%d threads of plain arithmetic against "
      "one): median %.1f of %d, from %.1f to %.1f.\n",
      all,
      median(cores),
      all,
      *std::min_element(cores.begin(), cores.end()),
      *std::max_element(cores.begin(), cores.end()));
  std::printf(
      "\nThe fixed cost beside each round: the same command on a table of one group at %d "
      "threads (the process started, the table read, one fit, the threads started and joined, "
      "the process ended): median %.1f ms.\n",
      all,
      1e3 * median_run(fixed).seconds);
  std::printf("\nOutput against one thread, byte for byte:\n\n");
  for (const char* format : {"--json", "--csv", ""}) {
    const Run one = run_tool(batch_args(tool, table, 1, format));
    std::string verdict;
    for (const int jobs : thread_counts) {
      if (jobs == 1) continue;
      const bool same = run_tool(batch_args(tool, table, jobs, format)).out == one.out;
      verdict +=
          " " + std::to_string(jobs) + " threads " + (same ? "identical" : "DIFFERENT") + ";";
    }
    verdict.pop_back();
    std::printf("- %s (%zu lines):%s\n",
                format[0] != '\0' ? format : "text table",
                count_lines(one.out),
                verdict.c_str());
  }

  const auto speedup = [&](int jobs) {
    const auto at = std::find(thread_counts.begin(), thread_counts.end(), jobs);
    return runs.front().seconds / runs[at - thread_counts.begin()].seconds;
  };
  std::printf("\nAgainst the targets:\n\n");
  std::printf("- 8 threads: %.2fx; target >= 6x\n", speedup(8));
  if (all != 8)
    std::printf("- all %d threads: %.2fx; target >= 10x on 15 cores (%.1f cores were free)\n",
                all,
                speedup(all),
                median(cores));
  std::filesystem::remove_all(dir);
  return 0;
}

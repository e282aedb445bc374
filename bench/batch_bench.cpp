// Batch fitting on every core: 10,000 fits of the exponential model y = a exp(-b t) (20
// points each, fixed-seed noise) by resmin::solve_batch at 1, 2, 4, 8 and all hardware
// threads, with the residual as the text "P1 - x(1)*exp(-x(2)*P2)" (one expression shared by
// the batch, each fit's y and t as P1 and P2) and as a native C++ callable (one per fit); and
// the same fits as a serial loop of cminpack lmdif1 and of SciPy least_squares
// (bench/batch_scipy.py under /usr/bin/python3) in the same run.
//
// Each resmin configuration runs kRepetitions times; the table shows the median wall time.
// On a shared machine the kernel's autogroup scheduling gives each session a fair share of the
// cores, however many threads it runs, so the program prints its autogroup and the load: to
// measure the speedup while others work, raise the session's weight (as root):
//   setsid -w sh -c 'echo -20 > /proc/self/autogroup; exec build-release/bench/batch_bench'

// The targets: 8 threads >= 7x one thread, all 15 cores of the reference machine >= 12x; one
// thread on the native residual within 2x of the cminpack loop; the text residual within 3x of
// the native one.
#include <cminpack-1/cminpack.h>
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

#include "resmin/resmin.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using resmin::Vector;

constexpr int kFits = 10000;
constexpr int kPoints = 20;
constexpr int kRepetitions = 3;
constexpr unsigned kSeed = 20261224;
constexpr double kNoise = 0.02;
constexpr double kLastT = 4.0;
constexpr const char* kExpression = "P1 - x(1)*exp(-x(2)*P2)";

struct DataSet {
  Vector y;
};

struct Batch {
  Vector t;
  std::vector<DataSet> sets;
};

// a in [1, 5], b in [0.2, 1.5], noise of standard deviation kNoise: every fit well posed.
Batch make_batch() {
  std::mt19937 random(kSeed);
  std::uniform_real_distribution<double> a_of(1, 5), b_of(0.2, 1.5);
  std::normal_distribution<double> noise(0, kNoise);
  Batch batch{Vector::LinSpaced(kPoints, 0, kLastT), {}};
  for (int k = 0; k < kFits; ++k) {
    const double a = a_of(random), b = b_of(random);
    Vector y(kPoints);
    for (int i = 0; i < kPoints; ++i) y(i) = a * std::exp(-b * batch.t(i)) + noise(random);
    batch.sets.push_back({y});
  }
  return batch;
}

const Vector kStart{{1, 1}};
const resmin::Options kOptions = {{"display", "off"}};

struct Run {
  double seconds = 0;
  double cpu_seconds = 0;  // user and system time of the process
  int converged = 0;
  double total_cost = 0;
};

Run summary(const std::vector<resmin::FitOutcome>& outcomes, double seconds) {
  Run run{seconds, 0, 0};
  for (const resmin::FitOutcome& o : outcomes) {
    if (o.status != resmin::FitOutcome::Status::solved) continue;
    run.converged += o.result.exitflag > 0 ? 1 : 0;
    run.total_cost += o.result.resnorm.value_or(0);
  }
  return run;
}

template <typename F>
Run median_run(F&& once) {
  std::vector<Run> runs;
  for (int r = 0; r < kRepetitions; ++r) runs.push_back(once());
  std::sort(
      runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  return runs[kRepetitions / 2];
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// User and system time of this process, or of its finished children.
double process_cpu_seconds(int who = RUSAGE_SELF) {
  rusage usage{};
  getrusage(who, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + 1e-6 * t.tv_usec; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Wall and processor time of one call of `run`, which returns the outcomes.
template <typename F>
Run timed(F&& run) {
  const double cpu_start = process_cpu_seconds();
  const Clock::time_point start = Clock::now();
  const auto outcomes = run();
  const double seconds = seconds_since(start);
  Run r = summary(outcomes, seconds);
  r.cpu_seconds = process_cpu_seconds() - cpu_start;
  return r;
}

Run run_text(const Batch& batch, int threads) {
  std::vector<resmin::FitData> fits;
  for (const DataSet& d : batch.sets) fits.push_back({kStart, {d.y, batch.t}});
  resmin::BatchOptions options;
  options.threads = threads;
  return timed([&] {
    return resmin::solve_batch(
        resmin::Residual::expression(kExpression), fits, {}, {}, kOptions, options);
  });
}

Run run_native(const Batch& batch, int threads) {
  std::vector<resmin::Problem> problems;
  for (const DataSet& d : batch.sets) {
    const Vector* y = &d.y;
    const Vector* t = &batch.t;
    problems.push_back({[y, t](const Vector& x) -> Vector {
                          return *y - x(0) * (-x(1) * *t).array().exp().matrix();
                        },
                        kStart,
                        {},
                        {},
                        kOptions});
  }
  resmin::BatchOptions options;
  options.threads = threads;
  return timed([&] { return resmin::solve_batch(problems, options); });
}

// cminpack's lmdif1 (forward-difference Levenberg-Marquardt), tol = sqrt(machine epsilon) as
// its documentation recommends, in a plain loop on one thread.
Run run_cminpack(const Batch& batch) {
  struct Data {
    const Vector* y;
    const Vector* t;
  };
  const auto fcn = [](void* p, int m, int, const double* x, double* r, int) {
    const Data& d = *static_cast<const Data*>(p);
    for (int i = 0; i < m; ++i) r[i] = (*d.y)(i)-x[0] * std::exp(-x[1] * (*d.t)(i));
    return 0;
  };
  constexpr int n = 2;
  std::vector<double> fvec(kPoints), wa(kPoints * n + 5 * n + kPoints);
  std::vector<int> iwa(n);
  Run run;
  const double cpu_start = process_cpu_seconds();
  const Clock::time_point start = Clock::now();
  for (const DataSet& set : batch.sets) {
    Data d{&set.y, &batch.t};
    double x[n] = {kStart(0), kStart(1)};
    const int info = lmdif1(fcn,
                            &d,
                            kPoints,
                            n,
                            x,
                            fvec.data(),
                            std::sqrt(dpmpar(1)),
                            iwa.data(),
                            wa.data(),
                            static_cast<int>(wa.size()));
    run.converged += info >= 1 && info <= 4 ? 1 : 0;
    for (const double r : fvec) run.total_cost += r * r;
  }
  run.seconds = seconds_since(start);
  run.cpu_seconds = process_cpu_seconds() - cpu_start;
  return run;
}

// The SciPy loop in a child process: the data go through a file, the figures come back on one
// line of its standard output.
bool run_scipy(const Batch& batch, Run& run) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("resmin-batch-" + std::to_string(getpid()));
  {
    std::ofstream out(file);
    out.precision(17);
    for (int i = 0; i < kPoints; ++i) out << batch.t(i) << (i + 1 < kPoints ? ' ' : '\n');
    for (const DataSet& d : batch.sets) {
      for (int i = 0; i < kPoints; ++i) out << d.y(i) << (i + 1 < kPoints ? ' ' : '\n');
    }
  }
  std::string python = "/usr/bin/python3";
  std::string script = std::string(RESMIN_SOURCE_DIR) + "/bench/batch_scipy.py";
  std::string path = file.string();
  char* argv[] = {python.data(), script.data(), path.data(), nullptr};
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const double cpu_start = process_cpu_seconds(RUSAGE_CHILDREN);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  close(fds[0]);
  int status = 0;
  if (spawned == 0) waitpid(pid, &status, 0);
  run.cpu_seconds = process_cpu_seconds(RUSAGE_CHILDREN) - cpu_start;
  std::filesystem::remove(file);
  int fits = 0;
  return spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
         std::sscanf(
             text.c_str(), "%d %lf %d %lf", &fits, &run.seconds, &run.converged, &run.total_cost) ==
             4 &&
         fits == kFits;
}

double fits_per_second(const Run& run) { return kFits / run.seconds; }

// The first line of a /proc file, or "unknown".
std::string proc_line(const char* path) {
  std::ifstream in(path);
  std::string line;
  return std::getline(in, line) ? line : "unknown";
}

void print_row(const std::string& name, const Run& run, const Run* one_thread) {
  char speedup[32] = "";
  if (one_thread != nullptr) {
    std::snprintf(speedup, sizeof speedup, "%.2fx", one_thread->seconds / run.seconds);
  }
  std::printf("| %s | %.0f | %s | %.1f | %d | %.6g |\n",
              name.c_str(),
              fits_per_second(run),
              speedup,
              1e6 * run.cpu_seconds / kFits,
              run.converged,
              run.total_cost);
}

}  // namespace

int main() {
  const Batch batch = make_batch();
  const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int> thread_counts = {1, 2, 4, 8};
  if (all != 8) thread_counts.push_back(all);

  std::printf("## Batch fitting (batch_bench)\n\n");
  std::printf(
      "%d fits of y = a exp(-b t), %d points each, from x0 = (1, 1), options default "
      "(large-scale method); median of %d runs. Speedup is over one thread of the same "
      "residual; the processor time per fit (user and system, all threads) shows what the "
      "threads cost beside what the wall clock gives on a loaded machine. \"converged\" counts "
      "exit flags > 0; \"total cost\" sums the final sums of squares.\n\n",
      kFits,
      kPoints,
      kRepetitions);
  std::printf("Scheduling: %s; load average %s at the start.\n\n",
              proc_line("/proc/self/autogroup").c_str(),
              proc_line("/proc/loadavg").c_str());
  std::printf(
      "| solver | fits/s | speedup | CPU µs per fit | converged | total cost |\n"
      "|---|---|---|---|---|---|\n");

  std::vector<Run> native, text;
  for (const int threads : thread_counts) {
    native.push_back(median_run([&] { return run_native(batch, threads); }));
    print_row("resmin, native residual, " + std::to_string(threads) + " threads",
              native.back(),
              &native.front());
  }
  for (const int threads : thread_counts) {
    text.push_back(median_run([&] { return run_text(batch, threads); }));
    print_row("resmin, text residual, " + std::to_string(threads) + " threads",
              text.back(),
              &text.front());
  }
  const Run cminpack = median_run([&] { return run_cminpack(batch); });
  print_row("cminpack lmdif1, serial loop", cminpack, nullptr);
  Run scipy;
  const bool have_scipy = run_scipy(batch, scipy);
  if (have_scipy) {
    print_row("SciPy least_squares, serial loop (one run)", scipy, nullptr);
  } else {
    std::printf("| SciPy least_squares | failed to run bench/batch_scipy.py | | | | |\n");
  }

  const auto speedup = [&](const std::vector<Run>& runs, int threads) {
    const auto at = std::find(thread_counts.begin(), thread_counts.end(), threads);
    return runs.front().seconds / runs[at - thread_counts.begin()].seconds;
  };
  std::printf("\nAgainst the targets (native residual; text residual in brackets):\n\n");
  std::printf("- 8 threads: %.2fx (%.2fx); target >= 7x\n", speedup(native, 8), speedup(text, 8));
  std::printf("- all %d threads: %.2fx (%.2fx); target >= 12x on 15 cores\n",
              all,
              speedup(native, all),
              speedup(text, all));
  std::printf(
      "- one thread, native residual against the cminpack loop: %.2fx the time; target "
      "<= 2x\n",
      native.front().seconds / cminpack.seconds);
  std::printf("- text residual against native, one thread: %.2fx the time; target <= 3x\n",
              text.front().seconds / native.front().seconds);
  if (have_scipy) {
    std::printf("- SciPy loop against one thread of resmin, native residual: %.1fx the time\n",
                scipy.seconds / native.front().seconds);
  }
  return 0;
}

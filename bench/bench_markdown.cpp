// Turns the JSON results of a Google Benchmark program into Markdown tables for the benchmark
// report: one table of every run (time per run and the program's own counters), and on request
// a table of paired variants with their time ratio, and a scaling table per benchmark family
// run over a range of sizes.
//
// Usage: bench_markdown RESULTS.json [--ratio A/B]... [--scaling COUNTER]
//   --ratio A/B      pairs every run whose name contains A with the run named alike with B in
//                    place of A, and prints their times and the ratio A / B;
//   --scaling C      prints each family with numeric sizes as one table, sizes ascending, with
//                    the ratio of counter C between successive sizes (those runs then leave the
//                    table of every run).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using nlohmann::json;

// Keys of a run that are Google Benchmark's own, not the program's counters.
const std::vector<std::string> kRunKeys = {"name",
                                           "family_index",
                                           "per_family_instance_index",
                                           "run_name",
                                           "run_type",
                                           "repetitions",
                                           "repetition_index",
                                           "threads",
                                           "iterations",
                                           "real_time",
                                           "cpu_time",
                                           "time_unit",
                                           "error_occurred",
                                           "error_message",
                                           "aggregate_name",
                                           "aggregate_unit",
                                           "label"};

struct Counter {
  std::string name;
  double value;
};

struct Run {
  std::string name;    // without the run settings ("iterations:1", "min_time:...")
  std::string family;  // the part before the first '/'
  std::optional<double> size;
  double real_ns = 0;
  double cpu_ns = 0;
  std::string error;
  std::vector<Counter> counters;

  std::optional<double> counter(const std::string& key) const {
    for (const Counter& c : counters)
      if (c.name == key) return c.value;
    return std::nullopt;
  }
};

double nanoseconds_per(const std::string& unit) {
  if (unit == "us") return 1e3;
  if (unit == "ms") return 1e6;
  if (unit == "s") return 1e9;
  return 1;
}

bool is_number(const std::string& s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (auto at = s.find(sep); at != std::string::npos; at = s.find(sep, start)) {
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(s.substr(start));
  return parts;
}

Run read_run(const json& r) {
  Run run;
  const auto parts = split(r.value("run_name", r.at("name").get<std::string>()), '/');
  run.family = parts.front();
  run.name = run.family;
  for (std::size_t k = 1; k < parts.size(); ++k) {
    if (parts[k].find(':') != std::string::npos) continue;
    run.name += "/" + parts[k];
    if (!run.size && is_number(parts[k])) run.size = std::stod(parts[k]);
  }
  const double scale = nanoseconds_per(r.value("time_unit", "ns"));
  run.real_ns = scale * r.value("real_time", 0.0);
  run.cpu_ns = scale * r.value("cpu_time", 0.0);
  if (r.value("error_occurred", false)) run.error = r.value("error_message", "error");
  for (const auto& [key, value] : r.items()) {
    if (!value.is_number()) continue;
    if (std::find(kRunKeys.begin(), kRunKeys.end(), key) != kRunKeys.end()) continue;
    run.counters.push_back({key, value.get<double>()});
  }
  return run;
}

// The runs to show: each run as it is, or, when the runs were repeated, the median of the
// repetitions in place of them.
std::vector<Run> runs_shown(const json& benchmarks) {
  std::vector<Run> runs;
  for (const auto& r : benchmarks) {
    const bool aggregate = r.value("run_type", "iteration") == "aggregate";
    if (aggregate && r.value("aggregate_name", "") != "median") continue;
    Run run = read_run(r);
    const auto same =
        std::find_if(runs.begin(), runs.end(), [&](const Run& o) { return o.name == run.name; });
    if (same == runs.end()) {
      runs.push_back(std::move(run));
    } else if (aggregate) {
      *same = std::move(run);
    }
  }
  return runs;
}

// A time in the unit that keeps three to four significant digits readable.
std::string time_text(double ns) {
  char buf[64];
  if (ns < 1e3) {
    std::snprintf(buf, sizeof buf, "%.3g ns", ns);
  } else if (ns < 1e6) {
    std::snprintf(buf, sizeof buf, "%.3g us", ns / 1e3);
  } else if (ns < 1e9) {
    std::snprintf(buf, sizeof buf, "%.3g ms", ns / 1e6);
  } else {
    std::snprintf(buf, sizeof buf, "%.3g s", ns / 1e9);
  }
  return buf;
}

std::string number_text(double v, const char* fmt = "%.4g") {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// "peak_rss_MB" reads as "peak rss MB" in a column heading.
std::string heading(std::string counter) {
  std::replace(counter.begin(), counter.end(), '_', ' ');
  return counter;
}

std::vector<std::string> counter_names(const std::vector<const Run*>& runs) {
  std::vector<std::string> names;
  for (const Run* r : runs)
    for (const Counter& c : r->counters)
      if (std::find(names.begin(), names.end(), c.name) == names.end()) names.push_back(c.name);
  return names;
}

void print_row(const std::vector<std::string>& cells) {
  std::printf("|");
  for (const auto& c : cells) std::printf(" %s |", c.c_str());
  std::printf("\n");
}

void print_head(const std::vector<std::string>& cells) {
  print_row(cells);
  std::printf("|");
  for (std::size_t k = 0; k < cells.size(); ++k) std::printf("---|");
  std::printf("\n");
}

void print_counters(const Run& r,
                    const std::vector<std::string>& names,
                    std::vector<std::string>& cells) {
  for (const auto& name : names) {
    const auto v = r.counter(name);
    cells.push_back(v ? number_text(*v) : "");
  }
}

void print_all_runs(const std::vector<const Run*>& runs) {
  if (runs.empty()) return;
  const auto names = counter_names(runs);
  std::vector<std::string> head = {"benchmark", "time", "CPU time"};
  for (const auto& n : names) head.push_back(heading(n));
  print_head(head);
  for (const Run* r : runs) {
    std::vector<std::string> cells = {r->name};
    if (!r->error.empty()) {
      cells.push_back("error: " + r->error);
      print_row(cells);
      continue;
    }
    cells.push_back(time_text(r->real_ns));
    cells.push_back(time_text(r->cpu_ns));
    print_counters(*r, names, cells);
    print_row(cells);
  }
  std::printf("\n");
}

const Run* find_run(const std::vector<Run>& runs, const std::string& name) {
  for (const Run& r : runs)
    if (r.name == name) return &r;
  return nullptr;
}

void print_ratios(const std::vector<Run>& runs, const std::string& spec) {
  const auto slash = spec.find('/');
  if (slash == std::string::npos) return;
  const std::string a = spec.substr(0, slash), b = spec.substr(slash + 1);
  std::printf("| operation | %s | %s | ratio %s / %s |\n|---|---|---|---|\n",
              a.c_str(),
              b.c_str(),
              a.c_str(),
              b.c_str());
  for (const Run& r : runs) {
    const auto at = r.name.find(a);
    if (at == std::string::npos || !r.error.empty()) continue;
    std::string partner_name = r.name, operation = r.name;
    partner_name.replace(at, a.size(), b);
    operation.erase(at, a.size());
    const Run* partner = find_run(runs, partner_name);
    if (partner == nullptr || !partner->error.empty() || partner->real_ns <= 0) continue;
    print_row({operation,
               time_text(r.real_ns),
               time_text(partner->real_ns),
               number_text(r.real_ns / partner->real_ns, "%.2f")});
  }
  std::printf("\n");
}

std::vector<std::string> scaling_families(const std::vector<Run>& runs) {
  std::vector<std::string> families;
  for (const Run& r : runs) {
    if (!r.size) continue;
    const auto n = std::count_if(
        runs.begin(), runs.end(), [&](const Run& o) { return o.family == r.family && o.size; });
    if (n > 1 && std::find(families.begin(), families.end(), r.family) == families.end())
      families.push_back(r.family);
  }
  return families;
}

void print_scaling(const std::vector<Run>& runs,
                   const std::string& family,
                   const std::string& ratio_counter) {
  std::vector<const Run*> members;
  for (const Run& r : runs)
    if (r.family == family && r.size) members.push_back(&r);
  std::sort(members.begin(), members.end(), [](const Run* x, const Run* y) {
    return *x->size < *y->size;
  });
  // The counter whose growth the table is about comes first.
  auto names = counter_names(members);
  const auto lead = std::find(names.begin(), names.end(), ratio_counter);
  if (lead != names.end()) std::rotate(names.begin(), lead, lead + 1);
  std::printf("%s\n\n", family.c_str());
  std::vector<std::string> head = {"n", "time"};
  for (const auto& n : names) head.push_back(heading(n));
  head.push_back(heading(ratio_counter) + " ratio to previous n");
  print_head(head);
  double previous = 0;  // the ratio counter at the previous size; 0 when unknown
  for (const Run* r : members) {
    std::vector<std::string> cells = {number_text(*r->size, "%.0f")};
    if (!r->error.empty()) {
      cells.push_back("error: " + r->error);
      print_row(cells);
      previous = 0;
      continue;
    }
    cells.push_back(time_text(r->real_ns));
    print_counters(*r, names, cells);
    const auto v = r->counter(ratio_counter);
    cells.push_back(v && previous > 0 ? number_text(*v / previous, "%.2f") : "");
    previous = v.value_or(0);
    print_row(cells);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_markdown RESULTS.json [--ratio A/B]... [--scaling C]\n");
    return 2;
  }
  std::vector<std::string> ratio_specs;
  std::string scaling_counter;
  for (int k = 2; k + 1 < argc; k += 2) {
    const std::string flag = argv[k];
    if (flag == "--ratio") ratio_specs.push_back(argv[k + 1]);
    if (flag == "--scaling") scaling_counter = argv[k + 1];
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "bench_markdown: cannot open %s\n", argv[1]);
    return 1;
  }
  const json results = json::parse(in, nullptr, false);
  if (results.is_discarded() || !results.contains("benchmarks")) {
    std::fprintf(stderr, "bench_markdown: %s holds no benchmark results\n", argv[1]);
    return 1;
  }
  const std::vector<Run> runs = runs_shown(results["benchmarks"]);

  const auto families =
      scaling_counter.empty() ? std::vector<std::string>{} : scaling_families(runs);
  std::vector<const Run*> rest;
  for (const Run& r : runs)
    if (std::find(families.begin(), families.end(), r.family) == families.end()) rest.push_back(&r);
  for (const auto& f : families) print_scaling(runs, f, scaling_counter);
  print_all_runs(rest);
  for (const auto& spec : ratio_specs) print_ratios(runs, spec);
  return 0;
}

// The NIST StRD nonlinear regression problems with their certified values, read from the
// shared data folder beside the project.
#pragma once

#include <string>
#include <vector>

namespace support {

struct NistProblem {
  std::string name;
  std::string difficulty;
  int n = 0;                                // parameters
  int m = 0;                                // observations
  std::string fun;                          // residual expression in x and P1, P2, ...
  std::vector<double> start1, start2, certified;
  double certified_rss = 0;
  std::vector<std::vector<double>> columns; // columns[j] is the data passed as P(j+1)
};

// Directory of the shared NIST data (../shared/data/nist relative to the project root).
std::string nist_dir();
std::vector<NistProblem> load_nist();

// Log relative error of b against c, capped at 11 (the usual scoring of the suite).
double lre(double b, double c);
// The smallest LRE over the parameters.
double min_lre(const std::vector<double>& estimate, const std::vector<double>& certified);

}  // namespace support

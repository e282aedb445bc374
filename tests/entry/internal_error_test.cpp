// resmin::solve under an address space too small for the problem: the failure is a
// resmin::Error in the library's words, never the standard library's text, for the shared
// list of inputs (support/internal_error_cases.json) the Python module and the tool judge
// alike.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "resmin/resmin.hpp"

namespace {

using json = nlohmann::json;

json internal_error_cases() {
  std::ifstream file(std::string(RESMIN_SOURCE_DIR) + "/tests/support/internal_error_cases.json");
  return json::parse(file);
}

// The address space this process holds.
double address_space() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0;
  statm >> pages;
  return pages * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// In a child process: the case's start made, the address space limited, the solve run; exits 0
// when the verdict is the case's.
[[noreturn]] void judge(const json& c, const json& never) {
  const resmin::Vector x0 = resmin::Vector::Zero(c["n"].get<Eigen::Index>());
  const rlimit limit{
      static_cast<rlim_t>(address_space() + c["room_mb"].get<double>() * 1024 * 1024),
      RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
  const bool refuse = c["verdict"] == "refused";
  try {
    resmin::solve(resmin::Residual::expression(c["fun"].get<std::string>()),
                  x0,
                  resmin::Vector(),
                  resmin::Vector(),
                  {{"display", "off"}});
    std::fprintf(stderr, "accepted\n");
    std::_Exit(refuse ? 1 : 0);
  } catch (const resmin::Error& e) {
    const std::string message = e.what();
    std::fprintf(stderr, "refused: %s\n", message.c_str());
    bool clean = message.find(c.value("message", "")) != std::string::npos;
    for (const auto& text : never) clean = clean && message.find(text) == std::string::npos;
    std::_Exit(refuse && clean ? 0 : 1);
  } catch (...) {
    std::fprintf(stderr, "an exception that is not resmin::Error\n");
    std::_Exit(2);
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizers reserve more address space than any limit
#else
constexpr bool kSanitized = false;
#endif

TEST(solve, FailsInItsOwnWordsWhenTheMemoryRunsOut) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory needs an unlimited address space";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const json all = internal_error_cases();
  for (const json& c : all["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    EXPECT_EXIT(judge(c, all["never"]), testing::ExitedWithCode(0), "");
  }
}

}  // namespace

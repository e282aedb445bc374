// A session for the large-scale tests: current on the test's thread, with this folder's rows
// registered so that the calls by name ("atamult", "aprecon", "sfdnls") reach them, and with
// output collected instead of printed.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "host/language.hpp"
#include "host/maths.hpp"
#include "host/session.hpp"
#include "largescale/common.hpp"
#include "largescale/rows.hpp"
#include "support/problems.hpp"

namespace largescale::testing {

class LargeScaleTest : public ::testing::Test {
 protected:
  LargeScaleTest() : scope_(session_) {
    for (const frame::Row* row : rows()) table_.push_back(row);
    session_.register_table(table_);
    session_.set_output(&out_);
    session_.set_warning_output(&out_);
  }
  ~LargeScaleTest() override { session_.unregister_table(); }

  host::Session session_;
  host::SessionScope scope_;
  std::vector<const host::Registered*> table_;
  std::ostringstream out_;
};

inline Array col(std::initializer_list<double> v) { return Array::column(v); }
inline Array col(const std::vector<double>& v) { return Array::column(v); }

inline Array dense(Index rows, Index cols, std::initializer_list<double> row_major) {
  Dense m(rows, cols);
  auto it = row_major.begin();
  for (Index i = 0; i < rows; ++i)
    for (Index j = 0; j < cols; ++j) m(i, j) = *it++;
  return Array(m);
}

using support::error_of;

// Expects `f` to raise the host error with exactly `message`.
template <typename F>
void expect_error(F&& f, const std::string& message) {
  EXPECT_THROW(f(), host::Error);
  EXPECT_EQ(error_of(f), message);
}

}  // namespace largescale::testing

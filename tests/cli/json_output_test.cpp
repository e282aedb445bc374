// Host values as JSON.
#include "json_output.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/problems.hpp"

namespace {

using host::Array;

struct JsonCase {
  const char* name;
  Array value;
  const char* json;
};

TEST(value_json, MapsEveryKind) {
  support::CapturedSession session;
  constexpr double inf = std::numeric_limits<double>::infinity();
  host::Sparse sparse(2, 3);
  sparse.insert(1, 0) = 4;
  sparse.insert(0, 2) = -1;
  const JsonCase cases[] = {
      {"empty", Array(), "null"},
      {"integer", Array(3.0), "3"},
      {"fraction", Array(0.5), "0.5"},
      {"non-finite", Array::row({inf, -inf, std::nan("")}), R"(["Inf","-Inf","NaN"])"},
      {"column", Array::column({1, 2}), "[1,2]"},
      {"matrix as rows", Array(host::Dense{{1, 2, 3}, {4, 5, 6}}), "[[1,2,3],[4,5,6]]"},
      {"sparse, 1-based",
       Array(sparse),
       R"({"storage":"sparse","rows":2,"cols":3,"i":[2,1],"j":[1,3],"v":[4,-1]})"},
      {"text", Array("on"), R"("on")"},
      {"structure in field order",
       support::record({{"b", Array(1.0)}, {"a", Array("x")}}),
       R"({"b":1,"a":"x"})"},
      {"cell", Array::cell_row({Array(1.0), Array("t")}), R"([1,"t"])"},
  };
  for (const JsonCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cli::value_json(c.value).dump(), c.json);
  }
}

TEST(matrix_json, NamesTheStorageAndKeepsRowsForVectors) {
  support::CapturedSession session;
  EXPECT_EQ(cli::matrix_json(Array::column({1, 2})).dump(),
            R"({"storage":"dense","rows":2,"cols":1,"values":[[1],[2]]})");
  EXPECT_EQ(cli::matrix_json(Array::row({1, 2})).dump(),
            R"({"storage":"dense","rows":1,"cols":2,"values":[[1,2]]})");
  EXPECT_EQ(cli::matrix_json(Array()).dump(), "null");
}

}  // namespace

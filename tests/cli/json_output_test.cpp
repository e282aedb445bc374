// Host values as JSON.
#include "json_output.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "support/problems.hpp"

namespace {

using host::Array;

// The expected text is the exact compact dump, so the order of keys and the form of numbers count,
// not just the parsed value.
struct JsonCase {
  const char* name;
  Array value;
  const char* json;
};

// Covers value_json, which writes rows and columns alike as flat lists. JSON has no literals for
// infinities and NaN, so they are expected as strings.
TEST(value_json, MapsEveryKind) {
  support::CapturedSession session;
  constexpr double inf = std::numeric_limits<double>::infinity();
  // The entries are set with zero-based indices, (1,0) and (0,2), and expected one-based as i =
  // [2,1] and j = [1,3].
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

// Unlike value_json, matrix_json keeps the shape of a vector: a column of two becomes two rows of
// one number, a row becomes one row of two. An empty value is null in both.
TEST(matrix_json, NamesTheStorageAndKeepsRowsForVectors) {
  support::CapturedSession session;
  EXPECT_EQ(cli::matrix_json(Array::column({1, 2})).dump(),
            R"({"storage":"dense","rows":2,"cols":1,"values":[[1],[2]]})");
  EXPECT_EQ(cli::matrix_json(Array::row({1, 2})).dump(),
            R"({"storage":"dense","rows":1,"cols":2,"values":[[1,2]]})");
  EXPECT_EQ(cli::matrix_json(Array()).dump(), "null");
}

// Long lists streamed from their values give the text dump() gives of the whole tree, byte for
// byte, and the tree holds placeholders for them instead of their numbers.
TEST(write_json, StreamsLongListsAsDumpWritesThem) {
  // Each value is mapped twice, once as a complete tree and once with its long lists set aside,
  // and the two texts must be identical.
  support::CapturedSession session;
  constexpr int kLong = 5000;  // above the length from which lists are streamed
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Integers, fractions, tiny and huge magnitudes, signed zero, the non-finite strings.
  const auto number = [&](int k) {
    // The remainder picks the kind of number, so every eight consecutive k contain each kind.
    // Infinities alternate in sign: k = 5 gives Inf, k = 13 gives -Inf.
    switch (k % 8) {
      case 0:
        return double(k);
      case 1:
        return 1.0 / (k + 3);
      case 2:
        return -1e-300 * k;
      case 3:
        return 1e300 / (k + 1);
      case 4:
        return -0.0;
      case 5:
        return k % 16 == 5 ? inf : -inf;
      case 6:
        return std::nan("");
      default:
        return std::sqrt(double(k)) * 1e17;
    }
  };
  // The lists are all long enough to be streamed: 5000 numbers in the column, 5600 in the matrix
  // and 6667 entries in the sparse matrix below.
  host::Dense column(kLong, 1), matrix(80, 70);
  for (int k = 0; k < kLong; ++k) column(k) = number(k);
  for (int k = 0; k < matrix.size(); ++k) matrix(k) = number(k);
  host::Sparse sparse(200, 100);
  for (int j = 0; j < 100; ++j) {
    // Column j is filled at every third row starting from j % 3, and i * 100 + j gives each entry
    // its own k.
    for (int i = j % 3; i < 200; i += 3) sparse.insert(i, j) = number(i * 100 + j);
  }
  const Array long_column(column), long_row(host::Dense(column.transpose())), long_matrix(matrix),
      long_sparse(sparse);
  const struct {
    const char* name;
    Array value;
  } cases[] = {
      {"column", long_column},
      {"row", long_row},
      {"matrix as rows", long_matrix},
      {"sparse", long_sparse},
      {"structure with an escaped key",
       support::record({{"x", long_column}, {"a \"b\"", Array("t\n")}, {"J", long_sparse}})},
      {"cell", Array::cell_row({long_matrix, Array(1.0), long_row})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool matrix_form : {false, true}) {
      const cli::Json whole = matrix_form ? cli::matrix_json(c.value) : cli::value_json(c.value);
      // A fresh collector for each mapping: the tree's placeholders belong to the lists gathered
      // in the same call, and write_json needs both together.
      cli::StreamedLists lists;
      const cli::Json tree =
          matrix_form ? cli::matrix_json(c.value, &lists) : cli::value_json(c.value, &lists);
      std::ostringstream out;
      cli::write_json(out, tree, lists);
      EXPECT_EQ(out.str(), whole.dump());
      // The size bound shows that the numbers really left the tree; equal text alone would also
      // pass if nothing were streamed. The replace handler keeps dump from throwing should a
      // placeholder not be valid UTF-8.
      EXPECT_LT(tree.dump(-1, ' ', false, cli::Json::error_handler_t::replace).size(),
                whole.dump().size() / 10);
    }
  }
}

// The text written as the values are mapped is the text dump() gives of their tree, byte for
// byte: escaped and non-ASCII texts, empty and nested values, long lists, every number.
TEST(JsonText, WritesWhatDumpWritesOfTheTree) {
  // Here no tree is built on the tested side: the sink appends text as the value is walked, and
  // the tree's dump serves only as the reference.
  support::CapturedSession session;
  constexpr double inf = std::numeric_limits<double>::infinity();
  // 30 by 170 makes 5100 numbers, so the matrix counts as a long list here too.
  host::Dense matrix(30, 170);
  // Mixes fractions with negative whole numbers: k = 3 gives 0.25, k = 4 gives -4.
  for (int k = 0; k < matrix.size(); ++k) matrix(k) = k % 3 == 0 ? 1.0 / (k + 1) : -0.0 - k;
  host::Sparse sparse(3, 2);
  sparse.insert(2, 1) = 1e-300;
  const Array empty_cell = Array::cell_row({});
  // 5e-324 is the smallest positive double, and the control character \x01 may appear in JSON only
  // in escaped form. The nested case puts empty and long values inside cells and structures, where
  // separators are easiest to get wrong.
  const struct {
    const char* name;
    Array value;
  } cases[] = {
      {"empty", Array()},
      {"numbers", Array::row({3, 0.5, -0.0, inf, -inf, std::nan(""), 1e300, 5e-324})},
      {"matrix", Array(matrix)},
      {"sparse", Array(sparse)},
      {"escaped and non-ASCII texts", Array::cell_row({Array("a \"b\"\\\t\x01"), Array("s² ±")})},
      {"empty values",
       support::record({{"none", Array()}, {"cell", empty_cell}, {"record", Array::structure()}})},
      {"nested",
       support::record({{"a b", Array::cell_row({empty_cell, Array(sparse), Array("")})},
                        {"r", support::record({{"m", Array(matrix)}})}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool matrix_form : {false, true}) {
      std::string text;
      cli::JsonText sink(text);
      if (matrix_form) {
        cli::write_matrix(sink, c.value);
      } else {
        cli::write_value(sink, c.value);
      }
      // The text is read while the sink still exists, so it must be complete as soon as the write
      // call returns.
      EXPECT_EQ(text, (matrix_form ? cli::matrix_json(c.value) : cli::value_json(c.value)).dump());
    }
  }
}

}  // namespace

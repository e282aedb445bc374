/*
 * Checks the host value type through small tables of cases: construction, sharing and copying,
 * reading, growth, deletion, and the exact text of the errors raised. Most tests build a value,
 * apply one operation and compare shape and elements through the helpers at the top, which read
 * elements column by column. Indices given to the value's own methods start at 1, while direct
 * access to the underlying Eigen matrices starts at 0. The tests share no state, and tables that
 * mutate values work on copies of their constant cases.
 */
#include "host/array.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/maths.hpp"
#include "host/session.hpp"
#include "support/problems.hpp"

namespace host {
namespace {

// The list fills the matrix column by column, so matrix(2, 3, {1, 2, 3, 4, 5, 6}) has the rows 1 3
// 5 and 2 4 6. It must hold exactly rows * cols numbers: the copy has no bounds check, and a short
// list would leave elements uninitialised.
Dense matrix(Index rows, Index cols, std::initializer_list<double> column_major) {
  Dense d(rows, cols);
  std::copy(column_major.begin(), column_major.end(), d.data());
  return d;
}

// Shape is checked apart from the elements because a row and a column with the same numbers give
// the same flat list. The comparison is exact, so expected values should be representable without
// rounding, and a NaN would never match.
void expect_values(const Array& a, Index rows, Index cols, std::vector<double> values) {
  EXPECT_EQ(a.rows(), rows);
  EXPECT_EQ(a.cols(), cols);
  EXPECT_EQ(a.values(), values);
}

// The whole message is compared, so rewording an error in the host means changing the expected
// text here too.
void expect_error(const std::function<void()>& f, const std::string& message) {
  EXPECT_EQ(support::error_of(f), message);
}

TEST(ArrayConstruction, KindsAndSizes) {
  struct Case {
    const char* name;
    Array value;
    Kind kind;
    Index rows, cols;
    const char* class_name;
  };
  // Empty values differ by kind: empty text is 0-by-0 like the empty double but stays char, and
  // the absent value is a kind of its own rather than an empty double.
  const Case cases[] = {
      {"empty", Array(), Kind::kDouble, 0, 0, "double"},
      {"scalar", Array(2.5), Kind::kDouble, 1, 1, "double"},
      {"column", Array::column({1, 2, 3}), Kind::kDouble, 3, 1, "double"},
      {"row", Array::row({1, 2}), Kind::kDouble, 1, 2, "double"},
      {"text", Array("abc"), Kind::kChar, 1, 3, "char"},
      {"empty text", Array(""), Kind::kChar, 0, 0, "char"},
      {"sparse zeros", Array(Sparse(4, 5)), Kind::kSparse, 4, 5, "sparse"},
      {"cell", Array::cell(2, 3), Kind::kCell, 2, 3, "cell"},
      {"structure", Array::structure(), Kind::kStruct, 1, 1, "struct"},
      {"absent", Array::absent(), Kind::kAbsent, 0, 0, "absent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.kind(), c.kind);
    EXPECT_EQ(c.value.rows(), c.rows);
    EXPECT_EQ(c.value.cols(), c.cols);
    EXPECT_EQ(c.value.class_name(), c.class_name);
  }
}

TEST(ArrayConstruction, AllZeroSparseHoldsNoElements) {
  const Array z(Sparse(1000000, 1000000));
  EXPECT_EQ(z.sparse().nonZeros(), 0);
  // The product is formed in Index because 10^12 does not fit a 32-bit int. Stored densely, that
  // many doubles would take 8 TB, so the value can only exist if zeros are not stored.
  EXPECT_EQ(z.numel(), Index{1000000} * 1000000);
}

// A sparse matrix handed over as an rvalue is taken over, not copied (Eigen's sparse matrix
// has no move constructor of its own); one given as an lvalue is copied and left as it was.
TEST(ArrayConstruction, SparseHandedOverKeepsItsStorage) {
  Sparse given = speye(3).sparse();
  // The buffer's address is the evidence here: the copy must have another address, while the value
  // built from the rvalue must report this same one.
  const double* values = given.valuePtr();
  const Array copied(given);
  EXPECT_NE(copied.sparse().valuePtr(), values);
  EXPECT_EQ(given.nonZeros(), 3);
  const Array taken(std::move(given));
  EXPECT_EQ(taken.sparse().valuePtr(), values);
  EXPECT_EQ(taken.sparse().nonZeros(), 3);
}

TEST(ArrayConstruction, CopyOfHoldsItsOwnCopyOfTheValues) {
  Dense source = matrix(2, 3, {1, 2, 3, 4, 5, 6});
  const Array a = Array::copy_of(source);
  // Writing to the source after the copy would show up in the array if the two shared storage.
  source(0, 0) = -1;
  expect_values(a, 2, 3, {1, 2, 3, 4, 5, 6});
  const Eigen::VectorXd v = Eigen::VectorXd::LinSpaced(3, 1, 3);
  expect_values(Array::copy_of(v), 3, 1, {1, 2, 3});
}

TEST(ArrayCopyOnWrite, ChangedCopyLeavesOriginal) {
  const Array original = Array::column({1, 2, 3});
  Array copy = original;
  EXPECT_TRUE(copy.shares_storage_with(original));
  copy.set(2, 20);
  EXPECT_FALSE(copy.shares_storage_with(original));
  EXPECT_EQ(original.values(), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(copy.values(), (std::vector<double>{1, 20, 3}));
}

TEST(ArrayCopyOnWrite, EveryMutationUnshares) {
  struct Case {
    const char* name;
    Array original;
    std::function<void(Array&)> change;
  };
  // Each change turns a 1 into a 9, so a changed copy can't compare equal to its original by
  // chance. A new mutating method needs a row here.
  const Case cases[] = {
      {"dense_mut", Array::row({1, 2}), [](Array& a) { a.dense_mut()(0, 0) = 9; }},
      {"sparse_mut", Array(speye(2)), [](Array& a) { a.sparse_mut().coeffRef(0, 0) = 9; }},
      {"assign", Array::row({1, 2}), [](Array& a) { a.assign(Array(1), Array(9)); }},
      {"set_cell", Array::cell_row({Array(1)}), [](Array& a) { a.set_cell(1, Array(9)); }},
      {"set_field",
       [] {
         // The field has to be set on a named object, so this starting value is built in a lambda
         // that is called on the spot.
         Array s = Array::structure();
         s.set_field("a", 1);
         return s;
       }(),
       [](Array& a) { a.set_field("a", 9); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Array before = c.original;
    Array copy = c.original;
    c.change(copy);
    // Both checks are needed. If a change wrote into storage shared by all three values, the
    // original and `before` would both show the 9 and this check would still pass; the next one
    // would then fail, because the copy would equal `before`.
    EXPECT_TRUE(isequal(c.original, before));
    EXPECT_FALSE(isequal(copy, before));
  }
}

TEST(ArrayAccess, NumericAndText) {
  const Array a(matrix(2, 2, {1, 2, 3, 4}));
  EXPECT_EQ(a.at(3), 3);
  EXPECT_EQ(a.at(2, 1), 2);
  EXPECT_EQ(Array("AB").at(2), 66);
  // Characters are also laid out by column: "acbd" in two rows reads "ab" and then "cd".
  EXPECT_EQ(Array::chars(2, 2, "acbd").row_text(2), "cd");
  EXPECT_EQ(Array(speye(3)).at(3, 3), 1);
  expect_error([&] { (void)a.at(5); }, "Index 5 is out of range for a 2-by-2 double");
  expect_error([&] { (void)a.scalar(); }, "A scalar is needed here, not a 2-by-2 double");
  expect_error([] { (void)Array::cell(1, 1).dense(); },
               "Dense access needs a dense double value, not a 1-by-1 cell");
}

TEST(ArrayCells, GrowAndRead) {
  Array c = Array::cell_row({Array(1), Array("x")});
  // Storing at position 4 of a 1-by-2 cell extends the row to four, and the skipped position 3
  // must read as an empty value.
  c.set_cell(4, Array(4));
  EXPECT_EQ(c.rows(), 1);
  EXPECT_EQ(c.cols(), 4);
  EXPECT_TRUE(c.cell_at(3).is_empty());
  EXPECT_TRUE(c.cell_at(1, 2).is_text("x"));
  expect_error([&] { (void)c.cell_at(5); }, "Cell index 5 is out of range for a 1-by-4 cell");
}

TEST(ArrayStructures, FieldsKeepTheirOrder) {
  Array s = Array::structure();
  s.set_field("b", 1);
  s.set_field("a", 2);
  // Setting an existing field replaces its value but keeps its place, so "b" stays ahead of "a".
  s.set_field("b", 3);
  EXPECT_EQ(s.field_names(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(s.field("b").scalar(), 3);
  s.remove_field("b");
  EXPECT_FALSE(s.has_field("b"));
  expect_error([&] { (void)s.field("zz"); }, "Reference to non-existent field 'zz'");
}

TEST(ArrayIndex, Reading) {
  const Array v = Array::row({10, 20, 30, 40});
  const Array col = Array::column({10, 20, 30});
  const Array m(matrix(2, 3, {1, 2, 3, 4, 5, 6}));
  struct Case {
    const char* name;
    Array got;
    Index rows, cols;
    std::vector<double> values;
  };
  // A vector indexed by a vector keeps its own orientation, whereas a matrix indexed by a vector
  // takes the shape of the index. For the mask, 10 20 30 40 compared with 15 gives 0 1 1 1, which
  // picks the last three elements.
  const Case cases[] = {
      {"row by column index keeps row", v.index(Array::column({4, 1})), 1, 2, {40, 10}},
      {"column by row index keeps column", col.index(Array::row({2, 3})), 2, 1, {20, 30}},
      {"matrix by index takes index shape", m.index(Array::row({6, 1})), 1, 2, {6, 1}},
      {"colon gives a column", m.index(Array::colon()), 6, 1, {1, 2, 3, 4, 5, 6}},
      {"mask", v.index(gt(v, Array(15))), 1, 3, {20, 30, 40}},
      {"row and column", m.index(Array(2), Array::row({3, 1})), 1, 2, {6, 2}},
      {"colon column", m.index(Array::colon(), Array(2)), 2, 1, {3, 4}},
      {"sparse columns",
       Array(speye(3)).index(Array::colon(), Array::row({3, 1})),
       3,
       2,
       {0, 0, 1, 1, 0, 0}},
      {"empty index", v.index(Array::zeros(1, 0)), 1, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_values(c.got.is_sparse() ? full(c.got) : c.got, c.rows, c.cols, c.values);
  }
  // The loop above expands sparse results before comparing them, so it can't tell whether the
  // result stayed sparse; this line does.
  EXPECT_TRUE(Array(speye(3)).index(Array::colon(), Array(1)).is_sparse());
  EXPECT_TRUE(Array("hello").index(Array::row({1, 5})).is_text("ho"));
}

TEST(ArrayIndex, BadIndicesRaise) {
  const Array v = Array::row({1, 2, 3});
  struct Case {
    Array index;
    const char* message;
  };
  const Case cases[] = {
      {Array(0), "Indexing: index must be a positive integer, not 0"},
      {Array(-1), "Indexing: index must be a positive integer, not -1"},
      {Array(1.5), "Indexing: index must be a positive integer, not 1.5"},
      {Array(4), "Indexing: index 4 is past the end (3 elements)"},
      {Array::cell(1, 1), "Indexing needs a numeric index, not a 1-by-1 cell"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    expect_error([&] { (void)v.index(c.index); }, c.message);
  }
  // With two subscripts the limit is the number of rows, here 1, not the 3 elements that bound a
  // linear index.
  expect_error([&] { (void)v.index(Array(2), Array(1)); },
               "Row indexing: index 2 is past the end (1 elements)");
}

TEST(ArrayAssign, GrowthAndDeletion) {
  struct Case {
    const char* name;
    Array start;
    std::function<void(Array&)> change;
    Index rows, cols;
    std::vector<double> values;
  };
  // Growth fills the gaps with zeros: setting (2, 3) to 5 in a 1-by-1 matrix gives the columns 1
  // 0, 0 0 and 0 5. Assigning an empty double deletes the selected elements, rows or columns, and
  // a vector keeps its orientation after deletion.
  const Case cases[] = {
      {"empty grows as a row", Array(), [](Array& a) { a.set(3, 7); }, 1, 3, {0, 0, 7}},
      {"column grows down",
       Array::column({1, 2}),
       [](Array& a) { a.set(4, 4); },
       4,
       1,
       {1, 2, 0, 4}},
      {"matrix grows by row and column",
       Array(matrix(1, 1, {1})),
       [](Array& a) { a.set(2, 3, 5); },
       2,
       3,
       {1, 0, 0, 0, 0, 5}},
      {"scalar expansion",
       Array::row({1, 2, 3}),
       [](Array& a) {
         a.assign(Array::row({1, 3}), Array(0));
       },
       1,
       3,
       {0, 2, 0}},
      {"mask assignment",
       Array::row({-1, 2, -3}),
       [](Array& a) { a.assign(lt(a, Array(0)), Array(0)); },
       1,
       3,
       {0, 2, 0}},
      {"delete from row",
       Array::row({1, 2, 3, 4}),
       [](Array& a) {
         a.assign(Array::row({2, 4}), Array());
       },
       1,
       2,
       {1, 3}},
      {"delete from column",
       Array::column({1, 2, 3}),
       [](Array& a) { a.assign(Array(1), Array()); },
       2,
       1,
       {2, 3}},
      {"delete a column",
       Array(matrix(2, 3, {1, 2, 3, 4, 5, 6})),
       [](Array& a) { a.assign(Array::colon(), Array(2), Array()); },
       2,
       2,
       {1, 2, 5, 6}},
      {"delete a row",
       Array(matrix(2, 3, {1, 2, 3, 4, 5, 6})),
       [](Array& a) { a.assign(Array(1), Array::colon(), Array()); },
       1,
       3,
       {2, 4, 6}},
      {"sub-block",
       Array::zeros(2, 2),
       [](Array& a) {
         a.assign(Array::colon(), Array(2), Array::column({8, 9}));
       },
       2,
       2,
       {0, 0, 8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Array a = c.start;
    c.change(a);
    expect_values(a, c.rows, c.cols, c.values);
  }
}

TEST(ArrayAssign, SparseStaysSparse) {
  Array s(Sparse(3, 3));
  s.assign(Array(2), Array(3), Array(5));
  // Writing at (4, 4) enlarges the 3-by-3 matrix, and only the two written elements may be stored
  // afterwards.
  s.set(4, 4, 1);
  ASSERT_TRUE(s.is_sparse());
  EXPECT_EQ(s.rows(), 4);
  EXPECT_EQ(s.sparse().nonZeros(), 2);
  EXPECT_EQ(s.at(2, 3), 5);
}

TEST(ArrayAssign, BadAssignmentsRaise) {
  Array m = Array::zeros(2, 2);
  expect_error(
      [&] {
        m.assign(Array::row({1, 2}), Array::row({1, 2, 3}));
      },
      "Assignment needs 2 elements or a scalar, not a 1-by-3 double");
  // A linear index past the end doesn't say which dimension of a matrix should grow, so this
  // raises, while the same call on a vector or an empty value extends it. The message still
  // reports 2-by-2, so the failed assignment before it must not have altered the shape.
  expect_error([&] { m.set(7, 1.0); },
               "Assignment by linear index 7 cannot grow a 2-by-2 double matrix");
  expect_error([&] { m.assign(Array(1), Array(1), Array()); },
               "Deletion from a 2-by-2 double needs a colon for the rows or the columns");
  expect_error([&] { m.assign(Array(1), Array::cell(1, 1)); },
               "Assignment cannot store a 1-by-1 cell in a double value");
}

TEST(ArrayShape, ReshapeAndColumn) {
  const Array m(matrix(2, 3, {1, 2, 3, 4, 5, 6}));
  expect_values(m.reshaped(3, 2), 3, 2, {1, 2, 3, 4, 5, 6});
  expect_values(m.as_column(), 6, 1, {1, 2, 3, 4, 5, 6});
  EXPECT_TRUE(Array(speye(2)).as_column().is_sparse());
  EXPECT_TRUE(transpose(Array::absent()).is_empty());
  // An absent value reshapes like an empty one: 0-by-3 holds no elements, so the counts agree and
  // the three columns are kept. The last case fails because 4-by-2 needs 8 elements and the matrix
  // has 6.
  EXPECT_EQ(Array::absent().reshaped(0, 3).cols(), 3);
  expect_error([&] { (void)m.reshaped(4, 2); },
               "reshape: a 2-by-3 double cannot be reshaped to 4-by-2");
}

}  // namespace
}  // namespace host

// The host's value: every input, output and intermediate of the system is an Array.
//
// An Array is a two-dimensional value of one kind: a dense or sparse double matrix, a
// character matrix (a text is a 1-by-n row), a cell array, a 1-by-1 structure with ordered
// named fields, or a function object. The empty value is the 0-by-0 dense matrix. A distinct
// absent marker stands for an input that was not supplied (and for an output slot nobody set).
//
// Storage is shared and copy-on-write: copying an Array is a reference-count increment, and
// the first mutating access of a shared payload makes a private copy. Indices are 1-based and
// column-major throughout; all errors go through the host error service (session.hpp).
#pragma once

#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host {

using Index = Eigen::Index;
using Dense = Eigen::MatrixXd;
using Sparse = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

class Array;
class Callable;
class CallableInto;

enum class Kind { kAbsent, kDouble, kSparse, kChar, kCell, kStruct, kFunction };

// Something that can be called with Arrays: a native C++ function, a host-language
// expression or anonymous function, a named function handle.
class Callable {
 public:
  virtual ~Callable() = default;
  // Runs the function with the given inputs; returns exactly max(nout, 1) values (the first
  // may be the empty value when the function returns nothing). Raises host errors.
  virtual std::vector<Array> call(std::span<const Array> args, int nout) const = 0;
  // How the function shows as text: its name, or its formula for an expression.
  virtual std::string text() const = 0;
  // The name a named function is known by; empty for anonymous functions and expressions.
  virtual std::string name() const { return {}; }
  // True for host-language inline expression objects (the derivative check skips them).
  virtual bool is_inline() const { return false; }
  // The function for another thread to call while this one is called too: a copy with mutable
  // state of its own (made on the thread that holds this one), called on that thread in a
  // session of its own. Null (the default) when the function cannot be called from several
  // threads at once; a caller then calls it on one thread only.
  virtual std::shared_ptr<const Callable> for_worker() const { return nullptr; }
  // True when several threads may call the function at once as it is: it keeps nothing between
  // calls and calls only functions of that kind (a worker then takes it without a copy).
  virtual bool shareable() const { return false; }
  // The function as one writing into its caller's slots, or null when it returns its values.
  virtual const CallableInto* as_into() const { return nullptr; }
};

class Array {
 public:
  // --- construction -------------------------------------------------------------------
  Array();                                                 // the empty 0-by-0 double matrix
  Array(double value);                                     // NOLINT: a scalar converts implicitly
  Array(int value) : Array(static_cast<double>(value)) {}  // NOLINT
  Array(Dense matrix);                                     // NOLINT
  Array(const Sparse& matrix);                             // NOLINT
  Array(Sparse&& matrix);                                  // NOLINT: takes the storage over
  Array(const char* text);                                 // NOLINT: a 1-by-n character row
  Array(std::string_view text);                            // NOLINT
  Array(const std::string& text) : Array(std::string_view(text)) {}  // NOLINT

  static Array absent();
  static Array zeros(Index rows, Index cols);
  // A dense value holding a copy of `values` (made in storage the session kept, when it has some).
  static Array copy_of(const Eigen::Ref<const Dense>& values);
  static Array column(std::span<const double> values);  // n-by-1
  static Array column(std::initializer_list<double> values);
  static Array row(std::initializer_list<double> values);                     // 1-by-n
  static Array chars(Index rows, Index cols, std::string column_major_data);  // char matrix
  static Array cell(Index rows, Index cols);           // cell of empty values
  static Array cell_row(std::vector<Array> elements);  // 1-by-n cell
  static Array structure();                            // 1-by-1 structure, no fields
  static Array function(std::shared_ptr<const Callable> fn);
  static Array logical(bool b) { return Array(b ? 1.0 : 0.0).as_logical(); }

  // --- kind and size ------------------------------------------------------------------
  Kind kind() const { return kind_; }
  bool is_absent() const { return kind_ == Kind::kAbsent; }
  bool is_double() const { return kind_ == Kind::kDouble; }  // dense numeric
  bool is_sparse() const { return kind_ == Kind::kSparse; }
  bool is_numeric() const { return is_double() || is_sparse(); }
  bool is_char() const { return kind_ == Kind::kChar; }
  bool is_cell() const { return kind_ == Kind::kCell; }
  bool is_struct() const { return kind_ == Kind::kStruct; }
  bool is_function() const { return kind_ == Kind::kFunction; }
  bool is_empty() const { return numel() == 0; }  // absent counts as empty
  bool is_scalar() const { return rows_ == 1 && cols_ == 1; }
  bool is_vector() const { return (rows_ == 1 || cols_ == 1) && numel() >= 1; }
  Index rows() const { return rows_; }
  Index cols() const { return cols_; }
  Index numel() const { return rows_ * cols_; }
  Index length() const { return numel() == 0 ? 0 : std::max(rows_, cols_); }
  std::string class_name()
      const;  // "double", "sparse", "char", "cell", "struct", "function_handle"
  // A numeric value marked as the outcome of a test (comparisons, not, and, or, isnan, ...):
  // as an index it is a mask of the positions to take. Any arithmetic drops the mark.
  bool is_logical() const { return logical_; }
  Array as_logical() const;  // the same values marked logical (numeric values only)
  Array as_numeric() const;  // the same values without the logical mark

  // --- numeric access -----------------------------------------------------------------
  // Dense view of a numeric (or char, as codes) value; a sparse value is converted (copy).
  Dense to_dense() const;
  // Borrowed dense storage of a dense value (error for other kinds).
  const Dense& dense() const;
  Dense& dense_mut();            // unshares first; change values only, never the size
  const Sparse& sparse() const;  // borrowed sparse storage (error for other kinds)
  Sparse& sparse_mut();          // unshares first; change values only, never the size
  // True when this value alone holds its storage (a change would need no copy).
  bool owns_storage() const { return payload_ != nullptr && payload_.use_count() == 1; }
  // True when this value and `other` share one storage (an unchanged copy).
  bool shares_storage_with(const Array& other) const {
    return payload_ != nullptr && payload_ == other.payload_;
  }
  Sparse to_sparse() const;  // any numeric value as sparse
  double scalar() const;     // the single element of a 1-by-1 numeric or char value
  double at(Index i) const;  // 1-based linear index, numeric or char (error out of range)
  double at(Index i, Index j) const;
  std::vector<double> values() const;  // all elements in column order

  // --- text ---------------------------------------------------------------------------
  std::string text() const;             // a char value's characters in column order (row for a row)
  std::string row_text(Index r) const;  // row r (1-based) of a char matrix
  bool is_text(std::string_view s) const;  // a text row equal to s (compared in place)

  // --- cells --------------------------------------------------------------------------
  const Array& cell_at(Index i) const;  // 1-based linear index
  const Array& cell_at(Index i, Index j) const;
  void set_cell(Index i, Array value);  // grows a cell as needed (row growth for 1-by-n)
  std::span<const Array> cell_elements() const;

  // --- structures ---------------------------------------------------------------------
  bool has_field(std::string_view name) const;
  const Array& field(std::string_view name) const;     // error when missing
  void set_field(std::string_view name, Array value);  // appends a new field at the end
  void remove_field(std::string_view name);
  const std::vector<std::string>& field_names() const;

  // --- functions ----------------------------------------------------------------------
  const std::shared_ptr<const Callable>& callable() const;

  // --- indexing (1-based; each index Array is a numeric vector, a logical mask, or the colon) ---
  static Array colon();  // ':' as an index
  bool is_colon() const;
  Array index(const Array& i) const;
  Array index(const Array& i, const Array& j) const;
  void assign(const Array& i, const Array& value);  // grows with zeros; empty value deletes
  void assign(const Array& i, const Array& j, const Array& value);
  void set(Index i, double value);           // 1-based linear, grows a vector as needed
  void set(Index i, Index j, double value);  // grows with zeros
  Array reshaped(Index rows, Index cols) const;
  Array as_column() const;  // all elements in column order as one column (keeps sparse/char)

 private:
  struct Payload;
  Kind kind_ = Kind::kDouble;
  Index rows_ = 0;
  Index cols_ = 0;
  bool logical_ = false;
  std::shared_ptr<Payload> payload_;
  Payload& mutable_payload();
  friend struct ArrayAccess;
};

// The largest index or size a number may stand for: beyond 2^53 a double no longer holds
// every integer, and every Index cast from a double stays far from overflow.
inline constexpr double kLargestIndex = 9007199254740992.0;

// The 1-based position a number stands for as an index; raises unless it is a positive integer
// no larger than kLargestIndex (`op` names the operation in the message).
Index index_from(double v, std::string_view op);

// Sparse storage indexes rows and columns with int, and keeps one column start per column.
inline constexpr Index kLargestSparseSize = 2147483646;
// Raises unless a rows-by-cols sparse matrix has sizes from 0 to kLargestSparseSize and its
// column starts fit the memory budget (`op` names the operation).
void check_sparse_size(std::string_view op, Index rows, Index cols);

// Storage for a rows-by-cols dense value, its elements unset: spare storage the scoped session
// kept from a large value of that size when it has some (see Session::keep_spare), else new.
Dense dense_storage(Index rows, Index cols);

// "2-by-3": the size of a value as our messages name it.
std::string size_text(const Array& a);

}  // namespace host

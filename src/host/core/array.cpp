// The Array value: one shared, copy-on-write payload per value, holding the storage of its
// kind (dense or sparse matrix, characters, cells, structure fields or a function object).
// Construction, kind and size, and element, text, cell, structure and function access live
// here; indexing and assignment by index in array_index.cpp.

#include "host/array.hpp"

#include <algorithm>
#include <variant>

#include "host/array_storage.hpp"
#include "host/session.hpp"

namespace host {

using namespace array_detail;

// Storage below this size is not charged: it is bounded by the values that hold it.
constexpr std::int64_t kChargedBytes = 4096;

// Counts the payload's own storage only. A cell or structure counts the handles of its elements,
// not what they hold, because each element's payload is charged by itself when it is made. A
// function object counts as 0 and so is never charged.
std::int64_t Array::Payload::bytes() const {
  struct Size {
    std::int64_t operator()(const Dense& d) const { return d.size() * sizeof(double); }
    std::int64_t operator()(const Sparse& s) const {
      // Each nonzero takes a value and a row index, and each column a start, plus one closing
      // start. With 4-byte ints, 10 nonzeros in 3 columns take 10 * 12 + 4 * 4 = 136 bytes.
      return s.nonZeros() * (sizeof(double) + sizeof(int)) + (s.outerSize() + 1) * sizeof(int);
    }
    std::int64_t operator()(const std::string& t) const { return t.size(); }
    std::int64_t operator()(const std::vector<Array>& c) const { return c.size() * sizeof(Array); }
    std::int64_t operator()(const StructFields& f) const {
      return f.values.size() * (sizeof(Array) + sizeof(std::string));
    }
    std::int64_t operator()(const std::shared_ptr<const Callable>&) const { return 0; }
  };
  return std::visit(Size{}, data);
}

void Array::Payload::charge(Index rows, Index cols, std::string_view kind) {
  // Comes before the new measure so that a payload charged again after growing is not counted
  // twice.
  uncharge();
  const std::int64_t need = bytes();
  // 511 doubles take 4088 bytes and go uncharged; 512 take 4096 and are charged.
  if (need < kChargedBytes) return;
  Session& s = Session::current();
  // make_room is asked only once the budget has refused, and the charge is tried again only if it
  // reports success.
  if (!s.memory().try_charge(need) && !(s.make_room(need) && s.memory().try_charge(need))) {
    check_memory(
        static_cast<double>(need),
        "a " + std::to_string(rows) + "-by-" + std::to_string(cols) + " " + std::string(kind));
  }
  // The payload keeps the budget it was charged to along with the amount, so that the same amount
  // can go back to the same budget.
  budget = s.shared_memory();
  charged = need;
}

// Sparse storage indexes rows and columns with int, and keeps one column start per column.
void check_sparse_size(std::string_view op, Index rows, Index cols) {
  // A separate test is needed because a negative size would pass the upper limit below.
  if (rows < 0 || cols < 0) {
    raise(std::string(op) + ": sizes must not be negative, not " + std::to_string(rows) + "-by-" +
          std::to_string(cols));
  }
  if (rows > kLargestSparseSize || cols > kLargestSparseSize) {
    raise(std::string(op) + ": a " + std::to_string(rows) + "-by-" + std::to_string(cols) +
          " sparse matrix is too large (each size at most " + std::to_string(kLargestSparseSize) +
          ")");
  }
  // Column starts, and the row starts of the transposed copy that assembly from triplets makes.
  check_memory(static_cast<double>(rows + cols + 2) * sizeof(int),
               "a " + std::to_string(rows) + "-by-" + std::to_string(cols) + " sparse matrix");
}

namespace array_detail {

const Dense& empty_dense() {
  // A static object, because dense() returns a reference and a value without a payload has no
  // matrix of its own to refer to.
  static const Dense kEmpty;
  return kEmpty;
}

const Array& empty_array() {
  static const Array kEmpty;
  return kEmpty;
}

std::string kind_name(Kind k) {
  // There is no default case: a kind missing from the list ends at "unknown" below.
  switch (k) {
    case Kind::kAbsent:
      return "absent";
    case Kind::kDouble:
      return "double";
    case Kind::kSparse:
      return "sparse";
    case Kind::kChar:
      return "char";
    case Kind::kCell:
      return "cell";
    case Kind::kStruct:
      return "struct";
    case Kind::kFunction:
      return "function_handle";
  }
  return "unknown";
}

std::string describe(const Array& a) { return size_text(a) + " " + a.class_name(); }

[[noreturn]] void wrong_kind(std::string_view op, const Array& a, std::string_view expected) {
  raise(std::string(op) + " needs " + std::string(expected) + ", not a " + describe(a));
}

}  // namespace array_detail

namespace {

// Elements come out column by column, the order in which the matrix stores them.
std::vector<double> dense_seq(const Dense& d) { return {d.data(), d.data() + d.size()}; }

}  // namespace

std::string size_text(const Array& a) {
  return std::to_string(a.rows()) + "-by-" + std::to_string(a.cols());
}

// --- construction ---------------------------------------------------------------------------

Array::Array() = default;

// The elements are not set: resize leaves them uninitialised, and spare storage may hold old
// numbers. A caller must write every one of them, as copy_of does. Without a scoped session, or
// when it has no spare of this size, the storage is newly allocated.
Dense dense_storage(Index rows, Index cols) {
  Dense d;
  Session* s = Session::scoped();
  if (s == nullptr || !s->take_spare(rows, cols, d)) d.resize(rows, cols);
  return d;
}

// Makes no charge, since 8 bytes lie far below the charging threshold.
Array::Array(double value) : rows_(1), cols_(1) {
  Dense d(1, 1);
  d(0, 0) = value;
  payload_ = std::make_shared<Payload>(std::move(d));
}

// The sizes must be read before the matrix is moved into the payload. Members are initialised in
// the order of their declaration, so payload_ has to be declared after rows_ and cols_.
Array::Array(Dense matrix)
    : rows_(matrix.rows()),
      cols_(matrix.cols()),
      payload_(std::make_shared<Payload>(std::move(matrix))) {
  payload_->charge(rows_, cols_, "double");
}

// Copies first and hands the copy to the constructor below, so the caller's matrix keeps its
// contents.
Array::Array(const Sparse& matrix) : Array(Sparse(matrix)) {}

Array::Array(Sparse&& matrix)
    : kind_(Kind::kSparse),
      rows_(matrix.rows()),
      cols_(matrix.cols()),
      payload_(std::make_shared<Payload>()) {
  // Eigen's sparse matrix has no move constructor (a "move" copies): swap the storage in.
  Sparse& stored = payload_->data.emplace<Sparse>();
  stored.swap(matrix);
  // Compressing before the charge removes gaps between columns, so the storage agrees with what
  // bytes() counts.
  stored.makeCompressed();
  payload_->charge(rows_, cols_, "sparse");
}

Array::Array(const char* text) : Array(std::string_view(text)) {}

// Empty text becomes 0-by-0, not 1-by-0; "fun" becomes 1-by-3.
Array::Array(std::string_view text)
    : kind_(Kind::kChar),
      rows_(text.empty() ? 0 : 1),
      cols_(static_cast<Index>(text.size())),
      payload_(std::make_shared<Payload>(std::string(text))) {
  payload_->charge(rows_, cols_, "char");
}

// Has no payload, like the empty value, and differs from it by kind alone. Calls fill their output
// list with it, so an output the function did not set can be told from one set to empty.
Array Array::absent() {
  Array a;
  a.kind_ = Kind::kAbsent;
  return a;
}

Array Array::zeros(Index rows, Index cols) { return Array(Dense(Dense::Zero(rows, cols))); }

Array Array::copy_of(const Eigen::Ref<const Dense>& values) {
  Dense d = dense_storage(values.rows(), values.cols());
  // The sizes already agree, so the assignment writes into the storage obtained above and does not
  // allocate again.
  d = values;
  return Array(std::move(d));
}

Array Array::column(std::span<const double> values) {
  // An empty list gives a 0-by-1 value, not 0-by-0; row() gives 1-by-0 in the same way.
  Dense d(static_cast<Index>(values.size()), 1);
  std::copy(values.begin(), values.end(), d.data());
  return Array(std::move(d));
}

Array Array::column(std::initializer_list<double> values) {
  return column(std::span<const double>(values.begin(), values.size()));
}

Array Array::row(std::initializer_list<double> values) {
  Dense d(1, static_cast<Index>(values.size()));
  std::copy(values.begin(), values.end(), d.data());
  return Array(std::move(d));
}

// The characters run down the columns: chars(2, 3, "adbecf") has the rows "abc" and "def".
Array Array::chars(Index rows, Index cols, std::string column_major_data) {
  if (static_cast<Index>(column_major_data.size()) != rows * cols) {
    raise("chars: " + std::to_string(column_major_data.size()) + " characters cannot fill a " +
          std::to_string(rows) + "-by-" + std::to_string(cols) + " character matrix");
  }
  return ArrayAccess::make(Kind::kChar, rows, cols, std::move(column_major_data));
}

Array Array::cell(Index rows, Index cols) {
  // Checked before the elements are allocated. The product is formed in double so that huge sizes
  // cannot overflow the integer type on the way to the check.
  check_memory(static_cast<double>(rows) * static_cast<double>(cols) * sizeof(Array),
               "a " + std::to_string(rows) + "-by-" + std::to_string(cols) + " cell");
  return ArrayAccess::make(Kind::kCell, rows, cols, Cells(static_cast<std::size_t>(rows * cols)));
}

Array Array::cell_row(std::vector<Array> elements) {
  // The count is taken before the vector is moved away. No elements give a 0-by-0 cell.
  const Index n = static_cast<Index>(elements.size());
  return ArrayAccess::make(Kind::kCell, n == 0 ? 0 : 1, n, std::move(elements));
}

Array Array::structure() { return ArrayAccess::make(Kind::kStruct, 1, 1, StructFields{}); }

Array Array::function(std::shared_ptr<const Callable> fn) {
  // Refusing null here lets Session::call use the callable of a function value without testing it.
  if (!fn) raise("A function object needs a function to call");
  return ArrayAccess::make(Kind::kFunction, 1, 1, std::move(fn));
}

// The copy-on-write step: every write to shared storage must pass through here. A payload held by
// this value alone is changed in place; a shared one is copied first, so the other holders keep
// the old contents. The reference must not be kept across a copy of the value, since a later write
// through it would then show in both.
Array::Payload& Array::mutable_payload() {
  if (!payload_) {
    // Only the empty dense value and the absent marker carry no payload.
    kind_ = Kind::kDouble;
    payload_ = std::make_shared<Payload>(Dense(rows_, cols_));
    payload_->charge(rows_, cols_, "double");
  } else if (payload_.use_count() > 1) {
    // Copying a cell or structure payload copies handles only; the elements stay shared until they
    // are written themselves. The new storage is charged on its own account.
    payload_ = std::make_shared<Payload>(*payload_);
    payload_->charge(rows_, cols_, class_name());
  }
  return *payload_;
}

// Goes by the storage kind alone, so the logical flag does not show in the name.
std::string Array::class_name() const { return kind_name(kind_); }

// Only the flag changes: the copy shares the payload and the numbers are not turned into 0 and 1,
// so a 3 stays 3.
Array Array::as_logical() const {
  if (!is_numeric()) wrong_kind("logical", *this, "a numeric value");
  Array a = *this;
  a.logical_ = true;
  return a;
}

Array Array::as_numeric() const {
  Array a = *this;
  a.logical_ = false;
  return a;
}

// --- numeric access -----------------------------------------------------------------------

Dense Array::to_dense() const {
  switch (kind_) {
    case Kind::kDouble:
      return dense();
    case Kind::kSparse:
      // A sparse matrix made dense holds every zero: its size must fit the budget first.
      check_memory(static_cast<double>(rows_) * static_cast<double>(cols_) * sizeof(double),
                   "a full copy of a " + describe(*this));
      return Dense(sparse());
    case Kind::kChar: {
      Dense d(rows_, cols_);
      const std::string& s = ArrayAccess::get<std::string>(*this);
      for (std::size_t k = 0; k < s.size(); ++k) {
        // The step through unsigned char keeps codes above 127 positive: the byte 0xE9 gives 233,
        // not -23.
        d.data()[k] = static_cast<double>(static_cast<unsigned char>(s[k]));
      }
      return d;
    }
    case Kind::kAbsent:
      return Dense();
    default:
      wrong_kind("A numeric operation", *this, "a numeric value");
  }
}

const Dense& Array::dense() const {
  if (kind_ != Kind::kDouble) wrong_kind("Dense access", *this, "a dense double value");
  // A default-constructed value has no payload and reads as the shared empty matrix.
  return payload_ ? std::get<Dense>(payload_->data) : empty_dense();
}

// For changing elements, not the size: rows_, cols_ and the memory charge are not updated from
// what is done through the reference. Taking it may copy the storage, so read-only code should use
// dense().
Dense& Array::dense_mut() {
  if (kind_ != Kind::kDouble) wrong_kind("Dense access", *this, "a dense double value");
  return std::get<Dense>(mutable_payload().data);
}

const Sparse& Array::sparse() const {
  if (kind_ != Kind::kSparse) wrong_kind("Sparse access", *this, "a sparse value");
  return std::get<Sparse>(payload_->data);
}

Sparse& Array::sparse_mut() {
  if (kind_ != Kind::kSparse) wrong_kind("Sparse access", *this, "a sparse value");
  return std::get<Sparse>(mutable_payload().data);
}

Sparse Array::to_sparse() const {
  if (kind_ == Kind::kSparse) return sparse();
  // With reference and tolerance both 0, only exact zeros are dropped; an element of 1e-300 is
  // kept.
  return to_dense().sparseView(0.0, 0.0);
}

// A single character counts as a scalar and gives its code, so "A" gives 65.
double Array::scalar() const {
  if (!is_scalar() || !(is_numeric() || is_char())) {
    raise("A scalar is needed here, not a " + describe(*this));
  }
  return at(1);
}

// Indexes start at 1 and run down the columns, whatever the storage.
double Array::at(Index i) const {
  if (!(is_numeric() || is_char())) wrong_kind("Element access", *this, "a numeric value");
  if (i < 1 || i > numel()) {
    raise("Index " + std::to_string(i) + " is out of range for a " + describe(*this));
  }
  const Index k = i - 1;
  switch (kind_) {
    case Kind::kDouble:
      return dense().data()[k];
    case Kind::kSparse:
      // In a 3-by-2 matrix, index 5 has k = 4, so row 4 % 3 = 1 and column 4 / 3 = 1 from zero:
      // the second row of the second column. The range check above rules out rows_ = 0. A position
      // that is not stored reads as 0.
      return sparse().coeff(k % rows_, k / rows_);
    default:
      return static_cast<unsigned char>(
          ArrayAccess::get<std::string>(*this)[static_cast<std::size_t>(k)]);
  }
}

double Array::at(Index i, Index j) const {
  // Each index needs its own check: in a 3-by-2 value, (4,1) would become the linear index 4,
  // which is in range but belongs to (1,2).
  if (i < 1 || i > rows_ || j < 1 || j > cols_) {
    raise("Index (" + std::to_string(i) + "," + std::to_string(j) + ") is out of range for a " +
          describe(*this));
  }
  return at(i + (j - 1) * rows_);
}

std::vector<double> Array::values() const {
  // A dense value is copied once, straight from its storage; other kinds are first made dense.
  if (kind_ == Kind::kDouble) return dense_seq(dense());
  return dense_seq(to_dense());
}

// --- text --------------------------------------------------------------------------------

std::string Array::text() const {
  if (kind_ != Kind::kChar) wrong_kind("Text access", *this, "a character value");
  // Text of several rows comes back column by column; row_text reads a single row in order.
  return ArrayAccess::get<std::string>(*this);
}

bool Array::is_text(std::string_view s) const {
  // The row test matters because a 3-by-1 column of the letters f, u, n has the same storage as
  // "fun". Empty text, with 0 rows, still matches an empty string. A value that is not text gives
  // false and no error.
  return is_char() && rows_ <= 1 && ArrayAccess::get<std::string>(*this) == s;
}

std::string Array::row_text(Index r) const {
  if (kind_ != Kind::kChar) wrong_kind("Text access", *this, "a character value");
  if (r < 1 || r > rows_) {
    raise("Row " + std::to_string(r) + " is out of range for a " + describe(*this));
  }
  const std::string& s = ArrayAccess::get<std::string>(*this);
  std::string out(static_cast<std::size_t>(cols_), ' ');
  // Characters of one row lie rows_ apart: row 2 of a 2-by-3 value reads positions 1, 3 and 5.
  // Trailing blanks are kept.
  for (Index j = 0; j < cols_; ++j)
    out[static_cast<std::size_t>(j)] = s[static_cast<std::size_t>(r - 1 + j * rows_)];
  return out;
}

// --- cells -------------------------------------------------------------------------------

const Array& Array::cell_at(Index i) const {
  if (kind_ != Kind::kCell) wrong_kind("Cell access", *this, "a cell");
  if (i < 1 || i > numel()) {
    raise("Cell index " + std::to_string(i) + " is out of range for a " + describe(*this));
  }
  // The reference points into the payload, so it must not outlive the value or a change to it.
  return ArrayAccess::get<Cells>(*this)[static_cast<std::size_t>(i - 1)];
}

const Array& Array::cell_at(Index i, Index j) const {
  if (i < 1 || i > rows_ || j < 1 || j > cols_) {
    raise("Cell index (" + std::to_string(i) + "," + std::to_string(j) +
          ") is out of range for a " + describe(*this));
  }
  return cell_at(i + (j - 1) * rows_);
}

void Array::set_cell(Index i, Array value) {
  // An empty or absent value turns into a cell on its first assignment, so a caller can start from
  // Array().
  if (kind_ == Kind::kAbsent || (kind_ == Kind::kDouble && numel() == 0)) *this = cell(0, 0);
  if (kind_ != Kind::kCell) wrong_kind("Cell assignment", *this, "a cell");
  // Must come before the growth test: an index of 0 is not above numel() and would reach the
  // element access as position -1.
  if (i < 1) raise("Cell index " + std::to_string(i) + " must be a positive integer");
  if (i > numel()) {
    // One index does not say whether a matrix of cells should gain rows or columns, so only
    // vectors and empty cells grow.
    if (rows_ > 1 && cols_ > 1) {
      raise("Cell index " + std::to_string(i) + " cannot grow a " + describe(*this));
    }
    Cells& c = ArrayAccess::get_mut<Cells>(*this);
    // Asks only for the added elements, before the resize: going from 2 to 10 checks room for 8.
    check_memory(static_cast<double>(i - numel()) * sizeof(Array), "growing a cell");
    c.resize(static_cast<std::size_t>(i));
    // A column stays a column: 3-by-1 assigned at 5 becomes 5-by-1. A row, a single cell or a
    // 0-by-0 one becomes 1-by-i. Elements skipped over hold the empty value.
    if (rows_ > 1) {
      rows_ = i;
    } else {
      rows_ = 1;
      cols_ = i;
    }
    // The charge still reflects the old length until this runs.
    ArrayAccess::recharge(*this);
  }
  ArrayAccess::get_mut<Cells>(*this)[static_cast<std::size_t>(i - 1)] = std::move(value);
}

std::span<const Array> Array::cell_elements() const {
  if (kind_ != Kind::kCell) wrong_kind("Cell access", *this, "a cell");
  return ArrayAccess::get<Cells>(*this);
}

// --- structures --------------------------------------------------------------------------

namespace {

// Names are compared exactly, including case. The position serves both names and values, which
// must therefore stay in step; -1 means no such field.
std::ptrdiff_t field_position(const StructFields& f, std::string_view name) {
  const auto it = std::find(f.names.begin(), f.names.end(), name);
  return it == f.names.end() ? -1 : it - f.names.begin();
}

}  // namespace

// A value that is not a structure gives false, where field() raises.
bool Array::has_field(std::string_view name) const {
  return kind_ == Kind::kStruct && field_position(ArrayAccess::get<StructFields>(*this), name) >= 0;
}

const Array& Array::field(std::string_view name) const {
  if (kind_ != Kind::kStruct) wrong_kind("Field access", *this, "a structure");
  const StructFields& f = ArrayAccess::get<StructFields>(*this);
  const std::ptrdiff_t k = field_position(f, name);
  if (k < 0) raise("Reference to non-existent field '" + std::string(name) + "'");
  return f.values[static_cast<std::size_t>(k)];
}

void Array::set_field(std::string_view name, Array value) {
  if (kind_ == Kind::kAbsent || (kind_ == Kind::kDouble && numel() == 0)) *this = structure();
  if (kind_ != Kind::kStruct) wrong_kind("Field assignment", *this, "a structure");
  StructFields& f = ArrayAccess::get_mut<StructFields>(*this);
  const std::ptrdiff_t k = field_position(f, name);
  // Replacing a value keeps the field's place; a new field goes last, so field_names() lists
  // fields in the order they were first set.
  if (k >= 0) {
    f.values[static_cast<std::size_t>(k)] = std::move(value);
  } else {
    f.names.emplace_back(name);
    f.values.push_back(std::move(value));
  }
}

void Array::remove_field(std::string_view name) {
  if (kind_ != Kind::kStruct) wrong_kind("Field removal", *this, "a structure");
  StructFields& f = ArrayAccess::get_mut<StructFields>(*this);
  const std::ptrdiff_t k = field_position(f, name);
  if (k < 0) raise("Reference to non-existent field '" + std::string(name) + "'");
  // Both lists lose the same position, or every later name would be paired with the wrong value.
  f.names.erase(f.names.begin() + k);
  f.values.erase(f.values.begin() + k);
}

const std::vector<std::string>& Array::field_names() const {
  if (kind_ != Kind::kStruct) wrong_kind("Field names", *this, "a structure");
  return ArrayAccess::get<StructFields>(*this).names;
}

// --- functions ---------------------------------------------------------------------------

const std::shared_ptr<const Callable>& Array::callable() const {
  if (kind_ != Kind::kFunction) wrong_kind("A call", *this, "a function object");
  // A reference to the stored pointer; a caller that must outlive this value has to copy the
  // pointer.
  return ArrayAccess::get<std::shared_ptr<const Callable>>(*this);
}

}  // namespace host

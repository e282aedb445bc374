// The storage behind an Array, shared by the two files that implement it: construction and
// access (array.cpp) and indexing (array_index.cpp). Nothing else includes this header.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/array.hpp"
#include "host/session.hpp"

namespace host {

struct StructFields {
  std::vector<std::string> names;
  std::vector<Array> values;
};

struct Array::Payload {
  std::variant<Dense,
               Sparse,
               std::string,
               std::vector<Array>,
               StructFields,
               std::shared_ptr<const Callable>>
      data;
  // The budget charged for this storage (null for small storage) and the bytes charged.
  std::shared_ptr<MemoryBudget> budget;
  std::int64_t charged = 0;

  Payload() = default;
  explicit Payload(decltype(data) d) : data(std::move(d)) {}
  // A copy holds storage of its own, charged anew.
  Payload(const Payload& other) : data(other.data) {}
  // Large dense storage goes back to the scoped session for the next result of its size.
  ~Payload() {
    uncharge();
    if (auto* d = std::get_if<Dense>(&data)) {
      if (Session* s = Session::scoped()) s->keep_spare(std::move(*d));
    }
  }

  std::int64_t bytes() const;
  // Charges the storage to the current session's budget when it is large; raises "out of
  // memory" naming `what` when it does not fit.
  void charge(Index rows, Index cols, std::string_view kind);
  void uncharge() {
    if (budget) budget->release(charged);
    budget = nullptr;
    charged = 0;
  }
};

// Friend of Array: builds values of any kind from their storage.
struct ArrayAccess {
  template <typename T>
  static Array make(Kind kind, Index rows, Index cols, T storage) {
    Array a;
    a.kind_ = kind;
    a.rows_ = rows;
    a.cols_ = cols;
    a.payload_ = std::make_shared<Array::Payload>(std::move(storage));
    a.payload_->charge(rows, cols, a.class_name());
    return a;
  }
  template <typename T>
  static const T& get(const Array& a) {
    return std::get<T>(a.payload_->data);
  }
  template <typename T>
  static T& get_mut(Array& a) {
    return std::get<T>(a.mutable_payload().data);
  }
  static void set_size(Array& a, Index rows, Index cols) {
    a.rows_ = rows;
    a.cols_ = cols;
  }
  static bool has_payload(const Array& a) { return a.payload_ != nullptr; }
  // Charges a payload again after its storage grew in place.
  static void recharge(Array& a) { a.payload_->charge(a.rows_, a.cols_, a.class_name()); }
};

namespace array_detail {

using Cells = std::vector<Array>;

// The empty dense matrix and the empty value, for values that carry no storage.
const Dense& empty_dense();
const Array& empty_array();

// The class name of a kind, as class_name() gives it.
std::string kind_name(Kind k);

// "2-by-3 double": a value's size and class, as messages name it.
std::string describe(const Array& a);

// Raises "<op> needs <expected>, not a <size> <class>".
[[noreturn]] void wrong_kind(std::string_view op, const Array& a, std::string_view expected);

}  // namespace array_detail

}  // namespace host

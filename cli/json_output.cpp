// Host values as JSON for --json.
#include "json_output.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <utility>

#include "interrupt.hpp"
#include "summary.hpp"

namespace cli {
namespace {

using host::Array;

// Doubles below 2^53 hold integers exactly.
constexpr double kExactIntegers = 9007199254740992.0;
// Lists longer than this are written from their values when the tree is streamed.
constexpr Eigen::Index kStreamedNumbers = 4096;

// Writes JSON values to a stream as dump() does, with one serializer for a whole list.
class NumberWriter {
 public:
  explicit NumberWriter(std::ostream& out)
      : out_(out), serializer_(nlohmann::detail::output_adapter<char>(out), ' ') {}
  // Going through number_json makes a streamed number read like one held in the tree: 3.0 as 3,
  // 0.5 as 0.5, NaN as a quoted text.
  void number(double value) { serializer_.dump(number_json(value), false, false, 0); }
  void put(char c) { out_.put(c); }

 private:
  // The serializer writes to this same stream, so brackets and commas from `put` fall between the
  // numbers in the order of the calls.
  std::ostream& out_;
  nlohmann::detail::serializer<Json> serializer_;
};

// [v(0),v(1),...] for the k in [0, count) of a list.
template <typename Value>
void write_list(NumberWriter& w, Eigen::Index count, const Value& value) {
  w.put('[');
  for (Eigen::Index k = 0; k < count; ++k) {
    if (k > 0) w.put(',');
    w.number(value(k));
  }
  w.put(']');
}

// f(dense) with the numbers of a numeric value, read in place when it holds doubles.
template <typename F>
void with_dense(const Array& value, F f) {
  // The matrix passed to `f` can be a temporary made by the conversion, so `f` must not keep a
  // reference to it.
  if (value.is_double()) {
    f(value.dense());
  } else {
    f(value.to_dense());
  }
}

// The numbers of a long value as a placeholder, written row by row (as a flat list when
// `flat`) from the value's own storage.
Json streamed_numbers(const Array& value, bool flat, StreamedLists& lists) {
  // The writer captures the Array itself and not a reference, because it runs later, when the tree
  // is written, and the caller's reference may be gone by then.
  return lists.add([value, flat](std::ostream& out) {
    with_dense(value, [&](const host::Dense& dense) {
      NumberWriter w(out);
      if (flat) {
        write_list(w, dense.size(), [&](Eigen::Index k) { return dense(k); });
        return;
      }
      w.put('[');
      for (Eigen::Index i = 0; i < dense.rows(); ++i) {
        if (i > 0) w.put(',');
        write_list(w, dense.cols(), [&](Eigen::Index j) { return dense(i, j); });
      }
      w.put(']');
    });
  });
}

// Without `lists` nothing is streamed and the tree holds all the numbers. With it, 4096 numbers
// still go into the tree and 4097 are streamed.
bool streamed(const Array& value, const StreamedLists* lists) {
  return lists != nullptr && value.numel() > kStreamedNumbers;
}

// The k-th entry of one list of a sparse matrix's entries (see JsonSink::entries).
double entry_of(const host::Sparse::InnerIterator& it, int list) {
  // Eigen counts rows and columns from 0, the output from 1: a 7.5 stored at (0, 2) gives 1, 3 and
  // 7.5 for the lists 0, 1 and 2.
  return list == 0 ? double(it.row() + 1) : list == 1 ? double(it.col() + 1) : it.value();
}

// Must walk the matrix in the same order as JsonSink::entries, since a reader matches the lists i,
// j and v by position.
Json streamed_entries(const Array& value, int list, StreamedLists& lists) {
  return lists.add([value, list](std::ostream& out) {
    const host::Sparse& matrix = value.sparse();
    NumberWriter w(out);
    w.put('[');
    bool first = true;
    for (int col = 0; col < matrix.outerSize(); ++col) {
      for (host::Sparse::InnerIterator it(matrix, col); it; ++it) {
        if (!first) w.put(',');
        first = false;
        w.number(entry_of(it, list));
      }
    }
    w.put(']');
  });
}

// A matrix's object up to its values: {"storage": ..., "rows": ..., "cols": ...
void open_matrix(JsonSink& sink, const char* storage, host::Index rows, host::Index cols) {
  // The object is left open so that the caller can add the values in its own form; write_sparse
  // and write_matrix close it.
  sink.open_object();
  sink.key("storage");
  sink.value(storage);
  sink.key("rows");
  sink.value(rows);
  sink.key("cols");
  sink.value(cols);
}

void write_sparse(JsonSink& sink, const Array& value) {
  const host::Sparse& matrix = value.sparse();
  open_matrix(sink, "sparse", matrix.rows(), matrix.cols());
  for (const auto& [list, name] : {std::pair{0, "i"}, std::pair{1, "j"}, std::pair{2, "v"}}) {
    sink.key(name);
    sink.entries(value, list);
  }
  sink.close();
}

void write_struct(JsonSink& sink, const Array& record) {
  sink.open_object();
  for (const std::string& name : record.field_names()) {
    sink.key(name);
    write_value(sink, record.field(name));
  }
  sink.close();
}

// The elements go into one flat list, without the rows and columns of the cell.
void write_cell(JsonSink& sink, const Array& cell) {
  sink.open_list();
  for (const Array& element : cell.cell_elements()) write_value(sink, element);
  sink.close();
}

// A field of a record, empty when the record is empty or lacks it (inconsistent bounds give
// empty records).
Array field_or_empty(const Array& record, std::string_view name) {
  return record.is_struct() && record.has_field(name) ? record.field(name) : Array();
}

}  // namespace

Json StreamedLists::add(Writer writer) {
  // The placeholder is an empty binary value whose subtype is the writer's position, 0 for the
  // first one added. It has meaning just together with this object; a plain dump() would print the
  // binary value instead of the numbers.
  writers_.push_back(std::move(writer));
  return Json::binary({}, writers_.size() - 1);
}

bool StreamedLists::write(std::ostream& out, const Json& placeholder) const {
  // False tells write_json that the value is an ordinary one, which it then prints itself.
  if (!placeholder.is_binary() || !placeholder.get_binary().has_subtype()) return false;
  const std::size_t k = placeholder.get_binary().subtype();
  if (k >= writers_.size()) return false;
  writers_[k](out);
  return true;
}

// The compact form of dump(): no white space; keys as dump() escapes them.
void write_json(std::ostream& out, const Json& value, const StreamedLists& lists) {
  if (value.is_object()) {
    out.put('{');
    bool first = true;
    for (const auto& [key, item] : value.items()) {
      if (!first) out.put(',');
      first = false;
      // Wrapping the key in a Json value lets the library quote and escape it.
      out << Json(key);
      out.put(':');
      write_json(out, item, lists);
    }
    out.put('}');
  } else if (value.is_array()) {
    out.put('[');
    bool first = true;
    for (const Json& item : value) {
      if (!first) out.put(',');
      first = false;
      write_json(out, item, lists);
    }
    out.put(']');
  } else if (!lists.write(out, value)) {
    out << value;
  }
}

// JSON has no literal for NaN or the infinities, so they become texts. Whole values below 2^53 in
// size become integers, so 3.0 is written as 3 and not 3.0; 2^53 itself stays a double.
// JsonText::number repeats these cases and must be changed along with them.
Json number_json(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  // Counts and flags read best as integers.
  if (value == std::trunc(value) && std::abs(value) < kExactIntegers) {
    return static_cast<std::int64_t>(value);
  }
  return value;
}

void JsonSink::number(double value) { this->value(number_json(value)); }

// `flat` gives one list in the order of the linear index. Otherwise there is a list per row, so a
// matrix with the rows (1, 2) and (3, 4) becomes [[1,2],[3,4]].
void JsonSink::numbers(const Array& value, bool flat) {
  with_dense(value, [&](const host::Dense& values) {
    open_list();
    if (flat) {
      for (Eigen::Index k = 0; k < values.size(); ++k) number(values(k));
    } else {
      for (Eigen::Index i = 0; i < values.rows(); ++i) {
        open_list();
        for (Eigen::Index j = 0; j < values.cols(); ++j) number(values(i, j));
        close();
      }
    }
    close();
  });
}

// The lists are made in separate passes over the stored entries, column by column. The order is
// the same in each pass, so the k-th items of the three lists describe one entry.
void JsonSink::entries(const Array& sparse, int list) {
  const host::Sparse& matrix = sparse.sparse();
  open_list();
  for (int col = 0; col < matrix.outerSize(); ++col) {
    for (host::Sparse::InnerIterator it(matrix, col); it; ++it) {
      if (list == 2) {
        number(it.value());
      } else {
        value(list == 0 ? it.row() + 1 : it.col() + 1);
      }
    }
  }
  close();
}

// Puts a value into the innermost open container, or makes it the root when none is open. The
// pointers in open_ stay valid because a container gets no new element while a child of it is
// open; adding to an outer one then could move the child in memory.
Json& JsonTree::add(Json value) {
  if (open_.empty()) {
    root_ = std::move(value);
    return root_;
  }
  Json& parent = *open_.back();
  // In an object the value goes under the last key given, so key() must come before it; a repeated
  // key replaces the earlier value.
  if (parent.is_object()) return parent[key_] = std::move(value);
  parent.push_back(std::move(value));
  return parent.back();
}

void JsonTree::open_object() { open_.push_back(&add(Json::object())); }
void JsonTree::open_list() { open_.push_back(&add(Json::array())); }
void JsonTree::close() { open_.pop_back(); }
// Kept until the next add(). Keys inside a nested object may overwrite it, since the nested object
// has by then been stored under its own key.
void JsonTree::key(std::string_view key) { key_ = key; }
void JsonTree::value(const Json& scalar) { add(scalar); }

void JsonTree::numbers(const Array& value, bool flat) {
  if (!streamed(value, lists_)) {
    JsonSink::numbers(value, flat);
    return;
  }
  // The tree gets a placeholder here, so it has to be written by write_json with the same lists.
  add(streamed_numbers(value, flat, *lists_));
}

void JsonTree::entries(const Array& sparse, int list) {
  // Counts the stored entries and not rows times columns, as these lists have one item per stored
  // entry; a large matrix with few entries stays in the tree.
  if (lists_ == nullptr || sparse.sparse().nonZeros() <= kStreamedNumbers) {
    JsonSink::entries(sparse, list);
    return;
  }
  add(streamed_entries(sparse, list, *lists_));
}

JsonText::JsonText(std::string& out)
    : out_(out), serializer_(nlohmann::detail::output_adapter<char>(out), ' ') {}

// Decides on the comma before an item. In {"a":1,"b":2} the key "a" finds the first-item mark set
// and clears it, the value 1 follows its key and needs no comma, and the key "b" finds the mark
// cleared and writes one. At the top level there is nothing to separate.
void JsonText::next() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  if (!first_.back()) out_ += ',';
  first_.back() = false;
}

void JsonText::open_object() {
  // Has to run before the push, because the comma belongs to the enclosing container and not to
  // the one being opened.
  next();
  out_ += '{';
  first_.push_back(true);
  closers_ += '}';
}

void JsonText::open_list() {
  next();
  out_ += '[';
  first_.push_back(true);
  closers_ += ']';
}

void JsonText::close() {
  // closers_ and first_ grow and shrink together, so the last opened container is closed with its
  // own bracket. A close without an open container would read an empty stack.
  out_ += closers_.back();
  closers_.pop_back();
  first_.pop_back();
}

// A text as dump() writes it: quoted, escaped where it needs to be.
void JsonText::quoted(std::string_view text) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; the cast
    // catches them where it is unsigned.
    return c >= 0x20 && c != '"' && c != '\\' && static_cast<unsigned char>(c) < 0x80;
  });
  if (!plain) {
    // The library does the escaping here; in its default strict mode it throws on text that is not
    // valid UTF-8.
    serializer_.dump(Json(std::string(text)), false, false, 0);
    return;
  }
  out_ += '"';
  out_ += text;
  out_ += '"';
}

void JsonText::key(std::string_view key) {
  next();
  quoted(key);
  out_ += ':';
  // Makes next() leave out the comma before the value that belongs to this key.
  after_key_ = true;
}

void JsonText::value(const Json& scalar) {
  next();
  if (scalar.is_string()) {
    quoted(scalar.get_ref<const std::string&>());
  } else {
    serializer_.dump(scalar, false, false, 0);
  }
}

// The text dump() gives of number_json(value), made here without the JSON value: the
// non-finite texts, an integer's digits, or the shortest digits that read back as the double
// (the serializer's own conversion).
void JsonText::number(double value) {
  next();
  std::array<char, 64> digits{};
  char* end = nullptr;
  if (std::isnan(value)) {
    out_ += "\"NaN\"";
    return;
  }
  if (std::isinf(value)) {
    out_ += value > 0 ? "\"Inf\"" : "\"-Inf\"";
    return;
  }
  // The same test as in number_json, so that both sinks give the same text: 3.0 is written as 3
  // and 0.1 as 0.1. Below 2^53 an integer has at most 16 digits and a sign, which the buffer holds
  // easily.
  if (value == std::trunc(value) && std::abs(value) < kExactIntegers) {
    end = std::to_chars(digits.data(), digits.data() + digits.size(), std::int64_t(value)).ptr;
  } else {
    end = nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), value);
  }
  // Neither conversion writes a terminating zero; `end` marks where the digits stop.
  out_.append(digits.data(), end);
}

void write_value(JsonSink& sink, const Array& value) {
  // The order of the tests matters. An empty text must come out as "" and not null, so char values
  // are let past the first test, and a sparse value is taken before the scalar test, so a 1-by-1
  // sparse matrix keeps its sparse form.
  if (value.is_absent() || (value.is_empty() && !value.is_char())) {
    sink.value(nullptr);
  } else if (value.is_char()) {
    sink.value(value.text());
  } else if (value.is_struct()) {
    write_struct(sink, value);
  } else if (value.is_cell()) {
    write_cell(sink, value);
  } else if (value.is_function()) {
    sink.value(value.callable()->text());
  } else if (value.is_sparse()) {
    write_sparse(sink, value);
  } else if (value.is_scalar()) {
    sink.number(value.to_dense()(0, 0));
  } else {
    // A vector becomes a flat list whether it is a row or a column; write_matrix is the form that
    // keeps the shape.
    sink.numbers(value, value.is_vector());
  }
}

void write_matrix(JsonSink& sink, const Array& value) {
  // Tested before emptiness, so an empty sparse matrix still gives its rows and cols, while an
  // empty dense one becomes null.
  if (value.is_sparse()) {
    write_sparse(sink, value);
    return;
  }
  if (!value.is_numeric() || value.is_empty()) {
    write_value(sink, value);
    return;
  }
  open_matrix(sink, "dense", value.rows(), value.cols());
  sink.key("values");
  // Not flat even for a vector: a 3-by-1 Jacobian is written as three lists of one number, in
  // agreement with rows and cols.
  sink.numbers(value, false);
  sink.close();
}

// Writes keys and values without an object around them, so the caller has to open one first and
// close it afterwards, as results_json does. This lets a caller add keys of its own beside them.
void write_results_keys(JsonSink& sink, const Results& results) {
  for (const auto& [name, value] : {std::pair<const char*, const Array*>{"x", &results.x},
                                    {"resnorm", &results.resnorm},
                                    {"residual", &results.residual},
                                    {"exitflag", &results.exitflag},
                                    {"output", &results.output}}) {
    sink.key(name);
    write_value(sink, *value);
  }
  sink.key("lambda");
  sink.open_object();
  for (const char* side : {"lower", "upper"}) {
    sink.key(side);
    // Both sides are written even when lambda is an empty record; a missing one becomes null.
    write_value(sink, field_or_empty(results.lambda, side));
  }
  sink.close();
  sink.key("jacobian");
  write_matrix(sink, results.jacobian);
  // Ended at once with the best iterate reached, or stopped gracefully at an iteration.
  if (results.interrupted || stop_was_requested() || summary_interrupted()) {
    // The key appears just for an interrupted run, so a reader has to take its absence as false.
    sink.key("interrupted");
    sink.value(true);
  }
  if (results.loss != "linear") {
    sink.key("loss");
    sink.open_object();
    sink.key("name");
    sink.value(results.loss);
    sink.key("f_scale");
    sink.number(results.f_scale);
    sink.key("robust_cost");
    // The cost is optional: null keeps the key in place when there is no value for it.
    if (results.robust_cost) {
      sink.number(*results.robust_cost);
    } else {
      sink.value(nullptr);
    }
    sink.close();
  }
  sink.key("options");
  write_value(sink, results.options_read);
  sink.key("derivatives");
  sink.value(std::string(derivatives_name(results.derivatives)));
  if (results.appended.count > 0) {
    sink.key("zeros_appended");
    sink.value(results.appended.count);
  }
  sink.key("verdict");
  // The verdict is made from the results when there is an output record; without one the key
  // stays, with null.
  if (results.output.is_struct()) {
    sink.value(verdict_line(results));
  } else {
    sink.value(nullptr);
  }
}

// With `lists` the returned tree can hold placeholders, so the lists must live until write_json
// has written it; with a null pointer it is complete in itself.
Json value_json(const Array& value, StreamedLists* lists) {
  JsonTree tree(lists);
  write_value(tree, value);
  return std::move(tree.tree());
}

Json matrix_json(const Array& value, StreamedLists* lists) {
  JsonTree tree(lists);
  write_matrix(tree, value);
  return std::move(tree.tree());
}

Json results_json(const Results& results, StreamedLists* lists) {
  JsonTree tree(lists);
  tree.open_object();
  write_results_keys(tree, results);
  tree.close();
  return std::move(tree.tree());
}

}  // namespace cli

// Host values as JSON for --json.
#include "json_output.hpp"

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
  void number(double value) { serializer_.dump(number_json(value), false, false, 0); }
  void put(char c) { out_.put(c); }

 private:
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

Json list_of(const host::Dense& values) {
  Json list = Json::array();
  for (Eigen::Index k = 0; k < values.size(); ++k) list.push_back(number_json(values(k)));
  return list;
}

Json rows_of(const host::Dense& matrix) {
  Json rows = Json::array();
  for (Eigen::Index i = 0; i < matrix.rows(); ++i) rows.push_back(list_of(matrix.row(i)));
  return rows;
}

// The numbers of a long value as a placeholder, written row by row (as a flat list when
// `flat`) from the value's own storage.
Json streamed_numbers(const Array& value, bool flat, StreamedLists& lists) {
  return lists.add([value, flat](std::ostream& out) {
    const host::Dense dense = value.to_dense();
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
}

bool streamed(const Array& value, const StreamedLists* lists) {
  return lists != nullptr && value.numel() > kStreamedNumbers;
}

// One of the three lists of a sparse matrix's entries in column order: 1-based rows (0),
// 1-based columns (1) or values (2).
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
        w.number(list == 0 ? double(it.row() + 1) : list == 1 ? double(it.col() + 1) : it.value());
      }
    }
    w.put(']');
  });
}

Json sparse_json(const Array& value, StreamedLists* lists) {
  const host::Sparse& matrix = value.sparse();
  Json i = Json::array(), j = Json::array(), v = Json::array();
  if (lists != nullptr && matrix.nonZeros() > kStreamedNumbers) {
    i = streamed_entries(value, 0, *lists);
    j = streamed_entries(value, 1, *lists);
    v = streamed_entries(value, 2, *lists);
  } else {
    for (int col = 0; col < matrix.outerSize(); ++col) {
      for (host::Sparse::InnerIterator it(matrix, col); it; ++it) {
        i.push_back(it.row() + 1);
        j.push_back(it.col() + 1);
        v.push_back(number_json(it.value()));
      }
    }
  }
  return {{"storage", "sparse"},
          {"rows", matrix.rows()},
          {"cols", matrix.cols()},
          {"i", i},
          {"j", j},
          {"v", v}};
}

Json struct_json(const Array& record, StreamedLists* lists) {
  Json object = Json::object();
  for (const std::string& name : record.field_names()) {
    object[name] = value_json(record.field(name), lists);
  }
  return object;
}

Json cell_json(const Array& cell, StreamedLists* lists) {
  Json list = Json::array();
  for (const Array& element : cell.cell_elements()) list.push_back(value_json(element, lists));
  return list;
}

// A field of a record, empty when the record is empty or lacks it (inconsistent bounds give
// empty records).
Array field_or_empty(const Array& record, std::string_view name) {
  return record.is_struct() && record.has_field(name) ? record.field(name) : Array();
}

}  // namespace

Json StreamedLists::add(Writer writer) {
  writers_.push_back(std::move(writer));
  return Json::binary({}, writers_.size() - 1);
}

bool StreamedLists::write(std::ostream& out, const Json& placeholder) const {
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

Json number_json(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  // Counts and flags read best as integers.
  if (value == std::trunc(value) && std::abs(value) < kExactIntegers) {
    return static_cast<std::int64_t>(value);
  }
  return value;
}

Json value_json(const Array& value, StreamedLists* lists) {
  if (value.is_absent() || (value.is_empty() && !value.is_char())) return nullptr;
  if (value.is_char()) return value.text();
  if (value.is_struct()) return struct_json(value, lists);
  if (value.is_cell()) return cell_json(value, lists);
  if (value.is_function()) return value.callable()->text();
  if (value.is_sparse()) return sparse_json(value, lists);
  if (value.is_scalar()) return number_json(value.to_dense()(0, 0));
  if (streamed(value, lists)) return streamed_numbers(value, value.is_vector(), *lists);
  const host::Dense dense = value.to_dense();
  if (value.is_vector()) return list_of(dense.reshaped());
  return rows_of(dense);
}

Json matrix_json(const Array& value, StreamedLists* lists) {
  if (value.is_sparse()) return sparse_json(value, lists);
  if (!value.is_numeric() || value.is_empty()) return value_json(value, lists);
  return {{"storage", "dense"},
          {"rows", value.rows()},
          {"cols", value.cols()},
          {"values",
           streamed(value, lists) ? streamed_numbers(value, false, *lists)
                                  : rows_of(value.to_dense())}};
}

Json results_json(const Results& results, StreamedLists* lists) {
  Json json = {{"x", value_json(results.x, lists)},
               {"resnorm", value_json(results.resnorm)},
               {"residual", value_json(results.residual, lists)},
               {"exitflag", value_json(results.exitflag)},
               {"output", value_json(results.output, lists)},
               {"lambda",
                {{"lower", value_json(field_or_empty(results.lambda, "lower"), lists)},
                 {"upper", value_json(field_or_empty(results.lambda, "upper"), lists)}}},
               {"jacobian", matrix_json(results.jacobian, lists)}};
  // Ended at once with the best iterate reached, or stopped gracefully at an iteration.
  if (results.interrupted || stop_was_requested() || summary_interrupted()) {
    json["interrupted"] = true;
  }
  if (results.loss != "linear") {
    json["loss"] = {
        {"name", results.loss},
        {"f_scale", number_json(results.f_scale)},
        {"robust_cost", results.robust_cost ? number_json(*results.robust_cost) : Json(nullptr)}};
  }
  json["options"] = value_json(results.options_read, lists);
  json["derivatives"] = derivatives_name(results.derivatives);
  if (results.appended.count > 0) json["zeros_appended"] = results.appended.count;
  json["verdict"] = results.output.is_struct() ? Json(verdict_line(results)) : Json(nullptr);
  return json;
}

}  // namespace cli

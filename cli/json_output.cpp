// Host values as JSON for --json.
#include "json_output.hpp"

#include <cmath>
#include <cstdint>

#include "interrupt.hpp"
#include "summary.hpp"

namespace cli {
namespace {

using host::Array;

// Doubles below 2^53 hold integers exactly.
constexpr double kExactIntegers = 9007199254740992.0;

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

Json sparse_json(const host::Sparse& matrix) {
  Json i = Json::array(), j = Json::array(), v = Json::array();
  for (int col = 0; col < matrix.outerSize(); ++col) {
    for (host::Sparse::InnerIterator it(matrix, col); it; ++it) {
      i.push_back(it.row() + 1);
      j.push_back(it.col() + 1);
      v.push_back(number_json(it.value()));
    }
  }
  return {{"storage", "sparse"},
          {"rows", matrix.rows()},
          {"cols", matrix.cols()},
          {"i", i},
          {"j", j},
          {"v", v}};
}

Json struct_json(const Array& record) {
  Json object = Json::object();
  for (const std::string& name : record.field_names()) {
    object[name] = value_json(record.field(name));
  }
  return object;
}

Json cell_json(const Array& cell) {
  Json list = Json::array();
  for (const Array& element : cell.cell_elements()) list.push_back(value_json(element));
  return list;
}

// A field of a record, empty when the record is empty or lacks it (inconsistent bounds give
// empty records).
Array field_or_empty(const Array& record, std::string_view name) {
  return record.is_struct() && record.has_field(name) ? record.field(name) : Array();
}

}  // namespace

Json number_json(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  // Counts and flags read best as integers.
  if (value == std::trunc(value) && std::abs(value) < kExactIntegers) {
    return static_cast<std::int64_t>(value);
  }
  return value;
}

Json value_json(const Array& value) {
  if (value.is_absent() || (value.is_empty() && !value.is_char())) return nullptr;
  if (value.is_char()) return value.text();
  if (value.is_struct()) return struct_json(value);
  if (value.is_cell()) return cell_json(value);
  if (value.is_function()) return value.callable()->text();
  if (value.is_sparse()) return sparse_json(value.sparse());
  const host::Dense dense = value.to_dense();
  if (value.is_scalar()) return number_json(dense(0, 0));
  if (value.is_vector()) return list_of(dense.reshaped());
  return rows_of(dense);
}

Json matrix_json(const Array& value) {
  if (value.is_sparse()) return sparse_json(value.sparse());
  if (!value.is_numeric() || value.is_empty()) return value_json(value);
  return {{"storage", "dense"},
          {"rows", value.rows()},
          {"cols", value.cols()},
          {"values", rows_of(value.to_dense())}};
}

Json results_json(const Results& results) {
  Json json = {{"x", value_json(results.x)},
               {"resnorm", value_json(results.resnorm)},
               {"residual", value_json(results.residual)},
               {"exitflag", value_json(results.exitflag)},
               {"output", value_json(results.output)},
               {"lambda",
                {{"lower", value_json(field_or_empty(results.lambda, "lower"))},
                 {"upper", value_json(field_or_empty(results.lambda, "upper"))}}},
               {"jacobian", matrix_json(results.jacobian)}};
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
  json["options"] = value_json(results.options_read);
  json["derivatives"] = derivatives_name(results.derivatives);
  if (results.appended.count > 0) json["zeros_appended"] = results.appended.count;
  json["verdict"] = results.output.is_struct() ? Json(verdict_line(results)) : Json(nullptr);
  return json;
}

}  // namespace cli

// Weights and fixed parameters around a FUN (see fit_layer.hpp).
#include "fit_layer.hpp"

#include <memory>
#include <span>

#include "host/call.hpp"
#include "host/session.hpp"

namespace cli {
namespace {

using host::Array;
using host::Dense;
using host::Index;
using host::Sparse;

// The residuals divided by σ, in FUN's shape.
Array weighted_residual(const Array& f, const FitLayer& layer) {
  // Without σ, or when FUN gave something that is not numeric, the value passes through as it
  // came.
  if (!layer.weighted() || !f.is_numeric()) return f;
  const bool one = layer.sigma.size() == 1;
  // A lone σ serves all residuals; otherwise the counts must agree, because the loop below indexes
  // sigma by residual number. With 3 errors and 5 residuals the host error is raised before any
  // division.
  if (!one && f.numel() != static_cast<Index>(layer.sigma.size())) {
    host::raise("--sigma gives " + std::to_string(layer.sigma.size()) + " errors but FUN returns " +
                std::to_string(f.numel()) + " residuals");
  }
  Dense out = f.to_dense();
  for (Index k = 0; k < out.size(); ++k)
    out(k) /= layer.sigma[one ? 0 : static_cast<std::size_t>(k)];
  return out;
}

// The Jacobian's free columns, each row divided by its σ.
Array layered_jacobian(const Array& j, const FitLayer& layer) {
  // An empty Jacobian, or one that is not numeric, goes back as it is, before its columns are
  // selected.
  if (!j.is_numeric() || j.is_empty()) return j;
  const bool one = layer.sigma.size() == 1;
  // A row count that differs from the number of errors turns the division off here instead of
  // raising, which keeps `sigma(row)` inside the vector. The count error itself comes from
  // weighted_residual.
  const bool weighted =
      layer.weighted() && (one || j.rows() == static_cast<Index>(layer.sigma.size()));
  const auto sigma = [&](Index row) {
    return layer.sigma[one ? 0 : static_cast<std::size_t>(row)];
  };
  if (j.is_sparse()) {
    const Sparse& full = j.sparse();
    // The width comes from `free` without asking has_fixed(), so `free` must list all parameters
    // when a fit has weights but nothing fixed; an empty list would give a Jacobian without
    // columns.
    Sparse out(full.rows(), static_cast<Index>(layer.free.size()));
    std::vector<Eigen::Triplet<double>> entries;
    for (std::size_t k = 0; k < layer.free.size(); ++k) {
      // Column free[k] of FUN's Jacobian becomes column k. With free = {0, 2} and σ = 2 for row 1,
      // a 6 stored at (1, 2) becomes a 3 at (1, 1).
      for (Sparse::InnerIterator it(full, layer.free[k]); it; ++it) {
        const double w = weighted ? sigma(it.row()) : 1.0;
        entries.emplace_back(it.row(), static_cast<Index>(k), it.value() / w);
      }
    }
    out.setFromTriplets(entries.begin(), entries.end());
    return out;
  }
  const Dense full = j.to_dense();
  Dense out(full.rows(), static_cast<Index>(layer.free.size()));
  for (std::size_t k = 0; k < layer.free.size(); ++k) out.col(k) = full.col(layer.free[k]);
  // The division comes after the selection, so the columns of fixed parameters cost no work.
  if (weighted) {
    for (Index i = 0; i < out.rows(); ++i) out.row(i) /= sigma(i);
  }
  return out;
}

// One function of FUN seen through the layer: `part` says whether it gives residuals (and a
// Jacobian as second output) or, as the second function of a cell, a Jacobian only.
class LayeredFunction final : public host::Callable {
 public:
  enum class Part { residual, jacobian };

  LayeredFunction(Array inner, std::shared_ptr<const FitLayer> layer, Part part)
      : inner_(std::move(inner)), layer_(std::move(layer)), part_(part) {}

  // The first argument, the free parameters, is widened to the full point and the others are
  // passed on unchanged. `nout` also goes through as it is, so a Jacobian is divided and cut down
  // here just when the caller asked for a second output.
  std::vector<Array> call(std::span<const Array> args, int nout) const override {
    std::vector<Array> full_args(args.begin(), args.end());
    if (!full_args.empty()) full_args[0] = layer_->full_point(args[0]);
    std::vector<Array> outs = host::session().call(inner_, full_args, nout);
    if (part_ == Part::jacobian) {
      outs[0] = layered_jacobian(outs[0], *layer_);
      return outs;
    }
    outs[0] = weighted_residual(outs[0], *layer_);
    if (nout >= 2) outs[1] = layered_jacobian(outs[1], *layer_);
    return outs;
  }
  std::string text() const override { return inner_.callable()->text(); }
  std::string name() const override { return inner_.callable()->name(); }
  bool is_inline() const override { return inner_.callable()->is_inline(); }
  bool shareable() const override { return inner_.callable()->shareable(); }
  // The wrapped function is copied for the worker, while the layer is shared, being const. A null
  // result says that FUN has no worker copy.
  std::shared_ptr<const host::Callable> for_worker() const override {
    Array inner = host::worker_copy(inner_);
    if (inner.is_absent()) return nullptr;
    return std::make_shared<const LayeredFunction>(std::move(inner), layer_, part_);
  }

 private:
  Array inner_;
  std::shared_ptr<const FitLayer> layer_;
  Part part_;
};

}  // namespace

// Picks entries by position: (5, 7, 9) with free = {0, 2} gives the column (5, 9). `full` must
// cover all parameters, as its length is not checked.
Array FitLayer::free_part(const Array& full) const {
  if (!has_fixed() || full.is_empty()) return full;
  const std::vector<double> values = full.values();
  Dense out(static_cast<Index>(free.size()), 1);
  for (std::size_t k = 0; k < free.size(); ++k) out(k) = values[static_cast<std::size_t>(free[k])];
  return out;
}

// The inverse of free_part except at the fixed positions: (4, 6) with free = {0, 2}, three
// parameters and fill 0 gives (4, 0, 6). Positions beyond a shorter input keep `fill`.
Array FitLayer::spread(const Array& free_values, double fill) const {
  if (!has_fixed() || free_values.is_empty()) return free_values;
  const std::vector<double> values = free_values.values();
  Dense out = Dense::Constant(full_x0.numel(), 1, fill);
  for (std::size_t k = 0; k < free.size() && k < values.size(); ++k) out(free[k]) = values[k];
  return out;
}

Array FitLayer::full_point(const Array& free_x) const {
  if (!has_fixed()) return free_x;
  // Starting from full_x0 gives the point its shape and its fixed values; `fixed` is not read
  // here, so full_x0 must already hold them.
  Dense out = full_x0.to_dense();
  const std::vector<double> values = free_x.values();
  for (std::size_t k = 0; k < free.size() && k < values.size(); ++k) out(free[k]) = values[k];
  return out;
}

Array layered_fun(const Array& fun, const FitLayer& layer) {
  if (!layer.active()) return fun;
  // The wrappers share this copy of the layer, so they can outlive the caller's object and do not
  // see later changes to it.
  const auto shared = std::make_shared<const FitLayer>(layer);
  using Part = LayeredFunction::Part;
  const auto wrap = [&](const Array& f, Part part) {
    // An element that is not a function stays as it is in the cell.
    if (!f.is_function()) return f;
    return Array::function(std::make_shared<LayeredFunction>(f, shared, part));
  };
  if (!fun.is_cell()) return wrap(fun, Part::residual);
  // Cell positions count from 1: the first element is the residual function, the second the
  // Jacobian function, and further ones are kept unchanged.
  Array out = fun;
  if (out.numel() >= 1) out.set_cell(1, wrap(fun.cell_at(1), Part::residual));
  if (out.numel() >= 2) out.set_cell(2, wrap(fun.cell_at(2), Part::jacobian));
  return out;
}

}  // namespace cli

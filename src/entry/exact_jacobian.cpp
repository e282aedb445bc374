// Exact Jacobians of host-language residuals (see exact_jacobian.hpp). The sparse form
// compresses the columns as finite differences do: a seed direction per column group, each
// entry of the pattern read from its column's group.
#include "entry/exact_jacobian.hpp"

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "frame/function.hpp"
#include "frame/options.hpp"
#include "host/lang_derivatives.hpp"
#include "host/language.hpp"
#include "host/memory.hpp"
#include "host/session.hpp"
#include "host/text.hpp"
#include "largescale/color.hpp"

namespace entry {
namespace {

using host::Array;
using host::Dense;
using host::Index;
using host::Sparse;

std::string size_text(Index rows, Index cols) {
  return std::to_string(rows) + "-by-" + std::to_string(cols);
}

// The column groups of a pattern, and the seed that perturbs every column of a group at once.
struct Compression {
  Sparse pattern;
  std::vector<Index> group;  // 0-based group of each column
  Dense seed;                // n-by-(number of groups)
};

// Turns the pattern into column groups and their seed matrix. Groups 1, 2, 1 from color_row become
// group = {0, 1, 0}, count = 2 and a 3-by-2 seed with rows (1,0), (0,1), (1,0), so two derivative
// directions cover three columns.
Compression compression_of(const Array& pattern) {
  Compression c;
  c.pattern = pattern.to_sparse();
  // Stored zeros are dropped, since every entry left here becomes an entry of J.
  c.pattern.prune(0.0, 0.0);
  const Index n = c.pattern.cols();
  const std::vector<double> groups =
      frame::call(largescale::color_row, {}, {pattern, Array()}).values();
  Index count = 0;
  for (double g : groups) {
    c.group.push_back(static_cast<Index>(g) - 1);
    count = std::max(count, c.group.back() + 1);
  }
  c.seed = Dense::Zero(n, count);
  for (Index j = 0; j < n; ++j) c.seed(j, c.group[j]) = 1;
  return c;
}

// J(i, j) = D(i, group(j)) on the pattern's entries.
Sparse decompressed(const Compression& c, const Dense& directions) {
  // The copy supplies only the positions; each stored value is overwritten, and a derivative of
  // zero stays stored. Columns of a group share one column of directions, so a nonzero derivative
  // outside the pattern would be added into another column's entry: the pattern must cover every
  // possible nonzero.
  Sparse J = c.pattern;
  for (Index j = 0; j < J.outerSize(); ++j) {
    for (Sparse::InnerIterator it(J, j); it; ++it) it.valueRef() = directions(it.row(), c.group[j]);
  }
  return J;
}

// From this many variables the tangents of a dense Jacobian (n-by-n matrices, 8 MB each at 1000)
// outweigh an evaluation of the value alone.
constexpr Index kLargeTangents = 1000;

// At a run's first evaluation, the residual count from the value alone, so that the run's
// storage is reserved before the tangents are made; returns the bytes reserved.
double reserve_before_tangents(const Array& fun, std::span<const Array> args) {
  const Index n = args.empty() ? 0 : args[0].numel();
  if (n < kLargeTangents || !host::storage_waits()) return 0;
  return host::reserve_for_residuals(fun.callable()->call(args, 1)[0].numel());
}

void check_pattern(const Sparse& pattern, Index m, Index n) {
  if (pattern.rows() != m || pattern.cols() != n) {
    host::raise("JacobPattern is " + size_text(pattern.rows(), pattern.cols()) +
                "; the residual and the variables need a " + size_text(m, n) + " pattern");
  }
}

}  // namespace

Array exact_jacobian_function(const Array& fun, const Array& pattern) {
  host::lang::PreparedDerivatives prepared = host::lang::prepare_derivatives(fun);
  if (!prepared.message.empty()) host::raise(prepared.message);
  std::shared_ptr<const host::lang::Derivatives> derivatives = std::move(prepared.derivatives);
  std::shared_ptr<const Compression> compression =
      pattern.is_empty() ? nullptr : std::make_shared<const Compression>(compression_of(pattern));
  const std::string name = fun.callable()->text();
  return host::lang::native_function(
      name, [fun, derivatives, compression](std::span<const Array> args, int nout) {
        if (nout < 2) return fun.callable()->call(args, nout);
        if (!compression) {
          host::lang::Derivatives::Value v =
              derivatives->jacobian(args, reserve_before_tangents(fun, args));
          return std::vector<Array>{std::move(v.value), Array(std::move(v.directions))};
        }
        const Index n = args.empty() ? 0 : args[0].numel();
        if (compression->pattern.cols() != n) {
          check_pattern(compression->pattern, fun.callable()->call(args, 1)[0].numel(), n);
        }
        host::lang::Derivatives::Value v = derivatives->evaluate(args, compression->seed);
        check_pattern(compression->pattern, v.value.numel(), n);
        return std::vector<Array>{std::move(v.value),
                                  Array(decompressed(*compression, v.directions))};
      });
}

Array with_exact_jacobian(const Array& fun, Array& options) {
  const Array pattern = frame::option(options, "JacobPattern");
  if (!pattern.is_numeric()) host::raise("JacobPattern must be a numeric or sparse matrix");
  Array exact = exact_jacobian_function(fun, pattern);
  options.set_field(frame::field_matching(options, "Jacobian"), Array("on"));
  return exact;
}

Array with_exact_jacobian(const Array& fun, frame::RunOptions& options) {
  const Array pattern = options.get("JacobPattern");
  if (!pattern.is_numeric()) host::raise("JacobPattern must be a numeric or sparse matrix");
  Array exact = exact_jacobian_function(fun, pattern);
  options.set("Jacobian", std::string("on"));
  return exact;
}

}  // namespace entry

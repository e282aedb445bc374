// aprecon: the default preconditioner of the large-scale method, an upper triangular R with a
// column permutation such that R'R approximates M = D·J'J·D + Cdiag. Bandwidth 0 gives the
// diagonal of column norms, a bandwidth of n - 1 or more a complete factor by sparse QR of
// [J·D; sqrt(Cdiag)] (M is never formed), anything between a banded Cholesky factor of the band
// of M. A factor that is (nearly) singular is shifted by λ = 1, 4, 16, ... until it is not.
#include "largescale/aprecon.hpp"

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseQR>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "host/maths.hpp"
#include "largescale/common.hpp"

namespace largescale {
namespace {

const double kFloorTol = std::sqrt(kEps);  // smallest diagonal entry of a usable factor
constexpr double kShiftGrowth = 4;

struct Factor {
  Array r;     // sparse; held as a host value so that passing it on copies nothing
  Dense perm;  // 1-by-n, 1-based
};

Dense identity_permutation(Index n) { return Dense(Vec::LinSpaced(n, 1, double(n)).transpose()); }

Sparse identity(Index n) { return sparse_diagonal(Vec::Ones(n)); }

// J·D, never formed: the entries of J (borrowed when J is sparse) scaled as they are read. A
// column scaled by 0 has no entries.
class ScaledJacobian {
 public:
  ScaledJacobian(const Array& a, const Vec& d)
      : converted_(a.is_sparse() ? Sparse() : a.to_sparse()),
        j_(a.is_sparse() ? a.sparse() : converted_),
        d_(d) {
    for (Index c = 0; c < cols(); ++c) {
      if (d_(c) != 0) nonzeros_ += j_.outerIndexPtr()[c + 1] - j_.outerIndexPtr()[c];
    }
  }

  Index rows() const { return j_.rows(); }
  Index cols() const { return j_.cols(); }
  Index nonZeros() const { return nonzeros_; }

  // Calls f(k, value) for the entries (k, c) of column c.
  template <typename F>
  void for_column(Index c, F&& f) const {
    const double dc = d_(c);
    if (dc == 0) return;
    for (Sparse::InnerIterator it(j_, c); it; ++it) f(int(it.row()), it.value() * dc);
  }

 private:
  Sparse converted_;
  const Sparse& j_;
  const Vec& d_;
  Index nonzeros_ = 0;
};

void add_normal_flops(const ScaledJacobian& jd) {
  host::add_flops(2.0 * double(jd.nonZeros()) * double(jd.nonZeros()) /
                  std::max<Index>(jd.cols(), 1));
}

// The rows of J·D as lists of (column, value), built in one counting pass: the access by rows
// that column j of JD'·JD needs.
struct RowLists {
  std::vector<int> start;      // row k is [start[k], start[k + 1])
  std::unique_ptr<int[]> col;  // every entry is written, so none is cleared first
  std::unique_ptr<double[]> value;
};

RowLists rows_of(const ScaledJacobian& a) {
  RowLists r{std::vector<int>(a.rows() + 1, 0),
             std::make_unique_for_overwrite<int[]>(a.nonZeros()),
             std::make_unique_for_overwrite<double[]>(a.nonZeros())};
  for (Index j = 0; j < a.cols(); ++j) a.for_column(j, [&](int k, double) { ++r.start[k + 1]; });
  for (Index k = 0; k < a.rows(); ++k) r.start[k + 1] += r.start[k];
  std::vector<int> next(r.start.begin(), r.start.end() - 1);
  for (Index j = 0; j < a.cols(); ++j) {
    a.for_column(j, [&](int k, double v) {
      const int t = next[k]++;
      r.col[t] = int(j);
      r.value[t] = v;
    });
  }
  return r;
}

// Visits the columns of M = JD'·JD + Cdiag one at a time without forming M: column j is the
// sum over the entries JD(k, j) of JD(k, j) times row k of JD, plus c_j on the diagonal. The
// visitor sees j, the rows i of the column's structural entries and a dense accumulator
// holding M(i, j) at those rows.
template <typename Visitor>
void for_each_normal_column(const ScaledJacobian& jd, const Vec& c, Visitor&& visit) {
  const Index n = jd.cols();
  const RowLists rows = rows_of(jd);
  Vec acc(n);
  std::vector<int> mark(n, -1);  // mark[i] == j: row i of column j has been started
  std::vector<int> touched;
  for (Index j = 0; j < n; ++j) {
    touched.clear();
    const auto add = [&](int i, double value) {
      if (mark[i] == j) {
        acc(i) += value;
      } else {
        mark[i] = j, acc(i) = value;
        touched.push_back(i);
      }
    };
    jd.for_column(j, [&](int k, double a) {
      const int end = rows.start[k + 1];
      for (int t = rows.start[k]; t < end; ++t) add(rows.col[t], a * rows.value[t]);
    });
    if (c(j) != 0) add(int(j), c(j));
    visit(j, std::as_const(touched), std::as_const(acc));
  }
}

// The band |i - j| <= bandwidth of (J·D)'(J·D) + Cdiag.
Sparse normal_band(const ScaledJacobian& jd, const Vec& c, Index bandwidth) {
  add_normal_flops(jd);
  std::vector<Eigen::Triplet<double>> t;
  for_each_normal_column(jd, c, [&](Index j, const std::vector<int>& rows, const Vec& acc) {
    for (int i : rows) {
      if (std::abs(i - j) <= bandwidth) t.emplace_back(i, j, acc(i));
    }
  });
  Sparse m(jd.cols(), jd.cols());
  m.setFromTriplets(t.begin(), t.end());
  return m;
}

// Diagonal: R'R has the column 2-norms of M on its diagonal.
Factor diagonal_factor(const ScaledJacobian& jd, const Vec& c) {
  add_normal_flops(jd);
  Vec sum_sq(jd.cols());  // the squared column norms
  for_each_normal_column(jd, c, [&](Index j, const std::vector<int>& rows, const Vec& acc) {
    double s = 0;
    for (int i : rows) s += acc(i) * acc(i);
    sum_sq(j) = s;
  });
  const Vec d = sum_sq.cwiseSqrt().cwiseSqrt().unaryExpr(
      [](double root) { return std::max(root, kFloorTol); });
  return {sparse_diagonal(d), identity_permutation(jd.cols())};
}

// Complete: R of [J·D; sqrt(Cdiag) + λI] under a fill-reducing column ordering.
Factor qr_factor(const ScaledJacobian& jd, const Vec& c) {
  const Index m = jd.rows(), n = jd.cols();
  const auto factorise = [&](double lambda) {
    Sparse stacked(m + n, n);
    std::vector<Eigen::Triplet<double>> t;
    t.reserve(jd.nonZeros() + n);
    for (Index j = 0; j < n; ++j) {
      jd.for_column(j, [&](int k, double v) { t.emplace_back(k, j, v); });
      t.emplace_back(m + j, j, std::sqrt(c(j)) + lambda);
    }
    stacked.setFromTriplets(t.begin(), t.end());
    stacked.prune([](Index, Index, double v) { return v != 0; });
    Eigen::SparseQR<Sparse, Eigen::COLAMDOrdering<int>> qr;
    qr.setPivotThreshold(0.0);
    qr.compute(stacked);
    host::add_flops(4.0 * double(stacked.nonZeros()) * double(n));
    Factor f{Array(Sparse(qr.matrixR().topLeftCorner(n, n))), Dense(1, n)};
    const auto& p = qr.colsPermutation().indices();
    for (Index j = 0; j < n; ++j) f.perm(0, j) = p(j) + 1;
    return f;
  };
  const auto smallest_pivot = [](const Array& r) {
    return r.sparse().diagonal().cwiseAbs().minCoeff();
  };
  Factor f = factorise(0);
  for (double lambda = 1; smallest_pivot(f.r) < kFloorTol; lambda *= kShiftGrowth) {
    f = factorise(lambda);  // the shift is not cumulative
  }
  return f;
}

// Banded: Cholesky factor of the band of M, with the diagonal shifted by 1, 5, 21, ... until
// it is positive definite.
Factor banded_factor(const ScaledJacobian& jd, const Vec& c, Index bandwidth) {
  Sparse m = normal_band(jd, c, bandwidth);
  const Index n = m.cols();
  Eigen::SimplicialLLT<Sparse, Eigen::Upper, Eigen::NaturalOrdering<int>> llt;
  llt.compute(m);
  for (double lambda = 1; llt.info() != Eigen::Success; lambda *= kShiftGrowth) {
    m = m + lambda * identity(n);  // the shift is cumulative
    llt.compute(m);
  }
  host::add_flops(double(m.nonZeros()) * double(bandwidth + 1));
  return {Array(Sparse(llt.matrixU())), identity_permutation(n)};
}

// aprecon(Dscale, Cdiag, A, upperbandw) -> Rfac, permVec.
Array aprecon_body(frame::Args& args) {
  if (args.nin < 3) host::raise("aprecon requires at least 3 input parameters.");
  const Array& a = args[2];
  if (a.rows() < a.cols()) host::raise("A matrix must have at least as many rows as columns.");
  if (a.is_empty()) {
    args.set_out(2, Array());
    return Array(Sparse(0, 0));
  }
  const Vec d = diagonal_of(args[0]), c = diagonal_of(args[1]);
  const Index n = d.size();
  // The factor is that of [A·D; C^(1/2)]: D and C must be diagonals of A's column count.
  host::check_product_sizes(a.rows(), a.cols(), args[0].rows(), args[0].cols());
  check_length("aprecon", "the diagonal of C", c.size(), n);
  const double bandwidth = args.given(3) && !args[3].is_empty() ? args[3].scalar() : 0;
  const ScaledJacobian jd(a, d);
  Factor f;
  if (bandwidth == 0) {
    f = diagonal_factor(jd, c);
  } else if (bandwidth >= double(n - 1)) {
    f = qr_factor(jd, c);
  } else if (bandwidth > 0) {
    f = banded_factor(jd, c, Index(bandwidth));
  } else {
    host::raise("upperbandw must be >= 0.");
  }
  args.set_out(2, Array(std::move(f.perm)));
  return f.r;
}

}  // namespace

const frame::Row aprecon_row{"aprecon", 4, 2, 1, &aprecon_body};

}  // namespace largescale

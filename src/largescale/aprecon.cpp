// aprecon: the default preconditioner of the large-scale method, an upper triangular R with a
// column permutation such that R'R approximates M = D·J'J·D + Cdiag. Bandwidth 0 gives the
// diagonal of column norms, a bandwidth of n - 1 or more a complete factor by sparse QR of
// [J·D; sqrt(Cdiag)] (M is never formed), anything between a banded Cholesky factor of the band
// of M. A factor that is (nearly) singular is shifted by λ = 1, 4, 16, ... until it is not.
#include "largescale/aprecon.hpp"

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseQR>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

#include "host/maths.hpp"
#include "largescale/common.hpp"

namespace largescale {
namespace {

const double kFloorTol = std::sqrt(kEps);  // smallest diagonal entry of a usable factor
constexpr double kShiftGrowth = 4;

Sparse identity(Index n) { return sparse_diagonal(Vec::Ones(n)); }

// The rows of J·D as lists of (column, place of the entry among J's stored values), built in
// one counting pass: the access by rows that column j of JD'·JD needs. An entry's value is read
// from J and scaled when it is visited, as a column's entries are, so the lists hold no values.
struct RowLists {
  std::vector<int> start;        // row k is [start[k], start[k + 1])
  std::unique_ptr<int[]> col;    // every entry is written, so none is cleared first
  std::unique_ptr<int[]> place;  // J.valuePtr()[place] is the entry
};

// J·D for a sparse J (a dense J is converted once), never formed: the entries of J (borrowed)
// scaled as they are read. A column scaled by 0 has no entries.
class SparseScaled {
 public:
  SparseScaled(const Array& a, const Eigen::Ref<const Vec>& d)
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

  // Calls f(i, value) for the entries (k, i) of row k, in increasing i.
  template <typename F>
  void for_row(Index k, F&& f) const {
    if (rows_.start.empty()) rows_ = row_lists();
    const int end = rows_.start[k + 1];
    const double* values = j_.valuePtr();
    for (int t = rows_.start[k]; t < end; ++t) {
      const int i = rows_.col[t];
      f(i, values[rows_.place[t]] * d_(i));
    }
  }

 private:
  RowLists row_lists() const {
    RowLists r{std::vector<int>(rows() + 1, 0),
               std::make_unique_for_overwrite<int[]>(nonZeros()),
               std::make_unique_for_overwrite<int[]>(nonZeros())};
    for (Index j = 0; j < cols(); ++j) for_column(j, [&](int k, double) { ++r.start[k + 1]; });
    for (Index k = 0; k < rows(); ++k) r.start[k + 1] += r.start[k];
    std::vector<int> next(r.start.begin(), r.start.end() - 1);
    const double* values = j_.valuePtr();
    for (Index j = 0; j < cols(); ++j) {
      if (d_(j) == 0) continue;
      for (Sparse::InnerIterator it(j_, j); it; ++it) {
        const int t = next[int(it.row())]++;
        r.col[t] = int(j);
        r.place[t] = int(&it.value() - values);
      }
    }
    return r;
  }

  Sparse converted_;
  const Sparse& j_;
  const Eigen::Ref<const Vec>& d_;
  Index nonzeros_ = 0;
  mutable RowLists rows_;
};

// The operations of forming M from J·D with `entries` stored entries in `cols` columns.
void add_normal_flops(Index entries, Index cols) {
  host::add_flops(2.0 * double(entries) * double(entries) / std::max<Index>(cols, 1));
}

template <typename Jd>
void add_normal_flops(const Jd& jd) {
  add_normal_flops(jd.nonZeros(), jd.cols());
}

// Visits the columns of M = JD'·JD + Cdiag one at a time without forming M: column j is the
// sum over the entries JD(k, j) of JD(k, j) times row k of JD, plus c_j on the diagonal. The
// visitor sees j, the rows i of the column's structural entries and a dense accumulator
// holding M(i, j) at those rows.
template <typename Jd, typename Visitor>
void for_each_normal_column(const Jd& jd,
                            const Eigen::Ref<const Vec>& c,
                            ApreconWork& work,
                            Visitor&& visit) {
  const Index n = jd.cols();
  Vec& acc = work.acc;
  acc.resize(n);
  std::vector<int>& mark = work.mark;  // mark[i] == j: row i of column j has been started
  mark.assign(n, -1);
  std::vector<int>& touched = work.touched;
  touched.reserve(n);
  for (Index j = 0; j < n; ++j) {
    touched.clear();
    const auto add = [&](int i, double value) {
      if (mark[i] == j) {
        acc(i) += value;
      } else {
        mark[i] = int(j), acc(i) = value;
        touched.push_back(i);
      }
    };
    jd.for_column(j,
                  [&](int k, double a) { jd.for_row(k, [&](int i, double v) { add(i, a * v); }); });
    if (c(j) != 0) add(int(j), c(j));
    visit(j, std::as_const(touched), std::as_const(acc));
  }
}

// The band |i - j| <= bandwidth of (J·D)'(J·D) + Cdiag.
template <typename Jd>
Sparse normal_band(const Jd& jd,
                   const Eigen::Ref<const Vec>& c,
                   Index bandwidth,
                   ApreconWork& work) {
  add_normal_flops(jd);
  std::vector<Eigen::Triplet<double>> t;
  for_each_normal_column(jd, c, work, [&](Index j, const std::vector<int>& rows, const Vec& acc) {
    for (int i : rows) {
      if (std::abs(i - j) <= bandwidth) t.emplace_back(i, j, acc(i));
    }
  });
  Sparse m(jd.cols(), jd.cols());
  m.setFromTriplets(t.begin(), t.end());
  return m;
}

// Diagonal: R'R has the column 2-norms of M on its diagonal.
template <typename Jd>
void diagonal_factor(const Jd& jd,
                     const Eigen::Ref<const Vec>& c,
                     PrecondFactor& f,
                     ApreconWork& work) {
  add_normal_flops(jd);
  f.kind = PrecondFactor::Kind::kDiagonal;
  f.perm.clear();
  f.r = Array();
  Vec& d = f.diagonal;
  d.resize(jd.cols());
  for_each_normal_column(jd, c, work, [&](Index j, const std::vector<int>& rows, const Vec& acc) {
    double sum_sq = 0;  // the squared norm of column j
    for (int i : rows) sum_sq += acc(i) * acc(i);
    d(j) = std::max(std::sqrt(std::sqrt(sum_sq)), kFloorTol);
  });
}

// The entries of v[0, size) that are not zero (NaN counts), two at a time: the compiler does not
// pair the comparisons of a plain loop (each might trap), but its vector extension does as asked.
Index count_nonzeros(const double* v, Index size) {
  using Pair = double __attribute__((vector_size(16)));
  using Counts = long long __attribute__((vector_size(16)));
  Counts counts = {0, 0};
  Index k = 0;
  for (; k + 2 <= size; k += 2) {
    Pair pair;
    std::memcpy(&pair, v + k, sizeof pair);
    counts -= pair != Pair{0, 0};  // a true comparison is -1
  }
  Index count = Index(counts[0] + counts[1]);
  for (; k < size; ++k) count += v[k] != 0;
  return count;
}

// The upper half of (J·D)'(J·D) into `normal` (zero on entry), J·D held by rows: row by row,
// each entry takes its terms in the order of the rows, so every entry is a sum in that order.
// For finite entries, a term of a missing entry is a zero, which changes no sum (at most the
// sign of a zero sum, which is squared or added to a non-zero Cdiag below), so a row's zeros are
// passed over: the work is that of the entries, and each row is read where it lies.
void add_upper_normal(const DenseRows& jd, Dense& normal) {
  const Index n = jd.cols();
  for (Index k = 0; k < jd.rows(); ++k) {
    const double* row = jd.row(k).data();
    for (Index col = 0; col < n; ++col) {
      const double a = row[col];
      if (a == 0) continue;
      double* out = normal.col(col).data();
      for (Index i = 0; i <= col; ++i) out[i] += a * row[i];
    }
  }
}

// The same for N columns known when compiled: the N(N + 1)/2 sums are held in a local array,
// so that a small problem's sums stay in registers and its loops are unrolled; each sum takes
// the same terms in the same order.
template <int N>
void add_upper_normal_of(const Dense& jd, Dense& normal) {
  const Index m = jd.rows();
  const double* data = jd.data();
  double sums[N * (N + 1) / 2] = {};
  for (Index k = 0; k < m; ++k) {
    double row[N];
    for (int i = 0; i < N; ++i) row[i] = data[i * m + k];
    int p = 0;
    for (int col = 0; col < N; ++col) {
      for (int i = 0; i <= col; ++i) sums[p++] += row[col] * row[i];
    }
  }
  int p = 0;
  for (int col = 0; col < N; ++col) {
    for (int i = 0; i <= col; ++i) normal(i, col) = sums[p++];
  }
}

// Problems of up to this many variables have their sums made by the unrolled form.
constexpr int kUnrolledColumns = 10;

template <int... N>
constexpr auto unrolled_normals(std::integer_sequence<int, N...>) {
  return std::array<void (*)(const Dense&, Dense&), sizeof...(N)>{&add_upper_normal_of<N + 1>...};
}

void upper_normal(const Dense& jd, Dense& normal) {
  static constexpr auto kUnrolled =
      unrolled_normals(std::make_integer_sequence<int, kUnrolledColumns>());
  kUnrolled[std::size_t(jd.cols() - 1)](jd, normal);
}

void upper_normal(const DenseRows& jd, Dense& normal) { add_upper_normal(jd, normal); }

// J·D into `jd` (of J's size), 0 where there is no entry; returns the count of J's non-zeros in
// the columns whose scaling is non-zero. A finite scaling leaves a zero of J a zero (of either
// sign, which changes no sum below); an infinite one would make it NaN, so it is set apart.
template <typename JD>
Index scale_columns(const Dense& j, const Eigen::Ref<const Vec>& d, JD& jd) {
  const Index m = j.rows(), n = j.cols();
  jd.resize(m, n);
  Index entries = 0;
  for (Index i = 0; i < n; ++i) {
    const double di = d(i);
    const double* column = j.col(i).data();
    if (di == 0) {
      jd.col(i).setZero();
      continue;
    }
    if (std::isfinite(di)) {
      for (Index k = 0; k < m; ++k) jd(k, i) = column[k] * di;
    } else {
      for (Index k = 0; k < m; ++k) jd(k, i) = column[k] != 0 ? column[k] * di : 0.0;
    }
    entries += count_nonzeros(column, m);
  }
  return entries;
}

// (J·D)'(J·D) into `normal`, from J·D in `jd`; `is_entry(k, i)` says whether J(k, i) is an
// entry. Every term is added; when the diagonal of the sums is finite, so is every entry of J·D
// (an infinite or NaN entry makes the sum of its column's squares so).
template <typename JD, typename IsEntry>
void normal_of(const JD& jd, const IsEntry& is_entry, Dense& normal) {
  const Index m = jd.rows(), n = jd.cols();
  normal.setZero(n, n);
  upper_normal(jd, normal);
  if (normal.diagonal().allFinite()) {
    for (Index col = 0; col < n; ++col) {
      for (Index i = 0; i < col; ++i) normal(col, i) = normal(i, col);
    }
    return;
  }
  // An infinite entry times a missing one would be NaN: only entries meet (for finite
  // entries whose sums overflow, the same sums as above).
  normal.setZero();
  for (Index col = 0; col < n; ++col) {
    for (Index i = 0; i < n; ++i) {
      for (Index k = 0; k < m; ++k) {
        if (is_entry(k, col) && is_entry(k, i)) normal(i, col) += jd(k, col) * jd(k, i);
      }
    }
  }
}

// Diagonal, for a dense J: the same sums in the same order as the general form, without its
// bookkeeping. Entry (i, j) of M sums JD(k, j)·JD(k, i) over the rows k where both are non-zero,
// in the order of the rows; M is symmetric, so its upper half is formed and mirrored (each
// product is the same either way round); the squares of column j are summed in the order the
// general form first reaches its rows: by the first row k that reaches row i, then by i, and the
// diagonal of Cdiag last. The sums are written out (not Eigen's products) to keep that order.
void dense_diagonal_factor(const Dense& j,
                           const Eigen::Ref<const Vec>& d,
                           const Eigen::Ref<const Vec>& c,
                           PrecondFactor& f,
                           ApreconWork& work) {
  const Index m = j.rows(), n = j.cols();
  // An entry is a non-zero of J in a column whose scaling is non-zero, whatever its product.
  const auto is_entry = [&](Index k, Index i) { return j(k, i) != 0 && d(i) != 0; };
  // J·D by columns for the unrolled sums of a few columns, by rows for the general form.
  Dense& normal = work.normal;
  Index entries = 0;
  if (n >= 1 && n <= kUnrolledColumns) {
    entries = scale_columns(j, d, work.jd);
    add_normal_flops(entries, n);
    normal_of(work.jd, is_entry, normal);
  } else {
    entries = scale_columns(j, d, work.jd_rows);
    add_normal_flops(entries, n);
    normal_of(work.jd_rows, is_entry, normal);
  }
  f.kind = PrecondFactor::Kind::kDiagonal;
  f.perm.clear();
  f.r = Array();
  f.diagonal.resize(n);
  const auto column_norm = [&](Index col, const auto& rows) {
    double sum_sq = 0;
    for (const auto i : rows) {
      const double entry = i == col && c(col) != 0 ? normal(i, col) + c(col) : normal(i, col);
      sum_sq += entry * entry;
    }
    f.diagonal(col) = std::max(std::sqrt(std::sqrt(sum_sq)), kFloorTol);
  };
  // With every entry present, the first row reaches every row of each column in order.
  if (entries == m * n) {
    std::vector<int>& every_row = work.touched;
    every_row.resize(std::size_t(n));
    std::iota(every_row.begin(), every_row.end(), 0);
    for (Index col = 0; col < n; ++col) column_norm(col, every_row);
    return;
  }
  std::vector<int>& mark = work.mark;  // mark[i] == col: row i of column col is reached
  mark.assign(n, -1);
  std::vector<int>& order = work.touched;
  order.reserve(n);
  for (Index col = 0; col < n; ++col) {
    order.clear();
    for (Index k = 0; k < m && Index(order.size()) < n; ++k) {
      if (!is_entry(k, col)) continue;
      for (Index i = 0; i < n; ++i) {
        if (is_entry(k, i) && mark[i] != col) mark[i] = int(col), order.push_back(int(i));
      }
    }
    if (c(col) != 0 && mark[col] != col) order.push_back(int(col));
    column_norm(col, order);
  }
}

// The factor and 0-based permutation of an Eigen solver, applied as any returned factor is.
void set_triangular(PrecondFactor& f, Sparse r, const Eigen::VectorXi& p) {
  const Index n = r.cols();
  f = PrecondFactor::from_host(Array(std::move(r)), Array(), n);
  bool natural = true;
  for (Index j = 0; j < p.size(); ++j) natural = natural && p(j) == j;
  if (!natural) f.perm.assign(p.data(), p.data() + p.size());
}

// Complete: R of [J·D; sqrt(Cdiag) + λI] under a fill-reducing column ordering.
void qr_factor(const SparseScaled& jd, const Eigen::Ref<const Vec>& c, PrecondFactor& f) {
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
    set_triangular(f, Sparse(qr.matrixR().topLeftCorner(n, n)), qr.colsPermutation().indices());
  };
  const auto smallest_pivot = [&] { return f.r.sparse().diagonal().cwiseAbs().minCoeff(); };
  factorise(0);
  for (double lambda = 1; smallest_pivot() < kFloorTol; lambda *= kShiftGrowth) {
    factorise(lambda);  // the shift is not cumulative
  }
}

// Banded: Cholesky factor of the band of M, with the diagonal shifted by 1, 5, 21, ... until
// it is positive definite.
void banded_factor(const SparseScaled& jd,
                   const Eigen::Ref<const Vec>& c,
                   Index bandwidth,
                   PrecondFactor& f,
                   ApreconWork& work) {
  Sparse m = normal_band(jd, c, bandwidth, work);
  const Index n = m.cols();
  Eigen::SimplicialLLT<Sparse, Eigen::Upper, Eigen::NaturalOrdering<int>> llt;
  llt.compute(m);
  for (double lambda = 1; llt.info() != Eigen::Success; lambda *= kShiftGrowth) {
    m = m + lambda * identity(n);  // the shift is cumulative
    llt.compute(m);
  }
  host::add_flops(double(m.nonZeros()) * double(bandwidth + 1));
  set_triangular(f, Sparse(llt.matrixU()), Eigen::VectorXi::LinSpaced(n, 0, int(n - 1)));
}

// The Jacobian's own checks, made before anything else is read; true for an empty A.
bool is_empty_jacobian(const Array& a) {
  if (a.rows() < a.cols()) host::raise("A matrix must have at least as many rows as columns.");
  return a.is_empty();
}

// The factor as host values: R sparse, the permutation a 1-based row (an empty A gives an
// empty R and permutation).
Array factor_matrix(const PrecondFactor& f) {
  switch (f.kind) {
    case PrecondFactor::Kind::kIdentity:
      return Array(Sparse(0, 0));
    case PrecondFactor::Kind::kDiagonal:
      return f.r.is_empty() ? sparse_diagonal_array(f.diagonal) : f.r;
    case PrecondFactor::Kind::kTriangular:
      break;
  }
  return f.r;
}

Array permutation_row(const PrecondFactor& f, Index n) {
  if (f.kind == PrecondFactor::Kind::kIdentity) return Array();
  Dense p(1, n);
  for (Index j = 0; j < n; ++j) p(0, j) = double((f.perm.empty() ? j : f.perm[j]) + 1);
  return Array(std::move(p));
}

// aprecon(Dscale, Cdiag, A, upperbandw) -> Rfac, permVec.
Array aprecon_body(frame::Args& args) {
  if (args.nin < 3) host::raise("aprecon requires at least 3 input parameters.");
  if (is_empty_jacobian(args[2])) {
    args.set_out(2, Array());
    return Array(Sparse(0, 0));
  }
  const Vec d = diagonal_of(args[0]), c = diagonal_of(args[1]);
  PrecondFactor f;
  ApreconWork work;
  aprecon({.d = d,
           .c = c,
           .a = args[2],
           .band = args[3],
           .d_rows = args[0].rows(),
           .d_cols = args[0].cols()},
          f,
          work);
  args.set_out(2, permutation_row(f, d.size()));
  return factor_matrix(f);
}

}  // namespace

void aprecon(const ApreconInput& in, PrecondFactor& factor, ApreconWork& work) {
  const Array& a = in.a;
  if (is_empty_jacobian(a)) {
    factor = PrecondFactor();
    return;
  }
  const Index n = in.d.size();
  // The factor is that of [A·D; C^(1/2)]: D and C must be diagonals of A's column count.
  host::check_product_sizes(
      a.rows(), a.cols(), in.d_rows < 0 ? n : in.d_rows, in.d_cols < 0 ? n : in.d_cols);
  check_length("aprecon", "the diagonal of C", in.c.size(), n);
  const double bandwidth = !in.band.is_absent() && !in.band.is_empty() ? in.band.scalar() : 0;
  if (bandwidth == 0) {
    if (a.is_double()) {
      dense_diagonal_factor(a.dense(), in.d, in.c, factor, work);
    } else {
      diagonal_factor(SparseScaled(a, in.d), in.c, factor, work);
    }
  } else if (bandwidth >= double(n - 1)) {
    qr_factor(SparseScaled(a, in.d), in.c, factor);
  } else if (bandwidth > 0) {
    banded_factor(SparseScaled(a, in.d), in.c, Index(bandwidth), factor, work);
  } else {
    host::raise("upperbandw must be >= 0.");
  }
}

const frame::Row aprecon_row{"aprecon", 4, 2, 1, &aprecon_body};

}  // namespace largescale

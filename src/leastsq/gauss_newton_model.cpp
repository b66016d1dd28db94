#include "leastsq/gauss_newton_model.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include <lapacke.h>

#include "dense/fp_class.h"
#include "dense/lap_qr.h"
#include "dense/norms.h"
#include "dense/quiet_scope.h"
#include "dense/random.h"
#include "leastsq/host_products.h"
#include "steps/bid_solver.h"

namespace {

using Vec = std::valarray<double>;
using Matrix = MatrixTemplate<double>;

constexpr double kNullRange = 1e-10;      // relative size of a direction J leaves out
constexpr std::size_t kLeverageBlock = 32;  // columns of Q formed at a time
constexpr double kUnseenLeverage = DBL_EPSILON;  // of a residual J does not see

// J D, D scaling each column of J to unit length (a zero column stays
// zero), so that the pivoting and the cut of the weak directions do not
// depend on the variables' units; held column by column (row j of the
// result is column j of J D), the one working copy the factorisation
// overwrites, and the columns' norms into `norm`. Empty where a column's
// norm is not finite.
Matrix unitColumns(const Matrix& J, Vec& norm) {
  const std::size_t m = J.rows, n = J.cols;
  norm = Vec(0.0, n);
  const bool finite = quietly([&] {
    // Row by row through J, each column's squares summed from its first
    // row to its last.
    for (std::size_t i = 0; i < m; ++i)
      for (std::size_t j = 0; j < n; ++j) norm[j] += J(i, j) * J(i, j);
    for (std::size_t j = 0; j < n; ++j) {
      norm[j] = std::sqrt(norm[j]);
      if (!std::isfinite(norm[j])) return false;
    }
    return true;
  });
  if (!finite) return {};
  Matrix columns(n, m);
  quietly([&] {
    for (std::size_t i = 0; i < m; ++i)
      for (std::size_t j = 0; j < n; ++j)
        columns(j, i) = norm[j] > 0.0 ? J(i, j) / norm[j] : J(i, j);
  });
  return columns;
}

// P_ii = sum_{j < rank} Q_ij^2, the first `rank` columns of Q spanning the
// kept range. They are formed kLeverageBlock at a time, as Q applied to
// columns of the identity, so that no m x rank block of Q is held. Empty
// where LAPACK fails.
Vec leverages(const LapQRInPlace& qr, std::size_t rank) {
  const std::size_t m = qr.m;
  Vec leverage(0.0, m);
  Matrix block;
  for (std::size_t first = 0; first < rank; first += kLeverageBlock) {
    const std::size_t count = std::min(kLeverageBlock, rank - first);
    if (block.rows != count) block = Matrix(count, m);
    block.elements = 0.0;
    for (std::size_t l = 0; l < count; ++l) block(l, first + l) = 1.0;
    if (qr.applyQ(block) != 0) return {};
    for (std::size_t l = 0; l < count; ++l)
      for (std::size_t i = 0; i < m; ++i) leverage[i] += block(l, i) * block(l, i);
  }
  return leverage;
}

// sqrt(sum_j ||J e_j||^2 ulp(x_j)^2 / 12): the root mean square of J e for
// e_j uniform within half a unit in the last place of x_j, what rounding
// the answer to the grid of doubles leaves in r, all of it in the range.
// 0 without x.
double gridFloor(const Vec& norms, const Vec& x) {
  if (x.size() != norms.size()) return 0.0;
  return quietly([&] {
    double sum = 0.0;
    for (std::size_t j = 0; j < x.size(); ++j) {
      const double ulp = std::nextafter(std::fabs(x[j]), INFINITY) - std::fabs(x[j]);
      sum += norms[j] * norms[j] * ulp * ulp;
    }
    return std::sqrt(sum / 12.0);
  });
}

// eps kappa ||t||: how far the range's rounding may turn P t, kappa the
// conditioning of J with unit columns as the factorisation shows it.
double rangeRounding(double kappa, const Vec& t) {
  return quietly([&] { return DBL_EPSILON * kappa * normfro(t); });
}

}  // namespace

bool GaussNewtonRange::known() const {
  return isFiniteBits(inRange) && allFiniteBits(leverage);
}

bool GaussNewtonRange::sees(std::size_t i) const { return leverage[i] > kUnseenLeverage; }


GaussNewtonRange denseGaussNewtonRange(const Matrix& J, const Vec& t, const Vec& x) {
  const std::size_t m = J.rows, n = J.cols;
  if (J.elements.size() == 0 || m != t.size() || n == 0) return {};
  // LAPACK is not asked to factor what it cannot: a NaN or infinity in J or t.
  if (!allFiniteBits(J.elements) || !allFiniteBits(t)) return {};
  Vec norms;
  Matrix columns = unitColumns(J, norms);
  if (columns.elements.size() == 0) return {};
  const LapQRInPlace qr(std::move(columns));
  if (qr.lapackInfo != 0) return {};
  std::size_t rank = 0;
  const double largest = qr.k > 0 ? std::fabs(qr.r(0, 0)) : 0.0;
  while (rank < qr.k && std::fabs(qr.r(rank, rank)) > kNullRange * largest) ++rank;
  GaussNewtonRange out;
  out.rank = rank;
  out.frobenius = normfro(norms);
  out.leverage = leverages(qr, rank);
  if (out.leverage.size() != m) return {};
  Vec c = t;
  qr.applyQT(c);
  out.grid = gridFloor(norms, x);
  if (rank > 0) out.rounding = rangeRounding(largest / std::fabs(qr.r(rank - 1, rank - 1)), t);
  out.inRange = quietly([&] {
    double sum = 0.0;
    for (std::size_t i = 0; i < rank; ++i) sum += c[i] * c[i];
    return std::sqrt(sum);
  });
  return out;
}

namespace {

// The columns' norms of J from the host's products alone: for z of
// independent signs, (J^T z)_j has mean square ||J e_j||^2, so the mean of
// kNormSamples such squares has a spread of sqrt(2 / kNormSamples) of it
// and falls below a tenth of it about once in 10^4 columns. That is all
// the scaling below needs: a column off by a factor of 3 changes the
// conditioning it evens out by 9, not the 1e10 between the parameters'
// sizes it is for. One block product; the signs are the same at every
// call.
constexpr int kNormSamples = 8;
constexpr std::uint64_t kSignSeed = 7919;

Vec estimatedColumnNorms(const HostProducts& products, std::size_t m, std::size_t n) {
  Vec draws(m * kNormSamples), out(n * kNormSamples);
  inversive_fill(draws, kSignSeed, inversive_modulus());
  for (double& z : draws) z = z < 0.5 ? -1.0 : 1.0;
  products.JTB(draws, out);
  if (!allFiniteBits(out)) return {};
  Vec norms(0.0, n);
  quietly([&] {
    for (std::size_t j = 0; j < n; ++j) {
      for (int k = 0; k < kNormSamples; ++k) norms[j] += out[k * n + j] * out[k * n + j];
      norms[j] = std::sqrt(norms[j] / kNormSamples);
    }
  });
  return allFiniteBits(norms) ? norms : Vec{};
}

// J D^-1 and its transpose, D the columns' norms (a zero column stays
// zero): the bidiagonalisation sees J with unit columns, as the QR of the
// dense Jacobian does, so that its cut of the weak directions does not
// depend on the variables' units.
struct ScaledJ {
  const JProduct& J;
  const Vec& inverseNorms;
  void operator()(const Vec& v, Vec& out) const { J(Vec(v * inverseNorms), out); }
};
struct ScaledJT {
  const JTProduct& JT;
  const Vec& inverseNorms;
  void operator()(const Vec& w, Vec& out) const {
    JT(w, out);
    out *= inverseNorms;
  }
};

}  // namespace

GaussNewtonRange productGaussNewtonRange(TrovikOptimizationTask& task, const Vec& x, const Vec& r,
                                         const Vec& t) {
  const std::size_t m = r.size(), n = x.size();
  if (m != t.size() || !allFiniteBits(t)) return {};
  Vec scratch = r;
  const HostProducts products(task, x, scratch);
  const Vec norms = estimatedColumnNorms(products, m, n);
  if (norms.size() != n) return {};
  Vec inverseNorms(0.0, n);
  for (std::size_t j = 0; j < n; ++j)
    if (norms[j] > 0.0) inverseNorms[j] = 1.0 / norms[j];
  const ScaledJ J{products.J, inverseNorms};
  const ScaledJT JT{products.JT, inverseNorms};
  BIDSolInfo info(static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(n), kNullRange,
                  static_cast<std::uint32_t>(n));
  info.start = Vec(0.0, n);
  JT(t, info.start);
  if (!allFiniteBits(info.start)) return {};
  GaussNewtonRange out;
  out.frobenius = normfro(norms);
  if (normfro(info.start) == 0.0) {  // t is orthogonal to the range
    out.inRange = 0.0;
    out.leverage = Vec(0.0, m);
    return out;
  }
  BIDSolver<ScaledJ, ScaledJT> bid(info, J, JT);
  bid.decompose();
  if (info.status != 0 || info.steps == 0) return {};
  // The kept space is spanned by the left singular vectors of B whose
  // singular values are not below kNullRange of the largest, as the
  // dense QR cuts by R's diagonal (B's own diagonal is no singular value:
  // a nearly dependent column leaves an alpha far above its singular
  // value), mapped to r's space by U: w_j = U^T z_j.
  const std::size_t k = info.steps;
  Matrix B(k, k), left(k, k), right(k, k);
  for (std::size_t i = 0; i < k; ++i) {
    B(i, i) = info.alpha[i];
    if (i + 1 < k) B(i, i + 1) = info.beta[i + 1];
  }
  Vec singular(k);
  const lapack_int failed = quietly([&] {
    return LAPACKE_dgesdd(LAPACK_ROW_MAJOR, 'S', static_cast<int>(k), static_cast<int>(k),
                          B.data(), static_cast<int>(k), &singular[0], left.data(),
                          static_cast<int>(k), right.data(), static_cast<int>(k));
  });
  if (failed != 0 || !allFiniteBits(singular)) return {};
  std::size_t rank = 0;
  while (rank < k && singular[rank] > kNullRange * singular[0]) ++rank;
  out.rank = rank;
  out.leverage = Vec(0.0, m);
  out.grid = gridFloor(norms, x);
  if (rank > 0) out.rounding = rangeRounding(singular[0] / singular[rank - 1], t);
  return quietly([&] {
    Vec w(m);
    for (std::size_t j = 0; j < rank; ++j) {
      w = 0.0;
      for (std::size_t i = 0; i < k; ++i)
        for (std::size_t l = 0; l < m; ++l) w[l] += left(i, j) * info.U(i, l);
      out.leverage += w * w;
    }
    Vec c(0.0, k);  // U t
    for (std::size_t i = 0; i < k; ++i)
      for (std::size_t l = 0; l < m; ++l) c[i] += info.U(i, l) * t[l];
    double sum = 0.0;
    for (std::size_t j = 0; j < rank; ++j) {
      double component = 0.0;
      for (std::size_t i = 0; i < k; ++i) component += left(i, j) * c[i];
      sum += component * component;
    }
    out.inRange = std::sqrt(sum);
    return out;
  });
}

#include "leastsq/gauss_newton_model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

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

// J D, D scaling each column of J to unit length (a zero column stays
// zero), so that the pivoting and the cut of the weak directions do not
// depend on the variables' units; held column by column (row j of the
// result is column j of J D), the one working copy the factorisation
// overwrites. Empty where a column's norm is not finite.
Matrix unitColumns(const Matrix& J) {
  const std::size_t m = J.rows, n = J.cols;
  Vec norm(0.0, n);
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

}  // namespace

bool GaussNewtonRange::known() const {
  return isFiniteBits(inRange) && allFiniteBits(leverage);
}

GaussNewtonRange denseGaussNewtonRange(const Matrix& J, const Vec& t) {
  const std::size_t m = J.rows, n = J.cols;
  if (J.elements.size() == 0 || m != t.size() || n == 0) return {};
  // LAPACK is not asked to factor what it cannot: a NaN or infinity in J or t.
  if (!allFiniteBits(J.elements) || !allFiniteBits(t)) return {};
  Matrix columns = unitColumns(J);
  if (columns.elements.size() == 0) return {};
  const LapQRInPlace qr(std::move(columns));
  if (qr.lapackInfo != 0) return {};
  std::size_t rank = 0;
  const double largest = qr.k > 0 ? std::fabs(qr.r(0, 0)) : 0.0;
  while (rank < qr.k && std::fabs(qr.r(rank, rank)) > kNullRange * largest) ++rank;
  Vec c = t;
  qr.applyQT(c);
  GaussNewtonRange out;
  out.rank = rank;
  out.leverage = leverages(qr, rank);
  if (out.leverage.size() != m) return {};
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
  if (normfro(info.start) == 0.0) {  // t is orthogonal to the range
    out.inRange = 0.0;
    out.leverage = Vec(0.0, m);
    return out;
  }
  BIDSolver<ScaledJ, ScaledJT> bid(info, J, JT);
  bid.decompose();
  if (info.status != 0 || info.steps == 0) return {};
  // P t on the kept space, whose basis, the rows of U, is orthonormal.
  const std::size_t k = info.steps;
  out.rank = k;
  out.leverage = Vec(0.0, m);
  return quietly([&] {
    double sum = 0.0;
    for (std::size_t i = 0; i < k; ++i) {
      double component = 0.0;
      for (std::size_t l = 0; l < m; ++l) {
        component += info.U(i, l) * t[l];
        out.leverage[l] += info.U(i, l) * info.U(i, l);
      }
      sum += component * component;
    }
    out.inRange = std::sqrt(sum);
    return out;
  });
}

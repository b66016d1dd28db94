#include "leastsq/gauss_newton_model.h"

#include <algorithm>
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

constexpr double kNullRange = 1e-10;  // relative size of a direction J leaves out

}  // namespace

bool GaussNewtonRange::known() const {
  return isFiniteBits(inRange) && allFiniteBits(leverage);
}

GaussNewtonRange denseGaussNewtonRange(const Matrix& J, const Vec& t) {
  const std::size_t m = J.rows, n = J.cols;
  if (J.elements.size() == 0 || m != t.size() || n == 0) return {};
  // LAPACK is not asked to factor what it cannot: a NaN or infinity in J or t.
  if (!allFiniteBits(J.elements) || !allFiniteBits(t)) return {};
  // Unit columns (a zero column stays zero): the pivoting and the cut of
  // the weak directions do not depend on the variables' units.
  Matrix scaled = J;
  const bool finite = quietly([&] {
    for (std::size_t j = 0; j < n; ++j) {
      double sum = 0.0;
      for (std::size_t i = 0; i < m; ++i) sum += J(i, j) * J(i, j);
      const double norm = std::sqrt(sum);
      if (!std::isfinite(norm)) return false;
      if (norm > 0.0)
        for (std::size_t i = 0; i < m; ++i) scaled(i, j) = J(i, j) / norm;
    }
    return true;
  });
  if (!finite) return {};
  const LapQRDecomposed qr(scaled, DecompChecks::off);
  if (qr.lapackInfo != 0) return {};
  std::size_t rank = 0;
  const double largest = qr.k > 0 ? std::fabs(qr.R(0, 0)) : 0.0;
  while (rank < qr.k && std::fabs(qr.R(rank, rank)) > kNullRange * largest) ++rank;
  Vec c = t;
  qr.applyQT(c);
  GaussNewtonRange out;
  out.rank = rank;
  // The first `rank` columns of Q span the kept range: P_ii is the square
  // of row i of that block.
  Matrix Q(m, rank);
  for (std::size_t j = 0; j < rank; ++j) Q(j, j) = 1.0;
  if (rank > 0)
    quietly([&] {
      LAPACKE_dormqr(LAPACK_ROW_MAJOR, 'L', 'N', static_cast<int>(m), static_cast<int>(rank),
                     static_cast<int>(qr.k), qr.qr.data(), static_cast<int>(n), &qr.tau[0],
                     Q.data(), static_cast<int>(rank));
    });
  out.leverage = Vec(0.0, m);
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t j = 0; j < rank; ++j) out.leverage[i] += Q(i, j) * Q(i, j);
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

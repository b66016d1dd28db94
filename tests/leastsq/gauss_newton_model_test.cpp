// The dense range test of the Gauss-Newton model against the projection
// built the plain way: the left singular vectors of J with unit columns
// whose singular values are not negligible span the kept range, so
// P_ii = sum_k U_ik^2 and ||P t|| = ||U^T t|| over them. Full-rank,
// rank-deficient and badly scaled Jacobians, and ranks beyond the block
// of Q the test forms at a time, under traps.

#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <valarray>

#include "leastsq/gauss_newton_model.h"
#include "support/fp_traps.h"

namespace {

using Vec = std::valarray<double>;
using Matrix = MatrixTemplate<double>;

// Entries in [-1, 1) that look random (a hash of i and j) and are the
// same on every machine.
double scrambled(std::size_t i, std::size_t j) {
  std::uint64_t z = (static_cast<std::uint64_t>(i) << 20) + j + 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) * 0x1p-52 - 1.0;
}

Matrix jacobian(std::size_t m, std::size_t n,
                const std::function<double(const Matrix&, std::size_t, std::size_t)>& entry) {
  Matrix J(m, n);
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t j = 0; j < n; ++j) J(i, j) = scrambled(i, j);
  Matrix shaped(m, n);
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t j = 0; j < n; ++j) shaped(i, j) = entry(J, i, j);
  return shaped;
}

struct Reference {
  Vec leverage;
  double inRange = 0.0;
};

// The projection onto the first `rank` left singular vectors of J D.
Reference projection(const Matrix& J, const Vec& t, std::size_t rank) {
  const std::size_t m = J.rows, n = J.cols;
  Matrix a = J;
  for (std::size_t j = 0; j < n; ++j) {
    double norm = 0.0;
    for (std::size_t i = 0; i < m; ++i) norm += J(i, j) * J(i, j);
    norm = std::sqrt(norm);
    for (std::size_t i = 0; i < m && norm > 0.0; ++i) a(i, j) /= norm;
  }
  const std::size_t k = std::min(m, n);
  Vec s(k), superb(k);
  Matrix U(m, k), VT(1, 1);
  EXPECT_EQ(LAPACKE_dgesvd(LAPACK_ROW_MAJOR, 'S', 'N', static_cast<int>(m), static_cast<int>(n),
                           a.data(), static_cast<int>(n), &s[0], U.data(), static_cast<int>(k),
                           VT.data(), 1, &superb[0]),
            0);
  Reference ref{Vec(0.0, m), 0.0};
  for (std::size_t l = 0; l < rank; ++l) {
    double component = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
      component += U(i, l) * t[i];
      ref.leverage[i] += U(i, l) * U(i, l);
    }
    ref.inRange += component * component;
  }
  ref.inRange = std::sqrt(ref.inRange);
  return ref;
}

TEST(GaussNewtonRange, TheProjectionOfTheSingularVectors) {
  using Entry = std::function<double(const Matrix&, std::size_t, std::size_t)>;
  const Entry plain = [](const Matrix& J, std::size_t i, std::size_t j) { return J(i, j); };
  const Entry sumColumn = [](const Matrix& J, std::size_t i, std::size_t j) {
    return j == 3 ? J(i, 0) + J(i, 1) : J(i, j);
  };
  // Sizes from 1e-8 to 1e8: the unit columns make them all count.
  const Entry badlyScaled = [](const Matrix& J, std::size_t i, std::size_t j) {
    return J(i, j) * std::pow(10.0, 4.0 * static_cast<double>(j) - 8.0);
  };
  // Column 2 is column 0 at a millionth of its size: the same direction.
  const Entry scaledCopy = [](const Matrix& J, std::size_t i, std::size_t j) {
    return j == 2 ? 1e-6 * J(i, 0) : J(i, j);
  };
  const Entry zeroColumn = [](const Matrix& J, std::size_t i, std::size_t j) {
    return j == 1 ? 0.0 : J(i, j);
  };
  struct Case {
    const char* what;
    std::size_t m, n;
    Entry entry;
    std::size_t rank;
  } const cases[] = {
      {"full rank", 50, 6, plain, 6},
      {"a column the sum of two others", 50, 6, sumColumn, 5},
      {"columns from 1e-8 to 1e8", 50, 5, badlyScaled, 5},
      {"a column a scaled copy of another", 50, 6, scaledCopy, 5},
      {"a zero column", 50, 6, zeroColumn, 5},
      {"a rank beyond one block of Q", 150, 70, plain, 70},
      {"square", 6, 6, plain, 6},
  };
  FpTrapGuard traps;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Matrix J = jacobian(c.m, c.n, c.entry);
    Vec t(c.m);
    for (std::size_t i = 0; i < c.m; ++i) t[i] = scrambled(i, c.n + 7);
    testing::internal::CaptureStderr();
    const GaussNewtonRange range = denseGaussNewtonRange(J, t);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(range.known());
    EXPECT_EQ(range.rank, c.rank);
    const Reference ref = projection(J, t, c.rank);
    EXPECT_NEAR(range.inRange, ref.inRange, 1e-12 * normfro(t));
    ASSERT_EQ(range.leverage.size(), c.m);
    for (std::size_t i = 0; i < c.m; ++i) EXPECT_NEAR(range.leverage[i], ref.leverage[i], 1e-12);
  }
}

TEST(GaussNewtonRange, NothingKnownWithoutAUsableJacobian) {
  const Matrix J(3, 2, Vec{1.0, 0.0, 0.0, 1.0, 1.0, 1.0}), none;
  Matrix nonFinite = J, overflowing = J;
  nonFinite(1, 1) = std::nan("");
  overflowing(0, 0) = overflowing(1, 0) = 1e300;  // its column's norm is not finite
  const Vec t{1.0, 2.0, 3.0};
  struct Case {
    const char* what;
    const Matrix& J;
    Vec t;
  } const cases[] = {
      {"no Jacobian", none, t},
      {"t of another length", J, Vec{1.0, 2.0}},
      {"a NaN in J", nonFinite, t},
      {"an infinite t", J, Vec{1.0, INFINITY, 3.0}},
      {"a column too large to scale", overflowing, t},
  };
  FpTrapGuard traps;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(denseGaussNewtonRange(c.J, c.t).known());
  }
}

}  // namespace

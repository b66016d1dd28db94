/*
 * Factors a dense matrix by column-pivoted QR in one of two layouts, applies the factor Q or its
 * transpose through the stored reflectors and tau, and solves with the leading upper triangle of a
 * factor. Both factor classes go through factorPivoted, which runs dgeqp3 quietly, turns
 * non-finite factors into a failure code and leaves an identity permutation whenever the pivots
 * cannot be relied on. LapQRDecomposed factors a row-major copy and extracts R, optionally
 * measuring how far Q is from orthogonal. LapQRInPlace overwrites the caller's storage, whose rows
 * LAPACK reads as columns.
 */
#include "dense/lap_qr.h"

#include <fmt/format.h>
#include <lapacke.h>

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <type_traits>

#include "dense/decomposed_general.h"
#include "dense/fp_class.h"
#include "dense/quiet_scope.h"
#include "dense/safe_divide.h"
#include "dense/timer.h"

// jpvt.data() is passed straight to LAPACKE as lapack_int*, so the two integer types must be the
// same.
static_assert(std::is_same_v<lapack_int, std::int32_t>,
              "the pivot vector is handed to LAPACK as 32-bit integers");

namespace {

using Matrix = MatrixTemplate<double>;

// dgeqp3 on the m x n matrix in `a` (leading dimension ld, in `layout`),
// with the timer line "qr_" and the trace line. Without traps (LAPACK's
// scaling overflows on purpose); a factor left non-finite counts as a
// failure. LAPACK may return before writing the pivots (a NaN in A):
// callers index with them, so a failed factorisation still leaves a
// permutation, the identity; so does a matrix without rows or columns,
// where nothing moves.
std::int32_t factorPivoted(int layout, std::uint32_t m, std::uint32_t n, std::valarray<double>& a,
                           int ld, std::vector<std::int32_t>& jpvt, std::valarray<double>& tau) {
  Timer timer("qr_");
  std::int32_t info = 0;
  // An empty matrix skips LAPACK, keeps info 0 and gets its pivots from the loop below.
  if (m > 0 && n > 0) {
    info = quietly([&] {
      return LAPACKE_dgeqp3(layout, static_cast<int>(m), static_cast<int>(n), &a[0], ld,
                            jpvt.data(), &tau[0]);
    });
    if (info == 0 && !(allFiniteBits(a) && allFiniteBits(tau))) info = kNonFiniteFactors;
  }
  // For example, m = 0 and n = 3 give jpvt = {1, 2, 3}.
  if (m == 0 || n == 0 || info != 0)
    for (std::uint32_t j = 0; j < n; ++j) jpvt[j] = static_cast<std::int32_t>(j + 1);
  std::cerr << "QR " << m << " x " << n << "\n";
  return info;
}

}  // namespace

LapQRDecomposed::LapQRDecomposed(const Matrix& A) : LapQRDecomposed(A, defaultDecompChecks()) {}

LapQRDecomposed::LapQRDecomposed(const Matrix& A, DecompChecks checks) : qr(A) {
  static constexpr const char* fn = "LapQRDecomposed";
  const int mi = to_blas_int(A.rows, fn), ni = to_blas_int(A.cols, fn);
  // The copy in qr must hold rows * cols entries before LAPACK reads that many.
  if (A.elements.size() < A.rows * A.cols)
    throw std::invalid_argument(fmt::format("{}: A holds {} entries, fewer than {} x {}", fn,
                                            A.elements.size(), A.rows, A.cols));
  m = static_cast<std::uint32_t>(mi);
  n = static_cast<std::uint32_t>(ni);
  k = std::min(m, n);
  // tau has m entries but dgeqp3 writes only the first k; the rest stay 0.
  tau.resize(m, 0.0);
  jpvt.assign(n, 0);

  lapackInfo = factorPivoted(LAPACK_ROW_MAJOR, m, n, qr.elements, ni, jpvt, tau);

  R = Matrix(m, n);
  // Row i keeps columns i to n-1, an upper trapezoid. For m = 3 and n = 2: row 0 gets columns 0
  // and 1, row 1 gets column 1, and row 2 stays all zero.
  for (std::size_t i = 0; i < k; ++i)
    std::copy(qr.data() + i * n + i, qr.data() + (i + 1) * n, R.data() + i * n + i);

  if (checks == DecompChecks::on) {
    relErrDecomp = 0.0;
    relErrRecon = 0.0;
    relErrUnitary = unitaryError();
  }
}

void LapQRDecomposed::applyQT(std::valarray<double>& x) const {
  // Without reflectors Q is the identity, so x is already Q^T x.
  if (k == 0) return;
  quietly([&] {
    // x is read as an m x 1 row-major matrix, so its leading dimension is 1.
    LAPACKE_dormqr(LAPACK_ROW_MAJOR, 'L', 'T', static_cast<int>(m), 1, static_cast<int>(k),
                   qr.data(), static_cast<int>(n), &tau[0], &x[0], 1);
  });
}

LapQRInPlace::LapQRInPlace(Matrix&& columns) : factors_(std::move(columns)) {
  static constexpr const char* fn = "LapQRInPlace";
  // factors_ is n x m stored by rows, which is the m x n A stored by columns, so m comes from its
  // column count.
  m = static_cast<std::uint32_t>(to_blas_int(factors_.cols, fn));
  n = static_cast<std::uint32_t>(to_blas_int(factors_.rows, fn));
  k = std::min(m, n);
  tau.resize(k, 0.0);
  jpvt.assign(n, 0);
  // LAPACK requires a leading dimension of at least 1, even when m is 0.
  lapackInfo = factorPivoted(LAPACK_COL_MAJOR, m, n, factors_.elements,
                             static_cast<int>(std::max<std::uint32_t>(m, 1)), jpvt, tau);
}

void LapQRInPlace::applyQT(std::valarray<double>& x) const {
  if (k == 0) return;
  quietly([&] {
    LAPACKE_dormqr(LAPACK_COL_MAJOR, 'L', 'T', static_cast<int>(m), 1, static_cast<int>(k),
                   factors_.data(), static_cast<int>(m), &tau[0], &x[0], static_cast<int>(m));
  });
}

std::int32_t LapQRInPlace::applyQ(Matrix& block) const {
  static constexpr const char* fn = "LapQRInPlace::applyQ";
  // Each row of block is one column of the m x count column-major matrix that dormqr multiplies.
  if (block.cols != m)
    throw std::invalid_argument(
        fmt::format("{}: rows of {} entries for a Q of order {}", fn, block.cols, m));
  const int count = to_blas_int(block.rows, fn);
  if (k == 0 || count == 0) return 0;
  return quietly([&] {
    return LAPACKE_dormqr(LAPACK_COL_MAJOR, 'L', 'N', static_cast<int>(m), count,
                          static_cast<int>(k), factors_.data(), static_cast<int>(m), &tau[0],
                          block.data(), static_cast<int>(m));
  });
}

double LapQRDecomposed::unitaryError() const {
  // Q is built from the k = min(m, n) reflectors that exist; a wide matrix
  // has fewer than n of them.
  const int mi = to_blas_int(m, "LapQRDecomposed::unitaryError");
  // dormqr overwrites this identity with Q I = Q, using the k reflectors.
  Matrix q = eye(m, m);
  if (k > 0)
    quietly([&] {
      LAPACKE_dormqr(LAPACK_ROW_MAJOR, 'L', 'N', mi, mi, static_cast<int>(k), qr.data(),
                     static_cast<int>(n), &tau[0], q.data(), mi);
    });
  const Matrix identity = eye(m, m);
  return relativeError(normfro(transposed(q) * q - identity), normfro(q.elements));
}

int SolveTri::solve(std::valarray<double>& x, bool transpose) const {
  static constexpr const char* fn = "SolveTri::solve";
  if (rank > n)
    throw std::invalid_argument(fmt::format("{}: order {} exceeds the dimension {}", fn, rank, n));
  if (x.size() < n)
    throw std::invalid_argument(
        fmt::format("{}: x holds {} entries, the solution needs {}", fn, x.size(), n));
  // The triangle read with leading dimension n covers rank rows, so it needs at least rank * n
  // entries.
  if (rank > 0 && (factor == nullptr || factor->rows < rank ||
                   factor->elements.size() < static_cast<std::size_t>(rank) * n))
    throw std::invalid_argument(
        fmt::format("{}: no factor with a leading triangle of order {} and leading dimension {}",
                    fn, rank, n));
  int code = 0;
  {
    Timer timer("tr_");
    const int order = to_blas_int(rank, fn), ld = to_blas_int(n, fn);
    // With rank 0 dtrtrs is not called and the code stays 0.
    if (rank > 0)
      code = quietly([&] {
        return LAPACKE_dtrtrs(LAPACK_ROW_MAJOR, 'U', transpose ? 'T' : 'N', 'N', order, 1,
                              factor->data(), ld, &x[0], 1);
      });
    std::cerr << "TR " << rank << "\n";
  }
  // The zeroing also runs when dtrtrs reports a zero pivot, so entries rank to n-1 are 0 on every
  // return.
  for (std::size_t i = rank; i < n; ++i) x[i] = 0.0;
  return code;
}

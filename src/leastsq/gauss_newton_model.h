#pragma once
// The Gauss-Newton model of the least-squares objective at a point: the
// part P t of a vector t in the range of the Jacobian J, the part the full
// Gauss-Newton step removes (t = r for the norms of "ussum", whose
// gradient J^T r / ||r|| vanishes exactly where P r does; the weights for
// the sums), and the diagonal of the projection P.
//
// J's columns are scaled to unit length first (the range is J's; the cut
// below then does not depend on the variables' units). With the dense
// Jacobian, from a pivoted QR of the scaled J; on the products alone, from
// a Golub-Kahan bidiagonalisation of the scaled J started at its transpose
// times t, whose Krylov spaces are those of the least-squares problem
// J y ~ t, run to its own test (the new direction's alpha below 1e-10 of
// the first) or n steps, the columns' norms estimated from one block of 8
// products with J^T. Directions that the scaled J scales by less than
// 1e-10 of its largest (by R's diagonal, by the bidiagonal's singular
// values) do not change r within its rounding (a Jacobian of low rank, a
// redundant parameter) and are left out.
//
// A residual whose leverage is at most eps (its row of J zero, or below
// some 1e-8 of the others) is one J does not see: it takes that share of
// every change the range makes to ||r||^2, below the change's own
// rounding, so that a row of 1e-10 counts as a row of zeros. (Its value
// still pulls on P t, by its row times its value, as it pulls on the
// Gauss-Newton step and on f: the answer is the whole objective's.)

#include <cstddef>
#include <limits>
#include <valarray>

#include "dense/matrix.h"
#include "leastsq/trovik_task.h"

struct GaussNewtonRange {
  double inRange = std::numeric_limits<double>::quiet_NaN();  // ||P t||
  // The diagonal of P (m entries): how much of residual i's own noise
  // reaches the range, sum_i P_ii sigma_i^2 in all being the mean square
  // of P e for independent noise e_i of spread sigma_i.
  std::valarray<double> leverage;
  std::size_t rank = 0;  // of the kept directions
  // What the computation itself leaves in P t beside the residuals' noise:
  // the rounding of x to the grid of doubles, carried into the range (the
  // root mean square of J e for e_j within half a unit in the last place
  // of x_j: the answer itself is known to no better), and how far the
  // rounding of the range may turn P t (eps times the conditioning of J
  // with unit columns that the factorisation shows, times ||t||).
  double grid = 0.0, rounding = 0.0;
  // ||J||_F: from J itself, or on the products alone estimated from the
  // columns' norms (below), for the rules that test J's size.
  double frobenius = std::numeric_limits<double>::quiet_NaN();
  bool known() const;
  // Residual i is one J sees (above); the range known.
  bool sees(std::size_t i) const;
};

// From J (m x n, the iteration's, finite) and t (m entries) at x (n
// entries; empty: no grid). Nothing known for an empty J, a J or t that is
// not finite, or a failed factorisation.
GaussNewtonRange denseGaussNewtonRange(const MatrixTemplate<double>& J,
                                       const std::valarray<double>& t,
                                       const std::valarray<double>& x = {});

// From the host's products at (x, r): 9 + 2 k products for k steps, each
// counted as the host's (8 of them in one call). Nothing known where a
// product is not finite.
GaussNewtonRange productGaussNewtonRange(TrovikOptimizationTask& task,
                                         const std::valarray<double>& x,
                                         const std::valarray<double>& r,
                                         const std::valarray<double>& t);

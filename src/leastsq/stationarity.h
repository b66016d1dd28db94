#pragma once
// trovik's test of stationarity, the same with the Jacobian and with its
// products: the part of r in the range of J (leastsq/gauss_newton_model.h,
// the part the full Gauss-Newton step removes) against what noise alone
// puts there. For the sums of "ussum", whose gradient is J^T w for fixed
// weights w, the part of w instead.
//
// At a minimum P r vanishes, whatever the residual's size or curvature;
// a point is stationary where what is left of it is what the residuals'
// noise (residual_noise.h) can explain, in one of two ways:
//   - P r is the noise's own part in the range: for independent noise e_i
//     of spread sigma_i, P e has mean square nu^2 = sum_i P_ii sigma_i^2,
//     at any point, the answer included, and ||P r|| <= kMargin nu. The
//     margin is for what the estimate and the point leave open: ||P e|| is
//     a chi-type variable about its root mean square (4 times above it in
//     one case of some 10^4 for one degree of freedom, less often for
//     more), the measured sigma_i come from a few points and are good to
//     a factor of about 2, and where the last step landed its own rounding
//     left a part in the range too;
//   - removing P r would change ||r|| by p^2 / (||r|| + ||r - P r||), and
//     that is within 16 times the typical change of ||r|| by the noise
//     of the residuals J sees: the model's whole promise is one that no
//     step is sure to show. A step counts as progress where it lowers f
//     by more than 2 rho, rho being 4 times the objective's noise; the
//     decrease it is credited with compares two values, each with its
//     noise, so a step that took the whole promise clears that bar only
//     where the promise exceeds 2 rho by a few times their spread, some
//     4 rho (16 times the noise) in all. The rounding of J, which turns
//     the range by some eps cond(J), moves P r by less than that wherever
//     the objective could show it. This is what ends a fit whose residual
//     is far above its noise (a model with a large constant part, noise of
//     1e-6 on data of size 1e4) where line searches stop seeing the
//     objective fall. A residual J does not see (its leverage P_ii at
//     most eps, gauss_newton_model.h: its row zero, or below some 1e-8 of
//     the others; a constant that carries the host's noise, data far in a
//     model's tail) may make f too noisy for any step to show the fit's
//     progress, but its noise reaches nothing of P r, and the fit is not
//     done while P r promises more: its noise does not count. (Weighting
//     each residual's noise by its leverage instead would count a fit's
//     own residuals of low leverage for less than the scatter they give
//     f, and stall fits at their answers.)
//
// Progress is judged against the same noise. A step changes a residual J
// does not see by nothing any step of the model can tell, so between two
// points its value differs by its noise alone, of spread sigma_u in each:
// in f that is s |r_u| sigma_u / ||r|| to first order, where the fit's own
// decrease is s p^2 / 2||r|| for the part p the step removed. Once p^2 /
// 2 falls below 8 |r_u| sigma_u, no step counts as progress (f's fall
// must exceed 2 rho of the whole noise, and which trial looks best is a
// draw of that noise), yet the range, counting the seen noise alone, asks
// for a p below some sqrt(32 |r.sigma_seen|): a band in which
// neither verdict can hold, and the run stalls between the two. So once
// the noise of such residuals is measured (noisyUnseen), the run holds
// them at their values at the iteration's start wherever it compares
// trial points (leastsq/held_residuals.h): trials then differ by what the
// range can change, and a step counts as progress where it lowers f by
// more than 2 rho of the seen noise, the decrease summed from the
// residuals term by term (objectiveDecrease) so that f's rounding at a
// large held value does not hide it (seenDecreaseShows). Both verdicts
// then stand on the noise of the residuals J sees: a step shows progress
// above 8 times it in ||r||, the point is stationary below 16 times it,
// as for a fit without such residuals.
// Only the residuals' measured noise counts in the second test, not the
// objective's own rounding nor the residuals' floors: a residual that is
// large and constant has no noise at all, though it makes f's rounding
// hide a whole fit that r and J still show, and such a point is no
// answer.
//
// For the sums of "ussum", linear in r, the weights are exact and only the
// range's rounding is left: ||P w|| <= kMargin m eps ||w||.
//
// The Gauss-Newton model leaves out the residuals' own curvature, so at a
// minimum of a residual that does not vanish, and where J is nearly
// singular there (Penalty functions I and II, Chebyquad, a local minimum
// of Freudenstein and Roth), it may still promise a visible decrease that
// no step finds: the trust region's tries rise at every radius where the
// model's first-order term could show. The driver then takes the trials'
// word (driver/step_evidence.h, flat trials inside a visible change): they
// speak only where they reached the scale on which f changes, so a start
// whose first tries stay at the rounding of x proves nothing. They refute
// the model only along a direction they searched where it promises more
// than hiddenGain (gainAlong): trials along directions that miss the
// promise say nothing of it (a matrix-free direction that crawls along a
// valley), and only where f's scatter is the noise of the residuals J
// sees: a residual J does not see can make f scatter without bound, and
// that scatter is no evidence about the fit.
//
// The promise of the model, F(r) - F(r - P r), is the Gauss-Newton model's
// whole decrease: a step that takes a sliver of it, far from a minimum,
// crawled.

#include <cstddef>
#include <limits>
#include <valarray>
#include <vector>

#include "leastsq/gauss_newton_model.h"
#include "leastsq/residual_noise.h"

struct RangeVerdict {
  bool known = false;       // the range part was computed
  bool stationary = false;  // within the allowance (above)
  // F(r) - F(r - P r) for the norms of "ussum"; NaN for the sums.
  double promise = std::numeric_limits<double>::quiet_NaN();
  // Measured noise only (NaN otherwise), of the residuals J sees: the
  // change of ||r|| it hides from a step (the second test's bound), and
  // the objective's noise from it, the scatter of f that trials may take
  // for its noise.
  double hiddenGain = std::numeric_limits<double>::quiet_NaN();
  double seenNoise = std::numeric_limits<double>::quiet_NaN();
};

// The vector whose range part is tested at r: r itself, or the sums'
// weights.
std::valarray<double> stationarityTarget(const std::valarray<double>& r);

// The verdict for the range of that target at r, with the residuals'
// noise (m entries).
RangeVerdict judgeRange(const GaussNewtonRange& range, const std::valarray<double>& r,
                        const ResidualNoise& noise);

// The residuals J does not see whose measured noise is above their floor
// (leastsq/held_residuals.h): none without a measurement.
std::vector<std::size_t> noisyUnseen(const GaussNewtonRange& range, const std::valarray<double>& r,
                                     const ResidualNoise& noise);

// A decrease of the objective, computed from the residuals J sees alone
// (objectiveDecrease, the others held), that is more than their noise
// (seenSigma) explains: 2 rho, rho being 4 times the objective's noise
// from them, the bar of driver/step_evidence.h without its floor at f's
// own rounding, which the decrease so computed does not carry.
bool seenDecreaseShows(double decrease, const std::valarray<double>& r,
                       const std::valarray<double>& seenSigma);

// What the Gauss-Newton model promises along one direction d, J d given:
// the change of ||r|| by removing r's part along J d, to compare with
// hiddenGain.
double gainAlong(const std::valarray<double>& r, const std::valarray<double>& Jd);

// A step that lowered f by `enhancement` crawled: at a point that is not
// stationary it took less than a fair share of the model's promise
// (driver/stopping_rules.h; a Gauss-Newton step at a nonzero residual gets
// less than all of it, but not a hundred times less where the residual's
// curvature is too weak to stop the method converging).
bool crawled(const RangeVerdict& verdict, double enhancement);

/*
 * Evaluates the objective chosen by ussum (the norm, 1000 times the norm over m, the plain sum, or
 * the sum over m), and, to match it, the decrease between two residual vectors, the weights of its
 * gradient in r and its slope along J d. Arithmetic on the host's residuals runs in quiet scopes,
 * so overflow or NaN gives values rather than traps.
 */
#include "leastsq/residual_objective.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>

#include "dense/length_check.h"
#include "dense/norms.h"
#include "dense/quiet_compare.h"
#include "dense/quiet_scope.h"
#include "dense/safe_divide.h"
#include "options/opts.h"

namespace {

constexpr double kLargestScalable = DBL_MAX / 1000.0;

// sum_i v_i from the first entry to the last.
double forwardSum(const std::valarray<double>& v) {
  const QuietFpScope quiet;
  double s = 0.0;
  for (std::size_t i = 0; i < v.size(); ++i) s += v[i];
  return s;
}

}  // namespace

// Adds in ascending order, so the values 1e16, 1, 1 give 1 + 1 first and keep 1e16 + 2, where
// adding in their given order would lose both ones; any NaN gives NaN.
double savesum(const std::valarray<double>& v) {
  if (v.size() == 0) return 0.0;
  for (double e : v)
    if (std::isnan(e)) return std::numeric_limits<double>::quiet_NaN();
  std::valarray<double> sorted = v;
  // No NaN is left, so the ordinary comparison is quiet and a strict weak
  // order (infinities included).
  std::sort(std::begin(sorted), std::end(sorted));
  const QuietFpScope quiet;
  double s = sorted[0];
  for (std::size_t i = 1; i < sorted.size(); ++i) s += sorted[i];
  return s;
}

double evalFunc(const std::valarray<double>& r) {
  const double m = static_cast<double>(r.size());
  switch (opts.ussum) {
    case 1: {
      // normfro gives a number, infinity or NaN, never a trap; only the
      // scaling may overflow (for norms above DBL_MAX / 1000).
      const double norm = normfro(r);
      // Below DBL_MAX / 1000 the scaling cannot overflow; only above it does the product run
      // quietly and may become infinity.
      const double scaled = quietLess(norm, kLargestScalable)
                                ? 1000.0 * norm
                                : quietly([&] { return 1000.0 * norm; });
      return quietDivide(scaled, m);
    }
    case 2:
      return forwardSum(r);
    case 3:
      return quietDivide(savesum(r), m);
    default:
      return normfro(r);
  }
}

double objectiveDecrease(const std::valarray<double>& a, const std::valarray<double>& b) {
  requireSameLength(b.size(), a.size(), "objectiveDecrease: a and b differ in length");
  const unsigned rule = opts.ussum;
  const double m = static_cast<double>(a.size());
  // a and b are the host's: quietly.
  return quietly([&] {
    double change = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
      change += rule == 2 || rule == 3 ? a[i] - b[i] : (a[i] - b[i]) * (a[i] + b[i]);
    if (rule == 2) return change;
    if (rule == 3) return change / m;
    const double sum = normfro(a) + normfro(b);
    const double decrease = sum > 0.0 ? change / sum : 0.0;
    return rule == 1 ? 1000.0 * decrease / m : decrease;
  });
}

std::valarray<double> objectiveWeights(const std::valarray<double>& r) {
  const double m = static_cast<double>(r.size());
  const unsigned rule = opts.ussum;
  if (rule == 2) return std::valarray<double>(1.0, r.size());
  if (rule == 3) return std::valarray<double>(quietDivide(1.0, m), r.size());
  const double norm = normfro(r);
  // At a root the gradient r / ||r|| of the norm is undefined, so zero weights are returned.
  if (norm == 0.0) return std::valarray<double>(0.0, r.size());
  const QuietFpScope quiet;
  std::valarray<double> w = r / norm;
  if (rule == 1) w *= 1000.0 / m;
  return w;
}

double objectiveSlope(const std::valarray<double>& r, const std::valarray<double>& q) {
  requireSameLength(q.size(), r.size(), "objectiveSlope: J d and r differ in length");
  const double m = static_cast<double>(r.size());
  const unsigned rule = opts.ussum;
  if (rule == 2) return forwardSum(q);
  if (rule == 3) return quietDivide(forwardSum(q), m);

  const double norm = normfro(r);
  if (norm == 0.0) return 0.0;
  const QuietFpScope quiet;
  double s = 0.0;
  // The slope of ||r|| along q = J d is (r / ||r||) . q; r = (3, 4) and q = (1, 0) give 0.6.
  for (std::size_t i = 0; i < r.size(); ++i) s += (r[i] / norm) * q[i];
  return rule == 1 ? 1000.0 / m * s : s;
}

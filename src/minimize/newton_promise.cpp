#include "minimize/newton_promise.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dense/fp_class.h"
#include "dense/quiet_scope.h"
#include "dense/vector_kernels.h"
#include "driver/fd_step.h"
#include "minimize/zelk_task.h"

namespace {

using Vec = std::valarray<double>;

// The step of the derivative checks' differences along a vector.
constexpr double kDifferenceStep = 1e-8;

}  // namespace

double differencedNewtonPromise(OptimizationTask& task, const Vec& x, const Vec& g,
                                double enough) {
  const std::size_t n = x.size();
  if (g.size() != n || !allFiniteBits(g) || !allFiniteBits(x)) return std::nan("");
  const std::size_t steps = std::min<std::size_t>(n, kNewtonPromiseMaxSteps);
  Vec residual = -g, d = residual;
  double rr = dotProduct(residual, residual), promise = 0.0;
  for (std::size_t k = 0; k < steps && rr > 0.0; ++k) {
    const StepAlong along = stepAlong(kDifferenceStep, x, d);
    if (along.t == 0.0 || allZero(along.v)) break;
    const CentralDifference Hd = task.gradientDifferencesAlong(x, along.v, along.t);
    if (!allFiniteBits(Hd.value) || !allFiniteBits(Hd.error)) return k == 0 ? std::nan("") : promise;
    // The gradients are the host's: their products may overflow.
    const bool settled = quietly([&] {
      const double curvature = dotProduct(along.v, Hd.value);
      double rounding = 0.0;
      for (std::size_t i = 0; i < n; ++i) rounding += std::fabs(along.v[i]) * Hd.error[i];
      if (!std::isfinite(curvature) || std::fabs(curvature) <= rounding) return true;
      if (curvature < 0.0) {
        promise = std::numeric_limits<double>::infinity();
        return true;
      }
      const double slope = dotProduct(residual, along.v), alpha = slope / curvature;
      promise += 0.5 * alpha * slope;
      residual -= alpha * Hd.value;
      const double next = dotProduct(residual, residual);
      d = residual + (next / rr) * along.v;
      rr = next;
      return !std::isfinite(promise) || promise >= enough;
    });
    if (settled) break;
  }
  return promise;
}

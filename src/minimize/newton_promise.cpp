/*
 * Runs preconditioned conjugate gradients on H p = -g, each Hessian product taken from the task's
 * central gradient differences along the current search vector. The promise and step build up in
 * the returned model. The loop stops at the step cap, on a residual product rz that is no longer
 * positive and finite, on curvature unresolved or negative, or once the promise reaches enough. A
 * later failed product keeps what was already summed.
 */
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

NewtonModel differencedNewtonModel(OptimizationTask& task, const Vec& x, const Vec& g,
                                   double enough) {
  const std::size_t n = x.size();
  NewtonModel model{0.0, Vec(0.0, n)};
  // Mismatched sizes or non-finite entries leave nothing known: NaN.
  if (g.size() != n || !allFiniteBits(g) || !allFiniteBits(x)) {
    model.promise = std::nan("");
    return model;
  }
  const std::size_t steps = std::min<std::size_t>(n, kNewtonPromiseMaxSteps);
  // x and g are the host's: a size above 1e154 squares to +inf, and the
  // products may overflow (then nothing is known).
  Vec squaredScale(n);
  quietly([&] {
    for (std::size_t j = 0; j < n; ++j) squaredScale[j] = variableScale(x[j]) * variableScale(x[j]);
  });
  Vec residual = -g, scaled = quietly([&] { return Vec(squaredScale * residual); }), d = scaled;
  double rz = quietly([&] { return dotProduct(residual, scaled); });
  if (!std::isfinite(rz)) {
    model.promise = std::nan("");
    return model;
  }
  for (std::size_t k = 0; k < steps && rz > 0.0 && std::isfinite(rz); ++k) {
    const StepAlong along = stepAlong(kDifferenceStep, x, d);
    // With no usable difference step no product can be taken, so the sum found so far stands.
    if (along.t == 0.0 || allZero(along.v)) break;
    const CentralDifference Hd = task.gradientDifferencesAlong(x, along.v, along.t);
    if (!allFiniteBits(Hd.value) || !allFiniteBits(Hd.error)) {
      // After the first step the partial sum is still a lower bound, so it is returned unchanged.
      if (k == 0) model.promise = std::nan("");
      return model;
    }
    const bool settled = quietly([&] {
      const double curvature = dotProduct(along.v, Hd.value);
      double rounding = 0.0;
      for (std::size_t i = 0; i < n; ++i) rounding += std::fabs(along.v[i]) * Hd.error[i];
      if (!std::isfinite(curvature) || std::fabs(curvature) <= rounding) return true;
      if (curvature < 0.0) {
        model.promise = std::numeric_limits<double>::infinity();
        return true;
      }
      // E.g. slope 2 and curvature 4 give alpha 0.5, adding 0.5 * 0.5 * 2 = 0.5 to the promise.
      const double slope = dotProduct(residual, along.v), alpha = slope / curvature;
      model.promise += 0.5 * alpha * slope;
      model.step += alpha * along.v;
      // Keeps residual = -g - H step, so the next slope is taken against the updated model.
      residual -= alpha * Hd.value;
      scaled = squaredScale * residual;
      const double next = dotProduct(residual, scaled);
      // The new search vector is the scaled residual plus next/rz times the previous one.
      d = scaled + (next / rz) * along.v;
      rz = next;
      return !std::isfinite(model.promise) || model.promise >= enough;
    });
    if (settled) break;
  }
  return model;
}

/*
 * Gives each residual a noise level, measured from extra residual evaluations near x where that
 * works and a rounding floor elsewhere, then turns those levels into the noise of the ussum
 * objective.
 */
#include "leastsq/residual_noise.h"

#include <cfloat>
#include <cmath>

#include "dense/fp_class.h"
#include "dense/norms.h"
#include "dense/quiet_scope.h"
#include "driver/host_inputs.h"
#include "driver/noise_estimate.h"
#include "options/opts.h"

namespace {

using Vec = std::valarray<double>;

constexpr double kFloor = 0.25 * DBL_EPSILON;  // of |r_i|

}  // namespace

ResidualNoise residualRoundingFloor(const Vec& r) {
  return {quietly([&] { return Vec(kFloor * std::abs(r)); }), false};
}

ResidualNoise measureResidualNoise(TrovikOptimizationTask& task, const Vec& x, const Vec& r) {
  ResidualNoise out = residualRoundingFloor(r);
  const MeasuredNoise measured = measureNoise(x, r.size(), NoiseScale::Fixed, [&task](const Vec& point, Vec& values) {
    task.Feval(point, values);
    return freshValuesUsable(values);
  });
  for (std::size_t i = 0; i < r.size(); ++i)
    if (measured.measured[i]) out.sigma[i] = measured.level[i];
  out.measured = measured.anyMeasured();
  return out;
}

double normNoise(const Vec& r, const Vec& sigma) {
  return quietly([&] {
    const double size = normfro(sigma), norm = normfro(r);
    // At a root the first-order term would divide by zero, so the whole size ||sigma|| stands.
    if (norm == 0.0) return size;
    const double firstOrder = normfro(Vec(r * sigma)) / norm;
    // For r = (3, 4) and sigma = (1e-8, 1e-8): first order 5e-8 / 5 = 1e-8, second order 2e-16 / 5
    // = 4e-17, both under ||sigma|| = 1.41e-8, so about 1e-8.
    return std::fmin(size, firstOrder + size * size / norm);
  });
}

double objectiveNoise(const Vec& r, const Vec& sigma) {
  const int ussum = opts.ussum;
  const double m = static_cast<double>(r.size());
  if (ussum == 2) return normfro(sigma);
  if (ussum == 3) return normfro(sigma) / m;
  return (ussum == 1 ? 1000.0 / m : 1.0) * normNoise(r, sigma);
}

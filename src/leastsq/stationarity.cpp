#include "leastsq/stationarity.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "dense/norms.h"
#include "dense/quiet_arith.h"
#include "dense/quiet_compare.h"
#include "dense/quiet_scope.h"
#include "dense/vector_kernels.h"
#include "driver/stopping_rules.h"
#include "leastsq/residual_noise.h"
#include "leastsq/residual_objective.h"
#include "options/opts.h"

namespace {

using Vec = std::valarray<double>;

constexpr double kMargin = 8.0;  // on the noise's part in the range
constexpr double kUnseen = 16.0;  // on the change of ||r|| by the noise
constexpr double kShown = 8.0;    // a decrease of f no noise explains: 2 rho

bool sumObjective() { return opts.ussum == 2 || opts.ussum == 3; }

// ||r|| - ||r - q|| for the part q of r of norm p in a subspace (here, of
// the range), p^2 / (||r|| + ||r - q||) without the cancellation.
double normGain(double size, double p) {
  const double rest = std::sqrt((size - p) * (size + p));
  return size == 0.0 ? 0.0 : p * p / (size + rest);
}

}  // namespace

Vec stationarityTarget(const Vec& r) { return sumObjective() ? objectiveWeights(r) : r; }

RangeVerdict judgeRange(const GaussNewtonRange& range, const Vec& r, const ResidualNoise& noise) {
  RangeVerdict out;
  const Vec& sigma = noise.sigma;
  if (!range.known() || range.leverage.size() != r.size() || sigma.size() != r.size())
    return out;
  out.known = true;
  const Vec target = stationarityTarget(r);
  // r and sigma are the host's (or made from its values): quietly.
  quietly([&] {
    const double size = normfro(target), p = std::fmin(range.inRange, size);
    if (sumObjective()) {
      out.stationary = p <= kMargin * static_cast<double>(r.size()) * DBL_EPSILON * size;
      return;
    }
    double noiseInRange = 0.0;
    Vec seen(r.size());
    for (std::size_t i = 0; i < r.size(); ++i) {
      noiseInRange += range.leverage[i] * sigma[i] * sigma[i];
      seen[i] = range.sees(i) ? sigma[i] : 0.0;
    }
    noiseInRange = std::sqrt(noiseInRange + range.grid * range.grid);
    const double gain = normGain(size, p);
    if (noise.measured) {
      out.hiddenGain = kUnseen * normNoise(r, seen);
      out.seenNoise = objectiveNoise(r, seen);
    }
    out.stationary = p <= kMargin * noiseInRange + range.rounding || gain <= out.hiddenGain;
    const double scale = opts.ussum == 1 ? 1000.0 / static_cast<double>(r.size()) : 1.0;
    out.promise = scale * gain;
  });
  return out;
}

std::vector<std::size_t> noisyUnseen(const GaussNewtonRange& range, const Vec& r,
                                     const ResidualNoise& noise) {
  std::vector<std::size_t> out;
  if (!noise.measured || !range.known() || range.leverage.size() != r.size() ||
      noise.sigma.size() != r.size())
    return out;
  const Vec floor = residualRoundingFloor(r).sigma;
  for (std::size_t i = 0; i < r.size(); ++i)
    if (!range.sees(i) && quietGreater(noise.sigma[i], floor[i])) out.push_back(i);
  return out;
}

bool seenDecreaseShows(double decrease, const Vec& r, const Vec& seenSigma) {
  // The noise comes from the host's values: quietly.
  return quietGreater(decrease, quietly([&] { return kShown * objectiveNoise(r, seenSigma); }));
}

double gainAlong(const Vec& r, const Vec& Jd) {
  return quietly([&] {
    const double size = normfro(r), length = normfro(Jd);
    if (!(length > 0.0)) return 0.0;
    return normGain(size, std::fmin(std::fabs(dotProduct(r, Jd)) / length, size));
  });
}

bool crawled(const RangeVerdict& verdict, double enhancement) {
  return verdict.known && !verdict.stationary && !tookFairShare(enhancement, verdict.promise);
}

#pragma once
// Residuals J does not see, held at their values at the iteration's start
// wherever the run compares the objective at trial points: line searches,
// the trust region's tries, the step it keeps.
//
// A residual whose row of J is zero, or nearly (leastsq/stationarity.h),
// does not change with x as far as any step of the model can tell, so
// what its value does from one trial to the next is its noise alone. Left
// in, that noise decides which trial looks best and whether a step is
// kept, at every point where the fit's own decrease is below it: the run
// wanders, and no step shows the progress that the range test, which
// counts that noise for nothing, still asks for. Held, every trial is
// judged on what the range can change, against the noise of the residuals
// J sees, the same noise the range test judges the point by. The host's r
// and the residuals the run reports stay the host's values.

#include <cstddef>
#include <valarray>
#include <vector>

class HeldResiduals {
 public:
  // The residuals to hold (none: nothing is held), with the noise of each
  // residual measured where they were chosen.
  void choose(std::vector<std::size_t> indices, const std::valarray<double>& sigma);
  // Their values at the new iteration's start, r = F(x) there.
  void startAt(const std::valarray<double>& r);
  // r with the held residuals at their start values.
  void apply(std::valarray<double>& r) const;
  std::valarray<double> appliedTo(std::valarray<double> r) const {
    apply(r);
    return r;
  }
  // The measured noise with the held residuals' left out: what the
  // objective's values at trials carry.
  const std::valarray<double>& seenNoise() const { return seenNoise_; }
  bool any() const { return !indices_.empty(); }

 private:
  std::vector<std::size_t> indices_;
  std::vector<double> values_;
  std::valarray<double> seenNoise_;
};

#include "driver/step_evidence.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "dense/length_check.h"
#include "dense/norms.h"
#include "dense/quiet_compare.h"
#include "dense/quiet_scope.h"
#include "dense/vector_kernels.h"

namespace {

struct Rise {
  double s, change;  // distance from x, f(x_t) - f(x)
};

// f(x + s u) - f(x) = sigma s + c s^2 / 2 through two rises (0 < a.s < b.s):
// a first-order rise is sigma > 0 with c <= 0, or a fall of sigma^2 / 2c
// on the other side of x larger than the rounding allows.
bool firstOrder(const Rise& a, const Rise& b, double rho) {
  const double sigma =
      (a.change * b.s * b.s - b.change * a.s * a.s) / (a.s * b.s * (b.s - a.s));
  const double c = 2.0 * (b.change * a.s - a.change * b.s) / (a.s * b.s * (b.s - a.s));
  if (!(sigma > 0.0)) return false;
  return !(c > 0.0) || sigma * sigma / (2.0 * c) > kFirstOrderFall * rho;
}

}  // namespace

void StepEvidence::reset(double f, const std::valarray<double>& x) {
  f_ = f;
  noise_ = 0.0;
  trialsMeasureNoise_ = true;
  model_ = ModelDecrease{};
  x_ = x;
  directionCount_ = 0;
  trials_.clear();
  reach_.resize(0);
  reachKnown_ = false;
}

void StepEvidence::beginDirection(const std::valarray<double>& d) {
  if (directionCount_ == directions_.size()) directions_.emplace_back();
  directions_[directionCount_++] = d;
}

void StepEvidence::add(double t, double predicted, double value) {
  if (directionCount_ == 0) return;
  trials_.push_back(Trial{directionCount_ - 1, t, predicted, value, 0.0, false});
  reachKnown_ = false;
}

void StepEvidence::trialPoint(const std::valarray<double>& x, double t,
                              const std::valarray<double>& d, std::valarray<double>& point) {
  requireSameLength(d.size(), x.size(), "trial point: d and x differ in length");
  if (point.size() != x.size()) point.resize(x.size());
  quietly([&] {
    for (std::size_t i = 0; i < x.size(); ++i) point[i] = x[i] + t * d[i];
  });
}

const std::valarray<double>& StepEvidence::pointOf(const Trial& t) const {
  trialPoint(x_, t.step, directions_[t.direction], point_);
  return point_;
}

double StepEvidence::distanceOf(const Trial& t) const {
  if (!t.measured) {
    t.distance = std::copysign(distance(x_, pointOf(t)), t.step);
    t.measured = true;
  }
  return t.distance;
}

// Per variable, whether the trial's point differs from x there; empty for
// a trial that did not move x or whose point is not finite.
std::vector<bool> StepEvidence::movedBy(const Trial& t) const {
  const double d = distanceOf(t);
  if (!std::isfinite(d) || d == 0.0) return {};
  const std::valarray<double>& point = pointOf(t);
  std::vector<bool> moved(x_.size());
  for (std::size_t j = 0; j < x_.size(); ++j) moved[j] = point[j] != x_[j];
  return moved;
}

// Empty where no trial moved x to a finite point.
const std::valarray<double>& StepEvidence::reach() const {
  if (reachKnown_) return reach_;
  reach_.resize(0);
  for (const Trial& t : trials_) {
    const double d = distanceOf(t);
    if (!std::isfinite(d) || d == 0.0) continue;
    const std::valarray<double>& point = pointOf(t);
    if (reach_.size() != x_.size()) reach_.resize(x_.size(), 0.0);
    quietly([&] {
      for (std::size_t j = 0; j < x_.size(); ++j)
        reach_[j] = std::fmax(reach_[j], std::fabs(point[j] - x_[j]));
    });
  }
  reachKnown_ = true;
  return reach_;
}

void StepEvidence::setModelDecrease(const ModelDecrease& model) { model_ = model; }

void StepEvidence::setNoise(double noise, bool trialsToo) {
  noise_ = noise;
  trialsMeasureNoise_ = trialsToo;
}

bool StepEvidence::objectiveNotFinite() const {
  if (!std::isfinite(f_)) return true;
  if (trials_.empty()) return false;
  for (const Trial& t : trials_)
    if (std::isfinite(t.value)) return false;
  return true;
}

double StepEvidence::distance(const std::valarray<double>& x, const std::valarray<double>& xt) {
  if (x.size() != xt.size()) return std::numeric_limits<double>::infinity();
  bool same = true;
  for (std::size_t i = 0; i < x.size() && same; ++i) same = x[i] == xt[i];
  if (same) return 0.0;
  return normfro(vectorDifference(xt, x));
}

// Runs inside the quiet scope of its callers: values and predictions are
// the host's. The distance, the one fact that costs a pass over x, is
// asked last, of the few trials whose predicted change is invisible.
double StepEvidence::rounding() const {
  const double invisible = DBL_EPSILON * std::fabs(f_);
  double rho = kNoiseOverRounding * quietMax(invisible, noise_);
  for (const Trial& t : trials_)
    if (trialsMeasureNoise_ && std::isfinite(t.value) &&
        quietLessEqual(std::fabs(t.predicted), invisible) &&
        distanceOf(t) != 0.0)
      rho = quietMax(rho, std::fabs(t.value - f_));
  return rho;
}

bool StepEvidence::risesToFirstOrder(double rho) const {
  std::vector<Rise> rises;
  for (std::size_t direction = 0; direction < directionCount_; ++direction)
    for (const double side : {1.0, -1.0}) {
      rises.clear();
      for (const Trial& t : trials_) {
        if (t.direction != direction || !std::isfinite(t.value)) continue;
        const double s = side * distanceOf(t);
        if (!(s > 0.0) || !std::isfinite(s)) continue;
        const double change = t.value - f_;
        if (change >= kVisibleRise * rho) rises.push_back({s, change});
      }
      std::sort(rises.begin(), rises.end(),
                [](const Rise& a, const Rise& b) { return a.s < b.s; });
      // The nearest two whose distances differ enough to tell the orders apart.
      for (std::size_t k = 1; k < rises.size(); ++k)
        if (rises[k].s >= 2.0 * rises[0].s) {
          if (firstOrder(rises[0], rises[k], rho)) return true;
          break;
        }
    }
  return false;
}

bool StepEvidence::showsDecrease(double enhancement) const {
  if (!std::isfinite(f_)) return false;
  return quietly([&] {
    const double rho = rounding();
    return quietGreater(enhancement, kShownDecrease * rho);
  });
}

bool StepEvidence::hides(double promise) const {
  return quietly([&] { return quietLessEqual(promise, kHiddenPromise * rounding()); });
}

// What a trial can show is its predicted change, or where that is not
// known, what the whole gradient predicts over its length.
bool StepEvidence::saysSomething(const Trial& t, double gradientNorm, double rho) const {
  const double shown =
      std::isnan(t.predicted) ? gradientNorm * std::fabs(distanceOf(t)) : std::fabs(t.predicted);
  return quietGreater(shown, rho);
}

// |x_j|, or where x_j = 0 the longest move of a trial along it (0: none).
double StepEvidence::variableSize(std::size_t j) const {
  if (x_[j] != 0.0) return std::fabs(x_[j]);
  const std::valarray<double>& longest = reach();
  return j < longest.size() ? longest[j] : 0.0;
}

// sum_j |g_j| s_j over the variables not in `skip` (null: all), s_j their
// own sizes; +inf where a variable with a gradient has no size.
double StepEvidence::shownOnOwnScale(const std::valarray<double>& g,
                                     const std::vector<bool>* skip) const {
  double shown = 0.0;
  for (std::size_t j = 0; j < x_.size() && j < g.size(); ++j) {
    if (skip != nullptr && j < skip->size() && (*skip)[j]) continue;
    const double scale = variableSize(j);
    if (scale == 0.0 && g[j] != 0.0) return std::numeric_limits<double>::infinity();
    shown += std::fabs(g[j]) * scale;
  }
  return shown;
}

// The longest trial that moved x and whose value stayed within f + rho,
// of those that count: all of them (`any`), else those that say something
// (by their predicted change alone where `knownOnly`).
const StepEvidence::Trial* StepEvidence::longestFlat(double rho, double gradientNorm, bool any,
                                                     bool knownOnly) const {
  const Trial* flat = nullptr;
  for (const Trial& t : trials_)
    if (distanceOf(t) != 0.0 && std::isfinite(t.value) && t.value - f_ <= rho &&
        (any || (saysSomething(t, gradientNorm, rho) && !(knownOnly && std::isnan(t.predicted)))) &&
        (flat == nullptr || std::fabs(t.distance) > std::fabs(flat->distance)))
      flat = &t;
  return flat;
}

bool StepEvidence::someVisibleChange(double rho) const {
  for (const Trial& t : trials_)
    if (distanceOf(t) != 0.0 && std::isfinite(t.value) && std::fabs(t.value - f_) > rho)
      return true;
  return false;
}

std::valarray<double> StepEvidence::unmovedDirection(const std::valarray<double>& g) const {
  std::valarray<double> u(0.0, x_.size());
  const Trial* flat = quietly([&] {
    const double rho = rounding();
    return longestFlat(rho, normfro(g), true, false);
  });
  if (flat == nullptr || g.size() != x_.size()) return u;
  const std::vector<bool> moved = movedBy(*flat);
  quietly([&] {
    for (std::size_t j = 0; j < x_.size(); ++j)
      if (j >= moved.size() || !moved[j]) {
        const double size = variableSize(j);
        u[j] = -g[j] * size * size;
      }
  });
  return u;
}

// The verdict on the variables a flat trial did not move.
StepEvidence::Verdict StepEvidence::unmovedVariables(const std::valarray<double>& g,
                                                     const std::vector<bool>& moved,
                                                     const double* unmovedCurvature,
                                                     double rho) const {
  if (shownOnOwnScale(g, &moved) <= rho) return Verdict::Stationary;
  if (unmovedCurvature == nullptr) return Verdict::UnlessUnmovedVariables;
  if (!(*unmovedCurvature > 0.0)) return Verdict::NotStationary;
  const std::valarray<double> u = unmovedDirection(g);
  double slope = 0.0;
  for (std::size_t j = 0; j < u.size(); ++j) slope += g[j] * u[j];
  const double promise = slope * slope / (2.0 * *unmovedCurvature);
  return promise <= kHiddenPromise * rho ? Verdict::Stationary : Verdict::NotStationary;
}

StepEvidence::Verdict StepEvidence::stationarity(const std::valarray<double>& g,
                                                 const double* unmovedCurvature,
                                                 FlatTrials flatTrials) const {
  const double gradientNorm = normfro(g);
  if (gradientNorm == 0.0) return Verdict::Stationary;
  if (!std::isfinite(gradientNorm) || !std::isfinite(f_) || !allFiniteBits(x_))
    return Verdict::NotStationary;
  return quietly([&] {
    const double rho = rounding();
    if (!std::isfinite(rho)) return Verdict::NotStationary;
    bool informative = false, fallsHalfWay = false;
    for (const Trial& t : trials_) {
      if (!std::isfinite(t.value) || distanceOf(t) == 0.0) continue;
      if (t.value - f_ < -kShownDecrease * rho) return Verdict::NotStationary;
      // f(x + s d) = f - a s + b s^2 through a flat trial at s with a s
      // above 8 rho falls by a s / 4 > 2 rho at half its length.
      fallsHalfWay = fallsHalfWay ||
                     (t.value - f_ <= rho && quietLess(t.predicted, -kHalfWayFall * rho));
      informative = informative || saysSomething(t, gradientNorm, rho);
    }
    if (risesToFirstOrder(rho)) return Verdict::NotStationary;
    if (quietLessEqual(model_.decrease, kHiddenPromise * rho)) return Verdict::Stationary;
    if (fallsHalfWay || (model_.wholeModel && !std::isnan(model_.decrease)))
      return Verdict::NotStationary;
    // Next to a model, which gives the scale on which f varies, or for a
    // driver whose model the trials refute, a flat trial counts only when
    // it says something (for that driver, by a prediction it has) or the
    // iteration reached a visible change.
    const bool anyFlat = (flatTrials == FlatTrials::All && std::isnan(model_.decrease)) ||
                         someVisibleChange(rho);
    const Trial* flat =
        longestFlat(rho, gradientNorm, anyFlat, flatTrials == FlatTrials::WithinVisibleChange);
    if (flat != nullptr) {
      const std::vector<bool> moved = movedBy(*flat);
      std::valarray<double> movedPart(0.0, g.size());
      for (std::size_t j = 0; j < g.size() && j < moved.size(); ++j)
        if (moved[j]) movedPart[j] = g[j];
      if (!(normfro(movedPart) * std::fabs(flat->distance) <= kFlatGradient * rho))
        return Verdict::NotStationary;
      return unmovedVariables(g, moved, unmovedCurvature, rho);
    }
    if (informative || flatTrials == FlatTrials::WithinVisibleChange) return Verdict::NotStationary;
    return shownOnOwnScale(g, nullptr) <= rho ? Verdict::Stationary : Verdict::NotStationary;
  });
}

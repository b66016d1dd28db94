#pragma once
// What the trial steps of one iteration showed about f near the
// iteration's point x: whether its decrease is more than f's noise
// explains, and whether x is stationary as far as that noise lets anyone
// tell. `zelk` asks at every iteration; `trovik` where its range test
// (leastsq/stationarity.h) fails, and then of its flat trials alone.
//
// Every bound is a multiple of rho, f's noise at x: the largest
// |f(x_t) - f(x)| among the trials that predict no visible change
// (|t d.g| <= eps |f|), and at least kNoiseOverRounding times f's rounding
// eps |f| and the noise the driver measured (driver/noise_estimate.h). A
// step shows progress where it lowers f by more than kShownDecrease rho:
// two values, each off by up to rho. A model's promise a step would have
// to take in full to clear that bar, by about the spread of the two
// values, is kHiddenPromise rho: no step is sure to show it.
//
// x is not stationary where a trial falls below f - kShownDecrease rho,
// where trials rise to first order on one side (the nearest rise above
// kVisibleRise rho and one at least twice as far fix sigma s + c s^2 / 2,
// and sigma > 0 with a fall sigma^2 / 2c above kFirstOrderFall rho on the
// other side), or where a flat trial predicts a fall above kHalfWayFall rho
// (the quadratic through it falls by a quarter of that half-way). It is
// stationary where, in this order:
//   - the local model (the Hessian, or the products' Newton direction)
//     promises at most kHiddenPromise rho; a larger Hessian promise, which
//     holds every direction, speaks against;
//   - along the longest flat trial (length t, within f + rho) the gradient
//     of the variables it moved could not show: ||g_t|| t <= kFlatGradient
//     rho, about 1 / cos of the angle a direction may stray from -g; the
//     variables it did not move (below their last unit) are either
//     negligible on their own scale or, moved alone along
//     u = -(s_j^2 g_j) (s_j their sizes), promise (g.u)^2 / 2 u.H u at most
//     kHiddenPromise rho by the curvature the driver measures along u;
//   - where no trial says anything (a predicted change, or ||g|| times its
//     length, at most rho) and none is flat: moving each variable by its
//     own size changes f by at most rho, sum_j |g_j| s_j <= rho.
// A zero gradient is stationary whatever the trials; a non-finite gradient
// or objective never is. With parameters whose sizes differ by orders of
// magnitude a flat trial may be a few units in the last place of the large
// ones: `zelk` then asks the Newton model of its gradient's differences
// before it believes such a verdict (minimize/newton_promise.h).

#include <cstddef>
#include <limits>
#include <valarray>
#include <vector>

// The multiples of rho the verdicts use (above).
inline constexpr double kNoiseOverRounding = 4.0;  // rho over eps |f| and the measured noise
inline constexpr double kShownDecrease = 2.0;      // a decrease the noise cannot explain
inline constexpr double kHiddenPromise = 4.0;      // a model promise no step is sure to show
inline constexpr double kVisibleRise = 16.0;       // a rise whose shape the trials show
inline constexpr double kFirstOrderFall = 4.0;     // the fall beyond x a first-order rise implies
inline constexpr double kHalfWayFall = 8.0;        // a flat trial's predicted fall
inline constexpr double kFlatGradient = 1000.0;    // ||g_t|| t along the longest flat trial

// What a local model of f at x promises: the decrease at its best step
// (NaN: no model), and whether the model holds every direction at x (the
// Hessian), so that a larger promise speaks against stationarity as well.
struct ModelDecrease {
  double decrease = std::numeric_limits<double>::quiet_NaN();
  bool wholeModel = false;
};

class StepEvidence {
 public:
  // A new iteration at the point x with objective f. x is kept for the
  // iteration (in storage reused from one iteration to the next).
  void reset(double f, const std::valarray<double>& x);

  // The trials added from here on lie along d from x (a new direction); d
  // is kept, as x is.
  void beginDirection(const std::valarray<double>& d);

  // One trial at trialPoint(x, t, d) for the direction begun last: its
  // side is the sign of t, `predicted` = t d.g the change the gradient
  // predicts (NaN where it is not known: such a trial never measures the
  // rounding), `value` the objective there. Nothing is done per variable:
  // what the trial says about them (its distance, which variables it
  // moved, how far) is worked out from the point formed again, only when a
  // verdict asks. A trial before any direction of the iteration (a search
  // run on its own) is not kept.
  void add(double t, double predicted, double value);

  // point = x + t d, entry by entry, quietly (a search may step out of
  // range on purpose; its caller tests the point); std::invalid_argument
  // for a d whose length is not x's. Every caller that
  // enters a trial forms its point here, so that the point formed again
  // for a verdict is the one whose value was taken, to the last bit:
  // whether a variable moved is decided at its last unit in the last place
  // (a parameter of size 1e6 that no trial moves).
  static void trialPoint(const std::valarray<double>& x, double t, const std::valarray<double>& d,
                         std::valarray<double>& point);

  // What the local model of f at x promises (see above); none, the
  // default of every iteration, without a call.
  void setModelDecrease(const ModelDecrease& model);

  // The objective's noise at x, as the driver measured it. 0 (the default
  // of every iteration): f's own rounding alone. With `trialsToo` false,
  // rho is 4 times that noise (or f's rounding) alone, however far the
  // values of trials that predict no change scatter: for a driver that
  // knows that part of the noise f carries is not the noise that matters
  // (a residual the Jacobian does not see may make f scatter, yet say
  // nothing of the fit).
  void setNoise(double noise, bool trialsToo = true);

  // The directions of the iteration, in the order they were begun.
  std::size_t directionCount() const { return directionCount_; }
  const std::valarray<double>& direction(std::size_t k) const { return directions_.at(k); }

  // Whether x is stationary within the objective's noise (see above), for
  // the gradient g at x and, where measured, the curvature u.H u along
  // the unmoved variables' direction u (null: not measured).
  enum class Verdict {
    Stationary,
    NotStationary,
    // Stationary but for variables the flat trial did not move: the
    // curvature along unmovedDirection() settles it.
    UnlessUnmovedVariables,
  };
  // Which evidence counts: all of the above, or the flat trials alone,
  // and of those only the ones that say something unless some trial of
  // the iteration changed f by more than rho, so that the flat stretch
  // lies inside the scale on which f shows itself (a trust region's tries
  // shrinking from a visible rise), not on a scale no step could show
  // anything on (a first radius at the rounding of x). The second is for
  // a driver whose local model the trials refute (the Gauss-Newton model
  // at a residual of strong curvature), where a test of the gradient alone
  // is no evidence.
  enum class FlatTrials { All, WithinVisibleChange };
  Verdict stationarity(const std::valarray<double>& g, const double* unmovedCurvature = nullptr,
                       FlatTrials flatTrials = FlatTrials::All) const;

  // u (above) for the longest flat trial: zero where that trial moved x.
  std::valarray<double> unmovedDirection(const std::valarray<double>& g) const;

  // The iteration lowered f by more than the noise the trials measured can
  // explain (kShownDecrease rho): a decrease of enhancement.
  bool showsDecrease(double enhancement) const;
  // A model's promised decrease that no step is sure to show
  // (kHiddenPromise rho).
  bool hides(double promise) const;

  // The objective at x is not finite, or every trial gave a value that is
  // not (and there was one).
  bool objectiveNotFinite() const;

  // ||x_t - x||, 0 where every entry is the same, +inf where x_t is not
  // finite.
  static double distance(const std::valarray<double>& x, const std::valarray<double>& xt);

 private:
  struct Trial {
    std::size_t direction;
    double step, predicted, value;
    // ||x_t - x|| signed by the side, once a verdict has asked for it.
    mutable double distance;
    mutable bool measured;
  };
  const std::valarray<double>& pointOf(const Trial& t) const;
  double distanceOf(const Trial& t) const;
  std::vector<bool> movedBy(const Trial& t) const;
  const std::valarray<double>& reach() const;
  double rounding() const;
  bool risesToFirstOrder(double rho) const;
  bool saysSomething(const Trial& t, double gradientNorm, double rho) const;
  double shownOnOwnScale(const std::valarray<double>& g, const std::vector<bool>* skip) const;
  const Trial* longestFlat(double rho, double gradientNorm, bool any, bool knownOnly) const;
  bool someVisibleChange(double rho) const;
  double variableSize(std::size_t j) const;
  Verdict unmovedVariables(const std::valarray<double>& g, const std::vector<bool>& moved,
                           const double* unmovedCurvature, double rho) const;

  double f_ = 0.0;
  double noise_ = 0.0;
  bool trialsMeasureNoise_ = true;
  ModelDecrease model_;
  std::valarray<double> x_;
  // The iteration's directions are the first directionCount_; the storage
  // of those of earlier iterations is reused.
  std::vector<std::valarray<double>> directions_;
  std::size_t directionCount_ = 0;
  std::vector<Trial> trials_;
  // What a verdict works out from the points formed again.
  mutable std::valarray<double> point_;  // the last trial point formed
  mutable std::valarray<double> reach_;  // per variable, the longest finite trial's move
  mutable bool reachKnown_ = false;
};

#pragma once
// What the trial steps of one iteration showed about f near the
// iteration's point x: whether its decrease is more than f's noise
// explains, and whether x is stationary as far as that noise lets anyone
// tell. `zelk` asks at every iteration; `trovik` where its range test
// (leastsq/stationarity.h) fails, and then of its flat trials alone.
//
// Every bound is a multiple of rho, f's noise at x: the largest
// |f(x_t) - f(x)| among trials that predict no visible change
// (|t d.g| <= eps |f|), and at least kNoiseOverRounding times eps |f| and
// the noise the driver measured (driver/noise_estimate.h). A decrease
// compares two values, each off by up to rho, hence kShownDecrease; a step
// that took a whole promise of kHiddenPromise rho clears that bar only by
// about the spread of those two values, so no step is sure to show it.
#include <cstddef>
#include <limits>
#include <valarray>
#include <vector>

inline constexpr double kNoiseOverRounding = 4.0;  // rho over eps |f| and the measured noise
inline constexpr double kShownDecrease = 2.0;      // a decrease no noise explains
inline constexpr double kHiddenPromise = 4.0;      // a model's promise no step is sure to show
inline constexpr double kVisibleRise = 16.0;       // a rise whose order (first, second) shows
inline constexpr double kFirstOrderFall = 4.0;     // the fall beyond x a first-order rise implies
inline constexpr double kHalfWayFall = 8.0;        // a flat trial's predicted fall: a quarter of
                                                   // it shows half-way, above kShownDecrease
inline constexpr double kFlatGradient = 1000.0;    // ||g_t|| t / rho along the longest flat trial:
                                                   // 1 / cos of the angle a search strays from -g

// The verdict, in this order. Not stationary: a trial below
// f - kShownDecrease rho; rises on one side whose nearest two (above
// kVisibleRise rho, one twice as far) fit sigma s + c s^2 / 2 with
// sigma > 0 and a fall sigma^2 / 2c above kFirstOrderFall rho beyond x; a
// flat trial predicting a fall above kHalfWayFall rho. Stationary: the
// local model (the Hessian, or the products' Newton direction) promises at
// most kHiddenPromise rho (a larger Hessian promise speaks against); else,
// along the longest flat trial of length t, ||g_t|| t <= kFlatGradient rho
// for the variables it moved, and those it left (below their last unit)
// are negligible on their own sizes s_j or, moved alone along
// u = -(s_j^2 g_j), promise (g.u)^2 / 2 u.H u <= kHiddenPromise rho; else,
// with no trial that says anything, sum_j |g_j| s_j <= rho. A zero
// gradient is stationary, a non-finite gradient or objective never. Where
// sizes differ by orders of magnitude a flat trial may be a few units in
// the last place of the large ones: `zelk` then tries the Newton step of
// its gradient's differences before it believes the verdict
// (minimize/newton_promise.h).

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

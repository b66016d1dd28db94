#pragma once
// What the Newton model of f promises at x when the host gives no Hessian,
// and the step that earns it: the model's decrease at its best step,
// g^T H^-1 g / 2, with H known only through central differences of the
// gradient along a vector (two gradient evaluations a product, the step
// of the derivative checks).
//
// Conjugate gradients on H p = -g from p = 0 lower the model by
// (r.d)^2 / 2 d.H d at each step, so that after k steps the sum is the
// model's least value on a Krylov space: never more than the whole
// promise, and all of it after n steps (or once the residual vanishes).
// They run in variables scaled to their sizes s_j (fd_step.h's
// variableScale), that is preconditioned by diag(s_j^2): with amplitudes
// of 1e3 and rates of 1e-3 the variables as given add a factor of up to
// (1e6)^2 to H's condition, the Krylov space of -g misses
// the long axis of the valley, and the rounding test below stops the
// iteration long before the promise shows (1.5e-8 where the scaled
// iteration finds 0.41, at a sum of squares 5 above its least).
//
// The sum is what is returned, a lower bound, with the step p that earns
// it, as soon as it reaches `enough` (all a caller asks to know), after n
// steps or kNewtonPromiseMaxSteps, or where a step's curvature d.H d is no
// longer above what the gradients' rounding leaves in it (the product's
// own error estimate): what such a direction would add is not known. A
// curvature plainly below 0 gives +inf (the model has no least value, x is
// no minimum); a product that is not finite at the first step gives NaN
// (nothing known).
//
// Near a minimum the gradient's own rounding, divided by the Hessian's
// least curvatures, can make up most of the promise, so the promise alone
// shows no point stationary nor any non-stationary: the values of f along
// p settle it (minimize/zelk_run.cpp).

#include <valarray>

class OptimizationTask;

// Steps at most; more variables than this get a lower bound.
inline constexpr int kNewtonPromiseMaxSteps = 50;

struct NewtonModel {
  double promise = 0.0;
  std::valarray<double> step;  // x + step is the model's best point found
};

NewtonModel differencedNewtonModel(OptimizationTask& task, const std::valarray<double>& x,
                                   const std::valarray<double>& g, double enough);

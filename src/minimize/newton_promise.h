#pragma once
// What the Newton model of f promises at x when the host gives no Hessian:
// the model's decrease at its best step, g^T H^-1 g / 2, with H known only
// through central differences of the gradient along a vector (two
// gradient evaluations a product, the step of the derivative checks).
//
// Conjugate gradients on H p = -g from p = 0 lower the model by
// alpha_i ||res_i||^2 / 2 at their i-th step, so that after k steps the sum
// is the model's least value on a Krylov space: never more than the whole
// promise, and all of it after n steps (or once the residual vanishes). The
// sum is what is returned, a lower bound, as soon as it reaches `enough`
// (all a caller asks to know), after n steps or kNewtonPromiseMaxSteps, or
// where a step's curvature d.H d is no longer above what the gradients'
// rounding leaves in it (the product's own error estimate): what such a
// direction would add is not known. A curvature plainly below 0 gives +inf
// (the model has no least value, x is no minimum); a product that is not
// finite at the first step gives NaN (nothing known).
//
// Near a minimum the gradient's own rounding, divided by the Hessian's
// least curvatures, can make up most of the promise: it tells a crawl from
// a step that took what the model had to give, not a minimum from a point
// that is none.

#include <valarray>

class OptimizationTask;

// Steps at most; more variables than this get a lower bound.
inline constexpr int kNewtonPromiseMaxSteps = 50;

double differencedNewtonPromise(OptimizationTask& task, const std::valarray<double>& x,
                                const std::valarray<double>& g, double enough);

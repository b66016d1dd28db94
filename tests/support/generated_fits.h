#pragma once
// Curve fits made up for the tests, with least-squares answers certified
// independently of the library: a model y = f(b, t) on a grid of t, data
// from the true parameters moved by uniform noise of size 10^-d max|y|
// (fixed seeds) or printed to a number of significant digits, and the
// least-squares answer of those data found by Gauss-Newton in long double
// (Householder QR on the column-scaled Jacobian) from the true parameters.
// In long double each residual is some 2000 times more exact than in
// double, so the certified answer is the double problem's own to far below
// what a run in double can resolve.
//
// The models are written once for any number type, so the residuals and
// their exact Jacobians (dual numbers) come from the same code in double
// and in long double.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dense/quiet_scope.h"
#include "tests/support/dual_number.h"

namespace generated_fits {

// The model families.
enum class Model {
  Offset,        // b0 + b1 exp(-b2 t): a large constant part, (1e4, 1, 0.5)
  BadlyScaled,   // b1 exp(-b2 t) with parameters of sizes 1e6 and 1e-3
  TwoExponentials,
  PeakOnSlope,   // b0 + b1 t + b2 exp(-((t - b3) / b4)^2)
  Rational,      // (b0 + b1 t) / (1 + b2 t + b3 t^2)
  // (b0 + b1 t + b2 t^2 + b3 t^3) / (1 + b4 t + b5 t^2 + b6 t^3) on t from
  // 20 to 900, parameters from 1 down to 1e-7: cond(J) some 1e10
  CubicRatio,
  // Parameters whose sizes differ by 1e2 to 1e6, cond(J) 1e12 and more:
  // two exponentials of amplitudes near 1e3 with close rates near 1e-3,
  CloseRates,
  // a power law in a shifted variable, b0 (t + b1)^-b2, sizes 1e3, 1e2, 1,
  ShiftedPowerLaw,
  // and a logistic rise b0 / (1 + exp(-b1 (t - b2))), sizes 5e3, 2e-2, 3e2.
  Logistic,
};

struct Shape {
  const char* name;
  std::size_t n, m;
  double t0, dt;  // t_i = t0 + i dt
  std::array<double, 7> truth, start;
};

inline Shape shapeOf(Model model) {
  switch (model) {
    case Model::Offset:
      return {"offset", 3, 40, 0.0, 0.25, {1e4, 1.0, 0.5}, {9999.5, 1.3, 0.4}};
    case Model::BadlyScaled:
      return {"badly-scaled", 2, 40, 50.0, 50.0, {1e6, 1e-3}, {9e5, 1.2e-3}};
    case Model::TwoExponentials:
      return {"two-exponentials", 4, 30, 0.0, 0.05, {0.7, 1.3, 1.6, 4.1}, {0.5, 1.0, 1.8, 3.5}};
    case Model::PeakOnSlope:
      return {"peak-on-slope", 5, 50, 0.0, 0.2, {1.0, 0.1, 5.0, 4.0, 1.5},
              {0.9, 0.12, 4.5, 4.2, 1.3}};
    case Model::Rational:
      return {"rational", 4, 40, 0.0, 0.5, {1.0, 2.0, 0.5, 0.1}, {1.2, 1.8, 0.6, 0.09}};
    case Model::CubicRatio:
      return {"cubic-ratio", 7, 200, 20.0, 4.4, {1.0, -0.1, 5e-3, -2e-6, -4e-3, 2e-4, -1e-7},
              {1.1, -0.09, 5.2e-3, -1.9e-6, -4.2e-3, 1.9e-4, -1.05e-7}};
    case Model::CloseRates:
      return {"close-rates", 4, 60, 0.0, 50.0, {1.2e3, 1.0e-3, 8e2, 1.6e-3},
              {1.0e3, 0.9e-3, 1e3, 1.8e-3}};
    case Model::ShiftedPowerLaw:
      return {"shifted-power-law", 3, 50, 0.0, 20.0, {2.0e3, 1.5e2, 1.3}, {1.5e3, 1.2e2, 1.2}};
    case Model::Logistic:
      return {"logistic", 3, 50, 0.0, 12.0, {5e3, 2e-2, 3e2}, {4e3, 1.5e-2, 2.6e2}};
  }
  std::abort();
}

template <class T>
T modelValue(Model model, const T* b, double t) {
  using std::exp;
  switch (model) {
    case Model::Offset:
      return b[0] + b[1] * exp(-b[2] * t);
    case Model::BadlyScaled:
      return b[0] * exp(-b[1] * t);
    case Model::TwoExponentials:
      return b[0] * exp(-b[1] * t) + b[2] * exp(-b[3] * t);
    case Model::PeakOnSlope: {
      const T z = (t - b[3]) / b[4];
      return b[0] + b[1] * t + b[2] * exp(-(z * z));
    }
    case Model::Rational:
      return (b[0] + b[1] * t) / (1.0 + b[2] * t + b[3] * t * t);
    case Model::CubicRatio:
      return (b[0] + t * (b[1] + t * (b[2] + t * b[3]))) / (1.0 + t * (b[4] + t * (b[5] + t * b[6])));
    case Model::CloseRates:
      return b[0] * exp(-b[1] * t) + b[2] * exp(-b[3] * t);
    case Model::ShiftedPowerLaw: {
      using std::log;
      return b[0] * exp(-b[2] * log(t + b[1]));
    }
    case Model::Logistic:
      return b[0] / (1.0 + exp(-b[1] * (t - b[2])));
  }
  std::abort();
}

// How the data leave the model: moved by uniform noise of size
// 10^-noiseDigits max|y| (0: not moved) with the seed, then printed to
// `printed` significant digits (0: as computed).
struct DataKind {
  int noiseDigits = 0, printed = 0;
  std::uint64_t seed = 1;
};

// A uniform number in [-1, 1) from a splitmix64 state: the same sequence on
// every machine.
inline double uniformSigned(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0;
}

struct Fit {
  Model model;
  Shape shape;
  DataKind data;
  std::vector<double> t, y;
  std::vector<double> answer;  // the certified least-squares answer
  long double leastSquares = 0;  // sum of squares there (long double)

  std::string name() const {
    return std::string(shape.name) + (data.printed ? ", printed to " + std::to_string(data.printed)
                                                   : ", noise 1e-" + std::to_string(data.noiseDigits) +
                                                         " seed " + std::to_string(data.seed));
  }
  std::vector<double> start() const {
    return std::vector<double>(shape.start.begin(), shape.start.begin() + shape.n);
  }
  // Far trial points overflow exp: the residuals hand back the infinities
  // without trapping, as a host may.
  template <class T>
  void residuals(const T* b, T* r) const {
    const QuietFpScope quiet;
    for (std::size_t i = 0; i < shape.m; ++i) r[i] = modelValue(model, b, t[i]) - y[i];
  }
};

// Least squares min ||A x - b|| in long double by Householder QR of the
// m x n column-major A (overwritten); x gets n entries. n <= m.
inline void householderSolve(std::vector<long double>& A, std::vector<long double> b,
                             std::size_t m, std::size_t n, std::vector<long double>& x) {
  for (std::size_t k = 0; k < n; ++k) {
    long double norm = 0;
    for (std::size_t i = k; i < m; ++i) norm += A[k * m + i] * A[k * m + i];
    norm = std::sqrt(norm);
    if (norm == 0) continue;
    const long double alpha = A[k * m + k] > 0 ? -norm : norm;
    std::vector<long double> v(m, 0);
    for (std::size_t i = k; i < m; ++i) v[i] = A[k * m + i];
    v[k] -= alpha;
    long double vv = 0;
    for (std::size_t i = k; i < m; ++i) vv += v[i] * v[i];
    const auto reflect = [&](long double* column) {
      long double s = 0;
      for (std::size_t i = k; i < m; ++i) s += v[i] * column[i];
      s = 2 * s / vv;
      for (std::size_t i = k; i < m; ++i) column[i] -= s * v[i];
    };
    for (std::size_t j = k; j < n; ++j) reflect(&A[j * m]);
    reflect(b.data());
  }
  x.assign(n, 0);
  for (std::size_t k = n; k-- > 0;) {
    long double s = b[k];
    for (std::size_t j = k + 1; j < n; ++j) s -= A[j * m + k] * x[j];
    x[k] = A[k * m + k] != 0 ? s / A[k * m + k] : 0;
  }
}

// The data of a kind, and their least-squares answer.
inline Fit makeFit(Model model, DataKind kind) {
  using LD = long double;
  using DL = dual_number::Dual<LD>;
  Fit fit{model, shapeOf(model), kind, {}, {}, {}, 0};
  const std::size_t n = fit.shape.n, m = fit.shape.m;
  std::vector<LD> truth(fit.shape.truth.begin(), fit.shape.truth.begin() + n);
  std::vector<LD> exact(m);
  LD largest = 0;
  for (std::size_t i = 0; i < m; ++i) {
    fit.t.push_back(fit.shape.t0 + fit.shape.dt * static_cast<double>(i));
    exact[i] = modelValue(model, truth.data(), fit.t[i]);
    largest = std::fmax(largest, std::fabs(exact[i]));
  }
  std::uint64_t state = kind.seed;
  for (std::size_t i = 0; i < m; ++i) {
    LD v = exact[i];
    if (kind.noiseDigits > 0)
      v += uniformSigned(state) * std::pow(10.0L, -kind.noiseDigits) * largest;
    double y = static_cast<double>(v);
    if (kind.printed > 0) {
      char text[40];
      std::snprintf(text, sizeof text, "%.*e", kind.printed - 1, y);
      y = std::strtod(text, nullptr);
    }
    fit.y.push_back(y);
  }
  // Gauss-Newton from the truth, on columns scaled to unit length.
  std::vector<LD> b = truth, r(m), J(m * n), step, scale(n);
  std::vector<DL> bd(n), rd(m);
  for (int iteration = 0; iteration < 200; ++iteration) {
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t k = 0; k < n; ++k) bd[k] = DL(b[k], k == j ? 1 : 0);
      fit.residuals(bd.data(), rd.data());
      LD norm = 0;
      for (std::size_t i = 0; i < m; ++i) norm += rd[i].d * rd[i].d;
      scale[j] = norm = std::sqrt(norm);
      for (std::size_t i = 0; i < m; ++i) {
        J[j * m + i] = rd[i].d / norm;
        r[i] = -rd[i].v;
      }
    }
    householderSolve(J, r, m, n, step);
    // Halved until the sum of squares falls (far from the answer, at large
    // noise, a full step of two close rates may overshoot).
    const auto sumAt = [&](const std::vector<LD>& at) {
      std::vector<LD> ri(m);
      fit.residuals(at.data(), ri.data());
      LD sum = 0;
      for (LD v : ri) sum += v * v;
      return sum;
    };
    const LD before = sumAt(b);
    std::vector<LD> next(n);
    LD change = 0, fraction = 1;
    for (int halving = 0; halving < 60; ++halving, fraction /= 2) {
      change = 0;
      for (std::size_t j = 0; j < n; ++j) {
        const LD s = fraction * step[j] / scale[j];
        next[j] = b[j] + s;
        change = std::fmax(change, std::fabs(s / next[j]));
      }
      if (sumAt(next) <= before || change < 1e-19L) break;
    }
    b = next;
    if (change < 1e-19L) break;
  }
  fit.residuals(b.data(), r.data());
  for (std::size_t i = 0; i < m; ++i) fit.leastSquares += r[i] * r[i];
  for (LD v : b) fit.answer.push_back(static_cast<double>(v));
  return fit;
}

}  // namespace generated_fits

namespace generated_fits {

// How far x is from the certified answer, in units of what the data's own
// rounding lets the sum of squares tell apart: (S(x) - S*) over
// 2 sqrt(sum r_i^2 s_i^2) + sum s_i^2 at the answer, s_i = eps (|f(b*, t_i)|
// + |y_i|) the rounding of residual i's terms, plus the evaluation noise
// each residual carries (EvaluationNoise below, 0: none), and at least
// `hidden` (the sum of squares the whole objective cannot tell apart, where
// more residuals stand beside the fit). Within some 100 of it, no run in
// double can do better by its objective.
inline double excessOverNoise(const Fit& fit, const double* x, double noise = 0.0,
                              bool relative = false, double hidden = 0.0) {
  using LD = long double;
  const std::size_t m = fit.shape.m;
  std::vector<LD> at(x, x + fit.shape.n), best(fit.answer.begin(), fit.answer.end()), r(m);
  fit.residuals(at.data(), r.data());
  LD sum = 0;
  for (LD v : r) sum += v * v;
  fit.residuals(best.data(), r.data());
  LD weighted = 0, squares = 0;
  for (std::size_t i = 0; i < m; ++i) {
    const LD size = std::fabs(modelValue(fit.model, best.data(), fit.t[i])) +
                    std::fabs(static_cast<LD>(fit.y[i]));
    const LD s = (0x1p-52L + static_cast<LD>(noise)) * (relative ? size : 1) +
                 (relative ? 0 : 0x1p-52L * size);
    weighted += r[i] * r[i] * s * s;
    squares += s * s;
  }
  return static_cast<double>((sum - fit.leastSquares) /
                             std::fmax(2 * std::sqrt(weighted) + squares, static_cast<LD>(hidden)));
}

}  // namespace generated_fits

namespace generated_fits {

// Noise on every value a host computes, as a host whose terms carry their
// own errors has it: uniform in [-level, level), times the value's size
// for relative noise, drawn from the bits of the point and a salt (the
// same at the same point for the same salt, as a test of r at the end
// asks; unrelated from one point or salt to the next).
struct EvaluationNoise {
  double level = 0.0;
  bool relative = false;
  std::uint64_t seed = 1;

  template <class T>
  void add(const T* x, std::size_t n, T* r, std::size_t m, const double* sizes,
           std::uint64_t salt = 0) const {
    if (level == 0.0) return;
    std::uint64_t state = seed ^ (salt * 0x9e3779b97f4a7c15ULL);
    for (std::size_t j = 0; j < n; ++j)
      state ^= std::bit_cast<std::uint64_t>(static_cast<double>(dual_number::valueOf(x[j]))) << (j % 7);
    for (std::size_t i = 0; i < m; ++i)
      r[i] = r[i] + T(level * (relative ? sizes[i] : 1.0) * uniformSigned(state));
  }
};

// Residuals beside a fit that its Jacobian does not see, or hardly: a
// constant (a row of zeros), one whose row is 1e-10 of the fit's first
// (1e-10 r_0, which moves the answer by no more than its square), and
// three data points far in a decaying model's tail
// (t = 20, 22, 25 for two exponentials, where the model and its row are
// 1e-11 or less) whose data hold fixed noise of 1e-6 of the data's size.
enum class Unseen { Constant, TinyRow, Tail };

struct FitBesideUnseen {
  const Fit& fit;
  Unseen unseen;
  EvaluationNoise noise;

  static constexpr double kTail[3] = {20.0, 22.0, 25.0};
  std::size_t m() const { return fit.shape.m + (unseen == Unseen::Tail ? 3 : 1); }

  // `draw` salts the noise: 0 for noise that is a function of x, a new
  // number at each evaluation for noise drawn afresh.
  template <class T>
  void residuals(const T* b, T* r, std::uint64_t draw = 0) const {
    const QuietFpScope quiet;
    const std::size_t m0 = fit.shape.m;
    fit.residuals(b, r);
    std::vector<double> sizes(m(), 1.0);
    for (std::size_t i = 0; i < m0; ++i)
      sizes[i] = std::fabs(fit.y[i]) + std::fabs(static_cast<double>(dual_number::valueOf(r[i])) + fit.y[i]);
    if (unseen == Unseen::Tail) {
      for (std::size_t k = 0; k < 3; ++k) {
        const double y = (k % 2 ? 1e-6 : -1e-6) * largest();
        r[m0 + k] = modelValue(fit.model, b, kTail[k]) - y;
        sizes[m0 + k] = std::fabs(y);
      }
    } else {
      r[m0] = unseen == Unseen::TinyRow ? 1e-10 * r[0] : b[0] * 0.0 + 1.0;
    }
    noise.add(b, fit.shape.n, r, m(), sizes.data(), draw);
  }

  double largest() const {
    double most = 0.0;
    for (const double y : fit.y) most = std::fmax(most, std::fabs(y));
    return most;
  }
};

}  // namespace generated_fits

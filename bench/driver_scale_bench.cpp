// Both drivers at sizes where what they do beside the host shows, through
// the C interface alone, as a host calls them:
//
//   - zelk on the extended Rosenbrock function of n = 100,000 variables,
//       f(x) = sum_i 100 (x_{2i+1} - x_{2i}^2)^2 + (1 - x_{2i})^2,
//     from (-1.2, 1, -1.2, 1, ...), with the gradient and the default
//     options (the nonlinear-CG direction and its line search). Each trial
//     of the line search costs the host O(n), so whatever the driver adds
//     per trial in O(n) shows in the time per run. The run must end at
//     the minimum (every variable within 1e-4 of 1) with status 0.
//   - trovik on the linear model r = A x - y of 100 parameters fitted to
//     100,000 samples, A's entries pseudo-random in [-1, 1) (made afresh
//     by every call, so that the host keeps nothing of size m n), y = A 1
//     moved by +-1e-3 (alternately), from x = 0, with the dense Jacobian,
//     the default options and "tolEnhRel" 1e-12. The iterations after the
//     one that solves the fit make no progress, and the driver asks
//     whether their point is stationary from a QR factorisation of the
//     100,000 x 100 Jacobian: what that test holds beside J shows in the
//     peak memory of the process (run it alone, with
//     --benchmark_filter=Trovik, under /usr/bin/time -v). The run must
//     end with status 0 at the least-squares answer (every parameter
//     within 1e-4 of 1).
//
// Per run: the host's calls of its values ("f", "r") and derivatives
// ("g", "J").
//
// The file uses nothing but the public headers, so that one program built
// from it (with -Iinclude -Ibench, linked with -lzelk -lbenchmark
// -lbenchmark_main) runs against two builds of the library side by side,
// each chosen by LD_LIBRARY_PATH.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "quiet_stderr.h"
#include "zelk/trovik.h"
#include "zelk/zelk.h"

namespace {

constexpr double kAnswerTolerance = 1e-4;  // on every entry of the answer, all ones

struct Calls {
  long values = 0, derivatives = 0;
};

bool allOnes(const std::vector<double>& x) {
  for (double v : x)
    if (!(std::fabs(v - 1.0) < kAnswerTolerance)) return false;
  return true;
}

// Runs `once` (which adds its host's calls to a Calls and says whether it
// reached the answer) for every benchmark iteration with the driver's
// output silenced; reports the calls per run under the two names.
template <class Run>
void quietRuns(benchmark::State& st, Run once, const char* values, const char* derivatives) {
  Calls total;
  bool answered = true;
  {
    QuietStderr quietErr;
    QuietStderr quietOut(STDOUT_FILENO);
    for (auto _ : st) answered = once(total) && answered;
  }
  if (!answered) st.SkipWithError("a run did not end with status 0 at the answer");
  const auto perRun = benchmark::Counter::kAvgIterations;
  st.counters[values] = benchmark::Counter(static_cast<double>(total.values), perRun);
  st.counters[derivatives] = benchmark::Counter(static_cast<double>(total.derivatives), perRun);
}

// --- zelk ---------------------------------------------------------------

constexpr long kVariables = 100000;

double rosenbrock(const double* x, long n) {
  double f = 0.0;
  for (long i = 0; i + 1 < n; i += 2) {
    const double valley = x[i + 1] - x[i] * x[i], offset = 1.0 - x[i];
    f += 100.0 * valley * valley + offset * offset;
  }
  return f;
}

int objective(const double* x, long n, double* f, long, void* user) {
  ++static_cast<Calls*>(user)->values;
  *f = rosenbrock(x, n);
  return 0;
}

int gradient(const double* x, long n, double* f, long, double* g, void* user) {
  ++static_cast<Calls*>(user)->derivatives;
  *f = rosenbrock(x, n);
  for (long i = 0; i + 1 < n; i += 2) {
    const double valley = x[i + 1] - x[i] * x[i];
    g[i] = -400.0 * x[i] * valley - 2.0 * (1.0 - x[i]);
    g[i + 1] = 200.0 * valley;
  }
  return 0;
}

bool minimise(Calls& calls) {
  const char* names[] = {"saveLast"};
  const double values[] = {0};
  std::vector<double> start(kVariables), x(kVariables);
  for (long i = 0; i < kVariables; ++i) start[i] = i % 2 ? 1.0 : -1.2;
  double f = 0.0;
  return zelk(start.data(), x.data(), kVariables, &f, 1, objective, gradient, nullptr, nullptr,
              nullptr, nullptr, names, values, 1, &calls) == 0 &&
         allOnes(x);
}

void BM_ZelkExtendedRosenbrock(benchmark::State& st) { quietRuns(st, minimise, "f", "g"); }
BENCHMARK(BM_ZelkExtendedRosenbrock)->Unit(benchmark::kSecond)->Iterations(1);

// --- trovik -------------------------------------------------------------

constexpr std::size_t kSamples = 100000, kParameters = 100;

// A_ij in [-1, 1) from a hash of (i, j).
double entry(std::size_t i, std::size_t j) {
  std::uint64_t z = static_cast<std::uint64_t>(i) * kParameters + j + 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) * 0x1p-52 - 1.0;
}

// r = A x - y with y_i = sum_j A_ij -+ 1e-3; J (row-major) = A where asked.
void linearModel(const double* x, double* r, double* J) {
  for (std::size_t i = 0; i < kSamples; ++i) {
    double ax = 0.0, y = i % 2 ? 1e-3 : -1e-3;
    for (std::size_t j = 0; j < kParameters; ++j) {
      const double a = entry(i, j);
      ax += a * x[j];
      y += a;
      if (J != nullptr) J[i * kParameters + j] = a;
    }
    r[i] = ax - y;
  }
}

int residual(const double* x, size_t, double* r, size_t, void* user) {
  ++static_cast<Calls*>(user)->values;
  linearModel(x, r, nullptr);
  return 0;
}

int jacobian(const double* x, size_t, double* r, size_t, double* J, void* user) {
  ++static_cast<Calls*>(user)->derivatives;
  linearModel(x, r, J);
  return 0;
}

bool fit(Calls& calls) {
  const char* names[] = {"saveLast", "tolEnhRel"};
  const double values[] = {0, 1e-12};
  const std::vector<double> start(kParameters, 0.0);
  std::vector<double> r(kSamples), x(kParameters);
  return trovik(start.data(), x.data(), kParameters, r.data(), kSamples, residual, jacobian,
                nullptr, nullptr, nullptr, nullptr, names, values, 2, &calls) == 0 &&
         allOnes(x);
}

void BM_TrovikDenseFit(benchmark::State& st) {
  setenv("HTTP_PORT", "0", 1);
  quietRuns(st, fit, "r", "J");
}
BENCHMARK(BM_TrovikDenseFit)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

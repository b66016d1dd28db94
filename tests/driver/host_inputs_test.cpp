// No host callback is handed a NaN, an infinity or (as a vector it
// multiplies) a value whose product can overflow, whatever the host gave
// earlier in the run: a residual that turns non-finite or 1e308 mid-run,
// a product that turns -inf, a Hessian product that turns NaN. A host that
// traps on its own arithmetic must come back from the call, and the run
// must return a point whose values it saw finite.
//
// The trovik runs happen in a forked child that turns on the host's own
// traps, as such a host does, so that a SIGFPE ends the child, not the test.

#include <fenv.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "dense/fp_class.h"
#include "support/known_problems.h"
#include "support/run_scratch.h"
#include "zelk/trovik.h"
#include "zelk/zelk.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

bool finite(const double* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!isFiniteBits(p[i])) return false;
  return true;
}

// y = 2 exp(-t / 2) at t = 0 .. 9, fitted by a exp(-b t) from (1, 1). The
// host computes its model with its traps held (a far trial point overflows
// exp, which the host reports as an infinity), and its products with them
// on: a NaN or an infinity handed to it ends the process.
struct ExponentialHost {
  enum Poisoned { Residual, Jv } poisoned = Residual;
  double value = 0.0;
  long fromCall = 0, calls = 0;
  long badInputs = 0;
  std::vector<std::vector<double>> finitePoints;  // where F was handed back finite

  void check(const double* p, std::size_t n) { badInputs += finite(p, n) ? 0 : 1; }
  bool poison(Poisoned where) { return poisoned == where && ++calls >= fromCall; }
  static void model(const double* x, double* r, double* J) {
    fenv_t env;
    feholdexcept(&env);
    for (int i = 0; i < 10; ++i) {
      const double e = std::exp(-x[1] * i);
      r[i] = x[0] * e - 2.0 * std::exp(-0.5 * i);
      if (J) J[2 * i] = e, J[2 * i + 1] = -x[0] * i * e;
    }
    feclearexcept(FE_ALL_EXCEPT);
    fesetenv(&env);
  }
};

ExponentialHost& hostOf(void* user) { return *static_cast<ExponentialHost*>(user); }

int residual(const double* x, std::size_t n, double* r, std::size_t m, void* user) {
  ExponentialHost& h = hostOf(user);
  h.check(x, n);
  ExponentialHost::model(x, r, nullptr);
  if (h.poison(ExponentialHost::Residual)) r[m / 2] = h.value;
  if (finite(r, m)) h.finitePoints.emplace_back(x, x + n);
  return 0;
}

int jacobian(const double* x, std::size_t n, double* r, std::size_t m, double* J, void* user) {
  ExponentialHost& h = hostOf(user);
  h.check(x, n);
  h.check(r, m);
  ExponentialHost::model(x, r, J);
  return 0;
}

template <bool Transposed>
int product(const double* x, std::size_t n, double* r, std::size_t m, const double* in, long k,
            double* out, void* user) {
  ExponentialHost& h = hostOf(user);
  h.check(x, n);
  h.check(r, m);
  h.check(in, (Transposed ? m : n) * static_cast<std::size_t>(k));
  double J[20];
  ExponentialHost::model(x, r, J);
  for (long c = 0; c < k; ++c) {
    if (Transposed) {
      for (std::size_t j = 0; j < n; ++j) {
        double s = 0.0;
        for (std::size_t i = 0; i < m; ++i) s += J[i * n + j] * in[c * m + i];
        out[c * n + j] = s;
      }
    } else {
      for (std::size_t i = 0; i < m; ++i)
        out[c * m + i] = J[i * n] * in[c * n] + J[i * n + 1] * in[c * n + 1];
    }
  }
  if (!Transposed && h.poison(ExponentialHost::Jv)) out[0] = h.value;
  return 0;
}

int iteration(const double* x, std::size_t n, const double* r, std::size_t m, const void*,
              const void*, const char**, const char**, long, void* user) {
  if (x) hostOf(user).check(x, n);
  if (r) hostOf(user).check(r, m);
  return 0;
}

struct Row {
  bool withJacobian;
  ExponentialHost::Poisoned poisoned;
  double value;
  long fromCall;
};

// What the child reports back through a pipe.
struct ChildResult {
  int status = -100;
  long badInputs = -1;
  bool returnedSeenFinite = false;
  bool residualsFinite = false;
};

ChildResult runTrappingHost(const Row& row) {
  ExponentialHost h;
  h.poisoned = row.poisoned;
  h.value = row.value;
  h.fromCall = row.fromCall;
  const char* names[] = {"enableFloatExcept", "maxit"};
  const double values[] = {0, 200};
  const double x0[2] = {1, 1};
  double x[2] = {0, 0}, r[10] = {};
  feenableexcept(FE_INVALID | FE_OVERFLOW | FE_DIVBYZERO);
  ChildResult out;
  out.status = trovik(x0, x, 2, r, 10, residual, row.withJacobian ? jacobian : nullptr,
                      row.withJacobian ? nullptr : product<false>,
                      row.withJacobian ? nullptr : product<true>, nullptr, iteration, names,
                      values, 2, &h);
  fedisableexcept(FE_ALL_EXCEPT);
  out.badInputs = h.badInputs;
  for (const auto& p : h.finitePoints)
    out.returnedSeenFinite = out.returnedSeenFinite || (p[0] == x[0] && p[1] == x[1]);
  out.residualsFinite = finite(r, 10);
  return out;
}

class TrappingHost : public DriverRunTest<> {};

TEST_F(TrappingHost, IsNeverHandedNonFiniteValues) {
  using P = ExponentialHost::Poisoned;
  std::vector<Row> rows;
  for (double value : {kInf, -kInf, std::nan(""), 1e308})
    for (long from : {10, 30, 100}) rows.push_back({false, P::Residual, value, from});
  rows.push_back({false, P::Jv, -kInf, 10});
  rows.push_back({false, P::Jv, std::nan(""), 3});
  // With J the run once stepped 308 from its start to a point whose
  // residuals it never saw finite.
  rows.push_back({true, P::Residual, kInf, 30});
  rows.push_back({true, P::Residual, std::nan(""), 10});
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.withJacobian ? "J" : "products") +
                 (row.poisoned == P::Residual ? " residual " : " J v ") +
                 std::to_string(row.value) + " from call " + std::to_string(row.fromCall));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      const ChildResult result = runTrappingHost(row);
      const bool sent = write(fds[1], &result, sizeof result) == sizeof result;
      _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    ChildResult result;
    const bool received = read(fds[0], &result, sizeof result) == sizeof result;
    close(fds[0]);
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    if (!WIFEXITED(wstatus) || !received) {
      ADD_FAILURE() << "the host died, signal " << WTERMSIG(wstatus);
      continue;
    }
    EXPECT_EQ(result.badInputs, 0);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.residualsFinite);
    if (row.poisoned == P::Residual) {
      EXPECT_TRUE(result.returnedSeenFinite);
    }
  }
}

// zelk's Hessian product turns NaN from its 8th call on: the NaN block is
// reported (error 3, "enableExit" 0) and no later product is handed a
// vector built on it.
TEST(ZelkHessianProduct, ANaNBlockIsNeverTheNextInput) {
  struct Host {
    known_problems::Host base;
    long calls = 0, badInputs = 0;
  } h;
  h.base.problem = &known_problems::rosenbrock();
  const auto productFn = [](const double* x, long n, double* f, long m, const double* V, int k,
                            double* w, double* W, void* user) {
    Host& h = *static_cast<Host*>(user);
    h.badInputs += finite(x, n) && finite(V, static_cast<std::size_t>(n * k)) ? 0 : 1;
    known_problems::product(x, n, f, m, V, k, w, W, &h.base);
    if (++h.calls >= 8) W[0] = std::nan("");
    return 0;
  };
  const auto objective = [](const double* x, long n, double* f, long m, void* user) {
    return known_problems::objective(x, n, f, m, &static_cast<Host*>(user)->base);
  };
  const auto gradient = [](const double* x, long n, double* f, long m, double* g, void* user) {
    return known_problems::gradient(x, n, f, m, g, &static_cast<Host*>(user)->base);
  };
  const char* names[] = {"enableExit", "checkgradient"};
  const double values[] = {0, -1};
  std::vector<double> x(2);
  double f = 0.0;
  testing::internal::CaptureStderr();
  const int status = zelk(h.base.problem->start.data(), x.data(), 2, &f, 1, objective, gradient,
                          nullptr, nullptr, productFn, nullptr, names, values, 2, &h);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("NaN values encountered"), std::string::npos);
  EXPECT_GE(h.calls, 8);
  EXPECT_EQ(h.badInputs, 0);
  EXPECT_TRUE(finite(x.data(), 2));
}

}  // namespace

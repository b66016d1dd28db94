// A host that traps on its own arithmetic (and leaves "enableFloatExcept"
// 0) is handed no NaN or infinity, whatever it gave earlier in the run: a
// residual that turns non-finite mid-run, a J v that turns -inf or NaN.
// It comes back from the call, and the run returns a point whose values
// it saw finite. (The hostile-values suite checks the inputs of every
// callback of both drivers without traps.)
//
// Each run happens in a forked child that turns the host's traps on, so
// that a SIGFPE ends the child, not the test.

#include <fenv.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "dense/fp_class.h"
#include "leastsq/trovik_host.h"
#include "support/run_scratch.h"
#include "zelk/trovik.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// y = 2 exp(-t / 2) at t = 0 .. 9, fitted by a exp(-b t) from (1, 1). The
// host computes its model with its traps held (a far trial point overflows
// exp, which the host reports as an infinity), and its products with them
// on: a NaN or an infinity handed to it ends the process.
struct ExponentialHost : trovik_host::Host {
  enum Poisoned { Residual, Jv } poisoned = Residual;
  double value = 0.0;
  long fromCall = 0, calls = 0;
  long badInputs = 0;
  std::vector<std::vector<double>> finitePoints;  // where F was handed back finite

  ExponentialHost() : Host({"exponential", 2, 10, nullptr, nullptr, {1, 1}, {2, 0.5}, 0, 0}) {
    problem.residual = [](const double* x, double* r) { model(x, r, nullptr); };
    problem.jacobian = [](const double* x, double* J) {
      double r[10];
      model(x, r, J);
    };
  }
  void check(const double* p, std::size_t n) { badInputs += allFiniteBits(p, n) ? 0 : 1; }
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

// The host's callbacks (trovik_host.h) with every input checked first.
ExponentialHost& hostOf(void* user) {
  return static_cast<ExponentialHost&>(trovik_host::of(user));
}

int residual(const double* x, std::size_t n, double* r, std::size_t m, void* user) {
  ExponentialHost& h = hostOf(user);
  h.check(x, n);
  trovik_host::residualFn(x, n, r, m, user);
  if (h.poison(ExponentialHost::Residual)) r[m / 2] = h.value;
  if (allFiniteBits(r, m)) h.finitePoints.emplace_back(x, x + n);
  return 0;
}

int jacobian(const double* x, std::size_t n, double* r, std::size_t m, double* J, void* user) {
  hostOf(user).check(x, n);
  hostOf(user).check(r, m);
  return trovik_host::jacobianFn(x, n, r, m, J, user);
}

template <bool Transposed>
int product(const double* x, std::size_t n, double* r, std::size_t m, const double* in, long k,
            double* out, void* user) {
  ExponentialHost& h = hostOf(user);
  h.check(x, n);
  h.check(r, m);
  h.check(in, (Transposed ? m : n) * static_cast<std::size_t>(k));
  trovik_host::productFn<Transposed>(x, n, r, m, in, k, out, user);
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

// What went wrong in the child, as its exit code: a bit per fault.
enum Fault { HandedNonFinite = 1, NotStatusOne = 2, ResidualsNotFinite = 4, PointNotSeenFinite = 8 };

int runTrappingHost(const Row& row) {
  ExponentialHost h;
  h.poisoned = row.poisoned;
  h.value = row.value;
  h.fromCall = row.fromCall;
  const char* names[] = {"enableFloatExcept", "maxit"};
  const double values[] = {0, 200};
  const double x0[2] = {1, 1};
  double x[2] = {0, 0}, r[10] = {};
  feenableexcept(FE_INVALID | FE_OVERFLOW | FE_DIVBYZERO);
  const int status = trovik(x0, x, 2, r, 10, residual, row.withJacobian ? jacobian : nullptr,
                            row.withJacobian ? nullptr : product<false>,
                            row.withJacobian ? nullptr : product<true>, nullptr, iteration,
                            names, values, 2, static_cast<trovik_host::Host*>(&h));
  fedisableexcept(FE_ALL_EXCEPT);
  bool seen = row.poisoned != ExponentialHost::Residual;
  for (const auto& p : h.finitePoints) seen = seen || (p[0] == x[0] && p[1] == x[1]);
  return (h.badInputs != 0 ? HandedNonFinite : 0) | (status != 1 ? NotStatusOne : 0) |
         (allFiniteBits(r, 10) ? 0 : ResidualsNotFinite) | (seen ? 0 : PointNotSeenFinite);
}

class TrappingHost : public DriverRunTest<> {};

TEST_F(TrappingHost, IsNeverHandedNonFiniteValues) {
  using P = ExponentialHost::Poisoned;
  std::vector<Row> rows;
  for (double value : {kInf, -kInf, std::nan("")})
    for (long from : {10, 30, 100}) rows.push_back({false, P::Residual, value, from});
  rows.push_back({false, P::Jv, -kInf, 10});
  rows.push_back({false, P::Jv, std::nan(""), 3});
  // With J the Jacobian callback was handed the residuals that were not
  // finite, and the run stepped on an infinite objective.
  rows.push_back({true, P::Residual, kInf, 30});
  rows.push_back({true, P::Residual, std::nan(""), 10});
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.withJacobian ? "J" : "products") +
                 (row.poisoned == P::Residual ? " residual " : " J v ") +
                 std::to_string(row.value) + " from call " + std::to_string(row.fromCall));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      _exit(runTrappingHost(row));
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    EXPECT_TRUE(WIFEXITED(wstatus)) << "the host died of signal " << WTERMSIG(wstatus);
    EXPECT_EQ(WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, 0) << "faults (bits of Fault)";
  }
}

}  // namespace

#pragma once
// What the drivers hand to a host callback, and which host values an
// iteration works with.
//
// A host computes with what it is handed (the point, the residuals beside
// a Jacobian or a product, the vectors it multiplies) under its own trap
// mask: a NaN or an infinity there ends a host that traps with SIGFPE, and
// spreads through the arithmetic of one that does not. Such a value enters
// a run only from the host itself (how it reports a failed evaluation) or
// from the library's arithmetic on one, so one gate at the callback
// wrappers keeps it from every later call: a call whose inputs are not all
// finite (the vectors it multiplies: not all below the bound that keeps
// its products finite) is not made, nor counted, and fails as a host
// reports a failure, with NaN in every output. Whoever asked for it sees a
// failed evaluation (a trial without a value, a product that spoils its
// solve), and a call built on that output is refused in turn.
//
// An iteration checks the values the host gives afresh at its point (the
// residuals and objective, and the residuals a Jacobian callback writes
// again) before anything is built on them: where they are not usable the
// point takes no step and asks for no derivative, and the run stays with
// the values it last saw finite there, so that it never hands on, reports
// or returns a point it has not seen finite.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <valarray>

#include "dense/fp_class.h"

// A block of doubles handed to a host call.
struct HostInput {
  const double* data = nullptr;
  std::size_t size = 0;
};

inline HostInput hostInput(const std::valarray<double>& v) noexcept {
  return {v.size() == 0 ? nullptr : &v[0], v.size()};
}

// Every entry of every block finite (read by its bits).
inline bool finiteHostInputs(std::initializer_list<HostInput> inputs) noexcept {
  for (const HostInput& in : inputs)
    if (in.size != 0 && !allFiniteBits(in.data, in.size)) return false;
  return true;
}

// Every entry of every block below 2^480 (productSafe): vectors a host
// multiplies by its Jacobian or Hessian. A finite 1e308 overflows there as
// surely as an infinity does in the host's own arithmetic; below the bound
// a product with entries of the same bound cannot.
inline bool productSafeHostInputs(std::initializer_list<HostInput> inputs) noexcept {
  for (const HostInput& in : inputs)
    if (in.size != 0 && !allProductSafe(in.data, in.size)) return false;
  return true;
}

// The outputs of a call that was not made: a failed evaluation.
inline void failHostOutput(double* out, std::size_t size) noexcept {
  std::fill_n(out, size, std::numeric_limits<double>::quiet_NaN());
}

// Values the host gave afresh at a point an iteration can work at: the
// objective finite, and every entry of the vector beside it (residuals the
// products multiply) below the bound of productSafeHostInputs.
inline bool freshValuesUsable(const std::valarray<double>& values) noexcept {
  return productSafeHostInputs({hostInput(values)});
}
inline bool freshValuesUsable(double f, const std::valarray<double>& values = {}) noexcept {
  return isFiniteBits(f) && freshValuesUsable(values);
}

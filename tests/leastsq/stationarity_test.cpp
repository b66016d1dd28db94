// trovik's range test on made-up ranges: what of P r the residuals' noise,
// the grid of x and the range's rounding explain, and what a step could
// show against the noise of the residuals J sees, under traps.

#include <gtest/gtest.h>

#include <cmath>
#include <valarray>

#include "leastsq/stationarity.h"
#include "leastsq/trovik_fixture.h"

namespace {

using Vec = std::valarray<double>;

// Four residuals of the same size, each with noise sigma, in a range of
// rank 2 whose leverage is `leverage`; P r of norm p.
struct Case {
  const char* what;
  double residual, p;
  Vec sigma, leverage;
  double grid, rounding;
  bool stationary;
};

TEST(TrovikRangeVerdict, WhatTheNoiseTheGridAndTheRoundingExplain) {
  const Vec even(0.5, 4), blind = {2.0 / 3, 2.0 / 3, 2.0 / 3, 0.0};
  const Vec quiet(1e-15, 4), loudLast = {1e-15, 1e-15, 1e-15, 1e-12};
  // Residuals of 1e-3: a part p in the range gains p^2 / 4e-3 of ||r||,
  // against 16 times the noise of ||r|| (1e-15 for the quiet ones). Of
  // 1e-13: no gain hides in that noise, and only the part explains itself.
  const Case cases[] = {
      {"within the noise in the range", 1e-3, 5e-15, quiet, even, 0.0, 0.0, true},
      {"above it, a gain no step is sure to show", 1e-3, 6.9e-9, quiet, even, 0.0, 0.0, true},
      {"a gain a step would show", 1e-3, 1.1e-8, quiet, even, 0.0, 0.0, false},
      // f's noise comes from the last residual, which J does not see.
      {"a gain hidden only by noise J does not see", 1e-3, 6.3e-8, loudLast, blind, 0.0, 0.0,
       false},
      {"the same noise where J sees it", 1e-3, 6.3e-8, loudLast, even, 0.0, 0.0, true},
      {"a small residual's part beyond its noise", 1e-13, 1e-13, quiet, even, 0.0, 0.0, false},
      {"within the grid of x", 1e-13, 1e-13, quiet, even, 2e-14, 0.0, true},
      {"within the range's rounding", 1e-13, 1e-13, quiet, even, 0.0, 1e-13, true},
  };
  trovik_host::FreshOptions fresh({{"ussum", 0}});
  FpTrapGuard traps;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GaussNewtonRange range;
    range.inRange = c.p;
    range.leverage = c.leverage;
    range.rank = 2;
    range.grid = c.grid;
    range.rounding = c.rounding;
    const RangeVerdict verdict = judgeRange(range, Vec(c.residual, 4), ResidualNoise{c.sigma, true});
    ASSERT_TRUE(verdict.known);
    EXPECT_EQ(verdict.stationary, c.stationary);
  }
}

}  // namespace

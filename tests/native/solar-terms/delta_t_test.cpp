#include <gtest/gtest.h>

#include "delta_t.h"

// Observed ΔT at the start of each year (Espenak & Meeus, historical values of ΔT; IERS after
// 1973). The polynomials were fitted to these, so a mistyped coefficient shows as a miss.
TEST(DeltaT, FollowsObservedValuesWithinHalfASecond) {
  struct Case {
    double year;
    double observedSeconds;
  };
  const Case cases[] = {
      {1900.0, -2.7}, {1910.0, 10.5}, {1920.0, 21.2}, {1930.0, 24.0}, {1940.0, 24.3},
      {1950.0, 29.1}, {1960.0, 33.2}, {1970.0, 40.2}, {1980.0, 50.5}, {1990.0, 56.9},
      {2000.0, 63.8}, {2005.0, 64.7},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(DeltaTSeconds(c.year), c.observedSeconds, 0.5) << c.year;
  }
}

// Neighbouring polynomials meet where one hands over to the next, so no term jumps.
TEST(DeltaT, IsContinuousAtEachHandOver) {
  for (double boundary : {1900.0, 1920.0, 1941.0, 1961.0, 1986.0, 2005.0, 2050.0}) {
    EXPECT_NEAR(DeltaTSeconds(boundary - 1e-9), DeltaTSeconds(boundary), 0.1) << boundary;
  }
}

TEST(DeltaT, DecimalYearCountsMeanGregorianYears) {
  EXPECT_DOUBLE_EQ(DecimalYearFromMjd(51544.0), 2000.0);
  EXPECT_NEAR(DecimalYearFromMjd(51544.0 + 366.0), 2001.0, 0.005);  // 2000 is a leap year
  EXPECT_NEAR(DecimalYearFromMjd(15020.0), 1900.0, 0.005);          // 1900-01-01
}

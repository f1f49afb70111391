#pragma once

/// Apparent geocentric ecliptic longitude of the Sun, of date [radians, 0 to 2π].
/// mjdTt: modified Julian date (TT) [days]; TDB is taken equal to TT (they differ by under
/// 2 ms, which moves the Sun by 0.00008″). Earth from ERFA eraEpv00 (VSOP87-based, about
/// 0.05″ for the Sun's direction over 1900–2100); the Sun where it was one light-time earlier;
/// stellar aberration by eraAb; frame bias, IAU 2006 precession and IAU 2000A nutation by
/// eraPn06a; the ecliptic of date through the true obliquity.
double ApparentSunLongitudeRad(double mjdTt);

/// The moment [MJD, TT] near mjdTtGuess (within about ten days) at which the apparent
/// longitude reaches targetRad [radians]. Converges to under 1e-8 day (under 1 ms);
/// returns NaN when it does not.
double SunLongitudeCrossingMjdTt(double targetRad, double mjdTtGuess);

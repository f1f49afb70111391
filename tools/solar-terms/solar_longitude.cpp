#include "solar_longitude.h"

#include <erfa.h>
#include <erfam.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kDaysPerSecond = 1.0 / ERFA_DAYSEC;
// Mean motion of the Sun in longitude [radians per day]; the true rate differs by under 4%.
constexpr double kSunMeanRateRadPerDay = ERFA_D2PI / 365.2422;
constexpr double kStepToleranceDays = 1e-8;
constexpr int kMaxIterations = 40;

double Norm(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

/// Barycentric position of the Sun [au] at mjdTdb: Earth barycentric minus Earth heliocentric.
void SunBarycentricAu(double mjdTdb, double sun[3]) {
  double heliocentric[2][3];
  double barycentric[2][3];
  eraEpv00(ERFA_DJM0, mjdTdb, heliocentric, barycentric);
  for (int i = 0; i < 3; ++i) sun[i] = barycentric[0][i] - heliocentric[0][i];
}

}  // namespace

double ApparentSunLongitudeRad(double mjdTt) {
  double earthHelio[2][3];
  double earthBary[2][3];
  eraEpv00(ERFA_DJM0, mjdTt, earthHelio, earthBary);

  // Light reaching the Earth at t left the Sun at t − τ. The Sun moves about 13 m/s around
  // the barycentre, so τ from the present distance is good to far below a microsecond.
  const double lightTimeDays = Norm(earthHelio[0]) * ERFA_AULT * kDaysPerSecond;
  double sun[3];
  SunBarycentricAu(mjdTt - lightTimeDays, sun);
  double toSun[3];
  for (int i = 0; i < 3; ++i) toSun[i] = sun[i] - earthBary[0][i];
  const double distAu = Norm(toSun);

  double natural[3];
  for (int i = 0; i < 3; ++i) natural[i] = toSun[i] / distAu;
  double velocityC[3];  // Earth's barycentric velocity in units of c
  for (int i = 0; i < 3; ++i) velocityC[i] = earthBary[1][i] * ERFA_AULT * kDaysPerSecond;
  const double v2 = velocityC[0] * velocityC[0] + velocityC[1] * velocityC[1] +
                    velocityC[2] * velocityC[2];
  double proper[3];
  eraAb(natural, velocityC, Norm(earthHelio[0]), std::sqrt(1.0 - v2), proper);

  double dpsi, deps, epsa;
  double rb[3][3], rp[3][3], rbp[3][3], rn[3][3], rbpn[3][3];
  eraPn06a(ERFA_DJM0, mjdTt, &dpsi, &deps, &epsa, rb, rp, rbp, rn, rbpn);
  double trueEquator[3];
  eraRxp(rbpn, proper, trueEquator);
  double toEcliptic[3][3];
  eraIr(toEcliptic);
  eraRx(epsa + deps, toEcliptic);
  double ecliptic[3];
  eraRxp(toEcliptic, trueEquator, ecliptic);
  return eraAnp(std::atan2(ecliptic[1], ecliptic[0]));
}

double SunLongitudeCrossingMjdTt(double targetRad, double mjdTtGuess) {
  // A Newton step at the mean rate, then secant steps on the last two points.
  double mjd = mjdTtGuess;
  double offsetRad = eraAnpm(targetRad - ApparentSunLongitudeRad(mjd));
  double rateRadPerDay = kSunMeanRateRadPerDay;
  for (int i = 0; i < kMaxIterations; ++i) {
    const double stepDays = offsetRad / rateRadPerDay;
    mjd += stepDays;
    if (std::fabs(stepDays) < kStepToleranceDays) return mjd;
    const double nextOffsetRad = eraAnpm(targetRad - ApparentSunLongitudeRad(mjd));
    if (nextOffsetRad != offsetRad) rateRadPerDay = (offsetRad - nextOffsetRad) / stepDays;
    offsetRad = nextOffsetRad;
  }
  return std::numeric_limits<double>::quiet_NaN();
}

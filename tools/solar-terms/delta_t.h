#pragma once

/// ΔT = TT − UT1 [seconds] at a decimal year (1899–2113 is the range the term table uses).
/// Model: the Espenak–Meeus polynomials of the NASA Five Millennium Canon of Solar Eclipses
/// (Espenak & Meeus 2006, NASA/TP-2006-214141; "Polynomial Expressions for Delta T",
/// eclipse.gsfc.nasa.gov/SEhelp/deltatpoly2004.html), evaluated at the instant's own decimal
/// year, without the lunar secular-acceleration correction (it vanishes for 1955–2005 and
/// stays under 0.4 s elsewhere in this range). The fits follow the observed values to about
/// 0.2 s up to 2005; after that they are the 2004 extrapolation.
double DeltaTSeconds(double decimalYear);

/// Decimal year of a moment given as a modified Julian date [days]: 2000.0 at MJD 51544
/// (2000-01-01 00:00), counted in mean Gregorian years of 365.2425 days. Within 0.005 year of
/// the calendar fraction, which moves ΔT by under 0.01 s.
double DecimalYearFromMjd(double mjd);

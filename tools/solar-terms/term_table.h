#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr int kTermFirstYear = 1899;
constexpr int kTermLastYear = 2112;
constexpr int kTermsPerYear = 24;

/// Column names, column k being the Sun at apparent longitude (285 + 15k) mod 360 degrees.
extern const std::array<const char*, kTermsPerYear> kTermNames;

/// One civil year: for each column, whole seconds from January 1 00:00:00 of that year on the
/// Beijing clock (UTC+8) to the term.
using TermRow = std::array<std::int64_t, kTermsPerYear>;

/// Seconds [Beijing clock, from January 1 00:00 of civilYear] of column `column` in that year,
/// not yet rounded. UT is TT − ΔT (delta_t.h), with ΔT taken at the moment itself; UT1 stands
/// in for UTC, which has kept within 0.9 s of it since 1972.
double TermCivilSeconds(int civilYear, int column);

/// Rounds to the nearest whole second, halves upward, so a cell is within 0.5 s of the
/// computed crossing.
std::int64_t RoundToSecond(double seconds);

/// All rows of kTermFirstYear..kTermLastYear, or nothing (with a reason in `error`) when a
/// crossing fails to converge, leaves its year or breaks the growth along a row.
std::optional<std::vector<TermRow>> ComputeTermTable(std::string& error);

/// The page script publishing the rows as the global ChartBaziTerms.
std::string FormatTermScript(const std::vector<TermRow>& rows);

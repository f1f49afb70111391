#include <gtest/gtest.h>
#include <erfa.h>
#include <erfam.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "solar_longitude.h"
#include "term_table.h"

namespace {

std::string ReadCommittedScript() {
  std::ifstream in(COMMITTED_TERMS_PATH, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The data lines of the script: each starts with '[' and holds one row of numbers.
std::vector<TermRow> ParseRows(const std::string& script) {
  std::vector<TermRow> rows;
  std::istringstream lines(script);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] != '[') continue;
    TermRow row{};
    const char* p = line.c_str() + 1;
    for (int column = 0; column < kTermsPerYear; ++column) {
      char* end = nullptr;
      row[column] = std::strtoll(p, &end, 10);
      p = end + 1;
    }
    rows.push_back(row);
  }
  return rows;
}

int ColumnOf(const std::string& name) {
  for (int column = 0; column < kTermsPerYear; ++column) {
    if (name == kTermNames[column]) return column;
  }
  return -1;
}

std::string Clock(int year, std::int64_t seconds) {
  double mjdZero, mjd;
  eraCal2jd(year, 1, 1, &mjdZero, &mjd);
  int y, m, d;
  double fraction;
  eraJd2cal(mjdZero, mjd + std::floor(seconds / 86400.0), &y, &m, &d, &fraction);
  const std::int64_t s = seconds % 86400;
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d,
                static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
  return text;
}

struct ReferenceCell {
  int year;
  const char* name;
  std::int64_t seconds;
};

// Reference moments the table is expected to stay near. They come from a lower-precision solar
// theory and scatter by about ±0.25″ of longitude (±6 s) around the true moments.
const ReferenceCell kReferenceCells[] = {
    {1899, "小寒", 418649},   {1899, "大寒", 1690663},  {1899, "立春", 2966824},
    {1899, "冬至", 30704178}, {1900, "小寒", 439441},   {1900, "大寒", 1711952},
    {1900, "立春", 2987496},  {1900, "冬至", 30724893}, {2000, "小寒", 464440},
    {2000, "大寒", 1736581},  {2000, "立春", 3012022},  {2000, "冬至", 30749847},
    {2112, "小寒", 480166},   {2112, "大寒", 1752558},  {2112, "立春", 3027190},
    {2112, "冬至", 30765341}, {2024, "小寒", 449354},   {2024, "大寒", 1721232},
    {2024, "立春", 2996821},  {2024, "雨水", 4277585},  {2024, "惊蛰", 5566960},
    {2024, "春分", 6865580},  {2024, "清明", 8175731},  {2024, "谷雨", 9496783},
    {2024, "立夏", 10829397}, {2024, "小满", 12171566}, {2024, "芒种", 13522184},
    {2024, "夏至", 14878252}, {2024, "小暑", 16237193}, {2024, "大暑", 17595853},
    {2024, "立秋", 18950947}, {2024, "处暑", 20300090}, {2024, "白露", 21640273},
    {2024, "秋分", 22970614}, {2024, "寒露", 24289191}, {2024, "霜降", 25596881},
    {2024, "立冬", 26893195}, {2024, "小雪", 28180581}, {2024, "大雪", 29459808},
    {2024, "冬至", 30734422},
};
constexpr std::int64_t kReferenceToleranceSeconds = 12;

}  // namespace

TEST(TermTable, RegeneratesTheCommittedScriptByteForByte) {
  std::string error;
  const auto rows = ComputeTermTable(error);
  ASSERT_TRUE(rows) << error;
  const std::string generated = FormatTermScript(*rows);
  const std::string committed = ReadCommittedScript();
  ASSERT_FALSE(committed.empty()) << "cannot read " << COMMITTED_TERMS_PATH;
  if (generated != committed) {
    std::istringstream a(generated), b(committed);
    std::string lineA, lineB;
    int number = 1;
    while (std::getline(a, lineA) && std::getline(b, lineB) && lineA == lineB) ++number;
    FAIL() << "line " << number << " differs:\n generated: " << lineA << "\n committed: " << lineB;
  }
}

TEST(TermTable, StaysNearTheTellingRows) {
  const std::vector<TermRow> rows = ParseRows(ReadCommittedScript());
  ASSERT_EQ(rows.size(), static_cast<size_t>(kTermLastYear - kTermFirstYear + 1));
  std::int64_t worst = 0;
  std::printf("year term   ours                 reference            ours-reference [s]\n");
  for (const ReferenceCell& cell : kReferenceCells) {
    const int column = ColumnOf(cell.name);
    ASSERT_GE(column, 0) << cell.name;
    const std::int64_t ours = rows[cell.year - kTermFirstYear][column];
    const std::int64_t difference = ours - cell.seconds;
    std::printf("%d %s %s  %s  %+lld\n", cell.year, cell.name, Clock(cell.year, ours).c_str(),
                Clock(cell.year, cell.seconds).c_str(), static_cast<long long>(difference));
    worst = std::max<std::int64_t>(worst, std::llabs(difference));
    EXPECT_LE(std::llabs(difference), kReferenceToleranceSeconds) << cell.year << " " << cell.name;
  }
  std::printf("worst difference: %lld s\n", static_cast<long long>(worst));
}

// Expected extremes of two columns over the table: 小寒 339028–524228 s and 冬至
// 30623813–30809643 s. They lie farther off (about 17 s) than the reference rows; a bound of
// 30 s still catches a wrong day, hour or time scale.
TEST(TermTable, ColumnExtremesNearTheDescribedRange) {
  const std::vector<TermRow> rows = ParseRows(ReadCommittedScript());
  ASSERT_FALSE(rows.empty());
  struct Extremes {
    const char* name;
    std::int64_t low;
    std::int64_t high;
  };
  for (const Extremes& e : {Extremes{"小寒", 339028, 524228}, Extremes{"冬至", 30623813, 30809643}}) {
    const int column = ColumnOf(e.name);
    std::int64_t low = rows[0][column], high = rows[0][column];
    for (const TermRow& row : rows) {
      low = std::min(low, row[column]);
      high = std::max(high, row[column]);
    }
    std::printf("%s low %lld (%+lld)  high %lld (%+lld)\n", e.name, static_cast<long long>(low),
                static_cast<long long>(low - e.low), static_cast<long long>(high),
                static_cast<long long>(high - e.high));
    EXPECT_LE(std::llabs(low - e.low), 30) << e.name;
    EXPECT_LE(std::llabs(high - e.high), 30) << e.name;
  }
}

TEST(SunLongitude, CrossingLandsOnTheTargetFromAnyNearbyGuess) {
  const double mjd2024 = 60310.0;  // 2024-01-01
  for (int column : {0, 2, 5, 11, 17, 23}) {
    const double targetRad = std::fmod(285.0 + 15.0 * column, 360.0) * ERFA_DD2R;
    const double nearGuess = mjd2024 + 5.5 + 15.2 * column;
    const double exact = SunLongitudeCrossingMjdTt(targetRad, nearGuess);
    ASSERT_TRUE(std::isfinite(exact)) << column;
    EXPECT_NEAR(eraAnpm(ApparentSunLongitudeRad(exact) - targetRad), 0.0, 1e-9) << column;
    for (double offsetDays : {-9.0, 9.0}) {
      EXPECT_NEAR(SunLongitudeCrossingMjdTt(targetRad, nearGuess + offsetDays), exact, 1e-7)
          << column << " from " << offsetDays;
    }
  }
}

TEST(TermTable, RoundsToTheNearestSecondWithHalvesUp) {
  const struct {
    double seconds;
    std::int64_t rounded;
  } cases[] = {{1.5, 2}, {1.49, 1}, {2.0, 2}, {2.51, 3}, {-0.5, 0}, {-0.51, -1}};
  for (const auto& c : cases) EXPECT_EQ(RoundToSecond(c.seconds), c.rounded) << c.seconds;
}

/*
 * Follows region data from CSV text to the generated script. Build parses a division list and a
 * list of centre points, and BuildRegionTable joins them by code into provinces, cities and
 * districts with counts. RegionNotice and FormatRegionScript then turn that table into text. The
 * same small tree serves the good cases and, with broken centre rows, many of the rejected ones.
 */
#include <gtest/gtest.h>

#include "region_script.h"
#include "region_table.h"

namespace {

const char kDivisionsHeader[] = "id,pid,deep,name,pinyin_prefix,pinyin,ext_id,ext_name\n";
const char kCentresHeader[] = "code,longitude,latitude,source,level\n";

// A small tree: two provinces listed out of order, a province-direct county-level city with its
// nine-digit district, a district without a point, and the abroad branch that is left out.
const char kDivisions[] =
    "46,0,0,\"海南\",\"h\",\"hai nan\",\"460000000000\",\"海南省\"\n"
    "469001,46,1,\"五指山\",\"w\",\"wu zhi shan\",\"469001000000\",\"五指山市\"\n"
    "469001000,469001,2,\"五指山\",\"w\",\"wu zhi shan\",\"469001000000\",\"五指山市\"\n"
    "4601,46,1,\"海口\",\"h\",\"hai kou\",\"460100000000\",\"海口市\"\n"
    "460108,4601,2,\"美兰\",\"m\",\"mei lan\",\"460108000000\",\"美兰区\"\n"
    "460105,4601,2,\"秀英\",\"x\",\"xiu ying\",\"460105000000\",\"秀英区\"\n"
    "11,0,0,\"北京\",\"b\",\"bei jing\",\"110000000000\",\"北京市\"\n"
    "1101,11,1,\"北京\",\"b\",\"bei jing\",\"110100000000\",\"北京市\"\n"
    "110101,1101,2,\"东城\",\"d\",\"dong cheng\",\"110101000000\",\"东城区\"\n"
    "91,0,0,\"国外\",\"~4\",\"guo wai\",\"0\",\"国外\"\n"
    "9100,91,1,\"国外\",\"g\",\"guo wai\",\"0\",\"国外\"\n";
// District 460108 is left out on purpose, to be the one without a point. The province row is valid
// input but does not add to the district counts.
const char kCentres[] =
    "110101,116.416334,39.928359,x,district\n"
    "469001000,109.516784,18.774827,x,district\n"
    "460105,110.2,20.0,x,district\n"
    "46,110.3,20.0,x,province\n";

std::optional<RegionTable> Build(const std::string& divisions, const std::string& centres, std::string& error) {
  const auto d = ParseCsv(kDivisionsHeader + divisions, "d.csv", kDivisionHeader, error);
  if (!d) return std::nullopt;
  const auto c = ParseCsv(kCentresHeader + centres, "c.csv", kCentreHeader, error);
  if (!c) return std::nullopt;
  return BuildRegionTable(*d, *c, error);
}

TEST(BuildRegionTable, NestsInCodeOrderAndCounts) {
  std::string error;
  const auto table = Build(kDivisions, kCentres, error);
  ASSERT_TRUE(table) << error;
  ASSERT_EQ(table->provinces.size(), 2u);
  // Beijing comes first although the input lists it after Hainan, so the order comes from the
  // codes and not from the rows. The same holds for districts 460105 and 460108 below.
  EXPECT_EQ(table->provinces[0].code, "11");
  const Province& hainan = table->provinces[1];
  EXPECT_EQ(hainan.name, "海南省");
  ASSERT_EQ(hainan.cities.size(), 2u);
  EXPECT_EQ(hainan.cities[0].code, "4601");
  EXPECT_EQ(hainan.cities[1].code, "469001");
  ASSERT_EQ(hainan.cities[0].districts.size(), 2u);
  EXPECT_EQ(hainan.cities[0].districts[0].code, "460105");
  EXPECT_EQ(hainan.cities[0].districts[1].code, "460108");
  // A district without a centre row is kept with an empty centre; it is not an error.
  EXPECT_FALSE(hainan.cities[0].districts[1].centre);
  ASSERT_TRUE(hainan.cities[1].districts[0].centre);
  // The coordinate is compared as text, so the digits of the input are kept without rounding.
  EXPECT_EQ(hainan.cities[1].districts[0].centre->longitude, "109.516784");
  const RegionCounts& n = table->counts;
  // Counted without the abroad branch: provinces 11 and 46, cities 1101, 4601 and 469001, and four
  // districts, of which only 460108 has no point.
  EXPECT_EQ((std::vector<int>{n.provinces, n.cities, n.districts, n.districtsWithCoordinates, n.districtsWithoutCoordinates}),
            (std::vector<int>{2, 3, 4, 3, 1}));
  EXPECT_EQ(RegionNotice(*table), "区划为来源版本快照；海南美兰区坐标缺失；来源未收录新疆和康县、和安县；省直管县按来源补齐三级。");
}

TEST(BuildRegionTable, RejectsInconsistentRows) {
  const std::string beijing = "11,0,0,\"北京\",\"b\",\"b\",\"1\",\"北京市\"\n1101,11,1,\"北京\",\"b\",\"b\",\"1\",\"北京市\"\n";
  // Each case breaks one rule. Code 120101 is refused because it does not begin with its parent's
  // 1101. The city without a district is reported without a line, since no single row is wrong.
  // Longitudes 72.9 and 136.1 are out of range, 1e2 is refused as notation although 100 would lie
  // between them, and 116.4163341 has seven decimals where six are accepted.
  const struct {
    std::string divisions;
    std::string centres;
    const char* error;
  } cases[] = {
      {beijing + "110201,1102,2,\"东城\",\"d\",\"d\",\"1\",\"东城区\"\n", "",
       "d.csv:4: parent 1102 not listed before its child"},
      {beijing + "120101,1101,2,\"东城\",\"d\",\"d\",\"1\",\"东城区\"\n", "", "d.csv:4: code 120101 does not fit parent 1101"},
      {beijing + "110101,1101,2,\"东城\",\"d\",\"d\",\"1\",\"东城区\"\n110101,1101,2,\"东城\",\"d\",\"d\",\"1\",\"东城区\"\n", "",
       "d.csv:5: duplicate code 110101"},
      {beijing + "110101,1101,2,\"东城\",\"d\",\"d\",\"1\",\"\"\n", "", "d.csv:4: empty name"},
      {beijing + "110101,1101,3,\"东城\",\"d\",\"d\",\"1\",\"东城区\"\n", "", "d.csv:4: bad id, pid or deep"},
      {beijing, "", "d.csv: city 1101 has no district"},
      {kDivisions, "110102,116.4,39.9,x,district\n", "c.csv:2: no division with code 110102"},
      {kDivisions, "110101,116.4,39.9,x,city\n", "c.csv:2: level city does not match code 110101"},
      {kDivisions, "110101,72.9,39.9,x,district\n", "c.csv:2: coordinate out of range or not a decimal"},
      {kDivisions, "110101,136.1,39.9,x,district\n", "c.csv:2: coordinate out of range or not a decimal"},
      {kDivisions, "110101,116.4,,x,district\n", "c.csv:2: coordinate out of range or not a decimal"},
      {kDivisions, "110101,1e2,39.9,x,district\n", "c.csv:2: coordinate out of range or not a decimal"},
      {kDivisions, "110101,116.4163341,39.9,x,district\n", "c.csv:2: coordinate out of range or not a decimal"},
      {kDivisions, "110101,116.4,39.9,x,district\n110101,116.4,39.9,x,district\n", "c.csv:3: duplicate code 110101"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(Build(c.divisions, c.centres, error)) << c.error;
    // The whole message is compared, so a case cannot pass by failing for a different reason.
    EXPECT_EQ(error, c.error);
  }
}

TEST(FormatRegionScript, WritesNullsForMissingPointsAndTheSourceRecord) {
  std::string error;
  const auto table = Build(kDivisions, kCentres, error);
  ASSERT_TRUE(table) << error;
  // The source record holds the licence line and then the checksums of the division file and the
  // centre file, in the order in which they appear in the script.
  const std::string script = FormatRegionScript(*table, {"Copyright (c) 2019 someone", "aa", "bb"});
  // Both coordinates become null together, so a reader of the script never meets half a point.
  EXPECT_NE(script.find("{\"code\":\"460108\",\"name\":\"美兰区\",\"longitude\":null,\"latitude\":null}"), std::string::npos);
  // Coordinates are written as bare numbers with the same digits as in the input.
  EXPECT_NE(script.find("{\"code\":\"469001000\",\"name\":\"五指山市\",\"longitude\":109.516784,\"latitude\":18.774827}"),
            std::string::npos);
  EXPECT_NE(script.find("\"counts\":{\"provinces\":2,\"cities\":3,\"districts\":4,\"districtsWithCoordinates\":3,"
                        "\"districtsWithoutCoordinates\":1}"),
            std::string::npos);
  EXPECT_NE(script.find("\"sha256\":{\"ok_data_level3.csv\":\"aa\",\"district-centers.csv\":\"bb\"}"), std::string::npos);
  EXPECT_NE(script.find("\"licenseHolder\":\"Copyright (c) 2019 someone\""), std::string::npos);
  // The abroad name occurs at two levels of the input, so its absence shows that the whole branch
  // was dropped.
  EXPECT_EQ(script.find("国外"), std::string::npos);
}

}  // namespace

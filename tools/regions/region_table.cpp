/*
 * Turns the two parsed CSV files into one checked tree of provinces, cities and districts. A first
 * pass validates the division rows and indexes them by code, and a second checks the centre points
 * against that index. Only then is the tree filled level by level, and a last walk counts it. The
 * first violation ends the build with a message in `error`. The index points into the caller's
 * division rows, while the finished tree owns copies of its strings.
 */
#include "region_table.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>

// The column order must match the enum Field below, whose values index each row's fields.
const std::vector<std::string> kDivisionHeader = {"id", "pid", "deep", "name", "pinyin_prefix", "pinyin", "ext_id",
                                                  "ext_name"};
const std::vector<std::string> kCentreHeader = {"code", "longitude", "latitude", "source", "level"};

namespace {

constexpr std::string_view kAbroadProvince = "91";  // AreaCity's "国外" entry, not a division of China
constexpr double kMinLongitude = 73, kMaxLongitude = 136;
constexpr double kMinLatitude = 3, kMaxLatitude = 54;

enum Field { kId, kPid, kDeep, kName, kPinyinPrefix, kPinyin, kExtId, kExtName };
enum CentreField { kCode, kLongitude, kLatitude, kSource, kLevel };

std::string Where(const CsvFile& file, const CsvRow& row) { return file.path + ":" + std::to_string(row.line) + ": "; }

bool IsDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A code of the right length for its level that extends its parent's code.
bool CodeFitsParent(int deep, const std::string& code, const std::string& parent) {
  // Examples: "11" under "0", "1101" under "11", "110101" under "1101". A six-digit city "429004"
  // takes only "429004000"; without that earlier test, the general rule would accept the city's
  // own code as its district.
  switch (deep) {
    case 0: return code.size() == 2 && parent == "0";
    case 1: return (code.size() == 4 || code.size() == 6) && code.starts_with(parent);
    case 2:
      if (parent.size() == 6) return code == parent + "000";
      return code.size() == 6 && code.starts_with(parent);
    default: return false;
  }
}

// A plain decimal (digits, at most six decimals, as the table carries them) within [low, high].
bool ReadDegrees(const std::string& text, double low, double high) {
  // The pattern refuses signs, exponents, spaces and a bare trailing point: "116.407526" passes,
  // "116." and "1e2" do not. It also keeps std::stod from meeting text it cannot convert. Both
  // bounds are inclusive.
  static const std::regex kDecimal(R"(\d{1,3}(\.\d{1,6})?)");
  if (!std::regex_match(text, kDecimal)) return false;
  const double value = std::stod(text);
  return std::isfinite(value) && value >= low && value <= high;
}

const char* LevelName(int deep) { return deep == 0 ? "province" : deep == 1 ? "city" : "district"; }

struct Entry {
  int deep;
  std::string pid;
  // Borrowed from the divisions file, which must stay unchanged while the entries are in use.
  const CsvRow* row;
};

}  // namespace

std::optional<RegionTable> BuildRegionTable(const CsvFile& divisions, const CsvFile& centres, std::string& error) {
  std::map<std::string, Entry> entries;
  for (const CsvRow& row : divisions.rows) {
    const auto& f = row.fields;
    // Matching by prefix drops the whole branch, before any validation. A centre point for one of
    // its codes is then rejected as unknown.
    if (f[kId].starts_with(kAbroadProvince)) continue;
    // The length test comes first, so an empty deep is never indexed.
    if (!IsDigits(f[kId]) || !IsDigits(f[kPid]) || f[kDeep].size() != 1 || f[kDeep][0] < '0' || f[kDeep][0] > '2') {
      error = Where(divisions, row) + "bad id, pid or deep";
      return std::nullopt;
    }
    const int deep = f[kDeep][0] - '0';
    if (!CodeFitsParent(deep, f[kId], f[kPid])) {
      error = Where(divisions, row) + "code " + f[kId] + " does not fit parent " + f[kPid];
      return std::nullopt;
    }
    if (f[kExtName].empty() || f[kName].empty()) {
      error = Where(divisions, row) + "empty name";
      return std::nullopt;
    }
    // Provinces are exempt because their pid "0" is not an entry itself.
    if (deep > 0) {
      const auto parent = entries.find(f[kPid]);
      if (parent == entries.end() || parent->second.deep != deep - 1) {
        error = Where(divisions, row) + "parent " + f[kPid] + " not listed before its child";
        return std::nullopt;
      }
    }
    if (!entries.emplace(f[kId], Entry{deep, f[kPid], &row}).second) {
      error = Where(divisions, row) + "duplicate code " + f[kId];
      return std::nullopt;
    }
  }

  std::map<std::string, CentrePoint> points;
  for (const CsvRow& row : centres.rows) {
    const auto& f = row.fields;
    const auto entry = entries.find(f[kCode]);
    if (entry == entries.end()) {
      error = Where(centres, row) + "no division with code " + f[kCode];
      return std::nullopt;
    }
    // Provinces and cities may have points too, and these are checked alike, but only district
    // points are copied into the tree.
    if (f[kLevel] != LevelName(entry->second.deep)) {
      error = Where(centres, row) + "level " + f[kLevel] + " does not match code " + f[kCode];
      return std::nullopt;
    }
    if (!ReadDegrees(f[kLongitude], kMinLongitude, kMaxLongitude) || !ReadDegrees(f[kLatitude], kMinLatitude, kMaxLatitude)) {
      error = Where(centres, row) + "coordinate out of range or not a decimal";
      return std::nullopt;
    }
    // Keeps the source texts, so no digits change through conversion to double and back.
    if (!points.emplace(f[kCode], CentrePoint{f[kLongitude], f[kLatitude]}).second) {
      error = Where(centres, row) + "duplicate code " + f[kCode];
      return std::nullopt;
    }
  }

  // std::map iterates in code order; a child's code extends its parent's, so the order nests.
  RegionTable table;
  // Indices stay valid when push_back reallocates the vectors; pointers to provinces or cities
  // would not.
  std::map<std::string, std::pair<size_t, size_t>> cityIndex;  // city code -> (province, city) index
  std::map<std::string, size_t> provinceIndex;
  for (const auto& [code, entry] : entries) {
    const auto& f = entry.row->fields;
    if (entry.deep == 0) {
      provinceIndex[code] = table.provinces.size();
      table.provinces.push_back({code, f[kExtName], f[kName], {}});
    }
  }
  for (const auto& [code, entry] : entries) {
    if (entry.deep != 1) continue;
    // Cannot throw: the first pass accepted a city only if its pid was a listed province. The same
    // holds for districts and cityIndex below.
    const size_t p = provinceIndex.at(entry.pid);
    cityIndex[code] = {p, table.provinces[p].cities.size()};
    table.provinces[p].cities.push_back({code, entry.row->fields[kExtName], {}});
  }
  for (const auto& [code, entry] : entries) {
    if (entry.deep != 2) continue;
    const auto [p, c] = cityIndex.at(entry.pid);
    const auto point = points.find(code);
    District district{code, entry.row->fields[kExtName], entry.row->fields[kName], std::nullopt};
    if (point != points.end()) district.centre = point->second;
    table.provinces[p].cities[c].districts.push_back(std::move(district));
  }

  for (const Province& province : table.provinces) {
    ++table.counts.provinces;
    for (const City& city : province.cities) {
      ++table.counts.cities;
      // Found only once the tree is complete, so the message names the city instead of a line. A
      // province without cities is not rejected.
      if (city.districts.empty()) {
        error = divisions.path + ": city " + city.code + " has no district";
        return std::nullopt;
      }
      for (const District& district : city.districts) {
        ++table.counts.districts;
        ++(district.centre ? table.counts.districtsWithCoordinates : table.counts.districtsWithoutCoordinates);
      }
    }
  }
  return table;
}

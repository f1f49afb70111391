// The region table's tree: provinces > cities > districts with each district's centre point,
// built from AreaCity's level-3 division list and the centre-point list, both as parsed CSV.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "csv.h"

/// A centre point as its source texts (degrees, GCJ-02), checked to be plain decimals in range.
struct CentrePoint {
  std::string longitude;  // [degrees east], 73-136
  std::string latitude;   // [degrees north], 3-54
};

struct District {
  std::string code;  // six digits, or nine (city code + "000") under a six-digit city
  std::string name;
  std::string shortName;
  std::optional<CentrePoint> centre;
};

struct City {
  std::string code;  // four digits, or six for a county-level unit reporting to its province
  std::string name;
  std::vector<District> districts;
};

struct Province {
  std::string code;  // two digits
  std::string name;
  std::string shortName;  // AreaCity's short form (台湾, 新疆), used in the notice
  std::vector<City> cities;
};

struct RegionCounts {
  int provinces = 0;
  int cities = 0;
  int districts = 0;
  int districtsWithCoordinates = 0;
  int districtsWithoutCoordinates = 0;
};

struct RegionTable {
  std::vector<Province> provinces;  // every level in code order
  RegionCounts counts;
};

/// Header of AreaCity's ok_data_level3.csv and of district-centers.csv.
extern const std::vector<std::string> kDivisionHeader;
extern const std::vector<std::string> kCentreHeader;

/// Builds the tree; the "91 国外" branch is left out. Rejects a malformed code, a code that does
/// not extend its parent's, a missing parent, a duplicate, a bad or out-of-range coordinate and a
/// point for an unknown code, setting `error` to "path:line: reason".
std::optional<RegionTable> BuildRegionTable(const CsvFile& divisions, const CsvFile& centres, std::string& error);

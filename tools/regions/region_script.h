// Writes the page's region table script (`ChartRegionData`) from a built region tree.
#pragma once

#include <string>

#include "region_table.h"

/// What the table's `source` record says about where its data came from.
struct RegionProvenance {
  std::string licenseHolder;        // the dataset licence's copyright line
  std::string divisionsSha256;      // of ok_data_level3.csv
  std::string centresSha256;        // of district-centers.csv
};

/// The notice on what the table lacks, derived from the tree: provinces without any point, single
/// districts without one, and the newest counties the dataset does not list yet.
std::string RegionNotice(const RegionTable& table);

/// The whole script text; deterministic (fixed order and number texts, no timestamps).
std::string FormatRegionScript(const RegionTable& table, const RegionProvenance& provenance);

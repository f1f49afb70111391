// regions INPUT_DIR OUTPUT.js: writes the page's region table (ChartRegionData) from AreaCity's
// ok_data_level3.csv, district-centers.csv and AreaCity-LICENSE.txt found in INPUT_DIR.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "region_script.h"
#include "sha256.h"

namespace {

// Reads in binary mode, so the bytes hashed in main are the file's own, without line-end
// translation. An empty file counts as read: inserting nothing marks only `text` as failed, not
// `in`.
bool ReadFile(const std::filesystem::path& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  bytes = text.str();
  return bool(in);
}

// The licence's "Copyright ..." line, quoted in the table's provenance.
std::string CopyrightLine(const std::string& licence) {
  // The first line that begins with the word wins; case and indentation matter. An empty result
  // means none was found, which main treats as an error.
  std::istringstream lines(licence);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Copyright")) return line;
  }
  return "";
}

// Returns the exit status so that callers can write `return Fail(...)`; wrong usage exits with 2
// instead.
int Fail(const std::string& message) {
  std::cerr << "regions: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: regions INPUT_DIR OUTPUT.js\n";
    return 2;
  }
  const std::filesystem::path input = argv[1];
  const std::filesystem::path divisionsPath = input / "ok_data_level3.csv";
  const std::filesystem::path centresPath = input / "district-centers.csv";
  const std::filesystem::path licencePath = input / "AreaCity-LICENSE.txt";
  std::string divisionsText, centresText, licenceText;
  // The pairs hold addresses, so the loop fills the three strings declared above rather than
  // copies.
  for (const auto& [path, text] : {std::pair{&divisionsPath, &divisionsText}, std::pair{&centresPath, &centresText},
                                   std::pair{&licencePath, &licenceText}}) {
    if (!ReadFile(*path, *text)) return Fail("cannot read " + path->string());
  }
  const std::string holder = CopyrightLine(licenceText);
  if (holder.empty()) return Fail(licencePath.string() + ": no copyright line");

  std::string error;
  const auto divisions = ParseCsv(divisionsText, divisionsPath.string(), kDivisionHeader, error);
  if (!divisions) return Fail(error);
  const auto centres = ParseCsv(centresText, centresPath.string(), kCentreHeader, error);
  if (!centres) return Fail(error);
  const auto table = BuildRegionTable(*divisions, *centres, error);
  if (!table) return Fail(error);

  // Digests cover the raw file bytes, not the parsed rows, so even a changed line end alters them.
  const std::optional<std::string> divisionsDigest = Sha256Hex(divisionsText);
  const std::optional<std::string> centresDigest = Sha256Hex(centresText);
  if (!divisionsDigest || !centresDigest) return Fail("libcrypto cannot compute SHA-256");
  const RegionProvenance provenance{holder, *divisionsDigest, *centresDigest};
  // Opened only after every input has passed, so a rejected input leaves an existing output
  // untouched.
  std::ofstream out(argv[2], std::ios::binary);
  out << FormatRegionScript(*table, provenance);
  // Closing flushes the buffer, so a write that fails only then is still caught by the test below.
  out.close();
  if (!out) return Fail(std::string("cannot write ") + argv[2]);
  return 0;
}

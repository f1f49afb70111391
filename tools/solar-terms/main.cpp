// solar-terms OUTPUT.js: writes the page's solar-term table (ChartBaziTerms) for 1899-2112.
#include <fstream>
#include <iostream>

#include "term_table.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: solar-terms OUTPUT.js\n";
    return 2;
  }
  std::string error;
  const auto rows = ComputeTermTable(error);
  if (!rows) {
    std::cerr << "solar-terms: " << error << "\n";
    return 1;
  }
  // Opened only after the table is complete, so a failed computation leaves an existing output
  // untouched.
  std::ofstream out(argv[1], std::ios::binary);
  out << FormatTermScript(*rows);
  // Flushes before the check, so a late write error still gives exit status 1.
  out.close();
  if (!out) {
    std::cerr << "solar-terms: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}

// payload-packer TREE OUT.cpp OUT.bin: packs the folder TREE as the installer's carried tree.
// Outputs are rewritten only when their contents change, so an unchanged tree relinks nothing.
#include <fstream>
#include <iostream>
#include <sstream>

#include "packer.h"

namespace {

bool SameContents(const std::filesystem::path& file, const std::string& bytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream old;
  old << in.rdbuf();
  return old.str() == bytes;
}

void WriteIfChanged(const std::filesystem::path& file, const std::string& bytes) {
  if (SameContents(file, bytes)) return;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: payload-packer TREE OUT.cpp OUT.bin\n";
    return 2;
  }
  try {
    std::vector<packer::Entry> entries = packer::ListTree(argv[1]);
    WriteIfChanged(argv[3], packer::BuildBlob(entries));
    WriteIfChanged(argv[2], packer::BuildSource(entries, argv[3]));
  } catch (const std::exception& error) {
    std::cerr << "payload-packer: " << error.what() << "\n";
    return 1;
  }
  return 0;
}

// icon-writer OUT.ico IMAGE.png...: writes the images, in the given order, into one icon file.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "ico_writer.h"

namespace {

bool ReadFile(const char* path, ico::Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: icon-writer OUT.ico IMAGE.png...\n");
    return 2;
  }
  std::vector<ico::Image> images;
  for (int i = 2; i < argc; ++i) {
    ico::Image image{argv[i], {}};
    if (!ReadFile(argv[i], image.png)) {
      std::fprintf(stderr, "icon-writer: cannot read %s\n", argv[i]);
      return 1;
    }
    images.push_back(std::move(image));
  }
  std::string error;
  const auto icon = ico::BuildIco(images, error);
  if (!icon) {
    std::fprintf(stderr, "icon-writer: %s\n", error.c_str());
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(icon->data()), static_cast<std::streamsize>(icon->size()));
  if (!out) {
    std::fprintf(stderr, "icon-writer: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}

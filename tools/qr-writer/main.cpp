// qr-writer OUT.png TEXT_FILE: the QR artwork (360 × 360, ink on paper) of the file's text, with
// a trailing line break dropped.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "qr_image.h"

namespace {

constexpr int kSizePixels = 360;
constexpr qr::Rgb kPaper{0xff, 0xfd, 0xf8};
constexpr qr::Rgb kInk{0x2a, 0x22, 0x44};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qr-writer OUT.png TEXT_FILE\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "qr-writer: cannot read %s\n", argv[2]);
    return 1;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) {
    std::fprintf(stderr, "qr-writer: %s is empty\n", argv[2]);
    return 1;
  }
  std::string error;
  const auto image = qr::Render(text, kSizePixels, error);
  if (!image || !qr::WritePng(argv[1], *image, kPaper, kInk, error)) {
    std::fprintf(stderr, "qr-writer: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

#include "qr_image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <png.h>
#include <qrencode.h>

namespace qr {
namespace {

constexpr int kQuietModules = 4;

struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::optional<Image> Render(std::string_view text, int sizePixels, std::string& error) {
  const std::string bytes(text);
  std::unique_ptr<QRcode, QrFree> code(QRcode_encodeData(static_cast<int>(bytes.size()),
      reinterpret_cast<const unsigned char*>(bytes.data()), 0, QR_ECLEVEL_M));
  if (!code) {
    error = std::string("cannot encode the text: ") + std::strerror(errno);
    return std::nullopt;
  }
  Image image;
  image.size = sizePixels;
  image.modules = code->width;
  image.modulePixels = sizePixels / (code->width + 2 * kQuietModules);
  if (image.modulePixels < 1) {
    error = "the text needs more modules than the image has pixels";
    return std::nullopt;
  }
  image.offset = (sizePixels - image.modulePixels * code->width) / 2;
  image.dark.assign(static_cast<std::size_t>(sizePixels) * sizePixels, false);
  for (int my = 0; my < code->width; ++my) {
    for (int mx = 0; mx < code->width; ++mx) {
      // libqrencode: bit 0 of each module byte is 1 for a dark module.
      if (!(code->data[my * code->width + mx] & 1)) continue;
      for (int py = 0; py < image.modulePixels; ++py) {
        const int y = image.offset + my * image.modulePixels + py;
        for (int px = 0; px < image.modulePixels; ++px) {
          image.dark[static_cast<std::size_t>(y) * sizePixels + image.offset + mx * image.modulePixels + px] = true;
        }
      }
    }
  }
  return image;
}

bool WritePng(const std::string& path, const Image& image, Rgb paper, Rgb ink, std::string& error) {
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    error = "cannot start the PNG writer";
    return false;
  }
  // libpng reports its own failures by jumping back here.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    error = "the PNG writer failed on " + path;
    return false;
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.size), static_cast<png_uint_32>(image.size), 1,
               PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[2] = {{paper.r, paper.g, paper.b}, {ink.r, ink.g, ink.b}};
  png_set_PLTE(png, info, palette, 2);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<std::size_t>(image.size + 7) / 8);
  for (int y = 0; y < image.size; ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (int x = 0; x < image.size; ++x) {
      if (image.dark[static_cast<std::size_t>(y) * image.size + x]) row[x / 8] |= static_cast<png_byte>(0x80 >> (x % 8));
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  if (std::fflush(file.get()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace qr

#include "ico_writer.h"

#include <array>

namespace ico {
namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::size_t kIhdrEnd = 8 + 8 + 13;  // signature, chunk length and type, IHDR body
constexpr std::uint8_t kColourTypeRgba = 6;
constexpr std::uint32_t kMaxIconPx = 256;
constexpr std::size_t kHeaderBytes = 6;
constexpr std::size_t kEntryBytes = 16;

std::uint32_t ReadBigEndian32(const Bytes& bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

void AppendLittleEndian(Bytes& out, std::uint32_t value, int byteCount) {
  for (int i = 0; i < byteCount; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

std::optional<PngSize> ReadPngSize(const Bytes& png, std::string& error) {
  if (png.size() < kIhdrEnd) {
    error = "too short for a PNG header";
    return std::nullopt;
  }
  for (std::size_t i = 0; i < kPngSignature.size(); ++i) {
    if (png[i] != kPngSignature[i]) {
      error = "not a PNG stream";
      return std::nullopt;
    }
  }
  if (png[12] != 'I' || png[13] != 'H' || png[14] != 'D' || png[15] != 'R') {
    error = "first chunk is not IHDR";
    return std::nullopt;
  }
  const std::uint8_t bitDepth = png[24];
  const std::uint8_t colourType = png[25];
  if (bitDepth != 8 || colourType != kColourTypeRgba) {
    error = "not 8-bit RGBA";
    return std::nullopt;
  }
  return PngSize{ReadBigEndian32(png, 16), ReadBigEndian32(png, 20)};
}

std::optional<Bytes> BuildIco(const std::vector<Image>& images, std::string& error) {
  if (images.empty() || images.size() > 0xFFFF) {
    error = "an icon needs 1 to 65535 images";
    return std::nullopt;
  }
  Bytes out;
  AppendLittleEndian(out, 0, 2);  // reserved
  AppendLittleEndian(out, 1, 2);  // type: icon
  AppendLittleEndian(out, static_cast<std::uint32_t>(images.size()), 2);

  std::size_t offset = kHeaderBytes + kEntryBytes * images.size();
  for (const Image& image : images) {
    std::string pngError;
    const auto size = ReadPngSize(image.png, pngError);
    if (!size) {
      error = image.name + ": " + pngError;
      return std::nullopt;
    }
    if (size->width != size->height || size->width == 0 || size->width > kMaxIconPx) {
      error = image.name + ": icon images must be square, 1 to 256 px";
      return std::nullopt;
    }
    // A dimension byte of 0 means 256 px.
    const auto dimension = static_cast<std::uint8_t>(size->width == kMaxIconPx ? 0 : size->width);
    out.push_back(dimension);
    out.push_back(dimension);
    out.push_back(0);                // palette colours: none
    out.push_back(0);                // reserved
    AppendLittleEndian(out, 1, 2);   // colour planes
    AppendLittleEndian(out, 32, 2);  // bits per pixel
    AppendLittleEndian(out, static_cast<std::uint32_t>(image.png.size()), 4);
    AppendLittleEndian(out, static_cast<std::uint32_t>(offset), 4);
    offset += image.png.size();
  }
  for (const Image& image : images) out.insert(out.end(), image.png.begin(), image.png.end());
  return out;
}

}  // namespace ico

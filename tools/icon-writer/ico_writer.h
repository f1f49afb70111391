// Builds a Windows .ico file whose images are stored as PNG streams (readable by Windows
// Vista and later), one directory entry per image, 32-bit colour.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ico {

using Bytes = std::vector<std::uint8_t>;

/// Pixel size of a PNG stream, read from its IHDR chunk.
struct PngSize {
  std::uint32_t width = 0;   ///< [px]
  std::uint32_t height = 0;  ///< [px]
};

/// Reads the size of an 8-bit RGBA PNG stream. Returns nothing (and sets error) when the bytes
/// are not a PNG, are truncated, or are not 8-bit RGBA, since the icon promises 32-bit colour.
std::optional<PngSize> ReadPngSize(const Bytes& png, std::string& error);

/// One image of the icon: its PNG stream, which must be square and 1-256 px wide.
struct Image {
  std::string name;  ///< where it came from, for error texts
  Bytes png;
};

/// Lays out the icon: header, one 16-byte entry per image in the given order, then the streams.
/// Returns nothing (and sets error naming the image) when an image is not a usable PNG.
std::optional<Bytes> BuildIco(const std::vector<Image>& images, std::string& error);

}  // namespace ico

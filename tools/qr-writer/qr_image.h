// A QR symbol of a text, drawn as a square two-colour image with its quiet zone, and written as
// a 1-bit palette PNG. Used to make the product's QR artwork from a committed text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qr {

struct Rgb {
  std::uint8_t r, g, b;
};

/// A square image of `size` × `size` pixels; `dark[y * size + x]` is true for a dark pixel.
struct Image {
  int size = 0;
  int modules = 0;      ///< symbol width in modules, without the quiet zone
  int modulePixels = 0; ///< pixels per module
  int offset = 0;       ///< pixels from the image edge to the symbol's first module
  std::vector<bool> dark;
};

/// Encodes `text` as UTF-8 bytes (8-bit mode, error correction M, smallest version that holds
/// it) and draws it at the largest whole number of pixels per module that leaves a quiet zone of
/// at least four modules inside `sizePixels`. Returns nothing (and says why) when the text does
/// not fit.
std::optional<Image> Render(std::string_view text, int sizePixels, std::string& error);

/// Writes the image as a PNG of bit depth 1 with a two-entry palette: index 0 paper, 1 ink.
bool WritePng(const std::string& path, const Image& image, Rgb paper, Rgb ink, std::string& error);

}  // namespace qr

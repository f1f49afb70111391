#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "ico_writer.h"

namespace {

using ico::Bytes;

// The smallest stream the writer reads: signature and an IHDR chunk (no pixel data needed).
Bytes FakePng(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth = 8,
              std::uint8_t colourType = 6) {
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t value : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  png.insert(png.end(), {bitDepth, colourType, 0, 0, 0});
  return png;
}

std::uint32_t Le(const Bytes& bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[at + i];
  return value;
}

TEST(ReadPngSize, RejectsWhatIsNotAn8BitRgbaPng) {
  struct Case { const char* what; Bytes png; const char* error; };
  Bytes badSignature = FakePng(16, 16);
  badSignature[1] = 'X';
  Bytes notIhdr = FakePng(16, 16);
  notIhdr[12] = 'X';
  Bytes truncated = FakePng(16, 16);
  truncated.resize(20);
  const std::vector<Case> cases = {
      {"truncated", truncated, "too short for a PNG header"},
      {"signature", badSignature, "not a PNG stream"},
      {"first chunk", notIhdr, "first chunk is not IHDR"},
      {"palette", FakePng(16, 16, 8, 3), "not 8-bit RGBA"},
      {"16-bit", FakePng(16, 16, 16, 6), "not 8-bit RGBA"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ico::ReadPngSize(c.png, error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

TEST(ReadPngSize, ReadsWidthAndHeight) {
  std::string error;
  const auto size = ico::ReadPngSize(FakePng(300, 70000), error);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 300u);
  EXPECT_EQ(size->height, 70000u);
}

TEST(BuildIco, LaysOutHeaderEntriesAndStreamsInOrder) {
  const std::vector<ico::Image> images = {{"a", FakePng(16, 16)}, {"b", FakePng(256, 256)}};
  std::string error;
  const auto icon = ico::BuildIco(images, error);
  ASSERT_TRUE(icon) << error;
  EXPECT_EQ(Le(*icon, 0, 2), 0u);
  EXPECT_EQ(Le(*icon, 2, 2), 1u);
  EXPECT_EQ(Le(*icon, 4, 2), 2u);
  const std::size_t streamsStart = 6 + 2 * 16;
  // First entry: 16 px, 32 bpp, its stream right after the directory.
  EXPECT_EQ((*icon)[6], 16);
  EXPECT_EQ(Le(*icon, 6 + 4, 2), 1u);
  EXPECT_EQ(Le(*icon, 6 + 6, 2), 32u);
  EXPECT_EQ(Le(*icon, 6 + 8, 4), images[0].png.size());
  EXPECT_EQ(Le(*icon, 6 + 12, 4), streamsStart);
  // Second entry: 256 px is written as 0, its stream follows the first.
  EXPECT_EQ((*icon)[22], 0);
  EXPECT_EQ((*icon)[23], 0);
  EXPECT_EQ(Le(*icon, 22 + 12, 4), streamsStart + images[0].png.size());
  EXPECT_EQ(icon->size(), streamsStart + images[0].png.size() + images[1].png.size());
  EXPECT_TRUE(std::equal(images[1].png.begin(), images[1].png.end(), icon->end() - images[1].png.size()));
}

TEST(BuildIco, RefusesUnusableImagesNamingThem) {
  struct Case { std::vector<ico::Image> images; const char* error; };
  const std::vector<Case> cases = {
      {{}, "an icon needs 1 to 65535 images"},
      {{{"wide.png", FakePng(32, 16)}}, "wide.png: icon images must be square, 1 to 256 px"},
      {{{"huge.png", FakePng(512, 512)}}, "huge.png: icon images must be square, 1 to 256 px"},
      {{{"ok.png", FakePng(16, 16)}, {"grey.png", FakePng(16, 16, 8, 0)}}, "grey.png: not 8-bit RGBA"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ico::BuildIco(c.images, error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(BuiltIcon, HoldsTheSevenSizesAsRgbaPngs) {
  std::ifstream in(BUILT_ICON_PATH, std::ios::binary);
  ASSERT_TRUE(in) << BUILT_ICON_PATH;
  const Bytes icon((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(icon.size(), 6u);
  ASSERT_EQ(Le(icon, 4, 2), 7u);
  const std::vector<std::uint32_t> expected = {16, 24, 32, 48, 64, 128, 256};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::size_t entry = 6 + 16 * i;
    EXPECT_EQ(Le(icon, entry + 6, 2), 32u);
    const std::uint32_t length = Le(icon, entry + 8, 4);
    const std::uint32_t offset = Le(icon, entry + 12, 4);
    ASSERT_LE(std::size_t{offset} + length, icon.size());
    const Bytes stream(icon.begin() + offset, icon.begin() + offset + length);
    std::string error;
    const auto size = ico::ReadPngSize(stream, error);
    ASSERT_TRUE(size) << error;
    EXPECT_EQ(size->width, expected[i]);
    EXPECT_EQ(size->height, expected[i]);
    EXPECT_EQ(icon[entry], expected[i] == 256 ? 0 : expected[i]);
  }
}

}  // namespace

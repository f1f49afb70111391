/*
 * Checks QR rendering and PNG output as two stages joined by qr::Image. Render turns text into a
 * square grid of dark and light pixels, and the tests probe its geometry through Dark and Module.
 * WritePng then stores that grid in two colours, and libpng reads the file back for a comparison
 * of every pixel.
 */
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include "qr_image.h"

namespace {

const std::string kText = "云枢命阁：离线运行的紫微斗数与八字排盘学习软件。";

// Pixels are stored row by row; y is widened first so that the index is computed in size_t.
bool Dark(const qr::Image& image, int x, int y) { return image.dark[static_cast<std::size_t>(y) * image.size + x]; }

// The centre pixel of module (mx, my) of the symbol.
bool Module(const qr::Image& image, int mx, int my) {
  // Sampling the middle keeps the probe away from module borders.
  const int half = image.modulePixels / 2;
  return Dark(image, image.offset + mx * image.modulePixels + half, image.offset + my * image.modulePixels + half);
}

TEST(QrRender, DrawsTheSymbolAtWholeModulesInsideAQuietZone) {
  std::string error;
  const auto image = qr::Render(kText, 360, error);
  ASSERT_TRUE(image) << error;
  EXPECT_EQ(image->size, 360);
  // The 8 stands for a quiet zone of four modules on each side. A symbol of 25 modules would get
  // 360 / 33 = 10 whole pixels per module, with the remainder going to the margin.
  EXPECT_EQ(image->modulePixels, 360 / (image->modules + 8));
  EXPECT_GE(image->offset, 4 * image->modulePixels);
  EXPECT_LE(image->offset + image->modules * image->modulePixels, 360 - 4 * image->modulePixels);
  // Nothing is drawn in the quiet zone.
  for (int i = 0; i < 360; ++i) {
    // The last pixel before the symbol and the first one after it catch a shift by a single pixel,
    // in rows and columns alike.
    for (int edge : {0, image->offset - 1, image->offset + image->modules * image->modulePixels}) {
      EXPECT_FALSE(Dark(*image, i, edge)) << i << "," << edge;
      EXPECT_FALSE(Dark(*image, edge, i)) << edge << "," << i;
    }
  }
  // The three finder patterns: a dark ring, a light ring and a dark 3 × 3 core, seven modules across.
  const int last = image->modules - 7;
  for (const auto& [cx, cy] : std::vector<std::pair<int, int>>{{0, 0}, {last, 0}, {0, last}}) {
    for (int i = 0; i < 7; ++i) {
      EXPECT_TRUE(Module(*image, cx + i, cy)) << "outer ring";
      EXPECT_TRUE(Module(*image, cx, cy + i)) << "outer ring";
    }
    for (int i = 1; i < 6; ++i) EXPECT_FALSE(Module(*image, cx + i, cy + 1)) << "light ring";
    for (int i = 2; i < 5; ++i) EXPECT_TRUE(Module(*image, cx + i, cy + 3)) << "core";
  }
}

TEST(QrRender, RefusesWhatCannotFit) {
  std::string error;
  // Lower-case letters need byte mode, and the largest QR symbol holds 2953 bytes.
  EXPECT_FALSE(qr::Render(std::string(3000, 'x'), 360, error));
  EXPECT_FALSE(error.empty());
  error.clear();
  // This text needs at least 25 modules, so 30 / (modules + 8) rounds down to zero pixels per
  // module.
  EXPECT_FALSE(qr::Render(kText, 30, error)) << "fewer pixels than modules";
  EXPECT_FALSE(error.empty());
}

TEST(QrPng, WritesOneBitWithTheTwoColours) {
  std::string error;
  const auto image = qr::Render(kText, 360, error);
  ASSERT_TRUE(image) << error;
  const std::string path = std::string(TEST_OUTPUT_DIR) + "/qr-test.png";
  const qr::Rgb paper{250, 250, 240};
  const qr::Rgb ink{10, 20, 30};
  ASSERT_TRUE(qr::WritePng(path, *image, paper, ink, error)) << error;

  png_image read{};
  read.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&read, path.c_str())) << read.message;
  EXPECT_EQ(read.width, 360u);
  EXPECT_EQ(read.height, 360u);
  EXPECT_EQ(read.colormap_entries, 2u);
  // The format must be set after the header is read, which fills in the file's own, and before
  // PNG_IMAGE_SIZE, which depends on it.
  read.format = PNG_FORMAT_RGB;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(read));
  ASSERT_TRUE(png_image_finish_read(&read, nullptr, pixels.data(), 0, nullptr)) << read.message;
  for (int y = 0; y < 360; ++y) {
    for (int x = 0; x < 360; ++x) {
      // The row stride of 0 passed above means tightly packed rows, so a pixel starts at its index
      // times three.
      const png_byte* p = &pixels[(static_cast<std::size_t>(y) * 360 + x) * 3];
      const qr::Rgb want = Dark(*image, x, y) ? ink : paper;
      ASSERT_TRUE(p[0] == want.r && p[1] == want.g && p[2] == want.b) << x << "," << y;
    }
  }
  std::remove(path.c_str());
}

TEST(QrPng, ReportsAFolderThatCannotBeWritten) {
  std::string error;
  const auto image = qr::Render(kText, 360, error);
  ASSERT_TRUE(image) << error;
  EXPECT_FALSE(qr::WritePng("/nonexistent-folder/qr.png", *image, {255, 255, 255}, {0, 0, 0}, error));
  EXPECT_NE(error.find("/nonexistent-folder/qr.png"), std::string::npos) << error;
}

}  // namespace

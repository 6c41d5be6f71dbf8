// Contact sheets for a person to look at: the two real camera DNGs, developed by dcraw (-w) at
// about 600 pixels wide, turned by 7 and 30 degrees with each kernel of the rotate filter,
// written as PNG files in the build folder (rows: the two angles; columns: GetLine1 to 4).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RotateFixture.h"
#include "TestImages.h"
#include "TestSkip.h"
#include "VekFRotate.h"

namespace {

// dcraw's development (-w, 16-bit with gamma, half size), boxed down to about 600 wide, as
// 64-bit pixels on the 12-bit scale, alpha opaque.
bool RotateSheetDevelop(const std::string& path, ZoomImage* out) {
  tavrintest::Pnm16 pnm;
  if (!tavrintest::ReadPnm16FromCommand("dcraw -c -6 -w -h '" + path + "'", &pnm) || pnm.channels != 3) return false;
  const int32_t step = std::max(1, (pnm.width + 599) / 600);
  *out = ZoomImage::Make(pnm.width / step, pnm.height / step, 4, true);
  for (int32_t y = 0; y < out->height; ++y)
    for (int32_t x = 0; x < out->width; ++x) {
      for (int c = 0; c < 3; ++c) {
        uint64_t sum = 0;
        for (int32_t dy = 0; dy < step; ++dy)
          for (int32_t dx = 0; dx < step; ++dx)
            sum += pnm.samples[(static_cast<size_t>(y * step + dy) * pnm.width + x * step + dx) * 3 + c];
        // dcraw writes red first; the lines hold blue first.
        out->At(x, y, 2 - c) = static_cast<int32_t>(sum / (uint64_t{1} * step * step) * 4087 / 65535);
      }
      out->At(x, y, 3) = 4080;
    }
  return out->width > 0 && out->height > 0;
}

TEST(RotateSheetFullSize, RealDngsTurnedByEachKernel) {
  TAVRIN_REQUIRE_TOOLS("dcraw");
  const char* files[] = {"raw/dng-canon-eos-kiss-x4-magiclantern-real.dng", "raw/dng-blackmagic-pocket-4k-ljpeg-real.dng"};
  int index = 0;
  for (const char* file : files) {
    const std::string path = tavrintest::TestDataPath(file);
    TAVRIN_REQUIRE_FILE(path);
    ZoomImage image;
    ASSERT_TRUE(RotateSheetDevelop(path, &image)) << file;
    const int32_t D = VekFRotate::GetDiameter(image.width, image.height);
    const double angles[] = {7, 30};
    const int32_t cols = 4, rows = 2;
    std::vector<uint8_t> sheet(static_cast<size_t>(D) * cols * D * rows * 3, 0);
    for (int a = 0; a < rows; ++a)
      for (int k = 1; k <= cols; ++k) {
        ZoomSource source{&image};
        _VekFAreaParam p = RotateParam(angles[a], k == 1 ? 8 : k == 2 ? 0 : k == 3 ? 10 : 2, &source);
        VekFRotate r;
        const _VekFImageInfo info = ZoomRecord(image);
        ASSERT_EQ(0, r.Open(&info, nullptr, &ZoomSource::Read, &p));
        int16_t st = 0;
        const std::vector<int32_t> out = RotateLines(r, k, 0, D, &st);
        ASSERT_EQ(0, st) << file << " kernel " << k;
        const int32_t ox = (k - 1) * D, oy = a * D;
        for (int32_t y = 0; y < D; ++y)
          for (int32_t x = 0; x < D; ++x)
            for (int c = 0; c < 3; ++c) {
              const int32_t v = out[(static_cast<size_t>(y) * D + x) * 4 + (2 - c)];
              sheet[(static_cast<size_t>(oy + y) * D * cols + ox + x) * 3 + c] =
                  static_cast<uint8_t>(v >= 4080 ? 255 : v >> 4);
            }
      }
    const std::string out = std::string(TAVRIN_BINARY_DIR) + "/rotate_contact_sheet_" + std::to_string(index++) + ".png";
    ASSERT_TRUE(tavrintest::WritePngRgb8(out, D * cols, D * rows, sheet)) << out;
    std::printf("contact sheet (rows 7 and 30 degrees, columns GetLine1 to GetLine4): %s\n", out.c_str());
  }
}

}  // namespace

// Screenshots of a headless device compared pixel for pixel with the goldens in
// display/tests/golden (each looked at once by a person when it was made). The program that
// includes this links libpng (PNG::PNG).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TestImages.h"
#include "TestSkip.h"
#include "VekMGWorld32.h"

namespace tavrintest {

// The device's pixels as 8-bit RGB rows.
inline std::vector<uint8_t> DeviceRgb(const VekMGWorld32& world) {
  std::vector<uint8_t> rgb;
  for (int32_t y = 0; y < world.GetHeight(); ++y)
    for (int32_t x = 0; x < world.GetWidth(); ++x) {
      uint8_t px[4];  // A, R, G, B
      world.GetPixels(x, y, 1, px, kTransType_ARGB);
      rgb.insert(rgb.end(), {px[1], px[2], px[3]});
    }
  return rgb;
}

// Writes the device as "<build>/display_<name>" and compares it with the golden of that name
// (TAVRIN_UPDATE_GOLDENS=1 writes the golden instead). A missing golden is a skip outside CI.
inline void ExpectDeviceGolden(const VekMGWorld32& world, const std::string& name) {
  const int32_t w = world.GetWidth(), h = world.GetHeight();
  const std::vector<uint8_t> rgb = DeviceRgb(world);
  const std::string shot = std::string(TAVRIN_BINARY_DIR) + "/display_" + name;
  EXPECT_TRUE(WritePngRgb8(shot, w, h, rgb)) << shot;
  const std::string golden = std::string(TAVRIN_SOURCE_DIR) + "/display/tests/golden/" + name;
  if (const char* update = std::getenv("TAVRIN_UPDATE_GOLDENS"); update && std::strcmp(update, "1") == 0) {
    EXPECT_TRUE(WritePngRgb8(golden, w, h, rgb));
    return;
  }
  int32_t gw = 0, gh = 0;
  const std::vector<uint8_t> want = ReadPngRgb8(golden, &gw, &gh);
  if (want.empty()) TAVRIN_SKIP_OR_FAIL("the golden " + golden + " cannot be read");
  ASSERT_EQ(w, gw) << name;
  ASSERT_EQ(h, gh) << name;
  for (size_t i = 0; i < rgb.size(); i += 3)
    if (std::memcmp(&rgb[i], &want[i], 3) != 0) {
      ADD_FAILURE() << name << ": pixel (" << (i / 3) % size_t(w) << ", " << (i / 3) / size_t(w)
                    << ") differs from the golden; the screenshot is " << shot;
      return;
    }
}

}  // namespace tavrintest

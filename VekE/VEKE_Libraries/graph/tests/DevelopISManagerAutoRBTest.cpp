// The automatic red/blue shift search through the manager: a 2048 x 1536 CFA DNG whose red and
// blue planes are displaced exactly as the linear correction (0.40, -0.30) would put back
// is searched on one tile and on the tile the search chooses itself; each found factor moves
// the tile's centre within 0.1 pixel of the planted displacement. A scene without aberration
// gives (within 0.1 pixel) no correction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "CfaDngForTests.h"
#include "GraphTestStandIns.h"
#include "GraphTestSupport.h"
#include "InputTestSupport.h"
#include "VekEDevelopISManager.h"
#include "VekEISScanNxNBaseCAArea.h"
#include "VekYPathSpec.h"
#include "VekZStorageMemory.h"

using M = VekEDevelopISManager;

namespace {

constexpr int32_t kWidth = 2048, kHeight = 1536;
constexpr double kCx = 1024.0, kCy = 768.0, kHalfDiagonal = 1280.0;

// The scene: soft-edged checkers of period 48 between two greys.
double Scene(double x, double y) {
  const double s = std::sin(2.0 * M_PI * x / 48.0) * std::sin(2.0 * M_PI * y / 48.0);
  return 500.0 + 2800.0 * (0.5 + 0.5 * std::tanh(4.0 * s));
}

// The photosite value at (x, y) of a plane that the correction with linear factor f / 100 (f in
// the search's hundredths; the magnification is 1 + 0.01 (f / 100) rho, rho 1 at the corners)
// brings back onto the scene: the correction reads q = c + (p - c) k(p) for the output p, so the
// plane holds at q the scene at p.
double Displaced(double qx, double qy, double f) {
  double px = qx, py = qy;
  for (int i = 0; i < 20; ++i) {
    const double rho = std::hypot(px - kCx, py - kCy) / kHalfDiagonal;
    const double k = 1.0 + 0.0001 * f * rho;
    px = kCx + (qx - kCx) / k;
    py = kCy + (qy - kCy) / k;
  }
  return Scene(px, py);
}

// The displacement (pixels) of factor f (hundredths) at distance r from the centre.
double Shift(double f, double r) { return 0.0001 * f * r * r / kHalfDiagonal; }

std::vector<uint8_t> AberratedDng(double red, double blue) {
  std::vector<uint16_t> samples(static_cast<size_t>(kWidth) * kHeight);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      const int32_t site = ((y & 1) << 1) | (x & 1);  // RGGB
      double v = 0;
      if (site == 0) {
        v = Displaced(x, y, red);
      } else if (site == 3) {
        v = Displaced(x, y, blue);
      } else {
        v = Scene(x, y);
      }
      samples[static_cast<size_t>(y) * kWidth + x] = static_cast<uint16_t>(std::lround(v));
    }
  return SyntheticBayerDng(samples, kWidth, kHeight, 0);
}

// Full-size pictures: left out of the sanitizer passes.
class DevelopISManagerAutoRBFullSize : public InputEnvForTests {
 protected:
  void SetUp() override {
    InputEnvForTests::SetUp();
    RegisterGraphStandIns();
  }
  void TearDown() override {
    ClearGraphStandIns();
    InputEnvForTests::TearDown();
  }

  // Opens the DNG bytes (kept in m_Bytes for the storage's life).
  bool Open(M* manager, const std::vector<uint8_t>& bytes) {
    m_Bytes = bytes;
    m_Storage.reset(new VekZStorageMemory(m_Bytes.data(), static_cast<uint32_t>(m_Bytes.size())));
    VekYPathSpecA spec;
    spec.Set("/nowhere/aberrated.dng");
    manager->DisableMultiThread();
    if (manager->Open(&spec, m_Storage.get(), 0) != 0) return false;
    GraphUseLinkedStages(manager);
    return true;
  }

  std::vector<uint8_t> m_Bytes;
  std::unique_ptr<VekZStorageMemory> m_Storage;
};

struct Found {
  double red = -9, blue = -9;
};

Found Factors(const VekBRawReadParam& param) {
  Found f;
  double adoptR = 0, adoptB = 0;
  const int32_t method = param.GetRBAberration(&adoptR, &adoptB, nullptr, nullptr, &f.red, &f.blue);
  EXPECT_EQ(method, 3);
  EXPECT_EQ(adoptR, 1.0);
  EXPECT_EQ(adoptB, 1.0);
  return f;
}

// Found factors against planted ones at the centre of rect: within 0.1 pixel each.
void ExpectShiftsNear(const Found& found, double red, double blue, const _VEKZRECT& rect) {
  const double r = std::hypot((rect.left + rect.right) / 2.0 - kCx, (rect.top + rect.bottom) / 2.0 - kCy);
  EXPECT_NEAR(Shift(100 * found.red, r), Shift(red, r), 0.1) << "red " << found.red << " at radius " << r;
  EXPECT_NEAR(Shift(100 * found.blue, r), Shift(blue, r), 0.1) << "blue " << found.blue << " at radius " << r;
}

TEST_F(DevelopISManagerAutoRBFullSize, PlantedShiftsAreFoundOnATileAndOnTheChosenTile) {
  const struct {
    const char* name;
    double red, blue;  // planted, in hundredths as the search's trial values
  } cases[] = {
      {"planted 0.40 / -0.30", 40, -30},
      {"no aberration", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    M manager;
    ASSERT_TRUE(Open(&manager, AberratedDng(c.red, c.blue)));
    const _VEKZRECT valid = manager.GetImageValidRect();
    ASSERT_EQ(valid.right - valid.left, kWidth);
    ASSERT_EQ(valid.bottom - valid.top, kHeight);

    // One tile near the top-left corner.
    VekBRawReadParam param = manager.m_RawReadParam;
    const _VEKZRECT tile{128, 128, 256, 256};
    ASSERT_EQ(manager.CalcAutoRB(&param, 1, &tile), 0);
    ExpectShiftsNear(Factors(param), c.red, c.blue, tile);

    // The tile the search chooses; the manager's entry finds the same factors.
    VekBRawReadParam chosenParam = manager.m_RawReadParam;
    VekEISScanNxNBaseCAArea area;
    ASSERT_EQ(area.CalcAutoRBTest(&manager, &chosenParam, 1), 0);
    const _VEKZRECT chosen = area.m_ChosenRect;
    ASSERT_LT(chosen.left, chosen.right);
    ExpectShiftsNear(Factors(chosenParam), c.red, c.blue, chosen);
    VekBRawReadParam areaParam = manager.m_RawReadParam;
    ASSERT_EQ(manager.CalcAutoRBArea(&areaParam, 1), 0);
    EXPECT_EQ(Factors(areaParam).red, Factors(chosenParam).red);
    EXPECT_EQ(Factors(areaParam).blue, Factors(chosenParam).blue);
    const _VEKZRECT automatic{-1000, 0, 0, 0};
    VekBRawReadParam viaRect = manager.m_RawReadParam;
    ASSERT_EQ(manager.CalcAutoRB(&viaRect, 1, &automatic), 0);
    EXPECT_EQ(Factors(viaRect).red, Factors(chosenParam).red);
  }
}

}  // namespace

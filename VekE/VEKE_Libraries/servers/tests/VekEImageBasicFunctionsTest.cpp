// The engine's factories before and after the facade installs its own, the small JPEG within a
// byte budget, and one sample of the real-zoom resampling.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VekBHJpegTools.h"
#include "VekEHostServices.h"
#include "VekEImageBasicFunctions.h"
#include "VekETestTiles.h"
#include "VekZAreaBase.h"
#include "VekZBuffer.h"
#include "VekZObjContainer.h"
#include "VekZSize.h"
#include "VekZStorage.h"
#include "VekZStorageMemory.h"
#include "VekZTccb.h"

namespace {

// ---- factories ----

// What the stand-in factories saw.
struct BasicFunctionsCalls {
  // Each starting value differs from what the tests expect to arrive, so a factory that never ran
  // cannot pass for one that did: pattern starts at 1 because null is expected, and patternLength
  // at -1 because 0 is.
  int32_t bytesPerPixel = 0;
  const void* pattern = reinterpret_cast<const void*>(1);
  int32_t patternLength = -1;
  const void* file = nullptr;
  uint8_t flag = 0;
};
BasicFunctionsCalls g_basicCalls;
VekZTccb* const kBasicFakeTccb = reinterpret_cast<VekZTccb*>(0x1000);

// Restores an empty factory table when a test ends.
class BasicFunctionsFactories : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing before the test as well as after it means a table installed elsewhere in the same
    // process cannot change what the test sees.
    VekEHostServices::SetFactories({});
    g_basicCalls = {};
  }
  void TearDown() override { VekEHostServices::SetFactories({}); }
};

TEST_F(BasicFunctionsFactories, EveryFactoryMakesNothingBeforeTheFacadeInstallsIt) {
  VekZObjContainer<VekZStorage> holder;
  // Only the address of token matters; it serves as an opaque file argument.
  const int token = 0;
  EXPECT_EQ(VekEImageBasicFunctions::CreateTccb(4), nullptr);
  EXPECT_EQ(VekEImageBasicFunctions::CreateBSBitmap(kBasicFakeTccb), nullptr);
  EXPECT_EQ(VekEImageBasicFunctions::CreateBSPreview(), nullptr);
  EXPECT_EQ(VekEImageBasicFunctions::ReadImageFile(&token, 1), nullptr);
  EXPECT_EQ(VekEImageBasicFunctions::ReadJpegFile(&token), nullptr);
  EXPECT_EQ(VekEImageBasicFunctions::CreateStorageFile(&token, 1), nullptr);
  const VekYPathSpecA* path = reinterpret_cast<const VekYPathSpecA*>(&token);
  EXPECT_EQ(VekEImageBasicFunctions::CreateStorageFile(*path, 0), nullptr);
  // The holder form reports a status instead of a pointer, so with no factory it answers -1 and
  // the holder must stay empty.
  EXPECT_EQ(VekEImageBasicFunctions::CreateStorageFile(holder, *path, 0), -1);
  EXPECT_EQ(holder.PeekContents(), nullptr);
}

TEST_F(BasicFunctionsFactories, InstalledFactoriesReceiveTheArgumentsAndRemovingThemStopsThem) {
  VekEHostServices::Factories table;
  table.createTccb = [](int32_t bytes, const void* pattern, int32_t length) {
    g_basicCalls.bytesPerPixel = bytes;
    g_basicCalls.pattern = pattern;
    g_basicCalls.patternLength = length;
    return kBasicFakeTccb;
  };
  table.readImageFile = [](const void* file, uint8_t flag) {
    g_basicCalls.file = file;
    g_basicCalls.flag = flag;
    return kBasicFakeTccb;
  };
  table.createStorageFileInHolder = [](VekZObjContainer<VekZStorage>& holder, const VekYPathSpecA&, uint8_t flag) {
    g_basicCalls.flag = flag;
    // Filling the holder here lets the test tell that the caller's own holder was passed through,
    // not just that 0 came back.
    holder.ReleaseAndSet(new VekZStorageMemoryWrite());
    return static_cast<int16_t>(0);
  };
  VekEHostServices::SetFactories(table);

  EXPECT_EQ(VekEImageBasicFunctions::CreateTccb(8), kBasicFakeTccb);
  EXPECT_EQ(g_basicCalls.bytesPerPixel, 8);
  EXPECT_EQ(g_basicCalls.pattern, nullptr);  // no fill pattern is passed on
  EXPECT_EQ(g_basicCalls.patternLength, 0);

  const int token = 0;
  EXPECT_EQ(VekEImageBasicFunctions::ReadImageFile(&token, 3), kBasicFakeTccb);
  EXPECT_EQ(g_basicCalls.file, &token);
  EXPECT_EQ(g_basicCalls.flag, 3);

  VekZObjContainer<VekZStorage> holder;
  const VekYPathSpecA* path = reinterpret_cast<const VekYPathSpecA*>(&token);
  EXPECT_EQ(VekEImageBasicFunctions::CreateStorageFile(holder, *path, 1), 0);
  EXPECT_NE(holder.PeekContents(), nullptr);
  EXPECT_EQ(g_basicCalls.flag, 1);
  // Factories left out of the table still make nothing.
  EXPECT_EQ(VekEImageBasicFunctions::CreateBSPreview(), nullptr);

  // The same calls that succeeded above must now give null, so the facade has to consult the
  // current table at each call and not keep a factory from earlier.
  VekEHostServices::SetFactories({});
  EXPECT_EQ(VekEImageBasicFunctions::CreateTccb(4), nullptr);
  EXPECT_EQ(VekEImageBasicFunctions::ReadImageFile(&token, 1), nullptr);
}

// ---- real zoom ----

struct RealZoomCase {
  // Six neighbouring samples, numbered from 0. In the smooth case the result lies between s[2] and
  // s[3], while the outer samples still help choose the case: a lone 33 in s[5] is enough to leave
  // it.
  int32_t s[6];
  // wA weighs s[3] and wB weighs s[2], and each pair adds up to 256. With 20 and 30 at 64 and 192
  // the sum is 5760, and 5760 / 256 = 22.5 is cut to 22.
  int32_t wA, wB;
  int32_t expected;
};

TEST(BasicFunctionsRealZoom, SmoothAndCurveCases) {
  const RealZoomCase cases[] = {
      {{100, 100, 100, 100, 100, 100}, 64, 192, 100},
      {{-1, -1, -1, -1, -1, -1}, 128, 128, -1},  // the smooth case keeps negative values
      {{0, 10, 20, 30, 40, 50}, 64, 192, 22},    // (20 x 192 + 30 x 64) / 256
      {{0, 10, 20, 40, 40, 40}, 128, 128, 30},   // the widest smooth step: s1 to s3 is 30
      {{0, 0, 0, 100, 100, 100}, 128, 128, 50},  // a step of 100: the curve meets its middle
      {{0, 0, 0, 100, 100, 100}, 0, 256, 0},
      // Falling edge: g = -133 / 4 truncates to -33 (rounding down would give -34 and 62).
      {{100, 100, 100, 0, 0, 0}, 100, 156, 63},
      {{0, 0, 0, 0, 0, 33}, 128, 128, 1},     // s4 to s5 differ by 33: the curve case
      {{0, 0, 0, 0, 100, 0}, 128, 128, 0},    // the curve dips to -11 here: held at 0
      {{0, 100, 0, 0, 0, 0}, 64, 192, 0},     // -10
  };
  for (const RealZoomCase& c : cases) {
    // A new area for each case keeps coefficients left by one curve from reaching the next.
    VekZAreaBase area;
    EXPECT_EQ(VekEImageBasicFunctions::CalcRealZoom(area, c.s[0], c.s[1], c.s[2], c.s[3], c.s[4], c.s[5], c.wA, c.wB),
              c.expected)
        << c.s[0] << " " << c.s[1] << " " << c.s[2] << " " << c.s[3] << " " << c.s[4] << " " << c.s[5] << " wA "
        << c.wA;
  }
}

TEST(BasicFunctionsRealZoom, CurveCaseKeepsItsCoefficientsAndIsNeverNegative) {
  VekZAreaBase area;
  // The return value is ignored here; the coefficients left behind in area are what is checked.
  VekEImageBasicFunctions::CalcRealZoom(area, 0, 0, 0, 100, 100, 100, 128, 128);
  // The three add up to 100, the step from s[2] to s[3]. Taken as a cubic at one half, -66 / 8 +
  // 99 / 4 + 67 / 2 = 50, which agrees with the middle of the step in the table above.
  EXPECT_EQ(area.State().m_A, -66);
  EXPECT_EQ(area.State().m_B, 99);
  EXPECT_EQ(area.State().m_C, 67);

  // No edge holds a negative sample, because the smooth case passes negative values through and
  // the check below would then fail rightly.
  const int32_t edges[][6] = {{0, 0, 0, 100, 100, 100}, {100, 0, 100, 0, 100, 0}, {0, 0, 255, 0, 0, 0},
                              {4095, 4095, 0, 0, 4095, 4095}, {0, 65535, 0, 65535, 0, 65535}};
  for (const auto& s : edges) {
    // Both ends are included, so each edge is tried at 257 positions, with weights that add up to
    // 256 every time.
    for (int32_t wA = 0; wA <= 256; ++wA) {
      EXPECT_GE(VekEImageBasicFunctions::CalcRealZoom(area, s[0], s[1], s[2], s[3], s[4], s[5], wA, 256 - wA), 0)
          << s[0] << " " << s[1] << " wA " << wA;
    }
  }
}

// ---- small JPEG ----

std::vector<uint8_t> BasicFunctionsBytes(const VekZBuffer<uint8_t>& b) {
  return std::vector<uint8_t>(b.GetPtr(), b.GetPtr() + b.GetCount());
}

// The thumbnail encoded once at quality q.
std::vector<uint8_t> BasicFunctionsAtQuality(VekZTccb* t, int32_t q) {
  VekZBuffer<uint8_t> out;
  // An empty vector stands for failure. Apart from q, these arguments have to produce the same
  // bytes as MakeUpJpegData, since the budget test recognises a quality by comparing whole
  // encodings.
  if (VekBHJpegTools::MakeThumbJpegData(t, &out, 0, nullptr, 0, 1, 100, false, true, 72, 72, q) != 0) return {};
  return BasicFunctionsBytes(out);
}

VekZSize BasicFunctionsJpegSize(const std::vector<uint8_t>& jpeg) {
  // The input is const, so a copy supplies the writable pointer. It is declared before storage and
  // therefore outlives it.
  std::vector<uint8_t> copy(jpeg);
  VekZStorageMemory storage(copy.data(), static_cast<uint32_t>(copy.size()));
  return VekBHJpegTools::GetImageSize(storage);
}

TEST(BasicFunctionsJpeg, FitsThePictureIntoTheDefaultBoxWithoutEnlarging) {
  // The pictures belong to the section inside tiles, so the tests never delete them and tiles must
  // live as long as they are used.
  VekETestTiles tiles;
  const struct {
    int32_t w, h;
    // 1500 x 1000 and 300 x 200 have the same proportions but expect heights of 134 and 133, so
    // these values cannot be worked out from the ratio alone.
    VekZSize expected;
  } cases[] = {{1500, 1000, {200, 134}}, {300, 200, {200, 133}}, {120, 300, {80, 200}}, {100, 80, {100, 80}}};
  for (const auto& c : cases) {
    VekZTccb* t = tiles.Picture(c.w, c.h);
    ASSERT_NE(t, nullptr);
    VekZBuffer<uint8_t> out;
    ASSERT_EQ(VekEImageBasicFunctions::MakeUpJpegData(t, &out, nullptr, 0, 75), 0);
    EXPECT_EQ(BasicFunctionsJpegSize(BasicFunctionsBytes(out)), c.expected) << c.w << " x " << c.h;
  }
  VekZTccb* wide = tiles.Picture(300, 200);
  ASSERT_NE(wide, nullptr);
  // A box given by the caller replaces the default: 300 x 200 shrinks by five to 60 x 40.
  const VekZSize box(60, 60);
  VekZBuffer<uint8_t> out;
  ASSERT_EQ(VekEImageBasicFunctions::MakeUpJpegData(wide, &out, &box, 0, 75), 0);
  EXPECT_EQ(BasicFunctionsJpegSize(BasicFunctionsBytes(out)), VekZSize(60, 40));
}

TEST(BasicFunctionsJpeg, BudgetTakesAQualityThatFitsFromTheUpperRangeElseTheLower) {
  VekETestTiles tiles;
  VekZTccb* t = tiles.Picture(300, 200);
  ASSERT_NE(t, nullptr);
  // Indexed by quality; only 1 to 90 are filled.
  std::vector<std::vector<uint8_t>> at(101);
  for (int32_t q = 1; q <= 90; ++q) {
    at[q] = BasicFunctionsAtQuality(t, q);
    ASSERT_FALSE(at[q].empty()) << q;
  }
  const auto size = [&](int32_t q) { return static_cast<int32_t>(at[q].size()); };

  const struct {
    // Budgets come from sizes measured here, not from constants, so they follow the encoder in
    // use. Halfway between the sizes for 70 and 71, for example, the first fits and the second
    // does not.
    int32_t budget;
    // lo is included and hi is not, matching the search loop below.
    int32_t lo, hi;  // the range the answer must come from
  } cases[] = {
      {1 << 24, 61, 90},                     // everything fits: 89, the range's end is not tried
      {(size(70) + size(71)) / 2, 61, 90},   // inside the upper range
      {size(61) - 1, 1, 60},                 // quality 61 is already over: the lower range
      {(size(30) + size(31)) / 2, 1, 60},
  };
  for (const auto& c : cases) {
    VekZBuffer<uint8_t> out;
    // The quality argument is 10, yet the first two budgets expect 61 or more: with a budget set,
    // the budget decides.
    ASSERT_EQ(VekEImageBasicFunctions::MakeUpJpegData(t, &out, nullptr, c.budget, 10), 0) << c.budget;
    const std::vector<uint8_t> got = BasicFunctionsBytes(out);
    int32_t q = 0;
    // Takes the lowest quality whose bytes match; q stays 0, which is no valid quality, when none
    // does.
    for (int32_t i = c.lo; i < c.hi && q == 0; ++i) {
      if (at[i] == got) q = i;
    }
    ASSERT_NE(q, 0) << "budget " << c.budget << ": not an encoding of the expected range";
    EXPECT_LE(size(q), c.budget);
    // The next quality of the range would not have fitted.
    if (q + 1 < c.hi) {
      // Skipped when q is the last quality tried: for the largest budget q is 89, and 90 lies
      // outside the range.
      EXPECT_GT(size(q + 1), c.budget) << "budget " << c.budget << " quality " << q;
    }
  }
  VekZBuffer<uint8_t> all;
  ASSERT_EQ(VekEImageBasicFunctions::MakeUpJpegData(t, &all, nullptr, 1 << 24, 10), 0);
  // The loop above accepts any match within the range; this pins the exact quality.
  EXPECT_EQ(BasicFunctionsBytes(all), at[89]);

  // Not even quality 1 fits.
  VekZBuffer<uint8_t> none;
  EXPECT_EQ(VekEImageBasicFunctions::MakeUpJpegData(t, &none, nullptr, 100, 75), -2);
  // A budget that cannot be met must leave no partial JPEG behind.
  EXPECT_EQ(none.GetCount(), 0);
  // A missing picture has its own code, -1, distinct from the -2 of a budget that is too small.
  EXPECT_EQ(VekEImageBasicFunctions::MakeUpJpegData(nullptr, &none, nullptr, 0, 75), -1);
}

}  // namespace

// The hot-pixel kernels' lane forms (16 and 8 samples at a time) against the one-sample form:
// every level, both first sites, widths around the block sizes, lines where every sample is a
// candidate, the sample range's ends and every threshold and margin limit; then the stage's
// pull over the four phases and odd windows with the forms switched.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "DemosaicTestSupport.h"
#include "TestSkip.h"
#include "VekEISDevelopDefects.h"

namespace {

using DefectsKernel = int16_t (VekEISDevelopDefects::*)(uint16_t*, const uint16_t* const*, int32_t) const;

struct LaneLevel {
  int32_t level;
  DefectsKernel rb, g;
};

const LaneLevel kLaneLevels[] = {
    {11, &VekEISDevelopDefects::RemoveHotPixelLineRB11, &VekEISDevelopDefects::RemoveHotPixelLineG11},
    {12, &VekEISDevelopDefects::RemoveHotPixelLineRB12, &VekEISDevelopDefects::RemoveHotPixelLineG12},
    {22, &VekEISDevelopDefects::RemoveHotPixelLineRB22, &VekEISDevelopDefects::RemoveHotPixelLineG22},
    {23, &VekEISDevelopDefects::RemoveHotPixelLineRB23, &VekEISDevelopDefects::RemoveHotPixelLineG23},
    {33, &VekEISDevelopDefects::RemoveHotPixelLineRB33, &VekEISDevelopDefects::RemoveHotPixelLineG33},
};

// The kinds of window: noise around a per-colour level with hot and cold samples, a bright
// band (every sample a candidate, noisy, so most of them are clamped), and 16-bit extremes
// (0 and 65535 mixed, spans that overflow the margin's product).
enum class LaneScene { kNoisy12, kBand12, kExtremes16 };

// Five lines of width + 4 samples (two readable on either side of the line's samples).
std::vector<std::vector<uint16_t>> LaneWindow(LaneScene scene, int32_t width, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::vector<uint16_t>> lines(5, std::vector<uint16_t>(static_cast<size_t>(width) + 4));
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < width + 4; ++x) {
      const uint32_t r = random();
      int32_t v = 0;
      switch (scene) {
        case LaneScene::kNoisy12:
          v = 700 + 250 * (x & 1) + 120 * (y & 1) + static_cast<int32_t>(r % 80);
          if (r % 7 == 0) v = 3000 + static_cast<int32_t>(r % 1096);
          if (r % 11 == 0) v = static_cast<int32_t>(r % 150);
          if (r % 23 == 0) v = 4095;
          if (r % 29 == 0) v = 0;
          break;
        case LaneScene::kBand12:
          v = 3000 + 200 * (x & 1) + static_cast<int32_t>(r % 900);
          if (r % 13 == 0) v = 4095;
          break;
        case LaneScene::kExtremes16:
          v = static_cast<int32_t>(r % 3 == 0 ? 0 : r % 3 == 1 ? 65535 : r % 65536);
          break;
      }
      lines[static_cast<size_t>(y)][static_cast<size_t>(x)] = static_cast<uint16_t>(v);
    }
  return lines;
}

struct LaneSetting {
  const char* what;
  LaneScene scene;
  int32_t dark, bright, marginK;
  bool repairs;  // some level changes samples inside the blocks, so a broken lane form shows
};

TEST(DefectsLanes, EveryLaneFormEqualsOneByOne) {
  const int32_t forms[] = {16, 8};
  bool any = false;
  for (int32_t f : forms) any = any || VekEISDevelopDefects::HotPixelLanes(f) == f;
  if (!any) TAVRIN_SKIP_OR_FAIL("this processor has neither AVX2 nor SSE4.1: no lane form to compare");
  constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
  const LaneSetting settings[] = {
      {"noisy, both sides", LaneScene::kNoisy12, 200, 2500, 128, true},
      {"noisy, margin 0", LaneScene::kNoisy12, 200, 2500, 0, true},
      {"noisy, every sample a candidate", LaneScene::kNoisy12, 65535, 0, 77, true},
      {"noisy, no dark side", LaneScene::kNoisy12, -1, 2048, 200, true},
      {"noisy, no bright side", LaneScene::kNoisy12, 1000, kInt32Max, 128, true},
      {"noisy, dark beyond 65535, bright below 0", LaneScene::kNoisy12, 70000, -5, 64, true},
      {"noisy, no candidates", LaneScene::kNoisy12, -1, kInt32Max, 128, false},
      {"bright band, margin 128", LaneScene::kBand12, 100, 2048, 128, true},
      {"bright band, margin 0", LaneScene::kBand12, -1, 2048, 0, true},
      {"bright band, largest margin", LaneScene::kBand12, -1, 2048, 32767, false},
      {"16-bit extremes, every sample", LaneScene::kExtremes16, 65535, 0, 128, true},
      {"16-bit extremes, largest margin", LaneScene::kExtremes16, 65535, 0, 32767, true},
      {"16-bit extremes, margin 255", LaneScene::kExtremes16, 30000, 40000, 255, true},
      {"16-bit extremes, margin 257", LaneScene::kExtremes16, 30000, 40000, 257, true},
      {"16-bit extremes, thresholds at the ends", LaneScene::kExtremes16, 0, 65535, 1, true},
  };
  const int32_t widths[] = {1, 7, 8, 9, 15, 16, 17, 31, 33, 47, 64, 101};
  uint32_t seed = 1;
  for (const LaneSetting& s : settings) {
    int32_t changedInBlocks = 0;
    for (const LaneLevel& level : kLaneLevels)
      for (bool firstRB : {true, false}) {
        for (int32_t width : widths) {
          const std::vector<std::vector<uint16_t>> window = LaneWindow(s.scene, width, seed++);
          const uint16_t* rows[5];
          for (int32_t k = 0; k < 5; ++k) rows[k] = window[static_cast<size_t>(k)].data() + 2;
          // The line to repair differs from the window's centre line (the listed pass may
          // have changed it): the centre line with every third sample moved.
          std::vector<uint16_t> line(rows[2], rows[2] + width);
          for (int32_t x = 0; x < width; x += 3) line[static_cast<size_t>(x)] ^= 0x0F0F;  // 12-bit samples stay below 4096
          VekEISDevelopDefects stage;
          stage.m_RemoveLevel = level.level;
          stage.m_DarkThreshold = s.dark;
          stage.m_BrightThreshold = s.bright;
          stage.m_MarginK = s.marginK;
          const DefectsKernel kernel = firstRB ? level.rb : level.g;
          stage.m_HotPixelLanes = 1;
          std::vector<uint16_t> want = line;
          const int16_t wantSt = (stage.*kernel)(want.data(), rows + 2, width);
          for (int32_t f : forms) {
            if (VekEISDevelopDefects::HotPixelLanes(f) != f) continue;
            SCOPED_TRACE(testing::Message() << s.what << ", level " << level.level << (firstRB ? ", RB" : ", G")
                                            << " first, width " << width << ", " << f << " lanes");
            stage.m_HotPixelLanes = f;
            std::vector<uint16_t> got = line;
            EXPECT_EQ(wantSt, (stage.*kernel)(got.data(), rows + 2, width));
            EXPECT_EQ(want, got);
          }
          for (int32_t x = 0; x < width / 8 * 8; ++x) changedInBlocks += want[static_cast<size_t>(x)] != line[static_cast<size_t>(x)];
        }
      }
    EXPECT_EQ(s.repairs, changedInBlocks > 0) << s.what;
  }
}

// The stage's pull: the four phases, odd windows and a listed table before the hot-pixel pass,
// with the lane forms against the one-sample form, on a 12-bit mosaic with a bright band and a
// 16-bit one.
TEST(DefectsLanes, ThePullsOfEveryFormAgree) {
  constexpr int32_t kW = 77, kH = 41;
  for (int32_t bits : {12, 16}) {
    VekZObjContainer<VekEImageServer> holder(new DevelopSourceForTests(VekZRect(0, 0, kW, kH), 17));
    auto* src = static_cast<DevelopSourceForTests*>(holder.PeekContents());
    const int32_t max = bits == 12 ? 4095 : 65535;
    const auto top = static_cast<uint16_t>(max);
    src->m_Max = {top, top, top, 65535};
    std::mt19937 random(static_cast<uint32_t>(bits));
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        const uint32_t r = random();
        int32_t v = (y >= 12 && y < 20 ? max * 3 / 4 : max / 5) + static_cast<int32_t>(r % static_cast<uint32_t>(max / 16));
        if (r % 41 == 0) v = max;
        if (r % 43 == 0) v = 0;
        src->Sample(x, y) = static_cast<uint16_t>(v);
      }
    VekZPixelDefects table;
    ASSERT_EQ(0, table.BeginRegistration(kW - 1, kH - 1, 8));
    for (auto p : {std::pair{0, 0}, {9, 14}, {10, 14}, {40, 16}, {76, 40}, {33, 3}})
      ASSERT_EQ(0, table.SetDefectPoint(p.first, p.second));
    ASSERT_EQ(0, table.EndRegistration());
    const _VEKZRECT rects[] = {{0, 0, kW, kH}, {3, 5, 70, 38}, {1, 11, 36, 22}};
    for (int32_t phase = 0; phase < 4; ++phase)
      for (const _VEKZRECT& rect : rects)
        for (int32_t level : {12, 33}) {
          src->m_ColorAddress = phase;
          std::vector<std::vector<uint16_t>> pulls;
          for (int32_t f : {1, 8, 16}) {
            if (f != 1 && VekEISDevelopDefects::HotPixelLanes(f) != f) continue;
            VekEISDevelopDefects stage;
            ASSERT_EQ(0, stage.SetSrc(src));
            ASSERT_EQ(0, stage.SetPixelDefects(&table));
            ASSERT_EQ(0, stage.SetRemoveHotPixel(level, 0.05, 0.6, 0.5));
            stage.m_HotPixelLanes = f;
            const int32_t width = rect.right - rect.left;
            std::vector<uint16_t> out(static_cast<size_t>(width) * static_cast<size_t>(rect.bottom - rect.top));
            ASSERT_EQ(0, stage.OpenSequentialRead(&rect, nullptr));
            for (int32_t y = rect.top; y < rect.bottom; ++y)
              ASSERT_EQ(0, stage.GetLine(out.data() + static_cast<size_t>(y - rect.top) * static_cast<size_t>(width)));
            ASSERT_EQ(0, stage.CloseSequentialRead());
            stage.SetSrc(nullptr);
            pulls.push_back(out);
          }
          for (size_t k = 1; k < pulls.size(); ++k)
            EXPECT_EQ(pulls[0], pulls[k]) << bits << "-bit, phase " << phase << ", level " << level << ", rect "
                                          << rect.left << "," << rect.top << " form " << k;
        }
  }
}

}  // namespace

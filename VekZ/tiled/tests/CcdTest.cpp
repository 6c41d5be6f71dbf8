// Completing the channels of a synthetic sensor mosaic in a 4-byte buffer, for each layout
// type: smooth channels come back, sampled values and the other bytes stay, edge guidance
// moves the point of interpolation the right way.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TccbFixture.h"
#include "VekZAreaBase.h"
#include "VekZTccbZoom.h"

namespace {

// Where a layout type's channel was sampled, at u = x - L, v = y - T.
bool CcdSampled(int32_t type, int32_t u, int32_t v) {
  switch (type) {
    case 0:
    case 10:
      return u % 2 == 0 && v % 2 == 0;
    case 1:
      return u % 2 == 1 && v % 2 == 1;
    case 2:
    case 12:
      return u % 2 == 1 && v % 2 == 0;
    case 3:
      return u % 2 == 0 && v % 2 == 1;
    case 4:
    case 14:
      return (v % 4 == 1 && u % 2 == 0) || (v % 4 == 3 && u % 2 == 1);
    case 5:
    case 15:
      return (v % 4 == 1 && u % 2 == 1) || (v % 4 == 3 && u % 2 == 0);
    case 6:
      return (u + v) % 2 == 1;
    case 7:
      return (u + v) % 2 == 0;
    default:
      return false;
  }
}

// The channel byte of the four-colour mosaic at (u, v).
int32_t CcdMosaicByte(int32_t u, int32_t v) {
  if (v % 2 == 0) return u % 2 == 0 ? 2 : 0;
  if (v % 4 == 1) return u % 2 == 0 ? 1 : 3;
  return u % 2 == 0 ? 3 : 1;
}

class CcdTest : public TccbTest {
 protected:
  static constexpr int32_t kL = -5, kT = 3, kW = 40, kH = 32;

  // A buffer over (kL, kT, kL + w, kT + h): the channel byte holds value(u, v) where the
  // type sampled it and 0 elsewhere; the other bytes a pattern of their own.
  VekZTccb* Mosaic(int32_t type, int32_t channel, const std::function<int32_t(int32_t, int32_t)>& value,
                   int32_t w = kW, int32_t h = kH) {
    VekZTccb* t = New4();
    for (int32_t v = 0; v < h; ++v)
      for (int32_t u = 0; u < w; ++u) {
        unsigned char px[4];
        for (int32_t c = 0; c < 4; ++c) px[c] = static_cast<unsigned char>(Other(u, v, c));
        px[channel] = static_cast<unsigned char>(CcdSampled(type, u, v) ? value(u, v) : 0);
        EXPECT_EQ(0, t->SetPixel(kL + u, kT + v, px));
      }
    return t;
  }
  static int32_t Other(int32_t u, int32_t v, int32_t c) { return (u * 7 + v * 13 + c * 61) & 0xFF; }
  static int32_t Byte(VekZTccb* t, int32_t u, int32_t v, int32_t c) {
    unsigned char px[4] = {};
    t->GetPixel(kL + u, kT + v, px);
    return px[c];
  }
};

struct CcdTypeCase {
  int32_t type;
  int32_t channel;
};

const CcdTypeCase kCcdTypes[] = {{0, 2}, {1, 3}, {2, 0}, {3, 1},  {4, 1},  {5, 3},
                                 {6, 1}, {7, 3}, {10, 2}, {12, 0}, {14, 1}, {15, 3}};

TEST_F(CcdTest, EveryLayoutCompletesASmoothChannel) {
  const auto ramp = [](int32_t u, int32_t v) { return 20 + 3 * u + 2 * v; };
  for (const CcdTypeCase& c : kCcdTypes) {
    SCOPED_TRACE("type " + std::to_string(c.type));
    VekZTccb* t = Mosaic(c.type, c.channel, ramp);
    ASSERT_EQ(0, VekZTccbZoom::ConvCCD2RGB(t, c.channel, c.type));
    const _VEKZRECT valid = t->GetValidRect();
    EXPECT_EQ(kL, valid.left);
    EXPECT_EQ(kL + kW, valid.right);
    EXPECT_EQ(kT + kH, valid.bottom);
    int32_t wrongInside = 0, wrongSampled = 0, wrongOther = 0;
    for (int32_t v = 0; v < kH; ++v)
      for (int32_t u = 0; u < kW; ++u) {
        const int32_t got = Byte(t, u, v, c.channel);
        if (CcdSampled(c.type, u, v))
          wrongSampled += got != ramp(u, v);
        else if (u >= 8 && u < kW - 8 && v >= 8 && v < kH - 8)
          wrongInside += std::abs(got - ramp(u, v)) > 1;
        for (int32_t o = 0; o < 4; ++o) wrongOther += o != c.channel && Byte(t, u, v, o) != Other(u, v, o);
      }
    EXPECT_EQ(0, wrongInside);
    EXPECT_EQ(0, wrongSampled);
    EXPECT_EQ(0, wrongOther);

    // A constant channel comes out constant: everywhere along lines, whose windows repeat
    // the values at the edges; away from the edges along diagonals, which read on past
    // them into the default colour.
    VekZTccb* flat = Mosaic(c.type, c.channel, [](int32_t, int32_t) { return 77; });
    ASSERT_EQ(0, VekZTccbZoom::ConvCCD2RGB(flat, c.channel, c.type));
    const int32_t margin = c.type == 6 || c.type == 7 ? 5 : 0;
    int32_t notFlat = 0;
    for (int32_t v = margin; v < kH - margin; ++v)
      for (int32_t u = margin; u < kW - margin; ++u) notFlat += Byte(flat, u, v, c.channel) != 77;
    EXPECT_EQ(0, notFlat);
  }
}

TEST_F(CcdTest, UnknownLayoutsAndUnusableArgumentsChangeNothing) {
  const auto ramp = [](int32_t u, int32_t v) { return u * 5 + v; };
  for (const int32_t type : {8, 9, 11, 13, 16, -1, 1000}) {
    VekZTccb* t = Mosaic(0, 2, ramp);
    VekZTccb* before = m_pSection->DupTccb(t, -1, 0, nullptr);
    EXPECT_EQ(0, VekZTccbZoom::ConvCCD2RGB(t, 2, type)) << type;
    int32_t changed = 0;
    for (int32_t v = 0; v < kH; ++v)
      for (int32_t u = 0; u < kW; ++u) changed += Get(t, kL + u, kT + v) != Get(before, kL + u, kT + v);
    EXPECT_EQ(0, changed) << "type " << type;
  }
  VekZTccb* t = Mosaic(0, 2, ramp);
  EXPECT_EQ(-1, VekZTccbZoom::ConvCCD2RGB(t, 4, 0));
  EXPECT_EQ(-1, VekZTccbZoom::ConvCCD2RGB(t, -1, 0));
  EXPECT_EQ(-1, VekZTccbZoom::ConvCCD2RGB(nullptr, 0, 0));
  VekZTccb* eight = m_pSection->CreateTccb(8, nullptr, 0, -1, 1, nullptr);
  const uint16_t px[4] = {1, 2, 3, 4};
  ASSERT_EQ(0, eight->SetPixel(0, 0, px));
  EXPECT_EQ(VEKZ_ERR_TCCB_PIXEL_SIZE, VekZTccbZoom::ConvCCD2RGB(eight, 2, 0));
  EXPECT_EQ(0, VekZTccbZoom::ConvCCD2RGB(New4(), 2, 0));  // nothing valid: nothing to do
}

TEST_F(CcdTest, OddSizesWriteTheColumnOrRowBeyondTheEdge) {
  // Type 0 over an odd width: the last cell's targets lie in column R, one past the edge.
  VekZTccb* t = Mosaic(0, 2, [](int32_t, int32_t) { return 90; }, 9, 10);
  ASSERT_EQ(0, VekZTccbZoom::ConvCCD2RGB(t, 2, 0));
  _VEKZRECT v = t->GetValidRect();
  EXPECT_EQ(kL + 10, v.right);
  EXPECT_EQ(kT + 10, v.bottom);
  EXPECT_EQ(90, Byte(t, 9, 3, 2));
  // And over an odd height, row B.
  VekZTccb* h = Mosaic(0, 2, [](int32_t, int32_t) { return 90; }, 10, 7);
  ASSERT_EQ(0, VekZTccbZoom::ConvCCD2RGB(h, 2, 0));
  v = h->GetValidRect();
  EXPECT_EQ(kL + 10, v.right);
  EXPECT_EQ(kT + 8, v.bottom);
  EXPECT_EQ(90, Byte(h, 0, 7, 2));
}

TEST_F(CcdTest, LatticeWindowsNearTheFarEdgeKeepTheLastValueRead) {
  // Two mosaics of 8 rows that differ only in the last sampled row, 7. Type 3 samples the
  // odd rows: row 7 lies five ahead of the last cell's start and is never read as a new
  // value, so row 6 comes out the same. The odd-rows procedure (type 5) reads up to its last
  // sampled row, so there row 6 follows row 7.
  for (const int32_t type : {3, 5}) {
    const int32_t channel = type == 3 ? 1 : 3;
    VekZTccb* low = Mosaic(type, channel, [](int32_t u, int32_t v) { return v == 7 ? 80 : 10 + 10 * v + u; }, 12, 8);
    VekZTccb* high = Mosaic(type, channel, [](int32_t u, int32_t v) { return v == 7 ? 250 : 10 + 10 * v + u; }, 12, 8);
    ASSERT_EQ(0, VekZTccbZoom::ConvCCD2RGB(low, channel, type));
    ASSERT_EQ(0, VekZTccbZoom::ConvCCD2RGB(high, channel, type));
    int32_t differing = 0;
    for (int32_t u = 0; u < 12; ++u) differing += Byte(low, u, 6, channel) != Byte(high, u, 6, channel);
    if (type == 3) {
      EXPECT_EQ(0, differing) << "type 3 read row 7";
    } else {
      EXPECT_EQ(12, differing) << "type 5 did not read row 7";
    }
  }
}

// Guidance along an odd row of type 14 (channel byte 1, guide byte 3): the channel steps from
// 0 to 100 at the target; the guide byte around it decides the point of interpolation.
struct CcdGuideCase {
  int32_t before, at, after;  // guide byte at the target - 2, the target, the target + 2
  int32_t fraction;
};

TEST_F(CcdTest, EdgeGuidanceFollowsTheGuideByte) {
  const CcdGuideCase cases[] = {
      {0, 100, 100, 640},  // the guide steps only before the target
      {0, 0, 100, 384},    // only after it
      {0, 40, 45, 640},    // 40 before and 5 after differ by more than 32: only the larger counts
      {0, 40, 60, 512},    // 40 and 20: both count
      {50, 50, 50, 512},   // no step
  };
  const int32_t tx = 11;  // an odd column of row 1, where type 14 did not sample
  for (const CcdGuideCase& c : cases) {
    VekZTccb* t = New4();
    for (int32_t v = 0; v < 4; ++v)
      for (int32_t u = 0; u < 24; ++u) {
        unsigned char px[4] = {0, 0, 0, 0};
        px[1] = static_cast<unsigned char>(u < tx ? 0 : 100);
        px[3] = static_cast<unsigned char>(u < tx - 1 ? c.before : (u > tx + 1 ? c.after : c.at));
        ASSERT_EQ(0, t->SetPixel(u, v, px));
      }
    VekZTccb* plain = m_pSection->DupTccb(t, -1, 0, nullptr);
    ASSERT_EQ(0, VekZTccbZoom::ConvCCD2RGB(t, 1, 14));
    ASSERT_EQ(0, VekZTccbZoom::ConvCCD2RGB(plain, 1, 4));
    unsigned char got[4], unguided[4];
    ASSERT_EQ(0, t->GetPixel(tx, 1, got));
    ASSERT_EQ(0, plain->GetPixel(tx, 1, unguided));
    VekZAreaBase spline;
    const int32_t step[6] = {0, 0, 0, 100, 100, 100};
    EXPECT_EQ(spline.CalcPixel(step, c.fraction), got[1]) << c.before << " " << c.at << " " << c.after;
    EXPECT_EQ(spline.CalcPixel(step, 512), unguided[1]);
  }
}

TEST_F(CcdTest, GuidedChannelsDoNotDependOnTheirOrder) {
  // A full four-colour mosaic with hard edges, completed channel by channel in two orders.
  const auto scene = [](int32_t u, int32_t v, int32_t c) {
    const bool inside = (u - 20) * (u - 20) + (v - 14) * (v - 14) < 90;
    return (inside ? 200 : 30) + (u * (c + 1)) % 40;
  };
  const int32_t types[4] = {12, 14, 10, 15};  // for bytes 0, 1, 2, 3
  VekZTccb* first = New4();
  for (int32_t v = 0; v < kH; ++v)
    for (int32_t u = 0; u < kW; ++u) {
      unsigned char px[4] = {0, 0, 0, 0};
      const int32_t c = CcdMosaicByte(u, v);
      px[c] = static_cast<unsigned char>(std::min(255, scene(u, v, c)));
      ASSERT_EQ(0, first->SetPixel(kL + u, kT + v, px));
    }
  VekZTccb* second = m_pSection->DupTccb(first, -1, 0, nullptr);
  VekZTccb* unguided = m_pSection->DupTccb(first, -1, 0, nullptr);
  for (const int32_t c : {0, 1, 2, 3}) ASSERT_EQ(0, VekZTccbZoom::ConvCCD2RGB(first, c, types[c]));
  for (const int32_t c : {3, 1, 2, 0}) ASSERT_EQ(0, VekZTccbZoom::ConvCCD2RGB(second, c, types[c]));
  for (const int32_t c : {0, 1, 2, 3}) ASSERT_EQ(0, VekZTccbZoom::ConvCCD2RGB(unguided, c, types[c] - 10));
  int32_t differing = 0, guided = 0;
  for (int32_t v = 0; v < kH; ++v)
    for (int32_t u = 0; u < kW; ++u) {
      differing += Get(first, kL + u, kT + v) != Get(second, kL + u, kT + v);
      guided += Get(first, kL + u, kT + v) != Get(unguided, kL + u, kT + v);
    }
  EXPECT_EQ(0, differing);
  EXPECT_GT(guided, 0) << "the edges never moved the point of interpolation";
}

}  // namespace

// The per-pixel exposure stage: the fixed-point gain against hand-worked cases for both pixel
// kinds, the line pairing of source and gain map, the formats it refuses and its cache key.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "ServerTestSupport.h"
#include "VekEDevelopPixel.h"
#include "VekEISFilterPixelExposure.h"
#include "VekZCacheManKey.h"

namespace {

using PF = VekEImageTypeDefine::_PIXEL_FORMAT;

// A memory source with a fixed key, as a cacheable chain above the stage would give.
class KeyedSourceForExposureTests : public MemorySourceForTests {
 public:
  using MemorySourceForTests::MemorySourceForTests;
  // The area key is replaced only when it is non-zero, so a zero one stays zero. The rectangle is
  // left alone, so the growth checked in CacheKeyHoldsTheFactorsNotTheMap does not come from this
  // source.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override {
    if (key != nullptr) key->SetINT32(0x4242);
    if (rectKey != nullptr && !rectKey->IsZero()) rectKey->SetINT32(0x1313);
    return 0;
  }
};

// Writes just the first six bytes of the pixel, in the order b, g, r. In a 4010 pixel the eight
// bytes after them keep what they held, which the gain cases rely on.
void SetChannels(MemorySourceForTests* src, int32_t x, int32_t y, uint16_t b, uint16_t g, uint16_t r) {
  uint16_t* p = reinterpret_cast<uint16_t*>(const_cast<unsigned char*>(src->PixelAt(x, y)));
  p[0] = b;
  p[1] = g;
  p[2] = r;
}

void SetGain(MemorySourceForTests* map, int32_t x, int32_t y, uint16_t m) {
  std::memcpy(const_cast<unsigned char*>(map->PixelAt(x, y)), &m, 2);
}

struct ExposureCase {
  const char* what;
  // The formula takes these as whole steps: A = floor(8192 x adopt + 0.5) and G = floor(256 x
  // adjust + 0.5). Adopt 1/16384 gives A = 1; with map 65535, t = 57343, the gain is 6 + 8192 =
  // 8198 and 40000 becomes 40029. Adopt -1/16384 gives floor(0) = 0, so the pixel stays.
  double adopt, adjust;
  uint16_t gain, channel;
  // The value after the limits 0 and 65535, for the first and third channels, which both start as
  // channel.
  uint16_t expected;
};

// Worked by hand from t = m x G / 256 - 8192, gain = A x t / 8192 + 8192, v = gain x c / 8192.
const ExposureCase kExposureCases[] = {
    {"adopt 0 leaves the pixel", 0.0, 1.0, 16384, 40000, 40000},
    {"adopt -1/16384 rounds to 0", -1.0 / 16384, 1.0, 65535, 40000, 40000},
    {"adopt just below 1/16384 rounds to 0", 1.0 / 16384 - 1e-9, 1.0, 65535, 40000, 40000},
    {"adopt 1/16384 is the first step (gain 8198)", 1.0 / 16384, 1.0, 65535, 40000, 40029},
    {"gain 8192 is one", 1.0, 1.0, 8192, 40000, 40000},
    {"gain two saturates 40000", 1.0, 1.0, 16384, 40000, 65535},
    {"gain two doubles 20000", 1.0, 1.0, 16384, 20000, 40000},
    {"adopt 0.5 of gain two is 1.5", 0.5, 1.0, 16384, 40000, 60000},
    {"gain 0 gives black", 1.0, 1.0, 0, 40000, 0},
    {"adopt 2 of gain 0 is negative and clamps to 0", 2.0, 1.0, 0, 40000, 0},
    {"largest gain on white stays white", 1.0, 1.0, 65535, 65535, 65535},
    {"adjust 0.5 halves the map", 1.0, 0.5, 16384, 20000, 20000},
    {"adjust 2 doubles the map", 1.0, 2.0, 8192, 20000, 40000},
    // A = 2^31 - 1 (saturated): t = 1 gives gain 262143 + 8192 = 270335.
    {"a huge adopt does not overflow (channel 1)", 3e5, 1.0, 8193, 1, 32},
    {"a huge adopt does not overflow (channel 2000)", 3e5, 1.0, 8193, 2000, 65535},
    {"a huge negative gain clamps to 0", 3e5, 1.0, 8191, 2000, 0},
    // G = 2^31 - 1 (saturated): t = 8388607 - 8192, gain 8388607, one step of channel 1 is 1023.
    {"a huge adjust does not overflow", 1.0, 1e7, 1, 1, 1023},
    {"channel 0 stays 0 under any gain", 3e5, 1e7, 65535, 0, 0},
};

class PixelExposure : public ServerEnvForTests {};

// Runs one stage over a width x height image whose every pixel is (c, c / 2, c) with map m and
// returns the pixels read.
std::vector<unsigned char> RunExposure(PF format, const ExposureCase& row, int32_t width, int32_t height,
                                       std::vector<unsigned char>* srcBytes) {
  // The stage shares these objects with the holders, which live to the end of the function, so src
  // and map can still be used after both are handed over; map->m_Lines is read after the run.
  VekZObjContainer<VekEImageServer> srcHolder(new MemorySourceForTests(VekZRect(0, 0, width, height), format));
  VekZObjContainer<VekEImageServer> mapHolder(new MemorySourceForTests(VekZRect(0, 0, width, height), PF(16)));
  auto* src = static_cast<MemorySourceForTests*>(srcHolder.PeekContents());
  auto* map = static_cast<MemorySourceForTests*>(mapHolder.PeekContents());
  // The pattern has to come before the channels: it gives the byte fields of a 4010 pixel known
  // contents, and SetChannels then overwrites the first six bytes of each pixel. The other way
  // round it would wipe out the row's channel values.
  src->FillPattern(7);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      SetChannels(src, x, y, row.channel, static_cast<uint16_t>(row.channel / 2), row.channel);
      SetGain(map, x, y, row.gain);
    }
  *srcBytes = src->m_Pixels;
  VekEISFilterPixelExposure stage;
  // The map is set before the source here, while the tests below also set the source first; the
  // setters accept either order.
  EXPECT_EQ(0, stage.SetGainMapISContainer(mapHolder));
  EXPECT_EQ(0, stage.SetSrcISContainer(srcHolder));
  stage.SetAdoptFactor(row.adopt);
  stage.SetGainAdjust(row.adjust);
  std::vector<unsigned char> out;
  EXPECT_EQ(0, ServerEnvForTests::ReadLines(&stage, nullptr, width, height, &out));
  EXPECT_EQ(height, map->m_Lines) << "one gain line per source line";
  return out;
}

TEST_F(PixelExposure, GainCasesOnBothPixelKinds) {
  for (PF format : {PF(48), PF(4010)})
    for (const ExposureCase& row : kExposureCases) {
      SCOPED_TRACE(testing::Message() << "format " << format << ": " << row.what);
      std::vector<unsigned char> before;
      const std::vector<unsigned char> out = RunExposure(format, row, 3, 2, &before);
      // Six bytes are the three 16-bit channels alone, fourteen are the channels and eight more
      // bytes. For format 48 the comparison at the end of the loop therefore covers zero bytes and
      // holds trivially.
      const size_t bytes = format == 48 ? 6 : 14;
      // This must stop the test on a mismatch, because the loop below uses offsets taken from out
      // to read before.
      ASSERT_EQ(before.size(), out.size());
      // The half channel follows the same gain: worked once more here from the formula.
      const int64_t a = static_cast<int64_t>(std::floor(8192 * row.adopt + 0.5));
      for (size_t i = 0; i < out.size(); i += bytes) {
        uint16_t ch[3];
        std::memcpy(ch, out.data() + i, 6);
        EXPECT_EQ(row.expected, ch[0]);
        EXPECT_EQ(row.expected, ch[2]);
        // With a = 0 the gain is 8192 whatever the map holds, so the middle channel must come back
        // as it went in: 20000 for a channel of 40000.
        if (a == 0) {
          EXPECT_EQ(row.channel / 2, ch[1]);
        }
        // The byte fields of a 4010 pixel are never touched.
        EXPECT_EQ(0, std::memcmp(out.data() + i + 6, before.data() + i + 6, bytes - 6));
      }
    }
}

TEST(PixelExposureLine, TheHalfChannelMatchesAWideModel) {
  // Every map value against an exact model in 128-bit arithmetic, for a few factor pairs.
  for (double adopt : {1.0, 0.5, -0.75, 2.0, 1000.0})
    for (double adjust : {1.0, 0.3, 4.0}) {
      SCOPED_TRACE(testing::Message() << "adopt " << adopt << " adjust " << adjust);
      // One pixel for each possible map value, so pixel m is exposed with gain m.
      std::vector<_VEKZPIXEL48> line(65536);
      std::vector<unsigned short> gains(65536);
      for (int32_t m = 0; m < 65536; ++m) {
        gains[m] = static_cast<unsigned short>(m);
        // The three channels probe different things: b runs along with the map value, g is small
        // enough to show the truncation of single steps, and r reaches the upper limit as soon as
        // the gain passes one.
        line[m] = _VEKZPIXEL48{static_cast<uint16_t>(m), 777, 65535};
      }
      // The line is exposed in place, so the inputs are gone afterwards; the model below takes its
      // channels from m and the constants instead.
      ASSERT_EQ(0, FilteringLine(line.data(), gains.data(), 65536, adopt, adjust));
      const __int128 a = static_cast<int64_t>(std::floor(8192 * adopt + 0.5));
      // The factor is rounded before use, so adjust 0.3 acts as 77/256: 256 x 0.3 + 0.5 = 77.3,
      // and the floor is 77.
      const __int128 g = static_cast<int64_t>(std::floor(256 * adjust + 0.5));
      auto model = [&](int32_t m, int32_t c) {
        const __int128 t = m * g / 256 - 8192;
        // The division truncates toward zero, which matters for negative products. With adopt 0.5,
        // adjust 1 and m = 1, a x t / 8192 = 4096 x -8191 / 8192 = -4095.5 becomes -4095 and the
        // gain is 4097; rounding down would give 4096. A faster form has to keep this.
        const __int128 gain = a * t / 8192 + 8192;
        const __int128 v = gain * c / 8192;
        return static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v);
      };
      for (int32_t m = 0; m < 65536; ++m) {
        ASSERT_EQ(model(m, m), line[m].b) << m;
        ASSERT_EQ(model(m, 777), line[m].g) << m;
        ASSERT_EQ(model(m, 65535), line[m].r) << m;
      }
    }
}

// The vector forms of the table line (the AVX2 form with its gains looked up or gathered, the
// AVX-512 form) equal the plain form byte for byte: random tables and channels with the edge
// values (gains 0, 8191 to 8193, the largest high parts and 2^29; channels 0, 1 and 65535), for
// lengths that leave a remainder of the eight- and 32-pixel steps.
class PixelExposureVectorLine : public ::testing::TestWithParam<int32_t> {};

TEST_P(PixelExposureVectorLine, EqualsThePlainForm) {
  const int32_t lanes = GetParam();
  // The fixed seed makes a failing row come back on the next run.
  std::mt19937 random(66);
  std::vector<uint32_t> table(65536);
  // A gain of 8192 is one, so 2^29 is a factor of 65536, the first to push channel 1 past 65535;
  // one less still gives exactly 65535. Values such as 16383 and 24575 have all of their low 13
  // bits set.
  const uint32_t edgeGains[] = {0,     1,     8191,    8192,     8193, 65535u << 13, (65536u << 13) - 1, 1u << 29,
                                16383, 24575, 1u << 14, 3u << 27, (65534u << 13) | 8191};
  for (size_t m = 0; m < table.size(); ++m) {
    const uint32_t r = random();
    // About a quarter of the entries are edge gains, half are spread over the range below 2^29 and
    // the rest lie in 4096 .. 69631, around one. No entry exceeds 2^29.
    table[m] = (r & 3) == 0 ? edgeGains[(r >> 2) % std::size(edgeGains)] : (r & 1) ? (r >> 3) : (r >> 16) + 4096;
  }
  const uint16_t edgeChannels[] = {0, 1, 65535, 65534, 32768};
  // 6001 leaves 1 over steps of eight and 17 over steps of 32; 96 and 64 leave nothing; 7 and 1
  // are shorter than a single step of either.
  for (const int32_t count : {6001, 96, 64, 33, 32, 31, 17, 9, 8, 7, 1}) {
    SCOPED_TRACE(count);
    std::vector<unsigned short> gains(static_cast<size_t>(count));
    std::vector<_VEKZPIXEL48> plain(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      gains[i] = static_cast<unsigned short>(random());
      // The loop walks from b through g to r by pointer, so it needs the three channels to lie
      // next to each other in that order.
      uint16_t* c = &plain[i].b;
      for (int k = 0; k < 3; ++k) {
        const uint32_t r = random();
        c[k] = (r & 7) == 0 ? edgeChannels[(r >> 3) % std::size(edgeChannels)] : static_cast<uint16_t>(r >> 16);
      }
    }
    // Copied before the plain form runs, since both forms overwrite the line they are given.
    std::vector<_VEKZPIXEL48> wide = plain;
    // Working room the caller supplies, three values per pixel. Both calls use the same buffer, so
    // neither may depend on what the other left in it.
    std::vector<uint32_t> spread(3 * static_cast<size_t>(count));
    ASSERT_EQ(1, pixel_exposure_detail::ExposeLine48ByTable(plain.data(), gains.data(), count, table.data(),
                                                            spread.data(), 1));
    // The return value is the width really used. Without this check a fallback to a narrower form
    // would pass as a test of the wide one. The skip leaves the test at the first count.
    if (pixel_exposure_detail::ExposeLine48ByTable(wide.data(), gains.data(), count, table.data(), spread.data(),
                                                   lanes) != lanes)
      GTEST_SKIP() << "this processor lacks the " << lanes << "-lane form: it is not used here";
    EXPECT_EQ(0, std::memcmp(plain.data(), wide.data(), plain.size() * sizeof(_VEKZPIXEL48)));
  }
}

// Each width is a test of its own, so skipping one the processor lacks does not hide the results
// of the others.
INSTANTIATE_TEST_SUITE_P(Lanes, PixelExposureVectorLine,
                         ::testing::Values(8, pixel_exposure_detail::kGatheredLanes, 32));

TEST_F(PixelExposure, NullLinesSkipOneLineOfEach) {
  const ExposureCase row{"", 1.0, 1.0, 16384, 1000, 2000};
  VekZObjContainer<VekEImageServer> srcHolder(new MemorySourceForTests(VekZRect(0, 0, 4, 3), PF(48)));
  VekZObjContainer<VekEImageServer> mapHolder(new MemorySourceForTests(VekZRect(0, 0, 4, 3), PF(16)));
  auto* src = static_cast<MemorySourceForTests*>(srcHolder.PeekContents());
  auto* map = static_cast<MemorySourceForTests*>(mapHolder.PeekContents());
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) {
      SetChannels(src, x, y, static_cast<uint16_t>(1000 * (y + 1)), 0, 0);
      // Source row y holds 1000 x (y + 1) and its gain is y + 1, so a slip in pairing shows:
      // source row 1 gives 4000 with map row 1, but 2000 with map row 0 and 6000 with map row 2.
      // The factors are left at their defaults, which must apply the map unchanged.
      SetGain(map, x, y, static_cast<uint16_t>(8192 * (y + 1)));
    }
  VekEISFilterPixelExposure stage;
  ASSERT_EQ(0, stage.SetGainMapISContainer(mapHolder));
  ASSERT_EQ(0, stage.SetSrcISContainer(srcHolder));
  EXPECT_EQ(-1, stage.GetLine(nullptr)) << "not open";
  ASSERT_EQ(0, stage.OpenSequentialRead(nullptr, nullptr));
  // A null line still consumes a line of both inputs. If just one of them moved on, the lines
  // after it would be exposed with the wrong gains.
  EXPECT_EQ(0, stage.GetLine(nullptr));
  EXPECT_EQ(1, src->m_Lines);
  EXPECT_EQ(1, map->m_Lines);
  _VEKZPIXEL48 line[4];
  ASSERT_EQ(0, stage.GetLine(line));
  // Row 1 of both: 2000 times gain two.
  EXPECT_EQ(4000, line[0].b);
  EXPECT_EQ(4000, line[3].b);
  ASSERT_EQ(0, stage.CloseSequentialRead());
  EXPECT_EQ(-1, stage.GetLine(line)) << "closed";
  EXPECT_EQ(1, map->m_Closes);
  (void)row;
}

TEST_F(PixelExposure, RefusedFormatsAndMissingMap) {
  VekZObjContainer<VekEImageServer> good(new MemorySourceForTests(VekZRect(0, 0, 4, 3), PF(48)));
  VekZObjContainer<VekEImageServer> bad(new MemorySourceForTests(VekZRect(0, 0, 4, 3), PF(64)));
  VekZObjContainer<VekEImageServer> map(new MemorySourceForTests(VekZRect(0, 0, 4, 3), PF(16)));
  VekEISFilterPixelExposure stage;
  ASSERT_EQ(0, stage.SetSrcISContainer(good));
  EXPECT_EQ(-1, stage.SetSrcISContainer(bad));
  EXPECT_EQ(good.PeekContents(), stage.GetSrc()) << "a refused source leaves the previous one";
  EXPECT_EQ(-1, stage.OpenSequentialRead(nullptr, nullptr)) << "no gain map";
  // A failed open leaves nothing to close, so the close is refused too.
  EXPECT_EQ(-1, stage.CloseSequentialRead());
  EXPECT_EQ(-1, stage.SetGainMapISContainer(good)) << "a 48-bit image is no gain map";
  EXPECT_EQ(nullptr, stage.m_GainMap.PeekContents());
  // An empty container is refused as a gain map, whereas a null source is accepted further down as
  // a way to detach.
  EXPECT_EQ(-1, stage.SetGainMapISContainer(VekZObjContainer<VekEImageServer>()));
  ASSERT_EQ(0, stage.SetGainMapISContainer(map));
  // A failing gain map leaves the source closed again.
  auto* mapSrc = static_cast<MemorySourceForTests*>(map.PeekContents());
  auto* src = static_cast<MemorySourceForTests*>(good.PeekContents());
  // Lines count from 0, so the first read succeeds and the second fails.
  mapSrc->m_FailAt = 1;
  ASSERT_EQ(0, stage.OpenSequentialRead(nullptr, nullptr));
  _VEKZPIXEL48 line[4];
  EXPECT_EQ(0, stage.GetLine(line));
  EXPECT_EQ(-7, stage.GetLine(line)) << "the gain map's failure passes through";
  // A failed line does not close the stage; the caller still has to, and the close succeeds.
  EXPECT_EQ(0, stage.CloseSequentialRead());
  // Equal counts also cover the open refused above for want of a map: the source was not left open
  // there either.
  EXPECT_EQ(src->m_Opens, src->m_Closes);
  EXPECT_EQ(0, stage.SetSrc(nullptr));
  EXPECT_EQ(nullptr, VekEISFilterPixelExposure::Cast(good.PeekContents()));
  EXPECT_EQ(&stage, VekEISFilterPixelExposure::Cast(static_cast<VekEImageServer*>(&stage)));
}

TEST_F(PixelExposure, CacheKeyHoldsTheFactorsNotTheMap) {
  VekZObjContainer<VekEImageServer> src(new KeyedSourceForExposureTests(VekZRect(0, 0, 8, 8), PF(48)));
  VekZObjContainer<VekEImageServer> map1(new MemorySourceForTests(VekZRect(0, 0, 8, 8), PF(16)));
  VekZObjContainer<VekEImageServer> map2(new MemorySourceForTests(VekZRect(0, 0, 8, 8), PF(16)));
  VekEISFilterPixelExposure stage;
  ASSERT_EQ(0, stage.SetSrcISContainer(src));
  ASSERT_EQ(0, stage.SetGainMapISContainer(map1));
  auto keyOf = [&](VekZRect* rect, VekZCacheManKey* rectKey) {
    VekZCacheManKey key;
    EXPECT_EQ(0, stage.GetCacheManKey(&key, rectKey, rect));
    return key;
  };
  const VekZCacheManKey first = keyOf(nullptr, nullptr);
  ASSERT_EQ(0, stage.SetGainMapISContainer(map2));
  // Swapping the map while keeping the factors yields the same key, so whoever caches by this key
  // must tell the maps apart by other means.
  EXPECT_TRUE(first == keyOf(nullptr, nullptr)) << "the gain map does not enter the key";
  stage.SetAdoptFactor(0.5);
  const VekZCacheManKey adopt = keyOf(nullptr, nullptr);
  EXPECT_FALSE(first == adopt);
  stage.SetGainAdjust(0.5);
  // Compared with adopt rather than first, so that the change can come from the adjust factor
  // alone.
  EXPECT_FALSE(adopt == keyOf(nullptr, nullptr));
  // The region key folds the same value and the rectangle grows by one pixel.
  VekZRect rect(2, 3, 6, 7);
  // The key starts non-zero because the source above leaves a zero area key untouched.
  VekZCacheManKey rectKey(1);
  keyOf(&rect, &rectKey);
  EXPECT_EQ(VekZRect(1, 2, 7, 8), rect);
  EXPECT_FALSE(rectKey == VekZCacheManKey(1));
  VekEISFilterPixelExposure detached;
  VekZCacheManKey none;
  EXPECT_EQ(-1, detached.GetCacheManKey(&none, nullptr, nullptr));
}

}  // namespace

// Pixel sizes, colour phases and the conversions between value ranges, each checked against
// an exact integer model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "VekEImageBasicFunctions.h"
#include "VekEImageTypeDefine.h"

namespace {

_VEKZPIXEL64 Max4(uint16_t b, uint16_t g, uint16_t r, uint16_t a) { return {b, g, r, a}; }
_VEKZPIXEL64 MaxAll(uint16_t v) { return {v, v, v, v}; }

TEST(PixelFormat, BytesAndBits) {
  const struct {
    int32_t format;
    int32_t bytes;
  } cases[] = {{16, 2},    {17, 2},    {24, 3},    {32, 4},    {47, 6},    {48, 6},    {50, 6},    {54, 6},
               {64, 8},    {304, 6},   {560, 6},   {4000, 6},  {4001, 10}, {4002, 12}, {4003, 16}, {4010, 14},
               {4011, 18}, {4021, 14}, {4022, 8},  {4026, 22}, {4027, 26}, {4028, 16}, {4029, 20}, {4020, 0},
               {4023, 0},  {4024, 0},  {4025, 0},  {4030, 0},  {4031, 0},  {4032, 0},  {0, 0},     {-1, 0},
               {49, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(VekEImageBasicFunctions::PixelFormat2PixelBytes(c.format), c.bytes) << c.format;
    EXPECT_EQ(VekEImageBasicFunctions::PixelFormat2PixelBits(c.format), 8 * c.bytes) << c.format;
  }
}

TEST(ColorAddress, PhaseOfEachSampleInEachFamily) {
  // address, x, y, phase
  const int32_t cases[][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 1, 2}, {0, 1, 1, 3}, {3, 1, 1, 0},
                              {1, 1, 0, 0}, {2, 3, 5, 1}, {4, 1, 0, 5}, {5, 1, 1, 6}, {7, 0, 1, 5},
                              {8, 1, 1, 11}, {10, 0, 1, 8}, {12, 1, 1, 12}, {-1, 1, 1, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(VekZBV2TypeDefine::PhaseAt(c[0], c[1], c[2]), c[3]) << c[0] << " at " << c[1] << "," << c[2];
  }
}

// One pixel through each overload: the clamp, scaled, constant and table paths.
TEST(ConvertPixelFormat, OnePixelPaths) {
  {  // 64 -> 32 scaled; alpha converted like a colour
    const _VEKZPIXEL64 s[] = {{65535, 32768, 0, 65535}};
    _VEKZPIXEL32 d[1];
    VekEImageBasicFunctions::ConvertPixelFormat(s, d, 1, MaxAll(65535), MaxAll(255));
    EXPECT_EQ(d[0].b, 255);
    EXPECT_EQ(d[0].g, 127);
    EXPECT_EQ(d[0].r, 0);
    EXPECT_EQ(d[0].a, 255);
  }
  {  // 64 -> 32 clamp path: alpha limits are not compared, alpha is clamped to D's
    const _VEKZPIXEL64 s[] = {{300, 20, 255, 300}};
    _VEKZPIXEL32 d[1];
    VekEImageBasicFunctions::ConvertPixelFormat(s, d, 1, Max4(255, 255, 255, 65535), MaxAll(255));
    EXPECT_EQ(d[0].b, 255);
    EXPECT_EQ(d[0].g, 20);
    EXPECT_EQ(d[0].a, 255);
  }
  {  // 32 -> 64: alpha limits compared, so differing alpha scales everything
    const _VEKZPIXEL32 s[] = {{255, 128, 0, 255}};
    _VEKZPIXEL64 d[1];
    VekEImageBasicFunctions::ConvertPixelFormat(s, d, 1, MaxAll(255), Max4(255, 255, 255, 65535));
    EXPECT_EQ(d[0].b, 255);
    EXPECT_EQ(d[0].g, 128);
    EXPECT_EQ(d[0].a, 65535);
  }
  {  // 24 -> 64 and 48 -> 64: the destination's alpha is D's alpha
    const _VEKZPIXEL24 s24[] = {{1, 2, 3}};
    const _VEKZPIXEL48 s48[] = {{1, 2, 3}};
    _VEKZPIXEL64 d[2];
    VekEImageBasicFunctions::ConvertPixelFormat(s24, d, 1, MaxAll(255), Max4(4095, 4095, 4095, 777));
    VekEImageBasicFunctions::ConvertPixelFormat(s48, d + 1, 1, MaxAll(4095), Max4(4095, 4095, 4095, 778));
    EXPECT_EQ(d[0].b, 1 * 4095 / 255);
    EXPECT_EQ(d[0].a, 777);
    EXPECT_EQ(d[1].r, 3);
    EXPECT_EQ(d[1].a, 778);
  }
  {  // 24 -> 48, 48 -> 48 and 64 -> 48 scale exactly and clamp
    const _VEKZPIXEL24 s24[] = {{255, 1, 0}};
    const _VEKZPIXEL48 s48[] = {{4095, 2048, 5000}};
    const _VEKZPIXEL64 s64[] = {{2000, 999, 0, 7}};
    _VEKZPIXEL48 d[3];
    VekEImageBasicFunctions::ConvertPixelFormat(s24, d, 1, MaxAll(255), MaxAll(65535));
    VekEImageBasicFunctions::ConvertPixelFormat(s48, d + 1, 1, MaxAll(4095), MaxAll(65535));
    VekEImageBasicFunctions::ConvertPixelFormat(s64, d + 2, 1, MaxAll(1000), MaxAll(1000));
    EXPECT_EQ(d[0].b, 65535);
    EXPECT_EQ(d[0].g, 257);
    EXPECT_EQ(d[1].b, 65535);
    EXPECT_EQ(d[1].g, 2048 * 65535 / 4095);
    EXPECT_EQ(d[1].r, 65535);  // above S: limited to D
    EXPECT_EQ(d[2].b, 1000);
    EXPECT_EQ(d[2].g, 999);
  }
  {  // 64 -> 64 scaled through alpha's limits, products near 2^32 (65535 x 65535)
    const _VEKZPIXEL64 s[] = {{65535, 65534, 1, 65535}};
    _VEKZPIXEL64 d[1];
    VekEImageBasicFunctions::ConvertPixelFormat(s, d, 1, Max4(65535, 65535, 65535, 3), MaxAll(65535));
    EXPECT_EQ(d[0].b, 65535);
    EXPECT_EQ(d[0].g, 65534);
    EXPECT_EQ(d[0].r, 1);
    EXPECT_EQ(d[0].a, 65535);
  }
  {  // 64 -> 64 with equal limits clamps every channel, alpha too
    const _VEKZPIXEL64 s[] = {{5000, 10, 4096, 9999}};
    _VEKZPIXEL64 d[1];
    VekEImageBasicFunctions::ConvertPixelFormat(s, d, 1, MaxAll(4095), MaxAll(4095));
    EXPECT_EQ(d[0].b, 4095);
    EXPECT_EQ(d[0].g, 10);
    EXPECT_EQ(d[0].a, 4095);
  }
  {  // 48 -> 32 at 4087 / 255, alpha the low 8 bits of D's alpha
    const _VEKZPIXEL48 s[] = {{4087, 4086, 5000}, {16, 0, 65535}};
    _VEKZPIXEL32 d[2];
    VekEImageBasicFunctions::ConvertPixelFormat(s, d, 2, MaxAll(4087), Max4(255, 255, 255, 0x1A5));
    EXPECT_EQ(d[0].b, 255);
    EXPECT_EQ(d[0].g, 254);
    EXPECT_EQ(d[0].r, 255);
    EXPECT_EQ(d[1].b, 0);
    EXPECT_EQ(d[1].r, 255);
    EXPECT_EQ(d[0].a, 0xA5);
  }
  {  // 32 -> 48 at 255 / 4087 through the table
    const _VEKZPIXEL32 s[] = {{255, 1, 0, 9}};
    _VEKZPIXEL48 d[1];
    VekEImageBasicFunctions::ConvertPixelFormat(s, d, 1, MaxAll(255), MaxAll(4087));
    EXPECT_EQ(d[0].b, 4087);
    EXPECT_EQ(d[0].g, 16);
    EXPECT_EQ(d[0].r, 0);
  }
  {  // red first
    const _VEKZPIXEL32 s[] = {{10, 20, 30, 40}};
    _VEKZPIXEL48 d[1];
    VekEImageBasicFunctions::ConvertPixelFormat2RGB(s, d, 1, MaxAll(255), MaxAll(255));
    EXPECT_EQ(d[0].b, 30);
    EXPECT_EQ(d[0].g, 20);
    EXPECT_EQ(d[0].r, 10);
  }
}

TEST(ConvertPixelFormat, CountZeroOrLessWritesNothing) {
  const _VEKZPIXEL48 s[] = {{1, 2, 3}};
  _VEKZPIXEL32 d[1] = {{9, 9, 9, 9}};
  VekEImageBasicFunctions::ConvertPixelFormat(s, d, 0, MaxAll(4087), MaxAll(255));
  VekEImageBasicFunctions::ConvertPixelFormatWithoutLimit(s, d, -3, MaxAll(4087), MaxAll(255));
  EXPECT_EQ(d[0].b, 9);
  EXPECT_EQ(d[0].a, 9);
}

// A source maximum of 0 must not divide: the channel gives 0, the others convert.
TEST(ConvertPixelFormat, ZeroSourceMaximumGivesZero) {
  const _VEKZPIXEL48 s48[] = {{100, 100, 100}};
  const _VEKZPIXEL32 s32[] = {{100, 100, 100, 100}};
  _VEKZPIXEL48 d48[1];
  _VEKZPIXEL32 d32[1];
  _VEKZPIXEL64 d64[1];
  VekEImageBasicFunctions::ConvertPixelFormat(s48, d48, 1, Max4(0, 200, 200, 0), MaxAll(400));
  EXPECT_EQ(d48[0].b, 0);
  EXPECT_EQ(d48[0].g, 200);
  VekEImageBasicFunctions::ConvertPixelFormat(s48, d32, 1, Max4(0, 200, 200, 0), MaxAll(255));
  EXPECT_EQ(d32[0].b, 0);
  EXPECT_EQ(d32[0].g, 127);
  VekEImageBasicFunctions::ConvertPixelFormat(s32, d64, 1, Max4(200, 200, 200, 0), MaxAll(400));
  EXPECT_EQ(d64[0].a, 0);
  EXPECT_EQ(d64[0].b, 200);
  VekEImageBasicFunctions::ConvertPixelFormat2RGB(s32, d48, 1, Max4(200, 0, 200, 0), MaxAll(400));
  EXPECT_EQ(d48[0].g, 0);
  VekEImageBasicFunctions::ConvertPixelFormatWithoutLimit(s48, d32, 1, Max4(0, 200, 9000, 0), MaxAll(255));
  EXPECT_EQ(d32[0].b, 0);
  EXPECT_EQ(d32[0].g, 127);  // (99 + 100 x 255) / 200
  VekEImageBasicFunctions::ConvertPixelFormatWithoutLimit(s48, d32, 1, Max4(0, 200, 200, 0), MaxAll(255));
  EXPECT_EQ(d32[0].b, 0);
  EXPECT_EQ(d32[0].r, 127);
}

// Every input value against the exact quotients.
TEST(ConvertPixelFormat, EveryValueAgreesWithModel) {
  std::vector<_VEKZPIXEL48> s48(65536);
  for (uint32_t v = 0; v < 65536; ++v) s48[v] = {static_cast<uint16_t>(v), static_cast<uint16_t>(v), 0};
  std::vector<_VEKZPIXEL32> d32(65536);
  VekEImageBasicFunctions::ConvertPixelFormat(s48.data(), d32.data(), 65536, MaxAll(4087), MaxAll(255));
  for (uint32_t v = 0; v < 65536; ++v) {
    ASSERT_EQ(d32[v].b, std::min<uint32_t>(v * 255 / 4087, 255)) << v;
  }

  std::vector<_VEKZPIXEL32> s32(256);
  for (uint32_t v = 0; v < 256; ++v) s32[v] = {static_cast<uint8_t>(v), 0, static_cast<uint8_t>(v), 0};
  std::vector<_VEKZPIXEL48> d48(256);
  VekEImageBasicFunctions::ConvertPixelFormat(s32.data(), d48.data(), 256, MaxAll(255), MaxAll(4087));
  for (uint32_t v = 0; v < 256; ++v) ASSERT_EQ(d48[v].r, v * 4087 / 255) << v;

  // The reciprocal path: never above the exact quotient, at most one below.
  for (uint16_t srcMax : {uint16_t{65535}, uint16_t{4095}, uint16_t{1000}, uint16_t{3}, uint16_t{1}}) {
    VekEImageBasicFunctions::ConvertPixelFormat(s48.data(), d32.data(), 65536, MaxAll(srcMax), MaxAll(255));
    for (uint32_t v = 0; v < 65536; ++v) {
      const uint32_t exact = std::min<uint32_t>(v * 255 / srcMax, 255);
      ASSERT_LE(d32[v].b, exact) << srcMax << " " << v;
      ASSERT_GE(d32[v].b + 1u, exact) << srcMax << " " << v;
    }
    std::vector<_VEKZPIXEL48> up(256);
    VekEImageBasicFunctions::ConvertPixelFormat(s32.data(), up.data(), 256, MaxAll(255), MaxAll(srcMax));
    for (uint32_t v = 0; v < 256; ++v) {
      const uint32_t exact = std::min<uint32_t>(v * srcMax / 255, srcMax);
      ASSERT_LE(up[v].b, exact) << srcMax << " " << v;
      ASSERT_GE(up[v].b + 1u, exact) << srcMax << " " << v;
    }
  }
}

// Long 8-bit runs take per-run tables; each pixel must come out as in a short run.
TEST(ConvertPixelFormat, LongRunEqualsShortRuns) {
  std::vector<_VEKZPIXEL32> src(3000);
  for (size_t i = 0; i < src.size(); ++i) {
    src[i] = {static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 13 + 5), static_cast<uint8_t>(i >> 3), 0};
  }
  for (const _VEKZPIXEL64 dstMax : {MaxAll(4095), MaxAll(65535), Max4(1000, 3, 65535, 0), MaxAll(4087)}) {
    for (const _VEKZPIXEL64 srcMax : {MaxAll(255), Max4(255, 100, 1, 0)}) {
      std::vector<_VEKZPIXEL48> run(src.size()), single(src.size());
      VekEImageBasicFunctions::ConvertPixelFormat(src.data(), run.data(), static_cast<int32_t>(src.size()), srcMax, dstMax);
      for (size_t i = 0; i < src.size(); ++i) {
        VekEImageBasicFunctions::ConvertPixelFormat(&src[i], &single[i], 1, srcMax, dstMax);
        ASSERT_EQ(run[i].b, single[i].b) << i;
        ASSERT_EQ(run[i].g, single[i].g) << i;
        ASSERT_EQ(run[i].r, single[i].r) << i;
      }
    }
  }
}

// Long 16-bit runs take per-run tables too, cut after the source maximum: values above it
// (and every value of a channel whose maximum is 0) must come out as in a short run.
TEST(ConvertPixelFormat, LongSixteenBitRunEqualsShortRuns) {
  std::vector<_VEKZPIXEL48> src(70000);
  for (size_t i = 0; i < src.size(); ++i) {
    src[i] = {static_cast<uint16_t>(i), static_cast<uint16_t>(i * 7919 + 3), static_cast<uint16_t>(i % 5)};
  }
  for (const _VEKZPIXEL64 srcMax : {MaxAll(4095), Max4(3, 0, 1, 0), Max4(65535, 4087, 2, 0), Max4(1, 1000, 0, 0)}) {
    for (const _VEKZPIXEL64 dstMax : {Max4(255, 255, 255, 0x1FF), Max4(255, 7, 200, 0)}) {
      std::vector<_VEKZPIXEL32> run(src.size()), single(src.size());
      VekEImageBasicFunctions::ConvertPixelFormat(src.data(), run.data(), static_cast<int32_t>(src.size()), srcMax, dstMax);
      for (size_t i = 0; i < src.size(); ++i) {
        VekEImageBasicFunctions::ConvertPixelFormat(&src[i], &single[i], 1, srcMax, dstMax);
        ASSERT_EQ(run[i].b, single[i].b) << i;
        ASSERT_EQ(run[i].g, single[i].g) << i;
        ASSERT_EQ(run[i].r, single[i].r) << i;
        ASSERT_EQ(run[i].a, single[i].a) << i;
      }
    }
  }
}

// The scaled path's fast forms (four channels in double precision, the integer reciprocal):
// 16-bit values over the whole range (8-bit: every value), in every channel and alpha, must
// come out as the former dividing form gives them, for maxima at the ends of each range (0, 1, 2, powers of two and their neighbours,
// 4087, 65535) and for mixed ones.
TEST(ConvertPixelFormat, MultiplyingScaledPathEqualsDividing) {
  struct Limits {
    _VEKZPIXEL64 src, dst;
  };
  const Limits cases[] = {
      {MaxAll(65535), MaxAll(255)},           {MaxAll(4087), MaxAll(65535)},
      {MaxAll(65535), MaxAll(65534)},         {MaxAll(65534), MaxAll(65535)},
      {Max4(0, 1, 2, 3), MaxAll(65535)},      {Max4(3, 2, 1, 0), Max4(255, 0x1FF, 1, 65535)},
      {Max4(255, 256, 257, 32768), MaxAll(255)}, {Max4(32767, 32769, 4095, 4096), Max4(7, 4087, 65535, 255)},
      {Max4(1000, 65535, 4087, 255), Max4(65535, 1, 0, 2)}, {Max4(12345, 54321, 3, 65533), Max4(999, 65535, 7, 4095)},
  };
  // Every value up to 4095 and from 65024 up, every fifth between (each channel takes them
  // in another order); the 8-bit sources every value in every channel.
  std::vector<uint16_t> values;
  for (uint32_t v = 0; v < 65536; v += v < 4096 || v >= 65024 ? 1 : 5) values.push_back(static_cast<uint16_t>(v));
  const size_t count = values.size();
  std::vector<_VEKZPIXEL64> s64(count);
  std::vector<_VEKZPIXEL48> s48(count);
  std::vector<_VEKZPIXEL32> s32(count);
  std::vector<_VEKZPIXEL24> s24(count);
  for (size_t i = 0; i < count; ++i) {
    const uint16_t a = values[i], b = values[(i * 40503u) % count], c = values[count - 1 - i];
    s64[i] = {a, b, c, values[(i * 7919u) % count]};
    s48[i] = {b, c, a};
    s32[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i * 13u), static_cast<uint8_t>(i * 7u)};
    s24[i] = {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), static_cast<uint8_t>(i * 29u)};
  }
  const auto same = [](const auto& fast, const auto& plain, const Limits& l, const char* what) {
    for (size_t i = 0; i < fast.size(); ++i) {
      ASSERT_EQ(fast[i].b, plain[i].b) << what << " pixel " << i << " src max " << l.src.b << " dst max " << l.dst.b;
      ASSERT_EQ(fast[i].g, plain[i].g) << what << " pixel " << i << " src max " << l.src.g << " dst max " << l.dst.g;
      ASSERT_EQ(fast[i].r, plain[i].r) << what << " pixel " << i << " src max " << l.src.r << " dst max " << l.dst.r;
      if constexpr (sizeof(fast[i]) == 4 || sizeof(fast[i]) == 8) {
        ASSERT_EQ(fast[i].a, plain[i].a) << what << " pixel " << i << " src max " << l.src.a << " dst max " << l.dst.a;
      }
    }
  };
  // The fastest and the multiplying form of one overload against the dividing one over the
  // whole source.
  const auto both = [&](const auto& src, auto dstPixel, const Limits& l, const char* what) {
    using Dst = decltype(dstPixel);
    std::vector<Dst> fast(src.size()), multiplied(src.size()), plain(src.size());
    const int32_t n = static_cast<int32_t>(src.size());
    VekEImageBasicFunctions::ConvertPixelFormat(src.data(), fast.data(), n, l.src, l.dst);
    VekEImageBasicFunctions::SetConvertForm(VekEImageBasicFunctions::CF_MULTIPLY);
    VekEImageBasicFunctions::ConvertPixelFormat(src.data(), multiplied.data(), n, l.src, l.dst);
    VekEImageBasicFunctions::SetConvertForm(VekEImageBasicFunctions::CF_DIVIDE);
    VekEImageBasicFunctions::ConvertPixelFormat(src.data(), plain.data(), n, l.src, l.dst);
    VekEImageBasicFunctions::SetConvertForm(VekEImageBasicFunctions::CF_FASTEST);
    same(fast, plain, l, what);
    same(multiplied, plain, l, what);
  };
  for (const Limits& l : cases) {
    both(s64, _VEKZPIXEL32{}, l, "64->32");
    both(s64, _VEKZPIXEL48{}, l, "64->48");
    both(s64, _VEKZPIXEL64{}, l, "64->64");
    both(s48, _VEKZPIXEL48{}, l, "48->48");
    both(s48, _VEKZPIXEL64{}, l, "48->64");
    both(s32, _VEKZPIXEL64{}, l, "32->64");
    both(s24, _VEKZPIXEL48{}, l, "24->48");
    both(s24, _VEKZPIXEL64{}, l, "24->64");
    if (HasFatalFailure()) return;
  }
}

TEST(ConvertPixelFormatWithoutLimit, TableAgreesWithModelAndRebuilds) {
  std::vector<_VEKZPIXEL48> s(4088);
  for (uint32_t v = 0; v <= 4087; ++v) s[v] = {static_cast<uint16_t>(v), static_cast<uint16_t>(v), static_cast<uint16_t>(v)};
  std::vector<_VEKZPIXEL32> d(4088);
  VekEImageBasicFunctions::ConvertPixelFormatWithoutLimit(s.data(), d.data(), 4088, MaxAll(4087), Max4(255, 255, 255, 0x180));
  for (uint32_t v = 0; v <= 4087; ++v) {
    ASSERT_EQ(d[v].g, (2043 + v * 255) / 4087) << v;
    ASSERT_EQ(d[v].a, 0x80);
  }
  EXPECT_EQ(d[2043].b, 127);
  EXPECT_EQ(d[4087].r, 255);

  // Same source maxima, another destination blue: the table is rebuilt.
  VekEImageBasicFunctions::ConvertPixelFormatWithoutLimit(s.data(), d.data(), 4088, MaxAll(4087), Max4(127, 255, 255, 0));
  EXPECT_EQ(d[4087].b, 127);
  EXPECT_EQ(d[4087].g, 255);
  EXPECT_EQ(d[2043].b, (2043 + 2043 * 127) / 4087);

  // Equal limits: the low 8 bits.
  const _VEKZPIXEL48 one[] = {{0x1234, 7, 255}};
  VekEImageBasicFunctions::ConvertPixelFormatWithoutLimit(one, d.data(), 1, MaxAll(4095), MaxAll(4095));
  EXPECT_EQ(d[0].b, 0x34);
  EXPECT_EQ(d[0].g, 7);

  // Maxima above the table: rounded through the reciprocal.
  const _VEKZPIXEL48 big[] = {{65535, 32767, 0}};
  VekEImageBasicFunctions::ConvertPixelFormatWithoutLimit(big, d.data(), 1, MaxAll(65535), MaxAll(255));
  EXPECT_GE(d[0].b, 254);
  EXPECT_EQ(d[0].g, 127);
  EXPECT_EQ(d[0].r, 0);
}

// A value above the source maximum is read at the maximum, never from entries the table
// kept from an earlier, larger maximum.
TEST(ConvertPixelFormatWithoutLimit, ValueAboveMaximumTakenAtMaximum) {
  const _VEKZPIXEL48 fill[] = {{4000, 4000, 4000}};
  _VEKZPIXEL32 d[1];
  VekEImageBasicFunctions::ConvertPixelFormatWithoutLimit(fill, d, 1, MaxAll(4095), MaxAll(200));
  const _VEKZPIXEL48 over[] = {{4000, 101, 100}};
  VekEImageBasicFunctions::ConvertPixelFormatWithoutLimit(over, d, 1, MaxAll(100), MaxAll(255));
  EXPECT_EQ(d[0].b, 255);
  EXPECT_EQ(d[0].g, 255);
  EXPECT_EQ(d[0].r, 255);
}

// Threads with different maxima share the table: each run is converted with its own.
TEST(ConvertPixelFormatWithoutLimit, ThreadsWithDifferentMaxima) {
  std::vector<_VEKZPIXEL48> s(4096);
  for (uint32_t v = 0; v < 4096; ++v) s[v] = {static_cast<uint16_t>(v & 1023), static_cast<uint16_t>(v & 1023), 0};
  bool ok[2] = {true, true};
  auto run = [&](int k, uint16_t dstMax) {
    std::vector<_VEKZPIXEL32> d(4096);
    for (int pass = 0; pass < 200; ++pass) {
      VekEImageBasicFunctions::ConvertPixelFormatWithoutLimit(s.data(), d.data(), 4096, MaxAll(1023), MaxAll(dstMax));
      for (uint32_t v = 0; v < 4096; ++v) {
        if (d[v].b != (511 + (v & 1023) * dstMax) / 1023) ok[k] = false;
      }
    }
  };
  std::thread a(run, 0, 255), b(run, 1, 100);
  a.join();
  b.join();
  EXPECT_TRUE(ok[0]);
  EXPECT_TRUE(ok[1]);
}

}  // namespace

namespace {

// Converts with the vector form of the reciprocal paths and with the former one, the
// destination framed by guard pixels on both sides, and compares every byte.
template <class Src, class Dst, class Convert>
void LineVectorAgrees(const std::vector<Src>& src, int32_t count, const _VEKZPIXEL64& s, const _VEKZPIXEL64& d,
                      Convert convert, const char* what) {
  constexpr int32_t kGuard = 4;
  std::vector<Dst> fast(static_cast<size_t>(std::max(count, 0)) + 2 * kGuard), plain(fast.size());
  std::memset(fast.data(), 0xA5, fast.size() * sizeof(Dst));
  std::memset(plain.data(), 0xA5, plain.size() * sizeof(Dst));
  // The source exactly count pixels long, so that a read beyond it meets the sanitizers.
  const std::vector<Src> exact(src.begin(), src.begin() + std::max(count, 0));
  convert(exact.data(), fast.data() + kGuard, count, s, d);
  VekEImageBasicFunctions::SetLineConvertVector(false);
  convert(exact.data(), plain.data() + kGuard, count, s, d);
  VekEImageBasicFunctions::SetLineConvertVector(true);
  const auto* f = reinterpret_cast<const unsigned char*>(fast.data());
  const auto* p = reinterpret_cast<const unsigned char*>(plain.data());
  for (size_t i = 0; i < fast.size() * sizeof(Dst); ++i) {
    ASSERT_EQ(f[i], p[i]) << what << " count " << count << " byte " << i << " (pixel " << i / sizeof(Dst) << " of "
                          << kGuard << " guards, then the run) src max " << s.b << "/" << s.g << "/" << s.r << "/"
                          << s.a << " dst max " << d.b << "/" << d.g << "/" << d.r << "/" << d.a;
  }
}

}  // namespace

// 32->48 and the no-limit 48->32 at maxima that take their reciprocal and table paths: the
// vector form against the former one, byte for byte, at widths either side of each eight-pixel
// step and of the former form's table run, with every 8-bit level in each channel and 16-bit
// values below, at and above the maxima.
TEST(LineConvertVector, ReciprocalPathsAgreeWithFormerForm) {
  std::vector<_VEKZPIXEL32> s32(1100);
  for (size_t i = 0; i < s32.size(); ++i) {
    s32[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i % 256), static_cast<uint8_t>(i * 7 + 3),
              static_cast<uint8_t>(i * 13)};
  }
  s32[0] = {0, 0, 0, 0};
  s32[1] = {255, 255, 255, 255};
  std::vector<_VEKZPIXEL48> s48(1100);
  const uint16_t edges[] = {0, 1, 2, 127, 128, 254, 255, 256, 4086, 4087, 4095, 4096, 4097, 8999, 9000, 9001,
                            32767, 32768, 65533, 65534, 65535};
  for (size_t i = 0; i < s48.size(); ++i) {
    const size_t e = sizeof(edges) / sizeof(edges[0]);
    s48[i] = {i < 3 * e ? edges[i % e] : static_cast<uint16_t>(i * 2654435761u >> 16),
              static_cast<uint16_t>(i < 3 * e ? edges[(i + 5) % e] : i * 40503u),
              static_cast<uint16_t>(i < 3 * e ? edges[(i + 11) % e] : 65535 - i * 59)};
  }
  const int32_t widths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 23, 31, 33, 1023, 1024, 1025, 1099};
  const struct {
    _VEKZPIXEL64 s, d;
  } to48[] = {{MaxAll(255), MaxAll(65535)},  {MaxAll(255), MaxAll(4095)},         {MaxAll(255), MaxAll(1)},
              {MaxAll(1), MaxAll(65535)},    {Max4(0, 255, 7, 255), MaxAll(65535)}, {Max4(200, 100, 255, 9), Max4(65535, 4087, 300, 0)},
              {MaxAll(1000), MaxAll(65535)}, {MaxAll(3), Max4(65535, 2, 0, 65535)}};
  const struct {
    _VEKZPIXEL64 s, d;
  } to32[] = {{MaxAll(65535), Max4(255, 255, 255, 255)}, {MaxAll(4096), Max4(255, 255, 255, 0)},
              {Max4(65535, 4096, 9000, 0), Max4(255, 128, 1, 0x1FF)}, {Max4(1, 65535, 0, 0), Max4(65535, 255, 255, 7)},
              {MaxAll(65535), MaxAll(65534)},             {Max4(4095, 4095, 65535, 0), Max4(255, 65535, 3, 255)}};
  const auto c32 = [](const _VEKZPIXEL32* s, _VEKZPIXEL48* d, int32_t n, _VEKZPIXEL64 a, _VEKZPIXEL64 b) {
    VekEImageBasicFunctions::ConvertPixelFormat(s, d, n, a, b);
  };
  const auto c48 = [](const _VEKZPIXEL48* s, _VEKZPIXEL32* d, int32_t n, _VEKZPIXEL64 a, _VEKZPIXEL64 b) {
    VekEImageBasicFunctions::ConvertPixelFormatWithoutLimit(s, d, n, a, b);
  };
  for (const int32_t w : widths) {
    for (const auto& c : to48) LineVectorAgrees<_VEKZPIXEL32, _VEKZPIXEL48>(s32, w, c.s, c.d, c32, "32->48");
    for (const auto& c : to32) LineVectorAgrees<_VEKZPIXEL48, _VEKZPIXEL32>(s48, w, c.s, c.d, c48, "48->32");
    if (HasFatalFailure()) return;
  }
  // The no-limit table path's maxima (every colour maximum below 4096): the computed entries
  // against the shared table's, also for a channel of maximum 0 or 1, powers of two,
  // destination maxima above 8 bits (their low 8 bits) and values above the source maximum.
  const struct {
    _VEKZPIXEL64 s, d;
  } table32[] = {{MaxAll(4087), Max4(255, 255, 255, 255)}, {MaxAll(4095), Max4(255, 255, 255, 0x180)},
                 {Max4(0, 1, 2, 0), Max4(255, 255, 255, 7)},   {Max4(4095, 2048, 1024, 0), Max4(65535, 4095, 256, 255)},
                 {Max4(255, 3, 4094, 9), Max4(255, 0, 1, 0)},   {Max4(1000, 4087, 7, 0), Max4(127, 255, 65534, 255)}};
  for (const int32_t w : widths) {
    for (const auto& c : table32) LineVectorAgrees<_VEKZPIXEL48, _VEKZPIXEL32>(s48, w, c.s, c.d, c48, "48->32 table");
    if (HasFatalFailure()) return;
  }
  // Every value of a 12-bit source at maxima of each size, each value in each channel.
  std::vector<_VEKZPIXEL48> every(4096 + 64);
  for (size_t i = 0; i < every.size(); ++i)
    every[i] = {static_cast<uint16_t>(i), static_cast<uint16_t>(4095 - i % 4096), static_cast<uint16_t>(i * 3 % 4099)};
  for (const uint16_t m : {uint16_t{1}, uint16_t{3}, uint16_t{255}, uint16_t{256}, uint16_t{1023}, uint16_t{2047},
                           uint16_t{3001}, uint16_t{4087}, uint16_t{4095}}) {
    for (const uint16_t to : {uint16_t{1}, uint16_t{255}, uint16_t{4095}, uint16_t{65535}}) {
      LineVectorAgrees<_VEKZPIXEL48, _VEKZPIXEL32>(every, static_cast<int32_t>(every.size()), MaxAll(m), MaxAll(to), c48,
                                                   "48->32 table, every value");
      if (HasFatalFailure()) return;
    }
  }
  // Nothing is written for an empty or negative count.
  for (const int32_t w : {0, -5}) {
    LineVectorAgrees<_VEKZPIXEL32, _VEKZPIXEL48>(s32, w, MaxAll(255), MaxAll(65535), c32, "32->48 empty");
    LineVectorAgrees<_VEKZPIXEL48, _VEKZPIXEL32>(s48, w, MaxAll(65535), MaxAll(255), c48, "48->32 empty");
  }
}

// The no-limit table path's computed form over every source maximum of the table with an 8-bit
// destination, and over every destination maximum to 255 at two source maxima: each value
// from 0 to one past the maximum against the model ((S - 1) / 2 + v x D) / S (equal limits:
// the value's low 8 bits).
TEST(LineConvertVector, NoLimitTableFormEveryMaximum) {
  std::vector<_VEKZPIXEL48> s(4097 + 8);
  std::vector<_VEKZPIXEL32> d(s.size());
  const auto check = [&](uint16_t srcMax, uint16_t dstMax) {
    const int32_t n = srcMax + 2;
    for (int32_t v = 0; v < n; ++v)
      s[v] = {static_cast<uint16_t>(v), static_cast<uint16_t>(srcMax - v / 2), static_cast<uint16_t>(n - 1 - v)};
    VekEImageBasicFunctions::ConvertPixelFormatWithoutLimit(s.data(), d.data(), n, MaxAll(srcMax), MaxAll(dstMax));
    const auto model = [&](uint32_t v) {
      if (srcMax == dstMax) return static_cast<uint8_t>(v);  // equal limits: the low 8 bits
      v = std::min<uint32_t>(v, srcMax);
      return static_cast<uint8_t>(srcMax == 0 ? 0 : ((srcMax - 1u) / 2u + v * dstMax) / srcMax);
    };
    for (int32_t v = 0; v < n; ++v) {
      ASSERT_EQ(d[v].b, model(s[v].b)) << "S " << srcMax << " D " << dstMax << " v " << s[v].b;
      ASSERT_EQ(d[v].g, model(s[v].g)) << "S " << srcMax << " D " << dstMax << " v " << s[v].g;
      ASSERT_EQ(d[v].r, model(s[v].r)) << "S " << srcMax << " D " << dstMax << " v " << s[v].r;
      ASSERT_EQ(d[v].a, static_cast<uint8_t>(dstMax));
    }
  };
  for (uint32_t m = 0; m < 4096; ++m) {
    check(static_cast<uint16_t>(m), 255);
    if (HasFatalFailure()) return;
  }
  for (uint32_t to = 0; to <= 255; ++to) {
    check(4087, static_cast<uint16_t>(to));
    check(4095, static_cast<uint16_t>(to));
    if (HasFatalFailure()) return;
  }
}

// The front-end and back-end converters: settings, the line conversions of each format pair,
// the profile taken from the source's record, over-sampling written into the profile, the
// additional conversion, the converted source maximum and the cache key.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ServerTestSupport.h"
#include "TestSizes.h"
#include "VekEISThread.h"
#include "VekEImageBasicFunctions.h"
#include "VekEImageServerFilterBackEnd.h"
#include "VekEImageServerFilterFrontEnd.h"
#include "VekZCacheManKey.h"
#include "VekZColorNonlinear.h"
#include "VekZColorProfile.h"

namespace {

bool FrontBackSamePixel(const _VEKZPIXEL64& a, const _VEKZPIXEL64& b) {
  return a.b == b.b && a.g == b.g && a.r == b.r && a.a == b.a;
}

TEST(ImageServerFilterFrontBackEnd, SettingsTable) {
  VekEImageServerFilterFrontEnd front;
  VekEImageServerFilterBackEnd back;
  EXPECT_EQ(VekEImageTypeDefine::PF_48, front.GetPixelFormat());
  EXPECT_EQ(VekEImageTypeDefine::PF_32, back.GetPixelFormat());
  EXPECT_TRUE(FrontBackSamePixel(_VEKZPIXEL64{65535, 65535, 65535, 65535}, front.GetPixelMaxValue()));
  EXPECT_TRUE(FrontBackSamePixel(_VEKZPIXEL64{255, 255, 255, 255}, back.GetPixelMaxValue()));
  EXPECT_EQ(1, front.GetAutoProfileBySrc());
  EXPECT_EQ(1, back.GetAutoProfileBySrc());

  const struct {
    VekEImageTypeDefine::_PIXEL_FORMAT format;
    int16_t front, back;
  } formats[] = {{VekEImageTypeDefine::PF_24, -1, -1}, {VekEImageTypeDefine::PF_32, -1, 0},
                 {VekEImageTypeDefine::PF_48, 0, 0},   {VekEImageTypeDefine::PF_64, 0, 0},
                 {VekEImageTypeDefine::PF_16, -1, -1}};
  for (const auto& c : formats) {
    VekEImageServerFilterFrontEnd f;
    VekEImageServerFilterBackEnd b;
    EXPECT_EQ(c.front, f.SetPixelFormat(c.format)) << c.format;
    EXPECT_EQ(c.back, b.SetPixelFormat(c.format)) << c.format;
    EXPECT_EQ(c.front == 0 ? c.format : VekEImageTypeDefine::PF_48, f.GetPixelFormat());
    EXPECT_EQ(c.back == 0 ? c.format : VekEImageTypeDefine::PF_32, b.GetPixelFormat());
  }

  EXPECT_EQ(-1, front.SetPixelMaxValue(_VEKZPIXEL64{255, 255, 254, 0}));
  EXPECT_TRUE(FrontBackSamePixel(_VEKZPIXEL64{65535, 65535, 65535, 65535}, front.GetPixelMaxValue()));
  EXPECT_EQ(0, front.SetPixelMaxValue(_VEKZPIXEL64{1023, 1023, 1023, 0}));
  EXPECT_TRUE(FrontBackSamePixel(_VEKZPIXEL64{1023, 1023, 1023, 0}, front.GetPixelMaxValue()));

  const struct {
    uint8_t flag;
    uint8_t hueSave;
    int32_t luminance;
  } limits[] = {{0, 0, -1}, {1, 1, 0}, {0, 0, -1}};
  for (const auto& c : limits) {
    EXPECT_EQ(0, front.SetHueSaveColorLimit(c.flag));
    EXPECT_EQ(c.hueSave, front.GetHueSaveColorLimit());
    EXPECT_EQ(c.luminance, front.GetColorLimitLuminanceFact());
    EXPECT_EQ(128, front.GetColorLimitHueFact());
  }

  EXPECT_EQ(0, back.SetOverSamplingRate(16));
  EXPECT_EQ(-1, back.SetOverSamplingRate(4));
  EXPECT_EQ(16, back.m_OverSamplingRate);
  EXPECT_EQ(0, back.SetOverSamplingRate(1));
  EXPECT_EQ(-1, back.SetOverSamplingRate(0));
  EXPECT_EQ(1, back.m_OverSamplingRate);
}

using ImageServerFilterFrontBackEndTest = ServerEnvForTests;

// Front end with its defaults over 32-bit pixels of maximum 255: 48-bit lines scaled to
// 65535; a back end with its defaults turns them back into the same 32-bit pixels.
TEST_F(ImageServerFilterFrontBackEndTest, FrontAndBackEndRoundTrip) {
  MemorySourceForTests src(VekZRect(2, 1, 41, 17), VekEImageTypeDefine::PF_32);
  src.FillPattern(5);
  for (size_t i = 3; i < src.m_Pixels.size(); i += 4) src.m_Pixels[i] = 255;
  // Every record carries a profile: without the automatic profile the ends only scale.
  VekEImageServerFilterFrontEnd front;
  front.SetAutoProfileBySrc(0);
  ASSERT_EQ(0, front.SetSrc(&src));
  std::vector<unsigned char> lines;
  ASSERT_EQ(0, ReadLines(&front, nullptr, 39, 16, &lines));
  const _VEKZPIXEL48* p = reinterpret_cast<const _VEKZPIXEL48*>(lines.data());
  for (int32_t i = 0; i < 39 * 16; ++i) {
    const unsigned char* s = &src.m_Pixels[static_cast<size_t>(i) * 4];
    // The scaling multiplies by a reciprocal: at most one below the exact value.
    const uint16_t got[3] = {p[i].b, p[i].g, p[i].r};
    for (int c = 0; c < 3; ++c) {
      ASSERT_LE(got[c], s[c] * 257);
      ASSERT_GE(got[c] + 1, s[c] * 257);
    }
  }

  VekEImageServerFilterBackEnd back;
  back.SetAutoProfileBySrc(0);
  ASSERT_EQ(0, back.SetSrc(&front));
  ASSERT_EQ(0, ReadLines(&back, nullptr, 39, 16, &lines));
  EXPECT_EQ(src.m_Pixels, lines);
  EXPECT_EQ(src.m_Opens, src.m_Closes);
}

struct FrontBackFormatCase {
  VekEImageTypeDefine::_PIXEL_FORMAT source, output;
  bool back;
  int16_t open, line;
};

// Format pairs each end can or cannot convert.
TEST_F(ImageServerFilterFrontBackEndTest, FormatPairsTable) {
  const FrontBackFormatCase cases[] = {
      {VekEImageTypeDefine::PF_24, VekEImageTypeDefine::PF_48, false, 0, 0},
      {VekEImageTypeDefine::PF_24, VekEImageTypeDefine::PF_64, false, 0, 0},
      {VekEImageTypeDefine::PF_64, VekEImageTypeDefine::PF_48, false, 0, 0},
      {VekEImageTypeDefine::PF_48, VekEImageTypeDefine::PF_48, false, 0, -1},
      {VekEImageTypeDefine::PF_48, VekEImageTypeDefine::PF_64, true, 0, 0},
      {VekEImageTypeDefine::PF_64, VekEImageTypeDefine::PF_32, true, 0, 0},
      {VekEImageTypeDefine::PF_64, VekEImageTypeDefine::PF_48, true, 0, -1},
      {VekEImageTypeDefine::PF_32, VekEImageTypeDefine::PF_32, true, -1, -1},
  };
  for (const FrontBackFormatCase& c : cases) {
    MemorySourceForTests src(VekZRect(0, 0, 8, 2), c.source);
    src.FillPattern();
    VekEImageServerFilterFrontEnd front;
    VekEImageServerFilterBackEnd back;
    VekEImageServerFilterFrontEnd& end = c.back ? back : front;
    ASSERT_EQ(0, end.SetPixelFormat(c.output));
    ASSERT_EQ(0, end.SetSrc(&src));
    EXPECT_EQ(c.open, end.OpenSequentialRead(nullptr, nullptr)) << c.source << "->" << c.output;
    std::vector<unsigned char> line(static_cast<size_t>(8) * 8);
    EXPECT_EQ(c.line, end.GetLine(line.data())) << c.source << "->" << c.output;
    end.CloseSequentialRead();
    EXPECT_EQ(src.m_Opens, src.m_Closes);
  }
  VekEImageServerFilterBackEnd alone;
  EXPECT_EQ(-1, alone.OpenSequentialRead(nullptr, nullptr));
  EXPECT_EQ(-1, alone.GetLine(nullptr));
  EXPECT_EQ(-1, alone.CloseSequentialRead());
}

// The profile of the source's record is copied while the automatic profile is on; a later
// SetProfile turns the automatic profile off. The copy takes the server's colour limit.
TEST_F(ImageServerFilterFrontBackEndTest, ProfileFromTheSourcesRecord) {
  MemorySourceForTests src(VekZRect(0, 0, 4, 4), VekEImageTypeDefine::PF_32);
  VekZColorProfile profile;
  profile.SetGamma(2.2);
  ASSERT_EQ(0, src.GetImageInfoPtr()->SetProfile(&profile));
  VekEImageServerFilterFrontEnd front;
  front.SetColorLimit(7, 9);
  ASSERT_EQ(0, front.SetSrc(&src));
  ASSERT_NE(nullptr, front.GetProfile());
  EXPECT_NE(&profile, front.GetProfile());
  EXPECT_EQ(2.2, front.GetProfile()->m_Gamma);
  EXPECT_EQ(7, front.GetProfile()->m_ColorLimitLuminanceFact);
  EXPECT_EQ(9, front.GetProfile()->m_ColorLimitHueFact);
  EXPECT_EQ(1, front.GetAutoProfileBySrc());
  EXPECT_EQ(0, front.SetProfile(nullptr));
  EXPECT_EQ(nullptr, front.GetProfile());
  EXPECT_EQ(0, front.GetAutoProfileBySrc());

  VekEImageServerFilterFrontEnd manual;
  manual.SetAutoProfileBySrc(0);
  manual.SetSrc(&src);
  EXPECT_EQ(nullptr, manual.GetProfile());
}

// A gamma profile applied by the front end and undone by the back end gives the 8-bit pixels
// back within one step.
TEST_F(ImageServerFilterFrontBackEndTest, ProfileFrontAndAfterUndoEachOther) {
  MemorySourceForTests src(VekZRect(0, 0, 64, 4), VekEImageTypeDefine::PF_32);
  for (size_t i = 0; i < src.m_Pixels.size(); ++i) src.m_Pixels[i] = static_cast<unsigned char>(i % 4 == 3 ? 255 : i);
  VekZColorProfile profile;
  profile.SetEnvironment(2.2, 65535.0, nullptr, 100.0, 1.0, 1.0, 1.0);
  VekEImageServerFilterFrontEnd front;
  front.SetProfile(&profile);
  ASSERT_EQ(0, front.SetSrc(&src));
  VekEImageServerFilterBackEnd back;
  back.SetProfile(&profile);
  ASSERT_EQ(0, back.SetSrc(&front));
  std::vector<unsigned char> lines;
  ASSERT_EQ(0, ReadLines(&back, nullptr, 64, 4, &lines));
  for (size_t i = 0; i < lines.size(); ++i) {
    ASSERT_LE(std::abs(int{lines[i]} - int{src.m_Pixels[i]}), 1) << i;
  }
  // The front end's lines differ from a plain scaling: the profile was applied.
  std::vector<unsigned char> linear;
  ASSERT_EQ(0, ReadLines(&front, nullptr, 64, 4, &linear));
  EXPECT_NE(reinterpret_cast<const uint16_t*>(linear.data())[40], src.m_Pixels[40] * 257);
}

// The back end writes its over-sampling into the profile at each open.
TEST_F(ImageServerFilterFrontBackEndTest, OverSamplingReachesTheProfile) {
  MemorySourceForTests src(VekZRect(0, 0, 8, 2), VekEImageTypeDefine::PF_48);
  src.m_Max = _VEKZPIXEL64{4095, 4095, 4095, 0};
  VekEImageServerFilterBackEnd back;
  VekZColorProfile profile;
  back.SetProfile(&profile);
  back.SetSrc(&src);
  const struct {
    int32_t rate;
    int32_t maximum;
  } cases[] = {{16, 255}, {1, -1}, {16, 255}};
  for (const auto& c : cases) {
    ASSERT_EQ(0, back.SetOverSamplingRate(c.rate));
    ASSERT_EQ(0, back.SetFinalDitherEnable(1));
    ASSERT_EQ(0, back.OpenSequentialRead(nullptr, nullptr));
    EXPECT_EQ(c.rate, back.GetProfile()->m_OverSamplingRate);
    EXPECT_EQ(c.maximum, back.GetProfile()->m_PixelMaxValue);
    EXPECT_EQ(1, back.GetProfile()->m_FinalDitherEnable);
    EXPECT_EQ(4095.0, back.GetProfile()->m_PointxMax);
    std::vector<unsigned char> line(8 * 4);
    EXPECT_EQ(0, back.GetLine(line.data()));
    EXPECT_EQ(0, back.CloseSequentialRead());
  }
}

// A back end opened again with another output maximum or dither switch gives what a back end
// opened with those settings alone gives: the profile's tables built for the earlier open are
// not used for the later one.
TEST_F(ImageServerFilterFrontBackEndTest, ReopenedWithOtherSettingsEqualsAFreshBackEnd) {
  MemorySourceForTests src(VekZRect(0, 0, 16, 4), VekEImageTypeDefine::PF_48);
  src.m_Max = _VEKZPIXEL64{4095, 4095, 4095, 0};
  src.FillPattern(7);
  for (size_t i = 1; i < src.m_Pixels.size(); i += 2) src.m_Pixels[i] &= 0x0F;
  struct Settings {
    int32_t rate;
    uint16_t maximum;
    uint8_t dither;
  };
  const auto configure = [](VekEImageServerFilterBackEnd& back, const Settings& s) {
    ASSERT_EQ(0, back.SetPixelFormat(VekEImageTypeDefine::PF_48));
    ASSERT_EQ(0, back.SetPixelMaxValue(_VEKZPIXEL64{s.maximum, s.maximum, s.maximum, s.maximum}));
    ASSERT_EQ(0, back.SetOverSamplingRate(s.rate));
    ASSERT_EQ(0, back.SetFinalDitherEnable(s.dither));
  };
  const auto read = [&](VekEImageServerFilterBackEnd& back) {
    std::vector<unsigned char> lines(16 * 6 * 4);
    EXPECT_EQ(0, back.OpenSequentialRead(nullptr, nullptr));
    for (int y = 0; y < 4; ++y) EXPECT_EQ(0, back.GetLine(lines.data() + y * 16 * 6));
    EXPECT_EQ(0, back.CloseSequentialRead());
    return lines;
  };
  VekZColorProfile profile;
  ASSERT_EQ(0, profile.SetGamma(2.2));
  const struct {
    Settings first, second;
  } cases[] = {
      {{16, 255, 0}, {16, 65535, 0}},  // a larger maximum
      {{16, 65535, 1}, {16, 1023, 1}},  // a smaller one, dithered
      {{16, 1023, 0}, {16, 1023, 1}},   // dither turned on
      {{16, 1023, 1}, {16, 1023, 0}},   // and off
      {{1, 255, 0}, {16, 4095, 1}},     // another rate as well
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first.maximum << "/" << int{c.first.dither} << " then "
                                    << c.second.maximum << "/" << int{c.second.dither});
    VekEImageServerFilterBackEnd reused, fresh;
    reused.SetProfile(&profile);
    fresh.SetProfile(&profile);
    reused.SetSrc(&src);
    fresh.SetSrc(&src);
    configure(reused, c.first);
    read(reused);
    configure(reused, c.second);
    configure(fresh, c.second);
    EXPECT_EQ(read(fresh), read(reused));
  }
}

// 48-bit lines to 32-bit ones through the profile's after tables mapped straight to bytes
// against the former two conversions (the line converted in place, then to 32 bits): the same
// bytes for source maxima below and above 4096, different ones a channel, the source's own
// maximum given instead, values past the tables' ends; a profile with the matrix or the colour
// limit, the lookup run off, 16-bit output and over-sampling keep the former form; the form
// takes only whole tables (tables made as the lines read them give the same bytes either way)
// and is made again for a reopened read with another source maximum.
TEST_F(ImageServerFilterFrontBackEndTest, AfterTablesToBytesEqualTheTwoConversions) {
  struct Case {
    const char* what;
    _VEKZPIXEL64 srcMax;
    _VEKZPIXEL64 outMax;
    bool givenSrcMax;
    int kind;  // 0: plain, 1: matrix, 2: colour limit, 3: lookup run off, 4: 16-bit output, 5: over-sampled
    int takes;  // 1: the form maps the last line, 0: not, -1: either
    bool whole = true;  // the profile's after tables built whole
  };
  const Case cases[] = {
      {"12-bit source", {4095, 4095, 4095, 0}, {255, 255, 255, 255}, false, 0, true},
      {"16-bit source", {65535, 65535, 65535, 0}, {255, 255, 255, 255}, false, 0, true},
      {"maxima a channel", {4095, 1023, 65535, 0}, {255, 255, 255, 255}, false, 0, true},
      {"8-bit source", {255, 255, 255, 0}, {255, 255, 255, 255}, false, 0, true},
      {"the given source maximum", {65535, 65535, 65535, 0}, {255, 255, 255, 255}, true, 0, true},
      {"tables made as read", {4095, 4095, 4095, 0}, {255, 255, 255, 255}, false, 0, 0, false},
      {"matrix", {4095, 4095, 4095, 0}, {255, 255, 255, 255}, false, 1, false},
      {"colour limit", {4095, 4095, 4095, 0}, {255, 255, 255, 255}, false, 2, false},
      {"lookup run off", {4095, 4095, 4095, 0}, {255, 255, 255, 255}, false, 3, false},
      {"16-bit output", {4095, 4095, 4095, 0}, {255, 255, 255, 255}, false, 4, false},
      {"over-sampled", {4095, 4095, 4095, 0}, {255, 255, 255, 255}, false, 5, false},
  };
  constexpr int32_t kW = 512, kH = 48;
  struct Restore {
    ~Restore() {
      VekEImageServerFilterBackEnd::s_bAfterToBytes = 1;
      VekZColorProfile::s_bAfterLookupRun = true;
      VekZColorProfile::SetAfterConversionsBuildTheWholeCache(false);
    }
  } restore;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct Read {
      std::vector<unsigned char> lines;
      bool lastMapped = false;
    } reads[2];
    for (const int form : {0, 1}) {
      VekEImageServerFilterBackEnd::s_bAfterToBytes = static_cast<uint8_t>(form);
      VekZColorProfile::s_bAfterLookupRun = c.kind != 3;
      VekZColorProfile::SetAfterConversionsBuildTheWholeCache(c.whole);
      MemorySourceForTests src(VekZRect(0, 0, kW, kH), VekEImageTypeDefine::PF_48);
      src.m_Max = c.srcMax;
      src.FillPattern(41);
      // Most values inside the source's range, some past it (and past the tables' ends).
      uint16_t* v = reinterpret_cast<uint16_t*>(src.m_Pixels.data());
      const uint16_t maxima[3] = {c.srcMax.b, c.srcMax.g, c.srcMax.r};
      for (size_t i = 0; i < src.m_Pixels.size() / 2; ++i)
        if (i % 97 != 5) v[i] = static_cast<uint16_t>(v[i] % (uint32_t{maxima[i % 3]} + 1));
      // Tables made as the lines read them: each line a few values of its own, so that they
      // stay incomplete.
      if (!c.whole)
        for (size_t i = 0; i < src.m_Pixels.size() / 2; ++i) v[i] = static_cast<uint16_t>((i / (3 * kW)) * 8 + v[i] % 8);
      VekZColorProfile profile;
      // Tables made as read: a gamma of its own, so that no whole tables kept from another
      // profile of the same settings are taken.
      ASSERT_EQ(0, profile.SetGamma(c.whole ? 2.2 : 2.05));
      if (c.kind == 1) profile.m_AfterMatrixEnable = 1;
      VekEImageServerFilterBackEnd back;
      // The profile's copy takes the server's colour limit.
      if (c.kind == 2) {
        ASSERT_EQ(0, back.SetColorLimit(3, 3));
      }
      back.SetProfile(&profile);
      ASSERT_EQ(0, back.SetSrc(&src));
      const int32_t bytes = c.kind == 4 ? 6 : 4;
      if (c.kind == 4) {
        ASSERT_EQ(0, back.SetPixelFormat(VekEImageTypeDefine::PF_48));
      } else {
        ASSERT_EQ(0, back.SetPixelMaxValue(c.outMax));
      }
      if (c.kind == 5) {
        ASSERT_EQ(0, back.SetOverSamplingRate(16));
      }
      if (c.givenSrcMax) {
        const _VEKZPIXEL64 given{4095, 4095, 4095, 0};
        ASSERT_EQ(0, back.SetPixelMaxValueSrc(&given));
      }
      Read& r = reads[form];
      r.lines.assign(static_cast<size_t>(kW) * kH * bytes, 0);
      ASSERT_EQ(0, back.OpenSequentialRead(nullptr, nullptr));
      for (int32_t y = 0; y < kH; ++y) {
        ASSERT_EQ(0, back.GetLine(r.lines.data() + static_cast<size_t>(y) * kW * bytes));
      }
      r.lastMapped = back.MappedThroughAfterBytes();
      EXPECT_EQ(0, back.CloseSequentialRead());
      // Read again over another source maximum, then with another profile: the tables' bytes
      // are made again.
      if (c.kind == 0) {
        VekZColorProfile other;
        ASSERT_EQ(0, other.SetGamma(1.5));
        for (const int again : {0, 1}) {
          if (again == 0) src.m_Max = _VEKZPIXEL64{1023, 1023, 1023, 0};
          if (again == 1) back.SetProfile(&other);
          ASSERT_EQ(0, back.OpenSequentialRead(nullptr, nullptr));
          std::vector<unsigned char> line(static_cast<size_t>(kW) * bytes);
          for (int32_t y = 0; y < kH; ++y) {
            ASSERT_EQ(0, back.GetLine(line.data()));
            r.lines.insert(r.lines.end(), line.begin(), line.end());
          }
          EXPECT_EQ(0, back.CloseSequentialRead());
        }
      }
    }
    EXPECT_TRUE(reads[0].lines == reads[1].lines);
    EXPECT_FALSE(reads[0].lastMapped);
    if (c.takes >= 0) {
      EXPECT_EQ(c.takes == 1, reads[1].lastMapped);
    }
  }
}

TEST(ImageServerFilterFrontBackEnd, AdditionalConvertMultipliesTheGamma) {
  VekEImageServerFilterBackEnd back;
  ASSERT_EQ(nullptr, back.GetProfile());
  ASSERT_EQ(0, back.SetAdditionalConvert(2.0, nullptr, 0));
  ASSERT_NE(nullptr, back.GetProfile());
  const double gamma = back.GetProfile()->m_Gamma / 2.0;
  ASSERT_EQ(0, back.SetAdditionalConvert(2.0, nullptr, 0));
  EXPECT_DOUBLE_EQ(gamma * 4.0, back.GetProfile()->m_Gamma);
  EXPECT_EQ(0, back.GetProfile()->m_AfterNonLinear1Enable);

  VekZColorNonlinear a, b;
  const _VEKZVECTOR2 pa[] = {{0, 0}, {32768, 40000}, {65535, 65535}};
  const _VEKZVECTOR2 pb[] = {{0, 0}, {32768, 30000}, {65535, 65535}};
  a.SetPoint(pa, 3, pa, 3, pa, 3);
  b.SetPoint(pb, 3, pb, 3, pb, 3);
  const VekZColorNonlinear* curves[] = {&a, &b};
  ASSERT_EQ(0, back.SetAdditionalConvert(1.0, curves, 2));
  EXPECT_EQ(1, back.GetProfile()->m_AfterNonLinear1Enable);
}

// Without a profile the converted source maximum is the source's maximum on the output scale,
// as with a profile that changes nothing.
TEST_F(ImageServerFilterFrontBackEndTest, ConvertedSourceMaximumWithoutAProfile) {
  MemorySourceForTests src(VekZRect(0, 0, 8, 2), VekEImageTypeDefine::PF_48);
  src.m_Max = _VEKZPIXEL64{4095, 4095, 4095, 4095};
  VekEImageServerFilterBackEnd back;
  back.SetAutoProfileBySrc(0);
  back.SetSrc(&src);
  const _VEKZPIXEL64 plain = back.GetPixelMaxValueSrcConverted();
  EXPECT_TRUE(FrontBackSamePixel(_VEKZPIXEL64{255, 255, 255, 255}, plain));

  VekZColorProfile identity;
  identity.SetEnvironment(1.0, 4095.0, nullptr, 100.0, 1.0, 1.0, 1.0);
  back.SetProfile(&identity);
  EXPECT_TRUE(FrontBackSamePixel(plain, back.GetPixelMaxValueSrcConverted()));

  const _VEKZPIXEL64 over{2048, 2048, 2048, 4095};
  back.SetProfile(nullptr);
  back.SetPixelMaxValueSrc(&over);
  const _VEKZPIXEL64 scaled = back.GetPixelMaxValueSrcConverted();
  EXPECT_EQ(255, scaled.b);
}

// A source that answers a key: the back end folds in its type and its profile's key.
class BackEndKeyedSourceForTests : public MemorySourceForTests {
 public:
  BackEndKeyedSourceForTests() : MemorySourceForTests(VekZRect(0, 0, 8, 8), VekEImageTypeDefine::PF_48) {}
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect*) const override {
    if (m_Status != 0) return m_Status;
    if (key != nullptr) *key = VekZCacheManKey(0x1234);
    if (rectKey != nullptr) *rectKey = VekZCacheManKey(0x99);
    return 0;
  }
  int16_t m_Status = 0;
};

TEST_F(ImageServerFilterFrontBackEndTest, CacheKeyFoldsTypeAndProfile) {
  BackEndKeyedSourceForTests src;
  VekEImageServerFilterBackEnd back;
  VekZCacheManKey key, rectKey;
  EXPECT_EQ(-1, back.GetCacheManKey(&key, &rectKey, nullptr));
  back.SetSrc(&src);
  VekZRect rect(0, 0, 4, 4);
  ASSERT_EQ(0, back.GetCacheManKey(&key, &rectKey, &rect));
  EXPECT_NE(VekZCacheManKey(0x1234), key);
  EXPECT_NE(VekZCacheManKey(0x99), rectKey);
  const VekZCacheManKey plain = key;

  VekZCacheManKey noRect;
  ASSERT_EQ(0, back.GetCacheManKey(&key, &noRect, nullptr));
  EXPECT_EQ(plain, key);
  EXPECT_EQ(VekZCacheManKey(0x99), noRect);

  VekZColorProfile profile;
  back.SetProfile(&profile);
  ASSERT_EQ(0, back.GetCacheManKey(&key, nullptr, nullptr));
  EXPECT_NE(plain, key);

  src.m_Status = -5;
  EXPECT_EQ(-5, back.GetCacheManKey(&key, nullptr, nullptr));
  VekEImageServerFilterFrontEnd front;
  front.SetSrc(&src);
  EXPECT_EQ(-1, front.GetCacheManKey(&key, nullptr, nullptr));
}

// Lines read from the back end over the front end until the end or a failing line: the bytes
// and the last status.
struct FrontBackChainRead {
  std::vector<unsigned char> bytes;
  int16_t status = 0;
};

FrontBackChainRead ReadFrontIntoBack(MemorySourceForTests* src, const VekZColorProfile* profile, uint16_t frontMax,
                                     int32_t width, int32_t height) {
  VekEImageServerFilterFrontEnd front;
  VekEImageServerFilterBackEnd back;
  front.SetAutoProfileBySrc(0);
  back.SetAutoProfileBySrc(0);
  if (profile != nullptr) {
    front.SetProfile(profile);
    back.SetProfile(profile);
  }
  front.SetPixelMaxValue(_VEKZPIXEL64{frontMax, frontMax, frontMax, frontMax});
  front.SetSrc(src);
  back.SetSrc(&front);
  FrontBackChainRead read;
  read.status = back.OpenSequentialRead(nullptr, nullptr);
  std::vector<unsigned char> line(static_cast<size_t>(width) * 4);
  for (int32_t y = 0; y < height && read.status == 0; ++y) {
    read.status = back.GetLine(line.data());
    if (read.status == 0) read.bytes.insert(read.bytes.end(), line.begin(), line.end());
  }
  if (read.status == 0) read.status = back.CloseSequentialRead();
  else back.CloseSequentialRead();
  return read;
}

// A front end into a back end, 8-bit to 16-bit and back, with the vector line conversions and
// with the former ones: the same bytes and statuses at narrow and odd widths, every 8-bit level
// in each channel, with and without a profile, to two front maxima, and for a source failing
// part way.
TEST_F(ImageServerFilterFrontBackEndTest, VectorLineConvertKeepsTheChainsBytes) {
  VekZColorProfile gamma;
  gamma.SetEnvironment(2.2, 65535.0, nullptr, 100.0, 1.0, 1.0, 1.0);
  const VekZColorProfile* profiles[] = {nullptr, &gamma};
  const int32_t widths[] = {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 257, 1025};
  constexpr int32_t kHeight = 3;
  for (const int32_t w : widths) {
    MemorySourceForTests src(VekZRect(0, 0, w, kHeight), VekEImageTypeDefine::PF_32);
    src.FillPattern(static_cast<uint32_t>(w));
    // Every 8-bit level in each channel where the picture holds that many values, 0 and 255 first.
    for (size_t i = 0; i < src.m_Pixels.size(); ++i) {
      if (i / 4 < 256) src.m_Pixels[i] = static_cast<unsigned char>(i % 4 == 1 ? 255 - i / 4 : i / 4);
    }
    for (const VekZColorProfile* profile : profiles) {
      for (const uint16_t frontMax : {uint16_t{65535}, uint16_t{4096}}) {
        for (const int32_t failAt : {INT32_MIN, 1}) {
          src.m_FailAt = failAt;
          const FrontBackChainRead fast = ReadFrontIntoBack(&src, profile, frontMax, w, kHeight);
          VekEImageBasicFunctions::SetLineConvertVector(false);
          const FrontBackChainRead plain = ReadFrontIntoBack(&src, profile, frontMax, w, kHeight);
          VekEImageBasicFunctions::SetLineConvertVector(true);
          const std::string what = "width " + std::to_string(w) + (profile ? " profile" : " no profile") + " max " +
                                   std::to_string(frontMax) + (failAt == 1 ? " failing at line 1" : "");
          EXPECT_EQ(failAt == 1 ? -7 : 0, plain.status) << what;
          EXPECT_EQ(plain.status, fast.status) << what;
          EXPECT_EQ(static_cast<size_t>(w) * 4 * (failAt == 1 ? 1 : kHeight), plain.bytes.size()) << what;
          ASSERT_EQ(plain.bytes, fast.bytes) << what;
        }
      }
    }
    EXPECT_EQ(src.m_Opens, src.m_Closes);
  }
}

// The settings of a front end straight into a back end giving 32-bit lines, the lines read
// (each prefilled with 0xAB, every third one skipped where asked) and the last status.
struct FrontBackPairCase {
  uint16_t frontMax = 65535, frontAlpha = 65535;
  _VEKZPIXEL64 frontSrcMax{0, 0, 0, 0};  // an override of the front end's source maximum
  bool frontSrcOverride = false;
  uint16_t backMax = 255, backAlpha = 255;
  _VEKZPIXEL64 backSrcMax{0, 0, 0, 0};  // an override of the back end's source maximum
  bool backSrcOverride = false;
  const VekZColorProfile* profile = nullptr;
  const VekZRect* rect = nullptr;
  bool skip = false;
  uint16_t backMaxFromLine1 = 0;  // 0: unchanged; else the back end's maximum after line 0
};

struct FrontBackPairRead {
  std::vector<unsigned char> bytes;
  int16_t status = 0;
  bool mapped = false;
};

FrontBackPairRead ReadFrontBackPair(MemorySourceForTests* src, const FrontBackPairCase& c, int32_t width,
                                    int32_t height) {
  VekEImageServerFilterFrontEnd front;
  VekEImageServerFilterBackEnd back;
  front.SetAutoProfileBySrc(0);
  back.SetAutoProfileBySrc(0);
  if (c.profile != nullptr) front.SetProfile(c.profile);
  front.SetPixelMaxValue(_VEKZPIXEL64{c.frontMax, c.frontMax, c.frontMax, c.frontAlpha});
  back.SetPixelMaxValue(_VEKZPIXEL64{c.backMax, c.backMax, c.backMax, c.backAlpha});
  if (c.frontSrcOverride) front.SetPixelMaxValueSrc(&c.frontSrcMax);
  if (c.backSrcOverride) back.SetPixelMaxValueSrc(&c.backSrcMax);
  front.SetSrc(src);
  back.SetSrc(&front);
  FrontBackPairRead read;
  read.status = back.OpenSequentialRead(c.rect, nullptr);
  read.mapped = back.MapsThroughPairTable();
  std::vector<unsigned char> line(static_cast<size_t>(width) * 4);
  for (int32_t y = 0; y < height && read.status == 0; ++y) {
    if (y == 1 && c.backMaxFromLine1 != 0)
      back.SetPixelMaxValue(_VEKZPIXEL64{c.backMaxFromLine1, c.backMaxFromLine1, c.backMaxFromLine1, c.backAlpha});
    if (c.skip && y % 3 == 2) {
      read.status = back.GetLine(nullptr);
      continue;
    }
    std::fill(line.begin(), line.end(), 0xAB);
    read.status = back.GetLine(line.data());
    if (read.status == 0) read.bytes.insert(read.bytes.end(), line.begin(), line.end());
  }
  if (read.status == 0) read.status = back.CloseSequentialRead();
  else back.CloseSequentialRead();
  return read;
}

// A source of width x height 32-bit pixels whose first 256 pixels hold every 8-bit value in
// each channel (blue rising, green falling, red and alpha in other orders), the rest a pattern.
void FillEveryLevel(MemorySourceForTests* src, uint32_t seed) {
  src->FillPattern(seed);
  for (size_t i = 0; i < src->m_Pixels.size() && i / 4 < 256; ++i) {
    const uint32_t v = static_cast<uint32_t>(i / 4);
    const uint32_t levels[4] = {v, 255 - v, (v * 7) & 255, (v * 13 + 5) & 255};
    src->m_Pixels[i] = static_cast<unsigned char>(levels[i % 4]);
  }
}

// Both forms of a pair read (the former with both line-conversion forms): the same bytes and
// statuses, and whether the fast form mapped through the pair's tables.
void ExpectPairFormsAgree(MemorySourceForTests* src, const FrontBackPairCase& c, int32_t width, int32_t height,
                          bool mapped, const std::string& what) {
  const FrontBackPairRead fast = ReadFrontBackPair(src, c, width, height);
  VekEImageServerFilterBackEnd::s_bPairTable = 0;
  const FrontBackPairRead plain = ReadFrontBackPair(src, c, width, height);
  VekEImageBasicFunctions::SetLineConvertVector(false);
  const FrontBackPairRead scalar = ReadFrontBackPair(src, c, width, height);
  VekEImageBasicFunctions::SetLineConvertVector(true);
  VekEImageServerFilterBackEnd::s_bPairTable = 1;
  EXPECT_EQ(mapped, fast.mapped) << what;
  EXPECT_FALSE(plain.mapped) << what;
  EXPECT_EQ(plain.status, fast.status) << what;
  EXPECT_EQ(plain.status, scalar.status) << what;
  ASSERT_EQ(plain.bytes, scalar.bytes) << what;
  ASSERT_EQ(plain.bytes, fast.bytes) << what;
}

// At the defaults (255 to 65535 and back to 255) the former conversions give every 8-bit value
// of each channel back with alpha 255: the pair's tables are the identity and the fast form
// only writes alpha.
TEST_F(ImageServerFilterFrontBackEndTest, PairAtTheDefaultsGivesEveryLevelBack) {
  for (const uint8_t form : {uint8_t{0}, uint8_t{1}}) {
    MemorySourceForTests src(VekZRect(0, 0, 256, 2), VekEImageTypeDefine::PF_32);
    FillEveryLevel(&src, 3);
    VekEImageServerFilterBackEnd::s_bPairTable = form;
    const FrontBackPairRead read = ReadFrontBackPair(&src, FrontBackPairCase{}, 256, 2);
    VekEImageServerFilterBackEnd::s_bPairTable = 1;
    ASSERT_EQ(0, read.status);
    EXPECT_EQ(form == 1, read.mapped);
    ASSERT_EQ(src.m_Pixels.size(), read.bytes.size());
    for (size_t i = 0; i < read.bytes.size(); ++i)
      ASSERT_EQ(i % 4 == 3 ? 255 : src.m_Pixels[i], read.bytes[i]) << "byte " << i << " form " << int{form};
  }
}

// The pair's tables against the two conversions: every 8-bit value of each channel at widths
// with every remainder, maxima that give the identity and that do not (the back end's 12-bit
// table among them), source-maximum overrides below the values, alphas, skipped lines, a
// maximum changed part way, a failing source; and the reads the tables must not take (a
// profile, a rectangle beside the source's image), which keep the former lines.
TEST_F(ImageServerFilterFrontBackEndTest, PairTableKeepsTheChainsBytes) {
  VekZColorProfile gamma;
  gamma.SetEnvironment(2.2, 65535.0, nullptr, 100.0, 1.0, 1.0, 1.0);
  const struct {
    const char* name;
    FrontBackPairCase c;
    bool mapped;
  } cases[] = {
      {"defaults", {}, true},
      {"front 4096", {.frontMax = 4096}, true},
      {"front 4095 (12-bit table)", {.frontMax = 4095}, true},
      {"front 1023", {.frontMax = 1023}, true},
      {"front 255", {.frontMax = 255}, true},
      {"front 1", {.frontMax = 1}, true},
      {"front 0", {.frontMax = 0}, true},
      {"back 100", {.backMax = 100}, true},
      {"back 254 alpha 0x1234", {.backMax = 254, .backAlpha = 0x1234}, true},
      {"back 0", {.backMax = 0, .backAlpha = 0}, true},
      {"back source 4087", {.backSrcMax = {4087, 4087, 4087, 4087}, .backSrcOverride = true}, true},
      {"back source 300", {.backSrcMax = {300, 300, 300, 300}, .backSrcOverride = true}, true},
      {"back source 4095, 65535, 1000", {.backSrcMax = {4095, 65535, 1000, 9}, .backSrcOverride = true}, true},
      {"front source 200", {.frontSrcMax = {200, 200, 200, 200}, .frontSrcOverride = true}, true},
      {"front source 0", {.frontSrcMax = {0, 0, 0, 0}, .frontSrcOverride = true}, true},
      {"front source 200, 100, 255", {.frontSrcMax = {200, 100, 255, 3}, .frontSrcOverride = true}, true},
      {"front alpha 7", {.frontAlpha = 7}, true},
      {"skipped lines", {.skip = true}, true},
      {"back max 200 from line 1", {.backMaxFromLine1 = 200}, true},
      {"profile", {.profile = &gamma}, false},
  };
  const int32_t widths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 257, 1025};
  constexpr int32_t kHeight = 4;
  for (const int32_t w : widths) {
    MemorySourceForTests src(VekZRect(0, 0, w, kHeight), VekEImageTypeDefine::PF_32);
    FillEveryLevel(&src, static_cast<uint32_t>(w));
    for (const auto& k : cases) {
      const std::string what = std::string(k.name) + " width " + std::to_string(w);
      ExpectPairFormsAgree(&src, k.c, w, kHeight, k.mapped, what);
      src.m_FailAt = 2;
      ExpectPairFormsAgree(&src, k.c, w, kHeight, k.mapped, what + " failing at line 2");
      src.m_FailAt = INT32_MIN;
    }
    // Beside the source's image the source writes only its own columns: the read keeps the
    // line buffer's zeros there.
    const VekZRect beside(-2, 0, w + 1, kHeight);
    FrontBackPairCase c;
    c.rect = &beside;
    ExpectPairFormsAgree(&src, c, w + 3, kHeight, false, "beside the image, width " + std::to_string(w));
    EXPECT_EQ(src.m_Opens, src.m_Closes);
  }
}

// Every front-end maximum the pair's tables are built from (every 17th in the sanitizer
// builds), each with every 8-bit level in each channel: the tables give what the two
// conversions give.
TEST_F(ImageServerFilterFrontBackEndTest, PairTableEveryFrontMaximum) {
  MemorySourceForTests src(VekZRect(0, 0, 259, 1), VekEImageTypeDefine::PF_32);
  FillEveryLevel(&src, 11);
  FrontBackPairCase c;
  for (uint32_t m = 0; m <= 65535; m += tavrintest::FullOrSmall(1u, 17u)) {
    c.frontMax = static_cast<uint16_t>(m);
    VekEImageServerFilterBackEnd::s_bPairTable = 0;
    const FrontBackPairRead plain = ReadFrontBackPair(&src, c, 259, 1);
    VekEImageServerFilterBackEnd::s_bPairTable = 1;
    const FrontBackPairRead fast = ReadFrontBackPair(&src, c, 259, 1);
    ASSERT_TRUE(fast.mapped) << m;
    ASSERT_EQ(plain.bytes, fast.bytes) << "front maximum " << m;
  }
}

// A back end over a pipeline thread stage trades its line buffer for the stage's filled ones:
// each read's lines, statuses and the source's opens and closes are those of the lines copied.
struct BackEndTradeCase {
  const char* what;
  VekZRect image;
  std::vector<VekZRect> reads;  // one after another by the same back end and stage
  VekEImageTypeDefine::_PIXEL_FORMAT source, output;
  int32_t fifo;
  bool profile;
  int32_t overSampling;
  int32_t failAt;
  bool trades;  // the rectangles lie inside the image: the lines are traded
};

struct BackEndTradeOutcome {
  std::vector<int16_t> statuses;  // per read: the first failing line's, else the close's
  std::vector<int32_t> linesRead;
  std::vector<std::vector<unsigned char>> lines;
  std::vector<bool> traded;
  int32_t opens = 0, closes = 0, sourceLines = 0;
};

BackEndTradeOutcome ReadBackEndOverThread(const BackEndTradeCase& c, uint8_t trade) {
  const uint8_t saved = VekEImageServerFilterBackEnd::s_bTradeLines;
  VekEImageServerFilterBackEnd::s_bTradeLines = trade;
  BackEndTradeOutcome o;
  MemorySourceForTests src(c.image, c.source);
  src.FillPattern(static_cast<uint32_t>(c.image.Width()) * 13u + 3u);
  src.m_Max = _VEKZPIXEL64{4095, 4095, 4095, 4095};
  src.m_FailAt = c.failAt;
  {
    VekEISThread stage;
    stage.SetSrc(&src);
    stage.SetFIFOSize(c.fifo);
    VekEImageServerFilterBackEnd back;
    back.SetAutoProfileBySrc(0);
    VekZColorProfile profile;
    if (c.profile) back.SetProfile(&profile);
    back.SetOverSamplingRate(c.overSampling);
    // The dither goes by the line address.
    back.SetFinalDitherEnable(c.profile ? 1 : 0);
    back.SetPixelFormat(c.output);
    back.SetSrc(&stage);
    for (const VekZRect& r : c.reads) {
      int16_t st = back.OpenSequentialRead(&r, nullptr);
      o.traded.push_back(back.TradesLines());
      const size_t lineBytes = static_cast<size_t>(r.Width()) * back.GetPixelBytes();
      std::vector<unsigned char> all;
      int32_t y = 0;
      for (; st == 0 && y < r.Height(); ++y) {
        std::vector<unsigned char> line(lineBytes, 0x5A);
        // Every third line is only pulled.
        st = back.GetLine(y % 3 == 2 ? nullptr : line.data());
        if (st == 0) all.insert(all.end(), line.begin(), line.end());
      }
      const int16_t closed = back.CloseSequentialRead();
      o.statuses.push_back(st != 0 ? st : closed);
      o.linesRead.push_back(y);
      o.lines.push_back(all);
    }
  }
  o.opens = src.m_Opens;
  o.closes = src.m_Closes;
  o.sourceLines = src.m_Lines;
  VekEImageServerFilterBackEnd::s_bTradeLines = saved;
  return o;
}

TEST_F(ImageServerFilterFrontBackEndTest, LinesTradedWithAThreadStageAreTheLinesCopied) {
  using PF = VekEImageTypeDefine::_PIXEL_FORMAT;
  const PF p48 = VekEImageTypeDefine::PF_48, p64 = VekEImageTypeDefine::PF_64, p32 = VekEImageTypeDefine::PF_32;
  std::vector<BackEndTradeCase> cases;
  for (int32_t w = 1; w <= 17; ++w)
    cases.push_back({"width", VekZRect(0, 0, w, 6), {VekZRect(0, 0, w, 6)}, p48, p64, 4, true, 1, INT32_MIN, true});
  for (int32_t w : {3, 9, 15})
    cases.push_back({"odd width, 64 to 32 bits", VekZRect(0, 0, w, 7), {VekZRect(0, 0, w, 7)}, p64, p32, 8, false, 1,
                     INT32_MIN, true});
  const VekZRect off(7, 5, 7 + 21, 5 + 13);
  cases.push_back({"off the origin, first and last rows and the middle, one stage",
                   off,
                   {VekZRect(7, 5, 28, 7), VekZRect(7, 16, 28, 18), VekZRect(10, 8, 25, 14), off},
                   p48, p48, 4, true, 1, INT32_MIN, true});
  cases.push_back({"over-sampled 48 bits", off, {off}, p48, p48, 4, true, 16, INT32_MIN, true});
  // The over-sampled dither goes by the line address.
  cases.push_back({"over-sampled 48 to 64 bits", off, {off}, p48, p64, 4, true, 16, INT32_MIN, true});
  cases.push_back({"rows and columns outside the image", off, {VekZRect(4, 2, 30, 21)}, p48, p64, 8, true, 1,
                   INT32_MIN, false});
  cases.push_back({"the source fails part way, then a whole read", off, {off, off}, p64, p64, 4, true, 1, 11, true});
  cases.push_back({"the source fails at the first row", off, {off}, p48, p64, 4, false, 1, 5, true});

  for (const BackEndTradeCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.what << " " << c.image.Width() << "x" << c.image.Height());
    const BackEndTradeOutcome copied = ReadBackEndOverThread(c, 0);
    const BackEndTradeOutcome traded = ReadBackEndOverThread(c, 1);
    for (size_t i = 0; i < c.reads.size(); ++i) {
      EXPECT_FALSE(copied.traded[i]);
      // A failed open trades nothing.
      EXPECT_EQ(c.trades, traded.traded[i]) << "read " << i;
    }
    EXPECT_EQ(copied.statuses, traded.statuses);
    if (c.failAt == INT32_MIN) {
      EXPECT_EQ(copied.linesRead, traded.linesRead);
      EXPECT_EQ(copied.lines, traded.lines);
    } else {
      // How many lines come before the failure is told depends on how far the stage's worker
      // ran ahead: the lines both reads gave are the same.
      for (size_t i = 0; i < c.reads.size(); ++i) {
        const size_t n = std::min(copied.lines[i].size(), traded.lines[i].size());
        EXPECT_TRUE(std::equal(copied.lines[i].begin(), copied.lines[i].begin() + n, traded.lines[i].begin()))
            << "read " << i;
      }
    }
    EXPECT_EQ(copied.opens, traded.opens);
    EXPECT_EQ(copied.closes, traded.closes);
    EXPECT_EQ(traded.opens, traded.closes);
    if (c.failAt == INT32_MIN) {
      for (int16_t st : traded.statuses) EXPECT_EQ(0, st);
    } else {
      EXPECT_NE(0, traded.statuses[0]);
    }
  }
}

// A read reaching beside the source's image: the source writes only the image's columns, and
// those beside it are converted from zeros, not from whatever the line buffer's memory held.
TEST_F(ImageServerFilterFrontBackEndTest, ColumnsBesideTheImageAreZero) {
  MemorySourceForTests src(VekZRect(0, 0, 5, 4), VekEImageTypeDefine::PF_48);
  src.FillPattern(6);
  for (const VekEImageTypeDefine::_PIXEL_FORMAT output : {VekEImageTypeDefine::PF_64, VekEImageTypeDefine::PF_48}) {
    auto held = std::make_unique<VekEImageServerFilterBackEnd>();
    VekEImageServerFilterBackEnd* end = held.get();
    end->SetAutoProfileBySrc(0);
    ASSERT_EQ(0, end->SetPixelFormat(output));
    ASSERT_EQ(0, end->SetSrc(&src));
    const VekZRect r(-3, 0, 9, 4);
    const size_t bytes = static_cast<size_t>(end->GetPixelBytes());
    std::vector<unsigned char> lines;
    ASSERT_EQ(0, ReadLines(end, &r, 12, 4, &lines));
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = -3; x < 9; ++x) {
        if (x >= 0 && x < 5) continue;
        const unsigned char* p = lines.data() + (static_cast<size_t>(y) * 12 + (x + 3)) * bytes;
        EXPECT_EQ(0, p[0] | p[1] | p[2] | p[3] | p[4] | p[5]) << output << " at " << x << "," << y;
      }
  }
}

// A back end that goes without closing, and a plain reader of the stage afterwards: the stage
// gives back the line buffer before the back end's goes, and its lines are whole again.
TEST_F(ImageServerFilterFrontBackEndTest, ABackEndGoneWithoutClosingLeavesTheStageWhole) {
  MemorySourceForTests src(VekZRect(0, 0, 13, 40), VekEImageTypeDefine::PF_48);
  src.FillPattern(4);
  VekEISThread stage;
  ASSERT_EQ(0, stage.SetSrc(&src));
  ASSERT_EQ(0, stage.SetFIFOSize(4));
  {
    VekEImageServerFilterBackEnd back;
    back.SetAutoProfileBySrc(0);
    back.SetPixelFormat(VekEImageTypeDefine::PF_48);
    ASSERT_EQ(0, back.SetSrc(&stage));
    ASSERT_EQ(0, back.OpenSequentialRead(nullptr, nullptr));
    ASSERT_TRUE(back.TradesLines());
    std::vector<unsigned char> line(13 * 6);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, back.GetLine(line.data()));
  }
  ASSERT_EQ(0, stage.CloseSequentialRead());
  std::vector<unsigned char> lines;
  ASSERT_EQ(0, ReadLines(&stage, nullptr, 13, 40, &lines));
  EXPECT_EQ(src.m_Pixels, lines);
}

}  // namespace

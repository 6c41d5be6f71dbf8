// The intermediate gradation stage on the develop inputs of a cjpeg-made JPEG and an
// ImageMagick-made TIFF: the sources it accepts, the settings it hands each input at the open
// (the wide-gamut mode to the JPEG input only), its cache key and its lines.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "InputTestSupport.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekEISFilterInterGrad.h"
#include "VekEISInputJpeg4Develop.h"
#include "VekEISInputTiff4Develop.h"
#include "VekZCacheManKey.h"

namespace {

typedef VekEImageTypeDefine T;

// A gentle gradient (steps of one 8-bit level) with a hard-edged block: the gradation has
// work to do. Written as a PPM and converted once into a JPEG and an 8-bit TIFF.
struct InterGradFiles {
  std::string jpeg, tiff, missing;
};

const InterGradFiles& InterGradFixtures() {
  static const InterGradFiles files = [] {
    InterGradFiles f;
    const std::string dir = tavrintest::MakeProcessFolder("/tmp/veke-intergrad-XXXXXX");
    if (dir.empty()) {
      f.missing = "no temporary folder";
      return f;
    }
    const int32_t w = 40, h = 24;
    std::string ppm = "P6\n40 24\n255\n";
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const bool block = x >= 24 && x < 34 && y >= 6 && y < 16;
        ppm += static_cast<char>(block ? 0xc0 : 0x40 + x / 4);
        ppm += static_cast<char>(block ? 0x80 : 0x50 + y / 3);
        ppm += static_cast<char>(block ? 0x40 : 0x60 + (x + y) / 6);
      }
    const std::string source = dir + "/gradient.ppm";
    FILE* out = std::fopen(source.c_str(), "wb");
    if (out == nullptr || std::fwrite(ppm.data(), 1, ppm.size(), out) != ppm.size()) f.missing = "cannot write";
    if (out != nullptr) std::fclose(out);
    f.jpeg = dir + "/gradient.jpg";
    f.tiff = dir + "/gradient.tif";
    if (f.missing.empty() &&
        std::system(("cjpeg -quality 95 -outfile " + f.jpeg + " " + source + " > /dev/null 2>&1").c_str()) != 0)
      f.missing = "cjpeg could not make the JPEG";
    if (f.missing.empty() &&
        std::system(("convert " + source + " -depth 8 -compress none " + f.tiff + " > /dev/null 2>&1").c_str()) != 0)
      f.missing = "convert could not make the TIFF";
    return f;
  }();
  return files;
}

#define INTERGRAD_REQUIRE_FILES()                                 \
  do {                                                            \
    TAVRIN_REQUIRE_TOOLS("cjpeg", "convert");                     \
    TAVRIN_REQUIRE_NOTHING_MISSING(InterGradFixtures().missing);  \
  } while (0)

// Every line of a pull of the server's whole image, pixels of 6 bytes.
int16_t ReadAll(VekEImageServer* server, std::vector<uint16_t>* pixels) {
  const VekZRect rect = server->GetImageRect();
  pixels->assign(static_cast<size_t>(rect.Area()) * 3, 0);
  int16_t st = server->OpenSequentialRead(nullptr, nullptr);
  if (st != 0) return st;
  for (int32_t y = 0; y < rect.Height() && st == 0; ++y)
    st = server->GetLine(pixels->data() + static_cast<size_t>(y) * rect.Width() * 3);
  const int16_t closed = server->CloseSequentialRead();
  return st != 0 ? st : closed;
}

class InterGradTest : public InputEnvForTests {};

// No source or either develop input is taken; any other server is refused and leaves the
// source as it was.
TEST_F(InterGradTest, AcceptsOnlyTheDevelopInputs) {
  INTERGRAD_REQUIRE_FILES();
  VekEISInputJpeg4Develop jpeg;
  VekEISInputTiff4Develop tiff;
  ASSERT_EQ(0, jpeg.OpenFile(InterGradFixtures().jpeg.c_str(), T::PF_CHOOSE, 0));
  ASSERT_EQ(0, tiff.OpenFile(InterGradFixtures().tiff.c_str(), T::PF_CHOOSE, 0));
  MemorySourceForTests plain(VekZRect(0, 0, 4, 4), T::PF_48);
  VekEISFilterInterGrad stage;
  EXPECT_EQ(0, stage.SetSrc(nullptr));
  EXPECT_EQ(0, stage.SetSrc(&jpeg));
  EXPECT_EQ(-1, stage.SetSrc(&plain));
  EXPECT_EQ(&jpeg, stage.GetSrc());
  EXPECT_EQ(0, stage.SetSrc(&tiff));
  EXPECT_EQ(&tiff, stage.GetSrc());
  EXPECT_EQ(3490, stage.GetObjectType());
  EXPECT_EQ(&stage, VekEISFilterInterGrad::Cast(static_cast<VekEImageServer*>(&stage)));
  EXPECT_EQ(nullptr, VekEISFilterInterGrad::Cast(static_cast<VekEImageServer*>(&tiff)));
  // Without a source there is nothing to hand the settings to.
  EXPECT_EQ(0, stage.SetSrc(nullptr));
  EXPECT_EQ(-1, stage.OpenSequentialRead(nullptr, nullptr));
}

// The open hands the flags and the colour space to the input; the wide-gamut mode reaches the
// JPEG input but never the TIFF one.
TEST_F(InterGradTest, OpenHandsTheSettingsToTheInput) {
  INTERGRAD_REQUIRE_FILES();
  VekEISInputJpeg4Develop jpeg;
  VekEISInputTiff4Develop tiff;
  ASSERT_EQ(0, jpeg.OpenFile(InterGradFixtures().jpeg.c_str(), T::PF_CHOOSE, 0));
  ASSERT_EQ(0, tiff.OpenFile(InterGradFixtures().tiff.c_str(), T::PF_CHOOSE, 0));
  struct Case {
    uint8_t interGrad, wide;
    T::_COLORSPACE cs;
  };
  const Case kCases[] = {{1, 1, T::CS_ADOBERGB}, {0, 0, T::CS_SRGB}, {1, 0, T::CS_UNKNOWN}, {0, 1, T::CS_THIRD}};
  for (const Case& c : kCases) {
    for (VekEDevelopInputCommon* common : {static_cast<VekEDevelopInputCommon*>(&jpeg),
                                           static_cast<VekEDevelopInputCommon*>(&tiff)}) {
      const bool isJpeg = common == &jpeg;
      SCOPED_TRACE(std::string(isJpeg ? "jpeg " : "tiff ") + std::to_string(c.interGrad) + std::to_string(c.wide) +
                   std::to_string(c.cs));
      common->m_bWideGamutMode = 0;
      VekEISFilterInterGrad stage;
      ASSERT_EQ(0, stage.SetSrc(isJpeg ? static_cast<VekEImageServer*>(&jpeg) : static_cast<VekEImageServer*>(&tiff)));
      EXPECT_EQ(0, stage.SetInterGrad(c.interGrad));
      EXPECT_EQ(0, stage.SetWideGamutMode(c.wide));
      EXPECT_EQ(0, stage.SetInputCS(c.cs));
      // The settings are handed over before the input opens; its status comes back unchanged
      // (the input may refuse a combination) and a failed open leaves no pull open.
      const int16_t st = stage.OpenSequentialRead(nullptr, nullptr);
      EXPECT_EQ(c.interGrad, common->m_bInterGrad);
      EXPECT_EQ(c.cs, common->m_InputColorSpace);
      EXPECT_EQ(isJpeg ? c.wide : 0, common->m_bWideGamutMode);
      if (st == 0) {
        EXPECT_EQ(0, stage.CloseSequentialRead());
      }
      VekEImageServer* input = isJpeg ? static_cast<VekEImageServer*>(&jpeg) : static_cast<VekEImageServer*>(&tiff);
      const int16_t direct = input->OpenSequentialRead(nullptr, nullptr);
      EXPECT_EQ(direct, st);
      if (direct == 0) {
        EXPECT_EQ(0, input->CloseSequentialRead());
      }
    }
  }
}

// A pull of the stage gives exactly the lines of the input read with the same settings, with
// and without the gradation (which changes the lines of this picture).
TEST_F(InterGradTest, LinesAreTheInputs) {
  INTERGRAD_REQUIRE_FILES();
  for (const bool isJpeg : {true, false}) {
    SCOPED_TRACE(isJpeg ? "jpeg" : "tiff");
    VekEISInputJpeg4Develop jpeg;
    VekEISInputTiff4Develop tiff;
    VekEImageServerInputStorage* input = isJpeg ? static_cast<VekEImageServerInputStorage*>(&jpeg)
                                                : static_cast<VekEImageServerInputStorage*>(&tiff);
    VekEDevelopInputCommon* common = isJpeg ? static_cast<VekEDevelopInputCommon*>(&jpeg)
                                            : static_cast<VekEDevelopInputCommon*>(&tiff);
    ASSERT_EQ(0, input->OpenFile((isJpeg ? InterGradFixtures().jpeg : InterGradFixtures().tiff).c_str(),
                                 T::PF_CHOOSE, 0));
    ASSERT_EQ(T::PF_48, input->GetPixelFormat());
    std::vector<uint16_t> direct[2], staged[2];
    for (uint8_t on : {0, 1}) {
      common->SetInterGrad(on);
      common->SetInputCS(T::CS_SRGB);
      ASSERT_EQ(0, ReadAll(input, &direct[on]));
      common->SetInterGrad(1 - on);
      common->SetInputCS(T::CS_ADOBERGB);
      VekEISFilterInterGrad stage;
      ASSERT_EQ(0, stage.SetSrc(input));
      stage.SetInterGrad(on);
      stage.SetInputCS(T::CS_SRGB);
      ASSERT_EQ(0, ReadAll(&stage, &staged[on]));
      EXPECT_EQ(direct[on], staged[on]) << int{on};
    }
    EXPECT_NE(direct[0], direct[1]);
  }
}

// The key: the source's, then the type, the gradation flag, the colour space and the wide-gamut
// flag; each setting changes it, the wide-gamut mode on the TIFF input too. The area key takes
// the same key and the area stays.
TEST_F(InterGradTest, SettingsChangeTheKey) {
  INTERGRAD_REQUIRE_FILES();
  VekEISInputJpeg4Develop jpeg;
  VekEISInputTiff4Develop tiff;
  ASSERT_EQ(0, jpeg.OpenFile(InterGradFixtures().jpeg.c_str(), T::PF_CHOOSE, 0));
  ASSERT_EQ(0, tiff.OpenFile(InterGradFixtures().tiff.c_str(), T::PF_CHOOSE, 0));
  for (VekEImageServer* input : {static_cast<VekEImageServer*>(&jpeg), static_cast<VekEImageServer*>(&tiff)}) {
    VekZCacheManKey source, sourceArea;
    VekZRect sourceRect(1, 2, 5, 6);
    ASSERT_EQ(0, input->GetCacheManKey(&source, &sourceArea, &sourceRect));
    struct Case {
      uint8_t interGrad, wide;
      T::_COLORSPACE cs;
    };
    const Case kCases[] = {{0, 0, T::CS_UNKNOWN}, {1, 0, T::CS_UNKNOWN}, {0, 1, T::CS_UNKNOWN}, {0, 0, T::CS_ADOBERGB}};
    std::vector<VekZCacheManKey> keys;
    for (const Case& c : kCases) {
      VekEISFilterInterGrad stage;
      ASSERT_EQ(0, stage.SetSrc(input));
      stage.SetInterGrad(c.interGrad);
      stage.SetWideGamutMode(c.wide);
      stage.SetInputCS(c.cs);
      VekZCacheManKey key, area;
      VekZRect rect(1, 2, 5, 6);
      ASSERT_EQ(0, stage.GetCacheManKey(&key, &area, &rect));
      VekZCacheManKey expected = source, own;
      own.SetINT32(3490);
      own.SetINT32(c.interGrad);
      own.SetINT32(c.cs);
      own.SetINT32(c.wide);
      expected.SetKey(own);
      EXPECT_TRUE(key == expected);
      EXPECT_TRUE(rect == VekZRect(1, 2, 5, 6));
      for (const VekZCacheManKey& earlier : keys) EXPECT_FALSE(key == earlier);
      keys.push_back(key);
    }
  }
  // Without an open input there is no key, and the stage passes the failure on.
  VekEISInputJpeg4Develop closed;
  VekEISFilterInterGrad stage;
  ASSERT_EQ(0, stage.SetSrc(&closed));
  VekZCacheManKey key;
  EXPECT_NE(0, stage.GetCacheManKey(&key, nullptr, nullptr));
}

}  // namespace

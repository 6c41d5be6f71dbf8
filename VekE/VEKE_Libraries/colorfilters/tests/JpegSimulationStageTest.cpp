// The JPEG simulation stage: the widening to 16-pixel cells, refused layouts, the cache key,
// alpha, agreement with our own JPEG writer and decoder, and PSNR against cjpeg | djpeg.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ServerTestSupport.h"
#include "TestCommands.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekBHJpegTools.h"
#include "VekEISFilterJPEG.h"
#include "VekZCacheManKey.h"
#include "VekZStorageMemory.h"

namespace {

typedef VekEImageTypeDefine TD;

// A smooth picture with edges and some texture, alpha 17 (the stage writes 255).
void FillJpegPicture(MemorySourceForTests* src) {
  const VekZRect r = src->m_Rect;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) {
      unsigned char* p = const_cast<unsigned char*>(src->PixelAt(x, y));
      const double fx = x / 13.0, fy = y / 9.0;
      p[0] = static_cast<unsigned char>(128 + 90 * std::sin(fx) * std::cos(fy * 0.7));
      p[1] = static_cast<unsigned char>(x * 255 / r.Width());
      p[2] = static_cast<unsigned char>(((x / 24 + y / 24) & 1) ? 200 : 60);
      p[3] = 17;
    }
}

// A source with a cache key of its own, so that the stage's key can be seen.
class KeyedJpegSourceForTests : public MemorySourceForTests {
 public:
  using MemorySourceForTests::MemorySourceForTests;
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override {
    if (key) *key = VekZCacheManKey(0x1234567890ABCDEFull);
    return 0;
  }
};

class JpegSimulationStage : public ServerEnvForTests {};

TEST(JpegSimulationWidening, Cases) {
  struct Case {
    _VEKZPOINT origin;
    _VEKZRECT in, out;
  } cases[] = {
      {{0, 0}, {3, 5, 20, 21}, {0, 0, 32, 32}},
      {{8, 8}, {0, 0, 10, 10}, {-8, -8, 24, 24}},
      {{0, 0}, {16, 32, 48, 64}, {16, 32, 48, 64}},
      {{3, -5}, {-20, -20, -19, -19}, {-29, -21, -13, -5}},
  };
  for (const Case& c : cases) {
    VekEISFilterJPEG stage;
    stage.SetJPEGOrg(c.origin);
    _VEKZRECT r = c.in;
    EXPECT_EQ(stage.TouchReadInRect(&r), 0);
    EXPECT_EQ(r.left, c.out.left);
    EXPECT_EQ(r.top, c.out.top);
    EXPECT_EQ(r.right, c.out.right);
    EXPECT_EQ(r.bottom, c.out.bottom);
  }
}

TEST_F(JpegSimulationStage, DefaultsRefusedLayoutsAndKey) {
  VekEISFilterJPEG stage;
  EXPECT_EQ(stage.m_Quality, 75);
  EXPECT_EQ(stage.m_Format, 0);
  EXPECT_EQ(stage.GetObjectType(), 3820);
  KeyedJpegSourceForTests src(VekZRect(0, 0, 32, 32), TD::PF_32);
  FillJpegPicture(&src);
  ASSERT_EQ(stage.SetSrc(&src), 0);
  std::vector<unsigned char> out;
  for (int32_t format : {0, 27, 31}) {
    stage.SetJPEGParam(format, 75, 2);
    VekEISFilterJPEG fresh;
    fresh.SetJPEGParam(format, 75, 2);
    ASSERT_EQ(fresh.SetSrc(&src), 0);
    EXPECT_NE(ReadLines(&fresh, nullptr, 32, 32, &out), 0) << format;
  }
  // The key follows every setting; the origin by one pixel changes it.
  auto keyOf = [&](int32_t format, int32_t quality, int32_t pos, _VEKZPOINT org) {
    VekEISFilterJPEG s;
    s.SetSrc(&src);
    s.SetJPEGParam(format, quality, pos);
    s.SetJPEGOrg(org);
    VekZCacheManKey key;
    s.GetCacheManKey(&key, nullptr, nullptr);
    return key;
  };
  const VekZCacheManKey base = keyOf(28, 75, 2, {0, 0});
  EXPECT_FALSE(base == keyOf(28, 75, 2, {1, 0}));
  EXPECT_FALSE(base == keyOf(28, 75, 2, {0, 1}));
  EXPECT_FALSE(base == keyOf(29, 75, 2, {0, 0}));
  EXPECT_FALSE(base == keyOf(28, 76, 2, {0, 0}));
  EXPECT_FALSE(base == keyOf(28, 75, 1, {0, 0}));
  EXPECT_TRUE(base == keyOf(28, 75, 2, {0, 0}));
}

// The stage equals our writer's JPEG of the same pixels read back by our decoder, within one
// step, for every layout; alpha is 255 everywhere.
TEST_F(JpegSimulationStage, EqualsOurCodecsRoundTrip) {
  const int32_t w = 96, h = 64;
  MemorySourceForTests src(VekZRect(0, 0, w, h), TD::PF_32);
  FillJpegPicture(&src);
  VekZTccb* tiles = MakeTccb(4, nullptr, 0);
  ASSERT_NE(tiles, nullptr);
  ASSERT_EQ(tiles->SetPixel(_VEKZRECT{0, 0, w, h}, _VEKZRECT{0, 0, w, h}, src.m_Pixels.data(), _VEKZPOINT{w, h}), 0);
  tiles->UpdateValidRect(_VEKZRECT{0, 0, w, h});
  const struct {
    int32_t format;
    VekBHJPEGEncoder::JPEG_FORMAT file;
  } layouts[] = {{28, VekBHJPEGEncoder::FORMAT_JFIF_420},
                 {29, VekBHJPEGEncoder::FORMAT_JFIF_422},
                 {30, VekBHJPEGEncoder::FORMAT_JFIF_444}};
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.format);
    for (int32_t quality : {75, 30}) {
      VekEISFilterJPEG stage;
      ASSERT_EQ(stage.SetSrc(&src), 0);
      stage.SetJPEGParam(l.format, quality, 2);
      std::vector<unsigned char> out;
      ASSERT_EQ(ReadLines(&stage, nullptr, w, h, &out), 0);
      VekZStorageMemoryWrite storage;
      ASSERT_EQ(VekBHJpegTools::StoreJpeg(tiles, storage, quality, l.file, nullptr, nullptr, 1, 0, false, true), 0);
      storage.SetMarker(0, STORAGE_FROM_BEGIN);
      VekZTccb* back = MakeTccb(4, nullptr, 0);
      ASSERT_NE(back, nullptr);
      ASSERT_EQ(VekBHJpegTools::ReadJpeg(storage, back, false, false), 0);
      const std::vector<unsigned char> decoded = ReadTccb(back, _VEKZRECT{0, 0, w, h});
      m_pSection->DisposeTccb(back);
      int32_t worst = 0;
      for (size_t i = 0; i < out.size(); i += 4) {
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int32_t{out[i + c]} - decoded[i + c]));
        ASSERT_EQ(out[i + 3], 255);
      }
      EXPECT_LE(worst, 1) << quality;
      EXPECT_NE(out, src.m_Pixels);
    }
  }
  m_pSection->DisposeTccb(tiles);
}

// Against libjpeg: the stage's picture and cjpeg | djpeg's at the same quality and sampling
// lie within 40 dB PSNR of each other. djpeg upsamples the chroma plainly (-nosmooth), as the
// stage does; its default interpolation alone moves a sharp chroma edge by more than that.
TEST_F(JpegSimulationStage, AgreesWithLibjpeg) {
  TAVRIN_REQUIRE_TOOLS("cjpeg", "djpeg");
  const int32_t w = 128, h = 96;
  MemorySourceForTests src(VekZRect(0, 0, w, h), TD::PF_32);
  FillJpegPicture(&src);
  const std::string dir = tavrintest::MakeProcessFolder("/tmp/veke-jpegsim-XXXXXX");
  ASSERT_FALSE(dir.empty());
  {
    std::ofstream f(dir + "/in.ppm", std::ios::binary);
    f << "P6\n" << w << " " << h << "\n255\n";
    for (size_t i = 0; i < src.m_Pixels.size(); i += 4) {
      const char rgb[3] = {static_cast<char>(src.m_Pixels[i + 2]), static_cast<char>(src.m_Pixels[i + 1]),
                           static_cast<char>(src.m_Pixels[i])};
      f.write(rgb, 3);
    }
  }
  const struct {
    int32_t format;
    const char* sample;
  } layouts[] = {{28, "2x2"}, {29, "2x1"}, {30, "1x1"}};
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.format);
    VekEISFilterJPEG stage;
    ASSERT_EQ(stage.SetSrc(&src), 0);
    stage.SetJPEGParam(l.format, 75, 1);
    std::vector<unsigned char> out;
    ASSERT_EQ(ReadLines(&stage, nullptr, w, h, &out), 0);
    const std::string ppm = dir + "/out.ppm";
    ASSERT_EQ(0, std::system(("cjpeg -quality 75 -sample " + std::string(l.sample) + " '" + dir +
                              "/in.ppm' | djpeg -nosmooth -pnm > '" + ppm + "'")
                                 .c_str()));
    std::ifstream f(ppm, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::string header = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    ASSERT_EQ(bytes.compare(0, header.size(), header), 0);
    ASSERT_EQ(bytes.size(), header.size() + static_cast<size_t>(w) * h * 3);
    double sum = 0;
    for (int32_t i = 0; i < w * h; ++i)
      for (int c = 0; c < 3; ++c) {
        const double d = static_cast<unsigned char>(bytes[header.size() + i * 3 + c]) - out[i * 4 + 2 - c];
        sum += d * d;
      }
    const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(sum / (w * h * 3.0), 1e-12));
    EXPECT_GE(psnr, 40.0);
  }
}

}  // namespace

namespace {

// The grid follows the origin: a picture moved by (3, 5) with the origin moved alike gives the
// same pixels; the origin moved alone gives others.
TEST_F(JpegSimulationStage, TheGridFollowsTheOrigin) {
  const int32_t w = 64, h = 48;
  MemorySourceForTests a(VekZRect(0, 0, w, h), TD::PF_32);
  FillJpegPicture(&a);
  MemorySourceForTests b(VekZRect(3, 5, 3 + w, 5 + h), TD::PF_32);
  b.m_Pixels = a.m_Pixels;
  auto read = [&](MemorySourceForTests* src, _VEKZPOINT origin) {
    VekEISFilterJPEG stage;
    EXPECT_EQ(stage.SetSrc(src), 0);
    stage.SetJPEGParam(28, 60, 2);
    stage.SetJPEGOrg(origin);
    std::vector<unsigned char> out;
    EXPECT_EQ(ReadLines(&stage, nullptr, w, h, &out), 0);
    return out;
  };
  const std::vector<unsigned char> plain = read(&a, {0, 0});
  EXPECT_EQ(read(&b, {3, 5}), plain);
  EXPECT_NE(read(&a, {1, 0}), plain);
}

}  // namespace

// The tiled-buffer input over a host image-file service. The service installed here reads
// TIFF files with libtiff (8- and 16-bit samples, grey, RGB and RGBA, strips and tiles) into
// 32-bit buffers, as the facade's platform importers will; files made by ImageMagick are read
// back within one level of ImageMagick's own 8-bit decode.
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ServerTestSupport.h"
#include "VekEHostServices.h"
#include "VekEISInputTccb.h"
#include "VekEImageBasicFunctions.h"
#include "VekEImageInfo.h"
#include "VekZTccb.h"
#include "VekZTccbPixelsIO.h"
#include "VekZTiffExif.h"
#include "tOSXFileSpec.h"
#include "TestSkip.h"
#include "TestFiles.h"

// After the library's headers: libtiff's macros would replace the container's enumerations.
#include <tiffio.h>

namespace {

std::atomic<int32_t> g_InputTccbReads{0};

// 8 bits of a 16-bit sample, rounded.
uint8_t InputTccbTo8(uint32_t v) { return static_cast<uint8_t>((v * 255 + 32767) / 65535); }

// The host's reader for the tests: contiguous TIFF samples of 8 or 16 bits, 1 (min-is-black),
// 3 or 4 (RGB, alpha) per pixel, in strips or tiles, into a new buffer of blue, green, red,
// alpha bytes. Null for anything else.
VekZTccb* InputTccbReadTiff(const void* file, uint8_t flag) {
  (void)flag;
  ++g_InputTccbReads;
  if (file == nullptr) return nullptr;
  const std::string path = static_cast<const tOSXFileSpec*>(file)->GetFullPathUTF8String();
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return nullptr;
  uint32_t w = 0, h = 0;
  uint16_t bits = 0, spp = 0, planar = PLANARCONFIG_CONTIG;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  if (w == 0 || h == 0 || (bits != 8 && bits != 16) || (spp != 1 && spp != 3 && spp != 4) ||
      planar != PLANARCONFIG_CONTIG) {
    TIFFClose(tif);
    return nullptr;
  }
  const size_t bytesPerSample = bits / 8;
  const size_t pixelBytes = bytesPerSample * spp;
  std::vector<uint8_t> samples(static_cast<size_t>(w) * h * pixelBytes);
  bool ok = true;
  if (TIFFIsTiled(tif)) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    std::vector<uint8_t> tile(TIFFTileSize(tif));
    for (uint32_t ty = 0; ok && ty < h; ty += th) {
      for (uint32_t tx = 0; ok && tx < w; tx += tw) {
        ok = TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) >= 0;
        for (uint32_t y = ty; ok && y < std::min(h, ty + th); ++y) {
          const size_t n = std::min(tw, w - tx) * pixelBytes;
          std::memcpy(samples.data() + (static_cast<size_t>(y) * w + tx) * pixelBytes,
                      tile.data() + static_cast<size_t>(y - ty) * tw * pixelBytes, n);
        }
      }
    }
  } else {
    for (uint32_t y = 0; ok && y < h; ++y)
      ok = TIFFReadScanline(tif, samples.data() + static_cast<size_t>(y) * w * pixelBytes, y, 0) >= 0;
  }
  TIFFClose(tif);
  if (!ok) return nullptr;

  VekZTccb* tccb = ServerEnvForTests::MakeTccb(4, nullptr, 0);
  if (tccb == nullptr) return nullptr;
  VekZTccbPixelsIO writer;
  const _VEKZRECT rect{0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)};
  if (writer.BeginAccess(tccb, 1, 1, &rect, 0) != 0) {
    tccb->DisposeMySelf();
    return nullptr;
  }
  std::vector<uint8_t> row(static_cast<size_t>(w) * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = samples.data() + (static_cast<size_t>(y) * w + x) * pixelBytes;
      uint8_t v[4] = {0, 0, 0, 255};
      for (uint16_t s = 0; s < spp; ++s) {
        if (bytesPerSample == 1) {
          v[s] = p[s];
        } else {
          uint16_t sample = 0;
          std::memcpy(&sample, p + 2 * s, 2);
          v[s] = InputTccbTo8(sample);
        }
      }
      if (spp == 1) v[1] = v[2] = v[0];
      uint8_t* out = row.data() + static_cast<size_t>(x) * 4;
      out[0] = v[2];
      out[1] = v[1];
      out[2] = v[0];
      out[3] = v[3];
    }
    writer.SetPixels(row.data());
  }
  writer.EndAccess(nullptr);
  return tccb;
}

// A reader that makes a 4 x 3 buffer whatever the file holds.
VekZTccb* InputTccbReadAnything(const void* file, uint8_t flag) {
  (void)file;
  (void)flag;
  ++g_InputTccbReads;
  VekZTccb* tccb = ServerEnvForTests::MakeTccb(4, nullptr, 0);
  if (tccb == nullptr) return nullptr;
  const _VEKZRECT rect{0, 0, 4, 3};
  VekZTccbPixelsIO writer;
  writer.BeginAccess(tccb, 1, 1, &rect, 0);
  const uint8_t row[16] = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
  for (int i = 0; i < 3; ++i) writer.SetPixels(row);
  writer.EndAccess(nullptr);
  return tccb;
}

// The servers' test environment with a host reader of image files and an Exif prototype.
class InputTccbTest : public ServerEnvForTests {
 protected:
  void SetUp() override {
    ServerEnvForTests::SetUp();
    if (HasFatalFailure()) return;
    InstallReader(&InputTccbReadTiff);
    VekEHostServices::SetTiffExifPrototype(&m_ExifPrototype);
    g_InputTccbReads = 0;
  }
  void TearDown() override {
    VekEHostServices::SetTiffExifPrototype(nullptr);
    VekEHostServices::SetFactories(VekEHostServices::Factories{});
    ServerEnvForTests::TearDown();
  }
  static void InstallReader(VekZTccb* (*reader)(const void*, uint8_t)) {
    VekEHostServices::Factories factories;
    factories.createTccb = &ServerEnvForTests::MakeTccb;
    factories.readImageFile = reader;
    VekEHostServices::SetFactories(factories);
  }
  // Every line of the server's image, 4 bytes a pixel.
  static std::vector<uint8_t> ReadAll(VekEImageServer* server) {
    const VekZRect r = server->GetImageRect();
    std::vector<uint8_t> out(static_cast<size_t>(r.Width()) * r.Height() * 4);
    EXPECT_EQ(0, server->OpenSequentialRead(nullptr, nullptr));
    for (int32_t y = 0; y < r.Height(); ++y) EXPECT_EQ(0, server->GetLine(out.data() + static_cast<size_t>(y) * r.Width() * 4));
    EXPECT_EQ(0, server->CloseSequentialRead());
    return out;
  }

  VekZTiffExif m_ExifPrototype;
};

struct InputTccbFixture {
  const char* name;
  const char* options;  // ImageMagick's making of the file
};

// Layouts that need a reader of the host: 16-bit grey, RGB with alpha, tiles.
const InputTccbFixture kInputTccbFixtures[] = {
    {"grey16.tif", "-seed 3 -size 70x50 plasma:fractal +noise Gaussian -colorspace gray -depth 16"},
    {"rgba.tif", "-seed 4 -size 61x37 plasma:fractal \\( -size 61x37 gradient:white-black \\) -compose CopyOpacity -composite "
                 "-depth 8"},
    {"tiled.tif", "-seed 5 -size 70x50 plasma:fractal -depth 8 -define tiff:tile-geometry=16x16"},
};

TEST_F(InputTccbTest, HostReadsLayoutsWithinOneOfImageMagick) {
  TAVRIN_REQUIRE_TOOLS("convert");
  for (const InputTccbFixture& f : kInputTccbFixtures) {
    SCOPED_TRACE(f.name);
    const std::string tif = m_Root + "/" + f.name;
    const std::string raw = tif + ".rgba";
    ASSERT_EQ(0, std::system(("convert " + std::string(f.options) + " " + tif + " 2>/dev/null").c_str()));
    ASSERT_EQ(0, std::system(("convert " + tif + " -depth 8 rgba:" + raw).c_str()));
    const std::vector<uint8_t> want = tavrintest::ReadFileBytes(raw);

    VekZObjContainer<VekEImageServerInputX> input(new VekEImageServerInputX);
    tOSXFileSpec spec(tif.c_str());
    ASSERT_EQ(0, input.PeekContents()->OpenFile(&spec, static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(-2), 0));
    EXPECT_EQ(1510, input.PeekContents()->GetObjectType());
    EXPECT_EQ(VekEImageTypeDefine::PF_32, input.PeekContents()->GetPixelFormat());
    const VekZRect r = input.PeekContents()->GetImageRect();
    ASSERT_EQ(want.size(), static_cast<size_t>(r.Width()) * r.Height() * 4);
    EXPECT_EQ(0, input.PeekContents()->CloseFile());
    // The buffer stays served after CloseFile.
    const std::vector<uint8_t> got = ReadAll(input.PeekContents());
    int worst = 0;
    for (size_t i = 0; i < got.size(); i += 4) {
      // ours blue, green, red, alpha; ImageMagick's red, green, blue, alpha
      worst = std::max({worst, std::abs(got[i] - want[i + 2]), std::abs(got[i + 1] - want[i + 1]),
                        std::abs(got[i + 2] - want[i]), std::abs(got[i + 3] - want[i + 3])});
    }
    EXPECT_LE(worst, 1);
    // The file's TIFF structure travels in the image information.
    const VekZTiffExif* exif = input.PeekContents()->GetImageInfoPtr()->GetConstTiffExif();
    ASSERT_NE(nullptr, exif);
    EXPECT_EQ(r.Width(), exif->GetImageWidth(0));
    EXPECT_EQ(-2, input.PeekContents()->GetImageInfoPtr()->GetPixelFormatII());
  }
}

TEST_F(InputTccbTest, RefusalsChangeNothing) {
  const std::string path = m_Root + "/any.bin";
  std::ofstream(path) << "not an image";
  tOSXFileSpec spec(path.c_str());
  VekZObjContainer<VekEImageServerInputX> input(new VekEImageServerInputX);
  VekEImageServerInputX* x = input.PeekContents();

  // Formats other than 32 and -2 read nothing.
  for (int32_t format : {64, 48, 24, -1}) {
    EXPECT_EQ(-1, x->OpenFile(&spec, static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(format), 0)) << format;
  }
  EXPECT_EQ(0, g_InputTccbReads.load());
  EXPECT_EQ(-1, x->OpenFile(nullptr, VekEImageTypeDefine::PF_32, 0));

  // A file the host cannot read fails.
  EXPECT_EQ(-1, x->OpenFile(&spec, VekEImageTypeDefine::PF_32, 0));
  EXPECT_EQ(1, g_InputTccbReads.load());

  // A file the host reads opens though its TIFF/Exif data cannot be read; the record keeps
  // what it had.
  InstallReader(&InputTccbReadAnything);
  ASSERT_EQ(0, x->OpenFile(&spec, VekEImageTypeDefine::PF_32, 0));
  EXPECT_EQ(nullptr, x->GetImageInfoPtr()->GetConstTiffExif());
  const VekZRect before = x->GetImageRect();
  EXPECT_EQ(VekZRect(0, 0, 4, 3), before);
  EXPECT_EQ(std::vector<uint8_t>({1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255, 1, 2, 3, 255, 4, 5, 6,
                                  255, 7, 8, 9, 255, 10, 11, 12, 255, 1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10,
                                  11, 12, 255}),
            ReadAll(x));

  // Nothing from outside replaces the buffer, the source or the record.
  VekZTccb* other = ServerEnvForTests::MakeTccb(4, nullptr, 0);
  ASSERT_NE(nullptr, other);
  const _VEKZRECT big{0, 0, 100, 100};
  EXPECT_EQ(-1, x->SetTccb(other, &big, nullptr, nullptr));
  EXPECT_EQ(-1, x->SetIS(x, nullptr));
  VekEImageInfo record;
  record.SetPixelFormatII(49);
  EXPECT_EQ(-1, x->SetImageInfo(&record));
  EXPECT_EQ(before, x->GetImageRect());
  EXPECT_EQ(-2, x->GetImageInfoPtr()->GetPixelFormatII());
  other->DisposeMySelf();

  // Without a host service nothing opens.
  VekEHostServices::Factories factories;
  factories.createTccb = &ServerEnvForTests::MakeTccb;
  VekEHostServices::SetFactories(factories);
  EXPECT_EQ(-1, x->OpenFile(&spec, VekEImageTypeDefine::PF_32, 0));
}

}  // namespace

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <tiffio.h>

#include "ImageIOTestSupport.h"
#include "VekMPixelRows.h"
#include "VekMTiff.h"
#include "tOSXFileSpec.h"
#include "TestSkip.h"

namespace {

FSSpec TiffSpec(const std::string& path) {
  FSSpec spec;
  EXPECT_TRUE(tOSXFileSpec(path.c_str()).GetFSSpec(&spec)) << path;
  return spec;
}

struct TiffResult {
  ExceptionCode code = 0;
  std::string message;
};

TiffResult ImportTiff(const std::string& path, MemoryCanvas& c, VekMCallBackReceiver* r = nullptr) {
  TiffResult result;
  try {
    VekMImporter_Tiff_v34 importer(TiffSpec(path), c);
    if (r) importer.SetYieldFunc(r, 0);
    importer.Execute();
  } catch (const LException& e) {
    result.code = e.GetErrorCode();
    result.message = e.GetErrorString();
  }
  return result;
}

TEST(TiffImport, FixturesEqualImageMagicksPixels) {
  TAVRIN_REQUIRE_TOOLS("convert", "tiffinfo", "tiffcp");
  const std::string dir = ImageIOFolder("tiff");
  struct {
    const char* name;
    std::string make;
    const char* tiffinfo;  // what tiffinfo must report of the fixture
  } rows[] = {
      {"palette1", "-size 33x7 pattern:checkerboard -type palette -colors 2 -depth 1 -compress none", "palette"},
      {"palette4", "-size 19x9 plasma:fractal -type palette -colors 12 -depth 4 -compress none", "palette"},
      {"palette8", "-size 21x13 plasma:fractal -type palette -colors 200 -depth 8 -compress none", "palette"},
      {"grey1", "-size 35x6 pattern:checkerboard -type bilevel -depth 1 -compress none", "min-is-black"},
      {"grey1white",
       "-size 35x6 pattern:checkerboard -type bilevel -depth 1 -define quantum:polarity=min-is-white -compress none",
       "min-is-white"},
      {"grey2", "-size 31x5 gradient: -colorspace gray -depth 2 -compress none", "min-is-black"},
      {"grey4", "-size 31x5 gradient: -colorspace gray -depth 4 -compress none", "min-is-black"},
      {"grey8", "-size 31x5 gradient: -colorspace gray -depth 8 -compress none", "min-is-black"},
      {"grey8white", "-size 31x5 gradient: -colorspace gray -depth 8 -define quantum:polarity=min-is-white -compress none",
       "min-is-white"},
      {"rgb", "-size 23x11 plasma:fractal -depth 8 -compress none", "RGB color"},
      {"rgba", "-size 23x11 plasma:fractal -depth 8 -alpha set -channel A -evaluate set 50% +channel -compress none",
       "RGB color"},
      {"packbits", "-size 23x11 plasma:fractal -depth 8 -compress RLE", "PackBits"},
      {"deflate", "-size 23x11 plasma:fractal -depth 8 -compress Zip", "Deflate"},
  };
  for (const auto& row : rows) {
    const std::string path = dir + "/" + row.name + ".tif";
    ASSERT_EQ(ImageIORunCommand("convert -seed 5 " + row.make + " TIFF:" + path), 0) << row.name;
    EXPECT_NE(ImageIOCapture("tiffinfo " + path).find(row.tiffinfo), std::string::npos) << row.name;
    MemoryCanvas c;
    const TiffResult r = ImportTiff(path, c);
    ASSERT_EQ(r.code, 0) << row.name << " " << r.message;
    EXPECT_EQ(c.RGB(), ImageIOCaptureBytes("convert " + path + " -depth 8 rgb:-")) << row.name;
  }
  // tiffcp: strips of one row, big-endian.
  const std::string cp = dir + "/tiffcp.tif";
  ASSERT_EQ(ImageIORunCommand("tiffcp -B -r 1 -c none " + dir + "/rgb.tif " + cp), 0);
  MemoryCanvas c;
  ASSERT_EQ(ImportTiff(cp, c).code, 0);
  EXPECT_EQ(c.RGB(), ImageIOCaptureBytes("convert " + cp + " -depth 8 rgb:-"));
}

// Plain RGB lines go into the canvas four pixels a step or eight (TAVRIN_IMAGEIO_WIDE_ROWS):
// both give the same pixels, and the same error, on whole files of widths on both sides of the
// canvas's blocks, on files cut short and on files whose strip places point past the end.
TEST(TiffImport, WideAndFourPixelRowsGiveTheSameResult) {
  const std::string dir = ImageIOFolder("tiff");
  const bool wideBefore = imageio::WideRows();
  for (uint32_t width : {1u, 9u, 255u, 256u, 257u, 523u}) {
    const uint32_t height = 7;
    const std::string path = dir + "/wide" + std::to_string(width) + ".tif";
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
    std::vector<uint8_t> line(size_t(width) * 3);
    for (uint32_t y = 0; y < height; ++y) {
      for (size_t i = 0; i < line.size(); ++i) line[i] = uint8_t(i * 7 + y * 31 + width);
      ASSERT_EQ(TIFFWriteScanline(tif, line.data(), y, 0), 1);
    }
    TIFFClose(tif);
    std::ifstream whole(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    // The pixels follow the 8-byte header (libtiff writes the directory after them).
    const size_t pixelEnd = 8 + size_t(width) * 3 * height;
    ASSERT_GT(bytes.size(), pixelEnd);
    struct Variant {
      std::string name;
      std::vector<char> bytes;
    };
    std::vector<Variant> variants{{"whole", bytes}};
    // The last strip's place moved: to 2 bytes before the end (its bytes run past the end: a cut
    // file) and past the end (a damaged one). libtiff writes little-endian files here, and the
    // places of four strips lie out of the directory.
    uint32_t dirAt;
    std::memcpy(&dirAt, &bytes[4], 4);
    uint16_t entries;
    std::memcpy(&entries, &bytes[dirAt], 2);
    uint32_t placesAt = 0;
    for (uint16_t e = 0; e < entries; ++e) {
      uint16_t tag;
      std::memcpy(&tag, &bytes[dirAt + 2 + 12 * e], 2);
      if (tag == 273) std::memcpy(&placesAt, &bytes[dirAt + 2 + 12 * e + 8], 4);
    }
    ASSERT_NE(placesAt, 0u) << width;
    for (uint32_t place : {uint32_t(bytes.size() - 2), uint32_t(bytes.size() + 4096)}) {
      std::vector<char> moved(bytes);
      std::memcpy(&moved[placesAt + 12], &place, 4);
      variants.push_back({place < bytes.size() ? "cut" : "damaged", moved});
    }
    for (const Variant& v : variants) {
      const std::string vpath = dir + "/wide" + std::to_string(width) + "v.tif";
      std::ofstream(vpath, std::ios::binary).write(v.bytes.data(), std::streamsize(v.bytes.size()));
      MemoryCanvas canvases[2];
      TiffResult results[2];
      for (int wide = 0; wide < 2; ++wide) {
        imageio::WideRows() = wide != 0;
        canvases[wide].side = 256;  // rows of whole steps of eight pixels
        results[wide] = ImportTiff(vpath, canvases[wide]);
      }
      imageio::WideRows() = wideBefore;
      EXPECT_EQ(results[0].code, results[1].code) << width << " " << v.name;
      EXPECT_EQ(results[0].message, results[1].message) << width << " " << v.name;
      EXPECT_EQ(canvases[0].RGB(), canvases[1].RGB()) << width << " " << v.name;
      if (v.name != "whole") {
        EXPECT_NE(results[1].code, 0) << width << " " << v.name;
      } else {
        ASSERT_EQ(results[1].code, 0) << width << " " << results[1].message;
        std::vector<uint8_t> expected;
        for (uint32_t y = 0; y < height; ++y) {
          for (size_t i = 0; i < size_t(width) * 3; ++i) expected.push_back(uint8_t(i * 7 + y * 31 + width));
        }
        EXPECT_EQ(canvases[1].RGB(), expected) << width;
      }
    }
  }
}

TEST(TiffImport, RefusedVariants) {
  TAVRIN_REQUIRE_TOOLS("convert", "tiffinfo", "tiffcp");
  const std::string dir = ImageIOFolder("tiff_refused");
  struct {
    const char* name;
    std::string make;
    ExceptionCode code;
    const char* message;
    int initialized;
  } rows[] = {
      {"lzw", "-size 8x4 plasma: -depth 8 -compress LZW", 1, "COMPRESSION_LZW", 0},
      {"rgb48", "-size 8x4 plasma: -depth 16 -compress none", -4, "PHOTOMETRIC_RGB m_bits_per_pixel=48", 1},
      // 16-bit grey: the message names the grey kind, not a palette.
      {"grey16", "-size 8x4 gradient: -colorspace gray -depth 16 -compress none", -4,
       "PHOTOMETRIC_MINISBLACK m_bits_per_pixel=16", 1},
      {"grey16white",
       "-size 8x4 gradient: -colorspace gray -depth 16 -define quantum:polarity=min-is-white -compress none", -4,
       "PHOTOMETRIC_MINISWHITE m_bits_per_pixel=16", 1},
      {"cmyk", "-size 8x4 plasma: -depth 8 -colorspace CMYK -compress none", -4, "PHOTOMETRIC_SEPARATED", 1},
      // Separate planes: a scan line holds one sample of each pixel, too short for the row.
      {"planar", "-size 8x4 plasma: -depth 8 -interlace plane -compress none", -4, "PLANARCONFIG_SEPARATE", 1},
      // Grey with an extra sample: more than one index a pixel.
      {"grey4alpha", "-size 8x4 gradient: -colorspace gray -depth 4 -alpha set -compress none", -4, "", 0},
  };
  // YCbCr without subsampling: an RGB file whose tags tiffset changes.
  ASSERT_EQ(ImageIORunCommand("convert -size 16x8 plasma: -depth 8 -compress none TIFF:" + dir + "/ycbcr.tif"), 0);
  ASSERT_EQ(ImageIORunCommand("tiffset -s 262 6 " + dir + "/ycbcr.tif && tiffset -s 530 1 1 " + dir + "/ycbcr.tif"), 0);
  EXPECT_NE(ImageIOCapture("tiffinfo " + dir + "/ycbcr.tif").find("YCbCr"), std::string::npos);
  MemoryCanvas y;
  const TiffResult ry = ImportTiff(dir + "/ycbcr.tif", y);
  EXPECT_EQ(ry.code, -4);
  EXPECT_EQ(ry.message, "PHOTOMETRIC_YCBCR");
  EXPECT_EQ(y.initializeCount, 1);
  for (const auto& row : rows) {
    const std::string path = dir + "/" + row.name + ".tif";
    ASSERT_EQ(ImageIORunCommand("convert " + row.make + " TIFF:" + path), 0) << row.name;
    MemoryCanvas c;
    const TiffResult r = ImportTiff(path, c);
    EXPECT_EQ(r.code, row.code) << row.name;
    if (*row.message) {
      EXPECT_EQ(r.message, row.message) << row.name;
    }
    EXPECT_EQ(c.initializeCount, row.initialized) << row.name << " " << r.message;
  }
  // Not a TIFF at all, and no file: 'nilP' from opening; the count is given back.
  ImageIOWriteFile(dir + "/text.tif", {'h', 'e', 'l', 'l', 'o'});
  MemoryCanvas c;
  EXPECT_EQ(ImportTiff(dir + "/text.tif", c).code, kPPErrNilP);
  EXPECT_EQ(VekMImporter_Tiff_v34::GetLibraryReferenceCount(), 0);
  EXPECT_FALSE(VekMImporter_Tiff_v34::IsLibraryBound());
}

TEST(TiffImport, TwoImportersShareTheBinding) {
  TAVRIN_REQUIRE_TOOLS("convert", "tiffinfo", "tiffcp");
  const std::string path = ImageIOFolder("tiff_two") + "/a.tif";
  ASSERT_EQ(ImageIORunCommand("convert -size 6x3 plasma: -depth 8 -compress none TIFF:" + path), 0);
  MemoryCanvas c1, c2;
  auto first = std::make_unique<VekMImporter_Tiff_v34>(TiffSpec(path), c1);
  VekMImporter_Tiff_v34 second(TiffSpec(path), c2);
  EXPECT_EQ(VekMImporter_Tiff_v34::GetLibraryReferenceCount(), 2);
  first.reset();
  EXPECT_TRUE(VekMImporter_Tiff_v34::IsLibraryBound());
  second.Execute();
  EXPECT_EQ(c2.RGB(), ImageIOCaptureBytes("convert " + path + " -depth 8 rgb:-"));
}

TEST(TiffImport, CancelAtTheFirstCallLeavesNoRow) {
  TAVRIN_REQUIRE_TOOLS("convert", "tiffinfo", "tiffcp");
  const std::string path = ImageIOFolder("tiff_cancel") + "/a.tif";
  ASSERT_EQ(ImageIORunCommand("convert -size 6x3 xc:red -depth 8 -compress none TIFF:" + path), 0);
  MemoryCanvas c;
  RecordingReceiver r;
  r.cancelAt = 1;
  EXPECT_EQ(ImportTiff(path, c, &r).code, -128);
  EXPECT_EQ(c.initializeCount, 1);
  EXPECT_EQ(c.Pixels(), std::vector<uint8_t>(6 * 3 * 4, 0));
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].done, 1);
  EXPECT_EQ(r.calls[0].total, 3);
}

TEST(TiffBinding, TableSessionAndReports) {
  VekMLibTiff lib(FSSpec{});
  EXPECT_EQ(lib.GetFunctionCount(), 14);
  for (int i = 0; i < VekMLibTiff::kFunctionCount; ++i) EXPECT_NE(lib.GetFunction(VekMLibTiff::EFunction(i)), nullptr) << i;
  VekMDLL* dll = lib.OpenLibrary(FSSpec{});
  EXPECT_EQ(lib.OpenLibrary(FSSpec{}), dll);
  EXPECT_EQ(dll->CreateUPP(LStr255("TIFFClose"), 0, 0), nullptr);
  EXPECT_FALSE(dll->IsAvailableFunction(LStr255("TIFFOpen")));
  VekMLibTiffImageSession session(lib);
  uint32_t width = 0;
  EXPECT_EQ(ImageIOCodeOf([&] { session.GetField(256, &width); }), kPPErrNilP);
  lib.CloseLibrary();
  EXPECT_EQ(lib.GetFunctionCount(), 0);
  EXPECT_EQ(lib.GetFunction(VekMLibTiff::kTIFFClose), nullptr);
}

TEST(TiffBinding, NothingIsLoadedAtRunTime) {
  TAVRIN_REQUIRE_TOOLS("nm");
  const std::string lib = std::string(TAVRIN_BINARY_DIR) + "/platform/imageio/libtavrin_platform_imageio.a";
  const std::string symbols = ImageIOCapture("nm -u " + lib);
  ASSERT_FALSE(symbols.empty()) << lib;
  EXPECT_EQ(symbols.find("dlopen"), std::string::npos);
}

}  // namespace

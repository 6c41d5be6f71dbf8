#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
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

// A TIFF of one kind that libtiff writes uncompressed, little-endian, classic or BigTIFF, its
// samples a pattern of the row and the byte; the canvas pixels it holds (alpha, red, green, blue).
struct StripFixture {
  const char* kind;  // grey, greywhite, rgb, rgba
  uint32_t width, height, rowsPerStrip;
  bool big = false;
  uint16_t fillOrder = FILLORDER_MSB2LSB;
  uint16_t Samples() const { return std::string(kind) == "rgb" ? 3 : std::string(kind) == "rgba" ? 4 : 1; }
  uint8_t Sample(uint32_t y, size_t i) const { return uint8_t(i * 7 + y * 31 + width + rowsPerStrip); }
  std::string Name() const {
    return std::string(kind) + std::to_string(width) + "x" + std::to_string(height) + "r" +
           std::to_string(rowsPerStrip) + (big ? "big" : "") + (fillOrder != FILLORDER_MSB2LSB ? "lsb" : "");
  }
  bool Write(const std::string& path) const {
    TIFF* tif = TIFFOpen(path.c_str(), big ? "w8" : "w");
    if (!tif) return false;
    const uint16_t spp = Samples();
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 spp > 1 ? PHOTOMETRIC_RGB : std::string(kind) == "grey" ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE);
    if (spp == 4) {
      const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    TIFFSetField(tif, TIFFTAG_FILLORDER, fillOrder);
    std::vector<uint8_t> line(size_t(width) * spp);
    bool ok = true;
    for (uint32_t y = 0; y < height && ok; ++y) {
      for (size_t i = 0; i < line.size(); ++i) line[i] = Sample(y, i);
      ok = TIFFWriteScanline(tif, line.data(), y, 0) == 1;
    }
    TIFFClose(tif);
    return ok;
  }
  std::vector<uint8_t> Pixels() const {
    std::vector<uint8_t> out;
    const uint16_t spp = Samples();
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const size_t i = size_t(x) * spp;
        if (spp == 1) {
          const uint8_t v = std::string(kind) == "grey" ? Sample(y, i) : uint8_t(255 - Sample(y, i));
          out.insert(out.end(), {0, v, v, v});
        } else {
          out.insert(out.end(), {spp == 4 ? Sample(y, i + 3) : uint8_t(0), Sample(y, i), Sample(y, i + 1), Sample(y, i + 2)});
        }
      }
    }
    return out;
  }
};

// One directory entry of a little-endian file libtiff wrote (classic or BigTIFF): where its
// values lie (inline or at their offset) and their size.
struct TiffEntry {
  size_t values = 0;
  uint32_t size = 0;  // of one value: 2, 4 or 8
  uint64_t count = 0;
};

uint64_t TiffLoad(const std::vector<char>& b, size_t at, uint32_t size) {
  uint64_t v = 0;
  std::memcpy(&v, &b.at(at + size - 1) - (size - 1), size);
  return v;
}

bool FindTiffEntry(const std::vector<char>& b, uint16_t tag, TiffEntry& entry) {
  const bool big = b.at(2) == 43;
  const uint64_t dir = big ? TiffLoad(b, 8, 8) : TiffLoad(b, 4, 4);
  const uint64_t entries = big ? TiffLoad(b, dir, 8) : TiffLoad(b, dir, 2);
  const size_t first = size_t(dir) + (big ? 8 : 2), step = big ? 20 : 12;
  for (uint64_t e = 0; e < entries; ++e) {
    const size_t at = first + step * e;
    if (TiffLoad(b, at, 2) != tag) continue;
    const uint64_t type = TiffLoad(b, at + 2, 2);
    entry.size = type == 3 ? 2 : type == 4 ? 4 : 8;
    entry.count = big ? TiffLoad(b, at + 4, 8) : TiffLoad(b, at + 4, 4);
    const size_t valueAt = at + (big ? 12 : 8);
    const bool inline_ = entry.size * entry.count <= (big ? 8u : 4u);
    entry.values = inline_ ? valueAt : size_t(big ? TiffLoad(b, valueAt, 8) : TiffLoad(b, valueAt, 4));
    return true;
  }
  return false;
}

// Value index of the tag's entry set to value (cut to the entry's type).
bool SetTiffValue(std::vector<char>& b, uint16_t tag, uint64_t index, uint64_t value) {
  TiffEntry entry;
  if (!FindTiffEntry(b, tag, entry) || index >= entry.count) return false;
  std::memcpy(&b.at(entry.values + index * entry.size), &value, entry.size);
  return true;
}

uint64_t GetTiffValue(const std::vector<char>& b, uint16_t tag, uint64_t index) {
  TiffEntry entry;
  if (!FindTiffEntry(b, tag, entry) || index >= entry.count) return 0;
  return TiffLoad(b, entry.values + index * entry.size, entry.size);
}

// One import with the strips read by the importer itself or by libtiff, row by row.
struct StripImport {
  TiffResult result;
  std::vector<uint8_t> pixels;
  size_t progressCalls = 0;
};

using StripReading = VekMImporter_Tiff_v34::StripReading;

StripImport ImportTiffStrips(const std::string& path, StripReading own, int cancelAt = 0) {
  const StripReading before = VekMImporter_Tiff_v34::OwnStrips();
  VekMImporter_Tiff_v34::OwnStrips() = own;
  StripImport out;
  MemoryCanvas c;
  RecordingReceiver r;
  r.cancelAt = cancelAt;
  out.result = ImportTiff(path, c, &r);
  VekMImporter_Tiff_v34::OwnStrips() = before;
  out.pixels = c.Pixels();
  out.progressCalls = r.calls.size();
  return out;
}

std::vector<StripFixture> StripFixtures() {
  std::vector<StripFixture> rows;
  const uint32_t height = 23;  // strips of 7 rows leave a last strip of 2
  for (const char* kind : {"grey", "greywhite", "rgb", "rgba"}) {
    for (uint32_t width : {1u, 9u, 255u, 257u, 523u}) {
      for (uint32_t rowsPerStrip : {1u, 7u, height}) rows.push_back({kind, width, height, rowsPerStrip});
    }
  }
  // Strips of several pieces of rows read at a time (a quarter megabyte), the last a short one.
  rows.push_back({"rgb", 4000, 45, 40});
  rows.push_back({"rgb", 257, 23, 7, true});
  rows.push_back({"rgba", 9, 23, 1, true});
  rows.push_back({"grey", 523, 23, 23, true});
  // The other bit order: libtiff turns every byte's bits round on the way in as on the way out.
  rows.push_back({"rgb", 9, 23, 7, false, FILLORDER_LSB2MSB});
  rows.push_back({"grey", 255, 23, 1, false, FILLORDER_LSB2MSB});
  return rows;
}

// The strips read by the importer itself, mapped or by pread (TAVRIN_IMAGEIO_OWN_STRIPS), and
// by libtiff give the same pixels, progress and error on whole files of every kind the
// importer reads itself, at widths about the canvas's blocks and strips of one row, of seven
// and of the whole image, and on each file cut or damaged one way.
TEST(TiffImport, OwnStripsAndLibraryRowsGiveTheSameResult) {
  const std::string dir = ImageIOFolder("tiff_strips");
  struct Damage {
    const char* name;
    // The import must fail (after the rows before the damage); libtiff makes up the byte count
    // of a lone strip that looks wrong from the file's size, so only files of several strips.
    bool fails;
    // Changes the file; false when the damage does not apply to it.
    std::function<bool(std::vector<char>&, const StripFixture&)> apply;
  };
  const auto strips = [](const std::vector<char>& b) {
    TiffEntry e;
    return FindTiffEntry(b, TIFFTAG_STRIPOFFSETS, e) ? e.count : 0;
  };
  const Damage damages[] = {
      {"whole", false, [](std::vector<char>&, const StripFixture&) { return true; }},
      // A cut file: the last strip's bytes begin in the file and run past its end.
      {"last strip cut", true,
       [&](std::vector<char>& b, const StripFixture&) {
         return GetTiffValue(b, TIFFTAG_STRIPBYTECOUNTS, strips(b) - 1) >= 2 &&
                SetTiffValue(b, TIFFTAG_STRIPOFFSETS, strips(b) - 1, b.size() - 1);
       }},
      // The first strip placed past the end of the file.
      {"first strip past the end", true,
       [](std::vector<char>& b, const StripFixture&) { return SetTiffValue(b, TIFFTAG_STRIPOFFSETS, 0, b.size() + 4096); }},
      // A middle strip placed just past the end: the rows before it stay.
      {"middle strip past the end", true,
       [&](std::vector<char>& b, const StripFixture&) {
         return strips(b) > 2 && SetTiffValue(b, TIFFTAG_STRIPOFFSETS, strips(b) / 2, b.size() + 1);
       }},
      // A strip one byte shorter than its rows: the rows it holds, then the error.
      {"short strip", true,
       [&](std::vector<char>& b, const StripFixture&) {
         const uint64_t s = strips(b) / 2;
         return SetTiffValue(b, TIFFTAG_STRIPBYTECOUNTS, s, GetTiffValue(b, TIFFTAG_STRIPBYTECOUNTS, s) - 1);
       }},
      // A last strip of fewer rows than the image leaves it.
      {"last strip a row short", true,
       [&](std::vector<char>& b, const StripFixture& f) {
         const uint64_t s = strips(b) - 1, count = GetTiffValue(b, TIFFTAG_STRIPBYTECOUNTS, s);
         const uint64_t line = uint64_t(f.width) * f.Samples();
         return count > line && SetTiffValue(b, TIFFTAG_STRIPBYTECOUNTS, s, count - line);
       }},
      {"zero byte count", true,
       [&](std::vector<char>& b, const StripFixture&) { return SetTiffValue(b, TIFFTAG_STRIPBYTECOUNTS, strips(b) - 1, 0); }},
      // A byte count larger than the file, from a place in it.
      {"huge byte count", false,
       [](std::vector<char>& b, const StripFixture&) { return SetTiffValue(b, TIFFTAG_STRIPBYTECOUNTS, 0, ~uint64_t(0)); }},
      // Place plus byte count past the largest value: they wrap round to a small number.
      {"place and count overflow", true,
       [](std::vector<char>& b, const StripFixture&) {
         const bool big = b.at(2) == 43;
         const uint64_t place = big ? ~uint64_t(0) - 15 : 0xFFFFFFF0u;
         return SetTiffValue(b, TIFFTAG_STRIPOFFSETS, 0, place) &&
                SetTiffValue(b, TIFFTAG_STRIPBYTECOUNTS, 0, big ? 64 : 0xFFFFFFFFu);
       }},
      {"rows per strip zero", false,
       [](std::vector<char>& b, const StripFixture&) { return SetTiffValue(b, TIFFTAG_ROWSPERSTRIP, 0, 0); }},
      // More rows a strip than the image has, and rows a strip that do not fit the strips' bytes.
      {"rows per strip past the image", false,
       [](std::vector<char>& b, const StripFixture& f) {
         return SetTiffValue(b, TIFFTAG_ROWSPERSTRIP, 0, f.height + 5);
       }},
      {"rows per strip doubled", false,
       [](std::vector<char>& b, const StripFixture& f) {
         return f.rowsPerStrip < f.height && SetTiffValue(b, TIFFTAG_ROWSPERSTRIP, 0, f.rowsPerStrip * 2);
       }},
      {"rows per strip halved", false,
       [](std::vector<char>& b, const StripFixture& f) {
         return f.rowsPerStrip > 1 && SetTiffValue(b, TIFFTAG_ROWSPERSTRIP, 0, f.rowsPerStrip / 2);
       }},
  };
  for (const StripFixture& f : StripFixtures()) {
    const std::string path = dir + "/" + f.Name() + ".tif";
    ASSERT_TRUE(f.Write(path)) << f.Name();
    std::ifstream whole(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 16u) << f.Name();
    for (const Damage& d : damages) {
      std::vector<char> damaged(bytes);
      if (!d.apply(damaged, f)) continue;
      const std::string name = f.Name() + " " + d.name;
      const std::string dpath = dir + "/" + f.Name() + "d.tif";
      std::ofstream(dpath, std::ios::binary | std::ios::trunc).write(damaged.data(), std::streamsize(damaged.size()));
      const StripImport library = ImportTiffStrips(dpath, StripReading::kLibrary);
      for (const StripReading reading : {StripReading::kRead, StripReading::kMapped}) {
        const StripImport own = ImportTiffStrips(dpath, reading);
        const std::string how = name + (reading == StripReading::kRead ? " read" : " mapped");
        EXPECT_EQ(own.result.code, library.result.code) << how;
        EXPECT_EQ(own.result.message, library.result.message) << how;
        EXPECT_EQ(own.progressCalls, library.progressCalls) << how;
        EXPECT_TRUE(own.pixels == library.pixels) << how;
        if (d.fails && f.rowsPerStrip < f.height) {
          EXPECT_EQ(own.result.code, 1) << how;
          EXPECT_EQ(own.result.message, "Error ReadScanline=-1") << how;
        }
        if (std::string(d.name) == "whole") {
          ASSERT_EQ(own.result.code, 0) << how << " " << own.result.message;
          EXPECT_EQ(own.progressCalls, f.height) << how;
          EXPECT_TRUE(own.pixels == f.Pixels()) << how;
          // Cancelled half way: the rows before, in both forms.
          const int half = int(f.height / 2);
          const StripImport cancelled = ImportTiffStrips(dpath, reading, half);
          const StripImport libraryCancelled = ImportTiffStrips(dpath, StripReading::kLibrary, half);
          EXPECT_EQ(cancelled.result.code, -128) << how;
          EXPECT_EQ(cancelled.progressCalls, size_t(half)) << how;
          EXPECT_TRUE(cancelled.pixels == libraryCancelled.pixels) << how;
          const size_t rowBytes = size_t(f.width) * 4 * (half - 1);
          EXPECT_TRUE(std::equal(cancelled.pixels.begin(), cancelled.pixels.begin() + rowBytes, f.Pixels().begin()))
              << how;
        }
      }
    }
  }
}

// tiffinfo reads the strip fixtures whole, with the strips they are meant to have.
TEST(TiffImport, StripFixturesAreWhatTiffinfoReads) {
  TAVRIN_REQUIRE_TOOLS("tiffinfo");
  const std::string dir = ImageIOFolder("tiff_strips_judged");
  for (const StripFixture& f : StripFixtures()) {
    const std::string path = dir + "/" + f.Name() + ".tif";
    ASSERT_TRUE(f.Write(path)) << f.Name();
    const std::string info = ImageIOCapture("tiffinfo -D " + path + " 2>&1");
    EXPECT_EQ(info.find("rror"), std::string::npos) << f.Name() << "\n" << info;
    EXPECT_NE(info.find("Rows/Strip: " + std::to_string(f.rowsPerStrip)), std::string::npos) << f.Name() << "\n" << info;
    EXPECT_NE(info.find("Image Width: " + std::to_string(f.width) + " Image Length: " + std::to_string(f.height)),
              std::string::npos)
        << f.Name();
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
  EXPECT_EQ(lib.GetFunctionCount(), 16);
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

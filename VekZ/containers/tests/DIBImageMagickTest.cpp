// BMP files judged by an independent tool (ImageMagick's convert and compare, Debian package
// imagemagick) and by files of a Python generator: what they write we read pixel-equal,
// what we write they read pixel-equal. Skips when a tool is missing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "VekZDIB.h"
#include "VekZDIBTools.h"
#include "VekZStorageMemory.h"
#include "TestSkip.h"
#include "TestFiles.h"

namespace {

using ImBytes = std::vector<uint8_t>;

// Runs a shell command; its standard output goes to *out. True when it exits with 0.
bool ImRun(const std::string& cmd, ImBytes* out) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  unsigned char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
    if (out) out->insert(out->end(), buf, buf + n);
  }
  return pclose(p) == 0;
}

std::string ImFolder(const char* name) {
  const std::string dir = std::string(TAVRIN_BINARY_DIR) + "/test-work/dib-" + name;
  ImRun("mkdir -p '" + dir + "'", nullptr);
  return dir;
}

// Our reading of a file as red, green, blue bytes, top row first.
bool ImOurRGB(const ImBytes& file, ImBytes* rgb, VekZDIB* dib) {
  VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
  if (VekZDIBTools::ReadBMP(*dib, storage) != 0) return false;
  for (int32_t y = 0; y < dib->GetLineCount(); ++y) {
    for (int32_t x = 0; x < dib->GetWidth(); ++x) {
      const tagVEK_WRGBQUAD q = dib->GetPixel(x, y);
      rgb->insert(rgb->end(), {q.rgbRed, q.rgbGreen, q.rgbBlue});
    }
  }
  return true;
}

void ImWritePPM(const std::string& path, int w, int h, const ImBytes& rgb) {
  ImBytes b;
  const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  b.assign(head.begin(), head.end());
  b.insert(b.end(), rgb.begin(), rgb.end());
  tavrintest::WriteFileBytes(path, b);
}

constexpr int kImW = 13, kImH = 7;

struct ImFixture {
  const char* name;
  const char* args;  // between the source and the output of convert
  uint32_t infoSize;
  uint16_t bits;
  uint32_t compression;
};

TEST(DIBImageMagick, FilesItWritesReadPixelEqual) {
  TAVRIN_REQUIRE_TOOLS("convert");
  const std::string dir = ImFolder("im-read");
  ImBytes src;
  for (int y = 0; y < kImH; ++y) {
    for (int x = 0; x < kImW; ++x) {
      src.insert(src.end(), {uint8_t(x * 19), uint8_t(y * 37), uint8_t((x + y) * 11)});
    }
  }
  ImWritePPM(dir + "/src.ppm", kImW, kImH, src);
  const ImFixture fixtures[] = {
      {"bmp3_1", "-colors 2 -compress none BMP3:", 40, 1, 0},
      {"bmp3_4", "-colors 16 -compress none BMP3:", 40, 4, 0},
      {"bmp3_8", "-colors 200 -compress none BMP3:", 40, 8, 0},
      {"bmp3_rle8", "-colors 200 BMP3:", 40, 8, 1},
      {"bmp3_24", "-type TrueColor BMP3:", 40, 24, 0},
      {"bmp3_32", "-alpha set -define bmp3:alpha=true BMP3:", 40, 32, 0},
      {"bmp2_1", "-colors 2 BMP2:", 12, 1, 0},
      {"bmp2_4", "-colors 16 BMP2:", 12, 4, 0},
      {"bmp2_8", "-colors 200 BMP2:", 12, 8, 0},
      {"bmp2_24", "-type TrueColor BMP2:", 12, 24, 0},
      {"v5_555", "-define bmp:subtype=RGB555 BMP:", 124, 16, 3},
      {"v5_565", "-define bmp:subtype=RGB565 BMP:", 124, 16, 3},
      {"v5_24", "-type TrueColor BMP:", 124, 24, 0},
  };
  for (const ImFixture& f : fixtures) {
    const std::string path = dir + "/" + f.name + ".bmp";
    // One process writes the file, then reads it back as it reads any file: its settings
    // first, then "-write" and the format prefix of the file (the last word of the row).
    const std::string args = f.args;
    const size_t prefix = args.find_last_of(' ') + 1;
    ImBytes theirs, ours;
    ASSERT_TRUE(ImRun("convert '" + dir + "/src.ppm' " + args.substr(0, prefix) + "-write " + args.substr(prefix) + "'" +
                          path + "' +delete '" + path + "' -depth 8 rgb:-",
                      &theirs))
        << f.name;
    const ImBytes file = tavrintest::ReadFileBytes(path);
    ASSERT_GE(file.size(), 30u) << f.name;
    // The fixture is what the row says it is.
    EXPECT_EQ(f.infoSize, file[14] | file[15] << 8) << f.name;
    EXPECT_EQ(f.bits, f.infoSize == 12 ? (file[24] | file[25] << 8) : (file[28] | file[29] << 8))
        << f.name;
    if (f.infoSize != 12) {
      EXPECT_EQ(f.compression, file[30]) << f.name;
    }
    VekZDIB dib;
    ASSERT_TRUE(ImOurRGB(file, &ours, &dib)) << f.name;
    if (f.bits == 16) {
      // The tool widens 5- and 6-bit channels by repeating their top bits; the library
      // shifts them. Compare the channels at their stored precision.
      for (size_t i = 0; i < ours.size(); ++i) {
        const int keep = (i % 3 == 1 && std::strstr(f.args, "565")) ? 0xFC : 0xF8;
        theirs[i] = static_cast<uint8_t>(theirs[i] & keep);
      }
    }
    EXPECT_EQ(theirs, ours) << f.name;
  }
}

TEST(DIBImageMagick, GeneratedFilesReadAsTheGeneratorSays) {
  TAVRIN_REQUIRE_TOOLS("python3");
  const std::string dir = ImFolder("generated");
  ASSERT_TRUE(ImRun("python3 '" TAVRIN_SOURCE_DIR "/VekZ/containers/tests/bmp_fixtures.py' '" +
                        dir + "'",
                    nullptr));
  for (const char* name : {"rle4", "rle8_few", "topdown24", "rgb16", "unpadded24"}) {
    const ImBytes file = tavrintest::ReadFileBytes(dir + "/" + name + ".bmp");
    const ImBytes expected = tavrintest::ReadFileBytes(dir + "/" + name + ".rgb");
    ASSERT_FALSE(expected.empty()) << name;
    ImBytes ours;
    VekZDIB dib;
    ASSERT_TRUE(ImOurRGB(file, &ours, &dib)) << name;
    EXPECT_EQ(expected, ours) << name;
  }
}

TEST(DIBImageMagick, FilesWeWriteItReadsPixelEqual) {
  TAVRIN_REQUIRE_TOOLS("convert", "compare");
  const std::string dir = ImFolder("im-write");
  for (int32_t bits : {1, 4, 8, 16, 24, 32}) {
    VekZDIB dib(kImW, kImH, bits);
    ASSERT_TRUE(dib.IsAlive());
    const int32_t colours = dib.GetPaletteNum();
    for (int32_t i = 0; i < colours; ++i) {
      dib.SetPalette(static_cast<uint32_t>(i),
                     {uint8_t(i * 5), uint8_t(255 - i), uint8_t(i * 11), 0});
    }
    ImBytes expected;
    for (int32_t y = 0; y < kImH; ++y) {
      for (int32_t x = 0; x < kImW; ++x) {
        if (colours > 0) {
          const unsigned char v = static_cast<unsigned char>((x * 7 + y * 3) % colours);
          if (bits == 1) {
            unsigned char* row = dib.GetLineAddress(y);
            const unsigned char bit = static_cast<unsigned char>(0x80 >> (x % 8));
            row[x / 8] = static_cast<unsigned char>(v ? row[x / 8] | bit : row[x / 8] & ~bit);
          } else {
            dib.SetPixel(x, y, &v);
          }
        } else {
          dib.SetPixel(x, y, tagVEK_WRGBQUAD{uint8_t(x * 19), uint8_t(y * 37),
                                             uint8_t((x + y) * 11), 255});
        }
        tagVEK_WRGBQUAD q = dib.GetPixel(x, y);
        if (bits == 16) {
          // Widened as the tool widens them (see above): the stored 5-6-5 word decides.
          q.rgbRed = static_cast<uint8_t>(q.rgbRed | q.rgbRed >> 5);
          q.rgbGreen = static_cast<uint8_t>(q.rgbGreen | q.rgbGreen >> 6);
          q.rgbBlue = static_cast<uint8_t>(q.rgbBlue | q.rgbBlue >> 5);
        }
        expected.insert(expected.end(), {q.rgbRed, q.rgbGreen, q.rgbBlue});
      }
    }
    VekZStorageMemoryWrite storage;
    ASSERT_EQ(0, VekZDIBTools::WriteBMP(dib, storage));
    const std::string path = dir + "/w" + std::to_string(bits) + ".bmp";
    const std::string ref = dir + "/w" + std::to_string(bits) + ".ppm";
    tavrintest::WriteFileBytes(path, ImBytes(storage.GetPointer(), storage.GetPointer() + storage.GetLength()));
    ImWritePPM(ref, kImW, kImH, expected);
    ImBytes ae;
    ImRun("compare -metric AE '" + path + "' '" + ref + "' null: 2>&1", &ae);
    EXPECT_EQ("0", std::string(ae.begin(), ae.end())) << bits << " bits";
    ImBytes theirs;
    ASSERT_TRUE(ImRun("convert '" + path + "' -depth 8 rgb:-", &theirs)) << bits << " bits";
    EXPECT_EQ(expected, theirs) << bits << " bits";
  }
}

}  // namespace

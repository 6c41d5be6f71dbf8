// The BG TIFF reader and the monochrome TIFF reader on files of tools/fixtures/make_bg_tiff.py (written by tifffile, tiffcp,
// ImageMagick and by hand): the description against tiffinfo, rows and palettes against the
// generator's numpy model, the refusals, the states and the bitmap helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TestCommands.h"
#include "TestFolders.h"
#include "TestNpy.h"
#include "TestSkip.h"
#include "VekBGDtiff.h"
#include "VekBTiffMono16BitRead.h"
#include "VekMFileUtil.h"
#include "VekZFile.h"
#include "VekZMemVirtual.h"
#include "VekZStorageMemory.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"

namespace rawreadbgtest {

// Makes the fixtures on the first call and hands the same folder to later callers, so the
// generator runs once per process. On failure the result is empty and why holds the reason; on
// success why is set to an empty string. Callers test the folder, not why.
std::string BGFixtureFolder(std::string* why) {
  static std::string folder;
  static std::string failure;
  // Set before the work starts, so a failed attempt is remembered and not repeated by the next
  // test.
  static bool made = false;
  if (!made) {
    made = true;
    const std::string python = tavrintest::NumpyPythonPath();
    if (python.empty()) {
      failure = "no python3 with numpy (Debian package python3-numpy)";
    } else {
      folder = tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/rawread_bg_XXXXXX");
      const std::string command = python + " '" + TAVRIN_SOURCE_DIR + "/tools/fixtures/make_bg_tiff.py' --out '" +
                                  folder + "' >/dev/null 2>&1";
      // The empty check comes first so that the command does not run with an empty output path. A
      // nonzero exit clears the folder, which keeps tests from running on a half-made set of
      // files.
      if (folder.empty() || std::system(command.c_str()) != 0) {
        failure = "make_bg_tiff.py failed (python3-tifffile, tiffcp, ImageMagick)";
        folder.clear();
      }
    }
  }
  *why = failure;
  return folder;
}

// Also used for paths that do not exist: the tests expect the reader's Open, not this helper, to
// report a missing file.
FSSpec SpecOf(const std::string& path) {
  FSSpec spec;
  UnixPathToFSSpec(path.c_str(), &spec);
  return spec;
}

// "Image Width: W Image Length: H", "Bits/Sample: B" (1 when not listed), "Samples/Pixel: S".
struct TiffInfo {
  // A size of -1 cannot match a real picture, so a failed tiffinfo call makes the comparison fail.
  // Bits and samples start at 1 because that is what TIFF means when those tags are absent.
  int32_t width = -1, height = -1, bits = 1, samples = 1;
};

TiffInfo AskTiffinfo(const std::string& path) {
  bool ok = false;
  const std::string out = tavrintest::CommandOutput("tiffinfo '" + path + "' 2>/dev/null", &ok);
  TiffInfo info;
  // Takes the number behind the first occurrence of key, or -1 when the key is absent. atoi stops
  // at the first character that is not a digit, so "Image Width: 64 Image Length: 48" gives 64 for
  // the first key.
  auto number = [&](const char* key) -> int32_t {
    const size_t at = out.find(key);
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + std::strlen(key));
  };
  info.width = number("Image Width: ");
  info.height = number("Image Length: ");
  if (number("Bits/Sample: ") > 0) info.bits = number("Bits/Sample: ");
  if (number("Samples/Pixel: ") > 0) info.samples = number("Samples/Pixel: ");
  return info;
}

}  // namespace rawreadbgtest

using rawreadbgtest::SpecOf;

// Walks the reader through its states for each fixture: open, described, reading, ended, closed.
// The refused calls in between must leave the state alone, which the successful calls after them
// show.
TEST(BGTiff, DescriptionRowsAndPalettesEqualTheModel) {
  std::string why;
  const std::string folder = rawreadbgtest::BGFixtureFolder(&why);
  if (folder.empty()) TAVRIN_SKIP_OR_FAIL(why);
  TAVRIN_REQUIRE_TOOLS("tiffinfo", "tiffcp", "convert");
  struct Case {
    const char* name;
    VekBGCodecBase::ECompType type;
    int32_t photometric;
  };
  // The last column is the TIFF photometric tag: 0 is white-is-zero, 1 black-is-zero, 2 RGB, 3
  // palette and 6 YCbCr. The two bilevel files therefore differ in this number and not in the
  // type.
  const Case cases[] = {
      {"gray8", VekBGCodecBase::CT_PLAIN, 1},         {"gray16", VekBGCodecBase::CT_GRAY16, 1},
      {"gray16_note", VekBGCodecBase::CT_GRAY16, 1},  {"gray12", VekBGCodecBase::CT_GRAY12, 1},
      {"rgb8", VekBGCodecBase::CT_PLAIN, 2},          {"rgb8_tiffcp", VekBGCodecBase::CT_PLAIN, 2},
      {"rgb8_magick", VekBGCodecBase::CT_PLAIN, 2},   {"palette8", VekBGCodecBase::CT_PLAIN, 3},
      {"bilevel_black", VekBGCodecBase::CT_PLAIN, 1}, {"bilevel_white", VekBGCodecBase::CT_PLAIN, 0},
      {"ycbcr", VekBGCodecBase::CT_YCBCR, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder + "/" + c.name + ".tif";
    const FSSpec spec = SpecOf(path);
    VekBGDtiffv34 reader(&spec);
    ASSERT_EQ(reader.Open(), 0);
    // A second Open is refused but does not close the reader, as GetInfo still works right after
    // it.
    EXPECT_EQ(reader.Open(), VekBGDtiffv34::kAlreadyOpen);
    int32_t w = 0, h = 0, rowBytes = 0, bits = 0;
    VekBGCodecBase::ECompType type = VekBGCodecBase::CT_NONE;
    ASSERT_EQ(reader.GetInfo(&w, &h, &rowBytes, &bits, &type, 0, 0), 0);
    const rawreadbgtest::TiffInfo theirs = rawreadbgtest::AskTiffinfo(path);
    EXPECT_EQ(w, theirs.width);
    EXPECT_EQ(h, theirs.height);
    // The reader counts bits for a whole pixel while tiffinfo lists them for one sample: 8 bits
    // and 3 samples make 24.
    EXPECT_EQ(bits, theirs.bits * theirs.samples);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(reader.GetPhotometric(), c.photometric);
    // Rows are padded to a multiple of four bytes, as in a Windows bitmap. Nine pixels of 12 bits
    // are 108 bits, which take four 32-bit words, so 16 bytes.
    EXPECT_EQ(rowBytes, (w * bits + 31) / 32 * 4);
    // The last two arguments are checked even when no result is asked for: 1 is refused for the
    // first of them, and for the second -4 is refused while -3 is taken. Null result pointers are
    // allowed.
    EXPECT_EQ(reader.GetInfo(nullptr, nullptr, nullptr, nullptr, nullptr, 1, 0), VekBGDtiffv34::kBadArgument);
    EXPECT_EQ(reader.GetInfo(nullptr, nullptr, nullptr, nullptr, nullptr, 0, -4), VekBGDtiffv34::kBadArgument);
    EXPECT_EQ(reader.GetInfo(nullptr, nullptr, nullptr, nullptr, nullptr, 0, -3), 0);

    const tavrintest::NpyU16 want = tavrintest::ReadNpyU16(folder + "/" + c.name + ".npy");
    ASSERT_EQ(want.shape[0], static_cast<size_t>(h));
    // The model stores one array element per output byte, padding included, so its second
    // dimension is the row size in bytes and not the width in pixels.
    ASSERT_EQ(want.shape[1], static_cast<size_t>(rowBytes));
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    // The reader is open but ReadBegin has not been called, so the answer is kNotReading. After
    // Close the same call answers kNotOpen.
    EXPECT_EQ(reader.Read1Line(row.data()), VekBGDtiffv34::kNotReading);
    EXPECT_EQ(reader.ReadEnd(), VekBGDtiffv34::kNotReading);
    ASSERT_EQ(reader.ReadBegin(0, 0), 0);
    EXPECT_EQ(reader.ReadBegin(0, 0), VekBGDtiffv34::kAlreadyReading);
    // The refused null buffer must not use up a row: the loop below still expects row 0 first.
    EXPECT_EQ(reader.Read1Line(nullptr), VekBGDtiffv34::kBadArgument);
    for (int32_t y = 0; y < h; ++y) {
      std::fill(row.begin(), row.end(), 0xCD);  // the row's padding must be written too
      ASSERT_EQ(reader.Read1Line(row.data()), 0) << y;
      for (int32_t i = 0; i < rowBytes; ++i) ASSERT_EQ(row[i], want.at(y, i)) << "row " << y << " byte " << i;
    }
    EXPECT_EQ(reader.ReadEnd(), 0);
    const std::string palettePath = folder + "/" + c.name + ".pal.npy";
    const tavrintest::NpyU16 palette = tavrintest::ReadNpyU16(palettePath);
    // An empty array means the fixture has no palette file, and the reader must then report zero
    // entries.
    if (!palette.empty()) {
      ASSERT_EQ(reader.GetPalettes().GetCount(), static_cast<int32_t>(palette.shape[0]));
      for (int32_t i = 0; i < reader.GetPalettes().GetCount(); ++i)
        for (int32_t k = 0; k < 4; ++k) ASSERT_EQ(reader.GetPalettes().Get(i, k), palette.at(i, k)) << i << " " << k;
    } else {
      EXPECT_EQ(reader.GetPalettes().GetCount(), 0);
    }
    EXPECT_EQ(reader.Close(), 0);
    // Close succeeds once. From here on the calls answer kNotOpen, whatever state the reader was
    // in before.
    EXPECT_EQ(reader.Close(), VekBGDtiffv34::kNotOpen);
    EXPECT_EQ(reader.GetInfo(&w, &h, nullptr, nullptr, nullptr, 0, 0), VekBGDtiffv34::kNotOpen);
    EXPECT_EQ(reader.ReadBegin(0, 0), VekBGDtiffv34::kNotOpen);
    EXPECT_EQ(reader.Read1Line(row.data()), VekBGDtiffv34::kNotOpen);
  }
}

TEST(BGTiff, RefusalsAndAMissingFile) {
  std::string why;
  const std::string folder = rawreadbgtest::BGFixtureFolder(&why);
  if (folder.empty()) TAVRIN_SKIP_OR_FAIL(why);
  TAVRIN_REQUIRE_TOOLS("tiffcp");
  const FSSpec lzw = SpecOf(folder + "/gray8_lzw.tif");
  VekBGDtiffv34 reader(&lzw);
  EXPECT_EQ(reader.Open(), VekBGDtiffv34::kUnsupported) << "LZW";
  // The refused Open leaves nothing to close, so Close answers as for a reader that was not
  // opened.
  EXPECT_EQ(reader.Close(), VekBGDtiffv34::kNotOpen);
  const FSSpec missing = SpecOf(folder + "/no such file.tif");
  VekBGDtiffv34 none(&missing);
  EXPECT_EQ(none.Open(), VekBGDtiffv34::kTiffAccess);
  EXPECT_EQ(none.Open(), VekBGDtiffv34::kTiffAccess) << "again, never 1007";
  EXPECT_EQ(none.ReadBegin(0, 0), VekBGDtiffv34::kNotOpen);
  // The constructor takes a null file specification, and the error comes from Open, with the same
  // code as for a missing file.
  VekBGDtiffv34 nothing(nullptr);
  EXPECT_EQ(nothing.Open(), VekBGDtiffv34::kTiffAccess);
}

TEST(BGTiff, BitmapHelpers) {
  // 3 x 24 = 72 bits need three 32-bit words, so 12 bytes; even a single 1-bit pixel takes a whole
  // word.
  EXPECT_EQ(VekBGBitMapInfoHeader::CalcWidthBytes(3, 24), 12);
  EXPECT_EQ(VekBGBitMapInfoHeader::CalcWidthBytes(1, 1), 4);
  EXPECT_EQ(VekBGBitMapInfoHeader::CalcWidthBytes(9, 12), 16);
  EXPECT_EQ(VekBGBitMapInfoHeader::CalcWidthBytes(INT32_MAX, 48), 0) << "beyond 2^31 bytes";
  // The sign of the height does not count: 12 bytes a row times 2 rows is 24. A size that does not
  // fit, such as 400,000 bytes times 100,000 rows, gives 0.
  EXPECT_EQ(VekBGBitMapInfoHeader::CalcSizeImage(3, -2, 24), 24);
  EXPECT_EQ(VekBGBitMapInfoHeader::CalcSizeImage(100000, 100000, 32), 0);
  // The header size includes what follows the 40-byte structure: 256 palette entries of 4 bytes,
  // or at 32 bits another 12 bytes, the room of three 4-byte colour masks.
  EXPECT_EQ(VekBGBitMapInfoHeader::CalcHeaderSize(8, 256), 40 + 1024);
  EXPECT_EQ(VekBGBitMapInfoHeader::CalcHeaderSize(32, 0), 52);
  VekBGBitMapInfoHeader header;
  // InitParam returns the image size, 10 x 4 x 5 = 200, and GetWidth gives the width without its
  // sign. At 32 bits the compression field is 3, BI_BITFIELDS, which goes with the masks.
  EXPECT_EQ(header.InitParam(-10, 5, 32), 200);
  EXPECT_EQ(header.GetWidth(), 10);
  EXPECT_EQ(header.GetHeight(), 5);
  EXPECT_EQ(header.GetHeader().biCompression, 3u);
  EXPECT_EQ(header.GetHeader().biXPelsPerMeter, 3779);
  uint8_t bytes[40];
  header.Get(bytes);
  EXPECT_EQ(bytes[0], 40);
  // Byte 4 is the low byte of the little-endian width that follows the 4-byte structure size.
  EXPECT_EQ(bytes[4], 10);
  const VekBGBitMapInfoHeader back(bytes);
  EXPECT_EQ(std::memcmp(&back.GetHeader(), &header.GetHeader(), 40), 0);
  // Reusing the header must replace the earlier values: compression goes from 3 back to 0, and the
  // size becomes 4 bytes x 3 rows = 12.
  header.InitParam(4, -3, 8);
  EXPECT_EQ(header.GetHeight(), 3);
  EXPECT_EQ(header.GetHeader().biCompression, 0u);
  EXPECT_EQ(header.GetSizeImage(), 12);

  VekBGCodecPalettes palettes;
  const uint8_t six[6] = {1, 2, 3, 4, 5, 6};
  // Init counts bytes, not entries: six bytes hold one whole entry and the remaining two are
  // dropped, so GetByte(4) is already outside and gives 0. Three bytes make no entry, and that
  // call also removes the earlier one.
  palettes.Init(six, 6);
  EXPECT_EQ(palettes.GetCount(), 1);
  EXPECT_EQ(palettes.Get(0), 0x04030201u);
  EXPECT_EQ(palettes.GetByte(2), 3);
  EXPECT_EQ(palettes.GetByte(4), 0);
  palettes.Init(six, 3);
  EXPECT_EQ(palettes.GetCount(), 0);
  palettes.CreateByCount(3);
  palettes.Set(VekBGPalette(9, 8, 7, 6), 2);
  // Only indices 0 to 2 exist. Setting entry 3 or -1 is ignored, and reading outside the entries
  // or past component 3 gives 0.
  palettes.Set(VekBGPalette(1, 1, 1, 1), 3);
  palettes.Set(VekBGPalette(1, 1, 1, 1), -1);
  EXPECT_EQ(palettes.Get(2, 0), 9);
  EXPECT_EQ(palettes.Get(2, 3), 6);
  EXPECT_EQ(palettes.Get(2, 4), 0);
  EXPECT_EQ(palettes.Get(3), 0u);
  EXPECT_EQ(palettes.GetBytes(), 12);
  uint8_t all[12];
  palettes.Get(all);
  // Entry 2 starts at byte 2 x 4 = 8. Entry 0 was not set and reads 0, so CreateByCount clears
  // what it makes.
  EXPECT_EQ(all[8], 9);
  EXPECT_EQ(all[0], 0);
  const VekBGPalette entries[2] = {VekBGPalette(1, 2, 3, 4), VekBGPalette(5, 6, 7, 8)};
  palettes.InitByCount(entries, 2);
  EXPECT_EQ(palettes.Get(1), 0x08070605u);
  EXPECT_EQ(VekBGPalette::GetBytes(), 4);

  uint8_t r, g, b;
  // Chroma 128 is neutral, so the three colours equal the luma.
  VekBGDtiffv34::YCbCr2RGB(r, g, b, 128, 128, 128);
  EXPECT_EQ(r, 128);
  EXPECT_EQ(g, 128);
  EXPECT_EQ(b, 128);
  VekBGDtiffv34::YCbCr2RGB(r, g, b, 255, 0, 255);
  // Red would be 255 + 1.402 x 127, about 433, and is clamped to 255.
  EXPECT_EQ(r, 255);
  EXPECT_EQ(b, 28);  // 255 + 1.772 x -128 = 28.2
}

// ---- the monochrome TIFF reader and ReadFile ----


// ReadFile of a 16-bit grey TIFF: high = s / 256 and low = s & 255 for every pixel, in the
// three colour bytes; other files and arguments refused.
TEST(MonoTiff, ReadFileSplitsEverySample) {
  std::string why;
  const std::string folder = rawreadbgtest::BGFixtureFolder(&why);
  if (folder.empty()) TAVRIN_SKIP_OR_FAIL(why);
  const tavrintest::NpyU16 samples = tavrintest::ReadNpyU16(folder + "/gray16.samples.npy");
  ASSERT_FALSE(samples.empty());
  VekZMemVirtualManager manager;
  ASSERT_EQ(manager.Init(4096, 64, nullptr), 0);
  VekZMemVirtual* store = manager.Create(16, VekZFileSpecify((folder + "/Section.tmp").c_str()), nullptr, 64, 1024);
  ASSERT_NE(store, nullptr);
  {
    VekZTccbSection section(store);
    VekZTccb* high = section.CreateTccb(4, nullptr, 0, -1, 1, nullptr);
    VekZTccb* low = section.CreateTccb(4, nullptr, 0, -1, 2, nullptr);
    ASSERT_NE(high, nullptr);
    ASSERT_NE(low, nullptr);
    const FSSpec spec = SpecOf(folder + "/gray16.tif");
    int32_t w = 0, h = 0;
    ASSERT_EQ(VekBTiffMono16BitRead::ReadFile(high, low, &spec, &w, &h), 0);
    ASSERT_EQ(w, static_cast<int32_t>(samples.shape[1]));
    ASSERT_EQ(h, static_cast<int32_t>(samples.shape[0]));
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const uint16_t s = samples.at(y, x);
        uint8_t ph[4] = {}, pl[4] = {};
        ASSERT_EQ(high->GetPixel(x, y, ph), 0);
        ASSERT_EQ(low->GetPixel(x, y, pl), 0);
        for (int k = 0; k < 3; ++k) {
          // A sample of 0x1234 must give 0x12 in the high image and 0x34 in the low one. The
          // fourth byte of the pixel is not compared.
          ASSERT_EQ(ph[k], s / 256) << x << "," << y;
          ASSERT_EQ(pl[k], s & 255) << x << "," << y;
        }
      }
    }
    const FSSpec grey8 = SpecOf(folder + "/gray8.tif");
    EXPECT_EQ(VekBTiffMono16BitRead::ReadFile(high, low, &grey8, &w, &h), -1) << "8-bit grey";
    const FSSpec missing = SpecOf(folder + "/none.tif");
    EXPECT_EQ(VekBTiffMono16BitRead::ReadFile(high, low, &missing, &w, &h), -1);
    EXPECT_EQ(VekBTiffMono16BitRead::ReadFile(nullptr, low, &spec, &w, &h), -1);
    EXPECT_EQ(VekBTiffMono16BitRead::ReadFile(high, low, &spec, nullptr, &h), -1);
    // Differs from high only in having 3 bytes a pixel, so the refusal comes from the pixel size
    // and not from the file.
    VekZTccb* three = section.CreateTccb(3, nullptr, 0, -1, 3, nullptr);
    EXPECT_EQ(VekBTiffMono16BitRead::ReadFile(three, low, &spec, &w, &h), -1) << "not 4 bytes a pixel";
  }
  manager.End();
}

// The monochrome reader never opens: -10006 on a file it could describe, the storage's
// status without a file, -1 for a trimming rectangle; closed operations; the tag helpers.
TEST(MonoTiff, OpenAnswersNotSupported) {
  std::string why;
  const std::string folder = rawreadbgtest::BGFixtureFolder(&why);
  if (folder.empty()) TAVRIN_SKIP_OR_FAIL(why);
  // Both classes must give the same answers through the base pointer, apart from GetType, which is
  // 40 for VekBRawReadVelmor and -1 for the base.
  for (const bool velmor : {false, true}) {
    SCOPED_TRACE(velmor ? "VekBRawReadVelmor" : "VekBTiffMono16BitRead");
    std::unique_ptr<VekBTiffMono16BitRead> reader(velmor ? new VekBRawReadVelmor : new VekBTiffMono16BitRead);
    for (const char* name : {"gray16", "gray12"}) {
      VekZStorageFile file(VekZFileSpecify4html(tOSXFileSpec((folder + "/" + name + ".tif").c_str())));
      ASSERT_EQ(file.Open(VekZFile::OPEN_PERM_READ), 0);
      int32_t w = 0, h = 0;
      EXPECT_EQ(reader->Open(&file, &w, &h, nullptr, nullptr, nullptr), -10006) << name;
    }
    VekZStorageFile file(VekZFileSpecify4html(tOSXFileSpec((folder + "/rgb8.tif").c_str())));
    ASSERT_EQ(file.Open(VekZFile::OPEN_PERM_READ), 0);
    EXPECT_EQ(reader->Open(&file, nullptr, nullptr, nullptr, nullptr, nullptr), -1) << "not grey";
    const uint8_t bytes[8] = {};
    VekZStorageMemBrowse memory(bytes, sizeof bytes);
    EXPECT_EQ(reader->Open(&memory, nullptr, nullptr, nullptr, nullptr, nullptr), -1) << "no file";
    const _VEKZRECT trim = {0, 0, 1, 1};
    EXPECT_EQ(reader->Open(&memory, nullptr, nullptr, &trim, nullptr, nullptr), -1);
    int32_t w = 0, h = 0;
    // After the refused Opens above the reader still counts as closed, so size, lines and Close
    // have nothing to work on.
    EXPECT_EQ(reader->GetSize(&w, &h), -1);
    EXPECT_EQ(reader->Close(), -1);
    EXPECT_EQ(reader->ReadLine(), nullptr);
    EXPECT_EQ(reader->GetType(), velmor ? 40 : -1);
    VekBTiffMono16BitTiffVelmorTag tag;
    EXPECT_EQ(reader->GetVelmorTag(&tag), -1);
    EXPECT_EQ(reader->ReadVelmorTag(bytes), -10006);
  }
  const uint8_t word[4] = {0x12, 0x34, 0x56, 0x78};
  // 0x4949 and 0x4D4D are TIFF's byte order marks "II" and "MM", little and big endian. Bytes 12
  // 34 read as 0x3412 under the first and 0x1234 under the second; an unknown mark gives 0.
  EXPECT_EQ(VekBTiffMono16BitTiffVelmorTag::Get16U(word, 0x4949), 0x3412);
  EXPECT_EQ(VekBTiffMono16BitTiffVelmorTag::Get16U(word, 0x4D4D), 0x1234);
  EXPECT_EQ(VekBTiffMono16BitTiffVelmorTag::Get16U(word, 0x1234), 0);
  EXPECT_EQ(VekBTiffMono16BitTiffVelmorTag::Get32U(word, 0x4949), 0x78563412u);
  EXPECT_EQ(VekBTiffMono16BitTiffVelmorTag::Get32U(word, 0x4D4D), 0x12345678u);
  VekBTiffMono16BitTiffVelmorTag tag;
  // The first element starts at 1, so the 0 expected below shows that GetRGBMatrix wrote to it.
  uint8_t matrix[9] = {1};
  tag.GetRGBMatrix(matrix);
  EXPECT_EQ(matrix[0], 0);
  EXPECT_EQ(tag.Init(word, 0x4949), -10006);
}

// The Mamiya line readers: the trimmed readers (format codes 52 and 53) on the first rows of
// files tools/fixtures/make_older_raw.py writes (lines against its numpy model), their
// trimming rectangles, the 12-bit cap, and their develop defaults in the line developer's
// block.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestNpy.h"
#include "TestSkip.h"
#include "VekBRawReadMamiya.h"
#include "VekBRawReadParam.h"
#include "VekFDevelop.h"
#include "VekFDevelopParam.h"
#include "VekZStorageMemory.h"

namespace rawreadfixedtest {
// Declared here and defined in RawReadFixedTest.cpp, so both files must be linked into one test
// program and the signature must match. The folder is then made once and shared by the tests of
// both.
std::string FixtureFolder(std::string* why);
}

namespace rawreadmamiyatest {

// Keeps a file image together with the storage that browses it. The bytes are declared before the
// storage, so the storage is destroyed first. Do not change bytes after Load, because a
// reallocation would move the buffer the storage was built on.
struct MamiyaFile {
  std::vector<uint8_t> bytes;
  tavrintest::NpyU16 lines;
  std::unique_ptr<VekZStorageMemBrowse> storage;

  // The generator's file name behind a prefix of foreign bytes (the reader attaches there).
  bool Load(const std::string& folder, const char* name, size_t prefix) {
    const std::vector<uint8_t> file = tavrintest::ReadFileBytes(folder + "/" + name + ".raw");
    lines = tavrintest::ReadNpyU16(folder + "/" + name + ".npy");
    // A missing file or model is reported as false, so the caller's assertion stops the test
    // before a reader is given an empty storage.
    if (file.empty() || lines.empty()) return false;
    bytes.assign(prefix, 0xA5);
    bytes.insert(bytes.end(), file.begin(), file.end());
    storage = std::make_unique<VekZStorageMemBrowse>(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return storage->SetMarker(static_cast<int32_t>(prefix), STORAGE_FROM_BEGIN) == 0;
  }
};

// VekBRawReadMamiya3 derives from VekBRawReadMamiya2, so one pointer type lets the tests run the
// same steps over both readers.
std::unique_ptr<VekBRawReadMamiya2> NewMamiya(bool three) {
  if (three) return std::make_unique<VekBRawReadMamiya3>();
  return std::make_unique<VekBRawReadMamiya2>();
}

}  // namespace rawreadmamiyatest

using rawreadmamiyatest::MamiyaFile;
using rawreadmamiyatest::NewMamiya;

// Lines of the whole image and of trimmed areas against the model, the rows the file lacks,
// the marker given back.
TEST(RawReadMamiyaTrimmed, LinesAndAreasEqualTheModel) {
  std::string why;
  const std::string folder = rawreadfixedtest::FixtureFolder(&why);
  if (folder.empty()) TAVRIN_SKIP_OR_FAIL(why);
  struct Area {
    // False passes a null rectangle to Open, which is a different request from a rectangle of
    // zeros; the rectangle in that row is not used.
    bool trimmed;
    _VEKZRECT trim;
    int32_t left, top, width, height;  // the delivered area (-1 width: refused)
  };
  for (const bool three : {false, true}) {
    SCOPED_TRACE(three ? "Mamiya3" : "Mamiya2");
    const int32_t wholeW = three ? 4032 : 4008, wholeH = three ? 5360 : 5344;
    // Right and bottom are exclusive, and the rectangle is clipped to the image. {7, 1, 40, 4}
    // gives 33 x 3 at (7, 1); a start of -20 is moved to 0, so the width becomes 100 and not 120;
    // 500 columns past the right edge leave the last 30. A rectangle with nothing left after
    // clipping is refused.
    const Area areas[] = {
        {false, {0, 0, 0, 0}, 0, 0, wholeW, wholeH},
        {true, {-20, -20, 100, 50}, 0, 0, 100, 50},
        {true, {7, 1, 40, 4}, 7, 1, 33, 3},
        {true, {wholeW - 30, 2, wholeW + 500, 5}, wholeW - 30, 2, 30, 3},
        {true, {wholeW + 10, 0, wholeW + 60, 3}, 0, 0, -1, 0},  // wholly right of the image
        {true, {10, 3, 10, 4}, 0, 0, -1, 0},                    // empty
        {true, {5, 9000, 60, 9100}, 0, 0, -1, 0},               // wholly below
    };
    for (const Area& a : areas) {
      SCOPED_TRACE(std::to_string(a.trim.left) + "," + std::to_string(a.trim.top) + "," +
                   std::to_string(a.trim.right) + "," + std::to_string(a.trim.bottom));
      // Loaded afresh for each area, so the marker starts at 12 whatever the area before did to
      // its own storage.
      MamiyaFile file;
      ASSERT_TRUE(file.Load(folder, three ? "mamiya3" : "mamiya2", 12));
      ASSERT_EQ(file.lines.shape[1], static_cast<size_t>(wholeW));
      auto reader = NewMamiya(three);
      EXPECT_EQ(reader->GetSize(nullptr, nullptr), -1) << "closed";
      int32_t w = -1, h = -1, x = -1, y = -1;
      const int16_t status = reader->Open(file.storage.get(), &w, &h, a.trimmed ? &a.trim : nullptr, &x, &y);
      if (a.width < 0) {
        EXPECT_EQ(status, -1);
        EXPECT_EQ(reader->ReadLine(), nullptr);
        // A refused area must leave the storage as it was found, so the marker is back behind the
        // 12 foreign bytes.
        EXPECT_EQ(file.storage->GetMarker(), 12) << "closed again";
        continue;
      }
      ASSERT_EQ(status, 0);
      EXPECT_EQ(reader->GetType(), three ? 53 : 52);
      EXPECT_EQ(x, a.left);
      EXPECT_EQ(y, a.top);
      ASSERT_EQ(w, a.width);
      ASSERT_EQ(h, a.height);
      int32_t sw = 0, sh = 0;
      ASSERT_EQ(reader->GetSize(&sw, &sh), 0);
      EXPECT_EQ(sw, wholeW) << "the sensor size, not the trimmed one";
      EXPECT_EQ(sh, wholeH);
      ASSERT_EQ(reader->GetWholeSize(&sw, &sh), 0);
      EXPECT_EQ(sw, wholeW);
      // The file holds the first 5 rows.
      const int32_t rows = std::min(a.top + a.height, 5) - a.top;
      for (int32_t k = 0; k < rows; ++k) {
        const uint16_t* line = reader->ReadLine();
        ASSERT_NE(line, nullptr) << "line " << k;
        const size_t row = static_cast<size_t>(a.top + k);
        for (int32_t i = 0; i < w; ++i) {
          // The model is read at the same column for both readers, so for Mamiya3 its rows already
          // hold the shift by one sample. What the model cannot know is where a trimmed area ends,
          // hence the zeros set at the area's own edges.
          uint16_t want = file.lines.at(row, static_cast<size_t>(a.left + i));
          // Mamiya3 moves the area's own samples: zero edges, sample i from column left + i - 1.
          if (three && (i == 0 || i == w - 1)) want = 0;
          ASSERT_EQ(line[i], want) << "line " << k << " sample " << i;
        }
      }
      if (a.top + a.height > 5) {
        EXPECT_EQ(reader->ReadLine(), nullptr) << "a row the file lacks";
        // GetRow counts from the top of the image and not of the area, and a failed read does not
        // move it on.
        EXPECT_EQ(reader->GetRow(), a.top + rows) << "the row is not counted";
      }
      EXPECT_EQ(reader->Close(), 0);
      EXPECT_EQ(file.storage->GetMarker(), 12);
      // After Close the size is refused again, as GetSize was before Open.
      EXPECT_EQ(reader->GetWholeSize(&sw, &sh), -1);
    }
  }
}

// Words around the 12-bit cap, and Mamiya3's edges: its sample 1 is the raw sample at the
// area's left edge.
TEST(RawReadMamiyaTrimmed, WordsAreCappedAtTwelveBits) {
  // Row 0: 0x0FFF 0x1000 0xFFFF 0x0123 0x0FFF 0x0001, big-endian.
  const uint8_t row[] = {0x0F, 0xFF, 0x10, 0x00, 0xFF, 0xFF, 0x01, 0x23, 0x0F, 0xFF, 0x00, 0x01};
  std::vector<uint8_t> bytes(row, row + sizeof row);
  VekZStorageMemBrowse storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  // The storage holds 12 bytes, just the six words of this area. An untrimmed line would ask for
  // thousands of words and fail.
  const _VEKZRECT trim = {0, 0, 6, 1};
  VekBRawReadMamiya2 two;
  int32_t w = 0, h = 0;
  ASSERT_EQ(two.Open(&storage, &w, &h, &trim, nullptr, nullptr), 0);
  const uint16_t* line = two.ReadLine();
  ASSERT_NE(line, nullptr);
  // Words above 4095 are capped and not masked: 0x1000 is 4096 and becomes 4095, where a mask
  // would leave 0. 0x0123 is 291 and passes unchanged.
  const uint16_t want2[] = {4095, 4095, 4095, 291, 4095, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(line[i], want2[i]) << i;
  two.Close();
  // The area starts at word 1, so sample 1 is word 1, 0x1000 capped to 4095. Word 3, 291, lands on
  // sample 3. Word 4 would land on sample 4, but that is the right edge and is set to zero.
  const _VEKZRECT shifted = {1, 0, 6, 1};
  VekBRawReadMamiya3 three;
  ASSERT_EQ(three.Open(&storage, &w, &h, &shifted, nullptr, nullptr), 0);
  ASSERT_EQ(w, 5);
  line = three.ReadLine();
  ASSERT_NE(line, nullptr);
  const uint16_t want3[] = {0, 4095, 4095, 291, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(line[i], want3[i]) << i;
  three.Close();
  // At widths 1 and 2 the line is nothing but edges, so the shift has no inner sample to move and
  // must not run outside the line.
  for (const int32_t right : {1, 2}) {
    const _VEKZRECT narrow = {0, 0, right, 1};
    ASSERT_EQ(three.Open(&storage, &w, &h, &narrow, nullptr, nullptr), 0);
    line = three.ReadLine();
    ASSERT_NE(line, nullptr);
    for (int i = 0; i < right; ++i) EXPECT_EQ(line[i], 0) << "width " << right;
    three.Close();
  }
  EXPECT_EQ(two.Open(nullptr, &w, &h, nullptr, nullptr, nullptr), -1);
}

// The develop defaults: the record adjusted to the camera's and the fixed settings, as a
// table, and the block developing a trimmed area through the line developer.
TEST(RawReadMamiyaTrimmed, DevelopDefaults) {
  using Record = VekBRawReadParam;
  struct Case {
    const char* name;
    // Changes a default record before the call; a case names just what differs from the defaults.
    std::function<void(Record&)> set;
    // Gets the finished block, the output space as a number, and the reader's highest level, which
    // differs between the two readers.
    std::function<void(const _VekFDevelopParam&, int32_t cs, int32_t maxLevel)> check;
  };
  const VekZMatrix3 s = VekBRawReadMamiya2::CameraMatrix();
  // The identity with one entry off the diagonal. It differs from the identity, so a case can tell
  // whether the record's matrix was used or dropped, and its product with the camera matrix
  // depends on the order.
  VekZMatrix3 m = VekZMatrix3::m_unit;
  m(1, 0) = 0.5;
  const Case cases[] = {
      {"default record: the camera's white balance, matrix and fixed settings", [](Record&) {},
       [s](const _VekFDevelopParam& b, int32_t cs, int32_t maxLevel) {
         EXPECT_EQ(cs, 0);
         EXPECT_DOUBLE_EQ(b.red_gain, 1.07);
         EXPECT_DOUBLE_EQ(b.blue_gain, 1.7);
         EXPECT_DOUBLE_EQ(b.brightness, 1.0);
         EXPECT_EQ(b.matrix_count, 1);
         for (int k = 0; k < 9; ++k) EXPECT_DOUBLE_EQ(b.matrices[0].At(k), s.At(k)) << k;
         for (int c = 0; c < 3; ++c) {
           EXPECT_EQ(b.saturation[c], maxLevel);
           EXPECT_EQ(b.output_gamma[c], 2.2);
         }
         const VekZCnvPolyLine* curves[3] = {&b.nonlinear.m_LineB, &b.nonlinear.m_LineG, &b.nonlinear.m_LineR};
         for (const VekZCnvPolyLine* curve : curves) {
           // An assertion here leaves the lambda and not the test, so the remaining cases still
           // run. It guards the point indexes read below.
           ASSERT_EQ(curve->GetCount(), 3);
           // The curve runs on a 0 to 1 scale, so level 32 is divided by the highest level: 32 /
           // 4095 is about 0.0078 for Mamiya2, and slightly more for Mamiya3 with 3855.
           EXPECT_DOUBLE_EQ(curve->GetPoint(1).x, 32.0 / maxLevel);
           EXPECT_DOUBLE_EQ(curve->GetPoint(2).y, 1.0);
         }
         EXPECT_EQ(b.nonlinear.m_PointxMax, maxLevel);
         EXPECT_EQ(b.develop_method, 4);
         EXPECT_EQ(b.rd_level, 200);
         EXPECT_EQ(b.color_diff_scale, 1);
         EXPECT_EQ(b.avg_level, 150);
         EXPECT_EQ(b.develop_nr_level, 0);
         EXPECT_EQ(b.refine_count, 0);
         EXPECT_EQ(b.nr_level, 3);
         EXPECT_EQ(b.raw_sharp, 0);
         EXPECT_EQ(b.point_count, 0);
         // Smart sharpening with the camera's levels (method 10), the filter size as read.
         EXPECT_EQ(b.sharp_amount, 128);
         EXPECT_EQ(b.sharp_min_level, 16);
         EXPECT_EQ(b.sharp_max_level, 96);
         EXPECT_EQ(b.sharp_extra[0], 0);
         EXPECT_EQ(b.sharp_extra[1], 64);
         EXPECT_EQ(b.sharp_extra[2], 1);
         EXPECT_EQ(b.sharp_ycc, 1);
         EXPECT_EQ(b.noise_cut[0], 0);
         EXPECT_EQ(b.noise_cut[3], 0);
         EXPECT_EQ(b.use_tone_tables, 0);
         EXPECT_EQ(b.color_clip, 1);
       }},
      {"white balance 3 with 2.0 and 1.5", [](Record& r) {
         const double red = 2.0, blue = 1.5;
         r.SetWhiteBalance(Record::WB_GAINS_ON_ASSHOT, &red, &blue, nullptr, nullptr);
       },
       [](const _VekFDevelopParam& b, int32_t, int32_t) {
         // The record's gains multiply the camera's own: 1.07 * 2.0 = 2.14 and 1.7 * 1.5 = 2.55.
         EXPECT_DOUBLE_EQ(b.red_gain, 2.14);
         EXPECT_DOUBLE_EQ(b.blue_gain, 2.55);
       }},
      {"white balance 5", [](Record& r) {
         const double red = 2.0, blue = 1.5;
         r.SetWhiteBalance(Record::WB_PRESET_GAINS, &red, &blue, nullptr, nullptr);
       },
       [](const _VekFDevelopParam& b, int32_t, int32_t) {
         // The same 2.0 and 1.5 are given as in the case before, but with this method they have no
         // effect and the camera's gains stand alone.
         EXPECT_DOUBLE_EQ(b.red_gain, 1.07);
         EXPECT_DOUBLE_EQ(b.blue_gain, 1.7);
       }},
      {"white balance 0, brightness 3", [](Record& r) {
         r.SetWhiteBalance(Record::WB_NONE, nullptr, nullptr, nullptr, nullptr);
         const double v = 1.5;
         r.SetBrightness(Record::BRIGHTNESS_BOTH, &v, nullptr);
       },
       [](const _VekFDevelopParam& b, int32_t, int32_t) {
         // Without white balance even the camera's own gains are left out, so both are 1.
         EXPECT_DOUBLE_EQ(b.red_gain, 1.0);
         EXPECT_DOUBLE_EQ(b.blue_gain, 1.0);
         EXPECT_DOUBLE_EQ(b.brightness, 1.5);
       }},
      {"colour space 0: no output space, the identity, the gamma as read", [m](Record& r) {
         r.m_ColorSpace = Record::COLORSPACE_NONE;
         // Set although it must not be used: the check expects the identity, and the 0.5 in this
         // matrix would show if it came through.
         r.m_Matrix = m;
         r.m_Gamma = 1.6;
       },
       [](const _VekFDevelopParam& b, int32_t cs, int32_t) {
         EXPECT_EQ(cs, -1);
         EXPECT_EQ(b.matrix_count, 1);
         for (int k = 0; k < 9; ++k) EXPECT_DOUBLE_EQ(b.matrices[0].At(k), VekZMatrix3::m_unit.At(k)) << k;
         EXPECT_EQ(b.output_gamma[0], 1.6);
       }},
      {"colour space 7: output space 0, the camera's matrix, gamma 2.2", [](Record& r) {
         const double gamma = 1.6;
         r.SetColorSpace(static_cast<Record::_COLOR_SPACE>(7), nullptr, &gamma, nullptr, nullptr);
       },
       [s](const _VekFDevelopParam& b, int32_t cs, int32_t) {
         EXPECT_EQ(cs, 0);
         for (int k = 0; k < 9; ++k) EXPECT_DOUBLE_EQ(b.matrices[0].At(k), s.At(k)) << k;
         // The record asks for 1.6, but this path fixes the gamma at 2.2, unlike colour space 0
         // above, which keeps the record's value.
         EXPECT_EQ(b.output_gamma[2], 2.2);
       }},
      {"colour space 101: S x M", [m](Record& r) { r.SetColorSpace(static_cast<Record::_COLOR_SPACE>(101), &m, nullptr, nullptr, nullptr); },
       [s, m](const _VekFDevelopParam& b, int32_t cs, int32_t) {
         EXPECT_EQ(cs, -1);
         // The record's matrix is applied first and the camera's after it. Swapping the factors
         // gives another matrix. The comparison allows 1e-12 for rounding in the product.
         const VekZMatrix3 want = s * m;
         for (int k = 0; k < 9; ++k) EXPECT_NEAR(b.matrices[0].At(k), want.At(k), 1e-12) << k;
       }},
      {"saturation 0 with method 2 reaches the matrix", [](Record& r) {
         // With saturation 0 each output channel is the mean of the three inputs, so the nine
         // entries are 1/3. Colour space none keeps the camera matrix out, which leaves the
         // saturation alone to be seen.
         r.SetSaturation(Record::SAT_PERCENT, 0, nullptr, 0);
         r.SetColorSpace(Record::COLORSPACE_NONE, nullptr, nullptr, nullptr, nullptr);
       },
       [](const _VekFDevelopParam& b, int32_t, int32_t) {
         for (int k = 0; k < 9; ++k) EXPECT_NEAR(b.matrices[0].At(k), 1.0 / 3.0, 1e-15) << k;
       }},
      {"the record's smart sharpening is kept", [](Record& r) {
         const int32_t factor = 300, size = 5, minLevel = 8, maxLevel = 50;
         r.SetSharpness(static_cast<Record::_SHARPNESS_METHOD>(11), &factor, &size, &minLevel, &maxLevel, nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
       },
       [](const _VekFDevelopParam& b, int32_t, int32_t) {
         EXPECT_EQ(b.sharp_amount, 300);
         EXPECT_EQ(b.sharp_size, 5);
         EXPECT_EQ(b.sharp_min_level, 8);
         EXPECT_EQ(b.sharp_max_level, 50);
         // The default settings turn this flag on; here it is 0, which shows that the record's
         // method was followed and not the reader's replacement.
         EXPECT_EQ(b.sharp_ycc, 0);
       }},
  };
  for (const bool three : {false, true}) {
    // The highest level differs by reader, and the saturation levels and the curve's scale in the
    // block must follow it.
    const int32_t maxLevel = three ? 3855 : 4095;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(three ? "Mamiya3: " : "Mamiya2: ") + c.name);
      // The reader is not opened in this test: the develop defaults come from the reader's kind
      // and the record, and need no storage.
      auto reader = NewMamiya(three);
      Record record;
      c.set(record);
      // A copy taken before the call, since the adjustments above must be made on the reader's own
      // copy of the record.
      const Record before(record);
      _VekFDevelopParam block;
      VekBRawReadTypeDefine::_COLORSPACE cs = VekBRawReadTypeDefine::CS_NONE;
      ASSERT_EQ(reader->MakeUpDevelopParam(&block, &record, &cs), 0);
      EXPECT_TRUE(record == before) << "the caller's record is not changed";
      c.check(block, cs, maxLevel);
    }
  }
  VekBRawReadMamiya2 reader;
  _VekFDevelopParam block;
  // The record and the block are both required, while the output space pointer may be null, as in
  // the developing test below.
  EXPECT_EQ(reader.MakeUpDevelopParam(&block, nullptr, nullptr), -1);
  const Record record;
  EXPECT_EQ(reader.MakeUpDevelopParam(nullptr, &record, nullptr), -1);
}

// The block of the defaults develops a trimmed area of the generated file.
TEST(RawReadMamiyaTrimmed, TheDefaultsDevelopTheReadersLines) {
  std::string why;
  const std::string folder = rawreadfixedtest::FixtureFolder(&why);
  if (folder.empty()) TAVRIN_SKIP_OR_FAIL(why);
  for (const bool three : {false, true}) {
    SCOPED_TRACE(three ? "Mamiya3" : "Mamiya2");
    MamiyaFile file;
    ASSERT_TRUE(file.Load(folder, three ? "mamiya3" : "mamiya2", 0));
    auto reader = NewMamiya(three);
    // 64 columns and exactly the 5 rows that the generated file holds, so the developer never asks
    // for a line that cannot be read.
    const _VEKZRECT trim = {100, 0, 164, 5};
    int32_t w = 0, h = 0;
    ASSERT_EQ(reader->Open(file.storage.get(), &w, &h, &trim, nullptr, nullptr), 0);
    const VekBRawReadParam record;
    _VekFDevelopParam block;
    ASSERT_EQ(reader->MakeUpDevelopParam(&block, &record, nullptr), 0);
    // Joins the reader to the developer, which pulls its input through a plain function. GetLine
    // hands &source to Pull as the context, and Pull reads one raw line and returns -1 when there
    // is none, so a reader that runs dry surfaces as a failed GetLine.
    struct Source {
      VekBRawReadBase* reader;
      int32_t width;
      static int16_t Pull(void* context, void* line) {
        auto* s = static_cast<Source*>(context);
        const uint16_t* samples = s->reader->ReadLine();
        if (samples == nullptr) return -1;
        auto* px = static_cast<_VEKZPIXEL48*>(line);
        // The raw sample goes into all three channels, so the pixel is 48 bits wide. This must
        // agree with info.bits below, or the developer would take the line in another layout.
        for (int32_t x = 0; x < s->width; ++x) px[x] = _VEKZPIXEL48{samples[x], samples[x], samples[x]};
        return 0;
      }
    } source{reader.get(), w};
    VekFDevelop engine;
    // The engine is used in the order Init, Open, GetLine, Close, End. The block must be filled by
    // MakeUpDevelopParam before Open receives it.
    ASSERT_EQ(engine.Init(nullptr), 0);
    _VekFImageInfo info;
    VekFBase::VekFImageInfoInit(&info);
    info.width = info.image_width = w;
    info.height = info.image_height = h;
    info.bits = 48;
    ASSERT_EQ(engine.Open(&info, nullptr, &Source::Pull, &block), 0);
    std::vector<_VEKZPIXEL32> line(static_cast<size_t>(w));
    int64_t sum = 0;
    for (int32_t y = 0; y < h; ++y) {
      ASSERT_EQ(engine.GetLine(&source, line.data()), 0) << y;
      for (const _VEKZPIXEL32& p : line) sum += p.b + p.g + p.r;
    }
    // A coarse check: the lines were developed and are not all black. The exact colours are not
    // tested here.
    EXPECT_GT(sum, 0);
    engine.Close();
    engine.End();
  }
}

// ---- the strip reader ------------------------------------------------------------------------

namespace rawreadmamiyatest {

// The strip counterpart of MamiyaFile, with the same rule that bytes must not change after Load.
// The trailing bytes differ in value from the prefix, so a wrong sample hints at the side on which
// the reader left the strips.
struct StripFile {
  std::vector<uint8_t> bytes;
  tavrintest::NpyU16 lines;
  std::unique_ptr<VekZStorageMemBrowse> storage;
  bool Load(const std::string& folder, const std::string& name, size_t prefix) {
    const std::vector<uint8_t> file = tavrintest::ReadFileBytes(folder + "/" + name + ".tif");
    lines = tavrintest::ReadNpyU16(folder + "/" + name + ".npy");
    if (file.empty() || lines.empty()) return false;
    bytes.assign(prefix, 0x3C);
    bytes.insert(bytes.end(), file.begin(), file.end());
    // Bytes after the last strip, which no line may take.
    bytes.insert(bytes.end(), 4096, 0x77);
    storage = std::make_unique<VekZStorageMemBrowse>(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return storage->SetMarker(static_cast<int32_t>(prefix), STORAGE_FROM_BEGIN) == 0;
  }
};

}  // namespace rawreadmamiyatest

// Lines against the model over the strips (gaps between them, so a missing seek shows),
// short strips ending in null, little-endian words under either header, the strip limit.
TEST(RawReadMamiyaStrips, LinesEqualTheModel) {
  std::string why;
  const std::string folder = rawreadfixedtest::FixtureFolder(&why);
  if (folder.empty()) TAVRIN_SKIP_OR_FAIL(why);
  struct Case {
    const char* name;
    int16_t status;
    // delivered is the number of lines the strips really hold, which may be below height.
    int32_t width, height, rowsPerStrip, strips, delivered;
  };
  // 40 rows at 16 to a strip make strips of 16, 16 and 8. The short file has two strips, so 32
  // lines come although the height is still 40. 3072 strips is the highest count accepted, and
  // 3073 makes Open fail.
  const Case cases[] = {
      {"mamiya1", 0, 24, 40, 16, 3, 40},           {"mamiya1_short", 0, 24, 40, 16, 2, 32},
      {"mamiya1_ii", 0, 30, 7, 7, 1, 7},           {"mamiya1_3072", 0, 2, 3072, 1, 3072, 3072},
      {"mamiya1_3073", -1, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rawreadmamiyatest::StripFile file;
    ASSERT_TRUE(file.Load(folder, c.name, 20));
    VekBRawReadMamiya1 reader;
    _VekBRawReadMamiyaInfo info;
    // The header record can be read before Open and then holds the defaults: no size, and tone
    // mode 1.
    ASSERT_EQ(reader.GetHeaderData(&info), 0);
    EXPECT_EQ(info.Width, 0);
    EXPECT_EQ(info.Height, 0);
    EXPECT_EQ(info.ToneMode, 1);
    int32_t w = -1, h = -1, x = -1, y = -1;
    const _VEKZRECT trim = {0, 0, 4, 4};
    // The refused call comes first on purpose: the same reader and storage must still open
    // normally right after it.
    EXPECT_EQ(reader.Open(file.storage.get(), &w, &h, &trim, &x, &y), -1) << "no trimming";
    ASSERT_EQ(reader.Open(file.storage.get(), &w, &h, nullptr, &x, &y), c.status);
    if (c.status != 0) {
      EXPECT_EQ(reader.ReadLine(), nullptr);
      EXPECT_EQ(file.storage->GetMarker(), 20);
      continue;
    }
    EXPECT_EQ(reader.GetType(), 51);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    ASSERT_EQ(reader.GetHeaderData(&info), 0);
    EXPECT_EQ(info.RowsPerStrip, c.rowsPerStrip);
    EXPECT_EQ(info.StripCount, c.strips);
    EXPECT_EQ(info.WBR, 1.0);
    for (int32_t k = 0; k < c.delivered; ++k) {
      const uint16_t* line = reader.ReadLine();
      ASSERT_NE(line, nullptr) << "line " << k;
      for (int32_t i = 0; i < w; ++i) {
        ASSERT_EQ(line[i], file.lines.at(static_cast<size_t>(k), static_cast<size_t>(i))) << "line " << k << " " << i;
      }
      if (c.rowsPerStrip == 16 && (k == 15 || k == 16)) {
        // Line 16 starts the second strip: a seek over the gap after the first.
        const int32_t strip = k / 16;
        EXPECT_EQ(reader.TellStorage(),
                  20 + static_cast<int32_t>(info.StripOffsets[strip]) + (k % 16 + 1) * 2 * w) << k;
      }
    }
    EXPECT_EQ(reader.ReadLine(), nullptr) << "the strips have ended";
    EXPECT_EQ(reader.ReadLine(), nullptr) << "and stay ended";
    // The two null reads did not raise the counter, so it equals the lines delivered and not the
    // height.
    EXPECT_EQ(reader.GetLineNumber(), c.delivered);
    const VekBRawReadParam record;
    _VekFDevelopParam block;
    // This reader offers no develop defaults of its own, unlike Mamiya2 and Mamiya3, so it returns
    // -1 even for a valid record and block.
    EXPECT_EQ(reader.MakeUpDevelopParam(&block, &record, nullptr), -1) << "the host's defaults";
    EXPECT_EQ(reader.Close(), 0);
    EXPECT_EQ(file.storage->GetMarker(), 20);
    EXPECT_EQ(reader.GetSize(&w, &h), -1);
  }
}

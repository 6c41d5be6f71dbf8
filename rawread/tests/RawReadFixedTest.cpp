// The fixed-layout raw line readers: every reader's lines equal the numpy model of
// tools/fixtures/make_older_raw.py on the files it writes; the cases of the formulas that
// matter (black levels, low bits, reference samples, edges, the RGB table) as a table over
// small rows built here; sizes, refusal of trimming and the RGB size checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestFolders.h"
#include "TestNpy.h"
#include "TestSkip.h"
#include "VekBRawReadFixed.h"
#include "VekZStorageMemory.h"

namespace rawreadfixedtest {

struct ReaderKind {
  const char* name;  // file stem of the generator
  int32_t code;
  int32_t width;
  int32_t height;
};

// The RGB row must keep the size that NewReader sets by hand, 352 x 287, because that reader takes
// its size from the caller and not from the format code. A change in one place without the other
// fails the width and height checks.
const ReaderKind kKinds[] = {
    {"rgb", 1000, 352, 287},         {"fuji", 30, 1312, 1062},       {"cheez", 90, 320, 242},
    {"sanyo", 80, 1352, 978},        {"chinon", 100, 1798, 1198},    {"mamiya", 50, 3072, 2048},
    {"velmor1", 41, 3072, 2020},     {"kyocera16", 72, 2460, 1638},  {"nikond1", 21, 2012, 1322},
    {"olympus", 60, 2256, 1684},     {"panasonic0", 200, 1632, 1224},
};

// Wraps the factory's raw pointer so that the test owns the reader. Code 1000 is the one case that
// needs more before Open: its size and gamma are set through a downcast, which relies on the
// factory giving a VekBRawReadRGB for that code. A null from the factory is passed on for the
// caller to assert.
std::unique_ptr<VekBRawReadFixedLayout> NewReader(int32_t code) {
  std::unique_ptr<VekBRawReadFixedLayout> reader(VekBRawReadFixedLayout::NewForFormat(code));
  if (code == 1000 && reader) {
    auto* rgb = static_cast<VekBRawReadRGB*>(reader.get());
    rgb->SetWidthHeight(352, 287);
    // Gamma 1 keeps the RGB table a straight line, which the expected values rely on: 255 gives
    // 4087, and 128 gives 2052, in agreement with 128 * 4087 / 255 = 2051.5 rounded up.
    rgb->SetGamma(1.0);
  }
  return reader;
}

// The generator's folder, made once per process; empty with *why set when it cannot run.
std::string FixtureFolder(std::string* why) {
  static std::string folder;
  static std::string failure;
  static bool made = false;
  if (!made) {
    // Set before the work, so a failed attempt is not repeated by the next test; later calls get
    // the stored folder and reason back.
    made = true;
    const std::string python = tavrintest::NumpyPythonPath();
    if (python.empty()) {
      failure = "no python3 with numpy (Debian package python3-numpy)";
    } else {
      folder = tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/rawread_older_XXXXXX");
      // The generator writes just 5 rows per file, far fewer than the image heights. The tests
      // count on this shortage to see what a reader does when the data runs out.
      const std::string command = python + " '" + TAVRIN_SOURCE_DIR + "/tools/fixtures/make_older_raw.py' --out '" +
                                  folder + "' --rows 5 >/dev/null 2>&1";
      if (folder.empty() || std::system(command.c_str()) != 0) {
        failure = "make_older_raw.py failed";
        // An empty folder is the sign of failure that callers test, so the name must go even where
        // the folder itself was made.
        folder.clear();
      }
    }
  }
  *why = failure;
  return folder;
}

}  // namespace rawreadfixedtest

using rawreadfixedtest::kKinds;
using rawreadfixedtest::NewReader;

TEST(RawReadFixed, LinesEqualTheGeneratorsModel) {
  std::string why;
  const std::string folder = rawreadfixedtest::FixtureFolder(&why);
  if (folder.empty()) TAVRIN_SKIP_OR_FAIL(why);
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const std::vector<uint8_t> file = tavrintest::ReadFileBytes(folder + "/" + kind.name + ".raw");
    const tavrintest::NpyU16 expected = tavrintest::ReadNpyU16(folder + "/" + kind.name + ".npy");
    ASSERT_FALSE(file.empty());
    ASSERT_EQ(expected.shape.size(), 2u);
    ASSERT_EQ(expected.shape[1], static_cast<size_t>(kind.width));
    VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
    auto reader = NewReader(kind.code);
    ASSERT_TRUE(reader);
    int32_t w = 0;
    int32_t h = 0;
    // The offsets start at 5 so that the zeros checked after Open prove it wrote them.
    int32_t ox = 5;
    int32_t oy = 5;
    ASSERT_EQ(reader->Open(&storage, &w, &h, nullptr, &ox, &oy), 0);
    EXPECT_EQ(w, kind.width);
    EXPECT_EQ(h, kind.height);
    EXPECT_EQ(ox, 0);
    EXPECT_EQ(oy, 0);
    EXPECT_EQ(reader->GetType(), kind.code == 1000 ? 1000 : -1);
    EXPECT_EQ(reader->GetWholeSize(&w, &h), -1);
    EXPECT_EQ(reader->MakeUpDevelopParam(nullptr, nullptr, nullptr), -1);
    for (size_t row = 0; row < expected.shape[0]; ++row) {
      const uint16_t* line = reader->ReadLine();
      ASSERT_NE(line, nullptr) << "line " << row;
      int32_t wrong = 0;
      for (int32_t x = 0; x < kind.width; ++x) {
        // The counter rises on mismatches alone, because && skips the increment for equal samples.
        // The first three wrong samples of a line are reported and the rest are counted silently,
        // so a shifted line does not flood the log.
        if (line[x] != expected.at(row, static_cast<size_t>(x)) && wrong++ < 3) {
          ADD_FAILURE() << "line " << row << " sample " << x << ": " << line[x] << " against "
                        << expected.at(row, static_cast<size_t>(x));
        }
      }
    }
    // The data ends: a null line, the counter stays.
    const int32_t read = reader->GetLineNumber();
    // The model has fewer rows than the image height, so one more read must fail for lack of bytes
    // and not because the image is complete.
    if (static_cast<int32_t>(expected.shape[0]) < kind.height) {
      EXPECT_EQ(reader->ReadLine(), nullptr);
      EXPECT_EQ(reader->GetLineNumber(), read);
    }
    EXPECT_EQ(reader->Close(), 0);
    // Close puts the storage marker back where it was at Open, here the start.
    EXPECT_EQ(storage.GetMarker(), 0);
  }
}

namespace rawreadfixedtest {

// One raw row's bytes and the samples the first line must hold at some positions.
struct SampleCase {
  const char* what;
  int32_t code;
  int32_t line;  // the line (0 or 1) whose samples are checked
  std::function<void(std::vector<uint8_t>& row, int32_t width)> fill;  // both rows, in place
  std::vector<std::pair<int32_t, uint16_t>> samples;                   // position, value
};

// Stores the low byte first and expects v within 0 to 65535: 0x0840 becomes 40 08. The readers
// differ in byte order, so a case must use the helper that matches its format, PutBE for Olympus
// and Mamiya.
void PutLE(std::vector<uint8_t>& b, size_t at, int32_t v) {
  b[at] = static_cast<uint8_t>(v & 255);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void PutBE(std::vector<uint8_t>& b, size_t at, int32_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v & 255);
}

// Bytes ahead of the first row, by format code. A wrong number here shifts the samples and fails
// the case, since the fill functions count from the row and not from the file.
int32_t HeaderOf(int32_t code) {
  switch (code) {
    case 80: return 2724;
    case 100: return 3680;
    case 50: return 6658;
    default: return 0;
  }
}

// Two bytes a sample is the rule. Code 100 has 4 further bytes in a row, so width 1798 gives 3600,
// and code 1000 has three bytes a pixel, so width 352 gives 1056.
int32_t RowBytesOf(int32_t code, int32_t width) {
  switch (code) {
    case 100: return 2 * width + 4;
    case 1000: return 3 * width;
    default: return 2 * width;
  }
}

}  // namespace rawreadfixedtest

TEST(RawReadFixed, SampleFormulasAtTheirEdges) {
  using rawreadfixedtest::PutBE;
  using rawreadfixedtest::PutLE;
  using Row = std::vector<uint8_t>;
  // Inputs sit on both sides of each threshold. Chinon's 0x0840 is 2112; less 2048 that is 64,
  // halved to 32, while Olympus quarters it to 16. Mamiya's 4000 stops at 2047 * 16 = 32752.
  // Velmor1's last sample, 3071, repeats 3069, two columns inside. In the RGB case bytes 1 and 7
  // are decoys: samples 0, 1 and 2 come from bytes 0, 3 and 6.
  const std::vector<rawreadfixedtest::SampleCase> cases = {
      // Line 0 takes row 2 of the black table (27 / 24), line 1 row 3 (24 / 20).
      {"Fuji first line black 27/24", 30, 0,
       [](Row& b, int32_t) { PutLE(b, 0, 27); PutLE(b, 2, 24); PutLE(b, 4, 28); PutLE(b, 6, 25); PutLE(b, 8, 3); },
       {{0, 0}, {1, 0}, {2, 64}, {3, 64}, {4, 0}}},
      {"Fuji second line black 24/20", 30, 1,
       [](Row& b, int32_t w) { const size_t r = 2 * static_cast<size_t>(w); PutLE(b, r, 24); PutLE(b, r + 2, 20);
         // The last word overflows on purpose: (1200 - 24) * 64 is 75264, which wraps to 9728 in
         // 16 bits. The expected value is built with the same wrap, so a reader that clamped
         // instead would fail.
         PutLE(b, r + 4, 25); PutLE(b, r + 6, 21); PutLE(b, r + 8, 1200); },
       {{0, 0}, {1, 0}, {2, 64}, {3, 64}, {4, static_cast<uint16_t>((1200 - 24) * 64 & 0xFFFF)}}},
      {"Sanyo 128 and 129", 80, 0, [](Row& b, int32_t) { PutLE(b, 0, 128); PutLE(b, 2, 129); PutLE(b, 4, 5); },
       {{0, 0}, {1, 1}, {2, 0}}},
      // Word 0x0840 (10-bit 33) and its low six bits set; 0x07C0 (31) below 2048.
      {"Chinon low bits ignored", 100, 0,
       [](Row& b, int32_t) { PutLE(b, 2, 0x0840); PutLE(b, 4, 0x087F); PutLE(b, 6, 0x07FF); PutLE(b, 8, 0x0800); },
       {{0, 32}, {1, 32}, {2, 0}, {3, 0}}},
      {"Olympus low bits ignored", 60, 0,
       [](Row& b, int32_t) { PutBE(b, 0, 0x0840); PutBE(b, 2, 0x087F); PutBE(b, 4, 0x07FF); PutBE(b, 6, 0xFFFF); },
       {{0, 16}, {1, 16}, {2, 0}, {3, static_cast<uint16_t>((0xFFC0 - 2048) >> 2)}}},
      {"Mamiya 10, 11, 12 less 11", 50, 0,
       [](Row& b, int32_t) { PutBE(b, 0, 10); PutBE(b, 2, 11); PutBE(b, 4, 12); PutBE(b, 6, 4000); PutBE(b, 8, 5); },
       {{0, 0}, {1, 0}, {2, 16}, {3, 2047 * 16}, {4, 0}}},
      {"Velmor1 129, 130, 131", 41, 0,
       [](Row& b, int32_t w) { PutLE(b, 2, 129); PutLE(b, 4, 130); PutLE(b, 6, 131); PutLE(b, 2 * static_cast<size_t>(w) - 6, 140); },
       {{1, 0}, {2, 0}, {3, 1}, {0, 0}, {3069, 10}, {3071, 10}}},
      {"RGB 255 and 128 at gamma 1", 1000, 0,
       [](Row& b, int32_t) { b[0] = 255; b[1] = 9; b[3] = 128; b[6] = 0; b[7] = 255; },
       {{0, 4087}, {1, 2052}, {2, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto reader = NewReader(c.code);
    ASSERT_TRUE(reader);
    int32_t w = 0;
    int32_t h = 0;
    {
      // A first Open over zeros finds the width, which the row size and the fill function need
      // before the real file can be built. The reader is closed inside the block because the probe
      // storage ends with it.
      std::vector<uint8_t> probe(200000, 0);
      VekZStorageMemBrowse s(probe.data(), static_cast<uint32_t>(probe.size()));
      ASSERT_EQ(reader->Open(&s, &w, &h, nullptr, nullptr, nullptr), 0);
      reader->Close();
    }
    const size_t header = static_cast<size_t>(rawreadfixedtest::HeaderOf(c.code));
    const size_t rowBytes = static_cast<size_t>(rawreadfixedtest::RowBytesOf(c.code, w));
    std::vector<uint8_t> rows(2 * rowBytes, 0);
    c.fill(rows, w);
    // The header is filled with 0xA5 and not with zeros, so a reader that starts too early picks
    // up visibly wrong samples.
    std::vector<uint8_t> file(header, 0xA5);
    file.insert(file.end(), rows.begin(), rows.end());
    VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
    ASSERT_EQ(reader->Open(&storage, &w, &h, nullptr, nullptr, nullptr), 0);
    const uint16_t* line = reader->ReadLine();
    if (c.line == 1) line = reader->ReadLine();
    ASSERT_NE(line, nullptr);
    for (const auto& [x, value] : c.samples) EXPECT_EQ(line[x], value) << "sample " << x;
    reader->Close();  // before the storage goes
  }
}

TEST(RawReadFixed, CheezSizeFollowsTheStorageLength) {
  struct Case {
    size_t length;
    int32_t width;
    int32_t height;
  };
  // The limit is 640 * 484 = 309760 bytes: one byte less selects the small size, and so does a
  // file of 100 bytes.
  for (const Case c : {Case{309759, 320, 242}, Case{309760, 640, 484}, Case{100, 320, 242}}) {
    SCOPED_TRACE(c.length);
    std::vector<uint8_t> bytes(c.length, 3);
    VekZStorageMemBrowse storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
    VekBRawReadCheez reader;
    int32_t w = 0;
    int32_t h = 0;
    ASSERT_EQ(reader.Open(&storage, &w, &h, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    // Line 0 is the file's last row: beyond a short file it cannot be read.
    const uint16_t* line = reader.ReadLine();
    if (c.length >= static_cast<size_t>(c.height) * static_cast<size_t>(c.width + 4)) {
      ASSERT_NE(line, nullptr);
      // Every byte of the file is 3 and a sample is the byte times 128, hence 384.
      EXPECT_EQ(line[0], 3 * 128);
    } else {
      EXPECT_EQ(line, nullptr);
    }
  }
}

TEST(RawReadFixed, OpenRefusals) {
  std::vector<uint8_t> bytes(70000, 0);
  VekZStorageMemBrowse storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  const _VEKZRECT trim = {0, 0, 10, 10};
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    auto reader = NewReader(kind.code);
    int32_t w = 0;
    int32_t h = 0;
    // Both refusals run on one reader, and the storage is shared by the whole table, so a failed
    // Open must leave neither of them attached to the other.
    EXPECT_EQ(reader->Open(&storage, &w, &h, &trim, nullptr, nullptr), -1);
    EXPECT_EQ(reader->Open(nullptr, &w, &h, nullptr, nullptr, nullptr), -1);
    EXPECT_FALSE(reader->IsValidStorage());
    EXPECT_EQ(reader->ReadLine(), nullptr);
  }
  // The factory answers null for codes outside its own family; 70 is the type the Kyocera reader
  // reports.
  EXPECT_EQ(VekBRawReadFixedLayout::NewForFormat(22), nullptr);
  EXPECT_EQ(VekBRawReadFixedLayout::NewForFormat(70), nullptr);
}

// The RGB reader's size comes from its caller: a size below 1 and a line that cannot be
// sized in a signed 32-bit byte count are refused before any buffer is had.
TEST(RawReadFixed, RgbSizeIsCheckedBeforeBuffersAreSized) {
  std::vector<uint8_t> bytes(64, 0);
  VekZStorageMemBrowse storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  struct Case {
    int32_t width;
    int32_t height;
    int16_t status;
  };
  // At width 0x40000000 a line of three bytes a pixel would take 3221225472 bytes, beyond the
  // signed limit of 2147483647. The last case is an ordinary size and shows that the check does
  // not refuse everything.
  for (const Case c : {Case{0, 0, -1}, Case{-4, 3, -1}, Case{4, 0, -1}, Case{0x40000000, 1, -1},
                       Case{0x7FFFFFFF, 1, -1}, Case{4, 2, 0}}) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    VekBRawReadRGB reader;
    // Width 0 stands for a caller that sets no size at all, so this case tests the state a new
    // reader starts in.
    if (c.width != 0) reader.SetWidthHeight(c.width, c.height);
    EXPECT_EQ(reader.Open(&storage, nullptr, nullptr, nullptr, nullptr, nullptr), c.status);
    EXPECT_EQ(reader.IsValidStorage(), c.status == 0);
    EXPECT_EQ(storage.GetMarker(), 0);
  }
}

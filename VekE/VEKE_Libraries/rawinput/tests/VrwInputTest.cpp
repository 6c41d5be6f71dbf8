// The VRW input on files of the fixture generator: the three data forms row by row, odd
// columns and geometries, the colour address, the compressed form's sequential rules, the
// raw information and the embedded images.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RawInputFixtures.h"
#include "InputTestSupport.h"
#include "VekBRawReadVelmorVRW.h"
#include "VekEISInputBayerVRW.h"
#include "VekEInputHostServices.h"
#include "VekERawInfo.h"
#include "VekZStorageMemory.h"
#include "TestSkip.h"
#include "TestFiles.h"

namespace {

// The generator's sample at (x, y).
uint16_t VrwFixtureSample(int x, int y) { return static_cast<uint16_t>((x * 37 + y * 53 + (x * y) % 29) & 0xFFF); }

// Returns an empty string when nothing is missing; a missing Python requirement is reported before
// cjpeg is looked for.
std::string VrwFixtureMissing() {
  const std::string missing = InputGeneratorPythonMissing();
  if (!missing.empty()) return missing;
  return tavrintest::MissingTool({"cjpeg"});
}

// Makes (once per run and arguments) a file of the generator; its bytes.
std::vector<unsigned char> VrwFixture(const std::string& name, const std::string& arguments) {
  const std::string dir = RawInputFixtureDir();
  // The path depends on the name alone, so two sets of arguments need two names or they would
  // share one file.
  const std::string path = dir + "/" + name + ".VRW";
  const std::string command = InputGeneratorCommand("make_vrw.py", path, arguments) + " >/dev/null 2>&1";
  // A failed generator run gives an empty vector, which OpenFixture reports as a test failure
  // under the fixture's name.
  if (std::system(command.c_str()) != 0) return {};
  return tavrintest::ReadFileBytes(path);
}

// Keeps the file's bytes, the storage over them and the input together for a test. The input reads
// through the storage, which was given the address of the bytes, so a test that changes the bytes
// does so before it builds the other two.
class VrwInput : public InputEnvForTests {
 protected:
  void SetUp() override {
    InputEnvForTests::SetUp();
    TAVRIN_REQUIRE_NOTHING_MISSING(VrwFixtureMissing());
  }
  // Opens input over a generated file (kept in bytes_).
  int16_t OpenFixture(const std::string& name, const std::string& arguments,
                      VekEImageTypeDefine::_PIXEL_FORMAT format = VekEImageTypeDefine::PF_CHOOSE) {
    bytes_ = VrwFixture(name, arguments);
    EXPECT_FALSE(bytes_.empty()) << name;
    storage_ = std::make_unique<VekZStorageMemory>(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
    input_ = std::make_unique<VekEISInputBayerVRW>();
    return input_->Open(storage_.get(), format);
  }
  // Every line of a window through the storage input's sequential read.
  std::vector<uint16_t> ReadWindow(const _VEKZRECT& rect, int16_t* status) {
    // Rows are collected until a line fails. The caller gets the rows read so far and the failing
    // status, or no rows when the sequential read does not open.
    std::vector<uint16_t> out;
    *status = input_->OpenSequentialRead(&rect, nullptr);
    if (*status != 0) return out;
    const int32_t width = rect.right - rect.left;
    std::vector<uint16_t> row(width);
    // Here y just counts the lines; GetLine moves on to the next row by itself.
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
      *status = input_->GetLine(row.data());
      if (*status != 0) break;
      out.insert(out.end(), row.begin(), row.end());
    }
    // Reached after a failed line too, so that the next window can open its own read.
    input_->CloseSequentialRead();
    return out;
  }
  // Coordinates are those of the whole image, so a window at (3, 5) begins with 111 + 265 + 15 =
  // 391.
  static std::vector<uint16_t> Expected(const _VEKZRECT& rect) {
    std::vector<uint16_t> v;
    for (int32_t y = rect.top; y < rect.bottom; ++y)
      for (int32_t x = rect.left; x < rect.right; ++x) v.push_back(VrwFixtureSample(x, y));
    return v;
  }
  void TearDown() override {
    // No input exists when the test was skipped or opened nothing. The input is closed and
    // released here while its storage still exists.
    if (input_) input_->Close();
    input_.reset();
    InputEnvForTests::TearDown();
  }
  std::vector<unsigned char> bytes_;
  std::unique_ptr<VekZStorageMemory> storage_;
  std::unique_ptr<VekEISInputBayerVRW> input_;
};

// The older develop path's line reader gives the input's rows of the same file and window.
TEST_F(VrwInput, OlderLineReaderGivesTheSameRows) {
  const struct {
    const char* name;
    const char* args;
  } forms[] = {{"plain", "--raw plain --rows-per-strip 10"}, {"packed", "--raw packed --rows-per-strip 10"}};
  // The second window starts on an odd column and row and crosses the strip borders at rows 10 and
  // 20; the third is the valid area of the fixture.
  const _VEKZRECT windows[] = {{0, 0, 64, 48}, {3, 5, 40, 30}, {8, 4, 56, 44}};
  for (const auto& f : forms) {
    for (const _VEKZRECT& window : windows) {
      ASSERT_EQ(OpenFixture(f.name, f.args), 0) << f.name;
      int16_t status = 0;
      const std::vector<uint16_t> rows = ReadWindow(window, &status);
      ASSERT_EQ(status, 0) << f.name;
      // The older reader gets a storage of its own over the same bytes, so it shares no reading
      // state with the input.
      VekZStorageMemory storage(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
      VekBRawReadVelmorVRW reader;
      int32_t w = 0, h = 0;
      ASSERT_EQ(reader.Open(&storage, &w, &h, &window, nullptr, nullptr), 0) << f.name;
      std::vector<uint16_t> lines;
      for (int32_t y = 0; y < h; ++y) {
        const uint16_t* line = reader.ReadLine();
        ASSERT_NE(line, nullptr) << f.name << " row " << y;
        lines.insert(lines.end(), line, line + w);
      }
      reader.Close();
      EXPECT_EQ(lines, rows) << f.name << " window left " << window.left;
    }
  }
}

// With 10 rows per strip the 48 rows take five strips, the last of 8 rows, so whole-frame reads of
// the plain and packed forms cross strip borders and end in a short strip.
TEST_F(VrwInput, ThreeFormsGiveTheSameSamples) {
  const struct {
    const char* name;
    const char* args;
  } forms[] = {{"plain", "--raw plain --rows-per-strip 10"},
               {"packed", "--raw packed --rows-per-strip 10"},
               {"coded", "--raw coded"}};
  const _VEKZRECT whole = {0, 0, 64, 48};
  for (const auto& f : forms) {
    ASSERT_EQ(OpenFixture(f.name, f.args), 0) << f.name;
    EXPECT_EQ(input_->GetObjectType(), 2010);
    EXPECT_EQ(input_->GetPixelFormat(), VekEImageTypeDefine::PF_BAYER);
    EXPECT_EQ(input_->GetImageRect().right, 64);
    EXPECT_EQ(input_->GetImageRect().bottom, 48);
    EXPECT_EQ(static_cast<int32_t>(input_->GetColorAddress()), 0);
    const VekZRect valid = input_->GetImageValidRect();
    EXPECT_EQ(valid.left, 8);
    EXPECT_EQ(valid.top, 4);
    EXPECT_EQ(valid.right, 56);
    EXPECT_EQ(valid.bottom, 44);
    // The coded form cannot answer partial reads quickly, since its rows have to be decoded in
    // order.
    EXPECT_EQ(input_->CanFastResponsePartialGet(), std::string(f.name) != "coded");
    int16_t status = 0;
    EXPECT_EQ(ReadWindow(whole, &status), Expected(whole)) << f.name;
    EXPECT_EQ(status, 0) << f.name;
    input_->Close();
  }
  // The compressed strip through the whole-frame decoder gives the same samples.
  ASSERT_EQ(OpenFixture("coded", "--raw coded"), 0);
  VekEVRWDecoder decoder;
  // Offsets, byte counts and code table come from the input that has just parsed the file, so this
  // also checks that they describe the strip well enough for another decoder.
  ASSERT_EQ(decoder.Open(storage_.get(), input_->m_StripOffsets, input_->m_StripByteCounts, input_->m_CompTable,
                         VekEImageTypeDefine::PF_BAYER, 64, 48),
            0);
  std::vector<uint16_t> frame, row(64);
  for (int y = 0; y < 48; ++y) {
    ASSERT_EQ(decoder.ReadLine(row.data(), y, 0, -1), 0);
    frame.insert(frame.end(), row.begin(), row.end());
  }
  EXPECT_EQ(frame, Expected(whole));
}

// Run lengths of 1, 2, 16, 31 and 33 samples and ends at or next to the last column exercise whole
// blocks and leftovers from odd and even starts. Rows begin at 1, so the coded form has to pass
// over row 0 first.
TEST_F(VrwInput, WindowsFromOddColumns) {
  const struct {
    const char* name;
    const char* args;
    int32_t width, height;
  } forms[] = {{"plain", "--raw plain --rows-per-strip 10", 64, 48},
               {"packed", "--raw packed --rows-per-strip 10", 64, 48},
               {"coded", "--raw coded", 64, 48},
               {"packed-odd", "--raw packed --width 63 --height 47 --rows-per-strip 5", 63, 47},
               {"plain-odd", "--raw plain --width 21 --height 9", 21, 9},
               {"plain-wide", "--raw plain --width 211 --height 9", 211, 9}};
  for (const auto& f : forms) {
    ASSERT_EQ(OpenFixture(f.name, f.args), 0) << f.name;
    // Uncompressed rows put into host order in lanes and a word at a time.
    for (const bool lanes : {true, false}) {
      // Switches the input between its two ways of putting words into host order; the expected
      // samples are the same for both.
      input_->m_bWordLanes = lanes;
      for (int32_t left : {1, 2, 3, 17, f.width - 49, f.width - 2}) {
        for (int32_t right : {left + 1, left + 2, left + 16, left + 31, left + 33, f.width - 1, f.width}) {
          // Narrow frames make some of the computed edges impossible: at width 21, width - 49 is
          // -28. Such pairs are left out.
          if (left < 1 || right > f.width || right <= left) continue;
          const _VEKZRECT rect = {left, 1, right, f.height - 1};
          int16_t status = 0;
          EXPECT_EQ(ReadWindow(rect, &status), Expected(rect))
              << f.name << " " << left << ".." << right << " lanes " << lanes;
          EXPECT_EQ(status, 0) << f.name;
        }
      }
    }
    input_->Close();
  }
}

// The address is the position of colour 0 in the 2 x 2 pattern, counted row by row: in 1,2,0,1 it
// is 2. A pattern without colour 0 also reports address 0, so just the failing lines tell it from
// 0,1,1,2.
TEST_F(VrwInput, ColourAddressFromTheCfaPattern) {
  const struct {
    const char* cfa;
    int32_t address;
    bool lines;
  } rows[] = {{"0,1,1,2", 0, true}, {"1,0,2,1", 1, true}, {"1,2,0,1", 2, true}, {"2,1,1,0", 3, true},
              {"1,1,1,1", 0, false}};
  for (const auto& r : rows) {
    ASSERT_EQ(OpenFixture(std::string("cfa") + r.cfa, std::string("--cfa ") + r.cfa), 0) << r.cfa;
    EXPECT_EQ(static_cast<int32_t>(input_->GetColorAddress()), r.address) << r.cfa;
    // Without a known colour there is no strip layout: lines fail, nothing divides by 0.
    int16_t status = 0;
    const _VEKZRECT rect = {0, 0, 64, 2};
    const auto lines = ReadWindow(rect, &status);
    // The file itself opens in either case; an unknown pattern shows up when lines are read.
    EXPECT_EQ(status == 0, r.lines) << r.cfa;
    std::vector<uint16_t> row(64);
    const _VEKZPIXEL64 lo{0, 0, 0, 0}, hi{4095, 4095, 4095, 4095};
    // Asks for row 1 directly, without a sequential read, and expects the same success or failure
    // as the window read gave.
    EXPECT_EQ(input_->GetLineInternal(storage_.get(), row.data(), VekEImageTypeDefine::PF_BAYER, VekZRect(0, 0, 64, 48),
                                      VekZRect(0, 0, 64, 48), lo, hi, 1) == 0,
              r.lines)
        << r.cfa;
    input_->Close();
  }
}

TEST_F(VrwInput, RefusedOpens) {
  // The input delivers Bayer samples, so a request for PF_48 is refused at Open.
  EXPECT_EQ(OpenFixture("plain", "--raw plain --rows-per-strip 10", VekEImageTypeDefine::PF_48), -1);
  EXPECT_EQ(OpenFixture("unknown-body", "--body 0"), -1);
  // Debug mode lets an unknown body through.
  VekEInputHostServices::SetDebugMode(true);
  EXPECT_EQ(OpenFixture("unknown-body", "--body 0"), 0);
  // The switch is set through a static call and not through this input, so it is turned back
  // before the opens that follow.
  VekEInputHostServices::SetDebugMode(false);
  input_->Close();
  // A compressed frame of odd width or height: the pair predictor cannot rebuild it.
  EXPECT_EQ(OpenFixture("coded-odd-w", "--raw coded --width 63"), -1);
  EXPECT_EQ(OpenFixture("coded-odd-h", "--raw coded --height 47"), -1);
  EXPECT_EQ(OpenFixture("no-valid-area", "--drop 0x0039"), -1);
}

// The decoder lives from OpenSequentialRead to CloseSequentialRead and moves forward through the
// rows. Skipping ahead works, going back needs a new read.
TEST_F(VrwInput, CompressedRowsGoForwardWithinOneRead) {
  ASSERT_EQ(OpenFixture("coded", "--raw coded"), 0);
  const VekZRect image = input_->GetImageRect();
  const VekZRect seq(0, 0, 64, 48);
  const _VEKZPIXEL64 lo{0, 0, 0, 0}, hi{4095, 4095, 4095, 4095};
  std::vector<uint16_t> row(64);
  // Without a sequential read there is no decoder.
  EXPECT_EQ(input_->GetLineInternal(storage_.get(), row.data(), VekEImageTypeDefine::PF_BAYER, image, seq, lo, hi, 0), -3);
  ASSERT_EQ(input_->OpenSequentialRead(nullptr, nullptr), 0);
  // A second open during a running read returns -5, and the first read goes on, as the next call
  // shows.
  EXPECT_EQ(input_->OpenSequentialRead(nullptr, nullptr), -5);
  // Row 10 is asked for first, so rows 0 to 9 are passed over. Its sample at column 3 is 111 + 530
  // + 1 = 642.
  ASSERT_EQ(input_->GetLineInternal(storage_.get(), row.data(), VekEImageTypeDefine::PF_BAYER, image, seq, lo, hi, 10), 0);
  EXPECT_EQ(row[3], VrwFixtureSample(3, 10));
  // Row 5 lies behind row 10, which has already been delivered, so it cannot be decoded again in
  // this read.
  EXPECT_EQ(input_->GetLineInternal(storage_.get(), row.data(), VekEImageTypeDefine::PF_BAYER, image, seq, lo, hi, 5), -1);
  // With no destination the call returns 0 even for a row that has gone by.
  EXPECT_EQ(input_->GetLineInternal(storage_.get(), nullptr, VekEImageTypeDefine::PF_BAYER, image, seq, lo, hi, 5), 0);
  input_->CloseSequentialRead();
  // A new read starts again from row 0.
  ASSERT_EQ(input_->OpenSequentialRead(nullptr, nullptr), 0);
  // The row refused before the reopening now succeeds; its sample at column 7 is 259 + 265 + 6 =
  // 530.
  ASSERT_EQ(input_->GetLineInternal(storage_.get(), row.data(), VekEImageTypeDefine::PF_BAYER, image, seq, lo, hi, 5), 0);
  EXPECT_EQ(row[7], VrwFixtureSample(7, 5));
  input_->CloseSequentialRead();
}

TEST_F(VrwInput, AFailedCompressedReadStaysFailed) {
  bytes_ = VrwFixture("coded", "--raw coded");
  ASSERT_FALSE(bytes_.empty());
  // The code lengths of the table made all 1: no prefix code, the lossless decoder refuses.
  const unsigned char head[] = {0, 1, 2, 0, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4};
  // The table is found by its leading bytes, as its place in the generated file is not known here;
  // the check below stops the test if it is absent.
  auto at = std::search(bytes_.begin(), bytes_.end(), std::begin(head), std::end(head));
  ASSERT_NE(at, bytes_.end());
  // Thirteen bytes, one code length for each symbol. One bit gives two codes at most, so thirteen
  // symbols of length 1 cannot form a prefix code.
  std::fill(at + 40, at + 53, 1);
  storage_ = std::make_unique<VekZStorageMemory>(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
  input_ = std::make_unique<VekEISInputBayerVRW>();
  // Open accepts the file; the damaged table comes to light when the sequential read builds its
  // decoder.
  ASSERT_EQ(input_->Open(storage_.get(), VekEImageTypeDefine::PF_CHOOSE), 0);
  // The first attempt returns the decoder's failure as -1. The input remembers it and answers
  // later attempts with -4.
  EXPECT_EQ(input_->OpenSequentialRead(nullptr, nullptr), -1);
  EXPECT_EQ(input_->OpenSequentialRead(nullptr, nullptr), -4);
  EXPECT_EQ(input_->OpenSequentialRead(nullptr, nullptr), -4);
}

// The compressed strip ending before the frame does (the storage cut inside it): the line
// where the data runs out fails, and so does every later one, instead of the decoder's error
// escaping the read.
TEST_F(VrwInput, CompressedDataEndingEarlyFailsTheLine) {
  ASSERT_EQ(OpenFixture("coded", "--raw coded"), 0);
  ASSERT_EQ(input_->m_StripOffsets.GetCount(), 1);
  // The first open serves to learn where the strip lies; the values are copied before that input
  // is closed.
  const uint32_t start = input_->m_StripOffsets[0], length = input_->m_StripByteCounts[0];
  ASSERT_LT(start + length / 4, bytes_.size());
  input_->Close();
  // The bytes stay as they are and the storage is told a smaller size, which leaves a quarter of
  // the strip. Open still succeeds, where VekEVRWDecoder refuses a strip that leaves its storage.
  storage_ = std::make_unique<VekZStorageMemory>(bytes_.data(), start + length / 4);
  input_ = std::make_unique<VekEISInputBayerVRW>();
  ASSERT_EQ(input_->Open(storage_.get(), VekEImageTypeDefine::PF_CHOOSE), 0);
  ASSERT_EQ(input_->OpenSequentialRead(nullptr, nullptr), 0);
  std::vector<uint16_t> row(64);
  int32_t read = 0;
  int16_t status = 0;
  while (read < 48 && (status = input_->GetLine(row.data())) == 0) ++read;
  EXPECT_NE(status, 0);
  // At least one row has to come out before the failure, which shows that the input decodes as it
  // goes and does not need the whole strip first.
  EXPECT_GT(read, 0);
  EXPECT_LT(read, 48);
  EXPECT_NE(input_->GetLine(row.data()), 0);
  input_->CloseSequentialRead();
}

// Checks what Open gathers for developing: levels, gain, white balance, matrices and curve. The
// active rectangle comes from the body and not from the frame, so its right edge of 3896 lies far
// outside the 64 columns of this fixture.
TEST_F(VrwInput, RawInformationOfTheFile) {
  ASSERT_EQ(OpenFixture("plain", "--raw plain --rows-per-strip 10"), 0);
  const VekERawInfo* raw = input_->GetImageInfoPtr()->GetRawInfo();
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->m_bBlackLevelValid, 1);
  EXPECT_EQ(raw->m_BlackLevel[0], 128);
  EXPECT_EQ(raw->m_BlackLevel[3], 131);
  // With the numbers below the expected gain is (0.667 + 2) / 3 x 1.5, about 1.333, instead of the
  // plain 1.5.
  EXPECT_EQ(raw->m_bDevelopGainValid, 1);
  // 0x003D / 8192 = 1.5, then lowered by the Bayer base with the reported maximum:
  // ((1 / 1.5 + 2) / 3) x 1.5.
  EXPECT_DOUBLE_EQ(raw->m_DevelopGain, (1 / 1.5 + 2) / 3 * 1.5);
  EXPECT_EQ(raw->m_bTMCValid, 1);
  // Camera levels 1 (saturation), 5 (sharpness), 2 (contrast) as steps 3, 0, 5.
  EXPECT_EQ(raw->m_SaturationStep, 3);
  EXPECT_EQ(raw->m_SharpnessStep, 0);
  EXPECT_EQ(raw->m_ContrastStep, 5);
  EXPECT_EQ(raw->m_AsShotWB.m_bValid, 1);
  EXPECT_EQ(raw->m_CM[7].m_bValid, 1);
  EXPECT_EQ(raw->m_CM[8].m_bValid, 1);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(raw->m_WBPreset[i].m_WB.m_bValid, 1) << i;
  EXPECT_EQ(raw->m_bToneCurveValid, 1);
  // One curve entry for each value of a 12-bit sample.
  EXPECT_EQ(raw->m_ToneCurve.GetCount(), 4096);
  // Body 7 sets the active rectangle.
  EXPECT_EQ(input_->GetImageActiveRect().right, 3896);
}

TEST_F(VrwInput, EmbeddedJpegs) {
  ASSERT_EQ(OpenFixture("plain", "--raw plain --rows-per-strip 10"), 0);
  VekZBuffer<unsigned char> jpeg;
  const struct {
    int32_t kind;
    int16_t status;
  } rows[] = {{0x1000, 0}, {0x1, 0}, {0x1101, 0}, {0x100, -1}, {0x10, -1}};
  // Sizes are kept for the successful kinds alone, so entries 0, 1 and 2 belong to 0x1000, 0x1 and
  // 0x1101.
  std::vector<int32_t> sizes;
  for (const auto& r : rows) {
    EXPECT_EQ(input_->GetExtractedSubImage(&jpeg, static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(r.kind)), r.status)
        << std::hex << r.kind;
    if (r.status == 0) {
      ASSERT_GE(jpeg.GetCount(), 2);
      // 0xFF 0xD8 is the marker that starts a JPEG stream, so the extracted bytes begin at the
      // image itself.
      EXPECT_EQ(jpeg[0], 0xFF);
      EXPECT_EQ(jpeg[1], 0xD8);
      sizes.push_back(jpeg.GetCount());
    }
  }
  // 0x1101 takes the preview of IFD 2 first; without it the IFD 1 thumbnail.
  EXPECT_EQ(sizes[0], sizes[2]);
  // Preview and thumbnail must differ in size, or comparing sizes could not show which of them
  // 0x1101 returned.
  EXPECT_NE(sizes[0], sizes[1]);
  input_->Close();
  ASSERT_EQ(OpenFixture("no-preview", "--preview none"), 0);
  ASSERT_EQ(input_->GetExtractedSubImage(&jpeg, static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(0x1101)), 0);
  // With no preview in the file the same request falls back to the thumbnail, recognised by the
  // size it had in the first file.
  EXPECT_EQ(jpeg.GetCount(), sizes[1]);
}

}  // namespace

// The CRW Bayer input: the real D30 file against `dcraw -D -4` and `dcraw -i -v`, its
// formats, forward-only rows, sub-images and checker entry; the Canon white-balance and
// matrix readers on a maker-note stand-in whose tables the tests set.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "RawInputFixtures.h"
#include "TestCommands.h"
#include "TestFiles.h"
#include "TestSkip.h"
#include "VekEISInputBayerCRW.h"
#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekZStorageMemory.h"

namespace {

// Checks the Canon input at two levels. For the real file, Open loads the bytes into memory, wraps
// them in a storage and opens the input on it; rows then come only between OpenSequentialRead and
// CloseSequentialRead, and only forward. The white-balance and matrix tests open no file: they set
// the camera id and flags directly on an input and hand its readers a CanonTablesForTests.
// CrwExposureFor or a hand-set exposure record picks the as-shot row, and the results are read
// back from a VekERawInfo or from output arguments.
class CrwInput : public InputEnvForTests {
 protected:
  // The input holds a bare pointer to storage_, so it is closed and destroyed here while the
  // storage and the bytes still exist. input_ is null in tests that never call Open.
  void TearDown() override {
    if (input_) input_->Close();
    input_.reset();
    InputEnvForTests::TearDown();
  }
  // Replaces the bytes and the storage before the old input, so a test that opens twice must first
  // close or reset the earlier input; otherwise that input would still point at a storage already
  // destroyed.
  int16_t Open(const std::string& path, VekEImageTypeDefine::_PIXEL_FORMAT format = VekEImageTypeDefine::PF_CHOOSE) {
    bytes_ = tavrintest::ReadFileBytes(path);
    storage_ = std::make_unique<VekZStorageMemory>(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
    input_ = std::make_unique<VekEISInputBayerCRW>();
    return input_->Open(storage_.get(), format);
  }
  // The declaration order matters: members are destroyed in reverse, so the input goes before the
  // storage it reads and the storage before the bytes it was built on.
  std::vector<unsigned char> bytes_;
  std::unique_ptr<VekZStorageMemory> storage_;
  std::unique_ptr<VekEISInputBayerCRW> input_;
};

const char kD30[] = "raw/crw-canon-eos-d30-real.crw";

TEST_F(CrwInput, RealD30EqualsDcrawOverItsArea) {
  const std::string path = tavrintest::TestDataPath(kD30);
  TAVRIN_REQUIRE_FILE(path);
  TAVRIN_REQUIRE_TOOLS("dcraw");
  ASSERT_EQ(Open(path), 0);
  EXPECT_EQ(input_->GetPixelFormat(), VekEImageTypeDefine::_PIXEL_FORMAT(17));
  const VekZRect image = input_->GetImageRect();
  // The input reports the whole sensor, 2224 x 1456, while dcraw below gives only 2176 x 1448 of
  // it, so the comparison needs the offset set further down.
  ASSERT_EQ(image.right, 2224);
  ASSERT_EQ(image.bottom, 1456);
  EXPECT_EQ(input_->m_CameraInfo.value[0], 0x01140000u);

  int dw = 0, dh = 0;
  std::vector<uint16_t> theirs;
  ASSERT_TRUE(RawInputDcrawSamples(path, &dw, &dh, &theirs));
  ASSERT_EQ(dw, 2176);
  ASSERT_EQ(dh, 1448);
  // dcraw's area of the D30 sensor. The valid area is the sensor record's borders as
  // exiftool reads them (56, 12, 2215, 1451 inclusive).
  const int32_t left = 48, top = 6;
  const VekZRect valid = input_->GetImageValidRect();
  EXPECT_EQ(valid.left, 56);
  // exiftool's borders are inclusive and a VekZRect's right and bottom are exclusive, hence 2215 +
  // 1 = 2216 and 1451 + 1 = 1452: a valid area of 2160 x 1440.
  EXPECT_EQ(valid.top, 12);
  EXPECT_EQ(valid.right, 2216);
  EXPECT_EQ(valid.bottom, 1452);

  // The window is in sensor coordinates. It reaches the right edge (48 + 2176 = 2224) but ends at
  // row 1454, so the first six rows, the last two and the left 48 columns are not compared. Each
  // GetLine then delivers dw samples, matching one row of dcraw's.
  const _VEKZRECT window{left, top, left + dw, top + dh};
  ASSERT_EQ(input_->OpenSequentialRead(&window, nullptr), 0);
  std::vector<uint16_t> row(dw);
  int64_t differ = 0;
  for (int y = 0; y < dh; ++y) {
    ASSERT_EQ(input_->GetLine(row.data()), 0) << y;
    for (int x = 0; x < dw; ++x) {
      const uint16_t t = theirs[static_cast<size_t>(y) * dw + x];
      // The increment runs only on a mismatch, so differ counts them all while only the first five
      // are printed; a shifted decode would otherwise flood the log with millions of messages.
      if (row[x] != t && differ++ < 5) ADD_FAILURE() << "row " << y << " column " << x << ": " << row[x] << " against " << t;
    }
  }
  EXPECT_EQ(input_->CloseSequentialRead(), 0);
  EXPECT_EQ(differ, 0);

  // dcraw's filter pattern from the same corner: RG/GB is address 0 (red top left); the
  // area starts at an even row and column.
  bool ok = false;
  const std::string text = tavrintest::CommandOutput("dcraw -i -v '" + path + "' 2>/dev/null", &ok);
  ASSERT_TRUE(ok);
  ASSERT_NE(text.find("Filter pattern: RG/GB"), std::string::npos) << text;
  EXPECT_EQ(input_->GetColorAddress(), VekZBV2TypeDefine::_COLORADDRESS(0));
}

TEST_F(CrwInput, RealD30RawInformation) {
  const std::string path = tavrintest::TestDataPath(kD30);
  TAVRIN_REQUIRE_FILE(path);
  ASSERT_EQ(Open(path), 0);
  const VekERawInfo* raw = input_->GetImageInfoPtr()->GetRawInfo();
  ASSERT_NE(raw, nullptr);
  // The D30's inverted table: the develop gain is fixed (1.403, then lowered by the Bayer
  // base's open), red and blue are green / level.
  EXPECT_TRUE(raw->m_bDevelopGainValid);
  // This equals (1 + 2 * 1.403) / 3, about 1.2687: the gain moved a third of the way towards 1.
  // D30CustomEntryAndOtherCameras calls the reader without an open and therefore sees the plain
  // 1.403.
  EXPECT_DOUBLE_EQ(raw->m_DevelopGain, 1.403 * ((1.0 / 1.403 + 2.0) / 3.0));
  EXPECT_TRUE(raw->m_AsShotWB.m_bValid);
  EXPECT_GT(raw->m_AsShotWB.m_GainR, 1.0);
  EXPECT_GT(raw->m_AsShotWB.m_GainB, 1.0);
  // The preset numbers are the ones Real350DWhiteBalanceEqualsExiftool pairs with names: 0
  // daylight, 1 cloudy, 6 tungsten, 4 fluorescent, 7 flash. Preset 9 is the table's custom entry.
  for (int p : {0, 1, 6, 4, 7, 9}) EXPECT_TRUE(raw->m_WBPreset[p].m_WB.m_bValid) << p;
  EXPECT_DOUBLE_EQ(raw->m_WBPreset[0].m_WB.m_ColorTemp, 5210);
  EXPECT_DOUBLE_EQ(raw->m_WBPreset[6].m_WB.m_ColorTemp, 3196);
  EXPECT_TRUE(raw->m_bTMCValid);
}

TEST_F(CrwInput, FormatsAndForwardRows) {
  const std::string path = tavrintest::TestDataPath(kD30);
  TAVRIN_REQUIRE_FILE(path);
  // Format 48 is the one with three samples a pixel that the CR2 input uses for small raws; this
  // input must refuse it.
  EXPECT_EQ(Open(path, VekEImageTypeDefine::_PIXEL_FORMAT(48)), -1);
  // The refused input is dropped before the next Open replaces the storage under it; the input
  // that opened with format 16 is closed for the same reason.
  input_.reset();
  ASSERT_EQ(Open(path, VekEImageTypeDefine::_PIXEL_FORMAT(16)), 0);
  input_->Close();
  ASSERT_EQ(Open(path, VekEImageTypeDefine::_PIXEL_FORMAT(17)), 0);

  // Row 5 first decodes and drops rows 0 to 4; row 3 afterwards is behind the decoder.
  ASSERT_EQ(input_->OpenSequentialRead(nullptr, nullptr), 0);
  const VekZRect image = input_->GetImageRect();
  std::vector<uint16_t> row5(image.right), again(image.right);
  // GetLineInternal takes the wanted row as its last argument, whereas GetLine serves the next
  // one, so only this call can ask for a row out of order.
  EXPECT_EQ(input_->GetLineInternal(storage_.get(), row5.data(), VekEImageTypeDefine::_PIXEL_FORMAT(17), image, image,
                                    {}, {}, 5),
            0);
  EXPECT_EQ(input_->GetLineInternal(storage_.get(), again.data(), VekEImageTypeDefine::_PIXEL_FORMAT(17), image, image,
                                    {}, {}, 3),
            -1);
  // The refused row must not spoil the read: closing still succeeds, and the read opened next
  // starts afresh.
  EXPECT_EQ(input_->CloseSequentialRead(), 0);
  // A new sequential read starts again from the first line and gives the same row 5.
  ASSERT_EQ(input_->OpenSequentialRead(nullptr, nullptr), 0);
  EXPECT_EQ(input_->GetLineInternal(storage_.get(), again.data(), VekEImageTypeDefine::_PIXEL_FORMAT(17), image, image,
                                    {}, {}, 5),
            0);
  // Equal rows show that reopening resets the decoder's state as well as its row counter, since
  // row 5 is reached by decoding rows 0 to 4 again.
  EXPECT_EQ(again, row5);
  // Row 6 lies ahead of row 5 and would be allowed while the read is open, so the failure expected
  // below comes from the close and not from the row order.
  EXPECT_EQ(input_->CloseSequentialRead(), 0);
  // Without a sequential read there is no decompressor.
  EXPECT_EQ(input_->GetLineInternal(storage_.get(), again.data(), VekEImageTypeDefine::_PIXEL_FORMAT(17), image, image,
                                    {}, {}, 6),
            -1);
}

TEST_F(CrwInput, PreviewSubImageAndCutFile) {
  const std::string path = tavrintest::TestDataPath(kD30);
  TAVRIN_REQUIRE_FILE(path);
  ASSERT_EQ(Open(path), 0);
  // The container lives until the end of the test, so the preview is released only after the input
  // that created it has been closed.
  VekZObjContainer<VekEImageServer> preview = input_->CreateSubImageIS(VekEImageTypeDefine::_SUBIMAGE_KIND(0x100), 0);
  ASSERT_NE(preview.PeekContents(), nullptr);
  EXPECT_GT(preview.PeekContents()->GetImageRect().right, 0);
  input_->Close();

  // The file cut in its raw data: opening may succeed, reading ends with an error, never a
  // crash or a read past the bytes.
  std::vector<unsigned char> cut = tavrintest::ReadFileBytes(path);
  cut.resize(cut.size() / 3);
  // The storage and the input are locals here, declared after the bytes, so they are destroyed
  // before them. The fixture's own input is already closed.
  VekZStorageMemory storage(cut.data(), static_cast<uint32_t>(cut.size()));
  VekEISInputBayerCRW input;
  // Either open may refuse the shortened file, so both are plain conditions and not assertions.
  // The loop stops at the first nonzero status, and the closes still run after a failed row.
  if (input.Open(&storage, VekEImageTypeDefine::PF_CHOOSE) == 0) {
    if (input.OpenSequentialRead(nullptr, nullptr) == 0) {
      std::vector<uint16_t> row(input.GetImageRect().right);
      int16_t st = 0;
      for (int y = 0; y < input.GetImageRect().bottom && st == 0; ++y) st = input.GetLine(row.data());
      input.CloseSequentialRead();
    }
    input.Close();
  }
}

// Each row names a file, whether the first check accepts it, what the whole check answers and the
// length. The 300D file shows the two checks apart: its structure passes the first, its absent raw
// data fail the second.
TEST_F(CrwInput, CheckerEntryAnswersAsDirectCalls) {
  ExpectCheckerAnswersAsDirectCalls<VekEISInputBayerCRW>(
      "CRW", 16,
      {{tavrintest::TestDataPath(kD30), true, 1, kAnyLength},
       {tavrintest::TestDataPath("raw/crw-canon-eos-300d-stripped.crw"), true, 0, kAnyLength},  // its raw data are gone
       {tavrintest::TestDataPath("raw/cr2-canon-eos-350d-stripped.cr2"), false, 0, kAnyLength},
       {tavrintest::TestDataPath("raw/cr3-canon-eos-m50-stripped.cr3"), false, 0, kAnyLength}});
}

// ---- the white-balance and matrix readers ----

// A Canon container whose tables the test sets.
class CanonTablesForTests : public VekZTiffExifCanon {
 public:
  using VekZTiffExifCanon::GetWBParam;
  using VekZTiffExifCanon::operator=;
  // The record type of the buffer selects the overload, and so the table. Declaring these
  // overrides would hide the base class's other GetWBParam overloads, which is why the class names
  // them in a using declaration. A table left empty answers -1, so a new object is a note without
  // any tables.
  int16_t GetWBParam(VekZBuffer<_VEKCIFF_WB_PARAM>* out) const override { return Give(ciff, out); }
  int16_t GetWBParam(VekZBuffer<_VEKTIFFEXIFCANON_WB_PARAM>* out) const override { return Give(oneD, out); }
  int16_t GetWBParam(VekZBuffer<_VEKTIFFEXIFCANON_WB_PARAM_CR2>* out) const override { return Give(cr2, out); }
  int16_t GetColorMatrix(VekZBuffer<_VEKTIFFEXIFCANON_COLOR_MATRIX_PARAM>* out) const override {
    return Give(matrices, out);
  }
  // The D30 table is a single record and has no empty state, so a flag tells whether the note has
  // it; the develop record works the same way.
  int16_t GetD30WBTable(_VEKCIFF_D30_WB_TABLE* out) const override {
    if (!hasD30) return -1;
    *out = d30;
    return 0;
  }
  // This record is missing in every test, so the readers have to manage without it.
  int16_t GetCensorInfo2(_VEKCIFF_CENSOR_INFO2*) const override { return -1; }
  int16_t GetDevelopParam(_VEKTIFFEXICCANON_DEV_PARAM* out) const override {
    if (!hasDevelop) return -1;
    *out = develop;
    return 0;
  }
  int32_t GetExifISOSpeedRatings() const override { return iso; }

  // Returns -1 for an empty table without touching the caller's buffer; otherwise it sizes the
  // buffer to the table and copies every entry, so the reader sees exactly as many entries as the
  // test set.
  template <class T>
  static int16_t Give(const std::vector<T>& from, VekZBuffer<T>* out) {
    if (from.empty()) return -1;
    if (!out->Alloc(static_cast<int32_t>(from.size()))) return -1;
    for (size_t i = 0; i < from.size(); ++i) (*out)[static_cast<int32_t>(i)] = from[i];
    return 0;
  }
  std::vector<_VEKCIFF_WB_PARAM> ciff;
  std::vector<_VEKTIFFEXIFCANON_WB_PARAM> oneD;
  std::vector<_VEKTIFFEXIFCANON_WB_PARAM_CR2> cr2;
  std::vector<_VEKTIFFEXIFCANON_COLOR_MATRIX_PARAM> matrices;
  bool hasD30 = false;
  _VEKCIFF_D30_WB_TABLE d30{};
  bool hasDevelop = false;
  _VEKTIFFEXICCANON_DEV_PARAM develop{};
  int32_t iso = 100;
};

// An exposure record whose white-balance setting maps to the wanted row of a model (or the
// first setting without a row when wanted is -1); false when there is none.
bool CrwExposureFor(uint32_t model, int32_t wanted, _VEKCIFF_EXPOSURE_INFO* exposure) {
  *exposure = _VEKCIFF_EXPOSURE_INFO{};
  // Asks the reader's own mapping which setting leads to the row, so the tests hold no setting
  // numbers of their own. The first match ends the search, and the result is true only if
  // WBSettingOf reads the same setting back from word 6.
  for (int16_t s = 0; s < 64; ++s) {
    if (VekZTiffExifCanon::CnvWBIndex(s, model) == wanted) {
      exposure->value[6] = s;
      return VekEISInputBayerCRW::WBSettingOf(exposure) == s;
    }
  }
  return false;
}

// For normal levels the gain is the maximum over green, held at 1.0 or above, and red and blue are
// level over green: 4096 / 2000 = 2.048, 1000 / 2000 = 0.5, 500 / 2000 = 0.25. Inverted levels
// count only for the D30, with green over level (2000 / 1000 = 2.0, 2000 / 500 = 4.0) and the
// fixed gain. Another camera with inverted levels gets status 0 and no values, yet a zero level
// fails even there.
TEST(CanonWhiteBalance, CalcWBParamCases) {
  struct Case {
    uint32_t camera;
    double maxValue;
    uint16_t levels[4];
    uint8_t inverted;
    int16_t status;
    double gain, red, blue;  // 9.0: untouched
  };
  const Case cases[] = {
      {0x80000168u, 4096.0, {1000, 2000, 2000, 500}, 0, 0, 2.048, 0.5, 0.25},
      {0x80000168u, 1024.0, {512, 1024, 1024, 2048}, 0, 0, 1.0, 0.5, 2.0},   // gain exactly 1.0
      {0x80000168u, 1024.0, {512, 4096, 4096, 2048}, 0, 0, 1.0, 0.125, 0.5}, // never below 1.0
      {0x80000168u, 4096.0, {0, 2000, 2000, 500}, 0, -1, 9.0, 9.0, 9.0},
      {0x80000168u, 4096.0, {1000, 2000, 2000, 0}, 1, -1, 9.0, 9.0, 9.0},
      {0x80000168u, 4096.0, {1000, 2000, 2000, 500}, 1, 0, 9.0, 9.0, 9.0},  // inverted, other camera
      {0x01140000u, 4096.0, {1000, 2000, 2000, 500}, 1, 0, 1.403, 2.0, 4.0},
  };
  for (const Case& c : cases) {
    VekEISInputBayerCRW input;
    input.m_CameraInfo.value[0] = c.camera;
    input.m_MaxValue = c.maxValue;
    _VEKCIFF_WB_PARAM p{{c.levels[0], c.levels[1], c.levels[2], c.levels[3]}};
    // Reset for each case to a value that no case computes, so an output the call leaves alone can
    // be told from one it writes.
    double gain = 9.0, red = 9.0, blue = 9.0;
    EXPECT_EQ(input.CalcWBParam(&p, &gain, &red, &blue, c.inverted), c.status);
    EXPECT_DOUBLE_EQ(gain, c.gain);
    EXPECT_DOUBLE_EQ(red, c.red);
    EXPECT_DOUBLE_EQ(blue, c.blue);
  }
  VekEISInputBayerCRW input;
  double g = 0, r = 0, b = 0;
  EXPECT_EQ(input.CalcWBParam(nullptr, &g, &r, &b, 0), -1);
}

TEST(CanonWhiteBalance, CR2AndOneDCalculators) {
  VekEISInputBayerCRW input;
  _VEKTIFFEXIFCANON_WB_PARAM_CR2 e{{2000, 1024, 1024, 1000, 5200}};
  double gain = 0, red = 0, blue = 0;
  const struct {
    uint8_t sRAW, highlight;
    int32_t iso;
    double gain;
  } rows[] = {{0, 0, 100, 1.587}, {0, 0, 50, 1.047}, {0, 1, 100, 3.174}, {1, 0, 100, 1.0}, {1, 1, 100, 2.0}};
  // One input serves all rows, so both flags are set each time. The base gain is 1.587, or 1.047
  // at ISO 50, and 1.0 for a small raw; highlight priority doubles it, as in 2 * 1.587 = 3.174.
  // Red and blue depend on none of these.
  for (const auto& row : rows) {
    input.m_bsRAW = row.sRAW;
    input.m_bHighlightPriority = row.highlight;
    ASSERT_EQ(input.CalcCR2WBParam(&e, &gain, &red, &blue, row.iso), 0);
    EXPECT_DOUBLE_EQ(gain, row.gain);
    EXPECT_DOUBLE_EQ(red, 2000.0 / 1024);
    EXPECT_DOUBLE_EQ(blue, 1000.0 / 1024);
  }
  // Word 2 is the second green, the divisor of blue, so a zero there must be refused.
  e.value[2] = 0;
  EXPECT_EQ(input.CalcCR2WBParam(&e, &gain, &red, &blue, 100), -1);

  _VEKTIFFEXIFCANON_WB_PARAM one{};
  // The levels are stored unsigned but read as signed: 65236 stands for -300, and -300 / 600 gives
  // -0.5. The gain of 1.5 is fixed and not 900 / 600; OneDTypeShortTablesAndColourTemperature gets
  // it too with 800 over 400.
  one.value[0] = static_cast<uint16_t>(-300);
  one.value[1] = 600;
  one.value[2] = 900;
  ASSERT_EQ(input.Calc1DWBParam(&one, &gain, &red, &blue), 0);
  EXPECT_DOUBLE_EQ(gain, 1.5);
  EXPECT_DOUBLE_EQ(red, -0.5);
  EXPECT_DOUBLE_EQ(blue, 1.5);
  one.value[1] = 0;
  EXPECT_EQ(input.Calc1DWBParam(&one, &gain, &red, &blue), -1);
}

TEST(CanonWhiteBalance, MatrixRule) {
  // The inputs sit on the edges of a 13-bit signed number scaled by 512. From 4096 up, 8192 is
  // subtracted: 8191 becomes -1 / 512 and 4096 becomes -4096 / 512 = -8, while 4095 stays
  // positive. A value already negative, -512, is only scaled to -1.
  const int16_t values[9] = {8191, 4095, 4096, 512, 0, -512, 1, 2, 3};
  VekZMatrix3 m;
  ASSERT_EQ(VekEISInputBayerCRW::Calc1DColorMatrix(values, &m), 0);
  // Stored order: values 0, 3, 6, 1, 4, 7, 2, 5, 8.
  const double expected[9] = {-1.0 / 512, 1.0, 1.0 / 512, 4095.0 / 512, 0.0, 2.0 / 512, -8.0, -1.0, 3.0 / 512};
  for (int k = 0; k < 9; ++k) EXPECT_DOUBLE_EQ(m.At(k), expected[k]) << k;
}

TEST(CanonWhiteBalance, TenDTypeTables) {
  CanonTablesForTests note;
  VekEISInputBayerCRW input;
  _VEKCIFF_EXPOSURE_INFO exposure{};
  // Nine entries are no table of this kind.
  note.ciff.assign(9, _VEKCIFF_WB_PARAM{{1000, 1000, 1000, 1000}});
  VekERawInfo raw;
  EXPECT_EQ(input.Get10DTypeWBParam(&note, &exposure, &raw), -3);
  EXPECT_FALSE(raw.m_AsShotWB.m_bValid);
  EXPECT_FALSE(raw.m_WBPreset[0].m_WB.m_bValid);

  // Ten entries: entry i has red 100 (i + 1); the last entry gives the levels.
  note.ciff.clear();
  for (uint16_t i = 0; i < 10; ++i)
    note.ciff.push_back(_VEKCIFF_WB_PARAM{{static_cast<uint16_t>(100 * (i + 1)), 1000, 1000, 500}});
  // Row 3 is the entry with red 400, so the as-shot gain below is 400 / 1000 = 0.4. The develop
  // gain of 4.096 is 4096 / 1000, from the maximum a new input starts with.
  ASSERT_TRUE(CrwExposureFor(0x80000168u, 3, &exposure));
  // A fresh record for each call, so values left by an earlier call cannot satisfy the checks.
  raw = VekERawInfo();
  ASSERT_EQ(input.Get10DTypeWBParam(&note, &exposure, &raw), 0);
  EXPECT_DOUBLE_EQ(raw.m_AsShotWB.m_GainR, 0.4);
  EXPECT_DOUBLE_EQ(raw.m_DevelopGain, 4.096);
  // Table order is not preset order: entry 0 fills preset 8 (auto), entry 1 preset 0 (daylight),
  // entry 3 preset 1 (cloudy). Entry 9 fills no preset and supplies the black levels 1000 and 500
  // checked below.
  const int presetOf[9] = {8, 0, 2, 1, 6, 4, 7, 9, 10};
  for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(raw.m_WBPreset[presetOf[i]].m_WB.m_GainR, 0.1 * (i + 1)) << i;
  EXPECT_EQ(raw.m_BlackLevel[0], 1000);
  EXPECT_EQ(raw.m_BlackLevel[3], 500);
  EXPECT_TRUE(raw.m_bBlackLevelValid);

  // A setting without a row: the presets are filled, the result is -3.
  if (CrwExposureFor(0x80000168u, -1, &exposure)) {
    raw = VekERawInfo();
    EXPECT_EQ(input.Get10DTypeWBParam(&note, &exposure, &raw), -3);
    EXPECT_TRUE(raw.m_WBPreset[0].m_WB.m_bValid);
    EXPECT_FALSE(raw.m_AsShotWB.m_bValid);
  }
}

TEST(CanonWhiteBalance, D30CustomEntryAndOtherCameras) {
  CanonTablesForTests note;
  note.hasD30 = true;
  for (int i = 0; i < 5; ++i) {
    // The table is addressed in 16-bit words: two words come first, then four per entry, so entry
    // 4 starts at word 18. The custom entry stands apart at word 36.
    const int at = 2 + 4 * i;
    note.d30.value[at] = static_cast<uint16_t>(100 * (i + 1));
    note.d30.value[at + 1] = 1000;
    note.d30.value[at + 2] = 1000;
    note.d30.value[at + 3] = 250;
  }
  note.d30.value[36] = 2000;  // the custom entry at byte 72
  note.d30.value[37] = 1000;
  note.d30.value[38] = 1000;
  note.d30.value[39] = 500;
  VekEISInputBayerCRW input;
  input.m_CameraInfo.value[0] = 0x01140000u;
  _VEKCIFF_EXPOSURE_INFO exposure{};
  // Setting 6 selects the custom entry, so the as-shot gains equal preset 9: red 1000 / 2000 = 0.5
  // and blue 1000 / 500 = 2.0. Preset 0 comes from entry 0, 1000 / 100 = 10, and preset 7 from
  // entry 4, 1000 / 500 = 2.
  exposure.value[6] = 6;
  VekERawInfo raw;
  ASSERT_EQ(input.GetD30TypeWBParam(&note, &exposure, &raw), 0);
  EXPECT_DOUBLE_EQ(raw.m_DevelopGain, 1.403);
  EXPECT_DOUBLE_EQ(raw.m_AsShotWB.m_GainR, 0.5);
  EXPECT_DOUBLE_EQ(raw.m_AsShotWB.m_GainB, 2.0);
  EXPECT_DOUBLE_EQ(raw.m_WBPreset[9].m_WB.m_GainR, 0.5);
  EXPECT_DOUBLE_EQ(raw.m_WBPreset[0].m_WB.m_GainR, 10.0);
  EXPECT_DOUBLE_EQ(raw.m_WBPreset[7].m_WB.m_GainR, 2.0);

  note.hasD30 = false;
  EXPECT_EQ(input.GetD30TypeWBParam(&note, &exposure, &raw), -1);
  input.m_CameraInfo.value[0] = 0x80000168u;
  EXPECT_EQ(input.GetD30TypeWBParam(&note, &exposure, &raw), -1);
}

TEST(CanonWhiteBalance, OneDTypeShortTablesAndColourTemperature) {
  CanonTablesForTests note;
  VekEISInputBayerCRW input;
  _VEKCIFF_EXPOSURE_INFO exposure{};
  // Fewer than ten entries: the missing ones repeat the carried values (ASan: no read past).
  for (int i = 0; i < 3; ++i) {
    _VEKTIFFEXIFCANON_WB_PARAM e{};
    e.value[0] = static_cast<uint16_t>(200 * (i + 1));
    e.value[1] = 400;
    e.value[2] = 800;
    // Words 15 to 23 hold the entry's matrix in units of 1 / 512, so 512 on the diagonal makes an
    // identity matrix and m_Matrix[0] becomes 1.0.
    for (int k = 0; k < 9; ++k) e.value[15 + k] = static_cast<uint16_t>(k == 0 || k == 4 || k == 8 ? 512 : 0);
    note.oneD.push_back(e);
  }
  ASSERT_TRUE(CrwExposureFor(0x80000001u, 1, &exposure));
  VekERawInfo raw;
  ASSERT_EQ(input.Get1DTypeWBParam(&note, &exposure, &raw), 0);
  // Row 1 has red 400 over green 400. Preset 8 takes entry 0, 200 / 400 = 0.5, and the presets at
  // 1.5 show the last entry's 600 / 400.
  EXPECT_DOUBLE_EQ(raw.m_AsShotWB.m_GainR, 1.0);
  EXPECT_DOUBLE_EQ(raw.m_DevelopGain, 1.5);
  EXPECT_DOUBLE_EQ(raw.m_WBPreset[8].m_WB.m_GainR, 0.5);
  EXPECT_DOUBLE_EQ(raw.m_WBPreset[1].m_WB.m_GainR, 1.5);
  EXPECT_DOUBLE_EQ(raw.m_WBPreset[10].m_WB.m_GainR, 1.5);  // entry 9 missing: carried
  EXPECT_TRUE(raw.m_CM[0].m_bValid);
  EXPECT_DOUBLE_EQ(raw.m_CM[0].m_Matrix[0], 1.0);

  // The colour-temperature setting: red and blue 0, the develop gain kept.
  if (CrwExposureFor(0x80000001u, 9, &exposure)) {
    note.hasDevelop = true;
    note.develop.value[0] = 6100;
    raw = VekERawInfo();
    // Set before the call to show that this path leaves the develop gain alone; the rows above
    // would have made it 1.5. The temperature comes from the develop record, as the three-entry
    // table has no row 9.
    raw.m_DevelopGain = 2.5;
    ASSERT_EQ(input.Get1DTypeWBParam(&note, &exposure, &raw), 0);
    EXPECT_DOUBLE_EQ(raw.m_AsShotWB.m_GainR, 0.0);
    EXPECT_DOUBLE_EQ(raw.m_AsShotWB.m_GainB, 0.0);
    EXPECT_DOUBLE_EQ(raw.m_AsShotWB.m_ColorTemp, 6100.0);
    EXPECT_DOUBLE_EQ(raw.m_DevelopGain, 2.5);
  }
}

TEST(CanonWhiteBalance, ColourMatrixList) {
  CanonTablesForTests note;
  VekEISInputBayerCRW input;
  VekERawInfo raw;
  EXPECT_EQ(input.GetColorMatrix(&note, &raw), -1);
  _VEKTIFFEXIFCANON_COLOR_MATRIX_PARAM record{};
  note.matrices.assign(4, record);
  EXPECT_EQ(input.GetColorMatrix(&note, &raw), -1);  // a short list is ignored
  EXPECT_FALSE(raw.m_CM[7].m_bValid);
  record.value[9] = 1024;
  // The fifth record makes the list long enough to be used. Record 2 ends up in m_CM[7] and record
  // 4 in m_CM[8]; word 9 is the first matrix value and follows the rule of MatrixRule, so 1024 /
  // 512 = 2.0 and 8191 gives -1 / 512.
  note.matrices.push_back(record);
  note.matrices[2].value[9] = 8191;
  ASSERT_EQ(input.GetColorMatrix(&note, &raw), 0);
  EXPECT_TRUE(raw.m_CM[7].m_bValid);
  EXPECT_TRUE(raw.m_CM[8].m_bValid);
  EXPECT_DOUBLE_EQ(raw.m_CM[7].m_Matrix[0], -1.0 / 512);
  EXPECT_DOUBLE_EQ(raw.m_CM[8].m_Matrix[0], 2.0);
}

TEST(CanonWhiteBalance, CR2TableLevelsAndSmallRaw) {
  CanonTablesForTests note;
  for (int i = 0; i < 8; ++i)
    note.cr2.push_back(_VEKTIFFEXIFCANON_WB_PARAM_CR2{{static_cast<uint16_t>(1000 + 100 * i), 1024, 1024, 1500,
                                                       static_cast<uint16_t>(3000 + 500 * i)}});
  // The exposure record stays zero, and the as-shot values then come from entry 0, which is why
  // the temperature expected below is 3000.
  _VEKCIFF_EXPOSURE_INFO exposure{};
  const struct {
    uint32_t camera;
    uint16_t level;
  } rows[] = {{0x80000189u, 256}, {0x80000236u, 256}, {0x80000169u, 1024}, {0x80000190u, 1024}, {0x80000175u, 128}};
  // The table is the same for every camera, so the differing black levels come from the camera id
  // alone.
  for (const auto& row : rows) {
    VekEISInputBayerCRW input;
    input.m_CameraInfo.value[0] = row.camera;
    VekERawInfo raw;
    ASSERT_EQ(input.GetCR2WBParam(&note, &exposure, &raw), 0);
    EXPECT_EQ(raw.m_BlackLevel[0], row.level) << std::hex << row.camera;
    EXPECT_TRUE(raw.m_AsShotWB.m_bValid);
  }
  VekEISInputBayerCRW input;
  input.m_CameraInfo.value[0] = 0x80000169u;
  // A small raw gets black level 0 where the same camera's full raw gets 1024;
  // SmallRawsDeliverTheirSamplesLess512 shows that its samples arrive with an offset already taken
  // off. The develop gain is the 1.0 of the small-raw rows in CR2AndOneDCalculators.
  input.m_bsRAW = 1;
  VekERawInfo raw;
  ASSERT_EQ(input.GetCR2WBParam(&note, &exposure, &raw), 0);
  EXPECT_EQ(raw.m_BlackLevel[0], 0);
  EXPECT_DOUBLE_EQ(raw.m_DevelopGain, 1.0);
  EXPECT_DOUBLE_EQ(raw.m_AsShotWB.m_ColorTemp, 3000.0);
  EXPECT_FALSE(raw.m_WBPreset[8].m_WB.m_bValid);
}

}  // namespace

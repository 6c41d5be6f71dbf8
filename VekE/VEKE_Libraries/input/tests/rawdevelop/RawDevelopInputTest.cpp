// The older raw-develop input base over the read-and-develop host, on make_vrw.py files: its
// lines against the host's own lines of the same file and record (8-bit and 16-bit), the
// reopen rules (a row behind the host, a rectangle outside it, a much smaller request when
// partial reads are cheap), a refused trim falling back to the whole image, a host that does
// not hold the request after its reopen, and the open's results (formats, image information,
// mapping, trimming rectangle).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "TestFiles.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekBRawReadHost.h"
#include "VekBRawReadParam.h"
#include "VekEImageInfo.h"
#include "VekEImageServerInputRawDevelop.h"
#include "VekZMapping2.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExifVelmor.h"

namespace rawdevelopinputtest {

constexpr int32_t kWidth = 200;
constexpr int32_t kHeight = 160;

// A host whose trimmed opens can be refused or answered with less than was asked.
class TrimHost : public VekBRawReadHost {
 public:
  enum Mode { kPass, kRefuseTrim, kShortTrim };
  using VekBRawReadHost::Open;
  int16_t Open(VekZStorage* storage, uint8_t ownStorage, const VekBRawReadParam* param, int32_t format,
               int32_t* width, int32_t* height, _TONEMODE* toneMode, uint8_t autoRed, uint8_t autoBlue,
               double* factorR, double* factorB, const _VEKZRECT* trim, int32_t* left, int32_t* top) override {
    // The line developer refuses a factor below 1; the input must map such a record as 1.
    VekBRawReadParam atLeastOne;
    if (param != nullptr && param->m_HalfResolutionFact < 1) {
      atLeastOne = *param;
      atLeastOne.m_HalfResolutionFact = 1;
      param = &atLeastOne;
    }
    if (trim != nullptr) {
      ++trimmedOpens;
      if (mode == kRefuseTrim) return -1;
      if (mode == kShortTrim) {
        // Delivers an area whose left edge lies right of what was asked.
        _VEKZRECT narrower = *trim;
        narrower.left += 20;
        return VekBRawReadHost::Open(storage, ownStorage, param, format, width, height, toneMode, autoRed, autoBlue,
                                     factorR, factorB, &narrower, left, top);
      }
    } else {
      ++wholeOpens;
    }
    return VekBRawReadHost::Open(storage, ownStorage, param, format, width, height, toneMode, autoRed, autoBlue,
                                 factorR, factorB, trim, left, top);
  }
  Mode mode = kPass;
  int32_t trimmedOpens = 0;
  int32_t wholeOpens = 0;
};

// The base as a VRW input: object type 1620 with the maker's container; partial reads cheap
// or costly as asked; the host the test's own.
class OlderInput : public VekEImageServerInputRawDevelop {
 public:
  OlderInput() {
    VekZTiffExifVelmor exif;
    SetTiffExif(&exif);
  }
  ~OlderInput() override { CloseFile(); }
  int32_t GetObjectType() const override { return objectType; }
  bool IsOverheadPartialGet() const override { return overhead; }
  int32_t objectType = 1620;
  bool overhead = true;
  TrimHost host;

 protected:
  VekBRawReadHost* GetHost() override { return &host; }
};

class RawDevelopInputTest : public InputEnvForTests {
 protected:
  // The bytes of a make_vrw.py file (made once per process and arguments).
  static const std::vector<uint8_t>& Vrw() {
    static std::vector<uint8_t> bytes;
    static bool tried = false;
    if (!tried) {
      tried = true;
      if (!InputGeneratorPythonMissing().empty()) return bytes;
      const std::string folder =
          tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/rawdevelop_input_XXXXXX");
      const std::string path = folder + "/frame.VRW";
      if (std::system((InputGeneratorCommand("make_vrw.py", path, "--raw plain --width 200 --height 160") + " >/dev/null 2>&1").c_str()) == 0)
        bytes = tavrintest::ReadFileBytes(path);
    }
    return bytes;
  }

  void SetUp() override {
    InputEnvForTests::SetUp();
    if (Vrw().empty()) TAVRIN_SKIP_OR_FAIL("make_vrw.py failed (needs /usr/bin/python3 and cjpeg)");
    bytes = Vrw();
    storage = std::make_unique<VekZStorageMemory>(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }

  // The host's own lines of the file with the record: whole rows, 4 or 8 bytes a pixel.
  std::vector<std::vector<uint8_t>> HostLines(const VekBRawReadParam& param, bool wide) {
    std::vector<std::vector<uint8_t>> lines;
    VekZStorageMemory own(bytes.data(), static_cast<uint32_t>(bytes.size()));
    VekBRawReadHost host;
    int32_t w = 0, h = 0;
    EXPECT_EQ(host.Open(&own, 0, &param, VekBRawReadHost::FF_VELMOR_VRW, &w, &h, nullptr, 0, 0, nullptr, nullptr,
                        nullptr, nullptr, nullptr),
              0);
    const size_t pixel = wide ? 8 : 4;
    for (int32_t y = 0; y < h; ++y) {
      const void* line = wide ? host.ReadLine64() : host.ReadLine();
      if (line == nullptr) break;
      const auto* p = static_cast<const uint8_t*>(line);
      lines.emplace_back(p, p + static_cast<size_t>(w) * pixel);
    }
    host.Close();
    return lines;
  }

  // Rows top .. bottom - 1 of rect through one sequential read of the input.
  static std::vector<std::vector<uint8_t>> ReadRect(VekEImageServerInputStorage* input, const _VEKZRECT& rect,
                                                    size_t pixel, int16_t* failure = nullptr) {
    std::vector<std::vector<uint8_t>> rows;
    if (input->OpenSequentialRead(&rect, nullptr) != 0) return rows;
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
      std::vector<uint8_t> row(static_cast<size_t>(rect.right - rect.left) * pixel);
      const int16_t status = input->GetLine(row.data());
      if (status != 0) {
        if (failure != nullptr) *failure = status;
        break;
      }
      rows.push_back(std::move(row));
    }
    input->CloseSequentialRead();
    return rows;
  }

  // Whether rows equal the host's lines over rect.
  static void ExpectSpan(const std::vector<std::vector<uint8_t>>& rows,
                         const std::vector<std::vector<uint8_t>>& whole, const _VEKZRECT& rect, size_t pixel,
                         const char* what) {
    ASSERT_EQ(rows.size(), static_cast<size_t>(rect.bottom - rect.top)) << what;
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
      const auto& row = rows[static_cast<size_t>(y - rect.top)];
      ASSERT_EQ(0, std::memcmp(row.data(), whole[static_cast<size_t>(y)].data() + rect.left * pixel, row.size()))
          << what << ": row " << y;
    }
  }

  std::vector<uint8_t> bytes;
  std::unique_ptr<VekZStorageMemory> storage;
};

TEST_F(RawDevelopInputTest, WholeImageLinesAreTheHostsLines) {
  VekBRawReadParam param;
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "64-bit" : "32-bit");
    const auto whole = HostLines(param, wide);
    ASSERT_EQ(whole.size(), static_cast<size_t>(kHeight));
    OlderInput input;
    ASSERT_EQ(input.SetDevelopParam(&param), 0);
    ASSERT_EQ(input.Open(storage.get(), wide ? VekEImageTypeDefine::PF_64 : VekEImageTypeDefine::PF_CHOOSE), 0);
    EXPECT_EQ(input.GetPixelFormat(), wide ? VekEImageTypeDefine::PF_64 : VekEImageTypeDefine::PF_32);
    EXPECT_EQ(input.GetPixelMaxValue().r, wide ? 65535 : 255);
    EXPECT_EQ(input.GetPixelMaxValue().a, wide ? 65535 : 255);
    EXPECT_EQ(input.GetPixelMinValue().g, 0);
    const VekZRect rect = input.GetImageRect();
    EXPECT_EQ(rect, VekZRect(0, 0, kWidth, kHeight));
    const size_t pixel = wide ? 8 : 4;
    ExpectSpan(ReadRect(&input, rect, pixel), whole, rect, pixel, "whole image");
    // A second read from the top goes back: the host is reopened once.
    const int32_t before = input.host.trimmedOpens + input.host.wholeOpens;
    ExpectSpan(ReadRect(&input, rect, pixel), whole, rect, pixel, "again");
    EXPECT_EQ(input.host.trimmedOpens + input.host.wholeOpens, before + 1);
    EXPECT_EQ(input.Close(), 0);
    EXPECT_EQ(input.m_bHostOpen, 0);
  }
}

// Rows asked behind the host, rectangles outside what it delivers and (when partial reads are
// cheap) requests much smaller than it: each reopens the host trimmed, and the lines stay those
// of the whole image wherever the develop stages' reach stays inside the host's widening.
TEST_F(RawDevelopInputTest, ReopenRulesKeepTheWholeImagesLines) {
  VekBRawReadParam param;
  const auto whole = HostLines(param, false);
  ASSERT_EQ(whole.size(), static_cast<size_t>(kHeight));
  struct Case {
    const char* what;
    bool overhead;
    _VEKZRECT first, second;
    int32_t trimmedOpens;  // after the first open's whole-image host
  };
  const Case cases[] = {
      // Row 10 after row 20: the host cannot go back.
      {"behind", true, {0, 20, kWidth, 21}, {0, 10, kWidth, 11}, 1},
      // Forward and inside the whole image: no reopen at all.
      {"inside", true, {0, 0, kWidth, 32}, {8, 40, 140, 72}, 0},
      // Partial reads cheap, but the request is not more than 128 pixels narrower or shorter.
      {"cheap, small margin", false, {0, 0, kWidth, 32}, {8, 40, 80, 72}, 0},
      // Partial reads cheap and the request 129 pixels narrower: developed smaller.
      {"cheap, narrower", false, {0, 0, kWidth, 32}, {30, 40, 101, 72}, 1},
      // The same request when partial reads are costly (the inputs' default): kept.
      {"costly, narrower", true, {0, 0, kWidth, 32}, {30, 40, 101, 72}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OlderInput input;
    input.overhead = c.overhead;
    input.SetDevelopParam(&param);
    ASSERT_EQ(input.Open(storage.get(), VekEImageTypeDefine::PF_32), 0);
    ExpectSpan(ReadRect(&input, c.first, 4), whole, c.first, 4, "first");
    ExpectSpan(ReadRect(&input, c.second, 4), whole, c.second, 4, "second");
    EXPECT_EQ(input.host.trimmedOpens, c.trimmedOpens);
  }
}

// A host open trimmed to a small rectangle: its lines equal the whole image's over the
// rectangle, and a request outside that area reopens it again.
TEST_F(RawDevelopInputTest, TrimmedHostThenARectangleOutsideIt) {
  VekBRawReadParam param;
  const auto whole = HostLines(param, false);
  ASSERT_EQ(whole.size(), static_cast<size_t>(kHeight));
  OlderInput input;
  input.SetDevelopParam(&param);
  ASSERT_EQ(input.Open(storage.get(), VekEImageTypeDefine::PF_32), 0);
  // Row 30 and then row 5: the reopen is trimmed to the read rectangle.
  const _VEKZRECT low{20, 30, 36, 40};
  const _VEKZRECT high{20, 5, 36, 12};
  ExpectSpan(ReadRect(&input, low, 4), whole, low, 4, "low");
  ExpectSpan(ReadRect(&input, high, 4), whole, high, 4, "high");
  EXPECT_EQ(input.host.trimmedOpens, 1);
  const VekZRect delivered(input.m_HostRect);
  EXPECT_LT(delivered.Area(), int64_t{kWidth} * kHeight) << "the host's widened trim is smaller than the image";
  // A rectangle reaching outside what the trimmed host delivers reopens it.
  const _VEKZRECT wide{0, 12, kWidth, 16};
  ExpectSpan(ReadRect(&input, wide, 4), whole, wide, 4, "outside");
  EXPECT_EQ(input.host.trimmedOpens, 2);
}

// A trim the host refuses: the whole image again, lines read at the rectangle's offset.
TEST_F(RawDevelopInputTest, RefusedTrimFallsBackToTheWholeImage) {
  VekBRawReadParam param;
  const auto whole = HostLines(param, false);
  OlderInput input;
  input.host.mode = TrimHost::kRefuseTrim;
  input.SetDevelopParam(&param);
  ASSERT_EQ(input.Open(storage.get(), VekEImageTypeDefine::PF_32), 0);
  const _VEKZRECT low{10, 30, 50, 33};
  const _VEKZRECT high{10, 4, 50, 8};
  ExpectSpan(ReadRect(&input, low, 4), whole, low, 4, "low");
  ExpectSpan(ReadRect(&input, high, 4), whole, high, 4, "high");
  EXPECT_EQ(input.host.trimmedOpens, 1);
  EXPECT_EQ(input.host.wholeOpens, 2);
  EXPECT_EQ(VekZRect(input.m_HostRect), VekZRect(0, 0, kWidth, kHeight));
}

// A reopened host whose area does not hold the read rectangle fails the line; nothing is
// copied from outside its line.
TEST_F(RawDevelopInputTest, HostAreaWithoutTheRequestFailsTheLine) {
  VekBRawReadParam param;
  OlderInput input;
  input.host.mode = TrimHost::kShortTrim;
  input.SetDevelopParam(&param);
  ASSERT_EQ(input.Open(storage.get(), VekEImageTypeDefine::PF_32), 0);
  ReadRect(&input, _VEKZRECT{0, 40, kWidth, 41}, 4);
  int16_t failure = 0;
  const auto rows = ReadRect(&input, _VEKZRECT{4, 2, 30, 6}, 4, &failure);
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(failure, -1);
  EXPECT_EQ(input.host.trimmedOpens, 1);
}

TEST_F(RawDevelopInputTest, OpenResults) {
  struct Case {
    const char* what;
    int32_t objectType;
    VekEImageTypeDefine::_PIXEL_FORMAT format;
    int16_t status;
  };
  const Case cases[] = {
      {"the base's own type", 1600, VekEImageTypeDefine::PF_32, -1},
      {"a type without host format (RAF)", 1650, VekEImageTypeDefine::PF_32, -1},
      {"48-bit pixels", 1620, VekEImageTypeDefine::PF_48, -1},
      {"8-bit", 1620, VekEImageTypeDefine::PF_32, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OlderInput input;
    input.objectType = c.objectType;
    EXPECT_EQ(input.Open(storage.get(), c.format), c.status);
    EXPECT_EQ(input.host.wholeOpens, c.status == 0 ? 1 : 0);
  }

  // The image information carries the host's gains, colour space and profile maximum.
  VekBRawReadParam param;
  OlderInput input;
  input.SetDevelopParam(&param);
  ASSERT_EQ(input.Open(storage.get(), VekEImageTypeDefine::PF_64), 0);
  const VekEImageInfo* info = input.GetImageInfoPtr();
  ASSERT_NE(info, nullptr);
  double r = 0, b = 0;
  info->GetDevelopWB(&r, &b);
  EXPECT_DOUBLE_EQ(r, input.host.m_WBGainR);
  EXPECT_DOUBLE_EQ(b, input.host.m_WBGainB);
  EXPECT_DOUBLE_EQ(info->GetDevelopGain(), input.host.m_DevelopBrightness);
  const int32_t cs = static_cast<int32_t>(input.host.m_ReaderColorSpace);
  EXPECT_EQ(info->GetColorSpace(), cs >= 0 && cs <= 2 ? cs : -1);
  ASSERT_NE(info->GetConstTiffExif(), nullptr);
  EXPECT_EQ(input.GetMappingToOrgResolution().GetFactor16(), 65536);
}

TEST_F(RawDevelopInputTest, HalfResolutionMappingAndTrimmingRectangle) {
  struct Case {
    int32_t factor;
    int32_t factor16;
    int32_t inverse16;
  };
  for (const Case& c : {Case{0, 65536, 65536}, Case{1, 65536, 65536}, Case{2, 131072, 32768}}) {
    SCOPED_TRACE(c.factor);
    VekBRawReadParam param;
    param.m_HalfResolutionFact = c.factor;
    OlderInput input;
    input.SetDevelopParam(&param);
    ASSERT_EQ(input.Open(storage.get(), VekEImageTypeDefine::PF_32), 0);
    EXPECT_EQ(input.GetMappingToOrgResolution().GetFactor16(), c.factor16);
    EXPECT_EQ(input.GetMappingToOrgResolution().GetInverse16(), c.inverse16);
    const int32_t expected = c.factor >= 2 ? kWidth / c.factor : kWidth;
    EXPECT_EQ(input.GetImageRect().Width(), expected);
  }

  OlderInput input;
  ASSERT_EQ(input.Open(storage.get(), VekEImageTypeDefine::PF_32), 0);
  const _VEKZRECT trim{2, 3, 40, 30};
  EXPECT_EQ(input.SetRawTrimmingRect(&trim), 0);
  EXPECT_EQ(input.GetImageRect(), VekZRect(trim));
  for (const _VEKZRECT& bad : {_VEKZRECT{5, 5, 5, 9}, _VEKZRECT{9, 5, 4, 9}, _VEKZRECT{1, 8, 6, 2}}) {
    input.SetRawTrimmingRect(&trim);
    EXPECT_EQ(input.SetRawTrimmingRect(&bad), 0);
    EXPECT_EQ(input.GetImageRect(), VekZRect(0, 0, kWidth, kHeight));
  }
  input.SetRawTrimmingRect(&trim);
  EXPECT_EQ(input.SetRawTrimmingRect(nullptr), 0);
  EXPECT_EQ(input.GetImageRect(), VekZRect(0, 0, kWidth, kHeight));

  // The develop parameters go in and out whole; null gives the defaults.
  VekBRawReadParam param;
  param.m_HalfResolutionFact = 4;
  input.SetDevelopParam(&param);
  VekBRawReadParam back;
  EXPECT_EQ(input.GetDevelopParam(&back), 0);
  EXPECT_TRUE(back == param);
  input.SetDevelopParam(nullptr);
  input.GetDevelopParam(&back);
  EXPECT_TRUE(back == VekBRawReadParam());
  EXPECT_EQ(input.GetDevelopParam(nullptr), -1);
}

// A whole-image read (no rectangle) of a trimmed input reads what GetImageRect reports: each
// line is the trimming rectangle's width of the host's line, never the untrimmed width that a
// caller sizing its buffer by GetImageRect has no room for; a requested rectangle is clipped
// to the trimmed image.
TEST_F(RawDevelopInputTest, WholeReadOfATrimmedInputIsTheTrimmedImage) {
  VekBRawReadParam param;
  const auto whole = HostLines(param, false);
  ASSERT_EQ(whole.size(), static_cast<size_t>(kHeight));
  OlderInput input;
  ASSERT_EQ(input.Open(storage.get(), VekEImageTypeDefine::PF_32), 0);
  const _VEKZRECT trim{2, 3, 40, 30};
  ASSERT_EQ(input.SetRawTrimmingRect(&trim), 0);
  const VekZRect image = input.GetImageRect();
  ASSERT_EQ(image, VekZRect(trim));
  const size_t width = static_cast<size_t>(image.Width()) * 4;
  ASSERT_EQ(input.OpenSequentialRead(nullptr, nullptr), 0);
  for (int32_t y = image.top; y < image.bottom; ++y) {
    std::vector<uint8_t> row(width + 64, 0xA5);
    ASSERT_EQ(input.GetLine(row.data()), 0) << y;
    ASSERT_EQ(0, std::memcmp(row.data(), whole[static_cast<size_t>(y)].data() + image.left * 4, width)) << y;
    for (size_t i = width; i < row.size(); ++i) ASSERT_EQ(row[i], 0xA5) << "written past the line at row " << y;
  }
  input.CloseSequentialRead();
  const _VEKZRECT wider{0, 0, kWidth, 10};
  const _VEKZRECT clipped{trim.left, trim.top, trim.right, 10};
  ExpectSpan(ReadRect(&input, clipped, 4), whole, clipped, 4, "clipped");
  ASSERT_EQ(input.OpenSequentialRead(&wider, nullptr), 0);
  std::vector<uint8_t> row(static_cast<size_t>(kWidth) * 4 + 64, 0xA5);
  ASSERT_EQ(input.GetLine(row.data()), 0);
  EXPECT_EQ(0, std::memcmp(row.data(), whole[static_cast<size_t>(trim.top)].data() + trim.left * 4, width));
  EXPECT_EQ(row[width], 0xA5);
  input.CloseSequentialRead();
}

}  // namespace rawdevelopinputtest

namespace rawdevelopinputtest {

// The base class opened with a format code of its own: a file the older inputs' table does
// not name (a headerless Kyocera frame, no TIFF) develops as the host develops it; without a
// code, or with a code below -1, the base refuses.
TEST_F(RawDevelopInputTest, NamedHostFormatOfAFileWithoutContainer) {
  const std::string python = tavrintest::NumpyPythonPath();
  if (python.empty()) TAVRIN_SKIP_OR_FAIL("no python3 with numpy (Debian package python3-numpy)");
  const std::string folder = tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/rawdevelop_named_XXXXXX");
  const std::string path = folder + "/frame.kyocera_raw0";
  ASSERT_EQ(0, std::system((python + " '" + TAVRIN_SOURCE_DIR + "/tools/fixtures/make_older_raw.py' --kyocera '" + path +
                            "' --rows 40 >/dev/null 2>&1")
                               .c_str()));
  std::vector<uint8_t> kyocera = tavrintest::ReadFileBytes(path);
  ASSERT_FALSE(kyocera.empty());

  VekBRawReadParam param;
  std::vector<std::vector<uint8_t>> whole;
  {
    VekZStorageMemory own(kyocera.data(), static_cast<uint32_t>(kyocera.size()));
    VekBRawReadHost host;
    int32_t w = 0, h = 0;
    ASSERT_EQ(host.Open(&own, 0, &param, VekBRawReadHost::FF_KYOCERA_RAW0, &w, &h, nullptr, 0, 0, nullptr, nullptr,
                        nullptr, nullptr, nullptr),
              0);
    // The header states the sensor's height; the frame holds the rows written (the lines
    // after them fail).
    for (int32_t y = 0; y < h; ++y) {
      const auto* p = static_cast<const uint8_t*>(host.ReadLine());
      if (p == nullptr) break;
      whole.emplace_back(p, p + size_t(w) * 4);
    }
  }
  ASSERT_GE(whole.size(), 30u);
  const int32_t w = static_cast<int32_t>(whole[0].size() / 4), h = static_cast<int32_t>(whole.size());

  VekZStorageMemory storage(kyocera.data(), static_cast<uint32_t>(kyocera.size()));
  VekZObjContainer<VekEImageServerInputRawDevelop> plain(new VekEImageServerInputRawDevelop());
  EXPECT_EQ(plain.PeekContents()->Open(&storage, VekEImageTypeDefine::PF_32), -1);
  EXPECT_EQ(plain.PeekContents()->SetHostFormat(-2), -1);
  ASSERT_EQ(plain.PeekContents()->SetHostFormat(VekBRawReadHost::FF_KYOCERA_RAW0), 0);
  plain.PeekContents()->SetDevelopParam(&param);
  ASSERT_EQ(plain.PeekContents()->Open(&storage, VekEImageTypeDefine::PF_32), 0);
  EXPECT_EQ(plain.PeekContents()->GetImageRect().Width(), w);
  const _VEKZRECT rect{0, 0, w, h};
  ExpectSpan(ReadRect(plain.PeekContents(), rect, 4), whole, rect, 4, "the rows there are");
  const _VEKZRECT part{100, 10, 400, 20};
  ExpectSpan(ReadRect(plain.PeekContents(), part, 4), whole, part, 4, "part, after a reopen");
  // A subclass keeps its own table's code.
  OlderInput vrwInput;
  EXPECT_EQ(vrwInput.SetHostFormat(VekBRawReadHost::FF_KYOCERA_RAW0), 0);
  VekZStorageMemory again(kyocera.data(), static_cast<uint32_t>(kyocera.size()));
  EXPECT_NE(vrwInput.Open(&again, VekEImageTypeDefine::PF_32), 0);
}

}  // namespace rawdevelopinputtest

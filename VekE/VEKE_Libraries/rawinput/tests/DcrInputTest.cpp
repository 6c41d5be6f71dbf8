// The Kodak DCR and KDC Bayer inputs on generated files (tools/fixtures/make_kodak.py
// --sensor): Kodak-coded colour-filter arrays against `dcraw -D -4` and the generator's
// samples, with and without a curve; YCbCr, coded RGB and plain RGB main images against the
// generator's model of the transfer matrix; the intermediate images; valid areas by camera;
// rows only forward; refused files; packed KDC samples from any column; the checker entries;
// the real DC50 KDC refused (a read closed on another thread: tests/threads).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "RawInputFixtures.h"
#include "TestCommands.h"
#include "TestFiles.h"
#include "TestSkip.h"
#include "VekEISInputBayerBRENVOSSRAW.h"
#include "VekEISInputBayerDCR.h"
#include "VekEISInputBayerFilter.h"
#include "VekEISInputBayerGP.h"
#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekZStorageMemory.h"

namespace {

using Format = VekEImageTypeDefine::_PIXEL_FORMAT;

constexpr const char* kP850 = "KODAK P850 ZOOM DIGITAL CAMERA";

// Makes X.DCR or X.KDC with make_kodak.py; empty on failure.
std::string KodakFixture(const std::string& name, const std::string& arguments) {
  const std::string path = RawInputFixtureDir() + "/" + name;
  const std::string command = InputGeneratorCommand("make_kodak.py", path, arguments) + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 ? path : std::string();
}

// The 16-bit words the generator wrote beside a file (X.samples, X.inter1.samples, ...).
std::vector<uint16_t> KodakSamples(const std::string& path, const char* suffix) {
  const std::string stem = path.substr(0, path.rfind('.'));
  const std::vector<unsigned char> bytes = tavrintest::ReadFileBytes(stem + suffix);
  std::vector<uint16_t> words(bytes.size() / 2);
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return words;
}

template <class Input>
struct KodakFile {
  std::vector<unsigned char> bytes;
  std::unique_ptr<VekZStorageMemory> storage;
  std::unique_ptr<Input> input;
  int16_t Open(const std::string& path, Format format = VekEImageTypeDefine::PF_CHOOSE, int32_t intermediate = 0,
               size_t keep = SIZE_MAX) {
    bytes = tavrintest::ReadFileBytes(path);
    if (keep < bytes.size()) bytes.resize(keep);
    storage = std::make_unique<VekZStorageMemory>(bytes.data(), static_cast<uint32_t>(bytes.size()));
    input = std::make_unique<Input>();
    if (input->SetIntermediateSubImageNo(intermediate) != 0) return -100;
    return input->Open(storage.get(), format);
  }
  ~KodakFile() {
    if (input) input->Close();
  }
};

// Every row of the whole image (channels samples a pixel) through a sequential read, against
// expected; the count of differing samples (the first few reported).
template <class Input>
int CountDifferences(Input& in, const std::vector<uint16_t>& expected, int channels, int32_t left = 0) {
  const VekZRect image = in.GetImageRect();
  const _VEKZRECT area{left, image.top, image.right, image.bottom};
  EXPECT_EQ(in.OpenSequentialRead(&area, nullptr), 0);
  const int32_t width = image.Width();
  std::vector<uint16_t> row(static_cast<size_t>(width - left) * channels);
  int differ = 0;
  for (int32_t y = image.top; y < image.bottom; ++y) {
    if (in.GetLine(row.data()) != 0) {
      ADD_FAILURE() << "row " << y;
      ++differ;
      break;
    }
    for (int32_t i = 0; i < (width - left) * channels; ++i) {
      const uint16_t want = expected[static_cast<size_t>(y) * width * channels + left * channels + i];
      if (row[static_cast<size_t>(i)] != want && differ++ < 5)
        ADD_FAILURE() << "row " << y << " sample " << i << ": " << row[static_cast<size_t>(i)] << " against " << want;
    }
  }
  in.CloseSequentialRead();
  return differ;
}

class DcrInput : public InputEnvForTests {
 protected:
  void SetUp() override {
    InputEnvForTests::SetUp();
    TAVRIN_REQUIRE_NOTHING_MISSING(InputGeneratorPythonMissing());
    TAVRIN_REQUIRE_TOOLS("cjpeg");  // the KDC generator's thumbnail
  }
};

// Kodak-coded colour-filter arrays (a last block of 92 pixels: a preloaded word) without a
// curve and with a curve of 1024 values: every sample equals the generator's and dcraw's,
// the pattern dcraw's.
TEST_F(DcrInput, CodedSensorDataEqualDcrawAndTheSamples) {
  TAVRIN_REQUIRE_TOOLS("dcraw");
  for (const char* curve : {"", "--curve 1024"}) {
    SCOPED_TRACE(curve);
    const std::string path = KodakFixture(std::string("cfa") + (*curve ? "curve" : "") + ".DCR",
                                          std::string("--model '") + kP850 + "' --sensor 604x24 " + curve);
    ASSERT_FALSE(path.empty());
    KodakFile<VekEISInputBayerDCR> f;
    ASSERT_EQ(f.Open(path), 0);
    EXPECT_EQ(static_cast<int32_t>(f.input->GetPixelFormat()), 17);
    EXPECT_EQ(f.input->GetImageRect(), VekZRect(0, 0, 604, 24));
    EXPECT_EQ(f.input->GetImageValidRect(), VekZRect(8, 8, 596, 16));  // camera 3: the 8-pixel border
    EXPECT_TRUE(f.input->IsOverheadPartialGet());
    const std::vector<uint16_t> samples = KodakSamples(path, ".samples");
    ASSERT_EQ(samples.size(), 604u * 24u);
    EXPECT_EQ(CountDifferences(*f.input, samples, 1), 0);
    EXPECT_EQ(CountDifferences(*f.input, samples, 1, 301), 0);  // a second read from an odd column
    int dw = 0, dh = 0;
    std::vector<uint16_t> theirs;
    ASSERT_TRUE(RawInputDcrawSamples(path, &dw, &dh, &theirs));
    ASSERT_EQ(dw, 604);
    ASSERT_EQ(dh, 24);
    EXPECT_EQ(theirs, samples);
    bool ok = false;
    const std::string text = tavrintest::CommandOutput("dcraw -i -v '" + path + "' 2>/dev/null", &ok);
    ASSERT_TRUE(ok);
    EXPECT_NE(text.find("Filter pattern: GR/BG"), std::string::npos) << text;
    EXPECT_EQ(f.input->GetColorAddress(), VekZBV2TypeDefine::_COLORADDRESS(1));
    if (*curve) {
      // 1024 values: entries 1024 to 4095 repeat the value at 1023.
      ASSERT_EQ(f.input->m_Curve.GetCount(), 4096);
      EXPECT_EQ(f.input->m_Curve[1023], (1023 * 3 + 5) % 4096);
      EXPECT_EQ(f.input->m_Curve[4095], f.input->m_Curve[1023]);
    } else {
      EXPECT_EQ(f.input->m_Curve.GetCount(), 0);
    }
  }
}

// Main images of three samples a pixel: YCbCr through the curve and the integer matrix, or
// through the floating-point equations; coded RGB; plain 16-bit RGB read as blue, green, red.
TEST_F(DcrInput, ColourMainImagesEqualTheModel) {
  const struct {
    const char* name;
    const char* arguments;
  } rows[] = {{"ycccurve", "--data ycc --curve 4096"},
              {"yccshortcurve", "--data ycc --curve 900"},
              {"ycc", "--data ycc"},
              {"rgb", "--data rgb"},
              {"plain", "--data plain"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = KodakFixture(std::string(r.name) + ".DCR",
                                          std::string("--model '") + kP850 + "' --sensor 301x10 " + r.arguments);
    ASSERT_FALSE(path.empty());
    KodakFile<VekEISInputBayerDCR> f;
    ASSERT_EQ(f.Open(path), 0);
    EXPECT_EQ(static_cast<int32_t>(f.input->GetPixelFormat()), 48);
    EXPECT_EQ(CountDifferences(*f.input, KodakSamples(path, ".samples"), 3), 0);
    EXPECT_EQ(CountDifferences(*f.input, KodakSamples(path, ".samples"), 3, 157), 0);
    KodakFile<VekEISInputBayerDCR> g;
    EXPECT_EQ(g.Open(path, Format(17)), -1);  // colour data give only format 48
  }
}

// The transfer of one YCbCr pixel: (1000, 0, 0) with an identity curve gives 1000, 1000, 999
// (the red row sums to 16383); without a curve 1000 in all three; sums below 0 and above the
// range are limited.
TEST(DcrYCbCr, OnePixelThroughTheMatrix) {
  std::vector<uint16_t> identity(4096);
  for (int i = 0; i < 4096; ++i) identity[static_cast<size_t>(i)] = static_cast<uint16_t>(i);
  std::vector<uint16_t> high(4096, 65535);
  const struct {
    int32_t y, cb, cr;
    const uint16_t* curve;
    uint16_t b, g, r;
  } rows[] = {{1000, 0, 0, identity.data(), 1000, 1000, 999}, {1000, 0, 0, nullptr, 1000, 1000, 1000},
              {0, 0, 4000, identity.data(), 0, 0, 2512},       {100, -400, 0, nullptr, 0, 237, 100},
              {2000, 0, 0, high.data(), 65535, 65535, 65531},  {60000, 8000, 8000, nullptr, 65535, 51533, 65535}};
  for (const auto& row : rows) {
    uint16_t bgr[3] = {7, 7, 7};
    VekEISInputBayerDCR::YCbCrToBGR(row.y, row.cb, row.cr, row.curve, bgr);
    EXPECT_EQ(bgr[0], row.b) << row.y << " " << row.cb << " " << row.cr;
    EXPECT_EQ(bgr[1], row.g) << row.y << " " << row.cb << " " << row.cr;
    EXPECT_EQ(bgr[2], row.r) << row.y << " " << row.cb << " " << row.cr;
  }
}

// The two intermediate images (sub-IFDs 0 and 2) in format 48; the numbers and kinds.
TEST_F(DcrInput, IntermediateImages) {
  const std::string path = KodakFixture("inter.DCR", std::string("--model '") + kP850 + "' --sensor 64x16");
  ASSERT_FALSE(path.empty());
  const struct {
    int32_t number;
    const char* suffix;
    VekZRect image;
  } rows[] = {{1, ".inter1.samples", VekZRect(0, 0, 16, 4)}, {2, ".inter2.samples", VekZRect(0, 0, 18, 6)}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.number);
    KodakFile<VekEISInputBayerDCR> f;
    ASSERT_EQ(f.Open(path, VekEImageTypeDefine::PF_CHOOSE, r.number), 0);
    EXPECT_EQ(static_cast<int32_t>(f.input->GetPixelFormat()), 48);
    EXPECT_EQ(f.input->GetImageRect(), r.image);
    EXPECT_EQ(f.input->GetImageValidRect(), r.image);
    EXPECT_EQ(CountDifferences(*f.input, KodakSamples(path, r.suffix), 3), 0);
    KodakFile<VekEISInputBayerDCR> g;
    EXPECT_EQ(g.Open(path, Format(17), r.number), -1);
  }
  VekEISInputBayerDCR dcr;
  EXPECT_EQ(dcr.SetIntermediateSubImageNo(3), -1);
  EXPECT_EQ(dcr.SetIntermediateSubImageNo(-1), -1);
  EXPECT_EQ(dcr.GetIntermediateSubImageNo(VekEImageServerInput::_SUBIMAGE_KIND(0x100000)), 2);
  EXPECT_EQ(dcr.GetIntermediateSubImageNo(VekEImageServerInput::_SUBIMAGE_KIND(0x10000)), 1);
  EXPECT_EQ(dcr.GetIntermediateSubImageNo(VekEImageServerInput::_SUBIMAGE_KIND(0x1)), -1);
  VekEISInputBayerKDC kdc;
  EXPECT_EQ(kdc.SetIntermediateSubImageNo(1), -1);
  EXPECT_EQ(kdc.GetIntermediateSubImageNo(VekEImageServerInput::_SUBIMAGE_KIND(0x100000)), -1);
}

// Valid areas: cameras 0, 1, 2, 5, 7 and 8 need more than 4000 columns and take tags 1003 to
// 1006; an area reaching outside is cut to the image; the develop gain by camera (1.93 for
// cameras 0, 1, 2, 5 and 7, as the Bayer base's open then lowers it).
TEST_F(DcrInput, ValidAreasByCamera) {
  const struct {
    const char* name;
    const char* arguments;
    int16_t status;
    VekZRect valid;
    double gain;
  } rows[] = {
      {"p850", "--model 'KODAK P850 ZOOM DIGITAL CAMERA' --sensor 600x24", 0, VekZRect(8, 8, 592, 16), 1.0},
      {"slrc", "--model 'DCS Pro SLR/c' --sensor 600x24", -1, VekZRect(), 0.0},
      {"proback", "--model ProBack --sensor 4536x20 --valid 10,2,4500,16", 0, VekZRect(10, 2, 4510, 18), 1.93 * 0.85},
      {"cut", "--model ProBack --sensor 4536x20 --valid 10,2,4600,30", 0, VekZRect(10, 2, 4536, 20), 1.93 * 0.85},
      {"zds", "--model 'Camerz ZDS 14' --sensor 4004x20 --valid 4100,2,10,10", 0, VekZRect(0, 0, 0, 0), 1.0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = KodakFixture(std::string(r.name) + ".DCR", r.arguments);
    ASSERT_FALSE(path.empty());
    KodakFile<VekEISInputBayerDCR> f;
    ASSERT_EQ(f.Open(path), r.status);
    if (r.status != 0) continue;
    EXPECT_EQ(f.input->GetImageValidRect(), r.valid);
    const VekERawInfo* raw = f.input->GetImageInfoPtr()->GetRawInfo();
    ASSERT_NE(raw, nullptr);
    EXPECT_DOUBLE_EQ(raw->m_DevelopGain, r.gain);
    EXPECT_EQ(raw->m_AsShotWB.m_GainR, 1.0);
    EXPECT_EQ(raw->m_AsShotWB.m_GainB, 1.0);
  }
}

// Coded rows come only forward; a file cut inside its coded data or its strip is refused at
// the open or fails its read.
TEST_F(DcrInput, RowsOnlyForwardAndRefusedFiles) {
  const std::string path = KodakFixture("forward.DCR", std::string("--model '") + kP850 + "' --sensor 604x24");
  ASSERT_FALSE(path.empty());
  KodakFile<VekEISInputBayerDCR> f;
  ASSERT_EQ(f.Open(path), 0);
  const std::vector<uint16_t> samples = KodakSamples(path, ".samples");
  ASSERT_EQ(f.input->OpenSequentialRead(nullptr, nullptr), 0);
  std::vector<uint16_t> row(604);
  const VekZRect image = f.input->GetImageRect();
  const VekZRect seq(0, 0, 604, 1);
  ASSERT_EQ(f.input->GetLineInternal(f.storage.get(), row.data(), Format(17), image, seq, {}, {}, 10), 0);
  EXPECT_EQ(row[5], samples[10 * 604 + 5]);
  EXPECT_EQ(f.input->GetLineInternal(f.storage.get(), row.data(), Format(17), image, seq, {}, {}, 5), -1);
  EXPECT_EQ(f.input->GetLineInternal(f.storage.get(), row.data(), Format(17), image, seq, {}, {}, 11), 0);
  EXPECT_EQ(row[603], samples[11 * 604 + 603]);
  EXPECT_EQ(f.input->GetLineInternal(f.storage.get(), row.data(), Format(16), image, seq, {}, {}, 12), -1);
  f.input->CloseSequentialRead();
  // A new read starts again at row 0.
  ASSERT_EQ(f.input->OpenSequentialRead(nullptr, nullptr), 0);
  ASSERT_EQ(f.input->GetLineInternal(f.storage.get(), row.data(), Format(17), image, seq, {}, {}, 5), 0);
  EXPECT_EQ(row[0], samples[5 * 604]);
  f.input->CloseSequentialRead();

  KodakFile<VekEISInputBayerDCR> wide;
  EXPECT_EQ(wide.Open(path, Format(48)), -1);  // coded colour-filter data give no format 48
  KodakFile<VekEISInputBayerDCR> plainKdc;
  const std::string plainKdcPath = KodakFixture("plain.KDC", "");
  ASSERT_FALSE(plainKdcPath.empty());
  EXPECT_EQ(plainKdc.Open(plainKdcPath), -1);  // not a Kodak DCR container

  // Cut inside the coded data: the byte count reaches past the file.
  const std::string json = tavrintest::ReadFileText(path.substr(0, path.rfind('.')) + ".json");
  const size_t at = json.find("\"offset\": ");
  ASSERT_NE(at, std::string::npos);
  const size_t offset = std::stoul(json.substr(at + 10));
  KodakFile<VekEISInputBayerDCR> cut;
  EXPECT_EQ(cut.Open(path, VekEImageTypeDefine::PF_CHOOSE, 0, offset + 100), -1);
  const std::string plain = KodakFixture("plaincut.DCR", std::string("--model '") + kP850 + "' --sensor 64x8 --data plain");
  ASSERT_FALSE(plain.empty());
  const std::string plainJson = tavrintest::ReadFileText(plain.substr(0, plain.rfind('.')) + ".json");
  const size_t plainOffset = std::stoul(plainJson.substr(plainJson.find("\"offset\": ") + 10));
  KodakFile<VekEISInputBayerDCR> plainCut;
  EXPECT_EQ(plainCut.Open(plain, VekEImageTypeDefine::PF_CHOOSE, 0, plainOffset + 64 * 6 * 8 - 1), -1);
  KodakFile<VekEISInputBayerDCR> plainWhole;
  EXPECT_EQ(plainWhole.Open(plain, VekEImageTypeDefine::PF_CHOOSE, 0, plainOffset + 64 * 6 * 8), 0);
}

// KDC: packed samples from even and odd columns equal the generator's; the valid area of
// cameras 3 and 4 cut to the image; format 16 is reported and reads nothing; other cameras
// and files cut short are refused.
TEST_F(DcrInput, KdcPackedSamples) {
  const struct {
    const char* model;
    const char* size;
    VekZRect valid;
  } rows[] = {{"KODAK P850 ZOOM DIGITAL CAMERA", "61x9", VekZRect(8, 2, 61, 9)},
              {"KODAK P880 ZOOM DIGITAL CAMERA", "40x5", VekZRect(8, 2, 40, 5)}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.model);
    const std::string path =
        KodakFixture(std::string("kdc") + r.size + ".KDC", std::string("--model '") + r.model + "' --sensor " + r.size);
    ASSERT_FALSE(path.empty());
    KodakFile<VekEISInputBayerKDC> f;
    ASSERT_EQ(f.Open(path), 0);
    EXPECT_EQ(f.input->GetObjectType(), 2090);
    EXPECT_EQ(static_cast<int32_t>(f.input->GetPixelFormat()), 17);
    EXPECT_EQ(f.input->GetImageValidRect(), r.valid);
    EXPECT_EQ(f.input->GetColorAddress(), VekZBV2TypeDefine::_COLORADDRESS(3));
    // 1.1, as the Bayer base's open lowers it.
    EXPECT_DOUBLE_EQ(f.input->GetImageInfoPtr()->GetRawInfo()->m_DevelopGain, 1.1 * ((1.0 / 1.1 + 2.0) / 3.0));
    const std::vector<uint16_t> samples = KodakSamples(path, ".samples");
    for (int32_t left : {0, 1, 2, 7}) {
      SCOPED_TRACE(left);
      EXPECT_EQ(CountDifferences(*f.input, samples, 1, left), 0);
    }
    KodakFile<VekEISInputBayerKDC> sixteen;
    ASSERT_EQ(sixteen.Open(path, Format(16)), 0);
    EXPECT_EQ(static_cast<int32_t>(sixteen.input->GetPixelFormat()), 16);
    std::vector<uint16_t> row(80);
    ASSERT_EQ(sixteen.input->OpenSequentialRead(nullptr, nullptr), 0);
    EXPECT_EQ(sixteen.input->GetLine(row.data()), -1);
    sixteen.input->CloseSequentialRead();
    KodakFile<VekEISInputBayerKDC> cut;
    EXPECT_EQ(cut.Open(path, VekEImageTypeDefine::PF_CHOOSE, 0, f.bytes.size() - 1700), -1);
  }
  KodakFile<VekEISInputBayerKDC> other;
  const std::string otherPath = KodakFixture("other.KDC", "");
  ASSERT_FALSE(otherPath.empty());
  EXPECT_EQ(other.Open(otherPath), -1);  // camera "KODAK TEST KDC"
  KodakFile<VekEISInputBayerKDC> dcr;
  const std::string asDcrPath = KodakFixture("asdcr.DCR", std::string("--model '") + kP850 + "' --sensor 64x8");
  ASSERT_FALSE(asDcrPath.empty());
  EXPECT_EQ(dcr.Open(asDcrPath), -1);
}

// The real DC50 KDC: its layout (a camera the input does not know) is refused at the open.
TEST_F(DcrInput, RealDc50KdcIsRefused) {
  const std::string path = tavrintest::TestDataPath("raw/kdc-kodak-dc50-real.kdc");
  TAVRIN_REQUIRE_FILE(path);
  KodakFile<VekEISInputBayerKDC> f;
  EXPECT_EQ(f.Open(path), -1);
}

// Both inputs through a VekZFileFormatChecker pointer answer as their own calls do.
TEST_F(DcrInput, CheckerEntries) {
  const std::string dcr = KodakFixture("check.DCR", "--model 'kodak p850 zoom digital camera' --sensor 64x8");
  const std::string kdc = KodakFixture("check.KDC", "--sensor 61x9");
  const std::string notLast = KodakFixture("notlast.KDC", "--thumb-not-last");
  ASSERT_FALSE(dcr.empty() || kdc.empty() || notLast.empty());
  const std::string real = tavrintest::TestDataPath("raw/kdc-kodak-dc50-real.kdc");
  ExpectCheckerAnswersAsDirectCalls<VekEISInputBayerDCR>("DCR", 512, {{dcr, true, 0, kAnyLength},
                                                                      {kdc, false, 0, kAnyLength}});
  ExpectCheckerAnswersAsDirectCalls<VekEISInputBayerKDC>(
      "KDC", 512, {{kdc, true, 1, kFileLength}, {notLast, true, 0, kAnyLength}, {dcr, false, 0, kAnyLength},
                   {real, false, 0, kAnyLength}});
}

// Inputs never chosen by a file's contents (the generated input, the library's own raw kind,
// the described input) answer through a checker pointer with the checker's defaults: no
// instance, an empty extension, no bytes, no match. Deleting any of them, or an open DCR or KDC
// input, through that pointer runs the whole destructor (the sanitizer build sees a leak or a
// second release otherwise).
TEST_F(DcrInput, CheckerPointersOfInputsWithoutChecks) {
  std::vector<std::unique_ptr<VekZFileFormatChecker>> checkers;
  checkers.emplace_back(new VekEISInputBayerFilter());
  checkers.emplace_back(new VekEISInputBayerBRENVOSSRAW());
  checkers.emplace_back(new VekEISInputBayerGP());
  std::vector<unsigned char> bytes(512, 0x49);
  for (auto& checker : checkers) {
    std::unique_ptr<VekZFileFormatChecker> made(checker->FukkatsuNewInstance());
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(checker->FukkatsuGetFileExt())), "");
    EXPECT_EQ(checker->FukkatsuGetPreCheckBytes(), 0);
    EXPECT_EQ(checker->FukkatsuPreCheck(bytes.data()), 0);
    VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(checker->FukkatsuCheck(storage), 0);
  }
  checkers.clear();

  const std::string dcr = KodakFixture("delete.DCR", std::string("--model '") + kP850 + "' --sensor 64x8");
  const std::string kdc = KodakFixture("delete.KDC", "--sensor 61x9");
  ASSERT_FALSE(dcr.empty() || kdc.empty());
  std::vector<unsigned char> dcrBytes = tavrintest::ReadFileBytes(dcr);
  std::vector<unsigned char> kdcBytes = tavrintest::ReadFileBytes(kdc);
  VekZStorageMemory dcrStorage(dcrBytes.data(), static_cast<uint32_t>(dcrBytes.size()));
  VekZStorageMemory kdcStorage(kdcBytes.data(), static_cast<uint32_t>(kdcBytes.size()));
  auto* dcrInput = new VekEISInputBayerDCR();
  auto* kdcInput = new VekEISInputBayerKDC();
  ASSERT_EQ(dcrInput->Open(&dcrStorage, VekEImageTypeDefine::PF_CHOOSE), 0);
  ASSERT_EQ(kdcInput->Open(&kdcStorage, VekEImageTypeDefine::PF_CHOOSE), 0);
  ASSERT_EQ(dcrInput->OpenSequentialRead(nullptr, nullptr), 0);
  ASSERT_EQ(dcrInput->CloseSequentialRead(), 0);
  ASSERT_EQ(dcrInput->Close(), 0);
  ASSERT_EQ(kdcInput->Close(), 0);
  std::unique_ptr<VekZFileFormatChecker> viaDcr(dcrInput);
  std::unique_ptr<VekZFileFormatChecker> viaKdc(kdcInput);
  EXPECT_EQ(std::string(static_cast<const char*>(viaKdc->FukkatsuGetFileExt())), "KDC");
}

}  // namespace

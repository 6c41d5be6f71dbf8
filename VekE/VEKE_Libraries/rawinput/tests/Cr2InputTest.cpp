// The CR2 and raw TIFF Bayer inputs on generated CR2 files (tools/fixtures/make_canon.py
// --sensor: lossless sensor data in the line, halves and slice layouts): samples against the
// generator's and `dcraw -D -4`, whole decoding and its rectangles, line mode, the low-ISO
// maximum, ImportCache between inputs, the colour profile, the checkers, the EOS-1D model test
// and the stripped real 350D file.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ExiftoolLines.h"
#include "InputTestSupport.h"
#include "RawInputFixtures.h"
#include "TestCommands.h"
#include "TestFiles.h"
#include "TestSkip.h"
#include "VekBHJLossless.h"
#include "VekEISInputBayerCR2.h"
#include "VekEISInputBayerCRW.h"
#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekZColorCIE.h"
#include "VekZStorageMemory.h"

namespace {

std::string Cr2Fixture(const std::string& name, const std::string& arguments) {
  const std::string path = RawInputFixtureDir() + "/" + name + ".CR2";
  const std::string command = InputGeneratorCommand("make_canon.py", path, arguments) + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 ? path : std::string();
}

// The generator's sensor samples (make_canon.py: cr2_sample).
uint16_t Cr2Sample(int32_t x, int32_t y) {
  return static_cast<uint16_t>((x * 37 + y * 101 + (x * y) % 31 * 9 + (x % 2) * 700) % 16384);
}

// One CR2 input over a file's bytes.
using Cr2File = RawInputFile<VekEISInputBayerCR2>;

// Every row of a sequential read over rect (null: the image), compared with the samples;
// the count of differing samples.
int64_t CountDifferences(VekEISInputBayerCR2& input, const _VEKZRECT* rect) {
  const VekZRect image = input.GetImageRect();
  const VekZRect area = rect ? VekZRect(*rect) : image;
  if (input.OpenSequentialRead(rect, nullptr) != 0) return -1;
  std::vector<uint16_t> row(static_cast<size_t>(area.Width()));
  int64_t differ = 0;
  for (int32_t y = area.top; y < area.bottom; ++y) {
    if (input.GetLine(row.data()) != 0) {
      differ = -2;
      break;
    }
    for (int32_t x = area.left; x < area.right; ++x) {
      if (row[x - area.left] != Cr2Sample(x, y) && differ++ < 5)
        ADD_FAILURE() << x << "," << y << ": " << row[x - area.left] << " against " << Cr2Sample(x, y);
    }
  }
  input.CloseSequentialRead();
  return differ;
}

class Cr2Input : public InputEnvForTests {
 protected:
  void SetUp() override {
    InputEnvForTests::SetUp();
    TAVRIN_REQUIRE_NOTHING_MISSING(InputGeneratorPythonMissing());
  }
};

// Each layout the camera id chooses: the samples equal the generator's and dcraw's over its
// output area; the pattern agrees with `dcraw -i -v`.
TEST_F(Cr2Input, LayoutsEqualTheSamplesAndDcraw) {
  TAVRIN_REQUIRE_TOOLS("dcraw");
  const struct {
    const char* name;
    const char* arguments;
    int32_t decodeType;
    bool whole;
  } rows[] = {
      {"slices", "--model-id 0x80000215 --sensor 200x64 --slices 2,64", 9, true},
      {"oneslice", "--model-id 0x80000215 --sensor 96x40", 9, true},
      {"halves", "--model-id 0x80000189 --sensor 200x64", 4, true},
      {"lines", "--model-id 0x80000175 --sensor 120x32", 1, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = Cr2Fixture(r.name, r.arguments);
    ASSERT_FALSE(path.empty());
    Cr2File f;
    ASSERT_EQ(f.Open(path), 0);
    VekEISInputBayerCR2& in = *f.input;
    EXPECT_EQ(in.GetObjectType(), 2120);
    const uint32_t id = in.m_CameraInfo.value[0];
    EXPECT_EQ(VekEISInputBayerCR2::DecodeTypeOf(id, false), r.decodeType);
    EXPECT_EQ(in.IsOverheadPartialGet(), !r.whole);
    EXPECT_FALSE(in.CanFastResponsePartialGet());
    EXPECT_EQ(CountDifferences(in, nullptr), 0);
    EXPECT_EQ(in.CanFastResponsePartialGet(), r.whole);

    int dw = 0, dh = 0;
    std::vector<uint16_t> theirs;
    ASSERT_TRUE(RawInputDcrawSamples(path, &dw, &dh, &theirs));
    const VekZRect image = in.GetImageRect();
    ASSERT_EQ(dw, image.Width());
    ASSERT_EQ(dh, image.Height());
    int64_t differ = 0;
    for (int32_t y = 0; y < dh; ++y)
      for (int32_t x = 0; x < dw; ++x) differ += theirs[static_cast<size_t>(y) * dw + x] != Cr2Sample(x, y);
    EXPECT_EQ(differ, 0);
    bool ok = false;
    const std::string text = tavrintest::CommandOutput("dcraw -i -v '" + path + "' 2>/dev/null", &ok);
    ASSERT_TRUE(ok);
    EXPECT_NE(text.find("Filter pattern: RG/GB"), std::string::npos) << text;
    EXPECT_EQ(in.GetColorAddress(), VekZBV2TypeDefine::_COLORADDRESS(0));
  }
}

// Whole decoding: any rectangle reads from the decoded image, a second read does not decode
// again, rows out of order fail and still advance.
TEST_F(Cr2Input, WholeImagesServeRectanglesAndRefuseRowsOutOfOrder) {
  const std::string path = Cr2Fixture("rects", "--model-id 0x80000215 --sensor 200x64 --slices 2,64");
  ASSERT_FALSE(path.empty());
  Cr2File f;
  ASSERT_EQ(f.Open(path), 0);
  VekEISInputBayerCR2& in = *f.input;
  const _VEKZRECT rects[] = {{5, 3, 150, 20}, {63, 0, 65, 64}, {199, 63, 200, 64}, {0, 0, 200, 64}};
  for (const _VEKZRECT& r : rects) {
    SCOPED_TRACE(std::to_string(r.left) + "," + std::to_string(r.top));
    EXPECT_EQ(CountDifferences(in, &r), 0);
  }
  VekZTccb* decoded = in.m_DecodedImage.PeekContents();
  ASSERT_NE(decoded, nullptr);
  ASSERT_EQ(in.OpenSequentialRead(nullptr, nullptr), 0);
  EXPECT_EQ(in.m_DecodedImage.PeekContents(), decoded);  // not decoded again
  std::vector<uint16_t> row(200);
  const VekZRect image = in.GetImageRect();
  const VekZRect seq(0, 0, 200, 1);
  EXPECT_EQ(in.GetLineInternal(nullptr, row.data(), {}, image, seq, {}, {}, 1), -1);  // row 0 is next
  EXPECT_EQ(in.GetLineInternal(nullptr, row.data(), {}, image, seq, {}, {}, 1), 0);   // it advanced
  EXPECT_EQ(row[7], Cr2Sample(7, 1));
  EXPECT_EQ(in.GetLineInternal(nullptr, row.data(), {}, image, seq, {}, {}, 64), -1);  // outside the image
  in.CloseSequentialRead();
  EXPECT_EQ(in.m_DecodeLock.GetCount(), 0);
}

// Line mode (camera 0x80000175, decode type 1): rows only forward.
TEST_F(Cr2Input, LinesOnlyForward) {
  const std::string path = Cr2Fixture("forward", "--model-id 0x80000175 --sensor 120x32");
  ASSERT_FALSE(path.empty());
  Cr2File f;
  ASSERT_EQ(f.Open(path), 0);
  VekEISInputBayerCR2& in = *f.input;
  ASSERT_EQ(in.OpenSequentialRead(nullptr, nullptr), 0);
  std::vector<uint16_t> row(120);
  const VekZRect image = in.GetImageRect();
  const VekZRect seq(3, 0, 120, 1);
  ASSERT_EQ(in.GetLineInternal(nullptr, row.data(), {}, image, seq, {}, {}, 5), 0);  // skips rows 0 to 4
  EXPECT_EQ(row[0], Cr2Sample(3, 5));
  EXPECT_EQ(in.GetLineInternal(nullptr, row.data(), {}, image, seq, {}, {}, 2), -1);
  EXPECT_EQ(in.GetLineInternal(nullptr, row.data(), {}, image, seq, {}, {}, 6), 0);
  EXPECT_EQ(row[116], Cr2Sample(119, 6));
  in.CloseSequentialRead();
  EXPECT_EQ(in.m_DecodedImage.PeekContents(), nullptr);
}

// Below ISO 100 the maximum is 3150 with status 1, except for camera 0x80000169.
TEST_F(Cr2Input, LowIsoMaximum) {
  const struct {
    const char* model;
    int iso;
    uint16_t maximum;
    int32_t status;
  } rows[] = {{"0x80000190", 50, 3150, 1}, {"0x80000169", 50, 16383, 2}, {"0x80000190", 100, 16383, 2},
              {"0x80000215", 50, 3150, 1}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.model) + " ISO " + std::to_string(r.iso));
    const std::string path = Cr2Fixture(std::string("iso") + r.model + std::to_string(r.iso),
                                        std::string("--model-id ") + r.model + " --iso " + std::to_string(r.iso) +
                                            " --sensor 96x40");
    ASSERT_FALSE(path.empty());
    Cr2File f;
    ASSERT_EQ(f.Open(path), 0);
    double factor = 0.0;
    EXPECT_EQ(f.input->GetPixelMaxValueStatus(&factor), r.status);
    EXPECT_EQ(factor, 1.0);
    EXPECT_EQ(f.input->GetPixelMaxValue().g, r.maximum);
  }
}

// Small raws of cameras 0x80000169 and 0x80000190 (decode type 7, decoded whole): three
// samples a pixel, format 48, the maximum 7679, and each sample the converted one less 512,
// held at 0 below 512 -- also where the conversion gives a value below 0, which the decoded
// image holds as a signed sample. Rectangles from odd columns read the same pixels.
TEST_F(Cr2Input, SmallRawsDeliverTheirSamplesLess512) {
  for (const char* model : {"0x80000169", "0x80000190"}) {
    SCOPED_TRACE(model);
    const std::string path = Cr2Fixture(std::string("sraw") + model, std::string("--model-id ") + model +
                                                                          " --sensor 41x6 --sraw");
    ASSERT_FALSE(path.empty());
    const std::vector<unsigned char> bytes =
        tavrintest::ReadFileBytes(path.substr(0, path.size() - 4) + ".samples");
    ASSERT_EQ(bytes.size(), 41u * 6u * 3u * 2u);
    const auto want = [&](int32_t x, int32_t y, int32_t c) {
      const size_t i = 2 * ((static_cast<size_t>(y) * 41 + x) * 3 + c);
      return static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8));
    };
    Cr2File f;
    ASSERT_EQ(f.Open(path), 0);
    VekEISInputBayerCR2& in = *f.input;
    EXPECT_EQ(VekEISInputBayerCR2::DecodeTypeOf(in.m_CameraInfo.value[0], true), 7);
    EXPECT_EQ(in.GetPixelFormat(), VekEImageTypeDefine::_PIXEL_FORMAT(48));
    EXPECT_EQ(in.GetPixelMaxValue().g, 7679);
    EXPECT_FALSE(in.IsOverheadPartialGet());
    const _VEKZRECT rects[] = {{0, 0, 41, 6}, {7, 1, 40, 5}};
    for (const _VEKZRECT& r : rects) {
      SCOPED_TRACE(std::to_string(r.left) + "," + std::to_string(r.top));
      ASSERT_EQ(in.OpenSequentialRead(&r, nullptr), 0);
      std::vector<uint16_t> row(static_cast<size_t>(r.right - r.left) * 3);
      int64_t differ = 0;
      for (int32_t y = r.top; y < r.bottom; ++y) {
        ASSERT_EQ(in.GetLine(row.data()), 0) << y;
        for (int32_t x = r.left; x < r.right; ++x)
          for (int32_t c = 0; c < 3; ++c) {
            const uint16_t v = row[static_cast<size_t>(x - r.left) * 3 + c];
            if (v != want(x, y, c) && differ++ < 5)
              ADD_FAILURE() << x << "," << y << " channel " << c << ": " << v << " against " << want(x, y, c);
          }
      }
      in.CloseSequentialRead();
      EXPECT_EQ(differ, 0);
    }
  }
}

// ImportCache: itself, an input that has read nothing, an input of another kind, a holder of
// an image, a busy source with no-wait; a taken image reads as the source's.
TEST_F(Cr2Input, ImportCacheTakesADecodedImage) {
  const std::string path = Cr2Fixture("import", "--model-id 0x80000215 --sensor 200x64 --slices 2,64");
  ASSERT_FALSE(path.empty());
  Cr2File source, target;
  ASSERT_EQ(source.Open(path), 0);
  ASSERT_EQ(target.Open(path), 0);
  EXPECT_EQ(target.input->ImportCache(target.input.get(), 0), 0);
  EXPECT_EQ(target.input->ImportCache(source.input.get(), 0), -1);  // nothing decoded yet
  EXPECT_EQ(target.input->ImportCache(source.input.get(), 1), -1);
  VekEISInputBayerCRW crw;
  EXPECT_EQ(target.input->ImportCache(&crw, 0), -1);
  EXPECT_EQ(target.input->ImportCache(nullptr, 0), -1);

  ASSERT_EQ(CountDifferences(*source.input, nullptr), 0);
  EXPECT_EQ(target.input->ImportCache(source.input.get(), 1), 0);
  EXPECT_TRUE(target.input->CanFastResponsePartialGet());
  EXPECT_EQ(target.input->ImportCache(source.input.get(), 0), -1);  // it holds one now
  const _VEKZRECT r{10, 10, 190, 60};
  EXPECT_EQ(CountDifferences(*target.input, &r), 0);

  // A source in the middle of a read on another thread, without a shared copy (line mode).
  const std::string lines = Cr2Fixture("import-lines", "--model-id 0x80000175 --sensor 120x32");
  ASSERT_FALSE(lines.empty());
  Cr2File busy, waiting;
  ASSERT_EQ(busy.Open(lines), 0);
  ASSERT_EQ(waiting.Open(lines), 0);
  ASSERT_EQ(busy.input->OpenSequentialRead(nullptr, nullptr), 0);
  std::atomic<int> result{99};
  std::thread other([&] { result = waiting.input->ImportCache(busy.input.get(), 1); });
  other.join();
  EXPECT_EQ(result.load(), -1);
  busy.input->CloseSequentialRead();
  EXPECT_EQ(waiting.input->ImportCache(busy.input.get(), 0), -1);  // free now, but nothing decoded
}

// Two inputs of one file on two threads: one decodes and reads, the other waits for its
// image (ImportCache without no-wait) and reads it; both equal the samples (run under TSan).
TEST_F(Cr2Input, ImportCacheBetweenThreads) {
  const std::string path = Cr2Fixture("threads", "--model-id 0x80000215 --sensor 200x64 --slices 2,64");
  ASSERT_FALSE(path.empty());
  Cr2File source, target;
  ASSERT_EQ(source.Open(path), 0);
  ASSERT_EQ(target.Open(path), 0);
  std::atomic<int64_t> sourceDiffer{-9};
  std::thread reader([&] { sourceDiffer = CountDifferences(*source.input, nullptr); });
  int16_t taken = -1;
  while ((taken = target.input->ImportCache(source.input.get(), 0)) != 0 && sourceDiffer.load() == -9) {
    std::this_thread::yield();
  }
  reader.join();
  if (taken != 0) taken = target.input->ImportCache(source.input.get(), 0);
  EXPECT_EQ(sourceDiffer.load(), 0);
  ASSERT_EQ(taken, 0);
  EXPECT_EQ(CountDifferences(*target.input, nullptr), 0);
}

// The profile's front matrix: the fixed matrix after the sRGB-to-working one, read backwards.
TEST(Cr2ColorProfile, FrontMatrixIsTheReversedProduct) {
  VekZColorProfile profile;
  ASSERT_EQ(VekEISInputBayerCR2::MakeUpColorProfile(&profile, 0, 4095.0), 0);
  const double m[9] = {1.26990173577654,  -0.0372212875645085, 0.093335758068493,
                       -0.358494406086555, 1.11279964805197,    -0.0671749037980081,
                       0.0885926703100164, -0.07557836048746,   0.973839145729515};
  for (int b = 0; b < 3; ++b) EXPECT_NEAR(m[b] + m[3 + b] + m[6 + b], 1.0, 1e-12);
  const _VEKZMATRIX3 s = VekZColorCIE::GetsRGB2VEKRGB();
  const double sd[9] = {s.v[0].x, s.v[0].y, s.v[0].z, s.v[1].x, s.v[1].y, s.v[1].z, s.v[2].x, s.v[2].y, s.v[2].z};
  const _VEKZMATRIX3 f = profile.GetFrontMatrix();
  const double fd[9] = {f.v[0].x, f.v[0].y, f.v[0].z, f.v[1].x, f.v[1].y, f.v[1].z, f.v[2].x, f.v[2].y, f.v[2].z};
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      const double p = sd[b] * m[3 * a] + sd[3 + b] * m[3 * a + 1] + sd[6 + b] * m[3 * a + 2];
      EXPECT_DOUBLE_EQ(fd[8 - (3 * a + b)], p) << a << "," << b;
    }
  }
  EXPECT_EQ(VekEISInputBayerCR2::MakeUpColorProfile(nullptr, 0, 4095.0), -1);
}

TEST(Cr2Cameras, DecodeTypesAndWholeDecoding) {
  const struct {
    uint32_t id;
    bool smallRaw;
    int32_t type;
    bool whole, wholeWithoutContainer;
  } rows[] = {{0x80000174u, false, 1, false, false}, {0x80000175u, false, 1, false, false},
              {0x80000188u, false, 2, true, true},   {0x80000189u, false, 4, true, true},
              {0x80000236u, false, 4, true, true},   {0x80000169u, false, 4, true, true},
              {0x80000169u, true, 7, true, true},    {0x80000190u, true, 7, true, true},
              {0x80000215u, false, 9, true, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id);
    EXPECT_EQ(VekEISInputBayerCR2::DecodeTypeOf(r.id, r.smallRaw), r.type);
    EXPECT_EQ(VekEISInputBayerCR2::IsCachedCamera(r.id, true), r.whole);
    EXPECT_EQ(VekEISInputBayerCR2::IsCachedCamera(r.id, false), r.wholeWithoutContainer);
  }
}

TEST(CanonRawTiffModel, TheFamilyPrefixInAnyCase) {
  const struct {
    const char* model;
    bool passes;
  } rows[] = {{"Canon EOS-1D", true},      {"Canon EOS-1D Mark II", true}, {"CANON EOS-1DS", true},
              {"canon eos-1d mark iv", true}, {"Canon EOS-1", false},        {"Canon EOS 1D", false},
              {"Canon EOS-10D", false},    {"", false}};
  for (const auto& r : rows) EXPECT_EQ(VekEISInputBayerCanonRawTiff::IsEOS1DModel(VekZString(r.model)), r.passes) << r.model;
}

// The checker entries answer as direct calls; the stripped 350D file passes the CR2 checks but
// its open fails (no raw IFD), and the CR3 passes neither.
TEST_F(Cr2Input, CheckersAndRealFiles) {
  const std::string good = Cr2Fixture("checker", "--model-id 0x80000189 --sensor 96x40");
  ASSERT_FALSE(good.empty());
  const std::string stripped = tavrintest::TestDataPath("raw/cr2-canon-eos-350d-stripped.cr2");
  const std::string cr3 = tavrintest::TestDataPath("raw/cr3-canon-eos-m50-stripped.cr3");
  ExpectCheckerAnswersAsDirectCalls<VekEISInputBayerCR2>("CR2", 10,
                                                         {{good, true, 1, kAnyLength}, {cr3, false, 0, 0}});
  ExpectCheckerAnswersAsDirectCalls<VekEISInputBayerCanonRawTiff>("TIF", 512,
                                                                  {{good, false, 0, 0}, {cr3, false, 0, 0}});
  TAVRIN_REQUIRE_FILE(stripped);
  // Its metadata open (the 350D's levels of 256); its raw strip is a stub of 16 bytes which
  // the lossless decoder refuses.
  Cr2File f;
  ASSERT_EQ(f.Open(stripped), 0);
  EXPECT_EQ(f.input->m_CameraInfo.value[0], 0x80000189u);
  const VekERawInfo* raw = f.input->GetImageInfoPtr()->GetRawInfo();
  ASSERT_NE(raw, nullptr);
  EXPECT_TRUE(raw->m_bBlackLevelValid);
  for (uint16_t level : raw->m_BlackLevel) EXPECT_EQ(level, 256);
  EXPECT_EQ(f.input->OpenSequentialRead(nullptr, nullptr), -1);
  EXPECT_EQ(f.input->m_DecodeLock.GetCount(), 0);
}

// The real 350D's maker note through the CR2 white-balance reader: each preset it maps and the
// as-shot gains (the camera was on Auto) are the ratios R / G1 and B / G2 of exiftool's
// WB_RGGBLevels... entries, the temperatures exiftool's ColorTemp... values.
TEST_F(Cr2Input, Real350DWhiteBalanceEqualsExiftool) {
  const std::string path = tavrintest::TestDataPath("raw/cr2-canon-eos-350d-stripped.cr2");
  TAVRIN_REQUIRE_FILE(path);
  TAVRIN_REQUIRE_TOOLS("exiftool");
  bool ok = false;
  const std::map<std::string, std::string> tags = tavrintest::ExiftoolGroupValues(
      tavrintest::CommandOutput("exiftool -G1 -s -n -Canon:all '" + path + "'", &ok), false);
  ASSERT_TRUE(ok);
  Cr2File f;
  ASSERT_EQ(f.Open(path), 0);
  const VekERawInfo* raw = f.input->GetImageInfoPtr()->GetRawInfo();
  ASSERT_NE(raw, nullptr);
  const auto levels = [&](const std::string& entry, double* red, double* blue) {
    const auto it = tags.find("Canon/WB_RGGBLevels" + entry);
    ASSERT_NE(it, tags.end()) << entry;
    std::istringstream in(it->second);
    double r = 0, g1 = 0, g2 = 0, b = 0;
    ASSERT_TRUE(in >> r >> g1 >> g2 >> b) << it->second;
    *red = r / g1;
    *blue = b / g2;
  };
  ASSERT_EQ(tags.count("Canon/WhiteBalance"), 1u);
  EXPECT_EQ(tags.at("Canon/WhiteBalance"), "0");  // Auto
  double red = 0, blue = 0;
  levels("Auto", &red, &blue);
  ASSERT_TRUE(raw->m_AsShotWB.m_bValid);
  EXPECT_DOUBLE_EQ(raw->m_AsShotWB.m_GainR, red);
  EXPECT_DOUBLE_EQ(raw->m_AsShotWB.m_GainB, blue);
  const struct {
    const char* entry;
    int preset;
    bool temperature;
  } rows[] = {{"Daylight", 0, true},     {"Cloudy", 1, true}, {"Shade", 2, true}, {"Tungsten", 6, true},
              {"Fluorescent", 4, false}, {"Flash", 7, false}, {"Auto", 8, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.entry);
    const VekERawInfo::_WB_PRESET_ENTRY& e = raw->m_WBPreset[r.preset];
    ASSERT_TRUE(e.m_WB.m_bValid);
    levels(r.entry, &red, &blue);
    EXPECT_DOUBLE_EQ(e.m_WB.m_GainR, red);
    EXPECT_DOUBLE_EQ(e.m_WB.m_GainB, blue);
    if (r.temperature) {
      EXPECT_EQ(std::to_string(static_cast<int>(e.m_WB.m_ColorTemp)), tags.at(std::string("Canon/ColorTemp") + r.entry));
    }
  }
  for (uint16_t level : raw->m_BlackLevel) EXPECT_EQ(level, 256);
}

}  // namespace

// The chain's pixels over a generated linear DNG (48-bit lines straight from the input): the
// back end against a numpy model, rebuilt chains against fresh managers, thread presets; and
// over a generated VRW file, the whole chain of the bilinear demosaic against the same model.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "GraphTestStandIns.h"
#include "GraphTestSupport.h"
#include "InputTestSupport.h"
#include "VekEDevelopISManager.h"
#include "VekEDevelopStageFactory.h"
#include "VekEISDevelopDemosaicBaseT.h"
#include "VekEISFilterFZoom.h"
#include "VekEISFilterJPEG.h"
#include "VekYPathSpec.h"
#include "VekZStorageMemory.h"
#include "TestSkip.h"
#include "TestFiles.h"

using M = VekEDevelopISManager;
using F = VekEDevelopStageFactory;

namespace {

constexpr int32_t kChainWidth = 40, kChainHeight = 30;

// Every line of the server's valid rectangle.
bool ChainRead(VekEImageServer* server, std::vector<unsigned char>* out) {
  return server && GraphReadRect(server, server->GetImageValidRect(), out);
}

// The develop request of one step of the sequence.
struct ChainRequest {
  VekBRawReadParam m_Param;
  int32_t m_Format = -2;
  int32_t m_Orientation = 1;
  uint8_t m_FullSize = 0;
  int32_t m_JPEGQuality = 0;  // 0: no simulation
  double m_Warning = -1.0;
};

class DevelopISManagerChain : public InputEnvForTests {
 protected:
  void SetUp() override {
    InputEnvForTests::SetUp();
    TAVRIN_REQUIRE_NOTHING_MISSING(GraphFixtureMissing());
    const std::string dng = GraphFixture("make_dng.py", "chain_linear.dng",
                                         "--photometric linear --samples 3 --bits 16 --white 65535 --width " +
                                             std::to_string(kChainWidth) + " --height " + std::to_string(kChainHeight));
    ASSERT_FALSE(dng.empty());
    m_Bytes = tavrintest::ReadFileBytes(dng);
    ASSERT_FALSE(m_Bytes.empty());
    RegisterGraphStandIns();
  }
  void TearDown() override {
    ClearGraphStandIns();
    InputEnvForTests::TearDown();
  }
  std::unique_ptr<M> Open(bool threads = false) {
    auto manager = std::make_unique<M>();
    if (threads) {
      manager->SetMultiThreadAutomatic();
      manager->SetParallelThreadAutomatic();
    } else {
      manager->DisableMultiThread();
      manager->DisableParallelThread();
    }
    m_Storages.push_back(std::make_unique<VekZStorageMemory>(m_Bytes.data(), static_cast<uint32_t>(m_Bytes.size())));
    VekYPathSpecA path;
    path.Set(("/nowhere/" + m_Name).c_str());
    EXPECT_EQ(manager->Open(&path, m_Storages.back().get(), 0), 0);
    return manager;
  }
  static int16_t Develop(M* m, const ChainRequest& r) {
    m->SetDevelopParam(&r.m_Param, static_cast<M::_PIXEL_FORMAT>(r.m_Format), 0, r.m_Orientation);
    m->SetSimulationJPEG(r.m_JPEGQuality ? 28 : 0, r.m_JPEGQuality, 2, nullptr);
    // The warning marks 32-bit ends only.
    if (r.m_Warning < 0 || r.m_Format != 32) {
      m->ResetWarning();
    } else {
      m->SetWarning(r.m_Warning, r.m_Warning, r.m_Warning);
    }
    return m->Modify(m->m_RawReadParam, r.m_FullSize, 0);
  }
  std::string WriteFile(const std::string& name, const std::vector<unsigned char>& bytes) {
    const std::string path = GraphFixtureDir() + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  std::vector<unsigned char> m_Bytes;
  std::string m_Name = "chain_linear.dng";
  std::vector<std::unique_ptr<VekZStorageMemory>> m_Storages;
};

// The same over a generated VRW file without a defect list (whose stage is not linked here),
// with black levels apart and no stand-in registered: every stage of the chain is the
// library's own.
class DevelopISManagerChainVRW : public DevelopISManagerChain {
 protected:
  void SetUp() override {
    InputEnvForTests::SetUp();
    TAVRIN_REQUIRE_NOTHING_MISSING(GraphFixtureMissing());
    // Without the defect lists: the chain's model repairs no samples.
    const std::string vrw = GraphFixture("make_vrw.py", "chain_model.VRW", "--drop 0x0400,0x0401 --ob 260,250,254,266");
    ASSERT_FALSE(vrw.empty());
    m_Bytes = tavrintest::ReadFileBytes(vrw);
    ASSERT_FALSE(m_Bytes.empty());
    m_Name = "chain_model.VRW";
  }
  void TearDown() override { InputEnvForTests::TearDown(); }
};

// A colour-space record with an explicit matrix (pixel order) and target.
void ChainSetMatrix(VekBRawReadParam* param, const _VEKZMATRIX3& m, int32_t target) {
  const double gamma = 1.0;
  const auto cs = static_cast<VekBRawReadTypeDefine::_COLORSPACE>(target);
  param->SetColorSpace(VekBRawReadParam::COLORSPACE_MATRIX, &m, &gamma, &cs, nullptr);
}

// The back end's profiles the model is run with: an explicit matrix (rows in pixel order,
// blue, green, red, as the model takes them) and a gamma or a tone curve, at 32 and 64 bits.
const double kChainModelRows[9] = {0.9, 0.15, -0.05, 0.05, 0.85, 0.1, -0.1, 0.2, 0.9};
struct ChainModelCase {
  const char* what;
  int32_t format;
  int32_t tone2;
  const char* tone;  // points of the tone-2 curve, or null
  double exponent;
};
const ChainModelCase kChainModelCases[] = {
    {"gamma 2.2, 32 bits", 32, 4, nullptr, 1.0 / 2.2},
    {"gamma 2.2, 64 bits", 64, 4, nullptr, 1.0 / 2.2},
    {"tone curve, 32 bits", 32, 2, "0,0,0.25,0.4,0.6,0.8,1,1", 1.0},
    {"tone curve, 64 bits", 64, 2, "0,0,0.25,0.4,0.6,0.8,1,1", 1.0},
};

// Gives the parameters the case's profile.
void ChainModelProfile(const ChainModelCase& c, VekBRawReadParam* param) {
  VekZMatrix3 m;
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) m(r, k) = kChainModelRows[3 * r + k];
  ChainSetMatrix(param, m, 1);
  VekZCnvPolyLine tone;
  if (c.tone) {
    const _VEKZVECTOR2 points[4] = {{0, 0}, {0.25, 0.4}, {0.6, 0.8}, {1, 1}};
    ASSERT_EQ(tone.SetPoint(points, 4, 0), 0);
  }
  ASSERT_EQ(param->SetTone2(static_cast<VekBRawReadParam::_TONE2_METHOD>(c.tone2), c.tone ? &tone : nullptr, nullptr),
            0);
}

// The model's arguments for the case's back end over IN and OUT.
std::string ChainModelArguments(const ChainModelCase& c, const std::string& in, const std::string& out, int32_t width,
                                int32_t height, int32_t max) {
  const double* rows = kChainModelRows;
  char matrix[256];
  std::snprintf(matrix, sizeof matrix, "%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g", rows[0], rows[1],
                rows[2], rows[3], rows[4], rows[5], rows[6], rows[7], rows[8]);
  std::string command = in + " " + out + " --width " + std::to_string(width) + " --height " + std::to_string(height) +
                        " --max " + std::to_string(max) + " --out-bits " + (c.format == 32 ? "8" : "16") +
                        " --matrix " + matrix + " --exponent " + std::to_string(c.exponent);
  if (c.tone) command += std::string(" --tone ") + c.tone;
  return command;
}

// The model's command line for the comparisons of the argument lists, in one run.
std::string ChainModelCommand(const std::string& python, const std::vector<std::string>& runs) {
  std::string command = python + " " + TAVRIN_SOURCE_DIR + "/VekE/VEKE_Libraries/graph/tests/back_end_model.py";
  for (size_t i = 0; i < runs.size(); ++i) command += (i ? " --then " : " ") + runs[i];
  return command;
}

TEST_F(DevelopISManagerChain, BackEndEqualsTheNumpyModel) {
  const std::string python = InputNumpyPython();
  if (python.empty()) TAVRIN_SKIP_OR_FAIL("no python with numpy (Debian package python3-numpy)");
  std::vector<std::string> runs;
  for (const ChainModelCase& c : kChainModelCases) {
    SCOPED_TRACE(c.what);
    auto manager = Open();
    ChainRequest r;
    r.m_Param = manager->m_RawReadParam;
    r.m_Format = c.format;
    ChainModelProfile(c, &r.m_Param);
    ASSERT_EQ(Develop(manager.get(), r), 0);
    std::vector<unsigned char> in, out;
    ASSERT_TRUE(ChainRead(manager->m_spInputIS.PeekContents(), &in));
    ASSERT_TRUE(ChainRead(manager->m_spLastIS.PeekContents(), &out));
    ASSERT_EQ(in.size(), static_cast<size_t>(kChainWidth) * kChainHeight * 6);
    const uint16_t max = manager->m_spInputIS.PeekContents()->GetPixelMaxValue().g;
    const std::string name = std::to_string(c.format) + "_" + std::to_string(c.tone2) + ".bin";
    runs.push_back(ChainModelArguments(c, WriteFile("model_in_" + name, in), WriteFile("model_out_" + name, out),
                                       kChainWidth, kChainHeight, max));
  }
  const std::string command = ChainModelCommand(python, runs);
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// After each step of a generated sequence of single setting changes, the rebuilt chain gives
// the bytes a fresh manager gives for the same request.
TEST_F(DevelopISManagerChain, RebuiltChainEqualsAFreshOne) {
  auto kept = Open();
  ChainRequest r;
  r.m_Param = kept->m_RawReadParam;
  std::mt19937 random(36);
  VekZCnvPolyLine curve;
  const _VEKZVECTOR2 points[3] = {{0, 0}, {0.3, 0.45}, {1, 1}};
  ASSERT_EQ(curve.SetPoint(points, 3, 0), 0);
  const int32_t formats[4] = {-2, 32, 48, 64}, orientations[4] = {1, 3, 6, 8}, tones[4] = {0, 2, 3, 4},
                qualities[4] = {0, 50, 75, 90};
  for (int step = 0; step < 40; ++step) {
    const int what = static_cast<int>(random() % 9);
    const int value = static_cast<int>(random() % 4);
    SCOPED_TRACE("step " + std::to_string(step) + " change " + std::to_string(what) + " value " +
                 std::to_string(value));
    switch (what) {
      case 0: r.m_Format = formats[value]; break;
      case 1: r.m_Orientation = orientations[value]; break;
      case 2: r.m_FullSize = static_cast<uint8_t>(value & 1); break;
      case 3: r.m_Param.SetSaturation(VekBRawReadParam::SAT_PERCENT, 70 + 20 * value, nullptr, 0); break;
      case 4:
        r.m_Param.SetTone2(static_cast<VekBRawReadParam::_TONE2_METHOD>(tones[value]), &curve,
                           nullptr);
        break;
      case 5: {
        const double contrast = 1.0 + 0.1 * value;
        r.m_Param.SetContrast(value ? VekBRawReadParam::CONTRAST_VALUES : VekBRawReadParam::CONTRAST_DEFAULT,
                              &contrast, nullptr, nullptr, nullptr);
        break;
      }
      case 6:
        r.m_Param.SetUTone(static_cast<VekBRawReadParam::_UTONE_METHOD>(value & 1), static_cast<uint16_t>(value * 3),
                           &curve, VekBRawReadParam::UTONE_TYPE_DEFAULT, value > 1 ? &curve : nullptr,
                           VekBRawReadParam::UTONE_TYPE_DEFAULT, nullptr, VekBRawReadParam::UTONE_TYPE_DEFAULT,
                           nullptr, VekBRawReadParam::UTONE_TYPE_DEFAULT);
        break;
      case 7: r.m_JPEGQuality = qualities[value]; break;
      default: r.m_Warning = value ? 0.25 * value : -1.0; break;
    }
    ASSERT_EQ(Develop(kept.get(), r), 0);
    auto fresh = Open();
    ASSERT_EQ(Develop(fresh.get(), r), 0);
    std::vector<unsigned char> a, b;
    ASSERT_TRUE(ChainRead(kept->m_spLastIS.PeekContents(), &a));
    ASSERT_TRUE(ChainRead(fresh->m_spLastIS.PeekContents(), &b));
    ASSERT_EQ(a, b);
  }
}

// A change of the JPEG simulation quality rebuilds the tail only: the cache before it keeps
// the image, so the stages above the cache are not read again.
TEST_F(DevelopISManagerChain, AJPEGQualityChangeReadsFromTheCache) {
  auto m = Open();
  m->SetCache(M::CACHE_OFF, M::CACHE_OFF, M::CACHE_OFF, M::CACHE_ON);
  ChainRequest r;
  r.m_Param = m->m_RawReadParam;
  ASSERT_EQ(r.m_Param.SetZoomFact(0.5), 0);
  r.m_JPEGQuality = 80;
  ASSERT_EQ(Develop(m.get(), r), 0);
  auto* zoom = dynamic_cast<VekEISFilterFZoom*>(m->m_spFZoom.PeekContents());
  ASSERT_NE(zoom, nullptr);
  // Every read of the zoom stage writes the rectangle it was opened on over this mark.
  const _VEKZRECT mark{-5, -5, -5, -5};
  zoom->m_RequestRectZoom = mark;
  std::vector<unsigned char> first, second;
  ASSERT_TRUE(ChainRead(m->m_spLastIS.PeekContents(), &first));
  EXPECT_FALSE(zoom->m_RequestRectZoom == mark);
  const VekEImageServer* cache = m->m_spCacheAfterZoom.PeekContents();
  const VekEImageServer* backEnd = m->m_spBackEnd.PeekContents();
  const VekEImageServer* jpeg = m->m_spJPEG.PeekContents();

  r.m_JPEGQuality = 60;
  ASSERT_EQ(Develop(m.get(), r), 0);
  EXPECT_EQ(m->m_spFZoom.PeekContents(), zoom);
  EXPECT_EQ(m->m_spCacheAfterZoom.PeekContents(), cache);
  EXPECT_EQ(m->m_spBackEnd.PeekContents(), backEnd);
  EXPECT_NE(m->m_spJPEG.PeekContents(), jpeg);
  zoom->m_RequestRectZoom = mark;
  ASSERT_TRUE(ChainRead(m->m_spLastIS.PeekContents(), &second));
  EXPECT_TRUE(zoom->m_RequestRectZoom == mark);
  // The simulation's quality shows in the picture.
  EXPECT_EQ(first.size(), second.size());
  EXPECT_NE(first, second);
}

TEST_F(DevelopISManagerChain, AutomaticPresetsGiveTheDisabledOnesBytes) {
  ChainRequest r;
  auto plain = Open(false);
  auto threaded = Open(true);
  r.m_Param = plain->m_RawReadParam;
  r.m_Format = 64;
  r.m_Orientation = 6;
  ASSERT_EQ(Develop(plain.get(), r), 0);
  ASSERT_EQ(Develop(threaded.get(), r), 0);
  std::vector<unsigned char> a, b;
  ASSERT_TRUE(ChainRead(plain->m_spLastIS.PeekContents(), &a));
  ASSERT_TRUE(ChainRead(threaded->m_spLastIS.PeekContents(), &b));
  EXPECT_EQ(a, b);
}

// The chain's end of the bilinear demosaic against the model of the raw-side tone stage, the
// demosaic, the tone stage after it and the back end, from the raw mosaic the input gives.
TEST_F(DevelopISManagerChainVRW, BilinearChainEqualsTheNumpyModel) {
  const std::string python = InputNumpyPython();
  if (python.empty()) TAVRIN_SKIP_OR_FAIL("no python with numpy (Debian package python3-numpy)");
  std::vector<std::string> runs;
  for (const ChainModelCase& c : kChainModelCases) {
    SCOPED_TRACE(c.what);
    auto manager = Open();
    manager->SetCache(M::CACHE_OFF, M::CACHE_OFF, M::CACHE_OFF, M::CACHE_OFF);
    ChainRequest r;
    r.m_Param = manager->m_RawReadParam;
    r.m_Param.m_DevelopMethod = static_cast<VekBRawReadParam::_DEVELOP_METHOD>(0);
    r.m_Param.m_DCMethod = static_cast<VekBRawReadParam::_DC_METHOD>(0);
    r.m_Param.m_SharpMethod = VekBRawReadParam::SHARP_OFF;
    r.m_Format = c.format;
    ChainModelProfile(c, &r.m_Param);
    ASSERT_EQ(Develop(manager.get(), r), 0);

    // The model covers every stage of the chain.
    std::vector<std::string> names;
    for (const std::string& n : GraphChainNames(manager->m_spLastIS.PeekContents()))
      if (n != "Unknown") names.push_back(n);
    const std::vector<std::string> want = {"VekEISInputBayerVRW", "VekEISDevelopNonlinear", "VekEISDevelopDemosaicBL",
                                           "VekEISDevelopNonlinear", "VekEImageServerFilterBackEnd", "VekEISFilterNop"};
    ASSERT_EQ(names, want);

    VekEImageServer* input = manager->m_spInputIS.PeekContents();
    ASSERT_NE(input, nullptr);
    ASSERT_EQ(input->GetPixelBytes(), 2);
    const VekZRect rect = input->GetImageValidRect();
    const int32_t width = rect.right - rect.left, height = rect.bottom - rect.top;
    // The demosaic reads one sample beyond the rectangle where the image has one.
    const VekZRect image = input->GetImageRect();
    const int32_t border[4] = {rect.left > image.left ? 1 : 0, rect.top > image.top ? 1 : 0,
                               rect.right < image.right ? 1 : 0, rect.bottom < image.bottom ? 1 : 0};
    std::vector<unsigned char> in, out;
    ASSERT_TRUE(GraphReadRect(input, VekZRect(rect.left - border[0], rect.top - border[1], rect.right + border[2],
                                              rect.bottom + border[3]),
                              &in));
    ASSERT_TRUE(ChainRead(manager->m_spLastIS.PeekContents(), &out));
    ASSERT_EQ(out.size(), static_cast<size_t>(width) * height * (c.format == 32 ? 4 : 8));

    // The 2 x 2 colours of the mosaic's first cell (0 red, 1 green, 2 blue) by the colour
    // address of its rows: 0 red then green, 1 green then red, 2 green then blue, 3 blue then green.
    const int32_t address = static_cast<int32_t>(input->GetColorAddress());
    const char* rowColours[4] = {"0,1", "1,0", "1,2", "2,1"};
    const int32_t first = static_cast<int32_t>(VekEDevelopColorAddressAt(address, rect.left, rect.top));
    const int32_t second = static_cast<int32_t>(VekEDevelopColorAddressAt(address, rect.left, rect.top + 1));
    ASSERT_TRUE(first >= 0 && first < 4 && second >= 0 && second < 4);
    const _VEKZPIXEL64 rawMax = input->GetPixelMaxValue();
    // The fixture's black levels reach the raw-side tone stage.
    for (double black : manager->m_NonlinearBlackLast) EXPECT_GT(black, 0.0);
    char raw[512];
    std::snprintf(raw, sizeof raw,
                  " --cfa %s,%s --raw-max %u,%u,%u --black %.17g,%.17g,%.17g --gains %.17g,%.17g,%.17g"
                  " --after-gains %.17g,%.17g,%.17g",
                  rowColours[first], rowColours[second], rawMax.b, rawMax.g, rawMax.r,
                  manager->m_NonlinearBlackLast[0], manager->m_NonlinearBlackLast[1], manager->m_NonlinearBlackLast[2],
                  manager->m_NonlinearGainR, manager->m_NonlinearGainB, manager->m_NonlinearGainG,
                  manager->m_NonlinearAfterGainR, manager->m_NonlinearAfterGainB, manager->m_NonlinearAfterGainG);
    // The back end's source range: the input's for the usual colour layout (1), else the raw
    // side brings the channels onto 0 .. 8190.
    const int32_t sourceMax = input->GetCFALayout() == 1 ? rawMax.b : 8190;
    const std::string name = std::to_string(c.format) + "_" + std::to_string(c.tone2) + ".bin";
    runs.push_back(ChainModelArguments(c, WriteFile("vrw_model_in_" + name, in),
                                       WriteFile("vrw_model_out_" + name, out), width, height, sourceMax) +
                   raw + " --border " + std::to_string(border[0]) + "," + std::to_string(border[1]) + "," +
                   std::to_string(border[2]) + "," + std::to_string(border[3]));
  }
  const std::string command = ChainModelCommand(python, runs);
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace

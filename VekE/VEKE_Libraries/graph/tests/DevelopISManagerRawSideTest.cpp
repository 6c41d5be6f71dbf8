// The raw side of the chain rebuild over generated VRW files: the tone stage's blacks and
// gains, when its stage is rebuilt, and the lines through it.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "GraphTestStandIns.h"
#include "GainMapTestSupport.h"
#include "DemosaicTestSupport.h"
#include "GraphTestSupport.h"
#include "InputTestSupport.h"
#include "VekEISFilterMultiplexer.h"
#include "VekEISFilterBandNR.h"
#include "VekEISFilterCromaNR.h"
#include "VekEISDevelopDemosaicHQ.h"
#include "VekEISFilterRB.h"
#include "VekEISFilterScanMax.h"
#include "VekEISFilterShading.h"
#include "VekEDevelopHostServices.h"
#include "VekEDevelopISManager.h"
#include "VekEISFilterKORVU.h"
#include "VekEDevelopStageFactory.h"
#include "VekEISDevelopDefects.h"
#include "VekEISDevelopSR2Bayer.h"
#include "VekEISDevelopTMC.h"
#include "VekEISThread.h"
#include "VekERawInfo.h"
#include "VekZGlobalFlags.h"
#include "VekEISDevelopNonlinear.h"
#include "VekEImageServerFilter.h"
#include "VekYPathSpec.h"
#include "VekZStorageMemory.h"
#include "TestSkip.h"
#include "TestFiles.h"

using M = VekEDevelopISManager;

namespace {


class DevelopISManagerRawSide : public InputEnvForTests {
 protected:
  void SetUp() override {
    InputEnvForTests::SetUp();
    RegisterGraphStandIns();
    TAVRIN_REQUIRE_NOTHING_MISSING(GraphFixtureMissing());
  }
  void TearDown() override {
    for (auto& m : m_Managers) m.reset();
    m_Storages.clear();
    ClearGraphStandIns();
    InputEnvForTests::TearDown();
  }
  // A manager (threads off) over the VRW file the generator makes with the arguments. With
  // black levels the camera's defaults lower the brightness by the largest of them; a
  // develop gain above 1 lowers the pixel maximum (4095) and the gain together.
  M* OpenVrw(const std::string& name, const std::string& arguments) {
    const std::string path = GraphFixture("make_vrw.py", name + ".VRW", arguments);
    EXPECT_FALSE(path.empty()) << arguments;
    if (path.empty()) return nullptr;
    m_Bytes.push_back(tavrintest::ReadFileBytes(path));
    m_Storages.push_back(std::make_unique<VekZStorageMemory>(m_Bytes.back().data(),
                                                             static_cast<uint32_t>(m_Bytes.back().size())));
    m_Managers.push_back(std::make_unique<M>());
    M* manager = m_Managers.back().get();
    manager->DisableMultiThread();
    VekYPathSpecA spec;
    spec.Set(("/nowhere/" + name + ".VRW").c_str());
    EXPECT_EQ(manager->Open(&spec, m_Storages.back().get(), 0), 0);
    return manager;
  }
  // Develops through the stages linked into the library after the raw side (the bilinear
  // demosaic, no DC pair, no sharpening).
  static int16_t Develop(M* manager, const VekBRawReadParam& param) {
    VekBRawReadParam linked = param;
    // RGB inputs are not demosaiced: their develop method only says their chroma level.
    const VekEImageServerInput* input = manager->m_spInputIS.PeekContents();
    if (!input || input->GetPixelFormat() != 48)
      linked.m_DevelopMethod = static_cast<VekBRawReadParam::_DEVELOP_METHOD>(0);
    linked.m_DCMethod = static_cast<VekBRawReadParam::_DC_METHOD>(0);
    linked.m_SharpMethod = VekBRawReadParam::SHARP_OFF;
    manager->SetDevelopParam(&linked, static_cast<M::_PIXEL_FORMAT>(-2), 1, 1);
    return manager->Modify(manager->m_RawReadParam, 0, 0);
  }
  // The end of the raw side: the demosaic's source, or the chain point after the demosaic
  // section where there is no demosaic (RGB inputs).
  static VekEImageServer* RawSideEnd(M* manager) {
    if (auto* demosaic = dynamic_cast<VekEImageServerFilter*>(manager->m_spDemosaicBL.PeekContents()))
      return demosaic->GetSrc();
    return manager->m_spLinearRAWInputIS.PeekContents();
  }
  static VekBRawReadParam GainParam(double wbR, double wbB, VekBRawReadParam::_BRIGHTNESS_METHOD brightness,
                                    double requested) {
    VekBRawReadParam param;
    param.SetWhiteBalance(VekBRawReadParam::WB_GAINS, &wbR, &wbB, nullptr, nullptr);
    param.SetBrightness(brightness, &requested, nullptr);
    return param;
  }

  // The setter calls the stand-ins of a row received since the last Clear, in order.
  static std::vector<std::string> Calls(VekEDevelopStageFactory::_STAGE_ID row) {
    std::vector<std::string> out;
    const std::string prefix = std::to_string(static_cast<int32_t>(row)) + ":";
    std::lock_guard<std::mutex> guard(GraphStandIns().lock);
    for (const std::string& call : GraphStandIns().calls)
      if (call.compare(0, prefix.size(), prefix) == 0) out.push_back(call.substr(prefix.size()));
    return out;
  }
  static void ClearCalls() {
    std::lock_guard<std::mutex> guard(GraphStandIns().lock);
    GraphStandIns().calls.clear();
  }
  // Every line of the server's valid area, one after the other.
  static std::vector<uint8_t> ReadAll(VekEImageServer* server) {
    std::vector<uint8_t> all;
    const VekZRect rect = server->GetImageValidRect();
    const _VEKZRECT r = rect;
    if (server->OpenSequentialRead(&r, nullptr) != 0) return all;
    std::vector<uint8_t> line(static_cast<size_t>(rect.Width()) * server->GetPixelBytes());
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
      if (server->GetLine(line.data()) != 0) break;
      all.insert(all.end(), line.begin(), line.end());
    }
    server->CloseSequentialRead();
    return all;
  }
  // The stages of the chain from its end back to its first server.
  static std::vector<VekEImageServer*> Chain(VekEImageServer* end) {
    std::vector<VekEImageServer*> chain;
    for (VekEImageServer* s = end; s;) {
      chain.push_back(s);
      auto* filter = dynamic_cast<VekEImageServerFilter*>(s);
      s = filter ? filter->GetSrc() : nullptr;
    }
    return chain;
  }
  static bool InChain(M* manager, VekEImageServer* stage) {
    if (!stage) return false;
    for (VekEImageServer* s : Chain(RawSideEnd(manager)))
      if (s == stage) return true;
    return false;
  }

  std::vector<std::vector<unsigned char>> m_Bytes;
  std::vector<std::unique_ptr<VekZStorageMemory>> m_Storages;
  std::vector<std::unique_ptr<M>> m_Managers;
};

// The defects stage on the raw side (hot pixels), before the tone stage and the red/blue shift.
void RawSideDefects(VekBRawReadParam* param) {
  const double hot[3] = {0.25, 0.5, 0.75};
  param->SetHotPixel(static_cast<VekBRawReadParam::_HOTPIXEL_METHOD>(1), &hot[0], &hot[1], &hot[2]);
}

// Puts a pass-through stage reporting the pixel format in place of the held defects stage,
// over the same source, so that a rebuild with the same list and hot-pixel values reuses it.
bool HoldDefectsStandIn(M* manager, int32_t format) {
  auto* held = dynamic_cast<VekEImageServerFilter*>(manager->m_spDefects.PeekContents());
  if (held == nullptr) return false;
  VekZObjContainer<VekEImageServer> standIn(new GraphStandInStage(VekEDevelopStageFactory::STAGE_COUNT, format));
  if (static_cast<GraphStandInStage*>(standIn.PeekContents())->SetSrc(held->GetSrc()) != 0) return false;
  manager->m_spDefects.ReleaseAndSet(standIn);
  return true;
}

TEST_F(DevelopISManagerRawSide, NonlinearBlacksComeFromTheBlackLevelsLessTheShift) {
  struct Row {
    double shift, red, green, blue;
  };
  // Maximum 4095; red 100, greens 40 and 60 (averaged), blue 20; the shift weighs 1.5 on
  // red, 1 / 1.5 on green and 1 on blue, and no black goes below 0.
  const Row rows[] = {
      {0.0, 100.0 / 4095, 50.0 / 4095, 20.0 / 4095},
      {0.01, 100.0 / 4095 - 0.015, 50.0 / 4095 - 0.01 / 1.5, 0.0},
      {0.05, 0.0, 0.0, 0.0},
  };
  M* manager = OpenVrw("blacks", "--ob 100,40,60,20 --develop-gain 8192");
  ASSERT_NE(manager, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shift);
    VekBRawReadParam param = GainParam(1.0, 1.0, VekBRawReadParam::BRIGHTNESS_GAIN, 1.0);
    param.m_OBShift = row.shift;
    ASSERT_EQ(Develop(manager, param), 0);
    EXPECT_NEAR(manager->m_NonlinearBlackLast[0], row.red, 1e-12);
    EXPECT_NEAR(manager->m_NonlinearBlackLast[1], row.green, 1e-12);
    EXPECT_NEAR(manager->m_NonlinearBlackLast[2], row.blue, 1e-12);
  }
  EXPECT_NEAR(manager->m_NonlinearBlackLast[0], 0.0, 0.0);
  // The first row's red black is the camera's 100 at 4095: about 0.0244.
  ASSERT_EQ(Develop(manager, GainParam(1.0, 1.0, VekBRawReadParam::BRIGHTNESS_GAIN, 1.0)), 0);
  EXPECT_NEAR(manager->m_NonlinearBlackLast[0], 0.0244, 5e-5);
}

TEST_F(DevelopISManagerRawSide, WhiteBalanceGainsByTheGainControl) {
  struct Row {
    M::_GAIN_CONTROL control;
    double r, b;
  };
  // 2 quantises to steps of 0.3 EV: 1.5 is 2^0.6 (log2 1.5 / 0.3 = 1.95 rounds to 2), 0.7 is
  // 2^-0.6 (-1.72 rounds to -2).
  const Row rows[] = {
      {M::GAIN_ALL, 1.5, 0.7},
      {M::GAIN_AUTO, std::pow(2.0, 0.6), std::pow(2.0, -0.6)},
      {M::GAIN_NONE, 1.0, 1.0},
  };
  M* manager = OpenVrw("wb", "--ob 0,0,0,0 --develop-gain 8192");
  ASSERT_NE(manager, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.control);
    ASSERT_EQ(manager->SetGainControlMethod(M::GAIN_ALL, row.control), 0);
    ASSERT_EQ(Develop(manager, GainParam(1.5, 0.7, VekBRawReadParam::BRIGHTNESS_GAIN, 1.0)), 0);
    EXPECT_NEAR(manager->m_NonlinearGainR, row.r, 1e-12);
    EXPECT_NEAR(manager->m_NonlinearGainB, row.b, 1e-12);
    EXPECT_NEAR(manager->m_NonlinearGainG, 1.0, 1e-12);
  }
}

TEST_F(DevelopISManagerRawSide, BrightnessGainByTheGainControl) {
  struct Row {
    M::_GAIN_CONTROL control;
    VekBRawReadParam::_BRIGHTNESS_METHOD method;
    double requested, gain;
  };
  // The generated camera's develop gain 1.5 is lowered with its maximum to 4 / 3: the
  // exposure gain e of method 3.
  const double e = 4.0 / 3.0;
  const Row rows[] = {
      {M::GAIN_ALL, VekBRawReadParam::BRIGHTNESS_BOTH, 2.0, 2.0 * e},
      {M::GAIN_NONE, VekBRawReadParam::BRIGHTNESS_BOTH, 2.0, 1.0},
      // Requested between 0.49 and 4.01: the exposure gain whatever the brightness gain.
      {M::GAIN_AUTO, VekBRawReadParam::BRIGHTNESS_BOTH, 2.0, e},
      {M::GAIN_AUTO, VekBRawReadParam::BRIGHTNESS_BOTH, 4.01, e},
      // Outside: doubled above 4.01, halved below 0.49, else the exposure gain itself.
      {M::GAIN_AUTO, VekBRawReadParam::BRIGHTNESS_BOTH, 5.0, 2.0 * e},
      {M::GAIN_AUTO, VekBRawReadParam::BRIGHTNESS_GAIN, 5.0, 2.0},
      {M::GAIN_AUTO, VekBRawReadParam::BRIGHTNESS_GAIN, 0.3, 0.5},
      {M::GAIN_AUTO, VekBRawReadParam::BRIGHTNESS_BOTH, 0.45, e},  // g = 0.6
  };
  M* manager = OpenVrw("brightness", "--ob 0,0,0,0");
  ASSERT_NE(manager, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.control << " " << row.method << " " << row.requested);
    ASSERT_EQ(manager->SetGainControlMethod(row.control, M::GAIN_ALL), 0);
    ASSERT_EQ(Develop(manager, GainParam(1.0, 1.0, row.method, row.requested)), 0);
    EXPECT_NEAR(manager->m_NonlinearGainG, row.gain, 1e-12);
  }
}

// A change of the tone stage's inputs rebuilds it and what follows; a change within the
// allowance, or none, keeps it and what is before it.
TEST_F(DevelopISManagerRawSide, NonlinearIsRebuiltOnlyWhenItsValuesChange) {
  M* manager = OpenVrw("identity", "--ob 100,40,60,20");
  ASSERT_NE(manager, nullptr);
  ASSERT_EQ(manager->SetMultiThread(M::AFTER_BAYER_INPUT, 1), 0);
  ASSERT_EQ(manager->SetGainControlMethod(M::GAIN_ALL, M::GAIN_ALL), 0);
  ASSERT_EQ(Develop(manager, GainParam(1.5, 1.2, VekBRawReadParam::BRIGHTNESS_GAIN, 1.0)), 0);
  VekEImageServer* stage = manager->m_spNonlinear.PeekContents();
  VekEISThread* thread = manager->m_spThreadIS[M::AFTER_BAYER_INPUT].PeekContents();
  VekEImageServer* defects = manager->m_spDefects.PeekContents();  // the camera's defect list
  ASSERT_NE(stage, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_NE(defects, nullptr);
  EXPECT_EQ(RawSideEnd(manager), stage);
  EXPECT_EQ(dynamic_cast<VekEImageServerFilter*>(stage)->GetSrc(), defects);
  EXPECT_EQ(dynamic_cast<VekEImageServerFilter*>(defects)->GetSrc(), thread);

  // Within the relative allowance of 1e-10: the same stage.
  ASSERT_EQ(Develop(manager, GainParam(1.5 * (1.0 + 1e-12), 1.2, VekBRawReadParam::BRIGHTNESS_GAIN, 1.0)), 0);
  EXPECT_EQ(manager->m_spNonlinear.PeekContents(), stage);
  EXPECT_EQ(RawSideEnd(manager), stage);

  // A real change: a new stage at the end, the stages before it kept.
  ASSERT_EQ(Develop(manager, GainParam(1.6, 1.2, VekBRawReadParam::BRIGHTNESS_GAIN, 1.0)), 0);
  VekEImageServer* rebuilt = manager->m_spNonlinear.PeekContents();
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_NE(rebuilt, stage);
  EXPECT_EQ(RawSideEnd(manager), rebuilt);
  EXPECT_EQ(manager->m_spThreadIS[M::AFTER_BAYER_INPUT].PeekContents(), thread);
  EXPECT_EQ(manager->m_spDefects.PeekContents(), defects);
  EXPECT_EQ(dynamic_cast<VekEImageServerFilter*>(rebuilt)->GetSrc(), defects);
  EXPECT_NEAR(manager->m_NonlinearGainR, 1.6, 1e-12);

  // A point of the tone correction's curve changed: rebuilt as well.
  VekBRawReadParam param = GainParam(1.6, 1.2, VekBRawReadParam::BRIGHTNESS_GAIN, 1.0);
  VekZColorNonlinear correction = param.GetNonLinearCorrection();
  const _VEKZVECTOR2 points[3] = {{0.0, 0.0}, {0.5, 0.6}, {1.0, 1.0}};
  correction.m_LineG.SetPoint(points, 3, 0);
  param.SetNonLinearCorrection(&correction);
  ASSERT_EQ(Develop(manager, param), 0);
  VekEImageServer* curved = manager->m_spNonlinear.PeekContents();
  EXPECT_NE(curved, rebuilt);
  const _VEKZVECTOR2 moved[3] = {{0.0, 0.0}, {0.5, 0.61}, {1.0, 1.0}};
  correction.m_LineG.SetPoint(moved, 3, 0);
  param.SetNonLinearCorrection(&correction);
  ASSERT_EQ(Develop(manager, param), 0);
  EXPECT_NE(manager->m_spNonlinear.PeekContents(), curved);

  // Nothing left to do (no black, unit gains, no curve): no tone stage.
  VekBRawReadParam none = GainParam(1.0, 1.0, VekBRawReadParam::BRIGHTNESS_GAIN, 1.0);
  M* flat = OpenVrw("flat", "--ob 0,0,0,0");
  ASSERT_NE(flat, nullptr);
  ASSERT_EQ(Develop(flat, none), 0);
  EXPECT_EQ(flat->m_spNonlinear.PeekContents(), nullptr);
  EXPECT_EQ(RawSideEnd(flat), flat->m_spDefects.PeekContents());  // the camera's defect list
}

// The chain's lines: each input sample less its channel's black, times its gains, over the
// range left above the largest black (the tone stage's normalising).
TEST_F(DevelopISManagerRawSide, LinesThroughTheInputAndTheToneStage) {
  M* manager = OpenVrw("trace", "--ob 100,40,60,20 --develop-gain 8192");
  ASSERT_EQ(manager->SetGainControlMethod(M::GAIN_ALL, M::GAIN_ALL), 0);
  ASSERT_NE(manager, nullptr);
  const double wbR = 1.5, wbB = 1.25, g = 1.2;
  ASSERT_EQ(Develop(manager, GainParam(wbR, wbB, VekBRawReadParam::BRIGHTNESS_GAIN, g)), 0);
  VekZObjContainer<VekEImageServer> end(RawSideEnd(manager));
  ASSERT_EQ(end.PeekContents(), manager->m_spNonlinear.PeekContents());
  VekEImageServer* input = manager->m_spInputIS.PeekContents();
  const VekZRect rect = input->GetImageValidRect();
  const int32_t width = rect.Width();
  const _VEKZPIXEL64 max = input->GetPixelMaxValue();
  ASSERT_EQ(max.r, 4095);
  ASSERT_EQ(input->GetPixelFormat(), 17);

  // The tone stage reads the defects stage (the fixture's defect lists), whose lines are the
  // input's with the listed samples repaired.
  VekEImageServer* before = manager->m_spDefects.PeekContents();
  ASSERT_NE(before, nullptr);
  std::vector<std::vector<uint16_t>> in, out;
  for (VekEImageServer* server : {before, end.PeekContents()}) {
    auto& rows = server == before ? in : out;
    const _VEKZRECT r = rect;
    ASSERT_EQ(server->OpenSequentialRead(&r, nullptr), 0);
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
      rows.emplace_back(static_cast<size_t>(width));
      ASSERT_EQ(server->GetLine(rows.back().data()), 0);
    }
    server->CloseSequentialRead();
  }
  const double black[3] = {100.0 / 4095, 50.0 / 4095, 20.0 / 4095};  // red, green, blue
  // The common gain is the camera-lowered brightness: g x (4095 - 100) / 4095.
  EXPECT_NEAR(manager->m_NonlinearGainG, g * 3995.0 / 4095.0, 1e-12);
  EXPECT_NEAR(manager->m_NonlinearGainR, wbR, 1e-12);
  EXPECT_NEAR(manager->m_NonlinearGainB, wbB, 1e-12);
  const double common = manager->m_NonlinearGainG / (1.0 - black[0]);
  const int32_t address = static_cast<int32_t>(input->GetColorAddress());
  int32_t compared = 0;
  for (size_t y = 0; y < in.size(); ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const int32_t phase = VekZBV2TypeDefine::PhaseAt(address, x + rect.left, static_cast<int32_t>(y) + rect.top);
      const int32_t channel = phase == 0 ? 0 : phase == 3 ? 2 : 1;
      const double gain = channel == 0 ? wbR * common : channel == 2 ? wbB * common : common;
      const double v = in[y][x] / 4095.0;
      const double want = v <= black[channel] ? 0.0 : std::min(65535.0, (v - black[channel]) * gain * 4095.0);
      EXPECT_NEAR(out[y][x], want, 1.0) << "x " << x << " y " << y << " in " << in[y][x];
      ++compared;
    }
  }
  EXPECT_GT(compared, 0);
}

using F = VekEDevelopStageFactory;

// The hot-pixel method of the parameters chooses the removal level; the values go to the
// stage as (second, first, third); methods 6 to 9 keep the level of the last build, 10 takes
// the camera's record.
TEST_F(DevelopISManagerRawSide, HotPixelLevelsAndValues) {
  struct Row {
    int32_t method;
    double a, b, c;
    uint8_t rawValid;
    int32_t rawCode;
    int32_t level;
    double v0, v1, v2;
  };
  const Row rows[] = {
      {1, 0.25, 0.5, 0.75, 0, 0, 11, 0.5, 0.25, 0.75},  {2, 0.25, 0.5, 0.75, 0, 0, 12, 0.5, 0.25, 0.75},
      {3, 1, 2, 3, 0, 0, 22, 2, 1, 3},                   {4, 1, 2, 3, 0, 0, 23, 2, 1, 3},
      {5, 1, 2, 3, 0, 0, 33, 2, 1, 3},
      {7, 4, 5, 6, 0, 0, 33, 5, 4, 6},                   // the level of the build before
      {10, 4, 5, 6, 1, 2, 12, 8, 7, 9},                  // the record's code 2 and values 7, 8, 9
      {10, 4, 5, 6, 1, 0, 0, 5, 4, 6},                   // code 0: level 0, the parameters' values
      {10, 4, 5, 6, 0, 3, 0, 5, 4, 6},                   // no record: level 0
      {0, 9, 9, 9, 0, 0, 0, 5, 4, 6},                    // off: the values of the build before
  };
  M* manager = OpenVrw("hotpixel", "--ob 100,40,60,20");
  ASSERT_NE(manager, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "method " << row.method << " record " << int(row.rawValid));
    VekERawInfo* raw = manager->GetRawInfo();
    ASSERT_NE(raw, nullptr);
    raw->m_bHotPixelModeValid = row.rawValid;
    raw->m_HotPixelMode = row.rawCode;
    raw->m_HotPixelValues[0] = 7;
    raw->m_HotPixelValues[1] = 8;
    raw->m_HotPixelValues[2] = 9;
    VekBRawReadParam param = GainParam(1.0, 1.0, VekBRawReadParam::BRIGHTNESS_GAIN, 1.0);
    param.SetHotPixel(static_cast<VekBRawReadParam::_HOTPIXEL_METHOD>(row.method), &row.a, &row.b, &row.c);
    ClearCalls();
    manager->SetWarning(static_cast<double>(&row - rows), 0, 0);  // the record changed, not the parameters
    ASSERT_EQ(Develop(manager, param), 0);
    EXPECT_EQ(manager->m_RemoveHotPixelLevelLast, row.level);
    EXPECT_EQ(manager->m_HotPixelParamLast[0], row.v0);
    EXPECT_EQ(manager->m_HotPixelParamLast[1], row.v1);
    EXPECT_EQ(manager->m_HotPixelParamLast[2], row.v2);
    // The camera's defect list keeps the stage in the chain whatever the level.
    ASSERT_NE(manager->m_spDefects.PeekContents(), nullptr);
    EXPECT_TRUE(InChain(manager, manager->m_spDefects.PeekContents()));
    EXPECT_EQ(manager->m_PixelDefects.GetCount(), raw->m_Defects.GetCount());
    const auto* stage = dynamic_cast<const VekEISDevelopDefects*>(manager->m_spDefects.PeekContents());
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->m_PixelDefects.GetCount(), raw->m_Defects.GetCount());
    EXPECT_EQ(stage->m_RemoveLevel, row.level);
    EXPECT_EQ(stage->m_DarkFact, row.v0);
    EXPECT_EQ(stage->m_BrightFact, row.v1);
    EXPECT_EQ(stage->m_MarginFact, row.v2);
  }
  // The same values again: the stage is kept and given nothing.
  VekEImageServer* defects = manager->m_spDefects.PeekContents();
  ClearCalls();
  manager->SetWarning(1, 2, 3);  // marks the manager modified
  ASSERT_EQ(manager->Modify(manager->m_RawReadParam, 0, 0), 0);
  EXPECT_EQ(manager->m_spDefects.PeekContents(), defects);
}

// A VRW whose defect lists' positions hold a stamped hot value: the defects stage the manager
// makes repairs them as the numpy model of the stage does (listed defects alone, and with the
// hot-pixel removal at level 33), from the input's own lines and the raw information's list.
TEST_F(DevelopISManagerRawSide, StampedDefectsAreRepairedAsModelled) {
  if (tavrintest::NumpyPython() == nullptr) {
    TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  }
  M* manager = OpenVrw("stamped", "--ob 0,0,0,0 --stamp-defects 4095");
  ASSERT_NE(manager, nullptr);
  const struct {
    int32_t method;
    double bright, dark, margin;
    int32_t level;
  } rows[] = {{0, 0, 0, 0, 0}, {5, 0.9, 0.02, 0.5, 33}};
  const std::string folder = std::string(TAVRIN_BINARY_DIR) + "/veke_graph_model";
  std::system(("mkdir -p '" + folder + "'").c_str());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.method);
    VekBRawReadParam param = GainParam(1.0, 1.0, VekBRawReadParam::BRIGHTNESS_GAIN, 1.0);
    param.SetHotPixel(static_cast<VekBRawReadParam::_HOTPIXEL_METHOD>(row.method), &row.bright, &row.dark,
                      &row.margin);
    ASSERT_EQ(Develop(manager, param), 0);
    VekEImageServer* input = manager->m_spInputIS.PeekContents();
    VekEImageServer* defects = manager->m_spDefects.PeekContents();
    ASSERT_NE(defects, nullptr);
    const VekZRect rect = input->GetImageRect();
    ASSERT_EQ(rect.left, 0);
    ASSERT_EQ(rect.top, 0);
    const int32_t width = rect.Width(), height = rect.Height();
    std::vector<uint16_t> in(static_cast<size_t>(width) * height), out(in.size());
    for (VekEImageServer* server : {input, defects}) {
      uint16_t* lines = server == input ? in.data() : out.data();
      const _VEKZRECT r = rect;
      ASSERT_EQ(server->OpenSequentialRead(&r, nullptr), 0);
      for (int32_t y = 0; y < height; ++y) ASSERT_EQ(server->GetLine(lines + static_cast<size_t>(y) * width), 0);
      server->CloseSequentialRead();
    }
    const VekZPixelDefects& list = manager->GetRawInfo()->m_Defects;
    ASSERT_GT(list.GetCount(), 5);
    const std::string base = folder + "/stamped" + std::to_string(row.method);
    {
      std::ofstream f(base + ".in", std::ios::binary);
      f.write(reinterpret_cast<const char*>(in.data()), static_cast<std::streamsize>(in.size() * 2));
      std::ofstream t(base + ".table");
      t << width - 1 << " " << height - 1 << "\n";
      for (int32_t i = 0; i < list.GetCount(); ++i) {
        t << list.GetPoint(i).column << " " << list.GetPoint(i).row << "\n";
        EXPECT_EQ(in[static_cast<size_t>(list.GetPoint(i).row) * width + list.GetPoint(i).column], 4095);
      }
      std::ofstream j(base + ".jobs");
      j << width << " " << height << " " << static_cast<int32_t>(input->GetColorAddress()) << " " << row.level << " "
        << row.dark << " " << row.bright << " " << row.margin << " " << input->GetPixelMaxValue().g << " 0 0 "
        << width << " " << height << " " << base << ".in " << base << ".table " << base << ".out\n";
    }
    const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                                "/VekE/VEKE_Libraries/rawdevelop/tests/model/defects_model.py' '" + base + ".jobs'";
    ASSERT_EQ(0, std::system(command.c_str()));
    const std::vector<uint8_t> want = tavrintest::ReadFileBytes(base + ".out");
    ASSERT_EQ(want.size(), out.size() * 2);
    int32_t repaired = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(want[2 * i] | want[2 * i + 1] << 8, out[i]) << "x " << i % width << " y " << i / width;
      repaired += out[i] != in[i];
    }
    EXPECT_GE(repaired, list.GetCount());
  }
}

TEST_F(DevelopISManagerRawSide, TMCMethodsAndDirections) {
  struct Row {
    VekBRawReadParam::_TMC_METHOD method;
    int32_t direction, fact, factGb;
    int16_t status;
    bool stage;
  };
  const Row rows[] = {
      {VekBRawReadParam::TMC_EXPLICIT, 4, 5, 6, 0, true},
      {VekBRawReadParam::TMC_DEFAULT, 0, 0, 0, 0, false},  // the camera's record: both factors 0
      {VekBRawReadParam::TMC_OFF, 0, 0, 0, 0, false},
      {VekBRawReadParam::TMC_EXPLICIT, 4, 0, 0, 0, false},
      {VekBRawReadParam::TMC_EXPLICIT, 3, 5, 6, -1, false},  // only the vertical correction exists
      {static_cast<VekBRawReadParam::_TMC_METHOD>(3), 4, 5, 6, -1, false},
  };
  M* manager = OpenVrw("tmc", "--ob 100,40,60,20");
  ASSERT_NE(manager, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "method " << row.method << " direction " << row.direction);
    VekBRawReadParam param = GainParam(1.0, 1.0, VekBRawReadParam::BRIGHTNESS_GAIN, 1.0);
    param.SetTMC(row.method, &row.direction, &row.fact, &row.factGb);
    ClearCalls();
    ASSERT_EQ(Develop(manager, param), row.status);
    if (row.status != 0) continue;
    EXPECT_EQ(manager->m_spTMC.PeekContents() != nullptr, row.stage);
    if (row.stage) {
      EXPECT_TRUE(InChain(manager, manager->m_spTMC.PeekContents()));
      const auto* tmc = dynamic_cast<const VekEISDevelopTMC*>(manager->m_spTMC.PeekContents());
      ASSERT_NE(tmc, nullptr);
      EXPECT_EQ(tmc->m_Fact, 5);
      EXPECT_EQ(tmc->m_FactGb, 6);
    }
  }
}

// A stage whose connection or setter failed is not kept: the next rebuild, even one whose
// values equal those of the last good build, makes and connects a new stage.
TEST_F(DevelopISManagerRawSide, AFailedStageIsNeverReused) {
  M* manager = OpenVrw("released", "--ob 100,40,60,20");
  ASSERT_NE(manager, nullptr);
  auto tmc = [](int32_t a, int32_t b) {
    VekBRawReadParam param = GainParam(1.0, 1.0, VekBRawReadParam::BRIGHTNESS_GAIN, 1.0);
    const int32_t direction = 4;
    param.SetTMC(VekBRawReadParam::TMC_EXPLICIT, &direction, &a, &b);
    return param;
  };
  VekBRawReadParam good = tmc(1, 2);
  RawSideDefects(&good);
  ASSERT_EQ(Develop(manager, good), 0);
  // The held defects stage, which the next rebuild reuses (same list and values), delivers
  // another pixel format: the TMC stage refuses it as its source and the rebuild fails.
  ASSERT_TRUE(HoldDefectsStandIn(manager, 47));
  VekBRawReadParam failing = tmc(3, 4);
  RawSideDefects(&failing);
  EXPECT_EQ(Develop(manager, failing), -1);
  EXPECT_EQ(manager->m_spTMC.PeekContents(), nullptr);
  manager->m_spDefects.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  ASSERT_EQ(Develop(manager, good), 0);
  auto* stage = dynamic_cast<VekEImageServerFilter*>(manager->m_spTMC.PeekContents());
  ASSERT_NE(stage, nullptr);
  EXPECT_NE(stage->GetSrc(), nullptr);
  EXPECT_TRUE(InChain(manager, stage));

  // RB: a stage that cannot be set up (here: the defects stage before it delivers demosaiced
  // pixels, which the tone stage takes and the RB stage refuses) is left out, and the next
  // rebuild makes it.
  auto rb = [](double linearR, bool defects = false) {
    VekBRawReadParam param = GainParam(1.0, 1.0, VekBRawReadParam::BRIGHTNESS_GAIN, 1.0);
    const double adopt = 0.5, linearB = 0.25;
    param.SetRBAberration(static_cast<VekBRawReadParam::_RB_METHOD>(3), &adopt, &adopt, nullptr, nullptr, &linearR,
                          &linearB);
    if (defects) RawSideDefects(&param);
    return param;
  };
  ASSERT_EQ(Develop(manager, rb(0.1, true)), 0);
  ASSERT_TRUE(InChain(manager, manager->m_spRB.PeekContents()));
  ASSERT_TRUE(HoldDefectsStandIn(manager, 4010));
  // Those pixels, passed on by a new thread stage after it (which makes every later stage
  // anew), then fail a later stage: the rebuild's status.
  manager->m_bThreadEnable[M::AFTER_TMC] = 1;
  EXPECT_NE(Develop(manager, rb(0.2, true)), 0);
  manager->m_bThreadEnable[M::AFTER_TMC] = 0;
  EXPECT_EQ(manager->m_spRB.PeekContents(), nullptr);
  EXPECT_EQ(manager->m_RBLinearFactRLast, 0.1);
  manager->m_spDefects.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  ASSERT_EQ(Develop(manager, rb(0.1)), 0);
  EXPECT_TRUE(InChain(manager, manager->m_spRB.PeekContents()));
  const auto* made = dynamic_cast<const VekEISFilterRB*>(manager->m_spRB.PeekContents());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->m_ZoomQuality, 5);
  EXPECT_EQ(made->m_AdoptFactR, 0.5);
  EXPECT_EQ(made->m_LinearFactR, 0.1);
  EXPECT_EQ(made->m_LinearFactB, 0.25);
}

// The cache after TMC serves the lines of the chain before it unchanged.
TEST_F(DevelopISManagerRawSide, CacheAfterTMCPassesTheChainsLinesOn) {
  M* manager = OpenVrw("cache", "--ob 100,40,60,20");
  ASSERT_NE(manager, nullptr);
  const VekBRawReadParam param = GainParam(1.5, 1.25, VekBRawReadParam::BRIGHTNESS_GAIN, 1.0);
  ASSERT_EQ(manager->SetCache(M::CACHE_OFF, M::CACHE_AUTO, M::CACHE_AUTO, M::CACHE_AUTO), 0);
  ASSERT_EQ(Develop(manager, param), 0);
  EXPECT_EQ(manager->m_spCacheAfterTMC.PeekContents(), nullptr);
  const std::vector<uint8_t> plain = ReadAll(RawSideEnd(manager));
  ASSERT_FALSE(plain.empty());

  // Automatic: the raw input reads rows cheaply, so no cache.
  ASSERT_EQ(manager->SetCache(M::CACHE_AUTO, M::CACHE_AUTO, M::CACHE_AUTO, M::CACHE_AUTO), 0);
  ASSERT_EQ(Develop(manager, param), 0);
  EXPECT_EQ(manager->m_spCacheAfterTMC.PeekContents(), nullptr);

  const uint32_t pos = M::GetGlobalCachePos();
  M::SetGlobalCache(0, 2147483647);
  ASSERT_EQ(manager->SetCache(M::CACHE_ON, M::CACHE_AUTO, M::CACHE_AUTO, M::CACHE_AUTO), 0);
  ASSERT_EQ(Develop(manager, param), 0);
  VekEImageServerFilterCache* cache = manager->m_spCacheAfterTMC.PeekContents();
  ASSERT_NE(cache, nullptr);
  EXPECT_TRUE(InChain(manager, cache));
  EXPECT_EQ(cache->m_pGlobalCache, nullptr);
  EXPECT_EQ(ReadAll(RawSideEnd(manager)), plain);
  EXPECT_EQ(ReadAll(RawSideEnd(manager)), plain);  // from the cache this time

  // With its bit in the global cache mask a new cache stage gets the global cache (a file
  // read from memory has no key for it, so nothing is read here).
  M::SetGlobalCache(4, 2147483647);
  ASSERT_EQ(manager->SetCache(M::CACHE_OFF, M::CACHE_AUTO, M::CACHE_AUTO, M::CACHE_AUTO), 0);
  ASSERT_EQ(manager->Modify(manager->m_RawReadParam, 0, 0), 0);
  ASSERT_EQ(manager->SetCache(M::CACHE_ON, M::CACHE_AUTO, M::CACHE_AUTO, M::CACHE_AUTO), 0);
  ASSERT_EQ(manager->Modify(manager->m_RawReadParam, 0, 0), 0);
  ASSERT_NE(manager->m_spCacheAfterTMC.PeekContents(), nullptr);
  EXPECT_EQ(manager->m_spCacheAfterTMC.PeekContents()->m_pGlobalCache, &M::m_GlobalCacheMan4AfterTMC);
  manager->Close();
  M::SetGlobalCache(pos, 2147483647);
}

// With every global switch off a plain raw input gets none of the input stages; the
// switches bring in the maximum scan and the active-area crop.
TEST_F(DevelopISManagerRawSide, InputStagesByTheGlobalSwitches) {
  M* manager = OpenVrw("inputs", "--ob 100,40,60,20");
  ASSERT_NE(manager, nullptr);
  const VekBRawReadParam param = GainParam(1.0, 1.0, VekBRawReadParam::BRIGHTNESS_GAIN, 1.0);
  ASSERT_EQ(Develop(manager, param), 0);
  for (VekEImageServer* stage : {manager->m_spImageRect.PeekContents(), manager->m_spInterGrad.PeekContents(),
                                 manager->m_spH2S45.PeekContents(), manager->m_spPanaRemoveBlack.PeekContents(),
                                 static_cast<VekEImageServer*>(manager->m_spScanMax.PeekContents()),
                                 static_cast<VekEImageServer*>(manager->m_spMultiplexer.PeekContents())})
    EXPECT_EQ(stage, nullptr);

  // The generated camera's develop gain 1.5 asks for the scan of its real maximum.
  VekZGlobalFlags::m_bSupportScanMax = 1;
  ClearCalls();
  manager->SetWarning(1, 2, 3);
  const int16_t status = manager->Modify(manager->m_RawReadParam, 0, 0);
  VekZGlobalFlags::m_bSupportScanMax = 0;
  ASSERT_EQ(status, 0);
  ASSERT_NE(manager->m_spScanMax.PeekContents(), nullptr);
  EXPECT_TRUE(InChain(manager, manager->m_spScanMax.PeekContents()));
  EXPECT_EQ(manager->m_spScanMax.PeekContents()->m_pGlobalCache, nullptr);
  const auto* scan = VekEISFilterScanMax::Cast(manager->m_spScanMax.PeekContents());
  ASSERT_NE(scan, nullptr);
  EXPECT_EQ(scan->m_MaxFactor, 1.0);  // the input's scan value
  // Scan done: the stage the rebuild made before is dropped again with the switch.
  manager->SetWarning(3, 2, 1);
  ASSERT_EQ(manager->Modify(manager->m_RawReadParam, 0, 0), 0);
  EXPECT_EQ(manager->m_spScanMax.PeekContents(), nullptr);

  // An active area smaller than the image is cropped only with the switch (the input's
  // colour-filter layout is the ordinary one).
  const VekZRect image = manager->m_spInputIS.PeekContents()->GetImageRect();
  const _VEKZRECT active = {image.left + 2, image.top + 4, image.right - 6, image.bottom - 2};
  ASSERT_EQ(manager->m_spInputIS.PeekContents()->SetImageActiveRect(&active), 0);
  manager->SetWarning(1, 1, 1);
  ASSERT_EQ(manager->Modify(manager->m_RawReadParam, 0, 0), 0);
  EXPECT_EQ(manager->m_spImageRect.PeekContents(), nullptr);
  VekZGlobalFlags::m_bSupportVekEActiveRect = 1;
  manager->SetWarning(2, 2, 2);
  const int16_t croppedStatus = manager->Modify(manager->m_RawReadParam, 0, 0);
  VekZGlobalFlags::m_bSupportVekEActiveRect = 0;
  ASSERT_EQ(croppedStatus, 0);
  ASSERT_NE(manager->m_spImageRect.PeekContents(), nullptr);
  EXPECT_TRUE(InChain(manager, manager->m_spImageRect.PeekContents()));
  EXPECT_EQ(RawSideEnd(manager)->GetImageRect(), VekZRect(active.left, active.top, active.right,
                                                                         active.bottom));
  // Without the switch again the crop is dropped and everything after it made anew.
  VekEImageServer* tone = manager->m_spNonlinear.PeekContents();
  manager->SetWarning(3, 3, 3);
  ASSERT_EQ(manager->Modify(manager->m_RawReadParam, 0, 0), 0);
  EXPECT_EQ(manager->m_spImageRect.PeekContents(), nullptr);
  EXPECT_NE(manager->m_spNonlinear.PeekContents(), tone);
}

TEST_F(DevelopISManagerRawSide, ShadingMethods) {
  const _VEKZVECTOR2 points[2] = {{0.0, 1.0}, {1.0, 0.5}};
  VekZCnvPolyLine curve;
  curve.SetPoint(points, 2, 0);
  // The stage each row must give, set up as the manager sets it up (null: no stage).
  using Want = std::function<void(VekEISFilterShading*)>;
  struct Row {
    int32_t method;
    double factor, angle;
    int16_t status;
    Want want;
  };
  const Row rows[] = {
      {2, 0.5, 0.0, 0, [&](VekEISFilterShading* s) { s->Set(0.5, &curve, &curve, &curve); }},
      {2, 0.0, 0.0, 0, nullptr},  // no factor: no stage
      {4, 0.5, 30.0, 0, [](VekEISFilterShading* s) {
         s->SetCos4(0.5, 30.0);
         s->SetCenterFact(0.5, 0.5);
       }},
      {4, 0.5, 0.0, 0, nullptr},
      {10, 0.5, 0.0, 0, nullptr},  // the camera gives no shading curves
      // The camera's sensor size 21.6 (doubled) and focal length 35.
      {3, 0.5, 0.0, 0, [](VekEISFilterShading* s) { s->SetCos4(0.5, 43.2, 35.0); }},
      {7, 0.5, 0.0, -1, nullptr},
  };
  M* manager = OpenVrw("shading", "--ob 100,40,60,20");
  ASSERT_NE(manager, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "method " << row.method << " factor " << row.factor);
    VekBRawReadParam param = GainParam(1.0, 1.0, VekBRawReadParam::BRIGHTNESS_GAIN, 1.0);
    param.SetShading(static_cast<VekBRawReadParam::_SHADING_METHOD>(row.method), &row.factor, &curve, &curve,
                     &curve, &row.angle, nullptr, nullptr);
    param.m_ShadingMethod = static_cast<VekBRawReadParam::_SHADING_METHOD>(row.method);  // 7 is stored as 0
    ASSERT_EQ(Develop(manager, param), row.status);
    if (row.status != 0) continue;
    const auto* stage = dynamic_cast<const VekEISFilterShading*>(manager->m_spShadingRaw.PeekContents());
    EXPECT_EQ(stage != nullptr, row.want != nullptr);
    EXPECT_EQ(InChain(manager, manager->m_spShadingRaw.PeekContents()), row.want != nullptr);
    if (!stage || !row.want) continue;
    VekEISFilterShading want;
    row.want(&want);
    EXPECT_EQ(stage->m_bSameBGR, want.m_bSameBGR);
    EXPECT_TRUE(stage->m_ShadingB == want.m_ShadingB);
    EXPECT_TRUE(stage->m_ShadingG == want.m_ShadingG);
    EXPECT_TRUE(stage->m_ShadingR == want.m_ShadingR);
    EXPECT_EQ(stage->m_CenterFactWidth, want.m_CenterFactWidth);
    EXPECT_EQ(stage->m_CenterFactHeight, want.m_CenterFactHeight);
  }
  // Shading after the exposure stage: none on the raw side.
  VekBRawReadParam param = GainParam(1.0, 1.0, VekBRawReadParam::BRIGHTNESS_GAIN, 1.0);
  const double factor = 0.5;
  param.SetShading(static_cast<VekBRawReadParam::_SHADING_METHOD>(2), &factor, &curve, &curve, &curve, nullptr,
                   nullptr, nullptr);
  ASSERT_EQ(Develop(manager, param), 0);
  ASSERT_NE(manager->m_spShadingRaw.PeekContents(), nullptr);
  ASSERT_EQ(M::SetShadingMethod(M::SHADING_AFTER_EXPOSURE), 0);
  manager->SetWarning(1, 2, 3);
  const int16_t status = manager->Modify(manager->m_RawReadParam, 0, 0);
  M::SetShadingMethod(M::SHADING_RAW);
  ASSERT_EQ(status, 0);
  EXPECT_FALSE(InChain(manager, manager->m_spShadingRaw.PeekContents()));
}

TEST_F(DevelopISManagerRawSide, RBMethods) {
  M* manager = OpenVrw("rb", "--ob 100,40,60,20");
  ASSERT_NE(manager, nullptr);
  const _VEKZVECTOR2 points[2] = {{0.0, 0.0}, {1.0, 0.001}};
  VekZCnvPolyLine curve;
  curve.SetPoint(points, 2, 0);
  auto rb = [&](int32_t method, double adopt) {
    VekBRawReadParam param = GainParam(1.0, 1.0, VekBRawReadParam::BRIGHTNESS_GAIN, 1.0);
    const double linear = 0.125;
    param.SetRBAberration(static_cast<VekBRawReadParam::_RB_METHOD>(method), &adopt, &adopt, &curve, &curve, &linear,
                          &linear);
    return param;
  };
  const auto rbStage = [manager] { return dynamic_cast<const VekEISFilterRB*>(manager->m_spRB.PeekContents()); };
  ASSERT_EQ(Develop(manager, rb(2, 0.5)), 0);
  ASSERT_NE(rbStage(), nullptr);
  EXPECT_EQ(rbStage()->m_ZoomQuality, 5);
  EXPECT_EQ(rbStage()->m_AdoptFactR, 0.5);
  EXPECT_EQ(rbStage()->m_AdoptFactB, 0.5);
  EXPECT_GT(rbStage()->m_CurveR.GetCount(), 2) << "the curve, re-sampled";
  VekEImageServer* stage = manager->m_spRB.PeekContents();
  EXPECT_TRUE(InChain(manager, stage));
  // Method 1 leaves the stage in the manager but not in the chain.
  ASSERT_EQ(Develop(manager, rb(1, 0.5)), 0);
  EXPECT_EQ(manager->m_spRB.PeekContents(), stage);
  EXPECT_FALSE(InChain(manager, stage));
  // Method 3 without adoption factors still places a stage, set up linearly.
  ASSERT_EQ(Develop(manager, rb(3, 0.0)), 0);
  ASSERT_NE(rbStage(), nullptr);
  EXPECT_EQ(rbStage()->m_ZoomQuality, 5);
  EXPECT_EQ(rbStage()->m_AdoptFactR, 0.0);
  EXPECT_EQ(rbStage()->m_LinearFactR, 0.125);
  EXPECT_EQ(rbStage()->m_LinearFactB, 0.125);
  EXPECT_TRUE(InChain(manager, manager->m_spRB.PeekContents()));
  ASSERT_EQ(Develop(manager, rb(0, 0.0)), 0);
  EXPECT_EQ(manager->m_spRB.PeekContents(), nullptr);
}

TEST_F(DevelopISManagerRawSide, BandNoiseReduction) {
  M* manager = OpenVrw("band", "--ob 100,40,60,20");
  ASSERT_NE(manager, nullptr);
  auto band = [](int32_t level) {
    VekBRawReadParam param = GainParam(1.0, 1.0, VekBRawReadParam::BRIGHTNESS_GAIN, 1.0);
    const int32_t rd = 1, avg = 1;
    param.SetDevelopMethod(VekBRawReadParam::DEVELOP_CNR_BV16_LEVELS, &rd, nullptr, &avg, 0, 0, level, 0);
    return param;
  };
  ASSERT_EQ(Develop(manager, band(4)), 0);
  auto* pre = dynamic_cast<VekEISFilterBandNRD200Preprocess*>(manager->m_spBandNRD200Preprocess.PeekContents());
  ASSERT_NE(pre, nullptr);
  EXPECT_EQ(pre->m_FlatFactor, 4 * 0.00005);
  EXPECT_EQ(pre->m_BandFactor, 4 * 0.00005);
  VekEImageServer* stage = manager->m_spBandNRD200.PeekContents();
  ASSERT_NE(dynamic_cast<VekEISFilterBandNRD200*>(stage), nullptr);
  EXPECT_EQ(dynamic_cast<VekEImageServerFilter*>(stage)->GetSrc(), manager->m_spBandNRD200Preprocess.PeekContents());
  EXPECT_TRUE(InChain(manager, stage));
  ASSERT_EQ(Develop(manager, band(4)), 0);
  EXPECT_EQ(manager->m_spBandNRD200.PeekContents(), stage);
  ASSERT_EQ(Develop(manager, band(0)), 0);
  EXPECT_EQ(manager->m_spBandNRD200.PeekContents(), nullptr);
  EXPECT_EQ(manager->m_spBandNRD200Preprocess.PeekContents(), nullptr);
}

// An RGB input at full resolution: unit gains in the tone stage, no defects or TMC, and the
// chroma noise reduction of the develop methods with a chroma level.
TEST_F(DevelopISManagerRawSide, ChromaNoiseOfRGBInputs) {
  const std::string dng = GraphFixture("make_dng.py", "rgb.dng", "--photometric linear --samples 3 --bits 16");
  ASSERT_FALSE(dng.empty());
  m_Bytes.push_back(tavrintest::ReadFileBytes(dng));
  VekZStorageMemory storage(m_Bytes.back().data(), static_cast<uint32_t>(m_Bytes.back().size()));
  M manager;
  manager.DisableMultiThread();
  VekYPathSpecA spec;
  spec.Set("/nowhere/rgb.dng");
  ASSERT_EQ(manager.Open(&spec, &storage, 0), 0);
  ASSERT_EQ(manager.m_spInputIS.PeekContents()->GetPixelFormat(), 48);
  ASSERT_EQ(manager.SetGainControlMethod(M::GAIN_ALL, M::GAIN_ALL), 0);
  auto cnr = [](VekBRawReadParam::_DEVELOP_METHOD method, int32_t level) {
    VekBRawReadParam param = GainParam(1.5, 1.25, VekBRawReadParam::BRIGHTNESS_GAIN, 2.0);
    const int32_t rd = 1, avg = 1;
    const uint8_t scale = 0;
    param.SetDevelopMethod(method, &rd, &scale, &avg, 0, level, 0, 0);
    return param;
  };
  ASSERT_EQ(Develop(&manager, cnr(VekBRawReadParam::DEVELOP_CNR_BV16_LEVELS, 3)), 0);
  EXPECT_EQ(manager.m_NonlinearGainR, 1.0);
  EXPECT_EQ(manager.m_NonlinearGainG, 1.0);
  EXPECT_EQ(manager.m_spDefects.PeekContents(), nullptr);
  VekEImageServer* stages[3] = {manager.m_spCromaNRPreprocess.PeekContents(), manager.m_spCromaNRH.PeekContents(),
                                manager.m_spCromaNRV.PeekContents()};
  ASSERT_NE(stages[2], nullptr);
  EXPECT_EQ(RawSideEnd(&manager), stages[2]);
  EXPECT_EQ(dynamic_cast<VekEImageServerFilter*>(stages[2])->GetSrc(), stages[1]);
  EXPECT_EQ(dynamic_cast<VekEImageServerFilter*>(stages[1])->GetSrc(), stages[0]);
  {
    // Level 3 with derived radii and slope, the integer form, the position's thread count.
    auto* pre = dynamic_cast<VekEISFilterCromaNRPreprocess*>(stages[0]);
    auto* h = dynamic_cast<VekEISFilterCromaNRH*>(stages[1]);
    auto* v = dynamic_cast<VekEISFilterCromaNRV*>(stages[2]);
    ASSERT_TRUE(pre && h && v);
    EXPECT_EQ(pre->m_LevelBase, 3);
    EXPECT_EQ(pre->m_LevelSlope, 12);
    EXPECT_EQ(pre->m_Radius, 1);
    EXPECT_EQ(h->m_Radius, 3);
    EXPECT_EQ(v->m_Radius, 3);
    EXPECT_EQ(h->m_bUseAxis, 0);
    EXPECT_EQ(h->GetUseThreadNum(), std::max(1, std::min(manager.GetParallelThreadNum(M::CNRH), 2)));
    EXPECT_EQ(h->GetThreadDivAlgolithm(), manager.m_UseParallelThreadAlgo[M::CNRH]);
  }
  EXPECT_EQ(manager.m_CromaNRLevelLast, 3);

  // Nothing changed: the same three stages.
  manager.SetWarning(1, 2, 3);
  ASSERT_EQ(manager.Modify(manager.m_RawReadParam, 0, 0), 0);
  EXPECT_EQ(manager.m_spCromaNRV.PeekContents(), stages[2]);

  // A new level alone (nothing before changed): three new stages.
  ASSERT_EQ(Develop(&manager, cnr(VekBRawReadParam::DEVELOP_CNR_BV16_LEVELS, 4)), 0);
  EXPECT_NE(manager.m_spCromaNRPreprocess.PeekContents(), stages[0]);
  EXPECT_NE(manager.m_spCromaNRH.PeekContents(), stages[1]);
  EXPECT_NE(manager.m_spCromaNRV.PeekContents(), stages[2]);
  EXPECT_EQ(manager.m_CromaNRLevelLast, 4);

  // A level the stages refuse fails the rebuild and leaves no chroma stage; the next rebuild
  // at a level they take makes them anew.
  EXPECT_EQ(Develop(&manager, cnr(VekBRawReadParam::DEVELOP_CNR_BV16_LEVELS, 257)), -1);
  EXPECT_EQ(manager.m_spCromaNRPreprocess.PeekContents(), nullptr);
  ASSERT_EQ(Develop(&manager, cnr(VekBRawReadParam::DEVELOP_CNR_BV16_LEVELS, 5)), 0);
  auto* again = dynamic_cast<VekEISFilterCromaNRH*>(manager.m_spCromaNRH.PeekContents());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(manager.m_CromaNRLevelLast, 5);
  EXPECT_EQ(RawSideEnd(&manager), manager.m_spCromaNRV.PeekContents());

  // A red/blue shift stage that cannot be set up is left out, and the stages after it do not
  // keep reading the one it replaced (without chroma stages, whose preprocess refuses the
  // 16-bit values at once).
  auto withRB = [&](double linear) {
    VekBRawReadParam param = cnr(VekBRawReadParam::DEVELOP_BV10_LEVELS, 5);
    const double adopt = 0.5;
    param.SetRBAberration(static_cast<VekBRawReadParam::_RB_METHOD>(3), &adopt, &adopt, nullptr, nullptr, &linear,
                          &linear);
    return param;
  };
  ASSERT_EQ(Develop(&manager, withRB(0.1)), 0);
  VekEImageServer* rb = manager.m_spRB.PeekContents();
  ASSERT_TRUE(InChain(&manager, rb));
  // (The raw side's shading, which could deliver a format the stage refuses, is the real stage
  // now and keeps its source's format: the stage is left out here by its method instead.)
  VekBRawReadParam refused = withRB(0.2);
  const double zero = 0.0;
  refused.SetRBAberration(static_cast<VekBRawReadParam::_RB_METHOD>(0), &zero, &zero, nullptr, nullptr, &zero, &zero);
  EXPECT_EQ(Develop(&manager, refused), 0);
  EXPECT_EQ(manager.m_spRB.PeekContents(), nullptr);
  EXPECT_FALSE(InChain(&manager, rb));

  // A method without chroma noise reduction drops every chroma stage.
  ASSERT_EQ(Develop(&manager, cnr(VekBRawReadParam::DEVELOP_BV10_LEVELS, 4)), 0);
  for (VekZObjContainer<VekEImageServer>* holder :
       {&manager.m_spCromaNRPreprocess, &manager.m_spCromaNRH, &manager.m_spCromaNRV})
    EXPECT_EQ(holder->PeekContents(), nullptr);
  manager.Close();
}

// Keeps the calling thread, and the workers it starts, on at most two of the processors it
// may run on, for a scope.
struct RawSideAtMostTwoProcessors {
  RawSideAtMostTwoProcessors() {
    CPU_ZERO(&was);
    if (sched_getaffinity(0, sizeof was, &was) != 0) return;
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
      if (CPU_ISSET(cpu, &was)) {
        CPU_SET(cpu, &two);
        ++taken;
      }
    pinned = sched_setaffinity(0, sizeof two, &two) == 0;
  }
  ~RawSideAtMostTwoProcessors() {
    if (pinned) sched_setaffinity(0, sizeof was, &was);
  }
  cpu_set_t was;
  bool pinned = false;
};

// Sets the rule for the stages that share each line with a worker, for a scope.
struct RawSideLineSplitsSwitch {
  explicit RawSideLineSplitsSwitch(bool on) : was(M::s_bLineSplitsAloneOnTwoProcessors.exchange(on)) {}
  ~RawSideLineSplitsSwitch() { M::s_bLineSplitsAloneOnTwoProcessors.store(was); }
  bool was;
};

// On two processors or fewer, with a thread position on, the chroma passes are made with one
// thread whatever their positions ask (the demosaics' positions keep their counts); with the
// rule off, or without any thread position, they take the positions' two threads, and a
// position of one stays one. The chain's end gives the same lines in every case, the same as
// the chain without any worker.
TEST_F(DevelopISManagerRawSide, LineSplitsAreMadeAloneOnTwoProcessors) {
  const std::string dng =
      GraphFixture("make_dng.py", "rgb-split.dng", "--photometric linear --samples 3 --bits 16 --width 180 --height 96");
  ASSERT_FALSE(dng.empty());
  m_Bytes.push_back(tavrintest::ReadFileBytes(dng));
  VekZStorageMemory storage(m_Bytes.back().data(), static_cast<uint32_t>(m_Bytes.back().size()));
  RawSideAtMostTwoProcessors pin;
  ASSERT_TRUE(pin.pinned);
  struct Case {
    const char* what;
    bool ruleOn, threadStages;
    int32_t asked;  // the chroma positions' count
    int32_t made;   // the chroma stages' thread count
  };
  const Case cases[] = {
      {"no worker at all", true, false, 1, 1},
      {"rule on, thread stages", true, true, 2, 1},
      {"rule off", false, true, 2, 2},
      {"no thread stage", true, false, 2, 2},
      {"one asked", true, true, 1, 1},
  };
  const M::_THREAD_PARALLEL_POSITION chroma[3] = {M::CNR_PREPROCESS, M::CNRH, M::CNRV};
  std::vector<uint8_t> reference;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawSideLineSplitsSwitch rule(c.ruleOn);
    M manager;
    manager.DisableMultiThread();
    manager.DisableParallelThread();
    manager.SetCache(M::CACHE_OFF, M::CACHE_OFF, M::CACHE_OFF, M::CACHE_OFF);
    if (c.threadStages) {
      ASSERT_EQ(0, manager.SetMultiThread(M::AFTER_CNR_PREPROCESS, 1));
      ASSERT_EQ(0, manager.SetMultiThread(M::AFTER_CNRH, 1));
    }
    for (M::_THREAD_PARALLEL_POSITION pos : chroma)
      ASSERT_EQ(0, manager.SetParallelThread(pos, c.asked, VekEThread::LEFT_RIGHT));
    ASSERT_EQ(0, manager.SetParallelThread(M::DEMOSAIC_BV16, 2, VekEThread::ODD_EVEN));
    EXPECT_EQ(2, manager.GrantedParallelThreadNum(M::DEMOSAIC_BV16));
    EXPECT_EQ(-1, manager.GrantedParallelThreadNum(static_cast<M::_THREAD_PARALLEL_POSITION>(11)));
    VekYPathSpecA spec;
    spec.Set("/nowhere/rgb-split.dng");
    ASSERT_EQ(manager.Open(&spec, &storage, 0), 0);
    VekBRawReadParam param = GainParam(1.5, 1.25, VekBRawReadParam::BRIGHTNESS_GAIN, 2.0);
    const int32_t rd = 1, avg = 1;
    const uint8_t scale = 0;
    param.SetDevelopMethod(VekBRawReadParam::DEVELOP_CNR_BV16_LEVELS, &rd, &scale, &avg, 0, 3, 0, 0);
    ASSERT_EQ(Develop(&manager, param), 0);
    auto* pre = dynamic_cast<VekEISFilterCromaNRPreprocess*>(manager.m_spCromaNRPreprocess.PeekContents());
    auto* h = dynamic_cast<VekEISFilterCromaNRH*>(manager.m_spCromaNRH.PeekContents());
    auto* v = dynamic_cast<VekEISFilterCromaNRV*>(manager.m_spCromaNRV.PeekContents());
    ASSERT_TRUE(pre && h && v);
    EXPECT_EQ(c.made, pre->GetUseThreadNum());
    EXPECT_EQ(c.made, h->GetUseThreadNum());
    EXPECT_EQ(c.made, v->GetUseThreadNum());
    for (M::_THREAD_PARALLEL_POSITION pos : chroma) EXPECT_EQ(c.made, manager.GrantedParallelThreadNum(pos));
    EXPECT_EQ(c.threadStages, manager.m_spThreadIS[M::AFTER_CNRH].PeekContents() != nullptr);
    ASSERT_NE(manager.m_spLastIS.PeekContents(), nullptr);
    const std::vector<uint8_t> lines = ReadAll(manager.m_spLastIS.PeekContents());
    ASSERT_FALSE(lines.empty());
    if (reference.empty()) {
      reference = lines;
      // The chroma passes changed the picture: the comparisons below see their pixels.
      VekEImageServer* before = pre->GetSrc();
      ASSERT_NE(before, nullptr);
      ASSERT_EQ(before->GetPixelFormat(), v->GetPixelFormat());
      EXPECT_NE(ReadAll(before), ReadAll(v));
    } else {
      EXPECT_TRUE(lines == reference);
    }
    manager.Close();
  }
}

// Sets the rule for the demosaics' band hand-overs, for a scope.
struct RawSideBandSpinSwitch {
  explicit RawSideBandSpinSwitch(bool on) : was(M::s_bBandHandOversSleepOnTwoProcessors.exchange(on)) {}
  ~RawSideBandSpinSwitch() { M::s_bBandHandOversSleepOnTwoProcessors.store(was); }
  bool was;
};

// On two processors or fewer, with a thread position on, the BV16 main stage's band hand-overs
// between its two threads sleep at once; with the rule off, or without any thread stage, they
// keep the stage's spin. A stage that spins not at all is granted none. The chain's end gives
// the same lines in every case.
TEST_F(DevelopISManagerRawSide, BandHandOversSleepOnTwoProcessorsWithThreadStages) {
  using Main = VekEISDevelopDemosaicBV16;
  RawSideAtMostTwoProcessors pin;
  ASSERT_TRUE(pin.pinned);
  ASSERT_GT(Main::kBandHandOverSpin, 0);
  struct Case {
    const char* what;
    bool ruleOn, threadStages;
    int32_t spin;  // the main stage's band hand-over spin
  };
  const Case cases[] = {
      {"rule on, thread stages", true, true, 0},
      {"rule off", false, true, Main::kBandHandOverSpin},
      {"no thread stage", true, false, Main::kBandHandOverSpin},
  };
  std::vector<uint8_t> reference;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawSideBandSpinSwitch rule(c.ruleOn);
    M* manager = OpenVrw("band-spin", "--width 96 --height 80");
    ASSERT_NE(manager, nullptr);
    manager->DisableParallelThread();
    manager->SetCache(M::CACHE_OFF, M::CACHE_OFF, M::CACHE_OFF, M::CACHE_OFF);
    if (c.threadStages) {
      ASSERT_EQ(0, manager->SetMultiThread(M::AFTER_DEMOSAIC_PREPROCESS, 1));
      ASSERT_EQ(0, manager->SetMultiThread(M::AFTER_DEMOSAIC, 1));
    }
    ASSERT_EQ(0, manager->SetParallelThread(M::DEMOSAIC_BV16, 2, VekEThread::ODD_EVEN));
    EXPECT_EQ(0, manager->GrantedBandHandOverSpin(0));
    // The BV16 pair without the DC pair or sharpening, which are not linked here.
    VekBRawReadParam param = GainParam(1.0, 1.0, VekBRawReadParam::BRIGHTNESS_GAIN, 1.0);
    param.m_DevelopMethod = static_cast<VekBRawReadParam::_DEVELOP_METHOD>(202);
    param.m_DCMethod = static_cast<VekBRawReadParam::_DC_METHOD>(0);
    param.m_SharpMethod = VekBRawReadParam::SHARP_OFF;
    manager->SetDevelopParam(&param, static_cast<M::_PIXEL_FORMAT>(-2), 1, 1);
    ASSERT_EQ(manager->Modify(manager->m_RawReadParam, 0, 0), 0);
    auto* main = dynamic_cast<Main*>(manager->m_spDemosaicBV16.PeekContents());
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(2, main->GetUseThreadNum());
    EXPECT_EQ(c.spin, main->m_BandHandOverSpin);
    EXPECT_EQ(c.spin, manager->GrantedBandHandOverSpin(Main::kBandHandOverSpin));
    EXPECT_EQ(c.threadStages, manager->m_spThreadIS[M::AFTER_DEMOSAIC].PeekContents() != nullptr);
    ASSERT_NE(manager->m_spLastIS.PeekContents(), nullptr);
    const std::vector<uint8_t> lines = ReadAll(manager->m_spLastIS.PeekContents());
    ASSERT_FALSE(lines.empty());
    if (reference.empty())
      reference = lines;
    else
      EXPECT_TRUE(lines == reference);
    manager->Close();
  }
}

int16_t RawSideKORVUAvailable() { return 0; }

// With the dodging correction the scan pass makes the multiplexer and the gain-map stage on a
// further output of it; the main run that follows reads the multiplexer and makes everything
// after it anew. A later develop runs no scan pass.
TEST_F(DevelopISManagerRawSide, TheDodgingScanLeavesTheMultiplexerInTheChain) {
  VekZGlobalFlags::m_bSupportVekEKORVU = 1;
  VekEDevelopHostServices::SetGetKORVUFunc(&RawSideKORVUAvailable);
  GainMapBindingForTests binding;  // the gain map from a calculation of the test's own
  M* manager = OpenVrw("korvu", "--ob 100,40,60,20");
  ASSERT_NE(manager, nullptr);
  manager->SetDevelopParam4KORVUScan(manager->m_RawReadParam);
  VekBRawReadParam param = GainParam(1.0, 1.0, VekBRawReadParam::BRIGHTNESS_GAIN, 1.0);
  const double gain = 1.0, fact = 0.5;
  param.SetBrightness(VekBRawReadParam::BRIGHTNESS_GAIN, &gain, &fact);
  const int16_t first = Develop(manager, param);
  // The scan's gain map is made once, by the first develop or at its first read.
  const bool firstRead = first == 0 && manager->m_spLastIS.PeekContents() != nullptr &&
                         !ReadAll(manager->m_spLastIS.PeekContents()).empty();
  const int calcsFirst = binding.m_Calcs.load();
  VekEImageServer* mux = manager->m_spMultiplexer.PeekContents();
  VekEImageServer* tone = manager->m_spNonlinear.PeekContents();
  const VekEImageServer* korvu = manager->m_spKORVU.PeekContents();
  EXPECT_NE(VekEISFilterKORVU::Cast(korvu), nullptr);
  // The gain-map scan reads a further output of the multiplexer, not the root the main
  // chain reads.
  const VekEISFilterMultiplexer* scanReader = nullptr;
  const VekEImageServer* scanRoot = nullptr;
  for (const VekEImageServer* stage = manager->m_spKORVU.PeekContents(); stage && !scanReader;) {
    scanReader = VekEISFilterMultiplexer::Cast(stage);
    const auto* filter = dynamic_cast<const VekEImageServerFilter*>(stage);
    stage = filter ? filter->GetSrc() : nullptr;
  }
  if (scanReader) scanRoot = scanReader->m_Root.PeekContents();
  manager->SetWarning(1, 2, 3);
  const int16_t second = manager->Modify(manager->m_RawReadParam, 0, 0);
  const bool secondRead = second == 0 && manager->m_spLastIS.PeekContents() != nullptr &&
                          !ReadAll(manager->m_spLastIS.PeekContents()).empty();
  // A third develop with the same settings, read again.
  manager->SetWarning(1, 2, 3);
  const int16_t third = Develop(manager, param);
  const bool thirdRead = third == 0 && manager->m_spLastIS.PeekContents() != nullptr &&
                         !ReadAll(manager->m_spLastIS.PeekContents()).empty();
  const int calcsAfter = binding.m_Calcs.load();
  VekEDevelopHostServices::SetGetKORVUFunc(nullptr);
  VekZGlobalFlags::m_bSupportVekEKORVU = 0;
  ASSERT_EQ(first, 0);
  ASSERT_EQ(second, 0);
  ASSERT_EQ(third, 0);
  EXPECT_TRUE(firstRead);
  EXPECT_TRUE(secondRead);
  EXPECT_TRUE(thirdRead);
  // One scan: one gain map; the later develops and reads make none.
  EXPECT_EQ(calcsFirst, 1);
  EXPECT_EQ(calcsAfter, calcsFirst);
  ASSERT_NE(mux, nullptr);
  EXPECT_EQ(manager->m_spMultiplexer.PeekContents(), mux);
  EXPECT_TRUE(InChain(manager, mux));
  // The held gain-map stage ends the scans: the second develop scans nothing again, so the
  // stages after the multiplexer stay as the first develop's main run made them.
  EXPECT_EQ(manager->m_spNonlinear.PeekContents(), tone);
  EXPECT_EQ(manager->m_spKORVU.PeekContents(), korvu);
  ASSERT_NE(scanReader, nullptr);
  EXPECT_NE(static_cast<const VekEImageServer*>(scanReader), mux);
  EXPECT_EQ(scanRoot, mux);
}

// A DNG file's black levels reach the tone stage as fractions of its maximum, whatever its
// orientation.
TEST_F(DevelopISManagerRawSide, DngBlackLevels) {
  struct Row {
    const char* name;
    const char* arguments;
    double red;  // the red black level
  };
  const Row rows[] = {
      {"black.dng", "--bits 12 --black 400 --white 4095 --orientation 6", 400.0 / 4095},
      {"plain.dng", "--bits 12 --orientation 3", 0.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = GraphFixture("make_dng.py", row.name, row.arguments);
    ASSERT_FALSE(path.empty());
    m_Bytes.push_back(tavrintest::ReadFileBytes(path));
    VekZStorageMemory storage(m_Bytes.back().data(), static_cast<uint32_t>(m_Bytes.back().size()));
    M manager;
    manager.DisableMultiThread();
    VekYPathSpecA spec;
    spec.Set((std::string("/nowhere/") + row.name).c_str());
    ASSERT_EQ(manager.Open(&spec, &storage, 0), 0);
    ASSERT_EQ(Develop(&manager, GainParam(1.0, 1.0, VekBRawReadParam::BRIGHTNESS_GAIN, 1.0)), 0);
    const _VEKZPIXEL64 max = manager.m_spInputIS.PeekContents()->GetPixelMaxValue();
    const VekERawInfo* raw = manager.GetRawInfo();
    ASSERT_NE(raw, nullptr);
    EXPECT_NEAR(manager.m_NonlinearBlackLast[0], static_cast<double>(raw->m_BlackLevel[0]) / max.r, 1e-12);
    EXPECT_NEAR(manager.m_NonlinearBlackLast[0], row.red, 2.0 / 4095);
    manager.Close();
  }
}

}  // namespace

// The dual-sample conversion made by the manager: format, gains and the raw information's
// two-sample entry reach the stage; equal values reuse it, another format or gain makes anew.
TEST(DevelopISManagerSR2Bayer, MakesTheConversionWithTypedSetters) {
  VekZObjContainer<VekEImageServer> source(new DevelopSourceForTests(VekZRect(0, 0, 8, 8), 47));
  M manager;
  VekERawInfo info;
  VekERawInfo::_WB_PRESET_ENTRY& entry = info.m_WBPreset[VekERawInfo::WBP_SR2];
  entry.m_WB.m_bValid = 1;
  entry.m_WB.m_GainR = 1.0;
  entry.m_WB.m_GainB = 1.0;
  entry.m_bGainValid = 1;
  entry.m_Gain = 8.0;
  VekZObjContainer<VekEImageServer> end = source;
  uint8_t rebuild = 0;
  ASSERT_EQ(0, manager.ConnectSR2Bayer(&end, &rebuild, static_cast<M::_PIXEL_FORMAT>(47), 0.5, 1.0, 0.25, &info));
  auto* stage = dynamic_cast<VekEISDevelopSR2Bayer*>(manager.m_spSR2Bayer.PeekContents());
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(stage, end.PeekContents());
  EXPECT_EQ(source.PeekContents(), stage->GetSrc());
  EXPECT_EQ(1, rebuild);
  EXPECT_EQ(47, static_cast<int32_t>(stage->GetPixelFormat()));
  EXPECT_EQ(0.5, stage->m_GainR);
  EXPECT_EQ(0.25, stage->m_GainB);
  EXPECT_EQ(2048u, stage->m_RGain.m_RGainR);
  EXPECT_EQ(2048u, stage->m_RGain.m_RGainGinB);

  // Same values, no rebuild: the held stage.
  end = source;
  rebuild = 0;
  ASSERT_EQ(0, manager.ConnectSR2Bayer(&end, &rebuild, static_cast<M::_PIXEL_FORMAT>(47), 0.5, 1.0, 0.25, &info));
  EXPECT_EQ(stage, manager.m_spSR2Bayer.PeekContents());
  EXPECT_EQ(0, rebuild);

  // Without the entry's values the defaults; another format makes a new stage.
  entry.m_WB.m_bValid = 0;
  entry.m_bGainValid = 0;
  end = source;
  ASSERT_EQ(0, manager.ConnectSR2Bayer(&end, &rebuild, static_cast<M::_PIXEL_FORMAT>(17), 0.5, 1.0, 0.25, &info));
  auto* again = dynamic_cast<VekEISDevelopSR2Bayer*>(manager.m_spSR2Bayer.PeekContents());
  ASSERT_NE(again, nullptr);
  EXPECT_NE(stage, again);
  EXPECT_EQ(1, rebuild);
  EXPECT_EQ(17, static_cast<int32_t>(again->GetPixelFormat()));
  EXPECT_EQ(4225u, again->m_RGain.m_RGainR);

  // A refused gain or source: -1.
  end = source;
  EXPECT_EQ(-1, manager.ConnectSR2Bayer(&end, &rebuild, static_cast<M::_PIXEL_FORMAT>(47), 0.0, 1.0, 1.0, nullptr));
  VekZObjContainer<VekEImageServer> bayer(new DevelopSourceForTests(VekZRect(0, 0, 8, 8), 17));
  end = bayer;
  EXPECT_EQ(-1, manager.ConnectSR2Bayer(&end, &rebuild, static_cast<M::_PIXEL_FORMAT>(47), 1.0, 1.0, 1.0, nullptr));
}

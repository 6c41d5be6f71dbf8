// The raw side of the chain rebuild over generated VRW files: the tone stage's blacks and
// gains, when its stage is rebuilt, and the lines through it.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "GraphTestStandIns.h"
#include "GraphTestSupport.h"
#include "InputTestSupport.h"
#include "VekEDevelopISManager.h"
#include "VekEISDevelopNonlinear.h"
#include "VekEImageServerFilter.h"
#include "VekYPathSpec.h"
#include "VekZStorageMemory.h"

using M = VekEDevelopISManager;

namespace {

// Whether the stage is part of the published chain (the raw side is followed by the rest of
// the chain, up to its final pass-through stage).
bool RawSideInChain(const VekEDevelopISManager& manager, const VekEImageServer* stage) {
  for (VekEImageServer* server = manager.m_spLastIS.PeekContents(); server;) {
    if (server == stage) return true;
    auto* filter = dynamic_cast<VekEImageServerFilter*>(server);
    server = filter ? filter->GetSrc() : nullptr;
  }
  return false;
}

class DevelopISManagerRawSide : public InputEnvForTests {
 protected:
  void SetUp() override {
    InputEnvForTests::SetUp();
    RegisterGraphStandIns();
    const std::string missing = GraphFixtureMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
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
    m_Bytes.push_back(InputReadFileBytes(path));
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
  static int16_t Develop(M* manager, const VekBRawReadParam& param) {
    manager->SetDevelopParam(&param, static_cast<M::_PIXEL_FORMAT>(-2), 1, 1);
    return manager->Modify(manager->m_RawReadParam, 0, 0);
  }
  static VekBRawReadParam GainParam(double wbR, double wbB, VekBRawReadParam::_BRIGHTNESS_METHOD brightness,
                                    double requested) {
    VekBRawReadParam param;
    param.SetWhiteBalance(VekBRawReadParam::WB_GAINS, &wbR, &wbB, nullptr, nullptr);
    param.SetBrightness(brightness, &requested, nullptr);
    return param;
  }

  std::vector<std::vector<unsigned char>> m_Bytes;
  std::vector<std::unique_ptr<VekZStorageMemory>> m_Storages;
  std::vector<std::unique_ptr<M>> m_Managers;
};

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
  EXPECT_TRUE(RawSideInChain(*manager, stage));
  EXPECT_EQ(dynamic_cast<VekEImageServerFilter*>(stage)->GetSrc(), defects);
  EXPECT_EQ(dynamic_cast<VekEImageServerFilter*>(defects)->GetSrc(), thread);

  // Within the relative allowance of 1e-10: the same stage.
  ASSERT_EQ(Develop(manager, GainParam(1.5 * (1.0 + 1e-12), 1.2, VekBRawReadParam::BRIGHTNESS_GAIN, 1.0)), 0);
  EXPECT_EQ(manager->m_spNonlinear.PeekContents(), stage);
  EXPECT_TRUE(RawSideInChain(*manager, stage));

  // A real change: a new stage at the end, the stages before it kept.
  ASSERT_EQ(Develop(manager, GainParam(1.6, 1.2, VekBRawReadParam::BRIGHTNESS_GAIN, 1.0)), 0);
  VekEImageServer* rebuilt = manager->m_spNonlinear.PeekContents();
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_NE(rebuilt, stage);
  EXPECT_TRUE(RawSideInChain(*manager, rebuilt));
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
  EXPECT_TRUE(RawSideInChain(*flat, flat->m_spDefects.PeekContents()));  // the camera's defect list
}

// The chain's lines: each input sample less its channel's black, times its gains, over the
// range left above the largest black (the tone stage's normalising).
TEST_F(DevelopISManagerRawSide, LinesThroughTheInputAndTheToneStage) {
  M* manager = OpenVrw("trace", "--ob 100,40,60,20 --develop-gain 8192");
  ASSERT_EQ(manager->SetGainControlMethod(M::GAIN_ALL, M::GAIN_ALL), 0);
  ASSERT_NE(manager, nullptr);
  const double wbR = 1.5, wbB = 1.25, g = 1.2;
  ASSERT_EQ(Develop(manager, GainParam(wbR, wbB, VekBRawReadParam::BRIGHTNESS_GAIN, g)), 0);
  VekZObjContainer<VekEImageServer> end(manager->m_spNonlinear);
  ASSERT_TRUE(RawSideInChain(*manager, end.PeekContents()));
  ASSERT_EQ(end.PeekContents(), manager->m_spNonlinear.PeekContents());
  VekEImageServer* input = manager->m_spInputIS.PeekContents();
  const VekZRect rect = input->GetImageValidRect();
  const int32_t width = rect.Width();
  const _VEKZPIXEL64 max = input->GetPixelMaxValue();
  ASSERT_EQ(max.r, 4095);
  ASSERT_EQ(input->GetPixelFormat(), 17);

  std::vector<std::vector<uint16_t>> in, out;
  for (VekEImageServer* server : {input, end.PeekContents()}) {
    auto& rows = server == input ? in : out;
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

}  // namespace

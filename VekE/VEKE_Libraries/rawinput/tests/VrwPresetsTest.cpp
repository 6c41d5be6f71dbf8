// The camera's white balance and presets copied into the raw information, by body and
// firmware, on maker notes made in place.
#include <gtest/gtest.h>

#include <vector>

#include "VekEISInputBayerVRW.h"
#include "VekEInputHostServices.h"
#include "VekERawInfo.h"
#include "VekZColorCIE.h"
#include "VekZTiffExifIFD.h"
#include "VekZTiffExifTag.h"

namespace {

using Velmor = VekZTiffExifVelmor;

// Each test builds its maker note tag by tag in an in-memory Velmor, runs SetWBPresetVRW2RawInfo
// on it and reads the result from a VekERawInfo. The static helpers each write one tag, so a test
// leaves a tag out simply by not calling its helper.
class VrwPresets : public ::testing::Test {
 protected:
  void SetUp() override { VekZColorCIE::Init(); }
  // Debug mode is set through a static call and outlives the test object, so it is switched off
  // here even when an ASSERT ends a test early.
  void TearDown() override { VekEInputHostServices::SetDebugMode(false); }
  static void Body(Velmor* v, uint32_t id) {
    VekZTiffExifTag t;
    t.SetLONG(0x0005, id);
    v->InsertOrReplaceMakerNoteTag(t, 0);
  }
  // The values are in the order red, green, green, blue, with 8192 standing for a gain of 1.0.
  static void Gains(Velmor* v, uint16_t tag, std::vector<uint16_t> g) {
    VekZTiffExifTag t;
    t.SetSHORT(tag, g.data(), static_cast<int32_t>(g.size()));
    v->InsertOrReplaceMakerNoteTag(t, 0);
  }
  static void Software(Velmor* v, const char* text) {
    // The text goes into IFD 0, which a Velmor built from nothing does not have yet.
    if (v->GetIFDCount() < 1) v->InsertIFD(VekZTiffExifIFD(), 0);
    VekZTiffExifTag t;
    t.SetASCII(305, text);
    v->InsertOrReplaceTag(t, 0);
  }
  // The temperature is stored as 53190 minus kelvin and the tint as a signed 16-bit value, both
  // high byte first. For 5300 and -20 the code is 47890, giving the bytes BB 12 FF EC.
  static void Target(Velmor* v, uint16_t tag, int32_t kelvin, int32_t tint) {
    const uint16_t code = static_cast<uint16_t>(53190 - kelvin);
    const std::vector<uint8_t> b = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code),
                                    static_cast<uint8_t>(tint >> 8), static_cast<uint8_t>(tint)};
    VekZTiffExifTag t;
    t.SetUNDEFINED(tag, b.data(), 4);
    v->InsertOrReplaceMakerNoteTag(t, 0);
  }
};

TEST_F(VrwPresets, OldestBodyGetsFixedTemperatures) {
  Velmor v;
  Body(&v, 52310);
  // Red is 16384 / 8192 = 2.0 and blue 12288 / 8192 = 1.5, the as-shot gains expected below.
  Gains(&v, 0x0201, {16384, 8192, 8192, 12288});
  Gains(&v, 0x020D, {15000, 8192, 8192, 11000});  // daylight
  Gains(&v, 0x0210, {9000, 8192, 8192, 20000});   // tungsten
  // 0x0214 (flash) missing: gains of 1.0
  VekERawInfo raw;
  raw.m_WBPreset[3].m_WB.m_ColorTemp = 1234;  // fluorescent keeps its temperature
  ASSERT_EQ(VekEISInputBayerVRW::SetWBPresetVRW2RawInfo(&raw, &v), 0);
  EXPECT_EQ(raw.m_AsShotWB.m_bValid, 1);
  EXPECT_DOUBLE_EQ(raw.m_AsShotWB.m_GainR, 2.0);
  EXPECT_DOUBLE_EQ(raw.m_AsShotWB.m_GainB, 1.5);
  // Entries 3, 4, 5 and 7 are left out; of these, the test checks the temperature of entry 3 only.
  const struct {
    int entry;
    double kelvin;
    double deviation;
  } fixed[] = {{0, 5295, -0.0023}, {1, 6188, -0.0034}, {2, 7593, -0.0040}, {6, 2785, 0.0047}};
  for (const auto& f : fixed) {
    EXPECT_EQ(raw.m_WBPreset[f.entry].m_WB.m_ColorTemp, f.kelvin) << f.entry;
    EXPECT_EQ(raw.m_WBPreset[f.entry].m_WB.m_ColorDeviation, f.deviation) << f.entry;
  }
  // All eight entries become valid although only two preset tags were written.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(raw.m_WBPreset[i].m_WB.m_bValid, 1) << i;
  EXPECT_NEAR(raw.m_WBPreset[0].m_WB.m_GainR, 15000 / 8192.0, 1e-12);
  EXPECT_NEAR(raw.m_WBPreset[6].m_WB.m_GainB, 20000 / 8192.0, 1e-12);
  EXPECT_EQ(raw.m_WBPreset[7].m_WB.m_GainR, 1.0);
  EXPECT_EQ(raw.m_WBPreset[7].m_WB.m_GainB, 1.0);
  EXPECT_EQ(raw.m_WBPreset[3].m_WB.m_ColorTemp, 1234);
}

TEST_F(VrwPresets, FirmwareWithFixedFactors) {
  // The text must match exactly, including its three trailing spaces: none, four, or another
  // version number all lead to the preset getter.
  const struct {
    const char* software;
    bool fixed;
  } rows[] = {{"Z28R QM     Ver 1.00   ", true}, {"Z28R QM     Ver 1.00", false}, {"Z28R QM     Ver 1.00    ", false},
              {"Z28R QM     Ver 1.01   ", false}};
  for (const auto& r : rows) {
    Velmor v;
    Body(&v, 52430);
    Software(&v, r.software);
    // Analogue gains: red 2.0, blue 1.0 (tag 0x021E, /8192, as the maker note stores them).
    const std::vector<uint8_t> analog = {0x40, 0x00, 0x20, 0x00, 0x20, 0x00, 0x20, 0x00};
    VekZTiffExifTag t;
    t.SetUNDEFINED(0x021E, analog.data(), 8);
    v.InsertOrReplaceMakerNoteTag(t, 0);
    Target(&v, 0x0053, 5300, -20);
    Gains(&v, 0x020D, {15000, 8192, 8192, 11000});
    // A new object for each row keeps entry 3 from carrying over a valid flag from an earlier row.
    VekERawInfo raw;
    ASSERT_EQ(VekEISInputBayerVRW::SetWBPresetVRW2RawInfo(&raw, &v), 0) << r.software;
    double aR = 1, aB = 1, aG = 1;
    // The fixed factors are divided by the analogue gains, so the expectation takes them from the
    // same maker note; a red gain of 2.0 turns 2.481617188 into about 1.2408.
    v.GetWBAnalog(&aR, &aB, &aG);
    if (r.fixed) {
      EXPECT_NEAR(raw.m_WBPreset[0].m_WB.m_GainR, 2.481617188 / aR, 1e-12);
      EXPECT_NEAR(raw.m_WBPreset[0].m_WB.m_GainB, 1.619254818 / aB, 1e-12);
      EXPECT_EQ(raw.m_WBPreset[0].m_WB.m_ColorTemp, 5705);
      EXPECT_EQ(raw.m_WBPreset[6].m_WB.m_ColorTemp, 3357);
      EXPECT_EQ(raw.m_WBPreset[3].m_WB.m_bValid, 0);  // the other four are not written
    } else {
      // The preset getter with its target.
      EXPECT_EQ(raw.m_WBPreset[0].m_WB.m_bValid, 1) << r.software;
      EXPECT_NEAR(raw.m_WBPreset[0].m_WB.m_ColorTemp, 5300, 1e-9) << r.software;
      // The tint of -20 comes back divided by 10000.
      EXPECT_NEAR(raw.m_WBPreset[0].m_WB.m_ColorDeviation, -0.002, 1e-12) << r.software;
    }
  }
}

TEST_F(VrwPresets, Refusals) {
  VekERawInfo raw;
  Velmor v;
  EXPECT_EQ(VekEISInputBayerVRW::SetWBPresetVRW2RawInfo(nullptr, &v), -1);
  EXPECT_EQ(VekEISInputBayerVRW::SetWBPresetVRW2RawInfo(&raw, nullptr), -1);
  EXPECT_EQ(VekEISInputBayerVRW::SetWBPresetVRW2RawInfo(&raw, &v), -1);  // no model tag
  Body(&v, 51000);
  EXPECT_EQ(VekEISInputBayerVRW::SetWBPresetVRW2RawInfo(&raw, &v), -1);
  // The same raw object went through the refused calls, so this also shows that they left the
  // as-shot balance unset.
  EXPECT_EQ(raw.m_AsShotWB.m_bValid, 0);
  // Debug mode lets an unknown body through to the later bodies' branch.
  VekEInputHostServices::SetDebugMode(true);
  EXPECT_EQ(VekEISInputBayerVRW::SetWBPresetVRW2RawInfo(&raw, &v), 0);
  EXPECT_EQ(raw.m_AsShotWB.m_bValid, 1);
}

}  // namespace

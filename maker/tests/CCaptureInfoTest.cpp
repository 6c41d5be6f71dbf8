// The capture-information record: item bounds, captions from the key table, the
// colour-temperature item, the shooting mode of a maker note, the once-loaded value texts and
// the read-time bound of the builders' reads (on a sped-up tick clock).
#include <string>

#include <gtest/gtest.h>

#include "CCaptureInfo.h"
#include "CCaptureInfoTexts.h"
#include "CCaptureInfoUtil.h"
#include "CarbonStandIn.h"
#include "ShotInfoTestSupport.h"
#include "UiStrings.h"
#include "VekEProgress.h"
#include "VekZTiffExif.h"

typedef VekZTiffExifVelmor Velmor;

using shottest::Text;

namespace {

void LoadKeyTable() {
  ASSERT_TRUE(ui::LoadStringsTable(std::string(TAVRIN_SOURCE_DIR) + "/app/Resources/Localizable.strings"));
}

}  // namespace

TEST(CCaptureInfoRecord, ItemsOutsideTheRangeAreEmptyAndUntouched) {
  CCaptureInfo info;
  for (int16_t i = 0; i < CCaptureInfo::kItemCount; ++i) info.setItemValue(i, LStr255(std::to_string(i).c_str()));
  info.setItemValue(40, LStr255("x"));
  info.setItemValue(-1, LStr255("x"));
  EXPECT_EQ("", Text(info.getItemName(36)));
  EXPECT_EQ("", Text(info.getItemValue(-1)));
  EXPECT_EQ("", Text(info.getItemValue(36)));
  for (int16_t i = 0; i < CCaptureInfo::kItemCount; ++i) EXPECT_EQ(std::to_string(i), Text(info.getItemValue(i)));
  // A new record: every number 0, every text empty.
  CCaptureInfo fresh;
  EXPECT_EQ(0, fresh.m_ColorTemperature);
  EXPECT_EQ(0, fresh.m_ModelNumber);
  EXPECT_EQ(0u, fresh.m_FilterCode);
  EXPECT_EQ(0, fresh.m_CaptureDateTime.year);
  EXPECT_EQ("", Text(fresh.getItemName(0)));
  EXPECT_EQ("", Text(fresh.m_FileName));
}

TEST(CCaptureInfoRecord, CaptionsComeFromTheKeyTable) {
  LoadKeyTable();
  CCaptureInfo info;
  info.init();
  EXPECT_EQ("Lens", Text(info.getItemName(0)));
  EXPECT_EQ("Colour temperature", Text(info.getItemName(7)));
  EXPECT_EQ("Date taken", Text(info.getItemName(34)));
  EXPECT_EQ("Camera", Text(info.getItemName(35)));
  for (int16_t i = 0; i < CCaptureInfo::kItemCount; ++i) EXPECT_NE("", Text(info.getItemName(i))) << i;
}

TEST(CCaptureInfoRecord, ColorTemperatureShowsTheStepsRoundedValue) {
  struct Row {
    double kelvin;
    const char* shown;  // null: the builder's text stays
  } rows[] = {{5556, "5560 K"}, {5555.9, nullptr}, {2500, "2500 K"}, {2632, "2630 K"}, {3125, "3130 K"},
              {7143, "7140 K"}, {10000, "10000 K"}, {0, nullptr},    {6500, nullptr}};
  for (const Row& r : rows) {
    CCaptureInfo info;
    info.setItemValue(7, LStr255("5555 K"));
    info.m_ColorTemperature = r.kelvin;
    EXPECT_EQ(r.shown ? r.shown : "5555 K", Text(info.getItemValue(7))) << r.kelvin;
    EXPECT_EQ(r.shown ? r.shown : "5555 K", Text(info.getColorTemprature())) << r.kelvin;
  }
  for (int step = 0; step < 16; ++step) {
    CCaptureInfo info;
    info.m_ColorTemperature = CCaptureInfo::s_ColorTempTagValues[step];
    EXPECT_EQ(std::to_string(long(CCaptureInfo::s_ColorTempUIValues[step])) + " K", Text(info.getItemValue(7)));
    // 1,000,000 / mired, the mired from 400 down to 100 in steps of 20.
    EXPECT_NEAR(1e6 / (400 - 20 * step), CCaptureInfo::s_ColorTempTagValues[step], 0.5) << step;
  }
}

TEST(CCaptureInfoRecord, TakeModeByModeBodyAndProgram) {
  const uint8_t saved638 = Velmor::m_bValidZB638, saved641 = Velmor::m_bValidZB641;
  Velmor::SetValidZB638(1);
  Velmor::SetValidZB641(1);
  // Model IDs of the bodies (0: no model tag, an unknown body).
  const uint32_t ids[10] = {0, 52310, 52340, 52390, 52430, 52490, 52510, 52533, 52580, 52620};
  struct Row {
    int m, e, p;
    int32_t expected;
  } rows[] = {
      {9, 0, 13, -1}, {0, 6, 0, 2},    {7, 6, 0, 107}, {9, 7, 0, 108},  {3, 7, 0, 3},   {1, 0, 0, 1},
      {7, 0, 2, 101}, {8, 0, 4, -1},   {2, 0, 4, 10},  {6, 0, 18, 34},  {2, 0, 0, -1},  {9, 0, 0, 1},
      {9, 0, 10, 16}, {9, 0, 12, 28},  {9, 0, 14, 30}, {9, 0, 19, 35},  {0, 0, 0, 106}, {0, 0, 5, 108},
      {0, 0, 6, 1},   {3, 1, 8, 24},   {9, 1, 4, 20},  {9, 1, 3, -1},   {7, 1, 1, 103}, {4, 2, 2, 101},
      {4, 2, 9, 1},   {7, 2, 3, 105},  {7, 3, 0, 0},   {7, 4, 0, 2},    {7, 5, 0, 3},   {7, 10, 0, 3},
      {7, 8, 0, 4},   {7, 11, 0, 4},   {7, 9, 0, 5},   {7, 12, 0, 5},   {8, 13, 0, 6},  {9, 14, 0, -1},
      {9, 15, 0, 8},  {3, 15, 0, -1},  {7, 16, 0, 9},  {9, 17, 0, -1},  {7, 18, 0, -1},
  };
  for (const Row& r : rows) {
    Velmor v;
    if (ids[r.m] != 0) v.InsertOrReplaceMakerNoteTag(shottest::LongTag(0x0005, ids[r.m]), 0);
    v.InsertOrReplaceMakerNoteTag(shottest::ByteTag(0x0033, {uint8_t(r.e), uint8_t(r.p), 0}), 0);
    VekEVelmor::_TAKEMODE mode = VekEVelmor::_TAKEMODE(99);
    EXPECT_EQ(0, CCaptureInfo::GetTakeMode(&mode, &v));
    EXPECT_EQ(r.expected, mode) << "M " << r.m << " mode " << r.e << " P " << r.p;
  }
  // Another maker's block: -1, the mode untouched.
  VekZTiffExif plain;
  VekEVelmor::_TAKEMODE mode = VekEVelmor::_TAKEMODE(99);
  EXPECT_EQ(-1, CCaptureInfo::GetTakeMode(&mode, &plain));
  EXPECT_EQ(99, mode);
  EXPECT_EQ(-1, CCaptureInfo::GetTakeMode(nullptr, &plain));
  // No exposure setting: 0 and -1.
  Velmor none;
  EXPECT_EQ(0, CCaptureInfo::GetTakeMode(&mode, &none));
  EXPECT_EQ(-1, mode);
  Velmor::SetValidZB638(saved638);
  Velmor::SetValidZB641(saved641);
}

TEST(CCaptureInfoTexts, LoadedOnceFromTheirKeys) {
  LoadKeyTable();
  s_DoneLocalizeStringRead = false;
  CCaptureInfoUtil::ReadLocalizeString();
  EXPECT_TRUE(s_DoneLocalizeStringRead);
  EXPECT_EQ("Bulb", Text(sa06));
  EXPECT_EQ("On", Text(DRangeON));
  EXPECT_EQ("On", Text(multON));
  EXPECT_EQ("Continuous, remote control", Text(DM_Cont_REMOTE));
  EXPECT_EQ("A", Text(s_WB_Cap_Ameber));
  // Every key has a text of its own in the table (none shows its key).
#define CHECK_TEXT(name, key) EXPECT_NE(std::string(key), Text(name)) << #name;
  CAPTURE_INFO_TEXTS(CHECK_TEXT)
#undef CHECK_TEXT
  // A second call loads nothing.
  ui::SetLocalizedString("ID_EXIF_TM_B", "Changed");
  CCaptureInfoUtil::ReadLocalizeString();
  EXPECT_EQ("Bulb", Text(sa06));
  LoadKeyTable();
}

TEST(CCaptureInfoReadBound, ThreeHundredTicksFromTheStartOfTheRead) {
  struct Row {
    uint32_t start, now;
    unsigned char goesOn;
  } rows[] = {
      {1000, 1000, 1}, {1000, 1300, 1}, {1000, 1301, 0},
      // A read begun within 300 ticks of the tick clock's start.
      {0, 10, 1},      {5, 305, 1},     {5, 306, 0},
      // Across the counter's wrap.
      {0xFFFFFF00u, 0x2Cu, 1}, {0xFFFFFF00u, 0x2Du, 0},
  };
  const uint32_t saved = s_CurTick;
  for (const Row& r : rows) {
    s_CurTick = r.start;
    EXPECT_EQ(r.goesOn, CCaptureInfoUtil::ReadProgressGoesOn(r.now)) << r.start << " " << r.now;
  }
  s_CurTick = saved;
}

TEST(CCaptureInfoReadBound, CancelsAReadAfterThreeHundredTicksOfTheClock) {
  // The read's progress object asks the callback; on a clock sped up a hundredfold the
  // 300 ticks pass in 50 ms.
  VekEProgress progress;
  progress.SetCallBackProgress(CCaptureInfoUtil::CALLBACK_READ_PROGRESS, nullptr, nullptr);
  s_CurTick = TickCount();
  EXPECT_EQ(1, CCaptureInfoUtil::CALLBACK_READ_PROGRESS(100, 0, nullptr, nullptr));
  EXPECT_FALSE(progress.IsCancel());
  carbon::SetTickSpeedFactor(100);
  carbon::WaitTicks(CCaptureInfoUtil::kReadTickLimit + 1);
  const unsigned char after = CCaptureInfoUtil::CALLBACK_READ_PROGRESS(100, 50, nullptr, nullptr);
  const bool cancelled = progress.IsCancel();
  carbon::SetTickSpeedFactor(1);
  EXPECT_EQ(0, after);
  EXPECT_TRUE(cancelled);
}

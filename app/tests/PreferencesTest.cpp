// The preferences layer: the key table, defaults written on first read, folders made.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "AppTestSupport.h"
#include "TavrinController.h"
#include "TavrinSettings.h"

namespace {

namespace fs = std::filesystem;

// Checks how TavrinController reads preferences on top of the standard UserDefaults. Reading a
// known key that has nothing stored returns its default and also stores it, a stored value comes
// back with its type unchanged, and an unknown key gives null without changing the store. By the
// time autoSaveFolder has been read, the directory it names exists. Each fixture test starts from
// preferences cleared in SetUp. The last test needs no fixture: it checks how the path of the
// settings file follows from two environment variables.
class Preferences : public ::testing::Test {
 protected:
  // unknownKey is removed by name because one test writes it straight into the store. HOME must be
  // set, since a null pointer cannot be assigned to a string.
  void SetUp() override {
    apptest::ClearPreferences();
    ui::UserDefaults::Standard().RemoveObject("unknownKey");
    home_ = std::getenv("HOME");
  }
  std::string home_;
};

TEST_F(Preferences, EveryKeyAnswersItsDefaultAndStoresIt) {
  struct Row {
    const char* key;
    ui::PrefValue value;  // a null value: the default folder
  };
  const Row rows[] = {
      {"saveMode", 0}, {"autoSaveFolder", {}}, {"saveFolder", {}}, {"bufferSaveFolder", {}},
      {"saveBaseFileName", "FOTQ"}, {"saveBufferModeBaseFileName", "FOTQ"}, {"renbanKeta", 4},
      {"addBodyNumberToBaseName", 0}, {"baseNameUseSubFolder", 1}, {"releaseWithAF", 0},
      {"releaseLock", 0}, {"startHour1", 0}, {"startMin1", 0}, {"startSecond1", 0},
      {"intervalHour", 0}, {"intervalMin", 0}, {"intervalSecond", 0}, {"captureNumber1", 1},
      {"isAllOnceCapture", 0}, {"startHour2", 0}, {"startMin2", 0}, {"startSecond2", 0},
      {"startHour3", 0}, {"startMin3", 0}, {"startSecond3", 0}, {"intervalHour2", 0},
      {"intervalHour3", 0}, {"intervalMin2", 0}, {"intervalSecond2", 0}, {"intervalMin3", 0},
      {"intervalSecond3", 0}, {"captureNumber2", 1}, {"captureNumber3", 1},
      {"bubleExposureMin1", 0}, {"bubleExposureSecond1", 0}, {"bubleExposureStep", 0},
      {"bubleExposureStepSecond", 0}, {"bubleExposureMin2", 0}, {"bubleExposureSecond2", 0},
      {"compositeMethod", 0}, {"compositeAdjustment", 0}, {"LiningUpOfWindowFlag", 0},
  };
  // Ties the table to the key list: a key added to PreferenceKeys without a row here fails at
  // once.
  ASSERT_EQ(TavrinController::PreferenceKeys().size(), std::size(rows));
  const std::string folder = home_ + "/Documents/VELMOR/";
  for (const Row& row : rows) {
    const ui::PrefValue expected = row.value.IsNull() ? ui::PrefValue(folder) : row.value;
    // This must come before the read on the next line, because that read is what stores the
    // default.
    EXPECT_TRUE(ui::UserDefaults::Standard().ObjectForKey(row.key).IsNull()) << row.key;
    EXPECT_EQ(TavrinController::GetPreferenceValueOfKey(row.key), expected) << row.key;
    EXPECT_EQ(ui::UserDefaults::Standard().ObjectForKey(row.key), expected) << row.key << " stored";
  }
  // The number keys keep their type: a number, not a text.
  EXPECT_TRUE(TavrinController::GetPreferenceValueOfKey("renbanKeta").IsInt());
}

TEST_F(Preferences, StoredValuesAreReturnedUnconverted) {
  ui::UserDefaults::Standard().SetObject("renbanKeta", ui::PrefValue("7 digits"));
  EXPECT_EQ(TavrinController::GetPreferenceValueOfKey("renbanKeta"), ui::PrefValue("7 digits"));
  // The integer reader takes the leading number of a text, so "7 digits" gives 7 while the stored
  // text stays as it is.
  EXPECT_EQ(TavrinController::GetIntValuePreferenceValueOfKey("renbanKeta"), 7);

  TavrinController::SetPreferenceValueOfKey("releaseLock", 1);
  const ui::PrefValue v = TavrinController::GetPreferenceValueOfKey("releaseLock");
  EXPECT_TRUE(v.IsInt());
  EXPECT_EQ(v.IntValue(), 1);
}

TEST_F(Preferences, UnknownKeysAnswerNothingAndWriteNothing) {
  // Stored behind the controller's back: the null below shows that the key table decides, not the
  // presence of a value.
  ui::UserDefaults::Standard().SetInteger("unknownKey", 5);
  EXPECT_TRUE(TavrinController::GetPreferenceValueOfKey("unknownKey").IsNull());
  EXPECT_EQ(TavrinController::GetIntValuePreferenceValueOfKey("unknownKey"), 0);
  EXPECT_TRUE(TavrinController::GetPreferenceValueOfKey("nothingHere").IsNull());
  EXPECT_TRUE(ui::UserDefaults::Standard().ObjectForKey("nothingHere").IsNull());
  // Keys compare exactly.
  EXPECT_TRUE(TavrinController::GetPreferenceValueOfKey("SaveMode").IsNull());
}

TEST_F(Preferences, AutoSaveFolderIsRecreatedLevelByLevel) {
  const fs::path stored = fs::path(apptest::TempFolder()) / "shots" / "a" / "b";
  // Removing the top level means that shots, a and b all have to be made again, not just the last
  // one.
  fs::remove_all(fs::path(apptest::TempFolder()) / "shots");
  TavrinController::SetPreferenceValueOfKey("autoSaveFolder", ui::PrefValue(stored.string() + "/"));
  EXPECT_EQ(TavrinController::GetPreferenceValueOfKey("autoSaveFolder").StringValue(), stored.string() + "/");
  EXPECT_TRUE(fs::is_directory(stored));

  // This deletes Documents under whatever HOME names, so HOME has to be a scratch folder by the
  // time SetUp reads it.
  fs::remove_all(fs::path(home_) / "Documents");
  // With no stored value the next read falls back to the default folder, HOME/Documents/VELMOR/,
  // and has to create both levels.
  ui::UserDefaults::Standard().RemoveObject("autoSaveFolder");
  TavrinController::GetPreferenceValueOfKey("autoSaveFolder");
  EXPECT_TRUE(fs::is_directory(fs::path(home_) / "Documents" / "VELMOR"));
}

}  // namespace

namespace {

// The application names its settings file for the window layer.
TEST(SettingsFile, EnvironmentElseTheUserConfigurationFolder) {
  const char* savedFile = std::getenv("TAVRIN_DEFAULTS_FILE");
  // The values are copied because setenv and unsetenv may invalidate the pointers from getenv;
  // afterwards the pointers serve only as null checks.
  const std::string file = savedFile ? savedFile : "";
  const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
  const std::string config = savedConfig ? savedConfig : "";
  setenv("TAVRIN_DEFAULTS_FILE", "/elsewhere/prefs.conf", 1);
  EXPECT_EQ(tavrin::SettingsFile(), "/elsewhere/prefs.conf");
  unsetenv("TAVRIN_DEFAULTS_FILE");
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(tavrin::SettingsFile(), "/cfg/VELMOR/Tavrin.conf");
  // This needs no else branch, as the variable is already unset at this point; XDG_CONFIG_HOME was
  // set above and does need one.
  if (savedFile) setenv("TAVRIN_DEFAULTS_FILE", file.c_str(), 1);
  if (savedConfig) setenv("XDG_CONFIG_HOME", config.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
}

}  // namespace

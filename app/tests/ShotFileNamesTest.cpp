// Shot file names and the per-body cache files.
#include "ShotFileNames.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "AppTestSupport.h"
#include "TavrinController.h"
#include "WindowsController.h"

namespace {

namespace fs = std::filesystem;

// Checks how shot names follow from the stored preferences and the files already in the target
// folder, and where each body's cache files go. SetUp clears the preferences and makes a fresh
// folder, so no earlier setting or file can shift a serial. Tests then place files with Touch,
// store preferences through TavrinController, and compare names from shotnames or from
// WindowsController, which is first told its body with setUSB_ID.
class ShotFileNames : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::ClearPreferences();
    // The counter gives each call its own folder; remove_all then clears what an earlier run may
    // have left under the same number.
    folder_ = fs::path(apptest::TempFolder()) / ("names_" + std::to_string(counter_++));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void Touch(const std::string& name) { std::ofstream(folder_ / name) << "x"; }

  fs::path folder_;
  // Static because the test framework builds a new fixture for each test, and a plain member would
  // start again at 0.
  static inline int counter_ = 0;
};

struct NameRow {
  std::vector<std::string> files;  // present in the folder
  const char* base;                // nullptr: the default
  // Not an upper limit: with 4, the name after FOTQ9999 is FOTQ10000, and 0 still gives FOTQ1.
  int32_t digits;
  int32_t addBody;
  // Used only when addBody is set, and padded to two digits: 3 gives 03_, 123 gives 123_.
  int32_t body;
  // 0 gives .jpg, 1 and 3 .VRW, 2 and 4 .dng; 9 gives no extension.
  int32_t fileType;
  const char* expected;
};

TEST_F(ShotFileNames, NumberedNamesFollowTheFolderAndThePreferences) {
  // The next serial is the highest found plus one, whatever the extension: 0007.jpg and 0009.VRW
  // lead to 0010. Digits must follow the base directly and reading stops at the first other
  // character, so "FOTQ0005 copy" counts as 5 but "FOTQ_0005" does not count. Case matters, and a
  // body prefix belongs to the base, so files of body 01 do not advance body 03.
  const NameRow rows[] = {
      {{}, nullptr, 4, 0, 3, 0, "FOTQ0001.jpg"},
      {{}, nullptr, 4, 0, 3, 1, "FOTQ0001.VRW"},
      {{}, nullptr, 4, 0, 3, 2, "FOTQ0001.dng"},
      {{}, nullptr, 4, 0, 3, 3, "FOTQ0001.VRW"},
      {{}, nullptr, 4, 0, 3, 4, "FOTQ0001.dng"},
      {{}, nullptr, 4, 0, 3, 9, "FOTQ0001"},
      {{"FOTQ0007.jpg", "FOTQ0009.VRW"}, nullptr, 4, 0, 3, 0, "FOTQ0010.jpg"},
      {{"FOTQ9999.jpg"}, nullptr, 4, 0, 3, 0, "FOTQ10000.jpg"},
      {{"FOTQ10000.jpg"}, nullptr, 4, 0, 3, 0, "FOTQ10001.jpg"},
      {{"FOTQ12.jpg"}, nullptr, 4, 0, 3, 0, "FOTQ0013.jpg"},
      {{"FOTQ_0005.jpg"}, nullptr, 4, 0, 3, 0, "FOTQ0001.jpg"},
      {{"FOTQ0005 copy.jpg"}, nullptr, 4, 0, 3, 0, "FOTQ0006.jpg"},
      {{"fotq0020.jpg"}, nullptr, 4, 0, 3, 0, "FOTQ0001.jpg"},
      {{"FOTQ.jpg", "FOTQ"}, nullptr, 4, 0, 3, 0, "FOTQ0001.jpg"},
      {{"01_FOTQ0040.jpg", "03_FOTQ0002.jpg"}, nullptr, 4, 1, 3, 0, "03_FOTQ0003.jpg"},
      {{}, nullptr, 4, 1, 12, 0, "12_FOTQ0001.jpg"},
      {{}, nullptr, 4, 1, 123, 0, "123_FOTQ0001.jpg"},
      {{"1234.jpg", "photo_1234.jpg"}, "", 4, 0, 3, 0, "1235.jpg"},
      {{}, nullptr, 0, 0, 3, 0, "FOTQ1.jpg"},
      {{"FOTQ0003.jpg"}, nullptr, 2, 0, 3, 0, "FOTQ04.jpg"},
      {{"FOTQ2147483646.jpg"}, nullptr, 12, 0, 3, 0, "FOTQ002147483647.jpg"},
      {{"FOTQ2147483647.jpg"}, nullptr, 12, 0, 3, 0, "FOTQ2147483648.jpg"},
      {{"Shot_A0001.jpg"}, "Shot_A", 4, 0, 3, 4, "Shot_A0002.dng"},
  };
  for (const NameRow& row : rows) {
    // Each row needs its own empty folder and cleared preferences. This must precede the setters
    // below, or a row with a null base would inherit the one before.
    SetUp();
    for (const std::string& f : row.files) Touch(f);
    if (row.base != nullptr) TavrinController::SetPreferenceValueOfKey("saveBaseFileName", ui::PrefValue(row.base));
    TavrinController::SetPreferenceValueOfKey("renbanKeta", row.digits);
    TavrinController::SetPreferenceValueOfKey("addBodyNumberToBaseName", row.addBody);
    EXPECT_EQ(shotnames::NumberedName(folder_.string(), row.fileType, row.body), row.expected)
        << row.expected;
  }
}

TEST_F(ShotFileNames, AMissingFolderGivesSerialOneAndDefaultsAreWritten) {
  EXPECT_EQ(shotnames::NumberedName((folder_ / "missing").string(), 0, 1), "FOTQ0001.jpg");
  // SetUp cleared the preferences and the test never sets this one, so the 4 was stored by asking
  // for a name.
  EXPECT_EQ(ui::UserDefaults::Standard().ObjectForKey("renbanKeta"), ui::PrefValue(4));
}

TEST_F(ShotFileNames, BaseNamesThatLeaveTheFolderAreRefused) {
  // A refused base does not fail the call; the default FOTQ takes its place. Numbered and buffer
  // names read separate keys, so both are set.
  for (const char* base : {"../", "../../etc/x", "/tmp/x", "a/b", "..", "."}) {
    TavrinController::SetPreferenceValueOfKey("saveBaseFileName", ui::PrefValue(base));
    TavrinController::SetPreferenceValueOfKey("saveBufferModeBaseFileName", ui::PrefValue(base));
    const std::string name = shotnames::NumberedName(folder_.string(), 0, 1);
    EXPECT_EQ(name, "FOTQ0001.jpg") << base;
    EXPECT_EQ(shotnames::BufferModeName(0), "FOTQ.jpg") << base;
  }
  EXPECT_TRUE(shotnames::IsSafeBaseName("FOTQ"));
  EXPECT_TRUE(shotnames::IsSafeBaseName("..x"));
  EXPECT_TRUE(shotnames::IsSafeBaseName(""));
  // The length of 3 keeps the zero byte inside the string; without it the text would end after the
  // a.
  EXPECT_FALSE(shotnames::IsSafeBaseName(std::string("a\0b", 3)));
}

TEST_F(ShotFileNames, BufferModeNamesIgnoreTheFolder) {
  Touch("Shot_A.dng");
  TavrinController::SetPreferenceValueOfKey("saveBufferModeBaseFileName", ui::PrefValue("Shot_A"));
  WindowsController wc;
  wc.setUSB_ID(3);
  EXPECT_EQ(wc.defaultSaveBufferFileName(folder_.string(), 4), "Shot_A.dng");
  EXPECT_EQ(wc.defaultSaveBufferFileName("/nowhere", 0), "Shot_A.jpg");
}

TEST_F(ShotFileNames, SerialsAreReadAsTypedNumbers) {
  struct Row {
    const char* text;
    int64_t value;
  };
  // Leading blanks and a sign are accepted, reading stops at the first non-digit, and large values
  // are held at 2147483647 although the result is 64 bits wide.
  for (const Row& row : std::initializer_list<Row>{{"", 0}, {"0042", 42}, {"  7x", 7}, {"-5", -5},
                                                   {"+9", 9}, {"x1", 0}, {"99999999999", 2147483647}}) {
    EXPECT_EQ(shotnames::SerialValue(row.text), row.value) << row.text;
  }
}

TEST_F(ShotFileNames, CacheFilesLieInTheBodysFolderUnderTheCacheHome) {
  const fs::path cacheHome = fs::path(apptest::TempFolder()) / "cache";
  // With the tree gone, the directory check below proves that asking for a path also creates the
  // body's folder.
  fs::remove_all(cacheHome);
  WindowsController wc;
  wc.setUSB_ID(3);
  EXPECT_EQ(wc.bufferImagePath(5), (cacheHome / "VELMOR Tavrin" / "3" / "buffer5.jpg").string());
  EXPECT_EQ(wc.finderImagePath(), (cacheHome / "VELMOR Tavrin" / "3" / "finderImage.jpg").string());
  EXPECT_TRUE(fs::is_directory(cacheHome / "VELMOR Tavrin" / "3"));
  const auto perms = fs::status(cacheHome / "VELMOR Tavrin").permissions();
  EXPECT_EQ(perms & fs::perms::others_all, fs::perms::none);
}

}  // namespace

// The strings table and the formatter of its texts.
#include <fstream>

#include <gtest/gtest.h>

#include "UiStrings.h"
#include "UiTestApp.h"

namespace {

TEST(StringsTable, ReadsEntriesSkipsDamageAndAnswersEmptyForMissingKeys) {
  std::string path = uitest::TempFolder() + "/Localizable.strings";
  {
    std::ofstream out(path);
    // The quote opened for IDS_BROKEN never closes on its line, so the reader has to give up that
    // entry and recover in time for IDS_AFTER two lines later.
    out << "/* Buttons */\n"
        << "\"IDS_BTN_OK\" = \"OK\";\n"
        << "// a comment line\n"
        << "\"IDS_BTN_CANCEL\"=\"Cancel\"; \"IDS_TWO\" = \"on one line\";\n"
        << "\"IDS_ESCAPES\" = \"a \\\"quote\\\"\\nnext \\u00e9\";\n"
        << "\"IDS_BROKEN\" = \"no end\n"
        << "IDS_BARE = \"x\";\n"
        << "\"IDS_AFTER\" = \"still read\";\n";
  }
  ASSERT_TRUE(ui::LoadStringsTable(path));
  EXPECT_EQ(ui::LocalizedString("IDS_BTN_OK"), "OK");
  EXPECT_EQ(ui::LocalizedString("IDS_BTN_CANCEL"), "Cancel");
  EXPECT_EQ(ui::LocalizedString("IDS_TWO"), "on one line");
  EXPECT_EQ(ui::LocalizedString("IDS_ESCAPES"), "a \"quote\"\nnext \xC3\xA9");
  EXPECT_EQ(ui::LocalizedString("IDS_BROKEN"), "");
  EXPECT_EQ(ui::LocalizedString("IDS_BARE"), "");
  EXPECT_EQ(ui::LocalizedString("IDS_AFTER"), "still read");
  EXPECT_EQ(ui::LocalizedString("IDS_NOT_THERE"), "");

  // A failed load also empties the table: IDS_BTN_OK, read above, is gone afterwards.
  EXPECT_FALSE(ui::LoadStringsTable(uitest::TempFolder() + "/missing.strings"));
  EXPECT_EQ(ui::LocalizedString("IDS_BTN_OK"), "");
  ui::SetLocalizedString("IDS_BTN_OK", "OK");
  EXPECT_EQ(ui::LocalizedString("IDS_BTN_OK"), "OK");
}

TEST(FormatText, FillsNumbersAndTextsAndNeverReadsPastItsArguments) {
  struct Case {
    const char* format;
    std::string expected;
  } cases[] = {
      {"#%02d %@", "#03 Z63R"},
      {"%d", "3"},
      {"100%% at #%d", "100% at #3"},
      {"%5d|", "    3|"},
      {"%s and %@", "3 and Z63R"},             // a number under %s is written as it is
      {"%d %d %d %s %n %p", "3 Z63R   %n %p"},  // missing arguments write nothing
      {"trailing %", "trailing %"},
      {"%ld", "3"},
  };
  // Every format gets the same two arguments, 3 and "Z63R". In "%d %d %d %s %n %p" the second %d
  // writes the text, the next two find nothing and leave only their spaces, and %n and %p are
  // copied unchanged.
  for (const auto& c : cases) EXPECT_EQ(ui::FormatText(c.format, {3, "Z63R"}), c.expected) << c.format;
  // The sign counts towards the width of 3, so only one zero is added.
  EXPECT_EQ(ui::FormatText("%03d", {-5}), "-05");
}

}  // namespace

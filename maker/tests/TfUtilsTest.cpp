/*
 * Checks the text side of TfUtils: table lookups, file name splitting, date and time texts and the
 * question asked before a file is replaced. Results that arrive as LStr255 are turned into
 * std::string by their length, so that bytes in the system encoding can be compared exactly. The
 * resource folder, the string table and the question handler outlive a single test; the fixture
 * sets up the first two before each of its tests and afterwards clears the folder and the handler.
 * The name and date tests do without the fixture.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <string>

#include "TfUtils.h"
#include "UiResources.h"
#include "UiStrings.h"

namespace {

std::string TfText(const LStr255& s) { return std::string(s.TextPtr(), s.Length()); }

class TfUtilsTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetResourceFolder(TAVRIN_SOURCE_DIR "/app/Resources");
    ui::LoadStringsTable(TAVRIN_SOURCE_DIR "/app/Resources/Localizable.strings");
  }
  void TearDown() override {
    // The handler set in the last test refers to that test's local variables, so it must not
    // outlive the test.
    TfUtils::SetOverWriteConfirmationHandler(nullptr);
    ui::SetResourceFolder("");
  }
};

TEST_F(TfUtilsTexts, KeysComeFromTheApplicationsTableOrStandForThemselves) {
  LStr255 out("untouched");
  TfUtils::GetLocalizedString("Replace Button", out);
  EXPECT_EQ(TfText(out), "Replace");
  TfUtils::GetLocalizedString("ID_NO_SUCH_KEY", out);
  EXPECT_EQ(TfText(out), "ID_NO_SUCH_KEY");
  // The table is UTF-8; the text comes out in the system encoding.
  ui::SetLocalizedString("ID_TEST_JAPANESE", "\xe6\xa8\x99\xe6\xba\x96");
  TfUtils::GetLocalizedString("ID_TEST_JAPANESE", out);
  EXPECT_EQ(TfText(out), "\x95\x57\x8f\x80");
}

TEST(TfUtilsNames, ExtensionAndBaseNameSplitAtTheLastDot) {
  // A name without a dot gives an empty base as well as an empty extension, not the whole name as
  // base. With its only dot in front the base is empty; with the dot last the extension is.
  struct Case {
    const char* name;
    const char* extension;
    const char* base;
  } cases[] = {
      {"archive.tar.gz", "gz", "archive.tar"},
      {"FOTQ0001.VRW", "VRW", "FOTQ0001"},
      {"noextension", "", ""},
      {".hidden", "hidden", ""},
      {"name.", "", "name"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LStr255 extension("x");
    LStr255 base("x");
    TfUtils::GetExtensionName(LStr255(c.name), extension);
    TfUtils::GetBaseFileName(LStr255(c.name), base);
    EXPECT_EQ(TfText(extension), c.extension);
    EXPECT_EQ(TfText(base), c.base);
  }
}

TEST(TfUtilsNames, TheNameOfAReferenceIsInTheSystemEncoding) {
  const std::string path = std::string(TAVRIN_BINARY_DIR) + "/maker-tf-\xe6\xa8\x99.jpg";
  std::ofstream(path) << "x";
  FSRef ref;
  ref.path = path;
  LStr255 out("untouched");
  TfUtils::GetFileNameFromRef(&ref, out);
  EXPECT_EQ(TfText(out), "maker-tf-\x95\x57.jpg");
  std::remove(path.c_str());

  out = LStr255("untouched");
  TfUtils::GetFileNameFromRef(&ref, out);  // gone
  TfUtils::GetFileNameFromRef(nullptr, out);
  EXPECT_EQ(TfText(out), "untouched");
}

TEST(TfUtilsDates, DatesAndTimesInTheLocalesShortForms) {
  const char* saved = std::setlocale(LC_TIME, nullptr);
  // The returned text may change with the next setlocale call, so it is copied first.
  const std::string restore = saved ? saved : "C";
  std::setlocale(LC_TIME, "C");
  // In the second case February 2024 has 29 days, so day 30 is 1 March, and second 60 after 23:59
  // moves on to midnight of 2 March.
  struct Case {
    DateTimeRec date;
    const char* dateText;
    const char* timeText;
    const char* both;
  } cases[] = {
      {{2026, 12, 14, 10, 5, 7, 0}, "12/14/26", "10:05:07", "12/14/26 10:05:07"},
      {{2024, 2, 30, 23, 59, 60, 0}, "03/02/24", "00:00:00", "03/02/24 00:00:00"},  // rolls over
      {{1904, 1, 1, 0, 0, 0, 0}, "01/01/04", "00:00:00", "01/01/04 00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.both);
    EXPECT_EQ(TfText(TfUtils::DateToPString(&c.date)), c.dateText);
    EXPECT_EQ(TfText(TfUtils::TimeToPString(&c.date)), c.timeText);
    EXPECT_EQ(TfText(TfUtils::DateTimeToPString(&c.date)), c.both);
  }
  const DateTimeRec negative{-1, 1, 1, 12, 0, 0, 0};
  EXPECT_EQ(TfText(TfUtils::DateToPString(&negative)), "");
  EXPECT_EQ(TfText(TfUtils::TimeToPString(&negative)), "");
  const std::string both = TfText(TfUtils::DateTimeToPString(&negative));
  // " 12:00:00" has nine characters: this check keeps the unsigned subtraction below from wrapping
  // and shows that some text stands before the time, though the date alone came out empty.
  ASSERT_GT(both.size(), 9u);
  EXPECT_EQ(both.substr(both.size() - 9), " 12:00:00");
  std::setlocale(LC_TIME, restore.c_str());
}

FSSpec TfSpecNamed(const char* name) {
  FSSpec spec;
  spec.name[0] = static_cast<unsigned char>(std::strlen(name));
  std::memcpy(spec.name + 1, name, spec.name[0]);
  return spec;
}

TEST_F(TfUtilsTexts, TheReplaceQuestionIsTheHostsAndNoWithoutOne) {
  EXPECT_FALSE(TfUtils::DoFileOverWriteConfirmationDialog(TfSpecNamed("shot.csv")));

  TfUtils::OverWriteQuestion asked;
  bool answer = true;
  TfUtils::SetOverWriteConfirmationHandler([&](const TfUtils::OverWriteQuestion& q) {
    asked = q;
    return answer;
  });
  EXPECT_TRUE(TfUtils::DoFileOverWriteConfirmationDialog(TfSpecNamed("shot \x95\x57.csv")));
  // The two system-encoding bytes at the end of the name's stem come out as three bytes of UTF-8
  // in the message.
  EXPECT_EQ(asked.message, "\"shot \xe6\xa8\x99.csv\" already exists. Do you want to replace it?");
  EXPECT_EQ(asked.replaceTitle, "Replace");
  EXPECT_EQ(asked.cancelTitle, "Cancel");
  answer = false;
  EXPECT_FALSE(TfUtils::DoFileOverWriteConfirmationDialog(TfSpecNamed("shot.csv")));

  // A translation without the mark still names the file.
  ui::SetLocalizedString("ReplaceAlertText", "Replace the file?");
  TfUtils::DoFileOverWriteConfirmationDialog(TfSpecNamed("a.csv"));
  EXPECT_EQ(asked.message, "Replace the file? a.csv");
}

}  // namespace

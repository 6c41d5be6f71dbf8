#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "CCaptureInfoUtil.h"
#include "CLenzPassword.h"
#include "UiResources.h"
#include "VekZScramble.h"

namespace {

using LenzBytes = std::vector<unsigned char>;

std::string LenzText(const LStr255& s) { return std::string(s.TextPtr(), s.Length()); }

LenzBytes LenzRecord(int kind, int number, const std::string& text) {
  LenzBytes r(3 + text.size());
  r[0] = static_cast<unsigned char>(kind);
  r[1] = static_cast<unsigned char>(number);
  r[2] = static_cast<unsigned char>(text.size());
  for (size_t i = 0; i < text.size(); ++i) r[3 + i] = static_cast<unsigned char>(text[i]);
  return r;
}

class LenzNames : public ::testing::Test {
 protected:
  void SetUp() override { CCaptureInfoUtil::ClearLenzInfo(); }
  void TearDown() override {
    CCaptureInfoUtil::ClearLenzInfo();
    ui::SetResourceFolder("");
  }
  static void Store(const LenzBytes& data) { CCaptureInfoUtil::StoreLenzRecords(data.data(), data.size()); }
};

TEST_F(LenzNames, EveryLookupIsTheFallbackBeforeTheTableIsRead) {
  EXPECT_EQ(GetLenzname(3, 25), "-- -- --");
  EXPECT_EQ(LenzText(CCaptureInfoUtil::GetLenzName(0, 0)), "-- -- --");
}

// How one record's text is split between the short and the long table.
TEST_F(LenzNames, ARecordIsSplitAtItsFirstComma) {
  struct Case {
    const char* text;
    const char* shortName;
    const char* longName;
  } cases[] = {
      {"VL 50mm", "VL 50mm", "VL 50mm"},   // no comma: both tables
      {"ab,cdef", "ab", "cdef"},           // the shorter form is the short name
      {"abcd,ef", "ef", "abcd"},           // whichever side it is on
      {"abc,def", "abc", "def"},           // equal lengths: the first is the short one
      {"a,b,c", "a", "b,c"},               // only the first comma splits
      {"", "-- -- --", "-- -- --"},        // an empty name looks up as the fallback
      {",abc", "-- -- --", "abc"},         // an empty short form
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Store(LenzRecord(5, 7, c.text));
    EXPECT_EQ(LenzText(CCaptureInfoUtil::GetLenzName(5, 7)), c.shortName);
    EXPECT_EQ(LenzText(CCaptureInfoUtil::GetLongLenzName(5, 7)), c.longName);
    EXPECT_EQ(GetLenzname(5, 7), c.longName);
  }
}

TEST_F(LenzNames, OutOfRangeKindsAndNumbersAreIgnoredAndLookUpAsTheFallback) {
  LenzBytes data = LenzRecord(13, 1, "Kind13");
  LenzBytes more = LenzRecord(12, 255, "Last");
  data.insert(data.end(), more.begin(), more.end());
  more = LenzRecord(0, 0, "First");
  data.insert(data.end(), more.begin(), more.end());
  Store(data);
  EXPECT_EQ(GetLenzname(12, 255), "Last");
  EXPECT_EQ(GetLenzname(0, 0), "First");
  EXPECT_EQ(GetLenzname(13, 1), "-- -- --");
  EXPECT_EQ(GetLenzname(-1, 0), "-- -- --");
  EXPECT_EQ(GetLenzname(0, 256), "-- -- --");
  EXPECT_EQ(GetLenzname(0, -1), "-- -- --");
  CCaptureInfoUtil::SetLenzInfo(13, 1, LStr255("x"));
  CCaptureInfoUtil::SetLongLenzInfo(1, 256, LStr255("x"));
  EXPECT_EQ(LenzText(CCaptureInfoUtil::GetLenzName(13, 1)), "-- -- --");
  EXPECT_EQ(GetLenzname(1, 0), "-- -- --");
}

TEST_F(LenzNames, ALaterRecordReplacesAnEarlierOneAndNothingIsCleared) {
  Store(LenzRecord(2, 2, "Old,Older name"));
  Store(LenzRecord(2, 3, "Kept"));
  Store(LenzRecord(2, 2, "New"));
  EXPECT_EQ(GetLenzname(2, 2), "New");
  EXPECT_EQ(LenzText(CCaptureInfoUtil::GetLenzName(2, 2)), "New");
  EXPECT_EQ(GetLenzname(2, 3), "Kept");
}

// A last record whose length byte claims more than the data hold keeps its text up to the
// end of the data; nothing beyond the data is read. A header cut short holds no record.
TEST_F(LenzNames, ALastRecordRunningPastTheEndKeepsTheTextUpToTheEnd) {
  LenzBytes data = LenzRecord(1, 1, "Whole");
  const LenzBytes cut = {1, 2, 40, 'P', 'a', 'r', 't'};
  data.insert(data.end(), cut.begin(), cut.end());
  // The loader gets exactly the data: a heap block of that size, so a read past it is seen.
  std::vector<unsigned char> exact(data.begin(), data.end());
  CCaptureInfoUtil::StoreLenzRecords(exact.data(), exact.size());
  EXPECT_EQ(GetLenzname(1, 1), "Whole");
  EXPECT_EQ(GetLenzname(1, 2), "Part");

  const LenzBytes header = {1, 3};
  Store(header);
  EXPECT_EQ(GetLenzname(1, 3), "-- -- --");
}

TEST_F(LenzNames, SystemEncodedNamesComeOutAsUtf8) {
  // "標準" in CP932, and a byte pair that is no CP932 character.
  Store(LenzRecord(4, 9, "\x95\x57\x8f\x80"));
  EXPECT_EQ(GetLenzname(4, 9), "\xe6\xa8\x99\xe6\xba\x96");
  Store(LenzRecord(4, 10, "A\x85\x40"));
  const std::string odd = GetLenzname(4, 10);
  EXPECT_EQ(odd.substr(0, 1), "A");
  EXPECT_NE(odd, "-- -- --");
}

// The resource the build writes from the table of names, read through the resource folder.
TEST_F(LenzNames, TheBuiltResourceIsReadAtLaunch) {
  ui::SetResourceFolder(TAVRIN_BINARY_DIR "/Resources");
  ASSERT_FALSE(ui::ResourcePath("lens", "").empty()) << "the build writes Resources/lens";
  EXPECT_EQ(ReadLenzFile(), nullptr);
  EXPECT_EQ(GetLenzname(1, 3), "VELMOR VL 50mm F1.4");
  EXPECT_EQ(LenzText(CCaptureInfoUtil::GetLenzName(1, 3)), "VL50/1.4");
  EXPECT_EQ(GetLenzname(4, 1), "VELMOR \xe6\xa8\x99\xe6\xba\x96\xe3\x82\xba\xe3\x83\xbc\xe3\x83\xa0 24-105mm F4");
  EXPECT_EQ(LenzText(CCaptureInfoUtil::GetLenzName(4, 1)), "\x95\x57\x8f\x80\x83\x59\x81\x5b\x83\x80");
  EXPECT_EQ(GetLenzname(12, 255), "Adapter");
  EXPECT_EQ(GetLenzname(1, 9), "-- -- --");
}

TEST_F(LenzNames, AMissingResourceLeavesTheTablesAsTheyAre) {
  Store(LenzRecord(1, 1, "Before"));
  ui::SetResourceFolder(TAVRIN_BINARY_DIR "/no-such-folder");
  ReadLenzFile();
  EXPECT_EQ(GetLenzname(1, 1), "Before");
}

TEST_F(LenzNames, TheLoaderStopsAtTheFirstReadThatReachesTheLimit) {
  const std::string path = TAVRIN_BINARY_DIR "/maker-lens-size-test";
  struct Case {
    size_t fileBytes;
    size_t taken;
  } cases[] = {{0, 0}, {1, 1}, {700, 700}, {255800, 255800}, {256000, 256000}, {256001, 256000},
               {300000, 256000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileBytes);
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      const std::string bytes(c.fileBytes, 'x');
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    EXPECT_EQ(CCaptureInfoUtil::ReadLenzResourceBytes(path).size(), c.taken);
  }
  std::remove(path.c_str());
  EXPECT_TRUE(CCaptureInfoUtil::ReadLenzResourceBytes(path).empty());
}

TEST(LenzResourceTool, RefusesATableItsRecordsCannotHold) {
  const std::string dir = TAVRIN_BINARY_DIR;
  const std::string table = dir + "/maker-lens-tool-table.txt";
  const std::string out = dir + "/maker-lens-tool-out";
  std::remove(out.c_str());
  struct Case {
    std::string line;
    bool taken;
  } cases[] = {{"1 2 Name", true},
               {"1 2", true},
               {"256 1 Name", false},
               {"1 x Name", false},
               {"1 2 " + std::string(256, 'n'), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::ofstream(table) << "# comment\n\n" << c.line << "\n";
    const std::string command = std::string(TAVRIN_MAKE_LENS_TOOL) + " " + table + " " + out + " 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()) == 0, c.taken);
    std::ifstream written(out, std::ios::binary);
    EXPECT_EQ(static_cast<bool>(written), c.taken);
    std::remove(out.c_str());
  }
  std::remove(table.c_str());
}

}  // namespace

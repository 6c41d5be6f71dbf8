// The table's text form: the lines Export writes, Import of them, and the texts Import
// refuses (the table then stays as it was).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CopyPenModel.h"
#include "VekZPixelCopyMgr.h"
#include "VekZStorage.h"
#include "VekZStorageMemory.h"

using copypen_model::AppendTo;
using copypen_model::Build;
using copypen_model::Key;
using copypen_model::Rec;
using Table = VekZPixelCopyMgr::VekZPixelCopyFastAccess;

namespace {

// Reads a text at most chunk bytes per Read; writes fail from the failAt-th write on.
class TextStorage : public VekZStorage {
 public:
  explicit TextStorage(std::string text = "", int32_t chunk = 1 << 20) : m_Text(std::move(text)), m_Chunk(chunk) {}
  int16_t Read(void* buffer, int32_t* count) override {
    const int32_t n = std::min({*count, m_Chunk, static_cast<int32_t>(m_Text.size()) - m_At});
    std::memcpy(buffer, m_Text.data() + m_At, static_cast<size_t>(std::max(n, 0)));
    m_At += std::max(n, 0);
    *count = std::max(n, 0);
    return 0;
  }
  int16_t Write(const void* data, int32_t* count) override {
    if (++m_Writes >= m_FailAt) return -36;
    m_Lines.emplace_back(static_cast<const char*>(data), static_cast<size_t>(*count));
    m_Text.append(static_cast<const char*>(data), static_cast<size_t>(*count));
    return 0;
  }
  std::string m_Text;
  std::vector<std::string> m_Lines;
  int32_t m_Chunk;
  int32_t m_At = 0;
  int32_t m_Writes = 0;
  int32_t m_FailAt = 1 << 30;
};


const std::vector<Rec> kExample = {{10, 20, {{5, 6, 4096}}}};

}  // namespace

TEST(CopyPenText, ExportWritesOneLineAtATime) {
  TextStorage out;
  EXPECT_EQ(0, Build(kExample).Export(&out));
  EXPECT_EQ((std::vector<std::string>{"1\n", "1\n", "0010,0020,01 0005,0006,4096\n"}), out.m_Lines);

  TextStorage negative;
  EXPECT_EQ(0, Build({{-5, 20, {{-5, 6, -4096}, {7, 8, 9}}}}).Export(&negative));
  EXPECT_EQ("1\n1\n-005,0020,02 -005,0006,-4096 0007,0008,0009\n", negative.m_Text);

  // Blocks in raster order of the grid, each with its count line.
  TextStorage two;
  EXPECT_EQ(0, Build({{1, 1, {}}, {2, 1, {{0, 0, 1}}}, {1, 90, {}}}).Export(&two));
  EXPECT_EQ("2\n2\n0001,0001,00\n0002,0001,01 0000,0000,0001\n1\n0001,0090,00\n", two.m_Text);
}

TEST(CopyPenText, ExportFailures) {
  TextStorage out;
  EXPECT_EQ(-1, Build(kExample).Export(static_cast<VekZStorage*>(nullptr)));
  EXPECT_EQ(-1, Table().Export(&out));
  EXPECT_EQ(-1, Build({}).Export(&out));
  // The first failing write ends the export with its status; earlier lines stay.
  TextStorage failing;
  failing.m_FailAt = 2;
  EXPECT_EQ(-36, Build(kExample).Export(&failing));
  EXPECT_EQ("1\n", failing.m_Text);
}

TEST(CopyPenText, ImportRebuildsTheTable) {
  TextStorage in("1\n1\n0010,0020,01 0005,0006,4096\n");
  Table t;
  EXPECT_EQ(0, t.Import(&in, 1));
  EXPECT_EQ(Key({kExample}), t.m_Key.m_Key);
  EXPECT_EQ(0, t.Compare(Build(kExample)));

  // Other line ends, empty lines and blanks; a factor reduces the result.
  TextStorage crlf("1\r\n\r\n1\x1a" "0010,0020,01\t0005 0006,4096\r\n");
  Table half;
  EXPECT_EQ(0, half.Import(&crlf, 2));
  EXPECT_EQ(Key({{{5, 10, {{2, 3, 4096}}}}}), half.m_Key.m_Key);

  // An empty storage builds an empty table.
  TextStorage empty;
  Table e = Build(kExample);
  EXPECT_EQ(0, e.Import(&empty, 1));
  EXPECT_EQ(0, e.m_Key.m_Key);
  EXPECT_EQ(0, e.m_BlockRecords);

  // Two separators in a row give a number 0.
  TextStorage twice("1\n1\n0010,,01 0005,0006,4096\n");
  Table z;
  EXPECT_EQ(0, z.Import(&twice, 1));
  EXPECT_EQ(Key({{{10, 0, {{5, 6, 4096}}}}}), z.m_Key.m_Key);

  // Fewer blocks than announced: what came is imported.
  TextStorage fewer("3\n1\n0010,0020,01 0005,0006,4096\n");
  Table f;
  EXPECT_EQ(0, f.Import(&fewer, 1));
  EXPECT_EQ(Key({kExample}), f.m_Key.m_Key);
}

TEST(CopyPenText, RoundTripThroughASmallWindow) {
  // Many lines, negative values, and one element whose line is longer than half the window:
  // read 7 bytes at a time, the text comes back as the same table.
  std::vector<Rec> records;
  for (int32_t i = 0; i < 300; ++i) {
    records.push_back({(i * 37) % 400 - 40, (i * 11) % 300, {{i - 100, -i, static_cast<int32_t>(i * 13 - 2000)}}});
  }
  Rec wide{500, 500, {}};
  for (int32_t s = 0; s < 60; ++s) wide.sources.push_back({s, -s, 68});
  records.push_back(wide);
  VekZPixelCopyElmList list;
  AppendTo(list, records);
  list.SortElm();
  Table t;
  ASSERT_EQ(0, t.Import(list, 1));
  TextStorage text;
  ASSERT_EQ(0, t.Export(&text));
  TextStorage in(text.m_Text, 7);
  Table back;
  ASSERT_EQ(0, back.Import(&in, 1));
  EXPECT_EQ(0, back.Compare(t));
  EXPECT_EQ(t.m_ElmRecords, back.m_ElmRecords);
  TextStorage again;
  ASSERT_EQ(0, back.Export(&again));
  EXPECT_EQ(text.m_Text, again.m_Text);
}

TEST(CopyPenText, ImportRefusesWhatIsNotTheForm) {
  const char* texts[] = {
      "1\n1\n0010,0020,01 0005,0006,4096",           // the last line has no end
      "1\n1\n0010,0020,02 0005,0006,4096\n",         // two sources announced, one given
      "1\n1\n0010,0020,00 0005,0006,4096\n",         // no source announced, one given
      "1\n1\n0010,0020,-1\n",                        // a negative source count
      "1\n1\n0010,0020\n",                           // fewer than three numbers
      "1\n1\n0010,0020,01 0005,0006,4096x\n",        // a byte that is no part of the form
      "1\n1\n0010;0020,01 0005,0006,4096\n",         //
      "1\n1\n0010,0020,01 0005,0006,+096\n",         //
      "1\n1\n0010,0020,01 0005,0006,32768\n",        // out of 16 bits
      "1\n1\n0010,-32769,01 0005,0006,1\n",          //
      "1\n1\n0010,0020,01 0005,0006,99999999999\n",  //
      "1\n1\n0010,0020,01 0005,-,0001\n",            // a lone "-"
      "1\n1\n0010,0020,01 0005,0-6,0001\n",          // "-" inside a number
      "1 1\n1\n0010,0020,01 0005,0006,4096\n",       // two numbers on the block count line
      "1\n1,\n0010,0020,01 0005,0006,4096\n",        // two numbers (1 and an empty one)
      "1\n1\n0010,0020,01 0005,0006,4096\n1\n",      // more blocks than announced
      "1\n1\n0010,0020,00\n0011,0020,00\n",          // more elements than announced
      "-1\n",                                        // a negative block count
      "1\n-1\n",                                     // a negative element count
      "1\n1\n-048,0000,00\n",                        // a target left of the grid
  };
  for (const char* text : texts) {
    Table t = Build(kExample);
    const unsigned char* stream = t.GetStream();
    TextStorage in(text);
    EXPECT_EQ(-1, t.Import(&in, 1)) << text;
    EXPECT_EQ(Key({kExample}), t.m_Key.m_Key) << text;
    EXPECT_EQ(stream, t.GetStream()) << text;
  }
  // A line longer than the window.
  std::string longLine = "1\n1\n0010,0020,01 0005,0006,4096";
  longLine.insert(longLine.size() - 4, 1100, '0');
  TextStorage in(longLine + "\n");
  Table t;
  EXPECT_EQ(-1, t.Import(&in, 1));
  EXPECT_EQ(-1, t.Import(static_cast<VekZStorage*>(nullptr), 1));
  // Extreme values of 16 bits are the form.
  TextStorage extremes("1\n1\n0010,0020,01 -32768,32767,-32768\n");
  EXPECT_EQ(0, t.Import(&extremes, 1));
}

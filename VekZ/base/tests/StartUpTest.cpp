// Base start-up, the text parsers (also under a comma-decimal locale), processor codes and
// the speed tables.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <clocale>
#include <cstring>
#include <string>

#include "VekZBase.h"
#include "VekZCPU.h"
#include "VekZSpeed.h"
#include "VekZStatus.h"
#include "TestSkip.h"

TEST(BaseParsers, DecimalAndHexadecimalArrays) {
  int32_t ints[3] = {9, 9, 9};
  // An empty field between commas counts as a value of 0, so three values come back.
  EXPECT_EQ(3, VekZBase::Str2INT32SArray("1,,3", ints, 3));
  EXPECT_EQ(1, ints[0]);
  EXPECT_EQ(0, ints[1]);
  EXPECT_EQ(3, ints[2]);
  EXPECT_EQ(1, VekZBase::Str2INT32SArray("5", ints, 3));
  EXPECT_EQ(0, VekZBase::Str2INT32SArray("5", ints, 0));
  // Leading blanks, a sign and trailing letters are tolerated. The third number is dropped because
  // the array takes only two.
  EXPECT_EQ(2, VekZBase::Str2INT32SArray(" -7x, +8 ,9", ints, 2));
  EXPECT_EQ(-7, ints[0]);
  EXPECT_EQ(8, ints[1]);
  EXPECT_EQ(1, VekZBase::Str2INT32SArray("99999999999", ints, 1));
  EXPECT_EQ(INT32_MAX, ints[0]) << "saturated, never undefined";

  uint32_t words[2] = {};
  EXPECT_EQ(2, VekZBase::Str2INT32UArray("ff,10", words, 2));
  EXPECT_EQ(255u, words[0]);
  EXPECT_EQ(16u, words[1]);
  // A first field without a hexadecimal digit ends the parse at once, so the valid 10 after it is
  // not read either.
  EXPECT_EQ(0, VekZBase::Str2INT32UArray("zz,10", words, 2));
  // A 0x prefix is accepted, and the comma at the end adds no second value.
  EXPECT_EQ(1, VekZBase::Str2INT32UArray("0x1F,", words, 2));
  EXPECT_EQ(31u, words[0]);

  uint32_t hex = 7;
  EXPECT_EQ(0, VekZBase::StrHex2INT32U(&hex, "1A2b", 10));
  EXPECT_EQ(0x1A2Bu, hex);
  hex = 7;
  // A wrong digit fails the whole text and leaves the destination at 7, so no partial value of 1
  // gets through.
  EXPECT_EQ(-1, VekZBase::StrHex2INT32U(&hex, "1G", 4));
  EXPECT_EQ(7u, hex);
  // The last argument limits the characters looked at. Nine are allowed here, but a 32-bit value
  // takes eight digits, so the 9 is left out.
  EXPECT_EQ(0, VekZBase::StrHex2INT32U(&hex, "123456789", 9));
  EXPECT_EQ(0x12345678u, hex);
  // A limit of 0 is no failure: nothing is read and the value becomes 0.
  EXPECT_EQ(0, VekZBase::StrHex2INT32U(&hex, "ff", 0));
  EXPECT_EQ(0u, hex);
}

TEST(BaseParsers, ListsRectanglesPoints) {
  VekZListTemplate<int32_t> list;
  // An empty text still yields one value, 0. The next call appends to the list and does not clear
  // it, hence 1 + 3 = 4 entries.
  EXPECT_EQ(1, VekZBase::Str2INT32SList("", &list));
  EXPECT_EQ(3, VekZBase::Str2INT32SList("4,5,6", &list));
  ASSERT_EQ(4, list.GetNum());
  EXPECT_EQ(0, *list.GetValue(0));
  EXPECT_EQ(6, *list.GetValue(3));

  const _VEKZRECT def = {9, 9, 9, 9};
  _VEKZRECT r = VekZBase::Str2Rect("1,2,3,4", &def);
  EXPECT_EQ(1, r.left);
  EXPECT_EQ(4, r.bottom);
  // A rectangle needs all four numbers. With three, the default is taken whole, so left is 9 and
  // not the 1 that was read; without a default the result is zero. A fifth number is ignored.
  r = VekZBase::Str2Rect("1,2,3", &def);
  EXPECT_EQ(9, r.left);
  r = VekZBase::Str2Rect("1,2,3", nullptr);
  EXPECT_EQ(0, r.right);
  r = VekZBase::Str2Rect("1,2,3,4,5", nullptr);
  EXPECT_EQ(4, r.bottom);
  _VEKZPOINT p = VekZBase::Str2Point("7,8", nullptr);
  EXPECT_EQ(7, p.x);
  EXPECT_EQ(8, p.y);
  int dummy[1];
  EXPECT_EQ(-3, VekZBase::Str2IntArray("1", dummy, -3));
}

TEST(BaseParsers, FractionsIgnoreTheProcessLocale) {
  const char* old = setlocale(LC_ALL, nullptr);
  // The text setlocale returns may be overwritten by the next setlocale call, so it is copied
  // before the locale changes.
  std::string saved = old ? old : "C";
  const bool comma = setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  double d[3] = {};
  int32_t n = VekZBase::Str2FLT64Array("0.5,-1.25e2, 3", d, 3);
  // The locale belongs to the whole process, so it is restored before the first check or skip can
  // leave the test.
  setlocale(LC_ALL, saved.c_str());
  if (!comma) TAVRIN_SKIP_OR_FAIL("the de_DE.UTF-8 locale is not installed (scripts/setup.sh generates it)");
  EXPECT_EQ(3, n);
  EXPECT_EQ(0.5, d[0]);
  EXPECT_EQ(-125.0, d[1]);
  EXPECT_EQ(3.0, d[2]);
}

TEST(BaseStartUp, InitAndRandom) {
  EXPECT_EQ(0, VekZBase::Init());
  EXPECT_EQ(1, VekZSpeed::m_bTblCreated);
  EXPECT_EQ(2.5, VekZBase::GetRandFLT64(2.5, 2.5));
  // When the upper bound lies below the lower one, the first argument comes back, the same as for
  // equal bounds.
  EXPECT_EQ(2.5, VekZBase::GetRandFLT64(2.5, 1.0));
  for (int i = 0; i < 100; ++i) {
    double v = VekZBase::GetRandFLT64(-1.0, 1.0);
    ASSERT_GE(v, -1.0);
    ASSERT_LE(v, 1.0);
  }
}

TEST(Speed, Tables) {
  VekZSpeed::Init();
  // 65025 is 255 * 255, the last index. One below it the root is rounded down to 254.
  EXPECT_EQ(255, VekZSpeed::m_SqrtTbl[65025]);
  EXPECT_EQ(254, VekZSpeed::m_SqrtTbl[65024]);
  EXPECT_EQ(12, VekZSpeed::m_SqrtTbl[144]);
  EXPECT_EQ(0, VekZSpeed::m_Div255Tbl[0]);
  // The division by 255 rounds up: 1 and 255 both give 1, and 256 gives 2.
  EXPECT_EQ(1, VekZSpeed::m_Div255Tbl[1]);
  EXPECT_EQ(1, VekZSpeed::m_Div255Tbl[255]);
  EXPECT_EQ(2, VekZSpeed::m_Div255Tbl[256]);
  EXPECT_EQ(255 * 255, VekZSpeed::m_MulTbl[0xFFFF]);
  // The index holds one factor in the high byte and the other in the low byte: (2 << 8) | 3 = 515
  // holds 6.
  EXPECT_EQ(6, VekZSpeed::m_MulTbl[(2 << 8) | 3]);
  // 46340 squared is 2147395600, the largest square that fits a signed 32-bit integer.
  EXPECT_EQ(46340, VekZSpeed::SqrtBig(2147395600));
}

// The counted tables against the former ones (sqrt and floor, a division), entry by entry, and
// what Init built against the form it was switched to.
TEST(Speed, CountedTablesEqualTheFormerOnes) {
  // Element 0 holds the tables of the former method and element 1 the counted ones; the loop
  // variable is both the index and the switch handed to FillTables.
  std::vector<uint8_t> sqrtTbl[2], div255Tbl[2];
  std::vector<uint16_t> mulTbl[2];
  for (int counted : {0, 1}) {
    sqrtTbl[counted].assign(65026, 0xAA);
    div255Tbl[counted].assign(65026, 0xAA);
    mulTbl[counted].assign(65536, 0xAAAA);
    VekZSpeed::FillTables(sqrtTbl[counted].data(), div255Tbl[counted].data(), mulTbl[counted].data(), counted != 0);
  }
  for (int32_t i = 0; i < 65026; ++i) {
    ASSERT_EQ(sqrtTbl[0][i], sqrtTbl[1][i]) << "root of " << i;
    ASSERT_EQ(div255Tbl[0][i], div255Tbl[1][i]) << "quotient of " << i;
  }
  EXPECT_TRUE(mulTbl[0] == mulTbl[1]);
  VekZSpeed::Init();
  // Init fills the shared tables by one method only, so they are compared with the set made by
  // that same method.
  const int built = VekZSpeed::s_bCountedTables ? 1 : 0;
  EXPECT_EQ(0, std::memcmp(VekZSpeed::m_SqrtTbl, sqrtTbl[built].data(), 65026));
  EXPECT_EQ(0, std::memcmp(VekZSpeed::m_Div255Tbl, div255Tbl[built].data(), 65026));
}

// Threads that start up together: every Init returns only once the tables are whole, and
// a thread that sees the tables marked built finds them filled.
TEST(Speed, TablesAreWholeOnceMarkedBuilt) {
  for (int round = 0; round < 20; ++round) {
    // Clears the mark and the last entry of two tables while no other thread runs, so an Init that
    // returns too early leaves a 0 for its thread to find.
    VekZSpeed::m_bTblCreated = 0;
    VekZSpeed::m_SqrtTbl[65025] = 0;
    VekZSpeed::m_MulTbl[0xFFFF] = 0;
    std::atomic<int> wrong{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        // The threads spin until all four exist, so that their Init calls overlap.
        while (!go.load()) {
        }
        VekZSpeed::Init();
        if (VekZSpeed::m_SqrtTbl[65025] != 255 || VekZSpeed::m_MulTbl[0xFFFF] != 255 * 255) ++wrong;
      });
    }
    go = true;
    // Joining comes before the assertion: leaving the test with a joinable thread would end the
    // program.
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(0, wrong.load()) << "an Init returned before the tables were filled";
  }
}

TEST(Speed, FactorPairsAndPlaneGrids) {
  VekZSpeed::Init();
  int32_t pairs[10] = {};
  // The result counts the pairs, while the array limit counts entries: five pairs need ten. 6 * 6
  // is listed once, and a limit of 8 is too small by one pair.
  EXPECT_EQ(5, VekZSpeed::Mul2Bunkai(36, pairs, 10));
  const int32_t expected[10] = {1, 36, 2, 18, 3, 12, 4, 9, 6, 6};
  EXPECT_EQ(0, memcmp(expected, pairs, sizeof expected));
  EXPECT_EQ(VEKZ_ERR_ARRAY_FULL, VekZSpeed::Mul2Bunkai(36, pairs, 8));

  struct Row {
    // Wide areas get more columns and tall ones more rows. A count of 0 gives one column and no
    // rows, and the 1x1 area still gets four cells, in one column.
    int32_t w, h, n, cols, rows;
  } rows[] = {{100, 100, 4, 2, 2}, {300, 100, 3, 3, 1}, {100, 300, 3, 1, 3}, {10, 10, 0, 1, 0}, {1, 1, 4, 1, 4}};
  for (const Row& row : rows) {
    int32_t c = -1, r = -1;
    VekZSpeed::DivPlane(row.w, row.h, row.n, &c, &r);
    EXPECT_EQ(row.cols, c) << row.w << "x" << row.h << "/" << row.n;
    EXPECT_EQ(row.rows, r) << row.w << "x" << row.h << "/" << row.n;
  }
}

namespace {
int g_Queries = 0;
int32_t AnswerG4(int32_t* answer) {
  ++g_Queries;
  *answer = 0x110;
  return 0;
}
int32_t AnswerUnknown(int32_t* answer) {
  ++g_Queries;
  *answer = 0x999;
  return 0;
}
}  // namespace

TEST(Processor, CodesNamesAndOneQuery) {
  EXPECT_EQ(0x600800Fu, VekZCPU::MapProcessorAnswer(0x110));
  EXPECT_EQ(0x6000001u, VekZCPU::MapProcessorAnswer(0));
  EXPECT_EQ(0u, VekZCPU::MapProcessorAnswer(0x102));

  g_Queries = 0;
  VekZCPU::SetProcessorQuery(AnswerUnknown);
  EXPECT_EQ(0u, VekZCPU::GetCPUType());
  EXPECT_EQ(0u, VekZCPU::GetCPUType());
  EXPECT_EQ(1, g_Queries) << "an unknown answer is stored like any other";
  // Setting a query discards the stored code; otherwise the unknown answer kept above would still
  // be returned.
  VekZCPU::SetProcessorQuery(AnswerG4);
  EXPECT_EQ(0x600800Fu, VekZCPU::GetCPUType());
  EXPECT_EQ(7u, VekZCPU::SetCPUType(7));
  EXPECT_EQ(7u, VekZCPU::GetCPUType());
  VekZCPU::SetProcessorQuery(nullptr);
  // A fresh check does not keep the 7 set by hand: without a query it answers 0.
  EXPECT_EQ(0u, VekZCPU::CheckCPUType()) << "no query on this machine";

  char name[77];
  EXPECT_EQ(1, VekZCPU::GetCPUNameString(0, 22, name));
  EXPECT_STREQ("Sorry, it's impossible to check whose name correctly.", name);
  EXPECT_EQ(1, VekZCPU::GetCPUNameString(0, 97, name));
  EXPECT_STREQ("AMD K5  (Model0)", name);
  EXPECT_EQ(1, VekZCPU::GetCPUNameString(0, 0, name));
  EXPECT_EQ(63u, strlen(name));
  EXPECT_EQ(0, VekZCPU::GetCPUNameString(0, 0, nullptr));
}

// Two threads detecting the processor at once (as two zooms made on two threads do): each
// sees the one code, and the thread sanitizer no race.
TEST(Processor, DetectedOnTwoThreadsAtOnce) {
  // Set before the second thread starts, so that both threads begin with no query and have to do
  // the detection themselves.
  VekZCPU::SetProcessorQuery(nullptr);
  std::atomic<int> wrong{0};
  auto detect = [&wrong] {
    for (int i = 0; i < 2000; ++i)
      if (VekZCPU::CheckCPUType() != 0 || VekZCPU::GetCPUType() != 0) ++wrong;
  };
  std::thread other(detect);
  detect();
  other.join();
  EXPECT_EQ(0, wrong.load());
}

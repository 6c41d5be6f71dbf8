// User defaults: typed values that survive the file, registered defaults, hostile files.
#include <chrono>
#include <clocale>
#include <iterator>
#include <fstream>
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "TestClocks.h"
#include "UiDefaults.h"
#include "UiTestApp.h"
#include "UiThread.h"
#include "TestSkip.h"

namespace {

class Defaults : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::App();
    path = uitest::TempFolder() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".conf";
    std::remove(path.c_str());
    ui::UserDefaults::SetStorageFile(path);
  }
  void TearDown() override { ui::UserDefaults::SetStorageFile(uitest::TempFolder() + "/defaults.conf"); }
  // Writes the values out and reads the file afresh, as the next run of the program would.
  void Reopen() {
    ASSERT_TRUE(ui::UserDefaults::Standard().Synchronize());
    ui::UserDefaults::SetStorageFile(uitest::TempFolder() + "/other.conf");
    ui::UserDefaults::SetStorageFile(path);
  }
  std::string path;
};

TEST_F(Defaults, ValuesKeepTheirTypesAcrossTheFile) {
  auto& d = ui::UserDefaults::Standard();
  d.SetInteger("renbanKeta", 4);
  d.SetString("saveBaseFileName", "FOTQ");
  d.SetString("numberAsText", "12");
  d.SetDouble("ratio", 0.25);
  d.SetString("odd key = with\nnewline", "line1\nline2=x\\y");
  d.SetInteger("negative", -2147483647 - 1);
  Reopen();
  EXPECT_TRUE(d.ObjectForKey("renbanKeta").IsInt());
  EXPECT_EQ(d.IntegerForKey("renbanKeta"), 4);
  EXPECT_TRUE(d.ObjectForKey("saveBaseFileName").IsString());
  EXPECT_EQ(d.StringForKey("saveBaseFileName"), "FOTQ");
  EXPECT_TRUE(d.ObjectForKey("numberAsText").IsString());  // not turned into a number
  EXPECT_EQ(d.IntegerForKey("numberAsText"), 12);
  EXPECT_TRUE(d.ObjectForKey("ratio").IsDouble());
  EXPECT_DOUBLE_EQ(d.DoubleForKey("ratio"), 0.25);
  EXPECT_EQ(d.StringForKey("odd key = with\nnewline"), "line1\nline2=x\\y");
  EXPECT_EQ(d.IntegerForKey("negative"), -2147483647 - 1);
}

TEST_F(Defaults, MissingKeysAndRegisteredDefaults) {
  auto& d = ui::UserDefaults::Standard();
  EXPECT_TRUE(d.ObjectForKey("nothing").IsNull());
  EXPECT_EQ(d.IntegerForKey("nothing"), 0);
  EXPECT_EQ(d.StringForKey("nothing"), "");
  d.RegisterDefaults({{"registered", ui::PrefValue(int32_t(9))}});
  EXPECT_EQ(d.IntegerForKey("registered"), 9);
  d.SetInteger("registered", 3);
  EXPECT_EQ(d.IntegerForKey("registered"), 3);
  d.RemoveObject("registered");
  EXPECT_EQ(d.IntegerForKey("registered"), 9);  // back to the registered value
  Reopen();
  EXPECT_EQ(d.IntegerForKey("registered"), 9);  // registered values are never written
  d.RegisterDefaults({{"registered", ui::PrefValue()}});
}

TEST_F(Defaults, AFileWithDamagedLinesKeepsTheGoodOnes) {
  {
    std::ofstream out(path);
    out << "good=i:7\n"
        << "noType=42\n"
        << "=i:1\n"
        << "tooBig=i:99999999999\n"
        << "notANumber=i:12abc\n"
        << "badDouble=d:x\n"
        << "unknown=q:1\n"
        << "text=s:fine\n"
        << "\n";
  }
  ui::UserDefaults::SetStorageFile(path);
  auto& d = ui::UserDefaults::Standard();
  EXPECT_EQ(d.IntegerForKey("good"), 7);
  EXPECT_EQ(d.StringForKey("text"), "fine");
  for (const char* key : {"noType", "tooBig", "notANumber", "badDouble", "unknown"})
    EXPECT_TRUE(d.ObjectForKey(key).IsNull()) << key;
}

// Loading takes time in proportion to the file: a hostile file of many short lines loads
// in a fraction of a second (each line once allocated a 1 MiB buffer: 6 to 10 s).
TEST_F(Defaults, ManyLinesLoadInLinearTime) {
  {
    std::ofstream out(path);
    out << std::string(100000, '\n') << "last=i:5\n";
    for (int i = 0; i < 1000; ++i) out << "k" << i << "=i:" << i << "\n";
  }
  // Processor time, which a loaded machine does not stretch.
  const double start = tavrintest::ThreadCpuSeconds();
  ui::UserDefaults::SetStorageFile(path);
  auto& d = ui::UserDefaults::Standard();
  EXPECT_EQ(d.IntegerForKey("last"), 5);
  EXPECT_EQ(d.IntegerForKey("k999"), 999);
  EXPECT_LT(tavrintest::ThreadCpuSeconds() - start, 2.0);
}

// A polling thread reads while the main thread and another thread write and the main loop
// turns (the file is written back from the loop): every read sees a whole value, and the
// thread sanitizer sees no race.
TEST_F(Defaults, AnyThreadReadsWhileTheMainThreadWrites) {
  ui::UserDefaults& d = ui::UserDefaults::Standard();
  d.SetInteger("race", 0);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::atomic<bool> torn{false};
  std::thread reader([&] {
    while (!stop) {
      const int32_t v = d.IntegerForKey("race");
      if (v < 0 || v > 400) torn = true;
      d.StringForKey("race");
      ++reads;
    }
  });
  std::thread writer([&] {
    for (int i = 0; i < 400; ++i) d.SetString("race-text", std::to_string(i));
  });
  for (int i = 1; i <= 400; ++i) {
    d.SetInteger("race", i);
    if (i % 20 == 0) ui::PumpEvents(0.01);  // the write-back runs on the loop
  }
  ui::WaitWhilePumping([&] { return reads > 100; }, 5);
  writer.join();
  stop = true;
  reader.join();
  EXPECT_EQ(d.StringForKey("race-text"), "399");
  EXPECT_FALSE(torn);
  EXPECT_EQ(d.IntegerForKey("race"), 400);
  Reopen();
  EXPECT_EQ(d.IntegerForKey("race"), 400);
}

TEST(DefaultsText, ParsedAsTheFileIs) {
  const std::string text = std::string("a=i:1\r\nb=s:x\\ny\n") + std::string((1 << 20) + 16, 'z') +
                           "=s:long\nnoType\n\nc=d:0.5";
  const auto values = ui::UserDefaults::ParseStorageText(text);
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values.at("a"), ui::PrefValue(int32_t(1)));
  EXPECT_EQ(values.at("b"), ui::PrefValue("x\ny"));
  EXPECT_EQ(values.at(std::string((1 << 20) + 16, 'z')), ui::PrefValue("long"));
  EXPECT_EQ(values.at("c"), ui::PrefValue(0.5));
  EXPECT_TRUE(ui::UserDefaults::ParseStorageText(std::string("\0=i:1\0", 7)).size() <= 1);
}

// The program runs in the user's locale (Qt sets it from the environment at start); a
// decimal comma there must not change what the file holds or how it is read.
class CommaLocale {
 public:
  CommaLocale() {
    if (const char* now = std::setlocale(LC_NUMERIC, nullptr)) saved_ = now;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"})
      if (std::setlocale(LC_NUMERIC, name) != nullptr) {
        active_ = true;
        break;
      }
  }
  ~CommaLocale() { std::setlocale(LC_NUMERIC, saved_.c_str()); }
  bool active() const { return active_; }

 private:
  std::string saved_ = "C";
  bool active_ = false;
};

TEST_F(Defaults, DecimalNumbersDoNotDependOnTheLocale) {
  CommaLocale comma;
  if (!comma.active()) TAVRIN_SKIP_OR_FAIL("no locale with a decimal comma installed (de_DE)");
  {
    std::ofstream out(path);
    out << "written=d:0.25\n";
  }
  ui::UserDefaults::SetStorageFile(path);
  auto& d = ui::UserDefaults::Standard();
  EXPECT_DOUBLE_EQ(d.DoubleForKey("written"), 0.25);
  d.SetDouble("ratio", 1.5);
  Reopen();
  EXPECT_TRUE(d.ObjectForKey("ratio").IsDouble());
  EXPECT_DOUBLE_EQ(d.DoubleForKey("ratio"), 1.5);
  EXPECT_EQ(ui::PrefValue(0.5).StringValue(), "0.5");
  EXPECT_DOUBLE_EQ(ui::PrefValue("2.5").DoubleValue(), 2.5);
  EXPECT_DOUBLE_EQ(ui::PrefValue(" 2.5 mm").DoubleValue(), 2.5);
}

TEST(PrefValue, ReadsNumbersOutOfTextLikeATypedNumber) {
  struct Case {
    ui::PrefValue value;
    int32_t expected;
  } cases[] = {
      {ui::PrefValue("  42abc"), 42},  {ui::PrefValue("-7"), -7},       {ui::PrefValue("+3"), 3},
      {ui::PrefValue("abc"), 0},       {ui::PrefValue(""), 0},          {ui::PrefValue("99999999999"), 2147483647},
      {ui::PrefValue("-99999999999"), -2147483647 - 1},                 {ui::PrefValue(2.9), 2},
      {ui::PrefValue(-2.9), -2},       {ui::PrefValue(1e12), 2147483647}, {ui::PrefValue(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.IntValue(), c.expected) << c.value.StringValue();
}

}  // namespace

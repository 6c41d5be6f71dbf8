// The debug log's file text (repeats, flushes, asserts) with a fixed clock in a temporary
// folder, the trace ring and the assertion records.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "VekZDebug.h"
#include "VekZStringEx2.h"

namespace {
// The tests drive the debug log through its static functions and compare the whole log file with a
// text built from the same fixed time. The fixture gives each test its own folder, resets the log
// and installs FixedClock, which returns this value, so moving it moves the log's time. Settings
// and hooks are static and outlive a test: SetUp has to establish them and TearDown has to take
// them back. Assertion tests read the collected records or put AskHost in the host's place.
int64_t g_now = 0;
int64_t FixedClock() { return g_now; }

// Builds the line the log writes when it opens or closes. It uses local time as the log does, so
// the expected text holds in whatever time zone the test runs.
std::string Stamp(const char* what, int64_t when) {
  time_t t = static_cast<time_t>(when);
  struct tm lt;
  localtime_r(&t, &lt);
  char line[80];
  snprintf(line, sizeof line, "--- %s Debug File %04d/%02d/%02d %02d:%02d:%02d ---\n", what, lt.tm_year + 1900,
           lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
  return line;
}

class DebugLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty TMPDIR is treated like a missing one; otherwise the folder would be made directly
    // under the root.
    const char* tmp = getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/vekz-debuglog-XXXXXX";
    std::vector<char> name(base.begin(), base.end());
    // mkdtemp writes the final name over the X characters, so it needs a writable buffer with an
    // ending zero.
    name.push_back(0);
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    m_folder = name.data();
    VekZDebug::Reset();
    VekZDebug::SetLogFolder(m_folder.c_str());
    VekZDebug::SetClock(FixedClock);
    // Shrinking repeats is a static setting that a test may have switched off, so it is set again
    // here.
    VekZDebug::SetTraceShrink(1);
    g_now = 1700000000;
  }
  void TearDown() override {
    VekZDebug::Reset();
    // The hooks point to functions of single tests and would still be called by a later test if
    // they stayed installed.
    VekZDebug::SetTraceFunc(nullptr);
    VekZDebug::SetAssertFunc(nullptr);
    VekZDebug::SetClock(nullptr);
    VekZDebug::SetLogFolder(nullptr);
    std::filesystem::remove_all(m_folder);
  }
  // Reads in binary, so line ends are compared as they are on disk. A missing log gives an empty
  // text, not a failure.
  std::string LogText() {
    std::ifstream in(m_folder + "/VekZDebugLog.txt", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string m_folder;
};
}  // namespace

TEST_F(DebugLog, RepeatsShrinkToDotsAndACount) {
  for (int i = 0; i < 3; ++i) VekZDebug::Trace("same %d\n", 1);
  VekZDebug::Trace("other\n");
  VekZDebug::CloseDebugFile();
  // The first text is written in full, each repeat adds one dot at once, and the count follows
  // when a different text or the close ends the run. It includes the first: 1 + 2 dots = 3.
  EXPECT_EQ(LogText(), Stamp("Open", g_now) + "same 1\n..(x3)\nother\n" + Stamp("Close", g_now));
  EXPECT_EQ(std::string(VekZDebug::GetLogPath()), m_folder + "/VekZDebugLog.txt");
}

// Empty and null texts write nothing themselves, yet the first of them opens the log and brings
// the open line.
TEST_F(DebugLog, EmptyTextOnlyOpensTheLog) {
  VekZDebug::WriteDebugFile("");
  VekZDebug::WriteDebugFile(nullptr);
  VekZDebug::TraceFlush();
  EXPECT_EQ(LogText(), Stamp("Open", g_now));
}

TEST_F(DebugLog, WithoutShrinkingEveryTextIsWrittenAndThePreviousForgotten) {
  VekZDebug::Trace("a\n");
  // Switching off also drops the remembered "a", and texts written meanwhile are not remembered.
  // The last "a" therefore comes out in full instead of as a dot, four in all.
  VekZDebug::SetTraceShrink(0);
  VekZDebug::Trace("a\n");
  VekZDebug::Trace("a\n");
  VekZDebug::SetTraceShrink(1);
  VekZDebug::Trace("a\n");
  VekZDebug::TraceFlush();
  EXPECT_EQ(LogText(), Stamp("Open", g_now) + "a\na\na\na\n");
}

TEST_F(DebugLog, LongTextsNeverCountAsRepeats) {
  std::string longText(1500, 'L');
  VekZDebug::WriteDebugFile(longText.c_str());
  VekZDebug::WriteDebugFile(longText.c_str());
  VekZDebug::TraceFlush();
  // The second copy follows the first in full, without a dot or a count between them.
  EXPECT_EQ(LogText(), Stamp("Open", g_now) + longText + longText);
}

TEST_F(DebugLog, FlushIsACloseAndReopenAfterMoreThanTenSeconds) {
  const int64_t start = g_now;
  VekZDebug::Trace("one\n");
  g_now = start + 10;  // not more than 10 seconds: no flush
  VekZDebug::Trace("two\n");
  g_now = start + 11;
  VekZDebug::Trace("three\n");  // flushes: the text is on disk, no new open line
  // The file can be read while the log is still open because the third text triggered a flush, 11
  // seconds after the start.
  EXPECT_EQ(LogText(), Stamp("Open", start) + "one\ntwo\nthree\n");
  g_now = start + 15;
  VekZDebug::Trace("four\n");
  // Only 4 seconds have passed since the flush at 11, so "four" needs this explicit one to reach
  // the disk.
  VekZDebug::TraceFlush();
  EXPECT_EQ(LogText(), Stamp("Open", start) + "one\ntwo\nthree\nfour\n");
  g_now = start + 3600;
  // The close line takes the clock at the moment of closing. The next text opens the same file
  // again and appends, keeping what was there.
  VekZDebug::CloseDebugFile();
  VekZDebug::Trace("five\n");  // reopened with a new open line
  VekZDebug::CloseDebugFile();
  EXPECT_EQ(LogText(), Stamp("Open", start) + "one\ntwo\nthree\nfour\n" + Stamp("Close", start + 3600) +
                           Stamp("Open", start + 3600) + "five\n" + Stamp("Close", start + 3600));
}

TEST_F(DebugLog, PendingRepeatIsReportedBeforeTheNextText) {
  VekZDebug::Trace("x\n");
  VekZDebug::Trace("x\n");
  VekZDebug::TraceFlush();
  EXPECT_EQ(LogText(), Stamp("Open", g_now) + "x\n.");  // the count waits for the next text
  // The flush did not end the run. The new text first completes it with the count of 2 and a line
  // end, then follows on its own line.
  VekZDebug::Trace("y\n");
  VekZDebug::TraceFlush();
  EXPECT_EQ(LogText(), Stamp("Open", g_now) + "x\n.(x2)\ny\n");
}

TEST_F(DebugLog, DeleteFileRemovesTheLog) {
  VekZDebug::Trace("gone\n");
  // Deleting works while the log is still in use; the second call finds no file and answers -1.
  EXPECT_EQ(VekZDebug::DeleteFile(), 0);
  EXPECT_FALSE(std::filesystem::exists(m_folder + "/VekZDebugLog.txt"));
  EXPECT_EQ(VekZDebug::DeleteFile(), -1);
}

TEST_F(DebugLog, TraceCallbackReplacesTheFile) {
  // The callback is a plain function pointer, so the lambda cannot capture and its results go to
  // statics. They are cleared first because they survive when the test is repeated in one process.
  static std::string s_got;
  static int s_flushes;
  s_got.clear();
  s_flushes = 0;
  VekZDebug::SetTraceFunc([](const char* text) {
    // A null text is the request to flush, which the host gets in place of a file flush.
    if (text)
      s_got += text;
    else
      ++s_flushes;
  });
  VekZDebug::Trace("to %s\n", "host");
  VekZDebug::TraceFlush();
  VekZDebug::SetTraceFunc(nullptr);
  EXPECT_EQ(s_got, "to host\n");
  EXPECT_EQ(s_flushes, 1);
  EXPECT_FALSE(std::filesystem::exists(m_folder + "/VekZDebugLog.txt"));
}

TEST_F(DebugLog, TraceRingKeepsTheLastThousand) {
  VekZStringEx2ST out;
  EXPECT_EQ(VekZDebug::GetTraceLog(out), 0);
  EXPECT_STREQ(out, "");
  for (int i = 0; i < 1500; ++i) {
    if (i == 1499)
      VekZDebug::TraceR("%s", "");  // an empty text takes an entry but is not returned
    else
      VekZDebug::TraceR("t%d\n", i);
  }
  // 1500 entries went in and the ring holds the last 1000, numbers 500 to 1499. Entry 1499 is the
  // empty one, so 999 are returned.
  EXPECT_EQ(VekZDebug::GetTraceLog(out), 999);
  std::string want;
  // Entries were stored with LF and come back with CR LF.
  for (int i = 500; i < 1499; ++i) want += "t" + std::to_string(i) + "\r\n";
  EXPECT_EQ(std::string(out), want);
  EXPECT_FALSE(std::filesystem::exists(m_folder + "/VekZDebugLog.txt"));  // the ring never writes
}

TEST_F(DebugLog, CountOnlyAssertionsOnlyCount) {
  // An assertion whose condition holds leaves no record at all.
  VekZDebug::Assert(1, "src/a.cpp", 10, "never", 0);
  for (int i = 0; i < 3; ++i) VekZDebug::Assert(0, "src/a.cpp", 10, "broken", 1);
  VekZDebug::Assert(0, "SRC/A.CPP", 10, "broken", 1);  // paths differing in case share a record
  VekZDebug::Assert(0, "src/b.cpp", 7, nullptr, 1);
  VekZStringEx2ST log;
  ASSERT_EQ(VekZDebug::GetAssertLog(log, "\n"), 2);
  std::string text(log);
  EXPECT_NE(text.find("Source Pathname(LineNo) : [AssertCount] Assert Message\n"), std::string::npos);
  EXPECT_NE(text.find("src/a.cpp(10) : [4] broken\n"), std::string::npos) << text;
  // A null message is listed as an empty one.
  EXPECT_NE(text.find("src/b.cpp(7) : [1] \n"), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(m_folder + "/VekZDebugLog.txt"));
}

TEST_F(DebugLog, VerifyErrKeysOnTheStatus) {
  VekZDebug::VerifyErr(0, "v.cpp", 1, 1);
  // Like 0, a positive status is no failure; just the negative ones below are recorded.
  VekZDebug::VerifyErr(5, "v.cpp", 1, 1);
  VekZStringEx2ST log;
  // Without records the text stays empty, even without the heading line.
  EXPECT_EQ(VekZDebug::GetAssertLog(log, "\n"), 0);
  EXPECT_STREQ(log, "");
  VekZDebug::VerifyErr(-10001, "v.cpp", 1, 1);
  VekZDebug::VerifyErr(-10002, "v.cpp", 1, 1);
  VekZDebug::VerifyErr(-10001, "v.cpp", 1, 1);
  // The place is the same in all three calls, so it is the status that separates the records:
  // -10001 twice and -10002 once.
  EXPECT_EQ(VekZDebug::GetAssertLog(log, "|"), 2);
  EXPECT_NE(strstr(log, "v.cpp(1) : [2] Verify Error Failed.(ret=-10001)|"), nullptr) << log;
  EXPECT_NE(strstr(log, "v.cpp(1) : [1] Verify Error Failed.(ret=-10002)|"), nullptr) << log;
}

namespace {
int g_asked = 0;
// The answer AskHost gives. It keeps its value from test to test, so a test sets it before the
// assertion that will ask.
VekZDebug::_ASSERT_RETCODE g_answer = VekZDebug::ASSERT_RET_CONTINUE;
VekZDebug::_ASSERT_RETCODE AskHost(const char*, int32_t, const char*) {
  ++g_asked;
  return g_answer;
}
}  // namespace

TEST_F(DebugLog, AssertionsAreTracedAndTheHostIsAsked) {
  g_asked = 0;
  g_answer = VekZDebug::ASSERT_RET_IGNORE;
  VekZDebug::SetAssertFunc(AskHost);
  VekZDebug::Assert(0, "m.cpp", 3, "bad", 0);
  // The log is complete on disk before the host is asked.
  EXPECT_EQ(LogText(), Stamp("Open", g_now) + "m.cpp(3) : Assert Failed.\nbad\n");
  // The ignore answer is kept for this place: the failure is written again but g_asked stays at 1.
  VekZDebug::Assert(0, "m.cpp", 3, "bad", 0);  // answered 2: traced, never asked again
  EXPECT_EQ(g_asked, 1);
  VekZDebug::CloseDebugFile();
  EXPECT_EQ(LogText(), Stamp("Open", g_now) + "m.cpp(3) : Assert Failed.\nbad\n" +
                           "m.cpp(3) : Assert Failed.\nbad\n" + Stamp("Close", g_now));
  g_answer = VekZDebug::ASSERT_RET_CONTINUE;
  VekZDebug::Assert(0, "n.cpp", 4, nullptr, 0);
  VekZDebug::Assert(0, "n.cpp", 4, nullptr, 0);
  // The continue answer is not kept, so both failures at the new place ask again: 1 + 2 = 3.
  EXPECT_EQ(g_asked, 3);
}

TEST_F(DebugLog, AnAssertionStopsWithoutAHostOrWhenTheHostSaysSo) {
  // This style starts the test program anew for each death check instead of continuing from a fork
  // of the running process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this test from its start and dies before its TearDown: its log folder is
  // made inside this one, which TearDown removes.
  const char* tmp = getenv("TMPDIR");
  // Copied because setenv may make the pointer from getenv invalid.
  const std::string oldTmp = tmp != nullptr ? tmp : "";
  setenv("TMPDIR", m_folder.c_str(), 1);
  // With no host function the assertion ends the process; the empty pattern accepts whatever it
  // prints.
  EXPECT_DEATH(VekZDebug::Assert(0, "s.cpp", 9, "stop", 0), "");
  VekZDebug::SetAssertFunc(AskHost);
  g_answer = VekZDebug::ASSERT_RET_STOP;
  EXPECT_DEATH(VekZDebug::Assert(0, "s.cpp", 9, "stop", 0), "");
  g_answer = VekZDebug::ASSERT_RET_CONTINUE;
  // An unset variable and an empty one are different states, so each is restored in its own way.
  if (tmp != nullptr) {
    setenv("TMPDIR", oldTmp.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

TEST(VekZDebugPath, AbsolutePathNameIsACopy) {
  char dest[512];
  VekZDebug::GetAbsolutePathName(dest, "rel/path.txt");
  // The name is taken over as it is; a relative path stays relative.
  EXPECT_STREQ(dest, "rel/path.txt");
  std::string longPath(600, 'p');
  VekZDebug::GetAbsolutePathName(dest, longPath.c_str());
  // A longer path is cut to 511 characters, which with the ending zero fills the buffer exactly.
  EXPECT_EQ(strlen(dest), 511u);
}

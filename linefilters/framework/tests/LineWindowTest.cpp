// The line window: which source lines each window holds, the refused heights, a failing
// source callback and the line numbers the numbered callback is told.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "VekFBuffer.h"

namespace {

// A window with nothing of its own to compute.
class WindowForTests : public VekFBuffer {
 public:
  int16_t Init(_VekFInfo*) override { return 0; }
  int16_t Scan(const _VekFImageInfo*, VekFGetLineFunc, void*, void*, int32_t) override { return -30002; }
  int16_t MakeDefaultParam(void*) override { return 0; }
  int16_t Open(const _VekFImageInfo*, _VekFImageInfo*, VekFGetLineFunc, void*) override { return 0; }
  int16_t GetLine(void*, void*) override { return 0; }
  int16_t End() override { return 0; }
  int16_t IsSupportedPixelBits(int32_t) override { return 0; }
  using VekFBuffer::GetLine;
  using VekFBuffer::Open;
};

// Source of 24-bit lines whose every byte is the line number; fails with `failStatus` on
// call number `failCall` (1-based; 0: never).
struct WindowSource {
  int32_t next = 0;
  int32_t calls = 0;
  int32_t failCall = 0;
  int16_t failStatus = 0;
  int32_t width = 3;
  static int16_t Read(void* context, void* line) {
    WindowSource* s = static_cast<WindowSource*>(context);
    ++s->calls;
    if (s->calls == s->failCall) return s->failStatus;
    std::memset(line, s->next++, static_cast<size_t>(s->width) * 3);
    return 0;
  }
};

_VekFImageInfo WindowRecord(int32_t height) {
  _VekFImageInfo info;
  VekFBase::VekFImageInfoInit(&info);
  info.width = 3;
  info.height = height;
  return info;
}

// The line numbers of the window after each GetLine, checking that every line is whole.
std::vector<std::vector<int>> Windows(int32_t n, int32_t height, int32_t calls) {
  WindowForTests w;
  WindowSource src;
  const _VekFImageInfo info = WindowRecord(height);
  EXPECT_EQ(0, w.Open(&info, &WindowSource::Read, n));
  std::vector<std::vector<int>> out;
  for (int32_t k = 0; k < calls; ++k) {
    unsigned char* lines[63] = {};
    EXPECT_EQ(0, w.GetLine(&src, lines));
    std::vector<int> window;
    for (int32_t i = 0; i < n; ++i) {
      for (int b = 1; b < 9; ++b) EXPECT_EQ(lines[i][0], lines[i][b]);
      window.push_back(lines[i][0]);
    }
    out.push_back(window);
  }
  EXPECT_LE(src.calls, height) << "every source line is read once, none beyond the last";
  return out;
}

TEST(LineWindow, WindowsRepeatTheFirstAndLastLines) {
  const auto five = Windows(5, 10, 12);
  EXPECT_EQ((std::vector<int>{0, 0, 0, 1, 2}), five[0]);
  EXPECT_EQ((std::vector<int>{3, 4, 5, 6, 7}), five[5]);
  EXPECT_EQ((std::vector<int>{7, 8, 9, 9, 9}), five[9]);
  EXPECT_EQ((std::vector<int>{9, 9, 9, 9, 9}), five[11]);
  EXPECT_EQ((std::vector<int>{0, 0, 0, 1}), Windows(4, 10, 1)[0]);
  const auto one = Windows(1, 3, 5);
  const int want[] = {0, 1, 2, 2, 2};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(want[k], one[k][0]) << k;
  // Every window of a long pass, against the clamped line numbers.
  const auto seven = Windows(7, 20, 25);
  for (int y = 0; y < 25; ++y)
    for (int i = 0; i < 7; ++i) EXPECT_EQ(std::clamp(y - 3 + i, 0, 19), seven[y][i]) << y << " " << i;
}

TEST(LineWindow, SourcesShorterThanTheWindowAreReadOnlyToTheirLastLine) {
  // Windows() also checks that no line beyond the source's height is asked for.
  const auto one = Windows(5, 1, 2);
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 0}), one[0]);
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 0}), one[1]);
  const auto two = Windows(5, 2, 2);
  EXPECT_EQ((std::vector<int>{0, 0, 0, 1, 1}), two[0]);
  EXPECT_EQ((std::vector<int>{0, 0, 1, 1, 1}), two[1]);
  EXPECT_EQ((std::vector<int>{0, 0, 0}), Windows(3, 1, 1)[0]);
}

TEST(LineWindow, HeightsOutsideOneTo63AreRefused) {
  WindowForTests w;
  const _VekFImageInfo info = WindowRecord(10);
  for (int32_t n : {0, 64, -1}) EXPECT_EQ(-30005, w.Open(&info, &WindowSource::Read, n)) << n;
  EXPECT_EQ(0, w.Open(&info, &WindowSource::Read, 63));
  EXPECT_EQ(0, w.Close());
  EXPECT_EQ(0, w.Close());
  unsigned char* lines[63] = {};
  WindowSource src;
  EXPECT_EQ(-1, w.GetLine(&src, lines)) << "a closed window has no lines";
}

TEST(LineWindow, AFailingCallbackStatusComesBackUnchanged) {
  struct Case {
    int32_t failCall;
    int32_t failingGetLine;  // 0-based GetLine call that needs the failing line
  };
  // n = 5: the first GetLine reads three lines, each later one one more.
  for (const Case c : {Case{3, 0}, Case{4, 1}, Case{6, 3}}) {
    WindowForTests w;
    WindowSource src;
    src.failCall = c.failCall;
    src.failStatus = -5;
    const _VekFImageInfo info = WindowRecord(10);
    ASSERT_EQ(0, w.Open(&info, &WindowSource::Read, 5));
    unsigned char* lines[63] = {};
    for (int32_t k = 0; k < c.failingGetLine; ++k) ASSERT_EQ(0, w.GetLine(&src, lines));
    EXPECT_EQ(-5, w.GetLine(&src, lines)) << c.failCall;
    if (c.failingGetLine > 0) {
      // The window did not move: the next call reads the line again and goes on.
      EXPECT_EQ(0, w.GetLine(&src, lines));
      EXPECT_EQ(c.failingGetLine - 2 + 4, lines[4][0]) << c.failCall;
    }
  }
}

// A source read line by line from its top, which the numbered callback also tells the window's
// line number: every read compares the two. The read with number `failCall` (1-based; 0: never)
// fails with -5; a failure while the window first fills makes the source start again at its top,
// as the window does.
struct NumberedSource {
  int32_t next = 0;
  int32_t calls = 0;
  int32_t failCall = 0;
  bool firstFill = true;
  std::vector<std::pair<int32_t, int32_t>> told;  // (the window's number, the source's line)
  static int16_t Read(void* context, void* line, int32_t index) {
    NumberedSource* s = static_cast<NumberedSource*>(context);
    if (++s->calls == s->failCall) {
      if (s->firstFill) s->next = 0;
      return -5;
    }
    s->told.emplace_back(index, s->next);
    std::memset(line, s->next++, 9);
    return 0;
  }
};

TEST(LineWindow, TheNumberedCallbackIsToldEachLinesNumber) {
  struct Case {
    int32_t n, height, failCall;
  };
  const Case cases[] = {
      {5, 10, 0}, {5, 10, 1}, {5, 10, 2}, {5, 10, 3}, {5, 10, 4},  // the first fill's reads, a later one
      {1, 3, 1},  {1, 3, 2},  {4, 10, 2}, {7, 20, 3}, {7, 20, 9},  {9, 12, 4}, {9, 12, 12},
      {5, 2, 2},  {5, 1, 1},  {63, 70, 20}, {63, 70, 40},  // sources shorter than the window's lower half; the tallest
  };
  for (const Case& c : cases) {
    WindowForTests w;
    NumberedSource src;
    src.failCall = c.failCall;
    const _VekFImageInfo info = WindowRecord(c.height);
    ASSERT_EQ(0, w.Open(&info, &NumberedSource::Read, c.n));
    bool failed = false;
    for (int32_t y = 0; y < c.height + 3; ++y) {
      unsigned char* lines[63] = {};
      int16_t status = w.GetLine(&src, lines);
      if (status == -5 && !failed) {
        failed = true;
        status = w.GetLine(&src, lines);  // the same output line asked for again
      }
      src.firstFill = false;
      ASSERT_EQ(0, status) << c.n << " " << c.height << " " << c.failCall << ", line " << y;
      for (int32_t i = 0; i < c.n; ++i)
        ASSERT_EQ(std::clamp(y - c.n / 2 + i, 0, c.height - 1), lines[i][0])
            << c.n << " " << c.height << " " << c.failCall << ", line " << y << ", slot " << i;
    }
    EXPECT_EQ(c.failCall > 0 && c.failCall <= src.calls, failed) << c.n << " " << c.height << " " << c.failCall;
    EXPECT_EQ(c.height - 1, src.told.back().second) << "read to the last line";
    for (size_t k = 0; k < src.told.size(); ++k)
      EXPECT_EQ(src.told[k].second, src.told[k].first) << c.n << " " << c.height << " " << c.failCall << ", read " << k;
  }
}

// The plain form after the numbered one (and back): each Open takes the form it is given.
TEST(LineWindow, EachOpenTakesTheCallbackFormItIsGiven) {
  WindowForTests w;
  const _VekFImageInfo info = WindowRecord(4);
  unsigned char* lines[63] = {};
  for (int round = 0; round < 2; ++round) {
    NumberedSource numbered;
    ASSERT_EQ(0, w.Open(&info, &NumberedSource::Read, 3));
    ASSERT_EQ(0, w.GetLine(&numbered, lines));
    EXPECT_EQ(2u, numbered.told.size());
    WindowSource plain;
    ASSERT_EQ(0, w.Open(&info, &WindowSource::Read, 3));
    ASSERT_EQ(0, w.GetLine(&plain, lines));
    EXPECT_EQ(2, plain.calls);
    EXPECT_EQ(1, lines[2][0]);
  }
}

}  // namespace

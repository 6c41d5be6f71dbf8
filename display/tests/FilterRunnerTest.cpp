// The tiled filter runner and the tiled zoom with small test filters: a 3 x 3 mean with its
// margins, an inverter usable on both roads, a filter that takes 48-bit lines only; channel
// and blend masks, progress strips, and the zoom's source margins and refusals.
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VekFTccb.h"
#include "VekFTccbZoom.h"
#include "VekYTccb.h"
#include "VekZTccbSequential.h"
#include "TestSkip.h"

namespace {

// ---- test filters --------------------------------------------------------------------------

class RunnerTestFilter : public VekFBase {
 public:
  // The filter accepts exactly one pixel depth, given here. The runner has to convert other
  // buffers to it or refuse the run, so the depth picks the conversion path a test goes through.
  explicit RunnerTestFilter(int32_t bits) : m_Bits(bits) {}
  // Zero parameter bytes means there is no record to pass, so the tests can hand the runner a null
  // one. The info pointer may be null and is checked before use.
  int16_t Init(_VekFInfo* info) override {
    if (info) info->scan = 0, info->param_bytes = 0;
    ++m_Inits;
    return 0;
  }
  int16_t Scan(const _VekFImageInfo*, VekFGetLineFunc, void*, void*, int32_t) override {
    return VEKF_ERR_NOT_SUPPORTED;
  }
  int16_t MakeDefaultParam(void*) override { return 0; }
  // The image record is copied, not pointed to, so a test can still look at the size and depth the
  // runner offered after the run has ended. The line function is kept because GetLine pulls its
  // source through it.
  int16_t Open(const _VekFImageInfo* src, _VekFImageInfo*, VekFGetLineFunc func, void*) override {
    m_Src = *src;
    m_Func = func;
    return 0;
  }
  int16_t Close() override {
    ++m_Closes;
    return 0;
  }
  int16_t End() override {
    ++m_Ends;
    return 0;
  }
  // The answer is a status, not a yes or no: 0 accepts the depth and the error code refuses it.
  int16_t IsSupportedPixelBits(int32_t bits) override { return bits == m_Bits ? 0 : VEKF_ERR_PIXEL_BITS; }

  int32_t m_Bits;
  _VekFImageInfo m_Src{};
  VekFGetLineFunc m_Func = nullptr;
  // These counts let the tests check that Close and End each come exactly once, on refused runs as
  // well as on good ones.
  int32_t m_Inits = 0, m_Closes = 0, m_Ends = 0;
};

// Inverts blue, green and red of 32-bit pixels; with direct set it offers the in-place road.
class InvertFilter : public RunnerTestFilter {
 public:
  explicit InvertFilter(bool direct) : RunnerTestFilter(32), m_Direct(direct) {}
  // The source line is read straight into the target line and inverted there, so no buffer of its
  // own is needed. This works because one source line makes one target line of the same width. A
  // failed read is passed on before any pixel is touched.
  int16_t GetLine(void* context, void* dst) override {
    const int16_t s = m_Func(context, dst);
    if (s != 0) return s;
    return PixelConvert(dst, m_Src.width);
  }
  // This answer alone separates the two roads. GetLine and PixelConvert share the same arithmetic,
  // so any difference between the results of the roads comes from the runner.
  uint8_t IsPixelConvert() override { return m_Direct ? 1 : 0; }
  // The fourth byte, alpha, is left as it is. A pixel of 10, 200, 0 and alpha 77 becomes 245, 55,
  // 255 and alpha 77.
  int16_t PixelConvert(void* pixels, int32_t count) override {
    auto* p = static_cast<uint8_t*>(pixels);
    for (int32_t i = 0; i < count; ++i, p += 4) p[0] = 255 - p[0], p[1] = 255 - p[1], p[2] = 255 - p[2];
    return 0;
  }
  bool m_Direct;
};

// Takes 48-bit lines only: each 12-bit channel v becomes 4087 - v.
class Invert48Filter : public RunnerTestFilter {
 public:
  Invert48Filter() : RunnerTestFilter(48) {}
  int16_t GetLine(void* context, void* dst) override {
    const int16_t s = m_Func(context, dst);
    if (s != 0) return s;
    auto* p = static_cast<uint16_t*>(dst);
    // A line here has three 16-bit values per pixel and no alpha, hence width * 3. Values must lie
    // in 0 to 4087: 87 becomes 4000 and 4087 becomes 0, while anything larger would wrap round in
    // the unsigned cast.
    for (int32_t i = 0; i < m_Src.width * 3; ++i) p[i] = uint16_t(4087 - p[i]);
    return 0;
  }
};

// The floor of the 3 x 3 mean, edges of the source repeated.
class Box3Filter : public RunnerTestFilter {
 public:
  Box3Filter() : RunnerTestFilter(32) {}
  // The kernel reaches offsets -1 to 1, and the right and bottom are exclusive, so they are 2. A
  // target 20 pixels wide therefore gets a source of 20 + 1 + 2 = 23.
  _VEKZRECT GetFilterEffectPixelArea(const _VekFImageInfo*, const void*) override { return {-1, -1, 2, 2}; }
  // Lines are produced over the whole widened source, margins included, starting with its top row.
  // For a target starting at row 10 the first line made is image row 9, which the runner has to
  // drop.
  int16_t GetLine(void* context, void* dst) override {
    const int32_t w = m_Src.width, h = m_Src.height;
    // The first call reads the entire source, since a row needs the one below it too. Later calls
    // are served from memory. Neither the stored lines nor the row counter is reset by Open, so
    // each run needs a new Box3Filter.
    if (m_Lines.empty()) {
      m_Lines.resize(size_t(w) * size_t(h) * 4);
      for (int32_t y = 0; y < h; ++y) {
        const int16_t s = m_Func(context, m_Lines.data() + size_t(y) * size_t(w) * 4);
        if (s != 0) return s;
      }
    }
    auto* out = static_cast<uint8_t*>(dst);
    for (int32_t x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        int32_t sum = 0;
        for (int32_t dy = -1; dy <= 1; ++dy)
          for (int32_t dx = -1; dx <= 1; ++dx) {
            // Clamping repeats the border pixel: at row 0 the offsets -1, 0 and 1 read rows 0, 0
            // and 1. It acts on the edges of the record, so inside an image the margins keep it
            // from affecting target pixels.
            const int32_t yy = std::clamp(m_Row + dy, 0, h - 1), xx = std::clamp(x + dx, 0, w - 1);
            sum += m_Lines[(size_t(yy) * size_t(w) + size_t(xx)) * 4 + size_t(c)];
          }
        // Integer division gives the floor, so a sum of 1000 becomes 111. The sum is at most 9 *
        // 255, so the result fits in a byte.
        out[x * 4 + c] = uint8_t(sum / 9);
      }
    ++m_Row;
    return 0;
  }
  std::vector<uint8_t> m_Lines;
  int32_t m_Row = 0;
};

// ---- fixture -------------------------------------------------------------------------------

class FilterRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in this array, so it must be writable and not a string
    // literal. Each test gets a folder of its own and cannot meet the files of another.
    char pattern[] = "/tmp/tavrin-runner-XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(nullptr, made);
    m_Root = made;
    // The store has 1024 pages of 4096 bytes. A page holds one block of 32 x 32 pixels of 4 bytes,
    // which is where the 32-row strips and the block counts in the tests below come from.
    ASSERT_EQ(0, m_Manager.Init(1024 * 4096, nullptr, 0, 4096));
    m_pSection = static_cast<VekYTccbSection*>(
        m_Manager.Create(0, "Runner", VekZFileSpecify((m_Root + "/x").c_str()), nullptr, 4096 * 4096));
    ASSERT_NE(nullptr, m_pSection);
  }
  void TearDown() override {
    // The manager ends first because the section was created with a path inside the folder. The
    // removal uses the error code form, so a failure there does not throw out of the teardown.
    m_Manager.End();
    std::error_code ec;
    std::filesystem::remove_all(m_Root, ec);
  }
  // The pixels depend only on the seed and the sizes. Two calls with the same arguments give equal
  // images in separate buffers, which the comparisons of two runs rely on.
  VekZTccb* Make(int32_t bytes, int32_t w, int32_t h, uint32_t seed) {
    VekZTccb* t = m_pSection->CreateTccb(bytes, nullptr, 0, -1, 1, nullptr);
    std::mt19937 rng(seed);
    std::vector<uint8_t> px(size_t(w) * size_t(h) * size_t(bytes));
    for (uint8_t& v : px) v = uint8_t(rng());
    if (bytes == 8) {
      auto* p = reinterpret_cast<uint16_t*>(px.data());
      // Wide channels are brought into 0 to 4087, the range the 48-bit conversions work in. A raw
      // value of 5000 becomes 912.
      for (size_t i = 0; i < px.size() / 2; ++i) p[i] = uint16_t(p[i] % 4088);
    }
    Write(t, {0, 0, w, h}, px);
    return t;
  }
  // The pixels are packed without padding and must cover the whole rect, whose right and bottom
  // are exclusive. Each SetLine moves on one row, so the loop has to run once per row before the
  // access is ended.
  static void Write(VekZTccb* t, const _VEKZRECT& r, const std::vector<uint8_t>& px) {
    VekZTccbSequential* w = t->BeginSequentialAccess(r, 1);
    const size_t line = size_t(r.right - r.left) * size_t(t->m_BytesPerPixel);
    for (int32_t y = 0; y < r.bottom - r.top; ++y) w->SetLine(px.data() + size_t(y) * line);
    t->EndSequentialAccess(w);
  }
  static std::vector<uint8_t> Read(VekZTccb* t, const _VEKZRECT& r) {
    VekZTccbSequential* rd = t->BeginSequentialAccess(r, 0);
    const size_t line = size_t(r.right - r.left) * size_t(t->m_BytesPerPixel);
    std::vector<uint8_t> px(line * size_t(r.bottom - r.top));
    // GetLine returns a pointer to the current line and moves on, so each line is copied out
    // before the next is asked for and before the access ends.
    for (int32_t y = 0; y < r.bottom - r.top; ++y) std::memcpy(px.data() + size_t(y) * line, rd->GetLine(), line);
    t->EndSequentialAccess(rd);
    return px;
  }

  std::string m_Root;
  VekYTccbManager m_Manager;
  VekYTccbSection* m_pSection = nullptr;
  VekFTccb m_Runner{1.8, 1.8, 1.8, 255, 255, 255, 1.8, 1.8, 1.8, 255, 255, 255};
};

// The 3 x 3 mean of the model script, or null when python3 with numpy is not there.
bool RunBoxModel(const std::vector<uint8_t>& in, int32_t w, int32_t h, const _VEKZRECT& r, std::vector<uint8_t>* out) {
  // Importing numpy in a separate process tells a missing interpreter or module, which gives false
  // here, from a wrong result, which the caller finds by comparing pixels.
  if (std::system("/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1") != 0) return false;
  const std::string folder = std::string(TAVRIN_BINARY_DIR) + "/display_runner_model";
  std::filesystem::create_directories(folder);
  const std::string inPath = folder + "/box.in", outPath = folder + "/box.out";
  // The stream is a temporary, so it is flushed and closed at the end of this statement. The
  // script would otherwise be able to start on an incomplete file.
  std::ofstream(inPath, std::ios::binary).write(reinterpret_cast<const char*>(in.data()), std::streamsize(in.size()));
  char args[128];
  std::snprintf(args, sizeof args, " %d %d %d %d %d %d ", w, h, r.left, r.top, r.right, r.bottom);
  const std::string command = "/usr/bin/python3 '" + std::string(TAVRIN_SOURCE_DIR) + "/display/tests/model/runner_model.py'" +
                              args + "'" + inPath + "' '" + outPath + "'";
  if (std::system(command.c_str()) != 0) return false;
  std::ifstream f(outPath, std::ios::binary);
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

TEST_F(FilterRunnerTest, ThreeByThreeWithExpandChangesOnlyTheTarget) {
  constexpr int32_t kW = 48, kH = 40;
  VekZTccb* image = Make(4, kW, kH, 1);
  const std::vector<uint8_t> before = Read(image, {0, 0, kW, kH});
  const VekZRect target(10, 10, 30, 25);
  Box3Filter box;
  ASSERT_EQ(0, m_Runner.ExecFilter(image, &box, nullptr, &target, nullptr, nullptr, 0, nullptr, 1, nullptr));
  // The target widened by the kernel's area, right and bottom exclusive: one extra column
  // and row beyond it.
  EXPECT_EQ(23, box.m_Src.width);
  // The target is 20 x 15, and the kernel's area adds 1 before and 2 after in each direction,
  // which gives 23 x 18.
  EXPECT_EQ(18, box.m_Src.height);
  EXPECT_EQ(1, box.m_Closes);
  EXPECT_EQ(1, box.m_Ends);
  const std::vector<uint8_t> after = Read(image, {0, 0, kW, kH});
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x)
      for (int c = 0; c < 4; ++c) {
        int32_t want = before[size_t((y * kW + x) * 4 + c)];
        if (x >= 10 && x < 30 && y >= 10 && y < 25) {
          int32_t sum = 0;
          // The target stays at least ten pixels from every edge, so no clamping is needed here.
          // The sums use the pixels from before the run: image is both source and target, and a
          // filter reading rows already written would give other values.
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) sum += before[size_t(((y + dy) * kW + x + dx) * 4 + c)];
          want = sum / 9;
        }
        ASSERT_EQ(want, after[size_t((y * kW + x) * 4 + c)]) << x << "," << y << " channel " << c;
      }
}

TEST_F(FilterRunnerTest, ThreeByThreeMatchesTheNumpyModel) {
  constexpr int32_t kW = 45, kH = 38;
  VekZTccb* image = Make(4, kW, kH, 14);
  const std::vector<uint8_t> before = Read(image, {0, 0, kW, kH});
  std::vector<uint8_t> model;
  // On the right the last target column is 43, whose kernel ends at column 44, the last one of the
  // image. Only the left edge needs repeated pixels.
  const VekZRect target(0, 7, 44, 30);  // touching the left edge: the source is cut there
  if (!RunBoxModel(before, kW, kH, target, &model))
    TAVRIN_SKIP_OR_FAIL("python3 with numpy (Debian python3-numpy) is not available for the model");
  Box3Filter box;
  ASSERT_EQ(0, m_Runner.ExecFilter(image, &box, nullptr, &target, nullptr, nullptr, 0, nullptr, 1, nullptr));
  EXPECT_EQ(model, Read(image, {0, 0, kW, kH}));
}

TEST_F(FilterRunnerTest, RedOnlyChannelMaskKeepsRed) {
  constexpr int32_t kW = 40, kH = 36;
  for (bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "direct road" : "line road");
    VekZTccb* image = Make(4, kW, kH, 2);
    VekZTccb* mask = m_pSection->CreateTccb(4, nullptr, 0, -1, 2, nullptr);
    std::vector<uint8_t> keepRed(size_t(kW * kH * 4));
    // Bytes are in blue, green, red, alpha order. A mask byte of 255 takes the filter's value and
    // 0 keeps the old one, so only the third channel is held back.
    for (size_t i = 0; i < keepRed.size(); i += 4) keepRed[i] = 255, keepRed[i + 1] = 255, keepRed[i + 2] = 0, keepRed[i + 3] = 255;
    Write(mask, {0, 0, kW, kH}, keepRed);
    const std::vector<uint8_t> before = Read(image, {0, 0, kW, kH});
    InvertFilter invert(direct);
    ASSERT_EQ(0, m_Runner.ExecFilter(image, &invert, nullptr, nullptr, nullptr, nullptr, 0, mask, 0, nullptr));
    const std::vector<uint8_t> after = Read(image, {0, 0, kW, kH});
    for (size_t i = 0; i < after.size(); i += 4) {
      ASSERT_EQ(255 - before[i], after[i]) << i / 4;
      ASSERT_EQ(255 - before[i + 1], after[i + 1]) << i / 4;
      ASSERT_EQ(before[i + 2], after[i + 2]) << i / 4;
      // Alpha stays equal although its mask byte is 255, because the inverter does not change it.
      ASSERT_EQ(before[i + 3], after[i + 3]) << i / 4;
    }
  }
}

TEST_F(FilterRunnerTest, FortyEightBitFilterRunsInColourModeOnly) {
  constexpr int32_t kW = 33, kH = 20;
  VekZTccb* image = Make(4, kW, kH, 3);
  const std::vector<uint8_t> before = Read(image, {0, 0, kW, kH});
  {
    Invert48Filter f;
    // With alpha mode 0 the 48-bit filter is refused with -1. The refusal still closes and ends
    // the filter, and the image keeps its pixels.
    EXPECT_EQ(-1, m_Runner.ExecFilter(image, &f, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(1, f.m_Closes);
    EXPECT_EQ(1, f.m_Ends);
    EXPECT_EQ(before, Read(image, {0, 0, kW, kH}));
  }
  Invert48Filter f;
  // With alpha mode 1 the runner widens the colours to 48 bits for the filter and puts the old
  // alpha back afterwards, as the last check in the loop shows.
  ASSERT_EQ(0, m_Runner.ExecFilter(image, &f, nullptr, nullptr, nullptr, nullptr, 1, nullptr, 0, nullptr));
  EXPECT_EQ(48, f.m_Src.bits);
  EXPECT_EQ(3, f.m_Src.alpha);
  const std::vector<uint8_t> after = Read(image, {0, 0, kW, kH});
  for (size_t i = 0; i < after.size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      // The expected value follows the same three steps as the run: widen through the runner's
      // table, take 4087 minus it, and narrow again. Using the runner's own tables checks the
      // order and channels of the steps, not the contents of the tables.
      const uint32_t wide = m_Runner.m_p24to48->m_Tbl[c][before[i + size_t(c)]];
      ASSERT_EQ(m_Runner.m_p48to24->Convert(c, 4087 - wide), after[i + size_t(c)]) << i / 4 << " channel " << c;
    }
    ASSERT_EQ(before[i + 3], after[i + 3]) << "alpha of " << i / 4;
  }
}

// A 32-bit filter whose scan reads every line of its record into lines of its own depth.
class ScanLinesFilter : public RunnerTestFilter {
 public:
  ScanLinesFilter() : RunnerTestFilter(32) {}
  int16_t GetLine(void*, void*) override { return VEKF_ERR_NOT_SUPPORTED; }
  int16_t Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void*, int32_t) override {
    // The line is sized from the record's depth, not from a fixed 4 bytes, so the reader fills it
    // exactly at whichever depth the runner offers.
    std::vector<uint8_t> line(size_t(src->width) * size_t(src->bits / 8));
    for (int32_t y = 0; y < src->height; ++y) {
      const int16_t s = func(context, line.data());
      if (s != 0) return s;
      // Only lines that were really delivered are counted, so a count of 0 shows that the refusal
      // came before any reading.
      ++m_Lines;
    }
    return 0;
  }
  int32_t m_Lines = 0;
};

// The line conversions take 32- and 64-bit pixels: a buffer of 8, 16 or 24 bits under a
// filter that does not take its depth gives the filter's answer, before a line is read or
// written, with or without a mask.
TEST_F(FilterRunnerTest, BuffersOfOtherDepthsOnlyAtADepthTheFilterTakes) {
  constexpr int32_t kW = 40, kH = 9;
  for (const int32_t bytes : {1, 2, 3}) {
    VekZTccb* image = Make(bytes, kW, kH, uint32_t(20 + bytes));
    VekZTccb* mask = Make(4, kW, kH, 7);
    const std::vector<uint8_t> before = Read(image, {0, 0, kW, kH});
    for (VekZTccb* m : {static_cast<VekZTccb*>(nullptr), mask}) {
      InvertFilter invert(false);
      EXPECT_EQ(VEKF_ERR_PIXEL_BITS, m_Runner.ExecFilter(image, &invert, nullptr, nullptr, nullptr, nullptr, 0, m, 0,
                                                         nullptr))
          << bytes << " bytes";
      EXPECT_EQ(1, invert.m_Closes);
      EXPECT_EQ(1, invert.m_Ends);
      EXPECT_EQ(before, Read(image, {0, 0, kW, kH})) << bytes << " bytes";
    }
    ScanLinesFilter scan;
    EXPECT_EQ(VEKF_ERR_PIXEL_BITS, m_Runner.Scan(image, &scan, nullptr, nullptr)) << bytes << " bytes";
    EXPECT_EQ(0, scan.m_Lines);
    EXPECT_EQ(1, scan.m_Ends);
  }
  // A 32-bit buffer is scanned line by line.
  ScanLinesFilter scan;
  EXPECT_EQ(0, m_Runner.Scan(Make(4, kW, kH, 8), &scan, nullptr, nullptr));
  EXPECT_EQ(kH, scan.m_Lines);
}

TEST_F(FilterRunnerTest, WideBufferUnderANarrowFilterIsWrittenWhole) {
  constexpr int32_t kW = 20, kH = 12;
  VekZTccb* image = Make(8, kW, kH, 4);
  VekZTccb* mask = m_pSection->CreateTccb(4, nullptr, 0, -1, 2, nullptr);  // all zero: would keep everything
  // If the mask were applied, the image would stay unchanged and the inverted values expected
  // below would fail. The test thus pins down that a wide buffer under this filter is written
  // without regard to the channel mask.
  Write(mask, {0, 0, kW, kH}, std::vector<uint8_t>(size_t(kW * kH * 4), 0));
  const std::vector<uint8_t> before = Read(image, {0, 0, kW, kH});
  InvertFilter invert(true);  // the direct road is for 32-bit buffers only
  ASSERT_EQ(0, m_Runner.ExecFilter(image, &invert, nullptr, nullptr, nullptr, nullptr, 0, mask, 0, nullptr));
  const std::vector<uint8_t> after = Read(image, {0, 0, kW, kH});
  const auto* b = reinterpret_cast<const uint16_t*>(before.data());
  const auto* a = reinterpret_cast<const uint16_t*>(after.data());
  for (size_t i = 0; i < size_t(kW * kH) * 4; i += 4) {
    for (int c = 0; c < 3; ++c) {
      const uint8_t narrow = m_Runner.m_p48to24->Convert(c, b[i + size_t(c)]);
      ASSERT_EQ(m_Runner.m_p24to48->m_Tbl[c][255 - narrow], a[i + size_t(c)]) << i / 4;
    }
    // Alpha goes through 8 bits as well and is not restored exactly. A value of 100 narrows to 6
    // and comes back as 6 * 16 + 7 = 103, and values from 4080 up become 255 and then 4087.
    const uint8_t alpha = b[i + 3] >= 4080 ? 255 : uint8_t(b[i + 3] >> 4);
    ASSERT_EQ(alpha * 16 + 7, a[i + 3]);
  }
}

TEST_F(FilterRunnerTest, DirectRoadEqualsLineRoad) {
  constexpr int32_t kW = 70, kH = 45;  // blocks cut at the right and bottom
  VekZTccb* mask = Make(4, kW, kH, 5);
  VekZTccb* blend = Make(4, kW, kH, 6);
  // Some mask bytes 0, so that both keep and take are seen.
  std::vector<uint8_t> m = Read(mask, {0, 0, kW, kH});
  // Even bytes become 0 and odd ones keep their value, so about half of the channels are kept and
  // the rest use many different mask strengths.
  for (size_t i = 0; i < m.size(); ++i) m[i] = (m[i] & 1) ? m[i] : 0;
  Write(mask, {0, 0, kW, kH}, m);
  struct Case {
    const char* what;
    bool mask, blend;
    VekZRect rect;
  } cases[] = {
      {"plain", false, false, {0, 0, kW, kH}},
      {"channel mask", true, false, {0, 0, kW, kH}},
      {"blend mask", false, true, {0, 0, kW, kH}},
      {"both, part of the blocks", true, true, {5, 3, 61, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both images come from the same seed, so they start equal and a difference at the end can
    // only come from the road taken.
    VekZTccb* a = Make(4, kW, kH, 7);
    VekZTccb* b = Make(4, kW, kH, 7);
    InvertFilter direct(true), line(false);
    ASSERT_EQ(0, m_Runner.ExecFilter(a, &direct, nullptr, &c.rect, nullptr, nullptr, 0, c.mask ? mask : nullptr, 0,
                                     c.blend ? blend : nullptr));
    ASSERT_EQ(0, m_Runner.ExecFilter(b, &line, nullptr, &c.rect, nullptr, nullptr, 0, c.mask ? mask : nullptr, 0,
                                     c.blend ? blend : nullptr));
    EXPECT_EQ(Read(a, {0, 0, kW, kH}), Read(b, {0, 0, kW, kH}));
  }
}

struct RunnerProgressLog {
  std::vector<std::pair<int32_t, int32_t>> strips;
  _VEKZRECT whole{};
  // This is the index of the strip to stop at, counted from 0. With -1 it matches no strip and the
  // run goes to its end.
  int16_t stopAt = -1;
  int16_t stopValue = 0;
};

int16_t RunnerLogProgress(void* user, const _VEKZRECT& done, const _VEKZRECT& whole) {
  auto* log = static_cast<RunnerProgressLog*>(user);
  log->strips.emplace_back(done.top, done.bottom);
  log->whole = whole;
  // The strip is logged before this test, so the one that stops the run is counted too. With
  // stopAt 1 the second call returns stopValue and the log holds two strips.
  return int16_t(log->strips.size()) - 1 == log->stopAt ? log->stopValue : 0;
}

TEST_F(FilterRunnerTest, ProgressComesInStripsBehindTheWriter) {
  VekZTccb* image = Make(4, 64, 200, 8);
  RunnerProgressLog log;
  InvertFilter line(false);
  ASSERT_EQ(0, m_Runner.ExecFilter(image, &line, nullptr, nullptr, &log, RunnerLogProgress, 0, nullptr, 0, nullptr));
  // The 200 rows make six strips of 32, up to row 192, and a last one of 8.
  const std::vector<std::pair<int32_t, int32_t>> expected = {{0, 32},    {32, 64},   {64, 96},  {96, 128},
                                                             {128, 160}, {160, 192}, {192, 200}};
  EXPECT_EQ(expected, log.strips);
  EXPECT_EQ(200, log.whole.bottom);

  // A non-zero answer stops the run and becomes its result.
  RunnerProgressLog stop;
  stop.stopAt = 1;
  stop.stopValue = 7;
  InvertFilter again(false);
  EXPECT_EQ(7, m_Runner.ExecFilter(image, &again, nullptr, nullptr, &stop, RunnerLogProgress, 0, nullptr, 0, nullptr));
  EXPECT_EQ(2u, stop.strips.size());
  EXPECT_EQ(1, again.m_Ends);

  // The direct road reports one strip per block row.
  RunnerProgressLog rows;
  // The image is partly inverted after the stopped run, which does not matter here since only the
  // strips are checked.
  InvertFilter direct(true);
  ASSERT_EQ(0, m_Runner.ExecFilter(image, &direct, nullptr, nullptr, &rows, RunnerLogProgress, 0, nullptr, 0, nullptr));
  ASSERT_EQ(7u, rows.strips.size());
  EXPECT_EQ(std::make_pair(192, 200), rows.strips.back());
}

int g_RunnerPixelCalls = 0;
int16_t RunnerCountPixels(void*, _VEKZPIXEL32*, int32_t, _ALPHA_MODE, const _VEKZPIXEL32*, const _VEKZPIXEL32*) {
  ++g_RunnerPixelCalls;
  return 0;
}

TEST_F(FilterRunnerTest, EmptyDirectTargetCallsNothing) {
  VekZTccb* image = Make(4, 40, 40, 9);
  // Left and right are equal, so the rect has rows but no columns. It must count as empty although
  // its height is 15.
  const VekZRect empty(5, 5, 5, 20);
  g_RunnerPixelCalls = 0;
  EXPECT_EQ(0, m_Runner.ExecDirectFilter(image, nullptr, RunnerCountPixels, &empty, nullptr, nullptr, 0, nullptr,
                                         nullptr));
  EXPECT_EQ(0, g_RunnerPixelCalls);
  // The first rect is exactly one block. The second covers columns 10 to 39 on rows 10 and 11, so
  // it crosses the block border at column 32 and covers neither block fully.
  const VekZRect oneBlock(0, 0, 32, 32), parts(10, 10, 40, 12);
  EXPECT_EQ(0, m_Runner.ExecDirectFilter(image, nullptr, RunnerCountPixels, &oneBlock, nullptr, nullptr, 0, nullptr,
                                         nullptr));
  EXPECT_EQ(1, g_RunnerPixelCalls);  // a whole block in one call
  EXPECT_EQ(0, m_Runner.ExecDirectFilter(image, nullptr, RunnerCountPixels, &parts, nullptr, nullptr, 0, nullptr,
                                         nullptr));
  // The counter is not set back after the whole block, so its one call is still included.
  EXPECT_EQ(1 + 4, g_RunnerPixelCalls);  // two lines in each of two blocks
}

// Gives every pixel a value of its own, so that no two blocks can share a page.
int16_t RunnerNumberPixels(void*, _VEKZPIXEL32* pixels, int32_t count, _ALPHA_MODE, const _VEKZPIXEL32*,
                           const _VEKZPIXEL32*) {
  // The counter is static and runs on across blocks and calls. Starting again at 1 for each block
  // would make the blocks equal and let them share pages, and the small store would not fill up.
  static uint32_t next = 1;
  ++g_RunnerPixelCalls;
  for (int32_t i = 0; i < count; ++i, ++next) std::memcpy(&pixels[i], &next, 4);
  return 0;
}

// A store with no page left for a changed block cannot keep its pixels: the run says so
// instead of reporting the target done. 256 blocks of 32 x 32 into a store of 64 pages.
TEST_F(FilterRunnerTest, DirectRunAStoreCannotKeepFails) {
  VekZTccbSection* small =
      m_Manager.Create(0, "Small", VekZFileSpecify((m_Root + "/s").c_str()), nullptr, 64 * 4096);
  ASSERT_NE(nullptr, small);
  VekZTccb* image = small->CreateTccb(4, nullptr, 0, -1, 1, nullptr);
  ASSERT_NE(nullptr, image);
  const VekZRect whole(0, 0, 512, 512);
  g_RunnerPixelCalls = 0;
  EXPECT_NE(0, m_Runner.ExecDirectFilter(image, nullptr, RunnerNumberPixels, &whole, nullptr, nullptr, 0, nullptr,
                                         nullptr));
  // Only an upper bound is checked, since the exact block at which the store gives out depends on
  // how it uses its pages.
  EXPECT_LT(g_RunnerPixelCalls, 256);  // the run stopped where the store gave out
  // The first buffer is disposed of before the next is made, so that its pages are free for the
  // part that should fit.
  small->DisposeTccb(image);
  // What fits is done.
  VekZTccb* fits = small->CreateTccb(4, nullptr, 0, -1, 1, nullptr);
  ASSERT_NE(nullptr, fits);
  const VekZRect part(0, 0, 128, 128);
  g_RunnerPixelCalls = 0;
  EXPECT_EQ(0, m_Runner.ExecDirectFilter(fits, nullptr, RunnerNumberPixels, &part, nullptr, nullptr, 0, nullptr,
                                         nullptr));
  // The 128 x 128 part is 4 x 4 blocks, each done in one call, which stays well below the 64
  // pages.
  EXPECT_EQ(16, g_RunnerPixelCalls);
  small->DisposeTccb(fits);
}

// ---- zoom ----------------------------------------------------------------------------------

TEST_F(FilterRunnerTest, ZoomRefusesPixelSizesThatDiffer) {
  VekZTccb* src = Make(4, 40, 30, 10);
  VekZTccb* dst = m_pSection->CreateTccb(8, nullptr, 0, -1, 2, nullptr);
  const VekZRect s(0, 0, 40, 30), d(0, 0, 20, 15);
  // The status starts at a value the zoom is not expected to give, so the -1 below shows that it
  // was written.
  int16_t status = 5;
  EXPECT_FALSE(VekFTccbZoom::Zoom(src, &s, dst, &d, VekZTccbTools::ZOOMQUALITY_BILINEAR, nullptr, nullptr, &status));
  EXPECT_EQ(-1, status);
  EXPECT_TRUE(VekZTccb::IsEmptyValidRect(dst->GetValidRect()));
}

TEST_F(FilterRunnerTest, ZoomQualitiesReadTheirMargins) {
  VekZTccb* src = Make(4, 100, 80, 11);
  VekZMapping2 mapping(0.5, {3.0, 4.0});
  // The source follows from (target - offset) / 0.5: columns (5 - 3) * 2 = 4 to (40 - 3) * 2 = 74,
  // and rows (6 - 4) * 2 = 4 to (35 - 4) * 2 = 62. That is 70 x 58 pixels before the margins.
  const VekZRect d(5, 6, 40, 35);  // source (4, 4, 74, 62)
  struct Case {
    uint32_t quality;
    int32_t margin;
    uint32_t method;
  } cases[] = {{2, 1, 10}, {3, 3, 2}, {4, 3, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quality);
    VekFTccbZoom zoom;
    ASSERT_TRUE(zoom.Init(src, d, &mapping, c.quality));
    EXPECT_EQ(70 + 2 * c.margin, zoom.m_Record.width);
    EXPECT_EQ(58 + 2 * c.margin, zoom.m_Record.height);
    EXPECT_EQ(c.method, zoom.m_Param.flags);
    // The record begins one margin before the wanted source, so the filter's start point lies that
    // many pixels inside it.
    EXPECT_DOUBLE_EQ(c.margin, zoom.m_Param.centerX);
    EXPECT_DOUBLE_EQ(c.margin, zoom.m_Param.centerY);
    EXPECT_FALSE(zoom.Init(src, d, &mapping, c.quality));  // a second Init without End
    zoom.End();
    // Ending twice is part of the check: the second End has to be harmless.
    zoom.End();

    // The lines equal the zoom filter's on the same source pixels read by hand.
    const _VEKZRECT read{4 - c.margin, 4 - c.margin, 74 + c.margin, 62 + c.margin};
    const std::vector<uint8_t> pixels = Read(src, read);
    size_t row = 0;
    struct Feed {
      const std::vector<uint8_t>* px;
      size_t* row;
      size_t bytes;
    } feed{&pixels, &row, size_t(read.right - read.left) * 4};
    VekFZoom filter;
    _VekFInfo info{};
    filter.Init(&info);
    _VekFAreaParam param{};
    filter.MakeDefaultParam(&param);
    // The ratio is source pixels per target pixel, the inverse of the mapping's factor: 1 / 0.5 =
    // 2.
    param.ratioX = param.ratioY = 2.0;
    param.dstWidth = 35;
    param.dstHeight = 29;
    param.dstBits = 32;
    param.centerX = param.centerY = c.margin;
    param.flags = c.method;
    param.context = &feed;
    _VekFImageInfo record;
    VekFBase::VekFImageInfoInit(&record);
    record.width = record.image_width = read.right - read.left;
    record.height = record.image_height = read.bottom - read.top;
    record.bits = 32;
    // The lambda captures nothing so that it can serve as a plain function pointer; its state
    // travels through the context. A call without an output buffer succeeds and leaves the row
    // where it is.
    auto supply = [](void* context, void* out) -> int16_t {
      auto* f = static_cast<Feed*>(context);
      if (!out) return 0;
      std::memcpy(out, f->px->data() + *f->row * f->bytes, f->bytes);
      ++*f->row;
      return 0;
    };
    ASSERT_EQ(0, filter.Open(&record, nullptr, supply, &param));
    std::vector<uint8_t> want(size_t(35 * 29 * 4));
    // The context must be the same feed as in the parameter record, since the filter pulls its
    // source lines through it while target lines are asked for in order.
    for (int32_t y = 0; y < 29; ++y) ASSERT_EQ(0, filter.GetLine(&feed, want.data() + size_t(y) * 35 * 4));
    filter.Close();
    filter.End();

    VekZTccb* dst = m_pSection->CreateTccb(4, nullptr, 0, -1, 3, nullptr);
    ASSERT_EQ(0, VekFTccbZoom::StretchTransferEx(src, dst, d, &mapping, VekZTccbTools::ALPHABLEND_COPY,
                                                 static_cast<VekZTccbTools::_ZOOMQUALITY>(c.quality), nullptr));
    EXPECT_EQ(want, Read(dst, d));
    const _VEKZRECT valid = dst->GetValidRect();
    EXPECT_EQ(5, valid.left);
    EXPECT_EQ(35, valid.bottom);
  }
}

TEST_F(FilterRunnerTest, UnitScaleAndLowQualitiesGoToTheTools) {
  VekZTccb* src = Make(4, 60, 50, 12);
  struct Case {
    double factor;
    int32_t quality;
  } cases[] = {{1.0, 3}, {0.5, 1}, {2.0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.factor);
    VekZMapping2 mapping(c.factor, {2.0, 3.0});
    const VekZRect d(4, 5, 50, 44);
    VekZTccb* ours = m_pSection->CreateTccb(4, nullptr, 0, -1, 3, nullptr);
    VekZTccb* tools = m_pSection->CreateTccb(4, nullptr, 0, -1, 4, nullptr);
    ASSERT_EQ(0, VekFTccbZoom::StretchTransferEx(src, ours, d, &mapping, VekZTccbTools::ALPHABLEND_COPY,
                                                 static_cast<VekZTccbTools::_ZOOMQUALITY>(c.quality), nullptr));
    ASSERT_EQ(0, VekZTccbTools::StretchTransferEx(src, tools, d, &mapping, 0, c.quality, nullptr));
    EXPECT_EQ(Read(tools, d), Read(ours, d));
  }
  // Through the filter, buffers must hold 4-byte pixels.
  VekZTccb* wide = m_pSection->CreateTccb(8, nullptr, 0, -1, 5, nullptr);
  VekZMapping2 half(0.5, {0.0, 0.0});
  EXPECT_EQ(-10402, VekFTccbZoom::StretchTransferEx(src, wide, VekZRect(0, 0, 10, 10), &half,
                                                    VekZTccbTools::ALPHABLEND_COPY, VekZTccbTools::ZOOMQUALITY_BILINEAR,
                                                    nullptr));
  // An empty target returns 0 although the same pair of buffers was just refused, so there is
  // nothing to do takes precedence over the pixel size.
  EXPECT_EQ(0, VekFTccbZoom::StretchTransferEx(src, wide, VekZRect(3, 3, 3, 9), &half, VekZTccbTools::ALPHABLEND_COPY,
                                               VekZTccbTools::ZOOMQUALITY_BILINEAR, nullptr));
}

TEST_F(FilterRunnerTest, ZoomReportsStripsOnceFarEnoughAhead) {
  VekZTccb* src = Make(4, 50, 100, 13);
  VekZTccb* dst = m_pSection->CreateTccb(4, nullptr, 0, -1, 2, nullptr);
  const VekZRect s(0, 0, 50, 100), d(0, 0, 60, 200);
  RunnerProgressLog log;
  int16_t status = 9;
  ASSERT_TRUE(VekFTccbZoom::Zoom(src, &s, dst, &d, VekZTccbTools::ZOOMQUALITY_REALZOOM, &log, RunnerLogProgress,
                                 &status));
  EXPECT_EQ(0, status);
  // Rows 160 to 199 of the 200 are never reported, so a caller cannot take the last strip as the
  // sign of completion and has to use the result instead.
  const std::vector<std::pair<int32_t, int32_t>> expected = {{0, 32}, {32, 64}, {64, 96}, {96, 128}, {128, 160}};
  EXPECT_EQ(expected, log.strips);  // the last lines are not reported
  RunnerProgressLog stop;
  stop.stopAt = 0;
  stop.stopValue = 3;
  EXPECT_FALSE(VekFTccbZoom::Zoom(src, &s, dst, &d, VekZTccbTools::ZOOMQUALITY_REALZOOM, &stop, RunnerLogProgress,
                                  &status));
  // The callback's value comes back through the status, while the return value only says that the
  // zoom did not finish.
  EXPECT_EQ(3, status);
}

}  // namespace

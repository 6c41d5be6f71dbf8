// The honeycomb to 45-degree grid conversion: whole grids and tiles (odd heights, odd widths,
// both formats) against the numpy model (tests/model/h2s45_model.py); the geometry's edge
// cases by hand; colour addresses; refusals, skipped rows and keys.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "DemosaicTestSupport.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekBHJSimd.h"
#include "VekEISFilterH2S45.h"
#include "VekZCacheManKey.h"

namespace {

// A honeycomb mosaic: DevelopSourceForTests with a CFA layout.
class HoneycombSourceForTests : public DevelopSourceForTests {
 public:
  HoneycombSourceForTests(const VekZRect& rect, int32_t format, int32_t layout)
      : DevelopSourceForTests(rect, format), m_Layout(layout) {}
  int32_t GetCFALayout() const override { return m_Layout; }
  // Strict: no row below the opened rectangle.
  int16_t GetLine(void* dst) override {
    if (m_Y >= m_Open.bottom) return -1;
    return DevelopSourceForTests::GetLine(dst);
  }
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect*) const override {
    if (key != nullptr) *key = VekZCacheManKey(0x3700);
    if (rectKey != nullptr) *rectKey = VekZCacheManKey(0x11);
    return 0;
  }
  // With m_bLends, a source that never fails lends its image in place: its pixels, or with
  // m_LendPad a copy whose rows are that many bytes longer (the pads 0xEE), or with
  // m_LendShort rows that many bytes shorter than the image's (a fault the reader must refuse).
  const unsigned char* GetImageInPlace(int64_t* rowBytes) const override {
    if (!m_bLends || m_FailAt != INT32_MIN) return DevelopSourceForTests::GetImageInPlace(rowBytes);
    const int64_t bytes = int64_t{m_Rect.Width()} * m_Bytes;
    *rowBytes = bytes - m_LendShort;
    if (m_LendPad == 0) return m_Pixels.data();
    const int64_t stride = bytes + m_LendPad;
    m_Padded.assign(static_cast<size_t>(stride * m_Rect.Height()), 0xEE);
    for (int64_t y = 0; y < m_Rect.Height(); ++y)
      std::memcpy(m_Padded.data() + y * stride, m_Pixels.data() + y * bytes, static_cast<size_t>(bytes));
    *rowBytes = stride;
    return m_Padded.data();
  }
  int32_t m_Layout;
  bool m_bLends = false;
  int64_t m_LendPad = 0, m_LendShort = 0;
  mutable std::vector<unsigned char> m_Padded;
};

HoneycombSourceForTests* MakeHoneycomb(int32_t width, int32_t height, int32_t format, uint32_t seed) {
  auto* src = new HoneycombSourceForTests(VekZRect(0, 0, width, height), format, 2);
  std::mt19937 random(seed);
  for (unsigned char& b : src->m_Pixels) b = static_cast<unsigned char>(random());
  return src;
}

std::string H2S45ModelFolder() {
  static const std::string folder =
      tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/veke_h2s45_XXXXXX");
  return folder;
}

TEST(H2S45, GridsAndTilesEqualTheModel) {
  if (tavrintest::NumpyPython() == nullptr) {
    TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  }
  ASSERT_FALSE(H2S45ModelFolder().empty());
  struct Job {
    int32_t width, height, format;
    _VEKZRECT rect;  // empty: the whole grid
  };
  const std::vector<Job> jobs = {
      {8, 6, 17, {0, 0, 0, 0}},   {8, 6, 47, {0, 0, 0, 0}},   {7, 5, 17, {0, 0, 0, 0}},
      {10, 7, 47, {2, 3, 9, 8}},  {10, 7, 17, {1, 2, 11, 5}}, {10, 7, 17, {0, 1, 6, 4}},
      {12, 9, 17, {3, 4, 12, 9}}, {12, 9, 47, {4, 5, 9, 10}}, {12, 9, 17, {5, 0, 8, 13}},
      {9, 8, 17, {0, 0, 1, 1}},
  };
  const std::string base = H2S45ModelFolder() + "/h2s45";
  std::vector<VekZObjContainer<VekEImageServer>> sources;
  std::vector<_VEKZRECT> rects;
  {
    std::ofstream list(base + ".jobs");
    for (size_t j = 0; j < jobs.size(); ++j) {
      const Job& job = jobs[j];
      sources.emplace_back(MakeHoneycomb(job.width, job.height, job.format, 3u + static_cast<uint32_t>(j)));
      auto* src = static_cast<HoneycombSourceForTests*>(sources.back().PeekContents());
      VekEISFilterH2S45 probe;
      ASSERT_EQ(0, probe.SetSrc(src));
      _VEKZRECT rect = job.rect;
      if (rect.right <= rect.left) rect = probe.GetImageValidRect();
      rects.push_back(rect);
      probe.SetSrc(nullptr);
      const std::string tag = base + "_" + std::to_string(j);
      std::ofstream(tag + ".in", std::ios::binary)
          .write(reinterpret_cast<const char*>(src->m_Pixels.data()), static_cast<std::streamsize>(src->m_Pixels.size()));
      list << job.width << " " << job.height << " " << src->m_Bytes << " " << rect.left << " " << rect.top << " "
           << rect.right << " " << rect.bottom << " " << tag << ".in " << tag << ".out\n";
    }
  }
  const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                              "/VekE/VEKE_Libraries/detailfilters/tests/model/h2s45_model.py' '" + base + ".jobs'";
  ASSERT_EQ(0, std::system(command.c_str()));
  bool oddFromEvenTop = false;
  for (size_t j = 0; j < jobs.size(); ++j) {
    SCOPED_TRACE(testing::Message() << "job " << j);
    auto* src = static_cast<HoneycombSourceForTests*>(sources[j].PeekContents());
    VekEISFilterH2S45 stage;
    ASSERT_EQ(0, stage.SetSrc(src));
    std::vector<unsigned char> got;
    ASSERT_EQ(0, ReadStageBytes(&stage, rects[j], src->m_Bytes, &got));
    const int32_t height = rects[j].bottom - rects[j].top;
    if (height % 2 == 1 && stage.m_SrcRect.top % 2 == 0) oddFromEvenTop = true;
    // Every pair of grid rows has its window line, the last row of an odd height too.
    EXPECT_EQ((height + 1) / 2, stage.m_RequestRect.bottom - stage.m_RequestRect.top);
    std::ifstream f(base + "_" + std::to_string(j) + ".out", std::ios::binary);
    const std::vector<unsigned char> want((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(want.size(), got.size());
    const int32_t width = rects[j].right - rects[j].left;
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(want[i], got[i]) << "grid x " << rects[j].left + static_cast<int32_t>(i / src->m_Bytes) % width
                                 << " y " << rects[j].top + static_cast<int32_t>(i / src->m_Bytes) / width;
    stage.SetSrc(nullptr);
  }
  EXPECT_TRUE(oddFromEvenTop) << "a pull of odd height from an even window top is among the jobs";
}

TEST(H2S45, GeometryEdgeCases) {
  // Source (0, 0, 4, 3): l = 2, grid (0, 0, 4, 5).
  HoneycombSourceForTests src(VekZRect(0, 0, 4, 3), 17, 3);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) src.Sample(x, y) = static_cast<uint16_t>(100 * y + x);
  VekEISFilterH2S45 stage;
  ASSERT_EQ(0, stage.SetSrc(&src));
  EXPECT_EQ(VekZRect(0, 0, 4, 5), stage.GetImageRect());
  EXPECT_EQ(VekZRect(0, 0, 4, 6), stage.GetImageRectInternal());
  const _VEKZRECT internal = stage.GetImageRectInternal();
  struct Point {
    int32_t x, y2, gx, gy;
  } points[] = {{0, 0, 2, 0}, {1, 1, 2, 1}, {3, 1, 3, 2}, {0, 4, 0, 2}};
  for (const Point& p : points) {
    const _VEKZPOINT g = VekEISFilterH2S45::Src2Dst(p.x, p.y2, internal);
    EXPECT_EQ(p.gx, g.x) << p.x << "," << p.y2;
    EXPECT_EQ(p.gy, g.y) << p.x << "," << p.y2;
  }
  std::vector<unsigned char> out;
  ASSERT_EQ(0, ReadStageBytes(&stage, _VEKZRECT{0, 0, 4, 5}, 2, &out));
  const auto at = [&](int32_t gx, int32_t gy) {
    uint16_t v = 0;
    std::memcpy(&v, out.data() + (gy * 4 + gx) * 2, 2);
    return v;
  };
  EXPECT_EQ(0, at(2, 0));    // column 0, row 0
  EXPECT_EQ(1, at(2, 1));    // column 1, doubled row 1: stored row 0 of the shifted column
  EXPECT_EQ(3, at(3, 2));    // column 3, doubled row 1
  EXPECT_EQ(200, at(0, 2));  // column 0, doubled row 4
  // Grid (3, 0): column 1, doubled row -1, which reads stored row 0.
  EXPECT_EQ(1, at(3, 0));

  // An odd width: the grid is one column narrower than the photosite diamond.
  HoneycombSourceForTests odd(VekZRect(0, 0, 5, 3), 17, 2);
  VekEISFilterH2S45 oddStage;
  ASSERT_EQ(0, oddStage.SetSrc(&odd));
  EXPECT_EQ(VekZRect(0, 0, 4, 5), oddStage.GetImageRect());
  // The rightmost column's top photosite maps to x 4, outside.
  EXPECT_EQ(4, VekEISFilterH2S45::Src2Dst(4, 0, oddStage.GetImageRectInternal()).x);
  EXPECT_EQ(2, VekEISFilterH2S45::Src2Dst(4, 0, oddStage.GetImageRectInternal()).y);
  oddStage.SetSrc(nullptr);
  stage.SetSrc(nullptr);
}

TEST(H2S45, ColourAddressesRefusalsAndKeys) {
  HoneycombSourceForTests src(VekZRect(0, 0, 6, 4), 17, 2);
  VekEISFilterH2S45 stage;
  ASSERT_EQ(0, stage.SetSrc(&src));
  // Source (0, 0, 6, 4): x0 = l = 3, y0 = 0; the grid starts at (0, 0): dx = -3, dy = 0, p = 1.
  struct Address {
    int32_t source, grid;
  } addresses[] = {{0, 1}, {1, 0}, {3, 2}, {5, 4}, {9, 8}, {12, -1}, {-1, -2}};
  for (const Address& a : addresses) {
    src.m_ColorAddress = a.source;
    EXPECT_EQ(a.grid, static_cast<int32_t>(stage.GetColorAddress())) << a.source;
  }
  // Source (0, 1, 6, 5): l = 3, origin on the grid at (2, 0), grid top-left (-1, 1): parity
  // bits 3, so an address of 5 gives ((5 - 4) XOR 3) + 4 = 6.
  HoneycombSourceForTests shifted(VekZRect(0, 1, 6, 5), 17, 2);
  VekEISFilterH2S45 other;
  ASSERT_EQ(0, other.SetSrc(&shifted));
  EXPECT_EQ(VekZRect(-1, 1, 5, 8), other.GetImageRect());
  shifted.m_ColorAddress = 5;
  EXPECT_EQ(6, static_cast<int32_t>(other.GetColorAddress()));
  other.SetSrc(nullptr);

  // Refusals: layout 1, format 48.
  HoneycombSourceForTests bayer(VekZRect(0, 0, 6, 4), 17, 1);
  HoneycombSourceForTests rgb(VekZRect(0, 0, 6, 4), 48, 2);
  VekEISFilterH2S45 refusing;
  EXPECT_EQ(-1, refusing.SetSrc(&bayer));
  EXPECT_EQ(-1, refusing.SetSrc(&rgb));
  EXPECT_EQ(nullptr, refusing.GetSrc());
  const _VEKZRECT rect{0, 0, 4, 4};
  EXPECT_EQ(-1, refusing.OpenSequentialRead(&rect, nullptr));
  const _VEKZRECT empty{2, 2, 2, 5};
  EXPECT_EQ(-1, stage.OpenSequentialRead(&empty, nullptr));
  EXPECT_EQ(1, stage.GetCFALayout());
  EXPECT_EQ(&stage, VekEISFilterH2S45::Cast(static_cast<VekEImageServer*>(&stage)));
  EXPECT_EQ(nullptr, VekEISFilterH2S45::Cast(static_cast<VekEImageServer*>(&src)));

  // Keys: the type folded in; the second key only with a non-empty rectangle, never grown.
  VekZCacheManKey key, second;
  VekZRect area(1, 1, 3, 3);
  ASSERT_EQ(0, stage.GetCacheManKey(&key, &second, &area));
  EXPECT_NE(0x3700u, key.m_Key);
  EXPECT_NE(0x11u, second.m_Key);
  EXPECT_EQ(VekZRect(1, 1, 3, 3), area);
  VekZRect none(3, 3, 3, 3);
  ASSERT_EQ(0, stage.GetCacheManKey(&key, &second, &none));
  EXPECT_EQ(0x11u, second.m_Key);

  // A skipped row still advances the pull: rows after it equal those of a full pull.
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) src.Sample(x, y) = static_cast<uint16_t>(10 * y + x + 1);
  std::vector<unsigned char> full;
  const VekZRect whole = stage.GetImageRect();
  ASSERT_EQ(0, ReadStageBytes(&stage, whole, 2, &full));
  ASSERT_EQ(0, stage.OpenSequentialRead(&whole, nullptr));
  const int32_t width = whole.Width();
  std::vector<unsigned char> line(static_cast<size_t>(width) * 2);
  for (int32_t y = whole.top; y < whole.bottom; ++y) {
    const bool skip = y % 3 == 1;
    ASSERT_EQ(0, stage.GetLine(skip ? nullptr : line.data())) << y;
    if (!skip) {
      EXPECT_EQ(0, std::memcmp(line.data(), full.data() + static_cast<size_t>(y - whole.top) * width * 2, line.size()))
          << "row " << y;
    }
  }
  EXPECT_EQ(0, stage.CloseSequentialRead());
  stage.SetSrc(nullptr);
}

}  // namespace

namespace {

// Every GetLine of a pull (statuses and rows), then the close's status. The rows go into a line
// `lineOffset` bytes into its buffer (an odd offset: a line at odd addresses).
struct PullRecord {
  std::vector<int16_t> statuses;
  std::vector<unsigned char> rows;
};

PullRecord PullEveryRow(VekEISFilterH2S45* stage, const _VEKZRECT& rect, int32_t bytes, size_t lineOffset = 0) {
  PullRecord record;
  const size_t line = static_cast<size_t>(rect.right - rect.left) * static_cast<size_t>(bytes);
  record.statuses.push_back(stage->OpenSequentialRead(&rect, nullptr));
  if (record.statuses.back() != 0) return record;
  std::vector<unsigned char> buffer(line + lineOffset);
  const auto row = buffer.begin() + static_cast<std::ptrdiff_t>(lineOffset);
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    std::fill(buffer.begin(), buffer.end(), static_cast<unsigned char>(0xA5));
    // Every fifth row skipped: the pull still moves on.
    const bool skip = (y - rect.top) % 5 == 3;
    record.statuses.push_back(stage->GetLine(skip ? nullptr : &*row));
    if (!skip) record.rows.insert(record.rows.end(), row, buffer.end());
  }
  record.statuses.push_back(stage->CloseSequentialRead());
  return record;
}

// Every form's statuses and rows equal the first form's.
void ExpectFormsEqual(const PullRecord* forms, int count) {
  for (int form = 1; form < count; ++form) {
    SCOPED_TRACE(testing::Message() << "form " << form);
    EXPECT_EQ(forms[0].statuses, forms[form].statuses);
    ASSERT_EQ(forms[0].rows.size(), forms[form].rows.size());
    for (size_t i = 0; i < forms[0].rows.size(); ++i) ASSERT_EQ(forms[0].rows[i], forms[form].rows[i]) << "byte " << i;
  }
}

// A case's source: random pairs from the seed, failing at row failAt (or never, below 0).
void FillCaseSource(HoneycombSourceForTests* src, uint32_t seed, int32_t failAt) {
  std::mt19937 random(seed);
  for (unsigned char& b : src->m_Pixels) b = static_cast<unsigned char>(random());
  if (failAt >= 0) src->m_FailAt = failAt;
}

// One form's pull of a case: a stage set up by setUp before it takes the source, given the
// out-of-area pixel when there is one, pulls asked (empty: the stage's whole grid) row by row
// in lines of `bytes` a pixel;
// opened, when given, sees the stage and the rectangle first. Every status is 0 unless the
// source fails.
PullRecord PullForm(HoneycombSourceForTests* src, _VEKZRECT asked, int32_t bytes, const unsigned char* outPixel,
                    bool fails, int form, const std::function<void(VekEISFilterH2S45&)>& setUp,
                    const std::function<void(VekEISFilterH2S45&, const _VEKZRECT&)>& opened = nullptr,
                    size_t lineOffset = 0) {
  VekEISFilterH2S45 stage;
  setUp(stage);
  if (stage.SetSrc(src) != 0) {
    ADD_FAILURE() << "form " << form << ": the source is refused";
    return {};
  }
  if (outPixel) stage.SetOutOfPixelValue(outPixel);
  if (asked.right <= asked.left) asked = stage.GetImageRect();
  if (opened) opened(stage, asked);
  PullRecord record = PullEveryRow(&stage, asked, bytes, lineOffset);
  if (!fails) {
    for (int16_t st : record.statuses) EXPECT_EQ(0, st) << "form " << form;
  }
  stage.SetSrc(nullptr);
  return record;
}

}  // namespace

// The kept rows give the bytes and statuses of the frame's window: whole grids and tiles of
// both grid parities, rectangles reaching past the grid or missing it, odd widths and
// heights, sources not at the origin, one-row and one-column images, the out-of-area pixel and
// a source that fails part way.
TEST(H2S45, KeptRowsEqualTheWindowForm) {
  struct Case {
    VekZRect source;
    int32_t format;
    _VEKZRECT rect;  // empty: the whole grid
    bool outPixel;
    int32_t failAt;  // source row that fails, or -1
  };
  const std::vector<Case> cases = {
      {VekZRect(0, 0, 8, 6), 17, {0, 0, 0, 0}, false, -1},
      {VekZRect(0, 0, 8, 6), 47, {0, 0, 0, 0}, false, -1},
      {VekZRect(0, 0, 7, 5), 17, {0, 0, 0, 0}, false, -1},
      {VekZRect(0, 0, 37, 23), 17, {0, 0, 0, 0}, false, -1},
      {VekZRect(0, 0, 37, 23), 47, {3, 4, 20, 17}, false, -1},
      {VekZRect(0, 0, 37, 23), 17, {4, 5, 21, 16}, false, -1},
      {VekZRect(0, 0, 37, 23), 17, {-9, -7, 14, 6}, false, -1},
      {VekZRect(0, 0, 37, 23), 17, {30, 35, 61, 51}, false, -1},
      {VekZRect(0, 0, 37, 23), 47, {1, 0, 2, 47}, false, -1},
      {VekZRect(0, 0, 37, 23), 17, {0, 20, 40, 21}, false, -1},
      {VekZRect(3, 1, 40, 26), 17, {0, 0, 0, 0}, false, -1},
      {VekZRect(3, 1, 40, 26), 47, {5, 8, 16, 19}, false, -1},
      {VekZRect(-4, -3, 21, 16), 17, {-2, 1, 19, 22}, false, -1},
      {VekZRect(0, 0, 1, 9), 17, {0, 0, 0, 0}, false, -1},
      {VekZRect(0, 0, 12, 1), 47, {0, 0, 0, 0}, false, -1},
      {VekZRect(0, 0, 2, 2), 17, {-3, -3, 5, 6}, false, -1},
      {VekZRect(0, 0, 37, 23), 17, {0, 0, 0, 0}, true, -1},
      {VekZRect(1, 2, 30, 19), 47, {-6, 3, 25, 30}, true, -1},
      {VekZRect(0, 0, 37, 23), 17, {200, 200, 211, 209}, true, -1},
      {VekZRect(0, 0, 37, 23), 17, {0, 0, 0, 0}, false, 9},
      {VekZRect(0, 0, 37, 23), 47, {2, 3, 29, 26}, false, 0},
  };
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(testing::Message() << "case " << n);
    HoneycombSourceForTests src(c.source, c.format, 2);
    FillCaseSource(&src, static_cast<uint32_t>(11 + n), c.failAt);
    const unsigned char pixel[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    PullRecord forms[2];
    for (int form = 0; form < 2; ++form)
      forms[form] = PullForm(&src, c.rect, src.m_Bytes, c.outPixel ? pixel : nullptr, c.failAt >= 0, form,
                             [&](VekEISFilterH2S45& stage) { stage.m_bKeptRows = form == 1; });
    ExpectFormsEqual(forms, 2);
  }
}

// The band form against the kept form's tiles and the frame's window, bytes and statuses:
// grids large enough for whole blocks in both streams (doubled rows at or above 0, and below,
// where a doubled row is halved towards zero), even and odd widths and lefts, sources reaching
// above row 0, tiles of both grid parities, rectangles past the grid (columns wholly beyond the
// pads), narrow and flat images, the out-of-area pixel and a source that fails part way.
TEST(H2S45, BandsEqualTheKeptAndWindowForms) {
  if (!VekBHJSimd::Available()) TAVRIN_SKIP_OR_FAIL("no AVX2 vector forms here: the band form is not used");
  struct Case {
    VekZRect source;
    _VEKZRECT rect;  // empty: the whole grid
    bool outPixel;
    int32_t failAt;  // source row that fails, or -1
  };
  std::vector<Case> cases = {
      {VekZRect(0, 0, 96, 70), {0, 0, 0, 0}, false, -1},
      {VekZRect(0, 0, 101, 67), {0, 0, 0, 0}, false, -1},
      {VekZRect(3, 1, 99, 76), {0, 0, 0, 0}, false, -1},
      {VekZRect(-5, -31, 90, 40), {0, 0, 0, 0}, false, -1},
      {VekZRect(-5, -32, 90, 41), {0, 0, 0, 0}, false, -1},
      {VekZRect(-4, -27, 91, 44), {0, 0, 0, 0}, false, -1},
      {VekZRect(-4, -26, 91, 43), {0, 0, 0, 0}, false, -1},
      {VekZRect(-6, -40, 87, 35), {-20, -15, 90, 70}, false, -1},
      {VekZRect(0, 0, 96, 70), {10, 11, 70, 60}, false, -1},
      {VekZRect(0, 0, 96, 70), {11, 10, 71, 61}, false, -1},
      {VekZRect(0, 0, 96, 70), {-40, -30, 60, 50}, false, -1},
      {VekZRect(0, 0, 96, 70), {40, 50, 190, 170}, false, -1},
      {VekZRect(0, 0, 1, 80), {0, 0, 0, 0}, false, -1},
      {VekZRect(0, 0, 2, 80), {-30, -5, 40, 90}, false, -1},
      {VekZRect(0, 0, 8, 120), {0, 0, 0, 0}, false, -1},
      {VekZRect(0, 0, 200, 9), {0, 0, 0, 0}, false, -1},
      {VekZRect(0, 0, 96, 70), {0, 0, 0, 0}, true, -1},
      {VekZRect(1, 2, 90, 60), {-36, 3, 75, 90}, true, -1},
      {VekZRect(0, 0, 96, 70), {0, 0, 0, 0}, false, 30},
      {VekZRect(0, 0, 96, 70), {5, 20, 80, 100}, false, 45},
  };
  // Strips of the whole grid's width from tops five rows apart: the bands start at every
  // phase of the blocks against the stored rows 0 and -1 of a source reaching above row 0.
  {
    HoneycombSourceForTests probeSource(VekZRect(-5, -31, 90, 40), 17, 2);
    VekEISFilterH2S45 probe;
    ASSERT_EQ(0, probe.SetSrc(&probeSource));
    const VekZRect grid = probe.GetImageRect();
    probe.SetSrc(nullptr);
    for (int32_t top = grid.top; top < grid.bottom; top += 5)
      cases.push_back({probeSource.GetImageRect(), {grid.left, top, grid.right, top + 24}, false, -1});
  }
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(testing::Message() << "case " << n);
    HoneycombSourceForTests src(c.source, 17, 2);
    FillCaseSource(&src, static_cast<uint32_t>(101 + n), c.failAt);
    const unsigned char pixel[2] = {0x5A, 0xC3};
    PullRecord forms[3];  // the window, the tiles, the bands
    for (int form = 0; form < 3; ++form)
      forms[form] = PullForm(&src, c.rect, 2, c.outPixel ? pixel : nullptr, c.failAt >= 0, form,
                             [&](VekEISFilterH2S45& stage) {
                               stage.m_bKeptRows = form > 0;
                               stage.m_bBandRows = form == 2;
                               stage.m_bGridOrderRows = false;
                             });
    ExpectFormsEqual(forms, 3);
  }
}

// The grid-order form (with its runs beyond the image copied by memcpy, by the moves that
// fetch ahead, and by the moves that fetch the next row's run; its group's rows one after the other, and placed for aligned loads; its grid
// rows' runs one after the other in the block, and each at a grid row's bytes) against the band form and the frame's window, bytes and statuses, and that it
// is the form the pull took: whole grids of widths and heights about the sixteen-row
// groups and the widths that give whole blocks (pairs 23, 24, 25 and more), odd and even
// widths, lefts off 0, two-row images and images narrower than a block, rectangles past the
// grid that still take the whole image, a source that fails part way. Tiles, sources whose
// top is not row 0 and the out-of-area pixel take the band form all the same.
TEST(H2S45, GridOrderEqualsTheBandAndWindowForms) {
  if (!VekBHJSimd::Available()) TAVRIN_SKIP_OR_FAIL("no AVX2 vector forms here: the grid-order form is not used");
  struct Case {
    VekZRect source;
    _VEKZRECT rect;  // empty: the whole grid
    bool outPixel;
    int32_t failAt;  // source row that fails, or -1
    bool grid;       // the pull takes the grid-order form
  };
  const std::vector<Case> cases = {
      {VekZRect(0, 0, 96, 70), {0, 0, 0, 0}, false, -1, true},
      {VekZRect(0, 0, 101, 67), {0, 0, 0, 0}, false, -1, true},
      {VekZRect(0, 0, 46, 16), {0, 0, 0, 0}, false, -1, true},
      {VekZRect(0, 0, 47, 17), {0, 0, 0, 0}, false, -1, true},
      {VekZRect(0, 0, 48, 15), {0, 0, 0, 0}, false, -1, true},
      {VekZRect(0, 0, 49, 32), {0, 0, 0, 0}, false, -1, true},
      {VekZRect(0, 0, 50, 33), {0, 0, 0, 0}, false, -1, true},
      {VekZRect(0, 0, 130, 48), {0, 0, 0, 0}, false, -1, true},
      {VekZRect(0, 0, 131, 49), {0, 0, 0, 0}, false, -1, true},
      {VekZRect(0, 0, 300, 150), {0, 0, 0, 0}, false, -1, true},
      {VekZRect(0, 0, 333, 129), {0, 0, 0, 0}, false, -1, true},
      {VekZRect(2, 0, 257, 97), {-4, 3, 330, 351}, false, -1, true},
      {VekZRect(0, 0, 40, 120), {0, 0, 0, 0}, false, -1, true},
      {VekZRect(0, 0, 200, 2), {0, 0, 0, 0}, false, -1, true},
      {VekZRect(0, 0, 201, 3), {0, 0, 0, 0}, false, -1, true},
      {VekZRect(0, 0, 4, 30), {0, 0, 0, 0}, false, -1, true},
      {VekZRect(0, 0, 5, 31), {0, 0, 0, 0}, false, -1, true},
      {VekZRect(3, 0, 99, 76), {0, 0, 0, 0}, false, -1, true},
      {VekZRect(-5, 0, 90, 40), {0, 0, 0, 0}, false, -1, true},
      {VekZRect(-4, 0, 91, 44), {0, 0, 0, 0}, false, -1, true},
      {VekZRect(0, 0, 96, 70), {-3, -2, 120, 125}, false, -1, true},
      {VekZRect(0, 0, 96, 70), {0, 1, 117, 118}, false, -1, true},
      {VekZRect(0, 0, 96, 70), {0, 0, 0, 0}, false, 30, true},
      {VekZRect(0, 0, 96, 70), {0, 0, 0, 0}, false, 0, true},
      {VekZRect(0, 0, 96, 70), {0, 0, 0, 0}, false, 69, true},
      {VekZRect(0, 0, 96, 70), {10, 11, 70, 60}, false, -1, false},
      {VekZRect(3, 1, 99, 76), {0, 0, 0, 0}, false, -1, false},
      {VekZRect(-5, -31, 90, 40), {0, 0, 0, 0}, false, -1, false},
      {VekZRect(0, 0, 96, 70), {0, 0, 0, 0}, true, -1, false},
      {VekZRect(0, 0, 3, 40), {0, 0, 0, 0}, false, -1, false},
      {VekZRect(0, 0, 40, 1), {0, 0, 0, 0}, false, -1, false},
  };
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(testing::Message() << "case " << n);
    HoneycombSourceForTests src(c.source, 17, 2);
    FillCaseSource(&src, static_cast<uint32_t>(301 + n), c.failAt);
    const unsigned char pixel[2] = {0x5A, 0xC3};
    // The pull the grid-order stage would make: the form it takes, from the source's rows in
    // place where it lends them.
    const auto takesForm = [&](VekEISFilterH2S45& stage, const _VEKZRECT& rect) {
      ASSERT_EQ(0, stage.OpenSequentialRead(&rect, nullptr));
      EXPECT_EQ(c.grid, stage.IsGridOrderPull());
      EXPECT_EQ(c.grid && src.m_bLends && c.failAt < 0 && stage.m_bGridLentRows, stage.IsGridLentPull());
      stage.CloseSequentialRead();
    };
    // The window, the bands, the grid order (its runs beyond the image fetching ahead, its
    // group's rows placed for aligned loads), the grid order with every run by memcpy, the grid
    // order with the group's rows one after the other, the grid order into lines at odd
    // addresses, the grid order with every grid row at a grid row's bytes in the block; then
    // from a source that lends its rows in place: the transposes from its rows where they lie,
    // the same with every run by memcpy, the same into lines at odd addresses, its rows
    // copied into the group all the same with the lent rows off, and its rows not fetched ahead
    // of the transposes. Then the runs beyond the image fetching the next row's run into the
    // second-level cache (the image's run by the same moves): from copied rows, into lines at
    // odd addresses, from lent rows, from lent rows into lines at odd addresses, and with every
    // grid row at a grid row's bytes.
    constexpr int kForms = 17;
    PullRecord forms[kForms];
    for (int form = 0; form < kForms; ++form) {
      src.m_bLends = (form >= 7 && form <= 11) || form == 14 || form == 15;
      forms[form] = PullForm(
          &src, c.rect, 2, c.outPixel ? pixel : nullptr, c.failAt >= 0, form,
          [&](VekEISFilterH2S45& stage) {
            stage.m_bKeptRows = form > 0;
            stage.m_bGridOrderRows = form >= 2;
            stage.m_bGridRunsAhead = form != 3 && form != 8;
            stage.m_bGridAlignedGroup = form != 4;
            stage.m_bGridDenseRows = form != 6;
            stage.m_bGridLentRows = form != 10;
            stage.m_bGridLentAhead = form != 11;
            stage.m_bGridNextRunFetched = form >= 12;
            if (form == 16) stage.m_bGridDenseRows = false;
          },
          form >= 2 ? std::function<void(VekEISFilterH2S45&, const _VEKZRECT&)>(takesForm) : nullptr,
          form == 5 || form == 9 || form == 13 || form == 15 ? 1 : 0);
    }
    src.m_bLends = false;
    ExpectFormsEqual(forms, kForms);
  }
}

// A source that lends its image with rows longer than the image's gives the bytes of the
// source read row by row, through its rows' own stride; one that lends rows shorter than the
// image's is read row by row instead.
TEST(H2S45, LentRowsFollowTheirStrideAndShortRowsAreRefused) {
  if (!VekBHJSimd::Available()) TAVRIN_SKIP_OR_FAIL("no AVX2 vector forms here: the grid-order form is not used");
  struct Case {
    VekZRect source;
    int64_t pad, shortBy;
    bool lent;  // the pull reads the lent rows
  };
  const Case cases[] = {
      {VekZRect(0, 0, 96, 70), 6, 0, true},   {VekZRect(0, 0, 101, 67), 64, 0, true},
      {VekZRect(0, 0, 131, 49), 2, 0, true},  {VekZRect(0, 0, 96, 70), 0, 2, false},
      {VekZRect(0, 0, 96, 70), 0, 192, false},
  };
  for (size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(testing::Message() << "case " << n);
    HoneycombSourceForTests src(c.source, 17, 2);
    FillCaseSource(&src, static_cast<uint32_t>(701 + n), -1);
    src.m_LendPad = c.pad;
    src.m_LendShort = c.shortBy;
    PullRecord forms[2];
    for (int form = 0; form < 2; ++form) {
      src.m_bLends = form == 1;
      forms[form] = PullForm(&src, {0, 0, 0, 0}, 2, nullptr, false, form, [](VekEISFilterH2S45&) {},
                             [&](VekEISFilterH2S45& stage, const _VEKZRECT& rect) {
                               ASSERT_EQ(0, stage.OpenSequentialRead(&rect, nullptr));
                               EXPECT_TRUE(stage.IsGridOrderPull());
                               EXPECT_EQ(form == 1 && c.lent, stage.IsGridLentPull());
                               stage.CloseSequentialRead();
                             });
    }
    ExpectFormsEqual(forms, 2);
  }
}

// A band-form stage that holds its block of kept rows from pull to pull gives each pull the
// bytes and statuses of a stage that frees it at every close: later pulls over other sources
// (the held block still holding the former rows), smaller rectangles the block serves, larger
// sources that replace it, the out-of-area pixel and a source that fails part way. The sources
// are large enough for the block in large pages.
TEST(H2S45, HeldKeptBlockServesLaterPullsAsAFreshOne) {
  if (!VekBHJSimd::Available()) TAVRIN_SKIP_OR_FAIL("no AVX2 vector forms here: the band form is not used");
  struct Pull {
    VekZRect source;
    uint32_t seed;
    _VEKZRECT rect;  // empty: the whole grid
    bool outPixel;
    int32_t failAt;  // source row that fails, or -1
  };
  const Pull pulls[] = {
      {VekZRect(0, 0, 1000, 1000), 1, {0, 0, 0, 0}, false, -1},
      {VekZRect(0, 0, 1000, 1000), 2, {0, 0, 1499, 1100}, false, -1},
      {VekZRect(0, 0, 1000, 1000), 3, {0, 0, 0, 0}, true, -1},
      {VekZRect(0, 0, 1000, 1000), 4, {0, 0, 0, 0}, false, 700},
      // Rows of twice the bytes: past the large pages the first block was rounded up to.
      {VekZRect(0, 0, 1400, 1500), 5, {0, 0, 0, 0}, false, -1},
      {VekZRect(3, 1, 980, 990), 6, {-7, 5, 1500, 1400}, false, -1},
  };
  VekEISFilterH2S45 held;
  ASSERT_TRUE(held.m_bHoldKeptBlock);
  for (size_t n = 0; n < std::size(pulls); ++n) {
    const Pull& p = pulls[n];
    SCOPED_TRACE(testing::Message() << "pull " << n);
    HoneycombSourceForTests src(p.source, 17, 2);
    std::mt19937 random(p.seed);
    for (unsigned char& b : src.m_Pixels) b = static_cast<unsigned char>(random());
    if (p.failAt >= 0) src.m_FailAt = p.failAt;
    VekEISFilterH2S45 fresh;
    fresh.m_bHoldKeptBlock = false;
    PullRecord got[2];
    for (VekEISFilterH2S45* stage : {&fresh, &held}) {
      ASSERT_EQ(0, stage->SetSrc(&src));
      const unsigned char pixel[2] = {0x5A, 0xC3};
      stage->SetOutOfPixelValue(p.outPixel ? pixel : nullptr);
      _VEKZRECT rect = p.rect;
      if (rect.right <= rect.left) rect = stage->GetImageRect();
      got[stage == &held ? 1 : 0] = PullEveryRow(stage, rect, 2);
      stage->SetSrc(nullptr);
    }
    if (p.failAt < 0) {
      for (int16_t st : got[1].statuses) EXPECT_EQ(0, st);
    }
    EXPECT_EQ(got[0].statuses, got[1].statuses);
    ASSERT_EQ(got[0].rows.size(), got[1].rows.size());
    EXPECT_TRUE(got[0].rows == got[1].rows);
  }
}

// The resize stages: the doubling stages' lines against the numpy model of their description
// (tests/model/resize_model.py), the spline's limits, the rectangles the stages map, the zoom
// stage against the zoom filter run on the same pixels, the sources they refuse and the zoom's
// cache key.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ServerTestSupport.h"
#include "TestFolders.h"
#include "ResizeTestSupport.h"
#include "TestSkip.h"
#include "VekEISFilter2xH.h"
#include "VekEISFilter2xV.h"
#include "VekEISFilterFZoom.h"
#include "VekZCacheManKey.h"

namespace {

using PF = VekEImageTypeDefine::_PIXEL_FORMAT;

// Sets every 16-bit sample of a memory source (format 48 or 16) from fill(x, y, channel).
template <class Fill>
void ResizeFill(MemorySourceForTests* src, Fill fill) {
  const VekZRect r = src->GetImageRect();
  const int32_t samples = src->GetPixelBytes() / 2;
  auto* p = reinterpret_cast<uint16_t*>(src->m_Pixels.data());
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x)
      for (int32_t c = 0; c < samples; ++c) *p++ = static_cast<uint16_t>(fill(x, y, c));
}

// The lines of rect read from the stage, as 16-bit samples; empty when the read fails.
std::vector<uint16_t> ResizeRead(VekEImageServer* stage, const VekZRect& rect) {
  std::vector<unsigned char> bytes;
  if (ServerEnvForTests::ReadLines(stage, &rect, static_cast<int32_t>(rect.Width()),
                                   static_cast<int32_t>(rect.Height()), &bytes) != 0)
    return {};
  std::vector<uint16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// Runs the model on jobs collected from the tests, all at once.
class ResizeModel {
 public:
  ResizeModel() : m_Folder(tavrintest::MakeProcessFolder("/tmp/veke-resize-model-XXXXXX")) {}
  // Adds a job and returns its index.
  size_t Add(const std::string& kind, const MemorySourceForTests& src, const VekZRect& out) {
    const size_t index = m_Jobs.size();
    const std::string base = m_Folder + "/job" + std::to_string(index);
    std::ofstream(base + ".in", std::ios::binary)
        .write(reinterpret_cast<const char*>(src.m_Pixels.data()), static_cast<std::streamsize>(src.m_Pixels.size()));
    const VekZRect image = src.GetImageRect();
    m_Jobs.push_back(kind + " " + std::to_string(src.GetPixelBytes() / 2) + " " + std::to_string(image.Width()) + " " +
                     std::to_string(image.Height()) + " " + std::to_string(out.left) + " " + std::to_string(out.top) +
                     " " + std::to_string(out.right) + " " + std::to_string(out.bottom) + " " + base + ".in " + base +
                     ".out");
    return index;
  }
  bool Run() const {
    const std::string jobs = m_Folder + "/jobs";
    std::ofstream f(jobs);
    for (const std::string& j : m_Jobs) f << j << "\n";
    f.close();
    const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                                "/VekE/VEKE_Libraries/colorfilters/tests/model/resize_model.py' '" + jobs + "'";
    return std::system(command.c_str()) == 0;
  }
  std::vector<uint16_t> Result(size_t index) const {
    std::ifstream f(m_Folder + "/job" + std::to_string(index) + ".out", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<uint16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
  }

 private:
  std::string m_Folder;
  std::vector<std::string> m_Jobs;
};

class ResizeStages : public ServerEnvForTests {
 protected:
  void ExpectKeptSpansGiveTheFormerLines(std::atomic<bool>* form, bool avx2Float);
};

// Both doubling stages, every algorithm, on images with flat parts, edges, noise and samples at
// both ends of the range (where the spline overshoots), over whole and partial rectangles with
// odd and even edges, in both pixel formats: the stages' lines equal the model's.
TEST_F(ResizeStages, DoublingMatchesTheModel) {
  if (tavrintest::NumpyPython() == nullptr) TAVRIN_SKIP_OR_FAIL("python3 with numpy (python3-numpy) is missing");
  std::mt19937 random(118);
  struct Image {
    const char* name;
    std::function<int(int32_t, int32_t, int32_t)> fill;
  };
  const Image images[] = {
      {"noise", [&](int32_t, int32_t, int32_t) { return static_cast<int>(random() & 0xffff); }},
      {"bands", [](int32_t x, int32_t y, int32_t c) { return ((y / 3 + x / 5 + c) & 1) ? 65535 : 0; }},
      {"ramp and edge", [](int32_t x, int32_t y, int32_t c) { return (y < 9 ? 1000 + 10 * y : 64000) + 7 * x + c; }},
      {"flat", [](int32_t, int32_t, int32_t c) { return 2345 + c; }},
  };
  struct Job {
    std::string what;
    size_t index;
    std::vector<uint16_t> lines;
  };
  ResizeModel model;
  std::vector<Job> jobs;
  for (const Image& image : images) {
    for (const PF format : {VekEImageTypeDefine::PF_48, VekEImageTypeDefine::PF_16}) {
      MemorySourceForTests src(VekZRect(0, 0, 13, 11), format);
      ResizeFill(&src, image.fill);
      for (const int algorithm : {0, 1}) {
        // Whole image, odd top and bottom, a single odd line, a single even line at the end.
        for (const VekZRect rect : {VekZRect(0, 0, 13, 22), VekZRect(2, 5, 11, 19), VekZRect(0, 21, 13, 22),
                                    VekZRect(1, 20, 12, 21), VekZRect(0, 1, 13, 4), VekZRect(0, 2, 13, 8),
                                    VekZRect(0, 4, 13, 9)}) {
          VekEISFilter2xV stage;
          ASSERT_EQ(stage.SetEnlargeAlgolithm(static_cast<VekEISFilter2xV::ENLARGE_ALGOLITHM>(algorithm)), 0);
          ASSERT_EQ(stage.SetSrc(&src), 0);
          const std::string what = std::string(image.name) + " 2xV" + std::to_string(algorithm) + " format " +
                                   std::to_string(format) + " rows " + std::to_string(rect.top) + ".." +
                                   std::to_string(rect.bottom);
          jobs.push_back({what, model.Add(algorithm ? "v1" : "v0", src, rect), ResizeRead(&stage, rect)});
        }
      }
      // Whole image, odd left and right, a single odd column at the image's right edge.
      for (const VekZRect rect : {VekZRect(0, 0, 26, 11), VekZRect(3, 2, 21, 9), VekZRect(25, 0, 26, 11),
                                  VekZRect(1, 0, 4, 11)}) {
        VekEISFilter2xH stage;
        ASSERT_EQ(stage.SetSrc(&src), 0);
        const std::string what = std::string(image.name) + " 2xH format " + std::to_string(format) + " columns " +
                                 std::to_string(rect.left) + ".." + std::to_string(rect.right);
        jobs.push_back({what, model.Add("h", src, rect), ResizeRead(&stage, rect)});
      }
    }
  }
  ASSERT_TRUE(model.Run());
  for (const Job& job : jobs) {
    SCOPED_TRACE(job.what);
    ASSERT_FALSE(job.lines.empty());
    EXPECT_EQ(job.lines, model.Result(job.index));
  }
}

// The spline from six samples: the mean where the neighbourhood is flat, the spline elsewhere,
// held to 0 .. 65535 where the cubic overshoots (77732 would otherwise be stored as 12196).
TEST(ResizeSpline, FlatMeanSplineAndLimits) {
  struct {
    int32_t p[6];
    uint16_t out;
  } rows[] = {
      {{1000, 1010, 1020, 1031, 1040, 1050}, 1025},    // flat: the mean, truncated
      {{0, 32, 64, 96, 128, 160}, 80},                // steps of 32 but second neighbours 64: the spline
      {{0, 0, 0, 65535, 65535, 65535}, 32743},        // a sharp edge
      {{0, 0, 65535, 65535, 0, 0}, 65535},            // overshoot above the range
      {{0, 30000, 65535, 65535, 30000, 0}, 65535},    // 71058 before the limit
      {{65535, 65535, 0, 0, 65535, 65535}, 0},        // below 1
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.p[2]);
    EXPECT_EQ(VekEISFilter2xV::SplineMiddle(row.p), row.out);
  }
}

// The spline over lanes of 4, 8 and 16 samples equals the one-sample form, on random rows with
// flat stretches and full-range jumps, for lengths that leave a remainder.
TEST(ResizeSpline, LanesEqualTheOneSampleForm) {
  std::mt19937 random(2);
  std::vector<uint16_t> rows[6];
  for (auto& row : rows) {
    row.resize(1003);
    for (size_t i = 0; i < row.size(); ++i) {
      const uint32_t r = random();
      row[i] = static_cast<uint16_t>((r & 3) == 0 ? 1000 + (r >> 28) : (r & 4) ? (r >> 16) : ((r >> 8) & 1) * 65535);
    }
  }
  const uint16_t* six[6];
  for (int k = 0; k < 6; ++k) six[k] = rows[k].data();
  for (const int64_t count : {int64_t{1003}, int64_t{64}, int64_t{40}, int64_t{8}, int64_t{3}}) {
    std::vector<uint16_t> one(static_cast<size_t>(count)), wide(static_cast<size_t>(count));
    ASSERT_EQ(VekEISFilter2xV::SplineLine(six, one.data(), count, 1), 1);
    for (const int32_t lanes : {4, 8, 16}) {
      const int32_t used = VekEISFilter2xV::SplineLine(six, wide.data(), count, lanes);
      if (used != lanes) continue;  // no AVX2 (AVX-512) here
      EXPECT_EQ(wide, one) << lanes << " lanes, " << count << " samples";
    }
  }
}

// Sets one of the spline's form switches for the life of the guard (the former form when
// false).
class SplineForm {
 public:
  SplineForm(std::atomic<bool>* form, bool on) : m_Form(form), m_Was(form->exchange(on)) {}
  ~SplineForm() { *m_Form = m_Was; }
  SplineForm(const SplineForm&) = delete;
  SplineForm& operator=(const SplineForm&) = delete;

 private:
  std::atomic<bool>* m_Form;
  bool m_Was;
};

// True where the spline runs lanes (8: AVX2, 16: AVX-512) wide here.
bool SplineHasLanes(int32_t lanes) {
  const uint16_t row[1] = {0};
  const uint16_t* six[6] = {row, row, row, row, row, row};
  uint16_t out[1];
  return VekEISFilter2xV::SplineLine(six, out, 1, lanes) == lanes;
}

// The fast form behind form (run with SplineLine(..., onLanes)) equals its former form (lanes
// wide, the switch off) and the one-sample form on rows rich in what each division's truncation
// and the limits meet: full-range noise, 0 and 65535 (overshooting above and below the range),
// steps around the flat limit, ramps, blocks wholly flat beside blocks flat but for one sample,
// and a mix of all of them column by column, over lengths around the 16-, 32- and 64-sample
// blocks.
void ExpectSplineFormEqualsTheFormer(std::atomic<bool>* form, int32_t lanes, int32_t onLanes) {
  std::mt19937 random(5704);
  auto noise = [&](int32_t, int64_t) { return static_cast<int32_t>(random() & 0xffff); };
  auto extremes = [&](int32_t, int64_t) { return (random() & 1) ? 65535 : 0; };
  // Three neighbouring rows spanning 28 to 38, at and around the flat limit 32.
  auto nearFlat = [&](int32_t k, int64_t i) {
    return static_cast<int32_t>(30000 + 17 * (i % 5) + k * static_cast<int32_t>(14 + (i % 5)) +
                                (i % 7 == 0 ? 0 : random() % 3));
  };
  auto ramps = [&](int32_t k, int64_t i) { return static_cast<int32_t>((k * (i % 13109) * 5 + 7 * i) % 65536); };
  // The hand-worked overshoots and edges, one per column in turn.
  const int32_t edges[][6] = {{0, 0, 65535, 65535, 0, 0},       {65535, 65535, 0, 0, 65535, 65535},
                              {0, 30000, 65535, 65535, 30000, 0}, {0, 0, 0, 65535, 65535, 65535},
                              {65535, 0, 65535, 0, 65535, 0},     {1, 65534, 2, 65533, 3, 65532}};
  auto overshoots = [&](int32_t k, int64_t i) { return edges[i % 6][k]; };
  // Flat but for a step of 100 in row 3 at sample 40 of every 64: two 16-sample blocks wholly
  // flat (samples 0 .. 31) beside two of which one sample is not (32 .. 63).
  auto flatBlocks = [&](int32_t k, int64_t i) {
    return static_cast<int32_t>(20000 + 5 * k + i % 3 + (i % 64 == 40 && k == 3 ? 100 : 0));
  };
  // The same a block pair wider: flat but for a step of 100 in row 3 at sample 100 of every 128
  // (two 32-sample blocks wholly flat beside two of which one sample is not).
  auto flatPairs = [&](int32_t k, int64_t i) {
    return static_cast<int32_t>(20000 + 5 * k + i % 3 + (i % 128 == 100 && k == 3 ? 100 : 0));
  };
  // Rows c, c, c, c + s, c + s, c with one step s for each 16-sample block in turn (32 and -32:
  // flat, where the spline is one off the mean; 33, -33, 34: none flat; 31), and a block whose
  // samples take 32 and 33 in turn: whole blocks at and beyond the flat limit of the step between
  // the two middle rows.
  auto stepLimit = [&](int32_t k, int64_t i) {
    static constexpr int32_t steps[] = {32, 33, -32, -33, 31, 34};
    const int64_t block = i / 16;
    const int32_t step = block % 7 == 6 ? (i % 2 != 0 ? 33 : 32) : steps[block % 7];
    return 30000 + static_cast<int32_t>(i % 3) + (k == 3 || k == 4 ? step : 0);
  };
  auto mixed = [&](int32_t k, int64_t i) {
    switch ((i * 7 + i / 64) % 5) {
      case 0: return noise(k, i);
      case 1: return extremes(k, i);
      case 2: return nearFlat(k, i);
      case 3: return ramps(k, i);
      default: return overshoots(k, i);
    }
  };
  struct Kind {
    const char* name;
    std::function<int32_t(int32_t, int64_t)> sample;
    std::vector<int64_t> counts;
  };
  const std::vector<int64_t> around = {1, 7, 15, 16, 17, 31, 32, 33, 47, 48, 49, 63, 64, 65, 97, 1003};
  const Kind kinds[] = {{"noise", noise, around},   {"0 and 65535", extremes, around},
                        {"near flat", nearFlat, around}, {"ramps", ramps, around},
                        {"overshoots", overshoots, around}, {"flat blocks", flatBlocks, around},
                        {"flat block pairs", flatPairs, {64, 65, 127, 128, 129, 255, 1003}},
                        {"step limit", stepLimit, around},  {"mixed", mixed, {int64_t{1} << 18}}};
  for (const Kind& kind : kinds) {
    for (const int64_t count : kind.counts) {
      SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(count) + " samples");
      std::vector<uint16_t> rows[6];
      for (int32_t k = 0; k < 6; ++k) {
        rows[k].resize(static_cast<size_t>(count));
        for (int64_t i = 0; i < count; ++i) rows[k][static_cast<size_t>(i)] = static_cast<uint16_t>(kind.sample(k, i));
      }
      const uint16_t* six[6];
      for (int k = 0; k < 6; ++k) six[k] = rows[k].data();
      // The wide forms' outputs run on into guard samples that must stay as they were (no form
      // writes past its count).
      constexpr size_t guard = 256;
      constexpr uint16_t untouched = 0xA5A5;
      std::vector<uint16_t> one(static_cast<size_t>(count)), former(one.size() + guard, untouched),
          fast(one.size() + guard, untouched);
      ASSERT_EQ(VekEISFilter2xV::SplineLine(six, one.data(), count, 1), 1);
      {
        const SplineForm off(form, false);
        ASSERT_EQ(VekEISFilter2xV::SplineLine(six, former.data(), count, lanes), lanes);
      }
      {
        const SplineForm on(form, true);
        ASSERT_EQ(VekEISFilter2xV::SplineLine(six, fast.data(), count, onLanes), lanes);
      }
      const std::vector<uint16_t> guardSamples(guard, untouched);
      EXPECT_EQ(std::vector<uint16_t>(former.begin(), former.begin() + count), one);
      EXPECT_EQ(std::vector<uint16_t>(fast.begin(), fast.begin() + count), one);
      EXPECT_EQ(std::vector<uint16_t>(former.begin() + count, former.end()), guardSamples) << "former form";
      EXPECT_EQ(std::vector<uint16_t>(fast.begin() + count, fast.end()), guardSamples) << "fast form";
    }
  }
}

// The sixteen-lane form in float lanes (the default where there is AVX-512).
TEST(ResizeSpline, FloatLanesEqualTheIntegerLanes) {
  if (!SplineHasLanes(16)) GTEST_SKIP() << "no AVX-512 with 16-bit operations on this processor";
  ExpectSplineFormEqualsTheFormer(&VekEISFilter2xV::s_bSplineFloatLanes, 16, 0);
}

// The eight-lane form two blocks at a time in the integer lanes (the eight float lanes off).
TEST(ResizeSpline, EightLaneBlocksEqualTheFormerLanes) {
  if (!SplineHasLanes(8)) GTEST_SKIP() << "no AVX2 on this processor";
  const SplineForm integer(&VekEISFilter2xV::s_bSplineAvx2Float, false);
  ExpectSplineFormEqualsTheFormer(&VekEISFilter2xV::s_bSplineAvx2Blocks, 8, 8);
}

// The eight-lane form in float lanes (the default where there is AVX2 but not AVX-512) against
// the integer blocks and against one block at a time (both former forms), on chunks of blocks
// whole and cut short (the lengths around 16, 32 and 64 samples, 1003 and 262144).
TEST(ResizeSpline, EightFloatLanesEqualTheIntegerLanes) {
  if (!SplineHasLanes(8)) GTEST_SKIP() << "no AVX2 on this processor";
#if defined(__x86_64__)
  if (!__builtin_cpu_supports("fma")) GTEST_SKIP() << "no multiply-adds on this processor";
#endif
  for (const bool blocks : {true, false}) {
    SCOPED_TRACE(blocks ? "against the integer blocks" : "against one block at a time");
    const SplineForm former(&VekEISFilter2xV::s_bSplineAvx2Blocks, blocks);
    ExpectSplineFormEqualsTheFormer(&VekEISFilter2xV::s_bSplineAvx2Float, 8, 8);
  }
}

// The eight float lanes with the step test (a block none of whose steps between the two middle
// rows lies within the flat limit skips its spans and its mean) against the whole test, on the
// rows of the other lane tests (the step limit's blocks among them).
TEST(ResizeSpline, EightFloatLanesStepTestEqualsTheWholeTest) {
  if (!SplineHasLanes(8)) GTEST_SKIP() << "no AVX2 on this processor";
#if defined(__x86_64__)
  if (!__builtin_cpu_supports("fma")) GTEST_SKIP() << "no multiply-adds on this processor";
#endif
  const SplineForm floatLanes(&VekEISFilter2xV::s_bSplineAvx2Float, true);
  ExpectSplineFormEqualsTheFormer(&VekEISFilter2xV::s_bSplineStepTest, 8, 8);
}

// The sixteen float lanes with the step test (a 32-sample block none of whose steps between the
// two middle rows lies within the flat limit skips its spans and its mean) against their whole
// test, on the rows of the other lane tests (the step limit's blocks among them).
TEST(ResizeSpline, FloatLanesStepTestEqualsTheWholeTest) {
  if (!SplineHasLanes(16)) GTEST_SKIP() << "no AVX-512 with 16-bit operations on this processor";
  const SplineForm floatLanes(&VekEISFilter2xV::s_bSplineFloatLanes, true);
  ExpectSplineFormEqualsTheFormer(&VekEISFilter2xV::s_bSplineStepTest, 16, 16);
}

// The stage with the step test (every span from the rows) against the whole test with the kept
// spans where whole blocks skip the flat test: a line whose middle step is an edge of 5000 (every
// sample of its blocks), three lines above a flat line (rows c, c, c, c + 32, c + 32, c: the mean,
// one above the spline) that the former form tests with the span kept from the edge's line, as the
// first odd line of a read (the spans filled) and in the middle of one (shared), for an edge up and
// one down, with skipped lines, over widths of one block to several chunks in both formats; through
// the sixteen float lanes where there is AVX-512, else the eight.
TEST_F(ResizeStages, SplineStepTestGivesTheLinesBelowAnEdge) {
  if (!SplineHasLanes(8)) GTEST_SKIP() << "no AVX2 on this processor";
#if defined(__x86_64__)
  if (!__builtin_cpu_supports("fma")) GTEST_SKIP() << "no multiply-adds on this processor";
#endif
  const SplineForm floatLanes(SplineHasLanes(16) ? &VekEISFilter2xV::s_bSplineFloatLanes
                                                 : &VekEISFilter2xV::s_bSplineAvx2Float,
                              true);
  // Rows 4 -> 5 and 12 -> 13 are edges of 5000 and 20000; rows 5 .. 10 and 13 .. 18 are flat
  // (output lines 15 and 31 take the means 10016 and 9984 beside the splines 10015 and 9985).
  const int32_t base[24] = {20000, 40000, 20000, 40000, 15000, 10000, 10000, 10000, 10032, 10032, 10000, 10000,
                            30000, 10000, 10000, 10000, 9968,  9968,  10000, 10000, 20000, 40000, 20000, 40000};
  for (const PF format : {VekEImageTypeDefine::PF_16, VekEImageTypeDefine::PF_48}) {
    for (const int32_t width : {16, 17, 32, 43, 107, 300}) {
      MemorySourceForTests src(VekZRect(0, 0, width, 24), format);
      ResizeFill(&src, [&](int32_t x, int32_t y, int32_t c) { return base[y] + (x + c) % 5; });
      const int32_t samples = width * src.GetPixelBytes() / 2;
      for (const VekZRect rect : {VekZRect(0, 0, width, 48), VekZRect(0, 9, width, 48), VekZRect(0, 25, width, 40)}) {
        for (const bool skip : {false, true}) {
          SCOPED_TRACE("format " + std::to_string(format) + ", width " + std::to_string(width) + ", rows " +
                       std::to_string(rect.top) + ".." + std::to_string(rect.bottom) + (skip ? ", skipping" : ""));
          auto read = [&](bool stepTest) {
            const SplineForm chosen(&VekEISFilter2xV::s_bSplineStepTest, stepTest);
            VekEISFilter2xV stage;
            EXPECT_EQ(stage.SetEnlargeAlgolithm(VekEISFilter2xV::ENLARGE_SPLINE), 0);
            EXPECT_EQ(stage.SetSrc(&src), 0);
            std::vector<uint16_t> lines(static_cast<size_t>(samples) * static_cast<size_t>(rect.Height()), 0);
            EXPECT_EQ(stage.OpenSequentialRead(&rect, nullptr), 0);
            for (int32_t y = 0; y < rect.Height(); ++y) {
              const bool skipped = skip && y % 3 == 1 && rect.top + y != 15 && rect.top + y != 31;
              EXPECT_EQ(stage.GetLine(skipped ? nullptr : lines.data() + static_cast<size_t>(samples) * y), 0);
            }
            EXPECT_EQ(stage.CloseSequentialRead(), 0);
            return lines;
          };
          const std::vector<uint16_t> whole = read(false), stepped = read(true);
          EXPECT_EQ(stepped, whole);
          // The flat lines are the means (so that a lost span would show).
          for (const int32_t line : {15, 31}) {
            if (line < rect.top) continue;
            const size_t at = static_cast<size_t>(samples) * static_cast<size_t>(line - rect.top);
            EXPECT_EQ(whole[at], (line == 15 ? 10016 : 9984)) << "line " << line;
          }
        }
      }
    }
  }
}

// The sixteen float lanes' step test where runs of lines need the spans all the same (steps within
// the flat limit, spans of three rows beyond it: the read keeps the spans again for a while) beside
// runs of noise and of flat rows, against the whole test: the same lines from the first odd line on,
// from an odd top, with skipped lines, in both formats and over widths of one block to several.
TEST_F(ResizeStages, SplineStepTestKeepsTheSpansWhereLinesNeedThem) {
  if (!SplineHasLanes(16)) GTEST_SKIP() << "no AVX-512 with 16-bit operations on this processor";
  const SplineForm floatLanes(&VekEISFilter2xV::s_bSplineFloatLanes, true);
  std::mt19937 random(3531);
  for (const PF format : {VekEImageTypeDefine::PF_16, VekEImageTypeDefine::PF_48}) {
    for (const int32_t width : {32, 75, 300}) {
      MemorySourceForTests src(VekZRect(0, 0, width, 90), format);
      // Rows in runs of 7, 12 and 23: smooth (steps of 10 and 19), noise, smooth, flat (steps of a
      // few units), in turn; in the smooth runs every eighth column jumps by 40 on every fourth row.
      ResizeFill(&src, [&](int32_t x, int32_t y, int32_t c) {
        const int32_t run = y < 7 ? 0 : y < 19 ? 1 : y < 42 ? 2 : (y / 12) % 4;
        if (run == 1) return static_cast<int>(random() & 0xffff);
        if (run == 3) return 3000 + (x + y + c) % 4;
        return 20000 + 16 * y + 3 * c + (x * 7 + y * 3) % 9 + (x % 8 == 0 && y % 4 == 0 ? 40 : 0);
      });
      const int32_t samples = width * src.GetPixelBytes() / 2;
      for (const VekZRect rect : {VekZRect(0, 0, width, 180), VekZRect(0, 9, width, 180), VekZRect(0, 51, width, 130)}) {
        for (const bool skip : {false, true}) {
          SCOPED_TRACE("format " + std::to_string(format) + ", width " + std::to_string(width) + ", rows " +
                       std::to_string(rect.top) + ".." + std::to_string(rect.bottom) + (skip ? ", skipping" : ""));
          auto read = [&](bool stepTest) {
            const SplineForm chosen(&VekEISFilter2xV::s_bSplineStepTest, stepTest);
            VekEISFilter2xV stage;
            EXPECT_EQ(stage.SetEnlargeAlgolithm(VekEISFilter2xV::ENLARGE_SPLINE), 0);
            EXPECT_EQ(stage.SetSrc(&src), 0);
            std::vector<uint16_t> lines(static_cast<size_t>(samples) * static_cast<size_t>(rect.Height()), 0);
            EXPECT_EQ(stage.OpenSequentialRead(&rect, nullptr), 0);
            for (int32_t y = 0; y < rect.Height(); ++y)
              EXPECT_EQ(stage.GetLine(skip && y % 37 == 5 ? nullptr : lines.data() + static_cast<size_t>(samples) * y), 0);
            EXPECT_EQ(stage.CloseSequentialRead(), 0);
            return lines;
          };
          EXPECT_EQ(read(true), read(false));
        }
      }
    }
  }
}

// The stage's lines with the spans kept from line to line (through the float lanes where there is
// AVX-512, else through the eight float lanes, either with and without the step test, which keeps
// none, and the eight-lane blocks) equal those of the former form: widths 1 to 17 and wider ones that fill the 32- and 64-sample blocks, formats
// 16 and 48, the whole output (its first and last lines), an odd top, the last line alone, lines
// skipped (null lines, after which the spans are computed anew), a source that fails part way
// (the same lines before the failure, the same statuses after it), and a second read over other
// columns whose first odd line lies below the row after the first read's last.
TEST_F(ResizeStages, SplineKeptSpansGiveTheFormerLines) {
  if (!SplineHasLanes(8)) GTEST_SKIP() << "no AVX2 on this processor";
  const bool wide = SplineHasLanes(16);
  // The kept-spans forms, each against the former form (every switch off): the float lanes where
  // there is AVX-512, else the eight float lanes (either with the step test, which computes every
  // span from the rows, and without it, keeping the spans) and the eight-lane integer blocks.
  struct Chosen {
    const char* name;
    bool avx2Float, stepTest;
  };
  const std::vector<Chosen> chosen =
      wide ? std::vector<Chosen>{{"float lanes, step test", true, true}, {"float lanes, whole test", true, false}}
           : std::vector<Chosen>{{"eight float lanes, step test", true, true},
                                 {"eight float lanes, whole test", true, false},
                                 {"eight-lane blocks", false, true}};
  for (const Chosen& c : chosen) {
    SCOPED_TRACE(c.name);
    const SplineForm avx2Float(&VekEISFilter2xV::s_bSplineAvx2Float, c.avx2Float);
    const SplineForm stepTest(&VekEISFilter2xV::s_bSplineStepTest, c.stepTest);
    ExpectKeptSpansGiveTheFormerLines(wide ? &VekEISFilter2xV::s_bSplineFloatLanes
                                           : &VekEISFilter2xV::s_bSplineAvx2Blocks,
                                      !wide);
  }
}

// The body of SplineKeptSpansGiveTheFormerLines for the switch form (with avx2Float, the eight
// float lanes' switch too is off in the former form; on in the fast form as it was found).
void ResizeStages::ExpectKeptSpansGiveTheFormerLines(std::atomic<bool>* form, bool avx2Float) {
  const bool floatOn = VekEISFilter2xV::s_bSplineAvx2Float;
  std::mt19937 random(3530);
  struct Read {
    std::vector<uint16_t> lines;
    std::vector<int16_t> statuses;
  };
  // Every line of rect (a failed or skipped line is left as it was, zeros), with each line's
  // status; with skip, every third line from the second is skipped (a null line).
  auto read = [form, avx2Float, floatOn](VekEISFilter2xV* stage, const VekZRect& rect, bool fast, bool skip = false) {
    const SplineForm chosen(form, fast);
    const SplineForm chosenFloat(&VekEISFilter2xV::s_bSplineAvx2Float, avx2Float ? fast && floatOn : floatOn);
    Read r;
    const size_t samples = static_cast<size_t>(rect.Width()) * stage->GetPixelBytes() / 2;
    r.lines.assign(samples * static_cast<size_t>(rect.Height()), 0);
    r.statuses.push_back(stage->OpenSequentialRead(&rect, nullptr));
    if (r.statuses.back() != 0) return r;
    for (int32_t y = 0; y < rect.Height(); ++y)
      r.statuses.push_back(stage->GetLine(skip && y % 3 == 1 ? nullptr : r.lines.data() + samples * y));
    r.statuses.push_back(stage->CloseSequentialRead());
    return r;
  };
  for (const PF format : {VekEImageTypeDefine::PF_16, VekEImageTypeDefine::PF_48}) {
    for (const int32_t width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 21, 22, 43, 107}) {
      MemorySourceForTests src(VekZRect(0, 0, width, 9), format);
      // Noise, 0 and 65535 in rows that make the cubic overshoot both ways, flat rows, and rows
      // flat but for a step of 40 here and there (so that some lines of a column are flat and
      // others not, as the spans of their neighbourhoods say).
      ResizeFill(&src, [&](int32_t x, int32_t y, int32_t c) {
        const int32_t kind = (x + 2 * c) % 5;
        if (kind == 0) return static_cast<int>(random() & 0xffff);
        if (kind == 1) return (y / 2 + x) % 2 ? 65535 : 0;
        if (kind == 2) return y == 4 || y == 5 ? 65535 : y == 3 ? 30000 : 0;
        if (kind == 3) return 4000 + 3 * y + c;
        return static_cast<int>(3000 + (random() % 5 == 0 ? 40 : random() % 9));
      });
      for (const int32_t failAt : {INT32_MIN, 6}) {
        src.m_FailAt = failAt;
        for (const VekZRect rect : {VekZRect(0, 0, width, 18), VekZRect(0, 3, width, 18), VekZRect(0, 17, width, 18),
                                    VekZRect(0, 1, width, 2)}) {
          SCOPED_TRACE("format " + std::to_string(format) + ", width " + std::to_string(width) + ", rows " +
                       std::to_string(rect.top) + ".." + std::to_string(rect.bottom) +
                       (failAt == 6 ? ", failing at source line 6" : ""));
          VekEISFilter2xV stage;
          ASSERT_EQ(stage.SetEnlargeAlgolithm(VekEISFilter2xV::ENLARGE_SPLINE), 0);
          ASSERT_EQ(stage.SetSrc(&src), 0);
          for (const bool skip : {false, true}) {
            const Read former = read(&stage, rect, false, skip), lanes = read(&stage, rect, true, skip);
            EXPECT_EQ(lanes.statuses, former.statuses) << (skip ? "skipping" : "");
            EXPECT_EQ(lanes.lines, former.lines) << (skip ? "skipping" : "");
          }
          if (failAt == 6 && rect.top == 0 && rect.bottom == 18) {
            // The failure reaches the read (the window pulls source line 6 for output line 6).
            const Read former = read(&stage, rect, false);
            EXPECT_NE(std::count(former.statuses.begin(), former.statuses.end(), int16_t{-7}), 0);
          }
        }
      }
      src.m_FailAt = INT32_MIN;
      if (width >= 2) {
        // Rows 0 .. 8 over columns 0 .. width - 1, then rows 9 .. 17 over columns 1 .. width: the
        // second read's first odd line (9) lies below source row 4, the row after the one above
        // the first read's last odd line (7); the spans of the first read's columns do not serve.
        const VekZRect first(0, 0, width - 1, 9), second(1, 9, width, 18);
        SCOPED_TRACE("format " + std::to_string(format) + ", width " + std::to_string(width) + ", two reads");
        VekEISFilter2xV stage;
        ASSERT_EQ(stage.SetEnlargeAlgolithm(VekEISFilter2xV::ENLARGE_SPLINE), 0);
        ASSERT_EQ(stage.SetSrc(&src), 0);
        const Read formerSecond = read(&stage, second, false);
        ASSERT_EQ(read(&stage, first, true).statuses.front(), 0);
        const Read lanesSecond = read(&stage, second, true);
        EXPECT_EQ(lanesSecond.statuses, formerSecond.statuses);
        EXPECT_EQ(lanesSecond.lines, formerSecond.lines);
      }
    }
  }
}

// Null lines: an odd line is skipped without reading, an even one still moves the window, so
// the lines read after them are those of a full read.
TEST_F(ResizeStages, VerticalDoublingSkipsLines) {
  MemorySourceForTests src(VekZRect(0, 0, 6, 8), VekEImageTypeDefine::PF_48);
  ResizeFill(&src, [](int32_t x, int32_t y, int32_t c) { return 1000 * y + 10 * x + c; });
  for (const int algorithm : {0, 1}) {
    VekEISFilter2xV stage;
    stage.SetEnlargeAlgolithm(static_cast<VekEISFilter2xV::ENLARGE_ALGOLITHM>(algorithm));
    ASSERT_EQ(stage.SetSrc(&src), 0);
    const VekZRect rect(0, 3, 6, 12);
    const std::vector<uint16_t> full = ResizeRead(&stage, rect);
    ASSERT_EQ(full.size(), 6u * 9 * 3);
    ASSERT_EQ(stage.OpenSequentialRead(&rect, nullptr), 0);
    std::vector<uint16_t> line(18);
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
      const bool skip = y == 3 || y == 6;
      ASSERT_EQ(stage.GetLine(skip ? nullptr : line.data()), 0) << y;
      if (!skip) {
        EXPECT_TRUE(std::equal(line.begin(), line.end(), full.begin() + (y - rect.top) * 18)) << y;
      }
    }
    EXPECT_EQ(stage.CloseSequentialRead(), 0);
    // The first line of an odd top lies between source lines 1 and 2.
    if (algorithm == 0) {
      EXPECT_EQ(full[0], (1000 * 1 + 1000 * 2) / 2);
    }
  }
}

// A part of the output, from any top or left, holds the lines of the whole output: the rows the
// window fills above the image (the spline reads three) keep their parity whatever source row
// the part starts at.
TEST_F(ResizeStages, PartsEqualTheSameLinesOfTheWholeOutput) {
  std::mt19937 random(57);
  MemorySourceForTests src(VekZRect(0, 0, 9, 8), VekEImageTypeDefine::PF_48);
  ResizeFill(&src, [&](int32_t, int32_t, int32_t) { return static_cast<int>(random() & 0xffff); });
  struct Stage {
    const char* name;
    std::function<std::unique_ptr<VekEImageServer>()> make;
    VekZRect whole;
  };
  auto vertical = [&](int algorithm) {
    auto stage = std::make_unique<VekEISFilter2xV>();
    stage->SetEnlargeAlgolithm(static_cast<VekEISFilter2xV::ENLARGE_ALGOLITHM>(algorithm));
    stage->SetSrc(&src);
    return std::unique_ptr<VekEImageServer>(std::move(stage));
  };
  const Stage stages[] = {
      {"2xV spline", [&] { return vertical(1); }, VekZRect(0, 0, 9, 16)},
      {"2xV mean", [&] { return vertical(0); }, VekZRect(0, 0, 9, 16)},
      {"2xH",
       [&] {
         auto stage = std::make_unique<VekEISFilter2xH>();
         stage->SetSrc(&src);
         return std::unique_ptr<VekEImageServer>(std::move(stage));
       },
       VekZRect(0, 0, 18, 8)},
  };
  for (const Stage& stage : stages) {
    const std::vector<uint16_t> whole = ResizeRead(stage.make().get(), stage.whole);
    ASSERT_FALSE(whole.empty()) << stage.name;
    const int32_t wholeWidth = static_cast<int32_t>(stage.whole.Width());
    const bool rows = stage.whole.Height() > src.GetImageRect().Height();
    for (int32_t from = 1; from < 8; ++from) {
      for (const int32_t length : {1, 3}) {
        VekZRect part = stage.whole;
        if (rows) {
          part.top = from;
          part.bottom = from + length;
        } else {
          part.left = from;
          part.right = from + length;
        }
        std::vector<uint16_t> want;
        for (int32_t y = part.top; y < part.bottom; ++y) {
          const auto line = whole.begin() + (int64_t{y} * wholeWidth + part.left) * 3;
          want.insert(want.end(), line, line + part.Width() * 3);
        }
        EXPECT_EQ(want, ResizeRead(stage.make().get(), part)) << stage.name << " from " << from << ", " << length;
      }
    }
  }
}

// The rectangles each stage maps, and the image rectangle it reports for its source.
TEST_F(ResizeStages, RectanglesMapByTheFactor) {
  const VekZRect none;
  const int32_t w = 40;
  VekEISFilter2xV v;
  EXPECT_EQ(v.CalcFilteringSrcRect(VekZRect(0, 4, w, 5), none, none), VekZRect(0, 2, w, 3));
  EXPECT_EQ(v.CalcFilteringSrcRect(VekZRect(0, 5, w, 6), none, none), VekZRect(0, 2, w, 3));
  EXPECT_EQ(v.CalcFilteringSrcRect(VekZRect(3, 6, w, 13), none, none), VekZRect(3, 3, w, 6));
  EXPECT_EQ(v.CalcFilteringDstRect(VekZRect(3, 3, w, 6), none, none), VekZRect(3, 6, w, 12));
  VekEISFilter2xH h;
  EXPECT_EQ(h.CalcFilteringSrcRect(VekZRect(5, 0, 6, 7), none, none), VekZRect(2, 0, 3, 7));
  EXPECT_EQ(h.CalcFilteringSrcRect(VekZRect(1, 2, 8, 7), none, none), VekZRect(0, 2, 4, 7));
  EXPECT_EQ(h.CalcFilteringDstRect(VekZRect(1, 2, 8, 7), none, none), VekZRect(2, 2, 16, 7));
  VekEISFilterFZoom zoom;
  zoom.m_ZoomFact = 0.5;
  EXPECT_EQ(zoom.CalcFilteringSrcRect(VekZRect(0, 0, 50, 50), none, none), VekZRect(0, 0, 100, 100));

  MemorySourceForTests big(VekZRect(0, 0, 101, 101), VekEImageTypeDefine::PF_48);
  ASSERT_EQ(zoom.SetSrc(&big), 0);
  EXPECT_EQ(zoom.GetImageRect(), VekZRect(0, 0, 50, 50));
  EXPECT_EQ(zoom.GetImageValidRect(), VekZRect(0, 0, 50, 50));
  MemorySourceForTests small(VekZRect(0, 0, 7, 5), VekEImageTypeDefine::PF_16);
  ASSERT_EQ(v.SetSrc(&small), 0);
  ASSERT_EQ(h.SetSrc(&small), 0);
  EXPECT_EQ(v.GetImageRect(), VekZRect(0, 0, 7, 10));
  EXPECT_EQ(h.GetImageRect(), VekZRect(0, 0, 14, 5));
  // An empty source rectangle is reported as it is.
  MemorySourceForTests empty(VekZRect(0, 0, 0, 5), VekEImageTypeDefine::PF_16);
  ASSERT_EQ(v.SetSrc(&empty), 0);
  EXPECT_EQ(v.GetImageRect(), VekZRect(0, 0, 0, 5));
}

// The region handed to the source covers the source rows and columns the stage reads.
TEST_F(ResizeStages, SourceRegionIsTheMappedImage) {
  MemorySourceForTests src(VekZRect(0, 0, 10, 7), VekEImageTypeDefine::PF_48);
  VekEISFilter2xV stage;
  ASSERT_EQ(stage.SetSrc(&src), 0);
  ASSERT_EQ(stage.SetAccessRegionToSrc(0, 1), 0);
  const VekZRect bound = src.GetAccessRegion().GetIncludeRect();
  EXPECT_LE(bound.left, -1);
  EXPECT_LE(bound.top, -1);
  EXPECT_GE(bound.right, 11);
  EXPECT_GE(bound.bottom, 8);
  EXPECT_LE(bound.bottom, 10);  // the 14 rows of the stage are 7 source rows
  VekEISFilter2xV lone;
  EXPECT_EQ(lone.SetAccessRegionToSrc(0, 1), -1);
}

// Sources: the doubling stages take formats 16 and 48, the zoom what its filter takes.
TEST_F(ResizeStages, RefusedSourcesAreNotLinked) {
  struct {
    PF format;
    int16_t doubling;
    int16_t zoom;
  } rows[] = {{VekEImageTypeDefine::PF_48, 0, 0},        {VekEImageTypeDefine::PF_16, 0, -30001},
              {VekEImageTypeDefine::PF_BAYER, -1, -30001}, {VekEImageTypeDefine::PF_32, -1, 0},
              {VekEImageTypeDefine::PF_64, -1, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.format);
    MemorySourceForTests src(VekZRect(0, 0, 4, 4), row.format);
    VekEISFilter2xV v;
    VekEISFilter2xH h;
    VekEISFilterFZoom zoom;
    EXPECT_EQ(v.SetSrc(&src), row.doubling);
    EXPECT_EQ(h.SetSrc(&src), row.doubling);
    EXPECT_EQ(zoom.SetSrc(&src), row.zoom);
    EXPECT_EQ(v.GetSrc() != nullptr, row.doubling == 0);
    EXPECT_EQ(h.GetSrc() != nullptr, row.doubling == 0);
    EXPECT_EQ(zoom.GetSrc() != nullptr, row.zoom == 0);
    EXPECT_EQ(v.SetSrc(nullptr), 0);
    EXPECT_EQ(zoom.SetSrc(nullptr), 0);
  }
  VekEISFilter2xV v;
  EXPECT_EQ(v.SetEnlargeAlgolithm(VekEISFilter2xV::ENLARGE_SPLINE), 0);
  for (const int32_t refused : {2, -1}) {
    EXPECT_EQ(v.SetEnlargeAlgolithm(static_cast<VekEISFilter2xV::ENLARGE_ALGOLITHM>(refused)), -1);
  }
  VekEISFilter2xV::ENLARGE_ALGOLITHM kept = VekEISFilter2xV::ENLARGE_AVERAGE;
  EXPECT_EQ(v.GetEnlargeAlgolithm(&kept), 0);
  EXPECT_EQ(kept, VekEISFilter2xV::ENLARGE_SPLINE);
  EXPECT_EQ(v.GetEnlargeAlgolithm(nullptr), -1);
}

// The zoom stage gives the zoom filter's lines for the whole image, at reductions and
// enlargements, and skips a line on a null buffer.
TEST_F(ResizeStages, ZoomGivesTheZoomFiltersLines) {
  MemorySourceForTests src(VekZRect(0, 0, 40, 30), VekEImageTypeDefine::PF_48);
  ResizeFill(&src, [](int32_t x, int32_t y, int32_t c) { return (x * 977 + y * 331 + c * 5000) & 0xffff; });
  for (const double factor : {0.5, 2.0, 0.3}) {
    SCOPED_TRACE(factor);
    VekEISFilterFZoom stage;
    stage.m_ZoomFact = factor;
    ASSERT_EQ(stage.SetSrc(&src), 0);
    const VekZRect out = stage.GetImageRect();
    const std::vector<uint16_t> lines = ResizeRead(&stage, out);
    ASSERT_FALSE(lines.empty());

    // The filter itself over the source lines.
    struct Cursor {
      const MemorySourceForTests* src;
      int32_t y;
    } cursor{&src, 0};
    VekFZoom zoom;
    _VekFAreaParam param{};
    zoom.MakeDefaultParam(&param);
    param.dstWidth = static_cast<int32_t>(out.Width());
    param.dstHeight = static_cast<int32_t>(out.Height());
    param.context = &cursor;
    _VekFImageInfo info{};
    info.width = 40;
    info.height = 30;
    info.bits = 48;
    info.image_width = 40;
    info.image_height = 30;
    auto pull = [](void* context, void* line) -> int16_t {
      auto* c = static_cast<Cursor*>(context);
      if (c->y < 30) std::memcpy(line, c->src->PixelAt(0, c->y), 40 * 6);
      ++c->y;
      return 0;
    };
    ASSERT_EQ(zoom.Init(nullptr), 0);
    ASSERT_EQ(zoom.Open(&info, nullptr, pull, &param), 0);
    std::vector<uint16_t> want(lines.size());
    const size_t row = static_cast<size_t>(out.Width()) * 3;
    for (int64_t y = 0; y < out.Height(); ++y) ASSERT_EQ(zoom.GetLine(&cursor, want.data() + row * y), 0);
    zoom.Close();
    EXPECT_EQ(lines, want);

    ASSERT_EQ(stage.OpenSequentialRead(nullptr, nullptr), 0);
    ASSERT_EQ(stage.GetLine(nullptr), 0);
    std::vector<uint16_t> second(row);
    ASSERT_EQ(stage.GetLine(second.data()), 0);
    EXPECT_TRUE(std::equal(second.begin(), second.end(), want.begin() + row));
    EXPECT_EQ(stage.CloseSequentialRead(), 0);
  }
}

// A source with a key of its own: 0x5151 into the key, 0x2727 into a non-zero area key.
class ResizeKeyedSource : public MemorySourceForTests {
 public:
  using MemorySourceForTests::MemorySourceForTests;
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect*) const override {
    if (key != nullptr) key->SetINT32(0x5151);
    if (rectKey != nullptr && !rectKey->IsZero()) rectKey->SetINT32(0x2727);
    return m_Status;
  }
  int16_t m_Status = 0;
};

// The zoom's key: the source's, then its object type and its factor, an integral factor as the
// integer, any other as its six-digit mantissa and its exponent; the area grows by 3. The
// doubling stages have no key.
TEST_F(ResizeStages, ZoomCacheKey) {
  ResizeKeyedSource src(VekZRect(0, 0, 8, 8), VekEImageTypeDefine::PF_48);
  struct {
    double factor;
    std::vector<int32_t> folded;
  } rows[] = {{2.0, {2}}, {0.3, {600000, -1}}, {0.75, {750000, 0}}, {3.0000000000001, {3}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.factor);
    VekEISFilterFZoom stage;
    stage.m_ZoomFact = row.factor;
    ASSERT_EQ(stage.SetSrc(&src), 0);
    std::vector<int32_t> own = {3500};
    own.insert(own.end(), row.folded.begin(), row.folded.end());
    ExpectResizeKeys(stage, own, VekZRect(10, 10, 20, 20), VekZRect(7, 7, 23, 23));
  }
  // The source's failure is returned; without a source -1.
  src.m_Status = -5;
  VekEISFilterFZoom stage;
  stage.m_ZoomFact = 2.0;
  ASSERT_EQ(stage.SetSrc(&src), 0);
  VekZCacheManKey key;
  EXPECT_EQ(stage.GetCacheManKey(&key, nullptr, nullptr), -5);
  VekEISFilterFZoom lone;
  EXPECT_EQ(lone.GetCacheManKey(&key, nullptr, nullptr), -1);
  VekEISFilter2xV v;
  src.m_Status = 0;
  ASSERT_EQ(v.SetSrc(&src), 0);
  EXPECT_EQ(v.GetCacheManKey(&key, nullptr, nullptr), -1);
}

}  // namespace

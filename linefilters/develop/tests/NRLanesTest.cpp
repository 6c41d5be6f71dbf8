// The zipper reduction's passes many columns at a time (where the processor can) against the
// one-pixel forms: random develop lines of odd and even widths around the sixteen-column groups
// and the 256-column chunks, 12- and 16-bit words, the extremes 0 and 65535, every mix of
// flat pixels, marks, edges and direction factors (127, 128, 129 among them) and thresholds
// inside and outside the range the lanes take.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "DevelopTestSupport.h"
#include "VekFDevelopNR.h"

namespace {

using Line = std::vector<_VekFDevelopPixel>;

uint8_t NRLanesFactor(std::mt19937& random) {
  static constexpr uint8_t kEdges[] = {0, 1, 127, 128, 129, 255};
  return random() % 3 == 0 ? kEdges[random() % 6] : static_cast<uint8_t>(random());
}

// A window of five lines; kind 0: a 12-bit zigzag with noise, 1: 16-bit noise, 2: the extremes.
std::vector<Line> NRLanesWindow(std::mt19937& random, int32_t width, int32_t kind) {
  std::vector<Line> window(5, Line(width));
  for (int32_t r = 0; r < 5; ++r)
    for (int32_t x = 0; x < width; ++x) {
      _VekFDevelopPixel& p = window[r][x];
      for (int32_t c = 0; c < 3; ++c) {
        int32_t v;
        if (kind == 0)
          v = ((r + x + c) % 2 != 0 ? 3000 : 1000) + static_cast<int32_t>(random() % 400);
        else if (kind == 1)
          v = static_cast<int32_t>(random() & 0xffff);
        else
          v = random() % 2 != 0 ? 65535 - static_cast<int32_t>(random() % 3) : static_cast<int32_t>(random() % 3);
        VekFSetWord(p, c, v);
      }
      p.flat = random() % 8 == 0 ? 1 : 0;
      const uint32_t e = random() % 3;
      p.edge = e == 0   ? 0
               : e == 1 ? static_cast<uint8_t>(64 + random() % 192)
                        : static_cast<uint8_t>(1 + random() % 63);
      p.vfact = NRLanesFactor(random);
      p.dfact = NRLanesFactor(random);
      for (uint8_t& m : p.reserved) m = random() % 12 == 0 ? 1 : 0;
    }
  return window;
}

TEST(DevelopNRLanes, PassesEqualTheOnePixelForms) {
  if (!VekFDevelopNR::HasLanes()) std::printf("no AVX2 here: both forms run the one-pixel loops\n");
  std::mt19937 random(7824);
  const int32_t widths[] = {1, 2, 3, 4, 5, 6, 17, 18, 19, 20, 21, 34, 35, 64, 101, 258, 259, 260, 275, 531, 777};
  const int32_t thresholds[] = {-7, 0, 15, 300, 65534, 65535, 1 << 20};
  const int32_t diagonals[] = {0, 15, 400, INT_MAX};
  for (const int32_t width : widths)
    for (int32_t kind = 0; kind < 3; ++kind)
      for (int32_t y = 0; y < 2; ++y) {
        std::vector<Line> window = NRLanesWindow(random, width, kind);
        unsigned char* lines[5];
        for (int32_t r = 0; r < 5; ++r) lines[r] = reinterpret_cast<unsigned char*>(window[r].data());
        for (const int32_t threshold : thresholds)
          for (const bool full : {false, true}) {
            Line a(width), b(width);
            VekFDevelopNR::DevelopNRLineHLanes(threshold, y, a.data(), window[2].data(), width, full);
            VekFDevelopNR::DevelopNRLineH(threshold, y, b.data(), window[2].data(), width, full);
            ASSERT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(_VekFDevelopPixel)))
                << "along the line: width " << width << ", words " << kind << ", line " << y << ", threshold "
                << threshold << ", full " << full;
            for (const int32_t diagonal : diagonals) {
              Line c(width), d(width);
              VekFDevelopNR::DevelopNRLineVLanes(threshold, diagonal, 255, y, c.data(), lines, width, full);
              VekFDevelopNR::DevelopNRLineV(threshold, diagonal, 255, y, d.data(), lines, width, full);
              ASSERT_EQ(0, std::memcmp(c.data(), d.data(), c.size() * sizeof(_VekFDevelopPixel)))
                  << "down the columns: width " << width << ", words " << kind << ", line " << y << ", threshold "
                  << threshold << ", diagonal " << diagonal << ", full " << full;
            }
          }
      }
}

// The running diagonal thresholds over long lines: stretches of strong diagonal texture that
// raise them far, calm stretches that let them fall back, red and blue gaps around them, and
// lowest thresholds below 0, at 0 and near the top of the range; most pixels reach the diagonal
// step, a few are flat or blend.
TEST(DevelopNRLanes, RunningThresholdsEqualTheOnePixelForm) {
  std::mt19937 random(2718);
  const int32_t diagonals[] = {-1000, -7, -1, 0, 1, 15, 400, INT_MAX - 1};
  for (const int32_t width : {259, 531, 2051})
    for (int32_t y = 0; y < 4; ++y) {
      std::vector<Line> window(5, Line(width));
      for (int32_t r = 0; r < 5; ++r)
        for (int32_t x = 0; x < width; ++x) {
          _VekFDevelopPixel& p = window[r][x];
          const bool textured = (x / 97) % 2 == 0;
          const int32_t swing =
              textured ? 2000 + static_cast<int32_t>(random() % 8000) : static_cast<int32_t>(random() % 40);
          for (int32_t c = 0; c < 3; ++c)
            VekFSetWord(p, c, 20000 + ((r + x + c) % 2 != 0 ? swing : 0) + static_cast<int32_t>(random() % 64));
          p.flat = random() % 40 == 0 ? 1 : 0;
          p.edge = random() % 10 == 0 ? static_cast<uint8_t>(1 + random() % 255) : 0;
          p.vfact =
              random() % 10 == 0 ? static_cast<uint8_t>(129 + random() % 127) : static_cast<uint8_t>(random() % 129);
          p.dfact = NRLanesFactor(random);
          for (uint8_t& m : p.reserved) m = random() % 50 == 0 ? 1 : 0;
        }
      unsigned char* lines[5];
      for (int32_t r = 0; r < 5; ++r) lines[r] = reinterpret_cast<unsigned char*>(window[r].data());
      for (const int32_t diagonal : diagonals)
        for (const int32_t threshold : {0, 15, 3000}) {
          Line a(width), b(width);
          VekFDevelopNR::DevelopNRLineVLanes(threshold, diagonal, 255, y, a.data(), lines, width, false);
          VekFDevelopNR::DevelopNRLineV(threshold, diagonal, 255, y, b.data(), lines, width, false);
          ASSERT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(_VekFDevelopPixel)))
              << "width " << width << ", line " << y << ", diagonal " << diagonal << ", threshold " << threshold;
        }
    }
}

// Windows where most pixels change with an edge blend (edges 1 .. 63 down the columns and along
// the diagonals), over every width up to 41, around 64 and from one chunk to two, in the four
// phases of the site kinds (line parity, and the content moved by one column), on random
// words, a zipper with the extremes 0 and 65535, a zipper with 12-bit noise and patches of
// flat pixels, and a uniform field.
TEST(DevelopNRLanes, EdgeBlendsEqualTheOnePixelForm) {
  std::mt19937 random(3178);
  std::vector<int32_t> widths;
  for (int32_t w = 1; w <= 41; ++w) widths.push_back(w);
  for (int32_t w = 63; w <= 65; ++w) widths.push_back(w);
  for (int32_t w = 258; w <= 531; ++w) widths.push_back(w);
  for (const int32_t width : widths)
    for (int32_t field = 0; field < 4; ++field) {
      // One column more than the width, for the phase that starts at the second.
      std::vector<Line> window(5, Line(width + 1));
      for (int32_t r = 0; r < 5; ++r)
        for (int32_t x = 0; x <= width; ++x) {
          _VekFDevelopPixel& p = window[r][x];
          const bool high = (r + x) % 2 != 0;
          for (int32_t c = 0; c < 3; ++c) {
            int32_t v = 1234;
            if (field == 0)
              v = static_cast<int32_t>(random() & 0xffff);
            else if (field == 1)
              v = high != (c == 1) ? 65535 : 0;
            else if (field == 2)
              v = (high ? 3000 : 600) + static_cast<int32_t>(random() & 0x1ff);
            VekFSetWord(p, c, v);
          }
          p.flat = field == 2 && (x / 7 + r) % 5 == 0 ? 1 : 0;
          p.edge = random() % 8 == 0 ? static_cast<uint8_t>(random() % 2 != 0 ? 0 : 64 + random() % 192)
                                     : static_cast<uint8_t>(1 + random() % 63);
          p.vfact =
              random() % 2 != 0 ? static_cast<uint8_t>(129 + random() % 127) : static_cast<uint8_t>(random() % 128);
          p.dfact = random() % 16 == 0 ? 128 : static_cast<uint8_t>(random());
          for (uint8_t& m : p.reserved) m = random() % 24 == 0 ? 1 : 0;
        }
      for (int32_t phase = 0; phase < 4; ++phase) {
        const int32_t y = phase & 1, shift = phase >> 1;
        unsigned char* lines[5];
        for (int32_t r = 0; r < 5; ++r) lines[r] = reinterpret_cast<unsigned char*>(window[r].data() + shift);
        for (const int32_t diagonal : {15, INT_MAX}) {
          Line a(width), b(width);
          VekFDevelopNR::DevelopNRLineVLanes(15, diagonal, 255, y, a.data(), lines, width, false);
          VekFDevelopNR::DevelopNRLineV(15, diagonal, 255, y, b.data(), lines, width, false);
          ASSERT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(_VekFDevelopPixel)))
              << "down the columns: width " << width << ", field " << field << ", phase " << phase << ", diagonal "
              << diagonal;
        }
        Line a(width), b(width);
        const auto* centre = reinterpret_cast<const _VekFDevelopPixel*>(lines[2]);
        VekFDevelopNR::DevelopNRLineHLanes(15, y, a.data(), centre, width, true);
        VekFDevelopNR::DevelopNRLineH(15, y, b.data(), centre, width, true);
        ASSERT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(_VekFDevelopPixel)))
            << "along the line: width " << width << ", field " << field << ", phase " << phase;
      }
    }
}

// Develop lines served to a stage one by one; the read of line failAt fails once (rewind: and
// the source starts its lines again, as the window does when its first fill fails).
struct NRLanesSource {
  const std::vector<Line>* lines = nullptr;
  size_t next = 0;
  size_t failAt = SIZE_MAX;
  bool rewind = false;
  static int16_t Read(void* context, void* dst) {
    auto* s = static_cast<NRLanesSource*>(context);
    if (s->next == s->failAt) {
      s->failAt = SIZE_MAX;
      if (s->rewind) s->next = 0;
      return -5;
    }
    const Line& line = (*s->lines)[std::min(s->next++, s->lines->size() - 1)];
    std::memcpy(dst, line.data(), line.size() * sizeof(_VekFDevelopPixel));
    return 0;
  }
};

// Method 3 keeps the words of its window lines between the passes (most of them there only):
// the stage with them equals the one-pixel stage on short and tall images, also when a source
// read fails and the caller asks again, and when the lanes are switched off after a line
// (while the source is read, and after its last line).
TEST(DevelopNRLanes, KeptLineWordsEqualTheOnePixelStage) {
  std::mt19937 random(1963);
  for (const int32_t width : {1, 5, 34, 259, 531})
    for (const int32_t height : {1, 2, 3, 4, 9})
      for (const size_t failAt : {SIZE_MAX, size_t{0}, size_t{2}, size_t{5}})
        for (const int32_t switchAfter : {-1, 0, 2, height - 2}) {
          std::vector<Line> lines;
          for (int32_t y = 0; y < height; ++y) {
            std::vector<Line> window = NRLanesWindow(random, width, y % 3);
            for (_VekFDevelopPixel& p : window[0]) p.reserved[0] = p.reserved[1] = p.reserved[2] = p.reserved[3] = 0;
            lines.push_back(window[0]);
          }
          std::vector<unsigned char> out[2];
          for (int32_t lanes = 0; lanes < 2; ++lanes) {
            VekFDevelopNR stage;
            stage.m_lanes = lanes != 0;
            _VekFImageInfo info;
            VekFBase::VekFImageInfoInit(&info);
            info.width = width;
            info.height = height;
            info.bits = 112;
            stage.Init(nullptr);
            ASSERT_EQ(0, stage.Open(&info, nullptr, &NRLanesSource::Read, nullptr));
            NRLanesSource source;
            source.lines = &lines;
            source.failAt = failAt;
            Line line(width);
            for (int32_t y = 0; y < height; ++y) {
              int16_t status = stage.GetLine(&source, line.data());
              if (status != 0) status = stage.GetLine(&source, line.data());  // asked again after the failure
              ASSERT_EQ(0, status);
              if (y == switchAfter) stage.m_lanes = false;
              const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
              out[lanes].insert(out[lanes].end(), bytes, bytes + line.size() * sizeof(_VekFDevelopPixel));
            }
            stage.Close();
            stage.End();
          }
          EXPECT_EQ(out[0], out[1]) << "width " << width << ", height " << height << ", failing read " << failAt
                                    << ", lanes off after line " << switchAfter;
        }
}

// A read failing while the window first fills starts the window again at its first line: the
// pass along the line then counts that line 0 again (its site kinds), so the pass equals one
// without the failure, for every method, with and without the lanes.
TEST(DevelopNRLanes, FailedFirstFillStartsTheLinesAgain) {
  std::mt19937 random(4412);
  const int32_t width = 37, height = 6;
  std::vector<Line> lines;
  for (int32_t y = 0; y < height; ++y) {
    std::vector<Line> window = NRLanesWindow(random, width, 0);
    for (_VekFDevelopPixel& p : window[0]) {
      p.flat = 0;
      p.vfact = 0;
      p.edge = 0;
      p.reserved[0] = p.reserved[1] = p.reserved[2] = p.reserved[3] = 0;
    }
    lines.push_back(window[0]);
  }
  for (const int32_t method : {1, 2, 3, 0})
    for (const bool lanes : {false, true})
      for (const size_t failAt : {size_t{1}, size_t{2}}) {
        std::vector<Line> out[2];
        for (int32_t failing = 0; failing < 2; ++failing) {
          VekFDevelopNR stage;
          stage.m_lanes = lanes;
          _VekFImageInfo info;
          VekFBase::VekFImageInfoInit(&info);
          info.width = width;
          info.height = height;
          info.bits = 112;
          _VekFDevelopNRParam param{};
          stage.MakeDefaultParam(&param);
          param.method = method;
          stage.Init(nullptr);
          ASSERT_EQ(0, stage.Open(&info, nullptr, &NRLanesSource::Read, &param));
          NRLanesSource source;
          source.lines = &lines;
          source.rewind = true;
          if (failing != 0) source.failAt = failAt;
          Line line(width);
          if (failing != 0) {
            ASSERT_EQ(-5, stage.GetLine(&source, line.data()));
          }
          for (int32_t y = 0; y < height; ++y) {
            ASSERT_EQ(0, stage.GetLine(&source, line.data()));
            out[failing].push_back(line);
          }
          stage.Close();
        }
        for (int32_t y = 0; y < height; ++y)
          EXPECT_EQ(0, std::memcmp(out[0][y].data(), out[1][y].data(), width * sizeof(_VekFDevelopPixel)))
              << "method " << method << (lanes ? ", lanes" : ", one pixel") << ", read " << failAt
              << " failing, line " << y;
      }
}

// The stage with and without the lanes, every method, over mosaics developed by RD.
TEST(DevelopNRLanes, StageEqualsTheOnePixelStage) {
  std::mt19937 random(78);
  std::vector<developtest::Mosaic> mosaics;
  mosaics.push_back(developtest::MakeMosaic("random12bit", 301, 9, [&](int32_t, int32_t) { return random() & 0xfff; }));
  mosaics.push_back(developtest::MakeMosaic("zigzag", 270, 7, [&](int32_t x, int32_t y) {
    return ((x + y) & 1) != 0 ? 3000 + (random() & 63) : 800 + (random() & 63);
  }));
  mosaics.push_back(developtest::MakeMosaic("extremes", 37, 6, [&](int32_t x, int32_t y) {
    return ((x / 3 + y / 2) & 1) != 0 ? 65535 - (random() & 3) : (random() & 3);
  }));
  for (const developtest::Mosaic& m : mosaics) {
    const std::vector<_VEKZPIXEL48> raw = developtest::RawLines(m);
    for (const char* nr :
         {"nr:3:15:15", "nr:3:0:2147483647", "nr:1:15:15", "nr:2:15:15", "nr:0:15:15", "nr:3:70000:15"}) {
      const std::string chain = std::string("rddir+rd:100:0+") + nr;
      developtest::Chain lanes(chain, m.width, m.height), pixels(chain, m.width, m.height);
      static_cast<VekFDevelopNR*>(pixels.Stage(2))->m_lanes = false;
      const std::vector<unsigned char> a = lanes.Run(raw.data()), b = pixels.Run(raw.data());
      ASSERT_FALSE(b.empty()) << m.name << " " << nr;
      EXPECT_EQ(a, b) << m.name << ", " << nr;
    }
  }
}

}  // namespace

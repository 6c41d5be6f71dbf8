// The horizontal DC pass: DevelopNRLineH against its numpy model (tests/model/dc_model.py) on
// generated lines of both BV1x pixel kinds, the rule's edge cases, and the stage around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DemosaicTestSupport.h"
#include "TestSkip.h"
#include "VekEISDevelopDC.h"
#include "VekEISDevelopDCPreprocess.h"
#include "VekEISDevelopRemoveIsolated.h"
#include "VekZCacheManKey.h"
#include "VekZGlobalFlags.h"

namespace {

// Lines of count + extra pixels (the line operations' margins included), as the model reads
// them.
template <class Pixel>
struct PixelLines {
  int32_t count = 0;
  int32_t before = 1;  // pixels before column 0
  std::vector<std::vector<Pixel>> lines;
  const Pixel* Column0(size_t y) const { return lines[y].data() + before; }
};

// Generated lines: values over the whole range, small alternations near a level, large
// alternations, the extremes, and alternations along the columns and the diagonals; flag
// bytes mostly 0 with the guards set now and then; C, V and S over their whole range (V
// mostly below 128 for the horizontal pass, S often 128).
template <class Pixel>
PixelLines<Pixel> MakeLines(int32_t count, int32_t before, int32_t after, int32_t lineCount, uint32_t seed,
                            bool vertical = false) {
  std::mt19937 random(seed);
  PixelLines<Pixel> out;
  out.count = count;
  out.before = before;
  for (int32_t y = 0; y < lineCount; ++y) {
    std::vector<Pixel> line(static_cast<size_t>(before + count + after));
    const int32_t mode = y % 6;
    for (size_t x = 0; x < line.size(); ++x) {
      Pixel& p = line[x];
      std::memset(&p, 0, sizeof p);
      const int32_t xi = static_cast<int32_t>(x);
      for (uint16_t Pixel::* c : {&Pixel::B, &Pixel::G, &Pixel::R}) {
        const uint32_t r = random();
        uint32_t v = 0;
        if (mode == 0) v = r & 0xffff;
        if (mode == 1) v = 1000 + ((x & 1) ? 0 : (r % 40)) + (r >> 16) % 3;
        if (mode == 2) v = (x & 1) ? 100 + (r % 5) : 200 + (r % 5);
        if (mode == 3) v = ((x + (r & 1)) & 1) ? 65535 : 0;
        if (mode == 4) v = 1000 + ((y & 1) ? (r % 60) : (r % 4));
        if (mode == 5) v = (((xi + y) & 1) ? 1000 : 1030) + (r % 20);
        p.*c = static_cast<uint16_t>(v);
      }
      const uint32_t f = random();
      p.N = (f % 16 == 0) ? 1 : 0;
      p.C = static_cast<uint8_t>((f >> 24) % 3 == 0 ? 0 : random());
      if (vertical) {
        p.V = static_cast<uint8_t>(random());
        p.S = static_cast<uint8_t>((f >> 28) % 4 == 0 ? 128 : random());
      } else {
        p.V = static_cast<uint8_t>((f >> 4) % 3 == 0 ? random() : random() % 128);
        p.S = static_cast<uint8_t>(random());
      }
      p.H = (f >> 8) % 12 == 0 ? 1 : 0;
      p.V2 = (f >> 12) % 16 == 0 ? 1 : 0;
      p.U = (f >> 16) % 16 == 0 ? 2 : 0;
      p.D = (f >> 20) % 16 == 0 ? 1 : 0;
      if constexpr (sizeof(Pixel) == 18) {
        p.V3 = static_cast<uint16_t>(random());
        p.F = static_cast<uint16_t>(random());
      }
    }
    out.lines.push_back(std::move(line));
  }
  return out;
}

std::string ModelFolder() {
  const std::string folder = std::string(TAVRIN_BINARY_DIR) + "/veke_rawdevelop_model";
  std::system(("mkdir -p '" + folder + "'").c_str());
  return folder;
}

template <class Pixel>
void WriteLines(const std::string& path, const PixelLines<Pixel>& lines) {
  std::ofstream f(path, std::ios::binary);
  for (const auto& line : lines.lines)
    f.write(reinterpret_cast<const char*>(line.data()), static_cast<std::streamsize>(line.size() * sizeof(Pixel)));
}

std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct ModelJob {
  int32_t address, allChannels, threshold;
};

template <class Pixel, class Stage>
void RunModelComparison(const char* tag) {
  if (tavrintest::NumpyPython() == nullptr) {
    TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  }
  const PixelLines<Pixel> lines = MakeLines<Pixel>(61, 1, 2, 16, 590 + sizeof(Pixel));
  const std::string base = ModelFolder() + "/" + tag;
  WriteLines(base + ".in", lines);
  std::vector<ModelJob> jobs;
  for (int32_t address : {0, 1, 2, 3, 5, 10, 12})
    for (int32_t all : {0, 1})
      for (int32_t threshold : {15, 0, 300}) jobs.push_back({address, all, threshold});
  {
    std::ofstream f(base + ".jobs");
    for (size_t j = 0; j < jobs.size(); ++j)
      f << "dch " << sizeof(Pixel) << " " << lines.count << " " << lines.lines.size() << " " << jobs[j].address << " "
        << jobs[j].allChannels << " " << jobs[j].threshold << " " << base << ".in " << base << "_" << j << ".out\n";
  }
  const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                              "/VekE/VEKE_Libraries/rawdevelop/tests/model/dc_model.py' '" + base + ".jobs'";
  ASSERT_EQ(0, std::system(command.c_str()));
  for (size_t j = 0; j < jobs.size(); ++j) {
    const std::vector<unsigned char> want = ReadBytes(base + "_" + std::to_string(j) + ".out");
    ASSERT_EQ(lines.lines.size() * static_cast<size_t>(lines.count) * sizeof(Pixel), want.size()) << j;
    int32_t changed = 0;
    for (size_t y = 0; y < lines.lines.size(); ++y) {
      std::vector<Pixel> got(static_cast<size_t>(lines.count));
      ASSERT_EQ(0, Stage::DevelopNRLineH(jobs[j].threshold,
                                         static_cast<VekZBV2TypeDefine::_COLORADDRESS>(jobs[j].address), got.data(),
                                         lines.Column0(y), lines.count, static_cast<unsigned char>(jobs[j].allChannels)));
      const unsigned char* w = want.data() + y * static_cast<size_t>(lines.count) * sizeof(Pixel);
      for (int32_t x = 0; x < lines.count; ++x) {
        ASSERT_EQ(0, std::memcmp(&got[static_cast<size_t>(x)], w + static_cast<size_t>(x) * sizeof(Pixel), sizeof(Pixel)))
            << tag << " job " << j << " (address " << jobs[j].address << ", all " << jobs[j].allChannels
            << ", threshold " << jobs[j].threshold << ") line " << y << " column " << x;
        changed += got[static_cast<size_t>(x)].H;
      }
    }
    // Every job's lines hold smoothed pixels unless the rule cannot act at all.
    if (jobs[j].allChannels != 0 || jobs[j].address <= 3) {
      EXPECT_GT(changed, 0) << j;
    }
  }
}

}  // namespace

namespace {

std::string ModelCommand(const std::string& jobs) {
  return std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
         "/VekE/VEKE_Libraries/rawdevelop/tests/model/dc_model.py' '" + jobs + "'";
}

// The vertical filter in both modes and the combined configuration of the stage against the
// model: rows -1..lines+1 of count + 4 pixels (columns -2..count+1).
template <class Pixel, class Stage>
void RunVerticalComparison(const char* tag) {
  if (tavrintest::NumpyPython() == nullptr) {
    TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  }
  const int32_t lineCount = 18;
  const PixelLines<Pixel> rows = MakeLines<Pixel>(37, 2, 2, lineCount + 3, 880 + sizeof(Pixel), true);
  const std::string base = ModelFolder() + "/" + tag;
  WriteLines(base + ".in", rows);
  struct Job {
    const char* kind;
    int32_t address, allChannels, threshold, diagonal;
  };
  std::vector<Job> jobs;
  for (int32_t address : {0, 1, 2, 3, 6, 9, 12})
    for (const auto& t : {std::pair<int32_t, int32_t>{15, 15}, {15, 2147483647}, {40, 0}, {0, -5}}) {
      jobs.push_back({"dcv", address, 0, t.first, t.second});
      jobs.push_back({"dcv", address, 1, t.first, t.second});
      jobs.push_back({"dcc", address, 0, t.first, t.second});
    }
  {
    std::ofstream f(base + ".jobs");
    for (size_t j = 0; j < jobs.size(); ++j)
      f << jobs[j].kind << " " << sizeof(Pixel) << " " << rows.count << " " << lineCount << " " << jobs[j].address
        << " " << jobs[j].allChannels << " " << jobs[j].threshold << " " << jobs[j].diagonal << " " << base
        << ".in " << base << "_" << j << ".out\n";
  }
  ASSERT_EQ(0, std::system(ModelCommand(base + ".jobs").c_str()));
  for (size_t j = 0; j < jobs.size(); ++j) {
    const std::vector<unsigned char> want = ReadBytes(base + "_" + std::to_string(j) + ".out");
    ASSERT_EQ(static_cast<size_t>(lineCount) * static_cast<size_t>(rows.count) * sizeof(Pixel), want.size()) << j;
    const bool combined = std::string(jobs[j].kind) == "dcc";
    int32_t changed = 0;
    for (int32_t y = 0; y < lineCount; ++y) {
      // Row pointers: entry k is row y + k, the model's input row y + k + 1.
      const Pixel* window[4] = {rows.Column0(static_cast<size_t>(y)), rows.Column0(static_cast<size_t>(y) + 1),
                                rows.Column0(static_cast<size_t>(y) + 2), rows.Column0(static_cast<size_t>(y) + 3)};
      std::vector<Pixel> got(static_cast<size_t>(rows.count));
      const auto address = static_cast<VekZBV2TypeDefine::_COLORADDRESS>(jobs[j].address);
      if (combined) {
        Stage stage;
        stage.m_NRThreshold = jobs[j].threshold;
        stage.m_NRDiagonalThreshold = jobs[j].diagonal;
        int32_t margin = 0, lines = 0;
        ASSERT_EQ(0, stage.StartDemosaic(&margin, &lines, rows.count));
        ASSERT_EQ(0, stage.DemosaicLine(got.data(), window + 1, rows.count, address, nullptr, 0, 1));
        stage.EndDemosaic();
      } else {
        ASSERT_EQ(0, Stage::DevelopNRLineV(jobs[j].threshold, jobs[j].diagonal, address, got.data(), window + 1,
                                           rows.count, static_cast<unsigned char>(jobs[j].allChannels)));
      }
      const unsigned char* w = want.data() + static_cast<size_t>(y) * static_cast<size_t>(rows.count) * sizeof(Pixel);
      for (int32_t x = 0; x < rows.count; ++x) {
        const Pixel& g = got[static_cast<size_t>(x)];
        ASSERT_EQ(0, std::memcmp(&g, w + static_cast<size_t>(x) * sizeof(Pixel), sizeof(Pixel)))
            << tag << " job " << j << " (" << jobs[j].kind << ", address " << jobs[j].address << ", all "
            << jobs[j].allChannels << ", thresholds " << jobs[j].threshold << " " << jobs[j].diagonal << ") line " << y
            << " column " << x;
        const Pixel& s = window[1][x];
        changed += (g.V2 != s.V2) + (g.U != s.U) + (g.D != s.D) + (g.H != s.H);
      }
    }
    EXPECT_GT(changed, 0) << j;
  }
}

}  // namespace

TEST(DCPassTest, VerticalLineMatchesModel) {
  RunVerticalComparison<_VEKEBV1xPIXEL, VekEISDevelopDC>("dcv14");
}

TEST(DCPassTest, VerticalSRLineMatchesModel) {
  RunVerticalComparison<_VEKEBV1xSRPIXEL, VekEISDevelopDCSR>("dcv18");
}

TEST(DCPassTest, HorizontalLineMatchesModel) {
  RunModelComparison<_VEKEBV1xPIXEL, VekEISDevelopDCPreprocess>("dch14");
}

TEST(DCPassTest, HorizontalSRLineMatchesModel) {
  RunModelComparison<_VEKEBV1xSRPIXEL, VekEISDevelopDCSRPreprocess>("dch18");
}

namespace {

// One pixel (column 0) of the horizontal pass between its window's columns -1, 1 and 2; the
// window's flag bytes are 0, V 100 and C 0 unless the case changes those of the pixel.
struct HCase {
  const char* name;
  int32_t address;
  unsigned char allChannels;
  uint16_t b[4], g[4], r[4];  // columns -1, 0, 1, 2
  uint8_t N, C, V, H, V2, U, D;
  uint16_t wantB, wantG, wantR;
  uint8_t wantH;
};


template <class Pixel, class Stage>
void RunHorizontalCases() {
  const HCase cases[] = {
      {"V 127 is processed", 0, 0, {500, 500, 500, 500}, {100, 200, 100, 200}, {500, 500, 500, 500}, 0, 0, 127, 0, 0, 0, 0, 500, 100, 500, 1},
      {"V 128 is copied", 0, 0, {500, 500, 500, 500}, {100, 200, 100, 200}, {500, 500, 500, 500}, 0, 0, 128, 0, 0, 0, 0, 500, 200, 500, 0},
      {"V 255 is copied", 0, 0, {500, 500, 500, 500}, {100, 200, 100, 200}, {500, 500, 500, 500}, 0, 0, 255, 0, 0, 0, 0, 500, 200, 500, 0},
      {"C 63: the kept channel stays", 0, 0, {500, 500, 500, 500}, {500, 500, 500, 500}, {100, 200, 100, 200}, 0, 63, 100, 0, 0, 0, 0, 500, 500, 200, 0},
      {"C 64: all channels", 0, 0, {500, 500, 500, 500}, {500, 500, 500, 500}, {100, 200, 100, 200}, 0, 64, 100, 0, 0, 0, 0, 500, 500, 150, 1},
      {"separation equal to the threshold", 0, 0, {500, 500, 500, 500}, {100, 115, 100, 115}, {500, 500, 500, 500}, 0, 0, 100, 0, 0, 0, 0, 500, 115, 500, 0},
      {"gap of 16", 0, 0, {500, 500, 500, 500}, {100, 116, 100, 116}, {500, 500, 500, 500}, 0, 0, 100, 0, 0, 0, 0, 500, 100, 500, 1},
      {"measure equal to the threshold", 0, 1, {100, 107, 100, 107}, {100, 108, 100, 108}, {500, 500, 500, 500}, 0, 0, 100, 0, 0, 0, 0, 107, 108, 500, 0},
      {"measure above the threshold", 0, 1, {100, 107, 100, 107}, {100, 109, 100, 109}, {500, 500, 500, 500}, 0, 0, 100, 0, 0, 0, 0, 103, 104, 500, 1},
      {"1 1 2 1 touch", 0, 0, {500, 500, 500, 500}, {1, 1, 2, 1}, {500, 500, 500, 500}, 0, 0, 100, 0, 0, 0, 0, 500, 1, 500, 0},
      {"B alternation at R site is weighted", 0, 0, {100, 200, 100, 200}, {500, 500, 500, 500}, {500, 500, 500, 500}, 0, 0, 100, 0, 0, 0, 0, 150, 500, 500, 1},
      {"R alternation at GinR site is the pair mean", 1, 0, {500, 500, 500, 500}, {500, 500, 500, 500}, {100, 200, 100, 200}, 0, 0, 100, 0, 0, 0, 0, 500, 500, 100, 1},
      {"B alternation at GinB site is the pair mean", 2, 0, {100, 200, 100, 200}, {500, 500, 500, 500}, {500, 500, 500, 500}, 0, 0, 100, 0, 0, 0, 0, 100, 500, 500, 1},
      {"R alternation at B site is weighted", 3, 0, {500, 500, 500, 500}, {500, 500, 500, 500}, {100, 200, 100, 200}, 0, 0, 100, 0, 0, 0, 0, 500, 500, 150, 1},
      {"65535 stays under the all-channel rule", 0, 1, {500, 500, 500, 500}, {100, 200, 100, 200}, {65535, 65535, 65535, 0}, 0, 0, 100, 0, 0, 0, 0, 500, 150, 65535, 1},
      {"weighted truncates", 0, 1, {1, 1, 2, 1}, {100, 200, 100, 200}, {500, 500, 500, 500}, 0, 0, 100, 0, 0, 0, 0, 1, 150, 500, 1},
      {"pair mean truncates", 0, 0, {500, 500, 500, 500}, {1, 100, 2, 100}, {500, 500, 500, 500}, 0, 0, 100, 0, 0, 0, 0, 500, 1, 500, 1},
      {"N set", 0, 1, {100, 200, 100, 200}, {100, 200, 100, 200}, {100, 200, 100, 200}, 1, 0, 100, 0, 0, 0, 0, 200, 200, 200, 0},
      {"H set", 0, 1, {100, 200, 100, 200}, {100, 200, 100, 200}, {100, 200, 100, 200}, 0, 0, 100, 1, 0, 0, 0, 200, 200, 200, 1},
      {"V2 set", 0, 1, {100, 200, 100, 200}, {100, 200, 100, 200}, {100, 200, 100, 200}, 0, 0, 100, 0, 1, 0, 0, 200, 200, 200, 0},
      {"U set", 0, 1, {100, 200, 100, 200}, {100, 200, 100, 200}, {100, 200, 100, 200}, 0, 0, 100, 0, 0, 1, 0, 200, 200, 200, 0},
      {"D set", 0, 1, {100, 200, 100, 200}, {100, 200, 100, 200}, {100, 200, 100, 200}, 0, 0, 100, 0, 0, 0, 1, 200, 200, 200, 0},
      {"address 4, colour rule", 4, 0, {100, 200, 100, 200}, {100, 200, 100, 200}, {100, 200, 100, 200}, 0, 0, 100, 0, 0, 0, 0, 200, 200, 200, 0},
      {"address 11, colour rule", 11, 0, {100, 200, 100, 200}, {100, 200, 100, 200}, {100, 200, 100, 200}, 0, 0, 100, 0, 0, 0, 0, 200, 200, 200, 0},
      {"no colour, colour rule", 12, 0, {100, 200, 100, 200}, {100, 200, 100, 200}, {100, 200, 100, 200}, 0, 0, 100, 0, 0, 0, 0, 200, 200, 200, 0},
      {"no colour, all channels", 12, 1, {100, 200, 100, 200}, {100, 200, 100, 200}, {100, 200, 100, 200}, 0, 0, 100, 0, 0, 0, 0, 150, 150, 150, 1},
      {"no colour, C 64", 12, 0, {100, 200, 100, 200}, {100, 200, 100, 200}, {100, 200, 100, 200}, 0, 64, 100, 0, 0, 0, 0, 150, 150, 150, 1},
  };
  for (const HCase& k : cases) {
    Pixel line[4];
    std::memset(line, 0, sizeof line);
    for (int32_t x = 0; x < 4; ++x) {
      line[x].B = k.b[x];
      line[x].G = k.g[x];
      line[x].R = k.r[x];
      line[x].V = 100;
      line[x].S = static_cast<uint8_t>(30 + x);
      if constexpr (sizeof(Pixel) == 18) {
        line[x].V3 = static_cast<uint16_t>(0x1234 + x);
        line[x].F = static_cast<uint16_t>(0xBEEF - x);
      }
    }
    Pixel& p = line[1];
    p.N = k.N, p.C = k.C, p.V = k.V, p.H = k.H, p.V2 = k.V2, p.U = k.U, p.D = k.D;
    Pixel out[2];
    std::memset(out, 0xA5, sizeof out);
    EXPECT_EQ(0, Stage::DevelopNRLineH(15, static_cast<VekZBV2TypeDefine::_COLORADDRESS>(k.address), out, line + 1, 1,
                                       k.allChannels));
    EXPECT_EQ(k.wantB, out[0].B) << k.name;
    EXPECT_EQ(k.wantG, out[0].G) << k.name;
    EXPECT_EQ(k.wantR, out[0].R) << k.name;
    EXPECT_EQ(k.wantH, out[0].H) << k.name;
    // Every other byte is the pixel's own.
    Pixel expect = p;
    expect.B = k.wantB, expect.G = k.wantG, expect.R = k.wantR, expect.H = k.wantH;
    EXPECT_EQ(0, std::memcmp(&expect, &out[0], sizeof(Pixel))) << k.name;
    const unsigned char* after = reinterpret_cast<const unsigned char*>(&out[1]);
    for (size_t i = 0; i < sizeof(Pixel); ++i) EXPECT_EQ(0xA5, after[i]) << k.name;
  }
  // Nothing is written for a count of 0 or less.
  Pixel line[4] = {};
  Pixel out[1];
  for (int32_t count : {0, -3}) {
    std::memset(out, 0xA5, sizeof out);
    EXPECT_EQ(0, Stage::DevelopNRLineH(15, VekZBV2TypeDefine::CA_R, out, line + 1, count, 1));
    EXPECT_EQ(0xA5A5, out[0].B);
  }
}

}  // namespace

TEST(DCPassTest, HorizontalCases) {
  RunHorizontalCases<_VEKEBV1xPIXEL, VekEISDevelopDCPreprocess>();
  RunHorizontalCases<_VEKEBV1xSRPIXEL, VekEISDevelopDCSRPreprocess>();
}

TEST(DCPassTest, AllChannelMeasure) {
  _VEKEBV1xPIXEL line[4] = {};
  _VEKEBV1xSRPIXEL sr[4] = {};
  const uint16_t b[4] = {100, 200, 100, 200}, g[4] = {10, 5, 10, 5}, r[4] = {1, 1, 2, 1};
  for (int32_t x = 0; x < 4; ++x) {
    line[x].B = sr[x].B = b[x];
    line[x].G = sr[x].G = g[x];
    line[x].R = sr[x].R = r[x];
  }
  EXPECT_EQ(105, NoiseFilterPixel_DiffCalc(line));
  EXPECT_EQ(105, NoiseFilterPixel_DiffCalc(sr));
  // Extremes: 65535 against 0 in every channel.
  for (int32_t x = 0; x < 4; ++x) line[x].B = line[x].G = line[x].R = (x & 1) ? 0 : 65535;
  EXPECT_EQ(3 * 65535, NoiseFilterPixel_DiffCalc(line));
}

namespace {

// A source of BV1x pixels (format 4010 or 4011) filled from generated lines.
template <class Pixel>
DevelopSourceForTests* MakeSource(int32_t format, int32_t address, const PixelLines<Pixel>& lines) {
  const int32_t w = lines.count + 3;
  auto* src = new DevelopSourceForTests(VekZRect(0, 0, w, static_cast<int32_t>(lines.lines.size())), format);
  src->m_ColorAddress = address;
  for (size_t y = 0; y < lines.lines.size(); ++y)
    std::memcpy(src->PixelAt(0, static_cast<int32_t>(y)), lines.lines[y].data(), static_cast<size_t>(w) * sizeof(Pixel));
  return src;
}

// Read through the stage, every column that does not reach beyond the image equals the line
// operation on the source line, with the stage's threshold 15 and its flag.
template <class Pixel, class Stage>
void RunStageRead(int32_t format) {
  const PixelLines<Pixel> lines = MakeLines<Pixel>(29, 1, 2, 8, 77);
  const int32_t w = lines.count + 3;
  for (int32_t address : {0, 1, 2, 3})
    for (unsigned char all : {0, 1}) {
      std::unique_ptr<DevelopSourceForTests> src(MakeSource(format, address, lines));
      Stage stage;
      ASSERT_EQ(0, stage.SetSrc(src.get()));
      EXPECT_EQ(0, stage.SetParam(all ? 7 : 0));
      EXPECT_EQ(format, static_cast<int32_t>(stage.GetPixelFormat()));
      std::vector<unsigned char> got;
      ASSERT_EQ(0, ReadStageBytes(&stage, _VEKZRECT{0, 0, w, static_cast<int32_t>(lines.lines.size())},
                                  static_cast<int32_t>(sizeof(Pixel)), &got));
      for (size_t y = 0; y < lines.lines.size(); ++y) {
        std::vector<Pixel> want(static_cast<size_t>(lines.count));
        Stage::DevelopNRLineH(15, static_cast<VekZBV2TypeDefine::_COLORADDRESS>(VekZBV2TypeDefine::PhaseAt(address, 1, static_cast<int32_t>(y))),
                              want.data(),
                              lines.Column0(y), lines.count, all);
        // Columns 1..count of the image are columns 0..count-1 of the line operation.
        EXPECT_EQ(0, std::memcmp(want.data(), got.data() + (y * static_cast<size_t>(w) + 1) * sizeof(Pixel),
                                 want.size() * sizeof(Pixel)))
            << "address " << address << " all " << int{all} << " line " << y;
      }
    }
}

}  // namespace

TEST(DCPassTest, StageReadsThroughTheLineOperation) {
  RunStageRead<_VEKEBV1xPIXEL, VekEISDevelopDCPreprocess>(4010);
  RunStageRead<_VEKEBV1xSRPIXEL, VekEISDevelopDCSRPreprocess>(4011);
}

TEST(DCPassTest, StageRefusesOtherFormats) {
  DevelopSourceForTests normal(VekZRect(0, 0, 4, 2), 4010), sr(VekZRect(0, 0, 4, 2), 4011), raw(VekZRect(0, 0, 4, 2), 17);
  VekEISDevelopDCPreprocess a;
  VekEISDevelopDCSRPreprocess b;
  EXPECT_EQ(-1, a.SetSrc(&sr));
  EXPECT_EQ(-1, a.SetSrc(&raw));
  EXPECT_EQ(-1, b.SetSrc(&normal));
  EXPECT_EQ(-1, b.SetSrc(&raw));
  EXPECT_EQ(4500, a.GetObjectType());
  EXPECT_EQ(4500, b.GetObjectType());
  EXPECT_STREQ("VekEISDevelopDCPreprocess", a.GetClassNameString());
  EXPECT_STREQ("VekEISDevelopDCPreprocess", b.GetClassNameString());
  EXPECT_EQ(15, a.m_NRThreshold);
  EXPECT_EQ(0, a.m_bAllChannels);
}

namespace {

struct KeySource : DevelopSourceForTests {
  explicit KeySource(int32_t format = 4010) : DevelopSourceForTests(VekZRect(0, 0, 8, 4), format) {}
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* /*rectKey*/, VekZRect* /*rect*/) const override {
    if (key != nullptr) *key = VekZCacheManKey(0x1111);
    return m_Status;
  }
  int16_t m_Status = 0;
};

}  // namespace

TEST(DCPassTest, StageCacheKeys) {
  auto ownValue = [](int32_t flag) {
    VekZCacheManKey own;
    own.SetINT32(4500);
    own.SetINT32(15);
    own.SetINT32(flag);
    return own;
  };
  auto folded = [&](uint64_t start, int32_t flag) {
    VekZCacheManKey k(start);
    k.SetKey(ownValue(flag));
    return k.m_Key;
  };
  struct Case {
    const char* name;
    unsigned char param;
    int16_t sourceStatus;
    bool key;
    uint64_t regionKey;
    VekZRect rect;
    int16_t wantStatus;
    uint64_t wantKey, wantRegionKey;
    VekZRect wantRect;
  } cases[] = {
      {"both", 0, 0, true, 77, VekZRect(3, 1, 5, 2), 0, folded(0x1111, 0), folded(77, 0), VekZRect(1, 1, 7, 2)},
      {"all channels", 9, 0, true, 77, VekZRect(3, 1, 5, 2), 0, folded(0x1111, 1), folded(77, 1), VekZRect(1, 1, 7, 2)},
      {"no key", 0, 0, false, 77, VekZRect(3, 1, 5, 2), 0, 5, 77, VekZRect(3, 1, 5, 2)},
      {"region key 0", 0, 0, true, 0, VekZRect(3, 1, 5, 2), 0, folded(0x1111, 0), 0, VekZRect(3, 1, 5, 2)},
      {"empty region", 0, 0, true, 77, VekZRect(3, 1, 3, 2), 0, folded(0x1111, 0), 77, VekZRect(3, 1, 3, 2)},
      {"source fails", 0, -3, true, 77, VekZRect(3, 1, 5, 2), -3, 0x1111, 77, VekZRect(3, 1, 5, 2)},
  };
  EXPECT_NE(folded(0x1111, 0), folded(0x1111, 1));
  for (const Case& k : cases) {
    KeySource src;
    src.m_Status = k.sourceStatus;
    VekEISDevelopDCPreprocess stage;
    ASSERT_EQ(0, stage.SetSrc(&src));
    stage.SetParam(k.param);
    VekZCacheManKey key(5), regionKey(k.regionKey);
    VekZRect rect = k.rect;
    EXPECT_EQ(k.wantStatus, stage.GetCacheManKey(k.key ? &key : nullptr, &regionKey, &rect)) << k.name;
    EXPECT_EQ(k.wantKey, key.m_Key) << k.name;
    EXPECT_EQ(k.wantRegionKey, regionKey.m_Key) << k.name;
    EXPECT_TRUE(rect == k.wantRect) << k.name;
  }
}

namespace {

// Rows y-1..y+2 of count pixels with the two-column margins, all 1000 with V and S 128 and
// the flag bytes 0 unless a case changes them.
template <class Pixel>
struct Rows4 {
  static constexpr int32_t kCount = 6;
  Pixel px[4][kCount + 4];
  const Pixel* ptr[4];
  Rows4() {
    for (auto& row : px)
      for (Pixel& p : row) {
        std::memset(&p, 0, sizeof p);
        p.B = p.G = p.R = 1000;
        p.V = p.S = 128;
        if constexpr (sizeof(Pixel) == 18) p.V3 = 0x4321, p.F = 0xCAFE;
      }
    for (int32_t k = 0; k < 4; ++k) ptr[k] = px[k] + 2;
  }
  Pixel& At(int32_t x, int32_t k) { return px[k + 1][x + 2]; }  // row y + k
  // Values of one channel at steps -1..2 of the direction d through column x.
  void Along(int32_t x, int32_t d, char channel, std::initializer_list<uint16_t> v) {
    uint16_t Pixel::* c = channel == 'B' ? &Pixel::B : (channel == 'G' ? &Pixel::G : &Pixel::R);
    int32_t k = -1;
    for (uint16_t value : v) At(x + k * d, k).*c = value, ++k;
  }
};

struct VCase {
  const char* name;
  int32_t address, diagonal;
  unsigned char allChannels;
  void (*setup14)(Rows4<_VEKEBV1xPIXEL>&);
  void (*setup18)(Rows4<_VEKEBV1xSRPIXEL>&);
  int32_t column;
  uint16_t wantB, wantG, wantR;
  uint8_t wantV2, wantU, wantD;
};

// A setup written once for both pixel kinds.
#define DC_SETUP(body) [](Rows4<_VEKEBV1xPIXEL>& g) { body }, [](Rows4<_VEKEBV1xSRPIXEL>& g) { body }

template <class Pixel>
using Setup = void (*)(Rows4<Pixel>&);

template <class Pixel, class Stage>
void RunVerticalCase(const VCase& k, Setup<Pixel> setup) {
  Rows4<Pixel> g;
  setup(g);
  Pixel out[Rows4<Pixel>::kCount + 1];
  std::memset(out, 0xA5, sizeof out);
  EXPECT_EQ(0, Stage::DevelopNRLineV(15, k.diagonal, static_cast<VekZBV2TypeDefine::_COLORADDRESS>(k.address), out,
                                     g.ptr + 1, Rows4<Pixel>::kCount, k.allChannels));
  const Pixel& p = out[k.column];
  EXPECT_EQ(k.wantB, p.B) << k.name;
  EXPECT_EQ(k.wantG, p.G) << k.name;
  EXPECT_EQ(k.wantR, p.R) << k.name;
  EXPECT_EQ(k.wantV2, p.V2) << k.name;
  EXPECT_EQ(k.wantU, p.U) << k.name;
  EXPECT_EQ(k.wantD, p.D) << k.name;
  Pixel expect = g.At(k.column, 0);
  expect.B = k.wantB, expect.G = k.wantG, expect.R = k.wantR, expect.V2 = k.wantV2, expect.U = k.wantU,
  expect.D = k.wantD;
  EXPECT_EQ(0, std::memcmp(&expect, &p, sizeof(Pixel))) << k.name;
  EXPECT_EQ(0xA5A5, out[Rows4<Pixel>::kCount].B) << k.name;
}

}  // namespace

TEST(DCPassTest, VerticalCases) {
  constexpr int32_t kOff = 2147483647;
  const VCase cases[] = {
      {"V 128 S 128 unchanged, colour", 0, 15, 0,
       DC_SETUP(g.Along(0, 0, 'G', {1000, 1100, 1000, 1100});), 0, 1000, 1100, 1000, 0, 0, 0},
      {"V 128 S 128 unchanged, all channels", 0, 15, 1,
       DC_SETUP(g.Along(0, 0, 'G', {1000, 1100, 1000, 1100});), 0, 1000, 1100, 1000, 0, 0, 0},
      {"U set unchanged", 0, 15, 1, DC_SETUP(g.At(0, 0).V = 200; g.At(0, 0).S = 200; g.At(0, 0).U = 1;
                                            g.Along(0, 0, 'G', {1000, 1100, 1000, 1100});),
       0, 1000, 1100, 1000, 0, 1, 0},
      {"D set unchanged", 0, 15, 0, DC_SETUP(g.At(0, 0).V = 200; g.At(0, 0).S = 200; g.At(0, 0).D = 1;
                                            g.Along(0, 0, 'G', {1000, 1100, 1000, 1100});),
       0, 1000, 1100, 1000, 0, 0, 1},
      {"C 0: pair mean stands", 1, 15, 0,
       DC_SETUP(g.At(0, 0).V = 200; g.Along(0, 0, 'B', {1000, 1100, 1000, 1100});), 0, 1000,
       1000, 1000, 1, 0, 0},
      {"C 1 blends to 1001", 1, 15, 0,
       DC_SETUP(g.At(0, 0).V = 200; g.At(0, 0).C = 1; g.Along(0, 0, 'B', {1000, 1100, 1000, 1100});),
       0, 1001, 1000, 1000, 1, 0, 0},
      {"C 64 takes the weighted values", 1, 15, 0,
       DC_SETUP(g.At(0, 0).V = 200; g.At(0, 0).C = 64; g.Along(0, 0, 'B', {1000, 1100, 1000, 1100});
                g.Along(0, 0, 'G', {1000, 1008, 1000, 1008});),
       0, 1050, 1004, 1000, 1, 0, 0},
      {"own colour only: colour mode keeps it", 1, 15, 0,
       DC_SETUP(g.At(0, 0).V = 200; g.Along(0, 0, 'G', {1000, 1100, 1000, 1100});), 0, 1000,
       1100, 1000, 0, 0, 0},
      {"own colour only: all channels smooth it", 1, 15, 1,
       DC_SETUP(g.At(0, 0).V = 200; g.Along(0, 0, 'G', {1000, 1100, 1000, 1100});), 0, 1000,
       1050, 1000, 1, 0, 0},
      {"all channels, measure equal to the threshold", 1, 15, 1,
       DC_SETUP(g.At(0, 0).V = 200; g.Along(0, 0, 'G', {1000, 1015, 1000, 1015});), 0, 1000,
       1015, 1000, 0, 0, 0},
      {"V 129 H 1: diagonal at an R site", 0, 15, 0,
       DC_SETUP(g.At(0, 0).V = 129; g.At(0, 0).H = 1; g.At(0, 0).S = 200;
                g.Along(0, 0, 'G', {1000, 1100, 1000, 1100});
                g.Along(0, 1, 'B', {1000, 1040, 1000, 1040});),
       0, 1000, 1100, 1000, 0, 0, 1},
      {"V 129 H 1: no diagonal at a green site in the colour mode", 1, 15, 0,
       DC_SETUP(g.At(0, 0).V = 129; g.At(0, 0).H = 1; g.At(0, 0).S = 200;
                g.Along(0, 1, 'B', {1000, 1040, 1000, 1040});),
       0, 1040, 1000, 1000, 0, 0, 0},
      {"V 129 H 1: diagonal at a green site with all channels", 1, 15, 1,
       DC_SETUP(g.At(0, 0).V = 129; g.At(0, 0).H = 1; g.At(0, 0).S = 200;
                g.Along(0, 1, 'B', {1000, 1040, 1000, 1040});),
       0, 1020, 1000, 1000, 0, 0, 1},
      {"diagonal off", 0, kOff, 0,
       DC_SETUP(g.At(0, 0).S = 200; g.Along(0, 1, 'B', {1000, 1040, 1000, 1040});), 0, 1040,
       1000, 1000, 0, 0, 0},
      {"diagonal off, all channels", 0, kOff, 1,
       DC_SETUP(g.At(0, 0).S = 200; g.Along(0, 1, 'B', {1000, 1040, 1000, 1040});), 0, 1040,
       1000, 1000, 0, 0, 0},
      {"anti-diagonal reads the left margins below", 0, 15, 0,
       DC_SETUP(g.At(0, 0).S = 20; g.Along(0, -1, 'B', {1000, 1040, 1000, 1040});), 0, 1000,
       1000, 1000, 0, 1, 0},
      {"running threshold: the R site smooths", 0, 15, 0,
       DC_SETUP(g.At(2, 0).S = 200; g.At(2, 0).B = 1040; g.At(4, 2).B = 1040;), 2, 1000, 1000, 1000, 0, 0, 1},
      {"running threshold: raised to 55 by the green at column 1", 0, 15, 0,
       DC_SETUP(g.At(2, 0).S = 200; g.At(2, 0).B = 1040; g.At(4, 2).B = 1040; g.At(1, 0).G = 1010;
                g.At(3, 2).G = 1010;),
       2, 1040, 1000, 1000, 0, 0, 0},
      {"running threshold: halved again by the green at column 3", 0, 15, 0,
       DC_SETUP(g.At(4, 0).S = 200; g.At(4, 0).B = 1050; g.At(6, 2).B = 1050; g.At(1, 0).G = 1010;
                g.At(3, 2).G = 1010;),
       4, 1000, 1000, 1000, 0, 0, 1},
      {"running threshold: an eligible green leaves it", 0, 15, 0,
       DC_SETUP(g.At(4, 0).S = 200; g.At(4, 0).B = 1050; g.At(6, 2).B = 1050; g.At(1, 0).G = 1010;
                g.At(3, 2).G = 1010; g.At(3, 0).V = 200;),
       4, 1050, 1000, 1000, 0, 0, 0},
      {"running threshold: a green with N halves it", 0, 15, 0,
       DC_SETUP(g.At(4, 0).S = 200; g.At(4, 0).B = 1050; g.At(6, 2).B = 1050; g.At(1, 0).G = 1010;
                g.At(3, 2).G = 1010; g.At(3, 0).V = 200; g.At(3, 0).N = 1;),
       4, 1000, 1000, 1000, 0, 0, 1},
  };
  for (const VCase& k : cases) {
    RunVerticalCase<_VEKEBV1xPIXEL, VekEISDevelopDC>(k, k.setup14);
    RunVerticalCase<_VEKEBV1xSRPIXEL, VekEISDevelopDCSR>(k, k.setup18);
  }
  Rows4<_VEKEBV1xPIXEL> g;
  _VEKEBV1xPIXEL out[1];
  std::memset(out, 0xA5, sizeof out);
  EXPECT_EQ(0, VekEISDevelopDC::DevelopNRLineV(15, 15, VekZBV2TypeDefine::CA_R, out, g.ptr + 1, 0, 0));
  EXPECT_EQ(0xA5A5, out[0].B);
}
#undef DC_SETUP

namespace {

// The combined configuration by hand: the colour-mode filter, the line continued by the given
// columns of the filtered line at -1, count and count + 1, then the horizontal operation with
// the all-channel rule.
template <class Pixel, class Stage>
std::vector<Pixel> CombinedByHand(const Pixel* const* rows, int32_t count, int32_t address, int32_t before,
                                  int32_t after0, int32_t after1) {
  std::vector<Pixel> filtered(static_cast<size_t>(count)), out(static_cast<size_t>(count));
  Stage::DevelopNRLineV(15, 15, static_cast<VekZBV2TypeDefine::_COLORADDRESS>(address), filtered.data(), rows, count, 0);
  std::vector<Pixel> ext;
  ext.push_back(filtered[static_cast<size_t>(before)]);
  ext.insert(ext.end(), filtered.begin(), filtered.end());
  ext.push_back(filtered[static_cast<size_t>(after0)]);
  ext.push_back(filtered[static_cast<size_t>(after1)]);
  VekEISDevelopDCPreprocessT<Pixel, sizeof(Pixel) == 14 ? 4010 : 4011>::DevelopNRLineH(
      15, static_cast<VekZBV2TypeDefine::_COLORADDRESS>(address), out.data(), ext.data() + 1, count, 1);
  return out;
}

}  // namespace

TEST(DCPassTest, CombinedShortLines) {
  const PixelLines<_VEKEBV1xPIXEL> rows = MakeLines<_VEKEBV1xPIXEL>(6, 2, 2, 4, 31, true);
  const _VEKEBV1xPIXEL* window[4] = {rows.Column0(0), rows.Column0(1), rows.Column0(2), rows.Column0(3)};
  for (int32_t address : {0, 1}) {
    VekEISDevelopDC stage;
    int32_t margin = 0, lines = 0;
    ASSERT_EQ(0, stage.StartDemosaic(&margin, &lines, 6));
    EXPECT_EQ(2, margin);
    EXPECT_EQ(2, lines);
    EXPECT_EQ(9, stage.m_WorkLine.GetCount());
    std::vector<_VEKEBV1xPIXEL> got(6);
    // A full line first leaves its pixels in the work line.
    ASSERT_EQ(0, stage.DemosaicLine(got.data(), window + 1, 6, static_cast<VekZBV2TypeDefine::_COLORADDRESS>(address),
                                    nullptr, 0, 1));
    EXPECT_EQ(0, std::memcmp(got.data(), (CombinedByHand<_VEKEBV1xPIXEL, VekEISDevelopDC>(window + 1, 6, address, 1, 4, 5)).data(),
                             6 * sizeof(_VEKEBV1xPIXEL)));
    // Two pixels: continued by the pixels of the same parity.
    ASSERT_EQ(0, stage.DemosaicLine(got.data(), window + 1, 2, static_cast<VekZBV2TypeDefine::_COLORADDRESS>(address),
                                    nullptr, 0, 1));
    EXPECT_EQ(0, std::memcmp(got.data(), (CombinedByHand<_VEKEBV1xPIXEL, VekEISDevelopDC>(window + 1, 2, address, 1, 0, 1)).data(),
                             2 * sizeof(_VEKEBV1xPIXEL)));
    // One pixel: continued by copies of itself, whatever the work line held before.
    ASSERT_EQ(0, stage.DemosaicLine(got.data(), window + 1, 1, static_cast<VekZBV2TypeDefine::_COLORADDRESS>(address),
                                    nullptr, 0, 1));
    EXPECT_EQ(0, std::memcmp(got.data(), (CombinedByHand<_VEKEBV1xPIXEL, VekEISDevelopDC>(window + 1, 1, address, 0, 0, 0)).data(),
                             sizeof(_VEKEBV1xPIXEL)));
    EXPECT_EQ(0, stage.EndDemosaic());
    EXPECT_EQ(nullptr, stage.m_WorkLine.GetPtr());
    // A new open of another width allocates width + 3 pixels again.
    ASSERT_EQ(0, stage.StartDemosaic(&margin, &lines, 40));
    EXPECT_EQ(43, stage.m_WorkLine.GetCount());
    EXPECT_EQ(0, stage.EndDemosaic());
  }
}

TEST(DCPassTest, CombinedPlanesEqualTheWorkLine) {
  // The combined configuration with the filter's planes handed straight to the horizontal
  // operation, and the former form through the work line, against the two operations by
  // hand: both pixel kinds, every colour address, lines from below the planar form's 16
  // pixels to beyond two chunks (the groups of sixteen and the chunks end at every kind of
  // offset), shorter lines after longer ones in one open, and the lanes switched in between;
  // the filter's chunks in one pass and in three.
  const auto run = [](auto pixel, auto stageType) {
    using Pixel = decltype(pixel);
    using Stage = decltype(stageType);
    constexpr int32_t kWidth = 530;
    const PixelLines<Pixel> rows = MakeLines<Pixel>(kWidth, 2, 2, 7, 741 + sizeof(Pixel), true);
    const int32_t counts[] = {530, 15, 16, 17, 25, 31, 32, 33, 47, 100, 255, 256, 257, 258, 271, 272, 273, 511, 512, 513, 2, 1, 529};
    for (int32_t address : {0, 1, 2, 3})
      for (int32_t first : {0, 3}) {
        const Pixel* window[4] = {rows.Column0(first), rows.Column0(first + 1), rows.Column0(first + 2),
                                  rows.Column0(first + 3)};
        Stage planar, former;
        int32_t margin = 0, lines = 0;
        for (Stage* stage : {&planar, &former}) {
          stage->SetParam(0, 1);
          ASSERT_EQ(0, stage->StartDemosaic(&margin, &lines, kWidth));
        }
        former.m_bPlanarHorizontal = 0;
        ASSERT_GT(planar.m_LineStride, 0);
        for (size_t c = 0; c < std::size(counts); ++c) {
          const int32_t count = counts[c];
          // Now and then the eight-lane forms, which take the work line.
          planar.m_VectorLanes = c % 7 == 6 ? 8 : 0;
          const std::vector<Pixel> want = CombinedByHand<Pixel, Stage>(window + 1, count, address, count > 1 ? 1 : 0,
                                                                       count > 1 ? count - 2 : 0, count - 1);
          for (Stage* stage : {&planar, &former}) {
            std::vector<Pixel> got(static_cast<size_t>(count));
            ASSERT_EQ(0, stage->DemosaicLine(got.data(), window + 1, count,
                                             static_cast<VekZBV2TypeDefine::_COLORADDRESS>(address), nullptr, 0, 1));
            EXPECT_EQ(0, std::memcmp(got.data(), want.data(), got.size() * sizeof(Pixel)))
                << sizeof(Pixel) << "-byte pixels, address " << address << ", " << count << " pixels, "
                << (stage == &planar ? "planes" : "work line") << ", lanes " << stage->m_VectorLanes;
          }
        }
        for (Stage* stage : {&planar, &former}) EXPECT_EQ(0, stage->EndDemosaic());
        EXPECT_EQ(0, planar.m_LineStride);
      }
  };
  // The filter's chunks in one pass where the chunk before was still, in one pass every one,
  // and in three (vekedc::SetOnePassColourChunks).
  for (const int32_t onePass : {1, 2, 0}) {
    vekedc::SetOnePassColourChunks(onePass != 0);
    vekedc::SetOnePassEveryChunk(onePass == 2);
    run(_VEKEBV1xPIXEL{}, VekEISDevelopDC{});
    run(_VEKEBV1xSRPIXEL{}, VekEISDevelopDCSR{});
  }
  vekedc::SetOnePassColourChunks(true);
  vekedc::SetOnePassEveryChunk(false);
}

namespace {

// Lines of stretches 3 to 40 pixels long, each of one kind: flat (noise below the threshold),
// alternating along the columns, alternating along the row, or random over the whole range;
// C 0 over some stretches; over some V at most 128 and S 128 (no pixel takes a step of the
// vertical filter), over some V above 128 (none open to the horizontal rule), over some N 1;
// the guard flags now and then. Whole groups of sixteen pixels that both passes leave as they
// are, groups where no pixel takes a step of the filter or is open to the horizontal rule,
// groups only the filter changes, and groups the horizontal operation changes all occur.
template <class Pixel>
PixelLines<Pixel> MakeStretchLines(int32_t count, int32_t before, int32_t after, int32_t lineCount, uint32_t seed) {
  std::mt19937 random(seed);
  PixelLines<Pixel> out;
  out.count = count;
  out.before = before;
  const size_t width = static_cast<size_t>(before + count + after);
  struct Stretch {
    size_t end;
    int32_t mode;
    bool weak;
    int32_t kind;  // 0 any V and S, 1 still, 2 V above 128 throughout, 3 closed (N 1)
  };
  std::vector<Stretch> stretches;
  for (size_t x = 0; x < width;) {
    x += 3 + random() % 38;
    const int32_t mode = static_cast<int32_t>(random() % 4);
    const bool weak = random() % 3 == 0;
    const uint32_t kind = random() % 6;
    stretches.push_back({x, mode, weak, kind < 3 ? 0 : static_cast<int32_t>(kind) - 2});
  }
  out.lines.assign(static_cast<size_t>(lineCount), std::vector<Pixel>(width));
  for (int32_t y = 0; y < lineCount; ++y) {
    size_t s = 0;
    for (size_t x = 0; x < width; ++x) {
      while (stretches[s].end <= x) ++s;
      Pixel& p = out.lines[static_cast<size_t>(y)][x];
      std::memset(&p, 0, sizeof p);
      for (uint16_t Pixel::* c : {&Pixel::B, &Pixel::G, &Pixel::R}) {
        const uint32_t r = random();
        uint32_t v = 1000 + r % 4;
        if (stretches[s].mode == 1) v = ((y & 1) != 0 ? 1000 : 1080) + r % 4;
        if (stretches[s].mode == 2) v = ((x & 1) != 0 ? 1000 : 1080) + r % 4;
        if (stretches[s].mode == 3) v = r & 0xffff;
        p.*c = static_cast<uint16_t>(v);
      }
      const uint32_t f = random();
      p.C = stretches[s].weak ? 0 : static_cast<uint8_t>(f);
      const int32_t kind = stretches[s].kind;
      p.V = static_cast<uint8_t>(kind == 1 ? (f >> 8) % 129 : kind == 2 ? 129 + (f >> 8) % 127 : f >> 8);
      p.S = kind == 1 || (f >> 16) % 4 == 0 ? 128 : static_cast<uint8_t>(f >> 18);
      p.N = kind == 3 || (f >> 24) % 32 == 0 ? 1 : 0;
      p.H = (f >> 26) % 64 == 0 ? 1 : 0;
      const uint32_t guards = random();
      p.V2 = guards % 64 == 0 ? 1 : 0;
      p.U = (guards >> 8) % 48 == 0 ? 2 : 0;
      p.D = (guards >> 16) % 48 == 0 ? 1 : 0;
      if constexpr (sizeof(Pixel) == 18) {
        p.V3 = static_cast<uint16_t>(random());
        p.F = static_cast<uint16_t>(random());
      }
    }
  }
  return out;
}

// Whole groups of sixteen pixels (from column 0) where a and b hold the same bytes, and where not.
template <class Pixel>
void CountGroups(const Pixel* a, const Pixel* b, int32_t count, int32_t* same, int32_t* other) {
  for (int32_t g = 0; g + 16 <= count; g += 16)
    ++*(std::memcmp(a + g, b + g, 16 * sizeof(Pixel)) == 0 ? same : other);
}

}  // namespace

TEST(DCPassTest, UnchangedGroupsCopiedGiveTheTransposedBytes) {
  // The sixteen-lane forms copy a whole group that they leave as its source holds it instead of
  // transposing it back (s_bCopyUnchangedGroups), and the colour filter stores a group where no
  // pixel takes a step unmeasured (vekedc::SetIdleGroups): the horizontal pass, the colour
  // filter, and the combined configuration's horizontal operation after the filter's planes,
  // with those forms and without, against the pixel-by-pixel forms, on lines of stretches where
  // groups of every kind occur (counted, so that the fixture cannot lose them): both pixel
  // kinds, every colour address, lines ending at every kind of offset in a group and a chunk.
  const bool wide =
      VekEISDevelopDCPreprocess::DevelopNRLineHFastLanes(15, VekZBV2TypeDefine::CA_R, nullptr, nullptr, 0, 0, 16);
  if (!wide) {
    TAVRIN_SKIP_OR_FAIL("the processor has no AVX2: the sixteen-lane forms are not compared");
    return;
  }
  const auto run = [](auto pixel, auto preType, auto stageType) {
    using Pixel = decltype(pixel);
    using Pre = decltype(preType);
    using Stage = decltype(stageType);
    // The switch as it was found, whatever the comparisons end with.
    struct Restore {
      bool found = Pre::s_bCopyUnchangedGroups;
      ~Restore() { Pre::s_bCopyUnchangedGroups = found; }
    } restore;
    constexpr int32_t kWidth = 530;
    const int32_t counts[] = {530, 16, 17, 31, 32, 47, 255, 256, 257, 271, 272, 273, 512, 529};
    int32_t preSame = 0, preOther = 0, bothSame = 0, bothOther = 0, filterOnly = 0, still = 0;
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      const PixelLines<Pixel> rows = MakeStretchLines<Pixel>(kWidth, 2, 2, 6, seed * 31 + sizeof(Pixel));
      for (int32_t address : {-1, 0, 1, 2, 3})
        for (const unsigned char allChannels : {0, 1})
          for (const int32_t count : counts) {
            const auto colourAddress = static_cast<VekZBV2TypeDefine::_COLORADDRESS>(address);
            const Pixel* src = rows.Column0(1);
            std::vector<Pixel> general(static_cast<size_t>(count));
            Pre::DevelopNRLineHGeneral(15, colourAddress, general.data(), src, count, allChannels);
            CountGroups(general.data(), src, count, &preSame, &preOther);
            for (const bool copies : {true, false}) {
              Pre::s_bCopyUnchangedGroups = copies;
              std::vector<Pixel> got(static_cast<size_t>(count));
              std::memset(got.data(), 0x5A, got.size() * sizeof(Pixel));
              ASSERT_TRUE(Pre::DevelopNRLineHFastLanes(15, colourAddress, got.data(), src, count, allChannels, 16));
              ASSERT_EQ(0, std::memcmp(got.data(), general.data(), got.size() * sizeof(Pixel)))
                  << sizeof(Pixel) << "-byte pixels, horizontal pass, seed " << seed << ", address " << address
                  << ", all channels " << int{allChannels} << ", " << count << " pixels, copies " << copies;
            }
          }
      for (int32_t address : {0, 1, 2, 3}) {
        const Pixel* window[4] = {rows.Column0(0), rows.Column0(1), rows.Column0(2), rows.Column0(3)};
        Stage stage;
        int32_t margin = 0, lines = 0;
        stage.SetParam(0, 1);
        ASSERT_EQ(0, stage.StartDemosaic(&margin, &lines, kWidth));
        ASSERT_GT(stage.m_LineStride, 0);
        for (const int32_t count : counts) {
          const auto colourAddress = static_cast<VekZBV2TypeDefine::_COLORADDRESS>(address);
          const std::vector<Pixel> want =
              CombinedByHand<Pixel, Stage>(window + 1, count, address, 1, count - 2, count - 1);
          std::vector<Pixel> filtered(static_cast<size_t>(count));
          Stage::DevelopNRLineVGeneral(15, 15, colourAddress, filtered.data(), window + 1, count, 0);
          CountGroups(want.data(), window[1], count, &bothSame, &bothOther);
          // Groups where no pixel takes a step of the filter (N 0 and V above 128, or N 0, S
          // not 128 and an R or B site): those the idle stores take.
          for (int32_t g = 0; g + 16 <= count; g += 16) {
            bool none = true;
            for (int32_t x = g; x < g + 16; ++x) {
              const Pixel& p = window[1][x];
              const int32_t site = address ^ (x & 1);
              none = none && (p.N != 0 || (p.V <= 128 && (p.S == 128 || site == 1 || site == 2)));
            }
            still += none ? 1 : 0;
          }
          for (int32_t g = 0; g + 16 <= count; g += 16)
            if (std::memcmp(filtered.data() + g, window[1] + g, 16 * sizeof(Pixel)) != 0 &&
                std::memcmp(filtered.data() + g, want.data() + g, 16 * sizeof(Pixel)) == 0)
              ++filterOnly;
          // The colour mode alone, with and without the idle groups' stores.
          for (const bool idle : {true, false}) {
            vekedc::SetIdleGroups(idle);
            std::vector<Pixel> got(static_cast<size_t>(count));
            const bool taken =
                Stage::DevelopNRLineVFastLanes(15, 15, colourAddress, got.data(), window + 1, count, 0, 16);
            vekedc::SetIdleGroups(true);
            ASSERT_TRUE(taken);
            ASSERT_EQ(0, std::memcmp(got.data(), filtered.data(), got.size() * sizeof(Pixel)))
                << sizeof(Pixel) << "-byte pixels, filter, seed " << seed << ", address " << address << ", "
                << count << " pixels, idle groups " << idle;
          }
          // The filter's chunks in one pass where the chunk before was still, in one pass every
          // one, and in three (vekedc::SetOnePassColourChunks), each with the shortcuts and without.
          for (const int32_t onePass : {1, 2, 0})
            for (const bool copies : {true, false, true}) {
              Pre::s_bCopyUnchangedGroups = copies;
              vekedc::SetIdleGroups(copies);
              vekedc::SetQuietWalk(copies);
              vekedc::SetOnePassColourChunks(onePass != 0);
              vekedc::SetOnePassEveryChunk(onePass == 2);
              std::vector<Pixel> got(static_cast<size_t>(count));
              std::memset(got.data(), 0x5A, got.size() * sizeof(Pixel));
              const int16_t st = stage.DemosaicLine(got.data(), window + 1, count, colourAddress, nullptr, 0, 1);
              vekedc::SetIdleGroups(true);
              vekedc::SetQuietWalk(true);
              vekedc::SetOnePassColourChunks(true);
              vekedc::SetOnePassEveryChunk(false);
              ASSERT_EQ(0, st);
              ASSERT_EQ(0, std::memcmp(got.data(), want.data(), got.size() * sizeof(Pixel)))
                  << sizeof(Pixel) << "-byte pixels, combined, seed " << seed << ", address " << address << ", "
                  << count << " pixels, copies " << copies << ", one pass " << onePass;
            }
        }
        EXPECT_EQ(0, stage.EndDemosaic());
      }
    }
    // Groups of every kind were compared.
    EXPECT_GT(preSame, 100) << sizeof(Pixel);
    EXPECT_GT(preOther, 100) << sizeof(Pixel);
    EXPECT_GT(bothSame, 50) << sizeof(Pixel);
    EXPECT_GT(bothOther, 50) << sizeof(Pixel);
    EXPECT_GT(filterOnly, 20) << sizeof(Pixel);
    EXPECT_GT(still, 20) << sizeof(Pixel);
  };
  run(_VEKEBV1xPIXEL{}, VekEISDevelopDCPreprocess{}, VekEISDevelopDC{});
  run(_VEKEBV1xSRPIXEL{}, VekEISDevelopDCSRPreprocess{}, VekEISDevelopDCSR{});
}

namespace {

// Lines where every pixel is closed to the horizontal rule (N, H, V2, U or D set, or V from 128,
// one or several of them; C, S and V's lower bits random), but for the open pixels placed at
// the given columns (flags 0 but C, V below 128, S random): between alternating neighbours, so
// that most of them are smoothed. Columns -1 to count + 1.
template <class Pixel>
std::vector<Pixel> ClosedLine(int32_t count, const std::vector<int32_t>& open, std::mt19937& random) {
  std::vector<Pixel> line(static_cast<size_t>(count) + 3);
  for (size_t x = 0; x < line.size(); ++x) {
    Pixel& p = line[x];
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&p);
    for (size_t b = 0; b < sizeof p; ++b) bytes[b] = static_cast<unsigned char>(random());
    for (uint16_t Pixel::* c : {&Pixel::B, &Pixel::G, &Pixel::R})
      p.*c = static_cast<uint16_t>((x & 1) != 0 ? 60000 + random() % 50 : 100 + random() % 50);
    p.N = p.H = p.V2 = p.U = p.D = 0;
    p.V = static_cast<uint8_t>(random() % 128);
    const bool isOpen = std::find(open.begin(), open.end(), static_cast<int32_t>(x) - 1) != open.end();
    if (isOpen) continue;
    const uint32_t closers = 1 + random() % 63;  // which of the six close it
    if (closers & 1) p.N = static_cast<uint8_t>(1 + random() % 255);
    if (closers & 2) p.H = static_cast<uint8_t>(1 + random() % 255);
    if (closers & 4) p.V2 = static_cast<uint8_t>(1 + random() % 255);
    if (closers & 8) p.U = static_cast<uint8_t>(1 + random() % 255);
    if (closers & 16) p.D = static_cast<uint8_t>(1 + random() % 255);
    if (closers & 32) p.V = static_cast<uint8_t>(128 + random() % 128);
  }
  return line;
}

}  // namespace

TEST(DCPassTest, IdleChunksCopiedGiveTheSplitBytes) {
  // The sixteen-lane horizontal pass copies a chunk where no pixel is open to the rule without
  // splitting it (s_bCopyIdleChunks): against the pixel-by-pixel form and the form without the
  // copies, on lines closed everywhere, or but for one or two open pixels at the chunk's ends,
  // inside it and at the line's ends, and open only in the neighbours beyond the line; every
  // length up to past two chunks of 256, both pixel kinds, every colour address, both rules.
  const bool wide =
      VekEISDevelopDCPreprocess::DevelopNRLineHFastLanes(15, VekZBV2TypeDefine::CA_R, nullptr, nullptr, 0, 0, 16);
  if (!wide) {
    TAVRIN_SKIP_OR_FAIL("the processor has no AVX2: the sixteen-lane form is not compared");
    return;
  }
  const auto run = [](auto pixel, auto preType) {
    using Pixel = decltype(pixel);
    using Pre = decltype(preType);
    struct Restore {
      bool found = Pre::s_bCopyIdleChunks;
      ~Restore() { Pre::s_bCopyIdleChunks = found; }
    } restore;
    std::mt19937 random(7 + sizeof(Pixel));
    int32_t smoothed = 0, closedLines = 0;
    for (const int32_t count : {1, 2, 15, 16, 17, 255, 256, 257, 300, 511, 512, 530}) {
      std::vector<std::vector<int32_t>> opens = {{}, {-1}, {count}, {count + 1}, {0}, {count - 1}};
      for (const int32_t k : {1, 15, 16, 17, 255, 256, 257, 300, 511, 512})
        if (k < count) opens.push_back({k});
      if (count > 300) opens.push_back({3, 300});
      for (const std::vector<int32_t>& open : opens) {
        const std::vector<Pixel> line = ClosedLine<Pixel>(count, open, random);
        const Pixel* src = line.data() + 1;
        for (int32_t address : {-1, 0, 1, 2, 3}) {
          for (const unsigned char allChannels : {0, 1}) {
            const auto colourAddress = static_cast<VekZBV2TypeDefine::_COLORADDRESS>(address);
            std::vector<Pixel> general(static_cast<size_t>(count));
            Pre::DevelopNRLineHGeneral(15, colourAddress, general.data(), src, count, allChannels);
            const bool same = std::memcmp(general.data(), src, general.size() * sizeof(Pixel)) == 0;
            smoothed += same ? 0 : 1;
            closedLines += same && open.empty() ? 1 : 0;
            for (const bool copies : {true, false}) {
              Pre::s_bCopyIdleChunks = copies;
              for (const int32_t lanes : {16, 8}) {
                std::vector<Pixel> got(static_cast<size_t>(count));
                std::memset(got.data(), 0x5A, got.size() * sizeof(Pixel));
                ASSERT_TRUE(Pre::DevelopNRLineHFastLanes(15, colourAddress, got.data(), src, count, allChannels, lanes));
                ASSERT_EQ(0, std::memcmp(got.data(), general.data(), got.size() * sizeof(Pixel)))
                    << sizeof(Pixel) << "-byte pixels, " << count << " pixels, " << open.size() << " open, first "
                    << (open.empty() ? -2 : open[0]) << ", address " << address << ", all channels "
                    << int{allChannels} << ", copies " << copies << ", lanes " << lanes;
              }
            }
          }
        }
      }
    }
    // The open pixels were smoothed in most lines that have them; the closed lines left alone.
    EXPECT_GT(smoothed, 500) << sizeof(Pixel);
    EXPECT_GT(closedLines, 100) << sizeof(Pixel);
  };
  run(_VEKEBV1xPIXEL{}, VekEISDevelopDCPreprocess{});
  run(_VEKEBV1xSRPIXEL{}, VekEISDevelopDCSRPreprocess{});
}

TEST(DCPassTest, VerticalStageReadAndKeys) {
  // Read through the stage in each configuration: the lines whose windows lie inside the
  // image equal the line operations.
  const PixelLines<_VEKEBV1xPIXEL> lines = MakeLines<_VEKEBV1xPIXEL>(20, 2, 2, 9, 5, true);
  const int32_t w = 24, h = 9;
  for (const auto& param : {std::pair<int, int>{0, 0}, {1, 0}, {0, 1}}) {
    DevelopSourceForTests src(VekZRect(0, 0, w, h), 4010);
    for (int32_t y = 0; y < h; ++y)
      std::memcpy(src.PixelAt(0, y), lines.lines[static_cast<size_t>(y)].data(), static_cast<size_t>(w) * 14);
    VekEISDevelopDC stage;
    ASSERT_EQ(0, stage.SetSrc(&src));
    stage.SetParam(static_cast<unsigned char>(param.first), static_cast<unsigned char>(param.second));
    std::vector<unsigned char> got;
    ASSERT_EQ(0, ReadStageBytes(&stage, _VEKZRECT{0, 0, w, h}, 14, &got));
    for (int32_t y = 1; y + 2 < h; ++y) {
      const _VEKEBV1xPIXEL* window[4] = {lines.Column0(static_cast<size_t>(y) - 1), lines.Column0(static_cast<size_t>(y)),
                                         lines.Column0(static_cast<size_t>(y) + 1), lines.Column0(static_cast<size_t>(y) + 2)};
      std::vector<_VEKEBV1xPIXEL> want(20);
      const int32_t address = VekZBV2TypeDefine::PhaseAt(0, 2, y);
      if (param.second != 0) {
        // Columns 2..21 of the image continue beyond 20 pixels: only the inner columns compare.
        want = CombinedByHand<_VEKEBV1xPIXEL, VekEISDevelopDC>(window + 1, 20, address, 1, 18, 19);
        EXPECT_EQ(0, std::memcmp(want.data() + 1, got.data() + (static_cast<size_t>(y) * w + 3) * 14, 17 * 14)) << y;
        continue;
      }
      VekEISDevelopDC::DevelopNRLineV(15, 15, static_cast<VekZBV2TypeDefine::_COLORADDRESS>(address), want.data(),
                                      window + 1, 20, static_cast<unsigned char>(param.first));
      // Running thresholds start at column 0 of the image: compare the all-channel mode
      // fully and the colour mode where no diagonal is taken.
      for (int32_t x = 0; x < 20; ++x) {
        const _VEKEBV1xPIXEL& g = *reinterpret_cast<const _VEKEBV1xPIXEL*>(got.data() + (static_cast<size_t>(y) * w + 2 + x) * 14);
        if (param.first == 0 && (want[static_cast<size_t>(x)].U | want[static_cast<size_t>(x)].D | g.U | g.D) != 0) continue;
        EXPECT_EQ(0, std::memcmp(&want[static_cast<size_t>(x)], &g, 14)) << y << " " << x;
      }
    }
  }
  // Keys: (1, 1) as (1, 0); (0, 0) and (0, 1) apart; both kinds alike; the region grows by 2.
  auto keyOf = [](auto& stage, unsigned char a, unsigned char b, VekZRect* rect, uint64_t* region) {
    stage.SetParam(a, b);
    VekZCacheManKey key(5), regionKey(77);
    EXPECT_EQ(0, stage.GetCacheManKey(&key, &regionKey, rect));
    *region = regionKey.m_Key;
    return key.m_Key;
  };
  KeySource src(4010), srcSR(4011);
  VekEISDevelopDC stage;
  VekEISDevelopDCSR stageSR;
  ASSERT_EQ(0, stage.SetSrc(&src));
  ASSERT_EQ(0, stageSR.SetSrc(&srcSR));
  EXPECT_EQ(-1, stage.SetSrc(&srcSR));
  EXPECT_EQ(-1, stageSR.SetSrc(&src));
  ASSERT_EQ(0, stage.SetSrc(&src));
  EXPECT_EQ(4510, stage.GetObjectType());
  EXPECT_STREQ("VekEISDevelopDC", stageSR.GetClassNameString());
  uint64_t r1 = 0, r2 = 0;
  VekZRect rect(3, 3, 5, 6), unused(3, 3, 5, 6);
  EXPECT_EQ(keyOf(stage, 1, 1, &rect, &r1), keyOf(stage, 1, 0, &unused, &r2));
  EXPECT_EQ(r1, r2);
  EXPECT_TRUE(rect == VekZRect(1, 1, 7, 8));
  EXPECT_NE(keyOf(stage, 0, 0, &unused, &r1), keyOf(stage, 0, 1, &unused, &r2));
  EXPECT_NE(keyOf(stage, 0, 0, &unused, &r1), keyOf(stage, 1, 0, &unused, &r2));
  EXPECT_EQ(keyOf(stage, 0, 1, &unused, &r1), keyOf(stageSR, 0, 1, &unused, &r2));
  VekZCacheManKey want(0x1111), own;
  for (int32_t v : {4510, 15, 15, 0, 1}) own.SetINT32(v);
  want.SetKey(own);
  stage.SetParam(0, 1);
  VekZCacheManKey got(5);
  EXPECT_EQ(0, stage.GetCacheManKey(&got, nullptr, nullptr));
  EXPECT_EQ(want.m_Key, got.m_Key);
}

TEST(DCPassTest, CombinedLineOfOnePixelSeesOnlyItself) {
  // A line that alternates in B along the row, left alone by the vertical filter (V 100, S
  // 128) and smoothed by the horizontal operation; then a line of its first pixel alone.
  Rows4<_VEKEBV1xPIXEL> g;
  for (int32_t x = -2; x < Rows4<_VEKEBV1xPIXEL>::kCount + 2; ++x) {
    g.At(x, 0).B = (x & 1) ? 2000 : 1000;
    g.At(x, 0).V = 100;
  }
  VekEISDevelopDC stage;
  int32_t margin = 0, lines = 0;
  ASSERT_EQ(0, stage.StartDemosaic(&margin, &lines, Rows4<_VEKEBV1xPIXEL>::kCount));
  _VEKEBV1xPIXEL out[Rows4<_VEKEBV1xPIXEL>::kCount];
  ASSERT_EQ(0, stage.DemosaicLine(out, g.ptr + 1, Rows4<_VEKEBV1xPIXEL>::kCount, VekZBV2TypeDefine::CA_R, nullptr, 0, 1));
  EXPECT_EQ(1500, out[1].B);
  EXPECT_EQ(1, out[1].H);
  ASSERT_EQ(0, stage.DemosaicLine(out, g.ptr + 1, 1, VekZBV2TypeDefine::CA_R, nullptr, 0, 1));
  EXPECT_EQ(1000, out[0].B);
  EXPECT_EQ(0, out[0].H);
  stage.EndDemosaic();
}

namespace {

// The isolated-pixel removal against the model on generated rows, lines 0..lines-1 read
// through the stage's line operation with its one-pixel margins.
template <class Pixel, class Stage>
void RunIsolatedComparison(const char* tag) {
  if (tavrintest::NumpyPython() == nullptr) {
    TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  }
  const int32_t lineCount = 24;
  PixelLines<Pixel> rows = MakeLines<Pixel>(41, 1, 1, lineCount + 2, 404 + sizeof(Pixel), true);
  // Isolated peaks and pits in a quiet area.
  std::mt19937 random(3);
  for (int32_t y = 0; y < lineCount + 2; y += 3)
    for (Pixel& p : rows.lines[static_cast<size_t>(y)])
      if (random() % 5 == 0) p.G = static_cast<uint16_t>(random() % 2 ? 65535 : 0);
  const std::string base = ModelFolder() + "/" + tag;
  WriteLines(base + ".in", rows);
  {
    std::ofstream f(base + ".jobs");
    f << "iso " << sizeof(Pixel) << " " << rows.count << " " << lineCount << " " << base << ".in " << base << ".out\n";
  }
  ASSERT_EQ(0, std::system(ModelCommand(base + ".jobs").c_str()));
  const std::vector<unsigned char> want = ReadBytes(base + ".out");
  ASSERT_EQ(static_cast<size_t>(lineCount) * static_cast<size_t>(rows.count) * sizeof(Pixel), want.size());
  Stage stage;
  int32_t changed = 0;
  for (int32_t y = 0; y < lineCount; ++y) {
    const Pixel* window[3] = {rows.Column0(static_cast<size_t>(y)), rows.Column0(static_cast<size_t>(y) + 1),
                              rows.Column0(static_cast<size_t>(y) + 2)};
    std::vector<Pixel> got(static_cast<size_t>(rows.count));
    ASSERT_EQ(0, stage.DemosaicLine(got.data(), window + 1, rows.count, VekZBV2TypeDefine::CA_R, nullptr, 0, 1));
    ASSERT_EQ(0, std::memcmp(got.data(), want.data() + static_cast<size_t>(y) * rows.count * sizeof(Pixel),
                             got.size() * sizeof(Pixel)))
        << tag << " line " << y;
    for (int32_t x = 0; x < rows.count; ++x) changed += std::memcmp(&got[static_cast<size_t>(x)], &window[1][x], 6) != 0;
  }
  EXPECT_GT(changed, 0);
}

}  // namespace

TEST(DCPassTest, RemoveIsolatedMatchesModel) {
  RunIsolatedComparison<_VEKEBV1xPIXEL, VekEISDevelopRemoveIsolated>("iso14");
  RunIsolatedComparison<_VEKEBV1xSRPIXEL, VekEISDevelopRemoveIsolatedSR>("iso18");
}

namespace {

// The vector form of the isolated-pixel removal against the pixel-by-pixel form: lines of
// lengths around the vector chunk, values over the whole range, from a small set (ties) and
// the extremes 0 and 65535, every other byte random.
template <class Pixel, class Stage>
void RunIsolatedFastAgainstGeneral(uint32_t seed) {
  std::mt19937 random(seed);
  for (const int32_t count : {1, 2, 7, 8, 9, 255, 256, 257, 600}) {
    for (int32_t mode = 0; mode < 3; ++mode) {
      std::vector<Pixel> rows[3];
      for (std::vector<Pixel>& row : rows) {
        row.resize(static_cast<size_t>(count) + 2);
        for (Pixel& p : row) {
          unsigned char* bytes = reinterpret_cast<unsigned char*>(&p);
          for (size_t b = 0; b < sizeof p; ++b) bytes[b] = static_cast<unsigned char>(random());
          for (uint16_t Pixel::* c : {&Pixel::B, &Pixel::G, &Pixel::R}) {
            const uint32_t r = random();
            if (mode == 0) p.*c = static_cast<uint16_t>(r);
            if (mode == 1) p.*c = static_cast<uint16_t>(1000 + r % 4);
            if (mode == 2) p.*c = (r & 1) != 0 ? 65535 : (r & 2) != 0 ? 0 : static_cast<uint16_t>(r >> 16);
          }
        }
      }
      const Pixel* window[3] = {rows[0].data() + 1, rows[1].data() + 1, rows[2].data() + 1};
      std::vector<Pixel> fast(static_cast<size_t>(count) + 1), general(static_cast<size_t>(count) + 1);
      std::memset(fast.data(), 0x5A, fast.size() * sizeof(Pixel));
      std::memset(general.data(), 0x5A, general.size() * sizeof(Pixel));
      Stage::RemoveIsolatedLine(fast.data(), window + 1, count);
      Stage::RemoveIsolatedLineGeneral(general.data(), window + 1, count);
      ASSERT_EQ(0, std::memcmp(fast.data(), general.data(), fast.size() * sizeof(Pixel)))
          << sizeof(Pixel) << "-byte pixels, " << count << " pixels, mode " << mode;
    }
  }
}

}  // namespace

TEST(DCPassTest, RemoveIsolatedFastFormMatchesGeneral) {
  RunIsolatedFastAgainstGeneral<_VEKEBV1xPIXEL, VekEISDevelopRemoveIsolated>(11);
  RunIsolatedFastAgainstGeneral<_VEKEBV1xSRPIXEL, VekEISDevelopRemoveIsolatedSR>(12);
}

TEST(DCPassTest, RemoveIsolatedCases) {
  struct Case {
    const char* name;
    uint16_t ring[8];  // the eight neighbours of G
    uint16_t centre, want;
  } cases[] = {
      {"peak lowered to the brightest", {1000, 1050, 1100, 1200, 1000, 1010, 1020, 1030}, 4000, 1200},
      {"pit raised to the darkest", {1000, 1050, 1100, 1200, 1000, 1010, 1020, 1030}, 10, 1000},
      {"equal to the largest stays", {1000, 1050, 1100, 1200, 1000, 1010, 1020, 1030}, 1200, 1200},
      {"equal to the smallest stays", {1000, 1050, 1100, 1200, 1000, 1010, 1020, 1030}, 1000, 1000},
      {"all 65535", {65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535}, 65535, 65535},
      {"all 0", {0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
      {"last neighbour decides", {500, 500, 500, 500, 500, 500, 500, 9000}, 8000, 8000},
  };
  for (const Case& k : cases) {
    _VEKEBV1xSRPIXEL px[3][3];
    std::memset(px, 0, sizeof px);
    int32_t n = 0;
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 3; ++x) {
        _VEKEBV1xSRPIXEL& p = px[y][x];
        p.B = static_cast<uint16_t>(100 + 10 * (y * 3 + x));
        p.R = 700;
        if (y == 1 && x == 1) {
          p.G = k.centre;
          p.B = 140;  // inside its range
          p.N = 1, p.H = 1, p.V2 = 1, p.U = 1, p.D = 1, p.C = 99, p.V = 3, p.S = 250, p.V3 = 0x1357, p.F = 0x2468;
        } else {
          p.G = k.ring[n++];
        }
      }
    const _VEKEBV1xSRPIXEL* rows[3] = {px[0] + 1, px[1] + 1, px[2] + 1};
    _VEKEBV1xSRPIXEL out[2];
    std::memset(out, 0xA5, sizeof out);
    VekEISDevelopRemoveIsolatedSR stage;
    EXPECT_EQ(0, stage.DemosaicLine(out, rows + 1, 1, VekZBV2TypeDefine::CA_NONE, nullptr, 0, 1));
    _VEKEBV1xSRPIXEL expect = px[1][1];
    expect.G = k.want;
    EXPECT_EQ(0, std::memcmp(&expect, &out[0], sizeof expect)) << k.name << " G " << out[0].G;
    EXPECT_EQ(0xA5A5, out[1].B) << k.name;
  }
  // Stage facts: type, formats, margins, keys.
  VekEISDevelopRemoveIsolated stage;
  VekEISDevelopRemoveIsolatedSR stageSR;
  EXPECT_EQ(4520, stage.GetObjectType());
  EXPECT_STREQ("VekEISDevelopRemoveIsolated", stageSR.GetClassNameString());
  KeySource src(4010), srcSR(4011);
  EXPECT_EQ(-1, stage.SetSrc(&srcSR));
  EXPECT_EQ(-1, stageSR.SetSrc(&src));
  ASSERT_EQ(0, stage.SetSrc(&src));
  int32_t columns = 0, lines = 0;
  EXPECT_EQ(0, stage.StartDemosaic(&columns, &lines, 10));
  EXPECT_EQ(1, columns);
  EXPECT_EQ(1, lines);
  VekZCacheManKey key(5), regionKey(77), own, want(0x1111), wantRegion(77);
  own.SetINT32(4520);
  want.SetKey(own);
  wantRegion.SetKey(own);
  VekZRect rect(3, 3, 5, 6);
  EXPECT_EQ(0, stage.GetCacheManKey(&key, &regionKey, &rect));
  EXPECT_EQ(want.m_Key, key.m_Key);
  EXPECT_EQ(wantRegion.m_Key, regionKey.m_Key);
  EXPECT_TRUE(rect == VekZRect(2, 2, 6, 7));
}

TEST(DCPassTest, RunningThresholdStopsAtTheLimit) {
  // Twenty thousand columns whose green alternates fully along both diagonals raise the
  // running thresholds far beyond the 32-bit range; they stay at the limit, so the R site at
  // the end keeps its diagonal alternation of 1000.
  const int32_t count = 20000;
  std::vector<std::vector<_VEKEBV1xPIXEL>> px(4, std::vector<_VEKEBV1xPIXEL>(static_cast<size_t>(count) + 4));
  for (int32_t k = 0; k < 4; ++k)
    for (_VEKEBV1xPIXEL& p : px[static_cast<size_t>(k)]) {
      p = _VEKEBV1xPIXEL{1000, static_cast<uint16_t>((k & 1) ? 65535 : 0), 1000, 0, 0, 128, 128, 0, 0, 0, 0};
    }
  const int32_t x = count - 2;  // an R site (address 0)
  auto at = [&](int32_t col, int32_t k) -> _VEKEBV1xPIXEL& { return px[static_cast<size_t>(k + 1)][static_cast<size_t>(col + 2)]; };
  at(x, 0).S = 200;
  at(x, 0).B = 2000;
  at(x + 2, 2).B = 2000;
  const _VEKEBV1xPIXEL* rows[4] = {px[0].data() + 2, px[1].data() + 2, px[2].data() + 2, px[3].data() + 2};
  std::vector<_VEKEBV1xPIXEL> out(static_cast<size_t>(count));
  ASSERT_EQ(0, VekEISDevelopDC::DevelopNRLineV(15, 15, VekZBV2TypeDefine::CA_R, out.data(), rows + 1, count, 0));
  EXPECT_EQ(2000, out[static_cast<size_t>(x)].B);
  EXPECT_EQ(0, out[static_cast<size_t>(x)].D);
}

namespace {

// The eight-pixel form of the horizontal line operation against the pixel-by-pixel form on
// random lines: values over the whole range, small alternations, ties and the extremes; flags,
// C and V over their whole range; every colour address, both modes, thresholds at the fast
// form's limits and beyond, lengths around its groups of eight and sixteen. lanes as
// DevelopNRLineHFastLanes takes them.
template <class Pixel, class Stage>
void RunLineHFastAgainstGeneral(uint32_t seed, int32_t lanes) {
  std::mt19937 random(seed);
  const int32_t thresholds[] = {15, 0, 1, 400, 65534, 65535, -1};
  for (const int32_t count : {1, 2, 7, 8, 9, 15, 16, 17, 31, 33, 255, 256, 257, 272, 700}) {
    for (int32_t mode = 0; mode < 4; ++mode) {
      std::vector<Pixel> src(static_cast<size_t>(count) + 3);
      for (size_t x = 0; x < src.size(); ++x) {
        Pixel& p = src[x];
        unsigned char* bytes = reinterpret_cast<unsigned char*>(&p);
        for (size_t b = 0; b < sizeof p; ++b) bytes[b] = static_cast<unsigned char>(random());
        // Flags mostly clear, so that the rules run.
        if (random() % 4 != 0) p.N = p.H = p.V2 = p.U = p.D = 0;
        if (random() % 2 != 0) p.V = static_cast<uint8_t>(p.V & 127);
        for (uint16_t Pixel::* c : {&Pixel::B, &Pixel::G, &Pixel::R}) {
          const uint32_t r = random();
          if (mode == 0) p.*c = static_cast<uint16_t>(r);
          if (mode == 1) p.*c = static_cast<uint16_t>((x & 1) != 0 ? 1000 + r % 8 : 1030 + r % 40);
          if (mode == 2) p.*c = static_cast<uint16_t>(1000 + r % 3);
          if (mode == 3) p.*c = (r & 1) != 0 ? 65535 : 0;
        }
      }
      const int32_t threshold = thresholds[random() % std::size(thresholds)];
      const int32_t address = static_cast<int32_t>(random() % 7) - 1;
      const unsigned char allChannels = static_cast<unsigned char>(random() % 2);
      std::vector<Pixel> fast(static_cast<size_t>(count) + 1), general(static_cast<size_t>(count) + 1);
      std::memset(fast.data(), 0x5A, fast.size() * sizeof(Pixel));
      std::memset(general.data(), 0x5A, general.size() * sizeof(Pixel));
      const auto colourAddress = static_cast<VekZBV2TypeDefine::_COLORADDRESS>(address);
      Stage::DevelopNRLineHGeneral(threshold, colourAddress, general.data(), src.data() + 1, count, allChannels);
      if (!Stage::DevelopNRLineHFastLanes(threshold, colourAddress, fast.data(), src.data() + 1, count, allChannels,
                                          lanes)) {
        EXPECT_TRUE(threshold < 0 || threshold > 65534) << threshold;
        continue;
      }
      ASSERT_EQ(0, std::memcmp(fast.data(), general.data(), fast.size() * sizeof(Pixel)))
          << sizeof(Pixel) << "-byte pixels, " << count << " pixels, mode " << mode << ", threshold " << threshold
          << ", address " << address << ", all channels " << int{allChannels} << ", lanes " << lanes;
    }
  }
}

}  // namespace

TEST(DCPassTest, HorizontalFastFormMatchesGeneral) {
  // The eight-lane form and the sixteen-lane form each, whatever the processor would choose.
  const bool wide =
      VekEISDevelopDCPreprocess::DevelopNRLineHFastLanes(15, VekZBV2TypeDefine::CA_R, nullptr, nullptr, 0, 0, 16);
  for (const int32_t lanes : {8, 16}) {
    if (lanes == 16 && !wide) continue;
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      RunLineHFastAgainstGeneral<_VEKEBV1xPIXEL, VekEISDevelopDCPreprocess>(seed, lanes);
      RunLineHFastAgainstGeneral<_VEKEBV1xSRPIXEL, VekEISDevelopDCSRPreprocess>(seed + 100, lanes);
    }
  }
  if (!wide) TAVRIN_SKIP_OR_FAIL("the processor has no AVX2: the sixteen-lane form is not compared");
}

namespace {

// The eight-pixel form of the vertical line filter against the pixel-by-pixel form on random
// rows: values over the whole range, alternations along the columns and diagonals (of random
// depth in the last mode, so that the colour mode's running thresholds rise and fall), ties and
// the extremes; flags, C, V and S over their whole range (S often 128); thresholds at the fast
// form's limits and beyond, the diagonal one also off; in the colour mode every colour address.
// lanes as DevelopNRLineVFastLanes takes them (0: the stage's own choice, DevelopNRLineVFast).
template <class Pixel, class Stage>
void RunLineVFastAgainstGeneral(uint32_t seed, unsigned char allChannels, int32_t lanes = 0) {
  std::mt19937 random(seed);
  const int32_t thresholds[] = {15, 0, 1, 300, 65534, 65535, -1, 2147483647};
  for (const int32_t count : {1, 2, 7, 8, 9, 15, 16, 17, 31, 33, 255, 256, 257, 272, 600, 700}) {
    for (int32_t mode = 0; mode < 5; ++mode) {
      std::vector<Pixel> rows[4];
      for (int32_t r = 0; r < 4; ++r) {
        rows[r].resize(static_cast<size_t>(count) + 4);
        for (size_t x = 0; x < rows[r].size(); ++x) {
          Pixel& p = rows[r][x];
          unsigned char* bytes = reinterpret_cast<unsigned char*>(&p);
          for (size_t b = 0; b < sizeof p; ++b) bytes[b] = static_cast<unsigned char>(random());
          if (random() % 4 != 0) p.N = p.H = p.V2 = p.U = p.D = 0;
          if (random() % 3 == 0) p.S = 128;
          for (uint16_t Pixel::* c : {&Pixel::B, &Pixel::G, &Pixel::R}) {
            const uint32_t v = random();
            if (mode == 0) p.*c = static_cast<uint16_t>(v);
            if (mode == 1) p.*c = static_cast<uint16_t>(((r + static_cast<int32_t>(x)) & 1) != 0 ? 1000 + v % 8 : 1040 + v % 40);
            if (mode == 2) p.*c = static_cast<uint16_t>(1000 + v % 3);
            if (mode == 3) p.*c = (v & 1) != 0 ? 65535 : 0;
            if (mode == 4) p.*c = static_cast<uint16_t>((r & 1) != 0 ? 1000 + v % 4 : 1000 + (v >> 8) % (x % 7 == 0 ? 4000 : 30));
          }
        }
      }
      const Pixel* window[4] = {rows[0].data() + 2, rows[1].data() + 2, rows[2].data() + 2, rows[3].data() + 2};
      const int32_t threshold = thresholds[random() % 7];
      const int32_t diagonal = thresholds[random() % std::size(thresholds)];
      const int32_t addressCode = allChannels != 0 ? static_cast<int32_t>(random() % 4)
                                                   : static_cast<int32_t>(random() % 14) - 1;  // -1..12
      const auto address = static_cast<VekZBV2TypeDefine::_COLORADDRESS>(addressCode);
      std::vector<Pixel> fast(static_cast<size_t>(count) + 1), general(static_cast<size_t>(count) + 1);
      std::memset(fast.data(), 0x5A, fast.size() * sizeof(Pixel));
      std::memset(general.data(), 0x5A, general.size() * sizeof(Pixel));
      Stage::DevelopNRLineVGeneral(threshold, diagonal, address, general.data(), window + 1, count, allChannels);
      const bool done = lanes == 0 ? Stage::DevelopNRLineVFast(threshold, diagonal, address, fast.data(), window + 1,
                                                              count, allChannels)
                                   : Stage::DevelopNRLineVFastLanes(threshold, diagonal, address, fast.data(),
                                                                    window + 1, count, allChannels, lanes);
      if (!done) {
        EXPECT_TRUE(threshold < 0 || threshold > 65534 || diagonal < 0 || (diagonal > 65534 && diagonal != 2147483647))
            << threshold << " " << diagonal;
        continue;
      }
      ASSERT_EQ(0, std::memcmp(fast.data(), general.data(), fast.size() * sizeof(Pixel)))
          << sizeof(Pixel) << "-byte pixels, " << count << " pixels, mode " << mode << ", thresholds " << threshold
          << ", " << diagonal << ", address " << addressCode << ", all channels " << int{allChannels} << ", lanes "
          << lanes;
    }
  }
}

}  // namespace

TEST(DCPassTest, VerticalAllChannelFastFormMatchesGeneral) {
  // The eight-lane form and the sixteen-lane form each, whatever the processor would choose.
  const bool wide = VekEISDevelopDC::DevelopNRLineVFastLanes(15, 15, VekZBV2TypeDefine::CA_R, nullptr, nullptr, 0, 1, 16);
  for (const int32_t lanes : {8, 16}) {
    if (lanes == 16 && !wide) continue;
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      RunLineVFastAgainstGeneral<_VEKEBV1xPIXEL, VekEISDevelopDC>(seed, 1, lanes);
      RunLineVFastAgainstGeneral<_VEKEBV1xSRPIXEL, VekEISDevelopDCSR>(seed + 100, 1, lanes);
    }
  }
  if (!wide) TAVRIN_SKIP_OR_FAIL("the processor has no AVX2: the sixteen-lane form is not compared");
}

TEST(DCPassTest, VerticalColourFastFormMatchesGeneral) {
  // The eight-lane form and the sixteen-lane form each, whatever the processor would choose.
  const bool wide = VekEISDevelopDC::DevelopNRLineVFastLanes(15, 15, VekZBV2TypeDefine::CA_R, nullptr, nullptr, 0, 0, 16);
  for (const int32_t lanes : {8, 16}) {
    if (lanes == 16 && !wide) continue;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
      RunLineVFastAgainstGeneral<_VEKEBV1xPIXEL, VekEISDevelopDC>(seed + 200, 0, lanes);
      RunLineVFastAgainstGeneral<_VEKEBV1xSRPIXEL, VekEISDevelopDCSR>(seed + 300, 0, lanes);
    }
  }
  if (!wide) TAVRIN_SKIP_OR_FAIL("the processor has no AVX2: the sixteen-lane form is not compared");
}

// The fast forms clear only the reach of their groups after a chunk's columns in their planar
// rows; with the whole rest of each row cleared as before they give the same lines (both equal
// the pixel-by-pixel forms, at lengths around the groups and the chunks).
TEST(DCPassTest, FastFormsMatchGeneralWithWholeRowTails) {
  const bool wide =
      VekEISDevelopDCPreprocess::DevelopNRLineHFastLanes(15, VekZBV2TypeDefine::CA_R, nullptr, nullptr, 0, 0, 16);
  for (const bool shortTails : {false, true}) {
    SCOPED_TRACE(shortTails ? "short tails" : "whole-row tails");
    vekedc::SetShortPlaneTails(shortTails);
    for (const int32_t lanes : {8, 16}) {
      if (lanes == 16 && !wide) continue;
      RunLineHFastAgainstGeneral<_VEKEBV1xPIXEL, VekEISDevelopDCPreprocess>(41, lanes);
      RunLineHFastAgainstGeneral<_VEKEBV1xSRPIXEL, VekEISDevelopDCSRPreprocess>(141, lanes);
      for (const unsigned char allChannels : {0, 1}) {
        RunLineVFastAgainstGeneral<_VEKEBV1xPIXEL, VekEISDevelopDC>(241, allChannels, lanes);
        RunLineVFastAgainstGeneral<_VEKEBV1xSRPIXEL, VekEISDevelopDCSR>(341, allChannels, lanes);
      }
    }
  }
  vekedc::SetShortPlaneTails(true);
  if (!wide) TAVRIN_SKIP_OR_FAIL("the processor has no AVX2: the sixteen-lane form is not compared");
}

#if defined(__SSE2__)
namespace {

// Long lines whose running diagonal thresholds climb to the 32-bit limit, stay there, fall by
// halvings through 65535 to the floor and climb again in small steps, read at R and B sites
// whose diagonal alternations have depths over the whole 16-bit range: every lane width's form
// against the pixel-by-pixel form, for one pixel kind, colour address and floor.
template <class Pixel, class Stage>
void RunRunningThresholdWalk(int32_t addressCode, int32_t floor, uint32_t seed) {
  std::mt19937 random(seed);
  // The climb to the limit takes about 8200 G sites; a sum past 32 bits would take 16400.
  const int32_t count = 40011;
  std::vector<Pixel> rows[4];
  for (int32_t k = 0; k < 4; ++k) {
    rows[k].resize(static_cast<size_t>(count) + 4);
    for (size_t i = 0; i < rows[k].size(); ++i) {
      const int32_t x = static_cast<int32_t>(i) - 2;
      Pixel& p = rows[k][i];
      std::memset(&p, 0, sizeof p);
      const bool high = ((k + 1) & 1) != 0;  // rows -1 and 1 against rows 0 and 2
      // G: full alternation along both diagonals, then flat, then random shallow depths.
      const int32_t segment = x < 34000 ? 0 : x < 36000 ? 1 : 2;
      const uint32_t depth = segment == 0 ? 65535u : segment == 1 ? 0u : random() % 40;
      p.G = static_cast<uint16_t>(high ? 1000 + std::min<uint32_t>(depth, 64535u) : 1000);
      if (segment == 0) p.G = high ? 65535 : 0;
      // B and R alternate along the rows with depths over the whole range.
      const uint32_t rb = random() % 3 == 0 ? random() % 65536 : random() % 2000;
      p.B = static_cast<uint16_t>(high ? std::min<uint32_t>(1000 + rb, 65535) : 1000);
      p.R = static_cast<uint16_t>(high ? 2000 : std::min<uint32_t>(2000 + rb, 65535));
      p.C = static_cast<uint8_t>(random() % 3 == 0 ? random() : 0);
      p.V = static_cast<uint8_t>(random() % 129);  // never the column step
      const uint32_t s = random() % 3;
      p.S = static_cast<uint8_t>(s == 0 ? 128 : s == 1 ? 129 + random() % 127 : random() % 128);
      p.N = segment != 0 && random() % 50 == 0 ? 1 : 0;  // a closed G site halves both thresholds
    }
  }
  const Pixel* window[4] = {rows[0].data() + 2, rows[1].data() + 2, rows[2].data() + 2, rows[3].data() + 2};
  const auto address = static_cast<VekZBV2TypeDefine::_COLORADDRESS>(addressCode);
  std::vector<Pixel> general(static_cast<size_t>(count));
  Stage::DevelopNRLineVGeneral(15, floor, address, general.data(), window + 1, count, 0);
  // The sixteen-lane walk over quiet groups at the floor at once (the flat stretch, once its
  // halvings have brought the thresholds down) and step by step.
  for (const int32_t lanes : {8, 16, -16}) {
    std::vector<Pixel> fast(static_cast<size_t>(count));
    vekedc::SetQuietWalk(lanes > 0);
    const bool taken =
        Stage::DevelopNRLineVFastLanes(15, floor, address, fast.data(), window + 1, count, 0, std::abs(lanes));
    vekedc::SetQuietWalk(true);
    if (!taken) {
      EXPECT_NE(8, lanes) << "the eight-lane form refused the line";
      continue;
    }
    ASSERT_EQ(0, std::memcmp(fast.data(), general.data(), fast.size() * sizeof(Pixel)))
        << sizeof(Pixel) << "-byte pixels, address " << addressCode << ", floor " << floor << ", lanes " << lanes;
  }
}

}  // namespace

TEST(DCPassTest, RunningThresholdWalkFormsAgree) {
  // Colour addresses of both parities of the R and B sites, floors from 0 to the largest.
  const struct {
    int32_t address, floor;
  } cases[] = {{0, 0}, {1, 15}, {2, 65534}, {3, 1}};
  for (const auto& c : cases) {
    RunRunningThresholdWalk<_VEKEBV1xPIXEL, VekEISDevelopDC>(c.address, c.floor, 7u + static_cast<uint32_t>(c.address));
    RunRunningThresholdWalk<_VEKEBV1xSRPIXEL, VekEISDevelopDCSR>(c.address, c.floor, 9u + static_cast<uint32_t>(c.address));
  }
  if (!VekEISDevelopDC::DevelopNRLineVFastLanes(15, 15, VekZBV2TypeDefine::CA_R, nullptr, nullptr, 0, 0, 16))
    TAVRIN_SKIP_OR_FAIL("the processor has no AVX2: the sixteen-lane walk is not compared");
}

TEST(DCPassTest, EightLaneBlendEqualsBlend) {
  // Every distance in both directions under every weight the colour step uses (4 C for C
  // 0..63, and 255), the ends of the range included.
  std::vector<int32_t> weights;
  for (int32_t c = 0; c < 64; ++c) weights.push_back(4 * c);
  weights.push_back(255);
  for (const int32_t w : weights) {
    const __m128i wv = _mm_set1_epi16(static_cast<int16_t>(w));
    for (int32_t e = 0; e < 65536; e += 4) {
      alignas(16) uint16_t r[8], target[8], got[8];
      for (int32_t l = 0; l < 8; ++l) {
        // Distances e..e+3 up from 0 and down from 65535.
        const int32_t d = e + (l & 3);
        r[l] = static_cast<uint16_t>(l < 4 ? 0 : 65535);
        target[l] = static_cast<uint16_t>(l < 4 ? d : 65535 - d);
      }
      _mm_store_si128(reinterpret_cast<__m128i*>(got),
                      vekedc::Blend8(vekedc::Load8(r), vekedc::Load8(target), wv));
      for (int32_t l = 0; l < 8; ++l)
        ASSERT_EQ(vekedc::Blend(r[l], target[l], w), got[l]) << r[l] << " toward " << target[l] << " weight " << w;
    }
  }
}
#endif

#if defined(VEKEDC_AVX2_FORM)
namespace {

// The sixteen-lane blend with the weight as it is and times 257.
__attribute__((target("avx2"))) void BlendSixteen(const uint16_t* r, const uint16_t* target, int32_t w, uint16_t* out,
                                                  uint16_t* outScaled) {
  using namespace vekedc::avx2;
  Store16(out, Blend16(Load16(r), Load16(target), _mm256_set1_epi16(static_cast<int16_t>(w))));
  Store16(outScaled, BlendScaled16(Load16(r), Load16(target), _mm256_set1_epi16(static_cast<int16_t>(w * 257))));
}

// The blend's step quotients of the products e w, e..e+7, by shifts and in single precision.
__attribute__((target("avx2"))) void StepQuotients(int32_t e, int32_t w, uint32_t* shifts, uint32_t* floats) {
  using namespace vekedc::avx2;
  const __m256i product = _mm256_mullo_epi32(_mm256_add_epi32(_mm256_set1_epi32(e), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)),
                                             _mm256_set1_epi32(w));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(shifts), StepQuotient16(product));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(floats), StepQuotientFloat16(product));
}

// The first distance 0..65535 whose product with w gets another quotient by shifts than in
// single precision, or -1 (eight distances a step, compared in the registers).
__attribute__((target("avx2"))) int32_t FirstQuotientDifference(int32_t w) {
  using namespace vekedc::avx2;
  const __m256i step = _mm256_set1_epi32(8 * w);
  __m256i product = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(w));
  for (int32_t e = 0; e < 65536; e += 8, product = _mm256_add_epi32(product, step)) {
    const __m256i same = _mm256_cmpeq_epi32(StepQuotient16(product), StepQuotientFloat16(product));
    if (_mm256_movemask_epi8(same) != -1) return e;
  }
  return -1;
}

// floor((a + b) / 2) and floor((a + 2 b + c) / 4) of sixteen lanes through the means of the
// complements.
__attribute__((target("avx2"))) void MeansOfComplementsSixteen(const uint16_t (*x)[16], uint16_t* pair,
                                                               uint16_t* weighted) {
  using namespace vekedc::avx2;
  const __m256i ones = _mm256_set1_epi16(-1);
  const __m256i a = _mm256_xor_si256(Load16(x[0]), ones), b = _mm256_xor_si256(Load16(x[1]), ones);
  const __m256i c = _mm256_xor_si256(Load16(x[2]), ones);
  const __m256i mean = MeanOfComplements16(a, c);
  Store16(pair, _mm256_xor_si256(mean, ones));
  Store16(weighted, _mm256_xor_si256(MeanOfComplements16(mean, b), ones));
}

// The positive parts of the separations of sixteen lines of four values, by OR and by side.
__attribute__((target("avx2"))) void SeparationsSixteen(const uint16_t (*x)[16], uint16_t* byOr, uint16_t* bySide) {
  using namespace vekedc::avx2;
  Store16(byOr, Separation16(Load16(x[0]), Load16(x[1]), Load16(x[2]), Load16(x[3])));
  Store16(bySide, SeparationBySide16(Load16(x[0]), Load16(x[1]), Load16(x[2]), Load16(x[3])));
}

}  // namespace

TEST(DCPassTest, SixteenLaneStepQuotientEqualsTheDivision) {
  if (!vekedc::HasAvx2()) TAVRIN_SKIP_OR_FAIL("the processor has no AVX2: the sixteen-lane quotient is not compared");
  // Every product of a distance 0..65535 and a weight 0..255 against the single-precision
  // form it replaces; every distance under the ends of the weights and one step of the colour
  // blend against (e w + 254) / 255.
  for (int32_t w = 0; w < 256; ++w) ASSERT_EQ(-1, FirstQuotientDifference(w)) << "weight " << w;
  for (const int32_t w : {0, 1, 4, 252, 254, 255})
    for (int32_t e = 0; e < 65536; e += 8) {
      uint32_t shifts[8], floats[8];
      StepQuotients(e, w, shifts, floats);
      for (int32_t l = 0; l < 8; ++l) {
        const uint32_t want = static_cast<uint32_t>(((e + l) * w + 254) / 255);
        if (shifts[l] != want || floats[l] != want)
          FAIL() << "distance " << e + l << " weight " << w << ": " << want << ", by shifts " << shifts[l]
                 << ", in single precision " << floats[l];
      }
    }
}

TEST(DCPassTest, SixteenLaneBlendEqualsBlend) {
  if (!vekedc::HasAvx2()) TAVRIN_SKIP_OR_FAIL("the processor has no AVX2: the sixteen-lane blend is not compared");
  // Every distance up from 0 and down from 65535 under every weight the colour step uses (4 C
  // for C 0..63, and 255) and a few odd ones, the weight as it is and times 257.
  std::vector<int32_t> weights = {1, 3, 127, 254};
  for (int32_t c = 0; c < 64; ++c) weights.push_back(4 * c);
  weights.push_back(255);
  for (const int32_t w : weights) {
    for (int32_t e = 0; e < 65536; e += 8) {
      uint16_t r[16], target[16], got[16], gotScaled[16];
      for (int32_t l = 0; l < 16; ++l) {
        const int32_t d = e + (l & 7);
        r[l] = static_cast<uint16_t>(l < 8 ? 0 : 65535);
        target[l] = static_cast<uint16_t>(l < 8 ? d : 65535 - d);
      }
      BlendSixteen(r, target, w, got, gotScaled);
      for (int32_t l = 0; l < 16; ++l) {
        const uint16_t want = vekedc::Blend(r[l], target[l], w);
        if (got[l] != want || gotScaled[l] != want)
          FAIL() << r[l] << " toward " << target[l] << " weight " << w << ": " << want << ", sixteen lanes " << got[l]
                 << ", weight times 257 " << gotScaled[l];
      }
    }
  }
}
TEST(DCPassTest, SixteenLaneSeparationAndMeansEqualTheScalarOnes) {
  if (!vekedc::HasAvx2()) TAVRIN_SKIP_OR_FAIL("the processor has no AVX2: the sixteen-lane separation is not compared");
  // Every line of four values from a table of ties, neighbours, the threshold's surroundings,
  // the middle and the ends of the range: the OR of both gaps, the gap chosen by side and the
  // scalar separation's positive part; the pair mean and the weighted value through the means
  // of the complements and the scalar ones.
  const uint16_t values[] = {0, 1, 2, 14, 15, 16, 31, 1000, 1001, 32767, 32768, 65534, 65535};
  constexpr size_t kValues = std::size(values);
  std::vector<std::array<uint16_t, 4>> lines;
  for (size_t a = 0; a < kValues; ++a)
    for (size_t b = 0; b < kValues; ++b)
      for (size_t c = 0; c < kValues; ++c)
        for (size_t d = 0; d < kValues; ++d) lines.push_back({values[a], values[b], values[c], values[d]});
  for (size_t at = 0; at < lines.size(); at += 16) {
    alignas(32) uint16_t x[4][16] = {};
    for (size_t l = 0; l < 16 && at + l < lines.size(); ++l)
      for (size_t k = 0; k < 4; ++k) x[k][l] = lines[at + l][k];
    uint16_t byOr[16], bySide[16], pair[16], weighted[16];
    SeparationsSixteen(x, byOr, bySide);
    MeansOfComplementsSixteen(x, pair, weighted);
    for (size_t l = 0; l < 16; ++l) {
      const int32_t want = std::max(0, vekedc::Separation(x[0][l], x[1][l], x[2][l], x[3][l]));
      ASSERT_TRUE(byOr[l] == want && bySide[l] == want)
          << x[0][l] << " " << x[1][l] << " " << x[2][l] << " " << x[3][l] << ": " << want << ", by OR " << byOr[l]
          << ", by side " << bySide[l];
      // The first three values as x(-1), x(0), x(1) of the means.
      ASSERT_EQ(vekedc::PairMean(x[0][l], x[2][l]), pair[l]) << x[0][l] << " " << x[2][l];
      ASSERT_EQ(vekedc::Weighted(x[0][l], x[1][l], x[2][l]), weighted[l]) << x[0][l] << " " << x[1][l] << " " << x[2][l];
    }
  }
}
#endif

TEST(DCPassTest, StillChunksInOnePassGiveTheThreePassBytes) {
  // The colour filter takes its one-pass form for a chunk after a still one (every pixel closed:
  // no step, the walk passed over) and the three passes after a busy one, each line's first
  // chunk as the line before's asked: lines whose chunks of 256 pixels are still and busy in
  // turn (still first, busy first, still across a line's end), several lines in one open so
  // that the first chunk's choice carries over, against the two operations by hand.
  const auto run = [](auto pixel, auto stageType) {
    using Pixel = decltype(pixel);
    using Stage = decltype(stageType);
    constexpr int32_t kWidth = 1100;
    for (const bool stillFirst : {true, false}) {
      PixelLines<Pixel> rows = MakeStretchLines<Pixel>(kWidth, 2, 2, 9, 97 + sizeof(Pixel) + stillFirst);
      for (size_t y = 0; y < rows.lines.size(); ++y)
        for (size_t x = 0; x < rows.lines[y].size(); ++x) {
          // Chunks 0, 2 and 4 (1, 3 with busy first) still, on alternate pairs of rows the
          // other way round, so that windows meet every mixture.
          const int32_t chunk = (static_cast<int32_t>(x) - 2) / 256 + (stillFirst ? 0 : 1) + static_cast<int32_t>(y / 4);
          if (chunk % 2 == 0) rows.lines[y][x].N = 1;
        }
      for (int32_t address : {0, 1, 2, 3}) {
        Stage stage;
        int32_t margin = 0, lines = 0;
        stage.SetParam(0, 1);
        ASSERT_EQ(0, stage.StartDemosaic(&margin, &lines, kWidth));
        for (size_t y = 0; y + 4 <= rows.lines.size(); ++y)
          for (const int32_t count : {kWidth, 700, 257}) {
            const Pixel* window[4] = {rows.Column0(y), rows.Column0(y + 1), rows.Column0(y + 2), rows.Column0(y + 3)};
            const std::vector<Pixel> want =
                CombinedByHand<Pixel, Stage>(window + 1, count, address, 1, count - 2, count - 1);
            std::vector<Pixel> got(static_cast<size_t>(count));
            ASSERT_EQ(0, stage.DemosaicLine(got.data(), window + 1, count,
                                            static_cast<VekZBV2TypeDefine::_COLORADDRESS>(address), nullptr, 0, 1));
            ASSERT_EQ(0, std::memcmp(got.data(), want.data(), got.size() * sizeof(Pixel)))
                << sizeof(Pixel) << "-byte pixels, still first " << stillFirst << ", address " << address << ", line "
                << y << ", " << count << " pixels";
          }
        EXPECT_EQ(0, stage.EndDemosaic());
      }
    }
  };
  run(_VEKEBV1xPIXEL{}, VekEISDevelopDC{});
  run(_VEKEBV1xSRPIXEL{}, VekEISDevelopDCSR{});
}

TEST(DCPassTest, PixelByPixelSwitchGivesTheSameImage) {
  // The stage in each configuration, both pixel kinds, every colour address, on an image of an
  // odd width across two of the fast forms' chunks (random lines, and lines of stretches where
  // whole groups stay as they are): the same bytes with the line operations pixel by pixel.
  const auto run = [](auto pixel, int32_t format, auto stageType) {
    using Pixel = decltype(pixel);
    using Stage = decltype(stageType);
    const int32_t w = 521, h = 11;
    const PixelLines<Pixel> images[2] = {MakeLines<Pixel>(518, 0, 3, 11, 59, true),
                                         MakeStretchLines<Pixel>(518, 0, 3, 11, 61)};
    for (const PixelLines<Pixel>& lines : images)
      for (int32_t address : {0, 1, 2, 3})
        for (const auto& param : {std::pair<int, int>{0, 0}, {1, 0}, {0, 1}}) {
          std::unique_ptr<DevelopSourceForTests> src(MakeSource(format, address, lines));
          // The fast forms in the lanes the processor gives (the colour filter in one pass every
          // chunk), pixel by pixel, eight lanes, the
          // combined configuration through the work line instead of the filter's planes, and
          // every group transposed back (no copies of unchanged groups), every group of the
          // colour filter measured and every step of the running thresholds' walk taken.
          using Pre = VekEISDevelopDCPreprocessT<Pixel, sizeof(Pixel) == 14 ? 4010 : 4011>;
          std::vector<unsigned char> image[5];
          for (int32_t k = 0; k < 5; ++k) {
            const bool found = Pre::s_bCopyUnchangedGroups;
            Pre::s_bCopyUnchangedGroups = k != 4;
            vekedc::SetQuietWalk(k != 4);
            vekedc::SetIdleGroups(k != 4);
            vekedc::SetOnePassColourChunks(k != 4);
            vekedc::SetOnePassEveryChunk(k == 0);
            vekedc::SetClosedWalkUnmeasured(k != 4);
            Stage stage;
            ASSERT_EQ(0, stage.SetSrc(src.get()));
            stage.SetParam(static_cast<unsigned char>(param.first), static_cast<unsigned char>(param.second));
            stage.m_bPixelByPixel = k == 1 ? 1 : 0;
            stage.m_VectorLanes = k == 2 ? 8 : 0;
            stage.m_bPlanarHorizontal = k == 3 ? 0 : 1;
            const int16_t st =
                ReadStageBytes(&stage, _VEKZRECT{0, 0, w, h}, static_cast<int32_t>(sizeof(Pixel)), &image[k]);
            Pre::s_bCopyUnchangedGroups = found;
            vekedc::SetQuietWalk(true);
            vekedc::SetIdleGroups(true);
            vekedc::SetOnePassColourChunks(true);
            vekedc::SetOnePassEveryChunk(false);
            vekedc::SetClosedWalkUnmeasured(true);
            ASSERT_EQ(0, st);
          }
          EXPECT_EQ(image[0], image[1]) << sizeof(Pixel) << "-byte pixels, address " << address << ", configuration "
                                        << param.first << param.second;
          EXPECT_EQ(image[2], image[1]) << sizeof(Pixel) << "-byte pixels, address " << address << ", configuration "
                                        << param.first << param.second << ", eight lanes";
          EXPECT_EQ(image[3], image[1]) << sizeof(Pixel) << "-byte pixels, address " << address << ", configuration "
                                        << param.first << param.second << ", through the work line";
          EXPECT_EQ(image[4], image[1]) << sizeof(Pixel) << "-byte pixels, address " << address << ", configuration "
                                        << param.first << param.second << ", the former forms";
        }
  };
  run(_VEKEBV1xPIXEL{}, 4010, VekEISDevelopDC{});
  run(_VEKEBV1xSRPIXEL{}, 4011, VekEISDevelopDCSR{});
}

TEST(DCPassTest, KeptRowsGiveThePlainImageOverReadsAndRegions) {
  // One stage reads two images in turn (its rows kept between lines must not outlive a read:
  // the window may hold the second image's rows where it held the first's), then a rectangle
  // of odd offsets and an access region (runs of their own length per line); each read equals
  // the pixel-by-pixel stage's.
  const auto run = [](auto pixel, int32_t format, auto stageType) {
    using Pixel = decltype(pixel);
    using Stage = decltype(stageType);
    const PixelLines<Pixel> first = MakeLines<Pixel>(37, 0, 3, 30, 71, true);
    const PixelLines<Pixel> second = MakeLines<Pixel>(37, 0, 3, 30, 72, true);
    VekERegion region;
    ASSERT_EQ(0, SetTestRegion(&region));
    for (int32_t address : {0, 3})
      for (const auto& param : {std::pair<int, int>{0, 0}, {1, 0}, {0, 1}}) {
        std::unique_ptr<DevelopSourceForTests> a(MakeSource(format, address, first));
        std::unique_ptr<DevelopSourceForTests> b(MakeSource(format, address, second));
        Stage kept, plain;
        for (Stage* stage : {&kept, &plain})
          stage->SetParam(static_cast<unsigned char>(param.first), static_cast<unsigned char>(param.second));
        plain.m_bPixelByPixel = 1;
        struct Read {
          DevelopSourceForTests* src;
          _VEKZRECT rect;
          bool region;
        };
        const Read reads[] = {{a.get(), {0, 0, 40, 30}, false},
                              {b.get(), {0, 0, 40, 30}, false},
                              {b.get(), {5, 3, 34, 22}, false},
                              {a.get(), {5, 19, 34, 22}, false},
                              {b.get(), {5, 19, 34, 22}, false},
                              {a.get(), {0, 0, 40, 30}, true}};
        for (size_t r = 0; r < std::size(reads); ++r) {
          std::vector<unsigned char> image[2];
          for (int32_t k = 0; k < 2; ++k) {
            Stage* stage = k == 0 ? &kept : &plain;
            ASSERT_EQ(0, stage->SetSrc(reads[r].src));
            VekZGlobalFlags::m_bSupportVekERegion = reads[r].region ? 1 : 0;
            if (reads[r].region) {
              ASSERT_EQ(0, stage->SetAccessRegion(&region));
            }
            const int16_t st = ReadStageBytes(stage, reads[r].rect, static_cast<int32_t>(sizeof(Pixel)), &image[k]);
            VekZGlobalFlags::m_bSupportVekERegion = 0;
            ASSERT_EQ(0, st);
          }
          EXPECT_EQ(image[0], image[1]) << sizeof(Pixel) << "-byte pixels, address " << address << ", configuration "
                                        << param.first << param.second << ", read " << r;
        }
      }
  };
  run(_VEKEBV1xPIXEL{}, 4010, VekEISDevelopDC{});
  run(_VEKEBV1xSRPIXEL{}, 4011, VekEISDevelopDCSR{});
  // Lines called directly on the same rows: a longer run after a shorter one of the same line
  // and place reads columns the shorter one did not split.
  const PixelLines<_VEKEBV1xPIXEL> rows = MakeLines<_VEKEBV1xPIXEL>(40, 2, 2, 4, 73, true);
  const _VEKEBV1xPIXEL* window[4] = {rows.Column0(0), rows.Column0(1), rows.Column0(2), rows.Column0(3)};
  for (const auto& param : {std::pair<int, int>{0, 0}, {1, 0}}) {
    VekEISDevelopDC stage;
    stage.SetParam(static_cast<unsigned char>(param.first), static_cast<unsigned char>(param.second));
    int32_t margin = 0, lines = 0;
    ASSERT_EQ(0, stage.StartDemosaic(&margin, &lines, 40));
    // Then the same run with the lanes switched between lines: rows kept by one form are not
    // taken by the other (the sixteen-lane colour form keeps complements and flag words).
    const struct {
      int32_t count, lanes;
    } calls[] = {{3, 0}, {40, 0}, {17, 0}, {40, 8}, {40, 0}, {40, 8}, {40, 16}};
    for (const auto& call : calls) {
      const int32_t count = call.count;
      stage.m_VectorLanes = call.lanes;
      std::vector<_VEKEBV1xPIXEL> got(static_cast<size_t>(count)), want(static_cast<size_t>(count));
      ASSERT_EQ(0, stage.DemosaicLine(got.data(), window + 1, count, VekZBV2TypeDefine::CA_GINR, nullptr, 0, 1));
      ASSERT_EQ(0, VekEISDevelopDC::DevelopNRLineVGeneral(15, 15, VekZBV2TypeDefine::CA_GINR, want.data(), window + 1,
                                                          count, static_cast<unsigned char>(param.first)));
      EXPECT_EQ(0, std::memcmp(got.data(), want.data(), got.size() * sizeof(_VEKEBV1xPIXEL)))
          << count << " pixels, lanes " << call.lanes << ", configuration " << param.first << param.second;
    }
    EXPECT_EQ(0, stage.EndDemosaic());
  }
}

TEST(DCPassTest, PassRunInTheWindowGivesThePairsBytes) {
  // The pair (horizontal pass, then the main stage) read with the pass run on the main stage's
  // window rows against the reads through the pass: both pixel kinds, every colour address, the
  // three configurations with the pass's flag both ways, on lines the pass smooths (open pixels
  // everywhere), lines of the main stage's kinds, and lines of stretches (lines the pass leaves
  // as they are, and lines with a few open pixels among them). The reads that can go past the
  // pass do (the whole image, and 2 columns in from either side, or fewer lines); the others
  // (3 columns in, an out-of-area pixel on either stage) go through it, the same bytes.
  const auto run = [](auto pixel, int32_t format, auto stageType) {
    using Pixel = decltype(pixel);
    using Stage = decltype(stageType);
    using Pre = VekEISDevelopDCPreprocessT<Pixel, sizeof(Pixel) == 14 ? 4010 : 4011>;
    const int32_t w = 521, h = 11;
    PixelLines<Pixel> images[4] = {MakeLines<Pixel>(518, 0, 3, h, 83), MakeLines<Pixel>(518, 0, 3, h, 89, true),
                                   MakeStretchLines<Pixel>(518, 0, 3, h, 97), MakeStretchLines<Pixel>(518, 0, 3, h, 101)};
    // The last image closed to the pass everywhere but at a pixel or two of some lines (at the
    // line's ends, inside a chunk and at a chunk's end).
    for (size_t y = 0; y < images[3].lines.size(); ++y)
      for (size_t x = 0; x < images[3].lines[y].size(); ++x) {
        Pixel& p = images[3].lines[y][x];
        p.N = 0;
        p.V = static_cast<unsigned char>(p.V | 0x80);
        if ((y == 2 && (x == 0 || x == 255 || x == 520)) || (y == 5 && x == 300)) p.V = 3, p.H = p.V2 = p.U = p.D = 0;
      }
    const unsigned char outOfArea[sizeof(Pixel)] = {};
    struct Read {
      _VEKZRECT rect;
      int32_t outOfAreaOn;  // 0 none, 1 the main stage, 2 the pass
      bool past;
    };
    const Read reads[] = {{{0, 0, w, h}, 0, true},      {{2, 0, w - 2, h}, 0, true}, {{2, 3, w - 1, 9}, 0, true},
                          {{3, 0, w, h}, 0, false},     {{0, 0, w - 3, h}, 0, false}, {{0, 0, w, h}, 1, false},
                          {{0, 0, w, h}, 2, false}};
    for (const PixelLines<Pixel>& lines : images)
      for (int32_t address : {0, 1, 2, 3})
        for (const auto& param : {std::pair<int, int>{0, 0}, {1, 0}, {0, 1}})
          for (unsigned char preAll : {0, 1})
            for (const Read& read : reads) {
              std::unique_ptr<DevelopSourceForTests> src(MakeSource(format, address, lines));
              std::vector<unsigned char> image[2];
              for (int32_t k = 0; k < 2; ++k) {
                Stage::s_bPrePassInWindow = k == 0;
                Pre pre;
                Stage stage;
                ASSERT_EQ(0, pre.SetSrc(src.get()));
                ASSERT_EQ(0, stage.SetSrc(&pre));
                pre.SetParam(preAll);
                stage.SetParam(static_cast<unsigned char>(param.first), static_cast<unsigned char>(param.second));
                if (read.outOfAreaOn == 1) stage.SetOutOfPixelValue(outOfArea);
                if (read.outOfAreaOn == 2) pre.SetOutOfPixelValue(outOfArea);
                const _VEKZRECT rect = read.rect;
                const size_t line = static_cast<size_t>(rect.right - rect.left) * sizeof(Pixel);
                image[k].assign(line * static_cast<size_t>(rect.bottom - rect.top), 0xA5);
                int16_t st = stage.OpenSequentialRead(&rect, nullptr);
                ASSERT_EQ(0, st);
                // Past the pass where it can, and the stage's source the pass between its calls.
                EXPECT_EQ(k == 0 && read.past, stage.PrePassReadPast() == &pre);
                EXPECT_EQ(static_cast<VekEImageServer*>(&pre), stage.GetSrc());
                // The pass's last read (as chains list it): the window's rows, the image's width.
                if (stage.PrePassReadPast() != nullptr) {
                  EXPECT_EQ(w, pre.m_FilteringRect.right - pre.m_FilteringRect.left);
                }
                for (int32_t y = rect.top; y < rect.bottom && st == 0; ++y)
                  st = stage.GetLine(image[k].data() + static_cast<size_t>(y - rect.top) * line);
                EXPECT_EQ(0, st);
                EXPECT_EQ(0, stage.CloseSequentialRead());
                EXPECT_EQ(nullptr, stage.PrePassReadPast());
                Stage::s_bPrePassInWindow = true;
              }
              EXPECT_EQ(image[0], image[1]) << sizeof(Pixel) << "-byte pixels, address " << address
                                            << ", configuration " << param.first << param.second << ", pass flag "
                                            << int{preAll} << ", read from " << read.rect.left << "," << read.rect.top;
            }
  };
  run(_VEKEBV1xPIXEL{}, 4010, VekEISDevelopDC{});
  run(_VEKEBV1xSRPIXEL{}, 4011, VekEISDevelopDCSR{});
}

TEST(DCPassTest, ClosedGroupsWalkedUnmeasuredGiveTheMeasuredBytes) {
  // Lines of stretches with long runs of pixels whose N is set (no site open: the running
  // thresholds only halve there), entered with the thresholds above their floor (after busy
  // stretches) and at it, in both the colour filter's one-pass chunks and as chosen: the
  // combined configuration's image with the closed groups passed over unmeasured equals the
  // one with them measured and the pixel-by-pixel stage's, every colour address, both pixel kinds.
  const auto run = [](auto pixel, int32_t format, auto stageType) {
    using Pixel = decltype(pixel);
    using Stage = decltype(stageType);
    const int32_t w = 777, h = 9;
    PixelLines<Pixel> lines = MakeStretchLines<Pixel>(774, 0, 3, h, 107);
    for (size_t y = 0; y < lines.lines.size(); ++y)
      for (size_t x = 0; x < lines.lines[y].size(); ++x) {
        // Closed runs of 40 to 300 pixels from several offsets; every third line closed from 500 on.
        const bool closed = (x >= 20 + 7 * y && x < 60 + 7 * y) || (x >= 100 && x < 400) || (y % 3 == 0 && x >= 500);
        if (closed) lines.lines[y][x].N = static_cast<unsigned char>(1 + x % 3);
      }
    for (int32_t address : {0, 1, 2, 3}) {
      std::unique_ptr<DevelopSourceForTests> src(MakeSource(format, address, lines));
      std::vector<unsigned char> image[5];
      for (int32_t k = 0; k < 5; ++k) {
        // 0, 1: every chunk in one pass, unmeasured and measured; 2, 3: as chosen; 4 pixel by pixel.
        vekedc::SetOnePassEveryChunk(k < 2);
        vekedc::SetClosedWalkUnmeasured(k == 0 || k == 2);
        Stage stage;
        ASSERT_EQ(0, stage.SetSrc(src.get()));
        stage.SetParam(0, 1);
        stage.m_bPixelByPixel = k == 4 ? 1 : 0;
        const int16_t st = ReadStageBytes(&stage, _VEKZRECT{0, 0, w, h}, static_cast<int32_t>(sizeof(Pixel)), &image[k]);
        vekedc::SetOnePassEveryChunk(false);
        vekedc::SetClosedWalkUnmeasured(true);
        ASSERT_EQ(0, st);
      }
      for (int32_t k = 0; k < 4; ++k)
        EXPECT_EQ(image[k], image[4]) << sizeof(Pixel) << "-byte pixels, address " << address << ", form " << k;
    }
  };
  run(_VEKEBV1xPIXEL{}, 4010, VekEISDevelopDC{});
  run(_VEKEBV1xSRPIXEL{}, 4011, VekEISDevelopDCSR{});
}

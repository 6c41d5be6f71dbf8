// The BV2 judge, develop catalogue, line developer, knowledge file and learning: compared with
// the numpy model (tests/model/bv2_model.py) on random windows, lines and a learned reference,
// and the edge cases of each operation as tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "BV2SupportForTests.h"
#include "TestSkip.h"

using bv2test::BV2Model;
using T = VekZBV2Types;

namespace {

// A macro and not a function, so that a return made by TAVRIN_SKIP_OR_FAIL leaves the test itself.
// It stands first in a test, before model files are written, and the do-while makes it one
// statement that takes a semicolon.
#define BV2_REQUIRE_MODEL()                                          \
  do {                                                               \
    if (!tavrintest::NumpyPython()) {                                \
      TAVRIN_SKIP_OR_FAIL("python3 with numpy (python3-numpy) is missing"); \
    }                                                                \
  } while (0)

// A 7 x 7 window as the seven row pointers of the raw window (pixel at column 0).
struct Window {
  uint16_t s[7][7] = {};
  const uint16_t* rows[7];
  Window() {
    for (int k = 0; k < 7; ++k) rows[k] = s[k];
  }
  // rows must point into this object's own samples. The default copy would take over the other
  // window's pointers, which dangle once that one is gone, for example when a vector moves its
  // windows to larger storage; so the rows are set up anew and only the samples are copied.
  Window(const Window& o) : Window() { std::memcpy(s, o.s, sizeof s); }
  // Offsets run from -3 to 3 around the judged pixel: At(-1, 0), the sample above it, is s[2][3].
  uint16_t& At(int dy, int dx) { return s[3 + dy][3 + dx]; }
};

// Gives each window its own random level. Narrow windows add 0..2 to it, so that equal neighbours
// are common, which matters for an allowance of 0; wide ones add -120..120, on both sides of an
// allowance of 81. Plain remainders of mt19937 give the same windows with every standard library,
// which the distribution classes do not promise.
std::vector<Window> RandomWindows(int n, uint32_t seed, bool narrow) {
  std::mt19937 random(seed);
  std::vector<Window> out(static_cast<size_t>(n));
  for (Window& w : out) {
    const int32_t base = static_cast<int32_t>(random() % 4096);
    for (auto& row : w.s)
      for (uint16_t& v : row) {
        const int32_t d = narrow ? static_cast<int32_t>(random() % 3) : static_cast<int32_t>(random() % 241) - 120;
        const int32_t x = base + d;
        v = static_cast<uint16_t>(x < 0 ? 0 : x > 4095 ? 4095 : x);
      }
  }
  return out;
}

// Works in two passes, since the model runs once for all commands: the first saves the windows and
// queues a judge and a develop command per case, the second runs our code on the same windows and
// compares with the files the model left.
TEST(BV2Patterns, JudgeAndEveryDevelopPatternEqualTheModel) {
  BV2_REQUIRE_MODEL();
  BV2Model model;
  struct Case {
    int32_t allowance;
    bool narrow;
  };
  const Case cases[] = {{0, true}, {81, false}};
  std::vector<std::vector<Window>> windows;
  for (size_t i = 0; i < std::size(cases); ++i) {
    windows.push_back(RandomWindows(150, 11 + static_cast<uint32_t>(i), cases[i].narrow));
    std::vector<uint16_t> raw;
    for (const Window& w : windows.back())
      for (const auto& row : w.s) raw.insert(raw.end(), row, row + 7);
    const std::string n = std::to_string(i);
    BV2Model::Save("w" + n, raw.data(), raw.size() * 2);
    model.Add("judge " + BV2Model::Path("w" + n) + " " + BV2Model::Path("j" + n) + " " +
              std::to_string(cases[i].allowance));
    model.Add("develop " + BV2Model::Path("w" + n) + " " + BV2Model::Path("d" + n));
  }
  ASSERT_TRUE(model.Run("patterns"));
  VekZBV2RawDevelop develop;
  for (size_t i = 0; i < std::size(cases); ++i) {
    VekZBV2RawJudge judge;
    ASSERT_EQ(judge.SetJudgeAllowance(cases[i].allowance), 0);
    const std::vector<unsigned char> j = BV2Model::Load("j" + std::to_string(i));
    const std::vector<unsigned char> d = BV2Model::Load("d" + std::to_string(i));
    ASSERT_EQ(j.size(), windows[i].size() * 16);
    // The develop answers carry no index: they lie in the order window, address, h, v, six bytes
    // apiece. at walks through them, so the loops below must keep the order in which the model
    // writes.
    size_t at = 0;
    for (size_t k = 0; k < windows[i].size(); ++k) {
      for (int32_t ca = 0; ca < 4; ++ca) {
        int32_t ours = -1;
        judge.JudgePixel(&ours, windows[i][k].rows, static_cast<T::_COLORADDRESS>(ca), 0);
        int32_t theirs;
        // Window 2 at address 3 is read at (2 * 4 + 3) * 4 = 44. The copy avoids reading an
        // int32_t through a byte pointer that may not be aligned for it.
        std::memcpy(&theirs, j.data() + (k * 4 + ca) * 4, 4);
        ASSERT_EQ(ours, theirs) << "window " << k << " address " << ca << " allowance " << cases[i].allowance;
        const T::_TWIN_INT16U n = develop.GetDevelopPatternNum(static_cast<T::_COLORADDRESS>(ca));
        for (uint16_t h = 0; h < n.v[0]; ++h)
          for (uint16_t v = 0; v < n.v[1]; ++v) {
            _VEKZPIXEL64 p{1, 1, 1, 7};
            develop.DevelopPixel(&p, windows[i][k].rows, static_cast<T::_COLORADDRESS>(ca), T::_TWIN_INT16U{{h, v}}, 0);
            // Stops before a read past the end when the model wrote fewer patterns than we count;
            // the check of at after the loops finds the opposite, answers left over.
            ASSERT_LE(at + 6, d.size());
            const uint16_t b = static_cast<uint16_t>(d[at] | (d[at + 1] << 8));
            const uint16_t g = static_cast<uint16_t>(d[at + 2] | (d[at + 3] << 8));
            const uint16_t r = static_cast<uint16_t>(d[at + 4] | (d[at + 5] << 8));
            at += 6;
            ASSERT_EQ(p.b, b) << "window " << k << " address " << ca << " pattern " << h << "," << v;
            ASSERT_EQ(p.g, g) << "window " << k << " address " << ca << " pattern " << h << "," << v;
            ASSERT_EQ(p.r, r) << "window " << k << " address " << ca << " pattern " << h << "," << v;
            ASSERT_EQ(p.a, 7);  // the fourth channel belongs to the line developer
          }
      }
    }
    EXPECT_EQ(at, d.size());
  }
}

// The judge's and catalogue's fixed answers.
TEST(BV2Patterns, JudgeEdgeCases) {
  VekZBV2RawJudge judge;
  EXPECT_EQ(judge.GetJudgeAllowance(), 81);
  EXPECT_EQ(judge.SetJudgeAllowance(-1), -1);
  EXPECT_EQ(judge.GetJudgeAllowance(), 81);
  ASSERT_EQ(judge.SetJudgeAllowance(0), 0);
  Window flat;
  for (auto& row : flat.s)
    for (uint16_t& v : row) v = 1000;
  struct Case {
    int32_t ca;
    int32_t expected;
  };
  // With equal samples all tests of the judge pass, so all bits are set: eight at addresses 0 and
  // 3 (255), ten at 1 and 2 (1023). The addresses outside 0..3 are judged as the eight-bit kind.
  for (const Case& c : {Case{0, 255}, Case{1, 1023}, Case{2, 1023}, Case{3, 255}, Case{-1, 255}, Case{5, 255}}) {
    int32_t n = -1;
    judge.JudgePixel(&n, flat.rows, static_cast<T::_COLORADDRESS>(c.ca), 0);
    EXPECT_EQ(n, c.expected) << "address " << c.ca;
  }
  // Bit 7 of a G site repeats the test of bit 5 (the sample two rows below), whatever the
  // sample two rows above is.
  Window below(flat);
  below.At(2, 0) = 1001;
  int32_t n = -1;
  judge.JudgePixel(&n, below.rows, T::CA_GINR, 0);
  // 0xa0 is bits 5 and 7 (32 + 128). With allowance 0 a difference of 1 is enough to clear them
  // both.
  EXPECT_EQ(n & 0xa0, 0);
  Window above(flat);
  above.At(-2, 0) = 1001;
  judge.JudgePixel(&n, above.rows, T::CA_GINB, 0);
  // Here bits 5 and 7 stay set; the sample two rows above clears bit 9 (0x200) instead.
  EXPECT_EQ(n & 0xa0, 0xa0);
  EXPECT_EQ(n & 0x200, 0);
  EXPECT_EQ(judge.GetJudgePatternNum(T::CA2_RB), 256);
  EXPECT_EQ(judge.GetJudgePatternNum(T::CA2_G), 1024);
  // An invalid address counts as the 1024-pattern kind here, unlike in JudgePixel, which gave 255
  // for -1 above.
  EXPECT_EQ(judge.GetJudgePatternNum(static_cast<T::_COLORADDRESS>(-1)), 1024);
  EXPECT_EQ(judge.GetSubPattern(5, 0), -1);
}

TEST(BV2Patterns, AveragesRoundDownAndOnePixelLinesUseColumnZero) {
  VekZBV2RawDevelop develop;
  Window w;
  w.At(-1, 0) = 1;  // N
  w.At(0, 1) = 1;   // E
  w.At(1, 0) = 5;   // S
  w.At(0, -1) = 2;  // W
  w.At(-1, -1) = 1;
  w.At(-1, 1) = 2;
  w.At(0, 0) = 77;
  struct Case {
    uint16_t h;
    uint16_t green;
  };
  // (N + E + W) / 3 of 1, 1, 2 is 1; (N + W) / 2 of 1 and 2 is 1; (N + E + S + W) / 4 = 9 / 4 = 2.
  for (const Case& c : {Case{11, 1}, Case{7, 1}, Case{0, 2}, Case{3, 5}}) {
    _VEKZPIXEL64 p{};
    develop.DevelopPixel(&p, w.rows, T::CA_R, T::_TWIN_INT16U{{c.h, 5}}, 0);
    // Pattern 3 expects 5, which only the S sample by itself gives, the other three neighbours
    // being at most 2.
    EXPECT_EQ(p.g, c.green) << "pattern " << c.h;
    EXPECT_EQ(p.r, 77);
    EXPECT_EQ(p.b, 1);  // (NW + NE) / 2 of 1 and 2
  }
  // A line of one pixel: column 0 with the address as given (a B site here).
  const T::_TWIN_INT16U pattern{{1, 1}};
  _VEKZPIXEL64 p{};
  develop.DevelopLine(&p, w.rows, T::CA_B, &pattern, 1, 1);
  EXPECT_EQ(p.b, 77);
  EXPECT_EQ(p.g, 1);
  EXPECT_EQ(p.r, 1);
  EXPECT_STREQ(develop.GetDevelopPatternString(T::CA2_G, T::DC_V, 2), "UNKNOWN");
  struct AddressCase {
    int32_t ca;
    int32_t h, v;
  };
  for (const AddressCase& c : {AddressCase{0, 1, 3}, AddressCase{1, 0, 3}, AddressCase{2, 3, 0},
                               AddressCase{3, 2, 0}, AddressCase{7, 1, 3}}) {
    // The answers are colour addresses again: from address 1, DC_H gives 0 and DC_V gives 3, and
    // from address 2 the two change places. Address 7 is out of range and answers like 0.
    EXPECT_EQ(develop.GetDevelopedColorAddress(static_cast<T::_COLORADDRESS>(c.ca), T::DC_H), c.h);
    EXPECT_EQ(develop.GetDevelopedColorAddress(static_cast<T::_COLORADDRESS>(c.ca), T::DC_V), c.v);
  }
}

// ---- the line developer and its knowledge ----

// Raw rows for a line of count pixels at the step, three samples of margin on each side.
std::vector<std::vector<uint16_t>> RandomRows(int32_t count, int32_t step, uint32_t seed, int32_t spread) {
  // A row needs (count - 1) * step + 7 samples: 41 pixels at step 2 take 87, pixel 40 standing at
  // 3 + 80 = 83 with its right margin ending at 86. The level is 500..3499, so with the spreads
  // used here, 300 at most, no sample passes 3798 and no clamping is needed. spread is a divisor
  // and must not be 0.
  std::mt19937 random(seed);
  std::vector<std::vector<uint16_t>> rows(7, std::vector<uint16_t>(static_cast<size_t>((count - 1) * step + 7)));
  const int32_t base = static_cast<int32_t>(random() % 3000) + 500;
  for (auto& row : rows)
    for (uint16_t& v : row) v = static_cast<uint16_t>(base + static_cast<int32_t>(random() % spread));
  return rows;
}

TEST(BV2Develop, LinesEqualTheModelInEveryPhaseAndStep) {
  BV2_REQUIRE_MODEL();
  const std::vector<unsigned char> knowledge = bv2test::RandomKnowledgeBytes(5);
  BV2Model::Save("k", knowledge.data(), knowledge.size());
  BV2Model model;
  struct Case {
    int32_t ca, step, allowance, count;
  };
  std::vector<Case> cases;
  for (int32_t ca = 0; ca < 4; ++ca)
    for (int32_t step : {1, 2})
      for (int32_t allowance : {0, 81}) cases.push_back({ca, step, allowance, 41});
  cases.push_back({3, 1, 81, 1});
  std::vector<std::vector<std::vector<uint16_t>>> rows;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    rows.push_back(RandomRows(c.count, c.step, 100 + static_cast<uint32_t>(i), c.allowance == 0 ? 3 : 200));
    std::vector<uint16_t> flat;
    for (const auto& r : rows.back()) flat.insert(flat.end(), r.begin(), r.end());
    const std::string n = std::to_string(i);
    BV2Model::Save("r" + n, flat.data(), flat.size() * 2);
    model.Add("line " + BV2Model::Path("r" + n) + " " + BV2Model::Path("k") + " " + BV2Model::Path("o" + n) + " " +
              std::to_string(c.count) + " " + std::to_string(c.ca) + " " + std::to_string(c.step) + " " +
              std::to_string(c.allowance));
  }
  ASSERT_TRUE(model.Run("lines"));
  VekZBV2Develop developer;
  ASSERT_EQ(bv2test::ReadBytes(&developer, knowledge), 0);
  ASSERT_EQ(developer.Begin(), 0);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The allowance changes after Begin and must hold for the next line without a new Begin.
    ASSERT_EQ(developer.SetJudgeAllowance(c.allowance), 0);
    const uint16_t* window[7];
    for (int k = 0; k < 7; ++k) window[k] = rows[i][static_cast<size_t>(k)].data();
    std::vector<_VEKZPIXEL64> out(static_cast<size_t>(c.count));
    ASSERT_EQ(developer.DevelopLine(out.data(), window, static_cast<T::_COLORADDRESS>(c.ca), c.count, c.step), 0);
    const std::vector<unsigned char> expected = BV2Model::Load("o" + std::to_string(i));
    // Eight bytes per pixel: the fourth channel is compared too.
    ASSERT_EQ(expected.size(), out.size() * 8);
    EXPECT_EQ(std::memcmp(expected.data(), out.data(), expected.size()), 0)
        << "address " << c.ca << " step " << c.step << " allowance " << c.allowance;
  }
  EXPECT_EQ(developer.End(), 0);
}

TEST(BV2Develop, KnowledgeFilesAreCheckedAndAFailedReadKeepsTheKnowledge) {
  VekZBV2Develop developer;
  EXPECT_EQ(developer.Begin(), -1);  // no knowledge yet
  int16_t status = 0;
  EXPECT_TRUE(bv2test::WrittenBytes(developer, &status).empty());
  EXPECT_EQ(status, -1);
  const std::vector<unsigned char> good = bv2test::RandomKnowledgeBytes(9);
  // Each table is a 32-bit count and one pair of 16-bit pattern numbers per judge pattern: 4 + 256
  // * 4 = 1028 bytes for R/B and 4 + 1024 * 4 = 4100 for G, 5128 together. The offsets below rest
  // on this layout.
  ASSERT_EQ(good.size(), 5128u);
  std::vector<unsigned char> firstCount255 = good;
  bv2test::PutLE32(&firstCount255, 0, 255);
  std::vector<unsigned char> badRB = good;
  badRB[4 + 4 * 17] = 15;  // DC_H of R/B entry 17 outside 0..14
  std::vector<unsigned char> badG = good;
  badG[1028 + 4 + 4 * 1000 + 2] = 3;  // DC_V of G entry 1000 outside 0..2
  std::vector<unsigned char> farOutside = good;
  farOutside[4 + 1] = 0x80;  // a pattern number of 32768 and more
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    int16_t status;
  };
  const Case cases[] = {
      {"good", good, 0},
      {"first count 255", firstCount255, -1},
      {"ends inside the G table", std::vector<unsigned char>(good.begin(), good.end() - 6), -1},
      {"ends after the R/B table", std::vector<unsigned char>(good.begin(), good.begin() + 1028), -1},
      {"R/B pattern 15", badRB, -1},
      {"G pattern 3", badG, -1},
      {"pattern 32768", farOutside, -1},
      {"empty", {}, -1},
  };
  const std::vector<unsigned char> previous = bv2test::RandomKnowledgeBytes(10);
  for (const Case& c : cases) {
    VekZBV2Develop d;
    // The developer first holds a different valid file, so that a failed read which had stored
    // part of its tables would show in the bytes written back.
    ASSERT_EQ(bv2test::ReadBytes(&d, previous), 0);
    EXPECT_EQ(bv2test::ReadBytes(&d, c.bytes), c.status) << c.name;
    // Whatever the outcome, the tables are one whole file: the new one or the previous one.
    EXPECT_EQ(bv2test::WrittenBytes(d), c.status == 0 ? c.bytes : previous) << c.name;
    EXPECT_EQ(d.Begin(), 0) << c.name;
  }
  // Write, read, write: the same bytes.
  ASSERT_EQ(bv2test::ReadBytes(&developer, good), 0);
  EXPECT_EQ(bv2test::WrittenBytes(developer), good);
}

TEST(BV2Develop, FourthChannelInNormalAndConfidenceModes) {
  // A uniform reference: only the flat judge patterns (255 and 1023) get samples, all perfect.
  bv2test::ReferenceImage image{16, 12, std::vector<_VEKZPIXEL64>(16 * 12, _VEKZPIXEL64{1000, 2000, 3000, 0})};
  // A catalogue whose prior of every pattern is 256, so a perfect pattern's estimate is 256.
  struct Prior256 : VekZBV2RawDevelop {
    using VekZBV2RawDevelop::GetEstimatePoint;
    int32_t GetEstimatePoint(_COLORADDRESS, _DEVELOPCOLOR, int32_t) const override { return 256; }
  };
  // A judge whose patterns without data consult the flat pattern of their class.
  struct FlatSubPattern : VekZBV2RawJudge {
    using VekZBV2RawJudge::GetSubPattern;
    // Only index 0 offers a pattern; -1 says there is no further one. Numbers below 256 lead to
    // 255 and the others to 1023. The textured line is developed at CA_R, where numbers stay below
    // 256, and so falls back on 255, which has samples.
    int32_t GetSubPattern(int32_t judge, int32_t index) const override {
      return index == 0 ? (judge < 256 ? 255 : 1023) : -1;
    }
  };
  Prior256 catalogue;
  FlatSubPattern subJudge;
  struct Case {
    const char* name;
    VekZBV2RawJudge* judge;
    uint16_t flat;      // fourth channel on the flat line
    uint16_t textured;  // fourth channel on a line whose patterns had no samples
  };
  const Case cases[] = {{"direct", nullptr, 4094, 0}, {"sub-pattern", &subJudge, 4094, 2047}};
  Window flat;
  for (auto& row : flat.s)
    for (uint16_t& v : row) v = 2000;
  Window textured;
  // Positions with an odd x + y hold 3000 and the others a slope: the centre is 3 * 400 + 3 * 90 =
  // 1470, its four neighbours are 3000, and the samples two rows or columns off differ from it by
  // 180 or 800. All of that is beyond the allowance of 81, so the judge does not find the flat
  // pattern.
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 7; ++x) textured.s[y][x] = static_cast<uint16_t>(((x + y) & 1) ? 3000 : (x * 400 + y * 90));
  for (const Case& c : cases) {
    VekZBV2Scan scan;
    // Scan and developer get the same catalogue and judge, because learned pattern numbers have a
    // meaning only within that pair. In the direct case the judge is null, and judging must still
    // work.
    scan.SetRawDevelop(&catalogue);
    scan.SetRawJudge(c.judge);
    ASSERT_EQ(scan.Begin(), 0);
    ASSERT_EQ(bv2test::LearnImage(&scan, image), 0);
    VekZBV2Develop developer;
    developer.SetRawDevelop(&catalogue);
    developer.SetRawJudge(c.judge);
    developer.SetDebugMode(VekZBV2Develop::kDebugConfidence);
    ASSERT_EQ(developer.SetKnoledge(&scan), 0);
    ASSERT_EQ(developer.Begin(), 0);
    _VEKZPIXEL64 p{};
    ASSERT_EQ(developer.DevelopLine(&p, flat.rows, T::CA_GINR, 1, 1), 0);
    EXPECT_EQ(p.a, c.flat) << c.name;
    ASSERT_EQ(developer.DevelopLine(&p, textured.rows, T::CA_R, 1, 1), 0);
    // No sample was learned for this pattern: its confidence is 0 directly, and by way of the flat
    // pattern it is half of 4094, that is 2047.
    EXPECT_EQ(p.a, c.textured) << c.name;
    // The mode can change between lines, without a new Begin; in mode 0 the channel is 4095 even
    // for a pattern without samples.
    developer.SetDebugMode(0);
    ASSERT_EQ(developer.DevelopLine(&p, textured.rows, T::CA_R, 1, 1), 0);
    EXPECT_EQ(p.a, 4095) << c.name;
  }
}

TEST(BV2Develop, ASharedDeveloperGivesCorrectLinesOnTwoThreads) {
  VekZBV2Develop developer;
  ASSERT_EQ(bv2test::ReadBytes(&developer, bv2test::RandomKnowledgeBytes(3)), 0);
  ASSERT_EQ(developer.Begin(), 0);
  // Two different lines of different lengths, developed alone first.
  const int32_t counts[2] = {300, 1700};
  std::vector<std::vector<uint16_t>> rows[2];
  std::vector<_VEKZPIXEL64> alone[2];
  const uint16_t* window[2][7];
  for (int t = 0; t < 2; ++t) {
    rows[t] = RandomRows(counts[t], 1, 40 + t, 300);
    for (int k = 0; k < 7; ++k) window[t][k] = rows[t][static_cast<size_t>(k)].data();
    alone[t].resize(static_cast<size_t>(counts[t]));
    ASSERT_EQ(developer.DevelopLine(alone[t].data(), window[t], static_cast<T::_COLORADDRESS>(t), counts[t], 1), 0);
  }
  std::atomic<int> wrong{0};
  auto work = [&](int t) {
    std::vector<_VEKZPIXEL64> out(static_cast<size_t>(counts[t]));
    for (int i = 0; i < 1500; ++i) {
      if (developer.DevelopLine(out.data(), window[t], static_cast<T::_COLORADDRESS>(t), counts[t], 1) != 0 ||
          std::memcmp(out.data(), alone[t].data(), out.size() * sizeof(_VEKZPIXEL64)) != 0)
        ++wrong;
      // Each thread calls End at i = 0, 10, 20 and so on, 150 times in all, against the single
      // Begin above. That must neither stop the other thread's lines nor take the knowledge away.
      if (i % 10 == 0) developer.End();  // another stage's read ending between lines
    }
  };
  std::thread first(work, 0), second(work, 1);
  first.join();
  second.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(developer.End(), 0);
}

// ---- learning ----

TEST(BV2Scan, LearnedKnowledgeAndScanResultEqualTheModelAndRoundTrip) {
  BV2_REQUIRE_MODEL();
  const bv2test::ReferenceImage image = bv2test::MakeReference(26, 20, 77);
  std::vector<uint16_t> bgr;
  // The model reads three samples per pixel, without the fourth: 26 * 20 * 3 = 1560 values, 3120
  // bytes.
  for (const _VEKZPIXEL64& p : image.pixels) bgr.insert(bgr.end(), {p.b, p.g, p.r});
  BV2Model::Save("ref", bgr.data(), bgr.size() * 2);
  struct Case {
    int32_t low, high, allowance;
  };
  // The last case has its lower limit above the upper one; the scan and the model must treat that
  // alike.
  const Case cases[] = {{34, 819, 81}, {0, 400, 0}, {100, 50, 81}};
  BV2Model model;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string n = std::to_string(i);
    model.Add("learn " + BV2Model::Path("ref") + " " + BV2Model::Path("know" + n) + " " + BV2Model::Path("scan" + n) +
              " 26 20 " + std::to_string(cases[i].low) + " " + std::to_string(cases[i].high) + " " +
              std::to_string(cases[i].allowance));
  }
  ASSERT_TRUE(model.Run("learn"));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    VekZBV2Scan scan;
    // Both allowances are set before learning, because the judge patterns and scores gathered
    // during it depend on them.
    ASSERT_EQ(scan.SetJudgeAllowance(c.allowance), 0);
    ASSERT_EQ(scan.SetEstimateAllowance(c.low, c.high), 0);
    ASSERT_EQ(scan.Begin(), 0);
    ASSERT_EQ(bv2test::LearnImage(&scan, image), 0);
    VekZBV2Develop developer;
    ASSERT_EQ(developer.SetKnoledge(&scan), 0);
    const std::vector<unsigned char> knowledge = bv2test::WrittenBytes(developer);
    const std::vector<unsigned char> result = bv2test::WrittenBytes(scan);
    EXPECT_EQ(knowledge, BV2Model::Load("know" + std::to_string(i))) << "case " << i;
    EXPECT_EQ(result, BV2Model::Load("scan" + std::to_string(i))) << "case " << i;
    // Read and write again: the same bytes, and the same knowledge built from them.
    VekZBV2Scan again;
    ASSERT_EQ(bv2test::ReadBytes(&again, result), 0);
    EXPECT_EQ(bv2test::WrittenBytes(again), result);
    VekZBV2Develop rebuilt;
    ASSERT_EQ(rebuilt.SetKnoledge(&again), 0);
    EXPECT_EQ(bv2test::WrittenBytes(rebuilt), knowledge);
    VekZBV2Develop read;
    ASSERT_EQ(bv2test::ReadBytes(&read, knowledge), 0);
    EXPECT_EQ(bv2test::WrittenBytes(read), knowledge);
  }
}

TEST(BV2Scan, ScoresAndEstimates) {
  VekZBV2Scan scan;
  struct ScoreCase {
    int32_t low, high, d, score;
  };
  for (const ScoreCase& c : {ScoreCase{34, 819, 34, 256}, ScoreCase{34, 819, 35, 255}, ScoreCase{34, 819, 818, 0},
                             ScoreCase{34, 819, 819, 0}, ScoreCase{34, 819, 4095, 0}, ScoreCase{34, 819, 0, 256},
                             ScoreCase{500, 100, 500, 256}, ScoreCase{500, 100, 501, 0}}) {
    scan.SetEstimateAllowance(c.low, c.high);
    // Full points (256) up to low, none from high on, and a fall between them: 34 gives 256, 35
    // already 255, and 818 is down to 0. With low above high the low limit decides first, so 500
    // scores 256 though it is beyond 100, and 501 scores 0.
    EXPECT_EQ(scan.Score(c.d), c.score) << c.low << " " << c.high << " " << c.d;
  }
  EXPECT_EQ(scan.Combine(&scan), -1);
  EXPECT_EQ(scan.ScanLine(nullptr, T::CA_R, 0, nullptr), -1);

  struct EstimateCase {
    const char* name;
    std::vector<std::vector<int32_t>> samples;  // per sample, the score of every pattern
    uint16_t best;
    double estimate;
  };
  const EstimateCase cases[] = {
      // Pattern 1 scores 0 everywhere: estimate -512; pattern 0 wins with 200.
      {"never positive", {{200, 0}, {200, 0}}, 0, 200.0 * 0.95},
      {"tie takes the lower number", {{0, 100, 100}, {0, 100, 100}}, 1, 100.0 * 0.95},
      // All NG for every pattern: 0.95 x -512 less 25 x 100.
      {"all NG", {{0, 0}, {0, 0}}, 0, -512.0 * 0.95 - 2500.0},
  };
  for (const EstimateCase& c : cases) {
    VekZBV2StoreDevelopPattern store;
    uint16_t best = 99;
    EXPECT_EQ(store.GetMaxEstimatePatternNo(&best, nullptr, nullptr, 512, 25), -1);
    for (const auto& s : c.samples) {
      ASSERT_EQ(store.Begin(static_cast<uint16_t>(s.size())), 0);
      for (size_t i = 0; i < s.size(); ++i) store.AddPoint(static_cast<uint16_t>(i), s[i]);
      store.End();
    }
    // The first sample fixes the number of patterns: after samples of 2 patterns a Begin with 3 is
    // refused, and the estimate below still comes out of the samples already stored.
    EXPECT_EQ(store.Begin(static_cast<uint16_t>(c.samples[0].size() + 1)), -1) << c.name;
    // Three entries are enough for the widest case. Zero priors add nothing, which leaves the
    // factor 0.95 on the samples' mean in the expected values: 200 * 0.95 = 190.
    const int32_t prior[3] = {0, 0, 0};
    double estimate = 0.0;
    ASSERT_EQ(store.GetMaxEstimatePatternNo(&best, prior, &estimate, 512, 25), 0);
    EXPECT_EQ(best, c.best) << c.name;
    EXPECT_DOUBLE_EQ(estimate, c.estimate) << c.name;
  }
}

TEST(BV2Scan, ScanResultsAreCheckedBeforeUse) {
  const bv2test::ReferenceImage image = bv2test::MakeReference(14, 12, 4);
  VekZBV2Scan scan;
  int16_t status = 0;
  EXPECT_TRUE(bv2test::WrittenBytes(scan, &status).empty());
  EXPECT_EQ(status, -1);  // nothing begun
  VekZBV2Develop developer;
  EXPECT_EQ(developer.SetKnoledge(&scan), -1);
  EXPECT_EQ(developer.Begin(), -1);
  ASSERT_EQ(scan.Begin(), 0);
  ASSERT_EQ(bv2test::LearnImage(&scan, image), 0);
  const std::vector<unsigned char> good = bv2test::WrittenBytes(scan);
  // The first R/B record with samples: its develop pattern count sits 4 bytes after its count.
  size_t first = 4;
  while (good[first] == 0 && good[first + 1] == 0) first += 4;
  std::vector<unsigned char> wrongM = good;
  // The search above can step by 4 because a record without samples is its count alone, so first
  // stops at the start of a record. An R/B site has 15 develop patterns, 0..14, which makes 16 one
  // too many.
  bv2test::PutLE32(&wrongM, first + 4, 16);
  std::vector<unsigned char> hugeM = good;
  // A count far beyond what the file holds: the read has to end in -1 and not in an attempt to
  // take in that many.
  bv2test::PutLE32(&hugeM, first + 4, 0x7fffffff);
  std::vector<unsigned char> wrongN = good;
  bv2test::PutLE32(&wrongN, 0, 255);
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    int16_t status;
  };
  const Case cases[] = {{"good", good, 0},
                        {"cut", std::vector<unsigned char>(good.begin(), good.end() - 3), -1},
                        {"16 develop patterns", wrongM, -1},
                        {"huge develop pattern count", hugeM, -1},
                        {"255 judge patterns", wrongN, -1}};
  for (const Case& c : cases) {
    VekZBV2Scan read;
    EXPECT_EQ(bv2test::ReadBytes(&read, c.bytes), c.status) << c.name;
  }
}

}  // namespace

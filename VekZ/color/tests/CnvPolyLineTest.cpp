// The tone curve: storing points, conversion, derived curves, the ini and text forms.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <csignal>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "VekZCnvPolyLine.h"
#include "VekZCnvPolyLineHS.h"
#include "VekZFile.h"
#include "VekZFileTesting.h"
#include "VekZIniFileIO.h"
#include "VekZStorageMemory.h"
#include "TestSkip.h"

namespace {

VekZCnvPolyLine Curve(std::vector<_VEKZVECTOR2> pts, uint8_t sort = 0) {
  VekZCnvPolyLine c;
  EXPECT_EQ(c.SetPoint(pts.data(), static_cast<int32_t>(pts.size()), sort), 0);
  return c;
}

std::vector<_VEKZVECTOR2> Points(const VekZCnvPolyLine& c) {
  return std::vector<_VEKZVECTOR2>(c.GetPoints(), c.GetPoints() + c.GetCount());
}

void ExpectPoints(const VekZCnvPolyLine& c, const std::vector<_VEKZVECTOR2>& want) {
  ASSERT_EQ(c.GetCount(), static_cast<int32_t>(want.size()));
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_DOUBLE_EQ(c.GetPoint(static_cast<int32_t>(i)).x, want[i].x) << i;
    EXPECT_DOUBLE_EQ(c.GetPoint(static_cast<int32_t>(i)).y, want[i].y) << i;
  }
}

std::string Text(VekZStorageMemoryWrite& s) {
  return std::string(reinterpret_cast<const char*>(s.GetPointer()), static_cast<size_t>(s.GetLength()));
}

TEST(CnvPolyLine, SetPointRefusesOnePointAndEmptiesWithNone) {
  VekZCnvPolyLine c = Curve({{0, 0}, {1, 2}});
  const _VEKZVECTOR2 one = {5, 5};
  EXPECT_EQ(c.SetPoint(&one, 1, 1), -1);
  EXPECT_EQ(c.SetPoint(&one, -3, 1), -1);
  ExpectPoints(c, {{0, 0}, {1, 2}});
  EXPECT_EQ(c.SetPoint(nullptr, 0, 0), 0);
  EXPECT_EQ(c.GetCount(), 0);
}

TEST(CnvPolyLine, FewerThanTwoPointsIsTheIdentity) {
  VekZCnvPolyLine c;
  for (double x : {-3.0, 0.5, 7.0}) {
    EXPECT_EQ(c.Convert(x, 0), x);
    EXPECT_EQ(c.Convert(x, 1), x);
    EXPECT_EQ(c.ConvertSpline(x, 0.01, 1), x);
  }
}

struct ConvertCase {
  double x;
  uint8_t clamp;
  double y;
};

TEST(CnvPolyLine, ConvertEndsAndClamp) {
  const VekZCnvPolyLine c = Curve({{0, 0}, {1, 2}});
  for (const ConvertCase& k : {ConvertCase{2, 0, 4}, ConvertCase{2, 1, 2}, ConvertCase{0.75, 1, 1},
                               ConvertCase{0.25, 0, 0.5}, ConvertCase{-1, 0, -2}, ConvertCase{-1, 1, 0}}) {
    EXPECT_DOUBLE_EQ(c.Convert(k.x, k.clamp), k.y) << k.x << " clamp " << int(k.clamp);
  }
  EXPECT_DOUBLE_EQ(c.ConvertSpline(2, 0.01, 1), 1);
  // Two points make no cubic spline: the straight line through them is used.
  EXPECT_DOUBLE_EQ(c.ConvertSpline(0.25, 0.01, 0), 0.5);
  EXPECT_DOUBLE_EQ(c.ConvertSpline(0.25, 0.01, 1), 0.5);
}

TEST(CnvPolyLine, EndRunsOfEqualX) {
  // A leading run takes its smallest y inside; a trailing run its largest.
  ExpectPoints(Curve({{0, 0.5}, {0, 0.2}, {1, 1}}), {{0, 0.5}, {0, 0.2}, {1, 1}});
  ExpectPoints(Curve({{0, 0.2}, {0, 0.5}, {1, 1}}), {{0, 0.2}, {0, 0.2}, {1, 1}});
  const VekZCnvPolyLine up = Curve({{0, 0.5}, {0, 0.2}, {1, 1}});
  EXPECT_DOUBLE_EQ(up.Convert(0, 0), 0.2);
  EXPECT_DOUBLE_EQ(up.Convert(-1, 0), 0.5);
  const VekZCnvPolyLine top = Curve({{0, 0}, {1, 0.3}, {1, 0.8}});
  ExpectPoints(top, {{0, 0}, {1, 0.8}, {1, 0.8}});
  EXPECT_DOUBLE_EQ(top.Convert(1, 0), 0.8);
  EXPECT_DOUBLE_EQ(top.Convert(3, 0), 0.8);
  EXPECT_DOUBLE_EQ(top.Convert(0.5, 0), 0.4);
}

// Copies hold the source's points until one of them changes: a change of either, with as
// many points as before (written in place when the array is a curve's own), never shows in
// the other.
TEST(CnvPolyLine, CopiesKeepTheirPointsWhenEitherChanges) {
  const std::vector<_VEKZVECTOR2> first = {{0, 0}, {0.5, 0.25}, {1, 1}};
  const std::vector<_VEKZVECTOR2> second = {{0, 1}, {0.5, 0.75}, {1, 0}};
  enum class Make { kConstructor, kShare };
  enum class Change { kSource, kCopy };
  for (const Make make : {Make::kConstructor, Make::kShare}) {
    for (const Change change : {Change::kSource, Change::kCopy}) {
      SCOPED_TRACE(testing::Message() << "share " << (make == Make::kShare) << " copy changes " << (change == Change::kCopy));
      VekZCnvPolyLine source = Curve(first);
      VekZCnvPolyLine shared;
      if (make == Make::kShare) shared.Share(source);
      VekZCnvPolyLine constructed(source);
      VekZCnvPolyLine& copy = make == Make::kShare ? shared : constructed;
      ExpectPoints(copy, first);
      VekZCnvPolyLine& changed = change == Change::kSource ? source : copy;
      const VekZCnvPolyLine& kept = change == Change::kSource ? copy : source;
      ASSERT_EQ(changed.SetPoint(second.data(), 3, 0), 0);
      ExpectPoints(changed, second);
      ExpectPoints(kept, first);
      EXPECT_DOUBLE_EQ(kept.Convert(0.75, 0), 0.625);
      EXPECT_DOUBLE_EQ(changed.Convert(0.75, 0), 0.375);
    }
  }
  VekZCnvPolyLine source = Curve({{0, 0}, {1, 1}, {2, 4}});
  VekZCnvPolyLine copy(source);
  // Emptying the source leaves the copy whole; sharing an empty curve empties.
  VekZCnvPolyLine other(copy);
  copy.SetPoint(nullptr, 0, 0);
  ExpectPoints(other, {{0, 0}, {1, 1}, {2, 4}});
  other.Share(copy);
  EXPECT_EQ(other.GetCount(), 0);
  EXPECT_EQ(other.Convert(0.3, 0), 0.3);
}

// Curves of byte tables (the cameras' tone tables): the points the former per-caller form
// made, shared or not, through an order of tables that stores, finds and overruns what is
// kept, with tables alike but for their length or one byte; a curve that changes never
// changes the kept points another call is given.
TEST(CnvPolyLine, ByteTablesGiveThePointsOfTheirBytes) {
  auto former = [](const std::vector<uint8_t>& v) {
    const int32_t n = static_cast<int32_t>(v.size());
    std::vector<_VEKZVECTOR2> pts(v.size());
    for (int32_t i = 0; i < n; ++i) pts[static_cast<size_t>(i)] = {i / double(n - 1), v[static_cast<size_t>(i)] / 255.0};
    return Curve(pts);
  };
  auto table = [](size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t r = seed * 2654435761u + 7;
    for (uint8_t& b : v) {
      r = r * 1664525u + 1013904223u;
      b = static_cast<uint8_t>(r >> 24);
    }
    return v;
  };
  std::vector<std::vector<uint8_t>> tables = {{0, 255}, {255, 0, 128}};
  for (uint32_t seed = 0; seed < 9; ++seed) tables.push_back(table(4096, seed));
  tables.push_back(tables[2]);
  tables.back()[4095] ^= 1;  // the last byte differs
  tables.push_back(tables[2]);
  tables.back()[2048] ^= 0x80;  // a middle byte differs
  tables.push_back(std::vector<uint8_t>(tables[2].begin(), tables[2].end() - 1));  // one byte shorter
  tables.push_back({1, 2, 3, 4, 5, 6, 7});
  tables.push_back({1, 2, 3, 4, 5, 6, 7, 0});  // one zero more, in the same word
  tables.push_back(table(9, 3));
  const size_t kCount = tables.size();
  std::vector<size_t> order;
  for (size_t i = 0; i < kCount; ++i) order.push_back(i);
  for (size_t i : {2, 11, 2, 12, 13, 2, 14, 15, 0, 1, 15, 16, 0}) order.push_back(i);
  for (const bool share : {true, false}) {
    VekZCnvPolyLine::s_bShareByteTables = share;
    for (size_t at : order) {
      SCOPED_TRACE(testing::Message() << "share " << share << " table " << at);
      const std::vector<uint8_t>& v = tables[at];
      const VekZCnvPolyLine want = former(v);
      VekZCnvPolyLine c;
      ASSERT_EQ(c.SetByteTable(v.data(), static_cast<int32_t>(v.size())), 0);
      ASSERT_EQ(c.GetCount(), want.GetCount());
      EXPECT_EQ(0, std::memcmp(c.GetPoints(), want.GetPoints(), sizeof(_VEKZVECTOR2) * v.size()));
      // The curve changed in place (as many points) and emptied: the next call's points stay.
      std::vector<_VEKZVECTOR2> other(v.size(), _VEKZVECTOR2{0.5, 0.5});
      for (size_t i = 0; i < other.size(); ++i) other[i].x = double(i);
      ASSERT_EQ(c.SetPoint(other.data(), static_cast<int32_t>(other.size()), 0), 0);
      VekZCnvPolyLine again;
      ASSERT_EQ(again.SetByteTable(v.data(), static_cast<int32_t>(v.size())), 0);
      EXPECT_EQ(0, std::memcmp(again.GetPoints(), want.GetPoints(), sizeof(_VEKZVECTOR2) * v.size()));
      EXPECT_DOUBLE_EQ(again.Convert(0.3, 0), want.Convert(0.3, 0));
      again.SetPoint(nullptr, 0, 0);
      VekZCnvPolyLine third;
      ASSERT_EQ(third.SetByteTable(v.data(), static_cast<int32_t>(v.size())), 0);
      EXPECT_EQ(0, std::memcmp(third.GetPoints(), want.GetPoints(), sizeof(_VEKZVECTOR2) * v.size()));
    }
    // Refusals leave the curve as it was; no bytes empty it, as SetPoint does.
    const uint8_t one[1] = {7};
    VekZCnvPolyLine c = Curve({{0, 0}, {1, 1}});
    EXPECT_EQ(c.SetByteTable(one, 1), -1);
    EXPECT_EQ(c.SetByteTable(one, -3), -1);
    EXPECT_EQ(c.SetByteTable(nullptr, 4), -1);
    ExpectPoints(c, {{0, 0}, {1, 1}});
    EXPECT_EQ(c.SetByteTable(nullptr, 0), 0);
    EXPECT_EQ(c.GetCount(), 0);
  }
  VekZCnvPolyLine::s_bShareByteTables = true;
}

// Several threads make the curves of the same few tables at once: each gets its table's points.
TEST(CnvPolyLine, ByteTablesFromSeveralThreads) {
  std::vector<std::vector<uint8_t>> tables;
  for (int t = 0; t < 12; ++t) {
    std::vector<uint8_t> v(4096);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>((i * (t + 1)) >> 4);
    tables.push_back(v);
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      for (int round = 0; round < 40; ++round) {
        const std::vector<uint8_t>& v = tables[static_cast<size_t>((round * 5 + k) % 12)];
        VekZCnvPolyLine c;
        if (c.SetByteTable(v.data(), 4096) != 0 || c.GetCount() != 4096) {
          ++wrong;
          continue;
        }
        for (int32_t i = 0; i < 4096; i += 97)
          if (c.GetPoint(i).x != i / 4095.0 || c.GetPoint(i).y != v[static_cast<size_t>(i)] / 255.0) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(CnvPolyLine, SortingByBothMethods) {
  for (int n : {15, 16, 200}) {
    std::vector<_VEKZVECTOR2> pts;
    for (int i = 0; i < n; ++i) pts.push_back({double((i * 7919) % n), double(i)});
    const VekZCnvPolyLine c = Curve(pts, 1);
    for (int i = 0; i + 1 < n; ++i) EXPECT_LE(c.GetPoint(i).x, c.GetPoint(i + 1).x);
  }
  // Not-a-number x values sort to the end instead of upsetting the sort.
  std::vector<_VEKZVECTOR2> pts;
  for (int i = 0; i < 40; ++i) pts.push_back({i % 3 ? double(40 - i) : std::nan(""), 1});
  VekZCnvPolyLine c = Curve(pts, 1);
  EXPECT_TRUE(std::isnan(c.GetPoint(39).x));
  EXPECT_FALSE(std::isnan(c.GetPoint(0).x));
}

// Long sorts are kept and given again for the same points: each result is the order a fresh
// std::sort gives, equal x included (their y tell the kept orders apart).
TEST(CnvPolyLine, KeptSortsGiveTheOrderOfAFreshSort) {
  auto less = [](const _VEKZVECTOR2& a, const _VEKZVECTOR2& b) {
    const bool na = std::isnan(a.x), nb = std::isnan(b.x);
    if (na || nb) return !na && nb;
    return a.x < b.x;
  };
  // Tone-table-like points: runs of equal x in shuffled order, the ends unique (no end runs).
  auto table = [](int n, int levels, int seed) {
    std::vector<_VEKZVECTOR2> pts;
    uint32_t r = static_cast<uint32_t>(seed) * 2654435761u + 1;
    for (int i = 0; i < n; ++i) {
      r = r * 1664525u + 1013904223u;
      pts.push_back({1.0 + double((r >> 8) % static_cast<uint32_t>(levels)), i / double(n - 1)});
    }
    pts[0].x = 0;
    pts[static_cast<size_t>(n) - 1].x = double(levels) + 1;
    return pts;
  };
  std::vector<std::vector<_VEKZVECTOR2>> inputs;
  for (int seed = 0; seed < 6; ++seed) inputs.push_back(table(4096, 256, seed));
  inputs.push_back(table(300, 7, 9));
  inputs.push_back(table(20000, 64, 3));  // longer than what is kept
  // The first input with one y changed, near the end.
  inputs.push_back(inputs[0]);
  inputs.back()[4094].y += 1e-9;
  // An order that stores, finds, fills and overruns what is kept; the twin right after the
  // first input, and again once the first has been pushed out.
  for (size_t at : {0, 8, 0, 1, 2, 3, 4, 5, 0, 8, 6, 7, 1, 7, 8, 0, 8}) {
    const std::vector<_VEKZVECTOR2>& in = inputs[at];
    std::vector<_VEKZVECTOR2> want = in;
    std::sort(want.begin(), want.end(), less);
    const VekZCnvPolyLine c = Curve(in, 1);
    ASSERT_EQ(c.GetCount(), static_cast<int32_t>(want.size()));
    EXPECT_EQ(0, std::memcmp(c.GetPoints(), want.data(), sizeof(_VEKZVECTOR2) * want.size()))
        << "input " << at;
    // The reverse of a curve sorts the swapped points the same way.
    std::vector<_VEKZVECTOR2> swapped;
    for (const _VEKZVECTOR2& p : in) swapped.push_back({p.y, p.x});
    VekZCnvPolyLine reverse;
    ASSERT_EQ(reverse.SetReverse(Curve(swapped)), 0);
    EXPECT_EQ(0, std::memcmp(reverse.GetPoints(), want.data(), sizeof(_VEKZVECTOR2) * want.size()))
        << "reverse, input " << at;
  }
}

TEST(CnvPolyLine, SearchFromAnyHintGivesTheSameValue) {
  std::vector<_VEKZVECTOR2> pts;
  for (int i = 0; i <= 50; ++i) pts.push_back({i * 0.02, std::sin(i * 0.1)});
  const VekZCnvPolyLine c = Curve(pts);
  VekZCnvPolyLineHS fast;
  ASSERT_EQ(fast.Set(c), 0);
  // Jumping around exercises every direction of the search; the fast curve is the reference.
  for (double x = -0.3; x < 1.3; x += 0.0731) {
    for (double y : {x, 1 - x, 0.5, x}) {
      EXPECT_NEAR(c.Convert(y, 0), fast.Convert(y), 1e-12) << y;
    }
  }
  VekZCnvPolyLineHS empty;
  ASSERT_EQ(empty.Set(VekZCnvPolyLine()), 0);
  EXPECT_EQ(empty.Convert(0.3), 0.3);
}

// A run of conversions gives what one call per value gives, bit for bit, and leaves the
// curve's search where the single calls leave it: rising, falling and jumping inputs (not a
// number and the infinities among them), with and without the clamp, through a smooth curve,
// one with runs of equal x, one with points out of order, and curves of two, one and no points.
TEST(CnvPolyLine, ConvertRunEqualsOneConversionPerValue) {
  std::vector<_VEKZVECTOR2> smooth;
  for (int i = 0; i <= 50; ++i) smooth.push_back({i * 0.02, std::sin(i * 0.1)});
  const std::vector<std::vector<_VEKZVECTOR2>> curves = {
      smooth,
      {{0, 0.2}, {0, 0.5}, {0.3, 0.4}, {0.3, 0.9}, {0.3, 0.1}, {1, 1.2}},
      {{0, 0}, {0.7, 0.3}, {0.2, 0.8}, {0.5, -0.1}, {1, 1}},
      {{0.1, 0.3}, {0.9, 0.6}},
      {{0.5, 0.5}},
      {}};
  std::vector<double> xs;
  for (double x = -0.3; x < 1.3; x += 0.0173) xs.push_back(x);
  for (double x = 1.3; x > -0.3; x -= 0.0291) xs.push_back(x);
  for (double x = -0.3; x < 1.3; x += 0.0731)
    for (double y : {x, 1 - x, 0.5}) xs.push_back(y);
  for (double y : {std::nan(""), HUGE_VAL, -HUGE_VAL, 0.0, 1.0}) xs.push_back(y);
  for (size_t k = 0; k < curves.size(); ++k)
    for (const uint8_t clamp : {0, 1}) {
      VekZCnvPolyLine one, run;
      one.SetPoint(curves[k].empty() ? nullptr : curves[k].data(), static_cast<int32_t>(curves[k].size()), 0);
      run.SetPoint(curves[k].empty() ? nullptr : curves[k].data(), static_cast<int32_t>(curves[k].size()), 0);
      std::vector<double> got(xs.size() + 1, -7);
      // In pieces, so that each piece starts from the search the piece before left.
      for (size_t start = 0; start < xs.size(); start += 37) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(37, xs.size() - start));
        run.ConvertRun(xs.data() + start, got.data() + start, n, clamp);
      }
      run.ConvertRun(xs.data(), got.data(), 0, clamp);
      for (size_t i = 0; i < xs.size(); ++i) {
        const double want = one.Convert(xs[i], clamp);
        EXPECT_TRUE(std::memcmp(&want, &got[i], sizeof want) == 0)
            << "curve " << k << " clamp " << int(clamp) << " x " << xs[i] << ": " << want << " against " << got[i];
      }
      EXPECT_EQ(got.back(), -7) << "written past the run";
      EXPECT_EQ(one.Convert(0.61, clamp), run.Convert(0.61, clamp)) << "curve " << k;
    }
}

TEST(CnvPolyLine, ConcurrentConversionsThroughOneCurve) {
  std::vector<_VEKZVECTOR2> pts;
  for (int i = 0; i <= 256; ++i) pts.push_back({i / 256.0, std::pow(i / 256.0, 0.45)});
  const VekZCnvPolyLine c = Curve(pts);
  std::vector<double> expected(1000);
  for (int i = 0; i < 1000; ++i) expected[i] = c.Convert(i / 1000.0, 1);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        const int k = (i * (t + 3)) % 1000;
        if (c.Convert(k / 1000.0, 1) != expected[k]) ++wrong;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(CnvPolyLine, CompositionInverseAndSolve) {
  const VekZCnvPolyLine identity = Curve({{0, 0}, {1, 1}});
  const VekZCnvPolyLine inner = Curve({{0, 0}, {1, 2}});
  ExpectPoints(identity * inner, {{0, 0}, {0, 0}, {0.5, 1}, {1, 2}});
  ExpectPoints(VekZCnvPolyLine() * inner, {{0, 0}, {1, 2}});
  ExpectPoints(inner * VekZCnvPolyLine(), {{0, 0}, {1, 2}});
  // A composition evaluates as the two curves in turn.
  const VekZCnvPolyLine a = Curve({{0, 0}, {0.3, 0.5}, {1, 1}});
  const VekZCnvPolyLine b = Curve({{0, 0.1}, {0.6, 0.4}, {1, 0.9}});
  const VekZCnvPolyLine ab = a * b;
  for (double x = 0; x <= 1; x += 0.05) EXPECT_NEAR(ab.Convert(x, 0), a.Convert(b.Convert(x, 0), 0), 1e-12);
  VekZCnvPolyLine r;
  ASSERT_EQ(r.SetReverse(a), 0);
  for (double x = 0; x <= 1; x += 0.05) EXPECT_NEAR(r.Convert(a.Convert(x, 0), 0), x, 1e-12);
  EXPECT_EQ(r.SetReverse(VekZCnvPolyLine()), 0);
  EXPECT_EQ(r.GetCount(), 0);
  VekZCnvPolyLine solved;
  ASSERT_EQ(VekZCnvPolyLine::Solve(&solved, b, a), 0);
  for (double x = 0; x <= 1; x += 0.05) EXPECT_NEAR(a.Convert(solved.Convert(x, 0), 0), b.Convert(x, 0), 1e-12);
  ASSERT_EQ(VekZCnvPolyLine::Solve(&solved, b, VekZCnvPolyLine()), 0);
  ExpectPoints(solved, Points(b));
  EXPECT_EQ(VekZCnvPolyLine::Solve(nullptr, b, a), -1);
}

TEST(CnvPolyLine, ScalingShadingAndAdding) {
  const VekZCnvPolyLine a = Curve({{0, 0.5}, {1, 0.25}, {2, 1}});
  VekZCnvPolyLine s;
  ASSERT_EQ(s.Set(a, 2, 3), 0);
  ExpectPoints(s, {{0, 1.5}, {2, 0.75}, {4, 3}});
  ASSERT_EQ(s.Set(a, -1, 1), 0);
  ExpectPoints(s, {{-2, 1}, {-1, 0.25}, {0, 0.5}});
  ASSERT_EQ(s.SetForShading(a, 1), 0);
  ExpectPoints(s, Points(a));
  ASSERT_EQ(s.SetForShading(a, 0), 0);
  for (const _VEKZVECTOR2& p : Points(s)) EXPECT_EQ(p.y, 1);
  VekZCnvPolyLine empty;
  const _VEKZVECTOR2 more[2] = {{0.5, 9}, {3, 9}};
  EXPECT_EQ(empty.AddPoint(more, 2), -1);
  EXPECT_EQ(s.AddPoint(nullptr, 2), -1);
  VekZCnvPolyLine grown = Curve(Points(a));
  ASSERT_EQ(grown.AddPoint(more, 2), 0);
  ExpectPoints(grown, {{0, 0.5}, {0.5, 9}, {1, 0.25}, {2, 1}, {3, 9}});
}

TEST(CnvPolyLine, ComparisonsAndMonotony) {
  const VekZCnvPolyLine a = Curve({{0, 0}, {0.5, 0.7}, {1, 1}});
  const VekZCnvPolyLine b = Curve({{0, 0}, {0.5 * (1 + 1e-12), 0.7 * (1 - 1e-12)}, {1, 1}});
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a.IsEqualConvert(b, 1));
  EXPECT_TRUE(a.IsEqualConvert(VekZCnvPolyLine(), 1));
  EXPECT_FALSE(a == VekZCnvPolyLine());
  EXPECT_TRUE(VekZCnvPolyLine() == VekZCnvPolyLine());
  EXPECT_FALSE(a.IsEqualConvert(Curve({{0, 0}, {0.5, 0.6}, {1, 1}}), 0));
  EXPECT_TRUE(a.IsLinearPoints());
  EXPECT_TRUE(Curve({{0, 1}, {1, 1}, {2, 0}}).IsLinearPoints());
  EXPECT_FALSE(Curve({{0, 0}, {1, 1}, {2, 1}}).IsLinearPoints());
}

TEST(CnvPolyLine, SplineConversion) {
  const VekZCnvPolyLine c = Curve({{0, 0}, {0.25, 0.4}, {0.5, 0.6}, {1, 1}});
  EXPECT_NEAR(c.ConvertSpline(0.25, 0.01, 0), 0.4, 1e-9);
  EXPECT_TRUE(c.IsSplineReady());
  EXPECT_EQ(c.ConvertSpline(-1, 0.01, 1), 0);
  EXPECT_EQ(c.ConvertSpline(2, 0.01, 1), 1);
  // Below the first point without clamp: the line through the end and a point just inside.
  const double y = c.ConvertSpline(-0.1, 0.01, 0);
  EXPECT_LT(y, 0);
}

TEST(CnvPolyLine, IniFormRoundTripAndRefusals) {
  const VekZCnvPolyLine a = Curve({{0, 0}, {0.5, 0.123456789012345}, {1, 1}});
  VekZIniFileIO ini;
  ASSERT_EQ(a.Write(&ini, "Tone", "Count", "Points"), 0);
  VekZCnvPolyLine b;
  ASSERT_EQ(b.Read(&ini, "Tone", "Count", "Points"), 0);
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a.Write(nullptr, "Tone", "Count", "Points"), -1);
  EXPECT_EQ(b.Read(&ini, "Missing", "Count", "Points"), -1);

  struct Bad {
    const char* text;
  };
  for (const Bad& bad : {Bad{"[T]\nCount=3\nPoints=0,0,1,1\n"}, Bad{"[T]\nCount=0\nPoints=\n"},
                         Bad{"[T]\nCount=1\nPoints=0,0\n"}, Bad{"[T]\nCount=2,2\nPoints=0,0,1,1\n"},
                         Bad{"[T]\nCount=2000000000\nPoints=0,0,1,1\n"}, Bad{"[T]\nPoints=0,0,1,1\n"}}) {
    VekZStorageMemBrowse view(bad.text, static_cast<uint32_t>(strlen(bad.text)));
    VekZIniFileIO doc;
    ASSERT_EQ(doc.Read(&view), 0);
    VekZCnvPolyLine c = Curve({{0, 0.5}, {1, 0.5}});
    EXPECT_EQ(c.Read(&doc, "T", "Count", "Points"), -1) << bad.text;
    ExpectPoints(c, {{0, 0.5}, {1, 0.5}});
  }
  // An empty curve writes only its count; reading that back fails.
  VekZIniFileIO emptyDoc;
  ASSERT_EQ(VekZCnvPolyLine().Write(&emptyDoc, "E", "Count", "Points"), 0);
  VekZString value;
  EXPECT_NE(emptyDoc.GetSection(0)->SearchItem("Points", &value, nullptr), 0);
  EXPECT_EQ(b.Read(&emptyDoc, "E", "Count", "Points"), -1);
}

TEST(CnvPolyLine, TextFormWritesSixDecimalsInTheCLocale) {
  const VekZCnvPolyLine a = Curve({{0, 0}, {0.1234567, 1}});
  VekZStorageMemoryWrite out;
  ASSERT_EQ(a.WriteToTextFile(&out, nullptr), 0);
  EXPECT_EQ(Text(out), "VekZCnvPolyLine=2\r\n0.000000, 0.000000\n0.123457, 1.000000\n");
  VekZStorageMemoryWrite custom;
  ASSERT_EQ(a.WriteToTextFile(&custom, "NonLinearG="), 0);
  EXPECT_EQ(Text(custom).substr(0, 14), "NonLinearG=2\r\n");
}

struct TextCase {
  const char* text;
  int16_t status;
  int32_t count;  // points afterwards (the curve starts with 2)
};

TEST(CnvPolyLine, TextFormReading) {
  const TextCase cases[] = {
      {"VekZCnvPolyLine=3\r\n0, 0\n0.5 ,\t0.25\n1\t1\n", 0, 3},  // blanks, commas, tabs between
      {"vekzcnvpolyline=2\r\n0, 0\n1, 1\n", 0, 2},               // header case ignored
      {"\r\n\r\nVekZCnvPolyLine=2\r\n\r\n0, 0\n\n1, 1\n", 0, 2},  // empty lines skipped
      {"VekZCnvPolyLine=1\r\n0, 0\n", 0, 0},                     // below 2: emptied
      {"VekZCnvPolyLine=-5\r\n", 0, 0},
      {"VekZCnvPolyLine=40000\r\n0, 0\n1, 1\n", -1, 2},  // too many
      {"VekZCnvPolyLine=3\r\n0, 0\n1, 1\n", -1, 2},      // too few lines
      {"VekZCnvPolyLine=2\r\n0, 0\n1\n", -1, 2},         // one number
      {"VekZCnvPolyLine=2\r\n0, 0\n1x1\n", -1, 2},       // no separator
      {"VekZCnvPolyLine=x\r\n", -1, 2},
      {"Other=2\r\n0, 0\n1, 1\n", -1, 2},
      {"", -1, 2},
  };
  for (const TextCase& k : cases) {
    VekZStorageMemBrowse view(k.text, static_cast<uint32_t>(strlen(k.text)));
    VekZCnvPolyLine c = Curve({{0, 0.5}, {1, 0.5}});
    EXPECT_EQ(c.ReadFromTextFile(&view, nullptr), k.status) << k.text;
    EXPECT_EQ(c.GetCount(), k.count) << k.text;
  }
  // A block written reads back; the storage is left behind the block.
  const VekZCnvPolyLine a = Curve({{0, 0}, {0.3, 0.7}, {1, 1}});
  VekZStorageMemoryWrite out;
  a.WriteToTextFile(&out, "First=");
  a.WriteToTextFile(&out, "Second=");
  VekZStorageMemBrowse view(out.GetPointer(), static_cast<uint32_t>(out.GetLength()));
  VekZCnvPolyLine b, c;
  ASSERT_EQ(b.ReadFromTextFile(&view, "First="), 0);
  ASSERT_EQ(c.ReadFromTextFile(&view, "Second="), 0);
  EXPECT_TRUE(a == c);
}

TEST(CnvPolyLine, TextFormToAFileReplacesIt) {
  const std::string path = std::string(TAVRIN_BINARY_DIR) + "/color_curve_text.txt";
  {
    std::ofstream old(path);
    old << "an older and much longer content that must not survive the write\n";
  }
  const VekZCnvPolyLine a = Curve({{0, 0}, {0.5, 0.25}});
  const VekZFileSpecify spec(path.c_str());
  ASSERT_EQ(a.WriteToTextFile(spec.GetMacFileSpec(), "Curve="), 0);
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "Curve=2\r\n0.000000, 0.000000\n0.500000, 0.250000\n");
  std::remove(path.c_str());
}

// A file the text did not reach whole is a failure: a write refused by the volume (here the
// file size limit) and a close that reports a lost write.
TEST(CnvPolyLine, TextFormToAFileReportsWriteAndCloseFailures) {
  const std::string path = std::string(TAVRIN_BINARY_DIR) + "/color_curve_failing.txt";
  const VekZCnvPolyLine a = Curve({{0, 0}, {0.5, 0.25}, {1, 1}});
  const VekZFileSpecify spec(path.c_str());

  struct rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 12;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  const int16_t refused = a.WriteToTextFile(spec.GetMacFileSpec(), "Curve=");
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_NE(0, refused) << "a write the volume refused was reported as success";

  vekzfiletesting::FailNextClose(-36);
  const int16_t lost = a.WriteToTextFile(spec.GetMacFileSpec(), "Curve=");
  vekzfiletesting::FailNextClose(0);
  EXPECT_NE(0, lost) << "a failed close was reported as success";
  EXPECT_EQ(0, a.WriteToTextFile(spec.GetMacFileSpec(), "Curve="));
  std::remove(path.c_str());
}

TEST(CnvPolyLine, TextFormInAnotherLocaleStaysCLocale) {
  const char* names[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "fr_FR"};
  const char* set = nullptr;
  for (const char* n : names) {
    if ((set = setlocale(LC_NUMERIC, n))) break;
  }
  if (!set) TAVRIN_SKIP_OR_FAIL("no locale with a decimal comma is installed (Debian locales)");
  const VekZCnvPolyLine a = Curve({{0, 0}, {0.5, 0.25}});
  VekZStorageMemoryWrite out;
  a.WriteToTextFile(&out, nullptr);
  VekZStorageMemBrowse view(out.GetPointer(), static_cast<uint32_t>(out.GetLength()));
  VekZCnvPolyLine b;
  const int16_t status = b.ReadFromTextFile(&view, nullptr);
  setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(Text(out), "VekZCnvPolyLine=2\r\n0.000000, 0.000000\n0.500000, 0.250000\n");
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(a == b);
}

}  // namespace

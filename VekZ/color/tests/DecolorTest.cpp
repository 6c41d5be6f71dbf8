// Palette reduction: tables, palette entries, the preparation's hand-out, the scan, the
// nearest search and the two mappings, driven through callbacks over small images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "VekZDecolor.h"
#include "VekZStatus.h"

namespace {

// The image the callbacks read: three channel bytes and a weight per pixel, row by row.
struct DecolorImage {
  int32_t width = 0, height = 0;
  std::vector<int32_t> c1, c2, c3, weight;
  std::vector<int32_t> index;  // what the write callback received
  int32_t failWriteAt = -1;
};
DecolorImage g_img;

int32_t ImgRead(int32_t x, int32_t y, int32_t* a, int32_t* b, int32_t* c) {
  const size_t i = static_cast<size_t>(y) * g_img.width + x;
  *a = g_img.c1[i], *b = g_img.c2[i], *c = g_img.c3[i];
  return g_img.weight[i];
}

int32_t ImgWrite(int32_t x, int32_t y, int32_t index) {
  const size_t i = static_cast<size_t>(y) * g_img.width + x;
  if (static_cast<int32_t>(i) == g_img.failWriteAt) return 1;
  g_img.index[i] = index;
  return 0;
}

void SetImage(int32_t w, int32_t h) {
  g_img = DecolorImage{};
  g_img.width = w, g_img.height = h;
  const size_t n = static_cast<size_t>(w) * h;
  g_img.c1.assign(n, 0), g_img.c2.assign(n, 0), g_img.c3.assign(n, 0), g_img.weight.assign(n, 7);
  g_img.index.assign(n, -1);
}

void Fill(int32_t r, int32_t g, int32_t b) {
  std::fill(g_img.c1.begin(), g_img.c1.end(), r);
  std::fill(g_img.c2.begin(), g_img.c2.end(), g);
  std::fill(g_img.c3.begin(), g_img.c3.end(), b);
}

// PreScan, ScanHist and Scan over the image.
void BuildPalette(VekZDecolor& d) {
  ASSERT_EQ(0, d.SetFunc(ImgRead, ImgWrite, nullptr));
  ASSERT_EQ(0, d.PreScan());
  ASSERT_EQ(0, d.ScanHist(g_img.width, g_img.height));
  ASSERT_EQ(0, d.Scan(g_img.width, g_img.height));
}

int CountKind(const VekZDecolor& d, int kind) {
  int n = 0;
  for (const auto& e : d.m_entries) n += e.kind == kind;
  return n;
}

TEST(Decolor, TablesAndParameters) {
  VekZDecolor d;
  EXPECT_EQ(4096, d.m_N1);
  EXPECT_EQ(90, d.m_strength);
  EXPECT_EQ(2, d.m_kernel);
  EXPECT_EQ(-1, d.m_transparentIndex);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(std::max(i, static_cast<int>(std::pow(i / 255.0, 1.5) * 4095 + 0.5)), d.m_F1[i]) << i;
    EXPECT_EQ(i, d.m_R1[d.m_F1[i]]) << i;  // the reverse table undoes the forward one
  }
  d.SetGamma(2.2, 1.0, 0.5, 100, 5000, 1000);
  EXPECT_EQ(256, d.m_N1);
  EXPECT_EQ(4096, d.m_N2);
  EXPECT_EQ(1000, d.m_N3);
  EXPECT_EQ(0, d.m_R3[0]);
  EXPECT_EQ(255, d.m_R3[999]);
  EXPECT_EQ(255, d.m_R2[4095]);
  EXPECT_EQ(0, d.SetParam(150, 60, 4, 3));
  EXPECT_EQ(100, d.m_strength);
  EXPECT_EQ(50, d.m_threshold);
  EXPECT_EQ(0, d.m_quantisation);
  EXPECT_EQ(2, d.m_kernel);
  EXPECT_EQ(0, d.SetParam(-5, -5, -1, 1));
  EXPECT_EQ(0, d.m_strength);
  EXPECT_EQ(0, d.m_threshold);
  EXPECT_EQ(0, d.m_quantisation);
  EXPECT_EQ(1, d.m_kernel);
  // Hostile gammas give tables within their ranges.
  d.SetGamma(NAN, 0.0, -3.0, 4096, 4096, 4096);
  for (int i = 0; i < 256; ++i) {
    EXPECT_LE(d.m_F1[i], 4095);
    EXPECT_LE(d.m_F3[i], 4095);
  }
}

TEST(Decolor, PaletteEntriesAndStatuses) {
  VekZDecolor d;
  const _VEKZPIXEL32 c{30, 20, 10, 99};
  EXPECT_EQ(VEKZ_ERR_PAL_INDEX, d.SetPalette(256, &c, 1));
  EXPECT_EQ(VEKZ_ERR_PAL_INDEX, d.SetPalette(-1, &c, 1));
  EXPECT_EQ(VEKZ_ERR_PAL_KIND, d.SetPalette(0, &c, 3));
  EXPECT_EQ(VEKZ_ERR_PAL_KIND, d.SetPalette(0, &c, 4));
  EXPECT_EQ(0, d.SetPalette(1, &c, 1));
  EXPECT_EQ(d.m_F1[10], d.m_entries[1].c1);  // channel 1 is red
  EXPECT_EQ(d.m_F3[30], d.m_entries[1].c3);
  EXPECT_EQ(0, d.SetPalette(2, &c, 2));
  EXPECT_EQ(0, d.SetPalette(3, &c, 5));
  std::vector<_VEKZPIXEL32> out(256, _VEKZPIXEL32{1, 1, 1, 1});
  EXPECT_EQ(256, d.GetPalette(out.data()));
  for (int i : {1, 2, 3}) {
    EXPECT_EQ(30, out[i].b) << i;
    EXPECT_EQ(20, out[i].g) << i;
    EXPECT_EQ(10, out[i].r) << i;
    EXPECT_EQ(0, out[i].a) << i;
  }
  for (int i : {0, 4, 255}) EXPECT_EQ(0u, out[i].b | out[i].g | out[i].r | out[i].a) << i;
  EXPECT_EQ(0, d.PreScan());
  EXPECT_EQ(3, d.m_transparentIndex);
  EXPECT_EQ(VEKZ_ERR_PAL_NO_READER, d.ScanHist(1, 1));
  EXPECT_EQ(VEKZ_ERR_PAL_NO_READER, d.Scan(1, 1));
  d.SetFunc(ImgRead, nullptr, nullptr);
  EXPECT_EQ(VEKZ_ERR_PAL_NO_READER, d.Decolor(1, 1));
  SetImage(2, 2);
  g_img.weight[3] = -1;
  EXPECT_EQ(VEKZ_ERR_PAL_READ, d.ScanHist(2, 2));
  EXPECT_EQ(VEKZ_ERR_PAL_READ, d.Scan(2, 2));
  d.SetFunc(ImgRead, ImgWrite, nullptr);
  EXPECT_EQ(VEKZ_ERR_PAL_READ, d.Decolor(2, 2));
  g_img.weight[3] = 7;
  g_img.failWriteAt = 1;
  EXPECT_EQ(VEKZ_ERR_PAL_WRITE, d.Decolor(2, 2));
  EXPECT_EQ(VEKZ_ERR_PAL_WRITE, d.DecolorNearest(2, 2));
  EXPECT_EQ(0, g_img.index[0]);  // written before the failure
}

TEST(Decolor, OneColourGivesOneEntry) {
  SetImage(4, 4);
  Fill(10, 20, 30);
  g_img.weight[5] = 0;           // skipped
  g_img.weight[6] = 0x7FFF;      // transparent-to-be: neither counted nor merged
  VekZDecolor d;
  BuildPalette(d);
  ASSERT_EQ(1, CountKind(d, 3));
  const auto& e = d.m_entries[0];
  EXPECT_EQ(3, e.kind);
  EXPECT_EQ(d.m_F1[10], e.c1);
  EXPECT_EQ(d.m_F2[20], e.c2);
  EXPECT_EQ(d.m_F3[30], e.c3);
  EXPECT_EQ(7u * 14, e.weight);
  uint64_t counted = 0;
  for (auto& plane : d.m_hist)
    for (auto& row : plane)
      for (auto& h : row) counted += h.count;
  EXPECT_EQ(static_cast<uint64_t>(std::trunc(std::pow(7.0 * 14, 0.7))), counted);  // damped
  std::vector<_VEKZPIXEL32> pal(256);
  d.GetPalette(pal.data());
  EXPECT_EQ(10, pal[0].r);
  EXPECT_EQ(20, pal[0].g);
  EXPECT_EQ(30, pal[0].b);
  // A seed of weight 0 takes the value of the first pixel merged into it.
  VekZDecolor seeded;
  const _VEKZPIXEL32 near{32, 21, 12, 0};
  seeded.SetPalette(9, &near, 1);
  seeded.SetParam(90, 50, 0, 2);
  BuildPalette(seeded);
  EXPECT_EQ(1, seeded.m_entries[9].kind);
  EXPECT_EQ(0, CountKind(seeded, 3));
  EXPECT_EQ(d.m_F1[10], seeded.m_entries[9].c1);
  EXPECT_EQ(7u * 14, seeded.m_entries[9].weight);
}

TEST(Decolor, WeightedMergeStopsAboveTheLimit) {
  VekZDecolor::_PAL_BODY e{3, 100, 100, 100, 57000, -1};
  VekZDecolor::add_weight(&e, 300, 100, 0, 344);  // total 57344: still moves
  EXPECT_EQ(static_cast<int>((57000ull * 100 + 344 * 300 + 28672) / 57344), e.c1);
  EXPECT_EQ(100, e.c2);
  EXPECT_EQ(static_cast<int>((57000ull * 100 + 28672) / 57344), e.c3);
  EXPECT_EQ(57344u, e.weight);
  const VekZDecolor::_PAL_BODY before = e;
  VekZDecolor::add_weight(&e, 4000, 4000, 4000, 1);  // above: only the weight grows
  EXPECT_EQ(before.c1, e.c1);
  EXPECT_EQ(57345u, e.weight);
  e.weight = 0xFFFFFFF0u;
  VekZDecolor::add_weight(&e, 0, 0, 0, 0x7FFE);
  EXPECT_EQ(0xFFFFFFFFu, e.weight);  // saturates
  EXPECT_EQ(5, VekZDecolor::color_len(1, 2, 3, 4, 0, 3));
}

TEST(Decolor, ShortfallGoesToTheLargestEmptyBuckets) {
  VekZDecolor d;
  const _VEKZPIXEL32 black{0, 0, 0, 0};
  for (int i = 5; i < 256; ++i) ASSERT_EQ(0, d.SetPalette(i, &black, 2));  // five free entries
  d.SetFunc(ImgRead, nullptr, nullptr);
  d.PreScan();
  // Damped counts 10, 5, 8, 5, 3 and 30: the last bucket's share is 2, three are left.
  const uint32_t counts[5] = {27, 10, 20, 10, 5};
  for (int k = 0; k < 5; ++k) d.m_hist[0][0][k].count = counts[k];
  d.m_hist[7][7][7].count = 129;
  SetImage(0, 0);
  ASSERT_EQ(0, d.Scan(0, 0));
  EXPECT_EQ(1, d.m_prepared);
  EXPECT_EQ(5, d.m_freeCount);
  EXPECT_EQ(61u, d.m_dampedTotal);
  EXPECT_EQ(2, d.m_hist[7][7][7].quota);
  const int want[5] = {1, 1, 1, 0, 0};  // the tie of 5 and 5 goes to the earlier bucket
  for (int k = 0; k < 5; ++k) EXPECT_EQ(want[k], d.m_hist[0][0][k].quota) << k;
  // A bucket without quota ignores its pixels.
  SetImage(1, 1);
  Fill(0, 0, 255);  // bucket (0, 0, 7)
  ASSERT_EQ(0, d.Scan(1, 1));
  EXPECT_EQ(0, CountKind(d, 3));
}

TEST(Decolor, FullBucketsCompress) {
  // One bucket with quota 2 and three distinct colours: the third compresses the closest
  // pair and reuses the absorbed entry.
  VekZDecolor d;
  const _VEKZPIXEL32 black{0, 0, 0, 0};
  for (int i = 2; i < 256; ++i) d.SetPalette(i, &black, 2);
  SetImage(3, 1);
  const int reds[3] = {200, 203, 210};
  for (int x = 0; x < 3; ++x) g_img.c1[x] = reds[x], g_img.c2[x] = 10, g_img.c3[x] = 10;
  BuildPalette(d);
  const auto& h = d.m_hist[d.m_F1[200] * 8 / 4096][d.m_F2[10] * 8 / 4096][d.m_F3[10] * 8 / 4096];
  EXPECT_EQ(2, h.quota);
  EXPECT_EQ(2, h.entries);
  EXPECT_EQ(d.m_F1[203] - d.m_F1[200], h.mergeDistance);
  EXPECT_EQ(2, CountKind(d, 3));
  EXPECT_EQ(0, CountKind(d, 4));
  std::vector<_VEKZPIXEL32> pal(256);
  d.GetPalette(pal.data());
  EXPECT_EQ(210, pal[0].r);  // the absorbed entry, reused for the new colour
  EXPECT_NEAR(201.5, pal[1].r, 1.0);
  EXPECT_EQ(14u, d.m_entries[1].weight);
}

TEST(Decolor, NearestSearch) {
  VekZDecolor d;
  const _VEKZPIXEL32 a{0, 0, 200, 0}, b{0, 0, 10, 0};
  d.SetPalette(4, &a, 1);
  d.SetPalette(6, &b, 1);
  d.SetFunc(ImgRead, nullptr, nullptr);
  d.PreScan();
  SetImage(0, 0);
  d.Scan(0, 0);  // links the seeds
  EXPECT_EQ(4, d.GetNearest(d.m_F1[200], 0, 0));
  EXPECT_EQ(4, d.GetNearest(d.m_F1[180], 0, 0));   // a neighbour bucket
  EXPECT_EQ(6, d.GetNearest(d.m_F1[10], 5000, -7));  // clamped
  // No bucket near: all entries of kinds 1 and 3; a merged entry only through a chain.
  EXPECT_EQ(4, d.GetNearest(4095, 4095, 4095));
  d.m_entries[4].kind = 4;
  EXPECT_EQ(6, d.GetNearest(4095, 4095, 4095));
  EXPECT_EQ(4, d.GetNearest(d.m_F1[200], 0, 0));
  VekZDecolor empty;
  EXPECT_EQ(0, empty.GetNearest(100, 100, 100));
}

TEST(Decolor, StrengthZeroIsPlainMappingAndTransparency) {
  SetImage(16, 8);
  for (int i = 0; i < 16 * 8; ++i) {
    g_img.c1[i] = (i * 37) & 255, g_img.c2[i] = (i * 11) & 255, g_img.c3[i] = (i * 5) & 255;
    g_img.weight[i] = i % 9 == 0 ? 0 : 7;
  }
  g_img.weight[20] = 0x7FFF;
  VekZDecolor d;
  const _VEKZPIXEL32 clear{1, 2, 3, 0};
  d.SetPalette(255, &clear, 5);
  BuildPalette(d);
  EXPECT_EQ(255, d.m_transparentIndex);
  d.SetParam(0, 0, 0, 2);
  ASSERT_EQ(0, d.Decolor(16, 8));
  const std::vector<int32_t> plain = g_img.index;
  EXPECT_EQ(255, plain[20]);
  std::fill(g_img.index.begin(), g_img.index.end(), -1);
  ASSERT_EQ(0, d.DecolorNearest(16, 8));
  EXPECT_EQ(plain, g_img.index);
  // With diffusion the transparent pixel keeps its index, the others map somewhere valid.
  d.SetParam(100, 0, 0, 2);
  ASSERT_EQ(0, d.Decolor(16, 8));
  EXPECT_EQ(255, g_img.index[20]);
  for (int32_t i : g_img.index) EXPECT_TRUE(i >= 0 && i < 256);
  // Without a transparent entry such pixels are mapped like any other.
  VekZDecolor open;
  BuildPalette(open);
  open.SetParam(0, 0, 0, 2);
  ASSERT_EQ(0, open.Decolor(16, 8));
  EXPECT_NE(255, g_img.index[20]);
}

TEST(Decolor, OutputQuantisationMeasuresAgainstTheReducedColour) {
  VekZDecolor d;
  const _VEKZPIXEL32 c{0x47, 0x83, 0x21, 0};
  d.SetPalette(0, &c, 1);
  int32_t q[3];
  d.QuantisedColour(0, q);
  EXPECT_EQ(d.m_F2[0x83], q[1]);
  d.SetParam(90, 0, 1, 2);
  d.QuantisedColour(0, q);
  EXPECT_EQ(d.m_F1[0x20], q[0]);
  EXPECT_EQ(d.m_F2[0x80], q[1]);
  EXPECT_EQ(d.m_F3[0x40], q[2]);
  d.SetParam(90, 0, 3, 2);
  d.QuantisedColour(0, q);
  EXPECT_EQ(d.m_F2[0x80], q[1]);
  EXPECT_EQ(d.m_F3[0x40], q[2]);
}

// Error diffusion on a smooth ramp keeps 8 x 8 block averages closer to the image.
TEST(Decolor, DiffusionKeepsBlockAveragesOnARamp) {
  constexpr int kW = 256, kH = 64;
  SetImage(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const size_t i = static_cast<size_t>(y) * kW + x;
      g_img.c1[i] = g_img.c2[i] = x, g_img.c3[i] = x / 2;
    }
  VekZDecolor d;
  const _VEKZPIXEL32 black{0, 0, 0, 0};
  for (int i = 0; i < 256; ++i) d.SetPalette(i, &black, 2);
  for (int k = 0; k < 8; ++k) {
    const uint8_t v = static_cast<uint8_t>(k * 36);
    const _VEKZPIXEL32 seed{static_cast<uint8_t>(v / 2), v, v, 0};
    d.SetPalette(k, &seed, 1);
  }
  d.SetFunc(ImgRead, ImgWrite, nullptr);
  d.PreScan();
  d.Scan(0, 0);  // seeds only: the palette stays eight greys
  std::vector<_VEKZPIXEL32> pal(256);
  auto blockError = [&](int32_t strength, int32_t kernel) {
    d.SetParam(strength, 0, 0, kernel);
    EXPECT_EQ(0, d.Decolor(kW, kH));
    d.GetPalette(pal.data());
    double total = 0;
    for (int by = 0; by < kH; by += 8)
      for (int bx = 0; bx < kW; bx += 8) {
        double want = 0, got = 0;
        for (int y = by; y < by + 8; ++y)
          for (int x = bx; x < bx + 8; ++x) {
            const size_t i = static_cast<size_t>(y) * kW + x;
            want += g_img.c1[i];
            got += pal[g_img.index[i]].r;
          }
        total += std::abs(want - got) / 64;
      }
    return total / ((kW / 8) * (kH / 8));
  };
  const double plain = blockError(0, 2);
  for (int kernel = 0; kernel < 3; ++kernel) EXPECT_LT(blockError(100, kernel), plain / 2) << kernel;
}

int32_t g_stopAt = -1;
int32_t StopNotifier(int32_t phase, int32_t percent) { return phase == g_stopAt && percent >= 50 ? -77 : 0; }
int g_plainCalls = 0;
void CountNotifier(int32_t, int32_t) { ++g_plainCalls; }

TEST(Decolor, NotifierWithResultStopsThePhase) {
  SetImage(4, 10);
  Fill(1, 2, 3);
  VekZDecolor d;
  d.SetFunc2(ImgRead, ImgWrite, StopNotifier);
  d.PreScan();
  for (int phase = 0; phase < 3; ++phase) {
    g_stopAt = phase;
    EXPECT_EQ(-77, phase == 0 ? d.ScanHist(4, 10) : phase == 1 ? d.Scan(4, 10) : d.Decolor(4, 10)) << phase;
  }
  g_stopAt = -1;
  EXPECT_EQ(0, d.Decolor(4, 10));
  // The plain notifier, once set, is the only one called.
  g_stopAt = 2;
  d.SetFunc(ImgRead, ImgWrite, CountNotifier);
  g_plainCalls = 0;
  EXPECT_EQ(0, d.Decolor(4, 10));
  EXPECT_EQ(12, g_plainCalls);
}

// Hostile callbacks and a reduction without PreScan stay within the tables.
int32_t WildRead(int32_t x, int32_t, int32_t* a, int32_t* b, int32_t* c) {
  *a = x == 0 ? 300 : -40, *b = 1 << 30, *c = -(1 << 30);
  return 0x7FFE;
}

TEST(Decolor, OutOfRangeChannelsAndCountsAreBounded) {
  // The object is built over memory full of garbage: the constructor must set the histogram.
  alignas(VekZDecolor) static unsigned char raw[sizeof(VekZDecolor)];
  std::memset(raw, 0xA5, sizeof raw);
  VekZDecolor* d = new (raw) VekZDecolor;
  d->SetFunc(WildRead, nullptr, nullptr);
  ASSERT_EQ(0, d->ScanHist(1, 1));  // no PreScan
  EXPECT_EQ(0x7FFEu, d->m_hist[7][7][0].count);
  uint64_t total = 0;
  for (auto& plane : d->m_hist)
    for (auto& row : plane)
      for (auto& h : row) total += h.count;
  EXPECT_EQ(0x7FFEu, total);
  ASSERT_EQ(0, d->Scan(2, 1));
  EXPECT_EQ(d->m_F1[255], d->m_entries[0].c1);  // 300 counts as 255
  EXPECT_EQ(d->m_F2[255], d->m_entries[0].c2);
  EXPECT_EQ(d->m_F3[0], d->m_entries[0].c3);
  // Counts saturate.
  d->PreScan();
  ASSERT_EQ(0, d->ScanHist(1, 140000));
  EXPECT_EQ(0xFFFFFFFFu, d->m_hist[7][7][0].count);
  d->~VekZDecolor();
}

}  // namespace

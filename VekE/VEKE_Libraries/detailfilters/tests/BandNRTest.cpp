// The band noise reduction pair: raw and RGB images against the numpy model
// (tests/model/bandnr_model.py); a raised column; the thresholds of the default factors;
// busy neighbourhoods; formats, refusals and keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekZQuotient.h"
#include "VekEISFilterBandNR.h"
#include "VekZCacheManKey.h"

namespace {

std::string BandModelFolder() {
  static const std::string folder =
      tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/veke_bandnr_XXXXXX");
  return folder;
}

std::vector<unsigned char> BandReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Flat stretches with column offsets, noise, a few edges and near-black and near-white values.
DevelopSourceForTests* MakeBandImage(int32_t width, int32_t height, int32_t format, uint32_t seed) {
  auto* src = new DevelopSourceForTests(VekZRect(0, 0, width, height), format);
  std::mt19937 random(seed);
  const int32_t values = format == 17 ? 1 : 3;
  std::vector<int32_t> offsets(static_cast<size_t>(width));
  for (int32_t& o : offsets) o = static_cast<int32_t>(random() % 120) - 60;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      auto* p = reinterpret_cast<uint16_t*>(src->PixelAt(x, y));
      for (int32_t c = 0; c < values; ++c) {
        int32_t v = 1500 + 300 * c + offsets[static_cast<size_t>(x)] + static_cast<int32_t>(random() % 30);
        if ((x / 9 + y / 7) % 4 == 3) v = (x % 2 ? 3900 : 200) + static_cast<int32_t>(random() % 200);  // busy
        if (y == 3 && x % 5 == 0) v = 4095;
        if (y == height - 2 && x % 6 == 1) v = 2;
        p[c] = static_cast<uint16_t>(std::clamp(v, 0, 4095));
      }
    }
  return src;
}

struct BandPair {
  VekEISFilterBandNRD200Preprocess pre;
  VekEISFilterBandNRD200 band;
  int16_t Build(VekEImageServer* src, double flat, double factor) {
    pre.Set(flat, factor);
    if (int16_t st = pre.SetSrc(src)) return st;
    return band.SetSrc(&pre);
  }
  ~BandPair() {
    band.SetSrc(nullptr);
    pre.SetSrc(nullptr);
  }
};

std::vector<unsigned char> PullBand(VekEImageServer* stage, const _VEKZRECT& rect) {
  std::vector<unsigned char> out;
  EXPECT_EQ(0, ReadStageBytes(stage, rect, stage->GetPixelBytes(), &out));
  return out;
}

TEST(BandNR, RawAndRGBEqualTheModel) {
  if (tavrintest::NumpyPython() == nullptr) {
    TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  }
  ASSERT_FALSE(BandModelFolder().empty());
  constexpr int32_t kWidth = 30, kHeight = 40;
  struct Job {
    int32_t format;
    double flat, band;
  } jobs[] = {{17, 0.005, 0.01}, {17, 0.02, 0.004}, {17, 0.0, 0.01}, {48, 0.005, 0.01}, {48, 0.01, 0.0}};
  const std::string base = BandModelFolder() + "/band";
  std::vector<VekZObjContainer<VekEImageServer>> sources;
  {
    std::ofstream list(base + ".jobs");
    for (size_t j = 0; j < std::size(jobs); ++j) {
      sources.emplace_back(MakeBandImage(kWidth, kHeight, jobs[j].format, 3u + static_cast<uint32_t>(j)));
      auto* src = static_cast<DevelopSourceForTests*>(sources.back().PeekContents());
      const std::string tag = base + "_" + std::to_string(j);
      std::ofstream(tag + ".in", std::ios::binary)
          .write(reinterpret_cast<const char*>(src->m_Pixels.data()), static_cast<std::streamsize>(src->m_Pixels.size()));
      char factors[64];
      std::snprintf(factors, sizeof(factors), "%.17g %.17g", jobs[j].flat, jobs[j].band);
      list << kWidth << " " << kHeight << " " << jobs[j].format << " 4095 " << factors << " " << tag << ".in " << tag
           << ".p " << tag << ".out\n";
    }
  }
  const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                              "/VekE/VEKE_Libraries/detailfilters/tests/model/bandnr_model.py' '" + base + ".jobs'";
  ASSERT_EQ(0, std::system(command.c_str()));
  const _VEKZRECT whole{0, 0, kWidth, kHeight};
  for (size_t j = 0; j < std::size(jobs); ++j) {
    SCOPED_TRACE(testing::Message() << "format " << jobs[j].format << " factors " << jobs[j].flat << ", "
                                    << jobs[j].band);
    auto* src = static_cast<DevelopSourceForTests*>(sources[j].PeekContents());
    BandPair pair;
    ASSERT_EQ(0, pair.Build(src, jobs[j].flat, jobs[j].band));
    const std::string tag = base + "_" + std::to_string(j);
    const struct {
      const char* suffix;
      VekEImageServer* stage;
    } outputs[] = {{".p", &pair.pre}, {".out", &pair.band}};
    for (const auto& output : outputs) {
      SCOPED_TRACE(output.suffix);
      const std::vector<unsigned char> want = BandReadBytes(tag + output.suffix);
      const std::vector<unsigned char> got = PullBand(output.stage, whole);
      ASSERT_EQ(want.size(), got.size());
      const int32_t bytes = output.stage->GetPixelBytes();
      for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(want[i], got[i]) << "x " << (i / bytes) % kWidth << " y " << (i / bytes) / kWidth << " byte "
                                   << i % bytes;
    }
    const std::vector<unsigned char> out = BandReadBytes(tag + ".out");
    EXPECT_EQ(jobs[j].flat > 0 && jobs[j].band > 0, out != src->m_Pixels) << "flat factor 0 passes the samples";
    // A part of the image, and a pull that skips rows, give the whole image's pixels.
    const int32_t bytes = pair.band.GetPixelBytes();
    const _VEKZRECT part{3, 5, 27, 37};
    const std::vector<unsigned char> got = PullBand(&pair.band, part);
    const size_t partLine = static_cast<size_t>(part.right - part.left) * static_cast<size_t>(bytes);
    for (int32_t y = part.top; y < part.bottom; ++y)
      ASSERT_EQ(0, std::memcmp(&got[static_cast<size_t>(y - part.top) * partLine],
                               &out[(static_cast<size_t>(y) * kWidth + static_cast<size_t>(part.left)) * bytes], partLine))
          << "part, y " << y;
    std::vector<unsigned char> row(static_cast<size_t>(kWidth) * static_cast<size_t>(bytes));
    ASSERT_EQ(0, pair.band.OpenSequentialRead(&whole, nullptr));
    for (int32_t y = 0; y < kHeight; ++y) {
      const bool skipped = y % 5 == 2 || y == 3;
      ASSERT_EQ(0, pair.band.GetLine(skipped ? nullptr : row.data()));
      if (!skipped) {
        ASSERT_EQ(0, std::memcmp(row.data(), &out[static_cast<size_t>(y) * row.size()], row.size())) << "y " << y;
      }
    }
    ASSERT_EQ(0, pair.band.CloseSequentialRead());
  }
}

// A flat raw image with one column raised by delta.
TEST(BandNR, RaisedColumnIsLowered) {
  struct Case {
    int32_t format;
    int32_t delta;
  } cases[] = {{17, 40}, {17, -60}, {48, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " delta " << c.delta);
    constexpr int32_t kWidth = 24, kHeight = 40, kColumn = 11;
    auto* src = new DevelopSourceForTests(VekZRect(0, 0, kWidth, kHeight), c.format);
    const int32_t values = c.format == 17 ? 1 : 3;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x)
        for (int32_t k = 0; k < values; ++k)
          reinterpret_cast<uint16_t*>(src->PixelAt(x, y))[k] = static_cast<uint16_t>(2000 + (x == kColumn ? c.delta : 0));
    VekZObjContainer<VekEImageServer> holder(src);
    BandPair pair;
    ASSERT_EQ(0, pair.Build(src, 0.005, 0.01));
    const std::vector<unsigned char> bytes = PullBand(&pair.band, _VEKZRECT{0, 0, kWidth, kHeight});
    auto at = [&](int32_t x, int32_t y, int32_t k) {
      return static_cast<int32_t>(reinterpret_cast<const uint16_t*>(bytes.data())[(y * kWidth + x) * values + k]);
    };
    const int32_t h = (88 * (-2 * c.delta)) / 256;
    const int32_t side = (88 * c.delta) / 256;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t k = 0; k < values; ++k) {
        EXPECT_EQ(2000 + c.delta + h, at(kColumn, y, k)) << "column, y " << y;  // about -0.69 delta
        EXPECT_EQ(2000 + side, at(kColumn - 2, y, k)) << "two to the left, y " << y;  // about +0.34 delta
        EXPECT_EQ(2000 + side, at(kColumn + 2, y, k)) << "two to the right, y " << y;
        EXPECT_EQ(2000, at(kColumn + 1, y, k)) << "other colour, y " << y;
      }
  }
}

TEST(BandNR, ThresholdsOfTheDefaultFactors) {
  VekZObjContainer<VekEImageServer> holder(new DevelopSourceForTests(VekZRect(0, 0, 8, 8), 17));
  VekEISFilterBandNRD200Preprocess pre;
  EXPECT_EQ(0.005, pre.m_FlatFactor);
  EXPECT_EQ(0.01, pre.m_BandFactor);
  ASSERT_EQ(0, pre.SetSrc(holder.PeekContents()));
  int32_t mx = 0, my = 0;
  ASSERT_EQ(0, pre.StartFiltering(&mx, &my, 8));
  EXPECT_EQ(4, mx);
  EXPECT_EQ(0, my);
  EXPECT_EQ(61, pre.m_FlatLimit);
  EXPECT_EQ(183, pre.m_FullWeight);
  EXPECT_EQ(244, pre.m_ActivityLimit);
  EXPECT_EQ(41, pre.m_BandLimit);
  EXPECT_EQ(82, pre.m_BandCutoff);
  // (e, a, b, c, d) -> (estimate, weight).
  struct Case {
    int32_t e, a, b, c, d;
    int32_t estimate, weight;
    const char* what;
  } cases[] = {
      {1000, 1000, 1000, 1000, 1000, 0, 183, "flat: full weight, no band"},
      {1000, 1030, 1030, 1000, 1000, 183 * 20, 183, "h 20 in full"},
      {1000, 1061, 1000, 1000, 1000, 183 * 20, 183, "activity 61 still full (h 20)"},
      {1000, 1062, 1000, 1000, 1000, 182 * 21, 182, "activity 62: weight 244 - 62"},
      {1000, 1000, 1000, 1244, 1000, 0, 0, "activity 244: nothing"},
      {1000, 1000, 1000, 1243, 1000, 0, 1, "activity 243: weight 1"},
      {1000, 1060, 1060, 1000, 1000, 183 * 41, 183, "h 41 (41.25 truncated), the band limit: in full"},
      {1000, 1070, 1070, 1000, 1000, 183 * (82 - 48), 183 * (82 - 48) / 41, "h 48: counts as t2 with a falling weight"},
      {1000, 940, 940, 1000, 1000, -183 * (82 - 41), 183 * (82 - 41) / 41, "h -41"},
      {1000, 1120, 1120, 1000, 1000, 0, 0, "h 82: ignored"},
      {1000, 1119, 1119, 1000, 1000, 183 * 1, 183 / 41, "h 81: the last one counted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t estimate = -7, weight = -7;
    pre.Estimate(c.e, c.a, c.b, c.c, c.d, &estimate, &weight);
    EXPECT_EQ(c.estimate, estimate);
    EXPECT_EQ(c.weight, weight);
  }
  pre.SetSrc(nullptr);
}

TEST(BandNR, BusyNeighbourhoodsPassUnchanged) {
  // Every sample differs from its same-colour neighbours by far more than 4 t1.
  constexpr int32_t kWidth = 20, kHeight = 36;
  auto* src = new DevelopSourceForTests(VekZRect(0, 0, kWidth, kHeight), 17);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) src->Sample(x, y) = static_cast<uint16_t>((x / 2 + y) % 2 ? 3800 : 300);
  VekZObjContainer<VekEImageServer> holder(src);
  BandPair pair;
  ASSERT_EQ(0, pair.Build(src, 0.005, 0.01));
  EXPECT_EQ(src->m_Pixels, PullBand(&pair.band, _VEKZRECT{0, 0, kWidth, kHeight}));
  // A huge flat factor: the limits stop at the 32-bit range and nothing wraps.
  ASSERT_EQ(0, pair.pre.Set(1e12, 1e12));
  const std::vector<unsigned char> huge = PullBand(&pair.band, _VEKZRECT{0, 0, kWidth, kHeight});
  EXPECT_EQ(INT32_MAX, pair.pre.m_FullWeight);
  EXPECT_EQ(INT32_MAX, pair.pre.m_ActivityLimit);
  EXPECT_EQ(INT32_MAX, pair.pre.m_BandCutoff);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      const int32_t v = reinterpret_cast<const uint16_t*>(huge.data())[y * kWidth + x];
      ASSERT_NEAR(src->Sample(x, y), v, 4000) << x << " " << y;
    }
}

TEST(BandNR, FormatsSourcesAndKeys) {
  struct Case {
    int32_t format;
    int16_t pre, band;
  } cases[] = {{17, 0, -1}, {48, 0, -1}, {24, -1, -1}, {64, -1, -1}, {4010, -1, -1}, {4023, -1, 0}, {4032, -1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format);
    VekZObjContainer<VekEImageServer> holder(new DevelopSourceForTests(VekZRect(0, 0, 4, 4), c.format));
    VekEISFilterBandNRD200Preprocess pre;
    VekEISFilterBandNRD200 band;
    EXPECT_EQ(c.pre, pre.SetSrc(holder.PeekContents()));
    EXPECT_EQ(c.band, band.SetSrc(holder.PeekContents()));
    if (c.pre == 0) {
      EXPECT_EQ(c.format == 48 ? 4032 : 4023, pre.GetPixelFormat());
      EXPECT_EQ(c.format == 48 ? 32 : 12, pre.GetPixelBytes());
      EXPECT_EQ(0, band.SetSrc(&pre));
      EXPECT_EQ(c.format, band.GetPixelFormat());
      EXPECT_EQ(c.format == 48 ? 6 : 2, band.GetPixelBytes());
    }
    band.SetSrc(nullptr);
    pre.SetSrc(nullptr);
  }
  VekEISFilterBandNRD200Preprocess pre;
  VekEISFilterBandNRD200 band;
  EXPECT_EQ(3670, pre.GetObjectType());
  EXPECT_EQ(3680, band.GetObjectType());
  EXPECT_EQ(1, pre.GetMaxThreadAbility());
  EXPECT_EQ(1, band.GetMaxThreadAbility());
  VekZCacheManKey none;
  EXPECT_EQ(-1, pre.GetCacheManKey(&none, nullptr, nullptr));

  class BandKeyedSource : public DevelopSourceForTests {
   public:
    BandKeyedSource() : DevelopSourceForTests(VekZRect(0, 0, 40, 30), 17) {}
    int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey*, VekZRect*) const override {
      if (key != nullptr) key->SetINT32(99);
      return 0;
    }
  };
  VekZObjContainer<VekEImageServer> holder(new BandKeyedSource);
  ASSERT_EQ(0, pre.SetSrc(holder.PeekContents()));
  ASSERT_EQ(0, band.SetSrc(&pre));
  auto keyOf = [](const VekEImageServer& s) {
    VekZCacheManKey k;
    EXPECT_EQ(0, s.GetCacheManKey(&k, nullptr, nullptr));
    return k;
  };
  const VekZCacheManKey a = keyOf(pre), bandKey = keyOf(band);
  pre.Set(0.005, 0.01);
  EXPECT_EQ(a, keyOf(pre));
  pre.Set(0.006, 0.01);
  const VekZCacheManKey b = keyOf(pre);
  pre.Set(0.006, 0.02);
  const VekZCacheManKey c = keyOf(pre);
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  EXPECT_NE(a, c);
  EXPECT_NE(bandKey, a);
  VekZCacheManKey key, area(5);
  VekZRect rect(10, 10, 20, 20);
  ASSERT_EQ(0, band.GetCacheManKey(&key, &area, &rect));
  EXPECT_EQ(6, rect.left);
  EXPECT_EQ(-6, rect.top);
  EXPECT_EQ(24, rect.right);
  EXPECT_EQ(36, rect.bottom);
  band.SetSrc(nullptr);
  pre.SetSrc(nullptr);
}

}  // namespace

// The raw line form with AVX2 gives the sample-by-sample records: random lines and flat ones
// with small steps (every branch of the weight and the estimate), odd lengths, the 16-bit
// extremes and the largest estimate on a flat neighbourhood, and limits of every kind (default, large, zero, negative, beyond the 32-bit form).
TEST(BandNR, RawLineFormsEqualTheSampleForm) {
  std::mt19937 rng(3670);
  struct Limits {
    double m, flat, band;
  } limits[] = {{4095, 0.005, 0.01}, {65535, 0.005, 0.01}, {65535, 0.05, 0.2}, {65535, 0.08, 0.3},
                {65535, 0.09, 0.3},  {4095, 0.0, 0.01},    {4095, 0.005, 0.0}, {4095, -0.01, 0.01},
                {65535, 0.09, 0.7},  {65535, 1e12, 1e12}, {255, 0.5, 0.001},
                // The 16-bit lanes' edges: t1 8191 with (3 t1 + 1) t2 just below 2^24, t2 11263
                // (2 t2 = 22526); beyond them t2 16000 (|h| of 22527 would not be cut off) and
                // t1 10931 (3 t1 above 32767).
                {65535, 0.041664, 0.0104}, {65535, 0.0025, 0.17186}, {65535, 0.0017, 0.24414},
                {65535, 0.0556, 0.0077}};
  int32_t vectorLines = 0, wideLines = 0;
  for (const Limits& l : limits)
    for (int32_t count = 0; count <= 41; ++count)
      for (int32_t kind = 0; kind < 5; ++kind) {
        VekEISFilterBandNRD200Preprocess pre;
        const int64_t t1 = static_cast<int64_t>(std::floor(l.m * l.flat * 3 + 0.5));
        const int64_t t2 = static_cast<int64_t>(std::floor(l.m * l.band + 0.5));
        auto sat = [](int64_t v) { return VekEISFilterBandNRD200Preprocess::Sat32(v); };
        pre.m_FlatLimit = sat(t1);
        pre.m_FullWeight = sat(3 * t1);
        pre.m_ActivityLimit = sat(4 * t1);
        pre.m_BandLimit = sat(t2);
        pre.m_BandCutoff = sat(2 * t2);
        std::vector<uint16_t> line(static_cast<size_t>(count) + 8);
        const int32_t base = static_cast<int32_t>(rng() % 60000);
        for (uint16_t& v : line) {
          if (kind == 0) v = static_cast<uint16_t>(rng());
          if (kind == 1) v = static_cast<uint16_t>(std::clamp<int32_t>(base + static_cast<int32_t>(rng() % 400) - 200, 0, 65535));
          if (kind == 2) v = rng() % 2 ? 65535 : 0;
        }
        // Flat neighbourhoods around the largest estimates: 0, 0, 65535, 65535, ...
        if (kind == 3)
          for (size_t i = 0; i < line.size(); ++i) line[i] = (i / 2) % 2 ? 65535 : 0;
        // Quiet stretches of a raised column pair of any height: full weights with estimates
        // across the falling range, w g of 2^24 and more for the larger limits.
        if (kind == 4) {
          int32_t height = 0;
          for (size_t i = 0; i < line.size(); ++i) {
            if (i % 12 == 0) height = static_cast<int32_t>(rng() % 60000);
            line[i] = static_cast<uint16_t>(1000 + ((i / 2) % 2 ? height + static_cast<int32_t>(rng() % 4) : 0));
          }
        }
        std::vector<_VEKEBANDNRBAYERPIXEL> one(static_cast<size_t>(count) + 1);
        EXPECT_EQ(1, pre.EstimateBayerLine(line.data() + 4, one.data(), count, 1));
        for (int32_t lanes : {8, 16}) {
        std::vector<_VEKEBANDNRBAYERPIXEL> fast(static_cast<size_t>(count) + 1);
        const int32_t used = pre.EstimateBayerLine(line.data() + 4, fast.data(), count, lanes);
        if (used == 8) ++vectorLines;
        if (used == 16) ++wideLines;
        for (int32_t x = 0; x < count; ++x) {
          SCOPED_TRACE(testing::Message() << "m " << l.m << " flat " << l.flat << " band " << l.band << " count "
                                          << count << " kind " << kind << " x " << x << " lanes " << lanes);
          ASSERT_EQ(one[static_cast<size_t>(x)].value, fast[static_cast<size_t>(x)].value);
          ASSERT_EQ(0, fast[static_cast<size_t>(x)].reserved);
          ASSERT_EQ(one[static_cast<size_t>(x)].estimate, fast[static_cast<size_t>(x)].estimate);
          ASSERT_EQ(one[static_cast<size_t>(x)].weight, fast[static_cast<size_t>(x)].weight);
        }
        }
      }
  if (__builtin_cpu_supports("avx2")) {
    EXPECT_GT(vectorLines, 0);
    EXPECT_GT(wideLines, 0);
  }
}

// The raw correction with AVX2 gives the one-by-one output and sums: records with weights
// above, at and below 0 (and at the 32-bit ends), estimates up to the 32-bit ends, columns
// whose sums are 0, odd lengths; sums as the stage keeps them (32 records' terms at most).
TEST(BandNR, RawCorrectionFormsEqualTheSampleForm) {
  std::mt19937 rng(3680);
  auto record = [&rng](int32_t kind) {
    _VEKEBANDNRBAYERPIXEL r{};
    r.value = static_cast<uint16_t>(kind == 3 ? (rng() % 2 ? 65535 : 0) : rng());
    const int32_t pick = static_cast<int32_t>(rng() % 8);
    if (kind == 0) {  // as the preprocess makes them
      r.weight = pick < 2 ? 0 : static_cast<int32_t>(rng() % 184);
      r.estimate = r.weight * (static_cast<int32_t>(rng() % 83) - 41);
    } else if (kind == 1) {  // any 32-bit words
      r.weight = static_cast<int32_t>(rng());
      r.estimate = static_cast<int32_t>(rng());
    } else {  // the ends
      const int32_t ends[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX, 2};
      r.weight = ends[pick];
      r.estimate = ends[rng() % 8];
    }
    return r;
  };
  int32_t vectorLines = 0;
  for (int32_t count = 0; count <= 23; ++count)
    for (int32_t kind = 0; kind < 4; ++kind)
      for (int32_t pass = 0; pass < 3; ++pass) {
        std::vector<_VEKEBANDNRBAYERPIXEL> current(static_cast<size_t>(count)), below(current.size()), above(current.size());
        std::vector<int64_t> sw(current.size()), sv(current.size());
        for (size_t i = 0; i < current.size(); ++i) {
          current[i] = record(kind);
          below[i] = record(kind);
          above[i] = record(kind);
          // The sums of up to 30 records' terms; some columns have none or only weights <= 0.
          const int32_t terms = pass == 0 ? static_cast<int32_t>(rng() % 3) : static_cast<int32_t>(rng() % 31);
          for (int32_t k = 0; k < terms; ++k) {
            const _VEKEBANDNRBAYERPIXEL t = record(kind);
            sw[i] += t.weight > 0 ? t.weight : 0;
            sv[i] += t.weight > 0 ? t.estimate : 0;
          }
        }
        std::vector<uint16_t> outOne(current.size() + 1, 0xABCD), outFast(current.size() + 1, 0xABCD);
        std::vector<int64_t> swOne = sw, svOne = sv, swFast = sw, svFast = sv;
        EXPECT_EQ(1, VekEISFilterBandNRD200::CorrectBayerLine(outOne.data(), current.data(), below.data(), above.data(),
                                                              swOne.data(), svOne.data(), count, 1));
        if (VekEISFilterBandNRD200::CorrectBayerLine(outFast.data(), current.data(), below.data(), above.data(),
                                                     swFast.data(), svFast.data(), count, 4) == 4)
          ++vectorLines;
        SCOPED_TRACE(testing::Message() << "count " << count << " kind " << kind << " pass " << pass);
        ASSERT_EQ(outOne, outFast);
        ASSERT_EQ(swOne, swFast);
        ASSERT_EQ(svOne, svFast);
      }
  if (__builtin_cpu_supports("avx2")) {
    EXPECT_GT(vectorLines, 0);
  }
}

// The pair on raw images gives the same bytes with the fastest forms as sample by sample:
// odd widths, rectangles that start inside the image, and a second pull over another one.
TEST(BandNR, RawPairFormsAgree) {
  struct Case {
    int32_t width, height;
    _VEKZRECT first, second;
  } cases[] = {{37, 45, {0, 0, 37, 45}, {3, 5, 36, 44}}, {9, 40, {0, 0, 9, 40}, {1, 17, 8, 40}},
               {64, 33, {5, 0, 62, 33}, {0, 0, 64, 33}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    VekZObjContainer<VekEImageServer> holder(MakeBandImage(c.width, c.height, 17, 3681));
    // (preprocess, band): one by one first, then the vector forms and the fastest.
    const int32_t lanes[][2] = {{1, 1}, {8, 4}, {1, 8}, {0, 0}};
    std::vector<unsigned char> results[4][2];
    for (int32_t f = 0; f < 4; ++f) {
      SCOPED_TRACE(testing::Message() << "lanes " << lanes[f][0] << ", " << lanes[f][1]);
      BandPair pair;
      ASSERT_EQ(0, pair.Build(holder.PeekContents(), 0.005, 0.01));
      pair.pre.m_Lanes = lanes[f][0];
      pair.band.m_Lanes = lanes[f][1];
      results[f][0] = PullBand(&pair.band, c.first);
      results[f][1] = PullBand(&pair.band, c.second);
      EXPECT_EQ(results[0][0], results[f][0]);
      EXPECT_EQ(results[0][1], results[f][1]);
    }
  }
}

// The raw correction on 32-bit sums gives the 64-bit one-by-one output and sums, with AVX2 and
// one by one: records as the preprocess makes them, terms up to the range's ends, totals on
// both sides of 2^24 (where the quotient leaves floats for doubles) with quotients just below
// an integer; a term beyond the range below reports 0.
TEST(BandNR, NarrowSumsEqualTheSampleForm) {
  std::mt19937 rng(3682);
  constexpr int32_t kLimit = VekEISFilterBandNRD200::kNarrowTermLimit;
  auto term = [&rng](int32_t kind) {
    _VEKEBANDNRBAYERPIXEL r{};
    r.value = static_cast<uint16_t>(rng() % 4 == 0 ? (rng() % 2 ? 65535 : 0) : rng());
    const int32_t pick = static_cast<int32_t>(rng() % 8);
    if (kind == 0) {  // as the preprocess makes them
      r.weight = pick < 2 ? 0 : static_cast<int32_t>(rng() % 184);
      r.estimate = r.weight * (static_cast<int32_t>(rng() % 83) - 41);
    } else if (kind == 1) {  // anything within the range, weights at or below 0 with any estimate
      r.weight = pick < 2 ? -static_cast<int32_t>(rng() % 3) : static_cast<int32_t>(rng() % (kLimit + 1u));
      r.estimate = pick < 2 ? static_cast<int32_t>(rng()) : static_cast<int32_t>(rng() % (2u * kLimit + 1)) - kLimit;
    } else {  // the range's ends
      const int32_t weights[] = {INT32_MIN, -1, 0, 1, 2, kLimit - 1, kLimit, 3};
      const int32_t estimates[] = {-kLimit, -kLimit + 1, -1, 0, 1, kLimit - 1, kLimit, INT32_MIN};
      r.weight = weights[pick];
      r.estimate = r.weight <= 0 ? estimates[rng() % 8] : estimates[rng() % 7];
    }
    return r;
  };
  auto terms = [](const _VEKEBANDNRBAYERPIXEL& r, int64_t* w, int64_t* e) {
    *w += r.weight > 0 ? r.weight : 0;
    *e += r.weight > 0 ? r.estimate : 0;
  };
  int32_t vectorLines = 0;
  for (int32_t count = 0; count <= 27; ++count)
    for (int32_t kind = 0; kind < 5; ++kind)
      for (int32_t lanes : {8, 1}) {
        const size_t n = static_cast<size_t>(count);
        std::vector<_VEKEBANDNRBAYERPIXEL> current(n), below(n), above(n);
        std::vector<int64_t> sw(n), sv(n);
        for (size_t i = 0; i < n; ++i) {
          current[i] = term(std::min(kind, 2));
          below[i] = term(std::min(kind, 2));
          above[i] = term(std::min(kind, 2));
          // Sums of 16 terms at most, as the stage keeps them.
          const int32_t held = static_cast<int32_t>(rng() % 17);
          for (int32_t k = 0; k < held; ++k) terms(term(std::min(kind, 2)), &sw[i], &sv[i]);
          if (kind == 3) {
            // Totals whose quotient lies 1 / weight short of an integer, the estimates from 2^22
            // to 2^25 (beyond 2^24 floats round them to the integer's multiple); quotient and
            // sample stay within 0..65535, so that the output shows the quotient.
            const int64_t weight = 600 + 53 * static_cast<int64_t>(i % 10);
            const int64_t q = 8000 + static_cast<int64_t>(i * 2417 % 22000);
            below[i].weight = 0;
            current[i].weight = 1;
            current[i].estimate = i % 2 ? 1 : -1;
            current[i].value = static_cast<uint16_t>(i % 2 ? 1000 : 40000);
            sw[i] = weight - 1;
            sv[i] = (i % 2 ? 1 : -1) * (q * weight - 1) - current[i].estimate;
          }
        }
        // kind 4: one term beyond the range enters (anywhere in the line).
        if (kind == 4 && count > 0) {
          _VEKEBANDNRBAYERPIXEL& r = below[rng() % n];
          r.weight = rng() % 2 ? kLimit + 1 : 7;
          r.estimate = r.weight == 7 ? (rng() % 2 ? kLimit + 1 : -kLimit - 1) : 0;
        }
        std::vector<uint16_t> outOne(n + 1, 0xABCD), outNarrow(n + 1, 0xABCD);
        std::vector<int64_t> swOne = sw, svOne = sv;
        std::vector<int32_t> swNarrow(n), svNarrow(n);
        for (size_t i = 0; i < n; ++i) {
          swNarrow[i] = static_cast<int32_t>(sw[i]);
          svNarrow[i] = static_cast<int32_t>(sv[i]);
        }
        ASSERT_EQ(1, VekEISFilterBandNRD200::CorrectBayerLine(outOne.data(), current.data(), below.data(), above.data(),
                                                              swOne.data(), svOne.data(), count, 1));
        const int32_t used = VekEISFilterBandNRD200::CorrectBayerLineNarrow(
            outNarrow.data(), current.data(), below.data(), above.data(), swNarrow.data(), svNarrow.data(), count, lanes);
        SCOPED_TRACE(testing::Message() << "count " << count << " kind " << kind << " lanes " << lanes);
        EXPECT_EQ(0xABCD, outNarrow[n]);
        if (kind == 4 && count > 0) {
          EXPECT_EQ(0, used);
          continue;
        }
        ASSERT_NE(0, used);
        if (used == 8) ++vectorLines;
        ASSERT_EQ(outOne, outNarrow);
        for (size_t i = 0; i < n; ++i) {
          ASSERT_EQ(swOne[i], swNarrow[i]) << i;
          ASSERT_EQ(svOne[i], svNarrow[i]) << i;
        }
      }
  if (__builtin_cpu_supports("avx2")) {
    EXPECT_GT(vectorLines, 0);
  }
}

// A term beyond the 32-bit sums' range entering in the middle of the image: the stage goes on
// with 64-bit sums and gives the one-by-one bytes (records of format 4023 from any source).
TEST(BandNR, WideTermsLeaveTheNarrowSums) {
  constexpr int32_t kWidth = 21, kHeight = 60;
  std::mt19937 rng(3683);
  for (int32_t wideRow : {0, 20, 47, 59}) {
    SCOPED_TRACE(testing::Message() << "wide term in row " << wideRow);
    VekZObjContainer<VekEImageServer> holder(new DevelopSourceForTests(VekZRect(0, 0, kWidth, kHeight), 4023));
    auto* src = static_cast<DevelopSourceForTests*>(holder.PeekContents());
    // Twelve-byte records (the stand-in's size table has no private formats).
    src->m_Bytes = sizeof(_VEKEBANDNRBAYERPIXEL);
    src->m_Pixels.assign(static_cast<size_t>(kWidth) * kHeight * sizeof(_VEKEBANDNRBAYERPIXEL), 0);
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) {
        auto* r = reinterpret_cast<_VEKEBANDNRBAYERPIXEL*>(src->PixelAt(x, y));
        r->value = static_cast<uint16_t>(rng());
        r->weight = static_cast<int32_t>(rng() % 200);
        r->estimate = r->weight * (static_cast<int32_t>(rng() % 83) - 41);
        if (y == wideRow && x == 13) {
          r->weight = 1000000000;
          r->estimate = -2000000000;
        }
      }
    std::vector<unsigned char> results[2];
    for (int32_t f = 0; f < 2; ++f) {
      VekEISFilterBandNRD200 band;
      band.m_Lanes = f == 0 ? 1 : 0;
      ASSERT_EQ(0, band.SetSrc(src));
      results[f] = PullBand(&band, {0, 0, kWidth, kHeight});
      // A second pull starts on the 32-bit sums again.
      EXPECT_EQ(results[f], PullBand(&band, {0, 0, kWidth, kHeight}));
      band.SetSrc(nullptr);
    }
    EXPECT_EQ(results[0], results[1]);
  }
}

// The detail stages' quotient through doubles equals the integer one: quotients next to integers,
// both signs, large divisors, and beyond 2^53 where the integer division takes over.
TEST(BandNR, TruncatedQuotientsEqualIntegerDivision) {
  std::mt19937_64 rng(3680);
  const int64_t big = int64_t{1} << 53;
  for (int32_t i = 0; i < 200000; ++i) {
    const int64_t d = i % 3 == 0 ? static_cast<int64_t>(rng() % 100) + 1 : static_cast<int64_t>(rng() % (int64_t{1} << 40)) + 1;
    const int64_t k = static_cast<int64_t>(rng() % 200000) - 100000;
    const int64_t n = i % 2 == 0 ? k * d + static_cast<int64_t>(rng() % 3) - 1
                                 : static_cast<int64_t>(rng() % (int64_t{1} << 45)) - (int64_t{1} << 44);
    ASSERT_EQ(n / d, VekZTruncDiv(n, d)) << n << " / " << d;
  }
  for (const int64_t n : {big - 1, -big + 1, big, -big, big * 3 + 1, INT64_MAX, INT64_MIN + 1})
    for (const int64_t d : {int64_t{1}, int64_t{3}, big - 1, big + 1, int64_t{7} << 50})
      EXPECT_EQ(n / d, VekZTruncDiv(n, d)) << n << " / " << d;
}

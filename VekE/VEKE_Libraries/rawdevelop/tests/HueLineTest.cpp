// The hue-preserving line functions: every pixel case with both tags and all three pixel
// types, with and without a dynamic-range table, lines of extreme values, and the vector
// forms against the plain one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <type_traits>
#include <vector>

#include "TestSkip.h"
#include "VekEISDevelopNonlinearLine.h"

namespace {

// Whether the fused AVX2 form runs on this processor: a one-pixel line through it.
bool FusedFormRuns() {
  _VEKZPIXEL48 probe{0, 0, 0};
  const uint16_t t0[1] = {0};
  return FilteringLineAs(HueLineForm::kAvx2Fused, &probe, 1, 0, 256, 1, t0, 0, t0, 0, t0, 0, nullptr, 0,
                         FUNC_HUESAVEEX{});
}

using HueTriple = std::array<int32_t, 3>;  // blue, green, red

// Tables that pass every value below 2000 unchanged and end at 1000, so the limit M is 1000.
struct HueTablesM1000 {
  HueTablesM1000() : t(2001) {
    std::iota(t.begin(), t.end(), uint16_t{0});
    t[2000] = 1000;
  }
  std::vector<uint16_t> t;
};

// One line of one pixel type, made from (blue, green, red) triples; the bytes behind the
// three fields are a pattern that must survive.
template <class Pixel>
std::vector<Pixel> HueLineOf(const std::vector<HueTriple>& in) {
  std::vector<Pixel> line(in.size());
  unsigned char* bytes = reinterpret_cast<unsigned char*>(line.data());
  for (size_t i = 0; i < line.size() * sizeof(Pixel); ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 11);
  for (size_t i = 0; i < in.size(); ++i) {
    const uint16_t v[3] = {static_cast<uint16_t>(in[i][0]), static_cast<uint16_t>(in[i][1]), static_cast<uint16_t>(in[i][2])};
    std::memcpy(bytes + i * sizeof(Pixel), v, 6);
  }
  return line;
}

template <class Pixel>
HueTriple HueAt(const std::vector<Pixel>& line, size_t i) {
  uint16_t v[3];
  std::memcpy(v, reinterpret_cast<const unsigned char*>(line.data()) + i * sizeof(Pixel), 6);
  return {v[0], v[1], v[2]};
}

// A pixel's three colours as "(b, g, r)".
std::string HueText(const HueTriple& t) {
  return "(" + std::to_string(t[0]) + ", " + std::to_string(t[1]) + ", " + std::to_string(t[2]) + ")";
}

// Whether the fused forms' lines out[1] and out[2] (named first and second) equal the plain
// form's out[0] over count pixels of which width are the line's (the rest guards past its end);
// the first pixel that differs is reported as a failure.
template <class Tag, class Pixel>
bool SameFusedHueLines(const std::vector<Pixel> (&out)[3], const std::vector<HueTriple>& in, int32_t count,
                       int32_t width, const char* first, const char* second) {
  for (int32_t k = 1; k < 3; ++k) {
    for (int32_t i = 0; i < count; ++i) {
      if (std::memcmp(&out[0][i], &out[k][i], sizeof(Pixel)) == 0) continue;
      ADD_FAILURE() << (k == 1 ? first : second) << ", " << sizeof(Pixel) << "-byte pixels, "
                    << (std::is_same_v<Tag, FUNC_HUESAVEEX> ? "clip" : "grey") << ": pixel " << i
                    << (i >= width ? " past the line's end" : "") << " in " << HueText(in[i]) << " plain "
                    << HueText(HueAt(out[0], i)) << " fused " << HueText(HueAt(out[k], i));
      return false;
    }
  }
  return true;
}

// count pixels for the limited forms' comparisons, from the generator next: each channel 0,
// 65534, a value the pixel's channels share, one just below it, one around the limit, or any.
template <class Next>
std::vector<HueTriple> HueLimitTestPixels(size_t count, int32_t limit, Next& next) {
  std::vector<HueTriple> in(count);
  for (HueTriple& p : in) {
    const int32_t x = static_cast<int32_t>(next() % 65535);
    for (int32_t& v : p) {
      const uint32_t pick = next() % 8;
      v = pick == 0   ? 0
          : pick == 1 ? 65534
          : pick == 2 ? x
          : pick == 3 ? std::clamp<int32_t>(x - static_cast<int32_t>(next() % 4), 0, 65534)
          : pick == 4 ? std::clamp<int32_t>(limit + static_cast<int32_t>(next() % 5) - 2, 0, 65534)
                      : static_cast<int32_t>(next() % 65535);
    }
  }
  return in;
}

// check(tag, pixel) for the tag and each of the three pixel types.
template <class Tag, class Check>
void ForEachHuePixel(Tag tag, Check&& check) {
  check(tag, _VEKZPIXEL48{});
  check(tag, _VEKEBV1xPIXEL{});
  check(tag, _VEKEBV1xSRPIXEL{});
}

// Runs one tag over a line of each pixel type; each gives the same triples, and the bytes
// behind the three fields stay.
template <class Tag>
std::vector<HueTriple> HueRun(const std::vector<HueTriple>& in, int32_t lf, int32_t hf, int32_t top,
                              const std::vector<uint16_t>& tb, const std::vector<uint16_t>& tg,
                              const std::vector<uint16_t>& tr, const std::vector<uint16_t>* td, int32_t knee) {
  std::vector<HueTriple> results[3];
  auto one = [&](auto pixelTag, std::vector<HueTriple>* out) {
    using Pixel = decltype(pixelTag);
    std::vector<Pixel> line = HueLineOf<Pixel>(in);
    const std::vector<Pixel> before = line;
    FilteringLine<Tag, Pixel>(line.data(), static_cast<int32_t>(line.size()), lf, hf, top, tb.data(),
                              static_cast<int32_t>(tb.size()) - 1, tg.data(), static_cast<int32_t>(tg.size()) - 1,
                              tr.data(), static_cast<int32_t>(tr.size()) - 1, td != nullptr ? td->data() : nullptr,
                              knee, Tag{});
    for (size_t i = 0; i < line.size(); ++i) {
      out->push_back(HueAt(line, i));
      const unsigned char* a = reinterpret_cast<const unsigned char*>(&line[i]) + 6;
      const unsigned char* b = reinterpret_cast<const unsigned char*>(&before[i]) + 6;
      EXPECT_EQ(0, std::memcmp(a, b, sizeof(Pixel) - 6)) << "bytes behind the colour of pixel " << i;
    }
  };
  one(_VEKZPIXEL48{}, &results[0]);
  one(_VEKEBV1xPIXEL{}, &results[1]);
  one(_VEKEBV1xSRPIXEL{}, &results[2]);
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
  return results[0];
}

struct HueCase {
  const char* what;
  HueTriple in;
  int32_t lf, hf, top;
  HueTriple first;   // FUNC_HUESAVEEX
  HueTriple second;  // FUNC_HUESAVEEX2
};

// M = 1000, values after the tables.
const HueCase kHueCases[] = {
    {"under the limit", {200, 500, 1000}, 0, 256, 8, {200, 500, 1000}, {200, 500, 1000}},
    {"red over", {200, 500, 1500}, 0, 256, 8, {265, 434, 1000}, {265, 434, 1000}},
    {"red over, half factors", {200, 500, 1500}, 128, 128, 8, {387, 562, 1000}, {387, 562, 1000}},
    {"red and green tie", {900, 1100, 1100}, 0, 256, 8, {900, 1000, 1000}, {900, 1000, 1000}},
    {"green largest", {100, 1500, 1400}, 0, 256, 8, {160, 1000, 940}, {160, 1000, 940}},
    {"all over", {1200, 1300, 1500}, 256, 256, 8, {1000, 1000, 1000}, {1166, 1166, 1166}},
    {"bright as a whole", {900, 1050, 1200}, 256, 256, 8, {1000, 1000, 1000}, {1025, 1025, 1025}},
    {"blue largest", {1400, 300, 100}, 0, 256, 8, {1000, 266, 133}, {1000, 266, 133}},
    {"blue over its last index", {2500, 0, 0}, 0, 256, 8, {1000, 0, 0}, {1000, 0, 0}},
};

TEST(HueLine, EveryPixelCaseWithoutAndWithAnIdentityRangeTable) {
  const HueTablesM1000 tables;
  // A dynamic-range table that changes nothing: the limit stays 1000 and f is 4096.
  std::vector<uint16_t> identity(2001);
  std::iota(identity.begin(), identity.end(), uint16_t{0});
  for (const HueCase& c : kHueCases) {
    SCOPED_TRACE(c.what);
    for (const std::vector<uint16_t>* td : std::array<const std::vector<uint16_t>*, 2>{nullptr, &identity}) {
      EXPECT_EQ(std::vector<HueTriple>{c.first},
                HueRun<FUNC_HUESAVEEX>({c.in}, c.lf, c.hf, c.top, tables.t, tables.t, tables.t, td, 0));
      EXPECT_EQ(std::vector<HueTriple>{c.second},
                HueRun<FUNC_HUESAVEEX2>({c.in}, c.lf, c.hf, c.top, tables.t, tables.t, tables.t, td, 0));
    }
  }
}

TEST(HueLine, TablesMapTheChannelsFirst) {
  // Doubling red table: red 600 becomes 1200 and is then limited.
  std::vector<uint16_t> red(2001), flat(2001);
  for (int32_t i = 0; i < 2001; ++i) red[i] = static_cast<uint16_t>(2 * i);
  std::iota(flat.begin(), flat.end(), uint16_t{0});
  flat[2000] = 1000;
  EXPECT_EQ((std::vector<HueTriple>{{200, 500, 1000}, {265, 434, 1000}}),
            HueRun<FUNC_HUESAVEEX>({{200, 500, 500}, {200, 500, 750}}, 0, 256, 0, flat, flat, red, nullptr, 0));
  // A width of 0 changes nothing.
  _VEKZPIXEL48 p{5000, 5000, 5000};
  FilteringLine(&p, 0, 0, 256, 0, flat.data(), 2000, flat.data(), 2000, flat.data(), 2000, nullptr, 0, FUNC_HUESAVEEX{});
  EXPECT_EQ(5000, p.b);
}

TEST(HueLine, DynamicRangeTable) {
  std::vector<uint16_t> t(4096), td(4096);
  std::iota(t.begin(), t.end(), uint16_t{0});
  std::iota(td.begin(), td.end(), uint16_t{0});
  td[4095] = 3000;  // M = Td[L] = 3000
  td[1200] = 1100;
  const std::vector<HueTriple> in = {
      {1000, 1200, 1400},  // brightness 1200 above the knee: factor 3754
      {800, 900, 1000},    // brightness 900, at most the knee: untouched
      {0, 0, 3500},        // brightness 875: untouched by the table, limited at Td[L]
      {1000, 1000, 1000},  // brightness 1000, the knee itself
  };
  const std::vector<HueTriple> want = {{916, 1099, 1283}, {800, 900, 1000}, {0, 0, 3000}, {1000, 1000, 1000}};
  EXPECT_EQ(want, HueRun<FUNC_HUESAVEEX>(in, 0, 256, 0, t, t, t, &td, 1000));
  EXPECT_EQ(want, HueRun<FUNC_HUESAVEEX2>(in, 0, 256, 8, t, t, t, &td, 1000));
  // Without the table the same pixels keep their values under M = L = 4095.
  EXPECT_EQ(in, HueRun<FUNC_HUESAVEEX>(in, 0, 256, 0, t, t, t, nullptr, 1000));
}

// Sixteen-bit limits: the placement's products pass 2^31 (M = 60000).
TEST(HueLine, SixteenBitValuesPlaceWithoutOverflow) {
  std::vector<uint16_t> bg(60001), r(65536);
  std::iota(bg.begin(), bg.end(), uint16_t{0});
  std::iota(r.begin(), r.end(), uint16_t{0});
  // s = 0 + 30000 + 60000, h = -30000, D = 101070.
  const std::vector<HueTriple> in = {{0, 30000, 65535}};
  EXPECT_EQ((std::vector<HueTriple>{{1642, 28357, 60000}}), HueRun<FUNC_HUESAVEEX>(in, 0, 256, 0, bg, bg, r, nullptr, 0));
  EXPECT_EQ((std::vector<HueTriple>{{1642, 28357, 60000}}), HueRun<FUNC_HUESAVEEX2>(in, 0, 256, 16, bg, bg, r, nullptr, 0));
}

// Every combination of 0 and 65535 through full tables, with and without a compressing
// dynamic-range table, at the factors' ends (run under UBSan by the sanitizer build).
TEST(HueLine, ExtremeValuesStayDefined) {
  std::vector<uint16_t> full(65536), half(65536), td(65536);
  for (int32_t i = 0; i < 65536; ++i) {
    full[i] = static_cast<uint16_t>(i);
    half[i] = static_cast<uint16_t>(i / 2);
    td[i] = static_cast<uint16_t>(i < 20000 ? i : 20000 + (i - 20000) / 3);
  }
  std::vector<HueTriple> in;
  for (int32_t k = 0; k < 8; ++k) in.push_back({(k & 1) ? 65535 : 0, (k & 2) ? 65535 : 0, (k & 4) ? 65535 : 0});
  for (int32_t lf : {0, 128, 256}) {
    for (int32_t hf : {0, 128, 256}) {
      for (const std::vector<uint16_t>* td_ : std::array<const std::vector<uint16_t>*, 2>{nullptr, &td}) {
        const int32_t m = td_ != nullptr ? td[32767] : 32767;
        const std::vector<HueTriple> first = HueRun<FUNC_HUESAVEEX>(in, lf, hf, 0, half, full, full, td_, 20000);
        for (const HueTriple& p : first)
          for (int32_t v : p) EXPECT_LE(v, m);
        const std::vector<HueTriple> second = HueRun<FUNC_HUESAVEEX2>(in, lf, hf, 1 << 20, full, half, full, td_, 20000);
        if (td_ == nullptr) {
          // Too bright as a whole: grey; with the whole excess counted the slope passes 65535.
          EXPECT_EQ(second[7][0], second[7][1]);
          EXPECT_EQ(second[7][0], second[7][2]);
          if (lf == 256) {
            EXPECT_EQ((HueTriple{65535, 65535, 65535}), second[7]);
          }
        }
        EXPECT_EQ((HueTriple{0, 0, 0}), first[0]);
      }
    }
  }
}

// The limit computed pixel by pixel straight from its rules, with integer divisions: the
// model the line functions must match value for value.
template <class Tag>
HueTriple HuePlainPixel(HueTriple in, int32_t lf, int32_t hf, int32_t top, const std::vector<uint16_t>& tb,
                        const std::vector<uint16_t>& tg, const std::vector<uint16_t>& tr,
                        const std::vector<uint16_t>* td, int32_t knee) {
  const std::vector<uint16_t>* tables[3] = {&tb, &tg, &tr};
  int64_t c[3];
  int64_t limit = 65535;
  for (int32_t k = 0; k < 3; ++k) {
    const std::vector<uint16_t>& t = *tables[k];
    c[k] = t[std::min<size_t>(static_cast<size_t>(in[k]), t.size() - 1)];
    limit = std::min<int64_t>(limit, t.back());
  }
  int64_t m = limit;
  if (td != nullptr) {
    m = (*td)[limit];
    const int64_t y = std::min((c[0] + 2 * c[1] + c[2]) / 4, limit);
    if (y > knee) {
      const int64_t f = int64_t{(*td)[y]} * 4096 / y;
      for (int64_t& v : c) v = std::min<int64_t>(v * f / 4096, 65535);
    }
  }
  if (c[0] <= m && c[1] <= m && c[2] <= m) return {int32_t(c[0]), int32_t(c[1]), int32_t(c[2])};
  constexpr bool kFirst = std::is_same_v<Tag, FUNC_HUESAVEEX>;
  const bool all = c[0] > m && c[1] > m && c[2] > m;
  if (kFirst && all) return {int32_t(m), int32_t(m), int32_t(m)};
  int64_t s = 0;
  for (int64_t& v : c) {
    if (v <= m) {
      s += v;
      continue;
    }
    s += m + (lf > 0 ? lf * (v - m) / 256 : 0);
    if (hf != 256) v = m + hf * (v - m) / 256;
  }
  if (!kFirst && (all || s / 3 >= m)) {
    const int64_t g = std::min<int64_t>(m + top * (s / 3 - m) / 16, 65535);
    return {int32_t(g), int32_t(g), int32_t(g)};
  }
  const int32_t xi = c[2] >= c[1] && c[2] >= c[0] ? 2 : c[1] >= c[0] ? 1 : 0;
  const int32_t pi = xi == 0 ? 1 : 0, qi = xi == 2 ? 1 : 2;
  const int64_t x = c[xi], p = c[pi], q = c[qi], h = s - 2 * m, d = 2 * x - p - q;
  if (d != 0) {
    c[pi] = (m * (x - q) + h * (x - p)) / d;
    c[qi] = (m * (x - p) + h * (x - q)) / d;
    if (kFirst) c[pi] = std::min(c[pi], m), c[qi] = std::min(c[qi], m);
    c[xi] = m;
  }
  return {int32_t(c[0]), int32_t(c[1]), int32_t(c[2])};
}

// Long lines of noise, with the ends 0 and 65535 mixed in, through gains and a compressing
// dynamic-range table at several factor settings: every pixel as the plain model says.
TEST(HueLine, NoiseLinesMatchThePlainPixelModel) {
  std::vector<uint16_t> tb(65536), tg(65536), tr(4096), td(65536);
  for (int32_t i = 0; i < 65536; ++i) {
    tb[i] = static_cast<uint16_t>(std::min(i * 3 / 2, 65535));
    tg[i] = static_cast<uint16_t>(i);
    td[i] = static_cast<uint16_t>(i < 3000 ? i : 3000 + (i - 3000) / 2);
  }
  for (int32_t i = 0; i < 4096; ++i) tr[i] = static_cast<uint16_t>(i * 12);  // ends at 49140
  uint32_t seed = 7;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  std::vector<HueTriple> in(1000);
  for (HueTriple& p : in) {
    for (int32_t& v : p) {
      const uint32_t pick = next() % 8;
      v = pick == 0   ? 0
          : pick == 1 ? 65535
          : pick < 5  ? static_cast<int32_t>(next() % 65536)
                      : static_cast<int32_t>(next() % 5000);
    }
  }
  struct Factors {
    int32_t lf, hf, top;
  };
  for (const Factors& f : {Factors{0, 256, 1}, Factors{64, 192, 8}, Factors{256, 0, 40}, Factors{128, 128, 16}}) {
    for (const std::vector<uint16_t>* t : std::array<const std::vector<uint16_t>*, 2>{nullptr, &td}) {
      SCOPED_TRACE(testing::Message() << "factors " << f.lf << " " << f.hf << " " << f.top
                                      << (t != nullptr ? ", range" : ""));
      std::vector<HueTriple> first, second;
      for (const HueTriple& p : in) {
        first.push_back(HuePlainPixel<FUNC_HUESAVEEX>(p, f.lf, f.hf, f.top, tb, tg, tr, t, 2000));
        second.push_back(HuePlainPixel<FUNC_HUESAVEEX2>(p, f.lf, f.hf, f.top, tb, tg, tr, t, 2000));
      }
      EXPECT_EQ(first, HueRun<FUNC_HUESAVEEX>(in, f.lf, f.hf, f.top, tb, tg, tr, t, 2000));
      EXPECT_EQ(second, HueRun<FUNC_HUESAVEEX2>(in, f.lf, f.hf, f.top, tb, tg, tr, t, 2000));
    }
  }
}


// ---- the vector forms against the plain form ----

// Tables of one comparison: blue, green, red and the dynamic-range table.
struct HueFormTables {
  const char* what;
  std::vector<uint16_t> b, g, r, d;
};

std::vector<HueFormTables> HueFormTableSets() {
  std::vector<HueFormTables> sets;
  auto ramp = [](int32_t size, auto f) {
    std::vector<uint16_t> t(static_cast<size_t>(size));
    for (int32_t i = 0; i < size; ++i) t[i] = static_cast<uint16_t>(std::clamp<int64_t>(f(int64_t{i}), 0, 65535));
    return t;
  };
  auto compress = [&](int32_t size, int32_t from) {
    return ramp(size, [from](int64_t i) { return i < from ? i : from + (i - from) / 3; });
  };
  // Gains on 12 bits (the stage's usual case): blue and red pass green's last entry.
  sets.push_back({"12-bit gains", ramp(4096, [](int64_t i) { return i * 3 / 2 - 40; }), ramp(4096, [](int64_t i) { return i - 40; }),
                  ramp(4096, [](int64_t i) { return i * 2 - 40; }), compress(4096, 2500)});
  // Full 16-bit tables: limits near 65535, products past 2^32.
  sets.push_back({"16-bit", ramp(65536, [](int64_t i) { return i; }), ramp(65536, [](int64_t i) { return i * 15 / 16; }),
                  ramp(65536, [](int64_t i) { return i + 9000; }), compress(65536, 40000)});
  // Interior entries above the last one (the limit is the last entry, far below them).
  sets.push_back({"low last entries", ramp(3001, [](int64_t i) { return i == 3000 ? 700 : i * 7; }),
                  ramp(2001, [](int64_t i) { return i == 2000 ? 1000 : i; }),
                  ramp(5000, [](int64_t i) { return i == 4999 ? 1200 : 65535 - i; }), compress(1001, 300)});
  // A range table that expands: compressed values are held to 65535.
  sets.push_back({"expanding range table", ramp(4096, [](int64_t i) { return i * 8; }), ramp(4096, [](int64_t i) { return i * 8; }),
                  ramp(4096, [](int64_t i) { return i * 8; }), ramp(32761, [](int64_t i) { return i < 100 ? i : 65535 - i / 2; })});
  // One-entry tables: every value is looked up at index 0.
  sets.push_back({"one entry", {500}, {300}, {700}, ramp(301, [](int64_t i) { return i / 2 + 20; })});
  return sets;
}

// A line of triples: noise over the tables' range and beyond, the ends of the range, the last
// indices and their neighbours, equal channels and ties between the two largest.
std::vector<HueTriple> HueFormLine(int32_t width, uint32_t seed, const HueFormTables& t) {
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const int32_t lasts[3] = {static_cast<int32_t>(t.b.size()) - 1, static_cast<int32_t>(t.g.size()) - 1,
                            static_cast<int32_t>(t.r.size()) - 1};
  std::vector<HueTriple> in(static_cast<size_t>(width));
  for (HueTriple& p : in) {
    for (int32_t k = 0; k < 3; ++k) {
      const uint32_t pick = next() % 10;
      p[k] = pick == 0   ? 0
             : pick == 1 ? 65535
             : pick == 2 ? std::clamp<int32_t>(lasts[k] + static_cast<int32_t>(next() % 3) - 1, 0, 65535)
             : pick < 6  ? static_cast<int32_t>(next() % static_cast<uint32_t>(lasts[k] + 1))
             : pick < 8  ? static_cast<int32_t>(next() % 65536)
                         : static_cast<int32_t>(next() % 5000);
    }
    const uint32_t shape = next() % 8;
    if (shape == 0) p[1] = p[2] = p[0];   // grey
    if (shape == 1) p[2] = p[1];          // red and green tie
    if (shape == 2) p[0] = p[1];          // blue and green tie
  }
  return in;
}

class HueLineForms : public testing::TestWithParam<HueLineForm> {};

// Every vector form gives the plain form's bytes (the bytes behind the colours included) for
// both tags, the three pixel types, widths around the vector steps and runs, tables of 1 to
// 65536 entries, with and without range tables (each form with and without the range table's
// factors; the fused form also with its channels placed by masks and with whole groups moved
// across three vectors) and at the factors' ends.
TEST_P(HueLineForms, EqualThePlainFormByteForByte) {
  const HueLineForm form = GetParam();
  {
    _VEKZPIXEL48 probe{0, 0, 0};
    const uint16_t t0[1] = {0};
    if (!FilteringLineAs(form, &probe, 1, 0, 256, 1, t0, 0, t0, 0, t0, 0, nullptr, 0, FUNC_HUESAVEEX2{})) {
      GTEST_SKIP() << "this processor lacks the form's instructions: nothing to compare";
    }
  }
  struct Factors {
    int32_t lf, hf, top;
  };
  const Factors factors[] = {{0, 256, 1}, {64, 192, 8}, {256, 0, 40}, {128, 128, 16}, {256, 256, 1 << 20}, {-5, 1, 0}};
  const int32_t widths[] = {1, 2, 3, 5, 7, 8, 9, 10, 11, 15, 16, 17, 21, 31, 32, 33, 255, 256, 257, 517};
  int64_t compared = 0;
  uint32_t seed = 11;
  for (const HueFormTables& t : HueFormTableSets()) {
    const int32_t lastB = static_cast<int32_t>(t.b.size()) - 1, lastG = static_cast<int32_t>(t.g.size()) - 1,
                  lastR = static_cast<int32_t>(t.r.size()) - 1;
    std::vector<uint32_t> rangeFactors(t.d.size());
    MakeHueRangeFactors(t.d.data(), static_cast<int32_t>(t.d.size()) - 1, rangeFactors.data());
    const int32_t limit = std::min({t.b.back(), t.g.back(), t.r.back()});
    const int32_t knees[] = {0, limit / 2, 65535};
    for (int32_t width : widths) {
      const std::vector<HueTriple> in = HueFormLine(width, seed++, t);
      for (const Factors& f : factors) {
        for (int32_t withRange = 0; withRange < 2; ++withRange) {
          const uint16_t* td = withRange != 0 ? t.d.data() : nullptr;
          for (int32_t knee : withRange != 0 ? std::vector<int32_t>(std::begin(knees), std::end(knees))
                                             : std::vector<int32_t>{0}) {
            auto check = [&](auto tag, auto pixelTag) {
              using Tag = decltype(tag);
              using Pixel = decltype(pixelTag);
              std::vector<Pixel> plain = HueLineOf<Pixel>(in);
              std::vector<Pixel> vector = plain, looked = plain, masked = plain, crossed = plain, wide = plain;
              ASSERT_TRUE(FilteringLineAs(HueLineForm::kPlain, plain.data(), width, f.lf, f.hf, f.top, t.b.data(),
                                          lastB, t.g.data(), lastG, t.r.data(), lastR, td, knee, Tag{}));
              if (!FilteringLineAs(form, vector.data(), width, f.lf, f.hf, f.top, t.b.data(), lastB, t.g.data(),
                                   lastG, t.r.data(), lastR, td, knee, Tag{})) {
                return;  // the factors (or the pixel type) are outside this form's range
              }
              // With the range table's factors given (ignored without a range table).
              ASSERT_TRUE(FilteringLineAs(form, looked.data(), width, f.lf, f.hf, f.top, t.b.data(), lastB,
                                          t.g.data(), lastG, t.r.data(), lastR, td, knee, Tag{}, rangeFactors.data()));
              // The fused form also with its channels placed by the largest channel's masks.
              if (form == HueLineForm::kAvx2Fused) {
                SetEvenPlacement(false);
                FilteringLineAs(form, masked.data(), width, f.lf, f.hf, f.top, t.b.data(), lastB, t.g.data(), lastG,
                                t.r.data(), lastR, td, knee, Tag{}, rangeFactors.data());
                SetEvenPlacement(true);
                // And with whole groups moved across three vectors instead of within halves.
                SetInLanePixelMoves(false);
                FilteringLineAs(form, crossed.data(), width, f.lf, f.hf, f.top, t.b.data(), lastB, t.g.data(), lastG,
                                t.r.data(), lastR, td, knee, Tag{}, rangeFactors.data());
                SetInLanePixelMoves(true);
                // And with its pairs of groups limited in 32-bit lanes instead of 16-bit ones.
                SetNarrowHueLanes(false);
                FilteringLineAs(form, wide.data(), width, f.lf, f.hf, f.top, t.b.data(), lastB, t.g.data(), lastG,
                                t.r.data(), lastR, td, knee, Tag{}, rangeFactors.data());
                SetNarrowHueLanes(true);
              } else {
                masked = crossed = wide = looked;
              }
              ++compared;
              const unsigned char* a = reinterpret_cast<const unsigned char*>(plain.data());
              const unsigned char* b = reinterpret_cast<const unsigned char*>(vector.data());
              const unsigned char* c = reinterpret_cast<const unsigned char*>(looked.data());
              const unsigned char* e = reinterpret_cast<const unsigned char*>(masked.data());
              const unsigned char* x = reinterpret_cast<const unsigned char*>(crossed.data());
              const unsigned char* w = reinterpret_cast<const unsigned char*>(wide.data());
              for (size_t i = 0; i < plain.size() * sizeof(Pixel); ++i) {
                if (a[i] == b[i] && a[i] == c[i] && a[i] == e[i] && a[i] == x[i] && a[i] == w[i]) continue;
                const size_t px = i / sizeof(Pixel);
                const std::vector<Pixel>& wrong = a[i] != b[i]   ? vector
                                                  : a[i] != c[i] ? looked
                                                  : a[i] != e[i] ? masked
                                                  : a[i] != x[i] ? crossed
                                                                 : wide;
                ADD_FAILURE() << t.what << ", width " << width << ", factors " << f.lf << " " << f.hf << " " << f.top
                              << (td != nullptr ? ", range, knee " + std::to_string(knee) : std::string())
                              << (a[i] != b[i]   ? ""
                                  : a[i] != c[i] ? ", with the range factors"
                                  : a[i] != e[i] ? ", placed by masks"
                                  : a[i] != x[i] ? ", moved across three vectors"
                                                 : ", limited in 32-bit lanes")
                              << ", pixel type of " << sizeof(Pixel) << " bytes, "
                              << (std::is_same_v<Tag, FUNC_HUESAVEEX> ? "clip" : "grey") << ": pixel " << px
                              << " in " << HueText(in[px]) << " plain " << HueText(HueAt(plain, px)) << " vector "
                              << HueText(HueAt(wrong, px));
                return;
              }
            };
            for (auto tag : {0, 1}) {
              if (tag == 0) {
                ForEachHuePixel(FUNC_HUESAVEEX{}, check);
              } else {
                ForEachHuePixel(FUNC_HUESAVEEX2{}, check);
              }
              if (HasFailure()) return;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(compared, 0);
}

INSTANTIATE_TEST_SUITE_P(Vector, HueLineForms,
                         testing::Values(HueLineForm::kAvx2, HueLineForm::kAvx512, HueLineForm::kAvx2Fused),
                         [](const testing::TestParamInfo<HueLineForm>& info) {
                           return info.param == HueLineForm::kAvx2     ? std::string("Avx2")
                                  : info.param == HueLineForm::kAvx512 ? std::string("Avx512")
                                                                       : std::string("Avx2Fused");
                         });

// The edge pixels of the AVX2 forms over the M = 1000 tables (last index 2000): every hue
// sector with distinct channels and with ties, values around M, placements that come out
// negative or between whole numbers, 0 and 65535 (past the tables), and brightnesses from 1
// up, around the knees used with the range table below.
std::vector<HueTriple> HueEdgePixels() {
  std::vector<HueTriple> in;
  const int32_t orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  const HueTriple shapes[] = {{1500, 700, 100}, {1500, 1500, 100}, {1500, 100, 100}, {1700, 2, 1},
                              {1001, 999, 0},   {1001, 1000, 1000}, {1999, 1998, 3}, {2000, 1, 0}};
  for (const HueTriple& shape : shapes) {
    for (const auto& o : orders) in.push_back({shape[o[0]], shape[o[1]], shape[o[2]]});
  }
  for (int32_t v : {0, 999, 1000, 1001, 2000, 65535}) in.push_back({v, v, v});
  in.push_back({0, 65535, 0});
  in.push_back({65535, 0, 1200});
  for (int32_t y = 1; y <= 20; ++y) {
    in.push_back({y, y, y});
    in.push_back({0, 2 * y, 0});
    in.push_back({4 * y, 0, 1});
  }
  for (int32_t y = 21; y <= 1000; y += 13) {
    in.push_back({y, y, y});
    in.push_back({y + 3, y, y - 3});
  }
  return in;
}

// The fused AVX2 form (its 48-bit groups limited in pairs and one at a time, with the range
// factors worked out and looked up, the grey values in integers and in doubles, whole groups
// moved within halves and across three vectors) against the
// former AVX2 form and the plain one, byte for byte: the edge pixels in lines of every width
// from 1 to 37 (each width starting elsewhere in them, so every pixel falls in a tail
// somewhere) and of 255 to 259 and 517 (run ends), with no range table,
// one that expands the darkest brightnesses, and one whose entries all lie near 65535
// (factors up to 2^28, far from whole numbers, whose single-precision quotients are off by
// more than 1 for the darkest), at knees from 0 to 16 and at the limit; runs whose
// values all lie within the tables and runs with one value past them; the pixels past the
// line's end stay.
TEST(HueLine, FusedFormEqualsTheFormerAvx2Form) {
  if (!FusedFormRuns()) TAVRIN_SKIP_OR_FAIL("this processor lacks AVX2: nothing to compare");
  const HueTablesM1000 tables;
  std::vector<uint16_t> td(2001), high(2001);
  for (int32_t i = 0; i < 2001; ++i) {
    td[i] = static_cast<uint16_t>(i < 40 ? 7 * i + 3 : 283 + (i - 40) / 2);
    high[i] = static_cast<uint16_t>(65535 - (i * 37) % 1000);
  }
  std::vector<uint32_t> tdFactors(2001), highFactors(2001);
  MakeHueRangeFactors(td.data(), 2000, tdFactors.data());
  MakeHueRangeFactors(high.data(), 2000, highFactors.data());
  const std::vector<HueTriple> edges = HueEdgePixels();
  const int32_t n = static_cast<int32_t>(edges.size());
  std::vector<std::vector<HueTriple>> lines;
  for (int32_t width = 1; width <= 37; ++width) {
    std::vector<HueTriple> line;
    for (int32_t i = 0; i < width; ++i) line.push_back(edges[(i + 5 * width) % n]);
    lines.push_back(line);
  }
  for (int32_t width : {255, 256, 257, 258, 259, 517}) {
    std::vector<HueTriple> line;
    for (int32_t i = 0; i < width; ++i) line.push_back(edges[(i * 7) % n]);
    lines.push_back(line);
    // The same pixels held within the tables (2000 for 65535), then one value past them in the
    // first, the middle or the last run.
    for (HueTriple& p : line) {
      for (int32_t& v : p) v = std::min(v, 2000);
    }
    lines.push_back(line);
    for (size_t at : {size_t{0}, line.size() / 2, line.size() - 1}) {
      std::vector<HueTriple> past = line;
      past[at][at % 3] = 2001;
      lines.push_back(past);
    }
  }
  struct Factors {
    int32_t lf, hf, top;
  };
  const Factors factors[] = {{0, 256, 1}, {64, 192, 8}, {256, 0, 40}, {256, 256, 1 << 20}};
  struct Restore {
    ~Restore() {
      SetPairedHueGroups(true);
      SetWholeGreyValues(true);
      SetEvenPlacement(true);
      SetInLanePixelMoves(true);
      SetFactorsAhead(true);
      SetNarrowHueLanes(true);
    }
  } restore;
  int64_t compared = 0;
  for (const int32_t setting : {0, 1, 2, 3, 4, 5, 6, 7, 8}) {
    // Paired groups with whole grey values, one group at a time, and grey values in doubles,
    // each with the channels placed evenly; then paired and one at a time placed by masks;
    // then paired and one at a time with whole groups moved across three vectors; then paired
    // with the range factors looked up within each pair's own step; then paired in 32-bit
    // lanes instead of 16-bit ones.
    const bool paired = setting != 1 && setting != 4 && setting != 6;
    SetPairedHueGroups(paired);
    SetWholeGreyValues(setting != 2);
    SetEvenPlacement(setting < 3 || setting > 4);
    SetInLanePixelMoves(setting < 5 || setting == 7);
    SetFactorsAhead(setting != 7);
    SetNarrowHueLanes(setting != 8);
    for (const std::vector<HueTriple>& in : lines) {
      const int32_t width = static_cast<int32_t>(in.size());
      for (const Factors& f : factors) {
        for (const int32_t knee : {-1, 0, 14, 15, 16, 1000, -2, -3, -4, -5}) {
          // -1: no range table; 0 to 1000: the expanding table; -2 to -5: the high one at 0, 7,
          // 16 and 1000.
          const int32_t highKnees[4] = {0, 7, 16, 1000};
          const uint16_t* range = knee == -1 ? nullptr : knee >= 0 ? td.data() : high.data();
          const uint32_t* factors = knee == -1 ? nullptr : knee >= 0 ? tdFactors.data() : highFactors.data();
          const int32_t kneeUsed = knee >= 0 ? knee : knee == -1 ? 0 : highKnees[-2 - knee];
          auto check = [&](auto tag, auto pixelTag) {
            using Tag = decltype(tag);
            using Pixel = decltype(pixelTag);
            // Eight pixels past the line's end, which no form may touch.
            std::vector<HueTriple> guarded = in;
            guarded.insert(guarded.end(), 8, HueTriple{1500, 1500, 1500});
            const std::vector<Pixel> source = HueLineOf<Pixel>(guarded);
            // The fused form twice: working the range factors out, and looking them up.
            std::vector<Pixel> out[4] = {source, source, source, source};
            const HueLineForm forms[4] = {HueLineForm::kPlain, HueLineForm::kAvx2, HueLineForm::kAvx2Fused,
                                          HueLineForm::kAvx2Fused};
            for (int32_t k = 0; k < 4; ++k) {
              ASSERT_TRUE(FilteringLineAs(forms[k], out[k].data(), width, f.lf, f.hf, f.top, tables.t.data(), 2000,
                                          tables.t.data(), 2000, tables.t.data(), 2000, range, kneeUsed, Tag{},
                                          k == 3 ? factors : nullptr));
            }
            ++compared;
            for (int32_t k = 1; k < 4; ++k) {
              if (std::memcmp(out[0].data(), out[k].data(), out[0].size() * sizeof(Pixel)) == 0) continue;
              for (int32_t i = 0; i < width + 8; ++i) {
                if (std::memcmp(&out[0][i], &out[k][i], sizeof(Pixel)) == 0) continue;
                if (i >= width) {
                  ADD_FAILURE() << (k == 1 ? "former" : "fused") << " AVX2 form, width " << width
                                << ": pixel " << i << " past the line's end changed";
                  return;
                }
                ADD_FAILURE() << (k == 1 ? "former" : paired ? "fused (paired)" : "fused")
                              << (setting == 2 ? " (grey values in doubles)" : "")
                              << (setting == 3 || setting == 4 ? " (placed by masks)" : "")
                              << (setting == 5 || setting == 6 ? " (moved across three vectors)" : "")
                              << (setting == 7 ? " (factors in the pair's own step)" : "")
                              << (k == 3 ? " (range factors looked up)" : "") << " AVX2 form, width "
                              << width << ", factors "
                              << f.lf << " " << f.hf << " " << f.top << ", range case " << knee << ", "
                              << sizeof(Pixel) << "-byte pixels, "
                              << (std::is_same_v<Tag, FUNC_HUESAVEEX> ? "clip" : "grey") << ": pixel " << i << " in "
                              << HueText(in[i]) << " plain " << HueText(HueAt(out[0], i)) << " vector "
                              << HueText(HueAt(out[k], i));
                return;
              }
              ADD_FAILURE() << "bytes behind the colours differ";
              return;
            }
          };
          ForEachHuePixel(FUNC_HUESAVEEX{}, check);
          ForEachHuePixel(FUNC_HUESAVEEX2{}, check);
          if (HasFailure()) return;
        }
      }
    }
  }
  EXPECT_GT(compared, 0);
}

// The fused form's even placement and its placement by the largest channel's masks against the
// plain form, over pixels made to strain the single-precision estimate of the even placement:
// 16-bit tables whose limit M is low, middling or near 65535, channels far above M (with the
// whole excess counted, the sum passes 3M by up to 2^17) beside channels just under, at or
// over the largest (small differences D over large excesses), ties and grey pixels, noise
// and the ends; both tags, every pixel type, with and without a compressing range table.
TEST(HueLine, EvenPlacementEqualsThePlacementByMasks) {
  if (!FusedFormRuns()) TAVRIN_SKIP_OR_FAIL("this processor lacks AVX2: nothing to compare");
  struct Restore {
    ~Restore() { SetEvenPlacement(true); }
  } restore;
  uint32_t seed = 3;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  struct Factors {
    int32_t lf, hf, top;
  };
  const Factors factors[] = {{256, 256, 8}, {0, 256, 1}, {64, 192, 16}, {256, 0, 40}, {255, 1, 1 << 20}};
  for (const int32_t limit : {300, 20000, 65000, 65535}) {
    std::vector<uint16_t> t(65536), td(65536);
    std::iota(t.begin(), t.end(), uint16_t{0});
    t[65535] = static_cast<uint16_t>(limit);
    for (int32_t i = 0; i < 65536; ++i) td[i] = static_cast<uint16_t>(i < 10000 ? i : 10000 + (i - 10000) / 4);
    const std::vector<HueTriple> in = HueLimitTestPixels(20000, limit, next);
    const int32_t width = static_cast<int32_t>(in.size());
    for (const Factors& f : factors) {
      for (const bool range : {false, true}) {
        SCOPED_TRACE(testing::Message() << "limit " << limit << " factors " << f.lf << " " << f.hf << " " << f.top
                                        << (range ? ", range" : ""));
        const uint16_t* d = range ? td.data() : nullptr;
        auto check = [&](auto tag, auto pixelTag) {
          using Tag = decltype(tag);
          using Pixel = decltype(pixelTag);
          const std::vector<Pixel> source = HueLineOf<Pixel>(in);
          std::vector<Pixel> out[3] = {source, source, source};
          ASSERT_TRUE(FilteringLineAs(HueLineForm::kPlain, out[0].data(), width, f.lf, f.hf, f.top, t.data(), 65535,
                                      t.data(), 65535, t.data(), 65535, d, 2000, Tag{}));
          for (int32_t k = 1; k < 3; ++k) {
            SetEvenPlacement(k == 1);
            ASSERT_TRUE(FilteringLineAs(HueLineForm::kAvx2Fused, out[k].data(), width, f.lf, f.hf, f.top, t.data(),
                                        65535, t.data(), 65535, t.data(), 65535, d, 2000, Tag{}));
          }
          if (!SameFusedHueLines<Tag>(out, in, width, width, "evenly", "by masks")) return;
        };
        ForEachHuePixel(FUNC_HUESAVEEX{}, check);
        ForEachHuePixel(FUNC_HUESAVEEX2{}, check);
        if (HasFailure()) return;
      }
    }
  }
}

// The fused form's pairs of 48-bit groups limited in 16-bit lanes and in 32-bit lanes, against
// the plain form: identity tables of 65536 entries with limits from 300 to 65535, channels
// near one another, at the limit, at 0 and at 65534, L and H factors from 0 to 255 (and 256,
// which the 16-bit lanes leave to the 32-bit ones), with and without a dynamic-range table,
// the grey values in integers and in doubles, lines that end in every part of a pair and a
// run; sixteen pixels past the line's end stay.
TEST(HueLine, NarrowLanesEqualTheWideLanes) {
  if (!FusedFormRuns()) TAVRIN_SKIP_OR_FAIL("this processor lacks AVX2: nothing to compare");
  struct Restore {
    ~Restore() {
      SetNarrowHueLanes(true);
      SetWholeGreyValues(true);
    }
  } restore;
  uint32_t seed = 41;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  struct Factors {
    int32_t lf, hf, top;
  };
  const Factors factors[] = {{64, 192, 8}, {255, 255, 16}, {0, 0, 1}, {255, 1, 1 << 20}, {1, 254, 3},
                             {128, 128, 0}, {-3, 17, 40}, {256, 64, 8}, {32, 256, 8}};
  for (const int32_t limit : {300, 20000, 65000, 65535}) {
    std::vector<uint16_t> t(65536), td(65536);
    std::iota(t.begin(), t.end(), uint16_t{0});
    t[65535] = static_cast<uint16_t>(limit);
    for (int32_t i = 0; i < 65536; ++i) td[i] = static_cast<uint16_t>(i < 10000 ? i : 10000 + (i - 10000) / 4);
    std::vector<uint32_t> fd(65536);
    MakeHueRangeFactors(td.data(), 65535, fd.data());
    const std::vector<HueTriple> in = HueLimitTestPixels(6000, limit, next);
    for (const int32_t width : {6000, 255, 33, 31, 17, 16, 15, 1}) {
      for (const Factors& f : factors) {
        for (const int32_t mode : {0, 1, 2}) {
          // No range table; the range table with its factors; without the range table's
          // factors and the grey values in doubles.
          SCOPED_TRACE(testing::Message() << "limit " << limit << " width " << width << " factors " << f.lf << " "
                                          << f.hf << " " << f.top << " mode " << mode);
          const uint16_t* d = mode != 0 ? td.data() : nullptr;
          const uint32_t* factorsD = mode == 1 ? fd.data() : nullptr;
          SetWholeGreyValues(mode != 2);
          auto check = [&](auto tag, auto pixelTag) {
            using Tag = decltype(tag);
            using Pixel = decltype(pixelTag);
            std::vector<HueTriple> guarded(in.begin(), in.begin() + width);
            guarded.insert(guarded.end(), 16, HueTriple{65534, 65534, 65534});
            const std::vector<Pixel> source = HueLineOf<Pixel>(guarded);
            std::vector<Pixel> out[3] = {source, source, source};
            ASSERT_TRUE(FilteringLineAs(HueLineForm::kPlain, out[0].data(), width, f.lf, f.hf, f.top, t.data(),
                                        65535, t.data(), 65535, t.data(), 65535, d, 2000, Tag{}));
            for (int32_t k = 1; k < 3; ++k) {
              SetNarrowHueLanes(k == 1);
              ASSERT_TRUE(FilteringLineAs(HueLineForm::kAvx2Fused, out[k].data(), width, f.lf, f.hf, f.top,
                                          t.data(), 65535, t.data(), 65535, t.data(), 65535, d, 2000, Tag{},
                                          factorsD));
            }
            if (!SameFusedHueLines<Tag>(out, guarded, width + 16, width, "16-bit lanes", "32-bit lanes")) return;
          };
          ForEachHuePixel(FUNC_HUESAVEEX{}, check);
          ForEachHuePixel(FUNC_HUESAVEEX2{}, check);
          if (HasFailure()) return;
        }
      }
    }
  }
}

// The 16-bit lanes pack the placed values back by saturation, which keeps them only within
// 0..65535: every triple of 0 to 47 around a limit of 20 (placements from 0 to m, values far
// past m, ties and flat pixels), at factors from 0 to 255, gives the plain form's bytes with
// the 16-bit lanes, without and with an identity range table.
TEST(HueLine, NarrowLanesKeepEveryPlacementOfSmallValues) {
  if (!FusedFormRuns()) TAVRIN_SKIP_OR_FAIL("this processor lacks AVX2: nothing to compare");
  std::vector<uint16_t> t(61), td(21);
  std::iota(t.begin(), t.end(), uint16_t{0});
  t[60] = 20;
  std::iota(td.begin(), td.end(), uint16_t{0});
  std::vector<HueTriple> in;
  for (int32_t b = 0; b < 48; ++b) {
    for (int32_t g = 0; g < 48; ++g) {
      for (int32_t r = 0; r < 48; ++r) in.push_back({b, g, r});
    }
  }
  const int32_t width = static_cast<int32_t>(in.size());
  const struct Factors {
    int32_t lf, hf, top;
  } factors[] = {{0, 0, 1}, {64, 192, 8}, {255, 255, 16}, {255, 0, 1 << 20}, {0, 255, 0}};
  for (const Factors& f : factors) {
    for (const bool range : {false, true}) {
      SCOPED_TRACE(testing::Message() << "factors " << f.lf << " " << f.hf << " " << f.top
                                      << (range ? ", range" : ""));
      auto check = [&](auto tag) {
        using Tag = decltype(tag);
        const std::vector<_VEKZPIXEL48> source = HueLineOf<_VEKZPIXEL48>(in);
        std::vector<_VEKZPIXEL48> out[2] = {source, source};
        for (int32_t k = 0; k < 2; ++k) {
          ASSERT_TRUE(FilteringLineAs(k == 0 ? HueLineForm::kPlain : HueLineForm::kAvx2Fused, out[k].data(), width,
                                      f.lf, f.hf, f.top, t.data(), 60, t.data(), 60, t.data(), 60,
                                      range ? td.data() : nullptr, 10, Tag{}));
        }
        for (int32_t i = 0; i < width; ++i) {
          if (std::memcmp(&out[0][i], &out[1][i], 6) == 0) continue;
          ADD_FAILURE() << (std::is_same_v<Tag, FUNC_HUESAVEEX> ? "clip" : "grey") << ": pixel " << HueText(in[i])
                        << " plain " << HueText(HueAt(out[0], i)) << " 16-bit lanes " << HueText(HueAt(out[1], i));
          return;
        }
      };
      check(FUNC_HUESAVEEX{});
      check(FUNC_HUESAVEEX2{});
      if (HasFailure()) return;
    }
  }
}

// The fused form's dynamic-range scale of 48-bit lines in one product (factors of at most 4096)
// and in two, against the plain form: lines at least as wide as the brightnesses they can meet
// (where the one-product scale applies) and narrower ones (where it does not), compressing
// tables whose factors reach exactly 4096 (identity below the knee) or fall short of it, and
// tables with factors far past 4096 (values held to 65535) in a band or at the limit alone,
// which send the line back to the two products; knees of
// 0, in the middle and at the limit; both tags, values past the tables and at 0 and 65535.
TEST(HueLine, ShortRangeScalesEqualTheTwoProducts) {
  if (!FusedFormRuns()) TAVRIN_SKIP_OR_FAIL("this processor lacks AVX2: nothing to compare");
  struct Restore {
    ~Restore() {
      SetShortRangeScales(true);
      SetFactorsAhead(true);
      SetNarrowHueLanes(true);
    }
  } restore;
  uint32_t seed = 29;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  constexpr int32_t kLimit = 700;
  // Channel tables of 1001 entries rising past the limit in the middle, last entries 700 (the
  // limit), 900 and 1000.
  std::vector<uint16_t> tb(1001), tg(1001), tr(1001);
  for (int32_t i = 0; i < 1001; ++i) {
    tb[i] = static_cast<uint16_t>(i * 3 / 2);
    tg[i] = static_cast<uint16_t>(i);
    tr[i] = static_cast<uint16_t>(std::min(65535, i * 60));
  }
  tb[1000] = kLimit;
  tg[1000] = 900;
  tr[1000] = 1000;
  struct RangeTable {
    const char* what;
    std::vector<uint16_t> d;
  };
  std::vector<RangeTable> tables(4, {"", std::vector<uint16_t>(kLimit + 1)});
  tables[0].what = "identity to 250, then a third";
  tables[1].what = "seven eighths throughout";
  tables[2].what = "factors far past 4096 from 380 to 420";
  tables[3].what = "a factor far past 4096 at the limit only";
  for (int32_t y = 0; y <= kLimit; ++y) {
    tables[0].d[y] = static_cast<uint16_t>(y < 250 ? y : 250 + (y - 250) / 3);
    tables[1].d[y] = static_cast<uint16_t>(y * 7 / 8);
    tables[2].d[y] = static_cast<uint16_t>(y >= 380 && y <= 420 ? 60000 : y * 3 / 4);
    tables[3].d[y] = static_cast<uint16_t>(y == kLimit ? 65535 : y * 3 / 4);
  }
  const struct Factors {
    int32_t lf, hf, top;
  } factors[] = {{64, 192, 8}, {256, 256, 1}, {0, 128, 40}};
  for (const RangeTable& table : tables) {
    std::vector<uint32_t> fd(kLimit + 1);
    MakeHueRangeFactors(table.d.data(), kLimit, fd.data());
    for (const int32_t width : {37, 700, 701, 702, 1000, 2053}) {
      std::vector<HueTriple> in(static_cast<size_t>(width));
      for (HueTriple& p : in) {
        for (int32_t& v : p) {
          const uint32_t pick = next() % 10;
          v = pick == 0 ? 0 : pick == 1 ? 65535 : pick == 2 ? 999 + static_cast<int32_t>(next() % 3)
                                                             : static_cast<int32_t>(next() % 1001);
        }
      }
      for (const Factors& f : factors) {
        for (const int32_t knee : {0, 300, kLimit}) {
          SCOPED_TRACE(testing::Message() << table.what << ", width " << width << ", factors " << f.lf << " "
                                          << f.hf << " " << f.top << ", knee " << knee);
          auto check = [&](auto tag, auto pixelTag) {
            using Tag = decltype(tag);
            using Pixel = decltype(pixelTag);
            if constexpr (sizeof(Pixel) == 6) {
              // Sixteen bright pixels past the line's end, which no form may touch.
              std::vector<HueTriple> guarded = in;
              guarded.insert(guarded.end(), 16, HueTriple{1000, 1000, 1000});
              const std::vector<Pixel> source = HueLineOf<Pixel>(guarded);
              // The one product with its factors looked up a pair ahead, the two products, the one
              // product with each pair's factors looked up in its own step, and the first in
              // 32-bit lanes instead of 16-bit ones.
              std::vector<Pixel> out[5] = {source, source, source, source, source};
              ASSERT_TRUE(FilteringLineAs(HueLineForm::kPlain, out[0].data(), width, f.lf, f.hf, f.top, tb.data(),
                                          1000, tg.data(), 1000, tr.data(), 1000, table.d.data(), knee, Tag{}));
              for (int32_t k = 1; k < 5; ++k) {
                SetShortRangeScales(k != 2);
                SetFactorsAhead(k != 3);
                SetNarrowHueLanes(k != 4);
                ASSERT_TRUE(FilteringLineAs(HueLineForm::kAvx2Fused, out[k].data(), width, f.lf, f.hf, f.top,
                                            tb.data(), 1000, tg.data(), 1000, tr.data(), 1000, table.d.data(), knee,
                                            Tag{}, fd.data()));
              }
              for (int32_t k = 1; k < 5; ++k) {
                for (int32_t i = 0; i < width + 16; ++i) {
                  if (std::memcmp(&out[0][i], &out[k][i], sizeof(Pixel)) == 0) continue;
                  if (i >= width) {
                    ADD_FAILURE() << "form " << k << ", width " << width << ": pixel " << i
                                  << " past the line's end changed";
                    return;
                  }
                  ADD_FAILURE() << (k == 1   ? "one product, factors a pair ahead"
                                    : k == 2 ? "two products"
                                    : k == 3 ? "one product, factors in the pair's own step"
                                             : "one product, factors a pair ahead, 32-bit lanes")
                                << ", "
                                << (std::is_same_v<Tag, FUNC_HUESAVEEX> ? "clip" : "grey") << ": pixel " << i
                                << " in " << HueText(in[i]) << " plain " << HueText(HueAt(out[0], i)) << " fused "
                                << HueText(HueAt(out[k], i));
                  return;
                }
              }
            }
          };
          ForEachHuePixel(FUNC_HUESAVEEX{}, check);
          ForEachHuePixel(FUNC_HUESAVEEX2{}, check);
          if (HasFailure()) return;
        }
      }
    }
  }
}

// The 48-bit table map eight pixels a step and pixel by pixel against the lookup itself
// (tb[min(v, last)] for each field): tables of 1, 4096, 16384 and 65536 entries (the stage's
// 0, 4095, 16383 and 65535 maxima) with entries of every size, each channel's own last index
// (the three differ), lines of every width from 0 to 37 and at 255 to 259 and 6000 (every
// remainder of a step), values 0, 65535, the last indices and their neighbours among noise;
// the pixels past the count stay.
TEST(HueLine, EightPixelMapsEqualThePixelLoop) {
  struct Restore {
    ~Restore() { SetEightPixelMaps(true); }
  } restore;
  uint32_t seed = 5;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (const int32_t size : {1, 4096, 16384, 65536}) {
    // Blue has the given size, green one less (at least 1), red a quarter (at least 1).
    const int32_t sizes[3] = {size, std::max(1, size - 1), std::max(1, size / 4)};
    std::vector<uint16_t> tables[3];
    for (int32_t c = 0; c < 3; ++c) {
      tables[c].resize(static_cast<size_t>(sizes[c]));
      for (uint16_t& e : tables[c]) e = static_cast<uint16_t>(next());
      tables[c].back() = static_cast<uint16_t>(c == 0 ? 65535 : c == 1 ? 0 : 12345);
    }
    std::vector<int32_t> widths;
    for (int32_t w = 0; w <= 37; ++w) widths.push_back(w);
    for (int32_t w : {255, 256, 257, 258, 259, 6000}) widths.push_back(w);
    for (const int32_t width : widths) {
      std::vector<uint16_t> in(static_cast<size_t>(width + 9) * 3);
      for (size_t i = 0; i < in.size(); ++i) {
        const int32_t last = sizes[i % 3] - 1;
        const uint32_t pick = next() % 8;
        in[i] = static_cast<uint16_t>(pick == 0   ? 0
                                      : pick == 1 ? 65535
                                      : pick == 2 ? std::clamp<int32_t>(last + static_cast<int32_t>(next() % 3) - 1, 0, 65535)
                                      : pick < 6  ? static_cast<int32_t>(next() % static_cast<uint32_t>(last + 1))
                                                  : static_cast<int32_t>(next() % 65536));
      }
      std::vector<uint16_t> want = in;
      for (size_t i = 0; i < static_cast<size_t>(width) * 3; ++i) {
        want[i] = tables[i % 3][std::min<int32_t>(in[i], sizes[i % 3] - 1)];
      }
      for (const bool eight : {true, false}) {
        SetEightPixelMaps(eight);
        std::vector<uint16_t> out = in;
        MapPixels48(reinterpret_cast<unsigned char*>(out.data()), width, tables[0].data(), sizes[0] - 1,
                    tables[1].data(), sizes[1] - 1, tables[2].data(), sizes[2] - 1);
        if (out == want) continue;
        for (size_t i = 0; i < out.size(); ++i) {
          if (out[i] == want[i]) continue;
          ADD_FAILURE() << (eight ? "eight a step" : "pixel by pixel") << ", tables of " << size << ", width "
                        << width << ": value " << i << " (pixel " << i / 3 << ", channel " << i % 3 << ") in "
                        << in[i] << " want " << want[i] << " got " << out[i];
          return;
        }
      }
    }
  }
}

// A range table that expands past 16 bits: the compressed values are held to 65535 (limited
// from there), in the plain form and in the line function the stage calls.
TEST(HueLine, ExpandingRangeTableHoldsValuesTo65535) {
  std::vector<uint16_t> t(4096), td(4096);
  std::iota(t.begin(), t.end(), uint16_t{0});
  for (int32_t i = 0; i < 4096; ++i) td[i] = static_cast<uint16_t>(i <= 10 ? i : 65535);
  // Brightness 1000 past the knee 10: f = 65535 x 4096 / 1000 truncated (268431), so 1000
  // becomes 65534, 500 becomes 32767, and 1500 and 2000 (98302 and 131069) are held to 65535;
  // M = Td[4095] = 65535, so nothing is limited.
  const std::vector<HueTriple> in = {{0, 1000, 2000}, {500, 1000, 1500}};
  const std::vector<HueTriple> want = {{0, 65534, 65535}, {32767, 65534, 65535}};
  EXPECT_EQ(want, HueRun<FUNC_HUESAVEEX>(in, 0, 256, 0, t, t, t, &td, 10));
  EXPECT_EQ(want, HueRun<FUNC_HUESAVEEX2>(in, 0, 256, 8, t, t, t, &td, 10));
}

// The range factors over every 16-bit brightness, against the integer quotient itself: tables
// that keep, compress and expand (every entry 65535, factors up to 2^28), and entries of noise;
// the entries past the last index stay as they were.
TEST(HueLine, RangeFactorsAreTheTruncatedQuotients) {
  uint32_t seed = 5;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  std::vector<std::vector<uint16_t>> tables(4, std::vector<uint16_t>(65536));
  for (int32_t y = 0; y < 65536; ++y) {
    tables[0][y] = static_cast<uint16_t>(y);
    tables[1][y] = static_cast<uint16_t>(y < 3000 ? y : 3000 + (y - 3000) / 3);
    tables[2][y] = 65535;
    tables[3][y] = static_cast<uint16_t>(next() % 65536);
  }
  for (size_t k = 0; k < tables.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "table " << k);
    std::vector<uint32_t> factors(65537, 7);
    MakeHueRangeFactors(tables[k].data(), 65535, factors.data());
    EXPECT_EQ(4096u, factors[0]);
    int32_t wrong = 0;
    for (int64_t y = 1; y < 65536 && wrong < 5; ++y) {
      const uint32_t want = static_cast<uint32_t>(int64_t{tables[k][y]} * 4096 / y);
      if (factors[y] != want) {
        ADD_FAILURE() << "brightness " << y << ": " << factors[y] << ", not " << want;
        ++wrong;
      }
    }
    EXPECT_EQ(7u, factors[65536]);
  }
  std::vector<uint32_t> untouched(3, 7);
  MakeHueRangeFactors(tables[0].data(), 1, untouched.data());
  EXPECT_EQ((std::vector<uint32_t>{4096, 4096, 7}), untouched);
  MakeHueRangeFactors(tables[0].data(), -1, untouched.data() + 2);
  EXPECT_EQ(7u, untouched[2]);
}

// The grey values of the fused form in integers and in doubles against the plain form: grey
// pixels (and pixels around them) of every brightness from 0 to 65534 over tables that pass
// each value and end at a low limit M (so the excess over M takes every size up to 65434), at
// highest factors from 0 to 2^20 around the powers of two and 16, and with the L factor at 256
// and 64; every pixel type.
TEST(HueLine, WholeGreyValuesEqualTheDoubleForm) {
  if (!FusedFormRuns()) TAVRIN_SKIP_OR_FAIL("this processor lacks AVX2: nothing to compare");
  struct Restore {
    ~Restore() { SetWholeGreyValues(true); }
  } restore;
  for (const int32_t limit : {100, 30000}) {
    std::vector<uint16_t> t(65536);
    std::iota(t.begin(), t.end(), uint16_t{0});
    t[65535] = static_cast<uint16_t>(limit);
    std::vector<HueTriple> in;
    for (int32_t v = 0; v < 65535; ++v) {
      in.push_back({v, v, v});
      in.push_back({std::max(v - 1, 0), v, std::min(v + 1, 65534)});
      in.push_back({v, limit, v / 2});
    }
    const int32_t width = static_cast<int32_t>(in.size());
    for (const int32_t highest : {0, 1, 2, 15, 16, 17, 255, 256, 257, 4095, 4096, 65536, (1 << 20) - 1, 1 << 20}) {
      for (const int32_t lf : {256, 64}) {
        SCOPED_TRACE(testing::Message() << "limit " << limit << " highest " << highest << " L factor " << lf);
        auto check = [&](auto pixelTag) {
          using Pixel = decltype(pixelTag);
          const std::vector<Pixel> source = HueLineOf<Pixel>(in);
          std::vector<Pixel> out[3] = {source, source, source};
          ASSERT_TRUE(FilteringLineAs(HueLineForm::kPlain, out[0].data(), width, lf, 256, highest, t.data(), 65535,
                                      t.data(), 65535, t.data(), 65535, nullptr, 0, FUNC_HUESAVEEX2{}));
          for (int32_t k = 1; k < 3; ++k) {
            SetWholeGreyValues(k == 1);
            ASSERT_TRUE(FilteringLineAs(HueLineForm::kAvx2Fused, out[k].data(), width, lf, 256, highest, t.data(),
                                        65535, t.data(), 65535, t.data(), 65535, nullptr, 0, FUNC_HUESAVEEX2{}));
          }
          for (int32_t k = 1; k < 3; ++k) {
            for (int32_t i = 0; i < width; ++i) {
              if (std::memcmp(&out[0][i], &out[k][i], sizeof(Pixel)) == 0) continue;
              ADD_FAILURE() << (k == 1 ? "integers" : "doubles") << ", " << sizeof(Pixel) << "-byte pixels: pixel "
                            << i << " in (" << in[i][0] << ", " << in[i][1] << ", " << in[i][2] << ") plain ("
                            << HueAt(out[0], i)[0] << ", " << HueAt(out[0], i)[1] << ", " << HueAt(out[0], i)[2]
                            << ") fused (" << HueAt(out[k], i)[0] << ", " << HueAt(out[k], i)[1] << ", "
                            << HueAt(out[k], i)[2] << ")";
              return;
            }
          }
        };
        check(_VEKZPIXEL48{});
        check(_VEKEBV1xPIXEL{});
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace

// The UCS and L*a*b* converters: every pixel route against the integer numpy model
// (model/ucs_model.py), the edge cases of the tables and routes, and the shared caches of
// their servers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <type_traits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifdef TAVRIN_HAVE_LCMS2
#include <lcms2.h>
#endif
#include "TestSkip.h"
#include "VekZColorCIE.h"
#include "VekZColorLAB.h"
#include "VekZColorUCS.h"

namespace {

// The three test spaces: their primaries (red, green, blue).
struct UCSSpace {
  const char* name;
  _VEKZVECTOR2 prims[3];
};

std::vector<UCSSpace> UCSSpaces() {
  UCSSpace srgb{"sRGB", {}}, adobe{"AdobeRGB", {}};
  _VEKZVECTOR2 white;
  VekZColorCIE::GetsRGB(srgb.prims, &white);
  VekZColorCIE::GetadobeRGB(adobe.prims, &white);
  // Primaries outside the spectral locus: pure blue has negative X and luminance, pure red
  // negative Z.
  const UCSSpace wide{"wide", {{0.80, 0.28}, {0.05, 0.95}, {-0.02, -0.05}}};
  return {srgb, adobe, wide};
}

// The metric matrix of primaries: columns are the primaries in linear sRGB.
_VEKZMATRIX3 MetricsOf(const _VEKZVECTOR2 prims[3]) {
  _VEKZMATRIX3 m{};
  _VEKZVECTOR3* cols[3] = {&m.v[0], &m.v[1], &m.v[2]};
  for (int i = 0; i < 3; ++i) VekZColorCIE::xy2sRGB(cols[i], prims[i]);
  return m;
}

template <class P>
void WritePixels(const std::string& path, const std::vector<P>& px) {
  std::ofstream f(path, std::ios::binary);
  for (const P& p : px) {
    const uint16_t* w = reinterpret_cast<const uint16_t*>(&p);
    for (int i = 0; i < 3; ++i) {
      const unsigned char b[2] = {static_cast<unsigned char>(w[i]), static_cast<unsigned char>(w[i] >> 8)};
      f.write(reinterpret_cast<const char*>(b), 2);
    }
  }
}

std::vector<uint16_t> ReadWords(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint16_t> out;
  unsigned char b[2];
  while (f.read(reinterpret_cast<char*>(b), 2)) out.push_back(static_cast<uint16_t>(b[0] | (b[1] << 8)));
  return out;
}

template <class P>
std::vector<uint16_t> Words(const std::vector<P>& px) {
  std::vector<uint16_t> out(px.size() * 3);
  std::memcpy(out.data(), px.data(), out.size() * 2);
  return out;
}

// The first differing pixel, or -1.
long FirstDifference(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
  if (a.size() != b.size()) return -2;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return static_cast<long>(i / 3);
  return -1;
}

void AppendMatrix(std::string& line, const _VEKZMATRIX3& m) {
  char buf[64];
  for (const _VEKZVECTOR3& c : m.v)
    for (double v : {c.x, c.y, c.z}) {
      std::snprintf(buf, sizeof buf, "%.17g ", v);
      line += buf;
    }
}

// 48-bit pixels: half anywhere, a quarter with every channel at most 8192 (the 32-bit
// path), a quarter up to the white luminance, and the corners.
std::vector<_VEKZPIXEL48> RandomPixels(std::mt19937& random, size_t n, int32_t white) {
  std::vector<_VEKZPIXEL48> px(n);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t limit = i % 4 < 2 ? 65535 : (i % 4 == 2 ? 8192 : static_cast<uint32_t>(white));
    std::uniform_int_distribution<uint32_t> d(0, limit);
    px[i] = {static_cast<uint16_t>(d(random)), static_cast<uint16_t>(d(random)), static_cast<uint16_t>(d(random))};
  }
  const _VEKZPIXEL48 corners[] = {{0, 0, 0}, {65535, 65535, 65535}, {8192, 8192, 8192}, {8193, 0, 8192},
                                  {65535, 0, 0}, {0, 65535, 0}, {0, 0, 65535}};
  for (size_t i = 0; i < std::size(corners) && i < n; ++i) px[i] = corners[i];
  return px;
}

template <class P>
std::vector<P> RandomTriples(std::mt19937& random, size_t n) {
  std::vector<P> px(n);
  std::uniform_int_distribution<uint32_t> d(0, 65535);
  for (P& p : px) {
    uint16_t* w = reinterpret_cast<uint16_t*>(&p);
    for (int i = 0; i < 3; ++i) w[i] = static_cast<uint16_t>(d(random));
  }
  return px;
}

// The model builds every table of both whites in Python: a full-size case, run once in the
// plain pass.
TEST(ColorUCSModelFullSize, EveryRouteEqualsTheIntegerModel) {
  const char* python = tavrintest::NumpyPython();
  if (!python) TAVRIN_SKIP_OR_FAIL("python3 with numpy: the integer model cannot run");
  const std::string folder = std::string(TAVRIN_BINARY_DIR) + "/vekz_ucs_model";
  std::system(("mkdir -p '" + folder + "'").c_str());
  std::mt19937 random(60);
  const size_t n = 100000;

  struct Case {
    std::string prefix;
    std::vector<uint16_t> convert, converths, rconvert, rconverths, lab, labr;
  };
  std::vector<Case> cases;
  std::string jobs;
  for (const UCSSpace& space : UCSSpaces()) {
    for (int32_t white : {4095, 65535}) {
      VekZColorUCS ucs;
      VekZColorLAB lab;
      ASSERT_EQ(ucs.Set(space.prims, white), 0) << space.name;
      ASSERT_EQ(lab.Set(space.prims, white), 0) << space.name;
      if (std::string(space.name) == "wide") {
        EXPECT_TRUE(std::any_of(std::begin(ucs.m_RGB2XYZInt.m), std::end(ucs.m_RGB2XYZInt.m),
                                [](int32_t e) { return e < 0; }))
            << "the wide space gives negative X, Y or Z";
      }
      const auto rgb = RandomPixels(random, n, white);
      auto ucsIn = RandomTriples<_VEKZPIXEL48UCS>(random, n);
      auto labIn = RandomTriples<_VEKZPIXEL48LAB>(random, n);
      ucsIn[0] = {65535, -32768, -32768};
      labIn[0] = {65535, -32768, 32767};
      Case c;
      c.prefix = folder + "/" + space.name + "_" + std::to_string(white);
      WritePixels(c.prefix + ".rgb", rgb);
      WritePixels(c.prefix + ".ucs", ucsIn);
      WritePixels(c.prefix + ".lab", labIn);
      std::vector<_VEKZPIXEL48UCS> u(n);
      std::vector<_VEKZPIXEL48LAB> l(n);
      std::vector<_VEKZPIXEL48> back(n);
      ucs.Convert(rgb.data(), u.data(), n);
      c.convert = Words(u);
      ucs.ConvertHS(rgb.data(), u.data(), n);
      c.converths = Words(u);
      std::vector<_VEKZPIXEL48UCS> asm_(n);
      ucs.ConvertHS_ASM(rgb.data(), asm_.data(), n);
      EXPECT_EQ(FirstDifference(Words(asm_), c.converths), -1) << space.name;
      ucs.Rconvert(ucsIn.data(), back.data(), n);
      c.rconvert = Words(back);
      ucs.RconvertHS(ucsIn.data(), back.data(), n);
      c.rconverths = Words(back);
      lab.Convert(rgb.data(), l.data(), n);
      c.lab = Words(l);
      lab.Rconvert(labIn.data(), back.data(), n);
      c.labr = Words(back);
      // Both converters describe the same space.
      EXPECT_EQ(std::memcmp(&ucs.m_RGB2XYZ, &lab.m_RGB2XYZ, sizeof ucs.m_RGB2XYZ), 0);
      std::string line;
      AppendMatrix(line, ucs.m_RGB2XYZ);
      AppendMatrix(line, ucs.m_XYZ2RGB);
      char buf[128];
      std::snprintf(buf, sizeof buf, "%.17g %.17g %d ", ucs.m_WhitexyY.x, ucs.m_WhitexyY.y, white);
      line += buf;
      line += c.prefix + ".rgb " + c.prefix + ".ucs " + c.prefix + ".lab " + c.prefix + "\n";
      jobs += line;
      cases.push_back(std::move(c));
    }
  }
  const std::string jobFile = folder + "/jobs.txt";
  std::ofstream(jobFile) << jobs;
  const std::string command =
      std::string(python) + " '" TAVRIN_SOURCE_DIR "/VekZ/color/tests/model/ucs_model.py' '" + jobFile + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (const Case& c : cases) {
    EXPECT_EQ(FirstDifference(c.convert, ReadWords(c.prefix + ".convert")), -1) << c.prefix << " Convert";
    EXPECT_EQ(FirstDifference(c.converths, ReadWords(c.prefix + ".converths")), -1) << c.prefix << " ConvertHS";
    EXPECT_EQ(FirstDifference(c.rconvert, ReadWords(c.prefix + ".rconvert")), -1) << c.prefix << " Rconvert";
    EXPECT_EQ(FirstDifference(c.rconverths, ReadWords(c.prefix + ".rconverths")), -1) << c.prefix << " RconvertHS";
    EXPECT_EQ(FirstDifference(c.lab, ReadWords(c.prefix + ".labconvert")), -1) << c.prefix << " LAB Convert";
    EXPECT_EQ(FirstDifference(c.labr, ReadWords(c.prefix + ".labrconvert")), -1) << c.prefix << " LAB Rconvert";
  }
}


_VEKZVECTOR2 SRGB[3] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};

// The exact 16.16 product of a row with a pixel, and its quarter-unit index as the Parts
// form it (64 bits, clamped to the table).
int64_t RowOf(const VekZMatrix3INT32S& m, int r, const _VEKZPIXEL48& p) {
  return int64_t{m.m[3 * r]} * p.r + int64_t{m.m[3 * r + 1]} * p.g + int64_t{m.m[3 * r + 2]} * p.b;
}
int32_t IndexOf(int64_t v, int32_t last) {
  v = std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
  return static_cast<int32_t>(std::clamp<int64_t>((v + 8192) / 16384, 0, last));
}

// Grey at the white luminance: L* 99.495 with the white's chromaticity in both routes. The
// route through chromaticity holds X, Y and Z to 8192 pixel units for u' and v' (sRGB: a
// grey above 7621 has its Z cut) and saturates them at 32768 units for L (a grey above
// 30485); the direct route has neither limit.
TEST(ColorUCSEdges, GreyAndBlackInBothForwardRoutes) {
  for (int32_t white : {4095, 7000, 30000, 65535}) {
    VekZColorUCS ucs;
    ASSERT_EQ(ucs.Set(SRGB, white), 0);
    const uint16_t w = static_cast<uint16_t>(white);
    const _VEKZPIXEL48 px[2] = {{w, w, w}, {0, 0, 0}};
    _VEKZPIXEL48UCS a[2], b[2];
    ucs.Convert(px, a, 2);
    ucs.ConvertHS(px, b, 2);
    for (const _VEKZPIXEL48UCS* o : {a, b}) {
      if (o == b || white <= 30000) {
        EXPECT_EQ(o[0].L, 25471) << white;
      }
      if (o == b || white <= 7000) {
        EXPECT_LE(std::abs(o[0].u), 2) << white;
        EXPECT_LE(std::abs(o[0].v), 2) << white;
      }
      EXPECT_EQ(o[1].L, 0);
      EXPECT_EQ(o[1].u, 0);
      EXPECT_EQ(o[1].v, 0);
    }
  }
}

// The four-pixel lane forms of ConvertHS and RconvertHS against the pixel forms, word for
// word: the three spaces at two whites on random and corner pixels, and converters whose
// matrices were set by hand to reach what the spaces do not (denominators on both sides of
// the 2147483646 split, numerators at and next to them, negative sums, 16.16 elements at the
// extremes and at the reverse lanes' bound 2^27 and just past it, whites at and past the
// integer steps' bound 2^30, quotients that are whole numbers). The reverse's lanes run with
// their steps in doubles and with their steps in integer lanes. Each runs over every width
// from 0 to 17, which leaves every tail of fewer than four pixels after one to four groups,
// and over a long line.
TEST(ColorUCSLanes, FourPixelFormsEqualThePixelForms) {
  if (!__builtin_cpu_supports("avx2")) TAVRIN_SKIP_OR_FAIL("the processor has no AVX2: the lanes are not used");
  struct Case {
    std::string name;
    VekZColorUCS ucs;
    std::vector<_VEKZPIXEL48> rgb;
    std::vector<_VEKZPIXEL48UCS> ucsIn;
  };
  std::mt19937 random(55);
  std::vector<Case> cases;
  auto add = [&](const std::string& name, const _VEKZVECTOR2* prims, int32_t white) -> Case& {
    Case& c = cases.emplace_back();
    c.name = name + " " + std::to_string(white);
    EXPECT_EQ(c.ucs.Set(prims, white), 0) << c.name;
    c.rgb = RandomPixels(random, 3001, white);
    c.ucsIn = RandomTriples<_VEKZPIXEL48UCS>(random, 3001);
    size_t at = 0;
    for (uint16_t L : {0, 1, 65535})
      for (int16_t u : {-32768, 0, 32767})
        for (int16_t v : {-32768, -1024, 0, 32767}) c.ucsIn[at++] = {L, u, v};
    return c;
  };
  for (const UCSSpace& space : UCSSpaces())
    for (int32_t white : {4095, 65535}) add(space.name, space.prims, white);
  // Row 0, the denominator, is 65536 r + g: r = 32767 with g = 65534 or 65535 gives
  // 2147483646 and 2147483647, the last numbers of each side. Row 1 near a fifth of it puts u
  // within the format, row 2 one g below it (n = d - g). With whites set by hand past 32768,
  // n = d (row 1 equal to row 0) and n = 0 (row 2 the blue channel) no longer clamp alike.
  // Whites of 32768 and 0, the packed words' bounds, take the packed steps with those rows.
  const int32_t splitRows[2][9] = {{65536, 1, 0, 13107, 0, 0, 65536, 0, 0}, {65536, 1, 0, 65536, 1, 0, 0, 0, 1}};
  const int32_t handWhites[3][2] = {{0, 0}, {40000, 33000}, {32768, 0}};
  for (int byHand = 0; byHand < 4; ++byHand) {
    Case& c = add(byHand ? "split, whites by hand " + std::to_string(byHand) : "split", SRGB, 65535);
    std::copy(std::begin(splitRows[byHand > 0]), std::end(splitRows[byHand > 0]), c.ucs.m_RGB2UVWInt.m);
    if (byHand) {
      c.ucs.m_WhiteU = handWhites[byHand - 1][0];
      c.ucs.m_WhiteV = handWhites[byHand - 1][1];
    }
    size_t at = 0;
    for (uint16_t b : {0, 7})
      for (uint16_t r : {32766, 32767, 32768})
        for (uint16_t g : {0, 1, 65533, 65534, 65535}) c.rgb[at++] = {b, g, r};
  }
  {
    Case& c = add("extreme", SRGB, 30000);
    const int32_t m[9] = {INT32_MAX, INT32_MIN, 12345, -77777, INT32_MAX, INT32_MIN, INT32_MIN, 3, INT32_MAX};
    std::copy(std::begin(m), std::end(m), c.ucs.m_RGB2UVWInt.m);
    const int32_t r[9] = {1 << 27, -(1 << 27), 1 << 27, -(1 << 27), 1 << 27, 1 << 27, 1 << 27, -(1 << 27), -(1 << 27)};
    std::copy(std::begin(r), std::end(r), c.ucs.m_XYZ2RGBInt.m);
  }
  {
    Case& c = add("past the bound", SRGB, 30000);
    c.ucs.m_XYZ2RGBInt.m[4] = (1 << 27) + 1;
  }
  // Whites at the integer steps' bound 2^30 and past it (the doubles then take the steps).
  for (const int32_t white : {1 << 30, (1 << 30) + 1, INT32_MIN}) {
    Case& c = add("whites " + std::to_string(white), SRGB, 65535);
    c.ucs.m_WhiteU = white;
    c.ucs.m_WhiteV = -(white / 2);
  }
  // Chromaticity quotients far past 32 bits (numerators 2^30 times the denominator), which
  // must end at the format's top, not wrap; with whites of 0 a wrapped quotient shows.
  for (int zeroWhites = 0; zeroWhites < 2; ++zeroWhites) {
    Case& c = add(zeroWhites ? "quotients past 32 bits, whites 0" : "quotients past 32 bits", SRGB, 65535);
    const int32_t rows[9] = {1, 0, 0, 1 << 30, 0, 0, 1 << 30, 0, 0};
    std::copy(std::begin(rows), std::end(rows), c.ucs.m_RGB2UVWInt.m);
    if (zeroWhites) c.ucs.m_WhiteU = c.ucs.m_WhiteV = 0;
  }
  // Quotients that are whole numbers, where a rounded quotient's floor must not fall one
  // short: u' a quarter of the denominator and v' three quarters of it for every red, and
  // across the 2147483646 split u' a quarter and v' nine 32nds with lightness indices of
  // (r + 1) / 2, whole for odd reds; in the reverse direction u' = 4 v' (within the format),
  // which makes X = 9 Y, with Z whole at v' = 1024.
  const int32_t wholeRows[2][9] = {{4, 0, 0, 1, 0, 0, 3, 0, 0}, {262144, 0, 0, 65536, 0, 0, 73728, 0, 0}};
  for (int wide = 0; wide < 2; ++wide) {
    Case& c = add(wide ? "whole quotients, wide" : "whole quotients", SRGB, 65535);
    std::copy(std::begin(wholeRows[wide]), std::end(wholeRows[wide]), c.ucs.m_RGB2UVWInt.m);
    for (size_t at = 0; at < c.rgb.size(); ++at) {
      const uint16_t r = static_cast<uint16_t>(at < 1500 ? 2 * at + 1 : 65535 - 2 * (at - 1500));
      c.rgb[at] = {static_cast<uint16_t>(at), static_cast<uint16_t>(at * 7), r};
    }
    for (size_t at = 0; at < c.ucsIn.size(); ++at) {
      const int32_t v = at % 2 == 0 ? 1024 : 1024 + static_cast<int32_t>(at * 3 % 10000);
      const int32_t u = 4 * v;
      c.ucsIn[at] = {static_cast<uint16_t>(at * 21), static_cast<int16_t>(u - c.ucs.m_WhiteU),
                     static_cast<int16_t>(v - c.ucs.m_WhiteV)};
    }
  }
  for (const Case& c : cases) {
    for (const int32_t n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 23, 24, 25, 31, 32, 33, 47, 48, 3001}) {
      // Forms: one pixel at a time; four in lanes with the reverse's steps all in doubles;
      // four in lanes with the reverse's steps in integer lanes where the whites allow, their
      // rows in registers and (the former way) by a loop through an array; and the packed
      // words' fewer steps where the whites allow, the forward lightness stored word by word
      // (the default) and gathered into a vector (the former way), the packed words four
      // pixels at a time in place of eight in flight (the former way), eight in flight in
      // place of more groups of four where the processor has AVX-512 (the former way), and the
      // groups' words by byte shuffles in place of word permutations (the former way).
      constexpr int kForms = 9;
      std::vector<_VEKZPIXEL48UCS> forward[kForms];
      std::vector<_VEKZPIXEL48> reverse[kForms];
      for (int form = 0; form < kForms; ++form) {
        VekZColorUCS::s_bFourInLanes = form > 0;
        VekZColorUCS::s_bStepsInWords = form >= 2;
        VekZColorUCS::s_bRowsInRegisters = form != 3;
        VekZColorUCS::s_bPackedWords = form >= 4;
        VekZColorUCS::s_bLightnessStores = form != 5;
        VekZColorUCS::s_bEightInFlight = form != 6;
        VekZColorUCS::s_bMoreGroupsInFlight = form != 7;
        VekZColorUCS::s_bWordPermutes = form != 8;
        forward[form].assign(n + 1, _VEKZPIXEL48UCS{0x5A5A, 0x5A5A, 0x5A5A});
        reverse[form].assign(n + 1, _VEKZPIXEL48{0x5A5A, 0x5A5A, 0x5A5A});
        EXPECT_EQ(c.ucs.ConvertHS(c.rgb.data(), forward[form].data(), n), 0);
        EXPECT_EQ(c.ucs.RconvertHS(c.ucsIn.data(), reverse[form].data(), n), 0);
      }
      VekZColorUCS::s_bFourInLanes = true;
      VekZColorUCS::s_bStepsInWords = true;
      VekZColorUCS::s_bRowsInRegisters = true;
      VekZColorUCS::s_bPackedWords = true;
      VekZColorUCS::s_bLightnessStores = true;
      VekZColorUCS::s_bEightInFlight = true;
      VekZColorUCS::s_bMoreGroupsInFlight = true;
      VekZColorUCS::s_bWordPermutes = true;
      for (int form = 1; form < kForms; ++form) {
        EXPECT_EQ(FirstDifference(Words(forward[form]), Words(forward[0])), -1)
            << c.name << ", " << n << " pixels, ConvertHS, form " << form;
        EXPECT_EQ(FirstDifference(Words(reverse[form]), Words(reverse[0])), -1)
            << c.name << ", " << n << " pixels, RconvertHS, form " << form;
        // Nothing written past the line.
        EXPECT_EQ(forward[form][n].L, 0x5A5A) << c.name << ", " << n << ", form " << form;
        EXPECT_EQ(reverse[form][n].b, 0x5A5A) << c.name << ", " << n << ", form " << form;
      }
    }
  }
}

// The packed words' fewer steps against the pixel forms on large sets, the three spaces at
// four whites (the develop's 3640 among them): two million random pixels each way (fewer under the sanitizer), the grey axis and every pixel of a
// lattice of 33 steps a channel with its neighbours one code either side (denominators,
// numerators and lightness indices on and beside whole quotients), and in reverse every
// lightness with chromaticity differences at and around their floors, the white and the ends.
TEST(ColorUCSLanes, PackedWordsEqualThePixelFormsOnLargeSets) {
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma"))
    TAVRIN_SKIP_OR_FAIL("the processor has no AVX2 with FMA: the packed words are not used");
#if defined(__SANITIZE_ADDRESS__)
  const size_t randomCount = size_t{1} << 18;  // the sanitizer pass runs the paths on fewer pixels
#else
  const size_t randomCount = size_t{1} << 21;
#endif
  std::mt19937 random(4096);
  std::vector<_VEKZPIXEL48> rgb = RandomPixels(random, randomCount, 65535);
  for (uint32_t c = 0; c <= 65535; ++c) rgb.push_back({static_cast<uint16_t>(c), static_cast<uint16_t>(c), static_cast<uint16_t>(c)});
  std::vector<uint16_t> steps;
  for (int32_t k = 0; k <= 32; ++k)
    for (int32_t e = -1; e <= 1; ++e) steps.push_back(static_cast<uint16_t>(std::clamp(k * 2048 + e, 0, 65535)));
  for (uint16_t b : steps)
    for (uint16_t g : steps)
      for (uint16_t r : steps) rgb.push_back({b, g, r});
  std::vector<_VEKZPIXEL48UCS> ucsIn = RandomTriples<_VEKZPIXEL48UCS>(random, randomCount);
  for (uint32_t L = 0; L <= 65535; L += 7)
    for (int32_t du : {-32768, -12000, -1, 0, 1, 12000, 32767})
      for (int32_t dv : {-32768, -30000, -29666, -1, 0, 1, 30000, 32767})
        ucsIn.push_back({static_cast<uint16_t>(L), static_cast<int16_t>(du), static_cast<int16_t>(dv)});
  const int32_t n = static_cast<int32_t>(rgb.size()), m = static_cast<int32_t>(ucsIn.size());
  for (const UCSSpace& space : UCSSpaces()) {
    for (int32_t white : {3640, 4095, 30000, 65535}) {
      VekZColorUCS ucs;
      ASSERT_EQ(ucs.Set(space.prims, white), 0);
      // The pixel forms, the packed words eight pixels in flight (the forward lightness stored
      // word by word), forward the packed words with the lightness gathered into a vector (the
      // former way), both ways the packed words four pixels at a time (the former way), and
      // eight in flight in place of more groups of four where the processor has AVX-512 (the
      // former way), and forward the groups' words by byte shuffles in place of word
      // permutations (the former way).
      constexpr int kForms = 6;
      std::vector<_VEKZPIXEL48UCS> forward[kForms];
      std::vector<_VEKZPIXEL48> reverse[kForms];
      for (int form = 0; form < kForms; ++form) {
        VekZColorUCS::s_bFourInLanes = form >= 1;
        VekZColorUCS::s_bPackedWords = form >= 1;
        VekZColorUCS::s_bLightnessStores = form != 2;
        VekZColorUCS::s_bEightInFlight = form != 3;
        VekZColorUCS::s_bMoreGroupsInFlight = form != 4;
        VekZColorUCS::s_bWordPermutes = form != 5;
        forward[form].resize(rgb.size());
        EXPECT_EQ(ucs.ConvertHS(rgb.data(), forward[form].data(), n), 0);
        if (form == 2 || form == 5) continue;
        reverse[form].resize(ucsIn.size());
        EXPECT_EQ(ucs.RconvertHS(ucsIn.data(), reverse[form].data(), m), 0);
      }
      VekZColorUCS::s_bFourInLanes = true;
      VekZColorUCS::s_bPackedWords = true;
      VekZColorUCS::s_bLightnessStores = true;
      VekZColorUCS::s_bEightInFlight = true;
      VekZColorUCS::s_bMoreGroupsInFlight = true;
      VekZColorUCS::s_bWordPermutes = true;
      for (int form = 1; form < kForms; ++form) {
        const long f = FirstDifference(Words(forward[form]), Words(forward[0]));
        EXPECT_EQ(f, -1) << space.name << " " << white << ", ConvertHS, form " << form << ", pixel " << f;
        if (form == 2 || form == 5) continue;
        const long r = FirstDifference(Words(reverse[form]), Words(reverse[0]));
        EXPECT_EQ(r, -1) << space.name << " " << white << ", RconvertHS, form " << form << ", pixel " << r;
      }
    }
  }
}

// The reverse conversion mapped straight to bytes (RconvertHSToBytes) against RconvertHS's line
// mapped through the same tables word by word: the groups' bytes from their lanes (where the
// processor has AVX-512) and the blocks through a small buffer, over the three spaces and a
// reverse matrix past the lanes' bound (the pixel form's blocks), widths around the groups and
// the blocks, tables shorter than the words (each word held to the last index), of every word and
// longer, a destination off its alignment; nothing written past the line.
TEST(ColorUCSLanes, BytesFromLanesEqualTheLineMapped) {
  std::mt19937 random(560);
  struct Case {
    std::string name;
    VekZColorUCS ucs;
  };
  std::vector<Case> cases;
  for (const UCSSpace& space : UCSSpaces())
    for (int32_t white : {3640, 65535}) {
      Case& c = cases.emplace_back();
      c.name = std::string(space.name) + " " + std::to_string(white);
      ASSERT_EQ(c.ucs.Set(space.prims, white), 0) << c.name;
    }
  {
    Case& c = cases.emplace_back();
    c.name = "past the bound";
    ASSERT_EQ(c.ucs.Set(SRGB, 30000), 0);
    c.ucs.m_XYZ2RGBInt.m[4] = (1 << 27) + 1;
  }
  std::vector<_VEKZPIXEL48UCS> in = RandomTriples<_VEKZPIXEL48UCS>(random, 3001);
  size_t at = 0;
  for (uint16_t L : {0, 1, 30000, 65535})
    for (int16_t u : {-32768, 0, 32767})
      for (int16_t v : {-32768, -1024, 0, 32767}) in[at++] = {L, u, v};
  std::uniform_int_distribution<uint32_t> byte(0, 255);
  for (const uint32_t last : {0u, 255u, 3640u, 65535u, 70000u}) {
    std::vector<uint8_t> tb(last + 1), tg(last + 1), tr(last + 1);
    for (auto* t : {&tb, &tg, &tr})
      for (uint8_t& e : *t) e = static_cast<uint8_t>(byte(random));
    VekZByteChannelTables tables;
    tables.b = tb.data();
    tables.g = tg.data();
    tables.r = tr.data();
    tables.last = last;
    tables.alpha = static_cast<uint8_t>(byte(random));
    for (const Case& c : cases) {
      for (const int32_t n : {0, 1, 7, 8, 17, 23, 24, 25, 47, 48, 49, 383, 384, 385, 408, 3001}) {
        std::vector<_VEKZPIXEL48> line(n);
        ASSERT_EQ(c.ucs.RconvertHS(in.data(), line.data(), n), 0);
        std::vector<uint8_t> want(4 * static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
          want[4 * i] = tb[std::min<uint32_t>(line[i].b, last)];
          want[4 * i + 1] = tg[std::min<uint32_t>(line[i].g, last)];
          want[4 * i + 2] = tr[std::min<uint32_t>(line[i].r, last)];
          want[4 * i + 3] = tables.alpha;
        }
        // Forms: the lanes (the default), the blocks, the blocks over the eight-pixel lanes (no
        // more groups) and over the pixel form (no lanes).
        for (int form = 0; form < 4; ++form) {
          VekZColorUCS::s_bBytesFromLanes = form == 0;
          VekZColorUCS::s_bMoreGroupsInFlight = form != 2;
          VekZColorUCS::s_bFourInLanes = form != 3;
          std::vector<uint8_t> got(4 * static_cast<size_t>(n) + 5, 0xA5);
          EXPECT_EQ(c.ucs.RconvertHSToBytes(in.data(), got.data() + 1, n, tables), 0);
          VekZColorUCS::s_bBytesFromLanes = true;
          VekZColorUCS::s_bMoreGroupsInFlight = true;
          VekZColorUCS::s_bFourInLanes = true;
          EXPECT_EQ(got[0], 0xA5);
          EXPECT_EQ(got[4 * static_cast<size_t>(n) + 1], 0xA5) << c.name << ", " << n << " pixels, form " << form;
          const auto diff = std::mismatch(want.begin(), want.end(), got.begin() + 1);
          EXPECT_EQ(diff.first, want.end()) << c.name << ", last " << last << ", " << n << " pixels, form " << form
                                            << ", byte " << (diff.first - want.begin());
        }
      }
    }
  }
}

TEST(ColorUCSEdges, ReverseLightnessTopAndChromaticityFloors) {
  VekZColorUCS ucs;
  ASSERT_EQ(ucs.Set(SRGB, 4095), 0);
  ASSERT_EQ(ucs.m_RLUTLast, 76799);
  // L = 65535 reads the reverse table at 65535 (L* 255.996): a bright grey, no overrun.
  const _VEKZPIXEL48UCS top{65535, 0, 0};
  _VEKZPIXEL48 g;
  ucs.RconvertHS(&top, &g, 1);
  const double grey = ucs.m_RLUT[65535] / (3 * ucs.m_WhitexyY.y);
  EXPECT_NEAR(g.g, grey, 0.01 * grey);
  // u' below 128 and v' below 1024 (in 1/65536) are raised to those bounds.
  struct Floor {
    _VEKZPIXEL48UCS below, at;
  };
  const int16_t u0 = static_cast<int16_t>(128 - ucs.m_WhiteU), v0 = static_cast<int16_t>(1024 - ucs.m_WhiteV);
  const Floor floors[] = {{{20000, -32768, 0}, {20000, u0, 0}},
                          {{20000, 0, -32768}, {20000, 0, v0}},
                          {{20000, static_cast<int16_t>(u0 - 1), static_cast<int16_t>(v0 - 7)}, {20000, u0, v0}}};
  for (const Floor& f : floors) {
    _VEKZPIXEL48 a, b;
    ucs.RconvertHS(&f.below, &a, 1);
    ucs.RconvertHS(&f.at, &b, 1);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    ucs.Rconvert(&f.below, &a, 1);
    ucs.Rconvert(&f.at, &b, 1);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  }
}

TEST(ColorUCSEdges, SetBuildsOnceAndRefusesWhatItCannotBuild) {
  VekZColorUCS ucs;
  ASSERT_EQ(ucs.Set(SRGB, 4095), 0);
  const uint16_t* lut = ucs.m_LUT.GetPtr();
  const uint16_t* rlut = ucs.m_RLUT.GetPtr();
  const VekZMatrix3INT32S m = ucs.m_RGB2UVWInt;
  EXPECT_EQ(ucs.Set(SRGB, 4095), 0);
  EXPECT_EQ(ucs.m_LUT.GetPtr(), lut);
  EXPECT_EQ(ucs.m_RLUT.GetPtr(), rlut);
  EXPECT_EQ(std::memcmp(&m, &ucs.m_RGB2UVWInt, sizeof m), 0);
  EXPECT_EQ(ucs.m_LUTLast, 8 * 4095 - 1);

  // Collinear primaries: no invertible matrix, on a fresh converter as on a configured one.
  const _VEKZVECTOR2 collinear[3] = {{0.5, 0.25}, {0.25, 0.5}, {0.375, 0.375}};
  VekZColorUCS fresh;
  EXPECT_EQ(fresh.Set(collinear, 4095), -10101);
  EXPECT_EQ(ucs.Set(collinear, 4095), -10101);
  EXPECT_EQ(std::memcmp(&m, &ucs.m_RGB2UVWInt, sizeof m), 0);
  VekZColorLAB lab;
  EXPECT_EQ(lab.Set(collinear, 4095), -10101);

  // A white luminance below 1 builds nothing.
  for (int32_t white : {0, -5}) {
    VekZColorUCS none;
    EXPECT_EQ(none.Set(SRGB, white), -1);
    EXPECT_EQ(none.m_LUTLast, -1);
    EXPECT_EQ(none.m_LUT.GetCount(), 0);
    VekZColorLAB noLab;
    EXPECT_EQ(noLab.Set(SRGB, white), -1);
    EXPECT_EQ(noLab.m_RLUTLast, -1);
  }
}

TEST(ColorUCSEdges, SaturatedSumsIndexTheTableWithoutOverflow) {
  // White 20000: the forward tables reach past index 131072.
  VekZColorUCS ucs;
  VekZColorLAB lab;
  ASSERT_EQ(ucs.Set(SRGB, 20000), 0);
  ASSERT_EQ(lab.Set(SRGB, 20000), 0);
  const _VEKZPIXEL48 green{0, 65535, 0}, top{65535, 65535, 65535};
  ASSERT_GT(RowOf(ucs.m_RGB2XYZInt, 1, green), INT32_MAX);
  ASSERT_GT(RowOf(lab.m_RGB2XYZInt, 0, top), INT32_MAX);
  _VEKZPIXEL48UCS u;
  ucs.Convert(&green, &u, 1);
  EXPECT_EQ(u.L, ucs.m_LUT[131072]);
  _VEKZPIXEL48LAB l;
  lab.Convert(&top, &l, 1);
  const int32_t ky = IndexOf(RowOf(lab.m_RGB2XYZInt, 1, top), lab.m_LUTLast);
  EXPECT_EQ(l.a, std::clamp(lab.m_FXLUT[131072] - lab.m_FYLUT[ky], -32768, 32767));
  // A shorter table clamps the same index to its last entry.
  VekZColorLAB small;
  ASSERT_EQ(small.Set(SRGB, 4095), 0);
  small.Convert(&top, &l, 1);
  const int32_t sky = IndexOf(RowOf(small.m_RGB2XYZInt, 1, top), small.m_LUTLast);
  EXPECT_EQ(l.a, std::clamp(small.m_FXLUT[small.m_LUTLast] - small.m_FYLUT[sky], -32768, 32767));
}

// L*a*b* has no 8192-unit limit: only the 32-bit saturation (a grey above 30485).
TEST(ColorLABEdges, GreyNegativeXAndTheOrderOfB) {
  for (int32_t white : {4095, 30000}) {
    VekZColorLAB lab;
    ASSERT_EQ(lab.Set(SRGB, white), 0);
    const uint16_t w = static_cast<uint16_t>(white);
    const _VEKZPIXEL48 grey{w, w, w};
    _VEKZPIXEL48LAB o;
    lab.Convert(&grey, &o, 1);
    EXPECT_EQ(o.L, 25471);
    EXPECT_LE(std::abs(o.a), 2);
    EXPECT_LE(std::abs(o.b), 2);
    // b is (fY - fZ) x 200 / 500: a difference of 3 gives 1, not 0.
    const int32_t ky = IndexOf(RowOf(lab.m_RGB2XYZInt, 1, grey), lab.m_LUTLast);
    const int32_t kz = IndexOf(RowOf(lab.m_RGB2XYZInt, 2, grey), lab.m_LUTLast);
    lab.m_FZLUT[kz] = lab.m_FYLUT[ky] - 3;
    lab.Convert(&grey, &o, 1);
    EXPECT_EQ(o.b, 1);
  }
  // Wide primaries: a channel alone gives a negative X, which takes entry 0.
  const UCSSpace wide = UCSSpaces()[2];
  VekZColorLAB lab;
  ASSERT_EQ(lab.Set(wide.prims, 4095), 0);
  int tested = 0;
  for (const _VEKZPIXEL48 p : {_VEKZPIXEL48{4000, 0, 0}, _VEKZPIXEL48{0, 4000, 0}, _VEKZPIXEL48{0, 0, 4000}}) {
    if (RowOf(lab.m_RGB2XYZInt, 0, p) >= 0) continue;
    ++tested;
    _VEKZPIXEL48LAB o;
    lab.Convert(&p, &o, 1);
    const int32_t ky = IndexOf(RowOf(lab.m_RGB2XYZInt, 1, p), lab.m_LUTLast);
    EXPECT_EQ(o.a, std::clamp(lab.m_FXLUT[0] - lab.m_FYLUT[ky], -32768, 32767));
  }
  EXPECT_GT(tested, 0) << "no channel of the wide space gives a negative X";
  // Backwards, fy + a below 0 takes the X table's entry 0, which is 0.
  EXPECT_EQ(lab.m_RXLUT[0], 0);
  const _VEKZPIXEL48LAB under{0, -32768, 0};
  const _VEKZPIXEL48LAB at{0, static_cast<int16_t>(-static_cast<int32_t>(lab.m_RFYLUT[0])), 0};
  _VEKZPIXEL48 a, b;
  lab.Rconvert(&under, &a, 1);
  lab.Rconvert(&at, &b, 1);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

// The servers, on one template of tests: GetUCSConv and GetLABConv.
template <class C>
struct ServerOf;
template <>
struct ServerOf<VekZColorUCS> {
  static int16_t Get(VekZObjContainer<VekZColorUCS>* out, const _VEKZMATRIX3& m, int32_t w) {
    return VekZColorUCSServer::GetUCSConv(out, m, w);
  }
  static VekZCacheMan<VekZColorUCS>& Cache() { return VekZColorUCSServer::m_CacheMan; }
};
template <>
struct ServerOf<VekZColorLAB> {
  static int16_t Get(VekZObjContainer<VekZColorLAB>* out, const _VEKZMATRIX3& m, int32_t w) {
    return VekZColorLABServer::GetLABConv(out, m, w);
  }
  static VekZCacheMan<VekZColorLAB>& Cache() { return VekZColorLABServer::m_CacheMan; }
};

// L of a grey at the white luminance through the converter: 25471 (within the quarter-unit
// rounding of a small white) when it works.
uint16_t GreyL(const VekZColorUCS& c, uint16_t w) {
  const _VEKZPIXEL48 p{w, w, w};
  _VEKZPIXEL48UCS o;
  c.ConvertHS_ASM(&p, &o, 1);
  return o.L;
}
uint16_t GreyL(const VekZColorLAB& c, uint16_t w) {
  const _VEKZPIXEL48 p{w, w, w};
  _VEKZPIXEL48LAB o;
  c.Convert(&p, &o, 1);
  return o.L;
}

template <class C>
class ColorConvServer : public ::testing::Test {};
using ServedConverters = ::testing::Types<VekZColorUCS, VekZColorLAB>;
TYPED_TEST_SUITE(ColorConvServer, ServedConverters);

TYPED_TEST(ColorConvServer, SharesEvictsAndKeepsWhatHoldersHold) {
  using S = ServerOf<TypeParam>;
  S::Cache().DelAll();
  const _VEKZMATRIX3 srgb = MetricsOf(SRGB);
  VekZObjContainer<TypeParam> first, again;
  ASSERT_EQ(S::Get(&first, srgb, 1000), 0);
  ASSERT_EQ(S::Get(&again, srgb, 1000), 0);
  EXPECT_EQ(first.PeekContents(), again.PeekContents());
  EXPECT_EQ(S::Cache().GetCount(), 1);
  // Eight more keys: the first, least recently used, goes; its holder keeps it working.
  VekZObjContainer<TypeParam> last;
  for (int32_t i = 1; i <= 8; ++i) ASSERT_EQ(S::Get(&last, srgb, 1000 + i), 0);
  EXPECT_EQ(S::Cache().GetCount(), 8);
  EXPECT_EQ(S::Cache().GetCacheMax(), 8);
  EXPECT_NEAR(GreyL(*first.PeekContents(), 1000), 25471, 1);
  VekZObjContainer<TypeParam> other;
  ASSERT_EQ(S::Get(&other, srgb, 1008), 0);
  EXPECT_EQ(other.PeekContents(), last.PeekContents());
  ASSERT_EQ(S::Get(&other, srgb, 1000), 0);
  EXPECT_NE(other.PeekContents(), first.PeekContents());
  EXPECT_NEAR(GreyL(*other.PeekContents(), 1000), 25471, 1);
  EXPECT_NEAR(GreyL(*last.PeekContents(), 1008), 25471, 1);
}

TYPED_TEST(ColorConvServer, FailuresCacheNothingAndLeaveTheHolder) {
  using S = ServerOf<TypeParam>;
  for (bool empty : {true, false}) {
    S::Cache().DelAll();
    VekZObjContainer<TypeParam> held;
    if (!empty) {
      ASSERT_EQ(S::Get(&held, MetricsOf(SRGB), 2000), 0);
    }
    TypeParam* before = held.PeekContents();
    const int32_t count = S::Cache().GetCount();
    // Columns (1, 0, 0), (0, 1, 0), (1, 1, 0): collinear chromaticities.
    const _VEKZMATRIX3 collinear{{{1, 0, 0}, {0, 1, 0}, {1, 1, 0}}};
    EXPECT_EQ(S::Get(&held, collinear, 2000), -10101) << empty;
    EXPECT_EQ(S::Get(&held, MetricsOf(SRGB), 0), -1) << empty;
    EXPECT_EQ(S::Cache().GetCount(), count);
    EXPECT_EQ(held.PeekContents(), before);
  }
}

// The converter a miss copies lacks a table, as a copy that could not allocate it does:
// the copy is dropped and a fresh converter built. The same white luminance would keep the
// copy's tables as they are.
TYPED_TEST(ColorConvServer, CopyShortOfATableGivesWayToAFreshConverter) {
  using S = ServerOf<TypeParam>;
  S::Cache().DelAll();
  auto* shortOne = new TypeParam;
  VekZObjContainer<TypeParam> front(shortOne);
  ASSERT_EQ(shortOne->Set(SRGB, 3000), 0);
  shortOne->m_RLUTLast = 76799;
  if constexpr (std::is_same_v<TypeParam, VekZColorUCS>) {
    shortOne->m_RLUT.DeleteFunc();
  } else {
    shortOne->m_RZLUT.DeleteFunc();
  }
  ASSERT_FALSE(shortOne->HasTables());
  S::Cache().Set(VekZCacheManKey(77), front);
  _VEKZVECTOR2 adobe[3], white;
  VekZColorCIE::GetadobeRGB(adobe, &white);
  VekZObjContainer<TypeParam> next;
  ASSERT_EQ(S::Get(&next, MetricsOf(adobe), 3000), 0);
  ASSERT_NE(next.PeekContents(), nullptr);
  EXPECT_TRUE(next.PeekContents()->HasTables());
  EXPECT_NEAR(GreyL(*next.PeekContents(), 3000), 25471, 1);
  // A converter with all its tables is copied as it is.
  TypeParam copy(*next.PeekContents());
  EXPECT_TRUE(copy.HasTables());
  EXPECT_NE(copy.m_LUT.GetPtr(), next.PeekContents()->m_LUT.GetPtr());
}

TYPED_TEST(ColorConvServer, TwoThreadsMissingOneKeyBothGetAWorkingConverter) {
  using S = ServerOf<TypeParam>;
  S::Cache().DelAll();
  for (int32_t round = 0; round < 6; ++round) {
    const int32_t white = 500 + round;
    std::atomic<int> ready{0};
    VekZObjContainer<TypeParam> got[2];
    int16_t status[2] = {1, 1};
    auto run = [&](int i) {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      status[i] = S::Get(&got[i], MetricsOf(SRGB), white);
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(status[i], 0);
      ASSERT_NE(got[i].PeekContents(), nullptr);
      EXPECT_NEAR(GreyL(*got[i].PeekContents(), static_cast<uint16_t>(white)), 25471, 1);
    }
    VekZObjContainer<TypeParam> cached;
    ASSERT_EQ(S::Get(&cached, MetricsOf(SRGB), white), 0);
    EXPECT_TRUE(cached.PeekContents() == got[0].PeekContents() || cached.PeekContents() == got[1].PeekContents());
  }
  EXPECT_EQ(S::Cache().GetCount(), 6);
}


// lcms2 judges the converters, for colours whose X, Y and Z each exceed 1 % of the white's, where the routes' own limits
// leave X, Y and Z whole (through chromaticity: 8192 pixel units; L*a*b*: 32768) and a*, b*
// inside the format: u' - u'n and v' - v'n within 4/65536 (cmsXYZ2xyY); L*, a*, b* within
// 0.05 (cmsXYZ2Lab with the converter's white) at white 30000, and within 0.25 at 4095, where
// a quarter-unit index is a step of f of up to 7.787 x 0.125 / Xn near 1 % of white, on
// each of the two terms of a* and b*. Colours well inside the
// gamut come back within 6 (UCS) and 3 (L*a*b*) at white 4095: the truncating 1/65536
// chromaticity steps, amplified by the reverse matrix, allow no less.
TEST(ColorUCSLcms, AgreesWithLcmsAndRoundTrips) {
#ifndef TAVRIN_HAVE_LCMS2
  TAVRIN_SKIP_OR_FAIL("lcms2 is needed (Debian liblcms2-dev)");
#else
  std::mt19937 random(61);
  for (const UCSSpace& space : UCSSpaces()) {
    for (int32_t white : {4095, 30000}) {
      VekZColorUCS ucs;
      VekZColorLAB lab;
      ASSERT_EQ(ucs.Set(space.prims, white), 0);
      ASSERT_EQ(lab.Set(space.prims, white), 0);
      const cmsCIEXYZ wp{lab.m_WhiteXYZ.x, lab.m_WhiteXYZ.y, lab.m_WhiteXYZ.z};
      cmsCIExyY wxy;
      cmsXYZ2xyY(&wxy, &wp);
      const double wd = -2 * wxy.x + 12 * wxy.y + 3, un = 4 * wxy.x / wd, vn = 9 * wxy.y / wd;
      std::uniform_int_distribution<uint32_t> d(0, static_cast<uint32_t>(white));
      const size_t n = 20000;
      std::vector<_VEKZPIXEL48> px(n), back(n);
      for (auto& p : px) p = {static_cast<uint16_t>(d(random)), static_cast<uint16_t>(d(random)), static_cast<uint16_t>(d(random))};
      std::vector<_VEKZPIXEL48UCS> u(n), uhs(n);
      std::vector<_VEKZPIXEL48LAB> l(n);
      ucs.Convert(px.data(), u.data(), n);
      ucs.ConvertHS_ASM(px.data(), uhs.data(), n);
      lab.Convert(px.data(), l.data(), n);
      double worstLab = 0, worstUV = 0;
      int judged = 0;
      for (size_t i = 0; i < n; ++i) {
        const _VEKZPIXEL48& p = px[i];
        const _VEKZMATRIX3& m = lab.m_RGB2XYZ;
        const cmsCIEXYZ xyz{m.v[0].x * p.r + m.v[1].x * p.g + m.v[2].x * p.b,
                            m.v[0].y * p.r + m.v[1].y * p.g + m.v[2].y * p.b,
                            m.v[0].z * p.r + m.v[1].z * p.g + m.v[2].z * p.b};
        if (xyz.X <= 0.01 * wp.X || xyz.Y <= 0.01 * wp.Y || xyz.Z <= 0.01 * wp.Z) continue;
        ++judged;
        if (std::max({xyz.X, xyz.Y, xyz.Z}) < 32767) {
          cmsCIELab ref;
          cmsXYZ2Lab(&wp, &ref, &xyz);
          if (std::abs(ref.a) >= 255 || std::abs(ref.b) >= 255) continue;  // beyond the format
          worstLab = std::max({worstLab, std::abs(l[i].L / 256.0 - ref.L), std::abs(l[i].a / 128.0 - ref.a),
                               std::abs(l[i].b / 128.0 - ref.b)});
        }
        cmsCIExyY xyY;
        cmsXYZ2xyY(&xyY, &xyz);
        const double dd = -2 * xyY.x + 12 * xyY.y + 3;
        const double du = (4 * xyY.x / dd - un) * 65536, dv = (9 * xyY.y / dd - vn) * 65536;
        if (std::abs(du) > 32000 || std::abs(dv) > 32000) continue;
        worstUV = std::max({worstUV, std::abs(uhs[i].u - du), std::abs(uhs[i].v - dv)});
        if (std::max({xyz.X, xyz.Y, xyz.Z}) < 8191)
          worstUV = std::max({worstUV, std::abs(u[i].u - du), std::abs(u[i].v - dv)});
      }
      EXPECT_GT(judged, static_cast<int>(n / 4)) << space.name;
      EXPECT_LE(worstLab, white == 4095 ? 0.25 : 0.05) << space.name << " " << white;
      EXPECT_LE(worstUV, 4.0) << space.name << " " << white;

      // Round trips of colours inside the gamut.
      int worstHS = 0, worstChroma = 0, worstLabTrip = 0;
      auto worst = [&](int* w) {
        for (size_t i = 0; i < n; ++i) {
          const int lo = std::min({px[i].b, px[i].g, px[i].r}), hi = std::max({px[i].b, px[i].g, px[i].r});
          if (lo < white / 100 || lo < hi / 5) continue;
          *w = std::max({*w, std::abs(back[i].b - px[i].b), std::abs(back[i].g - px[i].g), std::abs(back[i].r - px[i].r)});
        }
      };
      ucs.RconvertHS(uhs.data(), back.data(), n);
      worst(&worstHS);
      lab.Rconvert(l.data(), back.data(), n);
      worst(&worstLabTrip);
      if (white <= 7000) {
        ucs.Rconvert(u.data(), back.data(), n);
        worst(&worstChroma);
      }
      if (white == 4095) {
        EXPECT_LE(worstHS, 6) << space.name;
        EXPECT_LE(worstChroma, 6) << space.name;
        EXPECT_LE(worstLabTrip, 3) << space.name;
      }
    }
  }
#endif
}

}  // namespace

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
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "TestSkip.h"
#include "VekZColorCIE.h"
#include "VekZColorLAB.h"
#include "VekZColorUCS.h"

// Allocation failures on request: the next array allocation of exactly g_FailArrayBytes
// bytes fails once.
static std::atomic<size_t> g_FailArrayBytes{0};

void* operator new[](size_t n) {
  size_t armed = n;
  if (n != 0 && g_FailArrayBytes.compare_exchange_strong(armed, 0)) throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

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
  // Primaries outside the spectral locus: pure blue has negative luminance, pure red
  // negative Z.
  const UCSSpace wide{"wide", {{0.80, 0.28}, {0.05, 0.95}, {0.13, -0.06}}};
  return {srgb, adobe, wide};
}

// The metric matrix of primaries: columns are the primaries in linear sRGB.
[[maybe_unused]] _VEKZMATRIX3 MetricsOf(const _VEKZVECTOR2 prims[3]) {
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

TEST(ColorUCSModel, EveryRouteEqualsTheIntegerModel) {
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

}  // namespace

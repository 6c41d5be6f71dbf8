// The 3D colour mapping stage: the matrix step against the numpy model of its description
// (tests/model/cm3d_model.py), the worked cases, the stage maximum, refusals, the key, and a
// mapping built from control colours and found in the registry by its lattice's id.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ServerTestSupport.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekE3DCMManager.h"
#include "VekEISFilter3DCM.h"

namespace {

using PF = VekEImageTypeDefine::_PIXEL_FORMAT;

constexpr _VEKZMATRIX3 kCmUnit{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// Row-wise construction: rows[i][j] is the weight of input channel j in output channel i.
_VEKZMATRIX3 CmRows(const double rows[3][3]) {
  _VEKZMATRIX3 m{};
  for (int j = 0; j < 3; ++j) m.v[j] = _VEKZVECTOR3{rows[0][j], rows[1][j], rows[2][j]};
  return m;
}

std::unique_ptr<MemorySourceForTests> CmSource(const std::vector<_VEKZPIXEL48>& px, int32_t width,
                                               _VEKZPIXEL64 max = {65535, 65535, 65535, 65535}) {
  const int32_t height = static_cast<int32_t>(px.size()) / width;
  auto src = std::make_unique<MemorySourceForTests>(VekZRect{0, 0, width, height}, VekEImageTypeDefine::PF_48);
  src->m_Max = max;
  std::memcpy(src->m_Pixels.data(), px.data(), px.size() * sizeof(_VEKZPIXEL48));
  return src;
}

std::vector<_VEKZPIXEL48> CmRead(VekEImageServer* stage, int32_t width, int32_t height) {
  std::vector<unsigned char> bytes;
  EXPECT_EQ(0, ServerEnvForTests::ReadLines(stage, nullptr, width, height, &bytes));
  std::vector<_VEKZPIXEL48> out(bytes.size() / sizeof(_VEKZPIXEL48));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(_VEKZPIXEL48));
  return out;
}

_VEKZPIXEL48 CmOne(VekEISFilter3DCM* stage, _VEKZPIXEL48 p, _VEKZPIXEL64 max = {65535, 65535, 65535, 65535}) {
  auto src = CmSource({p}, 1, max);
  EXPECT_EQ(0, stage->SetSrc(src.get()));
  const _VEKZPIXEL48 out = CmRead(stage, 1, 1)[0];
  stage->SetSrc(nullptr);
  return out;
}

struct Cm3dCase {
  int32_t top;
  _VEKZMATRIX3 m;
};

// Runs the model once for all cases; out[c] receives case c's pixels, k[c] its nine integers.
bool RunCm3dModel(const std::string& folder, const std::vector<_VEKZPIXEL48>& px, const std::vector<Cm3dCase>& cases,
                  std::vector<std::vector<_VEKZPIXEL48>>* out, std::vector<std::vector<int32_t>>* k) {
  const std::string in = folder + "/cm3d.in", list = folder + "/cm3d.cases", result = folder + "/cm3d.out";
  {
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(px.data()), static_cast<std::streamsize>(px.size() * sizeof(_VEKZPIXEL48)));
    std::ofstream c(list);
    for (const Cm3dCase& one : cases) {
      c << one.top;
      for (int j = 0; j < 3; ++j) {
        char v[100];
        std::snprintf(v, sizeof v, " %.17g %.17g %.17g", one.m.v[j].x, one.m.v[j].y, one.m.v[j].z);
        c << v;
      }
      c << "\n";
    }
  }
  const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                              "/VekE/VEKE_Libraries/colorfilters/tests/model/cm3d_model.py' '" + in + "' '" + list +
                              "' '" + result + "'";
  if (std::system(command.c_str()) != 0) return false;
  std::ifstream f(result, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t pixelBytes = px.size() * sizeof(_VEKZPIXEL48);
  if (bytes.size() != (pixelBytes + 36) * cases.size()) return false;
  out->assign(cases.size(), std::vector<_VEKZPIXEL48>(px.size()));
  k->assign(cases.size(), std::vector<int32_t>(9));
  for (size_t c = 0; c < cases.size(); ++c) {
    std::memcpy((*out)[c].data(), bytes.data() + c * (pixelBytes + 36), pixelBytes);
    std::memcpy((*k)[c].data(), bytes.data() + c * (pixelBytes + 36) + pixelBytes, 36);
  }
  return true;
}

bool SamePixel(const _VEKZPIXEL48& a, const _VEKZPIXEL48& b) { return a.b == b.b && a.g == b.g && a.r == b.r; }

// Noise, greys and extremes through matrices near and far from the identity, the zero matrix
// and rows whose coefficients add up to more than 32, at three maxima: pixels and integer rows
// equal the model's.
TEST(Color3DStage, MatrixStepMatchesTheModel) {
  if (tavrintest::NumpyPython() == nullptr) TAVRIN_SKIP_OR_FAIL("python3 with numpy (python3-numpy) is missing");
  const std::string folder = tavrintest::MakeProcessFolder("/tmp/veke-cm3d-model-XXXXXX");
  ASSERT_FALSE(folder.empty());
  std::mt19937 rng(115);
  std::uniform_int_distribution<int> value(0, 65535);
  std::vector<_VEKZPIXEL48> px(31 * 7);
  for (size_t i = 0; i < px.size(); ++i) {
    px[i] = _VEKZPIXEL48{static_cast<uint16_t>(value(rng)), static_cast<uint16_t>(value(rng)),
                         static_cast<uint16_t>(value(rng))};
    if (i % 9 == 1) px[i] = _VEKZPIXEL48{65535, 65535, 65535};
    if (i % 9 == 2) px[i] = _VEKZPIXEL48{0, 0, 0};
    if (i % 9 == 3) px[i] = _VEKZPIXEL48{4095, 4095, 4095};
  }
  const double near[3][3] = {{1 + 1e-12, 0, 0}, {0, 1, 1e-13}, {0, 0, 1}};
  const double bright[3][3] = {{1.2, -0.1, -0.1}, {-0.05, 1.1, -0.05}, {0.02, -0.3, 1.28}};
  const double thirds[3][3] = {{1.0 / 3, 1.0 / 3, 1.0 / 3}, {0.5, 0.25, 0.25}, {-1, 2, -0.5}};
  const double large[3][3] = {{40, 0, 0}, {-20, 30, 25}, {33, -70, 1}};  // sums wrap 32 bits
  const double zero[3][3] = {};
  const _VEKZMATRIX3 matrices[] = {kCmUnit,         CmRows(near),  CmRows(bright),
                                   CmRows(thirds), CmRows(large), CmRows(zero)};
  std::vector<Cm3dCase> cases;
  for (int32_t top : {4095, 6142, 65535})
    for (const _VEKZMATRIX3& m : matrices) cases.push_back({top, m});
  std::vector<std::vector<_VEKZPIXEL48>> want;
  std::vector<std::vector<int32_t>> k;
  ASSERT_TRUE(RunCm3dModel(folder, px, cases, &want, &k));
  for (size_t c = 0; c < cases.size(); ++c) {
    const _VEKZMATRIX3& m = cases[c].m;
    SCOPED_TRACE(testing::Message() << "maximum " << cases[c].top << " column 0 " << m.v[0].x << ", " << m.v[0].y);
    auto src = CmSource(px, 31);
    VekEISFilter3DCM stage;
    ASSERT_EQ(0, stage.SetMatrix(m));
    ASSERT_EQ(0, stage.SetTransformMax(cases[c].top));
    ASSERT_EQ(0, stage.SetSrc(src.get()));
    const std::vector<_VEKZPIXEL48> got = CmRead(&stage, 31, 7);
    for (size_t i = 0; i < px.size(); ++i)
      ASSERT_TRUE(SamePixel(want[c][i], got[i])) << "pixel " << i << ": " << got[i].b << " " << got[i].g << " "
                                                 << got[i].r << " want " << want[c][i].b << " " << want[c][i].g << " "
                                                 << want[c][i].r;
    if (stage.m_bMatrix) {
      for (int i = 0; i < 9; ++i) EXPECT_EQ(k[c][i], stage.m_IntMatrix[i / 3][i % 3]) << i;
    }
  }
}

// The matrix step's lane forms (four pixels in double lanes, eight in 32-bit lanes, eight in
// 16-bit word pairs, sixteen in word pairs in 512-bit lanes) against its pixel form, pixel for pixel: matrices of the model test, rows
// set by hand to the 32-bit extremes and to the 32-bit lanes' bound (coefficients adding up to
// 32768 in magnitude, a row's sum reaching the top of 32 bits) and one past it, elements at both
// ends of a 16-bit word, two maxima, every line width up to 17 (each tail after one and two
// groups of either form) and a long line, on noise with greys, black and white over the whole
// range, on channels below 32768 (the word pairs' groups) up to 32767, on those with a
// channel of 32768 or more now and then (groups that leave the pairs) and once in a long stretch
// (a sixteen-pixel group that leaves the wide lanes after wide groups), widths around 16 and 32.
TEST(Color3DStage, MatrixLanesEqualThePixelForm) {
  if (!__builtin_cpu_supports("avx2")) TAVRIN_SKIP_OR_FAIL("the processor has no AVX2: the lanes are not used");
  const double bright[3][3] = {{1.2, -0.1, -0.1}, {-0.05, 1.1, -0.05}, {0.02, -0.3, 1.28}};
  const double thirds[3][3] = {{1.0 / 3, 1.0 / 3, 1.0 / 3}, {0.5, 0.25, 0.25}, {-1, 2, -0.5}};
  const double large[3][3] = {{40, 0, 0}, {-20, 30, 25}, {33, -70, 1}};
  const double zero[3][3] = {};
  const int32_t extremes[3][3] = {{INT32_MAX, INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MAX, 1}, {-1, 0, INT32_MIN}};
  const int32_t wordBound[3][3] = {{32768, 0, 0}, {-16384, 16383, 1}, {10000, -12768, 10000}};
  const int32_t pastWordBound[3][3] = {{10923, 10923, 10923}, {-16384, 16384, 1}, {1024, 0, 0}};
  const int32_t wordEnds[3][3] = {{32767, 1, 0}, {-32768, 0, 0}, {-16384, 16383, 1}};
  constexpr int kMatrices = 8;
  std::mt19937 rng(55);
  std::uniform_int_distribution<int> value(0, 65535), low(0, 32767);
  for (int kind = 0; kind < 4; ++kind) {
    for (const int32_t width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 23, 24, 25, 31, 32, 33, 47,
                                48, 49, 1001}) {
      std::vector<_VEKZPIXEL48> px(static_cast<size_t>(width) * 3);
      for (size_t i = 0; i < px.size(); ++i) {
        auto& v = kind == 0 ? value : low;
        px[i] = _VEKZPIXEL48{static_cast<uint16_t>(v(rng)), static_cast<uint16_t>(v(rng)), static_cast<uint16_t>(v(rng))};
        const uint16_t top = kind == 0 ? 65535 : 32767;
        if (i % 7 == 1) px[i] = _VEKZPIXEL48{top, top, top};
        if (i % 7 == 2) px[i] = _VEKZPIXEL48{0, 0, 0};
        if (i % 7 == 3) px[i] = _VEKZPIXEL48{4095, 4095, 4095};
        if (i % 7 == 4) px[i] = _VEKZPIXEL48{top, 0, top};
        if (kind == 2 && i % 11 == 5) px[i].g = 32768;
        if (kind == 2 && i % 23 == 6) px[i].r = 65535;
        if (kind == 3 && i % 97 == 40) px[i].b = 40000;
      }
      for (int32_t top : {4095, 65535}) {
        for (int m = 0; m < kMatrices; ++m) {
          SCOPED_TRACE(testing::Message() << "pixels " << kind << ", width " << width << ", maximum " << top
                                          << ", matrix " << m);
          // Forms: one pixel at a time; four in double lanes; eight in 32-bit lanes where the
          // rows allow; eight in word pairs where the elements and a group's channels allow;
          // sixteen in word pairs in 512-bit lanes where the processor has them (else eight).
          std::vector<_VEKZPIXEL48> got[5];
          for (int form = 0; form < 5; ++form) {
            auto src = CmSource(px, width);
            VekEISFilter3DCM stage;
            stage.m_bMatrixLanes = form > 0;
            stage.m_bMatrixWords = form >= 2;
            stage.m_bMatrixPairs = form >= 3;
            VekEISFilter3DCM::s_bMatrixPairsWide.store(form == 4);
            const double(*rows)[3] = m == 0 ? bright : (m == 1 ? thirds : (m == 2 ? large : zero));
            ASSERT_EQ(0, stage.SetMatrix(CmRows(rows)));
            ASSERT_TRUE(stage.m_bMatrix);
            if (m == 4) std::memcpy(stage.m_IntMatrix, extremes, sizeof extremes);
            if (m == 5) std::memcpy(stage.m_IntMatrix, wordBound, sizeof wordBound);
            if (m == 6) std::memcpy(stage.m_IntMatrix, pastWordBound, sizeof pastWordBound);
            if (m == 7) std::memcpy(stage.m_IntMatrix, wordEnds, sizeof wordEnds);
            ASSERT_EQ(0, stage.SetTransformMax(top));
            ASSERT_EQ(0, stage.SetSrc(src.get()));
            got[form] = CmRead(&stage, width, 3);
            VekEISFilter3DCM::s_bMatrixPairsWide.store(true);
          }
          for (int form = 1; form < 5; ++form) {
            ASSERT_EQ(got[form].size(), px.size()) << "form " << form;
            for (size_t i = 0; i < px.size(); ++i)
              ASSERT_TRUE(SamePixel(got[0][i], got[form][i]))
                  << "form " << form << ", pixel " << i << ": " << got[form][i].b << " " << got[form][i].g << " "
                  << got[form][i].r << " want " << got[0][i].b << " " << got[0][i].g << " " << got[0][i].r;
          }
        }
      }
    }
  }
}

// The worked cases: the clamp of an identity, the rounded rows, a negative sum, the zero matrix.
TEST(Color3DStage, WorkedCases) {
  VekEISFilter3DCM stage;
  ASSERT_EQ(0, stage.SetMatrix(kCmUnit));
  EXPECT_FALSE(stage.m_bMatrix);
  ASSERT_EQ(0, stage.SetTransformMax(4095));
  _VEKZPIXEL48 p = CmOne(&stage, {5000, 100, 4095});
  EXPECT_TRUE(SamePixel(_VEKZPIXEL48{4095, 100, 4095}, p));

  const double rows[3][3] = {{1.2, -0.1, -0.1}, {1.0 / 3, 1.0 / 3, 1.0 / 3}, {-1, 0, 0}};
  ASSERT_EQ(0, stage.SetMatrix(CmRows(rows)));
  EXPECT_TRUE(stage.m_bMatrix);
  const int32_t want[3][3] = {{1229, -103, -102}, {341, 342, 341}, {-1024, 0, 0}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(want[i][j], stage.m_IntMatrix[i][j]) << i << j;
  ASSERT_EQ(0, stage.SetTransformMax(65535));
  p = CmOne(&stage, {1000, 2000, 3000});
  EXPECT_EQ(700, p.b);   // 717000 / 1024
  EXPECT_EQ(2000, p.g);  // (341 x 1000 + 342 x 2000 + 341 x 3000) / 1024
  EXPECT_EQ(0, p.r);     // a negative sum

  const _VEKZMATRIX3 zero{};
  ASSERT_EQ(0, stage.SetMatrix(zero));
  EXPECT_TRUE(stage.m_bMatrix);
  p = CmOne(&stage, {65535, 1, 30000});
  EXPECT_TRUE(SamePixel(_VEKZPIXEL48{0, 0, 0}, p));
}

// A row whose coefficients add up to 32 or more: full-scale input gives the clamp, not a
// wrapped (negative) sum.
TEST(Color3DStage, LargeRowsDoNotWrap) {
  const double rows[3][3] = {{33, 0, 0}, {0, 20, 20}, {40, -1, 0}};
  VekEISFilter3DCM stage;
  ASSERT_EQ(0, stage.SetMatrix(CmRows(rows)));
  const _VEKZPIXEL48 p = CmOne(&stage, {65535, 65535, 65535});
  EXPECT_TRUE(SamePixel(_VEKZPIXEL48{65535, 65535, 65535}, p)) << p.b << " " << p.g << " " << p.r;
}

// The stage maximum: the transform maximum when above 0 (held at 65535 beyond it), else the
// smallest of the source's channel maxima.
TEST(Color3DStage, StageMaximum) {
  struct Case {
    int32_t transformMax;
    _VEKZPIXEL64 srcMax;
    uint16_t want;
  };
  const Case cases[] = {
      {-1, {4095, 4095, 8191, 0}, 4095}, {0, {9000, 4096, 8191, 65535}, 4096},  {6142, {4095, 4095, 4095, 4095}, 6142},
      {6142, {65535, 65535, 65535, 0}, 6142}, {65535, {255, 255, 255, 255}, 65535}, {70000, {4095, 4095, 4095, 0}, 65535},
      {65536, {4095, 4095, 4095, 0}, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transformMax);
    auto src = CmSource({_VEKZPIXEL48{60000, 60000, 60000}}, 1, c.srcMax);
    VekEISFilter3DCM stage;
    ASSERT_EQ(0, stage.SetSrc(src.get()));
    ASSERT_EQ(0, stage.SetTransformMax(c.transformMax));
    const _VEKZPIXEL64 m = stage.GetPixelMaxValue();
    EXPECT_EQ(c.want, m.b);
    EXPECT_EQ(c.want, m.g);
    EXPECT_EQ(c.want, m.r);
    EXPECT_EQ(c.want, m.a);
    const _VEKZPIXEL48 p = CmRead(&stage, 1, 1)[0];
    EXPECT_EQ(std::min<int>(60000, c.want), p.b);
  }
  VekEISFilter3DCM alone;
  EXPECT_EQ(0, alone.GetPixelMaxValue().b);
}

// Formats, a null line, opens without a source.
TEST(Color3DStage, SourcesAndLines) {
  VekEISFilter3DCM stage;
  std::vector<_VEKZPIXEL48> px = {{10, 20, 30}, {40, 50, 60}};
  auto src = CmSource(px, 1);
  ASSERT_EQ(0, stage.SetSrc(src.get()));
  for (PF f : {VekEImageTypeDefine::PF_32, static_cast<PF>(47), static_cast<PF>(560), VekEImageTypeDefine::PF_64}) {
    MemorySourceForTests other(VekZRect{0, 0, 2, 2}, f);
    EXPECT_EQ(-1, stage.SetSrc(&other)) << f;
    EXPECT_EQ(src.get(), stage.GetSrc());
  }
  EXPECT_EQ(3170, stage.GetObjectType());
  ASSERT_EQ(0, stage.OpenSequentialRead(nullptr, nullptr));
  EXPECT_EQ(0, stage.GetLine(nullptr));  // skips the first line
  _VEKZPIXEL48 line{};
  EXPECT_EQ(0, stage.GetLine(&line));
  EXPECT_TRUE(SamePixel(_VEKZPIXEL48{40, 50, 60}, line));
  EXPECT_EQ(0, stage.CloseSequentialRead());
  src->m_FailAt = 0;
  ASSERT_EQ(0, stage.OpenSequentialRead(nullptr, nullptr));
  EXPECT_EQ(-7, stage.GetLine(&line));
  EXPECT_EQ(0, stage.CloseSequentialRead());
  EXPECT_EQ(0, stage.SetSrc(nullptr));
  EXPECT_EQ(nullptr, stage.GetSrc());
  EXPECT_EQ(-1, stage.OpenSequentialRead(nullptr, nullptr));
  VekZCacheManKey key, area;
  EXPECT_EQ(-1, stage.GetCacheManKey(&key, &area, nullptr));
}

// A memory source with a fixed key, as a cacheable chain below the stage would give.
class KeyedSourceFor3DCMTests : public MemorySourceForTests {
 public:
  using MemorySourceForTests::MemorySourceForTests;
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey*, VekZRect*) const override {
    if (key != nullptr) key->SetINT32(0x3170);
    return 0;
  }
};

VekZCacheManKey CmKey(const VekEISFilter3DCM& stage) {
  VekZCacheManKey key(7);
  EXPECT_EQ(0, stage.GetCacheManKey(&key, nullptr, nullptr));
  return key;
}

VekZObjContainer<VekZColor3DMapping> CmMappingWithId(uint32_t id) {
  VekZObjContainer<VekZColor3DMapping> m(new VekZColor3DMapping(4095));
  m.PeekContents()->GetLut()->m_ID3DLUT = id;
  return m;
}

// The key: an identity matrix does not enter it, the transform maximum and the matrix do, the
// mapping only by its lattice's id.
TEST(Color3DStage, CacheKey) {
  KeyedSourceFor3DCMTests keyed(VekZRect{0, 0, 1, 1}, VekEImageTypeDefine::PF_48);
  VekEISFilter3DCM a, b;
  MemorySourceForTests* src = &keyed;
  ASSERT_EQ(0, a.SetSrc(src));
  ASSERT_EQ(0, b.SetSrc(src));
  EXPECT_EQ(CmKey(a), CmKey(b));
  const double nearRows[3][3] = {{1, 1e-12, 0}, {0, 1, 0}, {0, 0, 1}};
  b.SetMatrix(CmRows(nearRows));
  EXPECT_FALSE(b.m_bMatrix);
  EXPECT_EQ(CmKey(a), CmKey(b));
  b.SetTransformMax(6142);
  EXPECT_NE(CmKey(a), CmKey(b));
  a.SetTransformMax(6142);
  EXPECT_EQ(CmKey(a), CmKey(b));
  const double rows[3][3] = {{1.2, -0.1, -0.1}, {0, 1, 0}, {0, 0, 1}};
  a.SetMatrix(CmRows(rows));
  EXPECT_NE(CmKey(a), CmKey(b));
  b.SetMatrix(CmRows(rows));
  EXPECT_EQ(CmKey(a), CmKey(b));

  a.Set3DMapping(CmMappingWithId(0x5151));
  EXPECT_NE(CmKey(a), CmKey(b));
  b.Set3DMapping(CmMappingWithId(0x5151));  // another mapping, the same id
  EXPECT_NE(a.Get3DMapping(), b.Get3DMapping());
  EXPECT_EQ(CmKey(a), CmKey(b));
  b.Set3DMapping(CmMappingWithId(0x5152));
  EXPECT_NE(CmKey(a), CmKey(b));
  b.Set3DMapping(VekZObjContainer<VekZColor3DMapping>());
  EXPECT_EQ(nullptr, b.Get3DMapping());

  // The area key follows only for a given, non-zero key and a rectangle with pixels.
  VekZCacheManKey key(7), area(9), plain(9);
  VekZRect rect{0, 0, 1, 1};
  ASSERT_EQ(0, a.GetCacheManKey(&key, &area, &rect));
  EXPECT_NE(plain, area);
  VekZCacheManKey zeroArea(0);
  ASSERT_EQ(0, a.GetCacheManKey(&key, &zeroArea, &rect));
  EXPECT_TRUE(zeroArea.IsZero());
}

// A mapping baked from control colours, registered and found again by its lattice's id, maps
// the stage's clamped, matrix-converted lines exactly as the mapping does on its own, at the
// stage's maximum, which the open writes into the mapping.
TEST(Color3DStage, RegisteredMappingFromControlColours) {
  VekZObjContainer<VekZColor3DMapping> built(new VekZColor3DMapping(VekE3DCMManager::kStoreMaxValue));
  VekZListTemplate<VekZVector3> from, to;
  std::mt19937 rng(1150);
  std::uniform_int_distribution<int> d(-20 * 8, 280 * 8);
  for (int i = 0; i < 16; ++i) {
    const VekZVector3 s(d(rng) / 8.0, d(rng) / 8.0, d(rng) / 8.0);
    from.InsBottom(s);
    to.InsBottom(VekZVector3(0.8 * s.x + 0.1 * s.y + 12, 0.9 * s.y + 0.05 * s.z + 4, 0.7 * s.z + 0.2 * s.x + 9));
  }
  ASSERT_EQ(0, built.PeekContents()->SetMapping(from, to, 0, 0));
  ASSERT_EQ(0, built.PeekContents()->CalcMapping());
  built.PeekContents()->GetLut()->m_ID3DLUT = 0x3DC0FFEEu;
  VekE3DCMManager registry;
  ASSERT_EQ(0, registry.Append3DMapping(built));
  VekZObjContainer<VekZColor3DMapping> found;
  ASSERT_EQ(0, registry.Search3DMapping(&found, 0x3DC0FFEEu, nullptr));
  ASSERT_EQ(built.PeekContents(), found.PeekContents());

  const std::vector<_VEKZPIXEL48> px = [] {
    std::mt19937 r(7);
    std::uniform_int_distribution<int> v(0, 9000);
    std::vector<_VEKZPIXEL48> p(40 * 5);
    for (auto& q : p)
      q = _VEKZPIXEL48{static_cast<uint16_t>(v(r)), static_cast<uint16_t>(v(r)), static_cast<uint16_t>(v(r))};
    return p;
  }();
  const double rows[3][3] = {{1.1, -0.05, -0.05}, {0, 0.9, 0.1}, {-0.1, 0, 1.1}};
  auto src = CmSource(px, 40);
  VekEISFilter3DCM stage;
  ASSERT_EQ(0, stage.SetMatrix(CmRows(rows)));
  ASSERT_EQ(0, stage.Set3DMapping(found));
  ASSERT_EQ(0, stage.SetTransformMax(6142));
  ASSERT_EQ(0, stage.SetSrc(src.get()));
  const std::vector<_VEKZPIXEL48> got = CmRead(&stage, 40, 5);
  EXPECT_EQ(6142, found.PeekContents()->m_MaxValue);

  // The same lines through the matrix alone, then through the mapping directly.
  VekEISFilter3DCM matrixOnly;
  ASSERT_EQ(0, matrixOnly.SetMatrix(CmRows(rows)));
  ASSERT_EQ(0, matrixOnly.SetTransformMax(6142));
  ASSERT_EQ(0, matrixOnly.SetSrc(src.get()));
  std::vector<_VEKZPIXEL48> want = CmRead(&matrixOnly, 40, 5);
  ASSERT_EQ(0, found.PeekContents()->TransForm(want.data(), want.data(), static_cast<int32_t>(want.size()), 0));
  size_t changed = 0;
  for (size_t i = 0; i < px.size(); ++i) {
    ASSERT_TRUE(SamePixel(want[i], got[i])) << i;
    if (!SamePixel(px[i], got[i])) ++changed;
  }
  EXPECT_GT(changed, px.size() / 2);  // the mapping did something
}

}  // namespace

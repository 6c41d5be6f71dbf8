#include "VekZColor3DMapping.h"


#include <cmath>
#include <cstring>
#include <mutex>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "VekZGlobalFlags.h"
#include "VekZPixel48Lanes.h"

VekZBuffer<int32_t> VekZColor3DMapping::m_NormalDistributionTable;
int32_t VekZColor3DMapping::m_DistanceTable[256][4];

namespace {

std::once_flag g_map3DTablesOnce;

inline uint32_t Map3DChannel(const _VEKZPIXEL48& p, int c) { return c == 0 ? p.b : (c == 1 ? p.g : p.r); }

// The lattice position of a value on the scale f: index (0..n) and fraction in 1/256 step.
inline void Map3DPosition(uint32_t value, uint32_t f, uint32_t n, uint32_t* index, uint32_t* fraction) {
  if (f == 0) {  // a scale of 0 maps everything to the first node
    *index = 0;
    *fraction = 0;
    return;
  }
  const uint32_t v = value < f ? value : f;
  const uint32_t p = v * n * 256u / f;
  *index = p >> 8;
  *fraction = p & 255u;
}

// Exact division by the scale through a multiply: m = floor(2^64 / f) + 1 gives
// floor(x / f) for every x below 2^32 (the error x (m - 2^64 / f) / 2^64 stays below 1 / f).
struct Map3DDivider {
  explicit Map3DDivider(uint32_t scale)
      : f(scale), m(scale > 1 ? UINT64_MAX / scale + 1 : 0) {}
  // The position v n 256 / f of a value clamped to the scale (index in the top bits, the
  // fraction in 1/256 step in the low 8); 0 for a scale of 0.
  uint32_t Position(uint32_t value, uint32_t n) const {
    const uint32_t v = value < f ? value : f;
    const uint32_t x = v * n * 256u;
    if (f <= 1) return f == 0 ? 0 : x;
    return static_cast<uint32_t>((static_cast<unsigned __int128>(x) * m) >> 64);
  }
  uint32_t f;
  uint64_t m;
};

// A node value back on the scale f, clamped to 16 bits. Formed in 64 bits: nodes above 32767
// from a foreign store cannot overflow.
inline uint16_t Map3DOutput(int64_t v, uint32_t f) {
  const int64_t out = v * static_cast<int64_t>(f) / VekZColor3DMapping::kNodeScale;
  return static_cast<uint16_t>(out < 0 ? 0 : (out > 65535 ? 65535 : out));
}

// The trilinear kernel, one pixel after the other: along channel 0 (g0), then channel 1 (g1),
// then channel 2 (g2), in unsigned 32-bit arithmetic, then back on the scale f.
void Map3DTrilinearOneByOne(const _VEKZPIXEL48* src, _VEKZPIXEL48* dst, int32_t count, const _VEKZPIXEL48* nodes,
                            uint32_t n, int32_t side, uint32_t f) {
  const int32_t stepJ = side;
  const int32_t stepI = side * side;
  const Map3DDivider divide(f);
  for (int32_t x = 0; x < count; ++x) {
    const _VEKZPIXEL48 in = src[x];  // all channels read before any is written
    const uint32_t p0 = divide.Position(in.b, n), p1 = divide.Position(in.g, n), p2 = divide.Position(in.r, n);
    const uint32_t g0 = p0 & 255u, g1 = p1 & 255u, g2 = p2 & 255u;
    const uint32_t h0 = 256u - g0, h1 = 256u - g1, h2 = 256u - g2;
    const _VEKZPIXEL48* c000 = nodes + (static_cast<int32_t>(p2 >> 8) * stepI + static_cast<int32_t>(p1 >> 8) * stepJ +
                                        static_cast<int32_t>(p0 >> 8));
    const _VEKZPIXEL48* c010 = c000 + stepJ;
    const _VEKZPIXEL48* c001 = c000 + stepI;
    const _VEKZPIXEL48* c011 = c001 + stepJ;
    auto channel = [&](uint16_t _VEKZPIXEL48::*ch) -> uint16_t {
      const uint32_t a = ((c000->*ch * h0 + c000[1].*ch * g0) * h1 + (c010->*ch * h0 + c010[1].*ch * g0) * g1) >> 16;
      const uint32_t b = ((c001->*ch * h0 + c001[1].*ch * g0) * h1 + (c011->*ch * h0 + c011[1].*ch * g0) * g1) >> 16;
      return Map3DOutput((a * h2 + b * g2) >> 8, f);
    };
    const uint16_t ob = channel(&_VEKZPIXEL48::b), og = channel(&_VEKZPIXEL48::g), orr = channel(&_VEKZPIXEL48::r);
    dst[x].b = ob;
    dst[x].g = og;
    dst[x].r = orr;
  }
}

// The lanes compute positions in signed 32 bits: v n 256 and the quotient's neighbour times f
// must stay below 2^31. A scale below 2 keeps the one-by-one form.
bool Map3DLanesFit(uint32_t f, uint32_t n) {
  return f >= 2 && n >= 1 && n <= 255 && static_cast<uint64_t>(f) * (n * 256u + 1u) < (uint64_t{1} << 31);
}

#if defined(__x86_64__)
// floor(x / d) for 0 <= x < 2^31 (or x wrapped from below 2^32 with a true quotient small
// enough that q d - x fits 31 bits): a single-precision estimate within one of the quotient,
// then one exact step on the remainder x - q d.
__attribute__((target("avx2"))) inline __m256i Map3DQuotient(__m256i x, __m256 estimate, __m256i d) {
  __m256i q = _mm256_cvttps_epi32(estimate);
  const __m256i r = _mm256_sub_epi32(x, _mm256_mullo_epi32(q, d));
  q = _mm256_add_epi32(q, _mm256_cmpgt_epi32(_mm256_setzero_si256(), r));                        // r < 0: one less
  return _mm256_sub_epi32(q, _mm256_cmpgt_epi32(r, _mm256_sub_epi32(d, _mm256_set1_epi32(1))));  // r >= d: one more
}

// (v0 (256 - w) + v1 w) as v0 256 + (v1 - v0) w: the same value modulo 2^32.
__attribute__((target("avx2"))) inline __m256i Map3DBlend(__m256i v0, __m256i v1, __m256i w) {
  return _mm256_add_epi32(_mm256_slli_epi32(v0, 8), _mm256_mullo_epi32(_mm256_sub_epi32(v1, v0), w));
}

// Map3DTrilinearOneByOne for eight pixels a step (the values of every step the same); the
// corners' words gathered from the lattice. Returns the pixels done, a multiple of eight; the
// rest is left to the one-by-one form.
__attribute__((target("avx2"))) int32_t Map3DTrilinearLanes(const _VEKZPIXEL48* src, _VEKZPIXEL48* dst, int32_t count,
                                                           const _VEKZPIXEL48* nodes, uint32_t n, int32_t side,
                                                           uint32_t f) {
  static_assert(sizeof(_VEKZPIXEL48) == 6, "three 16-bit channels");
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  const __m256i fraction = _mm256_set1_epi32(255);
  const __m256i scale = _mm256_set1_epi32(static_cast<int32_t>(f));
  const __m256i span = _mm256_set1_epi32(static_cast<int32_t>(n * 256u));
  const __m256 perScale = _mm256_set1_ps(1.0f / static_cast<float>(f));
  const __m256 outScale = _mm256_set1_ps(static_cast<float>(f) / static_cast<float>(VekZColor3DMapping::kNodeScale));
  const __m256i nodeScale = _mm256_set1_epi32(VekZColor3DMapping::kNodeScale);
  const __m256i outMax = _mm256_set1_epi32(65535);
  const __m256i stepJ = _mm256_set1_epi32(side * 3), stepI = _mm256_set1_epi32(side * side * 3);
  const int* words = reinterpret_cast<const int*>(nodes);
  int32_t x = 0;
  for (; x + 8 <= count; x += 8) {
    __m256i p[3], v[3];
    vekzlanes::LoadPixel48Words(src + x, &v[0], &v[1], &v[2]);
    for (int c = 0; c < 3; ++c) {
      const __m256i at = _mm256_mullo_epi32(_mm256_min_epu32(v[c], scale), span);
      p[c] = Map3DQuotient(at, _mm256_mul_ps(_mm256_cvtepi32_ps(at), perScale), scale);
    }
    const __m256i g0 = _mm256_and_si256(p[0], fraction), g1 = _mm256_and_si256(p[1], fraction),
                  g2 = _mm256_and_si256(p[2], fraction);
    // Word offsets of the corners c000, c010, c001 and c011.
    const __m256i c000 = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(p[2], 8), stepI),
                         _mm256_mullo_epi32(_mm256_srli_epi32(p[1], 8), stepJ)),
        _mm256_mullo_epi32(_mm256_srli_epi32(p[0], 8), _mm256_set1_epi32(3)));
    const __m256i corner[4] = {c000, _mm256_add_epi32(c000, stepJ), _mm256_add_epi32(c000, stepI),
                               _mm256_add_epi32(c000, _mm256_add_epi32(stepI, stepJ))};
    // Along channel 0 for each corner: words (b0 g0), (r0 b1), (g1 r1) of the node and the next.
    __m256i edge[4][3];
    for (int k = 0; k < 4; ++k) {
      const __m256i w0 = _mm256_i32gather_epi32(words, corner[k], 2);
      const __m256i w1 = _mm256_i32gather_epi32(words, _mm256_add_epi32(corner[k], _mm256_set1_epi32(2)), 2);
      const __m256i w2 = _mm256_i32gather_epi32(words, _mm256_add_epi32(corner[k], _mm256_set1_epi32(4)), 2);
      edge[k][0] = Map3DBlend(_mm256_and_si256(w0, low16), _mm256_srli_epi32(w1, 16), g0);
      edge[k][1] = Map3DBlend(_mm256_srli_epi32(w0, 16), _mm256_and_si256(w2, low16), g0);
      edge[k][2] = Map3DBlend(_mm256_and_si256(w1, low16), _mm256_srli_epi32(w2, 16), g0);
    }
    __m256i out[3];
    for (int c = 0; c < 3; ++c) {
      const __m256i a = _mm256_srli_epi32(Map3DBlend(edge[0][c], edge[1][c], g1), 16);
      const __m256i b = _mm256_srli_epi32(Map3DBlend(edge[2][c], edge[3][c], g1), 16);
      const __m256i t = _mm256_srli_epi32(Map3DBlend(a, b, g2), 8);
      // t f / 20000 (t f below 2^32: the remainder step works modulo 2^32), held at 65535.
      const __m256i q = Map3DQuotient(_mm256_mullo_epi32(t, scale), _mm256_mul_ps(_mm256_cvtepi32_ps(t), outScale),
                                      nodeScale);
      out[c] = _mm256_min_epu32(q, outMax);
    }
    alignas(32) uint32_t bgOut[8], rOut[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(bgOut), _mm256_or_si256(out[0], _mm256_slli_epi32(out[1], 16)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(rOut), out[2]);
    for (int i = 0; i < 8; ++i) {
      std::memcpy(&dst[x + i], &bgOut[i], sizeof bgOut[i]);
      dst[x + i].r = static_cast<uint16_t>(rOut[i]);
    }
  }
  return x;
}
#endif

}  // namespace

VekZColor3DMapping::VekZColor3DMapping(uint16_t maxValue) : m_MaxValue(maxValue) {
  m_spLut.ReleaseAndSet(new (std::nothrow) VekZColor3DLut());
}

VekZColor3DMapping::VekZColor3DMapping(const VekZColor3DMapping& other)
    : VekZObjContents(other), m_MaxValue(other.m_MaxValue) {
  // Both holders locked together, with back-off (the holders' own protocol).
  m_spLut.ReleaseAndSet(other.m_spLut);
}

VekZColor3DMapping::~VekZColor3DMapping() = default;

int16_t VekZColor3DMapping::TransForm(const _VEKZPIXEL48* src, _VEKZPIXEL48* dst, int32_t count,
                                      uint8_t nodeScale) const {
  return MapTrilinear(src, dst, count, nodeScale, true);
}

int16_t VekZColor3DMapping::TransFormOneByOne(const _VEKZPIXEL48* src, _VEKZPIXEL48* dst, int32_t count,
                                              uint8_t nodeScale) const {
  return MapTrilinear(src, dst, count, nodeScale, false);
}

int16_t VekZColor3DMapping::MapTrilinear(const _VEKZPIXEL48* src, _VEKZPIXEL48* dst, int32_t count, uint8_t nodeScale,
                                         bool lanes) const {
  if (count <= 0 || !src || !dst) return 0;
  const uint32_t f = nodeScale ? static_cast<uint32_t>(kNodeScale) : m_MaxValue;
  const VekZColor3DLut* lut = m_spLut.PeekContents();
  if (!lut || !lut->IsValid()) {
    if (src != dst) std::memmove(dst, src, static_cast<size_t>(count) * sizeof(_VEKZPIXEL48));
    return 0;
  }
  if (VekZGlobalFlags::m_b3DMappingNormalDistribution) return MapNormalDistribution(src, dst, count, f);

  const uint32_t n = static_cast<uint32_t>(lut->m_Division);
  const int32_t side = lut->m_Division + 2;
  const _VEKZPIXEL48* nodes = lut->m_Lut.GetPtr();
  int32_t done = 0;
#if defined(__x86_64__)
  static const bool s_avx2 = __builtin_cpu_supports("avx2") != 0;
  // Eight pixels at a time when each group is read whole before it is written (the same array
  // or none shared) and every position stays inside the lanes' exact range.
  const bool apart = src == dst || src + count <= dst || dst + count <= src;
  if (lanes && s_avx2 && apart && Map3DLanesFit(f, n)) done = Map3DTrilinearLanes(src, dst, count, nodes, n, side, f);
#else
  (void)lanes;
#endif
  Map3DTrilinearOneByOne(src + done, dst + done, count - done, nodes, n, side, f);
  return 0;
}

void VekZColor3DMapping::MakeNormalDistributionTables() {
  std::call_once(g_map3DTablesOnce, [] {
    for (int m = 0; m < 256; ++m) {
      m_DistanceTable[m][0] = (m + 256) * (m + 256);
      m_DistanceTable[m][1] = m * m;
      m_DistanceTable[m][2] = (256 - m) * (256 - m);
      m_DistanceTable[m][3] = (512 - m) * (512 - m);
    }
    if (m_NormalDistributionTable.Alloc(1500))
      for (int i = 0; i < 1500; ++i)
        m_NormalDistributionTable[i] = static_cast<int32_t>(1024.0 * std::exp(-1.5 * i / 256.0));
  });
}

int16_t VekZColor3DMapping::TransFormByNormalDistribution(const _VEKZPIXEL48* src, _VEKZPIXEL48* dst,
                                                          int32_t count) const {
  if (count <= 0 || !src || !dst) return 0;
  const VekZColor3DLut* lut = m_spLut.PeekContents();
  if (!lut || !lut->IsValid()) {
    if (src != dst) std::memmove(dst, src, static_cast<size_t>(count) * sizeof(_VEKZPIXEL48));
    return 0;
  }
  return MapNormalDistribution(src, dst, count, m_MaxValue);
}

int16_t VekZColor3DMapping::MapNormalDistribution(const _VEKZPIXEL48* src, _VEKZPIXEL48* dst, int32_t count,
                                                  uint32_t f) const {
  MakeNormalDistributionTables();
  const VekZColor3DLut* lut = m_spLut.PeekContents();
  const int32_t* weights = m_NormalDistributionTable.GetPtr();
  if (!weights) {  // the 1500 weights could not be had: the kernel has nothing to weigh with
    if (src != dst) std::memmove(dst, src, static_cast<size_t>(count) * sizeof(_VEKZPIXEL48));
    return 0;
  }
  // The 32 neighbours (o0, o1, o2): the cell's corners and four nodes beyond each face.
  static const int8_t kOffsets[32][3] = {
      {0, 0, -1}, {1, 0, -1}, {0, 1, -1}, {1, 1, -1},
      {0, -1, 0}, {1, -1, 0}, {-1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0},
      {-1, 1, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {0, 2, 0}, {1, 2, 0},
      {0, -1, 1}, {1, -1, 1}, {-1, 0, 1}, {0, 0, 1}, {1, 0, 1}, {2, 0, 1},
      {-1, 1, 1}, {0, 1, 1}, {1, 1, 1}, {2, 1, 1}, {0, 2, 1}, {1, 2, 1},
      {0, 0, 2}, {1, 0, 2}, {0, 1, 2}, {1, 1, 2}};
  const int32_t n = lut->m_Division;
  const int32_t side = n + 2;
  const _VEKZPIXEL48* nodes = lut->m_Lut.GetPtr();
  for (int32_t x = 0; x < count; ++x) {
    const _VEKZPIXEL48 in = src[x];
    uint32_t idx[3], frac[3];
    for (int c = 0; c < 3; ++c) Map3DPosition(Map3DChannel(in, c), f, static_cast<uint32_t>(n), &idx[c], &frac[c]);
    int64_t sum = 0, sumC[3] = {0, 0, 0};
    for (const auto& o : kOffsets) {
      int32_t at[3];
      int32_t d = 0;
      for (int c = 0; c < 3; ++c) {
        int32_t off = o[c];
        d += m_DistanceTable[frac[c]][off + 1];  // a replaced neighbour keeps its own distance
        const int32_t b = static_cast<int32_t>(idx[c]);
        if (off == -1 && b == 0) off = 0;
        if (off == 2 && b >= n - 1) off = 1;
        at[c] = b + off;
      }
      const int32_t t = d >> 8;
      if (t > 1499) continue;
      const int32_t w = weights[t];
      const _VEKZPIXEL48& node = nodes[at[0] + side * (at[1] + side * at[2])];
      sum += w;
      for (int c = 0; c < 3; ++c) sumC[c] += static_cast<int64_t>(w) * Map3DChannel(node, c);
    }
    uint16_t out[3];
    for (int c = 0; c < 3; ++c) out[c] = sum > 0 ? Map3DOutput(sumC[c] / sum, f) : 0;
    dst[x].b = out[0];
    dst[x].g = out[1];
    dst[x].r = out[2];
  }
  return 0;
}

int16_t VekZColor3DMapping::Mul(const VekZColor3DMapping& a, const VekZColor3DMapping& b) {
  VekZColor3DLut* own = m_spLut.PeekContents();
  const VekZColor3DLut* first = a.m_spLut.PeekContents();
  const VekZColor3DLut* second = b.m_spLut.PeekContents();
  if (!own || !first || !second || !own->IsValid() || !first->IsValid() || !second->IsValid()) return -1;
  if (first->GetLutSize() != own->GetLutSize()) return -1;
  return b.TransForm(first->m_Lut.GetPtr(), own->m_Lut.GetPtr(), own->GetLutSize(), 1);
}

VekZColor3DMapping VekZColor3DMapping::operator*(const VekZColor3DMapping& b) const {
  VekZColor3DMapping product(m_MaxValue);
  product.Mul(*this, b);
  return product;
}

int16_t VekZColor3DMapping::SaveMappingData(VekZStorage* storage) const {
  const VekZColor3DLut* lut = m_spLut.PeekContents();
  return lut ? lut->SaveMappingData(storage) : -1;
}

int16_t VekZColor3DMapping::ReadMappingData(VekZStorage* storage) {
  VekZColor3DLut* lut = m_spLut.PeekContents();
  return lut ? lut->ReadMappingData(storage) : -1;
}

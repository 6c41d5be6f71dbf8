/*
 * Tints lines of pixels by table lookup, so the colour arithmetic runs once per Open and not per
 * pixel. Open turns the record into a (saturation, value) to colour table and then folds the
 * saturation step into a second table indexed by (max, min). GetLine has the source callback fill
 * the caller's buffer and PixelConvert then tints that buffer in place. PixelConvert first hands
 * the line to the eight-pixel forms, then finishes what they leave one pixel at a time from the
 * same tables. Until Open has built the tables, PixelConvert returns without touching the pixels.
 */
#include "VekFSepia.h"

#include <algorithm>
#include <cstring>

#include "VekFToneLanes.h"
#include "VekZColor.h"
#include "VekZSpeed.h"

namespace {

#if VEKF_TONE_LANES
// Eight 32-bit pixels a step, in place: the colour of each pixel's (max, min) from colourOf
// (blue, green, red in the low three bytes), the fourth byte kept. The pixels done.
__attribute__((target("avx2"))) int32_t SepiaEight32(unsigned char* p, int32_t count, const uint32_t* colourOf) {
  const __m256i low = _mm256_set1_epi32(0xFF);
  const __m256i fourth = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
  const int* table = reinterpret_cast<const int*>(colourOf);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8, p += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i g = _mm256_srli_epi32(x, 8), r = _mm256_srli_epi32(x, 16);
    // The shifts bring green and red down to the low byte of each 32-bit lane, so the byte-wise
    // max and min are right there; the mask drops the other three bytes, whose results mix
    // channels.
    const __m256i mx = _mm256_and_si256(_mm256_max_epu8(_mm256_max_epu8(x, g), r), low);
    const __m256i mn = _mm256_and_si256(_mm256_min_epu8(_mm256_min_epu8(x, g), r), low);
    // The index is max * 256 + min, at most 65535, the last table entry. Blue 10, green 200, red
    // 50 give 200 * 256 + 10 = 51210.
    const __m256i c = _mm256_i32gather_epi32(table, _mm256_or_si256(_mm256_slli_epi32(mx, 8), mn), 4);
    // The table entries have a zero top byte, so OR-ing in the old fourth byte restores it
    // exactly.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_or_si256(c, _mm256_and_si256(x, fourth)));
  }
  return i;
}

// Eight pixels of W words a step, in place: channels >> 4 (at most 255), the colour of their
// (max, min), back as c * 16 + 7; a fourth word kept. The pixels done.
template <int W>
__attribute__((target("avx2"))) int32_t SepiaEight16(uint16_t* p, int32_t count, const uint32_t* colourOf) {
  // With three words a pixel the loop wants nine pixels left though it converts eight, so at least
  // one pixel of a 48-bit line is left for the one-by-one loop. A count of 8 is done here for four
  // words but not for three.
  const int32_t need = W == 3 ? 9 : 8;
  const __m256i top = _mm256_set1_epi32(255);
  const int* table = reinterpret_cast<const int*>(colourOf);
  int32_t i = 0;
  for (; i + need <= count; i += 8, p += 8 * W) {
    __m256i a, b;
    vekftone::LoadEight16<W>(p, &a, &b);
    // The limit of 255 keeps the index inside the table: a word of 65535 shifts to 4095 and would
    // otherwise reach far past the end.
    const __m256i cb = _mm256_min_epi32(_mm256_srli_epi32(vekftone::Channel<W>(a, b, 0), 4), top);
    const __m256i cg = _mm256_min_epi32(_mm256_srli_epi32(vekftone::Channel<W>(a, b, 1), 4), top);
    const __m256i cr = _mm256_min_epi32(_mm256_srli_epi32(vekftone::Channel<W>(a, b, 2), 4), top);
    const __m256i mx = _mm256_max_epi32(_mm256_max_epi32(cb, cg), cr);
    const __m256i mn = _mm256_min_epi32(_mm256_min_epi32(cb, cg), cr);
    const __m256i c = _mm256_i32gather_epi32(table, _mm256_or_si256(_mm256_slli_epi32(mx, 8), mn), 4);
    __m256i outA, outB;
    vekftone::SpreadColour<W>(c, a, b, &outA, &outB);
    vekftone::StoreEight16<W>(p, outA, outB);
  }
  return i;
}
#endif

// The pixels at the start of the line tinted eight at a time (none where the processor or the
// depth has no such form).
int32_t SepiaLanes(void* pixels, int32_t count, int32_t bits, const uint32_t* colourOf) {
#if VEKF_TONE_LANES
  if (!vekftone::HasEight()) return 0;
  if (bits == 32) return SepiaEight32(static_cast<unsigned char*>(pixels), count, colourOf);
  if (bits == 48) return SepiaEight16<3>(static_cast<uint16_t*>(pixels), count, colourOf);
  if (bits == 64) return SepiaEight16<4>(static_cast<uint16_t*>(pixels), count, colourOf);
#endif
  // 24-bit lines end here as well; a result of 0 leaves the whole line to the caller's loop.
  return 0;
}

void VekFSepiaDefaults(void* param, int32_t hue, int32_t low, int32_t high) {
  if (!param) return;
  // The record is built zeroed in a local and then copied, so the reserved bytes are 0 and the
  // caller's memory need not be aligned for the struct.
  _VekFSepiaParam p{};
  p.hue = hue;
  p.saturation_low = low;
  p.saturation_high = high;
  std::memcpy(param, &p, sizeof p);
}

// 8-bit value and saturation of blue, green, red by the library's HSV rule (satOf: the
// saturation of every max * 256 + min).
inline void VekFSepiaSV(const unsigned char* satOf, int b, int g, int r, int* s, int* v) {
  // A black pixel has max 0 and reads entry 0, which Open leaves at saturation 0, so no division
  // is needed here.
  const int mx = std::max({b, g, r}), mn = std::min({b, g, r});
  *v = mx;
  *s = satOf[mx * 256 + mn];
}

}  // namespace

int16_t VekFSepia::Init(_VekFInfo* info) {
  if (info) {
    info->scan = 0;
    info->param_bytes = kParamBytes;
  }
  VekZColor::Init();
  return 0;
}

int16_t VekFSepia::Scan(const _VekFImageInfo*, VekFGetLineFunc, void*, void*, int32_t) {
  return VEKF_ERR_NOT_SUPPORTED;
}

int16_t VekFSepia::MakeDefaultParam(void* param) {
  VekFSepiaDefaults(param, 23, 64, 255);
  return 0;
}

int16_t VekFSepia2::MakeDefaultParam(void* param) {
  VekFSepiaDefaults(param, 20, 80, 90);
  return 0;
}

int16_t VekFSepia::IsSupportedPixelBits(int32_t bits) {
  return (bits == 24 || bits == 32 || bits == 48 || bits == 64) ? 0 : VEKF_ERR_PIXEL_BITS;
}

int16_t VekFSepia::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) {
  if (!src) return VEKF_ERR_PIXEL_BITS;
  // The depth is checked before any member changes, so a refused Open leaves the earlier settings
  // and tables in force.
  const int16_t st = IsSupportedPixelBits(src->bits);
  if (st != 0) return st;
  if (param) {
    std::memcpy(&m_Param, param, sizeof m_Param);
  } else {
    MakeDefaultParam(&m_Param);
  }
  m_SrcInfo = *src;
  m_SrcFunc = func;
  if (dst) *dst = *src;
  // The subtraction is done in double, so extreme record values cannot overflow. A high below the
  // low gives a negative span and a falling map.
  const double low = m_Param.saturation_low, span = double(m_Param.saturation_high) - low;
  for (int k = 0; k < 256; ++k) {
    // With 64 to 255, k = 128 gives 128 * 191 / 255 + 64 = 159.87, stored as 159.
    const double s = k * span / 255.0 + low;  // truncated toward zero, then held to 0..255
    m_SatTbl[k] = static_cast<unsigned char>(s <= 0.0 ? 0 : (s >= 255.0 ? 255 : static_cast<int>(s)));
    // Values 0 to 10 become 0, and 255 becomes 245.
    m_ValTbl[k] = static_cast<unsigned char>(std::max(k - 10, 0));
  }
  VekZColor::Init();  // the product and quotient tables of the HSV rule
  m_SepiaBGR.assign(size_t{256} * 256 * 3, 0);
  // The mask wraps the hue into one turn: -1 becomes 255.
  const int hue = m_Param.hue & 0xFF;
  for (int s = 0; s < 256; ++s) {
    for (int v = 0; v < 256; ++v) {
      // The loop indices are the source saturation and value; the two maps are applied here, so a
      // lookup with unmapped S and V gives the finished colour.
      VekZSpeed::HSV2BGR8(hue, m_SatTbl[s], m_ValTbl[v], &m_SepiaBGR[(size_t(s) * 256 + size_t(v)) * 3]);
    }
  }
  m_SatOf.assign(size_t{65536}, 0);
  // Starting at max 1 avoids dividing by zero, and the grey entries (min equal to max) keep the 0
  // from assign. Max 200 and min 50 give 255 * 150 / 200 = 191.
  for (int mx = 1; mx < 256; ++mx) {
    for (int mn = 0; mn < mx; ++mn) m_SatOf[size_t(mx) * 256 + size_t(mn)] = static_cast<unsigned char>(255 * (mx - mn) / mx);
  }
  // The two lookups of a pixel made one, by (max, min).
  m_ColourOf.assign(size_t{65536}, 0);
  // The high byte of k is the max, which is also the value. For max 200, min 50 (k = 51250) this
  // copies the colour at saturation 191, value 200. Entries with min above max are filled too, but
  // no pixel can index them.
  for (size_t k = 0; k < 65536; ++k) {
    const unsigned char* c = &m_SepiaBGR[(size_t{m_SatOf[k]} * 256 + (k >> 8)) * 3];
    m_ColourOf[k] = uint32_t{c[0]} | uint32_t{c[1]} << 8 | uint32_t{c[2]} << 16;
  }
  return 0;
}

int16_t VekFSepia::GetLine(void* context, void* dst) {
  // The callback writes straight into dst, which therefore needs room for a full source line;
  // without a callback, whatever dst already holds is tinted.
  if (m_SrcFunc) m_SrcFunc(context, dst);
  return PixelConvert(dst, m_SrcInfo.width);
}

int16_t VekFSepia::PixelConvert(void* pixels, int32_t count) {
  if (!pixels || count <= 0 || m_SepiaBGR.empty()) return 0;
  const int32_t bits = m_SrcInfo.bits;
  if (m_bVectorForms && m_ColourOf.size() == 65536) {
    const int32_t done = SepiaLanes(pixels, count, bits, m_ColourOf.data());
    // Steps past the pixels already done so that none is tinted twice. A 48-bit line of 20 pixels
    // has 16 done in two steps and leaves 4 for the loops below.
    pixels = static_cast<unsigned char*>(pixels) + static_cast<size_t>(done) * static_cast<size_t>(bits / 8);
    count -= done;
    if (count == 0) return 0;
  }
  const unsigned char* tbl = m_SepiaBGR.data();
  const unsigned char* satOf = m_SatOf.data();
  if (bits == 24 || bits == 32) {
    auto* p = static_cast<unsigned char*>(pixels);
    const int32_t step = bits / 8;
    for (int32_t i = 0; i < count; ++i, p += step) {
      int s = 0, v = 0;
      VekFSepiaSV(satOf, p[0], p[1], p[2], &s, &v);
      const unsigned char* c = tbl + (s * 256 + v) * 3;
      p[0] = c[0], p[1] = c[1], p[2] = c[2];
    }
  } else if (bits == 48 || bits == 64) {
    auto* p = static_cast<unsigned char*>(pixels);
    const int32_t step = bits / 8;
    for (int32_t i = 0; i < count; ++i, p += step) {
      uint16_t w[3];
      // The words are copied out and back, so the line need not be aligned for 16-bit access; only
      // six bytes move, which leaves a fourth word alone.
      std::memcpy(w, p, sizeof w);
      int s = 0, v = 0;
      VekFSepiaSV(satOf, std::min(w[0] >> 4, 255), std::min(w[1] >> 4, 255), std::min(w[2] >> 4, 255), &s, &v);
      const unsigned char* c = tbl + (s * 256 + v) * 3;
      // Adding 7 keeps the result within the same 8-bit step: 100 becomes 1607, and 1607 >> 4 is
      // 100 again.
      for (int k = 0; k < 3; ++k) w[k] = static_cast<uint16_t>(std::min(c[k] * 16 + 7, 4087));
      std::memcpy(p, w, sizeof w);
    }
  }
  return 0;
}

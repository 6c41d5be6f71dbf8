/*
 * Gives an image a metallic look by turning each pixel into an index from 0 to 255 and replacing
 * its colour by the one prepared for that index. Index forms a weighted channel sum, divides it,
 * adds the offset and folds the result into range; Render makes the 256 colours from two curves
 * and the record's hue. Open fills the colour tables that the pixel loops look up, so it must run
 * before GetLine or PixelConvert. Scan is an optional earlier pass that writes a measured offset
 * into the caller's record, which then has to be given to Open. The eight-pixel forms must give
 * the same results as the plain one.
 */
#include "VekFMetal.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "VekFToneLanes.h"
#include "VekZColor.h"
#include "VekZSpeed.h"
#include "VekZStatus.h"

namespace vekfmetal {

#if VEKF_TONE_LANES
// The record's numbers in every lane.
struct MetalLanes {
  // Each vector repeats one number eight times. The reciprocal is kept as a signed 32-bit value,
  // which is how the multiplication reads it.
  __m256i blue, green, red, offset, fact;
  bool unitFact;  // the reciprocal is 2^31 (divisor 1): the quotient is the sum itself
};

// The folded index (as Index) of eight pixels of blue, green, red 32-bit lanes; Top 255 for
// 8-bit channels, 4087 for the 12-bit scale (then >> 4).
template <int Top>
__attribute__((target("avx2"), always_inline)) inline __m256i MetalIndexEight(__m256i b, __m256i g, __m256i r,
                                                                             const MetalLanes& k) {
  // The weighted sum wraps as 32-bit values.
  const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(b, k.blue), _mm256_mullo_epi32(g, k.green)),
                                       _mm256_mullo_epi32(r, k.red));
  // The reciprocal 2^31 does not fit a signed 32-bit lane. Multiplying by it and shifting right by
  // 31 returns the sum, so that step is left out for divisor 1.
  __m256i q = sum;
  if (!k.unitFact) {
    // The low 32 bits of (sum * fact) >> 31 in 64 bits, for the even and the odd lanes.
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(sum, k.fact), 31);
    // The multiplication reads just the even lanes, so the odd ones are shifted down first and
    // their results shifted back up for the blend. A logical shift is enough although the products
    // are signed: bits 31 to 62 are kept, and the shifted-in bits lie above them.
    const __m256i odd = _mm256_srli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(sum, 32), k.fact), 31);
    q = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
  }
  const __m256i top = _mm256_set1_epi32(Top);
  // |level| folded at the top; the magnitude of the lowest level stays negative and is held to 0.
  const __m256i a = _mm256_abs_epi32(_mm256_add_epi32(q, k.offset));
  // Levels above the top are mirrored back. With Top 255, 300 becomes 210, while 600 becomes -90
  // and is held to 0 on the next step. This must match Index, or eights and single pixels would
  // differ within a line.
  const __m256i folded =
      _mm256_blendv_epi8(a, _mm256_sub_epi32(_mm256_set1_epi32(2 * Top), a), _mm256_cmpgt_epi32(a, top));
  const __m256i index = _mm256_min_epi32(_mm256_max_epi32(folded, _mm256_setzero_si256()), top);
  return Top == 255 ? index : _mm256_srli_epi32(index, 4);
}

// Eight 32-bit pixels a step, in place. Weight w from the fourth byte by the alpha code (1: the
// byte, 2: 255 - the byte, others 255): 255 takes the colour of the index, 0 leaves the pixel.
// Stops before an eight with a weight between (the pixel form mixes those). The pixels done.
__attribute__((target("avx2"))) int32_t MetalEight32(unsigned char* p, int32_t count, const MetalLanes& k,
                                                    const uint32_t* colour, uint8_t code) {
  const __m256i low = _mm256_set1_epi32(0xFF);
  const __m256i fourth = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
  const int* table = reinterpret_cast<const int*>(colour);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8, p += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i keep = _mm256_setzero_si256();
    if (code == 1 || code == 2) {
      const __m256i alpha = _mm256_srli_epi32(x, 24);
      // Code 1 leaves pixels whose fourth byte is 0 and code 2 those whose fourth byte is 255; the
      // fully converted ones are the opposite ends.
      const __m256i none = _mm256_cmpeq_epi32(alpha, code == 1 ? _mm256_setzero_si256() : low);
      const __m256i full = _mm256_cmpeq_epi32(alpha, code == 1 ? low : _mm256_setzero_si256());
      // The mask is -1 when all eight pixels have weight 0 or 255. Leaving before the store keeps
      // this eight untouched, so the caller can mix it pixel by pixel.
      if (_mm256_movemask_epi8(_mm256_or_si256(none, full)) != -1) break;
      keep = none;
    }
    const __m256i index = MetalIndexEight<255>(_mm256_and_si256(x, low), _mm256_and_si256(_mm256_srli_epi32(x, 8), low),
                                               _mm256_and_si256(_mm256_srli_epi32(x, 16), low), k);
    // The packed colours have 0 in their fourth byte, so OR brings the pixel's own fourth byte
    // back unchanged.
    const __m256i c = _mm256_or_si256(_mm256_i32gather_epi32(table, index, 4), _mm256_and_si256(x, fourth));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_blendv_epi8(c, x, keep));
  }
  return i;
}

// Eight pixels of W words a step, in place, on the 12-bit scale: the colour of the index back
// as c * 16 + 7, a fourth word kept. The pixels done.
template <int W>
__attribute__((target("avx2"))) int32_t MetalEight16(uint16_t* p, int32_t count, const MetalLanes& k,
                                                    const uint32_t* colour) {
  // With three words a pixel an eight is done only while a ninth pixel follows it. A count of 17
  // does 16 pixels, a count of 16 does 8, and the rest is left to the plain form.
  const int32_t need = W == 3 ? 9 : 8;
  const int* table = reinterpret_cast<const int*>(colour);
  int32_t i = 0;
  for (; i + need <= count; i += 8, p += 8 * W) {
    __m256i a, b;
    vekftone::LoadEight16<W>(p, &a, &b);
    const __m256i index = MetalIndexEight<4087>(vekftone::Channel<W>(a, b, 0), vekftone::Channel<W>(a, b, 1),
                                                vekftone::Channel<W>(a, b, 2), k);
    __m256i outA, outB;
    vekftone::SpreadColour<W>(_mm256_i32gather_epi32(table, index, 4), a, b, &outA, &outB);
    vekftone::StoreEight16<W>(p, outA, outB);
  }
  return i;
}

// Any depth other than 32 or 48 is handled as 64, so the caller has to sort out the rest
// beforehand. It must also have checked that the processor has the eight-lane forms and that the
// reciprocal is 2^31 or fits 32 signed bits.
__attribute__((target("avx2"))) int32_t MetalLanesRun(void* pixels, int32_t count, int32_t bits,
                                                     const _VekFMetalParam& param, int64_t fact,
                                                     const uint32_t* colour, uint8_t code) {
  MetalLanes k;
  k.blue = _mm256_set1_epi32(param.blue_weight);
  k.green = _mm256_set1_epi32(param.green_weight);
  k.red = _mm256_set1_epi32(param.red_weight);
  k.offset = _mm256_set1_epi32(param.offset);
  k.unitFact = fact == (int64_t{1} << 31);
  // For divisor 1 this cast does not keep the value 2^31, which does no harm because unitFact
  // bypasses the multiplication.
  k.fact = _mm256_set1_epi32(static_cast<int32_t>(fact));
  if (bits == 32) return MetalEight32(static_cast<unsigned char*>(pixels), count, k, colour, code);
  if (bits == 48) return MetalEight16<3>(static_cast<uint16_t*>(pixels), count, k, colour);
  return MetalEight16<4>(static_cast<uint16_t*>(pixels), count, k, colour);
}
#endif

}  // namespace vekfmetal

// Brightness by folded index. Render uses it as the value of the HSV colour, or directly as the
// grey level when the record has no hue in range.
const uint8_t VekFMetal::kCnvTblV[256] = {
    53, 59, 65, 70, 76, 82, 88, 94, 100, 106, 112, 118, 124, 129, 135, 141,
    147, 153, 159, 164, 170, 176, 181, 187, 192, 198, 204, 209, 214, 219, 225, 230,
    234, 240, 244, 248, 248, 253, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 251, 243, 236, 229, 222, 213, 204, 195, 185, 176, 167, 157,
    147, 138, 129, 120, 110, 103, 94, 87, 80, 73, 67, 62, 57, 53, 50, 48,
    46, 46, 46, 47, 49, 52, 56, 60, 64, 69, 74, 79, 85, 91, 97, 105,
    111, 118, 126, 133, 140, 149, 156, 164, 172, 179, 187, 195, 202, 210, 217, 224,
    231, 238, 243, 248, 248, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 253, 250, 247,
    240, 235, 231, 226, 220, 215, 209, 203, 198, 192, 185, 180, 173, 168, 161, 155,
    150, 144, 138, 131, 126, 120, 115, 109, 104, 99, 94, 89, 84, 78, 74, 70,
    66, 62, 58, 55, 52, 50, 47, 45, 44, 43, 42, 43, 44, 45, 48, 51,
    54, 58, 62, 67, 73, 78, 85, 91, 98, 104, 112, 120, 128, 137, 145, 153,
    162, 170, 179, 188, 197, 206, 214, 222, 231, 238, 244, 250, 250, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
};
// Saturation by the same index, read when the hue is within 0 to 255. Both curves need all 256
// entries, since Index can return any number in that range.
const uint8_t VekFMetal::kCnvTblS[256] = {
    255, 253, 252, 250, 249, 248, 247, 246, 245, 244, 243, 242, 241, 240, 238, 237,
    235, 234, 232, 230, 228, 226, 224, 222, 219, 215, 212, 208, 204, 200, 193, 186,
    177, 168, 158, 147, 134, 120, 108, 93, 79, 65, 51, 38, 27, 16, 7, 2,
    0, 2, 14, 49, 102, 138, 160, 175, 187, 195, 200, 205, 208, 212, 215, 218,
    221, 223, 225, 227, 229, 230, 233, 234, 236, 237, 238, 239, 240, 241, 242, 243,
    244, 245, 246, 246, 247, 247, 248, 248, 249, 249, 249, 250, 250, 250, 250, 250,
    251, 251, 251, 251, 250, 250, 250, 250, 250, 249, 249, 248, 248, 247, 246, 245,
    245, 243, 243, 241, 240, 239, 237, 236, 234, 232, 230, 228, 226, 223, 220, 217,
    213, 210, 205, 201, 196, 188, 175, 154, 92, 23, 8, 3, 1, 2, 5, 9,
    13, 19, 25, 31, 38, 44, 51, 58, 66, 74, 81, 89, 96, 104, 111, 119,
    126, 134, 141, 147, 155, 161, 168, 175, 180, 186, 191, 196, 200, 203, 208, 210,
    214, 218, 221, 224, 227, 230, 231, 234, 236, 238, 240, 242, 243, 245, 246, 247,
    248, 249, 250, 251, 251, 252, 252, 252, 252, 253, 253, 253, 252, 252, 252, 252,
    251, 251, 250, 250, 249, 248, 247, 247, 246, 245, 244, 242, 241, 240, 239, 237,
    235, 233, 232, 230, 228, 225, 223, 221, 218, 215, 212, 208, 204, 200, 196, 189,
    183, 176, 168, 158, 146, 133, 118, 102, 84, 66, 48, 31, 15, 1, 0, 2,
};

// Index multiplies by this object's reciprocal, so it is set to a divisor of 1 until Open or Scan
// brings the record's own.
VekFMetal::VekFMetal() { m_Div.SetDiv(1); }

int16_t VekFMetal::Init(_VekFInfo* info) {
  if (info) {
    info->scan = 0;
    info->param_bytes = kParamBytes;
  }
  VekZColor::Init();
  return 0;
}

int16_t VekFMetal::MakeDefaultParam(void* param) {
  if (!param) return 0;
  // The weights 1, 6 and 3 add up to the divisor 10, so a grey pixel keeps about its own level as
  // its index. The record is built locally and copied as bytes, so the caller's block needs no
  // particular alignment.
  _VekFMetalParam p{};
  p.hue = 35;
  p.blue_weight = 1;
  p.green_weight = 6;
  p.red_weight = 3;
  p.divisor = 10;
  p.offset = 0;
  p.target = 160;
  std::memcpy(param, &p, sizeof p);
  return 0;
}

int16_t VekFMetal::IsSupportedPixelBits(int32_t bits) {
  return (bits == 24 || bits == 32 || bits == 48 || bits == 64) ? 0 : VEKF_ERR_PIXEL_BITS;
}

// A divisor of 0 has no reciprocal: it divides as 1.
void VekFMetal::SetDivisor(int32_t divisor) { m_Div.SetDiv(divisor == 0 ? 1 : divisor); }

int32_t VekFMetal::Index(int32_t b, int32_t g, int32_t r, bool wide) const {
  // The weighted sum and the offset wrap as signed 32-bit values.
  const uint32_t sum = uint32_t(b) * uint32_t(m_Param.blue_weight) + uint32_t(g) * uint32_t(m_Param.green_weight) +
                       uint32_t(r) * uint32_t(m_Param.red_weight);
  // The product needs 64 bits, as both factors can use about 32. The quotient is then cut to 32
  // bits, as the lanes do.
  const int32_t q = static_cast<int32_t>((int64_t{static_cast<int32_t>(sum)} * m_Div.m_Fact) >> 31);
  // The level is held in 64 bits so that negating the lowest 32-bit value cannot overflow.
  int64_t level = static_cast<int32_t>(uint32_t(q) + uint32_t(m_Param.offset));
  const int64_t top = wide ? 4087 : 255;
  if (level < 0) level = -level;
  // Below 0 the level is mirrored at 0 and above the top at the top: with top 255, -40 gives 40
  // and 300 gives 210. On the wide scale 5000 gives 8174 - 5000 = 3174, and 3174 >> 4 is index
  // 198. What is still negative after one fold is held to 0.
  if (level > top) level = 2 * top - level;
  level = std::clamp<int64_t>(level, 0, top);
  return static_cast<int32_t>(wide ? std::min<int64_t>(level >> 4, 255) : level);
}

void VekFMetal::Render(int32_t index, bool add50, unsigned char* bgr) const {
  // The unsigned comparison also catches negative hues. Such a record gives a plain grey image,
  // and the added 50 does not apply to it.
  if (static_cast<uint32_t>(m_Param.hue) > 255u) {
    bgr[0] = bgr[1] = bgr[2] = kCnvTblV[index];
    return;
  }
  int v = kCnvTblV[index];
  // The sum is capped at 255, so a brightness of 230 becomes 255 rather than 280, which would not
  // fit a byte.
  if (add50) v = std::min(v + 50, 255);
  VekZSpeed::HSV2BGR8(m_Param.hue & 0xFF, kCnvTblS[index], v, bgr);
}

int16_t VekFMetal::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) {
  // The depth is checked before anything is stored, so a refused Open leaves the previous settings
  // in place.
  if (!src || IsSupportedPixelBits(src->bits) != 0) return VEKF_ERR_PIXEL_BITS;
  if (param) {
    std::memcpy(&m_Param, param, sizeof m_Param);
  } else {
    MakeDefaultParam(&m_Param);
  }
  m_SrcInfo = *src;
  m_SrcFunc = func;
  if (dst) *dst = *src;
  // The reciprocal must follow the record just copied; with an old one Index would divide by the
  // divisor of an earlier pass.
  SetDivisor(m_Param.divisor);
  VekZColor::Init();  // the product and quotient tables of the HSV rule
  // The hue and the curves stay fixed for the pass, so 256 colours cover every pixel and the HSV
  // conversion is not repeated per pixel. The table also depends on the depth, as 24-bit images
  // get the brighter form, so another depth needs a new Open.
  for (int32_t index = 0; index < 256; ++index) {
    Render(index, src->bits == 24, m_Colour[index]);
    // The same colour as one word for the gather, blue in the lowest byte: blue 16, green 32 and
    // red 48 give 0x302010.
    m_Colour4[index] = uint32_t{m_Colour[index][0]} | uint32_t{m_Colour[index][1]} << 8 | uint32_t{m_Colour[index][2]} << 16;
  }
  return 0;
}

int16_t VekFMetal::GetLine(void* context, void* dst) {
  // The source line is written straight into dst and converted there, so no second line buffer is
  // needed. Without a source function, the pixels already in dst are converted.
  if (m_SrcFunc) m_SrcFunc(context, dst);
  return PixelConvert(dst, m_SrcInfo.width);
}

int16_t VekFMetal::PixelConvert(void* pixels, int32_t count) {
  if (!pixels || count <= 0) return 0;
  const int32_t bits = m_SrcInfo.bits;
#if VEKF_TONE_LANES
  // The |fact| of a divisor other than 1 fits 32 bits (2^31 / -1 still does).
  const int64_t fact = m_Div.m_Fact;
  // Lanes are used when the processor has them, the depth has a lane form and the reciprocal is
  // one they can multiply by. 24-bit lines go to the plain form.
  if (m_bVectorForms && vekftone::HasEight() && (bits == 32 || bits == 48 || bits == 64) &&
      (fact == (int64_t{1} << 31) || (fact >= INT32_MIN && fact <= INT32_MAX))) {
    // Eights the lanes cannot do (weights between 0 and 255) go pixel by pixel.
    const int32_t step = bits / 8, need = bits == 48 ? 9 : 8;
    auto* p = static_cast<unsigned char*>(pixels);
    int32_t done = 0;
    // The lanes stop at an eight with mixed weights; the plain form does those eight pixels and
    // the lanes take over again. For 20 pixels of 32 bits with a mixed second eight, that is 8 by
    // lanes, 8 plain, and the last 4 plain after the loop. Each round advances by at least eight
    // pixels, so the loop ends.
    while (count - done >= need) {
      done += vekfmetal::MetalLanesRun(p + size_t(done) * size_t(step), count - done, bits, m_Param, fact, m_Colour4,
                                       m_SrcInfo.alpha);
      // Enough pixels left means the lanes stopped at mixed weights and not at the end of the
      // line, so these eight must be done here.
      if (count - done >= need) {
        PixelConvertPlain(p + size_t(done) * size_t(step), 8);
        done += 8;
      }
    }
    return PixelConvertPlain(p + size_t(done) * size_t(step), count - done);
  }
#endif
  return PixelConvertPlain(pixels, count);
}

int16_t VekFMetal::PixelConvertPlain(void* pixels, int32_t count) {
  if (!pixels || count <= 0) return 0;
  const int32_t bits = m_SrcInfo.bits;
  auto* p = static_cast<unsigned char*>(pixels);
  unsigned char n[3];
  if (bits == 24) {
    for (int32_t i = 0; i < count; ++i, p += 3) {
      const unsigned char* c = m_Colour[Index(p[0], p[1], p[2], false)];
      p[0] = c[0], p[1] = c[1], p[2] = c[2];
    }
  } else if (bits == 32) {
    const uint8_t code = m_SrcInfo.alpha;
    const uint16_t* mul = VekZSpeed::m_MulTbl;
    const uint8_t* div = VekZSpeed::m_Div255Tbl;
    for (int32_t i = 0; i < count; ++i, p += 4) {
      // Code 1 takes the fourth byte as the weight of the new colour, code 2 its complement, and
      // other codes convert fully. With code 2 a fourth byte of 55 gives weight 200.
      const int w = code == 1 ? p[3] : (code == 2 ? 255 - p[3] : 255);
      if (w == 0) continue;
      std::memcpy(n, m_Colour[Index(p[0], p[1], p[2], false)], 3);
      if (w == 255) {
        p[0] = n[0], p[1] = n[1], p[2] = n[2];
        continue;
      }
      for (int k = 0; k < 3; ++k) {
        const int c = p[k], t = n[k];
        // The product table is indexed by weight x 256 plus a difference, which must be 0 to 255,
        // so the magnitude is looked up and the direction restored below. Going from 200 to 80
        // looks up 120 and subtracts the step.
        const int step = div[mul[w * 256 + std::abs(t - c)]];
        p[k] = static_cast<unsigned char>(t >= c ? c + step : c - step);
      }
    }
  } else if (bits == 48 || bits == 64) {
    const int32_t step = bits / 8;
    for (int32_t i = 0; i < count; ++i, p += step) {
      uint16_t w[3];
      std::memcpy(w, p, sizeof w);
      const unsigned char* c = m_Colour[Index(w[0], w[1], w[2], true)];
      // This puts an 8-bit colour on the 12-bit scale so that shifting right by 4 returns it: 100
      // becomes 1607, and 255 becomes the top value 4087. Three words are copied back, so the
      // fourth word of a 64-bit pixel stays as it was.
      for (int k = 0; k < 3; ++k) w[k] = static_cast<uint16_t>(std::min(c[k] * 16 + 7, 4087));
      std::memcpy(p, w, sizeof w);
    }
  }
  return 0;
}

int16_t VekFMetal::Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void* param, int32_t) {
  if (!src) return VEKF_ERR_PIXEL_BITS;
  const int16_t st = IsSupportedPixelBits(src->bits);
  if (st != 0) return st;
  if (!param) return 0;
  auto* block = static_cast<_VekFMetalParam*>(param);
  // The offset is cleared before the record is copied, so that Index measures the image without an
  // offset left by an earlier scan.
  block->offset = 0;
  std::memcpy(&m_Param, block, sizeof m_Param);
  SetDivisor(m_Param.divisor);
  VekZColor::Init();
  // One line in the source's own depth, and a pixel to spare.
  const int32_t bytes = src->bits / 8;
  // The size is worked out in 64 bits, and a negative width counts as 0, so the buffer holds at
  // least one pixel.
  const int64_t lineBytes = (int64_t{std::max(src->width, 0)} + 1) * bytes;
  std::unique_ptr<unsigned char[]> line(new (std::nothrow) unsigned char[static_cast<size_t>(lineBytes)]);
  if (!line) return VEKZ_ERR_NO_MEMORY;
  // Leaving here avoids the division by the height below; the caller's offset stays 0.
  if (src->height <= 0) return 0;
  int64_t total = 0;
  for (int32_t y = 0; y < src->height; ++y) {
    // Clearing the buffer first means that a line the source does not fill, or fills in part,
    // holds zeros and not the pixels of the line before.
    std::memset(line.get(), 0, static_cast<size_t>(lineBytes));
    if (func) func(context, line.get());
    int64_t weighted = 0, weights = 0;
    const unsigned char* p = line.get();
    for (int32_t x = 0; x < src->width; ++x, p += bytes) {
      unsigned char hsv[3];
      if (bytes <= 4) {
        hsv[0] = p[0], hsv[1] = p[1], hsv[2] = p[2];
      } else {
        uint16_t w[3];
        std::memcpy(w, p, sizeof w);
        // The 12-bit scale is brought to 8 bits. Words above it are held to 255, since 5000 >> 4
        // is 312 and would wrap in a byte.
        for (int k = 0; k < 3; ++k) hsv[k] = static_cast<unsigned char>(std::min(w[k] >> 4, 255));
      }
      // The index has to be taken first, because the next call replaces the blue, green and red in
      // this array by hue, saturation and value.
      const int32_t index = Index(hsv[0], hsv[1], hsv[2], false);
      VekZColor::BGR2HSV(hsv, 1, 3);
      // The table has 16 value steps, 16 saturation places and 32 hue steps. Hue 35, saturation 90
      // and value 200 give (12 x 16 + 5) x 32 + 4 = 6308. The entry is the weight of this pixel's
      // index in the line's mean.
      const int32_t l =
          VekZColor::m_SkinJudgeTbl1[((hsv[2] >> 4) * 16 + hsv[1] / 18) * 32 + (hsv[0] >> 3)];
      weighted += int64_t{index} * l;
      weights += l;
    }
    // Each line adds its own weighted mean: indices 100 and 200 with weights 1 and 3 add 700 / 4 =
    // 175. The test avoids dividing by 0 in a line without weight.
    if (weights > 0) total += weighted / weights;
  }
  // The offset is what moves the measured mean to the target: target 160 with a mean of 120 stores
  // 40. It goes into the caller's record and not into m_Param, so it takes effect when Open is
  // given that record.
  block->offset = static_cast<int32_t>(m_Param.target - total / src->height);
  return 0;
}

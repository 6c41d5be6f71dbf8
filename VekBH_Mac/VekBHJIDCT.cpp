/*
 * Turns blocks of 8 x 8 coefficients into samples, and samples into 8-bit colour. VekBHJIDCT::Init
 * comes first: it fills the multipliers the transforms read and decides between the vector and the
 * portable form. The portable transforms work down the columns into a buffer of 64 values, then
 * along that buffer's rows into the output. VekBHJCompToRGB picks its conversion from the colour
 * kind when constructed, then builds each pixel from entries of one static table that is filled
 * once per process.
 */
#include "VekBHJIDCT.h"

#include <cmath>
#include <mutex>

#include "VekBHJSimd.h"

namespace {

// Factor k is sqrt(2) cos(k pi / 16), with 1 at k = 0. The f suffix rounds each literal to float
// before widening, and Init's products carry that rounding.
const double kIdctAanScale[8] = {1.0,
                                 static_cast<double>(1.3870398998f),
                                 static_cast<double>(1.3065630198f),
                                 static_cast<double>(1.1758755445f),
                                 1.0,
                                 static_cast<double>(0.7856949568f),
                                 static_cast<double>(0.5411961079f),
                                 static_cast<double>(0.2758993804f)};

// The integer transform's constants: cos-derived factors in 13-bit fixed point.
constexpr int32_t kIdctC0298 = 2446;   // 0.298631336
constexpr int32_t kIdctC0390 = 3196;   // 0.390180644
constexpr int32_t kIdctC0541 = 4433;   // 0.541196100
constexpr int32_t kIdctC0765 = 6270;   // 0.765366865
constexpr int32_t kIdctC0899 = 7373;   // 0.899976223
constexpr int32_t kIdctC1175 = 9633;   // 1.175875602
constexpr int32_t kIdctC1501 = 12299;  // 1.501321110
constexpr int32_t kIdctC1847 = 15137;  // 1.847759065
constexpr int32_t kIdctC1961 = 16069;  // 1.961570560
constexpr int32_t kIdctC2053 = 16819;  // 2.053119869
constexpr int32_t kIdctC2562 = 20995;  // 2.562915447
constexpr int32_t kIdctC3072 = 25172;  // 3.072711026

// Dequantised inputs are limited to +-2^20 (8-bit data stays below 2^19), so that no sum of
// the two passes can leave 32 bits whatever a stream holds.
inline int32_t IdctDequant(int16_t c, int32_t m) {
  // 2047 x 255 = 521985 passes unchanged; 32767 x 255 = 8355585 is held at 1048576.
  const int64_t v = static_cast<int64_t>(c) * m;
  return static_cast<int32_t>(v > (1 << 20) ? (1 << 20) : (v < -(1 << 20) ? -(1 << 20) : v));
}

// One pass of the integer transform over 8 dequantised values d[0..7]: the even part's rotation
// and the odd part's four rotations with 13-bit constants (the cosines of the transform), in
// wrapping 32-bit arithmetic as the vector form computes it. Outputs scaled by 2^13.
[[gnu::always_inline]] inline void IdctPass(const int32_t* d, uint32_t* o) {
  const auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
  // One product serves both outputs of the rotation: d[2] gets 4433 + 6270 = 10703 in even3, and
  // d[6] gets 4433 - 15137 = -10704 in even2.
  const uint32_t z1 = (u(d[2]) + u(d[6])) * u(kIdctC0541);
  const uint32_t even2 = z1 - u(d[6]) * u(kIdctC1847);
  const uint32_t even3 = z1 + u(d[2]) * u(kIdctC0765);
  const uint32_t even0 = (u(d[0]) + u(d[4])) << 13, even1 = (u(d[0]) - u(d[4])) << 13;
  const uint32_t t10 = even0 + even3, t13 = even0 - even3, t11 = even1 + even2, t12 = even1 - even2;

  const uint32_t a = u(d[7]) + u(d[1]), b = u(d[5]) + u(d[3]), c = u(d[7]) + u(d[3]), e = u(d[5]) + u(d[1]);
  const uint32_t z5 = (c + e) * u(kIdctC1175);
  // A negative constant made unsigned multiplies to the same low 32 bits as the signed product,
  // without the undefined behaviour of signed overflow.
  const uint32_t za = a * u(-kIdctC0899), zb = b * u(-kIdctC2562);
  const uint32_t zc = c * u(-kIdctC1961) + z5, ze = e * u(-kIdctC0390) + z5;
  const uint32_t odd0 = u(d[7]) * u(kIdctC0298) + za + zc;
  const uint32_t odd1 = u(d[5]) * u(kIdctC2053) + zb + ze;
  const uint32_t odd2 = u(d[3]) * u(kIdctC3072) + zb + zc;
  const uint32_t odd3 = u(d[1]) * u(kIdctC1501) + za + ze;
  // Outputs k and 7 - k share an even part and take the odd part with opposite signs.
  o[0] = t10 + odd3;
  o[7] = t10 - odd3;
  o[1] = t11 + odd2;
  o[6] = t11 - odd2;
  o[2] = t12 + odd1;
  o[5] = t12 - odd1;
  o[3] = t13 + odd0;
  o[4] = t13 - odd0;
}

// The column pass keeps 2 fraction bits (rounded half up); the row pass's results, scaled by
// 2^16 against quarter steps, are floored to quarter steps, so that a quarter-step sample
// rounded half up to a level gives the transform's value rounded half up to a level.
inline int32_t IdctColumnDescale(uint32_t x) { return static_cast<int32_t>(x + (1u << 10)) >> 11; }
inline int32_t IdctRowDescale(uint32_t x) { return static_cast<int32_t>(x) >> 16; }

// Expects inputs already scaled by kIdctAanScale, as m_floatMultiplier does; that leaves five
// multiplications for eight values. o6, o5 and o4 each need the one before, so their order is
// fixed.
inline void IdctFloatButterfly(const double* d, double* o) {
  const double t10 = d[0] + d[4], t11 = d[0] - d[4];
  const double t13 = d[2] + d[6];
  const double t12 = (d[2] - d[6]) * 1.414213562 - t13;
  const double e0 = t10 + t13, e3 = t10 - t13, e1 = t11 + t12, e2 = t11 - t12;
  const double z13 = d[5] + d[3], z10 = d[5] - d[3], z11 = d[1] + d[7], z12 = d[1] - d[7];
  const double o7 = z11 + z13;
  const double u11 = (z11 - z13) * 1.414213562;
  const double z5 = (z10 + z12) * 1.847759065;
  const double u10 = 1.0823922 * z12 - z5;
  const double u12 = -2.61312593 * z10 + z5;
  const double o6 = u12 - o7, o5 = u11 - o6, o4 = u10 + o5;
  o[0] = e0 + o7;
  o[1] = e1 + o6;
  o[2] = e2 + o5;
  o[3] = e3 - o4;
  o[4] = e3 + o4;
  o[5] = e2 - o5;
  o[6] = e1 - o6;
  o[7] = e0 - o7;
}

std::once_flag g_yccTableOnce;

}  // namespace

int32_t VekBHJCompToRGB::m_yccrgbtable[5][4096];

void VekBHJIDCT::Init(const int16_t* table) {
  for (int32_t i = 0; i < 8; ++i) {
    for (int32_t j = 0; j < 8; ++j) {
      // The added 16384.5 keeps the sum positive for ordinary quantisers, so that truncation
      // rounds half up: q = 16 at position 0 gives 18432.5, then 18432 - 16384 = 2048.
      const double v = kIdctAanScale[i] * kIdctAanScale[j] * table[i * 8 + j] * 256.0 * 0.5 + 16384.5;
      m_multiplier[i * 8 + j] = static_cast<int32_t>(std::trunc(v)) - 16384;
      // The division by 8 normalises the two passes together and the 4 gives quarter steps: q = 16
      // at position 0 gives 8, so a coefficient of 5 becomes 40, ten levels.
      m_floatMultiplier[i * 8 + j] = kIdctAanScale[i] * kIdctAanScale[j] * table[i * 8 + j] / 8.0 * 4.0;
      m_quant[i * 8 + j] = table[i * 8 + j];
    }
  }
  m_vector = VekBHJSimd::Available();
}

void VekBHJIDCT::IDCT(const int16_t* block, int32_t* out, int32_t pitch) const {
  if (m_vector) {
    VekBHJSimd::IDCT(block, m_quant, out, pitch);
    return;
  }
  IDCTPortable(block, out, pitch);
}

void VekBHJIDCT::IDCTPortable(const int16_t* block, int32_t* out, int32_t pitch) const {
  int32_t work[64];
  for (int32_t c = 0; c < 8; ++c) {
    // With rows 1 to 7 zero, only even0 and even1 are left in IdctPass, both d[0] << 13. A
    // dequantised 80 becomes 655360, and the descale gives 320: 80 with two fraction bits.
    if ((block[8 + c] | block[16 + c] | block[24 + c] | block[32 + c] | block[40 + c] | block[48 + c] |
         block[56 + c]) == 0) {
      // The pass gives the DC term everywhere.
      const int32_t dc = IdctColumnDescale(static_cast<uint32_t>(IdctDequant(block[c], m_quant[c])) << 13);
      for (int32_t r = 0; r < 8; ++r) work[r * 8 + c] = dc;
      continue;
    }
    int32_t d[8];
    uint32_t o[8];
    for (int32_t r = 0; r < 8; ++r) d[r] = IdctDequant(block[r * 8 + c], m_quant[r * 8 + c]);
    IdctPass(d, o);
    for (int32_t r = 0; r < 8; ++r) work[r * 8 + c] = IdctColumnDescale(o[r]);
  }
  for (int32_t r = 0; r < 8; ++r) {
    const int32_t* w = work + r * 8;
    int32_t* row = out + r * pitch;
    // A row of one value gives that value everywhere through the pass too.
    if ((w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0) {
      // Continuing that example, 320 << 13 = 2621440, and >> 16 gives 40 quarter steps, or 10
      // levels, which is 80 / 8.
      const int32_t v = IdctRowDescale(static_cast<uint32_t>(w[0]) << 13);
      for (int32_t c = 0; c < 8; ++c) row[c] = v;
      continue;
    }
    uint32_t o[8];
    IdctPass(w, o);
    for (int32_t c = 0; c < 8; ++c) row[c] = IdctRowDescale(o[c]);
  }
}

void VekBHJIDCT::IDCT(const int16_t* block, double* out) const {
  double work[64];
  for (int32_t c = 0; c < 8; ++c) {
    double d[8], o[8];
    bool acZero = true;
    for (int32_t r = 0; r < 8; ++r) {
      d[r] = block[r * 8 + c] * m_floatMultiplier[r * 8 + c];
      if (r && block[r * 8 + c]) acZero = false;
    }
    if (acZero) {
      for (int32_t r = 0; r < 8; ++r) work[r * 8 + c] = d[0];
      continue;
    }
    IdctFloatButterfly(d, o);
    for (int32_t r = 0; r < 8; ++r) work[r * 8 + c] = o[r];
  }
  // The rows have no short cut here, and out takes 64 values without a pitch.
  for (int32_t r = 0; r < 8; ++r) IdctFloatButterfly(work + r * 8, out + r * 8);
}

void VekBHJIDCT::IntegerTransform(const double* in, int32_t* out) {
  // The cast drops the fraction toward zero, so -1.75 becomes -1, unlike the flooring of
  // IdctRowDescale.
  for (int32_t i = 0; i < 64; ++i) out[i] = static_cast<int32_t>(in[i]);
}

VekBHJCompToRGB::VekBHJCompToRGB(VEKBHJIMAGEINFO* info) {
  if (info->colorKind == kVekBHColorUnknown) {
    if (info->componentCount == 1) {
      info->colorKind = kVekBHColorGray;
    } else if (info->componentCount == 3) {
      const bool rgb = info->components[0].id == 82 && info->components[1].id == 71 && info->components[2].id == 66;
      info->colorKind = rgb ? kVekBHColorRGB : kVekBHColorYCbCr;
    }
  }
  if (info->colorKind == kVekBHColorYCbCr) {
    CreateYCCtoRGBTable();
    m_convert = &VekBHJCompToRGB::ConvertYCC;
  } else if (info->colorKind == kVekBHColorRGB) {
    CreateYCCtoRGBTable();
    m_convert = &VekBHJCompToRGB::ConvertRGB;
  } else {
    // Also taken when the kind is still unknown, as with two or four components: only planes[0] is
    // then read and advanced.
    CreateYCCtoRGBTable();
    m_convert = &VekBHJCompToRGB::ConvertGrayscale;
  }
}

void VekBHJCompToRGB::ConvertYCC(const int32_t** planes) {
  const int32_t y = m_yccrgbtable[0][VekBHJTableIndex(*planes[0]++)];
  const int32_t b = VekBHJTableIndex(*planes[1]++);
  const int32_t r = VekBHJTableIndex(*planes[2]++);
  m_red = Clamp(y + m_yccrgbtable[3][r]);
  // The two green terms keep their fractions until they are added. Sub-table 1 alone carries the
  // rounding half, so the sum is rounded once.
  m_green = Clamp(y + m_yccrgbtable[1][b] + m_yccrgbtable[2][r]);
  m_blue = Clamp(y + m_yccrgbtable[4][b]);
}

void VekBHJCompToRGB::ConvertRGB(const int32_t** planes) {
  m_red = Clamp(m_yccrgbtable[0][VekBHJTableIndex(*planes[0]++)]);
  m_green = Clamp(m_yccrgbtable[0][VekBHJTableIndex(*planes[1]++)]);
  m_blue = Clamp(m_yccrgbtable[0][VekBHJTableIndex(*planes[2]++)]);
}

void VekBHJCompToRGB::ConvertGrayscale(const int32_t** planes) {
  m_red = m_green = m_blue = Clamp(m_yccrgbtable[0][VekBHJTableIndex(*planes[0]++)]);
}

void VekBHJCompToRGB::CreateYCCtoRGBTable() {
  // Later calls return at once, and concurrent first calls wait until the table is full.
  std::call_once(g_yccTableOnce, [] {
    for (int32_t i = 0; i < 4096; ++i) {
      // Undoes the 12-bit wrap of VekBHJTableIndex: sample -400 has index 3696, and 3696 - 4096 =
      // -400 again, level -100.
      const int32_t v = VekBHJColourLevel(i < 2048 ? i : i - 4096);
      m_yccrgbtable[0][i] = (v + 128) * 65536;
      m_yccrgbtable[1][i] = -kVekBHJCbToGreen * v + 32768;
      m_yccrgbtable[2][i] = -kVekBHJCrToGreen * v;
      // Rounded to a whole level before scaling back: v = 100 gives 9220868 >> 16 = 140, stored as
      // 140 x 65536.
      m_yccrgbtable[3][i] = ((kVekBHJCrToRed * v + 32768) >> 16) * 65536;
      m_yccrgbtable[4][i] = ((kVekBHJCbToBlue * v + 32768) >> 16) * 65536;
    }
  });
}

#include "VekBHJIDCT.h"

#include <cmath>
#include <mutex>

#include "VekBHJSimd.h"

namespace {

const double kIdctAanScale[8] = {1.0,
                                 static_cast<double>(1.3870398998f),
                                 static_cast<double>(1.3065630198f),
                                 static_cast<double>(1.1758755445f),
                                 1.0,
                                 static_cast<double>(0.7856949568f),
                                 static_cast<double>(0.5411961079f),
                                 static_cast<double>(0.2758993804f)};

// Dequantised inputs are limited to +-2^20 (8-bit data stays below 2^19), so that no sum of
// the two passes can leave 32 bits whatever a stream holds.
inline int32_t IdctDequant(int16_t c, int32_t m) {
  const int64_t v = static_cast<int64_t>(c) * m;
  return static_cast<int32_t>(v > (1 << 20) ? (1 << 20) : (v < -(1 << 20) ? -(1 << 20) : v));
}

// x * K in 64 bits rounded to 12 fraction bits, half away from zero (without a branch: the
// magnitude is rounded and the sign put back).
[[gnu::always_inline]] inline int32_t IdctMul(int32_t x, int32_t k) {
  const int64_t p = static_cast<int64_t>(x) * k;
  const int64_t sign = p >> 63;
  const int64_t a = (p ^ sign) - sign;
  const int64_t r = ((a >> 11) + 1) >> 1;
  return static_cast<int32_t>((r ^ sign) - sign);
}

// One pass of the integer butterfly over 8 values d[0..7].
[[gnu::always_inline]] inline void IdctButterfly(const int32_t* d, int32_t* o) {
  const int32_t t10 = d[0] + d[4], t11 = d[0] - d[4];
  const int32_t t13 = d[2] + d[6];
  const int32_t t12 = IdctMul(d[2] - d[6], 5792) - t13;
  const int32_t e0 = t10 + t13, e3 = t10 - t13, e1 = t11 + t12, e2 = t11 - t12;
  const int32_t z13 = d[5] + d[3], z10 = d[5] - d[3], z11 = d[1] + d[7], z12 = d[1] - d[7];
  const int32_t o7 = z11 + z13;
  const int32_t u11 = IdctMul(z11 - z13, 5792);
  const int32_t z5 = IdctMul(z10 + z12, 7568);
  const int32_t u10 = IdctMul(z12, 4433) - z5;
  const int32_t u12 = IdctMul(z10, -10703) + z5;
  const int32_t o6 = u12 - o7, o5 = u11 - o6, o4 = u10 + o5;
  o[0] = e0 + o7;
  o[1] = e1 + o6;
  o[2] = e2 + o5;
  o[3] = e3 - o4;
  o[4] = e3 + o4;
  o[5] = e2 - o5;
  o[6] = e1 - o6;
  o[7] = e0 - o7;
}

inline int32_t IdctDescale(int32_t x) {
  const int32_t sign = x >> 31;
  const int32_t a = (x ^ sign) - sign;
  return (((a + 128) >> 8) ^ sign) - sign;
}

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
      const double v = kIdctAanScale[i] * kIdctAanScale[j] * table[i * 8 + j] * 256.0 * 0.5 + 16384.5;
      m_multiplier[i * 8 + j] = static_cast<int32_t>(std::trunc(v)) - 16384;
      m_floatMultiplier[i * 8 + j] = kIdctAanScale[i] * kIdctAanScale[j] * table[i * 8 + j] / 8.0 * 4.0;
    }
  }
  // The vector form multiplies in 32 bits: exact while |multiplier| < 2^16.
  m_vector = VekBHJSimd::Available();
  for (const int32_t m : m_multiplier) {
    if (m <= -65536 || m >= 65536) m_vector = false;
  }
}

void VekBHJIDCT::IDCT(const int16_t* block, int32_t* out, int32_t pitch) const {
  if (m_vector) {
    VekBHJSimd::IDCT(block, m_multiplier, out, pitch);
    return;
  }
  IDCTPortable(block, out, pitch);
}

void VekBHJIDCT::IDCTPortable(const int16_t* block, int32_t* out, int32_t pitch) const {
  int32_t work[64];
  for (int32_t c = 0; c < 8; ++c) {
    if ((block[8 + c] | block[16 + c] | block[24 + c] | block[32 + c] | block[40 + c] | block[48 + c] |
         block[56 + c]) == 0) {
      const int32_t dc = IdctDequant(block[c], m_multiplier[c]);
      for (int32_t r = 0; r < 8; ++r) work[r * 8 + c] = dc;
      continue;
    }
    int32_t d[8], o[8];
    for (int32_t r = 0; r < 8; ++r) d[r] = IdctDequant(block[r * 8 + c], m_multiplier[r * 8 + c]);
    IdctButterfly(d, o);
    for (int32_t r = 0; r < 8; ++r) work[r * 8 + c] = o[r];
  }
  for (int32_t r = 0; r < 8; ++r) {
    const int32_t* w = work + r * 8;
    int32_t* row = out + r * pitch;
    // A row of one value gives that value everywhere through the butterfly too.
    if ((w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0) {
      const int32_t v = IdctDescale(w[0]);
      for (int32_t c = 0; c < 8; ++c) row[c] = v;
      continue;
    }
    int32_t o[8];
    IdctButterfly(w, o);
    for (int32_t c = 0; c < 8; ++c) row[c] = IdctDescale(o[c]);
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
  for (int32_t r = 0; r < 8; ++r) IdctFloatButterfly(work + r * 8, out + r * 8);
}

void VekBHJIDCT::IntegerTransform(const double* in, int32_t* out) {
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
    CreateYCCtoRGBTable();
    m_convert = &VekBHJCompToRGB::ConvertGrayscale;
  }
}

void VekBHJCompToRGB::ConvertYCC(const int32_t** planes) {
  const int32_t y = m_yccrgbtable[0][VekBHJTableIndex(*planes[0]++)];
  const int32_t b = VekBHJTableIndex(*planes[1]++);
  const int32_t r = VekBHJTableIndex(*planes[2]++);
  m_red = Clamp(y + m_yccrgbtable[3][r]);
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
  std::call_once(g_yccTableOnce, [] {
    static const int32_t coef[5] = {16384, -5637, -11699, 22970, 29032};
    for (int32_t k = 0; k < 5; ++k) {
      const int32_t c = coef[k];
      int32_t v = k == 0 ? 0x806000 : c / 2;
      for (int32_t i = 0; i < 2048; ++i, v += c) m_yccrgbtable[k][i] = v;
      v = k == 0 ? static_cast<int32_t>(0xFE804000u) : -(4097 * c) / 2;
      for (int32_t i = 2048; i < 4096; ++i, v += c) m_yccrgbtable[k][i] = v;
    }
  });
}

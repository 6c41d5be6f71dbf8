/*
 * Turns 8 x 8 sample blocks into quantised coefficients, and supplies the colour conversion tables
 * and quantiser tables that go with them. The forward transform leaves a known scale on each
 * coefficient, and Init folds that scale into the quantiser, so Init must run before Transform.
 * The quantiser has three forms, chosen by a mode that the constructor copies from a
 * lock-protected shared default; the reciprocal form also serves when another form's table is
 * absent. Transform uses vector code where the processor has it and otherwise FDCT followed by
 * Quantize.
 */
#include "VekBHJFDCT.h"

#include <sched.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "VekBHJSimd.h"

int32_t VekBHJRGBtoYCC::m_RGBtoYCCTable[8][256] = {{-1}};

namespace {
// The default quantiser's fixed point: a reciprocal of 2^36 / (q x s(u) x s(v) x 2048).
constexpr int32_t kQuantReciprocalBits = 36;
// The 2048 is the transform's gain of 8 times the 256 that the colour tables put on a sample.
constexpr double kQuantReciprocalOne = 68719476736.0 / 2048.0;  // 2^36 / 2048
}  // namespace
int32_t VekBHJFDCT::ms_DefaultProcessQuality = 0;
VekZSemaphore VekBHJFDCT::ms_Lock;

// Entry 0 is 1, entry k is sqrt(2) x cos(k x pi / 16). FdctLine leaves these factors in its
// output, once per direction, and Init divides them out.
const double VekBHJFDCT::scalefactor[8] = {1.0,
                                           1.3870398998260498,
                                           1.3065630197525024,
                                           1.1758755445480347,
                                           1.0,
                                           0.78569495677948,
                                           0.5411961078643799,
                                           0.27589938044548035};

namespace {

// Tables K.1 and K.2 of ITU T.81, natural order.
const int16_t kVekBHStdQuant[2][64] = {
    {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
     14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
     18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
     49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99},
    {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
     99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99}};

std::once_flag g_vekbhRgbTableOnce;

void BuildRgbTables() {
  // The coefficients as single-precision values widened to double.
  static const float kCoefficient[8] = {0.299f, 0.587f, 0.114f, -0.16874f, -0.33126f, 0.5f, -0.41869f, -0.08131f};
  for (int32_t c = 0; c < 8; ++c) {
    const double k = static_cast<double>(kCoefficient[c]);
    // Entry 0 of table 0 last: it tells that the tables are complete.
    for (int32_t v = 255; v >= 0; --v) {
      // The bias keeps the value positive, so the truncating cast rounds to nearest for negative
      // coefficients too. For -0.16874 and 255: -11015.35 + 65536.5 = 54521.15, cut to 54521, less
      // 65536 gives -11015.
      const double x = k * v * 256.0 + 65536.5;
      VekBHJRGBtoYCC::m_RGBtoYCCTable[c][v] = static_cast<int32_t>(x) - 65536;
    }
  }
}

// x * c / 4096, rounded half away from zero, with a 64-bit product.
// The constants are positive, so the rounding is taken on |x| and the sign put back, without
// a branch.
[[gnu::always_inline]] inline int32_t FdctMul(int32_t x, int32_t c) {
  // The mask is all ones for a negative x; xor and subtract then negate in unsigned arithmetic,
  // which stays defined even for the smallest integer.
  const uint32_t sign = static_cast<uint32_t>(x >> 31);
  const uint32_t a = (static_cast<uint32_t>(x) ^ sign) - sign;
  const uint64_t p = static_cast<uint64_t>(a) * static_cast<uint32_t>(c);
  // Shifts to half units, adds one half and halves. With x = -3 and c = 2896 the product 8688
  // gives 4, then 5, then 2, and the sign makes it -2.
  const uint32_t r = static_cast<uint32_t>(((p >> 11) + 1) >> 1);
  return static_cast<int32_t>((r ^ sign) - sign);
}

// One 8-point line, elements `step` apart.
[[gnu::always_inline]] inline void FdctLine(int32_t* d, int32_t step) {
  // The Arai-Agui-Nakajima flow graph with five multiplications. All eight inputs are read before
  // the first write, which is what lets a line be transformed in place. Output is unnormalised:
  // eight samples of 100 give 800 and seven zeros.
  const int32_t d0 = d[0], d1 = d[step], d2 = d[2 * step], d3 = d[3 * step];
  const int32_t d4 = d[4 * step], d5 = d[5 * step], d6 = d[6 * step], d7 = d[7 * step];
  const int32_t tmp0 = d0 + d7, tmp7 = d0 - d7, tmp1 = d1 + d6, tmp6 = d1 - d6;
  const int32_t tmp2 = d2 + d5, tmp5 = d2 - d5, tmp3 = d3 + d4, tmp4 = d3 - d4;
  const int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
  d[0] = tmp10 + tmp11;
  d[4 * step] = tmp10 - tmp11;
  // The constants are fractions of 4096: 2896 for 0.7071, 1567 for 0.3827, 2216 for 0.5412 and
  // 5351 for 1.3066.
  const int32_t z1 = FdctMul(tmp12 + tmp13, 2896);
  d[2 * step] = tmp13 + z1;
  d[6 * step] = tmp13 - z1;
  const int32_t t10 = tmp4 + tmp5, t11 = tmp5 + tmp6, t12 = tmp6 + tmp7;
  const int32_t z5 = FdctMul(t10 - t12, 1567);
  const int32_t z2 = FdctMul(t10, 2216) + z5;
  const int32_t z4 = FdctMul(t12, 5351) + z5;
  const int32_t z3 = FdctMul(t11, 2896);
  const int32_t z11 = tmp7 + z3, z13 = tmp7 - z3;
  d[5 * step] = z13 + z2;
  d[3 * step] = z13 - z2;
  d[step] = z11 + z4;
  d[7 * step] = z11 - z4;
}

}  // namespace

const int16_t* VekBHJStandardQtable(int32_t index) {
  return index == 0 || index == 1 ? kVekBHStdQuant[index] : nullptr;
}

void VekBHJScaleQtable(const int16_t* base, int32_t quality, int32_t precision, int16_t* out) {
  int32_t scale;
  // Scale in percent: quality 50 gives 100, 75 gives 50, and 100 or more gives 0. Quality 0 or
  // below acts like quality 1, which also yields 5000.
  if (quality <= 0) scale = 5000;
  else if (quality < 50) scale = 5000 / quality;
  else if (quality <= 100) scale = 200 - 2 * quality;
  else scale = 0;
  const int32_t limit = precision == 8 ? 255 : 32767;
  for (int32_t k = 0; k < 64; ++k) {
    // Rounded percentage: base 16 at scale 50 gives 850 / 100 = 8.
    int32_t v = (scale * base[k] + 50) / 100;
    // The DC step is held to 64 whatever the precision, so low qualities do not coarsen the block
    // averages further.
    if (k == 0 && v >= 65) v = 64;
    if (v > limit) v = limit;
    // At scale 0 every entry arrives here as 0 and becomes 1, the finest step; a step of 0 could
    // not be divided by.
    if (v == 0) v = 1;
    out[k] = static_cast<int16_t>(v);
  }
}

// ---------------------------------------------------------------------------------------
VekBHJRGBtoYCC::VekBHJRGBtoYCC() {
  CreateTable();
  SelectComponent(1);
}

void VekBHJRGBtoYCC::CreateTable() { std::call_once(g_vekbhRgbTableOnce, BuildRgbTables); }

// Kinds 2 and 3 select Cb and Cr, every other value Y. Both chroma kinds share row 5, the factor
// 0.5. Y needs the level shift of 128 x 256: white sums to 19519 + 38319 + 7442 = 65280, and less
// 32768 that is 127 x 256. The chroma rows already centre on zero.
VekBHJRGBtoYCC* VekBHJRGBtoYCC::SelectComponent(int32_t kind) {
  const auto& t = m_RGBtoYCCTable;
  if (kind == 2) {
    m_red = t[3], m_green = t[4], m_blue = t[5], m_offset = 0;
  } else if (kind == 3) {
    m_red = t[5], m_green = t[6], m_blue = t[7], m_offset = 0;
  } else {
    m_red = t[0], m_green = t[1], m_blue = t[2], m_offset = -32768;
  }
  return this;
}

// ---------------------------------------------------------------------------------------
VekBHJFDCT::VekBHJFDCT() {
  // The default is shared by all instances, so it is read under the lock; this instance then works
  // from its own copy.
  ms_Lock.Lock();
  m_mode = ms_DefaultProcessQuality;
  ms_Lock.Unlock();
}

void VekBHJFDCT::Init(const VEKBHJQUANTIZETABLE& q) {
  // Only the table of the chosen mode is allocated. The reciprocals are filled in every mode
  // because the quantising calls fall back on them when the pointer is null.
  int32_t* divisor = m_mode == 1 ? m_divisor.Alloc(64) : nullptr;
  double* multiplier = m_mode == 2 ? m_multiplier.Alloc(64) : nullptr;
  for (int32_t u = 0; u < 8; ++u) {
    for (int32_t v = 0; v < 8; ++v) {
      const int32_t k = u * 8 + v;
      // A quantiser of zero or less counts as 1, which keeps the divisions below finite.
      const double s = scalefactor[u] * scalefactor[v] * (q[k] > 0 ? q[k] : 1);
      // 2^36 / (s x 2048), rounded: at most 4.5e8 (s >= 0.076), and at least 2^16 for every
      // 8-bit quantiser, so that the product below carries the quotient to within 1e-5.
      m_reciprocal[k] = static_cast<int32_t>(kQuantReciprocalOne / s + 0.5);
      // Scaled by 16384, not 2048, because QuantizeQualityInt multiplies the value by 8 to match.
      // A DC quantiser of 16 gives the divisor 262144.
      if (divisor) divisor[k] = static_cast<int32_t>(s * 16384.0 + 0.5);
      if (multiplier) multiplier[k] = 1.0 / (s * 2048.0);
    }
  }
}

// Works in place, rows first and then columns, without scaling down: the result is 8 x s(u) x s(v)
// times the true coefficient.
void VekBHJFDCT::FDCT(int32_t* block) {
  for (int32_t r = 0; r < 8; ++r) FdctLine(block + r * 8, 1);
  for (int32_t c = 0; c < 8; ++c) FdctLine(block + c, 8);
}

void VekBHJFDCT::Quantize(const int32_t* values, VEKBHJCOEFBLOCK& out) const {
  if (m_mode == 1 && m_divisor.GetPtr()) QuantizeQualityInt(values, out);
  else if (m_mode == 2 && m_multiplier.GetPtr()) QuantizeFloat(values, out);
  else QuantizeInt(values, out);
}

void VekBHJFDCT::Transform(const int32_t* samples, int32_t pitch, int16_t* out) const {
  int32_t block[64];
  VEKBHJCOEFBLOCK& coef = *reinterpret_cast<VEKBHJCOEFBLOCK*>(out);
  if (!VekBHJSimd::Available()) {
    // FDCT overwrites its input, so the scalar path works on a copy and leaves the caller's
    // samples alone. The pitch counts samples, not bytes.
    for (int32_t r = 0; r < 8; ++r) std::memcpy(block + 8 * r, samples + r * pitch, sizeof(int32_t) * 8);
    FDCT(block);
    Quantize(block, coef);
    return;
  }
  // The combined transform and quantiser exists only for reciprocals, so a mode with its own table
  // takes the two separate steps below.
  if (s_bOneStep && !(m_mode == 1 && m_divisor.GetPtr()) && !(m_mode == 2 && m_multiplier.GetPtr())) {
    VekBHJSimd::ForwardDctQuantizeReciprocal(samples, pitch, m_reciprocal, out);
    return;
  }
  VekBHJSimd::ForwardDCT(samples, pitch, block);
  if (m_mode == 1 && m_divisor.GetPtr()) VekBHJSimd::QuantizeDivisor(block, m_divisor.GetPtr(), out);
  else if (m_mode == 2 && m_multiplier.GetPtr()) VekBHJSimd::QuantizeMultiplier(block, m_multiplier.GetPtr(), out);
  else VekBHJSimd::QuantizeReciprocal(block, m_reciprocal, out);
}

// False means that nothing was written and the blocks still have to go through Transform. The row
// form knows only the reciprocal quantiser, hence the same mode tests as in Transform.
bool VekBHJFDCT::TransformRow(const int32_t* samples, int32_t pitch, int32_t count, int16_t* out) const {
  if (!s_bRowCalls || !VekBHJSimd::Available() || !VekBHJSimd::s_bWideForms || !VekBHJSimd::WideAvailable() || !s_bOneStep ||
      (m_mode == 1 && m_divisor.GetPtr()) || (m_mode == 2 && m_multiplier.GetPtr())) {
    return false;
  }
  VekBHJSimd::ForwardDctQuantizeReciprocalRow(samples, pitch, count, m_reciprocal, out);
  return true;
}

void VekBHJFDCT::QuantizeInt(const int32_t* values, VEKBHJCOEFBLOCK& out) const {
  // |value| x reciprocal / 2^36, rounded half away from zero, with the sign put back: each
  // coefficient lands on its nearest quantum. The magnitude and the reciprocal fit 32 bits
  // unsigned, their product 64.
  constexpr uint64_t kHalf = uint64_t{1} << (kQuantReciprocalBits - 1);
  // For a DC quantiser of 16 the reciprocal is 2097152: a flat block of samples 100 x 256 has the
  // value 1638400 and gives 50. A value of -49152 is one and a half steps and gives -2.
  for (int32_t k = 0; k < 64; ++k) {
    const uint32_t sign = static_cast<uint32_t>(values[k] >> 31);
    const uint32_t a = (static_cast<uint32_t>(values[k]) ^ sign) - sign;
    const uint32_t m = static_cast<uint32_t>((uint64_t{a} * static_cast<uint32_t>(m_reciprocal[k]) + kHalf) >>
                                             kQuantReciprocalBits);
    out[k] = static_cast<int16_t>((m ^ sign) - sign);
  }
}

void VekBHJFDCT::QuantizeQualityInt(const int32_t* values, VEKBHJCOEFBLOCK& out) const {
  const int32_t* d = m_divisor.GetPtr();
  if (!d) return QuantizeInt(values, out);
  for (int32_t k = 0; k < 64; ++k) {
    const int32_t v = values[k];
    // Adding half the divisor rounds half away from zero. With v = -40000 and d = 262144, t is
    // 451072, the quotient 1 and the result -1. The comparison merely spares the division when the
    // result is 0.
    const int64_t t = int64_t{std::abs(v)} * 8 + (d[k] >> 1);
    const int32_t m = t < d[k] ? 0 : static_cast<int32_t>(t / d[k]);
    out[k] = static_cast<int16_t>(v < 0 ? -m : m);
  }
}

void VekBHJFDCT::QuantizeFloat(const int32_t* values, VEKBHJCOEFBLOCK& out) const {
  const double* m = m_multiplier.GetPtr();
  if (!m) return QuantizeInt(values, out);
  for (int32_t k = 0; k < 64; ++k) {
    // The bias makes the sum positive so that the cast rounds down; a half therefore goes upwards,
    // -1.5 to -1, unlike in the two integer forms. This holds while the quotient stays above
    // -16384.5.
    out[k] = static_cast<int16_t>(static_cast<int32_t>(values[k] * m[k] + 16384.5) - 16384);
  }
}

// ---------------------------------------------------------------------------------------
bool VekBHJpegQuality::SetQualityValue(int32_t quality) {
  // A refused value leaves the object as it was. An accepted one first resets the whole base, so
  // tables from an earlier SetQuantizetable are gone.
  if (quality < 0 || quality > 100) return false;
  static_cast<VEKBHJQUALITY&>(*this) = VEKBHJQUALITY{};
  mode = 1;
  this->quality = quality;
  return true;
}

bool VekBHJpegQuality::SetQuantizetable(const VEKBHJIMAGEINFO& info) {
  if (info.componentCount <= 0) return false;
  const int32_t n = info.componentCount < 4 ? info.componentCount : 4;
  int32_t largest = 0;
  // Every index is checked before the first member is written, so a refusal changes nothing. At
  // most four components are looked at.
  for (int32_t c = 0; c < n; ++c) {
    if (info.components[c].quantTable < 0) return false;
    if (info.components[c].quantTable > largest) largest = info.components[c].quantTable;
  }
  if (largest > 3) return false;
  mode = 2;
  quality = -1;
  // Tables are copied from 0 up to the largest index in use, gaps included: components on tables
  // 0, 1 and 1 give two tables, and components on 0 and 3 give four.
  tableCount = largest + 1;
  colorKind = info.colorKind;
  precision = info.precision;
  componentCount = info.componentCount;
  for (int32_t c = 0; c < n; ++c) compQuantTable[c] = info.components[c].quantTable;
  std::memcpy(tables, info.baseQuantTables, sizeof(int16_t) * 64 * static_cast<size_t>(tableCount));
  return true;
}

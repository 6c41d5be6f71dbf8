// White balance from a picked colour: the picked, developed colour is developed back through
// the preset of the file's code onto the raw scale, and the gains that make it neutral follow
// from its green / red and green / blue ratios.
#include <cmath>
#include <memory>
#include <new>

#include "VekBRawReadHost.h"
#include "VekBRawReadParam.h"
#include "VekFDevelop.h"
#include "VekZMatrix3.h"
#include "VekZTccb.h"

namespace vekbrawwb {

// Steps 4 to 7 of a detection on a filled working block.
int16_t Reverse(const _VekFDevelopParam* block, double blue, double green, double red, int32_t pixelBits,
                double currentR, double currentB, double* gainR, double* gainB) {
  // The divisor follows the pixel depth, so 32 and 64 bit pixels both arrive as fractions of full
  // scale. An 8-bit 51 and a 16-bit 13107 both become 0.2.
  const double scale = pixelBits == 64 ? 65535.0 : 255.0;
  VekZVector3 u;
  const int16_t status = VekBRawReadHost::ReverseConvert(block, VekZVector3(blue / scale, green / scale, red / scale), &u);
  if (status != 0) return status;
  double r = currentR, b = currentB;
  // u holds blue, green, red in x, y, z. With blue or red below 1, or NaN, the current gains are
  // handed back unchanged and the status is still 0, which keeps the divisions away from tiny
  // values. With u = (1000, 2000, 1600) and current gains 1.5 and 1.2, r becomes 1.5 * 2000 / 1600
  // = 1.875 and b becomes 2.4.
  if (u.x >= 1.0 && u.z >= 1.0) {
    r = currentR * u.y / u.z;
    b = currentB * u.y / u.x;
  }
  if (gainR != nullptr) *gainR = r;
  if (gainB != nullptr) *gainB = b;
  return 0;
}

}  // namespace vekbrawwb

// Finds the first table segment that spans the level, rising or falling, and returns its lower
// index. Entries 0 to 4087 are read, so a table needs 4088 of them. With table[100] = 250 and
// table[101] = 254, level 252 gives 100. Flat segments match nothing, and a level that no segment
// spans comes back as it is.
int32_t VekBRawReadHost::ReverseConvertTone(const uint16_t* table, int32_t level) {
  if (table == nullptr) return level;
  for (int32_t i = 0; i < 4087; ++i) {
    const int32_t a = table[i], b = table[i + 1];
    if ((a <= level && level < b) || (a > level && level >= b)) return i;
  }
  return level;
}

// Undoes the development in reverse order: output gamma, then tone table, then matrix. On a
// nonzero status *result is left unwritten.
int16_t VekBRawReadHost::ReverseConvert(const _VekFDevelopParam* block, const VekZVector3& color, VekZVector3* result) {
  if (block == nullptr || result == nullptr) return -1;
  VekZVector3 x;
  for (int c = 0; c < 3; ++c) {
    // A component of 0.5 with gamma 2 gives 0.25 * 4087 = 1021.75, which a tone table lookup then
    // truncates to 1021.
    x[c] = std::pow(color[c], block->output_gamma[c]) * 4087.0;
    if (block->use_tone_tables != 0) {
      double v = x[c];
      // The limits must come before the cast below, since converting NaN or an out-of-range double
      // to int32_t is undefined.
      if (!(v >= 0.0)) v = 0.0;  // NaN too
      if (v > 4087.0) v = 4087.0;
      x[c] = ReverseConvertTone(block->tone_tables[c], static_cast<int32_t>(v));
    }
  }
  if (block->matrix_count < 1) {
    *result = x;
    return 0;
  }
  _VEKZMATRIX3 inverse;
  const int16_t status = block->matrices[0].Rev(&inverse);
  if (status != 0) return status;
  *result = VekZMatrix3(inverse).Mul(x);
  return 0;
}

// The new gains are multiplied onto the parameter object's own m_WBR and m_WBB, so a neutral
// colour returns those two.
int16_t VekBRawReadHost::WB_Detect(int32_t format, double blue, double green, double red, int32_t pixelBits,
                                   const VekBRawReadParam* param, _TONEMODE toneMode, double* gainR, double* gainB) {
  if (pixelBits != 32 && pixelBits != 64) return kUnknownKind;
  if (param == nullptr) return -1;
  const _COLORSPACE selector = (param->m_ColorSpace == 11 || param->m_ColorSpace == 102) ? CS_ADOBERGB : CS_SRGB;
  std::unique_ptr<_VekFDevelopParam> block(new (std::nothrow) _VekFDevelopParam);
  if (!block) return -1;
  VekFDevelop::MakeDefaultParamStatic(block.get());
  SetParameter(block.get(), 1.0, 1.0, 1.0, selector, toneMode, format);
  // Must stay last of the three fills, so that what the parameter object writes wins over the
  // defaults and the preset.
  param->SetToVekFDevelopParam(block.get());
  return vekbrawwb::Reverse(block.get(), blue, green, red, pixelBits, param->m_WBR, param->m_WBB, gainR, gainB);
}

// Works without a parameter object: the block holds just the defaults and the preset, and the
// caller supplies the colour space and the gains to correct.
int16_t VekBRawReadHost::WB_Detect(int32_t format, double blue, double green, double red, int32_t pixelBits,
                                   double currentR, double currentB, _COLORSPACE colorSpace, _TONEMODE toneMode,
                                   double* gainR, double* gainB) {
  if (pixelBits != 32 && pixelBits != 64) return kUnknownKind;
  std::unique_ptr<_VekFDevelopParam> block(new (std::nothrow) _VekFDevelopParam);
  if (!block) return -1;
  VekFDevelop::MakeDefaultParamStatic(block.get());
  SetParameter(block.get(), 1.0, 1.0, 1.0, colorSpace, toneMode, format);
  return vekbrawwb::Reverse(block.get(), blue, green, red, pixelBits, currentR, currentB, gainR, gainB);
}

// Averages the usable pixels of a 6 by 6 window and detects from the mean, which evens out noise
// in single pixels.
int16_t VekBRawReadHost::WB_DetectFromTccb(int32_t format, VekZTccb* tccb, const VekZPoint& point, double currentR,
                                           double currentB, _COLORSPACE colorSpace, _TONEMODE toneMode,
                                           double* gainR, double* gainB) {
  if (tccb == nullptr) return -1;
  const int32_t bits = tccb->m_BytesPerPixel * 8;
  if (bits != 32 && bits != 64) return -1;
  double sum[3] = {0, 0, 0};
  int32_t count = 0;
  // The window runs from 3 before the point to 2 after it, so x = 10 covers 7 to 12. The 64-bit
  // counters keep a point near the int32_t limits from overflowing.
  for (int64_t y = static_cast<int64_t>(point.y) - 3; y <= static_cast<int64_t>(point.y) + 2; ++y) {
    for (int64_t x = static_cast<int64_t>(point.x) - 3; x <= static_cast<int64_t>(point.x) + 2; ++x) {
      if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) continue;
      uint16_t v[4] = {};
      if (bits == 64) {
        _VEKZPIXEL64 p{};
        if (tccb->GetPixel(static_cast<int32_t>(x), static_cast<int32_t>(y), &p) != 0) continue;
        v[0] = p.b, v[1] = p.g, v[2] = p.r, v[3] = p.a;
      } else {
        _VEKZPIXEL32 p{};
        if (tccb->GetPixel(static_cast<int32_t>(x), static_cast<int32_t>(y), &p) != 0) continue;
        v[0] = p.b, v[1] = p.g, v[2] = p.r, v[3] = p.a;
      }
      // A pixel with a zero in any channel, the fourth included, is left out of both sum and
      // count.
      if (v[0] == 0 || v[1] == 0 || v[2] == 0 || v[3] == 0) continue;
      for (int c = 0; c < 3; ++c) sum[c] += v[c];
      ++count;
    }
  }
  if (count == 0) return -1;
  // The mean stays on the scale of the source pixels, so bits must go along for the right divisor
  // to be picked.
  return WB_Detect(format, sum[0] / count, sum[1] / count, sum[2] / count, bits, currentR, currentB, colorSpace,
                   toneMode, gainR, gainB);
}

// The three overloads fix the format to FF_KYOCERA_RAW0 and pass back the status of the general
// routine.
int16_t VekBRawReadHost::WB_DetectForKyocera(double blue, double green, double red, int32_t pixelBits,
                                             const VekBRawReadParam* param, _TONEMODE toneMode, double* gainR,
                                             double* gainB) {
  return WB_Detect(FF_KYOCERA_RAW0, blue, green, red, pixelBits, param, toneMode, gainR, gainB);
}

int16_t VekBRawReadHost::WB_DetectForKyocera(double blue, double green, double red, int32_t pixelBits,
                                             double currentR, double currentB, _COLORSPACE colorSpace,
                                             _TONEMODE toneMode, double* gainR, double* gainB) {
  return WB_Detect(FF_KYOCERA_RAW0, blue, green, red, pixelBits, currentR, currentB, colorSpace, toneMode, gainR,
                   gainB);
}

int16_t VekBRawReadHost::WB_DetectForKyocera(VekZTccb* tccb, const VekZPoint& point, double currentR,
                                             double currentB, _COLORSPACE colorSpace, _TONEMODE toneMode,
                                             double* gainR, double* gainB) {
  return WB_DetectFromTccb(FF_KYOCERA_RAW0, tccb, point, currentR, currentB, colorSpace, toneMode, gainR, gainB);
}

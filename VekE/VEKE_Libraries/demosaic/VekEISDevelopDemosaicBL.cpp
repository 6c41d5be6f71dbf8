/*
 * Turns runs of Bayer samples into 48-bit pixels, optionally replacing those made from saturated
 * samples. SetSaturateDetect stores the pixel and factor, StartDemosaic turns the factor into one
 * limit per colour, and DemosaicLine reads these for each run. The run's address and the detection
 * switch become template arguments before the pixel loop, so the loop itself decides neither.
 */
#include "VekEISDevelopDemosaicBL.h"

#include <cmath>

#include "VekEDemosaicBilinear.h"
#include "VekZMath.h"

namespace {

using VekEBilinear::BilinearCell;
using VekEBilinear::BilinearPixel;

// The limit for one channel maximum: floor(max x factor + allowance), kept within 0..65535.
uint16_t BilinearLimitOf(uint16_t maximum, double factor) {
  // The allowance keeps a product that lands just under a whole number from losing one: 100 x 0.29
  // is 28.999999999999996 in double and still gives 29.
  const double v = std::floor(static_cast<double>(maximum) * factor + VekZMath::m_allowance);
  if (!(v >= 0.0)) return 0;  // also a factor that is not a number
  if (v > 65535.0) return 65535;
  return static_cast<uint16_t>(v);
}

// Whether any sample pixel i of colour address a reads reaches its colour's limit
// (limits blue, green, red).
inline bool BilinearSaturated(const BilinearCell& c, int32_t i, int32_t a, const uint16_t* limit) {
  const uint32_t b = limit[0], g = limit[1], r = limit[2];
  switch (a) {
    case 0:
      // At a red site the edge neighbours are green and the diagonal ones blue, so each group is
      // held against its own colour's limit.
      return c.Own(i) >= r || c.AnyEdgeAtLeast(i, g) || c.AnyDiagonalAtLeast(i, b);
    case 1:
      return c.Left(i) >= r || c.Right(i) >= r || c.Own(i) >= g || c.Up(i) >= b || c.Down(i) >= b;
    case 2:
      return c.Up(i) >= r || c.Down(i) >= r || c.Own(i) >= g || c.Left(i) >= b || c.Right(i) >= b;
    default:
      return c.AnyDiagonalAtLeast(i, r) || c.AnyEdgeAtLeast(i, g) || c.Own(i) >= b;
  }
}

// One run whose first pixel has address First (0..3): addresses alternate First, First ^ 1,
// so each pixel's table is fixed at compile time.
template <int32_t First, bool Detect>
void BilinearRun(const BilinearCell& cell, _VEKZPIXEL48* dst, int32_t count, const uint16_t* limit,
                 const _VEKZPIXEL48& mark) {
  constexpr int32_t kSecond = First ^ 1;
  int32_t i = 0;
  // Pixels go in pairs so that both addresses stay constant; with count 5 the pairs start at 0 and
  // 2, and pixel 4 is left for the line after the loop.
  for (; i + 1 < count; i += 2) {
    dst[i] = Detect && BilinearSaturated(cell, i, First, limit) ? mark : BilinearPixel(cell, i, First);
    dst[i + 1] = Detect && BilinearSaturated(cell, i + 1, kSecond, limit) ? mark : BilinearPixel(cell, i + 1, kSecond);
  }
  if (i < count) dst[i] = Detect && BilinearSaturated(cell, i, First, limit) ? mark : BilinearPixel(cell, i, First);
}

template <bool Detect>
void BilinearRunFrom(int32_t first, const BilinearCell& cell, _VEKZPIXEL48* dst, int32_t count, const uint16_t* limit,
                     const _VEKZPIXEL48& mark) {
  // Turns the run-time address into a template argument; the default stands for 3, which holds
  // because DemosaicLine lets only 0 to 3 through.
  switch (first) {
    case 0:
      BilinearRun<0, Detect>(cell, dst, count, limit, mark);
      break;
    case 1:
      BilinearRun<1, Detect>(cell, dst, count, limit, mark);
      break;
    case 2:
      BilinearRun<2, Detect>(cell, dst, count, limit, mark);
      break;
    default:
      BilinearRun<3, Detect>(cell, dst, count, limit, mark);
      break;
  }
}

}  // namespace

int16_t VekEISDevelopDemosaicBL::SetSaturateDetect(const _VEKZPIXEL48* pixel, double factor) {
  if (pixel == nullptr) {
    m_SaturateDetect = 0;
    return 0;
  }
  m_SaturateDetect = 1;
  m_SaturatePixel = *pixel;
  m_SaturateFact = factor;
  return 0;
}

int16_t VekEISDevelopDemosaicBL::StartDemosaic(int32_t* columnMargin, int32_t* lineMargin, int32_t /*width*/) {
  *columnMargin = 1;
  *lineMargin = 1;
  if (m_SaturateDetect != 0) {
    const _VEKZPIXEL64 max = GetPixelMaxValue();
    // The order blue, green, red is the one BilinearSaturated unpacks.
    m_SaturateLimit[0] = BilinearLimitOf(max.b, m_SaturateFact);
    m_SaturateLimit[1] = BilinearLimitOf(max.g, m_SaturateFact);
    m_SaturateLimit[2] = BilinearLimitOf(max.r, m_SaturateFact);
  }
  return 0;
}

int16_t VekEISDevelopDemosaicBL::DemosaicLine(_VEKZPIXEL48* dst, const unsigned short* const* rows, int32_t count,
                                              VekZBV2TypeDefine::_COLORADDRESS colourAddress,
                                              _VEKZPIXEL32* /*monitor*/, int32_t /*threadIndex*/,
                                              int32_t /*threadCount*/) {
  const int32_t first = static_cast<int32_t>(colourAddress);
  // Without this test any other address would fall into the default case and be treated as 3.
  if (first < 0 || first > 3 || count <= 0) return 0;
  // The rows above and below exist for the first and last line too, because StartDemosaic asked
  // for a line margin of 1.
  const BilinearCell cell{rows[-1], rows[0], rows[1]};
  if (m_SaturateDetect == 0) {
    BilinearRunFrom<false>(first, cell, dst, count, m_SaturateLimit, m_SaturatePixel);
  } else {
    BilinearRunFrom<true>(first, cell, dst, count, m_SaturateLimit, m_SaturatePixel);
  }
  return 0;
}

#include "VekEISDevelopDemosaicBV15Preprocess.h"

#include <algorithm>
#include <cstdlib>

#include "VekEDemosaicBV1xDirection.h"

namespace {

inline bool Within(int32_t difference, int64_t tolerance) {
  return -tolerance <= difference && difference <= tolerance;
}

// The six differences between four values all within the tolerance: their range is.
inline bool FourWithin(int32_t a, int32_t b, int32_t c, int32_t d, int64_t tolerance) {
  return std::max(std::max(a, b), std::max(c, d)) - std::min(std::min(a, b), std::min(c, d)) <= tolerance;
}

constexpr auto kBV15Fallback = vekebv1x_direction::Fallback::kDiagonals;

// S and C out, V returned.
inline int32_t Decided(int32_t* s, int32_t* strength, const vekebv1x_direction::Factors3<int32_t>& f) {
  *s = f.s;
  *strength = f.c;
  return f.v;
}

}  // namespace

int16_t VekEISDevelopDemosaicBV15Preprocess::StartDemosaic(int32_t* columnMargin, int32_t* lineMargin,
                                                           int32_t /*width*/) {
  *columnMargin = 1;
  *lineMargin = 1;
  return 0;
}

int16_t VekEISDevelopDemosaicBV15Preprocess::SetParam(int32_t p) {
  m_P = p;
  return 0;
}

int32_t VekEISDevelopDemosaicBV15Preprocess::CalcVirticalFact0(int32_t* s, int32_t* strength, uint8_t* flat,
                                                               int32_t* green, int32_t* chroma, int32_t c, int32_t u,
                                                               int32_t d, int32_t l, int32_t r, int32_t ul,
                                                               int32_t ur, int32_t dl, int32_t dr) const {
  *strength = 0;
  *s = 128;
  // The centre takes no part: a flat red or blue site keeps its own sample whatever it is.
  if (FourWithin(ul, ur, dl, dr, Tolerance(ul)) && FourWithin(u, d, l, r, Tolerance(u))) {
    *green = (u + d + l + r) / 4;
    *chroma = (ul + ur + dl + dr) / 4;
    *flat = 1;
    return 128;
  }
  *flat = 0;
  return Decided(s, strength, vekebv1x_direction::Chroma<kBV15Fallback>(c, u, d, l, r, ul, ur, dl, dr));
}

int32_t VekEISDevelopDemosaicBV15Preprocess::CalcVirticalFact1(int32_t* s, int32_t* strength, uint8_t* flat,
                                                               int32_t* leftRight, int32_t* upDown, int32_t* centre,
                                                               int32_t u, int32_t d, int32_t l, int32_t r, int32_t ul,
                                                               int32_t ur, int32_t dl, int32_t dr) const {
  *strength = 0;
  *s = 128;
  const int32_t c = *centre;
  // The centre must lie near its upper-left green, within the tolerance at its level widened
  // by a quarter of the chroma step between u and l.
  const int64_t near = int64_t{std::abs(u - l) / 4} + Tolerance(c);
  if (FourWithin(ul, ur, dl, dr, Tolerance(ul)) && Within(u - d, Tolerance(u)) && Within(l - r, Tolerance(l)) &&
      c - near <= ul && ul <= c + near) {
    *centre = (ul + 4 * c + ur + dl + dr) / 8;
    *leftRight = (l + r) / 2;
    *upDown = (u + d) / 2;
    *flat = 1;
    return 128;
  }
  *flat = 0;
  return Decided(s, strength, vekebv1x_direction::Green<kBV15Fallback>(c, u, d, l, r, ul, ur, dl, dr));
}

int16_t VekEISDevelopDemosaicBV15Preprocess::DemosaicLine(_VEKEBV15PPIXEL* dst, const unsigned short* const* rows,
                                                          int32_t count, VekZBV2TypeDefine::_COLORADDRESS colourAddress,
                                                          _VEKZPIXEL32* monitor, int32_t /*threadIndex*/,
                                                          int32_t /*threadCount*/) {
  const unsigned short* up = rows[-1];
  const unsigned short* own = rows[0];
  const unsigned short* down = rows[1];
  const int32_t first = static_cast<int32_t>(colourAddress);
  for (int32_t x = 0; x < count; ++x) {
    const int32_t c = own[x];
    int32_t b = c, g = c, r = c;
    uint8_t n = 1;
    int32_t strength = 0, v = 128, s = 128;
    const int32_t a = first >= 0 && first <= 3 ? first ^ (x & 1) : -1;
    if (a >= 0) {
      const int32_t u = up[x], d = down[x], l = own[x - 1], rt = own[x + 1];
      const int32_t ul = up[x - 1], ur = up[x + 1], dl = down[x - 1], dr = down[x + 1];
      switch (a) {
        case 0:  // red: the diagonals are blue
          v = CalcVirticalFact0(&s, &strength, &n, &g, &b, c, u, d, l, rt, ul, ur, dl, dr);
          break;
        case 3:  // blue: the diagonals are red
          v = CalcVirticalFact0(&s, &strength, &n, &g, &r, c, u, d, l, rt, ul, ur, dl, dr);
          break;
        case 1:  // green in a red row: red left and right, blue above and below
          v = CalcVirticalFact1(&s, &strength, &n, &r, &b, &g, u, d, l, rt, ul, ur, dl, dr);
          break;
        default:  // green in a blue row
          v = CalcVirticalFact1(&s, &strength, &n, &b, &r, &g, u, d, l, rt, ul, ur, dl, dr);
          break;
      }
    }
    _VEKEBV15PPIXEL& out = dst[x];
    out.B = static_cast<uint16_t>(b);
    out.G = static_cast<uint16_t>(g);
    out.R = static_cast<uint16_t>(r);
    out.N = n;
    out.C = static_cast<uint8_t>(strength);
    out.V = static_cast<uint8_t>(v);
    out.S = static_cast<uint8_t>(s);
  }
  if (monitor != nullptr) {
    for (int32_t x = 0; x < count; ++x) {
      monitor[x] = _VEKZPIXEL32{dst[x].V, dst[x].C, dst[x].S, static_cast<uint8_t>(dst[x].N != 0 ? 255 : 127)};
    }
  }
  return 0;
}

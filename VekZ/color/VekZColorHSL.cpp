// VekZColor: HSL, YCC, grey and CMY conversions and the skin judgement.
#include <algorithm>
#include <cstring>

#include "VekZColor.h"
#include "VekZStatus.h"

namespace {

uint8_t HslClamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Adds up per-channel table contributions; 128 is the zero point of both colour differences. The
// source bytes are read before the first write, so source and destination may be the same pixel.
// Nothing is clamped here: the tables have to keep the sums within a byte.
void HslYCC(const unsigned char* s, unsigned char* d) {
  const VekZColor::YCCPart& r = VekZColor::RGB2YCC_RTbl[s[2]];
  const VekZColor::YCCPart& g = VekZColor::RGB2YCC_GTbl[s[1]];
  const VekZColor::YCCPart& b = VekZColor::RGB2YCC_BTbl[s[0]];
  d[0] = static_cast<unsigned char>(r.y + g.y + b.y);
  d[1] = static_cast<unsigned char>(b.cb - r.cb - g.cb + 128);
  d[2] = static_cast<unsigned char>(r.cr - g.cr - b.cr + 128);
}

void HslBGR(const unsigned char* s, unsigned char* d) {
  const int y = s[0];
  // Flipping the top bit turns the offset-128 byte into its signed bit pattern: 128 selects entry
  // 0, 129 entry 1 and 127 entry 255. The tables must be laid out in that order.
  const VekZColor::CbPart& cb = VekZColor::YCC2RGB_CbTbl[s[1] ^ 0x80];
  const VekZColor::CrPart& cr = VekZColor::YCC2RGB_CrTbl[s[2] ^ 0x80];
  d[0] = HslClamp8(y + cb.blue);
  d[1] = HslClamp8(y - cb.green - cr.green);
  d[2] = HslClamp8(y + cr.red);
}

template <typename Grey>
int16_t HslMono(unsigned char* p, int32_t count, int32_t step, Grey grey) {
  for (int32_t i = 0; i < count; ++i, p += step) {
    // The grey value is computed from all three components before any is overwritten. A fourth
    // byte is left alone.
    p[0] = p[1] = p[2] = static_cast<unsigned char>(grey(p[0], p[1], p[2]));
  }
  return 0;
}

template <typename Grey>
int16_t HslMono16(uint16_t* p, int32_t count, int32_t step, Grey grey) {
  // The step counts bytes, not 16-bit units: 8 for pixels of four components. Copying through q
  // allows steps that leave pixels unaligned.
  auto* bytes = reinterpret_cast<unsigned char*>(p);
  for (int32_t i = 0; i < count; ++i, bytes += step) {
    uint16_t q[3];
    std::memcpy(q, bytes, sizeof q);
    q[0] = q[1] = q[2] = static_cast<uint16_t>(grey(q[0], q[1], q[2]));
    std::memcpy(bytes, q, sizeof q);
  }
  return 0;
}

// Inverts the colours and swaps the outer two, so (10, 20, 200) becomes (55, 235, 245). Applying
// it twice restores the input, which is why both CMY directions share it. A pixel is read whole
// before it is written, so it may run in place.
int16_t HslSwapInvert(const unsigned char* src, unsigned char* dst, int32_t count,
                      int32_t pixelSize) {
  if (pixelSize != 3 && pixelSize != 4) return VEKZ_ERR_BAD_ARGUMENT;
  for (int32_t i = 0; i < count; ++i, src += pixelSize, dst += pixelSize) {
    const unsigned char b = src[0], g = src[1], r = src[2];
    const unsigned char fourth = pixelSize == 4 ? src[3] : 0;
    dst[0] = static_cast<unsigned char>(255 - r);
    dst[1] = static_cast<unsigned char>(255 - g);
    dst[2] = static_cast<unsigned char>(255 - b);
    if (pixelSize == 4) dst[3] = fourth;
  }
  return 0;
}

}  // namespace

// ---- HSL -------------------------------------------------------------------------------------------

void VekZColor::BGRtoHSL(double b, double g, double r, double* h, double* s, double* l) {
  const double max = std::max({b, g, r}), min = std::min({b, g, r});
  const double L = (max + min) / 2;
  *l = L;
  *h = 1.0;
  *s = 0;
  // Black and white would divide by zero in norm. They leave with saturation 0 and hue 1.0, as
  // greys do further down.
  if (L == 0 || L == 1) return;
  // Removes the lightness: the midpoint of the largest and smallest component moves to 0.5. For
  // blue 0.2, green 0.4, red 0.6, L is 0.4 and the results are 0.25, 0.5, 0.75.
  auto norm = [L](double x) { return L < 0.5 ? x / (2 * L) : (x - 2 * L + 1) / (2 * (1 - L)); };
  const double nb = norm(b), ng = norm(g), nr = norm(r);
  const double M = std::max({nb, ng, nr}), m = std::min({nb, ng, nr});
  if (M == m || 0.5 - M == 0 || 0.5 - m == 0) return;
  const double S = ((2 * M - 1) + (1 - 2 * m)) / 2;
  // Stretches around 0.5 until the largest component is 1 and the smallest 0; the middle one then
  // gives the position within a 60-degree sector. In the example S is 0.5, red 1, green 0.5 and
  // blue 0, so the hue is 30 degrees.
  const double pr = (nr - 0.5) / S + 0.5, pg = (ng - 0.5) / S + 0.5, pb = (nb - 0.5) / S + 0.5;
  double hue;
  // Pure red takes the second form and gives 360 degrees, thus hue 1.0 rather than 0.
  if (pr >= pg && pr >= pb) hue = pg > pb ? 60 * pg : 360 - 60 * pb;
  else if (pg < pr) hue = 240 + 60 * pr;
  else if (pg < pb) hue = pg <= pr ? 240 + 60 * pr : 240 - 60 * pg;
  else hue = pr <= pb ? 120 + 60 * pb : 120 - 60 * pr;
  *h = hue / 360;
  *s = S;
}

void VekZColor::HSLtoBGR(double h, double s, double l, double* b, double* g, double* r) {
  // The hue should not be negative. Whole turns above 360 are taken off, but exactly 360 stays and
  // is handled by case 6.
  double hue = h * 360;
  while (hue > 360) hue -= 360;
  const int k = static_cast<int>(hue / 60);
  double pr = 0, pg = 0, pb = 0;
  switch (k) {
    case 0: pr = 1, pg = hue / 60, pb = 0; break;
    case 1: pr = (120 - hue) / 60, pg = 1, pb = 0; break;
    case 2: pr = 0, pg = 1, pb = (hue - 120) / 60; break;
    case 3: pr = 0, pg = (240 - hue) / 60, pb = 1; break;
    case 4: pr = (hue - 240) / 60, pg = 0, pb = 1; break;
    case 5: case 6: pr = 1, pg = 0, pb = (360 - hue) / 60; break;
    default: break;
  }
  auto out = [s, l](double p) {
    // Undoes BGRtoHSL in reverse order: saturation pulls the component towards 0.5, then lightness
    // scales it towards black or white. With s 0.5 and l 0.4, a full component goes 1, 0.75, 0.6.
    const double c = p + (0.5 - p) * (1 - s);
    return l < 0.5 ? c * 2 * l : c + (1 - c) * (l - 0.5) * 2;
  };
  *b = out(pb);
  *g = out(pg);
  *r = out(pr);
}

void VekZColor::BGRtoHSL8U(uint8_t b, uint8_t g, uint8_t r, uint8_t* h, uint8_t* s, uint8_t* l) {
  const int max = std::max({b, g, r}), min = std::min({b, g, r});
  const int sum = max + min;
  // Both ends would make a divisor in norm zero. Here the hue of greys is 0, unlike the 1.0 of the
  // double version.
  if (sum == 0 || sum == 510) {
    *h = 0, *s = 0, *l = static_cast<uint8_t>(sum / 2);
    return;
  }
  auto norm = [sum](int x) {
    // Integer form of the same normalisation, with sum standing for twice the lightness and 255
    // for 1.
    return sum <= 254 ? 255 * x / sum : ((x - sum) * 255 + 65025) / (510 - sum);
  };
  const int nb = norm(b), ng = norm(g), nr = norm(r);
  const int L = (sum + 1) / 2;
  *l = static_cast<uint8_t>(std::min(L, 255));
  const int M = std::max({nb, ng, nr}), m = std::min({nb, ng, nr});
  if (M == m || M == 128 || m == 128) {
    *h = 0, *s = 0;
    return;
  }
  const int D = 2 * (M - m);
  // The result is on a doubled scale, about 0 to 511 with 256 in the middle; cut divisions can
  // take it slightly below 0. M and m differ here, so D is at least 2.
  auto pure = [D](int x) { return (1020 * x - 130560) / D + 256; };
  const int pr = pure(nr), pg = pure(ng), pb = pure(nb);
  int F;
  if (pr >= pg && pr >= pb) F = pg > pb ? 43 * pg / 255 : 512 - 43 * pb / 255;
  else if (pr > pg) F = 342 + 42 * pr / 255;
  else if (pg < pb) F = pr == pg ? 342 + 42 * pr / 255 : 342 - 43 * pg / 255;
  else F = pr > pb ? 170 - 42 * pr / 255 : 170 + 43 * pb / 255;
  // F counts 512 steps per turn, with green at 170 and blue at 342. Pure red gives 512, which
  // halves to 256 and wraps to 0. Blue 50, green 100, red 150 gives F 42, so hue 21, saturation
  // 128 and lightness 100.
  int hue = (F + 1) / 2;
  while (hue > 255) hue -= 256;
  *h = HslClamp8(hue);
  *s = HslClamp8((D + 1) / 2);
}

void VekZColor::HSLtoBGR8U(uint8_t h, uint8_t s, uint8_t l, uint8_t* b, uint8_t* g, uint8_t* r) {
  int k = 0;
  while (k < 5 && h >= iH8uKaku[k + 1]) ++k;
  // Position within the sector. The table needs seven strictly rising bounds, since the last
  // sector reads entry 6 and w is a divisor.
  const int w = iH8uKaku[k + 1] - iH8uKaku[k], d = h - iH8uKaku[k];
  const int rising = 510 * (d * 255 / w), falling = 510 * ((w - d) * 255 / w);
  // Full scale is 510 * 255, which keeps precision through the integer steps until the final
  // division by 510.
  constexpr int kFull = 130050;
  int P[3] = {0, 0, 0};  // blue, green, red
  switch (k) {
    case 0: P[2] = kFull, P[1] = rising; break;
    case 1: P[2] = falling, P[1] = kFull; break;
    case 2: P[1] = kFull, P[0] = rising; break;
    case 3: P[1] = falling, P[0] = kFull; break;
    case 4: P[2] = rising, P[0] = kFull; break;
    default: P[2] = kFull, P[0] = falling; break;
  }
  uint8_t out[3];
  for (int c = 0; c < 3; ++c) {
    // Saturation 0 brings every component to 65025, half of full scale. For s 128 and l 100, a
    // full component becomes 97665, then 76600, then byte 150; an empty one becomes 32385, then
    // 25400, then byte 50.
    const int p = P[c] + (255 - P[c] / 255) * (255 - s);
    const int x = l <= 127 ? 2 * l * p / 255 : p + (kFull - p) * (2 * l - 256) / 255;
    out[c] = HslClamp8((x + 255) / 510);
  }
  *b = out[0], *g = out[1], *r = out[2];
}

// ---- YCC --------------------------------------------------------------------------------------------

void VekZColor::BGR2YCC(unsigned char* p, int32_t count, int32_t step) {
  for (int32_t i = 0; i < count; ++i, p += step) HslYCC(p, p);
}
void VekZColor::BGR2YCC(const unsigned char* src, unsigned char* dst) {
  // The temporary allows source and destination to overlap, even partly.
  unsigned char t[3];
  HslYCC(src, t);
  dst[0] = t[0], dst[1] = t[1], dst[2] = t[2];
}
void VekZColor::BGR2YCC(unsigned char* p) { BGR2YCC(p, p); }
void VekZColor::BGR2YCC(const unsigned char* src, unsigned char* dst, int32_t count,
                        int32_t srcStep, int32_t dstStep) {
  // Separate steps allow 3-byte and 4-byte pixels to be mixed; a fourth destination byte is not
  // written. Within one buffer the destination step must not exceed the source step, or pixels are
  // overwritten before they are read.
  for (int32_t i = 0; i < count; ++i, src += srcStep, dst += dstStep) BGR2YCC(src, dst);
}

void VekZColor::YCC2BGR(unsigned char* p, int32_t count, int32_t step) {
  for (int32_t i = 0; i < count; ++i, p += step) YCC2BGR(p, p);
}
void VekZColor::YCC2BGR(const unsigned char* src, unsigned char* dst) {
  unsigned char t[3];
  HslBGR(src, t);
  dst[0] = t[0], dst[1] = t[1], dst[2] = t[2];
}
void VekZColor::YCC2BGR(unsigned char* p) { YCC2BGR(p, p); }
void VekZColor::YCC2BGR(const unsigned char* src, unsigned char* dst, int32_t count,
                        int32_t srcStep, int32_t dstStep) {
  for (int32_t i = 0; i < count; ++i, src += srcStep, dst += dstStep) YCC2BGR(src, dst);
}

// ---- Grey and CMY --------------------------------------------------------------------------------

int16_t VekZColor::BGR2MONO(unsigned char* p, int32_t count, int32_t step) {
  // The weights add up to 10, so the index reaches 2550 and the table needs 2551 entries.
  return HslMono(p, count, step, [](int b, int g, int r) { return m_Div10Tbl[b + 3 * r + 6 * g]; });
}
int16_t VekZColor::BGR2MONO_AVG(unsigned char* p, int32_t count, int32_t step) {
  return HslMono(p, count, step, [](int b, int g, int r) { return (b + g + r) / 3; });
}
int16_t VekZColor::BGR2MONO_MAX(unsigned char* p, int32_t count, int32_t step) {
  return HslMono(p, count, step, [](int b, int g, int r) { return std::max({b, g, r}); });
}
int16_t VekZColor::BGR2MONO16(uint16_t* p, int32_t count, int32_t step) {
  // Same weights with a real division, rounded down: blue 10, green 20, red 30 gives 220 / 10 =
  // 22.
  return HslMono16(p, count, step, [](int b, int g, int r) { return (b + 3 * r + 6 * g) / 10; });
}
int16_t VekZColor::BGR2MONO_AVG16(uint16_t* p, int32_t count, int32_t step) {
  return HslMono16(p, count, step, [](int b, int g, int r) { return (b + g + r) / 3; });
}
int16_t VekZColor::BGR2MONO_MAX16(uint16_t* p, int32_t count, int32_t step) {
  return HslMono16(p, count, step, [](int b, int g, int r) { return std::max({b, g, r}); });
}

int16_t VekZColor::BGR2CMY(const unsigned char* src, unsigned char* dst, int32_t count,
                           int32_t pixelSize) {
  return HslSwapInvert(src, dst, count, pixelSize);
}
int16_t VekZColor::CMY2BGR(const unsigned char* src, unsigned char* dst, int32_t count,
                           int32_t pixelSize) {
  return HslSwapInvert(src, dst, count, pixelSize);
}

// ---- Skin ---------------------------------------------------------------------------------------

void VekZColor::JudgeSkinBL_HSV(uint8_t h, uint8_t s, uint8_t v, uint8_t* strict,
                                uint8_t* tolerant) {
  // Splits each component into a grid cell and a position within it, for blending the eight
  // surrounding table entries. At the upper edge the neighbour is the cell itself; the hue does
  // not wrap round to cell 0.
  const int hc = h / 8, wh = h % 8, hn = hc < 31 ? hc + 1 : 31;
  const int sc = s / 16, ws = s % 16, sn = sc < 15 ? sc + 1 : 15;
  const int vc = v / 16, wv = v % 16, vn = vc < 15 ? vc + 1 : 15;
  const int hi[2] = {hc, hn}, si[2] = {sc, sn}, vi[2] = {vc, vn};
  // The nearer grid point gets the larger weight. Hue 20 lies in cell 2 at position 4, so cells 2
  // and 3 count 4 each.
  const int hw[2] = {8 - wh, wh}, sw[2] = {16 - ws, ws}, vw[2] = {16 - wv, wv};
  const uint8_t* tables[2] = {m_SkinJudgeTbl0, m_SkinJudgeTbl1};
  uint8_t* outs[2] = {strict, tolerant};
  for (int t = 0; t < 2; ++t) {
    // Either result may be left out by passing null.
    if (!outs[t]) continue;
    int sum = 0;
    for (int a = 0; a < 2; ++a) {
      for (int b = 0; b < 2; ++b) {
        for (int c = 0; c < 2; ++c) {
          // Tables are ordered by value, saturation, hue, with 16 * 16 * 32 entries. For h 20, s
          // 40, v 200 the first corner is 12 * 512 + 2 * 32 + 2 = 6210.
          sum += vw[a] * sw[b] * hw[c] * tables[t][vi[a] * 512 + si[b] * 32 + hi[c]];
        }
      }
    }
    *outs[t] = static_cast<uint8_t>(sum / 2048);
  }
}

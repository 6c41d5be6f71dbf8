/*
 * Fills lookup tables, one row per channel, by raising the normalised index to a power and scaling
 * it by a ratio of the white levels. The 24to48 and 48to48In tables use gamma as the exponent, the
 * other two 1 / gamma, so with equal white levels and the same gammas each pair undoes the other
 * up to rounding. Each Init overwrites its whole table.
 */
#include "VekFPixel.h"

#include <algorithm>
#include <cmath>

namespace {

// Truncation of x + 0.5 toward zero, the rounding of every table.
int32_t PixelTableRound(double x) { return static_cast<int32_t>(x + 0.5); }

uint8_t PixelTableMin3(uint8_t a, uint8_t b, uint8_t c) { return std::min(a, std::min(b, c)); }
uint8_t PixelTableMax3(uint8_t a, uint8_t b, uint8_t c) { return std::max(a, std::max(b, c)); }

}  // namespace

VekFPixel24to48::VekFPixel24to48() { Init(1.8, 1.8, 1.8, 255, 255, 255, 0); }

int16_t VekFPixel24to48::Init(double g0, double g1, double g2, uint8_t w0, uint8_t w1, uint8_t w2, uint8_t clamp) {
  const double gamma[3] = {g0, g1, g2};
  const uint8_t white[3] = {w0, w1, w2};
  const double m = PixelTableMin3(w0, w1, w2);
  for (int c = 0; c < 3; ++c) {
    // The channel with the lowest white level keeps the full 4087 and the others shrink. A level
    // of 0 would divide by zero.
    const double scale = m * 4087.0 / white[c];
    for (int i = 0; i < 256; ++i) {
      int32_t v = PixelTableRound(std::pow(i / 255.0, gamma[c]) * scale);
      if (clamp) {
        // Clamping lifts v to at least i, then keeps it at least 255 - i below the channel's top;
        // the upper limit comes last and wins.
        if (v < i) v = i;
        v = std::min(v, std::max(0, PixelTableRound(scale - (255 - i))));
      }
      m_Tbl[c][i] = static_cast<uint16_t>(v);
    }
  }
  return 0;
}

VekFPixel48to24::VekFPixel48to24() { Init(1.8, 1.8, 1.8, 255, 255, 255, 0); }

int16_t VekFPixel48to24::Init(double g0, double g1, double g2, uint8_t w0, uint8_t w1, uint8_t w2, uint8_t clamp) {
  const double gamma[3] = {g0, g1, g2};
  const uint8_t white[3] = {w0, w1, w2};
  const double big = PixelTableMax3(w0, w1, w2);
  for (int c = 0; c < 3; ++c) {
    // Here the highest white level keeps 255: level 128 beside 255 ends at 128.
    const double scale = white[c] * 255.0 / big;
    for (int i = 0; i < 4088; ++i) {
      int32_t v = PixelTableRound(std::pow(i / 4087.0, 1.0 / gamma[c]) * scale);
      if (clamp) {
        // At i = 1 the 1.8 curve gives 3, which this cuts to 1.
        if (i <= 255) v = std::min(v, i);
        v = std::max(v, std::max(0, PixelTableRound(scale - (4087 - i))));
      }
      m_Tbl[c][i] = static_cast<uint8_t>(v);
    }
  }
  return 0;
}

VekFPixel48to48In::VekFPixel48to48In() { VekFPixel48to48In::Init(1.8, 1.8, 1.8, 255, 255, 255, 0); }

int16_t VekFPixel48to48In::Init(double g0, double g1, double g2, uint8_t w0, uint8_t w1, uint8_t w2, uint8_t clamp) {
  const double gamma[3] = {g0, g1, g2};
  const uint8_t white[3] = {w0, w1, w2};
  const double m = PixelTableMin3(w0, w1, w2);
  for (int c = 0; c < 3; ++c) {
    const double scale = m * 4087.0 / white[c];
    for (int i = 0; i < 4088; ++i) {
      int32_t v = PixelTableRound(std::pow(i / 4087.0, gamma[c]) * scale);
      if (clamp) {
        v = std::max(v, PixelTableRound(i * 0.0625));
        v = std::min(v, std::max(0, PixelTableRound(scale - (4087 - i) * 0.0625)));
      }
      m_Tbl[c][i] = static_cast<uint16_t>(v);
    }
  }
  return 0;
}

// The base constructor has already written the forward curve, which Init replaces. Init is not
// virtual, so a call through a base reference would write the forward curve again.
VekFPixel48to48Out::VekFPixel48to48Out() { Init(1.8, 1.8, 1.8, 255, 255, 255, 0); }

int16_t VekFPixel48to48Out::Init(double g0, double g1, double g2, uint8_t w0, uint8_t w1, uint8_t w2, uint8_t) {
  const double gamma[3] = {g0, g1, g2};
  const uint8_t white[3] = {w0, w1, w2};
  const double big = PixelTableMax3(w0, w1, w2);
  for (int c = 0; c < 3; ++c) {
    const double scale = 4087.0 * white[c] / big;
    for (int i = 0; i < 4088; ++i) m_Tbl[c][i] = static_cast<uint16_t>(PixelTableRound(std::pow(i / 4087.0, 1.0 / gamma[c]) * scale));
  }
  return 0;
}

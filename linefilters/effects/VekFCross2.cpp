/*
 * Finds the brightest pixels of an image and draws fading streaks from them. ExecFilter works in
 * three stages: a pass over the lines fills one sorted list per grid cell, level statistics then
 * shorten those lists, and each remaining light goes to a shape method, which sends its pixels
 * through Put to the caller's callback. The shape methods, Put and the colour helpers read the
 * record, source description and callback that ExecFilter stores before the search, so they depend
 * on it having run.
 */
#include "VekFCross2.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "VekZColor.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vekfcross {

// The full-value colour of hue h (0 .. 255) and saturation s, blue, green, red.
_VEKZPIXEL32 HueColour(int32_t h, int32_t s) {
  // The weakest channel stays at n, the strongest at 255, and the third ramps between them,
  // rounded up: h 43 with s 255 gives g = (10965 + 42) / 43 = 255, where the next branch takes
  // over with g full.
  const int32_t n = 255 - s;
  int32_t b, g, r;
  if (h <= 43) {
    r = 255, b = n, g = n + (h * s + 42) / 43;
  } else if (h <= 84) {
    g = 255, b = n, r = n + ((85 - h) * s + 41) / 42;
  } else if (h <= 128) {
    g = 255, r = n, b = n + ((h - 85) * s + 42) / 43;
  } else if (h <= 169) {
    b = 255, r = n, g = n + ((170 - h) * s + 41) / 42;
  } else if (h <= 213) {
    b = 255, g = n, r = n + ((h - 170) * s + 42) / 43;
  } else {
    r = 255, g = n, b = n + ((255 - h) * s + 41) / 42;
  }
  return _VEKZPIXEL32{static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r), 0};
}

// Whether any of n pixels (n a multiple of 16) may count as a light: a colour byte (or, with
// mask 0xFF, the first byte) above 20. A luminance above 20 needs one (3 R + 6 G + B + 9 stays
// below 210 when all three are at most 20), so blocks without one are skipped; the others are
// looked at pixel by pixel.
inline bool AnyByteAbove20(const _VEKZPIXEL32* p, uint32_t mask, int32_t n) {
#if defined(__SSE2__)
  __m128i most = _mm_setzero_si128();
  for (int32_t k = 0; k < n; k += 4)
    most = _mm_max_epu8(most, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)));
  most = _mm_and_si128(most, _mm_set1_epi32(static_cast<int32_t>(mask)));
  // The saturating subtraction leaves 0 for bytes up to 20 and more for the others (21 gives 1),
  // so one comparison with zero answers for all sixteen bytes.
  const __m128i over = _mm_subs_epu8(most, _mm_set1_epi8(20));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(over, _mm_setzero_si128())) != 0xFFFF;
#else
  uint32_t most = 0;
  for (int32_t k = 0; k < n; ++k) {
    uint32_t v;
    std::memcpy(&v, p + k, 4);
    v &= mask;
    most = std::max({most, v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF});
  }
  return most > 20;
#endif
}

// The first pixel from i on that may count as a light, or one of the last fifteen: dark
// stretches go sixty-four, then sixteen pixels at a time.
inline int32_t SkipDarkPixels(const _VEKZPIXEL32* p, int32_t i, int32_t width, uint32_t mask) {
  while (i + 64 <= width && !AnyByteAbove20(p + i, mask, 64)) i += 64;
  while (i + 16 <= width && !AnyByteAbove20(p + i, mask, 16)) i += 16;
  // May equal width when the dark stretch reaches the end of the line, so the caller has to test
  // it before reading a pixel. A block that stops the skip may still begin with dark pixels.
  return i;
}

}  // namespace vekfcross

VekFCross2::~VekFCross2() { FreeCells(); }

// Clears the pointers as well, so it can run again at the next ExecFilter or in the destructor
// without a double delete.
void VekFCross2::FreeCells() {
  delete[] m_CellX;
  delete[] m_CellY;
  m_CellX = m_CellY = nullptr;
}

int16_t VekFCross2::Init() {
  VekZColor::Init();
  return 0;
}

// Also supplies the record when ExecFilter gets none. The fixed colour set here has no effect
// until color_mode is 1.
int16_t VekFCross2::MakeDefaultParam(_VekFCross2Param* param) {
  if (param == nullptr) return -1;
  *param = _VekFCross2Param{};
  param->max_lights = 5;
  param->length_scale = 100;
  param->base_length = 10;
  param->opacity = 128;
  param->color_mode = 3;
  param->shape = 2;
  param->threshold = 20;
  param->color_blue = 255;
  param->color_green = 0;
  param->color_red = 255;
  return 0;
}

_VEKZPIXEL32 VekFCross2::LightColour(const _VekFCross2Point* p) const {
  _VEKZPIXEL32 c = p->color;
  if (m_Param.color_mode == 1) {
    c = _VEKZPIXEL32{static_cast<uint8_t>(m_Param.color_blue), static_cast<uint8_t>(m_Param.color_green),
                     static_cast<uint8_t>(m_Param.color_red), 0};
  } else if (m_Param.color_mode == 2) {
    // The hue of the light's position; an image record without a size gives hue 0.
    const int64_t sides = int64_t{m_SrcInfo.image_width} + m_SrcInfo.image_height;
    // The hue goes round about ten times as x + y grows from 0 to width + height: in a 1000 x 1000
    // image, x + y = 400 gives 510, masked to 254. The mask also brings negative positions into 0
    // .. 255.
    const int64_t h = sides != 0 ? ((int64_t{p->x} + p->y) * 2550 / sides) & 255 : 0;
    c = vekfcross::HueColour(static_cast<int32_t>(h), 230);
    // Kind 1 pixels carry their level in the first byte, as the search reads it, so a generated
    // colour is converted to the same form as a kept source pixel.
    if (m_SrcInfo.kind == 1) VekZColor::BGR2YCC(&c.b);
  }
  return c;
}

_VEKZPIXEL32 VekFCross2::RainbowColour(const _VekFCross2Point*, int32_t d, int32_t f) const {
  // White at the light, full saturation from about a quarter of the ray, and two turns of hue up
  // to the tip. With f 100, d 10 gives s 102 and hue 51; d 25 gives s 255 and hue 128. f must not
  // be 0.
  const int32_t s = static_cast<int32_t>(std::min<int64_t>(int64_t{d} * 1024 / f, 255));
  _VEKZPIXEL32 c{255, 255, 255, 0};
  if (s != 0) c = vekfcross::HueColour(static_cast<int32_t>((int64_t{d} * 512 / f) & 255), s);
  if (m_SrcInfo.kind == 1) VekZColor::BGR2YCC(&c.b);
  return c;
}

void VekFCross2::Put(const _VekFCross2Point* p, _VEKZPIXEL32 colour, int32_t x, int32_t y, int32_t d, int32_t f) {
  if (m_Param.color_mode == 3) colour = RainbowColour(p, d, f);
  // Strength falls in a straight line from the light's level at d 0 to 0 at d = f. Level 200, d
  // 25, f 100 gives 150, which opacity 128 halves to 75.
  const int64_t a = int64_t{f - d} * p->level / f;
  colour.a = static_cast<uint8_t>(a * m_Param.opacity / 256);
  if (m_PutPixel != nullptr) m_PutPixel(m_PutContext, x, y, &colour, 1);
}

void VekFCross2::SetCrossPoint(const _VekFCross2Point* p, int32_t length) {
  // Put divides by this length, so zero and negative lengths become 1.
  const int32_t l = std::max(length, 1);
  const _VEKZPIXEL32 colour = LightColour(p);
  // The counter is 64-bit because l may be the largest 32-bit value, where a 32-bit counter would
  // overflow on its last step. Both arms include i = 0, so the centre pixel is put twice.
  for (int64_t i = -int64_t{l}; i <= l; ++i)
    Put(p, colour, static_cast<int32_t>(p->x + i), p->y, static_cast<int32_t>(std::abs(i)), l);
  for (int64_t i = -int64_t{l}; i <= l; ++i)
    Put(p, colour, p->x, static_cast<int32_t>(p->y + i), static_cast<int32_t>(std::abs(i)), l);
}

void VekFCross2::SetCrossPoint45(const _VekFCross2Point* p, int32_t length) {
  const int32_t l = std::max(length, 1);
  // A diagonal step is about 1.414 pixels long, so the steps are cut by that factor to keep the
  // ray near l: length 100 gives 70 steps, about 99 pixels.
  const int32_t l45 = static_cast<int32_t>(std::max<int64_t>(1, int64_t{l} * 7071 / 10000));
  const _VEKZPIXEL32 colour = LightColour(p);
  for (int64_t i = -int64_t{l45}; i <= l45; ++i) {
    const int32_t d = static_cast<int32_t>(std::abs(i));
    const int32_t x = static_cast<int32_t>(p->x + i);
    Put(p, colour, x, p->y + d, d, l45);
    Put(p, colour, x, p->y - d, d, l45);
  }
}

void VekFCross2::SetHexPoint(const _VekFCross2Point* p, int32_t length) {
  const int32_t l = std::max(length, 1);
  const int32_t l6 = static_cast<int32_t>(std::max<int64_t>(1, int64_t{l} * 8660 / 10000));
  const _VEKZPIXEL32 colour = LightColour(p);
  for (int64_t i = -int64_t{l6}; i <= l6; ++i)
    Put(p, colour, p->x, static_cast<int32_t>(p->y + i), static_cast<int32_t>(std::abs(i)), l);
  for (int64_t i = -int64_t{l6}; i <= l6; ++i) {
    const int32_t d = static_cast<int32_t>(std::abs(i));
    // 0.5774 is the tangent of 30 degrees, and l6 is l times its cosine, so the sloping rays come
    // out about l long: l 100 gives 86 steps across and 49 up or down at the tip.
    const int32_t dy = static_cast<int32_t>(int64_t{d} * 5774 / 10000);
    const int32_t x = static_cast<int32_t>(p->x + i);
    Put(p, colour, x, p->y + dy, d, l6);
    Put(p, colour, x, p->y - dy, d, l6);
  }
}

int16_t VekFCross2::ExecFilter(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFCrossGetPixelsFunc get,
                               VekFCrossPutPixelFunc put, void* context, const _VekFCross2Param* param,
                               void* progressContext, VekFCrossProgressFunc progress) {
  if (src == nullptr) return -1;
  if (src->bits != 32) return VEKF_ERR_PIXEL_BITS;
  // Works on a copy, so the limit put on max_lights below does not reach the caller's record.
  if (param != nullptr)
    m_Param = *param;
  else
    MakeDefaultParam(&m_Param);
  m_SrcInfo = *src;
  m_PutPixel = put;
  m_PutContext = context;
  if (dst != nullptr) {
    *dst = *src;
    dst->bits = 32;
    dst->alpha = 1;
    dst->kind = 0;
  }
  const int32_t left = src->left, top = src->top, width = src->width, height = src->height;
  const _VEKZRECT whole{left, top, static_cast<int32_t>(int64_t{left} + width), static_cast<int32_t>(int64_t{top} + height)};
  // Grows by one line per search step; right and bottom are exclusive.
  _VEKZRECT done{left, top, whole.right, top};

  FreeCells();
  if (width <= 0 || height <= 0) return -10003;
  m_CellX = new (std::nothrow) uint8_t[static_cast<size_t>(width)];
  m_CellY = new (std::nothrow) uint8_t[static_cast<size_t>(height)];
  if (m_CellX == nullptr || m_CellY == nullptr) {
    FreeCells();
    return -10003;
  }
  // Gives 0 .. 4 for any width, with cells that differ by at most one pixel: width 7 gives 0, 0,
  // 1, 2, 2, 3, 4. The 64-bit product keeps large widths from overflowing.
  for (int32_t i = 0; i < width; ++i) m_CellX[i] = static_cast<uint8_t>(int64_t{i} * 5 / width);
  for (int32_t j = 0; j < height; ++j) m_CellY[j] = static_cast<uint8_t>(int64_t{j} * 5 / height);

  // The upper limit is the size of a list in m_Lights. The lower one lets the search read
  // list[count - 1] whenever a list is full.
  m_Param.max_lights = std::clamp(m_Param.max_lights, 1, kMaxLights);
  std::fill(m_LightCount, m_LightCount + kCells, 0);
  std::vector<_VEKZPIXEL32> line;
  try {
    // Zeroed so that without a get callback each line reads as black and no light is found.
    line.assign(static_cast<size_t>(width), _VEKZPIXEL32{0, 0, 0, 0});
  } catch (...) {
    FreeCells();
    return -10003;
  }

  // The search.
  for (int32_t j = 0; j < height; ++j) {
    const int32_t y = static_cast<int32_t>(int64_t{top} + j);
    if (get != nullptr) get(context, left, y, line.data(), width);
    const int32_t row = m_CellY[j] * 5;
    const _VEKZPIXEL32* pixels = line.data();
    const uint32_t byteMask = src->kind == 1 ? 0xFFu : 0xFFFFFFu;
    for (int32_t i = 0; i < width; ++i) {
      i = vekfcross::SkipDarkPixels(pixels, i, width, byteMask);
      if (i >= width) break;
      const _VEKZPIXEL32& px = pixels[i];
      int32_t level;
      if (src->kind == 1) {
        level = px.b;
      } else {
        // The level is at most the luminance: a luminance of 20 or less (its sum below 210)
        // never counts, without the divisions.
        const int32_t sum = 3 * px.r + 6 * px.g + px.b + 9;
        if (sum < 210) continue;
        // The weights 3, 6 and 1 sum to ten, so opaque white gives 2559 / 10 = 255. Alpha scales
        // the result: the same white at alpha 128 counts as 128.
        level = sum / 10 * px.a / 255;
      }
      if (level <= 20) continue;
      const int32_t cell = row + m_CellX[i];
      _VekFCross2Point* list = m_Lights[cell];
      int32_t& count = m_LightCount[cell];
      // The lists are sorted by falling level, so the last entry is the dimmest. On a tie with it
      // the pixel found earlier stays.
      if (count >= m_Param.max_lights && level <= list[count - 1].level) continue;
      int32_t at = 0;
      while (at < count && list[at].level >= level) ++at;
      // A full list loses its last entry: with three places holding 200, 150, 90, a new 160 goes
      // to index 1, 150 moves to index 2 and 90 is dropped.
      const int32_t last = count < m_Param.max_lights ? count : count - 1;
      for (int32_t k = last; k > at; --k) list[k] = list[k - 1];
      list[at] = _VekFCross2Point{static_cast<int32_t>(int64_t{left} + i), y, static_cast<uint8_t>(level), px};
      if (count < m_Param.max_lights) ++count;
    }
    done.bottom = y + 1;
    if (progress != nullptr) {
      // Index -1 with total 0 tells the callback that this is the search and not the drawing of a
      // light.
      const int16_t status = progress(progressContext, -1, 0, done, whole);
      if (status != 0) {
        FreeCells();
        return status;
      }
    }
  }
  // The column and row maps serve the search alone; with them released here, the drawing can
  // return early without cleaning up.
  FreeCells();

  // The level statistics and the cut.
  int64_t sum = 0, entries = 0;
  m_MinLevel = m_MaxLevel = 0;
  for (int32_t c = 0; c < kCells; ++c)
    for (int32_t k = 0; k < m_LightCount[c]; ++k) {
      const int32_t level = m_Lights[c][k].level;
      if (entries == 0 || level < m_MinLevel) m_MinLevel = level;
      if (entries == 0 || level > m_MaxLevel) m_MaxLevel = level;
      sum += level;
      ++entries;
    }
  const int64_t mean = entries != 0 ? sum / entries : 0;
  int64_t cut = 0;
  // The mean is that of the listed lights, not of the image. Mean 100 with threshold 20 cuts below
  // 80; the upper limit of maximum less 1 keeps the brightest light whatever the threshold. When
  // all levels are equal the cut stays 0 and nothing is dropped.
  if (m_MinLevel < m_MaxLevel) cut = std::clamp<int64_t>(mean - m_Param.threshold, 0, m_MaxLevel - 1);
  int32_t total = 0;
  bool any = false;
  for (int32_t c = 0; c < kCells; ++c) {
    int32_t kept = 0;
    while (kept < m_LightCount[c] && m_Lights[c][kept].level >= cut) ++kept;
    // As the lists are sorted, shortening the count drops just the dim tail; the entries behind it
    // stay in the array but are no longer valid.
    m_LightCount[c] = kept;
    for (int32_t k = 0; k < kept; ++k) {
      const int32_t level = m_Lights[c][k].level;
      // Taken again from the lights that remain, because the streak lengths are spread between
      // these two levels.
      if (!any || level < m_MinLevel) m_MinLevel = level;
      if (!any || level > m_MaxLevel) m_MaxLevel = level;
      any = true;
    }
    total += kept;
  }
  if (!any) m_MinLevel = m_MaxLevel = 0;
  // At least 1, since the length below is divided by it even when all lights are equally bright.
  m_LevelRange = std::clamp(m_MaxLevel - m_MinLevel, 1, 255);

  // The drawing.
  const int64_t side = std::max(src->image_width, src->image_height);
  int32_t index = 0;
  for (int32_t c = 0; c < kCells; ++c)
    for (int32_t k = 0; k < m_LightCount[c]; ++k, ++index) {
      const _VekFCross2Point* p = &m_Lights[c][k];
      // With the default record, levels 100 to 200 and a side of 2000, level 150 gives 50 * 100 /
      // 100 + 10 = 60 and a length of 60 * 2000 / 1024 = 117; the dimmest light gets 19, the
      // brightest 214.
      const int64_t grown = (int64_t{p->level} - m_MinLevel) * m_Param.length_scale / m_LevelRange + m_Param.base_length;
      // Records from outside may ask for lengths beyond 32 bits: they are held at its limits.
      const __int128 wanted = static_cast<__int128>(grown) * side / 1024;
      const int32_t length = static_cast<int32_t>(std::clamp<__int128>(wanted, std::numeric_limits<int32_t>::min(),
                                                                       std::numeric_limits<int32_t>::max()));
      if (m_Param.shape == 0) {
        SetCrossPoint(p, length);
      } else if (m_Param.shape == 1) {
        SetCrossPoint45(p, length);
      } else if (m_Param.shape == 3) {
        SetCrossPoint(p, length);
        SetCrossPoint45(p, length);
      } else {
        SetHexPoint(p, length);
      }
      if (progress != nullptr) {
        const _VEKZRECT square{static_cast<int32_t>(p->x - int64_t{length}), static_cast<int32_t>(p->y - int64_t{length}),
                               static_cast<int32_t>(p->x + int64_t{length} + 1),
                               static_cast<int32_t>(p->y + int64_t{length} + 1)};
        const int16_t status = progress(progressContext, index, total, square, whole);
        // Streaks already sent to the put callback are not taken back.
        if (status != 0) return status;
      }
    }
  return 0;
}

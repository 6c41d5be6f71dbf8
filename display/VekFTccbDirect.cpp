// The runner's ready-made pixel functions: channel copies and lookup tables on blue-green-red,
// cyan-magenta-yellow and hue-saturation-value channels, and the two negatives.
#include <cstring>

#include "VekFTccb.h"
#include "VekZColor.h"
#include "VekZTccbAccess.h"

namespace {

// Selectors index one table of values per pixel in DirectCopy: 0-3 are blue, green, red and alpha,
// 4-6 hue, saturation and value, 7-9 cyan, magenta and yellow, 10-13 the caller's four constants.
constexpr uint32_t kSelectorCount = 14;

// The channel mask of ExecDirectFilter as the blend's channel word: byte c is 0xFF where the
// mask pixel's channel c is non-zero.
uint32_t DirectChannels(const _VEKZPIXEL32& m) {
  // Any non-zero mask byte counts in full: b = 1 and a = 9 with g = r = 0 give 0xFF0000FF.
  return (m.b ? 0xFFu : 0u) | (m.g ? 0xFF00u : 0u) | (m.r ? 0xFF0000u : 0u) | (m.a ? 0xFF000000u : 0u);
}

void DirectToHSV(const _VEKZPIXEL32& p, uint8_t hsv[3]) {
  hsv[0] = p.b, hsv[1] = p.g, hsv[2] = p.r;
  VekZColor::BGR2HSV(hsv, 1, 3);
}

// Alpha is not written: DirectCopy sets it afterwards, and the HSV lookup relies on the pixel
// keeping its own.
void DirectFromHSV(uint8_t h, uint8_t s, uint8_t v, _VEKZPIXEL32* p) {
  uint8_t bgr[3] = {h, s, v};
  VekZColor::HSV2BGR(bgr, 1, 3);
  p->b = bgr[0], p->g = bgr[1], p->r = bgr[2];
}

// Four pixel words, one lane each.
typedef uint32_t DirectWords4 __attribute__((vector_size(16)));

// The values index the rows of DirectCopy's identity table, so both must keep the same order.
enum class CopySpace { BGR, CMY, HSV };

int16_t DirectCopy(CopySpace space, void* fnUser, _VEKZPIXEL32* pixels, int32_t count, const _VEKZPIXEL32* mask) {
  const auto* param = static_cast<const _VekFChannelCopyParam*>(fnUser);
  if (!param) return -1;
  const int32_t* sel = param->select;
  // The selectors later index v without a check. The unsigned cast lets one comparison reject
  // negatives too, as -1 becomes 4294967295, and nothing has been written yet when -1 is returned.
  for (int k = 0; k < 4; ++k)
    if (uint32_t(sel[k]) >= kSelectorCount) return -1;
  // A selection that maps each channel of the space to itself returns before the loop, which also
  // spares HSV pixels a rounding trip through 8-bit values.
  static const int32_t identity[3][4] = {{0, 1, 2, 3}, {7, 8, 9, 3}, {4, 5, 6, 3}};
  if (std::memcmp(sel, identity[int(space)], sizeof identity[0]) == 0) return 0;
  bool hsv = false, cmy = false;
  for (int k = 0; k < 4; ++k) {
    hsv = hsv || (sel[k] >= 4 && sel[k] <= 6);
    cmy = cmy || (sel[k] >= 7 && sel[k] <= 9);
  }
  // The HSV space converts back for every pixel, even when no selector reads hue, saturation or
  // value.
  if (hsv || space == CopySpace::HSV) VekZColor::Init();
  uint8_t v[kSelectorCount] = {};
  // The constants are stored once: the pixel loop rewrites only entries 0 to 9.
  for (int k = 0; k < 4; ++k) v[10 + k] = param->constant[k];
  for (int32_t i = 0; i < count; ++i) {
    _VEKZPIXEL32& p = pixels[i];
    v[0] = p.b, v[1] = p.g, v[2] = p.r, v[3] = p.a;
    if (hsv) DirectToHSV(p, v + 4);
    if (cmy) v[7] = uint8_t(255 - p.r), v[8] = uint8_t(255 - p.g), v[9] = uint8_t(255 - p.b);
    // All four outputs are taken from the copies in v before the pixel is written, so swapping two
    // channels works in place.
    const uint8_t o0 = v[sel[0]], o1 = v[sel[1]], o2 = v[sel[2]], o3 = v[sel[3]];
    _VEKZPIXEL32 out;
    switch (space) {
      case CopySpace::BGR:
        out = {o0, o1, o2, o3};
        if (mask) {
          const _VEKZPIXEL32& m = mask[i];
          if (!m.b) out.b = p.b;
          if (!m.g) out.g = p.g;
          if (!m.r) out.r = p.r;
          if (!m.a) out.a = p.a;
        }
        p = out;
        continue;
      case CopySpace::CMY:
        // Cyan, magenta and yellow turn back into red, green and blue, hence the reversed order: a
        // cyan output of 0 gives red 255.
        out = {uint8_t(255 - o2), uint8_t(255 - o1), uint8_t(255 - o0), o3};
        break;
      case CopySpace::HSV:
        DirectFromHSV(o0, o1, o2, &out);
        out.a = o3;
        break;
    }
    // Outside BGR one output channel can affect several colour bytes, so the mask's blue byte
    // alone decides for all three; its green and red bytes are ignored.
    if (!mask || mask[i].b) p.b = out.b, p.g = out.g, p.r = out.r;
    if (!mask || mask[i].a) p.a = out.a;
  }
  return 0;
}

}  // namespace

int16_t VekFTccb::DirectFilteringCopyOnBGR32(void* fnUser, _VEKZPIXEL32* pixels, int32_t count, _ALPHA_MODE,
                                             const _VEKZPIXEL32* mask, const _VEKZPIXEL32*) {
  return DirectCopy(CopySpace::BGR, fnUser, pixels, count, mask);
}

int16_t VekFTccb::DirectFilteringCopyOnCMY32(void* fnUser, _VEKZPIXEL32* pixels, int32_t count, _ALPHA_MODE,
                                             const _VEKZPIXEL32* mask, const _VEKZPIXEL32*) {
  return DirectCopy(CopySpace::CMY, fnUser, pixels, count, mask);
}

int16_t VekFTccb::DirectFilteringCopyOnHSV32(void* fnUser, _VEKZPIXEL32* pixels, int32_t count, _ALPHA_MODE,
                                             const _VEKZPIXEL32* mask, const _VEKZPIXEL32*) {
  return DirectCopy(CopySpace::HSV, fnUser, pixels, count, mask);
}

int16_t VekFTccb::DirectFilteringLUTOnBGR32(void* fnUser, _VEKZPIXEL32* pixels, int32_t count, _ALPHA_MODE,
                                            const _VEKZPIXEL32* mask, const _VEKZPIXEL32* blend) {
  const auto* t = static_cast<const uint8_t*>(fnUser);
  // A missing table leaves the pixels alone and counts as success, whereas DirectCopy answers -1
  // for a missing parameter.
  if (!t) return 0;
  for (int32_t i = 0; i < count; ++i) {
    _VEKZPIXEL32& p = pixels[i];
    // The table interleaves the channels, four bytes per input value: green 10 reads t[41].
    const _VEKZPIXEL32 looked{t[p.b * 4 + 0], t[p.g * 4 + 1], t[p.r * 4 + 2], t[p.a * 4 + 3]};
    if (blend) {
      // With a blend the mask only picks the channels that may change; without a mask all four
      // may.
      const uint32_t channels = mask ? DirectChannels(mask[i]) : 0xFFFFFFFFu;
      if (VekZTccbAccess::IsEffectiveMaskBlend(blend[i], channels))
        p = VekZTccbAccess::FilterMaskBlend(looked, p, blend[i], channels);
    } else if (mask) {
      const _VEKZPIXEL32& m = mask[i];
      if (m.b) p.b = looked.b;
      if (m.g) p.g = looked.g;
      if (m.r) p.r = looked.r;
      if (m.a) p.a = looked.a;
    } else {
      p = looked;
    }
  }
  return 0;
}

int16_t VekFTccb::DirectFilteringLUTOnCMY32(void* fnUser, _VEKZPIXEL32* pixels, int32_t count, _ALPHA_MODE,
                                            const _VEKZPIXEL32* mask, const _VEKZPIXEL32*) {
  const auto* t = static_cast<const uint8_t*>(fnUser);
  if (!t) return 0;
  for (int32_t i = 0; i < count; ++i) {
    _VEKZPIXEL32& p = pixels[i];
    if (!mask || mask[i].b) {
      // Red 200 is cyan 55 and reads t[220]; if that holds 60, red becomes 195.
      const uint8_t cyan = t[(255 - p.r) * 4 + 0], magenta = t[(255 - p.g) * 4 + 1], yellow = t[(255 - p.b) * 4 + 2];
      p.r = uint8_t(255 - cyan), p.g = uint8_t(255 - magenta), p.b = uint8_t(255 - yellow);
    }
    if (!mask || mask[i].a) p.a = t[p.a * 4 + 3];
  }
  return 0;
}

int16_t VekFTccb::DirectFilteringLUTOnHSV32(void* fnUser, _VEKZPIXEL32* pixels, int32_t count, _ALPHA_MODE,
                                            const _VEKZPIXEL32* mask, const _VEKZPIXEL32*) {
  const auto* t = static_cast<const uint8_t*>(fnUser);
  if (!t) return 0;
  VekZColor::Init();
  for (int32_t i = 0; i < count; ++i) {
    _VEKZPIXEL32& p = pixels[i];
    if (!mask || mask[i].b) {
      uint8_t hsv[3];
      DirectToHSV(p, hsv);
      // The pixel's alpha survives this call, so the alpha lookup below still starts from the
      // original value.
      DirectFromHSV(t[hsv[0] * 4 + 0], t[hsv[1] * 4 + 1], t[hsv[2] * 4 + 2], &p);
    }
    if (!mask || mask[i].a) p.a = t[p.a * 4 + 3];
  }
  return 0;
}

int16_t VekFTccb::DirectFilterFuncNega32(void*, _VEKZPIXEL32* pixels, int32_t count, _ALPHA_MODE,
                                         const _VEKZPIXEL32* mask, const _VEKZPIXEL32* blend) {
  if (!mask && !blend) {
    // Blue, green and red are the low three bytes of the pixel word: eight pixels a step in
    // two lanes of four words (gcc leaves the plain loop scalar), the tail pixel by pixel.
    int32_t i = 0;
    // A count of 19 takes two steps here and leaves three pixels to the tail loop; below 8 the
    // tail does it all.
    for (; i + 8 <= count; i += 8) {
      DirectWords4 lo, hi;
      // Copying through memcpy asks no 16-byte alignment of the pixel buffer.
      std::memcpy(&lo, &pixels[i], 16);
      std::memcpy(&hi, &pixels[i + 4], 16);
      // XOR with 0xFF equals 255 minus the byte, and the zero top byte keeps alpha: 0x80336699
      // becomes 0x80CC9966.
      lo ^= 0x00FFFFFFu;
      hi ^= 0x00FFFFFFu;
      std::memcpy(&pixels[i], &lo, 16);
      std::memcpy(&pixels[i + 4], &hi, 16);
    }
    for (; i < count; ++i) {
      uint32_t w;
      std::memcpy(&w, &pixels[i], 4);
      w ^= 0x00FFFFFFu;
      std::memcpy(&pixels[i], &w, 4);
    }
    return 0;
  }
  for (int32_t i = 0; i < count; ++i) {
    _VEKZPIXEL32& p = pixels[i];
    const _VEKZPIXEL32 inverted{uint8_t(255 - p.b), uint8_t(255 - p.g), uint8_t(255 - p.r), p.a};
    if (blend) {
      // Alpha's bits are cleared so that the blend gets no alpha channel to change, whatever the
      // mask says.
      const uint32_t channels = (mask ? DirectChannels(mask[i]) : 0xFFFFFFFFu) & 0x00FFFFFFu;
      if (VekZTccbAccess::IsEffectiveMaskBlend(blend[i], channels))
        p = VekZTccbAccess::FilterMaskBlend(inverted, p, blend[i], channels);
    } else {
      // The mask cannot be null here: without a blend, a null mask has already returned above.
      const _VEKZPIXEL32& m = mask[i];
      if (m.b) p.b = inverted.b;
      if (m.g) p.g = inverted.g;
      if (m.r) p.r = inverted.r;
    }
  }
  return 0;
}

int16_t VekFTccb::DirectFilterFuncTpNega32(void*, _VEKZPIXEL32* pixels, int32_t count, _ALPHA_MODE,
                                           const _VEKZPIXEL32* mask, const _VEKZPIXEL32* blend) {
  for (int32_t i = 0; i < count; ++i) {
    // Only the alpha bytes of mask and blend matter in this function, and colour is never touched.
    if (mask && !mask[i].a) continue;
    _VEKZPIXEL32& p = pixels[i];
    if (blend) {
      const uint32_t e = blend[i].a;
      // The blend's alpha weighs inverted against old alpha: old 200 with weight 128 gives (55 *
      // 128 + 200 * 127) / 255 = 127. Weight 0 keeps the old value and 255 inverts it exactly.
      p.a = uint8_t(((255u - p.a) * e + p.a * (255u - e)) / 255u);
    } else {
      p.a = uint8_t(255 - p.a);
    }
  }
  return 0;
}

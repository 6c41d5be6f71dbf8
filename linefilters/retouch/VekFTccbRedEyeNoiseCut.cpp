// The colour-noise test filters of VekFTccbRedEye (see VekFTccbRedEye.h).
#include <algorithm>
#include <cstdlib>

#include "VekFTccbRedEye.h"
#include "VekFTccbRedEyeWork.h"
#include "VekZColor.h"

using namespace vekf_redeye;

// Weights for the 9 x 9 window of NoiseCutTest3, row by row, with the centre at index 40. They add
// up to 139, so a weighted sum of bytes stays within 35445.
const int32_t VekFTccbRedEye::matrix[81] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 2, 2, 2, 2, 2, 2, 2, 1,  //
    1, 2, 2, 2, 2, 2, 2, 2, 1,  //
    1, 2, 2, 3, 3, 3, 2, 2, 1,  //
    1, 2, 2, 3, 3, 3, 2, 2, 1,  //
    1, 2, 2, 3, 3, 3, 2, 2, 1,  //
    1, 2, 2, 2, 2, 2, 2, 2, 1,  //
    1, 2, 2, 2, 2, 2, 2, 2, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1, 1,
};

namespace {

// B, G, R of the HSV triple, alpha taken from the source pixel.
_VEKZPIXEL32 FromHSV(uint8_t h, uint8_t s, uint8_t v, uint8_t alpha) {
  const unsigned char hsv[3] = {h, s, v};
  unsigned char bgr[3] = {0, 0, 0};
  VekZColor::HSV2BGR(hsv, bgr, 1, 3);
  return _VEKZPIXEL32{bgr[0], bgr[1], bgr[2], alpha};
}

enum class Space { kHSV, kYUV };

// The frame shared by the three filters: the result and intermediate tiles, the filter over
// the valid rectangle, the intermediate handed to the layer or disposed of.
template <class Filter>
int32_t RunNoiseCut(VekZTccb* src, VekZTccb** out, VekZLayer* layer, Space space, Filter filter) {
  // Cleared before the checks, so every failing return leaves *out null.
  if (out) *out = nullptr;
  if (!src || !out) return -1;
  VekZColor::Init();
  const _VEKZRECT v = src->GetValidRect();
  if (!Workable(v)) return -1;
  VekZTccb* result = MakeLike(src);
  VekZTccb* inter = space == Space::kHSV ? VekFTccbRedEye::CreateHSVTccb(src, VekZRect(v))
                                          : VekFTccbRedEye::CreateYUVTccb(src, VekZRect(v));
  if (!result || !inter) {
    Dispose(result);
    Dispose(inter);
    return -1;
  }
  // The filter has to finish before inter goes to the layer or is disposed of.
  filter(src, inter, result, v);
  if (layer) {
    HandToLayer(layer, inter, space == Space::kHSV ? "HSV Layer" : "YUV Layer", 0, 1, nullptr);
  } else {
    Dispose(inter);
  }
  *out = result;
  return 0;
}

}  // namespace

// Gives the four pixels of each 2 x 2 block one common saturation, the first in SortINT8U order,
// while hue, value and alpha stay each pixel's own.
int32_t VekFTccbRedEye::NoiseCutTest1(VekZTccb* src, VekZTccb** out, VekZLayer* layer) {
  return RunNoiseCut(src, out, layer, Space::kHSV, [](VekZTccb* s, VekZTccb* hsv, VekZTccb* result, _VEKZRECT v) {
    _VEKZPIXEL32 sp[4], hp[4];
    // Block columns start at even coordinates (the division truncates toward zero).
    for (int32_t i = v.top / 2; i <= v.bottom / 2 - 1; ++i) {
      // Only whole blocks are written: a right edge of 7 ends at j = 2, columns 4 and 5, and
      // column 6 of result is not touched.
      for (int32_t j = v.left / 2; j <= v.right / 2 - 1; ++j) {
        ReadBlock(s, 2 * j, 2 * i, 2, 2, sp);
        ReadBlock(hsv, 2 * j, 2 * i, 2, 2, hp);
        uint8_t sat[4] = {hp[0].g, hp[1].g, hp[2].g, hp[3].g};
        qsort(sat, 4, 1, SortINT8U);
        for (int32_t k = 0; k < 4; ++k) sp[k] = FromHSV(hp[k].b, sat[0], hp[k].r, sp[k].a);
        result->SetPixel(_VEKZRECT{2 * j, 2 * i, 2 * j + 2, 2 * i + 2}, _VEKZRECT{0, 0, 2, 2}, sp, _VEKZPOINT{2, 2});
      }
    }
  });
}

// Lowers the saturation of a pixel that differs from most of its neighbours; the others are copied
// from the source.
int32_t VekFTccbRedEye::NoiseCutTest2(VekZTccb* src, VekZTccb** out, VekZLayer* layer) {
  return RunNoiseCut(src, out, layer, Space::kHSV, [](VekZTccb* s, VekZTccb* hsv, VekZTccb* result, _VEKZRECT v) {
    _VEKZPIXEL32 sp[9], hp[9];
    for (int32_t y = v.top; y < v.bottom; ++y) {
      for (int32_t x = v.left; x < v.right; ++x) {
        ReadBlock(s, x - 1, y - 1, 3, 3, sp);
        ReadBlock(hsv, x - 1, y - 1, 3, 3, hp);
        const int32_t c = hp[4].g;
        int32_t sum = 0, k = 0;
        for (const _VEKZPIXEL32& p : hp) {
          int32_t d = std::abs(p.g - c);
          if (d > 128) d = 256 - d;  // the short way round
          if (d > 20) {
            sum += d;
            ++k;
          }
        }
        _VEKZPIXEL32 pixel = sp[4];
        // The centre adds nothing, so at least six of the eight neighbours must differ. Six at 30
        // give a sum of 180, and a saturation of 120 drops to 100. Since sum exceeds 150, the
        // result never exceeds c.
        if (sum > 150 && k > 5) pixel = FromHSV(hp[4].b, static_cast<uint8_t>(c * 150 / sum), hp[4].r, sp[4].a);
        Put(result, x, y, pixel);
      }
    }
  });
}

int32_t VekFTccbRedEye::NoiseCutTest3(VekZTccb* src, VekZTccb** out, VekZLayer* layer) {
  return RunNoiseCut(src, out, layer, Space::kYUV, [](VekZTccb* s, VekZTccb* yuv, VekZTccb* result, _VEKZRECT v) {
    _VEKZPIXEL32 sp[81], yp[81];
    for (int32_t y = v.top; y < v.bottom; ++y) {
      for (int32_t x = v.left; x < v.right; ++x) {
        ReadBlock(yuv, x - 4, y - 4, 9, 9, yp);
        ReadBlock(s, x - 4, y - 4, 9, 9, sp);
        const int32_t yc = yp[40].b;
        int32_t sB = 0, sG = 0, sR = 0, sW = 0;
        for (int32_t k = 0; k < 81; ++k) {
          // Neighbours whose Y is more than 9 away are left out, which keeps edges from blurring.
          // The centre always passes with weight 3, so sW is not 0.
          if (std::abs(yp[k].b - yc) > 9) continue;
          const int32_t w = matrix[k];
          sB += w * sp[k].b;
          sG += w * sp[k].g;
          sR += w * sp[k].r;
          sW += w;
        }
        _VEKZPIXEL32 pixel = sp[40];
        const int32_t g = x % 2 + 2 * (y % 2);  // remainders take the dividend's sign
        // For coordinates from 0 up, the position decides which source channel survives: red at
        // even x and y, blue at odd x and y, green at the other two.
        if (g != 3) pixel.b = static_cast<uint8_t>(sB / sW);
        if (g == 0 || g == 3) {
          pixel.g = static_cast<uint8_t>(sG / sW);
          if (g == 3) pixel.r = static_cast<uint8_t>(sR / sW);
        } else {
          pixel.r = static_cast<uint8_t>(sR / sW);
        }
        Put(result, x, y, pixel);
      }
    }
  });
}

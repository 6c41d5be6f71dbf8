// The cross (star light) filter on a tiled buffer: the filter reads runs of pixels and adds
// single light pixels anywhere in the image through the runner's two pixel callbacks.
#include <algorithm>

#include "VekFTccb.h"
#include "VekZDiv.h"
#include "VekZTccb.h"

namespace {
constexpr int16_t kCrossPixelSize = -30001;
constexpr int16_t kCrossMemory = -10003;
}  // namespace

// The two callbacks get only the runner pointer, so image, mask and mode are parked in members
// before the filter runs and cleared afterwards. Reads and writes go to the same image, so a run
// fetched late can already contain light added earlier.
int16_t VekFTccb::ExecCrossFilter(VekZTccb* image, VekFCross2* filter, _VekFCross2Param* param, const VekZRect* rect,
                                  void* user, VekFCrossProgressFunc progress, _ALPHA_MODE mode, VekZTccb* mask) {
  if (!image || !filter) return -1;
  // The runs are read as 32-bit pixels, the mask's into a line of 32-bit pixels.
  if (image->m_BytesPerPixel != 4 || (mask && mask->m_BytesPerPixel != 4)) return kCrossPixelSize;
  int16_t result = filter->Init();
  if (result != 0) return result;
  const VekZRect target = rect ? *rect : VekZRect(image->GetValidRect());
  _VekFImageInfo record;
  VekFBase::VekFImageInfoInit(&record);
  record.left = target.left;
  record.top = target.top;
  // A negative width or height becomes 0. With a mask, a width of 0 then ends in kCrossMemory;
  // without one it is passed on to the filter.
  record.width = int32_t(std::clamp<int64_t>(target.Width(), 0, INT32_MAX));
  record.height = int32_t(std::clamp<int64_t>(target.Height(), 0, INT32_MAX));
  record.bits = 32;
  const _VEKZRECT valid = image->GetValidRect();
  record.image_width = valid.right - valid.left;
  record.image_height = valid.bottom - valid.top;
  record.alpha = mode == 1 ? 3 : mode == 2 ? 5 : 4;

  m_AlphaMode = mode;
  m_pCrossSource = image;
  m_pCrossMask = mask;
  // Without the mask line the getter would have nowhere to read the mask's run.
  if (mask && (record.width <= 0 || !m_MaskLine.Alloc(record.width))) {
    result = kCrossMemory;
  } else {
    result = filter->ExecFilter(&record, nullptr, GetPixelForCross, SetPixelForCross, this, param, user, progress);
  }
  m_pSource = nullptr;
  m_pCrossSource = nullptr;
  m_pCrossMask = nullptr;
  m_MaskLine.Alloc(0);
  // Reached on every path after a successful Init, also when the mask line could not be had.
  filter->End();
  return result;
}

int16_t VekFTccb::GetPixelForCross(void* runner, int32_t x, int32_t y, _VEKZPIXEL32* pixels, int32_t count) {
  auto* self = static_cast<VekFTccb*>(runner);
  if (!self->m_pCrossSource || !pixels || count <= 0) return -1;
  // Summed in 64 bits, since x + count could overflow before the check.
  const int64_t right = int64_t{x} + count;
  if (right > INT32_MAX) return -1;
  // The mask line holds one target width of pixels, so a longer run would write past its end.
  if (self->m_pCrossMask && count > self->m_MaskLine.GetCount()) return -1;
  const VekZRect run(x, y, int32_t(right), y + 1);
  int16_t st = self->m_pCrossSource->GetPixel(run, VekZRect(0, 0, count, 1), pixels, {count, 1});
  if (st != 0 || !self->m_pCrossMask) return st;
  _VEKZPIXEL32* m = self->m_MaskLine.GetPtr();
  st = self->m_pCrossMask->GetPixel(run, VekZRect(0, 0, count, 1), m, {count, 1});
  if (st != 0) return st;
  // Only the caller's copy loses its alpha. SetPixelForCross does not consult the mask, so light
  // from elsewhere can still fall on masked pixels.
  for (int32_t i = 0; i < count; ++i)
    if (m[i].b == 0) pixels[i].a = 0;
  return 0;
}

int16_t VekFTccb::SetPixelForCross(void* runner, int32_t x, int32_t y, _VEKZPIXEL32* pixel, int32_t) {
  auto* self = static_cast<VekFTccb*>(runner);
  if (!self->m_pCrossSource || !pixel) return -1;
  _VEKZPIXEL32 p;
  int16_t st = self->m_pCrossSource->GetPixel(x, y, &p);
  if (st != 0) return st;
  const _VEKZPIXEL32 light = *pixel;
  const uint32_t d = std::max(p.a, light.a);
  // Both alphas are 0: nothing to add, and the divisor below would be 0.
  if (d == 0) return 0;
  VekZDiv div;
  div.SetDiv(static_cast<int32_t>(d));
  // Each colour is weighted by its own alpha and divided by the larger one, so overlapping light
  // adds up. Image 100 at alpha 255 with light 200 at alpha 128 gives 51100 / 255, about 200; two
  // opaque 200s give 400, cut to 255.
  const auto merge = [&](uint8_t image, uint8_t l) {
    const int64_t sum = int64_t{image} * p.a + int64_t{l} * light.a;
    return uint8_t(std::min<int64_t>(255, (sum * div.m_Fact) >> 31));
  };
  _VEKZPIXEL32 out{merge(p.b, light.b), merge(p.g, light.g), merge(p.r, light.r), p.a};
  if (self->m_AlphaMode == 3) {
    // The alphas add up to at most 255: 100 and 200 give 255.
    out.a = uint8_t(std::min<uint32_t>(255u, uint32_t{p.a} + light.a));
  } else if (p.a == 0) {
    return 0;
  }
  return self->m_pCrossSource->SetPixel(x, y, &out);
}

// Small helpers shared by the red-eye searches and the noise-cut filters: pixel access, block
// reads, work tiles made compatible with their input, captions in the system encoding and the
// hand-over of a tile to a layer as a bitmap object. Internal to linefilters/retouch.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "VekYTextConvert.h"
#include "VekZBSBitmap.h"
#include "VekZLayer.h"
#include "VekZMapping2.h"
#include "VekZTccb.h"
#include "VekZTypes.h"

namespace vekf_redeye {

inline _VEKZPIXEL32 Get(VekZTccb* t, int32_t x, int32_t y) {
  _VEKZPIXEL32 p{0, 0, 0, 0};
  t->GetPixel(x, y, &p);
  return p;
}

inline void Put(VekZTccb* t, int32_t x, int32_t y, const _VEKZPIXEL32& p) { t->SetPixel(x, y, &p); }

// The pixels [x0, x0 + w) x [y0, y0 + h) in rows, from one rectangle read.
inline void ReadBlock(VekZTccb* t, int32_t x0, int32_t y0, int32_t w, int32_t h, _VEKZPIXEL32* block) {
  std::fill(block, block + w * h, _VEKZPIXEL32{0, 0, 0, 0});
  t->GetPixel(_VEKZRECT{x0, y0, x0 + w, y0 + h}, _VEKZRECT{0, 0, w, h}, block, _VEKZPOINT{w, h});
}

// A new empty tile in the input's section with its pixel size and default pixel, or null.
inline VekZTccb* MakeLike(VekZTccb* src) { return src ? src->CreateCompatibleTccb(-1, 0, nullptr) : nullptr; }

inline void Dispose(VekZTccb*& t) {
  if (t) t->DisposeMySelf();
  t = nullptr;
}

// The text in the system encoding (the UTF-8 text itself when it cannot be converted).
inline std::string Caption(const std::string& utf8) {
  tTextConvert convert;
  std::string system;
  if (convert.UTF8StringToText(utf8, &system) != 0) return utf8;
  return system;
}

// Whether the searches take on a rectangle: not empty, each side at most 65536 pixels, at most
// 2^28 pixels in all, and far enough from the coordinate limits that the 9 x 9 neighbourhoods
// and the block arithmetic around it cannot overflow.
inline bool Workable(const _VEKZRECT& r) {
  constexpr int64_t kLimit = int64_t{1} << 29;
  if (r.left >= r.right || r.top >= r.bottom) return false;
  if (r.left < -kLimit || r.top < -kLimit || r.right > kLimit || r.bottom > kLimit) return false;
  const int64_t w = int64_t{r.right} - r.left, h = int64_t{r.bottom} - r.top;
  return w <= 65536 && h <= 65536 && w * h <= (int64_t{1} << 28);
}

// Gives the tile to the layer as a bitmap object named caption (system encoding), inserted
// above the current object (no region, no mapping, optimised), its display flag set, its alpha
// blend set unless alphaBlend is negative, placed by the mapping when one is given. The layer
// owns the tile then; when the object cannot be inserted the tile is disposed of with it. 0 or
// the status.
inline int16_t HandToLayer(VekZLayer* layer, VekZTccb*& tile, const std::string& systemName, uint8_t display,
                           int32_t alphaBlend, const VekZMapping2* mapping) {
  if (!tile) return -1;
  auto* object = new VekZBSBitmap(tile);
  tile = nullptr;
  object->SetName(systemName.c_str());
  object->SetDisplay(display);
  if (alphaBlend >= 0) object->SetAlphaBlend(static_cast<uint8_t>(alphaBlend));
  if (mapping) object->SetMapping(*mapping, nullptr);
  const int16_t status = layer->InsertLayer(object, VekZLayer::kPosAboveCurrent, nullptr, nullptr, 1, nullptr);
  if (status != 0) delete object;
  return status;
}

}  // namespace vekf_redeye

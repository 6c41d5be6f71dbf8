// VekFCross2: star-light streaks over the bright points of a 32-bit image. The image is read
// once, line by line, through a get-pixels callback; the brightest pixels of each cell of a
// 5 x 5 grid are kept (up to 40 a cell, in sorted lists), those well below the mean light level
// are dropped, and each remaining light gets a fading cross, a diagonal cross, both, or a
// six-ray star, longer for brighter lights and larger images. Every streak pixel goes to a
// put-pixel callback, which merges it into the image and clips it. Not a line filter; one
// object runs one ExecFilter at a time, on one thread.
#pragma once

#include <cstdint>

#include "VekFBase.h"
#include "VekZTypes.h"

// The cross record (ten signed 32-bit fields).
struct _VekFCross2Param {
  int32_t max_lights;    // most lights a grid cell keeps, 1 .. 40
  int32_t length_scale;  // extra length of the brightest light, in 1/1024 of the larger image side
  int32_t base_length;   // length of the dimmest light, in 1/1024 of the larger image side
  int32_t opacity;       // in 1/256
  int32_t color_mode;    // 0 the light's colour, 1 the fixed colour, 2 a hue by position, 3 a rainbow
  int32_t shape;         // 0 cross, 1 diagonal cross, 3 both, other values a six-ray star
  int32_t threshold;     // lights more than this below the mean level are dropped
  int32_t color_blue, color_green, color_red;
};
static_assert(sizeof(_VekFCross2Param) == 40, "the cross record is ten 32-bit fields");

// A candidate light.
struct _VekFCross2Point {
  int32_t x, y;
  uint8_t level;
  _VEKZPIXEL32 color;
};

// count pixels of line y from column x into buffer; the status is not looked at.
typedef int16_t (*VekFCrossGetPixelsFunc)(void* context, int32_t x, int32_t y, _VEKZPIXEL32* buffer, int32_t count);
// One streak pixel (colour in the first three bytes, strength in alpha) merged at (x, y).
typedef int16_t (*VekFCrossPutPixelFunc)(void* context, int32_t x, int32_t y, _VEKZPIXEL32* pixel, int32_t count);
// Progress: a non-zero answer stops the filter, which returns it.
typedef int16_t (*VekFCrossProgressFunc)(void* context, int32_t index, int32_t total, const _VEKZRECT& done,
                                         const _VEKZRECT& whole);

class VekFCross2 {
 public:
  static constexpr int32_t kCells = 25;
  static constexpr int32_t kMaxLights = 40;

  VekFCross2() = default;
  ~VekFCross2();
  VekFCross2(const VekFCross2&) = delete;
  VekFCross2& operator=(const VekFCross2&) = delete;

  // The colour tables. 0.
  int16_t Init();
  int16_t End() { return 0; }
  int16_t MakeDefaultParam(_VekFCross2Param* param);
  // The whole effect: 0, -30001 for a source other than 32 bits, -10003 when a working table
  // cannot be had (an empty rectangle included), or the progress callback's non-zero answer.
  int16_t ExecFilter(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFCrossGetPixelsFunc get,
                     VekFCrossPutPixelFunc put, void* context, const _VekFCross2Param* param, void* progressContext,
                     VekFCrossProgressFunc progress);
  // One light's streaks in the three shapes (after ExecFilter stored its record and callbacks).
  void SetCrossPoint(const _VekFCross2Point* p, int32_t length);
  void SetCrossPoint45(const _VekFCross2Point* p, int32_t length);
  void SetHexPoint(const _VekFCross2Point* p, int32_t length);

  // Kept after ExecFilter: the lists, their counts and the level statistics.
  _VekFCross2Param m_Param{};
  _VekFImageInfo m_SrcInfo{};
  int32_t m_MinLevel = 0, m_MaxLevel = 0, m_LevelRange = 1;
  int32_t m_LightCount[kCells] = {};
  _VekFCross2Point m_Lights[kCells][kMaxLights] = {};

 protected:
  VekFCrossPutPixelFunc m_PutPixel = nullptr;
  void* m_PutContext = nullptr;
  uint8_t* m_CellX = nullptr;
  uint8_t* m_CellY = nullptr;

 private:
  void FreeCells();
  // The colour a light is drawn in (modes 0 to 2), or of the pixel at d of F (mode 3).
  _VEKZPIXEL32 LightColour(const _VekFCross2Point* p) const;
  _VEKZPIXEL32 RainbowColour(const _VekFCross2Point* p, int32_t d, int32_t f) const;
  void Put(const _VekFCross2Point* p, _VEKZPIXEL32 colour, int32_t x, int32_t y, int32_t d, int32_t f);
};

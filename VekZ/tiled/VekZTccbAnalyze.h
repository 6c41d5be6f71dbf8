// Measurements and marks on tiled buffers of 4-byte pixels (_VEKZPIXEL32: blue, green, red,
// alpha): growing a mask from a seed, histograms and their variance, the weighted centre of
// gravity, perimeter and pixel area of a closed polygon, outlines of selected regions, and
// lines, rectangles and crosses drawn as markers. A static class.
//
// Every buffer given here must hold 4-byte pixels; the operations do not check it. Working
// buffers are made in the section of the buffer they are duplicated from and disposed of
// before the call returns. A buffer's recursive lock is taken only around the making and the
// disposal of a working buffer; pixel reads and writes lock blocks for themselves. Buffers
// must not be changed by other threads during a call; the caller's functions run on the
// calling thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "VekZBuffer.h"
#include "VekZList.h"
#include "VekZOutlinePoint.h"
#include "VekZPoint.h"
#include "VekZRect.h"
#include "VekZTypes.h"

class VekZLayer;
class VekZMapping2;
class VekZTccb;

class VekZTccbAnalyze {
 public:
  VekZTccbAnalyze() = delete;

  // Decides a source pixel of a mask growth: non-zero accepts it, and then, when mask is not
  // null, the function fills *mask with the pixel to write into the mask buffer. user is the
  // caller's value, passed through.
  typedef uint8_t (*JudgeFunc)(const _VEKZPIXEL32& src, _VEKZPIXEL32* mask, void* user);
  // A pixel's histogram value or weight.
  typedef int32_t (*ValueFunc)(const _VEKZPIXEL32& pixel);
  // Non-zero selects a pixel for outline tracing.
  typedef uint8_t (*SelectFunc)(const _VEKZPIXEL32& pixel);
  // Installed by the layer classes: makes a bitmap layer object over tccb (the object keeps
  // the buffer from then on), names it, places it by the mapping and inserts it into layer
  // just after the layer's current object, optimised against the objects there. 0 or a
  // status; on a failure the function disposes of tccb itself.
  typedef int16_t (*AddBitmapLayerFunc)(VekZLayer* layer, VekZTccb* tccb, const char* name,
                                        const VekZMapping2& mapping);

  // The histogram value of a pixel left out.
  static constexpr int32_t kNoValue = INT32_MIN;
  // The bounds of a growth that accepted nothing.
  static constexpr _VEKZRECT kEmptyBounds{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};

  // Grows a mask from the seed (x, y): the 4-connected region of pixels of src inside limit
  // that judge accepts (the seed itself is not checked against limit). Each accepted pixel's
  // mask pixel, as judge made it, is written into mask at the same place; each position is
  // decided at most once. bounds gets the region's bounding rectangle (kEmptyBounds when the
  // seed is rejected), *count (when given) its number of pixels. The growth keeps its own
  // work list: a region as large as the buffer does not deepen the call stack. src and mask
  // may be the same buffer. 0; -1 when the visit buffer cannot be made; -2 when mask's
  // default pixel has a non-zero alpha (bounds and count then untouched); -10003 when the
  // work list cannot grow (the growth stops there).
  static int16_t CreateMaskTccb(int32_t x, int32_t y, VekZTccb* src, const _VEKZRECT& limit, _VEKZRECT* bounds,
                                VekZTccb* mask, JudgeFunc judge, void* user, int64_t* count);
  // The growth itself over a visit buffer of the caller's (alpha of each position: 0 not yet
  // examined, 1 rejected, 255 accepted). bounds and *count are widened and added to, not
  // reset. 0, -1 for a missing argument, -10003 as above.
  static int16_t _CreateMaskTccb(int32_t x, int32_t y, VekZTccb* src, const _VEKZRECT& limit, _VEKZRECT* bounds,
                                 VekZTccb* mask, JudgeFunc judge, void* user, int64_t* count, VekZTccb* visit);

  // Counts value(pixel) over rect into hist, reallocated to last - first + 3 counters:
  // counter v - first for first <= v <= last, counter len + 1 for values below first (but
  // kNoValue, which counts nowhere), counter len + 2 for values above last (len = last -
  // first; last >= first is required). *mean (when given) gets the truncated mean of the
  // values in range, unless there were none or rect is empty. The number of pixels in range.
  static int32_t CreateHistogram(VekZTccb* tccb, const _VEKZRECT& rect, ValueFunc value, VekZBuffer<int32_t>* hist,
                                 int32_t* mean, int32_t first, int32_t last);
  // sum h[i] (first + i - mean)^2 / sum h[i] over n counters: NaN for n < 1 or no counts.
  static double CalcValiance(const int32_t* counters, int32_t n, int32_t mean, int32_t first);
  // (sum x w / sum w, sum y w / sum w) truncated, over the pixels of rect with weight w =
  // value(pixel) >= 0; (INT32_MIN, INT32_MIN) for an empty rect or a zero total weight.
  static VekZPoint CalcCenterOfGravity(VekZTccb* tccb, const _VEKZRECT& rect, ValueFunc value);
  // Length of the closed polygon (a last point equal to the first is dropped): axis steps
  // count their length, diagonal steps 1.41421356 per pixel, others their Euclidean length.
  static double CalcPerimeter(const _VEKZPOINT* points, int32_t count);
  // Pixels of the closed polygon drawn with DrawLine, its outline and what it encloses,
  // counted in 64 bits; *centre (when given) gets their centre. tccb gives the format of the
  // working buffer. 0 for no points; -1 or -2 as CreateMaskTccb.
  static int64_t CalcArea(const _VEKZPOINT* points, int32_t count, VekZTccb* tccb, VekZPoint* centre);
  // The decision of CalcArea's fill: accepts alpha 0 and marks it blue 255, alpha 255.
  static uint8_t Jugde4CalcArea(const _VEKZPIXEL32& src, _VEKZPIXEL32* mask, void* user);
  // The weight of CalcArea's centre: 0 for a filled outside pixel (blue and alpha 255), else 1.
  static int32_t Jugde4CenterOfGravity(const _VEKZPIXEL32& pixel);

  // Writes colour along the line, both ends included, one pixel per step of the longer axis.
  static void DrawLine(VekZTccb* tccb, const _VEKZPOINT& from, const _VEKZPOINT& to, const _VEKZPIXEL32& colour);
  // The four lines through the rectangle's edges, right and bottom included.
  static void DrawRect(VekZTccb* tccb, const _VEKZRECT& rect, const _VEKZPIXEL32& colour);
  // The two diagonals of the square of the radius around centre.
  static void DrawCross(VekZTccb* tccb, const _VEKZPOINT& centre, const _VEKZPIXEL32& colour, int32_t radius);

  // Outlines of the regions of rect that select picks, after a 3 x 3 opening: one closed
  // point list per outline in list (emptied first), in trace order, each flagged as a hole
  // (1) or an outer outline (0); at most 256. Sets the green byte of every boundary pixel of
  // src to 255. With a layer, the cleaned selection is given to it as a picture through the
  // installed AddBitmapLayerFunc (nothing without one). src's default pixel must have alpha 0.
  // 1 when more than one outline was found, else 0; -1 when a working buffer cannot be made
  // (list untouched when it is the first).
  static int16_t CreateOutline(VekZTccb* src, VekZRect rect, SelectFunc select, VekZListTemplate<VekZOutlinePoint>& list,
                               VekZLayer* layer);
  // The marks of the selection buffer of CreateOutline: selected, and selected and interior.
  static constexpr _VEKZPIXEL32 maskPixel{0, 0, 255, 255};
  static constexpr _VEKZPIXEL32 maskPixel2{0, 255, 255, 255};
  // The neighbours of a pixel (index 3 (dy + 1) + (dx + 1)) clockwise, y growing downward,
  // from the upper left, the first seven repeated so that any eight consecutive entries make
  // a full turn.
  static constexpr int32_t referIndex2[15] = {0, 1, 2, 5, 8, 7, 6, 3, 0, 1, 2, 5, 8, 7, 6};
  // For the neighbour index of the step just taken, where in referIndex2 the outline walk's
  // next search begins: at the neighbour following, clockwise, the pixel it came from.
  static constexpr int32_t nextIndex[9] = {5, 6, 7, 4, -1, 0, 3, 2, 1};

  // Installs (null: removes) the layer classes' function. Thread-safe.
  static void SetAddBitmapLayerFunc(AddBitmapLayerFunc func) { s_AddBitmapLayer.store(func); }

 private:
  static std::atomic<AddBitmapLayerFunc> s_AddBitmapLayer;
};

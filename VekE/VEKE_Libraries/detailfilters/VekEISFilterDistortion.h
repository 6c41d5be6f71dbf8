// VekEISFilterDistortion (object type 3550): the lens geometry stage of 16-bit BGR images
// (format 48). Each destination pixel is resampled from the source at the position that the
// stage's VekZDistortionCnv gives for it: radial distortion from a curve (scaled by a
// strength), rotation about the optical centre, and vertical / horizontal keystone correction
// (a projective mapping that moves the edge midpoints), with a zoom and offset chosen by the
// zoom type:
//   0 (and others above 5)  zoom 1, centred; rectangles: inside the converted ones
//   1                       zoom fitted to the source's image rectangle
//   2                       zoom fitted to the source's valid rectangle (the default)
//   3                       as 2; image rectangle: including the converted one
//   4                       zoom from the steepest part of the curve (zoom 1 without a curve)
//   5                       zoom 1; image rectangle: including the converted one
// Setters SetRotateAng, SetAffin, SetZoomType and SetZoomQuality only store: Set / SetPow3
// (given afterwards) set the conversion up from all of them and the source. A failed set-up
// in Set resets the geometry (no curve, strength 0, no rotation or keystone) and sets up again.
//
// The pull maps every destination row to 16.16 source positions and resamples by quality:
// 2 nearest, 3 bilinear, 4 and 5 six-tap (the real-zoom cubic on the two rows beside the
// position, linear on the four outer ones); other qualities fail every line. The window and
// its offset come from a displacement estimate over tracer points of the rectangle, plus 8.
// Bilinear and six-tap give the out-of-pixel value (black when none is set) for positions
// outside the source image; a position left of or above the image's first column or row
// (also between -1 and 0) counts as outside. Nearest reads the window, whose border holds the
// out-of-pixel value or the repeated edge pixels.
//
// The source is handed the destination rectangle (or the stage's access region) mapped back
// through the conversion and grown by a delta fixed by the first image of the process.
//
// Threads: GetMaxThreadAbility 2: the pulling thread and one worker compute each row's pixels,
// each its share under the division rule with its own line counters and its own copy of the
// conversion. With two threads (and monitoring off) one hand-off to the worker covers
// m_RowsPerHandOff rows: the two threads share those rows' pixels, the stage holds the rows
// and hands them out one a GetLine; a row with a position outside the window is computed
// alone, as with a hand-off a row, and fails there. The parameters must not change while a
// pull is open, and geometry calls must not run on two threads before the stage is set up.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "VekEISFilterNxNBase.h"
#include "VekZBuffer.h"
#include "VekZCacheManKey.h"
#include "VekZCnvPolyLine.h"
#include "VekZDistortionCnv.h"
#include "VekZList.h"
#include "VekZProgress.h"
#include "VekZRectW.h"
#include "VekZVector2.h"

class VekZAreaBase;
namespace distortion_sixtap {
struct SixTapRowGroup;
}

class VekEISFilterDistortion : public VekEISFilterNxNBase {
 public:
  VekEISFilterDistortion() = default;
  ~VekEISFilterDistortion() override;

  // ---- image server ----
  int32_t GetObjectType() const override { return 3550; }
  VekZRect GetImageRect() const override;
  VekZRect GetImageValidRect() const override;
  // The source's keys; the own key (type, curve, strength, zoom type and quality, centre,
  // rotation, keystone) folded in; the area grown by 3 and mapped to the destination (a
  // failed set-up empties the area key).
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  int16_t GetLine(void* dst) override;
  int16_t CloseSequentialRead() override;
  // The source gets the mapped destination area (margins ignored). -1 without a source.
  int16_t SetAccessRegionToSrc(int32_t marginX, int32_t marginY) override;
  // Format 48 or null; others -1, source unchanged.
  int16_t SetSrc(VekEImageServer* src) override;
  // One point through the conversion; (0, 0) when it cannot be set up.
  _VEKZVECTOR2 CnvSrc2Dst(const _VEKZVECTOR2& point) const override;
  _VEKZVECTOR2 CnvDst2Src(const _VEKZVECTOR2& point) const override;

  // ---- frame hooks ----
  int16_t StartFiltering(int32_t* marginX, int32_t* marginY, int32_t width) override;
  int16_t FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* monitor, int32_t threadFlag,
                        int32_t threadNum) override;
  int16_t EndFiltering() override { return 0; }
  bool IsProcessRegionByNxNBase() const override { return false; }
  int32_t GetMaxThreadAbility() const override { return 2; }

  // ---- added slots ----
  // Strength and curve (null: none); sets the conversion up. 0 or the set-up's status.
  virtual int16_t Set(double strength, const VekZCnvPolyLine* curve);
  // A 50-point curve from the third- and fifth-power factors and the least slope, then Set.
  // -1 for a negative third-power factor (nothing changes).
  virtual int16_t SetPow3(double strength, double pow3Fact, double pow5Fact, double minSlope);
  virtual int16_t SetZoomType(int32_t type);
  virtual int16_t SetZoomQuality(int32_t quality);

  // ---- not virtual ----
  int16_t SetRotateAng(double angle);
  // Vertical and horizontal keystone factors and the diagonal angle of view (radians).
  int16_t SetAffin(double vertical, double horizontal, double shiftAngle);
  // The rotation that levels the two destination points, to 0.01 degree.
  int16_t CalcRotateAng(double* angle, const _VEKZVECTOR2& p1, const _VEKZVECTOR2& p2) const;
  // Sets the conversion up from the parameters and the source. -1 without a source or with
  // an empty valid rectangle; the conversion's status; -1 for zoom type 4 with the centre
  // outside the image (then set up at zoom 1).
  int16_t MakeUpDistortionCnv() const;
  // The rectangle mapped to the destination: inside (largest of its shape) or including.
  VekZRectW CalcFilteringDstRectW(const VekZRect& rect, uint8_t inside) const;
  VekZRect CalcFilteringDstRect(const VekZRect& rect, uint8_t inside) const;
  // Window margins and offset of a destination rectangle (qualities 4 and 5 shift by 2).
  void CalcSrcBuffering(const VekZDistortionCnv& cnv, const VekZRectW& rect, int32_t* marginX, int32_t* marginY,
                        _VEKZPOINT* offset) const;

  static VekEISFilterDistortion* Cast(VekEImageServer* server);
  static const VekEISFilterDistortion* Cast(const VekEImageServer* server);

  // ---- displacement estimate (also used by the lateral chromatic-aberration stage) ----
  // The smallest and largest horizontal and vertical displacement (source minus destination)
  // over tracer points of rect: its corners, where the axes through the destination centre
  // cross its edges, and the crossings of circles about the centre with its edges (one per
  // node of the radial table between the nearest and farthest point, and one every 32
  // pixels), mapped in doubles.
  static void CalcSrcReferenceArea(const VekZDistortionCnv& cnv, const VekZRectW& rect, double* minDx, double* maxDx,
                                   double* minDy, double* maxDy);
  // Appends the circle's axis points inside rect (left <= x < right, top <= y < bottom), then
  // for a radius above 0 its crossings with the four edges.
  static void AddTracerPoint(VekZListTemplate<VekZVector2>* list, const _VEKZVECTOR2& centre, const double& radius,
                             const VekZRectW& rect);
  // The smallest / largest squared distance from p to the list's points; -1 for an empty list.
  static double CalcNearestLen2(const VekZVector2& p, const VekZListTemplate<VekZVector2>& list);
  static double CalcFarestLen2(const VekZVector2& p, const VekZListTemplate<VekZVector2>& list);

  // The six-tap resampling of one row (window row ys for destination row y).
  int16_t FilteringLineREALZOOM(_VEKZPIXEL48* dst, unsigned char** rows, int32_t count, int32_t threadIndex,
                                const VekZDistortionCnv* cnv, int32_t y, int32_t ys);

  // ---- members (declared order) ----
  VekZCnvPolyLine m_Curve;
  double m_AdoptFact = 1.0;
  int32_t m_ZoomType = 2;
  int32_t m_ZoomQuality = 3;
  double m_CenterFactWidth = 0.5;
  double m_CenterFactHeight = 0.5;
  double m_RotateAngle = 0.0;
  double m_AffinFactV = 0.0;
  double m_AffinFactH = 0.0;
  double m_AffinShiftAng = 0.8203047484373349;  // 47 degrees
  mutable VekZDistortionCnv m_Cnv;
  mutable uint8_t m_bMadeUp = 0;
  _VEKZRECT m_SrcImageRect{0, 0, 0, 0};
  _VEKZRECT m_SrcWindowRect{0, 0, 0, 0};
  int32_t m_SrcLine = 0;
  _VEKZRECT m_DstRect{0, 0, 0, 0};
  int32_t m_DstLine = 0;
  int32_t m_SrcMarginX = 0;
  int32_t m_SrcMarginY = 0;
  mutable VekZCacheManKey m_CacheManKey;
  int32_t m_DstLineSub = 0;
  int32_t m_SrcLineSub = 0;
  VekZBuffer<_VEKZPOINT> m_SrcPoints;
  // Set: the six-tap lines resample pixel by pixel (no eight-pixel AVX2 groups) and the
  // bilinear lines channel by channel (no AVX2 lanes); the same values, for comparing.
  uint8_t m_bNoVectorPixels = 0;
  // Set: where the processor has 512-bit vectors, the six-tap groups run their cubics two
  // channels' (or rows') lanes a register; clear: eight lanes a register (the former way). The
  // same values.
  uint8_t m_bSixTapWideCubics = 1;
  // Set: the six-tap groups read their rows' samples by plain loads and transposes; clear: by
  // gathers (the former way). The same values.
  uint8_t m_bSixTapRowLoads = 1;
  // Rows one two-thread hand-off computes: the pulling thread and the worker share the pixels
  // of that many rows, read from a window that many rows deeper, and the rows are handed out
  // one a GetLine. 1: a hand-off every row (the former way; also with monitoring on). Set
  // before the open.
  int32_t m_RowsPerHandOff = 16;
  // When set, each thread calls it as it begins (end false) and ends (end true) its share of
  // the rows of a hand-off: tests order the two threads with it.
  std::function<void(int32_t threadIndex, bool end)> m_RowsShareHook;

 private:
  // One thread's state over a hand-off of several rows.
  struct RowsShare;
  // GetLine when several rows are computed a hand-off.
  int16_t GetLineFromRows(void* dst);
  // Computes the rows from m_DstLine on (the window's current row is m_DstLine's) on both
  // threads: 0, the trigger's or the worker's failure. The rows held stop before the first
  // row with a position outside the window.
  int16_t ComputeRows();
  // The share of thread index 0 or 1 of the rows being computed.
  void RowsShareRun(int32_t threadIndex);
  // Pixels begin .. end - 1 of held row j; false at the first position outside the window.
  bool RowSegment(RowsShare& share, int32_t j, int32_t begin, int32_t end);
  // The worker's share: of the rows being computed, or of the current row.
  int16_t FilteringThread() override;
  // The geometry of a failed set-up: no curve, strength 0, no rotation, no keystone, 47 degrees.
  void ResetGeometry();
  // Set of m_Cnv with the parameters and zoom (the keystone mapping when in force).
  int16_t SetCnv(double zoom) const;
  // The keystone mapping of the valid rectangle; false when none is in force.
  bool MakeAffin(const VekZRect& valid, VekZAffin* affin) const;
  int16_t FitZoom(const VekZRect& r, bool fit) const;
  int16_t FitZoomBySlope() const;
  // One pixel of the nearest and bilinear paths at the 16.16 source position (X, Y).
  bool NearestPixel(_VEKZPIXEL48* out, unsigned char** rows, int32_t count, int32_t X, int32_t Y, int32_t ys) const;
  bool BilinearPixel(_VEKZPIXEL48* out, unsigned char** rows, int32_t count, int32_t X, int32_t Y, int32_t ys) const;
  // BilinearPixel over a run: out[k] from points[k] for k = 0 .. n - 1, each pixel with both
  // rows' three channels in one AVX2 register (the same values). The pixels done: n, or the
  // first whose neighbourhood the window does not hold (those before it written).
  int32_t BilinearRunLanes(_VEKZPIXEL48* out, unsigned char** rows, int32_t count, const _VEKZPOINT* points,
                           int32_t n, int32_t ys) const;
  // The six-tap pixel at the 16.16 position (X, Y) for window row ys: 0 when out is written
  // (the out-of-pixel value outside the image; else, without a group, the resampled pixel), 1
  // when the pixel's rows went to lane `lane` of the group instead, -1 when the window does
  // not hold its neighbourhood.
  int32_t SixTapPixel(int32_t X, int32_t Y, unsigned char** rows, int32_t count, int32_t ys, _VEKZPIXEL48* out,
                      VekZAreaBase& work, distortion_sixtap::SixTapRowGroup* group, int32_t lane) const;
  // Whether the 16.16 position lies outside the source image; the out-of-pixel value then.
  bool OutsideImage(int32_t X, int32_t Y, _VEKZPIXEL48* out) const;

  mutable std::unique_ptr<VekZAffin> m_pAffin;  // the keystone mapping last built
  // The worker's own conversion (its table lookup keeps its own search hint).
  std::unique_ptr<VekZDistortionCnv> m_pCnvSub;
  VekZObjContainer<VekZProgressDivide> m_ProgressDivide;
  // ---- rows computed a hand-off ----
  int32_t m_HandOffRows = 1;          // rows a hand-off in this pull (1: a hand-off a row)
  VekZBuffer<_VEKZPIXEL48> m_HeldPixels;  // m_HandOffRows rows of the pull's width
  int32_t m_HeldFirst = 0;            // destination row of held row 0
  int32_t m_HeldCount = 0;            // rows held, all computed whole
  int32_t m_HeldWidth = 0;
  int32_t m_HeldSrcFirst = 0;         // window row of held row 0
  unsigned char** m_HeldWindow = nullptr;  // row table centred on held row 0's window row
  uint8_t m_bComputingRows = 0;       // the worker's run is a share of the held rows
  int32_t m_FailedRow[2] = {0, 0};    // per thread: the first held row it failed (INT32_MAX: none)
};

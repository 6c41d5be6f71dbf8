// VekZDistortionCnv: the geometry model of the lens corrections. A destination (corrected)
// pixel is found in the source by: offset from the destination centre, the inverse projective
// (keystone) correction, the rotation, then a radial scale taken from the distortion curve
// (against the squared destination radius) or the plain zoom, plus the source centre.
//
// Set builds everything the per-pixel path needs: the two scale curves and the fixed-point
// scale table in two copies (one per direction of line work). The double mappings (points,
// rectangle outlines, the levelling angle search) and the fixed-point line converters (16.16
// source positions, one line shared by two threads from both ends) read the public members,
// which other stages and the access region read too.
//
// Threads: Set, SetRotateAng and SetOffset must not run beside any mapping. The const
// mappings may run on several threads; a shared line takes exactly two dispatcher calls, one
// from each of two threads.
#pragma once

#include <atomic>
#include <cstdint>

#include "VekZAffin.h"
#include "VekZBuffer.h"
#include "VekZCnvPolyLine.h"
#include "VekZCnvPolyLineHSI.h"
#include "VekZDistortionCnvReader.h"
#include "VekZObjContents.h"
#include "VekZRectW.h"
#include "VekZSemaphore.h"
#include "VekZTypes.h"
#include "VekZVector2.h"

class VekZStringEx2ST;

// The fixed-point scale table: count points (0: empty), entries 0..count-2 the segments (key:
// squared destination radius in whole pixels squared; y: the scale in 16.16; slope: 2^-32 per
// key unit), and the segment of the last lookup (-1 for none).
//
// Whether the keys never decrease is checked once and kept with what it was made from: the
// entries' address, the count and keysVersion, which every change of the keys bumps (Set and
// CopyFrom do; other code edits the entries through EditPoints, or bumps it itself). The line
// converters keep it as they keep the hint: one thread at a time on a table.
struct VekZDistortionScaleTable {
  int32_t count = 0;
  VekZBuffer<VekZCnvPolyLineHSIPoint> points;
  mutable int32_t lastSegment = -1;
  uint32_t keysVersion = 0;

  // The entries for editing; the kept key check no longer applies.
  VekZCnvPolyLineHSIPoint* EditPoints() {
    ++keysVersion;
    return points.GetPtr();
  }
  // Whether the keys of the segments (entries 0..count-2, the only ones a lookup reads) never
  // decrease, so each squared radius has exactly one segment; false without entries. KeysRise
  // keeps the answer until the entries, the count or keysVersion change; KeysRiseNow checks
  // every time.
  bool KeysRise() const;
  bool KeysRiseNow() const;

  // The 16.16 scale at the squared radius r2 (the end segments extended); 65536 when empty.
  int32_t Scale(int32_t r2) const;
  // A copy of the other table's count and entries, the hint reset. 0, or -1 without memory
  // (then empty).
  int16_t CopyFrom(const VekZDistortionScaleTable& other);

 private:
  mutable const VekZCnvPolyLineHSIPoint* m_checkedPoints = nullptr;
  mutable int32_t m_checkedCount = -1;
  mutable uint32_t m_checkedVersion = 0;
  mutable bool m_checkedRise = false;
};

class VekZDistortionCnv : public VekZObjContents, public VekZDistortionCnvReader {
 public:
  VekZDistortionCnv();
  VekZDistortionCnv(const VekZDistortionCnv& other);
  VekZDistortionCnv& operator=(const VekZDistortionCnv&) = delete;
  ~VekZDistortionCnv() override;

  // The whole model: squared diagonal of the image, centre (source pixels), curve (null: none),
  // strength, zoom, angle (radians), projective correction (null: none). 0; the status of
  // scaling the curve; -1 when the fixed-point tables cannot be allocated (the curve is then
  // not in force). The rotation is set in every case.
  int16_t Set(const double& diag2, const _VEKZVECTOR2& centre, const VekZCnvPolyLine* curve, double strength,
              double zoom, double angle, const VekZAffin* affin);
  // A 50-point distortion curve: a sets the distortion at the corner (0.5: none), b moves it
  // between the squared and the fourth-power term, c is the least growth of the source radius.
  // 0; -1 for a null curve or a not non-negative a; the curve's own status (curve emptied).
  static int16_t CreateDistortion(VekZCnvPolyLine* curve, double a, double b, double c);
  int16_t SetRotateAng(double angle);
  // The destination centre = the source centre + offset (null: none). 0.
  int16_t SetOffset(const _VEKZVECTOR2* offset);

  // The source rectangle a destination rectangle needs (bounding, or inscribed with inside),
  // and the reverse; (0, 0, 0, 0) when the rectangle operation fails.
  _VEKZRECTW CnvDst2Src(const _VEKZRECTW& rect, uint8_t inside) const;
  _VEKZRECTW CnvSrc2Dst(const _VEKZRECTW& rect, uint8_t inside) const;
  // The double point rules.
  _VEKZVECTOR2 PointDst2Src(const _VEKZVECTOR2& p) const;
  _VEKZVECTOR2 PointSrc2Dst(const _VEKZVECTOR2& q) const;

  // The rotation that levels the destination points p1 and p2 (horizontally, vertically, or
  // whichever needs less), within the tolerance (radians). 0.
  int16_t CalcRotateAng(double* angle, const _VEKZVECTOR2& p1, const _VEKZVECTOR2& p2, double tolerance) const;
  int16_t CalcRotateAngH(double* angle, const _VEKZVECTOR2& p1, const _VEKZVECTOR2& p2, double tolerance) const;
  int16_t CalcRotateAngV(double* angle, const _VEKZVECTOR2& p1, const _VEKZVECTOR2& p2, double tolerance) const;
  int16_t WriteToTextFile4DebugInternal(VekZStringEx2ST* text, const char* lineEnd) const;

  // ---- the fixed-point path ----
  // Entry i: the 16.16 source position of destination pixel (x + i, y). With share, the line is
  // split between this call and the other thread's call with the same arguments.
  void CnvDst2SrcINT(_VEKZPOINT* points, int32_t x, int32_t y, int32_t count, uint8_t share) const;
  // Entry i: the 16.16 source position of destination pixel (x + 2 i, y), as the line rule
  // gives it, the terms stepped two pixels at a time; one thread, no sharing. False, with
  // nothing written, for the projective kinds and for a scale table whose keys may decrease
  // (there the search hint can change a point): map every pixel then.
  bool CnvDst2SrcINTEveryOther(_VEKZPOINT* points, int32_t x, int32_t y, int32_t count) const;
  // The 16.16 source position of destination pixel (x, y).
  void CnvDst2SrcINT(int32_t* outX, int32_t* outY, int32_t x, int32_t y) const;
  void CnvDst2SrcINT_NoConvU(_VEKZPOINT* points, int32_t x, int32_t y) const;
  void CnvDst2SrcINT_NoConvD(_VEKZPOINT* points, int32_t x, int32_t y) const;
  void CnvDst2SrcINT_RotateU(_VEKZPOINT* points, int32_t x, int32_t y) const;
  void CnvDst2SrcINT_RotateD(_VEKZPOINT* points, int32_t x, int32_t y) const;
  void CnvDst2SrcINT_AffinU(_VEKZPOINT* points, int32_t x, int32_t y) const;
  void CnvDst2SrcINT_AffinD(_VEKZPOINT* points, int32_t x, int32_t y) const;
  void CnvDst2SrcINT_AffinRotateU(_VEKZPOINT* points, int32_t x, int32_t y) const;
  void CnvDst2SrcINT_AffinRotateD(_VEKZPOINT* points, int32_t x, int32_t y) const;
  void CnvDst2SrcINT_DistortionU(_VEKZPOINT* points, int32_t x, int32_t y) const;
  void CnvDst2SrcINT_DistortionD(_VEKZPOINT* points, int32_t x, int32_t y) const;
  void CnvDst2SrcINT_DistortionRotateU(_VEKZPOINT* points, int32_t x, int32_t y) const;
  void CnvDst2SrcINT_DistortionRotateD(_VEKZPOINT* points, int32_t x, int32_t y) const;
  void CnvDst2SrcINT_AffinDistortionU(_VEKZPOINT* points, int32_t x, int32_t y) const;
  void CnvDst2SrcINT_AffinDistortionD(_VEKZPOINT* points, int32_t x, int32_t y) const;
  void CnvDst2SrcINT_AffinDistortionRotateU(_VEKZPOINT* points, int32_t x, int32_t y) const;
  void CnvDst2SrcINT_AffinDistortionRotateD(_VEKZPOINT* points, int32_t x, int32_t y) const;

  // A destination pixel on the projective correction's horizon (denominator 0) maps here, far
  // outside any source.
  static constexpr int32_t kHorizonINT = INT32_MIN;

  // ---- the access region's reader ----
  _VEKZVECTOR2 GetDstCenter() const override { return m_od; }
  _VEKZVECTOR2 GetSrcCenter() const override { return m_o; }
  const VekZAffin* GetAffin() const override { return m_bValidAffin ? &m_Affin : nullptr; }
  bool GetRotateAngle(double* angle) const override;
  const VekZCnvPolyLine* GetCurve() const override { return m_bValidConvert ? &m_Dst2SrcCurve : nullptr; }
  double GetScale() const override { return m_ZoomFact; }

  // ---- members (declared order) ----
  mutable std::atomic<int32_t> m_LineIndexD{0};
  VekZDistortionScaleTable m_Dst2SrcINTD;
  VekZCnvPolyLine m_DistortionCurve;
  _VEKZVECTOR2 m_o{0, 0};
  double m_ZoomFact = 1.0;
  double m_RotateAng = 0;
  uint8_t m_bValidConvert = 0;
  VekZCnvPolyLine m_Dst2SrcCurve;
  VekZCnvPolyLine m_Src2DstCurve;
  _VEKZVECTOR2 m_od{0, 0};
  _VEKZPOINT m_oI{0, 0};
  _VEKZPOINT m_odI{0, 0};
  VekZDistortionScaleTable m_Dst2SrcINTU;
  uint8_t m_bValidRotate = 0;
  int32_t m_sinI = 0;
  int32_t m_cosI = 65536;
  uint8_t m_bValidAffin = 0;
  VekZAffin m_Affin;
  mutable uint8_t m_bLineShareOpen = 0;
  mutable std::atomic<int32_t> m_LineIndexU{0};
  mutable VekZSemaphore m_LineSemaphore;
  // The next upward (low half) and downward (high half) positions of the line in one word:
  // each position is claimed by one compare-and-swap, so where two threads meet on a shared
  // line the point between them is written by exactly one. m_LineIndexU and m_LineIndexD
  // follow it for those who read them.
  mutable std::atomic<uint64_t> m_LineClaims{0};
  // Set: the line converters take no eight-point groups (AVX2 for the curve kinds, AVX-512 or
  // AVX2 for the projective ones): the point-by-point form, which gives the same points; for
  // comparing.
  uint8_t m_bNoVectorLines = 0;
  // 1: the projective kinds take their AVX2 groups where AVX-512 is there too (the same
  // points); 2: those groups also check every quotient by its remainder, not only those near
  // a whole number; for comparing the eight-point forms.
  uint8_t m_bNoWideVectorLines = 0;
  // Set (the default): a run of eight-point groups of the curve kinds goes on from the segment
  // its last group moved into. Clear: the run ends there and the line loop starts the next one
  // (the same points and hints); for comparing.
  uint8_t m_bGroupsCrossSegments = 1;

  // Makes a line of count points ready for the upward and downward converters.
  void StartLine(int32_t count) const;

 private:
  // The line's points from x on, one every step pixels (1, or 2 for the curve and rotation
  // kinds only).
  template <class Kind, bool Up>
  void RunLine(_VEKZPOINT* points, int32_t x, int32_t y, int32_t step = 1) const;
  // The projective step of the offset in 16.16; false on the horizon.
  bool AffinStepINT(int32_t dx, int32_t dy, int32_t* ax, int32_t* ay) const;
  _VEKZPOINT PointINT(int32_t dx, int32_t dy, const VekZDistortionScaleTable& table) const;
  int16_t CalcRotateAngHV(double* angle, const _VEKZVECTOR2& p1, const _VEKZVECTOR2& p2, double tolerance,
                          bool vertical) const;
};

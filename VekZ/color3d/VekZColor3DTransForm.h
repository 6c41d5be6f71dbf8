// The tetrahedral transform of scattered control colours that a 3D colour mapping owns.
//
// Two index-aligned lists of points, source and destination, become a piecewise-linear map of
// 3D space: the source points are joined into a mesh of tetrahedra (a point inside is mapped
// by barycentric interpolation of its tetrahedron's destination points), and a point outside
// is extrapolated through the cone from the inner weight point through one border triangle,
// the border being the faces of the hull of the source points. Colours run 0 .. 255; the
// constants (a quantum of 1/8, perturbations of 0.5, tolerances of 1e-8) fit that scale.
//
// Use: SetTransForm then CalcTransForm then TransForm per point; or Read3DTransFormData then
// TransForm; Save3DTransFormData at any time.
//
// Threads: one thread at a time. Even TransForm, const as it is, moves the lists' remembered
// read positions, so two threads must not evaluate one transform at once.
//
// Randomness: the perturbation of degenerate point sets draws the process-wide rand() and uses
// the lowest bit of each draw; seed it first (srand) for a repeatable result.
//
// Status codes (0 is success):
//   -11001 the source list is empty                        SetTransForm
//   -11002 source and destination lists differ in length   SetTransForm, Read3DTransFormData
//   -11003 the inner weight point lies in no tetrahedron   CalcTransForm
//   -11004 the data file has fewer than two sections       Read3DTransFormData
//   -11005 an expected section is missing                  Read3DTransFormData
//   -11006 a section has not the expected name             Read3DTransFormData
//   -11007 a count or value key is missing, holds too few values, a coordinate that is not
//          finite, or an index that names no source point  Read3DTransFormData
//   -11008 no border could be built, or the perturbation did not settle within 10,000
//          passes                                          SetTransForm, PreCalc, ElimDangerPt,
//                                                          Read3DTransFormData
//   -11009 the mesh search ended with no tetrahedra        CalcTransForm
//   -11010 the point lies in no tetrahedron and no cone    TransForm
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "VekZ3DGeometry.h"
#include "VekZList.h"
#include "VekZVector3.h"

class VekZIniFileIO;

class VekZColor3DTransForm {
 public:
  enum : int32_t {
    kErrNoSource = -11001,
    kErrCountMismatch = -11002,
    kErrWeightOutside = -11003,
    kErrFewSections = -11004,
    kErrNoSection = -11005,
    kErrSectionName = -11006,
    kErrBadKey = -11007,
    kErrNoBorder = -11008,
    kErrNoMesh = -11009,
    kErrNotMapped = -11010,
  };
  // The most perturbation passes the preparation runs before it gives up (-11008).
  static constexpr int32_t kMaxSortPasses = 10000;

  VekZColor3DTransForm() = default;
  VekZColor3DTransForm(const VekZColor3DTransForm&) = delete;
  VekZColor3DTransForm& operator=(const VekZColor3DTransForm&) = delete;

  // ---- set-up and data files ----
  // Empties the three lists, refuses an empty source (-11001) or lists of different lengths
  // (-11002), copies both lists and prepares: quantisation, perturbation, border (-11008) and
  // inner weight point. Builds no mesh: CalcTransForm comes next.
  int32_t SetTransForm(const VekZListTemplate<VekZVector3>& src, const VekZListTemplate<VekZVector3>& dst);
  // The preparation alone, on the points held: 0 or -11008.
  int32_t PreCalc();
  // SortPt(0) until a pass finds nothing: 0, or -11008 after 10,000 passes.
  int32_t ElimDangerPt();
  // Replaces the transform by an ini data file (sections SRC_PT, DST_PT, then OBJ_PT, BOR_PT
  // and WEIGHT): with only the points the mesh is rebuilt (full search), with all five the
  // stored mesh, border and weights are used as they stand. The ini document's status, or
  // -11002, -11004 .. -11009. Counts and indices are checked before any index is used. A
  // failed read leaves what was read so far: not usable until the next successful set-up.
  int32_t Read3DTransFormData(const char* path);
  // The same from a document already read (the file's sections in order).
  int32_t Read3DTransFormDocument(const VekZIniFileIO& doc);
  // Writes the five sections ("%.15g" values, C locale) in one piece; 0 or the ini status.
  int32_t Save3DTransFormData(const char* path) const;

  // ---- perturbation ----
  // One pass over every triangle and disjoint segment: the number of degenerate crossings;
  // the points of each (index at least first) are moved by 0.5 per coordinate at once.
  int32_t SortPt(int32_t first);

  // ---- mesh growth ----
  // Adds at most one tetrahedron beyond the face f (points on side s or on the plane are not
  // looked at), the candidate of rank c from index k0 on, and grows on from its other faces.
  // -1 when it added none, else the index at which the candidate scan stopped.
  int32_t SeekTriV(VekZ3DPlaneEquation f, int32_t s, int32_t i0, int32_t i1, int32_t i2, int32_t k0, int32_t c);
  // Sets m_seekPriority, empties the mesh and grows one from the first hull face; n - 2 when
  // there is none.
  int32_t MakeFastTriV(uint8_t mode);
  // The exhaustive first-fit builder; n - 3.
  int32_t MakeTriV();
  // 0 when the mesh fills the border's volume (relative 1e-8) and its unshared faces match
  // the border triangles in number; else nonzero (callers test the low byte).
  int32_t CalcVol() const;

  // ---- mesh construction and search ----
  int32_t TotalSeekPriority(int32_t* position, int32_t lo, int32_t rankLimit);
  int32_t TotalSeek(int32_t* position, uint8_t mode);
  // The first mesh by rank, then the backtracking search (whole windows when flag is set),
  // then m_weightOut: 0, -11009 (no mesh) or -11003.
  int32_t CalcTransForm(uint8_t flag);

  // ---- evaluation ----
  // 0 inside a tetrahedron, 1 through a border cone, -11010 neither (*out not written).
  int32_t TransForm(VekZVector3 x, VekZVector3* out) const;
  int32_t CalcWeightPtOut();

  // ---- border and weight point ----
  // Each coordinate c becomes t / 8, t being 8 c truncated towards zero and clamped to the
  // signed 32-bit range (not a number gives 0).
  static VekZVector3 CutPt(const VekZVector3& v);
  int32_t Cut();
  static VekZVector3 IdouPt(const VekZVector3& v);
  // 0 when a complete border was built, 1 when not.
  int32_t CalcBorderArea();
  void CalcBorderAreaSeek(int32_t n, int32_t m);
  int32_t CalcBorderAreaCheck() const;
  // The mean of the border's vertices quantised; without a border the weight point is kept.
  void CalcWeightPtIn();
  // False when the unshared tetrahedron faces match the border triangles in number.
  bool CalcPair() const;
  double CalcNumScore() const;

  // The most perturbation passes before the preparation gives up (a hostile point set
  // cannot hold it for ever).
  int32_t m_maxSortPasses = kMaxSortPasses;
  uint8_t m_seekPriority = 0;
  VekZListTemplate<VekZVector3> m_srcPt;
  VekZListTemplate<VekZVector3> m_dstPt;
  VekZVector3 m_weightIn;
  VekZVector3 m_weightOut;
  VekZListTemplate<VekZ3DTetrahedronInfo> m_triV;
  VekZListTemplate<VekZ3DPlaneEquation> m_borderArea;

 private:
  struct SeekFrame;
  // The preparation steps of the set-up and of the short data file.
  int32_t Prepare();
  // One face step without its growth: the growth frames go on the stack (last out first).
  int32_t SeekTriVStep(const SeekFrame& frame, std::vector<SeekFrame>* stack);
  // One border growth step across the edge (n, m); the growth pairs go on the stack.
  void CalcBorderAreaSeekStep(int32_t n, int32_t m, std::vector<std::pair<int32_t, int32_t>>* stack);
  // Regrowth from faces 1 .. 3 of the tetrahedra at positions d - 1 down to 0.
  void Regrow(int32_t d);
  // The side to give the face step on a tetrahedron's face 0 (towards its apex).
  static int32_t ApexSide(const VekZ3DTetrahedronInfo& t);
  const VekZVector3& Src(int32_t i) const { return *m_srcPt.GetValue(i); }
};

// VekERegion: the access region of an image server, a polygon in image coordinates (x to
// the right, y downward, pixels as doubles) telling a server which part of its image will be
// asked for. A consumer sets it on the last server of a chain; each filter hands it to its
// source grown by its margins (Inflate) or densified and mapped back (Interpolate); a server
// computes of each row only the spans between the row's crossings (CalcCrossPoint).
//
// A region has no vertices (it limits nothing) or at least three. Operations with an output
// region build their result apart and end with the output's Set, so the output may be the
// region itself; statuses are 0 or -1. Shared through VekZObjContainer; not locked: one
// thread at a time changes a region.
#pragma once

#include <cstdint>

#include "VekEImageBasicFunctions.h"
#include "VekZObjContents.h"
#include "VekZPolygon2.h"
#include "VekZString.h"

class VekZDistortionCnvReader;

class VekERegion : public VekZObjContents, public VekEImageBasicFunctions {
 public:
  VekERegion() = default;
  // As Set with the polygon: 1 or 2 vertices give an empty region.
  explicit VekERegion(const VekZPolygon2& polygon);
  VekERegion(const VekERegion& other);
  VekERegion& operator=(const VekERegion& other);
  ~VekERegion() override = default;

  // Null or 0 vertices: empties the region, 0. 1 or 2 vertices: -1, unchanged. Otherwise
  // replaces the vertices by copies, in order, 0.
  int16_t Set(const VekZPolygon2* polygon);
  // Empties polygon and appends copies of the vertices; -1 for a null polygon.
  int16_t Get(VekZPolygon2* polygon) const;
  // A new region with copies of the vertices and reference count 0, or null when it could
  // not be made; the caller hands it to a container.
  VekERegion* Dup() const;
  int32_t GetPointCount() const { return m_Polygon.GetCount(); }
  // The bounding integer rectangle (VekZPolygon2::GetIncludeRect).
  _VEKZRECT GetIncludeRect() const { return m_Polygon.GetIncludeRect(); }

  // 1 when other holds the same vertices in the same order from any start vertex (within
  // VekZMath::m_allowance relative to each vertex's length), else 0; two empty regions are
  // unequal.
  uint8_t operator==(const VekERegion& other) const;

  // The x positions where the outline crosses the row y, ascending, written into xs:
  // their number; 0 for fewer than 3 vertices; -1 when there are more than capacity (what
  // was written is then not to be used). Vertices on the row count once where the outline
  // passes through and twice where it only touches, so crossings pair up into inside spans.
  int32_t CalcCrossPoint(double y, double* xs, int32_t capacity) const;

  // "PointNum=<n>\n" and one line per vertex, each in format (two doubles; null:
  // "(%8.3f, %8.3f)").
  VekZString FormatString(const char* format) const;

  // output = the vertices without those lying on the line through their two neighbours.
  int16_t Optimize(VekERegion* output) const;
  // output = the vertices with n more points evenly spaced on every edge (n <= 0: a copy).
  int16_t Interpolate(VekERegion* output, int32_t n) const;
  // output = the region grown by dx horizontally and dy vertically on every side (negative
  // margins shrink it). -1, output unchanged, when an offset edge has no length or two
  // parallel offset edges do not meet.
  int16_t Inflate(VekERegion* output, double dx, double dy) const;

  // output = every vertex mapped from destination to source coordinates through converter
  // (only the vertices: densify first with Interpolate). -1 for a null converter.
  int16_t CnvDistortionDst2Src(VekERegion* output, const VekZDistortionCnvReader* converter) const;

  VekZPolygon2 m_Polygon;
};

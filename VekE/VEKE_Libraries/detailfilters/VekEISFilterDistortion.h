// VekEISFilterDistortion: the lens distortion correction stage. So far its displacement
// estimate, which the lateral chromatic-aberration stage uses to size its window too:
//
// CalcSrcReferenceArea maps tracer points of the destination rectangle (its corners, the
// points where the lines through the destination centre cross its edges, and the crossings of
// circles about the centre with its edges: one circle per node of the radial table between
// the nearest and the farthest point, and one every 32 pixels) to the source in doubles
// (VekZDistortionCnv::PointDst2Src) and gives the smallest and largest horizontal and vertical
// displacement (source minus destination) among them.
#pragma once

#include "VekZDistortionCnv.h"
#include "VekZList.h"
#include "VekZRectW.h"
#include "VekZVector2.h"

class VekEISFilterDistortion {
 public:
  // The displacement range of the destination rectangle rect under cnv.
  static void CalcSrcReferenceArea(const VekZDistortionCnv& cnv, const VekZRectW& rect, double* minDx, double* maxDx,
                                   double* minDy, double* maxDy);
  // Appends to list the points of the circle (centre, radius) on rect: the four axis points
  // inside rect (left <= x < right, top <= y < bottom), then, for a radius above 0, the
  // circle's crossings with the four edges of rect's outline.
  static void AddTracerPoint(VekZListTemplate<VekZVector2>* list, const _VEKZVECTOR2& centre, const double& radius,
                             const VekZRectW& rect);
  // The smallest / largest squared distance from p to the points of list; -1 for an empty
  // list (the largest is at least 0 otherwise).
  static double CalcNearestLen2(const VekZVector2& p, const VekZListTemplate<VekZVector2>& list);
  static double CalcFarestLen2(const VekZVector2& p, const VekZListTemplate<VekZVector2>& list);
};

// Layer optimisation: packs the buffers of many bitmap layer objects into one tiled
// buffer (shelves as wide as the widest image, rounded to whole blocks; images equal to the
// top-left part of another are stored once) and gives each object a page-sharing window
// onto its place (VekZTccbTools::OptimizeLayerList, OptimizeLayer).
// Nothing here locks: the caller keeps the layers unchanged while they are optimised.
#pragma once

#include <cstdint>
#include <vector>

#include "VekZBSBase.h"
#include "VekZBSBitmap.h"
#include "VekZLayer.h"
#include "VekZLayerList.h"
#include "VekZMapping2.h"
#include "VekZTypes.h"

class VekZRectList;
class VekZTccb;
class VekZTccbElement;
class VekZTccbSaveTbl;

// The outline tracer's way to show its selection (VekZTccbAnalyze::AddBitmapLayerFunc,
// installed at the library's start-up): a bitmap object over tccb (kept from then on) with the
// name and the mapping, inserted just after the layer's current object with optimisation (the
// current position stays).
// 0 or the insertion's status; without a layer or an object tccb is disposed of.
int16_t VekZAddBitmapLayerToLayer(VekZLayer* layer, VekZTccb* tccb, const char* name, const VekZMapping2& mapping);

// The shelf layout: for each of count buffers, the place in the target of the top-left pixel
// of its valid rectangle. 0 when every buffer was placed, -1 otherwise.
int16_t CalcRectLayout4OptimizeLayer(_VEKZPOINT* points, VekZTccb* const* buffers, int32_t count,
                                     int32_t targetBlockHeight);

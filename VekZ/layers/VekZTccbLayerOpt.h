// Layer optimisation: packs the buffers of many bitmap layer objects into one tiled
// buffer (shelves as wide as the widest image, rounded to whole blocks; images equal to the
// top-left part of another are stored once) and gives each object a page-sharing window
// onto its place (VekZTccbTools::OptimizeLayerList, OptimizeLayer).
//
// The layer and the layer list below are their least form, enough for the optimisation and
// its tests, until their own files take them over behind the same interface: a layer (a stack
// of objects it owns) and a layer list (layers it does not own). None of them locks: the
// caller keeps them unchanged while they are optimised.
#pragma once

#include <cstdint>
#include <vector>

#include "VekZBSBase.h"
#include "VekZBSBitmap.h"
#include "VekZMapping2.h"
#include "VekZTypes.h"

class VekZRectList;
class VekZTccb;
class VekZTccbElement;
class VekZTccbSaveTbl;

class VekZLayer {
 public:
  VekZLayer() = default;
  ~VekZLayer();
  VekZLayer(const VekZLayer&) = delete;
  VekZLayer& operator=(const VekZLayer&) = delete;

  // Takes the object: position -3 puts it just after the current object (at the front
  // without one), 0..count at that index. The new object becomes the current one. The
  // region, mapping, optimise flag and save table are not used by this form. 0, or -21000
  // for a position out of range (the object is not taken).
  int16_t InsertLayer(VekZBSBase* object, int32_t position, VekZRectList* region, const VekZMapping2* mapping,
                      uint8_t optimize, VekZTccbSaveTbl* saveTable);
  int32_t GetNum() const { return static_cast<int32_t>(m_Objects.size()); }
  VekZBSBase* Get(int32_t index) const;
  int32_t GetCurrentIndex() const { return m_Current; }

 private:
  std::vector<VekZBSBase*> m_Objects;  // owned
  int32_t m_Current = -1;
};

class VekZLayerList {
 public:
  // Links the layer as the top (last) element; the list does not own it. 0.
  int16_t InsTop(VekZLayer* layer, uint8_t merge, VekZTccbSaveTbl* saveTable);
  // Unlinks the layer: 0, or -1 when it is not in the list.
  int16_t Remove(VekZLayer* layer);
  int32_t GetNum() const { return static_cast<int32_t>(m_Layers.size()); }
  VekZLayer* Get(int32_t index) const;

 private:
  std::vector<VekZLayer*> m_Layers;
};

// The outline tracer's way to show its selection (VekZTccbAnalyze::AddBitmapLayerFunc,
// installed at the library's start-up): a bitmap object over tccb (kept from then on) with the
// name and the mapping, inserted just after the layer's current object with optimisation.
// 0 or the insertion's status; without a layer or an object tccb is disposed of.
int16_t VekZAddBitmapLayerToLayer(VekZLayer* layer, VekZTccb* tccb, const char* name, const VekZMapping2& mapping);

// The shelf layout: for each of count buffers, the place in the target of the top-left pixel
// of its valid rectangle. 0 when every buffer was placed, -1 otherwise.
int16_t CalcRectLayout4OptimizeLayer(_VEKZPOINT* points, VekZTccb* const* buffers, int32_t count,
                                     int32_t targetBlockHeight);

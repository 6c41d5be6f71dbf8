// The layer display: draws a layer onto a device context through the tiled display, with
// display layers (caller-supplied overlays, bottom first) drawn over the image after every
// fill and every transfer of the tiled display, picking of display layers, scrolling of the
// whole display or of single objects and groups that moves the pixels already shown and
// redraws only what was uncovered, and the display-layer edits with their partial redraws.
//
// The owner sets m_DispMapping's factor, the background buffer, its mapping and the flags
// directly. Scrolling moves m_DispMapping (and m_BackMapping unless it is fixed).
//
// Threads: one drawing thread; nothing is locked. The tiled display's callbacks point to this
// object only while DrawInternal runs.
#pragma once

#include <climits>
#include <cstdint>

#include "CRect.h"
#include "VekZList.h"
#include "VekZMapping2.h"
#include "VekZRect.h"
#include "VekZVector2.h"

class CDC;
class CRgn;
class VekXTccbDisp;
class VekZBSBase;
class VekZBSRenderingResult;
class VekZLayer;
class VekZPoint;
class VekZRectList;
class VekZTccb;

// An overlay drawn over the layer's image; linked into the display's list itself and deleted
// through its virtual destructor. Mappings take layer coordinates to the device.
class VekXDispLayerBase : public VekZListElement {
 public:
  VekXDispLayerBase() = default;
  ~VekXDispLayerBase() override = default;

  // Not called by the display; free for implementations.
  virtual int32_t GetDispLayerKind() const { return 0; }
  // The device rectangle the layer covers.
  virtual VekZRect GetDispRect(const VekZMapping2* mapping) const = 0;
  // Appends the device rectangles the layer covers.
  virtual void GetDispRegion(VekZRectList* region, const VekZMapping2* mapping) const = 0;
  // Nonzero when the layer touches the region.
  virtual uint8_t IsOverlap(const VekZRectList* region, const VekZMapping2* mapping) const = 0;
  // Draws the layer within the clip region.
  virtual void Draw(const VekZMapping2* mapping, CDC* dc, const VekZRectList* clip, long flag) = 0;
  // Nonzero when the device point hits the layer; the outputs describe the hit.
  virtual uint8_t HitTest(VekZVector2 point, const VekZMapping2* mapping, long* first, long* second) const = 0;
};

// The display layers, bottom first; owns them.
class VekXDispLayerList : public VekZList {
 public:
  VekXDispLayerList() { m_bDeleteElements = 1; }
  ~VekXDispLayerList() override = default;

  VekXDispLayerBase* Get(int32_t index) const { return static_cast<VekXDispLayerBase*>(VekZList::Get(index)); }
  // The index of the first element that is layer, or -1.
  int32_t IndexOf(const VekXDispLayerBase* layer) const;
};

class VekXLayerDisp {
 public:
  static constexpr int16_t kErrNoScrollObject = -25000;  // a scroll position that names no object

  // Identity mappings, the tiled display given (not owned), no display layers, no background.
  explicit VekXLayerDisp(VekXTccbDisp* tccbDisp);
  VekXLayerDisp(const VekXLayerDisp&) = delete;
  VekXLayerDisp& operator=(const VekXLayerDisp&) = delete;

  // Draws the elements of a rendering result, the last first (so the first ends on top).
  virtual int16_t DrawInternal(CDC* dc, VekZBSRenderingResult& result);
  // Disposes of the background buffer and deletes the display layers.
  virtual ~VekXLayerDisp();
  // Draws the area (device coordinates) of the layer: Draw2.
  virtual int16_t Draw(CDC* dc, VekZRect area, VekZLayer* layer);
  // A failing preparation leaves the area in the context's background colour and is answered;
  // a failing rendering is answered with nothing drawn.
  virtual int16_t Draw2(CDC* dc, VekZRect area, const VekZLayer* layer);
  // Every rectangle of the region's merged copy rendered into one result, drawn at once.
  virtual int16_t Draw(CDC* dc, const VekZRectList& region, VekZLayer* layer);

  // The topmost display layer hit by the device point: 1 with its index and its two values,
  // else 0 with the outputs at -1.
  uint8_t PickPoint(VekZVector2 point, long* layerIndex, long* first, long* second) const;

  // The tiled display's callbacks while display layers exist; data is the layer display.
  // Fill: fills the area and draws the display layers over it; false (the area is done).
  static bool FillSolidRectFuncFromTccbDisp(void* data, CDC* dc, const VekZRect& area, uint32_t colour);
  static void BitBltFuncFromTccbDisp(void* data, CDC* dc, const VekZRect& area, const VekZPoint& source, CDC* inner);

  // ---- scrolling and display-layer edits (VekXLayerDispScroll.cpp) ----
  // Moves what the device shows by (dx, dy) and redraws what the move uncovered; 0 at once
  // for a layer without objects. The redraw's status.
  int16_t Scroll(CDC* dc, VekZLayer* layer, long dx, long dy, CRect client, const CRect* scroll);
  // Moves the object at the position by (dx, dy) device pixels (its mapping exactly, the
  // device pixels by the offsets truncated toward zero) and redraws. -25000 when the position
  // names no object (also when it is looked up again after the redraw), else the redraw's.
  int16_t ScrollLayer(CDC* dc, VekZLayer* layer, double dx, double dy, CRect client, const CRect* scroll,
                      long position);
  int16_t ScrollLayer(CDC* dc, VekZLayer* layer, long dx, long dy, CRect client, const CRect* scroll, long position);
  // Every object of the group moved on its own, then one redraw; a failure leaves the objects
  // moved before it moved, with nothing redrawn.
  int16_t ScrollGroup(CDC* dc, VekZLayer* layer, double dx, double dy, CRect client, long group, const CRect* scroll);
  int16_t ScrollGroup(CDC* dc, VekZLayer* layer, long dx, long dy, CRect client, long group, const CRect* scroll);
  // Moves the object and appends the device area to redraw to update; draws nothing except
  // the pixels the device moves itself. -25000.
  int16_t ScrollLayerInternal(CDC* dc, VekZLayer* layer, double dx, double dy, CRect client, const CRect* scroll,
                              VekZRectList* update, long position);
  int16_t ScrollLayerInternal(CDC* dc, VekZLayer* layer, long dx, long dy, CRect client, const CRect* scroll,
                              VekZRectList* update, long position);

  // Takes the display layer at the position (negative: at the end; k > 0: after number k - 1)
  // and paints it and those above it over the area. 0, or -10202 (nothing inserted; the
  // caller keeps the layer).
  int16_t InsDispLayer(CDC* dc, VekZRect area, VekXDispLayerBase* dispLayer, long position);
  // Removes and deletes the display layer; with a context and a layer, redraws the image
  // inside the removed layer's region clipped to the area. -1 when there is none.
  int16_t DelDispLayer(CDC* dc, VekZRect area, VekZLayer* layer, long position);
  int16_t DelDispLayer(CDC* dc, VekZRect area, VekZLayer* layer, VekXDispLayerBase* dispLayer);
  // Puts the new display layer in place of the one at the position (deleted) and redraws both
  // areas. -10202 (nothing changed), or -1 when there is no old one (position -1: the new one
  // stays first).
  int16_t ChangeDispLayer(CDC* dc, VekZRect area, VekZLayer* layer, VekXDispLayerBase* dispLayer, long position);
  int16_t ChangeDispLayer(CDC* dc, VekZRect area, VekZLayer* layer, VekXDispLayerBase* newLayer,
                          VekXDispLayerBase* oldLayer);

  VekZMapping2 m_DispMapping;         // layer to device (zoom and scroll)
  VekXTccbDisp* m_pTccbDisp;          // not owned
  uint8_t m_bBackForEmptyEntry = 0;   // an empty entry of several draws the background
  VekXDispLayerList m_DispLayerList;  // bottom first; owned
  VekZTccb* m_pBackTccb = nullptr;    // owned; disposed of through its section
  VekZMapping2 m_BackMapping;         // background to device
  uint8_t m_bFixBackMapping = 0;      // scrolling leaves m_BackMapping alone
  uint8_t m_bUseScrollDC = 1;         // scrolling moves the device's pixels

 private:
  // The display mapping moved by (dx, dy), the background mapping following unless fixed.
  void MoveDispMapping(long dx, long dy);
  // Reads the tiled display's scroll region into region.
  void ReadScrollRegion(VekZRectList* region) const;
  // The object a scroll position names, or null.
  static VekZBSBase* ScrollObject(const VekZLayer* layer, long position);
  // The rectangle an object scroll moves: the given one, or the client and its moved copy
  // clipped to the object's device rectangle.
  VekZRect ObjectScrollRect(const VekZBSBase* object, const CRect& client, const CRect* scroll, long tx, long ty) const;
  // Adds to region what moving the device pixels of s by (tx, ty) within client spilled past
  // the moved rectangle (the device moves s extended by the move).
  static void AddScrollSpill(VekZRectList* region, const VekZRect& s, long tx, long ty, const CRect& client);
  // One device pixel read back at the centre of client ∩ s.
  static void ReadBack(CDC* dc, const CRect& client, const VekZRect& s);
  // Every display layer from first on draws itself within region.
  void DrawDispLayers(CDC* dc, const VekZRectList& region, int32_t first);
  // Unlinks the display layer at the index (the list's cursor kept consistent).
  VekXDispLayerBase* Unlink(int32_t index);
};

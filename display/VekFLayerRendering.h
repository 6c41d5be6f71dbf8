// The layer compositor: turns a layer into pixels of a tiled buffer. A rendering pass asks the
// layer's top object for a rendering result over the requested areas (each element one target
// rectangle with up to 64 entries, drawn from entry 0 upwards), then draws the elements from
// the last to the first with the zoom's stretch transfer, then ends the pass. The result's
// buffers and colour blends stay the objects' until ExitRendering, which comes after drawing.
//
// Static only. No lock of its own: the transfers take the target's lock through its line
// access; a layer is rendered by one thread at a time.
#pragma once

#include <cstdint>

#include "VekZMapping2.h"
#include "VekZRect.h"

class VekZBSRenderingResult;
class VekZBSRenderingResultElement;
class VekZLayer;
class VekZRectList;
class VekZTccb;

class VekFLayerRendering {
 public:
  VekFLayerRendering() = delete;

  // Draws one element into target over its rectangle. The first entry with a buffer replaces
  // the target's pixels (method 0) and, without a colour-blend record, makes the rectangle
  // opaque (its alpha filled with 255, blocks optimised by optimizeMode as FillArea does);
  // with keepTarget set and an entry without buffer before it, it is composed over the target
  // (method 2) through its record's blend object instead. Later entries compose (method 2)
  // when they have a record and replace otherwise. Entries without buffer draw nothing.
  // 0 (also for no entries), or the first failing transfer's or fill's status; what was drawn
  // before stays.
  static int16_t RenderingFromRenderingElement(VekZTccb* target, VekZBSRenderingResultElement* element,
                                               uint8_t keepTarget, uint8_t optimizeMode);
  // Draws the elements from the last to the first; the first failure ends it. 0 when empty.
  static int16_t RenderingFromRenderingResult(VekZTccb* target, VekZBSRenderingResult& result, uint8_t keepTarget,
                                              uint8_t optimizeMode);
  // One pass over area: PrepareRendering(forDisplay), the top object's Rendering with the
  // layer's precision (an empty layer gives one element without buffer: nothing drawn), the
  // drawing, ExitRendering. The object's failure is answered at once without ExitRendering
  // (the objects stay prepared); else the drawing's status.
  static int16_t Rendering(VekZTccb* target, const VekZRect& area, VekZLayer* layer, const VekZMapping2& mapping,
                           uint8_t keepTarget, uint8_t forDisplay, uint8_t optimizeMode);
  // The same pass over every rectangle of areas (in list order, one result): the elements are
  // drawn last area first. An empty list draws nothing and answers 0.
  static int16_t Rendering(VekZTccb* target, VekZRectList& areas, VekZLayer* layer, const VekZMapping2& mapping,
                           uint8_t keepTarget, uint8_t forDisplay, uint8_t optimizeMode);
  // Renders the areas into separate bitmap objects pushed into output: for each element with
  // a buffer, first to last, a piece duplicating templ over the element's rectangle (templ's
  // section), the element drawn into it (block optimisation 1), and a VekFBSBitmap over it
  // with precision 3 and alpha blend, inserted above output's current object (the bottom
  // without one) with output's current position then set to 0: the first piece lies lowest
  // and later pieces go to position 1, so three pieces end bottom to top 1, 3, 2. A piece
  // that cannot be made, drawn or inserted is dropped. The object's failure is answered at
  // once without ExitRendering; else 0.
  static int16_t RenderingToRectLayer(VekZTccb* templ, VekZLayer* output, VekZRectList& areas, VekZLayer* layer,
                                      const VekZMapping2& mapping, uint8_t keepTarget, uint8_t forDisplay);

 private:
  // Fills result over each area of the list (one area when single is set) by the top object,
  // or with the compositor's own empty element for an empty layer. 0 or the object's status.
  static int16_t FillResult(VekZBSRenderingResult* result, const VekZRect* single, VekZRectList* areas,
                            VekZLayer* layer, const VekZMapping2& mapping);
  static int16_t RenderPass(VekZTccb* target, const VekZRect* single, VekZRectList* areas, VekZLayer* layer,
                            const VekZMapping2& mapping, uint8_t keepTarget, uint8_t forDisplay, uint8_t optimizeMode);
};

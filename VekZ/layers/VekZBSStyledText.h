// The styled-text layer object (kind 28): a styled-text document, the orientation it is set in,
// and a raster of the document kept in a tiled buffer of its own (the cache) together with the
// areas of that buffer that hold valid raster and the mapping they were drawn with.
//
// Callers edit the text through GetStyledTextDocument; the object is told of no edit and no
// change of orientation: its raster stays until InvalidateCache, a dispose request or a change
// of scale empties it.
//
// Threads: one thread at a time renders and edits the object. The cache buffer's section may
// ask for the buffer back from any thread (DisposeRequestFunc, called under the section's
// lock); every change of the cache's state takes that lock, and from the rendering that hands
// the cache to a result until ExitRendering the request is refused (m_bCacheLocked).
//
// The object has no saved form: ReadFrom and WriteTo do nothing and answer 0.
#pragma once

#include <cstdint>

#include "VekZBSBase.h"
#include "VekZMapping2.h"
#include "VekZRectList.h"
#include "VekZStyledTextDocument.h"

class VekZTccb;
class VekZTccbSection;

class VekZBSStyledText : public VekZBSBase {
 public:
  // Takes ownership of the cache buffer (not null) and registers it for dispose requests;
  // caching on, empty document, horizontal setting.
  explicit VekZBSStyledText(VekZTccb* cache);
  // Copies the base, the cached areas and mapping, the flags and the document; the cache
  // buffer is duplicated (pages shared). When no duplicate can be made the copy starts with an
  // empty buffer of the same kind and no cached areas.
  VekZBSStyledText(const VekZBSStyledText& other);
  VekZBSStyledText& operator=(const VekZBSStyledText&) = delete;
  // Disposes of the cache buffer through its section.
  ~VekZBSStyledText() override;

  // The section's dispose request: 0 when the object's cache buffer was released (see
  // InvalidateCache), 1 when it is not the object's buffer or was not released.
  static int16_t DisposeRequestFunc(void* object, VekZTccb* tccb);

  _BSTYPE GetBSType() const override { return kBSTypeStyledText; }
  // A new copy (copy constructor), owned by the caller; null without memory.
  VekZBSBase* Dup() const override;

  // The document's block in its own coordinates, in the orientation that
  // GetStyledTextDocumentVertical answers.
  VekZRect GetValidRect() const override;
  // GetValidRect through the object's mapping followed by base (when given).
  VekZRect GetValidRectOnBS(const VekZMapping2* base) const override;

  // Empties the cached areas and replaces the cache buffer by an empty one of the same kind:
  // 0 when the buffer was replaced; 1 when nothing was done (the cache is locked by a
  // rendering, the buffer holds nothing, or no replacement buffer can be made - the old one
  // then stays, emptied of its areas).
  uint8_t InvalidateCache() const override;

  int16_t ReadFrom(VekZFileFormat* file, VekZProgress* progress, VekZTccbSaveTbl* saveTable,
                   uint8_t restoreCreateNo) override;
  int16_t WriteTo(VekZFileFormat* file, uint32_t kind, VekZProgress* progress, VekZImageFileIOLayerInfo* record,
                  VekZTccbSaveTbl* saveTable, uint8_t saveCreateNo) override;

  // Puts the document's raster (from the cache, rasterised where missing) into result for the
  // part of area it covers and renders what lies below for the rest. The status of a failing
  // rasterisation or of the objects below; else 0.
  int16_t Rendering(VekZBSRenderingResult* result, const VekZRect& area, const VekZMapping2* base,
                    _RENDERING_PRECISION precision) const override;
  // Unlocks the cache (and drops it when caching is off), then ends the pass below.
  int16_t ExitRendering() const override;
  // Takes what the object hides out of region (alpha blending off), then passes it up.
  int16_t CalcUpdateRect(VekZRectList* region, const VekZMapping2* base) const override;
  // Records the object at layerNos[*count] when region meets its rectangle (widened by area),
  // looking through transparent pixels of alpha-blended text for a one-pixel region when flag
  // is set, and passes the call down.
  int16_t CheckDepend(int32_t* layerNos, int32_t* count, VekZRectList* region, uint8_t flag,
                      const VekZMapping2* base, const VekZRect* area) const override;

  // Draws the whole document into tccb under mapping (document coordinates to tccb pixels);
  // rect names the area the caller needs and does not limit the drawing. Each run replaces
  // the pixels of its own rectangle. 0.
  virtual int16_t Rasterize(VekZTccb* tccb, const VekZRect& rect, const VekZMapping2& mapping) const;
  // The object's own document; the caller may edit it, the object keeps it.
  virtual VekZStyledTextDocument* GetStyledTextDocument() { return &m_StyledTextDocument; }
  // Stores the orientation (0 horizontal); the cache is not touched. 0.
  virtual int16_t SetStyledTextDocumentVertical(uint8_t vertical);
  virtual uint8_t GetStyledTextDocumentVertical() const { return m_bVertical; }

  // Read access for the layer's tools and tests.
  const VekZRectList& GetCacheRectList() const { return m_CacheRectList; }
  const VekZMapping2& GetCacheMapping() const { return m_CacheMapping; }
  // Read under the section's lock: a dispose request may replace the buffer meanwhile, unless
  // a rendering holds it.
  VekZTccb* GetCacheTccb() const;
  uint8_t IsCacheLocked() const { return m_bCacheLocked; }

 protected:
  // Cache areas snap to this grid of cache pixels; the transparency probe rasterises this
  // many pixels around its pixel.
  static constexpr int32_t kCacheGrid = 128;
  static constexpr int32_t kProbeMargin = 10;

  // The output mapping M0: the object's mapping followed by base (the object's own when none
  // is given or the product factor is not positive).
  VekZMapping2 OutputMapping(const VekZMapping2* base) const;

 private:
  // Registers tccb as the cache buffer (dispose function, context, priority stamp).
  void InstallCache(VekZTccb* tccb) const;
  // Stamps the cache buffer's dispose priority from the class-wide counter.
  void TouchCache() const;
  // InvalidateCache; the caller holds the section's lock.
  uint8_t InvalidateCacheLocked() const;
  // Renders what lies below for rect into result.
  int16_t RenderBelow(VekZBSRenderingResult* result, const VekZRect& rect, const VekZMapping2* base,
                      _RENDERING_PRECISION precision) const;
  // The transparency probe of CheckDepend for the one-pixel area pixel: true when the text
  // has a non-zero alpha there; hit when the raster cannot be read.
  bool ProbeOpaque(const VekZRect& pixel, const VekZMapping2* base, bool hit) const;

  // Guarded by the list's own lock; changed under the section's lock.
  mutable VekZRectList m_CacheRectList;
  // Changed by rendering only.
  mutable VekZMapping2 m_CacheMapping;
  // Set and cleared under the section's lock.
  mutable uint8_t m_bCacheLocked = 0;
  // Owned; replaced under the section's lock. Never null after construction.
  mutable VekZTccb* m_pCacheTccb = nullptr;
  // The cache buffer's section: replacements are made in it, so it stays for the object's life.
  VekZTccbSection* m_pCacheSection = nullptr;
  VekZStyledTextDocument m_StyledTextDocument;
  uint8_t m_bVertical = 0;
};

// The text layer object (kind 2): one text as opaque zero-terminated bytes and a raster of it
// kept in a cache buffer of its own, with the cache areas already rasterised and the mapping
// they were drawn with. This class draws a placeholder (a framed area with a light triangle);
// the platform text layer (VekYBSText, display/) derives from it and draws the glyphs.
//
// The cache buffer always exists after construction (unless its section could make none) and
// is registered with its section for dispose requests (DisposeRequestFunc, this object) with
// a priority stamped each time it is installed or used. A rendering that hands the cache to a
// result locks it (m_bCacheLocked) until ExitRendering: InvalidateCache and dispose requests
// leave it alone meanwhile.
//
// Threads: an object is used by one thread at a time, but a dispose request may come from any
// thread, under the lock of the cache buffer's section; every change of the cache's state
// takes that lock. Rendering and the saved form: VekZBSTextRendering.cpp, VekZBSTextSaved.cpp.
#pragma once

#include <cstdint>

#include "VekZBSBase.h"
#include "VekZMapping2.h"
#include "VekZRectList.h"

class VekZTccb;
class VekZTccbSection;

class VekZBSText : public VekZBSBase {
 public:
  // Extent of the placeholder raster in the text's own coordinates.
  static constexpr int32_t kPlaceholderWidth = 512;
  static constexpr int32_t kPlaceholderHeight = 128;
  // Size of the saved record's header: version, base offset, text offset, text length.
  static constexpr int32_t kHeaderSize = 16;

  // Takes the cache buffer over and registers it; cache flag on, no text.
  explicit VekZBSText(VekZTccb* cache);
  // Copies the base, the cache areas and mapping, the flags and the text; the cache buffer is
  // duplicated (pages shared) for the copy. Without memory for the duplicate the copy starts
  // with an empty cache of the same form.
  VekZBSText(const VekZBSText& other);
  // Disposes of the cache buffer through its section.
  ~VekZBSText() override;

  VekZBSBase* Dup() const override { return new VekZBSText(*this); }
  _BSTYPE GetBSType() const override { return kBSTypeText; }
  uint8_t IsTextBS() const override { return 1; }

  // The placeholder's (0, 0, 512, 128).
  VekZRect GetValidRect() const override;
  // GetValidRect carried by the object's mapping, then base (the identity when the combined
  // factor is not positive).
  VekZRect GetValidRectOnBS(const VekZMapping2* base) const override;

  // 0 when the cached areas were emptied and the buffer replaced by an empty one; 1 when
  // nothing was released (cache locked by a rendering, buffer already empty, or no
  // replacement could be made: the areas are emptied and the old buffer stays).
  uint8_t InvalidateCache() const override;

  // ---- saved form (VekZBSTextSaved.cpp) ----
  // Writes the 16-byte header, the base record and the text with its zero byte at the current
  // position of a session the caller has begun; the header is written again at the end. The
  // first failing step's status.
  int16_t WriteTo(VekZFileFormat* file, uint32_t kind, VekZProgress* progress, VekZImageFileIOLayerInfo* record,
                  VekZTccbSaveTbl* saveTable, uint8_t saveCreateNo) override;
  // Reads a text record as hostile input: the header (in the container's byte order), a base
  // offset and a text that lie inside the session and a length checked against the bytes left
  // before anything is allocated. -10708 for another version or offsets outside the session,
  // -10003 without memory, a file status; on any failure the object is as it was. A record
  // without text leaves the object's text alone; a text without zero byte within its length
  // ends at that length.
  int16_t ReadFrom(VekZFileFormat* file, VekZProgress* progress, VekZTccbSaveTbl* saveTable,
                   uint8_t restoreCreateNo) override;

  // ---- rendering (VekZBSTextRendering.cpp) ----
  // Puts the cached raster into result over the part of area that the text covers (over what
  // lies below with the alpha blend), rasterising only the 128-pixel cache tiles it misses,
  // then has the objects below render the rest of area. 0 or the first failure.
  int16_t Rendering(VekZBSRenderingResult* result, const VekZRect& area, const VekZMapping2* base,
                    _RENDERING_PRECISION precision) const override;
  // Unlocks the cache (drops it when caching is off), then ends the objects below.
  int16_t ExitRendering() const override;
  // Without the alpha blend the text's rectangle leaves the region; then the object above.
  int16_t CalcUpdateRect(VekZRectList* region, const VekZMapping2* base) const override;
  // Records this object when its rectangle (widened by area) meets the region; with flag,
  // the alpha blend and a one-pixel region, only when that pixel of the raster is not
  // transparent. The objects below see the region less the text's rectangle unless they
  // show through it.
  int16_t CheckDepend(int32_t* layerNos, int32_t* count, VekZRectList* region, uint8_t flag,
                      const VekZMapping2* base, const VekZRect* area) const override;

  // ---- the text's own operations ----
  // Takes a copy of text (not null) and empties the cache, unless the same bytes are held. 0,
  // or 1 without memory (nothing changes). flag is for derived kinds.
  virtual int16_t SetText(const unsigned char* text, unsigned char flag);
  // Copies the text with its zero byte into a buffer of GetTextLength() + 1 bytes (an empty
  // string when none is held). 0.
  virtual int16_t GetText(unsigned char* text) const;
  // Bytes without the zero byte; 0 without text.
  virtual int32_t GetTextLength() const;
  bool HasText() const { return m_pText != nullptr; }
  // Draws the raster of the text into rect of dst, mapping the text's coordinates to dst's
  // pixels with mapping. Here the placeholder. 0 or a line status.
  virtual int16_t Rasterize(VekZTccb* dst, const VekZRect& rect, const VekZMapping2& mapping) const;
  virtual void SetCacheAllFirstRendering(unsigned char on) { m_bCacheAllFirstRendering = on; }
  virtual unsigned char GetCacheAllFirstRendering() const { return m_bCacheAllFirstRendering; }

  // The section's dispose request: InvalidateCache when tccb is the object's cache buffer
  // (0: released), else 1.
  static int16_t DisposeRequestFunc(void* object, VekZTccb* tccb);

  // Read access for tests and tools.
  VekZTccb* GetCacheTccb() const { return m_pCacheTccb; }
  const VekZRectList& GetCacheRectList() const { return m_CacheRectList; }
  const VekZMapping2& GetCacheMapping() const { return m_CacheMapping; }
  uint8_t IsCacheLocked() const { return m_bCacheLocked; }

  // Pixels of the placeholder, in memory order blue, green, red, alpha.
  static const unsigned char kFrameColor[4];
  static const unsigned char kInsideColor[4];

 protected:
  // Installs a buffer as the cache (registered, stamped); the object owns it.
  void InstallCache(VekZTccb* cache) const;
  // Locks the cache for the pass.
  void LockCache() const;

  mutable VekZRectList m_CacheRectList;
  mutable VekZMapping2 m_CacheMapping;
  mutable uint8_t m_bCacheLocked = 0;
  mutable uint8_t m_bCacheForDisplay = 0;
  mutable VekZTccb* m_pCacheTccb = nullptr;
  unsigned char* m_pText = nullptr;
  unsigned char m_bCacheAllFirstRendering = 0;
  // The cache buffer's section; every replacement is made in it. Dispose requests come under
  // its lock.
  VekZTccbSection* m_pCacheSection = nullptr;
};

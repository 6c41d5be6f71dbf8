// The copy pen's develop-chain stage.
//
// VekEISFilterCopyPenBase is a cache stage: the cache base fills its buffer from the source
// and then hands the new rectangle to ExecFilteringCache, which works on it in place. The
// base on its own copies the region one third of the image up and left into the middle
// third; it is the frame that VekEISFilterCopyPen fills with the strokes of a copy-pen table
// (VekZPixelCopyMgr, VekZ/copypen): every target pixel inside the rectangle becomes the
// weighted blend (4096 = the whole value) of its source pixels as the chain below the stage
// delivers them, read from the manager's private copy of the source.
//
// Keys: the stage's key folds the table's key and the develop's half-resolution factor into
// its source's key. After the strokes changed it names the previous strokes' output as the
// reusable result and the blocks whose records differ as the area to compute again.
//
// Threads: SetPixelCopyParam runs while the chain is rebuilt, never while it is read; it
// swaps the manager under the holder's lock. ExecFilteringCache and GetSrcImage run in the
// thread that fills the cache, under the cache lock; the manager is not locked further.
//
// Statuses are signed 16-bit: 0, -1 for this stage's own failures, or a callee's status.
#pragma once

#include <cstdint>

#include "VekEImageServerFilterCache.h"
#include "VekZCacheManKey.h"
#include "VekZObjContainer.h"
#include "VekZPixelCopyMgr.h"

class VekEISFilterCopyPenBase : public VekEImageServerFilterCache {
 public:
  enum : int32_t { kObjectType = 3840 };

  int32_t GetObjectType() const override;
  // The source's key with the object type folded in. Any change below the stage makes its
  // whole output stale: a reuse key the source offers comes back as 0 with the image
  // rectangle as the area.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* reuseKey, VekZRect* area) const override;
  uint8_t IsFilteringCache() const override;
  // Copies the region one third of the valid rectangle up and left of the middle third into
  // the part of the middle third inside rect. 0, or the failing step's status.
  int16_t ExecFilteringCache(VekZTccb* tccb, const _VEKZRECT& rect, VekZProgress* progress) const override;

  // Pulls rect from the source line by line into tccb at the same place. -1 without source
  // or buffer (or when a line buffer cannot be made), else the first failing step's status.
  int16_t GetSrcImage(VekZTccb* tccb, const _VEKZRECT& rect, VekZProgress* progress);
};

class VekEISFilterCopyPen : public VekEISFilterCopyPenBase {
 public:
  VekEISFilterCopyPen() = default;
  ~VekEISFilterCopyPen() override = default;

  // Gives the stage its strokes: a new manager for current at the factor, the stage's key,
  // and, when previous holds strokes, the previous key and the area (at the develop's
  // resolution) in which the two tables differ. Returns 0; a table the manager cannot use
  // shows on the first fill.
  int16_t SetPixelCopyParam(const VekZPixelCopyParam& current, const VekZPixelCopyParam& previous, int32_t factor);

  // The source's answer with this stage's strokes folded in (see the class comment): the
  // source's status; key, reuseKey and area are left to the source without a manager.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* reuseKey, VekZRect* area) const override;
  // Blends every target pixel of the strokes inside rect (6-byte pixels; other pixel sizes
  // are left as they are). tccb must hold the source's pixels of rect, as the cache base
  // leaves it: a target block whose source blocks hold no target and lie inside rect reads
  // them there instead of copying them into the manager's source image first. 0; 1 when
  // progress asked to stop (the cache then keeps nothing of the fill); -1 without manager,
  // or the failing step's status; the buffer may then be partly done.
  int16_t ExecFilteringCache(VekZTccb* tccb, const _VEKZRECT& rect, VekZProgress* progress) const override;

  VekZCacheManKey GetKey() const { return m_Key; }
  VekZCacheManKey GetPreviousKey() const { return m_PreviousKey; }
  _VEKZRECT GetChangedArea() const { return m_ChangedArea; }
  VekZPixelCopyMgr* GetManager() const { return m_spMgr.PeekContents(); }

  // When set, the third channel of every blended pixel is damped to 70 % and lifted by a
  // fixed offset, which marks the copied pixels for inspection. Read without a lock.
  static uint8_t m_sDiffMode;
  // When set, each target block is blended record by record through the manager, the form
  // the blending loop replaced (same pixels; kept to compare the two). 0 by default; read
  // without a lock.
  static uint8_t m_sPlainBlend;

 private:
  VekZObjContainer<VekZPixelCopyMgr> m_spMgr;
  VekZCacheManKey m_Key;
  VekZCacheManKey m_PreviousKey;
  _VEKZRECT m_ChangedArea{0, 0, 0, 0};
};

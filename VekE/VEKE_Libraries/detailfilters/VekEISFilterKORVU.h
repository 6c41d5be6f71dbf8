// VekEISFilterKORVU: the gain-map stage. At its first open it reads the whole source image
// (pixel format 48), scales it to 0..8191 by the white value through the colour matrix, has
// the gain-map plug-in (VekEKORVU, reached through VekEKORVUHostServices) compute raw gains,
// and keeps the map min(3 x raw + 8192, 65535) for the stage's life; every pull serves rows of
// that map as a one-channel image of pixel format 16 (8192 stands for a gain of 1), the
// columns and rows outside the image repeating the map's edge. Stages of different chains with
// one cache key share one map through the global gain-map cache.
//
// Statuses: 0; 1 when the user cancelled (while the plug-in worked or while waiting for the
// cache); -1 for this stage's own failures (no source, no plug-in, memory, a pull outside the
// open rows); the source's and the plug-in's statuses unchanged.
// Threads: a pull (open to close) belongs to one thread (m_semOpen, recursive); the map is
// made under m_semGainMap; IsMadeGainMap never waits. Setters run before the first open.
#pragma once

#include <cstdint>

#include "VekEGlobalGainMapCacheElement.h"
#include "VekEImageServerFilter.h"
#include "VekZBlockSemaphore.h"
#include "VekZBuffer.h"
#include "VekZCacheMan.h"
#include "VekZMatrix3.h"
#include "VekZObjContainer.h"
#include "VekZSemaphore.h"
#include "VekZTypes.h"

class VekEISFilterKORVU : public VekEImageServerFilter {
 public:
  VekEISFilterKORVU();
  // Frees the map and lets both cache holders go.
  ~VekEISFilterKORVU() override;

  int32_t GetObjectType() const override { return 3230; }
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override { return VekEImageTypeDefine::PF_16; }
  int32_t GetPixelBits() const override { return 16; }
  int32_t GetPixelBytes() const override { return 2; }
  bool IsOverheadPartialGet() const override { return false; }
  // Makes the map (or takes it from the global cache) when there is none, then starts a pull
  // over rect (null: the valid rectangle; not clipped). 0, 1 when cancelled, or a failure; on
  // any non-zero return nothing stays open.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // The next row of the pull: (right - left) gains. -1 without a map or after the last row; 1
  // when the user cancelled; a null dst only counts the row.
  int16_t GetLine(void* dst) override;
  // Ends the pull: the progress's status.
  int16_t CloseSequentialRead() override;
  // The source's keys, then (object type, the nine matrix coefficients, the white value)
  // folded into the key and, when it is in use, the area key (the area is not changed).
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
  // Pixel format 48 only (-1, the source kept); null detaches (0).
  int16_t SetSrc(VekEImageServer* src) override;

  // Stored as given; below 1 the source's green maximum is used. 0.
  int16_t SetWhiteValue(int32_t white);
  // Copies the matrix (the identity for null). 0.
  int16_t SetColorMatrix(const _VEKZMATRIX3* matrix);
  // The global cache to share maps through (null: none; not owned). 0.
  int16_t SetGlobalCache(VekZCacheMan<VekEGlobalGainMapCacheElement>* cache);
  // Whether this stage holds a map (and is not making one), or the global cache holds a
  // finished one under this stage's key. Never waits: false while another thread pulls.
  bool IsMadeGainMap() const;
  // Reads rect of the source into pixels (rows one after the other): 0 or the first failure.
  int16_t ReadIntoDIB(_VEKZPIXEL48* pixels, const VekZRect& rect, VekZProgress* progress);

  // The server when its object type is 3230, else null.
  static VekEISFilterKORVU* Cast(VekEImageServer* server);
  static const VekEISFilterKORVU* Cast(const VekEImageServer* server);

  // ---- members ----
  _VEKZRECT m_ImageRect{0, 0, 0, 0};  // the source's image rectangle at the last open
  _VEKZRECT m_OpenRect{0, 0, 0, 0};   // the rectangle of the current pull
  VekZBuffer<unsigned short> m_GainMap;  // width x height of m_ImageRect; empty until made
  int32_t m_LineCount = 0;
  int32_t m_WhiteValue = 0;
  _VEKZMATRIX3 m_ColorMatrix;
  VekZCacheMan<VekEGlobalGainMapCacheElement>* m_pGlobalGainMapCache = nullptr;
  VekZObjContainer<VekEGlobalGainMapCacheElement> m_CacheElement;         // during an open
  VekZObjContainer<VekEGlobalGainMapCacheElement>::Modify m_CacheElementModify;  // while making its map
  mutable VekZBlockSemaphore m_semOpen;
  mutable VekZSemaphore m_semGainMap;

  // Waits for another stage making the cached map: this many 10 ms waits, then works alone.
  static constexpr int32_t kCacheWaits = 301;

 private:
  // The map of m_ImageRect into m_GainMap (m_semGainMap held): 0 or a failure (no map then).
  int16_t MakeGainMap(VekZProgress* progress);
  // Takes the map from the global cache, or enters an entry this stage will fill: 0, or 1
  // when cancelled while waiting.
  int16_t UseGlobalCache(VekZProgress* progress);
  void ReleaseCacheElement();
};

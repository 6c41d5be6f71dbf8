// VekEISFilterMultiplexer: lets several readers share what one source delivers, so that the
// source and everything before it run once per rectangle. The root is linked to the shared
// source and keeps what has been read in its tiled cache (VekEImageServerFilterCache).
// GetMultiplexedIS makes readers; each reader's source is the root. When a reader opens a
// rectangle, the root's cache is filled for it (only the part not cached yet is read from the
// source) and the reader serves its lines from a page-sharing duplicate of the root's buffer.
// A root read directly acts as its own reader.
//
// Statuses: 0, -1 for this stage's own failures, 1 when the progress receiver asks to stop,
// a callee's failure unchanged.
// Threads: readers may be read on different threads at once. The root's fill lock serialises
// filling and duplicating; after that a reader reads its duplicate without any lock on the
// root. Each reader's read lock belongs to the thread that opened it, from open to close
// (recursive: the same thread may nest).
#pragma once

#include <cstdint>

#include "VekEImageServerFilterCache.h"
#include "VekZBlockSemaphore.h"
#include "VekZObjContainer.h"
#include "VekZTccb.h"
#include "VekZTccbPixelsIO.h"

class VekEISFilterMultiplexer : public VekEImageServerFilterCache {
 public:
  VekEISFilterMultiplexer() = default;
  // Ends the pixel reader, lets the duplicate and the root go, then the cache's destruction.
  ~VekEISFilterMultiplexer() override;

  int32_t GetObjectType() const override { return 3810; }
  // Fills the root's cache for the rectangle (null: the valid rectangle, not clipped) and
  // serves it from a duplicate. 0 with the read lock and the progress kept; otherwise the
  // failure with nothing held.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // The next line (null dst skips it). -1 when not open; the reader's failure; else the
  // progress report (1 to stop).
  int16_t GetLine(void* dst) override;
  // -1 when not open; else the pixel reader's failure or the progress end's status. Always
  // releases one level of the read lock.
  int16_t CloseSequentialRead() override;

  // A new reader of the root (asked of a reader, the request goes to its root) into holder:
  // 0, or -1 for a null holder, no memory or a refused link (the holder then unchanged).
  int16_t GetMultiplexedIS(VekZObjContainer<VekEISFilterMultiplexer>* holder);
  // Fills the root's cache for rect and puts a page-sharing duplicate of its buffer into
  // holder (released first). 0; -1 without a buffer or duplicate (holder then empty); the
  // root's block-read failure unchanged (holder untouched). Takes the root's fill lock.
  int16_t ReadAndGetCache(const _VEKZRECT& rect, VekZProgress* progress, VekZObjContainer<VekZTccb>* holder);

  // The server when its object type is 3810, else null.
  static VekEISFilterMultiplexer* Cast(VekEImageServer* server);
  static const VekEISFilterMultiplexer* Cast(const VekEImageServer* server);

  // ---- members ----
  VekZObjContainer<VekEISFilterMultiplexer> m_Root;  // a reader's root; empty in a root
  VekZBlockSemaphore m_FillLock;                      // taken on the root
  VekZObjContainer<VekZTccb> m_Duplicate;             // held from open to close
  VekZTccbPixelsIO m_Reader;                          // lines of the duplicate
  int32_t m_LineCounter = 0;
  VekZBlockSemaphore m_MuxReadLock;                   // the opening thread's, open to close
};

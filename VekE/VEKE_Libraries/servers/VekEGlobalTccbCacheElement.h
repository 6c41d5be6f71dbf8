// VekEGlobalTccbCacheElement: the content of one entry of the process-wide global tile cache
// (VekECacheMan<VekEGlobalTccbCacheElement>): a tiled buffer holding part of the output of one
// chain of image servers and the rectangles of that buffer that hold valid pixels. Cache
// servers find, create, fill and re-key elements by the cache key of their chain; the global
// cache writes an element to its file and reads it back on a miss.
//
// File form (every integer signed 32-bit little-endian; no signature, version or padding):
//   n (> 0), bytes per pixel, then n records of left, right, top, bottom followed by the
//   rectangle's pixels, rows from top to bottom, each pixel as the buffer stores it.
// The rectangles written are the valid area united into non-overlapping pieces.
//
// Threads: an element is changed only by whoever holds its modification lock (a
// VekZObjContainer<VekEGlobalTccbCacheElement>::Modify); Write and Read keep no state.
#pragma once

#include <atomic>
#include <cstdint>

#include "VekZObjContainer.h"
#include "VekZObjContents.h"
#include "VekZRectList.h"

class VekYPathSpecA;
class VekZTccb;

class VekEGlobalTccbCacheElement : public VekZObjContents {
 public:
  // Empty valid area, no tiled buffer.
  VekEGlobalTccbCacheElement() = default;
  // Lets the tiled buffer go (under its holder's lock).
  ~VekEGlobalTccbCacheElement() override;
  VekEGlobalTccbCacheElement(const VekEGlobalTccbCacheElement&) = delete;
  VekEGlobalTccbCacheElement& operator=(const VekEGlobalTccbCacheElement&) = delete;

  // Writes the element into the file of the path. The bytes go to a new temporary file
  // beside it which is then renamed over it, so a failed write leaves the file as it was
  // and no bytes of an older, longer file survive. 0; -1 for no element, no tiled buffer or
  // an empty valid area; a storage, file or rename status.
  static int16_t Write(const VekYPathSpecA& path, VekEGlobalTccbCacheElement* element);
  // Builds a new element from the file and puts it into the holder (whose previous contents
  // are released). The file is hostile: the count, the pixel size and every rectangle are
  // checked against the file's length before a buffer is made or a pixel read. 0; -1 for no
  // holder or a malformed file; an open or storage status. On failure the holder is left as
  // it was.
  static int16_t Read(const VekYPathSpecA& path, VekZObjContainer<VekEGlobalTccbCacheElement>* holder);

  VekZRectList m_ValidArea;             // rectangles of the buffer that hold valid pixels
  VekZObjContainer<VekZTccb> m_Tccb;    // the cached pixels; may be empty
  // Set by the one who publishes an empty element it is about to fill, cleared when it lets
  // the element go; while set, others that lock the still-empty element wait instead of
  // filling it a second time. Not part of the file form.
  std::atomic<uint8_t> m_bBeingFilled{0};
};

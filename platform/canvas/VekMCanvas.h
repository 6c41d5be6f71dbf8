// The block canvas: a width × height picture of 32-bit pixels (bytes A, R, G, B) kept in
// equal rectangular blocks wherever a subclass likes. The base turns block locking into
// row, column and rectangle runs with clipping, copies whole canvases, converts pixel
// layouts and draws the canvas scaled into a port one block at a time.
//
// Contract for subclasses: every LockBlock is followed by one UnlockBlock of the same number,
// also when LockBlock answered null; a block written is dirtied before it is unlocked.
// A canvas is used by one thread at a time.
#pragma once

#include <cstdint>

#include "CRect.h"
#include "PowerPlant.h"
#include "QuickDraw.h"
#include "VekMGWorld32.h"

class VekMCallBackReceiver {
 public:
  virtual ~VekMCallBackReceiver() = default;
  // Progress: items done of total; answers whether to go on.
  virtual bool ReceiveCallBack(int32_t done, int32_t total, int32_t refCon) = 0;
};

class VekMCanvas {
 public:
  virtual void* LockBlock(uint32_t block) const = 0;
  virtual void UnlockBlock(uint32_t block) const = 0;
  virtual ~VekMCanvas() = default;
  virtual void Initialize(uint32_t width, uint32_t height) = 0;
  virtual void Dispose() = 0;
  virtual bool IsEmpty() const = 0;
  virtual void Serialize(LStream& stream) const = 0;
  virtual void Realize(LStream& stream) = 0;
  // By default a generic copy (Copy with this canvas as destination).
  virtual VekMCanvas& operator=(const VekMCanvas& source);
  // Runs of 4-byte canvas pixels; what lies outside the canvas reads as 0 and is not written.
  virtual void GetPixels(int32_t x, int32_t y, int32_t count, void* destination) const;
  virtual void SetPixels(int32_t x, int32_t y, int32_t count, const void* source);
  virtual void GetPixelsVertical(int32_t x, int32_t y, int32_t count, void* destination) const;
  virtual void SetPixelsVertical(int32_t x, int32_t y, int32_t count, const void* source);
  // Row bytes 0: width of the rectangle × 4.
  virtual void GetPixelsRect(const CRect16& rect, void* buffer, int32_t rowBytes) const;
  virtual void SetPixelsRect(const CRect16& rect, const void* buffer, int32_t rowBytes);
  // Draws the canvas scaled into destination of the port (the current port without one),
  // clipped by the current port's clip region and the mask. Throws LException('nilP') when
  // a block cannot be locked.
  virtual void CopyImage(CGrafPtr port, const Rect& destination, int16_t mode, RgnHandle mask,
                         VekMCallBackReceiver* receiver, int32_t refCon) const;
  virtual uint32_t GetBlockWidth() const = 0;
  virtual uint32_t GetBlockHeight() const = 0;
  virtual uint32_t GetBlockCount_X() const = 0;
  virtual uint32_t GetBlockCount_Y() const = 0;
  virtual uint32_t GetBlockRowBytes() const = 0;
  // Copies a block into the world's first rows (the world is at least one block large).
  virtual void GetBlock(uint32_t block, VekMGWorld32& world) const;
  virtual void DirtyBlock(uint32_t block, bool dirty) = 0;

  uint32_t GetWidth() const { return m_width; }
  uint32_t GetHeight() const { return m_height; }
  CRect16 GetBounds() const { return CRect16(0, 0, int16_t(m_width), int16_t(m_height)); }
  uint32_t PositionToBlockNumber(uint32_t x, uint32_t y) const;
  CRect16 BlockNumberToRect(uint32_t block) const;

  // Converts a run between the four layouts (A = 255 where the source has none).
  static void ConvertPixelMapping(ETransType sourceType, const void* source, ETransType destinationType,
                                  void* destination, int32_t count);
  // Destination becomes a copy of the source; on any exception the destination is disposed.
  static void Copy(const VekMCanvas& source, VekMCanvas& destination);

 protected:
  uint32_t m_width = 0;
  uint32_t m_height = 0;
};

// Keeps one block locked for a scope.
class StBlockLocker {
 public:
  explicit StBlockLocker(const VekMCanvas& canvas) : m_canvas(canvas) {}
  ~StBlockLocker() { UnlockBlock(); }
  void* LockBlock(uint32_t block);
  void UnlockBlock();
  void* GetLockedBlockAddr() const { return m_locked ? m_address : nullptr; }

 private:
  const VekMCanvas& m_canvas;
  bool m_locked = false;
  void* m_address = nullptr;
  uint32_t m_block = 0;
};

// The paged canvas: blocks of 32 × 32 pixels, each one 4096-byte block of the block memory
// (VekMVirtualMemory). BeginUseCanvas installs the block pool that all paged canvases share
// and must come first; EndUseCanvas deletes it, after every paged canvas is disposed of.
#pragma once

#include <cstdint>

#include "VekMCanvas.h"
#include "VekMVirtualMemory.h"

class VekMCanvas_VM : public VekMCanvas {
 public:
  VekMCanvas_VM() = default;
  VekMCanvas_VM(const VekMCanvas_VM& other) : VekMCanvas() { *this = other; }
  ~VekMCanvas_VM() override;
  using VekMCanvas::operator=;
  VekMCanvas_VM& operator=(const VekMCanvas_VM& other) {
    *this = static_cast<const VekMCanvas&>(other);
    return *this;
  }
  // A paged source is duplicated block for block; any other canvas is copied generically.
  VekMCanvas& operator=(const VekMCanvas& source) override;

  void* LockBlock(uint32_t block) const override;
  void UnlockBlock(uint32_t block) const override;
  // Throws what the block memory throws ('nilP' without a pool).
  void Initialize(uint32_t width, uint32_t height) override;
  void Dispose() override;
  bool IsEmpty() const override { return m_memory == nullptr; }
  // Width, height, block counts across and down (32-bit big-endian), then the block memory.
  void Serialize(LStream& stream) const override;
  // Throws LException('asrt') for block counts that do not fit the size or a block memory
  // of another count, and what the stream throws. Another block size: empty canvas that
  // keeps the saved width and height.
  void Realize(LStream& stream) override;
  uint32_t GetBlockWidth() const override { return 32; }
  uint32_t GetBlockHeight() const override { return 32; }
  uint32_t GetBlockCount_X() const override { return m_countX; }
  uint32_t GetBlockCount_Y() const override { return m_countY; }
  uint32_t GetBlockRowBytes() const override { return 128; }
  void DirtyBlock(uint32_t block, bool dirty) override;

  // Installs the pool: fraction of the available memory (capped, see SetPoolCapBytes), or
  // half the temporary memory when preferred and larger.
  static void BeginUseCanvas(double fraction, bool preferTemporaryMemory);
  static void EndUseCanvas();
  // The largest pool BeginUseCanvas makes (1 GiB unless set).
  static void SetPoolCapBytes(uint64_t bytes);

 private:
  uint32_t m_countX = 0;
  uint32_t m_countY = 0;
  VekMVirtualMemory* m_memory = nullptr;
};

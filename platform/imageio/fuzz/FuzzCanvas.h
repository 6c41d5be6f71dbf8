// The canvas the import fuzzers draw into: pixels in memory, blocks of 64 × 64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "VekMCanvas.h"

namespace importfuzz {

// The pixel budget of the fuzzers whose readers take any frame from a few header bytes: a
// megapixel passes and fails often enough, and each input stays quick under the sanitizer
// (whose bookkeeping of a large block costs in proportion to its size).
constexpr uint64_t kFuzzCanvasBudget = 1u << 20;

// A canvas in memory; by default refuses images whose blocks hold more than 16 Mpixels, as
// a real canvas would run out.
class FuzzCanvas : public VekMCanvas {
 public:
  // maxPixels: images whose blocks hold more are refused with memFullErr (0: no limit of its
  // own).
  explicit FuzzCanvas(uint64_t maxPixels = 16u << 20) : m_maxPixels(maxPixels) {}
  using VekMCanvas::operator=;
  void* LockBlock(uint32_t block) const override { return m_pixels.get() + size_t(block) * 64 * 64 * 4; }
  void UnlockBlock(uint32_t) const override {}
  void Initialize(uint32_t w, uint32_t h) override {
    // Whole blocks are what the canvas holds: a wide, short image takes a row of them.
    const uint64_t held = (uint64_t(w) + 63) / 64 * ((uint64_t(h) + 63) / 64) * 64 * 64;
    if (m_maxPixels && held > m_maxPixels) throw LException(memFullErr);
    m_width = w;
    m_height = h;
    // Zeroed by calloc: a large block comes from the system already zero, so only the pages
    // the reader writes cost anything (a small file claiming a large frame stays quick).
    const size_t bytes = size_t(GetBlockCount_X()) * GetBlockCount_Y() * 64 * 64 * 4;
    m_pixels.reset(bytes ? static_cast<uint8_t*>(std::calloc(bytes, 1)) : nullptr);
    if (bytes && !m_pixels) throw LException(memFullErr);
  }
  void Dispose() override { m_pixels.reset(); }
  bool IsEmpty() const override { return !m_pixels; }
  void Serialize(LStream&) const override {}
  void Realize(LStream&) override {}
  uint32_t GetBlockWidth() const override { return 64; }
  uint32_t GetBlockHeight() const override { return 64; }
  uint32_t GetBlockCount_X() const override { return (m_width + 63) / 64; }
  uint32_t GetBlockCount_Y() const override { return (m_height + 63) / 64; }
  uint32_t GetBlockRowBytes() const override { return 256; }
  void DirtyBlock(uint32_t, bool) override {}

 private:
  uint64_t m_maxPixels;
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t[], Free> m_pixels;
};

}  // namespace importfuzz

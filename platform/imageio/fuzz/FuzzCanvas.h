// The canvas the import fuzzers draw into: pixels in memory, blocks of 64 × 64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "VekMCanvas.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define IMPORTFUZZ_ASAN 1
#endif
#endif

namespace importfuzz {

// Pixel memory kept from one input to the next. A fresh block of a megapixel costs its pages'
// first touches and, freed, the sanitizer's unmapping: most of an input's time. One spare block
// (up to kKeepBytes) is kept and zeroed for each image; what lies past the image and the spare
// itself are poisoned for the address sanitizer, as a block of the image's size would end there.
class KeptPixels {
 public:
  static constexpr size_t kKeepBytes = size_t(16) << 20;

  // A zeroed block of at least bytes (> 0), or null.
  static uint8_t* Take(size_t bytes, size_t* capacity) {
    Spare& s = TheSpare();
    uint8_t* block = nullptr;
    if (s.block && s.capacity >= bytes) {
      block = s.block;
      *capacity = s.capacity;
      s.block = nullptr;
      s.capacity = 0;
      Unpoison(block, bytes);
      std::memset(block, 0, bytes);
      Poison(block + bytes, *capacity - bytes);
      return block;
    }
    block = static_cast<uint8_t*>(std::calloc(bytes, 1));
    *capacity = block ? bytes : 0;
    return block;
  }
  // Gives a block back: it becomes the spare when larger than the spare, else it is freed.
  static void Give(uint8_t* block, size_t capacity) {
    if (!block) return;
    Spare& s = TheSpare();
    if (capacity > kKeepBytes || capacity <= s.capacity) {
      Unpoison(block, capacity);
      std::free(block);
      return;
    }
    if (s.block) {
      Unpoison(s.block, s.capacity);
      std::free(s.block);
    }
    Poison(block, capacity);
    s.block = block;
    s.capacity = capacity;
  }

 private:
  struct Spare {
    uint8_t* block = nullptr;
    size_t capacity = 0;
  };
  static Spare& TheSpare() {
    static Spare spare;
    return spare;
  }
  static void Poison(uint8_t* p, size_t n) {
#ifdef IMPORTFUZZ_ASAN
    if (n) __asan_poison_memory_region(p, n);
#else
    (void)p;
    (void)n;
#endif
  }
  static void Unpoison(uint8_t* p, size_t n) {
#ifdef IMPORTFUZZ_ASAN
    if (n) __asan_unpoison_memory_region(p, n);
#else
    (void)p;
    (void)n;
#endif
  }
};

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
  ~FuzzCanvas() override { Release(); }
  FuzzCanvas(const FuzzCanvas&) = delete;
  FuzzCanvas& operator=(const FuzzCanvas&) = delete;
  using VekMCanvas::operator=;
  void* LockBlock(uint32_t block) const override { return m_pixels + size_t(block) * 64 * 64 * 4; }
  void UnlockBlock(uint32_t) const override {}
  void Initialize(uint32_t w, uint32_t h) override {
    // Whole blocks are what the canvas holds: a wide, short image takes a row of them.
    const uint64_t held = (uint64_t(w) + 63) / 64 * ((uint64_t(h) + 63) / 64) * 64 * 64;
    if (m_maxPixels && held > m_maxPixels) throw LException(memFullErr);
    Release();
    m_width = w;
    m_height = h;
    const size_t bytes = size_t(GetBlockCount_X()) * GetBlockCount_Y() * 64 * 64 * 4;
    if (!bytes) return;
    m_pixels = KeptPixels::Take(bytes, &m_capacity);
    if (!m_pixels) throw LException(memFullErr);
  }
  void Dispose() override { Release(); }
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
  void Release() {
    KeptPixels::Give(m_pixels, m_capacity);
    m_pixels = nullptr;
    m_capacity = 0;
  }

  uint64_t m_maxPixels;
  uint8_t* m_pixels = nullptr;
  size_t m_capacity = 0;
};

}  // namespace importfuzz

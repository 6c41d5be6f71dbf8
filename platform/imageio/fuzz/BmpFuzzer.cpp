// Reads arbitrary bytes as a bitmap: a refusal or an image, never a crash or a read past the data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "VekMBmp.h"

namespace {

// A canvas in memory; refuses images beyond 16 Mpixels as a real canvas would run out.
class BmpFuzzCanvas : public VekMCanvas {
 public:
  using VekMCanvas::operator=;
  void* LockBlock(uint32_t block) const override { return const_cast<uint8_t*>(&m_pixels[size_t(block) * 64 * 64 * 4]); }
  void UnlockBlock(uint32_t) const override {}
  void Initialize(uint32_t w, uint32_t h) override {
    if (uint64_t(w) * h > (16u << 20)) throw LException(memFullErr);
    m_width = w;
    m_height = h;
    m_pixels.assign(size_t(GetBlockCount_X()) * GetBlockCount_Y() * 64 * 64 * 4, 0);
  }
  void Dispose() override { m_pixels.clear(); }
  bool IsEmpty() const override { return m_pixels.empty(); }
  void Serialize(LStream&) const override {}
  void Realize(LStream&) override {}
  uint32_t GetBlockWidth() const override { return 64; }
  uint32_t GetBlockHeight() const override { return 64; }
  uint32_t GetBlockCount_X() const override { return (m_width + 63) / 64; }
  uint32_t GetBlockCount_Y() const override { return (m_height + 63) / 64; }
  uint32_t GetBlockRowBytes() const override { return 256; }
  void DirtyBlock(uint32_t, bool) override {}

 private:
  std::vector<uint8_t> m_pixels;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LDataStream s(data, int32_t(size));
  BmpFuzzCanvas canvas;
  try {
    VekMImporter_Bmp(s, canvas).Execute();
  } catch (const LException&) {
  }
  return 0;
}

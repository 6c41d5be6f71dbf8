// Reads arbitrary bytes as a picture in memory: a refusal or an image, never a crash.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "MacMemory.h"
#include "VekMPict.h"

namespace {

class PictFuzzCanvas : public VekMCanvas {
 public:
  using VekMCanvas::operator=;
  void* LockBlock(uint32_t block) const override { return const_cast<uint8_t*>(&m_pixels[size_t(block) * 64 * 64 * 4]); }
  void UnlockBlock(uint32_t) const override {}
  void Initialize(uint32_t w, uint32_t h) override {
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
  // A small heap: huge frames are refused as the machine's heap would refuse them.
  quickdraw::SetHeapBytesAvailable(16 << 20);
  LDataStream s(data, int32_t(size));
  PictFuzzCanvas canvas;
  try {
    VekMImporter_Pict(s, canvas).Execute();
  } catch (const LException&) {
  }
  return 0;
}

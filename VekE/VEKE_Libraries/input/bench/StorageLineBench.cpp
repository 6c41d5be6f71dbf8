// Line reads through the storage input's sequential protocol (window, progress, profiler
// sections, the reader's virtual call) over a 24-megapixel 8-bit RGB image held in memory,
// against memcpy of the same bytes in the same run. Machines are shared: compare ratios.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "VekEHostServices.h"
#include "VekEImageInfo.h"
#include "VekEImageServerInputStorage.h"
#include "VekZStorageMemory.h"

namespace {

// Times two ways of moving the same 72,000,000 pixel bytes: a plain memcpy of each row, and line
// reads through the storage input's sequential protocol. MemoryRowsInput supplies the innermost
// step, itself a memcpy, so the gap between the two times is what the protocol around it costs.
// After one Open, main alternates the two measurements for five rounds and keeps the shortest time
// of each. Every sequential read is opened and closed within its round, and the prototype is
// registered before the input opens.
typedef std::chrono::steady_clock StorageLineClock;
constexpr int32_t kStorageLineWidth = 6000, kStorageLineHeight = 4000;
constexpr double kStorageLineGoal = 0.3;  // goal: uncompressed line reads at 0.3 x memcpy

// Rows are copied straight out of the memory storage's block.
class MemoryRowsInput : public VekEImageServerInputStorage {
 public:
  // Borrows the pixels without owning them, so the buffer must outlive the input and whatever
  // NewMySelf makes from it. In main the vector is declared before the input and is therefore
  // destroyed after it.
  explicit MemoryRowsInput(const unsigned char* pixels) : m_pPixels(pixels) {}
  // The close belongs in this destructor: once a base destructor runs, virtual calls no longer
  // reach the overrides of this class.
  ~MemoryRowsInput() override { CloseFile(); }
  VekEImageServerInput* NewMySelf() const override { return new MemoryRowsInput(m_pPixels); }
  // Reports a fixed picture whatever format is asked for, and leaves the storage unread.
  int16_t OpenInternal(VekZStorage*, _PIXEL_FORMAT, _PIXEL_FORMAT* format, _VEKZRECT* rect, _VEKZPIXEL64* minimum,
                       _VEKZPIXEL64* maximum, VekEImageInfo*) override {
    *format = VekEImageTypeDefine::PF_24;
    *rect = VekZRect(0, 0, kStorageLineWidth, kStorageLineHeight);
    *minimum = _VEKZPIXEL64{0, 0, 0, 0};
    *maximum = _VEKZPIXEL64{255, 255, 255, 255};
    return 0;
  }
  int16_t GetLineInternal(VekZStorage*, void* dst, _PIXEL_FORMAT, const VekZRect& image, const VekZRect& seq,
                          const _VEKZPIXEL64&, const _VEKZPIXEL64&, int32_t line) override {
    const size_t row = static_cast<size_t>(image.Width()) * 3;
    std::memcpy(dst, m_pPixels + row * line + static_cast<size_t>(seq.left - image.left) * 3,
                static_cast<size_t>(seq.Width()) * 3);
    return 0;
  }
  int16_t CloseInternal() override { return 0; }
  const unsigned char* m_pPixels;
};

}  // namespace

int main() {
  VekEImageInfo prototype;
  VekEHostServices::SetImageInfoPrototype(&prototype);
  const size_t row = static_cast<size_t>(kStorageLineWidth) * 3;
  std::vector<unsigned char> pixels(row * kStorageLineHeight);
  // Keeps bits 11 to 18 of the product, so neighbouring bytes differ: index 0 gives 0 and index 1
  // gives 239.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 2654435761u >> 11);
  std::vector<unsigned char> line(row);
  unsigned char storageByte = 0;
  // Open takes a storage, but the overrides above ignore it, so one byte is enough.
  VekZStorageMemBrowse storage(&storageByte, 1);
  MemoryRowsInput input(pixels.data());
  if (input.Open(&storage, VekEImageTypeDefine::PF_CHOOSE) != 0) {
    std::printf("open failed\n");
    return 1;
  }
  double bestCopy = 1e9, bestRead = 1e9;
  uint64_t check = 0;
  for (int round = 0; round < 5; ++round) {
    auto from = StorageLineClock::now();
    for (int32_t y = 0; y < kStorageLineHeight; ++y) std::memcpy(line.data(), pixels.data() + row * y, row);
    // Adding a copied byte to the printed sum keeps the copies from being optimised away.
    check += line[row / 2];
    bestCopy = std::min(bestCopy, std::chrono::duration<double>(StorageLineClock::now() - from).count());
    from = StorageLineClock::now();
    // Opening and closing the sequential read fall inside the timed span, so their cost counts
    // against the lines.
    if (input.OpenSequentialRead(nullptr, nullptr) != 0) return 1;
    for (int32_t y = 0; y < kStorageLineHeight; ++y) {
      if (input.GetLine(line.data()) != 0) {
        std::printf("line read failed\n");
        return 1;
      }
    }
    input.CloseSequentialRead();
    check += line[row / 3];
    bestRead = std::min(bestRead, std::chrono::duration<double>(StorageLineClock::now() - from).count());
  }
  const double mpix = static_cast<double>(kStorageLineWidth) * kStorageLineHeight / 1e6;
  std::printf("memcpy of the same bytes: %.1f Mpixel/s\n", mpix / bestCopy);
  // Both times cover the same pixels, so copy time over read time is the speed ratio: 4 ms against
  // 10 ms gives 0.40.
  std::printf("line reads through the storage input: %.1f Mpixel/s  ratio to memcpy %.2f (goal >= %.2f)\n",
              mpix / bestRead, bestCopy / bestRead, kStorageLineGoal);
  std::printf("check %llu\n", static_cast<unsigned long long>(check));
  input.Close();
  // Drops the pointer to the local prototype before main destroys it.
  VekEHostServices::SetImageInfoPrototype(nullptr);
  return 0;
}

// The copy-pen stage reading a 24-megapixel 48-bit image whose strokes cover 5 % of it (a
// band 300 pixels wide over every row, each target blending three quarters of a source 1000
// pixels to its left into itself), beside one memcpy of the image's bytes, in the same run.
// Each run makes a new stage, so its cache, its manager and its source copy start empty.
// Machines are shared and noisy: compare ratios (memcpy time over the stage's time).
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ServerBenchPagedStore.h"
#include "ServerBenchSupport.h"
#include "VekEISFilterCopyPen.h"

namespace {

constexpr int32_t kCopyPenBenchWidth = 6000, kCopyPenBenchHeight = 4000;
constexpr int32_t kCopyPenBenchBandLeft = 2000, kCopyPenBenchBandWidth = 300, kCopyPenBenchShift = 1000;
constexpr int kCopyPenBenchRuns = 3;
constexpr double kCopyPenBenchGoal = 0.2;

// The benchmark's pixels read by rectangle (the stage pulls source blocks).
class CopyPenBenchSource : public serverbench::MemorySource {
 public:
  using serverbench::MemorySource::MemorySource;
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress*) override {
    m_Rect = CalcDefaultRect(rect, 0);
    m_Y = m_Rect.top;
    return 0;
  }
  int16_t GetLine(void* dst) override {
    const size_t bytes = static_cast<size_t>(GetPixelBytes());
    if (dst != nullptr && m_Y >= 0 && m_Y < m_Height && m_Rect.left >= 0 && m_Rect.right <= m_Width)
      std::memcpy(dst, m_Pixels.data() + (static_cast<size_t>(m_Y) * m_Width + m_Rect.left) * bytes,
                  static_cast<size_t>(m_Rect.right - m_Rect.left) * bytes);
    ++m_Y;
    return 0;
  }
  _VEKZRECT m_Rect{0, 0, 0, 0};
};

VekZPixelCopyParam CopyPenBenchTable() {
  VekZPixelCopyElmList list;
  for (int32_t y = 0; y < kCopyPenBenchHeight; ++y) {
    for (int32_t x = kCopyPenBenchBandLeft; x < kCopyPenBenchBandLeft + kCopyPenBenchBandWidth; ++x) {
      VekZPixelCopyElm e(VekZPoint(x, y));
      VekZPixelCopyElm::_VEKZPIXELCOPY_SOURCE source;
      source.x = x - kCopyPenBenchShift;
      source.y = y;
      source.weight = 3072;
      e.AddSrcElm(source);
      list.InsBottom(e);
    }
  }
  auto* table = new VekZPixelCopyMgr::VekZPixelCopyFastAccess;
  VekZPixelCopyParam param(table);
  if (table->Import(list, 1) != 0) param.ReleaseAndSet(static_cast<VekZPixelCopyMgr::VekZPixelCopyFastAccess*>(nullptr));
  return param;
}

// Every line of a new stage over the source (without table: the cache base alone, always
// through its cache); false when a step fails.
bool CopyPenBenchRead(VekEImageServer* source, const VekZPixelCopyParam* table, std::vector<unsigned char>* line,
                      uint64_t* check) {
  VekZObjContainer<VekEImageServerFilterCache> stage;
  if (table) {
    auto* pen = new VekEISFilterCopyPen;
    stage.ReleaseAndSet(pen);
    if (pen->SetPixelCopyParam(*table, VekZPixelCopyParam(), 1) != 0) return false;
  } else {
    stage.ReleaseAndSet(new VekEImageServerFilterCache);
    stage.PeekContents()->m_bAlwaysCache = 1;
  }
  if (stage.PeekContents()->SetSrc(source) != 0) return false;
  const size_t bytes = static_cast<size_t>(kCopyPenBenchWidth) * 6;
  line->resize(bytes);
  if (stage.PeekContents()->OpenSequentialRead(nullptr, nullptr) != 0) return false;
  int16_t st = 0;
  for (int32_t y = 0; y < kCopyPenBenchHeight && st == 0; ++y) {
    st = stage.PeekContents()->GetLine(line->data());
    *check += (*line)[static_cast<size_t>(kCopyPenBenchBandLeft + y % kCopyPenBenchBandWidth) * 6];
  }
  return stage.PeekContents()->CloseSequentialRead() == 0 && st == 0;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/tavrin-copypen-bench-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) return 1;
  const std::string folder = made;
  int status = 0;
  {
    const int64_t pixels = int64_t{kCopyPenBenchWidth} * kCopyPenBenchHeight;
    serverbench::PagedStore paged;
    if (!paged.Open(folder, static_cast<uint32_t>(3 * pixels * 6 / 4096) + 8192)) return 1;
    CopyPenBenchSource source(kCopyPenBenchWidth, kCopyPenBenchHeight, VekEImageTypeDefine::PF_48);
    std::vector<unsigned char> copy(source.m_Pixels.size());
    const double memcpySeconds = serverbench::BestOf(kCopyPenBenchRuns, [&] {
      std::memcpy(copy.data(), source.m_Pixels.data(), source.m_Pixels.size());
    });
    const VekZPixelCopyParam table = CopyPenBenchTable();
    if (!table.PeekContents()) return 1;
    std::printf("copy-pen stage on %d x %d 48-bit pixels, %d targets (%.1f %%), best of %d; memcpy %.1f ms\n",
                kCopyPenBenchWidth, kCopyPenBenchHeight, table.PeekContents()->m_ElmRecords,
                100.0 * table.PeekContents()->m_ElmRecords / static_cast<double>(pixels), kCopyPenBenchRuns,
                memcpySeconds * 1e3);
    uint64_t check = copy[12345];
    std::vector<unsigned char> line;
    const double baseSeconds = serverbench::BestOfChecked(
        kCopyPenBenchRuns, [&] { return CopyPenBenchRead(&source, nullptr, &line, &check); });
    std::printf("%-28s %8.1f Mpixel/s  ratio %.2f (no goal: the cache base the stage fills)\n", "cache base alone",
                static_cast<double>(pixels) / 1e6 / baseSeconds, memcpySeconds / baseSeconds);
    const double seconds = serverbench::BestOfChecked(
        kCopyPenBenchRuns, [&] { return CopyPenBenchRead(&source, &table, &line, &check); });
    if (seconds < 0) {
      std::printf("%-28s [stage failed]\n", "copy pen");
      status = 1;
    } else {
      std::printf("%-28s %8.1f Mpixel/s  ratio %.2f (goal >= %.2f)\n", "copy pen, 5 % strokes",
                  static_cast<double>(pixels) / 1e6 / seconds, memcpySeconds / seconds, kCopyPenBenchGoal);
    }
    std::printf("(check %llu)\n", static_cast<unsigned long long>(check));
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return status;
}

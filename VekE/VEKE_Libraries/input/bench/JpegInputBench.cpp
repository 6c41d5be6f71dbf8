// JPEG input line reads on a 6000 x 4000 picture (a gradient with noise, baseline 4:2:0 at
// quality 90, made in memory by libjpeg-turbo), measured in the same run as their anchors:
//  - streaming reads of every 32-bit line against libjpeg-turbo's 6b interface decoding the
//    same stream into BGRA lines (goal >= 0.5x, the codec's own goal against that path);
//  - reads out of the decoded-image cache (after the first read decoded the picture) against
//    memcpy of the same output bytes row by row (goal >= 0.3x).
// Best of three runs each. Machines are shared and noisy: compare ratios.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "JpegBenchPicture.h"
#include "ServerBenchPagedStore.h"
#include "ServerBenchSupport.h"
#include "VekEISInputJpeg.h"
#include "VekZStorageMemory.h"

namespace {

constexpr int32_t kJpegBenchW = 6000, kJpegBenchH = 4000;
constexpr int kJpegBenchRuns = 3;
constexpr double kJpegBenchStreamGoal = 0.5;
constexpr double kJpegBenchCacheGoal = 0.3;

double JpegBenchBest(const std::function<bool()>& work) { return serverbench::BestOfChecked(kJpegBenchRuns, work); }

class JpegBenchCachedInput : public VekEImageServerInputJpeg {
 public:
  JpegBenchCachedInput() { m_bUseDecodedCache = 1; }
};

bool JpegBenchReadAll(VekEImageServer* input, std::vector<uint8_t>* line, uint64_t* check) {
  if (input->OpenSequentialRead(nullptr, nullptr) != 0) return false;
  for (int32_t y = 0; y < kJpegBenchH; ++y) {
    if (input->GetLine(line->data()) != 0) return false;
    *check += (*line)[static_cast<size_t>(y % kJpegBenchW) * 4];
  }
  return input->CloseSequentialRead() == 0;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/veke-jpeginputbench-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) return 1;
  const std::string folder = made;
  const std::vector<uint8_t> jpeg = inputbench::JpegBenchEncode(kJpegBenchW, kJpegBenchH);
  if (jpeg.empty()) return 1;
  int rc = 0;
  {
    const size_t decodedBytes = static_cast<size_t>(kJpegBenchW) * kJpegBenchH * 3;
    const uint32_t frames = static_cast<uint32_t>(decodedBytes / 4096) + 4096;  // every page resident
    serverbench::PagedStore paged;
    if (!paged.Open(folder, frames, serverbench::PagedStore::kImageInfo)) return 1;
    {
      std::vector<uint8_t> line(static_cast<size_t>(kJpegBenchW) * 4);
      uint64_t check = 0;
      const double libjpeg = JpegBenchBest([&] { return inputbench::JpegBenchLibjpeg(jpeg, &line); });

      VekZStorageMemBrowse storage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
      VekZObjContainer<VekEImageServerInputJpeg> streaming(new VekEImageServerInputJpeg);
      bool ok = streaming.PeekContents()->Open(&storage, VekEImageTypeDefine::PF_32) == 0;
      const double stream = ok ? JpegBenchBest([&] { return JpegBenchReadAll(streaming.PeekContents(), &line, &check); })
                               : -1.0;
      streaming.PeekContents()->Close();

      VekZStorageMemBrowse storage2(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
      VekZObjContainer<JpegBenchCachedInput> cached(new JpegBenchCachedInput);
      ok = cached.PeekContents()->Open(&storage2, VekEImageTypeDefine::PF_32) == 0 &&
           JpegBenchReadAll(cached.PeekContents(), &line, &check);  // decodes into the cache
      const double hits = ok ? JpegBenchBest([&] { return JpegBenchReadAll(cached.PeekContents(), &line, &check); })
                             : -1.0;
      cached.PeekContents()->Close();

      std::vector<uint8_t> image(static_cast<size_t>(kJpegBenchW) * kJpegBenchH * 4, 0x5A);
      const double copy = serverbench::BestRowCopy(kJpegBenchRuns, image, &line, &check);

      if (libjpeg < 0 || stream < 0 || hits < 0) {
        std::printf("a read failed\n");
        rc = 1;
      } else {
        const double mpix = static_cast<double>(kJpegBenchW) * kJpegBenchH / 1e6;
        std::printf("libjpeg-turbo (6b interface) decode to BGRA lines: %.1f Mpixel/s\n", mpix / libjpeg);
        std::printf("JPEG input, streaming line reads: %.1f Mpixel/s  ratio %.2f (goal >= %.2f)\n", mpix / stream,
                    libjpeg / stream, kJpegBenchStreamGoal);
        std::printf("memcpy of the same bytes, row by row: %.1f Mpixel/s\n", mpix / copy);
        std::printf("JPEG input, decoded-image cache line reads: %.1f Mpixel/s  ratio %.2f (goal >= %.2f)\n",
                    mpix / hits, copy / hits, kJpegBenchCacheGoal);
        std::printf("check %llu\n", static_cast<unsigned long long>(check));
      }
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return rc;
}

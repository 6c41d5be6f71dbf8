// Line reads of a 24-megapixel image of 8-byte pixels through the tiled-buffer server,
// beside memcpy of the same bytes measured in the same run. Machines are shared and noisy:
// compare ratios.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ServerBenchPagedStore.h"
#include "ServerBenchSupport.h"
#include "VekEImageServerTccb.h"
#include "VekZTccb.h"
#include "VekZTccbPixelsIO.h"
#include "VekZTccbSection.h"

namespace {

// Fills a 6000 by 4000 image in a paged tile store, then times two jobs over the same 192,000,000
// bytes: one memcpy of the whole block, and a sequential read of every row through the server. The
// ratio printed is memcpy time over line-read time, so a larger figure is better for the server.
// The store, section and server live in inner scopes that end before the temporary folder is
// removed.
constexpr int32_t kLineW = 6000, kLineH = 4000, kLineBytes = 8;
constexpr int kLineRuns = 3;          // best of this many
constexpr double kLineGoal = 0.33;    // goal: a third of memcpy's rate

double LineBest(const std::function<bool()>& work) { return serverbench::BestOfChecked(kLineRuns, work); }

}  // namespace

int main() {
  char pattern[] = "/tmp/veke-linebench-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) return 1;
  const std::string folder = made;
  int rc = 0;
  {
    const size_t imageBytes = static_cast<size_t>(kLineW) * kLineH * kLineBytes;
    // 192,000,000 / 4096 is 46,875 pages; the 4096 spare frames bring the total to 50,971.
    const uint32_t frames = static_cast<uint32_t>(imageBytes / 4096) + 4096;  // every page resident
    serverbench::PagedStore paged;
    if (!paged.Open(folder, frames)) return 1;
    {
      VekZTccbSection& section = paged.Section();

      // The image: written once through an oriented writer.
      std::vector<uint64_t> row(kLineW);
      VekZTccb* image = section.CreateTccb(kLineBytes, nullptr, 0, -1, 1, nullptr);
      const _VEKZRECT all{0, 0, kLineW, kLineH};
      VekZTccbPixelsIO writer;
      if (image == nullptr || writer.BeginAccess(image, 1, 1, &all, 1) != 0) return 1;
      for (int32_t y = 0; y < kLineH; ++y) {
        // The row number fills the upper 32 bits. The product of x wraps modulo 2^32, so the XOR
        // changes the lower half only.
        for (int32_t x = 0; x < kLineW; ++x) row[x] = (uint64_t{static_cast<uint32_t>(y)} << 32) ^ (x * 2654435761u);
        if (writer.SetPixels(row.data()) != 0) return 1;
      }
      writer.EndAccess(nullptr);

      VekEImageServerTccb server;
      server.SetTccb(image, nullptr, nullptr, nullptr, nullptr, nullptr);
      // Must come after SetTccb, because the timed reads below still reach the image through the
      // server.
      VekEImageServer::DisposeTccbLocked(image);

      std::vector<unsigned char> src(imageBytes), dst(imageBytes);
      std::memset(src.data(), 0x5A, src.size());
      std::memset(dst.data(), 0, dst.size());  // both sides touched before timing
      const double copy = LineBest([&] {
        std::memcpy(dst.data(), src.data(), imageBytes);
        return true;
      });
      std::vector<unsigned char> line(static_cast<size_t>(kLineW) * kLineBytes);
      uint64_t check = 0;
      const double lines = LineBest([&] {
        if (server.OpenSequentialRead(nullptr, nullptr) != 0) return false;
        for (int32_t y = 0; y < kLineH; ++y) {
          if (server.GetLine(line.data()) != 0) return false;
          // One byte per row goes into a sum that is printed at the end, so the data read has a
          // visible use. With 4000 rows and 6000 columns the remainder is y itself, which keeps
          // the index inside the line.
          check += line[static_cast<size_t>(y % kLineW) * kLineBytes];
        }
        return server.CloseSequentialRead() == 0;
      });
      if (lines < 0) {
        std::printf("line read failed\n");
        rc = 1;
      } else {
        const double mpix = static_cast<double>(kLineW) * kLineH / 1e6;
        std::printf("memcpy of the same bytes: %.1f Mpixel/s\n", mpix / copy);
        std::printf("line reads through the tiled-buffer server: %.1f Mpixel/s  ratio to memcpy %.2f (goal >= %.2f)\n",
                    mpix / lines, copy / lines, kLineGoal);
        std::printf("check %llu\n", static_cast<unsigned long long>(check));
      }
    }
  }
  std::error_code ec;
  // The error_code overload does not throw on a filesystem error, and rc keeps the benchmark's own
  // result.
  std::filesystem::remove_all(folder, ec);
  return rc;
}

// Throughput of line and oriented access to a 6000 x 4000 tiled buffer with every page
// resident, of BlockTransfer page to page and of writing a duplicate, each beside memcpy of
// the same bytes measured in the same run, with the goal ratio. The pool's memory is mapped
// before anything is timed, and each figure is the best of three runs (writes into new
// buffers or duplicates made outside the timing). Machines are shared and noisy: compare
// ratios, not times.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "VekZFile.h"
#include "VekZMemVirtual.h"
#include "VekZTccb.h"
#include "VekZTccbPixelsIO.h"
#include "VekZTccbSection.h"
#include "VekZTccbSequential.h"
#include "VekZTccbTools.h"

namespace {

#ifndef BENCH_W
#define BENCH_W 6000
#define BENCH_H 4000
#endif

typedef std::chrono::steady_clock Clock;
constexpr int32_t kW = BENCH_W, kH = BENCH_H;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

constexpr int kRuns = 3;  // each figure is the best of this many runs

// Seconds of memcpy of `bytes` in rows of `rowBytes` (the anchor), best of kRuns.
double MemcpySeconds(size_t bytes, size_t rowBytes) {
  static std::vector<unsigned char> a, b;
  a.assign(bytes, 1);
  b.assign(bytes, 0);
  double best = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    const Clock::time_point t = Clock::now();
    for (size_t off = 0; off + rowBytes <= bytes; off += rowBytes) std::memcpy(b.data() + off, a.data() + off, rowBytes);
    best = std::min(best, Seconds(t));
  }
  if (b[bytes / 2] != 1) std::printf("memcpy check failed\n");
  return best;
}

void Report(const char* what, size_t bytes, double seconds, double anchor, double goal) {
  const double gbs = bytes / seconds / 1e9;
  std::printf("%-44s %7.2f GB/s  memcpy %7.2f GB/s  ratio %5.2fx  (goal within %.0fx)\n", what, gbs,
              bytes / anchor / 1e9, seconds / anchor, goal);
}

void Fail(const char* what, int st) {
  std::printf("%s failed: %d\n", what, st);
  std::exit(1);
}

// Writes the picture line by line into t: seconds.
double WriteLines(VekZTccb* t, const std::vector<unsigned char>& line) {
  const Clock::time_point t0 = Clock::now();
  VekZTccbSequential* w = t->BeginSequentialAccess(_VEKZRECT{0, 0, kW, kH}, 1);
  if (!w) Fail("writing", -1);
  int16_t st = 0;
  for (int32_t y = 0; y < kH && st == 0; ++y) st = w->SetLine(line.data());
  const int16_t ended = t->EndSequentialAccess(w);
  if (st || ended) Fail("writing", st ? st : ended);
  return Seconds(t0);
}

// Line and oriented access of a picture of bytesPerPixel bytes: the buffer that holds it.
VekZTccb* Lines(VekZTccbSection* section, int32_t bytesPerPixel) {
  const _VEKZRECT r{0, 0, kW, kH};
  const size_t rowBytes = static_cast<size_t>(kW) * bytesPerPixel, bytes = rowBytes * kH;
  std::vector<unsigned char> line(rowBytes, 7);
  char what[64];

  // Writing into a new buffer: every block gets a page from the pool.
  VekZTccb* t = nullptr;
  double best = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    if (t) section->DisposeTccb(t);
    t = section->CreateTccb(bytesPerPixel, nullptr, 0, -1, 1, nullptr);
    if (!t) Fail("creating", -1);
    best = std::min(best, WriteLines(t, line));
  }
  std::snprintf(what, sizeof what, "line writing, %d-bit", bytesPerPixel * 8);
  Report(what, bytes, best, MemcpySeconds(bytes, rowBytes), 3);

  best = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    const Clock::time_point t0 = Clock::now();
    VekZTccbSequential* rd = t->BeginSequentialAccess(r, 0);
    for (int32_t y = 0; y < kH; ++y) {
      const unsigned char* p = rd->GetLine();
      if (!p) Fail("reading", -1);
      std::memcpy(line.data(), p, rowBytes);
    }
    t->EndSequentialAccess(rd);
    best = std::min(best, Seconds(t0));
  }
  std::snprintf(what, sizeof what, "line reading, %d-bit", bytesPerPixel * 8);
  Report(what, bytes, best, MemcpySeconds(bytes, rowBytes), 3);

  for (int32_t o : {1, 6}) {
    const _VEKZRECT rr = VekZTccbPixelsIO::ConvertRect(r, o, 1);
    const int32_t runs = kH, n = kW;  // the stored picture is kW x kH whatever the orientation
    std::vector<unsigned char> run(static_cast<size_t>(n) * bytesPerPixel, 3);
    for (uint8_t write : {1, 0}) {
      best = 1e9;
      for (int k = 0; k < kRuns; ++k) {
        VekZTccbPixelsIO io;
        const Clock::time_point t0 = Clock::now();
        io.BeginAccess(t, o, write, &rr, 1);
        for (int32_t j = 0; j < runs; ++j) write ? io.SetPixels(run.data()) : io.GetPixels(run.data());
        io.EndAccess(nullptr);
        best = std::min(best, Seconds(t0));
      }
      std::snprintf(what, sizeof what, "oriented %s, orientation %d, %d-bit", write ? "writing" : "reading", o,
                    bytesPerPixel * 8);
      Report(what, bytes, best, MemcpySeconds(bytes, run.size()), o == 1 ? 3 : 4);
    }
  }
  return t;
}

// Touches every frame of the store's pool once, so that the operating system has mapped
// them before anything is timed: the pictures' pages are resident, and what the timed loops
// pay for a new page is the store's own allocation only.
bool WarmPool(VekZTccbSection* section, uint32_t frames) {
  VekZTccb* warm = section->CreateTccb(4, nullptr, 0, -1, 9, nullptr);
  if (!warm) return false;
  const uint32_t pageBytes = section->GetStore()->GetPageSize();
  for (uint32_t i = 0; i + 16 < frames; ++i) {
    VekZTccbPixelBlock pb;
    if (warm->LockPixelBlockForModify(&pb, static_cast<int32_t>(i % 1024), static_cast<int32_t>(i / 1024), 1)) break;
    std::memset(pb.m_pPixel, static_cast<int>(i), pageBytes);
    warm->UnlockPixelBlock(&pb, 1);
  }
  // The valid rectangle names the blocks whose pages the disposal gives back.
  warm->UpdateValidRect(_VEKZRECT{0, 0, 1024 * warm->m_BlockWidth, static_cast<int32_t>(frames / 1024 + 1) * warm->m_BlockHeight});
  return section->DisposeTccb(warm) == 0;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/vekz-tiledbench-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) return 1;
  const std::string folder = made;
  {
    // Pool: every page resident: a 32-bit and a 64-bit picture (three 32-bit ones' pages),
    // later a 32-bit picture, a transfer target and a written duplicate.
    const uint32_t pages32 = ((kW + 31) / 32) * ((kH + 31) / 32);
    const uint32_t frames = 4 * pages32 + 2048;
    VekZMemVirtualManager manager;
    if (manager.Init(4096, frames, nullptr)) return 1;
    VekZMemVirtual* store = manager.Create(static_cast<int32_t>(frames), VekZFileSpecify((folder + "/Bench").c_str()),
                                           nullptr, 0, 0);
    if (!store) return 1;
    {
      VekZTccbSection section(store);
      if (!WarmPool(&section, frames)) return 1;
      VekZTccb* t32 = Lines(&section, 4);
      section.DisposeTccb(Lines(&section, 8));

      const size_t bytes = static_cast<size_t>(kW) * kH * 4;
      double best = 1e9;
      for (int run = 0; run < kRuns; ++run) {
        VekZTccb* target = section.CreateTccb(4, nullptr, 0, -1, 3, nullptr);
        if (!target) Fail("creating", -1);
        const Clock::time_point t0 = Clock::now();
        const int16_t st = VekZTccbTools::BlockTransfer(t32, _VEKZRECT{0, 0, kW, kH}, target, _VEKZPOINT{0, 0});
        best = std::min(best, Seconds(t0));
        if (st) Fail("BlockTransfer", st);
        section.DisposeTccb(target);
      }
      Report("BlockTransfer page to page, 32-bit", bytes, best, MemcpySeconds(bytes, kW * 4), 3);

      // A duplicate shares every page; writing it over copies each page once.
      std::vector<unsigned char> line(static_cast<size_t>(kW) * 4, 9);
      best = 1e9;
      for (int run = 0; run < kRuns; ++run) {
        VekZTccb* dup = t32->DupTccb(-1, 0, nullptr);
        if (!dup) Fail("duplicating", -1);
        best = std::min(best, WriteLines(dup, line));
        section.DisposeTccb(dup);
      }
      Report("writing a duplicate (copy on write), 32-bit", bytes, best, MemcpySeconds(bytes, kW * 4), 3);
    }
    manager.Dispose(store);
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}

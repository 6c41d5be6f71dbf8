// The automatic scan statistics (VekEISScanAuto: the grid pass and its full-size result) over a
// 24-megapixel 48-bit image with 12-bit values, beside a row-by-row memcpy of the same source,
// the two taking turns run by run (serverbench::BestOfUnspoiledTurns) so that a move of the
// shared machine's pace falls on both. Machines are shared and noisy: compare ratios. The image is a hash
// of the byte positions, in which no two neighbouring pixels share a luminance bin. Lines
// without a goal time scans with other work around them whose grid and result take storage
// from the allocator (the former form) or the storage kept from the scan before (the present
// one), in turns on that picture, the line pass in its former form (runs one after the other)
// and the present one (neighbouring runs two at once) in turns, and a scan of a smooth picture
// (gradients with a little noise), in which 95 % of neighbours share one.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ServerBenchSupport.h"
#include "VekEISScanAuto.h"

namespace {

constexpr int32_t kScanBenchWidth = 6000, kScanBenchHeight = 4000;
constexpr int kScanBenchRuns = 3;
constexpr double kScanBenchGoal = 0.2;  // of memcpy's rate

}  // namespace

int main() {
  serverbench::MemorySource src(kScanBenchWidth, kScanBenchHeight, VekEImageTypeDefine::PF_48);
  // A developed 12-bit image: every channel within 0 .. 4095, so that the luminance bins fill.
  for (size_t i = 0; i + 1 < src.m_Pixels.size(); i += 2) src.m_Pixels[i + 1] &= 0x0F;
  std::vector<unsigned char> line(static_cast<size_t>(kScanBenchWidth) * 6);
  uint64_t check = 0;

  int16_t status = 0;
  bool formerPass = false;  // the line pass one run after the other
  const auto scanOnce = [&] {
    VekEISScanAuto scan;
    scan.m_MaxPixel[0] = scan.m_MaxPixel[1] = scan.m_MaxPixel[2] = 4095;
    scan.m_TwoRunsAtOnce = !formerPass;
    status = scan.SetSrc(&src);
    if (status == 0) status = scan.DoScan(nullptr, nullptr);
    VekZObjContainer<VekEISScanAutoResult> result;
    if (status == 0) status = scan.GetResult(&result, 1, VekEISScanAutoResult::kGrid);
    check += result.PeekContents() != nullptr;
  };
  // The process's first scan maps its memory afresh; later ones may reuse what an earlier left.
  const double first = serverbench::BestOf(1, scanOnce);
  // The row copy and the scan take turns, one run of each a round.
  const std::vector<double> turns = serverbench::BestOfUnspoiledTurns(
      kScanBenchRuns, {[&] { return serverbench::BestRowCopy(1, src.m_Pixels, &line, &check) > 0; },
                       [&] {
                         scanOnce();
                         return true;
                       }});
  const double copy = turns[0], ours = turns[1];
  const double mpix = static_cast<double>(kScanBenchWidth) * kScanBenchHeight / 1e6;
  std::printf("scan statistics, %d x %d, 48-bit, best of %d (check %llu)\n", kScanBenchWidth, kScanBenchHeight,
              kScanBenchRuns, static_cast<unsigned long long>(check & 0xff));
  std::printf("%-28s scan %7.1f Mpixel/s  memcpy %7.1f Mpixel/s  ratio %.2f (goal >= %.2f)%s\n", "scan statistics 48-bit",
              mpix / ours, mpix / copy, copy / ours, kScanBenchGoal, status != 0 ? "  [scan failed]" : "");
  std::printf("%-28s scan %7.1f Mpixel/s  ratio %.2f\n", "first scan of the process", mpix / first, copy / first);
  // The line pass in its former form and the present one, in turns.
  double formerBest = 1e30, presentBest = 1e30;
  for (int run = 0; run < kScanBenchRuns; ++run)
    for (const bool former : {true, false}) {
      formerPass = former;
      double& best = former ? formerBest : presentBest;
      best = std::min(best, serverbench::BestOf(1, scanOnce));
    }
  formerPass = false;
  std::printf("%-28s scan %7.1f Mpixel/s  ratio %.2f  (present form: ratio %.2f, %.2fx as fast)\n",
              "runs one after the other", mpix / formerBest, copy / formerBest, copy / presentBest,
              formerBest / presentBest);
  // Scans with other work around them, as in a program (blocks of 1 to 6 MB allocated and
  // written before the scan, freed after it), in the former form, the grid and the result in
  // storage from the allocator, and the present one, in storage kept from the scan before, in
  // turns; each form's first scan after the other untimed.
  const auto scanAmidOtherWork = [&](int32_t n) {
    std::vector<std::vector<unsigned char>> blocks;
    for (int32_t k = 0; k < 4; ++k) blocks.emplace_back(static_cast<size_t>(1 + k + n % 4) << 20, 1);
    return serverbench::BestOf(1, scanOnce);
  };
  double former = 1e30, present = 1e30;
  for (int run = 0; run < kScanBenchRuns; ++run)
    for (const bool keep : {false, true}) {
      VekEISScanAutoTmp::s_KeepStorage = keep;
      VekEISScanAutoResult::s_KeepStorage = keep;
      VekEISScanAutoTmp::ReleaseKeptStorage();
      VekEISScanAutoResult::ReleaseKeptStorage();
      double& best = keep ? present : former;
      for (int32_t n = 0; n < 3; ++n) {
        const double seconds = scanAmidOtherWork(n);
        if (n > 0) best = std::min(best, seconds);
      }
    }
  std::printf("%-28s scan %7.1f Mpixel/s  ratio %.2f  (kept storage: ratio %.2f, %.2fx as fast)\n",
              "amid other work, allocated", mpix / former, copy / former, copy / present, former / present);

  // Channel c rises (c + 1) / 3 of the levels across the image and half a level a row, with
  // noise of 0 .. 15 levels.
  uint32_t seed = 1;
  uint16_t* pixel = reinterpret_cast<uint16_t*>(src.m_Pixels.data());
  for (int32_t y = 0; y < kScanBenchHeight; ++y)
    for (int32_t x = 0; x < kScanBenchWidth; ++x)
      for (int32_t c = 0; c < 3; ++c, ++pixel) {
        seed = seed * 1103515245u + 12345u;
        *pixel = static_cast<uint16_t>(
            std::min(4095, x * 4095 / kScanBenchWidth * (c + 1) / 3 + y / 2 + static_cast<int32_t>(seed >> 16 & 15)));
      }
  const double smooth = serverbench::BestOf(kScanBenchRuns, scanOnce);
  std::printf("%-28s scan %7.1f Mpixel/s  ratio %.2f\n", "smooth picture", mpix / smooth, copy / smooth);
  return status != 0 ? 1 : 0;
}

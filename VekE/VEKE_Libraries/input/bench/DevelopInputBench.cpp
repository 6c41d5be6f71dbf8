// The develop input of JPEG files on a 6000 x 4000 picture (a gradient with noise, baseline
// 4:2:0 at quality 90, made in memory by libjpeg-turbo): a fresh input opened and every line
// read (the decode into the decoded-image cache, the 48-bit scaling, the linearisation and
// the matrix into the working RGB), without and with the intermediate gradation, against
// libjpeg-turbo's 6b interface decoding the same stream into BGRA lines in the same run (goals
// >= 0.5x and >= 0.2x). Best of three runs each. Machines are shared and noisy: compare ratios.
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
#include "VekEISInputJpeg4Develop.h"
#include "VekZStorageMemory.h"

namespace {

constexpr int32_t kDevelopBenchW = 6000, kDevelopBenchH = 4000;
constexpr int kDevelopBenchRuns = 3;
constexpr double kDevelopBenchPlainGoal = 0.5;
constexpr double kDevelopBenchGradGoal = 0.2;

double DevelopBenchBest(const std::function<bool()>& work) { return serverbench::BestOfChecked(kDevelopBenchRuns, work); }

// A fresh develop input over the stream: opened, every line read, closed.
bool DevelopBenchRead(const std::vector<uint8_t>& jpeg, uint8_t grad, std::vector<uint16_t>* line, uint64_t* check) {
  VekZStorageMemBrowse storage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
  VekZObjContainer<VekEISInputJpeg4Develop> holder(new VekEISInputJpeg4Develop);
  VekEISInputJpeg4Develop* input = holder.PeekContents();
  input->SetInterGrad(grad);
  if (input->Open(&storage, VekEImageTypeDefine::PF_CHOOSE) != 0) return false;
  bool ok = input->OpenSequentialRead(nullptr, nullptr) == 0;
  for (int32_t y = 0; ok && y < kDevelopBenchH; ++y) {
    ok = input->GetLine(line->data()) == 0;
    *check += (*line)[static_cast<size_t>(y % kDevelopBenchW) * 3];
  }
  if (input->CloseSequentialRead() != 0) ok = false;
  input->Close();
  return ok;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/veke-developinputbench-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) return 1;
  const std::string folder = made;
  const std::vector<uint8_t> jpeg = inputbench::JpegBenchEncode(kDevelopBenchW, kDevelopBenchH);
  if (jpeg.empty()) return 1;
  int rc = 0;
  {
    const size_t decodedBytes = static_cast<size_t>(kDevelopBenchW) * kDevelopBenchH * 3;
    const uint32_t frames = static_cast<uint32_t>(decodedBytes / 4096) + 4096;  // every page resident
    serverbench::PagedStore paged;
    if (!paged.Open(folder, frames, serverbench::PagedStore::kImageInfo)) return 1;
    std::vector<uint8_t> bgra(static_cast<size_t>(kDevelopBenchW) * 4);
    std::vector<uint16_t> line(static_cast<size_t>(kDevelopBenchW) * 3);
    uint64_t check = 0;
    const double libjpeg = DevelopBenchBest([&] { return inputbench::JpegBenchLibjpeg(jpeg, &bgra); });
    const double plain = DevelopBenchBest([&] { return DevelopBenchRead(jpeg, 0, &line, &check); });
    const double grad = DevelopBenchBest([&] { return DevelopBenchRead(jpeg, 1, &line, &check); });
    if (libjpeg < 0 || plain < 0 || grad < 0) {
      std::printf("a read failed\n");
      rc = 1;
    } else {
      const double mpix = static_cast<double>(kDevelopBenchW) * kDevelopBenchH / 1e6;
      std::printf("libjpeg-turbo (6b interface) decode to BGRA lines: %.1f Mpixel/s\n", mpix / libjpeg);
      std::printf("JPEG develop input, open and every line: %.1f Mpixel/s  ratio %.2f (goal >= %.2f)\n", mpix / plain,
                  libjpeg / plain, kDevelopBenchPlainGoal);
      std::printf("JPEG develop input with the intermediate gradation: %.1f Mpixel/s  ratio %.2f (goal >= %.2f)\n",
                  mpix / grad, libjpeg / grad, kDevelopBenchGradGoal);
      std::printf("check %llu\n", static_cast<unsigned long long>(check));
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return rc;
}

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

struct DevelopBenchError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

void DevelopBenchErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<DevelopBenchError*>(cinfo->err)->jump, 1); }

std::vector<uint8_t> DevelopBenchEncode() {
  std::vector<uint8_t> row(static_cast<size_t>(kDevelopBenchW) * 3);
  jpeg_compress_struct cinfo;
  DevelopBenchError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = DevelopBenchErrorExit;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    free(out);
    return {};
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = kDevelopBenchW;
  cinfo.image_height = kDevelopBenchH;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  uint32_t noise = 12345;
  for (int32_t y = 0; y < kDevelopBenchH; ++y) {
    for (int32_t x = 0; x < kDevelopBenchW; ++x) {
      noise = noise * 1103515245u + 12345u;
      const int n = static_cast<int>((noise >> 24) & 15) - 8;
      row[3 * x] = static_cast<uint8_t>(std::clamp(x * 255 / kDevelopBenchW + n, 0, 255));
      row[3 * x + 1] = static_cast<uint8_t>(std::clamp(y * 255 / kDevelopBenchH + n, 0, 255));
      row[3 * x + 2] = static_cast<uint8_t>(std::clamp(((x + y) / 16) % 256 + n, 0, 255));
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<uint8_t> bytes(out, out + size);
  free(out);
  return bytes;
}

bool DevelopBenchLibjpeg(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>* line) {
  jpeg_decompress_struct cinfo;
  DevelopBenchError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = DevelopBenchErrorExit;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_EXT_BGRA;
  cinfo.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[1] = {line->data()};
    jpeg_read_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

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
  const std::vector<uint8_t> jpeg = DevelopBenchEncode();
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
    const double libjpeg = DevelopBenchBest([&] { return DevelopBenchLibjpeg(jpeg, &bgra); });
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

// Decoding speed of the DNG input on generated 24-Mpixel files (6000 x 4000, uncompressed
// strips of 12 and 16 bits): open and every line pulled, against `dcraw -D -4 -c` on the
// same file (Debian dcraw), timed in the same run. Goal: at least 1.5 x dcraw for strips.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "VekEHostServices.h"
#include "VekEISInputBayerDNG.h"
#include "VekEImageInfo.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"

namespace {

constexpr int kW = 6000;
constexpr int kH = 4000;

void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v);
}

// A big-endian DNG of one strip of CFA samples.
std::vector<uint8_t> MakeDng(int bits) {
  struct Tag {
    uint16_t n, type;
    uint32_t count, value;
  };
  const uint32_t rowBytes = bits == 16 ? kW * 2 : (kW * 12 + 7) / 8;
  const uint32_t stripBytes = rowBytes * kH;
  std::vector<Tag> tags = {{254, 4, 1, 0},       {256, 4, 1, kW},       {257, 4, 1, kH},
                           {258, 3, 1, uint32_t(bits) << 16},          {259, 3, 1, 1u << 16},
                           {262, 3, 1, 32803u << 16},                   {273, 4, 1, 0},
                           {277, 3, 1, 1u << 16}, {278, 4, 1, kH},      {279, 4, 1, stripBytes},
                           {33421, 3, 2, (2u << 16) | 2},               {33422, 1, 4, 0x00010102},
                           {50706, 1, 4, 0x01040000},                   {50717, 4, 1, (1u << bits) - 1}};
  const uint32_t dataAt = 8 + 2 + 12 * uint32_t(tags.size()) + 4;
  tags[6].value = dataAt;
  std::vector<uint8_t> out = {'M', 'M', 0, 42};
  Put32(out, 8);
  Put16(out, uint16_t(tags.size()));
  for (const Tag& t : tags) {
    Put16(out, t.n);
    Put16(out, t.type);
    Put32(out, t.count);
    Put32(out, t.value);
  }
  Put32(out, 0);
  out.reserve(out.size() + stripBytes);
  uint32_t s = 7;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; x += 2) {
      s = s * 1664525u + 1013904223u;
      const uint32_t a = (s >> 8) & ((1u << bits) - 1), b = (s >> 16) & ((1u << bits) - 1);
      if (bits == 16) {
        Put16(out, a);
        Put16(out, b);
      } else {
        out.push_back(uint8_t(a >> 4));
        out.push_back(uint8_t(((a & 15) << 4) | (b >> 8)));
        out.push_back(uint8_t(b));
      }
    }
  }
  return out;
}

double Seconds(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

double OursOnce(std::vector<uint8_t>& bytes) {
  const auto t = std::chrono::steady_clock::now();
  VekZStorageMemory storage(bytes.data(), uint32_t(bytes.size()));
  VekEISInputBayerDNG input;
  if (input.Open(&storage, VekEImageTypeDefine::PF_CHOOSE) != 0) return -1;
  if (input.OpenSequentialRead(nullptr, nullptr) != 0) return -1;
  std::vector<uint16_t> row(kW);
  for (int y = 0; y < kH; ++y)
    if (input.GetLine(row.data()) != 0) return -1;
  input.CloseSequentialRead();
  input.Close();
  return Seconds(t);
}

double DcrawOnce(const std::string& path) {
  const auto t = std::chrono::steady_clock::now();
  if (std::system(("dcraw -D -4 -c '" + path + "' >/dev/null 2>&1").c_str()) != 0) return -1;
  return Seconds(t);
}

}  // namespace

int main() {
  VekEImageInfo prototype;
  VekZTiffExif exif;
  VekEHostServices::SetImageInfoPrototype(&prototype);
  VekEHostServices::SetTiffExifPrototype(&exif);
  const bool haveDcraw = std::system("command -v dcraw >/dev/null 2>&1") == 0;
  std::printf("DNG decode, %d x %d (%.1f Mpixel), best of 3, all lines pulled\n", kW, kH, kW * kH / 1e6);
  for (int bits : {12, 16}) {
    std::vector<uint8_t> bytes = MakeDng(bits);
    char path[] = "/tmp/veke_rawinput_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) return 1;
    close(fd);
    double ours = 1e30, dcraw = 1e30;
    for (int round = 0; round < 3; ++round) {
      const double o = OursOnce(bytes);
      if (o < 0) {
        std::printf("  %d-bit strips: our read failed\n", bits);
        unlink(path);
        return 1;
      }
      ours = std::min(ours, o);
      if (haveDcraw) dcraw = std::min(dcraw, DcrawOnce(path));
    }
    unlink(path);
    std::printf("  %d-bit strips: ours %.3f s (%.1f Mpixel/s)", bits, ours, kW * kH / 1e6 / ours);
    if (haveDcraw && dcraw > 0) {
      std::printf(", dcraw %.3f s: %.2f x dcraw (goal >= 1.5)\n", dcraw, dcraw / ours);
    } else {
      std::printf(", dcraw absent (Debian package dcraw): no ratio\n");
    }
  }
  std::printf("  lossless tiles: not measured here (no 24-Mpixel tile writer in this program)\n");
  return 0;
}

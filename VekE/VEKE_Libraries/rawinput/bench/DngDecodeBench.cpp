// Decoding speed of the DNG input on generated 24-Mpixel files (6000 x 4000, uncompressed
// strips of 12 and 16 bits, and 16-bit lossless-JPEG tiles of 400 x 400 written by our
// lossless encoder): open and every line pulled, against `dcraw -D -4 -c` on the same file
// (Debian dcraw), timed in the same run. Goals: at least 1.5 x dcraw for strips, 1.0 x for
// tiles.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "VekBHJpegTools.h"
#include "VekEHostServices.h"
#include "VekEISInputBayerDNG.h"
#include "VekEImageInfo.h"
#include "VekZFile.h"
#include "VekZMemVirtual.h"
#include "VekZStorageMemory.h"
#include "VekZTccb.h"
#include "VekZTccbPixelsIO.h"
#include "VekZTccbSection.h"
#include "VekZTiffExif.h"

namespace {

// Both sides must be multiples of kTile, as MakeTiles divides without remainder: 15 tiles across,
// 10 down. The width must also be even, since MakeDng makes samples in pairs.
constexpr int kW = 6000;
constexpr int kH = 4000;

// Keeps only the low 16 bits of `v`; Put32 relies on this when it passes its whole value for the
// lower half.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v);
}

// An IFD entry whose value fits in its four bytes (or is an offset).
struct DngBenchTag {
  uint16_t n, type;
  uint32_t count, value;
};

// A big-endian TIFF header with one IFD of the tags at offset 8 and no next IFD.
std::vector<uint8_t> DngBenchHeader(const std::vector<DngBenchTag>& tags) {
  // The two M bytes announce big-endian order, which is why Put16 and Put32 write the high byte
  // first.
  std::vector<uint8_t> out = {'M', 'M', 0, 42};
  Put32(out, 8);
  Put16(out, uint16_t(tags.size()));
  for (const DngBenchTag& t : tags) {
    Put16(out, t.n);
    Put16(out, t.type);
    Put32(out, t.count);
    Put32(out, t.value);
  }
  Put32(out, 0);
  return out;
}

// A big-endian DNG of one strip of CFA samples.
std::vector<uint8_t> MakeDng(int bits) {
  // A 12-bit row takes 9000 bytes, a 16-bit row 12000, so the larger strip is 48,000,000 bytes and
  // fits the 32-bit count.
  const uint32_t rowBytes = bits == 16 ? kW * 2 : (kW * 12 + 7) / 8;
  const uint32_t stripBytes = rowBytes * kH;
  // Entries stand in ascending tag number, as TIFF requires. A type 3 value occupies the first two
  // of the four value bytes, so it is shifted up by 16: 12 bits per sample becomes 0x000C0000,
  // written 00 0C 00 00.
  std::vector<DngBenchTag> tags = {{254, 4, 1, 0},       {256, 4, 1, kW},       {257, 4, 1, kH},
                           {258, 3, 1, uint32_t(bits) << 16},          {259, 3, 1, 1u << 16},
                           {262, 3, 1, 32803u << 16},                   {273, 4, 1, 0},
                           {277, 3, 1, 1u << 16}, {278, 4, 1, kH},      {279, 4, 1, stripBytes},
                           {33421, 3, 2, (2u << 16) | 2},               {33422, 1, 4, 0x00010102},
                           {50706, 1, 4, 0x01040000},                   {50717, 4, 1, (1u << bits) - 1}};
  // Eight header bytes, the entry count, twelve bytes per entry and the next-IFD offset: with 14
  // tags the samples start at 182. Index 6 below is tag 273, so inserting a tag before it means
  // changing that index; the patch must also come before the header is serialised.
  const uint32_t dataAt = 8 + 2 + 12 * uint32_t(tags.size()) + 4;
  tags[6].value = dataAt;
  std::vector<uint8_t> out = DngBenchHeader(tags);
  out.reserve(out.size() + stripBytes);
  uint32_t s = 7;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; x += 2) {
      // A fixed seed and wrapping 32-bit arithmetic give the same samples on every run, so timings
      // stay comparable.
      s = s * 1664525u + 1013904223u;
      const uint32_t a = (s >> 8) & ((1u << bits) - 1), b = (s >> 16) & ((1u << bits) - 1);
      if (bits == 16) {
        Put16(out, a);
        Put16(out, b);
      } else {
        // Two 12-bit samples share three bytes, high bits first: 0xABC and 0xDEF become AB CD EF.
        out.push_back(uint8_t(a >> 4));
        out.push_back(uint8_t(((a & 15) << 4) | (b >> 8)));
        out.push_back(uint8_t(b));
      }
    }
  }
  return out;
}

constexpr int kTile = 400;

// One lossless-JPEG stream per 400 x 400 tile of 16-bit CFA samples, through a tiled buffer
// and our lossless encoder; empty on failure.
std::vector<std::vector<uint8_t>> MakeTiles() {
  std::vector<std::vector<uint8_t>> tiles;
  char folder[] = "/tmp/veke_rawinput_bench_tiles_XXXXXX";
  if (!mkdtemp(folder)) return tiles;
  const std::string sectionPath = std::string(folder) + "/Section.tmp";
  {
    // This scope ends the manager's life before the section file and its folder are removed below.
    VekZMemVirtualManager manager;
    manager.Init(65536, 64, nullptr);
    VekZMemVirtual* store = manager.Create(16, VekZFileSpecify(sectionPath.c_str()), nullptr, 64, 1 << 16);
    VekZTccbSection* section = store ? new VekZTccbSection(store) : nullptr;
    static const uint8_t kZeros[2] = {};
    VekZTccb* tccb = section ? section->CreateTccb(2, kZeros, 2, -1, 1, nullptr) : nullptr;
    std::vector<uint16_t> row(kTile);
    uint32_t s = 11;
    bool ok = tccb != nullptr;
    for (int ty = 0; ok && ty < kH / kTile; ++ty) {
      for (int tx = 0; ok && tx < kW / kTile; ++tx) {
        VekZTccbPixelsIO io;
        // Every tile is written over the same 400 x 400 area, so one buffer serves all 150.
        const _VEKZRECT rect{0, 0, kTile, kTile};
        ok = io.BeginAccess(tccb, 1, 1, &rect, 0) == 0;
        for (int y = 0; ok && y < kTile; ++y) {
          // A smooth ramp with noise in the low bits, as sensor data has.
          for (int x = 0; x < kTile; ++x) {
            s = s * 1664525u + 1013904223u;
            // The largest value is 5999 * 5 + 3999 * 3 + 255 = 42247, so the ramp never wraps in
            // 16 bits.
            row[x] = uint16_t(((tx * kTile + x) * 5 + (ty * kTile + y) * 3) + ((s >> 20) & 255));
          }
          io.SetPixels(row.data());
        }
        if (ok) io.EndAccess(nullptr);
        tccb->UpdateValidRect(rect);
        VekZStorageMemoryWrite out;
        ok = ok && VekBHJpegTools::StoreLossLessJpeg(tccb, out, nullptr) == 0 && out.GetPointer();
        // The stream is copied because `out` goes away at the end of this iteration. Tiles are
        // appended row by row, left to right, the order in which TIFF numbers them.
        if (ok) tiles.emplace_back(out.GetPointer(), out.GetPointer() + out.GetLength());
      }
    }
    // All or nothing: a partial list would no longer match the image size declared in the tags.
    if (!ok) tiles.clear();
    // Teardown runs from the inside out: buffer, section, then manager.
    if (tccb) section->DisposeTccb(tccb);
    delete section;
    manager.End();
  }
  std::remove(sectionPath.c_str());
  // rmdir removes only an empty folder, hence the section file goes first.
  rmdir(folder);
  return tiles;
}

// A big-endian DNG of 16-bit CFA samples in lossless-JPEG tiles.
std::vector<uint8_t> MakeTiledDng() {
  const std::vector<std::vector<uint8_t>> tiles = MakeTiles();
  if (tiles.empty()) return {};
  const uint32_t count = uint32_t(tiles.size());
  std::vector<DngBenchTag> tags = {{254, 4, 1, 0},           {256, 4, 1, kW},          {257, 4, 1, kH},
                           {258, 3, 1, 16u << 16},   {259, 3, 1, 7u << 16},    {262, 3, 1, 32803u << 16},
                           {277, 3, 1, 1u << 16},    {322, 4, 1, kTile},       {323, 4, 1, kTile},
                           {324, 4, count, 0},       {325, 4, count, 0},       {33421, 3, 2, (2u << 16) | 2},
                           {33422, 1, 4, 0x00010102}, {50706, 1, 4, 0x01040000}, {50717, 4, 1, 65535}};
  // With 150 tiles neither array fits in its entry, so both follow the IFD. With 15 tags the
  // offsets start at 194, the byte counts at 794 and the first tile at 1394. The three loops below
  // must write in that same order.
  const uint32_t offsetsAt = 8 + 2 + 12 * uint32_t(tags.size()) + 4;
  const uint32_t countsAt = offsetsAt + 4 * count;
  uint32_t dataAt = countsAt + 4 * count;
  tags[9].value = offsetsAt;
  tags[10].value = countsAt;
  std::vector<uint8_t> out = DngBenchHeader(tags);
  for (const auto& t : tiles) {
    Put32(out, dataAt);
    // Running sum: each tile's offset is the previous one plus that tile's length.
    dataAt += uint32_t(t.size());
  }
  for (const auto& t : tiles) Put32(out, uint32_t(t.size()));
  for (const auto& t : tiles) out.insert(out.end(), t.begin(), t.end());
  return out;
}

double Seconds(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Returns -1 on any failure. The bytes are already in memory, so no disk read is timed, while
// opening and closing the input are.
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

// The time includes starting the shell and dcraw and reading the file; a nonzero exit status gives
// -1.
double DcrawOnce(const std::string& path) {
  const auto t = std::chrono::steady_clock::now();
  if (std::system(("dcraw -D -4 -c '" + path + "' >/dev/null 2>&1").c_str()) != 0) return -1;
  return Seconds(t);
}

}  // namespace

// Returns 1 as soon as a file cannot be made or our read fails. The goals are only printed and do
// not affect the exit status.
int main() {
  // Handed over by address before any input is opened; both objects live until main returns.
  VekEImageInfo prototype;
  VekZTiffExif exif;
  VekEHostServices::SetImageInfoPrototype(&prototype);
  VekEHostServices::SetTiffExifPrototype(&exif);
  const bool haveDcraw = std::system("command -v dcraw >/dev/null 2>&1") == 0;
  std::printf("DNG decode, %d x %d (%.1f Mpixel), best of 3, all lines pulled\n", kW, kH, kW * kH / 1e6);
  for (int bits : {12, 16, 0}) {  // 0: lossless tiles
    const bool tiled = bits == 0;
    const std::string name = tiled ? "16-bit lossless tiles" : std::to_string(bits) + "-bit strips";
    std::vector<uint8_t> bytes = tiled ? MakeTiledDng() : MakeDng(bits);
    if (bytes.empty()) {
      std::printf("  %s: the file could not be made\n", name.c_str());
      return 1;
    }
    // Declared inside the loop because mkstemp overwrites the X's, and it needs a fresh template
    // for each file.
    char path[] = "/tmp/veke_rawinput_bench_XXXXXX";
    const int fd = mkstemp(path);
    // The file is for dcraw only, as our input reads `bytes`. A short write counts as failure.
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) return 1;
    close(fd);
    double ours = 1e30, dcraw = 1e30;
    for (int round = 0; round < 3; ++round) {
      const double o = OursOnce(bytes);
      if (o < 0) {
        std::printf("  %s: our read failed\n", name.c_str());
        unlink(path);
        return 1;
      }
      ours = std::min(ours, o);
      // A failed run yields -1, which min then keeps, so the `dcraw > 0` test below suppresses the
      // ratio.
      if (haveDcraw) dcraw = std::min(dcraw, DcrawOnce(path));
    }
    unlink(path);
    std::printf("  %s: ours %.3f s (%.1f Mpixel/s)", name.c_str(), ours, kW * kH / 1e6 / ours);
    if (haveDcraw && dcraw > 0) {
      // Above 1 means ours is faster: 0.30 s against 0.20 s prints 1.50.
      std::printf(", dcraw %.3f s: %.2f x dcraw (goal >= %.1f)\n", dcraw, dcraw / ours, tiled ? 1.0 : 1.5);
    } else {
      std::printf(", dcraw absent (Debian package dcraw): no ratio\n");
    }
  }
  return 0;
}

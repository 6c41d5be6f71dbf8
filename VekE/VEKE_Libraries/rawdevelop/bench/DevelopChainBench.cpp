// The first develop chain on a generated 24-megapixel DNG (6000 x 4000, one strip of packed
// 12-bit samples, white 4095): our DNG input -> bilinear demosaic -> back end (16 bits) ->
// TIFF writer into a file, against `dcraw -q 0 -o 0 -4 -T` writing its TIFF of the same file
// (Debian dcraw), timed in the same run. Goal: at most 0.5 x dcraw's wall time. To show where
// the time goes, the same chain is also timed up to the input's lines and up to the
// demosaic's lines. Machines are shared and noisy: compare ratios, best of a few runs.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ServerBenchPagedStore.h"
#include "ServerBenchSupport.h"
#include "VekEISDevelopDemosaicBL.h"
#include "VekEISInputBayerDNG.h"
#include "VekEImageOutputTiff.h"
#include "VekEImageServerFilterBackEnd.h"
#include "VekZStorageMemory.h"

namespace {

constexpr int32_t kChainW = 6000, kChainH = 4000;
constexpr int kChainRuns = 3;       // best of this many
constexpr double kChainGoal = 0.5;  // goal: at most this fraction of dcraw's wall time

double ChainBest(const std::function<bool()>& work) { return serverbench::BestOfChecked(kChainRuns, work); }

void ChainPut16(std::vector<uint8_t>* b, uint32_t v) {
  b->push_back(static_cast<uint8_t>(v >> 8));
  b->push_back(static_cast<uint8_t>(v));
}
void ChainPut32(std::vector<uint8_t>* b, uint32_t v) {
  ChainPut16(b, v >> 16);
  ChainPut16(b, v);
}

// A big-endian CFA DNG (RGGB) of one strip of packed 12-bit samples: a smooth scene (two
// gradients and a bright disc) with a little noise, so that nothing saturates.
std::vector<uint8_t> ChainMakeDng() {
  struct Tag {
    uint16_t n, type;
    uint32_t count, value;
  };
  const uint32_t rowBytes = (kChainW * 12 + 7) / 8;
  const uint32_t stripBytes = rowBytes * kChainH;
  std::vector<Tag> tags = {{254, 4, 1, 0},
                           {256, 4, 1, kChainW},
                           {257, 4, 1, kChainH},
                           {258, 3, 1, 12u << 16},
                           {259, 3, 1, 1u << 16},
                           {262, 3, 1, 32803u << 16},
                           {273, 4, 1, 0},
                           {277, 3, 1, 1u << 16},
                           {278, 4, 1, kChainH},
                           {279, 4, 1, stripBytes},
                           {33421, 3, 2, (2u << 16) | 2},
                           {33422, 1, 4, 0x00010102},
                           {50706, 1, 4, 0x01040000},
                           {50717, 4, 1, 4095}};
  const uint32_t dataAt = 8 + 2 + 12 * static_cast<uint32_t>(tags.size()) + 4;
  tags[6].value = dataAt;
  std::vector<uint8_t> out = {'M', 'M', 0, 42};
  ChainPut32(&out, 8);
  ChainPut16(&out, static_cast<uint16_t>(tags.size()));
  for (const Tag& t : tags) {
    ChainPut16(&out, t.n);
    ChainPut16(&out, t.type);
    ChainPut32(&out, t.count);
    ChainPut32(&out, t.value);
  }
  ChainPut32(&out, 0);
  out.reserve(out.size() + stripBytes);
  uint32_t s = 7;
  auto value = [&](int32_t x, int32_t y) {
    s = s * 1664525u + 1013904223u;
    const int32_t dx = x - kChainW / 2, dy = y - kChainH / 2;
    const int32_t disc = dx * dx + dy * dy < 800 * 800 ? 1200 : 0;
    return static_cast<uint32_t>(std::min(4000, 200 + x * 1500 / kChainW + y * 900 / kChainH + disc +
                                                     static_cast<int32_t>((s >> 24) & 63)));
  };
  for (int32_t y = 0; y < kChainH; ++y) {
    for (int32_t x = 0; x < kChainW; x += 2) {
      const uint32_t a = value(x, y), b = value(x + 1, y);
      out.push_back(static_cast<uint8_t>(a >> 4));
      out.push_back(static_cast<uint8_t>(((a & 15) << 4) | (b >> 8)));
      out.push_back(static_cast<uint8_t>(b));
    }
  }
  return out;
}

// How far a run of our chain goes.
enum class ChainEnd { kInputLines, kDemosaicLines, kTiffFile };

// One run from the DNG file to `end`: the file read into memory, the input opened, the
// stages linked and every line pulled (or the TIFF written).
bool ChainRunOurs(const std::string& dng, const std::string& tiff, ChainEnd end) {
  std::ifstream in(dng, std::ios::binary | std::ios::ate);
  const std::streamoff size = in.tellg();
  if (size <= 0) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return false;
  VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  VekEISInputBayerDNG input;
  if (input.Open(&storage, VekEImageTypeDefine::PF_CHOOSE) != 0) return false;
  VekEISDevelopDemosaicBL bilinear;
  VekEImageServerFilterBackEnd backEnd;
  bool ok = bilinear.SetSrc(&input) == 0;
  backEnd.SetAutoProfileBySrc(0);
  ok = ok && backEnd.SetSrc(&bilinear) == 0 && backEnd.SetPixelFormat(VekEImageTypeDefine::PF_64) == 0 &&
       backEnd.SetPixelMaxValue(_VEKZPIXEL64{65535, 65535, 65535, 65535}) == 0;
  VekEImageServer* last = end == ChainEnd::kInputLines ? static_cast<VekEImageServer*>(&input) : &bilinear;
  if (ok && end != ChainEnd::kTiffFile) {
    std::vector<uint8_t> line(static_cast<size_t>(kChainW) * 8);
    ok = last->OpenSequentialRead(nullptr, nullptr) == 0;
    for (int32_t y = 0; ok && y < kChainH; ++y) ok = last->GetLine(line.data()) == 0;
    ok = last->CloseSequentialRead() == 0 && ok;
  } else if (ok) {
    VekEImageOutputTiff writer;
    writer.SetSrc(&backEnd);
    writer.SetPixelFormat(-2);
    writer.SetTagOutputMethod(VekEImageTypeDefine::TOM_NONE);
    writer.SetThumbnailMode(0, 0, 0);
    ok = writer.OpenFile(tiff.c_str()) == 0;
    if (ok) {
      ok = writer.DoOutput(nullptr, nullptr) == 0;
      ok = writer.CloseFile() == 0 && ok;
    }
  }
  input.Close();
  return ok;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/veke-develop-chain-bench-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) return 1;
  const std::string folder = made;
  const std::string dng = folder + "/scene.dng";
  {
    const std::vector<uint8_t> bytes = ChainMakeDng();
    std::ofstream out(dng, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) return 1;
  }
  const bool haveDcraw = std::system("command -v dcraw >/dev/null 2>&1") == 0;
  int rc = 0;
  {
    // The writer renders its source into a paged buffer of 8-byte pixels.
    const size_t imageBytes = static_cast<size_t>(kChainW) * kChainH * 8;
    const uint32_t frames = static_cast<uint32_t>(2 * imageBytes / 4096) + 8192;
    serverbench::PagedStore paged;
    if (!paged.Open(folder, frames,
                    serverbench::PagedStore::kImageInfo | serverbench::PagedStore::kTiffExif |
                        serverbench::PagedStore::kFileStorages))
      return 1;
    {
      const std::string tiff = folder + "/ours.tif";
      const double tInput = ChainBest([&] { return ChainRunOurs(dng, tiff, ChainEnd::kInputLines); });
      const double tDemosaic = ChainBest([&] { return ChainRunOurs(dng, tiff, ChainEnd::kDemosaicLines); });
      const double tOurs = ChainBest([&] { return ChainRunOurs(dng, tiff, ChainEnd::kTiffFile); });
      const double tDcraw = haveDcraw ? ChainBest([&] {
        return std::system(("dcraw -q 0 -o 0 -4 -T '" + dng + "' >/dev/null 2>&1").c_str()) == 0;
      })
                                      : -1.0;
      const double mpix = static_cast<double>(kChainW) * kChainH / 1e6;
      std::printf("Develop chain, %d x %d (%.1f Mpixel) 12-bit DNG, best of %d\n", kChainW, kChainH, mpix, kChainRuns);
      if (tInput < 0 || tDemosaic < 0 || tOurs < 0) {
        std::printf("  our chain failed\n");
        rc = 1;
      } else {
        std::printf("  DNG input, lines pulled              %7.3f s\n", tInput);
        // The demosaic overlaps the input's reads on its worker thread: its own rate is
        // veke_demosaic_bilinear_bench's.
        std::printf("  + bilinear demosaic, lines pulled    %7.3f s\n", tDemosaic);
        std::printf("  + back end + 16-bit TIFF file        %7.3f s (writer part %.3f s)\n", tOurs, tOurs - tDemosaic);
        if (tDcraw > 0) {
          std::printf("  dcraw -q 0 -o 0 -4 -T                %7.3f s\n", tDcraw);
          std::printf("  ratio of wall times ours / dcraw     %7.2f (goal <= %.2f)\n", tOurs / tDcraw, kChainGoal);
        } else {
          std::printf("  dcraw absent (Debian package dcraw): no ratio\n");
        }
      }
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return rc;
}

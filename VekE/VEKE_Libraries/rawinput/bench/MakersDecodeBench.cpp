// Decoding speed of other makers' raw inputs on generated 24-Mpixel files: open and every line
// pulled, against `dcraw -D -4 -c` on the same file (Debian dcraw), three runs of each:
//   - Panasonic RAW, fourteen samples in sixteen bytes (6006 x 4096: rows of whole blocks, the
//     strip whole 16 KB pages, as dcraw reads it);
//   - Phase One rows (6000 x 4000, format 8, no black values, the block also behind the
//     header where dcraw looks for it);
//   - Sigma X3F of an SD14, whole decoding of formats 5 (differences) and 6 (Huffman codes of
//     9 to 11 bits), 6000 x 4000 pixels of three samples (dcraw gives them in the other order);
//   - Fuji RAF, a raw block of one bzip2 stream of 6000 x 4000 16-bit samples, against
//     `bzip2 -dc` of the stream (goal: at least 0.95 x).
// The data are coded here (a Python encoder takes minutes for 24 Mpixel) and wrapped by
// tools/fixtures/make_makernotes.py; before timing, a few rows of ours are checked against the
// coded samples and dcraw's against ours (Panasonic: dcraw's = ours + 15). Goal against dcraw:
// at least 1.5 x.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TestCommands.h"
#include "TestFiles.h"
#include "VekEHostServices.h"
#include "VekEISInputBayerPanaRAW.h"
#include "VekEISInputBayerPhaseOne.h"
#include "VekEISInputBayerRAF.h"
#include "VekEISInputBayerX3F.h"
#include "VekEImageInfo.h"
#include "VekZBz2Decompress.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"

namespace {

constexpr int32_t kPanaW = 6006;  // 429 blocks
constexpr int32_t kPanaH = 4096;  // 429 x 16 x 4096 bytes: 1716 pages of 16 KB
// The rows checked against the coded samples and dcraw: the first two, the middle one and the
// last of an image `height` rows high.
bool Checked(int32_t y, int32_t height) { return y == 0 || y == 1 || y == height / 2 || y == height - 1; }

// The fields of one 16-byte block: bit p of the stream is bit 7 - p % 8 of byte 15 - p / 8.
struct PanaBlockWriter {
  uint8_t bytes[16] = {};
  int32_t p = 0;
  void Put(uint32_t value, int32_t n) {
    for (int32_t k = n - 1; k >= 0; --k, ++p)
      if (value >> k & 1) bytes[15 - p / 8] |= static_cast<uint8_t>(1u << (7 - p % 8));
  }
};

// Codes fourteen samples (16 to 4095) as one block: samples 0 and 1 in full, then per group of
// three the first shift code, from `first` on, that codes the group exactly; a group no code
// holds is coded under code 3 to the nearest value it can hold. `decoded` receives what a
// decoder makes of the block before its reduction by 15.
void EncodePanaBlock(const uint16_t* values, int32_t first, uint8_t* out, uint16_t* decoded) {
  static const int32_t kShift[4] = {0, 1, 2, 4}, kBase[4] = {128, 256, 512, 2048};
  PanaBlockWriter w;
  for (int32_t i = 0; i < 2; ++i) {
    w.Put(values[i] >> 4, 8);
    w.Put(values[i] & 15, 4);
    decoded[i] = values[i];
  }
  for (int32_t g = 0; g < 4; ++g) {
    uint32_t codes[3] = {};
    int32_t chosen = -1;
    for (int32_t k = 0; k < 4 && chosen < 0; ++k) {
      const int32_t s = (first + k) % 4, dv = 1 << kShift[s];
      bool ok = true;
      for (int32_t j = 0; j < 3 && ok; ++j) {
        const int32_t i = 3 * g + 2 + j;
        // The predictor as decoded: a sample of an earlier group may have been coded to a
        // nearby value, one of this group is exact.
        int32_t d = int32_t{i - 2 < 3 * g + 2 ? decoded[i - 2] : values[i - 2]} - kBase[s];
        if (d < 0 || s == 3) d = ((d % dv) + dv) % dv;
        const int32_t rest = int32_t{values[i]} - d;
        ok = rest >= dv && rest % dv == 0 && rest / dv <= 255;
        if (ok) codes[j] = static_cast<uint32_t>(rest / dv);
      }
      if (ok) chosen = s;
    }
    if (chosen >= 0) {
      w.Put(static_cast<uint32_t>(chosen), 2);
      for (int32_t j = 0; j < 3; ++j) {
        w.Put(codes[j], 8);
        decoded[3 * g + 2 + j] = values[3 * g + 2 + j];
      }
      continue;
    }
    w.Put(3, 2);
    for (int32_t j = 0; j < 3; ++j) {
      const int32_t i = 3 * g + 2 + j, d = decoded[i - 2] % 16;
      const int32_t v = std::clamp((int32_t{values[i]} - d + 8) / 16, 1, 255);
      w.Put(static_cast<uint32_t>(v), 8);
      decoded[i] = static_cast<uint16_t>(d + 16 * v);
    }
  }
  std::copy(w.bytes, w.bytes + 16, out);
}

// A smooth ramp with noise in the low bits and a jump every 3000 levels (where the shift codes
// change), 256 to 3700.
uint16_t PanaValue(int32_t x, int32_t y, uint32_t* s) {
  *s = *s * 1664525u + 1013904223u;
  return static_cast<uint16_t>(256 + (x * 5 + y * 3) % 3000 + ((*s >> 20) & 63) + (x % 2) * 300);
}

// The strip of kPanaW x kPanaH coded samples; `checked` receives the decoded samples of the
// checked rows, one after another.
std::vector<uint8_t> MakePanaStrip(std::vector<uint16_t>* checked) {
  const int32_t blocks = kPanaW / 14;
  std::vector<uint8_t> strip(static_cast<size_t>(blocks) * 16 * kPanaH);
  std::vector<uint16_t> row(kPanaW), decoded(kPanaW);
  uint32_t s = 5;
  checked->clear();
  for (int32_t y = 0; y < kPanaH; ++y) {
    for (int32_t x = 0; x < kPanaW; ++x) row[x] = PanaValue(x, y, &s);
    for (int32_t b = 0; b < blocks; ++b)
      EncodePanaBlock(row.data() + 14 * b, (y + b) % 4, strip.data() + (static_cast<size_t>(y) * blocks + b) * 16,
                      decoded.data() + 14 * b);
    if (Checked(y, kPanaH)) checked->insert(checked->end(), decoded.begin(), decoded.end());
  }
  return strip;
}

double Seconds(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Opens an input of the given kind on the bytes and pulls every line of `samples` samples
// (the X3F input decodes its whole section at the start of the read); the seconds, or -1. The
// checked rows are copied to `rows` and the valid area to `valid` when they are given.
template <class Input>
double InputOnce(std::vector<uint8_t>& bytes, int32_t samples, int32_t height, std::vector<uint16_t>* rows,
                 VekZRect* valid = nullptr) {
  const auto t = std::chrono::steady_clock::now();
  VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  Input input;
  if (input.Open(&storage, VekEImageTypeDefine::PF_CHOOSE) != 0) return -1;
  if (input.OpenSequentialRead(nullptr, nullptr) != 0) return -1;
  if (valid) *valid = input.GetImageValidRect();
  std::vector<uint16_t> row(static_cast<size_t>(samples));
  for (int32_t y = 0; y < height; ++y) {
    if (input.GetLine(row.data()) != 0) return -1;
    if (rows && Checked(y, height)) rows->insert(rows->end(), row.begin(), row.end());
  }
  input.CloseSequentialRead();
  input.Close();
  return Seconds(t);
}

// The seconds a command takes (its output thrown away), or -1 when it fails.
double CommandOnce(const std::string& command) {
  const auto t = std::chrono::steady_clock::now();
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return -1;
  return Seconds(t);
}

// The command dcraw's whole decode of the file is timed by.
std::string DcrawCommand(const std::string& path) { return "dcraw -D -4 -c '" + path + "'"; }

// The number of checked samples where `got` + `add` differs from `want` (and the first few
// printed).
int64_t Differences(const char* who, const std::vector<uint16_t>& got, const std::vector<uint16_t>& want, int32_t add) {
  if (got.size() != want.size()) {
    std::printf("  %s: %zu checked samples, %zu expected\n", who, got.size(), want.size());
    return 1;
  }
  int64_t differ = 0;
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] + add != want[i] && differ++ < 3)
      std::printf("  %s: checked sample %zu is %d, expected %d\n", who, i, got[i] + add, want[i]);
  return differ;
}

// Times ours and the tool's command three runs each, alternating; prints every run and the
// ratio of the best.
bool TimeBoth(const char* name, double pixels, double goal, const char* tool, const std::string& command,
              bool haveTool, const std::function<double()>& ours) {
  double best = 1e30, bestTool = 1e30;
  std::printf("  %s:", name);
  for (int32_t round = 0; round < 3; ++round) {
    const double o = ours();
    if (o < 0) {
      std::printf(" our read failed\n");
      return false;
    }
    best = std::min(best, o);
    std::printf(" ours %.3f s", o);
    if (haveTool) {
      const double d = CommandOnce(command);
      if (d < 0) {
        std::printf(", %s failed\n", tool);
        return false;
      }
      bestTool = std::min(bestTool, d);
      std::printf(" %s %.3f s;", tool, d);
    }
  }
  std::printf("\n    best: ours %.3f s (%.1f Mpixel/s)", best, pixels / 1e6 / best);
  if (haveTool)
    std::printf(", %s %.3f s: %.2f x %s (goal >= %.2f)\n", tool, bestTool, bestTool / best, tool, goal);
  else
    std::printf(", %s absent (Debian package %s): no ratio\n", tool, tool);
  return true;
}

int BenchPanasonic(const std::string& folder, bool haveDcraw) {
  std::vector<uint16_t> coded;
  const std::vector<uint8_t> strip = MakePanaStrip(&coded);
  const std::string stripPath = folder + "/strip.bin", path = folder + "/bench.RAW";
  if (!tavrintest::WriteFileBytes(stripPath, strip)) return 1;
  const std::string command = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) +
                              "/tools/fixtures/make_makernotes.py' --out '" + path + "' panasonic --sensor " +
                              std::to_string(kPanaW) + "x" + std::to_string(kPanaH) +
                              " --layout 3 --model DMC-FZ8 --valid 0,0," + std::to_string(kPanaH - 12) + "," +
                              std::to_string(kPanaW) + " --strip '" + stripPath + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    std::printf("  Panasonic: the generator failed (it needs /usr/bin/python3)\n");
    return 1;
  }
  std::remove(stripPath.c_str());
  std::vector<uint8_t> bytes = tavrintest::ReadFileBytes(path);
  std::vector<uint16_t> rows;
  if (InputOnce<VekEISInputBayerPanaRAW>(bytes, kPanaW, kPanaH, &rows) < 0) {
    std::printf("  Panasonic: our read failed\n");
    return 1;
  }
  int64_t differ = Differences("ours", rows, coded, 15);
  if (haveDcraw) {
    tavrintest::Pnm16 pnm;
    if (!tavrintest::ReadPnm16FromCommand("dcraw -D -4 -t 0 -c '" + path + "'", &pnm) || pnm.width != kPanaW ||
        pnm.height != kPanaH) {
      std::printf("  Panasonic: dcraw read no %d x %d image\n", kPanaW, kPanaH);
      return 1;
    }
    std::vector<uint16_t> dcrawRows;
    for (int32_t y = 0; y < kPanaH; ++y)
      if (Checked(y, kPanaH))
        dcrawRows.insert(dcrawRows.end(), pnm.samples.begin() + static_cast<ptrdiff_t>(y) * kPanaW,
                       pnm.samples.begin() + static_cast<ptrdiff_t>(y + 1) * kPanaW);
    differ += Differences("dcraw", dcrawRows, coded, 0);
  }
  if (differ != 0) return 1;
  const bool timed = TimeBoth("Panasonic fourteen in sixteen", double(kPanaW) * kPanaH, 1.5, "dcraw",
                              DcrawCommand(path), haveDcraw,
                              [&] { return InputOnce<VekEISInputBayerPanaRAW>(bytes, kPanaW, kPanaH, nullptr); });
  // The block decoder's two forms in turns, the former (bit by bit) checked as well: medians of
  // five runs each.
  const bool was = VekEISInputBayerPanaRAW::GetBlockAsWord();
  std::vector<uint16_t> formerRows;
  VekEISInputBayerPanaRAW::SetBlockAsWord(false);
  bool formsTimed = InputOnce<VekEISInputBayerPanaRAW>(bytes, kPanaW, kPanaH, &formerRows) >= 0 &&
                    Differences("ours bit by bit", formerRows, coded, 15) == 0;
  std::vector<double> times[2];
  for (int32_t round = 0; round < 5 && formsTimed; ++round)
    for (int32_t form = 1; form >= 0; --form) {
      VekEISInputBayerPanaRAW::SetBlockAsWord(form == 1);
      const double t = InputOnce<VekEISInputBayerPanaRAW>(bytes, kPanaW, kPanaH, nullptr);
      formsTimed = formsTimed && t >= 0;
      times[form].push_back(t);
    }
  VekEISInputBayerPanaRAW::SetBlockAsWord(was);
  if (formsTimed) {
    for (auto& t : times) std::sort(t.begin(), t.end());
    std::printf("    block forms in turns, medians of 5: as one word %.3f s, bit by bit %.3f s (%.2f x)\n", times[1][2],
                times[0][2], times[0][2] / times[1][2]);
  } else {
    std::printf("  Panasonic: the bit-by-bit form failed or differs\n");
  }
  std::remove(path.c_str());
  return timed && formsTimed ? 0 : 1;
}

constexpr int32_t kPh1W = 6000;
constexpr int32_t kPh1H = 4000;

// A smooth ramp with noise in the low bits and a jump every 64 columns (where the code lengths
// grow to 16-bit samples and back), 1000 to 13254.
uint16_t Ph1Value(int32_t x, int32_t y, uint32_t* s) {
  *s = *s * 1664525u + 1013904223u;
  return static_cast<uint16_t>(1000 + (x * 3 + y * 2) % 8000 + ((*s >> 20) & 255) + (x % 64 == 5 ? 4000 : 0));
}

// 32-bit words filled from their top bit, stored little-endian.
struct Ph1BitWriter {
  std::vector<uint8_t>* out;
  uint64_t acc = 0;
  int32_t n = 0;
  void Put(uint32_t value, int32_t bits) {
    acc = acc << bits | value;
    n += bits;
    while (n >= 32) {
      const uint32_t w = static_cast<uint32_t>(acc >> (n - 32));
      for (int32_t b = 0; b < 4; ++b) out->push_back(static_cast<uint8_t>(w >> (8 * b)));
      n -= 32;
      acc &= (uint64_t{1} << n) - 1;
    }
  }
  void Flush() {
    if (n > 0) Put(0, 32 - n);
  }
};

// One row coded as the decoder reads it: per eight columns a length for each parity, coded
// every time (dcraw keeps no start value), the shortest that holds the group's differences
// (14: 16-bit samples); 16-bit samples from the last whole group on.
void EncodePh1Row(const uint16_t* row, int32_t width, std::vector<uint8_t>* out) {
  static const int32_t kTried[9] = {5, 6, 7, 8, 9, 10, 11, 12, 13};
  const int32_t* codes = VekEISInputBayerPhaseOne::length;
  Ph1BitWriter w{out};
  int32_t pred[2] = {0, 0}, lengths[2] = {14, 14};
  const int32_t full = width & ~7;
  for (int32_t x = 0; x < width; ++x) {
    const int32_t q = x & 1;
    if (x >= full) {
      lengths[0] = lengths[1] = 14;
    } else if (x % 8 == 0) {
      for (int32_t i = 0; i < 2; ++i) {
        int32_t need = 14;
        for (const int32_t n : kTried) {
          bool ok = true;
          for (int32_t c = x + i, p = pred[i]; c < std::min(x + 8, width) && ok; p = row[c], c += 2) {
            const int32_t d = int32_t{row[c]} - p;
            ok = 1 - (1 << (n - 1)) <= d && d <= 1 << (n - 1);
          }
          if (ok) {
            need = n;
            break;
          }
        }
        const int32_t j = static_cast<int32_t>(std::find(codes, codes + 10, need) - codes);
        const int32_t z = j / 2 + 1;
        w.Put(0, z);
        if (z < 5) w.Put(1, 1);
        w.Put(static_cast<uint32_t>(j % 2), 1);
        lengths[i] = need;
      }
    }
    const int32_t n = lengths[q];
    if (n == 14)
      w.Put(row[x], 16);
    else
      w.Put(static_cast<uint32_t>(int32_t{row[x]} - pred[q] - 1 + (1 << (n - 1))), n);
    pred[q] = row[x];
  }
  w.Flush();
}

// The generator's strip of kPh1W x kPh1H coded rows: the row starts, then the rows; `checked`
// receives the samples of the checked rows.
std::vector<uint8_t> MakePh1Strip(std::vector<uint16_t>* checked) {
  std::vector<uint8_t> rows;
  rows.reserve(static_cast<size_t>(kPh1W) * kPh1H * 3 / 2);
  std::vector<uint32_t> starts;
  std::vector<uint16_t> row(kPh1W);
  uint32_t s = 9;
  checked->clear();
  for (int32_t y = 0; y < kPh1H; ++y) {
    for (int32_t x = 0; x < kPh1W; ++x) row[x] = Ph1Value(x, y, &s);
    starts.push_back(static_cast<uint32_t>(rows.size()));
    EncodePh1Row(row.data(), kPh1W, &rows);
    if (Checked(y, kPh1H)) checked->insert(checked->end(), row.begin(), row.end());
  }
  std::vector<uint8_t> strip;
  strip.reserve(4 * starts.size() + rows.size());
  for (const uint32_t v : starts)
    for (int32_t b = 0; b < 4; ++b) strip.push_back(static_cast<uint8_t>(v >> (8 * b)));
  strip.insert(strip.end(), rows.begin(), rows.end());
  return strip;
}

int BenchPhaseOne(const std::string& folder, bool haveDcraw) {
  std::vector<uint16_t> coded;
  const std::vector<uint8_t> strip = MakePh1Strip(&coded);
  const std::string stripPath = folder + "/rows.bin", path = folder + "/bench.TIF";
  if (!tavrintest::WriteFileBytes(stripPath, strip)) return 1;
  const std::string command = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) +
                              "/tools/fixtures/make_makernotes.py' --out '" + path + "' phaseone --sensor " +
                              std::to_string(kPh1W) + "x" + std::to_string(kPh1H) + " --dcraw-form --strip '" +
                              stripPath + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    std::printf("  Phase One: the generator failed (it needs /usr/bin/python3)\n");
    return 1;
  }
  std::remove(stripPath.c_str());
  std::vector<uint8_t> bytes = tavrintest::ReadFileBytes(path);
  std::vector<uint16_t> rows;
  VekZRect valid;
  if (InputOnce<VekEISInputBayerPhaseOne>(bytes, kPh1W, kPh1H, &rows, &valid) < 0) {
    std::printf("  Phase One: our read failed\n");
    return 1;
  }
  int64_t differ = Differences("ours", rows, coded, 0);
  if (haveDcraw) {
    // dcraw's image is our valid area.
    tavrintest::Pnm16 pnm;
    if (!tavrintest::ReadPnm16FromCommand("dcraw -D -4 -t 0 -c '" + path + "'", &pnm) || pnm.width != valid.Width() ||
        pnm.height != valid.Height()) {
      std::printf("  Phase One: dcraw read no %lld x %lld image\n", static_cast<long long>(valid.Width()),
                  static_cast<long long>(valid.Height()));
      return 1;
    }
    std::vector<uint16_t> dcrawRows, oursRows;
    size_t k = 0;
    for (int32_t row = 0; row < kPh1H; ++row) {
      if (!Checked(row, kPh1H)) continue;
      const size_t at = k++;
      const int32_t y = row - valid.top;
      if (y < 0 || y >= pnm.height) continue;
      dcrawRows.insert(dcrawRows.end(), pnm.samples.begin() + static_cast<ptrdiff_t>(y) * pnm.width,
                       pnm.samples.begin() + static_cast<ptrdiff_t>(y + 1) * pnm.width);
      oursRows.insert(oursRows.end(), rows.begin() + static_cast<ptrdiff_t>(at * kPh1W + valid.left),
                      rows.begin() + static_cast<ptrdiff_t>(at * kPh1W + valid.right));
    }
    if (dcrawRows.empty()) differ += 1;
    differ += Differences("dcraw", oursRows, dcrawRows, 0);
  }
  if (differ != 0) return 1;
  const bool timed = TimeBoth("Phase One rows", double(kPh1W) * kPh1H, 1.5, "dcraw", DcrawCommand(path), haveDcraw,
                              [&] { return InputOnce<VekEISInputBayerPhaseOne>(bytes, kPh1W, kPh1H, nullptr); });
  std::remove(path.c_str());
  return timed ? 0 : 1;
}

constexpr int32_t kX3fW = 6000;
constexpr int32_t kX3fH = 4000;

// Sample c of pixel (x, y): a row starts at a multiple of 64 (a row-start entry of the
// difference table), then moves by a small slope and noise of up to 63, reflected into 0 to
// 4095; every difference lies within the table's -480 to 479.
uint16_t X3fValue(int32_t x, int32_t y, int32_t c, uint32_t* s) {
  int32_t t = 64 * ((5 * y + 17 * c) % 64);
  if (x > 0) {
    *s = *s * 1664525u + 1013904223u;
    t += x * (2 + c) + static_cast<int32_t>((*s >> 20) & 63);
  }
  t %= 8190;
  return static_cast<uint16_t>(t < 4096 ? t : 8190 - t);
}

// The difference table: indices 0 to 959 move by -480 to 479, 960 to 1023 start a row at 64 k.
void X3fDeltas(std::vector<uint8_t>* out) {
  for (int32_t i = 0; i < 1024; ++i) {
    const int32_t d = i < 960 ? i - 480 : 64 * (i - 960);
    out->push_back(static_cast<uint8_t>(d & 0xFF));
    out->push_back(static_cast<uint8_t>((d >> 8) & 0xFF));
  }
}

// A complete prefix code over the 1024 indices: differences -128 to 127 in 9 bits, the next
// 256 in 10, the rest (row starts included) in 11; canonical codes by length, then index.
void X3fCodes(uint32_t* value, int32_t* length) {
  for (int32_t i = 0; i < 1024; ++i) length[i] = i >= 352 && i < 608 ? 9 : (i >= 224 && i < 736 ? 10 : 11);
  uint32_t code = 0;
  int32_t previous = 0;
  for (int32_t n = 9; n <= 11; ++n)
    for (int32_t i = 0; i < 1024; ++i) {
      if (length[i] != n) continue;
      code <<= n - previous;
      previous = n;
      value[i] = code++;
    }
}

// An MSB-first bit stream (the decoder's big-endian 32-bit words).
struct X3fBitWriter {
  std::vector<uint8_t>* out;
  int64_t bits = 0;
  void Put(uint32_t v, int32_t n) {
    for (int32_t k = n - 1; k >= 0; --k, ++bits) {
      if ((bits & 7) == 0) out->push_back(0);
      if (v >> k & 1) out->back() |= static_cast<uint8_t>(0x80u >> (bits & 7));
    }
  }
  void ZerosTo(int64_t at) {
    while (bits < at) Put(0, static_cast<int32_t>(std::min<int64_t>(at - bits, 16)));
  }
};

// The raw section's data of kX3fW x kX3fH pixels in format 5 (three 10-bit indices a 32-bit
// little-endian word) or 6 (the code table, then the codes of a pixel's samples last first, each
// row aligned as the decoder reads an SD14's); `checked` receives the samples of the checked
// rows.
std::vector<uint8_t> MakeX3fData(int32_t format, std::vector<uint16_t>* checked) {
  std::vector<uint8_t> out;
  X3fDeltas(&out);
  uint32_t value[1024];
  int32_t length[1024];
  X3fCodes(value, length);
  if (format == 6)
    for (int32_t i = 0; i < 1024; ++i) {
      const uint32_t e = static_cast<uint32_t>(length[i]) << 27 | value[i];
      for (int32_t b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(e >> (8 * b)));
    }
  out.reserve(out.size() + static_cast<size_t>(kX3fW) * kX3fH * 4);
  const int64_t streamStart = static_cast<int64_t>(out.size()) * 8;
  X3fBitWriter w{&out, streamStart};
  int64_t words = 0;
  int32_t b = 0;
  uint32_t s = 3;
  std::vector<uint16_t> row(3 * static_cast<size_t>(kX3fW));
  checked->clear();
  for (int32_t y = 0; y < kX3fH; ++y) {
    for (int32_t x = 0; x < kX3fW; ++x)
      for (int32_t c = 0; c < 3; ++c) row[3 * x + c] = X3fValue(x, y, c, &s);
    const auto index = [&](int32_t x, int32_t c) {
      const int32_t v = row[3 * x + c];
      return x == 0 ? 960 + v / 64 : v - row[3 * (x - 1) + c] + 480;
    };
    if (format == 5) {
      for (int32_t x = 0; x < kX3fW; ++x) {
        const uint32_t word = static_cast<uint32_t>(index(x, 0) | index(x, 1) << 10 | index(x, 2) << 20);
        for (int32_t k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(word >> (8 * k)));
      }
    } else {
      b = b > 31 ? 32 : 0;
      w.ZerosTo(streamStart + 32 * words - b);
      for (int32_t x = 0; x < kX3fW; ++x)
        for (int32_t c = 2; c >= 0; --c) {
          if (b <= 32) {
            ++words;
            b += 32;
          }
          const int32_t i = index(x, c);
          w.Put(value[i], length[i]);
          b -= length[i];
        }
    }
    if (Checked(y, kX3fH)) checked->insert(checked->end(), row.begin(), row.end());
  }
  if (format == 6) w.ZerosTo(streamStart + 32 * words);
  return out;
}

int BenchX3f(const std::string& folder, bool haveDcraw, int32_t format) {
  std::vector<uint16_t> coded;
  const std::vector<uint8_t> data = MakeX3fData(format, &coded);
  const std::string stripPath = folder + "/section.bin", path = folder + "/bench.X3F";
  if (!tavrintest::WriteFileBytes(stripPath, data)) return 1;
  const std::string command = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) +
                              "/tools/fixtures/make_makernotes.py' --out '" + path + "' x3f --sensor " +
                              std::to_string(kX3fW) + "x" + std::to_string(kX3fH) + " --format " +
                              std::to_string(format) + " --strip '" + stripPath + "' >/dev/null 2>&1";
  const std::string name = "X3F format " + std::to_string(format);
  if (std::system(command.c_str()) != 0) {
    std::printf("  %s: the generator failed (it needs /usr/bin/python3 and cjpeg)\n", name.c_str());
    return 1;
  }
  std::remove(stripPath.c_str());
  std::vector<uint8_t> bytes = tavrintest::ReadFileBytes(path);
  std::vector<uint16_t> rows;
  if (InputOnce<VekEISInputBayerX3F>(bytes, 3 * kX3fW, kX3fH, &rows) < 0) {
    std::printf("  %s: our read failed\n", name.c_str());
    return 1;
  }
  int64_t differ = Differences("ours", rows, coded, 0);
  if (haveDcraw) {
    // dcraw gives a pixel's samples in the other order.
    tavrintest::Pnm16 pnm;
    if (!tavrintest::ReadPnm16FromCommand("dcraw -D -4 -t 0 -c '" + path + "'", &pnm) || pnm.width != kX3fW ||
        pnm.height != kX3fH || pnm.channels != 3) {
      std::printf("  %s: dcraw read no %d x %d image of three samples\n", name.c_str(), kX3fW, kX3fH);
      return 1;
    }
    std::vector<uint16_t> dcrawRows;
    for (int32_t y = 0; y < kX3fH; ++y)
      for (int32_t x = 0; x < kX3fW && Checked(y, kX3fH); ++x)
        for (int32_t c = 0; c < 3; ++c)
          dcrawRows.push_back(pnm.samples[3 * (static_cast<size_t>(y) * kX3fW + x) + 2 - c]);
    differ += Differences("dcraw", dcrawRows, rows, 0);
  }
  if (differ != 0) return 1;
  const bool timed = TimeBoth(name.c_str(), double(kX3fW) * kX3fH, 1.5, "dcraw", DcrawCommand(path), haveDcraw,
                              [&] { return InputOnce<VekEISInputBayerX3F>(bytes, 3 * kX3fW, kX3fH, nullptr); });
  std::remove(path.c_str());
  return timed ? 0 : 1;
}

constexpr int32_t kRafW = 6000;
constexpr int32_t kRafH = 4000;

// A RAF whose raw block is a bzip2 stream of kRafW x kRafH big-endian 14-bit samples (a ramp
// with noise in the low eight bits): the input's whole read (which decompresses the plane at
// the first line) against `bzip2 -dc` of the same stream.
int BenchRaf(const std::string& folder, bool haveBzip2) {
  std::vector<uint8_t> plane;
  plane.reserve(2 * static_cast<size_t>(kRafW) * kRafH);
  std::vector<uint16_t> checked;
  uint32_t s = 13;
  for (int32_t y = 0; y < kRafH; ++y)
    for (int32_t x = 0; x < kRafW; ++x) {
      s = s * 1664525u + 1013904223u;
      const uint16_t v = static_cast<uint16_t>((x * 3 + y * 2) % 16000 + ((s >> 20) & 255));
      plane.push_back(static_cast<uint8_t>(v >> 8));
      plane.push_back(static_cast<uint8_t>(v));
      if (Checked(y, kRafH)) checked.push_back(v);
    }
  const std::string planePath = folder + "/plane.bin", path = folder + "/bench.RAF", stream = folder + "/plane.bz2";
  if (!tavrintest::WriteFileBytes(planePath, plane)) return 1;
  const std::string command = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) +
                              "/tools/fixtures/make_makernotes.py' --out '" + path + "' raf --sensor " +
                              std::to_string(kRafW) + "x" + std::to_string(kRafH) + " --bzip2 --strip '" + planePath +
                              "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    std::printf("  RAF: the generator failed (it needs /usr/bin/python3 and cjpeg)\n");
    return 1;
  }
  std::remove(planePath.c_str());
  std::vector<uint8_t> bytes = tavrintest::ReadFileBytes(path);
  int32_t offset = -1, length = -1;
  {
    VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
    VekEISInputBayerRAF input;
    if (input.Open(&storage, VekEImageTypeDefine::PF_CHOOSE) == 0) {
      offset = input.m_RawOffset;
      length = input.m_RawLength;
      input.Close();
    }
  }
  if (offset < 0 || length < 5 || static_cast<size_t>(offset) + length > bytes.size()) {
    std::printf("  RAF: the input does not open the file\n");
    return 1;
  }
  // The block's stream alone (past its four bytes), for bzip2.
  if (!tavrintest::WriteFileBytes(stream, bytes.data() + offset + 4, static_cast<size_t>(length - 4))) return 1;
  std::vector<uint16_t> rows;
  if (InputOnce<VekEISInputBayerRAF>(bytes, kRafW, kRafH, &rows) < 0) {
    std::printf("  RAF: our read failed\n");
    return 1;
  }
  int64_t differ = Differences("ours", rows, checked, 0);
  if (haveBzip2) {
    const std::string out = folder + "/plane.out";
    if (std::system(("bzip2 -dc '" + stream + "' > '" + out + "'").c_str()) != 0 ||
        tavrintest::ReadFileBytes(out) != plane) {
      std::printf("  RAF: bzip2 does not give the plane back from the block's stream\n");
      return 1;
    }
    std::remove(out.c_str());
  }
  if (differ != 0) return 1;
  const bool timed = TimeBoth("RAF bzip2 plane", double(kRafW) * kRafH, 0.95, "bzip2", "bzip2 -dc '" + stream + "'",
                              haveBzip2, [&] { return InputOnce<VekEISInputBayerRAF>(bytes, kRafW, kRafH, nullptr); });
  // The plane decoded as one stream (the former form) against its blocks apart on the
  // processors the bench may use, in turns, the former checked as well: medians of five runs.
  const int32_t was = VekZBz2Decompress::GetBlockThreads();
  std::vector<uint16_t> formerRows;
  VekZBz2Decompress::SetBlockThreads(1);
  bool formsTimed = InputOnce<VekEISInputBayerRAF>(bytes, kRafW, kRafH, &formerRows) >= 0 &&
                    Differences("ours as one stream", formerRows, checked, 0) == 0;
  std::vector<double> times[2];
  for (int32_t round = 0; round < 5 && formsTimed; ++round)
    for (int32_t form = 1; form >= 0; --form) {
      VekZBz2Decompress::SetBlockThreads(form == 1 ? was : 1);
      const double t = InputOnce<VekEISInputBayerRAF>(bytes, kRafW, kRafH, nullptr);
      formsTimed = formsTimed && t >= 0;
      times[form].push_back(t);
    }
  VekZBz2Decompress::SetBlockThreads(was);
  if (formsTimed) {
    for (auto& t : times) std::sort(t.begin(), t.end());
    std::printf("    forms in turns, medians of 5: blocks apart %.3f s, as one stream %.3f s (%.2f x)\n", times[1][2],
                times[0][2], times[0][2] / times[1][2]);
  } else {
    std::printf("  RAF: the one-stream form failed or differs\n");
  }
  std::remove(path.c_str());
  std::remove(stream.c_str());
  return timed && formsTimed ? 0 : 1;
}

}  // namespace

// With arguments, only the named inputs run: pana, ph1, x3f5, x3f6, raf.
int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each result as it comes
  VekEImageInfo prototype;
  VekZTiffExif exif;
  VekEHostServices::SetImageInfoPrototype(&prototype);
  VekEHostServices::SetTiffExifPrototype(&exif);
  const bool haveDcraw = std::system("command -v dcraw >/dev/null 2>&1") == 0;
  char folder[] = "/tmp/veke_rawinput_makers_bench_XXXXXX";
  if (!mkdtemp(folder)) return 1;
  std::printf("Other makers' raw decoding, 24-Mpixel generated files, all lines pulled, 3 runs each\n");
  const auto wanted = [&](const char* name) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i)
      if (std::string(argv[i]) == name) return true;
    return false;
  };
  int failed = 0;
  if (wanted("pana")) failed |= BenchPanasonic(folder, haveDcraw);
  if (wanted("ph1")) failed |= BenchPhaseOne(folder, haveDcraw);
  for (const int32_t format : {5, 6})
    if (wanted(format == 5 ? "x3f5" : "x3f6")) failed |= BenchX3f(folder, haveDcraw, format);
  if (wanted("raf")) failed |= BenchRaf(folder, std::system("command -v bzip2 >/dev/null 2>&1") == 0);
  std::filesystem::remove_all(folder);
  return failed;
}

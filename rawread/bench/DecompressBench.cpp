// Whole decodes of raw sensor data, ours beside the independent tools on the same files in
// the same run (best of three each, ours and the tool taking turns run by run, so that a move
// of the shared machine's pace falls on both; compare ratios):
//   Canon CRW 6016 x 4016, synthetic, with and without low bits, and the real D30 file of the
//   shared test data: file read and decode against `dcraw -D -4 -c file >/dev/null`
//   (goal: at least 1.5 x dcraw's rate);
//   bzip2, 24 MB in 900 KB blocks: file read and decompression against
//   `bzip2 -dc file >/dev/null` (goal: at least 0.95 x).
//   NEF 6016 x 4016, synthetic Huffman-coded file with a decode table dcraw takes (the first
//   code table, an identity curve): our older NEF line reader's whole read (file, container,
//   every line) against `dcraw -D -4 -c file >/dev/null` (goal: at least 1.5 x).
// The ARW decoder has no file that dcraw reads alike here: its rate is printed alone.
#include <bzlib.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "CanonCodingForTests.h"
#include "BenchTimers.h"
#include "TestFiles.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekZBz2Decompress.h"
#include "VekZCiff.h"
#include "VekBRawReadNikonNEF.h"
#include "VekZDecompressorCanon.h"
#include "VekZDecompressorNikon.h"
#include "VekZDecompressorSonyARW.h"
#include "VekZStorageMemory.h"

namespace {

typedef std::chrono::steady_clock DecBenchClock;
constexpr int kDecBenchRuns = 3;
constexpr double kDecBenchRawGoal = 1.5;
constexpr double kDecBenchBz2Goal = 0.95;

double DecBenchBest(const std::function<bool()>& work) {
  double best = 1e30;
  for (int i = 0; i < kDecBenchRuns; ++i) {
    const auto from = DecBenchClock::now();
    if (!work()) return -1.0;
    best = std::min(best, std::chrono::duration<double>(DecBenchClock::now() - from).count());
  }
  return best;
}

// The best of ours and of theirs, the two taking turns (serverbench::BestOfTakingTurns); a side
// whose run fails gets -1 and is not run again.
std::pair<double, double> DecBenchBoth(const std::function<bool()>& ours, const std::function<bool()>& theirs) {
  bool oursOk = true, theirsOk = true;
  const std::vector<double> best = serverbench::BestOfTakingTurns(
      kDecBenchRuns, {[&] { return (oursOk = oursOk && ours()), true; }, [&] { return (theirsOk = theirsOk && theirs()), true; }});
  return {oursOk ? best[0] : -1.0, theirsOk ? best[1] : -1.0};
}

bool DecBenchRun(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

void DecBenchReport(const char* what, double mpix, double ours, double theirs, const char* tool, double goal) {
  std::printf("%s\n", what);
  if (ours < 0) {
    std::printf("  ours failed\n");
    return;
  }
  std::printf("  ours     %8.3f s %8.1f Mpixel/s\n", ours, mpix / ours);
  if (theirs < 0) {
    std::printf("  %s failed or absent: no ratio\n", tool);
    return;
  }
  std::printf("  %-8s %8.3f s %8.1f Mpixel/s\n", tool, theirs, mpix / theirs);
  std::printf("  ratio    %8.2f (goal >= %.2f)\n", theirs / ours, goal);
}

// A photograph-like 12-bit picture: smooth gradients with a little noise.
std::vector<uint16_t> DecBenchPicture(int32_t width, int32_t height) {
  std::mt19937 gen(3);
  std::vector<uint16_t> s(static_cast<size_t>(width) * height);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      s[static_cast<size_t>(y) * width + x] =
          static_cast<uint16_t>(600 + (x / 3 + y / 2) % 2400 + (x & 1) * 300 + (y & 1) * 200 + gen() % 48);
  return s;
}

// Our whole decode of a CRW file: the file read, the raw data found, every line decoded.
bool DecBenchOursCrw(const std::string& path, uint64_t* sink) {
  const std::vector<uint8_t> file = tavrintest::ReadFileBytes(path);
  VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
  VekZCRW crw;
  if (crw.Read(&storage) != 0) return false;
  const int32_t width = crw.GetRawImageWidth(), height = crw.GetRawImageHeight();
  VekZBuffer<uint8_t> record;
  _VEKCIFF_CAMERA_INFO info = {{0, 0}};
  if (width <= 0 || height <= 0 || crw.GetDecorderTable(&record) != 0) return false;
  crw.GetCameraInfo(&info);
  if (storage.SetMarker(crw.GetRawImageOffset(), STORAGE_FROM_BEGIN) != 0) return false;
  VekZDecompressorCanon canon;
  if (canon.Open(&storage, record.GetPtr(), record.GetCount()) != 0) return false;
  canon.SetCameraID(info.value[0]);
  std::vector<uint16_t> line(static_cast<size_t>(width));
  for (int32_t y = 0; y < height; ++y) {
    if (canon.Read(line.data(), width, height) != 0) return false;
    *sink += line[static_cast<size_t>(y) % line.size()];
  }
  return true;
}

void DecBenchCanon(const std::string& folder, bool lowBits, uint64_t* sink) {
  using namespace rawcodingtest;
  const int32_t width = 6016, height = 4016;
  const std::vector<uint16_t> s12 = DecBenchPicture(width, height);
  std::vector<uint16_t> s10(s12.size());
  for (size_t i = 0; i < s12.size(); ++i) s10[i] = static_cast<uint16_t>(s12[i] >> 2);
  CanonTestEncoder enc(1);
  enc.Image(s10, width, height);
  const CanonBytes file = CanonCrwFile(enc.Finish(), lowBits ? CanonLowBits(s12) : CanonBytes(), 1, width, height,
                                       lowBits ? 0x80000168u : 0x01100000u);
  const std::string path = folder + (lowBits ? "/low.crw" : "/plain.crw");
  if (!tavrintest::WriteFileBytes(path, file)) return;
  const auto [ours, theirs] = DecBenchBoth([&] { return DecBenchOursCrw(path, sink); },
      [&] { return DecBenchRun("dcraw -D -4 -c '" + path + "'"); });
  DecBenchReport(lowBits ? "Canon CRW 6016 x 4016, low bits (synthetic)" : "Canon CRW 6016 x 4016, no low bits (synthetic)",
                 width * double(height) / 1e6, ours, theirs, "dcraw", kDecBenchRawGoal);
}

void DecBenchD30(uint64_t* sink) {
  const std::string path = tavrintest::TestDataPath("raw/crw-canon-eos-d30-real.crw");
  if (!tavrintest::MissingFile(path).empty()) {
    std::printf("Canon CRW, real D30 file: absent (%s)\n", path.c_str());
    return;
  }
  const auto [ours, theirs] = DecBenchBoth([&] { return DecBenchOursCrw(path, sink); },
      [&] { return DecBenchRun("dcraw -D -4 -c '" + path + "'"); });
  DecBenchReport("Canon CRW 2224 x 1456, real D30 file", 2224 * 1456 / 1e6, ours, theirs, "dcraw", kDecBenchRawGoal);
}

void DecBenchBz2(const std::string& folder, uint64_t* sink) {
  // Sensor-like 16-bit rows as bytes: 24 MB.
  const std::vector<uint16_t> s = DecBenchPicture(4000, 3000);
  std::vector<char> plain(reinterpret_cast<const char*>(s.data()), reinterpret_cast<const char*>(s.data()) + s.size() * 2);
  std::vector<char> packed(plain.size() + plain.size() / 100 + 600);
  unsigned int packedLength = static_cast<unsigned int>(packed.size());
  if (BZ2_bzBuffToBuffCompress(packed.data(), &packedLength, plain.data(), static_cast<unsigned int>(plain.size()), 9,
                               0, 0) != BZ_OK) {
    std::printf("bzip2: cannot compress the input\n");
    return;
  }
  const std::string path = folder + "/block.bz2";
  if (!tavrintest::WriteFileBytes(path, packed.data(), packedLength)) return;
  std::vector<char> out(plain.size());
  const auto [ours, theirs] = DecBenchBoth([&] {
    const std::vector<uint8_t> file = tavrintest::ReadFileBytes(path);
    VekZStorageMemBrowse source(file.data(), static_cast<uint32_t>(file.size()));
    if (VekZBz2Decompress::Decompress(&source, static_cast<int32_t>(file.size()), out.data(),
                                      static_cast<int32_t>(out.size())) != 0) {
      return false;
    }
    *sink += static_cast<uint8_t>(out[out.size() / 2]);
    return true;
  },
      [&] { return DecBenchRun("bzip2 -dc '" + path + "'"); });
  DecBenchReport("bzip2, 24 MB (Mpixel = MB / 2)", plain.size() / 2e6, ours, theirs, "bzip2", kDecBenchBz2Goal);
}

// A big-endian NEF around Huffman-coded data: IFD 0 (make, model, Sub IFD, Exif IFD), the raw
// Sub IFD (compression 34713, one strip), and a "Nikon" maker note with the version and tag
// 0x0096 (version bytes 0x44 0x10, start predictors 0, a curve of 4096 values i -> i).
std::vector<uint8_t> DecBenchNefBytes(const std::vector<uint8_t>& coded, int32_t width, int32_t height) {
  std::vector<uint8_t> f;
  auto u16 = [&f](uint32_t v) {
    f.push_back(static_cast<uint8_t>(v >> 8));
    f.push_back(static_cast<uint8_t>(v));
  };
  auto u32 = [&](uint32_t v) {
    u16(v >> 16);
    u16(v & 0xFFFF);
  };
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    u16(tag);
    u16(type);
    u32(count);
    if (type == 3 && count == 1) {
      u16(value);
      u16(0);
    } else {
      u32(value);
    }
  };
  const char make[] = "NIKON CORPORATION";
  const char model[] = "NIKON D1 ";
  const uint32_t makeAt = 62, modelAt = 80, subAt = 90, exifAt = 204, noteAt = 222, tableBytes = 2 + 8 + 2 + 8192;
  const uint32_t noteBytes = 10 + 8 + 30 + tableBytes, dataAt = noteAt + noteBytes;
  f = {'M', 'M', 0, 42, 0, 0, 0, 8};
  u16(4);
  entry(271, 2, sizeof make, makeAt);
  entry(272, 2, sizeof model, modelAt);
  entry(330, 4, 1, subAt);
  entry(34665, 4, 1, exifAt);
  u32(0);
  f.insert(f.end(), make, make + sizeof make);
  f.insert(f.end(), model, model + sizeof model);
  u16(9);
  entry(256, 4, 1, static_cast<uint32_t>(width));
  entry(257, 4, 1, static_cast<uint32_t>(height));
  entry(258, 3, 1, 12);
  entry(259, 3, 1, 34713);
  entry(262, 3, 1, 32803);
  entry(273, 4, 1, dataAt);
  entry(277, 3, 1, 1);
  entry(278, 4, 1, static_cast<uint32_t>(height));
  entry(279, 4, 1, static_cast<uint32_t>(coded.size()));
  u32(0);
  u16(1);
  entry(37500, 7, noteBytes, noteAt);
  u32(0);
  const uint8_t head[] = {'N', 'i', 'k', 'o', 'n', 0, 2, 16, 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8};
  f.insert(f.end(), head, head + sizeof head);
  u16(2);
  u16(1);
  u16(7);
  u32(4);
  f.insert(f.end(), {'0', '2', '1', '0'});
  entry(0x0096, 7, tableBytes, 8 + 2 + 24 + 4);
  u32(0);
  f.push_back(0x44);
  f.push_back(0x10);
  for (int i = 0; i < 4; ++i) u16(0);
  u16(4096);
  for (uint32_t i = 0; i < 4096; ++i) u16(i);
  f.insert(f.end(), coded.begin(), coded.end());
  return f;
}

// Our older NEF reader over the whole file beside dcraw on it.
void DecBenchNefFile(const std::string& folder, const std::vector<uint8_t>& coded, int32_t width, int32_t height,
                     uint64_t* sink) {
  const std::string path = folder + "/huffman.nef";
  if (!tavrintest::WriteFileBytes(path, DecBenchNefBytes(coded, width, height))) return;
  const auto [ours, theirs] = DecBenchBoth([&] {
    const std::vector<uint8_t> file = tavrintest::ReadFileBytes(path);
    VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
    VekBRawReadNikonNEF reader;
    int32_t w = 0, h = 0;
    if (reader.Open(&storage, &w, &h, nullptr, nullptr, nullptr) != 0 || w != width || h != height) return false;
    for (int32_t y = 0; y < h; ++y) {
      const uint16_t* line = reader.ReadLine();
      if (!line) return false;
      *sink += line[y % w];
    }
    return reader.Close() == 0;
  },
      [&] { return DecBenchRun("dcraw -D -4 -c '" + path + "'"); });
  DecBenchReport("NEF 6016 x 4016 file, older line reader (synthetic)", width * double(height) / 1e6, ours, theirs,
                 "dcraw", kDecBenchRawGoal);
}

// NEF coding of a picture (the fixed code; no curve): the decoder's rate, then the reader's
// whole read of a file around the same data beside dcraw.
void DecBenchNikon(const std::string& folder, uint64_t* sink) {
  const int32_t width = 6016, height = 4016;
  const std::vector<uint16_t> s = DecBenchPicture(width, height);
  // The canonical code of each length (the shorter of the two codes of length 0).
  uint32_t codes[13][2] = {};
  const uint8_t* spec = VekZDecompressorNikon::CodeTable();
  for (uint32_t len = 1, c = 0, k = 0; len <= 16; ++len, c <<= 1) {
    for (uint32_t i = 0; i < spec[len - 1]; ++i, ++k, ++c) {
      if (codes[spec[16 + k]][1] == 0) {
        codes[spec[16 + k]][0] = c;
        codes[spec[16 + k]][1] = len;
      }
    }
  }
  std::vector<uint8_t> data;
  data.reserve(s.size() * 2);
  uint64_t acc = 0;
  int32_t count = 0;
  auto put = [&](uint32_t v, int32_t n) {
    acc = (acc << n) | (v & ((1u << n) - 1));
    for (count += n; count >= 8; count -= 8) data.push_back(static_cast<uint8_t>(acc >> (count - 8)));
  };
  int32_t vpred[4] = {0, 0, 0, 0};
  for (int32_t y = 0; y < height; ++y) {
    int32_t hpred[2] = {0, 0};
    for (int32_t x = 0; x < width; ++x) {
      const int32_t v = s[static_cast<size_t>(y) * width + x];
      int32_t* pred = x < 2 ? &vpred[(y & 1) * 2 + x] : &hpred[x & 1];
      const int32_t d = v - *pred;
      *pred = v;
      if (x < 2) hpred[x] = v;
      int32_t len = 0;
      for (int32_t a = d < 0 ? -d : d; a; a >>= 1) ++len;
      put(codes[len][0], static_cast<int32_t>(codes[len][1]));
      if (len) put(static_cast<uint32_t>(d >= 0 ? d : d + (1 << len) - 1), len);
    }
  }
  put(0, 7);
  const double ours = DecBenchBest([&] {
    VekZStorageMemBrowse storage(data.data(), static_cast<uint32_t>(data.size()));
    VekZDecompressorNikon nikon;
    if (nikon.Open(&storage, nullptr) != 0) return false;
    std::vector<uint16_t> row(static_cast<size_t>(width));
    for (int32_t y = 0; y < height; ++y) {
      if (nikon.Read(row.data(), width) != 0) return false;
      *sink += row[static_cast<size_t>(y) % row.size()];
    }
    return true;
  });
  DecBenchReport("NEF 6016 x 4016 from memory (synthetic)", width * double(height) / 1e6, ours, -1, "dcraw",
                 kDecBenchRawGoal);
  DecBenchNefFile(folder, data, width, height, sink);
}

// ARW coding of a picture, 3872 x 6200: the decoder's rate alone.
void DecBenchSony(uint64_t* sink) {
  const int32_t width = 3872, height = 6200;
  const std::vector<uint16_t> s = DecBenchPicture(width, height);
  std::vector<uint8_t> data;
  data.reserve(s.size() * 2);
  uint64_t acc = 0;
  int32_t count = 0;
  auto put = [&](uint32_t v, int32_t n) {
    acc = (acc << n) | (v & ((1u << n) - 1));
    for (count += n; count >= 8; count -= 8) data.push_back(static_cast<uint8_t>(acc >> (count - 8)));
  };
  int32_t sum = 0;
  for (int32_t c = width - 1; c >= 0; --c) {
    for (int32_t r = 0;; r += 2) {
      if (r == height) r = 1;
      if (r > height) break;
      const int32_t v = r < height ? s[static_cast<size_t>(r) * width + c] : sum;
      const int32_t d = v - sum;
      sum = v;
      int32_t n = 0;
      for (int32_t a = d < 0 ? -d : d; a; a >>= 1) ++n;
      if (n == 0) {
        put(3, 3);
        continue;
      }
      if (n == 1) put(3, 2);
      if (n == 2) put(2, 2);
      if (n == 3) put(2, 3);
      if (n >= 4) put(1, n - 1);
      put(static_cast<uint32_t>(d >= 0 ? d : d + (1 << n) - 1), n);
    }
  }
  put(0x6DB6DB, 24);
  put(0x6DB6DB, 24);
  const double ours = DecBenchBest([&] {
    VekZStorageMemBrowse storage(data.data(), static_cast<uint32_t>(data.size()));
    VekZDecompressorSonyARW arw;
    if (arw.Open(&storage, VekZSize(width, height), 0) != 0) return false;
    const unsigned short* p = arw.GetLineDatePtr(height / 2);
    if (!p) return false;
    *sink += p[7];
    return arw.Close() == 0;
  });
  DecBenchReport("ARW 3872 x 6200 from memory (synthetic)", width * double(height) / 1e6, ours, -1, "dcraw",
                 kDecBenchRawGoal);
}

}  // namespace

int main() {
  const std::string folder = tavrintest::MakeProcessFolder("/tmp/rawread-decompress-bench-XXXXXX");
  if (folder.empty()) return 1;
  const bool dcraw = tavrintest::HasTool("dcraw");
  const bool bzip2 = tavrintest::HasTool("bzip2");
  if (!dcraw) std::printf("dcraw absent (Debian package dcraw): no ratios for the raw decoders\n");
  if (!bzip2) std::printf("bzip2 absent (Debian package bzip2): no ratio for bzip2\n");
  uint64_t sink = 0;
  DecBenchCanon(folder, true, &sink);
  DecBenchCanon(folder, false, &sink);
  DecBenchD30(&sink);
  DecBenchNikon(folder, &sink);
  DecBenchSony(&sink);
  DecBenchBz2(folder, &sink);
  std::printf("(sink %llu)\n", static_cast<unsigned long long>(sink % 10));
  return 0;
}

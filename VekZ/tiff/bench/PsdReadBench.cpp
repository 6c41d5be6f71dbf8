// Throughput of reading every row of every channel of a 24-megapixel layered-document file
// (8-bit RGB, PackBits and raw), in megapixels a second, beside memcpy of the same decoded
// bytes in the same run and the goal ratio; and of converting an XMP packet of 64 KiB.
// Machines are shared and noisy: compare ratios, not times.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "VekZPSFile.h"
#include "VekZRegex.h"
#include "VekZRegexRE2.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExifXMP.h"

namespace {

// Builds a three-channel file in memory, once with PackBits and once raw, reads it back row by row
// through VekZPSFile and prints the speed beside a memcpy of as many bytes. PsdBenchRow makes the
// pixels, PsdBenchPack compresses them, and PsdBenchFile joins header, row counts and data.
// PsdBenchBest does the timing on a steady clock, which clock adjustments do not disturb. main
// returns 1 if a generated file does not read, and the XMP part runs only where RE2 is available.
typedef std::chrono::steady_clock PsdBenchClock;

constexpr int32_t kPsdBenchWidth = 6000;
constexpr int32_t kPsdBenchHeight = 4000;

// Returns the shortest of three rounds in seconds: other load on the machine can only lengthen a
// round, so the least is nearest to the true cost.
template <typename Fn>
double PsdBenchBest(Fn fn) {
  double best = 1e30;
  for (int round = 0; round < 3; ++round) {
    const auto t0 = PsdBenchClock::now();
    fn();
    const double s = std::chrono::duration<double>(PsdBenchClock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

// High byte first, the byte order of the whole file; PsdBenchPut32 builds on it with the upper
// half first.
void PsdBenchPut16(std::vector<uint8_t>* b, uint32_t v) {
  b->push_back(static_cast<uint8_t>(v >> 8));
  b->push_back(static_cast<uint8_t>(v));
}
void PsdBenchPut32(std::vector<uint8_t>* b, uint32_t v) {
  PsdBenchPut16(b, v >> 16);
  PsdBenchPut16(b, v & 0xFFFF);
}

// One channel row of a photograph-like picture: smooth runs with noise.
void PsdBenchRow(uint8_t* row, int32_t channel, int32_t y) {
  for (int32_t x = 0; x < kPsdBenchWidth; ++x) {
    // Keeps the top 3 bits of the 32-bit mix, so the noise lies between 0 and 7.
    const uint32_t noise = (static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y * 40503 + channel)) >> 29;
    // Every third block of 64 columns stays without noise: columns 0 to 63 hold runs of 16 equal
    // bytes, while 64 to 191 are noisy and pack mostly as literals. The sum wraps modulo 256.
    row[x] = static_cast<uint8_t>(((x / 16) * 3 + y / 8 + channel * 40) + ((x / 64) % 3 == 0 ? 0 : noise));
  }
}

// PackBits of one row: repeat runs for three or more equal bytes, literals otherwise.
void PsdBenchPack(const uint8_t* row, int32_t n, std::vector<uint8_t>* out) {
  int32_t i = 0;
  while (i < n) {
    int32_t run = 1;
    while (i + run < n && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 3) {
      // A run of 3 is stored as -2 (254) and one of 128 as -127 (129). The cap of 128 keeps out
      // -128, which PackBits reads as no operation.
      out->push_back(static_cast<uint8_t>(1 - run));
      out->push_back(row[i]);
      i += run;
      continue;
    }
    int32_t lit = 0;
    while (i + lit < n && lit < 128) {
      // Ends the literal where three equal bytes begin, while a pair stays inside it: 5 5 9 9 9
      // gives a literal of two, then a run of three. At least one byte is taken, because a triple
      // at i has already gone to the run branch.
      if (i + lit + 2 < n && row[i + lit] == row[i + lit + 1] && row[i + lit] == row[i + lit + 2]) break;
      ++lit;
    }
    out->push_back(static_cast<uint8_t>(lit - 1));
    out->insert(out->end(), row + i, row + i + lit);
    i += lit;
  }
}

std::vector<uint8_t> PsdBenchFile(bool packed) {
  std::vector<uint8_t> f = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
  PsdBenchPut16(&f, 3);
  PsdBenchPut32(&f, kPsdBenchHeight);
  PsdBenchPut32(&f, kPsdBenchWidth);
  PsdBenchPut16(&f, 8);
  PsdBenchPut16(&f, 3);
  // Zero lengths leave the colour mode, resource and layer sections empty.
  for (int s = 0; s < 3; ++s) PsdBenchPut32(&f, 0);
  PsdBenchPut16(&f, packed ? 1 : 0);
  std::vector<uint8_t> row(kPsdBenchWidth), data, counts;
  for (int32_t c = 0; c < 3; ++c)
    for (int32_t y = 0; y < kPsdBenchHeight; ++y) {
      PsdBenchRow(row.data(), c, y);
      if (!packed) {
        data.insert(data.end(), row.begin(), row.end());
        continue;
      }
      const size_t before = data.size();
      PsdBenchPack(row.data(), kPsdBenchWidth, &data);
      // Packed lengths are gathered apart, as the table for all rows of all channels precedes the
      // first packed byte.
      PsdBenchPut16(&counts, static_cast<uint32_t>(data.size() - before));
    }
  f.insert(f.end(), counts.begin(), counts.end());
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

}  // namespace

int main() {
  const double mpix = kPsdBenchWidth * static_cast<double>(kPsdBenchHeight) / 1e6;
  const size_t bytes = static_cast<size_t>(kPsdBenchWidth) * kPsdBenchHeight * 3;
  std::vector<uint8_t> source(bytes), copy(bytes);
  for (size_t i = 0; i < bytes; ++i) source[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  const double anchor = PsdBenchBest([&] { std::memcpy(copy.data(), source.data(), bytes); });
  for (bool packed : {true, false}) {
    const std::vector<uint8_t> file = PsdBenchFile(packed);
    VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
    VekZPSFile psd;
    if (psd.Read(&storage) != 0) {
      std::printf("psd %s: the generated file does not read\n", packed ? "packbits" : "raw");
      return 1;
    }
    // Printed at the end, so the compiler cannot drop the reads as unused.
    uint32_t check = 0;
    const double best = PsdBenchBest([&] {
      for (int32_t c = 0; c < 3; ++c)
        for (int32_t y = 0; y < kPsdBenchHeight; ++y) {
          uint8_t* row = nullptr;
          if (psd.ReadLine(&storage, c, y, row) == 0) check += row[y % kPsdBenchWidth];
          // The row comes back as an array the caller must free; after a failed read that left it
          // null, this does nothing.
          delete[] row;
        }
    });
    // The ratio is memcpy time over read time: 0.05 allows a read twenty times as long as the
    // copy, 0.20 five times.
    std::printf("psd rows %-8s %8.1f Mpixel/s   memcpy %8.1f Mpixel/s   ratio %.3f (goal >= %s)   [%u]\n",
                packed ? "packbits" : "raw", mpix / best, mpix / anchor, anchor / best, packed ? "0.05" : "0.20",
                check & 1);
  }

  // XMP: a 64 KiB packet (the most a JPEG carries) converted, beside memcpy of its bytes.
  if (VekZRegexRE2::IsAvailable()) {
    VekZRegex::SetCreatorFunction(&VekZRegexRE2::Create);
    std::string packet = "<x:xmpmeta a><rdf:RDF a><rdf:Description rdf:about=''>";
    while (packet.size() < 60000) packet += "<dc:subject><rdf:Bag><rdf:li>keyword</rdf:li></rdf:Bag></dc:subject>\n";
    // These properties come last, so a search from the start has to pass the whole run of
    // keywords.
    packet += "<tiff:Make>M</tiff:Make><exif:FNumber>28/10</exif:FNumber><aux:Lens>L</aux:Lens>";
    packet += "</rdf:Description></rdf:RDF></x:xmpmeta>";
    VekZBuffer<uint8_t> b;
    std::memcpy(b.Alloc(static_cast<int32_t>(packet.size())), packet.data(), packet.size());
    const double xmp = PsdBenchBest([&] {
      VekZTiffExifXMP x;
      x.Read(b);
    });
    std::vector<char> to(packet.size());
    const double copyXmp = PsdBenchBest([&] { std::memcpy(to.data(), packet.data(), packet.size()); });
    std::printf("xmp 64 KiB   %8.1f packets/s   memcpy ratio %.5f (goal >= 0.0002: some twenty scans of the packet)\n", 1.0 / xmp, copyXmp / xmp);
  }
  return 0;
}

// Decoding speed of the packed and compressed VRW forms on a generated 24-Mpixel frame
// (6000 x 4000 12-bit samples), printed in Mpixel/s. memcpy of the frame's 16-bit
// samples is printed beside them as the machine's reference, measured in the same run.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../tests/VrwTestStreams.h"
#include "VekEVRWExpander.h"
#include "VekEVRWRawData.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

double SecondsOf(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Camera-like samples: a smooth field with noise, so that differences are small.
std::vector<uint16_t> MakeSamples() {
  std::vector<uint16_t> v(static_cast<size_t>(kWidth) * kHeight);
  // The fixed seed gives the same frame on every run, so figures from separate runs compare like
  // with like.
  uint32_t s = 1;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      s = s * 1664525u + 1013904223u;
      // The base runs from 600 to 2399 and the noise adds -16 to 16, so samples stay within 584 to
      // 2415 and the 12-bit mask never alters one. Odd columns sit 300 higher, which is why the
      // compressed form below predicts from two columns back.
      const int base = 600 + ((x / 2 + y / 3) % 1500) + ((x & 1) ? 300 : 0);
      v[static_cast<size_t>(y) * kWidth + x] = static_cast<uint16_t>((base + static_cast<int>((s >> 24) % 33) - 16) & 0xFFF);
    }
  }
  return v;
}

// Packs values most significant bit first. Only the low `bits` bits of acc are still waiting;
// older ones stay above them and shift out. Putting 0xABC with 12 bits emits 0xAB and keeps 4
// bits; putting 0xDEF next emits 0xCD and 0xEF.
struct Writer {
  std::vector<uint8_t> bytes;
  uint64_t acc = 0;
  int bits = 0;
  void Put(uint32_t value, int n) {
    acc = (acc << n) | (value & ((1u << n) - 1));
    bits += n;
    while (bits >= 8) {
      bytes.push_back(static_cast<uint8_t>(acc >> (bits - 8)));
      bits -= 8;
    }
  }
  // Pads the last partial byte with zero bits; on a byte boundary it adds nothing.
  void Flush() {
    if (bits) Put(0, 8 - bits);
  }
};

}  // namespace

int main() {
  const auto samples = MakeSamples();
  const auto table = vrwtest::TableOf(vrwtest::kDefaultLengths);
  // Packed rows.
  std::vector<uint8_t> packed;
  {
    Writer w;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) w.Put(samples[static_cast<size_t>(y) * kWidth + x], 12);
      w.Flush();
    }
    packed = std::move(w.bytes);
  }
  // The compressed strip.
  VekZBuffer<uint8_t> strip;
  {
    Writer w;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const size_t i = static_cast<size_t>(y) * kWidth + x;
        // Predicts from the same column parity: two to the left, or two rows up in the first two
        // columns, or the table's initial value in the first two rows.
        const uint16_t pred = x >= 2 ? samples[i - 2] : (y >= 2 ? samples[i - 2 * kWidth] : table.initialValue);
        const int32_t d = static_cast<int16_t>(static_cast<uint16_t>(samples[i] - pred));
        const int32_t m = d < 0 ? -d : d;
        // s becomes the bit length of the magnitude: 0 for no difference, 3 for 5 or -5.
        int s = 0;
        while ((m >> s) != 0) ++s;
        const int len = table.length[s];
        // The table keeps each code left-aligned in 12 bits, so it is shifted down to its own
        // length first.
        w.Put(static_cast<uint32_t>(table.code[s]) >> (12 - len), len);
        // A negative difference is stored as d + 2^s - 1, which leaves its top bit clear: with s =
        // 3, 5 is written as 101 and -5 as 010.
        if (s) w.Put(static_cast<uint32_t>(d > 0 ? d : d + (1 << s) - 1), s);
      }
    }
    // Rows run on without padding in the strip, so it is flushed just once, at its end.
    w.Flush();
    strip.Alloc(static_cast<int32_t>(w.bytes.size()));
    std::memcpy(strip.GetPtr(), w.bytes.data(), w.bytes.size());
  }

  std::vector<uint16_t> out(samples.size());
  const double mpix = static_cast<double>(kWidth) * kHeight / 1e6;
  double best[3] = {1e30, 1e30, 1e30};
  const int64_t rowBytes = VekEVRWRawData::PackedRowBytes(kWidth);
  bool ok = true;
  for (int round = 0; round < 5; ++round) {
    auto t = std::chrono::steady_clock::now();
    std::memcpy(out.data(), samples.data(), samples.size() * 2);
    best[0] = std::min(best[0], SecondsOf(t));

    t = std::chrono::steady_clock::now();
    for (int y = 0; y < kHeight; ++y)
      VekEVRWRawData::UnpackPacked12(packed.data() + y * rowBytes, false, out.data() + static_cast<size_t>(y) * kWidth, kWidth);
    best[1] = std::min(best[1], SecondsOf(t));
    // Comparing after the time is taken keeps its cost out of the figure.
    ok = ok && out == samples;

    t = std::chrono::steady_clock::now();
    // The expander is built inside the timed span, so its set-up counts towards the compressed
    // figure.
    VekEVRWExpander e(table);
    const int32_t r = e.Expand(out.data(), strip, kWidth, kHeight);
    best[2] = std::min(best[2], SecondsOf(t));
    ok = ok && r == 0 && out == samples;
  }
  std::printf("VRW decode, %d x %d (%.1f Mpixel), best of 5\n", kWidth, kHeight, mpix);
  std::printf("  memcpy of the samples (reference): %8.1f Mpixel/s\n", mpix / best[0]);
  std::printf("  packed rows:                       %8.1f Mpixel/s  (%.3f x memcpy)\n", mpix / best[1], best[0] / best[1]);
  std::printf("  compressed frame (expander):       %8.1f Mpixel/s  (%.3f x memcpy, strip %.1f MB)\n", mpix / best[2],
              best[0] / best[2], strip.GetCount() / 1e6);
  if (!ok) std::printf("  DECODE MISMATCH\n");
  return ok ? 0 : 1;
}

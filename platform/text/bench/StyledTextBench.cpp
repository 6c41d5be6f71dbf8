// Throughput of the styled-text run's pixel turn (vertical text is the horizontal image
// turned 90 degrees clockwise) against memcpy of the same bytes in the same run: a 4000 × 400
// image, a long line of large text (goal >= 0.10x: the turn writes down columns).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "VekMGWorld32.h"
#include "VekMStyledText.h"

namespace {

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double MemcpyRate(size_t bytes, int rounds) {
  std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    std::memcpy(b.data(), a.data(), bytes);
    a[size_t(i) % bytes] = b[(size_t(i) * 7) % bytes];
  }
  return double(bytes) * rounds / Seconds(start) / 1e9;
}

}  // namespace

int main() {
  const int16_t w = 4000, h = 400;
  VekMGWorld32 horizontal(w, h, keepLocal), turned(h, w, keepLocal);
  const size_t bytes = size_t(w) * h * 4;
  const int rounds = 40;
  VekMStyledText::TurnClockwise(horizontal, turned);  // pages touched once, as memcpy's are
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) VekMStyledText::TurnClockwise(horizontal, turned);
  const double rate = double(bytes) * rounds / Seconds(start) / 1e9;
  const double anchor = MemcpyRate(bytes, rounds);
  std::printf("%-40s %7.2f GB/s  memcpy %7.2f GB/s  ratio %.2f (goal >= %.2f)\n", "TurnClockwise 4000 x 400", rate,
              anchor, rate / anchor, 0.10);
  return 0;
}

/*
 * Holds the two-dimensional kernel and the normalisation that the one-dimensional kernel also
 * uses. Doubles are scaled, rounded and corrected as one flat list, row after row, and the result
 * goes through Set, which stores taps, size, centre and divisor together. Normalising works on a
 * scratch vector, so a failure there leaves the kernel as it was.
 */
#include "VekZFilterObject2D.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "VekZAlloc.h"
#include "VekZGeom.h"
#include "VekZMath.h"
#include "VekZStringEx2.h"
#include "VekZTextFormat.h"

namespace {

// Rounds V * w_i for every tap; returns their sum in 64 bits.
int64_t RoundAll(const double* w, int32_t n, double v, std::vector<int32_t>* q) {
  int64_t t = 0;
  for (int32_t i = 0; i < n; ++i) {
    (*q)[i] = VekZMath::RoundToLong(v * w[i]);
    t += (*q)[i];
  }
  return t;
}

// Scale found by bisection so the rounded taps sum to target; remainder on the centre.
void NormalizeTo(const double* w, int32_t n, int32_t c, int32_t target, double sum,
                 std::vector<int32_t>* q) {
  // The search stays within 20 percent of the plain quotient, since rounding should shift the sum
  // only slightly.
  double v = target / sum, lo = 0.8 * v, hi = 1.2 * v, best = v;
  int64_t bestErr = std::numeric_limits<int32_t>::max();
  bool exact = false;
  for (int pass = 0; pass < 32; ++pass) {
    const int64_t err = RoundAll(w, n, v, q) - target;
    if (std::llabs(err) < bestErr) {
      if (err == 0) {
        exact = true;
        break;
      }
      // Keeps the closest scale so far, because rounding can make an exact sum unreachable.
      best = v;
      bestErr = std::llabs(err);
    }
    if (err <= 0 && v > lo) {
      lo = v;
      v = (v + hi) / 2;
    } else if (err > 0 && v < hi) {
      hi = v;
      v = (lo + v) / 2;
    }
  }
  if (!exact) v = best;
  // The taps in q belong to the last scale tried, so they are rounded again. For {1, 1, 1}, target
  // 32768 and centre 1, the best scale 10922.67 gives 10923 three times, a sum of 32769, and the
  // centre drops to 10922.
  const int64_t t = RoundAll(w, n, v, q);
  (*q)[c] = VekZMath::ClampToLong(int64_t{(*q)[c]} + target - t);
}

}  // namespace

bool VekZNormalizeTaps(const double* values, int32_t n, int32_t c, std::vector<int32_t>* q) {
  if (n <= 0 || c < 0 || c >= n) return false;
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) sum += values[i];
  // The scale is target / sum, so values that cancel out, such as {-1, 2, -1}, are refused.
  if (!std::isfinite(sum) || sum == 0.0) return false;
  if (!VekZTryAssign(*q, static_cast<size_t>(n))) return false;
  NormalizeTo(values, n, c, 32768, sum, q);
  int64_t absSum = 0;
  for (int32_t v : *q) absSum += v < 0 ? -int64_t{v} : int64_t{v};
  if (absSum > 32768) {
    // The second pass shrinks the absolute sum by about 2^(k+1), which brings it to roughly 32768
    // or less. An absolute sum of 100000 gives k = 1 and target 8192, leaving about 25000. Beyond
    // 65536 * 64 = 4194304 no k fits.
    int k = 0;
    while (k <= 6 && (int64_t{65536} << k) < absSum) ++k;
    if (k > 6) return false;
    NormalizeTo(values, n, c, 16384 >> k, sum, q);
  }
  return true;
}

int16_t VekZFilterObject2D::Set(const int32_t* taps, int32_t width, int32_t height,
                                int32_t centerX, int32_t centerY) {
  if (centerX >= width || centerY >= height) return kVekZFailed;
  const auto empty = [this] {
    m_taps.clear();
    nDiv = m_centerX = m_centerY = m_width = m_height = 0;
  };
  if (width <= 0 || height <= 0) {
    empty();
    return VEKZ_OK;
  }
  std::vector<int32_t> t;
  // Running out of memory empties the kernel, whereas a centre out of range leaves the old one in
  // place.
  if (!VekZTryAssign(t, static_cast<size_t>(width) * static_cast<size_t>(height))) {
    empty();
    return kVekZFailed;
  }
  int64_t sum = 0;
  if (taps) {
    for (size_t i = 0; i < t.size(); ++i) sum += t[i] = taps[i];
  }
  m_taps.swap(t);
  m_width = width;
  m_height = height;
  m_centerX = centerX < 0 ? width / 2 : centerX;
  m_centerY = centerY < 0 ? height / 2 : centerY;
  nDiv = VekZMath::ClampToLong(sum);
  return VEKZ_OK;
}

int16_t VekZFilterObject2D::SetWithNormalize(const double* values, int32_t width, int32_t height,
                                             int32_t centerX, int32_t centerY) {
  if (!values || width <= 0 || height <= 0) return Set(nullptr, width, height, centerX, centerY);
  // Each axis is tested by itself: centerX 5 in a row of 5 could still be a valid flat index, the
  // first tap of the next row.
  if (centerX >= width || centerY >= height) return kVekZFailed;
  if (centerX < 0) centerX = width / 2;
  if (centerY < 0) centerY = height / 2;
  // Multiplied in 64 bits, since 50000 x 50000 exceeds int32_t. The limit also keeps the flat
  // centre index below in range.
  const int64_t n = int64_t{width} * height;
  if (n > std::numeric_limits<int32_t>::max()) return kVekZFailed;
  std::vector<int32_t> q;
  if (!VekZNormalizeTaps(values, static_cast<int32_t>(n), centerY * width + centerX, &q))
    return kVekZFailed;
  return Set(q.data(), width, height, centerX, centerY);
}

int32_t VekZFilterObject2D::Tap(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= m_width || y >= m_height) return 0;
  return m_taps[static_cast<size_t>(y) * m_width + x];
}

VekZStringEx2 VekZFilterObject2D::FormatString(bool asFraction, bool tabSeparated) const {
  if (m_taps.empty()) return VekZStringEx2();
  const char sep = tabSeparated ? '\t' : '|';
  // These three lines use tabs in either mode; tabSeparated changes only the grid.
  std::string s = VekZPrintf("Size\t%d\t%d\n", m_width, m_height);
  s += VekZPrintf("nDiv\t%d\n", nDiv);
  s += VekZPrintf("Center\t%d\t%d\n", m_centerX, m_centerY);
  s += VekZPrintf("   %c", sep);
  for (int32_t x = 0; x < m_width; ++x) s += VekZPrintf(" %3d %c", x, sep);
  s += "\n";
  for (int32_t y = 0; y < m_height; ++y) {
    s += VekZPrintf("%2d %c", y, sep);
    for (int32_t x = 0; x < m_width; ++x) {
      if (asFraction)
        s += VekZPrintf("%8f%c", nDiv != 0 ? static_cast<double>(Tap(x, y)) / nDiv : 0.0, sep);
      else
        s += VekZPrintf("%5d%c", Tap(x, y), sep);
    }
    s += "\n";
  }
  return VekZStringEx2(s.c_str());
}

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "VekZFilterObject1D.h"
#include "VekZFilterObject2D.h"

namespace {

constexpr int32_t kTarget = 32768;

// Copies `count` taps (zeros for null) into an owned buffer and answers their sum, taken
// modulo 2^32 like the 32-bit sum it is. False when the buffer cannot be had.
bool FillTaps(VekZBuffer<int32_t>& buffer, const int32_t* taps, int32_t count, int32_t& sum) {
  int32_t* p = buffer.NewFunc(count, 1);
  if (!p) return false;
  int64_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    p[i] = taps ? taps[i] : 0;
    total += p[i];
  }
  sum = static_cast<int32_t>(static_cast<uint32_t>(total));
  return true;
}

// floor(v + 0.5), limited to the signed 32-bit range (0 for what is not a number).
int64_t Round(double v) {
  const double r = std::floor(v + 0.5);
  if (!(r == r)) return 0;
  if (r <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (r >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int64_t>(r);
}

// The scale that brings the rounded values closest to summing to `target`: a bisection of
// at most 32 rounds between 0.8 and 1.2 times target / sum.
template <class T>
double FindScale(const T* values, size_t n, double sum, int64_t target) {
  double s = double(target) / sum;
  double lower = 0.8 * s;
  double upper = 1.2 * s;
  double best = s;
  int64_t bestError = std::numeric_limits<int32_t>::max();
  for (int round = 0; round < 32; ++round) {
    int64_t total = 0;
    for (size_t i = 0; i < n; ++i) total += Round(s * double(values[i]));
    const int64_t error = total - target;
    if (std::llabs(error) < bestError) {
      best = s;
      if (error == 0) break;
      bestError = std::llabs(error);
    }
    if (error <= 0 && s > lower) {
      lower = s;
      s = (upper + s) / 2;
    } else if (error > 0 && s < upper) {
      upper = s;
      s = (lower + s) / 2;
    }
  }
  return best;
}

// Rounds every value with `scale` and gives the remainder to the sum of `target` to the
// centre tap; answers the sum of the absolute taps.
template <class T>
int64_t MakeTaps(const T* values, size_t n, double scale, int64_t target, size_t centre,
                 std::vector<int32_t>& k) {
  int64_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    k[i] = static_cast<int32_t>(Round(scale * double(values[i])));
    total += k[i];
  }
  if (total != target) {
    const int64_t fixed = k[centre] + (target - total);
    k[centre] = static_cast<int32_t>(Round(double(fixed)));
  }
  int64_t absolute = 0;
  for (size_t i = 0; i < n; ++i) absolute += std::llabs(int64_t(k[i]));
  return absolute;
}

}  // namespace

VekZFilterObject1D::~VekZFilterObject1D() = default;

int16_t VekZFilterObject1D::Set(const int32_t* taps, int32_t count, int32_t centre) {
  if (centre >= count) return -1;
  if (count <= 0) {
    m_Taps.DeleteFunc();
    m_Sum = 0;
    m_Center = 0;
    return 0;
  }
  int32_t sum = 0;
  if (!FillTaps(m_Taps, taps, count, sum)) return -1;
  m_Sum = sum;
  m_Center = centre < 0 ? count / 2 : centre;
  return 0;
}

VekZFilterObject2D::~VekZFilterObject2D() = default;

int16_t VekZFilterObject2D::Set(const int32_t* taps, int32_t width, int32_t height,
                                int32_t centerX, int32_t centerY) {
  if (centerX >= width || centerY >= height) return -1;
  if (width <= 0 || height <= 0) {
    m_Taps.DeleteFunc();
    m_Sum = m_CenterX = m_CenterY = m_Width = m_Height = 0;
    return 0;
  }
  const int64_t count = int64_t(width) * height;
  if (count > std::numeric_limits<int32_t>::max()) return -1;
  int32_t sum = 0;
  if (!FillTaps(m_Taps, taps, static_cast<int32_t>(count), sum)) return -1;
  m_Sum = sum;
  m_Width = width;
  m_Height = height;
  m_CenterX = centerX < 0 ? width / 2 : centerX;
  m_CenterY = centerY < 0 ? height / 2 : centerY;
  return 0;
}

template <class T>
int16_t VekZFilterObject2D::SetWithNormalize(const T* values, int32_t width, int32_t height,
                                             int32_t centerX, int32_t centerY) {
  if (!values || width <= 0 || height <= 0) return Set(nullptr, width, height, centerX, centerY);
  const int64_t count = int64_t(width) * height;
  if (count > std::numeric_limits<int32_t>::max()) return -1;
  const int32_t cx = centerX < 0 ? width / 2 : centerX;
  const int32_t cy = centerY < 0 ? height / 2 : centerY;
  if (cx >= width || cy >= height) return -1;
  const auto n = static_cast<size_t>(count);
  const size_t centre = size_t(cx) + size_t(width) * size_t(cy);

  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += double(values[i]);
  // A kernel that sums to 0 (an edge detector) cannot be scaled to a positive sum.
  if (!std::isfinite(sum) || sum == 0) return -1;

  std::vector<int32_t> k;
  try {
    k.resize(n);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  int64_t target = kTarget;
  const int64_t absolute = MakeTaps(values, n, FindScale(values, n, sum, target), target, centre, k);
  if (absolute > kTarget) {
    // Negative taps: choose a smaller power of two, so that the taps' magnitudes stay
    // within what the filters' 32-bit accumulators expect.
    target = 16384;
    int64_t limit = 65536;
    int halvings = 0;
    while (absolute > limit && halvings < 6) {
      target /= 2;
      limit *= 2;
      ++halvings;
    }
    if (absolute > limit) return -1;
    MakeTaps(values, n, FindScale(values, n, sum, target), target, centre, k);
  }
  return Set(k.data(), width, height, cx, cy);
}

template int16_t VekZFilterObject2D::SetWithNormalize<double>(const double*, int32_t, int32_t,
                                                               int32_t, int32_t);

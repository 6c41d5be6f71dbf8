#include "VekZMath.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

#include "VekZAlloc.h"
#include "VekZGeom.h"
#include "VekZSemaphore.h"

std::atomic<bool> VekZMath::s_bPowHSArrayStepInLine{true};

int32_t VekZMath::ClampToLong(double v) {
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

int32_t VekZMath::ClampToLong(int64_t v) {
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

int32_t VekZMath::RoundToLong(double v) { return ClampToLong(std::floor(v + 0.5)); }

int32_t VekZMath::IntersectOval(double* out, double a, double b, double h) {
  if (a < 0 || b < 0 || std::fabs(h) > b) return 0;
  const double r = std::fabs(h) / b;
  *out = a * std::sqrt(1.0 - r * r);
  return 1;
}

namespace {

constexpr int32_t kPowSamples = 512;
constexpr int32_t kPowSlots = 8;

// One linear piece of the power table: start abscissa, value there, slope.
struct PowSegment {
  double x0, y0, slope;
};

struct PowSlot {
  int32_t count = 0;
  std::vector<PowSegment> segments;
  int32_t lastIndex = -1;
};

// The cache; every member is guarded by `sem`.
struct PowCache {
  VekZSemaphore sem;
  PowSlot slots[kPowSlots];
  double gamma[kPowSlots] = {};
  int32_t indexLRU = 0;
};

PowCache& Cache() {
  static PowCache cache;
  return cache;
}

double SampleX(int32_t j) { return static_cast<double>(j) / (kPowSamples - 1); }

PowSegment MakeSegment(int32_t j, double power) {
  const double x0 = SampleX(j), x1 = SampleX(j + 1);
  const double y0 = std::pow(x0, power), y1 = std::pow(x1, power);
  return {x0, y0, x1 != x0 ? (y1 - y0) / (x1 - x0) : 0.0};
}

// Segment j with x0_j <= x < x0_{j+1}; the last segment for x = 1. Pure function of x, so the
// cached search and the uncached path agree.
int32_t SegmentIndexOf(double x) {
  int32_t j = static_cast<int32_t>(x * (kPowSamples - 1));
  if (j > kPowSamples - 2) j = kPowSamples - 2;
  if (j < 0) j = 0;
  while (j > 0 && x < SampleX(j)) --j;
  while (j < kPowSamples - 2 && x >= SampleX(j + 1)) ++j;
  return j;
}

double Interpolate(const PowSegment& s, double x) { return s.y0 + (x - s.x0) * s.slope; }

// Binary search in a slot's table, starting at the remembered index.
int32_t SearchSlot(PowSlot& slot, double x) {
  const PowSegment* seg = slot.segments.data();
  const int32_t last = slot.count - 2;
  int32_t lo = 0, hi = last;
  int32_t j = (slot.lastIndex >= 0 && slot.lastIndex <= last) ? slot.lastIndex : (slot.count - 1) / 2;
  for (;;) {
    if (x < seg[j].x0) {
      hi = j - 1;
    } else if (j < last && x >= seg[j + 1].x0) {
      lo = j + 1;
      // Rising runs of x mostly land in the next segment.
      if (j + 1 == last || x < seg[j + 2].x0) {
        j = j + 1;
        break;
      }
    } else {
      break;
    }
    if (lo > hi) break;  // cannot happen for x in [0, 1]; kept as a stop
    j = lo + (hi - lo) / 2;
  }
  slot.lastIndex = j;
  return j;
}

bool RebuildSlot(PowSlot& slot, double power) {
  slot.count = 0;
  slot.lastIndex = -1;
  if (!VekZTryAssign(slot.segments, kPowSamples, PowSegment{0, 0, 0})) return false;
  for (int32_t j = 0; j < kPowSamples - 1; ++j) slot.segments[j] = MakeSegment(j, power);
  slot.count = kPowSamples;
  return true;
}

int32_t FindSlot(const PowCache& c, double power) {
  for (int32_t i = 0; i < kPowSlots; ++i) {
    const int32_t k = (c.indexLRU + i) % kPowSlots;
    if (c.slots[k].count > 1 &&
        std::fabs(c.gamma[k] - power) <= std::fabs(power * VekZMath::m_allowance))
      return k;
  }
  return -1;
}

}  // namespace

double VekZMath::PowHS(const double& x, const double& power) {
  if (std::fabs(power - 1.0) <= std::fabs(m_allowance)) return x;
  if (!(x >= 0.0 && x <= 1.0)) return std::pow(x, power);

  PowCache& c = Cache();
  if (c.sem.SetTest() != 0) {
    // Busy cache: compute the very segment the table would hold, without waiting.
    return Interpolate(MakeSegment(SegmentIndexOf(x), power), x);
  }
  int32_t k = FindSlot(c, power);
  if (k < 0) {
    k = (c.indexLRU + kPowSlots - 1) % kPowSlots;
    if (!RebuildSlot(c.slots[k], power)) {
      c.sem.Unlock();
      return Interpolate(MakeSegment(SegmentIndexOf(x), power), x);
    }
    c.gamma[k] = power;
  }
  const double result = Interpolate(c.slots[k].segments[SearchSlot(c.slots[k], x)], x);
  c.indexLRU = k;
  c.sem.Unlock();
  return result;
}

void VekZMath::PowHSArray(const double* x, double* out, int32_t count, const double& power) {
  if (count <= 0) return;
  if (std::fabs(power - 1.0) <= std::fabs(m_allowance)) {
    for (int32_t i = 0; i < count; ++i) out[i] = x[i];
    return;
  }
  PowCache& c = Cache();
  int32_t k = -1;
  if (c.sem.SetTest() == 0) {
    k = FindSlot(c, power);
    if (k < 0) {
      k = (c.indexLRU + kPowSlots - 1) % kPowSlots;
      if (RebuildSlot(c.slots[k], power)) {
        c.gamma[k] = power;
      } else {
        k = -1;
      }
    }
    if (k < 0) c.sem.Unlock();
  }
  if (k < 0) {
    // Busy cache or no memory for a table: the same values, one at a time.
    for (int32_t i = 0; i < count; ++i) out[i] = PowHS(x[i], power);
    return;
  }
  PowSlot& slot = c.slots[k];
  if (s_bPowHSArrayStepInLine.load(std::memory_order_relaxed)) {
    // The segment of the value before is tried in line first: where it holds the value,
    // SearchSlot would return it at once; elsewhere SearchSlot starts from it.
    const PowSegment* seg = slot.segments.data();
    const int32_t last = slot.count - 2;
    int32_t j = slot.lastIndex;
    for (int32_t i = 0; i < count; ++i) {
      const double v = x[i];
      if (!(v >= 0.0 && v <= 1.0)) {
        out[i] = std::pow(v, power);
        continue;
      }
      if (!(j >= 0 && j <= last && v >= seg[j].x0 && (j == last || v < seg[j + 1].x0))) {
        slot.lastIndex = j;
        j = SearchSlot(slot, v);
      }
      out[i] = Interpolate(seg[j], v);
    }
    slot.lastIndex = j;
  } else {
    for (int32_t i = 0; i < count; ++i) {
      const double v = x[i];
      out[i] = (v >= 0.0 && v <= 1.0) ? Interpolate(slot.segments[SearchSlot(slot, v)], v) : std::pow(v, power);
    }
  }
  c.indexLRU = k;
  c.sem.Unlock();
}

bool VekZMath::PowHSIsCached(double power) {
  PowCache& c = Cache();
  c.sem.Lock();
  const bool found = FindSlot(c, power) >= 0;
  c.sem.Unlock();
  return found;
}

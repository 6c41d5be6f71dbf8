// Private stand-ins for base pieces that the geometry and arithmetic classes use before the
// library's own status-code header, records and spin lock are available in this folder.
// Kept deliberately small; each name here is replaced by the base's own when that arrives.
#pragma once

#include <atomic>
#include <cstdint>
#include <sched.h>

// Library statuses used by the arithmetic classes (signed 16-bit).
inline constexpr int16_t kVekZOK = 0;
inline constexpr int16_t kVekZFailed = -1;
inline constexpr int16_t kVekZErrPlain = -10001;        // malformed record data
inline constexpr int16_t kVekZErrBadFactor = -10002;    // scale factor not positive
inline constexpr int16_t kVekZErrSingular = -10101;     // singular matrix or point set
inline constexpr int16_t kVekZErrEndOfData = -10605;    // storage: no more data to read

// Plain geometric records (fields contiguous, copied by value).
struct _VEKZPOINT {
  int32_t x, y;
};
struct _VEKZRECT {
  int32_t left, top, right, bottom;
};
struct _VEKZRECTW {
  double left, top, right, bottom;
};

// Pixel records of the statistics classes: three signed 32-bit channels, three doubles.
struct _VEKZPIXEL96 {
  int32_t c0, c1, c2;
};
struct _VEKZPIXEL192F {
  double c0, c1, c2;
};

// One-byte spin lock: acquire on taking, release on giving back, yield while waiting.
class VekZGeomSpinLock {
 public:
  bool TryLock() { return !m_flag.test_and_set(std::memory_order_acquire); }
  void Lock() {
    while (!TryLock()) sched_yield();
  }
  void Unlock() { m_flag.clear(std::memory_order_release); }

 private:
  std::atomic_flag m_flag = ATOMIC_FLAG_INIT;
};

// Moving average of a stream of two-dimensional integer samples whose window follows the
// rate at which samples arrive. Not locked; one thread at a time.
#pragma once

#include <cstdint>

class VekZSmooth {
 public:
  // Takes the sample (*x, *y) at time (milliseconds) and replaces it by the smoothed value;
  // restart starts a new stroke (the sample is returned unchanged).
  void Smoothing(int32_t* x, int32_t* y, uint32_t time, bool restart);
  // Counts one progressed sample.
  void Progress();

  int32_t GetWindow() const { return m_window; }

 private:
  static constexpr int32_t kRing = 256;
  void Advance(int32_t& index, int32_t by) const { index = (index + by) % kRing; }

  uint32_t m_timeSpan = 50;
  int32_t m_window = 4;
  int64_t m_sumX = 0, m_sumY = 0;
  int32_t m_writeIndex = 0, m_oldestIndex = 0;
  int32_t m_progressCount = 0;
  uint32_t m_lastTime = 0;
  uint32_t m_elapsed = 0, m_savedElapsed = 0;
  int32_t m_largestWindow = kRing;
  bool m_progressed = false;
  int32_t m_ringX[kRing] = {};
  int32_t m_ringY[kRing] = {};
};

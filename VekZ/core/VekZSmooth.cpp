/*
 * Averages the latest samples held in a ring, using running sums, and adapts the window to the
 * rate of progressed samples. A restart must open the stroke; Progress calls between samples then
 * decide which time gaps count towards the rate.
 */
#include "VekZSmooth.h"

void VekZSmooth::Progress() {
  m_progressed = true;
  ++m_progressCount;
}

void VekZSmooth::Smoothing(int32_t* x, int32_t* y, uint32_t time, bool restart) {
  // Without a Progress call since the last sample, that sample's time gap is dropped again.
  if (m_progressed)
    m_savedElapsed = m_elapsed;
  else
    m_elapsed = m_savedElapsed;

  if (restart) {
    m_progressCount = 0;
    for (int32_t i = 0; i < m_window && i < kRing; ++i) {
      m_ringX[i] = *x;
      m_ringY[i] = *y;
    }
    // The window size carries over from the previous stroke.
    m_sumX = int64_t{m_window} * *x;
    m_sumY = int64_t{m_window} * *y;
    m_elapsed = m_savedElapsed = 0;
    m_writeIndex = m_window >= kRing ? 0 : m_window;
    m_oldestIndex = 0;
    m_progressed = true;
    m_lastTime = time;
    return;
  }

  const int64_t mx = m_sumX / m_window, my = m_sumY / m_window;
  // Unsigned subtraction stays right when the clock wraps.
  m_elapsed += time - m_lastTime;
  if (m_elapsed != 0 && m_progressCount > 0) {
    // Progressed samples per time span: 10 in 100 ms give 5.
    uint32_t r = static_cast<uint32_t>(m_progressCount) * m_timeSpan / m_elapsed;
    if (r < 2) r = 2;
    if (r < static_cast<uint32_t>(m_window)) {
      int32_t d = m_window - static_cast<int32_t>(r);
      // Large cuts are spread out: from 20 towards 5, only 5 points go now.
      if (d > 5) d /= 3;
      for (int32_t i = 0; i < d; ++i) {
        m_sumX -= m_ringX[m_oldestIndex];
        m_sumY -= m_ringY[m_oldestIndex];
        Advance(m_oldestIndex, 1);
      }
      m_window -= d;
      // Keep the mean where it was: move the remaining points by the jump.
      const int64_t ddx = mx - m_sumX / m_window, ddy = my - m_sumY / m_window;
      for (int32_t i = 0, j = m_oldestIndex; i < m_window; ++i, Advance(j, 1)) {
        m_ringX[j] = static_cast<int32_t>(m_ringX[j] + ddx);
        m_ringY[j] = static_cast<int32_t>(m_ringY[j] + ddy);
      }
      m_sumX += m_window * ddx;
      m_sumY += m_window * ddy;
    } else if (r > static_cast<uint32_t>(m_window) && m_window < m_largestWindow) {
      // Growing inserts the current mean, which keeps the average steady.
      m_ringX[m_writeIndex] = static_cast<int32_t>(mx);
      m_ringY[m_writeIndex] = static_cast<int32_t>(my);
      m_sumX += mx;
      m_sumY += my;
      ++m_window;
      Advance(m_writeIndex, 1);
    }
  }
  // Subtract before writing: in a full ring both indices name the same slot.
  m_sumX -= m_ringX[m_oldestIndex];
  m_sumY -= m_ringY[m_oldestIndex];
  m_ringX[m_writeIndex] = *x;
  m_ringY[m_writeIndex] = *y;
  m_sumX += *x;
  m_sumY += *y;
  Advance(m_writeIndex, 1);
  Advance(m_oldestIndex, 1);
  *x = static_cast<int32_t>(m_sumX / m_window);
  *y = static_cast<int32_t>(m_sumY / m_window);
  m_progressed = false;
  m_lastTime = time;
}

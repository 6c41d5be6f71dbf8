/*
 * Runs caller-supplied callbacks over a width by height area, row by row. SetFunc or SetFunc2 must
 * install them first; Scan, ScanHist and Decolor then share Walk, which sums the read weights into
 * m_Weight and, for Decolor, writes index 0 at each pixel.
 */
#include "VekZDecolor.h"

#include "VekZStatus.h"

int16_t VekZDecolor::SetFunc(ReadFunc read, WriteFunc write, ProgressFunc progress) {
  m_Read = read;
  m_Write = write;
  m_Progress = progress;
  // Clearing the other progress form keeps Walk from also calling one left by an earlier setup.
  m_Progress2 = nullptr;
  return 0;
}

int16_t VekZDecolor::SetFunc2(ReadFunc read, WriteFunc write, ProgressFunc2 progress) {
  m_Read = read;
  m_Write = write;
  m_Progress = nullptr;
  m_Progress2 = progress;
  return 0;
}

int16_t VekZDecolor::Walk(int32_t width, int32_t height, bool write) {
  if (!m_Read || (write && !m_Write)) return VEKZ_ERR_PAL_NO_READER;
  m_Weight = 0;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      int32_t r = 0, g = 0, b = 0;
      const int32_t w = m_Read(x, y, &r, &g, &b);
      if (w < 0) return VEKZ_ERR_PAL_READ;
      if (w != 0x7fff) m_Weight += w;
      if (write && m_Write(x, y, 0) != 0) return VEKZ_ERR_PAL_WRITE;
    }
    // Widened before multiplying so that a tall area cannot overflow; a height of 3 reports 33,
    // 66, 100.
    const int32_t percent = static_cast<int32_t>((static_cast<int64_t>(y) + 1) * 100 / height);
    if (m_Progress) m_Progress(write ? 1 : 0, percent);
    if (m_Progress2) {
      const int32_t answer = m_Progress2(write ? 1 : 0, percent);
      if (answer < 0) return static_cast<int16_t>(answer);
    }
  }
  return 0;
}

int16_t VekZDecolor::Scan(int32_t width, int32_t height) { return Walk(width, height, false); }
int16_t VekZDecolor::ScanHist(int32_t width, int32_t height) { return Walk(width, height, false); }
int16_t VekZDecolor::Decolor(int32_t width, int32_t height) { return Walk(width, height, true); }

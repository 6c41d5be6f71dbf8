// The palette reducer's interface as the tiled buffers use it. This is the least form:
// Scan and ScanHist call the read callback over the area, Decolor writes palette index 0
// for every pixel; the full reducer replaces it behind the same interface.
#pragma once

#include <cstdint>

class VekZDecolor {
 public:
  typedef int32_t (*ReadFunc)(int32_t x, int32_t y, int32_t* red, int32_t* green, int32_t* blue);
  typedef int32_t (*WriteFunc)(int32_t x, int32_t y, int32_t index);
  typedef void (*ProgressFunc)(int32_t phase, int32_t percent);
  typedef int32_t (*ProgressFunc2)(int32_t phase, int32_t percent);

  virtual ~VekZDecolor() = default;

  int16_t SetFunc(ReadFunc read, WriteFunc write, ProgressFunc progress);
  int16_t SetFunc2(ReadFunc read, WriteFunc write, ProgressFunc2 progress);
  // Reads every pixel of width x height row by row: 0, -10801 without a reader, -10802 on a
  // negative read, or a negative progress answer.
  int16_t Scan(int32_t width, int32_t height);
  int16_t ScanHist(int32_t width, int32_t height);
  // Reads each pixel and writes its index: -10801 without both callbacks, -10802, -10805.
  int16_t Decolor(int32_t width, int32_t height);

  // Pixels the last scan counted (weights summed; transparent ones left out).
  int64_t m_Weight = 0;

 private:
  int16_t Walk(int32_t width, int32_t height, bool write);
  ReadFunc m_Read = nullptr;
  WriteFunc m_Write = nullptr;
  ProgressFunc m_Progress = nullptr;
  ProgressFunc2 m_Progress2 = nullptr;
};

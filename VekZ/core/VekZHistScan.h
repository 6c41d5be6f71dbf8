// Statistics of one scanned image block: per sample slot the sum, the sum of squares (in
// units of 256) and the number of samples, and a luminance histogram whose bins also sum the
// pixels' channels. Sums are 64-bit: a block of 16-bit samples overflows 32 bits quickly.
// Not locked; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "VekZGeom.h"

class VekZHistScan {
 public:
  struct Bin {
    int64_t sum[3];  // channel sums of the pixels in the bin
    int32_t count;
  };

  // Prepares n inner bins over lower .. upper (plus the bins below and above), all empty.
  // -1 for n < 1, upper < lower or when memory is short.
  int16_t SetHistRange(int32_t n, uint32_t lower, uint32_t upper);
  // Adds one sample to a slot (0 .. 3).
  void AddSample(int32_t slot, uint32_t sample);
  // Adds a three-channel pixel: its channels to slots 0 .. 2 and the pixel to the bin of its
  // luminance (when there are bins).
  void AddPixel(const uint16_t* channels, uint32_t luminance);
  // AddPixel with the bins held elsewhere: bins points to n + 2 bins of this layout (nullptr:
  // none), in place of m_bins.
  void AddPixel(const uint16_t* channels, uint32_t luminance, Bin* bins);

  // Standard deviation of slots 0, 1, 2. Returns 0.
  int16_t GetStDev(_VEKZPIXEL192F* out) const;
  // Merges other (same bin layout) into this one.
  VekZHistScan& operator+=(const VekZHistScan& other);
  // operator+= with other's bins held elsewhere: otherBins points to binCount bins of its
  // layout (nullptr or 0: none), in place of other.m_bins.
  void Add(const VekZHistScan& other, const Bin* otherBins, size_t binCount);
  // Mean colour of the pixels between lowPercent and highPercent of the histogram.
  int16_t GetHistAvgPixel(_VEKZPIXEL96* out, int32_t lowPercent, int32_t highPercent) const;
  // GetHistAvgPixel over bins held elsewhere (m_n + 2 of this layout, nullptr: none).
  int16_t GetHistAvgPixel(_VEKZPIXEL96* out, int32_t lowPercent, int32_t highPercent, const Bin* bins) const;
  // Index (from 0) of the inner bin at which percent of the pixels is reached, or -1.
  int32_t GetHistPoint(int32_t percent) const;
  // Mean colour of the brightest percent of the pixels (a) and of the next percent below
  // them (b); a null a or b is not written.
  int16_t GetSpecularAB(double percent, _VEKZPIXEL192F* a, _VEKZPIXEL192F* b) const;
  // GetSpecularAB over bins held elsewhere (m_n + 2 of this layout, nullptr: none).
  int16_t GetSpecularAB(double percent, _VEKZPIXEL192F* a, _VEKZPIXEL192F* b, const Bin* bins) const;

  int64_t m_sums[4] = {};
  int64_t m_squares[4] = {};  // sum of floor(sample^2 / 256)
  int32_t m_counts[4] = {};
  std::vector<Bin> m_bins;    // n + 2 bins, or none
  uint32_t m_lower = 0;
  uint32_t m_upper = 0;
  int32_t m_n = 0;

 private:
  // The pixel count shared by slots 0 .. 2, or -1 when they differ or are not positive or
  // there are no bins.
  int64_t PixelCount(const Bin* bins) const;
  const Bin* OwnBins() const { return m_bins.empty() ? nullptr : m_bins.data(); }
};

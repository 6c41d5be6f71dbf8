// VekZAreaBase: the sample interpolator of the real-zoom resampling. From six equally
// spaced samples s0..s5 and a position between s2 and s3 it evaluates a cubic spline
// through the samples in integer arithmetic.
#pragma once

#include <cstdint>

#include "VekZSize.h"
#include "VekZTypes.h"

// Working state of one interpolation: the scaled first differences, the eliminated
// right-hand sides of the spline system and the cubic's coefficients of the last call.
// Everything is evaluated in 64-bit integers, so 16-bit (and larger) samples never
// overflow an intermediate value.
class VekZRealZoom {
 public:
  virtual ~VekZRealZoom();

  int64_t m_difference[6] = {};  // D1..D5: (s_k - s_{k-1}) * 128
  int64_t m_work[6] = {};        // e1..e4 of the forward elimination
  const int32_t* m_samples = nullptr;  // the caller's samples of the last call, not owned
  int64_t m_A = 0, m_B = 0, m_C = 0;
};

class VekZAreaBase {
 public:
  virtual ~VekZAreaBase();

  // `samples` points to six values s0..s5; `position` is the way from s2 to s3 in units of
  // 1/1024 (0 to 1023; only its upper 7 bits count). Returns the spline's value, never
  // below 0 and with no upper clamp (the cubic may overshoot). Keeps the working state in
  // the object: one object serves one thread at a time.
  int32_t CalcPixel(const int32_t* samples, const int32_t& position);

  // The form used for 16-bit channels. It gives the same results as CalcPixel, whose
  // evaluation is 64-bit as well; kept as its own entry for the rotation filter.
  int32_t CalcPixel16(const int32_t* samples, const int32_t& position);

  const VekZRealZoom& State() const { return m_zoom; }
  // The working state for callers that evaluate a curve of their own into it.
  VekZRealZoom& State() { return m_zoom; }

 private:
  VekZRealZoom m_zoom;
};

// The pixel windows of the zoom's two interpolations: 6 x 6 around each output position for
// the spline, 2 x 2 for the bilinear mode.
extern const _VEKZRECT g_dstRectRealZoom;
extern const _VEKZRECT g_dstRectBilinear;
extern const VekZSize g_dstSizeRealZoom;
extern const VekZSize g_dstSizeBilinear;

// The interpolator that the tiled zoom's pixel readers share. An interpolation keeps its
// working state in the object, so each thread has its own: readers on several threads never
// race on one object.
extern thread_local VekZAreaBase g_AreaBase;

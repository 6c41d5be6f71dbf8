// Static maths helpers shared by the whole library: the comparison tolerance, rounding of
// doubles to 32-bit integers, the half chord of an ellipse and the cached fast power.
#pragma once

#include <atomic>
#include <cstdint>

class VekZMath {
 public:
  // Tolerance with which the library compares doubles against zero or each other.
  static constexpr double m_allowance = 1e-10;
  // Within the allowance of zero.
  static bool IsZero(double v) { return v <= m_allowance && v >= -m_allowance; }
  // A remembered value counts as unchanged: it lies within |value x allowance| of value.
  static bool IsNearlyEqual(double remembered, double value) {
    const double d = value * m_allowance, tol = d < 0 ? -d : d;
    return remembered >= value - tol && remembered <= value + tol;
  }

  // floor(v + 0.5) clamped to the signed 32-bit range (NaN gives 0).
  static int32_t RoundToLong(double v);
  // v clamped to the signed 32-bit range, truncating nothing (v already integral).
  static int32_t ClampToLong(double v);
  static int32_t ClampToLong(int64_t v);

  // 1 and *out = a * sqrt(1 - (|h| / b)^2) for a >= 0, b >= 0, |h| <= b; otherwise 0 and
  // *out unchanged. *out is the half chord at distance h of an ellipse with semi-axes a, b.
  static int32_t IntersectOval(double* out, double a, double b, double h);

  // x raised to power. For x in [0, 1] the value comes from a piecewise-linear table of 511
  // equal intervals, cached for the last 8 exponents. Thread-safe and never blocks: a caller
  // that finds the cache busy computes the same table segment itself, so the result does not
  // depend on contention.
  static double PowHS(const double& x, const double& power);
  // out[i] = PowHS(x[i], power) for i < count, with the cache taken once for the whole
  // array: for long runs of one exponent (table builds). x and out may be the same array.
  static void PowHSArray(const double* x, double* out, int32_t count, const double& power);
  // On (the default), PowHSArray tries each value's segment from the value before in line,
  // searching only when it moved on; off, it searches for every value, as before. The same
  // values either way. Process-wide.
  static std::atomic<bool> s_bPowHSArrayStepInLine;

  // True when a table for this exponent is in the PowHS cache (diagnostics and tests).
  static bool PowHSIsCached(double power);
};

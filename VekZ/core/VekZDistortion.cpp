/*
 * Fits a straight line of ratio against squared radius through two point pairs.
 */
#include "VekZDistortion.h"

#include <cmath>

#include "VekZGeom.h"
#include "VekZMath.h"

namespace {
double Distance(const _VEKZVECTOR2& p, const _VEKZVECTOR2& c) {
  return std::sqrt((p.x - c.x) * (p.x - c.x) + (p.y - c.y) * (p.y - c.y));
}
}  // namespace

int16_t VekZDistortion2::SetMapping(const _VEKZVECTOR2& centre, const _VEKZVECTOR2* a,
                                    const _VEKZVECTOR2* b) {
  const double ra = Distance(a[0], centre), rb = Distance(b[0], centre);
  const double tol = VekZMath::m_allowance;
  // All three serve as divisors below, so near-zero values are refused before any member changes.
  if (ra <= tol || rb <= tol || std::fabs(ra * ra - rb * rb) <= tol) return kVekZFailed;
  m_centre = centre;
  const double qa = Distance(a[1], centre) / ra, qb = Distance(b[1], centre) / rb;
  // Radii 1 and 2 with ratios 1.1 and 1.4 give slope 0.1 and intercept 1.
  m_slope = (qa - qb) / (ra * ra - rb * rb);
  m_intercept = qa - ra * ra * m_slope;
  return VEKZ_OK;
}

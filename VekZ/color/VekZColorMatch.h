// VekZColorMatch: fits a camera colour profile to a scanned colour chart.
//
// From the chart's measured grey patches it takes the per-channel balance and exposure
// (the second-brightest grey is the reference), optionally per-channel tone curves through
// the greys and a black offset; from the coloured patches a 3x3 matrix fitted by the given
// estimator. The second form fits a camera to another device: the targets are the second
// chart's measurements.
//
// Statuses: 0, -1, or a called operation's status. The profile changes only from the linear
// stage on (a later failure leaves the new linear stage in place).
// Threads: none of its own; the estimator's search is one object's work.
#pragma once

#include <cstdint>

#include "VekZVector2.h"

class VekZColorChart;
class VekZColorMatrix;
class VekZColorProfile;

class VekZColorMatch {
 public:
  VekZColorMatch() = default;

  // Fits the profile's linear stage, its non-linear stage and (with an offset) its first
  // after-non-linear stage. fullScale: the point x max of the stages; level: percent (not
  // above 0: 100). -1 for a chart without scan records or with one or two measured colours.
  int16_t ColorMatching(VekZColorProfile* profile, const VekZColorChart& chart, uint8_t withCurves, double fullScale,
                        double level, uint8_t withOffset);
  // Fits chart's measurements to second's (record by record; a record second did not
  // measure is left out). -1 when second has fewer records.
  int16_t ColorMatching(VekZColorProfile* profile, const VekZColorChart& chart, const VekZColorChart& second,
                        uint8_t withCurves, double fullScale, double level);

  VekZColorMatrix* m_Estimator = nullptr;  // set and deleted by the user
  double m_Error = 0;                      // root mean colour error of the last fitted matrix
  _VEKZVECTOR2 m_Primaries[3] = {};        // target RGB primaries: red, green, blue
  uint8_t m_UsePrimaries = 0;
};

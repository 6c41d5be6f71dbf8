// VekZWBCalc: a camera's white-balance gains to and from a colour temperature with tint.
//
// A camera is described by one reference white balance (red and blue gains, green 1, and
// the temperature and tint they stand for), the xy chromaticities of three virtual primaries
// of its balanced RGB, limits for gains, temperatures and tints, and optionally a table of
// the camera's presets that maps the temperature the camera reports ("camera" Kelvin) to the
// one the colorimetry computes ("internal" Kelvin) and gives a tint offset. Gains (R, B) of
// a light stand for the balanced RGB (refR / R, 1, refB / B), read in the space of the
// primaries with the reference white. Needs the colour-temperature tables
// (VekZColorCIE::Init, run by the library start-up).
//
// Statuses: 0, -1 (a refusal), or a colorimetry status passed on. Every output pointer may
// be null (that output is skipped); nothing is written on failure.
// Threads: the conversions change nothing but the curves' search hints and may run on
// several threads at once; Init must not run beside them. Shared by VekZObjContainer.
#pragma once

#include <atomic>
#include <cstdint>

#include "VekZCnvPolyLine.h"
#include "VekZObjContents.h"
#include "VekZVector2.h"
#include "VekZVector3.h"

class VekZWBCalc : public VekZObjContents {
 public:
  VekZWBCalc() = default;
  ~VekZWBCalc() override = default;
  VekZWBCalc(const VekZWBCalc&) = delete;
  VekZWBCalc& operator=(const VekZWBCalc&) = delete;

  // Checks and stores, in this order, the gain box (defaults (0, 0) .. (9.9, 9.9); the
  // minimum must be shorter than the maximum), the temperature (2000 .. 90000 K; minimum at
  // least 1600 and below the maximum) and tint limits (-0.05 .. 0.05; within -0.15 .. 0.15,
  // minimum below maximum), the reference white balance (inside those limits), the
  // primaries, and the preset table: n rows of gains, the camera's Kelvin and tint (tints
  // may be null; a tint of exactly -10 means none). -1 at the first failed check (what was
  // stored before stays). n = 0: no camera table; n < 0 or 1: -1. Rows whose gains give no
  // temperature are skipped, but a failing last row returns its status with the curves
  // unchanged; fewer than 2 usable rows leave no camera table (status 0).
  int16_t Init(const _VEKZVECTOR2& refGains, const double& refKelvin, const double& refTint, const _VEKZVECTOR2* prims,
               const _VEKZVECTOR2* minGains, const _VEKZVECTOR2* maxGains, const double* minKelvin,
               const double* maxKelvin, const double* minTint, const double* maxTint, int32_t n,
               const _VEKZVECTOR2* gains, const double* kelvins, const double* tints);
  // On (the default): Init takes the camera table's curves made before in the process for
  // equal rows, reference gains, primaries and white (the last few, their points shared).
  // Off: Init works them out every time, as before.
  static std::atomic<bool> s_bShareCameraTables;

  // Camera temperature and tint to internal and back (unchanged without a camera table); -1
  // for a temperature that is not positive on either side.
  int16_t ConvertToInternalKelvin(double* internalKelvin, double* internalTint, double kelvin, double tint) const;
  int16_t ConvertToCameraKelvin(double* kelvin, double* tint, double internalKelvin, double internalTint) const;
  // Gains of a camera temperature and tint; -1 when they fall outside the gain box.
  int16_t Kelvin2WB(double* red, double* blue, double kelvin, double tint) const;
  int16_t Kelvin2WBInternal(double* red, double* blue, double internalKelvin, double internalTint) const;
  // Camera temperature and tint of gains.
  int16_t WB2Kelvin(double* kelvin, double red, double blue, double* tint) const;
  int16_t WB2KelvinInternal(double* internalKelvin, double red, double blue, double* internalTint) const;
  int16_t WB2xy(_VEKZVECTOR2* xy, double red, double blue) const;
  // Gains of a chromaticity: -1 outside the primaries' triangle (a negative channel), or
  // outside the gain box unless clamp limits them to it.
  int16_t xy2WB(double* red, double* blue, const _VEKZVECTOR2& xy, bool clamp) const;
  // The range of tints whose gains are usable at a camera temperature, each edge found to
  // within tol by bisection. -1 for a tol that is not positive, or when no tint is usable.
  int16_t Kelvin2DeltaBlackBodyMinMax(double* minTint, double* maxTint, double kelvin, double tol) const;

  _VEKZVECTOR2 m_RefGain = {0, 0};
  double m_RefKelvin = 0;
  double m_RefTint = 0;
  _VEKZVECTOR2 m_RefWhite = {0, 0};
  _VEKZVECTOR2 m_Prims[3] = {};
  _VEKZVECTOR2 m_MinGain = {0, 0};
  _VEKZVECTOR2 m_MaxGain = {9.9, 9.9};
  double m_MinKelvin = 2000;
  double m_MaxKelvin = 90000;
  double m_MinTint = -0.05;
  double m_MaxTint = 0.05;
  // Points of the three curves: -1 never initialised, 0 no camera table.
  int32_t m_PointCount = -1;
  VekZCnvPolyLine m_Camera2Internal;  // camera mired -> internal mired
  VekZCnvPolyLine m_Internal2Camera;  // its inverse
  VekZCnvPolyLine m_TintOffset;       // camera mired -> tint offset

 private:
  _VEKZVECTOR3 Balanced(double red, double blue) const { return {m_RefGain.x / red, 1, m_RefGain.y / blue}; }
  bool InGainBox(double red, double blue) const;
  bool TintUsable(double kelvin, double tint) const;
  // The rows' part of Init, the rows already checked: the curves and the point count.
  int16_t InitCameraTable(int32_t n, const _VEKZVECTOR2* gains, const double* kelvins, const double* tints);
};

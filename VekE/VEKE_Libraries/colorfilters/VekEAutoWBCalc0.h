// VekEAutoWBCalc0: white-balance gains (red and blue relative to green) from the statistics of
// an automatic scan. In every cell the colour difference between the brightest pixel group and
// the next group below it is taken as the light's colour; each difference that passes the dark
// and luminance checks is converted to a colour temperature and black-body offset and added,
// weighted, to four light classes, which are mixed with fixed factors. Without a usable cell
// the defaults (gains, or the gains of a temperature) come back.
// VekEAutoWBCalcUW0 first tries to explain each difference as daylight seen through water and
// keeps a looser fallback for scenes where no cell fits.
// CalcAWB changes no member: threads may compute with one calculator while nobody sets.
#pragma once

#include <cstdint>

#include "VekEImageTypeDefine.h"
#include "VekZObjContainer.h"
#include "VekZObjContents.h"
#include "VekZWBCalc.h"

class VekEISScanAutoResult;

class VekEAutoWBCalc0 : public VekEImageTypeDefine, public VekZObjContents {
 public:
  struct CalcInfo {
    double m_GainR;  // before clamping
    double m_GainB;
    uint8_t m_Valid;
  };

  VekEAutoWBCalc0() = default;
  ~VekEAutoWBCalc0() override = default;

  // Dark fraction, lowest and highest luminance-difference fraction. 0.
  int16_t SetEnvironment(double dark, double diffMin, double diffMax);
  // The defaults become the gains of a temperature and black-body offset. 0.
  int16_t SetDefaultKelvin(double kelvin, double tint);
  // The defaults become these gains. 0.
  int16_t SetDefaultGain(double gainR, double gainB);
  // Takes a reference to the container's calculator in place of the one held. 0.
  int16_t SetCalcInfo(VekZObjContainer<VekZWBCalc> wbCalc);
  // Gains clamped to lowest .. highest; info (when given) gets the unclamped gains. 0; -1
  // without a calculator, for null outputs or result, or when the default temperature has
  // no gains.
  int16_t CalcAWB(double* gainR, double* gainB, const VekEISScanAutoResult* result, CalcInfo* info, double lowest,
                  double highest) const;

  double m_EnvDark = 0.008;
  double m_EnvDiffMin = 0.03;
  double m_EnvDiffMax = 0.33;
  VekZObjContainer<VekZWBCalc> m_WBCalc;
  double m_DefaultGain[2] = {1.0, 1.0};
  double m_DefaultKelvin = 5200.0;
  double m_DefaultTint = 0.003;
  uint8_t m_UseDefaultGain = 0;

 protected:
  struct Classes;
  // The defaults into *gainR, *gainB; -1 when the default temperature has no gains.
  int16_t Defaults(const VekZWBCalc& calc, double* gainR, double* gainB) const;
  // Clamps and writes the outputs and the record.
  static void Output(double r, double b, double* gainR, double* gainB, CalcInfo* info, double lowest, double highest);
};

class VekEAutoWBCalcUW0 : public VekEAutoWBCalc0 {
 public:
  VekEAutoWBCalcUW0();
  ~VekEAutoWBCalcUW0() override = default;

  int16_t SetEnvironment(double dark, double diffMin, double diffMax);
  // As the base's, with the under-water model and its fallback before the light classes.
  int16_t CalcAWB(double* gainR, double* gainB, const VekEISScanAutoResult* result, CalcInfo* info, double lowest,
                  double highest) const;
};

// Stands in for the camera colour profile that every container carries, until the colour
// library provides it. It offers the calls the container makes and records what it was
// given, so that the container's use of it can be checked; it converts nothing.
#pragma once

#include <cstdint>

class VekZCnvPolyLine;

class VekZTiffColorProfileStandIn {
 public:
  VekZTiffColorProfileStandIn() = default;
  VekZTiffColorProfileStandIn(const VekZTiffColorProfileStandIn&) = default;
  // Copies every setting; the caller drops the cached tables afterwards.
  VekZTiffColorProfileStandIn& operator=(const VekZTiffColorProfileStandIn&) = default;

  // The two range values, the input tone curve (null: identity) and the four stage
  // factors; drops the cached tables. 0.
  int16_t SetEnvironment(double range0, double range1, const VekZCnvPolyLine* inputCurve, double factor0,
                         double factor1, double factor2, double factor3) {
    m_Range[0] = range0;
    m_Range[1] = range1;
    m_bInputCurve = inputCurve != nullptr;
    m_Factor[0] = factor0;
    m_Factor[1] = factor1;
    m_Factor[2] = factor2;
    m_Factor[3] = factor3;
    m_bEnvironmentSet = 1;
    DisposeCache();
    return 0;
  }
  void DisposeCache() { ++m_DisposeCount; }

  // Each puts one stage back to the state of a new profile.
  void ResetLinear() { m_ResetStages |= 0x001; }
  void ResetNonLinear() { m_ResetStages |= 0x002; }
  void ResetAfterNonLinear0() { m_ResetStages |= 0x004; }
  void ResetAfterTone() { m_ResetStages |= 0x008; }
  void ResetAfterGamma() { m_ResetStages |= 0x010; }
  void ResetAfterNonLinear1() { m_ResetStages |= 0x020; }
  void ResetTone() { m_ResetStages |= 0x040; }
  void ResetFrontMatrix() { m_ResetStages |= 0x080; }
  void ResetAfterMatrix() { m_ResetStages |= 0x100; }

  // What was recorded.
  uint8_t IsEnvironmentSet() const { return m_bEnvironmentSet; }
  double GetRange(int32_t i) const { return m_Range[i & 1]; }
  double GetFactor(int32_t i) const { return m_Factor[i & 3]; }
  uint8_t HasInputCurve() const { return m_bInputCurve; }
  int32_t GetDisposeCount() const { return m_DisposeCount; }
  uint32_t GetResetStages() const { return m_ResetStages; }

 private:
  double m_Range[2] = {0, 0};
  double m_Factor[4] = {0, 0, 0, 0};
  uint8_t m_bInputCurve = 0;
  uint8_t m_bEnvironmentSet = 0;
  int32_t m_DisposeCount = 0;
  uint32_t m_ResetStages = 0;
};

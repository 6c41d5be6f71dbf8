// VekEISScanHistByDiv: two histograms (red and blue) of values in 0..1 in 1001 bins of 1/1000,
// each split by Calc into a lower and an upper class at the point where the sum of the two
// class variances is smallest. A scan that judges colour fringes takes it as a second base,
// feeds one red and one blue ratio per pixel, calls Calc at the end and reads the results.
// Values outside 0..1 (and NaN) count in the end bins 0 and 1000.
#pragma once

#include <cstdint>

#include "VekZBuffer.h"

class VekEISScanHistByDiv {
 public:
  static constexpr int32_t kBins = 1001;

  // Both histograms (owned), then Init. When they cannot be allocated, values are dropped and
  // Calc leaves every result 0.
  VekEISScanHistByDiv();
  virtual ~VekEISScanHistByDiv();
  // Every count and result 0.
  virtual void Init();
  // Divides both histograms; the histograms stay.
  virtual void Calc();

  void SetValueR(double v) { AddValue(m_HistR, v); }
  void SetValueB(double v) { AddValue(m_HistB, v); }

  double GetDivR() const { return m_R.div; }
  double GetDivB() const { return m_B.div; }
  double GetFirR() const { return m_R.firstMean; }
  double GetFirB() const { return m_B.firstMean; }
  double GetSecR() const { return m_R.secondMean; }
  double GetSecB() const { return m_B.secondMean; }
  double GetFirVarR() const { return m_R.firstVar; }
  double GetFirVarB() const { return m_B.firstVar; }
  double GetSecVarR() const { return m_R.secondVar; }
  double GetSecVarB() const { return m_B.secondVar; }
  int32_t GetFirCntR() const { return m_R.firstCount; }
  int32_t GetFirCntB() const { return m_B.firstCount; }
  int32_t GetSecCntR() const { return m_R.secondCount; }
  int32_t GetSecCntB() const { return m_B.secondCount; }

  struct Results {
    double firstMean, secondMean, div, firstVar, secondVar;
    int32_t firstCount, secondCount;
  };

  VekZBuffer<long> m_HistR;
  VekZBuffer<long> m_HistB;
  Results m_R{};
  Results m_B{};

 private:
  static void AddValue(VekZBuffer<long>& hist, double v);
  static void Divide(const VekZBuffer<long>& hist, Results* out);
};

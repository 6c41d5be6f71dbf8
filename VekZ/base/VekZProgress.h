// Progress of a long operation, from the worker to a receiver. The worker states the number
// of steps and where it stands; the base turns that into a percentage (1 to 99 while
// running, 100 only at the end) and passes each change to the virtual SetPos, which the
// receiver's subclass overrides; the worker polls IsCancel. VekZProgressDivide forwards
// into a parent progress and mixes its own run with a second-level run by a weight.
// No locks: a progress object is used by one worker at a time, and SetPos and IsCancel run
// on the worker's thread.
#pragma once

#include <cstdint>

#include "VekZObjContents.h"

class VekZProgress {
 public:
  VekZProgress() = default;
  // Ends a running, unmasked run without reaching the receiver (whose part is gone).
  virtual ~VekZProgress();

  virtual uint8_t IsCancel() { return m_bCancel; }
  virtual void SetPos(int32_t) {}

  // Starts a run (ending one under way with 100 first) and reports 0. 0.
  int16_t StartProgress(int32_t total);
  // Moves the run to a position (relative: by a step); reports only a changed percentage.
  // -1 without a run.
  int16_t Progress(int32_t position, uint8_t relative);
  // Changes the total of the running run. -1 without a run.
  int16_t ModifyProgress(int32_t total, uint8_t relative);
  // Reports 100 and ends the run. -1 without a run.
  int16_t EndProgress();
  // While masked, the run operations do nothing and return 0.
  int32_t Mask() { return m_MaskCount++; }
  int32_t Unmask() { return --m_MaskCount; }
  int32_t GetMaskCount() const { return m_MaskCount; }

  int32_t GetTotalCount() const { return m_Total; }
  int32_t GetCount() const { return m_Position; }
  int32_t GetPercent() const { return m_Percent; }
  bool IsRunning() const { return m_bRunning != 0; }
  void SetCancel(uint8_t cancel) { m_bCancel = cancel; }

 protected:
  // The percentage of a position: 0 for a total of 0, else 100 * position / total held
  // within 1 to 99.
  int32_t PercentOf(int32_t position) const;
  void Report(int32_t percent);

  int32_t m_Total = 0;
  int32_t m_Position = 0;
  int32_t m_Percent = 0;
  uint8_t m_bRunning = 0;
  int32_t m_MaskCount = 0;
  uint8_t m_bCancel = 0;
};

class VekZProgressDivide : public VekZProgress, public VekZObjContents {
 public:
  VekZProgressDivide() = default;
  // Ends a second-level run still under way (100 to the parent).
  ~VekZProgressDivide() override;

  // The parent's IsCancel; false without a parent.
  uint8_t IsCancel() override;
  // Stores the own percentage and passes the mixed one to the parent.
  void SetPos(int32_t percent) override;

  // Attaches to the parent and starts the second-level run. 0.
  int16_t StartProgress2(VekZProgress* parent, int32_t steps);
  int16_t Progress2(int32_t position, uint8_t relative);
  // Reports 100, detaches. -1 without a second-level run.
  int16_t EndProgress2();
  // The share of the second-level run, held within 0 to 1. 0.
  int16_t SetProgressFact2(double weight);
  // floor((1 - weight) * own + weight * sub + 0.5) to the parent's SetPos, unless the
  // parent is masked.
  void SetPos2(int32_t sub);

  double GetProgressFact2() const { return m_Weight; }
  VekZProgress* GetParent() const { return m_pParent; }

 private:
  VekZProgress* m_pParent = nullptr;
  int32_t m_Steps = 0;
  int32_t m_Position2 = 0;
  int32_t m_OwnPercent = 0;
  int32_t m_Percent2 = 0;
  uint8_t m_bRunning2 = 0;
  double m_Weight = 0.5;
};

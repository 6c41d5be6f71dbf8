/*
 * Turns positions within a total into percentages and passes on only the changes. Report stores
 * the percentage and calls SetPos; calls between StartProgress and EndProgress drive it, and while
 * the mask count is above zero they return 0 and change nothing. VekZProgressDivide mixes its own
 * percentage with that of a second, separately started run and sends the result to a parent, which
 * must outlive that run.
 */
#include "VekZProgress.h"

#include <cmath>

namespace {
// Keeps 0 and 100 for start and end: 3 of 3 still gives 99 until EndProgress.
int32_t Clamp1To99(int64_t percent) { return percent <= 0 ? 1 : percent > 99 ? 99 : static_cast<int32_t>(percent); }
}  // namespace

VekZProgress::~VekZProgress() {
  if (m_bRunning && m_MaskCount <= 0) {
    m_Percent = 100;
    m_bRunning = 0;
  }
}

int32_t VekZProgress::PercentOf(int32_t position) const {
  if (m_Total == 0) return 0;
  return Clamp1To99(int64_t{100} * position / m_Total);
}

void VekZProgress::Report(int32_t percent) {
  m_Percent = percent;
  SetPos(percent);
}

int16_t VekZProgress::StartProgress(int32_t total) {
  if (m_MaskCount > 0) return 0;
  // A run still open is finished at 100 before the new one starts at 0.
  if (m_bRunning) {
    Report(100);
    m_bRunning = 0;
  }
  m_bRunning = 1;
  m_Total = total;
  m_Position = 0;
  Report(0);
  return 0;
}

int16_t VekZProgress::Progress(int32_t position, uint8_t relative) {
  if (m_MaskCount > 0) return 0;
  if (!m_bRunning) return -1;
  if (relative) {
    if (position == 0) return 0;
    position = static_cast<int32_t>(int64_t{m_Position} + position);
  }
  if (position == m_Position) return 0;
  m_Position = position;
  int32_t percent = PercentOf(position);
  // With a total of 1000, positions 1 to 19 all give 1 and cause a single report.
  if (percent != m_Percent) Report(percent);
  return 0;
}

int16_t VekZProgress::ModifyProgress(int32_t total, uint8_t relative) {
  if (m_MaskCount > 0) return 0;
  if (!m_bRunning) return -1;
  if (relative) {
    if (total == 0) return 0;
    total = static_cast<int32_t>(int64_t{m_Total} + total);
  }
  m_Total = total;
  int32_t percent = PercentOf(m_Position);
  // A larger total can move the percentage back: position 50 drops from 50 to 25 when the total
  // grows from 100 to 200.
  if (percent != m_Percent) Report(percent);
  return 0;
}

int16_t VekZProgress::EndProgress() {
  if (m_MaskCount > 0) return 0;
  if (!m_bRunning) return -1;
  Report(100);
  m_bRunning = 0;
  return 0;
}

VekZProgressDivide::~VekZProgressDivide() {
  if (m_bRunning2) EndProgress2();
}

uint8_t VekZProgressDivide::IsCancel() { return m_pParent ? m_pParent->IsCancel() : 0; }

void VekZProgressDivide::SetPos(int32_t percent) {
  if (!m_pParent) return;
  m_OwnPercent = percent;
  SetPos2(m_Percent2);
}

void VekZProgressDivide::SetPos2(int32_t sub) {
  if (!m_pParent || m_pParent->GetMaskCount() > 0) return;
  // Adding 0.5 before floor rounds to nearest: weight 0.25, own 40 and sub 80 give 50.
  double mixed = std::floor((1.0 - m_Weight) * m_OwnPercent + m_Weight * sub + 0.5);
  if (mixed > INT32_MAX) mixed = INT32_MAX;
  if (mixed < INT32_MIN) mixed = INT32_MIN;
  m_pParent->SetPos(static_cast<int32_t>(mixed));
}

int16_t VekZProgressDivide::StartProgress2(VekZProgress* parent, int32_t steps) {
  m_pParent = parent;
  if (m_bRunning2 && m_bRunning && m_MaskCount <= 0) {
    m_Percent = 100;
    SetPos(100);
    m_bRunning = 0;
  }
  m_bRunning2 = 1;
  m_Steps = steps;
  m_Position2 = 0;
  m_Percent2 = 0;
  SetPos2(0);
  return 0;
}

int16_t VekZProgressDivide::Progress2(int32_t position, uint8_t relative) {
  if (!m_bRunning2) return -1;
  if (relative) {
    if (position == 0) return 0;
    position = static_cast<int32_t>(int64_t{m_Position2} + position);
  }
  if (position == m_Position2) return 0;
  m_Position2 = position;
  int32_t percent = m_Steps == 0 ? 0 : Clamp1To99(int64_t{position} * 100 / m_Steps);
  if (percent != m_Percent2) {
    m_Percent2 = percent;
    SetPos2(percent);
  }
  return 0;
}

int16_t VekZProgressDivide::EndProgress2() {
  if (!m_bRunning2) return -1;
  m_Percent2 = 100;
  SetPos2(100);
  // Cleared only after SetPos2, which needs the parent to deliver the final 100.
  m_pParent = nullptr;
  m_bRunning2 = 0;
  return 0;
}

int16_t VekZProgressDivide::SetProgressFact2(double weight) {
  m_Weight = weight > 1.0 ? 1.0 : weight < 0.0 ? 0.0 : weight;
  // NaN fails both comparisons above and would be stored; only NaN differs from itself.
  if (weight != weight) m_Weight = 0.0;
  return 0;
}

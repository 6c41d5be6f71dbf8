// The services every image server shares besides reading: the two progress streams with
// their throttles, the pyramid factors and the mapping to the original resolution, and the
// monitoring slot.
//
// Holders are never used in place while a callee runs: a local holder takes a reference
// under the member's lock, so another thread that empties the member meanwhile cannot free
// the object under the caller, and no spin lock is held across a receiver's callback.
#include <algorithm>
#include <cstdint>
#include <new>

#include "VekEHostServices.h"
#include "VekEImageServer.h"
#include "VekZTccb.h"

void VekEImageServer::StepActiveSleep(const VekZObjContainer<VekEActiveSleep>& holder) {
  VekZObjContainer<VekEActiveSleep> local(holder);
  if (VekEActiveSleep* sleep = local.PeekContents()) sleep->ActiveSleep();
}

// ---- first stream ----

int16_t VekEImageServer::ProgressStart(VekZProgress* receiver, int32_t total) const {
  m_pProgress = receiver;
  if (receiver != nullptr) receiver->StartProgress(total);
  VekEHostServices::GetActiveSleepObject(&m_ActiveSleep);
  return 0;
}

int16_t VekEImageServer::Progress(int32_t count) const {
  if (m_pProgress != nullptr) {
    m_pProgress->Progress(count, 0);
    if (m_pProgress->IsCancel()) return 1;
  }
  StepActiveSleep(m_ActiveSleep);
  return 0;
}

int16_t VekEImageServer::ProgressEnd() const {
  if (m_pProgress != nullptr) {
    m_pProgress->EndProgress();
    m_pProgress = nullptr;
  }
  m_ActiveSleep.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  return 0;
}

// ---- second stream ----

int16_t VekEImageServer::ProgressStart2(VekZProgress* receiver, int32_t total) const {
  if (receiver != nullptr) {
    VekZObjContainer<VekZProgressDivide> fresh(new (std::nothrow) VekZProgressDivide);
    m_ProgressDivide = fresh;
    VekZProgressDivide* divide = fresh.PeekContents();
    if (divide == nullptr) return -1;
    const int16_t st = divide->StartProgress2(receiver, total);
    if (st != 0) return st;
  } else {
    m_ProgressDivide.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  }
  VekEHostServices::GetActiveSleepObject(&m_ActiveSleep2);
  return 0;
}

int16_t VekEImageServer::Progress2(int32_t count) const {
  {
    VekZObjContainer<VekZProgressDivide> local(m_ProgressDivide);
    if (VekZProgressDivide* divide = local.PeekContents()) {
      divide->Progress2(count, 0);
      if (divide->IsCancel()) return 1;
    }
  }
  StepActiveSleep(m_ActiveSleep2);
  return 0;
}

int16_t VekEImageServer::ProgressEnd2() const {
  VekZObjContainer<VekZProgressDivide> local(m_ProgressDivide);
  m_ProgressDivide.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  if (VekZProgressDivide* divide = local.PeekContents()) divide->EndProgress2();
  m_ActiveSleep2.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  return 0;
}

int16_t VekEImageServer::GetProgressDivide(VekZObjContainer<VekZProgressDivide>* holder) const {
  // Assignment locks the caller's holder first and backs off while ours is busy.
  if (holder != nullptr) *holder = m_ProgressDivide;
  return 0;
}

// ---- pyramid and mapping ----

const int32_t* VekEImageServer::GetPyramidAbility() const {
  static const int32_t kFullSizeOnly[] = {1, 0};
  return kFullSizeOnly;
}

int16_t VekEImageServer::SetPyramid(int32_t factor) {
  const int32_t* ability = GetPyramidAbility();
  if (ability == nullptr) return -1;
  for (const int32_t* f = ability; *f > 0; ++f) {
    if (*f == factor) {
      m_PyramidFact = factor;
      return 0;
    }
  }
  return -1;
}

int32_t VekEImageServer::GetNowPyramidResolutionFact() const { return m_PyramidFact; }

int32_t VekEImageServer::CalcPyramidResolutionFact(int32_t size, int32_t target, const int32_t* divisor) const {
  const int32_t* ability = GetPyramidAbility();
  if (ability == nullptr) return 1;
  int32_t best = 0;
  for (const int32_t* f = ability; *f > 0; ++f) {
    if (size / *f < target) continue;
    if (divisor != nullptr && (*divisor == 0 || *f % *divisor != 0)) continue;
    if (*f > best) best = *f;
  }
  return best > 0 ? best : 1;
}

int32_t VekEImageServer::CalcPyramidResolutionFact(int32_t target, const int32_t* divisor) const {
  const VekZRect valid = GetImageValidRect();
  const int64_t side = std::max(valid.Width(), valid.Height());
  const int32_t size = side > INT32_MAX ? INT32_MAX : static_cast<int32_t>(side);
  return CalcPyramidResolutionFact(size, target, divisor);
}

int16_t VekEImageServer::SetPyramidAutomatic(int32_t target) {
  m_PyramidAutomatic = target;
  return 0;
}

int32_t VekEImageServer::GetPyramidAutomatic() const { return m_PyramidAutomatic; }

int32_t VekEImageServer::CalcPyramidAutomaticResolutionFact(int32_t size) const {
  const int32_t target = GetPyramidAutomatic();
  if (target < 0) return 1;
  return CalcPyramidResolutionFact(size, target, nullptr);
}

int16_t VekEImageServer::SetMappingToOrgResolution(const VekZMapping2& mapping) {
  m_MappingToOrg = mapping;
  m_bMappingToOrgSet = 1;
  return 0;
}

VekZMapping2 VekEImageServer::GetMappingToOrgResolution() const {
  if (m_bMappingToOrgSet) return m_MappingToOrg;
  const int32_t factor = GetNowPyramidResolutionFact();
  // A factor of 0 or less gives the identity (scale 1, both fixed forms 65536).
  if (factor <= 0) return VekZMapping2();
  return VekZMapping2(static_cast<double>(factor), _VEKZVECTOR2{0.0, 0.0});
}

// ---- monitoring ----

int16_t VekEImageServer::SetMonitoring(uint8_t flag) {
  m_bMonitoring = flag;
  return 0;
}

int16_t VekEImageServer::GetMonitoringResult(VekZObjContainer<VekZTccb>* holder) const {
  if (holder == nullptr) return -1;
  *holder = m_MonitoringResult;
  VekZObjContainer<VekZTccb>::Reference lock = holder->LockForReference(0);
  return lock.Get() != nullptr ? 0 : -1;
}

int16_t VekEImageServer::DisposeMonitoringResult() {
  m_MonitoringResult.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  return 0;
}

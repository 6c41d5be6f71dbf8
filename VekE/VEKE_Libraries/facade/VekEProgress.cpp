#include "VekEProgress.h"

uint8_t VekEProgress::IsCancel() {
  if (!m_pCallBack) return VekZProgress::IsCancel();
  return m_pCallBack(100, m_Position2, m_pUser, &m_Message) == 0 ? 1 : 0;
}

void VekEProgress::SetPos(int32_t position) { m_Position2 = position; }

void VekEProgress::SetCallBackProgress(CallBackProgress callback, void* user, VekZString* message) {
  m_pCallBack = callback;
  m_pUser = user;
  // The copy takes the locks of both strings together (VekZString's assignment).
  if (message && message != &m_Message) m_Message = *message;
}

/*
 * Sets a page's check code under the store's lock, with a code of 0 stored as 1.
 */
#include "VekZMemVirtual.h"

void VekZMemVirtual::SetCheckCode(int32_t index, uint32_t code) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  if (!IsValid(index)) return;
  VekZMemVirtualHandle& h = m_pHandles[index];
  if (h.m_LockMode == VekZMemVirtualHandle::LOCK_MODIFY) return;
  h.m_CheckCode = code != 0 ? code : 1;
}

/*
 * Passes the encoder's staged bytes on to a storage. A missing storage, a non-zero status or a
 * short count is kept in m_status before the problem is raised.
 */
#include "VekBHJpegWriteStorage.h"

#include "VekZStorage.h"

bool VekBHJpegWriteStorage::Open(VekZStorage* storage) {
  if (!storage || m_open) return false;
  m_storage = storage;
  m_open = true;
  return true;
}

bool VekBHJpegWriteStorage::Close() {
  if (!m_open) return false;
  m_open = false;
  return true;
}

void VekBHJpegWriteStorage::WriteByte(uint32_t b) {
  const int16_t status = m_storage ? m_storage->Write_INT8U(static_cast<uint8_t>(b)) : -1;
  if (status != 0) {
    m_status = status;
    VekBHRaiseProblem(kVekBHProbWriteFailed);
  }
}

void VekBHJpegWriteStorage::WriteNBytes(const uint8_t* data, int32_t n) {
  // Write can change the count, so n is kept for the comparison.
  int32_t count = n;
  int16_t status = m_storage ? m_storage->Write(data, &count) : -1;
  if (status == 0 && count != n) status = -1;  // a short write is a failed one
  if (status != 0) {
    m_status = status;
    VekBHRaiseProblem(kVekBHProbWriteFailed);
  }
}

/*
 * Implements the in-memory record stream, where reads and writes share one position, and the count
 * of bytes left in a stream.
 */
#include "VekZRecordStream.h"

#include <cstring>
#include <limits>
#include <new>

#include "VekZGeom.h"

int16_t VekZRecordMemoryStream::Write(const void* data, int32_t n) {
  // Position and size are reported as 32-bit values, so the end must fit one.
  if (n < 0 || int64_t{m_position} + n > std::numeric_limits<int32_t>::max()) return kVekZFailed;
  const size_t end = static_cast<size_t>(m_position) + static_cast<size_t>(n);
  try {
    // Writing past the end fills the gap with zeros: 2 bytes at position 10 of a 4-byte array make
    // 12 bytes.
    if (end > m_bytes.size()) m_bytes.resize(end);
  } catch (const std::bad_alloc&) {
    return kVekZFailed;
  }
  if (n > 0) std::memcpy(m_bytes.data() + m_position, data, static_cast<size_t>(n));
  m_position = static_cast<int32_t>(end);
  return VEKZ_OK;
}

int16_t VekZRecordMemoryStream::Read(void* buffer, int32_t n) {
  if (n < 0) return kVekZFailed;
  // A short read copies nothing and leaves the position where it was.
  if (int64_t{m_position} + n > static_cast<int64_t>(m_bytes.size())) return VEKZ_ERR_STORAGE_EOD;
  if (n > 0) std::memcpy(buffer, m_bytes.data() + m_position, static_cast<size_t>(n));
  m_position += n;
  return VEKZ_OK;
}

int16_t VekZRecordMemoryStream::SetFilePointer(int32_t offset) {
  if (offset < 0) return kVekZFailed;
  m_position = offset;
  return VEKZ_OK;
}

int64_t VekZRecordRemaining(VekZRecordStream* s) {
  const int32_t pos = s->GetFilePointer(), size = s->GetFileSize();
  if (pos < 0 || size < 0 || size < pos) return 0;
  return int64_t{size} - pos;
}

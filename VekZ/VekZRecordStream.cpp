/*
 * Gives record readers and writers one interface over two backings: a growing byte vector and a
 * VekZFileFormat container. Both refuse a read that would pass the end, and VekZRecordRemaining
 * lets a reader check a stored count against the bytes left before allocating.
 */
#include "VekZRecordStream.h"

#include <cstring>
#include <limits>
#include <new>

#include "VekZFileFormat.h"
#include "VekZGeom.h"

int16_t VekZRecordMemoryStream::Write(const void* data, int32_t n) {
  if (n < 0 || int64_t{m_position} + n > std::numeric_limits<int32_t>::max()) return kVekZFailed;
  const size_t end = static_cast<size_t>(m_position) + static_cast<size_t>(n);
  try {
    // A position beyond the end is allowed, and the gap fills with zeros: 4 bytes, position 10 and
    // a write of 2 give 12 bytes, with 4 to 9 zero.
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
  // A read is all or nothing: a short one copies nothing and leaves the position where it was.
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
  // A negative position can be a status from GetFilePointer, so it counts as nothing left.
  if (pos < 0 || size < 0 || size < pos) return 0;
  return int64_t{size} - pos;
}

namespace {
// The container's positioning primitives are protected members meant for its own kinds; the
// record stream reaches them through member pointers taken in a derived scope, which keeps the
// virtual dispatch (file or storage).
struct ContainerAccess : VekZFileFormat {
  // These pointers have the type of the base class that declares the member, so they apply to
  // m_container without a cast and no ContainerAccess object is needed.
  static constexpr auto kGetPosition = &ContainerAccess::GetFilePointer;
  static constexpr auto kSetPosition = &ContainerAccess::SetFilePointer;
  static constexpr auto kLength = &ContainerAccess::GetContainerLength;
  static constexpr auto kSessionOffset = &ContainerAccess::m_SessionOffset;
};
}  // namespace

int16_t VekZFileFormatRecordStream::Write(const void* data, int32_t n) {
  return m_container->Write(data, n);
}

int16_t VekZFileFormatRecordStream::Read(void* buffer, int32_t n) {
  if (n < 0 || int64_t{GetFilePointer()} + n > GetFileSize()) return VEKZ_ERR_STORAGE_EOD;
  return m_container->Read(buffer, n);
}

int32_t VekZFileFormatRecordStream::GetFilePointer() {
  int32_t position = 0;
  const int16_t st = (m_container->*ContainerAccess::kGetPosition)(&position);
  return st != VEKZ_OK ? st : position;
}

int16_t VekZFileFormatRecordStream::SetFilePointer(int32_t offset) {
  return (m_container->*ContainerAccess::kSetPosition)(offset);
}

int32_t VekZFileFormatRecordStream::GetFileSize() {
  const VekZFileFormat::SessionHeader& h = m_container->GetSessionHeader();
  // Here the limit is the session's end, not the container's: offset 100 and size 60 give 160, so
  // a record cannot run into data behind it.
  if (!m_container->IsInSession() && h.size >= VekZFileFormat::kSessionHeaderSize) {
    const int64_t end = int64_t{m_container->*ContainerAccess::kSessionOffset} + h.size;
    return end > INT32_MAX ? INT32_MAX : static_cast<int32_t>(end);
  }
  const int64_t length = (m_container->*ContainerAccess::kLength)();
  if (length < 0 || length > INT32_MAX) return INT32_MAX;  // unknown: the reads themselves stop
  return static_cast<int32_t>(length);
}

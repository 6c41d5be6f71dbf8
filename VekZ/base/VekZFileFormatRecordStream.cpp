#include "VekZFileFormatRecordStream.h"

#include <climits>

#include "VekZFileFormat.h"
#include "VekZStatus.h"

namespace {
// The container's positioning primitives are protected members meant for its own kinds; the
// record stream reaches them through member pointers taken in a derived scope, which keeps the
// virtual dispatch (file or storage).
struct ContainerAccess : VekZFileFormat {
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
  if (!m_container->IsInSession() && h.size >= VekZFileFormat::kSessionHeaderSize) {
    const int64_t end = int64_t{m_container->*ContainerAccess::kSessionOffset} + h.size;
    return end > INT32_MAX ? INT32_MAX : static_cast<int32_t>(end);
  }
  const int64_t length = (m_container->*ContainerAccess::kLength)();
  if (length < 0 || length > INT32_MAX) return INT32_MAX;  // unknown: the reads themselves stop
  return static_cast<int32_t>(length);
}

int16_t VekZFileFormat::RunOnRecordStream(int16_t (*op)(VekZRecordStream*, void*), void* context) {
  VekZFileFormatRecordStream s(this);
  return op(&s, context);
}

#include "VekZStorage.h"

#include "VekZStatus.h"

int16_t VekZStorage::SetMarker(int32_t offset, EStorageFrom from) {
  int64_t target;
  switch (from) {
    case STORAGE_FROM_BEGIN:
      target = offset;
      break;
    case STORAGE_FROM_END:
      target = int64_t{GetLength()} - offset;
      break;
    case STORAGE_FROM_CURRENT:
      target = int64_t{m_Marker} + offset;
      break;
    default:
      target = m_Marker;
      break;
  }
  int32_t length = GetLength();
  m_Marker = static_cast<int32_t>(target < 0 ? 0 : target > length ? length : target);
  return 0;
}

int16_t VekZStorage::SetLength(int32_t length) {
  int32_t old = GetLength();
  m_Length = length;
  if (length < old) SetMarker(m_Marker, STORAGE_FROM_BEGIN);
  return 0;
}

int16_t VekZStorage::Write(const void*, int32_t*) { return VEKZ_ERR_NOT_SUPPORTED; }

int16_t VekZStorage::Read(void*, int32_t* count) {
  if (count) *count = 0;
  return VEKZ_ERR_NOT_SUPPORTED;
}

const void* VekZStorage::GetDataPtr(int32_t* remaining) {
  if (remaining) *remaining = 0;
  return nullptr;
}

int16_t VekZStorageTools::ReadStorage(VekZStorage* storage, void* buffer, int32_t n) {
  int32_t count = n;
  int16_t status = storage->Read(buffer, &count);
  if (status != 0) return status;
  return count < n ? -1 : 0;
}

int16_t VekZStorageTools::SeekStorage(VekZStorage* storage, int32_t offset, EStorageFrom from) {
  return storage->SetMarker(offset, from);
}

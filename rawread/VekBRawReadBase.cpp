/*
 * Supplies failing defaults for raw line readers and the storage access they share. AttachStorage
 * records the marker, SeekStorage adds it to positions counted from the start, and ReadStorage
 * reads from wherever the marker stands. Destruction also restores the marker, so an attached
 * storage must outlive the reader or be given back first.
 */
#include "VekBRawReadBase.h"

VekBRawReadBase::~VekBRawReadBase() { InvalidStorage(); }

int16_t VekBRawReadBase::Open(VekZStorage*, int32_t*, int32_t*, const _VEKZRECT*, int32_t*, int32_t*) { return -1; }

int16_t VekBRawReadBase::Close() { return -1; }

uint16_t* VekBRawReadBase::ReadLine() { return nullptr; }

int16_t VekBRawReadBase::SkipLine(int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (ReadLine() == nullptr) return -1;
  }
  return 0;
}

int16_t VekBRawReadBase::GetSize(int32_t*, int32_t*) { return -1; }

int16_t VekBRawReadBase::GetWholeSize(int32_t*, int32_t*) { return -1; }

int32_t VekBRawReadBase::GetType() const { return -1; }

int16_t VekBRawReadBase::MakeUpDevelopParam(_VekFDevelopParam*, const VekBRawReadParam*,
                                            VekBRawReadTypeDefine::_COLORSPACE*) const {
  return -1;
}

void VekBRawReadBase::AttachStorage(VekZStorage* storage) {
  // Giving back comes first, so attaching the same storage again records its original marker, not
  // the current one.
  InvalidStorage();
  if (storage == nullptr) return;
  m_Storage = storage;
  m_BasePos = storage->GetMarker();
}

void VekBRawReadBase::InvalidStorage() {
  if (m_Storage != nullptr) m_Storage->SetMarker(m_BasePos, STORAGE_FROM_BEGIN);
  m_Storage = nullptr;
  m_BasePos = 0;
}

int16_t VekBRawReadBase::SeekStorage(int32_t position, EStorageFrom from) {
  if (m_Storage == nullptr) return kNoStorage;
  int64_t target = position;
  if (from == STORAGE_FROM_BEGIN) {
    target += m_BasePos;
    if (target < INT32_MIN || target > INT32_MAX) return -1;
  }
  return m_Storage->SetMarker(static_cast<int32_t>(target), from);
}

int16_t VekBRawReadBase::ReadStorage(void* buffer, int32_t count, int32_t* readCount) {
  if (m_Storage == nullptr) return kNoStorage;
  int32_t got = count;
  int16_t status = m_Storage->Read(buffer, &got);
  if (readCount != nullptr) *readCount = got;
  if (status == 0 && got < count) status = kShortRead;
  return status;
}

int32_t VekBRawReadBase::TellStorage() const {
  if (m_Storage == nullptr) return kNoStorage;
  // The attach marker is not subtracted: with a base of 100 and this answering 120, passing 120 to
  // SeekStorage from the start would land at 220.
  return m_Storage->GetMarker();
}

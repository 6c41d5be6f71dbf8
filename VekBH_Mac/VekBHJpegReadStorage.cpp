/*
 * Feeds the JPEG decoder from a storage object. Open notes the starting position, borrows the
 * storage's memory when one block covers all that remains, and starts the reduced decode for a
 * mode of 2 or more. Otherwise the decoder pulls its bytes through ReadNBytes, and Rewind takes
 * the storage back to the noted position for another pass.
 */
#include "VekBHJpegReadStorage.h"

#include <cstring>
#include <new>

#include "VekZStorage.h"

bool VekBHJpegReadStorage::Open(VekZStorage* storage, int32_t mode) {
  if (!storage || m_open) return false;
  m_storage = storage;
  m_startPosition = storage->GetMarker();
  int32_t remaining = 0;
  const void* block = storage->GetDataPtr(&remaining);
  // A block that covers only part of the remaining bytes is not borrowed, since decoding in place
  // would stop at its end.
  if (block && storage->GetLength() - m_startPosition == remaining && remaining > 0) {
    // Opening again on the block already borrowed keeps the present buffer.
    if (!(m_borrowed && m_base == block)) {
      BorrowMemory(static_cast<uint8_t*>(const_cast<void*>(block)), remaining);
    }
  }
  m_scale = mode;
  if (mode >= 2 && !Decompress2(mode <= 4 ? 6 : 4, nullptr, nullptr, 1, false)) {
    // Layouts the fast decoder does not take (progressive, several scans, other samplings,
    // RGB and CMYK) are reduced from the general decoder's lines.
    if (!StartGeneralReduction(mode)) return false;
  }
  m_open = true;
  return true;
}

bool VekBHJpegReadStorage::Close() {
  if (!m_open) return false;
  m_open = false;
  return true;
}

int16_t VekBHJpegReadStorage::Rewind() {
  if (!m_storage) return -1;
  return m_storage->SetMarker(m_startPosition, STORAGE_FROM_BEGIN);
}

int32_t VekBHJpegReadStorage::ReadNBytes(uint8_t* dst, int32_t length) {
  if (!m_storage || length <= 0) return 0;
  if (!dst) {
    // With no destination the bytes are skipped, and the result is the distance the storage really
    // moved.
    const int32_t before = m_storage->GetMarker();
    m_storage->SetMarker(length, STORAGE_FROM_CURRENT);
    return m_storage->GetMarker() - before;
  }
  int32_t count = length;
  m_storage->Read(dst, &count);
  // The read status is not passed on; the decoder sees a failure only through the count.
  return count < 0 ? 0 : count;
}

VekBHJReadBuffer* VekBHJpegReadStorage::CreateChildReadBuffer() {
  if (!m_storage) return nullptr;
  // The child gets a private copy of everything from the current position to the end, which leaves
  // the storage at its end.
  int32_t length = m_storage->GetLength() - m_storage->GetMarker();
  if (length < 0) length = 0;
  uint8_t* bytes = new (std::nothrow) uint8_t[static_cast<size_t>(length) + 1];
  if (!bytes) return nullptr;
  int32_t count = length;
  if (length > 0 && (m_storage->Read(bytes, &count) != 0 || count != length)) {
    delete[] bytes;
    return nullptr;
  }
  return new VekBHJReadSimpleBuffer(bytes, length);
}

bool VekBHJpegReadStorage::GetImageInfo(VEKBHJIMAGEINFO* info, bool withTables) {
  if (m_open && m_scale >= 2) {
    if (!info) return false;
    *info = static_cast<const VEKBHJIMAGEINFO&>(m_info);
    // The reduced size: every pixel that covers a part of the picture.
    info->outputWidth = (m_info.width + m_scale - 1) / m_scale;
    // Rounding up keeps a partly covered last row: a height of 1001 at scale 8 gives 1008 / 8 =
    // 126.
    info->outputHeight = (m_info.height + m_scale - 1) / m_scale;
    return true;
  }
  return VekBHJPEGDecoder::GetImageInfo(info, withTables);
}

bool VekBHJpegReadStorage::ReportProgression(int32_t percent) {
  return m_progressCallback ? m_progressCallback(m_progressUserData, percent) : true;
}

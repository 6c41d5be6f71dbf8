/*
 * Keeps one number and an optional block of bytes that the object owns, and moves both to and from
 * a container. Copying and reading both end in SetDataBlock, which replaces the pointer and the
 * length together. WriteTo and ReadFrom must agree on the three-integer head that precedes the
 * block.
 */
#include "VekZBSAppendix.h"

#include <cstring>
#include <new>
#include <vector>

#include "VekZFileFormat.h"
#include "VekZFileFormatRecordStream.h"
#include "VekZStatus.h"

VekZBSAppendix::VekZBSAppendix(const VekZBSAppendix& other) : m_Value(other.m_Value) {
  SetDataBlock(other.m_pData, other.m_DataLength);
}

VekZBSAppendix::~VekZBSAppendix() { delete[] m_pData; }

VekZBSAppendix* VekZBSAppendix::Dup() const {
  VekZBSAppendix* copy = new (std::nothrow) VekZBSAppendix(*this);
  // SetDataBlock returns 0 even when its allocation fails, so a lost block shows only as a length
  // of 0 that differs from the source's.
  if (copy && copy->m_DataLength != m_DataLength) {
    delete copy;
    return nullptr;
  }
  return copy;
}

int16_t VekZBSAppendix::SetDataBlock(const void* bytes, int32_t length) {
  delete[] m_pData;
  // Cleared before the early returns, so that the destructor cannot free the old block a second
  // time.
  m_pData = nullptr;
  m_DataLength = 0;
  if (!bytes || length <= 0) return 0;
  m_pData = new (std::nothrow) unsigned char[static_cast<size_t>(length)];
  if (!m_pData) return 0;
  std::memcpy(m_pData, bytes, static_cast<size_t>(length));
  m_DataLength = length;
  return 0;
}

int16_t VekZBSAppendix::GetDataBlock(void* destination, int32_t length) const {
  if (!m_pData || m_DataLength <= 0 || length != m_DataLength || !destination) return kErrDataBlock;
  std::memcpy(destination, m_pData, static_cast<size_t>(length));
  return 0;
}

int16_t VekZBSAppendix::WriteTo(VekZFileFormat* file, uint32_t /*kind*/) const {
  const int32_t head[3] = {1, m_Value, m_pData ? m_DataLength : 0};
  int16_t st = file->Write(head, sizeof(head));
  if (st == 0 && m_pData && m_DataLength > 0) st = file->Write(m_pData, m_DataLength);
  return st;
}

int16_t VekZBSAppendix::ReadFrom(VekZFileFormat* file) {
  int32_t head[3] = {};
  int16_t st = file->Read(head, sizeof(head));
  if (st) return st;
  // A negative length is a damaged record, not an empty block.
  if (head[0] != 1 || head[2] < 0) return VEKZ_ERR_FF_FORMAT;
  const int32_t length = head[2];
  // The block lies inside the session; a length past its end is damage, not the next session.
  VekZFileFormatRecordStream stream(file);
  const int32_t at = stream.GetFilePointer();
  // The sum is made in 64 bits because two large 32-bit values could overflow. At position 40 of a
  // 100-byte session, length 60 passes and 61 is refused.
  if (at < 0 || int64_t{at} + length > stream.GetFileSize()) return VEKZ_ERR_FF_FORMAT;
  std::vector<unsigned char> bytes;
  constexpr int32_t kPiece = 1 << 16;
  // A length of 150000 is read as 65536, 65536 and 18928 bytes.
  for (int32_t done = 0; done < length;) {
    const int32_t n = length - done < kPiece ? length - done : kPiece;
    bytes.resize(static_cast<size_t>(done) + static_cast<size_t>(n));
    st = file->Read(bytes.data() + done, n);
    if (st) return st;
    done += n;
  }
  // The object changes only from here on, after every read has succeeded. A length of 0 empties
  // the block.
  m_Value = head[1];
  return SetDataBlock(bytes.data(), length);
}

/*
 * Base behaviour of a byte stream and the value encodings built on it. SetMarker clamps every
 * move, while the base Write and Read refuse, so real transfers come from overrides in derived
 * kinds. The integer and text encoders go through WriteExact and ReadExact, which turn a short
 * transfer into an error status. A text is an integer length followed by its bytes, so the text
 * pair rests on the integer pair.
 */
#include "VekZStorage.h"

#include <cstring>
#include <string>

#include "VekZStatus.h"
#include "VekZString.h"

int16_t VekZStorage::SetMarker(int32_t offset, EStorageFrom from) {
  int64_t target;
  switch (from) {
    case STORAGE_FROM_BEGIN:
      target = offset;
      break;
    case STORAGE_FROM_END:
      // Widened to 64 bits so that an offset near the 32-bit limits cannot overflow before the
      // clamp. With length 100, an offset of 10 gives 90, and -10 gives 110, which is cut to 100.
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
  // m_Length already holds the new value here, so the clamp uses the shorter length: marker 80
  // ends at 50 when the length drops from 100 to 50.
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

namespace {
// One Write of exactly n bytes: the storage's status, or -10601 when fewer were taken.
int16_t WriteExact(VekZStorage* storage, const void* data, int32_t n) {
  int32_t count = n;
  int16_t status = storage->Write(data, &count);
  if (status != 0) return status;
  return count == n ? 0 : VEKZ_ERR_STORAGE_WRITE;
}

// Exactly n bytes: the storage's status, or -10605 when fewer came.
int16_t ReadExact(VekZStorage* storage, void* buffer, int32_t n) {
  int32_t count = n;
  int16_t status = storage->Read(buffer, &count);
  if (status != 0) return status;
  return count == n ? 0 : VEKZ_ERR_STORAGE_EOD;
}
}  // namespace

int16_t VekZStorage::Write_INT32U(uint32_t value) {
  // Shifts, not the memory layout, pick the bytes, so 0x01020304 is written as 04 03 02 01 on any
  // host.
  unsigned char b[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  return WriteExact(this, b, 4);
}

int16_t VekZStorage::Read_INT32U(uint32_t* value) {
  unsigned char b[4];
  int16_t status = ReadExact(this, b, 4);
  if (status == 0) *value = b[0] | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
  return status;
}

int16_t VekZStorage::Write_CString(const char* text) {
  // A null text is stored like an empty one: a length of 0 and then a Write of 0 bytes.
  if (!text) text = "";
  size_t len = strlen(text);
  if (len > static_cast<size_t>(INT32_MAX)) return VEKZ_ERR_BAD_ARGUMENT;
  int16_t status = Write_INT32U(static_cast<uint32_t>(len));
  if (status != 0) return status;
  return WriteExact(this, text, static_cast<int32_t>(len));
}

int16_t VekZStorage::Read_CString(VekZString& text) {
  uint32_t raw;
  int16_t status = Read_INT32U(&raw);
  if (status != 0) return status;
  const int32_t n = static_cast<int32_t>(raw);
  if (n < 0) return VEKZ_ERR_STORAGE_MEMORY;
  std::string bytes;
  if (GetAttribute() & STORAGE_ATTR_LENGTH) {
    if (int64_t{n} > int64_t{GetLength()} - GetMarker()) return VEKZ_ERR_STORAGE_EOD;
    bytes.resize(static_cast<size_t>(n));
    if (n > 0 && (status = ReadExact(this, bytes.data(), n)) != 0) return status;
  } else {
    constexpr int32_t kPiece = 65536;
    for (int32_t done = 0; done < n;) {
      // A claimed length of 150000 is read as 65536, 65536 and 18928 bytes; a storage that ends
      // early stops the loop before the next piece is allocated.
      int32_t piece = n - done < kPiece ? n - done : kPiece;
      bytes.resize(static_cast<size_t>(done) + static_cast<size_t>(piece));
      if ((status = ReadExact(this, bytes.data() + done, piece)) != 0) return status;
      done += piece;
    }
  }
  text = bytes.c_str();
  return 0;
}

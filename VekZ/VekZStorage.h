// The library's byte stream: a reference-counted object with a read/write position (the
// marker) and a length. This is the base interface with the base behaviour of every
// operation; the storage kinds (memory, file, filter, cache) derive from it. Storages take
// no locks: one thread uses one storage at a time.
#pragma once

#include <cstdint>

#include "VekZObjContents.h"

enum EStorageFrom : int32_t {
  STORAGE_FROM_BEGIN = 1,
  STORAGE_FROM_END = 2,
  STORAGE_FROM_CURRENT = 3,
};

enum : uint32_t {
  STORAGE_ATTR_READ = 0x01,
  STORAGE_ATTR_WRITE = 0x02,
  STORAGE_ATTR_SEEK = 0x20,
  STORAGE_ATTR_SETLENGTH = 0x40,
  STORAGE_ATTR_LENGTH = 0x80,
};

class VekZString;

class VekZStorage : public VekZObjContents {
 public:
  VekZStorage() = default;
  ~VekZStorage() override = default;

  // The kind code; 0 for the base.
  virtual int32_t GetType() const { return 0; }
  // Moves the marker (from the start, from the end as length - offset, or from the marker),
  // clamped to 0 .. GetLength(). 0.
  virtual int16_t SetMarker(int32_t offset, EStorageFrom from);
  virtual int32_t GetMarker() const { return m_Marker; }
  // Records the length; a shorter length clamps the marker. 0.
  virtual int16_t SetLength(int32_t length);
  virtual int32_t GetLength() const { return m_Length; }
  // Transfer at the marker: *count holds the wanted number of bytes and receives the number
  // transferred. The base supports neither (-10006; Read sets *count to 0).
  virtual int16_t Write(const void* data, int32_t* count);
  virtual int16_t Read(void* buffer, int32_t* count);
  virtual int16_t Flush() { return 0; }
  virtual uint32_t GetAttribute() const { return 227; }
  // Directly addressable data from the marker on; the base has none (null, *remaining 0).
  virtual const void* GetDataPtr(int32_t* remaining);

  // A 32-bit value, little-endian, byte by byte; the destination changes only on success.
  int16_t Write_INT32U(uint32_t value);
  int16_t Read_INT32U(uint32_t* value);
  // A text as its 4-byte little-endian length and its bytes (no terminator).
  int16_t Write_CString(const char* text);
  // Reads what Write_CString wrote; the string holds the bytes up to the first zero and
  // changes only on success. A negative length gives -10603, a length beyond the bytes that
  // remain -10605, before anything is allocated; a storage of unknown length is read in
  // pieces, so memory only grows with bytes actually read.
  int16_t Read_CString(VekZString& text);

 protected:
  int32_t m_Marker = 0;
  int32_t m_Length = 0;
};

// Static helpers over any storage.
class VekZStorageTools {
 public:
  // Exactly n bytes: the storage's status, or -1 when fewer came.
  static int16_t ReadStorage(VekZStorage* storage, void* buffer, int32_t n);
  static int16_t SeekStorage(VekZStorage* storage, int32_t offset, EStorageFrom from);
  static int32_t TellStorage(VekZStorage* storage) { return storage->GetMarker(); }
};

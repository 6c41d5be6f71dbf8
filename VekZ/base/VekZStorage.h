// The library's byte stream: a reference-counted object with a read/write position (the
// marker) and a length. This is the base interface with the base behaviour of every
// operation; the storage kinds derive from it (VekZStorageMemory.h, VekZStorageFilter.h,
// VekZFile.h). Storages take no locks: one thread uses one storage at a time.
//
// Typed values are little-endian and put together byte by byte, so the layout is the same
// on any machine. Doubles use the 8-byte portable form: a signed 16-bit power-of-two
// exponent, then a 47-bit mantissa magnitude scaled by 10^14 with the sign in the top bit.
#pragma once

#include <cstdint>

#include "VekZCacheManKey.h"
#include "VekZObjContents.h"
#include "VekZPoint.h"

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

// Kind codes of GetType.
enum : int32_t {
  STORAGE_TYPE_BASE = 0,
  STORAGE_TYPE_CACHE = 1,
  STORAGE_TYPE_CACHEBLOCK = 2,
  STORAGE_TYPE_FILE = 3,
  STORAGE_TYPE_FILTER = 5,
  STORAGE_TYPE_MEMBROWSE = 6,
  STORAGE_TYPE_MEMORY = 7,
  STORAGE_TYPE_MEMORYWRITE = 8,
};

class VekZString;
class VekZFileSpecify4html;
class tOSXFileSpec;
class VekZStorageFile;

class VekZStorage : public VekZObjContents {
 public:
  VekZStorage() = default;
  ~VekZStorage() override = default;

  // The kind code; 0 for the base.
  virtual int32_t GetType() const { return STORAGE_TYPE_BASE; }
  // Moves the marker (from the start, from the end as length - offset, or from the marker),
  // clamped to 0 .. GetLength(). 0.
  virtual int16_t SetMarker(int32_t offset, EStorageFrom from);
  virtual int32_t GetMarker() const { return m_Marker; }
  // Records the length; a shorter length clamps the marker. 0.
  virtual int16_t SetLength(int32_t length);
  virtual int32_t GetLength() const { return m_Length; }
  // Transfer at the marker: *count holds the wanted number of bytes and receives the number
  // transferred; the marker advances by it. The base supports neither (-10006; Read sets
  // *count to 0). Memory kinds transfer fewer bytes at the end and return 0, and -10605
  // with a count of 0 at or past the end. Use VekZStorageTools for exact counts.
  virtual int16_t Write(const void* data, int32_t* count);
  virtual int16_t Read(void* buffer, int32_t* count);
  virtual int16_t Flush() { return 0; }
  // Replaces this storage's content with the whole of the source, chunk bytes at a time
  // (the whole length for chunk < 1). Both markers are kept. 1 when the attributes do not
  // allow the copy or the buffer cannot be had; -1 when the source delivered fewer bytes
  // than its length; else the first failing storage status.
  virtual int16_t CopyFrom(VekZStorage* source, int32_t chunk);
  virtual uint32_t GetAttribute() const { return 227; }
  // The file behind the storage; -1 for kinds without one.
  virtual int16_t GetItsFileLocation(VekZFileSpecify4html* out);
  // Directly addressable data from the marker on; the base has none (null, *remaining 0).
  virtual const void* GetDataPtr(int32_t* remaining);
  // The key of the keyed cache; the base traces a reminder and returns -1.
  virtual int16_t GetCacheManKey(VekZCacheManKey* key);

  // Typed values: one Write of the value's width; a read stores the destination only when
  // all of its bytes came (a short read gives -10605).
  int16_t Write_INT8S(int8_t value);
  int16_t Write_INT8U(uint8_t value);
  int16_t Write_INT16S(int16_t value);
  int16_t Write_INT16U(uint16_t value);
  int16_t Write_INT32S(int32_t value);
  int16_t Write_INT32U(uint32_t value);
  // The byte unchanged (no normalisation to 0 or 1).
  int16_t Write_Boolean(uint8_t value);
  int16_t Read_INT8S(int8_t* value);
  int16_t Read_INT8U(uint8_t* value);
  int16_t Read_INT16S(int16_t* value);
  int16_t Read_INT16U(uint16_t* value);
  int16_t Read_INT32S(int32_t* value);
  int16_t Read_INT32U(uint32_t* value);
  int16_t Read_Boolean(uint8_t* value);
  // The portable double: 2 bytes of exponent, then 6 bytes of mantissa and sign. Values
  // that are not finite are written as the largest magnitude of their sign (NaN as 0).
  int16_t Write_FLT64(double value);
  int16_t Read_FLT64(double* value);
  // A text as its 4-byte little-endian length and its bytes (no terminator).
  int16_t Write_CString(const char* text);
  // Reads what Write_CString wrote; the string holds the bytes up to the first zero and
  // changes only on success. A negative length gives -10603, a length beyond the bytes that
  // remain -10605, before anything is allocated; a storage of unknown length is read in
  // pieces, so memory only grows with bytes actually read.
  int16_t Read_CString(VekZString& text);
  // x, then y; a read stores x as soon as it came.
  int16_t Write_Point(const VekZPoint& point);
  int16_t Read_Point(VekZPoint* point);

  // 1 when the source can be read, moved in and knows its length.
  static uint8_t canCopy(const VekZStorage* source);
  // Appends count bytes (0: all that remain) of the source from its marker at this
  // storage's marker, chunk bytes at a time (0: at once). -1 when fewer than count bytes
  // remain after the source's marker (nothing moves), when the buffer cannot be had or when
  // a transfer falls short; else the first failing storage status.
  int16_t WriteFrom(VekZStorage* source, int32_t count, int32_t chunk);

 protected:
  // The target of a marker move: from the start, from the end (end - offset, or
  // end + offset when endAdds is set) or from current; false for an unknown origin.
  static bool MarkerTarget(int32_t offset, EStorageFrom from, int32_t end, int32_t current, bool endAdds,
                           int64_t* target);

  int32_t m_Marker = 0;
  int32_t m_Length = 0;
};

// Static helpers over any storage.
class VekZStorageTools {
 public:
  // The end-of-line text of WriteStringWithEOL (at most 2 characters; a line feed at the
  // start). Shared by the whole process and unsynchronised: set it before threads write.
  static char ms_EndOfLine[3];

  // Exactly n bytes: the storage's status, or -1 when fewer came or went.
  static int16_t ReadStorage(VekZStorage* storage, void* buffer, int32_t n);
  static int16_t WriteStorage(VekZStorage* storage, const void* data, int32_t n);
  static int16_t SeekStorage(VekZStorage* storage, int32_t offset, EStorageFrom from);
  // Moves the marker to base + offset from the start, both read from a file: the storage's
  // status, or -1 when the sum leaves the storages' 32-bit range (the marker stays).
  static int16_t SeekStorageAt(VekZStorage* storage, uint64_t base, uint64_t offset);
  static int32_t TellStorage(VekZStorage* storage) { return storage->GetMarker(); }
  // Null empties the end-of-line text; a text of more than 2 characters gives -1 and keeps
  // the old one. 0.
  static int16_t SetEOL(const char* eol);
  // The text without terminator (nothing for an empty or null text): 0, the storage's
  // status, or -1 when fewer bytes went.
  static int16_t WriteString(VekZStorage* storage, const char* text);
  // The text, then the end-of-line text; the first failure.
  static int16_t WriteStringWithEOL(VekZStorage* storage, const char* text);
  // Copies n bytes from the source's marker to the destination's, chunk bytes at a time:
  // 0; -1 for a missing storage, n <= 0, chunk < 1, no buffer or a short transfer; else
  // the failing storage status.
  static int16_t CopyStorage(VekZStorage* source, VekZStorage* destination, int32_t n, int32_t chunk);
  // A new, unopened file storage for the file; the caller owns it. Null for a null spec.
  static VekZStorageFile* CreateStorageFile(const tOSXFileSpec* spec);
};

// Caller data that a layer object carries and saves: a number the system never interprets and
// an optional block of bytes.
#pragma once

#include <cstdint>

class VekZFileFormat;

class VekZFileFormat;

class VekZBSAppendix {
 public:
  enum : int16_t { kErrDataBlock = -20000 };  // no data, or data of another length

  VekZBSAppendix() = default;
  VekZBSAppendix(const VekZBSAppendix& other);
  VekZBSAppendix& operator=(const VekZBSAppendix&) = delete;
  virtual ~VekZBSAppendix();

  // A deep copy (null without memory).
  virtual VekZBSAppendix* Dup() const;
  // The saved form: version 1, the value, the length, the data, in this machine's byte order,
  // nothing reversed on reading. ReadFrom: -10708 for another version (nothing changes); the
  // data is read a bounded piece at a time, so a length beyond the container allocates no
  // more than the bytes that are there (the read's status, the appendix then left as it was).
  virtual int16_t ReadFrom(VekZFileFormat* file);
  // The kind is not used. 0 or the container's status.
  virtual int16_t WriteTo(VekZFileFormat* file, uint32_t kind) const;

  // Frees the data held, then keeps a copy of length bytes when bytes are given and the
  // length is positive. 0.
  int16_t SetDataBlock(const void* bytes, int32_t length);
  // Copies the data out when there is some and its length equals length: 0; otherwise -20000
  // and nothing is copied.
  int16_t GetDataBlock(void* destination, int32_t length) const;
  int32_t GetDataBlockBytes() const { return m_DataLength; }

  int32_t m_Value = -1;

 private:
  int32_t m_DataLength = 0;
  unsigned char* m_pData = nullptr;
};

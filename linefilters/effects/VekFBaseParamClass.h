// VekFBaseParamClass: the setting of one effect filter as an object: the filter's id, its
// parameter record and a valid flag. Parameter objects sit in lists (filter layers, filter
// packages), compare, copy, store themselves in the library's container file and make their
// filter. One subclass per filter supplies the id, the record size and the filter factory.
//
// Stored form, at the container file's current position (words in this machine's order,
// little-endian): version 1, header size 32, record size n, valid flag, 19 zero bytes, then
// the n bytes of the record. A reader skips a longer header; a record shorter than the class's
// takes the filter's defaults for the rest, a longer one is read whole and cut. Either way the
// file is left after the record.
//
// Statuses: -1 (record size below 1, a record that cannot be had or a header that does not
// fit the file), -10003 (no memory, or no filter to make the defaults), -10708 (another
// version), and the container file's codes unchanged.
//
// Threads: one thread at a time per object; GetParameter of a fresh object stores the
// defaults, so even reading a fresh object from two threads at once is not allowed.
#pragma once

#include <cstdint>

#include "VekZBuffer.h"
#include "VekZList.h"

class VekFBase;
class VekZFileFormat;
class VekZProgress;

// The stored header of a parameter object (32 bytes).
struct _VekFBaseParamHeader {
  uint32_t version;      // 1
  uint32_t header_size;  // 32
  int32_t param_bytes;   // the record's size n
  uint8_t valid;         // the valid flag
  uint8_t zero[19];
};
static_assert(sizeof(_VekFBaseParamHeader) == 32, "a parameter object's stored header is 32 bytes");

class VekFBaseParamClass : public VekZListElement {
 public:
  static constexpr uint32_t kStoredVersion = 1;
  static constexpr uint32_t kStoredHeaderSize = 32;

  // Valid, no record stored.
  VekFBaseParamClass() = default;
  // Copies the valid flag and, when the source holds a record, the record (through the
  // source's GetParameter); a source without one gives a copy without one.
  VekFBaseParamClass(const VekFBaseParamClass& source);
  VekFBaseParamClass& operator=(const VekFBaseParamClass&) = delete;
  ~VekFBaseParamClass() override;

  // The filter's id (host table).
  virtual int32_t GetFilterID() const = 0;
  // A new, constructed, not yet initialised filter owned by the caller; null when it cannot
  // be made.
  virtual VekFBase* NewFilter() const = 0;
  // The record's size in bytes.
  virtual int32_t GetParameterBytes() const = 0;
  // Copies the record to dst; a fresh object first stores the filter's defaults. 0, -1
  // (size below 1), -10003 (no memory or no filter) or the filter's MakeDefaultParam status.
  virtual int16_t GetParameter(void* dst) const;
  // Stores GetParameterBytes bytes from src. 0, -1 (size below 1) or -10003.
  virtual int16_t SetParameter(const void* src);
  // A copy made by the host's FPCreator (same class, flag and record); null for an id the
  // host does not know. The caller owns it.
  virtual VekFBaseParamClass* Dup() const;
  // The stored form at the file's position (the progress object is not used).
  virtual int16_t ReadFrom(VekZFileFormat* file, VekZProgress* progress);
  virtual int16_t WriteTo(VekZFileFormat* file, VekZProgress* progress) const;
  virtual uint8_t IsValid() const { return m_bValid; }
  virtual void SetValid(uint8_t valid) { m_bValid = valid; }
  // Same flag, id and record size and equal records (fetched through GetParameter, so a
  // missing record counts as the defaults); a record that cannot be had compares unequal.
  virtual bool operator==(const VekFBaseParamClass& other) const;

  // Whether a record is stored (none until set, read or defaulted).
  bool HasParameter() const { return m_pParam != nullptr; }

 protected:
  // Fills n = GetParameterBytes bytes at dst with the filter's defaults.
  int16_t MakeDefaultRecord(void* dst) const;

  mutable unsigned char* m_pParam = nullptr;
  mutable VekZBuffer<unsigned char> m_Param;
  uint8_t m_bValid = 1;
};

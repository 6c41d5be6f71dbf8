// The base of every ICC tag-type element: an object over the bytes of one tag (type
// signature, 4 reserved bytes, then the type's content, big-endian), and the two factories
// that make the element of the right class over bytes (Attach) or empty (CreateInstance).
//
// An element owns the bytes it took (freed with delete[]). Element classes decode their
// fields in place and never read outside the bytes they hold: a field that lies outside
// answers 0, null or false. One thread at a time.
#pragma once

#include <cstdint>

#include "VekZcmsTypes.h"

class VekZString;

class VekZcmsElement {
 public:
  // An empty element: no bytes.
  VekZcmsElement();
  virtual ~VekZcmsElement();
  VekZcmsElement(const VekZcmsElement&) = delete;
  VekZcmsElement& operator=(const VekZcmsElement&) = delete;

  // The type signature (first 4 bytes); 0 for an empty element.
  virtual icTagTypeSignature TagType() const;
  // The number of bytes WriteNativeData writes.
  virtual uint32_t GetSize() const;
  // Puts "[type] total:N bytes\r\n" in front of the string's text; false. Classes with
  // their own dump set the string to their detail first and give true.
  virtual bool DumpTo(VekZString& str) const;
  // Empties the string; false.
  virtual bool DumpDetail(VekZString& str) const;
  // Copies GetSize() bytes when capacity holds them; false (nothing written) otherwise.
  virtual bool WriteNativeData(unsigned char* dest, uint32_t capacity) const;

  // A new empty element of the type: 'curv', 'text' and 'XYZ ' only; null otherwise.
  static VekZcmsElement* CreateInstance(icTagTypeSignature type);
  // A new element of the class for the type signature in the bytes. Null for null bytes,
  // size 0 or an unknown type (the bytes stay the caller's). The element may refuse bytes
  // that do not suit its type (Holds() then answers false); the caller keeps refused bytes.
  static VekZcmsElement* Attach(unsigned char* data, uint32_t size);
  // Gives the bytes to the caller (size through size when not null); the element is empty.
  unsigned char* Detach(uint32_t* size);
  // The first 4 bytes, big-endian (needs 4 bytes).
  static icTagTypeSignature TagTypeOf(const unsigned char* data);
  // Writes the type signature; nothing for an empty element.
  void SetTagType(icTagTypeSignature type);
  // True when the element holds exactly these bytes (it took them).
  bool Holds(const unsigned char* data) const { return data && m_pData == data; }

 protected:
  // Takes the bytes (freeing any held before).
  void take(unsigned char* data, uint32_t size);
  // Replaces the bytes by size new zero bytes with the type signature written; false
  // when memory cannot be had (the element then stays as it was).
  bool makeOwn(uint32_t size, icTagTypeSignature type);
  void purge();
  // The position of len bytes at offset, or null when they do not lie inside the bytes.
  const unsigned char* at(uint64_t offset, uint64_t len) const;
  unsigned char* at(uint64_t offset, uint64_t len);
  // Big-endian fields; 0 outside the bytes.
  uint32_t dword(uint64_t offset) const;
  uint16_t word(uint64_t offset) const;
  uint8_t byte(uint64_t offset) const;
  // A zero-terminated text of at most maxLen bytes (the zero included) at offset; null when
  // no zero lies within both the bytes and maxLen.
  const char* text(uint64_t offset, uint64_t maxLen) const;

  uint32_t m_size;
  unsigned char* m_pData;
};

// Number formatting of the dumps in the C locale, whatever locale the process uses.
class VekZcmsStCLocale {
 public:
  VekZcmsStCLocale();
  ~VekZcmsStCLocale();
  VekZcmsStCLocale(const VekZcmsStCLocale&) = delete;
  VekZcmsStCLocale& operator=(const VekZcmsStCLocale&) = delete;

 private:
  void* m_previous;
};

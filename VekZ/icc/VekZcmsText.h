// Text-bearing pieces of ICC profiles: the textDescriptionType value (ASCII, Unicode and
// ScriptCode parts), the 'text' element and the 'mluc' element (Unicode strings keyed by
// language and country). Nothing here reads outside the bytes it was given: a part whose
// count points beyond them answers 0 or null. One thread at a time.
#pragma once

#include <cstdint>

#include "VekZcmsElement.h"

// The value of a 'desc' tag from its ASCII count on (8 bytes into the tag):
//   0 ASCII count n, 4 ASCII text, n+4 Unicode language code, n+8 Unicode count m,
//   n+12 Unicode text (2m bytes), n+2m+12 ScriptCode code, n+2m+14 ScriptCode count,
//   n+2m+15 ScriptCode text (67 bytes); n + 2m + 82 bytes in all.
class VekZcmsValueTextDescription {
 public:
  static constexpr uint32_t kCurrent = 0xFFFFFFFFu;

  // Views bytes (not owned) of which limit are readable. The default limit is for bytes
  // known to hold everything their counts declare.
  explicit VekZcmsValueTextDescription(unsigned char* data = nullptr, uint32_t limit = kCurrent);
  ~VekZcmsValueTextDescription();
  VekZcmsValueTextDescription(const VekZcmsValueTextDescription&) = delete;
  VekZcmsValueTextDescription& operator=(const VekZcmsValueTextDescription&) = delete;

  // Drops the current bytes (freed if owned) and views the given ones.
  void AttachData(unsigned char* data, uint32_t limit = kCurrent);
  void purgeData();
  bool IsValid() const { return m_pData != nullptr; }

  uint32_t GetCount() const { return getCount(); }
  uint32_t getCount() const;
  // Write the count field only; nothing moves.
  void SetCount(uint32_t n) { setCount(n); }
  void setCount(uint32_t n);
  // The ASCII text; null without bytes, for count 0, or when no zero ends it inside the
  // bytes.
  const char* ReferDesc() const;
  uint32_t GetUCLangCode() const;
  void SetUCLangCode(uint32_t code);
  uint32_t GetUCCount() const { return getUcCount(kCurrent); }
  void SetUCCount(uint32_t m) { setUcCount(m); }
  void setUcCount(uint32_t m);
  // A new array of m + 1 units in the machine's order (the last 0) for the caller to
  // delete[]; null without bytes, for m = 0 or when the text passes the bytes.
  uint16_t* GetUniCode() const;
  uint16_t GetScCode() const;
  void SetScCode(uint32_t code);
  uint8_t GetScCount() const;
  void SetScCount(uint32_t count);
  // The ScriptCode text; null without bytes, for count 0 or when no zero ends it.
  const char* ReferScript() const;
  // n + 2m + 82 (at most 0xFFFFFFFF); 0 without bytes.
  uint32_t TotalBytes() const;

  // Fresh zero bytes for counts n and m; false (no bytes) when memory cannot be had.
  bool allocData(uint32_t n, uint32_t m);
  // New bytes for ASCII count n (or Unicode count m) keeping the other two parts; the
  // resized text area is zero. False (unchanged) when memory cannot be had.
  bool reAlloc4Desc(uint32_t n);
  bool reAlloc4UC(uint32_t m);
  // The ASCII text (null or empty: count 0).
  bool SetDesc(const char* text);
  // count units (0: up to the first zero unit), stored without a terminating unit.
  bool SetUniCode(const uint16_t* units, uint32_t count);
  // At most 66 characters and a zero.
  bool SetScript(const char* text);

  unsigned char* m_pData;
  bool m_owned;
  uint32_t m_limit;  // readable bytes at m_pData

 protected:
  uint64_t descOffset() const { return 4; }
  uint64_t ucLangCodeOffset(uint32_t n = kCurrent) const { return cur(n) + 4; }
  uint64_t ucCountOffset(uint32_t n = kCurrent) const { return cur(n) + 8; }
  uint64_t ucDescOffset(uint32_t n = kCurrent) const { return cur(n) + 12; }
  uint64_t scCodeOffset(uint32_t n = kCurrent, uint32_t m = kCurrent) const { return cur(n) + 2 * curM(n, m) + 12; }
  uint64_t scCountOffset(uint32_t n = kCurrent, uint32_t m = kCurrent) const { return scCodeOffset(n, m) + 2; }
  uint64_t scDescOffset(uint32_t n = kCurrent, uint32_t m = kCurrent) const { return scCodeOffset(n, m) + 3; }
  uint64_t totalBytes(uint32_t n = kCurrent, uint32_t m = kCurrent) const { return scCodeOffset(n, m) + 70; }
  uint32_t getUcCount(uint32_t n = kCurrent) const;

 private:
  uint64_t cur(uint32_t n) const { return n == kCurrent ? getCount() : n; }
  uint64_t curM(uint32_t n, uint32_t m) const { return m == kCurrent ? getUcCount(n) : m; }
  const unsigned char* at(uint64_t offset, uint64_t len) const;
  unsigned char* at(uint64_t offset, uint64_t len);
  // Copies len bytes from offset of the current bytes to dest; what lies outside them
  // stays as dest holds it.
  void copyOut(unsigned char* dest, uint64_t offset, uint64_t len) const;
  // Installs owned bytes.
  void install(unsigned char* fresh, uint64_t size);
};

class VekZcmsElementText : public VekZcmsElement {
 public:
  // Null: an empty text of 12 bytes. 12 bytes or more: taken. Fewer: the element stays empty.
  VekZcmsElementText(unsigned char* data = nullptr, uint32_t size = 0);

  // The text at byte 8; null for an empty element or when no zero ends it.
  const char* GetText() const;
  // Replaces the bytes by 'text', 4 zero bytes and the text with its zero, padded with
  // zeros to a multiple of 4. Unchanged when memory cannot be had.
  void SetText(const char* text);
  bool DumpTo(VekZString& str) const override;
};

class VekZcmsElementMultiUnicode : public VekZcmsElement {
 public:
  // Null: 16 bytes, no records. 16 bytes or more: taken. Fewer: the element stays empty.
  VekZcmsElementMultiUnicode(unsigned char* data = nullptr, uint32_t size = 0);

  uint32_t GetCount() const;
  uint32_t GetRecordSize() const;
  // Record i's fields; 0 when i is not a record or the record lies outside the bytes.
  uint16_t LanguageCodeOf(uint32_t i) const;
  uint16_t CountryCodeOf(uint32_t i) const;
  uint32_t LengthOf(uint32_t i) const;
  // Record i's string as new units in the machine's order with a zero unit behind, for the
  // caller to delete[]; null for no record, length 0 or a string outside the bytes. An odd
  // last byte is not a unit.
  uint16_t* StringOf(uint32_t i) const;
  // The string of the first record of the code, its byte length through length; null
  // (nothing stored) without a match.
  uint16_t* GetStringFor(uint16_t language, uint32_t* length) const;
  uint16_t* GetStringForCountry(uint16_t country, uint32_t* length) const;

 private:
  // Record i when it lies inside the bytes.
  const unsigned char* record(uint32_t i) const;
};

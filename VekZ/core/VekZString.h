// The library's everyday owned string: a zero-terminated 8-bit text with its own spin lock,
// so one string may be read and changed from several threads. Every change installs a new
// buffer and keeps the replaced one until the next change, so a pointer obtained through
// operator const char* survives one change of the string. Only Remove and the path helpers
// know Shift-JIS two-byte characters; everything else works on bytes. Allocation failures
// pass std::bad_alloc to the caller and leave the string as it was.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "VekZSemaphore.h"
#include "VekZStatus.h"

class VekZString {
 public:
  VekZString();
  // At most maxCount bytes of s (null: empty); 0x7FFFFFFF takes the whole text.
  VekZString(const char* s, int32_t maxCount = 0x7FFFFFFF);
  // c repeated count times.
  VekZString(char c, int count);
  VekZString(const VekZString& other);
  ~VekZString();

  // Retires the buffer and installs one of n bytes (at least 1) holding the empty text.
  char* _CreateBuffer(int32_t n);

  operator const char*() const;
  int32_t GetLength() const;
  bool IsEmpty() const;
  // No range check: 0 <= i <= length.
  char GetAt(int32_t i) const;
  void Empty();

  VekZString& operator=(const char* s);
  VekZString& operator=(const VekZString& other);
  VekZString& operator+=(const VekZString& other);
  VekZString& operator+=(const char* s);
  VekZString& operator+=(char c);
  // At most n bytes of s (stopping at a zero); byte n terminates.
  void SetString(const char* s, int32_t n);
  // Length-prefixed text (one length byte).
  void CopyFromPStr(const unsigned char* p);
  // A buffer of n + 1 bytes holding the first n bytes of the text (zero-filled behind its
  // end) for direct writing; ReleaseBuffer does nothing (the text ends at the first zero).
  char* GetBufferSetLength(int32_t n);
  void ReleaseBuffer(int32_t = -1) {}
  // printf-style; an argument may be the string's own text. Results of any length are kept.
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void FormatV(const char* format, va_list args);

  // Byte-wise search; -1 when not found.
  int32_t Find(const char* s) const;
  int32_t Find(char c) const;
  int32_t FindOneOf(const char* set) const;
  int32_t ReverseFind(char c) const;
  VekZString SpanExcluding(const char* set) const;
  VekZString Left(int32_t n) const;
  VekZString Right(int32_t n) const;
  VekZString Mid(int32_t first) const;
  VekZString Mid(int32_t first, int32_t n) const;

  void TrimRight();
  void TrimLeft();
  void TrimLeftRight();
  void MakeUpper();
  void MakeLower();
  // Removes every occurrence of a character (high byte non-zero: a two-byte character) and
  // returns how many were removed; two-byte characters are units.
  int32_t Remove(uint16_t c);

  // strcmp of upper-case copies, argument against this text.
  int CompareNoCase(const char* s) const;
  static int strnicmp(const char* a, const char* b, int n);
  // 0 when text begins with prefix; stores the prefix's length when len is given.
  static int strpcmp(const char* text, const char* prefix, int* len);
  static int strpicmp(const char* text, const char* prefix, int* len);

  // Value of a hexadecimal digit, 255 for any other byte.
  static uint8_t ConvAscii2Hex(const char* p);
  // "0".."9", "A".."F" for 0..15; empty for larger values.
  static VekZString ConvHex2Ascii(uint8_t value);
  // Path helpers: the separators are '/' and a '\\' that is not a second byte.
  static const char* BaseName(const char* path);
  static VekZString RemoveLastBackSlash(const char* path);
  static VekZString AppendLastBackSlash(const char* path);
  static VekZString GetFileName(const char* path, uint8_t withoutExtension);
  static VekZString GetExtName(const char* path, uint8_t withDot);

  // Length (4 bytes, big-endian) and text, without terminator. Stream: WriteBlock(const
  // void*, int32_t) -> 0 on success. 0, or the stream's failure as -10601.
  template <class Stream>
  int16_t Serialize(Stream& stream) const;
  // Reads what Serialize wrote. Stream also answers GetLength() and GetMarker(); a length
  // beyond what remains is refused (-10002) before anything is allocated, a short read gives
  // -10602; the string changes only on success.
  template <class Stream>
  int16_t Realize(Stream& stream);

 private:
  // Retires the current buffer and installs fresh; the caller holds m_sem.
  void Install(char* fresh);
  static char* NewCopy(const char* s, size_t n);
  // Frees a block that Realize allocated but did not install.
  static void FreeBlock(char* p);
  static char* NewBlock(size_t n);
  void InstallLocked(char* fresh);
  char* CopyText(int32_t* len) const;

  char* m_pBuffer;
  mutable VekZSemaphore m_sem;  // guards both buffer pointers
  char* m_pOldBuffer = nullptr;
};

bool operator==(const VekZString& a, const VekZString& b);
bool operator==(const VekZString& a, const char* b);
bool operator==(const char* a, const VekZString& b);
bool operator!=(const VekZString& a, const VekZString& b);
bool operator!=(const VekZString& a, const char* b);
bool operator!=(const char* a, const VekZString& b);
VekZString operator+(const VekZString& a, const char* b);
VekZString operator+(const VekZString& a, const VekZString& b);
VekZString operator+(const char* a, const VekZString& b);
VekZString operator+(char a, const VekZString& b);
VekZString operator+(const VekZString& a, char b);

template <class Stream>
int16_t VekZString::Serialize(Stream& stream) const {
  int32_t len = 0;
  char* copy = CopyText(&len);
  unsigned char head[4] = {static_cast<unsigned char>(len >> 24), static_cast<unsigned char>(len >> 16),
                           static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(len)};
  bool ok = stream.WriteBlock(head, 4) == 0 && (len == 0 || stream.WriteBlock(copy, len) == 0);
  FreeBlock(copy);
  return ok ? VEKZ_OK : VEKZ_ERR_STORAGE_WRITE;
}

template <class Stream>
int16_t VekZString::Realize(Stream& stream) {
  unsigned char head[4];
  if (stream.ReadBlock(head, 4) != 0) return VEKZ_ERR_STORAGE_READ;
  uint32_t n = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) | head[3];
  int64_t remaining = int64_t{stream.GetLength()} - stream.GetMarker();
  if (n >= 0x7FFFFFFFu || int64_t{n} > remaining) return VEKZ_ERR_BAD_ARGUMENT;
  char* fresh = NewBlock(n + size_t{1});
  if (n != 0 && stream.ReadBlock(fresh, static_cast<int32_t>(n)) != 0) {
    FreeBlock(fresh);
    return VEKZ_ERR_STORAGE_READ;
  }
  fresh[n] = 0;
  InstallLocked(fresh);
  return VEKZ_OK;
}

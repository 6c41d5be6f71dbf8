// The Win32-style owned text: a zero-terminated byte string on the heap, exactly as long as
// it needs to be. Copies are deep; every change allocates a new array. Case operations know
// only the ASCII letters. Not thread-safe (one string, one thread).
#pragma once

#include <cstdarg>
#include <cstdint>

#include "PowerPlant.h"


class CString {
 public:
  CString();
  CString(const CString& other);
  CString(const char* text);
  CString(const unsigned char* text);
  CString(char c, int32_t count);
  CString(const LStr255& pstr);
  // From a length-prefixed string (its length byte and characters).
  static CString FromPStr(const unsigned char* pstr);
  ~CString();

  CString& operator=(const CString& other);
  CString& operator=(const char* text);
  CString& operator=(char c);

  void Empty();
  void CopyFromPStr(const unsigned char* pstr);
  // The characters as a length-prefixed string (cut to 255).
  LStr255 AsPStr() const { return LStr255(m_text); }
  // Frees the current array and takes the given one (zero-terminated, from new[]).
  void AdoptBuffer(char* array);
  void CreateBuffer(int32_t n);
  char* GetBuffer(int32_t n);
  void ReleaseBuffer(int32_t n = -1);

  operator const char*() const { return m_text; }
  int32_t GetLength() const;
  bool IsEmpty() const { return m_text[0] == 0; }
  char GetAt(int32_t i) const { return m_text[i]; }
  char operator[](int32_t i) const { return m_text[i]; }

  // strcmp order of the argument against this string.
  int32_t Compare(const char* text) const;
  int32_t CompareNoCase(const char* text) const;

  CString& operator+=(const CString& s) { return Append(s.m_text); }
  CString& operator+=(const char* s) { return Append(s); }
  CString& operator+=(char c);

  void MakeUpper();
  void MakeLower();
  void TrimLeft();

  int32_t Find(char c) const;
  int32_t Find(const char* pattern) const;
  int32_t ReverseFind(char c) const;
  int32_t FindOneOf(const char* set) const;
  CString SpanExcluding(const char* set) const;
  CString Left(int32_t n) const;
  CString Right(int32_t n) const;
  CString Mid(int32_t first) const;
  CString Mid(int32_t first, int32_t count) const;

  // Formats into a buffer of the string's own, sized by a first measuring pass.
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void FormatV(const char* format, va_list args);

 private:
  CString& Append(const char* s);
  void Assign(const char* s, int32_t length);
  char* m_text;
};

bool operator==(const CString& a, const CString& b);
bool operator==(const CString& a, const char* b);
bool operator==(const char* a, const CString& b);
bool operator!=(const CString& a, const CString& b);
bool operator!=(const CString& a, const char* b);
bool operator!=(const char* a, const CString& b);
CString operator+(const CString& a, const CString& b);
CString operator+(const CString& a, const char* b);
CString operator+(const char* a, const CString& b);
CString operator+(char a, const CString& b);
CString operator+(const CString& a, char b);

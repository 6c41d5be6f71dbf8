/*
 * Keeps a zero-terminated text in an array that m_text owns and that is never null, since even an
 * empty string holds its terminator. Changes of content build the new array first and free the old
 * one afterwards, chiefly through Assign, so a failed allocation leaves the text intact. Changes
 * of case work in place. The length is not stored: it is measured up to the first zero byte
 * whenever it is needed. Code that writes characters directly calls GetBuffer, then ReleaseBuffer.
 */
#include "CString.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
// The source needs no terminator, so part of a text can be copied. The caller owns the result and
// frees it with delete[].
char* NewTextArray(const char* s, size_t length) {
  char* a = new char[length + 1];
  if (length) std::memcpy(a, s, length);
  a[length] = 0;
  return a;
}
// The two ASCII cases lie 32 apart: 'a' is 97 and 'A' is 65.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
}  // namespace

CString::CString() : m_text(NewTextArray("", 0)) {}
CString::CString(const CString& other) : m_text(NewTextArray(other.m_text, std::strlen(other.m_text))) {}
CString::CString(const char* text) : m_text(NewTextArray(text ? text : "", text ? std::strlen(text) : 0)) {}
CString::CString(const unsigned char* text) : CString(reinterpret_cast<const char*>(text)) {}
CString::CString(char c, int32_t count) {
  // A negative count gives an empty string.
  size_t n = size_t(std::max(count, 0));
  m_text = new char[n + 1];
  std::memset(m_text, c, n);
  m_text[n] = 0;
}
CString::CString(const LStr255& pstr) : m_text(NewTextArray(pstr.TextPtr(), pstr.Length())) {}
CString CString::FromPStr(const unsigned char* pstr) {
  CString s;
  s.CopyFromPStr(pstr);
  return s;
}
CString::~CString() { delete[] m_text; }

// The text may lie inside the current array, because that is freed only after the copy; TrimLeft
// and ReleaseBuffer depend on this order.
void CString::Assign(const char* s, int32_t length) {
  char* a = NewTextArray(s, size_t(length));  // throws before anything changes
  delete[] m_text;
  m_text = a;
}

CString& CString::operator=(const CString& other) {
  if (this != &other) Assign(other.m_text, other.GetLength());
  return *this;
}
CString& CString::operator=(const char* text) {
  if (!text) text = "";
  if (text != m_text) Assign(text, int32_t(std::strlen(text)));
  return *this;
}
CString& CString::operator=(char c) {
  Assign(&c, 1);
  return *this;
}
void CString::Empty() { Assign("", 0); }
void CString::CopyFromPStr(const unsigned char* pstr) {
  if (!pstr) {
    Empty();
    return;
  }
  // Byte 0 is the length: 3, 'a', 'b', 'c' gives "abc".
  Assign(reinterpret_cast<const char*>(pstr + 1), pstr[0]);
}
// The current array is freed first, so the argument must not be that same array.
void CString::AdoptBuffer(char* array) {
  if (!array) return;
  delete[] m_text;
  m_text = array;
}
// Discards the text. Here n includes the terminator, so n - 1 characters fit, whereas GetBuffer
// adds a byte for it.
void CString::CreateBuffer(int32_t n) {
  char* a = new char[size_t(std::max(n, 1))];
  a[0] = 0;
  delete[] m_text;
  m_text = a;
}
char* CString::GetBuffer(int32_t n) {
  int32_t length = GetLength();
  // A text of n characters or more is handed out as it is, with room for its present length only.
  if (length >= n) return m_text;
  // The parentheses zero the array, which keeps the text terminated behind the copied characters.
  char* a = new char[size_t(n) + 1]();
  std::memcpy(a, m_text, size_t(length));
  delete[] m_text;
  m_text = a;
  return m_text;
}
void CString::ReleaseBuffer(int32_t n) {
  if (n == -1) {
    // Reallocates to the exact length, dropping spare room left by GetBuffer; the written text
    // must be terminated.
    Assign(m_text, GetLength());
    return;
  }
  // Copied up to n characters, then terminated.
  int32_t have = int32_t(strnlen(m_text, size_t(std::max(n, 0))));
  // With n 5 and "abc" this makes six bytes: three characters and three zeros.
  char* a = new char[size_t(std::max(n, 0)) + 1]();
  std::memcpy(a, m_text, size_t(have));
  delete[] m_text;
  m_text = a;
}
int32_t CString::GetLength() const { return int32_t(std::strlen(m_text)); }

// The argument comes first, so the result is positive when it sorts after this string: "b" against
// a stored "a".
int32_t CString::Compare(const char* text) const { return std::strcmp(text ? text : "", m_text); }
int32_t CString::CompareNoCase(const char* text) const {
  CString a(text), b(*this);
  a.MakeUpper();
  b.MakeUpper();
  return std::strcmp(a.m_text, b.m_text);
}

CString& CString::Append(const char* s) {
  if (!s) return *this;
  size_t a = std::strlen(m_text), b = std::strlen(s);
  char* n = new char[a + b + 1];
  // Both parts are copied before the old array is freed, so a string can be appended to itself.
  std::memcpy(n, m_text, a);
  std::memcpy(n + a, s, b);
  n[a + b] = 0;
  delete[] m_text;
  m_text = n;
  return *this;
}
CString& CString::operator+=(char c) {
  char s[2] = {c, 0};
  return Append(s);
}

void CString::MakeUpper() {
  for (char* p = m_text; *p; ++p) *p = UpperAscii(*p);
}
void CString::MakeLower() {
  for (char* p = m_text; *p; ++p) *p = LowerAscii(*p);
}
void CString::TrimLeft() {
  const char* p = m_text;
  while (*p == ' ' || *p == '\t') ++p;
  if (p != m_text) Assign(p, int32_t(std::strlen(p)));
}

int32_t CString::Find(char c) const {
  const char* p = std::strchr(m_text, c);
  // strchr also finds the terminator, so c is tested too and a zero character gives -1.
  return (p && c) ? int32_t(p - m_text) : -1;
}
int32_t CString::Find(const char* pattern) const {
  // An empty pattern counts as not found, where strstr would report position 0.
  if (!pattern || !*pattern) return -1;
  const char* p = std::strstr(m_text, pattern);
  return p ? int32_t(p - m_text) : -1;
}
int32_t CString::ReverseFind(char c) const {
  const char* p = std::strrchr(m_text, c);
  return (p && c) ? int32_t(p - m_text) : -1;
}
int32_t CString::FindOneOf(const char* set) const {
  if (!set || !*set) return -1;
  size_t i = std::strcspn(m_text, set);
  // Without a match strcspn stops at the terminator, which is how failure is recognised.
  return m_text[i] ? int32_t(i) : -1;
}
CString CString::SpanExcluding(const char* set) const {
  // "key=value" with the set "=" gives "key"; a null or empty set gives the whole text.
  size_t n = (set && *set) ? std::strcspn(m_text, set) : std::strlen(m_text);
  CString s;
  s.Assign(m_text, int32_t(n));
  return s;
}
CString CString::Left(int32_t n) const {
  CString s;
  s.Assign(m_text, std::clamp(n, 0, GetLength()));
  return s;
}
CString CString::Right(int32_t n) const {
  int32_t length = GetLength(), k = std::clamp(n, 0, length);
  CString s;
  s.Assign(m_text + length - k, k);
  return s;
}
CString CString::Mid(int32_t first) const {
  // A start beyond the end is moved to the end and gives an empty string.
  int32_t length = GetLength(), from = std::min(first, length);
  CString s;
  s.Assign(m_text + from, length - from);
  return s;
}
CString CString::Mid(int32_t first, int32_t count) const {
  int32_t length = GetLength(), from = std::min(first, length);
  CString s;
  // The count is limited to what remains: "abcdef" from 4 with count 10 gives "ef".
  s.Assign(m_text + from, std::min(std::max(count, 0), length - from));
  return s;
}

void CString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}
void CString::FormatV(const char* format, va_list args) {
  va_list measure;
  // Measuring uses up a va_list, so it runs on a copy and args stays fresh for the second pass.
  va_copy(measure, args);
  int n = std::vsnprintf(nullptr, 0, format ? format : "", measure);
  va_end(measure);
  if (n < 0) return;  // a format the library cannot apply leaves the string as it was
  // Formatting into a separate buffer lets an argument point at this string's own text.
  std::vector<char> buffer(size_t(n) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format ? format : "", args);
  Assign(buffer.data(), n);
}

bool operator==(const CString& a, const CString& b) { return std::strcmp(a, b) == 0; }
bool operator==(const CString& a, const char* b) { return std::strcmp(a, b ? b : "") == 0; }
bool operator==(const char* a, const CString& b) { return b == a; }
bool operator!=(const CString& a, const CString& b) { return !(a == b); }
bool operator!=(const CString& a, const char* b) { return !(a == b); }
bool operator!=(const char* a, const CString& b) { return !(b == a); }
CString operator+(const CString& a, const CString& b) {
  CString s(a);
  s += b;
  return s;
}
CString operator+(const CString& a, const char* b) {
  CString s(a);
  s += b;
  return s;
}
CString operator+(const char* a, const CString& b) {
  CString s(a);
  s += b;
  return s;
}
CString operator+(char a, const CString& b) {
  CString s(a, 1);
  s += b;
  return s;
}
CString operator+(const CString& a, char b) {
  CString s(a);
  s += b;
  return s;
}

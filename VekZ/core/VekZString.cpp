/*
 * Implements an owned 8-bit string whose changes mostly take one path: a fresh block is filled,
 * then Install swaps it in under m_sem, while the replaced block lives on until the next swap.
 * TrimRight, MakeUpper and MakeLower instead edit the current block in place. Readers hold the
 * lock for one call only, so two calls in a row may see different texts if another thread changes
 * the string between them. The path helpers, which need several steps on one text, therefore work
 * on a local copy.
 */
#include "VekZString.h"

#include <cstring>
#include <memory>

#include "VekZFormat.h"
#include "VekZKanji.h"

namespace {
// strnlen stops at maxCount, so s needs no terminator within its first maxCount bytes; a count
// beyond the text, as Left may pass, is cut to its length.
size_t BoundedLength(const char* s, int32_t maxCount) {
  if (!s || maxCount <= 0) return 0;
  return strnlen(s, static_cast<size_t>(maxCount));
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; }

// An upper-cased copy (ASCII letters only).
std::unique_ptr<char[]> UpperCopy(const char* s) {
  if (!s) s = "";
  size_t n = strlen(s);
  std::unique_ptr<char[]> copy(new char[n + 1]);
  for (size_t i = 0; i <= n; ++i) copy[i] = AsciiUpper(s[i]);
  return copy;
}
}  // namespace

// n leaves out the terminator, which is added here. s may be null only when n is 0, and that is
// what BoundedLength gives for a null text.
char* VekZString::NewCopy(const char* s, size_t n) {
  char* p = new char[n + 1];
  if (n) memcpy(p, s, n);
  p[n] = 0;
  return p;
}

char* VekZString::NewBlock(size_t n) { return new char[n]; }

void VekZString::FreeBlock(char* p) { delete[] p; }

// After changes from "a" to "b" to "c", m_pBuffer holds "c", m_pOldBuffer holds "b" and "a" is
// freed. fresh has to be complete before the call: it is often made from the text being retired,
// and a failed allocation must come before either pointer is touched.
void VekZString::Install(char* fresh) {
  if (m_pBuffer && m_pBuffer != m_pOldBuffer) {
    delete[] m_pOldBuffer;
    m_pOldBuffer = m_pBuffer;
  }
  m_pBuffer = fresh;
}

void VekZString::InstallLocked(char* fresh) {
  VekZStBlock<VekZSemaphore> lock(m_sem);
  Install(fresh);
}

// Hands Serialize a private copy and its length, so the stream is written without holding the
// lock; the caller releases the copy with FreeBlock.
char* VekZString::CopyText(int32_t* len) const {
  VekZStBlock<VekZSemaphore> lock(m_sem);
  size_t n = strlen(m_pBuffer);
  *len = static_cast<int32_t>(n);
  return NewCopy(m_pBuffer, n);
}

VekZString::VekZString() : m_pBuffer(NewCopy("", 0)) {}

VekZString::VekZString(const char* s, int32_t maxCount) : m_pBuffer(NewCopy(s, BoundedLength(s, maxCount))) {}

VekZString::VekZString(char c, int count) : m_pBuffer(nullptr) {
  size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  m_pBuffer = new char[n + 1];
  memset(m_pBuffer, c, n);
  m_pBuffer[n] = 0;
}

VekZString::VekZString(const VekZString& other) : m_pBuffer(nullptr) {
  VekZStBlock<VekZSemaphore> lock(other.m_sem);
  m_pBuffer = NewCopy(other.m_pBuffer, strlen(other.m_pBuffer));
}

VekZString::~VekZString() {
  VekZStBlock<VekZSemaphore> lock(m_sem);
  if (m_pOldBuffer != m_pBuffer) delete[] m_pOldBuffer;
  delete[] m_pBuffer;
}

char* VekZString::_CreateBuffer(int32_t n) {
  char* fresh = new char[n > 1 ? static_cast<size_t>(n) : 1];
  fresh[0] = 0;
  VekZStBlock<VekZSemaphore> lock(m_sem);
  Install(fresh);
  return fresh;
}

VekZString::operator const char*() const {
  VekZStBlock<VekZSemaphore> lock(m_sem);
  return m_pBuffer;
}

int32_t VekZString::GetLength() const {
  VekZStBlock<VekZSemaphore> lock(m_sem);
  return static_cast<int32_t>(strlen(m_pBuffer));
}

bool VekZString::IsEmpty() const {
  VekZStBlock<VekZSemaphore> lock(m_sem);
  return m_pBuffer[0] == 0;
}

char VekZString::GetAt(int32_t i) const {
  VekZStBlock<VekZSemaphore> lock(m_sem);
  return m_pBuffer[i];
}

void VekZString::Empty() { _CreateBuffer(1); }

VekZString& VekZString::operator=(const char* s) {
  if (!s) {
    Empty();
    return *this;
  }
  // s may point into the current text: it is copied before that buffer is retired.
  VekZStBlock<VekZSemaphore> lock(m_sem);
  Install(NewCopy(s, strlen(s)));
  return *this;
}

VekZString& VekZString::operator=(const VekZString& other) {
  VekZStBlockMulti<VekZSemaphore> locks(&m_sem, &other.m_sem);
  Install(NewCopy(other.m_pBuffer, strlen(other.m_pBuffer)));
  return *this;
}

namespace {
char* Concat(const char* a, size_t na, const char* b, size_t nb) {
  char* p = new char[na + nb + 1];
  memcpy(p, a, na);
  memcpy(p + na, b, nb);
  p[na + nb] = 0;
  return p;
}
}  // namespace

VekZString& VekZString::operator+=(const VekZString& other) {
  VekZStBlockMulti<VekZSemaphore> locks(&m_sem, &other.m_sem);
  Install(Concat(m_pBuffer, strlen(m_pBuffer), other.m_pBuffer, strlen(other.m_pBuffer)));
  return *this;
}

VekZString& VekZString::operator+=(const char* s) {
  if (!s) return *this;
  VekZStBlock<VekZSemaphore> lock(m_sem);
  // s may lie in the current text: Concat has copied it before Install runs.
  Install(Concat(m_pBuffer, strlen(m_pBuffer), s, strlen(s)));
  return *this;
}

VekZString& VekZString::operator+=(char c) {
  char one[2] = {c, 0};
  return *this += one;
}

void VekZString::SetString(const char* s, int32_t n) {
  size_t count = n > 0 ? static_cast<size_t>(n) : 0;
  char* fresh = new char[count + 1];
  // The fill supplies the terminator, which strncpy leaves out when s has count bytes or more.
  memset(fresh, 0, count + 1);
  if (s && count) strncpy(fresh, s, count);
  VekZStBlock<VekZSemaphore> lock(m_sem);
  Install(fresh);
}

void VekZString::CopyFromPStr(const unsigned char* p) {
  if (!p) {
    Empty();
    return;
  }
  SetString(reinterpret_cast<const char*>(p + 1), p[0]);
}

char* VekZString::GetBufferSetLength(int32_t n) {
  size_t count = n > 0 ? static_cast<size_t>(n) : 0;
  char* fresh = new char[count + 1];
  memset(fresh, 0, count + 1);
  VekZStBlock<VekZSemaphore> lock(m_sem);
  // The text is cut or padded with zeros: for n = 3, "abcdef" becomes "abc". The caller writes
  // into the block after the lock is given back and must leave byte n zero, or the text has no
  // end.
  strncpy(fresh, m_pBuffer, count);
  Install(fresh);
  return fresh;
}

void VekZString::FormatV(const char* format, va_list args) {
  static char s_scratch[kVekZFormatScratchBytes];
  // All strings share the one scratch buffer, so its lock is static too. constinit has it ready
  // before the first call, with no initialisation at run time.
  static constinit VekZSemaphore s_sem;
  VekZFormatInScratch(s_sem, s_scratch, sizeof s_scratch, format, args, [this](const char* text, int n) {
    // Formatting is finished by now, so an argument could still point into this string's text,
    // which is retired only by the install that follows.
    char* fresh = NewCopy(text, static_cast<size_t>(n));
    InstallLocked(fresh);
  });
}

void VekZString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

int32_t VekZString::Find(const char* s) const {
  if (!s || !*s) return -1;
  VekZStBlock<VekZSemaphore> lock(m_sem);
  const char* hit = strstr(m_pBuffer, s);
  return hit ? static_cast<int32_t>(hit - m_pBuffer) : -1;
}

int32_t VekZString::Find(char c) const {
  char one[2] = {c, 0};
  return Find(one);
}

int32_t VekZString::FindOneOf(const char* set) const {
  if (!set || !*set) return -1;
  VekZStBlock<VekZSemaphore> lock(m_sem);
  size_t i = strcspn(m_pBuffer, set);
  // strcspn gives the text's length when no byte of set occurs; the byte there is the terminator,
  // which means not found.
  return m_pBuffer[i] ? static_cast<int32_t>(i) : -1;
}

int32_t VekZString::ReverseFind(char c) const {
  VekZStBlock<VekZSemaphore> lock(m_sem);
  // strrchr would find the terminator for a zero c, so that case is answered as not found.
  const char* hit = c ? strrchr(m_pBuffer, c) : nullptr;
  return hit ? static_cast<int32_t>(hit - m_pBuffer) : -1;
}

VekZString VekZString::SpanExcluding(const char* set) const {
  VekZStBlock<VekZSemaphore> lock(m_sem);
  size_t n = set && *set ? strcspn(m_pBuffer, set) : strlen(m_pBuffer);
  return VekZString(m_pBuffer, static_cast<int32_t>(n));
}

VekZString VekZString::Left(int32_t n) const {
  if (n < 0) return VekZString();
  VekZStBlock<VekZSemaphore> lock(m_sem);
  return VekZString(m_pBuffer, n);
}

VekZString VekZString::Right(int32_t n) const {
  if (n < 0) return VekZString();
  VekZStBlock<VekZSemaphore> lock(m_sem);
  size_t len = strlen(m_pBuffer);
  // For "abcde", n = 2 starts the copy at byte 3, and n = 9 is cut to 5 and starts at byte 0.
  size_t k = static_cast<size_t>(n) < len ? static_cast<size_t>(n) : len;
  return VekZString(m_pBuffer + len - k);
}

VekZString VekZString::Mid(int32_t first) const {
  VekZStBlock<VekZSemaphore> lock(m_sem);
  size_t len = strlen(m_pBuffer);
  size_t start = first > 0 ? static_cast<size_t>(first) : 0;
  // A start past the end lands on the terminator and gives the empty text; a negative one counts
  // as 0.
  return VekZString(m_pBuffer + (start < len ? start : len));
}

VekZString VekZString::Mid(int32_t first, int32_t n) const { return Mid(first).Left(n); }

void VekZString::TrimRight() {
  VekZStBlock<VekZSemaphore> lock(m_sem);
  size_t n = strlen(m_pBuffer);
  while (n > 0 && (m_pBuffer[n - 1] == ' ' || m_pBuffer[n - 1] == '\t')) --n;
  // No buffer is retired here, so a pointer obtained earlier sees the shorter text.
  m_pBuffer[n] = 0;
}

void VekZString::TrimLeft() {
  VekZStBlock<VekZSemaphore> lock(m_sem);
  size_t skip = strspn(m_pBuffer, " \t");
  if (skip == 0) return;
  Install(NewCopy(m_pBuffer + skip, strlen(m_pBuffer + skip)));
}

void VekZString::TrimLeftRight() {
  TrimRight();
  TrimLeft();
}

void VekZString::MakeUpper() {
  VekZStBlock<VekZSemaphore> lock(m_sem);
  for (char* p = m_pBuffer; *p; ++p) *p = AsciiUpper(*p);
}

void VekZString::MakeLower() {
  VekZStBlock<VekZSemaphore> lock(m_sem);
  for (char* p = m_pBuffer; *p; ++p) *p = AsciiLower(*p);
}

// Copies the text in one pass, stepping over a lead byte and its partner together. With 83 as a
// lead byte, Remove(0x5C) on the bytes 83 5C 5C drops only the last one, returns 1 and leaves 83
// 5C. A lead byte right before the terminator has no partner and is treated as a single byte.
int32_t VekZString::Remove(uint16_t c) {
  const char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
  VekZStBlock<VekZSemaphore> lock(m_sem);
  size_t len = strlen(m_pBuffer);
  char* fresh = new char[len + 1];
  size_t out = 0;
  int32_t removed = 0;
  for (size_t i = 0; i < len;) {
    const char* p = m_pBuffer + i;
    if (VekZKanji::IsLeadByte(static_cast<uint8_t>(p[0])) && p[1] != 0) {
      if (high != 0 && p[0] == high && p[1] == low) {
        ++removed;
      } else {
        fresh[out++] = p[0];
        fresh[out++] = p[1];
      }
      i += 2;
      continue;
    }
    if (high == 0 && p[0] == low)
      ++removed;
    else
      fresh[out++] = p[0];
    ++i;
  }
  fresh[out] = 0;
  Install(fresh);
  return removed;
}

int VekZString::CompareNoCase(const char* s) const {
  // Compared where the texts lie, letter by letter upper-cased, as strcmp of the argument's
  // upper-cased copy against this text's: its order and its sign.
  if (!s) s = "";
  VekZStBlock<VekZSemaphore> lock(m_sem);
  const char* text = m_pBuffer;
  for (;; ++s, ++text) {
    const auto a = static_cast<unsigned char>(AsciiUpper(*s));
    const auto b = static_cast<unsigned char>(AsciiUpper(*text));
    // For the text "abc" and the argument "ABD", D meets C and the result is 1. Where one text
    // ends first, its zero is the smaller byte; zeros in both end the loop with 0.
    if (a != b || a == 0) return a < b ? -1 : (a > b ? 1 : 0);
  }
}

int VekZString::strnicmp(const char* a, const char* b, int n) {
  if (n <= 0) return 0;
  return strncmp(UpperCopy(a).get(), UpperCopy(b).get(), static_cast<size_t>(n));
}

int VekZString::strpcmp(const char* text, const char* prefix, int* len) {
  int n = prefix ? static_cast<int>(strlen(prefix)) : 0;
  if (len) *len = n;
  // An empty or null prefix matches any text.
  return n > 0 ? strncmp(text ? text : "", prefix, static_cast<size_t>(n)) : 0;
}

int VekZString::strpicmp(const char* text, const char* prefix, int* len) {
  int n = prefix ? static_cast<int>(strlen(prefix)) : 0;
  if (len) *len = n;
  return strnicmp(text, prefix, n);
}

uint8_t VekZString::ConvAscii2Hex(const char* p) {
  char c = p ? *p : 0;
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return 255;
}

VekZString VekZString::ConvHex2Ascii(uint8_t value) {
  if (value > 15) return VekZString();
  // Points into the digit string and takes one byte of it: 11 gives "B".
  return VekZString(&"0123456789ABCDEF"[value], 1);
}

namespace {
// Index of the last separator of the text as a character of its own, or -1.
int32_t LastSeparator(const char* path) {
  int32_t last = -1;
  size_t len = strlen(path);
  for (size_t i = 0; i < len;) {
    uint8_t b = static_cast<uint8_t>(path[i]);
    // A Shift-JIS second byte may be 0x5C, the backslash, so pairs are skipped whole: in the bytes
    // 61 2F 83 5C the last separator is at 1, not at 3.
    if (VekZKanji::IsLeadByte(b) && path[i + 1] != 0) {
      i += 2;
      continue;
    }
    if (b == '/' || b == '\\') last = static_cast<int32_t>(i);
    ++i;
  }
  return last;
}

// Whether the text ends with a separator: a slash, or a backslash that is a character of
// its own (texts of fewer than two bytes never do; see the path helpers).
bool EndsWithSeparator(const VekZString& text) {
  int32_t len = text.GetLength();
  if (len < 2) return false;
  char lastByte = text.GetAt(len - 1);
  if (lastByte == '/') return true;
  if (lastByte != '\\') return false;
  VekZString t(text);
  int32_t p = VekZKanji::jstrfind(t, '\\');
  while (p > 0 && p < t.GetLength() - 1) {
    t = t.Mid(p + 1);
    p = VekZKanji::jstrfind(t, '\\');
  }
  return p == t.GetLength() - 1;
}
}  // namespace

const char* VekZString::BaseName(const char* path) {
  if (!path) return nullptr;
  // With no separator LastSeparator gives -1, so the result is path itself. The result points into
  // path and is valid only as long as path is.
  return path + LastSeparator(path) + 1;
}

VekZString VekZString::RemoveLastBackSlash(const char* path) {
  VekZString copy(path);
  if (EndsWithSeparator(copy)) return copy.Left(copy.GetLength() - 1);
  return copy;
}

VekZString VekZString::AppendLastBackSlash(const char* path) {
  VekZString copy(path);
  // A text of fewer than two bytes comes back unchanged, so an empty path does not become a lone
  // backslash.
  if (copy.GetLength() < 2 || EndsWithSeparator(copy)) return copy;
  copy += '\\';
  return copy;
}

VekZString VekZString::GetFileName(const char* path, uint8_t withoutExtension) {
  // A closing separator is taken off first: "dir/a.tar.gz/" gives "a.tar.gz", or "a.tar" without
  // the extension.
  VekZString t = RemoveLastBackSlash(path);
  VekZString name(BaseName(t));
  if (withoutExtension) {
    // A byte-wise search is enough here, since a dot (0x2E) lies below the range of Shift-JIS
    // second bytes, which starts at 0x40.
    int32_t d = name.ReverseFind('.');
    if (d >= 0 && d < name.GetLength() - 1) return name.Left(d);
  }
  return name;
}

VekZString VekZString::GetExtName(const char* path, uint8_t withDot) {
  VekZString name = GetFileName(path, 0);
  int32_t d = name.ReverseFind('.');
  // No dot, or a dot at the very end, gives the empty text; "a.txt" gives "txt", or ".txt" when
  // withDot is set.
  if (d < 0 || d >= name.GetLength() - 1) return VekZString();
  return withDot ? name.Mid(d) : name.Mid(d + 1);
}

namespace {
// Reads the pointer under the string's lock; the compare runs after the lock is given back
// (the kept previous buffer keeps the text readable through one change).
const char* Text(const VekZString& s) { return static_cast<const char*>(s); }
}  // namespace

bool operator==(const VekZString& a, const VekZString& b) { return strcmp(Text(a), Text(b)) == 0; }
// A null b compares equal to the empty text.
bool operator==(const VekZString& a, const char* b) { return strcmp(Text(a), b ? b : "") == 0; }
bool operator==(const char* a, const VekZString& b) { return b == a; }
bool operator!=(const VekZString& a, const VekZString& b) { return !(a == b); }
bool operator!=(const VekZString& a, const char* b) { return !(a == b); }
bool operator!=(const char* a, const VekZString& b) { return !(b == a); }

// A null b adds nothing, so the result is then a plain copy of a.
VekZString operator+(const VekZString& a, const char* b) {
  VekZString r(a);
  r += b;
  return r;
}
VekZString operator+(const VekZString& a, const VekZString& b) {
  VekZString r(a);
  r += b;
  return r;
}
VekZString operator+(const char* a, const VekZString& b) {
  VekZString r(a);
  r += b;
  return r;
}
VekZString operator+(char a, const VekZString& b) {
  VekZString r(a, 1);
  r += b;
  return r;
}
VekZString operator+(const VekZString& a, char b) {
  VekZString r(a);
  r += b;
  return r;
}

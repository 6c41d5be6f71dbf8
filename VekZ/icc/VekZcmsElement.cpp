/*
 * Keeps the ownership and the bounds checks that the element classes build on. Bytes come in
 * through take or makeOwn and leave through Detach or purge; m_pData and m_size change together,
 * so a null pointer goes with size 0. The field readers go through at, which turns a position
 * outside the bytes into null and so into a 0 result. The locale scope and the formatted append
 * serve the dumps.
 */
#include "VekZcmsElement.h"

#include <cstdarg>
#include <cstdio>

#include "VekZcmsDump.h"

#include <clocale>
#include <cstring>
#include <locale.h>
#include <new>

#include "VekZEndian.h"
#include "VekZString.h"

VekZcmsElement::VekZcmsElement() : m_size(0), m_pData(nullptr) {}

VekZcmsElement::~VekZcmsElement() { purge(); }

void VekZcmsElement::purge() {
  delete[] m_pData;
  m_pData = nullptr;
  m_size = 0;
}

void VekZcmsElement::take(unsigned char* data, uint32_t size) {
  // Taking the pointer already held must not free it; just the size is set then.
  if (data != m_pData) delete[] m_pData;
  m_pData = data;
  m_size = data ? size : 0;
}

bool VekZcmsElement::makeOwn(uint32_t size, icTagTypeSignature type) {
  auto* fresh = new (std::nothrow) unsigned char[size]();
  if (!fresh) return false;
  // take has to come before SetTagType, which writes only into held bytes of size 4 or more.
  take(fresh, size);
  SetTagType(type);
  return true;
}

icTagTypeSignature VekZcmsElement::TagType() const { return m_pData && m_size >= 4 ? TagTypeOf(m_pData) : 0; }

uint32_t VekZcmsElement::GetSize() const { return m_size; }

bool VekZcmsElement::DumpTo(VekZString& str) const {
  // TagType and GetSize are virtual, so the line shows the derived class's values. It goes in
  // front of the text already in str, so a derived class fills str before calling this.
  uint32_t t = TagType();
  VekZString line;
  {
    VekZcmsStCLocale c;
    line.Format("[%c%c%c%c] total:%d bytes\r\n", static_cast<char>(t >> 24), static_cast<char>(t >> 16),
                static_cast<char>(t >> 8), static_cast<char>(t), static_cast<int>(GetSize()));
  }
  line += str;
  str = line;
  return false;
}

bool VekZcmsElement::DumpDetail(VekZString& str) const {
  str = "";
  return false;
}

bool VekZcmsElement::WriteNativeData(unsigned char* dest, uint32_t capacity) const {
  uint32_t n = GetSize();
  if (capacity < n) return false;
  if (n && m_pData) memcpy(dest, m_pData, n);
  return true;
}

unsigned char* VekZcmsElement::Detach(uint32_t* size) {
  unsigned char* p = m_pData;
  if (size) *size = m_size;
  m_pData = nullptr;
  m_size = 0;
  return p;
}

icTagTypeSignature VekZcmsElement::TagTypeOf(const unsigned char* data) { return VekZEndianBig::GetDWORD(data); }

void VekZcmsElement::SetTagType(icTagTypeSignature type) {
  if (m_pData && m_size >= 4) VekZEndianBig::Set(m_pData, type);
}

const unsigned char* VekZcmsElement::at(uint64_t offset, uint64_t len) const {
  // Comparing len with what remains avoids offset + len, which could wrap. With 20 bytes held,
  // offset 16 passes with len 4 and gives null with len 5.
  if (!m_pData || offset > m_size || len > m_size - offset) return nullptr;
  return m_pData + offset;
}

unsigned char* VekZcmsElement::at(uint64_t offset, uint64_t len) {
  return const_cast<unsigned char*>(static_cast<const VekZcmsElement*>(this)->at(offset, len));
}

uint32_t VekZcmsElement::dword(uint64_t offset) const {
  const unsigned char* p = at(offset, 4);
  return p ? VekZEndianBig::GetDWORD(p) : 0;
}

uint16_t VekZcmsElement::word(uint64_t offset) const {
  const unsigned char* p = at(offset, 2);
  return p ? VekZEndianBig::GetWORD(p) : 0;
}

uint8_t VekZcmsElement::byte(uint64_t offset) const {
  const unsigned char* p = at(offset, 1);
  return p ? *p : 0;
}

const char* VekZcmsElement::text(uint64_t offset, uint64_t maxLen) const {
  if (!m_pData || offset >= m_size) return nullptr;
  uint64_t n = m_size - offset;
  if (n > maxLen) n = maxLen;
  const unsigned char* p = m_pData + offset;
  return memchr(p, 0, n) ? reinterpret_cast<const char*>(p) : nullptr;
}

VekZcmsStCLocale::VekZcmsStCLocale() : m_previous(nullptr) {
  // One C locale is made on first use and kept. uselocale switches the calling thread alone and
  // returns the previous handle, so scopes can nest; if newlocale fails, m_previous stays null and
  // nothing is switched or restored.
  static locale_t s_c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (s_c) m_previous = uselocale(s_c);
}

VekZcmsStCLocale::~VekZcmsStCLocale() {
  if (m_previous) uselocale(static_cast<locale_t>(m_previous));
}

void VekZcmsAppendf(std::string& out, const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // vsnprintf uses up its argument list, so the first try runs on a copy and args stays fresh for
  // a second. Up to 255 characters fit small; a text of 300 is formatted into 301 bytes, of which
  // 300 are appended.
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
  } else if (n > 0) {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(big.data(), big.size(), format, args);
    out.append(big.data(), static_cast<size_t>(n));
  }
  va_end(args);
}

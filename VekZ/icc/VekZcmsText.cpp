/*
 * Reads and edits the three text-bearing tag forms inside their raw big-endian bytes. A text
 * description holds an ASCII, a Unicode and a ScriptCode part in a row, so the place of each part
 * follows from the counts before it. Reads go through bounds checks and give 0 or null when a
 * field lies outside the bytes. A setter that changes the length of the ASCII or Unicode part
 * builds a zeroed buffer, carries the other parts over and only then replaces the old bytes. The
 * two element classes work on whole tags, whose content starts after 8 bytes.
 */
#include "VekZcmsText.h"

#include <cstring>
#include <new>
#include <vector>

#include "VekZEndian.h"
#include "VekZString.h"

namespace {
// The largest value the code builds: its size must stay a signed 32-bit number.
constexpr uint64_t kMaxBytes = 0x7FFFFFFFu;
}  // namespace

// The members are set before AttachData because it calls purgeData, which reads m_owned to decide
// on a delete.
VekZcmsValueTextDescription::VekZcmsValueTextDescription(unsigned char* data, uint32_t limit)
    : m_pData(nullptr), m_owned(false), m_limit(0) {
  AttachData(data, limit);
}

VekZcmsValueTextDescription::~VekZcmsValueTextDescription() { purgeData(); }

void VekZcmsValueTextDescription::purgeData() {
  if (m_owned) delete[] m_pData;
  m_pData = nullptr;
  m_owned = false;
  m_limit = 0;
}

// The bytes stay the caller's and must outlive their use here. Setters of fixed-size fields write
// straight into them, while a reallocation moves the value to a buffer of its own and leaves them
// as they were.
void VekZcmsValueTextDescription::AttachData(unsigned char* data, uint32_t limit) {
  purgeData();
  m_pData = data;
  m_limit = data ? limit : 0;
}

// The offset is tested first so that the subtraction cannot wrap. With a limit of 90, offset 88
// and length 4 give null, because only 2 bytes remain; offset 90 with length 0 passes.
const unsigned char* VekZcmsValueTextDescription::at(uint64_t offset, uint64_t len) const {
  if (!m_pData || offset > m_limit || len > m_limit - offset) return nullptr;
  return m_pData + offset;
}

unsigned char* VekZcmsValueTextDescription::at(uint64_t offset, uint64_t len) {
  return const_cast<unsigned char*>(static_cast<const VekZcmsValueTextDescription*>(this)->at(offset, len));
}

// Copies only what lies inside the bytes and leaves the rest of dest alone. Callers pass zeroed
// buffers, so a part that is cut off ends in zeros.
void VekZcmsValueTextDescription::copyOut(unsigned char* dest, uint64_t offset, uint64_t len) const {
  if (!m_pData || offset >= m_limit) return;
  uint64_t n = m_limit - offset;
  if (n > len) n = len;
  memcpy(dest, m_pData + offset, n);
}

// Takes over fresh, which must come from new[]. The old bytes are freed here, so everything to be
// kept must have been copied before. Callers have checked size against kMaxBytes, so the cast
// loses nothing.
void VekZcmsValueTextDescription::install(unsigned char* fresh, uint64_t size) {
  purgeData();
  m_pData = fresh;
  m_owned = true;
  m_limit = static_cast<uint32_t>(size);
}

uint32_t VekZcmsValueTextDescription::getCount() const {
  const unsigned char* p = at(0, 4);
  return p ? VekZEndianBig::GetDWORD(p) : 0;
}

// Changes the number alone and moves no bytes. The later parts are located by this count, so a
// different value makes them be read from another place.
void VekZcmsValueTextDescription::setCount(uint32_t n) {
  if (unsigned char* p = at(0, 4)) VekZEndianBig::Set(p, n);
}

// Returns a pointer into the value's own bytes, good until they are replaced. The terminator must
// lie within both the count and the loaded bytes; otherwise the result is null, so the caller can
// treat it as a C string.
const char* VekZcmsValueTextDescription::ReferDesc() const {
  uint32_t n = getCount();
  if (n == 0 || !m_pData || m_limit <= 4) return nullptr;
  uint64_t avail = m_limit - 4;
  if (avail > n) avail = n;
  const unsigned char* p = m_pData + 4;
  return memchr(p, 0, avail) ? reinterpret_cast<const char*>(p) : nullptr;
}

uint32_t VekZcmsValueTextDescription::GetUCLangCode() const {
  const unsigned char* p = at(ucLangCodeOffset(), 4);
  return p ? VekZEndianBig::GetDWORD(p) : 0;
}

void VekZcmsValueTextDescription::SetUCLangCode(uint32_t code) {
  if (unsigned char* p = at(ucLangCodeOffset(), 4)) VekZEndianBig::Set(p, code);
}

uint32_t VekZcmsValueTextDescription::getUcCount(uint32_t n) const {
  const unsigned char* p = at(ucCountOffset(n), 4);
  return p ? VekZEndianBig::GetDWORD(p) : 0;
}

void VekZcmsValueTextDescription::setUcCount(uint32_t m) {
  if (unsigned char* p = at(ucCountOffset(), 4)) VekZEndianBig::Set(p, m);
}

// The caller deletes the result with delete[]. The byte length is computed in 64 bits, since a
// count of 0x80000000 doubled in 32 bits would become 0 and pass the bounds check.
uint16_t* VekZcmsValueTextDescription::GetUniCode() const {
  uint32_t m = GetUCCount();
  if (m == 0) return nullptr;
  const unsigned char* p = at(ucDescOffset(), 2 * uint64_t{m});
  if (!p) return nullptr;
  auto* out = new (std::nothrow) uint16_t[uint64_t{m} + 1];
  if (!out) return nullptr;
  for (uint32_t k = 0; k < m; ++k) out[k] = VekZEndianBig::GetWORD(p + 2 * uint64_t{k});
  out[m] = 0;
  return out;
}

uint16_t VekZcmsValueTextDescription::GetScCode() const {
  const unsigned char* p = at(scCodeOffset(), 2);
  return p ? VekZEndianBig::GetWORD(p) : 0;
}

void VekZcmsValueTextDescription::SetScCode(uint32_t code) {
  if (unsigned char* p = at(scCodeOffset(), 2)) VekZEndianBig::Set(p, static_cast<uint16_t>(code));
}

uint8_t VekZcmsValueTextDescription::GetScCount() const {
  const unsigned char* p = at(scCountOffset(), 1);
  return p ? *p : 0;
}

// Only the low 8 bits are stored, so 256 would be written as 0.
void VekZcmsValueTextDescription::SetScCount(uint32_t count) {
  if (unsigned char* p = at(scCountOffset(), 1)) *p = static_cast<uint8_t>(count);
}

const char* VekZcmsValueTextDescription::ReferScript() const {
  uint8_t count = GetScCount();
  if (count == 0) return nullptr;
  uint64_t off = scDescOffset();
  if (!m_pData || off >= m_limit) return nullptr;
  uint64_t avail = m_limit - off;
  // The script area is 67 bytes long whatever the count says, so the search for the terminator
  // stops there.
  uint64_t want = count < 67 ? count : 67;
  if (avail > want) avail = want;
  const unsigned char* p = m_pData + off;
  return memchr(p, 0, avail) ? reinterpret_cast<const char*>(p) : nullptr;
}

uint32_t VekZcmsValueTextDescription::TotalBytes() const {
  if (!m_pData) return 0;
  uint64_t t = totalBytes();
  // A total beyond 32 bits is clamped, since a wrapped one would look like a small size.
  return t > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(t);
}

// The 82 fixed bytes are the ASCII count, language code and Unicode count (4 each), the script
// code (2), the script count (1) and the script area (67). The old bytes are dropped first, so a
// failure leaves the value empty, unlike in the reAlloc methods.
bool VekZcmsValueTextDescription::allocData(uint32_t n, uint32_t m) {
  purgeData();
  uint64_t size = uint64_t{n} + 2 * uint64_t{m} + 82;
  if (size > kMaxBytes) return false;
  auto* fresh = new (std::nothrow) unsigned char[size]();
  if (!fresh) return false;
  install(fresh, size);
  VekZEndianBig::Set(m_pData, n);
  VekZEndianBig::Set(m_pData + n + 8, m);
  return true;
}

// Resizes the ASCII part and leaves its text zero for the caller to fill; the language code,
// Unicode and script parts move along. Going from n = 6 to 10 with m = 3 gives 98 bytes, with the
// language code moving from 10 to 14 and the script code from 24 to 28. On failure the old value
// is untouched.
bool VekZcmsValueTextDescription::reAlloc4Desc(uint32_t n) {
  uint64_t oldN = getCount();
  uint64_t m = GetUCCount();
  // A Unicode part that does not lie inside the bytes is not kept.
  if (!at(ucDescOffset(), 2 * m)) m = 0;
  uint64_t size = uint64_t{n} + 2 * m + 82;
  if (size > kMaxBytes) return false;
  auto* fresh = new (std::nothrow) unsigned char[size]();
  if (!fresh) return false;
  VekZEndianBig::Set(fresh, n);
  copyOut(fresh + n + 4, oldN + 4, 4);  // language code
  VekZEndianBig::Set(fresh + n + 8, static_cast<uint32_t>(m));
  copyOut(fresh + n + 12, oldN + 12, 2 * m);
  uint64_t oldSc = oldN + 2 * m + 12, newSc = uint64_t{n} + 2 * m + 12;
  copyOut(fresh + newSc, oldSc, 3);  // code and count
  uint8_t count = fresh[newSc + 2];
  // The count byte comes from the data and may be up to 255, so the copy is held to the 67 bytes
  // reserved in the new buffer.
  if (count) copyOut(fresh + newSc + 3, oldSc + 3, count < 67 ? count : 67);
  install(fresh, size);
  return true;
}

// The counterpart of reAlloc4Desc: the ASCII text is kept and the Unicode units are left zero for
// the caller to write. Failure leaves the old value in place.
bool VekZcmsValueTextDescription::reAlloc4UC(uint32_t m) {
  uint64_t n = getCount();
  // An ASCII part that does not lie inside the bytes is not kept.
  if (!at(4, n)) n = 0;
  uint64_t oldM = n ? GetUCCount() : 0;
  if (!at(n + 12, 2 * oldM)) oldM = 0;
  uint64_t size = n + 2 * uint64_t{m} + 82;
  if (size > kMaxBytes) return false;
  auto* fresh = new (std::nothrow) unsigned char[size]();
  if (!fresh) return false;
  VekZEndianBig::Set(fresh, static_cast<uint32_t>(n));
  if (n) copyOut(fresh + 4, 4, n);
  VekZEndianBig::Set(fresh + n + 8, m);
  copyOut(fresh + n + 4, n + 4, 4);
  uint64_t oldSc = n + 2 * oldM + 12, newSc = n + 2 * uint64_t{m} + 12;
  copyOut(fresh + newSc, oldSc, 3);
  uint8_t count = fresh[newSc + 2];
  if (count) copyOut(fresh + newSc + 3, oldSc + 3, count < 67 ? count : 67);
  install(fresh, size);
  return true;
}

// The stored count includes the terminator, so "abc" gives 4. The text must not point into this
// value's own buffer, which is freed before the copy.
bool VekZcmsValueTextDescription::SetDesc(const char* text) {
  if (!text || !*text) return reAlloc4Desc(0);
  size_t len = strlen(text);
  if (len >= kMaxBytes) return false;
  if (!reAlloc4Desc(static_cast<uint32_t>(len + 1))) return false;
  memcpy(m_pData + 4, text, len + 1);
  return true;
}

// A count of 0 means that units is zero-terminated and is measured here; the terminator is not
// counted or stored. Null or empty units remove the Unicode text.
bool VekZcmsValueTextDescription::SetUniCode(const uint16_t* units, uint32_t count) {
  if (units && count == 0)
    while (units[count]) ++count;
  if (!units || count == 0) return reAlloc4UC(0);
  if (!reAlloc4UC(count)) return false;
  uint64_t base = ucDescOffset();
  for (uint32_t k = 0; k < count; ++k) VekZEndianBig::Set(m_pData + base + 2 * uint64_t{k}, units[k]);
  return true;
}

bool VekZcmsValueTextDescription::SetScript(const char* text) {
  uint32_t count = 0;
  if (text && *text) {
    size_t len = strlen(text) + 1;
    // The count includes the terminator, so at most 66 characters are kept and a longer text is
    // cut.
    count = len > 67 ? 67 : static_cast<uint32_t>(len);
  }
  if (!m_pData && !allocData(0, 0)) return false;
  unsigned char* area = at(scCountOffset(), 68);
  if (!area) {
    // Bytes that end before their ScriptCode part: rebuild them whole first, keeping an
    // ASCII text that lies inside them.
    uint32_t n = getCount();
    const unsigned char* ascii = at(4, n);
    if (!ascii) n = 0;
    // A copy is needed because reAlloc4Desc frees an owned buffer and leaves the ASCII text of the
    // new one zero.
    std::vector<unsigned char> keep(ascii, ascii + n);
    if (!reAlloc4Desc(n)) return false;
    if (n) memcpy(m_pData + 4, keep.data(), n);
    area = at(scCountOffset(), 68);
    if (!area) return false;
  }
  area[0] = static_cast<uint8_t>(count);
  // The whole area is cleared so that no rest of a longer old text remains and the new one is
  // terminated.
  memset(area + 1, 0, 67);
  if (count > 1) memcpy(area + 1, text, count - 1);
  return true;
}

VekZcmsElementText::VekZcmsElementText(unsigned char* data, uint32_t size) {
  if (!data)
    makeOwn(12, VekZcmsSig('t', 'e', 'x', 't'));
  else if (size >= 12)
    take(data, size);
}

const char* VekZcmsElementText::GetText() const { return text(8, m_size); }

void VekZcmsElementText::SetText(const char* t) {
  size_t len = t ? strlen(t) : 0;
  // Text and terminator are rounded up to a multiple of 4: 3 characters give 12 bytes in all, 4
  // characters give 16.
  uint64_t size = 8 + ((uint64_t{len} + 1 + 3) & ~uint64_t{3});
  if (size > kMaxBytes) return;
  auto* fresh = new (std::nothrow) unsigned char[size]();
  if (!fresh) return;
  // The copy is made before the old buffer is freed, so t may be the result of this element's own
  // GetText. When the size or the allocation fails, the old text stays.
  if (len) memcpy(fresh + 8, t, len);
  delete[] Detach(nullptr);
  take(fresh, static_cast<uint32_t>(size));
  SetTagType(VekZcmsSig('t', 'e', 'x', 't'));
}

bool VekZcmsElementText::DumpTo(VekZString& str) const {
  const char* t = GetText();
  str.Format("%s", t ? t : "");
  VekZcmsElement::DumpTo(str);
  return true;
}

VekZcmsElementMultiUnicode::VekZcmsElementMultiUnicode(unsigned char* data, uint32_t size) {
  if (!data)
    makeOwn(16, VekZcmsSig('m', 'l', 'u', 'c'));
  else if (size >= 16)
    take(data, size);
}

uint32_t VekZcmsElementMultiUnicode::GetCount() const { return dword(8); }

uint32_t VekZcmsElementMultiUnicode::GetRecordSize() const { return dword(12); }

// A record holds language (2 bytes), country (2), string length in bytes (4) and string offset
// from the element's start (4). Record 2 starts at 16 + 24 = 40. Null covers both an index past
// the count and a record past the bytes.
const unsigned char* VekZcmsElementMultiUnicode::record(uint32_t i) const {
  if (i >= GetCount()) return nullptr;
  return at(16 + 12 * uint64_t{i}, 12);
}

uint16_t VekZcmsElementMultiUnicode::LanguageCodeOf(uint32_t i) const {
  const unsigned char* r = record(i);
  return r ? VekZEndianBig::GetWORD(r) : 0;
}

uint16_t VekZcmsElementMultiUnicode::CountryCodeOf(uint32_t i) const {
  const unsigned char* r = record(i);
  return r ? VekZEndianBig::GetWORD(r + 2) : 0;
}

uint32_t VekZcmsElementMultiUnicode::LengthOf(uint32_t i) const {
  const unsigned char* r = record(i);
  return r ? VekZEndianBig::GetDWORD(r + 4) : 0;
}

// The caller deletes the result with delete[]. The length is in bytes, and an odd last byte is
// ignored: 5 bytes give 2 units in a zeroed array of 4, which also supplies the terminator. A zero
// length or a string outside the element gives null.
uint16_t* VekZcmsElementMultiUnicode::StringOf(uint32_t i) const {
  const unsigned char* r = record(i);
  if (!r) return nullptr;
  uint32_t len = VekZEndianBig::GetDWORD(r + 4);
  const unsigned char* s = at(VekZEndianBig::GetDWORD(r + 8), len);
  if (len == 0 || !s) return nullptr;
  auto* out = new (std::nothrow) uint16_t[(uint64_t{len} + 2) / 2 + 1]();
  if (!out) return nullptr;
  for (uint32_t k = 0; k + 1 < len; k += 2) out[k / 2] = VekZEndianBig::GetWORD(s + k);
  return out;
}

// The first record with the language decides: if its string cannot be read the result is null,
// though length is already set, and later records are not tried. The length is the record's byte
// count, not units, and stays unchanged without a match.
uint16_t* VekZcmsElementMultiUnicode::GetStringFor(uint16_t language, uint32_t* length) const {
  uint32_t n = GetCount();
  for (uint32_t i = 0; i < n && record(i); ++i) {
    if (LanguageCodeOf(i) != language) continue;
    if (length) *length = LengthOf(i);
    return StringOf(i);
  }
  return nullptr;
}

uint16_t* VekZcmsElementMultiUnicode::GetStringForCountry(uint16_t country, uint32_t* length) const {
  uint32_t n = GetCount();
  // Stopping at the first record outside the bytes keeps a huge declared count from running the
  // loop on.
  for (uint32_t i = 0; i < n && record(i); ++i) {
    if (CountryCodeOf(i) != country) continue;
    if (length) *length = LengthOf(i);
    return StringOf(i);
  }
  return nullptr;
}

/*
 * Decodes description texts and profile sequences in place: an element takes the tag's bytes, and
 * the value object inside it points 8 bytes in, past the type header. A sequence is walked from
 * front to back, since the place of a structure follows only from the sizes of the descriptions
 * before it. Once a description is changed (m_owned), size and output come from its own buffer
 * instead of the tag. Both element destructors let go of the values first, while the bytes they
 * point into still exist; the base class frees those bytes afterwards.
 */
#include "VekZcmsDesc.h"

#include <cstring>
#include <new>
#include <string>

#include "VekZEndian.h"
#include "VekZString.h"
#include "VekZcmsDump.h"

VekZcmsElementTxtDesc::VekZcmsElementTxtDesc(unsigned char* data, uint32_t size) {
  if (data && size > 15) {
    take(data, size);
    m_description.AttachData(m_pData + 8, size - 8);
  }
}

VekZcmsElementTxtDesc::~VekZcmsElementTxtDesc() { m_description.purgeData(); }

uint32_t VekZcmsElementTxtDesc::GetSize() const {
  if (!m_description.m_owned) return m_size;
  uint64_t n = 8 + uint64_t{m_description.TotalBytes()};
  return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

bool VekZcmsElementTxtDesc::WriteNativeData(unsigned char* dest, uint32_t capacity) const {
  if (!m_description.m_owned) return VekZcmsElement::WriteNativeData(dest, capacity);
  uint32_t size = GetSize();
  if (capacity < size) return false;
  // The tag's first 8 bytes are kept as they were, reserved bytes included; without a tag the
  // header is built from zeros and the signature.
  if (m_pData && m_size >= 8) {
    memcpy(dest, m_pData, 8);
  } else {
    memset(dest, 0, 8);
    VekZEndianBig::Set(dest, VekZcmsSig('d', 'e', 's', 'c'));
  }
  memcpy(dest + 8, m_description.m_pData, size - 8);
  return true;
}

bool VekZcmsElementTxtDesc::DumpTo(VekZString& str) const {
  const char* ascii = m_description.ReferDesc();
  std::string body;
  {
    VekZcmsStCLocale c;
    VekZcmsAppendf(body, "%d bytes\r\n%s\r\nUnicode LangCode=%08lX length=%d\r\nScript code=%08lX length=%d\r\n",
                   static_cast<int>(m_description.TotalBytes()), ascii ? ascii : "",
                   static_cast<unsigned long>(m_description.GetUCLangCode()),
                   static_cast<int>(m_description.GetUCCount()), static_cast<unsigned long>(m_description.GetScCode()),
                   static_cast<int>(m_description.GetScCount()));
  }
  str = body.c_str();
  VekZcmsElement::DumpTo(str);
  return true;
}

VekZcmsValueDescStruct::VekZcmsValueDescStruct(unsigned char* data, uint64_t limit, uint64_t offsetInTag)
    : m_pData(nullptr), m_pMfgDesc(nullptr), m_pModelDesc(nullptr), m_limit(0), m_offsetInTag(offsetInTag),
      m_modelOffset(0) {
  if (!data || limit < 20) return;
  m_pData = data;
  m_limit = limit;
  m_pMfgDesc = descAt(20);
  if (!m_pMfgDesc) return;
  // 28 is the 20-byte head plus the 8-byte type header, which a description's TotalBytes leaves
  // out. The probe is 0 because the model's 'desc' type itself comes next.
  m_modelOffset = next(28 + uint64_t{m_pMfgDesc->TotalBytes()}, 0);
  m_pModelDesc = descAt(m_modelOffset);
}

VekZcmsValueDescStruct::~VekZcmsValueDescStruct() {
  delete m_pMfgDesc;
  delete m_pModelDesc;
}

bool VekZcmsValueDescStruct::isDescAt(uint64_t offset) const {
  // The offset is compared first so that the subtraction cannot wrap. Asking for 12 bytes leaves
  // descAt at least 4 bytes of content behind the 8-byte type header.
  return offset <= m_limit && m_limit - offset >= 12 &&
         VekZEndianBig::GetDWORD(m_pData + offset) == VekZcmsSig('d', 'e', 's', 'c');
}

VekZcmsValueTextDescription* VekZcmsValueDescStruct::descAt(uint64_t offset) const {
  if (!isDescAt(offset)) return nullptr;
  uint64_t rest = m_limit - offset - 8;
  return new (std::nothrow)
      VekZcmsValueTextDescription(m_pData + offset + 8, rest > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(rest));
}

uint64_t VekZcmsValueDescStruct::next(uint64_t end, uint64_t probe) const {
  // Example: in a structure at tag offset 12, a manufacturer description ending at 118 lies at tag
  // position 130, so pad is 2. The result is 120 only when no 'desc' type starts at 118, both
  // bytes between are zero and one starts at 120; otherwise it is 118.
  uint64_t pad = (4 - ((m_offsetInTag + end) & 3)) & 3;
  if (pad == 0 || end > m_limit || m_limit - end < pad || isDescAt(end + probe)) return end;
  for (uint64_t k = 0; k < pad; ++k)
    if (m_pData[end + k] != 0) return end;
  return isDescAt(end + pad + probe) ? end + pad : end;
}

uint32_t VekZcmsValueDescStruct::TotalBytes() const {
  if (!IsValid()) return 0;
  // The probe is 20 because a following structure has its first 'desc' type behind a 20-byte head.
  // With no structure behind, the end is returned without padding.
  uint64_t t = next(m_modelOffset + 8 + uint64_t{m_pModelDesc->TotalBytes()}, 20);
  return t > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(t);
}

uint32_t VekZcmsValueDescStruct::MfgSig() const { return IsValid() ? VekZEndianBig::GetDWORD(m_pData) : 0; }
uint32_t VekZcmsValueDescStruct::ModelSig() const { return IsValid() ? VekZEndianBig::GetDWORD(m_pData + 4) : 0; }
uint32_t VekZcmsValueDescStruct::AttribH() const { return IsValid() ? VekZEndianBig::GetDWORD(m_pData + 8) : 0; }
uint32_t VekZcmsValueDescStruct::AttribL() const { return IsValid() ? VekZEndianBig::GetDWORD(m_pData + 12) : 0; }
uint32_t VekZcmsValueDescStruct::TechSig() const {
  return IsValid() ? VekZEndianBig::GetDWORD(m_pData + 16) : 0xFFFFFFFFu;
}

VekZcmsValueProfileSequenceDesc::VekZcmsValueProfileSequenceDesc(unsigned char* data, uint32_t limit)
    : m_pData(nullptr), m_ppDescs(nullptr), m_limit(0), m_made(0) {
  // AttachData starts with purge, which deletes through these members, so they must be null and 0
  // by now.
  AttachData(data, limit);
}

VekZcmsValueProfileSequenceDesc::~VekZcmsValueProfileSequenceDesc() { purge(); }

void VekZcmsValueProfileSequenceDesc::purge() {
  for (uint32_t i = 0; i < m_made; ++i) delete m_ppDescs[i];
  delete[] m_ppDescs;
  m_ppDescs = nullptr;
  m_made = 0;
  m_pData = nullptr;
  m_limit = 0;
}

uint32_t VekZcmsValueProfileSequenceDesc::getCount() const {
  return m_pData && m_limit >= 4 ? VekZEndianBig::GetDWORD(m_pData) : 0;
}

uint32_t VekZcmsValueProfileSequenceDesc::AttachData(unsigned char* data, uint32_t limit) {
  purge();
  m_pData = data;
  m_limit = data ? limit : 0;
  uint32_t count = getCount();
  if (!m_pData || count == 0) return 0;
  // No more structures than 20-byte heads fit in the bytes.
  uint64_t room = (uint64_t{m_limit} - 4) / 20;
  // With a limit of 244 the room is 12, so even a written count of 4 billion allocates just 12
  // slots.
  uint64_t slots = count < room ? count : room;
  if (slots == 0) slots = 1;
  m_ppDescs = new (std::nothrow) VekZcmsValueDescStruct*[slots]();
  if (!m_ppDescs) return 0;
  uint64_t pos = 4;
  for (uint64_t i = 0; i < slots && pos < m_limit; ++i) {
    // pos counts from byte 8 of the tag, so 8 is added to give the tag offset that the padding
    // depends on.
    auto* s = new (std::nothrow) VekZcmsValueDescStruct(m_pData + pos, m_limit - pos, 8 + pos);
    if (!s) break;
    // A structure that is not whole is still stored and counted before the loop ends, so the last
    // one made can answer false to IsValid.
    m_ppDescs[m_made++] = s;
    if (!s->IsValid()) break;
    pos += s->TotalBytes();
  }
  return m_made;
}

VekZcmsValueDescStruct* VekZcmsValueProfileSequenceDesc::GetDesc(uint32_t index) const {
  if (!IsValid() || index >= getCount() || index >= m_made) return nullptr;
  return m_ppDescs[index];
}

VekZcmsElementProfileSequenceDesc::VekZcmsElementProfileSequenceDesc(unsigned char* data, uint32_t size) {
  if (data && size > 16) {
    take(data, size);
    m_sequence.AttachData(m_pData + 8, size - 8);
  }
}

VekZcmsElementProfileSequenceDesc::~VekZcmsElementProfileSequenceDesc() { m_sequence.AttachData(nullptr, 0); }

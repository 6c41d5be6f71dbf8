/*
 * Implements the tag types whose fields lie at offsets that are fixed or follow from counts in the
 * tag. The constructors check the size and decide whether the bytes are taken; for the wrong size,
 * some classes make a zeroed tag of their own and others stay empty. Setters write straight into
 * the held bytes, so the base class's WriteNativeData puts out the changes without a separate
 * encoding step. Where a count from the tag sets the position, the read is checked against the
 * bytes as well as against the count.
 */
#include "VekZcmsElementsFixed.h"

#include <cstring>
#include <string>

#include "VekZEndian.h"
#include "VekZString.h"
#include "VekZcmsDump.h"

namespace {


// The highest byte comes first, as in the tag: 0x58595A20 gives "XYZ ". Zero bytes stay in the
// string, whose length is 4 in every case.
std::string FourChars(uint32_t t) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(t >> (24 - 8 * i));
  return s;
}

}  // namespace

// ---- XYZ ----

VekZcmsElementXYZ::VekZcmsElementXYZ(unsigned char* data, uint32_t size) {
  // 20 bytes are the 8-byte header and three 4-byte numbers. Bytes of another size are refused and
  // the element stays empty, unlike null, which gives a zeroed tag.
  if (!data)
    makeOwn(20, VekZcmsSig('X', 'Y', 'Z', ' '));
  else if (size == 20)
    take(data, size);
}

// Lays the number type over the tag's bytes, so the setters change the tag itself. An empty
// element gives null: the getters then answer 0.0 and the setters do nothing.
VekZcmsXYZNumber* VekZcmsElementXYZ::data() const {
  return m_pData && m_size >= 20 ? reinterpret_cast<VekZcmsXYZNumber*>(m_pData + 8) : nullptr;
}

double VekZcmsElementXYZ::X() const { return data() ? data()->GetX() : 0.0; }
double VekZcmsElementXYZ::Y() const { return data() ? data()->GetY() : 0.0; }
double VekZcmsElementXYZ::Z() const { return data() ? data()->GetZ() : 0.0; }
uint32_t VekZcmsElementXYZ::Xdirect() const { return dword(8); }
uint32_t VekZcmsElementXYZ::Ydirect() const { return dword(12); }
uint32_t VekZcmsElementXYZ::Zdirect() const { return dword(16); }
void VekZcmsElementXYZ::SetX(double v) {
  if (data()) data()->SetX(v);
}
void VekZcmsElementXYZ::SetY(double v) {
  if (data()) data()->SetY(v);
}
void VekZcmsElementXYZ::SetZ(double v) {
  if (data()) data()->SetZ(v);
}
void VekZcmsElementXYZ::SetXdirect(uint32_t v) {
  if (data()) data()->SetXDirect(v);
}
void VekZcmsElementXYZ::SetYdirect(uint32_t v) {
  if (data()) data()->SetYDirect(v);
}
void VekZcmsElementXYZ::SetZdirect(uint32_t v) {
  if (data()) data()->SetZDirect(v);
}

VekZcmsElementXYZ& VekZcmsElementXYZ::operator=(const VekZcmsXYZNumber& xyz) {
  // The 12 bytes are copied without conversion, so the number must hold its fields in the same
  // form as the tag does.
  if (data()) memcpy(data(), &xyz, 12);
  return *this;
}

bool VekZcmsElementXYZ::DumpTo(VekZString& str) const {
  std::string body;
  {
    VekZcmsStCLocale c;
    VekZcmsAppendf(body, "X=%f\r\nY=%f\r\nZ=%f", X(), Y(), Z());
  }
  // The detail has to be in str before the base call, which puts its type line in front. The base
  // call answers false, so its result is dropped.
  str = body.c_str();
  VekZcmsElement::DumpTo(str);
  return true;
}

// ---- view ----

VekZcmsElementView::VekZcmsElementView(unsigned char* data, uint32_t size) {
  // 36 is the 8-byte header, two 12-byte XYZ numbers at 8 and 20 and a 4-byte field at 32. Bytes
  // of another size stay with the caller and the element works on its own zeroed tag.
  if (data && size == 36)
    take(data, size);
  else
    makeOwn(36, VekZcmsSig('v', 'i', 'e', 'w'));
}

VekZcmsXYZNumber* VekZcmsElementView::Iluminant() const {
  // Testing the pointer is enough, without the size: the constructor leaves this element with
  // either 36 bytes or, when memory cannot be had, none.
  return m_pData ? reinterpret_cast<VekZcmsXYZNumber*>(m_pData + 8) : nullptr;
}

VekZcmsXYZNumber* VekZcmsElementView::Surround() const {
  return m_pData ? reinterpret_cast<VekZcmsXYZNumber*>(m_pData + 20) : nullptr;
}

void VekZcmsElementView::SetIluminant(const VekZcmsXYZNumber& xyz) {
  if (m_pData) memcpy(m_pData + 8, &xyz, 12);
}

void VekZcmsElementView::SetSurround(const VekZcmsXYZNumber& xyz) {
  if (m_pData) memcpy(m_pData + 20, &xyz, 12);
}

void VekZcmsElementView::SetStdIluminant(icIlluminant v) {
  if (m_pData) VekZEndianBig::Set(m_pData + 32, v);
}

bool VekZcmsElementView::DumpTo(VekZString& str) const {
  // The local number takes the place of a missing field, so the formatting below needs no null
  // tests.
  VekZcmsXYZNumber zero, *il = Iluminant(), *su = Surround();
  if (!il) il = &zero;
  if (!su) su = &zero;
  std::string body;
  {
    VekZcmsStCLocale c;
    VekZcmsAppendf(body, "Iluminant : X=%f Y=%f Z=%f\r\nSurround :  X=%f Y=%f Z=%f\r\nStdIluminant =%d", il->GetX(),
                   il->GetY(), il->GetZ(), su->GetX(), su->GetY(), su->GetZ(), static_cast<int>(StdIluminant()));
  }
  str = body.c_str();
  VekZcmsElement::DumpTo(str);
  return true;
}

// ---- meas ----

VekZcmsElementMeasurement::VekZcmsElementMeasurement(unsigned char* data, uint32_t size) {
  // The 36 bytes are the 8-byte header, the observer at 8, the backing XYZ number at 12, the
  // geometry at 24, the flare at 28 and the illuminant at 32.
  if (data && size == 36)
    take(data, size);
  else
    makeOwn(36, VekZcmsSig('m', 'e', 'a', 's'));
}

VekZcmsXYZNumber* VekZcmsElementMeasurement::Backing() const {
  return m_pData ? reinterpret_cast<VekZcmsXYZNumber*>(m_pData + 12) : nullptr;
}

void VekZcmsElementMeasurement::SetStdObserver(icStandardObserver v) {
  if (m_pData) VekZEndianBig::Set(m_pData + 8, v);
}
void VekZcmsElementMeasurement::SetBacking(const VekZcmsXYZNumber& xyz) {
  if (m_pData) memcpy(m_pData + 12, &xyz, 12);
}
void VekZcmsElementMeasurement::SetGeometry(icMeasurementGeometry v) {
  if (m_pData) VekZEndianBig::Set(m_pData + 24, v);
}
void VekZcmsElementMeasurement::SetFlare(uint32_t raw) {
  // The value is stored as given, with no fixed-point conversion; the dump likewise prints the
  // flare as a plain integer.
  if (m_pData) VekZEndianBig::Set(m_pData + 28, raw);
}
void VekZcmsElementMeasurement::SetIlluminant(icIlluminant v) {
  if (m_pData) VekZEndianBig::Set(m_pData + 32, v);
}

bool VekZcmsElementMeasurement::DumpTo(VekZString& str) const {
  VekZcmsXYZNumber zero, *b = Backing();
  if (!b) b = &zero;
  std::string body;
  {
    VekZcmsStCLocale c;
    VekZcmsAppendf(body, "StdObserver=%d\r\nBacking :  X=%f Y=%f Z=%f\r\nGeometry=%d\r\nFlare=%d\r\nIlluminant=%d",
                   static_cast<int>(StdObserver()), b->GetX(), b->GetY(), b->GetZ(), static_cast<int>(Geometry()),
                   static_cast<int>(Flare()), static_cast<int>(Illuminant()));
  }
  str = body.c_str();
  VekZcmsElement::DumpTo(str);
  return true;
}

// ---- sig ----

VekZcmsElementSignature::VekZcmsElementSignature(unsigned char* data, uint32_t size) {
  // 12 bytes are the 8-byte header and the 4-byte signature. For another size the element holds
  // its own tag with signature 0.
  if (data && size == 12)
    take(data, size);
  else
    makeOwn(12, VekZcmsSig('s', 'i', 'g', ' '));
}

void VekZcmsElementSignature::SetSignature(uint32_t v) {
  if (m_pData) VekZEndianBig::Set(m_pData + 8, v);
}

bool VekZcmsElementSignature::DumpTo(VekZString& str) const {
  std::string body = "Signature=[" + FourChars(GetSignature()) + "]";
  // The four characters are written as they are, zero bytes included.
  VekZString s;
  // Going through c_str, as the other dumps do, would end the text at the first zero byte: for
  // signature 0 just the 11 characters of "Signature=[" would remain out of 16.
  char* p = s.GetBufferSetLength(static_cast<int32_t>(body.size()));
  memcpy(p, body.data(), body.size());
  str = s;
  VekZcmsElement::DumpTo(str);
  return true;
}

// ---- dtim ----

VekZcmsElementDateTime::VekZcmsElementDateTime(unsigned char* data, uint32_t size) {
  // 20 bytes are the 8-byte header and a 12-byte date and time, which the methods below copy as
  // one block.
  if (data && size == 20)
    take(data, size);
  else
    makeOwn(20, VekZcmsSig('d', 't', 'i', 'm'));
}

VekZcmsElementDateTime::VekZcmsElementDateTime(const VekZcmsElementDateTime& other) : VekZcmsElement() {
  // The base class cannot be copied, so the copy gets a tag of its own with a fresh header, and
  // just the 12 content bytes are taken over. Copying from an empty element leaves them zero.
  makeOwn(20, VekZcmsSig('d', 't', 'i', 'm'));
  if (m_pData && other.m_pData) memcpy(m_pData + 8, other.m_pData + 8, 12);
}

VekZcmsElementDateTime& VekZcmsElementDateTime::operator=(const VekZcmsElementDateTime& other) {
  // Nothing is allocated here: when either side is empty, the target stays as it is.
  if (this != &other && m_pData && other.m_pData) memcpy(m_pData + 8, other.m_pData + 8, 12);
  return *this;
}

VekZcmsValueDateTime* VekZcmsElementDateTime::data() const {
  return m_pData ? reinterpret_cast<VekZcmsValueDateTime*>(m_pData + 8) : nullptr;
}

void VekZcmsElementDateTime::setWord(uint32_t offset, uint16_t v) {
  // The offset counts from the start of the tag, so the content begins at 8. A word that does not
  // lie wholly inside the bytes is ignored.
  if (unsigned char* p = at(offset, 2)) VekZEndianBig::Set(p, v);
}

void VekZcmsElementDateTime::SetDateTime(const VekZcmsValueDateTime& dt) {
  if (m_pData) memcpy(m_pData + 8, &dt, 12);
}

// ---- scrn ----

VekZcmsElementScreening::VekZcmsElementScreening(unsigned char* data, uint32_t size) {
  if (data && size > 28) take(data, size);
}

const unsigned char* VekZcmsElementScreening::ScreeningData(uint32_t index) const {
  // The channel count comes from the tag and may promise more than the bytes hold, so at checks
  // the record too. Index 1 needs bytes 28 to 39; the 64-bit product keeps a large index from
  // wrapping to a small offset.
  if (index >= Channels()) return nullptr;
  return at(16 + 12 * uint64_t{index}, 12);
}

// ---- bfd ----

VekZcmsElementUcrBg::VekZcmsElementUcrBg(unsigned char* data, uint32_t size) {
  if (data && size > 16) take(data, size);
}

uint16_t VekZcmsElementUcrBg::GetUcr(uint32_t index) const {
  // The values start at 12, so index 2 is read at 16. Both an index past the count and a value
  // past the end of the bytes give 0.
  return index < _GetUcrNum() ? word(12 + 2 * uint64_t{index}) : 0;
}

uint16_t VekZcmsElementUcrBg::GetBg(uint32_t index) const {
  return index < GetBgNum() ? word(bgCountOffset() + 4 + 2 * uint64_t{index}) : 0;
}

const char* VekZcmsElementUcrBg::GetDescription() const {
  // The text starts right behind the last Bg value. The maximum sets no limit of its own, as text
  // cuts it to the bytes that remain; without a closing zero there the result is null.
  return text(bgCountOffset() + 4 + 2 * uint64_t{GetBgNum()}, UINT64_MAX);
}

// ---- crdi ----

VekZcmsElementCrdInfo::VekZcmsElementCrdInfo(unsigned char* data, uint32_t size) : m_pCrdName{} {
  // 28 bytes are the header and five 4-byte lengths, the least that five empty names take.
  if (!data || size < 28) return;
  take(data, size);
  // The first name has its length at 8 and its text at 12, and is stepped over here. If that
  // length is 5, the next record starts at 17; with a length of 6 it ends at 27, where the one
  // after begins, without alignment.
  uint64_t pos = 12 + uint64_t{dword(8)};
  for (int i = 0; i < 4; ++i) {
    const unsigned char* count = at(pos, 4);
    if (!count) break;
    uint64_t len = VekZEndianBig::GetDWORD(count);
    if (!at(pos + 4, len)) break;  // a record that passes the end and the ones behind it are null
    // The pointer is to the 4-byte length, not to the text behind it, and the text is not checked
    // for a closing zero, so a reader has to go by the length.
    m_pCrdName[i] = m_pData + pos;
    pos += 4 + len;
  }
}

const unsigned char* VekZcmsElementCrdInfo::Name(uint32_t intent) const {
  return intent > 3 ? nullptr : m_pCrdName[intent];
}

// ---- ncl2 ----

VekZcmsElementNamedColor2::VekZcmsElementNamedColor2(unsigned char* data, uint32_t size) {
  if (data && size > 88) take(data, size);
}

const char* VekZcmsElementNamedColor2::name32(const unsigned char* p) const {
  // A missing field and one without a zero in its 32 bytes both give an empty string, so callers
  // get no null and cannot read past the field.
  if (!p || !memchr(p, 0, 32)) return "";
  return reinterpret_cast<const char*>(p);
}

const char* VekZcmsElementNamedColor2::Prefix() const { return name32(at(20, 32)); }

const char* VekZcmsElementNamedColor2::Suffix() const { return name32(at(52, 32)); }

const unsigned char* VekZcmsElementNamedColor2::topOf(uint32_t index) const {
  if (index >= GetCount()) return nullptr;
  uint64_t each = entryBytes();
  // The check covers the entry as a whole, and the callers then read inside it without another
  // one. entryBytes must therefore span the 32-byte name, the three PCS words at 32 to 37 and the
  // device words from 38 on.
  return at(84 + index * each, each);
}

const char* VekZcmsElementNamedColor2::ColorName(uint32_t index) const { return name32(topOf(index)); }

uint16_t VekZcmsElementNamedColor2::PCSCoords(uint32_t index, uint32_t coordinate) const {
  const unsigned char* e = topOf(index);
  if (!e || coordinate >= 3) return 0;
  return VekZEndianBig::GetWORD(e + 32 + 2 * coordinate);
}

uint16_t VekZcmsElementNamedColor2::DeviceCoords(uint32_t index, uint32_t coordinate) const {
  const unsigned char* e = topOf(index);
  // The tag's own device coordinate count is the limit. With four of them, coordinate 3 is read at
  // 44 within the entry and coordinate 4 gives 0.
  if (!e || coordinate >= GetDeviceCoordinates()) return 0;
  return VekZEndianBig::GetWORD(e + 38 + 2 * uint64_t{coordinate});
}

/*
 * Keeps both records as plain byte arrays: numbers pass through VekZEndianBig at a fixed offset on
 * every access, so no decoded copy can fall out of step with the bytes. Date, illuminant and
 * profile ID are copied as raw blocks, so they must already be in file byte order.
 */
#include "VekZcmsProfileHead.h"

#include <cstring>

#include "VekZEndian.h"

VekZcmsProfileHead::VekZcmsProfileHead() { init(); }

// Non-null bytes must be readable for 128 bytes; they are taken as they are, without a check of
// size or signature.
VekZcmsProfileHead::VekZcmsProfileHead(const void* bytes) {
  if (bytes)
    memcpy(m_bytes, bytes, sizeof m_bytes);
  else
    init();
}

void VekZcmsProfileHead::init() {
  // Clearing comes first, or it would wipe the two fields set next.
  memset(m_bytes, 0, sizeof m_bytes);
  SetSize(128);
  SetMagic(VekZcmsSig('a', 'c', 's', 'p'));
}

uint32_t VekZcmsProfileHead::get(int offset) const { return VekZEndianBig::GetDWORD(m_bytes + offset); }

void VekZcmsProfileHead::set(int offset, uint32_t v) { VekZEndianBig::Set(m_bytes + offset, v); }

void VekZcmsProfileHead::SetDate(const VekZcmsValueDateTime& d) { memcpy(m_bytes + 24, &d, 12); }

void VekZcmsProfileHead::MakeCurrentLocalTime() { Date().MakeCurrentLocalTime(); }

void VekZcmsProfileHead::SetIlluminant(const VekZcmsXYZNumber& xyz) { memcpy(m_bytes + 68, &xyz, 12); }

void VekZcmsProfileHead::SetProfileID(const uint8_t id[16]) { memcpy(m_bytes + 84, id, 16); }

VekZcmsValueTag::VekZcmsValueTag(icTagSignature sig) {
  memset(m_bytes, 0, sizeof m_bytes);
  Signature(sig);
}

icTagSignature VekZcmsValueTag::Signature() const { return VekZEndianBig::GetDWORD(m_bytes); }
uint32_t VekZcmsValueTag::Offset() const { return VekZEndianBig::GetDWORD(m_bytes + 4); }
uint32_t VekZcmsValueTag::Size() const { return VekZEndianBig::GetDWORD(m_bytes + 8); }
void VekZcmsValueTag::Signature(icTagSignature v) { VekZEndianBig::Set(m_bytes, v); }
void VekZcmsValueTag::Offset(uint32_t v) { VekZEndianBig::Set(m_bytes + 4, v); }
void VekZcmsValueTag::Size(uint32_t v) { VekZEndianBig::Set(m_bytes + 8, v); }

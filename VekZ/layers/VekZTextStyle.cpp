/*
 * Keeps a text style's fields, stores and reloads them, and supplies the byte tables that decide
 * where double-byte characters begin. The setters return the style so that calls can be chained.
 * Serialize and Reconstruction walk the same fields in the same order and stop at the first
 * non-zero status. The Shift-JIS table is computed at compile time, and GetTextEncode hands out
 * the shared encoder that exposes it.
 */
#include "VekZTextStyle.h"

#include <array>

#include "VekZStorage.h"

VekZTextStyle::VekZTextStyle(const VekZTextStyle& other) { *this = other; }

// During construction the virtual call reaches this class's Reconstruction, so a derived class has
// to read its own extra fields in its own constructor.
VekZTextStyle::VekZTextStyle(VekZStorage& storage) { Reconstruction(storage); }

VekZTextStyle& VekZTextStyle::InitializeMembers() {
  m_Point = 0;
  m_StyleBits = 0;
  m_Red = m_Green = m_Blue = 0;
  return *this;
}

VekZTextStyle& VekZTextStyle::SetFontName(const char* name) {
  m_FontName = name;
  return *this;
}

VekZTextStyle& VekZTextStyle::SetPoint(uint32_t point) {
  m_Point = point;
  return *this;
}

VekZTextStyle& VekZTextStyle::SetStyleBits(uint32_t bits) {
  m_StyleBits = bits;
  return *this;
}

VekZTextStyle& VekZTextStyle::SetColor_Red(uint16_t red) {
  m_Red = red;
  return *this;
}

VekZTextStyle& VekZTextStyle::SetColor_Green(uint16_t green) {
  m_Green = green;
  return *this;
}

VekZTextStyle& VekZTextStyle::SetColor_Blue(uint16_t blue) {
  m_Blue = blue;
  return *this;
}

VekZTextStyle& VekZTextStyle::SetBit(uint32_t bit, uint8_t on) {
  // Bits outside the mask survive: 0x05 with bit 0x01 off gives 0x04, and on again gives 0x05.
  m_StyleBits = on ? (m_StyleBits | bit) : (m_StyleBits & ~bit);
  return *this;
}

VekZTextStyle& VekZTextStyle::operator=(const VekZTextStyle& other) {
  if (this == &other) return *this;
  m_FontName = other.m_FontName;
  m_Point = other.m_Point;
  m_StyleBits = other.m_StyleBits;
  m_Red = other.m_Red;
  m_Green = other.m_Green;
  m_Blue = other.m_Blue;
  return *this;
}

bool VekZTextStyle::operator==(const VekZTextStyle& other) const {
  return m_FontName == other.m_FontName && m_Point == other.m_Point && m_StyleBits == other.m_StyleBits &&
         m_Red == other.m_Red && m_Green == other.m_Green && m_Blue == other.m_Blue;
}

int16_t VekZTextStyle::Serialize(VekZStorage& storage) const {
  // No field carries a tag, so the order here must match Reconstruction exactly. A style named
  // "Held" takes 4 + 4 + 4 + 4 + 6 = 22 bytes.
  int16_t status = storage.Write_CString(m_FontName);
  if (status == 0) status = storage.Write_INT32U(m_Point);
  if (status == 0) status = storage.Write_INT32U(m_StyleBits);
  if (status == 0) status = storage.Write_INT16U(m_Red);
  if (status == 0) status = storage.Write_INT16U(m_Green);
  if (status == 0) status = storage.Write_INT16U(m_Blue);
  return status;
}

int16_t VekZTextStyle::Reconstruction(VekZStorage& storage) {
  // Read whole into a scratch style, so that damaged bytes leave this one as it was.
  VekZTextStyle read;
  int16_t status = storage.Read_CString(read.m_FontName);
  if (status == 0) status = storage.Read_INT32U(&read.m_Point);
  if (status == 0) status = storage.Read_INT32U(&read.m_StyleBits);
  if (status == 0) status = storage.Read_INT16U(&read.m_Red);
  if (status == 0) status = storage.Read_INT16U(&read.m_Green);
  if (status == 0) status = storage.Read_INT16U(&read.m_Blue);
  if (status == 0) *this = read;
  return status;
}

namespace {

constexpr std::array<uint8_t, 256> SjisTable() {
  std::array<uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    uint8_t v = 0;
    // Each lead byte may also be a trail byte, so it gets both bits: 0x81 gives 3. The next branch
    // covers the remaining trail bytes: 0x41 gives 2, while 0x20 gives 0. CharBytes therefore
    // takes 0x81 0x41 as one character but 0x81 0x20 as two.
    if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) {
      v = VekZTextEncode::LEAD_BYTE | VekZTextEncode::TRAIL_BYTE;
    } else if ((b >= 0x40 && b <= 0x7E) || b == 0x80 || (b >= 0xA0 && b <= 0xDF)) {
      v = VekZTextEncode::TRAIL_BYTE;
    }
    table[static_cast<size_t>(b)] = v;
  }
  return table;
}

constexpr std::array<uint8_t, 256> kSjis = SjisTable();

// The shared encoders live from static initialisation to exit; runs only point at them.
const VekZTextEncode g_Encode_base;
const VekZTextEncode_SJIS g_Encode_sjis;

}  // namespace

// With no lead bit set anywhere, CharBytes returns 1 whatever the bytes are.
const uint8_t VekZTextEncode::ms_table[256] = {};

// Expands to 16 consecutive entries; the rows below must stay in ascending order so that each
// index equals its byte value.
#define VEKZ_SJIS_ROW(r)                                                                                      \
  kSjis[(r) + 0], kSjis[(r) + 1], kSjis[(r) + 2], kSjis[(r) + 3], kSjis[(r) + 4], kSjis[(r) + 5],             \
      kSjis[(r) + 6], kSjis[(r) + 7], kSjis[(r) + 8], kSjis[(r) + 9], kSjis[(r) + 10], kSjis[(r) + 11],       \
      kSjis[(r) + 12], kSjis[(r) + 13], kSjis[(r) + 14], kSjis[(r) + 15]
const uint8_t VekZTextEncode_SJIS::ms_table[256] = {
    VEKZ_SJIS_ROW(0x00), VEKZ_SJIS_ROW(0x10), VEKZ_SJIS_ROW(0x20), VEKZ_SJIS_ROW(0x30),
    VEKZ_SJIS_ROW(0x40), VEKZ_SJIS_ROW(0x50), VEKZ_SJIS_ROW(0x60), VEKZ_SJIS_ROW(0x70),
    VEKZ_SJIS_ROW(0x80), VEKZ_SJIS_ROW(0x90), VEKZ_SJIS_ROW(0xA0), VEKZ_SJIS_ROW(0xB0),
    VEKZ_SJIS_ROW(0xC0), VEKZ_SJIS_ROW(0xD0), VEKZ_SJIS_ROW(0xE0), VEKZ_SJIS_ROW(0xF0),
};
#undef VEKZ_SJIS_ROW

const VekZTextEncode* VekZTextEncode::GetTextEncode(int32_t type) {
  switch (type) {
    case ENCODE_DEFAULT:
    // Type 0 does not survive a round trip: the encoder returned for it reports ENCODE_SJIS from
    // GetEncodeType.
    case ENCODE_SJIS:
      return &g_Encode_sjis;
    case ENCODE_SINGLE_BYTE:
      return &g_Encode_base;
    default:
      return nullptr;
  }
}

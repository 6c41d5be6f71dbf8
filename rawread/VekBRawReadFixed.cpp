/*
 * Reads raw formats whose frame size and row layout are set by the reader class, not parsed from a
 * header. The base class runs the sequence and the format classes fill in its steps: Open
 * prepares, asks for the size and allocates, then each ReadLine fetches a row and decodes it into
 * the line buffer. A row arrives either in a separate raw buffer or directly in the line buffer,
 * where it is decoded in place. The line counter is shared state, since some formats choose black
 * levels or file positions by it.
 */
#include "VekBRawReadFixed.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vekbrawfixed {

// The largest buffer a reader sizes from a width: every byte count a storage read takes is
// a signed 32-bit value.
constexpr int64_t kMaxBufferBytes = INT32_MAX;

}  // namespace vekbrawfixed

// The caller owns the new reader. Codes 72 and 73 share one class, as do 100 and 101; an unknown
// code gives null.
VekBRawReadFixedLayout* VekBRawReadFixedLayout::NewForFormat(int32_t code) {
  switch (code) {
    case 21: return new VekBRawReadNikonD1;
    case 30: return new VekBRawReadFuji;
    case 41: return new VekBRawReadVelmor1;
    case 50: return new VekBRawReadMamiya;
    case 60: return new VekBRawReadOlympus;
    case 72:
    case 73: return new VekBRawReadKyocera16;
    case 80: return new VekBRawReadSanyo;
    case 90: return new VekBRawReadCheez;
    case 100:
    case 101: return new VekBRawReadChinon;
    case 200: return new VekBRawReadPanasonic0;
    case 1000: return new VekBRawReadRGB;
    default: return nullptr;
  }
}

VekBRawReadFixedLayout::~VekBRawReadFixedLayout() {
  FreeBuffers();
  InvalidStorage();
}

void VekBRawReadFixedLayout::FreeBuffers() {
  delete[] m_LineBuf;
  m_LineBuf = nullptr;
  delete[] m_RawBuf;
  m_RawBuf = nullptr;
}

int16_t VekBRawReadFixedLayout::Open(VekZStorage* storage, int32_t* width, int32_t* height, const _VEKZRECT* trim,
                                     int32_t* offsetX, int32_t* offsetY) {
  if (trim != nullptr) return -1;
  if (offsetX != nullptr) *offsetX = 0;
  if (offsetY != nullptr) *offsetY = 0;
  if (IsValidStorage()) Close();
  AttachStorage(storage);
  if (!IsValidStorage()) return -1;
  const int32_t first = FirstRowOffset();
  // A negative offset means that the storage stays where it is.
  if (first >= 0 && SeekStorage(first, STORAGE_FROM_BEGIN) != 0) {
    Close();
    return -1;
  }
  // Has to run before GetSize: a format may derive its size from what it gathers here, as the
  // Cheez reader does with the file length.
  int16_t status = BeforeSize();
  if (status == 0) status = GetSize(width, height);
  if (status != 0) {
    Close();
    return status;
  }
  if (m_Width < 1 || m_Height < 1) {
    Close();
    return -1;
  }
  // Sizes are checked in 64 bits before any buffer is sized from them.
  const int64_t lineBytes = 2 * static_cast<int64_t>(m_Width);
  const int64_t rawBytes = RawRowBytes();
  if (lineBytes > vekbrawfixed::kMaxBufferBytes || rawBytes > vekbrawfixed::kMaxBufferBytes) {
    Close();
    return -1;
  }
  m_LineBuf = new (std::nothrow) uint16_t[static_cast<size_t>(m_Width)];
  // A raw row size of 0 means that there is no raw buffer and rows are read straight into the line
  // buffer, two bytes per sample.
  m_RowBytes = static_cast<int32_t>(rawBytes > 0 ? rawBytes : lineBytes);
  if (rawBytes > 0) m_RawBuf = new (std::nothrow) uint8_t[static_cast<size_t>(rawBytes)];
  if (m_LineBuf == nullptr || (rawBytes > 0 && m_RawBuf == nullptr)) {
    Close();
    return -1;
  }
  m_Line = 0;
  return 0;
}

int16_t VekBRawReadFixedLayout::Close() {
  FreeBuffers();
  if (IsValidStorage()) InvalidStorage();
  return 0;
}

bool VekBRawReadFixedLayout::ReadRawRow() {
  if (m_RawBuf != nullptr) return ReadStorage(m_RawBuf, m_RowBytes, nullptr) == 0;
  return ReadStorage(m_LineBuf, 2 * m_Width, nullptr) == 0;
}

uint16_t* VekBRawReadFixedLayout::ReadLine() {
  if (!IsValidStorage() || m_LineBuf == nullptr) return nullptr;
  if (!ReadRawRow()) return nullptr;
  DecodeRow();
  // Counted only after decoding, so DecodeRow and ReadRawRow see the index of the current row, 0
  // for the first. A failed read leaves the count alone.
  ++m_Line;
  return m_LineBuf;
}

int16_t VekBRawReadFixedLayout::GetSize(int32_t* width, int32_t* height) {
  if (!IsValidStorage()) return -1;
  int32_t w = 0;
  int32_t h = 0;
  if (!FixedSize(&w, &h)) return -1;
  // The stored size drives the buffer allocation in Open and the row loops.
  m_Width = w;
  m_Height = h;
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return 0;
}

uint16_t VekBRawReadFixedLayout::LineWordLE(int32_t x) const {
  // Putting the word together from bytes gives the same value on any host byte order. In-place
  // decoders must read sample x before they write it.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(m_LineBuf) + 2 * static_cast<size_t>(x);
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

void VekBRawReadFixedLayout::ShiftRightAndEdge() {
  if (m_Width < 3) return;
  // The last two samples drop out and both edges are then refilled. With width 5, a b c d e
  // becomes a a b c e here and b a b c b after RepeatEdges. The ranges overlap, which memmove
  // allows and memcpy does not.
  std::memmove(m_LineBuf + 1, m_LineBuf, sizeof(uint16_t) * static_cast<size_t>(m_Width - 2));
  RepeatEdges();
}

void VekBRawReadFixedLayout::RepeatEdges() {
  if (m_Width < 3) return;
  // Each edge copies the sample two columns inward, which keeps the even and odd columns of the
  // colour pattern apart.
  m_LineBuf[0] = m_LineBuf[2];
  m_LineBuf[m_Width - 1] = m_LineBuf[m_Width - 3];
}

// RGB -------------------------------------------------------------------------------------

int16_t VekBRawReadRGB::SetGamma(double gamma) {
  // Goes into the conversion table that BeforeSize builds, so it must be set before Open.
  m_RGBGamma = gamma;
  return 0;
}

int16_t VekBRawReadRGB::SetWidthHeight(int32_t width, int32_t height) {
  // Open sizes the line buffer from these values, so they too must be set before it.
  m_SetWidth = width;
  m_SetHeight = height;
  return 0;
}

bool VekBRawReadRGB::FixedSize(int32_t* width, int32_t* height) const {
  *width = m_SetWidth;
  *height = m_SetHeight;
  return true;
}

int16_t VekBRawReadRGB::BeforeSize() {
  return m_To48.Init(m_RGBGamma, m_RGBGamma, m_RGBGamma, 255, 255, 255, 0);
}

bool VekBRawReadRGB::ReadRawRow() {
  uint8_t pixel[3];
  for (int32_t x = 0; x < m_Width; ++x) {
    if (ReadStorage(pixel, 3, nullptr) != 0) return false;
    // Only the first byte of each three-byte pixel is used, through the gamma table; the other two
    // are read to move on to the next pixel.
    m_LineBuf[x] = m_To48.m_Tbl[0][pixel[0]];
  }
  return true;
}

// Fuji ------------------------------------------------------------------------------------

bool VekBRawReadFuji::FixedSize(int32_t* width, int32_t* height) const {
  *width = 1312;
  *height = 1062;
  return true;
}

void VekBRawReadFuji::DecodeRow() {
  static const int32_t kBlack[4][2] = {{26, 24}, {24, 20}, {27, 24}, {24, 20}};
  const int32_t* black = kBlack[(m_Line + 2) % 4];
  for (int32_t x = 0; x < m_Width; ++x) {
    const int32_t d = LineWordLE(x) - black[x & 1];
    m_LineBuf[x] = static_cast<uint16_t>(d > 0 ? d * 64 : 0);
  }
}

// Cheez -----------------------------------------------------------------------------------

int16_t VekBRawReadCheez::BeforeSize() {
  m_FileLength = m_Storage->GetLength();
  return 0;
}

bool VekBRawReadCheez::FixedSize(int32_t* width, int32_t* height) const {
  // 640 x 484 is 309760, so a file with at least one byte per pixel of the large frame counts as
  // large.
  const bool large = m_FileLength > 309759;
  *width = large ? 640 : 320;
  *height = large ? 484 : 242;
  return true;
}

bool VekBRawReadCheez::ReadRawRow() {
  const int64_t at = static_cast<int64_t>(m_Height - 1 - m_Line) * m_RowBytes;
  if (at < 0 || at > INT32_MAX || SeekStorage(static_cast<int32_t>(at), STORAGE_FROM_BEGIN) != 0) return false;
  return ReadStorage(m_RawBuf, m_RowBytes, nullptr) == 0;
}

void VekBRawReadCheez::DecodeRow() {
  // The first byte of the raw row is skipped, so a row must hold at least width + 1 bytes. A byte
  // of 255 becomes 32640.
  for (int32_t x = 0; x < m_Width; ++x) m_LineBuf[x] = static_cast<uint16_t>(m_RawBuf[x + 1] * 128);
}

// Sanyo -----------------------------------------------------------------------------------

bool VekBRawReadSanyo::FixedSize(int32_t* width, int32_t* height) const {
  *width = 1352;
  *height = 978;
  return true;
}

void VekBRawReadSanyo::DecodeRow() {
  for (int32_t x = 0; x < m_Width; ++x) {
    // Subtracts an offset of 128 and stops at 0, since a negative result would wrap to a large
    // unsigned value.
    const int32_t v = LineWordLE(x);
    m_LineBuf[x] = static_cast<uint16_t>(v > 128 ? v - 128 : 0);
  }
}

// Chinon and Olympus: 10-bit values in the high bits of a word, less 2048, shifted down.

namespace vekbrawfixed {

inline uint16_t TenBitSample(int32_t high, int32_t low, int32_t shift) {
  // The mask keeps the two top bits of the low byte. High 16 and low 64 give 4096 + 64 - 2048 =
  // 2112, which is 1056 with shift 1 and 528 with shift 2.
  const int32_t v = (high * 256 + (low & 0xC0) - 2048) >> shift;
  return static_cast<uint16_t>(v < 0 ? 0 : v);
}

}  // namespace vekbrawfixed

bool VekBRawReadChinon::FixedSize(int32_t* width, int32_t* height) const {
  *width = 1798;
  *height = 1198;
  return true;
}

void VekBRawReadChinon::DecodeRow() {
  for (int32_t x = 0; x < m_Width; ++x) {
    // The low byte comes first and the samples start at byte 2, so a row needs 2 x width + 2
    // bytes.
    m_LineBuf[x] = vekbrawfixed::TenBitSample(m_RawBuf[3 + 2 * x], m_RawBuf[2 + 2 * x], 1);
  }
}

bool VekBRawReadOlympus::FixedSize(int32_t* width, int32_t* height) const {
  *width = 2256;
  *height = 1684;
  return true;
}

void VekBRawReadOlympus::DecodeRow() {
  for (int32_t x = 0; x < m_Width; ++x) {
    // Here the high byte comes first and the samples start at byte 0.
    m_LineBuf[x] = vekbrawfixed::TenBitSample(m_RawBuf[2 * x], m_RawBuf[2 * x + 1], 2);
  }
}

// Mamiya ----------------------------------------------------------------------------------

bool VekBRawReadMamiya::FixedSize(int32_t* width, int32_t* height) const {
  *width = 3072;
  *height = 2048;
  return true;
}

void VekBRawReadMamiya::DecodeRow() {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(m_LineBuf);
  auto word = [bytes](int32_t x) { return static_cast<int32_t>((bytes[2 * x] << 8) | bytes[2 * x + 1]); };
  // The mean of the first three words is this row's black reference, taken before the loop
  // overwrites them. Words 100, 102 and 104 give 102, so a word of 1102 becomes 1000 x 16 = 16000.
  const int32_t reference = (word(0) + word(1) + word(2)) / 3;
  for (int32_t x = 0; x < m_Width; ++x) {
    const int32_t v = std::clamp(word(x) - reference, 0, 2047);
    m_LineBuf[x] = static_cast<uint16_t>(v * 16);
  }
}

// Velmor1 ---------------------------------------------------------------------------------

bool VekBRawReadVelmor1::FixedSize(int32_t* width, int32_t* height) const {
  *width = 3072;
  *height = 2020;
  return true;
}

void VekBRawReadVelmor1::DecodeRow() {
  for (int32_t x = 0; x < m_Width; ++x) {
    const int32_t v = LineWordLE(x);
    m_LineBuf[x] = static_cast<uint16_t>(v >= 130 ? v - 130 : 0);
  }
  // Runs after the loop so that the edges copy samples that already have the offset removed.
  RepeatEdges();
}

// Kyocera16 -------------------------------------------------------------------------------

bool VekBRawReadKyocera16::FixedSize(int32_t* width, int32_t* height) const {
  *width = 2460;
  *height = 1638;
  return true;
}

void VekBRawReadKyocera16::DecodeRow() {
  for (int32_t x = 0; x < m_Width; ++x) {
    m_LineBuf[x] = static_cast<uint16_t>(m_RawBuf[2 * x] | (m_RawBuf[2 * x + 1] << 8));
  }
  // Needs the whole row decoded first, since it moves the finished samples.
  ShiftRightAndEdge();
}

// NikonD1 ---------------------------------------------------------------------------------

bool VekBRawReadNikonD1::FixedSize(int32_t* width, int32_t* height) const {
  *width = 2012;
  *height = 1322;
  return true;
}

void VekBRawReadNikonD1::DecodeRow() {
  for (int32_t x = 0; x + 1 < m_Width; x += 2) {
    // Three bytes hold two 12-bit samples, the first in the high bits. Bytes 18, 52 and 86 give
    // 291 and 1110, stored as 2328 and 8880 after the factor of 8.
    const uint8_t* d = m_RawBuf + 3 * (x / 2);
    m_LineBuf[x] = static_cast<uint16_t>((d[0] * 16 + d[1] / 16) * 8);
    m_LineBuf[x + 1] = static_cast<uint16_t>(((d[1] & 15) * 256 + d[2]) * 8);
  }
  ShiftRightAndEdge();
}

// Panasonic0 ------------------------------------------------------------------------------

bool VekBRawReadPanasonic0::FixedSize(int32_t* width, int32_t* height) const {
  *width = 1632;
  *height = 1224;
  return true;
}

void VekBRawReadPanasonic0::DecodeRow() {
  // Rewrites each little-endian word in the host's byte order, with no offset or scaling.
  for (int32_t x = 0; x < m_Width; ++x) m_LineBuf[x] = LineWordLE(x);
}

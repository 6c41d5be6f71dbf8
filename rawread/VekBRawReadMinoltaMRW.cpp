/*
 * Delivers a raw image row by row, arranged so that each line begins with the same colour. Open
 * takes the size, data offset and colour address from the container, seeks to the data once and
 * sizes the buffers. ReadLine then reads strictly onward, delaying the rows, shifting the samples
 * or both as the colour address asks.
 */
#include "VekBRawReadMinoltaMRW.h"

#include <cstring>
#include <new>

#include "VekZTiffExifMinolta.h"

VekBRawReadMinoltaMRW::~VekBRawReadMinoltaMRW() {
  if (IsValidStorage()) Close();
  FreeMinoltaBuffers();
}

void VekBRawReadMinoltaMRW::FreeMinoltaBuffers() {
  delete[] m_LineBuf;
  m_LineBuf = nullptr;
  delete[] m_RowBuf;
  m_RowBuf = nullptr;
}

int16_t VekBRawReadMinoltaMRW::Open(VekZStorage* storage, int32_t* width, int32_t* height, const _VEKZRECT* trim,
                                    int32_t* offsetX, int32_t* offsetY) {
  if (trim != nullptr) return -1;
  if (offsetX != nullptr) *offsetX = 0;
  if (offsetY != nullptr) *offsetY = 0;
  if (IsValidStorage()) Close();
  AttachStorage(storage);
  if (!IsValidStorage()) return -1;

  int16_t status = 0;
  {
    VekZTiffExifMinolta minolta;
    status = minolta.Read(m_Storage);
    if (status == 0) {
      m_Width = minolta.GetRawImageWidth();
      m_Height = minolta.GetRawImageHeight();
      m_RawOffset = minolta.GetRawImageOffset();
      if (m_Width < 1 || m_Height < 1 || m_RawOffset < 1) status = -1;
    }
    if (status == 0) {
      m_Camera = VekBRawReadCameraValues();
      m_ColorAddress = minolta.GetExifCFATopLeftColor();
      // ReadLine takes the two low bits of this value apart, so anything outside 0 to 3 falls back
      // to 0, which means neither delay nor shift.
      if (m_ColorAddress < 0 || m_ColorAddress > 3) m_ColorAddress = 0;
    }
  }
  if (status == 0 && SeekStorage(m_RawOffset, STORAGE_FROM_BEGIN) != 0) status = -1;
  if (status == 0) status = GetSize(width, height);
  const int64_t rowBytes = 2 * static_cast<int64_t>(m_Width);
  if (status == 0 && rowBytes > INT32_MAX) status = -1;
  if (status == 0) {
    m_RowBytes = static_cast<int32_t>(rowBytes);
    m_LineBuf = new (std::nothrow) uint16_t[static_cast<size_t>(m_Width)];
    m_RowBuf = new (std::nothrow) uint8_t[static_cast<size_t>(m_RowBytes)];
    if (m_LineBuf == nullptr || m_RowBuf == nullptr) status = -1;
  }
  if (status != 0) {
    Close();
    return status;
  }
  m_LineCount = 0;
  return 0;
}

int16_t VekBRawReadMinoltaMRW::Close() {
  FreeMinoltaBuffers();
  if (IsValidStorage()) InvalidStorage();
  return 0;
}

// Addresses 2 and 3 put a zero row first, so file row n becomes line n + 1. Addresses 1 and 3 put
// a zero sample first, so file sample n lands at n + 1 and the last one is dropped.
uint16_t* VekBRawReadMinoltaMRW::ReadLine() {
  if (!IsValidStorage() || m_LineBuf == nullptr) return nullptr;
  const bool rowDelay = m_ColorAddress >= 2;
  const bool columnShift = (m_ColorAddress & 1) != 0;
  // The zero line reads nothing, which leaves the storage at file row 0 for the next call.
  if (rowDelay && m_LineCount == 0) {
    std::memset(m_LineBuf, 0, sizeof(uint16_t) * static_cast<size_t>(m_Width));
  } else {
    // The whole row is read even when its last sample will not be used, because the next call
    // relies on the storage standing at the next row.
    if (ReadStorage(m_RowBuf, m_RowBytes, nullptr) != 0) return nullptr;
    const int32_t shift = columnShift ? 1 : 0;
    if (columnShift) m_LineBuf[0] = 0;
    for (int32_t i = shift; i < m_Width; ++i) {
      const uint8_t* s = m_RowBuf + 2 * static_cast<size_t>(i - shift);
      // High byte first: 0x0F 0xA0 gives 4000.
      m_LineBuf[i] = static_cast<uint16_t>(s[0] << 8 | s[1]);
    }
  }
  ++m_LineCount;
  return m_LineBuf;
}

int16_t VekBRawReadMinoltaMRW::GetSize(int32_t* width, int32_t* height) {
  if (!IsValidStorage()) return -1;
  if (width != nullptr) *width = m_Width;
  if (height != nullptr) *height = m_Height;
  return 0;
}

int16_t VekBRawReadMinoltaMRW::MakeUpDevelopParam(_VekFDevelopParam* develop, const VekBRawReadParam* param,
                                                  VekBRawReadTypeDefine::_COLORSPACE* colorSpace) const {
  return VekBRawReadCameraDefaults::MakeUpDevelopParam(develop, param, m_Camera, nullptr, colorSpace);
}

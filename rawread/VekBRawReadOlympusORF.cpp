/*
 * Opening reads the tags of image 0, turns the caller's rectangle into a trimming with an even
 * left edge and sizes two buffers, one for the packed bytes of a row and one for its samples.
 * ReadLine maps its line counter to a source row, RowPosition turns that row into a file position,
 * and DecodeRow unpacks the bytes into the line buffer. Trimming, bit depth and layout mode
 * together fix the byte counts, so a change of mode has to go through AllocOlympusBuffers before
 * the next read. A failed allocation leaves both buffers null, and ReadLine then returns null.
 */
#include "VekBRawReadOlympusORF.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "VekZTiffExifOlympus.h"

VekBRawReadOlympusORF::~VekBRawReadOlympusORF() {
  if (IsValidStorage()) Close();
  FreeOlympusBuffers();
}

void VekBRawReadOlympusORF::FreeOlympusBuffers() {
  delete[] m_LineBuf;
  m_LineBuf = nullptr;
  delete[] m_RowBuf;
  m_RowBuf = nullptr;
  m_ReadBytes = 0;
}

int64_t VekBRawReadOlympusORF::BytesBefore(int64_t x) const {
  // In mode 2, x = 25 gives 25 / 10 * 8 = 16 filler bits and 300 sample bits, so (316 + 7) / 8 =
  // 40 bytes. The result is rounded up: for 12-bit packing it is an exact start at even x only.
  if (m_CameraParamMode == 2) return (x / 10 * 8 + x * 12 + 7) / 8;
  return (m_BitsPerSample * x + 7) / 8;
}

int64_t VekBRawReadOlympusORF::FullRowBytes() const { return BytesBefore(m_Width); }

int64_t VekBRawReadOlympusORF::ReadBytesForMode() const {
  const int64_t width = static_cast<int64_t>(m_Trim[2]) - m_Trim[0];
  // Mode 2 reads from the left edge to the end of the row, never past it.
  if (m_CameraParamMode == 2) return FullRowBytes() - BytesBefore(m_Trim[0]);
  // Five samples need (5 * 3 + 1) / 2 = 8 bytes, the last half byte being rounded up.
  if (m_BitsPerSample == 12) return (width * 3 + 1) / 2;
  return 2 * width;
}

int16_t VekBRawReadOlympusORF::AllocOlympusBuffers() {
  FreeOlympusBuffers();
  const int64_t width = static_cast<int64_t>(m_Trim[2]) - m_Trim[0];
  const int64_t readBytes = ReadBytesForMode();
  if (width < 1 || 2 * width > INT32_MAX || readBytes < 1 || readBytes > INT32_MAX) return -1;
  m_LineBuf = new (std::nothrow) uint16_t[static_cast<size_t>(width)];
  m_RowBuf = new (std::nothrow) uint8_t[static_cast<size_t>(readBytes)];
  if (m_LineBuf == nullptr || m_RowBuf == nullptr) {
    FreeOlympusBuffers();
    return -1;
  }
  m_ReadBytes = static_cast<int32_t>(readBytes);
  return 0;
}

int16_t VekBRawReadOlympusORF::Open(VekZStorage* storage, int32_t* width, int32_t* height, const _VEKZRECT* trim,
                                    int32_t* offsetX, int32_t* offsetY) {
  if (IsValidStorage()) Close();
  AttachStorage(storage);
  if (!IsValidStorage()) return -1;

  int16_t status = 0;
  {
    VekZTiffExifOlympus olympus;
    status = olympus.Read(m_Storage);
    VekZBuffer<uint32_t> offsets;
    if (status == 0) {
      m_Width = olympus.GetImageWidth(0);
      m_Height = olympus.GetImageLength(0);
      m_RowsPerStrip = olympus.GetRowsPerStrip(0);
      m_BitsPerSample = olympus.GetBitsPerSample(0);
      // The strip count must fit m_StripOffsets before the memcpy below, and RowPosition divides
      // by the rows per strip, so a zero must not get through.
      if (m_Width < 1 || m_Height < 1 || m_RowsPerStrip < 1 || olympus.GetStripOffsets(&offsets, 0) != 0 ||
          offsets.GetCount() < 1 || offsets.GetCount() > kMaxStrips ||
          (m_BitsPerSample != 12 && m_BitsPerSample != 16) || olympus.GetSamplesPerPixel(0) != 1) {
        status = -1;
      }
    }
    double red = 1.0, blue = 1.0;
    _VEKZMATRIX3 matrix = VekZMatrix3::m_unit;
    int16_t black[4] = {0, 0, 0, 0};
    int16_t tone = 1;
    // The white balance fails on a negative status alone, while the other three calls must return
    // 0.
    if (status == 0 && (olympus.GetWhiteBalance(&red, &blue) < 0 || olympus.GetColorMatrix(&matrix) != 0 ||
                        olympus.GetOBCorrect(black) != 0 || olympus.GetToneMode(&tone) != 0)) {
      status = -1;
    }
    if (status == 0) {
      m_Camera = VekBRawReadCameraValues();
      m_Camera.m_WBR = red;
      m_Camera.m_WBB = blue;
      m_Camera.m_Matrix = matrix;
      for (int k = 0; k < 4; ++k) m_Camera.m_BlackLevels[k] = static_cast<uint16_t>(black[k]);
      m_ToneMode = static_cast<uint16_t>(tone);
      m_ISOSpeed = olympus.GetExifISOSpeedRatings();
      if (m_ISOSpeed <= 0) m_ISOSpeed = 100;
      m_Fields = olympus.GetNumOfField();
      // RowPosition divides by the field count, so a missing count becomes one field.
      if (m_Fields <= 0) m_Fields = 1;
      m_ColorAddress = olympus.GetExifCFATopLeftColor();
      if (m_ColorAddress < 0 || m_ColorAddress > 3) m_ColorAddress = 0;
      m_ValidBits = olympus.GetValidBitsPerPixel();
      if (m_ValidBits <= 0) m_ValidBits = 10;
      // Twelve valid bits in 16 give a shift of 4 and a saturation level of 4095. The limit keeps
      // the shift from going negative when the file claims more valid bits than it stores.
      if (m_ValidBits > m_BitsPerSample) m_ValidBits = m_BitsPerSample;
      m_SampleShift = m_BitsPerSample - m_ValidBits;
      m_SaturationLevel = (1 << m_ValidBits) - 1;
      m_Camera.m_SaturationLevel = m_SaturationLevel;
      m_bBigEndian = olympus.IsIndeanBig() ? 1 : 0;
      m_StripCount = static_cast<int32_t>(offsets.GetCount());
      std::memcpy(m_StripOffsets, offsets.GetPtr(), sizeof(uint32_t) * static_cast<size_t>(m_StripCount));
      if (m_StripCount == 1) m_RowsPerStrip = m_Height;
    }
  }
  if (status == 0 && (m_StripOffsets[0] > INT32_MAX ||
                      SeekStorage(static_cast<int32_t>(m_StripOffsets[0]), STORAGE_FROM_BEGIN) != 0)) {
    status = -1;
  }
  if (status == 0) {
    int32_t left = 0, top = 0, right = m_Width, bottom = m_Height;
    if (trim != nullptr) {
      left = std::max<int32_t>(0, trim->left);
      top = std::max<int32_t>(0, trim->top);
      right = std::min<int32_t>(m_Width, trim->right);
      bottom = std::min<int32_t>(m_Height, trim->bottom);
      if (right <= left || bottom <= top) left = top = right = bottom = 0;
    }
    // An odd left edge would start inside a 12-bit pair and swap the colour phase of the line.
    if (right <= left || bottom <= top || (left & 1) != 0) status = -1;
    m_Trim[0] = left;
    m_Trim[1] = top;
    m_Trim[2] = right;
    m_Trim[3] = bottom;
  }
  if (status == 0) status = AllocOlympusBuffers();
  if (status != 0) {
    Close();
    return status;
  }
  if (offsetX != nullptr) *offsetX = m_Trim[0];
  if (offsetY != nullptr) *offsetY = m_Trim[1];
  GetSize(width, height);
  m_LineCounter = m_Trim[1];
  return 0;
}

int16_t VekBRawReadOlympusORF::Close() {
  FreeOlympusBuffers();
  if (IsValidStorage()) InvalidStorage();
  return 0;
}

int16_t VekBRawReadOlympusORF::SetCameraParamMode(int16_t mode) {
  if (mode == m_CameraParamMode) return 0;
  m_CameraParamMode = mode;
  // Without storage the mode is just remembered and Open sizes the buffers for it. With storage
  // the line buffer is replaced, so a pointer from an earlier ReadLine is no longer valid.
  if (!IsValidStorage()) return 0;
  return AllocOlympusBuffers();
}

bool VekBRawReadOlympusORF::RowPosition(int32_t row, int64_t* position) const {
  const int32_t field = row % m_Fields;
  const int32_t inField = row / m_Fields;
  // With 2 fields, 4 strips and 10 rows per strip, row 25 is row 12 of field 1. That field starts
  // at strip 1 * 4 / 2 = 2, so the row is the third one of strip 3.
  const int64_t groupStart = static_cast<int64_t>(field) * m_StripCount / m_Fields;
  const int64_t strip = groupStart + inField / m_RowsPerStrip;
  if (strip < 0 || strip >= m_StripCount) return false;
  *position = static_cast<int64_t>(m_StripOffsets[strip]) +
              static_cast<int64_t>(inField % m_RowsPerStrip) * FullRowBytes() + BytesBefore(m_Trim[0]);
  return *position <= INT32_MAX;
}

void VekBRawReadOlympusORF::DecodeRow(int32_t first) {
  const int32_t width = m_Trim[2] - m_Trim[0];
  const uint8_t* row = m_RowBuf;
  const int64_t bytes = m_ReadBytes;
  // first is the output index that receives the row's first sample. With first = 1 the source
  // still starts at byte 0, so the samples move one place to the right.
  int32_t i = first;
  int64_t pos = 0;
  if (m_BitsPerSample == 16 && !(m_CameraParamMode == 2 && !m_bBigEndian)) {
    for (; i < width && pos + 1 < bytes; ++i, pos += 2) {
      const uint32_t v = m_bBigEndian ? (row[pos] << 8 | row[pos + 1]) : (row[pos + 1] << 8 | row[pos]);
      m_LineBuf[i] = static_cast<uint16_t>(v >> m_SampleShift);
    }
  } else if (m_BitsPerSample == 16) {
    // Packed little-endian pairs; the filler byte follows the pair that ends a group of ten.
    int32_t phase = m_Trim[0] % 10;
    while (i < width - 1 && pos + 2 < bytes) {
      // Bytes 0x21, 0x43, 0x65 give the samples 0x321 and 0x654.
      m_LineBuf[i] = static_cast<uint16_t>((row[pos + 1] & 0x0F) << 8 | row[pos]);
      m_LineBuf[i + 1] = static_cast<uint16_t>(row[pos + 2] << 4 | row[pos + 1] >> 4);
      i += 2;
      pos += 3;
      phase += 2;
      // phase counts source samples from the image's left edge, so a left edge of 4 reaches 10
      // after three pairs and skips the filler byte there.
      if (phase >= 10) {
        phase -= 10;
        ++pos;
      }
    }
  } else {
    while (i < width - 1 && pos + 2 < bytes) {
      // Bytes 0x12, 0x34, 0x56 give the samples 0x123 and 0x456.
      m_LineBuf[i] = static_cast<uint16_t>(row[pos] << 4 | row[pos + 1] >> 4);
      m_LineBuf[i + 1] = static_cast<uint16_t>((row[pos + 1] & 0x0F) << 8 | row[pos + 2]);
      i += 2;
      pos += 3;
    }
  }
  // The buffer is reused between lines, so positions that were not filled are set to 0 instead of
  // keeping the previous line's samples.
  for (; i < width; ++i) m_LineBuf[i] = 0;
}

uint16_t* VekBRawReadOlympusORF::ReadLine() {
  if (!IsValidStorage() || m_LineBuf == nullptr || m_RowBuf == nullptr) return nullptr;
  const bool rowDelay = m_ColorAddress >= 2;
  const bool columnShift = (m_ColorAddress & 1) != 0;
  int32_t source = rowDelay ? m_LineCounter - 1 : m_LineCounter;
  if (source < 0) source = (-source) % 2;
  if (source >= m_Height) return nullptr;
  int64_t position = 0;
  if (!RowPosition(source, &position)) return nullptr;
  if (SeekStorage(static_cast<int32_t>(position), STORAGE_FROM_BEGIN) != 0) return nullptr;
  if (ReadStorage(m_RowBuf, m_ReadBytes, nullptr) != 0) return nullptr;
  if (columnShift) m_LineBuf[0] = 0;
  DecodeRow(columnShift ? 1 : 0);
  // Counted after success, so a call that follows a failure tries the same row again. The returned
  // buffer stays the reader's and is overwritten by the next line.
  ++m_LineCounter;
  return m_LineBuf;
}

int16_t VekBRawReadOlympusORF::GetSize(int32_t* width, int32_t* height) {
  if (!IsValidStorage()) return -1;
  if (width != nullptr) *width = m_Trim[2] - m_Trim[0];
  if (height != nullptr) *height = m_Trim[3] - m_Trim[1];
  return 0;
}

int16_t VekBRawReadOlympusORF::GetWholeSize(int32_t* width, int32_t* height) {
  if (!IsValidStorage()) return -1;
  if (width != nullptr) *width = m_Width;
  if (height != nullptr) *height = m_Height;
  return 0;
}

int16_t VekBRawReadOlympusORF::MakeUpDevelopParam(_VekFDevelopParam* develop, const VekBRawReadParam* param,
                                                  VekBRawReadTypeDefine::_COLORSPACE* colorSpace) const {
  // The host's call is where the caller's camera parameter reaches the reader; the layout
  // (and its buffers) change here although the operation is const for the host.
  if (param != nullptr) const_cast<VekBRawReadOlympusORF*>(this)->SetCameraParamMode(param->GetCameraParam());
  VekBRawReadCameraDefaults::OlympusValues orf;
  orf.m_NoiseFactor = m_ISOSpeed;
  orf.m_ToneMode = m_ToneMode;
  return VekBRawReadCameraDefaults::MakeUpDevelopParam(develop, param, m_Camera, &orf, colorSpace);
}

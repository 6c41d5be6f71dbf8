/*
 * Reads one plane of 12-bit samples in three layouts: rows packed in strips, rows packed in a
 * single strip with filler bytes, and a coded strip handed to a decompressor. Open picks the
 * layout from the compression value, the maker note version and the strip's byte count and keeps
 * it in m_DataMode, which ReadLine and ReadPackedRow follow. Packed rows are each sought by
 * position, while coded rows are decoded one after another from the start of the strip. The colour
 * address decides whether lines are delayed by a row, shifted by a sample or both.
 */
#include "VekBRawReadNikonNEF.h"

#include <cstring>
#include <new>

#include "VekZTiffExifNikon.h"

namespace vekbrawnef {

// 12-bit pairs, big-endian, from byte 0 of row into line samples first .. width - 1; every
// byte position on 15 modulo 16 is skipped first when filler is set. Samples no pair
// reaches are 0.
void UnpackNikonPairs(const uint8_t* row, int64_t rowBytes, uint16_t* line, int32_t first, int32_t width,
                      bool filler) {
  int64_t pos = 0;
  int32_t i = first;
  // A pair needs two free places, hence the limit of width - 1. With first 1 and width 6 the pairs
  // fill samples 1 to 4, and the loop at the end sets sample 5 to 0.
  while (i < width - 1) {
    // Groups start at bytes 0, 3, 6, 9 and 12, so the filler at 15 falls between two groups and
    // never inside one; the next group starts at 16 and the pattern repeats.
    if (filler && pos % 16 == 15) ++pos;
    if (pos + 2 >= rowBytes) break;
    // The bytes 0xAB 0xCD 0xEF give the samples 0xABC and 0xDEF.
    line[i] = static_cast<uint16_t>(row[pos] << 4 | row[pos + 1] >> 4);
    line[i + 1] = static_cast<uint16_t>((row[pos + 1] & 0x0F) << 8 | row[pos + 2]);
    i += 2;
    pos += 3;
  }
  for (; i < width; ++i) line[i] = 0;
}

}  // namespace vekbrawnef

VekBRawReadNikonNEF::~VekBRawReadNikonNEF() {
  // Close already frees the buffers and the decompressor; the steps after it matter only when the
  // storage is no longer valid, and on null pointers they do nothing.
  if (IsValidStorage()) Close();
  delete[] m_LineBuf;
  m_LineBuf = nullptr;
  delete[] m_RowBuf;
  m_RowBuf = nullptr;
  DecompressorClose();
}

int16_t VekBRawReadNikonNEF::Open(VekZStorage* storage, int32_t* width, int32_t* height, const _VEKZRECT* trim,
                                  int32_t* offsetX, int32_t* offsetY) {
  if (trim != nullptr) return -1;
  if (offsetX != nullptr) *offsetX = 0;
  if (offsetY != nullptr) *offsetY = 0;
  if (IsValidStorage()) Close();
  AttachStorage(storage);
  if (!IsValidStorage()) return -1;

  int16_t status = 0;
  int32_t compression = -1;
  int32_t version = -1;
  VekZBuffer<uint32_t> byteCounts;
  {
    VekZTiffExifNikon nikon;
    status = nikon.Read(m_Storage);
    if (status == 0) {
      m_Width = nikon.GetSubImageWidth(0);
      m_Height = nikon.GetSubImageLength(0);
      m_RowsPerStrip = nikon.GetSubRowsPerStrip(0);
      VekZBuffer<uint32_t> offsets;
      if (m_Width < 1 || m_Height < 1 || m_RowsPerStrip < 1 || nikon.GetSubStripOffsets(&offsets, 0) != 0 ||
          offsets.GetCount() < 1 || offsets.GetCount() > kMaxStrips || nikon.GetSubBitsPerSample(0) != 12 ||
          nikon.GetSubSamplesPerPixel(0) != 1) {
        status = -1;
      } else {
        m_StripCount = static_cast<int32_t>(offsets.GetCount());
        std::memcpy(m_StripOffsets, offsets.GetPtr(), sizeof(uint32_t) * static_cast<size_t>(m_StripCount));
      }
    }
    double red = 1.0, blue = 1.0, third = 1.0;
    double matrix[3][3];
    int16_t black[4] = {0, 0, 0, 0};
    // Only a negative status from GetWhiteBalance is a failure, whereas the other two calls must
    // give exactly 0.
    if (status == 0 && (nikon.GetWhiteBalance(&red, &blue, &third) < 0 || nikon.GetColorMatrix(matrix) != 0 ||
                        nikon.GetOBCorrect(black) != 0)) {
      status = -1;
    }
    if (status == 0) {
      m_Camera = VekBRawReadCameraValues();
      m_Camera.m_WBR = red;
      m_Camera.m_WBB = blue;
      m_Camera.m_Gain = third * nikon.GetDevelopGain();
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m_Camera.m_Matrix(r, c) = matrix[r][c];
      for (int k = 0; k < 4; ++k) m_Camera.m_BlackLevels[k] = static_cast<uint16_t>(black[k]);
      m_ColorAddress = nikon.GetExifCFATopLeftColor();
      if (m_ColorAddress < 0 || m_ColorAddress > 3) m_ColorAddress = 0;
      compression = nikon.GetSubCompression(0);
      version = nikon.GetMakerNoteVersion();
      if (compression == 34713 && nikon.GetSubStripByteCounts(&byteCounts, 0) != 0) byteCounts.Alloc(0);
    }
  }
  if (status == 0 && (m_StripOffsets[0] > INT32_MAX ||
                      SeekStorage(static_cast<int32_t>(m_StripOffsets[0]), STORAGE_FROM_BEGIN) != 0)) {
    status = -1;
  }
  if (status == 0) status = GetSize(width, height);
  // Row bytes and the buffers are sized in 64 bits from the file's width.
  const int64_t rowBytes = (static_cast<int64_t>(m_Width) * 3 + 1) / 2;
  // The bytes read for each row; they differ from rowBytes only in the filler layout. rowBytes
  // itself rounds up, so 3 samples of 12 bits take 5 bytes.
  int64_t readBytes = rowBytes;
  if (status == 0) {
    if (compression == 1 || compression < 0) {
      // A negative compression value is handled like 1, as plain packed rows.
      m_DataMode = 1;
    } else if (compression == 34713) {
      m_DataMode = 34713;
      // The row size with fillers, 16 bytes for each started group of 15. A width of 3040 gives
      // 4560 data bytes, which is 304 groups and so 4864 bytes.
      const int64_t p = (rowBytes + 14) / 15 * 16;
      if (byteCounts.GetCount() != 1) {
        status = -1;
      } else if (static_cast<int64_t>(m_Width) > static_cast<int64_t>(byteCounts.GetPtr()[0]) * 8) {
        // Each coded sample takes at least one bit: a row wider than the strip's bits cannot be
        // in the file.
        status = -1;
      } else if (version >= 200 && static_cast<int64_t>(byteCounts.GetPtr()[0]) == p * m_Height) {
        // The compression value is the same for both layouts, so the strip counts as packed only
        // when its byte count is exactly p times the height and the version is at least 200.
        // Otherwise the coded mode set above stands.
        m_DataMode = 34714;
        readBytes = p;
      }
    } else {
      status = -1;
    }
  }
  // The line buffer takes two bytes for each of width + 1 samples, hence the limit of half
  // INT32_MAX. Both tests must come before the narrowing to m_RowBytes.
  if (status == 0 && (readBytes > INT32_MAX || static_cast<int64_t>(m_Width) + 1 > INT32_MAX / 2)) status = -1;
  if (status == 0) {
    m_RowBytes = static_cast<int32_t>(readBytes);
    // The extra sample is needed by coded rows with a column shift: ReadLine has m_Width samples
    // written from index 1, so the last lands at index m_Width.
    m_LineBuf = new (std::nothrow) uint16_t[static_cast<size_t>(m_Width) + 1];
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

int16_t VekBRawReadNikonNEF::Close() {
  delete[] m_LineBuf;
  m_LineBuf = nullptr;
  delete[] m_RowBuf;
  m_RowBuf = nullptr;
  // The decompressor was opened on the storage, so it is closed before the storage is let go.
  DecompressorClose();
  if (IsValidStorage()) InvalidStorage();
  return 0;
}

// With 100 rows per strip, row 250 is row 50 of strip 2. The filler layout is accepted by Open
// only with one byte count, so there the rows are counted from the start of strip 0.
bool VekBRawReadNikonNEF::ReadPackedRow(int32_t row) {
  int64_t position = 0;
  if (m_DataMode == 34714) {
    position = static_cast<int64_t>(m_StripOffsets[0]) + static_cast<int64_t>(row) * m_RowBytes;
  } else {
    const int32_t strip = row / m_RowsPerStrip;
    if (strip >= m_StripCount) return false;
    position = static_cast<int64_t>(m_StripOffsets[strip]) + static_cast<int64_t>(row % m_RowsPerStrip) * m_RowBytes;
  }
  if (position > INT32_MAX) return false;
  if (SeekStorage(static_cast<int32_t>(position), STORAGE_FROM_BEGIN) != 0) return false;
  return ReadStorage(m_RowBuf, m_RowBytes, nullptr) == 0;
}

uint16_t* VekBRawReadNikonNEF::ReadLine() {
  if (!IsValidStorage() || m_LineBuf == nullptr) return nullptr;
  const bool rowDelay = m_ColorAddress >= 2;
  const bool columnShift = (m_ColorAddress & 1) != 0;
  const int32_t source = rowDelay ? m_LineCount - 1 : m_LineCount;
  if (source < 0) {
    std::memset(m_LineBuf, 0, sizeof(uint16_t) * (static_cast<size_t>(m_Width) + 1));
  } else if (m_DataMode == 34713) {
    if (source == 0) {
      if (m_StripOffsets[0] > INT32_MAX || SeekStorage(static_cast<int32_t>(m_StripOffsets[0]), STORAGE_FROM_BEGIN) != 0)
        return nullptr;
      if (DecompressorOpen(m_Storage) != 0) return nullptr;
    }
    if (columnShift) m_LineBuf[0] = 0;
    // A full row is decoded even when shifted, so that the next call begins at the next row; the
    // surplus sample goes into the buffer's extra place.
    if (DecompressorRead(m_LineBuf + (columnShift ? 1 : 0), m_Width) != 0) return nullptr;
  } else {
    if (!ReadPackedRow(source)) return nullptr;
    if (columnShift) m_LineBuf[0] = 0;
    vekbrawnef::UnpackNikonPairs(m_RowBuf, m_RowBytes, m_LineBuf, columnShift ? 1 : 0, m_Width,
                                 m_DataMode == 34714);
  }
  ++m_LineCount;
  return m_LineBuf;
}

int16_t VekBRawReadNikonNEF::GetSize(int32_t* width, int32_t* height) {
  if (!IsValidStorage()) return -1;
  if (width != nullptr) *width = m_Width;
  if (height != nullptr) *height = m_Height;
  return 0;
}

int16_t VekBRawReadNikonNEF::MakeUpDevelopParam(_VekFDevelopParam* develop, const VekBRawReadParam* param,
                                                VekBRawReadTypeDefine::_COLORSPACE* colorSpace) const {
  return VekBRawReadCameraDefaults::MakeUpDevelopParam(develop, param, m_Camera, nullptr, colorSpace);
}

// m_Decompressor takes over the new object before it is opened, so a failed Open is undone by
// setting the holder to null and not by a delete here.
int16_t VekBRawReadNikonNEF::DecompressorOpen(VekZStorage* storage) {
  VekZDecompressorNikon* decompressor = new (std::nothrow) VekZDecompressorNikon;
  if (decompressor == nullptr) return -1;
  {
    VekZStBlock<VekZSemaphore> lock(m_Lock);
    m_Decompressor.ReleaseAndSet(decompressor);
  }
  const int16_t status = decompressor->Open(storage, nullptr);
  if (status != 0) {
    VekZStBlock<VekZSemaphore> lock(m_Lock);
    m_Decompressor.ReleaseAndSet(nullptr);
  }
  return status;
}

int16_t VekBRawReadNikonNEF::DecompressorRead(unsigned short* dst, int32_t count) {
  VekZDecompressorNikon* d = m_Decompressor.PeekContents();
  if (d == nullptr) return -1;
  return d->Read(dst, count);
}

// Gives 0 when no decompressor is held, so repeated calls are allowed. The status is taken before
// the release, since d must not be used after it.
int16_t VekBRawReadNikonNEF::DecompressorClose() {
  VekZStBlock<VekZSemaphore> lock(m_Lock);
  VekZDecompressorNikon* d = m_Decompressor.PeekContents();
  if (d == nullptr) return 0;
  const int16_t status = d->Close();
  m_Decompressor.ReleaseAndSet(nullptr);
  return status;
}

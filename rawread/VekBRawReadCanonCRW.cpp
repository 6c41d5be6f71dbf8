/*
 * Delivers the sensor rows of a CRW file one by one from a single line buffer that each ReadLine
 * call overwrites. Open parses the container, moves the storage to the raw data and hands it to
 * the decompressor; ReadLine then pulls rows from there and places them so that the colour pattern
 * starts where callers expect it. Once the storage is attached, a failed Open ends in Close, so no
 * half-open reader remains.
 */
#include "VekBRawReadCanonCRW.h"

#include <cstring>
#include <new>

#include "VekZTiffExifCanon.h"

// Close runs only with a storage attached, so the buffer and the decompressor are released here
// for the other case too. After a Close both steps find nothing left to do.
VekBRawReadCanonCRW::~VekBRawReadCanonCRW() {
  if (IsValidStorage()) Close();
  delete[] m_LineBuf;
  m_LineBuf = nullptr;
  DecompressorClose();
}

int16_t VekBRawReadCanonCRW::Open(VekZStorage* storage, int32_t* width, int32_t* height, const _VEKZRECT* trim,
                                  int32_t* offsetX, int32_t* offsetY) {
  if (trim != nullptr) return -1;
  if (offsetX != nullptr) *offsetX = 0;
  if (offsetY != nullptr) *offsetY = 0;
  if (IsValidStorage()) Close();
  AttachStorage(storage);
  if (!IsValidStorage()) return -1;

  int16_t status = 0;
  {
    VekZTiffExifCanon canon;
    status = canon.Read(m_Storage);
    if (status == 0) {
      m_Width = canon.GetRawImageWidth();
      m_Height = canon.GetRawImageHeight();
      m_RawOffset = canon.GetRawImageOffset();
      if (m_Width < 1 || m_Height < 1 || m_RawOffset < 1) status = -1;
    }
    if (status == 0) {
      m_Camera = VekBRawReadCameraValues();
      m_ColorAddress = canon.GetExifCFATopLeftColor();
      // An unusable colour position counts as 0, which means no shift and no delay in ReadLine.
      if (m_ColorAddress < 0 || m_ColorAddress > 3) m_ColorAddress = 0;
      status = canon.GetDecorderTable(&m_DecoderTable);
    }
    // Parsing the container moves the storage position, so the seek has to come after it and
    // directly before the decompressor opens.
    if (status == 0 && SeekStorage(m_RawOffset, STORAGE_FROM_BEGIN) != 0) status = -1;
    if (status == 0) status = DecompressorOpen(m_Storage, m_DecoderTable.GetPtr(), m_DecoderTable.GetCount());
    if (status == 0) {
      const VekZCRW* crw = canon.GetCRW().PeekContents();
      _VEKCIFF_CAMERA_INFO info;
      // Camera information is optional: without it the status stays 0 and no id is set.
      if (crw != nullptr && crw->GetCameraInfo(&info) == 0) {
        VekZStBlock<VekZSemaphore> lock(m_Lock);
        if (VekZDecompressorCanon* d = m_Decompressor.PeekContents()) d->SetCameraID(info.value[0]);
      }
    }
  }
  if (status == 0) status = GetSize(width, height);
  // The line holds one spare sample for the column shift.
  if (status == 0 && (m_Width < 1 || m_Height < 1 || m_Width >= INT32_MAX / 2)) status = -1;
  if (status == 0) {
    // The width limit above allows at most 1073741822, so the buffer holds up to 1073741823
    // samples or 2147483646 bytes, still within a signed 32-bit count.
    m_LineBuf = new (std::nothrow) uint16_t[static_cast<size_t>(m_Width) + 1];
    if (m_LineBuf == nullptr) status = -1;
  }
  if (status != 0) {
    Close();
    return status;
  }
  m_LineCount = 0;
  return 0;
}

int16_t VekBRawReadCanonCRW::Close() {
  delete[] m_LineBuf;
  m_LineBuf = nullptr;
  // The decompressor closes before the storage it was opened on is let go.
  DecompressorClose();
  if (IsValidStorage()) InvalidStorage();
  return 0;
}

uint16_t* VekBRawReadCanonCRW::ReadLine() {
  if (!IsValidStorage() || m_LineBuf == nullptr) return nullptr;
  const bool rowDelay = m_ColorAddress >= 2;
  const bool columnShift = (m_ColorAddress & 1) != 0;
  const int32_t source = rowDelay ? m_LineCount - 1 : m_LineCount;
  if (source < 0) {
    std::memset(m_LineBuf, 0, sizeof(uint16_t) * (static_cast<size_t>(m_Width) + 1));
  } else {
    if (columnShift) m_LineBuf[0] = 0;
    if (DecompressorRead(m_LineBuf + (columnShift ? 1 : 0), m_Width, m_Height) != 0) return nullptr;
  }
  ++m_LineCount;
  return m_LineBuf;
}

int16_t VekBRawReadCanonCRW::GetSize(int32_t* width, int32_t* height) {
  if (!IsValidStorage()) return -1;
  if (width != nullptr) *width = m_Width;
  if (height != nullptr) *height = m_Height;
  return 0;
}

int16_t VekBRawReadCanonCRW::MakeUpDevelopParam(_VekFDevelopParam* develop, const VekBRawReadParam* param,
                                                VekBRawReadTypeDefine::_COLORSPACE* colorSpace) const {
  return VekBRawReadCameraDefaults::MakeUpDevelopParam(develop, param, m_Camera, nullptr, colorSpace);
}

int16_t VekBRawReadCanonCRW::DecompressorOpen(VekZStorage* storage, const uint8_t* record, int32_t recordBytes) {
  VekZDecompressorCanon* decompressor = new (std::nothrow) VekZDecompressorCanon;
  if (decompressor == nullptr) return -1;
  {
    VekZStBlock<VekZSemaphore> lock(m_Lock);
    // The container takes the object before Open runs, so a failure only has to empty the
    // container. The lock covers the swap, not the Open call.
    m_Decompressor.ReleaseAndSet(decompressor);
  }
  const int16_t status = decompressor->Open(storage, record, recordBytes);
  if (status != 0) {
    VekZStBlock<VekZSemaphore> lock(m_Lock);
    m_Decompressor.ReleaseAndSet(nullptr);
  }
  return status;
}

int16_t VekBRawReadCanonCRW::DecompressorRead(unsigned short* dst, int32_t width, int32_t height) {
  VekZDecompressorCanon* d = m_Decompressor.PeekContents();
  if (d == nullptr) return -1;
  return d->Read(dst, width, height);
}

int16_t VekBRawReadCanonCRW::DecompressorClose() {
  VekZStBlock<VekZSemaphore> lock(m_Lock);
  VekZDecompressorCanon* d = m_Decompressor.PeekContents();
  if (d == nullptr) return 0;
  const int16_t status = d->Close();
  m_Decompressor.ReleaseAndSet(nullptr);
  return status;
}

uint32_t VekBRawReadCanonCRW::GetCameraID() const {
  const VekZDecompressorCanon* d = m_Decompressor.PeekContents();
  return d == nullptr ? 0 : d->GetCameraID();
}

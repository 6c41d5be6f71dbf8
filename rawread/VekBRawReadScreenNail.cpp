#include "VekBRawReadScreenNail.h"

#include <cstring>
#include <new>

#include "VekBHJImageWriter.h"
#include "VekBHJpegReadStorage.h"
#include "VekBHJpegTypes.h"
#include "VekZStorage.h"
#include "VekZTiffExifVelmor.h"

VekBRawReadScreenNail::~VekBRawReadScreenNail() { ReleaseDecoder(); }

void VekBRawReadScreenNail::ReleaseDecoder() {
  // The decoder refers to the writer: it goes first.
  if (m_bOwnJpeg != 0) delete m_Jpeg;
  m_Jpeg = nullptr;
  m_bOwnJpeg = 0;
  if (m_bOwnWriter != 0) delete m_Writer;
  m_Writer = nullptr;
  m_bOwnWriter = 0;
  if (m_bOwnImageInfo != 0) delete m_ImageInfo;
  m_ImageInfo = nullptr;
  m_bOwnImageInfo = 0;
  m_Line24.DeleteFunc();
  m_Line32.DeleteFunc();
}

int16_t VekBRawReadScreenNail::Open(VekZStorage* storage, int32_t* width, int32_t* height) {
  if (storage == nullptr) return -1;
  int32_t offset = 0;
  {
    VekZTiffExifVelmor tiff;
    tiff.SetCustomize(0);
    if (tiff.Read(storage) != 0) return -1;
    offset = tiff.GetJpegInterchangeFormat(2);
  }
  if (offset < 0) return -1;
  if (storage->SetMarker(offset, STORAGE_FROM_BEGIN) != 0) return -1;
  // An open reader stays open as it was (its decoder has its data from the preview's start).
  if (m_bOpen != 0) return -1;

  auto fail = [this]() -> int16_t {
    ReleaseDecoder();
    return -1;
  };
  ReleaseDecoder();
  m_Jpeg = new (std::nothrow) VekBHJpegReadStorage;
  if (m_Jpeg == nullptr) return fail();
  m_bOwnJpeg = 1;
  if (!m_Jpeg->Open(storage, 1)) return fail();

  m_ImageInfo = new (std::nothrow) VEKBHJIMAGEINFO{};
  if (m_ImageInfo == nullptr) return fail();
  m_bOwnImageInfo = 1;
  if (!m_Jpeg->GetImageInfo(m_ImageInfo, true)) return fail();
  if (m_ImageInfo->colorKind != kVekBHColorYCbCr || m_ImageInfo->componentCount != 3) return fail();
  if (m_ImageInfo->width < 1 || m_ImageInfo->height < 1) return fail();

  m_Writer = new (std::nothrow) VekBHJDIBWriter(m_ImageInfo);
  if (m_Writer == nullptr) return fail();
  m_bOwnWriter = 1;
  // Reading the information went through the headers: back to the stream's start.
  if (m_Jpeg->Rewind() != 0) return fail();
  m_Jpeg->SetImageWriter(m_Writer);

  const int32_t pixels = m_ImageInfo->width;
  if (m_Line24.NewFunc(pixels, 1) == nullptr || m_Line32.NewFunc(pixels, 1) == nullptr) return fail();

  m_bOpen = 1;
  if (width != nullptr) *width = m_ImageInfo->width;
  if (height != nullptr) *height = m_ImageInfo->height;
  return 0;
}

int16_t VekBRawReadScreenNail::Close() {
  int16_t status = -1;
  if (m_bOpen != 0) {
    if (m_Jpeg != nullptr) m_Jpeg->Close();
    m_bOpen = 0;
    status = 0;
  }
  ReleaseDecoder();
  return status;
}

_VEKZPIXEL32* VekBRawReadScreenNail::ReadLine() {
  if (m_bOpen == 0 || m_Jpeg == nullptr || m_ImageInfo == nullptr) return nullptr;
  _VEKZPIXEL24* in = m_Line24.GetPtr();
  _VEKZPIXEL32* out = m_Line32.GetPtr();
  if (in == nullptr || out == nullptr) return nullptr;
  if (!m_Jpeg->LRead(reinterpret_cast<uint8_t*>(in))) return nullptr;
  const int32_t pixels = m_ImageInfo->width;
  for (int32_t x = 0; x < pixels; ++x) {
    out[x].b = in[x].b;
    out[x].g = in[x].g;
    out[x].r = in[x].r;
    out[x].a = 255;
  }
  return out;
}

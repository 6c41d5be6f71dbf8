/*
 * Opens an ARW file as a source of Bayer rows and copies each requested piece of a row out of a
 * decompressor. OpenInternal lets the base class read the metadata, takes size, offset, white
 * balance and colour address from the maker note, and then creates the decompressor.
 * GetLineInternal depends on that object, so it fails before a full open and after CloseInternal.
 * The remaining methods find embedded JPEG images and recognise the file format.
 */
#include "VekEISInputBayerARW.h"

#include <cstring>
#include <new>

#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekERawInputChecks.h"
#include "VekZStorage.h"
#include "VekZString.h"
#include "VekZTiffExifSony.h"

VekEISInputBayerARW::VekEISInputBayerARW() {
  // OpenInternal accepts just the container kind set here, so the two must be changed together.
  const VekZTiffExifSonyARW prototype;
  SetTiffExif(&prototype);
}

VekEISInputBayerARW::~VekEISInputBayerARW() {
  // The holder is empty when nothing was opened or CloseInternal has already run, hence the test.
  if (VekZDecompressorSonyARW* decompressor = m_spDecompressor.PeekContents()) decompressor->Close();
  m_spDecompressor.ReleaseAndSet(nullptr);
}

_VEKZPIXEL64 VekEISInputBayerARW::GetPixelMaxValue() const { return _VEKZPIXEL64{4095, 4095, 4095, 4095}; }

VekEImageServerInput* VekEISInputBayerARW::NewMySelf() const { return new (std::nothrow) VekEISInputBayerARW(); }

int16_t VekEISInputBayerARW::OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format,
                                          _VEKZRECT* imageRect, _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum,
                                          VekEImageInfo* info) {
  // The base gets null instead of the caller's rectangle, which is filled below from the maker
  // note's size.
  int16_t st = VekEISInputBayerBase::OpenInternal(storage, requested, format, nullptr, minimum, maximum, info);
  if (st != 0) return st;
  // Without an info object there is no maker note to read, so the open succeeds but creates no
  // decompressor.
  if (!info) return 0;
  const int32_t req = static_cast<int32_t>(requested);
  if (req != -2 && req != 16 && req != 17) return -1;
  const VekZTiffExif* exif = info->GetConstTiffExif();
  // This type test is what makes the static_cast on the next line valid.
  if (!exif || exif->GetObjectType() != VekZTiffExif::OBJTYPE_SONYARW) return -1;
  const auto* note = static_cast<const VekZTiffExifSonyARW*>(exif);
  if (note->GetCameraID() == -2) return -1;
  const int32_t width = note->GetRawImageWidth();
  const int32_t height = note->GetRawImageHeight();
  if (width <= 0 || height <= 0) return -1;
  if (imageRect) *imageRect = VekZRect(0, 0, width, height);
  m_ValidRect = VekZRect(4, 4, 3876, 2596);

  {
    // Starting from the existing raw information keeps the fields that are not set here, because
    // SetRawInfo receives the whole structure.
    VekERawInfo raw;
    if (const VekERawInfo* existing = info->GetRawInfo()) raw = *existing;
    double red = 1.0, blue = 1.0;
    // Both gains go back to 1.0 on failure, so a half-written pair is not used; the balance is
    // still marked valid.
    if (note->GetWhiteBalance(&red, &blue) != 0) red = blue = 1.0;
    raw.m_AsShotWB.m_GainR = red;
    raw.m_AsShotWB.m_GainB = blue;
    raw.m_AsShotWB.m_bValid = 1;
    raw.m_CM[0] = VekERawInfoCM();
    raw.m_CM[0].m_bValid = 1;
    if (info->SetRawInfo(&raw) != 0) return -1;
  }

  m_RawOffset = note->GetRawOffset();
  m_RawHeight = height;
  // The coded data must start inside the file.
  if (m_RawOffset <= 0 || m_RawHeight <= 0 || !storage || int64_t{m_RawOffset} >= storage->GetLength()) return -1;
  int32_t address = 0;
  if (note->GetColorAddress(&address) == 0) m_ColorAddress = VekZBV2TypeDefine::_COLORADDRESS(address);

  auto* decompressor = new (std::nothrow) VekZDecompressorSonyARW();
  // The holder takes ownership before the null test and before Open, so a decompressor whose Open
  // fails is still closed by CloseInternal or the destructor.
  m_spDecompressor.ReleaseAndSet(decompressor);
  if (!decompressor) return -1;
  return decompressor->Open(storage, VekZSize{width, height}, m_RawOffset);
}

int16_t VekEISInputBayerARW::CloseInternal() {
  if (VekZDecompressorSonyARW* decompressor = m_spDecompressor.PeekContents()) {
    decompressor->Close();
    m_spDecompressor.ReleaseAndSet(nullptr);
  }
  return 0;
}

int16_t VekEISInputBayerARW::GetLineInternal(VekZStorage*, void* dst, _PIXEL_FORMAT, const VekZRect& imageRect,
                                             const VekZRect& seqRect, const _VEKZPIXEL64&, const _VEKZPIXEL64&,
                                             int32_t line) {
  if (!dst) return 0;
  VekZDecompressorSonyARW* decompressor = m_spDecompressor.PeekContents();
  const unsigned short* row = decompressor ? decompressor->GetLineDatePtr(line) : nullptr;
  if (!row) return -1;
  // Columns 100 to 300 of an image starting at 0 give n = 200 and x = 100, so 400 bytes are copied
  // from row + 100. The 64-bit arithmetic keeps extreme rectangles from overflowing.
  const int64_t n = int64_t{seqRect.right} - seqRect.left;
  const int64_t x = int64_t{seqRect.left} - imageRect.left;
  if (n <= 0) return 0;
  if (x < 0 || x + n > int64_t{imageRect.right} - imageRect.left) return -1;
  std::memcpy(dst, row + x, static_cast<size_t>(n) * sizeof(unsigned short));
  return 0;
}

VekZObjContainer<VekEImageServer> VekEISInputBayerARW::CreateSubImageISInternal(VekZStorage* storage,
                                                                                 const VekZTiffExif* container,
                                                                                 _SUBIMAGE_KIND kind, int32_t n) {
  // The base's sub-image wins; the maker note's JPEGs are tried when it has none.
  VekZObjContainer<VekEImageServer> result =
      VekEISInputBayerBase::CreateSubImageISInternal(storage, container, kind, n);
  if (result.PeekContents()) return result;
  return vekerawinput::NoteJpegSubImage<VekZTiffExifSonyARW>(storage, container, kind, n, VekZTiffExif::OBJTYPE_SONYARW);
}

VekZFileFormatChecker* VekEISInputBayerARW::FukkatsuNewInstanceSelf() { return new (std::nothrow) VekEISInputBayerARW(); }

VekZString VekEISInputBayerARW::FukkatsuGetFileExtSelf() const { return VekZString("ARW"); }

int32_t VekEISInputBayerARW::FukkatsuGetPreCheckBytesSelf() const { return 512; }

uint8_t VekEISInputBayerARW::FukkatsuPreCheckSelf(const unsigned char* bytes) {
  // The length 512 must match FukkatsuGetPreCheckBytesSelf.
  return vekerawinput::PreCheckFirstBytes(bytes, 512, &VekZTiffExifSonyARW::PreCheckARW);
}

uint8_t VekEISInputBayerARW::FukkatsuCheckSelf(VekZStorage& storage, uint64_t& value) {
  return vekerawinput::CheckWholeFile<VekZTiffExifSonyARW>(storage, value, &VekZTiffExifSonyARW::IsValidARW);
}

/*
 * Opens a Sony raw container whose samples lie uncompressed in one strip, and serves them line by
 * line. OpenInternal checks the container, writes the development values into the image info and
 * records where the strip starts and how many rows it has. GetLineInternal computes a file
 * position from these two fields, reads the wanted columns directly into the caller's buffer and
 * turns them into host order there. No pixel data are kept between calls, so the open must have
 * succeeded before lines are requested.
 */
#include "VekEISInputBayerSR2.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekERawInputChecks.h"
#include "VekZStorage.h"
#include "VekZString.h"
#include "VekZTiffExifIFD.h"
#include "VekZTiffExifSony.h"

VekEISInputBayerSR2::VekEISInputBayerSR2() {
  const VekZTiffExifSony prototype;
  SetTiffExif(&prototype);
}

VekEISInputBayerSR2::~VekEISInputBayerSR2() = default;

_VEKZPIXEL64 VekEISInputBayerSR2::GetPixelMaxValue() const { return _VEKZPIXEL64{16383, 16383, 16383, 16383}; }

VekEImageServerInput* VekEISInputBayerSR2::NewMySelf() const { return new (std::nothrow) VekEISInputBayerSR2(); }

int16_t VekEISInputBayerSR2::OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format,
                                          _VEKZRECT* imageRect, _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum,
                                          VekEImageInfo* info) {
  // The base gets no image rectangle to fill; it is set below from the raw size in the container.
  int16_t st = VekEISInputBayerBase::OpenInternal(storage, requested, format, nullptr, minimum, maximum, info);
  if (st != 0) return st;
  if (!info) return 0;
  const int32_t req = static_cast<int32_t>(requested);
  if (req != -2 && req != 16 && req != 17) return -1;
  const VekZTiffExif* exif = info->GetConstTiffExif();
  if (!exif || exif->GetObjectType() != VekZTiffExif::OBJTYPE_SONY) return -1;
  const auto* note = static_cast<const VekZTiffExifSony*>(exif);
  const int32_t width = note->GetRawImageWidth();
  const int32_t height = note->GetRawImageHeight();
  if (width <= 0 || height <= 0) return -1;
  if (imageRect) *imageRect = VekZRect(0, 0, width, height);
  // This area is 3888 columns by 2592 rows, and it is not compared with the raw size read above.
  m_ValidRect = VekZRect(16, 8, 3904, 2600);

  {
    VekERawInfo raw;
    if (const VekERawInfo* existing = info->GetRawInfo()) raw = *existing;
    raw.m_bDevelopGainValid = 1;
    raw.m_DevelopGain = 1.26;
    double red = 1.0, blue = 1.0;
    // A failed lookup resets both gains, so a value written before the failure cannot be used. The
    // balance is marked valid either way.
    if (note->GetWhiteBalance(&red, &blue) != 0) red = blue = 1.0;
    raw.m_AsShotWB.m_GainR = red;
    raw.m_AsShotWB.m_GainB = blue;
    raw.m_AsShotWB.m_bValid = 1;
    for (uint16_t& level : raw.m_BlackLevel) level = 512;
    raw.m_bBlackLevelValid = 1;
    // A fresh matrix replaces whatever the copied raw info held in this entry.
    raw.m_CM[0] = VekERawInfoCM();
    raw.m_CM[0].m_bValid = 1;
    if (info->SetRawInfo(&raw) != 0) return -1;
  }

  // Without Sub IFD 0 there is no raw strip to read: refuse rather than read from offset 0.
  VekZTiffExifIFD sub;
  if (note->GetSubIFD(&sub, 0) != 0) return -1;
  VekZBuffer<uint32_t> offsets;
  if (note->GetSubStripOffsets(&offsets, 0) != 0 || offsets.GetCount() != 1) return -1;
  const uint32_t offset = offsets[0];
  // The upper bound is tested first because m_DataOffset is a signed 32-bit field. The storage
  // pointer is tested before its length is asked for.
  if (offset > static_cast<uint32_t>(INT32_MAX) || !storage || int64_t{offset} >= storage->GetLength()) return -1;
  m_DataOffset = static_cast<int32_t>(offset);
  m_RowsPerStrip = note->GetRowsPerStrip(0);
  if (m_RowsPerStrip <= 0) return -1;
  m_ColorAddress = VekZBV2TypeDefine::_COLORADDRESS(1);
  return 0;
}

int16_t VekEISInputBayerSR2::GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT, const VekZRect& imageRect,
                                             const VekZRect& seqRect, const _VEKZPIXEL64&, const _VEKZPIXEL64&,
                                             int32_t line) {
  // A missing destination counts as success and is answered before the other checks; an empty
  // column range does the same below.
  if (!dst) return 0;
  if (m_RowsPerStrip <= 0 || line < 0) return -1;
  const int64_t n = int64_t{seqRect.right} - seqRect.left;
  const int64_t w = int64_t{imageRect.right} - imageRect.left;
  const int64_t x = int64_t{seqRect.left} - imageRect.left;
  if (n <= 0) return 0;
  if (x < 0 || x + n > w || 2 * n > INT32_MAX) return -1;
  // The row is counted within the strip. With width 100, row 3 and column 10 the read starts 2 *
  // (3 * 100 + 10) = 620 bytes after m_DataOffset.
  const int64_t row = line % m_RowsPerStrip;
  int16_t st = VekZStorageTools::SeekStorageAt(storage, static_cast<uint64_t>(m_DataOffset),
                                          static_cast<uint64_t>(2 * (row * w + x)));
  if (st != 0) return st;
  st = VekZStorageTools::ReadStorage(storage, dst, static_cast<int32_t>(2 * n));
  if (st != 0) return st;
  auto* bytes = static_cast<unsigned char*>(dst);
  auto* samples = static_cast<uint16_t*>(dst);
  // Both bytes of a sample are read before it is stored over them, so no second buffer is needed.
  // Bytes 0x12 0x34 give 0x1234 whatever the host's byte order.
  for (int64_t i = 0; i < n; ++i)
    samples[i] = static_cast<uint16_t>((uint16_t{bytes[2 * i]} << 8) | bytes[2 * i + 1]);
  return 0;
}

VekZObjContainer<VekEImageServer> VekEISInputBayerSR2::CreateSubImageISInternal(VekZStorage* storage,
                                                                                 const VekZTiffExif* container,
                                                                                 _SUBIMAGE_KIND kind, int32_t n) {
  VekZObjContainer<VekEImageServer> result =
      VekEISInputBayerBase::CreateSubImageISInternal(storage, container, kind, n);
  // The base's sub image wins; the JPEG named by the Sony container is looked for only when the
  // base has none.
  if (result.PeekContents()) return result;
  return vekerawinput::NoteJpegSubImage<VekZTiffExifSony>(storage, container, kind, n, VekZTiffExif::OBJTYPE_SONY);
}

VekZFileFormatChecker* VekEISInputBayerSR2::FukkatsuNewInstanceSelf() { return new (std::nothrow) VekEISInputBayerSR2(); }

VekZString VekEISInputBayerSR2::FukkatsuGetFileExtSelf() const { return VekZString("SR2"); }

int32_t VekEISInputBayerSR2::FukkatsuGetPreCheckBytesSelf() const { return 512; }

uint8_t VekEISInputBayerSR2::FukkatsuPreCheckSelf(const unsigned char* bytes) {
  // The 512 must stay equal to what FukkatsuGetPreCheckBytesSelf returns.
  return vekerawinput::PreCheckFirstBytes(bytes, 512, &VekZTiffExifSony::PreCheckSR2);
}

uint8_t VekEISInputBayerSR2::FukkatsuCheckSelf(VekZStorage& storage, uint64_t& value) {
  return vekerawinput::CheckWholeFile<VekZTiffExifSony>(storage, value, &VekZTiffExifSony::IsValidSR2);
}

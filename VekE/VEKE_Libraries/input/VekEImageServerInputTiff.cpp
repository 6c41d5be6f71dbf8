/*
 * Opens a TIFF by reading its structure into the server's own container, describing IFD 0 to the
 * TIFF base and letting the base prepare the pixels; the first failing step ends the open with its
 * status.
 */
#include "VekEImageServerInputTiff.h"

#include "VekEImageInfo.h"
#include "VekZTiffExif.h"

VekEImageServerInputTiff::~VekEImageServerInputTiff() { CloseFile(); }

int32_t VekEImageServerInputTiff::GetObjectType() const { return OT_INPUT_TIFF2; }

VekEImageServerInput* VekEImageServerInputTiff::NewMySelf() const { return new VekEImageServerInputTiff(); }

int16_t VekEImageServerInputTiff::OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format,
                                               _VEKZRECT* imageRect, _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum,
                                               VekEImageInfo* info) {
  VekZTiffExif* exif = GetTiffExifPtr();
  if (!exif) return -1;
  exif->SetCustomize(1);
  int16_t status = exif->Read(storage);
  if (status != 0) return status;
  const VekZTiffExifIFD* ifd = exif->GetConstIFDPtr(nullptr, 0);
  // Must precede the base's open, which refuses a server without a description. A missing IFD is
  // refused here.
  status = SetTiffInfo(ifd, exif->GetTiffHeaderOffset(), exif->IsIndeanBig());
  if (status != 0) return status;
  status = VekEImageServerInputTiffBase::OpenInternal(storage, requested, format, imageRect, minimum, maximum, info);
  if (status != 0) return status;
  if (info) info->SetTiffExif(exif);
  return 0;
}

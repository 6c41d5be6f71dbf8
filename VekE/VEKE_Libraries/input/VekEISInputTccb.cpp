/*
 * Serves an image file from a tiled buffer that is filled in one go when the file is opened.
 * OpenFile first installs the file's metadata, then has the virtual ReadInternal produce the
 * buffer and hands it to the tiled-buffer server underneath, which answers the pixel requests. The
 * overrides that would set the contents from outside refuse, so OpenFile calls the base forms by
 * qualified name.
 */
#include "VekEISInputTccb.h"

#include <memory>

#include "VekEImageBasicFunctions.h"
#include "VekEImageInfo.h"
#include "VekZFile.h"
#include "VekZTccb.h"
#include "VekZTiffExif.h"
#include "tOSXFileSpec.h"

int32_t VekEImageServerInputTccbBase::GetObjectType() const { return 1500; }

int16_t VekEImageServerInputTccbBase::SetImageInfo(const VekEImageInfo* info) {
  (void)info;
  return -1;
}

int16_t VekEImageServerInputTccbBase::SetTccb(VekZTccb* tccb, const _VEKZRECT* rect, const _VEKZPIXEL64* minimum,
                                              const _VEKZPIXEL64* maximum) {
  (void)tccb;
  (void)rect;
  (void)minimum;
  (void)maximum;
  return -1;
}

int16_t VekEImageServerInputTccbBase::SetIS(VekEImageServer* server, _VEKZRECT* rect) {
  (void)server;
  (void)rect;
  return -1;
}

int16_t VekEImageServerInputTccbBase::CloseFile() { return 0; }

int16_t VekEImageServerInputTccbBase::OpenFile(const void* file, VekEImageTypeDefine::_PIXEL_FORMAT format,
                                               uint8_t flag) {
  if (format != VekEImageTypeDefine::PF_32 && format != -2) return -1;
  if (file == nullptr || GetImageInfoPtr() == nullptr) return -1;

  // The edits below go to a duplicate, so the server's current record stays as it is until
  // SetImageInfo installs the new one.
  std::unique_ptr<VekEImageInfo> info(GetImageInfoPtr()->Dup());
  if (!info) return -1;
  info->SetPixelFormatII(VekEImageTypeDefine::PFII_AS_SOURCE);
  info->ReadAdditionalInfo(const_cast<void*>(file));

  // The file's TIFF/Exif data, when it has readable ones; a file without is no failure.
  {
    VekZStorageFile storage(VekZFileSpecify4html(*static_cast<const tOSXFileSpec*>(file)));
    if (storage.Open(VekZFile::OPEN_PERM_READ) == 0) {
      VekZTiffExif* exif = GetTiffExifPtr();
      if (exif != nullptr && exif->Read(&storage) == 0) info->SetTiffExif(exif);
      storage.Close();
    }
  }
  info->MakeUpImageInfo();
  // The qualification matters: this class's own SetImageInfo returns -1 and would leave the record
  // uninstalled.
  VekEImageServer::SetImageInfo(info.get());
  info.reset();

  // The metadata storage is closed by now; the reader gets the file reference itself, not that
  // storage.
  VekZTccb* tccb = ReadInternal(file, flag);
  if (tccb == nullptr) return -1;
  const int16_t status = VekEImageServerTccb::SetTccb(tccb, nullptr, nullptr, nullptr, nullptr, nullptr);
  // The server serves its own page-sharing copy; the reader's buffer goes back to its section.
  DisposeTccbLocked(tccb);
  return status;
}

int32_t VekEImageServerInputX::GetObjectType() const { return 1510; }

VekZTccb* VekEImageServerInputX::ReadInternal(const void* file, uint8_t flag) {
  return VekEImageBasicFunctions::ReadImageFile(file, flag);
}

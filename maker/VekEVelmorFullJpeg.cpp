// The full-size JPEG a raw file carries, saved as a camera JPEG: the coded image copied as it
// is, its Exif segment replaced by the raw file's Exif block rewritten for a camera JPEG.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "PosixStandIn.h"
#include "VekBHJpegAppReplace.h"
#include "VekBHJpegReadStorage.h"
#include "VekBHJpegTools.h"
#include "VekE.h"
#include "VekEImageInfo.h"
#include "VekEImageServer.h"
#include "VekEImageServerTccb.h"
#include "VekEVelmor.h"
#include "VekEVelmorDevelopParameter.h"
#include "VekEVelmorImageInfo.h"
#include "VekEVelmorMessages.h"
#include "VekYPathSpec.h"
#include "VekZBuffer.h"
#include "VekZFile.h"
#include "VekZJpegAppContainer.h"
#include "VekZStorage.h"
#include "VekZSize.h"
#include "VekZStorageMemory.h"
#include "VekZTccb.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifDNG.h"
#include "VekZTiffExifIFD.h"
#include "VekZTiffExifVelmor.h"

namespace {

// True when the path's kind is the extension (given without its dot), whatever its case.
bool FullJpegKindIs(VekYPathSpecA* path, const char* extension) {
  const VekZString kind = path->GetKind().GetKindString();
  const char* text = kind;
  if (text == nullptr) return false;
  if (*text == '.') ++text;
  return VekZString(text).CompareNoCase(extension) == 0;
}

// The count bytes at the offset of the open storage into out. Nothing is allocated or read
// when the range does not lie inside the storage (a hostile offset or length): -1 then.
int16_t FullJpegReadRange(VekZStorage* storage, int64_t offset, int64_t count, VekZBuffer<unsigned char>* out) {
  const int64_t length = storage->GetLength();
  if (offset < 0 || count <= 0 || offset > length || count > length - offset) return -1;
  if (offset > INT32_MAX || count > INT32_MAX) return -1;
  if (out->Alloc(static_cast<int32_t>(count)) == nullptr) return -1;
  if (storage->SetMarker(static_cast<int32_t>(offset), STORAGE_FROM_BEGIN) != 0) return -1;
  int32_t got = static_cast<int32_t>(count);
  if (storage->Read(out->GetPtr(), &got) != 0 || got != count) {
    out->DeleteFunc();
    return -1;
  }
  return 0;
}

// The common output step: the JPEG's size, the Exif block's copy rewritten for a camera JPEG
// with the screennail and the thumbnail, and the JPEG with that Exif written whole to the
// output path.
int16_t FullJpegWrite(VekYPathSpecA* output, VekEVelmorImageInfo* record, const VekZTiffExif& exif,
                      VekZBuffer<unsigned char>& jpeg, const VekZBuffer<unsigned char>& screennail,
                      const VekZBuffer<unsigned char>& thumbnail) {
  int32_t width = -1, height = -1;
  {
    VekZStorageMemory memory(jpeg.GetPtr(), static_cast<uint32_t>(jpeg.GetCount()));
    VekBHJpegReadStorage reader;
    VEKBHJIMAGEINFO info{};
    if (reader.Open(&memory, 1)) {
      if (reader.GetImageInfo(&info, false)) {
        width = info.width;
        height = info.height;
      }
      reader.Close();
    }
  }
  std::unique_ptr<VekZTiffExif> copy(exif.Dup());
  if (!copy) return -1;
  int16_t status = record->ModifyTiffExifForFullJPEGWrite(copy.get(), &screennail, &thumbnail, width, height);
  if (status != 0) return status;

  VekZJpegAppContainer container;
  status = container.SetApp1From(copy.get());
  if (status != 0) return status;
  VekZStorageMemory in(jpeg.GetPtr(), static_cast<uint32_t>(jpeg.GetCount()));
  VekZStorageMemoryWrite out;
  VekBHJpegAppReplace replace;
  status = replace.ReplaceApp1(in, out, container);
  if (status != 0) return status;
  if (out.GetLength() <= 0 || out.GetPointer() == nullptr) return -1;

  std::unique_ptr<VekZStorageFile> target(VekE::CreateStorageFile(output->GetFileAccessObject(), 0));
  const char* path = target ? target->GetSpecify().GetFullPathName() : nullptr;
  if (path == nullptr || *path == '\0') return -1;
  // Whole or nothing: an existing file is replaced only by the finished one.
  return sysposix::WriteWholeFile(path, out.GetPointer(), static_cast<size_t>(out.GetLength()));
}

}  // namespace

int16_t VekEVelmor::WriteFullJPEG(VekYPathSpecA* output, VekYPathSpecA* source) {
  if (output == nullptr || source == nullptr) return -1;
  // A folder is named as the other writers name it, whatever its name's extension.
  if (const int16_t folder = VekEVelmorOutputFolderStatus(output); folder != 0) return folder;
  if (!FullJpegKindIs(output, "jpg")) return -1;
  if (FullJpegKindIs(source, "vrw")) return WriteFullJPEGfromVRW(output, source);
  if (FullJpegKindIs(source, "dng")) return WriteFullJPEGfromDNG(output, source);
  return -1;
}

int16_t VekEVelmor::WriteFullJPEGfromVRW(VekYPathSpecA* output, VekYPathSpecA* source) {
  if (output == nullptr || source == nullptr) return -1;
  const VekEVelmorDevelopParameter settings;
  std::unique_ptr<VekEImageServerTccb> image(ReadVRW2(source, &settings, 0, 0, VekEImageTypeDefine::PF_CHOOSE, 0, 0,
                                                      nullptr, nullptr, 1, nullptr, nullptr, nullptr));
  if (!image) return -1;
  VekEImageInfo* info = image->GetImageInfoPtr();
  if (info == nullptr || info->GetObjectType() != VekEVelmorImageInfo::kObjectType) return -1;
  auto* record = static_cast<VekEVelmorImageInfo*>(info);
  const VekZTiffExif* exif = record->GetConstTiffExif();
  if (exif == nullptr || exif->GetObjectType() != VekZTiffExif::OBJTYPE_VELMOR) return -1;
  const auto* note = static_cast<const VekZTiffExifVelmor*>(exif);

  VekZTiffExifIFD ifd2;
  int32_t jpegOffset = 0, jpegLength = 0;
  if (exif->GetIFD(&ifd2, 2) != 0 || ifd2.SearchSingleValue(&jpegLength, 514) != 0 || jpegLength <= 0 ||
      ifd2.SearchSingleValue(&jpegOffset, 513) != 0)
    return -1;

  std::unique_ptr<VekZStorageFile> file(VekE::CreateStorageFile(source->GetFileAccessObject(), 1));
  if (!file || file->Open(VekZFile::OPEN_PERM_READ) != 0) return -1;
  VekZBuffer<unsigned char> jpeg, screennail, thumbnail;
  int16_t status = FullJpegReadRange(file.get(), jpegOffset, jpegLength, &jpeg);
  if (status == 0) {
    // The screennail and the thumbnail are left out when they cannot be read.
    if (FullJpegReadRange(file.get(), note->GetScreennailJPEGOffset(), note->GetScreennailJPEGCodeSize(),
                          &screennail) != 0)
      screennail.DeleteFunc();
    VekZTiffExifIFD ifd1;
    int32_t thumbOffset = 0, thumbLength = 0;
    if (exif->GetIFD(&ifd1, 1) != 0 || ifd1.SearchSingleValue(&thumbOffset, 513) != 0 || thumbOffset <= 0 ||
        ifd1.SearchSingleValue(&thumbLength, 514) != 0 ||
        FullJpegReadRange(file.get(), thumbOffset, thumbLength, &thumbnail) != 0)
      thumbnail.DeleteFunc();
  }
  file->Close();
  if (status != 0) return status;
  return FullJpegWrite(output, record, *exif, jpeg, screennail, thumbnail);
}

int16_t VekEVelmor::WriteFullJPEGfromDNG(VekYPathSpecA* output, VekYPathSpecA* source) {
  if (output == nullptr || source == nullptr) return -1;
  const VekEVelmorDevelopParameter settings;
  std::unique_ptr<VekEImageServerTccb> image(ReadDNGofVELMOR(source, &settings, 0, 0,
                                                             VekEImageTypeDefine::PF_CHOOSE, 1, 1, nullptr, nullptr,
                                                             1, nullptr, nullptr));
  if (!image) return -1;
  VekEImageInfo* info = image->GetImageInfoPtr();
  if (info == nullptr || info->GetObjectType() != VekEVelmorImageInfo::kObjectType) return -1;
  auto* record = static_cast<VekEVelmorImageInfo*>(info);
  const VekZTiffExif* exif = record->GetConstTiffExif();
  if (exif == nullptr || exif->GetObjectType() != VekZTiffExif::OBJTYPE_DNG) return -1;
  std::unique_ptr<VekZTiffExifVelmor> note(VekZTiffExifVelmor::Dup(*static_cast<const VekZTiffExifDNG*>(exif)));
  if (!note) return -1;

  // The camera's full-size JPEG is the first strip of sub-IFD 1.
  VekZTiffExifIFD sub;
  VekZBuffer<uint32_t> offsets, counts;
  if (exif->GetSubIFD(&sub, 1) != 0 || sub.GetStripOffsets(&offsets) != 0 || sub.GetStripByteCounts(&counts) != 0 ||
      offsets.GetCount() < 1 || counts.GetCount() < 1 || counts.GetPtr()[0] == 0)
    return -1;

  std::unique_ptr<VekZStorageFile> file(VekE::CreateStorageFile(source->GetFileAccessObject(), 1));
  if (!file || file->Open(VekZFile::OPEN_PERM_READ) != 0) return -1;
  const uint32_t base = static_cast<uint32_t>(std::max<int32_t>(0, exif->GetTiffHeaderOffset()));
  uint8_t order = 0;
  uint32_t ifd0 = 0, privateData = 0;
  VekZBuffer<unsigned char> jpeg, screennail, thumbnail;
  int16_t status = -1;
  if (VekE::GetOffsetIFD0(file.get(), base, &order, &ifd0) == 0 &&
      GetOffsetDNGPrivateData(file.get(), base, ifd0, order, &privateData) == 0) {
    status = FullJpegReadRange(file.get(), int64_t{base} + offsets.GetPtr()[0], counts.GetPtr()[0], &jpeg);
    // The maker note's screennail offset counts from the start of the private data.
    if (status == 0 && FullJpegReadRange(file.get(),
                                         int64_t{base} + privateData + note->GetScreennailJPEGOffset(),
                                         note->GetScreennailJPEGCodeSize(), &screennail) != 0)
      screennail.DeleteFunc();
  }
  file->Close();
  if (status != 0) return status;

  VekZTccb* small = MakeUpThumbnail(*image, nullptr, 160, 120, nullptr, nullptr);
  if (small != nullptr) {
    const _VEKZRECT valid = small->GetValidRect();
    const VekZSize box(valid.right - valid.left, valid.bottom - valid.top);
    if (VekBHJpegTools::MakeThumbJpegData(small, &thumbnail, 0, &box, 0, 61, 90, false, true, 72, 72, 75) != 0 &&
        VekBHJpegTools::MakeThumbJpegData(small, &thumbnail, 0, &box, 0, 1, 60, false, true, 72, 72, 75) != 0)
      thumbnail.DeleteFunc();
    VekEImageServer::DisposeTccbLocked(small);
  }
  return FullJpegWrite(output, record, *note, jpeg, screennail, thumbnail);
}

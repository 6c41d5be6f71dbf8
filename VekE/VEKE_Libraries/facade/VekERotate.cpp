// Turning image files on disk: the Orientation tag rewritten in place, lossless JPEG rotation
// into a new file, and decode-turn-encode rotation written as TIFF or JPEG.
#include <memory>
#include <new>
#include <string>

#include "VekBHJpegTools.h"
#include "VekE.h"
#include "VekEImageOutputJpeg.h"
#include "VekEImageOutputTiff.h"
#include "VekEImageServerFilterRotateMirror.h"
#include "VekEImageServerTccb.h"
#include "VekZFile.h"
#include "VekZSize.h"
#include "VekZStorage.h"
#include "VekZString.h"
#include "VekZTiffExif.h"
#include "tOSXFileSpec.h"

namespace {

// The Exif orientation of a clockwise turn, mirrored or not; 0 for another angle.
int32_t RotateOrientationCode(int32_t angle, bool mirrored) {
  switch (angle) {
    case 0:
      return mirrored ? 2 : 1;
    case 90:
      return mirrored ? 7 : 6;
    case 180:
      return mirrored ? 4 : 3;
    case 270:
      return mirrored ? 5 : 8;
    default:
      return 0;
  }
}

// A file storage of the facade's factory, opened (or created) with the access; null when it
// cannot be made or opened.
std::unique_ptr<VekZStorageFile> RotateOpenStorage(const void* file, unsigned char forReading,
                                                   VekZFile::EOpenPerm access, bool create) {
  std::unique_ptr<VekZStorageFile> storage(VekE::CreateStorageFile(file, forReading));
  if (!storage) return nullptr;
  const int16_t status = create ? storage->CreateOpen(access) : storage->Open(access);
  if (status != 0) return nullptr;
  return storage;
}

// The source copied byte for byte into a fresh destination: 2 when either file cannot be
// opened, the copy's failure, else 0.
int16_t RotateCopyFile(const void* src, const void* dst) {
  std::unique_ptr<VekZStorageFile> in = RotateOpenStorage(src, 1, VekZFile::OPEN_PERM_READ, false);
  if (!in) return 2;
  std::unique_ptr<VekZStorageFile> out = RotateOpenStorage(dst, 0, VekZFile::OPEN_PERM_WRITE, true);
  if (!out) {
    in->Close();
    return 2;
  }
  in->SetMarker(0, STORAGE_FROM_BEGIN);
  out->SetMarker(0, STORAGE_FROM_BEGIN);
  const int32_t length = in->GetLength();
  // An empty source has nothing to copy (the copy refuses a length of 0).
  const int16_t status = length > 0 ? VekZStorageTools::CopyStorage(in.get(), out.get(), length, 1024) : 0;
  const int16_t closed = out->Close();
  in->Close();
  return status != 0 ? status : closed;
}

}  // namespace

int16_t VekE::ModifyOrientation(const void* file, int32_t angle, unsigned char relative, unsigned char mirror) {
  const int32_t code = RotateOrientationCode(angle, mirror != 0);
  if (file == nullptr || code == 0) return -1;
  std::unique_ptr<VekZStorageFile> storage = RotateOpenStorage(file, 0, VekZFile::OPEN_PERM_READWRITE, false);
  if (!storage) return -1;
  std::unique_ptr<VekZTiffExif> exif(new (std::nothrow) VekZTiffExif());
  int16_t status = -1;
  if (exif && exif->Read(storage.get()) == 0) status = exif->DirectWriteOrientation(storage.get(), code, relative, nullptr);
  const int16_t closed = storage->Close();
  return status != 0 ? status : closed;
}

int16_t VekE::RotateJpeg(const void* src, int32_t angle, const void* dst, unsigned char allowTrimming,
                         VekZSize* srcSize, VekZSize* dstSize, unsigned char addFileOrientation,
                         unsigned char rebuildThumbnail, int32_t thumbnailFlags) {
  if (src == nullptr || dst == nullptr || (angle != 90 && angle != 180 && angle != 270)) return -100;
  VekZTccb* thumbnail = nullptr;
  if (rebuildThumbnail != 0) {
    if (ms_invokeFunctions.createTccb == nullptr) return -1;
    thumbnail = ms_invokeFunctions.createTccb(4);
    if (thumbnail == nullptr) return -1;
  }
  int16_t status = -1;
  {
    std::unique_ptr<VekZStorageFile> in = RotateOpenStorage(src, 1, VekZFile::OPEN_PERM_READ, false);
    std::unique_ptr<VekZStorageFile> out;
    if (in) out = RotateOpenStorage(dst, 0, VekZFile::OPEN_PERM_WRITE, true);
    if (in && out) {
      status = VekBHJpegTools::Rotate(*in, *out, angle, thumbnail, allowTrimming != 0, srcSize, dstSize,
                                      addFileOrientation != 0, rebuildThumbnail != 0, thumbnailFlags);
      if (status == 1) status = 100;
      out->Close();
    }
    if (in) in->Close();
  }
  if (thumbnail != nullptr) VekEImageServer::DisposeTccbLocked(thumbnail);
  if (status != 2) return status;

  // The file's own orientation cancels the turn: the file as it is, standing upright.
  status = RotateCopyFile(src, dst);
  if (status != 0) return status;
  return ModifyOrientation(dst, 0, 0, 0);
}

int16_t VekE::Rotate(const void* src, int32_t angle, const void* dst) {
  VekZObjContainer<VekEImageServer> read(Read(src, nullptr, VekEImageTypeDefine::SIK_NONE, 1,
                                              static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(-2), 1, nullptr,
                                              nullptr, 1));
  if (read.PeekContents() == nullptr) return -1;
  VekZObjContainer<VekEImageServer> resultHolder(new (std::nothrow) VekEImageServerTccb());
  auto* result = static_cast<VekEImageServerTccb*>(resultHolder.PeekContents());
  if (result == nullptr) return -1;

  VekZObjContainer<VekEImageServer> stageHolder(new (std::nothrow) VekEImageServerFilterRotateMirror());
  auto* stage = static_cast<VekEImageServerFilterRotateMirror*>(stageHolder.PeekContents());
  if (stage == nullptr) return -1;
  stage->SetSrc(read.PeekContents());
  stage->SetRotateAng(angle);
  result->SetIS(stage, nullptr, 1, nullptr, 0, 1, 0);

  const std::string name = dst != nullptr ? static_cast<const tOSXFileSpec*>(dst)->GetFileNameUTF8String() : "";
  const VekZString ext = VekZString::GetExtName(name.c_str(), 0);
  VekZObjContainer<VekEImageOutputStorage> writerHolder;
  if (ext.CompareNoCase("TIF") == 0 || ext.CompareNoCase("TIFF") == 0)
    writerHolder.ReleaseAndSet(new (std::nothrow) VekEImageOutputTiff());
  else if (ext.CompareNoCase("JPG") == 0 || ext.CompareNoCase("JPEG") == 0)
    writerHolder.ReleaseAndSet(new (std::nothrow) VekEImageOutputJpeg());
  VekEImageOutputStorage* writer = writerHolder.PeekContents();
  if (writer == nullptr) return -1;

  writer->SetSrc(result);
  writer->SetPixelFormat(-3);
  writer->SetTagOutputMethod(1);
  writer->SetThumbnailMode(2, 160, 120);
  writer->SetOutputICC(1, nullptr, 0);
  if (writer->OpenFile(dst) != 0) return -1;
  const int16_t status = writer->DoOutput(nullptr, nullptr);
  const int16_t closed = writer->CloseFile();
  return status != 0 ? status : closed;
}

// Turning image files on disk: the Orientation tag rewritten in place, lossless JPEG rotation
// into a new file, and decode-turn-encode rotation written as TIFF or JPEG.
#include <unistd.h>

#include <memory>
#include <new>
#include <string>

#include "VekBHJpegTools.h"
#include "VekE.h"
#include "VekEImageInfo.h"
#include "VekEImageOutputJpeg.h"
#include "VekEImageOutputTiff.h"
#include "VekEImageServerFilterRotateMirror.h"
#include "VekEImageServerTccb.h"
#include "VekYFileGuard.h"
#include "VekZFile.h"
#include "VekZSize.h"
#include "VekZStorage.h"
#include "VekZString.h"
#include "VekZTiffExif.h"
#include "tOSXFileSpec.h"
#include "PosixStandIn.h"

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

// A file storage of the facade's factory, opened with the access; null when it cannot be
// made or opened.
std::unique_ptr<VekZStorageFile> RotateOpenStorage(const void* file, unsigned char forReading,
                                                   VekZFile::EOpenPerm access) {
  std::unique_ptr<VekZStorageFile> storage(VekE::CreateStorageFile(file, forReading));
  if (!storage) return nullptr;
  if (storage->Open(access) != 0) return nullptr;
  return storage;
}

// A new file in place of the destination, written beside it and renamed over it only when
// it is whole: a refusal or a failure half-way leaves whatever was at the destination.
class RotateTempTarget {
 public:
  RotateTempTarget() = default;
  RotateTempTarget(const RotateTempTarget&) = delete;
  RotateTempTarget& operator=(const RotateTempTarget&) = delete;
  ~RotateTempTarget() { Discard(); }

  // The temporary file beside the destination, open for writing: 0, or -1 when the
  // destination names no file or the temporary file cannot be made.
  int16_t Open(const void* dst) {
    {
      std::unique_ptr<VekZStorageFile> target(VekE::CreateStorageFile(dst, 0));
      if (!target) return -1;
      const char* path = target->GetSpecify().GetFullPathName();
      m_Target = path != nullptr ? path : "";
    }
    if (m_Target.empty()) return -1;
    OSErr error = 0;
    m_Lock = vekyplatform::OpenTempBeside(m_Target, &m_Temp, &error);
    if (m_Lock < 0) {
      m_Temp.clear();
      return -1;
    }
    VekZFileSpecify4html spec;
    spec.SetFullPathName(m_Temp.c_str());
    m_Storage.reset(new (std::nothrow) VekZStorageFile(spec));
    if (!m_Storage || m_Storage->Open(VekZFile::OPEN_PERM_READWRITE) != 0) {
      m_Storage.reset();
      Discard();
      return -1;
    }
    return 0;
  }
  VekZStorageFile* Storage() const { return m_Storage.get(); }
  // Closes the temporary file and renames it over the destination: 0, or the failing
  // call's code (the destination then stays as it was).
  int16_t Commit() {
    int16_t status = m_Storage ? m_Storage->Close() : int16_t{-1};
    m_Storage.reset();
    if (status == 0) status = vekyplatform::CommitTempOver(m_Temp, m_Target);
    if (status == 0) m_Temp.clear();
    Discard();
    return status;
  }

 private:
  void Discard() {
    if (m_Storage) {
      m_Storage->Close();
      m_Storage.reset();
    }
    if (!m_Temp.empty()) unlink(m_Temp.c_str());
    m_Temp.clear();
    if (m_Lock >= 0) close(m_Lock);
    m_Lock = -1;
  }

  std::string m_Target;
  std::string m_Temp;
  int m_Lock = -1;
  std::unique_ptr<VekZStorageFile> m_Storage;
};

// The Exif orientation of the open file set to the code: 0 or the failing call's code.
int16_t RotateWriteOrientation(VekZStorageFile* storage, int32_t code, unsigned char relative) {
  std::unique_ptr<VekZTiffExif> exif(new (std::nothrow) VekZTiffExif());
  if (!exif) return -1;
  storage->SetMarker(0, STORAGE_FROM_BEGIN);
  if (exif->Read(storage) != 0) return -1;
  return exif->DirectWriteOrientation(storage, code, relative, nullptr);
}

// The source copied byte for byte into the open destination: 2 when the source cannot be
// opened, the copy's failure, else 0.
int16_t RotateCopyFile(const void* src, VekZStorageFile* out) {
  std::unique_ptr<VekZStorageFile> in = RotateOpenStorage(src, 1, VekZFile::OPEN_PERM_READ);
  if (!in) return 2;
  in->SetMarker(0, STORAGE_FROM_BEGIN);
  out->SetMarker(0, STORAGE_FROM_BEGIN);
  const int32_t length = in->GetLength();
  // An empty source has nothing to copy (the copy refuses a length of 0).
  const int16_t status = length > 0 ? VekZStorageTools::CopyStorage(in.get(), out, length, 1024) : 0;
  in->Close();
  return status;
}

}  // namespace

int16_t VekE::ModifyOrientation(const void* file, int32_t angle, unsigned char relative, unsigned char mirror) {
  const int32_t code = RotateOrientationCode(angle, mirror != 0);
  if (file == nullptr || code == 0) return -1;
  std::unique_ptr<VekZStorageFile> storage = RotateOpenStorage(file, 0, VekZFile::OPEN_PERM_READWRITE);
  if (!storage) return -1;
  const int16_t status = RotateWriteOrientation(storage.get(), code, relative);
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
  RotateTempTarget out;
  {
    std::unique_ptr<VekZStorageFile> in = RotateOpenStorage(src, 1, VekZFile::OPEN_PERM_READ);
    if (in && out.Open(dst) == 0) {
      status = VekBHJpegTools::Rotate(*in, *out.Storage(), angle, thumbnail, allowTrimming != 0, srcSize, dstSize,
                                      addFileOrientation != 0, rebuildThumbnail != 0, thumbnailFlags);
      if (status == 1) status = 100;
    }
    if (in) in->Close();
  }
  if (thumbnail != nullptr) VekEImageServer::DisposeTccbLocked(thumbnail);
  if (status == 2) {
    // The file's own orientation cancels the turn: the file as it is, standing upright.
    status = RotateCopyFile(src, out.Storage());
    if (status == 0) status = RotateWriteOrientation(out.Storage(), RotateOrientationCode(0, false), 0);
  }
  // Only a whole result replaces the destination.
  if (status != 0) return status;
  return out.Commit();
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
  // An angle the stage refuses would leave the image unturned.
  if (stage->SetRotateAng(angle) != 0) return -1;
  result->SetIS(stage, nullptr, 1, nullptr, 0, 1, 0);

  const std::string name = dst != nullptr ? static_cast<const tOSXFileSpec*>(dst)->GetFileNameUTF8String() : "";
  const VekZString ext = VekZString::GetExtName(name.c_str(), 0);
  VekZObjContainer<VekEImageOutputStorage> writerHolder;
  // The sample form the file is written in: as the image information says.
  int32_t request = VekEImageTypeDefine::PFII_IMAGEINFO;
  if (ext.CompareNoCase("TIF") == 0 || ext.CompareNoCase("TIFF") == 0) {
    writerHolder.ReleaseAndSet(new (std::nothrow) VekEImageOutputTiff());
  } else if (ext.CompareNoCase("JPG") == 0 || ext.CompareNoCase("JPEG") == 0) {
    writerHolder.ReleaseAndSet(new (std::nothrow) VekEImageOutputJpeg());
    // A record read from another kind of file names a form of its own kind (a TIFF's 8-bit
    // RGB), which the JPEG writer refuses: such a picture is written in the writer's own
    // sampling.
    const VekEImageInfo* info = result->GetImageInfoPtr();
    const int32_t kept = info != nullptr ? info->GetPixelFormatII() : VekEImageTypeDefine::PFII_UNSET;
    if (kept != VekEImageTypeDefine::PFII_AS_SOURCE && kept != VekEImageTypeDefine::PFII_JPEG420 &&
        kept != VekEImageTypeDefine::PFII_JPEG422 && kept != VekEImageTypeDefine::PFII_JPEG444)
      request = VekEImageTypeDefine::PFII_AS_SOURCE;
  }
  VekEImageOutputStorage* writer = writerHolder.PeekContents();
  if (writer == nullptr) return -1;

  writer->SetSrc(result);
  writer->SetPixelFormat(request);
  writer->SetTagOutputMethod(1);
  writer->SetThumbnailMode(2, 160, 120);
  writer->SetOutputICC(1, nullptr, 0);
  if (writer->OpenFile(dst) != 0) return -1;
  const int16_t status = writer->DoOutput(nullptr, nullptr);
  const int16_t closed = writer->CloseFile();
  return status != 0 ? status : closed;
}

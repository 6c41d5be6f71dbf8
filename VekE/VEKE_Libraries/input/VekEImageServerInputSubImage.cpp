// The storage input's embedded sub-images: the default search through a TIFF/Exif container
// (the IFD 1 thumbnail, maker-note thumbnails and previews, the IFD 2 image), the sub-image
// of a storage or a file, and the with-rotate forms.
#include <memory>
#include <new>

#include "VekEHostServices.h"
#include "VekEImageBasicFunctions.h"
#include "VekEImageInfo.h"
#include "VekEImageServerInputStorage.h"
#include "VekEImageServerTccb.h"
#include "VekZBuffer.h"
#include "VekZFile.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifEpson.h"
#include "VekZTiffExifMinolta.h"
#include "VekZTiffExifNikon.h"
#include "VekZTiffExifOlympus.h"
#include "VekZTiffExifVelmor.h"
#include "VekZTiffExifWithMakerNote.h"

namespace {

typedef VekZObjContainer<VekEImageServer> SubImageHolder;

// Copies an opened sub-image server into a new tiled-buffer server (upright as stored, no
// progress), so that the result no longer depends on the storage it was read from. Empty
// when the copy fails.
SubImageHolder CopySubImageIntoTccbServer(VekEImageServer* server) {
  // A null server gives an empty holder, so a caller may pass on the result of a failed open and
  // test the holder alone.
  if (server == nullptr) return SubImageHolder();
  VekEImageServerTccb* tccb = new (std::nothrow) VekEImageServerTccb();
  if (tccb == nullptr) return SubImageHolder();
  // The holder takes the new server before the copy starts, so a failing SetIS needs no delete of
  // its own.
  SubImageHolder holder(tccb);
  if (tccb->SetIS(server, nullptr, 1, nullptr, 0, 1, 0) != 0) return SubImageHolder();
  return holder;
}

}  // namespace

// Wraps the raw pointer a maker returns. A maker answers null when a step fails, and that becomes
// an empty holder, so the search can test PeekContents after each attempt.
VekZObjContainer<VekEImageServer> VekEImageServerInputStorage::HoldSubImageServer(VekEImageServerInput* server) {
  if (server == nullptr) return SubImageHolder();
  return SubImageHolder(server);
}

// Opens the file's storage, runs the storage form of the search on it and returns a tiled-buffer
// copy of what it finds. The copy is needed because the storage is closed and destroyed here,
// while a found server may still read from it. An open, search or copy that fails gives an empty
// holder.
VekZObjContainer<VekEImageServer> VekEImageServerInputStorage::CreateSubImageIS(const void* file,
                                                                                _SUBIMAGE_KIND kind, int32_t n) {
  std::unique_ptr<VekZStorageFile> storage(VekEImageBasicFunctions::CreateStorageFile(file, 1));
  if (!storage) return SubImageHolder();
  if (storage->Open(VekZFile::OPEN_PERM_READ) != 0) return SubImageHolder();
  SubImageHolder result;
  VekEImageServerTccb* tccb = new (std::nothrow) VekEImageServerTccb();
  // A failed allocation skips the search but still reaches the Close below.
  if (tccb != nullptr) {
    // This holder and the sub-image's live in the inner block, so both are gone before the storage
    // is closed. The copy survives through result.
    SubImageHolder tccbHolder(tccb);
    SubImageHolder sub = CreateSubImageIS(storage.get(), kind, n);
    // The local holder keeps the sub-image alive while it is copied.
    VekEImageServer* server = sub.PeekContents();
    // On a failing copy result stays empty and the half-made server goes with tccbHolder.
    if (server != nullptr && tccb->SetIS(server, nullptr, 1, nullptr, 0, 1, 0) == 0) result = tccbHolder;
  }
  storage->Close();
  return result;
}

// Passes the search result straight to InsertRotateIS, even when it is empty; the status returned
// is that call's alone.
int16_t VekEImageServerInputStorage::CreateSubImageISWithRotate(VekZObjContainer<VekEImageServer>* out,
                                                                VekZStorage* storage, _SUBIMAGE_KIND kind, int32_t n,
                                                                uint8_t rotate, _ORIENTATION orientation) {
  return InsertRotateIS(out, CreateSubImageIS(storage, kind, n), rotate, orientation);
}

// Reads the container afresh from the given storage and searches it. A server found by offset or
// IFD reads from this storage, so the caller must keep the storage open for as long as it uses the
// result.
VekZObjContainer<VekEImageServer> VekEImageServerInputStorage::CreateSubImageIS(VekZStorage* storage,
                                                                                _SUBIMAGE_KIND kind, int32_t n) {
  const VekZTiffExif* prototype = GetTiffExifPtr();
  if (prototype == nullptr || storage == nullptr) return SubImageHolder();
  // The read goes into a duplicate, so the server's own container keeps what it holds.
  std::unique_ptr<VekZTiffExif> container(prototype->Dup());
  if (!container) return SubImageHolder();
  if (container->Read(storage) != 0) return SubImageHolder();
  SubImageHolder sub = CreateSubImageISInternal(storage, container.get(), kind, n);
  if (sub.PeekContents() != nullptr) {
    VekEImageInfo* info = sub.PeekContents()->GetImageInfoPtr();
    if (info != nullptr) info->SetTiffExif(container.get());
  }
  return sub;
}

// Treats kind as a bit mask and returns the first candidate that opens: sub-images held in memory,
// then those read from the storage, with IFD 2 last. With the IFD 1 and IFD 2 bits set, it tries
// the IFD 1 JPEG bytes, the uncompressed pixels if there are none, IFD 1 through the storage, then
// IFD 2.
VekZObjContainer<VekEImageServer> VekEImageServerInputStorage::CreateSubImageISInternal(
    VekZStorage* storage, const VekZTiffExif* container, _SUBIMAGE_KIND kind, int32_t n) {
  if (storage == nullptr || container == nullptr) return SubImageHolder();
  // The orientation at index 0 is given to whichever candidate is opened, whatever IFD that
  // candidate comes from.
  const _ORIENTATION orientation =
      static_cast<_ORIENTATION>(VekZTiffExif::ConvOrientation(container->GetOrientation(0), 1));
  const int32_t objectType = container->GetObjectType();
  const int32_t mask = static_cast<int32_t>(kind);

  // 1. A sub-image the container holds in memory: the IFD 1 thumbnail, the Olympus maker-note
  // thumbnail, the Minolta maker-note preview (embedded or read from the storage), the Epson
  // maker-note preview.
  VekZBuffer<uint8_t> bytes;
  bool isJpeg = false;
  int32_t width = 0, height = 0;
  if ((mask & VekEImageTypeDefine::SIK_IFD1_THUMBNAIL) != 0) {
    // A zero status with no bytes counts as not found, and the uncompressed form is then tried.
    if (container->GetIFD1JpegImage(&bytes) == 0 && bytes.GetCount() > 0) {
      isJpeg = true;
    } else {
      bytes.DeleteFunc();
      // The thumbnail's bytes must hold the 8-bit RGB pixels its size announces.
      if (container->GetIFD1UncompressedImage(&bytes, &width, &height) != 0 || width <= 0 || height <= 0 ||
          int64_t{width} * height * 3 > bytes.GetCount()) {
        // For example, 160 by 120 needs 57600 bytes; with fewer the buffer is emptied, which lets
        // the maker-note sources below run. The product is taken in 64 bits so that large sizes
        // cannot overflow.
        bytes.DeleteFunc();
      }
    }
  }

  // The maker-note sources run while the buffer is still empty, so an earlier find is not
  // overwritten. The object type test is what makes each downcast valid.
  if (bytes.GetCount() <= 0 && (mask & VekEImageTypeDefine::SIK_MAKERNOTE_THUMBNAIL) != 0 &&
      objectType == VekZTiffExif::OBJTYPE_OLYMPUS) {
    bytes.DeleteFunc();
    isJpeg = static_cast<const VekZTiffExifOlympus*>(container)->GetThumbnail(&bytes) == 0 && bytes.GetCount() > 0;
  }
  if (bytes.GetCount() <= 0 && (mask & VekEImageTypeDefine::SIK_MAKERNOTE_PREVIEW) != 0 &&
      objectType == VekZTiffExif::OBJTYPE_MINOLTA) {
    bytes.DeleteFunc();
    isJpeg = static_cast<const VekZTiffExifMinolta*>(container)->ReadScreennailJpegImage(&bytes, storage) == 0 &&
             bytes.GetCount() > 0;
  }
  if (bytes.GetCount() <= 0 && (mask & VekEImageTypeDefine::SIK_MAKERNOTE_PREVIEW) != 0 &&
      objectType == VekZTiffExif::OBJTYPE_EPSON) {
    bytes.DeleteFunc();
    isJpeg = static_cast<const VekZTiffExifEpson*>(container)->GetScreennailJpegImage(&bytes) == 0 &&
             bytes.GetCount() > 0;
  }
  // Bytes with neither a JPEG status nor a width cannot be interpreted, such as those left by a
  // maker-note call that failed.
  if (!isJpeg && width <= 0) bytes.DeleteFunc();

  SubImageHolder result;
  // 2. Bytes found: a server over a memory view of them, copied at once into a tiled-buffer
  // server because the view ends with this call.
  if (bytes.GetCount() > 0) {
    // The view is declared before the server that reads it, so the server is destroyed first.
    VekZStorageMemBrowse view(bytes.GetPtr(), static_cast<uint32_t>(bytes.GetCount()));
    VekZCacheManKey key;
    if (storage->GetCacheManKey(&key) == 0) view.SetCacheManKey(key);
    std::unique_ptr<VekEImageServerInput> server(
        isJpeg ? CreateSubImageISFromJPEG(&view, orientation, 0, n)
               : CreateSubImageISFromUncompressed(&view, orientation, width, height, container->IsIndeanBig(), n));
    // If opening or copying fails, result stays empty and the search goes on in the storage
    // itself.
    if (server) result = CopySubImageIntoTccbServer(server.get());
  }

  // 3. Sub-images read from the storage itself.
  if (result.PeekContents() == nullptr && (mask & VekEImageTypeDefine::SIK_IFD1_THUMBNAIL) != 0) {
    // The call below fills base, which the maker adds to the IFD's offsets to reach storage
    // positions.
    int32_t base = 0;
    const VekZTiffExifIFD* ifd = container->GetConstIFDPtr(&base, 1);
    if (ifd != nullptr) {
      result = HoldSubImageServer(CreateSubImageISFromIFD(storage, orientation, ifd, base, container->IsIndeanBig(),
                                                          n, VekEImageTypeDefine::PF_CHOOSE));
    }
  }
  if (result.PeekContents() == nullptr && (mask & VekEImageTypeDefine::SIK_MAKERNOTE_PREVIEW) != 0) {
    if (objectType == VekZTiffExif::OBJTYPE_VELMOR) {
      const VekZTiffExifVelmor* velmor = static_cast<const VekZTiffExifVelmor*>(container);
      // A negative offset means there is no preview to open.
      const int32_t offset = velmor->GetScreennailJPEGOffset();
      if (offset >= 0) {
        // The offset counts from the TIFF header: a header at 12 and an offset of 1000 give
        // position 1012. The sum is 64-bit, and one beyond INT32_MAX is skipped because the JPEG
        // maker takes a 32-bit position.
        const int64_t at = int64_t{offset} + container->GetTiffHeaderOffset();
        if (at <= INT32_MAX) {
          result = HoldSubImageServer(CreateSubImageISFromJPEG(storage, orientation, static_cast<int32_t>(at), n));
        }
      }
    }
    if (objectType == VekZTiffExif::OBJTYPE_NIKON) {
      const VekZTiffExifNikon* nikon = static_cast<const VekZTiffExifNikon*>(container);
      int32_t base = 0;
      const VekZTiffExifIFD* ifd = nikon->GetConstSubImageIFDPtr(&base, 0);
      if (ifd != nullptr) {
        // The maker note has its own byte order, which may differ from the container's, so the
        // maker note's is passed here.
        result = HoldSubImageServer(CreateSubImageISFromIFD(storage, orientation, ifd, base,
                                                            nikon->IsMakerNoteIndeanBig(), n,
                                                            VekEImageTypeDefine::PF_CHOOSE));
      }
    }
    if (result.PeekContents() != nullptr) return result;
  }
  if (result.PeekContents() == nullptr && (mask & VekEImageTypeDefine::SIK_IFD2) != 0) {
    int32_t base = 0;
    const VekZTiffExifIFD* ifd = container->GetConstIFDPtr(&base, 2);
    if (ifd != nullptr) {
      result = HoldSubImageServer(CreateSubImageISFromIFD(storage, orientation, ifd, base, container->IsIndeanBig(),
                                                          n, VekEImageTypeDefine::PF_CHOOSE));
    }
  }
  return result;
}

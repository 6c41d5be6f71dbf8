// Lossless rotation of JPEG files through the transcoder.
#include <memory>
#include <new>

#include "VekBHJImageWriter.h"
#include "VekBHJpegAppReplace.h"
#include "VekBHJpegTools.h"
#include "VekBHJpegXfer.h"
#include "VekZStorage.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"

int16_t VekBHJpegTools::Rotate(VekZStorage& src, VekZStorage& dst, int32_t angle, VekZTccb* tccb,
                               bool allowSizeChange, VekZSize* srcSize, VekZSize* dstSize, bool addExifOrientation,
                               bool makeThumbnail, int32_t thumbnailKind) {
  typedef VekBHJpegXferBase::VEKBHXFERTYPE XferType;
  try {
    // The picture may begin anywhere in src, so each later pass returns to this position and not
    // to zero.
    const int32_t start = src.GetMarker();
    if (addExifOrientation) {
      VekZTiffExif exif;
      int32_t exifAngle = 0;
      uint8_t mirrored = 0;
      // A mirrored orientation cannot be reached by turning alone, so it is ignored and the
      // requested angle stands.
      if (exif.Read(&src) == 0 && exif.GetOrientation(&exifAngle, &mirrored, 0) == 0 && !mirrored) {
        angle += exifAngle;
        // A request of 270 with an Exif angle of 180 gives 450, which wraps to 90 and selects that
        // transform below.
        if (angle > 359) angle -= 360;
        if (angle < 0) angle += 360;
      }
      src.SetMarker(start, STORAGE_FROM_BEGIN);
    }
    XferType type;
    switch (angle) {
      case 90:
        type = VekBHJpegXferBase::kXferRotate90;
        break;
      case 180:
        type = VekBHJpegXferBase::kXferRotate180;
        break;
      case 270:
        type = VekBHJpegXferBase::kXferRotate270;
        break;
      case 0:
        // Nothing to turn: the caller gets 2 and dst stays unwritten.
        return 2;
      default:
        return -1;
    }
    if (!allowSizeChange) {
      // A trial pass reads only the sizes before and after the transform, so a refusal comes
      // before dst is touched.
      VekBHJpegXferStorage check;
      if (!check.Open(&src)) return -6;
      VEKBHJIMAGEINFO info{}, rotated{};
      const bool read = check.GetImageInfo(&info, &rotated, type);
      check.Rewind();
      if (!read || info.colorKind != kVekBHColorYCbCr) return -5;
      // A quarter turn swaps the axes, so 640 x 480 must come out as 480 x 640, while a half turn
      // must keep both sides.
      const bool same = type == VekBHJpegXferBase::kXferRotate180
                            ? (info.width == rotated.width && info.height == rotated.height)
                            : (info.width == rotated.height && info.height == rotated.width);
      if (!same) {
        // Result 1 reports both sizes, so the caller can decide whether to call again with
        // allowSizeChange set.
        if (srcSize) *srcSize = VekZSize(info.width, info.height);
        if (dstSize) *dstSize = VekZSize(rotated.width, rotated.height);
        return 1;
      }
    }
    VekZBuffer<uint8_t> thumbnail;
    if (makeThumbnail) {
      if (!tccb) return -100;
      // The thumbnail gets the combined angle, Exif part included, and is made before the
      // transcoding so that its failure leaves dst unwritten.
      const int16_t made = CreateThumbnailInternal(src, thumbnail, angle, thumbnailKind, tccb);
      if (made != 0) return made;
    }
    std::unique_ptr<VekBHJpegXferStorage> xfer(new (std::nothrow) VekBHJpegXferStorage);
    if (!xfer) return -9;
    // Making the thumbnail may have moved src, and Open takes the current position as the start of
    // the picture.
    src.SetMarker(start, STORAGE_FROM_BEGIN);
    if (!xfer->Open(&src)) return -8;
    VEKBHJIMAGEINFO info{}, rotated{};
    const bool read = xfer->GetImageInfo(&info, &rotated, type);
    // Reading the sizes consumed header bytes, and Decompress has to begin at the start again.
    xfer->Rewind();
    if (!read || info.colorKind != kVekBHColorYCbCr) return -7;
    VekBHJDummyWriter writer;
    if (!xfer->Decompress(writer, nullptr, true, &dst, type, thumbnail.GetCount() > 0 ? &thumbnail : nullptr,
                          makeThumbnail)) {
      return -7;
    }
    if (srcSize) *srcSize = VekZSize(info.width, info.height);
    if (dstSize) *dstSize = VekZSize(rotated.width, rotated.height);
    return 0;
  } catch (...) {
    // Codec errors stay inside the transcoder; anything else (memory) is a failed rotation.
    return -7;
  }
}

int16_t VekBHJpegTools::Rotate2(VekZStorage& src, VekZStorage& dst, int32_t angle, VekZTccb* tccb,
                                bool allowSizeChange, VekZSize* srcSize, VekZSize* dstSize, bool addExifOrientation,
                                int32_t thumbnailOption, const VekZJpegAppContainer* container) {
  if (thumbnailOption != 1 && thumbnailOption != 2 && thumbnailOption != 4) return -1;
  // Option 1 means no thumbnail; 2 and 4 ask for one and are passed on to Rotate as its kind.
  const bool makeThumbnail = thumbnailOption != 1;
  if (!container) {
    return Rotate(src, dst, angle, tccb, allowSizeChange, srcSize, dstSize, addExifOrientation, makeThumbnail,
                  thumbnailOption);
  }
  try {
    // Replacing the Exif segment needs a finished stream to read from, so the rotation goes to
    // memory first and only the second step writes dst.
    VekZStorageMemoryWrite memory;
    const int16_t result = Rotate(src, memory, angle, tccb, allowSizeChange, srcSize, dstSize, addExifOrientation,
                                  makeThumbnail, thumbnailOption);
    // This also returns 1 and 2, so for an angle that comes to 0 the container is not applied and
    // dst stays empty-handed.
    if (result != 0) return result;
    // The write left the position at the end of the data; ReplaceApp1 reads from the current one.
    memory.SetMarker(0, STORAGE_FROM_BEGIN);
    VekBHJpegAppReplace replace;
    return replace.ReplaceApp1(memory, dst, *container);
  } catch (...) {
    return -1;
  }
}

/*
 * Decodes YCbCr JPEG streams into bitmaps or tiled images, reads their size, and encodes tiled
 * images as lossy or lossless JPEG. The decoding functions open a local decoder, check the colour
 * kind from the headers, rewind and then pull the pixels through a writer object. The lossy store
 * functions differ only in the arguments they prepare: each hands a small callback to one shared
 * routine, which binds a reader and an encoder, runs the callback and closes both. Codec objects
 * live for one call, and exceptions thrown while they work are turned into failure results.
 */
#include "VekBHJpegTools.h"

#include "VekBHJLossLessEncoder.h"

#include "VekBHJImageReader.h"
#include "VekBHJImageWriter.h"
#include "VekBHJpegReadStorage.h"
#include "VekBHJpegWriteStorage.h"
#include "VekZDIB.h"
#include "VekZStorage.h"
#include "VekZStorageMemory.h"
#include "VekZTccb.h"

namespace {

// Opens the decoder and reads the headers; false unless the stream is three-component YCbCr.
bool ToolsOpenYCbCr(VekBHJpegReadStorage& decoder, VekZStorage& storage, bool smooth, VEKBHJIMAGEINFO* info) {
  decoder.SetSmoothing(smooth);
  if (!decoder.Open(&storage, 1)) return false;
  if (!decoder.GetImageInfo(info, false)) return false;
  return info->colorKind == kVekBHColorYCbCr && info->componentCount == 3;
}

// Runs before the image is looked at, so bad arguments answer -2 even when the tiled buffer is
// null. WriteJpegData2Storage does not pass through here, which is how it can use FORMAT_BARE_422.
bool ToolsStoreArgumentsRefused(VekBHJPEGEncoder::JPEG_FORMAT format, int32_t scanType, int32_t restartRows) {
  return format == VekBHJPEGEncoder::FORMAT_AS_READER || format == VekBHJPEGEncoder::FORMAT_BARE_422 ||
         (scanType != 1 && scanType != 2 && scanType != 4) || restartRows < 0;
}

// Runs one encoding over the tiled buffer's valid rectangle; compress calls Compress or
// Compress2 on the bound encoder.
template <typename CompressFn>
int16_t ToolsEncodeTccb(VekZTccb* tccb, VekZStorage& storage, int32_t hDpi, int32_t vDpi, bool setDpi,
                        CompressFn compress) {
  if (!tccb) return -1;
  try {
    VekBHJTccbReader reader(tccb, nullptr, false);
    if (setDpi) reader.SetDpi(hDpi, vDpi);
    VekBHJpegWriteStorage writer(reader);
    int16_t result = -1;
    // The inner try keeps an exception from the encoding from skipping End and Close below. The
    // outer one covers the construction of the reader and writer and the closing calls themselves.
    try {
      if (writer.Open(&storage)) {
        const bool ok = compress(writer);
        result = VekBHJpegTools::EncoderResult(ok, writer.GetStatus());
        // A block the reader could not read went out as zeros: the image was not written.
        if (result == 0 && reader.GetStatus() != 0) result = reader.GetStatus();
      }
    } catch (...) {
      result = -1;
    }
    reader.End();
    writer.Close();
    return result;
  } catch (...) {
    return -1;
  }
}

}  // namespace

int16_t VekBHJpegTools::ReadJpeg(VekZStorage& storage, VekZDIB* dib, bool smooth) {
  if (!dib) return -1;
  try {
    VekBHJpegReadStorage decoder;
    VEKBHJIMAGEINFO info;
    if (!ToolsOpenYCbCr(decoder, storage, smooth, &info)) return -1;
    // The negative height makes the bitmap top-down, so the first decoded line belongs at the
    // pixel pointer and each next one a stride further on.
    if (!dib->Create(info.width, -info.height, 24)) return -1;
    if (decoder.Rewind() != 0) return -1;
    VekBHJDIBWriter writer(&info);
    decoder.SetImageWriter(&writer);
    uint8_t* row = dib->GetPixelPointer();
    const int32_t stride = dib->GetLineBytes();
    if (!row || stride == 0) return -1;
    for (int32_t y = 0; y < info.height; ++y, row += stride) {
      // Lines are decoded one by one straight into the bitmap; when one fails, the lines above it
      // stay filled although the answer is -1.
      if (!decoder.LRead(row)) return -1;
    }
    return 0;
  } catch (...) {
    return -1;
  }
}

int16_t VekBHJpegTools::ReadJpeg(VekZStorage& storage, VekZTccb* tccb, bool shrink, bool smooth) {
  if (!tccb) return -1;
  try {
    VekBHJpegReadStorage decoder;
    VEKBHJIMAGEINFO info;
    if (!ToolsOpenYCbCr(decoder, storage, smooth, &info)) return -1;
    if (decoder.Rewind() != 0) return -1;
    VekBHJTccbWriter writer(&info, tccb);
    const bool ok = decoder.Decompress(writer, shrink, false);
    writer.End();
    // The writer is ended before its status is read, and that status wins over the decoder's
    // answer, so the caller learns that the tiled buffer failed and not the stream.
    if (writer.Status()) return writer.Status();
    return ok ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

int16_t VekBHJpegTools::ReadJpeg(const VekZBuffer<uint8_t>* buffer, VekZTccb* tccb, bool shrink, bool smooth) {
  // Also keeps a negative count from turning into a huge length in the unsigned cast below.
  if (!buffer || !buffer->GetPtr() || buffer->GetCount() <= 0) return -1;
  VekZStorageMemBrowse storage(buffer->GetPtr(), static_cast<uint32_t>(buffer->GetCount()));
  return ReadJpeg(storage, tccb, shrink, smooth);
}

VekZSize VekBHJpegTools::GetImageSize(VekZStorage& storage) {
  VekZSize size(-1, -1);
  // Taken before the decoder moves the position and put back on success, refusal and exception
  // alike, so that a ReadJpeg can follow on the same storage.
  const int32_t position = storage.GetMarker();
  try {
    VekBHJpegReadStorage decoder;
    if (decoder.Open(&storage, 1)) {
      VEKBHJIMAGEINFO info;
      if (decoder.GetImageInfo(&info, false) && info.colorKind == kVekBHColorYCbCr && info.componentCount == 3) {
        size = VekZSize(info.width, info.height);
      }
    }
  } catch (...) {
    size = VekZSize(-1, -1);
  }
  storage.SetMarker(position, STORAGE_FROM_BEGIN);
  return size;
}

int16_t VekBHJpegTools::StoreJpeg(VekZTccb* tccb, VekZStorage& storage, const VEKBHJQUALITY& quality,
                                  VekBHJPEGEncoder::JPEG_FORMAT format, const VekZTiffExif* exif,
                                  const VekZBuffer<uint8_t>* thumbnail, int32_t scanType, int32_t restartRows,
                                  bool centred, bool standardTables) {
  if (ToolsStoreArgumentsRefused(format, scanType, restartRows)) return -2;
  // With setDpi false the two zeros are not used and the reader keeps its own resolution.
  return ToolsEncodeTccb(tccb, storage, 0, 0, false, [&](VekBHJpegWriteStorage& writer) {
    return writer.Compress(quality, scanType, true, restartRows, format, exif, thumbnail, centred, standardTables);
  });
}

int16_t VekBHJpegTools::StoreJpeg2(VekZTccb* tccb, VekZStorage& storage, const VEKBHJQUALITY& quality,
                                   VekBHJPEGEncoder::JPEG_FORMAT format, VekZJpegAppContainer* container,
                                   const VekZBuffer<uint8_t>* thumbnail, int32_t scanType, int32_t restartRows,
                                   bool centred, bool standardTables, int32_t resolution) {
  if (ToolsStoreArgumentsRefused(format, scanType, restartRows)) return -2;
  return ToolsEncodeTccb(tccb, storage, resolution, resolution, true, [&](VekBHJpegWriteStorage& writer) {
    return writer.Compress2(quality, scanType, true, restartRows, format, container, thumbnail, centred,
                            standardTables);
  });
}

int16_t VekBHJpegTools::StoreJpeg(VekZTccb* tccb, VekZStorage& storage, int32_t quality,
                                  VekBHJPEGEncoder::JPEG_FORMAT format, const VekZTiffExif* exif,
                                  const VekZBuffer<uint8_t>* thumbnail, int32_t scanType, int32_t restartRows,
                                  bool centred, bool standardTables) {
  // The cast turns a negative quality into a very large number, so one comparison refuses both
  // ends: -1 becomes 4294967295.
  if (static_cast<uint32_t>(quality) > 100) return -1;
  VEKBHJQUALITY record{};
  record.mode = 1;
  record.quality = quality;
  return StoreJpeg(tccb, storage, record, format, exif, thumbnail, scanType, restartRows, centred, standardTables);
}

int16_t VekBHJpegTools::StoreLossLessJpeg(VekZTccb* tccb, VekZStorage& storage, const _VEKZRECT* rect) {
  if (!tccb) return -1;
  const int32_t bytes = tccb->m_BytesPerPixel;
  // One 16-bit sample per pixel (pairs of samples as two components) or three 16-bit
  // samples per pixel: other depths are no 16-bit lossless image, and their lines would
  // not fit the encoder's line buffers.
  if (bytes != 2 && bytes != 6) return -1;
  const _VEKZRECT area = rect ? *rect : tccb->GetValidRect();
  // An odd width of raw samples cannot be paired: the last column would be dropped.
  if (bytes == 2 && (area.right - area.left) % 2 != 0) return -1;
  try {
    VekBHJTccbReader reader(tccb, &area, true);
    VekBHJLossLessEncoder encoder(reader);
    bool ok = false;
    if (encoder.Open(&storage)) {
      try {
        ok = encoder.WriteLosslessJpeg(bytes == 2 ? VekBHJLossLessEncoder::kEncodePairs
                                                  : VekBHJLossLessEncoder::kEncodeThreeSamples);
      } catch (const VekBHError&) {
        ok = false;
      }
    }
    reader.End();
    encoder.Close();
    return ok ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

// Fixes what a thumbnail stream needs: scan type 1, no restart rows, no Exif and no thumbnail of
// its own. MakeThumbJpegData calls it once for each quality it tries, so it must leave the image
// ready to be encoded again.
int16_t VekBHJpegTools::WriteJpegData2Storage(VekZTccb* tccb, VekZStorage& storage, int32_t quality, bool centred,
                                              bool standardTables, int32_t horizontalDpi, int32_t verticalDpi) {
  VEKBHJQUALITY record{};
  record.mode = 1;
  record.quality = quality;
  return ToolsEncodeTccb(tccb, storage, horizontalDpi, verticalDpi, true, [&](VekBHJpegWriteStorage& writer) {
    return writer.Compress(record, 1, true, 0, VekBHJPEGEncoder::FORMAT_BARE_422, nullptr, nullptr, centred,
                           standardTables);
  });
}

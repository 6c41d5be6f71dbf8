// One-call entry points for reading and storing JPEG files with the codec. Each builds its
// codec objects on the stack over the caller's storage and image, runs them and answers a
// signed 16-bit code: 0 success, -1 failure, -2 refused arguments; store functions also
// answer the encoder's status (-1000 thumbnail above 64000 bytes, -1001 quality record
// refused, -1002 no coefficient buffer, or the storage's own status when a write failed).
// No exception leaves them. Nothing is written by a store function that refuses its
// arguments. Stateless: calls on different storages and images may run in parallel.
#pragma once

#include <cstdint>

#include "VekBHJPEGEncoder.h"
#include "VekBHJpegTypes.h"
#include "VekZBuffer.h"
#include "VekZSize.h"
#include "VekZTypes.h"

class VekZDIB;
class VekZJpegAppContainer;
class VekZStorage;
class VekZTccb;
class VekZTiffExif;

class VekBHJpegTools {
 public:
  VekBHJpegTools() = default;
  virtual ~VekBHJpegTools() = default;

  // Decodes the YCbCr JPEG at the storage's position into a new 24-bit top-down bitmap
  // (smooth: smoothed chroma upsampling). 0, or -1 (not a three-component YCbCr stream, no
  // frame, no bitmap, a line that cannot be decoded).
  static int16_t ReadJpeg(VekZStorage& storage, VekZDIB* dib, bool smooth);
  // The same into a tiled buffer of 4-byte pixels from (0, 0); shrink: 1/8 size. A buffer
  // that cannot keep the pixels (its store has no page left for a written block) fails with
  // the store's status.
  static int16_t ReadJpeg(VekZStorage& storage, VekZTccb* tccb, bool shrink, bool smooth);
  // The same over the bytes of a buffer, read in place.
  static int16_t ReadJpeg(const VekZBuffer<uint8_t>* buffer, VekZTccb* tccb, bool shrink, bool smooth);
  // Width and height of a YCbCr JPEG, (-1, -1) otherwise; the position is left as it was.
  static VekZSize GetImageSize(VekZStorage& storage);

  // Encodes the tiled buffer's valid rectangle. -2 for format -1 or 8, a scan type other
  // than 1, 2 and 4 or negative restart rows; -1 without a tiled buffer.
  static int16_t StoreJpeg(VekZTccb* tccb, VekZStorage& storage, const VEKBHJQUALITY& quality,
                           VekBHJPEGEncoder::JPEG_FORMAT format, const VekZTiffExif* exif,
                           const VekZBuffer<uint8_t>* thumbnail, int32_t scanType, int32_t restartRows, bool centred,
                           bool standardTables);
  // With an APP container and a resolution (dots per inch) for both directions.
  static int16_t StoreJpeg2(VekZTccb* tccb, VekZStorage& storage, const VEKBHJQUALITY& quality,
                            VekBHJPEGEncoder::JPEG_FORMAT format, VekZJpegAppContainer* container,
                            const VekZBuffer<uint8_t>* thumbnail, int32_t scanType, int32_t restartRows, bool centred,
                            bool standardTables, int32_t resolution);
  // With a quality value: -1 outside 0..100.
  static int16_t StoreJpeg(VekZTccb* tccb, VekZStorage& storage, int32_t quality, VekBHJPEGEncoder::JPEG_FORMAT format,
                           const VekZTiffExif* exif, const VekZBuffer<uint8_t>* thumbnail, int32_t scanType,
                           int32_t restartRows, bool centred, bool standardTables);
  // A tiled buffer of one 16-bit sample per pixel (an even width: samples are paired) or
  // of three (rect null: its valid rectangle) as lossless JPEG. 0, or -1 for other depths,
  // an odd raw width, a line that cannot be read or a failed write.
  static int16_t StoreLossLessJpeg(VekZTccb* tccb, VekZStorage& storage, const _VEKZRECT* rect);
  // A thumbnail-style stream (bare layout, sequential) with the given resolutions; the
  // quality goes to the encoder as it is.
  static int16_t WriteJpegData2Storage(VekZTccb* tccb, VekZStorage& storage, int32_t quality, bool centred,
                                       bool standardTables, int32_t horizontalDpi, int32_t verticalDpi);
  // Turns the JPEG at src's position by angle (0, 90, 180, 270 degrees clockwise; with
  // addExifOrientation the file's unmirrored Exif orientation is added) into dst without
  // decoding it. 0 rotated (sizes reported); 1 not rotated because the size would change
  // and that is not allowed (sizes reported); 2 nothing to do (nothing written); -1 another
  // angle or a failed thumbnail; -5/-6 the size check could not read the frame or open the
  // source; -7 the rotation failed (a partial stream may be in dst); -8 the source cannot
  // be bound; -9 no memory; -100 a thumbnail asked for without a tiled image (the template
  // of its pixel kind).
  static int16_t Rotate(VekZStorage& src, VekZStorage& dst, int32_t angle, VekZTccb* tccb, bool allowSizeChange,
                        VekZSize* srcSize, VekZSize* dstSize, bool addExifOrientation, bool makeThumbnail,
                        int32_t thumbnailKind);
  // The same with a thumbnail option (1 none, 2 or 4 a thumbnail of that kind, else -1)
  // and, with a container, its APP1 block put in place of the result's first Exif segment.
  static int16_t Rotate2(VekZStorage& src, VekZStorage& dst, int32_t angle, VekZTccb* tccb, bool allowSizeChange,
                         VekZSize* srcSize, VekZSize* dstSize, bool addExifOrientation, int32_t thumbnailOption,
                         const VekZJpegAppContainer* container);
  // ---- thumbnails and black borders ----
  // The thumbnail embedded in the JPEG at the storage's position (Exif IFD1, else a JFXX
  // extension coded as JPEG): its size, and with a tiled image its pixels from (0, 0).
  // 0 when one was found (and decoded), -1 otherwise, or the store's status when the tiled
  // image could not keep the pixels.
  static int16_t ReadJpegThumbnail(VekZStorage& storage, VekZTccb* tccb, VekZSize* size);
  // The image's valid rectangle fitted into the box (null: 200 x 150, 150 x 200 for a
  // taller picture; never enlarged), turned clockwise by the angle and encoded: at the
  // quality when targetBytes is 0, else the quality in [lowQuality, highQuality) whose
  // stream comes nearest the budget from below. 0; -1 a failed turn; -2 the budget cannot be
  // met; or the zoom's or the encoder's code.
  static int16_t MakeThumbJpegData(VekZTccb* tccb, VekZStorage& storage, int32_t angle, const VekZSize* box,
                                   int32_t targetBytes, int32_t lowQuality, int32_t highQuality, bool centred,
                                   bool standardTables, int32_t horizontalDpi, int32_t verticalDpi, int32_t quality);
  // The same into a buffer sized to the stream; -1 for an empty result or one that cannot
  // be copied.
  static int16_t MakeThumbJpegData(VekZTccb* tccb, VekZBuffer<uint8_t>* buffer, int32_t angle, const VekZSize* box,
                                   int32_t targetBytes, int32_t lowQuality, int32_t highQuality, bool centred,
                                   bool standardTables, int32_t horizontalDpi, int32_t verticalDpi, int32_t quality);
  // The 160 x 120 thumbnail of DCF files: the picture fitted (enlarged too) on black,
  // quality 90, at most 60000 bytes (-2 beyond).
  static int16_t MakeDCFThumbJpegData(VekZTccb* tccb, VekZBuffer<uint8_t>* buffer);
  // The replacement thumbnail of a JPEG turned by the angle (kinds 1 and 4: from the
  // embedded one; 2: from the main image; 4 keeps the embedded frame). 0 (also with an
  // empty buffer when the file has no thumbnail), -1 the main image cannot be decoded, -2 a
  // failed copy, -3 the thumbnail was not made. tccb: the template of the pixel kind.
  static int16_t CreateThumbnailInternal(VekZStorage& src, VekZBuffer<uint8_t>& out, int32_t angle, int32_t kind,
                                         VekZTccb* tccb);
  // Dark rows at the top (fromTop) or bottom edge, or dark columns at the left (fromLeft)
  // or right edge, 0 to depth: every pixel's blue, green and red at most the threshold.
  static int32_t CheckBlackBorder(VekZTccb* tccb, int32_t depth, int32_t threshold, uint8_t fromTop);
  static int32_t CheckBlackBorder2(VekZTccb* tccb, int32_t depth, int32_t threshold, uint8_t fromLeft);
  // Whether two opposite dark bands form a border (excess: the expected total); evens them.
  static bool JudgeBorder(int32_t& first, int32_t& second, int32_t excess);
  // A new tiled image of the picture without its bands for the expected aspect, or null.
  // The caller disposes of it through its section.
  static VekZTccb* RemoveBlackBorder(VekZTccb* tccb, VekZSize aspect, int32_t threshold);
  // The two transforms of the thumbnails belong to the filters above the codec; they
  // install their own here. By default a nearest-pixel zoom and a quarter-turn copy serve.
  typedef int16_t (*ThumbZoomFunc)(VekZTccb* src, VekZTccb* dst, const _VEKZRECT& dstRect, double scale,
                                   int32_t xOffset, int32_t yOffset, int32_t quality);
  typedef bool (*ThumbRotateFunc)(VekZTccb* src, VekZTccb* dst, const _VEKZRECT& dstRect, double angle);
  static void SetThumbnailTransforms(ThumbZoomFunc zoom, ThumbRotateFunc rotate);

  // An encoding's answer as a tool result: 0 for success, else the encoder's status, and -1
  // when it failed without one.
  static int16_t EncoderResult(bool ok, int16_t status) { return ok ? 0 : (status != 0 ? status : -1); }
};

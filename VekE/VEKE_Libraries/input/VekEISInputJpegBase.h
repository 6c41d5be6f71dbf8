// VekEImageServerInputJpegBase: the storage input that decodes a baseline or progressive
// JPEG stream with the library's codec and delivers it line by line, at full size or (by the
// pyramid factor set before Open) at 1/2, 1/4 or 1/8.
//
// Two ways of reading:
//  - streaming (the default): each sequential read starts the decoder again at the start of
//    the stream; rows above the requested rectangle are decoded and dropped;
//  - decoded-image cache (m_bUseDecodedCache, set by derived inputs before OpenInternal):
//    the first sequential read decodes the whole image into a tiled buffer, and every read
//    copies its rows out of it. With a global cache (SetGlobalCache) the buffer is shared
//    under the file's key, so another input of the same file takes it over instead of
//    decoding again; ImportCache hands it to another JPEG-family input directly.
//
// Pixel formats: 32 (blue, green, red, the maximum's alpha byte) and 48 (each byte scaled to
// the maximum); with wide-gamut decoding (m_bWideGamut) 50 or 48 from 16-bit YCbCr.
//
// A read rectangle reaching left of or above the image is clipped to it before the decoded
// image is read, so rows are always read at their own columns.
//
// Statuses: see each operation; callees' statuses pass up unchanged.
//
// Threads: the input is pulled by the thread that opened its sequential read, which holds
// the open lock until CloseSequentialRead; ImportCache from another input takes the same
// lock. Inputs of one file in different threads meet at the global-cache entry: the one
// that decodes holds the entry's modify lock, the others poll every 10 ms until they can
// take it (a cancel from their progress receiver stops the wait with 1).
#pragma once

#include <cstdint>

#include "VekBHJpegTypes.h"
#include "VekEImageServerInputStorage.h"
#include "VekEGlobalTccbCacheElement.h"
#include "VekZBlockSemaphore.h"
#include "VekZBuffer.h"
#include "VekZObjContainer.h"
#include "VekZTccbPixelsIO.h"

class VekBHJImageWriter;
class VekBHJpegReadStorage;
class VekZTccb;

class VekEImageServerInputJpegBase : public VekEImageServerInputStorage {
 public:
  VekEImageServerInputJpegBase();
  ~VekEImageServerInputJpegBase() override;

  // 1200.
  int32_t GetObjectType() const override;
  // Starts a sequential read of rect (null: the whole image). 0 with the open lock held;
  // 1 when the receiver cancelled while another input decoded the shared image; -1 without
  // a tiled-buffer service or line memory, or for a row that cannot be decoded; otherwise
  // the storage input's, the receiver's or the access's status. After a failure nothing is
  // left open and the lock is back where it was.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // Ends the access, stops the decoder, closes the storage input's read and gives the open
  // lock back: the storage input's status.
  int16_t CloseSequentialRead() override;
  // 1, 2, 4, 8.
  const int32_t* GetPyramidAbility() const override;
  // 1 while streaming, 0 with the decoded-image cache.
  bool IsOverheadPartialGet() const override;
  // With the cache: whether the decoded image is present.
  bool CanFastResponsePartialGet() const override;
  // Takes over the decoded image of another JPEG-family input (see the .cpp). 0, or -1.
  int16_t ImportCache(VekEImageServer* other, uint8_t noWait) override;
  // A new, closed input of this class; the caller owns it.
  VekEImageServerInput* NewMySelf() const override;
  int16_t OpenInternal(VekZStorage* storage, VekEImageTypeDefine::_PIXEL_FORMAT requested,
                       VekEImageTypeDefine::_PIXEL_FORMAT* format, _VEKZRECT* rect, _VEKZPIXEL64* minimum,
                       _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
  int16_t GetLineInternal(VekZStorage* storage, void* dst, VekEImageTypeDefine::_PIXEL_FORMAT format,
                          const VekZRect& imageRect, const VekZRect& seqRect, const _VEKZPIXEL64& minimum,
                          const _VEKZPIXEL64& maximum, int32_t line) override;
  int16_t CloseInternal() override;

  // Lets streams that are not YCbCr (grey, RGB, CMYK) open; read at the next OpenJpeg. 0.
  virtual int16_t SetIgnoreColorSpace(uint8_t flag);

  // The server when it is one of the JPEG family (1100, 1110, 1200, 1210, 2310, 2320), else
  // null.
  static VekEImageServerInputJpegBase* Cast(VekEImageServer* server);
  static const VekEImageServerInputJpegBase* Cast(const VekEImageServer* server);

  // Starts the decoder on the storage at its marker: 0, or -1 (nothing left open).
  int16_t OpenJpeg(VekZStorage* storage);
  // Stops the decoder: 0, or -1 when none was open (everything is released either way).
  int16_t CloseJpeg();
  // The next row: with the decoded image the read rectangle's pixels go to data + offset
  // (data null: the row is only consumed) and the access's status is answered; otherwise
  // the decoder writes the whole row to data: 0, or -1 when it has none. The next line is
  // not advanced.
  int16_t ReadLineJpeg(uint8_t* data, int32_t offset);
  // Reads and drops up to count rows, advancing the next line: -1 when not open or at the
  // first row that cannot be read, else 0.
  int16_t Skip(int32_t count);

  // The fancy-upsampling default of new inputs (0).
  static uint8_t ms_bFancyUpsampleDefault;
  static const int32_t PyramidAblityArrary[5];

 protected:
  // Pixel size of the decoded image and of the line buffer: 6 with wide-gamut decoding.
  int32_t DecodedPixelBytes() const { return m_bWideGamut != 0 ? 6 : 3; }
  // The JPEG family's object types.
  static bool IsJpegFamily(int32_t type);
  // Releases both decoded images.
  void ReleaseDecodedImages();
  // The global-cache entry of this file: takes over its image, or becomes its producer.
  int16_t JoinGlobalCache(VekZProgress* progress);
  // Decodes the whole image into a new decoded image (the storage input's read is opened).
  int16_t DecodeWholeImage(const VekZRect& rect, VekZProgress* progress, bool* storageReadOpen);
  // Publishes a finished decode in the entry this input produces and lets the entry go.
  void LeaveGlobalCache();
  // Undoes a failed OpenSequentialRead.
  int16_t FailOpenSequentialRead(int16_t status, bool storageReadOpen);

  // A derived input's own form of a decoded 8-bit row (count pixels of blue, green and red
  // bytes) asked for in 48 bits with maximum: true when it wrote dst itself, false for the
  // plain widening (v x maximum / 255), which is all this class does.
  virtual bool TakeDecodedRow(const uint8_t* in, int32_t count, const _VEKZPIXEL64& maximum, _VEKZPIXEL48* dst);

  VekBHJpegReadStorage* m_pJpegReader = nullptr;
  uint8_t m_bOwnJpegReader = 1;
  VekBHJImageWriter* m_pJpegWriter = nullptr;
  uint8_t m_bOwnJpegWriter = 1;
  VEKBHJIMAGEINFO* m_pJpegInfo = nullptr;
  uint8_t m_bOwnJpegInfo = 1;
  VekZBuffer<unsigned char> m_LineBuffer;
  uint8_t m_bJpegOpen = 0;            // OpenInternal succeeded, CloseInternal not yet run
  int32_t m_NextLine = -1;            // the row the next read delivers
  uint8_t m_bIgnoreColorSpace = 0;
  uint8_t m_bDecoderOpen = 0;
  uint32_t m_StartMarker = 0;         // the stream's start in the storage
  uint8_t m_bFancyUpsample;
  uint8_t m_bWideGamut = 0;           // 16-bit YCbCr decoding (pixel format 50)
  uint8_t m_bUseDecodedCache = 0;     // read through the decoded image
  // With the decoded image: 1 (the default) writes each decoded row into it from where the
  // decoder holds it, with streaming stores, and reads ask for the rows ahead; 0 copies each
  // row through the line buffer first and moves it in and out with plain copies, the former
  // way. The same bytes.
  uint8_t m_bDirectRows = 1;
  VekZObjContainer<VekZTccb> m_DecodedImage;
  VekZTccbPixelsIO m_DecodedAccess;   // read access while a sequential read is open
  uint8_t m_bDecodedAccessOpen = 0;
  _VEKZRECT m_DecodedReadRect{0, 0, 0, 0};  // the rows and columns the access reads
  VekZObjContainer<VekZTccb> m_SharedDecodedImage;  // what the cache and ImportCache hand on
  VekZBlockSemaphore m_OpenLock;
  VekZObjContainer<VekEGlobalTccbCacheElement> m_CacheElement;
  VekZObjContainer<VekEGlobalTccbCacheElement>::Modify m_CacheElementLock;
};

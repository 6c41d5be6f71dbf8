// VekEISInputBayerCR2: the Bayer input of Canon CR2 files. The metadata are the CRW input's;
// the sensor data are a lossless JPEG stream whose layout (lines, halves, slices, small raw)
// the camera id chooses. For most cameras the whole image is decoded at the first sequential
// read into a tiled buffer, which later reads of any rectangle use and which another CR2
// input of the same file can take over (ImportCache); the others are read forward line by
// line as the raw TIFF input reads them. Object type 2120.
//
// Threads: the decode lock is held from a successful OpenSequentialRead to
// CloseSequentialRead (given back by whichever thread closes the read), so ImportCache on
// another input never sees a half-decoded image. The
// decoded image and its shared copy sit in holders that swap their pointer under their own
// lock; a duplicate is made under the source buffer's lock (VekZTccb::DupTccb).
#pragma once

#include <atomic>
#include <cstdint>

#include "VekEISInputBayerCanonRawTiff.h"
#include "VekERawReadLock.h"
#include "VekZColorProfile.h"
#include "VekZObjContainer.h"
#include "VekZTccb.h"
#include "VekZTccbPixelsIO.h"

class VekEISInputBayerCR2 : public VekEISInputBayerCanonRawTiff {
 public:
  enum : int32_t { OT_INPUT_BAYER_CR2 = 2120 };

  VekEISInputBayerCR2();
  ~VekEISInputBayerCR2() override;

  int32_t GetObjectType() const override { return OT_INPUT_BAYER_CR2; }
  // 2 for camera id 0x80000188, else 0.
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override;
  // Takes the decode lock (waiting for another thread's read), then the storage input's
  // read with the lossless decoder of the camera's decode type at the raw data. Cameras
  // decoded whole decode the image once (unless one was taken over) and read the request's
  // rectangle from it. The seek's status; -1 for a decoder that does not open, a buffer that
  // cannot be made or a camera decoded whole without slice information; -2 for a failed
  // decode. On failure everything is released and the lock given back.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // Ends the line access, the decoder and the storage input's read (its status), and gives
  // back one level of the decode lock that a read took, from any thread.
  int16_t CloseSequentialRead() override;
  bool IsOverheadPartialGet() const override;
  bool CanFastResponsePartialGet() const override;
  // Takes over another CR2 input's decoded image (Cast): 0 for this input itself or when
  // taken; -1 when this input holds one already, the source is no CR2 input or has none, or
  // (no-wait) the source is in the middle of a read.
  int16_t ImportCache(VekEImageServer* source, uint8_t noWait) override;
  VekEImageServerInput* NewMySelf() const override;

  // The CRW input's open; then, below ISO 100 (camera 0x80000169 excepted), maximum 3150 on
  // all channels and pixel-maximum status 1.
  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
  using VekEISInputBayerBase::OpenInternal;
  // Decoded whole: -1 unless the row is inside the decoded image and the next one (the next
  // row advances on every call); a small raw's three samples lose 512 (never below 0).
  // Otherwise the raw TIFF input's line rule.
  int16_t GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format, const VekZRect& imageRect,
                          const VekZRect& seqRect, const _VEKZPIXEL64& minimum, const _VEKZPIXEL64& maximum,
                          int32_t line) override;
  // The CRW input's, and the decoded image and its shared copy released. 0.
  int16_t CloseInternal() override;
  // Sets the factor to 1.0; the pixel-maximum status (2, or 1 after a low-ISO open).
  int32_t GetPixelMaxValueStatus(double* factor) const override;

  // ---- format checker ----
  VekZFileFormatChecker* FukkatsuNewInstanceSelf() override;
  VekZString FukkatsuGetFileExtSelf() const override;
  int32_t FukkatsuGetPreCheckBytesSelf() const override { return 10; }
  uint8_t FukkatsuPreCheckSelf(const unsigned char* bytes) override;
  uint8_t FukkatsuCheckSelf(VekZStorage& storage, uint64_t& value) override;

  // The same server when it is a CR2 input, else null.
  static VekEISInputBayerCR2* Cast(VekEImageServer* server);
  static const VekEISInputBayerCR2* Cast(const VekEImageServer* server);
  // The profile's environment (gamma 1.0, the level) and its front matrix: the fixed camera
  // matrix after the sRGB-to-working matrix, with the first and third channels exchanged on
  // both sides. The status of the profile calls; the colour space is not used.
  static int16_t MakeUpColorProfile(VekZColorProfile* profile, int32_t colorSpace, double level);

  // The lossless decoder's type for a camera id and small-raw flag.
  static int32_t DecodeTypeOf(uint32_t cameraId, bool smallRaw);
  // Whether the camera's image is decoded whole (with the CR2-container flag for cameras
  // that no list names).
  static bool IsCachedCamera(uint32_t cameraId, bool cr2Container);

  // ---- members ----
  int32_t m_PixelMaxStatus = 2;
  VekZColorProfile m_ColorProfile;
  VekZObjContainer<VekZTccb> m_DecodedImage;
  VekZTccbPixelsIO m_PixelReader;
  bool m_bPixelReaderActive = false;
  int32_t m_NextDecodedRow = 0;
  VekZObjContainer<VekZTccb> m_SharedImage;  // what ImportCache hands on
  VekERawReadLock m_DecodeLock;
  std::atomic<int32_t> m_ReadLockLevels{0};  // levels of the decode lock held by open reads

 private:
  bool IsCached() const;
  // A successful read keeps its level of the decode lock: counted for CloseSequentialRead. 0.
  int16_t HoldReadLevel();
  void EndPixelReader();
  void ReleaseDecodedImages();
};

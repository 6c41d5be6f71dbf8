// VekBTiffMono16BitRead: a line reader for raw images kept as one-sample TIFF files of
// 16-bit or packed 12-bit samples, read through the BG TIFF reader by the file's location
// rather than through the storage. VekBRawReadVelmor (format code 40) derives from it for the
// camera maker's monochrome TIFF raw files and scales each line by 16.
//
// The reader does not deliver lines: Open describes the file through the BG TIFF reader and
// then answers -10006 (not supported) without opening, so format code 40 always fails at
// Open; every other operation behaves as on a closed reader. ReadFile, a static of the
// class, does read a whole 16-bit grey TIFF into two tiled buffers (high and low bytes).
//
// VekBTiffMono16BitTiffVelmorTag holds the camera maker's tag values for these files (never
// set by the reader).
#pragma once

#include <cstdint>

#include "VekBRawReadBase.h"

class VekBGDtiffv34;
class VekZTccb;

#pragma pack(push, 1)
class VekBTiffMono16BitTiffVelmorTag {
 public:
  VekBTiffMono16BitTiffVelmorTag() = default;
  VekBTiffMono16BitTiffVelmorTag& operator=(const VekBTiffMono16BitTiffVelmorTag& other) = default;
  // The nine matrix bytes; the 16 bytes of the information block.
  void GetRGBMatrix(uint8_t* out) const;
  void GetInfo(uint8_t* out) const;
  // Not supported: -10006, nothing changes.
  int16_t Init(const void* data, uint16_t byteOrder);
  // An unsigned 16- or 32-bit value at data in the TIFF byte order code: 0x4949 ("II")
  // little-endian, 0x4D4D ("MM") big-endian; any other code gives 0.
  static uint16_t Get16U(const void* data, uint16_t byteOrder);
  static uint32_t Get32U(const void* data, uint16_t byteOrder);

 private:
  uint8_t m_RGBMatrix[9] = {};
  uint32_t m_Info[4] = {};
};
#pragma pack(pop)
static_assert(sizeof(VekBTiffMono16BitTiffVelmorTag) == 25, "the tag record is 25 bytes");

class VekBTiffMono16BitRead : public VekBRawReadBase {
 public:
  VekBTiffMono16BitRead() = default;
  ~VekBTiffMono16BitRead() override;

  // -1 for a trimming rectangle; the storage's status when it has no file (-1 for a
  // storage of another kind); -1 when already open, when the BG TIFF reader cannot open or
  // describe the file or the layout is not 16-bit or 12-bit grey; else -10006 (not
  // supported), the reader staying closed. The storage's file is closed from the second
  // step on, so that the TIFF access may open it by itself.
  int16_t Open(VekZStorage* storage, int32_t* width, int32_t* height, const _VEKZRECT* trim, int32_t* offsetX,
               int32_t* offsetY) override;
  // -1 when not open.
  int16_t Close() override;
  // Null when not open.
  uint16_t* ReadLine() override;
  // -1 when not open.
  int16_t GetSize(int32_t* width, int32_t* height) override;

  // Not supported: -10006.
  int16_t ReadVelmorTag(const void* data);
  // -1: no tag is held.
  int16_t GetVelmorTag(VekBTiffMono16BitTiffVelmorTag* tag) const;

  // Reads a whole one-sample 16-bit TIFF (fileSpec: an FSSpec) into two 4-byte tiled buffers
  // line by line: for each sample s the high pixel gets s / 256 and the low pixel s & 255 in
  // its three colour bytes (alpha 0). 0 with the size when every row was read and the TIFF
  // closed cleanly; -1 for a null argument, buffers of another depth, another kind of file
  // or any failure.
  static int16_t ReadFile(VekZTccb* high, VekZTccb* low, const void* fileSpec, int32_t* width, int32_t* height);

 protected:
  void FreeMonoBuffers();

  VekBGDtiffv34* m_Tiff = nullptr;
  uint8_t* m_LineBuf = nullptr;
  uint8_t* m_PackedBuf = nullptr;
  int32_t m_Width = -1;
  int32_t m_Height = -1;
  int32_t m_Line = 0;
  int32_t m_Bits = 0;
  uint8_t m_bOpen = 0;
  VekBTiffMono16BitTiffVelmorTag* m_Tag = nullptr;
};

class VekBRawReadVelmor : public VekBTiffMono16BitRead {
 public:
  int32_t GetType() const override { return 40; }
  // The base's line with each sample multiplied by 16 (kept to 16 bits); null when that is.
  uint16_t* ReadLine() override;
};

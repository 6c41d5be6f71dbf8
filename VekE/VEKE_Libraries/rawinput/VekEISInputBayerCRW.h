// VekEISInputBayerCRW: the Bayer input of Canon CRW files (CIFF heaps whose sensor data the
// Canon decompressor reads). Delivers one unsigned 16-bit raw sample per pixel, strictly
// forward within one sequential read; fills the raw information with the camera's white
// balance, presets, levels and colour matrices (the Canon readers below, shared by the later
// Canon inputs that derive from this class); offers the embedded thumbnail and preview JPEGs
// as sub-images. Every per-camera rule is keyed on the camera id of the file's
// camera-information record. Object type 2030. Threads: as the storage input; the
// decompressor holder swaps its pointer under its own lock.
#pragma once

#include <cstdint>

#include "VekEISInputBayerBase.h"
#include "VekZBuffer.h"
#include "VekZDecompressorCanon.h"
#include "VekZMatrix3.h"
#include "VekZObjContainer.h"
#include "VekZRect.h"
#include "VekZTiffExifCanon.h"

class VekERawInfo;

class VekEISInputBayerCRW : public VekEISInputBayerBase {
 public:
  VekEISInputBayerCRW();
  ~VekEISInputBayerCRW() override;

  int32_t GetObjectType() const override { return OT_INPUT_BAYER_CRW; }
  VekZRect GetImageValidRect() const override;
  // 1 for camera ids 0x80000001 and 0x80000167, else 0.
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override;
  // The storage input's sequential read with a Canon decompressor set at the raw data: the
  // seek's status, -1 when the decompressor cannot be made or refuses the data.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  int16_t CloseSequentialRead() override;
  bool IsOverheadPartialGet() const override { return true; }
  VekEImageServerInput* NewMySelf() const override;

  // -1 without a Canon container, camera information, raw size or offset, for a pixel format
  // the file does not give (48 only for a small raw; 16, 17 otherwise) or unreadable
  // exposure information; other failures pass on.
  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
  using VekEISInputBayerBase::OpenInternal;
  // Rows only forward: -1 for a row already passed or without a decompressor; the
  // decompressor's status.
  int16_t GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format, const VekZRect& imageRect,
                          const VekZRect& seqRect, const _VEKZPIXEL64& minimum, const _VEKZPIXEL64& maximum,
                          int32_t line) override;
  int16_t CloseInternal() override;
  // The storage input's search, then the Canon thumbnail (kind bits 0x000F00F1) or preview
  // (0x00F00700) JPEG.
  VekZObjContainer<VekEImageServer> CreateSubImageISInternal(VekZStorage* storage, const VekZTiffExif* container,
                                                             _SUBIMAGE_KIND kind, int32_t n) override;

  // ---- format checker ----
  VekZFileFormatChecker* FukkatsuNewInstanceSelf() override;
  VekZString FukkatsuGetFileExtSelf() const override;
  int32_t FukkatsuGetPreCheckBytesSelf() const override;
  uint8_t FukkatsuPreCheckSelf(const unsigned char* bytes) override;
  uint8_t FukkatsuCheckSelf(VekZStorage& storage, uint64_t& value) override;

  // ---- white balance and colour matrices ----
  // Gain, red and blue of one level entry (see the .cpp). -1 for null or a zero level.
  int16_t CalcWBParam(const _VEKCIFF_WB_PARAM* param, double* gain, double* red, double* blue,
                      uint8_t inverted) const;
  int16_t Calc1DWBParam(const _VEKTIFFEXIFCANON_WB_PARAM* param, double* gain, double* red, double* blue) const;
  int16_t CalcCR2WBParam(const _VEKTIFFEXIFCANON_WB_PARAM_CR2* param, double* gain, double* red, double* blue,
                         int32_t isoSpeed) const;
  // Nine 13-bit two's complement values (x 1/512) into the matrix, transposed. 0.
  static int16_t Calc1DColorMatrix(const int16_t* values, VekZMatrix3* out);
  // 0 when they filled the raw information; negative when the file has no such table.
  int16_t Get10DTypeWBParam(const VekZTiffExifCanon* note, const _VEKCIFF_EXPOSURE_INFO* exposure,
                            VekERawInfo* raw);
  int16_t GetD30TypeWBParam(const VekZTiffExifCanon* note, const _VEKCIFF_EXPOSURE_INFO* exposure,
                            VekERawInfo* raw);
  int16_t Get1DTypeWBParam(const VekZTiffExifCanon* note, const _VEKCIFF_EXPOSURE_INFO* exposure,
                           VekERawInfo* raw);
  int16_t GetCR2WBParam(const VekZTiffExifCanon* note, const _VEKCIFF_EXPOSURE_INFO* exposure, VekERawInfo* raw);
  // Colour matrices 7 and 8 from records 2 and 4 of the list: 0 when filled, -1 when the
  // list is missing or shorter.
  int16_t GetColorMatrix(const VekZTiffExifCanon* note, VekERawInfo* raw);
  // The white-balance setting of the exposure information.
  static int16_t WBSettingOf(const _VEKCIFF_EXPOSURE_INFO* exposure);

  // ---- members ----
  VekZRect m_ValidRect;
  VekZBuffer<uint16_t> m_LineBuffer;
  VekZBuffer<uint8_t> m_DecoderTable;
  VekZObjContainer<VekZDecompressorCanon> m_spDecompressor;
  int32_t m_LineCounter = 0;
  int32_t m_RawOffset = 0;
  _VEKCIFF_CAMERA_INFO m_CameraInfo = {{0, 0}};
  double m_MaxValue = 4096.0;
  uint8_t m_bsRAW = 0;
  VekZBuffer<uint16_t> m_CR2SplitInfo;
  uint8_t m_bHighlightPriority = 0;
  uint8_t m_bCR2 = 0;
  int32_t m_RawWidth = 0;  // the decompressor's line width
  int32_t m_RawHeight = 0;
};

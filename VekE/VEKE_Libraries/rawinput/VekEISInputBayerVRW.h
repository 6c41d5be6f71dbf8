// VekEISInputBayerVRW: the Bayer input of the camera maker's raw files (VRW). Opens the file
// as a TIFF whose maker note the maker's class reads, takes the frame geometry, colour
// address and strip layout, fills the raw information (white balance and presets, optical
// black, colour matrices, tone curve, defects, picture settings) and delivers 12-bit samples
// line by line from the three data forms (VekEVRWRawData.h). Compressed frames are read
// through the JPEG codec's lossless decoder, strictly forward, within one sequential read.
// Object type 2010. Threads: as the storage input (one sequential reader at a time).
#pragma once

#include <cstdint>

#include "VekEISInputBayerBase.h"
#include "VekEVRWDecoder.h"
#include "VekEVRWExpander.h"
#include "VekZBuffer.h"
#include "VekZRect.h"
#include "VekZTiffExifVelmor.h"
#include "VekZWBCalc.h"

class VekBHJLossLessDecoder;
class VekBRawReadParam;
class VekERawInfo;

class VekEISInputBayerVRW : public VekEISInputBayerBase {
 public:
  using VekEVRWExpander = ::VekEVRWExpander;
  using VekEVRWDecoder = ::VekEVRWDecoder;

  VekEISInputBayerVRW();
  ~VekEISInputBayerVRW() override;

  int32_t GetObjectType() const override { return OT_INPUT_BAYER_VRW; }
  // The camera's valid area (empty until opened).
  VekZRect GetImageValidRect() const override;
  // The colour of the top-left sample (0..3).
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override;
  // The storage input's sequential read; for compressed frames also the lossless decoder:
  // -5 while one is open, -4 after a failed compressed open (sticky), -3 without exactly
  // one strip, -2 when the decoder cannot be made, -1 when it refuses the data.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  int16_t CloseSequentialRead() override;
  bool IsOverheadPartialGet() const override;
  bool CanFastResponsePartialGet() const override;
  VekEImageServerInput* NewMySelf() const override;
  // The JPEG of IFD 2 (kind bit 0x1000), the maker note's screen-nail (0x100) or IFD 1's
  // thumbnail (0x1), first usable bit first. -1 when none is there; storage statuses.
  int16_t GetExtractedSubImage(VekZBuffer<unsigned char>* data, _SUBIMAGE_KIND kind) override;
  // Applies the camera's defaults to the record (nothing in DS mode). 0.
  int16_t ModifyIndivisualParam(VekBRawReadParam* param) override;

  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
  using VekEISInputBayerBase::OpenInternal;
  int16_t GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format, const VekZRect& imageRect,
                          const VekZRect& seqRect, const _VEKZPIXEL64& minimum, const _VEKZPIXEL64& maximum,
                          int32_t line) override;
  int16_t CloseInternal() override;

  // ---- format checker ----
  VekZFileFormatChecker* FukkatsuNewInstanceSelf() override;
  VekZString FukkatsuGetFileExtSelf() const override;
  int32_t FukkatsuGetPreCheckBytesSelf() const override;
  uint8_t FukkatsuPreCheckSelf(const unsigned char* bytes) override;
  uint8_t FukkatsuCheckSelf(VekZStorage& storage, uint64_t& value) override;

  static VekEISInputBayerVRW* Cast(VekEImageServer* server);
  static const VekEISInputBayerVRW* Cast(const VekEImageServer* server);
  static bool IsTargetModel(VekZTiffExifVelmor::_VRW_KB_MODEL_NUMBER model);
  static bool IsTargetModelAfterZB513(VekZTiffExifVelmor::_VRW_KB_MODEL_NUMBER model);
  // The camera's white balance and its eight presets into the record. 0; -1 for a missing
  // argument or (outside debug mode) a body that is not a target model.
  static int16_t SetWBPresetVRW2RawInfo(VekERawInfo* info, const VekZTiffExifVelmor* makerNote);
  // See VekEVRWCameraDefaults::Apply.
  static int16_t ModifyIndiviaulParamInternal(VekBRawReadParam* param, VekEImageInfo* info,
                                              const VekZTiffExifVelmor* makerNote, const VekZWBCalc* calc);

  // ---- members ----
  VekZRect m_ValidRect;
  int32_t m_RowsPerStrip = 0;
  VekZBuffer<uint32_t> m_StripOffsets;
  int32_t m_Compression = -1;
  VekZBuffer<unsigned char> m_RowBuffer;  // one packed row
  int32_t m_ColorAddress = 0;
  VekZTiffExifVelmor::_VRW_RAW_COMPTABLE m_CompTable = {};
  VekZBuffer<uint32_t> m_StripByteCounts;
  VekEVRWDecoder m_Decoder;  // held for the whole-frame form; the input never opens it
  int32_t m_FrameWidth = 0;
  int32_t m_FrameHeight = 0;
  VekZWBCalc m_WBCalc;
  VekBHJLossLessDecoder* m_pLossLess = nullptr;
  bool m_bOwnLossLess = false;
  bool m_bSeqFailed = false;  // a compressed sequential open failed; sticky
  int32_t m_NextRow = 0;      // the lossless decoder's next row
  // Uncompressed rows put into host order thirty-two words a step where the processor has AVX2
  // (VekEVRWRawData::WordsToHostOrder); false: a word at a time. The same samples.
  bool m_bWordLanes = true;
};

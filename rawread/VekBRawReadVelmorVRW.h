// VekBRawReadVelmorVRW (format code 42): the camera maker's VRW files on the older host path.
// Open reads the TIFF structure and the maker note, keeps the sensor geometry and the maker
// note's develop values, and the lines are the raw mosaic of a trimmed rectangle as 16-bit
// samples: big-endian words (Compression 1) or 12-bit samples packed two in three bytes, most
// significant bit first (any other Compression: coded data are not decoded, only read as
// packed samples, which gives no picture but no harm).
//
// Packed rows are one bit stream per strip: sample n of the strip (n = row x width + x)
// starts at bit 12 n. A row whose first sample is the second of its pair is read from the
// pair's first byte and starts with the pair's second sample.
//
// MakeUpDevelopParam turns the develop record and the maker-note values into the line
// developer's block (VekBRawReadVelmorVRWDevelop.cpp).
//
// Statuses: 0; -1 the reader's own failures (no storage, no exposure setting, RowsPerStrip of
// 0 or less, more than 256 strips or unreadable StripOffsets, an empty trimmed rectangle); the
// maker note's and the pixel defects' statuses unchanged. ReadLine gives null for a row the
// strips do not hold, past the trimmed bottom, or that cannot be read.
#pragma once

#include <cstdint>

#include "VekBRawReadBase.h"
#include "VekZBuffer.h"
#include "VekZMatrix3.h"
#include "VekZPixelDefects.h"
#include "VekZTiffExifVelmor.h"
#include "VekZWBCalc.h"

class VekBRawReadVelmorVRW : public VekBRawReadBase {
 public:
  static constexpr int32_t kMaxStrips = 256;

  // The develop tables' version (1 or 2); the maker's facade sets it at start-up.
  static int32_t m_nVERSION;

  VekBRawReadVelmorVRW();
  ~VekBRawReadVelmorVRW() override;

  int16_t Open(VekZStorage* storage, int32_t* width, int32_t* height, const _VEKZRECT* trim, int32_t* left,
               int32_t* top) override;
  int16_t Close() override;
  uint16_t* ReadLine() override;
  int16_t SkipLine(int32_t count) override;
  int16_t GetSize(int32_t* width, int32_t* height) override;
  int16_t GetWholeSize(int32_t* width, int32_t* height) override;
  int32_t GetType() const override { return 42; }
  int16_t MakeUpDevelopParam(_VekFDevelopParam* develop, const VekBRawReadParam* param,
                             VekBRawReadTypeDefine::_COLORSPACE* colorSpace) const override;

  // Two samples of three packed bytes.
  static void UnpackPair(const uint8_t* bytes, uint16_t* first, uint16_t* second) {
    *first = static_cast<uint16_t>(bytes[0] * 16 + (bytes[1] >> 4));
    *second = static_cast<uint16_t>((bytes[1] & 0x0F) * 256 + bytes[2]);
  }

  // What the develop preparation's steps 1 to 8 made of the record copy (rewritten in place).
  struct PreparedValues {
    double gainR = 1.0, gainB = 1.0, brightness = 1.0, gamma = 1.0;
    VekZMatrix3 matrix;
    VekBRawReadTypeDefine::_COLORSPACE colorSpace = VekBRawReadTypeDefine::CS_NONE;
    const VekZTiffExifVelmor::_VRW_MODEPRM_SET* entry = nullptr;  // the mode entry, or null
  };
  // Rewrites the copy's white balance, brightness, saturation, colour space, sharpness and
  // noise levels and contrast from the maker-note values; a sharpness step or minus-factor
  // index outside its table leaves that setting as it was.
  void PrepareDevelopRecord(VekBRawReadParam* copy, PreparedValues* values) const;

  // ---- what Open read (public for the develop preparation's tests) ----
  uint16_t* m_LineBuf = nullptr;
  int32_t m_CurrentLine = 0;
  int32_t m_BufferBytes = 0;
  int32_t m_Compression = -1;
  int32_t m_WholeWidth = 0;
  int32_t m_WholeHeight = 0;
  int32_t m_RowsPerStrip = 0;
  int32_t m_StripCount = 0;
  uint32_t m_StripOffsets[kMaxStrips] = {};
  double m_WB[3] = {1.0, 1.0, 1.0};  // R gain, B gain, third value x develop gain
  int32_t m_ColorSpaceUserSelect = 0;
  _VEKZMATRIX3 m_ColorMatrix[2] = {};
  uint16_t m_OBCorrect[4] = {};
  uint8_t m_ToneTbl[4096] = {};
  uint16_t m_NoiseLevel[4] = {};
  double m_WBPreset[8][5] = {};  // Fine, Shady, Cloudy, Tungsten, FLDaylight, FLDaytimeWhite, FLWhite, Flash
  VekZTiffExifVelmor::_VRW_SATURATION m_Saturation = VekZTiffExifVelmor::VRW_SATURATION_NONE;
  VekZTiffExifVelmor::_VRW_CONTRAST m_Contrast = VekZTiffExifVelmor::VRW_CONTRAST_NONE;
  VekZTiffExifVelmor::_VRW_SHARPNESS m_Sharpness = VekZTiffExifVelmor::VRW_SHARPNESS_NONE;
  int32_t m_ISOSpeed = 0;
  double m_WBAnalog[3] = {1.0, 1.0, 1.0};
  VekZMatrix3 m_CCD2SFactor;
  VekZTiffExifVelmor::_VRW_COMPLETION_PORTRAIT m_CompletionPortrait = VekZTiffExifVelmor::VRW_COMPLETION_PORTRAIT_NONE;
  VekZTiffExifVelmor::_VRW_EXPOSURESET_MODE m_ExposureMode = VekZTiffExifVelmor::VRW_EXPOSURESET_MODE_NONE;
  VekZTiffExifVelmor::_VRW_EXPOSURESET_PROG m_ExposureProgram = VekZTiffExifVelmor::VRW_EXPOSURESET_PROG_NONE;
  VekZTiffExifVelmor::_VRW_EXPOSURESET_STEP m_ExposureStep = VekZTiffExifVelmor::VRW_EXPOSURESET_STEP_NONE;
  VekZTiffExifVelmor::_VRW_KB_MODEL_NUMBER m_ModelNumber{};
  VekZBuffer<VekZMatrix3> m_ColorMatrixList;
  VekZMatrix3 m_S2AdobeFactor;
  VekZBuffer<VekZBuffer<uint8_t>> m_ToneTblVivid;
  VekZBuffer<VekZTiffExifVelmor::_VRW_MODEPRM_SET> m_ModeParam;
  VekZWBCalc m_WBCalc;
  VekZPixelDefects m_PixelDefects;
  _VEKZRECT m_Trim{0, 0, 0, 0};
  uint8_t* m_DataBuf = nullptr;
  int32_t m_DataBytes = 0;

 private:
  // Open's steps after the storage is attached.
  int16_t OpenInternal(const _VEKZRECT* trim);
  void FreeBuffers();
  // Body models 2 .. 5 carry the mode tables.
  bool HasModeTables() const;
};

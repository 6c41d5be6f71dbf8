// VekEISInputBayerDNG: the Bayer input of DNG files. Chooses the raw IFD and the IFD of the
// camera and colour tags, accepts uncompressed strips of 8, 12 or 16 bits (one or two CFA
// samples, or linear RGB) and lossless-JPEG tiles of 16 bits, works out the active area,
// the default crop and the colour address, and delivers lines mapped through the
// linearisation tables into 0 .. 4095. The level and colour tags go into the raw
// information while opening (VekEDngLevels). Object type 2300. Threads: as the storage
// input; tiles are decoded once per tile row within one sequential read.
#pragma once

#include <cstdint>

#include "VekEDngLevels.h"
#include "VekEISInputBayerBase.h"
#include "VekEJLossLessDecoder.h"
#include "VekZBuffer.h"
#include "VekZMatrix3.h"
#include "VekZRect.h"

class VekZTiffExifIFD;
struct VekERawInfoCM;
struct VekERawInfoWB;

class VekEISInputBayerDNG : public VekEISInputBayerBase {
 public:
  VekEISInputBayerDNG();
  ~VekEISInputBayerDNG() override;

  int32_t GetObjectType() const override { return OT_INPUT_BAYER_DNG; }
  VekZRect GetImageValidRect() const override;
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override;
  int32_t GetCFALayout() const override { return static_cast<int32_t>(m_CFALayout); }
  int32_t GetAspectType() const override { return m_AspectType; }
  // Forgets any decoded tile row, then the storage input's sequential read.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  int16_t CloseSequentialRead() override;
  bool IsOverheadPartialGet() const override { return m_Compression == 7; }
  VekEImageServerInput* NewMySelf() const override;
  // The camera maker's defaults for its own DNG files (its maker note in the private
  // data); nothing in DS mode or for other files. 0.
  int16_t ModifyIndivisualParam(VekBRawReadParam* param) override;

  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
  using VekEISInputBayerBase::OpenInternal;
  int16_t GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format, const VekZRect& imageRect,
                          const VekZRect& seqRect, const _VEKZPIXEL64& minimum, const _VEKZPIXEL64& maximum,
                          int32_t line) override;
  int16_t CloseInternal() override;
  // The main IFD's image for kinds of 0xF00F1; unless in DS mode, the camera maker's
  // screennail JPEG (from its maker note in the private data) for kinds of 0xF00700, else
  // SubIFD 1's image for kind 0x1000. A later step that runs replaces an earlier result, also
  // with an empty one. Empty when nothing is found.
  VekZObjContainer<VekEImageServer> CreateSubImageISInternal(VekZStorage* storage, const VekZTiffExif* container,
                                                             _SUBIMAGE_KIND kind, int32_t n) override;

  VekZFileFormatChecker* FukkatsuNewInstanceSelf() override;
  VekZString FukkatsuGetFileExtSelf() const override;
  int32_t FukkatsuGetPreCheckBytesSelf() const override;
  uint8_t FukkatsuPreCheckSelf(const unsigned char* bytes) override;
  uint8_t FukkatsuCheckSelf(VekZStorage& storage, uint64_t& value) override;

  // The main IFD (camera and colour tags) and the raw IFD. -1 for a null container or when
  // no suitable IFD exists.
  static int16_t GetMainAndSubIFD(const VekZTiffExifIFD** mainIFD, const VekZTiffExifIFD** rawIFD,
                                  const VekZTiffExif* container);
  // 0 with flag 0 for colour-filter-array data, 1 for linear raw; -1 otherwise.
  static int16_t JudgeLinearRAW(const VekZTiffExif* container, unsigned char* flag);
  // One calibration (matrices as the container's getters give them). 0; -1 when the camera
  // matrix cannot be inverted (white balance written); the colour core's status.
  static int16_t CalcColorMatrix(VekERawInfoCM* cm, VekERawInfoWB* wb, const VekZMatrix3& colorMatrix,
                                 const VekZMatrix3& calibration, const VekZMatrix3& analogBalance,
                                 int32_t illuminant);

  // ---- members ----
  VekZRect m_ImageRectDNG;
  VekZRect m_ValidRect;
  uint32_t m_CFALayout = 1;
  int32_t m_ColorAddress = 0;
  int32_t m_Compression = -1;
  int32_t m_Photometric = -1;
  int32_t m_BitsPerSample = 0;
  uint8_t m_bBigEndian = 0;
  int32_t m_RowsPerStrip = 0;
  VekZBuffer<uint32_t> m_StripOffsets;
  VekZBuffer<uint32_t> m_StripByteCounts;
  int32_t m_TileWidth = 0;
  int32_t m_TileLength = 0;
  VekZBuffer<uint32_t> m_TileOffsets;
  VekZBuffer<uint32_t> m_TileByteCounts;
  int32_t m_AspectType = 0;
  int32_t m_WhiteLevel[3] = {0, 0, 0};
  VekEDngLevels::SharedTable m_LinTable[3];  // blue, green, red positions; shared, never changed
  // The first table maps every sample the file's depth can hold to itself (white level and
  // maximum equal, no linearisation table): one-sample rows skip the look-up.
  uint8_t m_bLinIdentity = 0;
  // 0 looks every sample up, also in a table that changes none (the same rows).
  uint8_t m_bSkipIdentityLinearisation = 1;
  int32_t m_PackedLineBytes = 0;
  VekZBuffer<unsigned char> m_PackedLine;
  VekZBuffer<VekEJLossLessDecoder> m_TileDecoders;
  int32_t m_FirstDecodedLine = -1;  // the first row of the decoded tile row
  int32_t m_LastDecodedLine = -1;
  int32_t m_FirstTileColumn = 0;
  VekZBuffer<unsigned char> m_DNGVersion;
};

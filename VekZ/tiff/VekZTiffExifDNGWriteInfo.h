// The DNG-only values that the DNG derivation (VekZTiffExif::DupForDNG) writes and that a
// plain Exif source does not hold: photometric interpretation, CFA arrangement, the two
// colour matrices with their calibration illuminants, analog balance, white balance
// (as-shot neutral or white xy), baseline exposure, black levels and the default crop.
//
// A caller fills one with SetTo (raw CFA data of a camera, from camera matrices and white
// balances) or SetToLinearsRGB (demosaiced linear sRGB data), or sets the fields directly.
// Matrices are stored by columns (VekZMatrix3); the tags take them row by row.
//
// Statuses: 0, -1, or the colour function's status (-10101 for a matrix that cannot be
// inverted). No lock: one thread fills and reads a record at a time.
#pragma once

#include <cstdint>

#include "VekZBuffer.h"
#include "VekZMatrix3.h"
#include "VekZObjContents.h"
#include "VekZTiffExifTypeDefine.h"
#include "VekZVector2.h"

struct _VEKZRECT;

class VekZTiffExifDNGWriteInfo : public VekZObjContents {
 public:
  typedef VekZTiffExifTypeDefine::_TOPLEFTCOLOR _TOPLEFTCOLOR;
  typedef VekZTiffExifTypeDefine::_PHOTOMETRICINTERPRETATION _PHOTOMETRICINTERPRETATION;
  typedef VekZTiffExifTypeDefine::_DNG_CFALAYOUT _DNG_CFALAYOUT;
  typedef VekZTiffExifTypeDefine::_EXIF_LIGHTSOURCE _EXIF_LIGHTSOURCE;

  VekZTiffExifDNGWriteInfo();
  VekZTiffExifDNGWriteInfo(const VekZTiffExifDNGWriteInfo& other) = default;
  VekZTiffExifDNGWriteInfo& operator=(const VekZTiffExifDNGWriteInfo& other) = default;
  ~VekZTiffExifDNGWriteInfo() override;

  // Fills the record for raw CFA data. neutral: the as-shot neutral (x the red, y the blue
  // factor; null: none); white: the as-shot white xy (null: the sRGB white); gain: the
  // exposure gain (linear); lightSources, matrices, whiteBalances: two each, one per
  // calibration illuminant (camera RGB from linear RGB of that illuminant's white, and the
  // red and blue factors of that illuminant); black0 .. black3: the black levels of the red
  // cell, the green cell of the red row, the green cell of the blue row and the blue cell;
  // crop: the default crop (exclusive right and bottom; null: none).
  // A colour function's failure returns its status with the record unchanged; -1 for a
  // top-left colour outside 0 .. 3, a black-level list that cannot be allocated or a crop of
  // negative size (the matrices, illuminants, balances and exposure are then stored).
  int16_t SetTo(const _VEKZVECTOR2* neutral, const _VEKZVECTOR2* white, const double& gain,
                const _EXIF_LIGHTSOURCE* lightSources, const _VEKZMATRIX3* matrices,
                const _VEKZVECTOR2* whiteBalances, uint16_t black0, uint16_t black1, uint16_t black2,
                uint16_t black3, const _VEKZRECT* crop, _TOPLEFTCOLOR topLeftColor,
                _PHOTOMETRICINTERPRETATION photometric, _DNG_CFALAYOUT cfaLayout);
  // Fills the record for linear sRGB data: XYZ to linear sRGB as both colour matrices, with
  // the as-shot white (null: the sRGB white, the analog balance kept) balanced against the
  // sRGB white by the analog balance. 0 or the colour function's status.
  int16_t SetToLinearsRGB(_TOPLEFTCOLOR topLeftColor, const _VEKZVECTOR2* white);
  // The fixed XYZ-to-camera matrix of cyan-magenta-yellow-green sensors: 12 signed
  // rationals, rows green, magenta, cyan, yellow. -1 without output or memory.
  static int16_t GetColorMatrix4x3(VekZBuffer<VekZTiffExifSrational>* out);

  // The rationals the library makes of real values: numerator floor(65536 v + 0.5) limited
  // to the type's range, denominator 65536. A negative value gives the unsigned form 0/0;
  // NaN gives 0/65536 in both forms, infinities the range's ends.
  static VekZTiffExifRational ToRational(double v);
  static VekZTiffExifSrational ToSrational(double v);

  _PHOTOMETRICINTERPRETATION m_PhotometricInterpretation = VekZTiffExifTypeDefine::PHOTOMETRIC_LINEARRAW;
  _TOPLEFTCOLOR m_TopLeftColor = VekZTiffExifTypeDefine::TOPLEFT_RGGB;
  _DNG_CFALAYOUT m_CFALayout = VekZTiffExifTypeDefine::DNG_CFALAYOUT_RECTANGULAR;
  VekZMatrix3 m_ColorMatrix1;
  VekZMatrix3 m_ColorMatrix2;
  _EXIF_LIGHTSOURCE m_Illuminant1 = VekZTiffExifTypeDefine::LIGHTSOURCE_STANDARD_A;
  _EXIF_LIGHTSOURCE m_Illuminant2 = VekZTiffExifTypeDefine::LIGHTSOURCE_D65;
  double m_AnalogBalance[3] = {1.0, 1.0, 1.0};
  double m_AsShotNeutral[3] = {1.0, 1.0, 1.0};
  uint8_t m_bHasNeutral = 0;
  _VEKZVECTOR2 m_AsShotWhiteXY;
  // In EV; the tag takes it less 0.5.
  double m_BaselineExposure = 0.0;
  uint8_t m_bHasRepeatSize = 0;
  uint16_t m_BlackRepeatRows = 1;
  uint16_t m_BlackRepeatCols = 1;
  uint8_t m_bHasBlackLevels = 0;
  VekZBuffer<uint16_t> m_BlackLevels;
  uint16_t m_CropOriginX = 0;
  uint16_t m_CropOriginY = 0;
  // 0: the image's size.
  uint16_t m_CropWidth = 0;
  uint16_t m_CropHeight = 0;

  // The repeat size SetTo gives with its four black levels.
  static const uint16_t BlackLevelRepeatDim[2];
};

// The DNG write information: the camera fill (SetTo), the linear sRGB fill and the fixed
// matrix of four-colour sensors.
#include "VekZTiffExifDNGWriteInfo.h"

#include <cmath>

#include "VekZColorCIE.h"
#include "VekZTiffExif.h"
#include "VekZTypes.h"

// Turns camera calibration data, or the plain sRGB primaries, into the colour, black-level and
// crop values of a DNG record. SetTo and SetToLinearsRGB first compute their matrices into locals
// through VekZColorCIE, so a failure there leaves the record as it was, and then store field by
// field. Neither resets what it does not fill: the crop and black levels of an earlier fill stay
// after SetToLinearsRGB. GetColorMatrix4x3 touches no record and returns its fixed matrix through
// ToSrational.
const uint16_t VekZTiffExifDNGWriteInfo::BlackLevelRepeatDim[2] = {2, 2};

VekZTiffExifDNGWriteInfo::VekZTiffExifDNGWriteInfo() {
  m_ColorMatrix1.SetUnit();
  m_ColorMatrix2.SetUnit();
  _VEKZVECTOR2 prims[3];
  VekZColorCIE::GetsRGB(prims, &m_AsShotWhiteXY);
  if (uint16_t* p = m_BlackLevels.Alloc(2)) p[0] = p[1] = 0;
}

VekZTiffExifDNGWriteInfo::~VekZTiffExifDNGWriteInfo() = default;

VekZTiffExifRational VekZTiffExifDNGWriteInfo::ToRational(double v) {
  // Limited in doubles first: NaN and values beyond the range are never converted as they
  // stand.
  if (std::isnan(v)) return {0, 65536};
  if (v < 0) return {0, 0};
  const double n = std::floor(65536.0 * v + 0.5);
  // n is whole here, so the largest numerator converted is 4294967294; infinity fails the
  // comparison and takes the limit. 1.5 gives 98304/65536.
  if (!(n < 4294967295.0)) return {4294967295u, 65536};
  return {static_cast<uint32_t>(n), 65536};
}

VekZTiffExifSrational VekZTiffExifDNGWriteInfo::ToSrational(double v) {
  if (std::isnan(v)) return {0, 65536};
  // Adding 0.5 before floor rounds halves upwards, for negative values too: -0.5 gives
  // floor(-32767.5) = -32768, and a scaled value of -1.5 gives -1.
  const double n = std::floor(65536.0 * v + 0.5);
  if (!(n < 2147483647.0)) return {2147483647, 65536};
  if (!(n > -2147483648.0)) return {INT32_MIN, 65536};
  return {static_cast<int32_t>(n), 65536};
}

int16_t VekZTiffExifDNGWriteInfo::SetTo(const _VEKZVECTOR2* neutral, const _VEKZVECTOR2* white, const double& gain,
                                        const _EXIF_LIGHTSOURCE* lightSources, const _VEKZMATRIX3* matrices,
                                        const _VEKZVECTOR2* whiteBalances, uint16_t black0, uint16_t black1,
                                        uint16_t black2, uint16_t black3, const _VEKZRECT* crop,
                                        _TOPLEFTCOLOR topLeftColor, _PHOTOMETRICINTERPRETATION photometric,
                                        _DNG_CFALAYOUT cfaLayout) {
  if (!lightSources || !matrices || !whiteBalances) return -1;
  _VEKZVECTOR2 prims[3], srgbWhite;
  VekZColorCIE::GetsRGB(prims, &srgbWhite);

  // Both matrices are made before anything is stored.
  VekZMatrix3 result[2];
  for (int k = 0; k < 2; ++k) {
    _VEKZVECTOR2 illuminantXY;
    const int32_t illuminant = VekZColorCIE::StandardIlluminantOfLightSource(lightSources[k]);
    int16_t status = VekZColorCIE::GetxyStandardIlluminant(&illuminantXY, illuminant);
    if (status != 0) return status;
    _VEKZMATRIX3 v;
    status = VekZColorCIE::CalcXYZ2vRGBMatrix(&v, prims, illuminantXY);
    if (status != 0) return status;
    _VEKZMATRIX3 r;
    // The camera matrix goes in inverted, so the product r * v takes XYZ to linear RGB first and
    // from there to camera values, the direction of a DNG colour matrix.
    status = VekZMatrix3(matrices[k]).RevAllowance(&r);
    if (status != 0) return status;
    VekZMatrix3 c = VekZMatrix3(r) * VekZMatrix3(v);
    // The red and blue rows are scaled back by the balance factors while green stays the
    // reference; with x = 2 row 0 is halved. Both factors must be non-zero.
    for (int col = 0; col < 3; ++col) {
      c(0, col) /= whiteBalances[k].x;
      c(2, col) /= whiteBalances[k].y;
    }
    result[k] = c;
  }

  m_PhotometricInterpretation = photometric;
  m_TopLeftColor = topLeftColor;
  m_CFALayout = cfaLayout;
  m_ColorMatrix1 = result[0];
  m_ColorMatrix2 = result[1];
  m_Illuminant1 = lightSources[0];
  m_Illuminant2 = lightSources[1];
  if (neutral) {
    m_AsShotNeutral[0] = neutral->x;
    m_AsShotNeutral[1] = 1.0;
    m_AsShotNeutral[2] = neutral->y;
    m_bHasNeutral = 1;
  } else {
    m_AsShotNeutral[0] = m_AsShotNeutral[1] = m_AsShotNeutral[2] = 1.0;
    m_bHasNeutral = 0;
  }
  m_AsShotWhiteXY = white ? *white : srgbWhite;
  m_BaselineExposure = VekZTiffExif::Cnv_Gain2Ev(gain);
  m_AnalogBalance[0] = m_AnalogBalance[1] = m_AnalogBalance[2] = 1.0;

  // The four levels in the order of the pattern's cells, row by row.
  uint16_t levels[4];
  // black0 to black3 are ordered by colour, not by cell, so the pattern decides their places.
  // Levels 10, 11, 12, 13 give 11, 10, 13, 12 for GRBG, whose first cell is the green of the red
  // row. An unknown pattern returns before an earlier black-level list is touched.
  switch (topLeftColor) {
    case VekZTiffExifTypeDefine::TOPLEFT_RGGB:
      levels[0] = black0, levels[1] = black1, levels[2] = black2, levels[3] = black3;
      break;
    case VekZTiffExifTypeDefine::TOPLEFT_GRBG:
      levels[0] = black1, levels[1] = black0, levels[2] = black3, levels[3] = black2;
      break;
    case VekZTiffExifTypeDefine::TOPLEFT_GBRG:
      levels[0] = black2, levels[1] = black3, levels[2] = black0, levels[3] = black1;
      break;
    case VekZTiffExifTypeDefine::TOPLEFT_BGGR:
      levels[0] = black3, levels[1] = black2, levels[2] = black1, levels[3] = black0;
      break;
    default:
      return -1;
  }
  uint16_t* list = m_BlackLevels.Alloc(4);
  if (!list) return -1;
  for (int i = 0; i < 4; ++i) list[i] = levels[i];
  m_bHasBlackLevels = 1;
  m_BlackRepeatRows = BlackLevelRepeatDim[0];
  m_BlackRepeatCols = BlackLevelRepeatDim[1];
  m_bHasRepeatSize = 1;

  if (crop) {
    // A negative left or top keeps the former origin, but the size is still taken from the edges:
    // 8 to 4008 gives a width of 4000.
    if (crop->left >= 0 && crop->top >= 0) {
      m_CropOriginX = static_cast<uint16_t>(crop->left);
      m_CropOriginY = static_cast<uint16_t>(crop->top);
    }
    // Widened to 64 bits because the difference of two 32-bit edges can overflow.
    const int64_t width = int64_t{crop->right} - crop->left;
    const int64_t height = int64_t{crop->bottom} - crop->top;
    if (width < 0 || height < 0) return -1;
    m_CropWidth = static_cast<uint16_t>(width);
    m_CropHeight = static_cast<uint16_t>(height);
  }
  return 0;
}

int16_t VekZTiffExifDNGWriteInfo::SetToLinearsRGB(_TOPLEFTCOLOR topLeftColor, const _VEKZVECTOR2* white) {
  _VEKZVECTOR2 prims[3], srgbWhite;
  VekZColorCIE::GetsRGB(prims, &srgbWhite);
  _VEKZMATRIX3 v;
  int16_t status = VekZColorCIE::CalcXYZ2vRGBMatrix(&v, prims, srgbWhite);
  if (status != 0) return status;
  m_PhotometricInterpretation = VekZTiffExifTypeDefine::PHOTOMETRIC_LINEARRAW;
  m_TopLeftColor = topLeftColor;
  m_CFALayout = VekZTiffExifTypeDefine::DNG_CFALAYOUT_RECTANGULAR;
  // One matrix serves both illuminants, so blending between them changes nothing.
  m_ColorMatrix1 = v;
  m_ColorMatrix2 = v;
  m_Illuminant1 = VekZTiffExifTypeDefine::LIGHTSOURCE_STANDARD_A;
  m_Illuminant2 = VekZTiffExifTypeDefine::LIGHTSOURCE_D65;
  m_AsShotNeutral[0] = m_AsShotNeutral[1] = m_AsShotNeutral[2] = 1.0;
  m_bHasNeutral = 1;
  if (!white) {
    m_AsShotWhiteXY = srgbWhite;
    return 0;
  }
  m_AsShotWhiteXY = *white;
  // Both whites are taken at Y = 1 and sent through v; the ratio per channel is the gain that
  // brings the given white to the sRGB white, 1 when the two are equal. The fields above are
  // stored by now, so a failure here leaves the former analog balance beside them.
  _VEKZVECTOR3 ws, wg;
  status = VekZColorCIE::xyY2XYZ(&ws, {srgbWhite.x, srgbWhite.y, 1.0});
  if (status == 0) status = VekZColorCIE::xyY2XYZ(&wg, {white->x, white->y, 1.0});
  if (status != 0) return status;
  const VekZVector3 s = VekZMatrix3(v).Mul(ws);
  const VekZVector3 g = VekZMatrix3(v).Mul(wg);
  m_AnalogBalance[0] = s.x / g.x;
  m_AnalogBalance[1] = s.y / g.y;
  m_AnalogBalance[2] = s.z / g.z;
  return 0;
}

int16_t VekZTiffExifDNGWriteInfo::GetColorMatrix4x3(VekZBuffer<VekZTiffExifSrational>* out) {
  if (!out) return -1;
  // Two fits of the four-colour sensor (rows; each row sums to 1).
  static const double kP[3][3] = {{-0.522051487617468, -3.66452241812443, 5.1865739057419},
                                  {-0.641616079520269, 1.46006719333802, 0.18154888618225},
                                  {1.96258376912967, 1.7755406588019, -2.73812442793157}};
  static const double kQ[3][3] = {{1.7877530558323, -3.45449034431816, 2.66673728848586},
                                  {-1.47416121156415, 1.24494708459139, 1.22921412697276},
                                  {0.998020889850945, 1.51604854832672, -1.51406943817767}};
  VekZMatrix3 p, q;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      p(r, c) = kP[r][c];
      q(r, c) = kQ[r][c];
    }
  _VEKZVECTOR2 prims[3], srgbWhite;
  VekZColorCIE::GetsRGB(prims, &srgbWhite);
  _VEKZMATRIX3 s;
  int16_t status = VekZColorCIE::CalcvRGB2XYZMatrix(&s, prims, srgbWhite);
  if (status != 0) return -1;
  _VEKZMATRIX3 rp, rq;
  // s * p takes the fit's three channels through linear sRGB to XYZ, and the inverse leads from
  // XYZ back to those channels. As the rows of a fit sum to 1, equal channels mean equal red,
  // green and blue.
  if ((VekZMatrix3(s) * p).Rev(&rp) != 0 || (VekZMatrix3(s) * q).Rev(&rq) != 0) return -1;
  const VekZMatrix3 mp(rp), mq(rq);
  // Green, magenta from the second fit; cyan, yellow from the first.
  const VekZMatrix3* source[4] = {&mq, &mq, &mp, &mp};
  // Row of the inverse for each output colour: cyan, i = 2, is row 1 of mp and fills entries 6 to
  // 8.
  const int row[4] = {1, 0, 1, 2};
  VekZTiffExifSrational* o = out->Alloc(12);
  if (!o) return -1;
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 3; ++c) o[3 * i + c] = ToSrational((*source[i])(row[i], c));
  return 0;
}

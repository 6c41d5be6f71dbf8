/*
 * Turns the pixels of finished picture files into linear working-RGB samples, and lays out the
 * rows that the gradation reads around each output line. Control runs in a fixed order, because
 * each step uses fields the one before it left behind: OpenDevelopInfo settles the file's colour
 * space and the two curves, CalcDevelopRects derives the rectangles, and OpenDevelopWindow sizes
 * the buffers from them and builds m_ColorProfile. Lines then pass through ConvertDevelopLine, or
 * ConvertDevelopBytes for 8-bit rows, which both work from that profile. CloseDevelopWindow ends
 * the sequence.
 */
#include "VekEDevelopInputCommon.h"

#include <algorithm>

#include "VekEISInputBayerBase.h"
#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekZColorCIE.h"
#include "VekZColorProfileConvert.h"
#include "VekZGlobalFlags.h"
#include "VekZString.h"
#include "VekZTiffExif.h"

namespace {

// Points of every linearisation curve, on 0..1.
constexpr int32_t kDevelopCurvePoints = 256;

// A null destination counts as success, so callers can pass on optional output curves without
// testing them.
int16_t DevelopCopyCurve(VekZCnvPolyLine* dst, const VekZCnvPolyLine& src) {
  if (dst == nullptr) return 0;
  // An empty source sets the destination to zero points, so no earlier curve survives in it.
  if (src.GetCount() == 0) return dst->SetPoint(nullptr, 0, 0);
  return dst->SetPoint(src.GetPoints(), src.GetCount(), 0);
}

// Red and blue gains of 1 leave the channels as they are: the picture was already balanced when it
// was made.
void DevelopSetWB(VekERawInfoWB* wb) {
  wb->m_bValid = 1;
  wb->m_GainR = 1.0;
  wb->m_GainB = 1.0;
  wb->m_ColorTemp = 6500.0;
  wb->m_ColorDeviation = 0.003;
}

// Copies the matrix transposed: element 1 of m_Matrix comes from element 3 of m, and element 5
// from element 7.
void DevelopSetCM(VekERawInfoCM* cm, const VekZMatrix3& m) {
  cm->m_bValid = 1;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) cm->m_Matrix[3 * row + col] = m.At(3 * col + row);
  }
}

}  // namespace

VekEDevelopInputCommon::VekEDevelopInputCommon() : m_LineWindow(0, 0) {}

VekEDevelopInputCommon::~VekEDevelopInputCommon() = default;

// Stores the request only. The rectangles and the window follow m_bInterGradActive, so a change
// during reading does not disturb the lines in progress.
int16_t VekEDevelopInputCommon::SetInterGrad(uint8_t flag) {
  m_bInterGrad = flag;
  return 0;
}

// MakeUpColorProfile2 reads this setting on each call: GetLinearizationCurveCommon sees a change
// at once, the conversion only when OpenDevelopWindow next builds the profile.
int16_t VekEDevelopInputCommon::SetInputCS(VekEImageTypeDefine::_COLORSPACE colorSpace) {
  m_InputColorSpace = colorSpace;
  return 0;
}

// A single supplied curve serves both colour spaces, so the two members are filled together
// whichever argument is null.
int16_t VekEDevelopInputCommon::SetLinearizationCurveCommon(const VekZCnvPolyLine* sRGB,
                                                            const VekZCnvPolyLine* adobeRGB) {
  if (sRGB != nullptr) {
    DevelopCopyCurve(&m_sRGBCurve, *sRGB);
    DevelopCopyCurve(&m_adobeRGBCurve, adobeRGB != nullptr ? *adobeRGB : *sRGB);
    m_bCurvesSupplied = 1;
  } else if (adobeRGB != nullptr) {
    DevelopCopyCurve(&m_sRGBCurve, *adobeRGB);
    DevelopCopyCurve(&m_adobeRGBCurve, *adobeRGB);
    m_bCurvesSupplied = 1;
  } else {
    // Only the flag is cleared; the old curves stay readable until OpenDevelopInfo overwrites
    // them.
    m_bCurvesSupplied = 0;
  }
  return 0;
}

int16_t VekEDevelopInputCommon::MakeUpColorProfile2(VekZColorProfile* profile, VekZCnvPolyLine* curve,
                                                    int32_t* colorSpace) const {
  // An explicit setting wins over the file's own colour space, which OpenDevelopInfo has to have
  // found before the fallback means anything.
  const int32_t chosen = m_InputColorSpace == VekEImageTypeDefine::CS_SRGB       ? 1
                         : m_InputColorSpace == VekEImageTypeDefine::CS_ADOBERGB ? 2
                                                                                 : m_FileColorSpace;
  if (colorSpace != nullptr) *colorSpace = chosen;
  const VekZCnvPolyLine& chosenCurve = chosen == 1 ? m_sRGBCurve : m_adobeRGBCurve;
  DevelopCopyCurve(curve, chosenCurve);
  if (profile == nullptr) return 0;
  return MakeUpColorProfile(profile, chosen, 4095, &chosenCurve);
}

int16_t VekEDevelopInputCommon::GetLinearizationCurveCommon(VekZCnvPolyLine* curve, int32_t* colorSpace) const {
  if (curve == nullptr) return -1;
  // With a null profile the call returns right after copying the curve, so its status is 0 and can
  // be dropped.
  MakeUpColorProfile2(nullptr, curve, colorSpace);
  return 0;
}

// Builds a contrast curve and multiplies it by gamma curves, with constants that depend on the
// camera model. One model has a spline of its own instead, and unknown models, a missing Exif or
// the global flag being off give the default constants.
int16_t VekEDevelopInputCommon::GetCameraInfo(VekZStorage* storage, const VekZTiffExif* exif, double* value1,
                                              double* value2, VekZCnvPolyLine* sRGBCurve,
                                              VekZCnvPolyLine* adobeRGBCurve) {
  (void)storage;
  // Both values are reset before any return, so the caller gets -1 on every path.
  if (value1 != nullptr) *value1 = -1.0;
  if (value2 != nullptr) *value2 = -1.0;
  const bool wanted = sRGBCurve != nullptr || adobeRGBCurve != nullptr;
  double contrast = 1.5, centre = 0.461, gamma = 1.15;
  bool canon = false;
  if (exif != nullptr && VekZGlobalFlags::m_bSupportEachCameraLinearizationCurve != 0) {
    VekZString model;
    if (exif->GetModel(&model, 0) == 0) {
      const char* name = model;
      if (name != nullptr && VekZString::strpicmp(name, "NIKON D200", nullptr) == 0) {
        if (!wanted) return 0;
        static const double kX[6] = {0.0, 0.1, 0.2, 0.3, 0.6, 1.0};
        static const double kY[6] = {0.0, 0.4, 0.6, 0.705, 0.88, 1.0};
        VekZCnvPolyLine spline;
        // If the spline cannot be built, control falls through to the contrast and gamma curves
        // with the default constants.
        if (spline.MakeSplineCurve(kDevelopCurvePoints, kX, kY, 6, 1.0) == 0) {
          DevelopCopyCurve(sRGBCurve, spline);
          DevelopCopyCurve(adobeRGBCurve, spline);
          return 0;
        }
      } else if (name != nullptr && VekZString::strpicmp(name, "Canon EOS Kiss Digital X", nullptr) == 0) {
        contrast = 2.2;
        centre = 0.39;
        gamma = 1.3;
        // Makes both outputs take the same product curve, so the separate Adobe RGB curve below is
        // skipped.
        canon = true;
      }
    }
  }
  if (!wanted) return 0;
  VekZCnvPolyLine c;
  int16_t status = c.MakeContrastCurve(kDevelopCurvePoints, contrast, centre, 1.0);
  if (status != 0) return status;
  // The canon case enters even without an sRGB destination, since the Adobe RGB curve is then
  // filled from this product too.
  if (sRGBCurve != nullptr || canon) {
    VekZCnvPolyLine g, s;
    status = g.MakeGammaCurve(kDevelopCurvePoints, 1.0 / gamma, 0.0, 1.0);
    const int16_t sStatus = s.MakesRGBCurve(kDevelopCurvePoints, 1.0);
    if (status == 0) status = sStatus;
    if (status == 0) {
      const VekZCnvPolyLine product = (c * g) * s;
      DevelopCopyCurve(sRGBCurve, product);
      DevelopCopyCurve(adobeRGBCurve, product);
    }
  }
  // Replaces the product copied above with a curve of a single gamma in place of the sRGB one:
  // with the default 1.15 the exponent is 1 / (1.15 x 2.2), about 0.395.
  if (adobeRGBCurve != nullptr && !canon) {
    VekZCnvPolyLine g2;
    status = g2.MakeGammaCurve(kDevelopCurvePoints, 1.0 / (gamma * 2.2), 0.0, 1.0);
    if (status == 0) DevelopCopyCurve(adobeRGBCurve, c * g2);
  }
  return status;
}

// Reversing all nine elements swaps the outer rows and the outer columns at once: element 1 takes
// element 7, and the centre, element 4, stays. Applying it twice gives the matrix back.
_VEKZMATRIX3 VekEDevelopInputCommon::ReverseMatrix(const _VEKZMATRIX3& m) {
  const VekZMatrix3 in(m);
  VekZMatrix3 out;
  for (int k = 0; k < 9; ++k) out.At(k) = in.At(8 - k);
  return out;
}

int16_t VekEDevelopInputCommon::MakeUpColorProfile(VekZColorProfile* profile, int32_t colorSpace, int32_t maximum,
                                                   const VekZCnvPolyLine* curve) {
  if (profile == nullptr) return -1;
  const _VEKZMATRIX3 reversed =
      ReverseMatrix(colorSpace == 2 ? VekZColorCIE::GetadobeRGB2VEKRGB() : VekZColorCIE::GetsRGB2VEKRGB());
  const int16_t status = profile->SetEnvironment(1.0, static_cast<double>(maximum), curve, 100.0, 1.0, 1.0, 1.0);
  if (status != 0) return status;
  return profile->SetFrontMatrix(&reversed);
}

// The Exif is applied first, so the neutral values set below replace whatever it put into the same
// fields.
int16_t VekEDevelopInputCommon::MakeUpRawInfo(VekERawInfo* info, const _VEKZMATRIX3& matrix, const VekZTiffExif* exif,
                                              int32_t fileColorSpace) {
  if (info == nullptr) return -1;
  if (exif != nullptr && VekEISInputBayerBase::MakeUpRawInfo(info, exif) != 0) return -1;
  info->m_bSourceColorSpaceValid = 1;
  // The record counts from 0 where this class counts from 1: Adobe RGB is 2 here and 1 there, and
  // every other value is stored as 0.
  info->m_SourceColorSpace = fileColorSpace == 2 ? 1 : 0;
  info->m_bTMCValid = 1;
  info->m_TMCValue1 = 0;
  info->m_TMCValue2 = 0;
  info->m_bDevelopGainValid = 1;
  info->m_DevelopGain = 1.0;
  DevelopSetWB(&info->m_AsShotWB);
  info->m_bBlackLevelValid = 1;
  std::fill(std::begin(info->m_BlackLevel), std::end(info->m_BlackLevel), uint16_t{0});
  const VekZMatrix3 m(matrix);
  DevelopSetCM(&info->m_CM[0], m);
  DevelopSetCM(&info->m_CM_B, m);
  DevelopSetWB(&info->m_WB_C);
  return 0;
}

int16_t VekEDevelopInputCommon::OpenDevelopInfo(VekEImageInfo* info, VekZStorage* storage) {
  if (info == nullptr) return -1;
  const VekZTiffExif* exif = info->GetConstTiffExif();
  // Without an Exif, or with one that does not judge as 2, the file is taken as sRGB.
  m_FileColorSpace = 1;
  if (exif != nullptr && exif->JudgeColorSpace() == 2) m_FileColorSpace = 2;
  m_CameraValue1 = -1.0;
  m_CameraValue2 = -1.0;
  // Supplied curves are kept only if both have at least two points; otherwise the camera curves
  // are built over them. Null destinations make the call fetch the camera values alone.
  if (m_sRGBCurve.GetCount() > 1 && m_adobeRGBCurve.GetCount() > 1 && m_bCurvesSupplied != 0) {
    GetCameraInfo(storage, exif, &m_CameraValue1, &m_CameraValue2, nullptr, nullptr);
  } else {
    const int16_t status =
        GetCameraInfo(storage, exif, &m_CameraValue1, &m_CameraValue2, &m_sRGBCurve, &m_adobeRGBCurve);
    if (status != 0) return status;
  }
  VekERawInfo raw;
  // Works on a copy of the held record, so fields not set here keep their values and a failure
  // leaves the record in info as it was.
  if (const VekERawInfo* held = info->GetRawInfo()) raw = *held;
  const int16_t status = MakeUpRawInfo(&raw, ReverseMatrix(VekZColorCIE::GetVEKRGB2sRGB()), exif, m_FileColorSpace);
  if (status != 0) return status;
  return info->SetRawInfo(&raw);
}

// With the gradation active, the window extends 7 pixels beyond the request on each side and may
// leave the image, while the read rectangle is cut to the image. A request of 0..100 on an image
// 100 wide gives a window of -7..107 and a read of 0..100; GetWindowLine fills the difference by
// repeating edge pixels.
void VekEDevelopInputCommon::CalcDevelopRects(const _VEKZRECT& requested, const _VEKZRECT& image) {
  m_RequestedRect = requested;
  if (m_bInterGradActive == 0) {
    m_WindowRect = requested;
    m_ReadRect = requested;
    return;
  }
  constexpr int32_t R = kGradationRadius;
  m_WindowRect = _VEKZRECT{requested.left - R, requested.top - R, requested.right + R, requested.bottom + R};
  _VEKZRECT clip{std::max(m_WindowRect.left, image.left), std::max(m_WindowRect.top, image.top),
                 std::min(m_WindowRect.right, image.right), std::min(m_WindowRect.bottom, image.bottom)};
  // A window wholly outside the image becomes an empty read, which GetWindowLine answers with -1
  // instead of calling the decoder.
  if (clip.left >= clip.right || clip.top >= clip.bottom) clip = _VEKZRECT{0, 0, 0, 0};
  m_ReadRect = clip;
}

// CalcDevelopRects must have run, as the buffer width comes from m_WindowRect. The work line needs
// that full width because the horizontal pass looks 7 pixels past either end of the output.
int16_t VekEDevelopInputCommon::OpenDevelopWindow() {
  if (m_bInterGradActive != 0) {
    const int32_t width = m_WindowRect.right - m_WindowRect.left;
    m_pLastWindowLine = nullptr;
    if (m_LineWindow.Reset(kGradationLines, width) != 0) return -1;
    if (m_WorkLine.NewFunc(width, 1) == nullptr) return -1;
    // Without the planes (no AVX2, or no memory for them) the lines are read as they are.
    m_GradationPlanes.Reset(width);
    // Loading starts 7 rows above the first output line, so the first GetWindowLine call reads 15
    // rows and each later one a single row.
    m_NextWindowLine = m_WindowRect.top;
    m_CurrentOutputLine = m_RequestedRect.top;
  }
  return MakeUpColorProfile2(&m_ColorProfile, nullptr, nullptr);
}

// m_pLastWindowLine points into a line of the window, so it is cleared along with the window's
// buffers.
void VekEDevelopInputCommon::CloseDevelopWindow() {
  m_WorkLine.DeleteFunc();
  m_LineWindow.Reset(0, 0);
  m_pLastWindowLine = nullptr;
  m_GradationPlanes.Release();
}

// Converts in place by one of three routes: the signed form, the per-channel tables when only the
// matrix is enabled, or the profile's own conversion. Though const, it may build the profile's
// cache and m_ConvertTable, so it relies on one thread reading at a time.
int16_t VekEDevelopInputCommon::ConvertDevelopLine(void* dst, int32_t count, bool signedPixels, bool limit) const {
  const VekZColorProfile& p = m_ColorProfile;
  if (signedPixels) {
    return p.ConvertFrontSignedInternal(static_cast<_VEKZPIXEL48S*>(dst), count, int16_t{0}, p.m_FrontMatrixEnable,
                                        p.m_NonLinearEnable);
  }
  auto* pixels = static_cast<_VEKZPIXEL48*>(dst);
  if (p.m_NonLinearEnable == 0 && p.m_FrontMatrixEnable != 0) {
    // The profile's front conversion (table, then its fixed-point matrix) through per-channel
    // tables of the matrix columns, or one pixel at a time where those do not fit: the same
    // numbers as ConvertFrontInternal, which also serves the unlimited form here (every sample
    // of these inputs lies within the table).
    if (!p.IsCacheValid()) p.MakeUpConvertCacheInternal();
    // The cache could not be built; the pixels have not been touched yet.
    if (!p.IsCacheValid()) return -1;
    const uint16_t* T = p.m_FrontTable.GetPtr();
    // The last valid index of the table, not its length.
    const int32_t t = p.m_FrontTable.GetCount() - 1;
    const int32_t* K = p.m_FrontIntMatrix;
    if (m_ConvertTable.Prepare(T, t, K)) {
      m_ConvertTable.Convert(pixels, count);
    } else {
      VekEDevelopConvertTable::ConvertReference(T, t, K, pixels, count);
    }
    return 0;
  }
  if (limit) return p.ConvertFrontInternal(pixels, count, uint16_t{0}, p.m_FrontMatrixEnable, p.m_NonLinearEnable);
  return p.ConvertFrontWithoutLimitInternal(pixels, count, uint16_t{0}, p.m_FrontMatrixEnable, p.m_NonLinearEnable);
}

// Takes the table route under the same profile conditions as ConvertDevelopLine. Every test that
// can fail comes before the first write to dst, so the caller can still fall back to widening the
// row.
bool VekEDevelopInputCommon::ConvertDevelopBytes(const uint8_t* in, int32_t count, const _VEKZPIXEL64& maximum,
                                                 _VEKZPIXEL48* dst) const {
  const VekZColorProfile& p = m_ColorProfile;
  if (in == nullptr || dst == nullptr || count < 0) return false;
  if (p.m_NonLinearEnable != 0 || p.m_FrontMatrixEnable == 0) return false;
  if (!p.IsCacheValid()) p.MakeUpConvertCacheInternal();
  if (!p.IsCacheValid()) return false;
  if (!m_ConvertTable.Prepare(p.m_FrontTable.GetPtr(), p.m_FrontTable.GetCount() - 1, p.m_FrontIntMatrix)) return false;
  m_ConvertTable.PrepareBytesForMaxima(static_cast<uint32_t>(maximum.b), static_cast<uint32_t>(maximum.g),
                                       static_cast<uint32_t>(maximum.r));
  m_ConvertTable.ConvertBytes(in, dst, count);
  return true;
}

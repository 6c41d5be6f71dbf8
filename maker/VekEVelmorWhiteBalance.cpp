// The maker facade's white-balance conversions (kelvin, mired and the camera's gains through
// a fixed reference model of the camera), the grey point picked on a developed image or on a
// neutral development of the shot, and the rotate-and-affine values of a turned image.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "VekBRawReadParam.h"
#include "VekE.h"
#include "VekEDevelopISManager.h"
#include "VekEImageServer.h"
#include "VekEVelmor.h"
#include "VekZColorCIE.h"
#include "VekZMath.h"
#include "VekZMatrix3.h"
#include "VekZRect.h"
#include "VekZTiffExif.h"

namespace {

// The reference model: the camera's gains at D65.
constexpr double kReferenceRedGain = 1.8;
constexpr double kReferenceBlueGain = 1.1;
// The widest grey sample the neutral development measures.
constexpr int64_t kGraySampleMaxWidth = 256;
// Gains beyond this are held to it.
constexpr double kGrayGainMax = 9.9;

}  // namespace

int16_t VekEVelmor::Kelvin2Mired(double* mired, double kelvin) {
  if (mired == nullptr) return -1;
  return VekZColorCIE::Kelvin2Mired(mired, kelvin);
}

int16_t VekEVelmor::Mired2Kelvin(double* kelvin, double mired) {
  if (kelvin == nullptr) return -1;
  return VekZColorCIE::Mired2Kelvin(kelvin, mired);
}

int16_t VekEVelmor::CalcWBParameters(double* redGain, double* blueGain, _VEKZVECTOR2 primaries[3],
                                     _VEKZVECTOR2* white) {
  if (white != nullptr) VekZColorCIE::GetxyStandardIlluminant(white, STANDARD_ILLUMINANT_D65);
  if (redGain != nullptr) *redGain = kReferenceRedGain;
  if (blueGain != nullptr) *blueGain = kReferenceBlueGain;
  if (primaries != nullptr) {
    _VEKZMATRIX3 identity;
    identity.v[0] = {1, 0, 0};
    identity.v[1] = {0, 1, 0};
    identity.v[2] = {0, 0, 1};
    VekZColorCIE::sRGB2vRGB(primaries, identity);
  }
  return 0;
}

int16_t VekEVelmor::Kelvin2WB(double* redGain, double* blueGain, double kelvin) {
  double referenceRed = 0, referenceBlue = 0;
  _VEKZVECTOR2 primaries[3], white;
  CalcWBParameters(&referenceRed, &referenceBlue, primaries, &white);
  _VEKZVECTOR3 rgb{};
  const int16_t status = VekZColorCIE::Kelvin2rgb(&rgb, primaries, white, kelvin, 0);
  if (status != 0) return status;
  if (std::fabs(rgb.x) <= VekZMath::m_allowance || std::fabs(rgb.z) <= VekZMath::m_allowance) return -1;
  if (redGain != nullptr) *redGain = rgb.y / rgb.x * referenceRed;
  if (blueGain != nullptr) *blueGain = rgb.y / rgb.z * referenceBlue;
  return 0;
}

int16_t VekEVelmor::WB2Kelvin(double* kelvin, double redGain, double blueGain) {
  // A gain of 0 (or below, or not a number) has no temperature.
  if (kelvin == nullptr || !(redGain > 0) || !(blueGain > 0)) return -1;
  double referenceRed = 0, referenceBlue = 0;
  _VEKZVECTOR2 primaries[3], white;
  CalcWBParameters(&referenceRed, &referenceBlue, primaries, &white);
  const _VEKZVECTOR3 rgb{referenceRed / redGain, 1.0, referenceBlue / blueGain};
  if (!std::isfinite(rgb.x) || !std::isfinite(rgb.z)) return -1;
  return VekZColorCIE::rgb2Kelvin(kelvin, rgb, primaries, white, nullptr);
}

int16_t VekEVelmor::GrayPointToWhiteBalance(VekEImageServerTccb* image, VekZPoint point, double* redGain,
                                            double* blueGain, long width, long height) {
  return VekE::GrayPointToWhiteBalance(image, point, redGain, blueGain, width, height);
}

namespace {

// The develop record of a neutral development: no tone, contrast, saturation, sharpness or
// colour space, gains 1.
VekBRawReadParam GrayPointNeutralParam(int32_t halfResolution) {
  VekBRawReadParam param;
  param.SetBrightness(VekBRawReadParam::BRIGHTNESS_CAMERA, nullptr, nullptr);
  const double one = 1.0;
  param.SetWhiteBalance(VekBRawReadParam::WB_GAINS, &one, &one, nullptr, nullptr);
  param.SetTone(VekBRawReadParam::TONE_NONE, nullptr, nullptr, nullptr, 4087, 4088);
  param.SetTone2(VekBRawReadParam::TONE2_DEFAULT, nullptr, nullptr);
  param.SetContrast(VekBRawReadParam::CONTRAST_DEFAULT, nullptr, nullptr, nullptr, nullptr);
  param.SetSaturation(VekBRawReadParam::SAT_DEFAULT, 100, nullptr, 0);
  param.SetSharpness(VekBRawReadParam::SHARP_OFF, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr, nullptr);
  param.SetColorSpace(VekBRawReadParam::COLORSPACE_NONE, nullptr, &one, nullptr, nullptr);
  param.SetHalfResolutionFact(halfResolution);
  return param;
}

// Sums the first three channels of the pixels of rect whose fourth channel is full and whose
// colour channels are all below 240/256 of their maximum. 0 or the failing read's status.
int16_t GrayPointSum(VekEImageServer* server, const _VEKZRECT& rect, int64_t sum[3], int64_t* count) {
  const _VEKZPIXEL64 maximum = server->GetPixelMaxValue();
  const int64_t limit[3] = {int64_t{maximum.b} * 240 / 256, int64_t{maximum.g} * 240 / 256,
                            int64_t{maximum.r} * 240 / 256};
  const int64_t width = VekZRect::Width(rect);
  std::vector<_VEKZPIXEL64> line(static_cast<size_t>(width));
  int16_t status = server->OpenSequentialRead(&rect, nullptr);
  if (status != 0) return status;
  for (int64_t y = rect.top; y < rect.bottom && status == 0; ++y) {
    status = server->GetLine(line.data());
    if (status != 0) break;
    for (const _VEKZPIXEL64& p : line) {
      if (p.a != maximum.a || p.b >= limit[0] || p.g >= limit[1] || p.r >= limit[2]) continue;
      sum[0] += p.b;
      sum[1] += p.g;
      sum[2] += p.r;
      ++*count;
    }
  }
  const int16_t closed = server->CloseSequentialRead();
  return status != 0 ? status : closed;
}

}  // namespace

int16_t VekEVelmor::GrayPointToWhiteBalance2(VekZObjContainer<VekEDevelopISManager>* holder, long halfResolution,
                                             VekZPoint point, double* redGain, double* blueGain, long width,
                                             long height) {
  if (holder == nullptr) return -1;
  if (halfResolution < INT32_MIN || halfResolution > INT32_MAX) return -1;
  const VekBRawReadParam param = GrayPointNeutralParam(static_cast<int32_t>(halfResolution));

  VekZObjContainer<VekEDevelopISManager> held(*holder);
  if (held.PeekContents() == nullptr) return -1;
  // The duplicate is released with its holder on every path; the held manager is not touched.
  VekZObjContainer<VekEDevelopISManager> duplicate(held.PeekContents()->Dup());
  VekEDevelopISManager* manager = duplicate.PeekContents();
  if (manager == nullptr) return -1;

  int16_t status = manager->SetDevelopParam(&param, VekEImageTypeDefine::PF_64, 1, 1);
  if (status == 0) status = manager->ResetWarning();
  if (status == 0) status = manager->ResetCmsTransform();
  VekZObjContainer<VekEImageServer> server;
  if (status == 0) status = manager->GetIS(&server, 0);
  if (status != 0) return status;
  VekEImageServer* image = server.PeekContents();
  if (image == nullptr) return -1;

  // The sample centred on the point (halves toward zero), in 64 bits: the caller's sizes are
  // not trusted to fit; then clipped to the image.
  const int64_t left = int64_t{point.x} - static_cast<int64_t>(width) / 2;
  const int64_t top = int64_t{point.y} - static_cast<int64_t>(height) / 2;
  const int64_t right = left + static_cast<int64_t>(width);
  const int64_t bottom = top + static_cast<int64_t>(height);
  const VekZRect valid = image->GetImageValidRect();
  const _VEKZRECT sample{static_cast<int32_t>(std::clamp<int64_t>(left, valid.left, valid.right)),
                         static_cast<int32_t>(std::clamp<int64_t>(top, valid.top, valid.bottom)),
                         static_cast<int32_t>(std::clamp<int64_t>(right, valid.left, valid.right)),
                         static_cast<int32_t>(std::clamp<int64_t>(bottom, valid.top, valid.bottom))};
  if (width <= 0 || height <= 0 || VekZRect::Width(sample) <= 0 || VekZRect::Height(sample) <= 0 ||
      VekZRect::Width(sample) > kGraySampleMaxWidth)
    return -1;

  int64_t sum[3] = {0, 0, 0}, count = 0;
  status = GrayPointSum(image, sample, sum, &count);
  if (status != 0) return status;
  if (count == 0) return -1;
  const _VEKZPIXEL64 maximum = image->GetPixelMaxValue();
  const double channelMax[3] = {static_cast<double>(maximum.b), static_cast<double>(maximum.g), static_cast<double>(maximum.r)};
  double mean[3];
  for (int i = 0; i < 3; ++i) {
    if (channelMax[i] <= 0) return -1;
    mean[i] = static_cast<double>(sum[i]) / static_cast<double>(count) / channelMax[i];
    if (!(mean[i] > 0)) return -1;
  }
  if (redGain != nullptr) *redGain = std::clamp(mean[1] / mean[2], 0.0, kGrayGainMax);
  if (blueGain != nullptr) *blueGain = std::clamp(mean[1] / mean[0], 0.0, kGrayGainMax);
  return 0;
}

namespace {

enum class RotAffineWay { ToUI, ToParam };

// The rotate-and-affine triple for the composed orientation; a negated angle flips its sign
// bit, so that 0 becomes -0 as the orientation says.
int16_t CnvRotAffine(double* angle, long* vertical, long* horizontal, int32_t a, int32_t b, RotAffineWay way) {
  if (angle == nullptr || vertical == nullptr || horizontal == nullptr) return -1;
  const int32_t orientation = VekZTiffExif::AddOrientation(a, b);
  if (orientation < 1 || orientation > 8) return -1;
  const double t = *angle;
  const long v = *vertical, h = *horizontal;
  // The one value whose negation does not fit.
  if (v == LONG_MIN || h == LONG_MIN) return -1;
  const bool ui = way == RotAffineWay::ToUI;
  switch (orientation) {
    case 1:
      break;
    case 2:
      *angle = -t, *horizontal = -h;
      break;
    case 3:
      *vertical = -v, *horizontal = -h;
      break;
    case 4:
      *angle = -t, *vertical = -v;
      break;
    case 5:
      *angle = -t, *vertical = h, *horizontal = v;
      break;
    case 6:
      if (ui)
        *vertical = h, *horizontal = -v;
      else
        *vertical = -h, *horizontal = v;
      break;
    case 7:
      *angle = -t, *vertical = -h, *horizontal = -v;
      break;
    case 8:
      if (ui)
        *vertical = -h, *horizontal = v;
      else
        *vertical = h, *horizontal = -v;
      break;
  }
  return 0;
}

}  // namespace

int16_t VekEVelmor::CnvPARAM_RAtoUI(double* angle, long* vertical, long* horizontal, int32_t a, int32_t b) {
  return CnvRotAffine(angle, vertical, horizontal, a, b, RotAffineWay::ToUI);
}

int16_t VekEVelmor::CnvUItoPARAM_RA(double* angle, long* vertical, long* horizontal, int32_t a, int32_t b) {
  return CnvRotAffine(angle, vertical, horizontal, a, b, RotAffineWay::ToParam);
}

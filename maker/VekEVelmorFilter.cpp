// The maker facade's post-develop filters: Filter (resize, rotate and mirror, YCbCr tuning)
// and FilterAutoCorrect (the CMY filter's automatic correction, labelled sRGB). Each builds a
// new image from a developed one; every stage is a local of the call, and the source's pixels
// are never written.
#include <cstdint>
#include <memory>
#include <new>

#include "VekE.h"
#include "VekEISFilterYCbCr.h"
#include "VekEISScanF.h"
#include "VekEImageServerFilterBackEnd.h"
#include "VekEImageServerFilterColorProfile.h"
#include "VekEImageServerFilterF.h"
#include "VekEImageServerFilterFrontEnd.h"
#include "VekEImageServerFilterRotateMirror.h"
#include "VekEImageServerTccb.h"
#include "VekEVelmor.h"
#include "VekEVelmorFilterParameter.h"
#include "VekEVelmorImageInfo.h"
#include "VekFCMY3.h"
#include "VekFTccb.h"
#include "VekZColorProfile.h"
#include "VekZRect.h"
#include "VekZSize.h"
#include "VekZTccb.h"
#include "VekZTiffExif.h"

namespace {

// The working maximum of the chains' 16-bit stages.
constexpr uint16_t kFilterWorkingMax = 4087;
// The largest side a resize may ask for: what the writers can store.
constexpr int64_t kFilterMaxSide = 65535;
// The YCbCr tables, indexed by step + 4.
constexpr int32_t kYCbCrSteps = 4;
constexpr double kYCbCrHueDegrees[9] = {-20, -15, -10, -5, 0, 5, 10, 15, 20};
constexpr double kYCbCrOffsetCb[9] = {36, 27, 18, 9, 0, -10, -20, -30, -40};
constexpr double kYCbCrOffsetCr[9] = {-12, -9, -6, -3, 0, 8, 16, 24, 32};
constexpr double kRadiansPerDegree = 0.017453292519943295;
// The automatic correction: the brightening target and the brightness gains (in 1/256).
constexpr int32_t kAutoCorrectBrightLow = 1634;
constexpr int32_t kAutoCorrectGainNormal = 96;
constexpr int32_t kAutoCorrectGainStrong = 192;
// Tags the sRGB label leaves out: white point, primary chromaticities, YCbCr coefficients
// of directory 0 and the Exif gamma.
constexpr uint16_t kFilterDroppedTags[] = {318, 319, 529};
constexpr uint16_t kFilterDroppedExifTag = 42240;

// The maker's record of a server, or null.
VekEVelmorImageInfo* FilterMakerRecord(VekEImageServer* server) {
  if (server == nullptr) return nullptr;
  VekEImageInfo* info = server->GetImageInfoPtr();
  if (info == nullptr || info->GetObjectType() != VekEVelmorImageInfo::kObjectType) return nullptr;
  return static_cast<VekEVelmorImageInfo*>(info);
}

// The maker record's colour profile replaced by a plain one of gamma 2.2 for as long as this
// lives; the kept copy is set back on every path.
class StFilterProfileSubstitution {
 public:
  StFilterProfileSubstitution(VekEVelmorImageInfo* record, bool apply) {
    if (!apply || record == nullptr) return;
    const VekZColorProfile* profile = record->GetProfile();
    if (profile != nullptr) {
      m_Kept.reset(new (std::nothrow) VekZColorProfile(*profile));
      if (!m_Kept) return;  // no copy, no substitution
    }
    m_pRecord = record;
    VekZColorProfile plain;
    plain.SetGamma(2.2);
    record->SetProfile(&plain);
  }
  ~StFilterProfileSubstitution() {
    if (m_pRecord != nullptr) m_pRecord->SetProfile(m_Kept.get());
  }
  StFilterProfileSubstitution(const StFilterProfileSubstitution&) = delete;
  StFilterProfileSubstitution& operator=(const StFilterProfileSubstitution&) = delete;

 private:
  VekEVelmorImageInfo* m_pRecord = nullptr;
  std::unique_ptr<VekZColorProfile> m_Kept;
};

// The end stage rendered into a new server: null for an empty valid rectangle or a failed
// render.
VekEImageServerTccb* FilterRender(VekEImageServer* end) {
  const VekZRect valid = end->GetImageValidRect();
  if (valid.Width() < 1 || valid.Height() < 1) return nullptr;
  std::unique_ptr<VekEImageServerTccb> result(new (std::nothrow) VekEImageServerTccb());
  if (!result) return nullptr;
  if (result->SetIS(end, &valid, 1, nullptr, 0, 1, 0) != 0) return nullptr;
  return result.release();
}

// The front end, colour-profile filter and back end after stage, rendered; src gives the
// back end's format and maximum. profile (may be null): the front and back ends' own.
VekEImageServerTccb* FilterBackHalf(VekEImageServer* stage, VekEImageServer* src, const VekZColorProfile* profile) {
  VekEImageServerFilterFrontEnd front;
  front.SetPixelMaxValue(
      _VEKZPIXEL64{kFilterWorkingMax, kFilterWorkingMax, kFilterWorkingMax, kFilterWorkingMax});
  front.SetAutoProfileBySrc(1);
  if (front.SetSrc(stage) != 0) return nullptr;
  if (profile != nullptr) front.SetProfile(profile);
  VekEImageServerFilterColorProfile colour;
  VekEImageServerFilterBackEnd back;
  VekEImageServerTccb* result = nullptr;
  if (colour.SetSrc(&front) == 0) {
    back.SetPixelFormat(src->GetPixelFormat());
    back.SetPixelMaxValue(src->GetPixelMaxValue());
    back.SetAutoProfileBySrc(1);
    if (back.SetSrc(&colour) == 0) {
      if (profile != nullptr) back.SetProfile(profile);
      result = FilterRender(&back);
    }
  }
  back.SetSrc(nullptr);
  colour.SetSrc(nullptr);
  front.SetSrc(nullptr);
  return result;
}

// The parameter's values are those the filter can take.
bool FilterParameterIsValid(const VekEVelmorFilterParameter& param) {
  unsigned char resize = 0, ycbcr = 0;
  VekZRect target;
  int32_t hue = 0, tune = 0;
  param.GetReSize(&resize, &target);
  param.GetYCbCr(&ycbcr, &hue, &tune);
  if (resize != 0 && (target.Width() < 1 || target.Height() < 1 || target.Width() > kFilterMaxSide ||
                      target.Height() > kFilterMaxSide))
    return false;
  if (ycbcr != 0 && (hue < -kYCbCrSteps || hue > kYCbCrSteps || tune < -kYCbCrSteps || tune > kYCbCrSteps))
    return false;
  return true;
}

}  // namespace

VekEImageServerTccb* VekEVelmor::Filter(VekEImageServerTccb* src, const VekEVelmorFilterParameter& param,
                                        unsigned char gamma) {
  if (src == nullptr || !FilterParameterIsValid(param)) return nullptr;
  VekEVelmorImageInfo* record = FilterMakerRecord(src);

  unsigned char resize = 0, rotate = 0, ycbcr = 0;
  VekZRect target;
  int32_t angle = 0, mirror = 0, hue = 0, tune = 0;
  param.GetReSize(&resize, &target);
  param.GetRotateMirror(&rotate, &angle, &mirror);
  param.GetYCbCr(&ycbcr, &hue, &tune);

  VekEImageServerTccb* result = nullptr;
  {
    StFilterProfileSubstitution substitution(record, gamma != 0);
    VekEImageServer* stage = src;

    VekEImageServerFilterRotateMirror turn;
    if (resize != 0 || rotate != 0) {
      double factorH = 1.0, factorV = 1.0;
      if (resize != 0) {
        const VekZRect valid = src->GetImageValidRect();
        if (valid.Width() != 0) factorH = static_cast<double>(target.Width()) / static_cast<double>(valid.Width());
        if (valid.Height() != 0) factorV = static_cast<double>(target.Height()) / static_cast<double>(valid.Height());
      }
      if (turn.SetFact(factorH, &factorV) != 0 || turn.SetRotateAng(rotate != 0 ? angle : 0) != 0) return nullptr;
      turn.SetMirrorUD(rotate != 0 && mirror == 1 ? 1 : 0);
      turn.SetMirrorLR(rotate != 0 && mirror == 2 ? 1 : 0);
      if (turn.SetSrc(stage) != 0) return nullptr;
      stage = &turn;
    }

    VekEISFilterYCbCr tuning;
    if (ycbcr != 0) {
      if (tuning.SetSrc(stage) != 0) {
        turn.SetSrc(nullptr);
        return nullptr;
      }
      tuning.SetParam(kYCbCrHueDegrees[hue + kYCbCrSteps] * kRadiansPerDegree,
                      kYCbCrOffsetCb[tune + kYCbCrSteps] * 255 / 1024, kYCbCrOffsetCr[tune + kYCbCrSteps] * 255 / 1024);
      if (record != nullptr) {
        record->SetDevelopYCbCr_Hue(hue);
        record->SetDevelopYCbCr_TuneColor(tune);
      }
      stage = &tuning;
    }

    result = FilterBackHalf(stage, src, nullptr);
    tuning.SetSrc(nullptr);
    turn.SetSrc(nullptr);
  }
  VekEVelmorImageInfo* resultRecord = FilterMakerRecord(result);
  if (resultRecord != nullptr) {
    const VekZRect valid = result->GetImageValidRect();
    resultRecord->SetImageSize(VekZSize(static_cast<int32_t>(valid.Width()), static_cast<int32_t>(valid.Height())));
  }
  return result;
}

namespace {

// The first way: the CMY filter scanned over and run on a copy of the 8-bit buffer.
VekEImageServerTccb* AutoCorrect32(VekEImageServerTccb* src, VekFCMY3* cmy, _VekFCMYAutoCorrectControl3* control) {
  VekZTccb* tccb = src->GetTccb();
  if (tccb == nullptr) return nullptr;
  VekFTccb host(1.8, 1.8, 1.8, 255, 255, 255, 1.8, 1.8, 1.8, 255, 255, 255);
  _VekFCMYParam param;
  VekFCMY3::MakeNoEffectParam(&param);
  if (host.Scan(tccb, cmy, &param, nullptr, control) != 0) return nullptr;

  // DupTccb and DisposeMySelf take the section's and then the buffer's lock themselves.
  VekZTccb* dup = tccb->DupTccb(-1, 0, nullptr);
  if (dup == nullptr) return nullptr;

  VekEImageServerTccb* result = nullptr;
  if (host.ExecFilter(dup, cmy, &param, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr) == 0) {
    std::unique_ptr<VekEImageServerTccb> made(new (std::nothrow) VekEImageServerTccb());
    const VekZRect valid = src->GetImageValidRect();
    if (made && made->SetIS(src, &valid, 1, nullptr, 0, 1, 0) == 0) {
      made->SetTccb(dup, nullptr, nullptr, nullptr, nullptr, nullptr);
      if (made->GetTccb() != nullptr) result = made.release();
    }
  }
  // The server holds its own copy; this reference goes.
  dup->DisposeMySelf();
  return result;
}

// The second way: the scan and the filter in a chain between gamma-1.8 front and back ends.
VekEImageServerTccb* AutoCorrectChain(VekEImageServerTccb* src, VekFCMY3* cmy, _VekFCMYAutoCorrectControl3* control) {
  StFilterProfileSubstitution substitution(FilterMakerRecord(src), true);
  VekZColorProfile profile;
  profile.SetGamma(1.8);
  profile.m_GammaSlopeLimit = 0;

  VekEImageServerFilterFrontEnd front;
  front.SetPixelMaxValue(
      _VEKZPIXEL64{kFilterWorkingMax, kFilterWorkingMax, kFilterWorkingMax, kFilterWorkingMax});
  front.SetAutoProfileBySrc(1);
  if (front.SetSrc(src) != 0) return nullptr;
  front.SetProfile(&profile);
  VekEImageServerFilterColorProfile colour;
  VekEISScanFCMY3 scan;
  VekEImageServerFilterF filter;
  VekEImageServerFilterBackEnd back;
  _VekFCMYParam param;
  VekFCMY3::MakeNoEffectParam(&param);
  VekEImageServerTccb* result = nullptr;
  bool built = colour.SetSrc(&front) == 0 && scan.SetSrc(&colour) == 0;
  if (built) {
    scan.SetFilter(cmy, &param);
    scan.SetAutoCorrectControl(control);
    built = scan.DoScan(nullptr, nullptr) == 0;
  }
  scan.SetSrc(nullptr);
  if (built) {
    filter.SetFilter(cmy, &param);
    built = filter.SetSrc(&colour) == 0;
  }
  if (built) {
    back.SetPixelFormat(src->GetPixelFormat());
    back.SetPixelMaxValue(src->GetPixelMaxValue());
    back.SetAutoProfileBySrc(1);
    if (back.SetSrc(&filter) == 0) {
      back.SetProfile(&profile);
      result = FilterRender(&back);
    }
  }
  back.SetSrc(nullptr);
  filter.SetSrc(nullptr);
  colour.SetSrc(nullptr);
  front.SetSrc(nullptr);
  return result;
}

}  // namespace

VekEImageServerTccb* VekEVelmor::FilterAutoCorrect(VekEImageServerTccb* src, int32_t strong) {
  if (src == nullptr) return nullptr;
  VekFCMY3 cmy;
  _VekFCMYAutoCorrectControl3 control;
  cmy.SetAutoCorrectControl(nullptr);
  cmy.GetAutoCorrectControl(&control);
  control.bright_low = kAutoCorrectBrightLow;
  control.bright_gain = strong != 0 ? kAutoCorrectGainStrong : kAutoCorrectGainNormal;

  std::unique_ptr<VekEImageServerTccb> corrected(src->GetPixelFormat() == VekEImageTypeDefine::PF_32
                                                     ? AutoCorrect32(src, &cmy, &control)
                                                     : AutoCorrectChain(src, &cmy, &control));
  if (!corrected) return nullptr;
  VekEVelmorImageInfo* record = FilterMakerRecord(corrected.get());
  if (record != nullptr) {
    record->SetFilteredAutoCorrect(1);
    VekZTiffExif* exif = record->GetColorSpace() == 1 ? record->GetTiffExif() : nullptr;
    if (exif != nullptr) {
      for (uint16_t tag : kFilterDroppedTags) exif->SearchAndDeleteTag(0, tag);
      exif->SearchAndDeleteExifTag(0, kFilterDroppedExifTag);
    }
  }
  return VekE::ConvertColorMatrix_sRGB(corrected.get());
}

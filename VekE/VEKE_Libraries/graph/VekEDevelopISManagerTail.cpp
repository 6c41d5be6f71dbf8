// The end of the chain: the back-end stage with its colour profile, user tone tables, output
// format and the output colour space of the image information, then the output tail
// (rotate/mirror, JPEG simulation, warning, the host's colour transform, full size and the
// final pass-through stage).
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "VekEDevelopColorSetup.h"
#include "VekEDevelopHostServices.h"
#include "VekEDevelopISManager.h"
#include "VekEDevelopStageFactory.h"
#include "VekEDevelopISManagerStages.h"
#include "VekEISFilterJPEG.h"
#include "VekEISFilterWarning.h"
#include "VekEImageInfo.h"
#include "VekZGlobalFlags.h"
#include "VekZTableCache.h"
#include "VekZTiffExif.h"

using VekEDevelopStages::ReleaseStage;

namespace {

// Decides whether the kept back-end stage still fits the profile of this pass. ConnectBackEndStage
// reuses the stage on a true result, so a field added to the profile has to be compared here too;
// otherwise a change in that field alone would leave the old stage in the chain.
bool TailSameProfile(const VekZColorProfile& a, const VekZColorProfile& b) {
  for (int i = 0; i < 3; ++i)
    if (!VekEDevelopCompare::SameDouble(a.m_LinearBalance[i], b.m_LinearBalance[i])) return false;
  return VekEDevelopCompare::SameMatrix(a.m_LinearMatrix, b.m_LinearMatrix) && a.m_LinearEnable == b.m_LinearEnable &&
         a.m_NonLinearEnable == b.m_NonLinearEnable && VekEDevelopCompare::SameNonlinear(a.m_NonLinear, b.m_NonLinear) &&
         a.m_AfterNonLinear0Enable == b.m_AfterNonLinear0Enable &&
         VekEDevelopCompare::SameNonlinear(a.m_AfterNonLinear0, b.m_AfterNonLinear0) && a.m_AfterToneEnable == b.m_AfterToneEnable &&
         VekEDevelopCompare::SameNonlinear(a.m_AfterTone, b.m_AfterTone) && a.m_AfterGammaEnable == b.m_AfterGammaEnable &&
         VekEDevelopCompare::SameDouble(a.m_AfterGamma, b.m_AfterGamma) && a.m_AfterNonLinear1Enable == b.m_AfterNonLinear1Enable &&
         VekEDevelopCompare::SameNonlinear(a.m_AfterNonLinear1, b.m_AfterNonLinear1) && VekEDevelopCompare::SameDouble(a.m_PointxMax, b.m_PointxMax) &&
         VekEDevelopCompare::SameDouble(a.m_Gamma, b.m_Gamma) && a.m_ColorLimitLuminanceFact == b.m_ColorLimitLuminanceFact &&
         a.m_ColorLimitHueFact == b.m_ColorLimitHueFact && a.m_ColorLimitMax == b.m_ColorLimitMax &&
         VekEDevelopCompare::SameCurve(a.m_Tone, b.m_Tone) && a.m_FrontMatrixEnable == b.m_FrontMatrixEnable &&
         VekEDevelopCompare::SameMatrix(a.m_FrontMatrix, b.m_FrontMatrix) && a.m_AfterMatrixEnable == b.m_AfterMatrixEnable &&
         VekEDevelopCompare::SameMatrix(a.m_AfterMatrix, b.m_AfterMatrix) && VekEDevelopCompare::SameDouble(a.m_EnvLevel, b.m_EnvLevel) &&
         VekEDevelopCompare::SameDouble(a.m_EnvFactorR, b.m_EnvFactorR) && VekEDevelopCompare::SameDouble(a.m_EnvFactorB, b.m_EnvFactorB) &&
         VekEDevelopCompare::SameDouble(a.m_EnvFactor, b.m_EnvFactor) && a.m_GammaSlopeLimit == b.m_GammaSlopeLimit &&
         a.m_OverSamplingRate == b.m_OverSamplingRate && a.m_PixelMaxValue == b.m_PixelMaxValue &&
         a.m_FinalDitherEnable == b.m_FinalDitherEnable;
}

// A user tone curve at x: by the spline unless it has exactly two points or its type is 0.
double TailUToneAt(const VekZCnvPolyLine& curve, int32_t type, double x) {
  if (curve.GetCount() != 2 && type != 0) return curve.ConvertSpline(x, 0.01, 1);
  return curve.Convert(x, 1);
}

// The 256-point tables of the user tone (the channel curve first, the RGB curve after it)
// into targets (R, G, B). 0, or -1 when a table cannot be allocated.
int16_t TailUToneFill(const VekEDevelopISManager::_COLOR_SETUP& setup, VekZCnvPolyLine* const targets[3]) {
  // The RGB curve is sampled once and serves all three channels. Both buffers are allocated before
  // a target is touched, so a failed allocation here leaves the targets as they were.
  VekZBuffer<_VEKZVECTOR2> rgb, channel;
  if (!rgb.Alloc(256) || !channel.Alloc(256)) return -1;
  for (int32_t i = 0; i < 256; ++i) {
    const double x = i / 255.0;
    rgb[i] = _VEKZVECTOR2{x, TailUToneAt(setup.m_UTone[0], setup.m_UToneType[0], x)};
  }
  for (int c = 0; c < 3; ++c) {
    const VekZCnvPolyLine& curve = setup.m_UTone[1 + c];
    // A channel without a curve of its own takes the RGB table unchanged; the channel table
    // replaces it below only when the curve has points.
    const _VEKZVECTOR2* points = &rgb[0];
    if (curve.GetCount() > 0) {
      for (int32_t j = 0; j < 256; ++j) {
        const double x = j / 255.0;
        // The channel curve's result is rounded to the nearest of the 256 entries of the RGB
        // table. A result of 0.5 gives 127.5 + 0.5 = 128, so the output is rgb[128].y.
        double k = std::floor(TailUToneAt(curve, setup.m_UToneType[1 + c], x) * 255.0 + 0.5);
        // The negated test also catches NaN, for which k < 0.0 would be false; the cast to an
        // index below needs a number from 0 to 255.
        if (!(k >= 0.0)) k = 0.0;
        if (k > 255.0) k = 255.0;
        channel[j] = _VEKZVECTOR2{x, rgb[static_cast<int32_t>(k)].y};
      }
      points = &channel[0];
    }
    if (targets[c]->SetPoint(points, 256, 0) != 0) return -1;
  }
  return 0;
}

// Tables made before, never changed once kept, with the curves they were made from (their
// points held in common with the settings', so never written again): the corrections share
// the tables' points.
struct TailUToneSet {
  VekZCnvPolyLine inputs[4];  // RGB, R, G, B
  VekZCnvPolyLine lines[3];   // R, G, B
};
using SharedUToneSet = std::shared_ptr<const TailUToneSet>;

// The tables of the last few user tone settings, shared in the process: a re-develop with
// other settings, or the next picture of the same camera settings, has the same curves.
VekZTableCache<SharedUToneSet>& TailUToneSets() {
  // Made on the first call; the language runs this initialisation once even when several threads
  // arrive together.
  static VekZTableCache<SharedUToneSet> sets(8);
  return sets;
}

// A short key: each curve's type, count and a few of its points. The points of a kept set's
// curves are then compared whole (a camera's curves have thousands of points, and copying them into
// a key cost more than making the tables).
VekZTableCacheKey TailUToneKey(const VekEDevelopISManager::_COLOR_SETUP& setup) {
  // The sample positions run evenly from the first point to the last. With 256 points they are 255
  // * k / 4 = 0, 63, 127, 191 and 255; with one point index 0 is taken five times.
  constexpr int32_t kSamples = 5;
  VekZTableCacheKey key;
  key.Reserve(4 * (2 + 2 * kSamples));
  for (int i = 0; i < 4; ++i) {
    const VekZCnvPolyLine& curve = setup.m_UTone[i];
    const int32_t n = curve.GetCount();
    key.Add(int64_t{setup.m_UToneType[i]});
    key.Add(int64_t{n});
    // An empty curve adds only its type and its count of 0, as it has no point to read. The index
    // product is formed in 64 bits so that a large count cannot overflow it.
    for (int32_t k = 0; n > 0 && k < kSamples; ++k) {
      const _VEKZVECTOR2& p = curve.GetPoint(static_cast<int32_t>(int64_t{n - 1} * k / (kSamples - 1)));
      key.Add(p.x);
      key.Add(p.y);
    }
  }
  return key;
}

// The same points bit for bit (an array held in common is the same).
bool TailSamePoints(const VekZCnvPolyLine& a, const VekZCnvPolyLine& b) {
  if (a.GetCount() != b.GetCount()) return false;
  // Equal addresses settle the common case of shared points without reading them. Two empty curves
  // also count as equal, and their point arrays are not looked at.
  if (a.GetCount() == 0 || a.GetPoints() == b.GetPoints()) return true;
  // Comparing bytes is stricter than comparing numbers: 0.0 and -0.0 count as different. That
  // costs at most a new set of tables and cannot give a wrong match.
  return std::memcmp(a.GetPoints(), b.GetPoints(), sizeof(_VEKZVECTOR2) * static_cast<size_t>(a.GetCount())) == 0;
}

// Whether a set found under the setup's key was made from its curves (the key holds the types).
bool TailUToneSetFits(const TailUToneSet& set, const VekEDevelopISManager::_COLOR_SETUP& setup) {
  for (int i = 0; i < 4; ++i)
    if (!TailSamePoints(set.inputs[i], setup.m_UTone[i])) return false;
  return true;
}

// The user tone tables into the correction's B, G, R curves: kept ones of equal curves and
// types (their points shared), or made (and kept). 0, or -1 when a table cannot be allocated.
int16_t TailUToneTables(const VekEDevelopISManager::_COLOR_SETUP& setup, VekZColorNonlinear* correction) {
  VekZCnvPolyLine* const targets[3] = {&correction->m_LineR, &correction->m_LineG, &correction->m_LineB};
  // With sharing off, the tables are filled straight into the correction and the cache is not
  // consulted. The relaxed load is enough because the flag guards no other data.
  if (!VekEDevelopISManager::s_bShareUToneTables.load(std::memory_order_relaxed)) return TailUToneFill(setup, targets);
  SharedUToneSet set;
  try {
    const VekZTableCacheKey key = TailUToneKey(setup);
    // A key match alone is not enough, since two long curves can agree in their count and five
    // samples and differ between them. A set that does not fit is treated like a missing one and
    // made anew.
    if (!TailUToneSets().Find(key, &set) || !TailUToneSetFits(*set, setup)) {
      auto built = std::make_shared<TailUToneSet>();
      VekZCnvPolyLine* const lines[3] = {&built->lines[0], &built->lines[1], &built->lines[2]};
      // A failed fill returns before Put, so a half-made set does not reach the cache.
      if (TailUToneFill(setup, lines) != 0) return -1;
      // The input curves are kept with the tables because TailUToneSetFits compares them at the
      // next lookup. This has to be done before Put, after which other threads can find the set
      // and it may no longer change.
      for (int i = 0; i < 4; ++i) built->inputs[i].Share(setup.m_UTone[i]);
      set = std::move(built);
      TailUToneSets().Put(key, set);
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  // On this shared path the targets are first touched here, so any failure above leaves the
  // correction as it was.
  for (int c = 0; c < 3; ++c) targets[c]->Share(set->lines[c]);
  return 0;
}

}  // namespace

std::atomic<bool> VekEDevelopISManager::s_bShareUToneTables{true};
std::atomic<bool> VekEDevelopISManager::s_bThreadInUCSGroup{true};

// Builds the profile of this pass from the colour setup, compares it and the other remembered
// values with those of the kept stage, and either keeps that stage or makes a new one on the
// current chain end. In both cases the chain end moves to the back end and its image information
// is written again. Returns 0, or -1 when a step fails.
int16_t VekEDevelopISManager::ConnectBackEndStage(const VekBRawReadParam& param, _MODIFY_STATE* state,
                                                  _COLOR_SETUP* setup) {
  // The profile of this pass.
  VekZColorProfile profile;
  const VekZMatrix3 unit = VekZMatrix3::m_unit;
  if (profile.SetFrontAfterMatrix(&unit, &setup->m_C) != 0) return -1;

  VekZCnvPolyLine tone;
  if (VekEDevelopCompare::CopyCurve(&tone, setup->m_Tone, setup->m_bShareCurves) != 0) return -1;
  // With contrast curves present, the tone curve is combined with a curve solved from the input's
  // linearisation curve and a standard tone.
  if (setup->m_Contrast.HasCurves()) {
    VekZCnvPolyLine linear;
    VekEImageServerInput::_COLORSPACE inputSpace = static_cast<VekEImageServerInput::_COLORSPACE>(-1);
    VekZObjContainer<VekEImageServerInput> input(m_spInputIS);
    // An input that is missing or gives no linearisation curve is no failure; the tone then stays
    // as copied above.
    if (input.PeekContents() && input.PeekContents()->GetLinearizationCurve(&linear, &inputSpace) == 0) {
      VekZCnvPolyLine g, h;
      // The colour space starts at -1, so the sRGB tone is made unless the input reports 2.
      const int16_t made = inputSpace == 2 ? g.MakeBRENVOSS3Tone4adobeRGB(1.15, 1.5, 0.461)
                                           : g.MakeBRENVOSS3Tone4sRGB(1.15, 1.5, 0.461);
      if (made != 0 || VekZCnvPolyLine::Solve(&h, linear, g) != 0) return -1;
      // A tone of fewer than two points is not used in the product; the solved curve then stands
      // alone.
      VekZCnvPolyLine composed = tone.GetCount() >= 2 ? tone * h : VekZCnvPolyLine(h);
      if (VekEDevelopCompare::CopyCurve(&tone, composed, setup->m_bShareCurves) != 0) return -1;
    }
  }
  // A tone curve of fewer than two points is handed over as null, and so are contrast settings
  // without curves.
  if (profile.SetEnvironment(setup->m_Gamma, static_cast<double>(state->m_PixelMax[0]),
                             tone.GetCount() >= 2 ? &tone : nullptr, 100.0, 1.0, 1.0, 1.0) != 0 ||
      profile.SetAfterTone(setup->m_pAfterTone) != 0 || profile.SetAfterGamma(setup->m_AfterGamma) != 0 ||
      profile.SetAfterNonLinear1(setup->m_Contrast.HasCurves() ? &setup->m_Contrast : nullptr) != 0)
    return -1;
  // Set before the comparison below, so that switching the global flag between two passes makes
  // the profiles differ and the stage is rebuilt.
  profile.m_GammaSlopeLimit = VekZGlobalFlags::m_bUseLimitedGamma;

  // The tone over-sampling method applies only to sub-image 0 at half-resolution factor 1. Any
  // other pass uses 0, so going from such a pass to a full one with method 1 or 2 also rebuilds
  // the stage.
  const int32_t toneOS =
      (m_IntermediateSubImageNo == 0 && param.m_HalfResolutionFact == 1) ? static_cast<int32_t>(param.GetToneOS()) : 0;
  // The setting -2 stands for 32 here. The resolved value is what gets remembered, so changing the
  // setting from -2 to 32 does not cause a rebuild.
  const int32_t format = m_OutputPixelFormat == -2 ? 32 : static_cast<int32_t>(m_OutputPixelFormat);

  _BACKEND_PARAM& last = m_BackEndParamLast;
  // A rebuild flag set further up the chain rules out reuse whatever the settings are, because the
  // kept stage is still attached to the earlier source.
  bool reuse = m_spBackEnd.PeekContents() && !state->m_bRebuild && TailSameProfile(profile, m_BackEndProfile) &&
               last.m_PixelFormat == format && last.m_UToneBkLevel == setup->m_UToneBkLevel &&
               last.m_ToneOSMethod == toneOS;
  for (int i = 0; reuse && i < 4; ++i)
    reuse = VekEDevelopCompare::SameCurve(last.m_UTone[i], setup->m_UTone[i]) && last.m_UToneType[i] == setup->m_UToneType[i];

  if (!reuse) {
    VekZObjContainer<VekEImageServerFilterBackEnd> stage(new (std::nothrow) VekEImageServerFilterBackEnd());
    VekEImageServerFilterBackEnd* backEnd = stage.PeekContents();
    // Each step below runs only while the ones before it succeeded, so all failures, the failed
    // allocation included, meet in the one exit that drops the stage.
    bool ok = backEnd != nullptr;
    if (ok) ok = backEnd->SetColorLimit(state->m_ColorLimit[0], state->m_ColorLimit[1]) == 0 &&
                 backEnd->SetProfile(&profile) == 0;
    // Methods 1 and 2 both set the over-sampling rate to 16; method 2 also turns the final dither
    // on.
    if (ok && toneOS == 1) ok = backEnd->SetOverSamplingRate(16) == 0;
    if (ok && toneOS == 2) ok = backEnd->SetFinalDitherEnable(1) == 0 && backEnd->SetOverSamplingRate(16) == 0;
    if (ok && setup->m_UToneMethod == 1) {
      // A table that cannot be allocated fails the pass instead of leaving an empty curve.
      VekZColorNonlinear correction;
      ok = TailUToneTables(*setup, &correction) == 0;
      const VekZColorNonlinear* list[2] = {&setup->m_Contrast, &correction};
      if (ok) ok = backEnd->SetAdditionalConvert(1.0, list, 2) == 0;
    }
    if (ok) {
      // The output maximum follows the pixel format: 65535 for formats 48 and 64, 255 for the
      // others. The source maximum comes from the state and is independent of it.
      const uint16_t outMax = (format == 48 || format == 64) ? 65535 : 255;
      const _VEKZPIXEL64 maximum{outMax, outMax, outMax, outMax};
      const _VEKZPIXEL64 srcMax{state->m_PixelMax[0], state->m_PixelMax[1], state->m_PixelMax[2],
                                state->m_PixelMax[3]};
      ok = backEnd->SetPixelFormat(static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(format)) == 0 &&
           backEnd->SetPixelMaxValue(maximum) == 0 && backEnd->SetPixelMaxValueSrc(&srcMax) == 0 &&
           backEnd->SetSrcISContainer(state->m_ChainEnd) == 0;
    }
    if (!ok) {
      // The previously kept stage goes as well. An empty holder fails the reuse test, so the next
      // pass starts with a new stage.
      m_spBackEnd.ReleaseAndSet(static_cast<VekEImageServerFilterBackEnd*>(nullptr));
      return -1;
    }
    // The stage and the values it was made from are remembered only after each setter has
    // succeeded, because the next pass takes them as a description of the stage.
    m_spBackEnd = stage;
    m_BackEndProfile = profile;
    m_BackEndProfile.DisposeCache();
    last.m_PixelFormat = format;
    for (int i = 0; i < 4; ++i) {
      if (VekEDevelopCompare::CopyCurve(&last.m_UTone[i], setup->m_UTone[i], setup->m_bShareCurves) != 0) {
        // A remembered curve that could not be kept must not let the stage be reused.
        m_spBackEnd.ReleaseAndSet(static_cast<VekEImageServerFilterBackEnd*>(nullptr));
        return -1;
      }
      last.m_UToneType[i] = setup->m_UToneType[i];
    }
    last.m_UToneBkLevel = setup->m_UToneBkLevel;
    last.m_ToneOSMethod = toneOS;
    // Tells the output tail that its stages sit on an outdated source and must be made again.
    state->m_bRebuild = 1;
  }
  // Done for a reused stage too, since the tail attaches to the chain end and not to the holder.
  state->m_ChainEnd.ReleaseAndSet(static_cast<VekEImageServer*>(m_spBackEnd.PeekContents()));

  // What the output's image information carries.
  VekEImageInfo* info = state->m_ChainEnd.PeekContents()->GetImageInfoPtr();
  // Written on each pass, reused stage or not: the colour space takes no part in the reuse test,
  // so it can change while the stage stays.
  if (!info || info->SetColorSpace(setup->m_ColorSpace) != 0 || info->SetProfile(&profile) != 0) return -1;
  VekZBuffer<unsigned char> icc;
  // Only colour spaces 0 to 2 are looked up. For another value, or when the lookup fails, the ICC
  // profile is cleared without failing the pass; otherwise a reused stage could keep the one of an
  // earlier pass.
  if (setup->m_ColorSpace >= 0 && setup->m_ColorSpace <= 2 &&
      VekEDevelopHostServices::GetICCProfile(setup->m_ColorSpace, &icc) == 0) {
    info->SetICCProfile(&icc);
  } else {
    info->SetICCProfile(nullptr);
  }
  return 0;
}

// Appends the closing stages to the chain end that ConnectBackEndStage left, so it has to run
// after it. An unwanted stage is released and a wanted one is linked in. Making a stage, or
// releasing one that was present, sets the rebuild flag, which makes the stages further down
// attach to the new source. Returns 0, or -1 when a stage cannot be made or set up.
int16_t VekEDevelopISManager::ConnectOutputTail(const VekBRawReadParam& param, _MODIFY_STATE* state,
                                                uint8_t fullSize) {
  // Rotate/mirror by the output orientation.
  int32_t o = 1;
  // Without this setting, or without image information, the picture counts as upright (1) and only
  // the orientation of the settings is applied.
  if (m_bApplyImageOrientation) {
    if (const VekEImageInfo* info = state->m_ChainEnd.PeekContents()->GetImageInfoPtr()) o = info->GetOrientation();
  }
  const int32_t r = VekZTiffExif::AddOrientation(o, m_Orientation);
  // Orientation 1 means neither turn nor mirror, so the chain goes on without this stage.
  if (r == 1) {
    if (ReleaseStage(&m_spRotateMirror)) state->m_bRebuild = 1;
  } else {
    // The combined orientation is compared, not its two parts: different parts that add up to the
    // same result keep the stage.
    if (!m_spRotateMirror.PeekContents() || r != m_RotateMirrorLast || state->m_bRebuild) {
      VekZObjContainer<VekEImageServerFilterRotateMirror> stage(new (std::nothrow) VekEImageServerFilterRotateMirror());
      if (!stage.PeekContents() || stage.PeekContents()->SetOrientation(r) != 0 ||
          stage.PeekContents()->SetSrcISContainer(state->m_ChainEnd) != 0) {
        // Dropping the old stage keeps a later pass from reusing one that is attached to an
        // outdated source.
        m_spRotateMirror.ReleaseAndSet(static_cast<VekEImageServerFilterRotateMirror*>(nullptr));
        return -1;
      }
      m_spRotateMirror = stage;
      m_RotateMirrorLast = r;
      state->m_bRebuild = 1;
    }
    state->m_ChainEnd.ReleaseAndSet(static_cast<VekEImageServer*>(m_spRotateMirror.PeekContents()));
  }

  // JPEG compression simulation.
  const bool wantJPEG = m_IntermediateSubImageNo == 0 && param.m_HalfResolutionFact == 1 &&
                        state->m_ChainEnd.PeekContents()->GetPixelFormat() == 32 && m_SimulationJPEGFormat >= 28 &&
                        m_SimulationJPEGFormat <= 30;
  // The simulation needs sub-image 0, half-resolution factor 1, a 32-bit chain end and a format
  // from 28 to 30. When one of these is not met the stage is left out and the pass still succeeds;
  // with a 48-bit output, for example, the JPEG settings have no effect.
  if (!wantJPEG) {
    if (ReleaseStage(&m_spJPEG)) state->m_bRebuild = 1;
  } else {
    const _JPEG_PARAM& last = m_JPEGParamLast;
    const bool same = last.m_Format == m_SimulationJPEGFormat && last.m_Quality == m_SimulationJPEGQuality &&
                      last.m_YCbCrPositioning == m_SimulationJPEGYCbCrPositioning &&
                      last.m_Org.x == m_SimulationJPEGOrg.x && last.m_Org.y == m_SimulationJPEGOrg.y;
    if (!m_spJPEG.PeekContents() || !same || state->m_bRebuild) {
      // The origin is set only after the JPEG parameters were accepted, and the first status that
      // is not 0 is passed on.
      auto set = [&](VekEISFilterJPEG* stage) {
        const int16_t st =
            stage->SetJPEGParam(m_SimulationJPEGFormat, m_SimulationJPEGQuality, m_SimulationJPEGYCbCrPositioning);
        return st == 0 ? stage->SetJPEGOrg(m_SimulationJPEGOrg) : st;
      };
      // The stage is placed with a copy of the chain end, so the state's own chain end does not
      // move when placing fails. It is moved below, for a new and a reused stage alike.
      VekZObjContainer<VekEImageServer> end = state->m_ChainEnd;
      if (VekEDevelopStages::PlaceStage(&m_spJPEG, new (std::nothrow) VekEISFilterJPEG(), &end, set,
                                        VekEDevelopStages::NoSetters) != 0)
        return -1;
      // Remembered only after the stage was placed, so that after a failure these values do not
      // describe a stage that was never made.
      m_JPEGParamLast.m_Format = m_SimulationJPEGFormat;
      m_JPEGParamLast.m_Quality = m_SimulationJPEGQuality;
      m_JPEGParamLast.m_YCbCrPositioning = m_SimulationJPEGYCbCrPositioning;
      m_JPEGParamLast.m_Org = m_SimulationJPEGOrg;
      state->m_bRebuild = 1;
    }
    state->m_ChainEnd = m_spJPEG;
  }

  // Exposure warning: built on every pass while it is wanted; it marks the alpha of a 32-bit
  // chain end (any other format is refused and fails the pass).
  if (m_WarningLevel[0] == -1.0 && m_WarningLevel[1] == -1.0 && m_WarningLevel[2] == -1.0) {
    if (ReleaseStage(&m_spWarning)) state->m_bRebuild = 1;
  } else {
    VekZObjContainer<VekEISFilterWarning> stage(new (std::nothrow) VekEISFilterWarning());
    if (!stage.PeekContents() ||
        stage.PeekContents()->SetWarning(m_WarningLevel[0], m_WarningLevel[1], m_WarningLevel[2]) != 0 ||
        stage.PeekContents()->SetSrcISContainer(state->m_ChainEnd) != 0) {
      m_spWarning.ReleaseAndSet(static_cast<VekEImageServer*>(nullptr));
      return -1;
    }
    m_spWarning.ReleaseAndSet(static_cast<VekEImageServer*>(stage.PeekContents()));
    // As this stage is new on each pass, the stages after it are made again too, even when no
    // setting has changed.
    state->m_bRebuild = 1;
    state->m_ChainEnd = m_spWarning;
  }

  // The host's colour transform: built on every pass while one is set.
  if (!m_spCmsTransform.PeekContents()) {
    if (ReleaseStage(&m_spCmsTransformIS)) state->m_bRebuild = 1;
  } else {
    VekZObjContainer<VekEISFilterCmsTransform> stage(new (std::nothrow) VekEISFilterCmsTransform());
    if (!stage.PeekContents() || stage.PeekContents()->SetCmsTransform(m_spCmsTransform) != 0 ||
        stage.PeekContents()->SetSrcISContainer(state->m_ChainEnd) != 0) {
      m_spCmsTransformIS.ReleaseAndSet(static_cast<VekEISFilterCmsTransform*>(nullptr));
      return -1;
    }
    // The transform is not compared with an earlier one, so a host that changes it needs no extra
    // step to have it take effect on the next pass.
    m_spCmsTransformIS = stage;
    state->m_bRebuild = 1;
    state->m_ChainEnd.ReleaseAndSet(static_cast<VekEImageServer*>(m_spCmsTransformIS.PeekContents()));
  }

  // Full size.
  if (!fullSize) {
    if (ReleaseStage(&m_spFullSize)) state->m_bRebuild = 1;
  } else {
    // This stage is given nothing but its source, so apart from a missing stage the rebuild flag
    // is the only reason to make it again.
    if (!m_spFullSize.PeekContents() || state->m_bRebuild) {
      VekZObjContainer<VekEISFilterFullSize> stage(new (std::nothrow) VekEISFilterFullSize());
      if (!stage.PeekContents() || stage.PeekContents()->SetSrcISContainer(state->m_ChainEnd) != 0) {
        m_spFullSize.ReleaseAndSet(static_cast<VekEISFilterFullSize*>(nullptr));
        return -1;
      }
      m_spFullSize = stage;
      state->m_bRebuild = 1;
    }
    state->m_ChainEnd.ReleaseAndSet(static_cast<VekEImageServer*>(m_spFullSize.PeekContents()));
  }

  // The final pass-through stage, always present.
  if (!m_spNop.PeekContents() || state->m_bRebuild) {
    // Set also when only this stage was missing, so the state left behind reports that the chain
    // has changed.
    state->m_bRebuild = 1;
    VekZObjContainer<VekEISFilterNop> stage(new (std::nothrow) VekEISFilterNop());
    if (!stage.PeekContents() || stage.PeekContents()->SetSrcISContainer(state->m_ChainEnd) != 0) {
      m_spNop.ReleaseAndSet(static_cast<VekEISFilterNop*>(nullptr));
      return -1;
    }
    m_spNop = stage;
  }
  state->m_ChainEnd.ReleaseAndSet(static_cast<VekEImageServer*>(m_spNop.PeekContents()));
  return 0;
}

// Takes over the output stages together with the values remembered for them. The two belong
// together: the next pass decides on reuse by comparing the remembered values with its settings,
// so a stage taken over without them could be kept for settings it was not made with. A new output
// stage therefore needs its holder and its remembered values here and in InitOutputStages.
void VekEDevelopISManager::CopyOutputStages(const VekEDevelopISManager& source) {
  m_spFZoom = source.m_spFZoom;
  m_ZoomFactLast = source.m_ZoomFactLast;
  m_sp3DCM = source.m_sp3DCM;
  m_3DCMIdLast = source.m_3DCMIdLast;
  m_3DCMMatrixLast = source.m_3DCMMatrixLast;
  m_spUCS = source.m_spUCS;
  m_spUCS2 = source.m_spUCS2;
  m_spThreadUCSIS = source.m_spThreadUCSIS;
  m_spLABTransform = source.m_spLABTransform;
  m_spLABTransformLUT = source.m_spLABTransformLUT;
  m_LABTransformPointCountLast = source.m_LABTransformPointCountLast;
  m_spLABTransformSrcPoints = source.m_spLABTransformSrcPoints;
  m_spLABTransformDstPoints = source.m_spLABTransformDstPoints;
  m_UCSMetricsLast[0] = source.m_UCSMetricsLast[0];
  m_UCSMetricsLast[1] = source.m_UCSMetricsLast[1];
  m_spUSMAfterPreprocess = source.m_spUSMAfterPreprocess;
  m_spUSMAfterMiddle = source.m_spUSMAfterMiddle;
  m_spUSMAfter = source.m_spUSMAfter;
  m_USMAfterParamLast = source.m_USMAfterParamLast;
  m_spUSM = source.m_spUSM;
  m_spBackEnd = source.m_spBackEnd;
  m_BackEndProfile = source.m_BackEndProfile;
  // The parameters are taken over one by one because the curves go through CopyCurve, which shares
  // or copies their points as this object's setting says.
  m_BackEndParamLast.m_PixelFormat = source.m_BackEndParamLast.m_PixelFormat;
  for (int i = 0; i < 4; ++i) {
    // A curve that cannot be copied stays empty, which only costs the copy a rebuild.
    VekEDevelopCompare::CopyCurve(&m_BackEndParamLast.m_UTone[i], source.m_BackEndParamLast.m_UTone[i],
                                    m_bShareCurveCopies != 0);
    m_BackEndParamLast.m_UToneType[i] = source.m_BackEndParamLast.m_UToneType[i];
  }
  m_BackEndParamLast.m_UToneBkLevel = source.m_BackEndParamLast.m_UToneBkLevel;
  m_BackEndParamLast.m_ToneOSMethod = source.m_BackEndParamLast.m_ToneOSMethod;
  m_spRotateMirror = source.m_spRotateMirror;
  m_RotateMirrorLast = source.m_RotateMirrorLast;
  m_spJPEG = source.m_spJPEG;
  m_JPEGParamLast = source.m_JPEGParamLast;
  m_spWarning = source.m_spWarning;
  m_spCmsTransformIS = source.m_spCmsTransformIS;
  m_spFullSize = source.m_spFullSize;
  m_spNop = source.m_spNop;
}

// Empties the output stage holders and puts remembered values back to their starting state. With
// the holders empty, the next pass makes the stages it needs whatever those values are.
void VekEDevelopISManager::InitOutputStages() {
  // These holders have the general image server type and can share a loop; the ones below have
  // their own stage types, so each needs a null pointer of its type.
  for (VekZObjContainer<VekEImageServer>* holder :
       {&m_spFZoom, &m_sp3DCM, &m_spUCS, &m_spUCS2, &m_spLABTransform, &m_spUSMAfterPreprocess, &m_spUSMAfterMiddle,
        &m_spUSMAfter, &m_spUSM, &m_spJPEG, &m_spWarning})
    holder->ReleaseAndSet(static_cast<VekEImageServer*>(nullptr));
  m_spLABTransformLUT.ReleaseAndSet(static_cast<VekEISFilterLABTransformLUT*>(nullptr));
  m_spThreadUCSIS.ReleaseAndSet(static_cast<VekEISThread*>(nullptr));
  m_spBackEnd.ReleaseAndSet(static_cast<VekEImageServerFilterBackEnd*>(nullptr));
  m_spRotateMirror.ReleaseAndSet(static_cast<VekEImageServerFilterRotateMirror*>(nullptr));
  m_spCmsTransformIS.ReleaseAndSet(static_cast<VekEISFilterCmsTransform*>(nullptr));
  m_spFullSize.ReleaseAndSet(static_cast<VekEISFilterFullSize*>(nullptr));
  m_spNop.ReleaseAndSet(static_cast<VekEISFilterNop*>(nullptr));
  m_ZoomFactLast = 1.0;
  m_3DCMIdLast = 0;
  m_3DCMMatrixLast = VekZMatrix3::m_zero;
  m_LABTransformPointCountLast = 0;
  m_USMAfterParamLast = _USMAFTER_PARAM();
  m_BackEndProfile = VekZColorProfile();
  m_BackEndParamLast.m_PixelFormat = -1;
  for (int i = 0; i < 4; ++i) {
    // A null array with a count of 0 leaves the remembered curve empty.
    m_BackEndParamLast.m_UTone[i].SetPoint(nullptr, 0, 0);
    m_BackEndParamLast.m_UToneType[i] = 1;
  }
  m_BackEndParamLast.m_UToneBkLevel = 0;
  m_BackEndParamLast.m_ToneOSMethod = 0;
  // 1 is the upright orientation, for which no rotate/mirror stage is made.
  m_RotateMirrorLast = 1;
  m_JPEGParamLast = _JPEG_PARAM();
}

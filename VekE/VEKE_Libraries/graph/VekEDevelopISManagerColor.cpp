// The chain after the distortion stages: the resize stage (linked) and the cache after it, the
// colour set-up that every later stage reads (matrix, tone, black knee, contrast, sensor matrix,
// fine colour pairs, unsharp mask), the 3D colour mapping with the saturation, and the
// L*u*v* group with its unsharp mask on lightness and its fine colour table.
#include <cmath>
#include <limits>
#include <new>

#include "VekEDevelopColorSetup.h"
#include "VekEDevelopHostServices.h"
#include "VekEDevelopISManager.h"
#include "VekEDevelopStageFactory.h"
#include "VekEDevelopISManagerStages.h"
#include "VekEISFilter3DCM.h"
#include "VekEISFilterFZoom.h"
#include "VekEISFilterLAB.h"
#include "VekEISFilterLABTransform.h"
#include "VekEISFilterGaussian.h"
#include "VekERawInfo.h"
#include "VekZColorCIE.h"

using VekEDevelopStages::NoSetters;
using VekEDevelopStages::PlaceFactoryStage;
using VekEDevelopStages::PlaceStage;
using VekEDevelopStages::ReleaseStage;
using ColorStageTable = VekEDevelopStageFactory;

namespace {

// J M J: the matrix with its channel order reversed on both sides.
VekZMatrix3 ColorSetupExchanged(const VekZMatrix3& m) {
  // With zero-based indices out(0, 0) takes m(2, 2), out(0, 1) takes m(2, 1) and the centre
  // element stays, so a matrix written for one channel order serves the reverse order. Applying it
  // twice gives m back.
  VekZMatrix3 out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out(r, c) = m(2 - r, 2 - c);
  return out;
}

// A camera matrix of the raw information (nine values row by row).
VekZMatrix3 ColorSetupRowMatrix(const VekERawInfoCM& cm) {
  VekZMatrix3 out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out(r, c) = cm.m_Matrix[3 * r + c];
  return out;
}

// The tone curve T, gamma and after-tone of the tone-2 method: 0, or -1 for a method without
// a meaning or a camera tone curve of fewer than two points.
int16_t ColorSetupTone2(const VekBRawReadParam& param, const VekERawInfo* rawInfo,
                        VekEDevelopISManager::_COLOR_SETUP* setup) {
  // GetTone2 writes its curve into this local line and the second tone straight into the setup.
  // The defaults set next mean no tone curve, gamma 1 and no after-tone, so each case below only
  // changes what its method needs.
  VekZCnvPolyLine line;
  const int32_t method = param.GetTone2(&line, &setup->m_Tone2);
  setup->m_Gamma = 1.0;
  setup->m_pAfterTone = nullptr;
  setup->m_Tone.SetPoint(nullptr, 0, 0);
  switch (method) {
    case 0:
      return 0;
    // A camera without a valid tone curve is no error: the tone stays empty. Only a curve that is
    // marked valid but has fewer than two points fails.
    case 1:
      if (!rawInfo || !rawInfo->m_bToneCurveValid) return 0;
      if (rawInfo->m_ToneCurve.GetCount() < 2) return -1;
      return VekEDevelopCompare::CopyCurve(&setup->m_Tone, rawInfo->m_ToneCurve, setup->m_bShareCurves);
    case 2:
      return VekEDevelopCompare::CopyCurve(&setup->m_Tone, line, setup->m_bShareCurves);
    case 3:
      return setup->m_Tone.MakeITU_R_BT_709(256, 1.0) == 0 ? 0 : -1;
    // This case reads m_ColorSpace, so the caller has to store the result of CalcMatrix before it
    // asks for the tone. For colour space 0 a sampled sRGB curve is made; for the others the tone
    // stays empty and the gamma becomes 2.2.
    case 4:
      if (setup->m_ColorSpace == 0) return setup->m_Tone.MakesRGBCurve(256, 1.0) == 0 ? 0 : -1;
      setup->m_Gamma = 2.2;
      return 0;
    case 10:
    case 11:
    case 12: {
      if (!rawInfo) return -1;
      const VekZColorNonlinear* corrections[3] = {&rawInfo->m_Nonlinear1, &rawInfo->m_Nonlinear2,
                                                  &rawInfo->m_Nonlinear3};
      // Method 11, for example, picks corrections[1], which is m_Nonlinear2. The pointer leads
      // into the raw information and nothing is copied, so the setup must not be used after that
      // information is gone.
      setup->m_pAfterTone = corrections[method - 10];
      return 0;
    }
    case 13:
      // The pointer leads into the setup itself. A copy of the setup would still point at the
      // second tone of the one it was copied from.
      setup->m_pAfterTone = &setup->m_Tone2;
      return 0;
    default:
      return -1;
  }
}

// The user tone curves and the black-level knee folded into T: 0, or -1.
int16_t ColorSetupKnee(const VekBRawReadParam& param, double brightnessGain, VekEDevelopISManager::_COLOR_SETUP* setup) {
  VekBRawReadParam::_UTONE_TYPE types[4] = {VekBRawReadParam::UTONE_TYPE_DEFAULT, VekBRawReadParam::UTONE_TYPE_DEFAULT,
                                            VekBRawReadParam::UTONE_TYPE_DEFAULT, VekBRawReadParam::UTONE_TYPE_DEFAULT};
  for (VekZCnvPolyLine& curve : setup->m_UTone) curve.SetPoint(nullptr, 0, 0);
  setup->m_UToneBkLevel = 0;
  // The types pass through a local array because GetUTone fills values of the enumeration type;
  // they are stored in the setup afterwards. The curves were emptied first, so a curve that
  // GetUTone leaves alone reads as absent.
  setup->m_UToneMethod = param.GetUTone(&setup->m_UToneBkLevel, &setup->m_UTone[0], &types[0], &setup->m_UTone[1],
                                        &types[1], &setup->m_UTone[2], &types[2], &setup->m_UTone[3], &types[3]);
  for (int i = 0; i < 4; ++i) setup->m_UToneType[i] = types[i];

  // The level counts in thousandths and the shift is added as it is: level 20 with shift 0 gives b
  // = 0.02. The negated comparison also sends a NaN out here, with the tone unchanged.
  const double b = setup->m_UToneBkLevel / 1000.0 + param.m_OBShift;
  if (!(b > 0.0)) return 0;
  double x = b * brightnessGain;
  if (x < 0.0) x = 0.0;
  if (x > 1.0) x = 1.0;
  // The knee presses everything below x down to 1/256 of its value and then climbs to (1, 1). With
  // b = 0.02 and a gain of 1.5, x is 0.03 and its output about 0.00012, so the upper part rises
  // with a slope of about 1.03.
  const _VEKZVECTOR2 points[3] = {{0.0, 0.0}, {x, x / 256.0}, {1.0, 1.0}};
  VekZCnvPolyLine knee;
  if (knee.SetPoint(points, 3, 0) != 0) return -1;
  // A tone of fewer than two points counts as no curve, and then the knee alone becomes the tone.
  // Otherwise the two are combined, which is why the tone has to be complete before this function
  // runs.
  VekZCnvPolyLine composed = setup->m_Tone.GetCount() >= 2 ? setup->m_Tone * knee : VekZCnvPolyLine(knee);
  return VekEDevelopCompare::CopyCurve(&setup->m_Tone, composed, setup->m_bShareCurves);
}

// The contrast correction and after gamma: 0, or -1 for a method other than 0 and 2.
int16_t ColorSetupContrast(const VekBRawReadParam& param, VekEDevelopISManager::_COLOR_SETUP* setup) {
  // These values stand in for whatever GetContrast does not write. Method 0 returns early with an
  // after gamma of 1.0 and leaves the contrast lines as they were.
  double contrast = 1.0, centre = 0.461, gamma = 1.0;
  const int32_t method = param.GetContrast(&contrast, &centre, &gamma, nullptr);
  setup->m_AfterGamma = 1.0;
  if (method == 0) return 0;
  if (method != 2) return -1;
  VekZCnvPolyLine curve;
  if (curve.MakeContrastCurve(256, contrast, centre, 1.0) != 0) return -1;
  // One curve serves all three channels, so the contrast shifts no channel against another. The
  // reciprocal taken afterwards turns a parameter gamma of 2.0 into an after gamma of 0.5.
  for (VekZCnvPolyLine* line : {&setup->m_Contrast.m_LineB, &setup->m_Contrast.m_LineG, &setup->m_Contrast.m_LineR})
    if (VekEDevelopCompare::CopyCurve(line, curve, setup->m_bShareCurves) != 0) return -1;
  setup->m_AfterGamma = 1.0 / gamma;
  return 0;
}

// The fine colour pairs: 0, or -1 when the lists do not fit the remembered 16 pairs (more
// than 16 sources, or fewer destinations than sources).
int16_t ColorSetupFineColor(const VekBRawReadParam& param, VekEDevelopISManager::_COLOR_SETUP* setup) {
  setup->m_FineCount = 0;
  setup->m_bFineActive = false;
  // Any result other than 1 means that no fine colour is asked for, which is a success with a
  // count of 0 and the active flag off.
  if (param.GetFineColorControl(&setup->m_FineSrc, &setup->m_FineDst) != 1) return 0;
  const int32_t n = setup->m_FineSrc.GetCount();
  if (n > VekEDevelopISManager::kLABTransformPoints || setup->m_FineDst.GetCount() < n) return -1;
  setup->m_FineCount = n;
  // One pair whose source and destination differ is enough to switch the step on. Pairs that all
  // map a colour to itself keep their count but leave the flag off, so no L*u*v* stage is built
  // for them.
  for (int32_t i = 0; i < n; ++i) {
    if (!VekEDevelopCompare::SameVector(setup->m_FineSrc[i], setup->m_FineDst[i])) {
      setup->m_bFineActive = true;
      break;
    }
  }
  return 0;
}

// The mask counts as active only when GetUSM answers 1 and the factor is not 0. Otherwise radius
// and factor keep their old values, so readers must test m_bUSMActive before using them.
void ColorSetupUSM(const VekBRawReadParam& param, VekEDevelopISManager::_COLOR_SETUP* setup) {
  int32_t factor = 0;
  double radius = 0.0, threshold = 0.0;
  setup->m_bUSMActive = false;
  setup->m_USMThreshold = 0;
  if (param.GetUSM(&factor, &radius, &threshold) != 1 || factor == 0) return;
  setup->m_bUSMActive = true;
  setup->m_USMRadius = radius;
  setup->m_USMFactor = factor;
  // The threshold is scaled by 25600 and rounded to the nearest integer: 0.02 becomes 512. The
  // result stays a double until its range is known, because converting a NaN or an out-of-range
  // value to int32_t is undefined.
  const double code = std::floor(threshold * 25600.0 + 0.5);
  // NaN needs its own test ahead of the limits, since every ordered comparison with it is false
  // and it would otherwise reach the cast in the last branch.
  if (std::isnan(code)) {
    setup->m_USMThreshold = 0;
  } else if (code >= 2147483647.0) {
    setup->m_USMThreshold = std::numeric_limits<int32_t>::max();
  } else if (code <= -2147483648.0) {
    setup->m_USMThreshold = std::numeric_limits<int32_t>::min();
  } else {
    setup->m_USMThreshold = static_cast<int32_t>(code);
  }
}

}  // namespace

// Works down the chain and carries m_bRebuild along: once a stage is released or made anew, the
// stages after it can no longer be kept, because they are linked to the old object. The setup is
// filled from scratch on each call, also when every stage is reused, and ConnectUCSStages needs it
// afterwards.
int16_t VekEDevelopISManager::ConnectZoomColorStages(const VekBRawReadParam& param, _MODIFY_STATE* state,
                                                     _COLOR_SETUP* setup) {
  // Resize stage.
  const double factor = param.GetZoomFact();
  const double a = VekEDevelopCompare::Allowance();
  // A factor within the allowance of 1.0 counts as no zoom. Dropping a held stage then raises
  // m_bRebuild, since the next stage was linked to it.
  if (factor >= 1.0 - a && factor <= 1.0 + a) {
    if (ReleaseStage(&m_spFZoom)) state->m_bRebuild = 1;
  } else {
    // The tolerance is relative to the factor of the held stage: at a last factor of 0.5 the new
    // one may differ by half the allowance. A rebuild further up rules reuse out whatever the
    // factor is.
    const bool reuse = m_spFZoom.PeekContents() && !state->m_bRebuild &&
                       std::fabs(m_ZoomFactLast - factor) <= std::fabs(m_ZoomFactLast * a);
    if (!reuse) {
      // The factor is the stage's member, written before it is linked.
      auto set = [factor](VekEISFilterFZoom* stage) -> int16_t {
        stage->m_ZoomFact = factor;
        return 0;
      };
      // PlaceStage works on a copy of the chain end, so a failure leaves the state's own end where
      // it was. The real end moves on below, for a kept stage as well as for a new one.
      VekZObjContainer<VekEImageServer> end = state->m_ChainEnd;
      if (PlaceStage(&m_spFZoom, new (std::nothrow) VekEISFilterFZoom(), &end, set, NoSetters) != 0) return -1;
      m_ZoomFactLast = factor;
      state->m_bRebuild = 1;
    }
    state->m_ChainEnd = m_spFZoom;
  }

  // Cache after zoom.
  const bool wantCache = m_ccAfterZoom == CACHE_ON ||
                         (m_ccAfterZoom != CACHE_OFF && (m_spFZoom.PeekContents() || m_spDistortion.PeekContents()));
  // In any setting other than on or off, the cache exists only when a zoom or distortion stage
  // precedes it. The zoom decision above must therefore already be made.
  if (!wantCache) {
    if (ReleaseStage(&m_spCacheAfterZoom)) state->m_bRebuild = 1;
  } else {
    if (!m_spCacheAfterZoom.PeekContents() || state->m_bRebuild) {
      VekZObjContainer<VekEImageServerFilterCache> cache(new (std::nothrow) VekEImageServerFilterCache());
      if (!cache.PeekContents()) {
        m_spCacheAfterZoom.ReleaseAndSet(static_cast<VekEImageServerFilterCache*>(nullptr));
        return -1;
      }
      // Bit 0x40 of the position mask decides whether this cache uses the global cache manager.
      // The stage receives a plain pointer to a member of this manager, or null when the bit is
      // clear.
      cache.PeekContents()->m_pGlobalCache = (m_GlobalCachePos & 0x40) ? &m_GlobalCacheMan4AfterZoom : nullptr;
      // The new cache goes into the member only once its source is set. On failure the member is
      // emptied, so the next rebuild cannot take an old cache for a usable one.
      if (cache.PeekContents()->SetSrcISContainer(state->m_ChainEnd) != 0) {
        m_spCacheAfterZoom.ReleaseAndSet(static_cast<VekEImageServerFilterCache*>(nullptr));
        return -1;
      }
      m_spCacheAfterZoom = cache;
      state->m_bRebuild = 1;
    }
    state->m_ChainEnd.ReleaseAndSet(static_cast<VekEImageServer*>(m_spCacheAfterZoom.PeekContents()));
  }

  // Colour matrix and output colour space.
  VekEImageTypeDefine::_COLORSPACE colorSpace = static_cast<VekEImageTypeDefine::_COLORSPACE>(-1);
  setup->m_C = VekZMatrix3::m_zero;
  // CalcMatrix comes first because it also yields the output colour space, on which the tone curve
  // of method 4 depends.
  if (CalcMatrix(&setup->m_C, nullptr, &colorSpace, &param, state->m_pRawInfo) != 0) return -1;
  setup->m_ColorSpace = colorSpace;

  // The order of the next two calls matters: the tone step clears the curve before it chooses one,
  // so a knee folded in earlier would be lost.
  if (ColorSetupTone2(param, state->m_pRawInfo, setup) != 0) return -1;
  if (ColorSetupKnee(param, state->m_BrightnessGain, setup) != 0) return -1;
  if (ColorSetupContrast(param, setup) != 0) return -1;
  // A missing sensor matrix is not an error; the unit matrix takes its place.
  if (param.GetSensor2sRGB(&setup->m_S) != 0) setup->m_S = VekZMatrix3::m_unit;
  if (ColorSetupFineColor(param, setup) != 0) return -1;
  ColorSetupUSM(param, setup);

  // 3D colour mapping.
  if (param.m_ID3D == 0 && !setup->m_bFineActive && !setup->m_bUSMActive) {
    if (ReleaseStage(&m_sp3DCM)) state->m_bRebuild = 1;
  } else {
    VekZObjContainer<VekZColor3DMapping> mapping;
    // A mapping that cannot be found does not fail the rebuild. The stage is then built with an
    // empty mapping and its matrix.
    if (param.m_ID3D != 0 && VekEDevelopHostServices::Search3DMapping(param.m_ID3D, &mapping) != 0)
      mapping.ReleaseAndSet(static_cast<VekZColor3DMapping*>(nullptr));
    _VEKZVECTOR2 primsA[3], primsB[3], whiteA{}, whiteB{};
    VekZColorCIE::GetsRGB(primsA, &whiteA);
    VekZColorCIE::GetVEKRGB(primsB, &whiteB);
    VekZMatrix3 k;
    if (VekZColorCIE::CalcColorMatrix(&k, primsA, whiteA, primsB, whiteB) != 0) return -1;
    // The primaries matrix is turned to the reversed channel order before it is multiplied with S,
    // so both factors speak of the channels in the same order.
    const VekZMatrix3 m = ColorSetupExchanged(k) * setup->m_S;

    const bool reuse = m_sp3DCM.PeekContents() && !state->m_bRebuild && m_3DCMIdLast == param.m_ID3D &&
                       VekEDevelopCompare::SameMatrix(m_3DCMMatrixLast, m);
    if (!reuse) {
      const _VEKZMATRIX3 matrix = m;
      // The limit is one and a half times the maximum of channel 0, rounded down: 4095 gives 6142.
      // The product is formed in 64 bits so that a large maximum cannot overflow.
      const int32_t transformMax = static_cast<int32_t>((static_cast<int64_t>(state->m_PixelMax[0]) * 3) / 2);
      auto set = [&](VekEISFilter3DCM* stage) {
        int16_t st = stage->SetMatrix(matrix);
        if (st == 0) st = stage->Set3DMapping(mapping);
        if (st == 0) st = stage->SetTransformMax(transformMax);
        return st;
      };
      VekZObjContainer<VekEImageServer> end = state->m_ChainEnd;
      if (PlaceStage(&m_sp3DCM, new (std::nothrow) VekEISFilter3DCM(), &end, set, NoSetters) != 0) return -1;
      m_3DCMIdLast = param.m_ID3D;
      m_3DCMMatrixLast = m;
      state->m_bRebuild = 1;
    }
    state->m_ChainEnd = m_sp3DCM;

    // Later stages receive y = m x instead of x, so S and C are multiplied by the inverse of m to
    // give the same result from y: C x equals (C m^-1) y. This is needed on every call, also when
    // the stage was kept, because the setup starts anew each time.
    VekZMatrix3 inverse;
    if (m.RevAllowance(&inverse) == 0) {
      setup->m_S = setup->m_S * inverse;
      setup->m_C = setup->m_C * inverse;
    } else {
      setup->m_C = VekZMatrix3::m_unit;
    }
  }

  // Saturation folded into C.
  int32_t saturation = 100;
  VekZMatrix3 n = VekZMatrix3::m_zero;
  // Method 2 builds the matrix from the percentage, so 120 becomes 1.2, while method 3 uses the
  // matrix that GetSaturation filled in. Both multiply from the left and so act on the result of
  // C.
  const int32_t satMethod = param.GetSaturation(&saturation, &n, nullptr);
  switch (satMethod) {
    case 0:
      break;
    case 2:
      if (n.MakeUpSaturation(saturation / 100.0) != 0) return -1;
      setup->m_C = n * setup->m_C;
      break;
    case 3:
      setup->m_C = n * setup->m_C;
      break;
    case 30:
    case 31:
    case 32:
      if (!state->m_pRawInfo) return -1;
      // The method number picks the camera matrix: 31 minus 30 selects m_ExtraMatrix[1]. Without
      // raw information these methods fail.
      setup->m_C = ColorSetupRowMatrix(state->m_pRawInfo->m_ExtraMatrix[satMethod - 30]) * setup->m_C;
      break;
    default:
      return -1;
  }
  return 0;
}

// Builds the group in the order forward conversion, unsharp mask, fine colour, thread, backward
// conversion. It expects the setup that ConnectZoomColorStages filled, and it may change C there,
// so later users of C must run after it.
int16_t VekEDevelopISManager::ConnectUCSStages(_MODIFY_STATE* state, _COLOR_SETUP* setup) {
  if (!setup->m_bFineActive && !setup->m_bUSMActive) {
    if (ReleaseStage(&m_spUCS)) state->m_bRebuild = 1;
    ReleaseStage(&m_spLABTransform);
    ReleaseStage(&m_spUCS2);
    m_spThreadUCSIS.ReleaseAndSet(static_cast<VekEISThread*>(nullptr));
    return 0;
  }

  // The fine colour table.
  bool tableRemade = false;
  if (setup->m_bFineActive) {
    // Active fine colour implies at least one pair, so taking the address of element 0 below is
    // valid.
    const int32_t n = setup->m_FineCount;  // at most kLABTransformPoints (checked with the pairs)
    // The table is kept only when the count and each source and destination equal the remembered
    // ones. The loop ends at the first difference.
    bool reuse = m_spLABTransformLUT.PeekContents() && n == m_LABTransformPointCountLast &&
                 m_spLABTransformSrcPoints.PeekContents() && m_spLABTransformDstPoints.PeekContents();
    for (int32_t i = 0; reuse && i < n; ++i)
      reuse = VekEDevelopCompare::SameVector(m_spLABTransformSrcPoints.PeekContents()->m_Points[i], setup->m_FineSrc[i]) &&
              VekEDevelopCompare::SameVector(m_spLABTransformDstPoints.PeekContents()->m_Points[i], setup->m_FineDst[i]);
    if (!reuse) {
      VekZObjContainer<VekEISFilterLABTransformLUT> table;
      if (VekEISFilterLABTransform::SharedLUT(&setup->m_FineSrc[0], &setup->m_FineDst[0], n, &table) != 0) {
        m_spLABTransformLUT.ReleaseAndSet(static_cast<VekEISFilterLABTransformLUT*>(nullptr));
        return -1;
      }
      // Fresh arrays: copies of this manager keep the ones they share.
      VekZObjContainer<VekELABTransformPoints> src(new (std::nothrow) VekELABTransformPoints());
      VekZObjContainer<VekELABTransformPoints> dst(new (std::nothrow) VekELABTransformPoints());
      if (!src.PeekContents() || !dst.PeekContents()) return -1;
      for (int32_t i = 0; i < n; ++i) {
        src.PeekContents()->m_Points[i] = setup->m_FineSrc[i];
        dst.PeekContents()->m_Points[i] = setup->m_FineDst[i];
      }
      // The members change together, and only after all allocations have succeeded, so the
      // remembered points describe the table they stand beside.
      m_spLABTransformLUT = table;
      m_spLABTransformSrcPoints = src;
      m_spLABTransformDstPoints = dst;
      m_LABTransformPointCountLast = n;
      tableRemade = true;
    }
  }

  // Metrics of the two conversions; C moves into the backward one when it can.
  VekZMatrix3 u = setup->m_S;
  VekZMatrix3 inverse;
  // With u = S C^-1, undoing u after S gives C S^-1 S = C, so the backward conversion applies C on
  // its way. If S is the unit matrix and C doubles each channel, u halves and its inverse doubles.
  // A C without an inverse stays in the setup for a later stage. This runs before the reuse test
  // because C must read as unit for a kept group too.
  if (!VekEDevelopCompare::SameMatrix(VekZMatrix3::m_unit, setup->m_C) && setup->m_C.RevAllowance(&inverse) == 0) {
    u = setup->m_S * inverse;
    setup->m_C = VekZMatrix3::m_unit;
  }

  bool reuse = m_spUCS.PeekContents() && m_spUCS2.PeekContents() && VekEDevelopCompare::SameMatrix(m_UCSMetricsLast[0], u) &&
               VekEDevelopCompare::SameMatrix(m_UCSMetricsLast[1], setup->m_S) && !tableRemade && !state->m_bRebuild;
  if (reuse && setup->m_bFineActive) reuse = m_spLABTransform.PeekContents() != nullptr;
  // The thread stage before the backward conversion: the forward conversion and the fine colour
  // transform (the larger half of the group's work) run ahead of the backward conversion, the
  // back end and the writer.
  const bool cut = s_bThreadInUCSGroup.load(std::memory_order_relaxed) && m_bThreadEnable[AFTER_SHARP] != 0;
  // Switching the thread on or off changes the links inside the group, so a held thread that does
  // not match the wish rules out reuse.
  if (reuse) reuse = (m_spThreadUCSIS.PeekContents() != nullptr) == cut;
  // The remembered values come from ConnectUSMAfter. The -1 and 0 compared here are the adaptive
  // arguments passed to it further down, so both places must change together.
  if (reuse && setup->m_bUSMActive)
    reuse = m_spUSMAfter.PeekContents() && VekEDevelopCompare::SameDouble(m_USMAfterParamLast.m_Radius, setup->m_USMRadius) &&
            m_USMAfterParamLast.m_Factor == setup->m_USMFactor && m_USMAfterParamLast.m_Adaptive1 == -1 &&
            m_USMAfterParamLast.m_Adaptive2 == 0 && m_USMAfterParamLast.m_Threshold == setup->m_USMThreshold;
  if (reuse) {
    state->m_ChainEnd = m_spUCS2;
    return 0;
  }

  const _VEKZPIXEL64 pixelMax{state->m_PixelMax[0], state->m_PixelMax[1], state->m_PixelMax[2], state->m_PixelMax[3]};
  const _VEKZMATRIX3 forwardMetrics = setup->m_S, backwardMetrics = u;
  auto setForward = [&](VekEISFilterUCS* stage) {
    const int16_t st = stage->SetPixelMaxValueSrc(&pixelMax);
    return st == 0 ? stage->SetBGRMetrics(forwardMetrics) : st;
  };
  if (PlaceStage(&m_spUCS, new (std::nothrow) VekEISFilterUCS(), &state->m_ChainEnd, NoSetters, setForward) != 0)
    return -1;

  if (setup->m_bUSMActive) {
    // The forward conversion was just placed anew, so this local flag makes ConnectUSMAfter
    // rebuild its stages instead of keeping ones linked to the old source.
    uint8_t flag = 1;
    if (ConnectUSMAfter(&state->m_ChainEnd, &flag, setup->m_USMRadius, setup->m_USMFactor, -1, 0,
                        setup->m_USMThreshold) != 0)
      return -1;
  }
  if (setup->m_bFineActive) {
    const VekZObjContainer<VekEISFilterLABTransformLUT> table = m_spLABTransformLUT;
    auto set = [&table](VekEISFilterLABTransform* stage) { return stage->SetLUT(table); };
    if (PlaceStage(&m_spLABTransform, new (std::nothrow) VekEISFilterLABTransform(), &state->m_ChainEnd, NoSetters,
                   set) != 0)
      return -1;
  } else {
    ReleaseStage(&m_spLABTransform);
  }

  uint8_t rebuilt = 1;  // the stages before it were placed anew
  if (ConnectThreadIS(&state->m_ChainEnd, &rebuilt, &m_spThreadUCSIS, cut ? 1 : 0) != 0) return -1;
  // 32 lines keep both sides busy as well as the default 256 do, in an eighth of the memory.
  if (m_spThreadUCSIS.PeekContents() && m_spThreadUCSIS.PeekContents()->SetFIFOSize(kUCSThreadFIFOLines) != 0)
    return -1;
  auto setBackward = [&](VekEISFilterUCS* stage) {
    const int16_t st = stage->SetPixelMaxValue(pixelMax);
    return st == 0 ? stage->SetBGRMetrics(backwardMetrics) : st;
  };
  if (PlaceStage(&m_spUCS2, new (std::nothrow) VekEISFilterUCS(), &state->m_ChainEnd, NoSetters, setBackward) != 0)
    return -1;
  m_UCSMetricsLast[0] = u;
  m_UCSMetricsLast[1] = setup->m_S;
  // The end of the group is a new object, so whatever follows has to be linked again.
  state->m_bRebuild = 1;
  return 0;
}

// Chains two preprocess passes and the final mask stage. A change in one stage forces the stages
// behind it, so the final one is remade whenever anything is, and setting *rebuild in that branch
// alone reports every change.
int16_t VekEDevelopISManager::ConnectUSMAfter(VekZObjContainer<VekEImageServer>* chainEnd, uint8_t* rebuild,
                                              double radius, int32_t factor, int32_t adaptive1, int32_t adaptive2,
                                              int32_t threshold) {
  if (!chainEnd || !rebuild) return -1;
  _USMAFTER_PARAM& last = m_USMAfterParamLast;
  bool changed = !(m_spUSMAfterPreprocess.PeekContents() && VekEDevelopCompare::SameDouble(last.m_Radius, radius) &&
                   last.m_Adaptive1 == adaptive1 && last.m_Adaptive2 == adaptive2 && !*rebuild);
  // The pass number is captured by value because this parameter ends when the outer lambda
  // returns, while the inner one is called later. The other arguments belong to the enclosing
  // method and live long enough to be referenced.
  auto preprocess = [&](uint8_t pass) {
    return [&, pass](VekEISFilterGaussianPreprocess* stage) {
      const int16_t st = stage->SetForPSCompatible(radius, pass, 0.005);
      return st == 0 ? stage->SetAdoptive(adaptive1, adaptive2) : st;
    };
  };
  if (changed) {
    if (PlaceStage(&m_spUSMAfterPreprocess, new (std::nothrow) VekEISFilterGaussianPreprocess(), chainEnd,
                   preprocess(0), NoSetters) != 0)
      return -1;
  } else {
    *chainEnd = m_spUSMAfterPreprocess;
  }
  if (changed || !m_spUSMAfterMiddle.PeekContents() || *rebuild) {
    if (PlaceStage(&m_spUSMAfterMiddle, new (std::nothrow) VekEISFilterGaussianPreprocess(), chainEnd, preprocess(1),
                   NoSetters) != 0)
      return -1;
    changed = true;
  } else {
    *chainEnd = m_spUSMAfterMiddle;
  }
  // Factor and threshold matter to the last stage only. Moving the factor from 50 to 80 at the
  // same radius keeps both preprocess passes and remakes just this one.
  if (changed || !m_spUSMAfter.PeekContents() || *rebuild || last.m_Factor != factor ||
      last.m_Threshold != threshold) {
    auto set = [&](VekEISFilterGaussian* stage) { return stage->SetForPSCompatible(factor, threshold); };
    if (PlaceStage(&m_spUSMAfter, new (std::nothrow) VekEISFilterGaussian(), chainEnd, set, NoSetters) != 0) return -1;
    *rebuild = 1;
  } else {
    *chainEnd = m_spUSMAfter;
  }
  // The values are stored only after all three stages stand. Since last refers to the member
  // itself, storing them earlier would spoil the comparisons above.
  last.m_Radius = radius;
  last.m_Factor = factor;
  last.m_Adaptive1 = adaptive1;
  last.m_Adaptive2 = adaptive2;
  last.m_Threshold = threshold;
  return 0;
}

// Follows the same scheme as ConnectUSMAfter on its own members, with two preprocess passes ahead
// of the mask stage. The flag is an input of both passes, so a new flag remakes everything,
// whereas a new amount or threshold remakes only the last stage.
int16_t VekEDevelopISManager::ConnectUSM(VekZObjContainer<VekEImageServer>* chainEnd, uint8_t* rebuild, double radius,
                                         double amount, int32_t adaptive1, int32_t adaptive2, uint8_t flag,
                                         int32_t threshold) {
  if (!chainEnd || !rebuild) return -1;
  _GAUSSIAN_PARAM& last = m_GaussianParamLast;
  bool changed = !(m_spGaussianPreprocess.PeekContents() && VekEDevelopCompare::SameDouble(last.m_Radius, radius) &&
                   last.m_AdoptiveA == adaptive1 && last.m_AdoptiveB == adaptive2 && last.m_bInverse == flag && !*rebuild);
  auto preprocess = [&](uint8_t pass) {
    return [&, pass](VekEISFilterGaussianPreprocess* stage) {
      const int16_t st = stage->Set(radius, pass, -1, 0.005, 2.718281828459045, flag);
      return st == 0 ? stage->SetAdoptive(adaptive1, adaptive2) : st;
    };
  };
  if (changed) {
    if (PlaceStage(&m_spGaussianPreprocess, new (std::nothrow) VekEISFilterGaussianPreprocess(), chainEnd,
                   preprocess(0), NoSetters) != 0)
      return -1;
  } else {
    *chainEnd = m_spGaussianPreprocess;
  }
  if (changed || !m_spGaussian.PeekContents() || *rebuild) {
    if (PlaceStage(&m_spGaussian, new (std::nothrow) VekEISFilterGaussianPreprocess(), chainEnd, preprocess(1),
                   NoSetters) != 0)
      return -1;
    changed = true;
  } else {
    *chainEnd = m_spGaussian;
  }
  // The amount is a double and goes through SameDouble, while the integer threshold is compared
  // exactly. The changed flag covers a pass that was just remade.
  if (changed || !m_spUSM.PeekContents() || *rebuild || !VekEDevelopCompare::SameDouble(last.m_Amount, amount) ||
      last.m_ThresholdLevel != threshold) {
    auto set = [&](VekEISFilterGaussian* stage) { return stage->Set(amount, threshold); };
    if (PlaceStage(&m_spUSM, new (std::nothrow) VekEISFilterGaussian(), chainEnd, set, NoSetters) != 0) return -1;
    *rebuild = 1;
  } else {
    *chainEnd = m_spUSM;
  }
  last.m_Radius = radius;
  last.m_Amount = amount;
  last.m_AdoptiveA = adaptive1;
  last.m_AdoptiveB = adaptive2;
  last.m_bInverse = flag;
  last.m_ThresholdLevel = threshold;
  return 0;
}

/*
 * Develops raw mosaic lines into finished colour lines by pulling them through a chain of optional
 * stages. Open checks a copy of the parameter record, builds the level tables, opens the stages
 * the record asks for and prepares the colour matrix and output tables. GetLine or GetLine64 then
 * asks the last stage for one line; each stage fetches its input through a static adapter that
 * picks the nearest stage present before it, down to the caller's source function. Level tables,
 * raw gamma and colour conversion are applied inside the adapters, between stages. The stages
 * share the engine's line buffers and records, which live until Close.
 */
#include "VekFDevelop.h"

#include <cmath>
#include <cstring>
#include <new>

#include "VekFDevelopBV0.h"
#include "VekFDevelopDGC.h"
#include "VekFDevelopDefectVEK.h"
#include "VekFDevelopNR.h"
#include "VekFDevelopNoiseCut.h"
#include "VekFDevelopRD.h"
#include "VekFDevelopRS.h"
#include "VekFDevelopRefine.h"
#include "VekFDevelopSimple.h"
#include "VekFDevelopSmartSharp.h"
#include "VekFDevelopST.h"
#include "VekFDevelopTMC.h"
#include "VekFSharp.h"
#include "VekZColor.h"
#include "VekZMath.h"

namespace {

// The white level between the stages. Tables for colour words run from 0 to 4087, so words above
// it are held at white before a lookup.
constexpr int32_t kWhite = 4087;

// A double truncated toward zero and limited to lo..hi (NaN gives lo).
inline int32_t EngineTruncLimit(double v, int32_t lo, int32_t hi) {
  // The comparison is written so that NaN fails it and gives lo. Both limits are tested before the
  // cast, because casting a double outside the int32_t range is undefined.
  if (!(v > lo)) return lo;
  if (v >= hi) return hi;
  return static_cast<int32_t>(v);
}

// floor(v) limited to lo..hi (NaN gives lo).
inline int32_t EngineFloorLimit(double v, int32_t lo, int32_t hi) { return EngineTruncLimit(std::floor(v), lo, hi); }

inline int64_t EngineLimit64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// The adapters get the engine itself as context, apart from GetLineFunc_RefineLoop, which gets a
// RefineContext.
inline VekFDevelop* Engine(void* context) { return static_cast<VekFDevelop*>(context); }

}  // namespace

// The records handed to the stages' Open; kept for the pass, as some stages keep the pointer.
struct VekFDevelop::StageRecords {
  _VekFDevelopDefectVEKParam defects;
  _VekFDevelopRSParam rs{};
  _VekFSharpParam rawSharp{};
  _VekFDevelopRDParam rd{};
  _VekFDevelopBV0Param bv0{};
  uint8_t rdDir[256] = {};
  int32_t bv0Dir[64] = {};
  _VekFDevelopNRParam nr{};
  _VekFNoiseCutParam noiseCut{};
  _VekFSharpParam sharp{};
  _VekFSmartSharpParam smartSharp{};
  _VekFDevelopDGCParam dgc{};
};

// Rows are the input colours, columns are Y, Cb and Cr. The first column sums to 1 and the other
// two to 0, so a grey keeps its value as Y and has no chroma.
const double (&VekFDevelop::YCCTable())[3][3] {
  static const double table[3][3] = {
      {0.114, 0.5, -0.08131},       // blue
      {0.587, -0.33126, -0.41869},  // green
      {0.299, -0.16874, 0.5},       // red
  };
  return table;
}

VekFDevelop::VekFDevelop() = default;

VekFDevelop::~VekFDevelop() { Close(); }

// Tells whether a factor is neutral, so that its stage or gamma can be left out. The tolerance is
// used without its sign and both ends of the range count as one.
bool VekFDevelop::IsOne(double v) {
  const double a = VekZMath::m_allowance < 0 ? -VekZMath::m_allowance : VekZMath::m_allowance;
  return v >= 1 - a && v <= 1 + a;
}

int16_t VekFDevelop::Init(_VekFInfo* info) {
  if (info != nullptr) {
    info->scan = 1;
    info->param_bytes = static_cast<int32_t>(sizeof(_VekFDevelopParam));
  }
  VekZColor::Init();
  m_DefectParam = nullptr;
  return 0;
}

int16_t VekFDevelop::IsSupportedPixelBits(int32_t bits) { return bits == 48 ? 0 : VEKF_ERR_PIXEL_BITS; }

uint8_t VekFDevelop::IsPixelConvert() { return 0; }

int16_t VekFDevelop::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) {
  return Open(src, dst, func, param, nullptr, nullptr);
}

// Runs before any table or stage is made. The counts come first because the loops here and in the
// table builders index fixed arrays with them.
int16_t VekFDevelop::CheckRecord() const {
  const _VekFDevelopParam& p = m_Param;
  if (p.point_count < 0 || p.point_count > _VekFDevelopParam::kMaxPoints) return -1;
  if (p.matrix_count < 0 || p.matrix_count > _VekFDevelopParam::kMaxMatrices) return -1;
  // Binning works on whole mosaic cells, so the factor is 1 or an even number: 2 and 4 pass, 3 is
  // refused.
  if (p.half_resolution < 1 || (p.half_resolution > 1 && (p.half_resolution & 1) != 0)) return -1;
  // The gamma converters take positive, finite exponents.
  for (double g : {p.raw_gamma, p.color_gamma, p.output_gamma[0], p.output_gamma[1], p.output_gamma[2]})
    if (!(g > 0) || !std::isfinite(g) || !std::isfinite(1 / g)) return -1;
  if (p.nonlinear.HasCurves()) return 0;
  // The point path: every pair's x within 0..65536, the two pairs before the extension apart.
  for (int32_t c = 0; c < 3; ++c) {
    int64_t xs[_VekFDevelopParam::kMaxPoints + 2];
    int32_t n = 0;
    xs[n++] = p.black_level[c];
    if (p.point_count == 0) {
      xs[n++] = p.white_level[c];
    } else {
      // Point positions are given on the 0..4087 scale and stretched to the colour's white level:
      // with a white level of 16348, x = 1000 lands on 4000.
      for (int32_t j = 0; j < p.point_count; ++j) xs[n++] = int64_t{p.white_level[c]} * p.points[c][j].x / kWhite;
    }
    for (int32_t j = 0; j < n; ++j)
      if (xs[j] < 0 || xs[j] > 65536) return -1;
    // BuildPointTables divides by the distance between these two positions to extend the last
    // segment.
    if (xs[n - 1] == xs[n - 2]) return -1;
  }
  return 0;
}

// Builds one table per colour from a polyline that starts at (black level, 0), passes through the
// white level or the given points, and runs on to the end of the 16-bit range. CheckRecord must
// have accepted the record.
void VekFDevelop::BuildPointTables() {
  const _VekFDevelopParam& p = m_Param;
  for (int32_t c = 0; c < 3; ++c) {
    uint16_t* t = m_LevelTable[c].GetPtr();
    std::memset(t, 0, sizeof(uint16_t) * kTableEntries);
    int64_t xs[_VekFDevelopParam::kMaxPoints + 3], ys[_VekFDevelopParam::kMaxPoints + 3];
    int32_t n = 0;
    xs[n] = p.black_level[c];
    ys[n++] = 0;
    if (p.point_count == 0) {
      xs[n] = p.white_level[c];
      ys[n++] = kWhite;
    } else {
      for (int32_t j = 0; j < p.point_count; ++j) {
        xs[n] = int64_t{p.white_level[c]} * p.points[c][j].x / kWhite;
        ys[n++] = p.points[c][j].y;
      }
    }
    const int64_t xa = xs[n - 2], ya = ys[n - 2], xb = xs[n - 1], yb = ys[n - 1];
    xs[n] = 65536;
    // The last segment is extended at its own slope. With black at 0 and white at 8174, the value
    // at 65536 is 65536 x 4087 / 8174 = 32768.
    ys[n++] = ya + (65536 - xa) * (yb - ya) / (xb - xa);
    int64_t x0 = 0, y0 = 0;
    // The walk starts at (0, 0), so the words up to the black level become 0. A pair that does not
    // lie to the right of the one before fills nothing, but still becomes the start of the next
    // segment.
    for (int32_t j = 0; j < n; ++j) {
      const int64_t x1 = xs[j], y1 = ys[j];
      if (x1 > x0) {
        for (int64_t k = 0; k < x1 - x0; ++k) {
          const double v = std::trunc(static_cast<double>(k) * static_cast<double>(y1 - y0) /
                                          static_cast<double>(x1 - x0) +
                                      static_cast<double>(y0));
          t[x0 + k] = static_cast<uint16_t>(v < 0 ? 0 : v >= 65536 ? 65535 : v);
        }
      }
      x0 = x1;
      y0 = y1;
    }
  }
  // All three colours share one ceiling: the lowest value that any of them reaches at its
  // saturation level. At saturation each colour then reads the same word, which keeps blown areas
  // from taking on a tint. If one of the saturation levels is not given, the ceiling is white.
  int32_t limit = kWhite;
  if (p.saturation[0] >= 1 && p.saturation[1] >= 1 && p.saturation[2] >= 1) {
    limit = 65535;
    for (int32_t c = 0; c < 3; ++c) {
      const int32_t at = p.saturation[c] > 65535 ? 65535 : p.saturation[c];
      if (m_LevelTable[c][at] < limit) limit = m_LevelTable[c][at];
    }
  }
  for (int32_t c = 0; c < 3; ++c) {
    uint16_t* t = m_LevelTable[c].GetPtr();
    for (int32_t i = 0; i < kTableEntries; ++i)
      if (t[i] > limit) t[i] = static_cast<uint16_t>(limit);
  }
}

// The variant for records with curves. Words are divided by the saturation level w before the
// curve and multiplied by it afterwards, and s then maps w to 4087 times the brightness. With w =
// 8174, brightness 1 and a straight curve, s is 0.5 and a word of 2000 becomes about 1000. Only
// blue and red have a gain of their own.
void VekFDevelop::BuildCurveTables() {
  const _VekFDevelopParam& p = m_Param;
  const double w = p.saturation[0] < 1 ? kWhite : p.saturation[0];
  const VekZCnvPolyLine* curves[3] = {&p.nonlinear.m_LineB, &p.nonlinear.m_LineG, &p.nonlinear.m_LineR};
  const double s = kWhite * p.brightness / w;
  const double scale[3] = {s * p.blue_gain, s, s * p.red_gain};
  auto result = [&](int32_t c, double v) { return w * curves[c]->Convert(v / w, 0); };
  auto clamp = [](double v) { return EngineTruncLimit(v, 0, 65535); };
  int32_t limit = 65535;
  for (int32_t c = 0; c < 3; ++c) {
    // As in the point tables, the lowest of the three results at saturation is the common ceiling.
    const int32_t v = clamp(scale[c] * result(c, w));
    if (v < limit) limit = v;
  }
  for (int32_t c = 0; c < 3; ++c) {
    uint16_t* t = m_LevelTable[c].GetPtr();
    bool reached = false;
    for (int32_t i = 0; i < kTableEntries; ++i) {
      // Once a colour has reached the ceiling it stays there for the rest of the table, even if
      // its curve falls again further up.
      if (!reached) {
        const int32_t v = clamp(scale[c] * result(c, i));
        if (v >= limit) reached = true;
        t[i] = static_cast<uint16_t>(reached ? limit : v);
      } else {
        t[i] = static_cast<uint16_t>(limit);
      }
    }
  }
}

int16_t VekFDevelop::OpenStage(StageSlot& slot, VekFBase* stage, const char* name, const _VekFImageInfo& src,
                               VekFGetLineFunc func, void* param, bool initialised) {
  if (stage == nullptr) return -1;
  // The slot takes ownership before anything can fail, so a stage that does not open is still
  // deleted by Close. A stage the caller has already placed in the slot must not be reset to
  // itself, since that would delete it.
  if (slot.stage.get() != stage) slot.stage.reset(stage);
  slot.name = name;
  // Callers that needed Init earlier, to fill in a default record, pass initialised and so avoid a
  // second Init.
  int16_t status = initialised ? 0 : stage->Init(nullptr);
  if (status != 0) return status;
  // The observer hears of the stage before it opens, and a status other than 0 from it stops the
  // build.
  if (m_Observer != nullptr) {
    status = m_Observer->OnStageOpen(name, src, func, param);
    if (status != 0) return status;
  }
  return stage->Open(&src, nullptr, func, param);
}

// An empty slot is passed over, so Close can run more than once or on a chain that was only partly
// built. The name is cleared last because the observer is told of the deletion by name.
void VekFDevelop::DeleteStage(StageSlot& slot) {
  if (!slot) return;
  slot.stage->Close();
  slot.stage->End();
  slot.stage.reset();
  if (m_Observer != nullptr) m_Observer->OnStageDeleted(slot.name);
  slot.name = nullptr;
}

// Opens the stages roughly in the order pixels pass them, each with the adapter that supplies its
// input. An adapter looks at the slots when a line is pulled, so a stage left out here is simply
// skipped. On failure the slots made so far stay filled; Open then calls End to clear them.
int16_t VekFDevelop::BuildChain() {
  const _VekFDevelopParam& p = m_Param;
  m_MeasuresSkipped = false;
  StageRecords& rec = *m_Records;
  // Stages ahead of the binning see the full sensor line: with half_resolution 2 and an output
  // width of 3000 they are opened for 6000. The later ones work at the output width, on 112-bit
  // demosaic pixels or 64-bit colour pixels.
  _VekFImageInfo rawSide = m_SrcInfo;
  rawSide.width = m_SrcInfo.width * p.half_resolution;
  rawSide.height = m_SrcInfo.height * p.half_resolution;
  _VekFImageInfo info112 = m_SrcInfo;
  info112.bits = 112;
  _VekFImageInfo info64 = m_SrcInfo;
  info64.bits = 64;
  int16_t status;

  // 1: leakage.
  if (p.tmc.fact > 0) {
    status = OpenStage(m_TMC, new (std::nothrow) VekFDevelopTMC, "VekFDevelopTMC", rawSide, &GetLineFunc_ReadRawData,
                       &m_Param.tmc);
    if (status != 0) return status;
  }
  // 2: defects, calibrated or by table.
  if (m_DefectParam != nullptr) {
    // This stage's Open takes the camera header as an extra argument, so OpenStage does not fit
    // and its steps, including the call to the observer, are repeated here.
    auto* defect = new (std::nothrow) VekFDevelopDefect;
    m_Defect.stage.reset(defect);
    m_Defect.name = "VekFDevelopDefect";
    if (defect == nullptr) return -1;
    status = defect->Init(nullptr);
    if (status == 0 && m_Observer != nullptr)
      status = m_Observer->OnStageOpen("VekFDevelopDefect", rawSide, &GetLineFunc_TMC, m_DefectParam);
    if (status == 0)
      status = defect->Open(&rawSide, nullptr, &GetLineFunc_TMC, m_DefectParam,
                            m_HeaderGiven ? &m_KyoceraHeader : nullptr);
    if (status != 0) return status;
  } else if (p.pixel_defects.GetCount() > 0) {
    rec.defects.defects = p.pixel_defects;
    rec.defects.defects.MakeUpLineTbl();
    status = OpenStage(m_Defect, new (std::nothrow) VekFDevelopDefectVEK, "VekFDevelopDefectVEK", rawSide,
                       &GetLineFunc_TMC, &rec.defects);
    if (status != 0) return status;
  }
  // 3: shading.
  if (p.shading.blue_count > 1 || p.shading.green_count > 1 || p.shading.red_count > 1) {
    status = OpenStage(m_ST, new (std::nothrow) VekFDevelopST, "VekFDevelopST", m_SrcInfo, &GetLineFunc_Defect,
                       &m_Param.shading);
    if (status != 0) return status;
  }
  // 4: lateral colour.
  if (!IsOne(p.red_scale) || !IsOne(p.blue_scale)) {
    VekFDevelopRS::MakeDefaultParamStatic(&rec.rs);
    rec.rs.red_scale = p.red_scale;
    rec.rs.blue_scale = p.blue_scale;
    status = OpenStage(m_RS, new (std::nothrow) VekFDevelopRS, "VekFDevelopRS", m_SrcInfo, &GetLineFunc_ST, &rec.rs);
    if (status != 0) return status;
  }
  // 5: raw sharpening.
  if (p.raw_sharp > 0) {
    // The stage has to exist and be initialised before it can fill in its default record. It goes
    // into the slot at once, so the early returns below do not leak it.
    auto* sharp = new (std::nothrow) VekFSharp;
    m_RawSharp.stage.reset(sharp);
    m_RawSharp.name = "VekFSharp";
    if (sharp == nullptr) return -1;
    status = sharp->Init(nullptr);
    if (status == 0) status = sharp->MakeDefaultParam(&rec.rawSharp);
    if (status != 0) return status;
    rec.rawSharp.strength = p.raw_sharp;
    rec.rawSharp.sharpen = 1;
    rec.rawSharp.thin_sharpen = 0;
    rec.rawSharp.fixed_size = 3;
    status = OpenStage(m_RawSharp, sharp, "VekFSharp", m_SrcInfo, &GetLineFunc_Resample, &rec.rawSharp, true);
    if (status != 0) return status;
  }
  // 6 and 7: demosaic, then its direction stage.
  if (p.develop_method == 3) {
    // Method 3 reads the sharpened raw lines directly and has no direction stage; the other
    // methods pull their 112-bit input from one.
    status = OpenStage(m_Develop, new (std::nothrow) VekFDevelopNN, "VekFDevelopNN", m_SrcInfo, &GetLineFunc_SharpData,
                       nullptr);
    if (status != 0) return status;
  } else {
    // Method 0 takes VekFDevelopRD and 4 takes VekFDevelopBV0; the remaining numbers fall through
    // to the bilinear fill.
    if (p.develop_method == 0) {
      rec.rd = _VekFDevelopRDParam{};
      rec.rd.rd_level = p.rd_level;
      rec.rd.color_diff_scale = p.color_diff_scale;
      status = OpenStage(m_Develop, new (std::nothrow) VekFDevelopRD, "VekFDevelopRD", info112,
                         &GetLineFunc_DevelopDIR, &rec.rd);
    } else if (p.develop_method == 4) {
      rec.bv0 = _VekFDevelopBV0Param{200, 0};
      rec.bv0.rd_level = p.rd_level;
      rec.bv0.develop_nr_level = p.develop_nr_level;
      status = OpenStage(m_Develop, new (std::nothrow) VekFDevelopBV0, "VekFDevelopBV0", info112,
                         &GetLineFunc_DevelopDIR, &rec.bv0);
    } else {
      auto* bl = new (std::nothrow) VekFDevelopBL;
      if (bl != nullptr) bl->m_innerForm = m_BLInnerForm;
      status = OpenStage(m_Develop, bl, "VekFDevelopBL", info112, &GetLineFunc_DevelopDIR, nullptr);
    }
    if (status != 0) return status;
    if (p.develop_method == 4) {
      std::memset(rec.bv0Dir, 0, sizeof rec.bv0Dir);
      rec.bv0Dir[0] = p.avg_level;
      status = OpenStage(m_DevelopDIR, new (std::nothrow) VekFDevelopBV0_DIR, "VekFDevelopBV0_DIR", m_SrcInfo,
                         &GetLineFunc_SharpData, rec.bv0Dir);
    } else {
      std::memset(rec.rdDir, 0, sizeof rec.rdDir);
      auto* dir = new (std::nothrow) VekFDevelopRD_DIR;
      // The bilinear fill reads only the raw samples of the direction stage's pixels, and
      // passes its measures on only to the refine stages, the zipper reduction and the
      // measures' diagnostic picture: without those, the direction stage leaves them unmeasured.
      if (dir != nullptr && m_SkipUnreadMeasures && p.develop_method != 0 && p.refine_count <= 0 &&
          p.nr_level == 0 && p.diag_mode != 2)
        dir->m_rawPixelsOnly = true;
      // Tells the rest of the engine that the measures in the demosaic's pixels are not filled. It
      // is cleared at the start of the build, because this is the only branch that can set it.
      m_MeasuresSkipped = dir != nullptr && dir->m_rawPixelsOnly;
      status = OpenStage(m_DevelopDIR, dir, "VekFDevelopRD_DIR", m_SrcInfo, &GetLineFunc_SharpData, rec.rdDir);
    }
    if (status != 0) return status;
  }
  // 8: refine stages.
  if (p.refine_count > 0) {
    const int32_t count = p.refine_count > kMaxRefine ? kMaxRefine : p.refine_count;
    for (int32_t k = 0; k < count; ++k) {
      // The refine stages share one input function, so each needs a context that says which one is
      // asking. Stage 0 lies nearest the output and the last one pulls from the demosaic. The
      // count is raised before the stage opens.
      m_RefineContext[k] = RefineContext{this, k};
      m_RefineCount = k + 1;
      status = OpenStage(m_Refine[k], new (std::nothrow) VekFDevelopRefine, "VekFDevelopRefine", info112,
                         &GetLineFunc_RefineLoop, nullptr);
      if (status != 0) {
        // The refine stages are taken down here and the count is zeroed, so no adapter can reach a
        // stage that failed to open.
        for (int32_t j = 0; j <= k; ++j) DeleteStage(m_Refine[j]);
        m_RefineCount = 0;
        return status;
      }
    }
  }
  // 9: zipper noise reduction.
  if (p.nr_level != 0) {
    auto* nr = new (std::nothrow) VekFDevelopNR;
    m_NR.stage.reset(nr);
    m_NR.name = "VekFDevelopNR";
    if (nr == nullptr) return -1;
    status = nr->Init(nullptr);
    if (status == 0) status = nr->MakeDefaultParam(&rec.nr);
    if (status != 0) return status;
    rec.nr.method = p.nr_level;
    status = OpenStage(m_NR, nr, "VekFDevelopNR", info112, &GetLineFunc_Refine, &rec.nr, true);
    if (status != 0) return status;
  }
  // 10: separable smoothing.
  if (p.ol_noise_cut != 0) {
    status = OpenStage(m_OLNoiseCut, new (std::nothrow) VekFDevelopOLNoiseCut, "VekFDevelopOLNoiseCut", info64,
                       &GetLineFunc_NR, nullptr);
    if (status != 0) return status;
  }
  // 11: noise cut.
  if (p.noise_cut[0] >= 1) {
    // The defaults go in first, because the copy that follows covers only the leading part of the
    // record, as many bytes as p.noise_cut holds.
    VekFNoiseCut::MakeDefaultParamStatic(&rec.noiseCut);
    std::memcpy(&rec.noiseCut, p.noise_cut, sizeof p.noise_cut);
    status = OpenStage(m_NoiseCut, new (std::nothrow) VekFNoiseCut, "VekFNoiseCut", info64, &GetLineFunc_OLNoiseCut,
                       &rec.noiseCut);
    if (status != 0) return status;
  }
  // 12: chroma clean-up on the 64-bit colour lines.
  if (p.color_correct != 0) {
    status = OpenStage(m_CC, new (std::nothrow) VekFDevelopCC, "VekFDevelopCC", info64, &GetLineFunc_NoiseCut,
                       nullptr);
    if (status != 0) return status;
  }
  // 13: blurring or sharpening after the colour stage.
  m_UseYCC = 0;
  if (p.sharp_amount != 0) {
    _VekFImageInfo sharpInfo = info64;
    sharpInfo.alpha = p.sharp_ycc != 0 ? 5 : 0;
    // The sign of the amount picks the work: a positive one with a minimum level uses
    // VekFSmartSharp, another positive one uses VekFSharp to sharpen, and a negative one uses
    // VekFSharp to blur. An amount of -40 blurs with strength 40.
    if (p.sharp_amount > 0 && p.sharp_min_level >= 0) {
      VekFSmartSharp::MakeDefaultParamStatic(&rec.smartSharp);
      rec.smartSharp = _VekFSmartSharpParam{p.sharp_amount,    p.sharp_size,     p.sharp_min_level,
                                            p.sharp_max_level, p.sharp_extra[0], p.sharp_extra[1],
                                            p.sharp_extra[2],  p.sharp_extra[3], p.sharp_extra[4]};
      status = OpenStage(m_Sharp, new (std::nothrow) VekFSmartSharp, "VekFSmartSharp", sharpInfo, &GetLineFunc_CC,
                         &rec.smartSharp);
    } else {
      auto* sharp = new (std::nothrow) VekFSharp;
      m_Sharp.stage.reset(sharp);
      m_Sharp.name = "VekFSharp";
      if (sharp == nullptr) return -1;
      status = sharp->Init(nullptr);
      if (status == 0) status = sharp->MakeDefaultParam(&rec.sharp);
      if (status != 0) return status;
      if (p.sharp_amount < 0) {
        rec.sharp.strength = -p.sharp_amount;
        rec.sharp.sharpen = 0;
        rec.sharp.thin_blur = 0;
        rec.sharp.fixed_size = 3;
      } else {
        rec.sharp.strength = p.sharp_amount;
        rec.sharp.sharpen = 1;
        rec.sharp.thin_sharpen = 0;
        rec.sharp.fixed_size = p.sharp_size;
      }
      status = OpenStage(m_Sharp, sharp, "VekFSharp", sharpInfo, &GetLineFunc_CC, &rec.sharp, true);
    }
    if (status != 0) return status;
    m_UseYCC = p.sharp_ycc;
  }
  // 14 and 15: dot gain and average, both made and initialised before either opens.
  if (p.dot_gain_on != 0) {
    auto* dgc = new (std::nothrow) VekFDevelopDGC;
    m_DGC.stage.reset(dgc);
    m_DGC.name = "VekFDevelopDGC";
    auto* avgc = new (std::nothrow) VekFDevelopAVGC;
    m_AVGC.stage.reset(avgc);
    m_AVGC.name = "VekFDevelopAVGC";
    if (dgc == nullptr || avgc == nullptr) return -1;
    status = dgc->Init(nullptr);
    if (status == 0) status = avgc->Init(nullptr);
    if (status == 0) status = dgc->MakeDefaultParam(&rec.dgc);
    if (status != 0) return status;
    rec.dgc.strength = p.dot_gain;
    status = OpenStage(m_DGC, dgc, "VekFDevelopDGC", info64, &GetLineFunc_AfterSharp, &rec.dgc, true);
    if (status != 0) return status;
    _VekFImageInfo info80 = m_SrcInfo;
    // VekFDevelopAVGC reads 80-bit pixels from the dot gain stage and delivers the 64-bit line
    // that FetchColourLine asks for.
    info80.bits = 80;
    status = OpenStage(m_AVGC, avgc, "VekFDevelopAVGC", info80, &GetLineFunc_DGC, nullptr, true);
    if (status != 0) return status;
  }
  return 0;
}

// Prepares a whole pass. The parameter record is copied, so the caller may change its own
// afterwards, while the defect record is kept by pointer. The tables come before the chain and the
// line buffers last; from the stage records on, a failure goes through End, which releases what
// was already made.
int16_t VekFDevelop::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param,
                          _VekFDevelopDefectParam* defect, const _VekFDevelopKyoceraHeader* header) {
  if (src == nullptr) return -1;
  if (src->kind != 0) return VEKF_ERR_RECORD_KIND;
  int16_t status = IsSupportedPixelBits(src->bits);
  if (status != 0) return status;
  if (param != nullptr)
    m_Param = *static_cast<const _VekFDevelopParam*>(param);
  else
    MakeDefaultParamStatic(&m_Param);
  if (CheckRecord() != 0 || src->width < 1) return -1;
  m_DefectParam = defect;
  if (header != nullptr) {
    std::memcpy(&m_KyoceraHeader, header, sizeof m_KyoceraHeader);
    m_HeaderGiven = true;
  }
  m_SrcInfo = *src;
  m_SrcInfo.bits = 48;
  m_SrcFunc = func;
  if (dst != nullptr) *dst = *src;
  m_LineCount = 0;
  m_RefineCount = 0;

  for (auto& table : m_LevelTable)
    if (table.Alloc(kTableEntries) == nullptr) return -10003;
  if (m_Param.nonlinear.HasCurves())
    BuildCurveTables();
  else
    BuildPointTables();

  // The gamma tables are set up only when the exponent differs from 1, so the flags must be tested
  // before the tables are read.
  m_UseRawGamma = IsOne(m_Param.raw_gamma) ? 0 : 1;
  if (m_UseRawGamma)
    m_RawGamma.Init(m_Param.raw_gamma, m_Param.raw_gamma, m_Param.raw_gamma, 255, 255, 255, 0);
  m_UseColorGamma = IsOne(m_Param.color_gamma) ? 0 : 1;
  if (m_UseColorGamma)
    m_ColorGamma.Init(m_Param.color_gamma, m_Param.color_gamma, m_Param.color_gamma, 255, 255, 255, 0);

  m_Records.reset(new (std::nothrow) StageRecords);
  if (m_Records == nullptr) {
    End();
    return -10003;
  }
  status = BuildChain();
  if (status != 0) {
    End();
    return status;
  }

  // The fixed-point colour matrix, when one matrix runs without colour gamma.
  if (m_Param.matrix_count == 1 && !m_UseColorGamma) {
    // Matrix factors become whole numbers in units of 1/8192: 1.5 is stored as 12288. When Y Cb Cr
    // is wanted, the matrix is multiplied by the YCC table here, so ColorStage does both
    // conversions in one step per pixel.
    const VekZMatrix3& m = m_Param.matrices[0];
    const double(&ycc)[3][3] = YCCTable();
    for (int32_t i = 0; i < 3; ++i)
      for (int32_t j = 0; j < 3; ++j) {
        double c = 0;
        if (m_UseYCC) {
          for (int32_t k = 0; k < 3; ++k) c += m.At(3 * i + k) * ycc[k][j];
        } else {
          c = m.At(3 * i + j);
        }
        const double k = std::floor(8192 * c + 0.5);
        // The range is tested before the cast, and a NaN ends up as INT32_MIN.
        m_Fixed[i][j] = !(k > INT32_MIN) ? INT32_MIN : k >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(k);
      }
  }

  // Output conversion.
  const double* g = m_Param.output_gamma;
  status = m_To24.Init(g[0], g[1], g[2], 255, 255, 255, 0);
  for (int32_t c = 0; c < 3 && status == 0; ++c) {
    // The table has 4088 entries, one for each word from 0 to 4087. Without a gamma table the
    // words are scaled in a straight line: 2000 gives 2000 x 65535 / 4087 = 32069.98, rounded to
    // 32070.
    status = m_To64[c].SetGammaScale(1 / g[c], 0, kWhite, 0, 65535, 4088);
    if (status != 0) break;
    for (int32_t x = 0; x <= kWhite; ++x) {
      double v;
      if (m_To64[c].m_table != nullptr)
        v = m_To64[c].m_table[x] * 65535.0 / 65535.0;
      else
        v = x * 65535.0 / kWhite;
      m_To64Tbl[c][x] = static_cast<uint16_t>(EngineFloorLimit(v + 0.5, 0, 65535));
    }
    // The ends are pinned so that rounding cannot move them. GetLine64 relies on this: its
    // word-by-word form reads both ends from the table, while its pixel form writes 0 and 65535
    // directly.
    m_To64Tbl[c][0] = 0;
    m_To64Tbl[c][kWhite] = 65535;
  }
  if (status != 0) {
    End();
    return status;
  }

  const int32_t w = m_SrcInfo.width;
  // The unbinned width is multiplied out in 64 bits and checked before it is narrowed for the
  // allocation. m_RawLine needs that full width, the other buffers only the output width.
  const int64_t rawWidth = int64_t{w} * m_Param.half_resolution;
  if (rawWidth > INT32_MAX || m_Line64.Alloc(w) == nullptr || m_PixelLine.Alloc(w) == nullptr ||
      m_Line48.Alloc(w) == nullptr || m_RawLine.Alloc(static_cast<int32_t>(rawWidth)) == nullptr) {
    End();
    return -10003;
  }
  // GetLineFunc_NR fills only b, g and r, so without this the a words would start out undefined.
  std::memset(m_Line64.GetPtr(), 0, sizeof(_VEKZPIXEL64) * w);
  return 0;
}

// Runs from the destructor, from End and after a failed Open, so each step also accepts what was
// never made. The stages go before the records, because some of them hold pointers into those.
int16_t VekFDevelop::Close() {
  for (auto& table : m_LevelTable) table.DeleteFunc();
  DeleteStage(m_RawSharp);
  DeleteStage(m_TMC);
  DeleteStage(m_Defect);
  DeleteStage(m_ST);
  DeleteStage(m_RS);
  DeleteStage(m_DevelopDIR);
  DeleteStage(m_Develop);
  for (int32_t k = 0; k < kMaxRefine; ++k) DeleteStage(m_Refine[k]);
  DeleteStage(m_NR);
  DeleteStage(m_CC);
  DeleteStage(m_Sharp);
  DeleteStage(m_OLNoiseCut);
  DeleteStage(m_NoiseCut);
  DeleteStage(m_DGC);
  DeleteStage(m_AVGC);
  m_RefineCount = 0;
  m_Line64.DeleteFunc();
  m_PixelLine.DeleteFunc();
  m_Line48.DeleteFunc();
  m_RawLine.DeleteFunc();
  m_Records.reset();
  return 0;
}

int16_t VekFDevelop::End() { return Close(); }

// Measures the lateral colour scales with a temporary VekFDevelopRS and needs no open chain. The
// scales reach the caller's record only on success; otherwise the record keeps its old ones.
int16_t VekFDevelop::Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void* param,
                          int32_t option) {
  if (param == nullptr) return -1;
  auto* record = static_cast<_VekFDevelopParam*>(param);
  // This replaces the engine's own record, which the line functions read as well, so a scan
  // belongs before Open and not in the middle of a pass.
  m_Param = *record;
  std::unique_ptr<VekFDevelopRS> stage(new (std::nothrow) VekFDevelopRS);
  if (stage == nullptr) return -10003;
  stage->Init(nullptr);
  _VekFDevelopRSParam local{};
  stage->MakeDefaultParam(&local);
  const int16_t status = stage->Scan(src, func, context, &local, option);
  if (status == 0) {
    record->red_scale = local.red_scale;
    record->blue_scale = local.blue_scale;
  }
  stage->Close();
  stage->End();
  return status;
}

// Uses a stage of its own and leaves the engine's members alone. The stage is closed and ended
// whether or not Init or Scan succeeded.
int16_t VekFDevelop::ScanDefect(const _VekFImageInfo* src, VekFGetLineFunc func, void* context,
                                _VekFDevelopDefectParam* defect, int32_t pass,
                                const _VekFDevelopKyoceraHeader* header) {
  std::unique_ptr<VekFDevelopDefect> stage(new (std::nothrow) VekFDevelopDefect);
  if (stage == nullptr) return -10003;
  int16_t status = stage->Init(nullptr);
  if (status == 0) status = stage->Scan(src, func, context, defect, pass, header);
  stage->Close();
  stage->End();
  return status;
}

// ---- Pixel arithmetic between the stages -------------------------------------------------

void VekFDevelop::ApplyLevels(_VEKZPIXEL48* line, int32_t count) const {
  const uint16_t* tb = m_LevelTable[0].GetPtr();
  const uint16_t* tg = m_LevelTable[1].GetPtr();
  const uint16_t* tr = m_LevelTable[2].GetPtr();
  for (int32_t x = 0; x < count; ++x) {
    line[x].b = tb[line[x].b];
    line[x].g = tg[line[x].g];
    line[x].r = tr[line[x].r];
  }
}

void VekFDevelop::ApplyRawGamma(_VEKZPIXEL48* line, int32_t count) const {
  if (!m_UseRawGamma) return;
  for (int32_t x = 0; x < count; ++x) {
    // Words above white are replaced before the lookup. The level tables can deliver them, since
    // their ceiling may lie above 4087.
    line[x].b = line[x].b > kWhite ? kWhite : m_RawGamma.m_Tbl[0][line[x].b];
    line[x].g = line[x].g > kWhite ? kWhite : m_RawGamma.m_Tbl[1][line[x].g];
    line[x].r = line[x].r > kWhite ? kWhite : m_RawGamma.m_Tbl[2][line[x].r];
  }
}

// Converts a line in place, in one of two ways: whole-number arithmetic for a single matrix
// without colour gamma, floating point for the rest. With m_UseYCC the pixel leaves with Y in both
// a and b, Cb in g and Cr in r.
void VekFDevelop::ColorStage(_VEKZPIXEL64* px, int32_t count) const {
  const int32_t n = m_Param.matrix_count;
  const bool average = m_AVGC.stage != nullptr;
  if (n == 1 && !m_UseColorGamma) {
    const int32_t(&k)[3][3] = m_Fixed;
    for (int32_t x = 0; x < count; ++x) {
      const int64_t b = px[x].b, g = px[x].g, r = px[x].r;
      int64_t a[3];
      // The sums are formed in 64 bits, and the division undoes the 8192 scale, cutting toward
      // zero. A factor of 8192 therefore returns the word unchanged.
      for (int32_t j = 0; j < 3; ++j) a[j] = (b * k[0][j] + g * k[1][j] + r * k[2][j]) / 8192;
      if (m_UseYCC) {
        px[x].b = px[x].a = static_cast<uint16_t>(EngineLimit64(a[0], 0, 65535));
        // Chroma can be negative, so it is stored as a signed 16-bit value inside the unsigned
        // word; FromYCC reads it back the same way.
        px[x].g = static_cast<uint16_t>(static_cast<int16_t>(EngineLimit64(a[1], -32768, 32767)));
        px[x].r = static_cast<uint16_t>(static_cast<int16_t>(EngineLimit64(a[2], -32768, 32767)));
      } else {
        px[x].b = static_cast<uint16_t>(EngineLimit64(a[0], 0, 65535));
        px[x].g = static_cast<uint16_t>(EngineLimit64(a[1], 0, 65535));
        px[x].r = static_cast<uint16_t>(EngineLimit64(a[2], 0, 65535));
        // The luminance word for the average stage, with weights 1, 6 and 3 over 10, so white
        // stays white: 40870 / 10 = 4087.
        if (average) px[x].a = static_cast<uint16_t>((uint32_t{px[x].b} + 6u * px[x].g + 3u * px[x].r) / 10u);
      }
    }
    return;
  }
  // Without a matrix, colour gamma, Y Cb Cr or luminance word the floating path changes nothing.
  if (n == 0 && !m_UseColorGamma && !m_UseYCC && !average) return;
  for (int32_t x = 0; x < count; ++x) {
    const double b = px[x].b, g = px[x].g, r = px[x].r;
    double t = b, o = g, u = r;
    if (n >= 1) {
      const VekZMatrix3* m = nullptr;
      if (n == 1) {
        m = &m_Param.matrices[0];
      } else {
        // With several matrices the first one whose range test passes is used, so their order
        // matters. The small negative tolerance keeps a colour on the border between two ranges
        // from failing both through rounding.
        for (int32_t k = 0; k < n && m == nullptr; ++k) {
          const VekZMatrix3& s = m_Param.matrix_ranges[k];
          if (b * s.At(1) + g * s.At(4) + r * s.At(7) >= -0.001 && b * s.At(2) + g * s.At(5) + r * s.At(8) >= -0.001)
            m = &m_Param.matrices[k];
        }
      }
      // A colour that lies in none of the ranges becomes black.
      if (m == nullptr) {
        t = o = u = 0;
      } else {
        t = b * m->At(0) + g * m->At(3) + r * m->At(6);
        o = b * m->At(1) + g * m->At(4) + r * m->At(7);
        u = b * m->At(2) + g * m->At(5) + r * m->At(8);
      }
    }
    if (m_UseColorGamma) {
      const int32_t wt = EngineTruncLimit(t, 0, 65535), wo = EngineTruncLimit(o, 0, 65535),
                    wu = EngineTruncLimit(u, 0, 65535);
      t = wt > kWhite ? kWhite : m_ColorGamma.m_Tbl[0][wt];
      o = wo > kWhite ? kWhite : m_ColorGamma.m_Tbl[1][wo];
      u = wu > kWhite ? kWhite : m_ColorGamma.m_Tbl[2][wu];
    }
    // The 0.5 is there for rounding, since the value goes through a floor afterwards.
    const double y = 0.299 * u + 0.587 * o + 0.114 * t + 0.5;
    if (m_UseYCC) {
      px[x].a = static_cast<uint16_t>(EngineFloorLimit(y, 0, 65535));
      px[x].g = static_cast<uint16_t>(
          static_cast<int16_t>(EngineFloorLimit(-0.16874 * u - 0.33126 * o + 0.5 * t + 0.5, -32768, 32767)));
      px[x].r = static_cast<uint16_t>(
          static_cast<int16_t>(EngineFloorLimit(0.5 * u - 0.41869 * o - 0.08131 * t + 0.5, -32768, 32767)));
      px[x].b = px[x].a;
    } else {
      px[x].b = static_cast<uint16_t>(EngineTruncLimit(t, 0, 65535));
      px[x].g = static_cast<uint16_t>(EngineTruncLimit(o, 0, 65535));
      px[x].r = static_cast<uint16_t>(EngineTruncLimit(u, 0, 65535));
      if (average) px[x].a = static_cast<uint16_t>(EngineFloorLimit(y, 0, 65535));
    }
  }
}

void VekFDevelop::FromYCC(_VEKZPIXEL64* px, int32_t count) {
  for (int32_t x = 0; x < count; ++x) {
    const double y = px[x].a;
    const double cb = static_cast<int16_t>(px[x].g), cr = static_cast<int16_t>(px[x].r);
    // Y is read from a and then replaced by the word in b, which has to happen before b is
    // overwritten below. With Y = 1000, Cb = 0 and Cr = 100 the pixel becomes r = 1140, g = 929
    // and b = 1000.
    px[x].a = px[x].b;
    px[x].r = static_cast<uint16_t>(EngineFloorLimit(y + 1.402 * cr + 0.5, 0, 65535));
    px[x].g = static_cast<uint16_t>(EngineFloorLimit(y - 0.34414 * cb - 0.71414 * cr + 0.5, 0, 65535));
    px[x].b = static_cast<uint16_t>(EngineFloorLimit(y + 1.772 * cb + 0.5, 0, 65535));
  }
}

namespace {

// The largest of the three words (ties: red, then green, then blue) held at white, the other two
// moved by their share of the excess s.
void EngineRedistribute(int32_t* v, int32_t s, bool limitResults) {
  int32_t m = 2;
  if (v[1] > v[m]) m = 1;
  if (v[0] > v[m]) m = 0;
  const int32_t xi = m == 0 ? 1 : 0, yi = m == 2 ? 1 : 2;
  const int64_t M = v[m], X = v[xi], Y = v[yi];
  // The formulas make the two new words add up to white plus s, so the pixel keeps the sum its
  // caller counted. For blue 3000, green 4000 and red 4543 with s = 2913, d is 2086 and the words
  // become 3218, 3781 and 4087: 11086 against a counted 11087, the rest lost to cutting.
  const int64_t d = 2 * M - X - Y;
  // The difference is 0 only when all three words are equal; there is nothing to share out then,
  // and the divisions would fail.
  if (d == 0) return;
  int64_t nx = ((M - Y) * kWhite + int64_t{s} * (M - X)) / d;
  int64_t ny = ((M - X) * kWhite + int64_t{s} * (M - Y)) / d;
  // With the limit on, a result outside 0..4087 on either side becomes white. Without it the words
  // may leave that range, and the callers clamp them before a lookup.
  if (limitResults) {
    if (nx > kWhite || nx < 0) nx = kWhite;
    if (ny > kWhite || ny < 0) ny = kWhite;
  }
  v[xi] = static_cast<int32_t>(EngineLimit64(nx, INT32_MIN, INT32_MAX));
  v[yi] = static_cast<int32_t>(EngineLimit64(ny, INT32_MIN, INT32_MAX));
  v[m] = kWhite;
}

}  // namespace

// Takes the words in the order blue, green, red and brings those above white back. color_clip_ex
// has priority over color_clip. A pixel with no word above white is left alone, one with all three
// above becomes plain white, and the rest go to EngineRedistribute.
void VekFDevelop::ClipHighlights(int32_t* v) const {
  const int32_t T = kWhite;
  if (m_Param.color_clip_ex != 0) {
    const int32_t fl = m_Param.clip_low_fact, fh = m_Param.clip_high_fact;
    const int32_t over = (v[0] > T) + (v[1] > T) + (v[2] > T);
    if (over == 0) return;
    if (over == 3) {
      v[0] = v[1] = v[2] = T;
      return;
    }
    int64_t sum = 0;
    for (int32_t c = 0; c < 3; ++c) {
      if (v[c] > T) {
        // clip_low_fact sets, in 256ths, how much of the excess counts toward the sum: with 128, a
        // word 200 above white counts as 4187. clip_high_fact scales the excess left in the word
        // itself, and 256 leaves it whole.
        sum += fl < 1 ? T : int64_t{fl} * (v[c] - T) / 256 + T;
        if (fh != 256) v[c] = static_cast<int32_t>(int64_t{fh} * (v[c] - T) / 256 + T);
      } else {
        sum += v[c];
      }
    }
    EngineRedistribute(v, static_cast<int32_t>(EngineLimit64(sum - 2 * T, INT32_MIN, INT32_MAX)), true);
    return;
  }
  if (m_Param.color_clip != 0) {
    int32_t over = 0, sum = 0;
    for (int32_t c = 0; c < 3; ++c) {
      if (v[c] > T) {
        // The simpler form halves the excess in the word and counts only white toward the sum, so
        // red 5000 becomes 4543 but adds 4087.
        v[c] = (v[c] - T) / 2 + T;
        sum += T;
        ++over;
      } else {
        sum += v[c];
      }
    }
    if (over == 0) return;
    if (over == 3) {
      v[0] = v[1] = v[2] = T;
      return;
    }
    EngineRedistribute(v, sum - 2 * T, false);
  }
}

void VekFDevelop::HighlightAndTone(int32_t* v) const {
  ClipHighlights(v);
  if (m_Param.use_tone_tables != 0)
    for (int32_t c = 0; c < 3; ++c) {
      // The tone tables are indexed from 0 to white, and redistribution without limits can leave a
      // word outside that range.
      const int32_t w = v[c] < 0 ? 0 : v[c] > kWhite ? kWhite : v[c];
      v[c] = m_Param.tone_tables[c][w];
    }
}

// ---- The adapters ------------------------------------------------------------------------

int16_t VekFDevelop::GetLineFunc_ReadRawData(void* context, void* line) {
  VekFDevelop* e = Engine(context);
  // The context is the one given to the current GetLine or GetLine64 call, so the source may
  // differ from line to line.
  return e->m_SrcFunc(e->m_SrcContext, line);
}

int16_t VekFDevelop::GetLineFunc_TMC(void* context, void* line) {
  VekFDevelop* e = Engine(context);
  // With binning the leakage stage is passed over, so the defect stage then reads the source
  // directly.
  if (e->m_TMC && e->m_Param.half_resolution == 1) return e->m_TMC.get()->GetLine(e, line);
  return GetLineFunc_ReadRawData(e, line);
}

int16_t VekFDevelop::ReadBinningSource(_VEKZPIXEL48* line) {
  if (m_Defect) return m_Defect.get()->GetLine(this, line);
  return GetLineFunc_ReadRawData(this, line);
}

// Makes one output line from n source lines without a demosaic. Each pixel is taken from the 2 x 2
// cell at the start of its block: red and green from the first line, green and blue from the
// second. With n = 4, pixel 3 reads columns 12 and 13.
int16_t VekFDevelop::Binned(_VEKZPIXEL48* out) {
  const int32_t n = m_Param.half_resolution;
  const int32_t w = m_SrcInfo.width;
  _VEKZPIXEL48* raw = m_RawLine.GetPtr();
  int16_t status = ReadBinningSource(raw);
  if (status != 0) return status;
  for (int32_t i = 0; i < w; ++i) {
    const size_t k = static_cast<size_t>(i) * n;
    out[i].g = raw[k + 1].g;
    out[i].r = raw[k].r;
  }
  status = ReadBinningSource(raw);
  if (status != 0) return status;
  for (int32_t i = 0; i < w; ++i) {
    const size_t k = static_cast<size_t>(i) * n;
    out[i].b = raw[k + 1].b;
    // The two greens are averaged and cut down: 101 and 104 give 102.
    out[i].g = static_cast<uint16_t>((out[i].g + raw[k].g) >> 1);
  }
  status = 0;
  // The other n - 2 lines of the block are read and dropped, so that the next call starts at the
  // next block.
  for (int32_t k = 2; k < n; ++k) status = ReadBinningSource(raw);
  return status;
}

int16_t VekFDevelop::GetLineFunc_Defect(void* context, void* line) {
  VekFDevelop* e = Engine(context);
  // Binning starts here: from this adapter on, lines have the output width. Without binning the
  // nearest stage present answers.
  if (e->m_Param.half_resolution != 1) return e->Binned(static_cast<_VEKZPIXEL48*>(line));
  if (e->m_Defect) return e->m_Defect.get()->GetLine(e, line);
  if (e->m_TMC) return e->m_TMC.get()->GetLine(e, line);
  return GetLineFunc_ReadRawData(e, line);
}

int16_t VekFDevelop::GetLineFunc_ST(void* context, void* line) {
  VekFDevelop* e = Engine(context);
  const int16_t status = e->m_ST && e->m_Param.half_resolution == 1 ? e->m_ST.get()->GetLine(e, line)
                                                                     : GetLineFunc_Defect(e, line);
  if (status != 0) return status;
  // The level tables are applied after shading, whether or not there is a shading stage.
  // GetLineFunc_NoiseCut does the same for binned lines, which do not come through here.
  e->ApplyLevels(static_cast<_VEKZPIXEL48*>(line), e->m_SrcInfo.width);
  return 0;
}

int16_t VekFDevelop::GetLineFunc_Resample(void* context, void* line) {
  VekFDevelop* e = Engine(context);
  if (e->m_RS) return e->m_RS.get()->GetLine(e, line);
  return GetLineFunc_ST(e, line);
}

int16_t VekFDevelop::GetLineFunc_SharpData(void* context, void* line) {
  VekFDevelop* e = Engine(context);
  int16_t status;
  if (e->m_RawSharp)
    status = e->m_RawSharp.get()->GetLine(e, line);
  else
    status = GetLineFunc_Resample(e, line);
  if (status != 0) return status;
  // Raw gamma follows the sharpening, so the sharpener still works on words without it.
  e->ApplyRawGamma(static_cast<_VEKZPIXEL48*>(line), e->m_SrcInfo.width);
  return 0;
}

int16_t VekFDevelop::GetLineFunc_DevelopDIR(void* context, void* line) {
  VekFDevelop* e = Engine(context);
  if (e->m_DevelopDIR) return e->m_DevelopDIR.get()->GetLine(e, line);
  return GetLineFunc_SharpData(e, line);
}

int16_t VekFDevelop::GetLineFunc_Refine(void* context, void* line) {
  VekFDevelop* e = Engine(context);
  // Starts the refine chain at stage 0, handing over the context by which GetLineFunc_RefineLoop
  // knows who is asking.
  if (e->m_RefineCount > 0) return e->m_Refine[0].get()->GetLine(&e->m_RefineContext[0], line);
  return e->m_Develop.get()->GetLine(e, line);
}

int16_t VekFDevelop::GetLineFunc_RefineLoop(void* context, void* line) {
  const RefineContext* rc = static_cast<const RefineContext*>(context);
  VekFDevelop* e = rc->engine;
  // A stage's input is the next higher index, so the pulls run 0, 1, 2 and so on until the last
  // stage reaches the demosaic. The observer is told -1 for that final step.
  const int32_t next = rc->index + 1;
  if (next < e->m_RefineCount) {
    if (e->m_Observer != nullptr) e->m_Observer->OnRefinePull(rc->index, next);
    return e->m_Refine[next].get()->GetLine(&e->m_RefineContext[next], line);
  }
  if (e->m_Observer != nullptr) e->m_Observer->OnRefinePull(rc->index, -1);
  return e->m_Develop.get()->GetLine(e, line);
}

// Narrows the demosaic pixels to 64-bit colour pixels. The measures are dropped here and the a
// word is left as it was.
int16_t VekFDevelop::GetLineFunc_NR(void* context, void* line) {
  VekFDevelop* e = Engine(context);
  _VekFDevelopPixel* dev = e->m_PixelLine.GetPtr();
  const int16_t status = e->m_NR ? e->m_NR.get()->GetLine(e, dev) : GetLineFunc_Refine(e, dev);
  if (status != 0) return status;
  auto* out = static_cast<_VEKZPIXEL64*>(line);
  const int32_t w = e->m_SrcInfo.width;
  for (int32_t x = 0; x < w; ++x) {
    out[x].b = dev[x].blue;
    out[x].g = dev[x].green;
    out[x].r = dev[x].red;
  }
  return 0;
}

int16_t VekFDevelop::GetLineFunc_OLNoiseCut(void* context, void* line) {
  VekFDevelop* e = Engine(context);
  if (e->m_OLNoiseCut) return e->m_OLNoiseCut.get()->GetLine(e, line);
  return GetLineFunc_NR(e, line);
}

int16_t VekFDevelop::GetLineFunc_NoiseCut(void* context, void* line) {
  VekFDevelop* e = Engine(context);
  auto* out = static_cast<_VEKZPIXEL64*>(line);
  const int32_t w = e->m_SrcInfo.width;
  int16_t status;
  if (e->m_Param.half_resolution == 1) {
    if (e->m_NoiseCut)
      status = e->m_NoiseCut.get()->GetLine(e, line);
    else if (e->m_OLNoiseCut)
      status = e->m_OLNoiseCut.get()->GetLine(e, line);
    else
      status = GetLineFunc_NR(e, line);
    if (status != 0) return status;
  } else {
    // Binned pixels already have all three colours, so the demosaic, refine and noise stages are
    // bypassed; levels are applied here and the words copied into the wide format.
    _VEKZPIXEL48* binned = e->m_Line48.GetPtr();
    status = GetLineFunc_Defect(e, binned);
    if (status != 0) return status;
    e->ApplyLevels(binned, w);
    for (int32_t x = 0; x < w; ++x) {
      out[x].b = binned[x].b;
      out[x].g = binned[x].g;
      out[x].r = binned[x].r;
    }
  }
  // Both paths meet here, so the lines leaving this adapter have been through the colour stage,
  // and stages further down work on converted colours.
  e->ColorStage(out, w);
  return 0;
}

int16_t VekFDevelop::GetLineFunc_CC(void* context, void* line) {
  VekFDevelop* e = Engine(context);
  if (e->m_CC && e->m_Param.half_resolution == 1) return e->m_CC.get()->GetLine(e, line);
  return GetLineFunc_NoiseCut(e, line);
}

int16_t VekFDevelop::GetLineFunc_AfterSharp(void* context, void* line) {
  VekFDevelop* e = Engine(context);
  const bool full = e->m_Param.half_resolution == 1;
  int16_t status;
  if (e->m_Sharp && full)
    status = e->m_Sharp.get()->GetLine(e, line);
  else if (e->m_CC && full)
    status = e->m_CC.get()->GetLine(e, line);
  else
    status = GetLineFunc_NoiseCut(e, line);
  if (status != 0) return status;
  // Conversion back to colours happens only at this point. It also runs when the sharpening stage
  // was bypassed for binning, since the colour stage made Y Cb Cr all the same.
  if (e->m_UseYCC) FromYCC(static_cast<_VEKZPIXEL64*>(line), e->m_SrcInfo.width);
  return 0;
}

int16_t VekFDevelop::GetLineFunc_DGC(void* context, void* line) {
  VekFDevelop* e = Engine(context);
  if (e->m_DGC && e->m_Param.half_resolution == 1) return e->m_DGC.get()->GetLine(e, line);
  // Only the average stage pulls from here and it is made together with the dot gain stage, so
  // there is no earlier stage to fall back on.
  return -1;
}

// ---- Output --------------------------------------------------------------------------------

int16_t VekFDevelop::FetchColourLine(_VEKZPIXEL64* line) {
  // Where an ordinary line is started. With dot gain the average stage pulls from the dot gain
  // stage, which pulls from GetLineFunc_AfterSharp.
  if (m_AVGC && m_Param.half_resolution == 1) return m_AVGC.get()->GetLine(this, line);
  return GetLineFunc_AfterSharp(this, line);
}

// Delivers the next line as 32-bit pixels, so calls must follow the order of the lines. diag_mode
// selects either the finished picture or a view of one step in the chain.
int16_t VekFDevelop::GetLine(void* context, void* dst) {
  m_SrcContext = context;
  // The buffer exists only between a successful Open and Close, so its absence means the engine is
  // not open.
  if (m_Line64.GetPtr() == nullptr) return -1;
  const int32_t w = m_SrcInfo.width;
  auto* out = static_cast<_VEKZPIXEL32*>(dst);
  int16_t status;
  switch (m_Param.diag_mode) {
    case 0: {
      _VEKZPIXEL64* line = m_Line64.GetPtr();
      status = FetchColourLine(line);
      if (status != 0) return status;
      for (int32_t x = 0; x < w; ++x) {
        int32_t v[3] = {line[x].b, line[x].g, line[x].r};
        HighlightAndTone(v);
        uint8_t o[3];
        for (int32_t c = 0; c < 3; ++c) o[c] = v[c] > kWhite ? 255 : m_To24.m_Tbl[c][v[c] < 0 ? 0 : v[c]];
        out[x] = _VEKZPIXEL32{o[0], o[1], o[2], 255};
      }
      break;
    }
    case 1: {
      // The saturation level is the divisor below. With 4080, a word of 2040 becomes 127.
      if (m_Param.saturation[0] < 1) return -1;
      _VEKZPIXEL48* raw = m_RawLine.GetPtr();
      status = m_SrcFunc(m_SrcContext, raw);
      if (status != 0) return status;
      const int32_t sat = m_Param.saturation[0];
      for (int32_t x = 0; x < w; ++x) {
        auto scale = [sat](int32_t word) {
          const int64_t v = int64_t{word} * 255 / sat;
          return static_cast<uint8_t>(v > 255 ? 255 : v);
        };
        uint8_t b = scale(raw[x].b), g = scale(raw[x].g), r = scale(raw[x].r);
        // The table is indexed by the parity of line and column and tells which colour the sensor
        // has at this place: 0 keeps blue, 3 keeps red, the others keep green. The line parity
        // comes from m_LineCount, which Open sets to 0.
        const int32_t kind = ChannelTbl[(m_LineCount & 1) * 2 + (x & 1)];
        if (kind == 0) g = r = 0;
        else if (kind == 3) b = g = 0;
        else b = r = 0;
        out[x] = _VEKZPIXEL32{b, g, r, 255};
      }
      break;
    }
    case 2: {
      if (!m_Develop) return -1;
      _VekFDevelopPixel* dev = m_PixelLine.GetPtr();
      // Reads the demosaic directly, past the refine and noise stages, and shows its three
      // measures as colours.
      status = m_Develop.get()->GetLine(this, dev);
      if (status != 0) return status;
      for (int32_t x = 0; x < w; ++x) out[x] = _VEKZPIXEL32{dev[x].vfact, dev[x].edge, dev[x].dfact, 255};
      break;
    }
    case 3: {
      if (!m_NR) return -1;
      _VekFDevelopPixel* dev = m_PixelLine.GetPtr();
      status = m_NR.get()->GetLine(this, dev);
      if (status != 0) return status;
      for (int32_t x = 0; x < w; ++x) {
        _VEKZPIXEL32 p{0, 0, 0, 255};
        // Red, blue and green each show a mark the noise reduction left in the pixel. The last two
        // marks share green, and the later test wins when both are set.
        if (dev[x].reserved[0] != 0) p.r = 255;
        if (dev[x].reserved[1] != 0) p.b = 255;
        if (dev[x].reserved[2] != 0) p.g = 128;
        if (dev[x].reserved[3] != 0) p.g = 64;
        out[x] = p;
      }
      break;
    }
    case 5: {
      // The view shows the a word as grey, and it is the average stage, present only with dot
      // gain, that delivers it.
      if (m_Param.dot_gain_on == 0) return -1;
      _VEKZPIXEL64* line = m_Line64.GetPtr();
      status = FetchColourLine(line);
      if (status != 0) return status;
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t grey = line[x].a > kWhite ? 255 : m_To24.m_Tbl[0][line[x].a];
        out[x] = _VEKZPIXEL32{grey, grey, grey, 255};
      }
      break;
    }
    case 6: {
      // The 64-bit line buffer is borrowed for 48-bit pixels, which take less room for the same
      // width.
      auto* line = reinterpret_cast<_VEKZPIXEL48*>(m_Line64.GetPtr());
      status = GetLineFunc_Defect(this, line);
      if (status != 0) return status;
      // Shows 12-bit words in 8 bits: 2048 gives 128, and words of 4096 and above are held at 255.
      auto byte = [](uint16_t v) { return static_cast<uint8_t>(v < 4096 ? v >> 4 : 255); };
      for (int32_t x = 0; x < w; ++x) out[x] = _VEKZPIXEL32{byte(line[x].b), byte(line[x].g), byte(line[x].r), 255};
      break;
    }
    default:
      return -1;
  }
  // Counted only after a line was delivered, so a failed call does not shift the mosaic pattern of
  // the views that use the parity.
  ++m_LineCount;
  return 0;
}

// The 16-bit counterpart of GetLine, sharing its buffers, source context and line counter. It
// knows only the finished picture and the raw mosaic view; the other modes return -1.
int16_t VekFDevelop::GetLine64(void* context, void* dst) {
  m_SrcContext = context;
  if (m_Line64.GetPtr() == nullptr) return -1;
  const int32_t w = m_SrcInfo.width;
  auto* out = static_cast<_VEKZPIXEL64*>(dst);
  int16_t status;
  if (m_Param.diag_mode == 0) {
    _VEKZPIXEL64* line = m_Line64.GetPtr();
    status = FetchColourLine(line);
    if (status != 0) return status;
    if (m_LineOutput && m_Param.color_clip_ex == 0 && m_Param.color_clip == 0) {
      // No highlight processing: each word through its tables alone. The output tables give 0
      // at 0 and 65535 at kWhite, so a word clamped to kWhite reads what the pixel form gives.
      const uint16_t* t[3] = {m_To64Tbl[0], m_To64Tbl[1], m_To64Tbl[2]};
      if (m_Param.use_tone_tables != 0) {
        const uint16_t* const tone[3] = {m_Param.tone_tables[0], m_Param.tone_tables[1], m_Param.tone_tables[2]};
        auto word = [&](int32_t c, uint16_t v) {
          // Words are held at white twice, once before the tone table and again before the output
          // table, because a tone table may return more than 4087.
          const uint16_t toned = tone[c][v > kWhite ? kWhite : v];
          return t[c][toned > kWhite ? kWhite : toned];
        };
        for (int32_t x = 0; x < w; ++x)
          out[x] = _VEKZPIXEL64{word(0, line[x].b), word(1, line[x].g), word(2, line[x].r), 65535};
      } else {
        for (int32_t x = 0; x < w; ++x) {
          const uint16_t b = line[x].b, g = line[x].g, r = line[x].r;
          out[x] = _VEKZPIXEL64{t[0][b > kWhite ? kWhite : b], t[1][g > kWhite ? kWhite : g],
                                t[2][r > kWhite ? kWhite : r], 65535};
        }
      }
    } else {
      for (int32_t x = 0; x < w; ++x) {
        // With highlight processing the three words depend on each other, so the pixel is handled
        // as a whole.
        int32_t v[3] = {line[x].b, line[x].g, line[x].r};
        HighlightAndTone(v);
        uint16_t o[3];
        for (int32_t c = 0; c < 3; ++c) o[c] = v[c] <= 0 ? 0 : v[c] >= kWhite ? 65535 : m_To64Tbl[c][v[c]];
        out[x] = _VEKZPIXEL64{o[0], o[1], o[2], 65535};
      }
    }
  } else if (m_Param.diag_mode == 1) {
    _VEKZPIXEL48* raw = m_RawLine.GetPtr();
    status = m_SrcFunc(m_SrcContext, raw);
    if (status != 0) return status;
    auto scale = [](uint32_t word) {
      // Scaled by white and not by the saturation level that GetLine uses. The product still fits
      // in 32 unsigned bits at the largest word: 65535 x 65535 = 4294836225.
      const uint32_t v = 65535u * word / 4087u;
      return static_cast<uint16_t>(v > 65535 ? 65535 : v);
    };
    for (int32_t x = 0; x < w; ++x) {
      uint16_t b = scale(raw[x].b), g = scale(raw[x].g), r = scale(raw[x].r);
      const int32_t kind = ChannelTbl[(m_LineCount & 1) * 2 + (x & 1)];
      if (kind == 0) g = r = 0;
      else if (kind == 3) b = g = 0;
      else b = r = 0;
      out[x] = _VEKZPIXEL64{b, g, r, 65535};
    }
  } else {
    return -1;
  }
  ++m_LineCount;
  return 0;
}

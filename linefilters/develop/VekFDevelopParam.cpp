/*
 * Builds, resets and copies the parameter record of the develop stage. The default constructor
 * runs MakeDefaultParamStatic, the copy constructor starts from that defaulted record and then
 * assigns, and MakeDefaultParam reaches the same routine through an untyped pointer. Assignment
 * goes member by member because the curves and the defect table need calls of their own. A new
 * field therefore has to be added to both the assignment and the defaults, or copies keep the
 * target's old value.
 */
#include "VekFDevelopParam.h"

#include <cstring>

#include "VekFDevelop.h"

namespace {

// Copies a curve's points (in their stored order) into another curve.
void CopyDevelopCurve(VekZCnvPolyLine& dst, const VekZCnvPolyLine& src) {
  // A curve with fewer than two points is replaced by the one the defaults routine sets. The same
  // happens below when SetPoint reports failure, so a failed copy is not passed on to the caller.
  if (src.GetCount() < 2) {
    dst.SetPoint(nullptr, 0, 1);
    return;
  }
  if (dst.SetPoint(src.GetPoints(), src.GetCount(), 0) != 0) dst.SetPoint(nullptr, 0, 1);
}

}  // namespace

_VekFDevelopParam::_VekFDevelopParam() { VekFDevelop::MakeDefaultParamStatic(this); }

_VekFDevelopParam::_VekFDevelopParam(const _VekFDevelopParam& other) : _VekFDevelopParam() { *this = other; }

_VekFDevelopParam& _VekFDevelopParam::operator=(const _VekFDevelopParam& other) {
  if (this == &other) return *this;
  CopyDevelopCurve(nonlinear.m_LineB, other.nonlinear.m_LineB);
  CopyDevelopCurve(nonlinear.m_LineG, other.nonlinear.m_LineG);
  CopyDevelopCurve(nonlinear.m_LineR, other.nonlinear.m_LineR);
  // The factors go in as red, blue, then common, unlike the blue, green, red order of the curves
  // above.
  nonlinear.SetEnvironment(other.nonlinear.m_Level, other.nonlinear.m_PointxMax, other.nonlinear.m_FactorR,
                           other.nonlinear.m_FactorB, other.nonlinear.m_Factor);
  red_gain = other.red_gain;
  blue_gain = other.blue_gain;
  brightness = other.brightness;
  std::memcpy(black_level, other.black_level, sizeof black_level);
  std::memcpy(white_level, other.white_level, sizeof white_level);
  point_count = other.point_count;
  std::memcpy(points, other.points, sizeof points);
  std::memcpy(saturation, other.saturation, sizeof saturation);
  tmc = other.tmc;
  pixel_defects = other.pixel_defects;
  // Has to follow the assignment, so that it works on the copied defects and not on the target's
  // earlier ones.
  pixel_defects.MakeUpLineTbl();
  shading = other.shading;
  red_scale = other.red_scale;
  blue_scale = other.blue_scale;
  raw_sharp = other.raw_sharp;
  develop_method = other.develop_method;
  rd_level = other.rd_level;
  color_diff_scale = other.color_diff_scale;
  avg_level = other.avg_level;
  develop_nr_level = other.develop_nr_level;
  refine_count = other.refine_count;
  nr_level = other.nr_level;
  ol_noise_cut = other.ol_noise_cut;
  matrix_count = other.matrix_count;
  // Every slot is copied whatever matrix_count says, so entries beyond the count match as well.
  for (int32_t k = 0; k < kMaxMatrices; ++k) {
    matrices[k] = other.matrices[k];
    matrix_ranges[k] = other.matrix_ranges[k];
  }
  color_correct = other.color_correct;
  sharp_amount = other.sharp_amount;
  sharp_size = other.sharp_size;
  sharp_min_level = other.sharp_min_level;
  sharp_max_level = other.sharp_max_level;
  std::memcpy(sharp_extra, other.sharp_extra, sizeof sharp_extra);
  sharp_ycc = other.sharp_ycc;
  std::memcpy(noise_cut, other.noise_cut, sizeof noise_cut);
  dot_gain_on = other.dot_gain_on;
  dot_gain = other.dot_gain;
  std::memcpy(tone_tables, other.tone_tables, sizeof tone_tables);
  use_tone_tables = other.use_tone_tables;
  std::memcpy(output_gamma, other.output_gamma, sizeof output_gamma);
  color_clip = other.color_clip;
  color_clip_ex = other.color_clip_ex;
  clip_low_fact = other.clip_low_fact;
  clip_high_fact = other.clip_high_fact;
  raw_gamma = other.raw_gamma;
  color_gamma = other.color_gamma;
  half_resolution = other.half_resolution;
  diag_mode = other.diag_mode;
  return *this;
}

int16_t VekFDevelop::MakeDefaultParamStatic(_VekFDevelopParam* p) {
  if (p == nullptr) return 0;
  // p must point to a constructed record, not raw memory, because the curves are set through their
  // own methods. pixel_defects is not touched here, so resetting a used record keeps its defects.
  p->nonlinear.m_LineB.SetPoint(nullptr, 0, 1);
  p->nonlinear.m_LineG.SetPoint(nullptr, 0, 1);
  p->nonlinear.m_LineR.SetPoint(nullptr, 0, 1);
  p->nonlinear.SetEnvironment(100.0, 65535.0, 1.0, 1.0, 1.0);
  p->red_gain = p->blue_gain = p->brightness = 1.0;
  for (int32_t c = 0; c < 3; ++c) {
    p->black_level[c] = 0;
    p->white_level[c] = 65535;
    p->saturation[c] = 0;
    p->output_gamma[c] = 1.8;
  }
  p->point_count = 0;
  std::memset(p->points, 0, sizeof p->points);
  VekFDevelopTMC::MakeDefaultParamStatic(&p->tmc);
  VekFDevelopST::MakeDefaultParamStatic(&p->shading);
  p->red_scale = p->blue_scale = 1.0;
  p->raw_sharp = 30;
  p->develop_method = 0;
  p->rd_level = 100;
  p->color_diff_scale = 0;
  p->avg_level = 200;
  p->develop_nr_level = 0;
  p->refine_count = 0;
  p->nr_level = 3;
  p->ol_noise_cut = 0;
  p->matrix_count = 0;
  // The slots hold m_zero, not an identity, so whoever raises matrix_count has to fill the
  // matching slots as well.
  for (int32_t k = 0; k < _VekFDevelopParam::kMaxMatrices; ++k) {
    p->matrices[k] = VekZMatrix3::m_zero;
    p->matrix_ranges[k] = VekZMatrix3::m_zero;
  }
  p->color_correct = 0;
  p->sharp_amount = 0;
  p->sharp_size = 9;
  p->sharp_min_level = -1;
  p->sharp_max_level = 112;
  const int32_t extra[5] = {0, 0, 0, -1, 0};
  // The length comes from the local array, so the field must hold at least five 32-bit values; the
  // same goes for noise_cut below.
  std::memcpy(p->sharp_extra, extra, sizeof extra);
  p->sharp_ycc = 1;
  const int32_t cut[5] = {0, 30, 128, 255, 30};
  std::memcpy(p->noise_cut, cut, sizeof cut);
  p->dot_gain_on = 0;
  p->dot_gain = 0;
  std::memset(p->tone_tables, 0, sizeof p->tone_tables);
  p->use_tone_tables = 0;
  p->color_clip = 1;
  p->color_clip_ex = 0;
  p->clip_low_fact = 0;
  p->clip_high_fact = 0;
  p->raw_gamma = 1.0;
  p->color_gamma = 1.0;
  p->half_resolution = 1;
  p->diag_mode = 0;
  return 0;
}

int16_t VekFDevelop::MakeDefaultParam(void* param) {
  // The cast is unchecked: param has to be null, which returns 0 with nothing written, or point to
  // a _VekFDevelopParam.
  return MakeDefaultParamStatic(static_cast<_VekFDevelopParam*>(param));
}

// VekBRawReadParam into the older line developer's block, and the record's text dump.
//
// The record speaks of the block in the older names (gainR, clipLevel, tmcDir, developKind,
// blVariant, dcMethod, sharpFlag, nrFactor, icrFactor, avgcOn, toneTableValid ...); each is the
// block field that carries its meaning, as the table in rawread/README.md lists.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "VekBRawReadParam.h"
#include "VekFDevelopParam.h"
#include "VekZMath.h"
#include "VekZStringEx2.h"

namespace rawreaddevelop {

// Translates the develop record into the line developer's parameter block, and prints the record's
// scalar settings as text. The translation runs as numbered steps over one block that already
// holds values; some steps replace those values, some combine with them, and method codes a step
// does not list mostly leave them alone. Order matters: the tone step reads the gamma that the
// colour step may have written, and the non-linear step comes last because it overwrites gains and
// brightness set earlier. The small helpers ahead of it keep rounding, clamping and channel order
// the same in every step. The dump is independent of the block and only reads the record.
constexpr int32_t kToneLast = VekBRawReadParam::kToneMax;  // 4087

// floor(x + 0.5) held to the signed 32-bit range; NaN gives 0.
int32_t RoundSat(double x) {
  // NaN must be caught here: it fails both range comparisons below and would reach the integer
  // cast, which is undefined for it.
  if (std::isnan(x)) return 0;
  // Halves go upwards, also below zero: 2.5 gives 3 and -2.5 gives -2.
  const double r = std::floor(x + 0.5);
  // The range is tested while the value is still a double, since casting a double outside the
  // integer's range is undefined. Infinities end at the limits through the same tests.
  if (r <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  if (r >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(r);
}

// Expects low <= high; both limits are themselves allowed results.
int32_t ClampInt(int32_t v, int32_t low, int32_t high) { return v < low ? low : (v > high ? high : v); }

uint16_t ToneEntry(double x) { return static_cast<uint16_t>(ClampInt(RoundSat(x), 0, 65535)); }

// Compares column by column: the length of the difference may be at most the allowance times the
// length of the unit column, which is 1. The colour step uses this to decide whether a saturation
// matrix is worth storing.
bool IsUnitWithinAllowance(const VekZMatrix3& m) {
  for (int c = 0; c < 3; ++c) {
    const _VEKZVECTOR3& a = VekZMatrix3::m_unit.v[c];
    const _VEKZVECTOR3& b = m.v[c];
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    const double length = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    // Written as a negated <= so that a NaN in the matrix counts as not unit; a plain > would let
    // it pass as unit.
    if (!(std::sqrt(dx * dx + dy * dy + dz * dz) <= VekZMath::m_allowance * length)) return false;
  }
  return true;
}

bool IsWhiteBalanceGainMethod(int32_t method) {
  // Accepts 2, 3, 5, 7 and the odd codes 11 to 25. Code 9 is excluded by name, and even codes
  // above 2, such as 4 and 6, carry no gains to apply.
  return method == 2 || method == 3 || (method >= 5 && method <= 25 && (method & 1) != 0 && method != 9);
}

// Channel order is 0 blue, 1 green, otherwise red. ShadingCount and the shadingLines array in
// SetToVekFDevelopParam use the same order, so all three must change together.
_VekFDevelopSTPoint* ShadingPoints(_VekFDevelopSTParam& s, int c) {
  return c == 0 ? s.blue_points : (c == 1 ? s.green_points : s.red_points);
}

// Returns a reference because the caller both reads the block's count and stores a new one through
// it.
int32_t& ShadingCount(_VekFDevelopSTParam& s, int c) {
  return c == 0 ? s.blue_count : (c == 1 ? s.green_count : s.red_count);
}

// Step 15: the record's tone tables into the block's.
void ApplyTone(const VekBRawReadParam& r, _VekFDevelopParam* b) {
  const int32_t method = r.m_ToneMethod;
  // Despite its name this tests only the record's method code; whether the block has tables in use
  // is the separate use_tone_tables flag, checked beside it.
  const bool tableOnBlock = (method >= 10000 && method <= 10999) || (method >= 11000 && method <= 11999);
  // With 20001 the record's tables replace the block's in any case. With 10000 to 10999 they do so
  // only when the block has none in use, as there is then nothing to combine with.
  if (method == 20001 || ((method >= 10000 && method <= 10999) && b->use_tone_tables == 0)) {
    for (int c = 0; c < 3; ++c) std::copy(r.m_ToneTable[c], r.m_ToneTable[c] + _VekFDevelopParam::kToneEntries, b->tone_tables[c]);
    b->use_tone_tables = 1;
    return;
  }
  if (method >= 10000 && method <= 10999) {
    // The record's table after the block's (the block's scaled 0 .. 4095).
    for (int c = 0; c < 3; ++c) {
      for (int32_t i = 0; i <= kToneLast; ++i) {
        // Turns the block's output into an index of the record's table with truncating integer
        // division: 4095 gives 4087, and 2048 gives 8370176 / 4095 = 2043. Entries above 4095 are
        // held at the last index.
        const int32_t k = ClampInt(static_cast<int32_t>(b->tone_tables[c][i]) * kToneLast / 4095, 0, kToneLast);
        // Updating in place works because entry i is read just once, for k, before it is
        // overwritten.
        b->tone_tables[c][i] = r.m_ToneTable[c][k];
      }
    }
    return;
  }
  // Codes 10000 to 10999 have all returned by now, so tableOnBlock here means 11000 to 11999. Code
  // 20002 ignores tables the block already uses; the others come here only when it uses none.
  if (method == 20002 || (tableOnBlock && b->use_tone_tables == 0)) {
    // The record's table between a gamma encoding and the matching decoding.
    for (int c = 0; c < 3; ++c) {
      // This is the gamma per channel as step 8 left it: the record's m_Gamma for some colour
      // spaces, otherwise the block's own.
      const double g = b->output_gamma[c];
      for (int32_t i = 0; i <= kToneLast; ++i) {
        // With g = 2 and i = 1022, the root of 1022 / 4087 times 4087 is 2043.75, so k = 2044. If
        // the record's table holds 2044 there, the next line squares it back to 1022.25 and stores
        // 1022: a table that maps each index to itself changes nothing here.
        const int32_t k =
            ClampInt(RoundSat(std::pow(static_cast<double>(i) / kToneLast, 1.0 / g) * kToneLast), 0, kToneLast);
        b->tone_tables[c][i] = ToneEntry(std::pow(r.m_ToneTable[c][k] / static_cast<double>(kToneLast), g) * kToneLast);
      }
    }
    b->use_tone_tables = 1;
    return;
  }
  if (tableOnBlock) {
    // 11000 .. 11999 over the block's own table: encode it, apply the record's, decode.
    for (int c = 0; c < 3; ++c) {
      const double g = b->output_gamma[c];
      for (int32_t i = 0; i <= kToneLast; ++i) {
        // Same encoding as above, but it starts from the block's entry scaled by 4095 instead of
        // from the index i, so the block's curve acts before the record's. The clamp keeps k
        // inside the table for entries above 4095.
        const int32_t k = ClampInt(RoundSat(std::pow(b->tone_tables[c][i] / 4095.0, 1.0 / g) * kToneLast), 0, kToneLast);
        b->tone_tables[c][i] = ToneEntry(std::pow(r.m_ToneTable[c][k] / static_cast<double>(kToneLast), g) * kToneLast);
      }
    }
    return;
  }
  // Only the flag is cleared; the table contents stay. Codes not handled above, such as
  // TONE_DEFAULT, leave both flag and tables as the block had them.
  if (method == 20000) b->use_tone_tables = 0;
}

}  // namespace rawreaddevelop

// Meant to run once on a freshly filled block: white levels, gains, brightness, matrices and tone
// tables can be combined with what is there, so a second call on the same block may apply the same
// setting twice. For instance, a gain of 2 would then divide the white level by 4.
int16_t VekBRawReadParam::SetToVekFDevelopParam(_VekFDevelopParam* develop) const {
  using namespace rawreaddevelop;
  if (develop == nullptr) return -1;
  const VekBRawReadCurve* shadingLines[3] = {&m_ShadingLineB, &m_ShadingLineG, &m_ShadingLineR};
  // The block holds 64 points a shading curve: a longer curve is refused before anything is
  // written, rather than cut short or written past the block's points.
  if (m_ShadingMethod == SHADING_CURVES) {
    for (const VekBRawReadCurve* line : shadingLines) {
      // Exactly kPoints points still fit. The test is limited to SHADING_CURVES because no other
      // method copies the record's curves into the block.
      if (line->GetCount() > _VekFDevelopSTParam::kPoints) return -1;
    }
  }
  _VekFDevelopParam& b = *develop;

  // 1. Leakage (TMC).
  if (m_TMCMethod == TMC_OFF) {
    // TMC_DEFAULT matches neither branch, so the block keeps its own leakage values.
    b.tmc.method = 2;
    b.tmc.fact = b.tmc.fact2 = b.tmc.fact_gb = 0;
  } else if (m_TMCMethod == TMC_EXPLICIT) {
    // The record's direction goes into the block's method field, and the single record factor
    // serves both fact and fact2.
    b.tmc.method = m_TMCDir;
    b.tmc.fact = b.tmc.fact2 = m_TMCFact;
    b.tmc.fact_gb = m_TMCFactGb;
  }

  // 2. Shading: the block holds the inverse gain.
  if (m_ShadingMethod == SHADING_CURVES || m_ShadingMethod == SHADING_FACTOR) {
    if (m_ShadingMethod == SHADING_CURVES) {
      for (int c = 0; c < 3; ++c) {
        const int32_t n = shadingLines[c]->GetCount();
        ShadingCount(b.shading, c) = n;
        _VekFDevelopSTPoint* points = ShadingPoints(b.shading, c);
        for (int32_t k = 0; k < n; ++k) {
          points[k].radius = shadingLines[c]->GetPoint(k).x;
          // The record's y is inverted here: a curve value of 0.5 is stored as a gain of 2.0.
          points[k].gain = 1.0 / shadingLines[c]->GetPoint(k).y;
        }
      }
    }
    // Runs for both methods: SHADING_CURVES scales the points just copied, SHADING_FACTOR those
    // the block already held. A factor of 1.0 would change nothing and is skipped.
    if (m_ShadingFactor != 1.0) {
      for (int c = 0; c < 3; ++c) {
        // Under SHADING_FACTOR the count comes from the block, not from a checked curve, so it is
        // clamped before it bounds the loop over the fixed point array.
        const int32_t n = ClampInt(ShadingCount(b.shading, c), 0, _VekFDevelopSTParam::kPoints);
        _VekFDevelopSTPoint* points = ShadingPoints(b.shading, c);
        // Scales the distance from 1, not the gain itself: gain 1.5 with factor 0.5 becomes 1.25,
        // and factor 0 makes the correction flat at 1.
        for (int32_t k = 0; k < n; ++k) points[k].gain = (points[k].gain - 1.0) * m_ShadingFactor + 1.0;
      }
    }
  } else {
    // Every other shading method lands here, including the factor-3, angle and keep-curves codes;
    // zero counts leave the block without shading points.
    b.shading.blue_count = b.shading.green_count = b.shading.red_count = 0;
  }

  // 3. Demosaic: the kind and the BL variant (the refine stages).
  const int32_t demosaic = m_DevelopMethod;
  if (demosaic >= 0 && demosaic <= 5) {
    // The codes 0 to 5 double as the number of refine stages. Codes with no branch here, such as
    // 202 to 207, 300 and 1000, leave the block's demosaic settings as they are.
    b.develop_method = 2;
    b.refine_count = demosaic;
  } else if (demosaic == 10) {
    b.develop_method = 3;
  } else if (demosaic == DEVELOP_BV10 || demosaic == DEVELOP_BV10_LEVELS) {
    b.develop_method = 0;
    b.refine_count = 0;
    if (demosaic == DEVELOP_BV10_LEVELS) {
      // Only the levels variant writes these two; plain 100 keeps the block's values.
      b.rd_level = m_RDUseLevel;
      b.color_diff_scale = m_bColorDiffScale;
    }
  } else if (demosaic == DEVELOP_BV15 || demosaic == DEVELOP_BV15_LEVELS) {
    b.develop_method = 4;
    b.refine_count = 0;
    if (demosaic == DEVELOP_BV15_LEVELS) {
      b.rd_level = m_RDUseLevel;
      b.avg_level = m_AvgUseLevel;
      b.develop_nr_level = m_DevelopNRLevel;
    }
  }

  // 4. DC method: the zipper noise reduction's level.
  if (m_DCMethod >= 0 && m_DCMethod <= 3) b.nr_level = m_DCMethod;

  // 5. White balance, expressed in the white levels.
  if (m_WBMethod == WB_GAINS) b.red_gain = b.blue_gain = 1.0;
  if (IsWhiteBalanceGainMethod(m_WBMethod)) {
    // Entry 0 pairs with blue and entry 2 with red. A larger gain lowers the white level: 4095
    // with gain 2.0 gives 2047.5, rounded to 2048. Entry 1 is not touched.
    b.white_level[0] = RoundSat(b.white_level[0] / m_WBB);
    b.white_level[2] = RoundSat(b.white_level[2] / m_WBR);
    // Multiplies so that WB_GAINS, whose gains were just reset to 1, ends with the record's gains
    // alone, while the other gain methods build on the block's.
    b.blue_gain *= m_WBB;
    b.red_gain *= m_WBR;
  }

  // 6. Brightness.
  if (m_BrightnessMethod == BRIGHTNESS_GAIN) b.brightness = 1.0;
  // BRIGHTNESS_GAIN starts from 1.0 and BRIGHTNESS_BOTH from the block's own brightness; the
  // remaining methods leave levels and brightness alone.
  if (m_BrightnessMethod == BRIGHTNESS_GAIN || m_BrightnessMethod == BRIGHTNESS_BOTH) {
    for (int32_t& level : b.white_level) {
      // Unlike step 5 this truncates and covers every white level: 4095 / 2.0 gives 2047.
      const double v = std::trunc(level / m_Brightness);
      // NaN is handled separately because std::clamp would pass it on to the cast. Clamping as a
      // double also brings an infinite quotient, from a brightness of 0, into range before the
      // cast.
      level = std::isnan(v) ? 0 : static_cast<int32_t>(std::clamp(v, 0.0, 65535.0));
    }
    b.brightness *= m_Brightness;
  }

  // 7. Saturation matrix.
  VekZMatrix3 s = VekZMatrix3::m_unit;
  if (m_SatMethod == SAT_PERCENT && m_Saturation != 100) {
    // Each row sums to 1, so equal channel values stay unchanged. Saturation 150 gives e = -1/6, a
    // diagonal of 4/3 and -1/6 elsewhere; saturation 0 gives 1/3 everywhere, a plain average.
    const double e = (100.0 - m_Saturation) / 300.0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) s(i, j) = i == j ? 1.0 - 2.0 * e : e;
  } else if (m_SatMethod == SAT_MATRIX) {
    s = VekZMatrix3(m_SatMatrix);
  }

  // 8. Colour matrices (column vectors: the block's own matrix acts first) and gamma.
  const int32_t count = ClampInt(b.matrix_count, 0, _VekFDevelopParam::kMaxMatrices);
  // Other saturation methods, such as SAT_STEP and SAT_PERCENT2, leave s as the unit matrix, so
  // the products below reduce to the colour matrix alone.
  const VekZMatrix3 m(m_Matrix);
  const int32_t space = m_ColorSpace;
  if (space == COLORSPACE_MATRIX) {
    b.matrix_count = 1;
    // The record's matrix acts first and saturation second; swapping the factors would change the
    // result whenever the two do not commute.
    b.matrices[0] = s * m;
  } else if (space >= 100 && space <= 199) {
    if (b.matrix_count < 1) {
      b.matrix_count = 1;
      b.matrices[0] = s * m;
    } else {
      const VekZMatrix3 sm = s * m;
      // Each of the block's matrices is kept as the first stage and gets the record's matrix and
      // then saturation applied after it.
      for (int32_t k = 0; k < count; ++k) b.matrices[k] = sm * b.matrices[k];
    }
  } else if (space == COLORSPACE_NONE) {
    // A unit saturation needs no matrix, so the count drops to 0; the tolerance keeps rounding
    // noise from counting as a real matrix.
    if (IsUnitWithinAllowance(s)) {
      b.matrix_count = 0;
    } else {
      b.matrix_count = 1;
      b.matrices[0] = s;
    }
  } else {
    if (b.matrix_count < 1) {
      b.matrix_count = 1;
      b.matrices[0] = s;
    } else {
      // For COLORSPACE_DEFAULT and other unlisted codes only saturation is added; the record's
      // matrix and gamma are not used.
      for (int32_t k = 0; k < count; ++k) b.matrices[k] = s * b.matrices[k];
    }
  }
  if (space == COLORSPACE_MATRIX || space == COLORSPACE_NONE || (space >= 100 && space <= 199)) {
    // Written for all channels before step 15, whose gamma-encoded tone methods depend on these
    // values.
    for (double& g : b.output_gamma) g = m_Gamma;
  }

  // 9. Sharpness.
  const int32_t sharp = m_SharpMethod;
  if (sharp == SHARP_OFF) {
    b.sharp_amount = 0;
  } else if (sharp == 2 || sharp == 3) {
    // Methods 2 and 3 carry no level range, so the minimum is set to -1 and the maximum is left
    // alone. Sharpness codes without a branch, such as 1, 15, 20 and 101, keep the block's
    // settings.
    b.sharp_min_level = -1;
    b.sharp_amount = m_SharpFactor;
    b.sharp_size = m_SharpFilterSize;
    b.sharp_ycc = sharp == 2 ? 1 : 0;
  } else if (sharp == 10 || sharp == 11) {
    // The record keeps this level as a double while the block gets a whole number: 32.5 becomes
    // 33.
    b.sharp_min_level = RoundSat(m_SharpMinLevel);
    b.sharp_max_level = m_SharpMaxLevel;
    b.sharp_amount = m_SharpFactor;
    b.sharp_size = m_SharpFilterSize;
    b.sharp_extra[0] = m_Factor_NR;
    b.sharp_extra[1] = m_Factor_High;
    b.sharp_extra[2] = m_DotRemoveLevel;
    b.sharp_extra[3] = m_SharpFactorForMinus;
    b.sharp_extra[4] = m_SharpAntiCromaLevel;
    b.sharp_ycc = sharp == 10 ? 1 : 0;
  }

  // 10. Olympus noise cut.
  b.ol_noise_cut = m_bOlympusNoiseCut != 0 ? 1 : 0;

  // 11, 12. Noise reduction and ICR: the noise cut stage's record.
  if (m_NRMethod == NR_OFF) {
    // Entries 0 to 2 belong to noise reduction and 3 to 4 to ICR. Switching either off clears only
    // its factor and keeps its levels.
    b.noise_cut[0] = 0;
  } else if (m_NRMethod == NR_EXPLICIT) {
    b.noise_cut[0] = m_NRFactor;
    b.noise_cut[1] = m_NRLevel;
    b.noise_cut[2] = m_NRUnsharpFact;
  }
  if (m_ICRMethod == ICR_OFF) {
    b.noise_cut[3] = 0;
  } else if (m_ICRMethod == ICR_EXPLICIT) {
    b.noise_cut[3] = m_ICRFactor;
    b.noise_cut[4] = m_ICRLevel;
  }

  // 13. AVGC (dot gain).
  if (m_AVGCMethod == AVGC_OFF) {
    b.dot_gain_on = 0;
  } else if (m_AVGCMethod == AVGC_EXPLICIT) {
    b.dot_gain = m_AVGCDotGain;
    // An explicit gain of 0 also switches the stage off.
    b.dot_gain_on = m_AVGCDotGain != 0 ? 1 : 0;
  }

  // 14. Diagnostic mode.
  const int32_t diag = m_DiagMode;
  // Any code other than 1, 2 or 3 becomes 0, DIAG_SCREENNAIL included.
  b.diag_mode = (diag == 1 || diag == 2 || diag == 3) ? diag : 0;

  // 15. Tone tables, with the gamma of step 8.
  ApplyTone(*this, &b);

  // 16. Colour clipping.
  if (m_ColorClip == 1) {
    // The block's value is one less than the record's code; other codes, such as
    // COLORCLIP_DEFAULT, leave the block's choice.
    b.color_clip = 0;
  } else if (m_ColorClip == 2) {
    b.color_clip = 1;
  }

  // 17. Reduction.
  b.half_resolution = m_HalfResolutionFact;

  // 18. Non-linear correction: its curves and the record's own gains replace steps 5 and 6.
  if (m_NonLinearCorrection.HasCurves()) {
    b.nonlinear = m_NonLinearCorrection;
    // Plain assignment, so the products built in steps 5 and 6 are dropped whatever their methods
    // were. The white levels are not restored and keep any scaling from those steps.
    b.red_gain = m_WBR;
    b.blue_gain = m_WBB;
    b.brightness = m_Brightness;
  }
  return 0;
}

namespace rawreaddevelop {

// The dump's line writers; sep follows every line.
struct DumpWriter {
  VekZStringEx2ST* text;
  const char* sep;
  // The 64-bit parameter takes enums, flags and 16-bit or 32-bit values alike, so a uint8_t flag
  // prints as a number and not as a character. The cast matches %lld on platforms where int64_t is
  // a different type.
  void Int(const char* name, int64_t v) { text->AppendFormat("%s=%lld%s", name, static_cast<long long>(v), sep); }
  void Double(const char* name, double v) { text->AppendFormat("%s=%f%s", name, v, sep); }
  // Row r holds the r-th entries of the three column vectors; continuation rows are indented
  // to the bar.
  void Matrix(const char* name, const _VEKZMATRIX3& m) {
    const VekZMatrix3 x(m);
    for (int r = 0; r < 3; ++r) {
      if (r == 0) {
        text->AppendFormat("%s=| %8.5f %8.5f %8.5f |%s", name, x(r, 0), x(r, 1), x(r, 2), sep);
      } else {
        // The extra 1 stands for the equals sign: m_Matrix has 8 characters, so later rows start
        // after 9 blanks, right under the first bar.
        const int indent = static_cast<int>(std::strlen(name)) + 1;
        text->AppendFormat("%*s| %8.5f %8.5f %8.5f |%s", indent, "", x(r, 0), x(r, 1), x(r, 2), sep);
      }
    }
  }
  // Adds a second separator after the last line's own, which shows as an empty line when the
  // separator is a line break.
  void End() { *text += sep; }
};

}  // namespace rawreaddevelop

int16_t VekBRawReadParam::WriteToTextFile4DebugInternal(VekZStringEx2ST* text, const char* separator) const {
  if (text == nullptr) return -1;
  // A null separator becomes an empty string, so the entries then run together without any break.
  // The writer only borrows both pointers, which must outlive this call.
  rawreaddevelop::DumpWriter w{text, separator != nullptr ? separator : ""};
  w.Int("m_TMCMethod", m_TMCMethod);
  w.Int("m_TMCDir", m_TMCDir);
  w.Int("m_TMCFact", m_TMCFact);
  w.Int("m_TMCFactGb", m_TMCFactGb);
  w.End();
  w.Int("m_ShadingMethod", m_ShadingMethod);
  w.Double("m_ShadingFactor", m_ShadingFactor);
  w.Double("m_ShadingAng", m_ShadingAng);
  w.Double("m_ShadingCenterFactWidth", m_ShadingCenterFactWidth);
  w.Double("m_ShadingCenterFactHeight", m_ShadingCenterFactHeight);
  w.End();
  w.Int("m_DevelopMethod", m_DevelopMethod);
  w.Int("m_DCMethod", m_DCMethod);
  w.Int("m_RDUseLevel", m_RDUseLevel);
  w.Int("m_AvgUseLevel", m_AvgUseLevel);
  w.Int("m_DevelopNRLevel", m_DevelopNRLevel);
  w.Int("m_CromaLPFLevel", m_CromaLPFLevel);
  w.Int("m_BandNRLevel", m_BandNRLevel);
  w.Int("m_RapplicateRate", m_RapplicateRate);
  w.End();
  w.Int("m_bColorDiffScale", m_bColorDiffScale);
  w.End();
  w.Int("m_WBMethod", m_WBMethod);
  w.Double("m_WBR", m_WBR);
  w.Double("m_WBB", m_WBB);
  w.Double("m_ColorTemp", m_ColorTemp);
  w.Double("m_DeltaBlackBody", m_DeltaBlackBody);
  w.End();
  w.Double("m_OBShift", m_OBShift);
  w.End();
  w.Int("m_BrightnessMethod", m_BrightnessMethod);
  w.Double("m_Brightness", m_Brightness);
  w.Double("m_FactKORVU", m_FactKORVU);
  w.End();
  w.Int("m_ColorSpace", m_ColorSpace);
  w.Matrix("m_Matrix", m_Matrix);
  w.Double("m_Gamma", m_Gamma);
  w.Int("m_CS", m_CS);
  w.Int("m_InputCS", m_InputCS);
  w.End();
  w.Int("m_SatMethod", m_SatMethod);
  w.Int("m_Saturation", m_Saturation);
  w.Matrix("m_SatMatrix", m_SatMatrix);
  w.Int("m_SatStep", m_SatStep);
  w.End();
  w.Int("m_SharpMethod", m_SharpMethod);
  w.Int("m_SharpFactor", m_SharpFactor);
  w.Int("m_SharpFilterSize", m_SharpFilterSize);
  // Bypasses the Double helper to get four decimals and a minimum width of 7; the default prints
  // as 32.0000.
  text->AppendFormat("m_SharpMinLevel=%7.4f%s", m_SharpMinLevel, w.sep);
  w.Int("m_SharpMaxLevel", m_SharpMaxLevel);
  w.Int("m_Factor_NR", m_Factor_NR);
  w.Int("m_Factor_High", m_Factor_High);
  w.Int("m_DotRemoveLevel", m_DotRemoveLevel);
  w.Int("m_SharpFactorForMinus", m_SharpFactorForMinus);
  w.Int("m_SharpAntiCromaLevel", m_SharpAntiCromaLevel);
  w.Int("m_bAutoNoiseLevel", m_bAutoNoiseLevel);
  w.Int("m_SharpStep", m_SharpStep);
  w.End();
  w.Int("m_bOlympusNoiseCut", m_bOlympusNoiseCut);
  w.End();
  w.Int("m_NRMethod", m_NRMethod);
  w.Int("m_NRFactor", m_NRFactor);
  w.Int("m_NRLevel", m_NRLevel);
  w.Int("m_NRUnsharpFact", m_NRUnsharpFact);
  w.End();
  w.Int("m_ICRMethod", m_ICRMethod);
  w.Int("m_ICRFactor", m_ICRFactor);
  w.Int("m_ICRLevel", m_ICRLevel);
  w.End();
  w.Int("m_AVGCMethod", m_AVGCMethod);
  w.Int("m_AVGCDotGain", m_AVGCDotGain);
  w.End();
  // Only the method code is printed; the three tables of 4088 entries are left out, as are the
  // curves throughout the dump.
  w.Int("m_ToneMethod", m_ToneMethod);
  w.End();
  w.Int("m_ColorClip", m_ColorClip);
  w.End();
  w.Int("m_HalfResolutionFact", m_HalfResolutionFact);
  w.End();
  w.Int("m_DarkCorrect", m_DarkCorrect);
  w.Int("m_StitchCorrect", m_StitchCorrect);
  w.End();
  w.Int("m_DiagMode", m_DiagMode);
  w.End();
  w.Int("m_CameraParam", m_CameraParam);
  w.End();
  w.Int("m_CameraParam2", m_CameraParam2);
  w.End();
  w.Int("m_GPHeaderBytes", m_GPHeaderBytes);
  w.Int("m_GPWidth", m_GPWidth);
  w.Int("m_GPHeight", m_GPHeight);
  w.Int("m_GPpfRaw", m_GPpfRaw);
  w.Int("m_GPCaTopLeft", m_GPCaTopLeft);
  // The four GP levels and the GP rectangle are not part of the dump.
  w.Int("m_GPMaxLevel", m_GPMaxLevel);
  w.Int("m_GPLineBytes", m_GPLineBytes);
  w.Double("m_GPSensorSize", m_GPSensorSize);
  w.Double("m_GPFocalLength", m_GPFocalLength);
  w.Double("m_GPFocalLength35", m_GPFocalLength35);
  w.End();
  w.Int("m_Tone2Method", m_Tone2Method);
  w.Int("m_ContrastMethod", m_ContrastMethod);
  w.Double("m_Contrast", m_Contrast);
  w.Double("m_ContrastCenter", m_ContrastCenter);
  w.Double("m_ContrastGamma", m_ContrastGamma);
  w.Int("m_ContrastStep", m_ContrastStep);
  w.End();
  w.Int("m_DistortionMethod", m_DistortionMethod);
  w.Double("m_DistortionAdoptFact", m_DistortionAdoptFact);
  w.Int("m_DistortionZoomType", m_DistortionZoomType);
  w.Int("m_DistortionZoomQuality", m_DistortionZoomQuality);
  w.Double("m_DistortionBlendInfNearFact", m_DistortionBlendInfNearFact);
  w.Double("m_DistortionPow3Fact", m_DistortionPow3Fact);
  w.Double("m_DistortionPow5Fact", m_DistortionPow5Fact);
  w.End();
  w.Int("m_ColorLimitMethod", m_ColorLimitMethod);
  w.Int("m_ColorLimitLFact", m_ColorLimitLFact);
  w.Int("m_ColorLimitHFact", m_ColorLimitHFact);
  w.Int("m_ColorLimitHighestFact", m_ColorLimitHighestFact);
  w.Double("m_ColorLimitExpandDynamicRange", m_ColorLimitExpandDynamicRange);
  w.End();
  w.Int("m_RBMethod", m_RBMethod);
  w.Double("m_RBAdoptFactR", m_RBAdoptFactR);
  w.Double("m_RBAdoptFactB", m_RBAdoptFactB);
  w.Double("m_RBLinearFactR", m_RBLinearFactR);
  w.Double("m_RBLinearFactB", m_RBLinearFactB);
  w.End();
  w.Int("m_UToneMethod", m_UToneMethod);
  w.Int("m_nUToneBkLevel", m_nUToneBkLevel);
  w.Int("m_UToneRGBType", m_UToneRGBType);
  w.Int("m_UToneRType", m_UToneRType);
  w.Int("m_UToneGType", m_UToneGType);
  w.Int("m_UToneBType", m_UToneBType);
  w.End();
  w.Int("m_bSurfaceColorClipEX", m_bSurfaceColorClipEX);
  w.Int("m_FactL", m_FactL);
  w.Int("m_FactH", m_FactH);
  w.End();
  w.Int("m_HPMethod", m_HPMethod);
  // Of the hot pixel values only the threshold is printed, not the two further parameters.
  w.Double("m_HP_WtTh", m_HP_WtTh);
  w.End();
  w.Int("m_OBMethod", m_OBMethod);
  w.End();
  w.Int("m_ToneOSMethod", m_ToneOSMethod);
  w.End();
  w.Int("m_ID3D", m_ID3D);
  w.End();
  w.Int("m_RotAffineMethod", m_RotAffineMethod);
  w.Double("m_RA_RotateAng", m_RA_RotateAng);
  w.Double("m_RA_VirticalAffineFact", m_RA_VirticalAffineFact);
  w.Double("m_RA_HorizontalAffineFact", m_RA_HorizontalAffineFact);
  w.Double("m_RA_ShiftAng", m_RA_ShiftAng);
  w.End();
  w.Int("m_FineColorControlMethod", m_FineColorControlMethod);
  w.End();
  w.Int("m_USMMethod", m_USMMethod);
  w.Int("m_USMFactor", m_USMFactor);
  w.Double("m_USMRadius", m_USMRadius);
  w.Double("m_USMThreshold", m_USMThreshold);
  w.End();
  w.Matrix("m_Sensor2sRGB", m_Sensor2sRGB);
  w.End();
  // No End call follows, so the text finishes with this line's single separator.
  w.Double("m_ZoomFact", m_ZoomFact);
  return 0;
}

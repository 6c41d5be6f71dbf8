// The host's develop presets by brand: fixed calibration values of each camera family written
// into the line developer's block. A preset writes only its own fields; every other field
// keeps what the block had (the developer's defaults in the host).
//
// The calibration tables (tone rows, sector colours, shading curves, the ORF tone curves) are
// this library's own measurements; tests/golden/host_presets.txt holds what each format code
// writes.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "VekBRawReadHost.h"
#include "VekZColorNonlinear.h"
#include "VekZMatrix3.h"

namespace vekbrawpreset {

// Grey-patch sample, target and brightness factor of a preset.
struct GreyPatch {
  // Raw full scale from which the white levels are derived.
  double full;
  // Exponent that turns the 8-bit values into linear light.
  double gamma;
  double sample[3];  // blue, green, red (8-bit)
  double target[3];
  // Works like extra brightness: 0.85 raises the white levels by 1 / 0.85, about 1.18.
  double k;
};

// One tone row: input blue, green, red, output blue, green, red (8-bit).
using ToneRow = uint8_t[6];

// The reference colours and the camera's responses of one sector besides the grey patch:
// reference 1, reference 2, response 1, response 2, each blue, green, red.
struct SectorColours {
  // The references are the wanted colours, the responses what the camera gives for them.
  // SectorPair makes them columns 1 and 2 behind the grey in column 0.
  double ref1[3], ref2[3], res1[3], res2[3];
};

// Tone rows shared by the presets (a preset with n points takes the first n rows).
const ToneRow kToneRows[11] = {
    {32, 29, 32, 29, 21, 29},      {47, 42, 45, 48, 38, 45},      {62, 52, 55, 70, 52, 61},
    {80, 70, 74, 95, 80, 88},      {100, 92, 95, 120, 108, 115},  {122, 115, 118, 146, 136, 142},
    {146, 140, 142, 170, 162, 167}, {170, 165, 167, 192, 186, 190}, {195, 191, 193, 213, 209, 212},
    {220, 217, 219, 232, 230, 231}, {245, 243, 244, 250, 249, 250},
};

// Seven colour sectors around the hue circle (a preset with m sectors takes the first m).
const SectorColours kSectors[7] = {
    {{166, 69, 48}, {226, 221, 68}, {149, 63, 22}, {235, 221, 119}},
    {{60, 150, 200}, {70, 200, 120}, {55, 140, 190}, {80, 190, 130}},
    {{200, 60, 70}, {200, 180, 60}, {190, 70, 60}, {205, 170, 75}},
    {{60, 90, 190}, {140, 60, 160}, {70, 85, 180}, {130, 70, 150}},
    {{190, 200, 70}, {100, 190, 200}, {180, 195, 85}, {110, 180, 190}},
    {{80, 70, 200}, {200, 90, 200}, {90, 75, 190}, {190, 100, 190}},
    {{120, 160, 60}, {60, 60, 150}, {110, 150, 75}, {70, 65, 140}},
};

// A matrix written row by row (rows and columns blue, green, red).
VekZMatrix3 Rows(const double (&m)[9], double scale = 1.0) {
  // The scale lets a matrix be kept in larger units: 391 with a scale of 1 / 255 becomes about
  // 1.533.
  VekZMatrix3 out;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out(r, c) = m[3 * r + c] * scale;
  }
  return out;
}

// In each of these matrices every row sums to about 1 (1.441 - 0.456 + 0.015 = 1.0), so equal
// blue, green and red stay grey. A changed coefficient has to be balanced within its row, or
// neutral areas take on a colour cast. kN2 is kept in 255ths, and its rows sum to 256.
const double kN1[9] = {1.441, -0.456, 0.015, -0.271, 1.343, -0.072, 0.029, -0.570, 1.541};
const double kN2[9] = {391, -110, -25, -78, 368, -34, 27, -178, 407};  // / 255
const double kV1[9] = {1.92, -0.88, -0.04, -0.55, 1.71, -0.16, -0.16, -0.29, 1.45};
const double kV2[9] = {1.2976, -0.1976, -0.0999, -0.1125, 1.2135, -0.101, -0.0202, -0.7581, 1.7783};
const double kM1[9] = {2.257, -1.225, -0.032, -0.33, 1.594, -0.263, 0.293, -1.746, 2.453};
const double kM2[9] = {2.134545, -1.096463, -0.038083, -0.230441, 1.652633, -0.422192,
                       0.209964, -1.664493, 2.454529};
const double kMamiya0[9] = {1.4, -0.2, -0.2, -0.2, 1.4, -0.2, -0.2, -0.2, 1.4};

void SingleMatrix(_VekFDevelopParam* block, const VekZMatrix3& m) {
  block->matrix_count = 1;
  block->matrices[0] = m;
}

// A white level from a quotient: gains come from files and callers, so a gain of 0 (an
// infinite or undefined quotient) is held to the 32-bit range instead of an undefined cast.
int32_t WhiteLevelOf(double v) {
  // NaN must be caught first: it fails both comparisons below and would reach the cast. A
  // brightness of 0 gives an infinite quotient and ends at INT32_MAX. Ordinary values are
  // truncated, 2047.5 to 2047.
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  if (v <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Scale rule.
void ScaleClip(_VekFDevelopParam* block, double full, double a, double r, double b) {
  // The gains are folded into the white levels: a larger gain means that a smaller raw value
  // already counts as white. With full 4095, brightness 1, red gain 2 and blue gain 1.5 the levels
  // are 2730 for blue, 4095 for green and 2047 for red. Channel order is blue, green, red,
  // although the parameters come as r, b.
  const double s = full / a;
  block->white_level[0] = WhiteLevelOf(s / b);
  block->white_level[1] = WhiteLevelOf(s);
  block->white_level[2] = WhiteLevelOf(s / r);
  for (int c = 0; c < 3; ++c) block->black_level[c] = 0;
}

// Grey-patch rule.
void GreyClip(_VekFDevelopParam* block, const GreyPatch& g, double a, double r, double b) {
  // Green is the reference channel, so its gain is fixed at 1.
  const double gains[3] = {b, 1.0, r};
  for (int c = 0; c < 3; ++c) {
    // Places the white level where the sample grey, taken as linear raw, comes out as the target
    // grey. The 255s cancel, so only the ratio of sample to target counts. With full 65535, gamma
    // 1.8, sample 214, target 244 and unit gains the level is about 51750.
    const double v = g.full * std::pow(g.sample[c] / 255.0, g.gamma) / std::pow(g.target[c] / 255.0, g.gamma) /
                     (g.k * a) / gains[c];
    block->white_level[c] = WhiteLevelOf(v);
    block->black_level[c] = 0;
  }
}

void SetSaturation(_VekFDevelopParam* block, int32_t s) {
  for (int c = 0; c < 3; ++c) block->saturation[c] = s;
}

// Non-linear rule with saturation s over the black levels ob (already prepared).
void NonLinearClip(_VekFDevelopParam* block, int32_t s, const uint16_t* ob, double a, double r, double b) {
  SetSaturation(block, s);
  // The curve stays at 0 up to the channel's black level and reaches s at input s. Blue takes
  // entry 3 of ob, green entry 1 and red entry 0. With a black level of 0 the first two points
  // coincide.
  const _VEKZVECTOR2 blue[3] = {{0, 0}, {static_cast<double>(ob[3]), 0}, {static_cast<double>(s), static_cast<double>(s)}};
  const _VEKZVECTOR2 green[3] = {{0, 0}, {static_cast<double>(ob[1]), 0}, {static_cast<double>(s), static_cast<double>(s)}};
  const _VEKZVECTOR2 red[3] = {{0, 0}, {static_cast<double>(ob[0]), 0}, {static_cast<double>(s), static_cast<double>(s)}};
  block->nonlinear.SetEnvironment(100.0, s, 1.0, 1.0, 1.0);
  block->nonlinear.SetPoint(blue, 3, green, 3, red, 3);
  // Unlike ScaleClip and GreyClip, this rule does not fold the gains into white levels; they are
  // handed over as separate fields, and white_level is not written.
  block->red_gain = r;
  block->blue_gain = b;
  block->brightness = a;
}

// Turns n rows of 8-bit pairs into curve points on 0 to 4087. The gamma should be the preset's
// own, so that the points lie in the same linear scale as its white levels. At gamma 1.8 the first
// shared row's blue pair 32 to 29 becomes the point (97, 81). The x values rise only if the rows
// are sorted by input, as kToneRows is, and n must not exceed the number of rows given.
void TonePoints(_VekFDevelopParam* block, const ToneRow* rows, int32_t n, double gamma) {
  block->point_count = n;
  for (int32_t k = 0; k < n; ++k) {
    for (int c = 0; c < 3; ++c) {
      block->points[c][k].x = static_cast<int32_t>(4087.0 * std::pow(rows[k][c] / 255.0, gamma));
      block->points[c][k].y = static_cast<int32_t>(4087.0 * std::pow(rows[k][3 + c] / 255.0, gamma));
    }
  }
}

// O and R of one sector, each value (v / 255)^gamma, colours as columns.
void SectorPair(const double* grey, const SectorColours& s, double gamma, VekZMatrix3* org, VekZMatrix3* res) {
  // The same grey is column 0 on both sides, so the matrix built from the pair maps grey onto
  // itself whichever sector is used.
  const double* orgCols[3] = {grey, s.ref1, s.ref2};
  const double* resCols[3] = {grey, s.res1, s.res2};
  for (int col = 0; col < 3; ++col) {
    for (int row = 0; row < 3; ++row) {
      (*org)(row, col) = std::pow(orgCols[col][row] / 255.0, gamma);
      (*res)(row, col) = std::pow(resCols[col][row] / 255.0, gamma);
    }
  }
}

// Builds one matrix per sector as org times the inverse of res, which carries the camera's grey
// and two responses exactly onto their references. At most the seven sectors of kSectors can be
// asked for.
void SectorMatrices(_VekFDevelopParam* block, const double* grey, int32_t m, double gamma) {
  block->matrix_count = m;
  for (int32_t k = 0; k < m; ++k) {
    VekZMatrix3 org, res;
    SectorPair(grey, kSectors[k], gamma, &org, &res);
    _VEKZMATRIX3 inverse = res;
    res.Rev(&inverse);
    // The inverse is stored as well: multiplied by a camera colour, it gives the weights of grey,
    // response 1 and response 2 in that colour, which describe where the colour lies relative to
    // the sector.
    block->matrix_ranges[k] = VekZMatrix3(inverse);
    block->matrices[k] = org * VekZMatrix3(inverse);
  }
}

// A row of processing settings with a "leave" value for each entry. The presets fill it by
// position, so a new field in the middle would shift all their values. A start of {0, -1, -1, 0,
// 3, 0, ...} sets develop_method 0, refine_count 0, nr_level 3 and raw_sharp 0, and leaves
// rd_level and color_diff_scale alone.
struct Processing {
  int32_t kind, rd, cds, bl, dc, rs;  // -1: leave
  int32_t sharp[8];                    // factor, size, min, max, NR, high, dot, flag; -1000: leave
  int32_t nr[2], icr[2];               // -1: leave
  double gamma;                        // <= 0: leave
  double pre, post;                    // <= 0: leave
  int32_t clip;                        // -1: leave
};
// The sharpening entries have their own marker, so -1 there would be written as a value and not
// skipped.
constexpr int32_t L = -1000;  // leave the sharpening value

// Copies the entries that are not marked "leave". Zero is a real setting for the integer entries
// but means "leave" for gamma, pre and post.
void Apply(_VekFDevelopParam* block, const Processing& p) {
  if (p.kind >= 0) block->develop_method = p.kind;
  if (p.rd >= 0) block->rd_level = p.rd;
  if (p.cds >= 0) block->color_diff_scale = static_cast<uint8_t>(p.cds);
  if (p.bl >= 0) block->refine_count = p.bl;
  if (p.dc >= 0) block->nr_level = p.dc;
  if (p.rs >= 0) block->raw_sharp = p.rs;
  if (p.sharp[0] != L) block->sharp_amount = p.sharp[0];
  if (p.sharp[1] != L) block->sharp_size = p.sharp[1];
  if (p.sharp[2] != L) block->sharp_min_level = p.sharp[2];
  if (p.sharp[3] != L) block->sharp_max_level = p.sharp[3];
  if (p.sharp[4] != L) block->sharp_extra[0] = p.sharp[4];
  if (p.sharp[5] != L) block->sharp_extra[1] = p.sharp[5];
  if (p.sharp[6] != L) block->sharp_extra[2] = p.sharp[6];
  if (p.sharp[7] != L) block->sharp_ycc = static_cast<uint8_t>(p.sharp[7]);
  if (p.nr[0] >= 0) block->noise_cut[0] = p.nr[0];
  if (p.nr[1] >= 0) block->noise_cut[1] = p.nr[1];
  // The icr pair goes to entries 3 and 4; entry 2 of noise_cut is not written by Apply.
  if (p.icr[0] >= 0) block->noise_cut[3] = p.icr[0];
  if (p.icr[1] >= 0) block->noise_cut[4] = p.icr[1];
  if (p.gamma > 0) {
    // One gamma serves all output channels.
    for (double& g : block->output_gamma) g = p.gamma;
  }
  if (p.pre > 0) block->raw_gamma = p.pre;
  if (p.post > 0) block->color_gamma = p.post;
  if (p.clip >= 0) block->color_clip = static_cast<uint8_t>(p.clip);
}

// Sets factor and size and leaves the other six sharpening entries. The L in the expansion is
// looked up where the macro is used, so the member functions outside the namespace need the
// using-declaration of L further down.
#define SHARP2(f, s) {f, s, L, L, L, L, L, L}
#define SHARP8(f, s, a, b, c, d, e, g) {f, s, a, b, c, d, e, g}

// The three ORF tone curves (1024 entries on 0 .. 4087), rising through their anchors.
const uint16_t* ORFToneCurve(int32_t mode) {
  struct Curves {
    uint16_t c[3][1024];
    Curves() {
      // Anchors (entry, value): curve 0 as measured; 1 softer, 2 harder.
      static const int32_t anchors[3][6][2] = {
          {{0, 0}, {255, 1470}, {511, 2785}, {767, 3551}, {1020, 4087}, {1023, 4087}},
          {{0, 0}, {255, 1300}, {511, 2600}, {767, 3450}, {1020, 4087}, {1023, 4087}},
          {{0, 0}, {255, 1650}, {511, 2950}, {767, 3650}, {1020, 4087}, {1023, 4087}},
      };
      // Each curve is joined by straight lines between neighbouring anchors. The anchors run from
      // entry 0 to 1023 without a gap, so all 1024 entries are filled; a shared anchor is written
      // twice with the same value.
      for (int m = 0; m < 3; ++m) {
        for (int s = 0; s < 5; ++s) {
          const int32_t x0 = anchors[m][s][0], y0 = anchors[m][s][1];
          const int32_t x1 = anchors[m][s + 1][0], y1 = anchors[m][s + 1][1];
          for (int32_t x = x0; x <= x1; ++x) {
            // Integer interpolation, truncated: entry 100 of curve 0 is 1470 * 100 / 255 = 576.
            // The test keeps two anchors with the same entry from dividing by zero.
            c[m][x] = static_cast<uint16_t>(x1 == x0 ? y1 : y0 + (static_cast<int64_t>(y1 - y0) * (x - x0)) / (x1 - x0));
          }
        }
      }
    }
  };
  // Built once, on the first call, and kept until the program ends, so the returned pointer stays
  // valid and must not be freed. The mode has to be 0 to 2, which the caller checks.
  static const Curves curves;
  return curves.c[mode];
}

// The 32 shading points of a Chinon channel: radius and gain rising towards the corner.
void ChinonShading(_VekFDevelopSTPoint* out, double edgeGain, bool second) {
  for (int32_t k = 0; k < 32; ++k) {
    // Radii are evenly spaced from 0.0108 at k = 0 to exactly 1.0 at k = 31.
    const double x = 0.0108 + k * (1.0 - 0.0108) / 31.0;
    out[k].radius = x;
    // The gain grows with the square of the radius and reaches edgeGain in the corner. For the
    // second variant the rise is a tenth smaller: an edge gain of 1.30 ends at 1.27.
    out[k].gain = 1.0 + (edgeGain - 1.0) * x * x * (second ? 0.9 : 1.0);
  }
}

}  // namespace vekbrawpreset

using vekbrawpreset::Apply;
using vekbrawpreset::L;

// Without measured black levels the array is cleared, so that the presets calculate with a black
// of 0 and not with old contents. It has to run before a preset reads m_OBLevel.
void VekBRawReadHost::PrepareOBLevel() {
  if (m_bOBLevel == 0) std::memset(m_OBLevel, 0, sizeof(m_OBLevel));
}

// Stores the gains and brightness, then hands the block to the preset of the format code. Presets
// overwrite only part of the block, so it should hold valid defaults on entry. An unknown format
// returns -1, but the three fields written first have changed by then.
int16_t VekBRawReadHost::SetParameter(_VekFDevelopParam* block, double brightness, double gainR, double gainB,
                                      _COLORSPACE colorSpace, _TONEMODE toneMode, int32_t format) {
  if (block == nullptr) return -1;
  block->red_gain = gainR;
  block->blue_gain = gainB;
  block->brightness = brightness;
  const double a = brightness, r = gainR, b = gainB;
  switch (format) {
    case FF_NIKON_D1: SetNikonD1Param_sRGB2(block, a, r, b); break;
    case FF_FUJI_RAW0: SetFujiParam_sRGB(block, a, r, b); break;
    case FF_VELMOR: SetVelmorParam_sRGB(block, a, r, b); break;
    case FF_VELMOR_RAW1: SetVelmor1Param_sRGB(block, a, r, b); break;
    case FF_VELMOR_VRW: SetVelmorVRWParam(block, a, r, b); break;
    case FF_MAMIYA_RAW0: SetMamiyaParam_sRGB(block, a, r, b); break;
    case FF_MAMIYA_RAW1: SetMamiyaParam1(block, a, r, b); break;
    case FF_MAMIYA_RAW2:
    case FF_MAMIYA_RAW3: SetMamiyaParam2(block, a, r, b); break;
    // The fixed factors adjust only the gains given to the preset, and so its white levels.
    // red_gain and blue_gain in the block keep the caller's values.
    case FF_OLYMPUS_RAW0: SetOlympusParam_sRGB2(block, a, r * 1.588, b * 0.646); break;
    case FF_OLYMPUS_ORF: SetOlympusORFParam(block, a, r, b, toneMode); break;
    case FF_KYOCERA_RAW0:
    case FF_KYOCERA_DEFECTSCAN: SetKyoceraRaw0_Param(block, a, r, b, colorSpace, toneMode); break;
    case FF_KYOCERA_RAW1:
    case FF_KYOCERA_DEF_RAW1: SetKyoceraParam1_DefectScan(block, a, r, b); break;
    case FF_SANYO_RAW0: SetSanyoParam_sRGB(block, a, r, b); break;
    case FF_CHEEZ_RAW0: SetCheezParam_sRGB(block, a, r, b); break;
    case FF_CHINON_RAW0: SetChinonParam_sRGB(block, a, r, b); break;
    case FF_CHINON_RAW1: SetChinonParam2_sRGB(block, a, r, b); break;
    case FF_PANASONIC_RAW0: SetPanasonic0Param(block, a, r, b); break;
    case FF_RGB:
      for (int c = 0; c < 3; ++c) {
        // Data that is already RGB uses the full 0 to 4087 range; the gains are not folded into
        // the levels here.
        block->white_level[c] = 4087;
        block->black_level[c] = 0;
      }
      Apply(block, {0, -1, -1, 0, 3, 0, SHARP2(L, L), {-1, -1}, {-1, -1}, 2.2, 0, 0, -1});
      break;
    default: return -1;
  }
  return 0;
}

void VekBRawReadHost::SetNikonD1Param_sRGB2(_VekFDevelopParam* block, double a, double r, double b) {
  vekbrawpreset::ScaleClip(block, 32767, a, r, b);
  vekbrawpreset::SetSaturation(block, 32767);
  block->point_count = 0;
  // When a complete tone file has been loaded, its first matrix takes the place of the built-in
  // one.
  vekbrawpreset::SingleMatrix(block, m_bToneMatrix != 0 ? VekZMatrix3(m_ToneMatrix[0]) : vekbrawpreset::Rows(vekbrawpreset::kN1));
  Apply(block, {0, 50, 0, 0, 3, 0, SHARP8(768, 3, 2, 4, 0, 64, 200, 0), {0, 0}, {0, 0}, 2.2, 1.0, 1.0, 0});
  // Switched off explicitly, since the block may still carry this flag from earlier settings.
  block->use_tone_tables = 0;
}

void VekBRawReadHost::SetNikonD1Param_sRGB(_VekFDevelopParam* block, double a, double r, double b) {
  static const vekbrawpreset::GreyPatch grey{32767, 1.8, {204, 199, 203}, {243, 241, 245}, 1.0};
  vekbrawpreset::GreyClip(block, grey, a, r, b);
  vekbrawpreset::TonePoints(block, vekbrawpreset::kToneRows, 11, 1.8);
  // The grey target also serves as the sectors' grey column, so white levels and colour matrices
  // agree on the same neutral.
  vekbrawpreset::SectorMatrices(block, grey.target, 7, 1.8);
  // raw_gamma and color_gamma are reciprocal, so their exponents multiply to 1.
  Apply(block, {0, -1, -1, 0, 3, 0, SHARP2(0, 5), {100, 20}, {128, 40}, 1.8, 1.41421356, 1 / 1.41421356, -1});
}

// Differs from SetNikonD1Param_sRGB in two places: the grey target is a neutral 250 in all
// channels, and raw_sharp is 50 instead of 0.
void VekBRawReadHost::SetNikonD1Param_PM3300(_VekFDevelopParam* block, double a, double r, double b) {
  static const vekbrawpreset::GreyPatch grey{32767, 1.8, {204, 199, 203}, {250, 250, 250}, 1.0};
  vekbrawpreset::GreyClip(block, grey, a, r, b);
  vekbrawpreset::TonePoints(block, vekbrawpreset::kToneRows, 11, 1.8);
  vekbrawpreset::SectorMatrices(block, grey.target, 7, 1.8);
  Apply(block, {0, -1, -1, 0, 3, 50, SHARP2(0, 5), {100, 20}, {128, 40}, 1.8, 1.41421356, 1 / 1.41421356, -1});
}

void VekBRawReadHost::SetFujiParam_sRGB(_VekFDevelopParam* block, double a, double r, double b) {
  static const vekbrawpreset::GreyPatch grey{65535, 1.8, {185, 214, 166}, {243, 244, 244}, 1.0};
  vekbrawpreset::GreyClip(block, grey, a, r, b);
  // This preset has its own four points for each channel instead of the shared rows. The first
  // index is the channel (blue, green, red), and each pair is input and output.
  static const int32_t pts[3][4][2] = {{{34, 21}, {94, 112}, {137, 159}, {185, 204}},
                                       {{33, 23}, {93, 113}, {136, 160}, {187, 206}},
                                       {{35, 23}, {92, 113}, {135, 160}, {187, 206}}};
  block->point_count = 4;
  for (int c = 0; c < 3; ++c) {
    for (int k = 0; k < 4; ++k) {
      block->points[c][k].x = static_cast<int32_t>(4087.0 * std::pow(pts[c][k][0] / 255.0, 1.8));
      block->points[c][k].y = static_cast<int32_t>(4087.0 * std::pow(pts[c][k][1] / 255.0, 1.8));
    }
  }
  VekZMatrix3 org, res;
  vekbrawpreset::SectorPair(grey.target, vekbrawpreset::kSectors[0], 1.8, &org, &res);
  _VEKZMATRIX3 inverse = res;
  res.Rev(&inverse);
  VekZMatrix3 m = org * VekZMatrix3(inverse);
  // Scales the whole matrix by about 0.887, which lowers all three outputs equally and leaves the
  // colour balance as it is.
  for (int k = 0; k < 9; ++k) m.At(k) *= 197.0 / 222.0;
  vekbrawpreset::SingleMatrix(block, m);
  Apply(block, {0, -1, -1, 0, 3, 0, SHARP2(128, 7), {150, 20}, {128, 40}, 1.8, 0, 0, -1});
}

void VekBRawReadHost::SetVelmorParam_sRGB(_VekFDevelopParam* block, double a, double r, double b) {
  vekbrawpreset::ScaleClip(block, 65535, a, r, b);
  vekbrawpreset::SetSaturation(block, 65535);
  block->point_count = 0;
  vekbrawpreset::SingleMatrix(block, vekbrawpreset::Rows(vekbrawpreset::kV1));
  Apply(block, {0, -1, -1, 0, 3, 0, SHARP2(0, 3), {0, 30}, {128, 40}, 2.2, 0, 0, 0});
}

void VekBRawReadHost::SetVelmorParam_sRGB_OLD(_VekFDevelopParam* block, double a, double r, double b) {
  static const vekbrawpreset::GreyPatch grey{65535, 1.8, {103, 121, 114}, {211, 207, 208}, 1.0};
  vekbrawpreset::GreyClip(block, grey, a, r, b);
  vekbrawpreset::TonePoints(block, vekbrawpreset::kToneRows, 10, 1.8);
  vekbrawpreset::SectorMatrices(block, grey.target, 6, 1.8);
  // Uses develop method 2 with one refinement pass and nr_level 0, where SetVelmorParam_sRGB uses
  // method 0, no refinement and nr_level 3.
  Apply(block, {2, -1, -1, 1, 0, 0, SHARP2(0, 5), {0, 30}, {0, 40}, 1.8, 0, 0, 0});
}

void VekBRawReadHost::SetVelmor1Param_sRGB(_VekFDevelopParam* block, double a, double r, double b) {
  vekbrawpreset::ScaleClip(block, 4095, a, r, b);
  // The saturation limit lies 130 below the 4095 used for the white levels and does not change
  // with the gains.
  vekbrawpreset::SetSaturation(block, 3965);
  block->point_count = 0;
  vekbrawpreset::SingleMatrix(block, vekbrawpreset::Rows(vekbrawpreset::kV2));
  Apply(block, {0, -1, -1, 0, 3, 0, SHARP2(128, 3), {0, 30}, {128, 40}, 2.2, 0, 0, 0});
}

void VekBRawReadHost::SetVelmorVRWParam(_VekFDevelopParam* block, double a, double r, double b) {
  // NonLinearClip takes the black levels as they are, so they have to be prepared first.
  PrepareOBLevel();
  vekbrawpreset::NonLinearClip(block, 4095, m_OBLevel, a, r, b);
  block->point_count = 0;
  vekbrawpreset::SingleMatrix(block, vekbrawpreset::Rows(vekbrawpreset::kV2));
  Apply(block, {0, -1, -1, 0, 3, 0, SHARP8(346, 3, 32, 112, 128, 64, 200, 0), {0, 0}, {0, 0}, 1.0, 0, 0, 1});
  if (m_bToneTbl != 0) {
    // All three channels get tone table 0. Because table is a reference to an array, sizeof gives
    // the size of the whole table and not of a pointer.
    for (auto& table : block->tone_tables) std::memcpy(table, m_ToneTbl[0], sizeof(table));
    block->use_tone_tables = 1;
  }
}

void VekBRawReadHost::SetMamiyaParam_sRGB(_VekFDevelopParam* block, double a, double r, double b) {
  // A target above 255, as for red here, is allowed, because only the ratio of sample to target
  // enters the white level.
  static const vekbrawpreset::GreyPatch grey{65535, 2.1, {135, 150, 179}, {225, 246, 265}, 1.0};
  vekbrawpreset::GreyClip(block, grey, a, r, b);
  vekbrawpreset::SingleMatrix(block, vekbrawpreset::Rows(vekbrawpreset::kMamiya0));
  // Sharpening and noise cut keep the block's values; point_count is not written by this preset
  // either.
  Apply(block, {0, -1, -1, 0, 2, 0, SHARP2(L, L), {-1, -1}, {-1, -1}, 2.1, 0, 0, -1});
}

void VekBRawReadHost::SetMamiyaParam1(_VekFDevelopParam* block, double a, double r, double b) {
  vekbrawpreset::ScaleClip(block, 4095, a, r, b);
  vekbrawpreset::SetSaturation(block, 4095);
  block->point_count = 0;
  vekbrawpreset::SingleMatrix(block, vekbrawpreset::Rows(vekbrawpreset::kM1));
  Apply(block, {0, 300, 1, 0, 3, 0, SHARP2(0, 3), {0, 30}, {0, 40}, 2.2, 0, 0, 0});
}

void VekBRawReadHost::SetMamiyaParam2(_VekFDevelopParam* block, double a, double r, double b) {
  vekbrawpreset::ScaleClip(block, 4095, a, r, b);
  vekbrawpreset::SetSaturation(block, 4095);
  block->point_count = 0;
  vekbrawpreset::SingleMatrix(block, vekbrawpreset::Rows(vekbrawpreset::kM2));
  // Compared with SetMamiyaParam1 this selects develop method 4 and an rd_level of 200 instead of
  // 300; the two fields below are set only in this preset.
  Apply(block, {4, 200, 1, 0, 3, 0, SHARP2(0, 3), {0, 30}, {0, 40}, 2.2, 0, 0, 0});
  block->avg_level = 150;
  block->develop_nr_level = 0;
}

void VekBRawReadHost::SetOlympusParam_sRGB(_VekFDevelopParam* block, double a, double r, double b) {
  static const vekbrawpreset::GreyPatch grey{16383, 1.8, {114, 194, 197}, {236, 235, 237}, 0.85};
  vekbrawpreset::GreyClip(block, grey, a, r, b);
  vekbrawpreset::TonePoints(block, vekbrawpreset::kToneRows, 7, 1.8);
  vekbrawpreset::SectorMatrices(block, grey.target, 7, 1.8);
  // The output gamma of 1.8 / 2.2 and the color_gamma of 2.2 multiply to 1.8, the gamma used for
  // the points and matrices above. Changing one of them alone breaks that relation.
  Apply(block, {0, -1, -1, 0, 3, 0, SHARP2(128, 3), {100, 30}, {128, 40}, 1.8 / 2.2, 1.0, 2.2, 0});
}

void VekBRawReadHost::SetOlympusParam_sRGB2(_VekFDevelopParam* block, double a, double r, double b) {
  static const vekbrawpreset::GreyPatch grey{16383, 2.2, {142, 220, 223}, {235, 235, 237}, 1.0};
  vekbrawpreset::GreyClip(block, grey, a, r, b);
  vekbrawpreset::TonePoints(block, vekbrawpreset::kToneRows, 7, 2.2);
  vekbrawpreset::SectorMatrices(block, grey.target, 7, 2.2);
  // Here raw_gamma and color_gamma are both 1, so the 2.2 lies entirely in the output gamma.
  Apply(block, {0, -1, -1, 0, 3, 0, SHARP2(128, 3), {100, 30}, {128, 40}, 2.2, 1.0, 1.0, 0});
  block->dot_gain = 0;
}

void VekBRawReadHost::SetOlympusParam_sRGB2_ForChild(_VekFDevelopParam* block, double a, double r, double b) {
  static const vekbrawpreset::GreyPatch grey{16383, 2.2, {142, 220, 223}, {235, 235, 237}, 1.0};
  vekbrawpreset::GreyClip(block, grey, a, r, b);
  vekbrawpreset::TonePoints(block, vekbrawpreset::kToneRows, 7, 2.2);
  vekbrawpreset::SectorMatrices(block, grey.target, 7, 2.2);
  // Only the sharpening (140, 5) and the first noise cut pair (128, 35) differ from
  // SetOlympusParam_sRGB2; calibration values shared by both have to be changed in both.
  Apply(block, {0, -1, -1, 0, 3, 0, SHARP2(140, 5), {128, 35}, {128, 40}, 2.2, 1.0, 1.0, 0});
  block->dot_gain = 0;
}

void VekBRawReadHost::SetOlympusORFParam(_VekFDevelopParam* block, double a, double r, double b,
                                         _TONEMODE toneMode) {
  PrepareOBLevel();
  // The black levels are stored red first and the block is blue first, hence entry 3 for blue and
  // 0 for red. Green uses entry 1.
  block->black_level[0] = m_OBLevel[3];
  block->black_level[1] = m_OBLevel[1];
  block->black_level[2] = m_OBLevel[0];
  vekbrawpreset::SetSaturation(block, m_OBWhiteLevel);
  const double gains[3] = {b, 1.0, r};
  for (int c = 0; c < 3; ++c) {
    // Only the span above black is divided by brightness and gain, then black is added back. With
    // white 4095, black 255, brightness 1 and gain 2 the level is 3840 / 2 + 255 = 2175; dividing
    // the whole 4095 would place it too low.
    block->white_level[c] =
        static_cast<int32_t>((m_OBWhiteLevel - block->black_level[c]) / a / gains[c] + block->black_level[c]);
  }
  block->point_count = 0;
  // The built-in matrix is in 255ths and needs the scale here. Matrices from the tone file were
  // already divided by 255 when they were read.
  vekbrawpreset::SingleMatrix(block, m_bToneMatrix != 0 ? VekZMatrix3(m_ToneMatrix[0])
                                                        : vekbrawpreset::Rows(vekbrawpreset::kN2, 1.0 / 255.0));
  Apply(block, {0, 300, 1, 0, 3, 0, SHARP8(346, 3, 32, 112, 0, 64, 200, 0), {0, 0}, {0, 0}, 2.2, 1.0, 1.0, 0});
  // Tone modes 0 .. 2 have a curve; mode 3 (no curve) leaves the tables as they are.
  if (toneMode >= 0 && toneMode <= 2) {
    const uint16_t* curve = vekbrawpreset::ORFToneCurve(toneMode);
    // The same curve goes into all three channels, so it changes contrast without favouring a
    // colour.
    for (auto& table : block->tone_tables) {
      for (int32_t i = 0; i < _VekFDevelopParam::kToneEntries; ++i) table[i] = curve[(i * 1023) / 4087];
    }
    block->use_tone_tables = 1;
  }
}

void VekBRawReadHost::SetKyoceraRaw0_Param(_VekFDevelopParam* block, double a, double r, double b,
                                           _COLORSPACE colorSpace, _TONEMODE toneMode) {
  vekbrawpreset::ScaleClip(block, 4095, a, r, b);
  vekbrawpreset::SetSaturation(block, 4095);
  block->point_count = 0;
  // Matrix 1 of the tone file is for Adobe RGB, and matrix 0 serves every other colour space.
  // Without a tone file the built-in matrix is used whatever the colour space.
  const int32_t which = colorSpace == CS_ADOBERGB ? 1 : 0;
  vekbrawpreset::SingleMatrix(block, m_bToneMatrix != 0 ? VekZMatrix3(m_ToneMatrix[which])
                                                        : vekbrawpreset::Rows(vekbrawpreset::kN2, 1.0 / 255.0));
  Apply(block, {0, -1, -1, 0, 3, 0, SHARP2(64, 3), {100, 30}, {128, 40}, 2.2, 0, 0, 0});
  // The tone mode picks one of the four loaded tables. Without a loaded file, or with a mode
  // outside 0 to 3, the block's tables and their flag stay as they were.
  if (m_bToneTbl != 0 && toneMode >= 0 && toneMode <= 3) {
    for (auto& table : block->tone_tables) std::memcpy(table, m_ToneTbl[toneMode], sizeof(table));
    block->use_tone_tables = 1;
  }
}

void VekBRawReadHost::SetKyoceraParam1_DefectScan(_VekFDevelopParam* block, double a, double r, double b) {
  vekbrawpreset::ScaleClip(block, 4096, a, r, b);
  block->point_count = 0;
  // No matrix and no curve points are set, so this preset adds no colour correction of its own.
  block->matrix_count = 0;
  Apply(block, {0, -1, -1, 0, 3, 0, SHARP2(75, 5), {100, 30}, {128, 40}, 2.2, 0, 0, 0});
}

void VekBRawReadHost::SetSanyoParam_sRGB(_VekFDevelopParam* block, double a, double r, double b) {
  static const vekbrawpreset::GreyPatch grey{3967, 2.2, {227, 243, 162}, {237, 237, 237}, 1.0};
  vekbrawpreset::GreyClip(block, grey, a, r, b);
  // The saturation limit is 256 below the 3967 from which the white levels are derived.
  vekbrawpreset::SetSaturation(block, 3711);
  vekbrawpreset::TonePoints(block, vekbrawpreset::kToneRows, 6, 2.2);
  // Six tone rows and six sectors are taken here, so the last sector of kSectors plays no part.
  vekbrawpreset::SectorMatrices(block, grey.target, 6, 2.2);
  Apply(block, {0, -1, -1, 0, 3, 0, SHARP2(128, 5), {100, 30}, {128, 40}, 2.2, 0, 0, 0});
  block->tmc.method = 1;
  block->tmc.fact = 25;
}

void VekBRawReadHost::SetCheezParam_sRGB(_VekFDevelopParam* block, double a, double r, double b) {
  static const vekbrawpreset::GreyPatch grey{32767, 2.2, {234, 243, 223}, {249, 238, 237}, 1.0};
  vekbrawpreset::GreyClip(block, grey, a, r, b);
  vekbrawpreset::SetSaturation(block, 32384);
  // Two rows of its own replace the shared ones: the dark one lowers its input (40 to 30) and the
  // bright one raises it (200 to 215), which steepens the middle.
  static const vekbrawpreset::ToneRow rows[2] = {{40, 38, 40, 30, 28, 30}, {200, 198, 200, 215, 213, 215}};
  vekbrawpreset::TonePoints(block, rows, 2, 2.2);
  vekbrawpreset::SectorMatrices(block, grey.target, 7, 2.2);
  Apply(block, {0, -1, -1, 0, 3, 0, SHARP2(140, 5), {100, 64}, {144, 50}, 2.2, 0, 0, -1});
  block->use_tone_tables = 0;
}

namespace vekbrawpreset {

// Common part of both Chinon presets; they differ in the grey patch and in second, which selects
// the flatter shading curve. Colour is left to curves, shading and channel scales, as matrix_count
// is 0.
void Chinon(_VekFDevelopParam* block, const GreyPatch& grey, double a, double r, double b, bool second) {
  GreyClip(block, grey, a, r, b);
  TonePoints(block, kToneRows, 10, 2.2);
  block->matrix_count = 0;
  Apply(block, {0, -1, -1, 0, 3, 0, SHARP2(0, 5), {144, 30}, {128, 50}, 2.2, 0, 0, -1});
  block->shading.blue_count = block->shading.green_count = block->shading.red_count = 32;
  // Blue gets the strongest lift towards the corner and red the weakest: 1.30, 1.25 and 1.20, or
  // 1.27, 1.225 and 1.18 for the second variant.
  ChinonShading(block->shading.blue_points, 1.30, second);
  ChinonShading(block->shading.green_points, 1.25, second);
  ChinonShading(block->shading.red_points, 1.20, second);
  if (!second) {
    // The red curve's first points as measured.
    block->shading.red_points[0] = {0.0108, 1.0};
    // These have to be written after ChinonShading, which fills all 32 points. The radii still
    // rise, since the next calculated one is about 0.106.
    block->shading.red_points[1] = {0.0349, 1.0025};
    block->shading.red_points[2] = {0.0658, 1.0077};
  }
  block->red_scale = 0.997;
  block->blue_scale = 1.004;
}

}  // namespace vekbrawpreset

void VekBRawReadHost::SetChinonParam_sRGB(_VekFDevelopParam* block, double a, double r, double b) {
  static const vekbrawpreset::GreyPatch grey{32767, 2.2, {162, 185, 142}, {222, 222, 222}, 1.0};
  vekbrawpreset::Chinon(block, grey, a, r, b, false);
}

void VekBRawReadHost::SetChinonParam2_sRGB(_VekFDevelopParam* block, double a, double r, double b) {
  static const vekbrawpreset::GreyPatch grey{32767, 2.2, {146, 190, 155}, {222, 222, 222}, 1.0};
  vekbrawpreset::Chinon(block, grey, a, r, b, true);
}

void VekBRawReadHost::SetPanasonic0Param(_VekFDevelopParam* block, double a, double r, double b) {
  PrepareOBLevel();
  // Same path as SetVelmorVRWParam, but for a saturation of 1023. Black levels and gains go
  // through the non-linear rule, so no white levels are written.
  vekbrawpreset::NonLinearClip(block, 1023, m_OBLevel, a, r, b);
  block->point_count = 0;
  vekbrawpreset::SingleMatrix(block, vekbrawpreset::Rows(vekbrawpreset::kV2));
  Apply(block, {0, -1, 1, 0, 3, 0, SHARP8(346, 3, 32, 112, 0, 64, 200, 0), {0, 0}, {0, 0}, 2.2, 0, 0, 1});
}

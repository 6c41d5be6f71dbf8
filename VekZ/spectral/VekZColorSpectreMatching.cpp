// Colour-matching matrices of a chart or of a simulated camera, and the under-water reports
// that compare the rendering under water with the rendering at the surface.
#include <cmath>
#include <vector>

#include "VekZColorChart.h"
#include "VekZColorMatch.h"
#include "VekZColorMatrix.h"
#include "VekZColorProfile.h"
#include "VekZColorSpectre.h"
#include "VekZColorSpectreUnderWaterTables.h"
#include "VekZMatrix3.h"

namespace {

// The conventional form (rows and columns red, green, blue) of a matrix stored in the library
// order blue, green, red, and back: both reverse the two orders.
VekZMatrix3 ReverseChannels(const _VEKZMATRIX3& m) {
  const VekZMatrix3 in(m);
  VekZMatrix3 out;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out(i, j) = in(2 - i, 2 - j);
  return out;
}

// The rows are taken in conventional order, so the result has to pass through ReverseChannels
// before it is used as a stored matrix.
VekZMatrix3 FromRows(const double rows[3][3]) {
  VekZMatrix3 m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(i, j) = rows[i][j];
  return m;
}

// One colour-matching result: the stored matrix with its ratios and estimate value.
struct MatchingResult {
  // Held in library order. It must go through ReverseChannels before it is printed or multiplied
  // with conventional matrices.
  _VEKZMATRIX3 stored = VekZMatrix3::m_zero;
  double wbr = 1.0, wbb = 1.0, estimate = 0.0;
};

// The fixed parts of a report: the reference result, its inverse, the white and S, S^-1.
struct ReportReference {
  // Filled in stages: BeginReport sets S and Sinv, the caller sets the result and the white, and
  // InvertReference derives the inverse from the result. AppendStep needs all of them.
  MatchingResult result;
  VekZMatrix3 inverse;
  _VEKZVECTOR3 white{0.0, 0.0, 0.0};
  VekZMatrix3 S, Sinv;
};

void AppendMatrixLines(VekZStringEx2* text, const VekZMatrix3& A) {
  static const char* const kRowFormats[3] = {"MatrixR=,%f,%f,%f\n", "MatrixG=,%f,%f,%f\n", "MatrixB=,%f,%f,%f\n"};
  for (int i = 0; i < 3; ++i) text->AppendFormat(kRowFormats[i], A(i, 0), A(i, 1), A(i, 2));
}

// Replaces whatever the text held before, so it must come ahead of the first append.
int16_t BeginReport(VekZStringEx2* text, ReportReference* ref) {
  *text = ",Depth,GF,WBR,WBB,EstimateVal,WBR on sRGB,WBB on sRGB,,WhitePoint\n"
          ",RAW->sRGB Matrix,,,,sRGB->sRGB Matrix,,,,sRGB corner vector,\n";
  ref->S = VekZColorCIE::GetsRGB2XYZ();
  ref->Sinv = VekZColorCIE::GetXYZ2sRGB();
  return 0;
}

// The inverse of the reference's conventional matrix (-10101 when singular).
int16_t InvertReference(ReportReference* ref) {
  return ReverseChannels(ref->result.stored).Rev(&ref->inverse);
}

// Evaluates one step against the reference and appends its four lines. gf < -100: the
// tabulated layout (NA for GF and the estimate value).
int16_t AppendStep(VekZStringEx2* text, const ReportReference& ref, const MatchingResult& step, double depth,
                   double gf, bool tabulated) {
  const VekZMatrix3 A = ReverseChannels(step.stored);
  // Goes back from surface sRGB to RAW with the reference's inverse and forward with the step's
  // matrix. A step equal to the reference gives the identity.
  const VekZMatrix3 srgb = A * ref.inverse;
  VekZMatrix3 C;
  // This call takes both matrices in library order, not the reversed A used above. It comes before
  // any output, so a failing step appends nothing.
  const int16_t status = VekZColorCIE::CalcConversionMatrix(&C, ref.result.stored, ref.result.wbr, ref.result.wbb,
                                                            step.stored, step.wbr, step.wbb);
  if (status != 0) return status;
  _VEKZVECTOR2 corners[3];
  for (int j = 0; j < 3; ++j) {
    // Column j of S is the XYZ of the sRGB primary j, so this shows where the step's rendering
    // moves each corner of the gamut.
    const VekZVector3 primary = C.Mul(_VEKZVECTOR3{ref.S(0, j), ref.S(1, j), ref.S(2, j)});
    VekZColorCIE::XYZ2xy(&corners[j], primary);
  }
  const VekZVector3 white = C.Mul(ref.white);
  _VEKZVECTOR2 whiteXY{};
  VekZColorCIE::XYZ2xy(&whiteXY, white);
  const VekZVector3 rgb = ref.Sinv.Mul(white);
  // Gains that would bring red and blue up to green for the moved white: linear (0.5, 1.0, 0.8)
  // gives 2.0 and 1.25.
  const double wbrOnSRGB = rgb.y / rgb.x, wbbOnSRGB = rgb.y / rgb.z;
  // The flag alone chooses the layout; the value of gf is not looked at here.
  if (tabulated)
    text->AppendFormat(",%4.0f,NA,%f,%f,NA,%f,%f,,%f,%f\n", depth, step.wbr, step.wbb, wbrOnSRGB, wbbOnSRGB, whiteXY.x,
                       whiteXY.y);
  else
    text->AppendFormat(",%4.0f,%6.4f,%f,%f,%6.3f,%f,%f,,%f,%f\n", depth, gf, step.wbr, step.wbb, step.estimate,
                       wbrOnSRGB, wbbOnSRGB, whiteXY.x, whiteXY.y);
  static const char* const kRowFormats[3] = {"MatrixR=,%f,%f,%f,,%f,%f,%f,,%f,%f\n",
                                             "MatrixG=,%f,%f,%f,,%f,%f,%f,,%f,%f\n",
                                             "MatrixB=,%f,%f,%f,,%f,%f,%f,,%f,%f\n"};
  for (int i = 0; i < 3; ++i)
    text->AppendFormat(kRowFormats[i], A(i, 0), A(i, 1), A(i, 2), srgb(i, 0), srgb(i, 1), srgb(i, 2), corners[i].x,
                       corners[i].y);
  return 0;
}

// member indexes the table array without a range check, so callers must pass an existing entry. A
// failure after the heading leaves the part written so far in the text.
int16_t TabulatedReport(VekZStringEx2* text, int member) {
  if (!text) return -1;
  const vekzspectre::UnderWaterTable& table = vekzspectre::kUnderWaterTables[member];
  ReportReference ref;
  BeginReport(text, &ref);
  _VEKZVECTOR2 xy{};
  int16_t status = VekZColorCIE::GetxyStandardIlluminant(&xy, STANDARD_ILLUMINANT_D65);
  if (status != 0) return status;
  // Sets the white to Y = 100 from the chromaticity alone, as no spectrum is involved in this
  // report.
  status = VekZColorCIE::xyY2XYZ(&ref.white, _VEKZVECTOR3{xy.x, xy.y, 100.0});
  if (status != 0) return status;
  ref.result.stored = ReverseChannels(FromRows(table.surface));
  ref.result.wbr = table.wbr;
  ref.result.wbb = table.wbb;
  text->AppendFormat("Surface,NA,%f,%f\n", table.wbr, table.wbb);
  AppendMatrixLines(text, FromRows(table.surface));
  status = InvertReference(&ref);
  if (status != 0) return status;
  for (int32_t k = 0; k < table.count; ++k) {
    const vekzspectre::UnderWaterStep& row = table.steps[k];
    MatchingResult step;
    step.stored = ReverseChannels(FromRows(row.matrix));
    step.wbr = row.wbr;
    step.wbb = row.wbb;
    // The 0.0 for gf is a filler, since the tabulated layout prints NA in its place.
    status = AppendStep(text, ref, step, row.depth, 0.0, true);
    if (status != 0) return status;
  }
  return 0;
}

// One step of the simulating report: the light for the uv offset, its matching result and
// the step's lines.
int16_t SimulatedStep(VekZStringEx2* text, const ReportReference& ref, const _VEKZVECTOR2& whiteUV,
                      const _VEKZVECTOR2& offset, double depth, double gf, const VekZColorChart& chart,
                      const VekZColorSpectreObject* sensitivities) {
  VekZColorSpectreLight light;
  // Only the shifted chromaticity shapes the light. depth and gf are passed on just to be printed,
  // so they must be the values the offset was computed from.
  int16_t status = light.SetUnderWater(_VEKZVECTOR2{whiteUV.x + offset.x, whiteUV.y + offset.y}, 380.0, 780.0, 5.0);
  if (status != 0) return status;
  light.Normalize();
  MatchingResult step;
  status = VekZColorSpectreBasicFunctions::CalcColorMatchingMatrix(&step.stored, &step.wbr, &step.wbb, nullptr,
                                                                   &step.estimate, chart, sensitivities, light);
  if (status != 0) return status;
  return AppendStep(text, ref, step, depth, gf, false);
}

}  // namespace

// Fits the chart's scans to its reference colours with the sRGB primaries and white. Each output
// pointer may be null, and outputs are written only after every step has succeeded.
int16_t VekZColorSpectreBasicFunctions::CalcColorMatchingMatrix(_VEKZMATRIX3* matrix, double* wbr, double* wbb,
                                                                double* greenLevel, double* estimate,
                                                                const VekZColorChart& chart) {
  const _VEKZVECTOR3 weights{0.5, 1.0, 1.0};
  _VEKZVECTOR2 primaries[3];
  _VEKZVECTOR2 white{};
  VekZColorCIE::GetsRGB(primaries, &white);
  VekZColorProfile profile;
  VekZColorMatrix estimator;
  estimator.SetEstimateMethod(7, &weights);
  VekZColorMatch match;
  // The match works on a duplicate that this function owns and has to delete itself.
  match.m_Estimator = estimator.Dup();
  for (int i = 0; i < 3; ++i) match.m_Primaries[i] = primaries[i];
  match.m_UsePrimaries = 1;
  match.m_Error = 0.0;
  int16_t status = profile.SetEnvironment(1.0, 65535.0, nullptr, 100.0, 1.0, 1.0, 1.0);
  if (status == 0) status = match.ColorMatching(&profile, chart, 0, 65535.0, -1.0, 0);
  // Freed before the status is checked, so a failed match does not leak it, and then cleared so
  // that the match keeps no dangling pointer.
  delete match.m_Estimator;
  match.m_Estimator = nullptr;
  if (status != 0) return status;
  _VEKZMATRIX3 fitted;
  double red = 1.0, blue = 1.0, green = 1.0;
  // The order is red, blue, green, not the usual one; swapping arguments here would go unnoticed
  // by the compiler.
  status = profile.GetLinear(&fitted, &red, &blue, &green);
  if (status != 0) return status;
  if (matrix) *matrix = fitted;
  if (wbr) *wbr = red;
  if (wbb) *wbb = blue;
  // A fitted green level of 1.0 is reported as 128.
  if (greenLevel) *greenLevel = 256.0 * green * 0.5;
  if (estimate) *estimate = match.m_Error;
  return 0;
}

// Simulates a camera: every one of the 24 patches is lit by `light`, weighted with three
// sensitivities in the order red, green, blue, and the resulting signals replace the chart's
// scans. The array must hold three spectra.
int16_t VekZColorSpectreBasicFunctions::CalcColorMatchingMatrix(_VEKZMATRIX3* matrix, double* wbr, double* wbb,
                                                                double* greenLevel, double* estimate,
                                                                const VekZColorChart& chart,
                                                                const VekZColorSpectreObject* sensitivities,
                                                                const VekZColorSpectreLight& light) {
  if (!sensitivities) return -1;
  // The scans are set on a copy, so the caller's chart keeps its own.
  VekZColorChart copy(chart);
  std::vector<VekZColorPatchScan> scans(24);
  VekZColorSpectreObject patch;
  for (int32_t i = 0; i < 24; ++i) {
    int16_t status = chart.GetColorPatch(&scans[i].m_Patch, i);
    if (status != 0) return status;
    status = patch.SetMacbeth(i, 380.0, 780.0, 5.0);
    if (status != 0) return status;
    const double red = VekZColorSpectreBase::Avg((patch * sensitivities[0]) * light);
    const double green = VekZColorSpectreBase::Avg((patch * sensitivities[1]) * light);
    const double blue = VekZColorSpectreBase::Avg((patch * sensitivities[2]) * light);
    // Scans are stored blue, green, red, the reverse of the sensitivities' order.
    scans[i].m_Sum[0] = blue;
    scans[i].m_Sum[1] = green;
    scans[i].m_Sum[2] = red;
    scans[i].m_Count = 1;
    scans[i].m_Clipped = 0;
  }
  const int16_t status = copy.SetColorPatchsScan(scans.data(), 24);
  if (status != 0) return status;
  return CalcColorMatchingMatrix(matrix, wbr, wbb, greenLevel, estimate, copy);
}

// Compares the simulated camera under D65 with the same camera under eight depths and then nine GF
// values at 600 cm.
int16_t VekZColorSpectreBasicFunctions::CalcUnderWaterColorMatchingMatrix(VekZStringEx2* text,
                                                                          const VekZColorChart& chart,
                                                                          const VekZColorSpectreObject* sensitivities) {
  if (!text || !sensitivities) return -1;
  VekZColorSpectreLight d65;
  int16_t status = d65.SetStandardIlluminant(STANDARD_ILLUMINANT_D65, 380.0, 780.0, 5.0);
  if (status != 0) return status;
  ReportReference ref;
  // Runs before BeginReport, so a failure up to here leaves the caller's text as it was.
  status = CalcColorMatchingMatrix(&ref.result.stored, &ref.result.wbr, &ref.result.wbb, nullptr, &ref.result.estimate,
                                   chart, sensitivities, d65);
  if (status != 0) return status;
  BeginReport(text, &ref);
  ref.white = static_cast<VekZVector3>(d65);
  text->AppendFormat("D65-D65-WBR-WBB-Estimate-XYZ,D65,D65,%f,%f,%6.3f,%8.6f,%8.6f,%8.6f\n", ref.result.wbr,
                     ref.result.wbb, ref.result.estimate, ref.white.x, ref.white.y, ref.white.z);
  AppendMatrixLines(text, ReverseChannels(ref.result.stored));
  status = InvertReference(&ref);
  if (status != 0) return status;
  _VEKZVECTOR2 deepest{};
  // The u offset at 3000 cm is the end of the depth sweep, which divides it into eight equal
  // parts.
  status = VekZColorCIE::CalcWDGF2uvDelta(&deepest, 3000.0, 0.0);
  if (status != 0) return status;
  _VEKZVECTOR2 whiteXY{}, whiteUV{};
  status = VekZColorCIE::XYZ2xy(&whiteXY, ref.white);
  if (status == 0) status = VekZColorCIE::xy2uv(&whiteUV, whiteXY);
  if (status != 0) return status;

  // Depth sweep: a failure ends it quietly, the GF sweep follows.
  for (int k = 1; k <= 8; ++k) {
    double depth = 0.0, gf = 0.0;
    // The steps are even in the u offset and not in centimetres, so the depth belonging to each
    // eighth is looked up first.
    if (VekZColorCIE::CalcuvDelta2WDGF(&depth, &gf, _VEKZVECTOR2{k * deepest.x * 0.125, 0.0}) != 0) break;
    _VEKZVECTOR2 offset{};
    // The offset is computed afresh from that depth with GF 0. The gf found above is dropped, and
    // the step is reported with 0.
    if (VekZColorCIE::CalcWDGF2uvDelta(&offset, depth, 0.0) != 0) break;
    if (SimulatedStep(text, ref, whiteUV, offset, depth, 0.0, chart, sensitivities) != 0) break;
  }
  // GF sweep at 600 cm: a failure ends the report with its status.
  double gf = -2.0;
  // Nine values from -2.0 to 2.0 in steps of 0.5, which a double holds exactly, so no rounding
  // builds up.
  for (int k = 0; k < 9; ++k, gf += 0.5) {
    _VEKZVECTOR2 offset{};
    status = VekZColorCIE::CalcWDGF2uvDelta(&offset, 600.0, gf);
    if (status == 0) status = SimulatedStep(text, ref, whiteUV, offset, 600.0, gf, chart, sensitivities);
    if (status != 0) return status;
  }
  return 0;
}

// This and the functions below differ only in the table index, so each number must keep matching
// the order of kUnderWaterTables.
int16_t VekZColorSpectreBasicFunctions::CalcUnderWaterColorMatchingMatrixD200_01(VekZStringEx2* text) {
  return TabulatedReport(text, 0);
}
int16_t VekZColorSpectreBasicFunctions::CalcUnderWaterColorMatchingMatrixD200_02(VekZStringEx2* text) {
  return TabulatedReport(text, 1);
}
int16_t VekZColorSpectreBasicFunctions::CalcUnderWaterColorMatchingMatrixD200_03(VekZStringEx2* text) {
  return TabulatedReport(text, 2);
}
int16_t VekZColorSpectreBasicFunctions::CalcUnderWaterColorMatchingMatrixD200_04(VekZStringEx2* text) {
  return TabulatedReport(text, 3);
}
int16_t VekZColorSpectreBasicFunctions::CalcUnderWaterColorMatchingMatrixD200_05(VekZStringEx2* text) {
  return TabulatedReport(text, 4);
}
int16_t VekZColorSpectreBasicFunctions::CalcUnderWaterColorMatchingMatrixD200_06(VekZStringEx2* text) {
  return TabulatedReport(text, 5);
}
int16_t VekZColorSpectreBasicFunctions::CalcUnderWaterColorMatchingMatrix720SW_01(VekZStringEx2* text) {
  return TabulatedReport(text, 6);
}
int16_t VekZColorSpectreBasicFunctions::CalcUnderWaterColorMatchingMatrixS2Pro_01(VekZStringEx2* text) {
  return TabulatedReport(text, 7);
}
int16_t VekZColorSpectreBasicFunctions::CalcUnderWaterColorMatchingMatrixKissX_01(VekZStringEx2* text) {
  return TabulatedReport(text, 8);
}
// Uses the highest index, 9, so the table array needs at least ten entries.
int16_t VekZColorSpectreBasicFunctions::CalcUnderWaterColorMatchingMatrixKissX_02(VekZStringEx2* text) {
  return TabulatedReport(text, 9);
}

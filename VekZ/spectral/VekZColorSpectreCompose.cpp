// Compositions of natural basis spectra: daylight and under-water lights for a chromaticity,
// chart-like reflectances for a colour, and the light and camera spectra of a chart photograph.
#include <cmath>
#include <cstdio>
#include <vector>

#include "VekZColorChart.h"
#include "VekZColorSpectre.h"
#include "VekZColorSpectreInternal.h"
#include "VekZMath.h"
#include "VekZMatrixN.h"

namespace {

constexpr double kComposeEps = VekZMath::m_allowance;
constexpr int16_t kComposeNoMemory = -10003;
constexpr double kComposeLuminance = 2115.35460460248;

const _STANDARD_ILLUMINANT kComposeDaylights[4] = {STANDARD_ILLUMINANT_D50, STANDARD_ILLUMINANT_D55,
                                                   STANDARD_ILLUMINANT_D65, STANDARD_ILLUMINANT_D75};
const double kWaterDepth[12] = {77.40014,   168.70943,  278.04731, 411.33814, 577.42131,  790.09562,
                                1072.1649,  1464.21582, 2046.15006, 3000.0,   4849.74116, 9975.13499};

struct ComposeGrid {
  double start = 0.0, end = 0.0, step = 0.0;
  int32_t count = 0;
};

ComposeGrid MakeComposeGrid(double start, double end, double step) {
  return {start, end, step, VekZColorSpectreBase::CalcSampleCount(start, end, step)};
}

// The chromaticity weights: 1 / distance of each basis chromaticity from the target, 1e10
// within the tolerance.
double ChromaticityWeight(const _VEKZVECTOR2& basis, const _VEKZVECTOR2& target) {
  const double dx = basis.x - target.x, dy = basis.y - target.y;
  const double d = std::sqrt(dx * dx + dy * dy);
  return d <= kComposeEps ? 1e10 : 1.0 / d;
}

// The eight bells of the compositions (from 430 nm, or 380 nm for the under-water basis).
void MakeComposeBells(VekZColorSpectreObject bells[8], double from) {
  VekZColorSpectreBasicFunctions::CalcSpctreNormalDistributionSets(bells, 8, from, 780.0, true, 380.0, 780.0, 5.0);
}

// How a composition weighs its basis spectra.
struct ComposeWeighting {
  enum Mode { None, FromResponses, Given } mode = None;
  _VEKZVECTOR2 target{0.0, 0.0};  // FromResponses
  std::vector<double> weights;    // Given
};

// V = L M: the responses (k columns of M) to each basis spectrum (rows of L).
int16_t BasisResponses(VekZMatrixN* V, const ComposeGrid& grid, const VekZMatrixN& M, const VekZMatrixN& L,
                       int32_t k) {
  const int32_t N = grid.count, B = L.GetRows();
  const int16_t status = V->SetDimension(B, k);
  if (status != 0) return status;
  for (int32_t j = 0; j < B; ++j) {
    const VekZVectorN& row = const_cast<VekZMatrixN&>(L).Row(j);
    for (int32_t c = 0; c < k; ++c) {
      double s = 0.0;
      for (int32_t p = 0; p < N; ++p) s += row[p] * M(p, c);
      (*V)(j, c) = s;
    }
  }
  return 0;
}

// The rows of L (B x N) one after another.
std::vector<double> FlatRows(const VekZMatrixN& L, int32_t N) {
  const int32_t B = L.GetRows();
  std::vector<double> rows(static_cast<size_t>(B) * static_cast<size_t>(N));
  for (int32_t j = 0; j < B; ++j) {
    const VekZVectorN& row = const_cast<VekZMatrixN&>(L).Row(j);
    for (int32_t p = 0; p < N; ++p) rows[static_cast<size_t>(j) * static_cast<size_t>(N) + p] = row[p];
  }
  return rows;
}

// The common part, from the responses V = L M: the weighting, the pseudo-inverse, S = V+ L,
// the values f x sum_c S[c][p] t[c], the optional limit, and Set. rowsOfL, when given, holds
// L's rows as FlatRows makes them.
int16_t FinishComposition(VekZColorSpectreBase* out, const ComposeGrid& grid, VekZMatrixN V, const VekZMatrixN& L,
                          const std::vector<double>* rowsOfL, const double* target, int32_t k,
                          ComposeWeighting weighting, double f, bool limit, VekZMatrixN* basisMatrix) {
  const int32_t N = grid.count, B = L.GetRows();
  int16_t status = 0;
  std::vector<double> weights;
  if (weighting.mode == ComposeWeighting::FromResponses) {
    weights.resize(static_cast<size_t>(B));
    for (int32_t j = 0; j < B; ++j) {
      _VEKZVECTOR2 xy{};
      VekZColorCIE::XYZ2xy(&xy, _VEKZVECTOR3{V(j, 0), V(j, 1), V(j, 2)});
      weights[j] = ChromaticityWeight(xy, weighting.target);
    }
  } else if (weighting.mode == ComposeWeighting::Given) {
    weights = weighting.weights;
  }
  const bool weighted = !weights.empty();
  if (weighted)
    for (int32_t j = 0; j < B; ++j)
      for (int32_t c = 0; c < k; ++c) V(j, c) *= weights[j];
  VekZMatrixN pinv;
  status = vekzspectre::StablePseudoInverse(V, &pinv);
  if (status != 0) return status;
  if (weighted)
    for (int32_t c = 0; c < k; ++c)
      for (int32_t j = 0; j < B; ++j) pinv(c, j) *= weights[j];
  // S = V+ L row by row over plain arrays (the sums in the same order as element by element).
  std::vector<double> localRows;
  if (!rowsOfL) {
    localRows = FlatRows(L, N);
    rowsOfL = &localRows;
  }
  std::vector<double> S(static_cast<size_t>(k) * static_cast<size_t>(N), 0.0);
  for (int32_t c = 0; c < k; ++c)
    for (int32_t j = 0; j < B; ++j) {
      const double a = pinv(c, j);
      const double* row = rowsOfL->data() + static_cast<size_t>(j) * static_cast<size_t>(N);
      double* s = S.data() + static_cast<size_t>(c) * static_cast<size_t>(N);
      for (int32_t p = 0; p < N; ++p) s[p] += a * row[p];
    }
  if (basisMatrix) {
    status = basisMatrix->SetDimension(k, N);
    if (status != 0) return status;
    for (int32_t c = 0; c < k; ++c)
      for (int32_t p = 0; p < N; ++p) (*basisMatrix)(c, p) = S[static_cast<size_t>(c) * static_cast<size_t>(N) + p];
  }
  if (!out) return 0;
  auto values = vekzspectre::NewValues(N);
  if (!values) return kComposeNoMemory;
  for (int32_t p = 0; p < N; ++p) {
    double v = 0.0;
    for (int32_t c = 0; c < k; ++c) v += S[static_cast<size_t>(c) * static_cast<size_t>(N) + p] * target[c];
    values[p] = f * v;
  }
  if (limit) {
    double m = 0.0;
    for (int32_t p = 0; p < N; ++p) {
      if (values[p] < 0.0) values[p] = 0.0;
      m = std::fmax(m, values[p]);
    }
    if (m > 0.9)
      for (int32_t p = 0; p < N; ++p) values[p] *= 0.9 / m;
  }
  return vekzspectre::SetFromValues(out, grid.start, grid.end, grid.step, values.get(), N);
}

// M (N x 3) with x, y, z bar at the grid wavelengths, times the light when one is given.
int16_t ObserverMatrix(VekZMatrixN* M, const ComposeGrid& grid, const VekZColorSpectreBase* light) {
  const int16_t status = M->SetDimension(grid.count, 3);
  if (status != 0) return status;
  double w = grid.start;
  for (int32_t p = 0; p < grid.count; ++p, w += grid.step) {
    const VekZVector3 cmf = VekZColorSpectreBasicFunctions::GetSpectreXYZ(w);
    const double l = light ? light->Get(w) : 1.0;
    (*M)(p, 0) = l * cmf.x;
    (*M)(p, 1) = l * cmf.y;
    (*M)(p, 2) = l * cmf.z;
  }
  return 0;
}

// Fills row j of L with a function of the wavelength over the grid.
template <class Source>
void FillBasisRow(VekZMatrixN* L, int32_t j, const ComposeGrid& grid, Source source) {
  VekZVectorN& row = L->Row(j);
  double w = grid.start;
  for (int32_t p = 0; p < grid.count; ++p, w += grid.step) row[p] = source(w);
}

// The chart patches 0 ... 18 and the eight bells, rows of L.
int16_t ChartBasis(VekZMatrixN* L, const ComposeGrid& grid, VekZColorSpectreObject bells[8]) {
  const int16_t status = L->SetDimension(27, grid.count);
  if (status != 0) return status;
  MakeComposeBells(bells, 430.0);
  for (int32_t j = 0; j < 19; ++j)
    FillBasisRow(L, j, grid, [j](double w) { return VekZColorSpectreBasicFunctions::GetMacbethSpectre(w, j, nullptr); });
  for (int32_t b = 0; b < 8; ++b) FillBasisRow(L, 19 + b, grid, [&bells, b](double w) { return bells[b].Get(w); });
  return 0;
}

// The 24 water-filtered daylights (D50 at the twelve depths, then D75), built once on 380 to
// 780 nm at 5 nm, each with the XYZ length of its illuminant; read-only afterwards.
const std::vector<VekZColorSpectreLight>& UnderWaterLights() {
  static const std::vector<VekZColorSpectreLight> lights = [] {
    std::vector<VekZColorSpectreLight> v;
    for (_STANDARD_ILLUMINANT illuminant : {STANDARD_ILLUMINANT_D50, STANDARD_ILLUMINANT_D75}) {
      VekZColorSpectreLight source;
      source.SetStandardIlluminant(illuminant, 380.0, 780.0, 5.0);
      const VekZVector3 s = source;
      const double length = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
      for (double depth : kWaterDepth) {
        VekZColorSpectreObject water;
        water.SetWater(depth, true, 380.0, 780.0, 5.0);
        VekZColorSpectreLight light = water * source;
        const VekZVector3 x = light;
        light *= length / std::sqrt(x.x * x.x + x.y * x.y + x.z * x.z);
        v.push_back(light);
      }
    }
    return v;
  }();
  return lights;
}

// The patches a chart photograph contributes: 0 ... 17 with pixels, then the first of 19 ...
// 23 with pixels. The scans are returned in the same order.
int16_t SelectChartPatches(const VekZColorChart& chart, std::vector<int32_t>* patches,
                           std::vector<VekZColorPatchScan>* scans) {
  if (chart.GetColorPatchScanCount() != 24) return -1;
  for (int32_t p = 0; p < 24; ++p) {
    if (p == 18) continue;
    if (p > 18 && patches->size() > 0 && patches->back() > 18) break;
    VekZColorPatchScan scan;
    const int16_t status = chart.GetColorPatchScan(&scan, p);
    if (status != 0) return status;
    if (scan.m_Count <= 0) continue;
    patches->push_back(p);
    scans->push_back(scan);
  }
  return 0;
}

// The measured mean of a channel (0 red, 1 green, 2 blue; the scan holds blue, green, red).
double ChannelMean(const VekZColorPatchScan& scan, int channel) {
  return scan.m_Sum[2 - channel] / scan.m_Count;
}

// The bases of the three-colour compositions. A basis is the observer matrix M (with the
// light for the chart basis), the basis spectra L and their responses V = L M: they depend
// only on the grid and the light, while the research routines compose thousands of spectra
// on one grid under a few lights. Each thread keeps its last few bases; a basis is built by
// the same steps whether kept or not, so a kept one gives the same results.
enum class ComposeBasisKind { Daylight, Chart, UnderWater };

struct ComposeBasis {
  ComposeBasisKind kind = ComposeBasisKind::Daylight;
  ComposeGrid grid;
  bool withLight = false;
  double lightFirst = 0.0, lightLast = 0.0, lightStep = 0.0;
  std::vector<double> lightSamples;
  VekZMatrixN L, V;
  std::vector<double> rowsOfL;  // L as FlatRows makes it

  bool Matches(ComposeBasisKind k, const ComposeGrid& g, const VekZColorSpectreBase* light) const {
    if (kind != k || grid.start != g.start || grid.end != g.end || grid.step != g.step || grid.count != g.count ||
        withLight != (light != nullptr))
      return false;
    if (!light) return true;
    const VekZVectorN& samples = light->GetSamples();
    if (light->GetFirstWaveLength() != lightFirst || light->GetLastWaveLength() != lightLast ||
        light->GetStep() != lightStep || samples.GetCount() != static_cast<int32_t>(lightSamples.size()))
      return false;
    for (int32_t i = 0; i < samples.GetCount(); ++i)
      if (samples[i] != lightSamples[static_cast<size_t>(i)]) return false;
    return true;
  }
};

// The basis spectra of each kind: daylights and bells from 430 nm (12 rows); chart patches and
// bells from 430 nm (27); daylights, water-filtered daylights and bells from 380 nm (36).
int16_t FillComposeBasis(VekZMatrixN* L, ComposeBasisKind kind, const ComposeGrid& grid) {
  VekZColorSpectreObject bells[8];
  if (kind == ComposeBasisKind::Chart) return ChartBasis(L, grid, bells);
  const bool water = kind == ComposeBasisKind::UnderWater;
  const int16_t status = L->SetDimension(water ? 36 : 12, grid.count);
  if (status != 0) return status;
  MakeComposeBells(bells, water ? 380.0 : 430.0);
  for (int32_t j = 0; j < 4; ++j) {
    const _STANDARD_ILLUMINANT illuminant = kComposeDaylights[j];
    FillBasisRow(L, j, grid, [illuminant](double w) { return VekZColorSpectreBasicFunctions::GetStandardIlluminantSpectre(w, illuminant, nullptr); });
  }
  int32_t row = 4;
  if (water) {
    const std::vector<VekZColorSpectreLight>& waterLights = UnderWaterLights();
    for (int32_t j = 0; j < 24; ++j, ++row)
      FillBasisRow(L, row, grid, [&waterLights, j](double w) { return waterLights[j].Get(w); });
  }
  for (int32_t b = 0; b < 8; ++b, ++row) FillBasisRow(L, row, grid, [&bells, b](double w) { return bells[b].Get(w); });
  return 0;
}

// The basis of a kind on the grid (under the light for the chart basis), kept per thread; null
// with the status when it cannot be built. Valid until the thread's next call.
const ComposeBasis* FindComposeBasis(ComposeBasisKind kind, const ComposeGrid& grid, const VekZColorSpectreBase* light,
                                     int16_t* status) {
  constexpr size_t kKept = 4;
  thread_local std::vector<ComposeBasis> kept;
  thread_local size_t next = 0;
  for (const ComposeBasis& basis : kept)
    if (basis.Matches(kind, grid, light)) return &basis;
  ComposeBasis basis;
  basis.kind = kind;
  basis.grid = grid;
  VekZMatrixN M;
  *status = ObserverMatrix(&M, grid, light);
  if (*status == 0) *status = FillComposeBasis(&basis.L, kind, grid);
  if (*status == 0) *status = BasisResponses(&basis.V, grid, M, basis.L, 3);
  if (*status != 0) return nullptr;
  basis.rowsOfL = FlatRows(basis.L, grid.count);
  if (light) {
    basis.withLight = true;
    basis.lightFirst = light->GetFirstWaveLength();
    basis.lightLast = light->GetLastWaveLength();
    basis.lightStep = light->GetStep();
    const VekZVectorN& samples = light->GetSamples();
    for (int32_t i = 0; i < samples.GetCount(); ++i) basis.lightSamples.push_back(samples[i]);
  }
  if (kept.size() < kKept) {
    kept.push_back(std::move(basis));
    return &kept.back();
  }
  ComposeBasis& slot = kept[next];
  next = (next + 1) % kKept;
  slot = std::move(basis);
  return &slot;
}

// A three-colour composition of xyz on a kept basis.
int16_t ComposeThreeColours(VekZColorSpectreBase* out, ComposeBasisKind kind, const ComposeGrid& grid,
                            const VekZColorSpectreBase* light, const _VEKZVECTOR3& xyz, bool weighted, bool limit,
                            VekZMatrixN* basisMatrix) {
  int16_t status = 0;
  const ComposeBasis* basis = FindComposeBasis(kind, grid, light, &status);
  if (!basis) return status;
  ComposeWeighting weighting;
  if (weighted) {
    weighting.mode = ComposeWeighting::FromResponses;
    VekZColorCIE::XYZ2xy(&weighting.target, xyz);
  }
  const double target[3] = {xyz.x, xyz.y, xyz.z};
  return FinishComposition(out, grid, basis->V, basis->L, &basis->rowsOfL, target, 3, weighting, grid.count, limit,
                           basisMatrix);
}

}  // namespace

int16_t VekZColorSpectreBasicFunctions::CalcSpectreDaylight(VekZColorSpectreBase* out, const _VEKZVECTOR3& xyz,
                                                            bool weighted, VekZMatrixN* basisMatrix, double start,
                                                            double end, double step) {
  return ComposeThreeColours(out, ComposeBasisKind::Daylight, MakeComposeGrid(start, end, step), nullptr, xyz,
                             weighted, false, basisMatrix);
}

int16_t VekZColorSpectreBasicFunctions::CalcSpectreMacbethComposition(VekZColorSpectreBase* out,
                                                                      const VekZColorSpectreBase& light,
                                                                      const _VEKZVECTOR3& xyz, bool weighted,
                                                                      VekZMatrixN* basisMatrix, bool limit) {
  const ComposeGrid grid = MakeComposeGrid(light.GetFirstWaveLength(), light.GetLastWaveLength(), light.GetStep());
  return ComposeThreeColours(out, ComposeBasisKind::Chart, grid, &light, xyz, weighted, limit, basisMatrix);
}

int16_t VekZColorSpectreBasicFunctions::CalcSpectreMacbethComposition(VekZColorSpectreBase* out,
                                                                      const VekZColorSpectreBase* sensors,
                                                                      const double* values, int32_t n,
                                                                      const VekZVector2* xy,
                                                                      const VekZColorSpectreLight* light,
                                                                      VekZMatrixN* basisMatrix) {
  if (!sensors || !values || n < 1) return -1;
  ComposeGrid grid{sensors[0].GetFirstWaveLength(), sensors[0].GetLastWaveLength(), sensors[0].GetStep(), 0};
  for (int32_t i = 1; i < n; ++i) {
    grid.start = std::fmin(grid.start, sensors[i].GetFirstWaveLength());
    grid.end = std::fmax(grid.end, sensors[i].GetLastWaveLength());
    grid.step = std::fmin(grid.step, sensors[i].GetStep());
  }
  grid.count = VekZColorSpectreBase::CalcSampleCount(grid.start, grid.end, grid.step);
  VekZMatrixN M, L;
  int16_t status = M.SetDimension(grid.count, n);
  if (status != 0) return status;
  double w = grid.start;
  for (int32_t p = 0; p < grid.count; ++p, w += grid.step)
    for (int32_t i = 0; i < n; ++i) M(p, i) = sensors[i].Get(w);
  VekZColorSpectreObject bells[8];
  status = ChartBasis(&L, grid, bells);
  if (status != 0) return status;
  ComposeWeighting weighting;
  if (xy && light) {
    weighting.mode = ComposeWeighting::Given;
    weighting.weights.resize(27);
    for (int32_t j = 0; j < 27; ++j) {
      VekZColorSpectreObject object;
      if (j < 19) {
        status = object.SetMacbeth(j, grid.start, grid.end, grid.step);
        if (status != 0) return status;
      } else {
        object = bells[j - 19];
      }
      const VekZVector3 reflected = object * *light;
      _VEKZVECTOR2 basisXY{};
      VekZColorCIE::XYZ2xy(&basisXY, reflected);
      weighting.weights[j] = ChromaticityWeight(basisXY, *xy);
    }
  }
  VekZMatrixN V;
  status = BasisResponses(&V, grid, M, L, n);
  if (status != 0) return status;
  return FinishComposition(out, grid, V, L, nullptr, values, n, weighting, 1.0, false, basisMatrix);
}

int16_t VekZColorSpectreBasicFunctions::CalcSpectreUnderWater(VekZColorSpectreBase* out, const _VEKZVECTOR3& xyz,
                                                              bool weighted, VekZMatrixN* basisMatrix, double start,
                                                              double end, double step) {
  return ComposeThreeColours(out, ComposeBasisKind::UnderWater, MakeComposeGrid(start, end, step), nullptr, xyz,
                             weighted, false, basisMatrix);
}

int16_t VekZColorSpectreLight::SetDaylight(double kelvin, double distance, double start, double end, double step) {
  _VEKZVECTOR2 xy{};
  const bool locus = distance == -10.0;
  int16_t status = locus ? VekZColorCIE::CalcxyDaylight(&xy, kelvin) : VekZColorCIE::Kelvin2xy(&xy, kelvin, distance);
  if (status != 0) return status;
  _VEKZVECTOR3 xyz{0.0, 0.0, 0.0};
  VekZColorCIE::xyY2XYZ(&xyz, _VEKZVECTOR3{xy.x, xy.y, kComposeLuminance});
  status = VekZColorSpectreBasicFunctions::CalcSpectreDaylight(this, xyz, true, nullptr, start, end, step);
  if (status != 0) return status;
  double shown = distance;
  if (locus) VekZColorCIE::xy2Kelvin(nullptr, xy, &shown);
  char name[96];
  std::snprintf(name, sizeof name, "Daylight - %8.3fK(DBB=%8.6f)", kelvin, shown);
  return SetName(name);
}

int16_t VekZColorSpectreLight::SetUnderWater(const _VEKZVECTOR2& uv, double start, double end, double step) {
  _VEKZVECTOR2 xy{};
  int16_t status = VekZColorCIE::uv2xy(&xy, uv);
  if (status != 0) return status;
  _VEKZVECTOR3 xyz{0.0, 0.0, 0.0};
  VekZColorCIE::xyY2XYZ(&xyz, _VEKZVECTOR3{xy.x, xy.y, kComposeLuminance});
  status = VekZColorSpectreBasicFunctions::CalcSpectreUnderWater(this, xyz, true, nullptr, start, end, step);
  if (status != 0) return status;
  char name[96];
  std::snprintf(name, sizeof name, "Under water light - uv1960=(%8.6f,%8.6f)", uv.x, uv.y);
  return SetName(name);
}

int16_t VekZColorSpectreBasicFunctions::CalcLightSpectre(VekZColorSpectreLight* light,
                                                         const VekZColorSpectreObject* camera,
                                                         const VekZColorChart& chart, double* relativeError) {
  if (!light || !camera) return -1;
  std::vector<int32_t> patches;
  std::vector<VekZColorPatchScan> scans;
  int16_t status = SelectChartPatches(chart, &patches, &scans);
  if (status != 0) return status;
  const size_t m = patches.size();
  std::vector<VekZColorSpectreLight> basis(3 * m);
  std::vector<double> values(3 * m + 1);
  for (size_t i = 0; i < m; ++i) {
    VekZColorSpectreObject patch;
    status = patch.SetMacbeth(patches[i], 380.0, 780.0, 5.0);
    if (status != 0) return status;
    for (int c = 0; c < 3; ++c) {
      basis[c * m + i] = VekZColorSpectreLight(patch * camera[c]);
      values[c * m + i] = ChannelMean(scans[i], c);
    }
  }
  status = CalcSpectreApproximation(light, basis.data(), values.data(), static_cast<int32_t>(3 * m), relativeError);
  if (status != 0) return status;
  light->SetName("Light");
  const double a = VekZColorSpectreBase::Avg(camera[1] * *light);
  return VekZColorSpectreBase::Mul(light, *light, 50.0 / a);
}

int16_t VekZColorSpectreBasicFunctions::CalcCameraSpectre(VekZColorSpectreObject* camera,
                                                          const VekZColorSpectreLight& light,
                                                          const VekZColorChart& chart, double* relativeErrors) {
  if (!camera) return -1;
  std::vector<int32_t> patches;
  std::vector<VekZColorPatchScan> scans;
  int16_t status = SelectChartPatches(chart, &patches, &scans);
  if (status != 0) return status;
  const size_t m = patches.size();
  std::vector<VekZColorSpectreLight> basis(m);
  std::vector<double> values[3];
  for (size_t i = 0; i < m; ++i) {
    VekZColorSpectreObject patch;
    status = patch.SetMacbeth(patches[i], 380.0, 780.0, 5.0);
    if (status != 0) return status;
    basis[i] = patch * light;
    for (int c = 0; c < 3; ++c) values[c].push_back(ChannelMean(scans[i], c));
  }
  static const char* const kCameraNames[3] = {"Camera (R)", "Camera (G)", "Camera (B)"};
  double errors[3] = {0.0, 0.0, 0.0};
  for (int c = 0; c < 3; ++c) {
    values[c].push_back(0.0);  // never read: keeps data() valid for m = 0
    status = CalcSpectreApproximation(&camera[c], basis.data(), values[c].data(), static_cast<int32_t>(m),
                                      relativeErrors ? &errors[c] : nullptr);
    if (status != 0) return status;
    camera[c].SetName(kCameraNames[c]);
  }
  if (relativeErrors)
    for (int c = 0; c < 3; ++c) relativeErrors[c] = errors[c];
  VekZColorSpectreLight d65;
  status = d65.SetStandardIlluminant(STANDARD_ILLUMINANT_D65, 380.0, 780.0, 5.0);
  if (status != 0) return status;
  const double a = VekZColorSpectreBase::Avg(camera[1] * d65);
  for (int c = 0; c < 3; ++c) {
    status = VekZColorSpectreBase::Mul(&camera[c], camera[c], 50.0 / a);
    if (status != 0) return status;
  }
  return 0;
}

// Seconds per colour-matrix estimate for a 24-patch chart with the default settings (20000
// generations, 7 survivors), measures 0 and 7. The population is allocated once per search;
// the generation loop allocates nothing.
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "VekZColorMatrix.h"

int main() {
  // Targets of a made-up chart and sources through the inverse of a camera-like matrix, with
  // a little noise.
  VekZMatrix3 m;
  const double rows[3][3] = {{1.30, -0.20, -0.10}, {-0.15, 1.25, -0.10}, {0.05, -0.35, 1.30}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m(r, c) = rows[r][c];
  VekZMatrix3 inverse;
  m.Rev(&inverse);
  std::mt19937 rng(1);
  std::normal_distribution<double> noise(0, 0.005);
  std::vector<_VEKZCOLORMATRIX_COLORS> chart;
  for (int i = 0; i < 24; ++i) {
    const double g = 30.0 + 40 * i;
    const _VEKZVECTOR3 t = i < 6 ? _VEKZVECTOR3{g, g, g}
                                 : _VEKZVECTOR3{20.0 + (i * 37) % 200, 25.0 + (i * 53) % 190, 15.0 + (i * 71) % 210};
    const VekZVector3 s = inverse.Mul(t);
    chart.push_back({{s.x * (1 + noise(rng)), s.y * (1 + noise(rng)), s.z * (1 + noise(rng))}, {t.x, t.y, t.z}, 1});
  }
  const _VEKZVECTOR3 white = {95.047, 100, 108.883};
  VekZMatrix3 toXYZ;
  toXYZ(0, 2) = toXYZ(1, 1) = toXYZ(2, 0) = 100 / 255.0;
  std::printf("colour-matrix estimate, 24 patches, default settings (goal: a few seconds each)\n");
  for (int method : {0, 7}) {
    VekZColorMatrix e;
    const _VEKZVECTOR3 weights = {0.5, 1, 1};
    e.SetEstimateMethod(method, method == 7 ? &weights : nullptr);
    e.SetColorMatching(chart.data(), 24);
    _VEKZMATRIX3 result;
    double error = 0;
    const auto a = std::chrono::steady_clock::now();
    const int16_t status = e.GetColorMatrix(&result, &error, &white, &toXYZ, nullptr);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
    std::printf("  method %d: %.2f s per estimate (status %d, error %.4f)\n", method, s, status, error);
  }
  return 0;
}

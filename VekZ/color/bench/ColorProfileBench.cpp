// Throughput of the colour profile's pixel conversions on one core, against a 16-bit lcms2
// matrix-shaper transform of the same pixels measured in the same run, and the time of the
// first cache build at point x max 65535 and over-sampling rate 16.
#include <lcms2.h>

#include <chrono>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "ColorBenchImage.h"
#include "VekZColorCIE.h"
#include "VekZColorProfile.h"
#include "VekZColorProfileConvert.h"

namespace {

constexpr int32_t kWidth = 4000, kHeight = 3000;  // 12 Mpixel

// Processor time of the calling thread, in milliseconds: on a shared, loaded machine the
// wall time of a single run says little.
double ThreadCpuMs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

template <class F>
double Best(int runs, F f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto a = std::chrono::steady_clock::now();
    f();
    const double s = Seconds(a, std::chrono::steady_clock::now());
    if (s < best) best = s;
  }
  return best;
}

// A profile of gamma 2.2, a tone curve and both matrices over 16-bit input.
void SetUp(VekZColorProfile& p) {
  VekZCnvPolyLine tone;
  tone.MakeContrastCurve(256, 1.4, 0.45, 1);
  p.SetEnvironment(2.2, 65535, &tone, 100, 1, 1, 1);
  _VEKZMATRIX3 front = VekZColorCIE::GetadobeRGB2VEKRGB();
  _VEKZMATRIX3 after = VekZColorCIE::GetVEKRGB2sRGB();
  p.SetFrontMatrix(&front);
  p.SetAfterMatrix(&after);
}

}  // namespace

int main() {
  const std::vector<_VEKZPIXEL48> source = ColorBenchImage(kWidth, kHeight);
  std::vector<_VEKZPIXEL48> work(source.size());
  const double mpx = source.size() / 1e6;

  // First cache build at the largest point x max, over-sampled: the very first of the
  // process, then the best of five fresh profiles (each a first build into new tables; the
  // machine is shared, so one run says little).
  double buildMs = 0, buildCpuMs = 0, bestBuildCpuMs = 1e30, rebuildCpuMs = 0;
  for (int run = 0; run < 6; ++run) {
    VekZColorProfile p;
    SetUp(p);
    p.m_OverSamplingRate = 16;
    p.m_PixelMaxValue = 255;
    p.m_FinalDitherEnable = 1;
    p.DisposeCache();
    const double cpu = ThreadCpuMs();
    const auto a = std::chrono::steady_clock::now();
    p.MakeUpConvertCacheInternal();
    const double cpuMs = ThreadCpuMs() - cpu;
    if (run == 0) {
      buildMs = 1000 * Seconds(a, std::chrono::steady_clock::now());
      buildCpuMs = cpuMs;
      // A rebuild after a setting change reuses the over-sampled tables' memory.
      p.SetGamma(2.4);
      const double again = ThreadCpuMs();
      p.MakeUpConvertCacheInternal();
      rebuildCpuMs = ThreadCpuMs() - again;
    } else if (cpuMs < bestBuildCpuMs) {
      bestBuildCpuMs = cpuMs;
    }
  }

  VekZColorProfile rate1;
  SetUp(rate1);
  rate1.MakeUpConvertCacheInternal();
  VekZColorProfile rate16;
  SetUp(rate16);
  rate16.m_OverSamplingRate = 16;
  rate16.m_PixelMaxValue = 255;
  rate16.m_FinalDitherEnable = 1;
  rate16.DisposeCache();
  rate16.MakeUpConvertCacheInternal();

  auto runRows = [&](auto convert) {
    work = source;
    for (int32_t y = 0; y < kHeight; ++y) convert(work.data() + static_cast<size_t>(y) * kWidth, y);
  };
  const double front = Best(3, [&] {
    runRows([&](_VEKZPIXEL48* row, int32_t) { rate1.ConvertFrontWithoutLimitInternal(row, kWidth, row->b, 1, 0); });
  });
  const double after1 = Best(3, [&] {
    runRows([&](_VEKZPIXEL48* row, int32_t y) { rate1.ConvertAfterInternal(row, kWidth, row->b, 1, y, 0); });
  });
  // The develop's form: no after matrix, no colour limit; the tight lookup loop and the
  // general loop it replaced.
  auto afterPlain = [&](bool lookupRun) {
    VekZColorProfile::s_bAfterLookupRun.store(lookupRun);
    const double s = Best(3, [&] {
      runRows([&](_VEKZPIXEL48* row, int32_t y) { rate1.ConvertAfterInternal(row, kWidth, row->b, 0, y, 0); });
    });
    VekZColorProfile::s_bAfterLookupRun.store(true);
    return s;
  };
  const double afterPlainRun = afterPlain(true), afterPlainGeneral = afterPlain(false);
  const double after16 = Best(3, [&] {
    runRows([&](_VEKZPIXEL48* row, int32_t y) { rate16.ConvertAfterInternal(row, kWidth, row->b, 1, y, 0); });
  });

  _VEKZVECTOR2 adobe[3], srgb[3];
  VekZColorCIE::GetadobeRGB(adobe, nullptr);
  VekZColorCIE::GetsRGB(srgb, nullptr);
  cmsHPROFILE in = ColorBenchRgbProfile(adobe, 2.2), out = ColorBenchRgbProfile(srgb, 2.2);
  cmsHTRANSFORM xf = cmsCreateTransform(in, TYPE_BGR_16, out, TYPE_BGR_16, INTENT_RELATIVE_COLORIMETRIC, 0);
  const double lcms = Best(3, [&] {
    work = source;
    for (int32_t y = 0; y < kHeight; ++y) {
      _VEKZPIXEL48* row = work.data() + static_cast<size_t>(y) * kWidth;
      cmsDoTransform(xf, row, row, kWidth);
    }
  });
  cmsDeleteTransform(xf);
  cmsCloseProfile(in);
  cmsCloseProfile(out);

  // The copies of the source in each timed run cost the same on both sides.
  const double anchor = mpx / lcms;
  std::printf("colour profile, 12 Mpixel 48-bit, one core (anchor: lcms2 16-bit matrix-shaper, gamma 2.2)\n");
  std::printf("  lcms2 TYPE_BGR_16            %8.1f Mpx/s\n", anchor);
  std::printf("  front, rate 1                %8.1f Mpx/s  ratio %.2f  (goal >= 1.0)\n", mpx / front, (mpx / front) / anchor);
  std::printf("  after, rate 1                %8.1f Mpx/s  ratio %.2f  (goal >= 1.0)\n", mpx / after1, (mpx / after1) / anchor);
  std::printf("  after, rate 1, no matrix      %8.1f Mpx/s  ratio %.2f  (goal >= 1.0); general loop %.1f Mpx/s, "
              "%.2fx\n",
              mpx / afterPlainRun, (mpx / afterPlainRun) / anchor, mpx / afterPlainGeneral, afterPlainGeneral / afterPlainRun);
  std::printf("  after, rate 16, 8-bit dither %8.1f Mpx/s  ratio %.2f  (goal >= 1.0)\n", mpx / after16, (mpx / after16) / anchor);
  std::printf("  first cache build, point x max 65535, rate 16: %.1f ms wall, %.1f ms processor; best of 5 fresh "
              "profiles %.1f ms processor  (goal < 50 ms)\n",
              buildMs, buildCpuMs, bestBuildCpuMs);
  std::printf("  rebuild after a setting change: %.1f ms processor\n", rebuildCpuMs);
  return 0;
}

// Mapping a 24-Mpixel 48-bit image (maximum 4095) through a 3D colour mapping, against lcms2
// mapping the same pixels (TYPE_BGR_16) through a device link whose 52-point 3D CLUT holds
// the same nodes. One core; best of three runs each; goal ratio >= 0.7.
#include <lcms2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "VekZColor3DMapping.h"

namespace {

double Map3DBenchSeconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main() {
  const int32_t width = 6000, height = 4000;
  const int64_t count = int64_t{width} * height;
  VekZColor3DMapping mapping(4095);
  VekZColor3DLut* lut = mapping.GetLut();
  if (!lut || !lut->IsValid()) {
    std::printf("no lattice\n");
    return 1;
  }
  // A smooth, non-trivial mapping: a mild channel mix with a curve.
  const int32_t side = lut->m_Division + 2;
  std::vector<cmsUInt16Number> clut(static_cast<size_t>(side) * side * side * 3);
  for (int32_t i = 0; i < side; ++i)
    for (int32_t j = 0; j < side; ++j)
      for (int32_t k = 0; k < side; ++k) {
        const double r = i / 50.0, g = j / 50.0, b = k / 50.0;
        // The cap of 1.6 limits a node to 32000, so doubling it for the CLUT gives at most 64000
        // and still fits 16 bits.
        auto node = [](double v) { return static_cast<uint16_t>(std::clamp(v, 0.0, 1.6) * 20000.0); };
        _VEKZPIXEL48 p;
        p.r = node(0.9 * r + 0.1 * g);
        p.g = node(g * (1.1 - 0.1 * g));
        p.b = node(0.8 * b + 0.2 * r);
        lut->SetLutPt(i, j, k, p);
        // lcms2 expects the first input channel to vary slowest; i carries red, so it gets the
        // largest stride.
        const size_t e = (static_cast<size_t>(i) * side + j) * side + k;
        clut[3 * e + 0] = static_cast<cmsUInt16Number>(std::min(65535, p.r * 2));
        clut[3 * e + 1] = static_cast<cmsUInt16Number>(std::min(65535, p.g * 2));
        clut[3 * e + 2] = static_cast<cmsUInt16Number>(std::min(65535, p.b * 2));
      }

  // Both vectors are filled with zeros here, so their memory has been touched before timing
  // starts.
  std::vector<_VEKZPIXEL48> src(static_cast<size_t>(count)), dst(static_cast<size_t>(count));
  // A fixed seed gives the same pixels on each run of the program, which keeps results comparable.
  std::mt19937 rng(62);
  std::uniform_int_distribution<int> value(0, 4095);
  for (auto& p : src) {
    p.b = static_cast<uint16_t>(value(rng));
    p.g = static_cast<uint16_t>(value(rng));
    p.r = static_cast<uint16_t>(value(rng));
  }

  cmsHPROFILE link = cmsCreateProfilePlaceholder(nullptr);
  cmsSetDeviceClass(link, cmsSigLinkClass);
  cmsSetColorSpace(link, cmsSigRgbData);
  cmsSetPCS(link, cmsSigRgbData);
  cmsSetProfileVersion(link, 4.3);
  cmsPipeline* pipe = cmsPipelineAlloc(nullptr, 3, 3);
  cmsPipelineInsertStage(pipe, cmsAT_BEGIN, cmsStageAllocCLut16bit(nullptr, static_cast<cmsUInt32Number>(side), 3, 3, clut.data()));
  // Writing the tag stores a duplicate of the pipeline, which is why the original can be freed
  // straight after.
  cmsWriteTag(link, cmsSigAToB0Tag, pipe);
  cmsPipelineFree(pipe);
  cmsHTRANSFORM xf = cmsCreateTransform(link, TYPE_BGR_16, nullptr, TYPE_BGR_16, INTENT_PERCEPTUAL, 0);
  if (!xf) {
    std::printf("lcms2 device link could not be made\n");
    return 1;
  }

  const double mpx = count / 1e6;
  // Larger than any real run time, so the first run always replaces it.
  double ours = 1e30, anchor = 1e30;
  // Each round times both sides in turn, so a slow spell of the machine is less likely to hit just
  // one. Both work row by row, with 4000 calls each.
  for (int run = 0; run < 3; ++run) {
    auto a = std::chrono::steady_clock::now();
    for (int32_t y = 0; y < height; ++y)
      mapping.TransForm(&src[static_cast<size_t>(y) * width], &dst[static_cast<size_t>(y) * width], width, 0);
    ours = std::min(ours, Map3DBenchSeconds(a, std::chrono::steady_clock::now()));
    a = std::chrono::steady_clock::now();
    for (int32_t y = 0; y < height; ++y)
      cmsDoTransform(xf, &src[static_cast<size_t>(y) * width], &dst[static_cast<size_t>(y) * width],
                     static_cast<cmsUInt32Number>(width));
    anchor = std::min(anchor, Map3DBenchSeconds(a, std::chrono::steady_clock::now()));
  }
  cmsDeleteTransform(xf);
  cmsCloseProfile(link);
  std::printf("3D colour mapping, 24 Mpixel 48-bit, maximum 4095, one core (anchor: lcms2 TYPE_BGR_16 device link, "
              "52-point CLUT)\n");
  std::printf("  lcms2 device link   %8.1f Mpx/s\n", mpx / anchor);
  // Time of lcms2 over time of TransForm equals the ratio of speeds: 0.3 s against 0.4 s is 80
  // against 60 Mpx/s, ratio 0.75.
  std::printf("  TransForm trilinear %8.1f Mpx/s  ratio %.2f  (goal >= 0.7)\n", mpx / ours, anchor / ours);
  // The goal is only printed; a ratio below it still exits with 0.
  return 0;
}

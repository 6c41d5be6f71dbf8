// The colour transform stage reading a 24-megapixel image (32- and 48-bit sources, Adobe RGB
// (1998) to sRGB, relative colorimetric) beside one cmsDoTransform of the same buffer with
// the same profiles, measured in the same run. Machines are shared and noisy: compare ratios.
#include <unistd.h>

#include <lcms2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "VekEISFilterCmsTransform.h"
#include "VekEImageBasicFunctions.h"
#include "VekEImageServer.h"
#include "ServerBenchSupport.h"
#include "VekZcmsTransformLcms.h"

namespace {

constexpr int32_t kCmsBenchWidth = 6000, kCmsBenchHeight = 4000;
constexpr int kCmsBenchRuns = 3;
// Only printed beside the result; a ratio below it does not change the exit code.
constexpr double kCmsBenchGoal = 0.9;  // of cmsDoTransform's rate
const char kCmsBenchSrcProfile[] = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
const char kCmsBenchDstProfile[] = "/usr/share/color/icc/sRGB.icc";

using CmsBenchSource = serverbench::MemorySource;

double CmsBenchBest(const std::function<void()>& work) { return serverbench::BestOf(kCmsBenchRuns, work); }

// lcmsIn must describe the same pixel layout as format, because cmsDoTransform reads the source's
// memory directly while the stage goes by format.
void CmsBenchOne(const char* name, VekEImageTypeDefine::_PIXEL_FORMAT format, cmsUInt32Number lcmsIn,
                 cmsUInt32Number flags, VekZObjContainer<VekZcmsTransform> transform) {
  CmsBenchSource src(kCmsBenchWidth, kCmsBenchHeight, format);
  // Filling the buffer touches its pages before the first timing. It also supplies alpha 255 for
  // the direct 48-bit conversion, which writes no alpha.
  std::vector<unsigned char> out(static_cast<size_t>(kCmsBenchWidth) * kCmsBenchHeight * 4, 255);

  cmsHPROFILE sp = cmsOpenProfileFromFile(kCmsBenchSrcProfile, "r");
  cmsHPROFILE dp = cmsOpenProfileFromFile(kCmsBenchDstProfile, "r");
  // These flags leave lcms2's one-pixel cache on, whereas the stage's transforms are made without
  // it.
  cmsHTRANSFORM h = cmsCreateTransform(sp, lcmsIn, dp, TYPE_BGRA_8, INTENT_RELATIVE_COLORIMETRIC, flags);
  const double lcms = CmsBenchBest([&] {
    cmsDoTransform(h, src.m_Pixels.data(), out.data(), static_cast<cmsUInt32Number>(kCmsBenchWidth) * kCmsBenchHeight);
  });
  cmsDeleteTransform(h);
  cmsCloseProfile(sp);
  cmsCloseProfile(dp);

  VekEISFilterCmsTransform stage;
  stage.SetCmsTransform(transform);
  stage.SetSrc(&src);
  int16_t status = 0;
  // Opening and closing are part of the timed work, so each run starts again at the first line. An
  // error ends the line loop early, which makes the time meaningless; the printed line then says
  // so.
  const double ours = CmsBenchBest([&] {
    status = stage.OpenSequentialRead(nullptr, nullptr);
    const size_t row = static_cast<size_t>(kCmsBenchWidth) * 4;
    for (int32_t y = 0; y < kCmsBenchHeight && status == 0; ++y) status = stage.GetLine(out.data() + row * y);
    stage.CloseSequentialRead();
  });
  const double mpix = static_cast<double>(kCmsBenchWidth) * kCmsBenchHeight / 1e6;
  // Rates are inverse to times, so lcms / ours is the stage's rate over the direct one. With 0.25
  // s for the stage and 0.20 s direct, the rates are 96 and 120 Mpixel/s and the ratio is 0.80,
  // below the goal.
  std::printf("%-28s stage %7.1f Mpixel/s  cmsDoTransform %7.1f Mpixel/s  ratio %.2f (goal >= %.2f)%s\n", name,
              mpix / ours, mpix / lcms, lcms / ours, kCmsBenchGoal, status != 0 ? "  [stage failed]" : "");
}

}  // namespace

int main() {
  // Missing profiles count as nothing to measure and exit with 0; profiles that are readable but
  // give no transform exit with 1.
  if (access(kCmsBenchSrcProfile, R_OK) != 0 || access(kCmsBenchDstProfile, R_OK) != 0) {
    std::printf("icc-profiles-free is not installed: nothing measured\n");
    return 0;
  }
  VekZObjContainer<VekZcmsTransform> transform(VekZcmsTransformLcms::Create(kCmsBenchSrcProfile, kCmsBenchDstProfile));
  if (transform.PeekContents() == nullptr) {
    std::printf("the transform could not be made\n");
    return 1;
  }
  std::printf("colour transform stage, %d x %d, Adobe RGB (1998) -> sRGB, best of %d\n", kCmsBenchWidth,
              kCmsBenchHeight, kCmsBenchRuns);
  CmsBenchOne("32-bit source", VekEImageTypeDefine::PF_32, TYPE_BGRA_8, cmsFLAGS_COPY_ALPHA, transform);
  // The 48-bit source has no alpha channel to copy, hence no flag.
  CmsBenchOne("48-bit source", VekEImageTypeDefine::PF_48, TYPE_BGR_16, 0, transform);
  return 0;
}

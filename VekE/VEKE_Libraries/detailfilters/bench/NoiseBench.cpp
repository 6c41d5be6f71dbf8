// The noise stages on 24-megapixel images: the three chroma passes (two threads, level 128)
// on a 48-bit scene against `dcraw -q 3` developing a mosaic of the same size in the same run,
// and the band pair on a 12-bit scene mosaic against one memcpy of that mosaic. Machines are
// shared and noisy: compare ratios, not times. The chroma passes also run at the develop's level
// 80 on one thread, the sixteen-lane passes against the eight-lane ones in alternating runs, and
// on the develop's source (the demosaic pixel) the preprocess's window rows in planes, the
// vertical pass's prefetch, the horizontal pass's loops written out and the steps written out
// (m_bStraightSteps) against the forms without them; and the horizontal and the vertical pass
// alone over kept lines (passes), each switch on against off. An argument
// (chroma, demosaic, passes or band) runs that stage alone, for profiling; kernels times the
// sixteen-lane horizontal and vertical forms alone on a window that stays in the first-level
// cache, each form's short bursts in turn (not part of a run without an argument).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "DemosaicBenchSupport.h"
#include "ServerBenchSupport.h"
#include "VekEISFilterBandNR.h"
#include "VekEISFilterCromaNR.h"
#include "VekEISFilterCromaNRLines.h"

namespace {

constexpr int32_t kNoiseBenchWidth = demosaicbench::kWidth, kNoiseBenchHeight = demosaicbench::kHeight;

bool NoiseBenchRead(VekEImageServer* stage, std::vector<unsigned char>* line, uint64_t* check) {
  const _VEKZRECT rect{0, 0, kNoiseBenchWidth, kNoiseBenchHeight};
  const size_t bytes = static_cast<size_t>(kNoiseBenchWidth) * stage->GetPixelBytes();
  if (line->size() < bytes) line->resize(bytes);
  if (stage->OpenSequentialRead(&rect, nullptr) != 0) return false;
  int16_t st = 0;
  for (int32_t y = 0; y < kNoiseBenchHeight && st == 0; ++y) {
    st = stage->GetLine(line->data());
    *check += (*line)[static_cast<size_t>(y) % bytes];
  }
  return stage->CloseSequentialRead() == 0 && st == 0;
}

// Colour gradients with colour noise of about 1 % of the range, in 16-bit values.
void NoiseBenchScene(serverbench::MemorySource* src) {
  uint32_t v = 777;
  auto next = [&v] {
    v = v * 1664525u + 1013904223u;
    return static_cast<int32_t>(v >> 23);  // 0..511
  };
  auto* p = reinterpret_cast<uint16_t*>(src->m_Pixels.data());
  for (int32_t y = 0; y < kNoiseBenchHeight; ++y)
    for (int32_t x = 0; x < kNoiseBenchWidth; ++x, p += 3) {
      const int32_t base[3] = {8000 + 40000 * x / kNoiseBenchWidth, 20000 + 20000 * y / kNoiseBenchHeight,
                               (x / 500 + y / 400) % 2 ? 30000 : 12000};
      for (int32_t c = 0; c < 3; ++c) p[c] = static_cast<uint16_t>(std::clamp(base[c] + 2 * (next() - 256), 0, 65535));
    }
}

// The scene as the develop's source, the demosaic pixel (format 4010), whose C bytes (40 to
// 103, the hash taken in 32 bits so that its top six bits pick the step) set each pixel's level.
void NoiseBenchDemosaicScene(serverbench::MemorySource* src) {
  serverbench::MemorySource scene(kNoiseBenchWidth, kNoiseBenchHeight, VekEImageTypeDefine::PF_48);
  NoiseBenchScene(&scene);
  const size_t count = static_cast<size_t>(kNoiseBenchWidth) * kNoiseBenchHeight;
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(&src->m_Pixels[i * 14], &scene.m_Pixels[i * 6], 6);
    src->m_Pixels[i * 14 + 7] = static_cast<unsigned char>(40 + (static_cast<uint32_t>(i) * 2654435761u >> 26));
  }
}

// The develop's setting of the chroma passes: level 80 on one thread.
bool NoiseBenchDevelopLevel(std::initializer_list<VekEISFilterCromaNR*> stages) {
  for (VekEISFilterCromaNR* stage : stages) {
    stage->SetUseThreadNum(1, nullptr);
    if (stage->SetParam(80, -1, -1) != 0) return false;
  }
  return true;
}

// The median of the bursts each form took: rounds of one burst of each form in turn (bursts[f]
// receives form f's median, in seconds a burst).
template <class Burst>
void NoiseBenchBurstsInTurn(int32_t forms, int32_t rounds, Burst burst, std::vector<double>* bursts) {
  std::vector<std::vector<double>> times(static_cast<size_t>(forms));
  for (int32_t round = 0; round < rounds; ++round)
    for (int32_t f = 0; f < forms; ++f) {
      const auto start = std::chrono::steady_clock::now();
      burst(f);
      times[static_cast<size_t>(f)].push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  bursts->clear();
  for (auto& t : times) {
    std::sort(t.begin(), t.end());
    bursts->push_back(t[t.size() / 2]);
  }
}

// A switch's time on against off: reads in alternating pairs, set(1) then set(0) before each;
// the best time on and the median of the pairs' on / off ratios. False when a read failed.
template <class Set, class Read>
bool NoiseBenchOnAgainstOff(int32_t pairs, Set set, Read read, double* on, double* ratio) {
  std::vector<double> ratios;
  *on = 1e30;
  for (int32_t pair = 0; pair < pairs; ++pair) {
    double t[2] = {0.0, 0.0};
    for (const uint8_t form : {uint8_t{1}, uint8_t{0}}) {
      set(form);
      t[form] = serverbench::BestOfChecked(1, read);
      if (t[form] <= 0) return false;
    }
    *on = std::min(*on, t[1]);
    ratios.push_back(t[1] / t[0]);
  }
  std::sort(ratios.begin(), ratios.end());
  *ratio = ratios[ratios.size() / 2];
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* only = argc > 1 ? argv[1] : nullptr;
  auto runs = [only](const char* name) { return only == nullptr || std::strcmp(only, name) == 0; };
  uint64_t check = 0;
  std::vector<unsigned char> line;
  const double pixels = static_cast<double>(kNoiseBenchWidth) * kNoiseBenchHeight;
  bool ok = true;
  {
    demosaicbench::MosaicSource mosaic(demosaicbench::MosaicSource::kScene);
    const double dcraw = runs("chroma") ? demosaicbench::DcrawSeconds(mosaic, "-q 3 -o 0 -4 -T") : 0.0;
    std::printf("noise stages on %d x %d pixels, best of %d\n", kNoiseBenchWidth, kNoiseBenchHeight,
                demosaicbench::kRuns);
    if (dcraw > 0)
      std::printf("  dcraw -q 3 -o 0 -4 -T on a mosaic of the same size: %.3f s wall (anchor)\n", dcraw);
    else if (runs("chroma"))
      std::printf("  dcraw not measured (not installed: Debian package dcraw, or the run failed)\n");

    if (runs("chroma")) {
      serverbench::MemorySource src(kNoiseBenchWidth, kNoiseBenchHeight, VekEImageTypeDefine::PF_48);
      NoiseBenchScene(&src);
      VekEISFilterCromaNRPreprocess pre;
      VekEISFilterCromaNRH h;
      VekEISFilterCromaNRV v;
      for (VekEISFilterCromaNR* stage : {static_cast<VekEISFilterCromaNR*>(&pre), static_cast<VekEISFilterCromaNR*>(&h),
                                         static_cast<VekEISFilterCromaNR*>(&v)}) {
        stage->SetUseThreadNum(2, nullptr);
        if (stage->SetParam(128, -1, -1) != 0) return 1;
      }
      if (pre.SetSrc(&src) != 0 || h.SetSrc(&pre) != 0 || v.SetSrc(&h) != 0) return 1;
      const double seconds = demosaicbench::Best([&] { return NoiseBenchRead(&v, &line, &check); });
      if (seconds <= 0) {
        std::printf("  chroma passes: a read failed\n");
        ok = false;
      } else {
        std::printf("  chroma passes, two threads  %8.1f Mpixel/s  %.3f s", pixels / seconds / 1e6, seconds);
        if (dcraw > 0) std::printf("  time / dcraw's %.3f (goal at most 0.5)", seconds / dcraw);
        std::printf("\n");
        // The same passes with a switch of some stages turned from its default (and back).
        using Switch = uint8_t VekEISFilterCromaNR::*;
        const auto former = [&](const char* label, std::initializer_list<VekEISFilterCromaNR*> stages, Switch flag) {
          for (VekEISFilterCromaNR* stage : stages) stage->*flag = static_cast<uint8_t>(1 - stage->*flag);
          const double t = demosaicbench::Best([&] { return NoiseBenchRead(&v, &line, &check); });
          for (VekEISFilterCromaNR* stage : stages) stage->*flag = static_cast<uint8_t>(1 - stage->*flag);
          if (t > 0)
            std::printf("  chroma passes, %-16s %6.1f Mpixel/s  %.3f s  time / its %.3f\n", label, pixels / t / 1e6, t,
                        seconds / t);
        };
        // The forms the eight-pixel vectors replaced (the passes two centres a vector, the
        // preprocess's boxes one a vector), and the passes pixel by pixel.
        // The passes eight centres a vector (the form the sixteen 16-bit lanes replaced).
        former("eight lanes", {&h, &v}, &VekEISFilterCromaNR::m_bWordLanes);
        former("the former forms", {&pre, &h, &v}, &VekEISFilterCromaNR::m_bPlaneLanes);
        former("pixel by pixel", {&h, &v}, &VekEISFilterCromaNR::m_bPixelByPixel);
      }
      // The develop's setting: level 80 (radius 1, then 5), one thread; the sixteen-lane passes
      // and the eight-lane ones in alternating runs, the median of the pairs' time ratios.
      if (!NoiseBenchDevelopLevel({&pre, &h, &v})) return 1;
      double words = 0.0, ratio = 0.0;
      if (ok)
        ok = NoiseBenchOnAgainstOff(
            5, [&](uint8_t form) { h.m_bWordLanes = v.m_bWordLanes = form; },
            [&] { return NoiseBenchRead(&v, &line, &check); }, &words, &ratio);
      h.m_bWordLanes = v.m_bWordLanes = 1;
      if (ok)
        std::printf("  chroma passes, level 80, one thread %6.1f Mpixel/s  %.3f s  time / eight lanes' %.3f "
                    "(median of 5 alternating pairs)\n",
                    pixels / words / 1e6, words, ratio);
      v.SetSrc(nullptr);
      h.SetSrc(nullptr);
      pre.SetSrc(nullptr);
    }

    if (runs("chroma") || runs("demosaic")) {
      // The develop's source, the demosaic pixel (format 4010: its C byte sets each pixel's
      // level), level 80 on one thread: the preprocess alone and the three passes, the
      // preprocess's window rows in planes (and those planes kept from line to line), the
      // vertical pass's prefetch, the passes' mask steps and the horizontal pass's fused
      // preprocess on and off in alternating runs.
      serverbench::MemorySource src(kNoiseBenchWidth, kNoiseBenchHeight, VekEImageTypeDefine::PF_BV1X);
      NoiseBenchDemosaicScene(&src);
      VekEISFilterCromaNRPreprocess pre;
      VekEISFilterCromaNRH h;
      VekEISFilterCromaNRV v;
      if (!NoiseBenchDevelopLevel({&pre, &h, &v})) return 1;
      if (pre.SetSrc(&src) != 0 || h.SetSrc(&pre) != 0 || v.SetSrc(&h) != 0) return 1;
      // Each switch alone, then both: the time with them on against off.
      struct {
        const char* label;
        VekEImageServer* last;
        bool boxes, prefetch, unrolled, straight, kept, masks, fused;
      } const cases[] = {{"preprocess, its rows in planes", &pre, true, false, false, false, false, false, false},
                         {"preprocess, its planes kept", &pre, false, false, false, false, true, false, false},
                         {"passes, the preprocess's rows in planes", &v, true, false, false, false, false, false, false},
                         {"passes, the preprocess's planes kept", &v, false, false, false, false, true, false, false},
                         {"passes, the vertical pass's prefetch", &v, false, true, false, false, false, false, false},
                         {"passes, the horizontal loops written out", &v, false, false, true, false, false, false, false},
                         {"preprocess, its steps written out", &pre, false, false, false, true, false, false, false},
                         {"passes, their steps written out", &v, false, false, false, true, false, false, false},
                         {"passes, their mask steps", &v, false, false, false, false, false, true, false},
                         {"preprocess and horizontal, fused", &h, false, false, false, false, false, false, true},
                         {"passes, the preprocess fused", &v, false, false, false, false, false, false, true},
                         {"passes, all seven", &v, true, true, true, true, true, true, true}};
      for (const auto& c : cases) {
        double on = 0.0, ratio = 0.0;
        if (ok)
          ok = NoiseBenchOnAgainstOff(
              5,
              [&](uint8_t form) {
                pre.m_BoxPlanes = c.boxes ? form : uint8_t{1};
                pre.m_bKeptRowPlanes = c.kept ? form : uint8_t{1};
                v.m_bPrefetchRows = c.prefetch ? form : uint8_t{1};
                h.m_bUnrolledRadius = c.unrolled ? form : uint8_t{1};
                pre.m_bStraightSteps = h.m_bStraightSteps = v.m_bStraightSteps = c.straight ? form : uint8_t{1};
                h.m_bMaskSteps = v.m_bMaskSteps = c.masks ? form : uint8_t{1};
                h.m_bFusedPreprocess = c.fused ? form : uint8_t{1};
              },
              [&] { return NoiseBenchRead(c.last, &line, &check); }, &on, &ratio);
        pre.m_BoxPlanes = pre.m_bKeptRowPlanes = v.m_bPrefetchRows = h.m_bUnrolledRadius = 1;
        pre.m_bStraightSteps = h.m_bStraightSteps = v.m_bStraightSteps = 1;
        h.m_bMaskSteps = v.m_bMaskSteps = 1;
        h.m_bFusedPreprocess = 1;
        if (ok)
          std::printf("  chroma on format 4010, level 80, one thread, %-40s %6.1f Mpixel/s  %.3f s  time / off %.3f "
                      "(median of 5 alternating pairs)\n",
                      c.label, pixels / on / 1e6, on, ratio);
      }
      v.SetSrc(nullptr);
      h.SetSrc(nullptr);
      pre.SetSrc(nullptr);
    }

    if (runs("chroma") || runs("passes")) {
      // The horizontal and the vertical pass alone, each over the lines of the pass before it
      // on the develop's source kept in memory (as the demosaic case makes it), level 80, one
      // thread: each switch of the pass on against off in alternating runs.
      serverbench::MemorySource src(kNoiseBenchWidth, kNoiseBenchHeight, VekEImageTypeDefine::PF_BV1X);
      NoiseBenchDemosaicScene(&src);
      VekEISFilterCromaNRPreprocess pre;
      VekEISFilterCromaNRH h;
      VekEISFilterCromaNRV v;
      if (!NoiseBenchDevelopLevel({&pre, &h, &v})) return 1;
      // Each pass's source: the lines of the one before it.
      const auto keep = [&](VekEImageServer* stage, serverbench::MemorySource* into) {
        const _VEKZRECT rect{0, 0, kNoiseBenchWidth, kNoiseBenchHeight};
        const size_t bytes = static_cast<size_t>(kNoiseBenchWidth) * stage->GetPixelBytes();
        if (stage->OpenSequentialRead(&rect, nullptr) != 0) return false;
        int16_t st = 0;
        for (int32_t y = 0; y < kNoiseBenchHeight && st == 0; ++y) st = stage->GetLine(into->m_Pixels.data() + bytes * y);
        return stage->CloseSequentialRead() == 0 && st == 0;
      };
      serverbench::MemorySource preLines(kNoiseBenchWidth, kNoiseBenchHeight, VekEImageTypeDefine::PF_CNRP);
      serverbench::MemorySource horLines(kNoiseBenchWidth, kNoiseBenchHeight, VekEImageTypeDefine::PF_CNRH);
      if (pre.SetSrc(&src) != 0 || h.SetSrc(&pre) != 0 || !keep(&pre, &preLines) || !keep(&h, &horLines)) return 1;
      pre.SetSrc(nullptr);
      if (h.SetSrc(&preLines) != 0 || v.SetSrc(&horLines) != 0) return 1;
      using Switch = uint8_t VekEISFilterCromaNR::*;
      struct {
        const char* label;
        VekEISFilterCromaNR* pass;
        Switch flag;
      } const cases[] = {{"horizontal pass, its loops written out", &h, &VekEISFilterCromaNR::m_bUnrolledRadius},
                         {"horizontal pass, its shared distances", &h, &VekEISFilterCromaNR::m_bSharedDistances},
                         {"vertical pass, its prefetch", &v, &VekEISFilterCromaNR::m_bPrefetchRows},
                         {"horizontal pass, its steps written out", &h, &VekEISFilterCromaNR::m_bStraightSteps},
                         {"vertical pass, its steps written out", &v, &VekEISFilterCromaNR::m_bStraightSteps},
                         {"horizontal pass, its lean quotients", &h, &VekEISFilterCromaNR::m_bLeanQuotients},
                         {"vertical pass, its lean quotients", &v, &VekEISFilterCromaNR::m_bLeanQuotients},
                         {"horizontal pass, its mask steps", &h, &VekEISFilterCromaNR::m_bMaskSteps},
                         {"vertical pass, its mask steps", &v, &VekEISFilterCromaNR::m_bMaskSteps},
                         {"vertical pass, its window bounds", &v, &VekEISFilterCromaNR::m_bWindowBounds}};
      for (const auto& c : cases) {
        double on = 0.0, ratio = 0.0;
        if (ok)
          ok = NoiseBenchOnAgainstOff(
              7, [&](uint8_t form) { c.pass->*c.flag = form; },
              [&] { return NoiseBenchRead(c.pass, &line, &check); }, &on, &ratio);
        c.pass->*c.flag = 1;
        if (ok)
          std::printf("  chroma on format 4010, level 80, one thread, %-46s %6.1f Mpixel/s  %.3f s  time / off %.3f "
                      "(median of 7 alternating pairs)\n",
                      c.label, pixels / on / 1e6, on, ratio);
      }
      v.SetSrc(nullptr);
      h.SetSrc(nullptr);
    }

    if (only != nullptr && std::strcmp(only, "kernels") == 0) {
      // The sixteen-lane horizontal and vertical forms alone over the lines of the pass before
      // them (the develop's source at level 80, radius 5) on 256 centres of 11 rows, in the
      // first-level cache: bursts of 200 calls, every form's burst in turn 400 times, medians
      // a group of sixteen centres and each form's over the default's.
      if (!detail_simd::Avx2Available()) {
        std::printf("  kernels: the processor has no AVX2\n");
        return 1;
      }
      serverbench::MemorySource scene(kNoiseBenchWidth, kNoiseBenchHeight, VekEImageTypeDefine::PF_BV1X);
      NoiseBenchDemosaicScene(&scene);
      VekEISFilterCromaNRPreprocess pre;
      VekEISFilterCromaNRH h;
      if (!NoiseBenchDevelopLevel({&pre, &h})) return 1;
      constexpr int32_t kCentres = 256, kMargin = 16, kRows = 11, kBurst = 200, kRounds = 400;
      const int32_t r = h.m_Radius;
      const int32_t span = kCentres + 2 * kMargin;
      // The window's pixels: a patch of the scene from its row and column 2000.
      serverbench::MemorySource src(span, kRows, VekEImageTypeDefine::PF_BV1X);
      const size_t pixelBytes = sizeof(_VEKEBV1xPIXEL);
      for (int32_t y = 0; y < kRows; ++y)
        std::memcpy(src.m_Pixels.data() + static_cast<size_t>(y) * span * pixelBytes,
                    scene.m_Pixels.data() + (static_cast<size_t>(2000 + y) * kNoiseBenchWidth + 2000) * pixelBytes,
                    static_cast<size_t>(span) * pixelBytes);
      const _VEKZRECT rect{0, 0, span, kRows};
      std::vector<_VEKECROMANRPIXEL> preLines(static_cast<size_t>(span) * kRows);
      std::vector<_VEKECROMANRHPIXEL> horLines(preLines.size());
      const auto keep = [&](VekEImageServer* stage, void* into, size_t bytes) {
        if (stage->OpenSequentialRead(&rect, nullptr) != 0) return false;
        int16_t st = 0;
        for (int32_t y = 0; y < kRows && st == 0; ++y) st = stage->GetLine(static_cast<unsigned char*>(into) + bytes * y);
        return stage->CloseSequentialRead() == 0 && st == 0;
      };
      if (r != 5 || pre.SetSrc(&src) != 0 || h.SetSrc(&pre) != 0 ||
          !keep(&pre, preLines.data(), sizeof(_VEKECROMANRPIXEL) * span) ||
          !keep(&h, horLines.data(), sizeof(_VEKECROMANRHPIXEL) * span))
        return 1;
      h.SetSrc(nullptr);
      pre.SetSrc(nullptr);
      const int32_t groups = kCentres / 16;
      // The vertical form: its switches (prefetch, steps written out, lean quotients, mask
      // steps, window bounds) on, then each off (the lean quotients and the mask steps need the steps written
      // out).
      const _VEKECROMANRHPIXEL* near[18];
      for (int32_t k = 1; k <= r; ++k) {
        near[2 * k - 2] = horLines.data() + static_cast<size_t>(r + k) * span;
        near[2 * k - 1] = horLines.data() + static_cast<size_t>(r - k) * span;
      }
      const _VEKECROMANRHPIXEL* middle = horLines.data() + static_cast<size_t>(r) * span;
      std::vector<_VEKZPIXEL48> vOut(static_cast<size_t>(span));
      struct VForm {
        const char* label;
        bool prefetch, straight, lean, masks, bounds;
      } const vForms[] = {{"all on", true, true, true, true, true},
                          {"prefetch off", false, true, true, true, true},
                          {"lean quotients off", true, true, false, true, true},
                          {"mask steps off", true, true, true, false, true},
                          {"window bounds off", true, true, true, true, false},
                          {"steps written out off", true, false, false, false, false}};
      constexpr int32_t kVForms = static_cast<int32_t>(sizeof(vForms) / sizeof(vForms[0]));
      std::vector<double> bursts;
      NoiseBenchBurstsInTurn(kVForms, kRounds, [&](int32_t f) {
        const VForm& form = vForms[f];
        for (int32_t i = 0; i < kBurst; ++i)
          cromanr::VerticalWordsAvx2(vOut.data(), near, middle, kMargin, kMargin + kCentres, r, form.prefetch,
                                     form.straight, form.lean, form.masks, form.bounds);
      }, &bursts);
      for (int32_t f = 0; f < kVForms; ++f)
        std::printf("  chroma kernels, vertical pass, %-22s %7.1f ns a group of 16  time / all on %.3f "
                    "(medians of %d bursts in turn)\n",
                    vForms[f].label, bursts[f] / kBurst / groups * 1e9, bursts[f] / bursts[0], kRounds);
      check += vOut[static_cast<size_t>(kMargin)].b;
      // The horizontal form: its switches (loops written out, shared distances, steps written
      // out, lean quotients, mask steps) on, then each off.
      const _VEKECROMANRPIXEL* in = preLines.data() + static_cast<size_t>(r) * span;
      std::vector<_VEKECROMANRHPIXEL> hOut(static_cast<size_t>(span));
      struct HForm {
        const char* label;
        bool unrolled, pairs, straight, lean, masks;
      } const hForms[] = {{"all on", true, true, true, true, true},
                          {"loops written out off", false, true, true, true, true},
                          {"shared distances off", true, false, true, true, true},
                          {"lean quotients off", true, true, true, false, true},
                          {"mask steps off", true, true, true, true, false},
                          {"steps written out off", true, true, false, false, false}};
      constexpr int32_t kHForms = static_cast<int32_t>(sizeof(hForms) / sizeof(hForms[0]));
      NoiseBenchBurstsInTurn(kHForms, kRounds, [&](int32_t f) {
        const HForm& form = hForms[f];
        for (int32_t i = 0; i < kBurst; ++i)
          cromanr::HorizontalWordsAvx2(hOut.data(), in, kMargin, kMargin + kCentres, r, form.unrolled, form.pairs,
                                       form.straight, form.lean, form.masks);
      }, &bursts);
      for (int32_t f = 0; f < kHForms; ++f)
        std::printf("  chroma kernels, horizontal pass, %-22s %7.1f ns a group of 16  time / all on %.3f "
                    "(medians of %d bursts in turn)\n",
                    hForms[f].label, bursts[f] / kBurst / groups * 1e9, bursts[f] / bursts[0], kRounds);
      check += hOut[static_cast<size_t>(kMargin)].B;
    }

    if (runs("band")) {
      std::vector<uint16_t> copy(mosaic.Samples().size());
      const double memcpySeconds = serverbench::BestOf(demosaicbench::kRuns, [&] {
        std::memcpy(copy.data(), mosaic.Samples().data(), copy.size() * sizeof(uint16_t));
      });
      VekEISFilterBandNRD200Preprocess bandPre;
      VekEISFilterBandNRD200 band;
      bandPre.Set(0.005, 0.01);
      if (bandPre.SetSrc(&mosaic) != 0 || band.SetSrc(&bandPre) != 0) return 1;
      const double bandSeconds = demosaicbench::Best([&] { return NoiseBenchRead(&band, &line, &check); });
      if (bandSeconds <= 0) {
        std::printf("  band pair: a read failed\n");
        ok = false;
      } else {
        std::printf("  band pair on the 16-bit mosaic %8.1f Mpixel/s  ratio to memcpy %.3f (goal >= 0.10)\n",
                    pixels / bandSeconds / 1e6, memcpySeconds / bandSeconds);
        // The same pair on the forms the fastest ones replaced: the preprocess eight samples at
        // a time, the correction on 64-bit sums.
        bandPre.m_Lanes = 8;
        band.m_Lanes = 4;
        const double before = demosaicbench::Best([&] { return NoiseBenchRead(&band, &line, &check); });
        bandPre.m_Lanes = 0;
        band.m_Lanes = 0;
        if (before > 0)
          std::printf("  band pair, the replaced forms %8.1f Mpixel/s  ratio to memcpy %.3f  time / its %.3f\n",
                      pixels / before / 1e6, memcpySeconds / before, bandSeconds / before);
      }
      band.SetSrc(nullptr);
      bandPre.SetSrc(nullptr);
    }
  }
  std::printf("(check %llu)\n", static_cast<unsigned long long>(check));
  return ok ? 0 : 1;
}

// The detail stages on 24-megapixel images: smart sharpening (its three stages on 48-bit
// pixels) and the unsharp mask (a preprocess pair of radius 1.5 and the combine) against dcraw
// developing a mosaic of the same size (`dcraw -q 3`, wall time) in the same run; the shading
// stage (cos^4, one table, and three tables on a mosaic) against one memcpy of its source.
// Machines are shared and noisy: compare ratios, not times. An argument (sharp, sharp3, usm or
// shading) runs that stage alone, for profiling; sharp3 times the third sharpening stage by
// itself on the records the first two give, its forms in turns; sharpdev the three sharpening
// stages at the maker's develop's levels, each fast form against its former form in turns (the
// last the three read as one from their planes against their records; sharpplanes, only when
// named, that last form alone);
// sharpstrips (only when named) those three stages read in column strips against whole rows;
// sharp1 (only when named) the first stage alone at the develop's levels, its forms in turns.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include "DemosaicBenchSupport.h"
#include "ServerBenchSupport.h"
#include "VekEISFilterGaussian.h"
#include "VekEISFilterShading.h"
#include "VekEISFilterSmartSharp3.h"

namespace {

constexpr int32_t kDetailBenchWidth = demosaicbench::kWidth, kDetailBenchHeight = demosaicbench::kHeight;
constexpr int kDetailBenchRuns = 3;

bool DetailBenchRead(VekEImageServer* stage, std::vector<unsigned char>* line, uint64_t* check) {
  const _VEKZRECT rect{0, 0, kDetailBenchWidth, kDetailBenchHeight};
  const size_t bytes = static_cast<size_t>(kDetailBenchWidth) * stage->GetPixelBytes();
  if (line->size() < bytes) line->resize(bytes);
  if (stage->OpenSequentialRead(&rect, nullptr) != 0) return false;
  int16_t st = 0;
  for (int32_t y = 0; y < kDetailBenchHeight && st == 0; ++y) {
    st = stage->GetLine(line->data());
    *check += (*line)[static_cast<size_t>(y) % bytes];
  }
  return stage->CloseSequentialRead() == 0 && st == 0;
}

// An image of records of the stages' own formats (bytes a pixel), held in memory.
class DetailRecordSource : public serverbench::MemorySource {
 public:
  DetailRecordSource(int32_t width, int32_t height, VekEImageTypeDefine::_PIXEL_FORMAT format, int32_t bytes)
      : serverbench::MemorySource(width, height, format), m_Bytes(bytes) {
    m_Pixels.assign(static_cast<size_t>(width) * height * bytes, 0);
  }
  int32_t GetPixelBits() const override { return 8 * m_Bytes; }
  int32_t GetPixelBytes() const override { return m_Bytes; }

 private:
  int32_t m_Bytes;
};

// The three smart-sharpening stages: the first two reading src, the dot stage at dotLevel
// (invert level 1), and (Chain) the third reading them; white is the last two stages'. 0 when
// each took its source.
struct SharpChainForBench {
  VekEISFilterSmartSharp3First first;
  VekEISFilterSmartSharp3Second second;
  VekEISFilterSmartSharp3 third;
  int16_t ChainFirstTwo(VekEImageServer* src, double dotLevel, int32_t white) {
    if (first.SetSrc(src) != 0 || second.SetSrc(&first) != 0) return -1;
    second.SetDotRemoveLevel(dotLevel, 1);
    second.m_WhiteLevel = white;
    third.m_WhiteLevel = white;
    return 0;
  }
  int16_t Chain(VekEImageServer* src, double dotLevel, int32_t white) {
    return ChainFirstTwo(src, dotLevel, white) != 0 || third.SetSrc(&second) != 0 ? -1 : 0;
  }
};

// A 48-bit image in memory read over the rectangle asked for (null: the whole image), so that
// column strips of a chain read their own columns.
class SharpRectSource : public serverbench::MemorySource {
 public:
  SharpRectSource() : serverbench::MemorySource(kDetailBenchWidth, kDetailBenchHeight, VekEImageTypeDefine::PF_48) {}
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress*) override {
    m_Open = rect != nullptr ? *rect : _VEKZRECT{0, 0, m_Width, m_Height};
    if (m_Open.left < 0 || m_Open.top < 0 || m_Open.right > m_Width || m_Open.bottom > m_Height ||
        m_Open.left >= m_Open.right)
      return -1;
    m_Y = m_Open.top;
    return 0;
  }
  int16_t GetLine(void* dst) override {
    if (m_Y >= m_Open.bottom) return -1;
    const size_t row = static_cast<size_t>(m_Width) * 6;
    if (dst != nullptr)
      std::memcpy(dst, m_Pixels.data() + row * static_cast<size_t>(m_Y) + 6 * static_cast<size_t>(m_Open.left),
                  6 * static_cast<size_t>(m_Open.right - m_Open.left));
    ++m_Y;
    return 0;
  }

 private:
  _VEKZRECT m_Open{0, 0, 0, 0};
};

// The benchmark's scene brought to the maker's develop's white level (3640) with a little noise
// (-4..3), as the develop's pixels have it, into pixels (of the scene's size).
void SharpDevelopScene(const std::vector<unsigned char>& scene, std::vector<unsigned char>* pixels) {
  uint32_t seed = 12345;
  for (size_t i = 0; i + 1 < pixels->size(); i += 2) {
    uint16_t v;
    std::memcpy(&v, scene.data() + i, 2);
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<uint16_t>(std::clamp<int32_t>(v * 3640 / 65535 + static_cast<int32_t>(seed >> 29) - 4, 0, 3640));
    std::memcpy(pixels->data() + i, &v, 2);
  }
}

// The stage's share of the anchor's time: anchor seconds / stage seconds, against the goal
// (the stage must take at most 1 / goal of the anchor's time).
void DetailBenchReport(const char* name, const char* anchor, double seconds, double anchorSeconds, double goal) {
  if (seconds <= 0) {
    std::printf("%-40s [stage failed]\n", name);
    return;
  }
  if (anchorSeconds <= 0) {
    std::printf("%-40s %8.1f ms  [%s not available]\n", name, seconds * 1e3, anchor);
    return;
  }
  std::printf("%-40s %8.1f ms  ratio %.3f to %s (goal >= %.2f)\n", name, seconds * 1e3, anchorSeconds / seconds, anchor,
              goal);
}

}  // namespace

int main(int argc, char** argv) {
  const char* only = argc > 1 ? argv[1] : nullptr;
  auto runs = [only](const char* name) { return only == nullptr || std::strcmp(only, name) == 0; };
  uint64_t check = 0;
  std::vector<unsigned char> line;
  const demosaicbench::MosaicSource mosaic(demosaicbench::MosaicSource::kScene);
  const double dcraw = runs("sharp") || runs("usm") ? demosaicbench::DcrawSeconds(mosaic, "-q 3 -T") : 0.0;
  std::printf("detail stages on %d x %d pixels, best of %d; dcraw -q 3 on the mosaic %.1f ms\n", kDetailBenchWidth,
              kDetailBenchHeight, kDetailBenchRuns, dcraw * 1e3);
  {
    serverbench::MemorySource src(kDetailBenchWidth, kDetailBenchHeight, VekEImageTypeDefine::PF_48);
    std::vector<unsigned char> copy(src.m_Pixels.size());
    const double memcpySeconds = serverbench::BestOf(
        kDetailBenchRuns, [&] { std::memcpy(copy.data(), src.m_Pixels.data(), src.m_Pixels.size()); });
    std::printf("memcpy of the 48-bit image %.1f ms\n", memcpySeconds * 1e3);
    if (runs("sharp")) {
      SharpChainForBench chain;
      if (chain.Chain(&src, 2.5, 65535) != 0) return 1;
      VekEISFilterSmartSharp3Second& second = chain.second;
      VekEISFilterSmartSharp3& third = chain.third;
      third.SetParameterSmartSharp(300, 2.5, 60, 256, -128, 3, 64);
      // The dot stage's 16-bit lanes and (the former form) its 32-bit lanes, in turns.
      double best[2] = {1e30, 1e30};
      bool failed = false;
      for (int32_t turn = 0; turn < 2 * kDetailBenchRuns; ++turn) {
        second.m_bShortLanes = turn % 2 == 0 ? 1 : 0;
        const double once = serverbench::BestOfChecked(1, [&] { return DetailBenchRead(&third, &line, &check); });
        failed = failed || once < 0;
        best[turn % 2] = std::min(best[turn % 2], once);
      }
      const double seconds = failed ? -1.0 : best[0], former = failed ? -1.0 : best[1];
      DetailBenchReport("smart sharpening, three stages", "dcraw", seconds, dcraw, 2.0);
      DetailBenchReport("  the same, dots in 32-bit lanes (former)", "dcraw", former, dcraw, 2.0);
      if (!failed) std::printf("  16-bit dot lanes: %.3f of the former's time\n", seconds / former);
    }
    if (runs("sharp3")) {
      // The first two stages' records held in memory, then the third stage alone on them: its
      // one pass with each group's reads written out and (the former form) by loops, in turns.
      SharpChainForBench chain;
      if (chain.ChainFirstTwo(&src, 2.5, 65535) != 0) return 1;
      VekEISFilterSmartSharp3Second& second = chain.second;
      DetailRecordSource dots(kDetailBenchWidth, kDetailBenchHeight, VekEImageTypeDefine::PF_CNR_PRIVATE_5,
                              second.GetPixelBytes());
      const _VEKZRECT rect{0, 0, kDetailBenchWidth, kDetailBenchHeight};
      const size_t bytes = static_cast<size_t>(kDetailBenchWidth) * dots.GetPixelBytes();
      if (second.OpenSequentialRead(&rect, nullptr) != 0) return 1;
      for (int32_t y = 0; y < kDetailBenchHeight; ++y)
        if (second.GetLine(dots.m_Pixels.data() + bytes * static_cast<size_t>(y)) != 0) return 1;
      if (second.CloseSequentialRead() != 0) return 1;
      VekEISFilterSmartSharp3 third;
      if (third.SetSrc(&dots) != 0) return 1;
      third.SetParameterSmartSharp(300, 2.5, 60, 256, -128, 3, 64);
      third.m_WhiteLevel = 65535;
      auto form = [&](uint8_t straight) {
        return [&, straight] {
          third.m_bStraightGroups = straight;
          return DetailBenchRead(&third, &line, &check);
        };
      };
      const std::vector<double> best = serverbench::BestOfTakingTurns(10, {form(1), form(0)});
      if (best.empty()) {
        std::printf("smart sharpening, third stage [stage failed]\n");
      } else {
        // A part of the chain above, with no goal of its own.
        std::printf("smart sharpening, third stage %.1f ms; groups read by loops (former) %.1f ms: %.3f of its time\n",
                    best[0] * 1e3, best[1] * 1e3, best[0] / best[1]);
      }
    }
    const bool planesOnly = only != nullptr && std::strcmp(only, "sharpplanes") == 0;
    if (runs("sharpdev") || planesOnly) {
      // The three stages at the maker's develop's levels (dot level 0, invert level 1, its curve
      // and colour mix, white 3640), where most groups of the third stage have removed dots in
      // their windows: each fast form on and (its former form) off, in turns. The scene brought
      // to the white level with a little noise (-4..3), as the develop's pixels have it.
      serverbench::MemorySource noisy(kDetailBenchWidth, kDetailBenchHeight, VekEImageTypeDefine::PF_48);
      SharpDevelopScene(src.m_Pixels, &noisy.m_Pixels);
      SharpChainForBench chain;
      if (chain.Chain(&noisy, 0.0, 3640) != 0) return 1;
      VekEISFilterSmartSharp3Second& second = chain.second;
      VekEISFilterSmartSharp3& third = chain.third;
      third.SetParameterSmartSharp(660, 0.0, 60, 256, -128, 325, 64);
      struct Form {
        const char* name;
        std::vector<uint8_t*> flags;
      };
      const std::vector<Form> forms = {
          {"damping by single precision", {&third.m_bSingleDamp}},
          {"the curve without its low way", {&third.m_bWithoutLow}},
          {"the dot stage's kept row planes", {&second.m_bKeptRows}},
          {"the pixels put together by straight steps", {&third.m_bStraightPack}},
          {"the mix and new values by straight steps", {&third.m_bStraightChanges}},
          {"the dot stage's neighbours ordered by columns", {&second.m_bColumnOrder}},
          {"the curve in 16-bit lanes", {&third.m_bShortCurve}},
          {"the removed dots' sums from the dot stage's kept planes", {&third.m_bKeptDots, &second.m_bKeepDots}},
          {"each group's own removed dots from the dot stage's kept planes", {&third.m_bKeptDotFields}},
          {"the 16-bit curve's AVX-512 steps", {&third.m_bWideSteps}},
          {"the dot stage's records and planes by AVX-512 byte permutations", {&second.m_bWideSteps}},
          {"the first stage's records by AVX-512 byte permutations", {&chain.first.m_bWideSteps}},
          {"the removed dots' sums in 16-bit lanes", {&third.m_bShortSums}},
          {"the first stage's sums and details in 16-bit lanes", {&chain.first.m_bShortSums}},
          {"the three AVX-512 forms", {&third.m_bWideSteps, &second.m_bWideSteps, &chain.first.m_bWideSteps}},
          {"all five",
           {&third.m_bSingleDamp, &third.m_bWithoutLow, &second.m_bKeptRows, &third.m_bStraightPack,
            &third.m_bStraightChanges}},
          {"the three stages read as one from their planes", {&third.m_bStagePlanes}}};
      // Each form above the last through the stages' records (the planes take only some of them).
      third.m_bStagePlanes = 0;
      for (const Form& f : forms) {
        if (planesOnly && &f != &forms.back()) continue;
        auto form = [&](uint8_t on) {
          return [&, on] {
            for (uint8_t* flag : f.flags) *flag = on;
            return DetailBenchRead(&third, &line, &check);
          };
        };
        const std::vector<double> best = serverbench::BestOfTakingTurns(5, {form(1), form(0)});
        for (uint8_t* flag : f.flags) *flag = 1;
        third.m_bStagePlanes = 0;
        if (best.empty()) {
          std::printf("smart sharpening at the develop's levels [stage failed]\n");
          break;
        }
        std::printf("smart sharpening at the develop's levels %.1f ms; without %s (former) %.1f ms: %.3f of its time\n",
                    best[0] * 1e3, f.name, best[1] * 1e3, best[0] / best[1]);
      }
    }
    if (only != nullptr && std::strcmp(only, "sharp1") == 0) {
      // The first stage alone on the develop's scene (white 3640, a little noise), its column
      // sums in 16-bit lanes and (the former form) in 32-bit lanes, in turns.
      serverbench::MemorySource noisy(kDetailBenchWidth, kDetailBenchHeight, VekEImageTypeDefine::PF_48);
      SharpDevelopScene(src.m_Pixels, &noisy.m_Pixels);
      VekEISFilterSmartSharp3First first;
      if (first.SetSrc(&noisy) != 0) return 1;
      auto form = [&](uint8_t on) {
        return [&, on] {
          first.m_bShortSums = on;
          return DetailBenchRead(&first, &line, &check);
        };
      };
      const std::vector<double> best = serverbench::BestOfTakingTurns(10, {form(1), form(0)});
      if (best.empty()) {
        std::printf("smart sharpening, first stage [stage failed]\n");
      } else {
        std::printf("smart sharpening, first stage at the develop's levels %.1f ms; sums in 32-bit lanes (former) %.1f "
                    "ms: %.3f of its time\n",
                    best[0] * 1e3, best[1] * 1e3, best[0] / best[1]);
      }
    }
    if (only != nullptr && std::strcmp(only, "sharpstrips") == 0) {
      // The three stages at the develop's levels read in column strips of several widths, each
      // strip a pull of its own, against whole rows, in turns: a strip's rows of all three stages
      // stay in the second-level cache from some 1000 pixels down. The strips' pixels must be the
      // whole rows' bytes. A width after the name reads only strips of that width, for profiling.
      SharpRectSource noisy;
      SharpDevelopScene(src.m_Pixels, &noisy.m_Pixels);
      SharpChainForBench chain;
      if (chain.Chain(&noisy, 0.0, 3640) != 0) return 1;
      VekEISFilterSmartSharp3& third = chain.third;
      third.SetParameterSmartSharp(660, 0.0, 60, 256, -128, 325, 64);
      const size_t rowBytes = static_cast<size_t>(kDetailBenchWidth) * 6;
      std::vector<unsigned char> image(rowBytes * kDetailBenchHeight);
      auto read = [&](int32_t strip) {
        for (int32_t x0 = 0; x0 < kDetailBenchWidth; x0 += strip) {
          const _VEKZRECT rect{x0, 0, std::min(x0 + strip, kDetailBenchWidth), kDetailBenchHeight};
          if (third.OpenSequentialRead(&rect, nullptr) != 0) return false;
          int16_t st = 0;
          for (int32_t y = 0; y < kDetailBenchHeight && st == 0; ++y)
            st = third.GetLine(image.data() + rowBytes * static_cast<size_t>(y) + 6 * static_cast<size_t>(x0));
          if (third.CloseSequentialRead() != 0 || st != 0) return false;
        }
        return true;
      };
      if (argc > 2) {
        const int32_t strip = std::clamp(std::atoi(argv[2]), 1, kDetailBenchWidth);
        for (int32_t run = 0; run < 5; ++run)
          if (!read(strip)) return 1;
        std::printf("smart sharpening at the develop's levels in strips of %d pixels, read 5 times\n", strip);
        return 0;
      }
      if (!read(kDetailBenchWidth)) return 1;
      const std::vector<unsigned char> whole = image;
      for (int32_t w : {3000, 1500, 1000, 750, 500, 250}) {
        if (!read(w) || image != whole) {
          std::printf("smart sharpening in strips of %d pixels [other bytes than whole rows, or failed]\n", w);
          return 1;
        }
        auto form = [&](int32_t strip) {
          return [&, strip] { return read(strip); };
        };
        const std::vector<double> best = serverbench::BestOfTakingTurns(5, {form(w), form(kDetailBenchWidth)});
        if (best.empty()) return 1;
        std::printf("smart sharpening at the develop's levels in strips of %d pixels %.1f ms; whole rows %.1f ms: "
                    "%.3f of their time\n",
                    w, best[0] * 1e3, best[1] * 1e3, best[0] / best[1]);
      }
    }
    if (runs("usm")) {
      VekEISFilterGaussianPreprocess h, v;
      VekEISFilterGaussian usm;
      if (h.SetForPSCompatible(1.5, 0, 0.005) != 0 || v.SetForPSCompatible(1.5, 1, 0.005) != 0) return 1;
      if (h.SetSrc(&src) != 0 || v.SetSrc(&h) != 0 || usm.SetSrc(&v) != 0) return 1;
      usm.SetForPSCompatible(150, 2);
      const double seconds =
          serverbench::BestOfChecked(kDetailBenchRuns, [&] { return DetailBenchRead(&usm, &line, &check); });
      DetailBenchReport("unsharp mask, radius 1.5", "dcraw", seconds, dcraw, 4.0);
    }
    if (runs("shading")) {
      VekEISFilterShading shading;
      if (shading.SetSrc(&src) != 0 || shading.SetCos4(1.0, 1.2) != 0) return 1;
      const double seconds =
          serverbench::BestOfChecked(kDetailBenchRuns, [&] { return DetailBenchRead(&shading, &line, &check); });
      DetailBenchReport("shading, cos4, 48-bit", "memcpy", seconds, memcpySeconds, 0.3);
    }
  }
  if (runs("shading")) {
    serverbench::MemorySource src(kDetailBenchWidth, kDetailBenchHeight, VekEImageTypeDefine::PF_BAYER);
    std::vector<unsigned char> copy(src.m_Pixels.size());
    const double memcpySeconds = serverbench::BestOf(
        kDetailBenchRuns, [&] { std::memcpy(copy.data(), src.m_Pixels.data(), src.m_Pixels.size()); });
    VekZCnvPolyLine b, g, r;
    const _VEKZVECTOR2 pb[3] = {{0, 1}, {0.7, 0.8}, {1.0, 0.5}}, pg[3] = {{0, 1}, {0.7, 0.85}, {1.0, 0.6}},
                       pr[3] = {{0, 1}, {0.7, 0.75}, {1.0, 0.45}};
    b.SetPoint(pb, 3, 0);
    g.SetPoint(pg, 3, 0);
    r.SetPoint(pr, 3, 0);
    VekEISFilterShading shading;
    if (shading.SetSrc(&src) != 0 || shading.Set(1.0, &b, &g, &r) != 0) return 1;
    const double seconds =
        serverbench::BestOfChecked(kDetailBenchRuns, [&] { return DetailBenchRead(&shading, &line, &check); });
    DetailBenchReport("shading, three tables, mosaic", "memcpy", seconds, memcpySeconds, 0.3);
  }
  std::printf("(check %llu)\n", static_cast<unsigned long long>(check));
  return 0;
}

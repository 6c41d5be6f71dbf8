// Throughput of the UCS and L*a*b* converters on a 24-Mpixel 48-bit image against a 16-bit
// lcms2 transform to L*a*b* from a linear profile of the same primaries, and of the hue,
// saturation and value equaliser on 24 Mpixels of 32 bits against an 8-bit lcms2
// matrix-shaper transform; same pixels, same run, one core. Prints Mpixel/s and the ratio to
// the anchor (goals: at least 1.0 for the converters, 0.5 for the equaliser). The UCS routes
// of the develop's colour stages (ConvertHS, RconvertHS) are timed in their four-pixel lane
// form and in the former pixel form in turn, with the former's time over the lanes' beside it
// (the reverse also with its integer steps' rows by a loop, the former form of those), and both
// with the lanes' packed words off (the former lanes) beside the default; the packed forward
// lanes also with their lightness gathered into a vector (the former way) on one line in the
// caches.
#include <lcms2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "ColorBenchImage.h"
#include "VekZColorCIE.h"
#include "VekZColorLAB.h"
#include "VekZColorUCS.h"
#include "VekZPGEqualizer.h"

namespace {

constexpr int32_t kWidth = 6000, kHeight = 4000;  // 24 Mpixel

template <class F>
double Best(int runs, F f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto a = std::chrono::steady_clock::now();
    f();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
    if (s < best) best = s;
  }
  return best;
}

void Report(const char* name, double seconds, double anchorSeconds, double mpx) {
  std::printf("%-34s %8.1f Mpx/s   ratio to lcms2 %.2f\n", name, mpx / seconds, anchorSeconds / seconds);
}

}  // namespace

int main() {
  const size_t n = static_cast<size_t>(kWidth) * kHeight;
  const double mpx = n / 1e6;
  const std::vector<_VEKZPIXEL48> source = ColorBenchImage(kWidth, kHeight);
  std::vector<_VEKZPIXEL48UCS> ucsRow(kWidth);
  std::vector<_VEKZPIXEL48LAB> labRow(kWidth), labImage(n);
  std::vector<_VEKZPIXEL48> back(kWidth);
  std::vector<uint16_t> lcmsRow(static_cast<size_t>(kWidth) * 3);

  _VEKZVECTOR2 adobe[3], srgb[3];
  VekZColorCIE::GetadobeRGB(adobe, nullptr);
  VekZColorCIE::GetsRGB(srgb, nullptr);
  VekZColorUCS ucs;
  VekZColorLAB lab;
  ucs.Set(adobe, 65535);
  lab.Set(adobe, 65535);
  lab.Convert(source.data(), labImage.data(), static_cast<int32_t>(n));

  cmsHPROFILE linear = ColorBenchRgbProfile(adobe, 1.0);
  cmsHPROFILE labProfile = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM toLab = cmsCreateTransform(linear, TYPE_BGR_16, labProfile, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, 0);
  const double anchor16 = Best(3, [&] {
    for (int32_t y = 0; y < kHeight; ++y)
      cmsDoTransform(toLab, source.data() + static_cast<size_t>(y) * kWidth, lcmsRow.data(), kWidth);
  });
  std::vector<_VEKZPIXEL48UCS> ucsImage(n);
  ucs.ConvertHS(source.data(), ucsImage.data(), static_cast<int32_t>(n));
  auto forward = [&] {
    for (int32_t y = 0; y < kHeight; ++y)
      ucs.ConvertHS_ASM(source.data() + static_cast<size_t>(y) * kWidth, ucsRow.data(), kWidth);
  };
  auto reverse = [&] {
    for (int32_t y = 0; y < kHeight; ++y)
      ucs.RconvertHS(ucsImage.data() + static_cast<size_t>(y) * kWidth, back.data(), kWidth);
  };
  // The forms in turn, best of each: the lanes (the reverse's steps in integer lanes), the
  // reverse's lanes with every step in doubles, one pixel at a time, and the reverse's integer
  // steps with their rows by a loop through an array.
  // Form 4: the lanes without the packed words' fewer steps (the former lanes).
  double hs = 1e30, hsFormer = 1e30, rhs = 1e30, rhsDoubles = 1e30, rhsFormer = 1e30, rhsRowLoop = 1e30;
  double hsUnpacked = 1e30, rhsUnpacked = 1e30;
  for (int round = 0; round < 5; ++round) {
    for (int form = 0; form < 5; ++form) {
      VekZColorUCS::s_bFourInLanes = form != 2;
      VekZColorUCS::s_bStepsInWords = form == 0 || form == 3 || form == 4;
      VekZColorUCS::s_bRowsInRegisters = form != 3;
      VekZColorUCS::s_bPackedWords = form == 0;
      const double r = Best(1, reverse);
      double& rBest = form == 0 ? rhs
                                : (form == 1 ? rhsDoubles : (form == 2 ? rhsFormer : (form == 3 ? rhsRowLoop : rhsUnpacked)));
      rBest = std::min(rBest, r);
      if (form == 1 || form == 3) continue;
      const double f = Best(1, forward);
      double& fBest = form == 0 ? hs : (form == 2 ? hsFormer : hsUnpacked);
      fBest = std::min(fBest, f);
    }
  }
  VekZColorUCS::s_bFourInLanes = true;
  VekZColorUCS::s_bStepsInWords = true;
  VekZColorUCS::s_bRowsInRegisters = true;
  VekZColorUCS::s_bPackedWords = true;
  // The packed forward lanes with the lightness stored word by word (the default) and gathered
  // into a vector (the former way), in turns, on one line in the caches converted over and over
  // (as a develop's stages convert their lines).
  double hsStores = 1e30, hsGathered = 1e30;
  {
    const int32_t rounds = 1000;
    for (int round = 0; round < 8; ++round) {
      for (const bool stores : {true, false}) {
        VekZColorUCS::s_bLightnessStores = stores;
        const double t = Best(1, [&] {
          for (int32_t y = 0; y < rounds; ++y) ucs.ConvertHS(source.data() + static_cast<size_t>(y % 4) * kWidth, ucsRow.data(), kWidth);
        });
        double& best = stores ? hsStores : hsGathered;
        best = std::min(best, t);
      }
    }
    VekZColorUCS::s_bLightnessStores = true;
  }
  // Eight pixels in flight (the default) against four at a time (the former way), both
  // directions, in turns, on one line in the caches converted over and over (the more groups
  // off, so that eight is what runs).
  double eightFwd = 1e30, fourFwd = 1e30, eightRev = 1e30, fourRev = 1e30;
  {
    VekZColorUCS::s_bMoreGroupsInFlight = false;
    const int32_t rounds = 1000;
    for (int round = 0; round < 8; ++round) {
      for (const bool eight : {true, false}) {
        VekZColorUCS::s_bEightInFlight = eight;
        const double f = Best(1, [&] {
          for (int32_t y = 0; y < rounds; ++y) ucs.ConvertHS(source.data() + static_cast<size_t>(y % 4) * kWidth, ucsRow.data(), kWidth);
        });
        const double r = Best(1, [&] {
          for (int32_t y = 0; y < rounds; ++y) ucs.RconvertHS(ucsImage.data() + static_cast<size_t>(y % 4) * kWidth, back.data(), kWidth);
        });
        (eight ? eightFwd : fourFwd) = std::min(eight ? eightFwd : fourFwd, f);
        (eight ? eightRev : fourRev) = std::min(eight ? eightRev : fourRev, r);
      }
    }
    VekZColorUCS::s_bEightInFlight = true;
    VekZColorUCS::s_bMoreGroupsInFlight = true;
  }
  // More groups of four in flight (the default where the processor has AVX-512) against eight
  // (the former way), both directions, in turns, on one line in the caches converted over and
  // over, and the reverse on the whole image line by line.
  double sixFwd = 1e30, eightOnlyFwd = 1e30, sixRev = 1e30, eightOnlyRev = 1e30, sixRevImage = 1e30,
         eightOnlyRevImage = 1e30;
  {
    const int32_t rounds = 1000;
    for (int round = 0; round < 8; ++round) {
      for (const bool six : {true, false}) {
        VekZColorUCS::s_bMoreGroupsInFlight = six;
        const double f = Best(1, [&] {
          for (int32_t y = 0; y < rounds; ++y) ucs.ConvertHS(source.data() + static_cast<size_t>(y % 4) * kWidth, ucsRow.data(), kWidth);
        });
        const double r = Best(1, [&] {
          for (int32_t y = 0; y < rounds; ++y) ucs.RconvertHS(ucsImage.data() + static_cast<size_t>(y % 4) * kWidth, back.data(), kWidth);
        });
        const double ri = Best(1, [&] {
          for (int32_t y = 0; y < kHeight; ++y)
            ucs.RconvertHS(ucsImage.data() + static_cast<size_t>(y) * kWidth, back.data(), kWidth);
        });
        (six ? sixFwd : eightOnlyFwd) = std::min(six ? sixFwd : eightOnlyFwd, f);
        (six ? sixRev : eightOnlyRev) = std::min(six ? sixRev : eightOnlyRev, r);
        (six ? sixRevImage : eightOnlyRevImage) = std::min(six ? sixRevImage : eightOnlyRevImage, ri);
      }
    }
    VekZColorUCS::s_bMoreGroupsInFlight = true;
  }
  // The forward groups' words by permutations (the default) against the byte shuffles (the former
  // way), in turns, on one line in the caches converted over and over.
  double permFwd = 1e30, shufFwd = 1e30;
  {
    const int32_t rounds = 1000;
    for (int round = 0; round < 12; ++round) {
      for (const bool permutes : {true, false}) {
        VekZColorUCS::s_bWordPermutes = permutes;
        const double f = Best(1, [&] {
          for (int32_t y = 0; y < rounds; ++y) ucs.ConvertHS(source.data() + static_cast<size_t>(y % 4) * kWidth, ucsRow.data(), kWidth);
        });
        (permutes ? permFwd : shufFwd) = std::min(permutes ? permFwd : shufFwd, f);
      }
    }
    VekZColorUCS::s_bWordPermutes = true;
  }
  const double labForward = Best(3, [&] {
    for (int32_t y = 0; y < kHeight; ++y)
      lab.Convert(source.data() + static_cast<size_t>(y) * kWidth, labRow.data(), kWidth);
  });
  const double labReverse = Best(3, [&] {
    for (int32_t y = 0; y < kHeight; ++y)
      lab.Rconvert(labImage.data() + static_cast<size_t>(y) * kWidth, back.data(), kWidth);
  });
  std::printf("lcms2 16-bit BGR -> Lab              %8.1f Mpx/s\n", mpx / anchor16);
  Report("UCS ConvertHS_ASM", hs, anchor16, mpx);
  std::printf("UCS ConvertHS, pixel form           %8.1f Mpx/s   pixel form over lanes %.2f\n", mpx / hsFormer,
              hsFormer / hs);
  std::printf("UCS ConvertHS, lanes unpacked       %8.1f Mpx/s   unpacked over packed words %.2f\n", mpx / hsUnpacked,
              hsUnpacked / hs);
  std::printf("UCS ConvertHS, lightness gathered   %8.1f Mpx/s   gathered over stored (one line in the caches) %.2f\n",
              kWidth * 1000 / 1e6 / hsGathered, hsGathered / hsStores);
  std::printf("UCS RconvertHS                      %8.1f Mpx/s\n", mpx / rhs);
  std::printf("UCS RconvertHS, lanes unpacked      %8.1f Mpx/s   unpacked over packed words %.2f\n", mpx / rhsUnpacked,
              rhsUnpacked / rhs);
  std::printf("UCS RconvertHS, steps in doubles    %8.1f Mpx/s   doubles over integer steps %.2f\n",
              mpx / rhsDoubles, rhsDoubles / rhs);
  std::printf("UCS RconvertHS, pixel form          %8.1f Mpx/s   pixel form over lanes %.2f\n", mpx / rhsFormer,
              rhsFormer / rhs);
  std::printf("UCS RconvertHS, rows by a loop      %8.1f Mpx/s   loop over rows in registers %.2f\n", mpx / rhsRowLoop,
              rhsRowLoop / rhs);
  std::printf("UCS ConvertHS, four at a time       %8.1f Mpx/s   four over eight in flight (one line in the caches) %.2f\n",
              kWidth * 1000 / 1e6 / fourFwd, fourFwd / eightFwd);
  std::printf("UCS RconvertHS, four at a time      %8.1f Mpx/s   four over eight in flight (one line in the caches) %.2f\n",
              kWidth * 1000 / 1e6 / fourRev, fourRev / eightRev);
  std::printf("UCS ConvertHS, eight in flight      %8.1f Mpx/s   eight over more groups (one line in the caches) %.2f\n",
              kWidth * 1000 / 1e6 / eightOnlyFwd, eightOnlyFwd / sixFwd);
  std::printf("UCS RconvertHS, eight in flight     %8.1f Mpx/s   eight over more groups (one line in the caches) %.2f, "
              "(the image) %.2f\n",
              kWidth * 1000 / 1e6 / eightOnlyRev, eightOnlyRev / sixRev, eightOnlyRevImage / sixRevImage);
  std::printf("UCS ConvertHS, words shuffled       %8.1f Mpx/s   shuffled over permuted (one line in the caches) %.2f\n",
              kWidth * 1000 / 1e6 / shufFwd, shufFwd / permFwd);
  Report("L*a*b* Convert", labForward, anchor16, mpx);
  Report("L*a*b* Rconvert", labReverse, anchor16, mpx);
  cmsDeleteTransform(toLab);
  cmsCloseProfile(labProfile);
  cmsCloseProfile(linear);

  // The equaliser with all three kinds configured, on 32-bit pixels.
  std::vector<_VEKZPIXEL32> px8(n), work8(n);
  for (size_t i = 0; i < n; ++i)
    px8[i] = {static_cast<uint8_t>(source[i].b >> 8), static_cast<uint8_t>(source[i].g >> 8),
              static_cast<uint8_t>(source[i].r >> 8), 255};
  VekZPGEqualizer eq;
  eq.SetHconfiguration(0, 15, 1.3, 0.9, 1.1, 1.1, 127, 127, 255);
  eq.SetSconfiguration(0, 31, 0.6, 1.4, 1.3, 0.7, 90, 160, 200);
  eq.SetVconfiguration(0, 31, 1.6, 0.8, 1, 1.2, 127, 40, 255);
  cmsHPROFILE in8 = ColorBenchRgbProfile(srgb, 2.2), out8 = ColorBenchRgbProfile(adobe, 2.2);
  cmsHTRANSFORM xf8 = cmsCreateTransform(in8, TYPE_BGRA_8, out8, TYPE_BGRA_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  const double anchor8 = Best(3, [&] { cmsDoTransform(xf8, px8.data(), work8.data(), static_cast<cmsUInt32Number>(n)); });
  const double equalise = Best(3, [&] {
    work8 = px8;
    for (int32_t y = 0; y < kHeight; ++y) eq.Convert(work8.data() + static_cast<size_t>(y) * kWidth, kWidth, nullptr);
  });
  const double copy = Best(3, [&] { work8 = px8; });
  std::printf("lcms2 8-bit BGRA matrix-shaper       %8.1f Mpx/s\n", mpx / anchor8);
  Report("equaliser Convert (H, S, V)", equalise - copy, anchor8, mpx);
  cmsDeleteTransform(xf8);
  cmsCloseProfile(in8);
  cmsCloseProfile(out8);
  return 0;
}

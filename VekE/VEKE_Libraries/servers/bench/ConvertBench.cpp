// Throughput of the pixel conversions on a 24-megapixel run, beside memcpy of the same
// source bytes measured in the same run. Machines are shared and noisy: compare ratios.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "ServerBenchSupport.h"
#include "VekEImageBasicFunctions.h"

namespace {

// The product, 24,000,000, fits in an int32_t, so it serves as a loop bound and as the pixel count
// handed to the conversions.
constexpr int32_t kConvPixels = 6000 * 4000;
constexpr int kConvRuns = 3;         // best of this many
constexpr double kConvGoal = 0.25;   // goal: at least a quarter of memcpy's pixel rate

// The work returns nothing, so a timing here carries no word of whether a conversion succeeded.
double ConvBest(const std::function<void()>& work) { return serverbench::BestOf(kConvRuns, work); }

// Both times must cover the same number of pixels, because the ratio is memcpy's time over the
// conversion's. With 0.010 s for memcpy and 0.030 s for the conversion it prints 800.0 Mpixel/s
// and 0.33. The goal is only printed beside it.
void ConvReport(const char* name, double seconds, double memcpySeconds) {
  const double mpix = kConvPixels / seconds / 1e6;
  std::printf("%-34s %8.1f Mpixel/s  ratio to memcpy %.2f (goal >= %.2f)\n", name, mpix, memcpySeconds / seconds,
              kConvGoal);
}

}  // namespace

int main() {
  std::vector<_VEKZPIXEL48> s48(kConvPixels);
  std::vector<_VEKZPIXEL32> s32(kConvPixels);
  for (int32_t i = 0; i < kConvPixels; ++i) {
    // The product wraps modulo 2^32, which scatters neighbouring indices and gives the same data
    // in every run: i = 1 yields 2654435761, whose first 16-bit channel is 3337.
    const uint32_t v = static_cast<uint32_t>(i * 2654435761u);
    // The remainder keeps each channel within 0..4087, the maximum declared in max16; v >> 20 can
    // reach 4095, so 4088..4095 fold to 0..7.
    s48[i] = {static_cast<uint16_t>(v % 4088), static_cast<uint16_t>((v >> 12) % 4088), static_cast<uint16_t>((v >> 20) % 4088)};
    s32[i] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16), 255};
  }
  // The vectors zero their elements here, so the destination memory has been written before any
  // timing starts.
  std::vector<_VEKZPIXEL32> d32(kConvPixels);
  std::vector<_VEKZPIXEL48> d48(kConvPixels);
  // Sized for the larger run, so both memcpy baselines can share it.
  std::vector<unsigned char> copy(sizeof(_VEKZPIXEL48) * kConvPixels);
  const _VEKZPIXEL64 max16 = {4087, 4087, 4087, 255}, max8 = {255, 255, 255, 255}, max12 = {4095, 4095, 4095, 255};

  const double memcpy48 = ConvBest([&] { std::memcpy(copy.data(), s48.data(), sizeof(_VEKZPIXEL48) * kConvPixels); });
  const double memcpy32 = ConvBest([&] { std::memcpy(copy.data(), s32.data(), sizeof(_VEKZPIXEL32) * kConvPixels); });
  std::printf("memcpy of the 48-bit run: %.1f Mpixel/s; of the 32-bit run: %.1f Mpixel/s\n",
              kConvPixels / memcpy48 / 1e6, kConvPixels / memcpy32 / 1e6);

  ConvReport("48->32 at 4087/255", ConvBest([&] {
               VekEImageBasicFunctions::ConvertPixelFormat(s48.data(), d32.data(), kConvPixels, max16, max8);
             }), memcpy48);
  ConvReport("48->32 at 4095/255 (reciprocal)", ConvBest([&] {
               VekEImageBasicFunctions::ConvertPixelFormat(s48.data(), d32.data(), kConvPixels, max12, max8);
             }), memcpy48);
  // Named because it is timed twice, before and after the switch to the former form.
  const auto noLimitTable = [&] {
    VekEImageBasicFunctions::ConvertPixelFormatWithoutLimit(s48.data(), d32.data(), kConvPixels, max16, max8);
  };
  ConvReport("48->32 without limit (table)", ConvBest(noLimitTable), memcpy48);
  // From here the source is the 32-bit run, so the baseline changes to memcpy32.
  ConvReport("32->48 at 255/4087 (table)", ConvBest([&] {
               VekEImageBasicFunctions::ConvertPixelFormat(s32.data(), d48.data(), kConvPixels, max8, max16);
             }), memcpy32);
  ConvReport("32->48 at 255/4095 (reciprocal)", ConvBest([&] {
               VekEImageBasicFunctions::ConvertPixelFormat(s32.data(), d48.data(), kConvPixels, max8, max12);
             }), memcpy32);
  // The front end's maximum: the no-limit conversion's reciprocal path; both reciprocal paths
  // and the no-limit table path again in their former form, one value at a time.
  const _VEKZPIXEL64 max16Full = {65535, 65535, 65535, 255};
  // The source is unchanged: its channels still end at 4087, far below the 65535 declared here.
  const auto noLimitFull = [&] {
    VekEImageBasicFunctions::ConvertPixelFormatWithoutLimit(s48.data(), d32.data(), kConvPixels, max16Full, max8);
  };
  const auto to4095 = [&] {
    VekEImageBasicFunctions::ConvertPixelFormat(s32.data(), d48.data(), kConvPixels, max8, max12);
  };
  ConvReport("48->32 without limit at 65535/255", ConvBest(noLimitFull), memcpy48);
  // The switch is static and holds for later calls, so the former-form timings must stay between
  // this call and the one that sets it back to true.
  VekEImageBasicFunctions::SetLineConvertVector(false);
  ConvReport("  the same, former form", ConvBest(noLimitFull), memcpy48);
  ConvReport("48->32 without limit (table), former form", ConvBest(noLimitTable), memcpy48);
  ConvReport("32->48 at 255/4095, former form", ConvBest(to4095), memcpy32);
  VekEImageBasicFunctions::SetLineConvertVector(true);
  // Keep the results alive.
  std::printf("check %u %u\n", d32[kConvPixels / 2].b, d48[kConvPixels / 3].g);
  return 0;
}

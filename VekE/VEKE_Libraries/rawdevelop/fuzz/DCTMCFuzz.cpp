// The DC pair in its three configurations followed by the isolated-pixel removal, on hostile
// BV1x pixels of both kinds (4010, 4011), and the TMC stage on a hostile mosaic with any two
// factors. Every read must succeed, and the pair read with the pass on the main stage's window
// rows must give the bytes of the read through the pass; the TMC stage must leave red and blue samples as they
// were, and with both factors 0 every sample. The raw noise reduction on the same mosaic
// (format 17, or 47 for the dual-sample kind) at a strength from the first TMC factor
// (-64..1087): every read succeeds, the second and third values of format 47 pass on, and a
// strength of 0 or less passes every sample.
//
// Input: byte 0 the dual-sample kind (bit 0), the DC configuration (bits 1-2: colour,
// all-channel, colour then horizontal; 3 as colour), the Bayer phase (bits 3-4) and a read of
// an inner rectangle (bit 5); bytes 1-2 width and height (2..41 and 2..33); bytes 3-10 the two
// TMC factors as signed 32-bit little-endian values; the rest the pixels' bytes (repeated to
// fill the image), also read as the mosaic's 16-bit samples.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "DemosaicTestSupport.h"
#include "VekEISDevelopDC.h"
#include "VekEISDevelopDCPreprocess.h"
#include "VekEISDevelopNR.h"
#include "VekEISDevelopRemoveIsolated.h"
#include "VekEISDevelopTMC.h"

namespace {

constexpr size_t kFuzzHeaderBytes = 11;

int32_t FuzzInt32At(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

void FillFromInput(DevelopSourceForTests* src, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < src->m_Pixels.size(); ++i) src->m_Pixels[i] = count == 0 ? 0 : bytes[i % count];
}

template <class Pre, class Main, class Isolated>
void ReadDCChain(int32_t format, int32_t width, int32_t height, int32_t configuration, int32_t phase,
                 const _VEKZRECT& rect, const uint8_t* bytes, size_t count) {
  DevelopSourceForTests src(VekZRect(0, 0, width, height), format);
  src.m_ColorAddress = phase;
  FillFromInput(&src, bytes, count);
  Pre pre;
  Main main;
  Isolated isolated;
  pre.SetParam(configuration == 1 ? 1 : 0);
  main.SetParam(configuration == 1 ? 1 : 0, configuration == 2 ? 1 : 0);
  if (pre.SetSrc(&src) != 0 || main.SetSrc(&pre) != 0 || isolated.SetSrc(&main) != 0) std::abort();
  // The main stage running the pass on its window rows where it can, and reading through the
  // pass: the same bytes.
  std::vector<unsigned char> out[2];
  for (int32_t k = 0; k < 2; ++k) {
    Main::s_bPrePassInWindow = k == 0;
    const int16_t st = ReadStageBytes(&isolated, rect, src.m_Bytes, &out[k]);
    Main::s_bPrePassInWindow = true;
    if (st != 0) std::abort();
  }
  if (out[0] != out[1]) std::abort();
  isolated.SetSrc(nullptr);
  main.SetSrc(nullptr);
  pre.SetSrc(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kFuzzHeaderBytes) return 0;
  const bool dual = (data[0] & 1) != 0;
  const int32_t configuration = (data[0] >> 1) & 3;
  const int32_t phase = (data[0] >> 3) & 3;
  const int32_t width = 2 + data[1] % 40;
  const int32_t height = 2 + data[2] % 32;
  const int32_t fact = FuzzInt32At(data + 3), factGb = FuzzInt32At(data + 7);
  const uint8_t* bytes = data + kFuzzHeaderBytes;
  const size_t count = size - kFuzzHeaderBytes;
  const _VEKZRECT rect = (data[0] & 32) != 0 && width > 3 && height > 3 ? _VEKZRECT{1, 1, width - 1, height - 1}
                                                                       : _VEKZRECT{0, 0, width, height};

  if (dual)
    ReadDCChain<VekEISDevelopDCSRPreprocess, VekEISDevelopDCSR, VekEISDevelopRemoveIsolatedSR>(
        4011, width, height, configuration, phase, rect, bytes, count);
  else
    ReadDCChain<VekEISDevelopDCPreprocess, VekEISDevelopDC, VekEISDevelopRemoveIsolated>(
        4010, width, height, configuration, phase, rect, bytes, count);

  DevelopSourceForTests mosaic(VekZRect(0, 0, width, height), 17);
  mosaic.m_ColorAddress = phase;
  FillFromInput(&mosaic, bytes, count);
  VekEISDevelopTMC tmc;
  tmc.SetVirticalTMC(fact, factGb);
  if (tmc.SetSrc(&mosaic) != 0) std::abort();
  std::vector<unsigned char> out;
  if (ReadStageBytes(&tmc, rect, 2, &out) != 0) std::abort();
  const int32_t w = rect.right - rect.left;
  for (int32_t y = rect.top; y < rect.bottom; ++y)
    for (int32_t x = rect.left; x < rect.right; ++x) {
      const size_t at = 2 * (static_cast<size_t>(y - rect.top) * static_cast<size_t>(w) + static_cast<size_t>(x - rect.left));
      const uint16_t got = static_cast<uint16_t>(out[at] | out[at + 1] << 8);
      const int32_t address = phase ^ (((y & 1) << 1) | (x & 1));
      const bool green = address == 1 || address == 2;
      if ((!green || (fact == 0 && factGb == 0)) && got != mosaic.Sample(x, y)) std::abort();
    }
  tmc.SetSrc(nullptr);

  const int32_t nrFormat = dual ? 47 : 17;
  const int32_t level = static_cast<int32_t>(static_cast<uint32_t>(fact) % 1152u) - 64;
  DevelopSourceForTests nrMosaic(VekZRect(0, 0, width, height), nrFormat);
  nrMosaic.m_ColorAddress = phase;
  FillFromInput(&nrMosaic, bytes, count);
  VekEISDevelopNR nr;
  nr.Set(level);
  if (nr.SetSrc(&nrMosaic) != 0) std::abort();
  if (ReadStageBytes(&nr, rect, nrMosaic.m_Bytes, &out) != 0) std::abort();
  const size_t pixelBytes = static_cast<size_t>(nrMosaic.m_Bytes);
  for (int32_t y = rect.top; y < rect.bottom; ++y)
    for (int32_t x = rect.left; x < rect.right; ++x) {
      const size_t at =
          pixelBytes * (static_cast<size_t>(y - rect.top) * static_cast<size_t>(w) + static_cast<size_t>(x - rect.left));
      const unsigned char* source = nrMosaic.PixelAt(x, y);
      for (size_t b = level <= 0 ? 0 : 2; b < pixelBytes; ++b)
        if (out[at + b] != source[b]) std::abort();
    }
  nr.SetSrc(nullptr);
  return 0;
}

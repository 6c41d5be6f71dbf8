// The read-and-develop host over the fuzzed bytes as a VRW file (code 42) or a headerless RGB
// file (code 1000), chosen by the first byte, with a half-resolution factor of 1 or 2 and the
// resample-factor scan by its bits: every developed line, 32 or 64 bits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "VekBRawReadHost.h"
#include "VekBRawReadParam.h"
#include "VekZStorageMemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t choice = data[0];
  auto* storage = new VekZStorageMemBrowse(data + 1, static_cast<uint32_t>(size - 1));
  auto host = std::make_unique<VekBRawReadHost>();
  auto param = std::make_unique<VekBRawReadParam>();
  param->m_HalfResolutionFact = (choice & 2) != 0 ? 2 : 1;
  if ((choice & 16) != 0) param->m_DiagMode = VekBRawReadParam::DIAG_SCREENNAIL;
  const int32_t format = (choice & 1) != 0 ? 42 : 1000;
  int32_t width = 0, height = 0;
  double factorR = 1.0, factorB = 1.0;
  const uint8_t scan = (choice & 4) != 0 ? 1 : 0;
  if (host->Open(storage, 1, param.get(), format, &width, &height, nullptr, scan, scan, &factorR, &factorB, nullptr,
                 nullptr, nullptr) == 0) {
    for (int32_t y = 0; y < height && y < 4096; ++y) {
      const void* line = (choice & 8) != 0 ? host->ReadLine64() : host->ReadLine();
      if (line == nullptr) break;
    }
  }
  host->Close();
  return 0;
}

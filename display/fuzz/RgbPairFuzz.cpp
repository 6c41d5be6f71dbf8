// Reads hostile bytes as an ".rgb"/".vpr" pair: the first byte gives the length of the
// header text (up to 255 bytes), the rest is the pixel file. The reading ends with a status,
// never reads outside either file, and stores nothing when it fails; a header the parser
// accepts calls for exactly width x height x 3 bytes in 64 bits.
#include <cstddef>
#include <cstdint>
#include <string>

#include "HostFuzzSupport.h"
#include "VekXTccbHostFilesInternal.h"
#include "VekZTccb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const std::string& folder = hostfuzz::Folder();
  if (folder.empty()) __builtin_trap();
  const size_t headerBytes = std::min<size_t>(data[0], size - 1);
  const std::string header(reinterpret_cast<const char*>(data + 1), headerBytes);
  if (!hostfuzz::WriteFile(folder + "/in.vpr", data + 1, headerBytes)) return 0;
  if (!hostfuzz::WriteFile(folder + "/in.rgb", data + 1 + headerBytes, size - 1 - headerBytes)) return 0;

  vekxfiles::PairHeader parsed;
  const bool accepted = vekxfiles::ParsePairHeader(header.c_str(), &parsed) == 0;
  if (accepted && (parsed.width <= 0 || parsed.height <= 0 ||
                   parsed.bytes != int64_t(parsed.width) * int64_t(parsed.height) * 3))
    __builtin_trap();

  hostfuzz::LeakCheck leaks;
  VekZTccb* target = VekXTccbHost::m_pTccbSectionDefault->CreateTccb(4, nullptr, 0, -1, 0, nullptr);
  if (!target) return 0;
  const int16_t status = VekXTccbHost::ReadImageFile(target, VekZFileSpecify((folder + "/in.rgb").c_str()), 1, 255, 0, 0);
  if (status != 0 && status != -26005) __builtin_trap();
  const _VEKZRECT v = target->GetValidRect();
  if (status == 0) {
    // What was stored is the header's rectangle.
    if (!accepted || v.left != parsed.left || v.top != parsed.top || v.right - v.left != parsed.width ||
        v.bottom - v.top != parsed.height || int64_t(size - 1 - headerBytes) != parsed.bytes)
      __builtin_trap();
  }
  VekXTccbHost::m_pTccbSectionDefault->DisposeTccb(target);
  return 0;
}

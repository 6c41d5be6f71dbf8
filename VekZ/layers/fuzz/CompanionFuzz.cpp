// Reads hostile bytes as a container over a memory storage: in each session a colour-blend
// record and an appendix, read into objects that already hold something. Reading must end with
// a status, never read outside the bytes, and allocate no more than the bytes hold.
#include <cstddef>
#include <cstdint>

#include "VekZBSAppendix.h"
#include "VekZBSColorBlend.h"
#include "VekZFileFormat.h"
#include "VekZStorageMemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  VekZStorageMemBrowse view(data, static_cast<uint32_t>(size));
  VekZFileFormat_Storage container(&view);
  VekZBSColorBlend blend;
  blend.SetTransparentLevel(128);
  VekZBSAppendix appendix;
  const uint8_t held[4] = {1, 2, 3, 4};
  appendix.SetDataBlock(held, 4);
  for (size_t sessions = 0; sessions <= size / 20 + 1; ++sessions) {
    if (container.ReadSessionHeader(nullptr, nullptr, nullptr) != 0) break;
    for (int k = 0; k < 4; ++k) {
      if (blend.ReadFrom(&container) != 0) break;
      if (appendix.ReadFrom(&container) != 0) break;
    }
  }
  // What was read stays consistent.
  if (appendix.GetDataBlockBytes() < 0) __builtin_trap();
  if (blend.m_pColorBlend && !blend.m_pColorBlend->GetAlphaLUT()) __builtin_trap();
  return 0;
}

// Reads fuzzed saved forms of tiled buffers: the input is the data of a container file's
// kind-1 session, read twice in a row with one save table (the second reading may refer
// back into the first). Buffers that are read are walked and dropped.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "VekZFile.h"
#include "VekZFileFormat.h"
#include "VekZMemVirtual.h"
#include "VekZTccb.h"
#include "VekZTccbSaveTbl.h"
#include "VekZTccbSection.h"

namespace {

const std::string& SavedFuzzFolder() {
  static std::string folder = [] {
    char pattern[] = "/tmp/vekz-savedfuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return folder;
}

// Takes the colour part as it is: reads its bytes, writes one pixel.
int16_t SavedFuzzDecompress(VekZTccb* t, const void* bytes, int32_t count, int32_t left, int32_t top, uint8_t) {
  unsigned char px[256] = {};
  if (count > 0) px[0] = static_cast<const unsigned char*>(bytes)[count - 1];
  return t->m_BytesPerPixel <= 256 ? t->SetPixel(left, top, px) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const VekZFileSpecify spec((SavedFuzzFolder() + "/Fuzz.vek").c_str());
  {
    VekZFileFormat f;
    if (f.OpenForWrite(&spec) != 0 && f.Create(&spec) != 0) return 0;
    if (f.BeginSession(1, 0) == 0) {
      if (size) f.Write(data, static_cast<int32_t>(size));
      f.EndSession();
    }
    f.Close();
  }
  static VekZMemVirtualManager* manager = [] {
    auto* m = new VekZMemVirtualManager;
    m->Init(256, 64, nullptr);
    return m;
  }();
  VekZMemVirtual* store = manager->Create(16, VekZFileSpecify((SavedFuzzFolder() + "/Store").c_str()), nullptr, 16, 4096);
  if (!store) return 0;
  {
    VekZTccbSection section(store);
    section.SetCompressor(SavedFuzzDecompress, nullptr);
    VekZFileFormat f;
    if (f.OpenForRead(&spec) == 0 && f.ReadSessionHeader(nullptr, nullptr, nullptr) == 0) {
      VekZTccbSaveTbl table;
      for (int k = 0; k < 2; ++k) {
        VekZTccb* t = section.ReadTccb(&f, static_cast<uint8_t>(k), -1, 1, nullptr, nullptr, &table);
        if (!t) break;
        unsigned char px[256];
        const _VEKZRECT v = t->GetValidRect();
        if (t->m_BytesPerPixel <= 256) {
          t->GetPixel(v.left, v.top, px);
          t->GetPixel(v.right - 1, v.bottom - 1, px);
        }
      }
    }
    f.Close();
  }
  manager->Dispose(store);
  return 0;
}

// Reads fuzzed saved forms of tiled buffers: the input is the data of a container file's
// kind-1 session, read twice in a row with one save table (the second reading may refer
// back into the first). Buffers that are read are walked and dropped.
#include <cstddef>
#include <cstdint>
#include <string>

#include "TiledFuzzSupport.h"
#include "VekZFileFormat.h"
#include "VekZMemVirtual.h"
#include "VekZTccb.h"
#include "VekZTccbSaveTbl.h"
#include "VekZTccbSection.h"

namespace {

// Takes the colour part as it is: reads its bytes, writes one pixel.
int16_t SavedFuzzDecompress(VekZTccb* t, const void* bytes, int32_t count, int32_t left, int32_t top, uint8_t) {
  unsigned char px[256] = {};
  if (count > 0) px[0] = static_cast<const unsigned char*>(bytes)[count - 1];
  return t->m_BytesPerPixel <= 256 ? t->SetPixel(left, top, px) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const VekZFileSpecify spec((tiledfuzz::Folder() + "/Fuzz.vek").c_str());
  if (!tiledfuzz::WriteSessionFile(spec, data, size)) return 0;
  VekZMemVirtual* store = tiledfuzz::CreateStore();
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
  tiledfuzz::DisposeStore(store);
  return 0;
}

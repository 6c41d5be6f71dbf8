// Opens one of the CRW, NEF, MRW and ORF line readers (chosen when the fuzzer is built:
// TAVRIN_OLDER_READER 220, 22, 210 or 61) over the fuzzed bytes and reads its lines; each
// read must end with a line or null, never outside the data, the row or the line, and Close
// must give the storage its marker back. Byte 0 chooses the attach marker; for ORF byte 1
// chooses the layout mode (2 or 1) and a trimming rectangle.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "VekBRawReadCanonCRW.h"
#include "VekBRawReadMinoltaMRW.h"
#include "VekBRawReadNikonNEF.h"
#include "VekBRawReadOlympusORF.h"
#include "VekZStorageMemory.h"

namespace {

std::unique_ptr<VekBRawReadBase> NewOlderReader(const uint8_t* options) {
  switch (TAVRIN_OLDER_READER) {
    case 220: return std::make_unique<VekBRawReadCanonCRW>();
    case 22: return std::make_unique<VekBRawReadNikonNEF>();
    case 210: return std::make_unique<VekBRawReadMinoltaMRW>();
    default: {
      auto orf = std::make_unique<VekBRawReadOlympusORF>();
      orf->SetCameraParamMode((options[1] & 1) ? 2 : 1);
      return orf;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  std::unique_ptr<VekBRawReadBase> reader = NewOlderReader(data);
  const _VEKZRECT trims[] = {{0, 0, 0, 0}, {2, 1, 30, 20}, {-4, -4, 1 << 20, 1 << 20}, {1, 0, 9, 9}};
  const bool trimmed = TAVRIN_OLDER_READER == 61 && (data[1] & 6) != 0;
  const _VEKZRECT* trim = trimmed ? &trims[(data[1] >> 1) & 3] : nullptr;
  VekZStorageMemBrowse storage(data + 2, static_cast<uint32_t>(size - 2));
  const int32_t marker = static_cast<int32_t>(data[0] % (size - 1));
  storage.SetMarker(marker, STORAGE_FROM_BEGIN);
  int32_t width = 0;
  int32_t height = 0;
  if (reader->Open(&storage, &width, &height, trim, nullptr, nullptr) == 0) {
    // Stated heights may be large; the lines that data can hold come first.
    const int32_t lines = height < 2048 ? height : 2048;
    for (int32_t y = 0; y < lines; ++y) {
      const uint16_t* line = reader->ReadLine();
      if (line == nullptr) break;
      uint32_t sum = 0;
      for (int32_t x = 0; x < width; ++x) sum += line[x];  // every sample is there to be read
      if (sum == 0xFFFFFFFFu) std::abort();
    }
    reader->Close();
  }
  if (storage.GetMarker() != marker) std::abort();
  return 0;
}

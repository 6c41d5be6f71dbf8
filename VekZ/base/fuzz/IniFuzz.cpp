// Reads hostile bytes as an ini document, asks every item for every typed value, writes
// the document and reads the written text back: nothing may crash, hang or read outside
// the bytes, and the written document reads back with the same sections.
#include <cstddef>
#include <cstdint>
#include <string>

#include "VekZIniFileIO.h"
#include "VekZIniVectors.h"
#include "VekZStorageMemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VekZStorageMemBrowse view(data, static_cast<uint32_t>(size));
  VekZIniFileIO doc;
  if (doc.Read(&view) != 0) return 0;
  if (view.GetMarker() != static_cast<int32_t>(size)) __builtin_trap();
  for (int32_t i = 0; i < doc.GetSectionNum(); ++i) {
    const VekZIniFileIOSection* s = doc.GetSection(i);
    for (int32_t j = 0; j < s->GetItemNum() && j < 64; ++j) {
      VekZString key;
      s->GetItem(&key, nullptr, j);
      int32_t ints[4];
      uint32_t words[4];
      double doubles[4];
      uint8_t flags[4];
      _VEKZVECTOR2 v2[2];
      _VEKZVECTOR3 v3[2];
      VekZVectorN vn;
      s->SearchINT32S(key, ints, 4);
      s->SearchINT32U(key, words, 4);
      s->SearchFLT64(key, doubles, 4);
      s->SearchBoolean(key, flags, 4);
      s->SearchVector(key, v2, 2);
      s->SearchVector(key, v3, 2);
      s->SearchVector(key, &vn);
    }
  }
  VekZStorageMemoryWrite written;
  if (doc.Write(&written) != 0) __builtin_trap();
  VekZStorageMemBrowse again(written.GetPointer(), static_cast<uint32_t>(written.GetLength()));
  VekZIniFileIO back;
  if (back.Read(&again) != 0 || back.GetSectionNum() != doc.GetSectionNum()) __builtin_trap();
  return 0;
}

// The BV2 developer's two file readers on hostile bytes: the knowledge file and the
// scan-result file. Whatever they accept must develop a line without leaving the develop
// tables, and write back to bytes that read the same again.
//
// Input: byte 0 bit 0 chooses the reader (0 knowledge, 1 scan result); the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "VekZBV2Develop.h"
#include "VekZBV2Scan.h"
#include "VekZStorageMemory.h"

namespace {

template <class T>
std::vector<unsigned char> BV2FuzzWrite(const T& object) {
  VekZStorageMemoryWrite storage;
  if (object.Write(&storage) != 0 || !storage.GetPointer()) return {};
  return std::vector<unsigned char>(storage.GetPointer(), storage.GetPointer() + storage.GetLength());
}

// Develops one line of a fixed window in every phase.
void BV2FuzzDevelop(VekZBV2Develop* developer) {
  if (developer->Begin() != 0) std::abort();
  std::vector<uint16_t> samples(7 * 40);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint16_t>((i * 2654435761u) >> 20);
  const uint16_t* rows[7];
  for (int k = 0; k < 7; ++k) rows[k] = samples.data() + 40 * k;
  _VEKZPIXEL64 out[34];
  for (int32_t ca = 0; ca < 4; ++ca)
    if (developer->DevelopLine(out, rows, static_cast<VekZBV2TypeDefine::_COLORADDRESS>(ca), 34, 1) != 0) std::abort();
  developer->End();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  VekZStorageMemBrowse storage(data + 1, static_cast<uint32_t>(size - 1));
  VekZBV2Develop developer;
  if ((data[0] & 1) == 0) {
    if (developer.Read(&storage) != 0) return 0;
    BV2FuzzDevelop(&developer);
    const std::vector<unsigned char> bytes = BV2FuzzWrite(developer);
    VekZBV2Develop again;
    VekZStorageMemBrowse back(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (again.Read(&back) != 0 || BV2FuzzWrite(again) != bytes) std::abort();
    return 0;
  }
  VekZBV2Scan scan;
  if (scan.Read(&storage) != 0) return 0;
  const std::vector<unsigned char> bytes = BV2FuzzWrite(scan);
  VekZBV2Scan again;
  VekZStorageMemBrowse back(bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (again.Read(&back) != 0 || BV2FuzzWrite(again) != bytes) std::abort();
  if (developer.SetKnoledge(&scan) != 0) std::abort();
  BV2FuzzDevelop(&developer);
  return 0;
}

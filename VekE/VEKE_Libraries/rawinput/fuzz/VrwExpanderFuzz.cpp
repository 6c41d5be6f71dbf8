// Fuzzes the compressed VRW decoders on raw bytes: the first 53 bytes are a compression
// table (as the maker note stores it), the next four the frame size, the rest the data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "VekEVRWExpander.h"
#include "VekZEndian.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 57) return 0;
  VekZTiffExifVelmor::_VRW_RAW_COMPTABLE table{};
  table.version = 1;
  table.initialValue = VekZEndianBig::GetWORD(data + 2);
  for (int i = 0; i < 13; ++i) {
    table.code[i] = VekZEndianBig::GetWORD(data + 14 + 2 * i);
    table.length[i] = data[40 + i];
  }
  const uint32_t width = 2u * (1u + data[53] % 64u) - (data[55] & 1u);
  const uint32_t height = 2u * (1u + data[54] % 64u) - ((data[55] >> 1) & 1u);
  VekZBuffer<uint8_t> stream;
  const int32_t n = static_cast<int32_t>(size - 57);
  if (n > 0 && stream.Alloc(n)) std::memcpy(stream.GetPtr(), data + 57, static_cast<size_t>(n));

  std::vector<uint16_t> out(static_cast<size_t>(width) * height);
  // One expander (its look-up table is the costly part): the whole frame, then each
  // decoder from the start of the data again.
  VekEVRWExpander e(table);
  e.Expand(out.data(), stream, width, height);
  std::vector<int32_t> diff(static_cast<size_t>(width) * height);
  for (int which = 0; which < 3; ++which) {
    e.SetData(stream.GetPtr(), stream.GetCount());
    e.SetDiff(diff.data());
    if (which == 0) e.Decode2New(width, height);
    if (which == 1) e.Decode2(width, height);
    if (which == 2) e.Decode(width, height);
  }
  return 0;
}

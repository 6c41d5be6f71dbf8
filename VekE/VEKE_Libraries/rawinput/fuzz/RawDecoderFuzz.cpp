// Fuzzes one raw decoder on its own, without the file around it; the decoder is chosen at build
// time:
//   1 X3F: the Huffman tables (the delta table, the code table, the tree and its fast table)
//     and the decode of a small image of format 5, 6 or 11 from the bytes that follow;
//   2 Panasonic: the 16-byte blocks of layout 3 (Decode1Page; both forms, which must agree) and
//     the bit-field reader;
//   3 Phase One: the rows of a row table, each from its own offset, in either byte order.
// The first bytes of the input choose the sizes and forms; the rest is the coded data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzTraceRing.h"
#include "VekZStorageMemory.h"
#include "VekZStorage.h"

#if TAVRIN_RAW_DECODER == 1
#include "VekEISInputBayerX3F.h"
#elif TAVRIN_RAW_DECODER == 2
#include "VekEISInputBayerPanaRAW.h"
#elif TAVRIN_RAW_DECODER == 3
#include "VekEISInputBayerPhaseOne.h"
#else
#error "TAVRIN_RAW_DECODER names no decoder"
#endif

namespace {

#if TAVRIN_RAW_DECODER == 1
// The X3F input with its storage given directly instead of through an open.
class FuzzX3fDecoder : public VekEISInputBayerX3F {
 public:
  explicit FuzzX3fDecoder(VekZStorage* storage) : m_FuzzStorage(storage) {}
  VekZStorage* GetStorage() override { return m_FuzzStorage; }

 private:
  VekZStorage* m_FuzzStorage;
};
#elif TAVRIN_RAW_DECODER == 3
class FuzzPhaseOneDecoder : public VekEISInputBayerPhaseOne {
 public:
  using VekEISInputBayerPhaseOne::DecodeRow;
};
#endif

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavrinfuzz::FillTraceRing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  std::vector<uint8_t> bytes(data + 3, data + size);
#if TAVRIN_RAW_DECODER == 1
  static const int32_t kFormats[3] = {5, 6, 11};
  VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  FuzzX3fDecoder decoder(&storage);
  decoder.m_DataFormat = kFormats[data[0] % 3];
  decoder.m_RawWidth = 1 + data[1] % 64;
  decoder.m_RawHeight = 1 + data[2] % 16;
  decoder.m_DataOffset = 0;
  decoder.DecodeHaffmanedRAW();
#elif TAVRIN_RAW_DECODER == 2
  uint16_t samples[14], byBits[14];
  for (size_t at = 0; at + 16 <= bytes.size(); at += 16) {
    Decode1PageByWord(samples, bytes.data() + at);
    Decode1PageByBits(byBits, bytes.data() + at);
    if (std::memcmp(samples, byBits, sizeof samples) != 0) __builtin_trap();
  }
  if (bytes.size() >= 16) {
    // Fields of any width and position, the ones past the block's end included.
    const int32_t n = data[0] % 33, p = data[1] % 160;
    volatile uint32_t field = GetValidDataFromBitString(bytes.data(), n, p);
    (void)field;
  }
#elif TAVRIN_RAW_DECODER == 3
  // A row table as the file has one: a count (1 to 8), then as many 16-bit offsets into the
  // coded data that follows it; each row is decoded from its own offset.
  const size_t rows = 1 + bytes[0] % 8;
  if (bytes.size() < 1 + 2 * rows) return 0;
  const uint8_t* table = bytes.data() + 1;
  const size_t coded = 1 + 2 * rows;
  VekZStorageMemory storage(bytes.data() + coded, static_cast<uint32_t>(bytes.size() - coded));
  FuzzPhaseOneDecoder decoder;
  decoder.m_BigEndian = (data[0] & 1) != 0;
  const int32_t width = 1 + (data[1] | (data[2] & 0x0F) << 8);
  if (!decoder.m_LineBuffer.Alloc(width)) return 0;
  for (size_t row = 0; row < rows; ++row) {
    const uint32_t offset = table[2 * row] | table[2 * row + 1] << 8;
    if (VekZStorageTools::SeekStorageAt(&storage, 0, offset) != 0) break;
    decoder.DecodeRow(&storage, width);
  }
#endif
  return 0;
}

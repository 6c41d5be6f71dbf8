// Fuzz target for the scrambled-storage reader. The input is read as a scrambled storage,
// once as it is and once with its version and password check made valid, so that the block
// lengths and the payload are explored too.
#include <cstdint>
#include <cstring>
#include <vector>

#include "VekZScramble.h"
#include "VekZStorageMemory.h"

namespace {

void Restore(VekZScramble& scramble, const unsigned char* data, size_t size) {
  VekZStorageMemBrowse in(data, static_cast<uint32_t>(size));
  VekZBuffer<unsigned char> block;
  unsigned char header[VekZScramble::kHeaderSize];
  scramble.CanScrambleStorageDecode(&in, &block, header);
  // The restored payload is never longer than the input: one block of that size holds it.
  VekZStorageMemoryWrite out;
  out.SetEstimateSize(static_cast<int32_t>(size) + 1);
  scramble.ScrambleStorage(&in, &out, 0, &block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 24)) return 0;
  VekZScramble scramble;
  scramble.SetPassword("fuzz");
  Restore(scramble, data, size);
  if (size >= 78) {
    std::vector<unsigned char> fixed(data, data + size);
    const uint16_t check = scramble.CalcCRC16();
    std::memcpy(fixed.data() + 68, "\x01\x00\x00\x00", 4);
    fixed[76] = static_cast<unsigned char>(check);
    fixed[77] = static_cast<unsigned char>(check >> 8);
    Restore(scramble, fixed.data(), fixed.size());
  }
  return 0;
}

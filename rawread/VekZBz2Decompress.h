// VekZBz2Decompress: one bzip2-compressed block read from a storage, decompressed by the
// bzip2 library into another storage or into a caller's buffer of known size.
//
// Both forms read the compressed bytes from the source's marker on. The compressed length
// must be at least 1 and lie within what the source holds from its marker (64-bit sums);
// otherwise -1 before anything is allocated. Statuses: 0, or -1 for every failure (a read,
// write or library error, a result of the wrong size, memory that cannot be had). Buffers
// are temporary. Threads: the forms keep no state; a storage is used by one thread at a time
// (the buffer form's helper threads, started and joined within the call, touch only memory).
#pragma once

#include <cstdint>

class VekZStorage;

class VekZBz2Decompress {
 public:
  virtual ~VekZBz2Decompress() = default;

  // Decompresses compressedLength bytes (0: the rest of the source) and writes the result at
  // the destination's marker. The result may be at most 10 times the compressed length;
  // nothing is written unless the decompression succeeded.
  static int16_t Decompress(VekZStorage* source, VekZStorage* destination, int32_t compressedLength);
  // Decompresses compressedLength bytes into destination, which must come out filled
  // exactly (destinationLength bytes) by the first stream (bytes behind it are ignored); its
  // content is undefined after a failure. Works in 64 KB slices in and out.
  static int16_t Decompress(VekZStorage* source, int32_t compressedLength, void* destination,
                            int32_t destinationLength);
  // The buffer form's blocks decoded apart on this many threads (2 or more; each block as a
  // stream of its own, the outputs joined when every block and the stream's check value agree,
  // else the stream decoded as one), or the stream decoded as one (0 or 1, the former form).
  // -1, the default: as many threads as processors the process may use, at most 8. Both forms
  // give the same bytes and statuses. Process-wide.
  static void SetBlockThreads(int32_t threads);
  static int32_t GetBlockThreads();
  // How many streams the process has decoded with their blocks apart (for tests and benches).
  static uint64_t GetStreamsDecodedApart();
  // The most bytes the last blocks-apart decode's block buffers held at once (for tests): at
  // most twice the destination's length and twice a block's first room a thread.
  static int64_t GetPeakBlockBytes();
};

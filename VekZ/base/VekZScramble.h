// VekZScramble: makes data unreadable without a password and restores it with it.
//
// This is an obfuscation, not protection: every step is a password-seeded byte exchange,
// inversion or exclusive-or whose choice never depends on the data, the seed has at most 64
// bits, and the header carries 16 bits of the password's CRC-32. Anyone who can run this
// code or guess short passwords restores the data. Use it to keep resources from casual
// eyes only, never for secrets.
//
// Three levels:
// - Scramble: an in-place chunk scrambler over a memory area (restore with the same length);
// - MakeUpScrambleTbl: a password-derived permutation (block reordering of the JPEG codec);
// - ScrambleStorage: the scrambled-storage form, a 256-byte header ("VEK " signature,
//   "Scramble file format.", version 1, password check, block lengths), the caller's data
//   block and a directory block, each scrambled as one chunk, then the source in chunks of
//   4 MiB.
//
// One object serves one thread at a time; different objects are independent.
#pragma once

#include <cstdint>

#include "VekZBuffer.h"
#include "VekZString.h"

class VekZStorage;
class tOSXFileSpec;

class VekZScramble {
 public:
  struct _SCRAMBLE_TBL {
    int32_t partner;    // index of the byte paired with the current one
    int32_t operation;  // 0 exchange, 1 exchange and invert both, 2 exclusive-or the partner in
  };

  static constexpr int32_t kHeaderSize = 256;
  static constexpr int32_t kChunkSize = 4194304;
  // Bits by which the seed turns left after each password byte.
  static constexpr int kSeedRotation = 13;

  VekZScramble() = default;

  // Stores a copy of the password (null: empty) and derives the seed from it. 0.
  int16_t SetPassword(const char* password);
  // The low 16 bits of the password's CRC-32.
  uint16_t CalcCRC16() const;
  uint64_t GetSeed() const { return m_Seed; }

  // The partner and operation of `position` in a block of n >= 2 bytes.
  static void MakeScramble(_SCRAMBLE_TBL* step, uint32_t n, uint64_t seed, uint32_t position);
  // One byte pass over the whole area with `seed`; areas below 2 bytes are left alone.
  static void Scramble(unsigned char* area, uint32_t n, uint64_t seed, uint8_t forward);
  // The chunk scrambler with the object's seed: forward scrambles, clear restores an area
  // scrambled with the same length. 0.
  int16_t Scramble(unsigned char* area, uint32_t length, uint8_t forward) const;
  // A permutation of 0..count-1 derived from the seed. 0.
  int16_t MakeUpScrambleTbl(int32_t* table, int32_t count) const;

  // Forward: writes the scrambled form of the whole source (and of `data` when given) into
  // the destination. Clear: restores a scrambled source's payload into the destination and
  // its data block into `data`. -1 for an empty source, a source that is the destination,
  // no memory, a short transfer, or (restoring) a header that fails the checks of
  // CanScrambleStorageDecode; storage statuses are passed on. What was written stays.
  int16_t ScrambleStorage(VekZStorage* source, VekZStorage* destination, uint8_t forward,
                          VekZBuffer<unsigned char>* data);

  // Checks that the storage is a scrambled storage of version 1 made with this password and
  // that its block lengths fit the storage, then restores the data block into `data` (or
  // skips it) and skips the directory block, leaving the marker at the payload. `header`
  // receives the 256 header bytes. 0, -1 for a refused header or a short read (no out is
  // filled then), or a storage status.
  int16_t CanScrambleStorageDecode(VekZStorage* storage, VekZBuffer<unsigned char>* data,
                                   unsigned char* header);

  // ScrambleStorage from one file into another. The result goes to a new file beside the
  // destination, which replaces the destination only once it is whole, so a file scrambled
  // onto itself is never lost. Statuses of the file layer, or those of ScrambleStorage.
  int16_t ScrambleFileFile(const tOSXFileSpec* source, const tOSXFileSpec* destination,
                           uint8_t forward, VekZBuffer<unsigned char>* data);
  // CanScrambleStorageDecode on a file opened for reading.
  int16_t CanScrambleFileDecode(const tOSXFileSpec* file, VekZBuffer<unsigned char>* data,
                                unsigned char* header);

 private:
  int16_t CopyChunks(VekZStorage* source, VekZStorage* destination, int64_t length,
                     uint8_t forward, unsigned char* buffer);

  uint64_t m_Seed = 0;
  VekZString m_Password;
};

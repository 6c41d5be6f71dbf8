// VekZX_PNG: reading and writing 8-bit RGB PNG files between a storage and a tiled buffer of
// 4-byte pixels (B, G, R, A), over libpng.
//
// Write stores the buffer's valid rectangle as an 8-bit RGB PNG without interlacing (alpha is
// dropped); Read accepts only such PNG files and puts their rows at (0, 0) with the fourth
// byte 0. Bytes travel through the storage from its marker on; a storage that fails to
// take or give the bytes libpng asks for ends the call as a libpng error does.
//
// Statuses: 0; -1 for a missing storage or buffer or a buffer of another pixel size;
// -10006 (Read) for a PNG of another kind; -10706 / -10707 for a libpng or storage error
// while writing / reading; a buffer's status when its pixels cannot be had or put.
// Threads: no state; calls on different storages and buffers may run in parallel.
#pragma once

#include <cstdint>

class VekZStorage;
class VekZTccb;

class VekZX_PNG {
 public:
  VekZX_PNG() = default;
  ~VekZX_PNG() = default;

  int16_t Read(VekZStorage* storage, VekZTccb* tccb);
  int16_t Write(VekZStorage* storage, VekZTccb* tccb);
};

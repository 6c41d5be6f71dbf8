// The encoder bound to a storage: every chunk of the staging buffer becomes one write of
// the storage (not owned, never closed or flushed here). A write the storage refuses
// leaves the storage's status in the encoder's status and raises problem 8198, which the
// encoder's writing catches. Call order: construct over a reader, Open, Compress or
// Compress2, end the reader, Close. One thread uses an object.
#pragma once

#include <cstdint>

#include "VekBHJPEGEncoder.h"

class VekZStorage;

class VekBHJpegWriteStorage : public VekBHJPEGEncoder {
 public:
  explicit VekBHJpegWriteStorage(VekBHJImageReader& reader) : VekBHJPEGEncoder(reader) {}

  // False for a null storage or when already open.
  virtual bool Open(VekZStorage* storage);
  // False when not open; the storage is left as it is.
  bool Close() override;
  void WriteByte(uint32_t b) override;
  void WriteNBytes(const uint8_t* data, int32_t n) override;

  VekZStorage* m_storage = nullptr;
  bool m_open = false;
};

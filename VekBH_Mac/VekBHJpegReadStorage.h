// The decoder bound to a storage: its passes read the storage block by block or, when the
// storage hands out all its remaining bytes as one block, that memory in place (the block
// stays the storage's and must outlive the decoder's passes). Opening with a reduction of 2
// or more starts the reduced decode, whose lines are then pulled with LRead.
#pragma once

#include <cstdint>

#include "VekBHJPEGDecoder.h"

class VekZStorage;

class VekBHJpegReadStorage : public VekBHJPEGDecoder {
 public:
  typedef bool (*ProgressCallback)(void* user, int32_t percent);

  VekBHJpegReadStorage() = default;

  int32_t ReadNBytes(uint8_t* dst, int32_t length) override;
  VekBHJReadBuffer* CreateChildReadBuffer() override;
  bool GetImageInfo(VEKBHJIMAGEINFO* info, bool withTables) override;
  bool ReportProgression(int32_t percent) override;

  // Binds the storage (not owned) with a reduction 1, 2, 4 or 8; false for a null storage,
  // an object already open, or a reduced decode that cannot start.
  virtual bool Open(VekZStorage* storage, int32_t mode);
  // False when not open; clears the open flag only.
  virtual bool Close();
  // Back to the position of Open: the storage's status (0 success).
  int16_t Rewind();
  bool RestartInput() override { return Rewind() == 0; }
  void SetProgressCallback(ProgressCallback callback, void* user) {
    m_progressCallback = callback;
    m_progressUserData = user;
  }

  VekZStorage* m_storage = nullptr;
  ProgressCallback m_progressCallback = nullptr;
  void* m_progressUserData = nullptr;
  bool m_open = false;
  int32_t m_startPosition = -1;
};

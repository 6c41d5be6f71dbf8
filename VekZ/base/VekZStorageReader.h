// Reads a storage sequentially through a window of its own (4096 bytes at a time), so that
// text can be parsed without one storage call per byte. The reader starts at the storage's
// marker; when it is destroyed the storage's marker is set behind what it consumed. The
// storage is not owned. Hostile data: every window is checked against the storage's length,
// a storage that delivers fewer bytes than it announced ends the reading, and lines of any
// length are read without recursion.
#pragma once

#include <cstdint>

#include "VekZBuffer.h"

class VekZStorage;
class VekZStringEx2ST;

class VekZStorageReader {
 public:
  static int32_t m_DefaultBufferingBytes;  // 4096

  explicit VekZStorageReader(VekZStorage* storage);
  ~VekZStorageReader();
  VekZStorageReader(const VekZStorageReader&) = delete;
  VekZStorageReader& operator=(const VekZStorageReader&) = delete;

  // Fills the window with up to the buffer size from the position on: 0; -1 without a
  // storage, at its end or when the buffer cannot be had; else the storage's status.
  int16_t ReadToBuffer();
  // The next line without its line end (CR, LF, CR LF or LF CR): 0, or -1 when no byte is
  // left (the string is then unchanged). A last line without a line end is a line.
  int16_t ReadString(VekZStringEx2ST* line);

  int32_t GetPosition() const { return m_Position; }
  // Moves the position back or on: false (nothing changes) unless it lies in the window or
  // between 0 and the storage's length.
  bool SetPosition(int32_t position);

 private:
  bool InWindow() const { return m_Position >= m_WindowStart && m_Position < m_WindowEnd; }
  // Moves the position on; a position outside the window must not pass the storage's end.
  bool Advance(int32_t n);

  VekZStorage* m_pStorage;
  int32_t m_Position = 0;
  VekZBuffer<char> m_Buffer;
  int32_t m_WindowStart = 0;
  int32_t m_WindowEnd = 0;
  int32_t m_BufferSize;
};

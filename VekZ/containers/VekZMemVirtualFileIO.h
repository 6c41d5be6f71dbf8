// VekZMemVirtualFileIO: the backing file of a paged store (its ".vm0" page file), also used
// on its own for sequential files (offset kCurrentPosition continues where the last
// transfer ended).
//
// Sizes and offsets are 64-bit throughout: a page file that grows past 4 GiB keeps every
// page in its own slot. Only Create keeps its historic limit and refuses a first size of
// 4 GiB or more (-10310).
//
// No lock of its own: the store calls it under the store's lock; other users serialise
// their calls themselves.
#pragma once

#include <cstdint>

#include "VekZFile.h"

class VekZMemVirtualFile;

class VekZMemVirtualFileIO {
 public:
  // An offset with all bits set: the current position.
  static constexpr uint64_t kCurrentPosition = ~uint64_t{0};
  // An expected size with all bits set: Open accepts any length.
  static constexpr uint64_t kAnySize = ~uint64_t{0};
  // The transfer chunk of CopyToFile.
  static constexpr uint32_t kCopyChunk = 16384;

  VekZMemVirtualFileIO() = default;
  // Closes the file (its result ignored).
  virtual ~VekZMemVirtualFileIO();
  VekZMemVirtualFileIO(const VekZMemVirtualFileIO&) = delete;
  VekZMemVirtualFileIO& operator=(const VekZMemVirtualFileIO&) = delete;

  // Creates the file and opens it for reading and writing with `size` bytes. -10308 when a
  // file is open here; -10310 for a size of 4 GiB or more; -10322 when the file exists;
  // file-layer errors (-105xx). When setting the size fails the file is closed and the
  // error returned (the created file stays on disk).
  virtual int16_t Create(const VekZFileSpecify& spec, uint64_t size);
  // Opens an existing file for reading and writing. -10308 when a file is open here;
  // -10318 when it does not exist; -10319 when its length differs from expectedSize
  // (kAnySize accepts and records any length). On failure nothing stays open.
  virtual int16_t Open(const VekZFileSpecify& spec, uint64_t expectedSize);
  // Deletes the named file (not this object's open file); the file layer's result.
  virtual int16_t Delete(const VekZFileSpecify& spec);
  // Copies the whole file into a new file of that name (an existing one is replaced),
  // kCopyChunk bytes at a time. -10315 when no file is open, -10003 without the transfer
  // buffer; on any failure the destination is deleted and the error returned.
  virtual int16_t CopyToFile(const VekZFileSpecify& spec);
  // -10309 when no file is open.
  virtual int16_t Close();
  // Transfers exactly byteCount bytes at the offset. -10315 when no file is open; a read
  // that meets the end of the file gives -10510; other file-layer errors as they come.
  virtual int16_t Read(void* buffer, uint32_t byteCount, uint64_t offset);
  virtual int16_t Write(const void* buffer, uint32_t byteCount, uint64_t offset);
  // Writes count buffers of byteCount bytes each, one after the other from the offset, in as
  // few transfers as the system allows. *buffersWritten tells how many buffers, from the
  // first, reached the file whole, also on failure (a buffer written in part is not counted).
  // -10315 when no file is open; file-layer errors as they come. A subclass that changes
  // Write changes this too.
  virtual int16_t WriteGather(const void* const* buffers, uint32_t count, uint32_t byteCount, uint64_t offset,
                              uint32_t* buffersWritten);
  // Brings the file's data to the disk. -10315 when no file is open.
  virtual int16_t Flush();
  // Grows the file to `size` bytes: 0 without action for the current size, -10320 for a
  // smaller one, -10315 when no file is open.
  virtual int16_t Expand(uint64_t size);
  // Closes and reopens the recorded file with any length: Close's error when it failed
  // (the reopen is still tried), else Open's result.
  virtual int16_t Refresh();

  bool IsOpen() const { return m_pFile != nullptr; }
  uint64_t GetSize() const { return m_Size; }
  const VekZFileSpecify& GetSpecify() const { return m_Spec; }

 private:
  VekZMemVirtualFile* m_pFile = nullptr;  // owned; null while closed
  VekZFileSpecify m_Spec;                 // the file last created or opened
  uint64_t m_Size = 0;
  uint64_t m_Position = 0;                // where the last transfer ended
};

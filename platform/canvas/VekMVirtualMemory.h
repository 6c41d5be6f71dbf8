// Block memory of the paged canvases: an array of equal blocks (the pool's block size) kept in
// a temporary file of its own, of which only as many as the class-wide pool holds are in
// memory at once, for all objects together. Locking a block that is not in memory reads it
// from the file; when the pool is full the least recently locked block of any object is
// written back (when dirty) and dropped first. Dirty blocks are written back one at a time
// at idle time. An object can be duplicated and written to or read from a stream.
//
// The temporary files are made with mkstemp in the base folder (the product's private work
// folder unless SetBaseFolder names another); a file that is already there is never touched.
// Offsets into the files are 64-bit.
//
// The class takes no locks: every call, the idle time included, comes from one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PowerPlant.h"
#include "VekMSimpleAllocator.h"

class VekMVirtualMemory : public LFile, public LPeriodical {
 public:
  // Throws LException('nilP') when no pool is installed, LException('asrt') when the
  // temporary file cannot be made, and the file result code when it cannot be given its
  // length.
  explicit VekMVirtualMemory(uint32_t blockCount);
  ~VekMVirtualMemory() override;
  VekMVirtualMemory(const VekMVirtualMemory&) = delete;
  VekMVirtualMemory& operator=(const VekMVirtualMemory&) = delete;

  // --- Class-wide ---
  // Takes ownership of the pool, deleting any earlier one with the history; every
  // temporary file made so far is deleted. Every object must be gone before.
  static void InstallMemoryAllocator(VekMSimpleAllocator* pool);
  static void UninstallMemoryAllocator();
  // The folder of the temporary files, as numbers of the folder registry; 0, 0 (the start
  // value) is the private work folder.
  static void SetBaseFolder(int16_t vRefNum, int32_t dirID);
  // The free bytes of the base folder's volume as the platform reports them.
  static int32_t GetMaxBlockSize();
  // Deletes every temporary file made so far (ignoring errors) and forgets them.
  static void RemoveAllTemporaryFile();
  // Reads what Serialize wrote into a new object whose blocks are all in the file and clean.
  // Null, after stepping over the blocks, when the block size is not the pool's. Throws
  // LException(eofErr) before making anything when the stream holds fewer bytes than the
  // blocks it announces, and whatever the stream or the file throws.
  static VekMVirtualMemory* CreateFromStream(LStream& stream);
  // Drops the least recently locked block of any object: false when no block is in memory,
  // else the result of that block's Purge.
  static bool AutoPurge();
  // Makes a new empty temporary file in the base folder under the next serial number and
  // records it; path receives its path and fd, when given, the open descriptor (read and
  // write; else it is closed). False when the folder is unknown or the file cannot be made.
  // There is no resource fork on this system: dataOnly changes nothing.
  static bool CreateAndGetTemporaryFile(std::string& path, bool dataOnly, int* fd = nullptr);
  static uint32_t GetPoolBlockSize();

  // --- Per object (a block number at or beyond the count throws LException('asrt')) ---
  // The block's memory, read from the file when it is not in memory; null when the pool has
  // no block to give (only the least recently locked block is tried) or the read fails.
  void* Lock(uint32_t block);
  void Unlock(uint32_t block);
  void Dirty(uint32_t block, bool dirty);
  // Writes a block that is in memory, dirty and unlocked to the file; false, writing
  // nothing, for any other block, and when the write fails (the block stays dirty).
  bool Flush(uint32_t block);
  // Flushes the lowest-numbered block that needs it; false when none was written.
  bool AutoFlush();
  // Idle time: writes back at most one block (AutoFlush).
  void SpendTime(const EventRecord& event) override;
  // Drops a block from memory, flushing it first when dirty; false when it is not in
  // memory, locked, or cannot be flushed.
  bool Purge(uint32_t block);
  // Block size and count (32-bit big-endian each), then the blocks' bytes in order.
  // Throws the stream's and the file's errors.
  void Serialize(LStream& stream) const;
  // A new object with the same count and contents (all in its file, clean), or null.
  VekMVirtualMemory* Duplicate() const;
  uint32_t GetBlockCount() const { return m_blockCount; }

  // History of locked blocks: one circular list over every object, most recent first.
  struct SHistInfo {
    VekMVirtualMemory* owner;
    uint32_t index;
    SHistInfo* next;
    SHistInfo* prev;
  };
  void AddHistItem(uint32_t block);
  static void DeleteHistItem(SHistInfo* item);
  void DeleteHistItem(uint32_t block);
  SHistInfo* FindHistIndex(uint32_t block) const;
  void FrontHistItem(uint32_t block);
  void RemoveHist();

 private:
  struct BlockEntry {
    void* memory = nullptr;
    uint8_t locked = 0;
    uint8_t dirty = 0;
    SHistInfo* hist = nullptr;  // this block's history item while it is in memory
  };
  struct TemporaryFile {
    std::string path;
    int fd;
  };
  static TemporaryFile MakeTemporaryFile();
  VekMVirtualMemory(uint32_t blockCount, TemporaryFile file);
  void CheckIndex(uint32_t block) const;
  // Reads or writes block i of the file; false on any error or short transfer.
  bool ReadBlockAt(uint32_t block, void* to) const;
  bool WriteBlockAt(uint32_t block, const void* from) const;

  std::vector<BlockEntry> m_blocks;
  uint32_t m_blockCount = 0;
  uint32_t m_blockSize = 0;
  int m_fd = -1;
  uint64_t m_poolGeneration = 0;  // the pool this object's memory and history came from
};

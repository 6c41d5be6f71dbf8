// Photoshop image resources: the "8BIM" blocks of a PSD file's image-resource section and of
// a JPEG's APP13 segment (behind "Photoshop 3.0" and a zero byte). The library uses them to
// carry the IPTC record (resource 0x0404).
//
// A block (numbers big-endian): "8BIM"; the 2-byte id; the name as a length byte n, n
// characters and a zero byte when 1 + n is odd (P = (n + 2) rounded down to even bytes);
// the 4-byte data size S; S data bytes; a zero pad byte when S is odd. The name's length
// is always taken as stored (its characters up to the first zero byte). A section is its
// blocks back to back.
//
// Reading treats its bytes as hostile: every size is compared in 64 bits with what is left
// of the section, the name is read only inside it, and a block is kept only once all its
// checks passed. Reading stops at the first block that is not whole, keeping the blocks
// before it.
//
// Statuses: 0 success, -1 malformed or missing data or no memory, a storage's own status
// passed up. Not thread-safe: a set belongs to one thread at a time.
#pragma once

#include <cstdint>

#include "VekZBuffer.h"
#include "VekZContainer.h"
#include "VekZString.h"

class VekZIptcRecord;
class VekZStorage;

class VekZPSImageResourceElem : public VekZContainer {
 public:
  static constexpr uint16_t kIdIPTC = 0x0404;

  VekZPSImageResourceElem() = default;
  VekZPSImageResourceElem(const VekZPSImageResourceElem& other);
  VekZPSImageResourceElem& operator=(const VekZPSImageResourceElem& other);
  ~VekZPSImageResourceElem() override = default;
  VekZContainer* Dup() const override;
  // 10 + P + S rounded up to even.
  int32_t TotalLength() const override;

  // Parses one block from the avail bytes at p: its size with the data's pad byte (one more
  // than avail for a last block with odd S whose pad byte is missing), or 0 when no whole
  // block starts there (the element is then unchanged).
  int32_t ReadFromMemory(const uint8_t* p, uint32_t avail);
  // Writes the block, its pad bytes zero. -1 when capacity is below TotalLength(), else 0.
  int32_t WriteToMemory(uint8_t* dest, int32_t capacity) const;
  // 10 + P.
  int32_t HeaderLength() const { return 10 + lengthOfString(m_Name); }
  // P for the name: (its length + 2) rounded down to even.
  int32_t lengthOfString(const VekZString& name) const { return (name.GetLength() + 2) & ~1; }

  uint16_t GetID() const { return m_ID; }
  void SetID(uint16_t id) { m_ID = id; }
  const VekZString& GetName() const { return m_Name; }
  // At most 255 characters are kept (the length is one byte).
  void SetName(const char* name) { m_Name = VekZString(name, 255); }

 private:
  VekZString m_Name;
  uint16_t m_ID = 0;
};

class VekZPSImageResource : public VekZContainerHolder {
 public:
  // The APP13 payload's header: "Photoshop 3.0" and a zero byte.
  static const char s_JpegHeader[14];

  VekZPSImageResource() = default;
  VekZPSImageResource(const VekZPSImageResource& other) = default;
  VekZPSImageResource& operator=(const VekZPSImageResource& other) = default;
  ~VekZPSImageResource() override = default;

  VekZPSImageResourceElem* NthResource(int32_t i) { return static_cast<VekZPSImageResourceElem*>(GetAt(i)); }
  const VekZPSImageResourceElem* NthResource(int32_t i) const {
    return static_cast<const VekZPSImageResourceElem*>(GetAt(i));
  }

  // Replaces the blocks with those of the section: 0 for an empty section or when at least
  // one block was read; -1 when the first block is not whole (the set is then empty).
  int32_t ReadFromMemory(const uint8_t* bytes, int32_t size);
  // Reads a section of len bytes at the storage's marker and parses it. len 0: an empty set
  // and 0, nothing consumed; negative len, or more than the storage holds: -1; a failing
  // read: its status.
  int16_t Read(VekZStorage* storage, int32_t len);

  // The index of the first block with the id after index `after` (from 0 when after is
  // negative), or -1.
  int32_t SearchPos(uint16_t id, int32_t after) const;
  VekZPSImageResourceElem* Search(uint16_t id);
  const VekZPSImageResourceElem* Search(uint16_t id) const;

  // The blocks' written size (saturated at INT32_MAX).
  int32_t TotalLength() const;
  // Writes the blocks back to back, stopping at the first that does not fit: its -1, or 0.
  int32_t WriteToMemory(uint8_t* dest, int32_t capacity) const;
  // The plain section, or the APP13 payload (header and section), in a new array owned by
  // the buffer. -1 for an empty set (the buffer untouched) or when memory cannot be had.
  int16_t WriteToMemory(VekZBuffer<uint8_t>* out) const;
  int16_t WriteToMemoryJpeg(VekZBuffer<uint8_t>* out) const;

  // A new record (the caller owns it) read from the first IPTC block, whatever its data
  // hold; null without such a block or when memory cannot be had.
  VekZIptcRecord* GetIptcRecord() const;
  // Removes the first IPTC block and, with a record, appends a new one holding the
  // record's datasets. 0; -1 when the block cannot be made (the old one is gone).
  int16_t SetIptcRecord(const VekZIptcRecord* record);

 private:
  int16_t WriteToBuffer(VekZBuffer<uint8_t>* out, int32_t headerBytes) const;
};

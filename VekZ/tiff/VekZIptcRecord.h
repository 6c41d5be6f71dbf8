// The IPTC record a container carries (tag 33723 of a TIFF file, the IPTC resource 0x0404 of
// Photoshop image resources): the ordered IPTC-IIM datasets, kept as opaque values.
//
// A dataset's byte form (numbers big-endian): the tag marker 0x1C, the record number, the
// dataset number, a 2-byte length word, then the value. A length word with bit 15 clear is
// the value length L (0 .. 32767); with bit 15 set its low 15 bits give N, the number of
// length bytes that follow and hold L. A record is its datasets back to back.
//
// Reading treats the block as hostile: a dataset whose header, length bytes or value would
// run past the block, or whose length takes more than 4 bytes, starts no dataset, and
// reading stops there with the datasets read so far. Nothing outside the block is read.
//
// Not thread-safe: a record belongs to one thread at a time.
#pragma once

#include <cstdint>

#include "VekZBuffer.h"
#include "VekZContainer.h"

// One dataset: its record and dataset numbers; the value is the container's block.
class VekZIptcElem : public VekZContainer {
 public:
  static constexpr uint8_t kTagMarker = 0x1C;
  // The longest value written with the short length form.
  static constexpr int32_t kMaxShortLength = 0x7FFF;

  VekZIptcElem() = default;
  VekZIptcElem(const VekZIptcElem& other);
  VekZIptcElem& operator=(const VekZIptcElem& other);
  VekZContainer* Dup() const override;
  // The dataset's written size: L + 5, plus N for the extended form.
  int32_t TotalLength() const override;

  // Parses one dataset from the avail bytes at p: the bytes it takes (at least 5), or 0
  // when none starts there (no marker, or the dataset does not fit in avail); the element
  // is changed only when a dataset was read.
  int32_t ReadFromMemory(const uint8_t* p, int32_t avail);
  // Writes the dataset at dest. Capacity 0: the room is not tested (the caller guarantees
  // TotalLength() bytes); a smaller non-zero capacity gives -1 and writes nothing. Else
  // TotalLength().
  int32_t WriteToMemory(uint8_t* dest, int32_t capacity) const;
  // 0 for the short form (L <= 32767), else the significant bytes of L: 2, 3 or 4.
  int32_t BytesOfSize() const;
  // The value becomes the text without its terminating zero (null: empty).
  int16_t SetString(const char* text);
  // The value becomes the two bytes of w, high byte first.
  int16_t SetWord(uint16_t w);

  uint8_t GetRecordNo() const { return m_RecordNo; }
  uint8_t GetDataSetNo() const { return m_DataSetNo; }
  void SetRecordNo(uint8_t record) { m_RecordNo = record; }
  void SetDataSetNo(uint8_t dataset) { m_DataSetNo = dataset; }

 private:
  uint8_t m_RecordNo = 0;
  uint8_t m_DataSetNo = 0;
};

class VekZIptcRecord : public VekZContainerHolder {
 public:
  VekZIptcRecord() = default;
  VekZIptcRecord(const VekZIptcRecord& other) = default;
  VekZIptcRecord& operator=(const VekZIptcRecord& other) = default;
  ~VekZIptcRecord() override = default;
  // A new record with copies of all datasets (the caller owns it); null on failure.
  virtual VekZIptcRecord* Dup() const;

  int32_t GetIPTCCount() const { return GetSize(); }
  // The i-th dataset, or null outside 0 .. count - 1.
  VekZIptcElem* NthTag(int32_t i) { return static_cast<VekZIptcElem*>(GetAt(i)); }
  const VekZIptcElem* NthTag(int32_t i) const { return static_cast<const VekZIptcElem*>(GetAt(i)); }

  // Replaces the datasets with those of the block. 0 for an empty block or when at least
  // one dataset was read (reading stops quietly at the first byte that starts no dataset,
  // so zero padding is harmless); -1 when the block starts no dataset or memory runs out
  // before any was kept.
  int32_t ReadFromMemory(const uint8_t* bytes, int32_t size);
  int16_t ReadFrom(const VekZBuffer<uint8_t>& bytes);
  // The words' memory taken as bytes in memory order (count x 4 bytes).
  int16_t ReadFrom(const VekZBuffer<uint32_t>& words);

  // The index of the first dataset of both numbers after index `after` (from 0 when after
  // is negative), or -1.
  int32_t SearchPos(uint8_t record, uint8_t dataset, int32_t after) const;
  VekZIptcElem* Search(uint8_t record, uint8_t dataset);
  const VekZIptcElem* Search(uint8_t record, uint8_t dataset) const;

  // The datasets' written size (saturated at INT32_MAX).
  int32_t TotalLength() const;
  // Writes the datasets back to back, stopping at the first that does not fit into a
  // positive capacity (capacity 0 or less: the room is not tested). 0 when all were
  // written, -1 otherwise (what was written stays).
  int32_t WriteToMemory(uint8_t* dest, int32_t capacity) const;
  // Exactly TotalLength() bytes, owned by the buffer; an empty record leaves it empty (0).
  // -1 when the buffer cannot be had.
  int16_t WriteTo(VekZBuffer<uint8_t>& out) const;
  // (TotalLength() + 3) / 4 words holding the bytes in memory order, the spare bytes of the
  // last word zero.
  int16_t WriteTo(VekZBuffer<uint32_t>& out) const;
};

// The reader of layered-document files ("8BPS", version 1, 8 or 16 bits per channel): the
// header, the image resources (VekZPSImageResource), and a table of where each row of each
// channel of the composite image lies, from which rows are read one at a time, raw or
// PackBits-decoded. The colour-mode data and the layer and mask section are skipped;
// layers are never read.
//
// The input is hostile: every section length, the row table (channels x height entries)
// and the row size (width x depth / 8) are checked against the file and the 32-bit range
// before memory is taken; a row that packed data do not fill is zero past their end.
//
// Statuses: 0; -1 for a malformed or unsupported file (signature, version, depth,
// compression, short data, zero channels or height, a section past the end); a storage's
// own status passed up. No lock: a file object and its storage belong to one thread.
#pragma once

#include <cstdint>

#include "VekZPSImageResource.h"

class VekZStorage;

// The 26 header bytes as they stand in the file (all numbers big-endian).
struct VEKZPHOTOSHOPFILEHEAD {
  uint8_t signature[4];
  uint8_t version[2];
  uint8_t reserved[6];
  uint8_t channels[2];
  uint8_t rows[4];
  uint8_t columns[4];
  uint8_t depth[2];
  uint8_t mode[2];
};
static_assert(sizeof(VEKZPHOTOSHOPFILEHEAD) == 26);

class VekZPSFileHead {
 public:
  // The new state: zeros, the signature and version 1.
  VekZPSFileHead() { Init(); }
  // The new state; channels, size, depth and mode taken from a record of signature "8BPS"
  // and version 1, else version 0 (invalid).
  explicit VekZPSFileHead(const VEKZPHOTOSHOPFILEHEAD& head);
  // Copies channels, depth, mode, height and width whatever the record's signature.
  VekZPSFileHead& operator=(const VEKZPHOTOSHOPFILEHEAD& head);

  // 26 bytes at the storage's marker: the storage's status, -1 when fewer came or the
  // header is not valid, else 0.
  int16_t Read(VekZStorage* storage);
  bool IsValid() const;
  void Init();

  uint16_t ColorMode() const;
  uint16_t Depth() const;
  uint16_t NumberOfChannel() const;
  uint16_t Version() const;
  uint32_t ImageWidth() const;
  uint32_t ImageHeight() const;
  void SetColorMode(uint16_t mode);
  void SetDepth(uint16_t depth);
  void SetNumberOfChannel(uint16_t channels);
  void SetVersion(uint16_t version);
  void SetImageWidth(uint32_t width);
  void SetImageHeight(uint32_t height);

  const VEKZPHOTOSHOPFILEHEAD& GetHead() const { return m_Head; }

 private:
  VEKZPHOTOSHOPFILEHEAD m_Head;
};

// The colour-mode data section, skipped.
class VekZPSColorModeData {
 public:
  // Moves past a section of length bytes: -1 for a negative length or one past the end of
  // the storage, 0 (nothing read) for 0, else the seek's status.
  int16_t Read(VekZStorage* storage, int32_t length);
};

// The layer and mask section, skipped.
class VekZPSLayerMaskInformation {
 public:
  virtual ~VekZPSLayerMaskInformation() = default;
  // As VekZPSColorModeData::Read.
  int16_t Read(VekZStorage* storage, int32_t length);
};

// The head of a layer-info block (kept for the format's sake; nothing reads layers).
class VekZPSLayerInfo {
 public:
  // 0 when the block's 4-byte length exceeds length, 4 when it is 0 or negative, else 6
  // (length and layer count). length below 4: 0.
  int32_t Read(const uint8_t* bytes, int32_t length);
};

// Where one row of one channel lies in the file.
class VekZPSImageRowOffset {
 public:
  // Both give the end of the row.
  int32_t SetTopOffset(int32_t offset);
  int32_t SetRowBytes(int32_t bytes);
  int32_t GetTopOffset() const { return m_TopOffset; }
  int32_t GetRowBytes() const { return m_RowBytes; }
  // A new array (array delete) of the row's bytes read at its offset, or null when the
  // marker cannot move there or fewer bytes come.
  uint8_t* ReadRawData(VekZStorage* storage) const;

 private:
  int32_t m_TopOffset = 0;
  int32_t m_RowBytes = 0;
};

// The rows of one channel.
class VekZPSImageRowOffsetTable {
 public:
  VekZPSImageRowOffsetTable() = default;
  VekZPSImageRowOffsetTable(const VekZPSImageRowOffsetTable&) = delete;
  VekZPSImageRowOffsetTable& operator=(const VekZPSImageRowOffsetTable&) = delete;
  ~VekZPSImageRowOffsetTable() { delete[] m_pRows; }

  // Frees the old rows; n zeroed rows (none below 1). False when memory is short.
  bool SetRowSize(int32_t n);
  int32_t GetRowSize() const { return m_RowCount; }
  // Row i; the caller keeps i within the row count.
  VekZPSImageRowOffset& RowInfo(int32_t i) { return m_pRows[i]; }
  const VekZPSImageRowOffset& RowInfo(int32_t i) const { return m_pRows[i]; }
  VekZPSImageRowOffset& operator[](int32_t i) { return m_pRows[i]; }
  const VekZPSImageRowOffset& operator[](int32_t i) const { return m_pRows[i]; }

 private:
  int32_t m_RowCount = 0;
  VekZPSImageRowOffset* m_pRows = nullptr;
};

class VekZPSFile {
 public:
  VekZPSFile();
  VekZPSFile(const VekZPSFile&) = delete;
  VekZPSFile& operator=(const VekZPSFile&) = delete;
  virtual ~VekZPSFile();

  // Reads the file from the storage's marker: header (depth 8 or 16), colour-mode data,
  // image resources, layer and mask section, compression word (0 raw, 1 PackBits) and the
  // row table of the composite image.
  int16_t Read(VekZStorage* storage);
  // A new array (array delete, the caller's) of width x depth / 8 bytes: one row of one
  // channel. -1 for a channel or row outside the image, before Read, or for another
  // compression; else the row reader's status.
  int16_t ReadLine(VekZStorage* storage, int32_t channel, int32_t row, uint8_t*& buffer) const;
  // The row's bytes as stored; on failure buffer becomes null.
  int16_t ReadLineRaw(VekZStorage* storage, int32_t channel, int32_t row, uint8_t*& buffer) const;
  // The row's packed bytes decoded; on failure buffer is left as it was. A row longer than
  // its packed bytes could give (64 times them and 128) is refused.
  int16_t ReadLineRLE(VekZStorage* storage, int32_t channel, int32_t row, uint8_t*& buffer) const;

  int32_t ImageWidth() const { return static_cast<int32_t>(m_pHead->ImageWidth()); }
  int32_t ImageHeight() const { return static_cast<int32_t>(m_pHead->ImageHeight()); }
  int32_t Depth() const { return m_pHead->Depth(); }
  int32_t NumberOfChannel() const { return m_pHead->NumberOfChannel(); }
  int32_t ColorMode() const { return m_pHead->ColorMode(); }
  // The compression word read; -1 when it was missing.
  int16_t Compression() const { return m_Compression; }
  const VekZPSFileHead& GetHead() const { return *m_pHead; }
  const VekZPSImageResource& GetImageResource() const { return *m_pImageResource; }

  // The compression word at the marker, then the row table.
  int16_t ReadImageOffset(VekZStorage* storage);
  int16_t ReadRawImageOffset(VekZStorage* storage);
  int16_t ReadRLEImageOffset(VekZStorage* storage);
  // Discards the old table; false for no channels, a height that is not positive or when
  // memory is short; else one table per channel of height zeroed rows.
  bool makeOffsetTable();
  void purgeOffsetTable();

  // n bytes: the storage's status, -1 when fewer came, else 0.
  int16_t ReadStorage(VekZStorage* storage, void* destination, int32_t n) const;
  // A 4-byte big-endian value, -1 when 4 bytes cannot be read.
  int32_t ReadFieldLength(VekZStorage* storage) const;
  // A 2-byte big-endian value, -1 when 2 bytes cannot be read.
  int16_t ReadWord(VekZStorage* storage) const;
  // PackBits: literal runs (header h >= 0: h + 1 bytes) and repeat runs (h < 0: the next
  // byte 1 - h times), each limited to the room left; the header -128 is skipped; a last
  // lone byte is ignored. Output the data do not reach stays as it was.
  void UnpackBits(uint8_t* destination, int32_t destinationSize, const uint8_t* source, int32_t sourceSize) const;

 private:
  // The bytes of one row of the composite image (width x depth / 8), -1 when the header's
  // sizes leave the 32-bit range or give no bytes.
  int64_t RowBytes() const;
  bool HoldsRow(int32_t channel, int32_t row) const;

  VekZPSFileHead* m_pHead;
  VekZPSColorModeData* m_pColorModeData;
  VekZPSImageResource* m_pImageResource;
  VekZPSLayerMaskInformation* m_pLayerMaskInformation;
  int16_t m_Compression = -1;
  VekZPSImageRowOffsetTable* m_pOffsetTable = nullptr;
};

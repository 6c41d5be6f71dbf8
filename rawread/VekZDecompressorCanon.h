// VekZDecompressorCanon: decodes the Huffman-coded sensor data of Canon CRW files into lines
// of unsigned 16-bit samples, from the top down, one line per Read.
//
// The coded data are blocks of 64 differences in raster order (not square tiles): the first
// difference of a block by one code table (its bit length), the other 63 by a second table
// (a run in the high four bits, a bit length in the low four, 0 ending the block). Both
// running values (even and odd positions of a block) restart at 512 at each line start.
// Eight lines are decoded at a time. Files of some cameras store the two lowest bits of each
// sample apart, in a block at the start of the raw data, before the coded data; samples
// then carry those bits, otherwise they are multiplied by 4. Both give 12-bit samples.
//
// Use: position the storage at the start of the raw data, Open with the file's decoder-table
// record, SetCameraID, then Read every line in order. The storage must not be moved by
// anyone else between Reads.
//
// Statuses: Open -1 for a null storage or a record shorter than 12 bytes. Read -1 when not
// open, for a null destination or a size that cannot be held, for a group of eight lines
// whose low-bits block cannot be read, and for a line whose blocks needed bits beyond the
// end of the data (every later line fails too); zero bits read ahead of need past the end
// are no error. A width that is not a multiple of 8 decodes (width / 8) x 64 samples per
// group; the samples the group does not reach are 0.
// Threads: one thread at a time per decompressor.
#pragma once

#include <cstdint>

#include "VekZBuffer.h"
#include "VekZObjContents.h"

class VekZStorage;

// One entry of a 16-bit lookup table: the leaf of the code that the leading `length` bits
// of the index form.
struct _CanonHuffmanTableItem {
  int32_t value;
  int16_t length;
};

class VekZDecompressorCanon : public VekZObjContents {
 public:
  static constexpr int32_t kReadBufferBytes = 65536;
  static constexpr int32_t kLowBitsProbeBytes = 16384;
  static constexpr int32_t kBlockValues = 64;
  static constexpr int32_t kGroupLines = 8;

  VekZDecompressorCanon() = default;
  ~VekZDecompressorCanon() override;
  VekZDecompressorCanon(const VekZDecompressorCanon&) = delete;
  VekZDecompressorCanon& operator=(const VekZDecompressorCanon&) = delete;

  // record: the decoder-table record as 32-bit values in host order (value 0 the table
  // index, 0 to 2, larger taken as 2; value 2 the offset of the coded data from the
  // storage's marker). 0, or -1 (see above).
  virtual int16_t Open(VekZStorage* storage, const void* record, int32_t recordBytes);
  // The next line of width samples into dst; height is the raw data's full height (it
  // places the coded data behind the low-bits block).
  virtual int16_t Read(unsigned short* dst, int32_t width, int32_t height);
  // Frees the line buffer and forgets the storage. 0.
  virtual int16_t Close();

  // The file's camera id (Canon camera-information record), set after Open.
  void SetCameraID(uint32_t id) { m_CameraID = id; }
  uint32_t GetCameraID() const { return m_CameraID; }
  // 1 when the file stores low bits apart (by the camera id, else by a look at the data at
  // the storage's marker, which is kept), else 0.
  int16_t checkLoBit();
  // The code table of a table index (0 to 2): 16 counts of codes of length 1 to 16, then
  // the values in code order (13 for the first value of a block, 162 for the others).
  static const uint8_t* CodeTable(int32_t index, bool firstValue);
  // What the first Read decided (valid after it).
  uint8_t HasLowBits() const { return m_bLowBits; }

 private:
  // Fills a 16-bit lookup table with the canonical codes of a JPEG-style table (16 counts,
  // then the values); codes no value takes decode as leaf 0 of length 16.
  static bool InitHaffmanTable(VekZBuffer<_CanonHuffmanTableItem>* table, const uint8_t* spec, int32_t values);
  void FillBits();
  // Takes n bits (0 to 16).
  uint32_t TakeBits(int32_t n);
  // Decodes the given number of blocks into the line buffer (lineWidth samples a line) for
  // the group that starts at line groupLine.
  void DecodeBlocks(int32_t blocks, int32_t lineWidth, int32_t groupLine);
  int16_t ReadLowBits(int32_t width, int32_t group);

  VekZStorage* m_pStorage = nullptr;
  int32_t m_StartPosition = 0;
  int32_t m_CodedPosition = 0;
  uint8_t m_bLowBits = 0;
  int32_t m_FirstCarry = 0;
  int64_t m_ValueCounter = 0;
  int32_t m_Running[2] = {512, 512};
  uint32_t m_BitBuffer = 0;
  int32_t m_BitCount = 0;
  // Zero bits appended after the end of the data that are still in the bit buffer (they sit
  // below the real bits); taking more bits than the real ones reads past the data.
  int32_t m_PadBits = 0;
  uint8_t m_bEndOfData = 0;
  uint8_t m_bSkipNext = 0;   // the previous byte was 0xFF: drop the next one
  uint8_t m_bOverrun = 0;    // a block needed bits beyond the data
  uint8_t m_bGroupFailed = 0;  // the low bits of the current group could not be read
  int32_t m_FailFromLine = -1;  // the first line (counted from Open) that failed, -1 none
  VekZBuffer<uint16_t> m_LineBuffer;
  int32_t m_LineWidth = 0;
  int32_t m_LineCounter = 0;
  uint8_t m_bOpen = 0;
  VekZBuffer<_CanonHuffmanTableItem> m_Table[2];
  uint32_t m_CameraID = 0;
  VekZBuffer<uint8_t> m_ReadBuffer;
  int32_t m_ReadPos = 0;
  int32_t m_ReadCount = 0;
};

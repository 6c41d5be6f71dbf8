// The fixed-layout raw line readers: files whose header size, image size and row encoding
// the reader itself fixes (one reader takes its size from the file length, one from its
// caller). They take nothing from the file's metadata and leave the develop defaults to the
// host (MakeUpDevelopParam stays the base's, which fails).
//
// VekBRawReadFixedLayout holds what they share: the open, close, line reading and size of
// every member, which differ only in a few hooks (header seek, size, raw row, decode).
#pragma once

#include <cstdint>

#include "VekBRawReadBase.h"
#include "VekFPixel.h"

class VekBRawReadFixedLayout : public VekBRawReadBase {
 public:
  ~VekBRawReadFixedLayout() override;

  // A trimming rectangle is refused (-1). Gives back a storage still attached, attaches the
  // new one, seeks to the first row, takes the size, allocates the line (and raw row).
  int16_t Open(VekZStorage* storage, int32_t* width, int32_t* height, const _VEKZRECT* trim, int32_t* offsetX,
               int32_t* offsetY) override;
  int16_t Close() override;
  // Null without a storage or when the raw row cannot be read whole; the line counter then
  // stays.
  uint16_t* ReadLine() override;
  int16_t GetSize(int32_t* width, int32_t* height) override;

  // Lines returned since Open.
  int32_t GetLineNumber() const { return m_Line; }

  // A new reader of the format code (21, 30, 41, 50, 60, 72, 73, 80, 90, 100, 101, 200 and
  // 1000), owned by the caller; null for any other code. The RGB reader is left at 0 x 0.
  static VekBRawReadFixedLayout* NewForFormat(int32_t code);

 protected:
  // Where the first row starts (from the start of the reader's data); -1 reads on from the
  // attach marker without a seek.
  virtual int32_t FirstRowOffset() const { return -1; }
  // The delivered size; false when the reader has none.
  virtual bool FixedSize(int32_t* width, int32_t* height) const = 0;
  // Bytes of one raw row when it is read into a buffer of its own; 0 when the row's 16-bit
  // words are read straight into the line.
  virtual int64_t RawRowBytes() const { return 0; }
  // Reads raw row m_Line; false when it cannot. The default reads RawRowBytes() bytes into
  // m_RawBuf, or 2 x m_Width into the line.
  virtual bool ReadRawRow();
  // Turns the raw row (or the words read into the line) into the line's samples.
  virtual void DecodeRow() = 0;
  // Called by Open after the storage is attached and before the size is taken.
  virtual int16_t BeforeSize() { return 0; }

  // Little-endian 16-bit word at byte p of the line as read (host-independent).
  uint16_t LineWordLE(int32_t x) const;
  // Raw samples 0 .. m_Width - 3 move to line samples 1 .. m_Width - 2; the edges repeat the
  // nearest sample of their mosaic colour.
  void ShiftRightAndEdge();
  // Sample 0 = sample 2, sample m_Width - 1 = sample m_Width - 3.
  void RepeatEdges();

  uint16_t* m_LineBuf = nullptr;
  uint8_t* m_RawBuf = nullptr;
  int32_t m_Width = 0;
  int32_t m_Height = 0;
  int32_t m_RowBytes = 0;
  int32_t m_Line = 0;

 private:
  void FreeBuffers();
};

// 8-bit RGB pixels, the first byte of each through a gamma table onto 0 .. 4087 (code 1000).
class VekBRawReadRGB : public VekBRawReadFixedLayout {
 public:
  VekBRawReadRGB() = default;
  int32_t GetType() const override { return 1000; }
  // Used at the next Open. 0.
  virtual int16_t SetGamma(double gamma);
  // The size of the next Open (0 x 0 until set: Open then fails). 0.
  virtual int16_t SetWidthHeight(int32_t width, int32_t height);

 protected:
  bool FixedSize(int32_t* width, int32_t* height) const override;
  int16_t BeforeSize() override;
  bool ReadRawRow() override;
  void DecodeRow() override {}

  VekFPixel24to48 m_To48;
  double m_RGBGamma = 1.0;
  int32_t m_SetWidth = 0;
  int32_t m_SetHeight = 0;
};

// 1312 x 1062, little-endian words less a black level by row phase and column parity, x 64.
class VekBRawReadFuji : public VekBRawReadFixedLayout {
 protected:
  bool FixedSize(int32_t* width, int32_t* height) const override;
  void DecodeRow() override;
};

// 640 x 484 (320 x 242 for a storage up to 309,759 bytes), bytes x 128, rows bottom-up.
class VekBRawReadCheez : public VekBRawReadFixedLayout {
 protected:
  bool FixedSize(int32_t* width, int32_t* height) const override;
  int16_t BeforeSize() override;
  int64_t RawRowBytes() const override { return static_cast<int64_t>(m_Width) + 4; }
  bool ReadRawRow() override;
  void DecodeRow() override;

  int32_t m_FileLength = 0;
};

// 2,724-byte header, 1352 x 978 little-endian words less 128.
class VekBRawReadSanyo : public VekBRawReadFixedLayout {
 protected:
  int32_t FirstRowOffset() const override { return 2724; }
  bool FixedSize(int32_t* width, int32_t* height) const override;
  void DecodeRow() override;
};

// 3,680-byte header, 1798 x 1198 10-bit values in little-endian words behind 2 bytes.
class VekBRawReadChinon : public VekBRawReadFixedLayout {
 protected:
  int32_t FirstRowOffset() const override { return 3680; }
  bool FixedSize(int32_t* width, int32_t* height) const override;
  int64_t RawRowBytes() const override { return 2 * static_cast<int64_t>(m_Width) + 4; }
  void DecodeRow() override;
};

// 6,658-byte header, 3072 x 2048 big-endian words less the mean of the line's first three.
class VekBRawReadMamiya : public VekBRawReadFixedLayout {
 protected:
  int32_t FirstRowOffset() const override { return 6658; }
  bool FixedSize(int32_t* width, int32_t* height) const override;
  void DecodeRow() override;
};

// 3072 x 2020 little-endian words less 130, edges repeated.
class VekBRawReadVelmor1 : public VekBRawReadFixedLayout {
 protected:
  int32_t FirstRowOffset() const override { return 0; }
  bool FixedSize(int32_t* width, int32_t* height) const override;
  void DecodeRow() override;
};

// 2460 x 1638 little-endian words behind a first row that is skipped; shifted by one.
class VekBRawReadKyocera16 : public VekBRawReadFixedLayout {
 protected:
  int32_t FirstRowOffset() const override { return 2 * 2460; }
  bool FixedSize(int32_t* width, int32_t* height) const override;
  int64_t RawRowBytes() const override { return 2 * static_cast<int64_t>(m_Width); }
  void DecodeRow() override;
};

// 62,660-byte header, 2012 x 1322 packed big-endian 12-bit pairs, x 8, shifted by one.
class VekBRawReadNikonD1 : public VekBRawReadFixedLayout {
 protected:
  int32_t FirstRowOffset() const override { return 62660; }
  bool FixedSize(int32_t* width, int32_t* height) const override;
  int64_t RawRowBytes() const override { return 3 * static_cast<int64_t>(m_Width) / 2; }
  void DecodeRow() override;
};

// 2256 x 1684 10-bit values in big-endian words.
class VekBRawReadOlympus : public VekBRawReadFixedLayout {
 protected:
  bool FixedSize(int32_t* width, int32_t* height) const override;
  int64_t RawRowBytes() const override { return 2 * static_cast<int64_t>(m_Width); }
  void DecodeRow() override;
};

// 12,288-byte header, 1632 x 1224 little-endian words unchanged.
class VekBRawReadPanasonic0 : public VekBRawReadFixedLayout {
 protected:
  int32_t FirstRowOffset() const override { return 12288; }
  bool FixedSize(int32_t* width, int32_t* height) const override;
  void DecodeRow() override;
};

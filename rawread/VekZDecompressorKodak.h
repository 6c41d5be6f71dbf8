// VekZDecompressorKodak: decodes Kodak-compressed image data (TIFF Compression 65000), one
// image row per Read, in one pass from the first row. Three data kinds, chosen by the TIFF
// photometric interpretation:
//   32803 colour-filter array: one 12-bit sample per pixel, looked up in the curve;
//   6     YCbCr: luminance per pixel, colour differences per 2 x 2 cell; rows come in pairs
//         (the odd row is decoded with the even one and kept);
//   2     RGB: three samples per pixel.
// All share one difference coding: per block a table of 4-bit code lengths (low nibble
// first), then the differences, read least significant bit first from 16-bit big-endian
// words. A length above 12 in a colour-filter-array or RGB table marks a raw block.
//
// Output rows: colour-filter array one unsigned 16-bit sample per pixel; YCbCr three signed
// 16-bit values per pixel (Y, Cb, Cr); RGB three 16-bit values per pixel in blue, green, red
// order. Every byte is read through a block cache over the caller's storage, which must stay
// open and unused by others between Open and Close.
//
// Statuses: 0 success; -1 for a second Open, an unknown kind, a size that cannot be held,
// Read before Open or past the last row, and data that end early; a failing storage read
// passes its status on and leaves the current line where it was.
// Threads: one thread at a time per decompressor.
#pragma once

#include <cstdint>

#include "VekZBuffer.h"
#include "VekZObjContents.h"
#include "VekZSize.h"
#include "VekZTiffExifTypeDefine.h"

class VekZStorage;
class VekZStorageCacheBlock;

// One pixel of the kept second YCbCr row.
struct _VEKZKODAKYCC {
  int16_t y;
  int16_t cb;
  int16_t cr;
};

class VekZDecompressorKodak : public VekZObjContents {
 public:
  static constexpr int32_t kCacheBlockSize = 65536;
  static constexpr int32_t kCacheBlocks = 512;
  static constexpr int32_t kCurveSize = 4096;
  static constexpr int32_t kCfaBlock = 256;     // pixels per colour-filter-array block
  static constexpr int32_t kYccBlock = 128;     // columns per YCbCr block
  static constexpr int32_t kRgbBlock = 256;     // columns per RGB block
  static constexpr int32_t kMaxCodeLength = 12; // longer: a raw block

  VekZDecompressorKodak() = default;
  ~VekZDecompressorKodak() override;
  VekZDecompressorKodak(const VekZDecompressorKodak&) = delete;
  VekZDecompressorKodak& operator=(const VekZDecompressorKodak&) = delete;

  // Starts a pass at the storage's position (the first compressed byte). The data length is
  // not used. The curve is set to the identity. 0 or -1.
  virtual int16_t Open(VekZStorage* storage, int32_t dataLength,
                       VekZTiffExifTypeDefine::_PHOTOMETRICINTERPRETATION photometric, const VekZSize& size,
                       unsigned char bigEndian);
  // Delivers the current row into dst (see the layouts above) and advances the current line.
  virtual int16_t Read(unsigned short* dst, int32_t unused);
  // Releases the cache, the second-row buffer and the curve. 0.
  virtual int16_t Close();
  virtual int16_t ReadCFA(unsigned short* dst);
  virtual int16_t ReadYCbCr(unsigned short* dst);
  virtual int16_t ReadRGB(unsigned short* dst);

  // The 4096-entry curve of colour-filter-array samples (null when closed); a caller may
  // replace its contents between Open and the first Read.
  VekZBuffer<unsigned short>* GetCurve() { return m_Curve.GetPtr() ? &m_Curve : nullptr; }
  int32_t GetCurrentLine() const { return m_CurrentLine; }
  uint8_t IsOpen() const { return m_bOpen; }

 private:
  // The bit reader of one block: bits are taken from the low end; words go above them.
  struct BitReader {
    uint64_t bits = 0;
    int32_t valid = 0;
  };
  int16_t ReadBytes(void* dst, int32_t n);
  int16_t AlignTo4();
  // The next difference of code length d, refilling with words (2 or 1) when needed.
  int16_t NextDifference(BitReader* br, int32_t d, int32_t refillWords, int32_t* diff);
  // Reads n code lengths (n / 2 rounded up bytes) into lengths; sets *raw when one is above
  // 12 (the bytes are read whole in both cases).
  int16_t ReadLengths(uint8_t* lengths, int32_t n, bool* raw);

  VekZStorageCacheBlock* m_pCacheStorage = nullptr;
  uint8_t m_bOwnCacheStorage = 0;
  VekZStorage* m_pReadStorage = nullptr;
  int32_t m_Photometric = -1;
  int32_t m_Width = 0;
  int32_t m_Height = 0;
  uint8_t m_bBigEndian = 0;
  int32_t m_EvenWidth = 0;
  int32_t m_CurrentLine = 0;
  uint8_t m_bOpen = 0;
  VekZBuffer<_VEKZKODAKYCC> m_SecondRow;
  VekZBuffer<unsigned short> m_Curve;
};

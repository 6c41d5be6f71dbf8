// VekZDecompressorLZWTiff: decodes one LZW-compressed strip of a TIFF image (Compression 5)
// into a buffer of whole rows, then undoes horizontal differencing (Predictor 2) when the
// IFD asks for it. Strips in the old, bit-reversed form of early writers (codes least
// significant bit first, code width growing one code later) are recognised by their first
// two bytes and read as well.
//
// The TIFF input makes one decompressor per opened LZW file, prepares it from the image's
// IFD (InitData, SetIndeanBig) and asks it for one strip at a time; the decompressor
// remembers which strip its buffer holds (GetStripeNo), so consecutive lines of one strip
// cost one decode.
//
// Strings are never copied into the table: each entry links to the entry of its string
// without the last byte, and a string is written backwards straight into the output.
//
// Statuses: 0 success, -1 failure (no memory, a damaged strip, an IFD that gives no strip to
// decode: RowsPerStrip 0, an empty image, a strip index outside the image, or a scanline or
// strip size beyond 2^31 - 1). After a failure no strip counts as decoded.
// Threads: one thread at a time per decompressor; decompressors share nothing.
#pragma once

#include <cstdint>

#include "VekZBuffer.h"
#include "VekZObjContents.h"

class VekZTiffExifIFD;

class VekZDecompressorLZWTiff : public VekZObjContents {
 public:
  static constexpr int32_t kClearCode = 256;
  static constexpr int32_t kEndCode = 257;
  static constexpr int32_t kFirstFreeCode = 258;
  static constexpr int32_t kMinBits = 9;
  static constexpr int32_t kMaxBits = 12;
  // 4095, the largest 12-bit code, plus 1024 spare entries.
  static constexpr int32_t kTableSize = 5119;

  // One table entry: the entry of the string without its last byte (single bytes link to
  // themselves, so a walk never leaves the table), the string's length, its last and first
  // bytes. A length of 0 marks an entry never filled.
  struct CodeEntry {
    int32_t prefix;
    uint16_t length;
    uint8_t value;
    uint8_t firstchar;
  };

  VekZDecompressorLZWTiff();
  ~VekZDecompressorLZWTiff() override;
  VekZDecompressorLZWTiff(const VekZDecompressorLZWTiff&) = delete;
  VekZDecompressorLZWTiff& operator=(const VekZDecompressorLZWTiff&) = delete;

  // Copies ImageWidth, ImageLength, BitsPerSample, SamplesPerPixel, RowsPerStrip (missing:
  // the whole image, as TIFF defines it), PlanarConfiguration and Predictor (1 when
  // missing) and the tile size from the IFD. Always 0.
  int16_t InitData(const VekZTiffExifIFD* ifd);
  // The file's byte order ("MM": 1), for undoing differencing of 16-bit samples.
  void SetIndeanBig(uint8_t bigEndian) { m_bBigEndian = bigEndian; }
  uint8_t IsIndeanBig() const { return m_bBigEndian; }

  // Decodes the byteCount compressed bytes of strip stripIndex into the decode buffer and
  // undoes differencing. The bytes are not kept after the call. 0 or -1.
  int16_t DecodeLzwBuffer(const unsigned char* bytes, int32_t byteCount, int32_t stripIndex);
  // The decoded strip, rows one after the other (null before the first decode).
  const unsigned char* GetDecodeBuffer() const { return m_DecodeBuffer.GetPtr(); }
  // The bytes the decode buffer holds for the decoded strip.
  int32_t GetDecodeSize() const { return m_DecodeSize; }
  // The strip the decode buffer holds; -1 when none.
  int32_t GetStripeNo() const { return m_StripNo; }

  // ---- the single steps of DecodeLzwBuffer ----
  // Frees the table and the decode buffer; input counts, strip number and image values
  // become -1, the tile information is cleared.
  void LZWCleanup();
  // Allocates the table when missing and fills entries 0 to 255: 1, or 0 without memory.
  int32_t LZWSetupDecode();
  // Prepares the decoder state for a new strip of the kept byte count at bytes: 1.
  int32_t LZWPreDecode(const unsigned char* bytes);
  // Decode the next count bytes into out in the normal or the old-style form: 1 when the
  // output was filled, 0 when the data ended first or were damaged.
  int32_t LZWDecode(unsigned char* out, int32_t count);
  int32_t LZWDecodeCompat(unsigned char* out, int32_t count);
  int32_t CallLZWDecode(unsigned char* out, int32_t count);
  // Bytes of one row of the image, or of one row of a tile (0 when a tile size is missing);
  // -1 when the size does not fit in 31 bits.
  int32_t TIFFScanlineSize() const;
  int32_t TIFFTileRowSize() const;
  // Undo horizontal differencing of one row of 8-bit or 16-bit samples (16-bit samples in
  // the file's byte order).
  void horAcc8(unsigned char* row, int32_t count) const;
  void horAcc16(unsigned char* row, int32_t count) const;

  // State an old-style strip starts in, for tests.
  uint8_t IsOldStyle() const { return m_bOldStyle; }
  int32_t GetCodeWidth() const { return m_CodeWidth; }

 private:
  void ResetDecoderState();
  // The rows strip stripIndex holds; 0 when the IFD gives no such strip.
  int32_t StripRows(int32_t stripIndex) const;
  int32_t RowSizeOf(int32_t width) const;
  // Writes the last n bytes of the string of entry e (skipping the skip bytes at its end)
  // backwards ending at out[n - 1].
  void WriteStringTail(const CodeEntry* e, int32_t skip, unsigned char* out, int32_t n) const;

  // decoder state
  int32_t m_CodeWidth = kMinBits;
  uint32_t m_BitAccumulator = 0;
  int32_t m_BitsHeld = 0;
  int32_t m_CodeMask = (1 << kMinBits) - 1;
  int64_t m_BitsLeft = 0;
  int32_t m_RestartCount = 0;  // bytes of the interrupted string already written
  int32_t m_RestartEntry = -1;
  int32_t m_PrevEntry = -1;  // -1: the place just before the table
  int32_t m_NextFree = kFirstFreeCode;
  int32_t m_WidthChange = 0;
  CodeEntry* m_pTable = nullptr;  // kTableSize entries, owned
  uint8_t m_bOldStyle = 0;

  // input (not owned)
  const unsigned char* m_pInput = nullptr;
  int32_t m_InputCount = -1;
  int32_t m_StripNo = -1;

  // image
  int32_t m_RowsPerStrip = -1;
  int32_t m_ImageWidth = -1;
  int32_t m_ImageLength = -1;
  int32_t m_BitsPerSample = -1;
  int32_t m_SamplesPerPixel = -1;
  int32_t m_PlanarConfiguration = 1;
  int32_t m_Predictor = 1;
  uint8_t m_bTiled = 0;
  int32_t m_TileLength = 0;
  int32_t m_TileWidth = 0;
  uint8_t m_bBigEndian = 0;

  // output
  VekZBuffer<unsigned char> m_DecodeBuffer;
  int32_t m_DecodeSize = 0;
};

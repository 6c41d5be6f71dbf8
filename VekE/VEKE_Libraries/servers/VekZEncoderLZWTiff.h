// VekZEncoderLZWTiff: the LZW compression of TIFF (Compression 5) for one strip at a time,
// with the horizontal differencing predictor (Predictor 2) when the image's IFD asks for it.
//
// The TIFF writer makes one encoder per file, configures it once from IFD 0 (InitData) and
// calls EncodeLzwBuffer once per strip. Each call writes a complete, independent stream
// (clear code first, end-of-information last) into the encoder's own buffer, which stays
// valid until the next call. Codes are 9 to 12 bits, most significant bit first; the width
// grows one code early, as TIFF decoders expect, and the table is cleared when it is full
// or when the compression ratio stops improving.
//
// Statuses: 0 success, -1 failure (no memory, no InitData, a negative length).
// Threads: one encoder serves one thread at a time; encoders share nothing.
#pragma once

#include <cstdint>

#include "VekZBuffer.h"
#include "VekZObjContents.h"

class VekZTiffExifIFD;

class VekZEncoderLZWTiff : public VekZObjContents {
 public:
  static constexpr uint16_t kClearCode = 256;
  static constexpr uint16_t kEndCode = 257;
  static constexpr uint16_t kFirstCode = 258;
  static constexpr int32_t kMinBits = 9;
  static constexpr int32_t kMaxBits = 12;
  static constexpr uint16_t kLastCode = 4093;  // assigning it clears the table
  static constexpr int32_t kCheckGap = 10000;  // input bytes between ratio checks
  static constexpr int32_t kHashSize = 9001;   // a prime
  static constexpr int32_t kHashShift = 5;
  static constexpr int32_t kBufferSlack = 8192;  // the buffer holds at least input + this

  // One entry of the open-addressing table: key (byte << 12) + prefix code, -1 when empty.
  struct HashEntry {
    int32_t key;
    uint16_t code;
  };

  VekZEncoderLZWTiff() = default;
  ~VekZEncoderLZWTiff() override;
  VekZEncoderLZWTiff(const VekZEncoderLZWTiff&) = delete;
  VekZEncoderLZWTiff& operator=(const VekZEncoderLZWTiff&) = delete;

  // Reads width, BitsPerSample, SamplesPerPixel, PlanarConfiguration (1 when missing),
  // Predictor (1 when missing) and the tile size from the IFD and allocates the hash table
  // (freeing an earlier one). 0, or -1 when the table cannot be allocated.
  int16_t InitData(const VekZTiffExifIFD& ifd);
  // Encodes length bytes as one strip, replacing the buffer's content. With predictor 2 the
  // bytes are differenced in place first (the caller's buffer changes), row by row: rows of
  // the image, or of a tile when the IFD gives a tile size; with one tile side missing the
  // bytes are left as they are. 0 or -1.
  int16_t EncodeLzwBuffer(unsigned char* bytes, int32_t length);
  // The encoded strip: its first byte and its byte count.
  const unsigned char* GetEncodeBuffer() const { return m_EncodeBuffer.GetPtr(); }
  int32_t GetEncodeBufferSize() const { return m_EncodedSize; }

  // ---- the single steps of EncodeLzwBuffer ----
  // Frees the hash table; tile width and image width become -1.
  void LZWCleanup();
  // Allocates the hash table (kept when it exists); whether there is one.
  bool LZWSetupEncode();
  // Marks every hash entry empty.
  void cl_hash();
  // Bytes of one row of the image, or of one row of a tile (0 when a tile size is missing).
  int32_t TIFFScanlineSize() const;
  int32_t TIFFTileRowSize() const;
  // Differencing of one row in place: each sample minus the one stride samples before it,
  // from the row's end backwards; the first stride samples stay. 16-bit samples are native
  // words (a trailing odd byte stays).
  static void horDiff8(unsigned char* row, int32_t bytes, int32_t stride);
  static void horDiff16(unsigned char* row, int32_t bytes, int32_t stride);
  // A buffer of at least length + 8192 bytes (reallocated, old content dropped, when
  // smaller), output at its start, size 0. 1, or 0 without a buffer.
  int32_t TIFFWriteBufferSetup(int32_t length);
  // The state of a new stream: 9-bit codes, empty table, no pending code.
  void LZWPreEncode();
  // Codes for the bytes. false when the buffer could not grow.
  bool LZWEncode(const unsigned char* bytes, int32_t length);
  // The last pending code, the end code and the last partial byte; the encoded size.
  bool LZWPostEncode();
  // Doubles the buffer keeping its bytes and the output position. false without memory.
  bool TIFFFlushData1();

 private:
  void PutCode(uint32_t code);

  uint16_t m_CodeBits = 0;       // bits of the next code, 9 to 12
  uint16_t m_MaxCode = 0;        // 2^bits - 1
  uint16_t m_NextFreeCode = 0;   // next table code, 258 to 4093
  int32_t m_BitAccumulator = 0;  // bits not yet written (the low m_BitCount)
  int32_t m_BitCount = 0;
  uint16_t m_PendingCode = 0xFFFF;  // the string matched so far; 0xFFFF none
  int32_t m_CheckPoint = 0;         // input count of the next ratio check
  int32_t m_BestRatio = 0;
  int32_t m_InputCount = 0;   // bytes since the last clear
  int32_t m_OutputCount = 0;  // bits since the last clear
  unsigned char* m_pOutputLimit = nullptr;  // buffer end - 5: passing it grows the buffer
  HashEntry* m_pHashTable = nullptr;        // kHashSize entries, std::malloc, owned
  VekZBuffer<unsigned char> m_EncodeBuffer;
  unsigned char* m_pOutput = nullptr;
  int32_t m_EncodedSize = 0;
  int32_t m_Predictor = 0;
  int32_t m_BitsPerSample = 0;
  int32_t m_SamplesPerPixel = 0;
  int32_t m_PlanarConfiguration = 0;
  uint8_t m_bTiled = 0;
  int32_t m_TileLength = 0;
  int32_t m_TileWidth = -1;
  int32_t m_ImageWidth = -1;
};

// VekZDecompressorSonyARW: decodes the compressed sensor data of Sony ARW files (the older,
// prefix-coded form) into a whole image of unsigned 16-bit samples, then hands out row
// pointers into it.
//
// The data are one bit stream of coded differences (most significant bit first) that runs
// column by column from the rightmost, down the even rows and then the odd rows of each
// column, with one running value over the whole image. Codes of up to 15 bits are decoded
// by one lookup in a 65,536-entry table that every decompressor of the process shares; it
// is built once, under a process-wide lock. The last row of the image is never coded and
// stays 0; with an odd height only the even rows are coded (the odd ones stay 0).
//
// Use: Open on the file's storage with the raw size and the data offset, then ask for rows
// (GetLineDatePtr). The first request decodes the whole image under the instance's lock;
// later requests, from any thread, only return pointers. The storage is used only while
// decoding, by the thread that decodes; its marker is put back afterwards.
//
// Statuses: Open -1 when already open, for a null storage, a size of 0 or less, an image
// of 2^31 samples or more, an offset outside the storage, or data too short to hold three
// bits a coded sample (the shortest code); a failing SetMarker gives its status. Close -1
// when not open. GetLineDatePtr null when not open, for a row outside 0 to height - 1, and
// for every row once decoding failed (memory, or data ending early).
#pragma once

#include <atomic>
#include <cstdint>

#include "VekZBuffer.h"
#include "VekZObjContainer.h"
#include "VekZObjContents.h"
#include "VekZSemaphore.h"
#include "VekZSize.h"

class VekZStorage;

class VekZDecompressorSonyARW : public VekZObjContents, public VekZSemaphore {
 public:
  // The decoded image.
  class VekZDCSonyARWBuffer : public VekZBuffer<unsigned short>, public VekZObjContents {};
  // The shared code table: per entry the category n in bits 0 to 4 and, for n up to 8, the
  // difference in bits 5 to 15 (signed).
  class VekZDCSonyARWHuffmanTable : public VekZBuffer<int16_t>, public VekZObjContents {};
  // Buffered reading of the coded bytes from the storage's marker; the destructor puts the
  // marker back where reading started.
  class VekZDCSonyARWReader : public VekZObjContents {
   public:
    static constexpr int32_t kBufferBytes = 65536;
    explicit VekZDCSonyARWReader(VekZStorage* storage);
    ~VekZDCSonyARWReader() override;
    VekZDCSonyARWReader(const VekZDCSonyARWReader&) = delete;
    VekZDCSonyARWReader& operator=(const VekZDCSonyARWReader&) = delete;
    // The next byte into *byte: false at the end of the data or on a read failure.
    bool NextByte(uint32_t* byte) {
      if (m_Pos >= m_Count && !Refill()) return false;
      *byte = m_Buffer.GetPtr()[m_Pos++];
      return true;
    }

   private:
    bool Refill();
    VekZStorage* m_pStorage;
    int32_t m_Start;
    VekZBuffer<uint8_t> m_Buffer;
    int32_t m_Pos = 0;
    int32_t m_Count = 0;
    uint8_t m_bEnd = 0;
  };

  // The shared table, filled by the first Open of the process.
  static VekZObjContainer<VekZDCSonyARWHuffmanTable> m_spHuffmanTable;

  VekZDecompressorSonyARW() = default;
  ~VekZDecompressorSonyARW() override;
  VekZDecompressorSonyARW(const VekZDecompressorSonyARW&) = delete;
  VekZDecompressorSonyARW& operator=(const VekZDecompressorSonyARW&) = delete;

  // size: samples per row (cx) and rows of coded data (cy); offset: the first coded byte.
  virtual int16_t Open(VekZStorage* storage, const VekZSize& size, int32_t offset);
  // The first sample of a row of the decoded image (width samples), owned by the
  // decompressor until Close. Thread-safe.
  virtual unsigned short* GetLineDatePtr(int32_t row);
  // Releases the image and forgets the storage. Not while another thread asks for rows.
  virtual int16_t Close();
  // Decodes the whole image: 0 (also when the data ended early: the error flag tells), -3
  // when the image memory cannot be had. Called under the instance's lock.
  virtual int16_t CreateReadBuffer();

  // The row-wise decoding of the same data (a second coding that nothing in the library
  // writes): each row from the top with two running values from 0, the differences of the
  // column pairs in turn, each a category by the JPEG luminance DC code continued past
  // category 11 (eleven ones after "11" give 16, twelve give 17), then its value bits. The
  // image replaces the decoded one and GetLineDatePtr hands it out; every row is stored, and
  // the last column of an odd width stays 0. 0, or -3 without memory; data that end early
  // set the error flag. Call it after Open, from the one thread that uses the decompressor.
  int16_t CreateReadBufferTest();
  // One difference of the row-wise code; 0 once the error flag is set.
  int32_t DecodeData(VekZDCSonyARWReader* reader);

  uint8_t HasError() const { return m_bError.load(std::memory_order_acquire); }

 private:
  static const int16_t* SharedTable();
  // Tops the bit buffer up to more than 24 bits; at the end of the data with 15 or fewer
  // valid bits, sets the error flag.
  void Refill(VekZDCSonyARWReader* reader);
  // n bits (1 to 17) of the row-wise code, refilling first when 15 or fewer are valid.
  uint32_t TakeRowWiseBits(VekZDCSonyARWReader* reader, int32_t n);

  VekZStorage* m_pStorage = nullptr;
  int32_t m_DataOffset = -1;
  int32_t m_Width = 0;
  int32_t m_Height = 0;
  uint32_t m_BitBuffer = 0;
  int32_t m_BitCount = 0;
  uint8_t m_bOpen = 0;
  std::atomic<uint8_t> m_bError{0};
  VekZObjContainer<VekZDCSonyARWBuffer> m_Image;
  // The decoded samples, published once decoding is done (null before).
  std::atomic<unsigned short*> m_pSamples{nullptr};
  VekZObjContainer<VekZDCSonyARWReader> m_Reader;
  const int16_t* m_pCodeTable = nullptr;
};

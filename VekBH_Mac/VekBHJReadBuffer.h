// Byte, segment and bit input of the JPEG codec.
//
// VekBHJReadBuffer is a byte buffer that refills itself from a source buffer or reads a block
// of someone else's memory; VekBHJReadSimpleBuffer never refills; VekBHJReadMarker holds one
// marker segment with bounds-checked reads; VekBHJReadBitBuffer is the entropy decoders' bit
// reader, which undoes byte stuffing and stops at markers. Every shortage raises a codec
// error (VekBHJpegTypes.h): 8197 when the data ended, 4098 past a segment's end, 8199 when
// no marker is found. One thread uses a buffer at a time.
#pragma once

#include <cstdint>

#include "VekBHJpegTypes.h"
#include "VekZObjContents.h"

// Flags of the markers that end entropy-coded data for good: DHT, RST0..7, SOS, DQT, DHP
// (EOI and the others are dropped when met inside the data).
struct VekBHJMarkerFlags {
  bool flags[256];
  constexpr VekBHJMarkerFlags() : flags() {
    flags[0xC4] = true;
    for (int i = 0xD0; i <= 0xD7; ++i) flags[i] = true;
    flags[0xDA] = true;
    flags[0xDB] = true;
    flags[0xDE] = true;
  }
  constexpr bool operator[](int i) const { return flags[i]; }
};

class VekBHJReadBuffer : public VekZObjContents {
 public:
  enum : int32_t { kChildSize = 8192, kMaxGarbage = 100 };

  // With share set and a source that borrows its memory, the new buffer borrows the same
  // memory from the source's position. Otherwise it owns 8192 bytes (source given) or one
  // byte (none) and starts empty. Error 4101 when memory is short.
  VekBHJReadBuffer(VekBHJReadBuffer* source, bool share);
  ~VekBHJReadBuffer() override;
  VekBHJReadBuffer(const VekBHJReadBuffer&) = delete;
  VekBHJReadBuffer& operator=(const VekBHJReadBuffer&) = delete;

  // The next byte (0..255); 8197 when none can be had.
  virtual int32_t ReadByteP();
  // The next two bytes, big-endian.
  virtual int32_t Read2ByteP();
  // Copies (or, with a null destination, skips) length bytes; answers length. 8197 when the
  // data ends before.
  virtual int32_t ReadNBytes(uint8_t* dst, int32_t length);
  // A new 8192-byte buffer refilling from this one; owned by the caller.
  virtual VekBHJReadBuffer* CreateChildReadBuffer();

  // The next marker code (0x01..0xFE), the pending one first; skips up to 100 bytes that are
  // not a marker (8199 beyond).
  int32_t ReadMarker();
  // Makes this buffer borrow a caller's block (freed memory of its own first).
  void BorrowMemory(uint8_t* block, int32_t length);
  int32_t BytesBuffered() const { return static_cast<int32_t>(m_end - m_cur); }

  uint8_t* m_end = nullptr;
  uint8_t* m_cur = nullptr;
  uint8_t m_pendingMarker = 0;
  uint8_t* m_base = nullptr;
  VekBHJReadBuffer* m_source = nullptr;
  int32_t m_size = 0;
  bool m_borrowed = false;

 protected:
  // Replaces the buffered bytes by the next ones from the source; 8197 when none.
  void Refill();
  // For subclasses that bring their own block (VekBHJReadSimpleBuffer).
  struct AdoptTag {};
  VekBHJReadBuffer(AdoptTag, uint8_t* block, int32_t length);
};

// A buffer over a fixed block that never refills (problem 8197 at its end). It owns the
// block, which must come from new[].
class VekBHJReadSimpleBuffer : public VekBHJReadBuffer {
 public:
  VekBHJReadSimpleBuffer(uint8_t* block, int32_t length) : VekBHJReadBuffer(AdoptTag{}, block, length) {}
  int32_t ReadByteP() override;
  int32_t Read2ByteP() override;
};

// One marker segment held in memory: the bytes behind the length field.
class VekBHJReadMarker {
 public:
  // Reads the length and the whole segment from the buffer; 4098 for a length below 3.
  explicit VekBHJReadMarker(VekBHJReadBuffer* source);
  ~VekBHJReadMarker();
  VekBHJReadMarker(const VekBHJReadMarker&) = delete;
  VekBHJReadMarker& operator=(const VekBHJReadMarker&) = delete;

  // Bounds-checked reads: 4098 past the end.
  int32_t ReadByte();
  int32_t Read2Byte();
  int32_t ReadNBytes(uint8_t* dst, int32_t length);
  void SkipNBytes(int32_t n);
  int32_t Remaining() const { return static_cast<int32_t>(m_end - m_cur); }
  // Skips one segment without keeping it; false for a length below 3 (after the two length
  // bytes).
  static bool SkipMarker(VekBHJReadBuffer* source);

  VekBHJReadBuffer* m_source;
  uint8_t* m_data = nullptr;
  uint8_t* m_end = nullptr;
  uint8_t* m_cur = nullptr;
};

// The bit reader of one scan over a read buffer (not owned). The next bit is bit 31 of
// m_bits; m_bitCount may go negative when a decoder used bits that were never read.
class VekBHJReadBitBuffer {
 public:
  explicit VekBHJReadBitBuffer(VekBHJReadBuffer* source) : m_source(source) {}
  virtual ~VekBHJReadBitBuffer() = default;

  // Adds up to 16 bits of entropy-coded data; stops at a marker and records it here and as
  // the source's pending marker. Two plain bytes in the source's buffer are taken here, the
  // rest (byte stuffing, markers, refills) by FillBufferFully.
  void FillBuffer() {
    VekBHJReadBuffer* src = m_source;
    if (m_marker == 0 && m_bitCount >= 0 && m_bitCount <= 16 && src->m_end - src->m_cur >= 2) {
      const uint32_t hi = src->m_cur[0], lo = src->m_cur[1];
      if (hi != 0xFF && lo != 0xFF) {
        src->m_cur += 2;
        m_bits |= ((hi << 8) | lo) << (16 - m_bitCount);
        m_bitCount += 16;
        return;
      }
    }
    FillBufferFully();
  }
  // Makes n bits available: marker error when an important marker stops the data, or when
  // the bits are still missing after one fill. Answers n.
  int32_t CheckBits(int32_t n);
  // Ends the bit data of an interval or scan.
  void Flush();
  // Takes n (0..16) bits.
  uint32_t GetBits(int32_t n) {
    if (n == 0) return 0;
    if (m_bitCount < n) CheckBits(n);
    const uint32_t v = m_bits >> (32 - n);
    m_bits <<= n;
    m_bitCount -= n;
    return v;
  }

  static constexpr VekBHJMarkerFlags m_ImportantMarkerTable{};

  VekBHJReadBuffer* m_source;
  uint32_t m_bits = 0;
  int32_t m_bitCount = 0;
  uint8_t m_marker = 0;

 private:
  void FillBufferFully();
  void AddBits(uint32_t bits, int32_t k);
};

// EXTEND of ITU-T T.81 (JPEG), F.2.2.1: s magnitude bits to a signed value.
inline int32_t VekBHJExtend(uint32_t v, int32_t s) {
  return (s > 0 && v < (1u << (s - 1))) ? static_cast<int32_t>(v) - ((1 << s) - 1) : static_cast<int32_t>(v);
}

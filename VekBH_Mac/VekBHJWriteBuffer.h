// Output buffers of the encoder: an abstract byte sink, a 1024-byte staging buffer in front
// of one, and the bit packer of entropy-coded data (marker stuffing, padding with 1-bits).
//
// Every byte an encoding produces goes bit packer -> staging buffer -> byte sink; the
// encoder itself is the sink of its own staging buffer and hands each full chunk (and the
// last partial one) on in one WriteNBytes. A sink reports a failed write by throwing the
// codec's error object (problem 8198). One thread uses a buffer at a time; none locks.
#pragma once

#include <cstdint>

class VekBHJWriteBuffer {
 public:
  VekBHJWriteBuffer() = default;
  virtual ~VekBHJWriteBuffer() = default;
  VekBHJWriteBuffer(const VekBHJWriteBuffer&) = delete;
  VekBHJWriteBuffer& operator=(const VekBHJWriteBuffer&) = delete;

  // Hands on what is held; nothing here.
  virtual void Flush() {}
  // Writes the low 8 bits of b.
  virtual void WriteByte(uint32_t b) = 0;
  // Writes n bytes in order; here one WriteByte each, so a sink must override one of the two
  // in terms of something else.
  virtual void WriteNBytes(const uint8_t* data, int32_t n) {
    for (; n > 0; --n) WriteByte(*data++);
  }
};

// Collects bytes in 1024-byte chunks for its output (not owned). Unflushed bytes are lost
// when it is destroyed: callers Flush first.
class VekBHJWriteSimpleBuffer : public VekBHJWriteBuffer {
 public:
  enum : int32_t { kSize = 1024 };

  VekBHJWriteSimpleBuffer() : VekBHJWriteSimpleBuffer(nullptr) {}
  explicit VekBHJWriteSimpleBuffer(VekBHJWriteBuffer* output);
  ~VekBHJWriteSimpleBuffer() override;

  VekBHJWriteSimpleBuffer* SetOutput(VekBHJWriteBuffer* output) {
    m_output = output;
    return this;
  }
  VekBHJWriteBuffer* GetOutput() const { return m_output; }
  // The chunk held so far goes to the output in one WriteNBytes.
  void Flush() override;
  void WriteByte(uint32_t b) override { PutByte(static_cast<uint8_t>(b)); }
  // The inline form of WriteByte for callers that know the buffer's class.
  void PutByte(uint8_t b) {
    *m_cursor++ = b;
    if (m_cursor == m_end) Flush();
  }

  uint8_t* m_cursor;
  uint8_t* m_end;
  uint8_t* m_start;  // owned, kSize bytes
  VekBHJWriteBuffer* m_output;
};

// Packs codes, most significant bit first, into bytes for its output (not owned); a 0xFF
// byte is followed by a stuffed 0x00. Whole bytes go out four at a time, so up to 31 bits
// may wait in the accumulator between calls; Flush writes them all, the last byte padded
// with 1-bits. Pending bits are not written when it is destroyed: callers Flush at the end
// of each scan and interval, before anything else is written to the output.
class VekBHJWriteBitBuffer {
 public:
  explicit VekBHJWriteBitBuffer(VekBHJWriteBuffer* output);

  // Appends the `length` (0..32) low bits of code; code has no bit set at or above
  // `length`. The number of bits left pending.
  [[gnu::always_inline]] uint32_t WriteBits(uint32_t code, uint32_t length) {
    m_count += length;
    // code << (64 - count) in two shifts: with nothing pending and nothing written the
    // count is 0, and one shift by 64 would be undefined.
    m_accumulator |= (static_cast<uint64_t>(code) << 1) << (63 - m_count);
    if (m_count >= 32) {
      const uint32_t word = static_cast<uint32_t>(m_accumulator >> 32);
      m_accumulator <<= 32;
      m_count -= 32;
      EmitWord(word);
    }
    return m_count;
  }
  // WriteBits on a copy of the accumulator and count that the caller keeps in registers
  // over a run of codes and puts back (m_accumulator, m_count) before any other call.
  [[gnu::always_inline]] void WriteBitsTo(uint64_t& accumulator, uint32_t& count, uint32_t code, uint32_t length) {
    count += length;
    accumulator |= (static_cast<uint64_t>(code) << 1) << (63 - count);
    if (count >= 32) {
      const uint32_t word = static_cast<uint32_t>(accumulator >> 32);
      accumulator <<= 32;
      count -= 32;
      EmitWord(word);
    }
  }
  // Writes n complete 32-bit words, most significant byte first, as WriteBits would have
  // when they filled: for a coder that gathers a block's words in a local array, without a
  // call or a store through the output on each code. Pending bits stay where they are.
  void EmitWords(const uint32_t* words, int32_t n) {
    for (int32_t i = 0; i < n; ++i) EmitWord(words[i]);
  }
  // Writes every pending bit, the last byte padded with 1-bits; nothing when none.
  void Flush();

  VekBHJWriteBuffer* m_output;
  uint64_t m_accumulator = 0;  // pending bits from bit 63 down
  uint32_t m_count = 0;

 private:
  void Emit(uint8_t b) {
    if (m_staging) m_staging->PutByte(b);
    else m_output->WriteByte(b);
  }
  // Four bytes, most significant first (stuffed where one is 0xFF): straight into the
  // staging buffer when none is 0xFF and there is room, else byte by byte.
  [[gnu::always_inline]] void EmitWord(uint32_t word) {
    // A byte of 0xFF has all bits of (~word) clear in its lane.
    const uint32_t inverted = ~word;
    const bool hasFF = ((inverted - 0x01010101u) & ~inverted & 0x80808080u) != 0;
    if (!hasFF && m_staging && m_staging->m_end - m_staging->m_cursor > 4) {
      uint8_t* c = m_staging->m_cursor;
      c[0] = static_cast<uint8_t>(word >> 24);
      c[1] = static_cast<uint8_t>(word >> 16);
      c[2] = static_cast<uint8_t>(word >> 8);
      c[3] = static_cast<uint8_t>(word);
      m_staging->m_cursor = c + 4;
      return;
    }
    EmitWordSlowly(word);
  }
  void EmitWordSlowly(uint32_t word);
  VekBHJWriteSimpleBuffer* m_staging;  // the output when it is a staging buffer
};

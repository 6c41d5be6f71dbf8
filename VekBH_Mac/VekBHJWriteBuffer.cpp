/*
 * Carries coded bits to the sink through two buffers, so at the end the bit packer must be flushed
 * before the staging buffer.
 */
#include "VekBHJWriteBuffer.h"

VekBHJWriteSimpleBuffer::VekBHJWriteSimpleBuffer(VekBHJWriteBuffer* output)
    : m_cursor(nullptr), m_end(nullptr), m_start(new uint8_t[kSize]), m_output(output) {
  m_cursor = m_start;
  m_end = m_start + kSize;
}

VekBHJWriteSimpleBuffer::~VekBHJWriteSimpleBuffer() { delete[] m_start; }

void VekBHJWriteSimpleBuffer::Flush() {
  if (m_cursor <= m_start) return;
  const int32_t n = static_cast<int32_t>(m_cursor - m_start);
  // The cursor goes back first: a sink that throws leaves no chunk to be sent twice.
  m_cursor = m_start;
  // With no output set, the chunk is dropped.
  if (m_output) m_output->WriteNBytes(m_start, n);
}

// The cast is made once, here: a later change of m_output would not redirect m_staging, which Emit
// prefers.
VekBHJWriteBitBuffer::VekBHJWriteBitBuffer(VekBHJWriteBuffer* output)
    : m_output(output), m_staging(dynamic_cast<VekBHJWriteSimpleBuffer*>(output)) {}

void VekBHJWriteBitBuffer::Flush() {
  while (m_count >= 8) {
    const uint8_t b = static_cast<uint8_t>(m_accumulator >> 56);
    m_accumulator <<= 8;
    m_count -= 8;
    Emit(b);
    if (b == 0xFF) Emit(0);
  }
  if (m_count > 0) {
    // Three pending bits 101 give 0xA0 | 0x1F = 0xBF.
    const uint8_t b = static_cast<uint8_t>((m_accumulator >> 56) | (0xFFu >> m_count));
    Emit(b);
    if (b == 0xFF) Emit(0);
  }
  m_accumulator = 0;
  m_count = 0;
}

// Stuffing can stretch a word to eight bytes: 0x12FF3456 goes out as 12 FF 00 34 56.
void VekBHJWriteBitBuffer::EmitWordSlowly(uint32_t word) {
  for (int32_t shift = 24; shift >= 0; shift -= 8) {
    const uint8_t b = static_cast<uint8_t>(word >> shift);
    Emit(b);
    if (b == 0xFF) Emit(0);
  }
}

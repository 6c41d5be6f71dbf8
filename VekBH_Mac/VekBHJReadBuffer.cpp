/*
 * Supplies the JPEG decoder with bytes, whole marker segments and entropy-coded bits. Buffers form
 * a chain: one that runs empty refills from its source, and a borrowed or sourceless one reports
 * the end of the data instead. The bit reader takes its bytes from such a buffer, removes byte
 * stuffing and, on meeting a marker, leaves the code in the buffer's m_pendingMarker. ReadMarker
 * hands out that code first, because its bytes have already been consumed. Shortages leave by
 * exception, so callers get no partial results to test for.
 */
#include "VekBHJReadBuffer.h"

#include <cstring>
#include <new>


VekBHJReadBuffer::VekBHJReadBuffer(VekBHJReadBuffer* source, bool share) : m_source(source) {
  // Sharing copies only the position: afterwards both buffers advance independently over the same
  // block, which neither frees. A source that owns its memory cannot be shared this way and gets
  // an ordinary child.
  if (share && source && source->m_borrowed) {
    m_borrowed = true;
    m_size = source->m_size;
    m_base = source->m_base;
    m_end = source->m_end;
    m_cur = source->m_cur;
    return;
  }
  m_size = source ? kChildSize : 1;
  m_base = new (std::nothrow) uint8_t[static_cast<size_t>(m_size)];
  if (!m_base) VekBHRaiseError(kVekBHErrMemory);
  // Starting with the position at the end makes the first read go through Refill.
  m_cur = m_end = m_base;
}

// m_borrowed stays false, so the destructor frees the adopted block.
VekBHJReadBuffer::VekBHJReadBuffer(AdoptTag, uint8_t* block, int32_t length)
    : m_end(block + length), m_cur(block), m_base(block), m_size(length) {}

VekBHJReadBuffer::~VekBHJReadBuffer() {
  if (!m_borrowed) delete[] m_base;
}

// The block must outlive its use here; once its bytes are used up, Refill raises instead of
// reading from a source.
void VekBHJReadBuffer::BorrowMemory(uint8_t* block, int32_t length) {
  if (!m_borrowed) delete[] m_base;
  m_base = m_cur = block;
  m_end = block + length;
  m_size = length;
  m_borrowed = true;
}

// Overwrites the block from its start, so it may be called only when each buffered byte has been
// taken.
void VekBHJReadBuffer::Refill() {
  if (m_borrowed || !m_source) VekBHRaiseProblem(kVekBHProbDataEnded);
  const int32_t got = m_source->ReadNBytes(m_base, m_size);
  if (got <= 0) VekBHRaiseProblem(kVekBHProbDataEnded);
  m_end = m_base + got;
  m_cur = m_base;
}

int32_t VekBHJReadBuffer::ReadByteP() {
  if (m_cur >= m_end) Refill();
  return *m_cur++;
}

int32_t VekBHJReadBuffer::Read2ByteP() {
  if (m_end - m_cur >= 2) {
    const int32_t v = (m_cur[0] << 8) | m_cur[1];
    m_cur += 2;
    return v;
  }
  // The pair may straddle a refill, so each byte is fetched on its own, the high one first.
  const int32_t hi = ReadByteP();
  return (hi << 8) | ReadByteP();
}

// Takes what is buffered, refills and goes on until nothing is owed, so length may exceed the
// buffer size. A length of 0 or less is answered unchanged and reads nothing.
int32_t VekBHJReadBuffer::ReadNBytes(uint8_t* dst, int32_t length) {
  if (length <= 0) return length;
  int32_t owed = length;
  for (;;) {
    const int32_t have = static_cast<int32_t>(m_end - m_cur);
    const int32_t take = have < owed ? have : owed;
    if (take > 0) {
      if (dst) {
        std::memcpy(dst, m_cur, static_cast<size_t>(take));
        dst += take;
      }
      m_cur += take;
      owed -= take;
    }
    if (owed == 0) return length;
    Refill();
  }
}

// The child fetches whole blocks ahead, so this buffer's position is then beyond what the child's
// reader has used.
VekBHJReadBuffer* VekBHJReadBuffer::CreateChildReadBuffer() { return new VekBHJReadBuffer(this, false); }

int32_t VekBHJReadBuffer::ReadMarker() {
  if (m_pendingMarker) {
    const int32_t m = m_pendingMarker;
    m_pendingMarker = 0;
    return m;
  }
  int32_t garbage = 0;
  for (;;) {
    int32_t b = ReadByteP();
    while (b != 0xFF) {
      if (++garbage > kMaxGarbage) VekBHRaiseProblem(kVekBHProbNoMarker);
      b = ReadByteP();
    }
    // Repeated 0xFF bytes are fill before a marker, and 0xFF 0x00 is a stuffed data byte, after
    // which the search goes on. The bytes 12 FF FF DB answer 0xDB with one byte counted as
    // garbage.
    do {
      b = ReadByteP();
    } while (b == 0xFF);
    if (b != 0) return b;
  }
}

int32_t VekBHJReadSimpleBuffer::ReadByteP() {
  if (m_cur >= m_end) VekBHRaiseProblem(kVekBHProbDataEnded);
  return *m_cur++;
}

int32_t VekBHJReadSimpleBuffer::Read2ByteP() {
  // With a single byte left this raises without consuming it.
  if (m_end - m_cur < 2) VekBHRaiseProblem(kVekBHProbDataEnded);
  const int32_t v = (m_cur[0] << 8) | m_cur[1];
  m_cur += 2;
  return v;
}

VekBHJReadMarker::VekBHJReadMarker(VekBHJReadBuffer* source) : m_source(source) {
  const int32_t hi = source->ReadByteP();
  // The field counts its own two bytes: 00 43 leaves 65 bytes of data. A segment without data is
  // refused as well.
  const int32_t length = ((hi << 8) | source->ReadByteP()) - 2;
  if (length <= 0) VekBHRaiseError(kVekBHErrSegmentShort);
  m_data = new (std::nothrow) uint8_t[static_cast<size_t>(length)];
  if (!m_data) VekBHRaiseError(kVekBHErrMemory);
  try {
    source->ReadNBytes(m_data, length);
  } catch (...) {
    // A constructor that throws gets no destructor call, so the block has to be freed here.
    delete[] m_data;
    throw;
  }
  m_cur = m_data;
  m_end = m_data + length;
}

VekBHJReadMarker::~VekBHJReadMarker() { delete[] m_data; }

int32_t VekBHJReadMarker::ReadByte() {
  if (m_cur >= m_end) VekBHRaiseError(kVekBHErrSegmentShort);
  return *m_cur++;
}

int32_t VekBHJReadMarker::Read2Byte() {
  if (m_end - m_cur < 2) VekBHRaiseError(kVekBHErrSegmentShort);
  const int32_t v = (m_cur[0] << 8) | m_cur[1];
  m_cur += 2;
  return v;
}

int32_t VekBHJReadMarker::ReadNBytes(uint8_t* dst, int32_t length) {
  // The check comes before any copy or move, so a refused read leaves the position unchanged.
  if (length < 0 || m_end - m_cur < length) VekBHRaiseError(kVekBHErrSegmentShort);
  if (dst && length) std::memcpy(dst, m_cur, static_cast<size_t>(length));
  m_cur += length;
  return length;
}

void VekBHJReadMarker::SkipNBytes(int32_t n) {
  if (n < 0 || m_end - m_cur < n) VekBHRaiseError(kVekBHErrSegmentShort);
  m_cur += n;
}

bool VekBHJReadMarker::SkipMarker(VekBHJReadBuffer* source) {
  const int32_t hi = source->ReadByteP();
  const int32_t length = (hi << 8) | source->ReadByteP();
  if (length < 3) return false;
  source->ReadNBytes(nullptr, length - 2);
  return true;
}

void VekBHJReadBitBuffer::AddBits(uint32_t bits, int32_t k) {
  // Bits a decoder took beyond the data were zeros: forget the debt before adding.
  if (m_bitCount < 0) m_bitCount = 0;
  // Places the k bits right below those already held: with 5 bits held, 16 new ones are shifted by
  // 11. m_bitCount + k must not exceed 32.
  m_bits |= bits << (32 - m_bitCount - k);
  m_bitCount += k;
}

void VekBHJReadBitBuffer::FillBufferFully() {
  if (m_marker) return;
  VekBHJReadBuffer* src = m_source;
  if (m_bitCount <= 16) {
    const int32_t two = src->Read2ByteP();
    const int32_t hi = two >> 8, lo = two & 0xFF;
    if (hi == 0xFF) {
      // 0xFF with a nonzero byte is a marker: no bits are added, and later fills do nothing until
      // m_marker is cleared.
      if (lo != 0) {
        m_marker = static_cast<uint8_t>(lo);
        src->m_pendingMarker = m_marker;
        return;
      }
      // The stuffed 0xFF is data and one more byte completes the 16 bits. If that byte is 0xFF
      // too, its successor decides: FF 00 FF 00 adds 0xFFFF, FF 00 FF D9 adds only 0xFF and
      // records marker 0xD9.
      const int32_t b = src->ReadByteP();
      if (b != 0xFF) {
        AddBits(0xFF00u | static_cast<uint32_t>(b), 16);
        return;
      }
      const int32_t m = src->ReadByteP();
      if (m == 0) {
        AddBits(0xFFFFu, 16);
      } else {
        m_marker = static_cast<uint8_t>(m);
        src->m_pendingMarker = m_marker;
        AddBits(0xFFu, 8);
      }
      return;
    }
    if (lo == 0xFF) {
      // The second byte is data only if a zero follows; otherwise just the first byte counts as
      // bits.
      const int32_t m = src->ReadByteP();
      if (m == 0) {
        AddBits(static_cast<uint32_t>(two), 16);
      } else {
        m_marker = static_cast<uint8_t>(m);
        src->m_pendingMarker = m_marker;
        AddBits(static_cast<uint32_t>(hi), 8);
      }
      return;
    }
    AddBits(static_cast<uint32_t>(two), 16);
    return;
  }
  // With more than 16 bits held there is no room for two bytes, so one is taken.
  const int32_t b = src->ReadByteP();
  if (b == 0xFF) {
    const int32_t m = src->ReadByteP();
    if (m != 0) {
      m_marker = static_cast<uint8_t>(m);
      src->m_pendingMarker = m_marker;
    } else {
      AddBits(0xFFu, 8);
    }
    return;
  }
  AddBits(static_cast<uint32_t>(b), 8);
}

int32_t VekBHJReadBitBuffer::CheckBits(int32_t n) {
  if (m_marker) {
    // Important markers end the data with an error that carries their code; another marker is
    // forgotten and reading goes on behind it.
    if (m_ImportantMarkerTable[m_marker]) VekBHRaiseMarker(m_marker);
    m_marker = 0;
  }
  FillBuffer();
  if (m_bitCount >= n) return n;
  VekBHRaiseMarker(m_marker);
}

void VekBHJReadBitBuffer::Flush() {
  // Bits a decoder took beyond a marker that ended the data were never there: the bytes
  // behind that marker belong to the next interval or scan and are not read here.
  if (m_bitCount < 0 && !m_marker) CheckBits(0);
  // Drops the padding bits left over. The source's m_pendingMarker is kept, so ReadMarker can
  // still answer the marker that ended the data.
  m_bits = 0;
  m_bitCount = 0;
  m_marker = 0;
}

/*
 * Turns the coded sensor data into lines of samples. Open expands two built-in code tables into
 * lookup tables and works out where the coded data start; the first Read allocates the line
 * buffer, settles the low-bits question and moves the storage there. From then on the first Read
 * of each group of eight lines has DecodeBlocks decode the group, drawing bits through TakeBits
 * and FillBits, and ReadLowBits merge in the low bits if there are any; the other seven hand out
 * buffered lines. Bit buffer, running values and counters carry over from group to group, so lines
 * come only in order and with one width.
 */
#include "VekZDecompressorCanon.h"

#include <cstring>
#include <new>

#include "VekZStorage.h"

namespace canondec {

// The code tables of the three table indices: 16 counts of codes of length 1 to 16, then the
// values in code order.
constexpr uint8_t kCanonFirstTree[3][29] = {
  {
    0, 1, 4, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 3, 5, 6, 2, 7, 1, 8, 9, 0, 10, 11, 255,
  },
  {
    0, 2, 2, 3, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 3, 2, 4, 1, 5, 0, 6, 7, 9, 8, 10, 11, 255,
  },
  {
    0, 0, 6, 3, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 5, 7, 4, 8, 3, 9, 2, 0, 10, 1, 11, 255,
  },
};
constexpr uint8_t kCanonSecondTree[3][178] = {
  {
    0, 2, 2, 2, 1, 4, 2, 1, 2, 5, 1, 1, 0, 0, 0, 139, 3, 4, 2, 5, 1, 6, 7, 8, 18, 19, 17, 20, 9, 21, 34, 0, 33,
    22, 10, 240, 35, 23, 36, 49, 50, 24, 25, 51, 37, 65, 52, 66, 53, 81, 54, 55, 56, 41, 121, 38, 26, 57, 86,
    87, 40, 39, 82, 85, 88, 67, 118, 89, 119, 84, 97, 249, 113, 120, 117, 150, 151, 73, 183, 83, 215, 116, 182,
    152, 71, 72, 149, 105, 153, 145, 250, 184, 104, 181, 185, 214, 247, 216, 103, 70, 69, 148, 137, 248, 129,
    213, 246, 180, 136, 177, 42, 68, 114, 217, 135, 102, 212, 245, 58, 167, 115, 169, 168, 134, 98, 199, 101,
    200, 201, 161, 244, 209, 233, 90, 146, 133, 166, 231, 147, 232, 193, 198, 122, 100, 225, 74, 106, 230, 179,
    241, 211, 165, 138, 178, 154, 186, 132, 164, 99, 229, 197, 243, 210, 196, 130, 170, 218, 228, 242, 202,
    131, 163, 162, 195, 234, 194, 226, 227,
  },
  {
    0, 2, 2, 1, 4, 1, 4, 1, 3, 3, 1, 0, 0, 0, 0, 140, 2, 3, 1, 4, 5, 18, 17, 6, 19, 7, 8, 20, 34, 9, 33, 0, 35,
    21, 49, 50, 10, 22, 240, 36, 51, 65, 66, 25, 23, 37, 24, 81, 52, 67, 82, 41, 53, 97, 57, 113, 98, 54, 83,
    38, 56, 26, 55, 129, 39, 145, 121, 85, 69, 40, 114, 89, 161, 177, 68, 105, 84, 88, 209, 250, 87, 225, 241,
    185, 73, 71, 99, 106, 249, 86, 70, 168, 42, 74, 120, 153, 58, 117, 116, 134, 101, 193, 118, 182, 150, 214,
    137, 133, 201, 245, 149, 180, 199, 247, 138, 151, 184, 115, 183, 216, 217, 135, 167, 122, 72, 130, 132,
    234, 244, 166, 197, 90, 148, 164, 198, 146, 195, 104, 181, 200, 228, 229, 230, 233, 162, 163, 227, 194,
    102, 103, 147, 170, 212, 213, 231, 248, 136, 154, 215, 119, 196, 100, 226, 152, 165, 202, 218, 232, 243,
    246, 169, 178, 179, 242, 210, 131, 186, 211,
  },
  {
    0, 0, 6, 2, 1, 3, 3, 2, 5, 1, 2, 2, 8, 10, 0, 117, 4, 5, 3, 6, 2, 7, 1, 8, 9, 18, 19, 20, 17, 21, 10, 22,
    23, 240, 0, 34, 33, 24, 35, 25, 36, 50, 49, 37, 51, 56, 55, 52, 53, 54, 57, 121, 87, 88, 89, 40, 86, 120,
    39, 65, 41, 119, 38, 66, 118, 153, 26, 85, 152, 151, 249, 72, 84, 150, 137, 71, 183, 73, 250, 117, 104,
    182, 103, 105, 185, 184, 216, 82, 215, 136, 181, 116, 81, 70, 217, 248, 58, 214, 135, 69, 122, 149, 213,
    246, 134, 180, 169, 148, 83, 42, 168, 67, 245, 247, 212, 102, 167, 90, 68, 138, 201, 232, 200, 231, 154,
    106, 115, 74, 97, 199, 244, 198, 101, 233, 114, 230, 113, 145, 147, 166, 218, 146, 133, 98, 243, 197, 178,
    164, 132, 186, 100, 165, 179, 210, 129, 229, 211, 170, 196, 202, 242, 177, 228, 209, 131, 99, 234, 195,
    226, 130, 241, 163, 194, 161, 193, 227, 162, 225,
  },
};

// A row of a table is its 16 counts plus its values: 16 + 13 = 29 bytes and 16 + 162 = 178 bytes.
// The counts of a row add up to the number of its values, so a changed row must keep the two in
// step.
constexpr int32_t kFirstValues = 13;
constexpr int32_t kSecondValues = 162;

// Camera ids whose files store the low bits apart, and those whose files never do; other
// cameras are judged by a look at the data.
constexpr uint32_t kLowBitsCameras[] = {0x01140000, 0x01190000, 0x01210000, 0x01290000, 0x01310000,
                                        0x01370000, 0x01400000, 0x01668000, 0x80000168, 0x80000170};
constexpr uint32_t kNoLowBitsCameras[] = {0x01100000, 0x01110000, 0x01120000, 0x03010000, 0x04040000};

// The difference of n value bits v: a leading 0 bit marks a negative difference.
inline int32_t Extend(uint32_t v, int32_t n) {
  // With n = 3, the bits 101 are 5 and stay 5, while 010 is 2 and becomes 2 - 8 + 1 = -5. n must
  // be at least 1, or the shift by n - 1 is undefined.
  return (v >> (n - 1)) & 1 ? static_cast<int32_t>(v) : static_cast<int32_t>(v) - (1 << n) + 1;
}

}  // namespace canondec

VekZDecompressorCanon::~VekZDecompressorCanon() { Close(); }

const uint8_t* VekZDecompressorCanon::CodeTable(int32_t index, bool firstValue) {
  const int32_t i = index < 0 ? 0 : index > 2 ? 2 : index;
  return firstValue ? canondec::kCanonFirstTree[i] : canondec::kCanonSecondTree[i];
}

// Gives each possible 16-bit look-ahead its own entry, so that DecodeBlocks finds a code and its
// length with one index instead of walking a tree bit by bit.
bool VekZDecompressorCanon::InitHaffmanTable(VekZBuffer<_CanonHuffmanTableItem>* table, const uint8_t* spec,
                                             int32_t values) {
  _CanonHuffmanTableItem* entries = table->Alloc(65536);
  if (!entries) return false;
  // Codes no value takes (the highest 16-bit codes of the second tables) end a block.
  for (int32_t i = 0; i < 65536; ++i) entries[i] = _CanonHuffmanTableItem{0, 16};
  // Canonical codes: within a length consecutive numbers, one bit longer doubles the code.
  uint32_t code = 0;
  // k runs on through the lengths, because the values follow one another in code order without a
  // gap.
  int32_t k = 0;
  for (int32_t len = 1; len <= 16; ++len) {
    for (int32_t c = 0; c < spec[len - 1] && k < values; ++c, ++k) {
      // A code of len bits owns the indices that begin with it. In first table 0 the only 2-bit
      // code, 00, fills entries 0 to 16383 with value 4; the next code, 100 with 3 bits, starts at
      // 4 << 13 = 32768 only after three others, the first of them 010 at 16384.
      const uint32_t first = code << (16 - len);
      const uint32_t count = 1u << (16 - len);
      for (uint32_t e = 0; e < count && first + e < 65536; ++e) {
        entries[first + e] = _CanonHuffmanTableItem{spec[16 + k], static_cast<int16_t>(len)};
      }
      ++code;
    }
    // Must also happen for lengths without codes, otherwise the longer codes start at the wrong
    // number.
    code <<= 1;
  }
  return true;
}

// Takes the storage's marker as the start of the raw data; both the coded data and the low bits
// are placed relative to it. The camera id is left as it was, so one from an earlier file stays in
// force until SetCameraID is called.
int16_t VekZDecompressorCanon::Open(VekZStorage* storage, const void* record, int32_t recordBytes) {
  // Clears the open flag first, so each failure below leaves the object closed and Read refuses to
  // run.
  Close();
  if (!storage) return -1;
  m_pStorage = storage;
  m_StartPosition = storage->GetMarker();
  if (!record || recordBytes < 12) {
    m_CodedPosition = 0;
    m_pStorage = nullptr;
    return -1;
  }
  // Copied out because the record pointer need not be aligned for 32-bit access. The third value
  // is taken as signed, so an offset may also point back before the marker, as long as the sum is
  // not negative.
  uint32_t values[3];
  std::memcpy(values, record, sizeof values);
  const uint32_t index = values[0] > 2 ? 2 : values[0];
  // The offset comes from the file: a position that cannot be held is refused.
  const int64_t coded = int64_t{m_StartPosition} + static_cast<int32_t>(values[2]);
  if (coded < 0 || coded > INT32_MAX) {
    m_pStorage = nullptr;
    return -1;
  }
  m_CodedPosition = static_cast<int32_t>(coded);
  if (!InitHaffmanTable(&m_Table[0], canondec::kCanonFirstTree[index], canondec::kFirstValues) ||
      !InitHaffmanTable(&m_Table[1], canondec::kCanonSecondTree[index], canondec::kSecondValues) ||
      !m_ReadBuffer.Alloc(kReadBufferBytes)) {
    m_pStorage = nullptr;
    return -1;
  }
  m_BitBuffer = 0;
  m_BitCount = 0;
  m_PadBits = 0;
  m_bEndOfData = 0;
  m_bSkipNext = 0;
  m_bOverrun = 0;
  m_FailFromLine = -1;
  m_ValueCounter = 0;
  m_FirstCarry = 0;
  m_Running[0] = m_Running[1] = 512;
  // A null line buffer is how Read recognises its first call and runs its setup.
  m_LineBuffer.DeleteFunc();
  m_LineWidth = 0;
  m_LineCounter = 0;
  m_bLowBits = 0;
  m_ReadPos = 0;
  m_ReadCount = 0;
  m_bOpen = 1;
  return 0;
}

// Leaves the lookup tables and the read buffer allocated; the next Open fills the tables anew.
int16_t VekZDecompressorCanon::Close() {
  m_LineBuffer.DeleteFunc();
  m_pStorage = nullptr;
  m_bOpen = 0;
  return 0;
}

// A listed camera id decides without touching the storage. Otherwise the bytes at the current
// marker are examined, so the call has to come before the storage is moved to the coded data.
int16_t VekZDecompressorCanon::checkLoBit() {
  for (const uint32_t id : canondec::kLowBitsCameras)
    if (id == m_CameraID) return 1;
  for (const uint32_t id : canondec::kNoLowBitsCameras)
    if (id == m_CameraID) return 0;
  if (!m_pStorage) return 0;
  VekZBuffer<uint8_t> probe;
  if (!probe.Alloc(kLowBitsProbeBytes)) return 0;
  const int32_t marker = m_pStorage->GetMarker();
  int32_t count = kLowBitsProbeBytes;
  if (m_pStorage->Read(probe.GetPtr(), &count) != 0) count = 0;
  m_pStorage->SetMarker(marker, STORAGE_FROM_BEGIN);
  const uint8_t* p = probe.GetPtr();
  // In coded data a stuffing byte follows 0xFF, and this test expects it to be 0. A 0xFF with
  // another value behind it therefore speaks for low bits stored at the start. A failed read
  // leaves count at 0 and the answer at 0.
  for (int32_t i = 0; i + 1 < count; ++i)
    if (p[i] == 0xFF && p[i + 1] != 0) return 1;
  return 0;
}

// Tops the buffer up to at least 25 bits, enough for a 16-bit look-ahead. The next bit of the
// stream is always bit 31: with 10 bits held, a new byte is shifted by 14 and lands in bits 21 to
// 14. After the end of the data zero bytes are supplied, so a look-ahead near the end still works.
void VekZDecompressorCanon::FillBits() {
  while (m_BitCount <= 24) {
    uint32_t byte = 0;
    if (m_bEndOfData) {
      m_PadBits += 8;
    } else {
      if (m_ReadPos >= m_ReadCount) {
        int32_t count = kReadBufferBytes;
        // A failed read counts as the end of the data; the loop then goes on with padding.
        if (m_pStorage->Read(m_ReadBuffer.GetPtr(), &count) != 0 || count <= 0) {
          m_bEndOfData = 1;
          continue;
        }
        m_ReadPos = 0;
        m_ReadCount = count;
      }
      byte = m_ReadBuffer.GetPtr()[m_ReadPos++];
      // The byte behind every 0xFF is stuffing, also across a refill.
      if (m_bSkipNext) {
        m_bSkipNext = 0;
        // The dropped byte adds no bits, so the loop fetches another one.
        continue;
      }
      if (byte == 0xFF) m_bSkipNext = 1;
    }
    m_BitBuffer |= byte << (24 - m_BitCount);
    m_BitCount += 8;
  }
}

uint32_t VekZDecompressorCanon::TakeBits(int32_t n) {
  // Besides saving work, this avoids the shift by 32 below, which is undefined for a 32-bit value.
  if (n <= 0) return 0;
  if (m_BitCount <= 24) FillBits();
  // Only bits really taken count as an overrun, not those read ahead. With 30 bits held and 24 of
  // them padding, taking 6 is fine and taking 7 sets the flag.
  if (n > m_BitCount - m_PadBits) m_bOverrun = 1;
  const uint32_t v = m_BitBuffer >> (32 - n);
  m_BitBuffer <<= n;
  m_BitCount -= n;
  if (m_PadBits > m_BitCount) m_PadBits = m_BitCount;
  return v;
}

// Writes blocks x 64 samples in one run from the start of the line buffer. Read passes width / 8
// blocks, which is at most the 8 x width samples the buffer holds.
void VekZDecompressorCanon::DecodeBlocks(int32_t blocks, int32_t lineWidth, int32_t groupLine) {
  const _CanonHuffmanTableItem* first = m_Table[0].GetPtr();
  const _CanonHuffmanTableItem* second = m_Table[1].GetPtr();
  uint16_t* out = m_LineBuffer.GetPtr();
  // The position in the line, carried from block to block: the value counter modulo the
  // line width.
  int32_t column = static_cast<int32_t>(m_ValueCounter % lineWidth);
  for (int32_t b = 0; b < blocks; ++b) {
    // Starts at zero because runs and an early end of the block simply skip positions.
    int32_t diff[kBlockValues] = {};
    const uint8_t overrunBefore = m_bOverrun;
    for (int32_t i = 0; i < kBlockValues;) {
      if (m_BitCount <= 24) FillBits();
      const _CanonHuffmanTableItem& e = (i == 0 ? first : second)[m_BitBuffer >> 16];
      TakeBits(e.length);
      const int32_t leaf = e.value;
      // As the first value of a block, leaf 0 instead means a difference of zero bits, and
      // decoding goes on.
      if (leaf == 0 && i > 0) break;
      // Has to be tested before the split into run and length, which would read it as a run of 15
      // and 15 more bits.
      if (leaf == 0xFF) {
        ++i;
        continue;
      }
      // At i = 1 the leaf 0x23 skips two positions and takes 3 bits for diff[3]; decoding resumes
      // at 4. Leaf 0xF0 skips 15 and, with the increment below, passes 16 zeros.
      i += leaf >> 4;
      const int32_t n = leaf & 15;
      if (n > 0) {
        // The bits are taken even when a run has led past the block, which keeps the stream in
        // step; only the store is guarded.
        const uint32_t v = TakeBits(n);
        if (i < kBlockValues) diff[i] = canondec::Extend(v, n);
      }
      ++i;
    }
    // The first difference is itself coded against that of the block before: a carry of 5 and a
    // decoded -2 give 3, which is the next carry. Line starts do not reset it.
    diff[0] += m_FirstCarry;
    m_FirstCarry = diff[0];
    if (m_bOverrun && !overrunBefore && m_FailFromLine < 0) {
      m_FailFromLine = groupLine + static_cast<int32_t>(int64_t{b} * kBlockValues / lineWidth);
    }
    for (int32_t k = 0; k < kBlockValues; ++k) {
      // A line may start inside a block: at width 96 the second line begins at position 32 of the
      // second block.
      if (column == 0) m_Running[0] = m_Running[1] = 512;
      if (++column == lineWidth) column = 0;
      m_Running[k & 1] += diff[k];
      *out++ = static_cast<uint16_t>(m_Running[k & 1]);
    }
  }
  m_ValueCounter += int64_t{blocks} * kBlockValues;
}

int16_t VekZDecompressorCanon::ReadLowBits(int32_t width, int32_t group) {
  const int32_t marker = m_pStorage->GetMarker();
  const int64_t at = int64_t{m_StartPosition} + int64_t{group} * width / 4;
  int16_t status = -1;
  if (at <= INT32_MAX && m_pStorage->SetMarker(static_cast<int32_t>(at), STORAGE_FROM_BEGIN) == 0 &&
      m_pStorage->GetMarker() == at) {
    VekZBuffer<uint8_t> low;
    const int32_t bytes = 2 * width;
    int32_t count = bytes;
    if (low.Alloc(bytes) && m_pStorage->Read(low.GetPtr(), &count) == 0 && count == bytes) {
      uint16_t* s = m_LineBuffer.GetPtr();
      const uint8_t* p = low.GetPtr();
      // The lowest two bits belong to the first of four samples: 0xE4 gives them 0, 1, 2 and 3. A
      // sample of 100 with low bits 3 becomes 403.
      for (int32_t k = 0; k < bytes; ++k, s += 4) {
        const uint32_t c = p[k];
        s[0] = static_cast<uint16_t>((s[0] << 2) + (c & 3));
        s[1] = static_cast<uint16_t>((s[1] << 2) + ((c >> 2) & 3));
        s[2] = static_cast<uint16_t>((s[2] << 2) + ((c >> 4) & 3));
        s[3] = static_cast<uint16_t>((s[3] << 2) + ((c >> 6) & 3));
      }
      status = 0;
    }
  }
  // Put back on failure too, since FillBits goes on reading the coded data from this marker.
  m_pStorage->SetMarker(marker, STORAGE_FROM_BEGIN);
  return status;
}

int16_t VekZDecompressorCanon::Read(unsigned short* dst, int32_t width, int32_t height) {
  if (!m_bOpen || !m_pStorage || !dst || width <= 0 || height < 0) return -1;
  if (!m_LineBuffer.GetPtr()) {
    // The eight lines, and 2 x width low-bits bytes, must be addressable.
    if (width > INT32_MAX / (2 * kGroupLines)) return -1;
    if (!m_LineBuffer.Alloc(kGroupLines * width)) return -1;
    m_LineWidth = width;
    m_LineCounter = 0;
    m_bLowBits = static_cast<uint8_t>(checkLoBit());
    // The low-bits block takes a quarter byte a sample: 2400 x 1600 samples put the coded data
    // 960000 bytes further on.
    const int64_t coded = int64_t{m_CodedPosition} + (m_bLowBits ? int64_t{width} * height / 4 : 0);
    if (coded > INT32_MAX) return -1;
    m_pStorage->SetMarker(static_cast<int32_t>(coded), STORAGE_FROM_BEGIN);
    m_ReadPos = m_ReadCount = 0;
    FillBits();
  }
  if (width != m_LineWidth) return -1;
  // Counted before the outcome is known, so a line that fails below is used up.
  const int32_t line = m_LineCounter++;
  const int32_t inGroup = line % kGroupLines;
  if (inGroup == 0) {
    m_bGroupFailed = 0;
    // Samples the blocks do not reach stay 0, never the previous group's.
    std::memset(m_LineBuffer.GetPtr(), 0, sizeof(uint16_t) * static_cast<size_t>(kGroupLines) * width);
    DecodeBlocks(width / 8, width, line);
    if (m_bLowBits && ReadLowBits(width, line) != 0) m_bGroupFailed = 1;
  }
  // Lost low bits fail the whole group, but an overrun only the lines from the marked one on.
  if (m_bGroupFailed || (m_FailFromLine >= 0 && line >= m_FailFromLine)) return -1;
  const uint16_t* src = m_LineBuffer.GetPtr() + static_cast<size_t>(inGroup) * width;
  if (m_bLowBits) {
    std::memcpy(dst, src, sizeof(uint16_t) * static_cast<size_t>(width));
  } else {
    for (int32_t x = 0; x < width; ++x) dst[x] = static_cast<unsigned short>(src[x] << 2);
  }
  return 0;
}

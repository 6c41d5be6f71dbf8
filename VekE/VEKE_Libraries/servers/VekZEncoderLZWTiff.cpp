/*
 * Turns one strip of image bytes into a self-contained LZW stream in a buffer the encoder owns.
 * InitData must succeed first, because it reads the row layout and allocates the hash table that
 * later strips reuse. EncodeLzwBuffer then sizes the output, differences the rows if the predictor
 * asks for it, resets the stream state and runs LZWEncode and LZWPostEncode. Those two share the
 * bit accumulator, code width and pending code through members, so they only work in that order
 * after LZWPreEncode. The next strip overwrites the buffer.
 */
#include "VekZEncoderLZWTiff.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "VekZTiffExifIFD.h"

namespace {

constexpr uint16_t kLzwTagPlanarConfiguration = 284;
constexpr uint16_t kLzwTagPredictor = 317;
// Lies above every 12-bit code, so it can never be mistaken for a real prefix.
constexpr uint16_t kLzwNoPendingCode = 0xFFFF;

// ceil(pixels x bits x samples / 8) when it is a positive 32-bit size, else 0.
int32_t LzwRowBytes(int32_t pixels, int32_t bitsPerSample, int32_t samples) {
  if (pixels <= 0 || bitsPerSample <= 0 || samples <= 0) return 0;
  const int64_t bits = int64_t{pixels} * bitsPerSample * samples;
  // Rounds up to whole bytes: 10 one-bit pixels of one sample give (10 + 7) / 8 = 2.
  const int64_t bytes = (bits + 7) / 8;
  return bytes <= INT32_MAX ? static_cast<int32_t>(bytes) : 0;
}

}  // namespace

VekZEncoderLZWTiff::~VekZEncoderLZWTiff() { LZWCleanup(); }

int16_t VekZEncoderLZWTiff::InitData(const VekZTiffExifIFD& ifd) {
  // Resets the tile and image widths to -1 but not the tile length, which is therefore cleared
  // separately below.
  LZWCleanup();
  m_ImageWidth = ifd.GetImageWidth();
  m_BitsPerSample = ifd.GetBitsPerSample();
  m_SamplesPerPixel = ifd.GetSamplesPerPixel();
  int32_t value = 0;
  m_PlanarConfiguration = ifd.SearchSingleValue(&value, kLzwTagPlanarConfiguration) == 0 ? value : 1;
  m_Predictor = ifd.SearchSingleValue(&value, kLzwTagPredictor) == 0 ? value : 1;
  m_bTiled = 0;
  m_TileLength = 0;  // nothing of an earlier IFD stays
  const int32_t tileLength = ifd.GetTileLength();
  const int32_t tileWidth = ifd.GetTileWidth();
  if (tileLength > 0) {
    m_TileLength = tileLength;
    m_bTiled = 1;
  }
  if (tileWidth > 0) {
    m_TileWidth = tileWidth;
    m_bTiled = 1;
  }
  return LZWSetupEncode() ? 0 : -1;
}

void VekZEncoderLZWTiff::LZWCleanup() {
  std::free(m_pHashTable);
  m_pHashTable = nullptr;
  m_TileWidth = -1;
  m_ImageWidth = -1;
}

bool VekZEncoderLZWTiff::LZWSetupEncode() {
  if (m_pHashTable == nullptr) {
    m_pHashTable = static_cast<HashEntry*>(std::malloc(sizeof(HashEntry) * kHashSize));
  }
  return m_pHashTable != nullptr;
}

void VekZEncoderLZWTiff::cl_hash() {
  for (int32_t i = 0; i < kHashSize; ++i) m_pHashTable[i].key = -1;
}

int32_t VekZEncoderLZWTiff::TIFFScanlineSize() const {
  // With configuration 1 a row interleaves all samples of a pixel; otherwise each plane has rows
  // of its own, so one sample per pixel counts.
  return LzwRowBytes(m_ImageWidth, m_BitsPerSample, m_PlanarConfiguration == 1 ? m_SamplesPerPixel : 1);
}

int32_t VekZEncoderLZWTiff::TIFFTileRowSize() const {
  if (m_TileLength <= 0 || m_TileWidth <= 0) return 0;
  return LzwRowBytes(m_TileWidth, m_BitsPerSample, m_PlanarConfiguration == 1 ? m_SamplesPerPixel : 1);
}

void VekZEncoderLZWTiff::horDiff8(unsigned char* row, int32_t bytes, int32_t stride) {
  // Going backwards keeps row[i - stride] at its original value until it has been subtracted: 10,
  // 12, 15 with stride 1 becomes 10, 2, 3.
  for (int32_t i = bytes - 1; i >= stride; --i) row[i] = static_cast<unsigned char>(row[i] - row[i - stride]);
}

void VekZEncoderLZWTiff::horDiff16(unsigned char* row, int32_t bytes, int32_t stride) {
  // Words through memcpy: the caller's rows need not be aligned.
  for (int32_t i = bytes / 2 - 1; i >= stride; --i) {
    uint16_t here = 0;
    uint16_t before = 0;
    std::memcpy(&here, row + 2 * i, 2);
    std::memcpy(&before, row + 2 * (i - stride), 2);
    here = static_cast<uint16_t>(here - before);
    std::memcpy(row + 2 * i, &here, 2);
  }
}

int32_t VekZEncoderLZWTiff::TIFFWriteBufferSetup(int32_t length) {
  const int64_t wanted = int64_t{length} + kBufferSlack;
  if (wanted > INT32_MAX) return 0;
  if (m_EncodeBuffer.GetCount() < wanted && m_EncodeBuffer.Alloc(static_cast<int32_t>(wanted)) == nullptr) {
    return 0;
  }
  m_pOutput = m_EncodeBuffer.GetPtr();
  // Stays 0 until LZWPostEncode completes, so a strip that fails while growing the buffer reports
  // no bytes.
  m_EncodedSize = 0;
  return m_pOutput != nullptr ? 1 : 0;
}

void VekZEncoderLZWTiff::LZWPreEncode() {
  m_CodeBits = kMinBits;
  m_MaxCode = (1u << kMinBits) - 1;
  m_NextFreeCode = kFirstCode;
  m_BitAccumulator = 0;
  m_BitCount = 0;
  m_CheckPoint = kCheckGap;
  m_BestRatio = 0;
  m_InputCount = 0;
  m_OutputCount = 0;
  // Up to this limit at least 5 bytes are free. One loop step of LZWEncode writes at most two
  // 12-bit codes on top of 7 waiting bits, 31 bits in all, so a single check per step is enough.
  m_pOutputLimit = m_EncodeBuffer.GetPtr() + m_EncodeBuffer.GetCount() - 5;
  cl_hash();
  m_PendingCode = kLzwNoPendingCode;
}

void VekZEncoderLZWTiff::PutCode(uint32_t code) {
  // At most 7 bits wait in the accumulator, so 19 bits never overflow it.
  uint32_t acc = (static_cast<uint32_t>(m_BitAccumulator) << m_CodeBits) | code;
  int32_t count = m_BitCount + m_CodeBits;
  while (count >= 8) {
    count -= 8;
    *m_pOutput++ = static_cast<unsigned char>(acc >> count);
  }
  m_BitAccumulator = static_cast<int32_t>(acc & ((1u << count) - 1));
  m_BitCount = count;
  m_OutputCount += m_CodeBits;
}

bool VekZEncoderLZWTiff::TIFFFlushData1() {
  const int32_t capacity = m_EncodeBuffer.GetCount();
  // Keeps the doubled capacity within 32 bits.
  if (capacity > INT32_MAX / 2) return false;
  const ptrdiff_t used = m_pOutput - m_EncodeBuffer.GetPtr();
  // Alloc does not keep the old content, so the bytes are copied aside first. The output position
  // is carried over as an offset because the buffer may move.
  std::vector<unsigned char> aside(m_EncodeBuffer.GetPtr(), m_EncodeBuffer.GetPtr() + capacity);
  unsigned char* grown = m_EncodeBuffer.Alloc(capacity * 2);
  if (grown == nullptr) return false;
  std::memcpy(grown, aside.data(), aside.size());
  m_pOutput = grown + used;
  m_pOutputLimit = grown + m_EncodeBuffer.GetCount() - 5;
  return true;
}

bool VekZEncoderLZWTiff::LZWEncode(const unsigned char* bytes, int32_t length) {
  // The state lives in locals for the loop: the output bytes would otherwise alias every
  // member and force reloads at each code.
  HashEntry* const table = m_pHashTable;
  uint32_t acc = static_cast<uint32_t>(m_BitAccumulator);
  int32_t accBits = m_BitCount;
  int32_t codeBits = m_CodeBits;
  int32_t maxCode = m_MaxCode;
  int32_t nextFree = m_NextFreeCode;
  int32_t pending = m_PendingCode;
  int32_t inCount = m_InputCount;
  int32_t outCount = m_OutputCount;
  int32_t checkPoint = m_CheckPoint;
  int32_t bestRatio = m_BestRatio;
  unsigned char* op = m_pOutput;
  unsigned char* limit = m_pOutputLimit;

  // At most 7 bits wait in the accumulator, so 19 bits never overflow it.
  const auto put = [&](uint32_t code) {
    acc = (acc << codeBits) | code;
    accBits += codeBits;
    while (accBits >= 8) {
      accBits -= 8;
      *op++ = static_cast<unsigned char>(acc >> accBits);
    }
    acc &= (1u << accBits) - 1;
    outCount += codeBits;
  };
  const auto clear = [&] {
    cl_hash();
    bestRatio = 0;
    inCount = 0;
    outCount = 0;
    nextFree = kFirstCode;
    // The clear code still goes out at the old width, which the decoder is using at that point;
    // only the codes after it are 9 bits wide.
    put(kClearCode);
    codeBits = kMinBits;
    maxCode = (1 << kMinBits) - 1;
  };

  int32_t i = 0;
  if (pending == kLzwNoPendingCode && length > 0) {
    put(kClearCode);
    pending = bytes[i++];
    inCount = 1;
  }
  bool ok = true;
  for (; i < length; ++i) {
    const int32_t c = bytes[i];
    ++inCount;
    // The prefix code is below 4096, so it fills the low 12 bits and each pair of byte and prefix
    // has its own key.
    const int32_t key = (c << kMaxBits) + pending;
    // The largest result is 8191, within the 9001 entries. Byte 65 after prefix 65 gives 2080 ^ 65
    // = 2145.
    int32_t h = (c << kHashShift) ^ pending;
    if (table[h].key == key) {
      pending = table[h].code;
      continue;
    }
    if (table[h].key >= 0) {
      // The table size is prime, so any step from 1 to 9000 can reach every slot. Clearing at code
      // 4093 keeps the table under half full, so a probe always ends at an empty slot, and h is
      // then where the new string is stored.
      const int32_t step = h == 0 ? 1 : kHashSize - h;
      bool found = false;
      do {
        h -= step;
        if (h < 0) h += kHashSize;
        if (table[h].key == key) {
          found = true;
          break;
        }
      } while (table[h].key >= 0);
      if (found) {
        pending = table[h].code;
        continue;
      }
    }

    // A new string: send its prefix and enter it in the table.
    if (op > limit) {
      // Growing works on the members, so the local position is stored before the call and both
      // pointers are reloaded after it.
      m_pOutput = op;
      if (!TIFFFlushData1()) {
        ok = false;
        break;
      }
      op = m_pOutput;
      limit = m_pOutputLimit;
    }
    put(static_cast<uint32_t>(pending));
    table[h].key = key;
    table[h].code = static_cast<uint16_t>(nextFree);
    if (nextFree == kLastCode) {
      // Clearing here means codes never need a 13th bit.
      clear();
    } else if (++nextFree > maxCode) {
      // Assigning code 511 makes nextFree 512, above 511, so the following code is already 10 bits
      // wide.
      ++codeBits;
      maxCode = (1 << codeBits) - 1;
    } else if (inCount >= checkPoint) {
      checkPoint = inCount + kCheckGap;
      int32_t ratio = 0;
      if (inCount > 0x7FFFFF) {
        const int32_t divisor = outCount >> 8;
        ratio = divisor == 0 ? 0x7FFFFFFF : inCount / divisor;
      } else {
        // Input bytes times 256 per output bit: 10000 bytes sent as 40000 bits give 64. Above
        // 0x7FFFFF bytes the shift would overflow, so the other branch scales the divisor down
        // instead. A ratio that only equals the best also clears the table.
        ratio = (inCount << 8) / outCount;
      }
      if (ratio > bestRatio) {
        bestRatio = ratio;
      } else {
        clear();
      }
    }
    // The unmatched byte starts the next string. For bytes 65, 65, 65 the loop sends 256 and 65,
    // enters 258 for the pair, then matches it and leaves 258 pending for LZWPostEncode.
    pending = c;
  }

  m_BitAccumulator = static_cast<int32_t>(acc);
  m_BitCount = accBits;
  m_CodeBits = static_cast<uint16_t>(codeBits);
  m_MaxCode = static_cast<uint16_t>(maxCode);
  m_NextFreeCode = static_cast<uint16_t>(nextFree);
  m_PendingCode = static_cast<uint16_t>(pending);
  m_InputCount = inCount;
  m_OutputCount = outCount;
  m_CheckPoint = checkPoint;
  m_BestRatio = bestRatio;
  m_pOutput = op;
  return ok;
}

bool VekZEncoderLZWTiff::LZWPostEncode() {
  // The pending code, the end code and the padded last byte take at most 4 bytes, which the 5
  // spare ones cover.
  if (m_pOutput > m_pOutputLimit && !TIFFFlushData1()) return false;
  if (m_PendingCode != kLzwNoPendingCode) {
    PutCode(m_PendingCode);
    m_PendingCode = kLzwNoPendingCode;
    // A decoder enters one more string on reading that code and widens its codes when the
    // table passes the width's top: the end code must come at that width.
    if (m_NextFreeCode != kLastCode && m_NextFreeCode + 1 > m_MaxCode && m_CodeBits < kMaxBits) ++m_CodeBits;
  }
  PutCode(kEndCode);
  // Left-aligns the remaining bits and pads with zeros: three bits 101 become 10100000.
  if (m_BitCount > 0) *m_pOutput++ = static_cast<unsigned char>(m_BitAccumulator << (8 - m_BitCount));
  m_BitCount = 0;
  m_BitAccumulator = 0;
  m_EncodedSize = static_cast<int32_t>(m_pOutput - m_EncodeBuffer.GetPtr());
  return true;
}

int16_t VekZEncoderLZWTiff::EncodeLzwBuffer(unsigned char* bytes, int32_t length) {
  // A null table means InitData has not succeeded. Null bytes are accepted for length 0, which
  // encodes to the end code alone.
  if (m_pHashTable == nullptr || length < 0 || (bytes == nullptr && length > 0)) return -1;
  if (TIFFWriteBufferSetup(length) == 0) return -1;
  if (m_Predictor == 2) {
    const int32_t rowBytes = m_bTiled != 0 ? TIFFTileRowSize() : TIFFScanlineSize();
    const int32_t stride = m_PlanarConfiguration == 1 ? m_SamplesPerPixel : 1;
    if (rowBytes > 0 && stride > 0 && (m_BitsPerSample == 8 || m_BitsPerSample == 16)) {
      for (int32_t offset = 0; offset < length; offset += rowBytes) {
        // The last row may be shorter than the others; differencing stops at the end of the strip.
        const int32_t n = length - offset < rowBytes ? length - offset : rowBytes;
        if (m_BitsPerSample == 8) {
          horDiff8(bytes + offset, n, stride);
        } else {
          horDiff16(bytes + offset, n, stride);
        }
      }
    }
  }
  LZWPreEncode();
  if (!LZWEncode(bytes, length) || !LZWPostEncode()) return -1;
  return 0;
}

/*
 * Decompresses Kodak image data row by row in one of three layouts, picked at Open by the
 * photometric value. A row is cut into blocks that begin with a table of 4-bit code lengths, read
 * by ReadLengths; NextDifference then takes a signed difference of each length from the bit
 * stream, and the row method adds it to its predictors. In the CFA and RGB layouts a length above
 * the limit marks a block of plain samples instead. The storage's marker carries the position from
 * row to row, so rows are read strictly in order.
 */
#include "VekZDecompressorKodak.h"

#include <algorithm>
#include <new>

#include "VekZEndian.h"
#include "VekZStorage.h"
#include "VekZStorageCacheBlock.h"

VekZDecompressorKodak::~VekZDecompressorKodak() { Close(); }

// An object that is already open is refused and keeps its state; Close has to come first.
int16_t VekZDecompressorKodak::Open(VekZStorage* storage, int32_t dataLength,
                                    VekZTiffExifTypeDefine::_PHOTOMETRICINTERPRETATION photometric,
                                    const VekZSize& size, unsigned char bigEndian) {
  if (m_bOpen) return -1;
  const int32_t kind = photometric;
  if (kind != 2 && kind != 6 && kind != 32803) return -1;
  // Sizes come from the file: a row that cannot be indexed in 32 bits is refused.
  if (!storage || size.cx <= 0 || size.cy <= 0 || size.cx > INT32_MAX / 8) return -1;

  // The decoder reads in many small pieces, down to two bytes at a time, so it goes through a
  // block cache of its own.
  m_pCacheStorage = new (std::nothrow) VekZStorageCacheBlock(storage, kCacheBlockSize, kCacheBlocks);
  if (!m_pCacheStorage) return -1;
  m_bOwnCacheStorage = 1;
  m_pReadStorage = m_pCacheStorage;

  m_Photometric = kind;
  m_Width = size.cx;
  m_Height = size.cy;
  m_bBigEndian = bigEndian;
  m_CurrentLine = 0;
  // The YCbCr and RGB layouts code columns in pairs, so a width of 5 is coded as 6.
  m_EvenWidth = (m_Width + 1) / 2 * 2;
  if (kind == 6 && !m_SecondRow.Alloc(m_EvenWidth)) {
    Close();
    return -1;
  }
  if (!m_Curve.Alloc(kCurveSize)) {
    Close();
    return -1;
  }
  // Entry i holds i, so the lookups in ReadCFA return the decoded value itself.
  for (int32_t i = 0; i < kCurveSize; ++i) m_Curve[i] = static_cast<unsigned short>(i);
  m_bOpen = 1;
  return 0;
}

int16_t VekZDecompressorKodak::Close() {
  // m_pReadStorage points to the same object and is therefore only cleared. With the pointer and
  // the flag reset, a second Close has nothing left to delete.
  if (m_bOwnCacheStorage) delete m_pCacheStorage;
  m_pCacheStorage = nullptr;
  m_bOwnCacheStorage = 0;
  m_pReadStorage = nullptr;
  m_SecondRow.DeleteFunc();
  m_Curve.DeleteFunc();
  m_bOpen = 0;
  return 0;
}

// dst takes m_Width samples in the CFA layout and three times as many in the other two.
int16_t VekZDecompressorKodak::Read(unsigned short* dst, int32_t) {
  if (!m_bOpen || !dst || m_CurrentLine >= m_Height) return -1;
  int16_t status = -1;
  switch (m_Photometric) {
    case 32803: status = ReadCFA(dst); break;
    case 6: status = ReadYCbCr(dst); break;
    case 2: status = ReadRGB(dst); break;
    default: break;
  }
  // A failed row is not counted, but the storage's marker is not put back, so another Read does
  // not start again at the beginning of that row.
  if (status == 0) ++m_CurrentLine;
  return status;
}

// Turns a short read into a failure, so callers can rely on having all n bytes.
int16_t VekZDecompressorKodak::ReadBytes(void* dst, int32_t n) {
  int32_t count = n;
  const int16_t status = m_pReadStorage->Read(dst, &count);
  if (status != 0) return status;
  return count == n ? 0 : -1;
}

// Rounds the absolute position in the storage up to a multiple of 4: 13 becomes 16, and 16 stays.
// The 64-bit sum keeps the + 3 from overflowing.
int16_t VekZDecompressorKodak::AlignTo4() {
  const int32_t pos = m_pReadStorage->GetMarker();
  if (pos < 0) return -1;
  const int32_t aligned = static_cast<int32_t>((int64_t{pos} + 3) / 4 * 4);
  if (aligned == pos) return 0;
  if (aligned > m_pReadStorage->GetLength()) return -1;
  return m_pReadStorage->SetMarker(aligned, STORAGE_FROM_BEGIN);
}

// Two lengths share a byte, the low half first: 0x5A gives 10, then 5. n may be at most kRgbBlock
// * 3, the size packed is made for.
int16_t VekZDecompressorKodak::ReadLengths(uint8_t* lengths, int32_t n, bool* raw) {
  uint8_t packed[kRgbBlock * 3 / 2];
  const int32_t bytes = (n + 1) / 2;
  const int16_t status = ReadBytes(packed, bytes);
  if (status != 0) return status;
  bool isRaw = false;
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t b = packed[i / 2];
    lengths[i] = (i & 1) ? static_cast<uint8_t>(b >> 4) : static_cast<uint8_t>(b & 15);
    if (lengths[i] > kMaxCodeLength) isRaw = true;
  }
  *raw = isRaw;
  return 0;
}

// Bits are consumed from the low end and new words are put above those left: with 3 bits valid, a
// word lands on bits 3 to 18. Within a word the first byte is the high one, whatever the byte
// order given to Open. There is one refill at most, so d must not exceed 16.
int16_t VekZDecompressorKodak::NextDifference(BitReader* br, int32_t d, int32_t refillWords, int32_t* diff) {
  if (br->valid < d) {
    uint8_t b[4];
    const int16_t status = ReadBytes(b, refillWords * 2);
    if (status != 0) return status;
    for (int32_t w = 0; w < refillWords; ++w) {
      const uint64_t word = (uint64_t{b[2 * w]} << 8) | b[2 * w + 1];
      br->bits |= word << br->valid;
      br->valid += 16;
    }
  }
  // A zero length takes no bits and stands for no change; going on would shift by -1.
  if (d == 0) {
    *diff = 0;
    return 0;
  }
  // A leading 0 bit marks a negative difference: with d = 4, 1011 gives 11 and 0100 gives 4 - 16 +
  // 1 = -11.
  const int32_t v = static_cast<int32_t>(br->bits & ((uint64_t{1} << d) - 1));
  br->bits >>= d;
  br->valid -= d;
  *diff = (v >> (d - 1)) & 1 ? v : v - (1 << d) + 1;
  return 0;
}

int16_t VekZDecompressorKodak::ReadCFA(unsigned short* dst) {
  uint8_t lengths[kCfaBlock];
  int32_t pred[2] = {0, 0};
  BitReader br;
  bool raw = false;
  uint16_t w[6] = {0, 0, 0, 0, 0, 0};
  const VekZEndian order(m_bBigEndian);
  const unsigned short* curve = m_Curve.GetPtr();
  for (int32_t i = 0; i < m_Width; ++i) {
    if (i % kCfaBlock == 0) {
      const int32_t n = std::min(m_Width - i, kCfaBlock);
      const int32_t start = m_pReadStorage->GetMarker();
      int16_t status = ReadLengths(lengths, n, &raw);
      if (status != 0) return status;
      if (raw) {
        // A plain block has no length table; the bytes just read were already samples, so reading
        // starts again at the block's beginning.
        status = m_pReadStorage->SetMarker(start, STORAGE_FROM_BEGIN);
        if (status != 0) return status;
      } else {
        pred[0] = pred[1] = 0;
        br = BitReader();
        // For n = 12 the length table takes 6 bytes, and these two bring the total to 8. The later
        // refills of two words thus continue at a multiple of 4 from the block's start.
        if (n % 8 == 4) {
          uint8_t b[2];
          status = ReadBytes(b, 2);
          if (status != 0) return status;
          br.bits = (uint64_t{b[0]} << 8) | b[1];
          br.valid = 16;
        }
      }
    }
    if (raw) {
      // Eight 12-bit samples are packed into six 16-bit words. The low 12 bits of the words are
      // samples 2 to 7; the top four bits of words 0, 2 and 4 form sample 0, those of words 1, 3
      // and 5 sample 1. Top digits 1, 2 and 3 give 0x123.
      if (i % 8 == 0) {
        uint8_t b[12];
        const int16_t status = ReadBytes(b, 12);
        if (status != 0) return status;
        for (int32_t k = 0; k < 6; ++k) w[k] = order.GetWORD(b + 2 * k);
      }
      const int32_t k = i % 8;
      int32_t v;
      if (k == 0) {
        v = (w[0] >> 12) * 256 + (w[2] >> 12) * 16 + (w[4] >> 12);
      } else if (k == 1) {
        v = (w[1] >> 12) * 256 + (w[3] >> 12) * 16 + (w[5] >> 12);
      } else {
        v = w[k - 2] & 4095;
      }
      dst[i] = curve[v];
      continue;
    }
    int32_t diff;
    const int16_t status = NextDifference(&br, lengths[i % kCfaBlock], 2, &diff);
    if (status != 0) return status;
    // Even and odd columns are predicted apart, as neighbours in a CFA row have different colours.
    int32_t& p = pred[i & 1];
    p += diff;
    // A damaged stream can lead the predictor out of the curve: look up its nearest end.
    dst[i] = curve[std::clamp(p, 0, kCurveSize - 1)];
  }
  return 0;
}

// Two rows are coded together. A Read of an even row decodes both, delivers the upper one and
// keeps the lower one in m_SecondRow; the next Read only copies that and does not touch the
// storage.
int16_t VekZDecompressorKodak::ReadYCbCr(unsigned short* dst) {
  _VEKZKODAKYCC* second = m_SecondRow.GetPtr();
  if (!second) return -1;
  if (m_CurrentLine & 1) {
    for (int32_t x = 0; x < m_Width; ++x) {
      dst[3 * x] = static_cast<unsigned short>(second[x].y);
      dst[3 * x + 1] = static_cast<unsigned short>(second[x].cb);
      dst[3 * x + 2] = static_cast<unsigned short>(second[x].cr);
    }
    return 0;
  }
  uint8_t lengths[kYccBlock * 3];
  BitReader br;
  int32_t li = 0;
  int32_t yTop = 0, yBottom = 0, cb = 0, cr = 0;
  for (int32_t c = 0; c < m_Width; c += 2) {
    if (c % kYccBlock == 0) {
      int16_t status = AlignTo4();
      if (status != 0) return status;
      // Three lengths a column, rounded up to a multiple of 4: with 6 columns left, 18 becomes 20
      // lengths, or 10 bytes.
      const int32_t n = std::min(((m_EvenWidth - c) * 3 + 3) / 4 * 4, kYccBlock * 3);
      bool unusedRaw = false;
      status = ReadLengths(lengths, n, &unusedRaw);
      if (status != 0) return status;
      br = BitReader();
      li = 0;
      yTop = yBottom = cb = cr = 0;
    }
    int32_t d[6];
    for (int32_t k = 0; k < 6; ++k) {
      const int16_t status = NextDifference(&br, lengths[li++], 1, &d[k]);
      if (status != 0) return status;
    }
    // Each luma value builds on its left neighbour in the same row: from yTop 10, differences 3
    // and -1 give 13 and 12, and 12 starts the next pair. One cb and one cr serve all four pixels.
    const int32_t top0 = yTop + d[0];
    const int32_t top1 = top0 + d[1];
    yTop = top1;
    const int32_t bottom0 = yBottom + d[2];
    const int32_t bottom1 = bottom0 + d[3];
    yBottom = bottom1;
    cb += d[4];
    cr += d[5];
    const auto put = [&](int32_t x, int32_t yt, int32_t yb) {
      dst[3 * x] = static_cast<unsigned short>(yt);
      dst[3 * x + 1] = static_cast<unsigned short>(cb);
      dst[3 * x + 2] = static_cast<unsigned short>(cr);
      second[x] = _VEKZKODAKYCC{static_cast<int16_t>(yb), static_cast<int16_t>(cb), static_cast<int16_t>(cr)};
    };
    put(c, top0, bottom0);
    // With an odd width the last pair's second column is decoded but not stored, which keeps dst
    // within its row.
    if (c + 1 < m_Width) put(c + 1, top1, bottom1);
  }
  return 0;
}

int16_t VekZDecompressorKodak::ReadRGB(unsigned short* dst) {
  uint8_t lengths[kRgbBlock * 3];
  BitReader br;
  bool raw = false;
  int32_t li = 0;
  int32_t sum[3] = {0, 0, 0};
  for (int32_t c = 0; c < m_Width; c += 2) {
    if (c % kRgbBlock == 0) {
      int16_t status = AlignTo4();
      if (status != 0) return status;
      const int32_t s = m_pReadStorage->GetMarker();
      const int32_t n = std::min(((m_EvenWidth - c) * 3 + 3) / 4 * 4, kRgbBlock * 3);
      status = ReadLengths(lengths, n, &raw);
      if (status != 0) return status;
      if (raw) {
        // Past a full length table, wherever the long length stood.
        status = m_pReadStorage->SetMarker(s + n / 2, STORAGE_FROM_BEGIN);
        if (status != 0) return status;
      }
      br = BitReader();
      li = 0;
      sum[0] = sum[1] = sum[2] = 0;
    }
    int32_t px[2][3];
    if (raw) {
      uint8_t b[12];
      const int16_t status = ReadBytes(b, 12);
      if (status != 0) return status;
      // Plain samples are read low byte first, independent of the byte order given to Open.
      for (int32_t k = 0; k < 6; ++k) px[k / 3][k % 3] = b[2 * k] | (b[2 * k + 1] << 8);
    } else {
      for (int32_t k = 0; k < 6; ++k) {
        int32_t diff;
        const int16_t status = NextDifference(&br, lengths[li++], 1, &diff);
        if (status != 0) return status;
        // Six differences cover two pixels, three components each, so the second pixel builds on
        // the first and the next pair on the second.
        sum[k % 3] += diff;
        px[k / 3][k % 3] = sum[k % 3];
      }
    }
    for (int32_t j = 0; j < 2 && c + j < m_Width; ++j) {
      unsigned short* o = dst + 3 * (c + j);
      // The components come out of the stream in the reverse of the order in which dst holds them.
      o[0] = static_cast<unsigned short>(px[j][2]);
      o[1] = static_cast<unsigned short>(px[j][1]);
      o[2] = static_cast<unsigned short>(px[j][0]);
    }
  }
  return 0;
}

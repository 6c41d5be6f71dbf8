// The lossless entropy decoder: categories and differences, the generic reconstruction
// with predictors 1 to 7, restart processing, and the raw layouts (CR2, sRAW, VRW,
// Olympus).
#include <bit>
#include <cstdlib>

#include "VekBHJLossless.h"

namespace {

// RST0 to RST7 are eight consecutive codes, so a range test is enough, and subtracting RST0 gives
// the number 0 to 7 that Restart compares.
inline bool LosslessIsRST(int32_t marker) { return marker >= kVekBHMarkerRST0 && marker <= kVekBHMarkerRST7; }

}  // namespace

VekBHJLosslessHaffmanDecoder::VekBHJLosslessHaffmanDecoder() = default;

// Reader, scan and frame are stored before the checks, so a false result leaves the decoder half
// bound. No line buffer is made here; the first line operation sizes them from the frame.
bool VekBHJLosslessHaffmanDecoder::Configure(VekBHJReadBuffer* reader, const SCANINFO* scan, VEKBHJPEGINFO* info,
                                             VekBHJHuffDTable* tables, const int32_t* initialPredictor) {
  m_reader = reader;
  m_bitReader = VekBHJReadBitBuffer(reader);
  m_scan = scan;
  m_info = info;
  bool fits = true;
  if (scan) {
    m_predictor = scan->ss;
    m_pointTransform = scan->al;
    // A lossless scan header carries the predictor in Ss and the point transform in Al.
    fits = scan->ss >= 1 && scan->ss <= 7 && scan->al >= 0 && scan->al <= 15;
  }
  bool result = fits;
  const int32_t nf = info ? info->componentCount : 0;
  if (tables && nf > 0) {
    if (!fits) return false;
    for (int32_t k = 0; k < nf && k < 4; ++k) {
      const int32_t t = info->components[k].dcTable;
      if (scan && !(scan->components & (1 << k))) return false;
      if ((info->dcTableCount != 0 && t >= info->dcTableCount) || t < 0 || t > 3) return false;
      // A table the reconstruction reads must have been defined.
      if (!tables[t].IsExpanded()) return false;
      m_tables[k] = &tables[t];
    }
  }
  // Without a value the earlier first prediction stays; only ReadMCULine4Velmor uses it.
  if (initialPredictor) m_initialPredictor = *initialPredictor;
  return result;
}

// Counts the bytes the reader still holds; bits already moved into the bit buffer are not
// included.
int32_t VekBHJLosslessHaffmanDecoder::GetBufferRemainBytes() {
  return m_reader ? static_cast<int32_t>(m_reader->m_end - m_reader->m_cur) : -1;
}

// A set top bit means a positive difference, a clear one a negative. For s = 3, extra 5 gives 5
// and extra 2 gives 2 - 7 = -5. For a category 16 without extra bits the callers pass -32768,
// whose bit 15 is set, so it comes back unchanged; modulo 65536 it equals +32768.
int32_t VekBHJLosslessHaffmanDecoder::Difference(int32_t s, int32_t extra) {
  if (s == 0) return 0;
  if (s > 16) return -32768;
  const int32_t top = 1 << (s - 1);
  return (extra & top) ? extra : extra - ((1 << s) - 1);
}

// Indexes the table with the next L bits. Where the symbol has a value mask, code and extra bits
// lie in the same window and leave in one step: with L = 12, n = 3 and s = 4 the value sits 12 - 3
// - 4 = 5 bits above the window's low end. Otherwise the code goes first and GetBits fetches the
// rest.
int32_t VekBHJLosslessHaffmanDecoder::GetDCCode(const VekBHJHuffDTable* table, int32_t* extra) {
  VekBHJReadBitBuffer& br = m_bitReader;
  const int32_t L = table->m_maxLength;
  // Once a marker has been met the buffer is not refilled here; the lookup works on the bits still
  // held.
  if (br.m_bitCount < L && !br.m_marker) br.FillBuffer();
  const uint32_t look = br.m_bits >> (32 - L);
  const int32_t s = table->m_lookup[look];
  const int32_t n = table->m_codeLength[s];
  if (s <= 15 && table->m_valueMask[s] != 0) {
    *extra = static_cast<int32_t>((look >> (L - n - s)) & static_cast<uint32_t>(table->m_valueMask[s]));
    br.m_bits <<= n + s;
    br.m_bitCount -= n + s;
    return s;
  }
  br.m_bits <<= n;
  br.m_bitCount -= n;
  // Category 16 normally stands alone; with m_dngVer1 set, 16 extra bits follow it and are read
  // below.
  if (s > 15 && !(s == 16 && m_dngVer1)) {
    *extra = -32768;
    return s;
  }
  // The extra value is left untouched here, so callers set it to 0 beforehand.
  if (s == 0) return 0;
  *extra = static_cast<int32_t>(br.GetBits(s));
  return s;
}

// Component c owns buffers c and c + m_components: with three components, component 1 alternates
// between buffers 1 and 4. Four components fill all eight.
bool VekBHJLosslessHaffmanDecoder::SetUpLines(int32_t length) {
  m_components = m_info->componentCount < 4 ? m_info->componentCount : 4;
  m_lineLength = length > 0 ? length : 0;
  for (int32_t c = 0; c < m_components; ++c) {
    m_lineBuffers[c].assign(static_cast<size_t>(m_lineLength), 0);
    m_lineBuffers[c + m_components].assign(static_cast<size_t>(m_lineLength), 0);
    m_curLines[c] = m_lineBuffers[c].data();
    // A null previous line tells the predictors that no row above may be used.
    m_prevLines[c] = nullptr;
    m_pairIndex[c] = 0;
  }
  m_rowCount = 0;
  m_firstCall = false;
  const int32_t I = m_info->restartInterval;
  // With an interval of 100 the first one ends at MCU 99. With no restarts this becomes -1, which
  // RestartDue never compares because it tests the interval first.
  m_intervalEnd = I - 1;
  m_restartCount = 0;
  m_intervalBase = I;
  m_resetPredictor = true;
  return m_info->mcu.mcuRows > 0 && m_lineLength > 0;
}

void VekBHJLosslessHaffmanDecoder::SwapLines(bool keepPrevious) {
  for (int32_t c = 0; c < m_components; ++c) {
    // When a restart fell on the row's last MCU, the null that Restart stored must stay, or the
    // next row would predict across the restart.
    if (keepPrevious) m_prevLines[c] = m_curLines[c];
    m_pairIndex[c] ^= 1;
    m_curLines[c] = m_lineBuffers[c + m_pairIndex[c] * m_components].data();
  }
  ++m_rowCount;
}

// No restart marker follows the last MCU of the scan, hence the test against the total, formed in
// 64 bits.
bool VekBHJLosslessHaffmanDecoder::RestartDue(int32_t index) const {
  const int32_t I = m_info->restartInterval;
  const int64_t total = int64_t{m_info->mcu.mcusPerRow} * m_info->mcu.mcuRows;
  return I != 0 && index == m_intervalEnd && index + 1 != total;
}

// Flush has to come before ReadMarker, since the leftover bits belong to the finished interval.
// With I = 100, RST0 after MCU 99 gives index 0 * 100 + 100 - 1 = 99, the next end 199 and a
// return of 100. After RST7 (index 799) the base moves to 900, so the next RST0 gives 899.
int32_t VekBHJLosslessHaffmanDecoder::Restart(int32_t index) {
  const int32_t I = m_info->restartInterval;
  m_bitReader.Flush();
  m_resetPredictor = true;
  for (int32_t c = 0; c < m_components; ++c) m_prevLines[c] = nullptr;
  const int32_t marker = m_reader->ReadMarker();
  if (!LosslessIsRST(marker)) {
    // The marker is left with the reader as pending before the error goes out, so it is not lost
    // to whoever reads next.
    m_reader->m_pendingMarker = static_cast<uint8_t>(marker);
    VekBHRaiseMarker(marker);
  }
  const int32_t n = marker - kVekBHMarkerRST0;
  // Only the expected number sets the position; with another one the counted index stands.
  if (n == m_restartCount % 8) index = n * I + m_intervalBase - 1;
  ++m_restartCount;
  if (m_restartCount % 8 == 0) m_intervalBase = index + I + 1;
  m_intervalEnd = index + I;
  return index + 1;
}

// Each sample is its prediction plus a decoded difference, the components taking turns at every
// MCU. Samples are stored shifted left by the point transform, so neighbours are shifted back
// before they predict. The precision check comes first because it bounds the shift for the default
// prediction.
bool VekBHJLosslessHaffmanDecoder::ReadMCULine(int32_t** line0, int32_t** line1, int32_t** line2) {
  const int32_t P = m_info->precision;
  if (P < 2 || P > 16) return false;
  const int32_t R = m_info->mcu.mcusPerRow;
  if (m_firstCall) {
    if (!SetUpLines(R)) return false;
  } else if (m_rowCount >= m_info->mcu.mcuRows) {
    return false;
  }
  const int32_t Pt = m_pointTransform;
  const int32_t nf = m_components;
  // The index starts from the row number on each call; what Restart returns counts only to the end
  // of the row.
  int32_t index = m_rowCount * R;
  bool endedInterval = false;
  for (int32_t x = 0; x < R; ++x) {
    for (int32_t c = 0; c < nf; ++c) {
      int32_t extra = 0;
      const int32_t s = GetDCCode(m_tables[c], &extra);
      const int32_t d = Difference(s, extra);
      int32_t* cur = m_curLines[c];
      const int32_t* prev = m_prevLines[c];
      int32_t px;
      if (m_resetPredictor) {
        // Half the sample range: 2048 for 12 bits, 512 when two of them are removed by the point
        // transform.
        px = P - Pt - 1 >= 0 ? 1 << (P - Pt - 1) : 0;
      } else if (x == 0) {
        // The first column predicts from the sample above, whatever the scan's predictor is.
        px = prev ? prev[0] >> Pt : 0;
      } else if (!prev) {
        // With no usable row above, the left neighbour predicts, again whatever the predictor is.
        px = cur[x - 1] >> Pt;
      } else {
        const int32_t ra = cur[x - 1] >> Pt, rb = prev[x] >> Pt, rc = prev[x - 1] >> Pt;
        // With ra = 100, rb = 110 and rc = 104, predictor 4 gives 106, predictor 5 gives 103,
        // predictor 6 gives 108 and predictor 7 gives 105.
        switch (m_predictor) {
          case 1: px = ra; break;
          case 2: px = rb; break;
          case 3: px = rc; break;
          case 4: px = ra + rb - rc; break;
          case 5: px = ra + ((rb - rc) >> 1); break;
          case 6: px = rb + ((ra - rc) >> 1); break;
          case 7: px = (ra + rb) / 2; break;
          default: px = 0; break;
        }
      }
      // The sum wraps modulo 65536: a prediction of 10 with a difference of -20 becomes 65526.
      cur[x] = static_cast<int32_t>(static_cast<uint32_t>(((px & 0xFFFF) + d) & 0xFFFF) << Pt);
    }
    // Cleared only after all components of the MCU, since each of them starts from the default.
    m_resetPredictor = false;
    endedInterval = false;
    if (RestartDue(index)) {
      index = Restart(index);
      endedInterval = true;
    } else {
      ++index;
    }
  }
  if (line0) *line0 = m_curLines[0];
  if (line1) *line1 = nf > 1 ? m_curLines[1] : nullptr;
  if (line2) *line2 = nf > 2 ? m_curLines[2] : nullptr;
  SwapLines(!endedInterval);
  return true;
}

// The precision is checked apart so that a bad one answers false, while the false that ends the
// loop counts as success.
bool VekBHJLosslessHaffmanDecoder::ReadScan() {
  const int32_t P = m_info->precision;
  if (P < 2 || P > 16) return false;
  while (ReadMCULine(nullptr, nullptr, nullptr)) {
  }
  return true;
}

// Ignores the scan's predictor and point transform: the left neighbour predicts, and the first
// sample of a row takes the one above it.
bool VekBHJLosslessHaffmanDecoder::ReadMCULine4CR2(int32_t** line0, int32_t** line1) {
  const int32_t P = m_info->precision;
  if (P < 2 || P > 16) return false;
  const int32_t R = m_info->mcu.mcusPerRow;
  if (m_firstCall) {
    if (!SetUpLines(R)) return false;
  } else if (m_rowCount >= m_info->mcu.mcuRows) {
    return false;
  }
  const int32_t nf = m_components < 2 ? m_components : 2;
  for (int32_t c = 0; c < nf; ++c) {
    int32_t extra = 0;
    const int32_t s = GetDCCode(m_tables[c], &extra);
      const int32_t d = Difference(s, extra);
    const int32_t p0 = m_resetPredictor ? 1 << (P - 1) : (m_prevLines[c] ? m_prevLines[c][0] : 0);
    m_curLines[c][0] = (p0 + d) & 0xFFFF;
  }
  m_resetPredictor = false;
  int32_t index = m_rowCount * R + 1;
  for (int32_t x = 1; x < R; ++x) {
    for (int32_t c = 0; c < nf; ++c) {
      int32_t extra = 0;
      const int32_t s = GetDCCode(m_tables[c], &extra);
      const int32_t d = Difference(s, extra);
      m_curLines[c][x] = (m_curLines[c][x - 1] + d) & 0xFFFF;
    }
    index = RestartDue(index) ? Restart(index) : index + 1;
  }
  if (line0) *line0 = m_curLines[0];
  // A single-component frame hands out the same line twice, where ReadMCULine would give null.
  if (line1) *line1 = nf > 1 ? m_curLines[1] : m_curLines[0];
  SwapLines(!m_resetPredictor);
  return true;
}

// Lines are as long as the image is wide, and components with fewer samples per MCU are widened by
// repetition. With H = 2 and one Cb block, Cb is decoded for entry 2k and repeated at 2k + 1,
// where the next MCU finds it as its left neighbour.
bool VekBHJLosslessHaffmanDecoder::ReadMCULine4sRAW(int32_t** line0, int32_t** line1, int32_t** line2) {
  const int32_t P = m_info->precision;
  if (P < 2 || P > 16) return false;
  const int32_t X = m_info->width, R = m_info->mcu.mcusPerRow, H = m_info->mcu.mcuWidth;
  if (m_firstCall) {
    if (!SetUpLines(X)) return false;
  } else if (m_rowCount >= m_info->mcu.mcuRows) {
    return false;
  }
  if (m_components < 3) return false;
  int32_t index = m_rowCount * R;
  bool endedInterval = false;
  for (int32_t k = 0; k < R; ++k) {
    for (int32_t c = 0; c < 3; ++c) {
      int32_t last = 0;
      for (int32_t i = 0; i < H; ++i) {
        const int32_t e = k * H + i;
        if (i < m_info->mcu.compBlocks[c]) {
          int32_t extra = 0;
          const int32_t s = GetDCCode(m_tables[c], &extra);
      const int32_t d = Difference(s, extra);
          int32_t p;
          if (m_resetPredictor) p = i == 0 ? 1 << (P - 1) : last;
          else if (e > 0) p = e - 1 < X ? m_curLines[c][e - 1] : last;
          else p = m_prevLines[c] ? m_prevLines[c][0] : 0;
          last = (p + d) & 0xFFFF;
        }
        // Samples past the line's X entries (a width that is no multiple of the MCU) are
        // decoded but not stored.
        if (e < X) m_curLines[c][e] = last;
      }
    }
    m_resetPredictor = false;
    endedInterval = false;
    if (RestartDue(index)) {
      index = Restart(index);
      endedInterval = true;
    } else {
      ++index;
    }
  }
  if (line0) *line0 = m_curLines[0];
  if (line1) *line1 = m_curLines[1];
  if (line2) *line2 = m_curLines[2];
  SwapLines(!endedInterval);
  return true;
}

// New bytes go directly below the bits held: with 10 bits present the next byte is shifted by 14.
// The limit of 24 keeps a whole byte within the 32-bit word.
void VekBHJLosslessHaffmanDecoder::RawFill(bool oneByteAbove16) {
  VekBHJReadBitBuffer& br = m_bitReader;
  const int32_t bytes = (oneByteAbove16 && br.m_bitCount > 16) ? 1 : 2;
  for (int32_t i = 0; i < bytes && br.m_bitCount <= 24; ++i) {
    br.m_bits |= static_cast<uint32_t>(m_reader->ReadByteP()) << (24 - br.m_bitCount);
    br.m_bitCount += 8;
  }
}

uint32_t VekBHJLosslessHaffmanDecoder::RawBits(int32_t n) {
  // Also keeps the shift by 32 - n below the word size.
  if (n <= 0) return 0;
  VekBHJReadBitBuffer& br = m_bitReader;
  while (br.m_bitCount < n) RawFill(true);
  const uint32_t v = br.m_bits >> (32 - n);
  br.m_bits <<= n;
  br.m_bitCount -= n;
  return v;
}

// The raw counterpart of GetDCCode: it refills without regard to markers, and category 16 has no
// extra bits even when m_dngVer1 is set.
int32_t VekBHJLosslessHaffmanDecoder::RawDCCode(const VekBHJHuffDTable* table, int32_t* extra) {
  VekBHJReadBitBuffer& br = m_bitReader;
  const int32_t L = table->m_maxLength;
  while (br.m_bitCount < L) RawFill(true);
  const uint32_t look = br.m_bits >> (32 - L);
  const int32_t s = table->m_lookup[look];
  const int32_t n = table->m_codeLength[s];
  if (s <= 15 && table->m_valueMask[s] != 0) {
    *extra = static_cast<int32_t>((look >> (L - n - s)) & static_cast<uint32_t>(table->m_valueMask[s]));
    br.m_bits <<= n + s;
    br.m_bitCount -= n + s;
    return s;
  }
  br.m_bits <<= n;
  br.m_bitCount -= n;
  if (s > 15) {
    *extra = -32768;
    return s;
  }
  if (s == 0) return 0;
  *extra = static_cast<int32_t>(RawBits(s));
  return s;
}

// The two lines of a row lie one after the other in the data, not interleaved. Each sample
// predicts from the one two places to the left; the first two take the row above, or
// m_initialPredictor in the first row.
bool VekBHJLosslessHaffmanDecoder::ReadMCULine4Velmor(int32_t** line0, int32_t** line1) {
  const int32_t R = m_info->mcu.mcusPerRow;
  if (m_firstCall) {
    if (!SetUpLines(R)) return false;
  } else if (m_rowCount >= m_info->mcu.mcuRows) {
    return false;
  }
  for (int32_t c = 0; c < 2; ++c) {
    int32_t* cur = m_curLines[c];
    const int32_t* prev = m_prevLines[c];
    for (int32_t x = 0; x < R; ++x) {
      int32_t extra = 0;
      const int32_t s = RawDCCode(m_tables[c], &extra);
      const int32_t d = Difference(s, extra);
      int32_t p;
      if (x < 2) p = m_resetPredictor || !prev ? m_initialPredictor : prev[x];
      else p = cur[x - 2];
      cur[x] = (p + d) & 0xFFFF;
    }
  }
  if (line0) *line0 = m_curLines[0];
  if (line1) *line1 = m_curLines[1];
  m_resetPredictor = false;
  SwapLines(true);
  return true;
}

bool VekBHJLosslessHaffmanDecoder::ReadMCULine4Olympus(int32_t** line0, int32_t** line1) {
  const int32_t R = m_info->mcu.mcusPerRow;
  if (m_firstCall) {
    if (!SetUpLines(R)) return false;
  } else if (m_rowCount >= m_info->mcu.mcuRows) {
    return false;
  }
  VekBHJReadBitBuffer& br = m_bitReader;
  for (int32_t c = 0; c < 2; ++c) {
    int32_t* cur = m_curLines[c];
    const int32_t* prev = m_rowCount > 0 ? m_prevLines[c] : nullptr;
    // Even and odd columns adapt separately, and both states start afresh on every line.
    OlympusState states[2];
    for (int32_t x = 0; x < R; ++x) {
      OlympusState& s = states[x & 1];
      int32_t a, nbits;
      // Chooses the least number of low bits, which the loop below widens to suit the last
      // magnitude. With carry0 = 300 and a = 2, nbits grows from 4 to 7, because 300 >> 9 is the
      // first shift to give 0.
      if (s.counter > 2) {
        a = 0;
        nbits = 2;
      } else {
        a = 2;
        nbits = 4;
      }
      while (nbits < 16 && ((s.carry0 & 0xFFFF) >> (a + nbits)) != 0) ++nbits;
      if (br.m_bitCount <= 0) RawFill(false);
      const int32_t sign = RawBits(1) ? -1 : 0;
      if (br.m_bitCount < 2) RawFill(false);
      const int32_t low = static_cast<int32_t>(RawBits(2));
      while (br.m_bitCount <= 15) RawFill(false);
      const uint32_t look = br.m_bits >> 20;
      // The zeros before the first one bit of the 12 bits looked at (12 for none).
      const int32_t z = std::countl_zero(static_cast<uint16_t>(look)) - 4;
      int32_t high;
      // Twelve zeros are an escape: the high part is then read directly and its last bit dropped.
      // For nbits = 7, nine bits are read and eight kept.
      if (z == 12) {
        br.m_bits <<= 12;
        br.m_bitCount -= 12;
        high = static_cast<int32_t>(RawBits(16 - nbits) >> 1);
      } else {
        // The one bit that ends the zeros is consumed too. Three zeros, nbits = 7 and low bits 20
        // give the value 3 * 128 + 20 = 404.
        br.m_bits <<= z + 1;
        br.m_bitCount -= z + 1;
        high = z;
      }
      const int32_t value = static_cast<int32_t>((static_cast<uint32_t>(high) << nbits) | RawBits(nbits));
      // A set sign turns value into -value - 1, so 404 becomes -405 and zero has no second coding.
      // carry1 adds the column's running bias.
      const int32_t delta0 = (value ^ sign) + s.carry1;
      s.carry1 = (s.carry1 + 3 * delta0) >> 5;
      s.carry0 = value;
      // Counts values of at most 16 in a row; from three on, the shorter minimum width is used.
      s.counter = value > 16 ? 0 : s.counter + 1;
      int32_t p;
      if (!prev) {
        p = x < 2 ? 0 : cur[x - 2];
      } else if (x < 2) {
        p = prev[x];
      } else {
        const int32_t L = cur[x - 2], U = prev[x], C = prev[x - 2];
        // When C lies strictly between L and U the samples form a slope: 100, 120, 130 (L, C, U)
        // average to 115, while 100, 150, 220 give 100 + 220 - 150 = 170. Otherwise the neighbour
        // that differs more from C is taken.
        if ((L < C && C < U) || (U < C && C < L)) {
          p = (std::abs(L - C) <= 32 && std::abs(U - C) <= 32) ? (L + U) >> 1 : L + U - C;
        } else {
          p = std::abs(L - C) > std::abs(U - C) ? L : U;
        }
      }
      // The two low bits were sent uncoded and fill the place freed by the shift: a delta0 of -405
      // with low = 1 adds -1619. Unlike in the other layouts, the sum is not cut to 16 bits.
      cur[x] = static_cast<int32_t>(static_cast<uint32_t>(p) + ((static_cast<uint32_t>(delta0) << 2) | low));
    }
  }
  if (line0) *line0 = m_curLines[0];
  if (line1) *line1 = m_curLines[1];
  SwapLines(true);
  return true;
}

/*
 * Decodes a baseline JPEG scan and hands it out line by line from a ring that holds the output of
 * one MCU row. Configure2 picks the layout, checks it against the MCU and allocates the ring, and
 * must succeed before GetLine is called. GetLine goes through m_getLine to ProduceLine, which
 * decodes the next MCU row when the ring is back at its first line and otherwise only steps on. A
 * returned pointer therefore holds its line only until the next row is decoded.
 */
#include <cstring>

#include "VekBHJYCbCrLineDecoder.h"

VekBHJYCbCrLineDecoder::~VekBHJYCbCrLineDecoder() {
  m_ring.DeleteFunc();
  if (m_ownsCompToRGB) delete m_pCompToRGB;
}

bool VekBHJYCbCrLineDecoder::Configure2(VekBHJReadBuffer* input, const SCANINFO* scan, VEKBHJPEGINFO* info,
                                        const VekBHJHuffDTable* dcTables, const VekBHJHuffDTable* acTables,
                                        int32_t depth, int32_t scale, bool acceptUnmarked) {
  m_layout = -1;
  const VEKBHJCOMPONENT* comp = info->components;
  if (info->colorKind == kVekBHColorGray && info->componentCount == 1) {
    m_layout = kMono;
    m_getLine = &VekBHJYCbCrLineDecoder::GetLineMono;
  } else if (info->componentCount == 3 && (info->colorKind == kVekBHColorYCbCr || acceptUnmarked) &&
             comp[0].hDivisor == 1 && comp[0].vDivisor == 1) {
    const int32_t h1 = comp[1].hDivisor, v1 = comp[1].vDivisor, h2 = comp[2].hDivisor, v2 = comp[2].vDivisor;
    if (h1 == 2 && v1 == 1 && h2 == 2 && v2 == 1) {
      if (info->mcu.blocks != 4) return false;
      m_layout = k422H;
      m_getLine = &VekBHJYCbCrLineDecoder::GetLine422;
    } else if (h1 == 1 && v1 == 2 && h2 == 1 && v2 == 2) {
      if (info->mcu.blocks != 4) return false;
      m_layout = k422V;
      m_getLine = &VekBHJYCbCrLineDecoder::GetLine422;
    } else if (h1 == 2 && v1 == 2 && h2 == 2 && v2 == 2) {
      m_layout = k411;
      m_getLine = &VekBHJYCbCrLineDecoder::GetLine411;
    } else if (h1 == 1 && v1 == 1 && h2 == 1 && v2 == 1) {
      m_layout = k444;
      m_getLine = &VekBHJYCbCrLineDecoder::GetLine444;
    }
  }
  // The MCU must hold exactly the blocks the layout decodes.
  if (m_layout == -1 || info->mcu.blocks != LayoutBlocks()) return false;
  if (!SelectDecoder(&scale, &depth)) return false;
  bool ok = false;
  int32_t pw = 0, ph = 0;
  if (ConfigureInternal1(info, scan, dcTables, acTables) && ConfigureInternal2(info, scale, &pw, &ph)) {
    m_lineLength = m_outWidth * 3;
    m_ringLines = m_mcuOutHeight;
    // Masking stands in for a modulo, so the line count must be a power of two; with a single line
    // the mask is 0 and each call decodes a row.
    m_ringMask = m_ringLines - 1;
    // Three bytes a pixel, rounded up to a multiple of four: a pw of 50 gives 153 & ~3 = 152.
    m_pitch = (3 * pw + 3) & ~3;
    const int64_t bytes = int64_t{m_pitch} * m_ringLines;
    // The product is formed in 64 bits and capped below 2^30, so the cast to int32_t cannot lose
    // bits.
    if (bytes > 0 && bytes < (int64_t{1} << 30) && m_ring.Alloc(static_cast<int32_t>(bytes), 1)) {
      m_lineBytes = m_pitch;
      SelectYCbCr2BGR_DIB(info, scale, nullptr);
      m_linesOut = 0;
      m_firstCall = true;
      ok = m_convert != nullptr && (scale != 8 || m_dcRows[0].GetCount() == info->mcu.mcusPerRow);
    }
  }
  ConfigureInternal3(input, info, scan, nullptr, false, ok);
  return ok;
}

uint8_t* VekBHJYCbCrLineDecoder::GetLineAddress(int32_t line) const {
  if (m_ring.GetPtr()) return m_ring.GetPtr() + static_cast<size_t>(line & m_ringMask) * m_pitch;
  return VekBHJYCbCr422Decoder::GetLineAddress(line);
}

uint8_t* VekBHJYCbCrLineDecoder::GetLine(uint8_t* dst) {
  if (!m_getLine || !m_info) return nullptr;
  uint8_t* line = (this->*m_getLine)();
  if (line && dst) std::memcpy(dst, line, static_cast<size_t>(m_lineLength));
  return line;
}

uint8_t* VekBHJYCbCrLineDecoder::ProduceLine() {
  const int32_t I = m_info->restartInterval;
  if (m_firstCall) {
    m_dueRestart = I - 1;
    m_restartsSeen = 0;
    m_groupBase = I;
    // The new converter is built before the old one is deleted, so an exception here leaves
    // m_pCompToRGB valid for the destructor.
    VekBHJCompToRGB* made = new VekBHJCompToRGB(m_info);
    if (m_ownsCompToRGB) delete m_pCompToRGB;
    m_pCompToRGB = made;
    m_ownsCompToRGB = true;
    m_rowsDecoded = 0;
    m_runningIndex = 0;
    m_firstCall = false;
  }
  uint8_t* address = GetLineAddress(m_linesOut);
  if (address == m_ring.GetPtr()) {
    if (m_rowsDecoded >= m_info->mcu.mcuRows) return nullptr;
    const int32_t C = m_info->mcu.mcusPerRow;
    const int32_t last = C * m_info->mcu.mcuRows - 1;
    for (int32_t j = 0; j < C; ++j) {
      DecodeMCU();
      (this->*m_convert)(j, m_rowsDecoded);
      // No marker is looked for after the last MCU of the image, even when an interval ends there.
      if (I != 0 && m_runningIndex == m_dueRestart && m_runningIndex != last) {
        const int32_t code = ReadMarker();
        if (code < kVekBHMarkerRST0 || code > kVekBHMarkerRST7) {
          UnreadMarker(static_cast<uint8_t>(code));
          VekBHRaiseMarker(code);
        }
        Flush();
        const int32_t n = code - kVekBHMarkerRST0;
        if (n == m_restartsSeen % 8) {
          m_dcPred[0] = m_dcPred[1] = m_dcPred[2] = 0;
          // With I = 4 the first marker is due at index 3 and RST0 gives 0 * 4 + 4 - 1 = 3, so a
          // stream in step keeps its index.
          m_runningIndex = n * I + m_groupBase - 1;
        }
        // RST numbers repeat after eight, so the base moves on: with I = 4, RST7 leaves the index
        // at 31 and the base becomes 36, which puts the next RST0 at 35.
        if (m_restartsSeen % 8 == 7) m_groupBase = m_runningIndex + I + 1;
        ++m_restartsSeen;
        m_dueRestart = m_runningIndex + I;
      }
      ++m_runningIndex;
    }
    ++m_rowsDecoded;
  }
  ++m_linesOut;
  return address;
}

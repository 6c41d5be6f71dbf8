#include "VekBHJLossLessEncoder.h"

#include <cstring>

#include "VekBHJHuffEncoder.h"

const uint16_t* VekBHJLossLessEncoder::GetLineData(int32_t line) {
  VekZBuffer<uint16_t>& buffer = m_lines[m_currentLine];
  if (!buffer.GetPtr() || m_reader.GetLineData(line, buffer.GetPtr()) != 0) return nullptr;
  m_currentLine ^= 1;
  return buffer.GetPtr();
}

template <class Visit>
bool VekBHJLossLessEncoder::Walk(Visit visit) {
  const int32_t X = m_info.width, Y = m_info.height, nf = m_info.componentCount;
  const int32_t first = 1 << (m_info.precision - 1);
  m_currentLine = 0;
  const uint16_t* prev = nullptr;
  for (int32_t y = 0; y < Y; ++y) {
    const uint16_t* line = GetLineData(y);
    if (!line) return false;
    for (int32_t x = 0; x < X; ++x) {
      for (int32_t c = 0; c < nf; ++c) {
        const int32_t predicted = x > 0 ? line[(x - 1) * nf + c] : (prev ? prev[c] : first);
        visit(c, static_cast<int16_t>(static_cast<uint16_t>(line[x * nf + c] - predicted)));
      }
    }
    prev = line;
  }
  return true;
}

bool VekBHJLossLessEncoder::MakeHuffmanTable() {
  VekBHJHuffmanCollector collectors[4];
  const int32_t nf = m_info.componentCount;
  for (int32_t c = 0; c < nf; ++c) collectors[c].Configure(&m_info.scans[0]);
  if (!Walk([&](int32_t c, int16_t diff) { collectors[c].CountLossless(diff); })) return false;
  for (int32_t c = 0; c < nf; ++c) collectors[c].CreateTable(m_info.dcTables[c]);
  return true;
}

bool VekBHJLossLessEncoder::WriteLosslessJpeg(EECODE_TYPE type) {
  m_encodeType = type;
  if (type != kEncodeThreeSamples && type != kEncodePairs) return false;
  m_reader.GetImageInfo(&m_info);
  const int32_t nf = m_info.componentCount;
  if (nf != (type == kEncodeThreeSamples ? 3 : 2) || m_info.width <= 0 || m_info.height <= 0 ||
      m_info.width > 65535 || m_info.height > 65535 || m_info.precision < 2 || m_info.precision > 16) {
    return false;
  }
  m_info.scanCount = 1;
  m_info.mcu.blocks = nf;
  m_info.mcu.mcusPerRow = m_info.width;
  m_info.mcu.mcuRows = m_info.height;
  m_info.scans[0].ss = 1;
  m_info.scans[0].se = 63;
  m_info.scans[0].components = -1;
  m_info.dcTableCount = nf;
  const int32_t samples = m_info.width * nf;
  if (!m_lines[0].NewFunc(samples, 1) || !m_lines[1].NewFunc(samples, 1)) return false;
  for (int32_t c = 0; c < nf; ++c) {
    m_info.components[c].hDivisor = m_info.components[c].vDivisor = 1;
    m_info.components[c].dcTable = c;
    m_info.mcu.compH[c] = m_info.mcu.compV[c] = 1;
  }
  if (!MakeHuffmanTable()) return false;
  m_staging.SetOutput(this);
  VekBHJHuffCTable tables[4];
  for (int32_t c = 0; c < nf; ++c) {
    if (!tables[c].Expand(m_info.dcTables[c])) return false;
  }
  WriteSOI();
  WriteSOF(kVekBHMarkerSOF3);
  for (int32_t c = 0; c < nf; ++c) WriteDHT(c, m_info.dcTables[c], 0);
  WriteSOS(0, true);
  VekBHJWriteBitBuffer bits(&m_staging);
  VekBHJHuffmanEncoder encoders[4];
  for (int32_t c = 0; c < nf; ++c) encoders[c].Configure(&bits, &m_info.scans[0], &tables[c]);
  if (!Walk([&](int32_t c, int16_t diff) { encoders[c].EncodeLossless(diff); })) {
    m_staging.Flush();
    return false;
  }
  bits.Flush();
  WriteEOI();
  m_staging.Flush();
  return true;
}

/*
 * Writes lossless JPEG streams (SOF3) in two passes over the same input: the first counts
 * difference categories and makes one Huffman table per component, the second encodes the
 * differences with those tables. Both passes have to produce the same differences, because a
 * category that was not counted may have no code. The input is either image lines pulled from
 * m_reader or pixel-copy records, which are stored as a four-component frame behind a signed APP0
 * segment. m_info is filled first and then shared by the table building, the marker writers and
 * the encoders.
 */
#include "VekBHJLossLessEncoder.h"

#include <cstring>

#include "VekBHJCopyPen.h"
#include "VekBHJHuffEncoder.h"

// The two buffers take turns, so the line returned by the previous call stays intact during this
// one; Walk predicts from it. Null means an unallocated buffer or a reader error, and the turn is
// then not passed on.
const uint16_t* VekBHJLossLessEncoder::GetLineData(int32_t line) {
  VekZBuffer<uint16_t>& buffer = m_lines[m_currentLine];
  if (!buffer.GetPtr() || m_reader.GetLineData(line, buffer.GetPtr()) != 0) return nullptr;
  m_currentLine ^= 1;
  return buffer.GetPtr();
}

// Hands visit each sample's difference from its prediction, row by row with the components
// interleaved. The prediction is the left neighbour, in the first column the sample above, and for
// the very first pixel half the range (8192 at 14 bits). Differences wrap modulo 65536: 0 after
// 65535 gives 1, not -65535.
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

// The counting pass. It needs m_info and both line buffers set up, and reads the whole image once
// through m_reader.
bool VekBHJLossLessEncoder::MakeHuffmanTable() {
  VekBHJHuffmanCollector collectors[4];
  const int32_t nf = m_info.componentCount;
  for (int32_t c = 0; c < nf; ++c) collectors[c].Configure(&m_info.scans[0]);
  if (!Walk([&](int32_t c, int16_t diff) { collectors[c].CountLossless(diff); })) return false;
  for (int32_t c = 0; c < nf; ++c) collectors[c].CreateTable(m_info.dcTables[c]);
  return true;
}

// Opens no storage itself, unlike WriteCopyPenStream, so the output has to be open already. The
// size limit is that of the 16-bit fields in the frame header. Checks, counting and table
// expansion come before the first marker, so a failure there leaves no partial stream.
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
  // In a lossless scan this field is the predictor number, and 1 means the left neighbour, as Walk
  // uses. The two must change together.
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
    // Emptied on failure too, so bytes of the broken stream are not held over; that stream ends
    // without EOI.
    m_staging.Flush();
    return false;
  }
  // The bit buffer writes into the staging buffer, so it is flushed first, which also puts the
  // last partial byte ahead of EOI.
  bits.Flush();
  WriteEOI();
  m_staging.Flush();
  return true;
}

// ---------------------------------------------------------------------------------------
// Copy-pen data.

namespace {

// 17 counts the terminating zero; the payloads copy only the 16 characters.
const char kCopyPenSignature[17] = "VEK PixelCopyElm";

// Most significant byte first: 0x00012345 is stored as 00 01 23 45.
void CopyPenPut32(std::vector<uint8_t>& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

// The counting pass for copy-pen records. It starts from a fresh state and uses the same walk and
// coding as WriteCopyPenStream, so both see the same differences. Input without records leaves
// each of the four tables with category 0 alone.
template <class Input>
bool CopyPenCount(const Input& input, VekBHJHuffmanCollector* collectors, std::vector<uint16_t>* counts,
                  int64_t* records) {
  VekBHJCopyPenState state;
  *records = 0;
  const bool ok = VekBHJCopyPenWalk(
      input,
      [&](int32_t x, int32_t y, int32_t m, auto source) {
        ++*records;
        VekBHJCopyPenCode(state, x, y, m, source, [&](int32_t t, int16_t d) { collectors[t].CountLossless(d); });
      },
      counts);
  // A table needs a symbol: kinds that never occur get category 0.
  for (int32_t t = 0; t < 4; ++t) {
    bool any = false;
    for (int32_t s = 0; s < 17; ++s) any = any || collectors[t].m_dcCount[s] != 0;
    if (!any) collectors[t].m_dcCount[0] = 1;
  }
  return ok;
}

}  // namespace

// Width and height hold the record count, not a picture size: 200000 records give height 3 and
// width 3392, as 3 x 65536 + 3392 = 200000. m_info is reset as a whole, so this must run before
// the Huffman tables are made.
void VekBHJLossLessEncoder::SetUpCopyPenInfo(int64_t records) {
  m_info = VEKBHJPEGINFO{};
  m_info.precision = 16;
  m_info.componentCount = 4;
  m_info.width = static_cast<int32_t>(records % 65536);
  m_info.height = static_cast<int32_t>(records / 65536);
  m_info.scanCount = 1;
  m_info.mcu.blocks = 4;
  m_info.mcu.mcusPerRow = m_info.width;
  m_info.mcu.mcuRows = m_info.height;
  m_info.scans[0].ss = 1;
  m_info.scans[0].se = 1;
  m_info.scans[0].components = -1;
  m_info.dcTableCount = 4;
  for (int32_t c = 0; c < 4; ++c) {
    m_info.components[c].id = c + 1;
    m_info.components[c].dcTable = c;
    m_info.components[c].hDivisor = m_info.components[c].vDivisor = 1;
    m_info.mcu.compH[c] = m_info.mcu.compV[c] = 1;
  }
}

bool VekBHJLossLessEncoder::MakeHuffmanTable4PixelCopyElm(const VekZPixelCopyElmList& list) {
  VekBHJHuffmanCollector collectors[4];
  int64_t records = 0;
  if (!CopyPenCount(list, collectors, nullptr, &records)) return false;
  for (int32_t c = 0; c < 4; ++c) collectors[c].CreateTable(m_info.dcTables[c]);
  return true;
}

// Also fills m_blockCounts, which the caller then puts into the payload.
bool VekBHJLossLessEncoder::MakeHuffmanTable4PixelCopyElm(const VekZPixelCopyMgr::VekZPixelCopyFastAccess& table) {
  VekBHJHuffmanCollector collectors[4];
  int64_t records = 0;
  if (!CopyPenCount(table, collectors, &m_blockCounts, &records)) return false;
  // The stream states the table's record count: the records walked must be that many.
  if (records != table.m_ElmRecords) return false;
  for (int32_t c = 0; c < 4; ++c) collectors[c].CreateTable(m_info.dcTables[c]);
  return true;
}

template <class Input>
bool VekBHJLossLessEncoder::WriteCopyPenStream(const Input& input, VekZStorage* storage,
                                               const std::vector<uint8_t>& payload) {
  // The segment length is a 16-bit field that counts its own two bytes, so a payload may have at
  // most 65533. Testing this before Open leaves the storage untouched on refusal.
  if (payload.size() + 2 > 65535 || !Open(storage)) return false;
  m_staging.SetOutput(this);
  VekBHJHuffCTable tables[4];
  for (int32_t c = 0; c < 4; ++c) {
    if (!tables[c].Expand(m_info.dcTables[c])) return false;
  }
  WriteSOI();
  PutMarker(kVekBHMarkerAPP0);
  Put2Bytes(static_cast<int32_t>(payload.size()) + 2);
  for (uint8_t b : payload) PutByte(b);
  WriteSOF(kVekBHMarkerSOF3);
  for (int32_t c = 0; c < 4; ++c) WriteDHT(c, m_info.dcTables[c], 0);
  WriteSOS(0, true);
  VekBHJWriteBitBuffer bits(&m_staging);
  VekBHJHuffmanEncoder encoders[4];
  for (int32_t c = 0; c < 4; ++c) encoders[c].Configure(&bits, &m_info.scans[0], &tables[c]);
  VekBHJCopyPenState state;
  const bool ok = VekBHJCopyPenWalk(
      input,
      [&](int32_t x, int32_t y, int32_t m, auto source) {
        VekBHJCopyPenCode(state, x, y, m, source, [&](int32_t t, int16_t d) { encoders[t].EncodeLossless(d); });
      },
      nullptr);
  if (!ok) {
    m_staging.Flush();
    return false;
  }
  bits.Flush();
  WriteEOI();
  m_staging.Flush();
  return true;
}

bool VekBHJLossLessEncoder::WritePixelCopyElm(const VekZPixelCopyElmList& list, VekZStorage* storage) {
  SetUpCopyPenInfo(list.GetNum());
  if (!MakeHuffmanTable4PixelCopyElm(list)) return false;
  const std::vector<uint8_t> payload(kCopyPenSignature, kCopyPenSignature + 16);
  return WriteCopyPenStream(list, storage, payload);
}

bool VekBHJLossLessEncoder::WritePixelCopyElm(const VekZPixelCopyMgr::VekZPixelCopyFastAccess& table,
                                              VekZStorage* storage) {
  if (table.m_ElmRecords < 0) return false;
  SetUpCopyPenInfo(table.m_ElmRecords);
  m_blockCounts.clear();
  if (!MakeHuffmanTable4PixelCopyElm(table)) return false;
  // APP0 precedes the coded data, so the block counts must already be known from the counting
  // pass. With 28 fixed bytes and 2 per count, up to 32752 counts fit in the segment.
  std::vector<uint8_t> payload(kCopyPenSignature, kCopyPenSignature + 16);
  CopyPenPut32(payload, static_cast<uint32_t>(table.GetStreamSize()));
  CopyPenPut32(payload, static_cast<uint32_t>(m_blockCounts.size()));
  payload.push_back(static_cast<uint8_t>(table.m_Columns >> 8));
  payload.push_back(static_cast<uint8_t>(table.m_Columns));
  payload.push_back(static_cast<uint8_t>(table.m_Rows >> 8));
  payload.push_back(static_cast<uint8_t>(table.m_Rows));
  for (uint16_t c : m_blockCounts) {
    payload.push_back(static_cast<uint8_t>(c >> 8));
    payload.push_back(static_cast<uint8_t>(c));
  }
  return WriteCopyPenStream(table, storage, payload);
}

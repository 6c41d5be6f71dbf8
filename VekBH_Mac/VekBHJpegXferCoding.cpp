// The lossless transcoder's geometry (output frame, MCU mapping, block order, block turns,
// transposed quantisation tables) and its output coding (statistics pass, table, frame,
// restart and scan segments, the writing pass).
#include <cstring>

#include "VekBHJpegWriteStorage.h"
#include "VekBHJpegXfer.h"
#include "VekBHXfer.h"

namespace {

// Natural position to zigzag position.
struct XferCodingNaturalToZigzag {
  int32_t v[64];
  constexpr XferCodingNaturalToZigzag() : v() {
    // Inverts VekBHJZigzag: its entry 2 is natural position 8, so v[8] becomes 2.
    for (int32_t i = 0; i < 64; ++i) v[VekBHJZigzag[i]] = i;
  }
};
constexpr XferCodingNaturalToZigzag kXferNaturalToZigzag;

inline bool XferCodingTransposes(int32_t type) {
  return type == VekBHJpegXferBase::kXferRotate90 || type == VekBHJpegXferBase::kXferRotate270;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Geometry.

void VekBHJpegXferBase::CreateRotatedSOF(VEKBHJPEGINFO& out, VEKBHXFERTYPE type) const {
  const VEKBHJPEGINFO& in = m_sourceInfo;
  std::memcpy(static_cast<void*>(&out), &in, sizeof out);
  const int32_t Mw = 8 * in.mcu.mcuWidth, Mh = 8 * in.mcu.mcuHeight;
  if (XferCodingTransposes(type)) {
    for (int32_t k = 0; k < 4; ++k) {
      const int32_t d = out.components[k].hDivisor;
      out.components[k].hDivisor = out.components[k].vDivisor;
      out.components[k].vDivisor = d;
      const int32_t f = out.mcu.compH[k];
      out.mcu.compH[k] = out.mcu.compV[k];
      out.mcu.compV[k] = f;
    }
    const int32_t w = out.mcu.mcuWidth;
    out.mcu.mcuWidth = out.mcu.mcuHeight;
    out.mcu.mcuHeight = w;
  }
  // A turn would carry a partial last row or column of MCUs to the left or top edge, where a JPEG
  // frame cannot hold one, so that source side is cut to whole MCUs. At 90 degrees a 100 x 50
  // source with 16 x 16 MCUs becomes 48 wide and 100 high, 3 MCUs by 7. A cut side shorter than
  // one MCU becomes 0, which leaves no MCUs to code.
  if (Mw > 0 && Mh > 0) {
    switch (type) {
      case kXferRotate90:
        out.width = in.height / Mh * Mh;
        out.height = in.width;
        break;
      case kXferRotate180:
        out.width = in.width / Mw * Mw;
        out.height = in.height / Mh * Mh;
        break;
      case kXferRotate270:
        out.width = in.height;
        out.height = in.width / Mw * Mw;
        break;
      default:
        break;
    }
  }
  const int32_t ow = 8 * out.mcu.mcuWidth, oh = 8 * out.mcu.mcuHeight;
  if (ow > 0 && oh > 0) {
    out.mcu.mcusPerRow = (out.width + ow - 1) / ow;
    out.mcu.mcuRows = (out.height + oh - 1) / oh;
  }
  int32_t hMax = 0, vMax = 0;
  for (int32_t k = 0; k < out.componentCount && k < 4; ++k) {
    if (out.mcu.compH[k] > hMax) hMax = out.mcu.compH[k];
    if (out.mcu.compV[k] > vMax) vMax = out.mcu.compV[k];
  }
  out.mcu.mcuWidth = hMax;
  out.mcu.mcuHeight = vMax;
  // With 0 here WriteDRI writes nothing and both coding passes skip their restart branches.
  out.restartInterval = 0;
}

int32_t VekBHJpegXferBase::GetRotatedIndex(int32_t p) const {
  const int32_t e = m_outputInfo.mcu.mcusPerRow, R = m_outputInfo.mcu.mcuRows;
  const int32_t C = m_sourceInfo.mcu.mcusPerRow;
  if (m_xferType == kXferScramble) {
    // A position outside the table, or a run without a table, maps to itself.
    return (m_xferTable && p >= 0 && p < m_xferTable->m_size) ? m_xferTable->m_items[p] : p;
  }
  if (e <= 0) return p;
  const int32_t row = p / e, col = p % e;
  switch (m_xferType) {
    case kXferRotate90:
      // Output columns climb the source rows from the last whole one, and output rows follow its
      // columns. With e = 3 and C = 7, output MCU 0 is source MCU 14 and output MCU 4 (row 1,
      // column 1) is source MCU 8.
      return (e - 1 - col) * C + row;
    case kXferRotate180:
      return (R - 1 - row) * C + (e - 1 - col);
    case kXferRotate270:
      return col * C + (R - 1 - row);
    default:
      return p;
  }
}

int32_t VekBHJpegXferBase::OutputMcuCount() const {
  // Scrambling permutes the whole source grid, partial edge MCUs included; the other types walk
  // the output frame's grid, which a rotation may have cut.
  if (m_xferType == kXferScramble) return m_sourceInfo.mcu.mcusPerRow * m_sourceInfo.mcu.mcuRows;
  return GetRotatedMcuCount();
}

// Each component's blocks are placed where the turn carries them inside the MCU. With
// source factors h x v, output block (ox, oy) of the turned component comes from source
// block: 90 degrees (oy, v - 1 - ox), 180 (h - 1 - ox, v - 1 - oy), 270 (h - 1 - oy, ox).
// For the usual layouts this is: a 2 x 2 luminance c a d b (90) or b d a c (270), a pair
// kept or swapped by its direction, the reverse order under 180.
bool VekBHJpegXferBase::PrepareMCU(const MCUINFO* mcu, int32_t index, int16_t** blocks) {
  m_coefBuffer->PrepareMCU(mcu, index, blocks);
  if (m_xferType != kXferRotate90 && m_xferType != kXferRotate180 && m_xferType != kXferRotate270) return true;
  const VEKBHJPEGINFO& in = m_sourceInfo;
  int16_t* source[kMaxBlocksPerMCU];
  // The pointers are rearranged in place, so their source order has to be kept aside. mcu->blocks
  // must not exceed kMaxBlocksPerMCU, or the copy overruns the array.
  std::memcpy(source, blocks, sizeof(int16_t*) * static_cast<size_t>(mcu->blocks));
  int32_t base = 0;
  for (int32_t c = 0; c < in.componentCount && c < 4; ++c) {
    const int32_t h = mcu->compH[c], v = mcu->compV[c];
    if (h * v > 1) {
      // After a quarter turn the component is v blocks wide and h high, so output positions step
      // by ow but source positions by h. With h = 2 and v = 1 at 270 degrees, output block (0, 0)
      // comes from (1, 0) and (0, 1) from (0, 0).
      const int32_t ow = m_xferType == kXferRotate180 ? h : v;
      const int32_t oh = m_xferType == kXferRotate180 ? v : h;
      for (int32_t oy = 0; oy < oh; ++oy) {
        for (int32_t ox = 0; ox < ow; ++ox) {
          int32_t sx, sy;
          if (m_xferType == kXferRotate90) {
            sx = oy;
            sy = v - 1 - ox;
          } else if (m_xferType == kXferRotate180) {
            sx = h - 1 - ox;
            sy = v - 1 - oy;
          } else {
            sx = h - 1 - oy;
            sy = ox;
          }
          blocks[base + oy * ow + ox] = source[base + sy * h + sx];
        }
      }
    }
    base += h * v;
  }
  return true;
}

void VekBHJpegXferBase::RotateBlock(int16_t* block) const {
  switch (m_xferType) {
    case kXferRotate90:
      VekBHXferTable::XferBlockData(block, 1);
      break;
    case kXferRotate180:
      VekBHXferTable::XferBlockData(block, 2);
      break;
    case kXferRotate270:
      VekBHXferTable::XferBlockData(block, 3);
      break;
    default:
      break;
  }
}

// Tables of 8-bit (65 bytes with their Pq/Tq byte) and of 16-bit values (129 bytes) are
// transposed alike; a payload that is not a whole number of tables is refused before
// anything is written.
bool VekBHJpegXferBase::WriteRotatedDQT(VekBHJReadMarker& seg) {
  const uint8_t* data = seg.m_data;
  const int32_t L = static_cast<int32_t>(seg.m_end - seg.m_data);
  // This round only checks, with or without an output, so that the writing loop can index the
  // payload without further tests.
  for (int32_t at = 0; at < L;) {
    const int32_t pq = data[at] >> 4;
    if (pq > 1) VekBHRaiseError(kVekBHErrTableClass);
    at += 1 + 64 * (pq + 1);
    if (at > L) VekBHRaiseError(kVekBHErrSegmentShort);
  }
  if (!m_output) return true;
  PutByte(0xFF);
  PutByte(kVekBHMarkerDQT);
  Put2Bytes(L + 2);
  for (int32_t at = 0; at < L;) {
    const int32_t pq = data[at] >> 4, size = pq + 1;
    PutByte(data[at]);
    const uint8_t* values = data + at + 1;
    for (int32_t z = 0; z < 64; ++z) {
      // A quarter turn moves the coefficient at row c, column r to row r, column c, and its
      // quantiser step has to move with it, or a decoder would scale it wrongly. For z = 1 the
      // natural position is 1; its source is natural position 8, stored at zigzag 2, so entries 1
      // and 2 change places.
      const int32_t natural = VekBHJZigzag[z];
      const int32_t r = natural >> 3, c = natural & 7;
      const uint8_t* from = values + size * kXferNaturalToZigzag.v[8 * c + r];
      for (int32_t b = 0; b < size; ++b) PutByte(from[b]);
    }
    at += 1 + 64 * size;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Output coding.

void VekBHJpegXferBase::MakeHuffmanTable() {
  // This is the first of two passes over the MCUs. It turns the blocks in place in the coefficient
  // store while counting their symbols, and WriteScan codes them as they then lie. It has to run
  // once, before WriteScan: a second run would turn the blocks again.
  const VEKBHJPEGINFO& in = m_sourceInfo;
  VEKBHJPEGINFO& out = m_outputInfo;
  out.scanCount = in.scanCount;
  out.quantTableCount = in.quantTableCount;
  out.dcTableCount = in.dcTableCount;
  out.acTableCount = in.acTableCount;
  std::memcpy(out.scans, in.scans, sizeof out.scans);
  for (int32_t k = 0; k < 4; ++k) {
    out.components[k].id = in.components[k].id;
    out.components[k].dcTable = in.components[k].dcTable;
    out.components[k].acTable = in.components[k].acTable;
    out.components[k].quantTable = in.components[k].quantTable;
  }
  VekBHJHuffmanCollector collectors[4];
  VekBHJHuffmanCollector::VekBHWork work[4];
  const int32_t nf = in.componentCount;
  const int32_t tables = out.dcTableCount < 4 ? out.dcTableCount : 4;
  // Each component counts into the table it names, which must be one made here: a scan header
  // cut short may have left a selector of its own.
  if (nf > 4) VekBHRaiseProblem(kVekBHProbComponent);
  for (int32_t m = 0; m < nf; ++m) {
    if (in.components[m].dcTable < 0 || in.components[m].dcTable >= tables) VekBHRaiseProblem(kVekBHProbTableUndefined);
  }
  for (int32_t k = 0; k < tables; ++k) collectors[k].Configure(&out.scans[0]);
  const int32_t count = OutputMcuCount();
  const int32_t r = out.restartInterval;
  int16_t* blocks[kMaxBlocksPerMCU];
  // Patterns are dealt one per block in coding order, starting from entry 0, and undoing them
  // needs the same start and order. The table wraps: with 100 entries and 6 blocks per MCU, output
  // MCU 17 begins at block 102 and takes entry 2.
  if (m_xferTable) m_xferTable->m_next = 0;
  for (int32_t p = 0; p < count; ++p) {
    PrepareMCU(&in.mcu, GetRotatedIndex(p), blocks);
    for (int32_t b = 0; b < in.mcu.blocks; ++b) {
      if (m_xferType == kXferScramble) {
        VekBHXferTable::XferBlockData(blocks[b], m_xferTable ? m_xferTable->GetRandBlockPattern() : 0);
      } else {
        RotateBlock(blocks[b]);
      }
    }
    int32_t b = 0;
    for (int32_t m = 0; m < nf; ++m) {
      // dcTable picks the collector for DC and AC symbols alike, matching the pair WriteScan
      // expands. Prediction state stays per component in work[m], so components sharing a table do
      // not mix their DC values.
      const int32_t t = in.components[m].dcTable;
      for (int32_t i = 0; i < in.mcu.compBlocks[m]; ++i) collectors[t].Count(*reinterpret_cast<const VEKBHJCOEFBLOCK*>(blocks[b++]), &work[m]);
    }
    // These resets have to fall at the same MCUs as in WriteScan, or the counts would not match
    // the symbols it emits.
    if (r != 0 && (p + 1) % r == 0) {
      for (int32_t m = 0; m < nf; ++m) {
        collectors[in.components[m].dcTable].FlushEOBRUN(&work[m]);
        work[m].lastDC = 0;
      }
    }
  }
  for (int32_t m = 0; m < nf; ++m) {
    collectors[in.components[m].dcTable].FlushEOBRUN(&work[m]);
    work[m].lastDC = 0;
  }
  for (int32_t k = 0; k < tables; ++k) collectors[k].CreateTable(out.dcTables[k], out.acTables[k]);
}

// Mode 0 writes a complete segment, mode 1 only the table body inside a segment the caller has
// begun, and higher modes write nothing. The symbol count is returned in each case, so callers can
// add up a length.
int32_t VekBHJpegXferBase::WriteDHT(int32_t classAndNumber, const VEKBHJHUFFMANTABLE& table, int32_t mode) {
  int32_t n = 0;
  for (int32_t i = 0; i < 16; ++i) n += table.counts[i];
  if (mode > 1) return n;
  if (mode == 0) {
    PutByte(0xFF);
    PutByte(kVekBHMarkerDHT);
    Put2Bytes(19 + n);
  }
  PutByte(classAndNumber);
  for (int32_t i = 0; i < 16; ++i) PutByte(table.counts[i]);
  PutBytes(table.values, n);
  return n;
}

void VekBHJpegXferBase::WriteHuffmanTable(const VEKBHJPEGINFO& record, int32_t s) {
  const VEKBHJPEGINFO::SCANINFO& scan = record.scans[s];
  const int32_t tables = record.dcTableCount < 4 ? record.dcTableCount : 4;
  // Here all tables share one DHT segment. Its length comes before them, so a first round in mode
  // 2 only counts: two pairs with 12 DC and 162 AC symbols each give 2 + 2 * (29 + 179) = 418.
  if (m_exifWritten && s == 0) {
    int32_t length = 2;
    for (int32_t k = 0; k < tables; ++k) {
      length += 17 + WriteDHT(k, record.dcTables[k], 2);
      length += 17 + WriteDHT(0x10 + k, record.acTables[k], 2);
    }
    PutByte(0xFF);
    PutByte(kVekBHMarkerDHT);
    Put2Bytes(length);
    for (int32_t k = 0; k < tables; ++k) {
      WriteDHT(k, record.dcTables[k], 1);
      WriteDHT(0x10 + k, record.acTables[k], 1);
    }
    return;
  }
  for (int32_t k = 0; k < tables; ++k) {
    bool used = false;
    for (int32_t m = 0; m < record.componentCount && m < 4; ++m) {
      if ((scan.components & (1 << m)) && record.components[m].dcTable == k) used = true;
    }
    if (!used) continue;
    // A DC refinement scan (ah not 0) uses no Huffman codes, and a scan ending at coefficient 0
    // has no AC symbols, so those tables are left out.
    if (scan.ss == 0 && scan.ah == 0) WriteDHT(k, record.dcTables[k], 0);
    if (scan.se > 0) WriteDHT(0x10 + k, record.acTables[k], 0);
  }
}

void VekBHJpegXferBase::WriteSOF(MARKER code, const VEKBHJPEGINFO& record) {
  PutByte(0xFF);
  PutByte(code);
  Put2Bytes(8 + 3 * record.componentCount);
  PutByte(record.precision);
  Put2Bytes(record.height);
  Put2Bytes(record.width);
  PutByte(record.componentCount);
  for (int32_t k = 0; k < record.componentCount && k < 4; ++k) {
    PutByte(record.components[k].id);
    PutByte(record.mcu.compH[k] * 16 + record.mcu.compV[k]);
    PutByte(record.components[k].quantTable);
  }
}

void VekBHJpegXferBase::WriteDRI(const VEKBHJPEGINFO& record) {
  if (record.restartInterval == 0) return;
  PutByte(0xFF);
  PutByte(kVekBHMarkerDRI);
  Put2Bytes(4);
  Put2Bytes(record.restartInterval);
}

void VekBHJpegXferBase::WriteSOS(int32_t s) {
  const VEKBHJPEGINFO& out = m_outputInfo;
  const VEKBHJPEGINFO::SCANINFO& scan = out.scans[s];
  PutByte(0xFF);
  PutByte(kVekBHMarkerSOS);
  // Length and count come from the frame, so the scan has to name every component for them to
  // match the entries below.
  Put2Bytes(6 + 2 * out.componentCount);
  PutByte(out.componentCount);
  for (int32_t m = 0; m < out.componentCount && m < 4; ++m) {
    if (!(scan.components & (1 << m))) continue;
    const int32_t t = out.components[m].dcTable;
    PutByte(out.components[m].id);
    // A full baseline scan names table t for both classes, so 1 gives 0x11. Otherwise the first
    // scan names just the DC table in the high nibble and later ones just the AC table in the low
    // nibble.
    if (scan.ss == 0 && scan.se == 63) PutByte(t * 17);
    else PutByte(s == 0 ? t * 16 : t);
  }
  PutByte(scan.ss);
  PutByte(scan.se);
  PutByte(0);
}

bool VekBHJpegXferBase::WriteScan() {
  const VEKBHJPEGINFO& out = m_outputInfo;
  const VEKBHJPEGINFO& in = m_sourceInfo;
  const int32_t nf = in.componentCount;
  // Selectors are checked and codes expanded before WriteSOS, so a false return leaves nothing of
  // this scan in the output.
  for (int32_t m = 0; m < nf; ++m) {
    if (!(m_scan.components & (1 << m))) continue;
    const VEKBHJCOMPONENT& comp = out.components[m];
    if (comp.dcTable >= out.dcTableCount || comp.quantTable >= out.quantTableCount || comp.dcTable > 3) return false;
  }
  for (int32_t m = 0; m < nf; ++m) {
    // Code tables are indexed by component, not by table number, so components that share a table
    // each expand their own copy.
    const int32_t t = out.components[m].dcTable;
    if (!m_codeTables[m].Expand(out.dcTables[t], out.acTables[t])) return false;
    m_encoders[m].Configure(m_bitWriter, &out.scans[0], &m_codeTables[m]);
    m_encoders[m].ResetDC();
    m_encoders[m].m_eobRun = 0;
  }
  WriteSOS(0);
  const int32_t count = OutputMcuCount();
  const int32_t r = out.restartInterval;
  int32_t restarts = 0;
  int16_t* blocks[kMaxBlocksPerMCU];
  for (int32_t p = 0; p < count; ++p) {
    // The MCU order repeats the counting pass and the blocks are not turned again; a symbol that
    // was not counted there would have no code here.
    PrepareMCU(&in.mcu, GetRotatedIndex(p), blocks);
    int32_t b = 0;
    for (int32_t m = 0; m < nf; ++m) {
      for (int32_t i = 0; i < in.mcu.compBlocks[m]; ++i) {
        m_encoders[m].Encode(*reinterpret_cast<const VEKBHJCOEFBLOCK*>(blocks[b++]));
      }
    }
    // A marker has to start on a byte boundary, so pending runs and bits go out first. DC
    // prediction restarts from 0, as it does in a decoder. The marker number cycles through 0 to
    // 7, so the ninth is RST0 again.
    if (r != 0 && (p + 1) % r == 0) {
      for (int32_t m = 0; m < nf; ++m) {
        m_encoders[m].FlushEOBRUN();
        m_encoders[m].ResetDC();
      }
      m_bitWriter->Flush();
      PutByte(0xFF);
      PutByte(kVekBHMarkerRST0 + (restarts & 7));
      ++restarts;
    }
  }
  for (int32_t m = 0; m < nf; ++m) {
    m_encoders[m].FlushEOBRUN();
    m_encoders[m].ResetDC();
  }
  m_bitWriter->Flush();
  return true;
}

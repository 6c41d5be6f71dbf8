// The encoder's segment writers and the Huffman tables of T.81 Annex K.
#include <cstring>

#include "VekBHJPEGEncoder.h"
#include "VekZJpegAppContainer.h"

namespace {

// Tables K.3 (DC luminance), K.4 (DC chrominance), K.5 (AC luminance), K.6 (AC chrominance).
const int32_t kEncDcLumCounts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
// Entry i counts the codes that are i + 1 bits long, so the counts add up to the number of values:
// 3 + 9 * 1 = 12 here and 12 for luminance too, which lets both DC tables share one value list.
const int32_t kEncDcChrCounts[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t kEncDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// The counts add up to 162: 16 zero runs times 10 sizes, plus 0x00 (end of block) and 0xF0
// (sixteen zeros). The last entry gives 125 of them 16-bit codes.
const int32_t kEncAcLumCounts[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D};
const uint8_t kEncAcLumValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3,
    0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3,
    0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2,
    0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA};
const int32_t kEncAcChrCounts[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kEncAcChrValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0, 0x15, 0x62, 0x72, 0xD1,
    0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A,
    0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA,
    0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA,
    0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA};

// The sum of the counts, held to 0..256. The segment lengths and the loop that writes the values
// both use it, so the two agree.
int32_t EncTableValues(const VEKBHJHUFFMANTABLE& table) {
  int32_t n = 0;
  for (int32_t c : table.counts) n += c;
  return n < 0 ? 0 : (n > 256 ? 256 : n);
}

}  // namespace

// The value list must hold as many bytes as the counts add up to, 256 at most; entries of the
// table behind them keep their old content.
void VekBHJPEGEncoder::SetHuffman(VEKBHJHUFFMANTABLE* table, const int32_t* counts, const uint8_t* values) {
  int32_t n = 0;
  for (int32_t i = 0; i < 16; ++i) {
    table->counts[i] = counts[i];
    n += counts[i];
  }
  if (n > 256) n = 256;
  if (n > 0) std::memcpy(table->values, values, static_cast<size_t>(n));
}

// Index 0 is luminance and index 1 chrominance in both classes; higher indices and the table
// counts stay as they are.
void VekBHJPEGEncoder::LoadStdHuffTable() {
  SetHuffman(&m_info.dcTables[0], kEncDcLumCounts, kEncDcValues);
  SetHuffman(&m_info.dcTables[1], kEncDcChrCounts, kEncDcValues);
  SetHuffman(&m_info.acTables[0], kEncAcLumCounts, kEncAcLumValues);
  SetHuffman(&m_info.acTables[1], kEncAcChrCounts, kEncAcChrValues);
}

void VekBHJPEGEncoder::WriteSOI() { PutMarker(kVekBHMarkerSOI); }
void VekBHJPEGEncoder::WriteEOI() { PutMarker(kVekBHMarkerEOI); }

void VekBHJPEGEncoder::WriteJFIFAPP0() {
  static const uint8_t kJfif[5] = {'J', 'F', 'I', 'F', 0};
  PutMarker(kVekBHMarkerAPP0);
  // 16 = 2 length + 5 identifier + 2 version + 1 unit + 4 densities + 2 thumbnail size.
  Put2Bytes(16);
  for (uint8_t b : kJfif) PutByte(b);
  PutByte(1);  // version 1.01
  PutByte(1);
  PutByte(1);  // dots per inch
  Put2Bytes(m_info.xDensity);
  Put2Bytes(m_info.yDensity);
  // Width and height 0: this segment carries no thumbnail of its own, a JPEG one goes into the
  // JFXX segment.
  PutByte(0);
  PutByte(0);
}

void VekBHJPEGEncoder::WriteJFXXAPP0() {
  static const uint8_t kJfxx[5] = {'J', 'F', 'X', 'X', 0};
  const int32_t n = m_thumbnail ? m_thumbnail->GetCount() : 0;
  PutMarker(kVekBHMarkerAPP0);
  // 8 = 2 length + 5 identifier + 1 extension code. A thumbnail of 64000 bytes gives 64008, which
  // still fits the 16-bit field.
  Put2Bytes(n + 8);
  for (uint8_t b : kJfxx) PutByte(b);
  PutByte(0x10);  // thumbnail coded as JPEG
  const uint8_t* p = n > 0 ? m_thumbnail->GetPtr() : nullptr;
  for (int32_t i = 0; i < n; ++i) PutByte(p[i]);
}

// Writes the container's entries ordered by kind, then by their index within the kind. Entries
// that are skipped do not change the answer, which is true in every case, also without a
// container.
bool VekBHJPEGEncoder::WriteAPPx(int32_t first, int32_t last) {
  if (!m_container) return true;
  VekZBuffer<uint8_t> data;
  for (int32_t kind = first; kind <= last; ++kind) {
    const int32_t count = m_container->GetAppDataCount(kind);
    for (int32_t i = 0; i < count; ++i) {
      if (m_container->GetAppData(kind, &data, i) != 0) continue;
      const int32_t n = data.GetCount();
      // An entry above the container's limit is left out whole rather than cut, and the entries
      // behind it still go out.
      if (n > VekZJpegAppContainer::kMaxPayload) continue;
      PutMarker(kVekBHMarkerAPP0 + kind);
      Put2Bytes(n + 2);
      const uint8_t* p = data.GetPtr();
      for (int32_t j = 0; j < n; ++j) PutByte(p[j]);
    }
  }
  return true;
}

void VekBHJPEGEncoder::WriteCOM(const char* text) {
  const size_t len = std::strlen(text);
  // The length counts its own two bytes and is capped at 0xFFF2, so at most 65520 characters are
  // written and the rest of a longer text is cut. The terminating zero is not written; text must
  // not be null.
  const int32_t length = len + 2 > 0xFFF2 ? 0xFFF2 : static_cast<int32_t>(len + 2);
  PutMarker(kVekBHMarkerCOM);
  Put2Bytes(length);
  for (int32_t i = 0; i < length - 2; ++i) PutByte(static_cast<uint8_t>(text[i]));
}

void VekBHJPEGEncoder::WriteDRI() {
  // An interval of 0 means no restart markers, which a stream states by having no DRI at all.
  if (m_info.restartInterval == 0) return;
  PutMarker(kVekBHMarkerDRI);
  Put2Bytes(4);
  Put2Bytes(m_info.restartInterval);
}

// Outside the JFIF layout all tables share one DQT with 8-bit entries (three tables: 65 * 3 + 2 =
// 197) and m_16bitTable is left alone. In the JFIF layout each table gets its own DQT and its own
// precision. Tables are held in natural order and go out in zigzag order.
bool VekBHJPEGEncoder::WriteQuantizeTable() {
  const int32_t n = m_info.quantTableCount;
  if (GetLayout() != kLayoutJFIF) {
    PutMarker(kVekBHMarkerDQT);
    Put2Bytes(65 * n + 2);
    for (int32_t t = 0; t < n; ++t) {
      PutByte(static_cast<uint8_t>(t));
      for (int32_t k = 0; k < 64; ++k) PutByte(static_cast<uint8_t>(m_info.quantTables[t][VekBHJZigzag[k]]));
    }
    return false;
  }
  bool wide = false;
  for (int32_t t = 0; t < n; ++t) {
    const int16_t* q = m_info.quantTables[t];
    bool sixteen = false;
    // One entry above 255 makes the whole table 16-bit, since the precision applies to a table and
    // not to an entry.
    for (int32_t k = 0; k < 64; ++k) sixteen |= q[k] > 255;
    PutMarker(kVekBHMarkerDQT);
    // 0x83 = 2 + 1 + 64 * 2 and 0x43 = 2 + 1 + 64; the high nibble of the next byte tells the two
    // precisions apart.
    Put2Bytes(sixteen ? 0x83 : 0x43);
    PutByte(static_cast<uint8_t>(sixteen ? 0x10 + t : t));
    for (int32_t k = 0; k < 64; ++k) {
      const int32_t v = q[VekBHJZigzag[k]];
      if (sixteen) Put2Bytes(v);
      else PutByte(static_cast<uint8_t>(v));
    }
    wide |= sixteen;
  }
  // WriteFrameHeader reads this to choose between SOF0 and SOF1, so in the JFIF layout the tables
  // must be written before the frame header.
  m_16bitTable = wide;
  return wide;
}

void VekBHJPEGEncoder::WriteSOF(VEKBHJPEGINFO::MARKER marker) {
  const int32_t n = m_info.componentCount;
  PutMarker(marker);
  // Three components give 8 + 9 = 17.
  Put2Bytes(8 + 3 * n);
  PutByte(static_cast<uint8_t>(m_info.precision));
  Put2Bytes(m_info.height);
  Put2Bytes(m_info.width);
  PutByte(static_cast<uint8_t>(n));
  for (int32_t c = 0; c < n; ++c) {
    PutByte(static_cast<uint8_t>(m_info.components[c].id));
    // Horizontal factor in the high nibble, vertical in the low one: 2 by 1 is written as 0x21.
    PutByte(static_cast<uint8_t>((m_info.mcu.compH[c] << 4) | m_info.mcu.compV[c]));
    PutByte(static_cast<uint8_t>(m_info.components[c].quantTable));
  }
}

void VekBHJPEGEncoder::WriteFrameHeader() {
  int32_t marker;
  // A first scan that ends at coefficient 0 holds DC only, which marks a progressive script; a
  // sequential scan runs on to the AC coefficients.
  if (m_info.scanCount > 0 && m_info.scans[0].se == 0) {
    marker = kVekBHMarkerSOF2;
  } else if (m_info.precision == 8 && m_info.dcTableCount <= 2 && m_info.quantTableCount <= 3 && !m_16bitTable) {
    marker = kVekBHMarkerSOF0;
  } else {
    marker = kVekBHMarkerSOF1;
  }
  WriteSOF(marker);
}

// Mode 0 writes a complete segment, mode 1 only the table's body for a segment whose marker and
// length the caller has written; another mode writes nothing. The answer is the number of values
// in each case. Bit 4 of classAndIndex selects AC, so 0x11 is AC table 1.
int32_t VekBHJPEGEncoder::WriteDHT(int32_t classAndIndex, const VEKBHJHUFFMANTABLE& table, int32_t mode) {
  const int32_t n = EncTableValues(table);
  if (mode == 0) {
    PutMarker(kVekBHMarkerDHT);
    // 19 = 2 length + 1 class and index + 16 counts; a standard DC table gives 19 + 12 = 31.
    Put2Bytes(19 + n);
  }
  if (mode == 0 || mode == 1) {
    PutByte(static_cast<uint8_t>(classAndIndex));
    for (int32_t c : table.counts) PutByte(static_cast<uint8_t>(c));
    for (int32_t i = 0; i < n; ++i) PutByte(table.values[i]);
  }
  return n;
}

void VekBHJPEGEncoder::WriteHuffmanTable(int32_t s, bool dcOnly) {
  // The DC table count also bounds the AC tables, so the two classes are written in pairs.
  const int32_t tables = m_info.dcTableCount < 4 ? m_info.dcTableCount : 4;
  if (dcOnly) {
    for (int32_t i = 0; i < tables; ++i) WriteDHT(i, m_info.dcTables[i], 0);
    return;
  }
  // Outside the JFIF layout the first scan brings all tables in one segment. With the Annex K
  // tables its length is 2 + 2 * (17 + 12 + 17 + 162) = 418. Later scans fall through to the
  // selection below.
  if (s == 0 && GetLayout() != kLayoutJFIF) {
    int32_t length = 2;
    for (int32_t i = 0; i < tables; ++i) {
      length += 17 + EncTableValues(m_info.dcTables[i]) + 17 + EncTableValues(m_info.acTables[i]);
    }
    PutMarker(kVekBHMarkerDHT);
    Put2Bytes(length);
    for (int32_t i = 0; i < tables; ++i) {
      WriteDHT(i, m_info.dcTables[i], 1);
      WriteDHT(16 + i, m_info.acTables[i], 1);
    }
    return;
  }
  const SCANINFO& scan = m_info.scans[s];
  int32_t components[4];
  const int32_t n = ScanComponents(s, components);
  for (int32_t i = 0; i < tables; ++i) {
    bool dc = false, ac = false;
    for (int32_t j = 0; j < n; ++j) {
      const VEKBHJCOMPONENT& comp = m_info.components[components[j]];
      // A DC refinement scan (ah above 0) sends plain bits without Huffman codes, so it needs no
      // DC table; an AC scan needs its table in first and refinement passes alike.
      dc |= comp.dcTable == i && scan.ss == 0 && scan.ah == 0;
      ac |= comp.acTable == i && scan.se > 0;
    }
    if (dc) WriteDHT(i, m_info.dcTables[i], 0);
    if (ac) WriteDHT(16 + i, m_info.acTables[i], 0);
  }
}

void VekBHJPEGEncoder::WriteSOS(int32_t s, bool lossless) {
  const SCANINFO& scan = m_info.scans[s];
  int32_t components[4];
  const int32_t n = ScanComponents(s, components);
  PutMarker(kVekBHMarkerSOS);
  Put2Bytes(6 + 2 * n);
  PutByte(static_cast<uint8_t>(n));
  for (int32_t j = 0; j < n; ++j) {
    const VEKBHJCOMPONENT& comp = m_info.components[components[j]];
    // DC table in the high nibble, AC table in the low one. A class the scan does not code stays
    // 0: with tables 1 and 1 a sequential scan gives 0x11, a DC scan 0x10 and an AC scan 0x01.
    int32_t selector = comp.dcTable << 4;
    if (!lossless) {
      if (scan.ss != 0) selector = comp.acTable;
      else if (scan.se > 0) selector |= comp.acTable;
    }
    PutByte(static_cast<uint8_t>(comp.id));
    PutByte(static_cast<uint8_t>(selector));
  }
  PutByte(static_cast<uint8_t>(scan.ss));
  PutByte(static_cast<uint8_t>(scan.se));
  // Successive approximation: a first pass that holds back one bit has ah 0 and al 1, giving 0x01;
  // the pass that refines it has 1 and 0, giving 0x10.
  PutByte(static_cast<uint8_t>((scan.ah << 4) | scan.al));
}

// The storage-bound lossless decoder: opening by decode type, the raw opens, and line
// delivery.
#include <cstring>
#include <new>

#include "VekBHJLossless.h"
#include "VekZStorage.h"

namespace {

inline bool LossLessIsRST(int32_t marker) { return marker >= kVekBHMarkerRST0 && marker <= kVekBHMarkerRST7; }

}  // namespace

VekBHJLossLessDecoder::~VekBHJLossLessDecoder() {
  if (m_ownsHaffman) delete m_haffman;
}

// The pointer and the ownership flag are cleared before the allocation, so if new throws, the
// destructor finds nothing to delete a second time. m_dngVer1 is passed on here because SetDNGVer1
// reaches only a decoder that exists when it is called.
void VekBHJLossLessDecoder::ReplaceHaffman() {
  if (m_ownsHaffman) delete m_haffman;
  m_haffman = nullptr;
  m_ownsHaffman = false;
  m_haffman = new VekBHJLosslessHaffmanDecoder;
  m_ownsHaffman = true;
  m_haffman->m_dngVer1 = m_dngVer1;
}

// The type is stored first because the other Open reads it before and after parsing. An open
// decoder refuses, so the type of a running decode stays as it was.
bool VekBHJLossLessDecoder::Open(VekZStorage* storage, DECODE_TYPE type, int32_t mode) {
  if (m_opened) return false;
  m_decodeType = type;
  return Open(storage, mode);
}

// Matches the frame's component count against the one the decode type needs. kDecodeNone lands in
// the default and fails, which is why Open tests for it separately.
bool VekBHJLossLessDecoder::DecodeTypeCheck() const {
  const int32_t n = m_info.componentCount;
  switch (m_decodeType) {
    case kDecodeCanonTiff:
    case kDecodeCR2Lines:
    case kDecodeCR2ThreeSlices:
    case kDecodeCR2Halves:
    case kDecodeOlympus:
    case kDecodeLeaf:
    case kDecodeVelmor:
    case kDecodeCR2Slices:
      return n == 2;
    case kDecodeGeneric:
      return n == 2 || n == 3;
    case kDecodeSRAW:
      return n == 3;
    case kDecodeCopyPen:
      return n == 4;
    default:
      return false;
  }
}

// The type is stored even when the check fails. Before an open there is no frame to compare with,
// so the answer is true and Open does the check later.
bool VekBHJLossLessDecoder::SetDecodeType(DECODE_TYPE type) {
  m_decodeType = type;
  return m_opened ? DecodeTypeCheck() : true;
}

void VekBHJLossLessDecoder::SetDNGVer1(bool on) {
  m_dngVer1 = on;
  if (m_haffman) m_haffman->m_dngVer1 = on;
}

bool VekBHJLossLessDecoder::Open(VekZStorage* storage, int32_t mode) {
  if (m_opened || !VekBHJpegReadStorage::Open(storage, mode)) return false;
  std::memset(static_cast<void*>(&m_info), 0, sizeof m_info);
  m_relativeSelectors = m_decodeType == kDecodeLeaf;
  bool ok = false;
  try {
    ok = Decompress3();
  } catch (const VekBHError&) {
    ok = false;
  }
  // With kDecodeNone any component count is accepted; until SetDecodeType picks a type,
  // GetImageSize gives -1 x -1 and ReadLine returns false.
  if (!ok || (m_decodeType != kDecodeNone && !DecodeTypeCheck())) {
    Close();
    m_decodeNext = true;
    return false;
  }
  m_opened = true;
  m_decodeNext = true;
  return true;
}

bool VekBHJLossLessDecoder::Decompress3() {
  m_state = kStateDecoding;
  m_info.xDensity = m_info.yDensity = 96;
  m_info.colorKind = 0;
  m_info.restartInterval = 0;
  m_info.quantTableCount = m_info.dcTableCount = m_info.acTableCount = 0;
  // Tables of an earlier stream must not serve a scan of this one that defines none.
  for (VekBHJHuffDTable& t : m_dcDecodeTables) t.Release();
  ReplaceReadBuffer(true);
  if (!ScanSOI()) {
    m_state = kStateFailed;
    return false;
  }
  m_frameMarker = -1;
  Progress(0);
  bool frame = false, jfif = false;
  for (;;) {
    // The try sits inside the loop, so an error in one segment does not end the parse: the loop
    // goes on with the next ReadMarker. Ended data and a missing marker do end it, since reading
    // on could get no further.
    try {
      const int32_t marker = m_readBuffer->ReadMarker();
      switch (marker) {
        case kVekBHMarkerSOF3:
          if (frame) return false;
          m_frameMarker = kVekBHMarkerSOF3;
          ReadSOF();
          // Set only after ReadSOF has returned, so a frame header that throws does not count and
          // a later SOF3 can still be taken.
          frame = true;
          break;
        case kVekBHMarkerDHT:
          ReadDHT();
          break;
        case kVekBHMarkerEOI:
          m_state = kStateFinished;
          return true;
        case kVekBHMarkerSOS: {
          // A scan before its frame has nothing to reconstruct into.
          if (!frame) return false;
          ReadSOS(&m_scan);
          // Parsing stops at the first scan. ReadLine later pulls the coded lines on demand from
          // the same read buffer through this new decoder.
          ReplaceHaffman();
          return m_haffman->Configure(m_readBuffer, &m_scan, &m_info, m_dcDecodeTables, nullptr);
        }
        case kVekBHMarkerDQT:
          ReadDQT();
          break;
        case kVekBHMarkerDRI:
          ReadDRI();
          break;
        case kVekBHMarkerCOM:
          VekBHJReadMarker::SkipMarker(m_readBuffer);
          break;
        default:
          // Restart markers carry no length field, so there is no segment to skip.
          if (LossLessIsRST(marker)) break;
          if (marker >= kVekBHMarkerAPP0 && marker <= kVekBHMarkerAPP15) {
            VekBHJReadMarker seg(m_readBuffer);
            ReadAPPData(seg, marker - kVekBHMarkerAPP0);
            if (marker == kVekBHMarkerAPP0 && !jfif) {
              // ReadAPPData has been handed the same segment, so the cursor goes back to its start
              // before the JFIF fields are read.
              seg.m_cur = seg.m_data;
              jfif = ReadJFIFAPP0(seg);
            }
            break;
          }
          // Frame markers other than SOF3 end here too, so a baseline file, for example, is
          // refused.
          m_state = kStateFailed;
          return false;
      }
    } catch (const VekBHError& e) {
      if (e.m_kind == VekBHError::kProblem &&
          (e.m_code == kVekBHProbDataEnded || e.m_code == kVekBHProbNoMarker)) {
        m_state = kStateFailed;
        return false;
      }
    }
  }
}

// Stands in for header parsing when the caller knows the size. One MCU row covers two image lines,
// so the height must be even: 4000 x 3000 gives 4000 MCUs a row and 1500 rows. m_opened stays
// false; the callers set it once their entropy decoder is configured.
bool VekBHJLossLessDecoder::OpenRaw(VekZStorage* storage, VekZSize size) {
  if (size.cy % 2 != 0 || size.cx <= 0 || size.cy <= 0 || m_opened) return false;
  if (!VekBHJpegReadStorage::Open(storage, 1)) return false;
  std::memset(static_cast<void*>(&m_info), 0, sizeof m_info);
  m_info.componentCount = 2;
  m_info.width = size.cx;
  m_info.height = size.cy;
  m_info.mcu.mcusPerRow = size.cx;
  m_info.mcu.mcuRows = size.cy / 2;
  return true;
}

bool VekBHJLossLessDecoder::Open4Olympus(VekZStorage* storage, VekZSize size) {
  if (!OpenRaw(storage, size)) return false;
  m_decodeType = kDecodeOlympus;
  try {
    ReplaceHaffman();
    ReplaceReadBuffer(true);
    m_haffman->Configure(m_readBuffer, nullptr, &m_info, nullptr, nullptr);
  } catch (const VekBHError&) {
    return false;
  }
  m_opened = true;
  m_decodeNext = true;
  return true;
}

// Builds the single Huffman table from the caller's bytes instead of a DHT segment. Bytes 2 and 3
// hold the start value and bytes 40 to 52 the 13 code lengths, hence the minimum of 53.
bool VekBHJLossLessDecoder::Open4Velmor(VekZStorage* storage, VekZSize size, const uint8_t* table,
                                        int32_t tableLength) {
  if (size.cy % 2 != 0) return false;
  if (!table || tableLength < 53) return false;
  if (!OpenRaw(storage, size)) return false;
  m_info.components[0].dcTable = m_info.components[1].dcTable = 0;
  VEKBHJHUFFMANTABLE huff{};
  for (int32_t i = 0; i < 13; ++i) {
    const int32_t length = table[40 + i];
    if (length < 1 || length > 16) return false;
    ++huff.counts[length - 1];
  }
  // The loop above only tallies lengths (a length of 3 raises counts[2]); which entry had which
  // length is not kept. The symbols come in this fixed order instead, so the shortest code stands
  // for 3, the next for 4, then 2.
  static const uint8_t kOrder[13] = {3, 4, 2, 5, 1, 6, 0, 7, 8, 9, 10, 11, 12};
  for (int32_t i = 0; i < 13; ++i) huff.values[i] = kOrder[i];
  // Lengths that are no prefix code (more codes of a length than the code space left)
  // would decode as something else than the maker wrote: refused.
  if (!VekBHJHuffDTable::IsValidTable(huff)) return false;
  m_info.dcTables[0] = huff;
  m_info.dcTableCount = 1;
  try {
    if (!m_dcDecodeTables[0].Expand(huff)) return false;
    ReplaceHaffman();
    ReplaceReadBuffer(true);
    // Big-endian and signed: the bytes FF FE give -2.
    const int32_t first = static_cast<int16_t>((table[2] << 8) | table[3]);
    m_haffman->Configure(m_readBuffer, nullptr, &m_info, nullptr, &first);
    // Configure was given no tables, so both components are pointed at the one expanded table
    // after it.
    m_haffman->m_tables[0] = m_haffman->m_tables[1] = &m_dcDecodeTables[0];
  } catch (const VekBHError&) {
    return false;
  }
  m_decodeType = kDecodeVelmor;
  m_opened = true;
  m_decodeNext = true;
  return true;
}

// m_decodeType is left alone, so a later Open without a type works with the last one set.
bool VekBHJLossLessDecoder::Close() {
  const bool result = VekBHJpegReadStorage::Close();
  if (m_ownsHaffman) delete m_haffman;
  m_haffman = nullptr;
  m_ownsHaffman = false;
  m_opened = false;
  return result;
}

// The size of the delivered image, not of the frame. A two-component frame of 1000 x 500 becomes
// 1000 x 1000 for kDecodeCanonTiff, which splits each row into two lines, and 2000 x 500 for
// kDecodeCR2Lines, which interleaves the components in one line.
VekZSize VekBHJLossLessDecoder::GetImageSize(int32_t* precision, int32_t* components) const {
  if (precision) *precision = m_info.precision;
  if (components) *components = m_info.componentCount;
  const int32_t X = m_info.width, Y = m_info.height;
  switch (m_decodeType) {
    case kDecodeCanonTiff:
      return VekZSize(X, 2 * Y);
    case kDecodeCR2Lines:
    case kDecodeCR2ThreeSlices:
    case kDecodeCR2Halves:
    case kDecodeLeaf:
    case kDecodeCR2Slices:
      return VekZSize(2 * X, Y);
    case kDecodeGeneric:
      return m_info.componentCount == 3 ? VekZSize(X, Y) : VekZSize(2 * X, Y);
    case kDecodeOlympus:
    case kDecodeVelmor:
      return VekZSize(m_info.mcu.mcusPerRow, 2 * m_info.mcu.mcuRows);
    case kDecodeSRAW:
      return VekZSize(X, Y);
    default:
      return VekZSize(-1, -1);
  }
}

int32_t VekBHJLossLessDecoder::GetBufferRemainBytes(bool) { return m_haffman ? m_haffman->GetBufferRemainBytes() : -1; }

// Delivers the next line; there is no way back. A null dst still decodes, which skips the line,
// and positions outside the line give 0. first and count are in samples, except for
// three-component kDecodeGeneric, where they are pixels and three values are written for each.
bool VekBHJLossLessDecoder::ReadLine(uint16_t* dst, int32_t first, int32_t count) {
  if (!m_haffman) return false;
  const int32_t R = m_info.mcu.mcusPerRow;
  // Samples are taken only where the lines hold them.
  auto sample = [](const int32_t* line, int32_t length, int32_t i) { return (i >= 0 && i < length) ? line[i] : 0; };
  switch (m_decodeType) {
    case kDecodeCanonTiff: {
      if (count < 0) count = R - first;
      if (m_decodeNext && !m_haffman->ReadMCULine(&m_line0, &m_line1, nullptr)) return false;
      // One decoded row serves two calls, each taking half of both components. With R = 1000 the
      // first call reads indexes 0 to 499 and the second 500 to 999, so i = 5 in the second call
      // takes m_line1[502].
      const int32_t h = m_decodeNext ? 0 : R / 2;
      if (dst) {
        for (int32_t i = first; i < first + count; ++i) {
          const int32_t* line = (i & 1) ? m_line1 : m_line0;
          *dst++ = static_cast<uint16_t>(sample(line, R, h + i / 2));
        }
      }
      m_decodeNext = !m_decodeNext;
      return true;
    }
    case kDecodeCR2Lines:
    case kDecodeLeaf: {
      if (!m_haffman->ReadMCULine4CR2(&m_line0, &m_line1)) return false;
      if (dst) {
        for (int32_t i = first; i < first + count; ++i) {
          *dst++ = static_cast<uint16_t>(sample((i & 1) ? m_line1 : m_line0, R, i / 2));
        }
      }
      return true;
    }
    case kDecodeGeneric: {
      const bool three = m_info.componentCount >= 3;
      if (!m_haffman->ReadMCULine(&m_line0, &m_line1, three ? &m_line2 : nullptr)) return false;
      if (dst) {
        for (int32_t i = first; i < first + count; ++i) {
          if (three) {
            *dst++ = static_cast<uint16_t>(sample(m_line0, R, i));
            *dst++ = static_cast<uint16_t>(sample(m_line1, R, i));
            *dst++ = static_cast<uint16_t>(sample(m_line2, R, i));
          } else {
            // A two-component frame has no third line: its line is 2X samples, the two
            // components alternating, as its size says.
            *dst++ = static_cast<uint16_t>(sample((i & 1) ? m_line1 : m_line0, R, i / 2));
          }
        }
      }
      return true;
    }
    case kDecodeOlympus:
    case kDecodeVelmor: {
      bool ok = true;
      // Kept from before the flip below: it selects m_line0 on the call that decodes a pair and
      // m_line1 on the one after.
      const bool even = m_decodeNext;
      if (even) {
        ok = m_decodeType == kDecodeOlympus ? m_haffman->ReadMCULine4Olympus(&m_line0, &m_line1)
                                            : m_haffman->ReadMCULine4Velmor(&m_line0, &m_line1);
      }
      m_decodeNext = !m_decodeNext;
      if (!ok) return false;
      if (dst) {
        const int32_t* line = even ? m_line0 : m_line1;
        for (int32_t i = first; i < first + count; ++i) {
          // Values are clamped here, where the other types just keep the low 16 bits: -5 becomes
          // 0, while the bare cast would make it 65535 - 4 = 65531.
          const int32_t v = sample(line, R, i);
          *dst++ = static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
        }
      }
      return true;
    }
    default:
      return false;
  }
}

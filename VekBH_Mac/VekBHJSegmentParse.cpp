/*
 * Turns the header segments of a JPEG stream into one VEKBHJPEGINFO record, then answers from it
 * how a scan is laid out and whether its tables exist. The frame must be parsed before a scan
 * header, because selectors are matched against the frame's component ids and scan geometry
 * derives from its factors and divisors. Table counts in the record are raised here and not
 * lowered, so a fresh stream needs a fresh record. VekBHJParseSOS stores the band and point
 * transform as read; their ranges are checked in VekBHJScanMCU.
 */
#include "VekBHJSegmentParse.h"

namespace {
constexpr int32_t kParseMaxBlocksPerMCU = 10;
}  // namespace

void VekBHJParseFrame(VekBHJReadMarker& seg, VEKBHJPEGINFO& in, int32_t frameMarker) {
  in.precision = seg.ReadByte();
  in.height = seg.Read2Byte();
  in.width = seg.Read2Byte();
  const int32_t nf = seg.ReadByte();
  if (nf > 4) VekBHRaiseError(kVekBHErrUnsupported);
  in.componentCount = nf;
  VEKBHJPEGINFO::MCUINFO& mcu = in.mcu;
  // All four slots are cleared, not just the first nf, so that a smaller frame leaves no factors
  // or tables of an earlier one behind.
  for (int32_t k = 0; k < 4; ++k) {
    const int32_t id = in.components[k].id;
    in.components[k] = VEKBHJCOMPONENT{};
    in.components[k].id = k < nf ? id : 0;
    mcu.compBlocks[k] = mcu.compH[k] = mcu.compV[k] = 0;
  }
  int32_t hMax = 0, vMax = 0, blocks = 0;
  bool factorZero = false;
  for (int32_t k = 0; k < nf; ++k) {
    in.components[k].id = seg.ReadByte();
    const int32_t hv = seg.ReadByte();
    // The high nibble is the horizontal factor: 0x21 gives h = 2, v = 1 and so 2 blocks per MCU.
    const int32_t h = hv >> 4, v = hv & 15;
    mcu.compH[k] = h;
    mcu.compV[k] = v;
    mcu.compBlocks[k] = h * v;
    in.components[k].quantTable = seg.ReadByte();
    if (in.components[k].quantTable + 1 > in.quantTableCount) in.quantTableCount = in.components[k].quantTable + 1;
    if (h == 0 || v == 0) factorZero = true;
    if (h > hMax) hMax = h;
    if (v > vMax) vMax = v;
    blocks += h * v;
  }
  if (in.quantTableCount > 3) VekBHRaiseError(kVekBHErrUnsupported);
  // Frames the decoding chain cannot hold: no component or a factor 0 (the divisors would
  // divide by zero), and for DCT frames no picture, more than 10 blocks or a 10-block area
  // per MCU, or factors that do not divide the largest one.
  if (nf == 0 || factorZero) VekBHRaiseError(kVekBHErrUnsupported);
  if (frameMarker != kVekBHMarkerSOF3) {
    // The sum and the area are separate limits: factors 4x1 and 1x4 make only 8 blocks, but their
    // maxima span 4 x 4 = 16.
    if (in.width == 0 || in.height == 0 || blocks > kParseMaxBlocksPerMCU || hMax * vMax > kParseMaxBlocksPerMCU) {
      VekBHRaiseError(kVekBHErrUnsupported);
    }
    for (int32_t k = 0; k < nf; ++k) {
      if (hMax % mcu.compH[k] != 0 || vMax % mcu.compV[k] != 0) VekBHRaiseError(kVekBHErrUnsupported);
    }
  }
  mcu.blocks = blocks;
  mcu.mcuWidth = hMax;
  mcu.mcuHeight = vMax;
  if (frameMarker == kVekBHMarkerSOF0 || frameMarker == kVekBHMarkerSOF2) {
    // Rounds up to whole MCUs of hMax blocks: with hMax 2, width 16 gives 15 / 16 + 1 = 1 and
    // width 17 gives 16 / 16 + 1 = 2.
    mcu.mcusPerRow = (in.width - 1) / (hMax * 8) + 1;
    mcu.mcuRows = (in.height - 1) / (vMax * 8) + 1;
  } else if (frameMarker == kVekBHMarkerSOF3) {
    // Lossless units are samples, not 8 x 8 blocks, so there is no factor 8: width 5 with hMax 2
    // gives 6 / 2 = 3.
    mcu.mcusPerRow = (in.width + hMax - 1) / hMax;
    mcu.mcuRows = (in.height + vMax - 1) / vMax;
  }
  for (int32_t k = 0; k < nf; ++k) {
    // How many times coarser the component is than the finest one: factor 1 beside a maximum of 2
    // gives 2, the finest itself 1.
    in.components[k].hDivisor = hMax / mcu.compH[k];
    in.components[k].vDivisor = vMax / mcu.compV[k];
  }
}

void VekBHJParseDQT(VekBHJReadMarker& seg, VEKBHJPEGINFO& info) {
  // One segment may carry several tables back to back, each with its own precision and number.
  while (seg.Remaining() > 0) {
    const int32_t pt = seg.ReadByte();
    const int32_t pq = pt >> 4, tq = pt & 15;
    if (tq > 3) VekBHRaiseError(kVekBHErrTableNumber);
    if (pq > 1) VekBHRaiseError(kVekBHErrTableClass);
    if (tq > info.quantTableCount) info.quantTableCount = tq;
    for (int32_t i = 0; i < 64; ++i) {
      const int32_t v = pq == 0 ? seg.ReadByte() : seg.Read2Byte();
      info.quantTables[tq][VekBHJZigzag[i]] = static_cast<int16_t>(v);
    }
  }
}

void VekBHJParseDHT(VekBHJReadMarker& seg, VEKBHJPEGINFO& info, VekBHJHuffDTable* dc,
                    VekBHJHuffDTable* ac) {
  while (seg.Remaining() > 0) {
    const int32_t ct = seg.ReadByte();
    const int32_t tc = ct >> 4, th = ct & 15;
    if (tc > 1) VekBHRaiseError(kVekBHErrTableClass);
    if (th > 3) VekBHRaiseError(kVekBHErrTableNumber);
    VEKBHJHUFFMANTABLE table{};
    int32_t total = 0;
    // Sixteen byte counts add up to at most 4080, so the total cannot overflow before it is
    // tested.
    for (int32_t i = 0; i < 16; ++i) total += table.counts[i] = seg.ReadByte();
    // Counts over 256 symbols or that are no prefix code are refused before anything is
    // stored or expanded.
    if (total > 256 || !VekBHJHuffDTable::IsValidTable(table)) VekBHRaiseError(kVekBHErrTableClass);
    seg.ReadNBytes(table.values, total);
    if (tc == 0) {
      info.dcTables[th] = table;
      dc[th].Expand(table);
      // The count is the highest number seen plus one, not how many were defined: table 1 alone
      // gives 2. VekBHJScanTablesDefined therefore also asks whether the table was expanded.
      if (th + 1 > info.dcTableCount) info.dcTableCount = th + 1;
    } else {
      info.acTables[th] = table;
      ac[th].Expand(table);
      if (th + 1 > info.acTableCount) info.acTableCount = th + 1;
    }
  }
}

const VEKBHJPEGINFO::MCUINFO* VekBHJScanMCU(const VEKBHJPEGINFO& info, const VEKBHJPEGINFO::SCANINFO& scan,
                                           VEKBHJPEGINFO::MCUINFO* out) {
  if (scan.ss < 0 || scan.se > 63 || scan.ss > scan.se || scan.ah > 13 || scan.al > 13) {
    VekBHRaiseProblem(kVekBHProbScanComposition);
  }
  const int32_t nf = info.componentCount;
  // Three components make the full mask 7. The result then points into info, not out, so info must
  // outlive its use.
  if (nf > 0 && scan.components == (1 << nf) - 1) return &info.mcu;
  *out = VEKBHJPEGINFO::MCUINFO{};
  for (int32_t k = 0; k < nf; ++k) {
    if (scan.components == (1 << k)) {
      out->blocks = out->mcuWidth = out->mcuHeight = 1;
      out->compBlocks[k] = out->compH[k] = out->compV[k] = 1;
      // Counts the component's own blocks, without the padding that fills an interleaved MCU: at
      // width 17 and divisor 1 this is 3, where a frame with hMax 2 has 2 MCUs holding 4 blocks.
      out->mcusPerRow = (info.width - 1) / (info.components[k].hDivisor * 8) + 1;
      out->mcuRows = (info.height - 1) / (info.components[k].vDivisor * 8) + 1;
      return out;
    }
  }
  // Several components but not all: the frame's MCU with only these components' blocks.
  if (nf > 0 && nf <= 4 && scan.components != 0 && (scan.components & ~((1 << nf) - 1)) == 0) {
    *out = info.mcu;
    // The MCU size and counts stay the frame's; only blocks are recounted. Components 0 and 2 of a
    // 2x2, 1x1, 1x1 frame give 4 + 1 = 5.
    out->blocks = 0;
    for (int32_t k = 0; k < nf; ++k) {
      if (scan.components & (1 << k)) {
        out->blocks += out->compBlocks[k];
      } else {
        out->compBlocks[k] = out->compH[k] = out->compV[k] = 0;
      }
    }
    return out;
  }
  // Reached for an empty component mask, a frame without components, or a mask bit beyond the
  // frame's components.
  VekBHRaiseProblem(kVekBHProbScanComposition);
}

void VekBHJParseSOS(VekBHJReadMarker& seg, VEKBHJPEGINFO& info, VEKBHJPEGINFO::SCANINFO* scan,
                    bool relativeSelectors, bool tablesRequired) {
  const int32_t ns = seg.ReadByte();
  scan->components = 0;
  int32_t first = -1;
  for (int32_t i = 0; i < ns; ++i) {
    int32_t cs = seg.ReadByte();
    if (relativeSelectors) {
      if (first < 0) first = cs;
      // Selectors 1, 2, 3 become 0, 1, 2, so the ids in info must count from 0 in this mode. One
      // below the first turns negative and matches nothing.
      cs -= first;
    }
    int32_t k = 0;
    while (k < info.componentCount && info.components[k].id != cs) ++k;
    if (info.componentCount == 0 || k == info.componentCount) VekBHRaiseProblem(kVekBHProbComponent);
    // The bit is the component's place in the frame, not its selector value.
    scan->components |= 1 << k;
    const int32_t t = seg.ReadByte();
    info.components[k].dcTable = t >> 4;
    info.components[k].acTable = t & 15;
    // With no table defined and none required, any number passes here; with tables required, a
    // count of 0 refuses every number.
    const bool dcUndefined = (tablesRequired || info.dcTableCount) && (t >> 4) >= info.dcTableCount;
    const bool acUndefined = (tablesRequired || info.acTableCount) && (t & 15) >= info.acTableCount;
    if (dcUndefined || acUndefined) VekBHRaiseProblem(kVekBHProbTableUndefined);
  }
  scan->ss = seg.ReadByte();
  scan->se = seg.ReadByte();
  const int32_t a = seg.ReadByte();
  scan->ah = a >> 4;
  scan->al = a & 15;
}

bool VekBHJScanTablesDefined(const VEKBHJPEGINFO& info, const VEKBHJCOMPONENT& comp, const VekBHJHuffDTable* dc,
                             const VekBHJHuffDTable* ac, const VEKBHJPEGINFO::SCANINFO* band) {
  const auto within = [](int32_t table, int32_t count) { return table >= 0 && table <= 3 && table < count; };
  if (!within(comp.dcTable, 4) || !within(comp.acTable, 4) || !within(comp.quantTable, info.quantTableCount)) {
    return false;
  }
  // A DC refinement pass (ss 0, se 0, ah above 0) reads plain bits, so both flags come out false
  // and no Huffman table is needed.
  const bool readsDC = band == nullptr || (band->ss == 0 && (band->se == 63 || band->ah == 0));
  const bool readsAC = band == nullptr || band->ss != 0 || band->se == 63;
  // The range test must come first, as it guards the index into dc.
  if (readsDC && !(within(comp.dcTable, info.dcTableCount) && dc[comp.dcTable].IsExpanded())) return false;
  if (readsAC && !(within(comp.acTable, info.acTableCount) && ac[comp.acTable].IsExpanded())) return false;
  return true;
}

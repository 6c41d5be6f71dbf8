/*
 * Walks the marker segments of a JPEG stream and turns its scans into pixels, as a whole picture
 * or line by line. On the general path the frame header chooses a coefficient writer, ReadScan
 * decodes MCUs into it, and its Flush passes rows on to the image writer. When lines are pulled,
 * ReadScan may suspend at the end of an MCU row, and m_nextMcu, m_resumeRow and m_suspended carry
 * the position to the next call. Decompress2 uses a line decoder for baseline data instead and
 * falls back to averaging lines of the general path. m_state decides whether lines can still be
 * had.
 */
#include "VekBHJPEGDecoder.h"

#include <algorithm>
#include <cstring>

#include "VekBHJSegmentParse.h"
#include "VekBHJYCbCrLineDecoder.h"
#include "VekBHProgress.h"
#include "VekZDIB.h"
#include "VekZTccb.h"
#include "VekZTccbSequential.h"

namespace {

inline bool DecoderIsRST(int32_t marker) { return marker >= kVekBHMarkerRST0 && marker <= kVekBHMarkerRST7; }

// These two problems end a marker loop with failure; after other errors the loops go on with the
// next marker.
inline bool DecoderEndsPass(const VekBHError& e) {
  return e.m_kind == VekBHError::kProblem && (e.m_code == kVekBHProbDataEnded || e.m_code == kVekBHProbNoMarker);
}

}  // namespace

VekBHJPEGDecoder::VekBHJPEGDecoder() : VekBHJReadBuffer(nullptr, false) {
  std::memset(static_cast<void*>(&m_info), 0, sizeof m_info);
}

VekBHJPEGDecoder::~VekBHJPEGDecoder() {
  delete m_coefWriter;
  delete m_bitReader;
  delete m_readBuffer;
  // The line decoder is deleted only when this object made it.
  if (m_ownsLineDecoder) delete m_lineDecoder;
  ReleaseAppData();
}

// The bit reader is bound to the old buffer, so it goes first. Each pointer is cleared at once,
// because making the new buffer may fail and the destructor must not delete twice.
void VekBHJPEGDecoder::ReplaceReadBuffer(bool share) {
  delete m_bitReader;
  m_bitReader = nullptr;
  delete m_readBuffer;
  m_readBuffer = nullptr;
  m_readBuffer = share ? new VekBHJReadBuffer(this, true) : CreateChildReadBuffer();
  if (!m_readBuffer) VekBHRaiseProblem(kVekBHProbDataEnded);
}

// Brings back the starting state so that nothing from an earlier pass shows through, then looks
// for the SOI marker. Errors from the new buffer pass out, so both callers run it inside a try
// block.
bool VekBHJPEGDecoder::PreparePass(bool share) {
  // No percentage equals -1, so the first Progress call always reports.
  m_lastPercent = -1;
  m_progressUnits = 0;
  m_state = kStateDecoding;
  m_info.xDensity = m_info.yDensity = 96;
  m_info.colorKind = 0;
  m_info.quantTableCount = m_info.dcTableCount = m_info.acTableCount = 0;
  m_info.restartInterval = 0;
  // A pass decodes with the tables its own stream defines, none kept from a stream read
  // before. The last pass's line decoder reads through the buffer replaced here: it goes too.
  for (VekBHJHuffDTable& t : m_dcDecodeTables) t.Release();
  for (VekBHJHuffDTable& t : m_acDecodeTables) t.Release();
  if (m_ownsLineDecoder) delete m_lineDecoder;
  m_lineDecoder = nullptr;
  m_ownsLineDecoder = false;
  ReplaceReadBuffer(share);
  if (!ScanSOI()) {
    m_state = kStateFailed;
    return false;
  }
  return true;
}

// One percent is 256 units: 5120 units report 20, and 25600 or more report 100. An unchanged
// percentage is not reported again. A refused report raises the cancel error from within the
// decoding.
void VekBHJPEGDecoder::Progress(int32_t units) {
  m_progressUnits += units;
  int32_t percent = m_progressUnits >> 8;
  if (percent > 100) percent = 100;
  if (percent != m_lastPercent) {
    if (!ReportProgression(percent)) VekBHRaiseError(kVekBHErrCancelled);
  }
  m_lastPercent = percent;
}

// Without a refresh, or with no buffer, the answer is the count kept from the last time, as
// Decompress2 leaves it after its pass.
int32_t VekBHJPEGDecoder::GetBufferRemainBytes(bool refresh) {
  if (refresh && m_readBuffer) m_remainBytes = m_readBuffer->BytesBuffered();
  return m_remainBytes;
}

int32_t VekBHJPEGDecoder::GetDataLengthOnReadBuffer() { return m_readBuffer ? m_readBuffer->BytesBuffered() : -1; }

// The rectangle is empty as long as no line decoder exists, so on the general path it says nothing
// about progress.
_VEKZRECT VekBHJPEGDecoder::GetUpdateRect() const {
  return m_lineDecoder ? m_lineDecoder->m_updateRect : _VEKZRECT{0, 0, 0, 0};
}

// Only the preparation is guarded here; DecompressMarkers handles its own errors. A true answer
// need not mean a finished picture: in line mode the scan may merely be suspended.
bool VekBHJPEGDecoder::Decompress(VekBHJImageWriter& writer, bool dcOnly, bool lineMode) {
  m_dcOnly = dcOnly;
  m_goOn = true;
  try {
    if (!PreparePass(false)) return false;
    Progress(0);
  } catch (const VekBHError&) {
    m_state = kStateFailed;
    return false;
  }
  return DecompressMarkers(writer, lineMode);
}

// Handles segments in stream order: the frame header has to come before a scan, since it creates
// the coefficient writer. Most errors inside a segment only cost that segment, as the catch block
// returns to the loop for the next marker.
bool VekBHJPEGDecoder::DecompressMarkers(VekBHJImageWriter& writer, bool lineMode) {
  bool frameSeen = false;
  bool baseline = false;
  int32_t scans = 0;
  // Components whose DC terms a DC-only pass has read.
  int32_t dcDone = 0;
  for (bool reading = true; reading;) {
    try {
      const int32_t marker = m_readBuffer->ReadMarker();
      switch (marker) {
        case kVekBHMarkerSOF0:
        case kVekBHMarkerSOF2: {
          if (frameSeen) return false;
          frameSeen = true;
          baseline = marker == kVekBHMarkerSOF0;
          // The frame kind decides the MCU geometry; a pass before may have left another.
          m_frameMarker = marker;
          ReadSOF();
          delete m_coefWriter;
          m_coefWriter = nullptr;
          // A DC-only pass delivers one pixel per 8 x 8 block. A picture 100 pixels wide with 2 x
          // 2 sampling has 7 MCUs across, each 2 blocks wide, so the output is 14 pixels wide.
          if (m_dcOnly) {
            m_coefWriter = new VekBHJCoefWriteShrinkBuffer(&m_info, &writer);
            m_info.outputWidth = m_info.mcu.mcusPerRow * m_info.mcu.mcuWidth;
            m_info.outputHeight = m_info.mcu.mcuRows * m_info.mcu.mcuHeight;
          } else {
            // A baseline scan completes each MCU row as it goes, so a row buffer is enough;
            // progressive scans refine earlier coefficients and need them all kept.
            if (marker == kVekBHMarkerSOF0) m_coefWriter = new VekBHJCoefWriteLineBuffer(&m_info, &writer);
            else m_coefWriter = new VekBHJCoefWriteBuffer(&m_info, &writer);
            m_info.outputWidth = m_info.width;
            m_info.outputHeight = m_info.height;
          }
          m_coefWriter->m_smooth = m_smooth;
          break;
        }
        case kVekBHMarkerDHT:
          ReadDHT();
          break;
        case kVekBHMarkerEOI:
          reading = false;
          break;
        case kVekBHMarkerSOS: {
          // All DC terms are in, so a DC-only pass can stop without reading the next scan header.
          if (m_dcOnly && scans > 0 && dcDone == AllComponentsMask()) {
            reading = false;
            break;
          }
          if (!m_coefWriter) VekBHRaiseProblem(kVekBHProbNoFrame);
          ReadSOS(&m_scan);
          if (m_dcOnly) {
            // Only scans that bring the DC terms of components not yet read are wanted; the
            // first one that does not ends the pass (its data cannot be stepped over).
            if (scans > 0 && (m_scan.ss != 0 || m_scan.ah != 0 || (m_scan.components & dcDone) != 0)) {
              reading = false;
              break;
            }
            dcDone |= m_scan.components;
          } else if (baseline && scans == 0 && m_scan.components != AllComponentsMask()) {
            // A sequential frame whose components come in separate scans: no MCU row is whole
            // before the last scan, so every coefficient is kept as for a progressive frame.
            delete m_coefWriter;
            m_coefWriter = nullptr;
            m_coefWriter = new VekBHJCoefWriteBuffer(&m_info, &writer);
            m_coefWriter->m_smooth = m_smooth;
          }
          ReadScan(true, false);
          ++scans;
          // Cancelled or suspended in the middle of the scan: m_state stays at decoding and the
          // final flush below is not reached. Line reading relies on that state to continue.
          if (!m_goOn || m_suspended) return true;
          break;
        }
        case kVekBHMarkerDQT:
          ReadDQT();
          break;
        case kVekBHMarkerDRI:
          ReadDRI();
          break;
        case kVekBHMarkerAPP0: {
          VekBHJReadMarker segment(m_readBuffer);
          ReadJFIFAPP0(segment);
          break;
        }
        case kVekBHMarkerAPP1: {
          VekBHJReadMarker segment(m_readBuffer);
          ReadExifAPP1(segment);
          break;
        }
        case kVekBHMarkerAPP14:
          ReadAPP14();
          break;
        default:
          // Restart markers have no length field, so a stray one must not go to SkipMarker, which
          // steps over a segment.
          if (DecoderIsRST(marker)) break;
          if ((marker >= 0xE2 && marker <= 0xED) || marker == kVekBHMarkerAPP15 || marker == kVekBHMarkerCOM) {
            VekBHJReadMarker::SkipMarker(m_readBuffer);
            break;
          }
          m_state = kStateFailed;
          return false;
      }
    } catch (const VekBHError& e) {
      // An error that does not end the pass, such as a marker met inside entropy data, falls
      // through here and the loop reads on.
      if (DecoderEndsPass(e)) {
        m_state = kStateFailed;
        return false;
      }
    }
  }
  try {
    // In line mode a progressive image is converted row by row by LRead; the row held by a
    // baseline line buffer is emitted here, or a picture of one MCU row never gets out.
    if (m_coefWriter && (!lineMode || m_coefWriter->IsEveryLine())) {
      m_coefWriter->Flush(nullptr);
      Progress(kProgressWhole);
    }
  } catch (const VekBHError&) {
    m_state = kStateFailed;
    return false;
  }
  m_state = kStateFinished;
  return true;
}

void VekBHJPEGDecoder::ResetRestartState() {
  for (VekBHJHuffmanDecoder& h : m_huffman) h.ResetRestart();
}

// Takes an RST met out of turn as the true position when it sits near an interval's edge.
void VekBHJPEGDecoder::Resynchronise(int32_t marker) {
  const int32_t I = m_info.restartInterval;
  ResetRestartState();
  m_bitReader->Flush();
  m_restartCount %= 8;
  Progress(m_unitsPerInterval);
  const int32_t n = marker - kVekBHMarkerRST0;
  const int32_t j = (n - m_restartCount + 8 <= 2) ? n + 8 : n;
  const int32_t c = j * I + m_intervalBase - 1;
  m_restartCount = j + 1;
  if (m_restartCount % 8 == 0) m_intervalBase = c + I + 1;
  m_intervalEnd = c + I;
}

// One bit per component: three components give 7. The count is clamped to 0 to 4 so the shift
// stays in range.
int32_t VekBHJPEGDecoder::AllComponentsMask() const {
  const int32_t n = m_info.componentCount < 0 ? 0 : (m_info.componentCount > 4 ? 4 : m_info.componentCount);
  return (1 << n) - 1;
}

// With newScan the tables, restart counters and bit reader are set up; without it decoding resumes
// at m_nextMcu with those of the suspended scan. It returns at the end of the scan, on a cancel,
// or at a row end when the coefficient writer serves line reading. Callers tell these apart by
// m_goOn and m_suspended.
void VekBHJPEGDecoder::ReadScan(bool newScan, bool readHeader) {
  if (!m_coefWriter) VekBHRaiseProblem(kVekBHProbNoFrame);
  if (newScan) {
    if (readHeader) ReadSOS(&m_scan);
    if (m_dcOnly && m_scan.ss > 0) VekBHRaiseProblem(kVekBHProbDataEnded);
  }
  const MCUINFO* mcu = MakeMCUInfo(m_scan, &m_scanMcu);
  const int32_t I = m_info.restartInterval;
  if (newScan) {
    delete m_bitReader;
    m_bitReader = nullptr;
    // Each scan starts on a byte boundary, so bits left from the scan before must not carry over.
    m_bitReader = new VekBHJReadBitBuffer(m_readBuffer);
    int32_t n = 0;
    for (int32_t k = 0; k < m_info.componentCount; ++k) {
      if (!(m_scan.components & (1 << k))) continue;
      const VEKBHJCOMPONENT& comp = m_info.components[k];
      // Checked for every component of the scan before any MCU is decoded, so an undefined table
      // raises a problem instead of being read.
      if (!VekBHJScanTablesDefined(m_info, comp, m_dcDecodeTables, m_acDecodeTables, &m_scan)) {
        VekBHRaiseProblem(kVekBHProbTableUndefined);
      }
      m_huffman[k].Configure(m_bitReader, &m_scan, &m_dcDecodeTables[comp.dcTable], &m_acDecodeTables[comp.acTable],
                             m_dcOnly);
      // Only the sequential block function is exchanged; a different one that Configure chose
      // stays in place.
      if (!m_pairCodes && m_huffman[k].m_decodeBlock == &VekBHJHuffmanDecoder::DecodeSequencial) {
        m_huffman[k].m_decodeBlock = &VekBHJHuffmanDecoder::DecodeSequencialSingle;
      }
      m_coefWriter->SetQuantizeTable(k, m_info.quantTables[comp.quantTable]);
      ++n;
    }
    m_mcuCount = mcu->mcusPerRow * mcu->mcuRows;
    m_intervalEnd = I - 1;
    m_restartCount = 0;
    m_intervalBase = I;
    // A baseline scan of all components is worth 63 * 4 + 4 = 256 units, a partial one its share.
    // Scaled by 100 and divided among the intervals this adds up to full progress: 1000 MCUs with
    // I = 101 give q = 10 and 2561 units each, in sum just over 25600.
    const int32_t u = ((m_scan.se - m_scan.ss) * 4 + 4) * n / (m_info.componentCount ? m_info.componentCount : 1);
    const int32_t q = I == 1 ? 1 : (I > 1 ? m_mcuCount / (I - 1) : 0);
    m_unitsPerInterval = q ? u * 100 / q + 1 : u;
    m_resumeRow = 0;
  }
  m_suspended = false;
  // Guards the division by the row length below.
  const int32_t C = mcu->mcusPerRow > 0 ? mcu->mcusPerRow : 1;
  // MCUs go where their index says: after a resynchronisation moved the index, the rows
  // passed over are ended (flushed) as rows are at their end.
  int32_t k = newScan ? 0 : m_nextMcu;
  int16_t* blocks[kMaxBlocksPerMCU];
  const int32_t firstRow = m_resumeRow;
  int32_t row = m_resumeRow;
  // The index may run past the last MCU after a resynchronisation: such MCUs lie outside
  // the image and are never stored.
  while (k < m_mcuCount) {
    // A loop rather than a single step, because a resynchronisation can move k over several rows
    // and each of them has to be ended.
    while (row < k / C) {
      ++row;
      if (row > firstRow) {
        if (m_coefWriter->IsEveryLine()) {
          if (m_progress) m_goOn = m_progress->Report(row, mcu->mcuRows);
          // A cancel leaves at once, before the row is flushed.
          if (!m_goOn) return;
          m_coefWriter->Flush(nullptr);
        }
        // The row just completed can now be read as lines. On resumption row starts at
        // m_resumeRow, so this row is not flushed a second time.
        if (m_coefWriter->UseLRead()) {
          m_suspended = true;
          m_resumeRow = row;
          m_nextMcu = k;
          return;
        }
      }
    }
    // Remembers which MCU is being decoded: k moves on before the restart marker is read, yet the
    // catch block needs the old index.
    int32_t c = k;
    try {
      for (int32_t b = 0; b < mcu->blocks; ++b) blocks[b] = m_blockStore[b];
      m_coefWriter->PrepareMCU(mcu, k, blocks);
      int32_t b = 0;
      // Components outside the scan have no blocks in this MCU, so b runs through exactly the
      // blocks that the scan interleaves.
      for (int32_t m = 0; m < m_info.componentCount; ++m) {
        for (int32_t i = 0; i < mcu->compBlocks[m]; ++i) m_huffman[m].DecodeBlock(blocks[b++]);
      }
      if (I != 0 && k == m_intervalEnd) {
        k += 1;
        // The last MCU of the scan is not followed by a restart marker.
        if (k != m_mcuCount) {
          m_bitReader->Flush();
          const int32_t marker = m_readBuffer->ReadMarker();
          if (!DecoderIsRST(marker)) {
            m_readBuffer->m_pendingMarker = static_cast<uint8_t>(marker);
            VekBHRaiseMarker(marker);
          }
          Progress(m_unitsPerInterval);
          const int32_t n = marker - kVekBHMarkerRST0;
          // The expected number fixes the position. With I = 50, a base of 50 and RST1 after one
          // restart, c is 1 * 50 + 50 - 1 = 99, decoding goes on at 100 and the interval ends at
          // 149.
          if (n == m_restartCount % 8) {
            c = n * I + m_intervalBase - 1;
            k = c + 1;
            ResetRestartState();
          }
          m_restartCount += 1;
          if (m_restartCount % 8 == 0) m_intervalBase = c + I + 1;
          m_intervalEnd = c + I;
        }
      } else {
        k += 1;
      }
    } catch (const VekBHError& e) {
      // Only a marker inside the entropy data can be recovered from here; problems such as ended
      // data go to the caller.
      if (e.m_kind != VekBHError::kMarker) throw;
      // Stores what was decoded of the broken MCU, unless its index lies outside the image.
      if (c < m_mcuCount) m_coefWriter->StoreMCU(mcu, c, blocks);
      const int32_t marker = e.m_code;
      if (!DecoderIsRST(marker) || I == 0) throw;
      // How far the break is from the expected interval end decides. With I = 100 and an end at
      // 199, MCU 190 leaves 9, below 25, so the marker sets the position. MCU 150 leaves 49, in
      // the middle, so decoding simply goes on with the next MCU.
      const int32_t left = m_intervalEnd - c;
      if (left < I / 4 || left > 3 * I / 4) {
        Resynchronise(marker);
        k = m_intervalEnd - I + 1;
      } else {
        k = c + 1;
      }
    }
  }
  m_nextMcu = k;
}

// Looks for what follows a scan in line mode. It answers false unless the pass is still decoding,
// which keeps it from reading on after a finished or failed one.
bool VekBHJPEGDecoder::ContinueScan() {
  if (m_state != kStateDecoding) return false;
  for (;;) {
    try {
      const int32_t marker = m_readBuffer->ReadMarker();
      if (marker >= 0xC1 && marker <= 0xCF && marker != kVekBHMarkerDHT && marker != kVekBHMarkerDAC) {
        VekBHRaiseError(kVekBHErrUnsupported);
      }
      if (DecoderIsRST(marker)) continue;
      if (marker == kVekBHMarkerEOI) {
        // Brings out the rows still held before the state becomes finished.
        if (m_coefWriter) m_coefWriter->Flush(nullptr);
        Progress(kProgressWhole);
        m_state = kStateFinished;
        return true;
      }
      if (marker == kVekBHMarkerSOS) {
        ReadScan(false);
        return true;
      }
      VekBHJReadMarker::SkipMarker(m_readBuffer);
    } catch (const VekBHError& e) {
      // When the data ends early, the rows decoded so far are still handed over. An error while
      // doing so is dropped, since the pass fails in either case.
      if (e.m_kind == VekBHError::kProblem && e.m_code == kVekBHProbDataEnded) {
        try {
          if (m_coefWriter) m_coefWriter->Flush(nullptr);
        } catch (const VekBHError&) {
        }
        m_state = kStateFailed;
        return false;
      }
      if (e.m_kind == VekBHError::kProblem && e.m_code == kVekBHProbNoMarker) {
        m_state = kStateFailed;
        return false;
      }
    }
  }
}

// A scale of 1 reads lines of the full decode. Above that, m_reduce tells whether lines are
// averaged from it or come ready reduced from the line decoder.
bool VekBHJPEGDecoder::LRead(uint8_t* buffer) {
  if (m_scale > 1) return m_reduce > 1 ? LReadReduced(buffer) : LRead2(buffer);
  return LReadWhole(m_imageWriter, buffer);
}

// If the writer holds the line itself, its address is handed out and the buffer is left unfilled;
// a null line means the data is in the buffer. Reduced lines always go into the buffer.
bool VekBHJPEGDecoder::LRead(uint8_t* buffer, const uint8_t** line) {
  *line = nullptr;
  if (m_scale > 1) return LRead(buffer);
  return LReadWhole(m_imageWriter, buffer, line);
}

// Sets up an own writer that receives the full-size picture, and the sums in which its lines are
// averaged. The output width is rounded up: 1001 pixels at scale 8 give 126. The members change
// only after all checks have passed.
bool VekBHJPEGDecoder::PrepareGeneralReduction(const VEKBHJIMAGEINFO& info, int32_t scale) {
  if (scale != 2 && scale != 4 && scale != 8) return false;
  if (info.sofMarker != kVekBHMarkerSOF0 && info.sofMarker != kVekBHMarkerSOF2) return false;
  if (info.width < 1 || info.height < 1) return false;
  m_wholeInfo = info;
  m_wholeInfo.outputWidth = info.width;
  m_wholeInfo.outputHeight = info.height;
  m_wholeWriter = std::make_unique<VekBHJDIBWriter>(&m_wholeInfo);
  const int32_t outWidth = (info.width + scale - 1) / scale;
  m_wholeLine.assign(static_cast<size_t>(info.width) * 3, 0);
  m_reduceSums.assign(static_cast<size_t>(outWidth) * 3, 0);
  m_linesRead = 0;
  m_reducedLines = 0;
  m_reduce = scale;
  m_scale = scale;
  return true;
}

// The input is run twice, first for the frame header and then for decoding, so it must be rewound
// after GetImageInfo as well. The scale is set to 1 first because GetImageInfo divides its output
// sizes by it.
bool VekBHJPEGDecoder::StartGeneralReduction(int32_t scale) {
  m_scale = 1;
  m_reduce = 1;
  VEKBHJIMAGEINFO info;
  if (!RestartInput() || !VekBHJPEGDecoder::GetImageInfo(&info, true) || !RestartInput()) return false;
  return PrepareGeneralReduction(info, scale);
}

// Writes the averaged lines top to bottom into the bitmap as three bytes per pixel, or into a
// tiled buffer of four bytes per pixel. When lines run out early the answer is false, but the rows
// already written remain.
bool VekBHJPEGDecoder::Decompress2General(VekZDIB* dib, VekZTccb* tccb, int32_t scale) {
  if (!dib && (!tccb || tccb->m_BytesPerPixel != 4)) return false;
  // The reduction leaves the decoder as it was opened (scale 1), whatever happens.
  struct Restore {
    VekBHJPEGDecoder* d;
    ~Restore() { d->m_scale = 1; }
  } restore{this};
  if (!StartGeneralReduction(scale)) return false;
  const int32_t width = (m_wholeInfo.width + scale - 1) / scale, height = (m_wholeInfo.height + scale - 1) / scale;
  std::vector<uint8_t> line(static_cast<size_t>(width) * 4, 255);
  VekZTccbSequential* sequential = nullptr;
  if (dib) {
    // The negative height asks for rows stored top down, which is why line y is found y line
    // lengths from the start.
    if (!dib->ReinitializeDIB(width, -height, 24, VekZDIB::kLayoutAll, -1, 0) && !dib->Create(width, -height, 24)) {
      return false;
    }
  } else {
    sequential = tccb->BeginSequentialAccess(_VEKZRECT{0, 0, width, height}, 1);
    if (!sequential) return false;
  }
  int32_t y = 0;
  for (; y < height; ++y) {
    uint8_t* bgr = dib ? dib->GetPixelPointer() + static_cast<size_t>(y) * dib->GetLineBytes() : line.data();
    if (!LReadReduced(bgr)) break;
    if (!sequential) continue;
    // Blue, green, red to blue, green, red, alpha in place, from the right.
    for (int32_t x = width - 1; x >= 0; --x) {
      // The right end goes first because the wider pixels overwrite the narrow ones: pixel 5 moves
      // from bytes 15 to 17 up to 20 to 23. Red is moved before green and blue, so no source byte
      // is lost.
      line[x * 4 + 2] = bgr[x * 3 + 2];
      line[x * 4 + 1] = bgr[x * 3 + 1];
      line[x * 4] = bgr[x * 3];
      line[x * 4 + 3] = 255;
    }
    sequential->SetLine(line.data());
  }
  if (sequential) {
    tccb->EndSequentialAccess(sequential);
    // Only the rows really delivered are marked valid, and only after the sequential access is
    // closed.
    if (y > 0) tccb->UpdateValidRect(_VEKZRECT{0, 0, width, y});
  }
  m_reduce = 1;
  if (y < height) {
    m_state = kStateFailed;
    return false;
  }
  m_info.outputWidth = width;
  m_info.outputHeight = height;
  m_state = kStateFinished;
  return true;
}

// Averages blocks of n x n pixels. Cells at the right and bottom edge cover fewer pixels and are
// divided by their true count: at width 10 and n = 4 the third cell is 2 wide, so four rows give 8
// pixels. A sum of 1003 then becomes (1003 + 4) / 8 = 125.
bool VekBHJPEGDecoder::LReadReduced(uint8_t* buffer) {
  const int32_t n = m_reduce, width = m_wholeInfo.width, height = m_wholeInfo.height;
  const int32_t outWidth = (width + n - 1) / n;
  const int32_t top = m_reducedLines * n;
  if (!m_wholeWriter || top >= height) return false;
  std::fill(m_reduceSums.begin(), m_reduceSums.end(), 0u);
  const int32_t rows = std::min(n, height - top);
  // The whole decode's m_scale is 1 while its lines are pulled.
  m_scale = 1;
  bool good = true;
  for (int32_t r = 0; r < rows && good; ++r) {
    // LReadWhole may answer true without a line while decoding resumes: ask again.
    const int32_t before = m_linesRead;
    for (int32_t tries = 0; good && m_linesRead == before; ++tries) {
      // The number of attempts is limited, so a decode that keeps answering true without
      // delivering a line cannot loop for ever.
      good = LReadWhole(m_wholeWriter.get(), m_wholeLine.data()) && tries < 64;
    }
    if (!good) break;
    const uint8_t* in = m_wholeLine.data();
    for (int32_t x = 0; x < width; ++x, in += 3) {
      uint32_t* sum = &m_reduceSums[static_cast<size_t>(x / n) * 3];
      sum[0] += in[0];
      sum[1] += in[1];
      sum[2] += in[2];
    }
  }
  // Restored before the failure test, so that LRead still chooses the reduced path after a failed
  // line.
  m_scale = m_reduce;
  if (!good) return false;
  // Without a buffer the line is skipped: its source lines are consumed and it is counted all the
  // same.
  if (buffer) {
    for (int32_t X = 0; X < outWidth; ++X) {
      const uint32_t count = static_cast<uint32_t>(rows * std::min(n, width - X * n));
      for (int32_t c = 0; c < 3; ++c) {
        buffer[X * 3 + c] = static_cast<uint8_t>((m_reduceSums[static_cast<size_t>(X) * 3 + c] + count / 2) / count);
      }
    }
  }
  ++m_reducedLines;
  return true;
}

// The first call starts the decode; later ones resume the scan or take lines from a finished one.
// True can also mean that no line was ready yet, so a caller has to compare m_linesRead, as
// LReadReduced does. Errors end in false.
bool VekBHJPEGDecoder::LReadWhole(VekBHJImageWriter* writer, uint8_t* buffer, const uint8_t** line) {
  if (!writer) return false;
  try {
    if (m_linesRead == 0) {
      if (!Decompress(*writer, false, true)) return false;
    }
    if (m_state == kStateDecoding) {
      if (m_linesRead >= m_info.height) return false;
      if (!writer->IsNextLineReady()) {
        if (m_suspended) ReadScan(false);
        if (!m_suspended) {
          if (!ContinueScan()) return false;
        }
        if (!writer->IsNextLineReady()) return true;
      }
    } else if (m_state == kStateFinished) {
      if (m_linesRead >= m_info.height) return false;
      if (!writer->IsNextLineReady()) {
        const int32_t rowLines = 8 * m_info.mcu.mcuHeight;
        if (rowLines > 0 && m_coefWriter && m_linesRead % rowLines == 0) {
          const int32_t first = (m_linesRead / rowLines) * m_info.mcu.mcusPerRow;
          m_coefWriter->FlushPartial(nullptr, first, first + m_info.mcu.mcusPerRow);
        }
        if (!writer->IsNextLineReady()) return false;
      }
    } else {
      return false;
    }
    // NextLine has to be asked before LRead moves the writer on; with a held line LRead gets a
    // null buffer and nothing is copied.
    const uint8_t* held = line != nullptr ? writer->NextLine() : nullptr;
    if (!writer->LRead(held != nullptr ? nullptr : buffer)) return false;
    if (line != nullptr) *line = held;
    ++m_linesRead;
    return true;
  } catch (const VekBHError&) {
    return false;
  }
}

// Reads the headers only and stops before entropy data. Without tables the frame header ends the
// search, so later segments are not seen; with tables it runs on to the first scan. The default
// density is 72 here, while a decoding pass starts from 96.
bool VekBHJPEGDecoder::GetImageInfo(VEKBHJIMAGEINFO* info, bool withTables) {
  if (!info) return false;
  std::memset(static_cast<void*>(info), 0, sizeof *info);
  m_info.precision = m_info.width = m_info.height = m_info.componentCount = 0;
  m_info.colorKind = m_info.sofMarker = 0;
  m_info.quantTableCount = m_info.dcTableCount = m_info.acTableCount = 0;
  m_info.restartInterval = 0;
  m_info.xDensity = m_info.yDensity = 72;
  *info = static_cast<const VEKBHJIMAGEINFO&>(m_info);
  bool frame = false;
  try {
    ReplaceReadBuffer(false);
    if (!ScanSOI()) return false;
    for (bool reading = true; reading;) {
      const int32_t marker = m_readBuffer->ReadMarker();
      switch (marker) {
        case kVekBHMarkerSOF0:
        case kVekBHMarkerSOF1:
        case kVekBHMarkerSOF2:
          m_info.sofMarker = marker;
          // SOF1 frames share the geometry of baseline ones, so they are read as SOF0, while
          // sofMarker keeps the true kind.
          m_frameMarker = marker == kVekBHMarkerSOF2 ? kVekBHMarkerSOF2 : kVekBHMarkerSOF0;
          ReadSOF();
          *info = static_cast<const VEKBHJIMAGEINFO&>(m_info);
          frame = true;
          if (!withTables) reading = false;
          break;
        case 0xC3:
        case 0xC5:
        case 0xC6:
        case 0xC7:
        case 0xC9:
        case 0xCA:
        case 0xCB:
        case 0xCD:
        case 0xCE:
        case 0xCF:
          // Of these frame kinds only the marker is reported: the header is not parsed and the
          // sizes stay 0. The answer is still true, so callers need to look at sofMarker.
          m_info.sofMarker = marker;
          *info = static_cast<const VEKBHJIMAGEINFO&>(m_info);
          frame = true;
          reading = false;
          break;
        case kVekBHMarkerEOI:
        case kVekBHMarkerSOS:
          reading = false;
          break;
        case kVekBHMarkerDQT:
          if (withTables) ReadDQT();
          else VekBHJReadMarker::SkipMarker(m_readBuffer);
          break;
        case kVekBHMarkerAPP0: {
          VekBHJReadMarker segment(m_readBuffer);
          ReadJFIFAPP0(segment);
          break;
        }
        case kVekBHMarkerAPP1: {
          VekBHJReadMarker segment(m_readBuffer);
          ReadExifAPP1(segment);
          break;
        }
        case kVekBHMarkerAPP14:
          ReadAPP14();
          break;
        default:
          if (!DecoderIsRST(marker)) VekBHJReadMarker::SkipMarker(m_readBuffer);
          break;
      }
    }
  } catch (const VekBHError&) {
    // Once a frame header was read, a later error does not spoil the answer, but the tables and
    // reduced sizes below are then not filled in.
    return frame;
  }
  if (withTables) std::memcpy(info->baseQuantTables, m_info.quantTables, sizeof info->baseQuantTables);
  if (frame) {
    // Densities read after the frame header count too.
    info->xDensity = m_info.xDensity;
    info->yDensity = m_info.yDensity;
    // The pixels that cover a part of the picture (a reduced decode's sizes).
    const int32_t s = m_scale > 1 ? m_scale : 1;
    // Rounded up, so that a partly covered last pixel counts: 1001 pixels at scale 4 give 251. The
    // sum is formed in 64 bits.
    info->outputWidth = static_cast<int32_t>((int64_t{m_info.width} + s - 1) / s);
    info->outputHeight = static_cast<int32_t>((int64_t{m_info.height} + s - 1) / s);
  }
  return frame;
}

// The pass reads through a buffer shared with this object. A frame marker of -1 stands for no
// frame seen yet. The bytes left over are recorded afterwards for GetBufferRemainBytes.
bool VekBHJPEGDecoder::Decompress2(int32_t depth, VekZDIB* dib, VekZTccb* tccb, int32_t scale, bool acceptUnmarked) {
  m_reduce = 1;
  try {
    if (!PreparePass(true)) return false;
    m_frameMarker = -1;
    Progress(0);
  } catch (const VekBHError&) {
    m_state = kStateFailed;
    return false;
  }
  const bool answer = Decompress2Markers(depth, dib, tccb, scale, acceptUnmarked);
  if (m_readBuffer) m_remainBytes = m_readBuffer->BytesBuffered();
  return answer;
}

bool VekBHJPEGDecoder::Decompress2Markers(int32_t depth, VekZDIB* dib, VekZTccb* tccb, int32_t scale,
                                          bool acceptUnmarked) {
  // What the fast decoder does not take (progressive, several scans, RGB, other samplings)
  // is reduced through the general decoder, as the reduced lines are (Open with a reduction).
  const int32_t reduction = depth == 0 ? 8 : scale;
  auto refused = [&]() {
    // The fallback applies only when a whole picture is wanted at a reduction of 2, 4 or 8 and
    // there is somewhere to write it; otherwise the refusal is a plain false.
    if (m_scale != 1 || (reduction != 2 && reduction != 4 && reduction != 8) || (!dib && !tccb)) return false;
    return Decompress2General(dib, tccb, reduction);
  };
  for (;;) {
    try {
      const int32_t marker = m_readBuffer->ReadMarker();
      switch (marker) {
        case kVekBHMarkerSOF0:
        case kVekBHMarkerSOF3:
          if (m_frameMarker != -1) return false;
          m_frameMarker = marker;
          ReadSOF();
          break;
        case kVekBHMarkerSOF2:
          return refused();
        case kVekBHMarkerDHT:
          ReadDHT();
          break;
        case kVekBHMarkerEOI:
          m_state = kStateFinished;
          return true;
        case kVekBHMarkerSOS: {
          ReadSOS(&m_scan);
          // Only baseline scans are decoded here; after a lossless frame the loop just goes on to
          // the next marker.
          if (m_frameMarker != kVekBHMarkerSOF0) break;
          VekBHJYCbCrLineDecoder* decoder = new VekBHJYCbCrLineDecoder;
          if (m_ownsLineDecoder) delete m_lineDecoder;
          m_lineDecoder = decoder;
          m_ownsLineDecoder = true;
          decoder->m_wholeUnits = m_wholeUnits;
          decoder->m_freshTiles = m_freshTiles;
          decoder->m_leanBlocks = m_leanBlocks;
          // With a reduced scale the decoder is only configured here; the lines are pulled
          // afterwards through LRead2.
          if (m_scale != 1) {
            return decoder->Configure2(m_readBuffer, &m_scan, &m_info, m_dcDecodeTables, m_acDecodeTables, depth,
                                       m_scale, acceptUnmarked);
          }
          if (!decoder->Configure(m_readBuffer, &m_scan, &m_info, m_dcDecodeTables, m_acDecodeTables, depth, dib, tccb,
                                  scale, m_progress, acceptUnmarked)) {
            return refused();
          }
          // The output is finished (tile released, line writer closed) whatever happens,
          // so the caller may dispose of its buffer once this pass returns.
          try {
            return decoder->ReadScan();
          } catch (const VekBHError&) {
            decoder->End();
            throw;
          }
        }
        case kVekBHMarkerDQT:
          ReadDQT();
          break;
        case kVekBHMarkerDRI:
          ReadDRI();
          break;
        case kVekBHMarkerAPP0: {
          VekBHJReadMarker segment(m_readBuffer);
          ReadAPPData(segment, 0);
          // ReadAPPData has moved through the segment, so it is set back to the start for the JFIF
          // fields to be read from the same bytes.
          segment.m_cur = segment.m_data;
          ReadJFIFAPP0(segment);
          break;
        }
        case kVekBHMarkerAPP14:
          ReadAPP14();
          break;
        case kVekBHMarkerCOM:
          VekBHJReadMarker::SkipMarker(m_readBuffer);
          break;
        default:
          if (DecoderIsRST(marker)) break;
          // These segments are kept under their number: APP2 is stored as 2.
          if (marker >= kVekBHMarkerAPP1 && marker <= kVekBHMarkerAPP15) {
            VekBHJReadMarker segment(m_readBuffer);
            ReadAPPData(segment, marker - kVekBHMarkerAPP0);
            break;
          }
          m_state = kStateFailed;
          return false;
      }
    } catch (const VekBHError& e) {
      if (DecoderEndsPass(e)) {
        m_state = kStateFailed;
        return false;
      }
    }
  }
}

// A null line from the decoder means there is none to give and, like an error, is answered with
// false.
bool VekBHJPEGDecoder::LRead2(uint8_t* buffer) {
  if (!m_lineDecoder) return false;
  try {
    return m_lineDecoder->GetLine(buffer) != nullptr;
  } catch (const VekBHError&) {
    return false;
  }
}

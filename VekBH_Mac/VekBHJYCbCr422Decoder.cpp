/*
 * Decodes one scan of a grey or three-component JPEG picture MCU by MCU and draws each MCU
 * straight into a bitmap or a tiled buffer. Configure has to succeed first: it picks block
 * decoder, inverse transform and converter by layout, scale and depth and keeps them as function
 * pointers. ReadScan then loops over the MCUs, filling m_coef, transforming it where the size
 * needs it and calling the converter, and uses restart markers to find its place after damage. For
 * input in memory the read position is a private copy, handed back before the read buffer is used.
 * End releases the output.
 */
#include "VekBHJYCbCr422Decoder.h"

#include <cstring>

#include "VekBHJSegmentParse.h"
#include "VekBHProgress.h"
#include "VekZDIB.h"
#include "VekZTccbSequential.h"

namespace {

inline bool FastIsRST(int32_t marker) { return marker >= kVekBHMarkerRST0 && marker <= kVekBHMarkerRST7; }

}  // namespace

VekBHJYCbCr422Decoder::VekBHJYCbCr422Decoder() = default;

// End comes first, since it still needs m_pixelBlock to unlock a tile.
VekBHJYCbCr422Decoder::~VekBHJYCbCr422Decoder() {
  End();
  if (m_ownsPixelBlock) delete m_pixelBlock;
}

int32_t VekBHJYCbCr422Decoder::LayoutBlocks() const {
  switch (m_layout) {
    case k422H:
    case k422V:
      return 4;
    case k411:
      return 6;
    case k444:
      return 3;
    case kMono:
      return 1;
    default:
      return 0;
  }
}

// Luma blocks come first in an MCU, then one block for each chroma component: in k411, block 3
// belongs to component 0, block 4 to 4 - 4 + 1 = 1 and block 5 to 2.
int32_t VekBHJYCbCr422Decoder::LayoutComponent(int32_t layout, int32_t block) {
  const int32_t luma = layout == k411 ? 4 : (layout == k444 || layout == kMono) ? 1 : 2;
  return block < luma ? 0 : block - luma + 1;
}

// Brings the object into a state in which ReadScan refuses to run, as m_readScan and m_convert are
// null. The bitmap and the tiled buffer are only forgotten here, not freed.
void VekBHJYCbCr422Decoder::ResetOutput() {
  m_outWidth = m_outHeight = m_mcuOutWidth = m_mcuOutHeight = -1;
  m_convert = nullptr;
  m_decode = nullptr;
  m_idctFunc = nullptr;
  m_readScan = nullptr;
  m_precise = false;
  m_dib = nullptr;
  m_tccb = nullptr;
}

// Scale and depth go in and out, because eighth size and depth 0 imply each other: either one
// forces the other. Configure must therefore work out sizes only after this call.
bool VekBHJYCbCr422Decoder::SelectDecoder(int32_t* scale, int32_t* depth) {
  if (*scale == 8) *depth = 0;
  switch (*depth) {
    case 0:
      m_decode = &VekBHJYCbCr422Decoder::DecodeDC;
      m_idctFunc = nullptr;
      *scale = 8;
      return true;
    case 2:
      m_decode = &VekBHJYCbCr422Decoder::Decode2;
      m_idctFunc = &IDCT2;
      return true;
    case 4:
      m_decode = &VekBHJYCbCr422Decoder::Decode4;
      m_idctFunc = &IDCT4;
      return true;
    case 6:
      m_decode = &VekBHJYCbCr422Decoder::Decode6;
      m_idctFunc = &IDCT6;
      return true;
    case 8:
      m_decode = &VekBHJYCbCr422Decoder::Decode8;
      m_idctFunc = &IDCT8;
      return true;
    default:
      return false;
  }
}

bool VekBHJYCbCr422Decoder::ConfigureInternal1(VEKBHJPEGINFO* info, const SCANINFO* scan,
                                               const VekBHJHuffDTable* dcTables, const VekBHJHuffDTable* acTables) {
  if (info->componentCount == 0) return true;
  if (!(scan->components & 1)) return false;
  // The scan must hold the components from the first on without a gap, up to the frame's count.
  // With three components a mask of binary 011 ends the loop at i = 2 and is refused.
  for (int32_t i = 0; i < 3 && (scan->components & (1 << i)); ++i) {
    const VEKBHJCOMPONENT& comp = info->components[i];
    // Every block is decoded whole, whatever band the scan names: both tables are read.
    if (!VekBHJScanTablesDefined(*info, comp, dcTables, acTables, nullptr)) return false;
    m_dcTable[i] = &dcTables[comp.dcTable];
    m_acTable[i] = &acTables[comp.acTable];
    if (!m_acTable[i]->PreparePeek()) return false;
    // DC values are coded as differences, and a scan starts from zero.
    m_dcPred[i] = 0;
    m_idct[i].Init(info->quantTables[comp.quantTable]);
    m_dcQuant[i] = info->quantTables[comp.quantTable][0];
    if (i + 1 == info->componentCount) return true;
  }
  return false;
}

bool VekBHJYCbCr422Decoder::ConfigureInternal2(VEKBHJPEGINFO* info, int32_t scale, int32_t* paddedWidth,
                                               int32_t* paddedHeight) {
  if (scale != 1 && scale != 2 && scale != 4 && scale != 8) return false;
  m_mcuOutWidth = info->mcu.mcuWidth * 8 / scale;
  m_mcuOutHeight = info->mcu.mcuHeight * 8 / scale;
  // The products are formed in 64 bits, so that the check below sees an overflow instead of
  // causing one.
  const int64_t pw = int64_t{info->mcu.mcusPerRow} * m_mcuOutWidth;
  const int64_t ph = int64_t{info->mcu.mcuRows} * m_mcuOutHeight;
  if (pw > INT32_MAX || ph > INT32_MAX) return false;
  // Every output pixel that covers a part of the picture, and none beyond (the sizes of the
  // reference decoder's scaling): a partial block at the right or bottom edge gives a pixel,
  // the encoder's padding beyond it none.
  m_outWidth = static_cast<int32_t>((int64_t{info->width} + scale - 1) / scale);
  m_outHeight = static_cast<int32_t>((int64_t{info->height} + scale - 1) / scale);
  info->outputWidth = m_outWidth;
  info->outputHeight = m_outHeight;
  *paddedWidth = static_cast<int32_t>(pw);
  *paddedHeight = static_cast<int32_t>(ph);
  return m_outHeight >= 1 && pw >= 1 && ph >= 1;
}

void VekBHJYCbCr422Decoder::SelectYCbCr2BGR_DIB(VEKBHJPEGINFO* info, int32_t scale, int32_t* extraBytes) {
  static const ConvertFunc kTable[5][4] = {
      {&VekBHJYCbCr422Decoder::YCbCr2BGRDib422H, &VekBHJYCbCr422Decoder::YCbCr2BGRDib422H_H,
       &VekBHJYCbCr422Decoder::YCbCr2BGRDib422H_Q, &VekBHJYCbCr422Decoder::YCbCr2BGRDib422H_DC},
      {&VekBHJYCbCr422Decoder::YCbCr2BGRDib422V, &VekBHJYCbCr422Decoder::YCbCr2BGRDib422V_H,
       &VekBHJYCbCr422Decoder::YCbCr2BGRDib422V_Q, &VekBHJYCbCr422Decoder::YCbCr2BGRDib422V_DC},
      {&VekBHJYCbCr422Decoder::YCbCr2BGRDib411, &VekBHJYCbCr422Decoder::YCbCr2BGRDib411_H,
       &VekBHJYCbCr422Decoder::YCbCr2BGRDib411_Q, &VekBHJYCbCr422Decoder::YCbCr2BGRDib411_DC},
      {&VekBHJYCbCr422Decoder::YCbCr2BGRDib444, &VekBHJYCbCr422Decoder::YCbCr2BGRDib444_H,
       &VekBHJYCbCr422Decoder::YCbCr2BGRDib444_Q, &VekBHJYCbCr422Decoder::YCbCr2BGRDib444_DC},
      {&VekBHJYCbCr422Decoder::YCbCr2BGRDibMono, &VekBHJYCbCr422Decoder::YCbCr2BGRDibMono_H,
       &VekBHJYCbCr422Decoder::YCbCr2BGRDibMono_Q, &VekBHJYCbCr422Decoder::YCbCr2BGRDibMono_DC}};
  // The values of the other layouts serve directly as row numbers, so their order in the
  // enumeration and in both tables must agree.
  const int32_t row = m_layout == kMono ? 4 : m_layout;
  if (row < 0 || row > 4) return;
  const int32_t col = scale == 1 ? 0 : scale == 2 ? 1 : scale == 4 ? 2 : scale == 8 ? 3 : -1;
  if (col < 0) return;
  m_convert = kTable[row][col];
  if (scale == 8) {
    for (int32_t k = 0; k < LayoutBlocks(); ++k) m_dcRows[k].Alloc(info->mcu.mcusPerRow, 1);
    if (extraBytes) *extraBytes = (m_layout == k422V || m_layout == k411) ? m_outWidth * 3 + 771 : 768;
  }
}

// Ordered like the bitmap table: layouts down, scales 1, 2, 4 and 8 across. Configure indexes it
// with those numbers.
static const VekBHJYCbCr422Decoder::ConvertFunc kFastTccbTable[5][4] = {
    {&VekBHJYCbCr422Decoder::YCbCr2BGRTccb422H, &VekBHJYCbCr422Decoder::YCbCr2BGRTccb422H_H,
     &VekBHJYCbCr422Decoder::YCbCr2BGRTccb422H_Q, &VekBHJYCbCr422Decoder::YCbCr2BGRTccb422H_DC},
    {&VekBHJYCbCr422Decoder::YCbCr2BGRTccb422V, &VekBHJYCbCr422Decoder::YCbCr2BGRTccb422V_H,
     &VekBHJYCbCr422Decoder::YCbCr2BGRTccb422V_Q, &VekBHJYCbCr422Decoder::YCbCr2BGRTccb422V_DC},
    {&VekBHJYCbCr422Decoder::YCbCr2BGRTccb411, &VekBHJYCbCr422Decoder::YCbCr2BGRTccb411_H,
     &VekBHJYCbCr422Decoder::YCbCr2BGRTccb411_Q, &VekBHJYCbCr422Decoder::YCbCr2BGRTccb411_DC},
    {&VekBHJYCbCr422Decoder::YCbCr2BGRTccb444, &VekBHJYCbCr422Decoder::YCbCr2BGRTccb444_H,
     &VekBHJYCbCr422Decoder::YCbCr2BGRTccb444_Q, &VekBHJYCbCr422Decoder::YCbCr2BGRTccb444_DC},
    {&VekBHJYCbCr422Decoder::YCbCr2BGRTccbMono, &VekBHJYCbCr422Decoder::YCbCr2BGRTccbMono_H,
     &VekBHJYCbCr422Decoder::YCbCr2BGRTccbMono_Q, &VekBHJYCbCr422Decoder::YCbCr2BGRTccbMono_DC}};

// Ends Configure in either case. On failure the choices are undone; on success the pointers are
// kept but not owned, so input, scan and info must live until decoding is done.
void VekBHJYCbCr422Decoder::ConfigureInternal3(VekBHJReadBuffer* input, VEKBHJPEGINFO* info, const SCANINFO* scan,
                                               VekBHProgress* progress, bool bitmap, bool success) {
  if (!success) {
    ResetOutput();
    return;
  }
  m_readBuffer = input;
  m_memMode = input->m_borrowed;
  if (m_memMode) {
    m_memCur = input->m_cur;
    m_memEnd = input->m_end;
  }
  m_scan = scan;
  m_info = info;
  m_progress = progress;
}

// Checks the frame against what the fast path can do and returns false for the rest. Order
// matters: the layout gives the block count, SelectDecoder may change the scale, and the sizes
// depend on that scale. A step that fails breaks out to ConfigureInternal3, which resets the
// object.
bool VekBHJYCbCr422Decoder::Configure(VekBHJReadBuffer* input, const SCANINFO* scan, VEKBHJPEGINFO* info,
                                      const VekBHJHuffDTable* dcTables, const VekBHJHuffDTable* acTables, int32_t depth,
                                      VekZDIB* dib, VekZTccb* tccb, int32_t scale, VekBHProgress* progress,
                                      bool acceptUnmarked) {
  m_writeFailure = 0;
  bool ok = false;
  do {
    // 1. Layout: the frame's MCU must hold exactly the blocks the layout decodes.
    const VEKBHJCOMPONENT* comp = info->components;
    if (info->colorKind == kVekBHColorGray && info->componentCount == 1) {
      m_layout = kMono;
      m_readScan = &VekBHJYCbCr422Decoder::ReadScanMono;
    } else {
      if (!(info->colorKind == kVekBHColorYCbCr || acceptUnmarked) || info->componentCount != 3 ||
          comp[0].hDivisor != 1 || comp[0].vDivisor != 1) {
        break;
      }
      const int32_t h1 = comp[1].hDivisor, v1 = comp[1].vDivisor, h2 = comp[2].hDivisor, v2 = comp[2].vDivisor;
      if (h1 == 2 && v1 == 1 && h2 == 2 && v2 == 1) {
        m_layout = k422H;
        m_readScan = &VekBHJYCbCr422Decoder::ReadScan422;
      } else if (h1 == 1 && v1 == 2 && h2 == 1 && v2 == 2) {
        m_layout = k422V;
        m_readScan = &VekBHJYCbCr422Decoder::ReadScan422;
      } else if (h1 == 2 && v1 == 2 && h2 == 2 && v2 == 2) {
        m_layout = k411;
        m_readScan = &VekBHJYCbCr422Decoder::ReadScan411;
      } else if (h1 == 1 && v1 == 1 && h2 == 1 && v2 == 1) {
        m_layout = k444;
        m_readScan = &VekBHJYCbCr422Decoder::ReadScan444;
      } else {
        break;
      }
    }
    if (info->mcu.blocks != LayoutBlocks()) break;
    // 2. Depth and scale.
    if (!SelectDecoder(&scale, &depth)) break;
    // Set for full size at full depth alone. It sends the transform into m_wide and the entry
    // points to ConvertFull.
    m_precise = scale == 1 && depth == 8;
    // 3. Components; 4. sizes.
    if (!ConfigureInternal1(info, scan, dcTables, acTables)) break;
    int32_t pw, ph;
    if (!ConfigureInternal2(info, scale, &pw, &ph)) break;
    if (dib) {
      m_pendingDib = dib;
      if (!ConfigureBitmap(info, scale, pw, ph)) break;
    } else {
      if (!tccb || tccb->m_BytesPerPixel != 4) break;
      m_tccb = tccb;
      m_freshBand = -1;
      m_tileWidth = tccb->m_BlockWidth;
      m_tileHeight = tccb->m_BlockHeight;
      // Allocated before the old one is deleted, so that m_pixelBlock does not point at freed
      // memory if new throws.
      VekZTccbPixelBlock* block = new VekZTccbPixelBlock;
      if (m_ownsPixelBlock) delete m_pixelBlock;
      m_pixelBlock = block;
      m_ownsPixelBlock = true;
      m_lineBytes = m_tileWidth * 4;
      const int32_t row = m_layout == kMono ? 4 : m_layout;
      if (scale != 8) {
        // Every MCU is written inside one tile.
        if (m_tileWidth <= 0 || m_tileHeight <= 0 || m_tileWidth % m_mcuOutWidth != 0 ||
            m_tileHeight % m_mcuOutHeight != 0) {
          break;
        }
        m_convert = kFastTccbTable[row][scale == 1 ? 0 : scale == 2 ? 1 : 2];
      } else {
        m_convert = kFastTccbTable[row][3];
        bool sized = true;
        for (int32_t k = 0; k < LayoutBlocks(); ++k) sized = sized && m_dcRows[k].Alloc(info->mcu.mcusPerRow, 1);
        const int32_t lines = (m_layout == k422V || m_layout == k411) ? 2 : 1;
        for (int32_t l = 0; l < lines; ++l) {
          uint32_t* p = m_lineBuf[l].Alloc((m_outWidth + 1) & ~1, 1);
          // Sets the alpha bytes once for the whole scan, as ConvertDC writes just the three
          // colours.
          if (p) std::memset(p, 0xFF, static_cast<size_t>(m_lineBuf[l].GetCount()) * 4);
          sized = sized && p;
        }
        if (!sized) break;
        m_dcNextLine = 0;
        m_sequential = tccb->BeginSequentialAccess(_VEKZRECT{0, 0, m_outWidth, m_outHeight}, 1, 0, 0, 0x11);
        if (!m_sequential) break;
      }
    }
    ok = true;
  } while (false);
  ConfigureInternal3(input, info, scan, progress, dib != nullptr, ok);
  return ok;
}

// Gives the read buffer the pending marker and the position reached, so that it can go on from
// there. The position is passed on only if it lies inside the buffer.
void VekBHJYCbCr422Decoder::HandBack() {
  if (!m_readBuffer) return;
  m_readBuffer->m_pendingMarker = m_marker;
  if (m_memMode && m_memCur >= m_readBuffer->m_base && m_memCur <= m_readBuffer->m_end) {
    m_readBuffer->m_cur = const_cast<uint8_t*>(m_memCur);
  }
}

void VekBHJYCbCr422Decoder::TakeBack() {
  if (!m_memMode) return;
  m_memCur = m_readBuffer->m_cur;
  m_memEnd = m_readBuffer->m_end;
}

int32_t VekBHJYCbCr422Decoder::ReadMarker() {
  // The shared buffer does the reading, so it must learn the private position before, and its new
  // position must be fetched after.
  HandBack();
  const int32_t code = m_readBuffer->ReadMarker();
  TakeBack();
  m_marker = static_cast<uint8_t>(code);
  return code;
}

void VekBHJYCbCr422Decoder::UnreadMarker(uint8_t marker) {
  m_marker = marker;
  HandBack();
}

// Decodes and transforms one MCU. The blocks are taken in the order they have in the bit stream,
// which must not change, as each one starts where the last ended. All are decoded before the first
// transform, so an exception from a block decoder leaves before any sample is renewed.
void VekBHJYCbCr422Decoder::DecodeMCU() {
  const int32_t blocks = LayoutBlocks();
  if (m_leanBlocks && m_precise && m_decode == &VekBHJYCbCr422Decoder::Decode8) {
    // The luma blocks come first, then one Cb and one Cr block.
    const int32_t luma = m_layout == kMono ? 1 : blocks - 2;
    for (int32_t b = 0; b < blocks; ++b) Decode8Lean(m_coef[b], b < luma ? 0 : b - luma + 1);
    for (int32_t b = 0; b < blocks; ++b) m_idct[b < luma ? 0 : b - luma + 1].IDCT(m_coef[b], m_wide[b], 8);
    return;
  }
  for (int32_t b = 0; b < blocks; ++b) (this->*m_decode)(m_coef[b], LayoutComponent(m_layout, b));
  if (m_precise) {
    for (int32_t b = 0; b < blocks; ++b) m_idct[LayoutComponent(m_layout, b)].IDCT(m_coef[b], m_wide[b], 8);
  } else if (m_idctFunc) {
    for (int32_t b = 0; b < blocks; ++b) {
      m_idctFunc(m_idct[LayoutComponent(m_layout, b)].m_multiplier, m_coef[b], m_samples[b]);
    }
  }
}

bool VekBHJYCbCr422Decoder::ReadScan() {
  if (!m_readScan || !m_convert || !m_info) return false;
  return (this->*m_readScan)();
}

bool VekBHJYCbCr422Decoder::ReadScanMono() { return ReadScanLoop(1); }
bool VekBHJYCbCr422Decoder::ReadScan411() { return ReadScanLoop(6); }
bool VekBHJYCbCr422Decoder::ReadScan444() { return ReadScanLoop(3); }
bool VekBHJYCbCr422Decoder::ReadScan422() { return ReadScanLoop(4); }

bool VekBHJYCbCr422Decoder::ReadScanLoop(int32_t) {
  VekBHJCompToRGB toRGB(m_info);
  const int32_t C = m_info->mcu.mcusPerRow, R = m_info->mcu.mcuRows;
  const int32_t count = C * R;
  const int32_t I = m_info->restartInterval;
  if (m_progress) m_progress->Report(0, R);
  // Once set it stays set: decoding goes on to save what it can, but progress is no longer
  // reported and the result is false.
  bool failed = false;
  int32_t j = 0;  // the restart interval being read
  // MCU i is drawn where its index says, also after a resynchronisation moved the index.
  for (int32_t i = 0; i < count; ++i) {
    const int32_t c = i % C, r = i / C;
    try {
      DecodeMCU();
      (this->*m_convert)(c, r);
      // With I = 4 a marker is due after MCUs 3, 7, 11 and so on, but none is read after the last
      // MCU.
      if (I != 0 && i == (j + 1) * I - 1 && i != count - 1) {
        const int32_t code = ReadMarker();
        if (!FastIsRST(code)) {
          m_readBuffer->m_pendingMarker = static_cast<uint8_t>(code);
          m_marker = static_cast<uint8_t>(code);
          HandBack();
          VekBHRaiseMarker(code);
        }
        // The marker just read ends this interval's bits: nothing behind it is read here.
        m_bits = 0;
        m_bitCount = 0;
        m_marker = 0;
        if (code - kVekBHMarkerRST0 == j % 8) m_dcPred[0] = m_dcPred[1] = m_dcPred[2] = 0;
        ++j;
      }
    } catch (const VekBHError& e) {
      if (e.m_kind == VekBHError::kMarker) {
        const int32_t m = e.m_code;
        // Only restart markers can be handled here. Any other leaves the method without End, which
        // the destructor still runs.
        if (!FastIsRST(m) || I == 0) throw;
        const int32_t e8 = j % 8;
        // Counts the MCUs the interval still lacks. With I = 16, fewer than 4 or more than 12 left
        // means that the index jumps to the marker; from 4 to 12 the marker is left waiting.
        const int32_t left = (j + 1) * I - 1 - i;
        if (left < I / 4 || left > 3 * I / 4) {
          // The marker is taken as the true position.
          m_dcPred[0] = m_dcPred[1] = m_dcPred[2] = 0;
          m_bits = 0;
          m_bitCount = 0;
          m_marker = 0;
          const int32_t n = m - kVekBHMarkerRST0;
          // Marker numbers run modulo 8, so a small one can belong to the next round. With j = 7
          // and RST0, 0 + 8 - 7 = 1 gives mp = 8 and j = 9; with j = 3 and RST4, mp = 4 and j = 5.
          // Reading resumes at the interval behind the marker.
          const int32_t mp = n + 8 - e8 <= 2 ? n + 8 : n;
          j = j - e8 + mp + 1;
          i = j * I - 1;
        }
        // Otherwise the marker stays where it is: the next MCUs meet it again until the
        // interval is nearly done, and no byte behind it is taken for this interval.
      }
      failed = true;
    }
    // False from Report stops the scan early. This does not count as an error: the rows drawn so
    // far stay, and only a failed write makes the result false.
    if (!failed && c == C - 1 && m_progress && !m_progress->Report(r + 1, R)) {
      End();
      HandBack();
      return m_writeFailure == 0;
    }
  }
  // End runs before the result is formed, since unlocking a tile or closing the line writer can
  // still add a write failure.
  End();
  HandBack();
  return !failed && m_writeFailure == 0;
}

// What is released is also noted as released, so that a second call, such as the destructor's,
// does not unlock a tile or end the line writer twice.
_VEKZRECT VekBHJYCbCr422Decoder::End() {
  if (m_sequential && m_tccb) {
    KeepWriteFailure(m_tccb->EndSequentialAccess(m_sequential));
    m_sequential = nullptr;
    m_tccb->UpdateValidRect(m_updateRect);
  }
  for (VekZBuffer<int16_t>& b : m_dcRows) b.DeleteFunc();
  for (VekZBuffer<uint32_t>& b : m_lineBuf) b.DeleteFunc();
  // Must precede FinishFreshBand, which may lock this same tile again.
  if (m_tccb && (m_lockedTileX != -1 || m_lockedTileY != -1)) {
    KeepWriteFailure(m_tccb->UnlockPixelBlock(m_pixelBlock, 1));
    m_lockedTileX = m_lockedTileY = -1;
    m_tccb->UpdateValidRect(m_updateRect);
  }
  FinishFreshBand();
  return m_updateRect;
}

// ---- bitmap output ----------------------------------------------------------------------

uint8_t* VekBHJYCbCr422Decoder::GetLineAddress(int32_t line) const {
  if (!m_dib) return nullptr;
  uint8_t* pixels = m_dib->GetPixelPointer();
  if (!pixels) return nullptr;
  const int32_t height = m_dib->GetHeight();
  const size_t bytes = static_cast<size_t>(m_dib->GetLineBytes());
  return height < 0 ? pixels + static_cast<size_t>(line) * bytes : pixels + bytes * static_cast<size_t>(height - line - 1);
}

// A top-down 24-bit bitmap of the padded width by the output height, with room behind the
// last row for the rows of the padded height and 768 bytes more, so that the converters write
// whole MCUs at the bottom edge.
bool VekBHJYCbCr422Decoder::ConfigureBitmap(VEKBHJPEGINFO* info, int32_t scale, int32_t paddedWidth,
                                            int32_t paddedHeight) {
  const int32_t rowBytes = VekZDIB::CalcLineBytes(paddedWidth, 24);
  if (rowBytes <= 0) return false;
  int64_t extra = int64_t{rowBytes} * (paddedHeight - m_outHeight) + 768;
  int32_t extraBytes = extra > INT32_MAX / 2 ? -1 : static_cast<int32_t>(extra);
  if (extraBytes < 0) return false;
  // Sets m_convert, and at eighth size changes extraBytes too, so the total can be checked only
  // after it.
  SelectYCbCr2BGR_DIB(info, scale, &extraBytes);
  if (!m_convert) return false;
  if (int64_t{rowBytes} * m_outHeight + extraBytes > INT32_MAX / 2) return false;
  // The negative height asks for the top-down rows the converters need. The width is the padded
  // one, so whoever reads the picture must go by info->outputWidth.
  if (!m_pendingDib->ReinitializeDIB(paddedWidth, -m_outHeight, 24, VekZDIB::kLayoutAll, -1, extraBytes)) {
    // Not enough room in the bitmap: a new block with the extra bytes as its spare room.
    VekZDIB fresh(paddedWidth, -m_outHeight, 24, extraBytes);
    if (!fresh.IsAlive() || !m_pendingDib->Create(fresh)) return false;
  }
  m_dib = m_pendingDib;
  m_lineBytes = rowBytes;
  return true;
}

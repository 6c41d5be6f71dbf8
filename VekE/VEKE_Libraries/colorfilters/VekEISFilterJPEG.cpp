/*
 * Puts the pixels of a cache buffer through JPEG's lossy steps and back, in place.
 * ExecFilteringCache checks the pixel layout and hands the stage's settings to VekEJpegSim.
 * RunBlocks, the MCU-by-MCU form of the round trip, reads from a duplicate of the buffer, gets
 * quantised coefficients and has JpegSimCoefWriter turn each MCU back into pixels at its place in
 * the original buffer. DescribeLayout supplies the component layout and quantisation tables that
 * both directions share. TouchReadInRect widens rectangles beforehand, so that MCU edges fall on
 * one grid whichever area is filled.
 */
#include "VekEISFilterJPEG.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "VekBHJCoefReader.h"
#include "VekBHJCoefWriter.h"
#include "VekBHJImageReader.h"
#include "VekBHJImageWriter.h"
#include "VekBHJPEGEncoder.h"
#include "VekEJpegSimulation.h"
#include "VekZBlockSemaphore.h"
#include "VekZCacheManKey.h"
#include "VekZSemaphore.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"

namespace {

// v down to a multiple of 16 (toward minus infinity), in 64 bits.
int64_t JpegCellDown(int64_t v) { return v & ~int64_t{15}; }
// Adding 15 first rounds up but leaves multiples alone: 16 stays 16, 17 gives 32 and -17 gives
// -16.
int64_t JpegCellUp(int64_t v) { return JpegCellDown(v + 15); }
int32_t JpegClamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Releases a duplicate tiled buffer through its section.
struct StJpegDuplicate {
  VekZTccb* tccb = nullptr;
  // Runs on each way out of RunBlocks, the catch included; a null tccb, left by a failed
  // duplication, is ignored.
  ~StJpegDuplicate() {
    if (tccb && tccb->m_pSection) tccb->m_pSection->DisposeTccb(tccb);
  }
};

// Hands each converted MCU to the tiled writer as a unit straight into the block memory (the
// block stays locked while the following units land in it), at the rectangle's position.
class JpegSimCoefWriter : public VekBHJCoefWriter {
 public:
  JpegSimCoefWriter(VEKBHJPEGINFO* info, VekBHJTccbWriter* writer, int32_t left, int32_t top)
      : VekBHJCoefWriter(info, writer), m_left(left), m_top(top) {}
  // Converts the MCU into local sample planes, then places it by its running number: m % G is the
  // column, m / G the row. With three 16 by 16 MCUs per row, MCU 4 is column 1, row 1, and lands
  // 16 pixels right of and below the rectangle's corner.
  void StoreMCU(const MCUINFO* mcu, int32_t m, int16_t** blocks) override {
    int32_t planes[4][kPlaneSamples];
    int32_t* p[4] = {planes[0], planes[1], planes[2], planes[3]};
    ConvertMCU(mcu, blocks, p);
    // Keeps the modulo and division below from dividing by zero.
    const int32_t G = mcu->mcusPerRow > 0 ? mcu->mcusPerRow : 1;
    const int32_t W = mcu->mcuWidth * 8, H = mcu->mcuHeight * 8;
    m_pWriter->PutImageUnit(m_left + (m % G) * W, m_top + (m / G) * H, W, H, p);
  }

 private:
  int32_t m_left, m_top;
};

}  // namespace

// An unknown format returns false before info is touched. Otherwise the sizes, components, tables
// and MCU layout are all overwritten, so info may already hold what a reader put there.
bool VekEJpegSim::DescribeLayout(const Settings& settings, int32_t width, int32_t height, VEKBHJPEGINFO* info) {
  // Chroma divisors of the layouts: 4:2:0, 4:2:2, 4:4:4.
  int32_t hDiv = 0, vDiv = 0;
  switch (settings.format) {
    case 28:
      hDiv = 2, vDiv = 2;
      break;
    case 29:
      hDiv = 2, vDiv = 1;
      break;
    case 30:
      hDiv = 1, vDiv = 1;
      break;
    default:
      return false;
  }
  info->precision = 8;
  info->width = width;
  info->height = height;
  info->componentCount = 3;
  info->colorKind = kVekBHColorYCbCr;
  info->components[0].hDivisor = info->components[0].vDivisor = 1;
  info->components[0].quantTable = 0;
  for (int32_t c = 1; c < 3; ++c) {
    info->components[c].hDivisor = hDiv;
    info->components[c].vDivisor = vDiv;
    info->components[c].quantTable = 1;
  }
  info->quantTableCount = 2;
  std::memcpy(info->baseQuantTables[0], VekBHJImageReader::GetStandardQtable(0), sizeof info->baseQuantTables[0]);
  std::memcpy(info->baseQuantTables[1], VekBHJImageReader::GetStandardQtable(1), sizeof info->baseQuantTables[1]);
  VEKBHJQUALITY quality{};
  quality.mode = 1;
  quality.quality = settings.quality;
  // Comes after the base tables and their count, because it works on info as filled so far.
  VekBHJPEGEncoder::SetQuality(quality, *info);

  VEKBHJPEGINFO::MCUINFO& mcu = info->mcu;
  // Luma has divisor 1, so the chroma divisors are also the largest sampling factors. For 4:2:0
  // luma gets 2 / 1 = 2 blocks each way and chroma 2 / 2 = 1, which makes 4 + 1 + 1 = 6 blocks per
  // MCU.
  const int32_t hmax = hDiv, vmax = vDiv;
  mcu.blocks = 0;
  for (int32_t c = 0; c < 4; ++c) mcu.compH[c] = mcu.compV[c] = mcu.compBlocks[c] = 0;
  for (int32_t c = 0; c < 3; ++c) {
    mcu.compH[c] = hmax / info->components[c].hDivisor;
    mcu.compV[c] = vmax / info->components[c].vDivisor;
    mcu.compBlocks[c] = mcu.compH[c] * mcu.compV[c];
    mcu.blocks += mcu.compBlocks[c];
  }
  mcu.mcuWidth = hmax;
  mcu.mcuHeight = vmax;
  // Rounds up so that a partly filled MCU at the edge counts: with 16-pixel MCUs, width 16 gives 1
  // and width 17 gives 2.
  mcu.mcusPerRow = (width - 1) / (hmax * 8) + 1;
  mcu.mcuRows = (height - 1) / (vmax * 8) + 1;
  return true;
}

int16_t VekEJpegSim::RunBlocks(VekZTccb* tccb, const _VEKZRECT& rect, const Settings& settings) {
  if (!tccb || tccb->m_BytesPerPixel != 4) return -1;
  VEKBHJPEGINFO probe{};
  // A 1 by 1 trial layout rejects an unknown format before any buffer is duplicated.
  if (!DescribeLayout(settings, 1, 1, &probe)) return -1;
  // The differences are taken in 64 bits so that extreme edges cannot overflow; 65535 is the
  // largest size that JPEG's 16-bit frame fields hold.
  const int64_t width = int64_t{rect.right} - rect.left, height = int64_t{rect.bottom} - rect.top;
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535) return -1;
  if (!tccb->m_pSection) return -1;

  // The read side is a page-sharing duplicate, so results written into the cache buffer
  // never disturb what is still to be read.
  StJpegDuplicate dup;
  {
    // The section is locked before the buffer, and both locks end with this scope, before any
    // pixel is converted.
    VekZStBlock<VekZBlockSemaphore> sectionLock(tccb->m_pSection->GetLock());
    VekZStBlock<VekZBlockSemaphore> lock(tccb->GetLock());
    dup.tccb = tccb->m_pSection->DupTccb(tccb, -1, 0, nullptr);
  }
  if (!dup.tccb) return -1;

  try {
    VekBHJTccbReader reader(dup.tccb, &rect, false);
    VEKBHJPEGINFO info{};
    if (!reader.GetImageInfo(&info) || info.componentCount != 3) {
      reader.End();
      return -1;
    }
    // The result needs no check, since the probe accepted the same settings.
    DescribeLayout(settings, static_cast<int32_t>(width), static_cast<int32_t>(height), &info);
    VEKBHJPEGINFO::MCUINFO& mcu = info.mcu;

    VekBHJCoefReader coef(&info, reader, settings.positioning == 2 ? 2 : 1);
    coef.SetMCUInfo(&mcu);
    // The writer works in buffer coordinates: its picture ends at the rectangle's far edges.
    VEKBHJIMAGEINFO placed = info;
    placed.outputWidth = rect.right;
    placed.outputHeight = rect.bottom;
    VekBHJTccbWriter writer(&placed, tccb);
    JpegSimCoefWriter store(&info, &writer, rect.left, rect.top);
    store.SetQuantizeTable(0, info.quantTables[0]);
    store.SetQuantizeTable(1, info.quantTables[1]);
    // Component 2 shares the chroma table with component 1.
    store.SetQuantizeTable(2, info.quantTables[1]);

    VEKBHJCOEFBLOCK blocks[VekBHJCoefReader::MAX_BLOCK_IN_MCU];
    int16_t* pointers[VekBHJCoefReader::MAX_BLOCK_IN_MCU];
    for (int32_t i = 0; i < VekBHJCoefReader::MAX_BLOCK_IN_MCU; ++i) pointers[i] = blocks[i];
    // At most 8192 by 8192 MCUs (65535 pixels each way in 8-pixel MCUs), or 67,108,864, so the
    // casts of m to 32 bits lose nothing.
    const int64_t count = int64_t{mcu.mcusPerRow} * mcu.mcuRows;
    for (int64_t m = 0; m < count; ++m) {
      int32_t i = 0;
      for (int32_t c = 0; c < 3; ++c) {
        for (int32_t k = 0; k < mcu.compBlocks[c]; ++k, ++i) {
          const int16_t* got = coef.GetCoef(&blocks[i], c, static_cast<int32_t>(m), k);
          // GetCoef may answer with a block of its own; copying it keeps all blocks of the MCU at
          // the addresses that StoreMCU is given.
          if (got != blocks[i]) std::memcpy(blocks[i], got, sizeof blocks[i]);
        }
      }
      store.StoreMCU(&mcu, static_cast<int32_t>(m), pointers);
    }
    writer.End();
    reader.End();
    return writer.Status() != 0 ? -1 : 0;
  } catch (...) {
    return -1;
  }
}

int16_t VekEISFilterJPEG::TouchReadInRect(_VEKZRECT* rect) const {
  if (!rect) return 0;
  // Offsets from the origin are rounded, then the origin is added back. With the origin at 5,
  // edges 20 and 22 become 5 + 0 = 5 and 5 + 32 = 37. The 64-bit sums are clamped only at the end.
  const int64_t ox = m_Org.x, oy = m_Org.y;
  rect->left = JpegClamp32(ox + JpegCellDown(int64_t{rect->left} - ox));
  rect->top = JpegClamp32(oy + JpegCellDown(int64_t{rect->top} - oy));
  rect->right = JpegClamp32(ox + JpegCellUp(int64_t{rect->right} - ox));
  rect->bottom = JpegClamp32(oy + JpegCellUp(int64_t{rect->bottom} - oy));
  return 0;
}

int16_t VekEISFilterJPEG::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  // All the settings that change the pixels go into the key, the grid origin too, as moving the
  // grid changes which pixels share a block.
  VekZCacheManKey own;
  own.SetINT32(GetObjectType());
  own.SetINT32(m_Format);
  own.SetINT32(m_Quality);
  own.SetINT32(m_YCbCrPositioning);
  own.SetINT32(m_Org.x);
  own.SetINT32(m_Org.y);
  key->SetKey(own);
  FoldRegionKey(rectKey, rect, own, 1, 1);
  return st;
}

int16_t VekEISFilterJPEG::ExecFilteringCache(VekZTccb* tccb, const _VEKZRECT& rect, VekZProgress* progress) const {
  if (GetPixelFormat() != VekEImageTypeDefine::PF_32 || !tccb || tccb->m_BytesPerPixel != 4) return -1;
  return VekEJpegSim::RunRows(tccb, rect, VekEJpegSim::Settings{m_Format, m_Quality, m_YCbCrPositioning});
}

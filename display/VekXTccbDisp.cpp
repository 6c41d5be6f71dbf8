/*
 * Sets up the tiled display's inner buffer and chooses the routines that fill it. Init creates a
 * memory context, a 512-row GWorld and a DIB header laid over the same pixels, then CodeSelect
 * installs the block functions; End releases the buffers. SetDispFunction picks the routine for a
 * blend mode, and the stretching routine here blends source pixels into the buffer row by row.
 * That routine reads the static m_ColorBlend, so SetDispFunction must have run for the wanted
 * blend first, and all instances share the last one set.
 */
#include "VekXTccbDisp.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "VekX86TccbDispTools.h"
#include "VekZTccb.h"

// Static because the blending routine is installed as a plain function pointer and has no object
// to read it from.
VekZColorBlend VekXTccbDisp::m_ColorBlend;
VekZRect VekXTccbDisp::m_DstRect;
VekZRect VekXTccbDisp::m_SrcRect;

namespace {

// A transfer size rounded up to whole blocks (a negative one truncated towards zero), then
// clamped to 0..512.
int32_t DispTransferSize(int32_t requested, int32_t block) {
  int32_t v = requested;
  if (block > 0) {
    if (v >= 0) {
      // With blocks of 64, 100 becomes 128. The 64-bit sum cannot overflow near INT32_MAX. The
      // limit of 512 wins over the rounding: with blocks of 100, 510 becomes 512 and not 600. A
      // block of 0 (no model) skips the rounding.
      const int64_t up = (int64_t(v) + block - 1) / block * block;
      v = static_cast<int32_t>(std::min<int64_t>(up, 512));
    } else {
      v = v / block * block;
    }
  }
  return std::clamp(v, 0, 512);
}

// Width of the inner rows for the device's bits per pixel.
int32_t DispInnerWidth(uint32_t bits, uint8_t extended) {
  // In the extended case each width fills a row of 2048 bytes as far as whole pixels go: 2048 at 8
  // bits, 1024 at 16, 682 at 24 (2046 bytes) and 512 at 32.
  if (!extended) return 512;
  switch (bits) {
    case 8: return 2048;
    case 15:
    case 16: return 1024;
    case 24: return 682;
    default: return 512;
  }
}

}  // namespace

VekXTccbDisp::VekXTccbDisp() = default;

VekXTccbDisp::~VekXTccbDisp() { End(); }

int16_t VekXTccbDisp::Init(CDC* dc, VekZTccb* model, uint32_t depthCode, int32_t bltWidth, int32_t bltHeight,
                           uint8_t extended) {
  CDC screen;
  if (!dc) {
    screen.CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    dc = &screen;
  }
  const int32_t bw = model ? model->m_BlockWidth : 0, bh = model ? model->m_BlockHeight : 0;
  // Tested before anything is released, so on -1 the existing buffers are untouched.
  if ((dc->GetDeviceCaps(38) & 1) == 0) return -1;
  DeleteBitmapSection();
  m_MemDC.DeleteDC();
  m_MemDC.CreateCompatibleDC(dc);

  // The low 15 bits name an explicit depth; if they are 0 the device is asked. Bit 0x8000 then
  // survives only for 8 and 16 bits: 0x8000 on an 8-bit device gives 0x8008, on a 32-bit device
  // plain 32.
  if ((depthCode & 0x7FFF) != 0) {
    m_nBPP = depthCode;
  } else {
    const int32_t bits = dc->GetDeviceCaps(12);
    if (bits == 8) {
      m_nBPP = 8 | (depthCode & 0x8000);
    } else if (bits == 32) {
      m_nBPP = 32;
    } else if (bits == 15 || bits == 16) {
      // Our device contexts always answer 32 bits; a 5-6-5 layout is assumed for others.
      m_nBPP = 16 | (depthCode & 0x8000);
    } else {
      m_nBPP = 24;
    }
  }
  m_nBltWidth = DispTransferSize(bltWidth, bw);
  m_nBltHeight = DispTransferSize(bltHeight, bh);
  VekX86TccbDispTools::Init();

  const uint32_t bits = m_nBPP & 0x7FFF;
  const int32_t width = DispInnerWidth(bits, extended);
  int32_t size = 0;
  const int32_t headerBits = bits == 8 ? 8 : (bits == 15 || bits == 16) ? 16 : bits == 24 ? 24 : (32 | 0x8000);
  // The negative height is the DIB convention for rows stored top down.
  m_pInnerDIBHeader = VekZDIB::CreateDIB(width, -512, headerBits, VekZDIB::kLayoutHeader, bits == 8 ? 256 : 0, &size, 0);

  delete m_pGWorld;
  m_pGWorld = new VekMGWorld32(static_cast<int16_t>(width), static_cast<int16_t>(512), 8);
  m_pGWorldLocker = new StGWorldLocker(*m_pGWorld, true);
  m_bExtended = extended;
  if (m_pInnerDIBHeader) m_InnerDIB.Handle(m_pInnerDIBHeader);
  // The DIB borrows the GWorld's pixels, so it must use the GWorld's row length, which may differ
  // from width times pixel size. The pixels stay valid only as long as m_pGWorld does.
  m_InnerDIB.SetLineBytes(static_cast<uint32_t>(m_pGWorld->GetRowBytes()));
  CodeSelect(static_cast<int32_t>(m_nBPP));
  m_InnerDIB.SetPixelPointer(m_pGWorld->GetBaseAddr());
  // Starts empty; the layer display passes this region to ScrollDC and reads the uncovered area
  // back from it.
  m_Rgn.CreateRectRgn(0, 0, 0, 0);
  return 0;
}

void VekXTccbDisp::DeleteBitmapSection() {
  // The locker was built on the GWorld, so it has to go first. Pointers are set to null so that a
  // repeated call, as from End and then the destructor, does nothing twice.
  delete m_pGWorldLocker;
  m_pGWorldLocker = nullptr;
  delete m_pGWorld;
  m_pGWorld = nullptr;
  if (m_pInnerDIBHeader) {
    // GDI wants the original bitmap selected back before the context is deleted.
    if (m_pOldBitmap) m_MemDC.SelectObject(m_pOldBitmap);
    m_pOldBitmap = nullptr;
    m_MemDC.DeleteDC();
    m_hDIBSection = nullptr;
    // The wrapper lets go of the header before the header is freed.
    m_InnerDIB.Handle(nullptr);
    VekZDIB::DeleteDIB(m_pInnerDIBHeader);
    VekZDIB::DeleteDIB(m_pWorkDIBHeader);
    m_pInnerDIBHeader = nullptr;
    m_pWorkDIBHeader = nullptr;
  }
  delete m_pPalette;
  m_pPalette = nullptr;
}

int16_t VekXTccbDisp::End() {
  DeleteBitmapSection();
  m_Rgn.SetRectRgn(0, 0, 0, 0);
  delete[] m_pLogPalette;
  m_pLogPalette = nullptr;
  return 0;
}

uint32_t VekXTccbDisp::CalcAutoBPP(CDC* dc) {
  CDC screen;
  if (!dc) {
    screen.CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    dc = &screen;
  }
  const int32_t bits = dc->GetDeviceCaps(12);
  if (bits == 8 || bits == 32) return static_cast<uint32_t>(bits);
  // A depth of 15 is answered as 16, and whatever is not 8, 15, 16 or 32 as 24.
  return bits == 15 || bits == 16 ? 16 : 24;
}

void VekXTccbDisp::CodeSelect(int32_t) {
  // The depth argument is ignored: the same 32-bit routines are installed for every depth, and all
  // entries of the range table get one function.
  m_pfnMakeUpBlock = MakeUpBlock32to32_MAC;
  m_pfnMakeUpStretchBlock = MakeUpStretchBlock32to32_MAC;
  m_pfnMakeUpStretchBlockAlpha = MakeUpStretchBlockAlphaBlending32to32_MAC;
  m_pfnMakeUpStretchRange = MakeUpStretchBlock32to32_MAC;
  m_pfnMakeUpStretchRangeAlpha = MakeUpStretchBlockAlphaBlending32to32_MAC;
  for (RangeFunc& f : m_pfnRangeLUT) f = MakeUpStretchRangeLUT32to32_MAC;
  m_pfnBlockBitBlt = BlockBitBlt;
}

int32_t VekXTccbDisp::SetDispFunction(const VekZColorBlend& blend) {
  const uint32_t m = blend.GetMode();
  const uint32_t modifier = m & 0x0F00, cls = m & 0xF000;
  int32_t result = 0;
  if (modifier == 0x800) {
    if (cls == 0) {
      m_ColorBlend.Init(m);
      m_pfnDispFunction = MakeUpStretchBlkRangeByOwnInstance;
      result = 1;
    }
  } else if (modifier != 0) {
    result = 1;
  } else if (cls >= 0x1000 && cls <= 0x5000) {
    // The class nibble selects the table entry: 0x3000 gives index 2.
    m_pfnDispFunction = m_pfnRangeLUT[(cls >> 12) - 1];
    result = 1;
  } else if (cls >= 0x6000 && cls <= 0x9000) {
    m_ColorBlend.Init(m);
    m_pfnDispFunction = MakeUpStretchBlkRangeByOwnInstance;
    result = 1;
  }
  // Runs for every mode, also when the result is 0.
  VekX86TccbDispTools::SetBlendMode(m, blend.GetTable(0), blend.GetTable(1), blend.GetTable(2), blend.GetAlphaLUT());
  return result;
}

int16_t VekXTccbDisp::SetBltSize(int32_t width, int32_t height) {
  // Unlike Init, this neither rounds to whole blocks nor allows less than 32.
  m_nBltWidth = std::clamp(width, 32, 512);
  m_nBltHeight = std::clamp(height, 32, 512);
  return 0;
}

int16_t VekXTccbDisp::MakeUpStretchBlkRangeByOwnInstance(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t srcW,
                                                         int32_t srcH, const void* src, int32_t stretchW,
                                                         int32_t stretchH, void* dst, int32_t dstRowBytes) {
  if (!src || !dst || w <= 0 || h <= 0 || srcW <= 0 || srcH <= 0 || stretchW <= 0 || stretchH <= 0) return 0;
  const _VEKZPIXEL32* s = static_cast<const _VEKZPIXEL32*>(src);
  std::vector<_VEKZPIXEL32> from(static_cast<size_t>(w)), to(static_cast<size_t>(w));
  // Steps in 16.16 fixed point: 100 source rows stretched to 200 give 32768, so row 5 reads source
  // row 163840 >> 16 = 2.
  const int64_t stepY = (int64_t(srcH) << 16) / stretchH, stepX = (int64_t(srcW) << 16) / stretchW;
  for (int32_t i = 0; i < h; ++i) {
    // With equal widths columns map one to one and rows use an exact division, as the truncated
    // step can fall short: for 100 rows stretched to 300, row 3 gives 1 here but 65535 >> 16 = 0
    // with the step.
    const int64_t sy = srcW == stretchW ? int64_t(srcH) * (y0 + i) / stretchH : (stepY * (y0 + i)) >> 16;
    // Rows outside the source leave the buffer as it is, while columns are clamped and repeat the
    // edge pixel.
    if (sy < 0 || sy >= srcH) continue;
    for (int32_t j = 0; j < w; ++j) {
      int64_t sx = srcW == stretchW ? int64_t(x0) + j : (stepX * (x0 + j)) >> 16;
      sx = std::clamp<int64_t>(sx, 0, srcW - 1);
      from[size_t(j)] = s[sy * srcW + sx];
    }
    // The inner buffer holds pad, R, G, B; the blend works on B, G, R, A.
    uint8_t* row = static_cast<uint8_t*>(dst) + int64_t(i) * dstRowBytes;
    for (int32_t j = 0; j < w; ++j) to[size_t(j)] = {row[j * 4 + 3], row[j * 4 + 2], row[j * 4 + 1], 255};
    m_ColorBlend.BlendWithAlpha(from.data(), to.data(), w);
    for (int32_t j = 0; j < w; ++j) {
      // Only the three colour bytes go back; the pad byte in front keeps its value.
      row[j * 4 + 1] = to[size_t(j)].r;
      row[j * 4 + 2] = to[size_t(j)].g;
      row[j * 4 + 3] = to[size_t(j)].b;
    }
  }
  return 0;
}

void VekXTccbDisp::BlockBitBlt(const void* src, VekZPoint srcBlock, VekZRect srcRect, const void* dst,
                               VekZPoint dstBlock, VekZPoint dstPoint) {
  if (!src || !dst) return;
  const int32_t left = std::max(srcRect.left, 0), top = std::max(srcRect.top, 0);
  const int32_t right = std::min(srcRect.right, srcBlock.x), bottom = std::min(srcRect.bottom, srcBlock.y);
  if (right <= left || bottom <= top) return;
  if (dstPoint.x < 0 || dstPoint.y < 0 || dstPoint.x >= dstBlock.x || dstPoint.y >= dstBlock.y) return;
  // The copy is cut at the destination's edge: 40 pixels at x = 500 in a block 512 wide become 12.
  const int32_t w = std::min(right - left, dstBlock.x - dstPoint.x);
  const int32_t h = std::min(bottom - top, dstBlock.y - dstPoint.y);
  const uint32_t* s = static_cast<const uint32_t*>(src);
  // The destination is written to although the signature has it const. Both buffers are tightly
  // packed, 4 bytes a pixel, with the block width as row length.
  uint32_t* d = static_cast<uint32_t*>(const_cast<void*>(dst));
  for (int32_t y = 0; y < h; ++y)
    std::memmove(d + int64_t(dstPoint.y + y) * dstBlock.x + dstPoint.x, s + int64_t(top + y) * srcBlock.x + left,
                 size_t(w) * 4);
}

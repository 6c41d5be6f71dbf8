/*
 * Serves an image from a tiled buffer that the server holds itself. SetTccb installs a duplicate
 * of a given buffer with its rectangle, value range and format. SetIS fills the server from
 * another one, by that server's block read or, when pixels must be turned or moved, line by line
 * through CopyLines, and both routes end in SetTccb. Sequential reads run m_PixelsIO over the held
 * buffer, so that accessor is ended before the buffer is replaced or disposed of. Block reads hand
 * out the held buffer without reading anything.
 */
#include "VekEImageServerTccb.h"

#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "VekEHostServices.h"
#include "VekEImageBasicFunctions.h"
#include "VekEImageInfo.h"
#include "VekZBlockSemaphore.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"
#include "VekZTiffExif.h"

VekEImageServerTccb::~VekEImageServerTccb() {
  m_PixelsIO.EndAccess(nullptr);
  VekZTccb* tccb = m_pServedTccb;
  m_pServedTccb = nullptr;
  DisposeTccbLocked(tccb);
}

int32_t VekEImageServerTccb::GetObjectType() const { return VekEImageTypeDefine::OT_TCCB; }
VekZRect VekEImageServerTccb::GetImageRect() const { return VekZRect(m_ImageRect); }
VekEImageTypeDefine::_PIXEL_FORMAT VekEImageServerTccb::GetPixelFormat() const { return m_PixelFormat; }
int32_t VekEImageServerTccb::GetPixelBits() const { return VekEImageBasicFunctions::PixelFormat2PixelBits(m_PixelFormat); }
// The size follows the described format, not the held buffer: a 6-byte format may lie over 8-byte
// stored pixels, which OpenSequentialRead reconciles.
int32_t VekEImageServerTccb::GetPixelBytes() const {
  return VekEImageBasicFunctions::PixelFormat2PixelBytes(m_PixelFormat);
}
_VEKZPIXEL64 VekEImageServerTccb::GetPixelMinValue() const { return m_MinValue; }
_VEKZPIXEL64 VekEImageServerTccb::GetPixelMaxValue() const { return m_MaxValue; }
VekZBV2TypeDefine::_COLORADDRESS VekEImageServerTccb::GetColorAddress() const { return m_ColorAddress; }
VekZTccb* VekEImageServerTccb::GetTccb() { return m_pServedTccb; }

// ---- filling ----

int16_t VekEImageServerTccb::SetTccb(VekZTccb* tccb, const _VEKZRECT* rect, const _VEKZPIXEL64* minimum,
                                     const _VEKZPIXEL64* maximum, const VekEImageTypeDefine::_PIXEL_FORMAT* format,
                                     const VekZBV2TypeDefine::_COLORADDRESS* address) {
  // A line reader may still be running over the old buffer, so it ends before that buffer goes.
  m_PixelsIO.EndAccess(nullptr);
  VekZTccb* held = m_pServedTccb;
  m_pServedTccb = nullptr;
  DisposeTccbLocked(held);

  // With a rectangle the duplicate is made through the buffer's section for just that area;
  // without one the whole buffer is duplicated and the image rectangle follows its valid
  // rectangle. Callers dispose of their own buffer afterwards, so the argument itself is not kept.
  if (tccb != nullptr && rect != nullptr) {
    VekZTccbSection* section = tccb->m_pSection;
    if (section != nullptr) {
      // Section first, then the buffer (the tiled buffers' lock order).
      VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
      VekZStBlock<VekZBlockSemaphore> lock(tccb->GetLock());
      m_pServedTccb = section->DupTccb(*rect, tccb, 1, -1, 0, nullptr);
    }
    m_ImageRect = *rect;
  } else if (tccb != nullptr) {
    m_pServedTccb = tccb->DupTccb(-1, 0, nullptr);
    m_ImageRect = m_pServedTccb != nullptr ? m_pServedTccb->GetValidRect() : _VEKZRECT{0, 0, 0, 0};
  } else {
    m_ImageRect = rect != nullptr ? *rect : _VEKZRECT{0, 0, 0, 0};
  }

  const int32_t bytes = m_pServedTccb != nullptr ? m_pServedTccb->m_BytesPerPixel : 0;
  m_MinValue = minimum != nullptr ? *minimum : _VEKZPIXEL64{0, 0, 0, 0};
  if (maximum != nullptr) {
    m_MaxValue = *maximum;
  } else if (bytes == 4) {
    m_MaxValue = {255, 255, 255, 255};
  } else if (bytes == 8) {
    m_MaxValue = {65535, 65535, 65535, 65535};
  } else {
    m_MaxValue = {0, 0, 0, 0};
  }
  // Without a given format it is derived from the duplicate's pixel size, 8 bytes giving PF_64 for
  // instance. With neither format nor buffer the previous format stays.
  if (format != nullptr) {
    m_PixelFormat = *format;
  } else if (m_pServedTccb != nullptr) {
    m_PixelFormat = bytes == 2   ? VekEImageTypeDefine::PF_16
                    : bytes == 4 ? VekEImageTypeDefine::PF_32
                    : bytes == 8 ? VekEImageTypeDefine::PF_64
                                 : static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(0);
  }
  m_ColorAddress = address != nullptr ? *address : VekZBV2TypeDefine::CA_R;
  return 0;
}

int16_t VekEImageServerTccb::SetIS(VekEImageServer* src, const _VEKZRECT* rect, uint8_t copyPixels,
                                   VekZProgress* progress, uint8_t useImageOrientation, int32_t orientation,
                                   uint8_t moveToOrigin) {
  if (src == nullptr) return -1;
  // The source's description is passed on explicitly, because SetTccb's defaults go by stored
  // pixel size and would call a 48-bit picture held as 8-byte pixels PF_64.
  const _VEKZPIXEL64 minimum = src->GetPixelMinValue();
  const _VEKZPIXEL64 maximum = src->GetPixelMaxValue();
  const VekEImageTypeDefine::_PIXEL_FORMAT format = src->GetPixelFormat();
  const VekZBV2TypeDefine::_COLORADDRESS address = src->GetColorAddress();
  const VekEImageInfo* info = static_cast<const VekEImageServer*>(src)->GetImageInfoPtr();
  if (info == nullptr) return -1;

  _VEKZRECT r;
  if (rect != nullptr) {
    r = *rect;
  } else {
    r = src->GetImageValidRect();
    // Only the default rectangle of a description without pixels is shifted here: {10, 20, 110,
    // 70} becomes {0, 0, 100, 50}. For copied pixels CopyLines does the move.
    if (copyPixels == 0 && moveToOrigin != 0) r = {0, 0, r.right - r.left, r.bottom - r.top};
  }

  int16_t st = 0;
  if (VekZRect::IsEmpty(r) || copyPixels == 0) {
    // The description only, over an empty buffer of 4-byte pixels.
    VekZTccb* empty = VekEImageBasicFunctions::CreateTccb(4);
    if (empty == nullptr) return -1;
    st = SetImageInfo(info);
    if (st == 0) SetTccb(empty, &r, &minimum, &maximum, &format, &address);
    DisposeTccbLocked(empty);
  } else {
    // A rectangle already at the origin needs no move, which keeps the plain block read below
    // possible.
    if (moveToOrigin != 0 && r.left == 0 && r.top == 0) moveToOrigin = 0;
    if (useImageOrientation != 0) orientation = VekZTiffExif::AddOrientation(info->GetOrientation(), orientation);
    // Orientation 1 is upright, so the source's block can be taken as it stands; anything else
    // goes through the oriented writer.
    if (orientation == 1 && moveToOrigin == 0) {
      st = src->OpenTccbRead(&r, progress, nullptr);
      if (st != 0) return st;
      VekZTccb* block = src->GetTccb();
      if (block == nullptr) {
        st = -1;
      } else {
        st = SetImageInfo(info);
        // The duplicate is made while the source's read is still open, since closing it may
        // dispose of the block.
        if (st == 0) SetTccb(block, &r, &minimum, &maximum, &format, &address);
      }
      src->CloseTccbRead();
    } else {
      st = SetImageInfo(info);
      if (st != 0) return st;
      // The pixels are stored turned: the record says so.
      if (m_pImageInfo != nullptr) m_pImageInfo->SetOrientation(1);
      st = CopyLines(src, r, progress, orientation, moveToOrigin, minimum, maximum, format, address);
    }
  }
  if (st != 0) return st;
  SetMappingToOrgResolution(src->GetMappingToOrgResolution());
  return 0;
}

// Reads src line by line and lets an oriented writer place the pixels in a new buffer. That buffer
// is installed only after every line and the final flush succeed, so a failure or cancel leaves
// the earlier one in place.
int16_t VekEImageServerTccb::CopyLines(VekEImageServer* src, const _VEKZRECT& rect, VekZProgress* progress,
                                       int32_t orientation, uint8_t moveToOrigin, const _VEKZPIXEL64& minimum,
                                       const _VEKZPIXEL64& maximum, VekEImageTypeDefine::_PIXEL_FORMAT format,
                                       VekZBV2TypeDefine::_COLORADDRESS address) {
  // The oriented writer moves 4- and 8-byte pixels only; any other size is refused rather
  // than leaving the server without the pixels it was asked for.
  const int32_t bytes = src->GetPixelBytes();
  if (bytes != 4 && bytes != 8) return -1;

  const int32_t width = static_cast<int32_t>(VekZRect::Width(rect));
  // Allocated before the buffer and the progress stream, so a failure here has nothing to undo.
  // Its width is the source rectangle's, because lines are fed unturned.
  std::vector<unsigned char> line;
  try {
    line.resize(static_cast<size_t>(width) * static_cast<size_t>(bytes));
  } catch (const std::exception&) {
    return -1;
  }
  VekZTccb* tccb = VekEImageBasicFunctions::CreateTccb(bytes);
  if (tccb == nullptr) return -1;

  // The source reports through the same divider as this loop, and the local holder keeps it alive
  // until the copy ends.
  ProgressStart2(progress, static_cast<int32_t>(VekZRect::Height(rect)));
  VekZObjContainer<VekZProgressDivide> divide;
  GetProgressDivide(&divide);

  int16_t st = src->OpenSequentialRead(&rect, divide.PeekContents());
  if (st == 0) {
    const _VEKZRECT dst = VekZTccbPixelsIO::ConvertRect(rect, orientation, moveToOrigin != 0 ? 1 : 0);
    VekZTccbPixelsIO writer;
    st = writer.BeginAccess(tccb, orientation, 1, &dst, 1);
    if (st == 0) {
      for (int32_t y = rect.top; y < rect.bottom; ++y) {
        // Counts from 0 whatever rect.top is. A cancel returns 1, which ends the loop and becomes
        // the copy's status.
        st = Progress2(y - rect.top);
        if (st != 0) break;
        st = src->GetLine(line.data());
        if (st != 0) break;
        st = writer.SetPixels(line.data());
        if (st != 0) break;
      }
      // The last blocks are let go here: writes the store could not keep fail the copy.
      const int16_t end = writer.EndAccess(nullptr);
      if (st == 0) st = end;
    }
    // Comes after EndAccess, so the duplicate is taken from finished blocks, and uses dst, the
    // rectangle after turning and moving.
    if (st == 0) SetTccb(tccb, &dst, &minimum, &maximum, &format, &address);
    src->CloseSequentialRead();
  }
  DisposeTccbLocked(tccb);
  ProgressEnd2();
  return st;
}

// ---- reading ----

int16_t VekEImageServerTccb::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  if (m_pServedTccb == nullptr) return -1;
  const VekZRect r = CalcDefaultRect(rect, 0);
  // Ends a reader left from an earlier open, even if this open is then refused.
  m_PixelsIO.EndAccess(nullptr);
  // A line is as wide as the format's pixels. A block read of 6-byte pixels stores them
  // widened to 8 bytes: they are narrowed back on the way out. A buffer of wider pixels than
  // the format's otherwise cannot be served without writing past the reader's line, and one
  // of narrower pixels (the empty 4-byte buffer under the description of a 48- or 64-bit
  // picture) would fill only the front of it.
  const int32_t stored = m_pServedTccb->m_BytesPerPixel;
  const int32_t served = GetPixelBytes();
  m_NarrowPixels = 0;
  if (stored == 8 && served == 6) {
    try {
      m_WideLine.resize(static_cast<size_t>(r.Width()) * 8);
    } catch (const std::exception&) {
      return -1;
    }
    // A count above 0 is also GetLine's signal to narrow, so it is set only once the wide line
    // exists. A width of 100 reads 800 bytes and hands out 600.
    m_NarrowPixels = static_cast<int32_t>(r.Width());
  } else if (served > 0 && stored != served) {
    return -1;
  }
  const int16_t st = m_PixelsIO.BeginAccess(m_pServedTccb, 1, 0, &r, 0);
  if (st != 0) return st;
  m_LineCount = 0;
  // Progress starts last, so a refused open never calls the receiver.
  return ProgressStart(progress, static_cast<int32_t>(r.Height()));
}

// The line is delivered before progress is reported: on a cancel the result is 1 although dst is
// already filled. A null dst bypasses the narrowing and goes straight to the reader.
int16_t VekEImageServerTccb::GetLine(void* dst) {
  if (m_NarrowPixels > 0 && dst != nullptr) {
    const int16_t st = m_PixelsIO.GetPixels(m_WideLine.data());
    if (st != 0) return st;
    // The first three 16-bit channels of each stored pixel; the alpha the block read added
    // is dropped.
    const unsigned char* from = m_WideLine.data();
    unsigned char* to = static_cast<unsigned char*>(dst);
    for (int32_t x = 0; x < m_NarrowPixels; ++x, from += 8, to += 6) std::memcpy(to, from, 6);
  } else {
    const int16_t st = m_PixelsIO.GetPixels(dst);
    if (st != 0) return st;
  }
  // Lines are numbered from 0, so 50 lines report 0 to 49; a failed read is not counted.
  return Progress(m_LineCount++);
}

// Progress is ended even when the reader reports an error, and the reader's status takes
// precedence.
int16_t VekEImageServerTccb::CloseSequentialRead() {
  const int16_t st = m_PixelsIO.EndAccess(nullptr);
  const int16_t end = ProgressEnd();
  return st != 0 ? st : end;
}

// Nothing is read and progress is not called. The rectangle asked for is returned unclipped,
// though GetTccb still gives the whole held buffer.
int16_t VekEImageServerTccb::OpenTccbRead(const _VEKZRECT* rect, VekZProgress*, _VEKZRECT* out) {
  if (out != nullptr) *out = rect != nullptr ? *rect : m_ImageRect;
  return 0;
}

// The buffer outlives the block read: it stays the server's until the next SetTccb or the
// destructor.
int16_t VekEImageServerTccb::CloseTccbRead() { return 0; }

/*
 * Turns the block locking of a subclass into pixel runs, rectangles, whole copies and scaled
 * drawing. Blocks are numbered row by row from the top left, so the next block to the right is one
 * further and the next one down is GetBlockCount_X further. The run methods clip to the canvas,
 * then lock, copy and unlock one block after another. The rectangle methods and Copy go through
 * the virtual GetPixels and SetPixels, so a subclass that overrides these serves them too.
 * CopyImage instead fetches whole blocks with GetBlock.
 */
#include "VekMCanvas.h"

#include <algorithm>
#include <cstring>
#include <vector>

VekMCanvas& VekMCanvas::operator=(const VekMCanvas& source) {
  // Copy disposes of its destination before it reads the source, so assigning a canvas to itself
  // would lose the picture.
  if (this != &source) Copy(source, *this);
  return *this;
}

uint32_t VekMCanvas::PositionToBlockNumber(uint32_t x, uint32_t y) const {
  // The block size must not be 0 here. With 64 × 64 blocks, 3 across, the pixel (130, 70) lies in
  // block 1 × 3 + 2 = 5.
  return (y / GetBlockHeight()) * GetBlockCount_X() + x / GetBlockWidth();
}

CRect16 VekMCanvas::BlockNumberToRect(uint32_t block) const {
  // At least 1, so an empty canvas does not divide by zero. The result is the full block, even
  // where an edge block reaches past the canvas; callers trim it.
  uint32_t cx = std::max<uint32_t>(GetBlockCount_X(), 1);
  int32_t left = int32_t(GetBlockWidth() * (block % cx)), top = int32_t(GetBlockHeight() * (block / cx));
  return CRect16(int16_t(left), int16_t(top), int16_t(left + int32_t(GetBlockWidth())),
                 int16_t(top + int32_t(GetBlockHeight())));
}

void VekMCanvas::GetPixels(int32_t x, int32_t y, int32_t count, void* destination) const {
  if (count <= 0) return;
  auto* out = static_cast<uint8_t*>(destination);
  const size_t whole = size_t(count) * 4;
  // The sums are made in 64 bits, so a large x plus count can't overflow.
  if (y < 0 || int64_t(y) >= int64_t(m_height) || int64_t(x) + count <= 0) {
    std::memset(out, 0, whole);
    return;
  }
  int64_t start = std::max<int64_t>(x, 0), end = std::min<int64_t>(int64_t(x) + count, m_width);
  if (end <= start) {
    std::memset(out, 0, whole);
    return;
  }
  // A run that sticks out is zeroed first, and the part inside is then copied over it.
  if (x < 0 || int64_t(x) + count > int64_t(m_width)) std::memset(out, 0, whole);
  const uint32_t bw = GetBlockWidth(), bh = GetBlockHeight(), rowBytes = GetBlockRowBytes();
  uint32_t block = PositionToBlockNumber(uint32_t(start), uint32_t(y));
  const size_t rowOffset = size_t(uint32_t(y) % bh) * rowBytes;
  // Skips the pixels left of the canvas: with x = -2 the first copied pixel goes to byte 8 of the
  // output.
  uint8_t* o = out + (start - x) * 4;
  uint32_t col = uint32_t(start), inBlock = col % bw;
  for (;;) {
    auto* address = static_cast<const uint8_t*>(LockBlock(block));
    // A failed lock makes the whole run 0, including pixels already copied, so the caller never
    // gets half a row. The unlock is still due.
    if (!address) {
      std::memset(out, 0, whole);
      UnlockBlock(block);
      return;
    }
    // Up to the end of the run or of the block, whichever is nearer. With blocks 64 wide, columns
    // 60 to 69 are copied as 4 and then 6 pixels.
    uint32_t n = uint32_t(std::min<int64_t>(end - col, bw - inBlock));
    std::memcpy(o, address + rowOffset + size_t(inBlock) * 4, size_t(n) * 4);
    o += size_t(n) * 4;
    col += n;
    if (col >= end) {
      UnlockBlock(block);
      return;
    }
    UnlockBlock(block);
    ++block;
    inBlock = 0;
  }
}

void VekMCanvas::SetPixels(int32_t x, int32_t y, int32_t count, const void* source) {
  if (count <= 0 || y < 0 || int64_t(y) >= int64_t(m_height)) return;
  int64_t start = std::max<int64_t>(x, 0), end = std::min<int64_t>(int64_t(x) + count, m_width);
  if (end <= start) return;
  const uint32_t bw = GetBlockWidth(), bh = GetBlockHeight(), rowBytes = GetBlockRowBytes();
  uint32_t block = PositionToBlockNumber(uint32_t(start), uint32_t(y));
  const size_t rowOffset = size_t(uint32_t(y) % bh) * rowBytes;
  // Source pixels left of the canvas are skipped, so the rest keep their columns.
  const auto* in = static_cast<const uint8_t*>(source) + (start - x) * 4;
  uint32_t col = uint32_t(start), inBlock = col % bw;
  for (;;) {
    auto* address = static_cast<uint8_t*>(LockBlock(block));
    // Writing stops here, but blocks already written keep their new pixels.
    if (!address) {
      UnlockBlock(block);
      return;
    }
    uint32_t n = uint32_t(std::min<int64_t>(end - col, bw - inBlock));
    std::memcpy(address + rowOffset + size_t(inBlock) * 4, in, size_t(n) * 4);
    in += size_t(n) * 4;
    col += n;
    // The mark must come before the unlock, when a subclass may store or drop the block.
    DirtyBlock(block, true);
    UnlockBlock(block);
    if (col >= end) return;
    ++block;
    inBlock = 0;
  }
}

// The column version of GetPixels: the byte offset within a row stays fixed while the row
// advances, and the output is packed at 4 bytes a pixel.
void VekMCanvas::GetPixelsVertical(int32_t x, int32_t y, int32_t count, void* destination) const {
  if (count <= 0) return;
  auto* out = static_cast<uint8_t*>(destination);
  const size_t whole = size_t(count) * 4;
  if (x < 0 || int64_t(x) >= int64_t(m_width) || int64_t(y) + count <= 0 || y >= int64_t(m_height)) {
    std::memset(out, 0, whole);
    return;
  }
  int64_t start = std::max<int64_t>(y, 0), end = std::min<int64_t>(int64_t(y) + count, m_height);
  if (y < 0 || int64_t(y) + count > int64_t(m_height)) std::memset(out, 0, whole);
  const uint32_t bw = GetBlockWidth(), bh = GetBlockHeight(), rowBytes = GetBlockRowBytes();
  const uint32_t cx = GetBlockCount_X();
  uint32_t block = PositionToBlockNumber(uint32_t(x), uint32_t(start));
  const size_t colOffset = size_t(uint32_t(x) % bw) * 4;
  uint8_t* o = out + (start - y) * 4;
  uint32_t row = uint32_t(start), inBlock = row % bh;
  for (;;) {
    auto* address = static_cast<const uint8_t*>(LockBlock(block));
    if (!address) {
      std::memset(out, 0, whole);
      UnlockBlock(block);
      return;
    }
    for (; inBlock < bh && row < end; ++inBlock, ++row, o += 4) {
      std::memcpy(o, address + size_t(inBlock) * rowBytes + colOffset, 4);
    }
    UnlockBlock(block);
    if (row >= end) return;
    // One full row of blocks further is the block directly below.
    block += cx;
    inBlock = 0;
  }
}

void VekMCanvas::SetPixelsVertical(int32_t x, int32_t y, int32_t count, const void* source) {
  if (count <= 0 || x < 0 || int64_t(x) >= int64_t(m_width)) return;
  int64_t start = std::max<int64_t>(y, 0), end = std::min<int64_t>(int64_t(y) + count, m_height);
  if (end <= start) return;
  const uint32_t bw = GetBlockWidth(), bh = GetBlockHeight(), rowBytes = GetBlockRowBytes();
  const uint32_t cx = GetBlockCount_X();
  uint32_t block = PositionToBlockNumber(uint32_t(x), uint32_t(start));
  const size_t colOffset = size_t(uint32_t(x) % bw) * 4;
  const auto* in = static_cast<const uint8_t*>(source) + (start - y) * 4;
  uint32_t row = uint32_t(start), inBlock = row % bh;
  for (;;) {
    auto* address = static_cast<uint8_t*>(LockBlock(block));
    if (!address) {
      UnlockBlock(block);
      return;
    }
    for (; inBlock < bh && row < end; ++inBlock, ++row, in += 4) {
      std::memcpy(address + size_t(inBlock) * rowBytes + colOffset, in, 4);
    }
    // One mark covers all the rows written in this block.
    DirtyBlock(block, true);
    UnlockBlock(block);
    if (row >= end) return;
    block += cx;
    inBlock = 0;
  }
}

void VekMCanvas::GetPixelsRect(const CRect16& rect, void* buffer, int32_t rowBytes) const {
  // Rows are packed when no stride is given. A rectangle without height does nothing.
  if (rowBytes == 0) rowBytes = rect.Width() * 4;
  auto* p = static_cast<uint8_t*>(buffer);
  for (int32_t i = 0; i < rect.Height(); ++i, p += rowBytes) GetPixels(rect.left, rect.top + i, rect.Width(), p);
}

void VekMCanvas::SetPixelsRect(const CRect16& rect, const void* buffer, int32_t rowBytes) {
  if (rowBytes == 0) rowBytes = rect.Width() * 4;
  const auto* p = static_cast<const uint8_t*>(buffer);
  // Rows go strictly from top to bottom. VekMCanvas_Tccb depends on this while its sequential
  // writer is open, since that takes rows in turn.
  for (int32_t i = 0; i < rect.Height(); ++i, p += rowBytes) SetPixels(rect.left, rect.top + i, rect.Width(), p);
}

void VekMCanvas::GetBlock(uint32_t block, VekMGWorld32& world) const {
  const uint32_t bw = GetBlockWidth(), bh = GetBlockHeight(), rowBytes = GetBlockRowBytes();
  // Checked before the lock, so this exception leaves no block locked.
  if (world.IsEmpty() || uint32_t(world.GetWidth()) < bw || uint32_t(world.GetHeight()) < bh) {
    throw LException(kPPErrAssert);
  }
  auto* address = static_cast<const uint8_t*>(LockBlock(block));
  if (!address) {
    UnlockBlock(block);
    throw LException(kPPErrNilP);
  }
  {
    StGWorldLocker locker(world);
    auto* out = reinterpret_cast<uint8_t*>(world.GetBaseAddr());
    for (uint32_t r = 0; r < bh; ++r) {
      // The two strides may differ, so rows are copied one by one and only their pixels, not any
      // padding.
      std::memcpy(out + size_t(r) * world.GetRowBytes(), address + size_t(r) * rowBytes, size_t(bw) * 4);
    }
  }
  UnlockBlock(block);
}

void VekMCanvas::CopyImage(CGrafPtr port, const Rect& destination, int16_t mode, RgnHandle mask,
                           VekMCallBackReceiver* receiver, int32_t refCon) const {
  // Also keeps the divisions by the canvas size below from meeting 0.
  if (IsEmpty() || m_width == 0 || m_height == 0) return;
  const uint32_t bw = GetBlockWidth(), bh = GetBlockHeight(), cx = GetBlockCount_X(), cy = GetBlockCount_Y();
  CRect16 source = GetBounds();
  // The drawn width of one full block: a canvas 100 wide with blocks of 64, drawn 200 wide, gives
  // 128.
  const double stepH = double(destination.right - destination.left) / source.Width() * bw;
  const double stepV = double(destination.bottom - destination.top) / source.Height() * bh;
  CGrafPtr current;
  GetPort(&current);
  CGrafPtr target = port ? port : current;
  RgnHandle clip = NewRgn();
  RgnHandle piece = NewRgn();
  if (!clip || !piece) {
    DisposeRgn(clip);
    DisposeRgn(piece);
    throw LException(memFullErr);
  }
  try {
    // The clip becomes the meeting of the current port's clip, the destination and the mask. Its
    // bounds B then tell which blocks need fetching at all.
    GetPortClipRegion(current, clip);
    RectRgn(piece, &destination);
    SectRgn(clip, piece, clip);
    if (mask) SectRgn(clip, mask, clip);
    Rect B;
    GetRegionBounds(clip, &B);
    VekMGWorld32 world(int16_t(bw), int16_t(bh), keepLocal);
    const int32_t total = int32_t(cx * cy);
    int32_t drawn = 0;
    double T = destination.top;
    int32_t t = destination.top;
    for (uint32_t r = 0; r < cy; ++r) {
      double L = destination.left;
      int32_t l = destination.left;
      int32_t bottom = (r == cy - 1) ? destination.bottom : int32_t(T + stepV);
      for (uint32_t c = 0; c < cx; ++c) {
        // The last column and row end exactly on the destination's edge, which absorbs rounding
        // and the partly filled edge blocks.
        int32_t right = (c == cx - 1) ? destination.right : int32_t(L + stepH);
        L += stepH;
        Rect dst{int16_t(t), int16_t(l), int16_t(bottom), int16_t(right)};
        uint32_t block = r * cx + c;
        CRect16 src = BlockNumberToRect(block);
        // Edge blocks are trimmed to the canvas, then moved to the origin, where GetBlock puts
        // them in the world. With width 100 and blocks of 64, the second column draws from 0 to
        // 36.
        if (c == cx - 1) src.right = int16_t(m_width);
        if (r == cy - 1) src.bottom = int16_t(m_height);
        src.OffsetRect(int16_t(-src.left), int16_t(-src.top));
        Rect meet;
        if (SectRect(&dst, &B, &meet)) {
          GetBlock(block, world);
          StGWorldLocker locker(world);
          CopyBits(GetPortBitMapForCopyBits(world.GetGWorld()), GetPortBitMapForCopyBits(target), &src, &dst, mode,
                   clip);
          ++drawn;
        }
        if (receiver) receiver->ReceiveCallBack(drawn, total, refCon);
        // The next block starts on the integer edge where this one ended, so truncation leaves
        // neither gaps nor overlaps.
        l = right;
      }
      T += stepV;
      t = bottom;
    }
  } catch (...) {
    // The regions are plain handles without an owner object, so both ways out must dispose of
    // them.
    DisposeRgn(clip);
    DisposeRgn(piece);
    throw;
  }
  DisposeRgn(clip);
  DisposeRgn(piece);
}

void VekMCanvas::ConvertPixelMapping(ETransType sourceType, const void* source, ETransType destinationType,
                                     void* destination, int32_t count) {
  auto bytesOf = [](ETransType t) { return (t == kTransType_RGB || t == kTransType_BGR) ? 3 : 4; };
  if (sourceType < 0 || sourceType > 3 || destinationType < 0 || destinationType > 3 || count <= 0) return;
  const auto* s = static_cast<const uint8_t*>(source);
  auto* d = static_cast<uint8_t*>(destination);
  const int sb = bytesOf(sourceType), db = bytesOf(destinationType);
  // Each pixel is read completely before it is written, so a run can be converted in place between
  // two 4-byte layouts. ARGB bytes 255, 10, 20, 30 become 30, 20, 10, 255 in BGRA; a 3-byte
  // destination loses the alpha.
  for (int32_t i = 0; i < count; ++i, s += sb, d += db) {
    uint8_t a = 255, r, g, b;
    switch (sourceType) {
      case kTransType_ARGB: a = s[0], r = s[1], g = s[2], b = s[3]; break;
      case kTransType_RGB: r = s[0], g = s[1], b = s[2]; break;
      case kTransType_BGR: b = s[0], g = s[1], r = s[2]; break;
      default: b = s[0], g = s[1], r = s[2], a = s[3]; break;
    }
    switch (destinationType) {
      case kTransType_ARGB: d[0] = a, d[1] = r, d[2] = g, d[3] = b; break;
      case kTransType_RGB: d[0] = r, d[1] = g, d[2] = b; break;
      case kTransType_BGR: d[0] = b, d[1] = g, d[2] = r; break;
      default: d[0] = b, d[1] = g, d[2] = r, d[3] = a; break;
    }
  }
}

void VekMCanvas::Copy(const VekMCanvas& source, VekMCanvas& destination) {
  try {
    destination.Dispose();
    destination.Initialize(source.GetWidth(), source.GetHeight());
    // Passing through a row buffer lets the two canvases have different block sizes.
    std::vector<uint8_t> row(size_t(source.GetWidth()) * 4);
    for (uint32_t y = 0; y < source.GetHeight(); ++y) {
      source.GetPixels(0, int32_t(y), int32_t(source.GetWidth()), row.data());
      destination.SetPixels(0, int32_t(y), int32_t(source.GetWidth()), row.data());
    }
  } catch (...) {
    // The exception ends here, so a caller can learn of the failure only from the state of the
    // destination.
    destination.Dispose();
  }
}

void* StBlockLocker::LockBlock(uint32_t block) {
  // Only one block is held at a time, so the previous one is released first.
  UnlockBlock();
  m_address = m_canvas.LockBlock(block);
  m_block = block;
  // Set even when the address is null, because the contract wants an unlock then too. If the lock
  // throws, it stays false and nothing is unlocked.
  m_locked = true;
  return m_address;
}

void StBlockLocker::UnlockBlock() {
  // Makes a second call harmless, such as the destructor's after an explicit unlock.
  if (!m_locked) return;
  m_canvas.UnlockBlock(m_block);
  m_locked = false;
  m_address = nullptr;
}

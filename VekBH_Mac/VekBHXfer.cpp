/*
 * Turns a password into permutations and shifts, and applies them to DCT blocks or to 8 x 8 pixel
 * blocks. On the coefficient side one table gives both the MCU order and, through a cursor that
 * moves on with each call, a turn for each block; scrambling and undoing must therefore start the
 * cursor at the same entry and ask in the same block order. On the pixel side Xfer builds a
 * position and a shift table, then copies block by block into a duplicate, leaving the source
 * pixels alone.
 */
#include "VekBHXfer.h"

#include <cstring>
#include <new>

#include "VekZScramble.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"

namespace {

// The fixed byte table of the pixel shift: 1001 bytes from a fixed linear congruential
// sequence (the same for scrambling and unscrambling).
struct XferShiftBytes {
  uint8_t v[1001];
  constexpr XferShiftBytes() : v() {
    uint32_t s = 0x2545F491u;
    for (int i = 0; i < 1001; ++i) {
      s = s * 1664525u + 1013904223u;
      v[i] = static_cast<uint8_t>(s >> 24);
    }
  }
};
constexpr XferShiftBytes kXferShift;

int32_t* XferAlloc(int32_t w, int32_t h) {
  // The 64-bit product cannot overflow, and the 2^28 limit lets callers compute w * h in 32 bits
  // once this has succeeded.
  if (w <= 0 || h <= 0 || static_cast<int64_t>(w) * h > (1 << 28)) return nullptr;
  return new (std::nothrow) int32_t[static_cast<size_t>(w) * static_cast<size_t>(h)];
}

void XferFillShift(int32_t* table, int32_t count, const uint8_t* password, int32_t length) {
  int32_t j = 0, k = 0;
  for (int32_t i = 0; i < count; ++i) {
    // k runs from 0 to length inclusive, and the extra step adds 0: a 3-byte password repeats
    // every 4 entries. Results lie in 0 to 191, a byte offset into 64 pixels of 3 bytes; 200 + 65
    // gives 73.
    const uint8_t pw = (password && k < length) ? password[k] : 0;
    table[i] = (kXferShift.v[j] + pw) % 192;
    j = j == 1000 ? 0 : j + 1;
    k = k == length ? 0 : k + 1;
  }
}

}  // namespace

bool VekBHXferTable::Initialize(const char* password, int32_t count) {
  // The old table goes first, so a failure leaves an empty one, for which both pattern calls
  // return 0.
  delete[] m_items;
  m_items = nullptr;
  m_size = 0;
  m_next = 0;
  if (count < 1) return false;
  int32_t* items = new (std::nothrow) int32_t[static_cast<size_t>(count)];
  if (!items) return false;
  VekZScramble scramble;
  if (scramble.SetPassword(password) != 0 || scramble.MakeUpScrambleTbl(items, count) != 0) {
    delete[] items;
    return false;
  }
  m_items = items;
  m_size = count;
  return true;
}

int32_t VekBHXferTable::GetRandBlockPattern() {
  if (m_size <= 0) return 0;
  const int32_t v = m_items[m_next] & 3;
  m_next = m_next + 1 >= m_size ? 0 : m_next + 1;
  return v;
}

int32_t VekBHXferTable::GetRandBlockPatternR() {
  if (m_size <= 0) return 0;
  const int32_t e = m_items[m_next];
  m_next = m_next + 1 >= m_size ? 0 : m_next + 1;
  // Turns 1 and 3 undo each other, so odd patterns become 4 - p; 0 and 2 are their own inverses.
  return (e & 1) ? 4 - (e & 3) : (e & 3);
}

void VekBHXferTable::XferBlockData(int16_t* block, int32_t pattern) {
  if (pattern < 1 || pattern > 3) return;
  int16_t in[64];
  std::memcpy(in, block, sizeof in);
  for (int32_t r = 0; r < 8; ++r) {
    for (int32_t c = 0; c < 8; ++c) {
      int32_t v;
      // Quarter turns transpose the block, and mirroring an axis negates its odd frequencies.
      // Pattern 1 therefore sets entry 1 to -in[8], while pattern 3 sets entry 1 to in[8] and
      // entry 8 to -in[1].
      if (pattern == 1) v = (c & 1) ? -in[c * 8 + r] : in[c * 8 + r];
      else if (pattern == 2) v = ((r + c) & 1) ? -in[r * 8 + c] : in[r * 8 + c];
      else v = (r & 1) ? -in[c * 8 + r] : in[c * 8 + r];
      block[r * 8 + c] = static_cast<int16_t>(v);
    }
  }
}

int32_t* VekBHXferPixels::MakeXferTable(const uint8_t* password, int32_t length, int32_t w, int32_t h) {
  int32_t* t = XferAlloc(w, h);
  if (!t) return nullptr;
  VekZScramble scramble;
  if (scramble.SetPassword(reinterpret_cast<const char*>(password)) != 0 || scramble.MakeUpScrambleTbl(t, w * h) != 0) {
    delete[] t;
    return nullptr;
  }
  return t;
}

int32_t* VekBHXferPixels::MakeXferTableR(const uint8_t* password, int32_t length, int32_t w, int32_t h) {
  int32_t* fwd = MakeXferTable(password, length, w, h);
  if (!fwd) return nullptr;
  int32_t* inv = XferAlloc(w, h);
  if (inv) {
    // Needs fwd to be a permutation of 0 to w * h - 1: {2, 0, 1} inverts to {1, 2, 0}.
    for (int32_t i = 0; i < w * h; ++i) inv[fwd[i]] = i;
  }
  delete[] fwd;
  return inv;
}

int32_t* VekBHXferPixels::MakeShiftTable(const uint8_t* password, int32_t length, int32_t w, int32_t h) {
  int32_t* t = XferAlloc(w, h);
  if (t) XferFillShift(t, w * h, password, length);
  return t;
}

int32_t* VekBHXferPixels::Rotate90(int32_t w, int32_t h) {
  int32_t* t = XferAlloc(w, h);
  if (!t) return nullptr;
  for (int32_t i = 0; i < w; ++i) {
    // The result is h wide and w high; a 3 x 2 grid gives 3, 0, 4, 1, 5, 2.
    for (int32_t j = 0; j < h; ++j) t[i * h + j] = i + w * (h - 1 - j);
  }
  return t;
}

int32_t* VekBHXferPixels::Rotate180(int32_t w, int32_t h) {
  int32_t* t = XferAlloc(w, h);
  if (!t) return nullptr;
  for (int32_t k = 0; k < w * h; ++k) t[k] = w * h - 1 - k;
  return t;
}

int32_t VekBHXferPixels::Normalize(int32_t x) { return x >= 0 ? (x + 7) & ~7 : -((-x) & ~7) - ((-x) & 7 ? 8 : 0); }

VekZTccb* VekBHXferPixels::Xfer(uint8_t mode, const uint8_t* password, int32_t length, VekZTccb* image,
                                const VekZRect& rectIn) {
  if (!image || !image->m_pSection) return nullptr;
  _VEKZRECT rect = rectIn;
  if (rect.right <= rect.left || rect.bottom <= rect.top) rect = image->GetValidRect();
  rect = _VEKZRECT{Normalize(rect.left), Normalize(rect.top), Normalize(rect.right), Normalize(rect.bottom)};
  const int32_t w = (rect.right - rect.left) / 8, h = (rect.bottom - rect.top) / 8;
  int32_t* pos = MakeXferTable(password, length, w, h);
  int32_t* shift = MakeShiftTable(password, length, w, h);
  if (!pos || !shift) {
    delete[] pos;
    delete[] shift;
    return nullptr;
  }
  VekZTccbSection* section = image->m_pSection;
  VekZTccb* dup;
  {
    // The section is locked before the image, and the braces release both before the pixel loop.
    VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
    VekZStBlock<VekZBlockSemaphore> imageLock(image->GetLock());
    dup = section->DupTccb(image, -1, 0, nullptr);
  }
  bool ok = dup != nullptr;
  uint8_t pixels[64 * 4];
  uint8_t bytes[384];
  const _VEKZRECT blockRect{0, 0, 8, 8};
  const _VEKZPOINT blockSize{8, 8};
  for (int32_t y = 0; ok && y < h; ++y) {
    for (int32_t x = 0; ok && x < w; ++x) {
      const int32_t b = y * w + x;
      const _VEKZRECT own{rect.left + 8 * x, rect.top + 8 * y, rect.left + 8 * x + 8, rect.top + 8 * y + 8};
      const int32_t px = rect.left + 8 * (pos[b] % w), py = rect.top + 8 * (pos[b] / w);
      const _VEKZRECT partner{px, py, px + 8, py + 8};
      // Swapping source and target reverses the move, while shift[b] belongs to the own block in
      // both modes, so both directions use the same shift.
      const _VEKZRECT& from = mode ? partner : own;
      const _VEKZRECT& to = mode ? own : partner;
      if (image->GetPixel(from, blockRect, pixels, blockSize) != 0) {
        ok = false;
        break;
      }
      for (int32_t i = 0; i < 64; ++i) std::memcpy(bytes + 3 * i, pixels + 4 * i, 3);
      // Doubling the 192 bytes makes a cyclic shift one straight read, ending at byte 384 at most.
      // A shift of 5 reads from 5 one way and from 187 the other, which restores the bytes. The
      // fourth byte of each pixel moves with its block but is not shifted.
      std::memcpy(bytes + 192, bytes, 192);
      const int32_t start = mode ? shift[b] : 192 - shift[b];
      for (int32_t i = 0; i < 64; ++i) std::memcpy(pixels + 4 * i, bytes + start + 3 * i, 3);
      if (dup->SetPixel(to, blockRect, pixels, blockSize) != 0) ok = false;
    }
  }
  delete[] pos;
  delete[] shift;
  if (!ok && dup) {
    VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
    section->DisposeTccb(dup);
    return nullptr;
  }
  return dup;
}

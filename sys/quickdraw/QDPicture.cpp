// Pictures as version-2 PICT bytes. Recording keeps pixel copies as DirectBitsRect opcodes
// (32-bit pixels, three components packed row by row) and text as text opcodes; drawing
// reads DirectBitsRect, PackBitsRect, the uncompressed QuickTime opcode, the header, clip and
// comment opcodes and the text opcodes (the text service draws the characters at the size
// of the frame), steps over pen opcodes and refuses everything else. Every length and
// rectangle is checked against the picture before it is used.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <set>
#include <vector>

#include "QDPrivate.h"

// The state of one open recording. OpenCPicture creates it and hangs it on the port, RecordBits
// and RecordText append opcodes to bytes, and ClosePicture copies the bytes into the handle and
// deletes the record. The handle itself belongs to the caller of OpenCPicture.
struct PictureRecorder {
  std::vector<uint8_t> bytes;
  Rect frame;
  Handle handle;
  // Text state as the picture has it so far: opcodes are written only for changes.
  qdi::PictTextState text;
  bool textStarted = false;
  // Fonts whose name is already in the picture; a name is written once, ahead of the font's first
  // use.
  std::set<int16_t> namedFonts;
  // False until the first text, which therefore gets an absolute location; later text can be
  // placed relative to textH and textV.
  bool haveTextLoc = false;
  int32_t textH = 0, textV = 0;
  uint16_t textFrac = 0;
};

namespace {

// Stores the high byte first, as PictCursor reads it. Bits above the low 16 are dropped.
void PutWord(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
void PutLong(std::vector<uint8_t>& out, uint32_t v) {
  PutWord(out, v >> 16);
  PutWord(out, v & 0xFFFF);
}
void PutRect(std::vector<uint8_t>& out, const Rect& r) {
  PutWord(out, uint16_t(r.top));
  PutWord(out, uint16_t(r.left));
  PutWord(out, uint16_t(r.bottom));
  PutWord(out, uint16_t(r.right));
}

// PackBits of one run of bytes.
void PackBitsInto(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
  size_t i = 0;
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 128 && in[i + run] == in[i]) ++run;
    if (run >= 2) {
      // UnpackBitsRow reverses this with the same 257: a run of 5 is stored as 252. Runs from 2 to
      // 128 give flags 255 to 129, so the idle flag 128 is not produced.
      out.push_back(uint8_t(257 - run));
      out.push_back(in[i]);
      i += run;
      continue;
    }
    size_t start = i, lit = 0;
    // Literals stop just before two equal bytes, which pack better as a run. The bytes 1 2 3 3 3
    // become a literal of two (1, 1, 2) and a run of three (254, 3).
    while (i < n && lit < 128) {
      if (i + 1 < n && in[i + 1] == in[i]) break;
      ++i;
      ++lit;
    }
    if (lit == 0) {  // a run of two starts here but was cut by the 128 limit above
      lit = 1;
      ++i;
    }
    out.push_back(uint8_t(lit - 1));
    out.insert(out.end(), in + start, in + start + lit);
  }
}

// A checked reader over the picture's bytes.
class PictCursor {
 public:
  PictCursor(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  // The remaining space is found by subtraction, so a huge n can't wrap round and pass. The first
  // test is needed because AlignWord may step one byte past the end.
  bool Has(size_t n) const { return m_pos <= m_size && n <= m_size - m_pos; }
  bool Word(uint16_t* v) {
    if (!Has(2)) return false;
    *v = uint16_t((m_data[m_pos] << 8) | m_data[m_pos + 1]);
    m_pos += 2;
    return true;
  }
  bool Long(uint32_t* v) {
    uint16_t hi, lo;
    if (!Word(&hi) || !Word(&lo)) return false;
    *v = (uint32_t(hi) << 16) | lo;
    return true;
  }
  bool Byte(uint8_t* v) {
    if (!Has(1)) return false;
    *v = m_data[m_pos++];
    return true;
  }
  bool RectOf(Rect* r) {
    uint16_t a, b, c, d;
    if (!Word(&a) || !Word(&b) || !Word(&c) || !Word(&d)) return false;
    *r = Rect{int16_t(a), int16_t(b), int16_t(c), int16_t(d)};
    return true;
  }
  bool Skip(size_t n) {
    if (!Has(n)) return false;
    m_pos += n;
    return true;
  }
  const uint8_t* Here() const { return m_data + m_pos; }
  size_t Pos() const { return m_pos; }
  // Parity is counted from the start of this cursor's own data, so alignment belongs on the cursor
  // over the whole picture.
  void AlignWord() {
    if (m_pos & 1) ++m_pos;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

// Unpacks PackBits into exactly n bytes from exactly the packed count; false on any overrun.
bool UnpackBitsRow(const uint8_t* in, size_t inCount, uint8_t* out, size_t n) {
  size_t i = 0, o = 0;
  while (i < inCount && o < n) {
    uint8_t flag = in[i++];
    // A flag of 3 copies four literal bytes and a flag of 253 repeats the next byte four times. A
    // flag of 128 matches neither branch and is stepped over.
    if (flag < 128) {
      size_t lit = size_t(flag) + 1;
      if (lit > inCount - i || lit > n - o) return false;
      std::memcpy(out + o, in + i, lit);
      i += lit;
      o += lit;
    } else if (flag > 128) {
      size_t run = 257 - size_t(flag);
      if (i >= inCount || run > n - o) return false;
      std::memset(out + o, in[i++], run);
      o += run;
    }
  }
  // A row left short fails; packed bytes remaining after the row is full are ignored.
  return o == n;
}

// Empty rectangles pass; only crossed edges are refused, so widths and heights taken afterwards
// can't be negative.
bool RectOK(const Rect& r) { return r.right >= r.left && r.bottom >= r.top; }
bool RectInside(const Rect& inner, const Rect& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// Maps a rectangle in picture coordinates to the destination rectangle of DrawPicture.
Rect MapPictureRect(const Rect& r, const Rect& frame, const Rect& dst) {
  // With a frame from 0 to 100 drawn into 50 to 250, x = 10 maps to 50 + 10 * 200 / 100 = 70. The
  // lower limit of 1 on the divisor lets a frame of no width or height through without dividing by
  // zero.
  int32_t fw = frame.right - frame.left, fh = frame.bottom - frame.top;
  int32_t dw = dst.right - dst.left, dh = dst.bottom - dst.top;
  auto mx = [&](int32_t x) { return qdi::Clamp16(dst.left + int32_t(int64_t(x - frame.left) * dw / std::max(fw, 1))); };
  auto my = [&](int32_t y) { return qdi::Clamp16(dst.top + int32_t(int64_t(y - frame.top) * dh / std::max(fh, 1))); };
  return Rect{int16_t(my(r.top)), int16_t(mx(r.left)), int16_t(my(r.bottom)), int16_t(mx(r.right))};
}

// Draws decoded A, R, G, B rows (the bounds' size) through the current port.
void DrawDecoded(std::vector<uint8_t>& argb, const Rect& bounds, const Rect& srcRect, const Rect& dstRect,
                 int16_t mode, const Rect& frame, const Rect& dst) {
  // The map only points at the caller's rows, which must be packed without padding and stay alive
  // until CopyBits returns.
  PixMap pm{};
  pm.baseAddr = reinterpret_cast<Ptr>(argb.data());
  pm.bounds = bounds;
  pm.rowStride = (bounds.right - bounds.left) * 4;
  pm.pixelSize = 32;
  Rect target = MapPictureRect(dstRect, frame, dst);
  CGrafPtr port = qdi::CurrentPort();
  PictureRecorder* keep = port->picture;
  port->picture = nullptr;  // drawing a picture into a recording port records nothing twice
  // Only dithering and transparency carry over from the picture; pixels stored with an or, xor or
  // other mode are drawn as a plain copy.
  int16_t m = (mode == ditherCopy || mode == transparent) ? mode : int16_t(srcCopy);
  CopyBits(&pm, GetPortBitMapForCopyBits(port), &srcRect, &target, m, nullptr);
  port->picture = keep;
}

struct PixMapFields {
  uint16_t rowBytes;
  Rect bounds;
  uint16_t version, packType;
  uint32_t packSize, hRes, vRes;
  uint16_t pixelType, pixelSize, cmpCount, cmpSize;
  uint32_t planeBytes, table, reserved;
};

// The order of the reads is the stored layout, 46 bytes starting at rowBytes. The chain stops at
// the first field the picture is too short for.
bool ReadPixMapFields(PictCursor& c, PixMapFields* f) {
  return c.Word(&f->rowBytes) && c.RectOf(&f->bounds) && c.Word(&f->version) && c.Word(&f->packType) &&
         c.Long(&f->packSize) && c.Long(&f->hRes) && c.Long(&f->vRes) && c.Word(&f->pixelType) &&
         c.Word(&f->pixelSize) && c.Word(&f->cmpCount) && c.Word(&f->cmpSize) && c.Long(&f->planeBytes) &&
         c.Long(&f->table) && c.Long(&f->reserved);
}

// Reads rows packed row by row; each row unpacks into rowLen bytes. Unpacked when the row
// stride is below 8.
bool ReadPackedRows(PictCursor& c, uint32_t stride, uint32_t rows, uint32_t rowLen, bool packed,
                    std::vector<uint8_t>* out) {
  out->assign(size_t(rows) * rowLen, 0);
  for (uint32_t y = 0; y < rows; ++y) {
    uint8_t* row = out->data() + size_t(y) * rowLen;
    if (!packed) {
      if (!c.Has(rowLen)) return false;
      if (rowLen) std::memcpy(row, c.Here(), rowLen);  // rows of no pixels still take their bytes
      // The cursor moves by the stored stride, which may be longer than the part of the row that
      // is kept.
      c.Skip(stride);
      continue;
    }
    uint32_t count = 0;
    // The count in front of a packed row takes one byte up to a stride of 250 and two bytes
    // beyond. The unpacked stride decides, not the count itself, and RecordBits writes by the same
    // limit.
    if (stride > 250) {
      uint16_t w;
      if (!c.Word(&w)) return false;
      count = w;
    } else {
      uint8_t b;
      if (!c.Byte(&b)) return false;
      count = b;
    }
    if (!c.Has(count) || !UnpackBitsRow(c.Here(), count, row, rowLen)) return false;
    c.Skip(count);
  }
  return true;
}

// DirectBitsRect (withBase) and PackBitsRect; mode etc. follow the pixel map.
bool DrawBitsOpcode(PictCursor& c, bool direct, const Rect& frame, const Rect& dst) {
  if (direct && !c.Skip(4)) return false;  // base address
  uint16_t firstWord;
  // A copy of the cursor looks ahead, so rowBytes is still there for the reads below. Its top bit
  // tells a pixel map from a one-bit bitmap, which has no further fields.
  PictCursor peek = c;
  if (!peek.Word(&firstWord)) return false;
  bool isPixMap = (firstWord & 0x8000) != 0;
  PixMapFields f{};
  std::vector<uint32_t> palette;
  if (isPixMap) {
    if (!ReadPixMapFields(c, &f)) return false;
  } else {
    if (direct || !c.Word(&f.rowBytes) || !c.RectOf(&f.bounds)) return false;
    f.pixelSize = 1;
    // A bitmap carries no colour table: bit 0 is white and bit 1 is black.
    palette = {0xFFFFFFFFu, 0xFF000000u};
  }
  if (isPixMap && !direct) {
    uint32_t seed;
    uint16_t flags, size;
    if (!c.Long(&seed) || !c.Word(&flags) || !c.Word(&size)) return false;
    // The stored size is one less than the number of entries, so 255 means a full table of 256.
    // Entries the picture doesn't give stay black.
    if (size > 255) return false;
    palette.assign(256, 0xFF000000u);
    for (uint32_t i = 0; i <= size; ++i) {
      uint16_t value, r, g, b;
      if (!c.Word(&value) || !c.Word(&r) || !c.Word(&g) || !c.Word(&b)) return false;
      // With the top flag bit set the entries count by position; otherwise each names its own
      // index, cut to its low byte so that it stays inside the 256 entries.
      uint32_t index = (flags & 0x8000) ? i : (value & 0xFF);
      palette[index] = 0xFF000000u | (uint32_t(r >> 8) << 16) | (uint32_t(g >> 8) << 8) | (b >> 8);
    }
  }
  Rect srcRect, dstRect;
  uint16_t mode;
  if (!c.RectOf(&srcRect) || !c.RectOf(&dstRect) || !c.Word(&mode)) return false;
  const Rect& bounds = f.bounds;
  // The source rectangle must lie within the bounds, because only pixels inside the bounds are
  // decoded.
  if (!RectOK(bounds) || !RectOK(srcRect) || !RectOK(dstRect) || !RectInside(srcRect, bounds)) return false;
  uint32_t width = uint32_t(bounds.right - bounds.left), height = uint32_t(bounds.bottom - bounds.top);
  // A pixel map uses the top two bits of rowBytes as flags and a bitmap only the top one, so the
  // two need different masks.
  uint32_t stride = f.rowBytes & 0x3FFF;
  if (!direct && (firstWord & 0x8000) == 0) stride = f.rowBytes & 0x7FFF;
  // Priced before anything is allocated: the pixels must fit the heap, and the picture must
  // hold at least the smallest encoding of its rows (a count and two bytes per 128).
  if (uint64_t(width) * height * 4 > uint64_t(quickdraw::HeapBytesAvailable())) return false;
  // Direct pixels are priced at 16 bits, the smaller of the two depths accepted. At a width of 100
  // that makes 200 bytes, so a packed row needs at least 1 + 2 * 2 = 5 bytes and 100 rows need
  // 500. A picture claiming a huge height with little data behind it is refused here.
  const uint64_t rowLowerBound = (uint64_t(width) * (direct ? 16 : f.pixelSize) + 7) / 8;
  const uint64_t smallestRow = stride < 8 ? stride : 1 + 2 * ((rowLowerBound + 127) / 128);
  if (!c.Has(size_t(std::min<uint64_t>(uint64_t(height) * smallestRow, SIZE_MAX)))) return false;
  // At least one pixel is allocated, so data() has an address even when the bounds are empty.
  std::vector<uint8_t> argb(size_t(std::max<uint32_t>(width, 1)) * std::max<uint32_t>(height, 1) * 4, 0);
  std::vector<uint8_t> rows;
  if (direct) {
    if (f.pixelSize != 32 && f.pixelSize != 16) return false;
    if (f.pixelSize == 32) {
      bool planar = f.packType == 0 || f.packType == 4;
      // Four components mean an alpha plane comes before red, green and blue; with other counts
      // three planes are read.
      uint32_t comps = f.cmpCount == 4 ? 4 : 3;
      uint32_t rowLen = planar ? width * comps : (f.packType == 2 ? width * 3 : width * 4);
      if (uint64_t(width) * 4 > stride && f.packType != 2 && !planar) return false;
      if (planar && uint64_t(width) * 4 > stride) return false;
      // Pack type 1 keeps four bytes a pixel and type 2 three, both without packing, so neither
      // has a count in front of its rows. Type 2 rows are also shorter than the stride, which is
      // why width * 3 is passed for them.
      bool packed = stride >= 8 && f.packType != 1 && f.packType != 2;
      if (!ReadPackedRows(c, packed ? stride : (f.packType == 2 ? width * 3 : stride), height, rowLen, packed, &rows))
        return false;
      for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = rows.data() + size_t(y) * rowLen;
        for (uint32_t x = 0; x < width; ++x) {
          uint8_t* px = argb.data() + (size_t(y) * width + x) * 4;
          if (planar) {
            // A planar row holds each component in one piece. At a width of 10 with three
            // components, red starts at 0, green at 10 and blue at 20; an alpha plane in front
            // moves all three on by 10.
            uint32_t o = comps == 4 ? width : 0;
            px[0] = comps == 4 ? row[x] : 0;
            px[1] = row[o + x], px[2] = row[o + width + x], px[3] = row[o + 2 * width + x];
          } else if (f.packType == 2) {
            px[0] = 0, px[1] = row[x * 3], px[2] = row[x * 3 + 1], px[3] = row[x * 3 + 2];
          } else {
            std::memcpy(px, row + size_t(x) * 4, 4);
          }
        }
      }
    } else {
      if (uint64_t(width) * 2 > stride) return false;
      if (!ReadPackedRows(c, stride, height, width * 2, stride >= 8 && f.packType != 1, &rows)) return false;
      for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
          const uint8_t* p = rows.data() + (size_t(y) * width + x) * 2;
          uint16_t v = uint16_t((p[0] << 8) | p[1]);
          uint8_t* px = argb.data() + (size_t(y) * width + x) * 4;
          // Five bits are widened to eight by scaling, so 31 becomes 255 and 16 becomes 131. The
          // top bit of the word is ignored.
          px[0] = 0, px[1] = uint8_t(((v >> 10) & 31) * 255 / 31), px[2] = uint8_t(((v >> 5) & 31) * 255 / 31),
          px[3] = uint8_t((v & 31) * 255 / 31);
        }
      }
    }
  } else {
    uint32_t bits = f.pixelSize;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return false;
    if ((uint64_t(width) * bits + 7) / 8 > stride) return false;
    if (!ReadPackedRows(c, stride, height, stride, stride >= 8, &rows)) return false;
    for (uint32_t y = 0; y < height; ++y) {
      const uint8_t* row = rows.data() + size_t(y) * stride;
      for (uint32_t x = 0; x < width; ++x) {
        uint32_t bit = x * bits;
        // Pixels fill each byte from its high bits. At 4 bits a pixel, x = 2 is the upper half of
        // byte 1 (shift 4) and x = 3 the lower half (shift 0).
        uint32_t index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        uint32_t colour = index < palette.size() ? palette[index] : 0xFF000000u;
        uint8_t* px = argb.data() + (size_t(y) * width + x) * 4;
        px[0] = 0, px[1] = uint8_t(colour >> 16), px[2] = uint8_t(colour >> 8), px[3] = uint8_t(colour);
      }
    }
  }
  // Empty bounds are valid and draw nothing. Their rows have been read all the same, which leaves
  // the cursor ready for the next opcode.
  if (width > 0 && height > 0) DrawDecoded(argb, bounds, srcRect, dstRect, int16_t(mode), frame, dst);
  return true;
}

// The QuickTime opcode with the uncompressed codec 'raw ': 24- or 32-bit rows.
bool DrawRawQuickTime(PictCursor& c, const Rect& frame, const Rect& dst) {
  uint32_t length;
  if (!c.Long(&length) || !c.Has(length)) return false;
  // The opcode gets its own cursor limited to its length, and the outer one moves on at once.
  // Reads in the body can't run into the next opcode, and the outer position doesn't depend on how
  // far the body is read.
  PictCursor body(c.Here(), length);
  c.Skip(length);
  uint16_t version, mode;
  uint32_t m[9], matteSize, maskSize, accuracy;
  Rect matteRect, srcRect;
  if (!body.Word(&version)) return false;
  for (uint32_t& v : m)
    if (!body.Long(&v)) return false;
  if (!body.Long(&matteSize) || !body.RectOf(&matteRect) || !body.Word(&mode) || !body.RectOf(&srcRect) ||
      !body.Long(&accuracy) || !body.Long(&maskSize)) {
    return false;
  }
  // The matte and mask data are stepped over and not applied to the image.
  if (!body.Skip(matteSize) || !body.Skip(maskSize)) return false;
  uint32_t idSize, codec;
  // The size and codec are read through a copy, because the description is read again below from
  // its first byte.
  PictCursor desc = body;
  if (!desc.Long(&idSize) || !desc.Long(&codec) || idSize < 86 || !body.Has(idSize)) return false;
  if (codec != 0x72617720) return false;  // 'raw '
  uint16_t width, height, depth;
  PictCursor fields(body.Here(), idSize);
  // Counted from the start of the description, the width is at byte 32, the height at 34 and the
  // depth at 82, all within the 86 bytes demanded above.
  if (!fields.Skip(32) || !fields.Word(&width) || !fields.Word(&height) || !fields.Skip(4 + 4 + 4 + 2 + 32) ||
      !fields.Word(&depth)) {
    return false;
  }
  body.Skip(idSize);
  if (depth != 24 && depth != 32) return false;
  uint32_t bpp = depth / 8;
  uint64_t need = uint64_t(width) * height * bpp;
  // The pixels directly follow the description, with no padding between rows: 10 by 4 at 24 bits
  // needs 120 bytes.
  if (!body.Has(size_t(need))) return false;
  if (width == 0 || height == 0) return true;
  Rect bounds{0, 0, int16_t(height), int16_t(width)};
  if (!RectOK(srcRect)) return false;
  std::vector<uint8_t> argb(size_t(width) * height * 4);
  const uint8_t* in = body.Here();
  for (size_t i = 0; i < size_t(width) * height; ++i) {
    uint8_t* px = argb.data() + i * 4;
    if (bpp == 4) {
      std::memcpy(px, in + i * 4, 4);
    } else {
      px[0] = 0, px[1] = in[i * 3], px[2] = in[i * 3 + 1], px[3] = in[i * 3 + 2];
    }
  }
  // The matrix places the image: scale and translation (16.16).
  double sx = FixedToDouble(Fixed(m[0])), sy = FixedToDouble(Fixed(m[4]));
  double tx = FixedToDouble(Fixed(m[6])), ty = FixedToDouble(Fixed(m[7]));
  // Only entries 0, 4, 6 and 7 of the matrix are used, so rotation and skew are ignored, while
  // mirrored or zero scales are refused.
  if (sx <= 0 || sy <= 0) return false;
  // The placement is in picture coordinates and DrawDecoded maps it on to the destination. A width
  // of 100 at scale 0.5 and offset 10 runs from 10 to 60.
  Rect placed{int16_t(qdi::Clamp16(int32_t(ty))), int16_t(qdi::Clamp16(int32_t(tx))),
              int16_t(qdi::Clamp16(int32_t(ty + height * sy))), int16_t(qdi::Clamp16(int32_t(tx + width * sx)))};
  DrawDecoded(argb, bounds, bounds, placed, ditherCopy, frame, dst);
  return true;
}

// Set through SetPictureTextDrawer; while it is null, text opcodes are read but draw nothing. The
// release store and the acquire load make what the installing thread wrote beforehand visible to
// the thread that draws.
std::atomic<qdi::PictTextDrawer> s_textDrawer{nullptr};

// Rounds towards minus infinity where C++ division rounds towards zero, so -7 / 2 gives -4 and not
// -3. Text left of or above the frame is thus rounded in the same direction as text inside it.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// The text state of a picture being drawn, and where its last text began.
struct TextReplay {
  qdi::PictTextState state;
  std::vector<std::pair<int16_t, std::string>> names;  // font names the picture gives
  Rect clip{};
  // The origin of the last text in picture coordinates. Relative text opcodes add to it, so it has
  // to move even for text that isn't drawn.
  int32_t h = 0, v = 0;
  uint16_t frac = 0;
  // Text after a QuickTime image is what readers without the image show instead.
  bool fallback = false;
};

// A text opcode's characters: a count byte and the bytes; drawn at the replay's location.
bool DrawTextOpcode(PictCursor& c, TextReplay& t, const Rect& frame, const Rect& dst) {
  uint8_t n;
  if (!c.Byte(&n) || !c.Has(n)) return false;
  const char* text = reinterpret_cast<const char*>(c.Here());
  // The characters are consumed before the tests that may skip drawing, so the next opcode is
  // found in each case.
  c.Skip(n);
  qdi::PictTextDrawer drawer = s_textDrawer.load(std::memory_order_acquire);
  int64_t fw = frame.right - frame.left, fh = frame.bottom - frame.top;
  int64_t dw = dst.right - dst.left, dh = dst.bottom - dst.top;
  const qdi::PictTextState& st = t.state;
  // Text that can't be drawn is no error, so the rest of the picture still goes on. These tests
  // also keep the divisors and the gcd below above zero.
  if (!drawer || t.fallback || n == 0 || fw <= 0 || fh <= 0 || dw <= 0 || dh <= 0) return true;
  if (st.numer.h <= 0 || st.numer.v <= 0 || st.denom.h <= 0 || st.denom.v <= 0) return true;
  qdi::PictTextState named = st;
  // The search runs to the end, so when a picture names a font number twice the later name counts.
  for (const auto& [id, name] : t.names) {
    if (id == st.font) named.fontName = name;
  }
  qdi::PictTextDraw piece{};
  piece.state = &named;
  auto reduce = [](int64_t& a, int64_t& b) {
    int64_t g = std::gcd(a, b);
    a /= g, b /= g;
  };
  // The text's own ratio is multiplied by the scale from frame to destination. A ratio of 1/1 in a
  // frame 200 wide drawn 100 wide becomes 100/200 and reduces to 1/2.
  piece.hNumer = int64_t(st.numer.h) * dw, piece.hDenom = int64_t(st.denom.h) * fw;
  piece.vNumer = int64_t(st.numer.v) * dh, piece.vDenom = int64_t(st.denom.v) * fh;
  reduce(piece.hNumer, piece.hDenom);
  reduce(piece.vNumer, piece.vDenom);
  piece.spaceExtra = FloorDiv(int64_t(st.spExtra) * dw, fw);
  // The result is 16.16. With dst.left = 50, a frame starting at 0 and doubled in width, h = 10
  // with a fraction of one half gives 50 + 21 = 71.0. The vertical position has no fraction.
  piece.x16 = (int64_t(dst.left) << 16) + FloorDiv(((int64_t(t.h) - frame.left) * 65536 + t.frac) * dw, fw);
  piece.y = int32_t(dst.top + FloorDiv((int64_t(t.v) - frame.top) * dh, fh));
  piece.clip = MapPictureRect(t.clip, frame, dst);
  piece.text = text;
  piece.length = n;
  CGrafPtr port = qdi::CurrentPort();
  PictureRecorder* keep = port->picture;
  port->picture = nullptr;  // as with pixel copies: a picture drawn into a recording port records nothing
  drawer(piece);
  port->picture = keep;
  return true;
}

OSErr DrawPictureData(const uint8_t* data, size_t size, const Rect& dst) {
  PictCursor c(data, size);
  uint16_t picSize, op;
  Rect frame;
  if (!c.Word(&picSize) || !c.RectOf(&frame) || !RectOK(frame)) return qdPictureRefused;
  uint16_t versionOp, version;
  // Only version 2 pictures pass: the version opcode followed by 0x02FF.
  if (!c.Word(&versionOp) || !c.Word(&version) || versionOp != 0x0011 || version != 0x02FF) return qdPictureRefused;
  TextReplay text;
  text.clip = frame;
  for (;;) {
    // Opcodes start at even offsets, so aligning here covers the pad byte after data of odd length
    // for all cases below. Opcodes are drawn as they are read, so a refusal part way leaves the
    // earlier ones on the port.
    c.AlignWord();
    if (!c.Word(&op)) return qdPictureRefused;  // no end opcode
    bool ok = true;
    switch (op) {
      case 0x00FF: return noErr;
      case 0x0000: case 0x001E: break;  // nothing, default highlight
      case 0x0C00: ok = c.Skip(24); break;  // header
      case 0x0001: {  // clip region: its bounds limit the text
        uint16_t n;
        Rect bounds;
        // The size counts its own word and the eight bytes of bounds, hence the minimum of 10. The
        // rows of a region that isn't rectangular are skipped, so only its bounds limit the text.
        ok = c.Word(&n) && n >= 10 && c.RectOf(&bounds) && c.Skip(size_t(n) - 10);
        if (ok && RectOK(bounds)) text.clip = bounds;
        break;
      }
      case 0x00A0: ok = c.Skip(2); break;  // short comment
      case 0x00A1: {  // long comment
        uint16_t kind, n;
        ok = c.Word(&kind) && c.Word(&n) && c.Skip(n);
        break;
      }
      // Text state and text: the text service draws the characters.
      case 0x0003: case 0x0005: case 0x000D: case 0x0015: {
        uint16_t w = 0;
        // A failed read leaves w at 0 and that is stored, but ok then ends the drawing before the
        // state is used.
        ok = c.Word(&w);
        if (op == 0x0003) text.state.font = int16_t(w);
        if (op == 0x0005) text.state.mode = int16_t(w);
        if (op == 0x000D) text.state.size = int16_t(w);
        if (op == 0x0015) text.frac = w;
        break;
      }
      case 0x0016: ok = c.Skip(2); break;  // extra per character: not drawn
      case 0x0004: {
        uint8_t face = 0;
        ok = c.Byte(&face);
        text.state.face = face;
        break;
      }
      case 0x0006: {
        uint32_t extra = 0;
        ok = c.Long(&extra);
        text.state.spExtra = Fixed(extra);
        break;
      }
      case 0x0010: {  // ratio: numer (v, h), denom (v, h)
        uint16_t nv = 1, nh = 1, dv = 1, dh = 1;
        ok = c.Word(&nv) && c.Word(&nh) && c.Word(&dv) && c.Word(&dh);
        text.state.numer = Point{int16_t(nv), int16_t(nh)};
        text.state.denom = Point{int16_t(dv), int16_t(dh)};
        break;
      }
      case 0x0028: {  // long text: location (v, h)
        uint16_t v = 0, h = 0;
        ok = c.Word(&v) && c.Word(&h);
        text.v = int16_t(v), text.h = int16_t(h);
        ok = ok && DrawTextOpcode(c, text, frame, dst);
        break;
      }
      case 0x0029: case 0x002A: {  // text moved right or down from the last text
        // The distance is an unsigned byte measured from the start of the last text, not from its
        // end, so it can only go right or down by up to 255.
        uint8_t d = 0;
        ok = c.Byte(&d);
        (op == 0x0029 ? text.h : text.v) += d;
        ok = ok && DrawTextOpcode(c, text, frame, dst);
        break;
      }
      case 0x002B: {
        uint8_t dh = 0, dv = 0;
        ok = c.Byte(&dh) && c.Byte(&dv);
        text.h += dh, text.v += dv;
        ok = ok && DrawTextOpcode(c, text, frame, dst);
        break;
      }
      case 0x002C: {  // font name: data length, old font number, length-prefixed name
        uint16_t n = 0, id = 0;
        uint8_t len = 0;
        ok = c.Word(&n) && c.Has(n) && n >= 3;
        if (!ok) break;
        // The name's length byte is checked against the opcode's own data. A name that doesn't fit
        // is dropped without refusing the picture, since the outer cursor has already passed it.
        PictCursor d(c.Here(), n);
        c.Skip(n);
        if (d.Word(&id) && d.Byte(&len) && d.Has(len)) {
          text.names.emplace_back(int16_t(id), std::string(reinterpret_cast<const char*>(d.Here()), len));
        }
        break;
      }
      case 0x002D: {
        uint16_t n;
        ok = c.Word(&n) && c.Skip(n);
        break;
      }
      case 0x001A: case 0x001B: {  // foreground and background colour
        uint16_t r = 0, g = 0, b = 0;
        ok = c.Word(&r) && c.Word(&g) && c.Word(&b);
        (op == 0x001A ? text.state.fg : text.state.bk) = RGBColor{r, g, b};
        break;
      }
      // Pen and colour state (stepped over).
      case 0x0007: case 0x000B: case 0x000C: case 0x000E: case 0x000F: ok = c.Skip(4); break;
      case 0x0008: ok = c.Skip(2); break;
      case 0x0009: case 0x000A: ok = c.Skip(8); break;
      case 0x001F: ok = c.Skip(6); break;
      case 0x009A: ok = DrawBitsOpcode(c, true, frame, dst); break;
      case 0x0098: ok = DrawBitsOpcode(c, false, frame, dst); break;
      case 0x8200:
        ok = DrawRawQuickTime(c, frame, dst);
        text.fallback = true;
        break;
      // The length of an unknown opcode's data isn't known either, so there is no way to find the
      // opcode after it.
      default: return qdPictureRefused;
    }
    if (!ok) return qdPictureRefused;
  }
}

}  // namespace

namespace qdi {
void SetPictureTextDrawer(PictTextDrawer drawer) { s_textDrawer.store(drawer, std::memory_order_release); }

void RecordText(CGrafPtr port, const PictTextState& st, int32_t h, uint16_t hFrac, int32_t v, const char* text,
                int32_t length) {
  PictureRecorder* rec = port->picture;
  // The characters are stored behind a single count byte, so a longer piece can't be written. Text
  // turned away here is left out of the picture without an error.
  if (!rec || !text || length <= 0 || length > kPictTextMaxBytes) return;
  std::vector<uint8_t>& out = rec->bytes;
  PictTextState& last = rec->text;
  auto align = [&out] {
    if (out.size() & 1) out.push_back(0);
  };
  // The first text writes its whole font, style and colour state, because last holds nothing that
  // the picture has been told yet. Later text writes only what changed.
  bool all = !rec->textStarted;
  rec->textStarted = true;
  if (rec->namedFonts.insert(st.font).second) {
    // The length byte limits a name to 255 bytes. The data length adds 3 for the font number and
    // that byte, so a name of six letters is stored with 9.
    size_t n = std::min<size_t>(st.fontName.size(), 255);
    PutWord(out, 0x002C);
    PutWord(out, uint32_t(3 + n));
    PutWord(out, uint16_t(st.font));
    out.push_back(uint8_t(n));
    out.insert(out.end(), st.fontName.begin(), st.fontName.begin() + int64_t(n));
    align();
  }
  if (all || st.font != last.font) PutWord(out, 0x0003), PutWord(out, uint16_t(st.font));
  if (all || st.face != last.face) {
    PutWord(out, 0x0004);
    out.push_back(uint8_t(st.face));
    align();
  }
  if (all || st.mode != last.mode) PutWord(out, 0x0005), PutWord(out, uint16_t(st.mode));
  if (all || st.size != last.size) PutWord(out, 0x000D), PutWord(out, uint16_t(st.size));
  if (all || st.spExtra != last.spExtra) PutWord(out, 0x0006), PutLong(out, uint32_t(st.spExtra));
  auto colour = [&out](uint16_t op, const RGBColor& c) {
    PutWord(out, op);
    PutWord(out, c.red);
    PutWord(out, c.green);
    PutWord(out, c.blue);
  };
  auto sameColour = [](const RGBColor& a, const RGBColor& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
  };
  if (all || !sameColour(st.fg, last.fg)) colour(0x001A, st.fg);
  if (all || !sameColour(st.bk, last.bk)) colour(0x001B, st.bk);
  // The ratio isn't forced out with the first text. It is compared with a new PictTextState, the
  // same type the replay starts from, so an unchanged ratio needs no opcode.
  if (st.numer.h != last.numer.h || st.numer.v != last.numer.v || st.denom.h != last.denom.h ||
      st.denom.v != last.denom.v) {
    PutWord(out, 0x0010);
    PutWord(out, uint16_t(st.numer.v));
    PutWord(out, uint16_t(st.numer.h));
    PutWord(out, uint16_t(st.denom.v));
    PutWord(out, uint16_t(st.denom.h));
  }
  last = st;
  if (hFrac != rec->textFrac) {
    PutWord(out, 0x0015);
    PutWord(out, hFrac);
    rec->textFrac = hFrac;
  }
  // Clamping comes before the distances are taken, because they must start from the 16-bit
  // location that the picture really holds.
  h = Clamp16(h), v = Clamp16(v);
  int32_t dh = h - rec->textH, dv = v - rec->textV;
  // The shortest opcode that fits is chosen. After text at (10, 20), going to (15, 20) writes
  // 0x0029 with 5, and from there (15, 32) writes 0x002A with 12. A move left or up, or one beyond
  // 255, needs the absolute form.
  if (rec->haveTextLoc && dv == 0 && dh >= 0 && dh <= 255) {
    PutWord(out, 0x0029);
    out.push_back(uint8_t(dh));
  } else if (rec->haveTextLoc && dh == 0 && dv >= 0 && dv <= 255) {
    PutWord(out, 0x002A);
    out.push_back(uint8_t(dv));
  } else if (rec->haveTextLoc && dh >= 0 && dh <= 255 && dv >= 0 && dv <= 255) {
    PutWord(out, 0x002B);
    out.push_back(uint8_t(dh));
    out.push_back(uint8_t(dv));
  } else {
    PutWord(out, 0x0028);
    PutWord(out, uint16_t(v));
    PutWord(out, uint16_t(h));
  }
  rec->haveTextLoc = true;
  rec->textH = h, rec->textV = v;
  out.push_back(uint8_t(length));
  out.insert(out.end(), text, text + length);
  align();
}

void RecordBits(CGrafPtr port, const PixMap& src, const Rect& srcRect, const Rect& dstRect, int16_t mode) {
  PictureRecorder* rec = port->picture;
  int32_t width = src.bounds.right - src.bounds.left, height = src.bounds.bottom - src.bounds.top;
  // The stride has 14 bits in the picture, so maps wider than 4095 pixels are left out of the
  // recording: 4096 * 4 is already 0x4000.
  if (width <= 0 || height <= 0 || width * 4 > 0x3FFF) return;
  std::vector<uint8_t>& out = rec->bytes;
  PutWord(out, 0x009A);
  // Stands in the place of the base address, which DrawBitsOpcode skips.
  PutLong(out, 0x000000FF);
  uint32_t stride = uint32_t(width) * 4;
  // The top bit marks a pixel map: a width of 100 is written as 0x8000 | 400, which is 0x8190.
  PutWord(out, 0x8000 | stride);
  // The whole source map is stored, and srcRect further on selects the part to draw.
  PutRect(out, src.bounds);
  PutWord(out, 0);        // version
  PutWord(out, 4);        // pack type: components packed row by row
  PutLong(out, 0);        // pack size
  PutLong(out, uint32_t(src.hRes ? src.hRes : 72 << 16));
  PutLong(out, uint32_t(src.vRes ? src.vRes : 72 << 16));
  PutWord(out, 16);       // direct pixels
  PutWord(out, 32);
  // Three components of 8 bits: the alpha byte isn't kept in packed rows.
  PutWord(out, 3);
  PutWord(out, 8);
  PutLong(out, 0);
  PutLong(out, 0);
  PutLong(out, 0);
  PutRect(out, srcRect);
  PutRect(out, dstRect);
  PutWord(out, uint16_t(mode));
  std::vector<uint8_t> planes(size_t(width) * 3), packed;
  for (int32_t y = 0; y < height; ++y) {
    // Rows in memory are rowStride apart, which may be more than the width * 4 written to the
    // picture as the stride.
    const uint8_t* row = reinterpret_cast<const uint8_t*>(src.baseAddr) + int64_t(y) * src.rowStride;
    for (int32_t x = 0; x < width; ++x) {
      // Sorting the row by component puts similar bytes side by side, where PackBits finds longer
      // runs. Two pixels are stored as red, red, green, green, blue, blue.
      planes[x] = row[x * 4 + 1];
      planes[width + x] = row[x * 4 + 2];
      planes[2 * width + x] = row[x * 4 + 3];
    }
    if (stride < 8) {
      out.insert(out.end(), row, row + stride);
      continue;
    }
    packed.clear();
    PackBitsInto(planes.data(), planes.size(), packed);
    // A single byte is enough for short rows. Up to a stride of 250 there are at most 62 pixels,
    // or 186 bytes, and the costliest mix, one literal before each run of two, turns three bytes
    // into four and so stays within 248.
    if (stride > 250) {
      PutWord(out, uint16_t(packed.size()));
    } else {
      out.push_back(uint8_t(packed.size()));
    }
    out.insert(out.end(), packed.begin(), packed.end());
  }
  // The padding keeps the next opcode on an even offset, where DrawPictureData looks for it.
  if (out.size() & 1) out.push_back(0);
}
}  // namespace qdi

extern "C" {

PicHandle OpenCPicture(const OpenCPicParams* params) {
  CGrafPtr port = qdi::CurrentPort();
  // A port holds one recording at a time; opening a second answers null and leaves the first
  // running.
  if (!params || port->picture) return nullptr;
  auto* rec = new PictureRecorder;
  rec->frame = params->srcRect;
  std::vector<uint8_t>& out = rec->bytes;
  PutWord(out, 0);  // size, filled at the end
  PutRect(out, params->srcRect);
  PutWord(out, 0x0011);
  PutWord(out, 0x02FF);
  PutWord(out, 0x0C00);
  PutWord(out, uint16_t(params->version));
  PutWord(out, 0);
  PutLong(out, uint32_t(params->hRes));
  PutLong(out, uint32_t(params->vRes));
  PutRect(out, params->srcRect);
  PutLong(out, 0);
  PutWord(out, 0x001E);
  PutWord(out, 0x0001);
  // A rectangular region takes ten bytes: this size word and its bounds.
  PutWord(out, 10);
  PutRect(out, params->srcRect);
  // The handle exists from the start; ClosePicture fills it.
  Handle h = NewHandleClear(10);
  if (!h) {
    delete rec;
    return nullptr;
  }
  // Ten bytes hold the size word and the frame, so the caller can read picFrame while the
  // recording is still open.
  reinterpret_cast<Picture*>(*h)->picFrame = params->srcRect;
  rec->handle = h;
  // The recorder is attached last, so an open that fails for want of a handle leaves the port
  // without a recording.
  port->picture = rec;
  qdi::SetLastError(noErr);
  return reinterpret_cast<PicHandle>(h);
}

void ClosePicture() {
  CGrafPtr port = qdi::CurrentPort();
  PictureRecorder* rec = port->picture;
  if (!rec) return;
  // Detached first, so the port no longer points at the recorder when it is deleted below.
  port->picture = nullptr;
  PutWord(rec->bytes, 0x00FF);
  // The size word keeps the low 16 bits; readers take the size from the handle.
  rec->bytes[0] = uint8_t(rec->bytes.size() >> 8);
  rec->bytes[1] = uint8_t(rec->bytes.size());
  SetHandleSize(rec->handle, Size(rec->bytes.size()));
  // Resizing may move the data, so the handle is dereferenced only afterwards. If it fails, the
  // handle keeps its first ten bytes, the frame among them, and the error is passed on below.
  if (MemError() == noErr) std::memcpy(*rec->handle, rec->bytes.data(), rec->bytes.size());
  qdi::SetLastError(MemError());
  delete rec;
}

// A null picture is left to DisposeHandle, which only records nilHandleErr for it.
void KillPicture(PicHandle pic) { DisposeHandle(reinterpret_cast<Handle>(pic)); }

void DrawPicture(PicHandle pic, const Rect* dst) {
  if (!pic || !dst) {
    qdi::SetLastError(paramErr);
    return;
  }
  Handle h = reinterpret_cast<Handle>(pic);
  // There is no return value, so the outcome goes to the last error, including a refusal after
  // part of the picture was drawn.
  qdi::SetLastError(quickdraw::DrawPictureBytes(reinterpret_cast<const uint8_t*>(*h), GetHandleSize(h), dst));
}

}  // extern "C"

namespace quickdraw {
// Takes plain bytes, for pictures that aren't in a handle, and returns the error instead of
// storing it. A size of 0 passes the test here but is refused at the first read.
OSErr DrawPictureBytes(const uint8_t* data, int32_t size, const Rect* dst) {
  if (!data || size < 0 || !dst) return paramErr;
  return DrawPictureData(data, size_t(size), *dst);
}
}  // namespace quickdraw

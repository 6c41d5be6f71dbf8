/*
 * Turns one LZW-compressed TIFF strip into whole rows of samples and undoes horizontal
 * differencing in place. InitData supplies the image layout first; DecodeLzwBuffer then prepares
 * the table and the bit state, sizes the output from the strip's rows, runs one of two decode
 * loops and sums the rows when Predictor is 2. Both loops come from one macro body and differ in
 * bit order and in when the code width grows. Decoder state lives in members, so a decode call may
 * stop inside a string and the next call goes on from there. The strip number is set last, so a
 * failed decode leaves it at -1.
 */
#include "VekZDecompressorLZWTiff.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "VekZEndian.h"
#include "VekZTiffExifIFD.h"

namespace {

// Longest string one code can produce: entry lengths are 16-bit.
constexpr int64_t kLzwMaxBytesPerCode = 65535;

// A nonzero status from the search yields the caller's substitute, so an absent tag and a failed
// lookup look the same to InitData.
int32_t LzwIfdValue(const VekZTiffExifIFD* ifd, uint16_t number, int32_t missing) {
  int32_t v = 0;
  return ifd->SearchSingleValue(&v, number) == 0 ? v : missing;
}

}  // namespace

// The reset gives m_WidthChange its working value, 510 for the normal form; its initialiser is 0.
// Cleanup can run here because the table pointer is already null.
VekZDecompressorLZWTiff::VekZDecompressorLZWTiff() {
  ResetDecoderState();
  LZWCleanup();
}

VekZDecompressorLZWTiff::~VekZDecompressorLZWTiff() { LZWCleanup(); }

// Deleting a null table is harmless, so this may run repeatedly. Afterwards the image sizes are -1
// and a decode is refused until InitData runs again; the table itself is rebuilt by
// LZWSetupDecode. PlanarConfiguration, Predictor and the byte order keep their values.
void VekZDecompressorLZWTiff::LZWCleanup() {
  delete[] m_pTable;
  m_pTable = nullptr;
  m_DecodeBuffer.DeleteFunc();
  m_DecodeSize = 0;
  m_pInput = nullptr;
  m_InputCount = -1;
  m_StripNo = -1;
  m_RowsPerStrip = -1;
  m_ImageWidth = -1;
  m_ImageLength = -1;
  m_BitsPerSample = -1;
  m_SamplesPerPixel = -1;
  m_bTiled = 0;
  m_TileLength = 0;
  m_TileWidth = 0;
}

// Brings the decoder to the start of a strip: 9-bit codes, no bits held, no interrupted string. It
// leaves m_BitsLeft at 0, so the caller must set the bit count afterwards, as LZWPreDecode does.
void VekZDecompressorLZWTiff::ResetDecoderState() {
  m_CodeWidth = kMinBits;
  m_CodeMask = (1 << kMinBits) - 1;
  m_BitAccumulator = 0;
  m_BitsHeld = 0;
  m_BitsLeft = 0;
  m_RestartCount = 0;
  m_RestartEntry = -1;
  // With no previous string, the decode loop refuses a first code that is neither Clear nor End,
  // so a strip has to open with Clear.
  m_PrevEntry = -1;
  m_NextFree = kFirstFreeCode;
  // Depends on m_bOldStyle, which must be settled before this call. The threshold is 511 for the
  // old style and 510 for the normal form.
  m_WidthChange = m_bOldStyle ? m_CodeMask : m_CodeMask - 1;
}

int16_t VekZDecompressorLZWTiff::InitData(const VekZTiffExifIFD* ifd) {
  // A null IFD still reports success and leaves the earlier values in place.
  if (!ifd) return 0;
  // A missing width, length or bit depth stays -1. RowSizeOf or StripRows turns that into 0, and
  // DecodeLzwBuffer then returns -1.
  m_ImageWidth = LzwIfdValue(ifd, 256, -1);
  m_ImageLength = LzwIfdValue(ifd, 257, -1);
  m_BitsPerSample = LzwIfdValue(ifd, 258, -1);
  m_SamplesPerPixel = LzwIfdValue(ifd, 277, -1);
  // TIFF's default is 2^32 - 1 rows, that is one strip; a value read as negative is that
  // default too. 0 stays 0 and is refused when a strip is decoded.
  const int32_t rps = LzwIfdValue(ifd, 278, -1);
  // With 100 image rows, a value of 1000 or a negative one becomes 100, giving a single strip. If
  // the length is missing too, the result is -1 and StripRows finds no strip.
  m_RowsPerStrip = (rps < 0 || (m_ImageLength > 0 && rps > m_ImageLength)) ? m_ImageLength : rps;
  m_PlanarConfiguration = LzwIfdValue(ifd, 284, 1);
  m_Predictor = LzwIfdValue(ifd, 317, 1);
  const int32_t tileWidth = LzwIfdValue(ifd, 322, 0);
  const int32_t tileLength = LzwIfdValue(ifd, 323, 0);
  // One of the two tile tags is enough to count as tiled; TIFFTileRowSize then returns 0 if the
  // other is missing.
  m_bTiled = (tileWidth > 0 || tileLength > 0) ? 1 : 0;
  m_TileWidth = std::max(tileWidth, 0);
  m_TileLength = std::max(tileLength, 0);
  return 0;
}

// Bytes of a row of the given width, rounded up to a whole byte. Planar configuration 1
// interleaves the samples, so 100 pixels of three 8-bit samples take 300 bytes; otherwise a row
// holds one sample per pixel and takes 100. Returns 0 when a needed value is missing.
int32_t VekZDecompressorLZWTiff::RowSizeOf(int32_t width) const {
  if (width <= 0 || m_BitsPerSample <= 0) return 0;
  int64_t bits = int64_t{m_BitsPerSample} * width;
  if (m_PlanarConfiguration == 1) {
    if (m_SamplesPerPixel <= 0) return 0;
    bits *= m_SamplesPerPixel;
  }
  // Ten 1-bit pixels give (10 + 7) / 8 = 2 bytes.
  const int64_t bytes = (bits + 7) / 8;
  // Too large is -1 and missing is 0; DecodeLzwBuffer refuses both by testing for a value of 0 or
  // less.
  return bytes > INT32_MAX ? -1 : static_cast<int32_t>(bytes);
}

int32_t VekZDecompressorLZWTiff::TIFFScanlineSize() const { return RowSizeOf(m_ImageWidth); }

int32_t VekZDecompressorLZWTiff::TIFFTileRowSize() const {
  if (m_TileLength <= 0 || m_TileWidth <= 0) return 0;
  return RowSizeOf(m_TileWidth);
}

// Strips are numbered plane after plane when the planar configuration is 2, so the index is first
// reduced to its place within one plane.
int32_t VekZDecompressorLZWTiff::StripRows(int32_t stripIndex) const {
  // This test also keeps the divisions below from dividing by zero.
  if (m_RowsPerStrip <= 0 || m_ImageLength <= 0 || stripIndex < 0) return 0;
  // Rounds up, in 64 bits so that the sum cannot overflow: 100 rows at 32 per strip make (100 +
  // 31) / 32 = 4 strips.
  const int32_t stripsPerPlane = static_cast<int32_t>((int64_t{m_ImageLength} + m_RowsPerStrip - 1) / m_RowsPerStrip);
  const int32_t planes = (m_PlanarConfiguration == 2 && m_SamplesPerPixel > 1) ? m_SamplesPerPixel : 1;
  if (int64_t{stripIndex} >= int64_t{stripsPerPlane} * planes) return 0;
  const int32_t inPlane = stripIndex % stripsPerPlane;
  // Picks out the short last strip. For 100 rows at 32, strip 3 equals 100 / 32 and holds 100 % 32
  // = 4 rows. For 96 rows the quotient is 3 but the indices end at 2, so this branch is not taken
  // and all strips hold 32.
  if (inPlane == m_ImageLength / m_RowsPerStrip) return m_ImageLength % m_RowsPerStrip;
  return m_RowsPerStrip;
}

int32_t VekZDecompressorLZWTiff::LZWSetupDecode() {
  // The table is kept from strip to strip, so a later call skips the allocation.
  if (!m_pTable) {
    m_pTable = new (std::nothrow) CodeEntry[kTableSize];
    if (!m_pTable) return 0;
    // Zeroed entries have length 0, the mark of an entry not yet filled.
    std::memset(m_pTable, 0, sizeof(CodeEntry) * kTableSize);
  }
  for (int32_t i = 0; i < 256; ++i) {
    m_pTable[i].prefix = i;  // a walk past a single byte stays on it
    m_pTable[i].length = 1;
    m_pTable[i].value = static_cast<uint8_t>(i);
    m_pTable[i].firstchar = static_cast<uint8_t>(i);
  }
  return 1;
}

// m_InputCount must already hold the byte count: it guards the two-byte look at the start and sets
// the bit budget. Clear is 256, a 1 followed by eight 0 bits. Written low bit first it gives a
// zero byte and then a set lowest bit; written high bit first it begins with byte 0x80, so the two
// forms cannot be confused.
int32_t VekZDecompressorLZWTiff::LZWPreDecode(const unsigned char* bytes) {
  m_pInput = bytes;
  // A strip that starts with a Clear code written least significant bit first.
  m_bOldStyle = (m_InputCount >= 2 && bytes[0] == 0 && (bytes[1] & 1)) ? 1 : 0;
  // Has to follow the style test, because the reset chooses the width threshold from it, and
  // precede the next line, because it zeroes m_BitsLeft.
  ResetDecoderState();
  // Counts the bits not yet turned into codes, including those waiting in the accumulator. The
  // code readers compare it with the code width before they touch the input, which keeps them
  // inside the strip.
  m_BitsLeft = int64_t{std::max(m_InputCount, 0)} * 8;
  if (m_pTable) {
    // Removes the strings of the previous strip. A Clear code within a strip does not do this;
    // there the decode loop relies on refusing codes above the next free entry.
    std::memset(m_pTable + kFirstFreeCode, 0, sizeof(CodeEntry) * (kTableSize - kFirstFreeCode));
    m_pTable[kClearCode] = CodeEntry{};
    m_pTable[kEndCode] = CodeEntry{};
  }
  return 1;
}

// Links run from the last byte to the first, so output has to be filled from the back. Skipping
// drops bytes from the end of the string: for ABCDE with 2 bytes of room, skip is 3 and AB is
// written. A next call with room for 2 has 3 bytes due, skips 1 and writes CD.
void VekZDecompressorLZWTiff::WriteStringTail(const CodeEntry* e, int32_t skip, unsigned char* out,
                                              int32_t n) const {
  const CodeEntry* tab = m_pTable;
  // Each step moves to the entry for the string one byte shorter.
  for (; skip > 0; --skip) e = tab + e->prefix;
  unsigned char* tp = out + n;
  while (tp > out) {
    *--tp = e->value;
    // After the first byte of a string this link points back to the same entry, so the extra step
    // at the end stays inside the table.
    e = tab + e->prefix;
  }
}

// The style was fixed by LZWPreDecode and must stay the same for the whole strip, since the bits
// held and the width threshold belong to one form.
int32_t VekZDecompressorLZWTiff::CallLZWDecode(unsigned char* out, int32_t count) {
  return m_bOldStyle ? LZWDecodeCompat(out, count) : LZWDecode(out, count);
}

// The two forms differ in how a code is taken from the bits and when the width grows;
// the rest is one body.
#define VEKZ_LZW_DECODE_BODY(NEXT_CODE, WIDTH_CHANGE_OF_MASK)                                        \
  if (!m_pTable || !m_pInput) return 0;                                                              \
  CodeEntry* const tab = m_pTable;                                                                   \
  unsigned char* op = out;                                                                           \
  int32_t occ = count;                                                                               \
  if (m_RestartCount > 0 && occ > 0) {                                                               \
    const CodeEntry* e = tab + m_RestartEntry;                                                       \
    const int32_t residual = e->length - m_RestartCount;                                             \
    if (residual > occ) {                                                                            \
      WriteStringTail(e, residual - occ, op, occ);                                                   \
      m_RestartCount += occ;                                                                         \
      return 1;                                                                                      \
    }                                                                                                \
    WriteStringTail(e, 0, op, residual);                                                             \
    op += residual;                                                                                  \
    occ -= residual;                                                                                 \
    m_RestartCount = 0;                                                                              \
  }                                                                                                  \
  const unsigned char* in = m_pInput;                                                                \
  uint32_t acc = m_BitAccumulator;                                                                   \
  int32_t held = m_BitsHeld;                                                                         \
  int64_t left = m_BitsLeft;                                                                         \
  int32_t width = m_CodeWidth;                                                                       \
  int32_t mask = m_CodeMask;                                                                         \
  int32_t freeEntry = m_NextFree;                                                                    \
  int32_t widthChange = m_WidthChange;                                                               \
  int32_t prev = m_PrevEntry;                                                                        \
  int32_t result = 1;                                                                                \
  while (occ > 0) {                                                                                  \
    int32_t code;                                                                                    \
    NEXT_CODE(code);                                                                                 \
    if (code == kEndCode) break;                                                                     \
    if (code == kClearCode) {                                                                        \
      /* Clear codes in a row clear once; the code after the last starts afresh, a byte. */          \
      do {                                                                                           \
        freeEntry = kFirstFreeCode;                                                                  \
        width = kMinBits;                                                                            \
        mask = (1 << kMinBits) - 1;                                                                  \
        widthChange = WIDTH_CHANGE_OF_MASK(mask);                                                    \
        NEXT_CODE(code);                                                                             \
      } while (code == kClearCode);                                                                  \
      if (code == kEndCode) break;                                                                   \
      if (code > kClearCode) {                                                                       \
        result = 0;                                                                                  \
        break;                                                                                       \
      }                                                                                              \
      *op++ = static_cast<unsigned char>(code);                                                      \
      --occ;                                                                                         \
      prev = code;                                                                                   \
      continue;                                                                                      \
    }                                                                                                \
    /* A code names an entry up to the one being made, never beyond it: entries there may */       \
    /* still hold strings from before the last Clear. */                                             \
    if (freeEntry >= kTableSize || prev < 0 || prev >= kTableSize || code > freeEntry) {             \
      result = 0;                                                                                    \
      break;                                                                                         \
    }                                                                                                \
    {                                                                                                \
      CodeEntry* ne = tab + freeEntry;                                                               \
      const CodeEntry* pe = tab + prev;                                                              \
      ne->prefix = prev;                                                                             \
      ne->firstchar = pe->firstchar;                                                                 \
      ne->length = static_cast<uint16_t>(pe->length + 1);                                            \
      ne->value = code < freeEntry ? tab[code].firstchar : ne->firstchar;                            \
    }                                                                                                \
    if (++freeEntry > widthChange) {                                                                 \
      if (width < kMaxBits) ++width;                                                                 \
      mask = width >= kMaxBits ? 4095 : (1 << width) - 1;                                            \
      widthChange = WIDTH_CHANGE_OF_MASK(mask);                                                      \
    }                                                                                                \
    prev = code;                                                                                     \
    if (code < 256) {                                                                                \
      *op++ = static_cast<unsigned char>(code);                                                      \
      --occ;                                                                                         \
      continue;                                                                                      \
    }                                                                                                \
    const CodeEntry* ce = tab + code;                                                                \
    const int32_t len = ce->length;                                                                  \
    if (len == 0) {                                                                                  \
      result = 0;                                                                                    \
      break;                                                                                         \
    }                                                                                                \
    if (len > occ) {                                                                                 \
      WriteStringTail(ce, len - occ, op, occ);                                                       \
      m_RestartEntry = code;                                                                         \
      m_RestartCount = occ;                                                                          \
      op += occ;                                                                                     \
      occ = 0;                                                                                       \
      break;                                                                                         \
    }                                                                                                \
    unsigned char* tp = op + len;                                                                    \
    do {                                                                                             \
      *--tp = ce->value;                                                                             \
      ce = tab + ce->prefix;                                                                         \
    } while (tp > op);                                                                               \
    op += len;                                                                                       \
    occ -= len;                                                                                      \
  }                                                                                                  \
  m_pInput = in;                                                                                     \
  m_BitAccumulator = acc;                                                                            \
  m_BitsHeld = held;                                                                                 \
  m_BitsLeft = left;                                                                                 \
  m_CodeWidth = width;                                                                               \
  m_CodeMask = mask;                                                                                 \
  m_NextFree = freeEntry;                                                                            \
  m_WidthChange = widthChange;                                                                       \
  m_PrevEntry = prev;                                                                                \
  return (result && occ == 0) ? 1 : 0;

// Normal form: most significant bit first; the width grows one code early.
#define VEKZ_LZW_NEXT_CODE_MSB(code)               \
  if (left < width) {                              \
    code = kEndCode;                               \
  } else {                                         \
    left -= width;                                 \
    acc = (acc << 8) | *in++;                      \
    held += 8;                                     \
    if (held < width) {                            \
      acc = (acc << 8) | *in++;                    \
      held += 8;                                   \
    }                                              \
    held -= width;                                 \
    code = static_cast<int32_t>(acc >> held) & mask; \
  }
// With 9-bit codes the mask is 511 and the threshold 510. Filling entry 510 moves the next free
// entry to 511, which exceeds the threshold, so the following code is read with 10 bits.
#define VEKZ_LZW_CHANGE_MSB(mask) ((mask) - 1)

// Old-style form: least significant bit first; the width grows when the mask is passed.
#define VEKZ_LZW_NEXT_CODE_LSB(code)               \
  if (left < width) {                              \
    code = kEndCode;                               \
  } else {                                         \
    left -= width;                                 \
    acc |= uint32_t{*in++} << held;                \
    held += 8;                                     \
    if (held < width) {                            \
      acc |= uint32_t{*in++} << held;              \
      held += 8;                                   \
    }                                              \
    code = static_cast<int32_t>(acc) & mask;       \
    acc >>= width;                                 \
    held -= width;                                 \
  }
// Here the threshold is 511, so the width grows when the next free entry reaches 512, one code
// later than in the normal form. Mixing up the two thresholds would misread the codes from that
// point on.
#define VEKZ_LZW_CHANGE_LSB(mask) (mask)

// New bytes enter the accumulator at the low end and the code is taken from the top of the held
// bits. For bytes 80 0B, 16 bits are held, the shift is 16 - 9 = 7 and the code is 256, Clear. At
// most 7 bits remain between codes, so two more bytes are enough even for a 12-bit code.
int32_t VekZDecompressorLZWTiff::LZWDecode(unsigned char* out, int32_t count) {
  // Bytes owed from an interrupted string are written before new codes are read. Each later code
  // adds an entry: the previous string plus the first byte of the current one. A code equal to the
  // next free entry names the string being made, which ends in its own first byte: A followed by
  // 258 makes entry 258 AA and the output AAA. Width stops at 12 bits, yet entries may be added up
  // to the table size; a further code without Clear fails. The early exits leave the loop, so
  // state is still written back.
  VEKZ_LZW_DECODE_BODY(VEKZ_LZW_NEXT_CODE_MSB, VEKZ_LZW_CHANGE_MSB)
}

// New bytes are placed above the held bits and the code is taken from the low end. For bytes 00 01
// the accumulator becomes 256, the mask 511 keeps it as Clear, and 7 bits stay behind after the
// shift by 9.
int32_t VekZDecompressorLZWTiff::LZWDecodeCompat(unsigned char* out, int32_t count) {
  // Running out of bits is treated like the End code. Either one gives 0 if output is still
  // wanted, while an output filled exactly gives 1 without reading on to the End code.
  VEKZ_LZW_DECODE_BODY(VEKZ_LZW_NEXT_CODE_LSB, VEKZ_LZW_CHANGE_LSB)
}

#undef VEKZ_LZW_DECODE_BODY
#undef VEKZ_LZW_NEXT_CODE_MSB
#undef VEKZ_LZW_CHANGE_MSB
#undef VEKZ_LZW_NEXT_CODE_LSB
#undef VEKZ_LZW_CHANGE_LSB

// Adds to each sample the restored sample one pixel to its left, so the pass must run from left to
// right. Sums wrap at 256: 250 plus a difference of 10 gives 4.
void VekZDecompressorLZWTiff::horAcc8(unsigned char* row, int32_t count) const {
  // Interleaved samples find their own channel one whole pixel back; in separate planes the
  // neighbour is the previous sample.
  const int32_t stride = m_PlanarConfiguration == 1 ? m_SamplesPerPixel : 1;
  // The first pixel is stored as it is, so a row with no second pixel needs no work.
  if (stride <= 0 || count <= stride) return;
  // Three channels keep their running sums in locals. Stored 10 20 30, 1 2 3 becomes 10 20 30, 11
  // 22 33.
  if (stride == 3) {
    unsigned char r = row[0], g = row[1], b = row[2];
    int32_t i = 3;
    for (; i + 3 <= count; i += 3) {
      r = static_cast<unsigned char>(r + row[i]);
      g = static_cast<unsigned char>(g + row[i + 1]);
      b = static_cast<unsigned char>(b + row[i + 2]);
      row[i] = r;
      row[i + 1] = g;
      row[i + 2] = b;
    }
    // Finishes a row whose count is not a multiple of 3, adding from the values already restored.
    for (; i < count; ++i) row[i] = static_cast<unsigned char>(row[i] + row[i - 3]);
    return;
  }
  for (int32_t i = stride; i < count; ++i) row[i] = static_cast<unsigned char>(row[i] + row[i - stride]);
}

// The count is in bytes, so it is halved to give samples, and an odd last byte is left as it is.
void VekZDecompressorLZWTiff::horAcc16(unsigned char* row, int32_t count) const {
  const int32_t stride = m_PlanarConfiguration == 1 ? m_SamplesPerPixel : 1;
  const int32_t n = count / 2;
  if (stride <= 0 || n <= stride) return;
  // The differences were taken between sample values, so the bytes must be combined in the file's
  // order before adding; adding bytes singly would lose the carry. Results go back in the same
  // order.
  const VekZEndian order(m_bBigEndian);
  for (int32_t i = stride; i < n; ++i) {
    // The sum is cut to 16 bits, so 65535 plus a difference of 2 gives 1, as differencing expects.
    const uint16_t sum = static_cast<uint16_t>(order.GetWORD(row + 2 * i) + order.GetWORD(row + 2 * (i - stride)));
    order.Set(row + 2 * i, sum);
  }
}

int16_t VekZDecompressorLZWTiff::DecodeLzwBuffer(const unsigned char* bytes, int32_t byteCount, int32_t stripIndex) {
  // Cleared before the first possible return, so a failure cannot leave an earlier strip number
  // beside a buffer that has been partly overwritten.
  m_StripNo = -1;
  m_DecodeSize = 0;
  if (!bytes || byteCount < 0) return -1;
  m_pInput = bytes;
  // Must be set before LZWPreDecode, which takes the count from this member and not from a
  // parameter. Zero bytes pass the check above but are refused later, as the output limit computed
  // from them is 0.
  m_InputCount = byteCount;
  if (!LZWSetupDecode()) return -1;
  LZWPreDecode(bytes);

  // The output: every row of this strip.
  const int32_t rows = StripRows(stripIndex);
  const int32_t scanline = TIFFScanlineSize();
  if (rows <= 0 || scanline <= 0) return -1;
  // Both factors can be near 2^31, so the product is formed in 64 bits and tested before it is
  // narrowed.
  const int64_t size = int64_t{rows} * scanline;
  if (size > INT32_MAX) return -1;
  // No code gives more than 65535 bytes: a strip too short to fill the rows is refused
  // before anything is allocated for them.
  if (size > (int64_t{byteCount} * 8 / kMinBits) * kLzwMaxBytesPerCode) return -1;
  // The limit just checked takes the shortest code, 9 bits: 100 bytes hold at most 800 / 9 = 88
  // codes.
  const int32_t outSize = static_cast<int32_t>(size);
  // A buffer that is already large enough is reused, so it may be longer than this strip;
  // m_DecodeSize tells how much of it counts.
  if (m_DecodeBuffer.GetCount() < outSize && !m_DecodeBuffer.Alloc(outSize)) return -1;
  unsigned char* out = m_DecodeBuffer.GetPtr();
  // The strip must fill all its rows. Data that end early fail here, even though part of the
  // buffer has been written.
  if (!CallLZWDecode(out, outSize)) return -1;

  if (m_Predictor == 2) {
    // Differencing starts anew at each row, so the row length decides where sums restart.
    const int32_t rowSize = m_bTiled ? TIFFTileRowSize() : scanline;
    // A tiled image with one tile size missing gives 0 here, and the loops below would not advance
    // with a step of 0.
    if (rowSize <= 0) return -1;
    if (m_BitsPerSample == 8) {
      // The last piece is cut to what remains, so the sums stay within the strip's bytes when the
      // row size does not divide them evenly.
      for (int32_t off = 0; off < outSize; off += rowSize) horAcc8(out + off, std::min(rowSize, outSize - off));
    } else if (m_BitsPerSample == 16) {
      for (int32_t off = 0; off < outSize; off += rowSize) horAcc16(out + off, std::min(rowSize, outSize - off));
    }
  }
  m_DecodeSize = outSize;
  // Set after differencing is undone, so a caller that finds its strip number here can use the
  // buffer without decoding again.
  m_StripNo = stripIndex;
  return 0;
}

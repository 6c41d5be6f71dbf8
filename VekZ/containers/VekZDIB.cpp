// The device-independent bitmap: blocks, lifecycle, header, palette, masks, rows and pixels.
#include "VekZDIB.h"

#include <cstring>
#include <new>

namespace {

// Block, image and row sizes are worked out in 64 bits and compared with this limit before they
// are narrowed to the int32_t fields and results.
constexpr int64_t kDibMaxBlock = 0x7FFFFFFF;

bool DibIsValidBitCount(int32_t bits) {
  switch (bits) {
    case 1: case 4: case 8: case 16: case 24: case 32: case 48: case 64:
      return true;
    default:
      return false;
  }
}

// Row bytes in 64 bits; -1 for a negative width or an invalid bit count.
int64_t DibLineBytes64(int32_t width, int32_t bits) {
  if (width < 0 || !DibIsValidBitCount(bits)) return -1;
  // Rounds the bits up to whole 32-bit words. Ten pixels of 24 bits are 240 bits: (240 + 31) / 32
  // = 8 words, so 32 bytes. Widening the width first keeps the product from overflowing 32 bits.
  return (int64_t{width} * bits + 31) / 32 * 4;
}

// The value is widened before the negation, so INT32_MIN gives 2147483648 instead of overflowing.
int64_t DibAbs(int32_t v) { return v < 0 ? -int64_t{v} : int64_t{v}; }

uint32_t DibReadMask(const unsigned char* p) {
  uint32_t v;
  // Copied rather than read through a cast pointer, so the address needs no 4-byte alignment.
  std::memcpy(&v, p, 4);
  return v;
}

// Puts the low byte first whatever the host's byte order, and works at odd addresses. DibSetWord
// is its inverse and drops anything above 16 bits.
uint16_t DibWord(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void DibSetWord(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// A 12-bit sample as 8 bits: 255 above 4095, else s >> 4.
uint8_t DibSample8(uint16_t s) { return s > 4095 ? 255 : static_cast<uint8_t>(s >> 4); }

int DibLowestBit(uint32_t m) {
  // A zero mask has no set bit, so without this test the loop below would never end.
  if (m == 0) return 0;
  int n = 0;
  while (!(m & 1u)) {
    m >>= 1;
    ++n;
  }
  return n;
}

int DibBitCount(uint32_t m) {
  int n = 0;
  // Each pass clears the lowest set bit, so 0xF800 takes five passes and gives 5.
  for (; m; m &= m - 1) ++n;
  return n;
}

}  // namespace

// ---- Block helpers ----------------------------------------------------------------------------

int32_t VekZDIB::CalcLineBytes(int32_t width, int32_t bitCount) {
  const int64_t n = DibLineBytes64(width, bitCount & ~kNoMasks);
  // 0 stands for a refused width or depth and for a row too large, but a width of 0 gives it as
  // well, so callers cannot tell these apart.
  return (n < 0 || n > kDibMaxBlock) ? 0 : static_cast<int32_t>(n);
}

int32_t VekZDIB::CalcImageBytes(int32_t width, int32_t height, int32_t bitCount) {
  // The flag is stripped first because it shares the integer with the depth, and a depth still
  // carrying it would fail the validity check.
  const int64_t line = DibLineBytes64(width, bitCount & ~kNoMasks);
  if (line < 0) return 0;
  const int64_t n = DibAbs(height) * line;
  return n > kDibMaxBlock ? 0 : static_cast<int32_t>(n);
}

int32_t VekZDIB::CalcPaletteNum(int32_t bitCount) {
  switch (bitCount & ~kNoMasks) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    case 16: case 24: case 32: case 48: case 64: return 0;
    default: return -1;
  }
}

// Turns a header's colour count into a real one: 0 means the full palette, so 8 bits with 0 gives
// 256, while 4 bits with 17 gives -1. Depths without a palette accept only 0. The negative test
// must come first, since a max of -1 cast to unsigned would let every count through.
int32_t VekZDIB::CheckPaletteNum(int32_t bitCount, uint32_t wanted) {
  const int32_t max = CalcPaletteNum(bitCount);
  if (max < 0 || wanted > static_cast<uint32_t>(max)) return -1;
  return wanted == 0 ? max : static_cast<int32_t>(wanted);
}

int32_t VekZDIB::CalcMaskBytes(int32_t bitCount) {
  return (bitCount == 16 || bitCount == 32) ? 12 : 0;
}

int32_t VekZDIB::CalcMaskBytesFromCompression(int32_t compression) {
  return compression == VEK_BI_BITFIELDS ? 12 : 0;
}

tagVEK_WBITMAPINFOHEADER* VekZDIB::CreateDIB(int32_t width, int32_t height, int32_t bitCount,
                                             uint32_t layout, int32_t paletteCount,
                                             int32_t* outSize, int32_t spare) {
  // Cleared before any check, so every refusal below reports a size of 0.
  if (outSize) *outSize = 0;
  const bool noMasks = (bitCount & kNoMasks) != 0;
  const int32_t bits = bitCount & ~kNoMasks;
  // Without masks a 16-bit block could never be attached, because Handle refuses it, so it is not
  // built in the first place.
  if (bits > 64 || (bits == 16 && noMasks) || spare < 0) return nullptr;
  const int32_t max = CalcPaletteNum(bits);
  if (max < 0) return nullptr;
  // The full palette is the default. A count of zero or less keeps it, a larger one than the depth
  // allows is refused, and the header-only layout ignores the count.
  int32_t palette = max;
  if (layout != kLayoutHeader) {
    if (paletteCount > max) return nullptr;
    if (paletteCount > 0) palette = paletteCount;
  }
  const int64_t line = DibLineBytes64(width, bits);
  if (line < 0) return nullptr;
  const int64_t image = DibAbs(height) * line;
  if (image > kDibMaxBlock) return nullptr;
  const int32_t maskBytes = (!noMasks && (bits == 16 || bits == 32)) ? 12 : 0;
  // Spare bytes are part of the allocation but are not recorded in the header, so the owner has to
  // remember them. A full 10 x 4 block of 8 bits with no spare takes 40 + 1024 + 48 = 1112 bytes.
  int64_t size = 40 + maskBytes + int64_t{spare};
  if (layout == kLayoutAll) size += 4 * int64_t{palette} + image;
  else if (layout == kLayoutNoPixels) size += 4 * int64_t{palette};
  if (size > kDibMaxBlock) return nullptr;

  // The bytes are not initialised. Only the header and masks are filled below, so the palette and
  // pixels are undefined until the caller writes them.
  auto* block = new (std::nothrow) unsigned char[static_cast<size_t>(size)];
  if (!block) return nullptr;
  auto* h = reinterpret_cast<tagVEK_WBITMAPINFOHEADER*>(block);
  h->biSize = 40;
  h->biWidth = width;
  h->biHeight = height;
  h->biPlanes = 1;
  h->biBitCount = static_cast<uint16_t>(bits);
  h->biCompression = maskBytes ? VEK_BI_BITFIELDS : VEK_BI_RGB;
  h->biSizeImage = static_cast<uint32_t>(image);
  // 3780 pixels per metre is about 96 dots per inch (96 / 0.0254 = 3779.5).
  h->biXPelsPerMeter = 3780;
  h->biYPelsPerMeter = 3780;
  h->biClrUsed = static_cast<uint32_t>(palette);
  h->biClrImportant = 0;
  if (maskBytes) {
    // 16 bits: 5-6-5. 32 bits: the bytes blue, green, red, fourth byte in memory order, as
    // every pixel operation of the library stores them.
    const uint32_t masks[3] = {bits == 16 ? 0xF800u : 0x00FF0000u,
                               bits == 16 ? 0x07E0u : 0x0000FF00u,
                               bits == 16 ? 0x001Fu : 0x000000FFu};
    std::memcpy(block + 40, masks, 12);
  }
  if (outSize) *outSize = static_cast<int32_t>(size);
  return h;
}

// Only for blocks from CreateDIB: those were allocated as unsigned char arrays and must be
// released as such.
bool VekZDIB::DeleteDIB(tagVEK_WBITMAPINFOHEADER* block) {
  if (!block) return false;
  delete[] reinterpret_cast<unsigned char*>(block);
  return true;
}

// ---- Lifecycle ----------------------------------------------------------------------------------

VekZDIB::VekZDIB(int32_t width, int32_t height, int32_t bitCount, int32_t spare)
    : m_SpareBytes(spare) {
  // Not the virtual call of a derived class: construction runs this class's Create.
  VekZDIB::Create(width, height, bitCount);
}

// The result of Create is dropped, so a refused header shows only in the state of the object.
VekZDIB::VekZDIB(const tagVEK_WBITMAPINFOHEADER* header) { Create(header); }

// Only the own block is released. A block attached through Handle stays with whoever supplied it.
VekZDIB::~VekZDIB() { delete[] m_pOwnBlock; }

// Builds a block with the full palette and the current spare size, then attaches it through
// Handle. The new block is allocated before the old one is freed, so both exist for a moment, and
// the old one goes even when the allocation failed.
bool VekZDIB::Create(int32_t width, int32_t height, int32_t bitCount) {
  tagVEK_WBITMAPINFOHEADER* block =
      CreateDIB(width, height, bitCount, kLayoutAll, -1, nullptr, m_SpareBytes);
  if (m_pOwnBlock) {
    // The header is dropped only if it lies in the block being freed. An attachment to a foreign
    // block survives a failed Create.
    if (reinterpret_cast<unsigned char*>(m_pHeader) == m_pOwnBlock) m_pHeader = nullptr;
    delete[] m_pOwnBlock;
    m_pOwnBlock = nullptr;
  }
  if (!block) return false;
  m_pOwnBlock = reinterpret_cast<unsigned char*>(block);
  return Handle(block);
}

bool VekZDIB::Create(const tagVEK_WBITMAPINFOHEADER* header) {
  if (!header) return false;
  // A source without bitfields gets the no-masks flag, so a 32-bit one is rebuilt without masks
  // and a 16-bit one is refused by CreateDIB.
  const int32_t bits =
      header->biBitCount | (header->biCompression == VEK_BI_BITFIELDS ? 0 : kNoMasks);
  if (!Create(header->biWidth, header->biHeight, bits)) return false;
  // CreateDIB wrote default resolutions, so these fields are carried over afterwards. Masks,
  // palette and pixels are not copied by this overload.
  m_pHeader->bmiHeader.biXPelsPerMeter = header->biXPelsPerMeter;
  m_pHeader->bmiHeader.biYPelsPerMeter = header->biYPelsPerMeter;
  m_pHeader->bmiHeader.biClrImportant = header->biClrImportant;
  return true;
}

bool VekZDIB::Create(const tagVEK_WBITMAPINFO* info) {
  if (!info || !Create(&info->bmiHeader)) return false;
  // A temporary view of the caller's block, used for its bounds-checked mask and palette readers.
  // It never owns the block, so its destructor frees nothing, and it only reads, which is what
  // makes the const_cast below acceptable.
  VekZDIB source;
  if (!source.Handle(const_cast<tagVEK_WBITMAPINFOHEADER*>(&info->bmiHeader))) return false;
  if (info->bmiHeader.biCompression == VEK_BI_BITFIELDS) {
    for (uint32_t i = 0; i < 3; ++i) SetMask(i, source.GetMask(i));
  }
  // The new block has a full palette while the source may hold fewer entries. With 16 colours in
  // an 8-bit source, entries 16 to 255 read as zero and are stored as such.
  for (int32_t i = 0; i < m_PaletteNum; ++i) {
    SetPalette(static_cast<uint32_t>(i), source.GetPalette(static_cast<uint32_t>(i)));
  }
  return true;
}

bool VekZDIB::Create(const VekZDIB& other) {
  if (&other == this) return IsAlive();
  Delete();
  // Must be set before Create, which sizes the new block with it.
  m_SpareBytes = other.m_SpareBytes;
  if (!other.IsAlive() || !Create(other.GetHeader())) return false;
  const int32_t rows = GetLineCount();
  // One copy is enough only when the rows have equal length and the signed heights agree, so that
  // both blocks store their rows in the same order.
  if (other.m_LineBytes == m_LineBytes && other.GetHeight() == GetHeight()) {
    std::memcpy(m_pPixel, other.m_pPixel, static_cast<size_t>(m_ImageBytes));
  } else {
    // The other's rows were resized (unpadded rows): copy row by row into padded rows.
    const int32_t n = other.m_LineBytes < m_LineBytes ? other.m_LineBytes : m_LineBytes;
    for (int32_t y = 0; y < rows; ++y) std::memcpy(GetLineAddress(y), other.GetLineAddress(y), n);
  }
  return true;
}

// Attaches a block without taking ownership: it checks the header, then derives every size and
// pointer the other methods use. The block must really hold the bytes its header implies, as its
// actual length is not known here.
bool VekZDIB::Handle(tagVEK_WBITMAPINFOHEADER* block) {
  if (!block || block->biCompression == VEK_BI_RLE8 || block->biCompression == VEK_BI_RLE4) {
    return false;
  }
  // From here on a refusal leaves the object detached, whereas a null or run-length block returned
  // above with the earlier attachment intact.
  m_pHeader = nullptr;
  if (block->biSize != 40 || !DibIsValidBitCount(block->biBitCount)) return false;
  const int32_t bits = block->biBitCount;
  const int64_t line = DibLineBytes64(block->biWidth, bits);
  if (line < 0) return false;
  const int64_t image = DibAbs(block->biHeight) * line;
  if (image > kDibMaxBlock) return false;
  // Uncompressed bitmaps may leave the image size at 0, so it is compared only for the other
  // kinds.
  if (block->biCompression != VEK_BI_RGB && block->biSizeImage != image) return false;
  const int32_t palette = CheckPaletteNum(bits, block->biClrUsed);
  if (palette < 0) return false;
  const int32_t maskBytes = block->biCompression == VEK_BI_BITFIELDS ? 12 : 0;
  if (bits == 16 && maskBytes == 0) return false;
  const int64_t total = 40 + maskBytes + 4 * int64_t{palette} + image;
  if (total > kDibMaxBlock) return false;

  auto* bytes = reinterpret_cast<unsigned char*>(block);
  // Nothing is stored until all checks have passed, so these fields describe one block
  // consistently.
  m_LineBytes = static_cast<int32_t>(line);
  m_ImageBytes = static_cast<int32_t>(image);
  m_TotalBytes = static_cast<uint32_t>(total);
  m_MaskBytes = maskBytes;
  m_PaletteNum = palette;
  m_pPalette = bytes + 40 + maskBytes;
  // The pixels follow the header, masks and palette directly: offset 40 for 24 bits, 52 for 32
  // bits with masks, 40 + 1024 = 1064 for a full 8-bit palette.
  m_pPixel = m_pPalette + 4 * palette;
  m_pMask = maskBytes ? bytes + 40 : nullptr;
  m_pHeader = reinterpret_cast<tagVEK_WBITMAPINFO*>(block);
  // Comes last because it reads the mask pointer and the bit count, which need the header
  // attached.
  ComputeMaskShapes();
  return true;
}

void VekZDIB::ComputeMaskShapes() {
  for (int c = 0; c < 4; ++c) m_MaskWidth[c] = m_MaskShift[c] = 0;
  if (!m_pMask) return;
  uint32_t masks[4] = {DibReadMask(m_pMask), DibReadMask(m_pMask + 4), DibReadMask(m_pMask + 8), 0};
  // The fourth channel is whatever the three masks leave over. The usual 32-bit masks leave
  // 0xFF000000, width 8 and shift 24; 5-6-5 leaves nothing once cut to 16 bits, so its width is 0.
  masks[3] = ~(masks[0] | masks[1] | masks[2]);
  if (GetBitCount() == 16) masks[3] &= 0xFFFFu;
  for (int c = 0; c < 4; ++c) {
    m_MaskWidth[c] = static_cast<uint8_t>(DibBitCount(masks[c]));
    m_MaskShift[c] = static_cast<uint8_t>(DibLowestBit(masks[c]));
  }
}

uint8_t VekZDIB::MaskedChannel(uint32_t v, int c) const {
  uint32_t mask = c < 3 ? GetMask(static_cast<uint32_t>(c)) : 0;
  if (c == 3) {
    mask = ~(GetMask(0) | GetMask(1) | GetMask(2));
    if (GetBitCount() == 16) mask &= 0xFFFFu;
  }
  // Isolates the channel and moves it down to bit 0. For 5-6-5 red, 0xF800 becomes 31.
  const uint32_t value = (v & mask) >> m_MaskShift[c];
  const int width = m_MaskWidth[c];
  // A mask wider than 8 bits keeps its top 8 bits.
  if (width > 8) return static_cast<uint8_t>(value >> (width - 8));
  // Narrow channels are shifted up without repeating their bits, so a full 5-bit value of 31 gives
  // 248, not 255. A channel of width 0 gives 0.
  return static_cast<uint8_t>(value << (8 - width));
}

bool VekZDIB::ReinitializeDIB(int32_t width, int32_t height, int32_t bitCount, uint32_t layout,
                              int32_t paletteCount, int32_t spare) {
  // Reuse works only on an attached block that this object owns, since the room in a foreign block
  // is unknown.
  if (!m_pHeader || !m_pOwnBlock || m_TotalBytes == 0 ||
      reinterpret_cast<unsigned char*>(m_pHeader) != m_pOwnBlock) {
    return false;
  }
  // Used bytes plus spare bytes are the size of the allocation. This sum has to survive each
  // change of layout, as it is the only record of how much room there is.
  const int64_t capacity = int64_t{m_TotalBytes} + m_SpareBytes;
  // Validation and sizes as a new block; a throw-away size query keeps one copy of the rules.
  int32_t needed = 0;
  tagVEK_WBITMAPINFOHEADER* probe =
      CreateDIB(width, height, bitCount, layout, paletteCount, &needed, spare);
  if (!probe) return false;
  // The size includes the spare bytes asked for, so a bitmap that fits only without them is
  // refused and the block stays untouched.
  if (needed > capacity) {
    DeleteDIB(probe);
    return false;
  }
  // Header and masks of the probe are exactly what the block in use must hold.
  const int32_t headerBytes =
      40 + ((probe->biCompression == VEK_BI_BITFIELDS) ? 12 : 0);
  // Palette and pixel bytes are not cleared; they keep whatever the earlier layout left there.
  std::memcpy(m_pOwnBlock, probe, static_cast<size_t>(headerBytes));
  DeleteDIB(probe);
  // All room beyond the new contents becomes spare. With the full layout, shrinking the 1112-byte
  // block of 10 x 4 at 8 bits to 10 x 2 needs 1088 bytes and leaves 24.
  m_SpareBytes = static_cast<int32_t>(capacity - (needed - spare));
  return Handle(reinterpret_cast<tagVEK_WBITMAPINFOHEADER*>(m_pOwnBlock));
}

bool VekZDIB::Delete() {
  if (!m_pOwnBlock) return false;
  delete[] m_pOwnBlock;
  m_pOwnBlock = nullptr;
  m_pHeader = nullptr;
  return true;
}

// Unlike Delete, this keeps the attachment when the header lies in a block the object does not
// own.
bool VekZDIB::FreeMemory() {
  if (!m_pOwnBlock) return false;
  if (reinterpret_cast<unsigned char*>(m_pHeader) == m_pOwnBlock) m_pHeader = nullptr;
  delete[] m_pOwnBlock;
  m_pOwnBlock = nullptr;
  return true;
}

// Takes ownership of the block, which must come from new unsigned char[] because it is released
// with the matching delete[]. A different earlier block is freed first; passing the same one again
// frees nothing. The new block is not attached, so Handle must follow before it can be used.
void* VekZDIB::SetAllocatedMemory(void* block) {
  if (m_pOwnBlock && m_pOwnBlock != block) {
    if (reinterpret_cast<unsigned char*>(m_pHeader) == m_pOwnBlock) m_pHeader = nullptr;
    delete[] m_pOwnBlock;
  }
  m_pOwnBlock = static_cast<unsigned char*>(block);
  return block;
}

const void* VekZDIB::SetPixelPointer(const void* p) {
  // Redirects the rows to other memory without owning or checking it. The next successful Handle
  // points them back behind the palette.
  m_pPixel = static_cast<unsigned char*>(const_cast<void*>(p));
  return p;
}

uint32_t VekZDIB::SetLineBytes(uint32_t n) {
  if (n == 0 || !m_pHeader) return 0;
  const int64_t image = int64_t{n} * GetLineCount();
  const int64_t total = 40 + m_MaskBytes + 4 * int64_t{m_PaletteNum} + image;
  if (image > kDibMaxBlock || total > kDibMaxBlock) return 0;
  // Rows inside an own block must stay inside it; its spare room shrinks or grows to match.
  const bool own = reinterpret_cast<unsigned char*>(m_pHeader) == m_pOwnBlock;
  const int64_t capacity = int64_t{m_TotalBytes} + m_SpareBytes;
  // The limit applies only while the pixels still lie behind the palette of the own block;
  // redirected pixels do not use its room.
  if (own && m_pPixel == m_pPalette + 4 * m_PaletteNum && total > capacity) return 0;
  m_LineBytes = static_cast<int32_t>(n);
  m_ImageBytes = static_cast<int32_t>(image);
  m_pHeader->bmiHeader.biSizeImage = static_cast<uint32_t>(image);
  // Keeps used plus spare bytes constant. A 10 x 4 bitmap of 24 bits uses 168 bytes; rows of 30
  // instead of 32 bytes make that 160 and add 8 to the spare.
  if (own && total <= capacity) m_SpareBytes = static_cast<int32_t>(capacity - total);
  m_TotalBytes = static_cast<uint32_t>(total);
  return n;
}

// ---- Queries --------------------------------------------------------------------------------------

bool VekZDIB::GetSize(int32_t* width, int32_t* height, int32_t* bitCount) const {
  if (!m_pHeader) return false;
  if (width) *width = GetWidth();
  if (height) *height = GetHeight();
  if (bitCount) *bitCount = GetBitCount();
  return true;
}

int32_t VekZDIB::GetLineCount() const {
  if (!m_pHeader) return 0;
  const int32_t h = m_pHeader->bmiHeader.biHeight;
  // A height of INT32_MIN never attaches (its image would not fit), so this cannot overflow.
  return h < 0 ? -h : h;
}

int32_t VekZDIB::GetHeaderSize(uint32_t flags) const {
  if (!m_pHeader) return -1;
  // Flag 1 adds the palette and flag 2 the masks, so an 8-bit bitmap with a full palette gives 40
  // + 1024 = 1064 for flag 1.
  int32_t n = static_cast<int32_t>(m_pHeader->bmiHeader.biSize);
  if (flags & 1) n += 4 * m_PaletteNum;
  if ((flags & 2) && m_pHeader->bmiHeader.biCompression == VEK_BI_BITFIELDS) n += 12;
  return n;
}

VekZRect VekZDIB::GetSizeRect(int32_t x, int32_t y) const {
  if (!m_pHeader) return VekZRect(x, y, x, y);
  // Uses the row count rather than the signed height, so a top-down bitmap does not give an
  // inverted rectangle.
  return VekZRect(x, y, x + GetWidth(), y + GetLineCount());
}

bool VekZDIB::SetDPI(uint32_t x, uint32_t y) {
  if (!m_pHeader) return false;
  m_pHeader->bmiHeader.biXPelsPerMeter = static_cast<int32_t>(DPItoDPM(x));
  m_pHeader->bmiHeader.biYPelsPerMeter = static_cast<int32_t>(DPItoDPM(y));
  return true;
}

bool VekZDIB::GetDPI(uint32_t* x, uint32_t* y) const {
  if (!m_pHeader) return false;
  if (x) *x = DPMtoDPI(static_cast<uint32_t>(m_pHeader->bmiHeader.biXPelsPerMeter));
  if (y) *y = DPMtoDPI(static_cast<uint32_t>(m_pHeader->bmiHeader.biYPelsPerMeter));
  return true;
}

// ---- Palette and masks --------------------------------------------------------------------------

tagVEK_WRGBQUAD VekZDIB::GetPalette(uint32_t i) const {
  // Stays zero when the index is refused, so pixel readers get black for an index beyond a
  // shortened palette.
  tagVEK_WRGBQUAD q{0, 0, 0, 0};
  GetPalette(i, &q);
  return q;
}

bool VekZDIB::GetPalette(uint32_t i, tagVEK_WRGBQUAD* out) const {
  if (!m_pHeader || !out || m_PaletteNum <= 0 || i >= static_cast<uint32_t>(m_PaletteNum)) {
    return false;
  }
  std::memcpy(out, m_pPalette + 4 * i, 4);
  return true;
}

bool VekZDIB::SetPalette(uint32_t i, tagVEK_WRGBQUAD q) {
  if (!m_pHeader || m_PaletteNum <= 0 || i >= static_cast<uint32_t>(m_PaletteNum)) return false;
  std::memcpy(m_pPalette + 4 * i, &q, 4);
  return true;
}

uint32_t VekZDIB::GetMask(uint32_t i) const {
  // Without masks the result is 0, the same as for an empty mask.
  if (!m_pHeader || !m_pMask || i > 2) return 0;
  return DibReadMask(m_pMask + 4 * i);
}

bool VekZDIB::SetMask(uint32_t i, uint32_t value) {
  if (!m_pHeader || !m_pMask || i > 2) return false;
  std::memcpy(m_pMask + 4 * i, &value, 4);
  // Every channel is recomputed because the fourth depends on all three masks.
  ComputeMaskShapes();
  return true;
}

// ---- Rows -------------------------------------------------------------------------------------------

unsigned char* VekZDIB::GetLineAddress(int32_t y) const {
  if (!m_pHeader || y < 0 || y >= GetLineCount()) return nullptr;
  const int32_t h = m_pHeader->bmiHeader.biHeight;
  // Rows are numbered from the top of the picture. A positive height means bottom-up storage, so
  // with height 4 row 0 is the stored row 3; a negative height stores them in order.
  const int64_t row = h >= 0 ? int64_t{h} - 1 - y : y;
  return m_pPixel + row * m_LineBytes;
}

bool VekZDIB::GetHLine(int32_t y, unsigned char* dst) const {
  const unsigned char* row = GetLineAddress(y);
  if (!row || !dst) return false;
  // Copies the whole stored row with its padding, so the destination needs the line size and not
  // just the pixel bytes.
  std::memcpy(dst, row, static_cast<size_t>(m_LineBytes));
  return true;
}

bool VekZDIB::SetHLine(int32_t y, const unsigned char* src) {
  unsigned char* row = GetLineAddress(y);
  if (!row || !src) return false;
  std::memcpy(row, src, static_cast<size_t>(m_LineBytes));
  return true;
}

bool VekZDIB::SeqReadInit(int32_t first, int32_t end) {
  const int32_t rows = GetLineCount();
  // The first row must exist, while the end may equal the row count.
  if (!m_pHeader || first < 0 || first >= rows || end < 0 || end > rows) return false;
  m_SeqLine = first;
  m_SeqEnd = end;
  m_pSeqAddress = GetLineAddress(first);
  // The step goes one picture row down, which is backwards in memory for bottom-up storage.
  // Starting above the end turns it round, so the rows are walked upwards.
  m_SeqStep = m_pHeader->bmiHeader.biHeight >= 0 ? -m_LineBytes : m_LineBytes;
  if (first > end) m_SeqStep = -m_SeqStep;
  return true;
}

// Expands one row to four bytes per pixel in the order blue, green, red, fourth. The destination
// must hold 4 * width bytes.
bool VekZDIB::GetHLineUpConverting(int32_t y, unsigned char* dst) const {
  const unsigned char* row = GetLineAddress(y);
  if (!row || !dst) return false;
  const int32_t bits = GetBitCount();
  const int32_t width = GetWidth();
  const bool masked = m_pHeader->bmiHeader.biCompression != VEK_BI_RGB;
  for (int32_t x = 0; x < width; ++x, dst += 4) {
    switch (bits) {
      case 1: case 4: case 8: {
        uint32_t index = row[x];
        if (bits == 1) index = (row[x >> 3] >> (7 - (x & 7))) & 1u;
        if (bits == 4) index = (x & 1) ? (row[x >> 1] & 0x0Fu) : (row[x >> 1] >> 4);
        const tagVEK_WRGBQUAD q = GetPalette(index);
        std::memcpy(dst, &q, 4);
        break;
      }
      case 16: {
        const uint16_t v = DibWord(row + 2 * x);
        // Mask 0 is red and mask 2 is blue, so the channels are taken in reverse to put blue
        // first.
        dst[0] = MaskedChannel(v, 2);
        dst[1] = MaskedChannel(v, 1);
        dst[2] = MaskedChannel(v, 0);
        dst[3] = 0;
        break;
      }
      case 24:
        dst[0] = row[3 * x];
        dst[1] = row[3 * x + 1];
        dst[2] = row[3 * x + 2];
        dst[3] = 0;
        break;
      case 32:
        if (!masked) {
          std::memcpy(dst, row + 4 * x, 4);
        } else {
          uint32_t v;
          std::memcpy(&v, row + 4 * x, 4);
          dst[0] = MaskedChannel(v, 2);
          dst[1] = MaskedChannel(v, 1);
          dst[2] = MaskedChannel(v, 0);
          dst[3] = 0;
        }
        break;
      case 48: case 64: {
        const unsigned char* p = row + (bits / 8) * x;
        dst[0] = DibSample8(DibWord(p));
        dst[1] = DibSample8(DibWord(p + 2));
        dst[2] = DibSample8(DibWord(p + 4));
        // Only 64-bit pixels have a fourth sample; 48-bit ones get 0.
        dst[3] = bits == 64 ? DibSample8(DibWord(p + 6)) : 0;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// ---- Pixels ------------------------------------------------------------------------------------------

unsigned char* VekZDIB::GetPixelAddress(const _VEKZPOINT& p) const {
  if (!m_pHeader || p.x < 0 || p.x >= GetWidth()) return nullptr;
  unsigned char* row = GetLineAddress(p.y);
  if (!row) return nullptr;
  // Gives the byte that holds the pixel. At 4 bits, x = 3 lies in byte 12 / 8 = 1; below 8 bits
  // the caller still has to pick the bits out of it.
  return row + int64_t{p.x} * GetBitCount() / 8;
}

// Returns the stored value, not a colour: a palette index up to 8 bits, raw bytes above. The
// buffer must hold up to 8 bytes for 64-bit pixels.
bool VekZDIB::GetPixel(int32_t x, int32_t y, unsigned char* out) const {
  if (!out) return false;
  const unsigned char* p = GetPixelAddress(VekZPoint(x, y));
  if (!p) return false;
  switch (GetBitCount()) {
    // The leftmost pixel is the highest bit, so x = 10 is bit 5 of byte 1.
    case 1: out[0] = (*p >> (7 - (x & 7))) & 1u; return true;
    case 4: out[0] = (x & 1) ? (*p & 0x0Fu) : (*p >> 4); return true;
    case 8: case 16: case 24: case 32: case 48: case 64:
      std::memcpy(out, p, static_cast<size_t>(GetBitCount() / 8));
      return true;
    default:
      return false;
  }
}

bool VekZDIB::SetPixel(int32_t x, int32_t y, const unsigned char* src) {
  if (!src) return false;
  unsigned char* p = GetPixelAddress(VekZPoint(x, y));
  if (!p) return false;
  const int32_t bits = GetBitCount();
  if (bits >= 8) {
    std::memcpy(p, src, static_cast<size_t>(bits / 8));
    return true;
  }
  // Two pixels share a byte, the even one in the high half, so the neighbour's half is kept.
  if (bits == 4) {
    *p = (x & 1) ? static_cast<unsigned char>((*p & 0xF0u) | (src[0] & 0x0Fu))
                 : static_cast<unsigned char>((*p & 0x0Fu) | (src[0] << 4));
    return true;
  }
  return false;
}

bool VekZDIB::GetPixel(int32_t x, int32_t y, tagVEK_WRGBQUAD* out) const {
  if (!out) return false;
  const unsigned char* p = GetPixelAddress(VekZPoint(x, y));
  if (!p) return false;
  switch (GetBitCount()) {
    case 1: case 4: case 8: {
      unsigned char index = 0;
      // The pointer type selects the raw overload, which writes a single byte at these depths.
      GetPixel(x, y, &index);
      *out = GetPalette(index);
      return true;
    }
    case 16: {
      const uint16_t v = DibWord(p);
      *out = {MaskedChannel(v, 2), MaskedChannel(v, 1), MaskedChannel(v, 0), MaskedChannel(v, 3)};
      return true;
    }
    case 24: *out = {p[0], p[1], p[2], 0}; return true;
    case 32: *out = {p[0], p[1], p[2], p[3]}; return true;
    case 48: case 64:
      *out = {DibSample8(DibWord(p)), DibSample8(DibWord(p + 2)), DibSample8(DibWord(p + 4)),
              GetBitCount() == 64 ? DibSample8(DibWord(p + 6)) : uint8_t{0}};
      return true;
    default:
      return false;
  }
}

tagVEK_WRGBQUAD VekZDIB::GetPixel(int32_t x, int32_t y) const {
  tagVEK_WRGBQUAD q{0, 0, 0, 0};
  // A failed read gives zeros, which a caller cannot tell from a black pixel.
  if (!GetPixel(x, y, &q)) q = {0, 0, 0, 0};
  return q;
}

// Stores a colour at 16 bits and above. Palette depths return false because no search for a
// matching index is done.
bool VekZDIB::SetPixel(int32_t x, int32_t y, tagVEK_WRGBQUAD q) {
  unsigned char* p = GetPixelAddress(VekZPoint(x, y));
  if (!p) return false;
  switch (GetBitCount()) {
    case 16:
      // Drops the low bits to pack 5-6-5. White gives 0x1F | 0x7E0 | 0xF800 = 0xFFFF.
      DibSetWord(p, (q.rgbBlue >> 3) | ((q.rgbGreen & 0xFCu) << 3) | ((q.rgbRed & 0xF8u) << 8));
      return true;
    case 24:
      p[0] = q.rgbBlue;
      p[1] = q.rgbGreen;
      p[2] = q.rgbRed;
      return true;
    case 32:
      p[0] = q.rgbBlue;
      p[1] = q.rgbGreen;
      p[2] = q.rgbRed;
      p[3] = q.rgbReserved;
      return true;
    case 48: case 64:
      // Scales 8 bits to the 12-bit range that DibSample8 reads back: 200 is stored as 3200, and
      // 3200 >> 4 is 200 again.
      DibSetWord(p, uint32_t{q.rgbBlue} << 4);
      DibSetWord(p + 2, uint32_t{q.rgbGreen} << 4);
      DibSetWord(p + 4, uint32_t{q.rgbRed} << 4);
      if (GetBitCount() == 64) DibSetWord(p + 6, uint32_t{q.rgbReserved} << 4);
      return true;
    default:
      return false;
  }
}

bool VekZDIB::CopyEqual(const VekZDIB& other) {
  if (!m_pHeader || !other.m_pHeader || &other == this) return false;
  const tagVEK_WBITMAPINFOHEADER& a = m_pHeader->bmiHeader;
  const tagVEK_WBITMAPINFOHEADER& b = other.m_pHeader->bmiHeader;
  // The heights are compared with their sign, since the bytes are copied as stored and opposite
  // row orders would flip the picture.
  if (a.biWidth != b.biWidth || a.biHeight != b.biHeight || a.biBitCount != b.biBitCount) {
    return false;
  }
  const int64_t body = int64_t{m_MaskBytes} + 4 * int64_t{m_PaletteNum} + m_ImageBytes;
  int64_t n = body + other.m_SpareBytes;
  // Never past this block nor past the other's.
  const int64_t room = int64_t{m_TotalBytes} + m_SpareBytes - 40;
  const int64_t have = int64_t{other.m_TotalBytes} + other.m_SpareBytes - 40;
  if (n > room) n = room;
  if (n > have) n = have;
  m_SpareBytes = other.m_SpareBytes;
  if (n > 0) {
    // Starts behind the 40 header bytes, so this bitmap keeps its own header fields, such as the
    // resolution.
    std::memcpy(reinterpret_cast<unsigned char*>(m_pHeader) + 40,
                reinterpret_cast<const unsigned char*>(other.m_pHeader) + 40,
                static_cast<size_t>(n));
  }
  // The copy may have replaced the masks, so the widths and shifts derived from them must be
  // renewed.
  ComputeMaskShapes();
  return true;
}

/*
 * Decodes one GIF image and delivers it row by row. Execute learns the size from GetSize, which
 * scans ahead and rewinds, then reads the tables and extensions in order and decompresses the LZW
 * codes. bit_read2 supplies the codes, the dictionary in m_index turns each into a string of
 * colour indices, and the strings collect in m_indices until EmitRows can cut whole rows from
 * them. The result leaves through SpecifyGifSize, called before any row, and SetGifPixel, which
 * VekMImporter_Gif forwards to its canvas.
 */
#include "VekMGif.h"

#include <cstring>
#include <new>

namespace {

uint16_t GifLE16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Bit 7 says a table is present and the low three bits give its size: 0x80 means 2 entries, 0xF7
// means 256.
uint16_t GifTableEntries(uint8_t packed) { return (packed & 0x80) ? uint16_t(2u << (packed & 7)) : 0; }

uint32_t GifPixel(uint8_t alpha, uint8_t red, uint8_t green, uint8_t blue) {
  const uint8_t px[4] = {alpha, red, green, blue};
  uint32_t v;
  std::memcpy(&v, px, 4);
  return v;
}

struct GifPass {
  uint32_t start, step;
};
// Start row and step of the four interlace passes. Ten rows arrive as 0, 8, then 4, then 2, 6,
// then 1, 3, 5, 7, 9.
const GifPass kGifPasses[4] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};

}  // namespace

VekMReadGif::VekMReadGif(LStream& stream) : m_stream(stream) {}

VekMReadGif::~VekMReadGif() { delete[] m_index; }

void VekMReadGif::ReadDataFromStream(void* buffer, unsigned long count) {
  imageio::ReadExactly(m_stream, buffer, int32_t(count));
}

void VekMReadGif::ChangeEndian(unsigned short& value) { value = __builtin_bswap16(value); }

uint8_t VekMReadGif::ReadByte() {
  uint8_t b;
  ReadDataFromStream(&b, 1);
  return b;
}

void VekMReadGif::ReadScreenDescFromStream(SCREEN& screen) {
  uint8_t b[7];
  ReadDataFromStream(b, 7);
  screen = {GifLE16(b), GifLE16(b + 2), b[4], b[5], b[6], GifTableEntries(b[4])};
}

void VekMReadGif::ReadImageDescFromStream(IMAGE& image) {
  uint8_t b[9];
  ReadDataFromStream(b, 9);
  image = {GifLE16(b), GifLE16(b + 2), GifLE16(b + 4), GifLE16(b + 6), b[8], GifTableEntries(b[8])};
}

// An extension is a run of sub-blocks, each led by its length, closed by a length of 0. Only the
// first sub-block of label 0xF9, the graphic control extension, is used: bit 0 of its first byte
// turns transparency on and byte 3 is the transparent index.
void VekMReadGif::SkipExtension(uint8_t label) {
  bool first = true;
  for (;;) {
    const uint8_t length = ReadByte();
    if (length == 0) return;
    uint8_t data[255];
    ReadDataFromStream(data, length);
    if (first && label == 0xF9 && length >= 4) {
      m_transparent = (data[0] & 1) != 0;
      if (m_transparent) m_transparentIndex = data[3];
    }
    first = false;
  }
}

// Answers the size from the first image descriptor, not the screen's. The marker returns to where
// it was on success and failure alike, since Execute reads the same bytes again.
void VekMReadGif::GetSize(unsigned long& width, unsigned long& height) {
  const int32_t start = m_stream.GetMarker();
  try {
    uint8_t signature[6];
    ReadDataFromStream(signature, 6);
    SCREEN screen;
    ReadScreenDescFromStream(screen);
    if (screen.entries) m_stream.SetMarker(m_stream.GetMarker() + screen.entries * 3, 1);
    for (;;) {
      const uint8_t b = ReadByte();
      if (b == ',') break;
      if (b != '!') continue;
      const uint8_t label = ReadByte();
      for (uint8_t length = ReadByte(); length != 0; length = ReadByte()) {
        if (int64_t(m_stream.GetMarker()) + length > m_stream.GetLength()) throw LException(kPPErrAssert);
        m_stream.SetMarker(m_stream.GetMarker() + length, 1);
      }
      (void)label;
    }
    IMAGE image;
    ReadImageDescFromStream(image);
    width = image.width;
    height = image.height;
  } catch (const LException&) {
    m_stream.SetMarker(start, 1);
    throw LException(kPPErrAssert);
  }
  m_stream.SetMarker(start, 1);
}

void VekMReadGif::bit_init() {
  m_blockLength = 0;
  m_blockPos = 0;
  m_bitsLeft = 0;
  m_dataEnded = false;
}

void VekMReadGif::buff_read(unsigned char n) {
  ReadDataFromStream(m_block, n);
  m_blockLength = n;
  m_blockPos = 0;
}

// Codes are packed low bit first and may cross bytes and sub-blocks. At width 9, bytes 0x4C 0x01
// give 76 from the first and 256 from the low bit of the second, so 332; the other 7 bits wait for
// the next call. Once a zero length is met, m_dataEnded keeps later calls from reading beyond it.
bool VekMReadGif::bit_read2(int32_t& code, int32_t width) {
  if (width < 1 || width > 12) return false;
  code = 0;
  int32_t gathered = 0;
  while (gathered < width) {
    if (m_bitsLeft == 0) {
      if (m_dataEnded) return false;
      if (m_blockPos >= m_blockLength) {
        const uint8_t n = ReadByte();
        if (n == 0) {
          m_dataEnded = true;
          return false;
        }
        buff_read(n);
      }
      m_byte = m_block[m_blockPos++];
      m_bitsLeft = 8;
    }
    const int32_t take = std::min(width - gathered, m_bitsLeft);
    const int32_t used = 8 - m_bitsLeft;
    code |= ((m_byte >> used) & ((1 << take) - 1)) << gathered;
    gathered += take;
    m_bitsLeft -= take;
  }
  return true;
}

void VekMReadGif::alloc_index() {
  if (!m_index) m_index = new INDEX[kDictionarySize];
}

// Roots are strings of length 1 with no prefix. rootCount includes the clear and end codes, whose
// slots are placeholders so that the first string added gets the number clear + 2.
void VekMReadGif::init_index(int32_t rootCount) {
  for (int32_t i = 0; i < rootCount; ++i) m_index[i] = {-1, i, i, 1};
  m_indexCount = rootCount;
}

// The new string is the prefix's plus one index; its first index and length are carried along so
// that neither needs a walk. A full dictionary is left as it is.
void VekMReadGif::set_index(int32_t prefix, int32_t suffix) {
  if (m_indexCount >= kDictionarySize) return;
  const INDEX& p = m_index[prefix];
  m_index[m_indexCount++] = {prefix, suffix, p.first, p.length + 1};
}

int32_t VekMReadGif::get_index_len(int32_t i) const { return m_index[i].length; }

int32_t VekMReadGif::get_first(int32_t i) const { return m_index[i].first; }

int32_t VekMReadGif::get_index_data(int32_t i, uint8_t* out) const {
  const int32_t length = m_index[i].length;
  // The prefix chain runs from the last index to the first, so out is filled from its end
  // backwards.
  for (int32_t at = length - 1, e = i; at >= 0 && e >= 0; --at, e = m_index[e].prefix) out[at] = uint8_t(m_index[e].suffix);
  return length;
}

int32_t VekMReadGif::get_index_num(int32_t prefix, int32_t suffix) const {
  for (int32_t i = 0; i < m_indexCount; ++i) {
    if (m_index[i].prefix == prefix && m_index[i].suffix == suffix) return i;
  }
  return -1;
}

bool VekMReadGif::out_data(int32_t i, int32_t& position, uint8_t* out) const {
  if (i < 0 || i >= m_indexCount) return false;
  position += get_index_data(i, out + position);
  return true;
}

bool VekMReadGif::out_firstdata(int32_t i, int32_t& position, uint8_t* out) const {
  if (i < 0 || i >= m_indexCount) return false;
  out[position++] = uint8_t(m_index[i].first);
  return true;
}

void VekMReadGif::EmitRows(bool) {
  while (m_filled >= int32_t(m_width) && m_rowsDone < m_height) {
    for (uint32_t x = 0; x < m_width; ++x) {
      const uint8_t i = m_indices[x];
      uint32_t px = m_colours[i];
      if (m_transparent && i == m_transparentIndex) reinterpret_cast<uint8_t*>(&px)[0] = 0;
      m_row[x] = px;
    }
    const uint32_t row = m_nextRow;
    std::memmove(m_indices.data(), m_indices.data() + m_width, size_t(m_filled) - m_width);
    m_filled -= int32_t(m_width);
    ++m_rowsDone;
    if (m_interlaced) {
      // A step past the bottom moves on to the next pass that has rows: with 3 rows, row 0 leads
      // to 8, then 4, both too large, then 2, and last 1.
      m_nextRow += kGifPasses[m_pass].step;
      while (m_pass < 3 && m_nextRow >= m_height) m_nextRow = kGifPasses[++m_pass].start;
    } else {
      ++m_nextRow;
    }
    SetGifPixel(row, reinterpret_cast<unsigned char*>(m_row.data()), m_width);
  }
}

void VekMReadGif::Execute() {
  unsigned long width = 0, height = 0;
  GetSize(width, height);
  SpecifyGifSize(width, height);
  m_width = uint32_t(width);
  m_height = uint32_t(height);
  // Room for a row's indices not yet emitted plus the longest string the dictionary holds.
  m_indices.assign(size_t(m_width) + kDictionarySize, 0);
  m_row.assign(m_width, 0);
  m_filled = 0;
  m_rowsDone = 0;
  m_pass = 0;
  m_nextRow = 0;
  alloc_index();

  uint8_t signature[6];
  ReadDataFromStream(signature, 6);
  SCREEN screen;
  ReadScreenDescFromStream(screen);
  std::memset(m_colours, 0, sizeof m_colours);
  for (int i = 0; i < 256; ++i) m_colours[i] = GifPixel(0xFF, 0, 0, 0);
  auto readTable = [this](uint16_t entries) {
    uint8_t table[256 * 3];
    ReadDataFromStream(table, entries * 3u);
    // Reset again so that a short local table leaves no colours of the global one behind it.
    for (int i = 0; i < 256; ++i) m_colours[i] = GifPixel(0xFF, 0, 0, 0);
    for (uint16_t i = 0; i < entries; ++i) m_colours[i] = GifPixel(0xFF, table[i * 3], table[i * 3 + 1], table[i * 3 + 2]);
  };
  if (screen.entries) readTable(screen.entries);

  uint8_t minimum = 0;
  // The first byte that is neither '!' (33) nor ',' (44) is taken as the minimum code size. Usable
  // sizes end at 11, so they cannot be confused with the two markers.
  for (;;) {
    const uint8_t b = ReadByte();
    if (b == '!') {
      SkipExtension(ReadByte());
    } else if (b == ',') {
      IMAGE image;
      ReadImageDescFromStream(image);
      m_interlaced = (image.packed & 0x40) != 0;
      if (image.entries) readTable(image.entries);
    } else {
      minimum = b;
      break;
    }
  }
  // Roots that do not fit the dictionary leave nothing to decode; an empty image neither.
  if (minimum > 11 || m_width == 0 || m_height == 0) return;

  bit_init();
  // For a minimum of 8, clear is 256, end is 257, codes start 9 bits wide with limit 511, and the
  // first new string is 258.
  const int32_t clear = 1 << minimum, end = clear + 1;
  int32_t w = minimum + 1, limit = (1 << w) - 1;
  init_index(clear + 2);
  int32_t previous = -1;
  uint8_t* out = m_indices.data();
  int32_t code = 0;
  while (bit_read2(code, w) && code != end) {
    bool added = false;
    if (code == clear) {
      w = minimum + 1;
      init_index(clear + 2);
      // The code after a clear has no predecessor, so it is output without adding a string.
      if (!bit_read2(code, w) || code == end) break;
      if (!out_data(code, m_filled, out)) break;
      previous = code;
      limit = (1 << w) - 1;
    } else if (code < m_indexCount) {
      if (!out_data(code, m_filled, out)) break;
      if (previous >= 0 && m_indexCount < kDictionarySize) {
        set_index(previous, get_first(code));
        added = true;
      }
      previous = code;
    } else {
      // The code names the string about to be added, which is the previous one plus its own first
      // index. After 65, code 258 outputs 65, 65 and becomes that entry.
      if (previous < 0) break;
      const int32_t first = get_first(previous);
      out_data(previous, m_filled, out);
      out[m_filled++] = uint8_t(first);
      if (m_indexCount < kDictionarySize) {
        set_index(previous, first);
        added = true;
      }
      // previous must name an existing entry, so a code beyond the newest one falls back to the
      // newest.
      previous = code < m_indexCount ? code : m_indexCount - 1;
    }
    // Once entry 511 is added the count is 512 and the next code is 10 bits wide. The width stops
    // at 12 until a clear.
    if (added && m_indexCount == limit + 1 && w < 12) {
      ++w;
      limit = (1 << w) - 1;
    }
    // Called after each code to keep the leftover below one row, which the size of m_indices
    // counts on.
    EmitRows(false);
    if (m_rowsDone >= m_height) break;
  }
}

void VekMImporter_Gif::SpecifyGifSize(unsigned long width, unsigned long height) {
  m_canvas.Initialize(uint32_t(width), uint32_t(height));
}

void VekMImporter_Gif::SetGifPixel(unsigned long row, unsigned char* pixels, unsigned long count) {
  m_canvas.SetPixels(0, int32_t(row), int32_t(count), pixels);
  // A false answer means cancel, and the exception ends EmitRows and Execute as well.
  if (!VekMImporter::Yield(uint32_t(row), m_canvas.GetHeight())) throw LException(kPPErrAssert);
}

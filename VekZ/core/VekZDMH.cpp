#include "VekZDMH.h"

#include <cstring>
#include <limits>

namespace {

// The prefix code. Rows list single symbols by their difference read as a signed byte;
// three blocks of 11-bit codes count up over consecutive symbols.
struct CodeRow {
  int32_t difference;  // -47..44, or 256 for the run marker
  const char* bits;
};

constexpr CodeRow kCodeRows[] = {
    {256, "0011010110"},
    {0, "011"},          {1, "1001"},         {2, "0001"},         {3, "11111"},
    {4, "11010"},        {5, "00111"},        {6, "111001"},       {7, "101101"},
    {8, "101110"},       {9, "010010"},       {10, "1110110"},     {11, "1100011"},
    {12, "1100100"},     {13, "0101001"},     {14, "0000110"},     {15, "0000001"},
    {16, "0000010"},     {17, "11001111"},    {18, "11000101"},    {19, "01010001"},
    {20, "01010110"},    {21, "00110110"},    {22, "00001011"},    {23, "111000010"},
    {24, "111000011"},   {25, "111000100"},   {26, "111000101"},   {27, "010110000"},
    {28, "010110001"},   {29, "010110010"},   {30, "010110011"},   {31, "000010101"},
    {32, "001100010"},   {33, "001100011"},   {34, "001100100"},   {35, "001100101"},
    {36, "0011010111"},  {37, "0101110000"},  {38, "0101110001"},  {39, "0101110010"},
    {40, "0101110011"},  {41, "0101110100"},  {42, "0101110101"},  {43, "0101110110"},
    {44, "0101110111"},
    {-1, "1010"},        {-2, "0010"},        {-3, "11110"},       {-4, "11011"},
    {-5, "01000"},       {-6, "111010"},      {-7, "110000"},      {-8, "101111"},
    {-9, "010011"},      {-10, "1110111"},    {-11, "1100110"},    {-12, "1100101"},
    {-13, "0101010"},    {-14, "0000111"},    {-15, "0000100"},    {-16, "0000011"},
    {-17, "11100000"},   {-18, "11001110"},   {-19, "01010111"},   {-20, "01010000"},
    {-21, "00110111"},   {-22, "00110000"},   {-23, "00000001"},   {-24, "00000000"},
    {-25, "111000111"},  {-26, "111000110"},  {-27, "010110111"},  {-28, "010110110"},
    {-29, "010110101"},  {-30, "010110100"},  {-31, "001101010"},  {-32, "001101001"},
    {-33, "001101000"},  {-34, "001100111"},  {-35, "001100110"},  {-36, "1000000001"},
    {-37, "1000000000"}, {-38, "0101111111"}, {-39, "0101111110"}, {-40, "0101111101"},
    {-41, "0101111100"}, {-42, "0101111011"}, {-43, "0101111010"}, {-44, "0101111001"},
    {-45, "0101111000"}, {-46, "0000101001"}, {-47, "0000101000"},
};

struct CodeBlock {
  int32_t firstSymbol, lastSymbol, firstCode;  // 11-bit codes counting up
};

constexpr CodeBlock kCodeBlocks[] = {
    {45, 168, 0b10000000100},
    {169, 200, 0b10110000000},
    {201, 208, 0b11000100000},
};

struct CodeTables {
  std::array<int32_t, VekZDMH::kSymbolCount> length{};
  std::array<int32_t, VekZDMH::kSymbolCount> code{};
  std::array<int32_t, VekZDMH::kRootNode + 1> child0{};
  std::array<int32_t, VekZDMH::kRootNode + 1> child1{};
  bool valid = false;  // every symbol has a code and the tree is full and prefix-free
};

constexpr bool AddToTree(CodeTables& t, int32_t& nextNode, int32_t symbol) {
  int32_t node = VekZDMH::kRootNode;
  for (int32_t b = t.length[symbol] - 1; b >= 0; --b) {
    auto& slot = ((t.code[symbol] >> b) & 1) ? t.child1[node] : t.child0[node];
    if (b == 0) {
      if (slot != -1) return false;  // the code word is taken or is a prefix of another
      slot = symbol;
      return true;
    }
    if (slot == -1) {
      if (nextNode <= VekZDMH::kSymbolCount - 1) return false;
      slot = nextNode--;
    } else if (slot < VekZDMH::kSymbolCount) {
      return false;  // another code word is a prefix of this one
    }
    node = slot;
  }
  return false;
}

constexpr CodeTables BuildTables() {
  CodeTables t;
  for (auto& l : t.length) l = 0;
  for (auto& c : t.child0) c = -1;
  for (auto& c : t.child1) c = -1;
  for (const CodeRow& row : kCodeRows) {
    int32_t symbol = row.difference == VekZDMH::kRunMarker ? row.difference
                                                           : (row.difference + 256) & 0xFF;
    int32_t code = 0, length = 0;
    for (const char* p = row.bits; *p; ++p, ++length) code = code * 2 + (*p - '0');
    t.length[symbol] = length;
    t.code[symbol] = code;
  }
  for (const CodeBlock& block : kCodeBlocks) {
    for (int32_t s = block.firstSymbol; s <= block.lastSymbol; ++s) {
      t.length[s] = 11;
      t.code[s] = block.firstCode + (s - block.firstSymbol);
    }
  }
  int32_t nextNode = VekZDMH::kRootNode - 1;
  for (int32_t s = 0; s < VekZDMH::kSymbolCount; ++s) {
    if (t.length[s] < 3 || t.length[s] > 11 || !AddToTree(t, nextNode, s)) return t;
  }
  // 257 leaves in a full binary tree need exactly 256 inner nodes, 257..512.
  if (nextNode != VekZDMH::kSymbolCount - 1) return t;
  for (int32_t node = VekZDMH::kSymbolCount; node <= VekZDMH::kRootNode; ++node) {
    if (t.child0[node] < 0 || t.child1[node] < 0) return t;
  }
  t.valid = true;
  return t;
}

constexpr CodeTables kTables = BuildTables();
static_assert(kTables.valid, "the pixel-line code must be complete and prefix-free");

// Channel byte offsets within a _VEKZPIXEL32, in stream order: red, green, blue, alpha.
constexpr int32_t kChannelOrder[4] = {2, 1, 0, 3};
constexpr int32_t kAlphaOffset = 3;
// The longest run one marker can carry: count symbol 255 stands for 263 repeats.
constexpr int32_t kMinRun = 8;
constexpr int32_t kMaxRun = 263;

// Writes whole bytes and MSB-first code bits into out[start, limit); reports overflow
// instead of writing at or beyond limit.
class BitWriter {
 public:
  BitWriter(unsigned char* out, int32_t start, int32_t limit)
      : m_out(out), m_pos(start), m_limit(limit) {}

  bool PutByte(unsigned char value) {
    m_bits = 0;
    if (m_pos >= m_limit) return false;
    m_out[m_pos++] = value;
    return true;
  }

  bool PutSymbol(int32_t symbol) {
    const int32_t code = kTables.code[symbol];
    for (int32_t b = kTables.length[symbol] - 1; b >= 0; --b) {
      if (m_bits == 0) {
        if (m_pos >= m_limit) return false;
        m_out[m_pos++] = 0;
      }
      m_out[m_pos - 1] |= static_cast<unsigned char>(((code >> b) & 1) << (7 - m_bits));
      m_bits = (m_bits + 1) & 7;
    }
    return true;
  }

  int32_t Length() const { return m_pos; }

 private:
  unsigned char* m_out;
  int32_t m_pos;
  int32_t m_limit;
  int32_t m_bits = 0;  // bits already used in the byte at m_pos - 1 (0: start a new byte)
};

// Reads whole bytes and MSB-first code bits from in[start, end); every read is checked.
class BitReader {
 public:
  BitReader(const unsigned char* in, int32_t start, int32_t end)
      : m_in(in), m_pos(start), m_end(end) {}

  bool GetByte(unsigned char& value) {
    m_bitsLeft = 0;  // a new stream starts on a whole byte
    if (m_pos >= m_end) return false;
    value = m_in[m_pos++];
    return true;
  }

  // Walks the decoding tree from the root to a symbol. The tree is full, so every bit
  // string leads to a leaf within 11 bits.
  bool GetSymbol(int32_t& symbol) {
    int32_t node = VekZDMH::kRootNode;
    while (node >= VekZDMH::kSymbolCount) {
      if (m_bitsLeft == 0) {
        if (m_pos >= m_end) return false;
        m_byte = m_in[m_pos++];
        m_bitsLeft = 8;
      }
      --m_bitsLeft;
      node = ((m_byte >> m_bitsLeft) & 1) ? kTables.child1[node] : kTables.child0[node];
    }
    symbol = node;
    return true;
  }

  int32_t Position() const { return m_pos; }

 private:
  const unsigned char* m_in;
  int32_t m_pos;
  int32_t m_end;
  unsigned char m_byte = 0;
  int32_t m_bitsLeft = 0;
};

// One channel: `values` points at the channel byte of pixel 0, `stride` bytes apart.
bool EncodeChannel(const unsigned char* values, int32_t stride, int32_t n, BitWriter& w) {
  auto v = [&](int32_t i) { return values[static_cast<size_t>(i) * stride]; };
  if (!w.PutByte(v(0))) return false;
  int32_t i = 1;
  while (i < n - 1) {
    const unsigned char d = static_cast<unsigned char>(v(i) - v(i - 1));
    if (!w.PutSymbol(d)) return false;
    // Repeats of d after pixel i; the last pixel is never part of a run.
    int32_t k = 0;
    while (k < kMaxRun && i + k + 1 <= n - 2 &&
           static_cast<unsigned char>(v(i + k + 1) - v(i + k)) == d) {
      ++k;
    }
    if (k >= kMinRun) {
      if (!w.PutSymbol(VekZDMH::kRunMarker) || !w.PutSymbol(k - kMinRun)) return false;
      i += k + 1;
    } else {
      ++i;
    }
  }
  if (n >= 2 && !w.PutSymbol(static_cast<unsigned char>(v(n - 1) - v(n - 2)))) return false;
  return true;
}

bool DecodeChannel(unsigned char* values, int32_t stride, int32_t n, BitReader& r) {
  auto at = [&](int32_t i) -> unsigned char& { return values[static_cast<size_t>(i) * stride]; };
  unsigned char value = 0;
  if (!r.GetByte(value)) return false;
  at(0) = value;
  int32_t difference = -1;  // none read yet
  int32_t i = 1;
  while (i < n) {
    int32_t symbol = 0;
    if (!r.GetSymbol(symbol)) return false;
    if (symbol != VekZDMH::kRunMarker) {
      difference = symbol;
      value = static_cast<unsigned char>(value + difference);
      at(i++) = value;
      continue;
    }
    // A run repeats the difference just read; it needs one, and a count that fits the line.
    int32_t count = 0;
    if (difference < 0 || !r.GetSymbol(count) || count == VekZDMH::kRunMarker) return false;
    count += kMinRun;
    if (count > n - i) return false;
    for (int32_t end = i + count; i < end; ++i) {
      value = static_cast<unsigned char>(value + difference);
      at(i) = value;
    }
  }
  return true;
}

// Largest pixel count whose raw form (4n + 1 bytes) still fits a signed 32-bit length.
constexpr int32_t kMaxPixels = (std::numeric_limits<int32_t>::max() - 1) / 4;

}  // namespace

const std::array<int32_t, VekZDMH::kSymbolCount> VekZDMH::m_HuffCodeLength = kTables.length;
const std::array<int32_t, VekZDMH::kSymbolCount> VekZDMH::m_HuffCode = kTables.code;
const std::array<int32_t, VekZDMH::kRootNode + 1> VekZDMH::m_NodeChild1 = kTables.child0;
const std::array<int32_t, VekZDMH::kRootNode + 1> VekZDMH::m_NodeChild2 = kTables.child1;

int32_t VekZDMH::Encode(const _VEKZPIXEL32* pixels, unsigned char* out, int32_t n) {
  if (!pixels || !out || n < 1 || n > kMaxPixels) return 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(pixels);
  const int32_t raw = 4 * n;
  // The compressed form is kept only while it stays shorter than 4n bytes in all.
  BitWriter w(out, 1, raw - 1);
  out[0] = 1;
  bool fits = true;
  for (int32_t c = 0; c < 4 && fits; ++c) {
    fits = EncodeChannel(bytes + kChannelOrder[c], 4, n, w);
  }
  if (fits) return w.Length();
  out[0] = 0;
  std::memcpy(out + 1, pixels, static_cast<size_t>(raw));
  return raw + 1;
}

int32_t VekZDMH::Decode(_VEKZPIXEL32* pixels, const unsigned char* encoded,
                        int32_t encodedLength, int32_t n) {
  if (!pixels || !encoded || n < 1 || n > kMaxPixels || encodedLength < 1) return -1;
  const int32_t raw = 4 * n;
  if (encoded[0] == 0) {
    if (encodedLength - 1 < raw) return -1;
    std::memcpy(pixels, encoded + 1, static_cast<size_t>(raw));
    return raw + 1;
  }
  if (encoded[0] != 1) return -1;
  auto* bytes = reinterpret_cast<unsigned char*>(pixels);
  BitReader r(encoded, 1, encodedLength);
  for (int32_t c = 0; c < 4; ++c) {
    if (!DecodeChannel(bytes + kChannelOrder[c], 4, n, r)) return -1;
  }
  return r.Position();
}

int32_t VekZDMH::EncodeAlpha(const _VEKZPIXEL32* pixels, unsigned char* out, int32_t n) {
  if (!pixels || !out || n < 1 || n > kMaxPixels) return 0;
  const auto* alpha = reinterpret_cast<const unsigned char*>(pixels) + kAlphaOffset;
  BitWriter w(out, 1, n - 1);
  out[0] = 1;
  if (EncodeChannel(alpha, 4, n, w)) return w.Length();
  out[0] = 0;
  for (int32_t i = 0; i < n; ++i) out[1 + i] = pixels[i].a;
  return n + 1;
}

int32_t VekZDMH::DecodeAlpha(_VEKZPIXEL32* pixels, const unsigned char* encoded,
                             int32_t encodedLength, int32_t n) {
  if (!pixels || !encoded || n < 1 || n > kMaxPixels || encodedLength < 1) return -1;
  if (encoded[0] == 0) {
    if (encodedLength - 1 < n) return -1;
    for (int32_t i = 0; i < n; ++i) pixels[i].a = encoded[1 + i];
    return n + 1;
  }
  if (encoded[0] != 1) return -1;
  BitReader r(encoded, 1, encodedLength);
  if (!DecodeChannel(reinterpret_cast<unsigned char*>(pixels) + kAlphaOffset, 4, n, r)) {
    return -1;
  }
  return r.Position();
}

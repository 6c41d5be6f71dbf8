#include "VekEVRWExpander.h"

#include <cstring>
#include <mutex>
#include <new>

namespace {

constexpr uint32_t kVRWFastTableEntries = 65536;
using VRWFastItem = VekEVRWExpander::_VelmorHuffmanTableItem;

// A look-up table, not zeroed (the build writes every entry); null when out of memory.
std::shared_ptr<VRWFastItem[]> NewFastTable() {
  VRWFastItem* p = new (std::nothrow) VRWFastItem[kVRWFastTableEntries];
  if (!p) return nullptr;
  try {
    return std::shared_ptr<VRWFastItem[]>(p);
  } catch (...) {
    return nullptr;  // the failed shared_ptr deleted p
  }
}

// Writes n copies of item from dst, doubling the copied part.
void FillFastTableRun(VRWFastItem* dst, uint32_t n, const VRWFastItem& item) {
  dst[0] = item;
  for (uint32_t done = 1; done < n; done *= 2) {
    std::memcpy(dst + done, dst, sizeof(VRWFastItem) * (done < n - done ? done : n - done));
  }
}

// The look-up tables built last, each with the codes it was built from (the table follows
// from the codes alone). A slot that no expander holds any more is rebuilt in place for new
// codes, so that a process decoding frames of changing tables reuses the memory.
class VRWFastTableCache {
 public:
  template <class Build>
  std::shared_ptr<VRWFastItem[]> Get(const VekEVRWExpander::TCode* codes, Build build) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_Clock;
    Slot* oldest = &m_Slots[0];
    for (Slot& s : m_Slots) {
      if (s.table && SameCodes(s, codes)) {
        s.used = m_Clock;
        return s.table;
      }
      if (s.used < oldest->used) oldest = &s;
    }
    // Only the cache holds it (use_count is 1): no expander reads it while it is rebuilt.
    if (!oldest->table || oldest->table.use_count() > 1) {
      oldest->table = NewFastTable();
      if (!oldest->table) return nullptr;
    }
    build(oldest->table.get());
    std::memcpy(oldest->codes, codes, sizeof oldest->codes);
    oldest->used = m_Clock;
    return oldest->table;
  }

 private:
  struct Slot {
    std::shared_ptr<VRWFastItem[]> table;
    VekEVRWExpander::TCode codes[VekEVRWExpander::kSymbols] = {};
    uint64_t used = 0;
  };
  static bool SameCodes(const Slot& s, const VekEVRWExpander::TCode* codes) {
    for (int32_t i = 0; i < VekEVRWExpander::kSymbols; ++i) {
      if (s.codes[i].code != codes[i].code || s.codes[i].length != codes[i].length) return false;
    }
    return true;
  }

  std::mutex m_Mutex;
  uint64_t m_Clock = 0;
  Slot m_Slots[4];
};

VRWFastTableCache& FastTables() {
  static VRWFastTableCache cache;
  return cache;
}

// Inner nodes of the default code, each {child for bit 0, child for bit 1}; indexes 0..12
// are the leaves of the symbols of the same number.
struct VRWExpanderDefaultNode {
  int32_t index;
  int32_t zero;
  int32_t one;
};
constexpr VRWExpanderDefaultNode kVRWExpanderDefaultNodes[] = {
    {26, 25, 24},  // root
    {25, 3, 4},    // 0
    {24, 23, 22},  // 1
    {23, 2, 5},    // 10
    {22, 1, 21},   // 11
    {21, 6, 20},   // 111
    {20, 0, 19},   // 1111
    {19, 7, 18},   // 11111
    {18, 8, 17},
    {17, 9, 16},
    {16, 10, 15},
    {15, 11, 12},
};

}  // namespace

VekEVRWExpander::VekEVRWExpander(VekZTiffExifVelmor::_VRW_RAW_COMPTABLE table) : m_Table(table) {
  InitializeHuffmanCodeTable();
  MakeHuffmanTree(&m_Root, m_Codes, kSymbols);
  InitFastHaffmanTable(&m_Root);
  for (auto& node : m_DefaultTree) node[0] = node[1] = kDefaultTreeNone;
  for (const auto& n : kVRWExpanderDefaultNodes) {
    m_DefaultTree[n.index][0] = n.zero;
    m_DefaultTree[n.index][1] = n.one;
  }
}

VekEVRWExpander::~VekEVRWExpander() {
  for (THuffmanTree*& child : m_Root.child) {
    if (child) {
      FreeTrees(child);
      delete child;
      child = nullptr;
    }
  }
}

void VekEVRWExpander::InitializeHuffmanCodeTable() {
  for (int32_t i = 0; i < kSymbols; ++i) {
    const uint32_t packed = (static_cast<uint32_t>(m_Table.code[i]) * 16u) | m_Table.length[i];
    m_PackedCodes[i] = static_cast<int32_t>(packed);
    const int16_t length = static_cast<int16_t>(m_Table.length[i] & 0x0F);
    m_Codes[i].length = length;
    m_Codes[i].code = packed >> (16 - length);
  }
}

VekEVRWExpander::THuffmanTree* VekEVRWExpander::MakeBrankBranchOfTree() {
  return new THuffmanTree{{nullptr, nullptr}, {-1, -1}};
}

void VekEVRWExpander::MakeHuffmanTree(THuffmanTree* root, const TCode* codes, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const int32_t length = codes[i].length;
    if (length <= 0) continue;
    THuffmanTree* node = root;
    for (int32_t pos = length - 1; pos >= 1; --pos) {
      const uint32_t bit = (codes[i].code >> pos) & 1u;
      if (!node->child[bit]) node->child[bit] = MakeBrankBranchOfTree();
      node = node->child[bit];
    }
    node->leaf[codes[i].code & 1u] = i;
  }
}

void VekEVRWExpander::FreeTrees(THuffmanTree* node) {
  if (!node) return;
  for (THuffmanTree*& child : node->child) {
    if (child) {
      FreeTrees(child);
      delete child;
      child = nullptr;
    }
  }
}

void VekEVRWExpander::InitFastHaffmanTable(THuffmanTree* root) {
  m_FastTable.reset();
  if (!root) return;
  const auto build = [&](_VelmorHuffmanTableItem* table) {
    m_pBuilding = table;
    SetHaffmanTable(root, 0, 0);
    m_pBuilding = nullptr;
  };
  if (root == &m_Root) {
    m_FastTable = FastTables().Get(m_Codes, build);
    return;
  }
  // Another tree than the codes' own: a table of its own.
  m_FastTable = NewFastTable();
  if (m_FastTable) build(m_FastTable.get());
}

// Writes every entry of the table: each prefix is either a whole code (its range filled) or
// descends, down to 16 bits.
void VekEVRWExpander::SetHaffmanTable(THuffmanTree* node, uint16_t prefix, uint16_t depth) {
  _VelmorHuffmanTableItem* table = m_pBuilding;
  if (!table) return;
  for (uint32_t b = 0; b < 2; ++b) {
    const uint32_t p = 2u * prefix + b;
    const int32_t d = depth + 1;
    if (node->child[b]) {
      if (d < 16) {
        SetHaffmanTable(node->child[b], static_cast<uint16_t>(p), static_cast<uint16_t>(d));
      } else {
        // Longer than the look-up reaches: the tree walk resolves it.
        table[p & 0xFFFF] = {0, -1, 0};
      }
      continue;
    }
    const int32_t s = node->leaf[b];
    const int32_t shift = 16 - d;
    // The code's 2^shift entries: where its difference bits fit, each of their 2^s values
    // over the run of the bits after them; else one entry throughout.
    _VelmorHuffmanTableItem* first = table + (p << shift);
    const int16_t length = static_cast<int16_t>(d);
    if (s >= 0 && d + s <= 16) {
      const uint32_t run = 1u << (shift - s);
      for (uint32_t v = 0; v < (1u << s); ++v) {
        FillFastTableRun(first + v * run, run, {s, length, static_cast<uint16_t>(v)});
      }
    } else {
      FillFastTableRun(first, 1u << shift, {s, length, 0xFFFF});
    }
  }
}

void VekEVRWExpander::SetData(const uint8_t* data, int32_t size) {
  m_pData = data;
  m_DataSize = (data && size > 0) ? size : 0;
  m_BytePos = 0;
  m_BitBuffer = 0;
  m_BitCount = 0;
  m_bError = false;
  m_SerialBytePos = 0;
  m_SerialBit = 0;
}

int32_t VekEVRWExpander::DifferenceOf(uint32_t bits, int32_t symbol) {
  if (symbol == 0) return 0;
  if ((bits >> (symbol - 1)) & 1u) return static_cast<int32_t>(bits);
  return static_cast<int32_t>(bits) - ((1 << symbol) - 1);
}

int32_t VekEVRWExpander::MinimumCodeLength() const {
  int32_t minimum = 0;
  for (const TCode& c : m_Codes) {
    if (c.length > 0 && (minimum == 0 || c.length < minimum)) minimum = c.length;
  }
  return minimum;
}

// ---- buffered reading ----

void VekEVRWExpander::RefillBuffer() {
  if (m_BitCount > 24 || m_BytePos >= m_DataSize) return;
  uint64_t held = m_BitCount > 0 ? (m_BitBuffer >> (32 - m_BitCount)) : 0;
  while (m_BitCount <= 24 && m_BytePos < m_DataSize) {
    held = (held << 8) | m_pData[m_BytePos++];
    m_BitCount += 8;
  }
  m_BitBuffer = static_cast<uint32_t>(held << (32 - m_BitCount));
}

void VekEVRWExpander::ConsumeBits(int32_t n) {
  if (n > m_BitCount) {
    m_bError = true;
    return;
  }
  m_BitBuffer = n >= 32 ? 0 : (m_BitBuffer << n);
  m_BitCount -= n;
  RefillBuffer();
}

int32_t VekEVRWExpander::Decode2New(uint32_t width, uint32_t height) {
  const uint64_t total = static_cast<uint64_t>(width) * height;
  const _VelmorHuffmanTableItem* table = m_FastTable.get();
  // The reader's state in locals for the loop; written back on every way out.
  uint32_t buffer = m_BitBuffer;
  int32_t count = m_BitCount;
  int32_t pos = m_BytePos;
  bool error = m_bError;
  const uint8_t* data = m_pData;
  const int32_t size = m_DataSize;
  const auto refill = [&]() {
    if (count > 24 || pos >= size) return;
    uint64_t held = count > 0 ? (buffer >> (32 - count)) : 0;
    while (count <= 24 && pos < size) {
      held = (held << 8) | data[pos++];
      count += 8;
    }
    buffer = static_cast<uint32_t>(held << (32 - count));
  };
  const auto consume = [&](int32_t n) {
    if (n > count) {
      error = true;
      return;
    }
    buffer = n >= 32 ? 0 : (buffer << n);
    count -= n;
    refill();
  };
  const auto finish = [&](int32_t result) {
    m_BitBuffer = buffer;
    m_BitCount = count;
    m_BytePos = pos;
    m_bError = error;
    return result;
  };
  refill();
  for (uint64_t n = 0; n < total; ++n) {
    if (error) return finish(-1);
    int32_t symbol = -1;
    int32_t length = 0;
    uint32_t diffBits = 0xFFFF;
    if (table) {
      const _VelmorHuffmanTableItem& e = table[buffer >> 16];
      length = e.length;
      symbol = e.symbol;
      diffBits = e.diffBits;
    }
    if (length > 0) {
      if (static_cast<uint32_t>(symbol) > 12) return finish(1);
      consume(diffBits != 0xFFFF ? length + symbol : length);
    } else {
      const THuffmanTree* node = &m_Root;
      for (;;) {
        uint32_t bit = 0;
        if (count > 0) {
          bit = buffer >> 31;
          consume(1);
        } else {
          error = true;
        }
        if (!node->child[bit]) {
          symbol = node->leaf[bit];
          break;
        }
        node = node->child[bit];
      }
      if (static_cast<uint32_t>(symbol) > 12) return finish(1);
      diffBits = 0xFFFF;
    }
    if (diffBits == 0xFFFF) {
      if (symbol == 0) {
        diffBits = 0;
      } else if (count < symbol) {
        error = true;
        diffBits = 0;
      } else {
        diffBits = buffer >> (32 - symbol);
        consume(symbol);
      }
    }
    m_pDiff[n] = DifferenceOf(diffBits, symbol);
  }
  return finish(error ? -1 : 0);
}

// ---- bit-serial reading ----

uint32_t VekEVRWExpander::InputOneBit() {
  if (m_SerialBytePos >= m_DataSize) {
    // The end of the data: nothing is read past it.
    m_bError = true;
    return 0;
  }
  const uint32_t bit = (m_pData[m_SerialBytePos] >> (7 - m_SerialBit)) & 1u;
  if (++m_SerialBit == 8) {
    m_SerialBit = 0;
    ++m_SerialBytePos;
  }
  return bit;
}

uint32_t VekEVRWExpander::InputAnyBit(uint32_t n) {
  if (n == 0 || n > 16) return 0;
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v = (v << 1) | InputOneBit();
  return v;
}

int32_t VekEVRWExpander::Decode2(uint32_t width, uint32_t height) {
  const uint64_t total = static_cast<uint64_t>(width) * height;
  for (uint64_t n = 0; n < total; ++n) {
    const THuffmanTree* node = &m_Root;
    int32_t symbol;
    for (;;) {
      const uint32_t bit = InputOneBit();
      if (m_bError) return -1;
      if (!node->child[bit]) {
        symbol = node->leaf[bit];
        break;
      }
      node = node->child[bit];
    }
    if (static_cast<uint32_t>(symbol) > 12) return 1;
    const uint32_t bits = InputAnyBit(static_cast<uint32_t>(symbol));
    if (m_bError) return -1;
    m_pDiff[n] = DifferenceOf(bits, symbol);
  }
  return 0;
}

int32_t VekEVRWExpander::Decode(uint32_t width, uint32_t height) {
  const uint64_t total = static_cast<uint64_t>(width) * height;
  for (uint64_t n = 0; n < total; ++n) {
    int32_t node = m_DefaultRoot;
    for (;;) {
      const uint32_t bit = InputOneBit();
      if (m_bError) return -1;
      node = m_DefaultTree[node][bit];
      if (node > kDefaultTreeRoot) return 1;
      if (node < kSymbols) break;
    }
    const int32_t symbol = node;
    const uint32_t bits = InputAnyBit(static_cast<uint32_t>(symbol));
    if (m_bError) return -1;
    m_pDiff[n] = DifferenceOf(bits, symbol);
  }
  return 0;
}

// ---- the frame ----

int32_t VekEVRWExpander::AddNeighbor(uint16_t* out, uint32_t width, uint32_t height, uint16_t initial) {
  const size_t w = width;
  for (size_t y = 0; y < height; ++y) {
    uint16_t* row = out + y * w;
    const int32_t* diff = m_pDiff + y * w;
    for (size_t x = 0; x < w && x < 2; ++x) {
      const uint16_t pred = y < 2 ? initial : out[(y - 2) * w + x];
      row[x] = static_cast<uint16_t>(pred + diff[x]);
    }
    for (size_t x = 2; x < w; ++x) row[x] = static_cast<uint16_t>(row[x - 2] + diff[x]);
  }
  return 0;
}

int32_t VekEVRWExpander::Expand(uint16_t* out, const VekZBuffer<uint8_t>& data, uint32_t width,
                                uint32_t height) {
  // The predictor rebuilds pairs of rows and columns: odd frames are not of this form.
  if (!out || width == 0 || height == 0 || (width & 1u) || (height & 1u)) return -1;
  SetData(data.GetPtr(), data.GetCount());
  const uint64_t total = static_cast<uint64_t>(width) * height;
  // Every sample takes at least one code of the shortest length: a frame larger than the
  // data can hold is refused before its difference array is allocated.
  const int32_t shortest = MinimumCodeLength();
  if (shortest == 0 || total > 0x7FFFFFFFu ||
      total * static_cast<uint64_t>(shortest) > static_cast<uint64_t>(m_DataSize) * 8u) {
    SetData(nullptr, 0);
    return -1;
  }
  VekZBuffer<int32_t> diff;
  if (!diff.Alloc(static_cast<int32_t>(total))) {
    SetData(nullptr, 0);
    return -1;
  }
  m_pDiff = diff.GetPtr();
  const int32_t result = Decode2New(width, height);
  if (result == 0) AddNeighbor(out, width, height, m_Table.initialValue);
  m_pDiff = nullptr;
  m_pData = nullptr;
  m_DataSize = 0;
  return result;
}

/*
 * Codes bytes with a Huffman tree that grows and reorders as data passes, and wraps the result in
 * a container session that can be searched and restored. Encode and Decode run the same loop: code
 * one symbol, rebuild the tree if the period has run out, then raise the symbol's weights. Any
 * difference in that order or in the period makes the two trees drift apart. Tree nodes stand in
 * one array by falling weight, with siblings side by side. The bit writer and bit reader share one
 * accumulator, so an object encodes or decodes at one time, not both.
 */
#include "VekZHuffman.h"

#include <cstring>
#include <memory>

#include "VekZStorage.h"
#include "VekZStorageMemory.h"

namespace {

constexpr char kHuffmanSignature[4] = {'V', 'E', 'K', ' '};
// 26 characters without the terminator; the file header copies just those, to offsets 4..29, and
// puts its 0x1A byte right behind them.
constexpr char kHuffmanHeaderText[] = "Multi purpose file format.";

// The value 1 has its only nonzero byte at the lowest address on a little-endian machine, so a
// first byte of 0 means big-endian.
bool HuffmanMachineIsBigEndian() {
  const uint32_t probe = 1;
  uint8_t first;
  std::memcpy(&first, &probe, 1);
  return first == 0;
}

uint32_t HuffmanSwap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// A 32-bit field in this machine's own order, as the container file records it.
void HuffmanPutNative(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Copied with memcpy because the fields lie in byte arrays that promise no 32-bit alignment.
uint32_t HuffmanGetField(const uint8_t* p, bool swap) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return swap ? HuffmanSwap32(v) : v;
}

}  // namespace

VekZHuffman::VekZHuffman() : m_NextFreeNode(0), m_pDstStorage(nullptr), m_BitBuffer(0), m_BitCount(0) {
  // 0xFF in every byte makes each int32_t entry -1, the mark of a symbol that has no leaf.
  std::memset(m_Leaf, 0xFF, sizeof(m_Leaf));
  std::memset(m_Node, 0, sizeof(m_Node));
}

// An attached source is still used here, so it must outlive the coder or be detached first, as
// Decode does at its end.
VekZHuffman::~VekZHuffman() { GiveBackReadAhead(); }

// Refilling moves the storage's marker by a whole window. If 4096 bytes were fetched and 10 used,
// this sets the marker back to 10 bytes behind the start, so the next reader of the storage misses
// nothing.
void VekZHuffman::GiveBackReadAhead() {
  if (m_SrcReader.m_pStorage) m_SrcReader.m_pStorage->SetMarker(m_SrcReader.m_Position, STORAGE_FROM_BEGIN);
}

void VekZHuffman::InitializeTree() {
  for (int32_t s = 0; s < kSymbolCount; ++s) m_Leaf[s] = -1;
  // The root stays in slot 0 and pairs begin at odd slots: a first child is odd, a second child
  // even. EncodeSymbol reads code bits from this parity. Here slot 1 gives end of stream the code
  // 0 and slot 2 gives escape the code 1.
  m_Node[0] = {2, -1, false, 1};
  m_Node[1] = {1, 0, true, HUFF_SYMBOL_END};
  m_Node[2] = {1, 0, true, HUFF_SYMBOL_ESCAPE};
  m_Leaf[HUFF_SYMBOL_END] = 1;
  m_Leaf[HUFF_SYMBOL_ESCAPE] = 2;
  m_NextFreeNode = 3;
}

int16_t VekZHuffman::SetDstStorage(VekZStorage* storage) {
  m_pDstStorage = storage;
  m_BitBuffer = 0;
  m_BitCount = 0;
  return 0;
}

int16_t VekZHuffman::SetSrcStorage(VekZStorage* storage) {
  // Must come before the pointer is replaced, since it needs the old storage and its position.
  GiveBackReadAhead();
  m_SrcReader.m_pStorage = storage;
  const int32_t at = storage ? storage->GetMarker() : 0;
  m_SrcReader.m_Position = at;
  // Start equal to end is an empty window, so the first byte asked for forces a refill and no
  // bytes of an earlier source are served.
  m_SrcReader.m_WindowStart = at;
  m_SrcReader.m_WindowEnd = at;
  m_BitBuffer = 0;
  m_BitCount = 0;
  return 0;
}

// ---- bit writer ----

int16_t VekZHuffman::WriteTopByte() {
  if (!m_pDstStorage) return -1;
  const int16_t status = m_pDstStorage->Write_INT8U(static_cast<uint8_t>(m_BitBuffer >> 24));
  // The count drops by 8 even if fewer bits were pending; FlushBufferAll, which may call with 1 to
  // 7 bits, therefore resets it.
  m_BitBuffer <<= 8;
  m_BitCount -= 8;
  return status;
}

int16_t VekZHuffman::FlushBuffer() {
  int16_t status = 0;
  // Exactly 8 pending bits stay where they are, so 1 to 8 bits remain after the loop: 17 go to 9,
  // then to 1. Only FlushBufferAll empties the accumulator.
  while (m_BitCount > 8) {
    status = WriteTopByte();
    if (status != 0) return status;
  }
  return status;
}

int16_t VekZHuffman::FlushBufferAll() {
  int16_t status = FlushBuffer();
  if (status != 0) return status;
  if (m_BitCount > 0) {
    status = WriteTopByte();
    m_BitBuffer = 0;
    m_BitCount = 0;
  }
  return status;
}

int16_t VekZHuffman::OutputBits(uint32_t code, int32_t count) {
  int16_t status = 0;
  // Bit by bit, so that the accumulator never holds more than 9 pending bits.
  for (int32_t b = count - 1; b >= 0; --b) {
    // Pending bits fill the accumulator from bit 31 downwards. The code 5 in 3 bits sets bits 31
    // and 29, giving 0xA0000000 if nothing was pending.
    m_BitBuffer |= ((code >> b) & 1u) << (31 - m_BitCount);
    ++m_BitCount;
    // The ninth bit triggers the write; the shift then brings it to bit 31 and leaves a count of
    // 1.
    if (m_BitCount > 8) {
      status = WriteTopByte();
      if (status != 0) return status;
    }
  }
  return status;
}

// ---- tree ----

void VekZHuffman::AddNewNode(int32_t symbol) {
  // The last slot holds a leaf, because parents stand in front of their children. It turns into an
  // internal node whose children are its old leaf and the new symbol. In the start tree slot 2 is
  // split: escape moves to slot 3, the new byte gets slot 4. The new leaf weighs 0, so no sum or
  // order changes until UpdateTree raises it.
  const int32_t lightest = m_NextFreeNode - 1;
  const int32_t a = m_NextFreeNode;
  const int32_t b = a + 1;
  m_NextFreeNode += 2;
  m_Node[a] = m_Node[lightest];
  // The copy brought along the parent of the split slot, which is wrong one level further down.
  m_Node[a].parent = lightest;
  m_Leaf[m_Node[a].child] = a;
  m_Node[lightest].childIsLeaf = false;
  m_Node[lightest].child = a;
  m_Node[b] = {0, lightest, true, symbol};
  m_Leaf[symbol] = b;
}

void VekZHuffman::SwapNodes(int32_t i, int32_t j) {
  // First redirects what points at the two nodes, either the leaf index or both children's parent
  // fields. This has to precede the exchange below, which overwrites the child fields read here.
  // Neither node may be an ancestor of the other.
  for (int32_t pass = 0; pass < 2; ++pass) {
    const int32_t self = pass == 0 ? i : j;
    const int32_t other = pass == 0 ? j : i;
    if (m_Node[self].childIsLeaf) {
      m_Leaf[m_Node[self].child] = other;
    } else {
      m_Node[m_Node[self].child].parent = other;
      m_Node[m_Node[self].child + 1].parent = other;
    }
  }
  // Subtrees move with their nodes; each slot keeps its parent.
  _VEKZHUFFMAN_NODE t = m_Node[i];
  m_Node[i].weight = m_Node[j].weight;
  m_Node[i].childIsLeaf = m_Node[j].childIsLeaf;
  m_Node[i].child = m_Node[j].child;
  m_Node[j].weight = t.weight;
  m_Node[j].childIsLeaf = t.childIsLeaf;
  m_Node[j].child = t.child;
}

void VekZHuffman::UpdateTree(int32_t symbol) {
  if (symbol < 0 || symbol >= kSymbolCount) return;
  // A symbol without a leaf gives -1, and the loop then changes nothing.
  int32_t node = m_Leaf[symbol];
  while (node != -1) {
    const uint32_t w = ++m_Node[node].weight;
    // Heavier than the slot in front breaks the falling order. The node changes places with the
    // first of the lighter run: if slots 5, 6 and 7 weigh 2 and slot 7 is raised to 3, k stops at
    // 5 and the weights become 3, 2, 2.
    if (node != 0 && w > m_Node[node - 1].weight) {
      int32_t k = node - 1;
      while (k > 0 && m_Node[k - 1].weight < w) --k;
      SwapNodes(node, k);
      // The climb goes on from the new slot's parent. The old parent's sum still holds, as the
      // node moved there weighs what the raised one weighed before.
      node = k;
    }
    node = m_Node[node].parent;
  }
}

void VekZHuffman::RebuildTree() {
  // Leaves to the end, halved with rounding up, in their order.
  int32_t j = m_NextFreeNode - 1;
  // Going from the back keeps j at or behind i, so no node is overwritten before it has been read.
  for (int32_t i = j; i >= 0; --i) {
    if (m_Node[i].childIsLeaf) {
      m_Node[j] = m_Node[i];
      // 5 becomes 3 and 1 stays 1. End of stream and escape, which Encode and Decode never raise,
      // thus keep a weight of 1.
      m_Node[j].weight = (m_Node[j].weight + 1) / 2;
      --j;
    }
  }
  // Internal nodes from the bottom, each in front of the nodes of equal weight.
  for (int32_t i = m_NextFreeNode - 2; j >= 0; i -= 2, --j) {
    const uint32_t w = m_Node[i].weight + m_Node[i + 1].weight;
    // Stopping at an equal weight puts a parent in front of its child even when the other child
    // weighs 0, as a leaf just added does. The pair at i is therefore never shifted, and its index
    // stays valid as the child field.
    int32_t k = j + 1;
    while (k < m_NextFreeNode && w < m_Node[k].weight) ++k;
    std::memmove(&m_Node[j], &m_Node[j + 1], static_cast<size_t>(k - 1 - j) * sizeof(_VEKZHUFFMAN_NODE));
    m_Node[k - 1].weight = w;
    m_Node[k - 1].childIsLeaf = false;
    m_Node[k - 1].child = i;
  }
  // Relink.
  for (int32_t i = m_NextFreeNode - 1; i >= 0; --i) {
    // Nodes moved during the rebuild, so the leaf index and parent fields are stale until this
    // pass has restored them.
    if (m_Node[i].childIsLeaf) {
      m_Leaf[m_Node[i].child] = i;
    } else {
      m_Node[m_Node[i].child].parent = i;
      m_Node[m_Node[i].child + 1].parent = i;
    }
  }
  // No pair points at the root, so the pass leaves its parent alone; the climbs in EncodeSymbol
  // and UpdateTree end on this -1.
  m_Node[0].parent = -1;
}

// ---- symbols ----

int16_t VekZHuffman::EncodeSymbol(int32_t symbol) {
  // Escape itself is refused: it goes out only in front of a new byte value.
  if (symbol < 0 || symbol > HUFF_SYMBOL_END) return -1;
  const bool isNew = m_Leaf[symbol] == -1;
  int32_t node = isNew ? m_Leaf[HUFF_SYMBOL_ESCAPE] : m_Leaf[symbol];
  uint32_t code = 0;
  int32_t length = 0;
  // The climb meets the last code bit first, so bits are filled in from bit 0 upwards. A leaf in
  // slot 4 under slot 2 gives 1, then 1: code 3, length 2. Its sibling in slot 3 gives code 2.
  while (m_Node[node].parent != -1) {
    if (length >= 32) return -1;  // no code word outgrows 32 bits
    if ((node & 1) == 0) code |= 1u << length;
    ++length;
    node = m_Node[node].parent;
  }
  int16_t status = OutputBits(code, length);
  if (status != 0) return status;
  if (isNew) {
    status = OutputBits(static_cast<uint32_t>(symbol), 8);
    if (status != 0) return status;
    // Added only after the output, because the decoder reads the escape code with the tree as it
    // was before the addition.
    AddNewNode(symbol);
  }
  return status;
}

int16_t VekZHuffman::NextSourceByte(uint8_t* out) {
  SrcReader& r = m_SrcReader;
  if (!r.m_pStorage) return -1;
  if (r.m_Position < r.m_WindowStart || r.m_Position >= r.m_WindowEnd) {
    // Taken anew at each refill, in 64 bits so that the subtraction cannot overflow.
    const int64_t remaining = static_cast<int64_t>(r.m_pStorage->GetLength()) - r.m_Position;
    if (remaining <= 0) return -1;
    if (!r.m_Buffer.GetPtr() && !r.m_Buffer.Alloc(kReadAhead)) return -1;
    const int32_t want = remaining < kReadAhead ? static_cast<int32_t>(remaining) : kReadAhead;
    // The marker is set and checked before each refill; bytes read from elsewhere would be filed
    // under the wrong position.
    if (r.m_pStorage->SetMarker(r.m_Position, STORAGE_FROM_BEGIN) != 0 || r.m_pStorage->GetMarker() != r.m_Position)
      return -1;
    int32_t got = want;
    const int16_t status = r.m_pStorage->Read(r.m_Buffer.GetPtr(), &got);
    // A short read is accepted and merely makes a smaller window; no bytes, or more than asked
    // for, is a failure.
    if (status != 0 || got <= 0 || got > want) return -1;
    r.m_WindowStart = r.m_Position;
    r.m_WindowEnd = r.m_Position + got;
  }
  *out = r.m_Buffer[r.m_Position - r.m_WindowStart];
  ++r.m_Position;
  return 0;
}

int16_t VekZHuffman::NextBit(uint32_t* bit) {
  // A byte is fetched only when one of its bits is needed, which keeps the logical position right
  // behind the last byte used.
  if (m_BitCount == 0) {
    uint8_t byte;
    if (NextSourceByte(&byte) != 0) return -1;
    m_BitBuffer = static_cast<uint32_t>(byte) << 24;
    m_BitCount = 8;
  }
  *bit = m_BitBuffer >> 31;
  m_BitBuffer <<= 1;
  --m_BitCount;
  return 0;
}

int16_t VekZHuffman::DecodeSymbol(int32_t* symbol) {
  if (m_Node[0].childIsLeaf) return -1;
  int32_t node = 0;
  while (!m_Node[node].childIsLeaf) {
    uint32_t bit;
    if (NextBit(&bit) != 0) return -1;
    // Bit 0 takes the first child and bit 1 the second, the counterpart of the slot parity in
    // EncodeSymbol.
    node = m_Node[node].child + static_cast<int32_t>(bit);
  }
  const int32_t leaf = m_Node[node].child;
  if (leaf != HUFF_SYMBOL_ESCAPE) {
    *symbol = leaf;
    return 0;
  }
  uint32_t value = 0;
  for (int b = 0; b < 8; ++b) {
    uint32_t bit;
    if (NextBit(&bit) != 0) return -1;
    value = (value << 1) | bit;
  }
  // A value already in the tree cannot come as new: refusing it keeps the tree in its nodes.
  if (m_Leaf[value] != -1 || m_NextFreeNode + 2 > kNodeCount) return -1;
  AddNewNode(static_cast<int32_t>(value));
  *symbol = static_cast<int32_t>(value);
  return 0;
}

// ---- streams ----

int16_t VekZHuffman::Encode(VekZStorage& source, VekZStorage* destination, int32_t period,
                            VekZBuffer<int32_t>* frequency) {
  (void)frequency;  // static coding is not offered: the table is never read
  if (period <= 0) return -1;
  InitializeTree();
  SetDstStorage(destination);
  // The whole source, read from its marker: a source not standing at its start ends early.
  const int32_t n = source.GetLength();
  VekZBuffer<uint8_t> chunk;
  if (n > 0 && !chunk.Alloc(kReadAhead)) return -1;
  int32_t counter = period;
  int32_t done = 0;
  while (done < n) {
    const int32_t want = n - done < kReadAhead ? n - done : kReadAhead;
    int32_t got = want;
    const int16_t rs = source.Read(chunk.GetPtr(), &got);
    // Unlike the decoder's refill, a short read counts as a failure here.
    if (rs != 0 || got != want) return -1;
    for (int32_t q = 0; q < got; ++q) {
      const int32_t b = chunk[q];
      const int16_t status = EncodeSymbol(b);
      if (status != 0) return status;
      // Tested after coding and before the raise, so the current byte's count is not halved. With
      // a period of 3, rebuilds come at bytes 4, 7, 10; Decode must keep the same rhythm.
      if (counter == 0) {
        RebuildTree();
        counter = period;
      }
      --counter;
      UpdateTree(b);
    }
    done += got;
  }
  // An empty source yields only this code, a single 0 bit that the flush pads to one zero byte.
  int16_t status = EncodeSymbol(HUFF_SYMBOL_END);
  if (status != 0) return status;
  return FlushBufferAll();
}

int16_t VekZHuffman::Decode(VekZStorage& source, VekZStorage* destination, int32_t period,
                            VekZBuffer<int32_t>* frequency) {
  (void)frequency;
  if (period <= 0) return -1;
  InitializeTree();
  SetSrcStorage(&source);
  int32_t counter = period;
  int16_t result = 0;
  for (;;) {
    int32_t symbol;
    if (DecodeSymbol(&symbol) != 0) {
      result = -1;
      break;
    }
    if (symbol == HUFF_SYMBOL_END) break;
    const int16_t ws = destination ? destination->Write_INT8U(static_cast<uint8_t>(symbol)) : -1;
    if (ws != 0) {
      result = ws;
      break;
    }
    if (counter == 0) {
      RebuildTree();
      counter = period;
    }
    --counter;
    UpdateTree(symbol);
  }
  // Reached from every exit of the loop, so the source gets its marker back and the coder keeps no
  // pointer to it.
  SetSrcStorage(nullptr);
  return result;
}

int16_t VekZHuffman::MakeFrequencyTable(VekZStorage& storage, VekZBuffer<int32_t>& table) {
  if (!table.Alloc(256)) return -1;
  for (int32_t i = 0; i < 256; ++i) table[i] = 0;
  int32_t remaining = 0;
  const void* data = storage.GetDataPtr(&remaining);
  // The direct count is used only if the block covers the whole storage; otherwise bytes are read
  // one by one.
  if (data && remaining == storage.GetLength()) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (int32_t i = 0; i < remaining; ++i) ++table[p[i]];
    return 0;
  }
  const int32_t n = storage.GetLength();
  for (int32_t i = 0; i < n; ++i) {
    uint8_t byte;
    const int16_t status = storage.Read_INT8U(&byte);
    if (status != 0) return status;
    ++table[byte];
  }
  return 0;
}

// ---- the container session ----

int16_t VekZHuffman::CompressAdaptiveHuffman(VekZStorage* source, VekZStorage* destination, uint8_t force,
                                             int32_t period, uint32_t kind, uint32_t version, uint8_t fileHeader) {
  if (!source || !destination) return -1;
  const int32_t s0 = source->GetMarker();
  // The stream is built in memory first, since its length decides the mode and stands in the
  // session header ahead of the data.
  std::unique_ptr<VekZStorageMemoryWrite> stream(new (std::nothrow) VekZStorageMemoryWrite());
  if (!stream) return -1;
  int16_t status;
  {
    VekZHuffman coder;
    status = coder.Encode(*source, stream.get(), period, nullptr);
  }
  if (status != 0) return status;
  const int32_t c = stream->GetLength();
  const int32_t m = source->GetMarker() - s0;
  // Both forms have 20 header bytes and a mode byte; the compressed one adds 4 for the period. For
  // 100 source bytes, a stream of 96 ties at 121 and is stored, one of 95 is compressed.
  const bool compressed = force != 0 || static_cast<int64_t>(m) > static_cast<int64_t>(c) + 4;
  const int64_t sessionLength = compressed ? static_cast<int64_t>(c) + 25 : static_cast<int64_t>(m) + 21;
  if (sessionLength > INT32_MAX) return -1;

  if (fileHeader) {
    uint8_t header[kFileHeaderSize] = {};
    std::memcpy(header, kHuffmanSignature, 4);
    std::memcpy(header + 4, kHuffmanHeaderText, 26);
    header[30] = 0x1A;
    // Both values read the same in either byte order, so a reader can test the flag before it
    // knows whether to swap.
    HuffmanPutNative(header + 64, HuffmanMachineIsBigEndian() ? 0xFFFFFFFFu : 0u);
    HuffmanPutNative(header + 68, 1);
    HuffmanPutNative(header + 72, kFileHeaderSize);
    status = VekZStorageTools::WriteStorage(destination, header, kFileHeaderSize);
    if (status != 0) return status;
  }
  uint8_t session[kSessionHeaderSize + 5];
  // Counts the session header too, so a reader gets from one session to the next by adding this
  // alone.
  HuffmanPutNative(session, static_cast<uint32_t>(sessionLength));
  HuffmanPutNative(session + 4, 1);
  HuffmanPutNative(session + 8, kind);
  HuffmanPutNative(session + 12, version);
  HuffmanPutNative(session + 16, kSessionHeaderSize);
  session[20] = compressed ? 1 : 0;
  HuffmanPutNative(session + 21, static_cast<uint32_t>(period));
  // The period was put into the buffer in any case, but a stored session sends only 21 bytes and
  // leaves it out.
  status = VekZStorageTools::WriteStorage(destination, session, compressed ? kSessionHeaderSize + 5 : kSessionHeaderSize + 1);
  if (status != 0) return status;
  if (compressed) {
    status = stream->SetMarker(0, STORAGE_FROM_BEGIN);
    if (status != 0) return status;
    return VekZStorageTools::CopyStorage(stream.get(), destination, c, kCopyChunk);
  }
  // Encode moved the marker to the end of the data, so copying has to start again from the
  // remembered place.
  status = source->SetMarker(s0, STORAGE_FROM_BEGIN);
  if (status != 0) return status;
  return VekZStorageTools::CopyStorage(source, destination, m, kCopyChunk);
}

namespace {

// The body of UncompressHuffman; the caller puts the marker back on failure.
int16_t HuffmanFindAndRestore(VekZStorage* source, VekZStorage* destination, uint32_t kind, uint32_t version,
                              uint8_t* byteOrder, uint32_t* versionOut, uint8_t fileHeader, int32_t s0) {
  bool bigEndian;
  int64_t position = s0;
  if (fileHeader) {
    uint8_t header[VekZHuffman::kFileHeaderSize];
    int16_t status = VekZStorageTools::ReadStorage(source, header, VekZHuffman::kFileHeaderSize);
    if (status != 0) return status;
    if (std::memcmp(header, kHuffmanSignature, 4) != 0) return -1;
    uint32_t flag;
    std::memcpy(&flag, header + 64, 4);
    if (byteOrder) *byteOrder = static_cast<uint8_t>(flag & 0xFFu);
    bigEndian = flag != 0;
    const bool swap = bigEndian != HuffmanMachineIsBigEndian();
    if (HuffmanGetField(header + 68, swap) != 1) return -1;
    // The first session is found through the recorded header length, counted from where the file
    // header began.
    position = static_cast<int64_t>(s0) + HuffmanGetField(header + 72, swap);
  } else {
    if (!byteOrder) return -1;
    bigEndian = *byteOrder != 0;
  }
  const bool swap = bigEndian != HuffmanMachineIsBigEndian();
  const int64_t length = source->GetLength();
  for (;;) {
    if (position < 0 || position + VekZHuffman::kSessionHeaderSize > length) return -1;
    int16_t status = source->SetMarker(static_cast<int32_t>(position), STORAGE_FROM_BEGIN);
    if (status != 0) return status;
    uint8_t session[VekZHuffman::kSessionHeaderSize];
    status = VekZStorageTools::ReadStorage(source, session, VekZHuffman::kSessionHeaderSize);
    if (status != 0) return status;
    const uint32_t sessionLength = HuffmanGetField(session, swap);
    const uint32_t form = HuffmanGetField(session + 4, swap);
    const uint32_t sessionKind = HuffmanGetField(session + 8, swap);
    const uint32_t sessionVersion = HuffmanGetField(session + 12, swap);
    const uint32_t headerLength = HuffmanGetField(session + 16, swap);
    if (form == 1 && sessionKind == kind && (version == VekZHuffman::kAnyVersion || version == sessionVersion)) {
      // All sums in 64 bits: hostile lengths cannot wrap.
      const int64_t payload = static_cast<int64_t>(sessionLength) - headerLength;
      const int64_t modeAt = position + headerLength;
      if (payload < 1 || modeAt >= length) return -1;
      status = source->SetMarker(static_cast<int32_t>(modeAt), STORAGE_FROM_BEGIN);
      if (status != 0) return status;
      uint8_t mode;
      status = VekZStorageTools::ReadStorage(source, &mode, 1);
      if (status != 0) return status;
      if (mode == 1) {
        // A compressed payload needs the mode byte, the 4 period bytes and at least room for those
        // 5.
        if (payload <= 4) return -1;
        uint8_t raw[4];
        status = VekZStorageTools::ReadStorage(source, raw, 4);
        if (status != 0) return status;
        const int32_t period = static_cast<int32_t>(HuffmanGetField(raw, swap));
        VekZHuffman coder;
        status = coder.Decode(*source, destination, period, nullptr);
        if (status != 0) return status;
      } else if (mode == 0) {
        const int64_t n = payload - 1;
        if (n < 1 || modeAt + 1 + n > length) return -1;  // nothing copied from a short file
        status = VekZStorageTools::CopyStorage(source, destination, static_cast<int32_t>(n), VekZHuffman::kCopyChunk);
        if (status != 0) return status;
      } else {
        return -1;
      }
      if (versionOut) *versionOut = sessionVersion;
      // The marker follows the recorded session length, not the place where decoding stopped.
      const int64_t behind = position + sessionLength;
      if (behind > INT32_MAX) return -1;
      return source->SetMarker(static_cast<int32_t>(behind), STORAGE_FROM_BEGIN);
    }
    // A length below the header size would land inside the same header, and 0 would repeat this
    // session forever.
    if (sessionLength < static_cast<uint32_t>(VekZHuffman::kSessionHeaderSize)) return -1;
    position += sessionLength;
  }
}

}  // namespace

int16_t VekZHuffman::UncompressHuffman(VekZStorage* source, VekZStorage* destination, uint32_t kind,
                                       uint32_t version, uint8_t* byteOrder, uint32_t* versionOut,
                                       uint8_t fileHeader) {
  if (!source || !destination) return -1;
  const int32_t s0 = source->GetMarker();
  const int16_t status = HuffmanFindAndRestore(source, destination, kind, version, byteOrder, versionOut, fileHeader, s0);
  if (status != 0) source->SetMarker(s0, STORAGE_FROM_BEGIN);
  return status;
}

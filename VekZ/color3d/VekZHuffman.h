// Byte-oriented adaptive Huffman coder over storages, and the packer that stores its output
// as one session of the library's multi-purpose container file.
//
// Encoder and decoder start from the same two-leaf tree (end of stream, escape), bring in
// each byte value at its first occurrence through the escape code followed by the raw 8
// bits, and raise the weights after every byte; every `period` bytes all weights are halved
// and the tree rebuilt. Codes go most significant bit first, packed into bytes from the top;
// the last byte is padded with zero bits. No table travels with the data.
//
// Hostile streams: the decoder never grows the tree past its 515 nodes (an escape that
// brings a value already present is refused), never follows a period of 0 or less, and every
// session length, header length and payload is checked against what the source holds before
// anything is copied. One object serves one thread; the static operations are reentrant.
#pragma once

#include <cstdint>

#include "VekZBuffer.h"

class VekZStorage;

struct _VEKZHUFFMAN_NODE {
  uint32_t weight;   // a leaf's count; an internal node's children's sum
  int32_t parent;    // -1 for the root
  bool childIsLeaf;  // the node is a leaf: child holds its symbol
  int32_t child;     // first child (the second is at child + 1), or the leaf's symbol
};

class VekZHuffman {
 public:
  static constexpr int32_t HUFF_SYMBOL_END = 256;
  static constexpr int32_t HUFF_SYMBOL_ESCAPE = 257;
  static constexpr int32_t kSymbolCount = 258;
  static constexpr int32_t kNodeCount = 2 * kSymbolCount - 1;  // 515
  static constexpr int32_t kFileHeaderSize = 76;
  static constexpr int32_t kSessionHeaderSize = 20;
  static constexpr int32_t kReadAhead = 4096;
  static constexpr int32_t kCopyChunk = 32768;
  // Any session version, for UncompressHuffman.
  static constexpr uint32_t kAnyVersion = 0xFFFFFFFFu;

  VekZHuffman();
  // Gives a source's read-ahead back (its marker goes to the logical read position).
  virtual ~VekZHuffman();
  VekZHuffman(const VekZHuffman&) = delete;
  VekZHuffman& operator=(const VekZHuffman&) = delete;

  // The start tree: root 0 (weight 2), end of stream at 1 and escape at 2 (weight 1 each).
  void InitializeTree();
  // Attaches the destination of the bit writer; pending bits are dropped. 0.
  int16_t SetDstStorage(VekZStorage* storage);
  // Attaches a source (null detaches) after giving the previous one's read-ahead back. 0.
  int16_t SetSrcStorage(VekZStorage* storage);

  // Writes the code of the symbol (0..256); a byte value not in the tree goes as the escape
  // code and its 8 bits and is added. Weights are not changed. The last write's status; -1
  // for a symbol out of range or a code longer than 32 bits.
  int16_t EncodeSymbol(int32_t symbol);
  // Reads one symbol into *symbol (0..255, or 256 for the end of stream). -1 when the tree
  // has no code, the source ends or fails, or an escape brings a value already in the tree.
  int16_t DecodeSymbol(int32_t* symbol);
  // Raises the weights from the symbol's leaf to the root, keeping the sibling property.
  void UpdateTree(int32_t symbol);
  // Halves every leaf weight (rounding up) and rebuilds the internal nodes.
  void RebuildTree();
  void AddNewNode(int32_t symbol);
  void SwapNodes(int32_t i, int32_t j);

  // Appends the low count bits of code (most significant first), then writes whole bytes
  // while more than 8 bits are pending. The last write's status, 0 when none.
  int16_t OutputBits(uint32_t code, int32_t count);
  int16_t FlushBuffer();
  // As FlushBuffer, then the last 1..8 bits as one byte padded with zeros.
  int16_t FlushBufferAll();

  // Encodes the whole source (from its marker, which must stand at its start) into the
  // destination; the source's marker ends behind the last byte read. The frequency table is
  // never read. 0; -1 for a period of 0 or less, a source that ends early or fails, a code
  // longer than 32 bits; a failed write's status.
  int16_t Encode(VekZStorage& source, VekZStorage* destination, int32_t period, VekZBuffer<int32_t>* frequency);
  // Decodes until the end-of-stream code; the source's marker ends behind the last byte whose
  // bits were used and the source is detached. 0; -1 for a period of 0 or less or a stream
  // that ends early or is damaged; a failed write's status.
  int16_t Decode(VekZStorage& source, VekZStorage* destination, int32_t period, VekZBuffer<int32_t>* frequency);

  // 256 counts of the byte values of the storage (from its marker). 0, -1 when the table
  // cannot be had, or a failing read's status.
  static int16_t MakeFrequencyTable(VekZStorage& storage, VekZBuffer<int32_t>& table);
  // Writes the source (from its marker) as one session at the destination's marker, after the
  // 76-byte container file header when asked: compressed (mode 1, the period, the stream)
  // when forced or when it saves more than 4 bytes, else stored (mode 0). 0 or the failure.
  static int16_t CompressAdaptiveHuffman(VekZStorage* source, VekZStorage* destination, uint8_t force,
                                         int32_t period, uint32_t kind, uint32_t version, uint8_t fileHeader);
  // Finds the first session of the kind (and version, or kAnyVersion) from the source's
  // marker and writes its data at the destination's marker. With the file header *byteOrder
  // receives the writer's order (0 little-endian, 255 big-endian; the pointer may be null);
  // without it *byteOrder says it (required). *version (may be null) receives the session's
  // version. On success the source's marker stands behind the session; on failure it goes
  // back. 0, -1 or a failing storage's status.
  static int16_t UncompressHuffman(VekZStorage* source, VekZStorage* destination, uint32_t kind, uint32_t version,
                                   uint8_t* byteOrder, uint32_t* versionOut, uint8_t fileHeader);

  int32_t m_Leaf[kSymbolCount];
  int32_t m_NextFreeNode;
  _VEKZHUFFMAN_NODE m_Node[kNodeCount];
  VekZStorage* m_pDstStorage;

  // The decoder's read-ahead over its source: the logical read position and a window of up to
  // kReadAhead bytes at [m_WindowStart, m_WindowEnd).
  struct SrcReader {
    VekZStorage* m_pStorage = nullptr;
    int32_t m_Position = 0;
    VekZBuffer<uint8_t> m_Buffer;
    int32_t m_WindowStart = 0;
    int32_t m_WindowEnd = 0;
  };
  SrcReader m_SrcReader;
  uint32_t m_BitBuffer;
  int32_t m_BitCount;

 private:
  // The next source byte at the logical position: 0, -1 at the end or on a failing read.
  int16_t NextSourceByte(uint8_t* out);
  int16_t NextBit(uint32_t* bit);
  void GiveBackReadAhead();
  int16_t WriteTopByte();
};

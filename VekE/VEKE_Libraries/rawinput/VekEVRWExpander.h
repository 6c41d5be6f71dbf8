// VekEVRWExpander: turns one whole compressed VRW frame (Huffman-coded differences, one
// code and its difference bits per sample in raster order) into 16-bit samples.
//
// An expander decodes one frame: its bit readers are not reset between frames, so each
// frame takes a new expander. Not thread-safe; one thread uses one expander.
//
// The codes come from the maker note's compression table: symbol s (0..12) is the number
// of difference bits that follow its code. Three decoders of the same stream are offered:
// Decode2New (32-bit buffer, 16-bit look-up, tree walk as fallback; the one Expand uses),
// Decode2 (the table's tree, bit by bit) and Decode (the fixed default code, bit by bit).
// All three stop at the end of the data with -1 and never read past it.
#pragma once

#include <cstdint>
#include <memory>

#include "VekZBuffer.h"
#include "VekZTiffExifVelmor.h"

class VekEVRWExpander {
 public:
  // A node of the code tree: children for bit 0 and bit 1 (null where the bit ends a
  // code) and the symbols reached by those bits where the child is null (-1: no code).
  struct THuffmanTree {
    THuffmanTree* child[2];
    int32_t leaf[2];
  };
  // A right-aligned code and its length in bits.
  struct TCode {
    uint32_t code;
    int16_t length;
  };
  // One entry of the 16-bit look-up table: symbol, code length (0: no code starts with
  // these bits, -1: the code is longer than 16 bits) and the difference bits that follow
  // the code within the same 16 bits (0xFFFF when they do not fit).
  struct _VelmorHuffmanTableItem {
    int32_t symbol;
    int16_t length;
    uint16_t diffBits;
  };

  static constexpr int32_t kSymbols = 13;
  static constexpr int32_t kDefaultTreeNodes = 27;
  static constexpr int32_t kDefaultTreeRoot = 26;
  static constexpr int32_t kDefaultTreeNone = 27;

  // Builds the codes, the code tree and the look-up table from the table, and the default
  // tree. If the look-up table cannot be allocated, Decode2New falls back to the tree.
  // Look-up tables are shared: expanders of the same codes (the frames of one camera) take
  // the table the process built last for them, read-only.
  explicit VekEVRWExpander(VekZTiffExifVelmor::_VRW_RAW_COMPTABLE table);
  ~VekEVRWExpander();
  VekEVRWExpander(const VekEVRWExpander&) = delete;
  VekEVRWExpander& operator=(const VekEVRWExpander&) = delete;

  // Decodes a whole frame of width x height samples from data into out (caller-owned,
  // width x height values). 0 on success, 1 for invalid data (a symbol above 12 or a code
  // the table does not hold), -1 when the data ran short, the frame is odd in either
  // direction (the predictor works on pairs), the data cannot hold that many codes, or
  // the difference array could not be allocated. out is written only after a successful
  // decode.
  int32_t Expand(uint16_t* out, const VekZBuffer<uint8_t>& data, uint32_t width, uint32_t height);

  // The three decoders: width x height differences into m_pDiff (which the caller has
  // allocated). 0, 1 for invalid data, -1 at the end of the data.
  int32_t Decode2New(uint32_t width, uint32_t height);
  int32_t Decode2(uint32_t width, uint32_t height);
  int32_t Decode(uint32_t width, uint32_t height);

  // Rebuilds the samples from m_pDiff: the predictor of a sample is the one two columns to
  // the left, in the first two columns the one two rows above, in the first 2 x 2 corner
  // the initial value; sums wrap in 16 bits. 0.
  int32_t AddNeighbor(uint16_t* out, uint32_t width, uint32_t height, uint16_t initial);

  // The bit-serial reader: the next bit (0 after the end of the data, which sets the
  // error flag), and the next n bits most significant first (0 for n = 0 or above 16).
  uint32_t InputOneBit();
  uint32_t InputAnyBit(uint32_t n);

  static uint16_t SwapEndian(uint16_t value) { return static_cast<uint16_t>((value >> 8) | (value << 8)); }

  // Building steps, kept apart as the class offers them. SetHaffmanTable fills the table
  // InitFastHaffmanTable is building (outside that build it writes nothing: a built table
  // may be shared with other expanders).
  void MakeHuffmanTree(THuffmanTree* root, const TCode* codes, int32_t count);
  THuffmanTree* MakeBrankBranchOfTree();
  void InitializeHuffmanCodeTable();
  void InitFastHaffmanTable(THuffmanTree* root);
  void SetHaffmanTable(THuffmanTree* node, uint16_t prefix, uint16_t depth);
  void FreeTrees(THuffmanTree* node);

  // Points the decoders at data (not owned) and resets both bit readers; Expand does this
  // itself. For the stand-alone use of the decoders (tests, benchmarks).
  void SetData(const uint8_t* data, int32_t size);
  // The difference array the decoders write (not owned; Expand allocates its own).
  void SetDiff(int32_t* diff) { m_pDiff = diff; }
  bool HasError() const { return m_bError; }
  const TCode& GetCode(int32_t symbol) const { return m_Codes[symbol]; }
  // The 16-bit look-up table (65536 entries), or null.
  const _VelmorHuffmanTableItem* GetFastTable() const { return m_FastTable.get(); }

 private:
  void RefillBuffer();
  void ConsumeBits(int32_t n);
  static int32_t DifferenceOf(uint32_t bits, int32_t symbol);
  int32_t MinimumCodeLength() const;

  VekZTiffExifVelmor::_VRW_RAW_COMPTABLE m_Table;
  std::shared_ptr<_VelmorHuffmanTableItem[]> m_FastTable;
  _VelmorHuffmanTableItem* m_pBuilding = nullptr;  // the table SetHaffmanTable fills
  int32_t m_BytePos = 0;
  int32_t m_DataSize = 0;
  uint32_t m_BitBuffer = 0;
  int32_t m_BitCount = 0;
  bool m_bError = false;
  THuffmanTree m_Root = {{nullptr, nullptr}, {-1, -1}};
  TCode m_Codes[kSymbols] = {};
  int32_t m_DefaultTree[kDefaultTreeNodes][2] = {};
  int32_t m_PackedCodes[kSymbols] = {};
  int32_t m_DefaultRoot = kDefaultTreeRoot;
  int32_t m_SerialBytePos = 0;
  uint8_t m_SerialBit = 0;
  const uint8_t* m_pData = nullptr;
  int32_t* m_pDiff = nullptr;
};

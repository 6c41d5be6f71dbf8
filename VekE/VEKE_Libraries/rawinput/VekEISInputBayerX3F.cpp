/*
 * Opens an X3F raw file through Sigma's Exif class and delivers lines of three 16-bit samples a
 * pixel. OpenInternal takes the size, the model-dependent valid area, and the offset and format of
 * the raw data. For data formats 5, 6 and 11 OpenSequentialRead then decodes the whole image once
 * into m_Decoded, from which GetLineInternal copies; for other formats lines are read straight
 * from the storage. The decoding tables live just as long as the decoding, and a failed decode is
 * remembered. The remaining functions offer the embedded JPEG and the file type checks.
 */
#include "VekEISInputBayerX3F.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekERawInputChecks.h"
#include "VekERawPlaneMemory.h"
#include "VekZStorage.h"
#include "VekZString.h"
#include "VekZTiffExifSigma.h"

namespace x3finput {

// Cannot be mistaken for a real entry: those hold a code length of at most 16 in the bits from 27
// up, while this value has 31 there.
constexpr unsigned long kNoFastEntry = 0xFFFFFFFFul;

// Reads a storage forward in large chunks; Take fails (-4 by the caller's choice) once fewer
// bytes than asked are left.
class ChunkReader {
 public:
  // The storage is borrowed. Its marker runs ahead of the bytes handed out by Take, so nothing
  // else should read from or seek in it while a reader is in use.
  explicit ChunkReader(VekZStorage* storage) : m_Storage(storage) {}
  // Must succeed before the first Take, which copies from this buffer without testing it.
  bool Start() { return m_Chunk.Alloc(kChunk) != nullptr; }
  // n bytes (n <= 8) into out; the storage's status, or 1 when the storage ends first.
  int16_t Take(uint8_t* out, int32_t n) {
    if (m_End - m_Pos < n) {
      const int32_t left = m_End - m_Pos;
      // The few unread bytes move to the front so that a value lying across two chunks comes out
      // whole. With 3 bytes left, up to 65533 more are read behind them.
      std::memmove(m_Chunk.GetPtr(), m_Chunk.GetPtr() + m_Pos, static_cast<size_t>(left));
      m_Pos = 0;
      m_End = left;
      const int64_t remaining = int64_t{m_Storage->GetLength()} - m_Storage->GetMarker();
      // Asks for no more than the storage still holds. The end of the file thus shows up as too
      // few bytes, status 1, and not as a failed read.
      const int32_t want = static_cast<int32_t>(std::min<int64_t>(kChunk - left, std::max<int64_t>(remaining, 0)));
      if (want > 0) {
        const int16_t st = VekZStorageTools::ReadStorage(m_Storage, m_Chunk.GetPtr() + m_End, want);
        if (st != 0) return st;
        m_End += want;
      }
      if (m_End < n) return 1;
    }
    std::memcpy(out, m_Chunk.GetPtr() + m_Pos, static_cast<size_t>(n));
    m_Pos += n;
    return 0;
  }

 private:
  static constexpr int32_t kChunk = 1 << 16;
  VekZStorage* m_Storage;
  VekZBuffer<uint8_t> m_Chunk;
  int32_t m_Pos = 0;
  int32_t m_End = 0;
};

}  // namespace x3finput

VekEISInputBayerX3F::VekEISInputBayerX3F() {
  const VekZTiffExifSigma prototype;
  SetTiffExif(&prototype);
}

VekEISInputBayerX3F::~VekEISInputBayerX3F() = default;

VekEImageServerInput* VekEISInputBayerX3F::NewMySelf() const { return new (std::nothrow) VekEISInputBayerX3F(); }

int32_t VekEISInputBayerX3F::GetAspectType() const {
  if (m_ModelCode != 2) return 0;
  const VekEImageInfo* info = GetImageInfoPtr();
  const VekZTiffExif* exif = info ? info->GetConstTiffExif() : nullptr;
  if (!exif || exif->GetObjectType() != VekZTiffExif::OBJTYPE_SIGMA) return 0;
  const auto* sigma = static_cast<const VekZTiffExifSigma*>(exif);
  // The same size that gets its own fixed valid area in OpenInternal; the two places must agree.
  return sigma->GetRawImageWidth() == 2688 && sigma->GetRawImageHeight() == 896 ? 1 : 0;
}

int16_t VekEISInputBayerX3F::OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format,
                                          _VEKZRECT* imageRect, _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum,
                                          VekEImageInfo* info) {
  int16_t st = VekEISInputBayerBase::OpenInternal(storage, requested, format, nullptr, minimum, maximum, info);
  if (st != 0) return st;
  if (!info) return 0;
  const int32_t req = static_cast<int32_t>(requested);
  if (req != -2 && req != 16 && req != 48) return -1;
  // The output format is 48 whichever accepted format was requested, and GetLineInternal refuses
  // every other one.
  if (format) *format = _PIXEL_FORMAT(48);
  const VekZTiffExif* exif = info->GetConstTiffExif();
  if (!exif || exif->GetObjectType() != VekZTiffExif::OBJTYPE_SIGMA) return -1;
  const auto* sigma = static_cast<const VekZTiffExifSigma*>(exif);
  const int32_t W = sigma->GetRawImageWidth(), H = sigma->GetRawImageHeight();
  if (W <= 0 || H <= 0) return -1;
  if (imageRect) *imageRect = VekZRect(0, 0, W, H);
  m_RawWidth = W;
  m_RawHeight = H;
  m_ModelCode = sigma->m_ModelCode;

  const int64_t VW = sigma->GetValidRawWidth(), VH = sigma->GetValidRawHeight();
  VekZRect valid;
  // Places the file's valid size at a given corner. at(20, 18) with a valid size of 2640 x 1760
  // gives (20, 18, 2660, 1778). The sums are made in 64 bits and clamped, so sizes from a damaged
  // file cannot wrap around.
  const auto at = [&](int64_t left, int64_t top) {
    return VekZRect(static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(std::clamp<int64_t>(VW + left, INT32_MIN, INT32_MAX)),
                    static_cast<int32_t>(std::clamp<int64_t>(VH + top, INT32_MIN, INT32_MAX)));
  };
  // The corner depends on the model code. For code 2, the 2688 x 896 image has a fixed area of
  // 2640 x 880 samples, and the file's own valid size is not used.
  if (m_ModelCode == 2) {
    valid = (W == 2688 && H == 896) ? VekZRect(20, 10, 2660, 890) : at(20, 18);
  } else if (m_ModelCode >= 3) {
    valid = at(10, 13);
  } else if (m_ModelCode == 1) {
    valid = at(10, 9);
  } else {
    valid = at(0, 0);
  }
  // A valid area outside the image is cut to it; nothing left is (0, 0, 0, 0).
  const VekZRect image(0, 0, W, H);
  VekZRect cut(std::max(valid.left, image.left), std::max(valid.top, image.top), std::min(valid.right, image.right),
               std::min(valid.bottom, image.bottom));
  if (cut.left >= cut.right || cut.top >= cut.bottom) cut = VekZRect(0, 0, 0, 0);
  m_ValidRect = cut;

  {
    VekERawInfo raw;
    if (const VekERawInfo* existing = info->GetRawInfo()) raw = *existing;
    raw.m_bDevelopGainValid = 1;
    raw.m_DevelopGain = 1.0;
    double red = 1.0, blue = 1.0;
    // On failure both gains go back to 1.0, so that a getter that wrote just one of them leaves no
    // mixed pair.
    if (sigma->GetWhiteBalance(&red, &blue) != 0) red = blue = 1.0;
    raw.m_AsShotWB.m_bValid = 1;
    raw.m_AsShotWB.m_GainR = red;
    raw.m_AsShotWB.m_GainB = blue;
    raw.m_bBlackLevelValid = 1;
    for (uint16_t& level : raw.m_BlackLevel) level = 0;
    // The first matrix is replaced by a default one, not inherited, even when the image
    // information already had a raw record.
    raw.m_CM[0] = VekERawInfoCM();
    raw.m_CM[0].m_bValid = 1;
    if (info->SetRawInfo(&raw) != 0) return -1;
  }
  // Offset and format steer everything later: OpenSequentialRead chooses the decoder by the
  // format, and GetLineInternal reads from the offset when nothing was decoded.
  m_DataOffset = sigma->GetRawOffset();
  m_DataFormat = sigma->GetRawDataFormat();
  m_ColorAddress = 1;
  return 0;
}

int16_t VekEISInputBayerX3F::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  int16_t st = VekEISInputBayerBase::OpenSequentialRead(rect, progress);
  if (st != 0) return st;
  // A failed decode is not tried again: later opens answer -1 at once, after closing the base's
  // read that was just opened.
  if (m_DecodeFailed) {
    VekEISInputBayerBase::CloseSequentialRead();
    return -1;
  }
  // The decoded image outlives the sequential read, so a second open finds it and costs nothing.
  // Formats other than these three need no decoding.
  if (m_Decoded.GetPtr() || (m_DataFormat != 5 && m_DataFormat != 6 && m_DataFormat != 11)) return 0;
  st = DecodeHaffmanedRAW();
  if (st == 0) return 0;
  m_DecodeFailed = true;
  VekEISInputBayerBase::CloseSequentialRead();
  return st;
}

int16_t VekEISInputBayerX3F::DecodeHaffmanedRAW() {
  VekZStorage* storage = GetStorage();
  // Every way out passes through here. The working tables are released in any case, the image just
  // on failure, so a non-empty m_Decoded stands for a completely decoded image; GetLineInternal
  // relies on that.
  const auto finish = [&](int16_t status) {
    m_DeltaTable.Alloc(0);
    m_Tree.Alloc(0);
    m_FastTable.Alloc(0);
    m_CodeTable.Alloc(0);
    m_NextNode = nullptr;
    if (status != 0) m_Decoded.Alloc(0);
    return status;
  };
  if (!storage || m_DataOffset < 0) return finish(-1);
  int16_t st = VekZStorageTools::SeekStorageAt(storage, 0, static_cast<uint64_t>(m_DataOffset));
  if (st != 0) return finish(st);
  {
    // The data begin with the table of differences, 16-bit signed values with the low byte first:
    // the bytes FE FF make 0xFFFE, which is -2.
    uint8_t bytes[2 * kCodeCount];
    st = VekZStorageTools::ReadStorage(storage, bytes, sizeof bytes);
    if (st != 0) return finish(st);
    if (!m_DeltaTable.Alloc(kCodeCount)) return finish(-1);
    for (int32_t i = 0; i < kCodeCount; ++i)
      m_DeltaTable[i] = static_cast<short>(static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
  }
  if (m_DataFormat == 6 || m_DataFormat == 11) {
    {
      // One 32-bit code for each difference follows, low byte first, with the code's length in the
      // top five bits and its own bits in the lower 27. The index of a code is the symbol it
      // stands for.
      VekZBuffer<uint8_t> bytes;
      if (!bytes.Alloc(4 * kCodeCount)) return finish(-1);
      st = VekZStorageTools::ReadStorage(storage, bytes.GetPtr(), 4 * kCodeCount);
      if (st != 0) return finish(st);
      if (!m_CodeTable.Alloc(kCodeCount)) return finish(-1);
      const uint8_t* b = bytes.GetPtr();
      for (int32_t i = 0; i < kCodeCount; ++i)
        m_CodeTable[i] = static_cast<unsigned long>(b[4 * i]) | static_cast<unsigned long>(b[4 * i + 1]) << 8 |
                         static_cast<unsigned long>(b[4 * i + 2]) << 16 | static_cast<unsigned long>(b[4 * i + 3]) << 24;
    }
    if (!m_Tree.Alloc(kTreeNodes)) return finish(-1);
    std::memset(static_cast<void*>(m_Tree.GetPtr()), 0, sizeof(_VEKEISINPUTBAYERX3FDECODE) * kTreeNodes);
    _VEKEISINPUTBAYERX3FDECODE* root = m_Tree.GetPtr();
    if (m_Tree.GetCount() < 2) return finish(-2);
    // The root takes the first node without a symbol of its own, as codes have at least one bit.
    // Its branches start as length 1 with bit 0 and length 1 with bit 1.
    m_NextNode = root + 1;
    root->link0 = m_NextNode;
    st = MakeHaffmanTable(kCodeCount, 1u << 27 | 0u);
    if (st == 0) {
      // This link can be set only now: building the first branch moved m_NextNode past all of that
      // branch's nodes.
      root->link1 = m_NextNode;
      st = MakeHaffmanTable(kCodeCount, 1u << 27 | 1u);
    }
    m_CodeTable.Alloc(0);
    if (st != 0) return finish(st);
    // The table is a speed-up, not a requirement: if its memory is refused, the codes are decoded
    // through the tree alone. Entries that stay at the marker belong to codes longer than 16 bits.
    if (m_FastTable.Alloc(kFastEntries)) {
      std::fill(m_FastTable.GetPtr(), m_FastTable.GetPtr() + kFastEntries, x3finput::kNoFastEntry);
      if (!root->link0) return finish(-1);
      st = CheckHaffmanBranch(root->link0, 0, 1);
      if (st == 0) st = CheckHaffmanBranch(root->link1, 1, 1);
      if (st != 0) return finish(st);
    }
  }
  if (m_DataFormat == 5) st = DecodeDifferentialCompressedRaw();
  else if (m_DataFormat == 6 || m_DataFormat == 11) st = DecodeHaffmanCompressedRaw();
  else st = 0;
  return finish(st);
}

// Builds the subtree for one code prefix, depth first, taking nodes from the array in order. The
// prefix is packed like the file's codes: length 2 with bits 10 is 2 << 27 | 2. A prefix found in
// the code table becomes a leaf; any other is split into its two continuations.
int16_t VekEISInputBayerX3F::MakeHaffmanTable(int32_t count, uint32_t code) {
  _VEKEISINPUTBAYERX3FDECODE* node = m_NextNode;
  ++m_NextNode;
  // Tested before the node is written, since node may already point one past the array. The limit
  // also stops a damaged code table from growing the tree without end.
  if (m_NextNode > m_Tree.GetPtr() + m_Tree.GetCount()) return -3;
  for (int32_t i = 0; i < count; ++i) {
    // If a code occurs twice, the lower index wins. A leaf is known by its empty link0, which the
    // decoder tests.
    if (m_CodeTable[i] == code) {
      node->link0 = node->link1 = nullptr;
      node->symbol = i;
      return 0;
    }
  }
  const uint32_t length = code >> 27;
  // A prefix of 27 bits without a match becomes a leaf with symbol 0. This bounds the recursion,
  // because the packed form has no room for a 28th bit.
  if (length > 26) {
    node->link0 = node->link1 = nullptr;
    node->symbol = 0;
    return 0;
  }
  // Adds one bit to the prefix: 1 << 27 | 1 becomes 2 << 27 | 2, and child + 1 gives the sibling 2
  // << 27 | 3. The low bit of child is 0, so adding 1 cannot carry.
  const uint32_t child = (length + 1) << 27 | ((code & 0x07FFFFFFu) << 1 & 0x07FFFFFFu);
  node->link0 = m_NextNode;
  int16_t st = MakeHaffmanTable(count, child);
  if (st != 0) return st;
  node->link1 = m_NextNode;
  return MakeHaffmanTable(count, child + 1);
}

int16_t VekEISInputBayerX3F::CheckHaffmanBranch(const _VEKEISINPUTBAYERX3FDECODE* node, uint32_t prefix,
                                                int32_t depth) {
  if (!node) return -1;
  if (!node->link0) {
    if (depth <= 0) return -1;
    // A code of depth bits owns every 16-bit pattern that starts with it. Prefix 101 at depth 3
    // fills entries 5 << 13 = 40960 to 49151, each holding the length and the symbol.
    const uint32_t first = prefix << (16 - depth), last = (prefix + 1) << (16 - depth);
    const unsigned long entry = static_cast<unsigned long>(depth) << 27 | static_cast<unsigned long>(node->symbol);
    for (uint32_t i = first; i < last && i < static_cast<uint32_t>(kFastEntries); ++i) m_FastTable[static_cast<int32_t>(i)] = entry;
    return 0;
  }
  // An inner node at depth 16 leads to longer codes. Their patterns keep the marker, which sends
  // the decoder to the tree.
  if (depth >= 16) return 0;
  const int16_t st = CheckHaffmanBranch(node->link0, prefix * 2, depth + 1);
  if (st != 0) return st;
  return CheckHaffmanBranch(node->link1, prefix * 2 + 1, depth + 1);
}

int16_t VekEISInputBayerX3F::DecodeHaffmanCompressedRaw() {
  VekZStorage* storage = GetStorage();
  const int64_t W = m_RawWidth, H = m_RawHeight;
  // Every sample takes at least one bit: a file too short for the image is refused before the
  // image's memory is taken.
  const int64_t samples = W * H * 3;
  const int64_t left = int64_t{storage->GetLength()} - storage->GetMarker();
  if (samples > INT32_MAX || (samples + 7) / 8 > left) return -6;
  if (!m_Decoded.Alloc(static_cast<int32_t>(samples))) return -6;
  vekerawinput::AdviseLargePages(m_Decoded.GetPtr(), static_cast<size_t>(samples) * sizeof(unsigned short));
  unsigned short* out = m_Decoded.GetPtr();
  x3finput::ChunkReader reader(storage);
  if (!reader.Start()) return -6;
  // A row is made in a buffer that stays in the cache and then copied to the image in one go:
  // sample by sample, the image's fresh memory held up every code's decoding.
  VekZBuffer<unsigned short> rowBuffer;
  if (!rowBuffer.Alloc(static_cast<int32_t>(3 * W))) return -6;
  unsigned short* const row = rowBuffer.GetPtr();
  uint64_t acc = 0;
  const bool sd10 = m_ModelCode == 0 || m_ModelCode == 1;
  // b counts the unread bits, which are the lowest b bits of acc. The start value -1 makes the
  // first row miss the b == 0 case below, which would throw away a word of data.
  int32_t b = sd10 ? -1 : 0;
  const auto refill = [&]() -> int16_t {
    uint8_t w[4];
    const int16_t st = reader.Take(w, 4);
    if (st != 0) return st == 1 ? -4 : st;
    // The first byte of a word becomes its highest. The shift loses nothing, since a refill
    // happens with at most 32 unread bits in the 64-bit accumulator.
    acc = acc << 32 | (uint32_t{w[0]} << 24 | uint32_t{w[1]} << 16 | uint32_t{w[2]} << 8 | w[3]);
    b += 32;
    return 0;
  };
  const unsigned long* fast = m_FastTable.GetPtr();
  const _VEKEISINPUTBAYERX3FDECODE* root = m_Tree.GetPtr();
  const short* delta = m_DeltaTable.GetPtr();
  // The codes of up to kQuickBits bits again in a table small enough for the first-level cache
  // (the 16-bit table is too large to stay there): length << 11 | symbol, 0 for a longer code,
  // which the 16-bit table or the tree then decodes. A code of at most kQuickBits bits fills
  // the 2^(16 - length) entries of the 16-bit table that share its first kQuickBits bits.
  constexpr int32_t kQuickBits = 12;
  // A code of length 5 for symbol 37 is stored as 5 << 11 | 37 = 10277. Symbols must stay below
  // 2048 or they would run into the length. Without the 16-bit table all entries stay 0 and each
  // code is looked up in the tree.
  uint16_t quick[1 << kQuickBits] = {};
  if (fast) {
    for (uint32_t i = 0; i < (1u << kQuickBits); ++i) {
      const unsigned long entry = fast[i << (16 - kQuickBits)];
      const unsigned long length = entry >> 27;
      if (entry != x3finput::kNoFastEntry && length <= kQuickBits)
        quick[i] = static_cast<uint16_t>(length << 11 | (entry & (kCodeCount - 1)));
    }
  }
  for (int64_t y = 0; y < H; ++y) {
    // Rows start on a 32-bit word. For these models the rest of a begun word is dropped, and a row
    // that ended exactly on a word loses one whole further word: b = 45 becomes 32, while b = 32
    // becomes 0.
    if (sd10) {
      if (b > 32) {
        b = 32;
      } else if (b == 32) {
        b = 0;
      } else if (b == 0) {
        uint8_t w[4];
        const int16_t st = reader.Take(w, 4);
        if (st != 0) return st == 1 ? -4 : st;
      } else {
        b = 0;
      }
    } else {
      // For the other models just the rest of a begun word is dropped: b = 40 becomes 32 and b =
      // 10 becomes 0, while 32 and 0 stay.
      b = b > 31 ? 32 : 0;
    }
    // Prediction starts afresh in each row, for each of the three colours.
    int32_t pred[3] = {0, 0, 0};
    for (int64_t x = 0; x < W; ++x) {
      unsigned short* pixel = row + 3 * x;
      for (int k = 0; k < 3; ++k) {
        // After this at least 33 bits are at hand. The longest code has 27, so one test a sample
        // is enough, and the shifts by b - 12 and b - 16 below cannot be negative.
        if (b <= 32) {
          const int16_t st = refill();
          if (st != 0) return st;
        }
        int32_t symbol;
        const uint16_t q = quick[(acc >> (b - kQuickBits)) & ((1u << kQuickBits) - 1)];
        const unsigned long entry = q != 0 ? 0 : fast ? fast[(acc >> (b - 16)) & 0xFFFF] : x3finput::kNoFastEntry;
        if (q != 0) {
          b -= q >> 11;
          symbol = q & (kCodeCount - 1);
        } else if (entry != x3finput::kNoFastEntry) {
          b -= static_cast<int32_t>(entry >> 27);
          symbol = static_cast<int32_t>(entry & 0x07FFFFFFul);
        } else {
          // The lookups consumed nothing, so the walk begins at the root with the code's first bit
          // and takes one bit a step.
          const _VEKEISINPUTBAYERX3FDECODE* node = root;
          while (node->link0) {
            --b;
            node = (acc >> b & 1) ? node->link1 : node->link0;
          }
          symbol = node->symbol;
        }
        pred[k] += delta[symbol & (kCodeCount - 1)];
        // The running value may go below zero; only the stored sample is cut to 0. From 10, a
        // difference of -15 stores 0 but keeps -5, and a following +8 gives 3. Values outside
        // -65536..65535 are taken as damaged data.
        if (pred[k] >= 65536 || pred[k] < -65536) return -5;
        // The three colours come in the reverse of the output order: the first one decoded goes to
        // the pixel's last sample.
        pixel[2 - k] = static_cast<unsigned short>(pred[k] < 0 ? 0 : pred[k]);
      }
    }
    std::memcpy(out + 3 * y * W, row, static_cast<size_t>(6 * W));
  }
  return 0;
}

int16_t VekEISInputBayerX3F::DecodeDifferentialCompressedRaw() {
  VekZStorage* storage = GetStorage();
  const int64_t W = m_RawWidth, H = m_RawHeight;
  // Four bytes a pixel: a file too short for the image is refused before its memory is taken.
  const int64_t samples = W * H * 3;
  const int64_t left = int64_t{storage->GetLength()} - storage->GetMarker();
  if (samples > INT32_MAX || W * H * 4 > left) return -6;
  if (!m_Decoded.Alloc(static_cast<int32_t>(samples))) return -6;
  vekerawinput::AdviseLargePages(m_Decoded.GetPtr(), static_cast<size_t>(samples) * sizeof(unsigned short));
  unsigned short* out = m_Decoded.GetPtr();
  x3finput::ChunkReader reader(storage);
  if (!reader.Start()) return -6;
  const short* delta = m_DeltaTable.GetPtr();
  for (int64_t y = 0; y < H; ++y) {
    int32_t pred[3] = {0, 0, 0};
    for (int64_t x = 0; x < W; ++x) {
      uint8_t w[4];
      const int16_t st = reader.Take(w, 4);
      if (st != 0) return st == 1 ? -1 : st;
      // Each pixel is one word, low byte first, holding three 10-bit indices into the difference
      // table from the lowest bits up. 0x00300801 gives the indices 1, 2 and 3; the top two bits
      // are not used.
      const uint32_t word = uint32_t{w[0]} | uint32_t{w[1]} << 8 | uint32_t{w[2]} << 16 | uint32_t{w[3]} << 24;
      unsigned short* pixel = out + 3 * (y * W + x);
      for (int c = 0; c < 3; ++c) {
        pred[c] += delta[word >> (10 * c) & 0x3FF];
        if (pred[c] < -65536 || pred[c] > 65535) return -5;
        // Unlike in the other decoder, the colours are stored in the order in which they come.
        pixel[c] = static_cast<unsigned short>(pred[c] < 0 ? 0 : pred[c]);
      }
    }
  }
  return 0;
}

int16_t VekEISInputBayerX3F::GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format,
                                             const VekZRect& imageRect, const VekZRect& seqRect, const _VEKZPIXEL64&,
                                             const _VEKZPIXEL64&, int32_t line) {
  if (!dst || static_cast<int32_t>(format) != 48) return -2;
  const int64_t n = int64_t{seqRect.right} - seqRect.left;
  const int64_t c = int64_t{seqRect.left} - imageRect.left;
  const int64_t w = int64_t{imageRect.right} - imageRect.left;
  const int64_t h = int64_t{imageRect.bottom} - imageRect.top;
  if (n <= 0) return 0;
  if (c < 0 || c + n > w || line < 0 || line >= h) return -1;
  auto* out = static_cast<unsigned short*>(dst);
  const int64_t first = 3 * (int64_t{line} * w + c);
  if (m_Decoded.GetPtr()) {
    if (first + 3 * n > m_Decoded.GetCount()) return -1;
    std::memcpy(out, m_Decoded.GetPtr() + first, static_cast<size_t>(6 * n));
    return 0;
  }
  if (m_DataOffset < 0 || 6 * n > INT32_MAX) return -1;
  int16_t st = VekZStorageTools::SeekStorageAt(storage, static_cast<uint64_t>(m_DataOffset), static_cast<uint64_t>(2 * first));
  if (st == 0) st = VekZStorageTools::ReadStorage(storage, out, static_cast<int32_t>(6 * n));
  if (st != 0) return st;
  const auto* bytes = reinterpret_cast<const unsigned char*>(out);
  // Turns the low-byte-first samples into host order in place. Each sample is made from its own
  // two bytes, so no byte is overwritten before it is read.
  for (int64_t i = 0; i < 3 * n; ++i) out[i] = static_cast<unsigned short>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return 0;
}

VekZObjContainer<VekEImageServer> VekEISInputBayerX3F::CreateSubImageISInternal(VekZStorage* storage,
                                                                                const VekZTiffExif* container,
                                                                                _SUBIMAGE_KIND kind, int32_t n) {
  VekZObjContainer<VekEImageServer> result = VekEImageServerInputStorage::CreateSubImageISInternal(storage, container, kind, n);
  // The base's answer comes first; the file's own JPEG is a fallback for when the base finds
  // nothing.
  if (result.PeekContents() || !container || container->GetObjectType() != VekZTiffExif::OBJTYPE_SIGMA) return result;
  const uint32_t bits = static_cast<uint32_t>(kind);
  // One bit of the second mask must be set and none of the first: kind 0x100 goes on to the JPEG,
  // while 0x101 returns the empty result.
  if ((bits & 0x000F00F1u) || !(bits & 0x00F00700u)) return result;
  const int32_t offset = static_cast<const VekZTiffExifSigma*>(container)->GetJpegOffset();
  if (offset < 0) return result;
  const auto orientation = static_cast<_ORIENTATION>(VekZTiffExif::ConvOrientation(container->GetOrientation(0), 1));
  return HoldSubImageServer(CreateSubImageISFromJPEG(storage, orientation, offset, n));
}

VekZFileFormatChecker* VekEISInputBayerX3F::FukkatsuNewInstanceSelf() { return new (std::nothrow) VekEISInputBayerX3F(); }

VekZString VekEISInputBayerX3F::FukkatsuGetFileExtSelf() const { return VekZString("X3F"); }

uint8_t VekEISInputBayerX3F::FukkatsuPreCheckSelf(const unsigned char* bytes) {
  // The caller has to supply at least 232 bytes, the length given here for the check.
  return vekerawinput::PreCheckFirstBytes(bytes, 232, &VekZTiffExifSigma::PreCheckX3F);
}

uint8_t VekEISInputBayerX3F::FukkatsuCheckSelf(VekZStorage& storage, uint64_t& value) {
  return vekerawinput::CheckWholeFile<VekZTiffExifSigma>(storage, value, &VekZTiffExifSigma::IsValidX3F);
}

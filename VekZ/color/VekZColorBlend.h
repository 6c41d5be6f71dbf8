// The colour blend of a layer: how 32-bit pixels (bytes blue, green, red, alpha) of a source
// are combined with the pixels below them.
//
// Tables: m_lut[0..2] are the blue, green and red formula tables of 65536 bytes, entry
// d * 256 + s the result for destination value d and source value s (identical tables share
// one array); m_lut[3] is the alpha table, 256 unsigned 32-bit weights, 8388735 (2^23 + 127)
// meaning opaque. Ranges weight the formula per destination value; the trimming table maps
// pixels outside the trimming rectangle of the display kinds 8 and 9.
//
// The mode word: bits 0-7 the formula (SetTable), bit 11 the per-pixel path (formula 1 is
// skin whitening), bits 12-15 the kind 1 to 9, bit 16 the trimming rectangle.
//
// Threads: the set-up operations change the blend and take no lock. The pixel operations
// (Blend, BlendWithAlpha, BlendZoom) change nothing and may run on several threads at once
// on a blend nobody sets up meanwhile; kind 5 draws from the C library's rand.
//
// A table that was never built or could not be had makes the pixel operations leave the
// pixels they would need it for unchanged.
#pragma once

#include <cstdint>

#include "VekZTypes.h"

class VekZFileFormat;

// A byte table that owns its storage, borrows another's bytes (which must outlive it), or is
// empty (no data, length 0).
class VekZLookUpTable {
 public:
  VekZLookUpTable() = default;
  VekZLookUpTable(const VekZLookUpTable& other) { Copy(other); }
  virtual ~VekZLookUpTable() { DeleteTable(); }
  VekZLookUpTable& operator=(const VekZLookUpTable& other) {
    Copy(other);
    return *this;
  }

  // n owned bytes, value 0 when newly allocated; an owned table of n bytes is kept as it is.
  // 1; 0 for n = 0 or without memory (the table is then empty).
  int32_t Init(uint32_t n);
  // Always frees and allocates n bytes (zeroed). 1; 0 for n = 0 or without memory (empty).
  int32_t CreateTable(uint32_t n);
  // Borrows the other table's bytes and length. 1; 0 when the other is empty (this one is
  // then left empty too).
  int32_t Handle(const VekZLookUpTable& other);
  // Borrows an outside array of n bytes. 1; 0 for a null array or n = 0 (left empty).
  int32_t Handle(unsigned char* bytes, uint32_t n);
  // Other empty: this becomes empty; else an owned copy (the own storage is reused when it
  // has the same length). Without memory this becomes empty.
  void Copy(const VekZLookUpTable& other);
  // Frees the own storage and empties the table. 1.
  int32_t End() {
    DeleteTable();
    return 1;
  }
  void DeleteTable();
  // Equal when both have data, the same length and the same bytes.
  bool Equal(const VekZLookUpTable& other) const;
  bool operator==(const VekZLookUpTable& other) const { return Equal(other); }
  bool operator!=(const VekZLookUpTable& other) const { return !Equal(other); }

  explicit operator unsigned char*() { return m_data; }
  explicit operator const unsigned char*() const { return m_data; }
  explicit operator void*() { return m_data; }

  unsigned char* GetData() const { return m_data; }
  uint32_t GetLength() const { return m_length; }
  bool IsOwner() const { return m_ownBuffer != nullptr; }
  // Whether this table borrows the bytes of other (both non-empty).
  bool Borrows(const VekZLookUpTable& other) const {
    return m_data && !m_ownBuffer && m_data == other.m_data;
  }

 private:
  unsigned char* m_ownBuffer = nullptr;
  unsigned char* m_data = nullptr;
  uint32_t m_length = 0;
};

class VekZColorBlend {
 public:
  enum : uint32_t {
    kNoBlend = 0x800,          // per-pixel path: no tables
    kTrimming = 0x10000,       // kinds 8 and 9: the trimming rectangle applies
    kAlphaFull = 8388735u,     // weight of an opaque source, 2^23 + 127
    kAlphaStep = 32897u,       // weight of one alpha step
    kSessionSize = 1540,       // the stored form: mode word and six 256-byte ranges
  };

  // Empty tables, mode 0x1000 (a bare kind-1 blend: nothing is built for it), the key
  // defaults under which no key matches.
  VekZColorBlend();
  // The same with another mode word (stored only; nothing is built).
  explicit VekZColorBlend(uint32_t mode);
  VekZColorBlend(const VekZColorBlend& other) : VekZColorBlend() { Copy(other); }
  VekZColorBlend& operator=(const VekZColorBlend& other) {
    if (this != &other) Copy(other);
    return *this;
  }
  ~VekZColorBlend() = default;

  // ---- set-up ----
  // Builds the tables for a mode: one formula table shared by the three channels, ranges of
  // 255, the default alpha table when there is none; the skin whiteness becomes 0. The mode
  // 0x1000 exactly is only stored. 1.
  int32_t Init(uint32_t mode);
  // Per-channel tables weighted by destination ranges (256-byte arrays or null; source
  // ranges are kept but not used by the formulas). 1; 0 for a mode with bit 11 (the mode
  // is stored, nothing else changes).
  int32_t InitIndividualRange(uint32_t mode, const unsigned char* srcB, const unsigned char* srcG,
                              const unsigned char* srcR, const unsigned char* dstB, const unsigned char* dstG,
                              const unsigned char* dstR);
  // Weight of alpha i = floor(i * opacity / 255) * 32897. 1 (0 without memory).
  int32_t InitAlphaLUT(uint8_t opacity);
  // Kind 0: as above with value as opacity; kind 1: value * 32897 above the threshold, 0 up
  // to it; other kinds leave the weights as they are. 1 (0 without memory).
  int32_t InitAlphaLUT(int32_t kind, int32_t threshold, int32_t value);
  // The alpha table becomes a copy of a table of 256 32-bit weights (1024 bytes), each
  // clamped to 8388735 so that no blend product passes 2^32. 1; 0 for null or a shorter table.
  int32_t InitAlphaLUT(const VekZLookUpTable* table);
  // Copies a table into m_lut[index], then shares equal channel tables. 1; 0 for an index
  // above 3 or a null table.
  int32_t SetLUT(const VekZLookUpTable* table, uint32_t index);
  void SetTrimmingLUT(const VekZLookUpTable* table);
  const VekZLookUpTable* GetLUT(uint32_t index) const { return index < 4 ? &m_lut[index] : nullptr; }
  VekZLookUpTable* GetLUTForModify(uint32_t index) { return index < 4 ? &m_lut[index] : nullptr; }
  const VekZLookUpTable* GetSrcRangeTable(uint32_t index) const { return index < 3 ? &m_srcRange[index] : nullptr; }
  const VekZLookUpTable* GetDstRangeTable(uint32_t index) const { return index < 3 ? &m_dstRange[index] : nullptr; }
  // The range bytes of colour channel 0..2; null for other channels or an empty range.
  const unsigned char* GetSrcRange(int32_t channel) const;
  const unsigned char* GetDstRange(int32_t channel) const;
  // The formula table bytes of channel 0..2, else null; the alpha weights or null.
  const unsigned char* GetTable(int32_t channel) const {
    return channel >= 0 && channel < 3 ? m_lut[channel].GetData() : nullptr;
  }
  const uint32_t* GetAlphaLUT() const;
  // Stores the mode word only. 1.
  int32_t SetMode(uint32_t mode) {
    m_mode = mode;
    return 1;
  }
  uint32_t GetMode() const { return m_mode; }
  // When the strength differs from the current one: stores it and rebuilds the skin maps. 0.
  int32_t SetSkinWhiteness(int32_t strength);
  // The strength; 0 when never set.
  int32_t GetSkinWhiteness() const { return m_skinWhiteness == kSkinUnset ? 0 : m_skinWhiteness; }
  // Shares equal channel tables: a later table equal to an earlier one borrows its bytes.
  void TableOptimize();
  // Frees the four m_lut tables. 1.
  int32_t End();
  // Init with the other's mode, then its tables (sharing kept), skin settings, keys,
  // trimming, the further flag and the mid pixel; the ranges stay as Init made them.
  void Copy(const VekZColorBlend& other);
  // The stored form in the container's current session: the mode word in the writer's byte
  // order, then source and destination ranges of blue, green, red (an empty range as 256
  // bytes of 255). WriteTo: 0 or the container's status.
  int16_t WriteTo(VekZFileFormat* file) const;
  // Reads the 1540 bytes and runs InitIndividualRange. 0; -1 when the read fails or comes up
  // short, or the mode has bit 11: the blend is then left as it was.
  int16_t ReadFrom(VekZFileFormat* file);

  // Fills a 65536-byte table for the mode's formula (nothing for bit 11 or a null table):
  // entry d * 256 + s = clamp((e * o + (255 - e) * d) / 255), e = dstRange[d] or 255.
  static void SetTable(unsigned char* table, uint32_t mode, const unsigned char* srcRange,
                       const unsigned char* dstRange);
  // The formula's result o for destination d and source s, clamped to 0..255.
  static int32_t Operate(uint32_t formula, int32_t d, int32_t s);
  // Saturation and value maps of skin whitening (256 entries each).
  static void MakeUpTblS(int32_t* table, int32_t base, int32_t strength);
  static void MakeUpTblV(int32_t* table, int32_t base, int32_t parameter, int32_t offset);

  // ---- pixel operations (const; see the header comment for threads) ----
  // One pixel: the new destination.
  _VEKZPIXEL32 Blend(_VEKZPIXEL32 src, _VEKZPIXEL32 dst) const;
  // A run over the destination row; x and y place it for the trimming rectangle. 1; 0 for a
  // null row, a kind other than 1 to 9, or kind 8 with trimming whose inside pixels also go
  // through the trimming table.
  int32_t Blend(const _VEKZPIXEL32* src, _VEKZPIXEL32* dst, int32_t count, int32_t x, int32_t y) const;
  // Over compositing for the modes 0x1001 and 0x1002 (the run Blend for any other mode). 1;
  // 0 for a null row.
  int32_t BlendWithAlpha(const _VEKZPIXEL32* src, _VEKZPIXEL32* dst, int32_t count) const;
  // Output pixel i takes source pixel a * (c + i) / b (kinds 8 and 9). 1; 0 for another
  // kind, bit 11, a null row or b <= 0.
  int32_t BlendZoom(const _VEKZPIXEL32* src, _VEKZPIXEL32* dst, int32_t count, int32_t a, int32_t b, int32_t c,
                    int32_t x, int32_t y) const;
  bool CanBlendZoom() const;
  bool CanBlendWithAlpha() const { return m_mode == 0x1001 || m_mode == 0x1002; }

  // Source over destination for one pixel, exact: colour weighted by both alphas, alpha
  // sa + da - sa * da / 255 (the tiled buffer's own transfer mode).
  static void ComposeOver(const _VEKZPIXEL32& src, _VEKZPIXEL32& dst);
  // ComposeOver over a row of count pixels (none for count <= 0), pixel for pixel the same
  // result, eight or four pixels a step where the destination is opaque (VekZColorBlendRow.cpp).
  // Whether any destination byte changed. The rows may not overlap unless they are one row.
  static bool ComposeOverRow(const _VEKZPIXEL32* src, _VEKZPIXEL32* dst, int64_t count);

  static constexpr int32_t kSkinUnset = INT32_MIN;

  VekZLookUpTable m_lut[4];          // blue, green, red formula tables; [3] the alpha weights
  VekZLookUpTable m_srcRange[3];     // blue, green, red
  VekZLookUpTable m_dstRange[3];
  uint32_t m_mode;
  VekZLookUpTable m_trimmingLUT;     // 256 bytes for pixels outside m_trimRect
  int32_t m_skinWhiteness;
  int32_t m_skinSTable[256];
  int32_t m_skinVTable[256];
  uint8_t m_keyThreshold[3];         // B, G, R
  _VEKZPIXEL32 m_keyColorA;
  _VEKZPIXEL32 m_keyColorB;
  uint8_t m_keyLevel;
  uint8_t m_extraInvert;
  uint8_t m_key1Enabled;
  uint8_t m_key2Enabled;
  uint8_t m_key1Any;
  uint8_t m_key2Any;
  uint8_t m_range2Enabled;
  uint8_t m_range2Low[3];
  uint8_t m_range2High[3];
  _VEKZPIXEL32 m_keyColorC;
  int32_t m_trimRect[4];             // left, top, right, bottom (right, bottom exclusive)
  // Held at their construction values; Copy takes the flag and the mid pixel along.
  bool m_furtherFlag;
  _VEKZPIXEL32 m_midPixel;
  int32_t m_furtherValues[2];

 private:
  void RebuildSkinTables();
  // Kinds 1 to 4, 6 and 7 for one pixel; the tables are present.
  _VEKZPIXEL32 BlendByTables(uint32_t kind, _VEKZPIXEL32 s, _VEKZPIXEL32 d) const;
  _VEKZPIXEL32 SkinWhiten(_VEKZPIXEL32 d) const;
  _VEKZPIXEL32 DisplayCopy(_VEKZPIXEL32 s) const;
  bool HasTables() const;
  bool Trimmed() const;
  // One pixel of kinds 8 and 9 under trimming; false when kind 8 sends the inside through
  // the trimming table.
  bool TrimPixel(uint32_t kind, const _VEKZPIXEL32& s, _VEKZPIXEL32& d, int32_t x, int32_t y) const;
};

// The blend of 32-bit pixels: a mode word, per-channel blend tables of 65536 bytes (entry
// destination * 256 + source), an alpha look-up table of 256 opacities (8388735 = full)
// and per-channel source and destination ranges. This is the least form behind the colour
// subsystem's interface, kept here until that folder provides it: the set-up of tables
// (Init, InitIndividualRange, SetTable, InitAlphaLUT) is whole; BlendWithAlpha, which the
// blending line-access mode uses, composes each source pixel over its destination pixel
// (source over).
#pragma once

#include <cstdint>

#include "VekZTypes.h"

// A byte table that owns its storage or borrows another's.
class VekZLookUpTable {
 public:
  VekZLookUpTable() = default;
  virtual ~VekZLookUpTable() { End(); }
  VekZLookUpTable(const VekZLookUpTable&) = delete;
  VekZLookUpTable& operator=(const VekZLookUpTable&) = delete;

  // n owned bytes (kept when an owned buffer of n bytes exists; contents not set). False
  // without memory (the table is then empty).
  bool Init(uint32_t n);
  // Borrows other's bytes (the other must outlive this table).
  void Handle(const VekZLookUpTable& other);
  // An owned copy of other's bytes. False without memory.
  bool Copy(const VekZLookUpTable& other);
  void End();

  unsigned char* GetData() const { return m_data; }
  uint32_t GetLength() const { return m_length; }
  bool IsOwner() const { return m_ownBuffer != nullptr; }

 private:
  unsigned char* m_ownBuffer = nullptr;
  unsigned char* m_data = nullptr;
  uint32_t m_length = 0;
};

class VekZColorBlend {
 public:
  enum : uint32_t { kNoBlend = 0x800, kAlphaFull = 8388735u, kAlphaStep = 32897u };

  explicit VekZColorBlend(uint32_t mode = 0) : m_Mode(mode) {}
  virtual ~VekZColorBlend() = default;
  VekZColorBlend(const VekZColorBlend&) = delete;
  VekZColorBlend& operator=(const VekZColorBlend&) = delete;

  // Stores the mode; for 0x1000 nothing else. Otherwise one blue table (green and red
  // borrow it) filled for the mode, source ranges of 255, and the default alpha table when
  // there is none. False without memory.
  bool Init(uint32_t mode);
  // Keeps the six ranges (256 bytes each, may be null) and builds each colour's table from
  // them. False for a mode with bit 0x800 or without memory.
  bool InitIndividualRange(uint32_t mode, const unsigned char* srcB, const unsigned char* srcG,
                           const unsigned char* srcR, const unsigned char* dstB, const unsigned char* dstG,
                           const unsigned char* dstR);
  // A[i] = 32897 * floor(i * opacity / 255).
  bool InitAlphaLUT(uint8_t opacity);
  // Kind 0: as the one-byte form with value; kind 1: 32897 * value above the threshold, 0
  // up to it; other kinds change nothing.
  bool InitAlphaLUT(int32_t kind, int32_t threshold, int32_t value);
  // A copy of a 256-entry table of 32-bit opacities (1024 bytes); false without one.
  bool InitAlphaLUT(const VekZLookUpTable* table);
  // Frees the channel tables and the alpha table. True.
  bool End();
  // Fills a 65536-entry table for the mode (nothing for bit 0x800): entry d * 256 + s =
  // (e * op(d, s) + (255 - e) * d) / 255, e the destination range's entry d (255 without).
  static void SetTable(unsigned char* table, uint32_t mode, const unsigned char* srcRange, const unsigned char* dstRange);
  // The blend operation of a mode's low byte on destination d and source s, 0..255.
  static int32_t Operate(uint32_t op, int32_t d, int32_t s);

  // Source range / destination range of colour channel 0..2; null for others or none.
  const unsigned char* GetSrcRange(int32_t channel) const;
  const unsigned char* GetDstRange(int32_t channel) const;
  const unsigned char* GetTable(int32_t channel) const { return channel >= 0 && channel < 3 ? m_lut[channel].GetData() : nullptr; }
  const uint32_t* GetAlphaLUT() const { return reinterpret_cast<const uint32_t*>(m_lut[3].GetData()); }
  uint32_t GetMode() const { return m_Mode; }

  // Blends count source pixels into the destination in place (source over). 1; 0 when a
  // pointer is null.
  int32_t BlendWithAlpha(const _VEKZPIXEL32* src, _VEKZPIXEL32* dst, int32_t count) const;

  // Source over destination for one pixel: colour weighted by both alphas, alpha
  // sa + da - sa * da / 255, divided exactly.
  static void ComposeOver(const _VEKZPIXEL32& src, _VEKZPIXEL32& dst);

  uint32_t m_Mode;

 protected:
  VekZLookUpTable m_lut[4];        // blue, green, red tables; [3] the alpha table (256 x 32 bit)
  VekZLookUpTable m_srcRange[3];   // blue, green, red
  VekZLookUpTable m_dstRange[3];
};

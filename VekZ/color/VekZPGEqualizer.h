// VekZPGEqualizer: selective hue, saturation and value equalisation of 8-bit pixels. Each of
// the three quantities passes through an 8-bit tone cell chosen by where the pixel lies in
// the colour space, blended bilinearly between neighbouring cells: hue by saturation and
// value, saturation by hue and value, value by hue and saturation.
//
// Configuration (the three Set calls or a configuration text) accumulates: a cell keeps the
// strongest exponent on each side of 1 and the lowest pivot level it was ever given. The
// owner configures before converting; conversions are const and may run on several threads.
#pragma once

#include <cstdint>

#include "VekZTblConvert.h"
#include "VekZTypes.h"

class VekZStorage;

class VekZPGEqualizer {
 public:
  // One tone cell: its table (none for the identity), the two exponents and the pivot level
  // it was built from, and whether it is the identity.
  struct Cell {
    VekZTblConvert m_Tbl;
    double m_Gamma1 = 1.0;
    double m_Gamma2 = 1.0;
    uint8_t m_Level = 127;
    bool m_bIdentity = true;
    // The 256 entries the cell looks up: its table, or the identity's.
    const uint8_t* m_pLut = s_IdentityLut;
  };
  static const uint8_t s_IdentityLut[256];

  // Every cell the identity, all three flags set.
  VekZPGEqualizer();
  VekZPGEqualizer(const VekZPGEqualizer&) = delete;
  VekZPGEqualizer& operator=(const VekZPGEqualizer&) = delete;

  // Rows first .. last (hue: 0 to 15, saturation and value: 0 to 31; others are not
  // written), exponents and levels at cell 0 and cell 15 interpolated along the row, raised
  // to strength / 255 (strength 0: nothing). Negative or non-finite exponents write
  // nothing. 0.
  int16_t SetHconfiguration(int32_t first, int32_t last, double a0, double a15, double b0, double b15, int32_t l0,
                            int32_t l15, uint16_t strength);
  int16_t SetSconfiguration(int32_t first, int32_t last, double a0, double a15, double b0, double b15, int32_t l0,
                            int32_t l15, uint16_t strength);
  int16_t SetVconfiguration(int32_t first, int32_t last, double a0, double a15, double b0, double b15, int32_t l0,
                            int32_t l15, uint16_t strength);

  // The configuration text ("[HTBL]", "[STBL]", "[VTBL]" sections of table lines, "[END]"):
  // 0; -10004 when the file cannot be opened; -10005 when a table line was bad (the good
  // lines are applied). Strength 0 opens nothing. Numbers are read in the C locale.
  int16_t ReadConfiguration(const char* path, uint16_t strength);
  // The same from a storage, from its marker to its end.
  int16_t ReadConfiguration(VekZStorage* storage, uint16_t strength);

  // Equalises 32-bit pixels in place; with a mask only pixels whose mask blue byte is
  // non-zero are rewritten. Alpha is never touched. 0.
  int16_t Convert(_VEKZPIXEL32* p, int32_t count, const _VEKZPIXEL32* mask) const;
  // Saturation and value only, whatever the flags.
  void ConvertSV(_VEKZPIXEL32* p, int32_t count, const _VEKZPIXEL32* mask) const;
  // One pixel, always through 8-bit HSV and back.
  _VEKZPIXEL24 Convert(const _VEKZPIXEL24& p) const;

  Cell m_HTbl[16][16];  // rows: saturation band, cells: value band
  Cell m_STbl[32][16];  // rows: hue band, cells: value band
  Cell m_VTbl[32][16];  // rows: hue band, cells: saturation band
  bool m_bHIdentity = true;
  bool m_bSIdentity = true;
  bool m_bVIdentity = true;

 private:
  int16_t Configure(Cell (*rows)[16], int32_t rowCount, bool* identity, int32_t first, int32_t last, double a0,
                    double a15, double b0, double b15, int32_t l0, int32_t l15, uint16_t strength);
  // H', S', V' of an 8-bit HSV triple for the kinds asked.
  void Equalise(int h, int s, int v, bool hue, bool sat, bool val, int* h2, int* s2, int* v2) const;
};

// VekZTblConvert: an 8-bit lookup table built from a gamma exponent, a contrast exponent
// and the pivot level of the contrast curve. No table stands for the identity.
// Not thread-safe while being set; reading a set table is.
#pragma once

#include <cstdint>

class VekZTblConvert {
 public:
  VekZTblConvert() = default;
  ~VekZTblConvert();
  VekZTblConvert(const VekZTblConvert&) = delete;
  VekZTblConvert& operator=(const VekZTblConvert&) = delete;

  // Builds the table: `gamma2` bends the levels towards `level` (above 1) or away from it,
  // then `gamma` is applied to the result as (v / 255)^gamma x 255. 0 and 255 keep their
  // values, and so does `level` when only the contrast curve applies. An exponent within
  // 1e-10 of 1 counts as 1; with both at 1, or when the result is the identity, the table
  // is dropped. Returns VEKZ_OK, or -1 (VEKZ_ERR_NO_MEMORY) when the table cannot be had
  // (the conversion is then the identity).
  int16_t SetGammaConvert(double gamma, double gamma2, unsigned char level);

  // The converted value; the value itself without a table.
  unsigned char Convert(unsigned char v) const { return m_pTable ? m_pTable[v] : v; }
  // The 256 entries, or null for the identity.
  const unsigned char* GetTable() const { return m_pTable; }

 private:
  unsigned char* m_pTable = nullptr;  // 256 bytes, owned
};

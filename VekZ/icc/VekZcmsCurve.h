// The 'curv' tag (no entry: identity; one entry: a u8Fixed8 exponent; more: samples) and
// the plain 16-bit gamma table it expands into, with interpolation, inversion and chaining.
// One thread at a time.
#pragma once

#include <cstdint>

#include "VekZcmsElement.h"

class VekZcmsValueGamma {
 public:
  VekZcmsValueGamma();
  VekZcmsValueGamma(const VekZcmsValueGamma& other);
  virtual ~VekZcmsValueGamma();
  VekZcmsValueGamma& operator=(const VekZcmsValueGamma& other);

  // count zero samples; false (empty) for 0 or without memory.
  bool AllocGammaTbl(uint32_t count);
  bool SetValue(uint32_t index, uint16_t value);
  void ClearGammaTbl();
  void PurgeGammaTbl();
  // The identity: 0, 65535.
  bool BuildSimpleGamma();
  // count samples of floor((i / (count - 1))^gamma * 65535); gamma 0 gives zeros.
  bool BuildGamma(uint32_t count, double gamma);
  // 256 samples: first's forward value at 257 k, then second's reverse value of it.
  // False when either table is empty.
  bool Join(const VekZcmsValueGamma& first, const VekZcmsValueGamma& second);
  // Linear interpolation, nearest value; 0 for an empty table.
  uint16_t LinearInterpLUT16(uint16_t x) const;
  // Bisection for an input whose forward value is y (non-decreasing tables); 0 for an
  // empty table.
  uint16_t ReverseLinearInterpLUT16(uint16_t y) const;

  uint32_t m_count;
  uint16_t* m_pTable;
};

class VekZcmsElementCurve : public VekZcmsElement {
 public:
  // Null: 12 bytes with count 0. Otherwise taken only when size is exactly 12 + 2n for the
  // count n at byte 8; else the element stays empty.
  VekZcmsElementCurve(unsigned char* data = nullptr, uint32_t size = 0);

  // New zero entries (old ones are not kept); unchanged when memory cannot be had.
  void SetNum(uint32_t count);
  uint32_t GetNum() const { return m_num; }
  void Set(uint32_t index, uint16_t value);
  uint16_t Get(uint32_t index) const;
  uint16_t operator[](uint32_t index) const { return Get(index); }
  // The exponent of a one-entry curve; 0.0 without entries.
  double GetGammaValue() const;
  bool operator==(const VekZcmsElementCurve& other) const;
  // A new table for the caller to delete; null when it cannot be built.
  VekZcmsValueGamma* GetGammaTbl(uint32_t count) const;
  bool DumpTo(VekZString& str) const override;

  uint32_t m_num;
};

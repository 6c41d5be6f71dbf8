// The lut8Type ('mft1') and lut16Type ('mft2') tags: a 3x3 matrix, per-channel input
// tables, a CLUT of O x G^I entries and per-channel output tables, read in place. Table
// positions count entries from the first input-table entry (byte 48 of a lut8, 52 of a
// lut16). Every position is computed in 64 bits; an entry outside the tag answers 0.
// Nothing here evaluates the transform. One thread at a time.
#pragma once

#include <cstdint>

#include "VekZMatrix3.h"
#include "VekZcmsElement.h"

class VekZcmsElementLut : public VekZcmsElement {
 public:
  ~VekZcmsElementLut() override = default;

  bool DumpTo(VekZString& str) const override;
  // The whole tables as text (replaces the string). The walk stops where the tables leave
  // the tag's bytes.
  bool DumpDetail(VekZString& str) const override;

  virtual uint32_t InputChannel() const = 0;
  virtual uint32_t OutputChannel() const = 0;
  virtual uint32_t ClutNum() const = 0;
  // Matrix element; 0.0 without data or for row or column above 2.
  virtual double e(uint32_t row, uint32_t column) const = 0;
  virtual uint32_t InputEntry() const = 0;
  virtual uint32_t OutputEntry() const = 0;
  virtual uint32_t InputTableOf(uint32_t channel, uint32_t index) const = 0;
  // CLUT entry at grid point (a, b, c) for output channel d, scaled to 16 bits.
  virtual uint32_t CLUTof(uint32_t a, uint32_t b, uint32_t c, uint32_t d) const = 0;
  virtual uint32_t OutputTableOf(uint32_t channel, uint32_t index) const = 0;
  virtual uint32_t _InputChannel() const = 0;
  virtual uint32_t _OutputChannel() const = 0;
  virtual uint32_t _InputEntry() const = 0;
  virtual uint32_t _OutputEntry() const = 0;

  // m_inputElemCount = NI x I; m_clutElemCount = O x G^I (64 bits, kept at most 0xFFFFFFFF).
  void calcCounts();
  uint32_t _InputElemCount() const { return m_inputElemCount; }
  uint32_t _ClutElemCount() const { return m_clutElemCount; }
  // The table position ((a G + b) G + c) O + d after the input tables.
  uint64_t _ClutPoint(uint32_t a, uint32_t b, uint32_t c, uint32_t d) const;
  VekZMatrix3 e_matrix() const;

  uint32_t m_inputElemCount;
  uint32_t m_clutElemCount;

 protected:
  VekZcmsElementLut(uint32_t tableStart, uint32_t entryWidth);
  // The entry at a table position; 0 outside the bytes.
  uint32_t entryAt(uint64_t position) const;
  // Entries that lie inside the bytes.
  uint64_t entriesHeld() const;
  double matrixAt(uint32_t row, uint32_t column) const;

  uint64_t m_clutElemCount64;
  uint32_t m_tableStart;
  uint32_t m_entryWidth;
};

class VekZcmsElementLut8 : public VekZcmsElementLut {
 public:
  // Taken when size is above 50 bytes; otherwise the element stays empty.
  VekZcmsElementLut8(unsigned char* data, uint32_t size);

  unsigned char* data() const { return m_pData; }
  uint32_t InputChannel() const override { return m_pData ? _InputChannel() : 0; }
  uint32_t OutputChannel() const override { return m_pData ? _OutputChannel() : 0; }
  uint32_t ClutNum() const override { return m_pData ? _ClutNum() : 0; }
  double e(uint32_t row, uint32_t column) const override { return matrixAt(row, column); }
  uint32_t InputEntry() const override { return m_pData ? _InputEntry() : 0; }
  uint32_t OutputEntry() const override { return m_pData ? _OutputEntry() : 0; }
  uint32_t InputTableOf(uint32_t channel, uint32_t index) const override;
  uint32_t CLUTof(uint32_t a, uint32_t b, uint32_t c, uint32_t d) const override;
  uint32_t OutputTableOf(uint32_t channel, uint32_t index) const override;
  uint32_t _InputChannel() const override { return byte(8); }
  uint32_t _OutputChannel() const override { return byte(9); }
  uint32_t _ClutNum() const { return byte(10); }
  uint32_t _InputEntry() const override { return 256; }
  uint32_t _OutputEntry() const override { return 256; }
};

class VekZcmsElementLut16 : public VekZcmsElementLut {
 public:
  // Taken when size is above 53 bytes; otherwise the element stays empty.
  VekZcmsElementLut16(unsigned char* data, uint32_t size);

  unsigned char* data() const { return m_pData; }
  uint32_t InputChannel() const override { return m_pData ? _InputChannel() : 0; }
  uint32_t OutputChannel() const override { return m_pData ? _OutputChannel() : 0; }
  uint32_t ClutNum() const override { return byte(10); }
  double e(uint32_t row, uint32_t column) const override { return matrixAt(row, column); }
  uint32_t InputEntry() const override { return m_pData ? _InputEntry() : 0; }
  uint32_t OutputEntry() const override { return m_pData ? _OutputEntry() : 0; }
  uint32_t InputTableOf(uint32_t channel, uint32_t index) const override;
  uint32_t CLUTof(uint32_t a, uint32_t b, uint32_t c, uint32_t d) const override;
  uint32_t OutputTableOf(uint32_t channel, uint32_t index) const override;
  uint32_t _InputChannel() const override { return byte(8); }
  uint32_t _OutputChannel() const override { return byte(9); }
  uint32_t _InputEntry() const override { return word(48); }
  uint32_t _OutputEntry() const override { return word(50); }
};

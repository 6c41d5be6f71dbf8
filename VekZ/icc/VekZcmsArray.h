// The plain array tags 'ui08', 'ui16', 'ui32', 'sf32' and 'uf32': entries back to back from
// byte 8, big-endian. m_num is the number of whole entries the bytes hold. One thread at a
// time.
#pragma once

#include <cstdint>

#include "VekZcmsElement.h"

class VekZcmsElementUI8Array : public VekZcmsElement {
 public:
  // Taken when size is 8 or more; otherwise empty.
  VekZcmsElementUI8Array(unsigned char* data, uint32_t size);
  uint8_t Get(uint32_t index) const { return index < m_num ? m_pData[8 + index] : 0; }
  uint8_t operator[](uint32_t index) const { return Get(index); }
  bool DumpTo(VekZString& str) const override;
  uint32_t m_num;
};

class VekZcmsElementUI16Array : public VekZcmsElement {
 public:
  VekZcmsElementUI16Array();
  // Taken when size is 8 or more; otherwise empty.
  VekZcmsElementUI16Array(unsigned char* data, uint32_t size);
  uint16_t Get(uint32_t index) const;
  uint16_t operator[](uint32_t index) const { return Get(index); }
  bool Set(uint32_t index, uint16_t value);
  // Resizes, keeping the entries that fit; new entries are 0. Returns m_num (unchanged when
  // memory cannot be had).
  uint32_t SetNum(uint32_t count);
  // The constructor's rule on an existing element.
  void _attach(unsigned char* data, uint32_t size);
  bool DumpTo(VekZString& str) const override;
  uint32_t m_num;
};

class VekZcmsElementUI32Array : public VekZcmsElement {
 public:
  // Taken when size is 12 or more; otherwise empty.
  VekZcmsElementUI32Array(unsigned char* data, uint32_t size);
  uint32_t Get(uint32_t index) const { return index < m_num ? dword(8 + 4 * uint64_t{index}) : 0; }
  uint32_t operator[](uint32_t index) const { return Get(index); }
  bool DumpTo(VekZString& str) const override;
  uint32_t m_num;
};

class VekZcmsElementFixed16Array : public VekZcmsElement {
 public:
  bool DumpTo(VekZString& str) const override;
  virtual uint32_t GetNum() const = 0;
  virtual double Get(uint32_t index) const = 0;
  uint32_t m_num;

 protected:
  VekZcmsElementFixed16Array(unsigned char* data, uint32_t size);
  // The stored word of entry index; null outside.
  const unsigned char* wordAt(uint32_t index) const;
};

class VekZcmsElementS15Fixed16Array : public VekZcmsElementFixed16Array {
 public:
  VekZcmsElementS15Fixed16Array(unsigned char* data, uint32_t size) : VekZcmsElementFixed16Array(data, size) {}
  uint32_t GetNum() const override { return m_num; }
  double Get(uint32_t index) const override;
  // The position of the stored word; null outside or without data.
  unsigned char* ptr(uint32_t index) const { return const_cast<unsigned char*>(wordAt(index)); }
};

class VekZcmsElementU16Fixed16Array : public VekZcmsElementFixed16Array {
 public:
  VekZcmsElementU16Fixed16Array(unsigned char* data, uint32_t size) : VekZcmsElementFixed16Array(data, size) {}
  uint32_t GetNum() const override { return m_num; }
  double Get(uint32_t index) const override;
  unsigned char* ptr(uint32_t index) const { return const_cast<unsigned char*>(wordAt(index)); }
};

// The 'desc' element (textDescriptionType, editable and written back) and the read-only
// 'pseq' element (profileSequenceDescType). Each description structure of a sequence holds
// its manufacturer and model descriptions as whole 'desc' types (8-byte header included).
// Nothing is read outside the tag's bytes. One thread at a time.
#pragma once

#include <cstdint>

#include "VekZcmsElement.h"
#include "VekZcmsText.h"

class VekZcmsElementTxtDesc : public VekZcmsElement {
 public:
  // Taken when size is above 15 (m_description over byte 8); otherwise empty.
  VekZcmsElementTxtDesc(unsigned char* data, uint32_t size);
  ~VekZcmsElementTxtDesc() override;

  // 8 + the description's TotalBytes once its text was changed; else the tag's size.
  uint32_t GetSize() const override;
  bool DumpTo(VekZString& str) const override;
  bool WriteNativeData(unsigned char* dest, uint32_t capacity) const override;

  VekZcmsValueTextDescription m_description;
};

// One description structure: 0 manufacturer, 4 model, 8 attributes (high, low), 16
// technology, 20 the manufacturer's 'desc' type, then the model's. A description may be
// followed by up to 3 zero bytes that bring what follows to a 4-byte boundary of the tag (as
// lcms2 writes them); both forms are read.
class VekZcmsValueDescStruct {
 public:
  // Over the structure at data, of which limit bytes are readable; offsetInTag is its
  // position from the start of the tag.
  VekZcmsValueDescStruct(unsigned char* data, uint64_t limit, uint64_t offsetInTag = 0);
  ~VekZcmsValueDescStruct();
  VekZcmsValueDescStruct(const VekZcmsValueDescStruct&) = delete;
  VekZcmsValueDescStruct& operator=(const VekZcmsValueDescStruct&) = delete;

  bool IsValid() const { return m_pData && m_pMfgDesc && m_pModelDesc; }
  // The step to the next structure: 20 + both descriptions with their 8-byte headers; 0
  // when not valid.
  uint32_t TotalBytes() const;
  uint32_t MfgSig() const;
  uint32_t ModelSig() const;
  uint32_t AttribH() const;
  uint32_t AttribL() const;
  // All bits set when not valid.
  uint32_t TechSig() const;

  unsigned char* m_pData;
  VekZcmsValueTextDescription* m_pMfgDesc;
  VekZcmsValueTextDescription* m_pModelDesc;

 private:
  // A description over the 'desc' type at offset; null when there is none.
  VekZcmsValueTextDescription* descAt(uint64_t offset) const;
  bool isDescAt(uint64_t offset) const;
  // The offset of what follows a description ending at end: end itself, or the next 4-byte
  // boundary of the tag when the bytes up to it are zero and a 'desc' type lies at
  // boundary + probe (and not at end + probe).
  uint64_t next(uint64_t end, uint64_t probe) const;
  uint64_t m_limit;
  uint64_t m_offsetInTag;
  uint64_t m_modelOffset;
};

class VekZcmsValueProfileSequenceDesc {
 public:
  explicit VekZcmsValueProfileSequenceDesc(unsigned char* data = nullptr, uint32_t limit = 0);
  ~VekZcmsValueProfileSequenceDesc();
  VekZcmsValueProfileSequenceDesc(const VekZcmsValueProfileSequenceDesc&) = delete;
  VekZcmsValueProfileSequenceDesc& operator=(const VekZcmsValueProfileSequenceDesc&) = delete;

  // Makes the structures the bytes hold (stopping at the first one that is not whole);
  // the number made.
  uint32_t AttachData(unsigned char* data, uint32_t limit);
  bool IsValid() const { return m_pData && m_ppDescs; }
  // The structure count written in the tag.
  uint32_t getCount() const;
  uint32_t GetCount() const { return IsValid() ? getCount() : 0; }
  // Null when not valid or the structure was not made.
  VekZcmsValueDescStruct* GetDesc(uint32_t index) const;

  unsigned char* m_pData;
  VekZcmsValueDescStruct** m_ppDescs;

 private:
  void purge();
  uint32_t m_limit;
  uint32_t m_made;
};

class VekZcmsElementProfileSequenceDesc : public VekZcmsElement {
 public:
  // Taken when size is above 16; otherwise empty.
  VekZcmsElementProfileSequenceDesc(unsigned char* data, uint32_t size);
  ~VekZcmsElementProfileSequenceDesc() override;

  VekZcmsValueProfileSequenceDesc m_sequence;
};

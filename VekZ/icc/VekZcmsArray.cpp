/*
 * Reads, edits and prints arrays of fixed-width numbers that start at byte 8 of a tag's bytes. The
 * constructors take a large enough buffer and derive m_num from its size; the accessors then check
 * each index against m_num, so an outside index reads as 0. The dumps build their text while a
 * VekZcmsStCLocale object is in scope, then pass it to Finish.
 */
#include "VekZcmsArray.h"

#include <cstring>
#include <new>
#include <string>

#include "VekZEndian.h"
#include "VekZString.h"
#include "VekZcmsDump.h"
#include "VekZcmsValue.h"

namespace {
// The qualified call picks the base class version. A plain e.DumpTo would dispatch to the derived
// dump, which calls Finish again without end.
void Finish(const VekZcmsElement& e, const std::string& body, VekZString& str) {
  str = body.c_str();
  e.VekZcmsElement::DumpTo(str);
}
}  // namespace

VekZcmsElementUI8Array::VekZcmsElementUI8Array(unsigned char* data, uint32_t size) : m_num(0) {
  if (data && size >= 8) {
    take(data, size);
    m_num = size - 8;
  }
}

bool VekZcmsElementUI8Array::DumpTo(VekZString& str) const {
  std::string body;
  {
    VekZcmsStCLocale c;
    VekZcmsAppendf(body, "%d elems", static_cast<int>(m_num));
    for (uint32_t i = 0; i < m_num; ++i) {
      if (i % 16 == 0) VekZcmsAppendf(body, "\r\n%08lX :", static_cast<unsigned long>(i));
      VekZcmsAppendf(body, " %02X", Get(i));
    }
  }
  Finish(*this, body, str);
  return true;
}

VekZcmsElementUI16Array::VekZcmsElementUI16Array() : m_num(0) {}

VekZcmsElementUI16Array::VekZcmsElementUI16Array(unsigned char* data, uint32_t size) : m_num(0) {
  _attach(data, size);
}

// Clearing m_num first makes a refused buffer read as empty. An odd last byte is not counted: size
// 13 gives (13 - 8) / 2 = 2 entries.
void VekZcmsElementUI16Array::_attach(unsigned char* data, uint32_t size) {
  m_num = 0;
  if (data && size >= 8) {
    take(data, size);
    m_num = (size - 8) / 2;
  }
}

uint16_t VekZcmsElementUI16Array::Get(uint32_t index) const {
  // Widened to 64 bits so that doubling a large index cannot wrap.
  return index < m_num ? word(8 + 2 * uint64_t{index}) : 0;
}

bool VekZcmsElementUI16Array::Set(uint32_t index, uint16_t value) {
  if (index >= m_num) return false;
  VekZEndianBig::Set(m_pData + 8 + 2 * uint64_t{index}, value);
  return true;
}

uint32_t VekZcmsElementUI16Array::SetNum(uint32_t count) {
  if (count == m_num) return m_num;
  uint64_t size = 8 + 2 * uint64_t{count};
  if (size > 0x7FFFFFFFu) return m_num;
  // Allocated before the old buffer is detached, so a failure leaves the element as it was. The
  // zero fill supplies the new entries: growing 3 entries to 5 copies 14 bytes into 18 and leaves
  // the last 4 at 0.
  auto* fresh = new (std::nothrow) unsigned char[size]();
  if (!fresh) return m_num;
  if (m_pData) {
    uint32_t oldSize = 0;
    // Detach hands the old buffer over, so it is deleted here after the copy. Its first 8 bytes
    // bring the signature along; only an element without data needs one written.
    unsigned char* old = Detach(&oldSize);
    memcpy(fresh, old, size < oldSize ? size : oldSize);
    delete[] old;
  } else {
    VekZEndianBig::Set(fresh, VekZcmsSig('u', 'i', '1', '6'));
  }
  take(fresh, static_cast<uint32_t>(size));
  m_num = count;
  return m_num;
}

bool VekZcmsElementUI16Array::DumpTo(VekZString& str) const {
  std::string body;
  {
    VekZcmsStCLocale c;
    VekZcmsAppendf(body, "%d elems", static_cast<int>(m_num));
    for (uint32_t i = 0; i < m_num; ++i) {
      if (i % 4 == 0) body += "\r\n";
      VekZcmsAppendf(body, "%3d:%04X ", static_cast<int>(i), Get(i));
    }
  }
  Finish(*this, body, str);
  return true;
}

VekZcmsElementUI32Array::VekZcmsElementUI32Array(unsigned char* data, uint32_t size) : m_num(0) {
  if (data && size >= 12) {
    take(data, size);
    m_num = (size - 8) / 4;
  }
}

bool VekZcmsElementUI32Array::DumpTo(VekZString& str) const {
  std::string body;
  {
    VekZcmsStCLocale c;
    VekZcmsAppendf(body, "%d elems", static_cast<int>(m_num));
    for (uint32_t i = 0; i < m_num; ++i) {
      if (i % 4 == 0) body += "\r\n";
      VekZcmsAppendf(body, "%3d:%08lX ", static_cast<int>(i), static_cast<unsigned long>(Get(i)));
    }
  }
  Finish(*this, body, str);
  return true;
}

VekZcmsElementFixed16Array::VekZcmsElementFixed16Array(unsigned char* data, uint32_t size) : m_num(0) {
  if (data && size >= 8) {
    take(data, size);
    m_num = (size - 8) / 4;
  }
}

const unsigned char* VekZcmsElementFixed16Array::wordAt(uint32_t index) const {
  return index < m_num ? at(8 + 4 * uint64_t{index}, 4) : nullptr;
}

bool VekZcmsElementFixed16Array::DumpTo(VekZString& str) const {
  std::string body;
  {
    VekZcmsStCLocale c;
    // GetNum and Get are virtual, so the derived class decides whether a word prints as signed or
    // unsigned.
    uint32_t n = GetNum();
    VekZcmsAppendf(body, "count:%d", static_cast<int>(n));
    for (uint32_t i = 0; i < n; ++i) VekZcmsAppendf(body, "\r\n%3d:%f", static_cast<int>(i), Get(i));
  }
  Finish(*this, body, str);
  return true;
}

double VekZcmsElementS15Fixed16Array::Get(uint32_t index) const {
  const unsigned char* p = wordAt(index);
  if (!p) return 0.0;
  // memcpy needs no alignment and leaves the bytes in stored order, which is how ToFLT64 receives
  // them.
  uint32_t stored;
  memcpy(&stored, p, 4);
  return VekZcmsValueS15Fixed16::ToFLT64(stored);
}

double VekZcmsElementU16Fixed16Array::Get(uint32_t index) const {
  const unsigned char* p = wordAt(index);
  if (!p) return 0.0;
  uint32_t stored;
  memcpy(&stored, p, 4);
  return VekZcmsValueU16Fixed16::ToFLT64(stored);
}

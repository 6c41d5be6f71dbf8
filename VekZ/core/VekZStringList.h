// An ordered list of owned strings (one VekZString per element). The list copies texts in
// and deletes its elements when they are removed. Not locked as a whole; each entry's string
// keeps its own lock. Reading moves the list's cursor.
#pragma once

#include <cstdint>

#include "VekZList.h"
#include "VekZString.h"

class VekZStringListElement : public VekZListElement {
 public:
  explicit VekZStringListElement(const char* s) : m_String(s) {}
  VekZString m_String;
};

class VekZStringList : private VekZList {
 public:
  VekZStringList() = default;
  // Copies of other's texts, in order (other's cursor moves).
  VekZStringList(const VekZStringList& other);
  VekZStringList& operator=(const VekZStringList&) = delete;
  ~VekZStringList() override;

  // A new element holding a copy of the string's text.
  virtual VekZStringListElement* newElement(const VekZString& s);

  int32_t GetNum() const { return m_Count; }
  VekZStringListElement* get(int32_t index) const { return static_cast<VekZStringListElement*>(VekZList::Get(index)); }
  // The string at the index, for reading and changing in place (the index must lie in the
  // list).
  VekZString& Get(int32_t index) { return get(index)->m_String; }
  VekZString& operator[](int32_t index) { return Get(index); }
  // A copy of the text at the index (the index must lie in the list).
  VekZString Get(int32_t index) const { return get(index)->m_String; }
  VekZString operator[](int32_t index) const { return Get(index); }

  // Inserts a copy so that it gets the index: 0, or -10202 when index - 1 names no element.
  int16_t Ins(const VekZString& s, int32_t index);
  int16_t Ins(const char* s, int32_t index);
  int32_t InsTop(const char* s);
  int32_t InsBottom(const char* s);
  // Replace the text at the index: 1, or 0 when there is no such element.
  int32_t Set(int32_t index, const VekZString& s);
  uint8_t Set(int32_t index, const char* s);
  // Remove and delete: 1, or 0 when there is nothing to remove.
  int32_t Del(int32_t index) { return VekZList::Del(index); }
  int32_t DelTop() { return VekZList::DelTop(); }
  int32_t DelBottom() { return VekZList::DelBottom(); }
  void DelAll() { VekZList::DelAll(); }

  int32_t GetCacheIndex() const { return m_CacheIndex; }
};

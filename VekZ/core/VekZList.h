// The library's intrusive, circular, doubly linked lists.
//
// A list is closed by an anchor element embedded in the list object and caches the element
// it reached last (the cursor), so walking by increasing index costs one step per element.
// Lists are not thread-safe; even Get moves the cursor (see VekZListMT for the locked form).
#pragma once

#include <cstdint>

class VekZListElement {
 public:
  VekZListElement() : m_pNext(this), m_pPrev(this) {}
  virtual ~VekZListElement() = default;
  VekZListElement(const VekZListElement&) : VekZListElement() {}
  VekZListElement& operator=(const VekZListElement&) { return *this; }

  VekZListElement* m_pNext;
  VekZListElement* m_pPrev;
};

class VekZList {
 public:
  VekZList() = default;
  // Deletes the elements still linked only when m_bDeleteElements is set.
  virtual ~VekZList();
  VekZList(const VekZList&) = delete;
  VekZList& operator=(const VekZList&) = delete;

  int32_t GetNum() const { return m_Count; }
  // The element at the index, or null; moves the cursor (cursor fast path, then GetInternal).
  VekZListElement* Get(int32_t index) const;
  // The element at the index by the shortest walk from the first or last element or the
  // cursor; null outside 0..count-1.
  VekZListElement* GetInternal(int32_t index) const;
  VekZListElement* GetFirst() const { return m_Count ? m_Anchor.m_pNext : nullptr; }
  VekZListElement* GetLast() const { return m_Count ? m_Anchor.m_pPrev : nullptr; }

  void InsTop(VekZListElement* e);
  // Returns the new count.
  int32_t InsBottom(VekZListElement* e);
  // Links e so that it gets the index: 0, or -10202 (the caller keeps e) when index - 1
  // names no element.
  int16_t Ins(VekZListElement* e, int32_t index);
  // Unlinks without deleting; null when there is nothing to unlink.
  VekZListElement* DetachTop();
  VekZListElement* DetachBottom();
  VekZListElement* Detach(int32_t index);
  // Unlinks an element known to be in this list; invalidates the cursor.
  void Remove(VekZListElement* e);
  // Unlink and delete: 1 when an element was deleted, 0 when there was none.
  int32_t DelTop();
  int32_t DelBottom();
  int32_t Del(int32_t index);
  void DelAll();

  int32_t GetCacheIndex() const { return m_CacheIndex; }
  VekZListElement* GetCacheElement() const { return m_CacheIndex >= 0 ? m_pCacheElement : nullptr; }

 protected:
  static void LinkAfter(VekZListElement* p, VekZListElement* e);
  static void Unlink(VekZListElement* e);

  int32_t m_Count = 0;
  mutable VekZListElement m_Anchor;
  mutable int32_t m_CacheIndex = -1;
  mutable VekZListElement* m_pCacheElement = nullptr;

 public:
  uint8_t m_bDeleteElements = 0;
};

template <class T>
class VekZListElementTemplate : public VekZListElement {
 public:
  VekZListElementTemplate() = default;
  explicit VekZListElementTemplate(const T& value) : m_Value(value) {}
  T m_Value{};
};

// An ordered list that owns its values, one per element. Its destructor deletes every
// element whatever m_bDeleteElements says.
template <class T>
class VekZListTemplate : private VekZList {
 public:
  typedef VekZListElementTemplate<T> Element;

  VekZListTemplate() = default;
  VekZListTemplate(const VekZListTemplate& other) : VekZList() { InsBottom(other); }
  VekZListTemplate& operator=(const VekZListTemplate& other) {
    if (this != &other) {
      DelAll();
      InsBottom(other);
    }
    return *this;
  }
  ~VekZListTemplate() override {
    while (DelTop()) {
    }
  }

  using VekZList::GetNum;
  using VekZList::DelTop;
  using VekZList::DelBottom;
  using VekZList::Del;
  using VekZList::DelAll;
  using VekZList::GetCacheIndex;

  Element* Get(int32_t index) const { return static_cast<Element*>(VekZList::Get(index)); }
  // The value at the index, or null outside 0..count-1.
  T* GetValue(int32_t index) const {
    Element* e = Get(index);
    return e ? &e->m_Value : nullptr;
  }
  int32_t InsBottom(const T& value) { return VekZList::InsBottom(new Element(value)); }
  // Appends copies of all of other's values; returns how many.
  int32_t InsBottom(const VekZListTemplate& other) {
    int32_t n = other.GetNum();
    for (int32_t i = 0; i < n; ++i) InsBottom(other.Get(i)->m_Value);
    return n;
  }
  void InsTop(const T& value) { VekZList::InsTop(new Element(value)); }
  // 0, or -10202 when index - 1 names no element (nothing changes).
  int16_t Ins(const T& value, int32_t index) {
    Element* e = new Element(value);
    int16_t status = VekZList::Ins(e, index);
    if (status != 0) delete e;
    return status;
  }
};

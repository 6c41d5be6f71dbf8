// The two small data containers under the IPTC record and the Photoshop image resources:
// - VekZContainer: an element that owns one block of bytes, always followed by one zero
//   byte so that the block can be read as a text;
// - VekZContainerHolder: an owning, ordered array of such elements.
//
// Not thread-safe: an element and a holder belong to one thread at a time.
#pragma once

#include <cstdint>

class VekZContainer {
 public:
  VekZContainer() = default;
  // A fresh block holding a copy of the other's bytes (empty when memory cannot be had).
  VekZContainer(const VekZContainer& other);
  VekZContainer& operator=(const VekZContainer& other);
  // A new element of the element's own kind with the same contents (the caller owns it);
  // null when memory cannot be had.
  virtual VekZContainer* Dup() const;
  virtual ~VekZContainer() { purgeBuf(); }
  // The bytes the element takes when written; the base: its length.
  virtual int32_t TotalLength() const { return m_Length; }

  // Frees an owned block and allocates n + 1 zero bytes (length n). 0; -1 for a negative n
  // or when memory cannot be had (the element is then empty).
  int16_t allocBuf(int32_t n);
  // allocBuf(n) and a copy of n bytes. 0 or allocBuf's -1.
  int16_t SetData(const void* bytes, int32_t n);
  // Frees an owned block; the element is empty.
  void purgeBuf();

  int32_t GetLength() const { return m_Length; }
  // The bytes (null while empty) and their zero terminator.
  const uint8_t* GetData() const { return m_pData; }
  uint8_t* GetData() { return m_pData; }

 protected:
  int32_t m_Length = 0;
  uint8_t* m_pData = nullptr;
  uint8_t m_bOwned = 0;
};

class VekZContainerHolder {
 public:
  VekZContainerHolder() = default;
  // Copies of the other's elements (Dup), in order.
  VekZContainerHolder(const VekZContainerHolder& other);
  VekZContainerHolder& operator=(const VekZContainerHolder& other);
  virtual ~VekZContainerHolder() { RemoveAll(); }

  int32_t GetSize() const { return m_Count; }
  // The element at i, or null outside 0 .. count - 1.
  VekZContainer* GetAt(int32_t i) { return i >= 0 && i < m_Count ? m_ppElements[i] : nullptr; }
  const VekZContainer* GetAt(int32_t i) const { return i >= 0 && i < m_Count ? m_ppElements[i] : nullptr; }
  // Appends the element (the holder owns it from now on) and gives its index; a full array
  // grows by 10 slots. -1 for no element or when memory cannot be had: the element is then
  // deleted.
  int32_t Add(VekZContainer* element);
  // Deletes element i and moves the later ones down; the capacity stays. An index outside
  // the array is ignored.
  void RemoveAt(int32_t i);
  // Deletes every element and the array.
  void RemoveAll();
  int32_t GetCapacity() const { return m_Capacity; }

 protected:
  // Appends Dup of each of the other's elements; -1 when one cannot be made.
  int16_t AppendCopies(const VekZContainerHolder& other);

  int32_t m_Count = 0;
  int32_t m_Capacity = 0;
  VekZContainer** m_ppElements = nullptr;
};

// Hands image lines from one producer thread to one consumer thread through a fixed set of
// reused line buffers. A line moves free -> modifying (StartModify) -> filled (EndModify) ->
// free (EndReference). Either side ends the exchange by setting the status -19000, after
// which StartModify and GetFilledNum answer it. Nothing blocks: callers wait for a free or a
// filled line with yields and short sleeps of their own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "VekZBuffer.h"
#include "VekZList.h"
#include "VekZListMT.h"
#include "VekZMem.h"
#include "VekZSemaphore.h"
#include "VekZStatus.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define VEKZ_FIFO_GUARD_LINES 1
#endif
#endif

template <class T>
class VekZFIFOPixelLineElement : public VekZListElement {
 public:
  VekZBuffer<T> m_Line;
};

template <class T>
class VekZFIFOPixelLine {
 public:
  typedef VekZFIFOPixelLineElement<T> Element;
  typedef VekZListPtrMT<Element> List;

  // n lines of s samples each (see Reset).
  VekZFIFOPixelLine(int32_t n, int32_t s) { Reset(n, s); }
  ~VekZFIFOPixelLine() {
    VekZStBlock<VekZSemaphore> lock(m_sem);
    Delete(&m_Free);
    Delete(&m_Filled);
    Delete(&m_Modifying);
    FreeBlock();
  }
  VekZFIFOPixelLine(const VekZFIFOPixelLine&) = delete;
  VekZFIFOPixelLine& operator=(const VekZFIFOPixelLine&) = delete;

  // Empties the three lists, status 0, then makes up to n lines of s samples (s <= 0: empty
  // lines). Stops at the first line whose allocation fails. 0 when all n were made, else -1.
  // With m_bOneBlock, lines of plain samples that fill at least a large page together are
  // cut from one large-paged block (each line starting on 64 bytes); otherwise, or when the
  // block cannot be had, each line is its own allocation.
  // With s_bSmallBlock as well, lines of plain samples that together fill less than a large
  // page are cut from one block of the heap alike (the address-sanitizing build leaves a
  // guarded gap of 64 bytes after each line there, so that a line's overrun is still caught),
  // and the elements of the lines of either block are one array: two allocations a Reset
  // instead of two a line. Either falls back to the separate form when it cannot be had.
  int16_t Reset(int32_t n, int32_t s) {
    VekZStBlock<VekZSemaphore> lock(m_sem);
    m_Status = 0;
    Delete(&m_Free);
    Delete(&m_Filled);
    Delete(&m_Modifying);
    FreeBlock();
    const size_t stride = BlockStride(s);
    const bool fits = stride > 0 && n > 0 && static_cast<size_t>(n) <= SIZE_MAX / sizeof(T) / (stride + kGuard);
    if (m_bOneBlock && fits && stride * sizeof(T) * static_cast<size_t>(n) >= VekZMem::kLargePage) {
      m_pBlock = static_cast<T*>(VekZMem::AllocLargePaged(stride * sizeof(T) * static_cast<size_t>(n)));
    } else if (m_bOneBlock && s_bSmallBlock && fits) {
      const size_t bytes = (stride + kGuard) * sizeof(T) * static_cast<size_t>(n);
      m_pSmallBlock = static_cast<T*>(::operator new[](bytes, std::align_val_t{64}, std::nothrow));
      if (m_pSmallBlock != nullptr) m_SmallBytes = bytes;
    }
    T* const block = m_pBlock != nullptr ? m_pBlock : m_pSmallBlock;
    const size_t step = m_pSmallBlock != nullptr ? stride + kGuard : stride;
    if (block != nullptr && s_bSmallBlock) {
      m_pElements = new (std::nothrow) Element[static_cast<size_t>(n)];
      if (m_pElements != nullptr) m_ElementCount = n;
    }
    int32_t made = 0;
    for (; made < n; ++made) {
      Element* e = m_pElements != nullptr ? &m_pElements[made] : new (std::nothrow) Element;
      if (!e) break;
      if (block != nullptr) {
        T* line = block + step * static_cast<size_t>(made);
        e->m_Line.Refer(line, s);
#ifdef VEKZ_FIFO_GUARD_LINES
        if (m_pSmallBlock != nullptr) ASAN_POISON_MEMORY_REGION(line + s, (step - static_cast<size_t>(s)) * sizeof(T));
#endif
      } else if (s > 0) {
        e->m_Line.Alloc(s, 1);
      }
      if (s < 0 || e->m_Line.GetCount() != s) {
        if (!InArray(e)) delete e;
        break;
      }
      m_Free.InsTop(e);
    }
    return made == n ? 0 : -1;
  }

  // Empties one list and deletes its elements (those of the array stay for FreeBlock).
  void Delete(List* list) {
    for (int32_t n = list->GetNum(); n > 0; --n) {
      Element* e = list->DetachTop();
      if (!InArray(e)) delete e;
    }
  }

  // Producer: a free line to write. 0 with the line; 1 when no line is free yet; -1 for a
  // FIFO of empty lines; the status once the exchange has ended.
  int16_t StartModify(T** line) {
    *line = nullptr;
    VekZStBlock<VekZSemaphore> lock(m_sem);
    if (m_Status != 0) return m_Status;
    Element* e = m_Free.DetachTop();
    if (!e) return 1;
    if (!e->m_Line.GetPtr()) {
      m_Free.InsTop(e);  // kept for a later Reset
      return -1;
    }
    m_Modifying.InsTop(e);
    *line = e->m_Line.GetPtr();
    return 0;
  }

  // Producer: hands a written line to the consumer (0, or -1 when it is not a line being
  // written). A null line gives up: the lines being written are deleted, status -19000.
  int16_t EndModify(T* line) {
    VekZStBlock<VekZSemaphore> lock(m_sem);
    if (!line) {
      Delete(&m_Modifying);
      m_Status = VEKZ_ERR_FIFO_ENDED;
      return 0;
    }
    int32_t n = m_Modifying.GetNum();
    for (int32_t i = 0; i < n; ++i) {
      Element* e = m_Modifying.Get(i);
      if (e && e->m_Line.GetPtr() == line) {
        m_Modifying.Detach(i);
        m_Filled.InsBottom(e);
        return 0;
      }
    }
    return -1;
  }

  // Producer: the line being written gives its place to with, a buffer of at least the FIFO's
  // line length that the FIFO keeps from then on (until its next Reset or its destruction,
  // as long as it must stay alive); EndModify then takes with. 0, or -1 when line is not a
  // line being written, with is null, or the line is one the FIFO allocated for itself
  // (nothing moves).
  int16_t ExchangeModifying(T* line, T* with) {
    VekZStBlock<VekZSemaphore> lock(m_sem);
    if (line == nullptr || with == nullptr) return -1;
    const int32_t n = m_Modifying.GetNum();
    for (int32_t i = 0; i < n; ++i) {
      Element* e = m_Modifying.Get(i);
      if (e && e->m_Line.GetPtr() == line) {
        if (e->m_Line.GetOwn() != 0) return -1;
        e->m_Line.Refer(with, e->m_Line.GetCount());
        return 0;
      }
    }
    return -1;
  }

  // Consumer: the number of filled lines, or the (negative) status once ended.
  int32_t GetFilledNum() const {
    VekZStBlock<VekZSemaphore> lock(m_sem);
    if (m_Status != 0) return m_Status;
    return m_Filled.GetNum();
  }

  // Consumer: the filled line at the index (0 the oldest not yet released), or null.
  T* GetFilledLine(int32_t index) const {
    VekZStBlock<VekZSemaphore> lock(m_sem);
    Element* e = m_Filled.Get(index);
    return e ? e->m_Line.GetPtr() : nullptr;
  }

  // Consumer: releases the n oldest filled lines (0, or -1 when fewer are filled; nothing
  // moves then). n < 0 gives up: status -19000.
  int16_t EndReference(int32_t n) {
    VekZStBlock<VekZSemaphore> lock(m_sem);
    if (n < 0) {
      m_Status = VEKZ_ERR_FIFO_ENDED;
      return 0;
    }
    if (m_Filled.GetNum() < n) return -1;
    for (int32_t i = 0; i < n; ++i) {
      Element* e = m_Filled.DetachTop();
      if (!e) return -1;
      m_Free.InsTop(e);
    }
    return 0;
  }

  // Consumer: trades the oldest filled line for *line, a buffer of at least the FIFO's line
  // length that the FIFO keeps in the filled line's place from then on, and releases it: *line
  // becomes the filled line. A filled line the FIFO allocated for itself (not cut from a
  // block) is copied into *line instead. 0, or -1 when no line is filled or *line is null
  // (nothing moves). The buffer given must stay alive until the FIFO's next Reset or its
  // destruction.
  int16_t ExchangeOldestFilled(T** line) {
    VekZStBlock<VekZSemaphore> lock(m_sem);
    if (line == nullptr || *line == nullptr) return -1;
    Element* e = m_Filled.DetachTop();
    if (!e) return -1;
    T* filled = e->m_Line.GetPtr();
    const int32_t count = e->m_Line.GetCount();
    if (e->m_Line.GetOwn() == 0) {
      e->m_Line.Refer(*line, count);
      *line = filled;
    } else if (filled != nullptr && count > 0) {
      std::copy_n(filled, static_cast<size_t>(count), *line);
    }
    m_Free.InsTop(e);
    return 0;
  }

  int16_t GetStatus() const {
    VekZStBlock<VekZSemaphore> lock(m_sem);
    return m_Status;
  }
  int32_t GetFreeNum() const { return m_Free.GetNum(); }
  // True when the last Reset cut its lines from one large-paged block.
  bool InOneBlock() const {
    VekZStBlock<VekZSemaphore> lock(m_sem);
    return m_pBlock != nullptr;
  }
  // True when the last Reset cut its lines from one block of the heap (see s_bSmallBlock).
  bool InSmallBlock() const {
    VekZStBlock<VekZSemaphore> lock(m_sem);
    return m_pSmallBlock != nullptr;
  }
  int32_t GetModifyingNum() const { return m_Modifying.GetNum(); }

  // 1: the lines of a Reset may share one large-paged block (see Reset); 0: each line its
  // own allocation. Read by Reset.
  uint8_t m_bOneBlock = 1;
  // 1: with m_bOneBlock, lines below a large page together share one block of the heap too,
  // and the lines of a block have one array of elements (see Reset); 0: each of those lines
  // and every element its own allocation. Read by Reset; set before FIFOs of this sample
  // type are in use.
  static inline uint8_t s_bSmallBlock = 1;

 private:
  // Samples from one line's start to the next in a block: s rounded up to 64 bytes; 0 where
  // lines are never cut from a block (class samples, sizes that do not divide 64, s <= 0).
  static size_t BlockStride(int32_t s) {
    if constexpr (!std::is_trivially_default_constructible_v<T> || !std::is_trivially_destructible_v<T> ||
                  64 % sizeof(T) != 0) {
      return 0;
    } else {
      constexpr size_t kPerLine = 64 / sizeof(T);
      return s > 0 ? (static_cast<size_t>(s) + kPerLine - 1) / kPerLine * kPerLine : 0;
    }
  }
  // The gap after each line of a block of the heap, in samples: a guarded 64 bytes in the
  // address-sanitizing build, none otherwise.
#ifdef VEKZ_FIFO_GUARD_LINES
  static constexpr size_t kGuard = 64 % sizeof(T) == 0 ? 64 / sizeof(T) : 0;
#else
  static constexpr size_t kGuard = 0;
#endif
  bool InArray(const Element* e) const {
    return m_pElements != nullptr && e >= m_pElements && e < m_pElements + m_ElementCount;
  }
  // Frees the blocks and the array of elements (after every list has been emptied).
  void FreeBlock() {
    delete[] m_pElements;
    m_pElements = nullptr;
    m_ElementCount = 0;
    VekZMem::FreeLargePaged(m_pBlock);
    m_pBlock = nullptr;
    if (m_pSmallBlock != nullptr) {
#ifdef VEKZ_FIFO_GUARD_LINES
      ASAN_UNPOISON_MEMORY_REGION(m_pSmallBlock, m_SmallBytes);
#endif
      ::operator delete[](m_pSmallBlock, std::align_val_t{64});
    }
    m_pSmallBlock = nullptr;
    m_SmallBytes = 0;
  }

  List m_Filled;
  List m_Free;
  List m_Modifying;
  int16_t m_Status = 0;
  T* m_pBlock = nullptr;
  T* m_pSmallBlock = nullptr;
  size_t m_SmallBytes = 0;
  Element* m_pElements = nullptr;
  int32_t m_ElementCount = 0;
  mutable VekZSemaphore m_sem;
};

// The base of every shareable library object: a reference count, a one-byte spin lock and a
// managed flag. Objects are held through VekZObjContainer (VekZObjContainer.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "VekZSemaphore.h"

class VekZObjContents {
 public:
  VekZObjContents() = default;
  // A copy is a new object: count 0, unmanaged, lock free.
  VekZObjContents(const VekZObjContents&) {}
  VekZObjContents& operator=(const VekZObjContents&) { return *this; }
  virtual ~VekZObjContents() {
    m_RefCount.store(0, std::memory_order_relaxed);
    m_bManaged.store(0, std::memory_order_relaxed);
  }

  // Asked when the last reference of a managed object goes: true lets the holder delete the
  // object; false means the object has disposed of itself or will (it is not touched again).
  virtual bool VekZObjContentsAutomaticFinalize() { return true; }

  // Read without the lock: exact while the caller holds the object's lock or the object
  // cannot change hands, a snapshot otherwise.
  int32_t GetRefCount() const { return m_RefCount.load(std::memory_order_relaxed); }
  uint8_t IsManaged() const { return m_bManaged.load(std::memory_order_relaxed); }
  VekZSemaphore& GetContentsLock() const { return m_sem; }

  // How a count change uses the object's lock: not at all, taken for the change, or
  // already held by the caller (released afterwards when the object survives).
  enum class LockUse : uint8_t { None, Take, Held };
  // Adds a reference (count + 1, managed); with Take under the object's lock, with Held the
  // caller holds it and keeps it.
  static void AddRef(VekZObjContents* c, LockUse use);
  // Drops a reference. True when the object still exists; false when there was none or its
  // last reference went (it was deleted or handed to its hook and is not touched again, its
  // lock included). A count already 0 or below changes nothing.
  static bool Release(VekZObjContents* c, LockUse use);

 private:
  // Changed only under m_sem; atomic so that the snapshots above are race-free.
  std::atomic<int32_t> m_RefCount{0};
  mutable VekZSemaphore m_sem;
  std::atomic<uint8_t> m_bManaged{0};
};

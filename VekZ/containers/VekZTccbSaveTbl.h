// VekZTccbSaveTbl: the save table of one container file being written or read. It
// remembers at which file location each page (by its handle index) and each tiled-buffer
// element was written, so that a page met again is written as a back reference and read
// back shared. Entries are appended and never removed; searches take the first match.
//
// No lock: a table belongs to the one thread that writes or reads its file.
#pragma once

#include <cstdint>

class VekZMemAlloc;
class VekZTccbElement;

class VekZTccbSaveTbl {
 public:
  VekZTccbSaveTbl();
  ~VekZTccbSaveTbl();
  VekZTccbSaveTbl(const VekZTccbSaveTbl&) = delete;
  VekZTccbSaveTbl& operator=(const VekZTccbSaveTbl&) = delete;

  // Appends a page entry: 0, or -1 when memory is missing.
  int16_t SetElement(int32_t handle, int32_t location);
  // The location of the first entry with the handle: 0, or -1.
  int16_t ScanLocation(int32_t handle, int32_t* location) const;
  // The handle of the first entry with the location: 0, or -1.
  int16_t ScanHandle(int32_t location, int32_t* handle) const;
  // Gives the first entry with oldHandle the new one: 0, or -1 when none holds it.
  int16_t ModifyHandle(int32_t oldHandle, int32_t newHandle);

  // The same for tiled-buffer elements.
  int16_t SetElement(VekZTccbElement* element, int32_t location);
  int16_t ScanTccbElement(int32_t location, VekZTccbElement** element) const;
  int16_t ModifyTccbElement(VekZTccbElement* oldElement, VekZTccbElement* newElement);

  int32_t GetHandleCount() const { return m_HandleCount; }
  int32_t GetElementCount() const { return m_ElementCount; }

  static constexpr int32_t kHandleGrowth = 1024;
  static constexpr int32_t kElementGrowth = 128;

 private:
  struct HandleEntry {
    int32_t handle;
    int32_t location;
  };
  struct ElementEntry {
    VekZTccbElement* element;
    int32_t location;
  };
  // Room for one more entry in an array growing by `step`; false without memory.
  template <class E>
  bool Reserve(E** entries, int32_t count, int32_t* capacity, int32_t step);

  int32_t m_HandleCount = 0;
  int32_t m_HandleCapacity = 0;
  HandleEntry* m_pHandles = nullptr;
  int32_t m_ElementCount = 0;
  int32_t m_ElementCapacity = 0;
  ElementEntry* m_pElements = nullptr;
  VekZMemAlloc* m_pAlloc;
};

// The host's tiled buffers, sections and manager: platform objects from the factories, the
// platform allocator, a file I/O object of the host's own when none is given, and flushing
// and loading limited by a time budget in milliseconds.
//
// Lock order as in VekZTccb.h: section, buffer, store, paged-store manager.
#pragma once

#include <cstdint>

#include "CRect.h"
#include "VekYBase.h"
#include "VekZMemVirtualFileIO.h"
#include "VekZTccb.h"
#include "VekZTccbManager.h"
#include "VekZTccbSection.h"

// Milliseconds of the host's clock. Tests may install their own (null: the platform's).
typedef int64_t (*VekYTccbClockFunc)();
void VekYTccbSetClock(VekYTccbClockFunc clock);
int64_t VekYTccbNow();

class VekYTccb : public VekZTccb {
 public:
  VekYTccb(VekZTccbSection* section, int32_t id, const char* name) : VekZTccb(section, id, name) {}
  ~VekYTccb() override = default;
  // The valid rectangle (all zero when empty), also copied into rect when given.
  _VEKZRECT GetValidRect(CRect* rect) const;
  using VekZTccb::GetValidRect;
};

class VekYTccbFileIO : public VekZMemVirtualFileIO {
 public:
  VekYTccbFileIO() = default;
  ~VekYTccbFileIO() override = default;
};

class VekYTccbSection : public VekZTccbSection {
 public:
  explicit VekYTccbSection(VekZMemVirtual* store) : VekZTccbSection(store) {}
  // Deletes the file I/O object it owns after its buffers are gone.
  ~VekYTccbSection() override;
  VekZTccb* NewTccb(int32_t id, const char* name) override;
  // CreateTccb with a new default page.
  VekZTccb* CreateTccb(int32_t bytesPerPixel, const void* pattern, int32_t patternLength, int32_t position,
                       int32_t id, const char* name) {
    return VekZTccbSection::CreateTccb(bytesPerPixel, pattern, patternLength, position, id, name, -1);
  }
  // The saved form's reading with no progress and no save table.
  VekZTccb* ReadTccb(const VekZFileSpecify& spec, uint8_t optimize, int32_t position, int32_t id, const char* name) {
    return VekZTccbSection::ReadTccb(spec, optimize, position, id, name, nullptr);
  }
  VekZTccb* ReadTccb(VekZFileFormat* container, uint8_t optimize, int32_t position, int32_t id, const char* name) {
    return VekZTccbSection::ReadTccb(container, optimize, position, id, name, nullptr, nullptr);
  }
  using VekZTccbSection::ReadTccb;
  // Takes ownership of the file I/O object; this section.
  VekYTccbSection* BindFileIO(VekZMemVirtualFileIO* fileIO);
  // count >= 0 or budget < 0: the base with the count. Budget 0: 0. Otherwise as many pages
  // as the measured speed (at most 500 a second) writes in the budget, at least 1; the
  // speed is measured again. Pages written or a negative status.
  int32_t FlushDirtyBlock(int32_t count, int32_t budgetMs);
  // Reads one page at a time until the budget has passed or nothing is left.
  int32_t SwapInBlock(int32_t count, int32_t budgetMs);
  using VekZTccbSection::FlushDirtyBlock;
  using VekZTccbSection::SwapInBlock;

  VekZMemVirtualFileIO* m_pFileIO = nullptr;
  int32_t m_FlushSpeed = 100;
  int32_t m_SpeedLimit = 500;  // pages a second at most; the tile host sets it by policy
};

class VekYTccbManager : public VekZTccbManager {
 public:
  VekYTccbManager() = default;
  VekZTccbSection* NewTccbSection(VekZMemVirtual* store) override;
  // End first, then the allocator goes.
  ~VekYTccbManager() override;

  // The base Init with the manager's allocator when none is given.
  int16_t Init(int32_t residentBytes, VekZMemAlloc* allocator, int32_t unused, int32_t pageBytes);
  // The base Create / Open; without a file I/O object the section gets a host one.
  VekZTccbSection* Create(uint64_t initialBytes, const char* name, const VekZFileSpecify& spec,
                          VekZMemVirtualFileIO* fileIO, uint64_t reserveBytes);
  VekZTccbSection* Open(const char* name, const VekZFileSpecify& spec, VekZMemVirtualFileIO* fileIO,
                        uint64_t reserveBytes);
  int32_t FlushDirtyBlock(int32_t count, int32_t budgetMs);
  int32_t SwapInBlock(int32_t count, int32_t budgetMs);
  using VekZTccbManager::FlushDirtyBlock;
  using VekZTccbManager::SwapInBlock;

  VekYMemAlloc_Mac m_Alloc;
  int32_t m_FlushSpeed = 100;
  int32_t m_SpeedLimit = 500;  // pages a second at most; the tile host sets it by policy
};

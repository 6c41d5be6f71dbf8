// The owner of the paged-store manager and of the sections of tiled buffers.
//
// Lock order: section, buffer, store, paged-store manager (see VekZTccb.h). The manager
// has no lock besides its list's; Create, Open, Close and Dispose must not be called by a
// thread that holds a section's or a store's lock.
#pragma once

#include <cstdint>

#include "VekZFile.h"
#include "VekZListMT.h"
#include "VekZMemVirtual.h"

class VekZMemAlloc;
class VekZMemVirtualFileIO;
class VekZTccbSection;

class VekZTccbManager {
 public:
  VekZTccbManager() = default;
  virtual VekZTccbSection* NewTccbSection(VekZMemVirtual* store);
  // Disposes of every section (their files deleted) and ends the paged-store manager.
  virtual ~VekZTccbManager();
  VekZTccbManager(const VekZTccbManager&) = delete;
  VekZTccbManager& operator=(const VekZTccbManager&) = delete;

  // Resident pages: residentBytes / pageBytes, rounded up for a non-negative size.
  int16_t Init(int32_t residentBytes, VekZMemAlloc* allocator, int32_t unused, int32_t pageBytes);
  // A new open section with a new store ("NAME.vm0", "NAME.vm1", index "NAME.tcs" in the
  // folder of spec); null when not initialised, the name cannot name a file, or the store
  // fails.
  VekZTccbSection* Create(uint64_t initialBytes, const char* name, const VekZFileSpecify& spec,
                          VekZMemVirtualFileIO* fileIO, uint64_t reserveBytes);
  // The section brought back from its files; null on any failure.
  VekZTccbSection* Open(const char* name, const VekZFileSpecify& spec, VekZMemVirtualFileIO* fileIO,
                        uint64_t reserveBytes);
  VekZTccbSection* GetSection(int32_t index) const;
  VekZTccbSection* GetSection(const char* name) const;
  int32_t GetSectionNum() const { return m_Sections.GetNum(); }
  // Closes the store (files kept), writes the index and deletes the section: -10401 when
  // not listed, the store's close status, or the index write's.
  int16_t Close(VekZTccbSection* section);
  // Deletes the section with all its files: -10401 when not listed.
  int16_t Dispose(VekZTccbSection* section);
  int16_t End();
  int32_t FlushDirtyBlock(int32_t count);
  int32_t SwapInBlock(int32_t count);
  int16_t FlushFileBuffers();

  // The growth step of a store reserving reservePages pages: reservePages / 64 within 1..1024.
  static int32_t GrowthStep(int32_t reservePages);

  VekZMemVirtualManager m_VirtualManager;

 private:
  // Unlinks the section; false when it is not listed.
  bool Unlink(VekZTccbSection* section);
  VekZTccbSection* Enter(VekZTccbSection* section, VekZMemVirtual* store);

  VekZListMT m_Sections;  // does not delete its elements
};

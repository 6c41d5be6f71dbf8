// System base helpers of the library (text to numbers, rectangle fitting, "&" escaping, a
// stopwatch, base names and extension tests of paths), memory queries of the machine, and
// the platform allocator.
#pragma once

#include <cstdint>
#include <string>

#include "VekZMemAlloc.h"
#include "VekZPoint.h"
#include "VekZRect.h"
#include "VekZSize.h"
#include "VekZStatus.h"

class tOSXFileSpec;

class VekYBase {
 public:
  // '0'–'9', 'A'–'F', 'a'–'f' → 0–15; anything else → -1.
  static int32_t xchg(char c);
  // "0b101" → 5; 0 without the prefix or with any other character.
  static int32_t Str2Bin(const std::string& text);
  // "0x1f" → 31; 0 without the prefix or with any other character.
  static int32_t Str2Hex(const std::string& text);
  // Comma-separated decimals; when they run out the last number repeats.
  static void Str2IntArray(const std::string& text, int32_t* values, int32_t count);
  // The first two numbers (x, y) / (cx, cy); four for a rectangle (left, top, right, bottom).
  static VekZPoint Str2Point(const std::string& text);
  static VekZSize Str2Size(const std::string& text);
  static VekZRect Str2Rect(const std::string& text);
  static VekZRect GetCenteringRect(VekZSize inner, VekZSize outer);
  // The largest rectangle of the aspect's proportions centred in the target.
  static VekZRect GetMaxInsideRect(const _VEKZRECT& aspect, const _VEKZRECT& target);
  // The smallest rectangle of the aspect's proportions centred around the target.
  static VekZRect GetMinOutsideRect(const _VEKZRECT& aspect, const _VEKZRECT& target);
  // Doubles every "&".
  static void ExpandPrefix(std::string* text);
  // Starts the stopwatch; levels 0 to 4 would set a thread priority (no effect here).
  static void StartTimer(uint8_t level);
  // Microseconds since StartTimer (low 32 bits).
  static int32_t EndTimer(char* buffer, const char* format);
  // The name after the last "/" or "\" (Shift-JIS trail bytes are never separators; UTF-8
  // text is walked byte by byte); null for null.
  static const char* BaseName(const char* path);
  static char* BaseName(char* path);
  // True when the path's part from its last "." equals one of the extensions (ASCII case
  // ignored); the list ends with null.
  static bool CmpExt(const char* path, const char* ext, ...);
  static bool IsWindowsNT() { return false; }
  // The process's current folder as a folder spec; 0.
  static int16_t GetCurrentDirectoryA(tOSXFileSpec* spec);

 private:
  static int64_t s_time_start;
  static int32_t s_priority;
  static uint8_t s_priority_flg;
};

// Memory of the machine, in bytes clamped to the signed 32-bit range.
class VekYMem {
 public:
  static int32_t GetPhysicalMemoryBytes();
  // The physical size less 100 MiB, but at least 100 MiB.
  static int32_t GetAvailablePhysicalMemoryBytes();
  static int32_t GetFreePhysicalMemoryBytes() { return GetAvailablePhysicalMemoryBytes(); }
  static int32_t GetMemoryLoad() { return 50; }
  // Working sets are not supported.
  static int32_t GetWorkingSetMinBytes() { return VEKZ_ERR_WORKING_SET_QUERY; }
  static int32_t SetWorkingSetBytes(int32_t, int32_t) { return VEKZ_ERR_WORKING_SET_SET; }
  // The physical size before clamping (tests give their own).
  static void SetPhysicalSizeForTesting(int64_t bytes);
};

// The platform allocator: blocks from the general heap; resizing is not supported, so
// Realloc of an existing block fails and leaves it as it was. Not thread-safe (as its base).
class VekYMemAlloc_Mac : public VekZMemAlloc {
 public:
  // Chooses the temporary-memory query; 0 at program start and never changed.
  static uint8_t sUseTempMem;
  VekYMemAlloc_Mac() = default;
  // Frees what is still recorded through this class's FreeInternal.
  ~VekYMemAlloc_Mac() override;
  void* AllocInternal(uint32_t size) override;
  void* ReallocInternal(void*, uint32_t, uint32_t) override { return nullptr; }
  void FreeInternal(void* block, uint32_t size) override;
};

// An allocator whose blocks grow and shrink in place: each block holds address space for
// the largest size there is (4 GiB) and takes memory from the system only as far as its
// size reaches, so a pool over it grows without moving its frames. Memory given back by
// shrinking returns to the system. Not thread-safe (as its base).
class VekYMemAllocInPlace : public VekZMemAlloc {
 public:
  VekYMemAllocInPlace() = default;
  ~VekYMemAllocInPlace() override;
  void* AllocInternal(uint32_t size) override;
  // The same block at its new size; null (the block as it was) when the system refuses.
  void* ReallocInternal(void* block, uint32_t newSize, uint32_t oldSize) override;
  void FreeInternal(void* block, uint32_t size) override;
  bool IsAddressChangeIfModify() override { return false; }
};

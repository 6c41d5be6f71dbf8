// System base helpers of the library (text to numbers, rectangle fitting, "&" escaping, a
// stopwatch, base names and extension tests of paths), memory queries of the machine, and
// the platform allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class tOSXFileSpec;

// Plain point, size and rectangle (right and bottom exclusive).
struct VekYPoint {
  int32_t x = 0;
  int32_t y = 0;
};
struct VekYSize {
  int32_t cx = 0;
  int32_t cy = 0;
};
struct VekYRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  bool operator==(const VekYRect& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
};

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
  static VekYPoint Str2Point(const std::string& text);
  static VekYSize Str2Size(const std::string& text);
  static VekYRect Str2Rect(const std::string& text);
  static VekYRect GetCenteringRect(VekYSize inner, VekYSize outer);
  // The largest rectangle of the aspect's proportions centred in the target.
  static VekYRect GetMaxInsideRect(const VekYRect& aspect, const VekYRect& target);
  // The smallest rectangle of the aspect's proportions centred around the target.
  static VekYRect GetMinOutsideRect(const VekYRect& aspect, const VekYRect& target);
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
  static int32_t GetWorkingSetMinBytes() { return -21001; }
  static int32_t SetWorkingSetBytes(int32_t, int32_t) { return -21000; }
  // The physical size before clamping (tests give their own).
  static void SetPhysicalSizeForTesting(int64_t bytes);
};

// The platform allocator: blocks from the general heap; resizing is not supported.
class VekYMemAlloc_Mac {
 public:
  static uint8_t sUseTempMem;
  virtual ~VekYMemAlloc_Mac() = default;
  virtual void* AllocInternal(size_t size);
  virtual void* ReallocInternal(void* block, size_t newSize, size_t oldSize) { return nullptr; }
  virtual void FreeInternal(void* block, size_t size);
};

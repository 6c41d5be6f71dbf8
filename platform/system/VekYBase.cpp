/*
 * Turns text into numbers and rectangles, fits rectangles, times code, examines path names and
 * supplies two allocators with memory. The text parsers rest on two helpers, one for prefixed
 * numbers and one for comma lists, and report no errors. The stopwatch keeps its state in static
 * members, so one measurement runs at a time, StartTimer first and EndTimer after it. Memory sizes
 * come from sysconf unless a test size is set. The in-place allocator reserves a fixed address
 * range per block and afterwards only changes how much of it is accessible.
 */
#include "VekYBase.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "VekYTextUtil.h"
#include "VekZString.h"
#include "Win32System.h"
#include "tOSXFileSpec.h"

int64_t VekYBase::s_time_start = 0;
int32_t VekYBase::s_priority = 0;
// 16 means that no thread priority was saved, so EndTimer has none to restore; 0 to 4 is the level
// StartTimer was given.
uint8_t VekYBase::s_priority_flg = 16;
uint8_t VekYMemAlloc_Mac::sUseTempMem = 0;

namespace {

// Digits are read from index 2, so a prefix must be two characters long, and in upper case because
// the text is raised first. "0b101" runs through 1, 2 and 5; a bare "0b" gives 0, the same as a
// bad digit.
int32_t ParsePrefixed(const std::string& text, const char* prefix, int base) {
  VekZString upper(text.c_str());
  upper.MakeUpper();
  if (VekZString::strpcmp(upper, prefix, nullptr) != 0) {
    return 0;
  }
  uint32_t value = 0;
  for (int32_t i = 2; i < upper.GetLength(); ++i) {
    int32_t digit = VekYBase::xchg(upper.GetAt(i));
    if (digit < 0 || digit >= base) {
      return 0;
    }
    // Unsigned arithmetic lets long input wrap instead of overflowing a signed value: "0xFFFFFFFF"
    // returns -1, and a ninth hex digit pushes the first one out.
    value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
  }
  return static_cast<int32_t>(value);
}

// Replaces the sysconf result while above 0; setting 0 brings the real size back.
int64_t s_physicalForTesting = 0;

}  // namespace

int32_t VekYBase::xchg(char c) {
  uint8_t v = VekZString::ConvAscii2Hex(&c);
  return v == 255 ? -1 : v;
}

int32_t VekYBase::Str2Bin(const std::string& text) { return ParsePrefixed(text, "0B", 2); }
int32_t VekYBase::Str2Hex(const std::string& text) { return ParsePrefixed(text, "0X", 16); }

// Once the commas run out, the last number fills the remaining places: "1,2" with a count of 4
// gives 1, 2, 2, 2. An empty part counts as 0, so "5,,7" gives 5, 0, 7 and an empty text gives
// zeros.
void VekYBase::Str2IntArray(const std::string& text, int32_t* values, int32_t count) {
  size_t pos = 0;
  bool more = true;
  int32_t last = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (more) {
      size_t comma = text.find(',', pos);
      std::string part = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
      last = std::atoi(part.c_str());
      if (comma == std::string::npos) {
        more = false;
      } else {
        // After a trailing comma this equals the text's length, which substr still accepts; the
        // part is then empty and reads as 0.
        pos = comma + 1;
      }
    }
    values[i] = last;
  }
}

// A single number serves for both coordinates: "7" gives (7, 7).
VekZPoint VekYBase::Str2Point(const std::string& text) {
  int32_t v[2];
  Str2IntArray(text, v, 2);
  return VekZPoint(v[0], v[1]);
}

VekZSize VekYBase::Str2Size(const std::string& text) {
  int32_t v[2];
  Str2IntArray(text, v, 2);
  return VekZSize(v[0], v[1]);
}

VekZRect VekYBase::Str2Rect(const std::string& text) {
  int32_t v[4];
  Str2IntArray(text, v, 4);
  return VekZRect(v[0], v[1], v[2], v[3]);
}

// The result is relative to the outer area's own origin. An inner size larger than the outer gives
// negative offsets, so it sticks out on both sides.
VekZRect VekYBase::GetCenteringRect(VekZSize inner, VekZSize outer) {
  int32_t left = (outer.cx - inner.cx) / 2;
  int32_t top = (outer.cy - inner.cy) / 2;
  return VekZRect(left, top, left + inner.cx, top + inner.cy);
}

// Keeps one side of the target and derives the other from the proportions. For a 2:1 aspect and a
// target of (0, 0, 200, 200), inside gives height 100 and (0, 50, 200, 150), while outside gives
// width 400 and (-100, 0, 300, 200). Equal proportions return the target unchanged.
static VekZRect FitRect(const _VEKZRECT& aspectRect, const _VEKZRECT& targetRect, bool inside) {
  const VekZRect aspect(aspectRect);
  const VekZRect target(targetRect);
  // A zero height would divide by zero in r, and a zero width would do so later in targetWidth /
  // r.
  if (aspect.Width() <= 0 || aspect.Height() <= 0) {
    return VekZRect();
  }
  const int32_t targetWidth = static_cast<int32_t>(target.Width());
  const int32_t targetHeight = static_cast<int32_t>(target.Height());
  const double r = static_cast<double>(aspect.Width()) / static_cast<double>(aspect.Height());
  const double t = targetHeight != 0 ? static_cast<double>(targetWidth) / targetHeight : 0.0;
  int32_t left = target.left;
  int32_t top = target.top;
  int32_t width = targetWidth;
  int32_t height = targetHeight;
  if (inside ? r > t : t > r) {
    height = static_cast<int32_t>(targetWidth / r);
    top += inside ? (targetHeight - height) / 2 : -((height - targetHeight) / 2);
  } else if (inside ? r < t : t < r) {
    width = static_cast<int32_t>(r * targetHeight);
    left += inside ? (targetWidth - width) / 2 : -((width - targetWidth) / 2);
  }
  return VekZRect(left, top, left + width, top + height);
}

VekZRect VekYBase::GetMaxInsideRect(const _VEKZRECT& aspect, const _VEKZRECT& target) {
  return FitRect(aspect, target, true);
}

VekZRect VekYBase::GetMinOutsideRect(const _VEKZRECT& aspect, const _VEKZRECT& target) {
  return FitRect(aspect, target, false);
}

// Not repeatable: "R&D" becomes "R&&D", and a second call makes it "R&&&&D". The text is built
// separately because the loop is still reading the original.
void VekYBase::ExpandPrefix(std::string* text) {
  std::string out;
  for (char c : *text) {
    out += c;
    if (c == '&') out += '&';
  }
  *text = out;
}

// The clock is read last, so that changing the priority and yielding are not part of the measured
// time. Levels run from the highest priority to the lowest; a level above 4 leaves the thread's
// priority alone.
void VekYBase::StartTimer(uint8_t level) {
  static const int32_t kPriorities[5] = {15, 2, 0, -2, -15};
  if (level <= 4) {
    s_priority_flg = level;
    s_priority = GetThreadPriority(GetCurrentThread());
    SetThreadPriority(GetCurrentThread(), kPriorities[level]);
    Sleep(0);
  } else {
    s_priority_flg = 16;
    s_priority = 0;
  }
  s_time_start = vekyplatform::MonotonicMicroseconds();
}

// Reads the clock before restoring the priority, for the same reason. The format receives one
// 32-bit integer, and the buffer must have room for the whole text, as no size is passed. The
// start time stays, so a second call measures from the same start.
int32_t VekYBase::EndTimer(char* buffer, const char* format) {
  const int64_t end = vekyplatform::MonotonicMicroseconds();
  if (s_priority_flg != 16) {
    SetThreadPriority(GetCurrentThread(), s_priority);
    Sleep(0);
  }
  const int64_t elapsed = end - s_time_start;
  if (buffer != nullptr) {
    wsprintf(buffer, format != nullptr ? format : "time:%dus", static_cast<int32_t>(elapsed));
  }
  return static_cast<int32_t>(elapsed);
}

// Points into the given path, so it is valid only as long as that text.
const char* VekYBase::BaseName(const char* path) {
  return path == nullptr ? nullptr : path + vekyplatform::BaseNameOffset(path);
}

char* VekYBase::BaseName(char* path) {
  return path == nullptr ? nullptr : path + vekyplatform::BaseNameOffset(path);
}

// Extensions include the dot, as in CmpExt(path, ".txt", ".log", nullptr). The closing null must
// have pointer type, since it is read as a const char*; without it the loop would read past the
// arguments.
bool VekYBase::CmpExt(const char* path, const char* ext, ...) {
  if (path == nullptr) {
    return false;
  }
  const char* dot = std::strrchr(path, '.');
  if (dot == nullptr) {
    return false;
  }
  bool match = false;
  va_list args;
  va_start(args, ext);
  for (const char* e = ext; e != nullptr && !match; e = va_arg(args, const char*)) {
    match = VekZString(dot).CompareNoCase(e) == 0;
  }
  va_end(args);
  return match;
}

// Returns 0 also when spec is null or getcwd fails; spec is then left as it was.
int16_t VekYBase::GetCurrentDirectoryA(tOSXFileSpec* spec) {
  char cwd[4096];
  if (spec != nullptr && getcwd(cwd, sizeof(cwd)) != nullptr) {
    spec->InitializeWithUTF8String(cwd);
  }
  return 0;
}

// --- VekYMem -------------------------------------------------------------------------------

void VekYMem::SetPhysicalSizeForTesting(int64_t bytes) { s_physicalForTesting = bytes; }

// The size before clamping, or -1 when sysconf cannot tell; callers turn that into 0.
static int64_t PhysicalBytes() {
  if (s_physicalForTesting > 0) {
    return s_physicalForTesting;
  }
  long pages = sysconf(_SC_PHYS_PAGES);
  long size = sysconf(_SC_PAGESIZE);
  return (pages > 0 && size > 0) ? static_cast<int64_t>(pages) * size : -1;
}

static int32_t Clamp32(int64_t v) { return v > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(v); }

int32_t VekYMem::GetPhysicalMemoryBytes() {
  int64_t bytes = PhysicalBytes();
  return bytes > 0 ? Clamp32(bytes) : 0;
}

// The reserve is taken off the 64-bit size before clamping, so a 16 GiB machine still reports
// 0x7FFFFFFF.
int32_t VekYMem::GetAvailablePhysicalMemoryBytes() {
  constexpr int64_t kReserve = 104857600;
  int64_t bytes = PhysicalBytes();
  if (bytes <= 0) {
    return 0;
  }
  return Clamp32(bytes < kReserve ? kReserve : bytes - kReserve);
}

// --- VekYMemAlloc_Mac ----------------------------------------------------------------------

VekYMemAlloc_Mac::~VekYMemAlloc_Mac() { AutomaticAllFree(); }

void* VekYMemAlloc_Mac::AllocInternal(uint32_t size) { return std::malloc(size); }

void VekYMemAlloc_Mac::FreeInternal(void* block, uint32_t) {
  if (block != nullptr) {
    std::free(block);
  }
}

// --- VekYMemAllocInPlace ----------------------------------------------------------------------

namespace {

// Address space of one block: every 32-bit size fits. Blocks start on a large-page boundary
// and take memory in steps of large pages, so that the system can back them with large
// pages (fewer faults as a growing pool first touches its frames).
constexpr size_t kInPlaceReserve = size_t{1} << 32;
constexpr size_t kInPlaceStep = size_t{2} << 20;

// Widened before the addition, so sizes near 4 GiB do not wrap. 0 stays 0, 3 MiB becomes 4 MiB,
// and the largest 32-bit size becomes exactly the reserve.
size_t InPlaceRounded(uint32_t size) { return (size_t{size} + kInPlaceStep - 1) / kInPlaceStep * kInPlaceStep; }

}  // namespace

// Must happen here: in the base's destructor a virtual call would no longer reach this class's
// FreeInternal.
VekYMemAllocInPlace::~VekYMemAllocInPlace() { AutomaticAllFree(); }

// Maps one step more than the reserve, so that an aligned range of full length lies somewhere
// within it, then cuts off the excess.
void* VekYMemAllocInPlace::AllocInternal(uint32_t size) {
  void* mapped =
      mmap(nullptr, kInPlaceReserve + kInPlaceStep, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  // The reserve trimmed to a step boundary at both ends.
  auto* start = static_cast<char*>(mapped);
  // The outer modulo turns a full step into 0 for an aligned start. As lead is below one step, the
  // piece cut from the end is never empty.
  const size_t lead = (kInPlaceStep - reinterpret_cast<uintptr_t>(start) % kInPlaceStep) % kInPlaceStep;
  if (lead > 0) munmap(start, lead);
  munmap(start + lead + kInPlaceReserve, kInPlaceStep - lead);
  char* area = start + lead;
  // Only a hint, so its result does not matter.
  madvise(area, kInPlaceReserve, MADV_HUGEPAGE);
  const size_t used = InPlaceRounded(size);
  if (used > 0 && mprotect(area, used, PROT_READ | PROT_WRITE) != 0) {
    munmap(area, kInPlaceReserve);
    return nullptr;
  }
  return area;
}

// Works on rounded sizes, so a change within one step needs no system call. From 3 MiB to 5 MiB,
// the range from 4 to 6 MiB is opened. oldSize must be the block's current size, or the wrong
// range changes.
void* VekYMemAllocInPlace::ReallocInternal(void* block, uint32_t newSize, uint32_t oldSize) {
  auto* base = static_cast<char*>(block);
  const size_t before = InPlaceRounded(oldSize), after = InPlaceRounded(newSize);
  if (after > before) {
    if (mprotect(base + before, after - before, PROT_READ | PROT_WRITE) != 0) return nullptr;
  } else if (after < before) {
    // The tail's memory goes back to the system; its addresses stay reserved.
    madvise(base + after, before - after, MADV_DONTNEED);
    mprotect(base + after, before - after, PROT_NONE);
  }
  return block;
}

// Unmaps the whole reserve whatever the size, because AllocInternal trimmed the range to exactly
// that length.
void VekYMemAllocInPlace::FreeInternal(void* block, uint32_t) {
  if (block != nullptr) munmap(block, kInPlaceReserve);
}

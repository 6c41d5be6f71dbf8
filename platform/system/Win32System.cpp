/*
 * Answers Win32 calls from POSIX ones, with one monotonic microsecond clock beneath the tick
 * count, the performance counter and Sleep. The counter's origin is shared by all threads and set
 * lazily, so both counter functions probe before they answer. The file, mapping and thread-handle
 * functions ignore their arguments and return constants.
 */
#include "Win32System.h"

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cstring>

namespace vekyplatform {

int64_t MonotonicMicroseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

uint32_t Ticks() {
  // Multiplying before dividing keeps the fraction of a second: 1500000 microseconds give 90
  // ticks, where dividing first would give 60.
  return static_cast<uint32_t>(static_cast<uint64_t>(MonotonicMicroseconds()) * 60 / 1000000);
}

int32_t ProcessorsAllowed() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // Process ID 0 stands for the calling thread.
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
  return CPU_COUNT(&allowed);
}

}  // namespace vekyplatform

namespace {

// The probe of the high-resolution counter: its origin, set by the first query.
std::atomic<bool> s_counterProbed{false};
std::atomic<int64_t> s_counterStart{0};

void ProbeCounter() {
  if (!s_counterProbed.load(std::memory_order_acquire)) {
    s_counterStart.store(vekyplatform::MonotonicMicroseconds(), std::memory_order_relaxed);
    // The release store pairs with the acquire load above: a thread that sees the flag set also
    // sees the origin, though the origin itself is stored relaxed.
    s_counterProbed.store(true, std::memory_order_release);
  }
}

}  // namespace

DWORD GetTickCount() {
  double ms = static_cast<double>(vekyplatform::Ticks()) * 16.666666666666668;
  // Time advances in steps of a tick, so results run 0, 16, 33, 50. The limit is reached after
  // about 49.7 days; converting a larger double to DWORD would be undefined.
  return ms >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<DWORD>(ms);
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  ProbeCounter();
  if (frequency != nullptr) {
    frequency->LowPart = 1000;
    frequency->HighPart = 0;
  }
  return 1;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* counter) {
  ProbeCounter();
  int64_t elapsed = (vekyplatform::MonotonicMicroseconds() -
                     s_counterStart.load(std::memory_order_relaxed)) / 1000;
  if (counter != nullptr) {
    counter->LowPart = static_cast<uint32_t>(elapsed);
    counter->HighPart = 0;
  }
  return 1;
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  // The deadline is fixed once. nanosleep can return early on a signal, and the loop then sleeps
  // only for what is left instead of starting the full time again.
  const int64_t end = vekyplatform::MonotonicMicroseconds() + int64_t{milliseconds} * 1000;
  timespec ts;
  while (true) {
    int64_t left = end - vekyplatform::MonotonicMicroseconds();
    if (left <= 0) {
      return;
    }
    ts.tv_sec = static_cast<time_t>(left / 1000000);
    ts.tv_nsec = static_cast<long>(left % 1000000) * 1000;
    nanosleep(&ts, nullptr);
  }
}

HANDLE GetCurrentThread() { return nullptr; }
BOOL SetThreadPriority(HANDLE, int) { return 0; }
int GetThreadPriority(HANDLE) { return 0; }

int stricmp(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) {
    // Two null pointers count as equal, and null differs from any text, even an empty one.
    return a == b ? 0 : 1;
  }
  return std::strcmp(a, b) == 0 ? 0 : 1;
}

BOOL IsDBCSLeadByte(uint8_t byte) {
  return ((byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC)) ? 1 : 0;
}

void FillMemory(void* buffer, size_t length, uint8_t byte) { std::memset(buffer, byte, length); }
void ZeroMemory(void* buffer, size_t length) { std::memset(buffer, 0, length); }
int wsprintf(char*, const char*, ...) { return 0; }

DWORD GetFullPathName(LPCSTR, DWORD, LPSTR, LPSTR*) { return 0; }
HANDLE CreateFileA(LPCSTR, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) { return nullptr; }
BOOL CloseHandle(HANDLE) { return 0; }
DWORD GetLastError() { return 0; }
HANDLE CreateFileMappingA(HANDLE, void*, DWORD, DWORD, DWORD, LPCSTR) { return nullptr; }
void* MapViewOfFile(HANDLE, DWORD, DWORD, DWORD, size_t) { return nullptr; }
BOOL UnmapViewOfFile(const void*) { return 0; }

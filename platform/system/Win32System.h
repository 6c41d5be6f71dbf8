// The Win32 system functions that the library's portable code calls, with their meaning
// on this platform: time and counters from the monotonic clock, text comparison, memory
// fills, and fixed answers where the feature does not exist here (file mapping, thread
// handles, last error). BOOL results are 1 or 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "VekYMacTypes.h"

typedef void* HANDLE;
typedef uint32_t DWORD;
typedef const char* LPCSTR;
typedef char* LPSTR;

struct LARGE_INTEGER {
  uint32_t LowPart = 0;
  int32_t HighPart = 0;
};

// Milliseconds since the system started: the 60 Hz tick count × 16.666…, saturating.
DWORD GetTickCount();
// 1000 (a millisecond counter); 1. The counter is probed on the first call of either.
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
// Milliseconds since the counter was probed; 1.
BOOL QueryPerformanceCounter(LARGE_INTEGER* counter);
// Yields the processor until the given time has passed (0: one yield).
void Sleep(DWORD milliseconds);
HANDLE GetCurrentThread();
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);

// 0 when the texts are byte for byte identical, else 1 (equality only, no ordering).
int stricmp(const char* a, const char* b);
// 1 for the Shift-JIS lead bytes 0x81–0x9F and 0xE0–0xFC.
BOOL IsDBCSLeadByte(uint8_t byte);
void FillMemory(void* buffer, size_t length, uint8_t byte);
void ZeroMemory(void* buffer, size_t length);
// Writes nothing; 0.
int wsprintf(char* buffer, const char* format, ...);

// File access and mapping go through the library's own file classes: fixed answers.
DWORD GetFullPathName(LPCSTR name, DWORD length, LPSTR buffer, LPSTR* filePart);
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, void* security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
BOOL CloseHandle(HANDLE handle);
DWORD GetLastError();
HANDLE CreateFileMappingA(HANDLE file, void* security, DWORD protect, DWORD sizeHigh,
                          DWORD sizeLow, LPCSTR name);
void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                    size_t bytes);
BOOL UnmapViewOfFile(const void* address);

namespace vekyplatform {
// Microseconds of the monotonic clock (CLOCK_MONOTONIC); the time base of the layer.
int64_t MonotonicMicroseconds();
// The 60 Hz tick count of the layer.
uint32_t Ticks();
// The processors the calling thread may run on (its affinity); 0 when the system does not say.
int32_t ProcessorsAllowed();
}  // namespace vekyplatform

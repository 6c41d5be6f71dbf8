// Timing of named stretches of library code. Each stretch owns one section (a function-local
// static); Enter and Exit around the stretch sum its time, and a report lists every section
// that was passed. Labels and report texts are CP932 (Shift-JIS) bytes.
#pragma once

#include <atomic>
#include <cstdint>

#include "VekZList.h"
#include "VekZListMT.h"
#include "VekZSemaphore.h"
#include "VekZString.h"

class VekYPathSpecA;
class VekZStringEx;

// One section; an element of the list of all registered sections.
class VekYPerformanceProfiler : public VekZListElement {
 public:
  // Registers the section at the end of m_List when profiling is on
  // (m_bProfileDefaultSetting at construction); a disabled section keeps an empty name.
  explicit VekYPerformanceProfiler(const char* label);
  // Unregisters an enabled section.
  ~VekYPerformanceProfiler() override;
  VekYPerformanceProfiler(const VekYPerformanceProfiler&) = delete;
  VekYPerformanceProfiler& operator=(const VekYPerformanceProfiler&) = delete;

  // Measures this pass when no other thread is inside the section (the section lock is
  // tried once, never waited for).
  void Enter();
  // Ends the pass of the thread that entered; ignored on any other thread.
  void Exit();
  void AddLoopCount(int32_t count) {
    if (m_enabled) m_loopCount.fetch_add(count, std::memory_order_relaxed);
  }

  // One report line of this section (CP932), ending in CR LF, replacing the output's text.
  void Report(VekZString* out) const;
  // The lines of every section passed at least once; their number, -1 for a null output.
  // Holds m_semFor_m_List for the whole report.
  static int32_t AllReport(VekZStringEx* out);
  // Writes the header line and the report to the file (through a temporary file renamed
  // over it); the number of sections, 0 when none was passed (no file written), -1 on
  // failure.
  static int32_t WriteReport(VekYPathSpecA& path);
  // Whether sections constructed from now on measure and register.
  static void SetProfileDefaultSetting(bool on);
  // The clock in microseconds (tests replace it); null restores the monotonic clock.
  static void SetClockForTesting(int64_t (*now)());

  bool IsEnabled() const { return m_enabled != 0; }
  VekZString GetName() const { return m_name; }

  // Every registered section, in order of registration. Lock order: m_semFor_m_List, then
  // the list's own lock, then a section's name lock.
  static VekZListPtrMT<VekYPerformanceProfiler> m_List;
  // Serialises registering, unregistering and reporting.
  static VekZSemaphore m_semFor_m_List;
  // Whether sections made from now on measure and register; 1 at program start.
  static std::atomic<uint8_t> m_bProfileDefaultSetting;

 private:
  VekZString m_name;                       // set at construction
  VekZSemaphore m_sectionLock;             // held from a counted Enter to its Exit
  int64_t m_enterTime = 0;                 // written by the lock holder
  // The statistics are written by the lock holder only; atomic so that a report taken on
  // another thread reads them without a race.
  std::atomic<int64_t> m_total{0};
  std::atomic<int64_t> m_max{-2147483648LL};
  std::atomic<int64_t> m_min{2147483647LL};
  std::atomic<int32_t> m_count{0};
  std::atomic<int64_t> m_loopCount{0};
  uint8_t m_enabled;
  std::atomic<uint32_t> m_ownerTask{0};
};

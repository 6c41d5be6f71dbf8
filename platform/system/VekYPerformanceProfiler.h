// Timing of named stretches of library code. Each stretch owns one section (a function-local
// static); Enter and Exit around the stretch sum its time, and a report lists every section
// that was passed. Labels and report texts are CP932 (Shift-JIS) bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class VekYPathSpecA;

class VekYPerformanceProfiler {
 public:
  // Registers the section when profiling is on (m_bProfileDefaultSetting at construction).
  explicit VekYPerformanceProfiler(const char* label);
  virtual ~VekYPerformanceProfiler();
  VekYPerformanceProfiler(const VekYPerformanceProfiler&) = delete;
  VekYPerformanceProfiler& operator=(const VekYPerformanceProfiler&) = delete;

  // Measures this pass when no other thread is inside the section.
  void Enter();
  // Ends the pass of the thread that entered; ignored on any other thread.
  void Exit();
  void AddLoopCount(int32_t count) {
    if (m_enabled) m_loopCount.fetch_add(count, std::memory_order_relaxed);
  }

  // One report line of this section (CP932), ending in CR LF.
  void Report(std::string* out) const;
  // The lines of every section passed at least once; their number, -1 for a null output.
  static int32_t AllReport(std::string* out);
  // Writes the header line and the report to the file (through a temporary file renamed
  // over it); the number of sections, 0 when none was passed (no file written), -1 on
  // failure.
  static int32_t WriteReport(VekYPathSpecA& path);
  // Whether sections constructed from now on measure and register.
  static void SetProfileDefaultSetting(bool on);
  // The clock in microseconds (tests replace it); null restores the monotonic clock.
  static void SetClockForTesting(int64_t (*now)());

  bool IsEnabled() const { return m_enabled; }
  const std::string& GetName() const { return m_name; }

 private:
  std::string m_name;                     // set at construction
  std::atomic<bool> m_sectionLock{false};
  int64_t m_enterTime = 0;                // written by the lock holder
  std::atomic<int64_t> m_total{0};
  std::atomic<int64_t> m_max{-2147483648LL};
  std::atomic<int64_t> m_min{2147483647LL};
  std::atomic<int32_t> m_count{0};
  std::atomic<int64_t> m_loopCount{0};
  bool m_enabled;
  std::atomic<uint32_t> m_ownerTask{0};
};

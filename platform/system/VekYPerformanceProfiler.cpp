/*
 * Sums how long sections of code run and turns the sums into CP932 report text. Enter takes the
 * section lock and a start time; Exit on the same thread adds the elapsed microseconds to atomic
 * statistics and frees the lock. AllReport walks the shared list under its semaphore and joins the
 * lines that Report formats, and WriteReport saves them below a header line. The default setting
 * is read only in the constructor, so it must be set before the sections it should affect are
 * made.
 */
#include "VekYPerformanceProfiler.h"

#include <unistd.h>

#include <atomic>
#include <string>

#include "PosixStandIn.h"
#include "VekYFileGuard.h"
#include "VekYPathSpec.h"
#include "VekYTextConvert.h"
#include "VekZStringEx.h"
#include "Win32System.h"

VekZListPtrMT<VekYPerformanceProfiler> VekYPerformanceProfiler::m_List;
// constinit guarantees that the lock needs no run-time initialisation, so static constructors can
// already use it.
constinit VekZSemaphore VekYPerformanceProfiler::m_semFor_m_List;
std::atomic<uint8_t> VekYPerformanceProfiler::m_bProfileDefaultSetting{1};

namespace {

std::atomic<int64_t (*)()> s_clock{nullptr};

int64_t Now() {
  // Loaded once, so a change to null cannot fall between the test and the call.
  int64_t (*clock)() = s_clock.load(std::memory_order_acquire);
  return clock != nullptr ? clock() : vekyplatform::MonotonicMicroseconds();
}

// A small id per thread, standing for the task id of the thread that entered.
uint32_t CurrentTask() {
  // Ids start at 1 because Exit stores 0 in m_ownerTask to mean that no thread is inside.
  static std::atomic<uint32_t> next{1};
  thread_local uint32_t id = next.fetch_add(1, std::memory_order_relaxed);
  return id;
}

std::string ToSystemText(const char* utf8) {
  tTextConvert convert;
  std::string out;
  convert.UTF8StringToText(utf8, &out);
  return out;
}

const std::string& ShortFormat() {
  static const std::string f = ToSystemText(
      "%s\t合計=%dm 平均=%dμ 最小=%dμ 最大=%dμ (計測回数=%d回)\r\n");
  return f;
}

const std::string& LongFormat() {
  static const std::string f = ToSystemText(
      "%s\t合計=%dm 平均=%dμ 最小=%dμ 最大=%dμ (計測回数=%d回) １ループ平均=%.6fμ "
      "(計測ループ回数=%dx1024回)\r\n");
  return f;
}

// The formats take %d, so larger values wrap: 4294967301 prints as 5.
int32_t Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

}  // namespace

VekYPerformanceProfiler::VekYPerformanceProfiler(const char* label)
    : m_enabled(m_bProfileDefaultSetting.load(std::memory_order_relaxed)) {
  if (m_enabled != 0) {
    VekZStBlock<VekZSemaphore> lock(m_semFor_m_List);
    // Named before it is listed, so a report never meets a section without its name.
    m_name = label;  // null: the empty text
    m_List.InsBottom(this);
  }
}

VekYPerformanceProfiler::~VekYPerformanceProfiler() {
  // Tests the value kept from construction, since the default setting may have changed since.
  if (m_enabled != 0) {
    VekZStBlock<VekZSemaphore> lock(m_semFor_m_List);
    m_List.Remove(this);
  }
}

void VekYPerformanceProfiler::Enter() {
  if (m_enabled == 0 || m_sectionLock.SetTest() != 0) {
    return;
  }
  m_ownerTask.store(CurrentTask(), std::memory_order_relaxed);
  // Read last, so that the bookkeeping above is not timed.
  m_enterTime = Now();
}

void VekYPerformanceProfiler::Exit() {
  if (m_enabled == 0) {
    return;
  }
  // Read before the checks, so that their cost stays out of the measurement.
  const int64_t now = Now();
  if (!m_sectionLock.IsLocked() || m_ownerTask.load(std::memory_order_relaxed) != CurrentTask()) {
    return;
  }
  const int64_t elapsed = now - m_enterTime;
  m_count.fetch_add(1, std::memory_order_relaxed);
  m_total.fetch_add(elapsed, std::memory_order_relaxed);
  if (elapsed > m_max.load(std::memory_order_relaxed)) m_max.store(elapsed, std::memory_order_relaxed);
  if (elapsed < m_min.load(std::memory_order_relaxed)) m_min.store(elapsed, std::memory_order_relaxed);
  // Cleared while the lock is still held; after Unlock it could erase the id of the next thread to
  // enter.
  m_ownerTask.store(0, std::memory_order_relaxed);
  m_sectionLock.Unlock();
}

void VekYPerformanceProfiler::Report(VekZString* out) const {
  const int64_t total = m_total.load(std::memory_order_relaxed);
  const int32_t count = m_count.load(std::memory_order_relaxed);
  const int64_t loops = m_loopCount.load(std::memory_order_relaxed);
  // Whole microseconds, rounded down: a total of 2500 over 3 passes gives 833. A section without
  // passes gives 0 instead of dividing by zero.
  const int64_t average = count > 0 ? total / count : 0;
  const VekZString name = m_name;
  if (loops <= 0) {
    out->Format(ShortFormat().c_str(), static_cast<const char*>(name), Low32(total / 1000),
                Low32(average), Low32(m_min.load(std::memory_order_relaxed)),
                Low32(m_max.load(std::memory_order_relaxed)), count);
  } else {
    // With a total of 5000 and 2048 loops this prints 2.441406 per loop and 2x1024.
    out->Format(LongFormat().c_str(), static_cast<const char*>(name), Low32(total / 1000),
                Low32(average), Low32(m_min.load(std::memory_order_relaxed)),
                Low32(m_max.load(std::memory_order_relaxed)), count,
                static_cast<double>(total) / static_cast<double>(loops), Low32(loops / 1024));
  }
}

int32_t VekYPerformanceProfiler::AllReport(VekZStringEx* out) {
  if (out == nullptr) {
    return -1;
  }
  // The destructor takes the same lock, so no listed section can go away while its line is made.
  VekZStBlock<VekZSemaphore> lock(m_semFor_m_List);
  *out = "";
  int32_t reported = 0;
  const int32_t n = m_List.GetNum();
  for (int32_t i = 0; i < n; ++i) {
    const VekYPerformanceProfiler* section = m_List.Get(i);
    if (section != nullptr && section->m_count.load(std::memory_order_relaxed) > 0) {
      VekZString line;
      section->Report(&line);
      *out += line;
      ++reported;
    }
  }
  return reported;
}

int32_t VekYPerformanceProfiler::WriteReport(VekYPathSpecA& path) {
  if (!path.IsValid()) {
    return -1;
  }
  const tOSXFileSpec& spec = path.GetOSXFSObject();
  if (!spec.IsExistParent()) {
    return -1;
  }
  VekZStringEx report;
  int32_t sections = AllReport(&report);
  if (sections <= 0) {
    return 0;
  }
  std::string text =
      ToSystemText("VekYPerformanceProfiler::WriteReport() : パフォーマンスプロファイル結果") +
      "\n" + static_cast<const char*>(report);
  const std::string target = spec.GetFullPathUTF8String();
  std::string temp;
  OSErr err = noErr;
  int fd = vekyplatform::OpenTempBeside(target, &temp, &err);
  if (fd < 0) {
    return -1;
  }
  // A short write counts as failure, so a truncated report never replaces the target.
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // The lock stays with a copy of the descriptor until the file is in place or removed.
  int lock = -1;
  // The close stands left of && so that it also runs after a failed write.
  ok = sysposix::CloseTempKeepingLock(fd, &lock) == 0 && ok;
  if (!ok) {
    unlink(temp.c_str());
    if (lock >= 0) close(lock);
    return -1;
  }
  const OSErr committed = vekyplatform::CommitTempOver(temp, target);
  close(lock);
  return committed == noErr ? sections : -1;
}

void VekYPerformanceProfiler::SetProfileDefaultSetting(bool on) {
  m_bProfileDefaultSetting.store(on ? 1 : 0, std::memory_order_relaxed);
}

void VekYPerformanceProfiler::SetClockForTesting(int64_t (*now)()) {
  s_clock.store(now, std::memory_order_release);
}

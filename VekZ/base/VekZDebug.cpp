/*
 * Keeps a debug log file, an in-memory ring of recent texts and a list of failed assertions with
 * their counts. Trace hands its text to an installed receiver or else to WriteDebugFile, which
 * opens the file on demand; TraceR fills only the ring. Assert records the failure, traces it, and
 * then asks the installed handler or stops the program. The file, the records and the ring each
 * have their own lock. Assert reaches the file functions while it holds s_sem4Assert, so the lock
 * order is s_sem4Assert first and s_sem second.
 */
#include "VekZDebug.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "VekZAssert.h"
#include "VekZBlockSemaphore.h"
#include "VekZBuffer.h"
#include "VekZList.h"
#include "VekZListSorted.h"
#include "VekZSemaphore.h"
#include "VekZStringEx2.h"

// One record per assertion place.
class VekZDebugAssertLogElem : public VekZListElement {
 public:
  VekZStringEx2ST m_Path;
  int32_t m_Line = 0;
  uint64_t m_Key = 0;
  VekZStringEx2ST m_Message;
  // Starts at 1 because the record is created by the first failure.
  int32_t m_Count = 1;
  // Cleared when the handler answers ASSERT_RET_IGNORE; later failures are still counted and
  // traced, but the handler is no longer asked.
  uint8_t m_bAsk = 1;

  uint64_t GetSortKey() const { return m_Key; }
};

namespace {
constexpr const char kLogName[] = "VekZDebugLog.txt";
constexpr size_t kPathBytes = 512;
constexpr size_t kTraceBytes = 32768;
constexpr int32_t kRingEntries = 1000;

// Everything that touches the log file is under s_sem.
VekZSemaphore s_sem;
FILE* s_fp = nullptr;
char s_pathName[kPathBytes];
std::string s_folder;
std::atomic<uint8_t> s_bShrink{1};
// Set by writes since the last flush; FlushDebugFile does nothing while it is 0.
uint8_t s_bWritten = 0;
// When the file was opened or last flushed, not last written; WriteDebugFile measures its
// ten-second interval from here.
int64_t s_timeWritten = 0;
char s_prevStr[1024];
int32_t s_sameStrCnt = 0;

std::atomic<VekZDebug::TraceFunc> s_traceFunc{nullptr};
std::atomic<VekZDebug::AssertFunc> s_assertFunc{nullptr};
std::atomic<VekZDebug::ClockFunc> s_clock{nullptr};

// The assertion records and the ring, each under its recursive lock.
VekZListSorted<VekZList, VekZDebugAssertLogElem, uint64_t> s_AssertList;
VekZBlockSemaphore s_sem4Assert;
VekZBuffer<VekZStringEx2ST> s_LogArray;
VekZBlockSemaphore s_sem4TraceR;
// The next slot to fill. It may equal the entry count until the next TraceR wraps it to 0.
int32_t s_nNext = 0;

int64_t Now() {
  VekZDebug::ClockFunc clock = s_clock.load();
  return clock ? clock() : static_cast<int64_t>(time(nullptr));
}

// Needs s_sem held and s_fp open.
void WriteStampLine(const char* what) {
  time_t t = static_cast<time_t>(Now());
  struct tm lt;
  localtime_r(&t, &lt);
  fprintf(s_fp, "--- %s Debug File %04d/%02d/%02d %02d:%02d:%02d ---\n", what, lt.tm_year + 1900, lt.tm_mon + 1,
          lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
}

// Fills s_pathName; false when the path does not fit.
bool MakePath() {
  int n = s_folder.empty() ? snprintf(s_pathName, kPathBytes, "%s", kLogName)
                           : snprintf(s_pathName, kPathBytes, "%s/%s", s_folder.c_str(), kLogName);
  // snprintf returns the length the whole path needs, so 512 or more means it was cut.
  return n > 0 && static_cast<size_t>(n) < kPathBytes;
}

// The caller holds s_sem.
void OpenLocked() {
  if (s_fp) return;
  if (!MakePath()) return;
  s_fp = fopen(s_pathName, "a");
  if (!s_fp) return;
  WriteStampLine("Open");
  s_bWritten = 1;
  s_timeWritten = Now();
}

void CloseLocked(bool withCloseLine) {
  if (!s_fp) return;
  if (withCloseLine) WriteStampLine("Close");
  fclose(s_fp);
  s_fp = nullptr;
  s_bWritten = 0;
}

// Shift-hash of a text; path bytes a-z count as upper case.
uint32_t HashText(const char* s, bool upper) {
  // Each byte is sign-extended and xored in at a shift that runs from 0 to 24 and starts again:
  // "AB" gives 0x41 ^ (0x42 << 1) = 0xC5. A null text gives 0.
  uint32_t hash = 0;
  int shift = 0;
  for (; s && *s; ++s) {
    int32_t v = static_cast<signed char>(*s);
    if (upper && v >= 'a' && v <= 'z') v -= 32;
    hash ^= static_cast<uint32_t>(v) << shift;
    if (++shift == 25) shift = 0;
  }
  return hash;
}

void TraceV(const char* format, va_list args) {
  char text[kTraceBytes];
  // A text longer than the buffer is cut to 32767 characters; only a null format or a formatting
  // error drops it.
  if (!format || vsnprintf(text, sizeof text, format, args) < 0) return;
  VekZDebug::TraceFunc func = s_traceFunc.load();
  if (func)
    func(text);
  else
    VekZDebug::WriteDebugFile(text);
}
// The core's classes report their assertions here once this log is part of the program.
[[maybe_unused]] const bool g_coreAssertsInstalled = (VekZSetAssertReceiver(&VekZDebug::Assert), true);
}  // namespace

void VekZDebug::Trace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  TraceV(format, args);
  va_end(args);
}

void VekZDebug::TraceR(const char* format, ...) {
  VekZStBlock<VekZBlockSemaphore> lock(s_sem4TraceR);
  char text[kTraceBytes];
  va_list args;
  va_start(args, format);
  int n = format ? vsnprintf(text, sizeof text, format, args) : -1;
  va_end(args);
  if (n < 0) return;
  // The ring is allocated on first use; if that fails the text is dropped.
  if (!s_LogArray.GetPtr() && !s_LogArray.Alloc(kRingEntries, 1)) return;
  if (s_nNext >= s_LogArray.GetCount()) s_nNext = 0;
  s_LogArray[s_nNext] = text;
  ++s_nNext;
}

void VekZDebug::TraceFlush() {
  TraceFunc func = s_traceFunc.load();
  if (func)
    func(nullptr);
  else
    FlushDebugFile();
}

void VekZDebug::SetTraceShrink(uint8_t shrink) {
  TraceFlush();
  s_bShrink = shrink;
}

void VekZDebug::SetTraceFunc(TraceFunc func) { s_traceFunc = func; }

void VekZDebug::SetAssertFunc(AssertFunc func) { s_assertFunc = func; }

void VekZDebug::OpenDebugFile() {
  VekZStBlock<VekZSemaphore> lock(s_sem);
  OpenLocked();
}

void VekZDebug::WriteDebugFile(const char* text) {
  int64_t now, written;
  {
    VekZStBlock<VekZSemaphore> lock(s_sem);
    OpenLocked();
    if (!s_fp || !text || !*text) return;
    if (s_bShrink) {
      // A repeat costs one dot. Three times "a" and then "b", each with a line feed, leave "a", a
      // line "..(x3)" and "b": the counter holds the 2 repeats, and the first print adds 1.
      if (strcmp(text, s_prevStr) == 0) {
        fputs(".", s_fp);
        ++s_sameStrCnt;
      } else {
        if (s_sameStrCnt > 0) {
          fprintf(s_fp, "(x%d)\n", s_sameStrCnt + 1);
          s_sameStrCnt = 0;
        }
        fputs(text, s_fp);
        // A text of 1,024 characters or more never equals its shortened copy, so its repeats are
        // written in full.
        snprintf(s_prevStr, sizeof s_prevStr, "%s", text);  // the first 1,023 characters
      }
    } else {
      fputs(text, s_fp);
      // Forgetting the previous text makes the first one after shrinking is switched on again
      // appear in full, not as a dot.
      s_prevStr[0] = 0;
    }
    s_bWritten = 1;
    now = Now();
    written = s_timeWritten;
  }
  // Runs after the block has released s_sem, because FlushDebugFile takes that lock itself; both
  // times were copied under the lock for this test.
  if (now - written > 10) FlushDebugFile();
}

void VekZDebug::FlushDebugFile() {
  VekZStBlock<VekZSemaphore> lock(s_sem);
  if (!s_fp || !s_bWritten) return;
  // Closing hands the buffered text to the system; reopening in append mode continues after it.
  fclose(s_fp);
  s_fp = fopen(s_pathName, "a");  // no open line; a failure leaves the log closed
  s_bWritten = 0;
  s_timeWritten = Now();
}

void VekZDebug::CloseDebugFile() {
  VekZStBlock<VekZSemaphore> lock(s_sem);
  CloseLocked(true);
}

int32_t VekZDebug::DeleteFile() {
  VekZStBlock<VekZSemaphore> lock(s_sem);
  CloseLocked(false);
  if (!MakePath()) return -1;
  return unlink(s_pathName) == 0 ? 0 : -1;
}

void VekZDebug::Assert(int32_t cond, const char* path, int32_t line, const char* message, uint8_t countOnly) {
  if (cond) return;
  VekZStBlock<VekZBlockSemaphore> lock(s_sem4Assert);
  // The message hash fills the high half, and the path hash mixed with the line fills the low
  // half. Failures with equal keys share one record, which keeps the path, line and message of the
  // first.
  uint64_t key = (uint64_t{HashText(message, false)} << 32) | (HashText(path, true) ^ static_cast<uint32_t>(line));
  bool found = false;
  int32_t pos = s_AssertList.Search(key, &found);
  VekZDebugAssertLogElem* record;
  if (found) {
    record = s_AssertList.GetElement(pos);
    ++record->m_Count;
  } else {
    record = new VekZDebugAssertLogElem;
    record->m_Path = path;
    record->m_Line = line;
    record->m_Key = key;
    record->m_Message = message;
    s_AssertList.Insert(record);
  }
  if (countOnly) return;
  Trace("%s(%d) : Assert Failed.\n", path ? path : "", static_cast<int>(line));
  if (message) Trace("%s\n", message);
  AssertFunc func = s_assertFunc.load();
  if (func) {
    if (!record->m_bAsk) return;
    // Brings the text written so far into the file before the handler runs, as it may answer with
    // a stop.
    FlushDebugFile();
    // The handler runs with s_sem4Assert held, so failed assertions on other threads wait for its
    // answer.
    _ASSERT_RETCODE answer = func(path, line, message);
    if (answer == ASSERT_RET_STOP) {
      CloseDebugFile();
      StopExecution();
    }
    if (answer == ASSERT_RET_IGNORE) record->m_bAsk = 0;
    return;
  }
  // Without a handler a failure ends the program. The log is closed first because abort need not
  // flush open streams.
  CloseDebugFile();
  StopExecution();
}

void VekZDebug::VerifyErr(int32_t status, const char* path, int32_t line, uint8_t countOnly) {
  if (status >= 0) return;
  // Assert takes this lock again on the same thread, which works only because the lock is
  // recursive.
  VekZStBlock<VekZBlockSemaphore> lock(s_sem4Assert);
  char message[64];
  // The status becomes part of the message and so of the record key: -1 and -2 from one line
  // normally get separate records.
  snprintf(message, sizeof message, "Verify Error Failed.(ret=%d)", static_cast<int>(status));
  Assert(0, path, line, message, countOnly);
}

int32_t VekZDebug::GetTraceLog(VekZStringEx2ST& out) {
  VekZStBlock<VekZBlockSemaphore> lock(s_sem4TraceR);
  out.SetString(nullptr, 0);
  const int32_t n = s_LogArray.GetCount();
  if (n == 0) return 0;
  std::string work;
  int32_t count = 0;
  // Reads from the oldest entry on. In a full ring of 1000 with s_nNext at 3, the order is 3 to
  // 999 and then 0 to 2; before the first wrap the unused slots are empty and skipped.
  int32_t start = s_nNext >= n ? 0 : s_nNext;
  for (int32_t k = 0; k < n; ++k) {
    const VekZStringEx2ST& entry = s_LogArray[(start + k) % n];
    if (entry.GetLength() == 0) continue;
    work.append(static_cast<const char*>(entry), static_cast<size_t>(entry.GetLength()));
    ++count;
  }
  int64_t lineFeeds = 0;
  for (char c : work) lineFeeds += c == '\n';
  // Each line feed grows into a carriage return and a line feed, so "a\nb\n" needs 6 characters,
  // not 4. The sum is 64-bit so that it can be checked against the 32-bit buffer size.
  int64_t total = static_cast<int64_t>(work.size()) + lineFeeds;
  char* p = total < INT32_MAX ? out.GetBuffer(static_cast<int32_t>(total)) : nullptr;
  if (!p) {
    // Without a buffer the text goes out with its line feeds unconverted, followed by a fixed
    // message.
    out = work.c_str();
    out += "VekZDebug::GetTraceLog() \x93\xE0\x95\x94\x82\xC5 GetBuffer() \x82\xAA\x8E\xB8\x94s\x82\xB5\x82\xC4"
           "\x82\xA2\x82\xDC\x82\xB7\x81" "B\r\n";
    return count;
  }
  for (char c : work) {
    if (c == '\n') *p++ = '\r';
    *p++ = c;
  }
  *p = 0;
  out.ReleaseBuffer(static_cast<int32_t>(total));
  if (out.GetLength() != total)
    out += "VekZDebug::GetTraceLog() \x93\xE0\x95\x94\x82\xC5\x96\xB5\x8F\x82\x82\xAA\x94\xAD\x90\xB6\x82\xB5"
           "\x82\xC4\x82\xA2\x82\xDC\x82\xB7\x81" "B\r\n";
  return count;
}

int32_t VekZDebug::GetAssertLog(VekZStringEx2ST& out, const char* eol) {
  VekZStBlock<VekZBlockSemaphore> lock(s_sem4Assert);
  const int32_t n = s_AssertList.GetNum();
  if (n == 0) {
    out.SetString(nullptr, 0);
    return 0;
  }
  if (!eol) eol = "";
  out.Format("Source Pathname(LineNo) : [AssertCount] Assert Message%s", eol);
  for (int32_t i = 0; i < n; ++i) {
    const VekZDebugAssertLogElem* r = s_AssertList.GetElement(i);
    out.AppendFormat("%s(%d) : [%d] %s%s", static_cast<const char*>(r->m_Path), static_cast<int>(r->m_Line),
                     static_cast<int>(r->m_Count), static_cast<const char*>(r->m_Message), eol);
  }
  return n;
}

void VekZDebug::StopExecution() { std::abort(); }

void VekZDebug::GetAbsolutePathName(char* dest, const char* path) {
  if (!dest) return;
  // The bound is fixed, so dest must have room for 512 bytes; a longer path is cut, and nothing in
  // it is resolved.
  snprintf(dest, kPathBytes, "%s", path ? path : "");
}

void VekZDebug::SetLogFolder(const char* folder) {
  VekZStBlock<VekZSemaphore> lock(s_sem);
  // Only the folder changes here; s_pathName follows when MakePath next runs.
  s_folder = folder ? folder : "";
}

void VekZDebug::SetClock(ClockFunc clock) { s_clock = clock; }

const char* VekZDebug::GetLogPath() {
  VekZStBlock<VekZSemaphore> lock(s_sem);
  MakePath();
  // Points to the shared buffer, so the text lasts only until MakePath rewrites it.
  return s_pathName;
}

void VekZDebug::Reset() {
  {
    // The three parts are cleared one after another, each under its own lock, and no two of these
    // locks are held together. The folder, clock, receivers and shrink setting stay as they are.
    VekZStBlock<VekZSemaphore> lock(s_sem);
    CloseLocked(false);
    s_prevStr[0] = 0;
    s_sameStrCnt = 0;
    s_timeWritten = 0;
  }
  {
    VekZStBlock<VekZBlockSemaphore> lock(s_sem4TraceR);
    s_LogArray.Alloc(0, 1);
    s_nNext = 0;
  }
  VekZStBlock<VekZBlockSemaphore> lock(s_sem4Assert);
  while (s_AssertList.DelTop()) {
  }
}

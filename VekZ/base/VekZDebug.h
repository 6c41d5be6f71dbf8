// The library's debug facility (all static):
// - a trace log: printf-style texts appended to "VekZDebugLog.txt" in the log folder (the
//   working folder the library is given; the current folder until one is given), or handed
//   to a host callback instead. Repeated identical texts shrink to dots and a "(x%d)" count;
//   written text reaches the disk by a close and reopen after more than 10 seconds, or when
//   flushed;
// - a trace ring: the last 1,000 texts of TraceR, read back with GetTraceLog;
// - assertion records: each failed assertion is counted per place (path, line, message);
//   unless the caller asks for counting only, it is also traced and the host is asked
//   whether to stop.
// Any thread may call any operation. No operation reports an error: a log that cannot be
// opened loses the text, and the next text tries again. Texts are formatted into 32,768
// bytes; longer texts are cut.
#pragma once

#include <cstdint>

class VekZStringEx2ST;

class VekZDebug {
 public:
  // The host's answer to a failed assertion: stop, go on, or go on and never ask again for
  // this record.
  enum _ASSERT_RETCODE : int32_t { ASSERT_RET_STOP = 0, ASSERT_RET_CONTINUE = 1, ASSERT_RET_IGNORE = 2 };
  typedef void (*TraceFunc)(const char* text);  // a null text asks for a flush
  typedef _ASSERT_RETCODE (*AssertFunc)(const char* path, int32_t line, const char* message);
  typedef int64_t (*ClockFunc)();  // seconds since the epoch

  static void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void TraceR(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void TraceFlush();
  static void SetTraceShrink(uint8_t shrink);
  static void SetTraceFunc(TraceFunc func);
  static void SetAssertFunc(AssertFunc func);

  static void OpenDebugFile();
  static void WriteDebugFile(const char* text);
  static void FlushDebugFile();
  static void CloseDebugFile();
  // Closes the log without a close line and deletes the file: 0 when it was deleted.
  static int32_t DeleteFile();

  // Records a failure when cond is 0 (see the class comment).
  static void Assert(int32_t cond, const char* path, int32_t line, const char* message, uint8_t countOnly);
  // An assertion failure "Verify Error Failed.(ret=%d)" for a negative status.
  static void VerifyErr(int32_t status, const char* path, int32_t line, uint8_t countOnly);

  // The ring's texts, oldest first, with CR LF line ends; returns how many (non-empty) texts.
  static int32_t GetTraceLog(VekZStringEx2ST& out);
  // A header and one line per record in key order, each ended by eol; returns the number of
  // records (0 and an empty text when there are none).
  static int32_t GetAssertLog(VekZStringEx2ST& out, const char* eol);

  [[noreturn]] static void StopExecution();
  // Copies the path unchanged, at most 512 characters with the terminator.
  static void GetAbsolutePathName(char* dest, const char* path);
  static void SetCheckMemory(uint8_t) {}
  static void CheckMemory() {}
  static void SetBreakAlloc(int32_t) {}

  // The folder the log lies in (null or empty: the current folder). Takes effect when the
  // log is next opened.
  static void SetLogFolder(const char* folder);
  // The clock of the open, close and flush times (null: the C library's clock).
  static void SetClock(ClockFunc clock);
  // The log's path as it is opened.
  static const char* GetLogPath();
  // Closes the log without a close line and forgets the pending repeat, the previous text,
  // the ring and the assertion records (a restart of the library; tests).
  static void Reset();
};

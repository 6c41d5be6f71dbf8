// A point in time for file dates: one signed 32-bit count of seconds of the C library's
// clock, -1 when unset. Stored in container-file sessions as a 16-byte record (version 1,
// the seconds, 8 zero bytes) in the writer's byte order.
#pragma once

#include <cstdint>

class VekZFileFormat;
class VekZProgress;

class VekZDateTime {
 public:
  VekZDateTime() = default;

  int32_t GetValue() const { return m_Time; }
  void SetValue(int32_t seconds) { m_Time = seconds; }
  // The current time. 0.
  int16_t SetNow();
  // Local calendar values (month 1-12); isDst 0 standard time, 1 daylight-saving time,
  // other values let the C library decide. -1 (and the value -1) when they do not convert.
  int16_t SetTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second, int32_t isDst);
  // The last-modification time of the file at the POSIX path; -1 when it cannot be examined.
  int16_t SetFileLastModifiedDateTime(const char* path);
  // The local calendar values; -1 when unset or when they cannot be had. Thread-safe.
  int16_t GetTime(int32_t* year, int32_t* month, int32_t* day, int32_t* hour, int32_t* minute, int32_t* second) const;

  // The record into the container's current session.
  int16_t WriteTo(VekZFileFormat* container, VekZProgress* progress) const;
  // Reads the record (swapped when the container was written in the other byte order);
  // -10708 for a record version other than 1.
  int16_t ReadFrom(VekZFileFormat* container, VekZProgress* progress);

 private:
  int32_t m_Time = -1;
};

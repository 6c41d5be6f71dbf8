/*
 * Converts between clock seconds, local calendar fields, a file's modification time and a
 * four-word container record. Clock results pass through ClampTime, and GetTime refuses the unset
 * value.
 */
#include "VekZDateTime.h"

#include <climits>
#include <ctime>
#include <sys/stat.h>

#include "VekZFileFormat.h"
#include "VekZStatus.h"

namespace {
// A time outside the signed 32-bit range becomes -1, the unset value, not the nearest limit.
int32_t ClampTime(time_t t) { return t < INT32_MIN || t > INT32_MAX ? -1 : static_cast<int32_t>(t); }
}  // namespace

int16_t VekZDateTime::SetNow() {
  m_Time = ClampTime(time(nullptr));
  return 0;
}

int16_t VekZDateTime::SetTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                              int32_t isDst) {
  struct tm fields = {};
  // struct tm counts years from 1900 and months from 0, so March 2024 is 124 and 2.
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  fields.tm_isdst = isDst == 0 ? 0 : isDst == 1 ? 1 : -1;
  // mktime normalises fields that are out of range: 31 April becomes 1 May and does not fail.
  time_t t = mktime(&fields);
  m_Time = t == static_cast<time_t>(-1) ? -1 : ClampTime(t);
  return m_Time == -1 ? -1 : 0;
}

int16_t VekZDateTime::SetFileLastModifiedDateTime(const char* path) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return -1;
  m_Time = ClampTime(st.st_mtime);
  return 0;
}

int16_t VekZDateTime::GetTime(int32_t* year, int32_t* month, int32_t* day, int32_t* hour, int32_t* minute,
                              int32_t* second) const {
  if (m_Time == -1) return -1;
  // localtime_r needs no shared lock: it keeps no static result.
  time_t t = m_Time;
  struct tm fields;
  if (!localtime_r(&t, &fields)) return -1;
  *year = fields.tm_year + 1900;
  *month = fields.tm_mon + 1;
  *day = fields.tm_mday;
  *hour = fields.tm_hour;
  *minute = fields.tm_min;
  *second = fields.tm_sec;
  return 0;
}

int16_t VekZDateTime::WriteTo(VekZFileFormat* container, VekZProgress*) const {
  if (!container) return VEKZ_ERR_BAD_ARGUMENT;
  const uint32_t record[4] = {1, static_cast<uint32_t>(m_Time), 0, 0};
  return container->Write(record, sizeof record);
}

int16_t VekZDateTime::ReadFrom(VekZFileFormat* container, VekZProgress*) {
  if (!container) return VEKZ_ERR_BAD_ARGUMENT;
  uint32_t record[4];
  int16_t status = container->Read(record, sizeof record);
  if (status != 0) return status;
  // Swapped before the version check, since version 1 in the other byte order reads as 0x01000000.
  // The last two words are not used and stay as read.
  if (container->IsNeedLBConv()) VekZFileFormat::SwapWords(record, 2);
  if (record[0] != 1) return VEKZ_ERR_FF_FORMAT;
  m_Time = static_cast<int32_t>(record[1]);
  return 0;
}

// Helpers shared by the utility class's files: FSSpec records and POSIX paths,
// length-prefixed texts from bytes or from UTF-8, and dates formatted by strftime.
#pragma once

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "PowerPlant.h"
#include "VekYMacTypes.h"
#include "VekYTextConvert.h"
#include "tOSXFileSpec.h"

namespace tfutils {

// The FSSpec of an existing path; false when the path names nothing.
inline bool SpecOfPath(const std::string& path, FSSpec* out) {
  tOSXFileSpec spec(path.c_str());
  return !spec.IsEmpty() && spec.GetFSSpec(out);
}

// The POSIX path an FSSpec names (a folder without its closing "/"); empty when its
// folder is unknown.
inline std::string PathOf(const FSSpec& item) {
  tOSXFileSpec spec(item);
  if (spec.IsEmpty()) return std::string();
  std::string path = spec.GetFullPathUTF8String();
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The bytes as a length-prefixed text, cut to 255.
inline LStr255 PascalOf(const char* bytes, size_t length) {
  unsigned char pascal[256];
  const size_t n = std::min<size_t>(length, 255);
  pascal[0] = static_cast<unsigned char>(n);
  if (n) std::memcpy(pascal + 1, bytes, n);
  return LStr255(pascal);
}

// UTF-8 text in the system encoding, cut to 255 bytes.
inline LStr255 PascalFromUtf8(const std::string& utf8) {
  unsigned char text[256];
  tTextConvert convert;
  convert.UTF8StringToPascalText(utf8, text);
  return LStr255(text);
}

// The record formatted by strftime, its fields rolled over as the seconds count does.
inline std::string Formatted(const DateTimeRec& date, const char* format) {
  std::tm t{};
  t.tm_year = date.year - 1900;
  t.tm_mon = date.month - 1;
  t.tm_mday = date.day;
  t.tm_hour = date.hour;
  t.tm_min = date.minute;
  t.tm_sec = date.second;
  const time_t seconds = timegm(&t);
  std::tm normal{};
  gmtime_r(&seconds, &normal);
  char text[256];
  const size_t n = std::strftime(text, sizeof text, format, &normal);
  return std::string(text, n);
}

}  // namespace tfutils

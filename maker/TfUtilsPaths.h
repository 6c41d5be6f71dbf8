// Helpers shared by the utility class's files: specifications and POSIX paths, and
// length-prefixed texts from bytes.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "PowerPlant.h"
#include "VekYMacTypes.h"
#include "tOSXFileSpec.h"

namespace tfutils {

// The specification of an existing path; false when it names nothing.
inline bool SpecOfPath(const std::string& path, FSSpec* out) {
  tOSXFileSpec spec(path.c_str());
  return !spec.IsEmpty() && spec.GetFSSpec(out);
}

// The POSIX path a specification names (a folder without its closing "/"); empty when its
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

}  // namespace tfutils

/*
 * Tells UTF-8 from other text, finds where the last name of a path begins and escapes paths for
 * URLs. The separator search first runs the UTF-8 check over the whole path, and only text that
 * fails it is stepped through by Shift-JIS lead bytes. Joining and splitting paths are handed on
 * to sysposix.
 */
#include "VekYTextUtil.h"

#include "PosixStandIn.h"

#include <cstring>

#include "VekZKanji.h"

namespace vekyplatform {

bool IsValidUtf8(const char* text, size_t length) {
  const auto* s = reinterpret_cast<const uint8_t*>(text);
  size_t i = 0;
  while (i < length) {
    uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t extra;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The sequence needs extra bytes after this one, so with 2 bytes left a three-byte form (extra
    // 2) is cut short and refused before anything past the end is read.
    if (length - i <= extra) {
      return false;
    }
    for (size_t k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) {
        return false;
      }
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Lead bytes from 0xC2 already exclude two-byte overlong forms; longer ones show only after
    // decoding: E0 80 80 gives 0, F4 90 80 80 gives 0x110000.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

size_t BaseNameOffset(const char* path) {
  size_t length = std::strlen(path);
  bool sjis = !IsValidUtf8(path, length);
  size_t start = 0;
  for (size_t i = 0; i < length; ++i) {
    auto b = static_cast<uint8_t>(path[i]);
    if (sjis && VekZKanji::IsLeadByte(b)) {
      if (i + 1 < length) {
        ++i;
      }
      continue;
    }
    if (b == '/' || b == '\\') {
      start = i + 1;
    }
  }
  return start;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  return sysposix::JoinPath(folder, name);
}

std::string ParentPath(const std::string& path) { return sysposix::FolderOf(path); }

std::string PercentEncodePath(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        std::strchr("/-_.~", c) != nullptr) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace vekyplatform

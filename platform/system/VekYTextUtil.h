// Small text helpers of the platform layer (byte strings, ASCII case, UTF-8 and Shift-JIS
// recognition). Internal to platform/.
#pragma once

#include <cstdint>
#include <string>

namespace vekyplatform {

std::string AsciiUpper(std::string text);
std::string AsciiLower(std::string text);
// 0 when equal after upper-casing the ASCII letters of both; negative/positive otherwise.
int CompareNoCase(const std::string& a, const std::string& b);
// True when the bytes form valid UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(const char* text, size_t length);
inline bool IsValidUtf8(const std::string& text) { return IsValidUtf8(text.data(), text.size()); }
// The Shift-JIS lead bytes 0x81–0x9F and 0xE0–0xFC.
inline bool IsSjisLeadByte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
// The extension of the name part of a path: the bytes after its last "." (with the dot
// when asked); empty when the name has no "." or ends with it.
std::string GetExtName(const std::string& path, bool withDot);
// Index of the byte after the last "/" or "\" separator of a path. Shift-JIS text (any
// text that is not valid UTF-8) is walked by characters, so that a trail byte equal to "\"
// is never taken for a separator; UTF-8 text is walked byte by byte.
size_t BaseNameOffset(const char* path);
// folder + "/" + name (no doubled separator).
std::string JoinPath(const std::string& folder, const std::string& name);
// The folder part of a path ("/" for an item of the root folder, "." for a bare name).
std::string ParentPath(const std::string& path);
// Hexadecimal digit value; 255 for any other byte.
uint8_t HexDigitValue(char c);

}  // namespace vekyplatform

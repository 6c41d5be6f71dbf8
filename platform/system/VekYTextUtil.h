// Small text helpers of the platform layer (UTF-8 and Shift-JIS recognition, path parts).
// Internal to platform/system; case and hexadecimal services are the library string's.
#pragma once

#include <cstdint>
#include <string>

namespace vekyplatform {

// True when the bytes form valid UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(const char* text, size_t length);
inline bool IsValidUtf8(const std::string& text) { return IsValidUtf8(text.data(), text.size()); }
// Index of the byte after the last "/" or "\" separator of a path. Shift-JIS text (any
// text that is not valid UTF-8) is walked by characters, so that a trail byte equal to "\"
// is never taken for a separator; UTF-8 text is walked byte by byte.
size_t BaseNameOffset(const char* path);
// folder + "/" + name (no doubled separator).
std::string JoinPath(const std::string& folder, const std::string& name);
// The folder part of a path ("/" for an item of the root folder, "." for a bare name).
std::string ParentPath(const std::string& path);
// The path with every byte but letters, digits and "/-_.~" written as %XY (upper-case
// hexadecimal), as URLs and trash records carry paths.
std::string PercentEncodePath(const std::string& path);

}  // namespace vekyplatform

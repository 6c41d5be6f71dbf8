// Names of saved shots and the per-body cache files.
//
// The names follow the preferences "saveBaseFileName", "renbanKeta",
// "addBodyNumberToBaseName" and "saveBufferModeBaseFileName" (read at each call, defaults
// written when missing). A base name is only ever one file-name part: one holding a "/"
// (or a NUL byte), or one that is "." or "..", is refused and the default "FOTQ" is used,
// so a name never leads out of its folder. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace shotnames {

// The extension of a file type code (0 ".jpg", 1 and 3 ".VRW", 2 and 4 ".dng"; else "").
const char* ExtensionOfFileType(int32_t fileType);

// The extension of a file name, without its dot; empty when it has none (a leading dot
// starts a name, not an extension).
std::string ExtensionOf(const std::string& name);

// A path chosen in a save panel whose name has no extension gets `extension` (without a
// dot), as a panel that requires that file type gives it; a name with one stays.
std::string WithRequiredExtension(const std::string& path, const std::string& extension);

// True when the base name stays a single name part inside its folder.
bool IsSafeBaseName(const std::string& base);

// The serial read from what follows the prefix: leading blanks, an optional sign, the
// digits up to the first other character; no digits give 0. Clamped to 32 bits.
int64_t SerialValue(const std::string& text);

// The serial written with `digits` digits and leading zeros, or plainly once it exceeds
// the largest number of that many digits.
std::string FormatSerial(int64_t serial, int32_t digits);

// The next numbered name for the folder: [body "%02d" "_"] base, serial, extension. Names in
// `taken` count as present in the folder (names proposed in save panels still open).
std::string NumberedName(const std::string& folder, int32_t fileType, int32_t bodyNumber,
                         const std::vector<std::string>& taken = {});

// The name proposed in buffer mode: "saveBufferModeBaseFileName" plus the extension.
std::string BufferModeName(int32_t fileType);

// The body's cache folder under the product's cache folder ($XDG_CACHE_HOME, else
// ~/.cache, then "VELMOR Tavrin" and the body number), created when missing.
std::string CacheFolder(int32_t bodyNumber);
std::string FinderImagePath(int32_t bodyNumber);
std::string BufferImagePath(int32_t bodyNumber, int32_t bufferNumber);

}  // namespace shotnames

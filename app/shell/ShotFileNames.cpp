// Shot file names and cache paths.
#include "ShotFileNames.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "PosixStandIn.h"
#include "TavrinController.h"

namespace shotnames {

// Splits at the last dot: "a.tar.gz" gives "gz", while ".jpg" and "a." give an empty text.
std::string ExtensionOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

std::string WithRequiredExtension(const std::string& path, const std::string& extension) {
  std::string name = sysposix::NameOf(path);
  if (extension.empty() || name.empty() || !ExtensionOf(name).empty()) return path;
  std::string completed = path;
  while (!completed.empty() && completed.back() == '.') completed.pop_back();  // "a." has none
  return completed + "." + extension;
}

namespace {

constexpr const char* kDefaultBaseName = "FOTQ";
constexpr const char* kCacheProductFolder = "VELMOR Tavrin";

std::string BaseNameOf(const char* key) {
  std::string base = TavrinController::GetPreferenceValueOfKey(key).StringValue();
  return IsSafeBaseName(base) ? base : std::string(kDefaultBaseName);
}

// The largest number of `digits` nines, at most 2147483647; 0 digits give 0.
int64_t LargestOfDigits(int32_t digits) {
  if (digits <= 0) return 0;
  int64_t largest = 0;
  for (int32_t i = 0; i < digits; ++i) {
    largest = largest * 10 + 9;
    // Stopping here also keeps the 64-bit value from overflowing: ten nines already exceed the
    // limit, however large `digits` is.
    if (largest > INT32_MAX) return INT32_MAX;
  }
  return largest;
}

// Makes just the last part of the path. A failed mkdir is not reported, so CacheFolder returns the
// path either way.
void MakeFolder(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) ::mkdir(path.c_str(), 0700);
}

// The product's cache folder, its parents made when missing.
std::string ProductCacheFolder() {
  std::string base = sysposix::CacheHome();
  if (base.empty()) base = "/tmp/.cache";
  const std::string product = sysposix::JoinPath(base, kCacheProductFolder);
  sysposix::MakeFolders(product, 0700);
  return product;
}

}  // namespace

const char* ExtensionOfFileType(int32_t fileType) {
  switch (fileType) {
    case 0:
      return ".jpg";
    case 1:
    case 3:
      return ".VRW";
    case 2:
    case 4:
      return ".dng";
    default:
      return "";
  }
}

bool IsSafeBaseName(const std::string& base) {
  if (base == "." || base == "..") return false;
  // A slash would lead into another folder, and a NUL would cut the path short when it is passed
  // as a C string.
  return base.find('/') == std::string::npos && base.find('\0') == std::string::npos;
}

int64_t SerialValue(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                             text[i] == '\r' || text[i] == '\v' || text[i] == '\f')) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Saturates one above INT32_MAX so that -2147483648 can still be reached after negation, and
    // so that a long run of digits cannot overflow.
    value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t(INT32_MAX) + 1);
  }
  if (negative) value = -value;
  return std::clamp<int64_t>(value, INT32_MIN, INT32_MAX);
}

std::string FormatSerial(int64_t serial, int32_t digits) {
  char text[32];
  // With 4 digits, 7 becomes "0007" and 12345 is written as it is.
  if (serial > LargestOfDigits(digits) || digits <= 0) {
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(serial));
  } else {
    // The width is capped at 20 so that the padded text and its NUL fit the 32 bytes.
    std::snprintf(text, sizeof text, "%0*lld", static_cast<int>(std::min(digits, 20)),
                  static_cast<long long>(serial));
  }
  return text;
}

std::string NumberedName(const std::string& folder, int32_t fileType, int32_t bodyNumber,
                         const std::vector<std::string>& taken) {
  std::string prefix;
  if (TavrinController::GetIntValuePreferenceValueOfKey("addBodyNumberToBaseName") == 1) {
    char number[24];
    std::snprintf(number, sizeof number, "%02d_", static_cast<int>(bodyNumber));
    prefix = number;
  }
  prefix += BaseNameOf("saveBaseFileName");

  // Starting at 0 makes the first name number 1 and leaves negative serials without effect. With
  // the prefix "03_FOTQ", the names "03_FOTQ0012.dng" and "03_FOTQ0007.jpg" give 12, so the next
  // is 13; extensions are ignored, so the file types share one numbering.
  int64_t largest = 0;
  auto count = [&](const std::string& name) {
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() < prefix.size()) return;
    size_t dot = name.rfind('.');
    std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    if (stem.size() < prefix.size()) return;  // the prefix's own dot was the extension's
    largest = std::max(largest, SerialValue(stem.substr(prefix.size())));
  };
  // A folder that cannot be opened counts as empty, so `taken` alone decides the number then.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (dir) {
    while (const dirent* entry = ::readdir(dir.get())) count(entry->d_name);
  }
  for (const std::string& name : taken) count(name);
  const int32_t digits = TavrinController::GetIntValuePreferenceValueOfKey("renbanKeta");
  // Nothing is created here, so a second call gives the same name again unless the first was saved
  // or is in `taken`.
  return prefix + FormatSerial(largest + 1, digits) + ExtensionOfFileType(fileType);
}

// Carries no serial, so the proposal stays the same until the preference or the file type changes.
std::string BufferModeName(int32_t fileType) {
  return BaseNameOf("saveBufferModeBaseFileName") + ExtensionOfFileType(fileType);
}

std::string CacheFolder(int32_t bodyNumber) {
  std::string folder = ProductCacheFolder() + "/" + std::to_string(bodyNumber);
  MakeFolder(folder);
  return folder;
}

std::string FinderImagePath(int32_t bodyNumber) { return CacheFolder(bodyNumber) + "/finderImage.jpg"; }

// Asking for the path creates the folder but not the file. A later image with the same body and
// buffer numbers gets the same path.
std::string BufferImagePath(int32_t bodyNumber, int32_t bufferNumber) {
  return CacheFolder(bodyNumber) + "/buffer" + std::to_string(bufferNumber) + ".jpg";
}

}  // namespace shotnames

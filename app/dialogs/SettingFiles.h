// Setting files of the custom functions and the USER mode: property lists whose root is an
// array, element 0 the type text naming the content and the model, the others integers.
//
//   "VELMOR Tavrin Setting file type1"  USER mode, Z41R, 33 elements
//   "VELMOR Tavrin Setting file type2"  custom functions, Z41R, 37 elements (words 0 to 35)
//   "VELMOR Tavrin Setting file type3"  custom functions, Z63R, 44 elements (words 0 to 42)
//   "VELMOR Tavrin Setting file type4"  USER mode, Z63R, 33 elements
//
// Files are written in the XML form, byte for byte as Python's plistlib writes the same
// array, through a temporary file renamed over the target. Reading takes the XML and the
// binary form ("bplist00"), treats the bytes as hostile (every offset, count and length is
// checked) and refuses files over 1 MiB. Any thread; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace settingfile {

inline constexpr const char* kTypeUserZ41R = "VELMOR Tavrin Setting file type1";
inline constexpr const char* kTypeCustomZ41R = "VELMOR Tavrin Setting file type2";
inline constexpr const char* kTypeCustomZ63R = "VELMOR Tavrin Setting file type3";
inline constexpr const char* kTypeUserZ63R = "VELMOR Tavrin Setting file type4";
inline constexpr size_t kMaxFileBytes = size_t(1) << 20;

// One element of the root array.
struct Element {
  enum Kind { kText, kInteger, kOther } kind = kOther;
  std::string text;    // kText
  int64_t number = 0;  // kInteger
};
using Elements = std::vector<Element>;

// The XML text of an array of the type text and the numbers.
std::string XmlOf(const std::string& typeText, const std::vector<int32_t>& numbers);
// Writes it to `path` atomically: 0, or the file result code of the failure (the target
// then unchanged).
int16_t Write(const std::string& path, const std::string& typeText, const std::vector<int32_t>& numbers);

// The root array of a property list in XML or binary form; nothing when the bytes are no
// property list, the root is no array, or they are malformed.
std::optional<Elements> Parse(const uint8_t* data, size_t size);
// Reads the file (nothing when it is missing, unreadable or larger than kMaxFileBytes).
std::optional<Elements> Read(const std::string& path);

// Custom functions: the words of a type2 (Z41R: words 0 to 34 taken; word 35 and on keep
// their values) or type3 file (Z63R: words 0 to 42; word 43 keeps its value) into `words`
// (44 of them). False, and `words` untouched, for another type, a first element that is no
// text, or fewer numbers than the type holds.
bool TakeCustomFunctions(const Elements& elements, bool z41, int32_t* words);

// USER mode: a type1 (Z41R) or type4 (Z63R) file of exactly 33 elements, flags 0 or 1, the
// count 28 and every checked word in its range. False, and nothing written, otherwise.
struct UserModeContent {
  int32_t expStep = 0, isoStep = 0, colorTempStep = 0;
  int32_t words[28] = {};
};
bool TakeUserMode(const Elements& elements, bool z41, UserModeContent* out);

// The numbers a dialog saves: custom functions (36 or 43 words of the record) and USER mode
// (the three flags, 28, the 28 words).
std::vector<int32_t> CustomFunctionNumbers(const int32_t* words, bool z41);
std::vector<int32_t> UserModeNumbers(const UserModeContent& content);

}  // namespace settingfile

// TfUtils on text buffers, short strings, byte order, microsecond counts, menus and profiles.
#include <algorithm>
#include <cstring>
#include <string>

#include "Controls.h"
#include "Menus.h"
#include "TfUtils.h"
#include "TfUtilsPaths.h"
#include "VekYTextConvert.h"
#include "VekZString.h"
#include "VekZcmsProfile.h"

namespace {

using tfutils::PascalOf;

int HexNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

}  // namespace

// position is both input and output: the search starts there, and it moves to the match only on
// success.
bool TfUtils::SearchFirst1ByteChar(const char* buffer, uint32_t length, char character, uint32_t& position) {
  if (buffer == nullptr || position >= length) return false;
  const void* found = std::memchr(buffer + position, character, length - position);
  if (found == nullptr) return false;
  position = static_cast<uint32_t>(static_cast<const char*>(found) - buffer);
  return true;
}

bool TfUtils::SearchFirstString(const char* buffer, uint32_t length, const LStr255& pattern, uint32_t& position) {
  const uint32_t n = pattern.Length();
  // position > length is tested before the subtraction, which is unsigned and would otherwise
  // wrap. An empty pattern is never found.
  if (buffer == nullptr || n == 0 || position > length || length - position < n) return false;
  for (uint32_t at = position; at + n <= length; ++at) {
    if (std::memcmp(buffer + at, pattern.TextPtr(), n) == 0) {
      position = at;
      return true;
    }
  }
  return false;
}

// Lines end at "\r\n", which is not part of the copy. For "ab\r\ncd" a start of 0 gives "ab" and
// *nextStart 4; a start of 4 gives "cd" and *nextStart 0, meaning no further line break was found.
// A caller's loop must stop at that 0 or it begins again.
bool TfUtils::Get1Line(const char* buffer, uint32_t length, uint32_t start, uint32_t* nextStart, char** line,
                       uint32_t* lineLength) {
  if (buffer == nullptr || start > length) return false;
  uint32_t at = start;
  uint32_t end = length;
  uint32_t next = 0;
  if (SearchFirstString(buffer, length, LStr255("\r\n"), at)) {
    end = at;
    next = at + 2;
  }
  const uint32_t count = end - start;
  // The caller owns this array and releases it with delete[]. It has no closing zero, so
  // lineLength must be used, and an empty line still gets one byte.
  char* copy = new char[count > 0 ? count : 1];
  if (count) std::memcpy(copy, buffer + start, count);
  *line = copy;
  *lineLength = count;
  *nextStart = next;
  return true;
}

void TfUtils::DeleteSpace(const char* buffer, uint32_t length, uint32_t first, uint32_t last, LStr255& out) {
  std::string text;
  if (buffer != nullptr && length > 0) {
    // last is inclusive and is held to the buffer's final index; the length > 0 test above keeps
    // length - 1 from wrapping.
    const uint32_t stop = std::min(last, length - 1);
    for (uint32_t i = first; i <= stop && text.size() < 255; ++i) {
      if (buffer[i] != ' ') text += buffer[i];
    }
  }
  out = PascalOf(text.data(), text.size());
}

void TfUtils::DeleteSpaceUntilFirstChar(char* buffer, uint32_t& length) {
  if (buffer == nullptr) return;
  uint32_t blanks = 0;
  while (blanks < length && buffer[blanks] == ' ') ++blanks;
  if (blanks == 0) return;
  // The two ranges can overlap, which memmove allows and memcpy does not.
  std::memmove(buffer, buffer + blanks, length - blanks);
  length -= blanks;
}

void TfUtils::DeleteComment(char* buffer, uint32_t& length, const LStr255& startMark, const LStr255& endMark) {
  uint32_t from = 0;
  if (!SearchFirstString(buffer, length, startMark, from)) return;
  uint32_t to = from + startMark.Length();
  uint32_t endAt = to;
  to = SearchFirstString(buffer, length, endMark, endAt) ? endAt + endMark.Length() : length;
  std::memmove(buffer + from, buffer + to, length - to);
  length -= to - from;
}

// Empty pieces between separators are kept, but not one after the last: "a,,b," gives "a", "" and
// "b". Pieces past capacity are dropped, and count tells how many were stored.
void TfUtils::SplitString(const char* text, char separator, LStr255* pieces, int16_t capacity, int16_t& count) {
  count = 0;
  if (text == nullptr) return;
  std::string piece;
  auto store = [&] {
    if (pieces != nullptr && count < capacity) pieces[count++] = PascalOf(piece.data(), piece.size());
    piece.clear();
  };
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == separator) {
      store();
    } else if (piece.size() < 255) {
      piece += *p;
    }
  }
  if (!piece.empty()) store();
}

void TfUtils::ReverseString(LStr255* text) {
  if (text == nullptr) return;
  std::string bytes(text->TextPtr(), text->Length());
  std::reverse(bytes.begin(), bytes.end());
  *text = PascalOf(bytes.data(), bytes.size());
}

void TfUtils::CopyLStr255ToStr255(const LStr255* text, unsigned char** destination) {
  if (text == nullptr || destination == nullptr || *destination == nullptr) return;
  const unsigned char* pascal = *text;
  // Copies the length byte and the text only, so the destination needs up to 256 bytes.
  std::memcpy(*destination, pascal, static_cast<size_t>(pascal[0]) + 1);
}

// Decodes in place, which works because out never overtakes in. "a%2Fb+c" becomes "a/b c" and the
// length falls from 7 to 5. A "%" without two characters after it is copied as it stands.
void TfUtils::DecodeURL(char* buffer, int32_t* length) {
  if (buffer == nullptr || length == nullptr || *length <= 0) return;
  const int32_t n = *length;
  int32_t out = 0;
  for (int32_t in = 0; in < n; ++in) {
    const char c = buffer[in];
    if (c == '+') {
      buffer[out++] = ' ';
    } else if (c == '%' && in + 2 < n) {
      buffer[out++] = static_cast<char>(HexNibble(buffer[in + 1]) * 16 + HexNibble(buffer[in + 2]));
      in += 2;
    } else {
      buffer[out++] = c;
    }
  }
  *length = out;
}

// Reverses the four bytes in place, so a second call restores them. Going byte by byte, it needs
// no alignment.
void TfUtils::ChangeEndian32(void* bytes) {
  auto* b = static_cast<unsigned char*>(bytes);
  std::swap(b[0], b[3]);
  std::swap(b[1], b[2]);
}

void TfUtils::ChangeEndian16(void* bytes) {
  auto* b = static_cast<unsigned char*>(bytes);
  std::swap(b[0], b[1]);
}

double TfUtils::MicrosecondToDouble(const UnsignedWide* value) {
  return static_cast<double>(value->hi) * 4294967296.0 + static_cast<double>(value->lo);
}

void TfUtils::MicrosecondDelta(const UnsignedWide* start, const UnsignedWide* end, wide* out) {
  const uint64_t a = (static_cast<uint64_t>(start->hi) << 32) | start->lo;
  const uint64_t b = (static_cast<uint64_t>(end->hi) << 32) | end->lo;
  // Joining the halves first lets the borrow cross them: from hi 0, lo 0xFFFFFFFF to hi 1, lo 0
  // the result is 1. An end before start comes out negative through the signed hi.
  const uint64_t d = b - a;
  out->hi = static_cast<int32_t>(static_cast<uint32_t>(d >> 32));
  out->lo = static_cast<uint32_t>(d);
}

void TfUtils::PopMenuLocalize(LPopupButton* button) {
  if (button == nullptr || button->GetMacMenuHandle() == nullptr) return;
  MenuRef menu = button->GetMacMenuHandle();
  tTextConvert convert;
  const int16_t items = CountMenuItems(menu);
  // Menu items count from 1. The item's current text serves as the key, so a second call would
  // look up the text already replaced.
  for (int16_t item = 1; item <= items; ++item) {
    unsigned char text[256] = {};
    GetMenuItemText(menu, item, text);
    std::string key;
    convert.PascalTextToUTF8String(text, &key);
    LStr255 localised;
    GetLocalizedString(key.c_str(), localised);
    SetMenuItemText(menu, item, localised);
  }
}

// defaultAnswer is used only when there is no profile or its description cannot be read. A
// description that can be read decides alone, by a case-sensitive search for "sRGB" anywhere in
// it.
bool TfUtils::CheckIfProfileIs_sRGB(const VekZcmsProfile* profile, bool defaultAnswer) {
  if (profile == nullptr) return defaultAnswer;
  VekZString description;
  if (!profile->ReadTagString(0x64657363, description)) return defaultAnswer;  // 'desc'
  return std::strstr(static_cast<const char*>(description), "sRGB") != nullptr;
}

void TfUtils::PoofItGood(Point) {}

// The fast-access table's text form: Export writes it line by line, Import reads it through a
// 1024-byte window into an element list and builds the table from that.
//
// The reader takes only what Export writes: decimal numbers of 16 bits with an optional
// leading "-", separated by blanks or commas, lines ended by line feed, carriage return or
// byte 26. Anything else (another byte, a number out of 16 bits, a source count the line
// does not hold, a line longer than the window, a last line without its end) refuses the
// text with -1 and leaves the table as it was.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "VekZPixelCopyMgr.h"
#include "VekZPixelCopyStream.h"
#include "VekZStorage.h"

using Table = VekZPixelCopyMgr::VekZPixelCopyFastAccess;
using namespace vekz_copypen;

namespace {

enum : int32_t { kWindow = 1024 };

bool IsLineEnd(unsigned char c) { return c == 10 || c == 13 || c == 26; }
bool IsSeparator(unsigned char c) { return c == ' ' || c == '\t' || c == ','; }

// The numbers of one line (without its end): false when the line is not of the form.
bool ParseLine(const unsigned char* line, int32_t length, std::vector<int32_t>* numbers) {
  numbers->clear();
  int32_t value = 0;
  bool negative = false, digits = false, sign = false;
  auto finish = [&]() {
    if (sign && !digits) return false;  // a lone "-"
    numbers->push_back(negative ? -value : value);
    value = 0;
    negative = sign = digits = false;
    return true;
  };
  for (int32_t i = 0; i < length; ++i) {
    const unsigned char c = line[i];
    if (IsSeparator(c)) {
      if (!finish()) return false;
    } else if (c == '-') {
      if (sign || digits) return false;
      sign = negative = true;
    } else if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      digits = true;
      if (value > (negative ? 32768 : 32767)) return false;
    } else {
      return false;
    }
  }
  return finish();
}

// Reads the text into the list. 0, or -1 for text that is not the form.
int16_t ReadText(VekZStorage* storage, VekZPixelCopyElmList* list) {
  unsigned char window[kWindow];
  int32_t filled = 0, pos = 0;
  bool ended = false;
  enum { kBlockCount, kBlock, kElements } state = kBlockCount;
  int32_t blocksLeft = 0, elementsLeft = 0;
  std::vector<int32_t> numbers;
  auto fill = [&]() {
    if (pos > 0) {
      std::memmove(window, window + pos, static_cast<size_t>(filled - pos));
      filled -= pos;
      pos = 0;
    }
    while (!ended && filled < kWindow) {
      int32_t count = kWindow - filled;
      storage->Read(window + filled, &count);
      if (count <= 0 || count > kWindow - filled) {
        ended = true;
      } else {
        filled += count;
      }
    }
  };
  fill();
  for (;;) {
    while (pos < filled && IsLineEnd(window[pos])) ++pos;
    if (pos == filled) {
      if (ended) return 0;
      fill();
      continue;
    }
    int32_t end = pos;
    while (end < filled && !IsLineEnd(window[end])) ++end;
    if (end == filled) {
      // The line goes on past the window's content: more input, or the text is refused
      // (a last line without its end, or a line longer than the window).
      if (ended || (pos == 0 && filled == kWindow)) return -1;
      fill();
      continue;
    }
    if (!ParseLine(window + pos, end - pos, &numbers)) return -1;
    pos = end;
    const int32_t n = static_cast<int32_t>(numbers.size());
    switch (state) {
      case kBlockCount:
        if (n != 1 || numbers[0] < 0) return -1;
        blocksLeft = numbers[0];
        state = kBlock;
        break;
      case kBlock:
        if (blocksLeft < 1 || n != 1 || numbers[0] < 0) return -1;
        elementsLeft = numbers[0];
        --blocksLeft;
        state = kElements;
        break;
      case kElements: {
        if (elementsLeft < 1 || n < 3) return -1;
        const int32_t sources = numbers[2];
        if (sources < 0 || n != 3 + 3 * sources) return -1;
        VekZPixelCopyElm e(VekZPoint(numbers[0], numbers[1]));
        for (int32_t s = 0; s < sources; ++s) {
          VekZPixelCopyElm::_VEKZPIXELCOPY_SOURCE src;
          src.x = numbers[static_cast<size_t>(3 + 3 * s)];
          src.y = numbers[static_cast<size_t>(4 + 3 * s)];
          src.weight = static_cast<int16_t>(numbers[static_cast<size_t>(5 + 3 * s)]);
          e.AddSrcElm(src);
        }
        list->InsBottom(e);
        if (--elementsLeft == 0) state = kBlock;
        break;
      }
    }
  }
}

}  // namespace

int16_t Table::Export(VekZStorage* storage) const {
  const unsigned char* in = GetStream();
  const int32_t inSize = GetStreamSize();
  if (!storage || inSize <= 0 || m_BlockRecords <= 0) return -1;
  auto put = [storage](const char* text) -> int16_t {
    int32_t length = static_cast<int32_t>(std::strlen(text));
    return storage->Write(text, &length);
  };
  char line[64];
  std::snprintf(line, sizeof line, "%d\n", m_BlockRecords);
  if (int16_t st = put(line)) return st;
  for (int32_t r = 0; r < m_Rows; ++r) {
    for (int32_t c = 0; c < m_Columns; ++c) {
      const int32_t entry = GetEntry(c, r);
      BlockHeader h;
      if (entry < 0 || !ReadBlockHeader(in, inSize, entry, &h)) continue;
      std::snprintf(line, sizeof line, "%d\n", h.count);
      if (int16_t st = put(line)) return st;
      int32_t at = entry + kHeaderBytes;
      for (int32_t i = 0; i < h.count; ++i) {
        ElmRecord rec;
        if (!ReadElmRecord(in, entry + h.size, at, &rec)) return -1;
        std::string text;
        std::snprintf(line, sizeof line, "%04d,%04d,%02d", rec.x, rec.y, rec.count);
        text += line;
        for (int32_t s = 0; s < rec.count; ++s) {
          std::snprintf(line, sizeof line, " %04d,%04d,%04d", GetI16(in + at + 6 + 6 * s),
                        GetI16(in + at + 8 + 6 * s), GetI16(in + at + 10 + 6 * s));
          text += line;
        }
        text += '\n';
        if (int16_t st = put(text.c_str())) return st;
        at += rec.bytes;
      }
    }
  }
  return 0;
}

int16_t Table::Import(VekZStorage* storage, int32_t factor) {
  if (!storage) return -1;
  VekZPixelCopyElmList list;
  if (ReadText(storage, &list)) return -1;
  return Import(list, factor);
}

// The strings table and the text formatter.
#include "UiStrings.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "UiResources.h"

namespace ui {
namespace {

// `loaded` turns true after the first load attempt, successful or not, and nothing sets it back to
// false. A lookup therefore triggers the file read only while no table has been set at all.
struct Table {
  std::mutex m;  // guards both fields
  bool loaded = false;
  std::map<std::string, std::string> entries;
};

// The table is allocated once and not destroyed, so calls made while static objects are torn down
// still find a live mutex and map.
Table& Strings() {
  static Table* t = new Table;
  return *t;
}

// 8 << 20 is 8,388,608 bytes. A file of exactly this size is still accepted.
constexpr size_t kMaxTableBytes = 8u << 20;

// Writes one to three bytes, which covers every value four hex digits can give (up to 0xFFFF). For
// example 0xE9 takes the two-byte branch: 0xE9 >> 6 is 3, giving 0xC3, and the low six bits 0x29
// give 0xA9.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) out += char(c);
  else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// One forward pass over the text with a single index. The parser holds only a reference, so the
// text must outlive it.
class Parser {
 public:
  explicit Parser(const std::string& text) : s_(text) {}

  std::map<std::string, std::string> Parse() {
    std::map<std::string, std::string> out;
    for (;;) {
      SkipSpaceAndComments();
      if (i_ >= s_.size()) break;
      std::string key, value;
      // The comma operators run the void skip and then yield the result of the next test. The
      // chain stops at the first piece that does not fit, and an entry counts only once its ';'
      // has been taken.
      if (Quoted(key) && (SkipSpaceAndComments(), Take('=')) && (SkipSpaceAndComments(), Quoted(value)) &&
          (SkipSpaceAndComments(), Take(';'))) {
        // When a key occurs twice, the later entry wins.
        out[key] = value;
        continue;
      }
      // Not an entry: skip to after the next ';' or line end and go on.
      while (i_ < s_.size() && s_[i_] != ';' && s_[i_] != '\n') ++i_;
      // Stepping over the stopping character guarantees progress. Without it a stray ';' would be
      // met again forever.
      if (i_ < s_.size()) ++i_;
    }
    return out;
  }

 private:
  // Moves on only when the character matches. On a mismatch or at the end of the text the position
  // stays where it was.
  bool Take(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  void SkipSpaceAndComments() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++i_;
      } else if (s_.compare(i_, 2, "//") == 0) {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else if (s_.compare(i_, 2, "/*") == 0) {
        size_t end = s_.find("*/", i_ + 2);
        i_ = end == std::string::npos ? s_.size() : end + 2;
      } else {
        break;
      }
    }
  }

  // Appends the unescaped text to `out`. A raw line break or the end of the text before the
  // closing quote fails, and `out` may then hold a partial text, which Parse drops.
  bool Quoted(std::string& out) {
    if (!Take('"')) return false;
    while (i_ < s_.size()) {
      char c = s_[i_++];
      if (c == '"') return true;
      if (c == '\n') return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) return false;
      char e = s_[i_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'U':
        case 'u': {
          uint32_t v = 0;
          int digits = 0;
          while (digits < 4 && i_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[i_]))) {
            char h = s_[i_++];
            // Setting bit 0x20 folds upper case to lower, so 'C' and 'c' both give 12.
            v = v * 16 + (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
            ++digits;
          }
          if (digits != 4) return false;
          AppendUtf8(out, v);
          break;
        }
        default: out += e;
      }
    }
    return false;
  }

  const std::string& s_;
  size_t i_ = 0;
};

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<char> buf(kMaxTableBytes + 1);
  // The buffer is one byte larger than the limit, so an oversized file shows up as a count above
  // it. A shorter file ends the read early, and gcount still tells how much arrived.
  in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
  size_t n = static_cast<size_t>(in.gcount());
  if (n > kMaxTableBytes) return false;  // not a strings table
  out.assign(buf.data(), n);
  return true;
}

}  // namespace

bool LoadStringsTable(const std::string& path) {
  std::string text;
  bool ok = ReadFile(path, text);
  // Parsing happens before the lock is taken, so other threads wait only while the finished map is
  // moved in.
  auto entries = ok ? Parser(text).Parse() : std::map<std::string, std::string>();
  Table& t = Strings();
  std::lock_guard<std::mutex> lock(t.m);
  t.entries = std::move(entries);
  t.loaded = true;
  return ok;
}

void SetStringsTableText(const std::string& text) {
  auto entries = Parser(text).Parse();
  Table& t = Strings();
  std::lock_guard<std::mutex> lock(t.m);
  t.entries = std::move(entries);
  t.loaded = true;
}

void SetLocalizedString(const std::string& key, const std::string& text) {
  Table& t = Strings();
  {
    std::lock_guard<std::mutex> lock(t.m);
    if (t.loaded) {
      t.entries[key] = text;
      return;
    }
  }
  // The file is loaded first because a later first-use load would replace the whole map and lose
  // this entry. The lock is released before the call, since LoadStringsTable takes the same
  // non-recursive mutex.
  LoadStringsTable(ResourceFolder() + "/Localizable.strings");
  std::lock_guard<std::mutex> lock(t.m);
  t.entries[key] = text;
}

std::string LocalizedString(const std::string& key) {
  Table& t = Strings();
  {
    std::lock_guard<std::mutex> lock(t.m);
    if (t.loaded) {
      auto it = t.entries.find(key);
      return it == t.entries.end() ? std::string() : it->second;
    }
  }
  LoadStringsTable(ResourceFolder() + "/Localizable.strings");
  // Recurses only once, because the load has set `loaded` even if the file could not be read. The
  // result is a copy, so it stays valid when the table is replaced.
  return LocalizedString(key);
}

std::string FormatText(const std::string& format, std::initializer_list<FormatArg> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    // Keeps the position of the '%' so that an unknown directive can be copied whole.
    size_t start = i++;
    if (i < format.size() && format[i] == '%') {
      out += '%';
      continue;
    }
    bool zero = false;
    if (i < format.size() && format[i] == '0') {
      zero = true;
      ++i;
    }
    // Digits are taken only while the width is below 100, so it cannot exceed 999 and a long run
    // of digits cannot overflow it.
    int width = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9' && width < 100) width = width * 10 + (format[i++] - '0');
    while (i < format.size() && format[i] == 'l') ++i;
    char conv = i < format.size() ? format[i] : '\0';
    if (conv != 'd' && conv != 'i' && conv != '@' && conv != 's') {
      // No argument is used up here. With "%5.2f" the part "%5." is copied, and "2f" follows as
      // ordinary text.
      out.append(format, start, (i < format.size() ? i + 1 : i) - start);  // not ours: as written
      continue;
    }
    if (next == args.end()) continue;
    const auto& v = (next++)->value();
    std::string text;
    if (std::holds_alternative<int64_t>(v)) text = std::to_string(std::get<int64_t>(v));
    else text = std::get<std::string>(v);
    if (static_cast<int>(text.size()) < width) {
      size_t pad = width - text.size();
      if (zero && std::holds_alternative<int64_t>(v)) {
        // Zeros go behind a minus sign: -5 under %03d becomes "-05", not "0-5". Texts are padded
        // with spaces even when the '0' flag is given.
        size_t at = (!text.empty() && text[0] == '-') ? 1 : 0;
        text.insert(at, pad, '0');
      } else {
        text.insert(0, pad, ' ');
      }
    }
    out += text;
  }
  return out;
}

}  // namespace ui

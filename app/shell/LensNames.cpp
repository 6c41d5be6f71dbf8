#include "LensNames.h"

#include <fstream>
#include <mutex>
#include <unordered_map>

#include "UiImage.h"

namespace {

constexpr int32_t kKinds = 13;
constexpr int32_t kNumbers = 256;
constexpr size_t kMaxNameBytes = 255;
const char kNoName[] = "-- -- --";

// The names the table holds, by kind * kNumbers + number: only those given take room, so
// reading a table costs what its text holds.
using LensNameMap = std::unordered_map<int32_t, std::string>;

struct LensTable {
  std::mutex m;  // guards names
  LensNameMap names;
};

LensTable& Table() {
  static LensTable table;
  return table;
}

// A decimal number of at most three digits at text[pos...], skipping blanks before it; -1
// when there is none.
int32_t ReadSmallNumber(const std::string& line, size_t& pos) {
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  int32_t value = 0;
  size_t digits = 0;
  for (; pos < line.size() && line[pos] >= '0' && line[pos] <= '9'; ++pos) {
    if (++digits > 3) return -1;
    value = value * 10 + (line[pos] - '0');
  }
  return digits == 0 ? -1 : value;
}

// Cuts a UTF-8 name to at most kMaxNameBytes without splitting a character.
std::string Shortened(std::string name) {
  if (name.size() <= kMaxNameBytes) return name;
  size_t end = kMaxNameBytes;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  name.resize(end);
  return name;
}

}  // namespace

int LoadLenzTableText(const std::string& text) {
  LensNameMap names;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t pos = 0;
    const int32_t kind = ReadSmallNumber(line, pos);
    if (kind < 0 || kind >= kKinds || pos >= line.size() || (line[pos] != ' ' && line[pos] != '\t')) continue;
    const int32_t number = ReadSmallNumber(line, pos);
    if (number < 0 || number >= kNumbers || pos >= line.size() || (line[pos] != ' ' && line[pos] != '\t'))
      continue;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    std::string name = Shortened(line.substr(pos));
    if (name.empty() || name.find('\0') != std::string::npos) continue;
    names[kind * kNumbers + number] = std::move(name);
  }
  const int taken = static_cast<int>(names.size());
  LensTable& table = Table();
  LensNameMap old;
  {
    std::lock_guard<std::mutex> lock(table.m);
    old.swap(table.names);
    table.names = std::move(names);
  }
  return taken;
}

bool ReadLenzFile() {
  const std::string path = ui::ResourcePath("lens", "txt");
  std::ifstream file(path, std::ios::binary);
  if (path.empty() || !file) {
    LoadLenzTableText("");
    return false;
  }
  // The table is small; a resource larger than this is not a lens table.
  constexpr std::streamsize kMaxTableBytes = 1 << 20;
  std::string text(static_cast<size_t>(kMaxTableBytes), '\0');
  file.read(text.data(), kMaxTableBytes);
  text.resize(static_cast<size_t>(file.gcount()));
  LoadLenzTableText(text);
  return true;
}

std::string GetLenzname(int32_t lensKind, int32_t lensNumber) {
  if (lensKind < 0 || lensKind >= kKinds || lensNumber < 0 || lensNumber >= kNumbers) return kNoName;
  LensTable& table = Table();
  std::lock_guard<std::mutex> lock(table.m);
  const auto it = table.names.find(lensKind * kNumbers + lensNumber);
  return it == table.names.end() ? kNoName : it->second;
}

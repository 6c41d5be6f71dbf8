// Writes the scrambled lens-name resource "lens" from the table of names.
//
//   vek_make_lens_resource <table.txt> <out>
//
// Each line of the table (UTF-8) is "<kind> <number> <text>"; blank lines and lines starting
// with '#' are skipped. The text is converted to the system encoding and written as one
// record (kind, number, length, text); the whole run of records is then scrambled with the
// resource's password. Any line that does not fit the record (kind or number above 255, text
// above 255 bytes) stops the tool with a message and no output.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CLenzPassword.h"
#include "VekYTextConvert.h"
#include "VekZScramble.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <table.txt> <out>\n", argv[0]);
    return 2;
  }
  std::ifstream table(argv[1]);
  if (!table) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  std::vector<unsigned char> records;
  tTextConvert convert;
  std::string line;
  for (int lineNumber = 1; std::getline(table, line); ++lineNumber) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int kind = -1;
    int number = -1;
    const bool numbers = static_cast<bool>(fields >> kind >> number);
    std::string text;
    fields >> std::ws;
    std::getline(fields, text);  // may be empty: a record without a name
    std::string system;
    if (!numbers || kind < 0 || kind > 255 || number < 0 || number > 255 ||
        convert.UTF8StringToText(text, &system) != 0 || system.size() > 255) {
      std::fprintf(stderr, "%s:%d: not a lens record\n", argv[1], lineNumber);
      return 1;
    }
    records.push_back(static_cast<unsigned char>(kind));
    records.push_back(static_cast<unsigned char>(number));
    records.push_back(static_cast<unsigned char>(system.size()));
    records.insert(records.end(), system.begin(), system.end());
  }
  VekZScramble scramble;
  scramble.SetPassword(kLenzResourcePassword);
  scramble.Scramble(records.data(), static_cast<uint32_t>(records.size()), 1);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(records.data()), static_cast<std::streamsize>(records.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
    std::remove(argv[2]);
    return 1;
  }
  return 0;
}

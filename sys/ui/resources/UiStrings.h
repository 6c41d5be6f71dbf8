// The application's localised texts and a safe formatter for them.
//
// Texts come from the table "Localizable.strings" of the resource folder (UiImage.h), read
// on first use: lines of the form  "KEY" = "text";  with C-style escapes in the quotes and
// // or /* */ comments between entries. A key the table lacks gives "". Thread-safe.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <variant>

namespace ui {

std::string LocalizedString(const std::string& key);
// Replaces the table by the file's entries; false when the file cannot be read (the table
// is then empty). Entries that do not parse are skipped.
bool LoadStringsTable(const std::string& path);
// Replaces the table by the entries of a text in the file's form.
void SetStringsTableText(const std::string& text);
// Adds or replaces one entry.
void SetLocalizedString(const std::string& key, const std::string& text);

class FormatArg {
 public:
  FormatArg(int v) : v_(int64_t(v)) {}
  FormatArg(long v) : v_(int64_t(v)) {}
  FormatArg(long long v) : v_(int64_t(v)) {}
  FormatArg(unsigned v) : v_(int64_t(v)) {}
  FormatArg(const char* v) : v_(std::string(v ? v : "")) {}
  FormatArg(std::string v) : v_(std::move(v)) {}
  const std::variant<int64_t, std::string>& value() const { return v_; }

 private:
  std::variant<int64_t, std::string> v_;
};

// Fills a format taken from the strings table with arguments, in order: %d and %i (with an
// optional '0' flag and width, and an l/ll length that is ignored) take a number, %@ and %s
// a text, %% is a percent sign. A text argument under %d, or a number under %@, is written
// as it is; a missing argument writes nothing; any other directive is copied unchanged. So a
// table text can never read beyond its arguments.
std::string FormatText(const std::string& format, std::initializer_list<FormatArg> args);

}  // namespace ui

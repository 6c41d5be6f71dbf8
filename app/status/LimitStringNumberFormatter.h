// LimitStringNumberFormatter: a text field of at most limitStringNumber characters (the
// base name of shot files).
//
// What it holds becomes part of a file name, so it never takes a path separator "/" or a NUL
// character: a base name cannot lead a shot out of its folder ("../"). Characters are
// counted as Unicode characters, not bytes. The finished text is the value, unless it is "."
// or "..", which are refused when editing ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "UiControls.h"

class LimitStringNumberFormatter : public ui::Formatter {
 public:
  void setLimitStringNumber(int32_t limit) { limitStringNumber = limit; }
  std::string StringForObjectValue(const std::string& value) override { return value; }
  // The finished text; "." and ".." name a folder, not a file, and are refused.
  bool GetObjectValue(std::string& value, const std::string& text, std::string* error) override;
  bool IsPartialStringValid(const std::string& partial, std::optional<std::string>& newText,
                            std::string* error) override;

 private:
  int32_t limitStringNumber = 0;
};

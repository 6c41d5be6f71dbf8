// AlphabetAndNumberFormatter: a one-character field that takes an upper-case letter A to Z
// or a digit; a typed lower-case letter turns into its upper-case letter. Anything else,
// and a second character, is refused. AlphabetAndNumberAndUnderBarFormatter also takes the
// underscore. Only plain ASCII passes.
#pragma once

#include <optional>
#include <string>

#include "UiControls.h"

class AlphabetAndNumberFormatter : public ui::Formatter {
 public:
  std::string StringForObjectValue(const std::string& value) override { return value; }
  // The text itself; a text that starts with a lower-case letter ends as that letter in
  // upper case alone.
  bool GetObjectValue(std::string& value, const std::string& text, std::string* error) override;
  bool IsPartialStringValid(const std::string& partial, std::optional<std::string>& newText,
                            std::string* error) override;

 protected:
  // Whether the character may stand in the field as it is (a lower-case letter is
  // handled before this is asked).
  virtual bool IsAccepted(char c) const;
};

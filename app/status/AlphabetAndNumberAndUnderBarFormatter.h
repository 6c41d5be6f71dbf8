// AlphabetAndNumberAndUnderBarFormatter: an AlphabetAndNumberFormatter that also takes the
// underscore (the file-name prefix of the camera).
#pragma once

#include "AlphabetAndNumberFormatter.h"

class AlphabetAndNumberAndUnderBarFormatter : public AlphabetAndNumberFormatter {
 protected:
  bool IsAccepted(char c) const override { return c == '_' || AlphabetAndNumberFormatter::IsAccepted(c); }
};

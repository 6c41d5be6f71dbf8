// VekZRegexRE2: the system's regular-expression engine, over RE2. Matching takes time
// linear in the subject and a bounded stack, whatever the pattern and the text: no
// backtracking.
//
// Pattern dialect: RE2's, on bytes (Latin-1), "." matching line feeds too. A pattern that
// begins with ".*" (the XMP patterns do) finds the last place where the rest matches; its
// groups are then taken from a window before the match's end that grows until it holds
// them, so that a match at the end of a large text costs little more than one scan.
//
// Built without RE2 the creator gives null, and the XMP conversion reports -1.
#pragma once

#include <cstdint>
#include <memory>

#include "VekZRegex.h"

class VekZRegexRE2 : public VekZRegex {
 public:
  VekZRegexRE2();
  ~VekZRegexRE2() override;

  int16_t SetPattern(const VekZString& pattern) override;
  bool Match(const VekZString& subject, int32_t flag, int32_t* position, VekZStringList* groups) override;

  // The creator to register with VekZRegex::SetCreatorFunction; null without RE2.
  static VekZRegex* Create();
  // True when the library was built with RE2.
  static bool IsAvailable();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
};

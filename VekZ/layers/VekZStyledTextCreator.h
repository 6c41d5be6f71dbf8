// The creator functions of a run class, for `VekZStyledTextDocument::SetCreatorFunc` (and a
// line's): every run a document makes is then a T. The caller owns the run and frees it
// through the virtual destructor.
#pragma once

#include "VekZStyledText.h"

template <class T>
class VekZStyledTextCreator {
 public:
  static VekZStyledText* Create_DefaultConstructor() { return new T(); }
  // Text, style and encoder of the source.
  static VekZStyledText* Create_CopyConstructor(const VekZStyledText& source) {
    T* run = new T();
    run->CopyFrom(source);
    return run;
  }
};

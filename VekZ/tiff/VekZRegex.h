// VekZRegex: the regular-expression engine the XMP conversion runs its patterns on. The
// library holds only this interface; a host registers a creator of engine objects once,
// before any XMP is read (VekZRegexRE2::Create is the engine the system provides). Without
// a creator the XMP conversion reports -1.
//
// Threads: the creator is set once and only read afterwards; an engine object belongs to
// one thread at a time.
#pragma once

#include <cstdint>

class VekZString;
class VekZStringList;

class VekZRegex {
 public:
  // Makes a new engine object, owned by the caller.
  typedef VekZRegex* (*CreatorFunc)();

  VekZRegex() = default;
  VekZRegex(const VekZRegex&) = delete;
  VekZRegex& operator=(const VekZRegex&) = delete;
  virtual ~VekZRegex() = default;

  // Makes the pattern the current one, replacing the last. 0, or -1 when the pattern cannot
  // be used (every Match then fails).
  virtual int16_t SetPattern(const VekZString& pattern) = 0;
  // True when the current pattern matches subject. flag bit 0 set: the match may start
  // anywhere from *position on; clear: it must start at *position. position (may be null:
  // 0) is the offset where the search starts, and on a match it becomes the offset just
  // behind the match. On a match groups (may be null) is emptied and receives the text of
  // the whole match, then the text of each parenthesised group (empty for a group that took
  // no part).
  virtual bool Match(const VekZString& subject, int32_t flag, int32_t* position, VekZStringList* groups) = 0;

  static void SetCreatorFunction(CreatorFunc creator);
  // A new engine object by the registered creator (owned by the caller), or null.
  static VekZRegex* CreateNewInstance();

  static CreatorFunc ms_creatorFunc;
};

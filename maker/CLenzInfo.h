// The lens names of one lens kind: 256 names indexed by lens number, each a length-prefixed
// text of at most 255 bytes in the system encoding (CP932). An empty name is "no name".
#pragma once

#include <cstdint>

#include "PowerPlant.h"

class CLenzInfo {
 public:
  CLenzInfo() = default;

  // The name stored at the lens number, or the fallback "-- -- --" when the number lies
  // outside 0 to 255 or no name is stored there.
  LStr255 GetLenzInfo(int number) const;

  // Stores a name at the number and remembers the kind; numbers outside 0 to 255 are
  // ignored.
  void SetLenzInfo(int32_t kind, int number, const LStr255& name);

  // The fallback text of an unknown lens.
  static LStr255 NoName();

  int32_t m_kind = 0;  // the kind of the last name stored; read by nobody
  LStr255 m_names[256];
};

// The two process-wide tables, indexed by lens kind 0 to 12: the short names (shot
// information) and the long names (the application).
extern CLenzInfo LenzInfo[13];
extern CLenzInfo LenzInfo_LongName[13];

// Lens names of the camera maker's lenses (stand-in until the lens-name table arrives).
#pragma once

#include <cstdint>
#include <string>

// The lens's long name, or "-- -- --" when there is none.
inline std::string GetLenzname(int32_t kind, int32_t number) {
  (void)kind;
  (void)number;
  return "-- -- --";
}

// The BV2 Bayer developer as the facade shares it: a reference-counted object holding the
// developer's learned knowledge, read from its file at start-up. The developer's own
// demosaic belongs to the high-quality demosaic stages; until they exist this object keeps
// only the knowledge bytes.
#pragma once

#include <cstdint>

#include "VekZBuffer.h"
#include "VekZObjContents.h"

class VekZBV2 : public VekZObjContents {
 public:
  VekZBV2() = default;
  ~VekZBV2() override = default;

  // Reads the learned knowledge from the file at the path (a file access object: a POSIX
  // path). 0; -43 when the file cannot be opened; -39 when it is empty or shorter than it
  // says; -1 for a null path. On failure the earlier knowledge stays.
  int16_t ReadKnoledge(const char* path);
  const VekZBuffer<unsigned char>& GetKnoledge() const { return m_Knoledge; }

 private:
  VekZBuffer<unsigned char> m_Knoledge;
};

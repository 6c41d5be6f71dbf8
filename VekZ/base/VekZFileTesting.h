// Tests of the error paths of the library's file writers.
#pragma once

#include "MacResultCodes.h"

namespace vekzfiletesting {

// The next VekZFile::Close of this thread closes the file and reports the platform result
// `result` (as a volume that learns of a lost write only at the close does); noErr takes a
// pending failure back.
void FailNextClose(OSErr result);

}  // namespace vekzfiletesting

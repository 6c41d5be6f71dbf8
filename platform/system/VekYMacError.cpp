#include "VekYMacTypes.h"

#include "PosixStandIn.h"

// The system's one errno table.
OSErr VekYMacErrorFromErrno(int error) { return sysposix::MacErrorFromErrno(error); }

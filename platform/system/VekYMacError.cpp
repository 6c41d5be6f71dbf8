#include "VekYMacTypes.h"

#include <cerrno>

namespace {

struct ErrnoRow {
  int error;
  OSErr code;
};

// One row per errno value the file layer meets; anything else is an I/O error.
constexpr ErrnoRow kErrnoTable[] = {
    {ENOENT, fnfErr},        {EEXIST, dupFNErr},     {ENOSPC, dskFulErr},
    {EDQUOT, dskFulErr},     {EROFS, wPrErr},        {EACCES, permErr},
    {EPERM, permErr},        {ENOTDIR, dirNFErr},    {EISDIR, fnOpnErr},
    {ENAMETOOLONG, bdNamErr}, {ELOOP, bdNamErr},     {EINVAL, paramErr},
    {EBUSY, fBsyErr},        {ETXTBSY, fBsyErr},     {ENOTEMPTY, fBsyErr},
    {ENOMEM, memFullErr},    {EMFILE, tmfoErr},      {ENFILE, tmfoErr},
    {EBADF, rfNumErr},       {ENODEV, nsvErr},       {ENXIO, nsvErr},
    {EIO, ioErr},
};

}  // namespace

OSErr VekYMacErrorFromErrno(int error) {
  if (error == 0) {
    return noErr;
  }
  for (const ErrnoRow& row : kErrnoTable) {
    if (row.error == error) {
      return row.code;
    }
  }
  return ioErr;
}

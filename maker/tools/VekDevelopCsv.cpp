// vek-develop --csv out.csv files...: every entry is checked before anything is written, so
// that a missing file is a failure rather than a placeholder line; the export itself writes
// through a temporary file, and a failure leaves an existing out.csv as it was.
#include "VekDevelopCsv.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "CCaptureInfoUtil.h"
#include "PosixStandIn.h"
#include "TfUtilsPaths.h"
#include "VekEVelmorMessages.h"
#include "tOSXFileSpec.h"

namespace {

int CsvFail(const std::string& text) {
  std::fprintf(stderr, "vek-develop: %s\n", text.c_str());
  return 1;
}

}  // namespace

int VekDevelopCaptureInfoCsv(const std::string& out, const std::vector<std::string>& entries) {
  if (entries.size() > INT16_MAX) {
    std::fprintf(stderr, "vek-develop: --csv takes at most %d files and folders\n", int(INT16_MAX));
    return 2;
  }
  std::vector<FSSpec> specs;
  for (const std::string& entry : entries) {
    struct stat st;
    if (stat(entry.c_str(), &st) != 0) return CsvFail("cannot read " + entry + ": " + VekEVelmorErrnoCause(errno));
    // The export names its entries by FSSpec records, whose names hold at most 63 bytes
    // of the system encoding: the FSSpec must lead back to this very item.
    FSSpec spec;
    FSRef back;
    if (!tfutils::SpecOfPath(entry, &spec) || !tOSXFileSpec(spec).GetFSRef(&back) ||
        back.device != uint64_t(st.st_dev) || back.inode != uint64_t(st.st_ino))
      return CsvFail("cannot export " + entry + ": its name is longer than 63 bytes in the system encoding");
    specs.push_back(spec);
  }
  FSSpec* list = specs.data();
  const OSErr status = CCaptureInfoUtil::DoWriteCaptureInfoCSVFile(out, int16_t(specs.size()), &list);
  if (status == userCanceledErr) return CsvFail("cannot export to " + out + ".csv: that file exists and was not replaced");
  if (status != noErr)
    return CsvFail("cannot export to " + out + ": " + sysposix::MacErrorText(status) + " (" + std::to_string(status) + ")");
  return 0;
}

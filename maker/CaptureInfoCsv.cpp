// The capture-information CSV export: a header line of the 36 captions, then a line of name
// and 36 values for each file, and a line of its path for each folder.
//
// The file is UTF-8 (the records' texts converted from the system encoding), every field in
// double quotation marks with those inside it doubled, every line ended by CR LF. A field
// taken from the file's own text (its name, the lens, the software, the camera model) that
// begins with "=", "+", "-" or "@" gets a leading apostrophe, so that a spreadsheet shows
// it as text instead of running it as a formula; the fixed texts of a missing value ("---",
// "-- -- --" ...) stay as they are. The export is written to a temporary file beside the
// target and renamed over it once whole: a failure leaves the old file as it was.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <string>

#include "CCaptureInfo.h"
#include "CCaptureInfoUtil.h"
#include "PosixStandIn.h"
#include "TfUtils.h"
#include "TfUtilsPaths.h"
#include "VekYTextConvert.h"
#include "tOSXFileSpec.h"

namespace {

// The items whose text comes from the file itself.
constexpr int16_t kItemLens = 0;
constexpr int16_t kItemSoftware = 33;
constexpr int16_t kItemCamera = 35;

// The texts the builders put for a value they could not read.
bool IsMissingText(const std::string& text) {
  return text == "---" || text == "----" || text == "-----" || text == "-- -- --";
}

std::string Bytes(const LStr255& text) { return std::string(text.TextPtr(), text.Length()); }

// A field in quotation marks: the text in UTF-8 (from the system encoding unless it is
// already), quotation marks doubled, NUL bytes dropped (they would end the line's string);
// with fromFile, an apostrophe before a leading formula character.
std::string Field(const std::string& text, bool systemEncoding, bool fromFile) {
  std::string utf8 = text;
  if (systemEncoding) {
    tTextConvert convert;
    convert.TextToUTF8String(text, &utf8);
  }
  std::string field = "\"";
  if (fromFile && !utf8.empty() && !IsMissingText(utf8)) {
    const char first = utf8[0];
    if (first == '=' || first == '+' || first == '-' || first == '@') field += '\'';
  }
  for (const char c : utf8) {
    if (c == '\0') continue;
    if (c == '"') field += '"';
    field += c;
  }
  return field + "\"";
}

const char kLineEnd[] = "\r\n";

// The record of an entry the builders gave none for (a GIF file, an item that cannot be
// reached) or only their placeholder: the placeholder, named by the entry.
std::unique_ptr<CCaptureInfo> NamedPlaceholder(const FSSpec& entry) {
  std::unique_ptr<CCaptureInfo> info(CCaptureInfoUtil::CreateCaptureInfo());
  info->m_FileName = LStr255(static_cast<const unsigned char*>(entry.name));
  return info;
}

// The line of one entry of the list: a folder's path, or a file's record.
std::string EntryLine(const FSSpec& entry) {
  const tOSXFileSpec spec(entry);
  FSRef ref;
  if (!spec.IsEmpty() && spec.GetFSRef(&ref) && ref.isFolder) {
    std::string path = ref.path;
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return Field(path, false, false) + kLineEnd;
  }
  std::unique_ptr<CCaptureInfo> info;
  try {
    info.reset(CCaptureInfoUtil::CreateCaptureInfo(entry));
  } catch (...) {
    // A reader that gave up by an exception: the file did not read.
    info.reset();
  }
  if (!info) info = NamedPlaceholder(entry);
  if (info->m_FileName.Length() == 0) info->m_FileName = LStr255(static_cast<const unsigned char*>(entry.name));
  return static_cast<const char*>(info->GetCSVFileRecord());
}

// Writes all of the bytes; 0 or the file result code.
OSErr WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysposix::MacErrorFromErrno(errno);
    }
    done += static_cast<size_t>(n);
  }
  return noErr;
}

// The output path the host chose, with ".csv" appended when its name does not end in that
// extension (compared ignoring case).
std::string CsvPath(const std::string& chosen, bool* appended) {
  const std::string name = sysposix::NameOf(chosen);
  const size_t dot = name.rfind('.');
  *appended = dot == std::string::npos || strcasecmp(name.c_str() + dot + 1, "csv") != 0;
  return *appended ? chosen + ".csv" : chosen;
}

}  // namespace

VekZString CCaptureInfo::GetCSVFileRecord() {
  getColorTemprature();
  std::string line = Field(Bytes(m_FileName), true, true);
  for (int16_t i = 0; i < kItemCount; ++i) {
    const bool fromFile = i == kItemLens || i == kItemSoftware || i == kItemCamera;
    line += ',' + Field(Bytes(m_ItemValue[i]), true, fromFile);
  }
  line += kLineEnd;
  return VekZString(line.c_str());
}

VekZString CCaptureInfoUtil::GetCSVFileHeader() {
  CCaptureInfo captions;
  captions.init();
  std::string line;
  for (int16_t i = 0; i < CCaptureInfo::kItemCount; ++i) line += ',' + Field(Bytes(captions.getItemName(i)), true, false);
  line += kLineEnd;
  return VekZString(line.c_str());
}

OSErr CCaptureInfoUtil::DoWriteCaptureInfoCSVFile(const std::string& chosenPath, int16_t count, FSSpec** files) {
  if (chosenPath.empty() || sysposix::NameOf(chosenPath).empty() || count < 0 || (count > 0 && (!files || !*files)))
    return paramErr;
  bool appended = false;
  const std::string target = CsvPath(chosenPath, &appended);
  // The host asked about replacing the name it chose; a name the export made up is asked
  // about here.
  struct stat existing;
  if (appended && lstat(target.c_str(), &existing) == 0) {
    FSSpec spec;
    if (!tfutils::SpecOfPath(target, &spec) || !TfUtils::DoFileOverWriteConfirmationDialog(spec))
      return userCanceledErr;
  }

  std::string temp;
  OSErr status = noErr;
  const int fd = sysposix::OpenOwnedTempBeside(target, &temp, &status);
  if (fd < 0) return status;
  try {
    status = WriteAll(fd, static_cast<const char*>(GetCSVFileHeader()));
    for (int16_t i = 0; status == noErr && i < count; ++i) status = WriteAll(fd, EntryLine((*files)[i]));
  } catch (const std::exception&) {
    status = memFullErr;
  }
  if (status == noErr && fsync(fd) != 0) status = sysposix::MacErrorFromErrno(errno);
  // The temporary file's lock stays with a copy of the descriptor until it is in place or gone.
  int lock = -1;
  const OSErr closed = sysposix::CloseTempKeepingLock(fd, &lock);
  if (status == noErr) status = closed;
  if (status == noErr) {
    status = sysposix::CommitTempOver(temp, target);
  } else {
    unlink(temp.c_str());
  }
  if (lock >= 0) close(lock);
  return status;
}

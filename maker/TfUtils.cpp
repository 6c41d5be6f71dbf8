/*
 * Turns text, file names and dates into length-prefixed strings and puts the replace question to a
 * handler the host installs. Localised texts and names are worked on as UTF-8 and converted by
 * PascalFromUtf8 on the way out. The handler is the one piece of shared state here, kept behind a
 * mutex; until one is installed, the replace question is answered no.
 */
#include "TfUtils.h"

#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <mutex>

#include "PosixStandIn.h"
#include "TfUtilsPaths.h"
#include "UiStrings.h"
#include "VekYTextConvert.h"

namespace {

using tfutils::Formatted;
using tfutils::PascalFromUtf8;

std::string Utf8FromPascal(const unsigned char* pascal) {
  std::string utf8;
  tTextConvert convert;
  convert.PascalTextToUTF8String(pascal, &utf8);
  return utf8;
}

// The 1-based position of the last "." of the text, 0 when there is none.
int LastDot(const LStr255& name) {
  // Testing single bytes is enough in CP932: the second byte of a two-byte character is never
  // below 0x40, so it cannot pass for "." (0x2E).
  for (int i = name.Length(); i >= 1; --i)
    if (name.TextPtr()[i - 1] == '.') return i;
  return 0;
}

// Here from counts from 0, unlike LastDot; count must be 0 to 255 to fit the length byte, and the
// range must lie within name.
LStr255 Part(const LStr255& name, int from, int count) {
  unsigned char text[256];
  text[0] = static_cast<unsigned char>(count);
  if (count > 0) std::memcpy(text + 1, name.TextPtr() + from, static_cast<size_t>(count));
  return LStr255(text);
}

struct OverWriteState {
  std::mutex m;  // guards handler
  TfUtils::OverWriteHandler handler;
};

OverWriteState& OverWrite() {
  // Never deleted, so the mutex and handler stay usable while other static objects are being
  // destroyed at exit.
  static OverWriteState* state = new OverWriteState;
  return *state;
}

std::string LocalizedUtf8(const char* key) {
  std::string text = ui::LocalizedString(key);
  return text.empty() ? std::string(key) : text;
}

}  // namespace

void TfUtils::GetLocalizedString(const char* key, LStr255& out) {
  out = PascalFromUtf8(key ? LocalizedUtf8(key) : std::string());
}

void TfUtils::GetExtensionName(const LStr255& name, LStr255& out) {
  const int dot = LastDot(name);
  // The 1-based dot is also the 0-based offset of the character after it: "a.b.jpg" has dot 4, so
  // 3 bytes from offset 4 give "jpg".
  out = dot == 0 ? LStr255() : Part(name, dot, name.Length() - dot);
}

void TfUtils::GetBaseFileName(const LStr255& name, LStr255& out) {
  const int dot = LastDot(name);
  out = dot == 0 ? LStr255() : Part(name, 0, dot - 1);
}

void TfUtils::GetFileNameFromRef(const FSRef* file, LStr255& out) {
  if (!file || file->path.empty()) return;
  struct stat info;
  // lstat does not follow links, so a link whose target is gone still gives its name.
  if (lstat(file->path.c_str(), &info) != 0) return;
  std::string path = file->path;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  out = PascalFromUtf8(sysposix::NameOf(path));
}

LStr255 TfUtils::DateToPString(const DateTimeRec* date) {
  if (!date || date->year < 0) return LStr255();
  return PascalFromUtf8(Formatted(*date, "%x"));
}

LStr255 TfUtils::TimeToPString(const DateTimeRec* date) {
  if (!date || date->year < 0) return LStr255();
  return PascalFromUtf8(Formatted(*date, "%X"));
}

LStr255 TfUtils::DateTimeToPString(const DateTimeRec* date) {
  if (!date) return LStr255();
  return PascalFromUtf8(Formatted(*date, "%x %X"));
}

void TfUtils::SetOverWriteConfirmationHandler(OverWriteHandler handler) {
  OverWriteState& state = OverWrite();
  std::lock_guard<std::mutex> lock(state.m);
  state.handler = std::move(handler);
}

bool TfUtils::DoFileOverWriteConfirmationDialog(FSSpec file) {
  // The handler is copied under the lock but called after its release, so it may itself install
  // another without deadlock.
  OverWriteHandler handler;
  {
    OverWriteState& state = OverWrite();
    std::lock_guard<std::mutex> lock(state.m);
    handler = state.handler;
  }
  if (!handler) return false;
  unsigned char name[256];
  name[0] = file.name[0] > 63 ? 63 : file.name[0];
  std::memcpy(name + 1, file.name + 1, name[0]);
  const std::string fileName = Utf8FromPascal(name);

  OverWriteQuestion question;
  question.cancelTitle = LocalizedUtf8("Op_Dlg_CancelButton");
  question.replaceTitle = LocalizedUtf8("Replace Button");
  question.message = LocalizedUtf8("ReplaceAlertText");
  // The mark is sought before the name goes in, so a "^0" within the file name stays as it is.
  const size_t mark = question.message.find("^0");
  if (mark != std::string::npos)
    question.message.replace(mark, 2, fileName);
  else  // a translation without the mark still names the file
    question.message += " " + fileName;
  return handler(question);
}

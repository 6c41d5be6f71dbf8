/*
 * Holds paths as a folder part and a file part, absolute or relative, and ties the absolute ones
 * to platform file specs. Text goes through slash normalisation in SetString, then the folder,
 * file and joined classes build on it. An absolute path carries both its text and a spec: the text
 * survives when nothing exists on disk, while the spec is rebuilt from it by the GetOSXFSObject
 * calls and by SyncMacFileSpecObject after a name changes. Relative paths are checked for
 * containment before they are joined to a folder. Most setters answer 0 for success and non-zero
 * for refusal.
 */
#include "VekYPathSpec.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "VekYFileGuard.h"
#include "VekYPathSpecUtil.h"
#include "VekYTextUtil.h"
#include "Win32System.h"

// --- VekYPathSpecString --------------------------------------------------------------------

VekYPathSpecString& VekYPathSpecString::operator=(const VekYPathSpecString& other) {
  m_text = other.m_text;
  return *this;
}

// The comparison ignores case, so "/Tmp/A" and "/tmp/a" count as the same path here, even on a
// file system that tells them apart.
bool VekYPathSpecString::operator==(const VekYPathSpecString& other) const {
  return stricmp(m_text, other.m_text) == 0;
}

int16_t VekYPathSpecString::Write(VekZString* out) const {
  *out = m_text;
  return 0;
}

int16_t VekYPathSpecString::SetString(const char* text) {
  if (text == nullptr) {
    m_text.Empty();
    return 0;
  }
  return MakeUpSlushPathString(&m_text, text);
}

int16_t VekYPathSpecString::SetStringWithSlush(const char* text) {
  int16_t status = SetString(text);
  const int32_t length = m_text.GetLength();
  // The closing slash is added only after a successful, non-empty set: an empty path has to stay
  // empty, as a lone "/" would name the root folder.
  if (status == 0 && length > 0 && m_text.GetAt(length - 1) != '/') {
    m_text += '/';
  }
  return status;
}

// --- VekYPathSpecFile ----------------------------------------------------------------------

VekZString VekYPathSpecFile::GetDisplayString(int32_t maxLength) const {
  VekZString kind = m_kind.GetKindString();
  // A limit no longer than the kind string leaves no room for a name, so the kind stands alone.
  // With a kind of 4 characters, a limit of 4 gives the kind and a limit of 5 gives the whole file
  // name, which is not shortened. Zero and negative limits also give the whole name.
  if (maxLength > 0 && maxLength <= kind.GetLength()) {
    return kind;
  }
  return GetFileName();
}

int16_t VekYPathSpecFile::Write(VekZString* out) const {
  *out = GetFileName();
  return 0;
}

VekYPathSpecFile& VekYPathSpecFile::operator=(const VekYPathSpecFile& other) {
  m_text = other.m_text;
  m_kind = other.m_kind;
  return *this;
}

bool VekYPathSpecFile::operator==(const VekYPathSpecFile& other) const {
  return VekYPathSpecString::operator==(other) && m_kind == other.m_kind;
}

int16_t VekYPathSpecFile::SetFileName(const char* name) {
  std::string text = name == nullptr ? "" : name;
  int32_t dot = FindExtension(text.c_str());
  if (dot < 0) {
    int16_t status = SetBaseName(text.c_str());
    if (status != 0) {
      return status;
    }
    ResetKind();
    return 0;
  }
  // The kind is set first, so a refused kind returns with the base name untouched. If the dot is
  // at 5 in "photo.jpg", the kind gets ".jpg" and the base name "photo".
  int16_t status = SetKind(VekYPathSpecFileKind(text.c_str() + dot));
  if (status != 0) {
    return status;
  }
  return SetBaseName(text.substr(0, static_cast<size_t>(dot)).c_str());
}

void VekYPathSpecFile::Reset() {
  m_text.Empty();
  ResetKind();
}

// --- VekYPathSpecDirR ----------------------------------------------------------------------

int16_t VekYPathSpecDirR::Set(const char* text) {
  // The check comes before the text is stored, so a refused path leaves the old one in place. Null
  // and empty text pass and give an empty folder.
  if (text != nullptr && text[0] != '\0' && !vekyplatform::IsContainedRelativePath(text)) {
    return -1;
  }
  return SetStringWithSlush(text);
}

VekYPathSpecDirR VekYPathSpecDirR::operator+(const VekYPathSpecDirR& other) const {
  VekYPathSpecDirR result;
  result.SetStringWithSlush(m_text + other.m_text);
  return result;
}

VekYPathSpecR VekYPathSpecDirR::operator+(const VekYPathSpecFile& file) const {
  return VekYPathSpecR(*this, file);
}

// --- VekYPathSpecDirA ----------------------------------------------------------------------

VekYPathSpecDirA::VekYPathSpecDirA(const VekYPathSpecDirA& other)
    : VekYPathSpecString(other), m_spec(other.m_spec) {}

VekYPathSpecDirA& VekYPathSpecDirA::operator=(const VekYPathSpecDirA& other) {
  m_text = other.m_text;
  m_spec = other.m_spec;
  return *this;
}

bool VekYPathSpecDirA::operator==(const VekYPathSpecString& other) const {
  // Two invalid folders are equal whatever text they hold; the same rule stands in the other
  // comparison below.
  if (!IsValid() && !other.IsValid()) {
    return true;
  }
  return stricmp(m_text, other.GetString()) == 0;
}

bool VekYPathSpecDirA::operator==(const VekYPathSpecDirA& other) const {
  if (!IsValid() && !other.IsValid()) {
    return true;
  }
  // Without text on this side only the specs can decide, and both must be filled for a match.
  if (m_text.IsEmpty()) {
    return !m_spec.IsEmpty() && !other.m_spec.IsEmpty() && m_spec == other.m_spec;
  }
  return stricmp(m_text, other.m_text) == 0;
}

VekZString VekYPathSpecDirA::GetDisplayString(int32_t maxLength) const {
  if (maxLength < 0) {
    return m_text;
  }
  // Three dots need three characters, so limits of 0 to 2 give an empty string.
  if (maxLength <= 2) {
    return VekZString();
  }
  const VekZString text = m_text;
  if (text.GetLength() <= maxLength) {
    return text;
  }
  // The end of the path is kept, as it tells folders apart best. "/Users/me/Pictures/" with a
  // limit of 10 becomes "...ctures/": three dots and the last 7 characters.
  return "..." + text.Right(maxLength - 3);
}

int16_t VekYPathSpecDirA::Write(VekZString* out) const {
  *out = VekYPathSpecUtil::CreateSerializeString('0', m_text);
  return 0;
}

// Reads a tag character, three base-16 length digits and then the path. "0005/tmp/" gives n = 5
// and the path "/tmp/" from index 4. The object is reset first, so a refused or short text leaves
// no old path behind.
int16_t VekYPathSpecDirA::Read(const char* text) {
  Reset();
  if (text == nullptr || (text[0] != '0' && text[0] != '1')) {
    return -1;
  }
  std::string all = text;
  size_t n = 0;
  for (size_t i = 1; i < 4; ++i) {
    // A missing digit counts as 255, which pushes n beyond what the short text can hold, so the
    // size check below ends the read. For "000" n becomes 255, and 3 is less than 259.
    n = n * 16 + (i < all.size() ? VekZString::ConvAscii2Hex(&all[i]) : 255);
  }
  if (all.size() < n + 4) {
    return 0;
  }
  if (text[0] == '1') {
    return 0;
  }
  return Set(all.substr(4, n).c_str());
}

int16_t VekYPathSpecDirA::Set(const char* text) {
  if (text == nullptr) {
    Reset();
    return 0;
  }
  SetStringWithSlush(text);
  tOSXFileSpec spec;
  if (spec.InitializeWithUTF8String(text) && spec.IsDirectory()) {
    return Set(spec);
  }
  // A path that is not an existing folder still keeps its text. The status then speaks only for
  // the text, so 0 does not mean that the folder exists; Validate answers that.
  Reset();
  return SetStringWithSlush(text);
}

int16_t VekYPathSpecDirA::Set(const tOSXFileSpec& spec) {
  m_spec = spec;
  SetString(spec.GetFullPathUTF8String().c_str());
  return 0;
}

int16_t VekYPathSpecDirA::Set(const FSRef* ref) {
  // A null reference leaves the object as it was, unlike null text, which resets it.
  if (ref == nullptr) {
    return 1;
  }
  m_spec.InitializeWithFSRef(*ref);
  SetString(m_spec.GetFullPathUTF8String().c_str());
  return 0;
}

VekYPathSpecDirA VekYPathSpecDirA::operator+(const VekYPathSpecDirR& rel) const {
  VekYPathSpecDirA result;
  std::string relText(rel.GetString());
  if (!relText.empty() && !vekyplatform::IsContainedRelativePath(relText)) {
    return result;  // would climb out of this folder
  }
  std::string base(m_text);
  if (!base.empty() && base.back() != '/') {
    base += '/';
  }
  // Going through Set looks the joined folder up on disk, so the result gets a spec when the
  // folder exists.
  result.Set((base + relText).c_str());
  return result;
}

VekYPathSpecA VekYPathSpecDirA::operator+(const VekYPathSpecFile& file) const {
  return VekYPathSpecA(*this, file);
}

VekYPathSpecA VekYPathSpecDirA::operator+(const VekYPathSpecR& rel) const {
  return VekYPathSpecA(*this, rel);
}

VekYPathSpecDirA::operator VekYPathSpecFolder() const {
  VekYPathSpecFolder folder;
  std::string text(m_text);
  // Closing slashes are dropped so that the last part is a name: "/a/b/" gives "b". The root keeps
  // its one slash and gives an empty name.
  while (text.size() > 1 && text.back() == '/') {
    text.pop_back();
  }
  size_t slash = text.find_last_of('/');
  folder.Set(slash == std::string::npos ? text.c_str() : text.c_str() + slash + 1);
  return folder;
}

const char* VekYPathSpecDirA::GetFileAccessObject() {
  // The returned pointer leads into m_access, so it holds only until the next call on this object
  // or the object's end.
  MakeUpBackSlushPathString(&m_access, m_text);
  return m_access;
}

bool VekYPathSpecDirA::CreateDirectoryRecursive() {
  const std::string text(m_text);
  if (text.empty()) {
    return false;
  }
  if (text == "/") {
    return true;
  }
  if (text[0] != '/') {
    return false;  // only absolute folders are created
  }
  std::vector<std::string> components;
  size_t start = 1;
  while (start < text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    // Empty parts from doubled slashes are skipped: "/a//b/" gives "a" and "b".
    if (end > start) components.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (components.empty()) {
    return false;
  }
  std::string path;
  for (const std::string& component : components) {
    path += "/" + component;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        return false;
      }
      continue;
    }
    // Another process may create the folder between stat and mkdir, so EEXIST is no failure.
    // Folders made before a later failure are left in place.
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
      return false;
    }
  }
  // Set looks the finished path up again, so the answer is true only if a folder is really there.
  // It rewrites m_text, which is why the loop works on a copy.
  Set(text.c_str());
  return !m_spec.IsEmpty();
}

const tOSXFileSpec& VekYPathSpecDirA::GetOSXFSObject() {
  // Rebuilt from the text at each call, as the folder may have come or gone since. Callers get
  // either an existing folder or an empty spec.
  if (!m_spec.InitializeWithUTF8String(VekZString(m_text)) || !m_spec.IsDirectory()) {
    m_spec.Clear();
  }
  return m_spec;
}

bool VekYPathSpecDirA::Validate() {
  // Set changes m_text while it still reads its argument, so it must be given a copy.
  const VekZString text = m_text;
  Set(text);
  return !m_spec.IsEmpty();
}

// --- VekYPathSpecA -------------------------------------------------------------------------

VekYPathSpecA::VekYPathSpecA(const VekYPathSpecDirA& folder, const VekYPathSpecR& rel)
    : m_dir(folder + static_cast<VekYPathSpecDirR>(rel)), m_file(static_cast<VekYPathSpecFile>(rel)) {
  SyncMacFileSpecObject();
}

VekYPathSpecA::VekYPathSpecA(const VekYPathSpecDirA& folder, const VekYPathSpecFile& file)
    : m_dir(folder), m_file(file) {
  SyncMacFileSpecObject();
}

VekYPathSpecA& VekYPathSpecA::operator=(const VekYPathSpecA& other) {
  m_dir = other.m_dir;
  m_file = other.m_file;
  m_spec = other.m_spec;
  return *this;
}

bool VekYPathSpecA::operator==(const VekYPathSpecA& other) const {
  if (!IsValid() && !other.IsValid()) {
    return true;
  }
  return m_dir == other.m_dir && m_file == other.m_file;
}

int32_t VekYPathSpecA::CompareBaseName(const VekYPathSpecA& other) {
  // GetBaseName(1) rewrites the folder's access string and so cannot run on a const object. The
  // kind takes no part in this comparison.
  VekYPathSpecA copy = other;
  return VekYPathSpecUtil::CompFilePath(GetBaseName(1), copy.GetBaseName(1));
}

bool VekYPathSpecA::IsValid() const {
  return !m_file.GetBaseName().IsEmpty() && (!m_dir.GetString().IsEmpty() || m_dir.IsValid());
}

VekZString VekYPathSpecA::GetDisplayString(int32_t maxLength) const {
  if (maxLength < 0) {
    return m_dir.GetDisplayString(-1) + "\\" + m_file.GetDisplayString(-1);
  }
  VekZString f = m_file.GetDisplayString(maxLength);
  // The file name is served first and the folder gets the rest, less one for the separator. With a
  // limit of 20 and "photo.jpg" (9), room is 11 and the folder may use 10.
  int32_t room = maxLength - f.GetLength();
  if (room < 2) {
    return f;
  }
  return m_dir.GetDisplayString(room - 1) + "\\" + f;
}

int16_t VekYPathSpecA::Write(VekZString* out) const {
  *out = m_dir.GetString() + m_file.GetFileName();
  return 0;
}

int16_t VekYPathSpecA::Set(const char* text) {
  if (text == nullptr) {
    Reset();
    return 0;
  }
  tOSXFileSpec spec;
  if (spec.InitializeWithUTF8String(text)) {
    return Set(spec);
  }
  Reset();
  std::string all = text;
  // Reached when the platform cannot resolve the text. "/a/b.txt" splits at index 2 into the file
  // "b.txt" and the folder "/a/"; text without a slash has no folder and is refused, leaving the
  // object reset.
  size_t slash = all.find_last_of('/');
  if (slash == std::string::npos) {
    return -1;
  }
  int16_t status = m_file.SetFileName(all.c_str() + slash + 1);
  if (status != 0) {
    return status;
  }
  return m_dir.Set(all.substr(0, slash + 1).c_str());
}

int16_t VekYPathSpecA::Set(const tOSXFileSpec& spec) {
  m_spec = spec;
  if (spec.GetParentFSRef() == nullptr) {
    return 1;
  }
  m_dir.Set(tOSXFileSpec(*spec.GetParentFSRef()));
  return m_file.SetFileName(spec.GetFileNameUTF8String().c_str());
}

int16_t VekYPathSpecA::Rename(const VekYPathSpecA& target) {
  tOSXFileSpec spec = GetOSXFSObject();
  if (!spec.IsExistFileOrDirectory() || spec.IsDirectory()) {
    return 1;
  }
  // Only the target's file name is passed on; its folder plays no part. This object's own folder
  // and name are not updated.
  return spec.RenameFileUTF8String(target.GetFileName()) == noErr ? 0 : 1;
}

void VekYPathSpecA::Reset() {
  m_dir.Reset();
  m_file.Reset();
  m_spec.Clear();
}

int16_t VekYPathSpecA::SetFileName(const char* name) {
  int16_t status = m_file.SetFileName(name);
  SyncMacFileSpecObject();
  return status;
}

int16_t VekYPathSpecA::SetBaseName(const char* name) {
  int16_t status = m_file.SetBaseName(name);
  SyncMacFileSpecObject();
  return status;
}

VekZString VekYPathSpecA::GetBaseName(uint8_t withFolder) {
  if (withFolder != 0 && m_dir.IsValid()) {
    return VekZString(m_dir.GetFileAccessObject()) + "\\" + m_file.GetBaseName();
  }
  return m_file.GetBaseName();
}

int16_t VekYPathSpecA::SetKind(const VekYPathSpecFileKind& kind) {
  m_file.SetKind(kind);
  SyncMacFileSpecObject();
  return 0;
}

bool VekYPathSpecA::GetUpdateDateTime(DateTimeRec* out) {
  if (!IsValid() || !m_spec.IsExistFileOrDirectory() ||
      !GetOSXFSObject().IsExistFileOrDirectory()) {
    return false;
  }
  return VekYPathSpecUtil::GetUpdateTime(*this, out);
}

const tOSXFileSpec& VekYPathSpecA::GetOSXFSObject() {
  // A spec whose parent still exists is reused. Otherwise it is rebuilt if the folder is there; if
  // not, the old spec is returned, so callers must check that the item exists.
  if (m_spec.GetParentFSRef() == nullptr || !m_spec.IsExistParent()) {
    tOSXFileSpec folder;
    if (folder.InitializeWithUTF8String(m_dir.GetString()) && folder.IsDirectory()) {
      m_spec.InitializeWithFSRefAndUTF8Name(*folder.GetParentFSRef(), m_file.GetFileName());
    }
  }
  return m_spec;
}

void VekYPathSpecA::SyncMacFileSpecObject() {
  const tOSXFileSpec& folder = m_dir.GetOSXFSObject();
  // Without an existing folder m_spec stays as it was; GetOSXFSObject tries again when the stored
  // parent is null or gone.
  if (folder.IsEmpty()) {
    return;
  }
  m_spec.InitializeWithFSRefAndUTF8Name(*folder.GetParentFSRef(), m_file.GetFileName());
}

// --- VekYPathSpecR -------------------------------------------------------------------------

VekYPathSpecR& VekYPathSpecR::operator=(const VekYPathSpecR& other) {
  m_dir = other.m_dir;
  m_file = other.m_file;
  return *this;
}

bool VekYPathSpecR::operator==(const VekYPathSpecR& other) const {
  return stricmp(m_dir.GetString(), other.m_dir.GetString()) == 0 &&
         m_file == other.m_file;
}

VekZString VekYPathSpecR::GetDisplayString(int32_t maxLength) const {
  if (maxLength < 0) {
    return m_dir.GetString() + "\\" + m_file.GetDisplayString(-1);
  }
  VekZString f = m_file.GetDisplayString(maxLength);
  if (maxLength - f.GetLength() < 2) {
    return f;
  }
  // The folder is never shortened here, so the result can be longer than maxLength.
  return m_dir.GetString() + "\\" + f;
}

int16_t VekYPathSpecR::Write(VekZString* out) const {
  *out = m_dir.GetString() + m_file.GetFileName();
  return 0;
}

int16_t VekYPathSpecR::Set(const char* text) {
  VekZString made;
  int16_t status = MakeUpSlushPathString(&made, text);
  if (status != 0) {
    return status;
  }
  const std::string normal(made);
  // The check runs on the normalised text, the same text that is split and stored below, and
  // before either part changes.
  if (!vekyplatform::IsContainedRelativePath(normal)) {
    return -1;  // absolute, or would climb out of the folder it is joined to
  }
  size_t slash = normal.find_last_of('/');
  if (slash == std::string::npos) {
    return m_file.SetFileName(normal.c_str());
  }
  status = m_file.SetFileName(normal.c_str() + slash + 1);
  if (status != 0) {
    return status;
  }
  return m_dir.SetStringWithSlush(normal.substr(0, slash + 1).c_str());
}

namespace {
// Null until SetStorageFileMaker is called; until then CreateStorageFile answers -1.
std::atomic<VekYPathSpecA::StorageFileMaker> g_pathStorageFileMaker{nullptr};
}  // namespace

void VekYPathSpecA::SetStorageFileMaker(StorageFileMaker maker) { g_pathStorageFileMaker.store(maker); }

int16_t VekYPathSpecA::CreateStorageFile(VekZObjContainer<VekZStorageFile>* holder) const {
  // Loaded once, so the pointer tested is the one called even if another thread replaces the maker
  // meanwhile.
  const StorageFileMaker maker = g_pathStorageFileMaker.load();
  if (!holder || !maker) return -1;
  VekYPathSpecA copy(*this);  // the platform path is rebuilt on a copy: this one stays as it is
  ::VekZObjContents* storage = maker(&copy.GetOSXFSObject());
  // A maker that fails leaves the holder with what it had.
  if (!storage) return -1;
  holder->ReleaseAndSet(storage);
  return 0;
}

/*
 * Sorts files by extension and converts path text for the path classes. One table links extensions
 * to library codes and is read both ways: from a kind's text to its code, and from a code back to
 * a list of kinds. Application kinds are stored beside the text and take a separate route, through
 * fixed groups of codes. The two separator conversions hand over to a host hook when one is set;
 * these hooks are shared static state, and text converted before a hook is set keeps the built-in
 * form.
 */
#include "VekYPathSpecFileKind.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>

#include "VekYTextUtil.h"
#include "VekZKanji.h"
#include "Win32System.h"

namespace {

// One extension, dot included and in lower case, with its library code. Rows may share a code, but
// an extension should appear once, since the lookup stops at the first match.
struct ExtRow {
  const char* ext;
  int32_t code;
};

// Extension to library code, in the order the texts are compared.
constexpr ExtRow kExtTable[] = {
    {".tif", 100}, {".tiff", 100}, {".jpg", 101}, {".jpeg", 101}, {".jpe", 101},
    {".thm", 102}, {".raw", 110},  {".brenvossraw", 111}, {".dng", 120}, {".psd", 150},
    {".orf", 222}, {".vrw", 242},  {".nef", 212}, {".mrw", 232}, {".raf", 252},
    {".crw", 202}, {".dcr", 272},  {".kdc", 273}, {".mef", 282}, {".prv", 283},
    {".erf", 302}, {".cr2", 204},  {".bvd", 500}, {".bvt", 501}, {".bvj", 502},
    {".bvo", 503}, {".bvi", 510},  {".sr2", 322}, {".arw", 332}, {".x3f", 360},
    {".mos", 370},
};

// Library codes whose extensions make a kind list; codes 500 to 510 have none.
constexpr int32_t kListCodes[] = {100, 101, 102, 110, 111, 120, 150, 202, 204, 212, 222, 232,
                                  242, 252, 272, 273, 282, 283, 302, 322, 332, 360, 370};

bool IsIn(int32_t value, std::initializer_list<int32_t> set) {
  for (int32_t v : set) {
    if (v == value) return true;
  }
  return false;
}

}  // namespace

VekYPathSpecBasicFunctions::MakeUpPathFunc VekYPathSpecBasicFunctions::m_pFuncMakeUpSlushPathString =
    nullptr;
VekYPathSpecBasicFunctions::MakeUpPathFunc
    VekYPathSpecBasicFunctions::m_pFuncMakeUpBackSlushPathString = nullptr;

bool VekYPathSpecBasicFunctions::ComparePathName(const char* a, const char* b) {
  return stricmp(a, b) == 0;
}

int32_t VekYPathSpecBasicFunctions::FindLastDirectory(const char* text) {
  const char* p = text == nullptr ? nullptr : std::strrchr(text, '/');
  return p == nullptr ? -1 : static_cast<int32_t>(p - text);
}

// Scans the whole text, folder part included: "a.b/c" gives 1, so pass a bare file name when an
// extension is wanted. Null gives -1.
int32_t VekYPathSpecBasicFunctions::FindExtension(const char* text) {
  const char* p = text == nullptr ? nullptr : std::strrchr(text, '.');
  return p == nullptr ? -1 : static_cast<int32_t>(p - text);
}

int16_t VekYPathSpecBasicFunctions::MakeUpSlushPathString(VekZString* out, const char* in) {
  if (m_pFuncMakeUpSlushPathString != nullptr) {
    return m_pFuncMakeUpSlushPathString(out, in);
  }
  std::string text = in == nullptr ? "" : in;
  // Shift-JIS stepping only for text that is not UTF-8: walking UTF-8 by Shift-JIS lead
  // bytes would swallow the byte after a multi-byte character, a separator included.
  const bool sjis = !vekyplatform::IsValidUtf8(text);
  for (size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<uint8_t>(text[i]);
    if (sjis && VekZKanji::IsLeadByte(b)) {
      // When the lead byte is the last byte of the text, this step simply ends the loop.
      ++i;
    } else if (b == '\\') {
      text[i] = '/';
    }
  }
  *out = text.c_str();
  return 0;
}

int16_t VekYPathSpecBasicFunctions::MakeUpBackSlushPathString(VekZString* out, const char* in) {
  if (m_pFuncMakeUpBackSlushPathString != nullptr) {
    return m_pFuncMakeUpBackSlushPathString(out, in);
  }
  std::string text = in == nullptr ? "" : in;
  // Drops one separator at most: "sub//" becomes "sub\" and "/" becomes the empty text.
  if (!text.empty() && text.back() == '/') {
    text.pop_back();
  }
  // No Shift-JIS stepping is needed here, because "/" is 0x2F and trail bytes start at 0x40.
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  *out = text.c_str();
  return 0;
}

VekYPathSpecFileKind& VekYPathSpecFileKind::operator=(const VekYPathSpecFileKind& other) {
  m_kind = other.m_kind;
  m_appKind = other.m_appKind;
  return *this;
}

bool VekYPathSpecFileKind::operator==(const VekYPathSpecFileKind& other) const {
  return GetKindString().CompareNoCase(other.GetKindString()) == 0;
}

int16_t VekYPathSpecFileKind::Write(VekZString* out) const {
  *out = GetKindString();
  return 0;
}

int16_t VekYPathSpecFileKind::SetKindString(const char* kind) {
  m_kind = kind;  // null: the empty text
  // An application kind belongs to the content behind the former text, so it must not outlive that
  // text. MakeUpper and MakeLower change only the case and leave it alone.
  m_appKind = -1;
  return 0;
}

void VekYPathSpecFileKind::MakeUpper() { m_kind.MakeUpper(); }
void VekYPathSpecFileKind::MakeLower() { m_kind.MakeLower(); }

int32_t VekYPathSpecFileKind::GetFileKindID() const {
  const VekZString text = GetKindString();
  if (text.IsEmpty()) {
    return FILEKIND_NONE;
  }
  // The whole text must match, ignoring case: ".JPEG" reaches 101 through the fourth row, while
  // "jpeg" without its dot matches no row.
  for (const ExtRow& row : kExtTable) {
    if (text.CompareNoCase(row.ext) == 0) {
      return row.code;
    }
  }
  return FILEKIND_UNKNOWN;
}

// Folds application kinds into library codes: 200 becomes 100, 201 becomes 101, 262 becomes 110
// and 121 becomes 120. Kinds in the last group are their own code. Other values, -1 and 500 to 510
// among them, give FILEKIND_UNKNOWN.
int32_t VekYPathSpecFileKind::CnvToFileKindID(_APPFILEKIND_ID a) {
  if (IsIn(a, {100, 200, 210, 220, 230, 240, 250, 260, 270, 280, 300, 400})) return 100;
  if (IsIn(a, {101, 201, 211, 221, 231, 241, 251, 261, 271, 281, 301, 401})) return 101;
  if (IsIn(a, {110, 262, 292})) return 110;
  if (IsIn(a, {120, 121})) return 120;
  if (IsIn(a, {102, 111, 150, 202, 204, 212, 222, 232, 242, 252, 272, 273, 282, 283, 302, 322,
               332, 352, 360, 370})) {
    return a;
  }
  return FILEKIND_UNKNOWN;
}

int16_t VekYPathSpecFileKind::CreateFileKindListFromID(VekZListTemplate<VekYPathSpecFileKind>* list,
                                                       int32_t code) {
  // Emptied before the code is checked, so a refused code cannot leave older kinds in the list.
  list->DelAll();
  if (std::find(std::begin(kListCodes), std::end(kListCodes), code) == std::end(kListCodes)) {
    return -1;
  }
  // Kinds come out in table order: 101 yields ".jpg", ".jpeg" and ".jpe".
  for (const ExtRow& row : kExtTable) {
    if (row.code == code) {
      list->InsBottom(VekYPathSpecFileKind(row.ext));
    }
  }
  return 0;
}

// File kinds by extension: the one table that turns a file's extension into the library's
// file-kind code, the mapping of application kinds (found from a file's content) to those
// codes, and the path family's common text functions.
#pragma once

#include <cstdint>

#include "VekZList.h"
#include "VekZString.h"

// The enumerations of the path layer.
class VekYPathSpecTypeDefine {
 public:
  enum _FILEKIND_ID : int32_t {
    FILEKIND_UNKNOWN = -1,
    FILEKIND_NONE = 0,
    FILEKIND_TIFF = 100,
    FILEKIND_JPEG = 101,
    FILEKIND_THM = 102,
    FILEKIND_RAW = 110,
    FILEKIND_BRENVOSSRAW = 111,
    FILEKIND_DNG = 120,
    FILEKIND_PSD = 150,
    FILEKIND_CRW = 202,
    FILEKIND_CR2 = 204,
    FILEKIND_NEF = 212,
    FILEKIND_ORF = 222,
    FILEKIND_MRW = 232,
    FILEKIND_VRW = 242,
    FILEKIND_RAF = 252,
    FILEKIND_DCR = 272,
    FILEKIND_KDC = 273,
    FILEKIND_MEF = 282,
    FILEKIND_PRV = 283,
    FILEKIND_ERF = 302,
    FILEKIND_SR2 = 322,
    FILEKIND_ARW = 332,
    FILEKIND_PHASEONE = 352,
    FILEKIND_X3F = 360,
    FILEKIND_MOS = 370,
    FILEKIND_BVD = 500,
    FILEKIND_BVT = 501,
    FILEKIND_BVJ = 502,
    FILEKIND_BVO = 503,
    FILEKIND_BVI = 510,
  };
  typedef int32_t _APPFILEKIND_ID;  // -1: not determined
  enum VEKYSPEC_EXT_CASE : int32_t { EXT_CASE_KEEP = 0, EXT_CASE_UPPER = 1, EXT_CASE_LOWER = 2 };
};

class VekYPathSpecFileKind;

// Static text functions shared by every path class. Texts are byte strings.
class VekYPathSpecBasicFunctions : public VekYPathSpecTypeDefine {
 public:
  typedef int16_t (*MakeUpPathFunc)(VekZString* out, const char* in);
  // Hooks a host may set to replace the two conversions; null unless set.
  static MakeUpPathFunc m_pFuncMakeUpSlushPathString;
  static MakeUpPathFunc m_pFuncMakeUpBackSlushPathString;

  // True when the two texts are identical (stricmp).
  static bool ComparePathName(const char* a, const char* b);
  // Index of the last "/" (respectively ".") byte, or -1.
  static int32_t FindLastDirectory(const char* text);
  static int32_t FindExtension(const char* text);
  // Copies the text, turning every "\" into "/". Text that is not valid UTF-8 is taken as
  // Shift-JIS: a lead byte and its trail byte are stepped over together, so that a trail
  // byte equal to "\" is kept. Valid UTF-8 is never stepped that way. 0.
  static int16_t MakeUpSlushPathString(VekZString* out, const char* in);
  // Copies the text without a trailing "/" and with every "/" turned into "\". 0.
  static int16_t MakeUpBackSlushPathString(VekZString* out, const char* in);
};

// A file kind: the extension with its dot (in the caller's case, empty for none) and an
// application kind code found from the file's content (-1 until determined). A value class;
// one object must not be changed by two threads at once.
class VekYPathSpecFileKind : public VekYPathSpecBasicFunctions {
 public:
  VekYPathSpecFileKind() = default;
  explicit VekYPathSpecFileKind(const char* kind) { SetKindString(kind); }
  VekYPathSpecFileKind(const VekYPathSpecFileKind&) = default;
  virtual ~VekYPathSpecFileKind() = default;

  virtual VekYPathSpecFileKind& operator=(const VekYPathSpecFileKind& other);
  // The kind texts are equal ignoring ASCII case; application kinds are not compared.
  virtual bool operator==(const VekYPathSpecFileKind& other) const;
  virtual bool operator!=(const VekYPathSpecFileKind& other) const { return !(*this == other); }
  virtual VekZString GetDisplayString(int32_t maxLength) const { return GetKindString(); }
  virtual int16_t Read(const char* text) { return SetKindString(text); }
  virtual int16_t Write(VekZString* out) const;
  // Sets the text (null: empty) and resets the application kind to -1; 0.
  virtual int16_t SetKindString(const char* kind);
  virtual VekZString GetKindString() const { return m_kind; }
  virtual int16_t Reset() { return SetKindString(nullptr); }
  virtual void MakeUpper();
  virtual void MakeLower();
  // The library code of the kind text: 0 for no text, -1 when unrecognised.
  virtual int32_t GetFileKindID() const;
  virtual int16_t SetAppFileKindID(_APPFILEKIND_ID id) {
    m_appKind = id;
    return 0;
  }
  virtual _APPFILEKIND_ID GetAppFileKindID() const { return m_appKind; }

  // The library code of an application kind.
  static int32_t CnvToFileKindID(_APPFILEKIND_ID appKind);
  // Empties the list, then appends one kind per extension of the code (lower case);
  // 0, or -1 for a code without a list (the list is left empty).
  static int16_t CreateFileKindListFromID(VekZListTemplate<VekYPathSpecFileKind>* list, int32_t code);

 private:
  VekZString m_kind;
  _APPFILEKIND_ID m_appKind = -1;
};

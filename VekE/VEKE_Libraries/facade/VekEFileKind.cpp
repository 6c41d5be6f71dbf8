// Per-format enable flags, the raw and group tests of file kinds, the content test that turns
// a path's extension kind into an application kind, and the list of accepted extensions.
#include <array>
#include <cstring>
#include <memory>

#include "VekE.h"
#include "VekEFacadeProbe.h"
#include "VekEISInputBayerDNG.h"
#include "VekYPathSpec.h"
#include "VekZBuffer.h"
#include "VekZFile.h"
#include "VekZStorage.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifCanon.h"
#include "VekZTiffExifOlympus.h"
#include "VekZTiffExifPanasonic.h"
#include "VekZTiffExifPhaseOne.h"
#include "VekZTiffExifVEK.h"
#include "VekZTiffExifVelmor.h"
#include "tOSXFileSpec.h"

namespace {

// One format flag: the application kinds and the extension kinds it switches.
struct FacadeFormatFlagRow {
  bool* flag;
  int32_t appKinds[2];    // 0 = none
  int32_t extKinds[2];    // 0 = none
  int32_t listKinds[2];   // the extension ids it adds to the supported list, in order
};

// The 19 format flags in the order of SetEnableHandling's parameters.
const std::array<FacadeFormatFlagRow, 19>& FacadeFormatFlags() {
  static const std::array<FacadeFormatFlagRow, 19> rows = {{
      {&VekE::m_bEnableORFHandling, {222, 0}, {222, 0}, {222, 0}},
      {&VekE::m_bEnableVRWHandling, {242, 0}, {242, 0}, {242, 0}},
      {&VekE::m_bEnableNEFHandling, {212, 0}, {212, 0}, {212, 0}},
      {&VekE::m_bEnableMRWHandling, {232, 0}, {232, 0}, {232, 0}},
      {&VekE::m_bEnableRAFHandling, {252, 0}, {252, 0}, {252, 0}},
      {&VekE::m_bEnableCRWHandling, {202, 0}, {202, 0}, {202, 0}},
      {&VekE::m_bEnableCRTHandling, {203, 0}, {0, 0}, {0, 0}},
      {&VekE::m_bEnableMEFHandling, {282, 283}, {282, 283}, {282, 283}},
      {&VekE::m_bEnableERFHandling, {302, 0}, {302, 0}, {302, 0}},
      {&VekE::m_bEnableDCRHandling, {272, 0}, {272, 0}, {272, 0}},
      {&VekE::m_bEnablePanaRAWHandling, {312, 0}, {0, 0}, {110, 0}},
      {&VekE::m_bEnableCR2Handling, {204, 0}, {204, 0}, {204, 0}},
      {&VekE::m_bEnableDNGHandling, {120, 121}, {120, 0}, {120, 0}},
      {&VekE::m_bEnableKDCHandling, {273, 0}, {273, 0}, {273, 0}},
      {&VekE::m_bEnableSR2Handling, {322, 0}, {322, 0}, {322, 0}},
      {&VekE::m_bEnableARWHandling, {332, 0}, {332, 0}, {332, 0}},
      {&VekE::m_bEnablePH1TIFHandling, {352, 0}, {352, 0}, {0, 0}},
      {&VekE::m_bEnableX3FHandling, {360, 0}, {360, 0}, {360, 0}},
      {&VekE::m_bEnableMOSHandling, {370, 0}, {370, 0}, {370, 0}},
  }};
  return rows;
}

// The order in which the flags add their kinds to the supported list (KDC and PanaRAW come
// after DCR, unlike the parameter order).
constexpr int kFacadeListOrder[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 13, 10, 11, 12, 14, 15, 17, 18};

int16_t FacadeSetFlags(const std::array<unsigned char, 19>& values) {
  const auto& rows = FacadeFormatFlags();
  for (size_t i = 0; i < rows.size(); ++i) *rows[i].flag = values[i] != 0;
  return 0;
}

// A raw TIFF of the Canon EOS-1D family: a Canon maker note naming such a model, lossless-JPEG
// raw data and 16 bits per sample in IFD number 1.
bool FacadeIsCanonRawTiff(const VekZTiffExifCanon& probe) {
  if (probe.GetMakerNoteTagCount() < 1) return false;
  const VekZString model = probe.GetMakerNoteModel();
  if (model.GetLength() < 12 || model.Left(12).CompareNoCase("Canon EOS-1D") != 0) return false;
  const int32_t offset = probe.GetRawLosslessJpegOffset();
  return offset > 0 && probe.GetBitsPerSample(1) == 16;
}

// The application kind a maker note gives a TIFF (isTiff) or a JPEG, from the Exif object's
// maker-note bytes; the plain kind without a maker note or a known header.
int32_t FacadeKindByMakerNote(const VekZTiffExif& exif, bool isTiff) {
  const int32_t plain = isTiff ? 100 : 101;
  VekZBuffer<uint8_t> note;
  int32_t offset = 0;
  if (exif.GetExifMakerNote(&note, &offset) != 0 || !note.GetPtr() || note.GetCount() <= 0) return plain;
  const uint8_t* bytes = note.GetPtr();
  const int32_t count = note.GetCount();
  uint8_t bigEndian = 0;
  if (VekZTiffExifVEK::JudgeMakerNoteHeaderStatic(bytes, count, &bigEndian) > 0) return isTiff ? 400 : 401;
  if (VekZTiffExifVelmor::JudgeMakerNoteHeaderStatic(bytes, count) > 0) return isTiff ? 240 : 241;
  if (VekZTiffExifOlympus::JudgeMakerNoteHeaderStatic(bytes, count, nullptr) > 0) return isTiff ? 220 : 221;
  return plain;
}

// The kind of a DNG from its IFDs: 121 linear, 120 mosaic, -1 neither.
int32_t FacadeDngKind(const VekZTiffExif& read) {
  unsigned char linear = 0;
  if (VekEISInputBayerDNG::JudgeLinearRAW(&read, &linear) != 0) return -1;
  return linear ? 121 : 120;
}

}  // namespace

bool VekEFacadeIsCanonRawTiffFile(const void* file) {
  VekZTiffExifCanon probe;
  return file != nullptr && probe.ReadFile(static_cast<const tOSXFileSpec*>(file)) == 0 && FacadeIsCanonRawTiff(probe);
}

// --- Setters and presets ---

int16_t VekE::SetEnableHandling(unsigned char orf, unsigned char vrw, unsigned char nef, unsigned char mrw,
                                unsigned char raf, unsigned char crw, unsigned char crt, unsigned char mef,
                                unsigned char erf, unsigned char dcr, unsigned char panaRaw, unsigned char cr2,
                                unsigned char dng, unsigned char kdc, unsigned char sr2, unsigned char arw,
                                unsigned char ph1Tif, unsigned char x3f, unsigned char mos) {
  return FacadeSetFlags({orf, vrw, nef, mrw, raf, crw, crt, mef, erf, dcr, panaRaw, cr2, dng, kdc, sr2, arw, ph1Tif,
                         x3f, mos});
}

int16_t VekE::SetEnableHandlingBRENVOSSRAW(unsigned char on) {
  m_bEnableBRENVOSSRAWHandling = on != 0;
  return 0;
}

int16_t VekE::SetEnableDevelop(unsigned char tiff, unsigned char jpeg) {
  m_bEnableTIFFDevelop = tiff != 0;
  m_bEnableJPEGDevelop = jpeg != 0;
  return 0;
}

int16_t VekE::SetEnableHandlingORFOnly() { return FacadeSetFlags({1}); }
int16_t VekE::SetEnableHandlingVRWOnly() { return FacadeSetFlags({0, 1}); }
int16_t VekE::SetEnableHandlingMEFOnly() { return FacadeSetFlags({0, 0, 0, 0, 0, 0, 0, 1}); }
int16_t VekE::SetEnableHandlingMRWOnly() { return FacadeSetFlags({0, 0, 0, 1}); }
int16_t VekE::SetEnableHandlingRAFOnly() { return FacadeSetFlags({0, 0, 0, 0, 1}); }
int16_t VekE::SetEnableHandlingJPEGOnly() { return FacadeSetFlags({}); }

int16_t VekE::SetEnableHandlingBRENVOSS3() {
  return FacadeSetFlags({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0});
}

int16_t VekE::SetEnableHandlingBRENVOSS1000(unsigned char dng, unsigned char dcr, unsigned char mef) {
  return FacadeSetFlags({1, 1, 1, 1, 0, 1, 1, mef, 1, dcr, 1, 1, dng, 1, 1, 0, 0, 0, 0});
}

// --- Kind tests ---

bool VekE::IsRawFile(_APPFILEKIND_ID appKind) {
  if (appKind == 111) return true;
  if (appKind == 348) return m_bEnableTIFFDevelop;
  if (appKind == 349) return m_bEnableJPEGDevelop;
  if (appKind <= 0) return false;
  for (const FacadeFormatFlagRow& row : FacadeFormatFlags()) {
    if (row.appKinds[0] == appKind || row.appKinds[1] == appKind) return *row.flag;
  }
  return false;
}

bool VekE::IsRawFile(_FILEKIND_ID kind) {
  if (kind == FILEKIND_RAW) return true;
  if (kind == FILEKIND_TIFF) return m_bEnableTIFFDevelop;
  if (kind == FILEKIND_JPEG) return m_bEnableJPEGDevelop;
  if (kind <= 0) return false;
  for (const FacadeFormatFlagRow& row : FacadeFormatFlags()) {
    if (row.extKinds[0] == kind || row.extKinds[1] == kind) return *row.flag;
  }
  return false;
}

bool VekE::IsTiffFile(_FILEKIND_ID kind) { return kind == FILEKIND_TIFF; }
bool VekE::IsJpegFile(_FILEKIND_ID kind) { return kind == FILEKIND_JPEG; }
bool VekE::IsThmFile(_FILEKIND_ID kind) { return kind == FILEKIND_THM; }
bool VekE::IsPSDFile(_FILEKIND_ID kind) { return kind == FILEKIND_PSD; }
bool VekE::IsTiffFile(_APPFILEKIND_ID appKind) { return VekYPathSpecFileKind::CnvToFileKindID(appKind) == 100; }
bool VekE::IsJpegFile(_APPFILEKIND_ID appKind) { return VekYPathSpecFileKind::CnvToFileKindID(appKind) == 101; }
bool VekE::IsThmFile(_APPFILEKIND_ID appKind) { return VekYPathSpecFileKind::CnvToFileKindID(appKind) == 102; }
bool VekE::IsPSDFile(_APPFILEKIND_ID appKind) { return VekYPathSpecFileKind::CnvToFileKindID(appKind) == 150; }
bool VekE::IsJpeg4DevelopFile(_APPFILEKIND_ID appKind) { return appKind == 349 && m_bEnableJPEGDevelop; }
bool VekE::IsTiff4DevelopFile(_APPFILEKIND_ID appKind) { return appKind == 348 && m_bEnableTIFFDevelop; }

// --- Content test ---

VekE::_APPFILEKIND_ID VekE::CheckFileKind(const VekYPathSpecA& path, unsigned char force) {
  const _APPFILEKIND_ID stored = path.GetAppFileKindID();
  if (stored != -1 && !force) return stored;

  VekYPathSpecA probePath(path);
  const int32_t kind = probePath.GetKind().GetFileKindID();
  // The probes read through the path's file; a path naming no file reads as unreadable.
  const tOSXFileSpec* file = probePath.GetFileAccessObject();
  if (file && file->IsEmpty()) file = nullptr;

  // The probe object reads Canon's maker note; a TIFF that is no Canon raw TIFF is read again
  // with Phase One's container, whose recognised block makes it the Phase One kind (352).
  VekZTiffExifCanon probe;
  bool read = false;
  int32_t candidate = -1;
  switch (kind) {
    case FILEKIND_TIFF:
      read = file && probe.ReadFile(file) == 0;
      if (read && FacadeIsCanonRawTiff(probe)) {
        candidate = 203;
      } else if (file) {
        VekZTiffExifPhaseOne phaseOne;
        if (phaseOne.ReadFile(file) == 0 && phaseOne.IsBlockValid()) candidate = 352;
      }
      break;
    case FILEKIND_JPEG:
      break;
    case FILEKIND_RAW:
    {
      VekZTiffExifPanasonic panasonic;
      return file && panasonic.ReadFile(file) == 0 ? 312 : 110;
    }
    case FILEKIND_DNG:
      if (!file || probe.ReadFile(file) != 0) return -1;
      return FacadeDngKind(probe);
    case FILEKIND_MEF:
    case FILEKIND_PRV:
      return 282;
    case FILEKIND_THM: case FILEKIND_BRENVOSSRAW: case FILEKIND_PSD: case FILEKIND_CRW: case FILEKIND_CR2:
    case FILEKIND_NEF: case FILEKIND_ORF: case FILEKIND_MRW: case FILEKIND_VRW: case FILEKIND_RAF:
    case FILEKIND_DCR: case FILEKIND_KDC: case FILEKIND_ERF: case FILEKIND_SR2: case FILEKIND_ARW:
    case FILEKIND_PHASEONE: case FILEKIND_X3F: case FILEKIND_MOS: case FILEKIND_BVD: case FILEKIND_BVT:
    case FILEKIND_BVJ: case FILEKIND_BVO: case FILEKIND_BVI:
      return kind;
    default:
      return -1;
  }

  const bool isTiff = kind == FILEKIND_TIFF;
  if (isTiff && candidate == -1 && m_bEnableTIFFDevelop) candidate = 348;
  if (!isTiff && m_bEnableJPEGDevelop) return 349;
  if (candidate != -1) return candidate;
  if (!isTiff) read = file && probe.ReadFile(file) == 0;
  if (!read) return isTiff ? 100 : 101;
  return FacadeKindByMakerNote(probe, isTiff);
}

VekE::_APPFILEKIND_ID VekE::CheckDngFileKindOfRead(int16_t status, const VekZTiffExif& read,
                                                   const VekZBuffer<uint8_t>& head) {
  // The check's probe reads 16 bytes first, takes a CRW header as CRW, and otherwise makes the
  // plain TIFF read (the maker note it reads after it never fails it).
  if (head.GetCount() < 16 || VekZTiffExifCanon::PreCheckCRW(head) == 0) return -2;
  return status != 0 ? -1 : FacadeDngKind(read);
}

VekE::_APPFILEKIND_ID VekE::CheckAndModifyAppFileKindID(VekYPathSpecA* path, unsigned char force) {
  if (!path) return -1;
  const _APPFILEKIND_ID kind = CheckFileKind(*path, force);
  path->SetAppFileKindID(kind);
  return kind;
}

int16_t VekE::GetSupportedFileKindList(VekZListTemplate<VekYPathSpecFileKind>* list, _GETFILEKIND_MODE mode) {
  if (!list) return -1;
  list->DelAll();
  VekZListTemplate<VekYPathSpecFileKind> kinds;
  auto append = [&](int32_t id) {
    if (VekYPathSpecFileKind::CreateFileKindListFromID(&kinds, id) == 0) list->InsBottom(kinds);
  };
  if (mode & GETFILEKIND_TIFF) append(FILEKIND_TIFF);
  if (mode & GETFILEKIND_JPEG) append(FILEKIND_JPEG);
  if (mode & GETFILEKIND_RAW) {
    const auto& rows = FacadeFormatFlags();
    for (int index : kFacadeListOrder) {
      const FacadeFormatFlagRow& row = rows[static_cast<size_t>(index)];
      if (!*row.flag) continue;
      for (int32_t id : row.listKinds) {
        if (id != 0) append(id);
      }
    }
    if (m_bEnableBRENVOSSRAWHandling) append(FILEKIND_BRENVOSSRAW);
  }
  return list->GetNum() > 0 ? 0 : -1;
}

/*
 * Opens a raw camera file or storage under a numeric format code and hands out its developed lines
 * one at a time. Each form of Open ends in the storage form with a develop record: the file forms
 * first make a storage of their own, and the legacy forms first pack their loose arguments into a
 * record. That Open joins a brand reader, which delivers raw samples, to a line developer, which
 * pulls them through the static callbacks while ReadLine or ReadLine64 asks for output. Reader,
 * developer, line buffer and storage are members shared by these steps; Close releases them in
 * dependency order, and failed opens mostly go through it too. The ReadTccb forms run the whole
 * cycle of open, read and close into an image buffer.
 */
#include "VekBRawReadHost.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "VekBRawReadCanonCRW.h"
#include "VekBRawReadFixed.h"
#include "VekBRawReadKyocera.h"
#include "VekBRawReadMamiya.h"
#include "VekBRawReadMinoltaMRW.h"
#include "VekBRawReadNikonNEF.h"
#include "VekBRawReadOlympusORF.h"
#include "VekBRawReadParam.h"
#include "VekBTiffMono16BitRead.h"
#include "VekBRawReadVelmorVRW.h"
#include "VekFDevelop.h"
#include "VekZCnvPolyLine.h"
#include "VekZFile.h"
#include "VekZProgress.h"
#include "VekZTccb.h"
#include "VekZTccbSequential.h"
#include "tOSXFileSpec.h"

namespace vekbrawhost {

// A row gives a code but promises no reader: codes 0, 10, 20 and 230 are listed here although
// NewForFormat has none for them. Codes without a row, such as 21, 40 and 74, can only be given
// explicitly by the caller.
struct ExtensionRow {
  const char* extension;  // without the dot
  int32_t code;
  bool legacy;  // known to the legacy file forms too
};

// The extensions of the file-specification forms.
const ExtensionRow kExtensions[] = {
    {"kodak_raw0", 0, true},      {"sharp_raw0", 10, true},       {"nikon_raw0", 20, true},
    {"nef", 22, true},            {"fuji_raw0", 30, true},        {"velmor_raw1", 41, false},
    {"vrw", 42, true},            {"mamiya_raw0", 50, true},      {"mamiya_raw1", 51, true},
    {"mamiya_raw2", 52, true},    {"mamiya_raw3", 53, true},      {"olympus_raw0", 60, true},
    {"orf", 61, true},            {"kyocera_raw0", 70, true},     {"kyocera_raw1", 72, true},
    {"kyocera_def_raw1", 73, true}, {"sanyo_raw0", 80, true},     {"cheez_raw0", 90, true},
    {"chinon_raw0", 100, true},   {"chinon_raw1", 101, true},     {"panasonic_raw0", 200, true},
    {"mrw", 210, true},           {"crw", 220, true},             {"sr2", 230, true},
    {"rgb", 1000, false},
};

// Folds just the ASCII letters A to Z, so the result does not depend on the locale; other bytes
// must match exactly.
bool SameNoCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  // The loop stops at the end of the shorter string. Both must end there to be equal, so "ne" does
  // not match "nef".
  return *a == *b;
}

// Raises an odd value to the next even one.
int32_t EvenUp(int64_t v) { return static_cast<int32_t>((v % 2 != 0) ? v + 1 : v); }

// Saturates instead of wrapping, so an extreme rectangle keeps its direction after scaling.
int32_t ClampToInt32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The rectangle handed to the reader: scaled by the half-resolution factor, 12 samples of
// margin on every side, left and top even.
_VEKZRECT ReaderTrim(const _VEKZRECT& trim, int32_t factor) {
  // The 64-bit factor makes the products below 64-bit, so they cannot overflow before the clamp.
  const int64_t f = factor;
  _VEKZRECT r;
  // An even left and top keep the row and column parity, and so the mosaic phase, of the whole
  // image. With factor 1, left 5 gives -7 and then -6. Negative edges are not cut off here but
  // passed on to the reader.
  r.left = EvenUp(ClampToInt32(trim.left * f - 12));
  r.top = EvenUp(ClampToInt32(trim.top * f - 12));
  r.right = ClampToInt32(trim.right * f + 12);
  r.bottom = ClampToInt32(trim.bottom * f + 12);
  return r;
}

// A default record with the values of the legacy forms.
void FillLegacyRecord(VekBRawReadParam* record, double brightness, double gainR, double gainB,
                      int32_t halfResolution, uint8_t darkCorrect, VekBRawReadTypeDefine::_COLORSPACE colorSpace,
                      uint8_t stitchCorrect, uint8_t gainsGiven, uint8_t brightnessGiven) {
  // The brightness and the gains are stored whether or not they count as given; the flags only
  // choose the method under which the record applies them.
  record->m_BrightnessMethod =
      brightnessGiven != 0 ? VekBRawReadParam::BRIGHTNESS_GAIN : VekBRawReadParam::BRIGHTNESS_BOTH;
  record->m_Brightness = brightness;
  record->m_WBMethod = gainsGiven != 0 ? VekBRawReadParam::WB_GAINS : VekBRawReadParam::WB_GAINS_ON_ASSHOT;
  record->m_WBR = gainR;
  record->m_WBB = gainB;
  record->m_ColorTemp = 0.0;
  record->m_DeltaBlackBody = 0.0;
  record->m_HalfResolutionFact = halfResolution;
  record->m_DarkCorrect = darkCorrect != 0 ? VekBRawReadParam::DARK_ON : VekBRawReadParam::DARK_OFF;
  record->m_StitchCorrect = stitchCorrect != 0 ? VekBRawReadParam::STITCH_ON : VekBRawReadParam::STITCH_OFF;
  // Selector 1 becomes 11, which Open turns back into CS_ADOBERGB for the preset. Any other
  // selector becomes 10 and ends as CS_SRGB.
  record->m_ColorSpace = static_cast<VekBRawReadParam::_COLOR_SPACE>(colorSpace == 1 ? 11 : 10);
  record->m_Matrix = VekZMatrix3::m_unit;
  record->m_Gamma = 2.2;
  record->m_CS = VekBRawReadTypeDefine::CS_NONE;
  record->m_InputCS = VekBRawReadTypeDefine::CS_NONE;
}

// The tone mode a record's tone method selects; -2 when it keeps the one found.
int32_t ToneModeOfMethod(int32_t method) {
  // Three numberings lead to the same mode: methods 2, 10002 and 11002 all give 2, while 10004
  // matches nothing.
  for (int32_t mode = 0; mode <= 3; ++mode) {
    if (method == mode || method == 10000 + mode || method == 11000 + mode) return mode;
  }
  // Negative, so Open's test for >= 0 keeps the mode it already has, and distinct from TM_READER
  // (-1).
  return -2;
}

}  // namespace vekbrawhost

// The search starts at the last dot, so "shot.old.nef" gives 22. A name that ends in a dot leaves
// an empty extension, which matches no row.
int32_t VekBRawReadHost::ExtensionToFormat(const char* fileName, bool legacy) {
  if (fileName == nullptr) return FF_UNKNOWN;
  const char* dot = std::strrchr(fileName, '.');
  if (dot == nullptr) return FF_UNKNOWN;
  for (const auto& row : vekbrawhost::kExtensions) {
    // A row skipped here ends as FF_UNKNOWN, which the storage form of Open then refuses with
    // kUnknownKind.
    if (legacy && !row.legacy) continue;
    if (vekbrawhost::SameNoCase(dot + 1, row.extension)) return row.code;
  }
  return FF_UNKNOWN;
}

// Brands with a reader class of their own are made in the switch; every other code goes to the
// fixed-layout factory. Null can mean an unknown code or a failed allocation, and the caller
// cannot tell them apart.
VekBRawReadBase* VekBRawReadHost::NewForFormat(int32_t code) {
  switch (code) {
    case FF_NIKON_NEF: return new (std::nothrow) VekBRawReadNikonNEF;
    case FF_VELMOR: return new (std::nothrow) VekBRawReadVelmor;
    case FF_VELMOR_VRW: return new (std::nothrow) VekBRawReadVelmorVRW;
    case FF_MAMIYA_RAW1: return new (std::nothrow) VekBRawReadMamiya1;
    case FF_MAMIYA_RAW2: return new (std::nothrow) VekBRawReadMamiya2;
    case FF_MAMIYA_RAW3: return new (std::nothrow) VekBRawReadMamiya3;
    case FF_OLYMPUS_ORF: return new (std::nothrow) VekBRawReadOlympusORF;
    case FF_KYOCERA_RAW0:
    case FF_KYOCERA_DEFECTSCAN: return new (std::nothrow) VekBRawReadKyocera;
    case FF_MINOLTA_MRW: return new (std::nothrow) VekBRawReadMinoltaMRW;
    case FF_CANON_CRW: return new (std::nothrow) VekBRawReadCanonCRW;
    default: break;
  }
  VekBRawReadFixedLayout* fixed = VekBRawReadFixedLayout::NewForFormat(code);
  if (fixed != nullptr && code == FF_RGB) {
    // The cast relies on the factory making a VekBRawReadRGB for code 1000. The size has to be set
    // here because that reader cannot open at its initial 0 x 0.
    auto* rgb = static_cast<VekBRawReadRGB*>(fixed);
    rgb->SetWidthHeight(kRGBWidth, kRGBHeight);
    rgb->SetGamma(1.0);
  }
  return fixed;
}

VekBRawReadHost::VekBRawReadHost() = default;

// The defect data outlive Close so that later opens can use them, hence they are deleted here. A
// call from a destructor runs this class's Close, not an override in a derived class.
VekBRawReadHost::~VekBRawReadHost() {
  Close();
  delete m_pDefectParam;
  m_pDefectParam = nullptr;
}

// Can be called repeatedly, since each pointer and flag is cleared once it is dealt with. The
// storage goes last because the reader was opened on it and must be closed and deleted first.
int16_t VekBRawReadHost::Close() {
  if (m_bScreenNail != 0) {
    m_ScreenNail.Close();
    m_bScreenNail = 0;
  }
  if (m_pReader != nullptr) {
    m_pReader->Close();
    delete m_pReader;
    m_pReader = nullptr;
  }
  if (m_pDevelop != nullptr) {
    m_pDevelop->Close();
    m_pDevelop->End();
    delete m_pDevelop;
    m_pDevelop = nullptr;
  }
  delete[] m_pLineBuffer;
  m_pLineBuffer = nullptr;
  // A storage lent by the caller is only forgotten, not deleted.
  if (m_bOwnStorage != 0 && m_bStorageHeld != 0) delete m_Storage;
  m_Storage = nullptr;
  m_bStorageHeld = 0;
  return 0;
}

// Close repeats the reader's Close, and the developer's End if it was called here, so both must
// bear a second call. An owned storage is deleted on this path; callers must not delete it again.
int16_t VekBRawReadHost::FailOpen(int16_t status, bool endDevelop) {
  if (endDevelop && m_pDevelop != nullptr) m_pDevelop->End();
  if (m_pReader != nullptr) m_pReader->Close();
  Close();
  return status;
}

// The checks before the take-over return without touching a reading that is already open or the
// new storage. From the take-over on, an owned storage belongs to the host even when the open
// fails.
int16_t VekBRawReadHost::Open(VekZStorage* storage, uint8_t ownStorage, const VekBRawReadParam* param, int32_t format,
                              int32_t* width, int32_t* height, _TONEMODE* toneMode, uint8_t autoRed,
                              uint8_t autoBlue, double* factorR, double* factorB, const _VEKZRECT* trim,
                              int32_t* left, int32_t* top) {
  // Stays 0 on the early returns below, which tells the file forms that they must delete their
  // storage themselves.
  m_bStorageTaken = 0;
  if (format == FF_UNKNOWN) return kUnknownKind;
  if (param == nullptr) return -1;
  // Calibrated corrections need the calibration's data; nothing changes without it.
  if (param->m_DarkCorrect == 1) {
    if (m_pDefectParam == nullptr || m_pDefectParam->has_dark_tables == 0) return -1;
  }
  if (param->m_StitchCorrect == 1) {
    if (m_pDefectParam == nullptr || m_pDefectParam->has_stitch_tables == 0) return -1;
  }
  if (m_pDefectParam != nullptr) {
    // The defect data are kept between opens, so both flags are rewritten each time; otherwise the
    // previous record's choice would carry over.
    m_pDefectParam->dark_enable = param->m_DarkCorrect == 1 ? 1 : 0;
    m_pDefectParam->stitch_enable = param->m_StitchCorrect == 1 ? 1 : 0;
  }

  std::unique_ptr<_VekFDevelopParam> block(new (std::nothrow) _VekFDevelopParam);
  if (!block) return -1;
  VekFDevelop::MakeDefaultParamStatic(block.get());
  const int32_t f = param->m_HalfResolutionFact;
  block->half_resolution = f;

  // Must run before the members below are replaced, because it uses the old ownership flag and
  // pointer to release the old storage. A storage the host already owns must therefore not be
  // passed in again.
  Close();
  m_bStorageTaken = 1;
  m_bOwnStorage = ownStorage;
  m_Storage = storage;
  m_bStorageHeld = storage != nullptr ? 1 : 0;

  // No brand reader or developer is made in this mode, so trim, resolution factor and record
  // settings have no effect, and left, top, toneMode and the factors are not written. After a
  // failure the storage stays held until the next Close.
  if (format == FF_VELMOR_VRW && param->m_DiagMode == VekBRawReadParam::DIAG_SCREENNAIL) {
    m_bScreenNail = 1;
    const int16_t status = m_ScreenNail.Open(storage, &m_Width, &m_Height);
    if (status == 0) {
      if (width != nullptr) *width = m_Width;
      if (height != nullptr) *height = m_Height;
    }
    return status;
  }
  m_pReader = CreateReader(format);
  if (m_pReader == nullptr) {
    Close();
    return -1;
  }

  // Kept for the whole function, because the reader is opened a second time with the same
  // rectangle after a scan.
  _VEKZRECT readerTrim{};
  if (trim != nullptr) readerTrim = vekbrawhost::ReaderTrim(*trim, f);
  const _VEKZRECT* trimArg = trim != nullptr ? &readerTrim : nullptr;
  m_Left = 0;
  m_Top = 0;
  int16_t status = m_pReader->Open(storage, &m_Width, &m_Height, trimArg, &m_Left, &m_Top);
  if (status != 0) {
    Close();
    return status;
  }
  // From here the members hold output pixels, not raw samples. With trim 10 .. 100 and factor 2
  // the reader is asked for 8 .. 212; if it delivers those 204 samples, left becomes 4 and width
  // 102. Division drops a remainder: 2013 samples give 1006. Factor 0 is treated like 1, which
  // also avoids dividing by zero.
  if (f != 1 && f != 0) {
    m_Width /= f;
    m_Height /= f;
    m_Left /= f;
    m_Top /= f;
  }
  if (width != nullptr) *width = m_Width;
  if (height != nullptr) *height = m_Height;
  if (left != nullptr) *left = m_Left;
  if (top != nullptr) *top = m_Top;

  int32_t wholeWidth = 0, wholeHeight = 0;
  // A reader that reports no whole size is treated as if the delivered area were the whole image.
  if (m_pReader->GetWholeSize(&wholeWidth, &wholeHeight) != 0) {
    wholeWidth = m_Width;
    wholeHeight = m_Height;
  }

  m_pDevelop = new (std::nothrow) VekFDevelop;
  if (m_pDevelop == nullptr) return FailOpen(-1, false);
  status = m_pDevelop->Init(nullptr);
  if (status != 0) return FailOpen(status, false);

  std::memset(&m_SrcInfo, 0, sizeof(m_SrcInfo));
  m_SrcInfo.left = m_Left;
  m_SrcInfo.top = m_Top;
  m_SrcInfo.width = m_Width;
  m_SrcInfo.height = m_Height;
  // Matches the three 16-bit words per pixel that the raw callbacks write.
  m_SrcInfo.bits = 48;
  m_SrcInfo.image_width = wholeWidth;
  m_SrcInfo.image_height = wholeHeight;

  m_ReaderColorSpace = CS_NONE;
  // A reader that fills the block itself bypasses the preset, the tone method and
  // SetToVekFDevelopParam below; it gets the record directly instead.
  if (m_pReader->MakeUpDevelopParam(block.get(), param, &m_ReaderColorSpace) == 0) {
    if (toneMode != nullptr) *toneMode = TM_READER;
  } else {
    int32_t mode = TM_1;
    double gainR = 1.0, gainB = 1.0, brightness = 1.0;
    auto* kyocera = dynamic_cast<VekBRawReadKyocera*>(m_pReader);
    if (m_pReader->GetType() == FF_KYOCERA_RAW0 && kyocera != nullptr &&
        kyocera->GetHeaderData(&m_KyoceraHeader) == 0) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(&m_KyoceraHeader);
      // The header's tone mode is a starting value; a tone method in the record that names a mode
      // replaces it further down.
      mode = bytes[VekBRawReadKyocera::HO_TONE_MODE];
      const bool wb = param->m_WBMethod == 1 || param->m_WBMethod == 3;
      const bool bright = param->m_BrightnessMethod == 1 || param->m_BrightnessMethod == 3;
      // For the other methods the gains stay 1.0. The bytes are copied with memcpy because a
      // header offset need not be aligned for a double.
      if (wb) {
        std::memcpy(&gainR, bytes + VekBRawReadKyocera::HO_WB_GAIN_R, sizeof(double));
        std::memcpy(&gainB, bytes + VekBRawReadKyocera::HO_WB_GAIN_B, sizeof(double));
      }
      if (bright) std::memcpy(&brightness, bytes + VekBRawReadKyocera::HO_GAIN_G, sizeof(double));
    }
    const _COLORSPACE selector = (param->m_ColorSpace == 11 || param->m_ColorSpace == 102) ? CS_ADOBERGB : CS_SRGB;
    const int32_t byMethod = vekbrawhost::ToneModeOfMethod(param->m_ToneMethod);
    if (byMethod >= 0) mode = byMethod;
    // The preset comes first and the record's settings go on top; in the other order the preset
    // would overwrite them.
    status = SetParameter(block.get(), brightness, gainR, gainB, selector, static_cast<_TONEMODE>(mode), format);
    if (status == 0) status = param->SetToVekFDevelopParam(block.get());
    if (toneMode != nullptr) *toneMode = static_cast<_TONEMODE>(mode);
    if (status != 0) return FailOpen(status, false);
  }

  // Read after both branches, so the published values include whatever the reader, preset or
  // record put into the block.
  m_WBGainR = block->red_gain;
  m_WBGainB = block->blue_gain;
  m_DevelopBrightness = block->brightness;
  {
    // Describes tone table 1 as a curve scaled so that 4087 becomes 1.0. If memory runs out the
    // profile is built without a curve and the open goes on. The curve is destroyed at the end of
    // this block, so the profile must take what it needs from it during SetEnvironment.
    std::unique_ptr<VekZCnvPolyLine> curve;
    if (block->use_tone_tables != 0) {
      std::unique_ptr<_VEKZVECTOR2[]> points(new (std::nothrow) _VEKZVECTOR2[_VekFDevelopParam::kToneEntries]);
      curve.reset(new (std::nothrow) VekZCnvPolyLine);
      if (points && curve) {
        for (int32_t i = 0; i < _VekFDevelopParam::kToneEntries; ++i) {
          points[i].x = i / 4087.0;
          points[i].y = block->tone_tables[1][i] / 4087.0;
        }
        curve->SetPoint(points.get(), _VekFDevelopParam::kToneEntries, 0);
      } else {
        curve.reset();
      }
    }
    m_ColorProfile.SetEnvironment(block->output_gamma[1], 4087.0, curve.get(), 100.0, 1.0, 1.0, 1.0);
    const _VEKZMATRIX3* after = block->matrix_count >= 1 ? &block->matrices[0] : nullptr;
    m_ColorProfile.SetFrontAfterMatrix(nullptr, after);
  }

  if (f == 1 && (autoRed != 0 || autoBlue != 0)) {
    // Scan works on a copy, so that just the requested scales reach the real block.
    std::unique_ptr<_VekFDevelopParam> copy(new (std::nothrow) _VekFDevelopParam(*block));
    if (!copy) return FailOpen(-1, true);
    m_HalfResolution = 1;
    status = m_pDevelop->Scan(&m_SrcInfo, GetRawLineForScan, this, copy.get(), 0);
    if (status != 0) return FailOpen(status, true);
    if (autoRed != 0) block->red_scale = copy->red_scale;
    if (autoBlue != 0) block->blue_scale = copy->blue_scale;
    // Both outputs are written even if one colour was asked for; the other then reports the
    // block's unchanged scale.
    if (factorR != nullptr) *factorR = block->red_scale;
    if (factorB != nullptr) *factorB = block->blue_scale;
    // The scan has used up the reader's lines and a reader cannot go back, so it is closed and
    // opened again. Resetting the marker matters for readers that start at the current position
    // without a seek. The local sizes are discarded because the members already hold them.
    m_pReader->Close();
    if (storage != nullptr) storage->SetMarker(0, STORAGE_FROM_BEGIN);
    int32_t w = 0, h = 0, l = 0, t = 0;
    status = m_pReader->Open(storage, &w, &h, trimArg, &l, &t);
    if (status != 0) return FailOpen(status, true);
  }

  // Taken from the block rather than from f, since the reader, preset or record has worked on the
  // block meanwhile. It is set before the developer opens because GetRawLine depends on it.
  m_HalfResolution = block->half_resolution;
  status = m_pDevelop->Open(&m_SrcInfo, nullptr, GetRawLine, block.get(), m_pDefectParam, &m_KyoceraHeader);
  if (status != 0) return FailOpen(status, true);
  // Eight bytes a pixel fit ReadLine64; ReadLine uses the first half of the same buffer. A width
  // of 3072 needs 24,576 bytes, and a width of 0 fails the open.
  const int64_t bytes = static_cast<int64_t>(m_Width) * 8;
  m_pLineBuffer = bytes > 0 ? new (std::nothrow) uint8_t[static_cast<size_t>(bytes)] : nullptr;
  if (m_pLineBuffer == nullptr) return FailOpen(-1, true);
  return 0;
}

// Reads the whole image, as no trimming rectangle is passed. The try block is needed because the
// file name string and the plain new can throw.
int16_t VekBRawReadHost::Open(const tOSXFileSpec* file, const VekBRawReadParam* param, int32_t format,
                              int32_t* width, int32_t* height, _TONEMODE* toneMode, uint8_t autoRed,
                              uint8_t autoBlue, double* factorR, double* factorB) {
  try {
    if (file == nullptr) return -1;
    if (format == FF_UNKNOWN) format = ExtensionToFormat(file->GetFileNameUTF8String().c_str(), false);
    auto* storage = new VekZStorageFile(VekZFileSpecify4html(*file));
    const int16_t status = storage->Open(VekZFile::OPEN_PERM_READ);
    if (status != 0) {
      delete storage;
      return status;
    }
    m_bStorageTaken = 0;
    const int16_t result = Open(storage, 1, param, format, width, height, toneMode, autoRed, autoBlue, factorR,
                                factorB, nullptr, nullptr, nullptr);
    // Refused before the host took the file over: it is still ours to delete.
    if (m_bStorageTaken == 0) delete storage;
    return result;
  } catch (...) {
    return -1;
  }
}

// The record lives only for this call.
int16_t VekBRawReadHost::Open(VekZStorage* storage, uint8_t ownStorage, int32_t format, int32_t* width,
                              int32_t* height, double brightness, double gainR, double gainB, uint8_t autoRed,
                              uint8_t autoBlue, double* factorR, double* factorB, int32_t halfResolution,
                              uint8_t darkCorrect, _COLORSPACE colorSpace, _TONEMODE* toneMode,
                              uint8_t stitchCorrect, uint8_t gainsGiven, uint8_t brightnessGiven) {
  std::unique_ptr<VekBRawReadParam> record(new (std::nothrow) VekBRawReadParam);
  if (!record) return -1;
  vekbrawhost::FillLegacyRecord(record.get(), brightness, gainR, gainB, halfResolution, darkCorrect, colorSpace,
                                stitchCorrect, gainsGiven, brightnessGiven);
  return Open(storage, ownStorage, record.get(), format, width, height, toneMode, autoRed, autoBlue, factorR, factorB,
              nullptr, nullptr, nullptr);
}

int16_t VekBRawReadHost::Open(const tOSXFileSpec* file, int32_t* width, int32_t* height, double brightness,
                              double gainR, double gainB, uint8_t autoRed, uint8_t autoBlue, double* factorR,
                              double* factorB, int32_t format, int32_t halfResolution, uint8_t darkCorrect,
                              _COLORSPACE colorSpace, _TONEMODE* toneMode, uint8_t stitchCorrect,
                              uint8_t gainsGiven, uint8_t brightnessGiven) {
  try {
    if (file == nullptr) return -1;
    // The legacy table has no row for "rgb" or "velmor_raw1", so such files need an explicit code
    // here.
    if (format == FF_UNKNOWN) format = ExtensionToFormat(file->GetFileNameUTF8String().c_str(), true);
    auto* storage = new VekZStorageFile(VekZFileSpecify4html(*file));
    const int16_t status = storage->Open(VekZFile::OPEN_PERM_READ);
    if (status != 0) {
      delete storage;
      return status;
    }
    // Cleared here as well because the legacy storage form can return before the main Open clears
    // it, when its record cannot be allocated. A leftover 1 from an earlier open would then keep
    // the storage from being deleted.
    m_bStorageTaken = 0;
    const int16_t result = Open(storage, 1, format, width, height, brightness, gainR, gainB, autoRed, autoBlue,
                                factorR, factorB, halfResolution, darkCorrect, colorSpace, toneMode, stitchCorrect,
                                gainsGiven, brightnessGiven);
    if (m_bStorageTaken == 0) delete storage;
    return result;
  } catch (...) {
    return -1;
  }
}

// Each call overwrites the one shared buffer, so a caller that needs an earlier line must copy it
// first.
void* VekBRawReadHost::ReadLine() {
  if (m_bScreenNail != 0) return m_ScreenNail.ReadLine();
  if (m_pDevelop == nullptr || m_pLineBuffer == nullptr) return nullptr;
  if (m_pDevelop->GetLine(this, m_pLineBuffer) != 0) return nullptr;
  return m_pLineBuffer;
}

// Draws on the same developer and buffer as ReadLine, so a line returned by either is overwritten
// by the next call of the other.
void* VekBRawReadHost::ReadLine64() {
  if (m_bScreenNail != 0) return nullptr;
  if (m_pDevelop == nullptr || m_pLineBuffer == nullptr) return nullptr;
  // A failed line is no line: the buffer would still hold the one before.
  if (m_pDevelop->GetLine64(this, m_pLineBuffer) != 0) return nullptr;
  return m_pLineBuffer;
}

// Reports the size after division by the resolution factor, not the reader's own.
int16_t VekBRawReadHost::GetSize(int32_t* width, int32_t* height) {
  if (m_pReader == nullptr) return -1;
  if (width != nullptr) *width = m_Width;
  if (height != nullptr) *height = m_Height;
  return 0;
}

int16_t VekBRawReadHost::GetRawLine(void* context, void* dst) {
  auto* host = static_cast<VekBRawReadHost*>(context);
  if (host == nullptr || host->m_pReader == nullptr || dst == nullptr) return -1;
  const uint16_t* line = host->m_pReader->ReadLine();
  if (line == nullptr) return -1;
  // m_Width was divided by the factor, so it is multiplied back to cover the raw line: 1006 x 2 =
  // 2012 samples. The developer's buffer must hold that many pixels. A factor of 0 counts as 1, as
  // in Open.
  const int64_t n = static_cast<int64_t>(host->m_Width) * (host->m_HalfResolution > 1 ? host->m_HalfResolution : 1);
  auto* out = static_cast<_VEKZPIXEL48*>(dst);
  for (int64_t i = 0; i < n; ++i) out[i].b = out[i].g = out[i].r = line[i];
  return 0;
}

// Needs no factor, because Open scans only at factor 1, where m_Width is still the reader's width.
int16_t VekBRawReadHost::GetRawLineForScan(void* context, void* dst) {
  auto* host = static_cast<VekBRawReadHost*>(context);
  if (host == nullptr || host->m_pReader == nullptr || dst == nullptr) return -1;
  const uint16_t* line = host->m_pReader->ReadLine();
  if (line == nullptr) return -1;
  auto* out = static_cast<_VEKZPIXEL48*>(dst);
  for (int32_t i = 0; i < host->m_Width; ++i) out[i].b = out[i].g = out[i].r = line[i];
  return 0;
}

// Expects a host that has just been opened and closes it on every return, so the callers do not.
int16_t VekBRawReadHost::ReadTccbLines(VekZTccb* tccb, VekZProgress* progress, int32_t width, int32_t height) {
  const _VEKZRECT rect{0, 0, width, height};
  VekZTccbSequential* seq = tccb->BeginSequentialAccess(rect, 1, 0, 0, 0x11);
  if (seq == nullptr) {
    Close();
    return -1;
  }
  if (progress != nullptr) progress->ModifyProgress(height, 1);
  // The pixel size picks the line form. An 8-byte target in screennail mode gets null from
  // ReadLine64 on the first line and ends with -1.
  const bool wide = tccb->m_BytesPerPixel == 8;
  int16_t result = 0;
  for (int32_t y = 0; y < height; ++y) {
    const void* line = wide ? ReadLine64() : ReadLine();
    if (line == nullptr || seq->SetLine(line) != 0) {
      result = -1;
      break;
    }
    // Progress and cancelling are handled at rows 0, 8, 16 and so on, so a cancel can take up to
    // eight lines to be noticed.
    if (progress != nullptr && y % 8 == 0) {
      progress->Progress(8, 1);
      if (progress->IsCancel() != 0) {
        result = 1;
        break;
      }
    }
  }
  // Reached after success, failure and cancel alike. Lines already written stay in the target.
  tccb->EndSequentialAccess(seq);
  Close();
  return result;
}

int16_t VekBRawReadHost::ReadTccb(VekZTccb* tccb, const tOSXFileSpec* file, const VekBRawReadParam* param,
                                  int32_t format, VekZProgress* progress, _TONEMODE* toneMode, uint8_t autoRed,
                                  uint8_t autoBlue, double* factorR, double* factorB) {
  // Checked before the open, so a wrong pixel size leaves a reading in progress undisturbed.
  if (tccb == nullptr || (tccb->m_BytesPerPixel != 4 && tccb->m_BytesPerPixel != 8)) return -1;
  int32_t w = 0, h = 0;
  const int16_t status = Open(file, param, format, &w, &h, toneMode, autoRed, autoBlue, factorR, factorB);
  if (status != 0) return status;
  return ReadTccbLines(tccb, progress, w, h);
}

int16_t VekBRawReadHost::ReadTccb(VekZTccb* tccb, const tOSXFileSpec* file, VekZProgress* progress,
                                  double brightness, double gainR, double gainB, uint8_t autoRed, uint8_t autoBlue,
                                  double* factorR, double* factorB, int32_t format, int32_t halfResolution,
                                  uint8_t darkCorrect, _COLORSPACE colorSpace, _TONEMODE* toneMode,
                                  uint8_t stitchCorrect, uint8_t gainsGiven, uint8_t brightnessGiven) {
  // The same check as in the record form, made before the legacy open can close anything.
  if (tccb == nullptr || (tccb->m_BytesPerPixel != 4 && tccb->m_BytesPerPixel != 8)) return -1;
  int32_t w = 0, h = 0;
  const int16_t status = Open(file, &w, &h, brightness, gainR, gainB, autoRed, autoBlue, factorR, factorB, format,
                              halfResolution, darkCorrect, colorSpace, toneMode, stitchCorrect, gainsGiven,
                              brightnessGiven);
  if (status != 0) return status;
  return ReadTccbLines(tccb, progress, w, h);
}

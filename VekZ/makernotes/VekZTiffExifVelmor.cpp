// The camera maker's container: construction, copies, the maker-note header, the VRW
// first-bytes check, body model numbers, the maker-note version and the colour space.
#include "VekZTiffExifVelmor.h"

#include <algorithm>
#include <cstring>

#include "VekZString.h"

// Recognises big-endian VRW files and their "RXQ" maker note, and answers questions about body,
// version and colour space from its tags. PreCheckVRW needs just the first bytes of a file, while
// the getters need a filled m_MakerNoteIFD. The model number and version pass through
// FindMakerNoteTag, which checks type and size before bytes are copied. GetBody turns the number
// into a model, and the IsTargetModel family sorts models into groups. Two static flags, shared by
// all objects and zero at the start, decide whether ZB638 and ZB641 count as known.
uint8_t VekZTiffExifVelmor::m_bValidZB638 = 0;
// While this is zero, numbers 52620 to 52629 give VRW_KB_UNKNOWN and IsTargetModel refuses ZB641.
uint8_t VekZTiffExifVelmor::m_bValidZB641 = 0;

// Tag 0 is both a real tag here, read by GetMakerNoteVersion, and the end mark, so new rows belong
// above the two zero rows.
const VekZTiffExifTypeDefine::_TAG_STRING_TBL VekZTiffExifVelmor::s_TagStringTbl[] = {
    {0x0002, "EmbeddingImageXYSize"},
    {0x0003, "EmbeddingImageCodeSize"},
    {0x0004, "EmbeddingImageOffset"},
    {0x0005, "KB ModelNUmber"},
    {0x0008, "ImagQuality"},
    {0x0009, "ImageResolution"},
    {0x000A, "ColorMode"},
    {0x000C, "StrobeSetting"},
    {0x000D, "AF Setting"},
    {0x000E, "AF Area"},
    {0x0014, "ISO SpeedRatings"},
    {0x0018, "Bracket"},
    {0x0019, "UserSet Light"},
    {0x001F, "Saturation"},
    {0x0020, "Contrast"},
    {0x0021, "Sharpness"},
    {0x0033, "ExposureSetting"},
    {0x0034, "DriveSetting"},
    {0x0035, "SensorSize"},
    {0x0037, "ColorSpaceUserSelect"},
    {0x0038, "RawValidImageTopLeft"},
    {0x0039, "RawValidImageXYSize"},
    {0x003A, "Gamma"},
    {0x003B, "NoLevelCorrect"},
    {0x003D, "DevelopGain"},
    {0x003E, "EmbeddingImagePadding"},
    {0x003F, "35mmLensInfo"},
    {0x0040, "DevelopedGain SoftWare"},
    {0x004F, "Completion Portrait"},
    {0x0050, "Setting ColorTemp"},
    {0x0051, "WB Shift"},
    {0x0052, "CC Shift"},
    {0x0053, "WBTARGET(Fine)"},
    {0x0054, "WBTARGET(Shady)"},
    {0x0055, "WBTARGET(Cloudy)"},
    {0x0056, "WBTARGET(Tungsten)"},
    {0x0057, "WBTARGET(FluorescentDayLight)"},
    {0x0058, "WBTARGET(FluorescentDayTimeWhite)"},
    {0x0059, "WBTARGET(FluorescentWhite)"},
    {0x005A, "WBTARGET(Flash)"},
    {0x005B, "SoftwareImageQualityMode"},
    {0x005C, "VibrationInfo"},
    {0x0067, "CameraHue"},
    {0x0069, "D RangeExpansion"},
    {0x0070, "SuperSharpness"},
    {0x0071, "Highsens NR"},
    {0x0073, "FilterEffect"},
    {0x0074, "TuneColor"},
    {0x0200, "OB Correct"},
    {0x0201, "WB Gain"},
    {0x0202, "NoiseLevel"},
    {0x0203, "ColorMatrix for sRGB"},
    {0x0204, "ColorMatrix for adobeRGB"},
    {0x020D, "WB(Fine)"},
    {0x020E, "WB(Shady)"},
    {0x020F, "WB(Cloudy)"},
    {0x0210, "WB(Tungsten)"},
    {0x0211, "WB(FluorescentDayLight)"},
    {0x0212, "WB(FluorescentDayTimeWhite)"},
    {0x0213, "WB(FluorescentWhite)"},
    {0x0214, "WB(Flash)"},
    {0x021A, "Mode Parameter"},
    {0x021B, "Color Matrix List"},
    {0x021C, "sRGB to adobeRGB Factor"},
    {0x021D, "Sensor to sRGB Factor"},
    {0x021E, "WB(Analog)"},
    {0x0220, "RAW CompTable"},
    {0x0221, "ColortempGainTable"},
    {0x0222, "WB Adjustment"},
    {0x0223, "FineColorControl"},
    {0x0400, "PixelDefects(White)"},
    {0x0401, "PixelDefects(Black)"},
    {0x0402, "ToneTbl"},
    {0x0403, "ToneTbl(Vivid)"},
    {0x0404, "CompressToneTbl"},
    // Tag 0 last: the dump's name search stops at the first row of tag 0.
    {0x0000, "MakerNoteVersion"},
    {0x0000, ""},
};

VekZTiffExifVelmor::VekZTiffExifVelmor() { m_pMakerNoteTagDumpStringTbl = s_TagStringTbl; }

VekZTiffExifVelmor::VekZTiffExifVelmor(const VekZTiffExifVelmor& other)
    : VekZTiffExifWithMakerNote(other),
      m_ScreennailJPEG(other.m_ScreennailJPEG),
      m_ScreennailRect(other.m_ScreennailRect),
      m_ScreennailImageRect(other.m_ScreennailImageRect) {}

VekZTiffExifVelmor::~VekZTiffExifVelmor() = default;

VekZTiffExifVelmor& VekZTiffExifVelmor::operator=(const VekZTiffExifVelmor& other) {
  VekZTiffExifWithMakerNote::operator=(other);
  // Skipped on self-assignment, so the JPEG buffer is not copied onto itself.
  if (this != &other) m_ScreennailJPEG = other.m_ScreennailJPEG;
  m_ScreennailRect = other.m_ScreennailRect;
  m_ScreennailImageRect = other.m_ScreennailImageRect;
  return *this;
}

// An exception during the copy, such as failed allocation, becomes null, so callers must test the
// result. The new object is theirs to delete.
VekZTiffExif* VekZTiffExifVelmor::Dup() const {
  try {
    return new VekZTiffExifVelmor(*this);
  } catch (...) {
    return nullptr;
  }
}

// Returns 6, where the IFD starts, once the first four bytes match. The two byte-order letters
// behind them are not compared, and nothing is stored in the object.
int32_t VekZTiffExifVelmor::JudgeMakerNoteHeaderStatic(const void* bytes, int32_t count) {
  if (!bytes || count < 6) return -1;
  return std::memcmp(bytes, "RXQ\0", 4) == 0 ? 6 : -1;
}

int32_t VekZTiffExifVelmor::JudgeMakerNoteHeader(const void* bytes, int32_t count) {
  return JudgeMakerNoteHeaderStatic(bytes, count);
}

int16_t VekZTiffExifVelmor::MakeMakerNoteHeader(void* out) const {
  if (!out) return -1;
  // The letters follow the container's byte order, not a separate one for the maker note. A
  // big-endian file gets 52 58 51 00 4D 4D.
  const char mark = IsIndeanBig() ? 'M' : 'I';
  const uint8_t header[6] = {'R', 'X', 'Q', 0, static_cast<uint8_t>(mark), static_cast<uint8_t>(mark)};
  std::memcpy(out, header, sizeof header);
  return 0;
}

int16_t VekZTiffExifVelmor::SetMakerNoteTagDumpStringTbl(const _TAG_STRING_TBL* table) {
  m_pMakerNoteTagDumpStringTbl = table ? table : s_TagStringTbl;
  return 0;
}

const VekZTiffExifTypeDefine::_TAG_STRING_TBL* VekZTiffExifVelmor::GetMakerNoteTagDumpStringTbl() const {
  return m_pMakerNoteTagDumpStringTbl;
}

int16_t VekZTiffExifVelmor::PreCheckVRW(const VekZBuffer<uint8_t>& bytes) {
  static const char kName[] = "VELMOR Corporation";
  static const char kLens[] = "TORVANE OPTICAL";
  // With 512 bytes present, the comparisons below stay inside the buffer without a check at each
  // position.
  if (bytes.GetCount() < 512 || !bytes.GetPtr()) return -1;
  const uint8_t* b = bytes.GetPtr();
  // "II" files are turned away here, before the search for a name.
  if (b[0] != 'M' || b[1] != 'M') return -1;
  // The name may start at any byte from 2 to 493; the longer one then ends by byte 510.
  for (int32_t p = 2; p <= 493; ++p) {
    // The end mark is left out of the comparison, so the name also matches when more text follows
    // it.
    if (std::memcmp(b + p, kName, sizeof kName - 1) == 0) return 0;
    if (std::memcmp(b + p, kLens, sizeof kLens - 1) == 0) return 0;
  }
  return -1;
}

// Gives a tag only when its type is exactly the one asked for and its bytes hold minCount values,
// so callers may copy that many without checking again. The result points at the tag FindTag
// returned, not at a copy.
const VekZTiffExifTag* VekZTiffExifVelmor::FindMakerNoteTag(uint16_t number, int32_t type, int64_t minCount) const {
  const VekZTiffExifTag* tag = m_MakerNoteIFD.FindTag(number);
  if (!tag || tag->GetFieldType() != type || !tag->HasValue()) return nullptr;
  // A type without a size gives zero values below instead of a division by zero. A LONG tag
  // claiming 3 values in 8 bytes holds 8 / 4 = 2, so asking for 3 fails.
  const int32_t size = VekZTiffExifTag::GetFieldBytes(type);
  // The count the value really holds: never more than its bytes.
  const int64_t held = size > 0 ? std::min<int64_t>(tag->GetCount(), tag->GetValueBytes() / size) : 0;
  // At least one value is required even when minCount is 0.
  if (held < 1 || held < minCount) return nullptr;
  return tag;
}

int16_t VekZTiffExifVelmor::GetKBModelNumberReal(uint32_t* out) const {
  const VekZTiffExifTag* tag = FindMakerNoteTag(0x0005, FT_LONG, 1);
  if (!tag || !out) return -1;
  std::memcpy(out, tag->GetValuePtr(), sizeof *out);
  return 0;
}

// Returns 0 whatever happens; a missing number shows up as VRW_KB_NONE in out, an unlisted one as
// VRW_KB_UNKNOWN.
int16_t VekZTiffExifVelmor::GetKBModelNumber(_VRW_KB_MODEL_NUMBER* out) const {
  if (out) *out = GetBody();
  return 0;
}

VekZTiffExifVelmor::_VRW_KB_MODEL_NUMBER VekZTiffExifVelmor::GetBody() const {
  uint32_t id = 0;
  if (GetKBModelNumberReal(&id) != 0) return VRW_KB_NONE;
  // Integer division drops the last digit, so variants of a body share one case: 52317 / 10 * 10
  // is 52310, giving ZB513. 52320 matches no case and is unknown.
  switch (id / 10 * 10) {
    case 52310:
      return VRW_KB_ZB513;
    case 52340:
      return VRW_KB_MODEL2;
    case 52390:
      return VRW_KB_MODEL3;
    case 52430:
      return VRW_KB_MODEL4;
    case 52490:
      return VRW_KB_MODEL5;
    case 52510:
      return VRW_KB_MODEL6;
    case 52530:
      return VRW_KB_ZB617;
    case 52580:
      // Known only while its flag is set; otherwise the body is reported like an unlisted one.
      return m_bValidZB638 ? VRW_KB_ZB638 : VRW_KB_UNKNOWN;
    case 52620:
      return m_bValidZB641 ? VRW_KB_ZB641 : VRW_KB_UNKNOWN;
    default:
      return VRW_KB_UNKNOWN;
  }
}

bool VekZTiffExifVelmor::IsTargetModel(_VRW_KB_MODEL_NUMBER model) {
  // Relies on the order of the enumerators: one added between these two becomes a target model
  // without further change here.
  if (model >= VRW_KB_ZB513 && model <= VRW_KB_ZB617) return true;
  return IsTargetModelAfterZB638(model);
}

// Excludes ZB513 alone, so ZB638 and ZB641 also pass while their flags are set.
bool VekZTiffExifVelmor::IsTargetModelAfterZB513(_VRW_KB_MODEL_NUMBER model) {
  return IsTargetModel(model) && model != VRW_KB_ZB513;
}

// Tests the flags again because a caller may pass a model that did not come from GetBody.
bool VekZTiffExifVelmor::IsTargetModelAfterZB638(_VRW_KB_MODEL_NUMBER model) {
  return (model == VRW_KB_ZB638 && m_bValidZB638) || (model == VRW_KB_ZB641 && m_bValidZB641);
}

int16_t VekZTiffExifVelmor::GetMakerNoteVersion(_VRW_MAKERNOTE_VER* out) const {
  const VekZTiffExifTag* tag = FindMakerNoteTag(0x0000, FT_BYTE, 4);
  if (!tag || !out) return -1;
  // Copies the four bytes as stored; they are not turned into a number, and no end mark is added.
  std::memcpy(out->ver, tag->GetValuePtr(), 4);
  return 0;
}

// A failed search gives -1, which JudgeColorSpace treats like any value other than 0 and 1.
int32_t VekZTiffExifVelmor::GetColorSpaceUserSelect() const {
  int32_t value = 0;
  if (SearchMakerNoteSingleValue(&value, 0, 0x0037) != 0) return -1;
  return value;
}

int32_t VekZTiffExifVelmor::JudgeColorSpace() const {
  const int32_t select = GetColorSpaceUserSelect();
  if (select == 0) return COLORSPACE_SRGB;
  if (select == 1) return COLORSPACE_ADOBERGB;
  // The maker note's own choice goes first. A missing tag, or a value such as 2, leaves the
  // decision to the base container.
  return VekZTiffExif::JudgeColorSpace();
}

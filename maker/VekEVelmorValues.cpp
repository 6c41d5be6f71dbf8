// The facade's shooting-value readers: one value of an Exif block each, from the standard
// Exif tags (any block) or from the maker's maker note (the maker's block only).
#include <cstdint>

#include "VekEVelmor.h"
#include "VekZString.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifTag.h"
#include "VekZTiffExifVelmor.h"

namespace {

// The maker's maker note of the block, or null for another maker's block.
const VekZTiffExifVelmor* MakerNote(const VekZTiffExif* exif) {
  // The type test must come before the cast, since static_cast checks nothing at run time. A null
  // block also ends as null here, so the maker-note readers below need only test the pointer they
  // get back.
  if (exif == nullptr || exif->GetObjectType() != VekZTiffExif::OBJTYPE_VELMOR) return nullptr;
  return static_cast<const VekZTiffExifVelmor*>(exif);
}

constexpr uint16_t kTagFocalLength = 0x920A;

// Exposure mode e to the shooting mode on bodies 2 to 6 (programs decide modes 0 to 2).
int32_t TakeModeOfOlderBodies(int32_t e, int32_t p) {
  // Each mode has its own mapping from program to shooting mode. With e 0, program 2 gives 101,
  // program 7 gives 13 and program 12 gives 28. Mode 2 shares 100 to 102 with mode 0 for programs
  // 1 to 3 but falls back to 1, not -1, for the others.
  switch (e) {
    case 0:
      if (p >= 1 && p <= 3) return 99 + p;       // 100 .. 102
      if (p >= 4 && p <= 10) return p + 6;       // 10 .. 16
      if (p >= 11 && p <= 18) return p + 16;     // 27 .. 34
      return -1;
    case 1:
      return p >= 4 && p <= 8 ? p + 16 : -1;     // 20 .. 24
    case 2:
      return p >= 1 && p <= 3 ? 99 + p : 1;
    default:
      return -2;  // the common rows
  }
}

}  // namespace

// --- Exif readers ---

int16_t VekEVelmor::GetExposureTime(double* seconds, VekZTiffExif* exif) {
  // The block's getter returns a bare value with no status, so the 0 returned here says only that
  // both pointers were given. The same holds for the other one-line Exif readers below.
  if (!seconds || !exif) return -1;
  *seconds = exif->GetExifExposureTime();
  return 0;
}

int16_t VekEVelmor::GetFNumber(double* number, VekZTiffExif* exif) {
  if (!number || !exif) return -1;
  *number = exif->GetExifFNumber();
  return 0;
}

int16_t VekEVelmor::GetMeteringMode(int32_t* mode, VekZTiffExif* exif) {
  if (!mode || !exif) return -1;
  *mode = exif->GetExifMeteringMode();
  return 0;
}

int16_t VekEVelmor::GetISOSpeedRatings(long* iso, VekZTiffExif* exif) {
  if (!iso || !exif) return -1;
  *iso = exif->GetExifISOSpeedRatings();
  return 0;
}

int16_t VekEVelmor::GetExposureBiasValue(double* ev, VekZTiffExif* exif) {
  if (!ev || !exif) return -1;
  *ev = exif->GetExifExposureBiasValue();
  return 0;
}

// This is the standard Exif value, read from any block. GetTakeMode works from the maker note's
// own exposure setting instead, which it accepts from 0 to 17, so the two numberings must not be
// mixed.
int16_t VekEVelmor::GetExposureMode(int32_t* mode, VekZTiffExif* exif) {
  if (!mode || !exif) return -1;
  *mode = exif->GetExifExposureMode();
  return 0;
}

int16_t VekEVelmor::GetColorSpace(int32_t* space, VekZTiffExif* exif, _FILETYPE fileType) {
  if (!space || !exif) return -1;
  *space = -1;
  // A file of unknown type is answered at once with -1 and status 0, without judging the block. A
  // judged space that is neither sRGB nor Adobe RGB ends the same way, so callers must look at the
  // value as well as the status.
  if (fileType == FILETYPE_UNKNOWN) return 0;
  const int32_t judged = exif->JudgeColorSpace();
  if (judged == VekZTiffExifTypeDefine::COLORSPACE_SRGB) *space = 0;
  if (judged == VekZTiffExifTypeDefine::COLORSPACE_ADOBERGB) *space = 1;
  return 0;
}

int16_t VekEVelmor::GetFocalLength(unsigned long* numerator, unsigned long* denominator, VekZTiffExif* exif) {
  if (!numerator || !denominator || !exif) return -1;
  VekZTiffExifTag tag;
  int32_t position = 0;
  int16_t status = exif->SearchExifTag(&tag, 0, kTagFocalLength, &position);
  if (status != 0) return status;
  VekZBuffer<VekZTiffExifRational> values;
  status = tag.GetRATIONAL(&values);
  if (status != 0) return status;
  // values[0] is read next, so a tag holding no rational has to fail here. Both outputs stay
  // untouched on every failure. The fraction is handed over unreduced: 500/10 arrives as 500 and
  // 10, and dividing is left to the caller.
  if (values.GetCount() < 1) return -1;
  *numerator = values[0].numerator;
  *denominator = values[0].denominator;
  return 0;
}

int16_t VekEVelmor::GetDateTime(VekZString* text, VekZTiffExif* exif) {
  if (!text || !exif) return -1;
  *text = exif->GetDateTime(0);
  return 0;
}

int16_t VekEVelmor::GetSoftware(VekZString* text, VekZTiffExif* exif) {
  if (!text || !exif) return -1;
  *text = exif->GetSoftware(0);
  return 0;
}

int16_t VekEVelmor::GetImageSize(unsigned short* width, unsigned short* height, unsigned char raw,
                                 VekZTiffExif* exif) {
  if (!width || !height || !exif) return -1;
  // The raw size comes from the maker note, so asking for it on another maker's block fails, while
  // the plain size below works for any block.
  if (raw) {
    const VekZTiffExifVelmor* note = MakerNote(exif);
    if (!note) return -1;
    return note->GetRawValidImageXYSize(width, height);
  }
  const int32_t w = exif->GetImageWidth(0);
  const int32_t h = exif->GetImageLength(0);
  // A negative width or height fails the call before either output is written, so the caller never
  // gets half a size.
  if (w < 0 || h < 0) return -1;
  *width = static_cast<unsigned short>(w);
  *height = static_cast<unsigned short>(h);
  return 0;
}

// --- Maker-note readers ---

// The pass-through readers: the maker note's getter of the same value.
#define VELMOR_MAKER_NOTE_READER(reader, getter, type)             \
  int16_t VekEVelmor::reader(type* out, VekZTiffExif* exif) {      \
    const VekZTiffExifVelmor* note = MakerNote(exif);              \
    if (!out || !note) return -1;                                  \
    return note->getter(out);                                      \
  }
// The first name is the facade's reader, the second the maker note's getter, whose status is
// returned unchanged. The names differ in two rows: GetWhiteBalance reads GetUserSetLight and
// GetStrobeMode reads GetStrobeSetting.
VELMOR_MAKER_NOTE_READER(GetWhiteBalance, GetUserSetLight, VekZTiffExifVelmor::_VRW_USERSET_LIGHT)
VELMOR_MAKER_NOTE_READER(GetImageQuality, GetImageQuality, VekZTiffExifVelmor::_VRW_IMAGE_QUALITY)
VELMOR_MAKER_NOTE_READER(GetAutoFocusSetting, GetAutoFocusSetting, VekZTiffExifVelmor::_VRW_AF_SETTING)
VELMOR_MAKER_NOTE_READER(GetSaturation, GetSaturation, VekZTiffExifVelmor::_VRW_SATURATION)
VELMOR_MAKER_NOTE_READER(GetContrast, GetContrast, VekZTiffExifVelmor::_VRW_CONTRAST)
VELMOR_MAKER_NOTE_READER(GetSharpness, GetSharpness, VekZTiffExifVelmor::_VRW_SHARPNESS)
VELMOR_MAKER_NOTE_READER(GetStrobeMode, GetStrobeSetting, VekZTiffExifVelmor::_VRW_STROBE_SETTING)
VELMOR_MAKER_NOTE_READER(GetCompletionPortrait, GetCompletionPortrait, VekZTiffExifVelmor::_VRW_COMPLETION_PORTRAIT)
VELMOR_MAKER_NOTE_READER(GetWBShift, GetWBShift, double)
VELMOR_MAKER_NOTE_READER(GetCCShift, GetCCShift, double)
VELMOR_MAKER_NOTE_READER(GetMakerNoteVersion, GetMakerNoteVersion, VekZTiffExifVelmor::_VRW_MAKERNOTE_VER)
#undef VELMOR_MAKER_NOTE_READER

int16_t VekEVelmor::GetWBAdjustment(VekZTiffExifVelmor::_VRW_WB_ADJUSTMENT* adjustment, VekZTiffExif* exif) {
  const VekZTiffExifVelmor* note = MakerNote(exif);
  if (!adjustment || !note) return -1;
  return note->GetWBAdjustment(adjustment, nullptr);
}

int16_t VekEVelmor::Get35mmLensInfo(VekZTiffExifVelmor::_VRW_35MM_LENS_KIND* kind, unsigned short* number,
                                    VekZTiffExif* exif) {
  const VekZTiffExifVelmor* note = MakerNote(exif);
  if (!kind || !number || !note) return -1;
  return note->Get35mmLensInfo(kind, number);
}

int16_t VekEVelmor::GetSettingColorTemp(double* kelvin, VekZTiffExif* exif) {
  const VekZTiffExifVelmor* note = MakerNote(exif);
  if (!kelvin || !note) return -1;
  // The getter fills a 16-bit integer, so it needs a local of that type before widening to double.
  // The caller's value changes only on success.
  uint16_t value = 0;
  const int16_t status = note->GetSettingColorTemp(&value);
  if (status == 0) *kelvin = value;
  return status;
}

int16_t VekEVelmor::GetBracket(short* step, unsigned char* extended, VekZTiffExifVelmor::_VRW_ENBRACKET_TYPE* type,
                               short* value, VekZTiffExif* exif) {
  const VekZTiffExifVelmor* note = MakerNote(exif);
  // All four outputs are required, even by a caller that wants just one of them.
  if (!step || !extended || !type || !value || !note) return -1;
  return note->GetBracket(step, extended, type, value);
}

int16_t VekEVelmor::GetTakeMode(_TAKEMODE* mode, VekZTiffExif* exif) {
  const VekZTiffExifVelmor* note = MakerNote(exif);
  if (!mode || !note) return -1;
  *mode = TAKEMODE_UNKNOWN;
  VekZTiffExifVelmor::_VRW_KB_MODEL_NUMBER model = VekZTiffExifVelmor::VRW_KB_UNKNOWN;
  note->GetKBModelNumber(&model);
  // The model lookup's status is not examined; the model starts as unknown, and a negative number
  // is turned back into unknown, which keeps it out of the older-body range tested below.
  if (model < 0) model = VekZTiffExifVelmor::VRW_KB_UNKNOWN;
  VekZTiffExifVelmor::_VRW_EXPOSURESET_MODE e = VekZTiffExifVelmor::VRW_EXPOSURESET_MODE_NONE;
  VekZTiffExifVelmor::_VRW_EXPOSURESET_PROG p = VekZTiffExifVelmor::VRW_EXPOSURESET_PROG_NONE;
  VekZTiffExifVelmor::_VRW_EXPOSURESET_STEP s = VekZTiffExifVelmor::VRW_EXPOSURESET_STEP_NONE;
  const int16_t status = note->GetExposureSetting(&e, &p, &s);
  if (status != 0) return status;
  // A setting outside the table is no error: the mode stays TAKEMODE_UNKNOWN with status 0. This
  // test also keeps the index into kCommon within its 18 entries.
  if (e < 0 || e > 17) return 0;
  // Only models 2 to 6 let the program decide. With e 0 and p 5, model 3 gives 5 + 6 = 11, while
  // model 7 gives 1 whatever the program is.
  if (e <= 2) {
    const bool older = model >= 2 && model <= 6;
    *mode = static_cast<_TAKEMODE>(older ? TakeModeOfOlderBodies(e, p) : 1);
    return 0;
  }
  // Indexed by exposure mode. The first three entries only keep the index aligned, because modes 0
  // to 2 have already returned. Several settings share a result: 5, 7 and 10 all give 3.
  static const int32_t kCommon[18] = {-1, -1, -1, 0, 2, 3, 2, 3, 4, 5, 3, 4, 5, 6, 7, 8, 110, 111};
  *mode = static_cast<_TAKEMODE>(kCommon[e]);
  return 0;
}

int16_t VekEVelmor::GetDriveMode(_DRIVEMODE* mode, VekZTiffExif* exif) {
  const VekZTiffExifVelmor* note = MakerNote(exif);
  if (!mode || !note) return -1;
  *mode = DRIVEMODE_UNKNOWN;
  VekZTiffExifVelmor::_VRW_DRIVESET_CONTINUOUS continuous{};
  VekZTiffExifVelmor::_VRW_DRIVESET_TIMER timer{};
  VekZTiffExifVelmor::_VRW_DRIVESET_REMOTE remote{};
  VekZTiffExifVelmor::_VRW_DRIVESET_MULTI multi{};
  const int16_t status = note->GetDriveSetting(&continuous, &timer, &remote, &multi);
  if (status != 0) return status;
  // The remote setting outranks the timer, and the timer outranks continuous shooting; 0 and -1
  // both pass the choice on. Remote 2 with a timer set gives 3. A remote value above 4 leaves the
  // mode unknown without consulting the timer.
  if (remote != 0 && remote != -1) {
    if (remote >= 1 && remote <= 3) *mode = static_cast<_DRIVEMODE>(3);
    if (remote == 4) *mode = static_cast<_DRIVEMODE>(4);
  } else if (timer != 0 && timer != -1) {
    *mode = static_cast<_DRIVEMODE>(2);
  } else {
    // Continuous settings 2 and 3 map to 5 and 6 because 2 to 4 are the timer and remote results
    // above.
    static const int32_t kContinuous[4] = {0, 1, 5, 6};
    if (continuous >= 0 && continuous <= 3) *mode = static_cast<_DRIVEMODE>(kContinuous[continuous]);
  }
  return 0;
}

int16_t VekEVelmor::GetAutoFocusArea(_AF_AREA* area, VekZTiffExif* exif) {
  const VekZTiffExifVelmor* note = MakerNote(exif);
  if (!area || !note) return -1;
  uint16_t code = 0;
  const int16_t status = note->GetAutoFocusArea(&code);
  if (status != 0) return status;
  // The two top codes and zero are special; every other code gives 2. Unlike the mode readers
  // above, nothing is stored when the getter fails.
  if (code == 0xFFFE)
    *area = static_cast<_AF_AREA>(1);
  else if (code == 0xFFFF)
    *area = static_cast<_AF_AREA>(0);
  else if (code == 0)
    *area = AF_AREA_UNKNOWN;
  else
    *area = static_cast<_AF_AREA>(2);
  return 0;
}

int16_t VekEVelmor::GetVibrationInfo(unsigned char* on, VekZTiffExif* exif, unsigned char* mode) {
  const VekZTiffExifVelmor* note = MakerNote(exif);
  if (!on || !mode || !note) return -1;
  VekZBuffer<uint8_t> bytes;
  // The flags are in the second byte, so a shorter record is refused.
  if (note->GetVibrationInfo(&bytes) != 0 || bytes.GetCount() < 2) return -1;
  const uint8_t f = bytes[1];
  VekZTiffExifVelmor::_VRW_KB_MODEL_NUMBER model = VekZTiffExifVelmor::VRW_KB_UNKNOWN;
  note->GetKBModelNumber(&model);
  // The model decides how the flags are read. In this branch bit 0 must be set for anything to be
  // on; bit 2 then hands the decision to bit 1, which also becomes the mode. So 7 gives on with
  // mode 2, 5 gives off with mode 0, and 1 gives on. The mode is written only when bits 0 and 2
  // are both set; otherwise the caller's value stays.
  if (VekZTiffExifVelmor::IsTargetModelAfterZB638(model)) {
    *on = 0;
    if (f & 1) {
      if (f & 4) {
        if (f & 2) *on = 1;
        *mode = static_cast<unsigned char>(f & 2);
      } else {
        *on = 1;
      }
    }
  } else {
    *on = f & 1;
  }
  return 0;
}

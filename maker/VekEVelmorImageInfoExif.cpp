// The Exif block of a file written from one of the maker's images: the maker note brought in
// line with what was done to the pixels (size and quality codes, the develop settings in the
// camera's own tags, tags that no longer describe the image removed), and the Exif block of
// a camera JPEG for the full-size JPEG taken out of a raw or DNG file.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "VekEVelmorImageInfo.h"
#include "VekZColorProfile.h"
#include "VekZMatrix3.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifTag.h"
#include "VekZTiffExifTypeDefine.h"
#include "VekZTiffExifVelmor.h"
#include "VekZTypes.h"

namespace {

// Lists end at the first negative entry.
constexpr int32_t kWriteDeleteMakerNoteTags[] = {56,  57,  59, 1024, 1025, 538, 539, 540, 1027, 83,  84,  85,  86, 87,
                                                 88,  89,  90, 548,  81,   82,  9,   544, 545,  547, 1026, 1028, 1029, -1};
// Applied when the filtered auto-correct flag is 1, before the develop settings are written and,
// for version 2, once more after them. The second pass matters because the settings can put 31,
// 32, 33, 80, 513, 515 and 516 back.
constexpr int32_t kAutoCorrectDeleteMakerNoteTags[] = {31,  32,  33,  58,  79,  80,  81,  82,  83,  84,   85,   86,   87,
                                                       88,  89,  90,  512, 513, 514, 515, 516, 525, 526,  527,  528,  529,
                                                       530, 531, 532, 538, 539, 540, 541, 542, 1024, 1025, 1027, 1026, -1};
constexpr int32_t kFullJpegDeleteMakerNoteTags[] = {56,  57,  59,  83,  84,  85,   86,  87,   88,  89,  90,   538,  539, 540,
                                                    1024, 1025, 1027, 544, 545, 547, 1028, 548, 9, 514, 515, 516, 1026, 1029, -1};
// Tags of IFD0 that describe how a raw or DNG main image is stored, such as 273 (strip offsets)
// and 50706 (DNG version); they would be false in the header of a JPEG.
constexpr int32_t kFullJpegDelete0thTags[] = {256,   257,   258,   259,   262,   273,   277,   278,   279,
                                              284,   34675, 50706, 50707, 50708, 50721, 50722, 50727, 50728,
                                              50730, 50731, 50732, 50734, 50740, 50778, 50779, -1};

// Maps of the develop steps, indexed by step + 3 (saturation, contrast, sharpness) and
// step + 6 (hue).
constexpr uint16_t kStepToMakerNote[7] = {5, 0, 3, 1, 4, 2, 6};
// Exif has three levels here: steps -3..-1 give 1 (low or soft), 0 gives 0 (normal) and +1..+3
// give 2 (high or hard).
constexpr uint16_t kStepToExif[7] = {1, 1, 1, 0, 2, 2, 2};
// Hue -3..+3 shares the codes of kStepToMakerNote, and the outer steps go on from there: hue 0 is
// index 6 and gives 1, hue +6 is index 12 and gives 12.
constexpr uint16_t kHueToMakerNote[13] = {11, 9, 7, 5, 0, 3, 1, 4, 2, 6, 8, 10, 12};

constexpr uint16_t kTagInterColorProfile = 34675;
constexpr uint16_t kTagIFD0Removed = 50341;
constexpr uint16_t kExifWhiteBalance = 0xA403;
constexpr uint16_t kExifContrast = 0xA408;
constexpr uint16_t kExifSaturation = 0xA409;
constexpr uint16_t kExifSharpness = 0xA40A;
constexpr uint16_t kExifSceneCaptureType = 0xA406;

// The steps the maps cover: anything outside is taken as the nearest end, never read past a
// table.
int32_t ExifStepIndex(int32_t step) { return std::clamp(step, -3, 3) + 3; }
int32_t ExifHueIndex(int32_t hue) { return std::clamp(hue, -6, 6) + 6; }

// A double made a whole number in [lo, hi] (NaN gives lo).
int64_t ExifClampedInt(double value, int64_t lo, int64_t hi) {
  // Written as a negated >= because a comparison with NaN is false; a plain < would let NaN
  // through to the cast, which is undefined for it.
  if (!(value >= static_cast<double>(lo))) return lo;
  // The upper limit is also tested before the cast, since casting a double that does not fit the
  // integer type is undefined.
  if (value >= static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(value);
}

// A tag that cannot be built is skipped without a report, and the note keeps whatever it had under
// that number.
void WriteMakerNoteShort(VekZTiffExifVelmor* note, uint16_t number, uint16_t value) {
  VekZTiffExifTag tag;
  if (tag.SetSHORT(number, value) == 0) note->InsertOrReplaceMakerNoteTag(tag, 0);
}

void DeleteMakerNoteTags(VekZTiffExifVelmor* note, const int32_t* list) {
  for (; *list >= 0; ++list) note->SearchAndDeleteMakerNoteTag(0, static_cast<uint16_t>(*list));
}

void WriteExifShort(VekZTiffExif* exif, uint16_t number, uint16_t value) {
  VekZTiffExifTag tag;
  if (tag.SetSHORT(number, value) == 0) exif->InsertOrReplaceExifTag(tag, 0);
}

// The SHORT values of a maker-note tag; false when it is missing or of another type.
bool ReadMakerNoteShorts(const VekZTiffExifVelmor* note, uint16_t number, VekZBuffer<uint16_t>* values) {
  VekZTiffExifTag tag;
  return note->SearchMakerNoteTag(&tag, number) == 0 && tag.GetSHORT(values) == 0;
}

// Returns the code for maker-note tag 8 and says through write whether to store it. An untouched
// IQ_JPEG_NORMAL (3) gives 1. The same image trimmed gives 2, and trimmed from a DNG original it
// leaves the existing tag as it is.
uint16_t QualityCode(int32_t q, bool trimmedOrCorrected, bool fromDNG, bool* write) {
  *write = true;
  if (trimmedOrCorrected) {
    if (q < 1) *write = false;
    // Tested before fromDNG, so a value above 5 is stored as 3 even for a DNG original.
    if (q > 5) return 3;
    if (fromDNG) *write = false;
    return 2;
  }
  if (q == 1 || q == 2) return 0;
  if (q == 3 || q == 4) return 1;
  if (q == 6 || q == 7) return 3;
  return 2;
}

// Maps a white balance chosen in development to the camera's own code for tag 25. The camera
// default, and a value without a case here, keeps the light the camera recorded, with negatives
// taken as 0.
uint16_t WhiteBalanceCode(VekEVelmorDevelopParameter::_WHITE_BALANCE wb, int32_t cameraValue) {
  switch (wb) {
    case VekEVelmorDevelopParameter::WB_DIRECT: return 16;
    case VekEVelmorDevelopParameter::WB_FINE: return 1;
    case VekEVelmorDevelopParameter::WB_CLOUDY: return 10;
    case VekEVelmorDevelopParameter::WB_SHADY: return 2;
    case VekEVelmorDevelopParameter::WB_FL_DAYLIGHT: return 6;
    case VekEVelmorDevelopParameter::WB_FL_WHITE: return 8;
    case VekEVelmorDevelopParameter::WB_FL_DAYTIMEWHITE: return 7;
    case VekEVelmorDevelopParameter::WB_TUNGSTEN: return 4;
    case VekEVelmorDevelopParameter::WB_FLASH: return 9;
    case VekEVelmorDevelopParameter::WB_COLORTEMP: return 17;
    default: return static_cast<uint16_t>(cameraValue < 0 ? 0 : cameraValue);
  }
}

// The develop settings of a record developed from raw, into the Exif block and maker note.
void ExifWriteDevelopSettings(const VekEVelmorImageInfo& info, VekZTiffExif* exif, VekZTiffExifVelmor* note) {
  if (exif->GetIFDCount() > 2) exif->DeleteIFD(2);

  VekZTiffExifVelmor::_VRW_USERSET_LIGHT cameraLight = VekZTiffExifVelmor::VRW_USERSET_LIGHT_NONE;
  note->GetUserSetLight(&cameraLight);
  const int32_t cameraValue = cameraLight < 0 ? 0 : cameraLight;
  const VekEVelmorDevelopParameter::_WHITE_BALANCE wb = info.GetDevelopWhiteBalance();
  // Exif 0 means automatic and 1 manual white balance. Automatic needs both a camera light of 0
  // and no other choice in development; a shot taken at light 4 and left at the default is still
  // written as 1.
  WriteExifShort(exif, kExifWhiteBalance, cameraValue == 0 && wb == VekEVelmorDevelopParameter::WB_CAMERA_DEFAULT ? 0 : 1);

  const int32_t saturation = ExifStepIndex(info.GetDevelopSaturation());
  const int32_t contrast = ExifStepIndex(info.GetDevelopContrast());
  const int32_t sharpness = ExifStepIndex(info.GetDevelopSharpness());
  WriteExifShort(exif, kExifSaturation, kStepToExif[saturation]);
  WriteExifShort(exif, kExifContrast, kStepToExif[contrast]);
  WriteExifShort(exif, kExifSharpness, kStepToExif[sharpness]);

  // Exposure bias is stored in tenths of an EV, offset by 5 EV and rounded to the nearest: 0 EV
  // gives 50, +1.3 EV gives 63, and -5 EV or less gives 0.
  WriteMakerNoteShort(note, 64,
                      static_cast<uint16_t>(ExifClampedInt(std::floor((info.GetDevelopExposureBiasEV() + 5.0) * 10.0 + 0.5), 0, 65535)));
  WriteMakerNoteShort(note, 25, WhiteBalanceCode(wb, cameraValue));
  // With the camera default, tag 80 is not written here. Other choices store 0, except a colour
  // temperature, which stores a code computed from it.
  if (wb != VekEVelmorDevelopParameter::WB_CAMERA_DEFAULT) {
    uint16_t code = 0;
    if (wb == VekEVelmorDevelopParameter::WB_COLORTEMP) {
      // Despite its name, kelvin holds the temperature plus 12345, cut to a whole number. For 5500
      // that is 17845, and the code stored is 65535 - 17845 = 47690.
      const int64_t kelvin = ExifClampedInt(std::trunc(info.GetDevelopWBColorTemp() + 12345.0), INT32_MIN, INT32_MAX);
      code = static_cast<uint16_t>(65535 - kelvin);
    }
    WriteMakerNoteShort(note, 80, code);
  }
  WriteMakerNoteShort(note, 31, kStepToMakerNote[saturation]);
  WriteMakerNoteShort(note, 32, kStepToMakerNote[contrast]);
  WriteMakerNoteShort(note, 33, kStepToMakerNote[sharpness]);
  WriteMakerNoteShort(note, 103, kHueToMakerNote[ExifHueIndex(info.GetDevelopYCbCr_Hue())]);
  // Stored with an offset of 4, so a tune colour of 0 is written as 4 and -4 as 0.
  WriteMakerNoteShort(note, 116, static_cast<uint16_t>(info.GetDevelopYCbCr_TuneColor() + 4));
  WriteMakerNoteShort(note, 115, static_cast<uint16_t>(info.GetDevelopFilterEffect()));

  const bool version2 = info.GetVERSION() == 2;
  if (const VekZColorProfile* profile = info.GetProfile()) {
    const VekZMatrix3 m(profile->GetAfterMatrix());
    int16_t values[9];
    // The matrix goes out transposed and with both axes reversed: values[0] is m(2,2), values[1]
    // is m(1,2), values[3] is m(2,1) and values[8] is m(0,0). Entries are fixed point with 8192
    // for 1.0, so 1.5 becomes 12288, and 4.0 or more is held at 32767.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        values[3 * r + c] = static_cast<int16_t>(ExifClampedInt(std::trunc(8192.0 * m(2 - c, 2 - r)), INT16_MIN, INT16_MAX));
    const int32_t space = info.GetColorSpace();
    // Colour spaces 0 and 1 have a matrix tag, 515 and 516 in that order; for another space
    // neither tag 55 nor a matrix is written.
    if (space == 0 || space == 1) {
      WriteMakerNoteShort(note, 55, static_cast<uint16_t>(space));
      VekZTiffExifTag tag;
      if (tag.SetSSHORT(space == 0 ? 515 : 516, values, 9) == 0) note->InsertOrReplaceMakerNoteTag(tag, 0);
      if (version2) note->SearchAndDeleteMakerNoteTag(0, space == 0 ? 516 : 515);
    }
  }

  double red = 1.0, blue = 1.0;
  if (info.GetDevelopWB(&red, &blue) == 0) {
    // Four gains in the order red, green, green, blue, again with 8192 for 1.0. Green is fixed at
    // 1.0; a red gain of 2.0 gives 16384, and 8.0 or more is held at 65535.
    const uint16_t gains[4] = {static_cast<uint16_t>(ExifClampedInt(std::trunc(red * 8192.0), 0, 65535)), 8192, 8192,
                               static_cast<uint16_t>(ExifClampedInt(std::trunc(blue * 8192.0), 0, 65535))};
    VekZTiffExifTag tag;
    if (tag.SetSHORT(513, gains, 4) == 0) note->InsertOrReplaceMakerNoteTag(tag, 0);
  }

  if (version2) {
    const int32_t mode = info.GetDevelopModePrmNo();
    // Modes 2..6 are stored as 1..5 and the rest as 0.
    WriteMakerNoteShort(note, 91, static_cast<uint16_t>(mode >= 2 && mode <= 6 ? mode - 1 : 0));
    VekZBuffer<uint16_t> values;
    // Tag 79 is refreshed when the note already has it and is not added otherwise; the scene type
    // below follows the same rule.
    if (ReadMakerNoteShorts(note, 79, &values) && values.GetCount() >= 1)
      WriteMakerNoteShort(note, 79, mode >= 1 && mode <= 6 ? 1 : 0);
    VekZTiffExifTag scene;
    // Exif scene codes: mode 2 becomes portrait (2), mode 3 landscape (1), mode 6 night scene (3),
    // and other modes standard (0).
    if (exif->SearchExifTag(&scene, 0, kExifSceneCaptureType, nullptr) == 0)
      WriteExifShort(exif, kExifSceneCaptureType, mode == 3 ? 1 : mode == 6 ? 3 : mode == 2 ? 2 : 0);
    if (info.GetFilteredAutoCorrect() == 1) DeleteMakerNoteTags(note, kAutoCorrectDeleteMakerNoteTags);
  }

  VekZTiffExifVelmor::_VRW_WB_ADJUSTMENT stored{};
  VekZBuffer<uint8_t> storedBytes;
  note->GetWBAdjustment(&stored, &storedBytes);
  // Tag 546 is rebuilt when either adjustment differs from what the note holds; otherwise its
  // bytes stay untouched.
  if (stored.step1 != info.GetWBRAdjustment() || stored.step2 != info.GetWBBAdjustment()) {
    // Adjustments are kept as one byte each in two's complement, so -3 is stored as 0xFD.
    const uint8_t redByte = static_cast<uint8_t>(info.GetWBRAdjustment() & 0xFF);
    const uint8_t blueByte = static_cast<uint8_t>(info.GetWBBAdjustment() & 0xFF);
    uint8_t fresh[18];
    const uint8_t* bytes = fresh;
    int32_t count = 18;
    // With at least 18 stored bytes, just bytes 16 and 17 are patched, so the factors and whatever
    // follows keep their exact values and length. The pointer taken here refers into storedBytes,
    // which must stay alive and unchanged until SetUNDEFINED has run.
    if (storedBytes.GetCount() > 17) {
      storedBytes[16] = redByte;
      storedBytes[17] = blueByte;
      bytes = storedBytes.GetPtr();
      count = storedBytes.GetCount();
    } else {
      // Too few stored bytes: the first 16 are made from the eight factors as big-endian 16-bit
      // values with 8192 for 1.0, so a factor of 1.0 becomes 0x20, 0x00.
      for (int i = 0; i < 8; ++i) {
        const uint16_t v = static_cast<uint16_t>(ExifClampedInt(std::trunc(stored.factors[i] * 8192.0), 0, 65535));
        fresh[2 * i] = static_cast<uint8_t>(v >> 8);
        fresh[2 * i + 1] = static_cast<uint8_t>(v & 0xFF);
      }
      fresh[16] = redByte;
      fresh[17] = blueByte;
    }
    VekZTiffExifTag tag;
    if (tag.SetUNDEFINED(546, bytes, count) == 0) note->InsertOrReplaceMakerNoteTag(tag, 0);
  }

  // Runs after the settings are written. The list includes tag 9, so the size code that
  // ModifyTiffExifForWrite stored before calling here does not stay in an image developed from
  // raw.
  DeleteMakerNoteTags(note, kWriteDeleteMakerNoteTags);
  // With auto-correct the adjustment tag 546 goes, even if it was just rewritten; without it the
  // matrix tags 514 to 516 go instead.
  if (info.GetFilteredAutoCorrect() == 1) {
    note->SearchAndDeleteMakerNoteTag(0, 546);
  } else {
    for (uint16_t number : {514, 515, 516}) note->SearchAndDeleteMakerNoteTag(0, number);
  }
}

}  // namespace

int16_t VekEVelmorImageInfo::ModifyTiffExifForWrite(VekZTiffExif* exif) {
  const int16_t status = VekEImageInfo::ModifyTiffExifForWrite(exif);
  if (exif == nullptr) return status;
  exif->SearchAndDeleteTag(0, kTagIFD0Removed);
  if (exif->GetObjectType() != VekZTiffExif::OBJTYPE_VELMOR) return status;
  // The object-type check above makes this cast valid. Both pointers name the same object, so
  // changes through either are seen by the other.
  auto* note = static_cast<VekZTiffExifVelmor*>(exif);

  int16_t first = 0, second = 0;
  // The size code is refreshed when the note already has a resolution entry: its first value is
  // replaced and its second carried over. A trimmed image loses the tag.
  if (note->GetImageResolution(&first, &second) == 0) {
    if (GetTrim() == 1) {
      note->SearchAndDeleteMakerNoteTag(0, 9);
    } else {
      const uint16_t values[2] = {CONVERT_IMAGESIZE_TO_VALUE(GetImageSize()), static_cast<uint16_t>(second)};
      VekZTiffExifTag tag;
      if (tag.SetSHORT(9, values, 2) == 0) note->InsertOrReplaceMakerNoteTag(tag, 0);
    }
  }
  // Must come before the develop settings, so that the values they write are not removed by this
  // pass.
  if (GetFilteredAutoCorrect() == 1) DeleteMakerNoteTags(note, kAutoCorrectDeleteMakerNoteTags);

  bool writeQuality = true;
  const uint16_t quality = QualityCode(GetImageQuality(), GetTrim() == 1 || GetFilteredAutoCorrect() == 1,
                                       GetOrgFormat() == ORG_FORMAT_DNG, &writeQuality);
  if (writeQuality) WriteMakerNoteShort(note, 8, quality);

  // The develop settings need the base's work to have succeeded, whereas the size and quality
  // steps above run whatever the status.
  if (status == 0 && IsDevelopedFromVRW()) ExifWriteDevelopSettings(*this, exif, note);

  // Comes last because it overrides earlier results: tag 8 becomes 4 whatever quality code was
  // written, and the colour profile is taken out of each IFD.
  if (GetScreennailForDNG() != 0) {
    exif->SetScreennailForDNG(GetScreennailForDNG(), GetScreennailBytes(), GetScreennailIFD());
    WriteMakerNoteShort(note, 8, 4);
    for (int32_t i = 0; i < exif->GetIFDCount(); ++i) exif->SearchAndDeleteTag(i, kTagInterColorProfile);
    exif->SetICCProfile(static_cast<const VekZBuffer<uint8_t>*>(nullptr));
  }
  return status;
}

int16_t VekEVelmorImageInfo::ModifyTiffExifForFullJPEGWrite(VekZTiffExif* exif, const VekZBuffer<unsigned char>* screennail,
                                                            const VekZBuffer<unsigned char>* thumbnail, int32_t width,
                                                            int32_t height) {
  // Calls the base's version by name, not this class's override, so the size, quality and develop
  // steps of a normal write do not run here.
  const int16_t status = VekEImageInfo::ModifyTiffExifForWrite(exif);
  if (exif == nullptr || exif->GetObjectType() != VekZTiffExif::OBJTYPE_VELMOR) return status;
  auto* note = static_cast<VekZTiffExifVelmor*>(exif);
  const int32_t s = note->GetColorSpaceUserSelect();
  // A nonzero colour-space choice counts as Adobe RGB and decides the tags below: Exif colour
  // space 65535 (uncalibrated) instead of 1 (sRGB), a gamma of 22/10, and interoperability index
  // R03 instead of R98.
  const bool adobe = s != 0;

  VekZTiffExifTag tag;
  if (adobe) {
    VekZBuffer<VekZTiffExifRational> white, primaries, coefficients;
    white.Alloc(2);
    primaries.Alloc(6);
    coefficients.Alloc(3);
    // If one of the buffers could not be allocated, the three colour tags are left out and the
    // rest of the block is still written.
    if (white.GetPtr() && primaries.GetPtr() && coefficients.GetPtr()) {
      const uint32_t w[2][2] = {{313, 1000}, {329, 1000}};
      const uint32_t p[6][2] = {{64, 100}, {33, 100}, {21, 100}, {71, 100}, {15, 100}, {6, 100}};
      const uint32_t y[3][2] = {{299, 1000}, {587, 1000}, {114, 1000}};
      for (int i = 0; i < 2; ++i) white[i] = VekZTiffExifRational{w[i][0], w[i][1]};
      for (int i = 0; i < 6; ++i) primaries[i] = VekZTiffExifRational{p[i][0], p[i][1]};
      for (int i = 0; i < 3; ++i) coefficients[i] = VekZTiffExifRational{y[i][0], y[i][1]};
      if (tag.SetRATIONAL(318, white) == 0) exif->InsertOrReplaceTag(tag, 0);
      if (tag.SetRATIONAL(319, primaries) == 0) exif->InsertOrReplaceTag(tag, 0);
      if (tag.SetRATIONAL(529, coefficients) == 0) exif->InsertOrReplaceTag(tag, 0);
    }
  }
  if (tag.SetSHORT(531, 2) == 0) exif->InsertOrReplaceTag(tag, 0);
  // None of the tags written just above (318, 319, 529, 531) is in this list, so they survive the
  // pass.
  for (const int32_t* t = kFullJpegDelete0thTags; *t >= 0; ++t) exif->SearchAndDeleteTag(0, static_cast<uint16_t>(*t));
  // Exif versions are four ASCII digits without a terminating zero, hence the explicit length of
  // 4.
  if (tag.SetUNDEFINED(0x9000, "0221", 4) == 0) exif->InsertOrReplaceExifTag(tag, 0);
  const uint8_t components[4] = {1, 2, 3, 0};
  if (tag.SetUNDEFINED(0x9101, components, 4) == 0) exif->InsertOrReplaceExifTag(tag, 0);

  if (tag.SetUNDEFINED(0xA000, "0100", 4) == 0) exif->InsertOrReplaceExifTag(tag, 0);
  WriteExifShort(exif, 0xA001, adobe ? 65535 : 1);
  // A width or height of 0 or less leaves the existing size tag as it is.
  if (width > 0 && tag.SetLONG(0xA002, static_cast<uint32_t>(width)) == 0) exif->InsertOrReplaceExifTag(tag, 0);
  if (height > 0 && tag.SetLONG(0xA003, static_cast<uint32_t>(height)) == 0) exif->InsertOrReplaceExifTag(tag, 0);
  if (adobe && tag.SetRATIONAL(0xA500, 22, 10) == 0) exif->InsertOrReplaceExifTag(tag, 0);
  // 0xA302 is the colour filter pattern of the sensor, which does not apply to a finished JPEG.
  exif->SearchAndDeleteExifTag(0, 0xA302);

  // The interoperability IFD has to exist before the two tags below are put into it, so an empty
  // one is added when there is none.
  if (exif->GetIOIFDCount() == 0) exif->InsertIOIFD(VekZTiffExifIFD(), -1);
  if (tag.SetASCII(1, adobe ? "R03" : "R98") == 0) exif->InsertOrReplaceIOTag(tag, 0);
  if (tag.SetUNDEFINED(2, "0100", 4) == 0) exif->InsertOrReplaceIOTag(tag, 0);

  if (screennail != nullptr && screennail->GetCount() > 0) {
    int32_t w = -1, h = -1;
    _VEKZRECT area{0, 0, 0, 0};
    VekZBuffer<uint16_t> size;
    // Tag 2 supplies the screennail's width and height; without it both stay -1.
    if (ReadMakerNoteShorts(note, 2, &size) && size.GetCount() >= 2) {
      w = size[0];
      h = size[1];
      area = _VEKZRECT{0, 0, w, h};
    }
    VekZTiffExifTag padding;
    VekZBuffer<uint8_t> b;
    // Tag 62 gives the borders in the order top, bottom, left, right. For a 160 x 120 screennail,
    // bytes 8, 8, 0, 0 move the top to 8 and the bottom to 112 and leave the sides alone.
    if (note->SearchMakerNoteTag(&padding, 62) == 0 && padding.GetBYTE(&b) == 0 && b.GetCount() > 3) {
      area.top = b[0];
      area.bottom -= b[1];
      area.left = b[2];
      area.right -= b[3];
    }
    note->SetScreennailJPEGImage(screennail, w, h, &area);
  }
  WriteMakerNoteShort(note, 8, 0);
  DeleteMakerNoteTags(note, kFullJpegDeleteMakerNoteTags);
  if (thumbnail != nullptr && thumbnail->GetCount() > 0) exif->SetIFD1JpegImage(thumbnail, 72, 72);
  if (exif->GetIFDCount() > 2) exif->DeleteIFD(2);
  if (exif->GetSubIFDCount() > 1) {
    // The higher index goes first, so that removing it cannot shift the sub-IFD at index 0.
    exif->DeleteSubIFD(1);
    exif->DeleteSubIFD(0);
  }
  exif->SetICCProfile(static_cast<const VekZBuffer<uint8_t>*>(nullptr));
  return status;
}

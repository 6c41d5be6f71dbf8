// Olympus's ORF container.
#include "VekZTiffExifOlympus.h"

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <strings.h>

#include "VekZStorage.h"

namespace {
// Tag numbers are unique only within their own IFD. 0x0100 is the thumbnail in the maker note but
// the camera gain in the ImageProcessor IFD, and 0x0205 is the angle of view here but the wide
// aperture in the Hardware IFD. A constant must therefore be searched in the IFD of its group.
constexpr uint16_t kOlyThumbnail = 0x0100;
constexpr uint16_t kOlySpecialFunction = 0x0200;
constexpr uint16_t kOlyMacroMode = 0x0202;
constexpr uint16_t kOlyAngleOfView = 0x0205;
constexpr uint16_t kOlyDistortion = 0x0206;
constexpr uint16_t kOlyCameraType = 0x0207;
constexpr uint16_t kOlyCameraID = 0x0209;
constexpr uint16_t kOlyFocusMode = 0x100B;
constexpr uint16_t kOlyColorMatrix = 0x1011;
constexpr uint16_t kOlyOBCorrect = 0x1012;
constexpr uint16_t kOlyWBR = 0x1017;
constexpr uint16_t kOlyWBB = 0x1018;
constexpr uint16_t kOlyToneMode = 0x1029;
constexpr uint16_t kOlyValidBits = 0x102C;
constexpr uint16_t kOlyOutputWidth = 0x102E;
constexpr uint16_t kOlyOutputHeight = 0x102F;
constexpr uint16_t kOlyNumOfField = 0x103F;
// These four maker-note tags lead to further IFDs. Read follows them, and WithoutSubIFDPointers
// removes them from derived copies when they hold a bare offset.
constexpr uint16_t kOlyHardwareIFD = 0x2010;
constexpr uint16_t kOlyCameramodeIFD = 0x2020;
constexpr uint16_t kOlyAppModeIFD = 0x2030;
constexpr uint16_t kOlyImageProcessorIFD = 0x2040;
// Cameramode IFD.
constexpr uint16_t kOlyScreennailOffset = 0x0101;
// Hardware IFD.
constexpr uint16_t kOlyWideAperture = 0x0205;
constexpr uint16_t kOlyTeleAperture = 0x0206;
constexpr uint16_t kOlyWideFocal = 0x0207;
constexpr uint16_t kOlyTeleFocal = 0x0208;
// ImageProcessor IFD.
constexpr uint16_t kOlyWBCamera = 0x0100;
constexpr uint16_t kOlyWB3000K = 0x0102;
constexpr uint16_t kOlyWB5300K = 0x010A;
constexpr uint16_t kOlyWB6000K = 0x010B;
constexpr uint16_t kOlyWB7300K = 0x010D;
constexpr uint16_t kOlyOpticalBlack = 0x0600;
constexpr uint16_t kOlyGainBase = 0x0610;
// Stands in for kOlyValidBits when the maker note itself has no such tag; see
// GetValidBitsPerPixel.
constexpr uint16_t kOlyBitsPerPixel = 0x0611;
constexpr uint16_t kOlyStartX = 0x0612;
constexpr uint16_t kOlyStartY = 0x0613;
constexpr uint16_t kOlyValidWidth = 0x0614;
constexpr uint16_t kOlyValidHeight = 0x0615;
// ColorSpace (0xA001) belongs to the Exif IFD, so it is searched there and not in the maker note.
constexpr uint16_t kOlyExifColorSpace = 40961;

using OlympusToneCurve = std::array<uint16_t, VekZTiffExifOlympus::kToneEntries>;

// The three ORF tone curves, drawn as monotone cubic curves (Fritsch-Carlson) through their
// knots; curve 0 reaches full scale at entry 995 and stays there.
OlympusToneCurve OlympusMakeToneCurve(const double (*knots)[2], int count) {
  // Both arrays have eight entries, so a curve may have two to eight knots. Their entry numbers
  // must rise strictly, since two equal ones would divide by zero in the slope.
  double slope[8] = {}, tangent[8] = {};
  for (int k = 0; k + 1 < count; ++k)
    slope[k] = (knots[k + 1][1] - knots[k][1]) / (knots[k + 1][0] - knots[k][0]);
  // The end knots have one neighbouring segment, so they take its slope. An inner knot takes the
  // mean of its two slopes, or 0 where the direction changes, which keeps the curve from
  // overshooting there. For curve 0 the slopes 73.44 and 99.63 around entry 64 give a tangent of
  // 86.53.
  tangent[0] = slope[0];
  tangent[count - 1] = slope[count - 2];
  for (int k = 1; k + 1 < count; ++k)
    tangent[k] = slope[k - 1] * slope[k] <= 0 ? 0.0 : (slope[k - 1] + slope[k]) / 2.0;
  // Segments are limited from left to right, and a later step may change the tangent an earlier
  // one has set. That does no harm, because a tangent is only shrunk or zeroed here, so the
  // earlier segment stays monotone.
  for (int k = 0; k + 1 < count; ++k) {
    // A flat segment needs both tangents at 0 to stay flat, and skipping the rest avoids the
    // division by its zero slope.
    if (slope[k] == 0) {
      tangent[k] = tangent[k + 1] = 0;
      continue;
    }
    const double a = tangent[k] / slope[k], b = tangent[k + 1] / slope[k];
    const double h = a * a + b * b;
    // Monotonicity holds while the two tangents, measured in units of the segment's slope, lie
    // within a circle of radius 3. Ratios of 3 and 4 give h = 25 and t = 0.6, so they become 1.8
    // and 2.4, whose squares add up to 9.
    if (h > 9.0) {
      const double t = 3.0 / std::sqrt(h);
      tangent[k] = t * a * slope[k];
      tangent[k + 1] = t * b * slope[k];
    }
  }
  OlympusToneCurve curve{};
  // k is carried from entry to entry and never goes back, which works because i rises steadily.
  int k = 0;
  for (int i = 0; i < VekZTiffExifOlympus::kToneEntries; ++i) {
    // Entries from the last knot on are full scale. Leaving here also keeps the segment search
    // below from stepping past the last knot. In curves 1 and 2 this begins at entry 1023.
    if (i >= knots[count - 1][0]) {
      curve[size_t(i)] = 65535;
      continue;
    }
    while (i > knots[k + 1][0]) ++k;
    // An entry that falls on a knot is still handled by the segment to its left, with t = 1, and
    // so gets the knot's exact value: entry 64 of curve 0 is 4700.
    const double span = knots[k + 1][0] - knots[k][0];
    const double t = (i - knots[k][0]) / span;
    const double t2 = t * t, t3 = t2 * t;
    // The cubic Hermite form: two terms weigh the knot values, two the tangents, which are scaled
    // by the span because t runs from 0 to 1. For entry 32 of curve 0, t is 0.5, the values give
    // 2350 and the tangents 8 * (73.44 - 86.53), about -105, so the entry becomes 2245.
    const double y = (2 * t3 - 3 * t2 + 1) * knots[k][1] + (t3 - 2 * t2 + t) * span * tangent[k] +
                     (-2 * t3 + 3 * t2) * knots[k + 1][1] + (t3 - t2) * span * tangent[k + 1];
    // Clamping comes before the cast, since a value just outside 0 to 65535 would wrap round in 16
    // bits and put a spike in the curve.
    curve[size_t(i)] = static_cast<uint16_t>(std::lround(std::fmin(65535.0, std::fmax(0.0, y))));
  }
  return curve;
}

// The curves are computed at the first call and then kept for the life of the program, so
// references and pointers into them stay valid. GetToneTbl relies on this when it hands out a raw
// pointer.
const std::array<OlympusToneCurve, 3>& OlympusToneCurves() {
  static const double knots0[][2] = {{0, 0}, {64, 4700}, {256, 23829}, {512, 45025}, {768, 59900}, {995, 65535}};
  static const double knots1[][2] = {{0, 0}, {64, 4600}, {256, 23504}, {512, 43654}, {768, 58600}, {1023, 65535}};
  static const double knots2[][2] = {{0, 0}, {64, 4600}, {256, 23504}, {512, 41862}, {768, 56400}, {1023, 65535}};
  static const std::array<OlympusToneCurve, 3> curves = {OlympusMakeToneCurve(knots0, 6),
                                                         OlympusMakeToneCurve(knots1, 6),
                                                         OlympusMakeToneCurve(knots2, 6)};
  return curves;
}

// A gain pair of two SHORT values in 1/256.
int16_t OlympusGainPair(const VekZTiffExifIFD& ifd, uint16_t number, double* red, double* blue) {
  // A missing tag gives -1 and a failed conversion its own status. The outputs are written only
  // when the tag holds exactly two values; with any other count the result is 0 and they keep what
  // the caller put there. A stored 384 becomes 1.5. Either pointer may be null.
  VekZTiffExifTag tag;
  if (ifd.SearchTag(&tag, number, nullptr) != 0) return -1;
  VekZBuffer<uint16_t> values;
  const int16_t status = tag.GetSHORT(&values);
  if (status != 0) return status;
  if (values.GetCount() == 2) {
    if (red) *red = values[0] / 256.0;
    if (blue) *blue = values[1] / 256.0;
  }
  return 0;
}

// Folds the search status into the value: -1 stands for a tag that is missing or has no single
// value. The integer getters below pass this on as it is.
int32_t OlympusIntegerOf(const VekZTiffExifIFD& ifd, uint16_t number) {
  int32_t v = 0;
  return ifd.SearchSingleValue(&v, number) == 0 ? v : -1;
}
}  // namespace

// The tables are handed on as bare pointers without a count, so the closing entry with number 0
// and an empty name has to stay last. The names appear as they stand in the dump text.
const VekZTiffExifTypeDefine::_TAG_STRING_TBL VekZTiffExifOlympus::s_TagStringTbl[] = {
    {0x0100, "ThumbnailFile"},
    {0x0200, "SpecialFunction"},
    {0x0201, "ResolutionMode"},
    {0x0202, "MacroMode"},
    {0x0203, "ColorMode"},
    {0x0204, "DigitalZoom"},
    {0x0205, "AngleOfView"},
    {0x0206, "Distortion"},
    {0x0207, "CameraType"},
    {0x0208, "PictureInfo"},
    {0x0209, "CameraID"},
    {0x0300, "PreCapture"},
    {0x0301, "WhiteBoard"},
    {0x0302, "LightSource"},
    {0x0303, "WBBracket"},
    {0x0304, "WBBiasValue"},
    {0x0E00, "PrintMaching"},
    {0x0F00, "Diagnostic"},
    {0x0FF0, "DiagnosticInfo"},
    {0x1000, "TimeValue"},
    {0x1001, "SensitiveValue"},
    {0x1002, "ApertureValue"},
    {0x1003, "BrightnessValue"},
    {0x1004, "FlashMode"},
    {0x1005, "FlashCondition"},
    {0x1006, "CompensationValue"},
    {0x1007, "SensorTemperature"},
    {0x1008, "LensTemperrature"},
    {0x1009, "LightCondition"},
    {0x100A, "FocusRange"},
    {0x100B, "FocusMode"},
    {0x100C, "Distance"},
    {0x100D, "ZoomStepCount"},
    {0x100E, "FocusStepCount"},
    {0x100F, "Sharpness"},
    {0x1010, "FlashChargeLevel"},
    {0x1011, "ColorMatrix"},
    {0x1012, "OB Correct"},
    {0x1013, "ColorTemperatureBG"},
    {0x1014, "ColorTemperatureRG"},
    {0x1015, "WBMode"},
    {0x1016, "WBAreaNumber"},
    {0x1017, "WBR"},
    {0x1018, "WBB"},
    {0x1019, "ColorMatrixNumber"},
    {0x101A, "SerialNumber"},
    {0x101B, "ExternalFlashAE1_0"},
    {0x101C, "ExternalFlashAE2_0"},
    {0x101D, "InternalFlashAE1_0"},
    {0x101E, "InternalFlashAE2_0"},
    {0x101F, "ExternalFlashAE1"},
    {0x1020, "ExternalFlashAE2"},
    {0x1021, "InternalFlashAE1"},
    {0x1022, "InternalFlashAE2"},
    {0x1023, "FlashCompensationValue"},
    {0x1024, "InternalFlashTable"},
    {0x1025, "ExternalFlashGValue"},
    {0x1026, "ExternalFlashBounce"},
    {0x1027, "ExternalFlashZoom"},
    {0x1028, "ExternalFlashMode"},
    {0x1029, "ToneMode"},
    {0x102A, "ValueOfEnhancer"},
    {0x102B, "ChromaSuppless"},
    {0x102C, "ValidBitsPerPixel"},
    {0x102D, "ValueOfCoring"},
    {0x102E, "OutputImageWidth"},
    {0x102F, "OutputImageHeight"},
    {0x1030, "SceneDetect"},
    {0x1031, "SceneArea"},
    {0x1032, "HAF FINAL"},
    {0x1033, "SceneDetectData"},
    {0x1034, "JpegCompensationRate"},
    {0x1035, "PlaypicFormat"},
    {0x1036, "PlaypicOffset"},
    {0x1037, "PlaypicLength"},
    {0x1038, "AF Result"},
    {0x1039, "CCD ScanMode"},
    {0x103A, "NoiseReduction"},
    {0x103B, "InfinityLensStep"},
    {0x103C, "NearLensStep"},
    {0x103D, "BrightnessValueCenter"},
    {0x103E, "BrightnessValueAround"},
    {0x103F, "NumOfField"},
    {0x2000, "ExtendedMakerNoteVersion"},
    {0x2010, "Hardware IFD"},
    {0x2020, "Cameramode IFD"},
    {0x2030, "ApplicationMode IFD"},
    {0x2040, "ImageProcessor IFD"},
    {0x2050, "Debug IFD"},
    {0, ""},
};

const VekZTiffExifTypeDefine::_TAG_STRING_TBL VekZTiffExifOlympus::s_AppModeTagStringTbl[] = {
    {0x0100, "AppExposureBias"},
    {0x0101, "AppColorTemp"},
    {0, ""},
};

const VekZTiffExifTypeDefine::_TAG_STRING_TBL VekZTiffExifOlympus::s_CameraModeTagStringTbl[] = {
    {0x0101, "Screennail JPEG Offset"},     {0x0102, "Screennail JPEG Data Length"},
    {0x0501, "WBColorTemperature"},         {0x0503, "Saturation(val, min, max)"},
    {0x0505, "Contrast(val, min, max)"},    {0x0506, "Sharpness(val, min, max)"},
    {0, ""},
};

const VekZTiffExifTypeDefine::_TAG_STRING_TBL VekZTiffExifOlympus::s_HardwareTagStringTbl[] = {
    {0x0100, "CameraType"},          {0x0101, "SerialNumber"},         {0x0202, "LensSerialNumber"},
    {0x0207, "LensWideFocalLength"}, {0x0208, "LensTeleFocalLength"}, {0, ""},
};

// The entries are not in numeric order (0x0600 follows 0x0615), so a lookup must not rely on
// sorting.
const VekZTiffExifTypeDefine::_TAG_STRING_TBL VekZTiffExifOlympus::s_ImageProcessorTagStringTbl[] = {
    {0x0100, "WB Camera"},   {0x0102, "WB 3000K"},          {0x0103, "WB 3300K"},      {0x0104, "WB 3600K"},
    {0x0105, "WB 3900K"},    {0x0106, "WB 4000K"},          {0x0107, "WB 4300K"},      {0x0108, "WB 4500K"},
    {0x0109, "WB 4800K"},    {0x010A, "WB 5300K"},          {0x010B, "WB 6000K"},      {0x010C, "WB 6600K"},
    {0x010D, "WB 7300K"},    {0x0610, "GainBase"},          {0x0612, "StartOffsetX"},  {0x0613, "StartOffsetY"},
    {0x0614, "ValidWidth"},  {0x0615, "ValidHeight"},       {0x0600, "OpticalBlackTable"},
    {0x0611, "BitsPerPixel"}, {0, ""},
};

// The dump names are this class's own until SetMakerNoteTagDumpStringTbl replaces them.
VekZTiffExifOlympus::VekZTiffExifOlympus() { m_pMakerNoteTagDumpStringTbl = s_TagStringTbl; }
// A new member has to be added here and in operator=, otherwise Dup and the copies derived from it
// lose it. A new sub-IFD must also be cleared in Read.
VekZTiffExifOlympus::VekZTiffExifOlympus(const VekZTiffExifOlympus& other)
    : VekZTiffExifWithMakerNote(other),
      m_MakerNoteVersion(other.m_MakerNoteVersion),
      m_ApplicationModeIFD(other.m_ApplicationModeIFD),
      m_CameramodeIFD(other.m_CameramodeIFD),
      m_HardwareIFD(other.m_HardwareIFD),
      m_ImageProcessorIFD(other.m_ImageProcessorIFD),
      m_HeaderForm(other.m_HeaderForm) {}
VekZTiffExifOlympus::~VekZTiffExifOlympus() {
  m_ImageProcessorIFD.DeleteTagAll();
  m_HardwareIFD.DeleteTagAll();
  m_CameramodeIFD.DeleteTagAll();
  m_ApplicationModeIFD.DeleteTagAll();
}

VekZTiffExifOlympus& VekZTiffExifOlympus::operator=(const VekZTiffExifOlympus& other) {
  VekZTiffExifWithMakerNote::operator=(other);
  m_MakerNoteVersion = other.m_MakerNoteVersion;
  m_ApplicationModeIFD = other.m_ApplicationModeIFD;
  m_CameramodeIFD = other.m_CameramodeIFD;
  m_HardwareIFD = other.m_HardwareIFD;
  m_ImageProcessorIFD = other.m_ImageProcessorIFD;
  m_HeaderForm = other.m_HeaderForm;
  return *this;
}

// Gives null when there is no memory for the object, which DupForTIFF checks for. The caller owns
// the copy.
VekZTiffExif* VekZTiffExifOlympus::Dup() const { return new (std::nothrow) VekZTiffExifOlympus(*this); }

VekZTiffExif* VekZTiffExifOlympus::WithoutSubIFDPointers(VekZTiffExif* copy) {
  // Works on the given object in place and returns the same pointer, so ownership does not change
  // and null passes through. The type test has to come before the cast, because the copy arrives
  // as a base pointer.
  if (!copy || copy->GetObjectType() != OBJTYPE_OLYMPUS) return copy;
  auto* olympus = static_cast<VekZTiffExifOlympus*>(copy);
  // Copies in the short form keep their tags unchanged.
  if (olympus->m_HeaderForm != 1) return copy;
  for (uint16_t number : {kOlyHardwareIFD, kOlyCameramodeIFD, kOlyAppModeIFD, kOlyImageProcessorIFD}) {
    // A tag of type LONG or IFD holds just an offset to an IFD elsewhere, which would point to
    // nothing useful in the new container. A tag of another type carries its data as its own value
    // and stays.
    VekZTiffExifTag tag;
    if (olympus->SearchMakerNoteTag(&tag, number) == 0 &&
        (tag.GetFieldType() == FT_LONG || tag.GetFieldType() == FT_IFD))
      olympus->SearchAndDeleteMakerNoteTag(0, number);
  }
  return copy;
}

VekZTiffExif* VekZTiffExifOlympus::DupForTIFF(int32_t width, int32_t height, int32_t bitsPerSample,
                                             int32_t samplesPerPixel, const _VEKZPIXEL64* minSample,
                                             const _VEKZPIXEL64* maxSample, int32_t xResolution, int32_t yResolution,
                                             int32_t thumbWidth, int32_t thumbHeight,
                                             const VekZBuffer<uint8_t>* thumbnail, uint8_t thumbIsJpeg,
                                             uint8_t withExif, uint8_t adobeRGB, int32_t exifVersion,
                                             uint8_t deleteDNGTags, const VekZTiffExifTagList* tagList) const {
  // The pointers go before the copy is laid out: its strips are placed behind the container as
  // it will be written.
  std::unique_ptr<VekZTiffExif> source(WithoutSubIFDPointers(Dup()));
  // Dup may have failed; the helper has then passed the null through.
  if (!source) return nullptr;
  // The call names the base class, since a virtual call would come back to this method and recurse
  // without end. The cast is sound because Dup makes an object of this class. The stripped
  // duplicate is released on return, and this object is left untouched.
  return static_cast<const VekZTiffExifOlympus*>(source.get())->VekZTiffExifWithMakerNote::DupForTIFF(
      width, height, bitsPerSample, samplesPerPixel, minSample, maxSample, xResolution, yResolution, thumbWidth,
      thumbHeight, thumbnail, thumbIsJpeg, withExif, adobeRGB, exifVersion, deleteDNGTags, tagList);
}

VekZTiffExif* VekZTiffExifOlympus::DupForJPEG(int32_t width, int32_t height, int32_t xResolution,
                                             int32_t yResolution, int32_t thumbWidth, int32_t thumbHeight,
                                             const VekZBuffer<uint8_t>* thumbnail, uint8_t thumbIsJpeg,
                                             uint8_t withExif, uint8_t adobeRGB, uint16_t ycbcrPositioning,
                                             int32_t exifVersion, const VekZTiffExifTagList* tagList) const {
  // Here the pointers can be removed after the copy is made, as a JPEG's Exif block has no image
  // strips placed behind it.
  return WithoutSubIFDPointers(VekZTiffExifWithMakerNote::DupForJPEG(width, height, xResolution, yResolution,
                                                                      thumbWidth, thumbHeight, thumbnail,
                                                                      thumbIsJpeg, withExif, adobeRGB,
                                                                      ycbcrPositioning, exifVersion, tagList));
}

int16_t VekZTiffExifOlympus::Write(VekZStorage* storage) {
  // The note goes out behind the short header, whose offsets count from the TIFF header.
  const int32_t form = m_HeaderForm;
  // While the form is 0, GetMakerNoteDefineOrigin answers the TIFF header's offset, which matches
  // the 8-byte header that MakeMakerNoteHeader builds.
  if (form == 1) m_HeaderForm = 0;
  const int16_t status = VekZTiffExifWithMakerNote::Write(storage);
  // The form is put back whatever the status was, because the getters choose their source IFD by
  // it and this object still holds the tags of the long form.
  m_HeaderForm = form;
  return status;
}

// ---- header ----

int32_t VekZTiffExifOlympus::JudgeMakerNoteHeaderStatic(const void* bytes, int32_t count, uint8_t* version) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  // Eight bytes are the least that both signature comparisons and the short form's version byte
  // need.
  if (!p || count <= 7) return -1;
  // The zero at byte 5 takes part in the comparison and tells the short form from "OLYMPUS", which
  // has a U there. The result is the header's length, at which the IFD starts.
  if (std::memcmp(p, "OLYMP\0", 6) == 0) {
    if (version) *version = p[6];
    return 8;
  }
  // The long form's version lies at byte 10: a note too short for it is refused.
  if (std::memcmp(p, "OLYMPUS\0", 8) == 0 && count > 10) {
    if (version) *version = p[10];
    return 12;
  }
  return -1;
}

int32_t VekZTiffExifOlympus::JudgeMakerNoteHeader(const void* bytes, int32_t count) {
  uint8_t version = 0;
  const int32_t length = JudgeMakerNoteHeaderStatic(bytes, count, &version);
  // A refused header changes neither the version nor the form.
  if (length < 0) return -1;
  m_MakerNoteVersion = version;
  // The header length identifies the form: 12 bytes is form 1, 8 bytes form 0. The form then
  // decides where offsets count from and which IFD holds the white balance and the output size.
  m_HeaderForm = length == 12 ? 1 : 0;
  return length;
}

int16_t VekZTiffExifOlympus::MakeMakerNoteHeader(void* out) const {
  if (!out) return -1;
  // The short header is built whatever form was read, with the version at byte 6, where
  // JudgeMakerNoteHeaderStatic looks for it. The output needs room for 8 bytes.
  const uint8_t header[8] = {'O', 'L', 'Y', 'M', 'P', 0, m_MakerNoteVersion, 0};
  std::memcpy(out, header, sizeof header);
  return 0;
}

int32_t VekZTiffExifOlympus::GetMakerNoteDefineOrigin(int32_t headerOffset, int32_t valueOffset) const {
  // In the long form offsets count from the start of the maker note, otherwise from the TIFF
  // header. With the header at 12 and the note at 1000, form 1 gives 1012 and form 0 gives 12.
  if (m_HeaderForm != 1) return headerOffset;
  // Added in 64 bits so that a large offset from the file cannot overflow. A sum outside the
  // 32-bit range falls back to the TIFF header's offset.
  const int64_t origin = int64_t{headerOffset} + valueOffset;
  return origin > INT32_MAX || origin < 0 ? headerOffset : static_cast<int32_t>(origin);
}

int16_t VekZTiffExifOlympus::SetMakerNoteTagDumpStringTbl(const _TAG_STRING_TBL* table) {
  // Null brings back the built-in names, so the pointer is not left null.
  m_pMakerNoteTagDumpStringTbl = table ? table : s_TagStringTbl;
  return 0;
}

const VekZTiffExifTypeDefine::_TAG_STRING_TBL* VekZTiffExifOlympus::GetMakerNoteTagDumpStringTbl() const {
  return m_pMakerNoteTagDumpStringTbl;
}

// ---- reading ----

void VekZTiffExifOlympus::ReadSubIFD(VekZStorage* storage, uint16_t number, VekZTiffExifIFD* ifd) {
  // Nothing is reported from here: when the tag is missing, or its position is out of range or
  // cannot be reached, the method returns and the IFD stays empty as Read has cleared it.
  VekZTiffExifTag tag;
  if (SearchMakerNoteTag(&tag, number) != 0) return;
  // This position, the place of the tag's own value, serves for the short form and for long-form
  // tags that carry the IFD as their value.
  int64_t position = int64_t{GetTiffHeaderOffset()} + tag.GetValueOffset();
  if (m_HeaderForm == 1) {
    VekZBuffer<uint32_t> values;
    if ((tag.GetFieldType() == FT_LONG || tag.GetFieldType() == FT_IFD) && tag.GetLONG(&values) == 0 &&
        values.GetCount() >= 1)
      position = int64_t{m_MakerNoteDefineOrigin} + values[0];
  }
  if (position < 0 || position > UINT32_MAX) return;
  if (SeekStorageAt(storage, 0, static_cast<uint64_t>(position)) != 0) return;
  // The offsets inside the sub-IFD count from the same origin as those of the maker note, not from
  // the sub-IFD's own position.
  const int32_t origin = m_HeaderForm == 1 ? m_MakerNoteDefineOrigin : GetTiffHeaderOffset();
  // The status is dropped on purpose of the surrounding flow: a damaged sub-IFD leaves its getters
  // without values but does not fail the whole read.
  ifd->Read(storage, IsMakerNoteIndeanBig(), origin, 1, 0, 1);
}

int16_t VekZTiffExifOlympus::Read(VekZStorage* storage) {
  // Cleared before anything can fail, so that a second Read on the same object does not show
  // sub-IFDs of the previous file.
  m_ApplicationModeIFD.DeleteTagAll();
  m_CameramodeIFD.DeleteTagAll();
  m_HardwareIFD.DeleteTagAll();
  m_ImageProcessorIFD.DeleteTagAll();
  // The shared read must come first, since the tone mode, the colour matrix and the sub-IFD
  // pointers below are taken from the maker note it loads.
  const int16_t status = VekZTiffExifWithMakerNote::Read(storage);
  // Without a recognised Olympus header the read fails, even if the shared part succeeded.
  if (m_HeaderForm == -1) return -1;
  if (status != 0) return status;

  // GetToneMode puts 1 here when the maker note has no tone tag, so its status needs no check.
  int16_t mode = 1;
  GetToneMode(&mode);
  const OlympusToneCurve& curve = OlympusToneCurves()[mode > 2 || mode < 0 ? 2 : size_t(mode)];
  std::array<_VEKZVECTOR2, kToneEntries> points;
  // The profile wants both axes from 0 to 1: entry 1023 maps to 1.0 and a curve value of 65535 to
  // 1.0.
  for (int32_t i = 0; i < kToneEntries; ++i) points[size_t(i)] = {i / 1023.0, curve[size_t(i)] / 65535.0};
  VekZCnvPolyLine tone;
  // The profile's tone is replaced only when the polyline accepts the points.
  if (tone.SetPoint(points.data(), kToneEntries, 0) == 0) m_Profile.SetTone(&tone);
  _VEKZMATRIX3 matrix;
  // The matrix is filled in even without a tag, with the identity, so the profile gets a usable
  // one in either case.
  GetColorMatrix(&matrix);
  m_Profile.SetFrontAfterMatrix(nullptr, &matrix);

  ReadSubIFD(storage, kOlyAppModeIFD, &m_ApplicationModeIFD);
  ReadSubIFD(storage, kOlyCameramodeIFD, &m_CameramodeIFD);
  ReadSubIFD(storage, kOlyHardwareIFD, &m_HardwareIFD);
  ReadSubIFD(storage, kOlyImageProcessorIFD, &m_ImageProcessorIFD);
  return 0;
}

// ---- getters ----

int16_t VekZTiffExifOlympus::GetThumbnail(VekZBuffer<uint8_t>* out) const {
  if (!out) return -1;
  VekZTiffExifTag tag;
  int16_t status = SearchMakerNoteTag(&tag, kOlyThumbnail);
  if (status != 0) return status;
  return tag.GetUNDEFINED(out);
}

int16_t VekZTiffExifOlympus::GetSpecialFunction(int32_t* a, int32_t* b, int32_t* c) const {
  VekZTiffExifTag tag;
  VekZBuffer<uint32_t> values;
  // Three values are required together; with fewer, none of the outputs is written. An output the
  // caller does not want may be null.
  if (SearchMakerNoteTag(&tag, kOlySpecialFunction) != 0 || tag.GetLONG(&values) != 0 || values.GetCount() < 3)
    return -1;
  if (a) *a = static_cast<int32_t>(values[0]);
  if (b) *b = static_cast<int32_t>(values[1]);
  if (c) *c = static_cast<int32_t>(values[2]);
  return 0;
}

namespace {
int16_t OlympusFirstShort(const VekZTiffExifWithMakerNote& e, uint16_t number, int16_t* out) {
  VekZTiffExifTag tag;
  VekZBuffer<uint16_t> values;
  if (e.SearchMakerNoteTag(&tag, number) != 0 || tag.GetSHORT(&values) != 0 || values.GetCount() < 1) return -1;
  // The unsigned 16 bits are taken as signed, so a stored 65535 comes out as -1. A null output
  // turns the call into a test for the tag's presence.
  if (out) *out = static_cast<int16_t>(values[0]);
  return 0;
}
}  // namespace

int16_t VekZTiffExifOlympus::GetMacroMode(int16_t* out) const { return OlympusFirstShort(*this, kOlyMacroMode, out); }
int16_t VekZTiffExifOlympus::GetFocus_Mode(int16_t* out) const { return OlympusFirstShort(*this, kOlyFocusMode, out); }

int16_t VekZTiffExifOlympus::GetAngleOfView(uint32_t* numerator, uint32_t* denominator) const {
  VekZTiffExifTag tag;
  VekZBuffer<VekZTiffExifRational> values;
  if (SearchMakerNoteTag(&tag, kOlyAngleOfView) != 0 || tag.GetRATIONAL(&values) != 0 || values.GetCount() < 1)
    return -1;
  // Passed on as stored, without dividing, so the caller has to check the denominator for 0 before
  // using it.
  if (numerator) *numerator = values[0].numerator;
  if (denominator) *denominator = values[0].denominator;
  return 0;
}

int16_t VekZTiffExifOlympus::GetCameraID(VekZString* out) const {
  if (!out) return -1;
  VekZTiffExifTag tag;
  VekZBuffer<uint8_t> bytes;
  if (SearchMakerNoteTag(&tag, kOlyCameraID) != 0 || tag.GetUNDEFINED(&bytes) != 0 || bytes.GetCount() < 1 ||
      !bytes.GetPtr())
    return -1;
  const char* p = reinterpret_cast<const char*>(bytes.GetPtr());
  const size_t n = static_cast<size_t>(bytes.GetCount());
  // The tag's bytes need not end in a zero, so the search is bounded by their count: the text ends
  // at the first zero or, without one, after the last byte.
  const void* zero = std::memchr(p, 0, n);
  *out = std::string(p, zero ? static_cast<const char*>(zero) - p : n).c_str();
  return 0;
}

int16_t VekZTiffExifOlympus::GetWhiteBalance(double* red, double* blue) const {
  if (!red || !blue) return -1;
  int16_t result = -1;
  if (m_HeaderForm == 0) {
    // The gains are collected here first, so the caller's values are not touched until both tags
    // have been read.
    double gains[2] = {};
    result = 0;
    const uint16_t tags[2] = {kOlyWBR, kOlyWBB};
    for (int i = 0; i < 2 && result == 0; ++i) {
      VekZTiffExifTag tag;
      VekZBuffer<uint16_t> values;
      if (SearchMakerNoteTag(&tag, tags[i]) != 0 || tag.GetSHORT(&values) != 0 || values.GetCount() < 2)
        result = -1;
      else
        gains[i] = (values[0] / 256.0) * (values[1] / 64.0);
    }
    if (result == 0) {
      *red = gains[0];
      *blue = gains[1];
    }
  } else if (m_HeaderForm == 1) {
    // The long form keeps the camera's gain pair in the ImageProcessor IFD, in 1/256 and without a
    // second factor.
    result = GetCameraGain(red, blue);
  }
  // On failure both gains are neutral, so a caller that ignores the status still develops with
  // defined values.
  if (result != 0) *red = *blue = 1.0;
  return result;
}

int16_t VekZTiffExifOlympus::GetColorMatrix(_VEKZMATRIX3* out) const {
  if (!out) return -1;
  VekZTiffExifTag tag;
  VekZBuffer<uint16_t> values;
  if (SearchMakerNoteTag(&tag, kOlyColorMatrix) == 0 && tag.GetSHORT(&values) == 0 && values.GetCount() >= 9) {
    double m[9];
    // The values are signed with 8 fractional bits: 0x0180 gives 1.5 and 0xFF00, read as -256,
    // gives -1.0. The cast to int16_t is what keeps the negative coefficients.
    for (int i = 0; i < 9; ++i) m[i] = static_cast<int16_t>(values[i]) / 256.0;
    // The stored order is reversed and transposed: element c of v[r] is m[8 - r - 3c], so v[1]'s
    // last element is m[1]. This swaps first and last channel on both sides of the matrix.
    out->v[0] = {m[8], m[5], m[2]};
    out->v[1] = {m[7], m[4], m[1]};
    out->v[2] = {m[6], m[3], m[0]};
  } else {
    out->v[0] = {1, 0, 0};
    out->v[1] = {0, 1, 0};
    out->v[2] = {0, 0, 1};
  }
  return 0;
}

int16_t VekZTiffExifOlympus::GetOBCorrect(int16_t* out4) const {
  if (!out4) return -1;
  VekZTiffExifTag tag;
  VekZBuffer<uint16_t> values;
  // The maker note's own tag wins over the table in the ImageProcessor IFD. It may hold more than
  // four values, while the fallback must hold exactly four.
  if (SearchMakerNoteTag(&tag, kOlyOBCorrect) == 0 && tag.GetSHORT(&values) == 0 && values.GetCount() >= 4) {
    for (int i = 0; i < 4; ++i) out4[i] = static_cast<int16_t>(values[i]);
    return 0;
  }
  if (m_ImageProcessorIFD.SearchTag(&tag, kOlyOpticalBlack, nullptr) == 0 && tag.GetSHORT(&values) == 0 &&
      values.GetCount() == 4) {
    for (int i = 0; i < 4; ++i) out4[i] = static_cast<int16_t>(values[i]);
    return 0;
  }
  // Zeros mean no correction, and the result is still 0, so a caller cannot tell a missing tag
  // from stored zeros.
  for (int i = 0; i < 4; ++i) out4[i] = 0;
  return 0;
}

int16_t VekZTiffExifOlympus::GetToneMode(int16_t* out) const {
  if (!out) return -1;
  // Mode 1 is the default for a missing tag. A stored value is passed on without a range check, so
  // users of the mode have to limit it before indexing.
  if (OlympusFirstShort(*this, kOlyToneMode, out) != 0) *out = 1;
  return 0;
}

const uint16_t* VekZTiffExifOlympus::GetToneTbl(int32_t* count, int32_t* maximum, int32_t mode) const {
  if (count) *count = kToneEntries;
  if (maximum) *maximum = 65535;
  // The pointer leads into the shared tables: the caller must not free it, and it outlives this
  // object. A mode outside 0 to 2 gets curve 1.
  return OlympusToneCurves()[mode >= 0 && mode <= 2 ? size_t(mode) : 1].data();
}

int16_t VekZTiffExifOlympus::GetDistortion(_VEKZVECTOR2* first, int32_t* firstCount, _VEKZVECTOR2* second,
                                           int32_t* secondCount) const {
  VekZTiffExifTag tag;
  VekZBuffer<int16_t> d;
  const bool found =
      SearchMakerNoteTag(&tag, kOlyDistortion) == 0 && tag.GetSSHORT(&d) == 0 && d.GetCount() == 6 && d.GetPtr();
  // A missing or malformed tag is reported through counts of 0, not through the result, which is 0
  // either way. Callers have to look at the counts before using the points.
  if (firstCount) *firstCount = found ? 3 : 0;
  if (secondCount) *secondCount = found ? 3 : 0;
  if (!found) return 0;
  // The six values form two lists of three, which share these positions. A stored 150 becomes
  // 0.015. Arrays that are given need room for three points.
  const double at[3] = {0.6, 0.9, 1.0};
  for (int i = 0; i < 3; ++i) {
    if (first) first[i] = {at[i], d[i] / 10000.0};
    if (second) second[i] = {at[i], d[i + 3] / 10000.0};
  }
  return 0;
}

int16_t VekZTiffExifOlympus::GetDistortion(VekZCnvPolyLine* out) const {
  if (!out) return -1;
  _VEKZVECTOR2 first[3], second[3];
  int32_t firstCount = 0, secondCount = 0;
  const int16_t status = GetDistortion(first, &firstCount, second, &secondCount);
  if (status != 0) return status;
  int16_t macro = 0;
  // The first list serves macro shots. A missing macro tag counts as macro off and selects the
  // second list.
  const bool useFirst = GetMacroMode(&macro) == 0 && macro != 0;
  // Without a distortion tag the count is 0, and the result is whatever SetPoint answers to that.
  return out->SetPoint(useFirst ? first : second, useFirst ? firstCount : secondCount, 0);
}

int32_t VekZTiffExifOlympus::GetOutputImageWidth() const {
  // The form decides where the size is looked up, and there is no fallback from one IFD to the
  // other. The height below follows the same rule.
  if (m_HeaderForm == 0) return OlympusIntegerOf(m_MakerNoteIFD, kOlyOutputWidth);
  if (m_HeaderForm == 1) return OlympusIntegerOf(m_ImageProcessorIFD, kOlyValidWidth);
  return -1;
}

int32_t VekZTiffExifOlympus::GetOutputImageHeight() const {
  if (m_HeaderForm == 0) return OlympusIntegerOf(m_MakerNoteIFD, kOlyOutputHeight);
  if (m_HeaderForm == 1) return OlympusIntegerOf(m_ImageProcessorIFD, kOlyValidHeight);
  return -1;
}

int32_t VekZTiffExifOlympus::GetNumOfField() const { return OlympusIntegerOf(m_MakerNoteIFD, kOlyNumOfField); }

int32_t VekZTiffExifOlympus::GetValidBitsPerPixel() const {
  // The search without an output only asks whether the tag exists. If it does, its answer is
  // final: an unreadable value gives -1 and the ImageProcessor IFD is not tried.
  if (m_MakerNoteIFD.SearchTag(nullptr, kOlyValidBits, nullptr) == 0)
    return OlympusIntegerOf(m_MakerNoteIFD, kOlyValidBits);
  return OlympusIntegerOf(m_ImageProcessorIFD, kOlyBitsPerPixel);
}

int32_t VekZTiffExifOlympus::GetScreennailJpegOffset() const {
  // The offset is returned as stored; no origin has been added to it.
  return OlympusIntegerOf(m_CameramodeIFD, kOlyScreennailOffset);
}
int32_t VekZTiffExifOlympus::GetOutputImageOffsetX() const { return OlympusIntegerOf(m_ImageProcessorIFD, kOlyStartX); }
int32_t VekZTiffExifOlympus::GetOutputImageOffsetY() const { return OlympusIntegerOf(m_ImageProcessorIFD, kOlyStartY); }

int16_t VekZTiffExifOlympus::GetDigitalGain(double* out) const {
  if (!out) return -1;
  if (m_ImageProcessorIFD.SearchTag(nullptr, kOlyGainBase, nullptr) != 0) return -1;
  int32_t v = 0;
  // The tag is known to exist at this point, so a failure here concerns its value, and its status
  // is passed up. A stored 256 means a gain of 1.0.
  const int16_t status = m_ImageProcessorIFD.SearchSingleValue(&v, kOlyGainBase);
  if (status != 0) return status;
  *out = v / 256.0;
  return 0;
}

int16_t VekZTiffExifOlympus::ImageProcessorGain(uint16_t number, double* red, double* blue) const {
  // The named gain getters below differ only in the tag they pass, so the rules for counts and
  // null outputs in OlympusGainPair hold for them too.
  return OlympusGainPair(m_ImageProcessorIFD, number, red, blue);
}
int16_t VekZTiffExifOlympus::GetCameraGain(double* red, double* blue) const {
  return ImageProcessorGain(kOlyWBCamera, red, blue);
}
int16_t VekZTiffExifOlympus::Get3000KGain(double* red, double* blue) const {
  return ImageProcessorGain(kOlyWB3000K, red, blue);
}
int16_t VekZTiffExifOlympus::Get5300KGain(double* red, double* blue) const {
  return ImageProcessorGain(kOlyWB5300K, red, blue);
}
int16_t VekZTiffExifOlympus::Get6000KGain(double* red, double* blue) const {
  return ImageProcessorGain(kOlyWB6000K, red, blue);
}
int16_t VekZTiffExifOlympus::Get7300KGain(double* red, double* blue) const {
  return ImageProcessorGain(kOlyWB7300K, red, blue);
}

int16_t VekZTiffExifOlympus::GetLensName(VekZString* out, const VekZTiffExifIFD& hardware) {
  if (!out) return -1;
  int32_t wide = 0, tele = 0;
  // Both focal lengths are required for a name, whereas a missing aperture is replaced below.
  if (hardware.SearchSingleValue(&wide, kOlyWideFocal) != 0 || hardware.SearchSingleValue(&tele, kOlyTeleFocal) != 0)
    return -1;
  // Apertures are stored as APEX values in 1/256: 512 is APEX 2.0, which is F2. A lens without the
  // tag is named as F2.8.
  auto fnumber = [&](uint16_t number) {
    int32_t apex = 0;
    if (hardware.SearchSingleValue(&apex, number) != 0) return 2.8;
    return VekZTiffExif::Cnv_APEX2FNumber(apex / 256.0);
  };
  return VekZTiffExif::GetLensName(out, wide, tele, fnumber(kOlyWideAperture), fnumber(kOlyTeleAperture));
}

int16_t VekZTiffExifOlympus::GetLensName(VekZString* out) const { return GetLensName(out, m_HardwareIFD); }

int16_t VekZTiffExifOlympus::GetCameraTYPE(VekZString* out) const {
  if (!out) return -1;
  VekZTiffExifTag tag;
  // The tag decides when it exists, even if its text cannot be read. The model names below are
  // tried only in its absence.
  if (SearchMakerNoteTag(&tag, kOlyCameraType) == 0) return tag.GetASCII(out);
  if (m_HeaderForm != 1) return -1;
  VekZString model;
  if (GetModel(&model, 0) != 0) return -1;
  // The comparison is exact, and the padding spaces are part of the model text, so a new model has
  // to be entered with its padding.
  if (std::strcmp(model, "E-410           ") == 0) {
    *out = "TYPE#1_E410";
    return 0;
  }
  if (std::strcmp(model, "E-510           ") == 0) {
    *out = "TYPE#1_E510";
    return 0;
  }
  // Tells a long-form file with a model that has no entry here (-2) from one whose type could not
  // be looked up (-1).
  return -2;
}

int32_t VekZTiffExifOlympus::GetColorSpace4Develop() const {
  int32_t value = 0;
  if (SearchExifSingleValue(&value, 0, kOlyExifColorSpace) != 0) return -1;
  // Exif ColorSpace 1 is sRGB and 0xFFFF is uncalibrated, which is taken as 2 here. Other values
  // count as unknown.
  return value == 1 ? 1 : value == 0xFFFF ? 2 : -1;
}

// ---- dump ----

int16_t VekZTiffExifOlympus::Dump(DumpPutsFunc func, void* context) const {
  // The shared part is printed first, and if it fails the sub-IFDs are left out.
  const int16_t status = VekZTiffExifWithMakerNote::Dump(func, context);
  if (status != 0) return status;
  // Each heading is used as a format string and must contain exactly one %d, which receives the
  // tag count. An empty IFD still gets its heading.
  const struct {
    const char* heading;
    const VekZTiffExifIFD* ifd;
    const _TAG_STRING_TBL* names;
  } parts[] = {
      {"AppricationMode IFD (Tag Count = %d)\n", &m_ApplicationModeIFD, s_AppModeTagStringTbl},
      {"CameraMode IFD (Tag Count = %d)\n", &m_CameramodeIFD, s_CameraModeTagStringTbl},
      {"Hardware IFD (Tag Count = %d)\n", &m_HardwareIFD, s_HardwareTagStringTbl},
      {"ImageProcessor IFD (Tag Count = %d)\n", &m_ImageProcessorIFD, s_ImageProcessorTagStringTbl},
  };
  VekZString line;
  for (const auto& part : parts) {
    line.Format(part.heading, part.ifd->GetTagCount());
    DumpPuts(line, func, context);
    for (int32_t i = 0; i < part.ifd->GetTagCount(); ++i) {
      part.ifd->GetConstTagPtr(i)->FormatStr(&line, part.names);
      DumpPuts(line, func, context);
    }
  }
  return status;
}

// ---- checks ----

int16_t VekZTiffExifOlympus::PreCheckORF(const VekZBuffer<uint8_t>& bytes) {
  const uint8_t* p = bytes.GetPtr();
  // The 512 bytes are what makes the text search below stay inside the buffer.
  if (!p || bytes.GetCount() < 512) return -1;
  // These two signatures are enough by themselves. "IIRS" is accepted only together with the
  // camera text.
  if (std::memcmp(p, "IIRO", 4) == 0 || std::memcmp(p, "MMOR", 4) == 0) return 0;
  if (std::memcmp(p, "IIRS", 4) != 0) return -1;
  // The last comparison starts at 489 and ends before byte 511, within the 512 bytes checked
  // above.
  for (int32_t at = 2; at <= 489; ++at)
    if (std::memcmp(p + at, "OLYMPUS DIGITAL CAMERA", 22) == 0) return 0;
  return -1;
}

int16_t VekZTiffExifOlympus::IsValidORF(VekZStorage* storage, int32_t* validLength) {
  if (!storage) return -1;
  // The container may start anywhere in the storage. Strip offsets count from this position, so it
  // is taken before Read moves the marker.
  const int32_t p = storage->GetMarker();
  // The check loads the file into this object and so replaces what it held before.
  int16_t status = Read(storage);
  if (status != 0) return status;
  VekZString text;
  if ((status = GetMake(&text, 0)) != 0) return status;
  if (strncasecmp(text, "OLYMPUS", 6) != 0) return -1;
  VekZTiffExifTag tag;
  // Tag 270 is ImageDescription, which has to start with the camera text; case is ignored.
  if ((status = SearchTag(&tag, 0, 270, nullptr)) != 0) return status;
  if (tag.GetASCII(&text) != 0 || strncasecmp(text, "OLYMPUS DIGITAL CAMERA", 22) != 0) return -1;
  // The short form has to name a camera type. In the long form the tag may be missing, so it is
  // not asked for.
  if (m_HeaderForm != 1 && GetCameraTYPE(&text) != 0) return -1;
  VekZBuffer<uint32_t> offsets, counts;
  if ((status = GetStripOffsets(&offsets, 0)) != 0) return status;
  VekZTiffExifIFD ifd0;
  if ((status = GetIFD(&ifd0, 0)) != 0) return status;
  // Offsets and byte counts are used in pairs, so the two lists must be equally long and not
  // empty.
  if (ifd0.GetStripOffsets(&offsets) != 0 || ifd0.GetStripByteCounts(&counts) != 0 ||
      offsets.GetCount() != counts.GetCount() || offsets.GetCount() < 1)
    return -1;
  const int64_t n = offsets.GetCount();
  const int64_t first = offsets[0];
  // The end of the last strip in the list is taken as the end of the data. The sum is made in 64
  // bits, as both parts are 32-bit values from the file.
  int64_t end = int64_t{offsets[n - 1]} + counts[n - 1];
  const int32_t bits = GetBitsPerSample(0);
  // Images stored as two fields can reach beyond the last strip's stated end, so the end is
  // estimated again. Either estimate may only move it further out.
  if (n >= 2 && (bits == 12 || bits == 16) && GetNumOfField() == 2) {
    if (n % 2 == 1) {
      // The data length is rounded up to a multiple of 4096. With the first strip at 1000 and an
      // end of 11000, the length 10000 becomes 12288 and the end 13288.
      const int64_t rounded = first + (end - first + 4095) / 4096 * 4096;
      if (rounded > end) end = rounded;
    } else {
      // Strip n/2 begins the second half, which is assumed to be as long as the first. With strips
      // starting at 1000 and, for the second half, at 6000, the end becomes 11000.
      const int64_t half = 2 * int64_t{offsets[n / 2]} - first;
      if (half > end) end = half;
    }
  }
  if (end <= 0) end = 0;
  // The length and the position of the last byte must fit the 32-bit signed values used for
  // storage positions and for the result.
  if (int64_t{p} + end > INT32_MAX) return -1;
  uint8_t byte = 0;
  if ((status = SeekStorageAt(storage, static_cast<uint32_t>(p), static_cast<uint64_t>(end - 1))) != 0) return status;
  // Reading the last byte shows that the file reaches that far, so a truncated file is refused
  // without loading the image data.
  if ((status = ReadStorage(storage, &byte, 1)) != 0) return status;
  // The length counts from the container's start, not from the start of the storage.
  if (validLength) *validLength = static_cast<int32_t>(end);
  return 0;
}

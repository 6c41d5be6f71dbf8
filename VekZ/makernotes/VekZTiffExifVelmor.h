// The camera maker's container: VRW raw files (a big-endian TIFF carrying the raw frame, a
// preview JPEG and the "RXQ" maker note), the maker's JPEG files and, through Dup, the DNG
// files its cameras write.
//
// The maker note is "RXQ", NUL, "MM" or "II", then one IFD whose value offsets count from
// the TIFF header of the enclosing block. It is read in the enclosing block's byte order;
// multi-byte values inside UNDEFINED tags are big-endian whatever that order, except the two
// pixel-defect lists, which follow the container.
//
// Getters read the maker-note IFD only and never change the object. A missing tag, another
// TIFF type or a value shorter than its layout gives the getter's failure or neutral result;
// counts and lengths taken from tags are checked in 64 bits against the tag's value before
// anything is read or allocated. Statuses: 0 success, -1 failure unless said otherwise.
// Outputs are written only on success unless a neutral value is named.
//
// No lock: one thread uses an object at a time. The two static body flags are set once at
// start-up, before any file is read.
#pragma once

#include <atomic>
#include <cstdint>

#include "VekZBuffer.h"
#include "VekZMatrix3.h"
#include "VekZTiffExifWithMakerNote.h"
#include "VekZTypes.h"
#include "VekZVector2.h"
#include "VekZVector3.h"

class VekZPixelDefects;
class VekZString;
class VekZTiffExifDNG;
class VekZWBCalc;

class VekZTiffExifVelmor : public VekZTiffExifWithMakerNote {
 public:
  // Body model number from maker-note tag 0x0005 (the model ID rounded down to a multiple
  // of 10): -1 no model information, 0 an unknown body.
  enum _VRW_KB_MODEL_NUMBER : int32_t {
    VRW_KB_NONE = -1,
    VRW_KB_UNKNOWN = 0,
    VRW_KB_ZB513 = 1,
    VRW_KB_MODEL2 = 2,
    VRW_KB_MODEL3 = 3,
    VRW_KB_MODEL4 = 4,
    VRW_KB_MODEL5 = 5,
    VRW_KB_MODEL6 = 6,
    VRW_KB_ZB617 = 7,
    VRW_KB_ZB638 = 8,
    VRW_KB_ZB641 = 9,
  };

  // The camera's setting codes, passed on exactly as stored; -1: not recorded.
  enum _VRW_IMAGE_QUALITY : int32_t { VRW_IMAGE_QUALITY_NONE = -1 };
  enum _VRW_STROBE_SETTING : int32_t { VRW_STROBE_SETTING_NONE = -1 };
  enum _VRW_AF_SETTING : int32_t { VRW_AF_SETTING_NONE = -1 };
  enum _VRW_USERSET_LIGHT : int32_t { VRW_USERSET_LIGHT_NONE = -1 };
  enum _VRW_SATURATION : int32_t { VRW_SATURATION_NONE = -1 };
  enum _VRW_CONTRAST : int32_t { VRW_CONTRAST_NONE = -1 };
  enum _VRW_SHARPNESS : int32_t { VRW_SHARPNESS_NONE = -1 };
  enum _VRW_HUE : int32_t { VRW_HUE_NONE = -1 };
  enum _VRW_TUNE_COLOR : int32_t { VRW_TUNE_COLOR_NONE = -1 };
  enum _VRW_FILTER_EFFECT : int32_t { VRW_FILTER_EFFECT_NONE = -1 };
  enum _VRW_EXPOSURESET_MODE : int32_t { VRW_EXPOSURESET_MODE_NONE = -1 };
  enum _VRW_EXPOSURESET_PROG : int32_t { VRW_EXPOSURESET_PROG_NONE = -1 };
  enum _VRW_EXPOSURESET_STEP : int32_t { VRW_EXPOSURESET_STEP_NONE = -1 };
  enum _VRW_DRIVESET_CONTINUOUS : int32_t { VRW_DRIVESET_CONTINUOUS_NONE = -1 };
  enum _VRW_DRIVESET_TIMER : int32_t { VRW_DRIVESET_TIMER_NONE = -1 };
  enum _VRW_DRIVESET_REMOTE : int32_t { VRW_DRIVESET_REMOTE_NONE = -1 };
  enum _VRW_DRIVESET_MULTI : int32_t { VRW_DRIVESET_MULTI_NONE = -1 };
  enum _VRW_ENBRACKET_TYPE : int32_t { VRW_ENBRACKET_TYPE_NONE = -1 };
  enum _VRW_SOFTWAREIMAGEQUALITYMODE_NO : int32_t { VRW_SOFTWAREIMAGEQUALITYMODE_NONE = -1 };
  enum _VRW_DRANGE_EXPANSION : int32_t { VRW_DRANGE_EXPANSION_NONE = -1 };
  enum _VRW_SUPER_SHARPNESS : int32_t { VRW_SUPER_SHARPNESS_NONE = -1 };
  enum _VRW_HIGHSENS_NR : int32_t { VRW_HIGHSENS_NR_NONE = -1 };
  enum _VRW_COMPLETION_PORTRAIT : int32_t { VRW_COMPLETION_PORTRAIT_NONE = -1 };
  enum _VRW_35MM_LENS_KIND : int32_t { VRW_35MM_LENS_KIND_NONE = 0 };
  typedef int16_t _VRW_MODEPRM_NO;

  // Tag 0x0000: its first four bytes in stored order.
  struct _VRW_MAKERNOTE_VER {
    uint8_t ver[4];
  };

  // White-balance fine adjustment (tag 0x0222): four pairs of per-step factors and the
  // steps the user moved on each axis.
  struct _VRW_WB_ADJUSTMENT {
    double factors[8];
    int8_t step1;
    int8_t step2;
  };

  // The camera's colour-temperature gain table (tag 0x0221); the getter (re)allocates the
  // three buffers, owned by the record.
  struct _VRW_COLORTEMP_GAINTABLE {
    int16_t count = 0;
    double refKelvin = 0;
    double refTint = 0;
    double refGainR = 0;
    double refGainB = 0;
    VekZBuffer<double> kelvins;
    VekZBuffer<double> tints;
    VekZBuffer<_VEKZVECTOR2> gains;  // (red, blue)
  };

  // One row of the mode-parameter table (tag 0x021A).
  struct _VRW_MODEPRM_SET {
    _VRW_MODEPRM_NO modeNo;
    int16_t value1;
    int16_t value2;
    int16_t value3;
    int16_t colorMatrixNo;  // index into the colour-matrix list (tag 0x021B)
    int16_t value129;
    int16_t value4;
    int16_t value5;
    int16_t value6;
  };

  // Decoding table of compressed raw data (tag 0x0220), 16-bit values in host order.
  struct _VRW_RAW_COMPTABLE {
    uint16_t version;       // only 1 is accepted
    uint16_t initialValue;  // the predictor of the first samples (signed)
    uint16_t reserved1;
    uint16_t reserved4[4];
    uint16_t code[13];    // one code word per symbol 0 .. 12, left-aligned in 12 bits
    uint8_t length[13];   // code lengths in bits (low 4 bits)
  };

  // The fixed starting mask of the scrambled tone tables (tag 0x0404).
  static constexpr uint32_t kCompressToneMask = 0x7E1D3A95u;
  // The largest scrambled tone table, in 32-bit words.
  static constexpr int32_t kCompressToneMaxWords = 1024;

  static uint8_t m_bValidZB638;
  static uint8_t m_bValidZB641;
  static const _TAG_STRING_TBL s_TagStringTbl[];

  VekZTiffExifVelmor();
  VekZTiffExifVelmor(const VekZTiffExifVelmor& other);
  ~VekZTiffExifVelmor() override;

  // --- object services ---
  VekZTiffExif* Dup() const override;
  int32_t GetObjectType() const override { return OBJTYPE_VELMOR; }
  // The shared read, then the tone table (tag 0x0402) as the profile's tone curve with
  // gamma 1, and the user-selected colour matrix as its after-matrix. Only the shared
  // read's failure is returned.
  int16_t Read(VekZStorage* storage) override;
  // The lens of tag 0x003F named from the lens table (GetLensName below).
  int16_t GetLensName(VekZString* out) const override;
  // 1 for tag 0x0037 = 0, 2 for 1; otherwise the container's own judgement.
  int32_t JudgeColorSpace() const override;
  int32_t GetColorSpace4Develop() const override { return JudgeColorSpace(); }
  // 6 for "RXQ", NUL and at least 6 bytes; else -1.
  int32_t JudgeMakerNoteHeader(const void* bytes, int32_t count) override;
  int32_t GetMakerNoteHeaderBytes() const override { return 6; }
  // "RXQ", NUL, "MM" (big-endian container) or "II".
  int16_t MakeMakerNoteHeader(void* out) const override;
  // With a screennail: header, IFD (offsets from the TIFF header of the written file) and
  // the JPEG behind it, tags 0x0002, 0x0003, 0x003E and 0x0004 put in place; without one
  // those tags are removed and the shared writer builds header and IFD.
  int16_t MakeMakerNote(VekZBuffer<uint8_t>* out, int32_t origin) override;
  // Null restores s_TagStringTbl. 0.
  int16_t SetMakerNoteTagDumpStringTbl(const _TAG_STRING_TBL* table) override;
  const _TAG_STRING_TBL* GetMakerNoteTagDumpStringTbl() const override;

  using VekZTiffExifWithMakerNote::operator=;
  using VekZTiffExif::DupForJPEG;
  using VekZTiffExif::DupForTIFF;
  virtual VekZTiffExifVelmor& operator=(const VekZTiffExifVelmor& other);
  // The container's TIFF derivation with the DNG tags removed, tag 0x0037 set to the output
  // colour space, no ICC profile, and strips of height rows laid right after the metadata.
  // Null when the derivation fails. The caller owns the result.
  virtual VekZTiffExif* DupForTIFF(int32_t width, int32_t height, int32_t bitsPerSample, int32_t samplesPerPixel,
                                   const _VEKZPIXEL64* minSample, const _VEKZPIXEL64* maxSample, int32_t xResolution,
                                   int32_t yResolution, int32_t thumbWidth, int32_t thumbHeight,
                                   const VekZBuffer<uint8_t>* thumbnail, uint8_t thumbIsJpeg, uint8_t withExif,
                                   uint8_t adobeRGB, int32_t exifVersion) const;
  // The container's JPEG derivation with tag 0x0037 set to the output colour space.
  virtual VekZTiffExif* DupForJPEG(int32_t width, int32_t height, int32_t xResolution, int32_t yResolution,
                                   int32_t thumbWidth, int32_t thumbHeight, const VekZBuffer<uint8_t>* thumbnail,
                                   uint8_t thumbIsJpeg, uint8_t withExif, uint8_t adobeRGB, uint16_t ycbcrPositioning,
                                   int32_t exifVersion) const;
  // Reads the storage (standing at the file's start) and checks that it is a whole VRW
  // file: maker's Make, raw-area tags, strips, IFD 2. On 0 the valid length is the end of
  // the preview JPEG of IFD 2, or, without a whole preview, the container's valid length;
  // the byte before that end must be readable. The first failing step's status.
  virtual int16_t IsValidVRW(VekZStorage* storage, int32_t* validLength);

  // --- identification ---
  // 0 for the first 512 bytes (or more) of a VRW file: "MM" and the maker's name at a
  // position from 2 to 493.
  static int16_t PreCheckVRW(const VekZBuffer<uint8_t>& bytes);
  static int32_t JudgeMakerNoteHeaderStatic(const void* bytes, int32_t count);
  static bool IsTargetModel(_VRW_KB_MODEL_NUMBER model);
  static bool IsTargetModelAfterZB513(_VRW_KB_MODEL_NUMBER model);
  static bool IsTargetModelAfterZB638(_VRW_KB_MODEL_NUMBER model);
  static void SetValidZB638(uint8_t flag) { m_bValidZB638 = flag; }
  static void SetValidZB641(uint8_t flag) { m_bValidZB641 = flag; }
  // The model ID of tag 0x0005 (LONG).
  int16_t GetKBModelNumberReal(uint32_t* out) const;
  // The body model number (-1 without model tag); always 0.
  int16_t GetKBModelNumber(_VRW_KB_MODEL_NUMBER* out) const;
  int16_t GetMakerNoteVersion(_VRW_MAKERNOTE_VER* out) const;
  // Tag 0x0037 (0 sRGB, 1 Adobe RGB); -1 when absent.
  int32_t GetColorSpaceUserSelect() const;

  // --- white balance ---
  // Gains as red and blue ratios to the green level; 1.0 each for a missing or malformed
  // tag (a zero green included). Always 0.
  int16_t GetWhiteBalance(double* red, double* blue, double* green) const;
  int16_t GetWhiteBalanceFine(double* red, double* blue, double* green) const;
  int16_t GetWhiteBalanceShady(double* red, double* blue, double* green) const;
  int16_t GetWhiteBalanceCloudy(double* red, double* blue, double* green) const;
  int16_t GetWhiteBalanceTungsten(double* red, double* blue, double* green) const;
  int16_t GetWhiteBalanceFLDaylight(double* red, double* blue, double* green) const;
  int16_t GetWhiteBalanceFLDaytimeWhite(double* red, double* blue, double* green) const;
  int16_t GetWhiteBalanceFLWhite(double* red, double* blue, double* green) const;
  int16_t GetWhiteBalanceFlash(double* red, double* blue, double* green) const;
  // Analog gains of a later body (tag 0x021E); 1.0 each otherwise. Always 0.
  int16_t GetWBAnalog(double* red, double* blue, double* green) const;
  // A white-balance target: 53190 - code kelvin, tint / 10000.
  int16_t GetWBTargetPreset(uint16_t tag, double* kelvin, double* tint) const;
  int16_t GetWBTargetFine(double* kelvin, double* tint) const;
  int16_t GetWBTargetShady(double* kelvin, double* tint) const;
  int16_t GetWBTargetCloudy(double* kelvin, double* tint) const;
  int16_t GetWBTargetTungsten(double* kelvin, double* tint) const;
  int16_t GetWBTargetFLDaylight(double* kelvin, double* tint) const;
  int16_t GetWBTargetFLDaytimeWhite(double* kelvin, double* tint) const;
  int16_t GetWBTargetFLWhite(double* kelvin, double* tint) const;
  int16_t GetWBTargetFlash(double* kelvin, double* tint) const;
  // Gains and target of a preset: the stored target for a later body (its failure
  // returned, gains written), the preset's default for body 1 and unknown bodies. Null
  // kelvin or tint: gains only, 0.
  int16_t GetWBPresetFine(double* red, double* blue, double* green, double* kelvin, double* tint) const;
  int16_t GetWBPresetShady(double* red, double* blue, double* green, double* kelvin, double* tint) const;
  int16_t GetWBPresetCloudy(double* red, double* blue, double* green, double* kelvin, double* tint) const;
  int16_t GetWBPresetTungsten(double* red, double* blue, double* green, double* kelvin, double* tint) const;
  int16_t GetWBPresetFLDaylight(double* red, double* blue, double* green, double* kelvin, double* tint) const;
  int16_t GetWBPresetFLDaytimeWhite(double* red, double* blue, double* green, double* kelvin, double* tint) const;
  int16_t GetWBPresetFLWhite(double* red, double* blue, double* green, double* kelvin, double* tint) const;
  int16_t GetWBPresetFlash(double* red, double* blue, double* green, double* kelvin, double* tint) const;
  int16_t GetSettingColorTemp(uint16_t* kelvin) const;
  int16_t GetWBShift(double* shift) const;
  int16_t GetCCShift(double* shift) const;
  // The defaults for a missing or short tag; the tag's bytes also into bytes when given.
  int16_t GetWBAdjustment(_VRW_WB_ADJUSTMENT* out, VekZBuffer<uint8_t>* bytes = nullptr) const;
  // n entries in ascending temperature: the stored ones with the reference entry merged
  // at its place.
  int16_t GetColortempGainTable(_VRW_COLORTEMP_GAINTABLE* out) const;
  // Initialises the calculator from the gain table or, without one, the presets; -1 for a
  // null calculator or a later body without sensor matrix, else the calculator's status.
  int16_t GetWBCalc(VekZWBCalc* calc) const;

  // --- colour matrices and colour controls ---
  // The stored matrix (nine big-endian 16-bit values / 8192, rows in reverse) at offset;
  // -1 when 18 bytes are not there.
  static int16_t SetMatFromUNDEFINED(VekZMatrix3* out, const VekZBuffer<uint8_t>& bytes, int32_t offset);
  // Both camera matrices (tags 0x0203, 0x0204), or the default in both. Always 0.
  int16_t GetColorMatrix(_VEKZMATRIX3* sRGB, _VEKZMATRIX3* adobeRGB) const;
  int16_t GetColorMatrixUserSelect(_VEKZMATRIX3* out) const;
  int16_t GetColorMatrixList(uint32_t* count, VekZBuffer<VekZMatrix3>& list) const;
  int16_t GetS2AdobeFactor(VekZMatrix3* out) const;
  // Tag 0x021D for a later body (-1 without); the default for body 1 and unknown bodies.
  int16_t GetCCD2SFactor(VekZMatrix3* out) const;
  // The monochrome filter-effect matrix (zero matrix outside 0 .. 8).
  static int16_t GetFilterEffectMat(_VRW_KB_MODEL_NUMBER model, _VRW_FILTER_EFFECT effect, VekZMatrix3* out);
  int16_t GetModeParam(VekZBuffer<_VRW_MODEPRM_SET>* out) const;
  // The matrix of the first row of that mode whose matrix number lies inside the list.
  static int16_t GetMatOfModePrmNo(VekZBuffer<_VRW_MODEPRM_SET> table, _VRW_MODEPRM_NO mode,
                                   VekZBuffer<VekZMatrix3> list, VekZMatrix3* out, int32_t* index);
  int16_t GetFineColorControl(int32_t index, VekZBuffer<_VEKZVECTOR3>* first, VekZBuffer<_VEKZVECTOR3>* second) const;

  // --- raw data and tone tables ---
  int16_t GetRawValidImageTopLeft(uint16_t* left, uint16_t* top) const;
  int16_t GetRawValidImageXYSize(uint16_t* width, uint16_t* height) const;
  int16_t GetSensorSize(uint16_t* first, uint16_t* second) const;
  // Zeros for a missing or short tag. Always 0.
  int16_t GetOBCorrect(uint16_t out[4]) const;
  // Tag 0x003D / 8192; 1.0 when missing.
  double GetDevelopGain() const;
  int16_t GetNoiseLevel(uint16_t out[4]) const;
  int16_t GetRAWCompTable(_VRW_RAW_COMPTABLE* out) const;
  // Both defect lists of an image of IFD 0's size into the store (registration begun and
  // ended here); the decoding's status.
  int16_t Get_PixelDefects(VekZPixelDefects* defects) const;
  // One defect list (32-bit words in the given byte order): entry count, then entries of
  // x (bits 0-11), y (12-23), length (24-27) and kind (29-31). Stops at the first
  // registration the store refuses and returns its status.
  static int16_t DecodeDefects(VekZPixelDefects* defects, const uint8_t* bytes, int32_t length, int32_t width,
                               int32_t height, uint8_t bigEndian);
  int16_t GetToneTbl(uint8_t* out4096) const;
  int16_t GetToneTblVivid(uint32_t* count, VekZBuffer<VekZBuffer<uint8_t>>& tables) const;
  // Unscrambles the tables of tag 0x0404; 0 only when the last block decoded to its
  // whole length.
  int16_t GetCompressToneTbl(uint32_t* length, VekZBuffer<VekZBuffer<uint8_t>>& tables) const;

  // --- capture settings (codes as stored) ---
  int16_t GetImageQuality(_VRW_IMAGE_QUALITY* out) const;
  int16_t GetImageResolution(int16_t* first, int16_t* second) const;
  int16_t GetStrobeSetting(_VRW_STROBE_SETTING* out) const;
  int16_t GetAutoFocusSetting(_VRW_AF_SETTING* out) const;
  int16_t GetAutoFocusArea(uint16_t* out) const;
  int16_t GetISOSpeedRatingsValue(int16_t* index) const;
  int16_t GetISOSpeedRatings(int32_t* iso) const;
  int16_t GetBracket(int16_t* step, uint8_t* extended, _VRW_ENBRACKET_TYPE* type, int16_t* extendedValue) const;
  int16_t GetUserSetLight(_VRW_USERSET_LIGHT* out) const;
  int16_t GetSaturation(_VRW_SATURATION* out) const;
  int16_t GetContrast(_VRW_CONTRAST* out) const;
  int16_t GetSharpness(_VRW_SHARPNESS* out) const;
  int16_t GetExposureSetting(_VRW_EXPOSURESET_MODE* mode, _VRW_EXPOSURESET_PROG* prog,
                             _VRW_EXPOSURESET_STEP* step) const;
  int16_t GetDriveSetting(_VRW_DRIVESET_CONTINUOUS* continuous, _VRW_DRIVESET_TIMER* timer,
                          _VRW_DRIVESET_REMOTE* remote, _VRW_DRIVESET_MULTI* multi) const;
  int16_t GetCompletionPortrait(_VRW_COMPLETION_PORTRAIT* out) const;
  int16_t GetSoftwareImageQuality(_VRW_SOFTWAREIMAGEQUALITYMODE_NO* out) const;
  int16_t GetVibrationInfo(VekZBuffer<uint8_t>* out) const;
  int16_t GetCameraHue(_VRW_HUE* out) const;
  int16_t GetDRangeExpansion(_VRW_DRANGE_EXPANSION* out) const;
  int16_t GetSuperSharpness(_VRW_SUPER_SHARPNESS* out) const;
  int16_t GetHighSensNR(_VRW_HIGHSENS_NR* out) const;
  int16_t GetFilterEffect(_VRW_FILTER_EFFECT* out) const;
  int16_t GetTuneColor(_VRW_TUNE_COLOR* out) const;
  // Kind 0 and number 0 for a missing tag. Always 0.
  int16_t Get35mmLensInfo(_VRW_35MM_LENS_KIND* kind, uint16_t* number) const;
  // Kind above 7: 0, text untouched; kinds 0 to 2 and unnamed numbers: -2.
  static int16_t GetLensName(VekZString* out, const _VRW_35MM_LENS_KIND& kind, const uint16_t& number);

  // --- screennail and DNG ---
  // Keeps a copy of the JPEG (null or empty clears it) with its frame and image area.
  int16_t SetScreennailJPEGImage(const VekZBuffer<uint8_t>* jpeg, int32_t width, int32_t height,
                                 const _VEKZRECT* imageArea);
  int32_t GetScreennailJPEGOffset() const;
  int32_t GetScreennailJPEGCodeSize() const;
  int16_t GetEmbeddingImagePadding(VekZBuffer<uint8_t>* out) const;
  const VekZBuffer<uint8_t>& GetScreennailJPEG() const { return m_ScreennailJPEG; }
  // A new object holding a DNG container's (object type 130) TIFF/Exif data and the
  // camera's maker note from its private data or, without private data, from its Exif
  // maker note; null for anything unrecognised or unreadable. The caller owns it.
  static VekZTiffExifVelmor* Dup(const VekZTiffExifDNG& dng);
  // On (the default), Dup keeps the last few maker-note IFDs it read, each under the exact
  // bytes, endianness and offsets it was read from, and hands a copy of the one read from
  // the same bytes instead of reading them again (a file's note is made from its DNG object
  // by the reader, the input's open and its camera defaults); notes over kReusedNoteBytes
  // and notes that fail are read every time. Off, every Dup reads its note, the former form.
  // Set only while no Dup runs.
  static std::atomic<bool> s_bReuseReadNotes;
  static constexpr int32_t kReusedNoteBytes = 1 << 20;
  // Drops the kept notes.
  static void ForgetReadNotes();

 protected:
  // The maker-note tag of that number when it has the type and at least minCount values.
  const VekZTiffExifTag* FindMakerNoteTag(uint16_t number, int32_t type, int64_t minCount) const;
  // The body model number, VRW_KB_NONE when the model tag cannot be read.
  _VRW_KB_MODEL_NUMBER GetBody() const;
  int16_t GetGains(uint16_t tag, double* red, double* blue, double* green) const;
  int16_t GetWBPreset(int32_t preset, double* red, double* blue, double* green, double* kelvin, double* tint) const;
  int16_t GetShortSetting(uint16_t tag, int32_t* out) const;
  int16_t GetTwoShorts(uint16_t tag, uint16_t* first, uint16_t* second) const;
  int16_t SetColorSpaceTag(uint8_t adobeRGB);

  VekZBuffer<uint8_t> m_ScreennailJPEG;
  _VEKZRECT m_ScreennailRect = {0, 0, 0, 0};
  _VEKZRECT m_ScreennailImageRect = {0, 0, 0, 0};
};

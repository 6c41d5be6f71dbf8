// VekEVelmor: the camera maker's facade of the image library, a static class that is never
// instantiated and keeps no state of its own.
//
// So far it turns the maker's develop settings (VekEVelmorDevelopParameter) and, where the
// file's maker note is at hand, the camera's own calibration into the library's develop
// record (CnvVRWParam2RawParam); every read, develop and DNG conversion goes through it
// first. Statuses: 0 success, -1 the facade's own failures.
#pragma once

#include <cstdint>

#include "VekEImageOutputJpeg.h"
#include "VekEImageTypeDefine.h"
#include "VekEVelmorImageInfo.h"
#include "VekZObjContainer.h"
#include "VekZPoint.h"
#include "VekZTiffExifTypeDefine.h"
#include "VekZTiffExifVelmor.h"
#include "VekZVector2.h"

class VekBRawReadParam;
class VekEDevelopISManager;
class VekEImageInfo;
class VekEImageServer;
class VekEImageServerTccb;
class VekEVelmorDevelopParameter;
class VekEVelmorFilterParameter;
class VekYPathSpecA;
class VekYPathSpecDirA;
class VekZStorage;
class VekZSize;
class VekZString;
class VekZProgress;
class VekZStringEx;
class VekZWBCalc;
class VekZTiffExif;
class VekZcmsTransform;
class VekZTccb;
struct _VEKZRECT;

class VekEVelmor {
 public:
  VekEVelmor() = delete;

  // Fills *out from the settings:
  //   developMethod  the plain demosaic method 200 is chosen;
  //   colorSpaceSet  the second set of colour-space codes (101, 102) instead of (10, 11);
  //   corrections    colour limit, shading, distortion, red/blue aberration, rotation and
  //                  affine correction and the demosaic method 203 with the noise and LPF
  //                  levels are applied;
  //   makerNote      the file's maker note, or null: its colour calibration, white-balance
  //                  adjustment record, analog gains and white-balance calculator are used.
  // 0 with *out replaced as a whole by the new record; -1, *out untouched, for null
  // arguments or a colour temperature whose maker note cannot give its analog gains.
  static int16_t CnvVRWParam2RawParam(VekBRawReadParam* out, const VekEVelmorDevelopParameter* param,
                                      unsigned char developMethod, unsigned char colorSpaceSet,
                                      unsigned char corrections, VekZTiffExifVelmor* makerNote);

  // --- Start-up and shut-down ---

  // Starts the library for the maker's files: the software name (when given), prototypes of
  // the maker's image information (of the version) and maker note, the two working-space
  // profiles (tOSXFileSpec; a missing one does not fail), then only the VRW and DNG formats
  // on and the bodies ZB638 and ZB641 accepted. The status of VekE::Init; on a failure the
  // format flags and body switches stay as they were.
  static int16_t Init(unsigned char callInitialize, const char* softwareName, const void* profileSRGB,
                      const void* profileAdobeRGB, int32_t version, VekYPathSpecDirA* folder);
  static int16_t End();

  // --- Recognition (a tOSXFileSpec; 1 or 0, never an error) ---

  // A JPEG or TIFF-structured file whose Exif maker note begins "RXQ".
  static unsigned char IsVRW(const void* file);
  // A DNG whose private data begins "VELMOR", or a TIFF-structured file whose Make begins
  // "VELMOR" and that carries a maker note.
  static unsigned char IsDNGofVELMOR(const void* file);

  // The value of IFD ifd's Make entry (ASCII, count not 0), relative to base: the entry's own
  // value field when the text fits there (4 bytes or fewer), else the offset it holds. 0 or -1.
  static int16_t GetOffsetMaker(VekZStorage* storage, uint32_t base, uint32_t ifd, uint8_t byteOrder,
                                uint32_t* offset);
  // The offset of IFD ifd's DNGPrivateData (BYTE, more than 4 bytes), relative to base. 0 or -1.
  static int16_t GetOffsetDNGPrivateData(VekZStorage* storage, uint32_t base, uint32_t ifd, uint8_t byteOrder,
                                         uint32_t* offset);

  // --- Reading (a new image the caller owns, or null) ---

  // The file developed with the ready record: the thumbnail kinds when asked, else the
  // preview kinds when asked, else the main image; the maker's record gets the image size.
  static VekEImageServerTccb* Read(const void* file, const VekBRawReadParam* param, unsigned char thumbnail,
                                   unsigned char autoRotate, VekEImageTypeDefine::_PIXEL_FORMAT format,
                                   unsigned char option, unsigned char preview, VekZProgress* progress,
                                   unsigned char openOption);
  // The file developed with the maker's settings (mapped with the develop-method flag, the
  // first colour set, no corrections); the settings are recorded in the image's record and,
  // when a calculator is given and the image carries the maker note, it is filled from it.
  static VekEImageServerTccb* ReadVRW(const void* file, const VekEVelmorDevelopParameter* settings,
                                      unsigned char thumbnail, unsigned char autoRotate,
                                      VekEImageTypeDefine::_PIXEL_FORMAT format, unsigned char option,
                                      unsigned char preview, VekZProgress* progress, unsigned char developMethod,
                                      VekZWBCalc* calculator, unsigned char openOption);
  // The file developed through a develop manager with the maker's settings (the second
  // colour set, corrections on) and, where it reads, the file's maker note (from the storage
  // when one is given, which is then set back to its start and read again by the library);
  // the kinds as in Read, except that the settings' IFD 2 JPEG flag picks the large JPEG
  // before the preview kinds. The manager (when a holder is given) stays open for
  // ReadVRW2IsMan. The settings are recorded in the image's record; a given calculator is
  // filled from the image's maker note. unused is not read.
  static VekEImageServerTccb* ReadVRW2(VekYPathSpecA* file, const VekEVelmorDevelopParameter* settings,
                                       unsigned char thumbnail, unsigned char autoRotate,
                                       VekEImageTypeDefine::_PIXEL_FORMAT format, unsigned char option,
                                       unsigned char preview, VekZProgress* progress, VekZWBCalc* calculator,
                                       unsigned char unused, const _VEKZRECT* rect,
                                       VekZObjContainer<VekEDevelopISManager>* manager, VekZStorage* storage);
  // As ReadVRW2 for a DNG of the maker's camera: the maker note is the one its private data
  // (or Exif maker note) holds; a DNG without one develops without the camera's calibration.
  static VekEImageServerTccb* ReadDNGofVELMOR(VekYPathSpecA* file, const VekEVelmorDevelopParameter* settings,
                                              unsigned char thumbnail, unsigned char autoRotate,
                                              VekEImageTypeDefine::_PIXEL_FORMAT format, unsigned char option,
                                              unsigned char preview, VekZProgress* progress,
                                              VekZWBCalc* calculator, unsigned char unused, const _VEKZRECT* rect,
                                              VekZObjContainer<VekEDevelopISManager>* manager);
  // The chain of ReadVRW2 (no thumbnail or preview, turned upright, pixels, the whole image)
  // or of ReadDNGofVELMOR with the settings recorded in the record of its end, the end itself
  // given into source unrendered, for a writer that takes its lines as they come: the same
  // pixels and record as the rendered image's, away from the origin where the sensor's valid
  // area lies. 0; -1 (source empty) on any failure, also for a chain of any pixels other than
  // 32-bit ones.
  static int16_t ReadVRW2Source(VekYPathSpecA* file, const VekEVelmorDevelopParameter* settings,
                                VekEImageTypeDefine::_PIXEL_FORMAT format,
                                VekZObjContainer<VekEDevelopISManager>* manager,
                                VekZObjContainer<VekEImageServer>* source);
  static int16_t ReadDNGofVELMORSource(VekYPathSpecA* file, const VekEVelmorDevelopParameter* settings,
                                       VekEImageTypeDefine::_PIXEL_FORMAT format,
                                       VekZObjContainer<VekEDevelopISManager>* manager,
                                       VekZObjContainer<VekEImageServer>* source);
  // On (the default), ReadDNGofVELMOR stores in a path of no stored kind the kind its own read
  // of the file shows (VekE::CheckDngFileKindOfRead), so that the develop's kind check does
  // not read the file a second time; off, the check reads it again.
  static bool s_bDngKindFromFirstRead;
  // The open manager's image developed again with other settings: rect (null: all) of its
  // chain's end. Null without a manager or on any failure.
  static VekEImageServerTccb* ReadVRW2IsMan(VekZObjContainer<VekEDevelopISManager>* manager,
                                            const VekEVelmorDevelopParameter* settings, VekZProgress* progress,
                                            const _VEKZRECT* rect, unsigned char option,
                                            VekEImageTypeDefine::_PIXEL_FORMAT format);
  static VekEImageServerTccb* ReadDNGofVELMORIsMan(VekZObjContainer<VekEDevelopISManager>* manager,
                                                   const VekEVelmorDevelopParameter* settings,
                                                   VekZProgress* progress, const _VEKZRECT* rect,
                                                   unsigned char option);
  // Records the develop settings in the image's record when it is the maker's: develop flag,
  // steps, white balance, exposure (mode 0: 0 EV, mode 1: the bias), colour temperature and
  // shifts, mode-parameter number (-1: derived from the maker note when there is one), the
  // image size and the white-balance adjustment. 0.
  static int16_t SetImageInfo(VekEImageServerTccb* image, const VekEVelmorDevelopParameter* settings);
  // As SetImageInfo, in the record of any server (an unrendered chain's end).
  static int16_t SetImageInfoOf(VekEImageServer* image, const VekEVelmorDevelopParameter* settings);

  // --- Writing ---

  // The writers: 0/1 TIFF of 8/16 bits per channel with the rewritten Exif block and a made
  // thumbnail, 3 JPEG likewise (co-sited chroma), 4/5 plain TIFF, 7 plain JPEG, 8 BMP,
  // 9 PICT, 10 PNG.
  enum _WRITE_FORMAT : int32_t {
    WF_TIFF8 = 0,
    WF_TIFF16 = 1,
    WF_JPEG = 3,
    WF_TIFF8_PLAIN = 4,
    WF_TIFF16_PLAIN = 5,
    WF_JPEG_PLAIN = 7,
    WF_BMP = 8,
    WF_PICT = 9,
    WF_PNG = 10
  };
  // Writes the image to the file (a tOSXFileSpec) after giving the maker's record the quality
  // and resolution codes (and, when given, the original date and time); a DNG Exif block is
  // written as the maker's own and put back afterwards. 0 only when the finished file took
  // the target's place; -1 for a refused format or a failed allocation; the writer's refusal
  // to open the file (a file result code when the temporary file cannot be made); the
  // writer's output status; or the status of closing the file and putting it in place (-38
  // when a folder holds the target's name). No file is left after a failure.
  static int16_t Write(const void* file, VekEImageServerTccb* image, _WRITE_FORMAT format,
                       VekEImageOutputJpeg::QUALITY_TYPE qualityType, int32_t quality, VekZString* dateTime,
                       int32_t exifVersion, VekEVelmorImageInfo::_IMAGE_QUALITY imageQuality,
                       VekEVelmorImageInfo::_IMAGE_RESOLUTION imageResolution);
  // Write of an image that need not be rendered yet (the end of a develop chain): the writer
  // renders it, or writes it as its lines come where its kind can (the same file). progress
  // (may be null) sees the rendering; *sourceFailed (may be null) is set when the failure was
  // the image's: its pixels could not be read or developed.
  static int16_t WriteSource(const void* file, VekEImageServer* image, _WRITE_FORMAT format,
                             VekEImageOutputJpeg::QUALITY_TYPE qualityType, int32_t quality, VekZString* dateTime,
                             int32_t exifVersion, VekEVelmorImageInfo::_IMAGE_QUALITY imageQuality,
                             VekEVelmorImageInfo::_IMAGE_RESOLUTION imageResolution, VekZProgress* progress,
                             bool* sourceFailed);

  // The develop-and-write modifier of DNG conversions: once the raw input is open (phase 0)
  // the large JPEG of the raw file's IFD 2 becomes the record's DNG screennail, with that
  // IFD. 0; -1 without input or context, for another input or record, or a missing JPEG,
  // Exif block or IFD 2 (the record then unchanged). Phase 1: 0; other phases -1.
  static int16_t WriteDevelopedImageISModifier(int32_t phase, void* context, VekZObjContainer<VekEImageServer>* input);

  // The full-size JPEG the camera embedded in a raw file of the maker (".vrw") or a DNG it
  // wrote (".dng"), saved as a camera JPEG (".jpg"; kinds compare without case): the coded
  // image unchanged, its Exif rebuilt from the raw file's with the screennail and a
  // thumbnail. The output replaces an existing file only once it is whole. 0; -38 when a
  // folder stands in the output's place; -1 for a null path, another kind, a source that does
  // not read, carries no maker's Exif block or no embedded JPEG, or whose JPEG lies beyond
  // the file's end (nothing is read or written then); else the failing write's status. A
  // screennail or thumbnail that cannot be read is left out. A DNG's JPEG is the first strip
  // of its sub-IFD 1, its screennail lies in the private data (a DNG whose private data
  // cannot be found writes nothing) and its thumbnail is made from the DNG's picture.
  static int16_t WriteFullJPEG(VekYPathSpecA* output, VekYPathSpecA* source);
  static int16_t WriteFullJPEGfromVRW(VekYPathSpecA* output, VekYPathSpecA* source);
  static int16_t WriteFullJPEGfromDNG(VekYPathSpecA* output, VekYPathSpecA* source);

  // The raw file (".vrw") converted into a DNG (".dng"; kinds compare without case): its raw
  // samples through VekE::DevelopAndWrite (format 266) with the colour description of its
  // maker note (camera matrix, white balance as shot and at 2856 K and 6500 K, black levels,
  // the develop's valid rectangle as crop) and its large JPEG as the DNG's screennail. The
  // options are not read. The library's ICC output method is left at 1. -38 when a folder
  // stands in the output's place; -1 for a null path, another kind, a source that does not
  // read or has no maker's maker note, or develop settings that do not map (nothing written
  // then); else DevelopAndWrite's status (-1 and no file for a raw file without its large
  // JPEG).
  static int16_t WriteDNG(VekYPathSpecA* output, VekYPathSpecA* source, VekEVelmorDNGInfo options);

  // The camera JPEG src turned losslessly by 90, 180 or 270 degrees clockwise into dst
  // (VekE::RotateJpeg with the options, the sizes and thumbnail flags 2), then, when src
  // begins with an Exif APP1 segment, that segment's block written into dst describing the
  // turned picture: Orientation, PixelXDimension and PixelYDimension as the turned file has
  // them, Software the library's name and DateTime the given text (each only where src has
  // the tag), tag 50341 removed, the maker note's size code (tag 9) of the turned size, no
  // screennail margins (tag 62), a new 160 x 120 thumbnail and, when the segment has room
  // for at least 4096 bytes, a new 640 x 480 screennail (else the old one stays). The
  // rotation's status when not 0 (dst then as the rotation left it); 0 without Exif (dst as
  // turned); -1 for a source that does not open or a turned file that does not read; else
  // the rewrite's status. The rewrite replaces dst only once it is whole.
  static int16_t RotateJpeg(const void* src, long angle, const void* dst, unsigned char allowTrimming,
                            VekZSize* srcSize, VekZSize* dstSize, unsigned char addFileOrientation,
                            unsigned char rebuildThumbnail, VekZString* dateTime);

  // --- Post-develop filters (VekEVelmorFilter.cpp) ---

  // A new image (owned by the caller) made from src by param: resized to the rectangle's
  // width and height, turned and mirrored, hue and colour tone shifted by steps, then through
  // the colour profile into src's pixel format. With gamma set, the maker record's profile is
  // replaced by a plain gamma 2.2 one for the call. src's pixels are left as they were; its
  // maker record (and the new image's) notes the YCbCr steps, the new image's its size.
  // Null for a null source, a refused parameter (a target side below 1 or above 65535, an
  // angle that is not a multiple of 90, a step outside -4 .. +4) or a failed build.
  static VekEImageServerTccb* Filter(VekEImageServerTccb* src, const VekEVelmorFilterParameter& param,
                                     unsigned char gamma);
  // A new image (owned by the caller) with the automatic CMY colour and brightness correction
  // (strong non-zero: the stronger brightening), labelled sRGB; the new image's maker record
  // is marked. An 8-bit BGRA source is corrected on a copy of its tiled buffer, any other
  // through a chain. src's pixels are left as they were. Null on any failure.
  static VekEImageServerTccb* FilterAutoCorrect(VekEImageServerTccb* src, int32_t strong);

  // --- White balance and rotate-and-affine (VekEVelmorWhiteBalance.cpp) ---
  // Statuses: 0, -1, or the failing library call's; outputs untouched on failure.

  // 1 000 000 / x; -1 for x not above 0.
  static int16_t Kelvin2Mired(double* mired, double kelvin);
  static int16_t Mired2Kelvin(double* kelvin, double mired);
  // The camera's reference model: red gain 1.8 and blue gain 1.1 at D65, sRGB primaries. 0.
  static int16_t CalcWBParameters(double* redGain, double* blueGain, _VEKZVECTOR2 primaries[3], _VEKZVECTOR2* white);
  // The gains (either pointer may be null) that make the black body at kelvin neutral.
  static int16_t Kelvin2WB(double* redGain, double* blueGain, double kelvin);
  // The correlated colour temperature the gains make neutral; -1 for a gain not above 0.
  static int16_t WB2Kelvin(double* kelvin, double redGain, double blueGain);
  // VekE::GrayPointToWhiteBalance on a developed image.
  static int16_t GrayPointToWhiteBalance(VekEImageServerTccb* image, VekZPoint point, double* redGain,
                                         double* blueGain, long width, long height);
  // The gains (either pointer may be null) that make the width x height sample centred on
  // point neutral in a neutral development of the held manager's shot (a duplicate of the
  // manager; the held one is not changed). -1 for no manager, a sample that is empty or
  // wider than 256 once clipped to the image, no counted pixel or a zero mean.
  static int16_t GrayPointToWhiteBalance2(VekZObjContainer<VekEDevelopISManager>* holder, long halfResolution,
                                          VekZPoint point, double* redGain, double* blueGain, long width,
                                          long height);
  // The develop record's rotation angle and vertical and horizontal affine factors turned
  // into what the user interface shows for the orientations a then b, and back (each undoes
  // the other). -1 for a null pointer or orientations that do not compose.
  static int16_t CnvPARAM_RAtoUI(double* angle, long* vertical, long* horizontal, int32_t a, int32_t b);
  static int16_t CnvUItoPARAM_RA(double* angle, long* vertical, long* horizontal, int32_t a, int32_t b);
  // --- Shooting values of an Exif block ---
  //
  // One reader per value of the block that came with an image. The Exif readers accept any
  // block; the maker-note readers want the maker's own (object type 30). Statuses: -1 for a
  // null block or output, or a maker-note reader given another maker's block; otherwise the
  // getter's status (0 on success). Outputs come first, the block last.

  // The facade's own kinds; -1 is "unknown" in each.
  enum _TAKEMODE : int32_t { TAKEMODE_UNKNOWN = -1 };
  enum _DRIVEMODE : int32_t { DRIVEMODE_UNKNOWN = -1 };
  enum _AF_AREA : int32_t { AF_AREA_UNKNOWN = -1 };
  // The kind of file a block came from: 0 raw, 1 JPEG, 2 TIFF; -1 not known.
  enum _FILETYPE : int32_t { FILETYPE_UNKNOWN = -1, FILETYPE_RAW = 0, FILETYPE_JPEG = 1, FILETYPE_TIFF = 2 };

  // Exif readers: the block's own getters, passed on.
  static int16_t GetExposureTime(double* seconds, VekZTiffExif* exif);
  static int16_t GetFNumber(double* number, VekZTiffExif* exif);
  static int16_t GetMeteringMode(int32_t* mode, VekZTiffExif* exif);
  static int16_t GetISOSpeedRatings(long* iso, VekZTiffExif* exif);
  static int16_t GetExposureBiasValue(double* ev, VekZTiffExif* exif);
  static int16_t GetExposureMode(int32_t* mode, VekZTiffExif* exif);
  // 0 sRGB, 1 Adobe RGB by the block's judgement; -1 for anything else and always for the
  // file type -1. Status 0.
  static int16_t GetColorSpace(int32_t* space, VekZTiffExif* exif, _FILETYPE fileType);
  // Numerator and denominator of the Exif FocalLength's first value; the search's or the
  // read's failure, -1 for a tag without values.
  static int16_t GetFocalLength(unsigned long* numerator, unsigned long* denominator, VekZTiffExif* exif);
  // IFD 0's DateTime and Software copied into the string; 0.
  static int16_t GetDateTime(VekZString* text, VekZTiffExif* exif);
  static int16_t GetSoftware(VekZString* text, VekZTiffExif* exif);
  // raw: the maker note's valid raw size (-1 for another maker's block); otherwise IFD 0's
  // width and length, -1 when either is missing.
  static int16_t GetImageSize(unsigned short* width, unsigned short* height, unsigned char raw, VekZTiffExif* exif);

  // Maker-note readers.
  static int16_t Get35mmLensInfo(VekZTiffExifVelmor::_VRW_35MM_LENS_KIND* kind, unsigned short* number,
                                 VekZTiffExif* exif);
  // The shooting mode from the exposure setting (tag 51) and the body (tag 5).
  static int16_t GetTakeMode(_TAKEMODE* mode, VekZTiffExif* exif);
  static int16_t GetWhiteBalance(VekZTiffExifVelmor::_VRW_USERSET_LIGHT* light, VekZTiffExif* exif);
  static int16_t GetImageQuality(VekZTiffExifVelmor::_VRW_IMAGE_QUALITY* quality, VekZTiffExif* exif);
  static int16_t GetAutoFocusSetting(VekZTiffExifVelmor::_VRW_AF_SETTING* setting, VekZTiffExif* exif);
  // 1 for an area code 0xFFFE, 0 for 0xFFFF, -1 for 0 (or no tag), 2 for any other code.
  static int16_t GetAutoFocusArea(_AF_AREA* area, VekZTiffExif* exif);
  static int16_t GetSaturation(VekZTiffExifVelmor::_VRW_SATURATION* level, VekZTiffExif* exif);
  static int16_t GetContrast(VekZTiffExifVelmor::_VRW_CONTRAST* level, VekZTiffExif* exif);
  static int16_t GetSharpness(VekZTiffExifVelmor::_VRW_SHARPNESS* level, VekZTiffExif* exif);
  // Remote (1 to 3: 3, 4: 4) before self-timer (2) before continuous (0: 0, 1: 1, 2: 5, 3: 6).
  static int16_t GetDriveMode(_DRIVEMODE* mode, VekZTiffExif* exif);
  static int16_t GetStrobeMode(VekZTiffExifVelmor::_VRW_STROBE_SETTING* mode, VekZTiffExif* exif);
  static int16_t GetCompletionPortrait(VekZTiffExifVelmor::_VRW_COMPLETION_PORTRAIT* portrait, VekZTiffExif* exif);
  // Kelvin of the white balance set by colour temperature (0 for a stored 0); set only on
  // success.
  static int16_t GetSettingColorTemp(double* kelvin, VekZTiffExif* exif);
  static int16_t GetWBShift(double* shift, VekZTiffExif* exif);
  static int16_t GetCCShift(double* shift, VekZTiffExif* exif);
  static int16_t GetMakerNoteVersion(VekZTiffExifVelmor::_VRW_MAKERNOTE_VER* version, VekZTiffExif* exif);
  static int16_t GetWBAdjustment(VekZTiffExifVelmor::_VRW_WB_ADJUSTMENT* adjustment, VekZTiffExif* exif);
  static int16_t GetBracket(short* step, unsigned char* extended, VekZTiffExifVelmor::_VRW_ENBRACKET_TYPE* type,
                            short* value, VekZTiffExif* exif);
  // Shake reduction from byte 1 of tag 92: on the newer bodies on needs bit 0 and, with bit 2
  // set, bit 1 too (mode then bit 1's value, 0 or 2); elsewhere on is bit 0. -1 for a tag of
  // fewer than 2 bytes.
  static int16_t GetVibrationInfo(unsigned char* on, VekZTiffExif* exif, unsigned char* mode);

  // --- Handed on to VekE as they are ---

  static int16_t SetTargetColorSpace(VekYPathSpecA* profile, VekZcmsTransform* toSRGB, VekZcmsTransform* fromSRGB);
  static int16_t SetOutputICCMethod(VekEImageTypeDefine::_ICC_OUTPUT_METHOD method);
  static VekEImageTypeDefine::_ICC_OUTPUT_METHOD GetOutputICCMethod();
  static int16_t DumpImageInfo(VekZStringEx* text, VekEImageServer* server,
                               const VekZTiffExifTypeDefine::_TAG_STRING_TBL* tags,
                               const VekZTiffExifTypeDefine::_TAG_STRING_TBL* makerTags);
  static int16_t DumpImageInfo(VekZStringEx* text, VekEImageInfo* info, const VekZTiffExifTypeDefine::_TAG_STRING_TBL* tags,
                               const VekZTiffExifTypeDefine::_TAG_STRING_TBL* makerTags);
  static int16_t DumpImageInfo(VekZStringEx* text, VekZTiffExif* exif, const VekZTiffExifTypeDefine::_TAG_STRING_TBL* tags,
                               const VekZTiffExifTypeDefine::_TAG_STRING_TBL* makerTags);
  static int16_t GetDateTimeFromFile(const void* file, VekZString* text, uint32_t base);
  // The diagonal angle of view of the shot in whole degrees (rounded half up), from the
  // Exif focal length and the maker note's sensor size (1/512 mm codes) of the maker's raw
  // file. 0; -1 (angle untouched) when the file does not read as the maker's raw file, has
  // no maker's maker note, a focal length not above 0 or no sensor size above 0.
  static int16_t GetShadAngDef(VekYPathSpecA* file, long* angle);
  // The whole image at 8 or 16 bits per channel, owned by the caller; null on failure.
  static VekEImageServerTccb* Convert08Channel(VekEImageServerTccb* src);
  static VekEImageServerTccb* Convert16Channel(VekEImageServerTccb* src);

 private:
  // ReadVRW2 and ReadDNGofVELMOR, their chain given into source unrendered where one is given
  // (null returned then).
  static VekEImageServerTccb* ReadVRW2Internal(VekYPathSpecA* file, const VekEVelmorDevelopParameter* settings,
                                               unsigned char thumbnail, unsigned char autoRotate,
                                               VekEImageTypeDefine::_PIXEL_FORMAT format, unsigned char option,
                                               unsigned char preview, VekZProgress* progress, VekZWBCalc* calculator,
                                               const _VEKZRECT* rect, VekZObjContainer<VekEDevelopISManager>* manager,
                                               VekZStorage* storage, VekZObjContainer<VekEImageServer>* source);
  static VekEImageServerTccb* ReadDNGofVELMORInternal(VekYPathSpecA* file, const VekEVelmorDevelopParameter* settings,
                                                      unsigned char thumbnail, unsigned char autoRotate,
                                                      VekEImageTypeDefine::_PIXEL_FORMAT format, unsigned char option,
                                                      unsigned char preview, VekZProgress* progress,
                                                      VekZWBCalc* calculator, const _VEKZRECT* rect,
                                                      VekZObjContainer<VekEDevelopISManager>* manager,
                                                      VekZObjContainer<VekEImageServer>* source);
};

// A thumbnail of the server (rect: the part of it; null: its valid rectangle) of width x
// height (either below 1: derived from the other by the picture's shape, no band), fitted,
// centred on opaque black when both are given, and turned by the orientation (-1: chosen by
// the shapes; written back; null: none). placed receives where the picture landed. A new
// buffer the caller disposes of, or null (also for a zero size or an unreadable server).
VekZTccb* MakeUpThumbnail(VekEImageServer& server, const _VEKZRECT* rect, int32_t width, int32_t height,
                          _VEKZRECT* placed, VekZTiffExifTypeDefine::_ORIENTATION* orientation);

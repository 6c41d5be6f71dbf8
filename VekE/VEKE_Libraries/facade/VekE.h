// The library's facade: a class with static members only. A host starts and stops the library
// here, sets its options (per-format enable flags, output ICC method, pacing), reaches the
// objects the whole library shares, and reaches the library's reading, developing and writing.
//
// Statuses are 16-bit, 0 = success; the facade's own failure is -1. Lookups that hand out
// shared objects put a new reference in the caller's holder; entries that return a new object
// hand ownership to the caller and return null on failure.
//
// Threads: Init, End and the setters run on the host's main thread before image work starts
// and after it has ended; the plain flags and numbers are written without locks. The holders,
// the software name and the preview cache carry their own spin locks, so worker threads may
// take references to shared objects at any time.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "VekEImageOutputJpeg.h"
#include "VekEImageTypeDefine.h"
#include "VekEInvokeFunctions.h"
#include "VekYPathSpecFileKind.h"
#include "VekZBuffer.h"
#include "VekZGeom.h"
#include "VekZObjContainer.h"
#include "VekZPoint.h"
#include "VekZRect.h"
#include "VekZString.h"
#include "VekZThreadBase.h"
#include "VekZTiffExifTypeDefine.h"

class VekBRawReadParam;
class VekE3DCMManager;
class VekEDevelopISManager;
class VekEImageServerInput;
class VekEImageServerInputRawDevelop;
class VekEImageServerTccb;
class VekZProgress;
class VekZStorage;
class VekZStorageFile;
struct _VEKZRECT;
class VekZMapping2;
class VekZTccb;
class VekEBSPreview;
class VekEDevelopISManager;
class VekEImageServerInput;
class VekEImageServerTccb;
class VekBRawReadParam;
class VekZProgress;
class VekZStorage;
class VekZTiffExifDNGWriteInfo;
class VekEImageInfo;
class VekEImageServer;
class VekEKORVU;
class VekEWBTargetCalc;
class VekFBSBitmap;
class VekEActiveSleep;
class VekYPathSpecA;
class VekYPathSpecDirA;
class VekZBSPreviewBaseCache;
class VekZBV2;
class VekZColor3DMapping;
class VekZStringEx;
class VekZSize;
class VekZTccb;
class VekZTiffExif;
class VekZcmsTransform;
class VekZLayer;
class VekZBSStyledText;
class VekZPixel24;
class VekZStringList;
class VekZTextStyle;
class tOSXFileSpec;
template <class T>
class VekZCacheMan;
struct VekZColor3DTypeDefine;

class VekE : public VekYPathSpecTypeDefine {
 public:
  // ICC profiles of the output colour spaces: 0 sRGB, 1 Adobe RGB, 2 the third space.
  enum _ICC_PROFILE_KIND : int32_t { ICC_PROFILE_SRGB = 0, ICC_PROFILE_ADOBERGB = 1, ICC_PROFILE_THIRD = 2 };
  // Bits of GetSupportedFileKindList's mode.
  enum _GETFILEKIND_MODE : int32_t {
    GETFILEKIND_JPEG = 0x1,
    GETFILEKIND_TIFF = 0x2,
    GETFILEKIND_RAW = 0x100,
  };
  // A profile's file as Init loaded it, kept until its name is first asked for.
  struct ICCProfileFSSpec {
    tOSXFileSpec* spec = nullptr;
    bool owned = false;
  };

  // --- Start-up and shut-down ---

  // Starts the library: the library base, the host's initialise callback (when asked and
  // installed; its failure is returned at once), copies of the two prototypes (null: plain
  // objects), the profiles of kinds 0..2 from profileFiles (tOSXFileSpec pointers, null entries
  // empty a buffer; an unreadable profile stops the loading without failing Init), the BV2
  // developer's learned knowledge (its read status is returned, the developer dropped), and the
  // gain-map plug-in (its result ignored). The last three arguments are accepted and unused.
  static int16_t Init(VekEImageInfo* info, VekZTiffExif* exif, unsigned char callInitialize,
                      const void* const* profileFiles, int32_t profileCount, const VekYPathSpecA* knowledgePath,
                      unsigned char unused1, const VekYPathSpecDirA* unused2, int32_t unused3);
  // Releases what Init made and switches the global caches off. Settings, the software name,
  // the 3D colour-mapping registry and the colour transforms stay. 0; harmless twice.
  static int16_t End();
  // Copies the text (null: empty). 0.
  static int16_t SetSoftwareName(const char* name);
  // The current text (valid until the name is set again), or null when it is empty.
  static const char* GetSoftwareName();

  // --- Host callbacks and factories ---

  // Copies all six entries (null entries remove those callbacks).
  static void SetInvokeFunctions(const VekEInvokeFunctions& functions);
  // Callback 1 with the bytes per pixel (pattern and length are not passed on); null without
  // the callback.
  static VekZTccb* CreateTccb(int32_t bytesPerPixel, const void* pattern, int32_t patternLength);
  static VekFBSBitmap* CreateBSBitmap(VekZTccb* image);
  static VekZTccb* ReadImageFile(const void* file, unsigned char optimiseMode);
  // Callback 4's result; 0 and nothing written without it.
  static int16_t WriteImageFile(VekZTccb* image, const void* file);
  // Copies of the prototypes (owned by the caller); null before Init.
  static VekEImageInfo* CreateImageInfo();
  static VekZTiffExif* CreateTiffExif();
  // A new preview (owned by the caller), in the global cache when that is on.
  static VekEBSPreview* CreateBSPreview();

  // --- Preview pyramids ---
  // A preview over the main image at the reduction factors whose bits (0x10000 factor 1 up to
  // 0x100000 factor 16) are set in the mode, plus the file's preview (bit 2), its thumbnail
  // (bit 1, else the ".THM" file) and, for VRW, the image of IFD 2 (bit 0x100). The levels
  // share the first level's storage; a level that fails after the first ends the list. The
  // holder changes only on success. A warning threshold other than -1.0 gives -1: the warning
  // stage is not available.
  static int16_t ReadPreview(VekZObjContainer<VekEBSPreview>* result, VekYPathSpecA* path, uint32_t mode,
                             const VekBRawReadParam* param, unsigned char useFileOrientation,
                             VekZTiffExifTypeDefine::_ORIENTATION orientation, unsigned char developGraph,
                             VekZObjContainer<VekZcmsTransform> transform, double warning1, double warning2);
  // A preview over the servers (the first must hold one): each further server is mapped onto
  // the first one's grid, scaled by the larger of the size ratios and centred on it.
  static int16_t CreateBSPreview(VekZObjContainer<VekEBSPreview>* result, VekZObjContainer<VekEImageServer>* servers,
                                 long count);

  // --- Enable flags and file kinds ---

  static int16_t SetEnableHandling(unsigned char orf, unsigned char vrw, unsigned char nef, unsigned char mrw,
                                   unsigned char raf, unsigned char crw, unsigned char crt, unsigned char mef,
                                   unsigned char erf, unsigned char dcr, unsigned char panaRaw, unsigned char cr2,
                                   unsigned char dng, unsigned char kdc, unsigned char sr2, unsigned char arw,
                                   unsigned char ph1Tif, unsigned char x3f, unsigned char mos);
  static int16_t SetEnableHandlingBRENVOSSRAW(unsigned char on);
  static int16_t SetEnableDevelop(unsigned char tiff, unsigned char jpeg);
  static int16_t SetEnableHandlingORFOnly();
  static int16_t SetEnableHandlingVRWOnly();
  static int16_t SetEnableHandlingMEFOnly();
  static int16_t SetEnableHandlingMRWOnly();
  static int16_t SetEnableHandlingRAFOnly();
  static int16_t SetEnableHandlingJPEGOnly();
  static int16_t SetEnableHandlingBRENVOSS3();
  static int16_t SetEnableHandlingBRENVOSS1000(unsigned char dng, unsigned char dcr, unsigned char mef);

  // By application kind (a plain int32_t) or by extension kind (_FILEKIND_ID).
  static bool IsRawFile(_APPFILEKIND_ID appKind);
  static bool IsRawFile(_FILEKIND_ID kind);
  static bool IsTiffFile(_APPFILEKIND_ID appKind);
  static bool IsTiffFile(_FILEKIND_ID kind);
  static bool IsJpegFile(_APPFILEKIND_ID appKind);
  static bool IsJpegFile(_FILEKIND_ID kind);
  static bool IsThmFile(_APPFILEKIND_ID appKind);
  static bool IsThmFile(_FILEKIND_ID kind);
  static bool IsPSDFile(_APPFILEKIND_ID appKind);
  static bool IsPSDFile(_FILEKIND_ID kind);
  static bool IsJpeg4DevelopFile(_APPFILEKIND_ID appKind);
  static bool IsTiff4DevelopFile(_APPFILEKIND_ID appKind);
  // The application kind of the file by its extension and content; the kind stored in the
  // path unless forced. Never fails: -1 for what is not recognised.
  static _APPFILEKIND_ID CheckFileKind(const VekYPathSpecA& path, unsigned char force);
  // The kind CheckFileKind gives a DNG path whose file the plain TIFF reader has just read
  // into `read` from its first byte, with the status `status`, `head` holding the file's first
  // bytes: 120, 121 or -1 (the check's own read finds the same IFDs, or fails as this one
  // did), or -2 when only the check can tell (fewer than 16 bytes, or a CRW header, which the
  // check reads as CRW).
  static _APPFILEKIND_ID CheckDngFileKindOfRead(int16_t status, const VekZTiffExif& read,
                                                const VekZBuffer<uint8_t>& head);
  // CheckFileKind, stored in the path (-1 included); -1 for a null path.
  static _APPFILEKIND_ID CheckAndModifyAppFileKindID(VekYPathSpecA* path, unsigned char force);
  // The extensions the library accepts in the mode: 0 when the list ends non-empty, else -1.
  static int16_t GetSupportedFileKindList(VekZListTemplate<VekYPathSpecFileKind>* list, _GETFILEKIND_MODE mode);

  // --- Shared objects and settings ---

  static VekZBuffer<unsigned char>* GetICCProfile(_ICC_PROFILE_KIND kind);
  static VekYPathSpecA* GetICCProfileName(_ICC_PROFILE_KIND kind);
  static int16_t SetOutputICCMethod(VekEImageTypeDefine::_ICC_OUTPUT_METHOD method);
  static VekEImageTypeDefine::_ICC_OUTPUT_METHOD GetOutputICCMethod();
  static int16_t SetTargetColorSpace(const VekYPathSpecA* target, VekZcmsTransform* toSRGB,
                                     VekZcmsTransform* toAdobeRGB);
  static int16_t GetCmsTransform(VekZObjContainer<VekZcmsTransform>* out, VekEImageTypeDefine::_COLORSPACE space);
  static int16_t Set3DCMMan(VekZObjContainer<VekE3DCMManager> manager);
  static int16_t Search3DMapping(VekZObjContainer<VekZColor3DMapping>* out, int32_t id);
  static int16_t GetBV2Developer(VekZObjContainer<VekZBV2>* out);
  static int16_t GetWBTargetCalcPtr(VekZObjContainer<VekEWBTargetCalc>* out);
  static int16_t LoadKORVU(unsigned char force);
  static int16_t GetKORVU(VekZObjContainer<VekEKORVU>* out);
  static int16_t UnloadKORVU();
  static int16_t SetActiveSleep(int32_t cpuLoad, int32_t maxOccupyTime);
  static int16_t GetActiveSleepObject(VekZObjContainer<VekEActiveSleep>* out);
  static int16_t SetThreadPriorityOnImageProcessing(VekZThreadBase::_THREAD_PRIORITY priority);

  // Text dumps of an Exif object (directly, through an image info or a server's info) into
  // the text, lines ending in "\r": the dump's status, -1 without an Exif object.
  static int16_t DumpImageInfo(VekZStringEx* text, VekZTiffExif* exif,
                               const VekZTiffExifTypeDefine::_TAG_STRING_TBL* tagNames,
                               const VekZTiffExifTypeDefine::_TAG_STRING_TBL* makerNoteTagNames);
  static int16_t DumpImageInfo(VekZStringEx* text, VekEImageInfo* info,
                               const VekZTiffExifTypeDefine::_TAG_STRING_TBL* tagNames,
                               const VekZTiffExifTypeDefine::_TAG_STRING_TBL* makerNoteTagNames);
  static int16_t DumpImageInfo(VekZStringEx* text, VekEImageServer* server,
                               const VekZTiffExifTypeDefine::_TAG_STRING_TBL* tagNames,
                               const VekZTiffExifTypeDefine::_TAG_STRING_TBL* makerNoteTagNames);
  // Appends the line to the VekZStringEx context, each line feed turned into "\r".
  static void PutsFuncForDumpImageInfo(const char* line, void* context);
  // Always an empty path: no thumbnail server exists.
  static VekYPathSpecA GetThumbnailFromServer(VekYPathSpecA path, int32_t unused);

  // --- Writing, develop-and-write and output colour ---

  // The phases at which DevelopAndWrite hands the chain to the host's modifier: once the
  // chain is built (nothing developed yet), and once the developed image lies in a tiled
  // buffer (before it is written).
  enum _ISMODIFIER_PHASE : int32_t { ISMODIFIER_PHASE_BUILT = 0, ISMODIFIER_PHASE_RENDERED = 1 };
  // The host's modifier: may replace the server in the holder (what it holds afterwards is
  // used next); a non-zero status ends DevelopAndWrite with that status.
  typedef int16_t (*ISModifierFunc)(_ISMODIFIER_PHASE phase, void* context,
                                    VekZObjContainer<VekEImageServer>* chain);

  // Writes rect (null: the valid rectangle) of src to the path with the writer of the write
  // format (0, 48 and 256 TIFF, 17 JPEG, 130, 162, 266 and 298 DNG); the other arguments go
  // to the writer unchanged (thumbnails 160 x 120, screennails 640 x 480; a null ICC method
  // takes m_iccOutputMethod). -1 for another format or a null source; the writer's refusal to
  // open the file (a file result code such as -54 or -34 when the temporary file cannot be
  // made); else the writer's output status, or, when that is 0, the status of closing the
  // file and putting it in place (-38 when a folder holds the target's name). The target is
  // replaced only by a finished file, and 0 means it was.
  static int16_t Write(VekYPathSpecA& path, VekEImageServer* src, VekEImageTypeDefine::_WRITE_FORMAT_TYPE format,
                       VekEImageTypeDefine::_PIXEL_FORMAT_II pixelFormatII,
                       VekEImageTypeDefine::_TAG_OUTPUT_METHOD tagOutputMethod,
                       VekEImageTypeDefine::_THUMBNAIL_MODE thumbnailMode,
                       VekEImageOutputJpeg::QUALITY_TYPE qualityType, int32_t quality, int32_t ycbcrPositioning,
                       VekEImageTypeDefine::_SCREENNAIL_MODE screennailMode, int32_t exifVersion,
                       const _VEKZRECT* rect, VekZProgress* progress, const VekZTiffExifDNGWriteInfo* dngWriteInfo,
                       VekEImageOutput::BRENVOSS_INFO_MASK infoMask, VekZObjContainer<VekZTccb>* thumbTccb,
                       VekEImageTypeDefine::_ICC_OUTPUT_METHOD* iccOutputMethod);
  // Develops the input file and writes it through Write: the developed chain for formats 0,
  // 17 and 48 (8 or 16 bits by pixelFormatII 25 or 49 for the TIFF formats), the chain's
  // linear raw input for 130 and 162, its raw input for 266 and 298, the raw input as 16-bit
  // RGB for 256. The input's kind is stored in the path and must be an enabled raw kind.
  // With a modifier the chain is first rendered into a tiled buffer, the modifier seeing it
  // before and after. -1 for a refused kind, format or pixelFormatII (nothing opened, no
  // file); -101 when the input or its raw data cannot be opened; a modifier's or the
  // rendering's non-zero status; else Write's. Every holder is released and the thread
  // priority (m_ThreadPriority, when set) restored on every way out. No lock of its own.
  static int16_t DevelopAndWrite(
      VekYPathSpecA* input, VekYPathSpecA& output, const VekBRawReadParam* param, uint8_t rotateByFile,
      VekZTiffExifTypeDefine::_ORIENTATION addOrientation, VekEImageTypeDefine::_WRITE_FORMAT_TYPE format,
      VekEImageTypeDefine::_PIXEL_FORMAT_II pixelFormatII, VekEImageTypeDefine::_TAG_OUTPUT_METHOD tagOutputMethod,
      VekEImageTypeDefine::_THUMBNAIL_MODE thumbnailMode, VekEImageOutputJpeg::QUALITY_TYPE qualityType,
      int32_t quality, int32_t ycbcrPositioning, VekEImageTypeDefine::_SCREENNAIL_MODE screennailMode,
      int32_t exifVersion, const _VEKZRECT* rect, VekZProgress* progress, int32_t reductionFactor,
      uint8_t developGraph, VekZObjContainer<VekEDevelopISManager>* managerOut, ISModifierFunc modifier,
      void* modifierContext, int32_t outputDpi, const VekZTiffExifDNGWriteInfo* dngWriteInfo,
      uint8_t keepOrientation, VekZTiffExifTypeDefine::_ORIENTATION explicitOrientation,
      VekEImageOutput::BRENVOSS_INFO_MASK infoMask, VekZObjContainer<VekZTccb>* thumbTccb,
      VekEImageTypeDefine::_ICC_OUTPUT_METHOD* iccOutputMethod, const VekBRawReadParam* param2);

  // Gives the manager the shared transform of the parameters' target colour space (Adobe
  // RGB for the codes 11, 102, 501, 503 and 505, sRGB otherwise); an empty shared holder,
  // a null manager or null parameters change nothing. 0.
  static int16_t SetCmsTransformFromTargetICCColor(VekEDevelopISManager* manager, const VekBRawReadParam* param);
  // rect (null: all) of src as a new tiled-buffer server of 8-bit (format 32, maxima 255)
  // or 16-bit (format 64, maxima 65535) channels, converted without a colour profile. The
  // caller deletes the result; null on failure. src is not changed.
  static VekEImageServerTccb* Convert08Channel(VekEImageServer* src, const _VEKZRECT* rect);
  static VekEImageServerTccb* Convert16Channel(VekEImageServer* src, const _VEKZRECT* rect);
  // The zoom of rect (null: all) of src, converted as Convert08Channel converts it, into
  // dstRect of dst under the mapping, as the tiled zoom draws the converted buffer
  // (VekFTccbZoom::StretchTransferEx). Where the zoom resamples, the picture's lines are
  // converted as the zoom pulls them, and no converted copy of the picture is made. A source of
  // 32-bit pixels is drawn as it stands (its lines pulled the same way where the zoom
  // resamples, else its block). 0, -1 (no source, destination or memory), or a read, close or
  // zoom status.
  static int16_t StretchConverted08Channel(VekEImageServer* src, const _VEKZRECT* rect, VekZTccb* dst,
                                           const _VEKZRECT& dstRect, const VekZMapping2& mapping, int32_t method,
                                           int32_t quality);
  // On (default): StretchConverted08Channel converts only the picture's columns the zoom reads,
  // straight into the zoom's lines; off: each line's whole width, its shared columns copied. The
  // same thumbnail (the conversion takes each pixel by itself).
  static inline std::atomic<bool> s_bThumbnailSharedColumns{true};
  // The whole of src in a new tiled-buffer server whose information says sRGB (or Adobe
  // RGB) and carries the loaded profile of that space (none when it was not loaded); the
  // pixels are not converted, and a copy without an Exif object stays unlabelled. The
  // caller deletes the result; null on failure.
  static VekEImageServerTccb* ConvertColorMatrix_sRGB(VekEImageServer* src);
  static VekEImageServerTccb* ConvertColorMatrix_adobeRGB(VekEImageServer* src);

  // Loads a whole file into the buffer: 0, or -1 when it cannot be opened, is empty or reads
  // short (the buffer then keeps what it held).
  static int16_t ReadICCProfile(VekZBuffer<unsigned char>* buffer, const tOSXFileSpec* file);

  // --- Turning files ---
  // The file's IFD0 Orientation tag overwritten in place with the code of the clockwise
  // angle (0, 90, 180, 270) and mirror flag, or with relative set turned further from the
  // stored one. -1 for a null file, another angle, a file that cannot be opened or whose
  // TIFF/Exif structure cannot be read; else the in-place write's status (the file untouched
  // when it refuses). The file is closed on every way out.
  static int16_t ModifyOrientation(const void* file, int32_t angle, unsigned char relative, unsigned char mirror);
  // The JPEG src turned losslessly by 90, 180 or 270 degrees clockwise into a new file dst
  // (replaced), optionally adding the file's own orientation and rebuilding the thumbnail
  // (a 4-byte tiled buffer from the host's callback). 0; 100 the turn would trim the image
  // and that is not allowed (sizes filled, nothing written); -100 a null file or another
  // angle; -1 no thumbnail buffer or a file that cannot be opened or created; else the
  // codec's status. The result is written beside dst and replaces it only on success: on any
  // failure an existing dst is left as it was. When the file's orientation cancels the turn,
  // dst becomes a byte copy of src with orientation 1 (2 when either file cannot be opened
  // for the copy).
  static int16_t RotateJpeg(const void* src, int32_t angle, const void* dst, unsigned char allowTrimming,
                            VekZSize* srcSize, VekZSize* dstSize, unsigned char addFileOrientation,
                            unsigned char rebuildThumbnail, int32_t thumbnailFlags);
  // src decoded (its own orientation applied), turned by the angle (a multiple of 90) and
  // written to dst as TIFF (extension TIF or TIFF) or JPEG (JPG or JPEG, any case). -1 for
  // a source that cannot be read, another extension or a destination that cannot be opened;
  // else the writer's status.
  static int16_t Rotate(const void* src, int32_t angle, const void* dst);

  // --- Red-eye correction ---
  // A copy of the buffer with the red eye inside rect corrected, stored through out (the
  // caller owns it and disposes of it through its section); the buffer is not changed.
  // 4-byte pixels are corrected directly; 8-byte (16-bit) pixels through an 8-bit copy, the
  // rectangle written back as c x maximum of c / 255 with the input's alpha. -1 for a null
  // buffer or out, another pixel size, a copy that cannot be made; else the correction's
  // status. *out is written only on success.
  static int16_t CorrectRedEye(VekZTccb* tccb, VekZRect rect, VekZTccb** out);
  // A new server (the caller deletes it) serving a corrected copy of the server's buffer
  // with the server's description; null without a buffer or when a step fails.
  static VekEImageServerTccb* CorrectRedEye(VekEImageServerTccb* server, const VekZRect& rect);

  // --- Picked-point measurements ---
  // A window of width x height centred on the point (left = x - width / 2, halves rounding
  // toward zero), cut to the valid rectangle, read as 16-bit channels; pixels with any of blue,
  // green, red above 62964 are left out. -1 for a null source, an empty or outside window, a
  // width above 256, a source that cannot be read, or no pixel counted.
  // The window's means of blue, green, red over 65535; the sample untouched on failure.
  static int16_t SamplingRawLevelPixelAverage(_VEKZPIXEL192F* sample, VekEImageServer* src, const VekZPoint& point,
                                              long width, long height);
  // The gain that brings the brightest channel of the window to full scale, relative to the
  // develop gain of the source's information: -1 when a channel is at most 1/32, without a
  // result pointer or without information.
  static int16_t ReferencePointToBrightness(VekEImageServer* src, const VekZPoint& point, double* gain, long width,
                                            long height);
  // White-balance gains that make the window grey (hue < 0) or give it the hue (0..1, 1/6 =
  // 60 degrees) with green kept, times the develop white balance already applied. -1 when a
  // channel is at most 0.005 or the target has no green. A null result pointer is skipped.
  static int16_t ReferencePointToWhiteBalance(VekEImageServer* src, const VekZPoint& point, double hue,
                                              double* redGain, double* blueGain, long width, long height);
  // The grey-point measurement on a tiled-buffer server: gains G / R and G / B of the means
  // when all three exceed 327 (0 to 65535), else 1 and -1; either way times the develop white
  // balance of the source's information.
  static int16_t GrayPointToWhiteBalance(VekEImageServerTccb* src, VekZPoint point, double* redGain,
                                         double* blueGain, long width, long height);

  // --- Reading ---
  // Results are new tiled-buffer servers the caller owns (null on failure); the path form
  // puts one into the result holder (changed only on success) and answers a status. Sub-image
  // kinds: 0 the main image, 0x1 IFD 1, 0xF0 maker-note thumbnails, 0x700 maker-note previews,
  // 0x1000 IFD 2, bits 16..23 intermediate raw images, 0x40000000 the ".THM" file beside the
  // image (understood by the DCF entries only). Orientations 1..8 combine with the file's own
  // when the rotate-by-file flag is set. No locks of their own.

  // The only mode of ReadDCF4ThumbnailDisplay; any other gives null.
  enum _READDCF4THUMBNAIL_MODE : int32_t { READDCF4THUMBNAIL_MODE_DEFAULT = 0 };
  // The DCF entries' default candidates: the ".THM" file, any thumbnail, any preview, IFD 2,
  // the main image.
  static const VekEImageTypeDefine::_SUBIMAGE_KIND skDefault[5];

  // The path's main image (kind 0: opened by file kind, raw files developed) or sub-image,
  // read into a tiled-buffer server: 0, or the failing factory's or render's status.
  static int16_t Read(VekZObjContainer<VekEImageServer>* result, VekYPathSpecA* path, const VekBRawReadParam* param,
                      VekEImageTypeDefine::_SUBIMAGE_KIND kind, unsigned char useFileOrientation,
                      VekEImageTypeDefine::_PIXEL_FORMAT format, unsigned char readPixels, VekZProgress* progress,
                      const _VEKZRECT* rect, VekZTiffExifTypeDefine::_ORIENTATION orientation, int32_t factor,
                      unsigned char developGraph, int32_t automaticPyramid,
                      VekZObjContainer<VekEDevelopISManager>* managerHolder, VekZStorage* storage);
  // The chain the entry above renders, not rendered: its first servers for the path's main
  // image or sub-image, with the same arguments. 0, or the failing factory's status.
  static int16_t CreateReadSource(VekZObjContainer<VekEImageServer>* source, VekYPathSpecA* path,
                                  const VekBRawReadParam* param, VekEImageTypeDefine::_SUBIMAGE_KIND kind,
                                  unsigned char useFileOrientation, VekEImageTypeDefine::_PIXEL_FORMAT format,
                                  VekZTiffExifTypeDefine::_ORIENTATION orientation, int32_t factor,
                                  unsigned char developGraph, int32_t automaticPyramid,
                                  VekZObjContainer<VekEDevelopISManager>* managerHolder, VekZStorage* storage);
  // A platform file (tOSXFileSpec) read through the input its extension names, the main
  // image falling back to the host's image-file reader.
  static VekEImageServerTccb* Read(const void* file, const VekBRawReadParam* param,
                                   VekEImageTypeDefine::_SUBIMAGE_KIND kind, unsigned char useFileOrientation,
                                   VekEImageTypeDefine::_PIXEL_FORMAT format, unsigned char readPixels,
                                   VekZProgress* progress, const _VEKZRECT* rect, unsigned char optimise);
  // A platform file read through the caller's input.
  static VekEImageServerTccb* Read(const void* file, VekEImageServerInput* input,
                                   VekEImageTypeDefine::_SUBIMAGE_KIND kind, unsigned char useFileOrientation,
                                   VekEImageTypeDefine::_PIXEL_FORMAT format, unsigned char readPixels,
                                   VekZProgress* progress, unsigned char origin, const _VEKZRECT* rect,
                                   VekZTiffExifTypeDefine::_ORIENTATION orientation);
  static VekEImageServerTccb* ReadDCF(VekYPathSpecA* path, const VekBRawReadParam* param,
                                      VekEImageTypeDefine::_SUBIMAGE_KIND kind, unsigned char useFileOrientation,
                                      VekEImageTypeDefine::_PIXEL_FORMAT format, unsigned char readPixels,
                                      VekZProgress* progress, VekZTiffExifTypeDefine::_ORIENTATION orientation,
                                      int32_t factor, unsigned char developGraph, int32_t automaticPyramid);
  // The first candidate that reads (null list or count 0: skDefault; a negative count: null);
  // *found receives its kind, only on success.
  static VekEImageServerTccb* ReadDCF(VekYPathSpecA* path, const VekBRawReadParam* param,
                                      const VekEImageTypeDefine::_SUBIMAGE_KIND* kinds, int32_t count,
                                      VekEImageTypeDefine::_SUBIMAGE_KIND* found, unsigned char useFileOrientation,
                                      VekEImageTypeDefine::_PIXEL_FORMAT format, unsigned char readPixels,
                                      VekZProgress* progress, VekZTiffExifTypeDefine::_ORIENTATION orientation,
                                      int32_t factor, unsigned char developGraph, int32_t automaticPyramid);
  // The ".THM" file beside the image of the path.
  static VekEImageServerTccb* ReadDCFTHM(VekYPathSpecA* path, unsigned char useFileOrientation,
                                         VekEImageTypeDefine::_PIXEL_FORMAT format, unsigned char readPixels,
                                         VekZProgress* progress, VekZTiffExifTypeDefine::_ORIENTATION orientation,
                                         int32_t factor, unsigned char developGraph, int32_t automaticPyramid);
  // What the file carries for display, else its main image at an eighth; at full size only
  // for files that are not raw files.
  static VekEImageServerTccb* ReadDCF4ThumbnailDisplay(VekYPathSpecA* path, _READDCF4THUMBNAIL_MODE mode,
                                                       VekEImageTypeDefine::_SUBIMAGE_KIND* found,
                                                       unsigned char useFileOrientation,
                                                       VekEImageTypeDefine::_PIXEL_FORMAT format,
                                                       VekZProgress* progress,
                                                       VekZTiffExifTypeDefine::_ORIENTATION orientation,
                                                       unsigned char developGraph, int32_t automaticPyramid);
  // A YCbCr JPEG file decoded at full size into a new 4-byte tiled buffer from callback 1
  // (the caller disposes of it through its section); null for other colour models.
  static VekZTccb* ReadJpegFile(const void* file);

  // --- Input factories ---
  // Holders receive one new reference and are changed only on success (but see CreateISInput).
  // Raw kinds are read through a develop manager, or without the develop graph through the
  // older raw-develop input of the kind (CreateISInputRawDevelop: CRW, Canon raw TIFF, CR2,
  // NEF, ORF, MRW, VRW, RAF, MEF, PanaRAW, SR2, ARW; -1 for other kinds).

  // The first servers of a chain for the path (its application kind stored in it): an input,
  // behind a rotate/mirror stage when the orientations combine to anything but 1, or a
  // develop manager's chain for an enabled raw kind with developGraph. 0 or a status.
  static int16_t CreateOpenISForInput(VekZObjContainer<VekEImageServer>* result, VekYPathSpecA* path,
                                      const VekBRawReadParam* param, int32_t factor,
                                      VekEImageTypeDefine::_PIXEL_FORMAT format, unsigned char useFileOrientation,
                                      VekZTiffExifTypeDefine::_ORIENTATION orientation, VekZStorage* storage,
                                      VekZObjContainer<VekEImageServerInput>* inputHolder, unsigned char developGraph,
                                      int32_t automaticPyramid, VekZObjContainer<VekEDevelopISManager>* managerHolder,
                                      const VekBRawReadParam* param2);
  static int16_t CreateOpenISForInput2(VekZObjContainer<VekEImageServer>* result, VekYPathSpecA* path,
                                       const VekBRawReadParam* param, int32_t factor,
                                       VekEImageTypeDefine::_PIXEL_FORMAT format, unsigned char useFileOrientation,
                                       VekZTiffExifTypeDefine::_ORIENTATION orientation, VekZStorage* storage,
                                       VekZObjContainer<VekEImageServerInput>* inputHolder, int32_t unused,
                                       VekZObjContainer<VekEDevelopISManager>* managerHolder,
                                       const VekBRawReadParam* param2);
  static int16_t CreateSubImageISForInput2(VekZObjContainer<VekEImageServer>* result, VekYPathSpecA* path,
                                           VekZStorage* storage, VekEImageTypeDefine::_SUBIMAGE_KIND kind,
                                           int32_t automaticPyramid, const VekBRawReadParam* param,
                                           VekZObjContainer<VekEDevelopISManager>* managerHolder,
                                           unsigned char useFileOrientation,
                                           VekZTiffExifTypeDefine::_ORIENTATION orientation);
  // The input of the kind's extension group with the kind's TIFF/Exif object; the holder
  // takes the input even when that object could not be made (its status is returned).
  static int16_t CreateISInput(VekZObjContainer<VekEImageServerInput>* holder, _APPFILEKIND_ID kind,
                               const VekBRawReadParam* param);
  static int16_t CreateISInputRawDevelop(VekZObjContainer<VekEImageServerInputRawDevelop>* holder,
                                         _APPFILEKIND_ID kind, const VekBRawReadParam* param);
  // The TIFF/Exif class of the kind (the plain container for brands this library does not carry).
  static int16_t CreateTiffExif(VekZObjContainer<VekZTiffExif>* holder, _APPFILEKIND_ID kind);
  // A new, unopened file storage (owned by the caller) over a platform file (tOSXFileSpec).
  static VekZStorageFile* CreateStorageFile(const void* file, unsigned char forReading);
  static VekZStorageFile* CreateStorageFile(const VekYPathSpecA& path, unsigned char forReading);
  static int16_t CreateStorageFile(VekZObjContainer<VekZStorageFile>* holder, const VekYPathSpecA& path,
                                   unsigned char forReading);

  // --- File probes ---
  // Storage probes read from the start through SetMarker and leave the marker after the last
  // bytes read; offsets are relative to the base offset of the TIFF header. File probes open
  // and close their own read storage. No state; any thread.

  // Colour model of a JPEG frame: 0 none or not reported, 1 YCbCr, 2 grey, 3 RGB, 4 CMYK.
  enum _JPEG_COLORSPACE : int32_t { JCS_NONE = 0, JCS_YCBCR = 1, JCS_GRAYSCALE = 2, JCS_RGB = 3, JCS_CMYK = 4 };
  // The frame's start-of-frame marker code (0xC0..0xCF but 0xC4, 0xC8, 0xCC), 0 none.
  enum _JPEG_SOF : int32_t { JSOF_NONE = 0 };
  // Byte order (0 "II", 1 "MM") and IFD 0's offset from the header: 0 or -1.
  static int16_t GetOffsetIFD0(VekZStorage* storage, uint32_t base, uint8_t* byteOrder, uint32_t* offsetIFD0);
  // The value of the IFD's last entry of the tag (null: the Exif IFD pointer) with type LONG
  // and count 1: 0 or -1.
  static int16_t GetOffsetExifIFD(VekZStorage* storage, uint32_t base, uint32_t ifd, uint8_t byteOrder,
                                  uint32_t* value, const uint16_t* tag);
  // The maker note's offset (UNDEFINED, more than 4 bytes) in the Exif IFD: 0 or -1.
  static int16_t GetOffsetMakerNote(VekZStorage* storage, uint32_t base, uint32_t exifIFD, uint8_t byteOrder,
                                    uint32_t* offset);
  // -1 only for a null file; a file that cannot be read gives 0 with both outputs 0.
  static int16_t GetJpegColorSpace(const void* file, _JPEG_COLORSPACE& colorSpace, _JPEG_SOF& sof);
  // The capture date (tag 36867) of a TIFF or a JPEG's Exif into text (when given): with a
  // base offset 0 only when found; without, 0 also when there is none (text left alone).
  static int16_t GetDateTimeFromFile(const void* file, VekZString* text, uint32_t base);

  // --- Preview cache ---
  // Maximum > 0 switches the global preview cache on (least recently used elements beyond
  // it removed), 0 empties it and switches it off (the maximum kept): 0; negative: -1.
  static int16_t SetBSPreviewGlobalCache(int32_t maximum);
  // Empties the cache; flag and maximum stay. 0.
  static int16_t FlushBSPreviewGlobalCache();
  // Count (under the cache's lock) and maximum, each when asked for. 0.
  static int16_t GetBSPreviewGlobalCacheStatus(int32_t* count, int32_t* maximum);

  // --- Fixing layers and text into images (VekEFixLayer.cpp) ---
  // No state; the image and the caller's layer are not changed. Buffers come from the host's
  // tiled-buffer callback (callback 1): without it nothing can be fixed.

  // A new server (owned by the caller) with the layer composited onto the image: 8-bit images
  // (4-byte pixels) rendered in one pass under the layer's objects, 16-bit images (8-byte
  // pixels) keeping their pixels wherever the objects are transparent and, where they are
  // not, taking the objects' colour at the image's scale merged by their alpha. resetMapping
  // puts the image at the origin of the layer; renderingFlag is the compositor's block
  // optimisation. Null for a null image or layer, another pixel size, no host callback, or
  // any step that fails (the copy, the image's bitmap object, the rendering, the merge's line
  // accesses, the result server taking the buffer). The result keeps the image's value range.
  static VekEImageServerTccb* FixLayer(VekEImageServerTccb* image, VekZLayer* layer, unsigned char resetMapping,
                                       unsigned char renderingFlag);
  // A new styled-text object (owned by the caller) holding the lines in the style, alpha
  // blended, shown, precision 2, size limits 28800 x 28800; opacity 255 leaves it without a
  // colour blend, any other gives it an alpha blend of that level. The host's styled-text
  // callback installs the run creators when it is installed. Null without memory or without
  // a cache buffer from the host.
  static VekZBSStyledText* CreateBSText(const VekZStringList& lines, const VekZTextStyle& style,
                                        const unsigned char& opacity);
  // FixLayer of a layer holding the text at position (scale 1) and, with the shadow flag, the
  // same text in the shadow colour beneath it at position + shadowOffset. Null for a null
  // image or when the text object cannot be made; else FixLayer's result.
  static VekEImageServerTccb* FixText(VekEImageServerTccb* image, const VekZPoint& position,
                                      const VekZStringList& lines, const VekZTextStyle& style,
                                      const unsigned char& opacity, const unsigned char& shadow,
                                      VekZPixel24& shadowColor, const VekZPoint& shadowOffset,
                                      unsigned char resetMapping, unsigned char renderingFlag);

  // --- Static state ---

  static VekEInvokeFunctions ms_invokeFunctions;
  static VekEImageInfo* m_pImageInfo;
  static VekZTiffExif* m_pTiffExif;
  static VekZBuffer<unsigned char> m_ICCProfileImage[3];
  static ICCProfileFSSpec m_ICCProfileFSSpecs[3];
  static VekYPathSpecA* m_pICCProfilePathA[3];
  static bool m_bValidICCProfilePathA;
  static VekZObjContainer<VekZBV2> m_spDeveloperBV2;
  static VekZObjContainer<VekEWBTargetCalc> m_spWBTargetCalc;
  static VekZObjContainer<VekE3DCMManager> m_sp3DCMMan;
  static VekZObjContainer<VekEKORVU> m_spKORVU;
  static bool m_bKORVULoadError;
  static VekZObjContainer<VekZcmsTransform> m_spTransformSRGB;
  static VekZObjContainer<VekZcmsTransform> m_spTransformAdobeRGB;
  static VekZString m_SoftwareName;
  static VekEImageTypeDefine::_ICC_OUTPUT_METHOD m_iccOutputMethod;
  static int32_t m_FileAccessMethod;
  static bool m_bDebugMode;
  static bool m_bEnableORFHandling;
  static bool m_bEnableVRWHandling;
  static bool m_bEnableNEFHandling;
  static bool m_bEnableMRWHandling;
  static bool m_bEnableRAFHandling;
  static bool m_bEnableCRWHandling;
  static bool m_bEnableCRTHandling;
  static bool m_bEnableMEFHandling;
  static bool m_bEnableERFHandling;
  static bool m_bEnableDCRHandling;
  static bool m_bEnablePanaRAWHandling;
  static bool m_bEnableCR2Handling;
  static bool m_bEnableDNGHandling;
  static bool m_bEnableKDCHandling;
  static bool m_bEnableSR2Handling;
  static bool m_bEnableARWHandling;
  static bool m_bEnablePH1TIFHandling;
  static bool m_bEnableX3FHandling;
  static bool m_bEnableMOSHandling;
  static bool m_bEnableBRENVOSSRAWHandling;
  static bool m_bEnableTIFFDevelop;
  static bool m_bEnableJPEGDevelop;
  static int32_t m_CPULoad;
  static int32_t m_MaxOccupyTime;
  static VekZThreadBase::_THREAD_PRIORITY m_ThreadPriority;
  static VekZCacheMan<VekZBSPreviewBaseCache> m_BSPreviewGlobalCacheMan;
  static bool m_bBSPreviewEnableGlobalCache;

 private:
  // Two holders built beside the shared ones that nothing fills.
  static VekZObjContainer<VekZObjContents> m_spReserved0;
  static VekZObjContainer<VekZObjContents> m_spReserved1;
};

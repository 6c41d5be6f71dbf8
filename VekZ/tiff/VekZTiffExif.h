// The in-memory form of one TIFF file or of the Exif block of a JPEG: the IFDs in five sets
// (the main chain IFD0, IFD1, ...; Exif; Interoperability; Sub; GPS), the facts of the TIFF
// header and the side data that lives outside tags (IFD1 thumbnail, an image for IFD0, the
// IPTC record, the ICC profile, XMP, the DNG screennail, the camera colour profile).
//
// Read fills it from a TIFF structure or a JPEG stream; Write lays out a whole TIFF stream
// (header, IFD0 with its Exif, Interoperability, GPS and Sub IFDs, images, then the rest of
// the chain), rebuilding the pointer tags every time. Every offset counts from the first
// byte of the TIFF header. Tag values are host values; the container's byte order is
// applied when written.
//
// Statuses: 0 success, -1 failure, storage and IFD statuses passed up. The container takes
// no lock: one thread uses an instance at a time; even Write changes the object.
#pragma once

#include <cstdint>
#include <vector>

#include "VekZBuffer.h"
#include "VekZObjContents.h"
#include "VekZCnvPolyLine.h"
#include "VekZColorProfile.h"
#include "VekZTiffExifIFD.h"

class VekZIptcRecord;
class VekZString;
class VekZTiffExifDNGWriteInfo;
class VekZIniFileIOSection;
class VekZMapAnalize;
class VekZStorage;
struct _VEKZPIXEL64;
struct _VEKZPOINT;
struct _VEKZRECT;
class tOSXFileSpec;

// The camera colour profile the container carries.
typedef VekZColorProfile VekZTiffExifColorProfile;

class VekZTiffExif : public VekZTiffExifBasicFunctions, public VekZObjContents {
 public:
  // Object-type codes of the container family (GetObjectType).
  enum : int32_t {
    OBJTYPE_BASE = 0,
    OBJTYPE_WITHMAKERNOTE = 10,
    OBJTYPE_OLYMPUS = 20,
    OBJTYPE_VELMOR = 30,
    OBJTYPE_MAMIYA = 40,
    OBJTYPE_NIKON = 50,
    OBJTYPE_MINOLTA = 60,
    OBJTYPE_FUJI = 70,
    OBJTYPE_CANON = 80,
    OBJTYPE_EPSON = 90,
    OBJTYPE_KODAK = 100,
    OBJTYPE_KODAKKDC = 101,
    OBJTYPE_PANASONIC = 110,
    OBJTYPE_SONY = 120,
    OBJTYPE_SONYARW = 121,
    OBJTYPE_PHASEONE = 122,
    OBJTYPE_DNG = 130,
    OBJTYPE_BRENVOSSRAW = 140,
    OBJTYPE_SIGMA = 150,
    OBJTYPE_LEAF = 160,
    OBJTYPE_VEK = 300,
  };

  // The most IFDs the reader puts into one set; a stream that names more is read up to it.
  static constexpr int32_t kMaxIFDsPerSet = 1024;

  // A set of tag numbers in ascending order without duplicates: which IFD0 tags an output
  // derivation keeps.
  class VekZTiffExifTagList {
   public:
    VekZTiffExifTagList() = default;
    virtual ~VekZTiffExifTagList() = default;
    int32_t GetCount() const { return static_cast<int32_t>(m_Tags.size()); }
    int32_t GetAt(int32_t index) const { return m_Tags[static_cast<size_t>(index)]; }
    // The index of the tag or -1; where it would go through insertPos (when given).
    int32_t FindTag(int32_t tag, int32_t* insertPos) const;
    // The new index, or -1 when the tag is present already.
    int32_t InsertTag(int32_t tag);
    // 1 when removed, 0 when absent.
    int32_t RemoveTag(int32_t tag);
    // Each give the new count.
    int32_t AddList(const int32_t* tags, int32_t count);
    int32_t AddList(const VekZTiffExifTagList& list);
    int32_t RemoveList(const int32_t* tags, int32_t count);
    int32_t RemoveList(const VekZTiffExifTagList& list);
    // The basic IFD0 tags, less removeList, plus addList (either may be null); the count.
    int32_t Create(const VekZTiffExifTagList* removeList, const VekZTiffExifTagList* addList);
    int32_t Create4TIFF();
    int32_t Create4JPEG();
    // The TIFF list plus the DNG tags.
    int32_t Create4DNG();

   private:
    std::vector<int32_t> m_Tags;
  };

  // The basic IFD0 tags, those removed from them for TIFF and for JPEG outputs, and the DNG
  // tags.
  static const int32_t s_BasicTagList[32];
  static const int32_t s_RemoveTagList4TIFF[5];
  static const int32_t s_RemoveTagList4JPEG[14];
  static const int32_t s_DNGTagList[48];

  VekZTiffExif();
  // A new, unshared object with deep copies of everything but the lens information.
  VekZTiffExif(const VekZTiffExif& other);
  ~VekZTiffExif() override;

  // --- object services ---
  // The hook for each APP3 segment of a JPEG; reads nothing. 0.
  virtual int16_t ReadApp3(VekZStorage* storage, const _VEKZTIFFEXIF_JPEGMARKER& marker);
  virtual VekZTiffExif& operator=(const VekZTiffExif& other);
  // A new container of the same class (the caller owns it), null on failure.
  virtual VekZTiffExif* Dup() const;
  // A copy describing a TIFF output image of the given geometry (negative sizes, depth and
  // resolutions are taken from the source), its strip offsets set for pixel rows written,
  // one row per strip, right after the written container. Null when the copy fails or the
  // strips would end past 4 GiB. The caller owns the result.
  virtual VekZTiffExif* DupForTIFF(int32_t width, int32_t height, int32_t bitsPerSample, int32_t samplesPerPixel,
                                   const _VEKZPIXEL64* minSample, const _VEKZPIXEL64* maxSample, int32_t xResolution,
                                   int32_t yResolution, int32_t thumbWidth, int32_t thumbHeight,
                                   const VekZBuffer<uint8_t>* thumbnail, uint8_t thumbIsJpeg, uint8_t withExif,
                                   uint8_t adobeRGB, int32_t exifVersion, uint8_t deleteDNGTags,
                                   const VekZTiffExifTagList* tagList) const;
  // A copy describing a JPEG output image; exifVersion as hexadecimal digits (0x0221).
  virtual VekZTiffExif* DupForJPEG(int32_t width, int32_t height, int32_t xResolution, int32_t yResolution,
                                   int32_t thumbWidth, int32_t thumbHeight, const VekZBuffer<uint8_t>* thumbnail,
                                   uint8_t thumbIsJpeg, uint8_t withExif, uint8_t adobeRGB, uint16_t ycbcrPositioning,
                                   int32_t exifVersion, const VekZTiffExifTagList* tagList) const;
  // The tag set of a DNG file (version 1.1.0.0): IFD0 the thumbnail with the camera-level
  // tags, Sub IFD 0 the raw image (one strip per row, its rows written right after the
  // container) with the raw-level tags, Sub IFD 1 the screennail when one is held. info
  // null: a default record. Null when the source gives no thumbnail IFD, for a top-left
  // colour outside 0 .. 11 or when memory is short. The caller owns the result.
  virtual VekZTiffExif* DupForDNG(int32_t width, int32_t height, int32_t bitsPerSample, int32_t samplesPerPixel,
                                  const _VEKZPIXEL64* blackPixel, const _VEKZPIXEL64* whitePixel, int32_t xResolution,
                                  int32_t yResolution, int32_t thumbWidth, int32_t thumbHeight,
                                  const VekZBuffer<uint8_t>* thumbnail, uint8_t thumbIsJpeg, uint8_t withReferenceBW,
                                  int32_t exifVersion, const VekZTiffExifDNGWriteInfo* info,
                                  const VekZTiffExifTagList* tagList) const;
  virtual int32_t GetObjectType() const { return OBJTYPE_BASE; }
  // The lens-distortion curve a maker note records, copied into curve: 0, or -1 when the
  // container has none (every container but the maker-note classes that record one).
  virtual int16_t GetDistortion(VekZCnvPolyLine* curve) const {
    (void)curve;
    return -1;
  }
  // The constant text of the virtual GetObjectType's code ("UNKNOWN" for unlisted codes).
  virtual const char* GetObjectTypeString() const;
  // Enables reading and writing the IFD1 thumbnail. 0.
  virtual int16_t SetCustomize(uint8_t flag);
  virtual int16_t SetTagDumpStringTbl(const _TAG_STRING_TBL* table);
  virtual const _TAG_STRING_TBL* GetTagDumpStringTbl() const { return m_pTagDumpStringTbl; }

  // --- reading and writing ---
  // Fills the container from a storage standing at a TIFF structure or a JPEG stream.
  virtual int16_t Read(VekZStorage* storage);
  // Writes the whole stream at the storage's marker.
  virtual int16_t Write(VekZStorage* storage);
  // Writes the whole stream into a new buffer.
  virtual int16_t Write(VekZBuffer<uint8_t>* out);
  // Opens the file for reading and reads it; -1 when no storage can be made, else the open
  // status or Read's.
  virtual int16_t ReadFile(const tOSXFileSpec* spec);
  // Puts the pointer tags in place for a write and returns the stream's byte length.
  virtual int32_t CalcWriteBytes();
  // Overwrites, inside the stream the container was read from or last written to, the value
  // of the tag of chain IFD n (or Exif IFD n) with tag's value. The place must lie inside
  // the storage and hold the stored tag's current value bytes; else -1, untouched.
  virtual int16_t DirectWriteTag(VekZStorage* storage, const VekZTiffExifTag& tag, int32_t ifdIndex);
  virtual int16_t DirectWriteExifTag(VekZStorage* storage, const VekZTiffExifTag& tag, int32_t ifdIndex);
  // Overwrites IFD0's Orientation inside the stream with the code, or with add set with the
  // stored orientation turned further by the code; the code written through outOrientation.
  // -1, the stream untouched, when the stored or resulting orientation is not 1 .. 8.
  virtual int16_t DirectWriteOrientation(VekZStorage* storage, int32_t orientation, uint8_t add,
                                         int32_t* outOrientation);

  // --- IFD1 thumbnail ---
  virtual int16_t GetIFD1JpegImage(VekZBuffer<uint8_t>* out) const;
  virtual int16_t SetIFD1JpegImage(const VekZBuffer<uint8_t>* thumbnail, int32_t xResolution, int32_t yResolution);
  virtual int16_t GetIFD1UncompressedImage(VekZBuffer<uint8_t>* out, int32_t* width, int32_t* height) const;
  virtual int16_t SetIFD1UncompressedImage(const VekZBuffer<uint8_t>* thumbnail, int32_t width, int32_t height,
                                           int32_t xResolution, int32_t yResolution);
  virtual int32_t GetIFD1ImageSize() const { return m_IFD1Image.GetCount(); }
  virtual bool IsWriteIFD1Image() const;
  virtual bool IsWriteIFD1JpegImage() const { return IsWriteIFD1Image() && m_bIFD1Jpeg; }
  virtual bool IsWriteIFD1UncompressedImage() const { return IsWriteIFD1Image() && !m_bIFD1Jpeg; }

  // --- IPTC and profiles ---
  // A new copy (the caller owns it) or null.
  virtual VekZIptcRecord* GetIPTCRecord() const;
  // Keeps a copy (null clears); -1 when the copy cannot be made (no record kept).
  virtual int16_t SetIPTCRecord(const VekZIptcRecord* record);
  virtual uint8_t IsIPTCRecordLONG() const { return m_bIPTCRecordLONG; }
  virtual int16_t SetIPTCRecordLONG(uint8_t flag);
  virtual const VekZTiffExifColorProfile& GetProfile() const { return m_Profile; }
  // Copies a profile in, or with null resets every stage; the cache is dropped. 0.
  virtual int16_t SetProfile(const VekZTiffExifColorProfile* profile);
  // The profile bytes, or null while none is held.
  virtual const VekZBuffer<uint8_t>* GetICCProfile() const;
  virtual int16_t SetICCProfile(const void* bytes, int32_t length);
  virtual int16_t SetICCProfile(const VekZBuffer<uint8_t>* profile);

  // --- whole IFDs of the five sets (index outside the set: -1 or null) ---
  virtual int16_t GetIFD(VekZTiffExifIFD* ifd, int32_t index) const;
  virtual const VekZTiffExifIFD* GetConstIFDPtr(int32_t* headerOffset, int32_t index) const;
  virtual int16_t SetIFD(const VekZTiffExifIFD& ifd, int32_t index);
  // Inserts a copy before index; -1 and the count append.
  virtual int16_t InsertIFD(const VekZTiffExifIFD& ifd, int32_t index);
  virtual int16_t DeleteIFD(int32_t index);
  virtual int16_t DeleteIFDAll();
  virtual int16_t GetExifIFD(VekZTiffExifIFD* ifd, int32_t index) const;
  virtual int16_t SetExifIFD(const VekZTiffExifIFD& ifd, int32_t index);
  virtual int16_t InsertExifIFD(const VekZTiffExifIFD& ifd, int32_t index);
  virtual int16_t DeleteExifIFD(int32_t index);
  virtual int16_t DeleteExifIFDAll();
  virtual int16_t GetIOIFD(VekZTiffExifIFD* ifd, int32_t index) const;
  virtual int16_t SetIOIFD(const VekZTiffExifIFD& ifd, int32_t index);
  virtual int16_t InsertIOIFD(const VekZTiffExifIFD& ifd, int32_t index);
  virtual int16_t DeleteIOIFD(int32_t index);
  virtual int16_t DeleteIOIFDAll();
  virtual int16_t GetSubIFD(VekZTiffExifIFD* ifd, int32_t index) const;
  virtual const VekZTiffExifIFD* GetConstSubIFDPtr(int32_t* headerOffset, int32_t index) const;
  virtual int16_t SetSubIFD(const VekZTiffExifIFD& ifd, int32_t index);
  virtual int16_t InsertSubIFD(const VekZTiffExifIFD& ifd, int32_t index);
  virtual int16_t DeleteSubIFD(int32_t index);
  virtual int16_t DeleteSubIFDAll();
  virtual int16_t GetGPSIFD(VekZTiffExifIFD* ifd, int32_t index) const;
  virtual const VekZTiffExifIFD* GetConstGPSIFDPtr(int32_t* headerOffset, int32_t index) const;
  virtual int16_t SetGPSIFD(const VekZTiffExifIFD& ifd, int32_t index);
  virtual int16_t InsertGPSIFD(const VekZTiffExifIFD& ifd, int32_t index);
  virtual int16_t DeleteGPSIFD(int32_t index);
  virtual int16_t DeleteGPSIFDAll();

  // --- header ---
  virtual uint8_t IsIndeanBig() const { return m_bIndeanBig; }
  // Changes the byte order; a Unicode user comment of the first Exif IFD is turned with it.
  virtual int16_t SetIndeanBig(uint8_t bigEndian);
  virtual uint8_t IsTIFF() const { return m_bTIFF; }
  virtual int16_t SetTIFF(uint8_t flag);
  virtual uint16_t GetMagicNumber() const { return m_MagicNumber; }
  virtual int16_t SetMagicNumber(uint16_t magic);
  virtual int32_t GetTiffHeaderOffset() const { return m_TiffHeaderOffset; }

  // --- tags of the IFDs of each set (IFD index outside the set: -1) ---
  virtual int32_t GetIFDCount() const;
  virtual int32_t GetTagCount(int32_t index) const;
  virtual int16_t GetTag(VekZTiffExifTag* tag, int32_t index, int32_t position) const;
  virtual int16_t SetTag(const VekZTiffExifTag& tag, int32_t index, int32_t position);
  virtual int16_t SearchTag(VekZTiffExifTag* tag, int32_t index, uint16_t number, int32_t* position) const;
  virtual int16_t InsertOrReplaceTag(const VekZTiffExifTag& tag, int32_t index);
  virtual int16_t InsertIfNoneTag(const VekZTiffExifTag& tag, int32_t index);
  virtual int16_t DeleteTag(int32_t index, int32_t position);
  // 1 when the tag is absent.
  virtual int16_t SearchAndDeleteTag(int32_t index, uint16_t number);
  virtual int32_t GetExifIFDCount() const;
  virtual int32_t GetExifTagCount(int32_t index) const;
  virtual int16_t GetExifTag(VekZTiffExifTag* tag, int32_t index, int32_t position) const;
  virtual int16_t SetExifTag(const VekZTiffExifTag& tag, int32_t index, int32_t position);
  virtual int16_t SearchExifTag(VekZTiffExifTag* tag, int32_t index, uint16_t number, int32_t* position) const;
  virtual int16_t InsertOrReplaceExifTag(const VekZTiffExifTag& tag, int32_t index);
  virtual int16_t InsertIfNoneExifTag(const VekZTiffExifTag& tag, int32_t index);
  virtual int16_t DeleteExifTag(int32_t index, int32_t position);
  virtual int16_t SearchAndDeleteExifTag(int32_t index, uint16_t number);
  virtual int32_t GetIOIFDCount() const;
  virtual int32_t GetIOTagCount(int32_t index) const;
  virtual int16_t GetIOTag(VekZTiffExifTag* tag, int32_t index, int32_t position) const;
  virtual int16_t SetIOTag(const VekZTiffExifTag& tag, int32_t index, int32_t position);
  virtual int16_t SearchIOTag(VekZTiffExifTag* tag, int32_t index, uint16_t number, int32_t* position) const;
  virtual int16_t InsertOrReplaceIOTag(const VekZTiffExifTag& tag, int32_t index);
  virtual int16_t DeleteIOTag(int32_t index, int32_t position);
  virtual int16_t SearchAndDeleteIOTag(int32_t index, uint16_t number);
  virtual int32_t GetSubIFDCount() const;
  virtual int32_t GetSubTagCount(int32_t index) const;
  virtual int16_t GetSubTag(VekZTiffExifTag* tag, int32_t index, int32_t position) const;
  virtual int16_t SetSubTag(const VekZTiffExifTag& tag, int32_t index, int32_t position);
  virtual int16_t SearchSubTag(VekZTiffExifTag* tag, int32_t index, uint16_t number, int32_t* position) const;
  virtual int16_t InsertOrReplaceSubTag(const VekZTiffExifTag& tag, int32_t index);
  virtual int16_t DeleteSubTag(int32_t index, int32_t position);
  virtual int16_t SearchAndDeleteSubTag(int32_t index, uint16_t number);
  virtual int32_t GetGPSIFDCount() const;
  virtual int32_t GetGPSTagCount(int32_t index) const;
  virtual int16_t GetGPSTag(VekZTiffExifTag* tag, int32_t index, int32_t position) const;
  virtual int16_t SetGPSTag(const VekZTiffExifTag& tag, int32_t index, int32_t position);
  virtual int16_t SearchGPSTag(VekZTiffExifTag* tag, int32_t index, uint16_t number, int32_t* position) const;
  virtual int16_t InsertOrReplaceGPSTag(const VekZTiffExifTag& tag, int32_t index);
  virtual int16_t DeleteGPSTag(int32_t index, int32_t position);
  virtual int16_t SearchAndDeleteGPSTag(int32_t index, uint16_t number);
  // The first value of a tag as one number, through the set's virtual search.
  virtual int16_t SearchSingleValue(int32_t* out, int32_t index, uint16_t number) const;
  virtual int16_t SearchSingleValue(double* out, int32_t index, uint16_t number) const;
  virtual int16_t SearchExifSingleValue(int32_t* out, int32_t index, uint16_t number) const;
  virtual int16_t SearchExifSingleValue(double* out, int32_t index, uint16_t number) const;
  virtual int16_t SearchSubSingleValue(int32_t* out, int32_t index, uint16_t number) const;
  virtual int16_t SearchSubSingleValue(double* out, int32_t index, uint16_t number) const;

  // --- count-zero clean-ups: the number of tags or IFDs removed ---
  int32_t DeleteCountZeroTags(int32_t index);
  int32_t DeleteCountZeroTagsAll();
  int32_t DeleteExifCountZeroTags(int32_t index);
  int32_t DeleteExifCountZeroTagsAll();
  int32_t DeleteIOCountZeroTags(int32_t index);
  int32_t DeleteIOCountZeroTagsAll();
  int32_t DeleteGPSCountZeroTags(int32_t index);
  int32_t DeleteGPSCountZeroTagsAll();
  int32_t DeleteCountZeroIFD();
  int32_t DeleteCountZeroExifIFD();
  int32_t DeleteCountZeroIOIFD();
  int32_t DeleteCountZeroSubIFD();
  int32_t DeleteCountZeroGPSIFD();
  int32_t DeleteCountZeroAllIFD();

  // --- the chain fields the reader and writer use (0x80000000 or -1 when missing) ---
  virtual int32_t GetImageWidth(int32_t index) const;
  virtual int32_t GetImageLength(int32_t index) const;
  virtual int32_t GetBitsPerSample(int32_t index) const;
  virtual int32_t GetCompression(int32_t index) const;
  // StripOffsets of chain IFD n: LONG or IFD values, or SHORT values widened. The search's
  // status when missing; -1 for another type, no values or no memory (out not filled).
  virtual int16_t GetStripOffsets(VekZBuffer<uint32_t>* out, int32_t index) const;
  virtual int32_t GetSamplesPerPixel(int32_t index) const;
  virtual int32_t GetRowsPerStrip(int32_t index) const;
  virtual int16_t GetStripByteCounts(VekZBuffer<uint32_t>* out, int32_t index) const;
  virtual int16_t GetMaxSampleValue(VekZBuffer<uint16_t>* out, int32_t index) const;
  virtual int32_t GetJpegInterchangeFormat(int32_t index) const;
  virtual int32_t GetJpegInterchangeFormatLength(int32_t index) const;
  // LONG or IFD values only.
  virtual int16_t GetReferenceBlackWhite(VekZBuffer<uint32_t>* out, int32_t index) const;
  // StripOffsets and StripByteCounts of Sub IFD n, LONG or IFD values only.
  virtual int16_t GetSubStripOffsets(VekZBuffer<uint32_t>* out, int32_t index) const;
  virtual int16_t GetSubStripByteCounts(VekZBuffer<uint32_t>* out, int32_t index) const;
  // --- field getters: missing values are INT32_MIN for sizes, counts, offsets and ISO; -1
  // for codes; kMissingReal for real values; an empty text; a status for out-parameters ---
  static constexpr double kMissingReal = -10000000000.0;
  static const char* const s_pCCODE_UNDEFINED;
  static const char* const s_pCCODE_ASCII;
  static const char* const s_pCCODE_JIS;
  static const char* const s_pCCODE_UNICODE;
  // Bit 0 of NewSubfileType.
  virtual int32_t GetNewSubFileType(int32_t index) const;
  virtual int32_t GetPhotometricInterpretation(int32_t index) const;
  virtual int16_t GetMake(VekZString* out, int32_t index) const;
  virtual int16_t GetModel(VekZString* out, int32_t index) const;
  virtual int16_t GetMinSampleValue(VekZBuffer<uint16_t>* out, int32_t index) const;
  virtual double GetXResolution(int32_t index) const;
  virtual double GetYResolution(int32_t index) const;
  virtual int32_t GetResolutionUnit(int32_t index) const;
  virtual VekZString GetSoftware(int32_t index) const;
  // The text must be given; ASCII with its terminating zero counted.
  virtual int16_t InsertOrReplaceSoftware(const char* text, int32_t index);
  virtual VekZString GetDateTime(int32_t index) const;
  // Without text the current local date and time.
  virtual int16_t InsertOrReplaceDateTime(const char* text, int32_t index);
  virtual int32_t GetExifIFDOffset(int32_t index) const;
  // WhiteBalance of Exif IFD n.
  virtual int32_t GetExifWhiteBalance(int32_t index) const;
  // The lens information as "18-55mm F/3.5-5.6"; -1 without focal lengths.
  virtual int16_t GetLensName(VekZString* out) const;
  // "18-55mm F/3.5-5.6" of the four values ("50mm" for equal focal lengths, the aperture
  // part only when both F-numbers are above 0). -1, out untouched, when a focal length is
  // not above 0.
  static int16_t GetLensName(VekZString* out, double focalMin, double focalMax, double fMin, double fMax);
  // The aux:Lens property of the XMP packet: 0 with a non-empty text (an empty one leaves
  // out untouched), or the status of getting, converting or finding it.
  virtual int16_t GetLensNameFromXMP(VekZString* out) const;
  virtual int16_t InsertOrReplaceMake(const char* text, int32_t index);
  virtual int16_t InsertOrReplaceModel(const char* text, int32_t index);
  // Exif IFD 0.
  virtual double GetExifExposureTime() const;
  virtual int16_t GetExifExposureTime(VekZTiffExifRational* out) const;
  virtual double GetExifFNumber() const;
  virtual int32_t GetExifExposureProgram() const;
  virtual int32_t GetExifISOSpeedRatings() const;
  virtual VekZString GetExifVersion() const;
  virtual VekZString GetExifDateTimeOriginal() const;
  virtual VekZString GetExifDateTimeDigitized() const;
  virtual double GetExifShutterSpeedValue() const;
  virtual int16_t GetExifShutterSpeedValue(VekZTiffExifSrational* out) const;
  virtual double GetExifApertureValue() const;
  virtual double GetExifExposureBiasValue() const;
  virtual double GetExifSubjectDistance() const;
  virtual int32_t GetExifMeteringMode() const;
  // Bits 0 to 2; the strobe mode, no-flash-function and red-eye bits when asked for.
  virtual int32_t GetExifFlash(_EXIF_FLASH_STORBEMODE* strobeMode = nullptr,
                               _EXIF_FLASH_STORBEEXIST* noFlash = nullptr, _EXIF_FLASH_REDEYE* redEye = nullptr) const;
  virtual double GetExifFocalLength() const;
  virtual int16_t GetExifMakerNote(VekZBuffer<uint8_t>* out, int32_t* valueOffset) const;
  // The comment's bytes, prefix included.
  virtual int16_t GetExifUserComment(VekZBuffer<uint8_t>* out) const;
  // The comment's character code and its text up to the first zero byte; -1 (text
  // untouched) for a comment without a known prefix.
  virtual int32_t GetStringExifUserComment(VekZString* out) const;
  virtual int16_t InsertOrReplaceStringExifUserComment(int32_t code, const char* text);
  virtual VekZString GetExifSubSecTimeOriginal() const;
  virtual VekZString GetExifSubSecTimeDigitized() const;
  virtual int32_t GetExifColorSpace() const;
  virtual int32_t GetExifPixelXDimension() const;
  virtual int32_t GetExifPixelYDimension() const;
  virtual double GetExifFocalPlaneXResolution() const;
  virtual int16_t GetExifFocalPlaneXResolution(VekZTiffExifRational* out) const;
  virtual double GetExifFocalPlaneYResolution() const;
  virtual int16_t GetExifFocalPlaneYResolution(VekZTiffExifRational* out) const;
  virtual int32_t GetExifFocalPlaneResolutionUnit() const;
  // Columns and rows (given ones), then the colour bytes of the Exif CFA pattern.
  virtual int16_t GetExifCFAPattern(int32_t* columns, int32_t* rows, VekZBuffer<uint8_t>* out) const;
  virtual int32_t GetExifCFATopLeftColor() const;
  // 0, 1, 2 as stored, 3 for any other value.
  virtual int32_t GetExifExposureMode() const;
  // The exposure time, or 2^-ShutterSpeedValue, within 1e-5 .. 10000 seconds.
  virtual double GetExif_ExposureTime() const;
  // The F-number, or 2^(ApertureValue / 2) (5.6 for an aperture value of exactly 5).
  virtual double GetExif_FNumber() const;
  // "YYYY/MM/DD hh:mm:ss" with ".subseconds" when present; empty unless 19 characters.
  virtual VekZString GetExif_DateTimeOriginal() const;
  virtual VekZString GetExif_DateTimeDigitized() const;
  // Interoperability IFD 0.
  virtual VekZString GetIOIndex() const;
  virtual VekZString GetIOVersion() const;
  virtual int32_t GetIORelatedImageWidth() const;
  virtual int32_t GetIORelatedImageLength() const;
  // Sub IFD n.
  virtual int32_t GetSubNewSubFileType(int32_t index) const;
  virtual int32_t GetSubImageWidth(int32_t index) const;
  virtual int32_t GetSubImageLength(int32_t index) const;
  virtual int32_t GetSubBitsPerSample(int32_t index) const;
  virtual int32_t GetSubCompression(int32_t index) const;
  virtual int32_t GetSubPhotometricInterpretation(int32_t index) const;
  virtual int32_t GetSubOrientation(int32_t index) const;
  virtual int32_t GetSubSamplesPerPixel(int32_t index) const;
  virtual int32_t GetSubRowsPerStrip(int32_t index) const;
  virtual int32_t GetSubJpegInterchangeFormat(int32_t index) const;
  // Both out-parameters must be given: columns (the second value), rows (the first).
  virtual int16_t GetSubCFARepeatPatternDim(int32_t* columns, int32_t* rows, int32_t index) const;
  virtual int16_t GetSubCFAPattern(VekZBuffer<uint8_t>* out, int32_t index) const;
  virtual int32_t GetSubCFATopLeftColor(int32_t index) const;
  // GPS IFD 0.
  virtual int16_t GetGPSVerisonID(uint8_t* out) const;
  virtual int16_t GetGPSLatitudeRef(VekZString* out) const;
  // 0 north, 1 south, -1 otherwise.
  virtual int32_t GetGPSLatitudeRef() const;
  virtual int16_t GetGPSLatitude(VekZBuffer<VekZTiffExifRational>* out) const;
  virtual int16_t GetGPSLatitude(double* degrees, double* minutes, double* seconds) const;
  virtual int16_t GetGPSLongitudeRef(VekZString* out) const;
  // 0 east, 1 west, -1 otherwise.
  virtual int32_t GetGPSLongitudeRef() const;
  virtual int16_t GetGPSLongitude(VekZBuffer<VekZTiffExifRational>* out) const;
  virtual int16_t GetGPSLongitude(double* degrees, double* minutes, double* seconds) const;
  // 0 for a stored 0 (above sea level), -1 in every other case.
  virtual int32_t GetGPSAltitudeRef() const;
  virtual double GetGPSAltitude() const;
  // 1 sRGB, 2 Adobe RGB, -1 undecided: the Interoperability index of a JPEG, ColorSpace,
  // then the white point and primaries of Adobe RGB within 1 %.
  virtual int32_t JudgeColorSpace() const;
  virtual int32_t GetColorSpace4Develop() const { return JudgeColorSpace(); }

  // --- display texts; language flag set: English, clear: Japanese (Shift-JIS bytes) ---
  // The default speed scale.
  static const int32_t VEKZ_TE_ExpTime1[47];
  static const int32_t VEKZ_TE_ExpTime2[27];
  static double Cnv_APEX2FNumber(const double& apex);
  static double Cnv_APEX2ExposureTime(const double& apex);
  static double Cnv_Gain2Ev(const double& gain);
  static double Cnv_Ev2Gain(const double& ev);
  static VekZString Cnv_FNumber2String(const double& fnumber, _FT_MARUME_MODE mode);
  static VekZString Cnv_ExposureTime2String(const double& seconds, _FT_MARUME_MODE mode);
  static VekZString Cnv_ExposureBiasValue2String(const double& ev, _FT_MARUME_MODE mode);
  // The nearest speed of the scale (the default one without table): (1, d) for 1/d second,
  // (n, 1) for n seconds, (n, 10) for n tenths, (0, 0) for none.
  static void NormarizeShutterSpeed(const double& seconds, const _VEKZTIFFEXIFSHUTTERSPEEDTABLE* table,
                                    int32_t* numerator, int32_t* denominator);
  static VekZString NormarizeShutterSpeedString(const double& seconds, const _VEKZTIFFEXIFSHUTTERSPEEDTABLE* table,
                                                uint8_t withPrefix, VekZString prefix);
  // Texts of the single Exif values, empty when the value is absent (exposure time and
  // F-number also when not above 0); shutter speed and aperture through their APEX forms.
  virtual VekZString GetStringExifExposureTime(_FT_MARUME_MODE mode) const;
  virtual VekZString GetStringExifFNumber(_FT_MARUME_MODE mode) const;
  virtual VekZString GetStringExifShutterSpeedValue(_FT_MARUME_MODE mode) const;
  virtual VekZString GetStringExifApertureValue(_FT_MARUME_MODE mode) const;
  virtual VekZString GetStringExifExposureBiasValue(_FT_MARUME_MODE mode) const;
  virtual VekZString GetStringExif_FNumber(_FT_MARUME_MODE mode) const;
  virtual VekZString GetStringExif_ExposureTime(_FT_MARUME_MODE mode) const;
  virtual VekZString GetStringGPSVersionID() const;
  virtual VekZString GetStringGPSLatitude(uint8_t english) const;
  virtual VekZString GetStringGPSLongitude(uint8_t english) const;
  virtual VekZString GetStringGPSAltitude(uint8_t english) const;
  virtual VekZString GetStringExifExposureProgram(uint8_t english) const;
  virtual VekZString GetStringExifISOSpeedRatings() const;
  virtual VekZString GetStringExifSubjectDistance() const;
  virtual VekZString GetStringExifMeteringMode(uint8_t english) const;
  virtual VekZString GetStringExifFlash(uint8_t english) const;
  virtual VekZString GetStringExifFocalLength() const;
  // Fixed-width texts: aperture and shutter; program and bias; date; camera; flash; focal
  // length.
  virtual VekZString GetStringExifAP_AS(_FT_MARUME_MODE mode) const;
  virtual VekZString GetStringExifAP_EP(_FT_MARUME_MODE mode) const;
  virtual VekZString GetStringExifAP_DT() const;
  virtual VekZString GetStringExifAP_CN() const;
  virtual VekZString GetStringExifAP_FS(uint8_t english) const;
  virtual VekZString GetStringExifAP_FL() const;

  // --- dumps ---
  // Receives each piece of a dump (zero-terminated) with the caller's context.
  typedef void (*DumpPutsFunc)(const char* text, void* context);
  // Hands a piece to the callback (nothing without one).
  virtual void DumpPuts(const char* text, DumpPutsFunc func, void* context) const;
  // The header facts and every tag of the chain, Exif, Interoperability and Sub IFDs, the
  // thumbnail and IPTC presence. 0.
  virtual int16_t Dump(DumpPutsFunc func, void* context) const;
  // The byte map of the file the container was read from: every header field, IFD entry,
  // value stored outside its entry and image range, in order of position, with the bytes
  // nobody references between them (their first 16 bytes and any JPEG stream inside them
  // when the file's storage is given) and ranges that overlap an earlier one marked
  // "OVERWRAP". For a JPEG stream the markers after the Exif segment are walked to the EOI.
  // The storage (may be null) is only read; its marker moves. MakeDumpMapping's status (no
  // output when it fails), else 0.
  virtual int16_t DumpMapping(DumpPutsFunc func, void* context, VekZStorage* storage) const;
  // Adds the header fields, the IFDs of the chain, Exif, Interoperability and Sub sets and
  // the image ranges of the chain and Sub IFDs, at storage positions. 0.
  virtual int16_t MakeDumpMapping(VekZMapAnalize* map) const;
  // Adds one IFD at base + its IFD offset: the entry count, each 12-byte entry, the
  // next-IFD offset and every value of more than 4 bytes (at base + its value offset),
  // captioned with the label and each tag's dump line (table null: the default names).
  // Ranges that cannot be storage positions are left out. 0; -1 without map or IFD.
  static int16_t MakeDumpMappingIFD(VekZMapAnalize* map, const VekZTiffExifIFD* ifd, const char* label, int32_t base,
                                    const _TAG_STRING_TBL* table);
  // Adds the strips (273/279) and embedded JPEG streams (513/514) of one IFD, both tags of
  // each pair LONG-typed, at origin + offset, as many as the shorter tag lists. 0.
  static int16_t MakeDumpMappingIFDImage(VekZMapAnalize* map, const VekZTiffExifIFD* ifd, const char* label,
                                         int32_t origin);
  // Dump into a new text file (an existing one is replaced): Dump's status, or the status
  // of opening the file.
  virtual int16_t DumpToTextFile(const char* path) const;
  // The callback of DumpToTextFile: the text's bytes into the storage given as context.
  static void PutsFuncForDumpToTextFile(const char* text, void* context);

  // --- orientations: a left-right mirror (or none), then a clockwise turn ---
  struct OrientationName {
    const char* name;
    int32_t value;
  };
  // The ini names of the codes 1 .. 8, ended by a null name.
  static const OrientationName s_OrientationEnumTable[9];
  // Orientation of chain IFD n, -1 when missing.
  virtual int32_t GetOrientation(int32_t index) const;
  // The angle and mirror flag of chain IFD n's orientation; -1 when missing or invalid.
  virtual int16_t GetOrientation(int32_t* angle, uint8_t* mirror, int32_t index) const;
  // 1 when chain IFD n has no Orientation (nothing added).
  virtual int16_t ReplaceOrientation(int32_t orientation, int32_t index);
  int16_t InsertOrReplaceOrientation(int32_t orientation, int32_t index);
  static bool IsValidOrientation(int32_t orientation) { return orientation >= 1 && orientation <= 8; }
  static int16_t CalcOrientation(int32_t orientation, int32_t* angle, uint8_t* mirror);
  // 0, 90, 180, -90 (or 270) with the mirror flag to a code; -1 for another angle.
  static int32_t CalcOrientation(int32_t angle, uint8_t mirror);
  // The value when valid, else 1 with the fallback flag, else -1.
  static int32_t ConvOrientation(int32_t value, uint8_t fallback);
  // The turn of a followed by the turn of b.
  static int32_t AddOrientation(int32_t a, int32_t b);
  static int32_t ReverseOrientation(int32_t a);
  // The turn that leads from a to b.
  static int32_t DiffOrientation(int32_t a, int32_t b);
  // A pixel of the stored image within rect, in the shown image, moved by offset.
  static _VEKZPOINT ConvPoint(const _VEKZRECT& rect, const _VEKZPOINT& point, int32_t orientation,
                              const _VEKZPOINT& offset);
  // A rectangle (exclusive right and bottom) carried through the turn within frame.
  static _VEKZRECT CalcRectOnOrientationConvert(const _VEKZRECT& rect, const _VEKZRECT& frame, int32_t orientation);
  // The code's name as the item key; -1 for a null section or a code without a name.
  static int16_t WriteOrientation(VekZIniFileIOSection* section, const char* key, int32_t orientation);
  // The code named by the item's text up to its first blank, tab or comma; the default when
  // the section, the item or the name is missing.
  static int32_t ReadOrientation(const VekZIniFileIOSection* section, const char* key, int32_t defaultOrientation);

  // The four cells of a top-left colour code 0 .. 11; -1 (untouched) for another code.
  static int16_t ConvCFATopLeftColorTo2x2Array(int32_t code, uint8_t* cells);
  // The index of the value nearest to x on a ratio scale (values ascending); -1 for count 0.
  static int32_t SearchNearest(const int32_t* values, int32_t count, double x);
  // Shortest and longest focal length, F-numbers at either end; a missing longest end or
  // second F-number repeats the first.
  void SetLensInfo(double shortest, double longest, double fShortest, double fLongest);
  void SetLensInfoInternal(double shortest, double longest, double fShortest, double fLongest) const;
  const double* GetLensInfo() const { return m_LensInfo; }

  // The JPEG's XMP packet, or the bytes of a BYTE-typed tag 700 of IFD0.
  virtual int16_t GetXMPMetadata(VekZBuffer<uint8_t>* out) const;
  virtual int16_t SetXMPMetadata(const VekZBuffer<uint8_t>* packet);

  // --- checks ---
  // Reads only the TIFF header (its byte order taken from defaultBigEndian, 0 or 1, when
  // it has no mark), the chain and, with readExif, the Exif IFDs.
  virtual int16_t Read4IFDCheck(VekZStorage* storage, int32_t defaultBigEndian, uint8_t readExif);
  virtual uint8_t GetScreennailForDNG() const { return m_bScreennailForDNG; }
  virtual int16_t SetScreennailForDNG(uint8_t flag, const VekZBuffer<uint8_t>& screennail, const VekZTiffExifIFD& ifd);
  // The furthest end any IFD of the five sets reaches: -1 when an IFD fails, -2 when no
  // positive end was found.
  virtual int16_t GetValidDataLangth(int32_t* out) const;
  virtual int16_t ValidateTiffExif() { return 0; }
  // Reads the storage and checks that it is a plain TIFF image as this library writes one;
  // gives the even length of its data.
  virtual int16_t IsValidTIFF(VekZStorage* storage, int32_t* outLength);
  // Reduce the container to what a TIFF or a JPEG written by the developer may carry; the
  // common first step drops GPS, Sub IFDs, chain IFDs past IFD1 and Exif IFDs past the
  // first. 0 or the first failing status.
  virtual int16_t EraseBrenvossInfo4Jpeg();
  virtual int16_t EraseBrenvossInfo4Tiff();
  virtual int16_t EraseBrenvossInfoCommon();

  // Deletes from chain IFD n every tag not in the list: 0, -1 for a bad index, or the first
  // failing status (-99 for a tag that cannot be read).
  int16_t ValidateTag(const VekZTiffExifTagList& tagList, int32_t ifdIndex);
  // Removes the DNG tags from chain IFD n. 0.
  int16_t DeleteDNGTags(int32_t ifdIndex);

  // 0 when the bytes begin "MM", 0, 42 or "II", 42, 0; else -1.
  static int16_t PreCheckTIFF(const VekZBuffer<uint8_t>& bytes);

  // The JPEG positions the reader noted: the SOI, the Exif APP1 marker and its size + 2.
  int32_t GetJpegStartPosition() const { return m_JpegPositions[0]; }
  int32_t GetExifApp1Position() const { return m_JpegPositions[1]; }
  int32_t GetExifApp1Size() const { return m_JpegPositions[2]; }
  uint8_t IsCustomize() const { return m_bCustomize; }

 protected:
  enum ESet : int32_t { SET_CHAIN = 0, SET_EXIF, SET_IO, SET_SUB, SET_GPS, SET_COUNT };

  struct IFDSet {
    int32_t m_Count = 0;
    std::vector<VekZTiffExifIFD> m_List;
  };

  VekZTiffExifIFD* SetIFDPtr(int32_t set, int32_t index);
  const VekZTiffExifIFD* SetIFDPtr(int32_t set, int32_t index) const;
  int16_t SetGetIFD(int32_t set, VekZTiffExifIFD* ifd, int32_t index) const;
  int16_t SetSetIFD(int32_t set, const VekZTiffExifIFD& ifd, int32_t index);
  int16_t SetInsertIFD(int32_t set, const VekZTiffExifIFD& ifd, int32_t index);
  int16_t SetDeleteIFD(int32_t set, int32_t index);
  int16_t SetDeleteIFDAll(int32_t set);
  // Reads one IFD at header offset + offset and appends it to the set.
  int16_t ReadIFDInto(VekZStorage* storage, int32_t set, int64_t offset);
  // The chain from the header's IFD0 offset; stops at any offset already read.
  int16_t ReadChain(VekZStorage* storage, uint32_t firstOffset);
  int16_t ReadExifSet(VekZStorage* storage);
  int16_t ReadJpegSegments(VekZStorage* storage, int32_t start, int64_t* exifAt);
  int16_t ReadThumbnail(VekZStorage* storage);
  int16_t DirectWriteTagInternal(VekZStorage* storage, const VekZTiffExifTag& tag, int32_t ifdIndex, uint8_t inExif);
  // Puts a LONG pointer tag with count values into an IFD of a set.
  int16_t PutPointer(int32_t set, int32_t index, uint16_t number, int32_t count);
  int16_t PutSideTags();
  int64_t SizeOf(int32_t set, int32_t index) const;
  void CopyFrom(const VekZTiffExif& other);
  // The steps both output derivations share: the copy, the clean-ups, IFD0 filtering, the
  // DNG, IFD1 and Sub deletions, the header. Null when the copy fails.
  VekZTiffExif* DupForOutput(int32_t* width, int32_t* height, const VekZTiffExifTagList* tagList, uint8_t forTIFF,
                             uint8_t deleteDNGTags) const;
  // Resolution and thumbnail of an output copy.
  void PutOutputResolution(int32_t xResolution, int32_t yResolution);
  void PutOutputThumbnail(int32_t thumbWidth, int32_t thumbHeight, const VekZBuffer<uint8_t>* thumbnail,
                          uint8_t thumbIsJpeg);
  // Deletes every tag of IFD n of a set whose number is not among keep; from the last on.
  int16_t KeepOnly(int32_t set, int32_t index, const uint16_t* keep, int32_t count);

  // Image of IFD0 (set by the DNG derivation), written after IFD0's group.
  uint8_t m_bWriteIFD0Image = 0;
  uint8_t m_bIFD0ImageJpeg = 0;
  int32_t m_IFD0ImageWidth = 0;
  int32_t m_IFD0ImageRows = 0;
  VekZBuffer<uint8_t> m_IFD0Image;
  // IFD1 thumbnail.
  uint8_t m_bCustomize = 0;
  uint8_t m_bIFD1Jpeg = 0;
  int32_t m_IFD1Width = 0;
  int32_t m_IFD1Height = 0;
  VekZBuffer<uint8_t> m_IFD1Image;
  VekZIptcRecord* m_pIPTCRecord = nullptr;
  uint8_t m_bIPTCRecordLONG = 0;
  VekZBuffer<uint8_t> m_ICCProfile;
  VekZBuffer<uint8_t> m_XMPMetadata;
  uint8_t m_bReadIOIFD = 1;
  uint8_t m_bReadSubIFD = 1;
  const _TAG_STRING_TBL* m_pTagDumpStringTbl = nullptr;
  mutable double m_LensInfo[4] = {0, 0, 0, 0};
  uint8_t m_bIndeanBig = 1;
  uint8_t m_bTIFF = 1;
  uint16_t m_MagicNumber = 42;
  int32_t m_JpegPositions[3] = {-1, -1, -1};
  IFDSet m_Sets[SET_COUNT];
  int32_t m_TiffHeaderOffset = 0;
  VekZTiffExifColorProfile m_Profile;
  uint8_t m_bScreennailForDNG = 0;
  VekZBuffer<uint8_t> m_ScreennailForDNG;
  VekZTiffExifIFD m_ScreennailIFDForDNG;
};

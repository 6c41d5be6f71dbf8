// Text dumps of tags and containers.
#include <cstdarg>
#include <cstring>
#include <memory>

#include "VekZFile.h"
#include "VekZIptcRecord.h"
#include "VekZString.h"
#include "VekZTiffExif.h"
#include "tOSXFileSpec.h"

// Turns parsed TIFF and Exif tags into readable text, and lists a whole container to a callback or
// a text file. Tag names come from a table that ends with a row for tag 0, and a caller may supply
// another table of the same shape. The container dump sends the header facts first, then the sets
// of IFDs, letting each tag format itself into one reused string that is passed on before the next
// tag overwrites it. The file variant opens and empties a storage, hands it to the same dump as
// callback context, and closes it afterwards.
const VekZTiffExifTypeDefine::_TAG_STRING_TBL VekZTiffExifTag::s_TagStringTbl[155] = {
    {254, "NewSubFileType"},
    {256, "ImageWidth"},
    {257, "ImageHeight"},
    {258, "BitsPerSample"},
    {259, "Compression"},
    {262, "PhotometricInterpretation"},
    {270, "ImageDescription"},
    {271, "Make"},
    {272, "Model"},
    {273, "StripOffsets"},
    {274, "Orientation"},
    {277, "SamplesPerPixel"},
    {278, "RowsPerStrip"},
    {279, "StripByteCounts"},
    {280, "MinSampleValue"},
    {281, "MaxSampleValue"},
    {282, "XResolution"},
    {283, "YResolution"},
    {284, "PlanarConfiguration"},
    {296, "ResolutionUnit"},
    {301, "TransferFunction"},
    {305, "Software"},
    {306, "DateTime"},
    {315, "Artist"},
    {317, "Predictor"},
    {318, "WhitePoint"},
    {529, "YCbCrCoefficients"},
    {319, "PrimaryChromaticities"},
    {322, "TileWidth"},
    {323, "TileLength"},
    {324, "TileOffsets"},
    {325, "TileByteCounts"},
    {330, "SubIFDOffset"},
    {513, "JPEGInterchangeFormat"},
    {514, "JPEGInterchangeFormatLength"},
    {530, "YCbCrSubSampling"},
    {531, "YCbCrPositioning"},
    {532, "ReferenceBlackWhite"},
    {33723, "IPTC IIM"},
    {34665, "ExifIFDPointer"},
    {34675, "ICCProfile"},
    {34853, "GPSIFDPointer"},
    {33421, "CFARepeatPatternDim"},
    {33422, "CFAPattern"},
    {34857, "Interlace"},
    {37390, "FocalPlaneXResolution"},
    {37391, "FocalPlaneYResolution"},
    {37392, "FocalPlaneResolutionUnit"},
    {37397, "ExposureIndex"},
    {37398, "TIFF/EP StandardID"},
    {37399, "SensingMethod"},
    {700, "XML MetaData"},
    {34310, "Leaf MakerNote"},
    {50706, "DNG Version"},
    {50707, "DNG Backward Version"},
    {50708, "Unique Camera Model"},
    {50709, "Localized Camera Model"},
    {50710, "CFA Plane Color"},
    {50711, "CFA Layout"},
    {50712, "Linearization Table"},
    {50713, "Black Level Repeat Dim"},
    {50714, "Black Level"},
    {50715, "Black Level Delta H"},
    {50716, "Black Level Delta V"},
    {50717, "White Level"},
    {50718, "Default Scale"},
    {50780, "Best Quality Scale"},
    {50719, "Default Crop Origin"},
    {50720, "Default Crop Size"},
    {50778, "Default Calibration Illuminant 1"},
    {50779, "Default Calibration Illuminant 2"},
    {50721, "Color Matrix 1"},
    {50722, "Color Matrix 2"},
    {50723, "Camera Calibration 1"},
    {50724, "Camera Calibration 2"},
    {50725, "Reduction Matrix 1"},
    {50726, "Reduction Matrix 2"},
    {50727, "Analog Balance"},
    {50728, "As Shot Neutral"},
    {50729, "As Shot White XY"},
    {50730, "Baseline Exposure"},
    {50731, "Baseline Noise"},
    {50732, "Baseline Sharpness"},
    {50733, "Bayer Green Split"},
    {50734, "Linear Responce Limit"},
    {50735, "Camera Serial No"},
    {50736, "Lens Info"},
    {50737, "Chroma Blur Radius"},
    {50738, "Anti Alias Strength"},
    {50740, "DNG Private Data"},
    {50741, "Maker Note Safety"},
    {50739, "Shadow Scale"},
    {50781, "Raw Data Unique ID"},
    {50827, "Original Raw File Name"},
    {50828, "Original Raw File Data"},
    {50829, "Active Area"},
    {50830, "Masked Areas"},
    {50831, "As Shot ICC Profile"},
    {50832, "As Shot Pre Profile Matrix"},
    {50833, "Current ICC Profile"},
    {50834, "Current Pre Profile Matrix"},
    {33434, "ExposureTime"},
    {33437, "FNumber"},
    {34850, "ExposureProgram"},
    {34852, "SpectralSensitivity"},
    {34855, "ISOSpeedRatings"},
    {34856, "OECF"},
    {36864, "ExifVersion"},
    {36867, "DateTimeOriginal"},
    {36868, "DateTimeDigitized"},
    {37121, "ComponentsConfiguration"},
    {37122, "CompressedBitsPerPixel"},
    {37377, "ShutterSpeedValue"},
    {37378, "ApertureValue"},
    {37379, "BrightnessValue"},
    {37380, "ExposureBiasValue"},
    {37381, "MaxApertureValue"},
    {37382, "SubjectDistance"},
    {37383, "MeteringMode"},
    {37384, "LightSource"},
    {37385, "Flash"},
    {37386, "FocalLength"},
    {37500, "MakerNote"},
    {37510, "UserComment"},
    {37520, "SubSecTime"},
    {37521, "SubSecTimeOriginal"},
    {37522, "SubSecTimeDigitized"},
    {40960, "FlashPixVersion"},
    {40961, "ColorSpace"},
    {40962, "PixelXDimension"},
    {40963, "PixelYDimension"},
    {40964, "RelatedSoundFile"},
    {40965, "InterOperabilityIFDPointer"},
    {41483, "FlashEnergy"},
    {41484, "SpatialFrequencyResponse"},
    {41486, "FocalPlaneXResolution"},
    {41487, "FocalPlaneYResolution"},
    {41488, "FocalPlaneResolutionUnit"},
    {41492, "SubjectLocation"},
    {41493, "ExposureIndex"},
    {41495, "SensingMethod"},
    {41728, "FileSource"},
    {41729, "SceneType"},
    {41730, "CFAPattern"},
    {41987, "WhiteBalance"},
    {41992, "Contrast"},
    {41993, "Saturation"},
    {41994, "Sharpness"},
    {41986, "ExposureMode"},
    {41990, "SceneCaptureType"},
    {1, "InteroperabilityIndex"},
    {2, "InteroperabilityVersion"},
    {4097, "RelatedImageWidth"},
    {4098, "RelatedImageLength"},
    {0, ""},
};

namespace {

// The attribute makes the compiler check the arguments against the format string, which a plain
// variadic function would not get.
void Append(VekZString* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(VekZString* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The piece is formatted on its own and then added, so text already in out is kept.
  VekZString piece;
  piece.FormatV(format, args);
  va_end(args);
  *out += piece;
}

// Element i of host values.
template <class T>
T At(const uint8_t* p, uint32_t i) {
  T v;
  // Copying the bytes avoids a misaligned read, since p is a plain byte pointer. For a uint16_t,
  // element 3 is taken from byte offset 6.
  std::memcpy(&v, p + static_cast<size_t>(i) * sizeof(T), sizeof(T));
  return v;
}

}  // namespace

// Builds the line from left to right: tag number and value offset, name, type with the declared
// count, then the values. The result is 0 on every path, even for a null out, an unknown type or
// an absent value, so the text is the only place where those cases show.
int16_t VekZTiffExifTag::FormatStr(VekZString* out, const _TAG_STRING_TBL* table) const {
  if (!out) return 0;
  if (!table) table = s_TagStringTbl;
  out->Format("(%5u)[0x%08x] ", static_cast<unsigned>(m_TagNo), static_cast<unsigned>(m_ValueOffset));
  const char* name = "UNKNOWN";
  for (const _TAG_STRING_TBL* row = table;; ++row) {
    // The match is tested before the end of the table, so tag 0 finds the closing row and gets its
    // empty name instead of UNKNOWN. A table without a row for tag 0 would let this loop run past
    // its end.
    if (row->tag == m_TagNo) {
      name = row->name ? row->name : "";
      break;
    }
    if (row->tag == 0) break;
  }
  *out += name;
  *out += ":";
  const uint32_t n = m_Count;
  const uint8_t* p = m_Value.GetPtr();
  // This is the size of the stored value in bytes, while n is the element count the tag declares.
  // The two can disagree, so the reading below is bounded by the bytes held.
  const int32_t held = m_Value.GetCount();
  const char* header = nullptr;
  // Each header becomes a format string for exactly one int, the declared count. A new type needs
  // a row here as well as a case in the value loop; without the row the line ends at UNKNOWN.
  switch (m_FieldType) {
    case FT_BYTE: header = "BYTE[%d] = "; break;
    case FT_ASCII: header = "ASCII[%d] = "; break;
    case FT_SHORT: header = "SHORT[%d] = "; break;
    case FT_LONG: header = "LONG[%d] = "; break;
    case FT_RATIONAL: header = "RATIONAL[%d] ="; break;
    case FT_SBYTE: header = "SBYTE[%d] = "; break;
    case FT_UNDEFINED: header = "UNDEFINED[%d] = "; break;
    case FT_SSHORT: header = "SSHORT[%d] = "; break;
    case FT_SLONG: header = "SLONG[%d] = "; break;
    case FT_SRATIONAL: header = "SRATIONAL[%d] ="; break;
    case FT_IFD: header = "IFD[%d] = "; break;
    default: *out += "UNKNOWN\n"; return 0;
  }
  VekZString h;
  h.Format(header, static_cast<int>(n));
  *out += h;
  // The header is already written by now, so a tag without a stored value still shows its type and
  // count.
  if (!p) {
    *out += "No Data\n";
    return 0;
  }
  const int32_t size = GetFieldBytes(m_FieldType);
  // Counts whole elements only: 10 bytes held for a SHORT tag give 5, so a tag declaring 8 prints
  // 5 values after a header that still says 8. A size of zero or less gives 0 and avoids the
  // division.
  const uint32_t available = size > 0 ? static_cast<uint32_t>(held / size) : 0;
  // Above 10 elements the simple types switch to bare hex and may print up to 4096 values.
  // Rationals and IFD offsets keep their long form and stop at 10 instead. Twelve SHORTs in 24
  // bytes all appear, while twelve RATIONALs in 96 bytes show the first 10.
  const bool many = n > 10;
  uint32_t shown = many ? 4096 : n;
  if (many && (m_FieldType == FT_RATIONAL || m_FieldType == FT_SRATIONAL || m_FieldType == FT_IFD)) shown = 10;
  if (shown > available) shown = available;
  if (m_FieldType == FT_ASCII) {
    VekZString text;
    // The length passed is the number of bytes held, so the stored text needs no terminating zero.
    // This branch ignores shown, which means the 4096 limit does not apply to ASCII.
    text.SetString(reinterpret_cast<const char*>(p), held);
    Append(out, "\"%s\"\n", static_cast<const char*>(text));
    return 0;
  }
  for (uint32_t i = 0; i < shown; ++i) {
    switch (m_FieldType) {
      case FT_BYTE:
        many ? Append(out, " %02x", p[i]) : Append(out, " 0x%02x(%3u)", p[i], p[i]);
        break;
      case FT_SBYTE: {
        const int32_t v = static_cast<int8_t>(p[i]);
        many ? Append(out, " %02x", static_cast<unsigned>(v)) : Append(out, " 0x%02x(%4d)", static_cast<unsigned>(v), v);
        break;
      }
      case FT_UNDEFINED: {
        // Bytes outside 32 to 126 are replaced by the single byte 0xA5, so control characters
        // cannot break up the line. The short form of 0x41 is 0x41'A'.
        const int c = p[i] >= 32 && p[i] <= 126 ? p[i] : 0xA5;
        many ? Append(out, " %02x", p[i]) : Append(out, " 0x%02x'%c'", p[i], c);
        break;
      }
      case FT_SHORT: {
        const unsigned v = At<uint16_t>(p, i);
        many ? Append(out, " %04x", v) : Append(out, " 0x%04x(%5u)", v, v);
        break;
      }
      case FT_SSHORT: {
        const int32_t v = At<int16_t>(p, i);
        many ? Append(out, " %04x", static_cast<unsigned>(v))
             : Append(out, " 0x%04x(%6d)", static_cast<unsigned>(v), v);
        break;
      }
      case FT_LONG:
      case FT_IFD: {
        const unsigned v = At<uint32_t>(p, i);
        // An IFD value takes the long form even when there are many, which is why it shares the
        // limit of 10 with the rationals. The value 42 prints as 0x0000002a followed by 42 in a
        // ten-wide field.
        many && m_FieldType == FT_LONG ? Append(out, " %08x", v) : Append(out, " 0x%08x(%10u)", v, v);
        break;
      }
      case FT_SLONG: {
        const int32_t v = At<int32_t>(p, i);
        many ? Append(out, " %08x", static_cast<unsigned>(v))
             : Append(out, " 0x%08x(%11d)", static_cast<unsigned>(v), v);
        break;
      }
      case FT_RATIONAL: {
        const VekZTiffExifRational r = At<VekZTiffExifRational>(p, i);
        // A zero denominator prints 0.0000 as the quotient, but the raw pair before it still
        // reveals the zero. For 1/200 the quotient is 0.0050.
        Append(out, " %u/%u(%10.4f)", r.numerator, r.denominator,
               r.denominator ? static_cast<double>(r.numerator) / r.denominator : 0.0);
        break;
      }
      case FT_SRATIONAL: {
        const VekZTiffExifSrational r = At<VekZTiffExifSrational>(p, i);
        // The numerator becomes a double before the division, so the fraction is kept and the
        // lowest int32_t divided by -1 cannot overflow.
        Append(out, " %d/%d(%10.4f)", r.numerator, r.denominator,
               r.denominator ? static_cast<double>(r.numerator) / r.denominator : 0.0);
        break;
      }
      default: break;
    }
  }
  *out += "\n";
  return 0;
}

void VekZTiffExif::DumpPuts(const char* text, DumpPutsFunc func, void* context) const {
  // With a null callback the text is dropped, so the dump functions can call this without testing
  // func themselves.
  if (func) func(text, context);
}

int16_t VekZTiffExif::Dump(DumpPutsFunc func, void* context) const {
  VekZString line;
  // Everything goes through DumpPuts, and each text must be delivered before line is formatted
  // again.
  auto put = [&](const VekZString& s) { DumpPuts(s, func, context); };
  line.Format("ObjectType = %s\n", GetObjectTypeString());
  put(line);
  DumpPuts(IsIndeanBig() ? "Endean = Big\n" : "Endean = Little\n", func, context);
  DumpPuts(IsTIFF() ? "JPEGorTIFF = TIFF\n" : "JPEGorTIFF = JPEG\n", func, context);
  line.Format("MagicNumber = %04x\n", static_cast<unsigned>(m_MagicNumber));
  put(line);
  line.Format("TIFF Header Offset = %08x\n", static_cast<unsigned>(GetTiffHeaderOffset()));
  put(line);
  // Both texts are format strings: countText takes one int, ifdText takes the index and then the
  // tag count. Indexes are printed from 0, so the first IFD is the 0th.
  auto dumpSet = [&](int32_t set, const char* countText, const char* ifdText) {
    line.Format(countText, m_Sets[set].m_Count);
    put(line);
    for (int32_t i = 0; i < m_Sets[set].m_Count; ++i) {
      const VekZTiffExifIFD* ifd = SetIFDPtr(set, i);
      line.Format(ifdText, i, ifd->GetTagCount());
      put(line);
      for (int32_t k = 0; k < ifd->GetTagCount(); ++k) {
        ifd->GetConstTagPtr(k)->FormatStr(&line, m_pTagDumpStringTbl);
        put(line);
      }
    }
  };
  dumpSet(SET_CHAIN, "IFD Count = %d\n", "%dth IFD (Tag Count = %d)\n");
  // An empty chain is allowed for here, and then the XML block is left out.
  const VekZTiffExifIFD* ifd0 = SetIFDPtr(SET_CHAIN, 0);
  const VekZTiffExifTag* xml = ifd0 ? ifd0->FindTag(700) : nullptr;
  if (xml && xml->GetFieldType() == FT_BYTE && xml->HasValue()) {
    DumpPuts("\n<<<XML MetaData>>> --  Start of XML MetaData  ------------------------\n", func, context);
    VekZString text;
    // The value is a byte array with a length, so it is copied into a string before being passed
    // on as text.
    text.SetString(reinterpret_cast<const char*>(xml->GetValuePtr()), xml->GetValueBytes());
    put(text);
    // The literal is split because a hex escape takes in every hex digit that follows. Joined
    // together, the E of End would become part of the \x40 escape.
    DumpPuts("\n<<<XML MetaData>>> --\x81\x40" "End of XML MetaData  --------------------------\n\n", func, context);
  }
  dumpSet(SET_EXIF, "ExifIFD Count = %d\n", "%dth Exif IFD (Tag Count = %d)\n");
  dumpSet(SET_IO, "InteroperabilityIFD Count = %d\n", "%dth Interoperability IFD (Tag Count = %d)\n");
  dumpSet(SET_SUB, "SubIFD Count = %d\n", "%dth Sub IFD (Tag Count = %d)\n");
  // The byte count alone decides whether an image exists. The pixel size is printed just for the
  // uncompressed form.
  if (m_IFD1Image.GetCount() <= 0) {
    DumpPuts(m_bCustomize ? "IFD1 Image is not exist\n" : "IFD1 Image is not exist (may be not read)\n", func, context);
  } else if (m_bIFD1Jpeg) {
    line.Format("IFD1 Image is JPEG (%d Bytes[Encoded Bytes])\n", m_IFD1Image.GetCount());
    put(line);
  } else {
    line.Format("IFD1 Image is UNCOMPRESSED (%d Bytes[%d x %d pixels])\n", m_IFD1Image.GetCount(), m_IFD1Width,
                m_IFD1Height);
    put(line);
  }
  // Reports only whether a record object is attached; its contents are not listed.
  DumpPuts(m_pIPTCRecord ? "IPTC info is exist\n" : "IPTC info is not exist\n", func, context);
  return 0;
}

// The context must be the storage that receives the text, as DumpToTextFile passes it.
void VekZTiffExif::PutsFuncForDumpToTextFile(const char* text, void* context) {
  if (text && context) WriteString(static_cast<VekZStorage*>(context), text);
}

int16_t VekZTiffExif::DumpToTextFile(const char* path) const {
  if (!path) return -1;
  tOSXFileSpec spec(path);
  std::unique_ptr<VekZStorageFile> storage(CreateStorageFile(&spec));
  if (!storage) return -1;
  int16_t status = storage->CreateOpen(VekZFile::OPEN_PERM_READWRITE);
  if (status != 0) return status;
  // Cutting the file to zero length keeps the tail of a longer earlier dump from remaining behind
  // the new text.
  status = storage->SetLength(0);
  if (status == 0) status = Dump(PutsFuncForDumpToTextFile, storage.get());
  // Once the open has succeeded, the close runs even if emptying or dumping failed. The earlier
  // error wins, and the close status is returned only when the rest went well.
  const int16_t closed = storage->Close();
  return status != 0 ? status : closed;
}

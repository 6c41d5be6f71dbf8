// The XMP-to-Exif conversion: one pattern per property over the whole packet text, the
// matches stored as tags and texts, and ISO 8601 dates in the Exif layout.
#include <cstdint>
#include <memory>
#include <vector>

#include "VekZRegex.h"
#include "VekZStorage.h"
#include "VekZStringList.h"
#include "VekZTiffExifXMP.h"

namespace {

// The decimal value of a text: leading blanks and a sign allowed, digits up to the first
// other character, wrapping in 32 bits as the numbers of a 32-bit long do.
uint32_t XmpDecimal(const VekZString& text) {
  const char* p = text;
  if (!p) return 0;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<uint32_t>(*p - '0');
  return negative ? 0u - value : value;
}

// Matches the pattern from a copy of position; the groups in list.
bool XmpMatch(VekZRegex* regex, const char* pattern, const VekZString& text, int32_t position, VekZStringList* list) {
  regex->SetPattern(VekZString(pattern));
  list->DelAll();
  int32_t at = position;
  return regex->Match(text, 1, &at, list);
}

// The patterns, each run over the whole packet.
const char kXmpEnvelope[] = ".*<x:xmpmeta [^<>]*>.*<rdf:RDF [^<>]*>";
const char kXmpCreatorTool[] = ".*<xmp:CreatorTool>([^<]*)</xmp:CreatorTool>";
const char kXmpCreateDate[] = ".*<xmp:CreateDate>([^<]*)</xmp:CreateDate>";
const char kXmpMake[] = ".*<tiff:Make>([^<]*)</tiff:Make>";
const char kXmpModel[] = ".*<tiff:Model>([^<]*)</tiff:Model>";
// White space may stand between the end of the sequence and the end of the property, as
// in any packet written with indentation.
const char kXmpISO[] =
    ".*<exif:ISOSpeedRatings>.*<rdf:Seq>.*<rdf:li>([0-9]+)</rdf:li>.*</rdf:Seq>[ \\t\\n\\r]*</exif:ISOSpeedRatings>";
const char kXmpDateTimeOriginal[] = ".*<exif:DateTimeOriginal>([^<]*)</exif:DateTimeOriginal>";
#define XMP_WS "[ \\t\\n\\r]*"
#define XMP_SHORT(name) ".*<exif:" name ">" XMP_WS "([0-9]+)" XMP_WS "</exif:" name ">"
#define XMP_RATIONAL(name) \
  ".*<exif:" name ">" XMP_WS "([0-9]+)" XMP_WS "/" XMP_WS "([0-9]+)" XMP_WS "</exif:" name ">"
const char kXmpLeafFlags[] = ".*<leaf:Flags>([^<]*)</leaf:Flags>";
const char kXmpLensElement[] = ".*<aux:Lens>([^<]*)</aux:Lens>";
// The attribute form; the blanks around "=" are blanks, tabs and line feeds.
const char kXmpLensAttribute[] = ".*aux:Lens[ \t\n]*=[ \t\n]*\"([^<\"]*)\"";

struct XmpNumberRow {
  const char* pattern;
  uint16_t tag;
  bool rational;
};

// Rows after DateTimeOriginal, FNumber last: its status is the conversion's result.
const XmpNumberRow kXmpNumberRows[] = {
    {XMP_SHORT("PixelXDimension"), 40962, false},
    {XMP_SHORT("PixelYDimension"), 40963, false},
    {XMP_RATIONAL("ApertureValue"), 37378, true},
    {XMP_RATIONAL("ShutterSpeedValue"), 37377, true},
    {XMP_RATIONAL("FocalLength"), 37386, true},
    {XMP_RATIONAL("ExposureBiasValue"), 37380, true},
    {XMP_SHORT("ExposureMode"), 41986, false},
    {XMP_RATIONAL("ExposureTime"), 33434, true},
};
const char kXmpFNumber[] = XMP_RATIONAL("FNumber");

#undef XMP_SHORT
#undef XMP_RATIONAL
#undef XMP_WS

// The date forms, tried in order: pattern, the length the value must have (0: any), the
// list entries a match gives, the Exif layout.
struct XmpDateForm {
  const char* pattern;
  int32_t length;
  int32_t entries;
  const char* format;
};

#define XMP_DATE "([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])"
const XmpDateForm kXmpDateForms[] = {
    {XMP_DATE "T([0-9][0-9]):([0-9][0-9]):([0-9][0-9])Z", 0, 7, "%s:%s:%s %s:%s:%s"},
    {XMP_DATE "T([0-9][0-9]):([0-9][0-9]):([0-9][0-9])[+-][0-9][0-9]:[0-9][0-9]", 0, 7, "%s:%s:%s %s:%s:%s"},
    {"([0-9][0-9][0-9][0-9])", 4, 2, "%s:  :     :  :  "},
    {"([0-9][0-9][0-9][0-9])-([0-9][0-9])", 7, 3, "%s:%s:     :  :  "},
    {XMP_DATE, 10, 4, "%s:%s:%s   :  :  "},
    {XMP_DATE "T([0-9][0-9]):([0-9][0-9])Z", 0, 6, "%s:%s:%s %s:%s:  "},
    {XMP_DATE "T([0-9][0-9]):([0-9][0-9])[+-][0-9][0-9]:[0-9][0-9]", 0, 6, "%s:%s:%s %s:%s:  "},
    {XMP_DATE "T([0-9][0-9]):([0-9][0-9]):([0-9][0-9])\\.[0-9]+Z", 0, 7, "%s:%s:%s %s:%s:%s"},
    {XMP_DATE "T([0-9][0-9]):([0-9][0-9]):([0-9][0-9])\\.[0-9]+[+-][0-9][0-9]:[0-9][0-9]", 0, 7,
     "%s:%s:%s %s:%s:%s"},
};
#undef XMP_DATE

}  // namespace

int16_t VekZTiffExifXMP::ConvertTinySetShort(VekZTiffExifXMP* xmp, VekZRegex* regex, const VekZString& pattern,
                                             const VekZString& text, int32_t position, uint16_t tag) {
  VekZStringList list;
  if (!XmpMatch(regex, pattern, text, position, &list) || list.GetNum() < 2) return 0;
  VekZTiffExifTag t;
  t.SetSHORT(tag, static_cast<uint16_t>(XmpDecimal(list.Get(1))));
  return xmp->InsertOrReplaceExifTag(t, 0);
}

int16_t VekZTiffExifXMP::ConvertTinySetRational(VekZTiffExifXMP* xmp, VekZRegex* regex, const VekZString& pattern,
                                                const VekZString& text, int32_t position, uint16_t tag) {
  VekZStringList list;
  if (!XmpMatch(regex, pattern, text, position, &list) || list.GetNum() < 3) return 0;
  VekZTiffExifTag t;
  t.SetRATIONAL(tag, XmpDecimal(list.Get(1)), XmpDecimal(list.Get(2)));
  return xmp->InsertOrReplaceExifTag(t, 0);
}

int16_t VekZTiffExifXMP::ConvertTinySetDate(VekZTiffExifXMP* xmp, VekZRegex* regex, const VekZString& pattern,
                                            const VekZString& text, int32_t position, uint16_t tag) {
  VekZStringList list;
  if (!XmpMatch(regex, pattern, text, position, &list) || list.GetNum() < 2) return 0;
  VekZString date;
  ConvertTinyDateISORFC8601ToExif(list.Get(1), date, regex);
  VekZTiffExifTag t;
  t.SetASCII(tag, date);
  return xmp->InsertOrReplaceExifTag(t, 0);
}

int16_t VekZTiffExifXMP::ConvertTinyDateISORFC8601ToExif(const VekZString& value, VekZString& out, VekZRegex* regex) {
  if (!regex) return 0;
  VekZStringList list;
  int32_t position = 0;
  const int32_t length = value.GetLength();
  for (const XmpDateForm& form : kXmpDateForms) {
    if (form.length != 0 && length != form.length) continue;
    regex->SetPattern(VekZString(form.pattern));
    if (!regex->Match(value, 1, &position, &list) || list.GetNum() != form.entries) continue;
    // Six fields, those the form does not give left empty (its layout has no place for them).
    VekZString f[6];
    for (int32_t i = 0; i < 6 && i + 1 < list.GetNum(); ++i) f[i] = list.Get(i + 1);
    out.Format(form.format, static_cast<const char*>(f[0]), static_cast<const char*>(f[1]),
               static_cast<const char*>(f[2]), static_cast<const char*>(f[3]), static_cast<const char*>(f[4]),
               static_cast<const char*>(f[5]));
    return 0;
  }
  return 0;
}

int32_t VekZTiffExifXMP::ConvertXMP2TiffExifTiny(VekZTiffExifXMP* xmp, VekZStorage* storage) {
  std::unique_ptr<VekZRegex> regex(VekZRegex::CreateNewInstance());
  if (!regex) return -1;
  if (!xmp || !storage) return -1;

  // The packet text: the storage's bytes from its marker on, refused past the limit before
  // anything is read or changed.
  const int64_t length = storage->GetLength();
  const int64_t available = length - storage->GetMarker();
  VekZString text;
  if (length > 0 && available > 0) {
    if (available > kMaxPacketBytes) return -1;
    std::vector<char> bytes;
    try {
      bytes.resize(static_cast<size_t>(available));
    } catch (...) {
      return -1;
    }
    int32_t count = static_cast<int32_t>(available);
    if (storage->Read(bytes.data(), &count) != 0) count = 0;
    text.SetString(bytes.data(), count);
  }

  if (xmp->GetIFDCount() == 0) xmp->InsertIFD(VekZTiffExifIFD(), -1);
  if (xmp->GetExifIFDCount() == 0) xmp->InsertExifIFD(VekZTiffExifIFD(), -1);

  VekZStringList list;
  int32_t envelope = 0;
  regex->SetPattern(VekZString(kXmpEnvelope));
  if (!regex->Match(text, 1, &envelope, &list)) return -1;

  VekZRegex* re = regex.get();
  if (XmpMatch(re, kXmpCreatorTool, text, envelope, &list) && list.GetNum() > 1) xmp->m_CreatorTool = list.Get(1);
  if (XmpMatch(re, kXmpCreateDate, text, envelope, &list) && list.GetNum() > 1) xmp->m_CreateDate = list.Get(1);
  if (XmpMatch(re, kXmpMake, text, envelope, &list) && list.GetNum() > 1) {
    const int16_t status = xmp->InsertOrReplaceMake(list.Get(1), 0);
    if (status != 0) return status;
  }
  if (XmpMatch(re, kXmpModel, text, envelope, &list) && list.GetNum() > 1) {
    const int16_t status = xmp->InsertOrReplaceModel(list.Get(1), 0);
    if (status != 0) return status;
  }
  if (XmpMatch(re, kXmpISO, text, envelope, &list) && list.GetNum() > 1) {
    VekZTiffExifTag tag;
    tag.SetSHORT(34855, static_cast<uint16_t>(XmpDecimal(list.Get(1))));
    xmp->InsertOrReplaceExifTag(tag, 0);
  }
  ConvertTinySetDate(xmp, re, VekZString(kXmpDateTimeOriginal), text, envelope, 36867);
  for (const XmpNumberRow& row : kXmpNumberRows) {
    if (row.rational)
      ConvertTinySetRational(xmp, re, VekZString(row.pattern), text, envelope, row.tag);
    else
      ConvertTinySetShort(xmp, re, VekZString(row.pattern), text, envelope, row.tag);
  }
  const int32_t result = ConvertTinySetRational(xmp, re, VekZString(kXmpFNumber), text, envelope, 33437);
  if (XmpMatch(re, kXmpLeafFlags, text, envelope, &list) && list.GetNum() > 1) xmp->m_LeafFlags = list.Get(1);
  if (XmpMatch(re, kXmpLensElement, text, envelope, &list) && list.GetNum() == 2) xmp->m_Lens = list.Get(1);
  if (XmpMatch(re, kXmpLensAttribute, text, envelope, &list) && list.GetNum() == 2) xmp->m_Lens = list.Get(1);
  return result;
}

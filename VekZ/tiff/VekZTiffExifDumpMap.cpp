// The byte map of the file a container was read from: which bytes every header field, IFD
// entry, value and image occupies, and which bytes nobody references.
#include <algorithm>
#include <cstring>

#include "VekZMapAnalize.h"
#include "VekZStorage.h"
#include "VekZString.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifWithMakerNote.h"
#include "VekZTiffTagNumbers.h"

namespace {

// Adds a range whose start and length are known in 64 bits, when both are storage
// positions (a hostile or in-memory container may name offsets no file can hold).
void MapAddRange(VekZMapAnalize* map, int64_t start, int64_t length, const char* text) {
  // A range that fails the test is left out silently. An offset of 0xFFFFFFF0 is 4294967280 in 64
  // bits, above INT32_MAX, and would turn negative in the cast below.
  if (start < 0 || start > INT32_MAX || length < 0 || length > INT32_MAX) return;
  map->AddMap(static_cast<int32_t>(start), static_cast<int32_t>(length), text);
}

// The values of a LONG- or IFD-typed tag of the IFD; false otherwise.
bool MapLongValues(const VekZTiffExifIFD* ifd, uint16_t number, VekZBuffer<uint32_t>* out) {
  // A tag stored with another type, such as SHORT, counts as absent here, and the caller then adds
  // no ranges for it.
  const VekZTiffExifTag* t = ifd->FindTag(number);
  if (!t || (t->GetFieldType() != VekZTiffExifTypeDefine::FT_LONG && t->GetFieldType() != VekZTiffExifTypeDefine::FT_IFD))
    return false;
  return t->GetLONG(out) == 0;
}

void MapAddPairs(VekZMapAnalize* map, const VekZTiffExifIFD* ifd, uint16_t offsetTag, uint16_t lengthTag,
                 const char* format, const char* label, int32_t origin) {
  VekZBuffer<uint32_t> offsets;
  VekZBuffer<uint32_t> lengths;
  if (!MapLongValues(ifd, offsetTag, &offsets) || !MapLongValues(ifd, lengthTag, &lengths)) return;
  // Offsets and lengths belong together by index, so the shorter list sets the number of pairs.
  // Three offsets with two lengths give pairs 1/2 and 2/2.
  const int32_t n = std::min(offsets.GetCount(), lengths.GetCount());
  VekZString text;
  for (int32_t k = 1; k <= n; ++k) {
    text.Format(format, label, k, n);
    // The sum is made in 64 bits before the range test. With origin 12, an offset of 500 and a
    // length of 100 cover bytes 512 to 611.
    MapAddRange(map, int64_t{origin} + offsets[k - 1], lengths[k - 1], text);
  }
}

// Output of the map walk: one piece per call, through the container's DumpPuts.
class MapPrinter {
 public:
  // Keeps plain pointers and owns nothing, so the container and the context must outlive the
  // printer.
  MapPrinter(const VekZTiffExif* exif, VekZTiffExif::DumpPutsFunc func, void* context)
      : m_pExif(exif), m_Func(func), m_pContext(context) {}
  void Put(const char* text) const { m_pExif->DumpPuts(text, m_Func, m_pContext); }
  template <class... A>
  void Print(const char* format, A... args) const {
    VekZString s;
    // The arguments reach a printf-style call, so string objects have to be cast to const char* by
    // the caller.
    s.Format(format, args...);
    Put(s);
  }

 private:
  const VekZTiffExif* m_pExif;
  VekZTiffExif::DumpPutsFunc m_Func;
  void* m_pContext;
};

// Reads up to n bytes at the storage's marker; the number read (0 at the end or on error).
int32_t MapRead(VekZStorage* storage, uint8_t* buffer, int32_t n) {
  // The count goes in as the number wanted and comes back as the number read, which may be
  // smaller.
  int32_t count = n;
  if (storage->Read(buffer, &count) != 0) return 0;
  return count;
}

// The line of bytes nobody references, from r up to s (exclusive): the first 16 bytes and
// the JPEG streams found inside when the storage can be positioned at r.
void MapPrintGap(const MapPrinter& out, VekZStorage* storage, int64_t r, int64_t s) {
  // No line break yet, because the first bytes follow on the same line. A gap from 0x100 up to
  // 0x108 is shown as 0x00000100 - 0x00000107 with 8 bytes.
  out.Print("0x%08x - 0x%08x : UnReferenced Data (Bytes=%d) ", static_cast<unsigned>(r), static_cast<unsigned>(s - 1),
            static_cast<int>(s - r));
  if (!storage || r > INT32_MAX || storage->SetMarker(static_cast<int32_t>(r), STORAGE_FROM_BEGIN) != 0) {
    out.Put("\n");
    return;
  }
  uint8_t first[16];
  const int32_t shown = MapRead(storage, first, static_cast<int32_t>(std::min<int64_t>(16, s - r)));
  for (int32_t i = 0; i < shown; ++i) out.Print("%02x ", first[i]);
  out.Put("\n");
  // Reading the first bytes moved the storage's marker, so the scan has to go back to r.
  if (storage->SetMarker(static_cast<int32_t>(r), STORAGE_FROM_BEGIN) != 0) return;
  // The scan reads in chunks; a pair of bytes may straddle two chunks.
  uint8_t chunk[65536];
  bool inStream = false;
  bool havePrevious = false;
  // The last byte is carried from one chunk to the next. If 0xFF ends a chunk and 0xD8 opens the
  // next, i is 0 and the position comes out as at - 1, which is where the 0xFF lies.
  uint8_t previous = 0;
  VekZString prepared;
  for (int64_t at = r; at < s;) {
    const int32_t got = MapRead(storage, chunk, static_cast<int32_t>(std::min<int64_t>(sizeof chunk, s - at)));
    if (got <= 0) return;
    for (int32_t i = 0; i < got; ++i) {
      const uint8_t b = chunk[i];
      if (havePrevious && previous == 0xFF) {
        const int64_t ff = at + i - 1;
        if (!inStream && b == 0xD8) {
          inStream = true;
          // The start is held back until an end is found, so a stream cut off by the gap prints
          // nothing. A second 0xD8 inside an open stream is ignored, and the first 0xD9 closes it.
          prepared.Format("\t\tSOI:0x%08x ", static_cast<unsigned>(ff));
        } else if (inStream && b == 0xD9) {
          inStream = false;
          out.Put(prepared);
          out.Print("EOI:0x%08x\n", static_cast<unsigned>(ff));
        }
      }
      previous = b;
      havePrevious = true;
    }
    // Advances by what was really read, so a short read loses no bytes.
    at += got;
  }
}

// The marker walk of a JPEG stream from b to its EOI; the storage's marker ends behind the
// last bytes read.
void MapWalkMarkers(const MapPrinter& out, VekZStorage* storage, int64_t b) {
  // Starts as zeros because the message for a failed positioning prints these bytes, possibly
  // before any pair was read.
  uint8_t m[2] = {0, 0};
  // Each pass that continues moves b forward by at least one byte, so the walk cannot stay in
  // place.
  while (true) {
    if (b > INT32_MAX || storage->SetMarker(static_cast<int32_t>(b), STORAGE_FROM_BEGIN) != 0 ||
        storage->GetMarker() != b) {
      out.Print("0x%08x -            : JPEG Marker (0x%02x 0x%02x) Unexpected EOF\n", static_cast<unsigned>(b), m[0],
                m[1]);
      return;
    }
    if (MapRead(storage, m, 2) != 2) {
      out.Print("0x%08x -            : Unexpected EOF\n", static_cast<unsigned>(b));
      return;
    }
    if (m[0] != 0xFF) {
      // The second byte may itself begin a marker, so only one byte is skipped. For 12 FF D9 the
      // next pass reads FF D9.
      if (m[1] == 0xFF) {
        b += 1;
        continue;
      }
      // Data between markers: on to the next 0xFF.
      int64_t at = b + 2;
      // The storage already stands at b + 2, in step with at. From b = 100 with the next 0xFF at
      // 105, three bytes are passed over and b becomes 105.
      uint8_t c = 0;
      while (true) {
        if (MapRead(storage, &c, 1) != 1) return;
        if (c == 0xFF) break;
        ++at;
      }
      b = at;
      continue;
    }
    // The storage now stands right behind the EOI pair, and DumpMapping uses that position to find
    // trailing bytes.
    if (m[1] == 0xD9) {
      out.Print("0x%08x - 0x%08x : EOI\n", static_cast<unsigned>(b), static_cast<unsigned>(b + 1));
      return;
    }
    if (m[1] == 0x00 || m[1] == 0xFF) {
      b += 2;
      continue;
    }
    uint8_t len[2];
    if (MapRead(storage, len, 2) != 2) {
      out.Print("0x%08x -            : Unexpected EOF\n", static_cast<unsigned>(b + 2));
      return;
    }
    // The big-endian length includes its own two bytes but not the marker's two. A segment at 200
    // with length bytes 00 10 continues at 200 + 16 + 2 = 218.
    b += ((len[0] << 8) | len[1]) + 2;
  }
}

}  // namespace

int16_t VekZTiffExif::MakeDumpMappingIFD(VekZMapAnalize* map, const VekZTiffExifIFD* ifd, const char* label,
                                         int32_t base, const _TAG_STRING_TBL* table) {
  if (!map || !ifd) return -1;
  if (!label) label = "";
  const int32_t n = ifd->GetTagCount();
  // An IFD is a two-byte count, 12 bytes per entry and a four-byte pointer to the next IFD. With
  // base 12, IFD offset 8 and three tags, the count is at 20, the entries at 22, 34 and 46, and
  // the pointer at 58.
  const int64_t p = int64_t{base} + ifd->GetIFDOffset();
  VekZString text;
  VekZString line;
  text.Format("%s EntryNum(TagCount=%d)\n", label, n);
  MapAddRange(map, p, 2, text);
  for (int32_t i = 0; i < n; ++i) {
    // The formatted line ends with its own line break, so the label built from it needs none.
    ifd->GetConstTagPtr(i)->FormatStr(&line, table);
    text.Format("%s %s", label, static_cast<const char*>(line));
    MapAddRange(map, p + 2 + 12 * int64_t{i}, 12, text);
  }
  MapAddRange(map, p + 2 + 12 * int64_t{n}, 4, "NextIFDPointer\n");
  for (int32_t i = 0; i < n; ++i) {
    const VekZTiffExifTag* tag = ifd->GetConstTagPtr(i);
    const int32_t size = VekZTiffExifTag::GetFieldBytes(tag->GetFieldType());
    if (size <= 0) continue;
    const int64_t bytes = int64_t{size} * tag->GetCount();
    // Values of up to four bytes sit inside the entry, which is already mapped. Two SHORTs make 4
    // bytes and are skipped here, while one RATIONAL makes 8 and gets its own range.
    if (bytes <= 4) continue;
    tag->FormatStr(&line, table);
    text.Format("%s Value %s", label, static_cast<const char*>(line));
    MapAddRange(map, int64_t{base} + tag->GetValueOffset(), bytes, text);
  }
  return 0;
}

int16_t VekZTiffExif::MakeDumpMappingIFDImage(VekZMapAnalize* map, const VekZTiffExifIFD* ifd, const char* label,
                                              int32_t origin) {
  if (!map || !ifd) return -1;
  if (!label) label = "";
  // The offsets in these tags count from the TIFF header, so origin is the header's position in
  // the file. An IFD lacking either tag of a pair adds nothing for it.
  MapAddPairs(map, ifd, kTagStripOffsets, kTagStripByteCounts, "%s Strip=%d/%d\n", label, origin);
  MapAddPairs(map, ifd, kTagJpegOffset, kTagJpegLength, "%s Jpeg No=%d/%d\n", label, origin);
  return 0;
}

int16_t VekZTiffExif::MakeDumpMapping(VekZMapAnalize* map) const {
  if (!map) return -1;
  const int32_t h = GetTiffHeaderOffset();
  VekZString text;
  MapAddRange(map, h, 2, IsIndeanBig() ? "TIFF Header : Indean = Big\n" : "TIFF Header : Indean = Little\n");
  text.Format("TIFF Header : MagicNo = 0x%04x\n", static_cast<unsigned>(m_MagicNumber));
  MapAddRange(map, int64_t{h} + 2, 2, text);
  MapAddRange(map, int64_t{h} + 4, 4, "TIFF Header : 0th IFD Offset\n");
  // The labels are format strings that take the index of the IFD within its set.
  static const struct {
    int32_t set;
    const char* label;
  } kSets[] = {{SET_CHAIN, "IFD%d"}, {SET_EXIF, "Exif-IFD%d"}, {SET_IO, "Interoperability-IFD%d"}, {SET_SUB, "Sub-IFD%d"}};
  for (const auto& s : kSets) {
    for (int32_t i = 0; i < m_Sets[s.set].m_Count; ++i) {
      text.Format(s.label, i);
      MakeDumpMappingIFD(map, SetIFDPtr(s.set, i), text, h, m_pTagDumpStringTbl);
    }
  }
  // Image data is looked up for the chain and the sub IFDs only; the Exif and interoperability
  // sets contribute just their entries and values.
  for (int32_t i = 0; i < m_Sets[SET_CHAIN].m_Count; ++i) {
    text.Format("IFD%d Image", i);
    MakeDumpMappingIFDImage(map, SetIFDPtr(SET_CHAIN, i), text, h);
  }
  for (int32_t i = 0; i < m_Sets[SET_SUB].m_Count; ++i) {
    text.Format("Sub-IFD%d Image", i);
    MakeDumpMappingIFDImage(map, SetIFDPtr(SET_SUB, i), text, h);
  }
  return 0;
}

int16_t VekZTiffExif::DumpMapping(DumpPutsFunc func, void* context, VekZStorage* storage) const {
  // The walk below needs the map's elements in ascending order of start, because it detects gaps
  // and overlaps by comparing each start with the furthest byte reached.
  VekZMapAnalize map;
  const int16_t status = MakeDumpMapping(&map);
  if (status != 0) return status;
  const int32_t soi = m_JpegPositions[0];
  const int32_t app1 = m_JpegPositions[1];
  const int32_t app1Size = m_JpegPositions[2];
  const bool jpeg = !IsTIFF();
  if (jpeg && soi >= 0 && app1 >= soi) {
    MapAddRange(&map, soi, int64_t{app1} - soi, "SOI \x81\x60 APP1\n");
    // The ten bytes are the marker (2), the segment length (2) and the Exif identifier with its
    // two zeros (6).
    MapAddRange(&map, app1, 10, "APP1 Marker + Exif\\0\\0\n");
  }
  // The end of what the map describes: the file, or the Exif segment of a JPEG stream
  // (without one, the SOI).
  int64_t end = 0;
  if (!jpeg)
    end = storage ? storage->GetLength() : 0;
  else if (app1 >= 0)
    end = int64_t{app1} + app1Size;
  else
    end = soi >= 0 ? int64_t{soi} + 2 : 0;

  const MapPrinter out(this, func, context);
  int64_t reached = 0;
  for (int32_t i = 0; i < map.GetNum(); ++i) {
    const VekZMapAnalizeElement* e = map.GetValue(i);
    const int64_t s = e->m_Start;
    const int64_t l = e->m_Length;
    // With ranges 0-9, 20-29 and 25-34, the second reports 10-19 as a gap, and the third starts
    // below the reached position 30 and is marked as an overlap.
    if (reached < s) MapPrintGap(out, storage, reached, s);
    if (s < reached) {
      out.Print("OVERWRAP 0x%08x - 0x%08x : %s", static_cast<unsigned>(s), static_cast<unsigned>(s + l - 1),
                static_cast<const char*>(e->m_Label));
    } else {
      if (s + l <= 0) break;
      out.Print("0x%08x - 0x%08x : %s", static_cast<unsigned>(s), static_cast<unsigned>(s + l - 1),
                static_cast<const char*>(e->m_Label));
    }
    // Taking the maximum keeps a range nested in an earlier one from moving the position back,
    // which would report covered bytes as a gap.
    reached = std::max(reached, s + l);
  }
  // Without a storage the file's length is unknown, so the listing stops after the mapped ranges
  // and prints no EOF line.
  if (!storage) return status;
  if (reached < end) MapPrintGap(out, storage, reached, end);
  if (jpeg) {
    // The map ends with the Exif segment, so the rest of the stream is followed by its markers.
    // The storage position it leaves behind is read on the next line, so nothing may move it in
    // between.
    MapWalkMarkers(out, storage, end);
    const int64_t p = storage->GetMarker();
    const int64_t n = storage->GetLength();
    if (p < n)
      out.Print("0x%08x - 0x%08x : UnReferenced Data (Bytes=%d) ", static_cast<unsigned>(p),
                static_cast<unsigned>(n - 1), static_cast<int>(n - p));
  }
  out.Put("EOF\n");
  return status;
}

int16_t VekZTiffExifWithMakerNote::MakeDumpMapping(VekZMapAnalize* map) const {
  const int16_t status = VekZTiffExif::MakeDumpMapping(map);
  // Without parsed maker note tags, the value keeps the single range the base class gave it.
  if (status != 0 || m_MakerNoteIFD.GetTagCount() == 0) return status;
  const int32_t h = GetTiffHeaderOffset();
  uint32_t valueOffset = 0;
  for (int32_t i = 0; i < GetExifIFDCount(); ++i) {
    const VekZTiffExifTag* tag = SetIFDPtr(SET_EXIF, i)->FindTag(kTagMakerNote);
    if (!tag) continue;
    valueOffset = tag->GetValueOffset();
    const int64_t start = int64_t{h} + valueOffset;
    const int64_t bytes = int64_t{VekZTiffExifTag::GetFieldBytes(tag->GetFieldType())} * tag->GetCount();
    if (start <= INT32_MAX && bytes >= 0 && bytes <= INT32_MAX)
      map->DelMap(static_cast<int32_t>(start), static_cast<int32_t>(bytes));
    break;
  }
  // Offsets inside a maker note may count from another place than the TIFF header, so the base is
  // asked for separately. If no Exif IFD holds the tag, valueOffset is still 0 here.
  MakeDumpMappingIFD(map, &m_MakerNoteIFD, "MakerNote IFD",
                     GetMakerNoteDefineOrigin(h, static_cast<int32_t>(valueOffset)), m_pMakerNoteTagDumpStringTbl);
  return status;
}

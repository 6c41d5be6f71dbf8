// VekZTiffExifXMP: an XMP packet turned into the container's own model. Read finds a fixed
// set of simple properties in the packet text by patterns (one regular expression each,
// run by the engine a host registered through VekZRegex) and stores them as tags: Make and
// Model in IFD0, the capture values in the first Exif IFD. The creator tool, creation date,
// Leaf flags and lens name, which have no tag, are kept as texts (GetProperty). The packet
// written back (SerializeToBuffer) is minimal: it carries the lens name only.
//
// Packets longer than kMaxPacketBytes are refused (-1, nothing changed). Matching takes
// time linear in the packet and a bounded stack.
//
// Statuses: 0, -1 (no engine, no XMP envelope, a refused packet, a property outside the
// tables), or a tag operation's status. No lock: one thread uses an object at a time.
#pragma once

#include <cstdint>

#include "VekZString.h"
#include "VekZTiffExifWithMakerNote.h"

class VekZRegex;
class VekZStorage;

class VekZTiffExifXMP : public VekZTiffExifWithMakerNote {
 public:
  // The longest packet converted. A JPEG's packet stays below 64 KiB, those of raw files
  // are smaller still; the limit keeps the work of a hostile packet (some twenty scans of
  // it, one of them possibly a group search over the whole text) well below 100 ms, also
  // on a loaded machine.
  static constexpr int32_t kMaxPacketBytes = 128 * 1024;

  // The namespace identifiers of the prefixes xmp, tiff, exif, aux, x, rdf and leaf.
  static const char s_NamespaceXMP[];
  static const char s_NamespaceTIFF[];
  static const char s_NamespaceEXIF[];
  static const char s_NamespaceAUX[];
  static const char s_NamespaceMeta[];
  static const char s_NamespaceRDF[];
  static const char s_NamespaceLeaf[];

  VekZTiffExifXMP() = default;
  VekZTiffExifXMP(const VekZTiffExifXMP& other);
  ~VekZTiffExifXMP() override;

  // A new copy with the same tags and texts; the caller owns it.
  VekZTiffExif* Dup() const override;
  // The XMP-to-Exif conversion of the bytes from the storage's marker to its end.
  int16_t Read(VekZStorage* storage) override;
  // The conversion of a packet held in a buffer (read in place, not copied).
  int16_t Read(const VekZBuffer<uint8_t>& packet);
  // Any maker-note bytes are accepted, without a header.
  int32_t JudgeMakerNoteHeader(const void* bytes, int32_t count) override { return 0; }
  int32_t GetMakerNoteHeaderBytes() const override { return 0; }
  int16_t MakeMakerNoteHeader(void* out) const override { return 0; }
  using VekZTiffExifWithMakerNote::operator=;
  virtual VekZTiffExifXMP& operator=(const VekZTiffExifXMP& other);

  // The text of a property without a tag: xmp CreatorTool and CreateDate, leaf Flags, aux
  // Lens (namespace identifier and name compared whole and case-sensitively). 0 with the
  // text (empty when never set), -1 (value untouched) for every other pair.
  int32_t GetProperty(const VekZString& ns, const VekZString& name, VekZString& value) const;
  // Only the lens can be set: 0, or -1 with nothing changed.
  int32_t SetProperty(const VekZString& ns, const VekZString& name, const VekZString& value);
  // Appends the packet text (the lens as it stands, not escaped). 0.
  int32_t SerializeToBuffer(VekZString& text) const;
  // The packet's bytes without a terminating zero. 0, or -1 when memory is short.
  int32_t SerializeToBuffer(VekZBuffer<uint8_t>& out) const;
  // One line of the storage up to and including its line feed. 0 when it held a byte other
  // than the line feed; -1 at the end of the data or for a bare line feed.
  static int16_t GetLine(VekZStorage* storage, VekZString& line);

  // The conversion (see Read): 0, or the status that ended it.
  static int32_t ConvertXMP2TiffExifTiny(VekZTiffExifXMP* xmp, VekZStorage* storage);
  // One property each: the pattern matched from position; nothing stored (0) without a
  // match; else the Exif tag of the number stored in the first Exif IFD and its status.
  static int16_t ConvertTinySetShort(VekZTiffExifXMP* xmp, VekZRegex* regex, const VekZString& pattern,
                                     const VekZString& text, int32_t position, uint16_t tag);
  static int16_t ConvertTinySetRational(VekZTiffExifXMP* xmp, VekZRegex* regex, const VekZString& pattern,
                                        const VekZString& text, int32_t position, uint16_t tag);
  static int16_t ConvertTinySetDate(VekZTiffExifXMP* xmp, VekZRegex* regex, const VekZString& pattern,
                                    const VekZString& text, int32_t position, uint16_t tag);
  // An ISO 8601 date (year; year-month; date; date and time to the minute or second, with
  // Z or an offset, seconds with a fraction) in the Exif layout "YYYY:MM:DD HH:MM:SS",
  // blanks for what it does not give; zone and fraction dropped. A value of no such form
  // leaves out as it was. 0.
  static int16_t ConvertTinyDateISORFC8601ToExif(const VekZString& value, VekZString& out, VekZRegex* regex);

 private:
  VekZString m_CreatorTool;
  VekZString m_CreateDate;
  VekZString m_LeafFlags;
  VekZString m_Lens;
};

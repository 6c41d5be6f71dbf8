// The application segments APP0 .. APP15 of one JPEG stream, held as plain payloads: one
// ordered list of blocks per marker index n (marker byte 0xE0 + n). A block holds the bytes
// that follow a segment's two length bytes; neither the marker nor the length is stored, so
// a block holds at most kMaxPayload bytes. The JPEG decoder fills the container with the
// segments it meets; the encoder and the writers frame each block back as a segment
// (0xFF, 0xE0 + n, payload length + 2 big-endian, payload).
//
// The Set operations append and never replace a block already held for a marker: callers
// that rebuild a stream start from an empty container. A size limit never truncates: the
// block is refused (for the Exif APP1, the ICC APP2 payloads every block of the marker
// goes with it, for APP13 only the new block).
//
// Statuses: 0 success, -1 failure unless said otherwise; a marker index outside 0 .. 15 is
// always refused. No lock: one thread uses a container at a time.
#pragma once

#include <cstdint>

#include "VekZBuffer.h"
#include "VekZList.h"
#include "VekZObjContents.h"

class VekZTiffExif;

class VekZJpegAppContainer : public VekZObjContents {
 public:
  static constexpr int32_t kMarkerCount = 16;
  // The largest payload of one segment (0xFFFF less the two length bytes and the room the
  // encoders keep).
  static constexpr int32_t kMaxPayload = 65531;
  // The largest TIFF stream of an Exif APP1 ("Exif" and two zero bytes in front).
  static constexpr int32_t kMaxExifStream = 65525;
  // The largest ICC profile of the single APP2 chunk written here (12-byte name, sequence
  // number and count in front).
  static constexpr int32_t kMaxICCProfile = 65517;
  // A Photoshop APP13 payload must stay below this.
  static constexpr int32_t kApp13Limit = 65532;

  // The APP0 payload written by CreateApp0JFIF: version 1.1, 96 x 96 dots per inch, no
  // thumbnail.
  static const uint8_t _JFIFAPP0[14];
  // The identifier in front of an XMP packet in APP1: 28 characters and a zero.
  static const char s_XmpNamespace[29];

  VekZJpegAppContainer();
  ~VekZJpegAppContainer() override;
  VekZJpegAppContainer(const VekZJpegAppContainer&) = delete;
  VekZJpegAppContainer& operator=(const VekZJpegAppContainer&) = delete;

  // The number of blocks of a marker; -1 for a bad index.
  int32_t GetAppDataCount(int32_t marker) const;
  // Copies block `block` of a marker into out, which is resized keeping its own ownership
  // flag (asking with the block's own buffer copies nothing). 0; 1 for a block index
  // outside the list; -1 for a bad marker index, no out, a block longer than kMaxPayload or
  // a failed allocation.
  int16_t GetAppData(int32_t marker, VekZBuffer<uint8_t>* out, int32_t block) const;
  // Appends an empty block and gives its index; the block's buffer (owned by the
  // container), or null for a bad marker index or when memory cannot be had.
  VekZBuffer<uint8_t>* CreateEmptyAppData(int32_t marker, int32_t& blockIndex);
  // With data and length above 0: appends one block holding the prefix bytes (may be null)
  // and then the data; -1 (nothing appended) when prefix + length exceeds kMaxPayload or
  // memory cannot be had. Without data or with length 0 or less: removes every block of the
  // marker, 0.
  int16_t SetAppData(int32_t marker, const void* data, int32_t length, const VekZBuffer<uint8_t>* prefix);
  // Block -1 removes every block of the marker. -3 for a bad marker index, -2 for a block
  // index outside the list; 0 otherwise.
  int16_t DeleteAppData(int32_t marker, int32_t block);

  // Appends the JFIF payload to APP0.
  int16_t CreateApp0JFIF();
  // Appends "Exif", two zero bytes and the TIFF stream to APP1. A stream longer than
  // kMaxExifStream removes every APP1 block and gives -1; no stream removes every APP1
  // block and gives 0.
  int16_t SetApp1FromTiffHeader(const void* stream, int32_t length);
  // Appends the XMP identifier and the packet to APP1 (an empty packet removes every APP1
  // block, the Exif one included).
  int16_t SetXmpMetadata(const VekZBuffer<uint8_t>& packet);
  // The container's Exif, then an XMP packet held as tag 700 of its IFD0, into APP1. The
  // container is not changed: a copy is written without tag 700. Without container every
  // APP1 block is removed (0). The copy's or the write's failure status, else the last
  // append's.
  int16_t SetApp1From(const VekZTiffExif* exif);
  // Appends the profile as one ICC chunk (sequence 1 of 1) to APP2. A profile longer than
  // kMaxICCProfile removes every APP2 block and gives -1; no profile removes every APP2
  // block and gives 0.
  int16_t SetApp2FromICCProfile(const void* profile, int32_t length);
  int16_t SetApp2FromICCProfile(const VekZBuffer<uint8_t>* profile);
  // The container's ICC profile into APP2 (none: every APP2 block removed, 0).
  int16_t SetApp2From(const VekZTiffExif* exif);
  // The container's IPTC record as a Photoshop resource block behind "Photoshop 3.0" into
  // APP13. Without a container or record every APP13 block is removed (0). A failure of
  // the resource writer is returned; a payload of kApp13Limit bytes or more gives -1. Either
  // way the new block is removed again; blocks held before stay.
  int16_t SetApp13From(const VekZTiffExif* exif);

 private:
  class Block;
  static bool IsMarker(int32_t marker) { return marker >= 0 && marker < kMarkerCount; }
  Block* GetBlock(int32_t marker, int32_t block) const;

  VekZList m_Lists[kMarkerCount];
};

// Reading of TIFF structures and JPEG streams into the container, the reduced reader of
// the validity checks, and the valid data length.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "VekZEndian.h"
#include "VekZTiffTagNumbers.h"
#include "VekZIptcRecord.h"
#include "VekZPSImageResource.h"
#include "VekZTiffExif.h"

namespace {


constexpr char kXmpId[] = "http://ns.adobe.com/xap/1.0/";  // 28 characters and a zero: 29 bytes
// The count takes in the closing zero, so the compare in ReadJpegSegments tests the terminator
// too, and the packet starts at byte 29 of the payload.
constexpr int32_t kXmpIdBytes = 29;
constexpr char kIccId[] = "ICC_PROFILE";          // 11 characters and a zero

// Both types are 4 bytes wide, which is what lets the callers copy exactly 4 bytes out of the tag
// once they have checked its length.
bool IsPointerType(int32_t type) {
  return type == VekZTiffExifTypeDefine::FT_LONG || type == VekZTiffExifTypeDefine::FT_IFD;
}

// The chunks of an ICC profile split over several APP2 segments.
struct IccChunks {
  int32_t total = 0;  // chunk count named by the first chunk
  bool consistent = true;
  std::map<int32_t, std::vector<uint8_t>> chunks;

  // Chunks may arrive in any order. One chunk that disagrees about the count, or whose number lies
  // outside 1 to total, spoils the whole set for good. A count of 0 in the first chunk leaves
  // total at 0, so its sequence number is out of range and the set is spoiled as well.
  void Add(uint8_t sequence, uint8_t count, std::vector<uint8_t>&& bytes) {
    if (total == 0) total = count;
    if (count != total || sequence < 1 || sequence > total) {
      consistent = false;
      return;
    }
    chunks.emplace(sequence, std::move(bytes));  // a repeated sequence number keeps the first
  }
  // The joined profile when every chunk of the set is there.
  bool Join(std::vector<uint8_t>* out) const {
    // The keys are distinct and lie in 1 to total, so a map of total entries cannot have a gap.
    // The map iterates in key order: chunks that came as 2, 3, 1 are joined as 1, 2, 3.
    if (!consistent || total < 1 || static_cast<int32_t>(chunks.size()) != total) return false;
    for (const auto& c : chunks) out->insert(out->end(), c.second.begin(), c.second.end());
    return !out->empty();
  }
};

}  // namespace

// Reads one IFD and appends it to the given set. The offset counts from the TIFF header, not from
// the start of the storage, so m_TiffHeaderOffset must be set first. A full set returns 0 without
// moving the storage position, so callers cannot take success as proof that an IFD was added.
int16_t VekZTiffExif::ReadIFDInto(VekZStorage* storage, int32_t set, int64_t offset) {
  const int64_t at = int64_t{m_TiffHeaderOffset} + offset;
  // The sum is made in 64 bits because an offset may use all 32 bits; only a position that fits
  // the 32-bit seek is let through.
  if (at < 0 || at > INT32_MAX) return -1;
  if (m_Sets[set].m_Count >= kMaxIFDsPerSet) return 0;
  int16_t status = SeekStorage(storage, static_cast<int32_t>(at), STORAGE_FROM_BEGIN);
  if (status != 0) return status;
  VekZTiffExifIFD ifd;
  status = ifd.Read(storage, m_bIndeanBig, m_TiffHeaderOffset, 1, 0, 1);
  if (status != 0) return status;
  IFDSet& s = m_Sets[set];
  try {
    s.m_List.push_back(std::move(ifd));
  } catch (...) {
    return -1;
  }
  // Counted only after push_back has succeeded, so m_Count stays equal to the length of the list
  // when memory runs out.
  ++s.m_Count;
  return 0;
}

// Replaces the main chain. The link to the next IFD is read from wherever ifd.Read left the
// storage, so nothing may move the position between the two reads. An IFD that cannot be read
// fails the call, while a link that cannot be read just ends the chain.
int16_t VekZTiffExif::ReadChain(VekZStorage* storage, uint32_t firstOffset) {
  DeleteIFDAll();
  // Any offset met before ends the chain, so a cycle of any length stops.
  std::set<uint32_t> seen;
  uint32_t o = firstOffset;
  // With the links 8, 200, 8 the second 8 is refused by the insert, and the chain ends with two
  // IFDs. An offset of 0 is the regular end.
  while (o != 0 && seen.insert(o).second && GetIFDCount() < kMaxIFDsPerSet) {
    int16_t status = ReadIFDInto(storage, SET_CHAIN, o);
    if (status != 0) return status;
    uint8_t next[4];
    // The IFDs read so far are kept, and the result is still 0.
    if (ReadStorage(storage, next, 4) != 0) break;
    o = Cnv_LongToINT32U(next, m_bIndeanBig);
  }
  return 0;
}

// Follows the Exif pointer of each IFD in the chain, so ReadChain must run first. IFDs without a
// usable pointer add nothing, so positions in the two sets need not match: if only the second
// chain IFD has a pointer, its Exif IFD gets index 0.
int16_t VekZTiffExif::ReadExifSet(VekZStorage* storage) {
  DeleteExifIFDAll();
  const int32_t chain = GetIFDCount();
  for (int32_t i = 0; i < chain; ++i) {
    const VekZTiffExifTag* t = SetIFDPtr(SET_CHAIN, i)->FindTag(kTagExif);
    if (!t || !IsPointerType(t->GetFieldType()) || t->GetValueBytes() < 4) continue;
    uint32_t offset;
    // BindMemory in the tag class stores LONG and IFD words in host byte order, so a plain copy is
    // enough here and no endian conversion may be added.
    std::memcpy(&offset, t->GetValuePtr(), 4);
    int16_t status = ReadIFDInto(storage, SET_EXIF, offset);
    if (status != 0) return status;
  }
  return 0;
}

// Walks the JPEG segments up to the image data and collects Exif, XMP, ICC, APP3 and Photoshop
// data. The storage must stand just behind the two SOI bytes. exifAt receives the position of the
// TIFF header inside the first Exif segment, or -1 if there is none; Read goes on from there.
int16_t VekZTiffExif::ReadJpegSegments(VekZStorage* storage, int32_t start, int64_t* exifAt) {
  m_bTIFF = 0;
  m_JpegPositions[0] = start;
  *exifAt = -1;
  IccChunks icc;
  bool iccSeen = false;
  int16_t status = 0;
  for (;;) {
    uint8_t marker[2];
    status = ReadStorage(storage, marker, 2);
    if (status != 0) return status;
    if (marker[0] != 0xFF) return -1;
    const uint8_t m = marker[1];
    int32_t length = 0;
    if (m == 0x00 || m == 0xFF) return -1;
    // Markers 0xD0 to 0xD9 stand alone and have no length field. Their length stays 0, which makes
    // payload -2 further down; the relative seek turns that into 0.
    if (m < 0xD0 || m > 0xD9) {
      uint8_t len[2];
      status = ReadStorage(storage, len, 2);
      if (status != 0) return status;
      length = VekZEndianBig::GetWORD(len);
      // The length counts itself; a smaller one cannot be stepped over.
      if (length < 2) return -1;
    }
    // The scan data behind 0xDA is not built of segments, so the walk has to stop there or at the
    // end marker. Metadata segments placed later are not collected.
    if (m == 0xD9 || m == 0xDA) break;
    // s is the position of the first payload byte, behind 2 marker bytes and 2 length bytes.
    const int32_t s = TellStorage(storage);
    const int32_t payload = length - 2;
    if (m == 0xE1 || m == 0xE2 || m == 0xE3 || m == 0xED) {
      if (s < 0) return -1;
      if (m == 0xE1) {
        uint8_t id[6];
        status = ReadStorage(storage, id, 6);
        if (status != 0) return status;
        // Five bytes are compared and the sixth, a filler, is not tested. The TIFF header follows
        // these 6 bytes.
        if (std::memcmp(id, "Exif\0", 5) == 0) {
          if (*exifAt < 0) {
            *exifAt = int64_t{s} + 6;
            // Position and full size of the segment, marker included. With SOI at 0 and Exif as
            // the first segment, s is 6, so the segment starts at 2 and the TIFF header at 12; a
            // length field of 1000 gives a size of 1002.
            m_JpegPositions[1] = s - 4;
            m_JpegPositions[2] = length + 2;
          }
        } else if (SeekStorage(storage, s, STORAGE_FROM_BEGIN) == 0 && payload >= kXmpIdBytes) {
          std::vector<uint8_t> bytes(static_cast<size_t>(payload));
          // A failed read is not passed on here: the segment is skipped and the seek below decides
          // whether the walk can go on.
          if (ReadStorage(storage, bytes.data(), payload) == 0 && std::memcmp(bytes.data(), kXmpId, kXmpIdBytes) == 0) {
            VekZBuffer<uint8_t> packet;
            const int32_t n = payload - kXmpIdBytes;
            if (n > 0 && packet.Alloc(n)) std::memcpy(packet.GetPtr(), bytes.data() + kXmpIdBytes, size_t(n));
            SetXMPMetadata(&packet);
          }
        }
      } else if (m == 0xE2) {
        // 12 bytes of name with its zero, then the sequence number in id[12] and the chunk count
        // in id[13].
        uint8_t id[14];
        status = ReadStorage(storage, id, 14);
        if (status != 0) return status;
        if (std::memcmp(id, kIccId, 12) == 0 && payload - 14 > 0) {
          std::vector<uint8_t> bytes;
          try {
            bytes.resize(static_cast<size_t>(payload - 14));
          } catch (...) {
            return -1;
          }
          status = ReadStorage(storage, bytes.data(), payload - 14);
          if (status != 0) return status;
          iccSeen = true;
          icc.Add(id[12], id[13], std::move(bytes));
        }
      } else if (m == 0xE3) {
        // The marker and the length were already taken from the storage, so these four bytes are
        // put together again for ReadApp3. A length of 0x1234 gives 0x12 and 0x34.
        _VEKZTIFFEXIF_JPEGMARKER record = {
            {0xFF, 0xE3, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)}};
        ReadApp3(storage, record);
      } else if (payload > 0) {
        std::vector<uint8_t> bytes(static_cast<size_t>(payload));
        status = ReadStorage(storage, bytes.data(), payload);
        if (status != 0) return status;
        // Photoshop image resources; the last IPTC record met wins. Resources that do not
        // read, or hold no IPTC block, are skipped.
        if (payload >= 14 && std::memcmp(bytes.data(), VekZPSImageResource::s_JpegHeader, 14) == 0) {
          VekZPSImageResource resources;
          if (resources.ReadFromMemory(bytes.data() + 14, payload - 14) == 0) {
            std::unique_ptr<VekZIptcRecord> record(resources.GetIptcRecord());
            if (record) SetIPTCRecord(record.get());
          }
        }
      }
      // An absolute seek, so the next marker is found however many payload bytes the branches
      // above have read.
      status = SeekStorage(storage, s + payload, STORAGE_FROM_BEGIN);
    } else {
      status = SeekStorage(storage, payload > 0 ? payload : 0, STORAGE_FROM_CURRENT);
    }
    if (status != 0) return status;
  }
  // A profile split over several segments is joined in sequence order, and only when every
  // chunk is there: a part of a profile is no profile.
  if (iccSeen) {
    std::vector<uint8_t> joined;
    // An incomplete or contradictory set is dropped without an error, and the rest of the reading
    // goes on.
    if (icc.Join(&joined)) {
      if (joined.size() > INT32_MAX) return -1;
      status = SetICCProfile(joined.data(), static_cast<int32_t>(joined.size()));
      if (status != 0) return status;
    }
  }
  return 0;
}

// Loads the thumbnail described by the second IFD of the chain, as a JPEG stream or as plain 8-bit
// RGB rows. Missing or unsuitable tags return 0 and leave it unread; once loading has begun, a
// failed seek or read is an error that also makes Read fail.
int16_t VekZTiffExif::ReadThumbnail(VekZStorage* storage) {
  const int64_t length = storage->GetLength();
  const int32_t compression = GetCompression(1);
  if (compression == 6) {
    const int32_t o = GetJpegInterchangeFormat(1);
    const int32_t n = GetJpegInterchangeFormatLength(1);
    if (o <= 0 || n <= 0) return 0;
    const int64_t at = int64_t{m_TiffHeaderOffset} + o;
    // Bytes the file does not hold are not allocated.
    if (at + n > length) return 0;
    if (!m_IFD1Image.Alloc(n)) return 0;
    int16_t status = SeekStorage(storage, static_cast<int32_t>(at), STORAGE_FROM_BEGIN);
    if (status == 0) status = ReadStorage(storage, m_IFD1Image.GetPtr(), n);
    if (status != 0) {
      // No half-filled image may stay behind, since m_bIFD1Jpeg and the sizes are set only after a
      // full read.
      m_IFD1Image.DeleteFunc();
      return status;
    }
    m_bIFD1Jpeg = 1;
    return 0;
  }
  if (compression != 1) return 0;
  const int32_t w = GetImageWidth(1), h = GetImageLength(1), r = GetRowsPerStrip(1);
  VekZBuffer<uint32_t> strips;
  // The test for r below 1 matters beyond validity, because r divides the row numbers further
  // down.
  if (w < 1 || h < 1 || GetBitsPerSample(1) != 8 || GetStripOffsets(&strips, 1) != 0 || r < 1 ||
      GetSamplesPerPixel(1) != 3)
    return 0;
  // 3 w h is priced before memory is taken: it must fit and the file must be able to hold it.
  const int64_t row = 3 * int64_t{w};
  // With row held to 31 bits, row * h cannot overflow 64 bits on the next step.
  if (row > INT32_MAX) return 0;
  const int64_t total = row * h;
  if (total > INT32_MAX || total > length) return 0;
  // Every row needs its strip: a thumbnail whose rows run past the strip list stays unread.
  if ((int64_t{h} - 1) / r >= strips.GetCount()) return 0;
  if (!m_IFD1Image.Alloc(static_cast<int32_t>(total))) return 0;
  for (int32_t y = 0; y < h; ++y) {
    // Row y lies in strip y / r, y % r rows into it. With 50 rows per strip and 160 pixels per
    // row, row 70 is in strip 1, 20 * 480 = 9600 bytes behind its start.
    const int64_t at = int64_t{m_TiffHeaderOffset} + strips[y / r] + (y % r) * row;
    int16_t status =
        at + row > length ? int16_t{-1} : SeekStorage(storage, static_cast<int32_t>(at), STORAGE_FROM_BEGIN);
    if (status == 0) status = ReadStorage(storage, m_IFD1Image.GetPtr() + int64_t{y} * row, static_cast<int32_t>(row));
    if (status != 0) {
      m_IFD1Image.DeleteFunc();
      return status;
    }
  }
  m_IFD1Width = w;
  m_IFD1Height = h;
  m_bIFD1Jpeg = 0;
  return 0;
}

// Reads from the current position, which may lie inside a larger storage. The order matters: the
// header offset and byte order come before the chain, the chain before the sets reached through
// its tags, and the Exif set before the interoperability set. A JPEG without Exif data is a
// success.
int16_t VekZTiffExif::Read(VekZStorage* storage) {
  if (!storage) return -1;
  m_JpegPositions[0] = m_JpegPositions[1] = m_JpegPositions[2] = -1;
  const int32_t p0 = TellStorage(storage);
  uint8_t soi[2];
  int16_t status = ReadStorage(storage, soi, 2);
  if (status != 0) return status;
  bool haveTiff = true;
  if (soi[0] == 0xFF && soi[1] == 0xD8) {
    int64_t exifAt = -1;
    status = ReadJpegSegments(storage, p0, &exifAt);
    if (status != 0) return status;
    if (exifAt < 0 || exifAt > INT32_MAX) {
      haveTiff = false;
    } else {
      m_TiffHeaderOffset = static_cast<int32_t>(exifAt);
      status = SeekStorage(storage, m_TiffHeaderOffset, STORAGE_FROM_BEGIN);
      if (status != 0) return status;
    }
  } else {
    m_bTIFF = 1;
    // Offsets in the file count from here: with p0 at 100, an IFD offset of 8 is read at 108.
    m_TiffHeaderOffset = p0;
    status = SeekStorage(storage, p0, STORAGE_FROM_BEGIN);
    if (status != 0) return status;
  }

  if (haveTiff) {
    uint8_t header[8];
    status = ReadStorage(storage, header, 8);
    if (status != 0) return status;
    if (header[0] == 'I' && header[1] == 'I')
      m_bIndeanBig = 0;
    else if (header[0] == 'M' && header[1] == 'M')
      m_bIndeanBig = 1;
    else
      return -1;
    // The number is only stored; a value other than 42 does not stop the reading.
    m_MagicNumber = Cnv_ShortToINT16U(header + 2, m_bIndeanBig);
    status = ReadChain(storage, Cnv_LongToINT32U(header + 4, m_bIndeanBig));
    if (status != 0) return status;
    status = ReadExifSet(storage);
    if (status != 0) return status;

    // Cleared even when the option is off, so IFDs of an earlier reading do not stay beside the
    // new ones.
    DeleteIOIFDAll();
    if (m_bReadIOIFD) {
      for (int32_t i = 0; i < GetExifIFDCount(); ++i) {
        const VekZTiffExifTag* t = SetIFDPtr(SET_EXIF, i)->FindTag(kTagInterop);
        if (!t || !IsPointerType(t->GetFieldType()) || t->GetValueBytes() < 4) continue;
        uint32_t offset;
        std::memcpy(&offset, t->GetValuePtr(), 4);
        status = ReadIFDInto(storage, SET_IO, offset);
        if (status != 0) return status;
      }
    }

    DeleteSubIFDAll();
    if (m_bReadSubIFD) {
      // Each Sub IFD offset is read once, however often the pointer tags repeat it.
      std::set<uint32_t> seen;
      for (int32_t i = 0; i < GetIFDCount(); ++i) {
        VekZBuffer<uint32_t> offsets;
        const VekZTiffExifTag* t = SetIFDPtr(SET_CHAIN, i)->FindTag(kTagSubIFDs);
        if (!t || t->GetLONG(&offsets) != 0) continue;
        for (int32_t k = 0; k < offsets.GetCount() && GetSubIFDCount() < kMaxIFDsPerSet; ++k) {
          if (!seen.insert(offsets[k]).second) continue;
          status = ReadIFDInto(storage, SET_SUB, offsets[k]);
          if (status != 0) return status;
        }
      }
    }

    DeleteGPSIFDAll();
    for (int32_t i = 0; i < GetIFDCount(); ++i) {
      int32_t offset = 0;
      if (SearchSingleValue(&offset, i, kTagGPS) != 0) continue;
      // The cast brings back an offset with the top bit set, which the int32_t holds as a negative
      // number.
      status = ReadIFDInto(storage, SET_GPS, static_cast<uint32_t>(offset));
      if (status != 0) return status;
    }

    if (m_bCustomize && GetIFDCount() >= 2) {
      status = ReadThumbnail(storage);
      if (status != 0) return status;
    }

    // In a JPEG these two come from the APP13 and APP2 segments, so the tags are consulted only
    // for a plain TIFF.
    if (m_bTIFF) {
      // Side data of IFD0. An IPTC tag that cannot be taken leaves the container without a
      // record; it does not fail the reading.
      const VekZTiffExifIFD* ifd0 = SetIFDPtr(SET_CHAIN, 0);
      const VekZTiffExifTag* iptc = ifd0 ? ifd0->FindTag(kTagIPTC) : nullptr;
      if (iptc) {
        VekZIptcRecord record;
        bool take = true;
        if (iptc->GetFieldType() == FT_BYTE) {
          VekZBuffer<uint8_t> bytes;
          iptc->GetBYTE(&bytes);
          record.ReadFrom(bytes);
          m_bIPTCRecordLONG = 0;
        } else if (iptc->GetFieldType() == FT_LONG) {
          // BindMemory leaves the IPTC tag in file byte order whatever its type, so these words
          // carry the record's bytes unswapped.
          VekZBuffer<uint32_t> words;
          iptc->GetLONG(&words);
          record.ReadFrom(words);
          m_bIPTCRecordLONG = 1;
        } else {
          take = false;
        }
        if (take) SetIPTCRecord(&record);
      } else {
        SetIPTCRecord(nullptr);
      }
      const VekZTiffExifTag* icc = ifd0 ? ifd0->FindTag(kTagICC) : nullptr;
      if (icc) {
        if (icc->HasValue() && icc->GetFieldType() == FT_UNDEFINED)
          SetICCProfile(icc->GetValuePtr(), icc->GetValueBytes());
        else
          SetICCProfile(nullptr, 0);
      }
    }
  }

  // The largest sample value sets the colour profile's environment.
  double maxValue = 255;
  if (m_bTIFF) {
    VekZBuffer<uint16_t> max;
    VekZBuffer<uint32_t> blackWhite;
    // The bit depth is the last resort, after the maximum sample value and the white of the first
    // ReferenceBlackWhite pair. 12 bits give 4095, and the 64-bit shift keeps 32 bits from
    // overflowing.
    const int32_t bits = GetBitsPerSample(0);
    if (GetMaxSampleValue(&max, 0) == 0 && max.GetCount() >= 1)
      maxValue = max[0];
    else if (GetReferenceBlackWhite(&blackWhite, 0) == 0 && blackWhite.GetCount() >= 2)
      maxValue = blackWhite[1];
    else if (bits >= 1 && bits <= 32)
      maxValue = double((uint64_t{1} << bits) - 1);
  }
  m_Profile.SetEnvironment(2.2, maxValue, nullptr, 100, 1, 1, 1);
  return 0;
}

// Reads the chain and, if asked, the Exif set; the other sets are not touched. defaultBigEndian
// serves a header without II or MM, and a value other than 0 or 1 refuses such a header. This
// reader does not set m_TiffHeaderOffset, so offsets are taken from the value already held.
int16_t VekZTiffExif::Read4IFDCheck(VekZStorage* storage, int32_t defaultBigEndian, uint8_t readExif) {
  if (!storage) return -1;
  uint8_t header[8];
  int16_t status = ReadStorage(storage, header, 8);
  if (status != 0) return status;
  if (header[0] == 'I' && header[1] == 'I')
    m_bIndeanBig = 0;
  else if (header[0] == 'M' && header[1] == 'M')
    m_bIndeanBig = 1;
  else if (defaultBigEndian == 0 || defaultBigEndian == 1)
    m_bIndeanBig = static_cast<uint8_t>(defaultBigEndian);
  else
    return -1;
  m_MagicNumber = Cnv_ShortToINT16U(header + 2, m_bIndeanBig);
  status = ReadChain(storage, Cnv_LongToINT32U(header + 4, m_bIndeanBig));
  if (status != 0 || !readExif) return status;
  return ReadExifSet(storage);
}

// Gives the furthest end reported by an IFD of any set. One IFD that fails makes the whole result
// -1, and -2 means that no IFD reported an end above 0. out is written only on success.
int16_t VekZTiffExif::GetValidDataLangth(int32_t* out) const {
  if (!out) return -1;
  int16_t status = 0;
  int32_t largest = 0;
  for (int32_t set = 0; set < SET_COUNT; ++set) {
    for (const auto& ifd : m_Sets[set].m_List) {
      int32_t end = 0;
      if (ifd.GetValidDataLangth(&end) != 0) {
        status = -1;
        continue;
      }
      largest = std::max(largest, end);
    }
  }
  if (status != 0) return status;
  if (largest < 1) return -2;
  *out = largest;
  return 0;
}

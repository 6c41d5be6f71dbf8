// The layered-document reader: header, sections, the composite image's row table and its
// rows.
#include "VekZPSFile.h"

#include <cstring>
#include <new>

#include "VekZEndian.h"
#include "VekZStorage.h"

namespace {

const uint8_t kPsdSignature[4] = {'8', 'B', 'P', 'S'};

// Bytes the storage holds from its marker on.
int64_t PsdRemaining(VekZStorage* storage) { return int64_t{storage->GetLength()} - storage->GetMarker(); }

// Moves past a section of length bytes, which must lie inside the storage.
int16_t PsdSkipSection(VekZStorage* storage, int32_t length) {
  // A negative length stands for a failed read of the length field or a field above INT32_MAX;
  // both are refused.
  if (!storage || length < 0) return -1;
  if (length == 0) return 0;
  // Tested before the seek, so the marker is not sent beyond the end of the storage.
  if (int64_t{length} > PsdRemaining(storage)) return -1;
  return VekZStorageTools::SeekStorage(storage, length, STORAGE_FROM_CURRENT);
}

}  // namespace

// --- header ---

void VekZPSFileHead::Init() {
  // Signature and version are filled in after the zeroing, so a fresh header passes IsValid while
  // its dimensions are still 0.
  std::memset(&m_Head, 0, sizeof(m_Head));
  std::memcpy(m_Head.signature, kPsdSignature, 4);
  SetVersion(1);
}

VekZPSFileHead::VekZPSFileHead(const VEKZPHOTOSHOPFILEHEAD& head) {
  Init();
  // A header with another signature or version is not copied at all: the image fields stay zero,
  // and version 0 makes IsValid false.
  if (std::memcmp(head.signature, kPsdSignature, 4) == 0 && VekZEndianBig::GetWORD(head.version) == 1)
    *this = head;
  else
    SetVersion(0);
}

// Copies only the five image fields. Signature and version stay those of this object, so an
// assignment does not change whether it is valid.
VekZPSFileHead& VekZPSFileHead::operator=(const VEKZPHOTOSHOPFILEHEAD& head) {
  std::memcpy(m_Head.channels, head.channels, 2);
  std::memcpy(m_Head.depth, head.depth, 2);
  std::memcpy(m_Head.mode, head.mode, 2);
  std::memcpy(m_Head.rows, head.rows, 4);
  std::memcpy(m_Head.columns, head.columns, 4);
  return *this;
}

int16_t VekZPSFileHead::Read(VekZStorage* storage) {
  if (!storage) return -1;
  VEKZPHOTOSHOPFILEHEAD head;
  int32_t count = sizeof(head);
  const int16_t status = storage->Read(&head, &count);
  if (status != 0) return status;
  // A read can succeed and still deliver fewer bytes than asked for, so the count is compared as
  // well.
  if (count != static_cast<int32_t>(sizeof(head))) return -1;
  // Stored before it is validated: after a -1 from IsValid the object holds the rejected header,
  // not the earlier one.
  m_Head = head;
  return IsValid() ? 0 : -1;
}

bool VekZPSFileHead::IsValid() const {
  return std::memcmp(m_Head.signature, kPsdSignature, 4) == 0 && Version() == 1;
}

// The fields keep the file's big-endian bytes and are converted at each access, so the whole
// struct can be read in one piece. The bytes 00 08 in depth read as 8.
uint16_t VekZPSFileHead::ColorMode() const { return VekZEndianBig::GetWORD(m_Head.mode); }
uint16_t VekZPSFileHead::Depth() const { return VekZEndianBig::GetWORD(m_Head.depth); }
uint16_t VekZPSFileHead::NumberOfChannel() const { return VekZEndianBig::GetWORD(m_Head.channels); }
uint16_t VekZPSFileHead::Version() const { return VekZEndianBig::GetWORD(m_Head.version); }
uint32_t VekZPSFileHead::ImageWidth() const { return VekZEndianBig::GetDWORD(m_Head.columns); }
uint32_t VekZPSFileHead::ImageHeight() const { return VekZEndianBig::GetDWORD(m_Head.rows); }
void VekZPSFileHead::SetColorMode(uint16_t mode) { VekZEndianBig::Set(m_Head.mode, mode); }
void VekZPSFileHead::SetDepth(uint16_t depth) { VekZEndianBig::Set(m_Head.depth, depth); }
void VekZPSFileHead::SetNumberOfChannel(uint16_t channels) { VekZEndianBig::Set(m_Head.channels, channels); }
void VekZPSFileHead::SetVersion(uint16_t version) { VekZEndianBig::Set(m_Head.version, version); }
void VekZPSFileHead::SetImageWidth(uint32_t width) { VekZEndianBig::Set(m_Head.columns, width); }
void VekZPSFileHead::SetImageHeight(uint32_t height) { VekZEndianBig::Set(m_Head.rows, height); }

// --- sections ---

// Sections are skipped by moving the marker: a length read from the file is compared with
// what the file holds and never becomes the size of a buffer.
int16_t VekZPSColorModeData::Read(VekZStorage* storage, int32_t length) { return PsdSkipSection(storage, length); }

int16_t VekZPSLayerMaskInformation::Read(VekZStorage* storage, int32_t length) {
  return PsdSkipSection(storage, length);
}

int32_t VekZPSLayerInfo::Read(const uint8_t* bytes, int32_t length) {
  if (!bytes || length < 4) return 0;
  // Taken as signed, so a field of 0x80000000 or more is negative, passes the test against length
  // and returns 4 like a zero field.
  const int32_t t = static_cast<int32_t>(VekZEndianBig::GetDWORD(bytes));
  if (t > length) return 0;
  if (t <= 0) return 4;
  return 6;
}

// --- row table ---

int32_t VekZPSImageRowOffset::SetTopOffset(int32_t offset) {
  m_TopOffset = offset;
  return static_cast<int32_t>(int64_t{m_TopOffset} + m_RowBytes);
}

int32_t VekZPSImageRowOffset::SetRowBytes(int32_t bytes) {
  m_RowBytes = bytes;
  return static_cast<int32_t>(int64_t{m_TopOffset} + m_RowBytes);
}

uint8_t* VekZPSImageRowOffset::ReadRawData(VekZStorage* storage) const {
  if (!storage || m_RowBytes < 0) return nullptr;
  // The marker is compared as well, so a seek that reports success but lands elsewhere counts as a
  // failure.
  if (VekZStorageTools::SeekStorage(storage, m_TopOffset, STORAGE_FROM_BEGIN) != 0 ||
      storage->GetMarker() != m_TopOffset)
    return nullptr;
  if (int64_t{m_RowBytes} > PsdRemaining(storage)) return nullptr;
  // An empty row still gets one byte, so null means failure and nothing else. The caller receives
  // the array and frees it with delete[].
  uint8_t* bytes = new (std::nothrow) uint8_t[m_RowBytes > 0 ? m_RowBytes : 1];
  if (!bytes) return nullptr;
  if (m_RowBytes > 0 && VekZStorageTools::ReadStorage(storage, bytes, m_RowBytes) != 0) {
    delete[] bytes;
    return nullptr;
  }
  return bytes;
}

bool VekZPSImageRowOffsetTable::SetRowSize(int32_t n) {
  // The old rows are dropped, not carried over. A count below 1 leaves no array and still
  // succeeds.
  delete[] m_pRows;
  m_pRows = nullptr;
  m_RowCount = n;
  if (n < 1) return true;
  m_pRows = new (std::nothrow) VekZPSImageRowOffset[static_cast<size_t>(n)];
  if (!m_pRows) {
    // The count must not outlive the array: HoldsRow compares a row with it before the array is
    // indexed.
    m_RowCount = 0;
    return false;
  }
  return true;
}

// --- file ---

VekZPSFile::VekZPSFile()
    : m_pHead(new VekZPSFileHead),
      m_pColorModeData(new VekZPSColorModeData),
      m_pImageResource(new VekZPSImageResource),
      m_pLayerMaskInformation(new VekZPSLayerMaskInformation) {}

VekZPSFile::~VekZPSFile() {
  purgeOffsetTable();
  delete m_pLayerMaskInformation;
  delete m_pImageResource;
  delete m_pColorModeData;
  delete m_pHead;
}

int16_t VekZPSFile::ReadStorage(VekZStorage* storage, void* destination, int32_t n) const {
  if (!storage || n < 0) return -1;
  if (n == 0) return 0;
  int32_t count = n;
  const int16_t status = storage->Read(destination, &count);
  if (status != 0) return status;
  // A short read becomes -1, so callers may use the destination in full whenever the status is 0.
  return count == n ? 0 : -1;
}

int32_t VekZPSFile::ReadFieldLength(VekZStorage* storage) const {
  uint8_t b[4];
  if (ReadStorage(storage, b, 4) != 0) return -1;
  // A field above 0x7FFFFFFF turns negative, like the -1 of a failed read, so one test for below 0
  // covers both.
  return static_cast<int32_t>(VekZEndianBig::GetDWORD(b));
}

int16_t VekZPSFile::ReadWord(VekZStorage* storage) const {
  uint8_t b[2];
  if (ReadStorage(storage, b, 2) != 0) return -1;
  // A stored 0xFFFF also gives -1 and cannot be told from a failed read; as a compression word
  // both are refused.
  return static_cast<int16_t>(VekZEndianBig::GetWORD(b));
}

// The parts have to be read in this order, because each begins where the previous one left the
// storage's marker. A failure returns at once and leaves the parts already read in place.
int16_t VekZPSFile::Read(VekZStorage* storage) {
  if (!storage) return -1;
  int16_t status = m_pHead->Read(storage);
  if (status != 0) return status;
  // RowBytes divides the depth by 8, so a depth of 1 would give rows of 0 bytes; such depths are
  // turned away here.
  if (Depth() != 8 && Depth() != 16) return -1;
  status = m_pColorModeData->Read(storage, ReadFieldLength(storage));
  if (status != 0) return status;
  const int32_t resources = ReadFieldLength(storage);
  status = m_pImageResource->Read(storage, resources);
  if (status != 0) return status;
  status = m_pLayerMaskInformation->Read(storage, ReadFieldLength(storage));
  if (status != 0) return status;
  return ReadImageOffset(storage);
}

int16_t VekZPSFile::ReadImageOffset(VekZStorage* storage) {
  // Kept in the object because ReadLine later chooses the row decoder from it.
  m_Compression = ReadWord(storage);
  if (m_Compression == 0) return ReadRawImageOffset(storage);
  if (m_Compression == 1) return ReadRLEImageOffset(storage);
  return -1;
}

int64_t VekZPSFile::RowBytes() const {
  // Size of one channel's unpacked row: 3000 pixels at depth 16 give 6000 bytes. The 64-bit
  // product holds for every 32-bit width, and -1 stands for a zero width as well as for a row
  // above INT32_MAX.
  const int64_t bytes = int64_t{m_pHead->ImageWidth()} * (Depth() / 8);
  return bytes > 0 && bytes <= INT32_MAX ? bytes : -1;
}

bool VekZPSFile::makeOffsetTable() {
  purgeOffsetTable();
  const int32_t channels = NumberOfChannel();
  const int32_t height = ImageHeight();
  if (channels == 0 || height <= 0) return false;
  m_pOffsetTable = new (std::nothrow) VekZPSImageRowOffsetTable[static_cast<size_t>(channels)];
  if (!m_pOffsetTable) return false;
  for (int32_t c = 0; c < channels; ++c) {
    // All or nothing: if one channel's rows cannot be allocated, the whole table goes, so a
    // non-null table has rows for every channel.
    if (!m_pOffsetTable[c].SetRowSize(height)) {
      purgeOffsetTable();
      return false;
    }
  }
  return true;
}

void VekZPSFile::purgeOffsetTable() {
  delete[] m_pOffsetTable;
  // HoldsRow takes a non-null pointer as a usable table, and a second purge must find null.
  m_pOffsetTable = nullptr;
}

int16_t VekZPSFile::ReadRawImageOffset(VekZStorage* storage) {
  if (!storage) return -1;
  purgeOffsetTable();
  // The table is priced before it is made: no more rows than the file has bytes left (a
  // file cut short still gives the rows it holds), every row's position in the 32-bit
  // range.
  const int64_t rowBytes = RowBytes();
  const int64_t rows = int64_t{NumberOfChannel()} * ImageHeight();
  if (rowBytes < 0 || rows <= 0 || ImageHeight() <= 0) return -1;
  const int64_t start = storage->GetMarker();
  // The order of the two tests matters: rows is capped by the remaining bytes before it is
  // multiplied, since 65535 channels of very tall, wide rows would overflow even 64 bits.
  if (rows > PsdRemaining(storage) || start + rows * rowBytes > INT32_MAX) return -1;
  if (!makeOffsetTable()) return -1;
  // Rows lie channel after channel, not interleaved. With start 500, 2 rows per channel and 100
  // bytes per row, channel 1 row 0 is at 700.
  int64_t position = start;
  for (int32_t c = 0; c < NumberOfChannel(); ++c)
    for (int32_t r = 0; r < ImageHeight(); ++r) {
      m_pOffsetTable[c][r].SetTopOffset(static_cast<int32_t>(position));
      m_pOffsetTable[c][r].SetRowBytes(static_cast<int32_t>(rowBytes));
      position += rowBytes;
    }
  return 0;
}

int16_t VekZPSFile::ReadRLEImageOffset(VekZStorage* storage) {
  if (!storage) return -1;
  purgeOffsetTable();
  const int64_t rows = int64_t{NumberOfChannel()} * ImageHeight();
  if (RowBytes() < 0 || rows <= 0 || ImageHeight() <= 0) return -1;
  // The count table must lie in the file before the row table is made for it.
  if (rows * 2 > PsdRemaining(storage)) return -1;
  // Each row has a 2-byte packed length: 3 channels of 100 rows take 600 bytes.
  const int32_t tableBytes = static_cast<int32_t>(rows * 2);
  VekZBuffer<uint8_t> counts;
  if (!counts.Alloc(tableBytes)) return -1;
  if (ReadStorage(storage, counts.GetPtr(), tableBytes) != 0) return -1;
  if (!makeOffsetTable()) return -1;
  // The marker now stands just behind the count table, where the packed rows begin; it must be
  // taken after the counts are read.
  int64_t position = storage->GetMarker();
  const uint8_t* p = counts.GetPtr();
  for (int32_t c = 0; c < NumberOfChannel(); ++c)
    for (int32_t r = 0; r < ImageHeight(); ++r, p += 2) {
      const int32_t count = VekZEndianBig::GetWORD(p);
      // Tested before the narrowing cast below, as adding up to 65535 bytes per row can carry
      // position out of the 32-bit range.
      if (position > INT32_MAX) {
        purgeOffsetTable();
        return -1;
      }
      // Each row starts where the previous one ends: counts 50 and 40 put the second row at +50
      // and the third at +90. A row reaching past the end of the file is still entered;
      // ReadLineRaw refuses it when it is asked for.
      m_pOffsetTable[c][r].SetTopOffset(static_cast<int32_t>(position));
      m_pOffsetTable[c][r].SetRowBytes(count);
      position += count;
    }
  return 0;
}

// The table does not store its channel count, so the channel is compared with the header's. This
// relies on the header giving the same count as when the table was made.
bool VekZPSFile::HoldsRow(int32_t channel, int32_t row) const {
  return m_pOffsetTable && channel >= 0 && channel < NumberOfChannel() && row >= 0 && row < ImageHeight() &&
         row < m_pOffsetTable[channel].GetRowSize();
}

int16_t VekZPSFile::ReadLine(VekZStorage* storage, int32_t channel, int32_t row, uint8_t*& buffer) const {
  if (m_Compression == 0) return ReadLineRaw(storage, channel, row, buffer);
  if (m_Compression == 1) return ReadLineRLE(storage, channel, row, buffer);
  buffer = nullptr;
  return -1;
}

int16_t VekZPSFile::ReadLineRaw(VekZStorage* storage, int32_t channel, int32_t row, uint8_t*& buffer) const {
  // Cleared first and set only at the end, so every failure leaves null. On success the caller
  // owns the array and frees it with delete[].
  buffer = nullptr;
  if (!storage || !HoldsRow(channel, row)) return -1;
  const VekZPSImageRowOffset& entry = m_pOffsetTable[channel][row];
  int16_t status = VekZStorageTools::SeekStorage(storage, entry.GetTopOffset(), STORAGE_FROM_BEGIN);
  if (status != 0) return status;
  const int32_t n = entry.GetRowBytes();
  // A row the file does not hold is refused before memory is taken for it.
  if (n < 0 || int64_t{n} > PsdRemaining(storage)) return -1;
  uint8_t* bytes = new (std::nothrow) uint8_t[n > 0 ? n : 1];
  if (!bytes) return -1;
  // The bytes are returned as stored; for a compressed image they are still packed, which
  // ReadLineRLE relies on.
  status = ReadStorage(storage, bytes, n);
  if (status != 0) {
    delete[] bytes;
    return status;
  }
  buffer = bytes;
  return 0;
}

int16_t VekZPSFile::ReadLineRLE(VekZStorage* storage, int32_t channel, int32_t row, uint8_t*& buffer) const {
  if (!storage || !HoldsRow(channel, row)) return -1;
  uint8_t* packed = nullptr;
  const int16_t status = ReadLineRaw(storage, channel, row, packed);
  if (status != 0) return status;
  const int64_t rowBytes = RowBytes();
  // Two packed bytes give at most 128: a row far longer than its packed data could give is
  // not made (memory is taken only as the file justifies it).
  const int64_t packedBytes = m_pOffsetTable[channel][row].GetRowBytes();
  // 64 output bytes per packed byte, plus 128 to spare: 10 packed bytes allow a row of up to 768.
  if (rowBytes > packedBytes * 64 + 128) {
    delete[] packed;
    return -1;
  }
  // Zeroed: bytes that damaged packed data do not reach are 0.
  uint8_t* out = rowBytes > 0 ? new (std::nothrow) uint8_t[static_cast<size_t>(rowBytes)]() : nullptr;
  if (!out) {
    delete[] packed;
    return -1;
  }
  // The unpacker reports no status, so damaged data still gives a full-length row and a 0 result.
  UnpackBits(out, static_cast<int32_t>(rowBytes), packed, m_pOffsetTable[channel][row].GetRowBytes());
  delete[] packed;
  buffer = out;
  return 0;
}

void VekZPSFile::UnpackBits(uint8_t* destination, int32_t destinationSize, const uint8_t* source,
                            int32_t sourceSize) const {
  if (!destination || !source) return;
  int32_t room = destinationSize;
  int32_t left = sourceSize;
  // A header needs at least one byte after it, so a lone last byte is ignored. Each branch lowers
  // left by 1 or more, which ends the loop even once room is 0.
  while (left > 1) {
    // The header is read as signed. FE AA 02 80 00 2A gives -2, which repeats AA three times, then
    // 2, which copies 80 00 2A: six bytes out.
    const int32_t h = static_cast<int8_t>(*source);
    if (h == -128) {
      // Not a run: the header alone.
      ++source;
      --left;
    } else if (h >= 0) {
      int32_t k = h + 1;
      // Clipped first to the output room, then to the bytes left after the header, so neither
      // buffer is overrun. A literal cut by left gives what is there and ends the loop.
      if (k > room) k = room;
      if (k > left - 1) k = left - 1;
      std::memcpy(destination, source + 1, static_cast<size_t>(k));
      destination += k;
      room -= k;
      source += k + 1;
      left -= k + 1;
    } else {
      // -1 gives 2 copies and -127 gives 128. The loop condition guarantees that source[1] exists.
      int32_t k = 1 - h;
      if (k > room) k = room;
      std::memset(destination, source[1], static_cast<size_t>(k));
      destination += k;
      room -= k;
      // A run takes two source bytes however many copies were clipped.
      source += 2;
      left -= 2;
    }
  }
}

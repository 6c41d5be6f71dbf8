// Epson's ERF container.
#include "VekZTiffExifEpson.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "VekZStorage.h"

namespace {
constexpr uint16_t kEpsonWidth = 0x020B;
constexpr uint16_t kEpsonHeight = 0x020C;
constexpr uint16_t kEpsonScreennail = 0x0280;
constexpr uint16_t kEpsonReferenceBlack = 0x0401;
constexpr uint16_t kEpsonDevelopParam = 0x0480;
constexpr uint16_t kEpsonDiagInfo = 0x0E80;
}  // namespace

// The entry with tag 0 closes the table, as no count is kept with it, so a new name belongs above
// it.
const VekZTiffExifTypeDefine::_TAG_STRING_TBL VekZTiffExifEpson::s_TagStringTbl[] = {
    {0x0201, "ResolutionMode"},      {0x0203, "ColorMode"},           {0x0206, "FilterEffects"},
    {0x0209, "CameraID"},            {0x020A, "User"},                {0x020B, "MainImageXDimension"},
    {0x020C, "MainImageYDimension"}, {0x020D, "CameraModel"},         {0x0280, "VGAImage"},
    {0x0400, "ValidImageArea"},      {0x0401, "ReferenceBlack"},      {0x0480, "DevelopParam"},
    {0x0D00, "ThumbnailInfo"},       {0x0E80, "DiagInfo"},            {0, ""},
};

VekZTiffExifEpson::VekZTiffExifEpson() { m_pMakerNoteTagDumpStringTbl = s_TagStringTbl; }
VekZTiffExifEpson::VekZTiffExifEpson(const VekZTiffExifEpson& other)
    : VekZTiffExifWithMakerNote(other), m_CameraID(other.m_CameraID) {}
VekZTiffExifEpson::~VekZTiffExifEpson() = default;

VekZTiffExifEpson& VekZTiffExifEpson::operator=(const VekZTiffExifEpson& other) {
  VekZTiffExifWithMakerNote::operator=(other);
  m_CameraID = other.m_CameraID;
  return *this;
}

// The caller owns the copy and has to delete it; nothrow new gives null when the object cannot be
// allocated.
VekZTiffExif* VekZTiffExifEpson::Dup() const { return new (std::nothrow) VekZTiffExifEpson(*this); }

int32_t VekZTiffExifEpson::JudgeMakerNoteHeaderStatic(const void* bytes, int32_t count) {
  if (!bytes || count <= 7) return -1;
  // The result is the header's length, so the IFD follows at byte 8. The count test above also
  // keeps the five compared letters inside the buffer.
  return strncasecmp(static_cast<const char*>(bytes), "EPSON", 5) == 0 ? 8 : -1;
}

int32_t VekZTiffExifEpson::JudgeMakerNoteHeader(const void* bytes, int32_t count) {
  return JudgeMakerNoteHeaderStatic(bytes, count);
}

int16_t VekZTiffExifEpson::MakeMakerNoteHeader(void* out) const {
  if (!out) return -1;
  // Just the five letters are written, without a terminator; the other three bytes of the 8-byte
  // header keep what the buffer held.
  std::memcpy(out, "EPSON", 5);
  return 0;
}

int16_t VekZTiffExifEpson::SetMakerNoteTagDumpStringTbl(const _TAG_STRING_TBL* table) {
  // The pointer is kept, not the table behind it, so a caller's table must outlive its use here.
  // Null brings back the built-in names.
  m_pMakerNoteTagDumpStringTbl = table ? table : s_TagStringTbl;
  return 0;
}

const VekZTiffExifTypeDefine::_TAG_STRING_TBL* VekZTiffExifEpson::GetMakerNoteTagDumpStringTbl() const {
  return m_pMakerNoteTagDumpStringTbl;
}

int32_t VekZTiffExifEpson::GetOutputImageWidth() const {
  int32_t v = 0;
  // A stored width of 0 comes back as 0; -1 stands for a failed search.
  return SearchMakerNoteSingleValue(&v, 0, kEpsonWidth) == 0 ? v : -1;
}

int32_t VekZTiffExifEpson::GetOutputImageHeight() const {
  int32_t v = 0;
  return SearchMakerNoteSingleValue(&v, 0, kEpsonHeight) == 0 ? v : -1;
}

int16_t VekZTiffExifEpson::GetScreennailJpegImage(VekZBuffer<uint8_t>* out) const {
  if (!out) return -1;
  VekZTiffExifTag tag;
  int16_t status = SearchMakerNoteTag(&tag, kEpsonScreennail);
  if (status != 0) return status;
  // Collecting the bytes in a local buffer leaves out untouched on every failing path.
  VekZBuffer<uint8_t> bytes;
  if ((status = tag.GetBYTE(&bytes)) != 0) return status;
  if (bytes.GetCount() < 1 || !bytes.GetPtr()) return -1;
  // A JPEG stream begins with FF D8, so the first byte is forced to FF whatever the tag holds; the
  // test above makes sure that byte exists.
  bytes[0] = 0xFF;
  *out = bytes;
  return 0;
}

int16_t VekZTiffExifEpson::GetOBCorrect(int16_t* out4) const {
  if (!out4) return -1;
  VekZTiffExifTag tag;
  VekZBuffer<uint32_t> values;
  if (SearchMakerNoteTag(&tag, kEpsonReferenceBlack) != 0 || tag.GetLONG(&values) != 0 || values.GetCount() < 4)
    return -1;
  // Nothing is written until tag, type and count have passed, so out4 is not left half filled. The
  // cast keeps the low 16 bits: 512 stays 512, 70000 becomes 4464.
  for (int i = 0; i < 4; ++i) out4[i] = static_cast<int16_t>(values[i]);
  return 0;
}

int32_t VekZTiffExifEpson::GetCameraID() const {
  // -1 means not looked up yet. Each outcome below is cached, a missing Model included, so later
  // calls return here; copies and assignments take the cached id along.
  if (m_CameraID != -1) return m_CameraID;
  VekZString model;
  if (GetModel(&model, 0) != 0) return m_CameraID = -2;
  if (std::strcmp(model, "R-D1") == 0) return m_CameraID = 0;
  if (std::strcmp(model, "R-D1s") == 0) return m_CameraID = 1;
  return m_CameraID = -2;
}

int32_t VekZTiffExifEpson::GetColorSpace4Develop() const {
  if (GetCameraID() != 1) return 1;
  int32_t value = 0;
  if (SearchExifSingleValue(&value, 0, 40961) != 0) return -1;
  return value == 1 ? 1 : value == 0xFFFF ? 2 : -1;
}

int16_t VekZTiffExifEpson::Dump(DumpPutsFunc func, void* context) const {
  const int16_t status = VekZTiffExifWithMakerNote::Dump(func, context);
  // With a null func the base dump still decides the status, but the blocks below have nowhere to
  // go.
  if (status != 0 || !func) return status;
  const struct {
    uint16_t tag;
    const char* title;
  } blocks[] = {{kEpsonDevelopParam, "DEVELOP PARAMETER DUMP\n"}, {kEpsonDiagInfo, "DIAG INFO DUMP\n"}};
  for (const auto& b : blocks) {
    VekZTiffExifTag tag;
    VekZBuffer<uint8_t> bytes;
    // A camera file without this block is no error: the block is passed over before its title is
    // printed.
    if (SearchMakerNoteTag(&tag, b.tag) != 0 || tag.GetUNDEFINED(&bytes) != 0) continue;
    func(b.title, context);
    std::string line;
    for (int32_t i = 0; i < bytes.GetCount(); ++i) {
      // Two digits, a space and the terminator fill the four bytes exactly.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x ", bytes[i]);
      line += hex;
      if (i % 16 == 15) {
        func((line + "\n").c_str(), context);
        line.clear();
      }
    }
    // Writes what is left of the last line. A block of 20 bytes gives a line of 16 and one of 4;
    // after a full line only the line break remains.
    func((line + "\n").c_str(), context);
  }
  return status;
}

int16_t VekZTiffExifEpson::PreCheckERF(const VekZBuffer<uint8_t>& bytes) {
  const uint8_t* p = bytes.GetPtr();
  if (!p || bytes.GetCount() < 512) return -1;
  if (p[0] != 0x4D || p[1] != 0x4D || p[2] != 0x00 || p[3] != 0x2A) return -1;
  bool picture = false, maker = false;
  // The last start, 494, plus the 17 letters of the longer word ends at byte 511, inside the 512
  // bytes required above. The words may come in either order.
  for (int32_t at = 2; at <= 494; ++at) {
    if (std::memcmp(p + at, "EPSON DSC Picture", 17) == 0)
      picture = true;
    else if (std::memcmp(p + at, "SEIKO EPSON CORP", 16) == 0)
      maker = true;
    if (picture && maker) return 0;
  }
  return -1;
}

int16_t VekZTiffExifEpson::IsValidERF(VekZStorage* storage, int32_t* validLength) {
  if (!storage) return -1;
  // The marker is taken before Read moves it, because the length found below is counted from this
  // start.
  const int32_t p = storage->GetMarker();
  int16_t status = Read(storage);
  if (status != 0) return status;
  if (GetSubImageWidth(0) < 1 || GetSubImageLength(0) < 1 || GetSubRowsPerStrip(0) < 1) return -1;
  VekZBuffer<uint32_t> offsets;
  if ((status = GetSubStripOffsets(&offsets, 0)) != 0) return status;
  int32_t length = 0;
  if ((status = GetValidDataLangth(&length)) != 0) return status;
  if (length < 1) return -1;
  uint8_t byte = 0;
  // Reading the last byte shows that the file is not cut short: a length of 1000 needs byte 999
  // after the start to be readable.
  if ((status = SeekStorageAt(storage, static_cast<uint32_t>(p), static_cast<uint64_t>(length - 1))) != 0) return status;
  if ((status = ReadStorage(storage, &byte, 1)) != 0) return status;
  if (validLength) *validLength = length;
  return 0;
}

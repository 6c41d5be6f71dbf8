// Minolta's MRW container.
#include "VekZTiffExifMinolta.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>

#include "VekZMapAnalize.h"
#include "VekZStorage.h"

namespace {
constexpr uint16_t kMrwSignature = 0x0000;
constexpr uint16_t kMrwCameraSettingOld = 0x0001;
constexpr uint16_t kMrwCameraSetting = 0x0003;
constexpr uint16_t kMrwDeletedA = 0x0002;
constexpr uint16_t kMrwRawImageBytes = 0x0040;
constexpr uint16_t kMrwDeletedB = 0x0080;
constexpr uint16_t kMrwScreennail = 0x0081;
constexpr uint16_t kMrwScreennailOffset = 0x0088;
constexpr uint16_t kMrwScreennailLength = 0x0089;
constexpr uint16_t kMrwSceneSelect = 0x0100;
constexpr uint16_t kMrwColorMode = 0x0101;
constexpr uint16_t kMrwQuality = 0x0102;
constexpr uint16_t kMrwFlashCompensation = 0x0104;
constexpr uint16_t kMrwConverter = 0x0105;
constexpr uint16_t kMrwZone = 0x010A;
constexpr uint16_t kMrwColorTemp = 0x010B;
constexpr uint16_t kMrwLensCode = 0x010C;
constexpr uint16_t kMrwCCCor = 0x0111;
constexpr uint16_t kMrwBlurCor = 0x0113;

const uint8_t kMrwMRM[4] = {0, 'M', 'R', 'M'};
const uint8_t kMrwPRD[4] = {0, 'P', 'R', 'D'};
const uint8_t kMrwTTW[4] = {0, 'T', 'T', 'W'};
const uint8_t kMrwWBG[4] = {0, 'W', 'B', 'G'};
const uint8_t kMrwRIF[4] = {0, 'R', 'I', 'F'};

uint32_t MrwBE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint32_t MrwValue32(const uint8_t* p, bool big) {
  return big ? MrwBE32(p) : (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}
}  // namespace

const VekZTiffExifTypeDefine::_TAG_STRING_TBL VekZTiffExifMinolta::s_TagStringTbl[] = {
    {0x0040, "RawImageBytes"},
    {0x0081, "JpegScreenNail"},
    {0x0088, "JpegScreenNailOffset"},
    {0x0089, "JpegScreenNailLength"},
    {0, ""},
};

VekZTiffExifMinolta::VekZTiffExifMinolta() { m_pMakerNoteTagDumpStringTbl = s_TagStringTbl; }
VekZTiffExifMinolta::VekZTiffExifMinolta(const VekZTiffExifMinolta& other) : VekZTiffExifWithMakerNote(other) {
  CopyFrom(other);
}
VekZTiffExifMinolta::~VekZTiffExifMinolta() { m_Screennail.DeleteFunc(); }

void VekZTiffExifMinolta::CopyFrom(const VekZTiffExifMinolta& other) {
  m_IsMRW = other.m_IsMRW;
  std::memcpy(m_MRM, other.m_MRM, sizeof m_MRM);
  std::memcpy(m_PRD, other.m_PRD, sizeof m_PRD);
  std::memcpy(m_TTW, other.m_TTW, sizeof m_TTW);
  m_WBGEnabled = other.m_WBGEnabled;
  std::memcpy(m_WBG, other.m_WBG, sizeof m_WBG);
  m_RIFEnabled = other.m_RIFEnabled;
  std::memcpy(m_RIF, other.m_RIF, sizeof m_RIF);
  m_CameraID = other.m_CameraID;
  m_Screennail = other.m_Screennail;
  m_ScreennailRect = other.m_ScreennailRect;
  m_ScreennailValidRect = other.m_ScreennailValidRect;
  m_ScreennailAppend = other.m_ScreennailAppend;
}

VekZTiffExifMinolta& VekZTiffExifMinolta::operator=(const VekZTiffExifMinolta& other) {
  if (this == &other) return *this;
  VekZTiffExifWithMakerNote::operator=(other);
  CopyFrom(other);
  return *this;
}

VekZTiffExif* VekZTiffExifMinolta::Dup() const { return new (std::nothrow) VekZTiffExifMinolta(*this); }

int16_t VekZTiffExifMinolta::SetMakerNoteTagDumpStringTbl(const _TAG_STRING_TBL* table) {
  m_pMakerNoteTagDumpStringTbl = table ? table : s_TagStringTbl;
  return 0;
}

const VekZTiffExifTypeDefine::_TAG_STRING_TBL* VekZTiffExifMinolta::GetMakerNoteTagDumpStringTbl() const {
  return m_pMakerNoteTagDumpStringTbl;
}

// The MRW header at its usual positions (PRD right behind MRM, TTW right behind PRD), labelled
// from the kept block bytes; then the TIFF structure; then the raw data and the screennail
// the maker note points to.
int16_t VekZTiffExifMinolta::MakeDumpMapping(VekZMapAnalize* map) const {
  if (!map) return -1;
  char label[128];
  if (m_IsMRW) {
    auto four = [&](int32_t at, const char* name, const uint8_t* p) {
      std::snprintf(label, sizeof label, "MRWHEADER %s : %02x %02x %02x %02x\n", name, p[0], p[1], p[2], p[3]);
      map->AddMap(at, 4, label);
    };
    auto two = [&](int32_t at, const char* name, const uint8_t* p, const int32_t* value) {
      if (value)
        std::snprintf(label, sizeof label, "MRWHEADER %s : %02x %02x (%d)\n", name, p[0], p[1], int(*value));
      else
        std::snprintf(label, sizeof label, "MRWHEADER %s : %02x %02x\n", name, p[0], p[1]);
      map->AddMap(at, 2, label);
    };
    const uint8_t* prd = m_PRD + 8;
    four(0, "Marker", m_MRM);
    std::snprintf(label, sizeof label, "MRWHEADER RawImageOffset : %02x %02x %02x %02x (%d)\n", m_MRM[4], m_MRM[5],
                  m_MRM[6], m_MRM[7], int(GetRawImageOffset()));
    map->AddMap(4, 4, label);
    four(8, "Marker2", m_PRD);
    four(12, "ImageSizeOffset", m_PRD + 4);
    std::snprintf(label, sizeof label, "MRWHEADER SerialNo : %.8s\n", reinterpret_cast<const char*>(prd));
    map->AddMap(16, 8, label);
    const int32_t height = GetRawImageHeight(), width = GetRawImageWidth();
    two(24, "RawImageHeight", prd + 8, &height);
    two(26, "RawImageWidth", prd + 10, &width);
    two(28, "RawValidHeight", prd + 12, nullptr);
    two(30, "RawValidWidth", prd + 14, nullptr);
    map->AddMap(32, 8, "MRWHEADER Unknown\n");
    four(40, "Marker3", m_TTW);
    four(44, "UnknownOffset", m_TTW + 4);
  }
  const int16_t status = VekZTiffExifWithMakerNote::MakeDumpMapping(map);
  if (status != 0) return status;
  if (m_IsMRW) {
    // Both sizes come from the file: the byte count is formed in 64 bits and left out of the
    // map when it does not fit a range.
    const int32_t offset = GetRawImageOffset();
    const int64_t bytes = int64_t{GetRawImageWidth()} * GetRawImageHeight() * 2;
    if (offset >= 0 && bytes >= 0 && bytes <= INT32_MAX) {
      std::snprintf(label, sizeof label, "Raw Image (Bytes = %d)\n", int(bytes));
      map->AddMap(offset, static_cast<int32_t>(bytes), label);
    }
    const int32_t screennailOffset = GetScreennailJpegOffset(), screennailLength = GetScreennailJpegLength();
    if (screennailOffset > 0 && screennailLength > 0) {
      std::snprintf(label, sizeof label, "Jpeg Screennail Image (Bytes = %d)\n", int(screennailLength));
      map->AddMap(screennailOffset, screennailLength, label);
    }
  }
  return status;
}

// ---- reading ----

int16_t VekZTiffExifMinolta::Read(VekZStorage* storage) {
  if (!storage) return -1;
  const int32_t start = storage->GetMarker();
  m_WBGEnabled = m_RIFEnabled = 0;
  uint8_t name[4];
  int16_t status = ReadStorage(storage, name, 4);
  if (status != 0) return status;
  if (std::memcmp(name, kMrwMRM, 4) != 0) {
    m_IsMRW = 0;
    if ((status = SeekStorage(storage, start, STORAGE_FROM_BEGIN)) != 0) return status;
    return VekZTiffExifWithMakerNote::Read(storage);
  }
  m_IsMRW = 1;
  uint8_t length[4];
  if (ReadStorage(storage, length, 4) == 0) {
    std::memcpy(m_MRM, name, 4);
    std::memcpy(m_MRM + 4, length, 4);
  }
  int16_t last = 0;
  for (int pass = 0; pass < 4; ++pass) {
    const int32_t blockAt = storage->GetMarker();
    if (ReadStorage(storage, name, 4) != 0) return -1;
    if (std::memcmp(name, kMrwPRD, 4) == 0) {
      uint8_t data[28];
      last = ReadStorage(storage, data, 28);
      if (last == 0) {
        std::memcpy(m_PRD, name, 4);
        std::memcpy(m_PRD + 4, data, 28);
      }
    } else if (std::memcmp(name, kMrwTTW, 4) == 0) {
      last = ReadStorage(storage, length, 4);
      if (last != 0) continue;
      const int32_t p = storage->GetMarker();
      last = VekZTiffExifWithMakerNote::Read(storage);
      if (last != 0) continue;
      last = SeekStorageAt(storage, static_cast<uint32_t>(p), MrwBE32(length));
      if (last == 0) {
        std::memcpy(m_TTW, name, 4);
        std::memcpy(m_TTW + 4, length, 4);
      }
    } else if (std::memcmp(name, kMrwWBG, 4) == 0) {
      last = ReadStorage(storage, m_WBG, 16);
      if (last == 0) m_WBGEnabled = 1;
    } else if (std::memcmp(name, kMrwRIF, 4) == 0) {
      last = ReadStorage(storage, m_RIF, 64);
      if (last != 0) continue;
      last = SeekStorageAt(storage, static_cast<uint32_t>(blockAt), uint64_t{8} + MrwBE32(m_RIF));
      if (last == 0) m_RIFEnabled = 1;
    } else {
      return -1;
    }
  }
  return last;
}

int16_t VekZTiffExifMinolta::PreCheckMRW(const VekZBuffer<uint8_t>& bytes) {
  const uint8_t* b = bytes.GetPtr();
  if (!b || bytes.GetCount() < 256) return -1;
  const int64_t size = bytes.GetCount();
  int64_t pos = 0;
  auto read = [&](uint8_t* out, int64_t n) {
    if (pos + n > size) return false;
    if (out) std::memcpy(out, b + pos, static_cast<size_t>(n));
    pos += n;
    return true;
  };
  auto move = [&](int64_t to) { pos = std::min(std::max<int64_t>(to, 0), size); };
  uint8_t name[4];
  if (!read(name, 4)) return -4;
  if (std::memcmp(name, kMrwMRM, 4) == 0) move(pos + 4);
  for (int pass = 0; pass < 4; ++pass) {
    const int64_t q = pos;
    if (!read(name, 4)) return -4;
    if (std::memcmp(name, kMrwPRD, 4) == 0) {
      move(pos + 28);
    } else if (std::memcmp(name, kMrwWBG, 4) == 0) {
      move(pos + 16);
    } else if (std::memcmp(name, kMrwRIF, 4) == 0) {
      uint8_t rif[64];
      if (!read(rif, 64)) return -4;
      move(q + 8 + int64_t{MrwBE32(rif)});
    } else if (std::memcmp(name, kMrwTTW, 4) == 0) {
      move(pos + 4);
      const int64_t p = pos;
      if (p < 1 || p > 251) return -2;
      return b[p] == 'M' && b[p + 1] == 'M' && b[p + 2] == 0 && b[p + 3] == '*' ? 0 : -1;
    } else {
      return -3;
    }
  }
  return 0;
}

int16_t VekZTiffExifMinolta::IsValidMRW(VekZStorage* storage, int32_t* validLength) {
  if (!storage) return -1;
  const int32_t s = storage->GetMarker();
  int16_t status = Read(storage);
  if (status != 0) return status;
  VekZString make;
  if ((status = GetMake(&make, 0)) != 0) return status;
  if (strncasecmp(make, "Minolta Co., Ltd.", 17) != 0 && strncasecmp(make, "KONICA MINOLTA", 14) != 0) return -1;
  const int32_t o = GetRawImageOffset(), n = GetRawImageBytes(nullptr);
  if (o < 1 || n < 1) return -1;
  const int64_t end = int64_t{o} + n;
  if (end > INT32_MAX || int64_t{s} + end > INT32_MAX) return -1;
  uint8_t byte = 0;
  if ((status = SeekStorageAt(storage, static_cast<uint32_t>(s), static_cast<uint64_t>(end - 1))) != 0) return status;
  if ((status = ReadStorage(storage, &byte, 1)) != 0) return status;
  if (validLength) *validLength = static_cast<int32_t>(end);
  return 0;
}

// ---- the blocks ----

int32_t VekZTiffExifMinolta::PRDValue(int32_t at) const {
  if (!m_IsMRW) return -1;
  const uint8_t* p = m_PRD + 8 + at;
  return IsIndeanBig() ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0];
}

int32_t VekZTiffExifMinolta::GetRawImageHeight() const { return PRDValue(8); }
int32_t VekZTiffExifMinolta::GetRawImageWidth() const { return PRDValue(10); }
int32_t VekZTiffExifMinolta::GetRawValidImageHeight() const { return PRDValue(12); }
int32_t VekZTiffExifMinolta::GetRawValidImageWidth() const { return PRDValue(14); }

int32_t VekZTiffExifMinolta::GetRawImageOffset() const {
  if (!m_IsMRW) return -1;
  const int64_t offset = int64_t{MrwValue32(m_MRM + 4, IsIndeanBig() != 0)} + 8;
  return offset > INT32_MAX ? -1 : static_cast<int32_t>(offset);
}

int32_t VekZTiffExifMinolta::GetRawImageBytes(int32_t* bitsPerSample) const {
  int64_t count = -1;
  int32_t bits = 16;
  const int32_t id = GetCameraID();
  bool fromTag = false;
  if (id != 6 && id != 7) {
    int32_t value = 0;
    if (SearchMakerNoteSingleValue(&value, 0, kMrwRawImageBytes) == 0) {
      if (value != 0) {
        count = value;
        fromTag = true;
      } else {
        count = 0;
      }
    }
  }
  if (!fromTag) {
    const int64_t h = GetRawImageHeight(), w = GetRawImageWidth();
    if (h >= 1 && w >= 1) {
      count = w * ((12 * h + 7) / 8);
      bits = 12;
    }
  }
  if (count > INT32_MAX) return -1;
  if (bitsPerSample && count > 0) *bitsPerSample = bits;
  return static_cast<int32_t>(count);
}

int16_t VekZTiffExifMinolta::GetCameraSetting(_VEKZTIFFEXIFMINOLTA_CAMERA_SETTING* out) const {
  if (!out) return -1;
  VekZTiffExifTag tag;
  int16_t status = SearchMakerNoteTag(&tag, kMrwCameraSetting);
  if (status != 0 && (status = SearchMakerNoteTag(&tag, kMrwCameraSettingOld)) != 0) return status;
  VekZBuffer<uint8_t> bytes;
  if ((status = tag.GetUNDEFINED(&bytes)) != 0) return status;
  std::memset(out, 0, sizeof *out);
  const int32_t n = bytes.GetCount();
  // A count that is not whole words converts nothing and leaves the identifier to the model.
  if (n <= 0 || n % 4 != 0 || !bytes.GetPtr()) return 0;
  const int32_t words = std::min(n, 200) / 4;
  for (int32_t i = 0; i < words; ++i) out->word[i] = MrwBE32(bytes.GetPtr() + 4 * i);
  if (m_CameraID == -1 && words > 37) m_CameraID = static_cast<int32_t>(out->word[37]);
  return 0;
}

int32_t VekZTiffExifMinolta::GetCameraID() const {
  if (m_CameraID != -1) return m_CameraID;
  _VEKZTIFFEXIFMINOLTA_CAMERA_SETTING setting;
  if (GetCameraSetting(&setting) == 0 && m_CameraID != -1) return m_CameraID;
  VekZString model;
  if (GetModel(&model, 0) != 0) return m_CameraID = -2;
  const struct {
    const char* model;
    int32_t id;
  } models[] = {{"DiMAGE A200", 100},         {"ALPHA-7 DIGITAL", 101}, {"MAXXUM 7D", 101}, {"DYNAX 7D", 101},
                {"ALPHA SWEET DIGITAL", 102}, {"MAXXUM 5D", 102},       {"DYNAX 5D", 102}};
  for (const auto& m : models)
    if (std::strcmp(model, m.model) == 0) return m_CameraID = m.id;
  return m_CameraID = -2;
}

int16_t VekZTiffExifMinolta::GetWBGValueShift(VekZBuffer<uint8_t>* out) const {
  if (!m_WBGEnabled || !out) return -1;
  uint8_t* p = out->Alloc(4);
  if (!p) return -1;
  std::memcpy(p, m_WBG + 4, 4);
  return 0;
}

int16_t VekZTiffExifMinolta::GetWBGValueGain(VekZBuffer<short>* out) const {
  if (!m_WBGEnabled || !out) return -1;
  short* p = out->Alloc(4);
  if (!p) return -1;
  for (int i = 0; i < 4; ++i) p[i] = static_cast<short>((m_WBG[8 + 2 * i] << 8) | m_WBG[9 + 2 * i]);
  return 0;
}

int16_t VekZTiffExifMinolta::RIFByte(int32_t at, char* out) const {
  if (!m_RIFEnabled) return -1;
  if (out) *out = static_cast<char>(m_RIF[4 + at]);
  return 0;
}

int16_t VekZTiffExifMinolta::RIFWords(int32_t at, VekZBuffer<unsigned short>* out) const {
  if (!m_RIFEnabled || !out) return -1;
  unsigned short* p = out->Alloc(12);
  if (!p) return -1;
  for (int i = 0; i < 12; ++i)
    p[i] = static_cast<unsigned short>((m_RIF[4 + at + 2 * i] << 8) | m_RIF[5 + at + 2 * i]);
  return 0;
}

int16_t VekZTiffExifMinolta::GetRIFVersion(uint8_t* out) const {
  if (!m_RIFEnabled) return -1;
  if (out) *out = m_RIF[4];
  return 0;
}
int16_t VekZTiffExifMinolta::GetRIFSaturation(char* out) const { return RIFByte(1, out); }
int16_t VekZTiffExifMinolta::GetRIFContrast(char* out) const { return RIFByte(2, out); }
int16_t VekZTiffExifMinolta::GetRIFSharpNess(char* out) const { return RIFByte(3, out); }
int16_t VekZTiffExifMinolta::GetRIFISO(char* out) const { return RIFByte(6, out); }
int16_t VekZTiffExifMinolta::GetRIFColorFilter(char* out) const { return RIFByte(56, out); }
int16_t VekZTiffExifMinolta::GetRIFMonoFilter(char* out) const { return RIFByte(57, out); }
int16_t VekZTiffExifMinolta::GetRIFWBData(VekZBuffer<unsigned short>* out) const { return RIFWords(8, out); }
int16_t VekZTiffExifMinolta::GetRIFColorBalanceData(VekZBuffer<unsigned short>* out) const {
  return RIFWords(32, out);
}

int16_t VekZTiffExifMinolta::GetRIFWBPreSet(_MRW_RIF_WB_PRESET* preset, char* fine) const {
  if (!m_RIFEnabled) return -1;
  const uint8_t b = m_RIF[4 + 4];
  if (preset) *preset = static_cast<_MRW_RIF_WB_PRESET>((b & 0xF) <= 9 ? (b & 0xF) : -1);
  if (fine) *fine = static_cast<char>((b >> 4) - 8);
  return 0;
}

int16_t VekZTiffExifMinolta::GetRIFScene(_MRW_RIF_SCENE* out) const {
  if (!m_RIFEnabled) return -1;
  const int8_t scene = static_cast<int8_t>(m_RIF[4 + 5]);
  if (out) *out = static_cast<_MRW_RIF_SCENE>(scene >= 0 && scene <= 6 ? scene : -1);
  return 0;
}

int16_t VekZTiffExifMinolta::GetRIFColorMode(_MRW_RIF_COLOR_MODE* mode, uint8_t* flag) const {
  if (!m_RIFEnabled) return -1;
  const uint8_t b = m_RIF[4 + 7];
  if (mode) *mode = static_cast<_MRW_RIF_COLOR_MODE>((b & 0xF) <= 4 ? (b & 0xF) : -1);
  if (flag) *flag = (b >> 4) != 0;
  return 0;
}

// ---- the maker note ----

int16_t VekZTiffExifMinolta::FirstLong(uint16_t number, uint32_t* out) const {
  if (!out) return -1;
  VekZTiffExifTag tag;
  VekZBuffer<uint32_t> values;
  if (SearchMakerNoteTag(&tag, number) != 0 || tag.GetLONG(&values) != 0 || values.GetCount() < 1) return -1;
  *out = values[0];
  return 0;
}

int16_t VekZTiffExifMinolta::GetSignature(VekZBuffer<uint8_t>* out) const {
  if (!out) return -1;
  VekZTiffExifTag tag;
  VekZBuffer<uint8_t> bytes;
  if (SearchMakerNoteTag(&tag, kMrwSignature) != 0 || tag.GetUNDEFINED(&bytes) != 0 || bytes.GetCount() < 4)
    return -1;
  *out = bytes;
  return 0;
}

int16_t VekZTiffExifMinolta::GetSceanSelectMode(_MRW_SCEANSELECT_MODE* out) const {
  return FirstLong(kMrwSceneSelect, out);
}
int16_t VekZTiffExifMinolta::GetQualityMode(_MRW_QUALITY_MODE* out) const { return FirstLong(kMrwQuality, out); }
int16_t VekZTiffExifMinolta::GetConverterType(_MRW_CONVERTER_TYPE* out) const {
  return FirstLong(kMrwConverter, out);
}
int16_t VekZTiffExifMinolta::GetZoneSetting(int32_t* out) const {
  return FirstLong(kMrwZone, reinterpret_cast<uint32_t*>(out));
}
int16_t VekZTiffExifMinolta::GetColorTempSetting(int32_t* out) const {
  return FirstLong(kMrwColorTemp, reinterpret_cast<uint32_t*>(out));
}
int16_t VekZTiffExifMinolta::GetLensCode(int32_t* out) const {
  return FirstLong(kMrwLensCode, reinterpret_cast<uint32_t*>(out));
}
int16_t VekZTiffExifMinolta::GetBlurCor(uint32_t* out) const { return FirstLong(kMrwBlurCor, out); }

int16_t VekZTiffExifMinolta::GetCCCor(int32_t* out) const {
  if (!out) return -1;
  VekZTiffExifTag tag;
  VekZBuffer<int32_t> values;
  if (SearchMakerNoteTag(&tag, kMrwCCCor) != 0 || tag.GetSLONG(&values) != 0 || values.GetCount() < 1) return -1;
  *out = values[0];
  return 0;
}

int16_t VekZTiffExifMinolta::GetFlashCompensation(VekZTiffExifSrational* out) const {
  if (!out) return -1;
  VekZTiffExifTag tag;
  VekZBuffer<VekZTiffExifSrational> values;
  if (SearchMakerNoteTag(&tag, kMrwFlashCompensation) != 0 || tag.GetSRATIONAL(&values) != 0 ||
      values.GetCount() < 1)
    return -1;
  *out = values[0];
  return 0;
}

int16_t VekZTiffExifMinolta::GetColorMode(VekZBuffer<unsigned long>* out) const {
  if (!out) return -1;
  VekZTiffExifTag tag;
  VekZBuffer<uint32_t> values;
  if (SearchMakerNoteTag(&tag, kMrwColorMode) != 0 || tag.GetLONG(&values) != 0 || values.GetCount() < 1)
    return -1;
  unsigned long* p = out->Alloc(values.GetCount());
  if (!p) return -1;
  for (int32_t i = 0; i < values.GetCount(); ++i) p[i] = values[i];
  return 0;
}

int16_t VekZTiffExifMinolta::GetColorMode(_MRW_COLOR_MODE* mode, uint8_t* flag) const {
  if (!mode) return -1;
  VekZBuffer<unsigned long> values;
  const int16_t status = GetColorMode(&values);
  if (status != 0) return status;
  *mode = static_cast<_MRW_COLOR_MODE>(values[0] & 0xF);
  if (flag) *flag = (values[0] & 0xF0) != 0;
  return 0;
}

int16_t VekZTiffExifMinolta::GetScreennailJpegImage(VekZBuffer<uint8_t>* out) const {
  if (!out) return -1;
  VekZTiffExifTag tag;
  int16_t status = SearchMakerNoteTag(&tag, kMrwScreennail);
  if (status != 0) return status;
  VekZBuffer<uint8_t> bytes;
  if ((status = tag.GetUNDEFINED(&bytes)) != 0) return status;
  if (bytes.GetCount() < 1 || !bytes.GetPtr()) return -1;
  bytes[0] = 0xFF;
  *out = bytes;
  return 0;
}

int32_t VekZTiffExifMinolta::GetScreennailJpegOffset() const {
  int32_t value = 0;
  if (SearchMakerNoteSingleValue(&value, 0, kMrwScreennailOffset) != 0) return -1;
  const int64_t at = int64_t{GetTiffHeaderOffset()} + value;
  return at > INT32_MAX ? -1 : static_cast<int32_t>(at);
}

int32_t VekZTiffExifMinolta::GetScreennailJpegLength() const {
  int32_t value = 0;
  return SearchMakerNoteSingleValue(&value, 0, kMrwScreennailLength) == 0 ? value : -1;
}

int16_t VekZTiffExifMinolta::ReadScreennailJpegImage(VekZBuffer<uint8_t>* out, VekZStorage* storage) const {
  if (!out) return -1;
  const int16_t code = GetScreennailJpegImage(out);
  if (code == 0 || !storage) return code;
  const int32_t o = GetScreennailJpegOffset(), n = GetScreennailJpegLength();
  if (o < 1 || n < 1) return code;
  // The length comes from the file: it must lie inside the storage before memory is taken.
  const int64_t length = storage->GetLength();
  if (length >= 0 && int64_t{o} + n > length) return -1;
  if (!out->Alloc(n)) return code;
  int16_t status = SeekStorage(storage, o, STORAGE_FROM_BEGIN);
  if (status == 0) status = ReadStorage(storage, out->GetPtr(), n);
  if (status != 0) {
    out->DeleteFunc();
    return status;
  }
  (*out)[0] = 0xFF;
  return 0;
}

int16_t VekZTiffExifMinolta::SetScreennailJPEGImage(const VekZBuffer<uint8_t>* bytes, int32_t width, int32_t height,
                                                   const _VEKZRECT* valid, uint8_t append) {
  if (bytes && bytes->GetCount() > 0 && bytes->GetPtr()) {
    if (bytes != &m_Screennail) m_Screennail = *bytes;
    m_ScreennailRect = {0, 0, width, height};
    m_ScreennailValidRect = valid ? *valid : m_ScreennailRect;
    m_ScreennailAppend = append;
  } else {
    m_Screennail.DeleteFunc();
    m_ScreennailRect = m_ScreennailValidRect = {0, 0, 0, 0};
    m_ScreennailAppend = 0;
  }
  return 0;
}

int16_t VekZTiffExifMinolta::MakeMakerNote(VekZBuffer<uint8_t>* out, int32_t shift) {
  if (!out) return -1;
  if (m_MakerNoteIFD.GetTagCount() == 0 || m_Screennail.GetCount() <= 0) {
    for (uint16_t number : {kMrwScreennailOffset, kMrwScreennailLength, kMrwDeletedA, kMrwDeletedB, kMrwScreennail})
      SearchAndDeleteMakerNoteTag(0, number);
    return VekZTiffExifWithMakerNote::MakeMakerNote(out, shift);
  }
  const int32_t h = GetMakerNoteHeaderBytes();
  if (!m_ScreennailAppend) SearchAndDeleteMakerNoteTag(0, kMrwScreennail);
  const bool embedded = SearchMakerNoteTag(nullptr, kMrwScreennail) == 0;
  const uint32_t count = static_cast<uint32_t>(m_Screennail.GetCount());
  VekZTiffExifTag tag;
  int16_t status;
  if (embedded) {
    if ((status = tag.SetUNDEFINED(kMrwScreennail, m_Screennail)) != 0) return status;
    if ((status = InsertOrReplaceMakerNoteTag(tag, 0)) != 0) return status;
  } else {
    if (SearchMakerNoteTag(nullptr, kMrwScreennailOffset) != 0) {
      if ((status = tag.SetLONG(kMrwScreennailOffset, 0u)) != 0 || (status = InsertOrReplaceMakerNoteTag(tag, 0)) != 0)
        return status;
      if ((status = tag.SetLONG(kMrwScreennailLength, count)) != 0 || (status = InsertOrReplaceMakerNoteTag(tag, 0)) != 0)
        return status;
    }
    const int64_t c = m_MakerNoteIFD.CalcWriteBytes();
    const int64_t at = c + h - int64_t{shift};
    if (c < 0 || at < 0 || at > UINT32_MAX) return -1;
    if ((status = tag.SetLONG(kMrwScreennailOffset, static_cast<uint32_t>(at))) != 0 ||
        (status = InsertOrReplaceMakerNoteTag(tag, 0)) != 0)
      return status;
    if ((status = tag.SetLONG(kMrwScreennailLength, count)) != 0 || (status = InsertOrReplaceMakerNoteTag(tag, 0)) != 0)
      return status;
  }
  const int64_t origin = int64_t{shift} - h;
  if (origin < INT32_MIN || origin > INT32_MAX) return -1;
  VekZBuffer<uint8_t> ifd;
  if ((status = m_MakerNoteIFD.Write(&ifd, IsIndeanBig(), static_cast<int32_t>(origin), 1, 0)) != 0) return status;
  const bool withBytes = !embedded && m_ScreennailAppend;
  const int64_t total = int64_t{h} + ifd.GetCount() + (withBytes ? count : 0);
  if (total > INT32_MAX) return -1;
  uint8_t* p = out->Alloc(static_cast<int32_t>(total));
  if (!p) return -1;
  if (h > 0 && (status = MakeMakerNoteHeader(p)) != 0) return status;
  std::memcpy(p + h, ifd.GetPtr(), static_cast<size_t>(ifd.GetCount()));
  if (withBytes) std::memcpy(p + h + ifd.GetCount(), m_Screennail.GetPtr(), count);
  return 0;
}

int32_t VekZTiffExifMinolta::GetColorSpace4Develop() const {
  const VekZString index = GetIOIndex();
  if (std::strcmp(index, "R98") == 0) return 1;
  if (std::strcmp(index, "R03") == 0) return 2;
  int32_t value = 0;
  if (SearchExifSingleValue(&value, 0, 40961) != 0) return -1;
  return value == 1 ? 1 : value == 0xFFFF ? 2 : -1;
}

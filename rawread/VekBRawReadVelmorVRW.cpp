#include "VekBRawReadVelmorVRW.h"

#include <algorithm>
#include <cstring>
#include <new>

VekBRawReadVelmorVRW::VekBRawReadVelmorVRW() = default;

VekBRawReadVelmorVRW::~VekBRawReadVelmorVRW() { Close(); }

void VekBRawReadVelmorVRW::FreeBuffers() {
  delete[] m_LineBuf;
  m_LineBuf = nullptr;
  delete[] m_DataBuf;
  m_DataBuf = nullptr;
  m_BufferBytes = 0;
  m_DataBytes = 0;
}

int16_t VekBRawReadVelmorVRW::Close() {
  FreeBuffers();
  InvalidStorage();
  return 0;
}

bool VekBRawReadVelmorVRW::HasModeTables() const {
  return m_ModelNumber >= VekZTiffExifVelmor::VRW_KB_MODEL2 && m_ModelNumber <= VekZTiffExifVelmor::VRW_KB_MODEL5;
}

int16_t VekBRawReadVelmorVRW::Open(VekZStorage* storage, int32_t* width, int32_t* height, const _VEKZRECT* trim,
                                   int32_t* left, int32_t* top) {
  Close();
  if (storage == nullptr) return -1;
  AttachStorage(storage);
  const int16_t status = OpenInternal(trim);
  if (status != 0) {
    Close();
    return status;
  }
  if (left != nullptr) *left = m_Trim.left;
  if (top != nullptr) *top = m_Trim.top;
  if (width != nullptr) *width = m_Trim.right - m_Trim.left;
  if (height != nullptr) *height = m_Trim.bottom - m_Trim.top;
  return 0;
}

int16_t VekBRawReadVelmorVRW::OpenInternal(const _VEKZRECT* trim) {
  VekZTiffExifVelmor mn;
  int16_t status = mn.Read(m_Storage);
  if (status != 0) return status;

  // The strip layout: without it no row can be found.
  m_WholeWidth = mn.GetImageWidth(0);
  m_WholeHeight = mn.GetImageLength(0);
  m_RowsPerStrip = mn.GetRowsPerStrip(0);
  if (m_WholeWidth <= 0 || m_WholeHeight <= 0 || m_RowsPerStrip <= 0) return -1;
  VekZBuffer<uint32_t> offsets;
  if (mn.GetStripOffsets(&offsets, 0) != 0 || offsets.GetCount() < 1 || offsets.GetCount() > kMaxStrips) return -1;
  m_StripCount = offsets.GetCount();

  // The maker-note chain: it stops at the first value missing, without failing.
  [&] {
    if (mn.GetBitsPerSample(0) != 12 || mn.GetSamplesPerPixel(0) != 1) return;
    if (mn.GetWhiteBalance(&m_WB[0], &m_WB[1], &m_WB[2]) != 0) return;
    mn.GetOBCorrect(m_OBCorrect);
    const int32_t select = mn.GetColorSpaceUserSelect();
    if (select == -1) return;
    m_ColorSpaceUserSelect = select;
    if (mn.GetNoiseLevel(m_NoiseLevel) != 0) return;
    using Preset = int16_t (VekZTiffExifVelmor::*)(double*, double*, double*, double*, double*) const;
    const Preset presets[8] = {&VekZTiffExifVelmor::GetWBPresetFine,       &VekZTiffExifVelmor::GetWBPresetShady,
                               &VekZTiffExifVelmor::GetWBPresetCloudy,     &VekZTiffExifVelmor::GetWBPresetTungsten,
                               &VekZTiffExifVelmor::GetWBPresetFLDaylight, &VekZTiffExifVelmor::GetWBPresetFLDaytimeWhite,
                               &VekZTiffExifVelmor::GetWBPresetFLWhite,    &VekZTiffExifVelmor::GetWBPresetFlash};
    for (int32_t k = 0; k < 8; ++k) {
      double* p = m_WBPreset[k];
      if ((mn.*presets[k])(&p[0], &p[1], &p[2], &p[3], &p[4]) != 0) return;
    }
    if (mn.GetSaturation(&m_Saturation) != 0) return;
    if (mn.GetContrast(&m_Contrast) != 0) return;
    if (mn.GetSharpness(&m_Sharpness) != 0) return;
    const int32_t iso = mn.GetExifISOSpeedRatings();
    if (iso < 0) return;
    m_ISOSpeed = iso;
    if (mn.GetWBAnalog(&m_WBAnalog[0], &m_WBAnalog[1], &m_WBAnalog[2]) != 0) return;
    mn.GetCCD2SFactor(&m_CCD2SFactor);
  }();

  mn.GetCompletionPortrait(&m_CompletionPortrait);
  if (mn.GetExposureSetting(&m_ExposureMode, &m_ExposureProgram, &m_ExposureStep) != 0) return -1;
  mn.GetColorMatrix(&m_ColorMatrix[0], &m_ColorMatrix[1]);
  mn.GetToneTbl(m_ToneTbl);
  const double gain = mn.GetDevelopGain();
  m_WB[2] *= gain;
  for (auto& preset : m_WBPreset) preset[2] *= gain;
  mn.GetKBModelNumber(&m_ModelNumber);
  if (HasModeTables()) {
    uint32_t count = 0;
    mn.GetColorMatrixList(&count, m_ColorMatrixList);
    mn.GetS2AdobeFactor(&m_S2AdobeFactor);
    mn.GetToneTblVivid(&count, m_ToneTblVivid);
    mn.GetModeParam(&m_ModeParam);
  }
  mn.GetWBCalc(&m_WBCalc);
  m_Compression = mn.GetCompression(0);
  status = mn.Get_PixelDefects(&m_PixelDefects);
  if (status != 0) return status;

  std::memset(m_StripOffsets, 0, sizeof(m_StripOffsets));
  for (int32_t s = 0; s < m_StripCount; ++s) m_StripOffsets[s] = offsets[s];
  if (m_StripOffsets[0] > INT32_MAX || SeekStorage(static_cast<int32_t>(m_StripOffsets[0]), STORAGE_FROM_BEGIN) != 0) {
    return -1;
  }

  _VEKZRECT r{0, 0, m_WholeWidth, m_WholeHeight};
  if (trim != nullptr) {
    r.left = std::max(0, trim->left);
    r.top = std::max(0, trim->top);
    r.right = std::min(m_WholeWidth, trim->right);
    r.bottom = std::min(m_WholeHeight, trim->bottom);
    if (r.left >= r.right || r.top >= r.bottom) r = _VEKZRECT{0, 0, 0, 0};
  }
  m_Trim = r;
  const int32_t w = r.right - r.left;
  if (w < 1 || r.bottom - r.top < 1) return -1;
  // A packed run of w samples starting at either sample of a pair: at most 3 (w + 1) / 2 bytes.
  // The width comes from the file: sized in 64 bits, and a row longer than the 32-bit range is
  // refused before anything is allocated for it.
  const int64_t bufferBytes = 2 * int64_t{w};
  const int64_t dataBytes = std::max<int64_t>(bufferBytes, 3 * ((int64_t{w} + 2) / 2));
  // ... and a row the storage cannot hold at all is refused too: its width is not the file's.
  if (dataBytes > INT32_MAX || (m_Storage != nullptr && int64_t{w} > int64_t{m_Storage->GetLength()})) return -1;
  m_BufferBytes = static_cast<int32_t>(bufferBytes);
  m_DataBytes = static_cast<int32_t>(dataBytes);
  m_LineBuf = new (std::nothrow) uint16_t[static_cast<size_t>(w)];
  m_DataBuf = new (std::nothrow) uint8_t[static_cast<size_t>(m_DataBytes)];
  if (m_LineBuf == nullptr || m_DataBuf == nullptr) return -1;
  m_CurrentLine = r.top;
  return 0;
}

uint16_t* VekBRawReadVelmorVRW::ReadLine() {
  if (!IsValidStorage() || m_LineBuf == nullptr || m_RowsPerStrip <= 0) return nullptr;
  const int32_t y = m_CurrentLine;
  if (y < m_Trim.top || y >= m_Trim.bottom) return nullptr;
  const int32_t s = y / m_RowsPerStrip;
  if (s >= m_StripCount) return nullptr;
  const int64_t r = y % m_RowsPerStrip;
  const int32_t w = m_Trim.right - m_Trim.left;
  const int64_t first = r * m_WholeWidth + m_Trim.left;  // sample index within the strip
  int64_t at = 0;
  int32_t bytes = 0;
  bool secondFirst = false;
  if (m_Compression == 1) {
    at = int64_t{m_StripOffsets[s]} + first * 2;
    bytes = 2 * w;
  } else {
    secondFirst = (first & 1) != 0;
    at = int64_t{m_StripOffsets[s]} + (first / 2) * 3;
    const int64_t samples = w + (secondFirst ? 1 : 0);
    bytes = static_cast<int32_t>(3 * ((samples + 1) / 2));
    // The last pair of a run of odd length needs only its first two bytes.
    if (samples % 2 != 0) bytes -= 1;
  }
  if (at > INT32_MAX || bytes > m_DataBytes) return nullptr;
  if (SeekStorage(static_cast<int32_t>(at), STORAGE_FROM_BEGIN) != 0) return nullptr;
  if (ReadStorage(m_DataBuf, bytes, nullptr) != 0) return nullptr;
  if (m_Compression == 1) {
    for (int32_t i = 0; i < w; ++i) m_LineBuf[i] = static_cast<uint16_t>(m_DataBuf[2 * i] * 256 + m_DataBuf[2 * i + 1]);
  } else {
    int32_t out = 0;
    for (int32_t p = 0; out < w; ++p) {
      const uint8_t* d = m_DataBuf + 3 * p;
      const uint16_t a = static_cast<uint16_t>(d[0] * 16 + (d[1] >> 4));
      if (!(p == 0 && secondFirst)) m_LineBuf[out++] = a;
      if (out < w) m_LineBuf[out++] = static_cast<uint16_t>((d[1] & 0x0F) * 256 + d[2]);
    }
  }
  ++m_CurrentLine;
  return m_LineBuf;
}

int16_t VekBRawReadVelmorVRW::SkipLine(int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (ReadLine() == nullptr) return -1;
  }
  return 0;
}

int16_t VekBRawReadVelmorVRW::GetSize(int32_t* width, int32_t* height) {
  if (!IsValidStorage()) return -1;
  if (width != nullptr) *width = m_Trim.right - m_Trim.left;
  if (height != nullptr) *height = m_Trim.bottom - m_Trim.top;
  return 0;
}

int16_t VekBRawReadVelmorVRW::GetWholeSize(int32_t* width, int32_t* height) {
  if (!IsValidStorage()) return -1;
  if (width != nullptr) *width = m_WholeWidth;
  if (height != nullptr) *height = m_WholeHeight;
  return 0;
}


/*
 * Decodes Canon raw sensor data row by row and turns the maker's records into white balance, black
 * levels and colour matrices. OpenInternal comes first: it takes the camera id, raw size and
 * offset from the Canon container, tries the white-balance readers in turn and stores their result
 * in the image information. OpenSequentialRead then seeks to that offset and opens a decompressor
 * with the decoder table OpenInternal loaded, and GetLineInternal draws rows from it through one
 * shared row buffer. CalcWBParam and CalcCR2WBParam read state set during opening (m_MaxValue,
 * m_bsRAW, m_bHighlightPriority, the camera id), so the order of those assignments matters.
 */
#include "VekEISInputBayerCRW.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekERawInputChecks.h"
#include "VekZStorage.h"
#include "VekZString.h"

namespace {

using CRWCanon = VekZTiffExifCanon;

// The Canon container of the image information, when there is one.
const CRWCanon* CRWCanonOf(const VekEImageInfo* info) {
  if (!info) return nullptr;
  const VekZTiffExif* exif = info->GetConstTiffExif();
  // The object type must be tested before the static_cast below, which does no check of its own.
  if (!exif || exif->GetObjectType() != VekZTiffExif::OBJTYPE_CANON) return nullptr;
  return static_cast<const CRWCanon*>(exif);
}

// Sets one preset from a gain and its red and blue; marks both valid.
void CRWSetPreset(VekERawInfo* raw, int32_t preset, double gain, double red, double blue) {
  // The index is not checked; callers pass constants from 0 to 10. Colour temperature and
  // deviation are left alone, so the defaults OpenInternal puts there survive.
  VekERawInfo::_WB_PRESET_ENTRY& e = raw->m_WBPreset[preset];
  e.m_WB.m_GainR = red;
  e.m_WB.m_GainB = blue;
  e.m_WB.m_bValid = 1;
  e.m_Gain = gain;
  e.m_bGainValid = 1;
}

void CRWSetAsShot(VekERawInfo* raw, double gain, double red, double blue) {
  // Leaves the as-shot colour temperature and deviation alone; a reader that knows them sets them
  // separately.
  raw->m_DevelopGain = gain;
  raw->m_bDevelopGainValid = 1;
  raw->m_AsShotWB.m_GainR = red;
  raw->m_AsShotWB.m_GainB = blue;
  raw->m_AsShotWB.m_bValid = 1;
}

void CRWSetLevels(VekERawInfo* raw, uint16_t r, uint16_t g1, uint16_t g2, uint16_t b) {
  raw->m_BlackLevel[0] = r;
  raw->m_BlackLevel[1] = g1;
  raw->m_BlackLevel[2] = g2;
  raw->m_BlackLevel[3] = b;
  raw->m_bBlackLevelValid = 1;
}

// The level entry at a byte position of the D30 table (40 unsigned 16-bit values).
_VEKCIFF_WB_PARAM CRWD30Entry(const _VEKCIFF_D30_WB_TABLE& table, int32_t byteOffset) {
  _VEKCIFF_WB_PARAM p{};
  // Two bytes per value: byte position 4 gives values 2 to 5, and 72 gives values 36 to 39, the
  // end of the table. A larger position would read past it.
  for (int i = 0; i < 4; ++i) p.value[i] = table.value[byteOffset / 2 + i];
  return p;
}

}  // namespace

VekEISInputBayerCRW::VekEISInputBayerCRW() {
  const CRWCanon prototype;
  SetTiffExif(&prototype);
}

VekEISInputBayerCRW::~VekEISInputBayerCRW() { m_spDecompressor.ReleaseAndSet(nullptr); }

VekZRect VekEISInputBayerCRW::GetImageValidRect() const { return m_ValidRect; }

VekZBV2TypeDefine::_COLORADDRESS VekEISInputBayerCRW::GetColorAddress() const {
  // The id is 0 until a file has been opened, which gives colour address 0.
  const uint32_t id = m_CameraInfo.value[0];
  return (id == 0x80000001u || id == 0x80000167u) ? VekZBV2TypeDefine::_COLORADDRESS(1)
                                                   : VekZBV2TypeDefine::_COLORADDRESS(0);
}

VekEImageServerInput* VekEISInputBayerCRW::NewMySelf() const { return new (std::nothrow) VekEISInputBayerCRW(); }

// ---- opening ----

int16_t VekEISInputBayerCRW::OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format,
                                          _VEKZRECT* imageRect, _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum,
                                          VekEImageInfo* info) {
  // The base gets no image rectangle because this method writes it itself further down, once the
  // camera's fixed sizes are known.
  int16_t st = VekEISInputBayerBase::OpenInternal(storage, requested, format, nullptr, minimum, maximum, info);
  if (st != 0) return st;
  // Without image information only the base opening is done; none of the Canon state below is set.
  if (!info) return 0;
  // Resets what an earlier file may have left in this object. The 4096 stays in force when the
  // file has no gain base.
  m_ValidRect = VekZRect();
  m_MaxValue = 4096.0;
  m_bHighlightPriority = 0;
  m_CameraInfo = _VEKCIFF_CAMERA_INFO{{0, 0}};

  const CRWCanon* note = CRWCanonOf(info);
  if (!note || note->GetCameraInfo(&m_CameraInfo) != 0) return -1;
  const uint32_t id = m_CameraInfo.value[0];

  const int32_t width = note->GetRawImageWidth();
  const int32_t height = note->GetRawImageHeight();
  const int32_t offset = note->GetRawImageOffset();
  m_bCR2 = note->IsCR2() ? 1 : 0;
  if (width < 1 || height < 1 || offset < 1) return -1;
  m_RawWidth = width;
  m_RawHeight = height;
  m_RawOffset = offset;
  VekZRect image(0, 0, width, height);
  m_bsRAW = note->IssRAW() ? 1 : 0;

  _VEKCIFF_CENSOR_INFO censor;
  if (note->GetCensorInfo(&censor) == 0) {
    // Values 6 and 7 name the last column and row, while the rectangle's right and bottom are
    // exclusive, hence the + 1. Values 10, 20, 99, 79 give a rectangle 90 wide and 60 high.
    m_ValidRect = VekZRect(censor.value[4], censor.value[5], int32_t{censor.value[6]} + 1, int32_t{censor.value[7]} + 1);
  } else if (id == 0x80000001u) {
    // The image gets a fixed size that may differ from the raw size, and the valid area is the raw
    // size shifted by 16 and 6. With a raw width of 2496 its right edge would be 2512; the
    // clipping below brings it back to 2496.
    image = VekZRect(0, 0, 2496, 1662);
    m_ValidRect = VekZRect(16, 6, 16 + width, 6 + height);
  } else if (id == 0x80000167u) {
    image = VekZRect(0, 0, 4082, 2718);
    m_ValidRect = VekZRect(9, 6, 9 + width, 6 + height);
  } else {
    m_ValidRect = VekZRect(0, 0, width, height);
  }

  VekZRect active;
  // Camera ids with no case keep the empty rectangle, so no active area is set for them.
  switch (id) {
    case 0x02230000u: active = VekZRect(48, 12, 4080, 3036); break;
    case 0x80000169u:
      active = m_bsRAW ? image : VekZRect(78, 20, image.right, image.bottom - 2);
      break;
    case 0x80000174u:
    case 0x80000175u:
    case 0x80000232u:
    case 0x80000234u: active = VekZRect(74, 12, image.right, image.bottom); break;
    case 0x80000188u: active = VekZRect(98, 13, image.right, image.bottom); break;
    case 0x80000189u: active = VekZRect(42, 14, image.right, image.bottom); break;
    case 0x80000190u: active = m_bsRAW ? image : VekZRect(30, 18, 3938, 2620); break;
    case 0x80000213u: active = VekZRect(90, 34, image.right, image.bottom); break;
    case 0x80000236u: active = VekZRect(42, 18, image.right, image.bottom); break;
    default: break;
  }
  // Also drops a rectangle turned inside out by an image smaller than the camera's margins: a left
  // of 98 with an image width of 90 is not passed on.
  if (active.right > active.left && active.bottom > active.top) SetImageActiveRect(&active);

  const int32_t req = static_cast<int32_t>(requested);
  // A request of -2 passes for both kinds of file. For a small raw the reported format is
  // overwritten with 48; otherwise it stays as the base opening left it.
  if (m_bsRAW) {
    if (req != -2 && req != 48) return -1;
    if (format) *format = static_cast<_PIXEL_FORMAT>(48);
  } else {
    if (req != -2 && req != 16 && req != 17) return -1;
  }
  if (imageRect) *imageRect = image;

  uint16_t gainBase = 0;
  // Must run before the white-balance readers, since CalcWBParam divides m_MaxValue by the green
  // level to get the gain. The value is taken as signed 16-bit.
  if (note->GetGainBase(&gainBase) == 0) m_MaxValue = static_cast<int16_t>(gainBase);

  const auto inside = [&](int32_t x, int32_t y) {
    return x >= image.left && y >= image.top && x < image.right && y < image.bottom;
  };
  // Right and bottom are exclusive, so the last pixel tested is one less on each axis. A valid
  // area reaching outside the image is cut to the overlap, and becomes the default rectangle when
  // there is no overlap.
  if (!inside(m_ValidRect.left, m_ValidRect.top) || !inside(m_ValidRect.right - 1, m_ValidRect.bottom - 1)) {
    m_ValidRect = VekZRect(std::max(m_ValidRect.left, image.left), std::max(m_ValidRect.top, image.top),
                           std::min(m_ValidRect.right, image.right), std::min(m_ValidRect.bottom, image.bottom));
    if (m_ValidRect.right <= m_ValidRect.left || m_ValidRect.bottom <= m_ValidRect.top) m_ValidRect = VekZRect();
  }

  {
    VekERawInfo raw;
    // Starts from the raw information already present, so fields not touched here keep their
    // values when the copy is stored back.
    if (const VekERawInfo* existing = info->GetRawInfo()) raw = *existing;
    const struct {
      int32_t preset;
      double temperature, deviation;
    } kPresets[] = {{0, 5210, 0.003}, {1, 6016, -10.0}, {2, 7000, -10.0}, {6, 3196, 0.0}};
    // Default temperatures for four presets. They go in before the readers run, because
    // GetCR2WBParam may replace them with the file's own.
    for (const auto& p : kPresets) {
      raw.m_WBPreset[p.preset].m_WB.m_ColorTemp = p.temperature;
      raw.m_WBPreset[p.preset].m_WB.m_ColorDeviation = p.deviation;
    }
    raw.m_bTMCValid = 1;
    raw.m_TMCValue1 = 0;
    raw.m_TMCValue2 = 0;

    _VEKCIFF_EXPOSURE_INFO exposure;
    // Returning here leaves the image information's raw information unchanged, since the local
    // copy has not been stored yet.
    if (note->GetExposureInfo(&exposure) != 0) return -1;
    // The readers are tried in order and the first to return 0 ends the search. A file that is not
    // CR2 goes on to the D30 reader, then the 1D reader; a CR2 file goes to the CR2 reader. If all
    // fail, the shot gets neutral factors of 1.0, and a CR2 file also gets black levels of 128.
    if (Get10DTypeWBParam(note, &exposure, &raw) != 0) {
      if (!m_bCR2) {
        if (GetD30TypeWBParam(note, &exposure, &raw) != 0 && Get1DTypeWBParam(note, &exposure, &raw) != 0)
          CRWSetAsShot(&raw, 1.0, 1.0, 1.0);
      } else if (GetCR2WBParam(note, &exposure, &raw) != 0) {
        CRWSetAsShot(&raw, 1.0, 1.0, 1.0);
        CRWSetLevels(&raw, 128, 128, 128, 128);
      }
    }
    // Matrix 0 becomes the identity only after a successful read, and only when no reader
    // gave the file's own matrix there.
    if (GetColorMatrix(note, &raw) == 0 && !raw.m_CM[0].m_bValid) {
      raw.m_CM[0] = VekERawInfoCM();
      raw.m_CM[0].m_bValid = 1;
    }
    if (m_bsRAW) raw.m_CameraName = VekZString(id == 0x80000169u ? "Canon sRAW APSH" : "Canon sRAW APSC");
    st = info->SetRawInfo(&raw);
    if (st != 0) return st;
  }

  if (!m_LineBuffer.Alloc(width)) return 0;
  st = note->GetDecorderTable(&m_DecoderTable);
  if (st != 0) return st;
  // Replaces the maximum the base opening was asked for, and does so after it so that this value
  // wins.
  if ((id == 0x80000169u || id == 0x80000190u) && maximum) {
    const uint16_t top = m_bsRAW ? 7679 : 16383;
    *maximum = _VEKZPIXEL64{top, top, top, top};
  }
  // The status is not looked at: a file without split information still opens.
  note->GetCR2SplitInfo(&m_CR2SplitInfo);
  return 0;
}

int16_t VekEISInputBayerCRW::CloseInternal() {
  // Releases the buffers but not the decompressor, which was opened with a pointer to the decoder
  // table; CloseSequentialRead ends that one.
  m_LineBuffer.Alloc(0);
  m_DecoderTable.Alloc(0);
  return 0;
}

// ---- sequential reading ----

int16_t VekEISInputBayerCRW::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  int16_t st = VekEISInputBayerBase::OpenSequentialRead(rect, progress);
  if (st != 0) return st;
  VekZStorage* storage = GetInputStoragePtr();
  // The decompressor is handed the storage already positioned at the raw data, so the seek has to
  // come before its Open. If this or a later step fails, the base's sequential read is closed
  // again and no half-open read remains.
  st = storage ? VekZStorageTools::SeekStorage(storage, m_RawOffset, STORAGE_FROM_BEGIN) : int16_t{-1};
  if (st != 0) {
    VekEISInputBayerBase::CloseSequentialRead();
    return st;
  }
  auto* decompressor = new (std::nothrow) VekZDecompressorCanon();
  // The holder takes ownership before Open is called, so the object is released on the failure
  // path as well. It also replaces a decompressor left from an earlier read.
  m_spDecompressor.ReleaseAndSet(decompressor);
  st = decompressor ? decompressor->Open(storage, m_DecoderTable.GetPtr(), m_DecoderTable.GetCount()) : int16_t{-1};
  if (st == 0) {
    // The counter is the number of the next row the decompressor will deliver, so it must return
    // to 0 with each new decompressor.
    m_LineCounter = 0;
    decompressor->SetCameraID(m_CameraInfo.value[0]);
    return 0;
  }
  m_spDecompressor.ReleaseAndSet(nullptr);
  VekEISInputBayerBase::CloseSequentialRead();
  return st;
}

int16_t VekEISInputBayerCRW::CloseSequentialRead() {
  // The base's status is what the caller gets, but the decompressor is closed and released
  // whatever that status is.
  const int16_t st = VekEISInputBayerBase::CloseSequentialRead();
  if (VekZDecompressorCanon* decompressor = m_spDecompressor.PeekContents()) decompressor->Close();
  m_spDecompressor.ReleaseAndSet(nullptr);
  return st;
}

int16_t VekEISInputBayerCRW::GetLineInternal(VekZStorage*, void* dst, _PIXEL_FORMAT, const VekZRect& imageRect,
                                             const VekZRect& seqRect, const _VEKZPIXEL64&, const _VEKZPIXEL64&,
                                             int32_t line) {
  // A null destination succeeds without decoding, so the row is not consumed and can still be
  // asked for.
  if (!dst) return 0;
  VekZDecompressorCanon* decompressor = m_spDecompressor.PeekContents();
  uint16_t* buffer = m_LineBuffer.GetPtr();
  if (!decompressor || !buffer) return -1;
  // The decompressor writes lines of the raw width; the image rectangle may be wider (the
  // fixed sizes of two cameras), the part beyond the raw data reads as 0.
  const int32_t width = m_LineBuffer.GetCount();
  // Rows can't be skipped in the compressed data, so those before the wanted one are decoded into
  // the same buffer and dropped. With the counter at 3 and row 5 wanted, rows 3 and 4 are dropped,
  // row 5 is delivered and the counter ends at 6. Asking for row 5 again then gives -1.
  while (m_LineCounter < line) {
    const int16_t st = decompressor->Read(buffer, width, m_RawHeight);
    if (st != 0) return st;
    ++m_LineCounter;
  }
  if (m_LineCounter != line) return -1;
  const int16_t st = decompressor->Read(buffer, width, m_RawHeight);
  if (st != 0) return st;
  ++m_LineCounter;
  uint16_t* out = static_cast<uint16_t*>(dst);
  // Differences are taken in 64 bits so that extreme rectangle values can't overflow. With a raw
  // width of 2496, an image starting at 0 and a request for columns 2490 to 2500, six samples are
  // copied and the last four are 0.
  const int64_t n = int64_t{seqRect.right} - seqRect.left;
  const int64_t x0 = int64_t{seqRect.left} - imageRect.left;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t x = x0 + i;
    out[i] = (x >= 0 && x < width) ? buffer[x] : 0;
  }
  return 0;
}

// ---- sub-images ----

VekZObjContainer<VekEImageServer> VekEISInputBayerCRW::CreateSubImageISInternal(VekZStorage* storage,
                                                                                 const VekZTiffExif* container,
                                                                                 _SUBIMAGE_KIND kind, int32_t n) {
  VekZObjContainer<VekEImageServer> result =
      VekEISInputBayerBase::CreateSubImageISInternal(storage, container, kind, n);
  if (result.PeekContents()) return result;
  return vekerawinput::NoteJpegSubImage<CRWCanon>(storage, container, kind, n, VekZTiffExif::OBJTYPE_CANON);
}

// ---- format checker ----

VekZFileFormatChecker* VekEISInputBayerCRW::FukkatsuNewInstanceSelf() { return new (std::nothrow) VekEISInputBayerCRW(); }

VekZString VekEISInputBayerCRW::FukkatsuGetFileExtSelf() const { return VekZString("CRW"); }

int32_t VekEISInputBayerCRW::FukkatsuGetPreCheckBytesSelf() const { return 16; }

uint8_t VekEISInputBayerCRW::FukkatsuPreCheckSelf(const unsigned char* bytes) {
  // The 16 is the count FukkatsuGetPreCheckBytesSelf reports; change both together.
  return vekerawinput::PreCheckFirstBytes(bytes, 16, &CRWCanon::PreCheckCRW);
}

uint8_t VekEISInputBayerCRW::FukkatsuCheckSelf(VekZStorage& storage, uint64_t& value) {
  return vekerawinput::CheckWholeFile<CRWCanon>(storage, value, &CRWCanon::IsValidCRW);
}

// ---- white balance and colour matrices ----

int16_t VekEISInputBayerCRW::WBSettingOf(const _VEKCIFF_EXPOSURE_INFO* exposure) {
  // Value 7 of the exposure entry.
  return exposure ? exposure->value[6] : int16_t{-1};
}

int16_t VekEISInputBayerCRW::CalcWBParam(const _VEKCIFF_WB_PARAM* param, double* gain, double* red, double* blue,
                                         uint8_t inverted) const {
  if (!param) return -1;
  const double r = param->value[0], g1 = param->value[1], g2 = param->value[2], b = param->value[3];
  // On -1 the outputs are not written, and callers rely on that to keep the values they set
  // beforehand.
  if (r == 0 || g1 == 0 || g2 == 0 || b == 0) return -1;
  const double g = (g1 + g2) * 0.5;
  // Normal entries give colour over mean green, and a gain of m_MaxValue over green, never below
  // 1.0. Levels 2048, 1000, 1048, 1536 with a maximum of 4096 have a mean green of 1024, so gain
  // is 4.0, red 2.0 and blue 1.5. Inverted entries give green over colour with a fixed gain; for a
  // camera other than 0x01140000 they leave the outputs unchanged and still return 0.
  if (!inverted) {
    *gain = std::max(m_MaxValue / g, 1.0);
    *red = r / g;
    *blue = b / g;
  } else if (m_CameraInfo.value[0] == 0x01140000u) {
    *gain = 1.403;
    *red = g / r;
    *blue = g / b;
  }
  return 0;
}

int16_t VekEISInputBayerCRW::Calc1DWBParam(const _VEKTIFFEXIFCANON_WB_PARAM* param, double* gain, double* red,
                                           double* blue) const {
  if (!param) return -1;
  // The words are read as signed. Element 1 is the green that divides the other two, so it alone
  // must not be 0: 1800, 1200, 1500 gives red 1.5 and blue 1.25.
  const auto s0 = static_cast<int16_t>(param->value[0]);
  const auto s1 = static_cast<int16_t>(param->value[1]);
  const auto s2 = static_cast<int16_t>(param->value[2]);
  if (s1 == 0) return -1;
  *gain = 1.5;
  *red = static_cast<double>(s0) / s1;
  *blue = static_cast<double>(s2) / s1;
  return 0;
}

int16_t VekEISInputBayerCRW::CalcCR2WBParam(const _VEKTIFFEXIFCANON_WB_PARAM_CR2* param, double* gain, double* red,
                                            double* blue, int32_t isoSpeed) const {
  if (!param) return -1;
  const double u0 = param->value[0], u1 = param->value[1], u2 = param->value[2], u3 = param->value[3];
  if (u1 == 0 || u2 == 0) return -1;
  // A small raw starts from 1.0 whatever its ISO speed. Otherwise two greens of 1024 give 1.587
  // from ISO 100 up and 1.047 below, and highlight priority doubles the result, 1.587 becoming
  // 3.174. Red is divided by the first green and blue by the second, so both greens must be
  // nonzero.
  double g = 1.0;
  if (!m_bsRAW) g = (u1 + u2) / 2048.0 * (isoSpeed >= 100 ? 1.587 : 1.047);
  if (m_bHighlightPriority) g *= 2.0;
  *gain = g;
  *red = u0 / u1;
  *blue = u3 / u2;
  return 0;
}

int16_t VekEISInputBayerCRW::Calc1DColorMatrix(const int16_t* values, VekZMatrix3* out) {
  // Output element k takes input kOrder[k], which swaps rows and columns: element 1 comes from
  // input 3.
  static const int kOrder[9] = {0, 3, 6, 1, 4, 7, 2, 5, 8};
  for (int k = 0; k < 9; ++k) {
    int32_t v = values[kOrder[k]];
    // Values from 4096 up are negative: 8191 becomes -1 and then -0.001953125, while 512 becomes
    // 1.0 and 4096 becomes -8.0.
    if (v >= 4096) v -= 8192;
    out->At(k) = v * 0.001953125;
  }
  return 0;
}

namespace {

// The nine matrix values at a value position of a record into a raw-information matrix.
void CRWMatrixInto(const uint16_t* record, int32_t first, VekERawInfoCM* cm) {
  int16_t values[9];
  // The record must hold at least first + 9 values. Callers pass 15 for white-balance entries and
  // 9 for colour matrix records.
  for (int i = 0; i < 9; ++i) values[i] = static_cast<int16_t>(record[first + i]);
  VekZMatrix3 m;
  VekEISInputBayerCRW::Calc1DColorMatrix(values, &m);
  for (int k = 0; k < 9; ++k) cm->m_Matrix[k] = m.At(k);
  cm->m_bValid = 1;
}

}  // namespace

int16_t VekEISInputBayerCRW::Get10DTypeWBParam(const VekZTiffExifCanon* note, const _VEKCIFF_EXPOSURE_INFO* exposure,
                                               VekERawInfo* raw) {
  VekZBuffer<_VEKCIFF_WB_PARAM> table;
  if (!note || !raw || note->GetWBParam(&table) != 0) return -1;
  // Each pair is a table entry and the preset it fills. The two layouts differ: entry 2 fills
  // preset 2 in the long table but preset 1 in the short one. Neither map names the last entry,
  // which holds the black levels.
  static const int32_t kMap10[][2] = {{0, 8}, {1, 0}, {2, 2}, {3, 1}, {4, 6}, {5, 4}, {6, 7}, {7, 9}, {8, 10}};
  static const int32_t kMap8[][2] = {{0, 8}, {1, 0}, {2, 1}, {3, 6}, {4, 4}, {5, 7}, {6, 9}};
  const int32_t count = table.GetCount();
  const int32_t (*map)[2] = nullptr;
  int32_t entries = 0;
  uint32_t model = 0;
  // The table's length alone picks the layout and the model id used for the index lookup, not the
  // camera's own id. Any other length returns -3, and OpenInternal moves on to the next reader.
  if (count == 10) {
    map = kMap10;
    entries = 9;
    model = 0x80000168u;
  } else if (count == 8) {
    map = kMap8;
    entries = 7;
    model = 0x01668000u;
  } else {
    return -3;
  }
  const int32_t index = VekZTiffExifCanon::CnvWBIndex(WBSettingOf(exposure), model);
  // Declared outside the loop, so an entry with a zero level, which CalcWBParam refuses, leaves
  // its preset with the values of the entry before, or 1.0 for the first.
  double gain = 1.0, red = 1.0, blue = 1.0;
  for (int32_t i = 0; i < entries; ++i) {
    CalcWBParam(&table[map[i][0]], &gain, &red, &blue, 0);
    CRWSetPreset(raw, map[i][1], gain, red, blue);
  }
  // The presets are already written at this point. They stay in the raw information while
  // OpenInternal tries the next reader, which may overwrite them.
  if (index == -1) return -3;
  if (index >= 0 && index < count && CalcWBParam(&table[index], &gain, &red, &blue, 0) == 0)
    CRWSetAsShot(raw, gain, red, blue);
  const _VEKCIFF_WB_PARAM& last = table[count - 1];
  CRWSetLevels(raw, last.value[0], last.value[1], last.value[2], last.value[3]);
  return 0;
}

int16_t VekEISInputBayerCRW::GetD30TypeWBParam(const VekZTiffExifCanon* note, const _VEKCIFF_EXPOSURE_INFO* exposure,
                                               VekERawInfo* raw) {
  if (!note || !raw) return -1;
  const uint32_t id = m_CameraInfo.value[0];
  const int16_t setting = WBSettingOf(exposure);
  // Each group of camera ids has its own table and rules. An id not listed returns -1, which sends
  // OpenInternal on to Get1DTypeWBParam.
  switch (id) {
    case 0x01140000u: {
      _VEKCIFF_D30_WB_TABLE table;
      if (note->GetD30WBTable(&table) != 0) return -1;
      static const int32_t kPreset[6] = {0, 1, 6, 4, 7, 9};
      double gain = 1.0, red = 1.0, blue = 1.0;
      for (int32_t i = 0; i < 6; ++i) {
        // Five entries follow each other every 8 bytes, at 4, 12, 20, 28 and 36; the sixth lies
        // apart at byte 72 and fills preset 9.
        const _VEKCIFF_WB_PARAM entry = CRWD30Entry(table, i < 5 ? 4 + 8 * i : 72);
        CalcWBParam(&entry, &gain, &red, &blue, 1);
        CRWSetPreset(raw, kPreset[i], gain, red, blue);
      }
      int32_t k = VekZTiffExifCanon::CnvWBIndex(setting, 0x01140000u);
      if (k == -1) k = 0;
      double g = 1.0, r = 1.0, b = 1.0;
      // An index beyond the five entries is ignored (the as-shot values stay 1.0).
      if (setting == 6 || (k >= 0 && k < 5)) {
        const _VEKCIFF_WB_PARAM shot = CRWD30Entry(table, setting == 6 ? 72 : 4 + 8 * k);
        CalcWBParam(&shot, &g, &r, &b, 1);
      }
      CRWSetAsShot(raw, g, r, b);
      _VEKCIFF_CENSOR_INFO2 censor2;
      // Black levels are set only when this record can be read; otherwise the raw information
      // keeps the ones it had.
      if (note->GetCensorInfo2(&censor2) == 0)
        CRWSetLevels(raw, censor2.value[70], censor2.value[71], censor2.value[72], censor2.value[73]);
      return 0;
    }
    case 0x01100000u:
    case 0x01110000u:
    case 0x01120000u:
    case 0x01190000u:
    case 0x01210000u:
    case 0x01290000u:
    case 0x01310000u: {
      // Replaces the limit from the gain base, and must come before CalcWBParam: a mean green of
      // 256 now gives a gain of 4.0.
      m_MaxValue = 1024.0;
      double gain = 1.0, red = 1.0, blue = 1.0;
      VekZBuffer<_VEKCIFF_WB_PARAM> list;
      if (note->GetD30WBTable2(&list) == 0) {
        int32_t k = VekZTiffExifCanon::CnvWBIndex(setting, id);
        // When the setting has no index, two of these cameras fall back to entry 8 and the others
        // to entry 0. If the list is too short for the entry, gain, red and blue stay 1.0.
        if (k == -1) k = (id == 0x01110000u || id == 0x01120000u) ? 8 : 0;
        if (k >= 0 && k < list.GetCount()) CalcWBParam(&list[k], &gain, &red, &blue, 0);
      }
      CRWSetAsShot(raw, gain, red, blue);
      const uint16_t level = id == 0x01100000u ? 124 : 127;
      CRWSetLevels(raw, level, level, level, level);
      return 0;
    }
    case 0x01370000u:
    case 0x01380000u:
    case 0x01390000u:
    case 0x01400000u: {
      double gain = 1.0, red = 0.0, blue = 0.0;
      VekZBuffer<_VEKCIFF_WB_PARAM> list;
      if (note->GetD30WBTable2(&list) == 0 && list.GetCount() > 0) {
        int32_t k = VekZTiffExifCanon::CnvWBIndex(setting, id);
        // Unlike the group above, an index outside the list also falls back to entry 0, which the
        // count test has shown to exist.
        if (k < 0 || k >= list.GetCount()) k = 0;
        CalcWBParam(&list[k], &gain, &red, &blue, 0);
        raw->m_AsShotWB.m_GainR = red;
        raw->m_AsShotWB.m_GainB = blue;
        raw->m_AsShotWB.m_bValid = 1;
      }
      // The gain CalcWBParam worked out is not used for these cameras; the develop gain is fixed
      // at 1.0, with or without a list.
      raw->m_DevelopGain = 1.0;
      raw->m_bDevelopGainValid = 1;
      CRWSetLevels(raw, 127, 127, 127, 127);
      return 0;
    }
    default:
      return -1;
  }
}

int16_t VekEISInputBayerCRW::Get1DTypeWBParam(const VekZTiffExifCanon* note, const _VEKCIFF_EXPOSURE_INFO* exposure,
                                              VekERawInfo* raw) {
  VekZBuffer<_VEKTIFFEXIFCANON_WB_PARAM> table;
  if (!note || !raw || note->GetWBParam(&table) != 0) return -1;
  const int32_t count = table.GetCount();
  // The lookup uses one fixed camera id for all files that reach this reader.
  const int32_t k = VekZTiffExifCanon::CnvWBIndex(WBSettingOf(exposure), 0x80000001u);
  // Gives null for an index outside the table, including the -1 of an unknown setting, so the code
  // below tests the pointer and not the range.
  const auto entry = [&](int32_t i) { return i >= 0 && i < count ? &table[i] : nullptr; };
  double gain = 1.0, red = 1.0, blue = 1.0;
  // Index 9 describes the shot by its colour temperature: both gains are stored as 0.0, the
  // temperature falls back to 5200 when the develop parameters can't be read, and the develop gain
  // is not touched.
  if (k == 9) {
    _VEKTIFFEXICCANON_DEV_PARAM develop;
    // Element 0 of the develop parameters carries the shot's colour temperature.
    const double temperature = note->GetDevelopParam(&develop) == 0 ? develop.value[0] : 5200.0;
    raw->m_AsShotWB.m_GainR = 0.0;
    raw->m_AsShotWB.m_GainB = 0.0;
    raw->m_AsShotWB.m_ColorTemp = temperature;
    raw->m_AsShotWB.m_ColorDeviation = -10.0;
    raw->m_AsShotWB.m_bValid = 1;
  } else {
    if (entry(k) == nullptr || Calc1DWBParam(entry(k), &gain, &red, &blue) != 0) gain = red = blue = 1.0;
    CRWSetAsShot(raw, gain, red, blue);
  }
  // Pairs of table entry and preset; entry 6 fills none.
  static const int32_t kMap[][2] = {{0, 8}, {1, 0}, {8, 2}, {2, 1}, {3, 6}, {4, 4}, {5, 7}, {7, 9}, {9, 10}};
  for (const auto& m : kMap) {
    // An entry that is missing or has a green of 0 leaves gain, red and blue as they were, so its
    // preset repeats the one before. The first would repeat the as-shot values, or 1.0 for index
    // 9.
    if (entry(m[0])) Calc1DWBParam(entry(m[0]), &gain, &red, &blue);
    CRWSetPreset(raw, m[1], gain, red, blue);
  }
  const int32_t matrixEntry = k == 9 ? 9 : k;
  // Values 15 to 23 of the shot's own entry form matrix 0. This marks it valid, which keeps
  // OpenInternal from putting the identity there.
  if (entry(matrixEntry)) CRWMatrixInto(entry(matrixEntry)->value, 15, &raw->m_CM[0]);
  return 0;
}

int16_t VekEISInputBayerCRW::GetCR2WBParam(const VekZTiffExifCanon* note, const _VEKCIFF_EXPOSURE_INFO* exposure,
                                           VekERawInfo* raw) {
  VekZBuffer<_VEKTIFFEXIFCANON_WB_PARAM_CR2> table;
  if (!note || !raw || note->GetWBParam(&table) != 0) return -1;
  const uint32_t id = m_CameraInfo.value[0];
  const int32_t last = table.GetCount() - 1;
  const int32_t iso = note->GetExifISOSpeedRatings();
  // Has to be set before the first CalcCR2WBParam call below, which doubles the gain when it is
  // on.
  m_bHighlightPriority = note->IsHighlightPriority() ? 1 : 0;
  // Null when the lookup gives no entry inside the table for this camera; callers then skip the
  // setting.
  const auto entryOf = [&](int16_t setting) -> const _VEKTIFFEXIFCANON_WB_PARAM_CR2* {
    const int32_t i = VekZTiffExifCanon::CnvWBIndex(setting, id);
    return i >= 0 && i <= last ? &table[i] : nullptr;
  };
  struct PresetRow {
    int16_t setting;
    int32_t preset;
    bool temperature;
    double deviation;
  };
  static const PresetRow kRows[] = {{0, 8, false, 0.0},  {1, 0, true, 0.003}, {8, 2, true, -10.0}, {2, 1, true, -10.0},
                                    {3, 6, true, 0.0},   {4, 4, false, 0.0},  {5, 7, false, 0.0}};
  double gain = 1.0, red = 1.0, blue = 1.0;
  double refRed = 1.0, refBlue = 1.0;
  // Captures by reference, so it uses the refRed and refBlue in force at the call. They are still
  // 1.0 for a full raw, while the small raw branch sets them first.
  const auto presets = [&](bool skipFurther) {
    for (const PresetRow& row : kRows) {
      if (skipFurther && row.preset == 8) continue;
      const _VEKTIFFEXIFCANON_WB_PARAM_CR2* e = entryOf(row.setting);
      if (!e) continue;
      CalcCR2WBParam(e, &gain, &red, &blue, iso);
      CRWSetPreset(raw, row.preset, gain, red / refRed, blue / refBlue);
      if (row.temperature) {
        // Value 4 of the entry replaces the default temperature from OpenInternal; rows without
        // the flag leave temperature and deviation alone.
        raw->m_WBPreset[row.preset].m_WB.m_ColorTemp = e->value[4];
        raw->m_WBPreset[row.preset].m_WB.m_ColorDeviation = row.deviation;
      }
    }
  };
  if (!m_bsRAW) {
    const _VEKTIFFEXIFCANON_WB_PARAM_CR2* shot = nullptr;
    // For these cameras entry 0 is the shot itself, so the white-balance setting is not consulted.
    // The others look the setting up and fall back to entry 0 when it has no index.
    if (id == 0x80000169u || id == 0x80000190u || id == 0x80000213u || id == 0x80000232u || id == 0x80000234u ||
        id == 0x80000236u) {
      shot = last >= 0 ? &table[0] : nullptr;
    } else {
      int32_t i = VekZTiffExifCanon::CnvWBIndex(WBSettingOf(exposure), id);
      if (i == -1) i = 0;
      shot = i >= 0 && i <= last ? &table[i] : nullptr;
    }
    if (shot) {
      CalcCR2WBParam(shot, &gain, &red, &blue, iso);
      CRWSetAsShot(raw, gain, red, blue);
    }
    presets(false);
    // Black level by camera: 256 or 1024 for the ids named here, 128 for the rest, the same for
    // all four colours.
    uint16_t level = 128;
    if (id == 0x80000189u || id == 0x80000236u) level = 256;
    if (id == 0x80000169u || id == 0x80000190u) level = 1024;
    CRWSetLevels(raw, level, level, level, level);
  } else {
    // With an empty table OpenInternal falls back to neutral factors and black levels of 128.
    if (last < 0) return -1;
    double shotGain = 1.0, shotRed = 1.0, shotBlue = 1.0;
    CalcCR2WBParam(&table[0], &shotGain, &shotRed, &shotBlue, 100);
    // Small raw factors are given relative to the entry for setting 0, scaled by two constants. A
    // shot with that entry's own ratios comes out at red 1.0465 and blue 0.9329, whatever the
    // ratios are. Without such an entry the references stay 1.0 and the factors pass through as
    // read.
    if (const _VEKTIFFEXIFCANON_WB_PARAM_CR2* day = entryOf(0)) {
      double g = 1.0, r = 1.0, b = 1.0;
      CalcCR2WBParam(day, &g, &r, &b, iso);
      refRed = r / 1.04650402932232;
      refBlue = b / 0.932878593939227;
    }
    CRWSetAsShot(raw, shotGain, shotRed / refRed, shotBlue / refBlue);
    raw->m_AsShotWB.m_ColorTemp = table[0].value[4];
    raw->m_AsShotWB.m_ColorDeviation = -10.0;
    CRWSetLevels(raw, 0, 0, 0, 0);
    // Comes after the references are set. Preset 8, whose entry for setting 0 is the reference, is
    // skipped and keeps what it had.
    presets(true);
  }
  return 0;
}

int16_t VekEISInputBayerCRW::GetColorMatrix(const VekZTiffExifCanon* note, VekERawInfo* raw) {
  VekZBuffer<_VEKTIFFEXIFCANON_COLOR_MATRIX_PARAM> list;
  // Record 4 is the highest one read, hence the minimum of five. On -1 nothing is written, and
  // OpenInternal then leaves matrix 0 without the identity.
  if (!note || !raw || note->GetColorMatrix(&list) != 0 || list.GetCount() < 5) return -1;
  CRWMatrixInto(list[2].value, 9, &raw->m_CM[7]);
  CRWMatrixInto(list[4].value, 9, &raw->m_CM[8]);
  return 0;
}

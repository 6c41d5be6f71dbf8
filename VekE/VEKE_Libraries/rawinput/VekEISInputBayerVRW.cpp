/*
 * Opens a VRW raw file through the maker's Exif class, gathers its geometry, colour data and
 * picture settings into the image's raw record, and delivers 12-bit samples line by line.
 * OpenInternal comes first: it sets the frame size, strip layout, compression and row buffer from
 * which GetLineInternal works. In the two row forms a line's place in the file is computed, so
 * lines can be read in any order. A compressed frame needs OpenSequentialRead, which makes a
 * lossless decoder, and then lines in rising order, with m_NextRow holding the decoder's position.
 * CloseSequentialRead gives the decoder up again.
 */
#include "VekEISInputBayerVRW.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "VekBHJLossless.h"
#include "VekBHJpegTypes.h"
#include "VekBRawReadParam.h"
#include "VekEImageInfo.h"
#include "VekEInputHostServices.h"
#include "VekERawInfo.h"
#include "VekERawInputChecks.h"
#include "VekEVRWCameraDefaults.h"
#include "VekEVRWRawData.h"
#include "VekZStorage.h"
#include "VekZString.h"

namespace {

using VRWVelmor = VekZTiffExifVelmor;

// The maker note of the image information, when it is the maker's class.
const VRWVelmor* VRWMakerNoteOf(const VekEImageInfo* info) {
  if (!info) return nullptr;
  const VekZTiffExif* exif = info->GetConstTiffExif();
  if (!exif || exif->GetObjectType() != VekZTiffExif::OBJTYPE_VELMOR) return nullptr;
  // The downcast relies on the object type tested just above; a null or foreign Exif object has
  // already left as nullptr.
  return static_cast<const VRWVelmor*>(exif);
}

// Camera level 0..6 as a selection step (3 normal, 0 lowest, 6 highest); -1 for others.
int32_t VRWStepOfLevel(int32_t level) {
  // The maker's levels do not rise in order, so a table maps them: level 5 is the lowest step 0,
  // level 0 is step 1, level 3 is step 2, and level 2 is step 5.
  static const int32_t kSteps[7] = {1, 3, 5, 2, 4, 0, 6};
  return (level >= 0 && level <= 6) ? kSteps[level] : -1;
}

// The compression table as the maker note stores it (53 bytes, big-endian).
void VRWTableBytes(const VRWVelmor::_VRW_RAW_COMPTABLE& t, uint8_t out[53]) {
  // Writes the high byte first whatever the host's byte order. The fields follow without gaps:
  // three words at 0, four at 6, thirteen codes from 14 to 39, then thirteen length bytes from 40
  // to 52.
  auto put = [&](int at, uint16_t v) {
    out[at] = static_cast<uint8_t>(v >> 8);
    out[at + 1] = static_cast<uint8_t>(v);
  };
  put(0, t.version);
  put(2, t.initialValue);
  put(4, t.reserved1);
  for (int i = 0; i < 4; ++i) put(6 + 2 * i, t.reserved4[i]);
  for (int i = 0; i < 13; ++i) put(14 + 2 * i, t.code[i]);
  std::memcpy(out + 40, t.length, 13);
}

}  // namespace

VekEISInputBayerVRW::VekEISInputBayerVRW() {
  const VRWVelmor prototype;
  SetTiffExif(&prototype);
}

VekEISInputBayerVRW::~VekEISInputBayerVRW() {
  // Covers an input destroyed while a sequential read is still open. The ownership flag decides,
  // so a decoder that is not owned is left alone.
  if (m_bOwnLossLess) delete m_pLossLess;
  m_pLossLess = nullptr;
}

VekZRect VekEISInputBayerVRW::GetImageValidRect() const { return m_ValidRect; }

VekZBV2TypeDefine::_COLORADDRESS VekEISInputBayerVRW::GetColorAddress() const {
  return static_cast<VekZBV2TypeDefine::_COLORADDRESS>(m_ColorAddress);
}

// Rows of the row forms lie at computable offsets, so part of a frame costs only its own bytes. A
// compressed frame has to be decoded from its first row down.
bool VekEISInputBayerVRW::CanFastResponsePartialGet() const { return VekEVRWRawData::IsRowForm(m_Compression); }

bool VekEISInputBayerVRW::IsOverheadPartialGet() const { return !CanFastResponsePartialGet(); }

VekEImageServerInput* VekEISInputBayerVRW::NewMySelf() const { return new (std::nothrow) VekEISInputBayerVRW(); }

VekEISInputBayerVRW* VekEISInputBayerVRW::Cast(VekEImageServer* server) {
  return server && server->GetObjectType() == OT_INPUT_BAYER_VRW ? static_cast<VekEISInputBayerVRW*>(server) : nullptr;
}

const VekEISInputBayerVRW* VekEISInputBayerVRW::Cast(const VekEImageServer* server) {
  return server && server->GetObjectType() == OT_INPUT_BAYER_VRW ? static_cast<const VekEISInputBayerVRW*>(server)
                                                                  : nullptr;
}

bool VekEISInputBayerVRW::IsTargetModel(VRWVelmor::_VRW_KB_MODEL_NUMBER model) { return VRWVelmor::IsTargetModel(model); }

bool VekEISInputBayerVRW::IsTargetModelAfterZB513(VRWVelmor::_VRW_KB_MODEL_NUMBER model) {
  return VRWVelmor::IsTargetModelAfterZB513(model);
}

// ---- white balance ----

int16_t VekEISInputBayerVRW::SetWBPresetVRW2RawInfo(VekERawInfo* info, const VRWVelmor* mn) {
  if (!info || !mn) return -1;
  VRWVelmor::_VRW_KB_MODEL_NUMBER model = VRWVelmor::VRW_KB_NONE;
  mn->GetKBModelNumber(&model);
  // Debug mode lets bodies outside the target list through; otherwise such a body leaves the
  // record untouched.
  if (!VekEInputHostServices::IsDebugMode() && !IsTargetModel(model)) return -1;

  double r = 1.0, b = 1.0, g = 1.0;
  mn->GetWhiteBalance(&r, &b, &g);
  info->m_AsShotWB.m_bValid = 1;
  info->m_AsShotWB.m_GainR = r;
  info->m_AsShotWB.m_GainB = b;

  using Old = int16_t (VRWVelmor::*)(double*, double*, double*) const;
  using Preset = int16_t (VRWVelmor::*)(double*, double*, double*, double*, double*) const;
  // Pairs two getters for one light source: the old one gives gains alone, the preset one also
  // gives colour temperature and deviation. A row's index is also the index into m_WBPreset, so
  // the order of the table must not change.
  struct Row {
    Old old;
    Preset preset;
  };
  // Entries 0..7: daylight, cloudy, shade, daylight, white and day-white fluorescent,
  // tungsten, flash.
  static const Row kRows[8] = {
      {&VRWVelmor::GetWhiteBalanceFine, &VRWVelmor::GetWBPresetFine},
      {&VRWVelmor::GetWhiteBalanceCloudy, &VRWVelmor::GetWBPresetCloudy},
      {&VRWVelmor::GetWhiteBalanceShady, &VRWVelmor::GetWBPresetShady},
      {&VRWVelmor::GetWhiteBalanceFLDaylight, &VRWVelmor::GetWBPresetFLDaylight},
      {&VRWVelmor::GetWhiteBalanceFLWhite, &VRWVelmor::GetWBPresetFLWhite},
      {&VRWVelmor::GetWhiteBalanceFLDaytimeWhite, &VRWVelmor::GetWBPresetFLDaytimeWhite},
      {&VRWVelmor::GetWhiteBalanceTungsten, &VRWVelmor::GetWBPresetTungsten},
      {&VRWVelmor::GetWhiteBalanceFlash, &VRWVelmor::GetWBPresetFlash},
  };
  // This body takes its eight pairs of gains from the old getters, which carry no temperature.
  // Fixed temperatures and deviations are then added for entries 0, 1, 2 and 6; the other four
  // keep what the record held in those two fields.
  if (model == VRWVelmor::VRW_KB_ZB513) {
    struct Fixed {
      int32_t entry;
      double kelvin;
      double deviation;
    };
    static const Fixed kFixed[4] = {{0, 5295, -0.0023}, {1, 6188, -0.0034}, {2, 7593, -0.0040}, {6, 2785, 0.0047}};
    for (int32_t i = 0; i < 8; ++i) {
      VekERawInfoWB& wb = info->m_WBPreset[i].m_WB;
      (mn->*kRows[i].old)(&r, &b, &g);
      wb.m_bValid = 1;
      wb.m_GainR = r;
      wb.m_GainB = b;
    }
    for (const Fixed& f : kFixed) {
      info->m_WBPreset[f.entry].m_WB.m_ColorTemp = f.kelvin;
      info->m_WBPreset[f.entry].m_WB.m_ColorDeviation = f.deviation;
    }
    return 0;
  }

  const VekZString software = mn->GetSoftware(0);
  // The padding spaces are part of the text compared, so they must stay exactly as they are.
  static const char kFixedFirmware[] = "Z28R QM     Ver 1.00   ";
  if (software == VekZString(kFixedFirmware)) {
    double aR = 1.0, aB = 1.0, aG = 1.0;
    mn->GetWBAnalog(&aR, &aB, &aG);
    struct Fixed {
      int32_t entry;
      double red, blue, kelvin, deviation;
    };
    static const Fixed kFixed[4] = {{0, 2.481617188, 1.619254818, 5705, 0.0043},
                                    {1, 2.618106927, 1.501531484, 6500, 0.0037},
                                    {2, 2.878675938, 1.245098706, 8000, 0.0026},
                                    {6, 1.4820316, 3.238511224, 3357, 0.0050}};
    for (const Fixed& f : kFixed) {
      VekERawInfoWB& wb = info->m_WBPreset[f.entry].m_WB;
      wb.m_bValid = 1;
      // The fixed gains are totals, from which the analogue gain the camera applied is divided
      // out. With aR = 2.0, entry 0 gets a red gain of 2.481617188 / 2.0 = 1.240808594. Entries 3,
      // 4, 5 and 7 are not written on this route.
      wb.m_GainR = f.red / aR;
      wb.m_GainB = f.blue / aB;
      wb.m_ColorTemp = f.kelvin;
      wb.m_ColorDeviation = f.deviation;
    }
    return 0;
  }
  for (int32_t i = 0; i < 8; ++i) {
    double kelvin = 0.0, deviation = 0.0;
    // A non-zero status means that this preset is not taken: its entry stays as the record had it,
    // and the loop goes on with the next light source.
    if ((mn->*kRows[i].preset)(&r, &b, &g, &kelvin, &deviation) != 0) continue;
    VekERawInfoWB& wb = info->m_WBPreset[i].m_WB;
    wb.m_bValid = 1;
    wb.m_GainR = r;
    wb.m_GainB = b;
    wb.m_ColorTemp = kelvin;
    wb.m_ColorDeviation = deviation;
  }
  return 0;
}

// ---- camera defaults ----

int16_t VekEISInputBayerVRW::ModifyIndiviaulParamInternal(VekBRawReadParam* param, VekEImageInfo* info,
                                                          const VRWVelmor* makerNote, const VekZWBCalc* calc) {
  return VekEVRWCameraDefaults::Apply(param, info, makerNote, calc);
}

int16_t VekEISInputBayerVRW::ModifyIndivisualParam(VekBRawReadParam* param) {
  // The method answers 0 on every route, so the status of applying the defaults does not reach the
  // caller. m_WBCalc is filled by OpenInternal, which therefore has to run before the defaults can
  // use the file's values.
  if (m_bDSMode || !param) return 0;
  VekEImageInfo* info = GetImageInfoPtr();
  const VRWVelmor* mn = VRWMakerNoteOf(info);
  if (mn) ModifyIndiviaulParamInternal(param, info, mn, &m_WBCalc);
  return 0;
}

// ---- open ----

int16_t VekEISInputBayerVRW::OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format,
                                          _VEKZRECT* imageRect, _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum,
                                          VekEImageInfo* info) {
  // The base gets no rectangle to fill, because the frame size is taken from the maker note
  // further down.
  int16_t st = VekEISInputBayerBase::OpenInternal(storage, requested, format, nullptr, minimum, maximum, info);
  if (st != 0) return st;
  // Without image information the open ends here with success but no strip layout; on a new input
  // m_RowsPerStrip is then still 0 and GetLineInternal answers -1.
  if (!info) return 0;
  const int32_t req = static_cast<int32_t>(requested);
  if (req != -2 && req != 16 && req != 17) return -1;
  const VRWVelmor* mn = VRWMakerNoteOf(info);
  if (!mn) return -1;

  const int32_t w = mn->GetImageWidth(0);
  const int32_t h = mn->GetImageLength(0);
  if (w <= 0 || h <= 0) return -1;
  const VekZRect image(0, 0, w, h);
  if (imageRect) *imageRect = image;
  m_FrameWidth = w;
  m_FrameHeight = h;

  uint16_t left, top, vw, vh;
  if (mn->GetRawValidImageTopLeft(&left, &top) != 0 || mn->GetRawValidImageXYSize(&vw, &vh) != 0) return -1;
  // Right and bottom are exclusive. The sums are made in 32 bits, since two 16-bit values can pass
  // 65535: 60000 + 10000 gives 70000.
  VekZRect valid(left, top, int32_t{left} + vw, int32_t{top} + vh);
  const auto inside = [&](int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < w && y < h; };
  // The exclusive corner is moved back by one to test the last sample itself. With w = 4000, left
  // = 10 and vw = 4000, the last column would be 4009, so the right edge is cut to 4000 and 3990
  // columns remain.
  if (!inside(valid.left, valid.top) || !inside(valid.right - 1, valid.bottom - 1)) {
    valid = VekZRect(std::max(valid.left, 0), std::max(valid.top, 0), std::min(valid.right, w), std::min(valid.bottom, h));
    if (valid.right <= valid.left || valid.bottom <= valid.top) valid = VekZRect();
  }
  m_ValidRect = valid;

  VRWVelmor::_VRW_KB_MODEL_NUMBER model = VRWVelmor::VRW_KB_NONE;
  mn->GetKBModelNumber(&model);
  if (model == VRWVelmor::VRW_KB_ZB617) {
    const _VEKZRECT active = {0, 0, 3896, 2616};
    SetImageActiveRect(&active);
  }

  VekERawInfo raw;
  // Starting from the existing record keeps every field that the steps below do not set.
  if (const VekERawInfo* existing = info->GetRawInfo()) raw = *existing;
  if (!VekEInputHostServices::IsDebugMode() && !IsTargetModel(model)) return -1;

  VekZPixelDefects defects;
  // A failing getter leaves the defects of the existing record in place, whereas a list read with
  // no entries clears the valid flag. The line table is made just for a list that has entries.
  if (mn->Get_PixelDefects(&defects) == 0) {
    raw.m_Defects = defects;
    if (raw.m_Defects.GetCount() > 0) {
      raw.m_Defects.MakeUpLineTbl();
      raw.m_bDefectsValid = 1;
    } else {
      raw.m_bDefectsValid = 0;
    }
  }
  raw.m_bTMCValid = 1;
  raw.m_TMCValue1 = 0;
  raw.m_TMCValue2 = 0;
  raw.m_bDevelopGainValid = 1;
  raw.m_DevelopGain = mn->GetDevelopGain();

  // In DS mode this body gets its as-shot gains alone and the presets stay as they were. Every
  // other case goes through the preset function, whose refusal ends the open.
  if (m_bDSMode && model == VRWVelmor::VRW_KB_ZB617) {
    double r = 1.0, b = 1.0, g = 1.0;
    mn->GetWhiteBalance(&r, &b, &g);
    raw.m_AsShotWB.m_bValid = 1;
    raw.m_AsShotWB.m_GainR = r;
    raw.m_AsShotWB.m_GainB = b;
  } else if (SetWBPresetVRW2RawInfo(&raw, mn) != 0) {
    return -1;
  }

  uint16_t ob[4];
  mn->GetOBCorrect(ob);
  // Copies eight bytes, four 16-bit levels, so m_BlackLevel has to keep 16-bit elements.
  std::memcpy(raw.m_BlackLevel, ob, sizeof ob);
  raw.m_bBlackLevelValid = 1;

  const int32_t cs = mn->GetColorSpaceUserSelect();
  if (cs == 0 || cs == 1) {
    raw.m_bDevelopColorSpaceValid = 1;
    raw.m_DevelopColorSpace = cs;
  }
  VekZMatrix3 m1, m2;
  mn->GetColorMatrix(&m1, &m2);
  // Stores a matrix row by row: m(1, 2) lands in m_Matrix[3 * 1 + 2], which is element 5.
  auto fill = [](VekERawInfoCM* cm, const VekZMatrix3& m) {
    cm->m_bValid = 1;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) cm->m_Matrix[3 * r + c] = m(r, c);
  };
  // Both camera matrices are kept, in slots 7 and 8, and the one for the user's colour space is
  // repeated in slot 0. With a colour space other than 0 or 1, slot 0 keeps its former content.
  fill(&raw.m_CM[7], m1);
  fill(&raw.m_CM[8], m2);
  if (cs == 0) fill(&raw.m_CM[0], m1);
  if (cs == 1) fill(&raw.m_CM[0], m2);

  std::vector<uint8_t> tone(4096);
  if (mn->GetToneTbl(tone.data()) == 0) {
    raw.m_ToneCurve.SetByteTable(tone.data(), 4096);
    // A curve needs at least two points. With fewer it is emptied and marked invalid, so that no
    // leftover of an existing record is used.
    if (raw.m_ToneCurve.GetCount() > 1) {
      raw.m_bToneCurveValid = 1;
    } else {
      raw.m_ToneCurve.SetPoint(nullptr, 0, 0);
      raw.m_bToneCurveValid = 0;
    }
  }

  VRWVelmor::_VRW_SATURATION saturation;
  VRWVelmor::_VRW_SHARPNESS sharpness;
  VRWVelmor::_VRW_CONTRAST contrast;
  mn->GetSaturation(&saturation);
  mn->GetSharpness(&sharpness);
  mn->GetContrast(&contrast);
  // 0xFFFF stands for the normal step 3 here. Any other value outside 0..6 gives -1, and the
  // record's saturation stays unchanged; sharpness and contrast follow the same rule without the
  // special value.
  const int32_t satStep = saturation == 0xFFFF ? 3 : VRWStepOfLevel(saturation);
  if (satStep >= 0) {
    raw.m_bSaturationStepValid = 1;
    raw.m_SaturationStep = satStep;
  }
  if (VRWStepOfLevel(sharpness) >= 0) {
    raw.m_bSharpnessStepValid = 1;
    raw.m_SharpnessStep = VRWStepOfLevel(sharpness);
  }
  if (VRWStepOfLevel(contrast) >= 0) {
    raw.m_bContrastStepValid = 1;
    raw.m_ContrastStep = VRWStepOfLevel(contrast);
  }

  mn->GetWBCalc(&m_WBCalc);
  // The record is built in a local copy and handed over in one go, so the earlier returns with -1
  // do not leave a half-filled record in the image information.
  st = info->SetRawInfo(&raw);
  if (st != 0) return st;

  const int32_t color = mn->GetExifCFATopLeftColor();
  if (color < 0 || color > 3) return 0;  // unknown colours: no strip layout
  m_ColorAddress = color;

  st = mn->GetStripOffsets(&m_StripOffsets, 0);
  if (st != 0) return st;
  m_RowsPerStrip = mn->GetRowsPerStrip(0);
  if (m_RowsPerStrip <= 0 || mn->GetBitsPerSample(0) != 12 || mn->GetSamplesPerPixel(0) != 1) {
    // GetLineInternal takes 0 rows per strip as the sign that there is no layout. Resetting it
    // keeps a refused open from serving lines and from dividing by an unusable value.
    m_RowsPerStrip = 0;
    return -1;
  }
  m_Compression = mn->GetCompression(0);
  // What follows is needed by the lossless decoder alone: the code table, which OpenSequentialRead
  // later turns into bytes, and even frame dimensions.
  if (!VekEVRWRawData::IsRowForm(m_Compression)) {
    if (mn->GetRAWCompTable(&m_CompTable) != 0) return -1;
    // The predictor rebuilds pairs of rows and columns.
    if ((w & 1) || (h & 1)) return -1;
    st = mn->GetStripByteCounts(&m_StripByteCounts, 0);
    if (st != 0) return st;
  }
  // Twelve bits a sample make one and a half bytes, and the added 7 leaves a little room: w = 4000
  // needs 6000 bytes and gets 12007 / 2 = 6003. The product is made in 64 bits because 3 * w can
  // pass the 32-bit range.
  const int64_t rowBytes = (3 * int64_t{w} + 7) / 2;
  if (rowBytes > 0x7FFFFFFF || !m_RowBuffer.Alloc(static_cast<int32_t>(rowBytes))) {
    // A missing row buffer is fatal for the row forms only; the decoder writes compressed rows
    // straight into the caller's memory.
    if (VekEVRWRawData::IsRowForm(m_Compression)) return -1;
  }
  return 0;
}

int16_t VekEISInputBayerVRW::CloseInternal() {
  m_RowBuffer.Alloc(0);
  return 0;
}

// ---- lines ----

int16_t VekEISInputBayerVRW::GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT, const VekZRect& imageRect,
                                             const VekZRect& seqRect, const _VEKZPIXEL64&, const _VEKZPIXEL64&,
                                             int32_t line) {
  if (!dst) return 0;
  // Without a strip layout (an open that ended at the colour step) there are no rows.
  if (m_RowsPerStrip <= 0 || line < 0) return -1;
  const int32_t s = line / m_RowsPerStrip;
  const int32_t r = line % m_RowsPerStrip;
  if (s >= m_StripOffsets.GetCount()) return -1;
  auto* out = static_cast<uint16_t*>(dst);
  const int64_t x0 = int64_t{seqRect.left} - imageRect.left;
  const int64_t count = seqRect.Width();
  if (x0 < 0 || count <= 0 || x0 + count > m_FrameWidth) return -1;

  if (m_Compression == VekEVRWRawData::kCompressionNone) {
    // Two bytes a sample: with the strip at 1000, a width of 100, r = 2 and x0 = 5, the run starts
    // at 1000 + 205 * 2 = 1410. The seek takes a 32-bit position, so the sum is made in 64 bits
    // and checked first.
    const int64_t at = int64_t{m_StripOffsets[s]} + (int64_t{r} * m_FrameWidth + x0) * 2;
    if (at > 0x7FFFFFFF) return -1;
    int16_t st = VekZStorageTools::SeekStorage(storage, static_cast<int32_t>(at), STORAGE_FROM_BEGIN);
    if (st == 0) st = VekZStorageTools::ReadStorage(storage, out, static_cast<int32_t>(2 * count));
    if (st != 0) return st;
    VekEVRWRawData::WordsToHostOrder(out, count, m_bWordLanes);
    return 0;
  }
  if (m_Compression == VekEVRWRawData::kCompressionPacked) {
    if (!m_RowBuffer.GetPtr()) return -1;
    const int64_t at = int64_t{m_StripOffsets[s]} + r * VekEVRWRawData::PackedRowBytes(m_FrameWidth) +
                       VekEVRWRawData::PackedRunOffset(x0);
    const int64_t n = VekEVRWRawData::PackedRunBytes(x0, count);
    // The run must fit the buffer sized at open, or the read would write past its end.
    if (at > 0x7FFFFFFF || n > m_RowBuffer.GetCount()) return -1;
    int16_t st = VekZStorageTools::SeekStorage(storage, static_cast<int32_t>(at), STORAGE_FROM_BEGIN);
    if (st == 0) st = VekZStorageTools::ReadStorage(storage, m_RowBuffer.GetPtr(), static_cast<int32_t>(n));
    if (st != 0) return st;
    // Two 12-bit samples share three bytes, so a run from an odd column begins in the middle of a
    // pair; the flag tells the unpacker to start with the second sample.
    VekEVRWRawData::UnpackPacked12(m_RowBuffer.GetPtr(), (x0 & 1) != 0, out, static_cast<int32_t>(count));
    return 0;
  }
  // Compressed lines need the decoder that OpenSequentialRead makes; without it there is nothing
  // to read from.
  if (!m_pLossLess) return -3;
  // The decoder throws where the data ends before the frame does: this read has failed, and
  // the decoder, in the middle of a code, is given up (later lines answer -3).
  try {
    // Decodes the rows in between without storing them. With m_NextRow = 3 and line = 7, rows 3 to
    // 6 are dropped, row 7 is delivered, and m_NextRow ends at 8.
    while (m_NextRow < line) {
      if (!m_pLossLess->ReadLine(nullptr, 0, -1)) return -1;
      ++m_NextRow;
    }
    // The decoder cannot go back. To read an earlier row, or the same one again, the sequential
    // read has to be closed and opened anew.
    if (line < m_NextRow) return -1;
    if (!m_pLossLess->ReadLine(out, static_cast<int32_t>(x0), static_cast<int32_t>(count))) return -2;
  } catch (const VekBHError&) {
    if (m_bOwnLossLess) delete m_pLossLess;
    m_pLossLess = nullptr;
    m_bOwnLossLess = false;
    return -2;
  }
  ++m_NextRow;
  return 0;
}

// ---- sequential reading ----

int16_t VekEISInputBayerVRW::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  int16_t st = VekEISInputBayerBase::OpenSequentialRead(rect, progress);
  // The row forms need nothing beyond the base's sequential read.
  if (st != 0 || VekEVRWRawData::IsRowForm(m_Compression)) return st;
  // A second open leaves the running decoder alone, closes the base's read that was just opened,
  // and does not set the sticky failure flag.
  if (m_pLossLess) {
    VekEISInputBayerBase::CloseSequentialRead();
    return -5;
  }
  if (m_bSeqFailed) {
    VekEISInputBayerBase::CloseSequentialRead();
    return -4;
  }
  // Every failure from here on must undo the base's open, or the base would stay in a sequential
  // read the caller believes refused. The flag it sets is not cleared by CloseSequentialRead.
  auto fail = [&](int16_t status) {
    m_bSeqFailed = true;
    VekEISInputBayerBase::CloseSequentialRead();
    return status;
  };
  // The decoder reads the whole frame as one stream from a single offset, which needs exactly one
  // strip.
  if (m_StripOffsets.GetCount() != 1) return fail(-3);
  VekZStorage* storage = GetInputStoragePtr();
  // The offset is unsigned and the seek takes a signed position. Clamping keeps a large offset
  // from turning negative in the cast.
  if (!storage || VekZStorageTools::SeekStorage(storage, static_cast<int32_t>(std::min<uint32_t>(m_StripOffsets[0], 0x7FFFFFFF)),
                                                STORAGE_FROM_BEGIN) != 0) {
    return fail(-1);
  }
  auto* decoder = new (std::nothrow) VekBHJLossLessDecoder();
  if (!decoder) return fail(-2);
  uint8_t table[53];
  VRWTableBytes(m_CompTable, table);
  bool opened = false;
  // The decoder may throw on bad data. That is turned into a plain refusal, so the decoder, not
  // yet held by the input, is still deleted below.
  try {
    opened = decoder->Open4Velmor(storage, VekZSize{m_FrameWidth, m_FrameHeight}, table, 53);
  } catch (...) {
    opened = false;
  }
  if (!opened) {
    delete decoder;
    return fail(-1);
  }
  m_pLossLess = decoder;
  m_bOwnLossLess = true;
  // A new decoder stands at the first row, so the counter has to restart with it.
  m_NextRow = 0;
  return 0;
}

int16_t VekEISInputBayerVRW::CloseSequentialRead() {
  if (m_bOwnLossLess) delete m_pLossLess;
  m_pLossLess = nullptr;
  m_bOwnLossLess = false;
  return VekEISInputBayerBase::CloseSequentialRead();
}

// ---- embedded images ----

int16_t VekEISInputBayerVRW::GetExtractedSubImage(VekZBuffer<unsigned char>* data, _SUBIMAGE_KIND kind) {
  VekZStorage* storage = GetInputStoragePtr();
  const VRWVelmor* mn = VRWMakerNoteOf(GetImageInfoPtr());
  if (!data || !storage || !mn) return -1;
  const int32_t bits = static_cast<int32_t>(kind);
  int32_t offset = -1, size = -1;
  // 513 and 514 are the TIFF tags for the offset and the length of a JPEG. An offset that is not
  // found stays -1, which lets the next kind bit be tried.
  auto jpegOf = [&](int32_t ifd) {
    int32_t o = -1, n = -1;
    if (mn->SearchSingleValue(&o, ifd, 513) != 0) o = -1;
    if (mn->SearchSingleValue(&n, ifd, 514) != 0) n = -1;
    offset = o;
    size = n;
  };
  bool found = false;
  if (bits & 0x1000) {
    jpegOf(2);
    found = offset >= 0;
  }
  if (!found && (bits & 0x100)) {
    offset = mn->GetScreennailJPEGOffset();
    size = mn->GetScreennailJPEGCodeSize();
    found = offset >= 0;
  }
  if (!found && (bits & 0x1)) {
    jpegOf(1);
    found = offset >= 0;
  }
  if (!found || offset <= 0 || size <= 0) return -1;
  // Nothing is allocated for bytes the storage does not hold.
  if (int64_t{offset} + size > storage->GetLength()) return -1;
  if (!data->Alloc(size)) return -1;
  if (VekZStorageTools::SeekStorage(storage, offset, STORAGE_FROM_BEGIN) == -1) return -1;
  return VekZStorageTools::ReadStorage(storage, data->GetPtr(), size);
}

// ---- format checker ----

VekZFileFormatChecker* VekEISInputBayerVRW::FukkatsuNewInstanceSelf() {
  VekEISInputBayerVRW* input = new (std::nothrow) VekEISInputBayerVRW();
  return input;
}

VekZString VekEISInputBayerVRW::FukkatsuGetFileExtSelf() const { return VekZString("VRW"); }

// This count and the 512 passed on in FukkatsuPreCheckSelf must stay equal, since that check reads
// as many bytes as are announced here.
int32_t VekEISInputBayerVRW::FukkatsuGetPreCheckBytesSelf() const { return 512; }

uint8_t VekEISInputBayerVRW::FukkatsuPreCheckSelf(const unsigned char* bytes) {
  return vekerawinput::PreCheckFirstBytes(bytes, 512, &VRWVelmor::PreCheckVRW);
}

uint8_t VekEISInputBayerVRW::FukkatsuCheckSelf(VekZStorage& storage, uint64_t& value) {
  return vekerawinput::CheckWholeFile<VRWVelmor>(storage, value, &VRWVelmor::IsValidVRW);
}

// Fuzzes the camera maker's reader and validity check, every getter of its maker note, the
// library's own maker note and the object built from a DNG container, on one input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "VekZTiffExifDNG.h"
#include "VekZPixelDefects.h"
#include "VekZStorageMemory.h"
#include "VekZString.h"
#include "VekZTiffExifVEK.h"
#include "VekZTiffExifVelmor.h"
#include "VekZWBCalc.h"

namespace {

// Puts the same bytes through three separate passes: the validity check followed by the getters
// and a maker note write, the library's own reader, and a DNG read whose result is converted and
// sent through the getters again. Nothing is compared; a pass counts as good when it comes back
// without a crash or a sanitizer report. Return codes are looked at just where a later call uses
// the output. The passes share no container and no storage object, so state left by one does not
// reach the next.
void VrwFuzzGetters(const VekZTiffExifVelmor& v) {
  using V = VekZTiffExifVelmor;
  // Scratch targets shared by unrelated getters: a later call overwrites what an earlier one left,
  // and the values are not used afterwards.
  double r, b, g, k, t;
  uint32_t u32;
  uint16_t u16a, u16b, four[4];
  int16_t s16a, s16b;
  int32_t i32;
  V::_VRW_KB_MODEL_NUMBER body;
  v.GetKBModelNumber(&body);
  v.GetKBModelNumberReal(&u32);
  V::_VRW_MAKERNOTE_VER ver;
  v.GetMakerNoteVersion(&ver);
  v.GetColorSpaceUserSelect();
  v.JudgeColorSpace();
  v.GetWhiteBalance(&r, &b, &g);
  v.GetWBAnalog(&r, &b, &g);
  v.GetWBPresetFine(&r, &b, &g, &k, &t);
  v.GetWBPresetShady(&r, &b, &g, &k, &t);
  v.GetWBPresetCloudy(&r, &b, &g, &k, &t);
  v.GetWBPresetTungsten(&r, &b, &g, &k, &t);
  v.GetWBPresetFLDaylight(&r, &b, &g, &k, &t);
  v.GetWBPresetFLDaytimeWhite(&r, &b, &g, &k, &t);
  v.GetWBPresetFLWhite(&r, &b, &g, &k, &t);
  v.GetWBPresetFlash(&r, &b, &g, &k, &t);
  v.GetSettingColorTemp(&u16a);
  v.GetWBShift(&r);
  v.GetCCShift(&r);
  V::_VRW_WB_ADJUSTMENT adjustment;
  VekZBuffer<uint8_t> bytes;
  v.GetWBAdjustment(&adjustment, &bytes);
  V::_VRW_COLORTEMP_GAINTABLE table;
  v.GetColortempGainTable(&table);
  VekZWBCalc calc;
  v.GetWBCalc(&calc);
  VekZMatrix3 m, m2;
  v.GetColorMatrix(&m, &m2);
  v.GetColorMatrixUserSelect(&m);
  VekZBuffer<VekZMatrix3> list;
  if (v.GetColorMatrixList(&u32, list) == 0) {
    VekZBuffer<V::_VRW_MODEPRM_SET> modes;
    // The look-up needs the mode list and the matrix list together, so it runs inside both
    // successes; the count keeps modes[0] from reading an empty buffer.
    if (v.GetModeParam(&modes) == 0 && modes.GetCount() > 0)
      V::GetMatOfModePrmNo(modes, modes[0].modeNo, list, &m, &i32);
  }
  v.GetS2AdobeFactor(&m);
  v.GetCCD2SFactor(&m);
  VekZBuffer<_VEKZVECTOR3> first, second;
  for (int32_t i = 0; i < 3; ++i) v.GetFineColorControl(i, &first, &second);
  v.GetRawValidImageTopLeft(&u16a, &u16b);
  v.GetRawValidImageXYSize(&u16a, &u16b);
  v.GetSensorSize(&u16a, &u16b);
  v.GetOBCorrect(four);
  v.GetDevelopGain();
  V::_VRW_RAW_COMPTABLE comp;
  v.GetRAWCompTable(&comp);
  VekZPixelDefects defects;
  v.Get_PixelDefects(&defects);
  // GetToneTbl receives no length, so this buffer must be at least as long as whatever it writes.
  std::vector<uint8_t> tone(4096);
  v.GetToneTbl(tone.data());
  VekZBuffer<VekZBuffer<uint8_t>> tables;
  v.GetToneTblVivid(&u32, tables);
  VekZBuffer<VekZBuffer<uint8_t>> scrambled;
  v.GetCompressToneTbl(&u32, scrambled);
  V::_VRW_IMAGE_QUALITY quality;
  v.GetImageQuality(&quality);
  v.GetImageResolution(&s16a, &s16b);
  v.GetAutoFocusArea(&u16a);
  v.GetISOSpeedRatings(&i32);
  V::_VRW_ENBRACKET_TYPE bracket;
  uint8_t flag;
  v.GetBracket(&s16a, &flag, &bracket, &s16b);
  V::_VRW_EXPOSURESET_MODE mode;
  V::_VRW_EXPOSURESET_PROG prog;
  V::_VRW_EXPOSURESET_STEP step;
  v.GetExposureSetting(&mode, &prog, &step);
  V::_VRW_DRIVESET_CONTINUOUS c;
  V::_VRW_DRIVESET_TIMER tm;
  V::_VRW_DRIVESET_REMOTE rm;
  V::_VRW_DRIVESET_MULTI mu;
  v.GetDriveSetting(&c, &tm, &rm, &mu);
  V::_VRW_COMPLETION_PORTRAIT portrait;
  v.GetCompletionPortrait(&portrait);
  V::_VRW_SOFTWAREIMAGEQUALITYMODE_NO soft;
  v.GetSoftwareImageQuality(&soft);
  v.GetVibrationInfo(&bytes);
  V::_VRW_DRANGE_EXPANSION range;
  v.GetDRangeExpansion(&range);
  VekZString lens;
  v.GetLensName(&lens);
  v.GetEmbeddingImagePadding(&bytes);
  v.GetScreennailJPEGOffset();
  v.GetScreennailJPEGCodeSize();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs above 4,194,304 bytes are skipped; exactly that size still runs, and the cast below
  // cannot lose bits.
  if (size > (1u << 22)) return 0;
  const uint32_t n = static_cast<uint32_t>(size);
  {
    VekZStorageMemBrowse storage(data, n);
    VekZTiffExifVelmor vrw;
    int32_t length = 0;
    // The status is not looked at, so the getters also run on whatever state a refused input
    // leaves behind.
    vrw.IsValidVRW(&storage, &length);
    VrwFuzzGetters(vrw);
    // Writing the maker note back must not fail unsafely either.
    VekZBuffer<uint8_t> out;
    vrw.MakeMakerNote(&out, -100);
  }
  {
    VekZStorageMemBrowse storage(data, n);
    VekZTiffExifVEK own;
    // Unlike the first pass, the calls on this object wait for a successful read.
    if (own.Read(&storage) == 0) {
      VekZBuffer<uint8_t> bvd;
      own.GetMakerNoteVersion();
      own.GetDevelopedParamBVD(&bvd);
      VekZBuffer<uint8_t> out;
      own.MakeMakerNote(&out, 0);
    }
  }
  {
    VekZStorageMemBrowse storage(data, n);
    VekZTiffExifDNG dng;
    if (dng.Read(&storage) == 0) {
      // Dup may return null; otherwise the caller owns the new object and deletes it after the
      // getters.
      VekZTiffExifVelmor* fromDng = VekZTiffExifVelmor::Dup(dng);
      if (fromDng) {
        VrwFuzzGetters(*fromDng);
        delete fromDng;
      }
    }
  }
  return 0;
}

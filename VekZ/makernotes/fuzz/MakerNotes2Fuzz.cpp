// Fuzzes Nikon's, Epson's, Olympus's, Mamiya's, Minolta's and Panasonic's containers on one input: the
// read with every getter, the validity checks, the first-bytes checks and the maker note
// written back.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "VekZStorageMemory.h"
#include "VekZTiffExifEpson.h"
#include "VekZPixelDefects.h"
#include "VekZTiffExifMamiya.h"
#include "VekZTiffExifMinolta.h"
#include "VekZTiffExifNikon.h"
#include "VekZTiffExifOlympus.h"
#include "VekZTiffExifPanasonic.h"

namespace {

// Puts one input through six makers' containers, reading it, calling the getters and, for Nikon,
// Olympus, Minolta and Epson, writing the maker note back. LLVMFuzzerTestOneInput opens a new
// storage view and container for each read or validity check, so the parses stay independent, and
// passes the larger containers to the helper functions here. The getters run whatever Read
// returned and must therefore handle absent data. The first-bytes and header checks come from the
// start of the same input and need no parsed container.
void NikonFuzzGetters(VekZTiffExifNikon& e) {
  double red, blue, green, matrix[3][3];
  int16_t ob[4];
  VekZTiffExifNikonDecodeData decode;
  VekZString text;
  int32_t origin = 0, value = 0;
  e.GetMakerNoteVersion();
  e.GetWhiteBalance(&red, &blue, &green);
  e.GetDecodeData(&decode);
  e.GetSerialNumber();
  e.GetShotCount();
  e.GetCameraID();
  e.GetColorSpace4Develop();
  e.GetLensName(&text);
  e.GetOBCorrect(ob);
  e.GetColorMatrix(matrix);
  e.GetConstSubImageIFDPtr(&origin, 0);
  e.SearchSubImageSingleValue(&value, 0, 0x0201);
  e.Dump([](const char*, void*) {}, nullptr);
  // Writing from the copy tests both the copy constructor and whether the copied tags can be
  // written.
  VekZTiffExifNikon copy(e);
  VekZBuffer<uint8_t> out;
  copy.MakeMakerNote(&out, 0);
}

// Works on the container itself rather than a copy, so MakeMakerNote stays last and cannot alter
// what the getters see.
void OlympusFuzzGetters(VekZTiffExifOlympus& e) {
  double a, b;
  int16_t ob[4], v;
  int32_t i1, i2, i3, n1, n2;
  uint32_t u1, u2;
  _VEKZMATRIX3 m;
  _VEKZVECTOR2 p1[3], p2[3];
  VekZCnvPolyLine curve;
  VekZString text;
  VekZBuffer<uint8_t> bytes;
  e.GetThumbnail(&bytes);
  e.GetSpecialFunction(&i1, &i2, &i3);
  e.GetMacroMode(&v);
  e.GetAngleOfView(&u1, &u2);
  e.GetCameraID(&text);
  e.GetFocus_Mode(&v);
  e.GetWhiteBalance(&a, &b);
  e.GetColorMatrix(&m);
  e.GetOBCorrect(ob);
  e.GetToneMode(&v);
  // Each point array has room for three entries, and the counts come back separately.
  e.GetDistortion(p1, &n1, p2, &n2);
  e.GetDistortion(&curve);
  e.GetOutputImageWidth();
  e.GetOutputImageHeight();
  e.GetNumOfField();
  e.GetValidBitsPerPixel();
  e.GetScreennailJpegOffset();
  e.GetOutputImageOffsetX();
  e.GetOutputImageOffsetY();
  e.GetDigitalGain(&a);
  e.Get3000KGain(&a, &b);
  e.Get5300KGain(&a, &b);
  e.Get6000KGain(&a, &b);
  e.Get7300KGain(&a, &b);
  e.GetCameraGain(&a, &b);
  e.GetCameraTYPE(&text);
  e.GetLensName(&text);
  e.GetColorSpace4Develop();
  e.Dump([](const char*, void*) {}, nullptr);
  VekZBuffer<uint8_t> out;
  e.MakeMakerNote(&out, 0);
}

void MamiyaFuzzGetters(VekZTiffExifMamiya& e) {
  uint16_t v;
  int16_t fine = 0;
  VekZString text;
  VekZBuffer<uint8_t> bytes;
  _VEKZMATRIX3 a, b, c;
  VekZBuffer<unsigned short> t[9];
  e.GetISOSpeed(&v);
  e.GetQualityImage(&v);
  e.GetSerialNumber(&text);
  e.GetLensData(&bytes);
  e.GetOmissionPixel(&bytes);
  // The two bytes of v serve as the output buffer, so the getter has that much room and no more.
  e.GetRTCheckTag(reinterpret_cast<uint8_t*>(&v));
  // The set and the fine value start at zero because GetWBFromCalcData takes them as input, even
  // when the getters below find nothing to store.
  VekZTiffExifMamiya::_MEF_WBSET set{};
  e.GetWBSet(&set);
  e.GetWBFine(&fine);
  VekZBuffer<VekZTiffExifMamiya::_MEF_WBCALC_DATA> table;
  // The calculation needs a table, so it runs only when one was read.
  if (e.GetWBCalcData(&table) == 0) {
    double m1, m2, g;
    VekZTiffExifMamiya::GetWBFromCalcData(table, set, fine, &m1, &m2, &g);
  }
  // Tries the selectors 0 to 4 in turn, reusing the same two matrices for each.
  for (uint16_t q = 0; q < 5; ++q) e.GetColorSpaceMatrix(&a, &b, q);
  e.GetExtColorMatrix(&a, &b, &c);
  e.GetExtTone(&t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &t[6], &t[7], &t[8]);
  VekZPixelDefects defects;
  e.Get_PixelDefects(&defects);
  uint16_t w, h;
  e.GetRawValidImageXYSize(&w, &h);
  // A null table is set just before the dump, so Dump runs without the caller's tag names.
  e.SetMakerNoteTagDumpStringTbl(nullptr);
  e.Dump([](const char*, void*) {}, nullptr);
}

// Takes the storage as well because ReadScreennailJpegImage goes back to it for the picture; the
// caller must keep it alive until this returns.
void MinoltaFuzzGetters(VekZTiffExifMinolta& e, VekZStorage* storage) {
  char c;
  uint8_t u;
  int32_t bits = 0, i;
  uint32_t l;
  VekZBuffer<uint8_t> bytes;
  VekZBuffer<short> gain;
  VekZBuffer<unsigned short> words;
  VekZBuffer<unsigned long> modes;
  VekZTiffExifMinolta::_VEKZTIFFEXIFMINOLTA_CAMERA_SETTING setting;
  VekZTiffExifMinolta::_MRW_RIF_WB_PRESET preset;
  VekZTiffExifMinolta::_MRW_RIF_SCENE scene;
  VekZTiffExifMinolta::_MRW_RIF_COLOR_MODE colour;
  VekZTiffExifMinolta::_MRW_COLOR_MODE mode;
  VekZTiffExifSrational flash;
  e.GetRawImageWidth();
  e.GetRawImageHeight();
  e.GetRawImageOffset();
  e.GetRawImageBytes(&bits);
  e.GetCameraSetting(&setting);
  e.GetCameraID();
  e.GetScreennailJpegImage(&bytes);
  e.ReadScreennailJpegImage(&bytes, storage);
  e.GetSignature(&bytes);
  // The two GetColorMode calls are different overloads, one filling a mode and a byte, the other a
  // list.
  e.GetColorMode(&mode, &u);
  e.GetColorMode(&modes);
  e.GetQualityMode(&l);
  e.GetFlashCompensation(&flash);
  e.GetZoneSetting(&i);
  e.GetCCCor(&i);
  e.GetWBGValueShift(&bytes);
  e.GetWBGValueGain(&gain);
  e.GetRIFWBPreSet(&preset, &c);
  e.GetRIFScene(&scene);
  e.GetRIFColorMode(&colour, &u);
  e.GetRIFWBData(&words);
  e.GetRIFColorBalanceData(&words);
  e.GetRIFISO(&c);
  e.GetColorSpace4Develop();
  e.Dump([](const char*, void*) {}, nullptr);
  VekZTiffExifMinolta copy(e);
  VekZBuffer<uint8_t> out;
  // This first write uses the note as it was read. The second one below follows a replaced
  // screennail and a different origin, so both ways of building the note are run on the same
  // object.
  copy.MakeMakerNote(&out, 0);
  VekZBuffer<uint8_t> held;
  if (held.Alloc(4)) {
    // Four bytes of 0xFF are enough as a picture here, since the aim is to have something to embed
    // and not a decodable JPEG.
    std::memset(held.GetPtr(), 0xFF, 4);
    copy.SetScreennailJPEGImage(&held, 4, 4, nullptr, 1);
    // A nonzero origin makes the offset arithmetic count, which an origin of 0 would hide.
    copy.MakeMakerNote(&out, -100);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs beyond 4 MiB return at once, which limits the time per run and keeps the casts to 32
  // bits exact.
  if (size > (1u << 22)) return 0;
  const uint32_t n = static_cast<uint32_t>(size);
  {
    VekZStorageMemBrowse storage(data, n);
    VekZTiffExifNikon nikon;
    nikon.Read(&storage);
    NikonFuzzGetters(nikon);
  }
  {
    VekZStorageMemBrowse storage(data, n);
    VekZTiffExifNikon nikon;
    int32_t length = 0;
    nikon.IsValidNEF(&storage, &length);
  }
  // Declared outside any block because the Panasonic and Olympus checks near the end use the same
  // bytes again.
  VekZBuffer<uint8_t> first;
  const int32_t head = static_cast<int32_t>(size < 512 ? size : 512);
  if (head > 0 && first.Alloc(head)) {
    std::memcpy(first.GetPtr(), data, static_cast<size_t>(head));
    VekZTiffExifNikon::PreCheckNEF(first);
    VekZTiffExifEpson::PreCheckERF(first);
  }
  {
    VekZStorageMemBrowse storage(data, n);
    VekZTiffExifEpson epson;
    epson.Read(&storage);
    VekZBuffer<uint8_t> jpeg;
    int16_t ob[4];
    epson.GetScreennailJpegImage(&jpeg);
    epson.GetOBCorrect(ob);
    epson.GetOutputImageWidth();
    epson.GetColorSpace4Develop();
    epson.Dump([](const char*, void*) {}, nullptr);
    VekZBuffer<uint8_t> out;
    // Written from the container itself after its getters have run, with offsets counted from 0.
    epson.MakeMakerNote(&out, 0);
  }
  {
    VekZStorageMemBrowse storage(data, n);
    VekZTiffExifEpson epson;
    int32_t length = 0;
    epson.IsValidERF(&storage, &length);
  }
  {
    VekZStorageMemBrowse storage(data, n);
    VekZTiffExifOlympus olympus;
    olympus.Read(&storage);
    OlympusFuzzGetters(olympus);
  }
  {
    VekZStorageMemBrowse storage(data, n);
    VekZTiffExifOlympus olympus;
    int32_t length = 0;
    olympus.IsValidORF(&storage, &length);
  }
  {
    VekZStorageMemBrowse storage(data, n);
    VekZTiffExifMamiya mamiya;
    mamiya.Read(&storage);
    MamiyaFuzzGetters(mamiya);
  }
  {
    VekZStorageMemBrowse storage(data, n);
    VekZTiffExifMinolta minolta;
    minolta.Read(&storage);
    // The storage that Read has already used is passed on, so the screennail read starts from
    // whatever state Read left it in.
    MinoltaFuzzGetters(minolta, &storage);
  }
  {
    VekZStorageMemBrowse storage(data, n);
    VekZTiffExifMinolta minolta;
    int32_t length = 0;
    minolta.IsValidMRW(&storage, &length);
  }
  {
    VekZStorageMemBrowse storage(data, n);
    VekZTiffExifPanasonic panasonic;
    panasonic.Read(&storage);
    double a, b;
    _VEKZRECT rect;
    int32_t address;
    VekZBuffer<unsigned short> black;
    VekZPixelDefects defects;
    panasonic.GetWhiteBalance(&a, &b);
    panasonic.GetRawValidImageRect(&rect);
    panasonic.GetColorAddress(&address);
    // The second argument is null, so the call runs without that output.
    panasonic.GetOpticalBlack(&black, nullptr);
    panasonic.GetPixelDefects(&defects);
    panasonic.GetScreennailJpegOffset();
    panasonic.GetPackedDetail();
    panasonic.GetVersion();
    panasonic.GetRawImageOffset();
    panasonic.GetRawImageSize();
  }
  {
    VekZStorageMemBrowse storage(data, n);
    VekZTiffExifPanasonic panasonic;
    int32_t length = 0;
    panasonic.IsValidRAW(&storage, &length);
  }
  // The pointer test repeats the outcome of the earlier Alloc: if that failed there are no bytes
  // to check.
  if (head > 0 && first.GetPtr()) {
    VekZTiffExifPanasonic::PreCheckRAW(first);
    VekZTiffExifOlympus::PreCheckORF(first);
    // PreCheckMRW gets a buffer of exactly 256 bytes. An input of 200 bytes has a head of 200 and
    // skips this check.
    if (head >= 256) {
      VekZBuffer<uint8_t> mrw;
      if (mrw.Alloc(256)) {
        std::memcpy(mrw.GetPtr(), data, 256);
        VekZTiffExifMinolta::PreCheckMRW(mrw);
      }
    }
  }
  // The header judges take a bare pointer and a length, here 0 to 64, so they must respect the
  // length themselves. An input of 10 bytes tests them with a header cut short.
  int32_t headerBytes = static_cast<int32_t>(size < 64 ? size : 64);
  VekZTiffExifOlympus::JudgeMakerNoteHeaderStatic(data, headerBytes, nullptr);
  VekZTiffExifNikon::JudgeMakerNoteHeaderStatic(data, headerBytes, 1);
  return 0;
}

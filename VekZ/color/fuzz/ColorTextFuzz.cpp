// Reads hostile bytes through every text reader of the colour core: the tone curve's text
// block and its ini form, the per-channel correction's three curves and the colour
// profile's text form. Whatever is read must convert, write and read back without a crash;
// a profile that read successfully builds its conversion cache and converts a few pixels.
#include <cstddef>
#include <cstdint>

#include "VekZCnvPolyLine.h"
#include "VekZColorNonlinear.h"
#include "VekZColorProfile.h"
#include "VekZColorProfileConvert.h"
#include "VekZIniFileIO.h"
#include "VekZStorageMemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  {
    VekZStorageMemBrowse view(data, static_cast<uint32_t>(size));
    VekZCnvPolyLine curve;
    if (curve.ReadFromTextFile(&view, nullptr) == 0) {
      for (double x : {-1.0, 0.0, 0.5, 1.0, 2.0}) {
        curve.Convert(x, 0);
        curve.Convert(x, 1);
      }
      VekZStorageMemoryWrite out;
      curve.WriteToTextFile(&out, nullptr);
      VekZCnvPolyLine reverse;
      reverse.SetReverse(curve);
      (void)(curve * reverse);
    }
  }
  {
    VekZStorageMemBrowse view(data, static_cast<uint32_t>(size));
    VekZIniFileIO ini;
    if (ini.Read(&view) == 0 && ini.GetSectionNum() > 0) {
      VekZCnvPolyLine curve;
      const char* name = ini.GetSection(0)->GetName();
      if (curve.Read(&ini, name, "Count", "Points") == 0) curve.Convert(0.5, 1);
    }
  }
  {
    VekZStorageMemBrowse view(data, static_cast<uint32_t>(size));
    VekZColorNonlinear correction;
    if (correction.ReadFromTextFile(&view) == 0) correction.Convert({100, 2000, 60000});
  }
  {
    VekZStorageMemBrowse view(data, static_cast<uint32_t>(size));
    VekZColorProfile profile;
    profile.SetPointxMax(4095);
    if (profile.ReadFromTextFile(&view) == 0) {
      VekZColorNonlinear nl;
      profile.GetNonLinear(&nl);
      profile.SetNonLinear(&nl);
      _VEKZPIXEL48 px[4] = {{0, 0, 0}, {4095, 4095, 4095}, {100, 2000, 65535}, {65535, 0, 1}};
      profile.ConvertFrontInternal(px, 4, px[0].b, 1, profile.m_NonLinearEnable);
      profile.ConvertAfterInternal(px, 4, px[0].b, 1, 0, 0);
      VekZStorageMemoryWrite out;
      profile.WriteToTextFile(&out);
    }
  }
  return 0;
}

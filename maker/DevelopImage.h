// DevelopImage: one of the maker's raw files (".vrw") or camera DNGs (".dng") developed into a
// JPEG in a single call, with the settings the camera recorded for the shot (exposure
// compensation, saturation, sharpness, contrast, the digital filter of a VRW file, the
// white-balance fine adjustment and the colour space) and the facade's defaults for the rest.
//
// Paths are POSIX paths in UTF-8, absolute or relative to the current folder, taken whole
// (names up to the file system's 255 bytes). The kind is the extension of the source's name,
// compared without case; any other extension is no kind. The JPEG (quality 100, Exif 0221,
// DateTimeOriginal the local time of the call) is written to a temporary file beside the
// destination and renamed over it only once whole: an existing destination is replaced whole,
// and after a failure it is as it was.
//
// 1 when the JPEG was written; 0 for a null or empty path, a source of neither kind, one that
// does not read or develop, or a write that failed. The library must have been started
// (initVEKLib). No state is kept between calls; no exception leaves the call. Runs on the
// caller's thread; the library's develop runs threads of its own.
#pragma once

#include <cstdint>

class CCaptureInfo;
class VekEVelmorDevelopParameter;

extern "C" int DevelopImage(const char* source, const char* destination);
// As DevelopImage; *writeStatus (when not null) is the status of the JPEG's write when the shot
// developed and its write failed, 0 otherwise, so that a caller can tell a refused or full
// destination from a shot that did not read or develop.
int DevelopImageReportingWrite(const char* source, const char* destination, int16_t* writeStatus);

// The develop settings of a shot from its capture information (null: the defaults alone) onto
// param, which is first made the defaults: exposure mode 0 at 0 EV, white balance as shot,
// saturation, contrast and sharpness 0, no filter, sRGB, full resolution. The shot's values
// are held to what the settings take: saturation, sharpness and contrast to the steps -4 .. 4
// that every one of the camera's develop tables holds, each fine-adjustment axis to -7 .. 7,
// the exposure compensation to -5 .. +5 EV (an unknown one, as the record gives it, is 0), a
// filter code outside the camera's filters 0 .. 8 to none; the filter only for a VRW file.
// Adobe RGB unless the record's colour-space item shows sRGB (the text of the key
// "ID_EXIF_CS_sRGB": "sRGB" in the application's table).
void DevelopImageAsShotSettings(CCaptureInfo* info, bool vrw, VekEVelmorDevelopParameter* param);

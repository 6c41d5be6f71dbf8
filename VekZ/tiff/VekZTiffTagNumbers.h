// Tag numbers the container's own code refers to by name.
#pragma once

#include <cstdint>

// Gives TIFF and Exif tag numbers as 16-bit constants, the width of the tag field in an IFD entry.
// Being inline, they can stand in a header included by many sources without duplicate definitions.
inline constexpr uint16_t kTagStripOffsets = 273;
inline constexpr uint16_t kTagOrientation = 274;
inline constexpr uint16_t kTagStripByteCounts = 279;
inline constexpr uint16_t kTagSoftware = 305;
inline constexpr uint16_t kTagDateTime = 306;
inline constexpr uint16_t kTagTileOffsets = 324;
inline constexpr uint16_t kTagTileByteCounts = 325;
// Its value holds offsets of further IFDs.
inline constexpr uint16_t kTagSubIFDs = 330;
inline constexpr uint16_t kTagJpegOffset = 513;
inline constexpr uint16_t kTagJpegLength = 514;
inline constexpr uint16_t kTagIPTC = 33723;
inline constexpr uint16_t kTagExif = 34665;
inline constexpr uint16_t kTagICC = 34675;
inline constexpr uint16_t kTagGPS = 34853;
inline constexpr uint16_t kTagMakerNote = 37500;
inline constexpr uint16_t kTagUserComment = 37510;
inline constexpr uint16_t kTagInterop = 40965;

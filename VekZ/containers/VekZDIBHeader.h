// The records of the Windows device-independent bitmap layout: the 40-byte info header, a
// colour-table entry, and the header followed by its table. The bitmap class and the Win32
// drawing functions of the platform layer share them.
#pragma once

#include <cstdint>

struct tagVEK_WBITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};

struct tagVEK_WRGBQUAD {
  uint8_t rgbBlue;
  uint8_t rgbGreen;
  uint8_t rgbRed;
  uint8_t rgbReserved;
};

// The header followed at once by its colour table (masks, then palette entries).
struct tagVEK_WBITMAPINFO {
  tagVEK_WBITMAPINFOHEADER bmiHeader;
  tagVEK_WRGBQUAD bmiColors[1];
};

static_assert(sizeof(tagVEK_WBITMAPINFOHEADER) == 40 && sizeof(tagVEK_WRGBQUAD) == 4);

// The debug scene of a 3D colour mapping, for a 3D viewer that reads such text scenes.
#include <cmath>
#include <cstdio>

#include "VekZColor3DMapping.h"
#include "VekZStorage.h"

namespace {

// A mapped 12-bit channel value as an 8-bit display colour (gamma 1 / 2.2).
int Map3DDebugColour(int v) {
  // Adding 0.5 before floor rounds to the nearest step: 4095 gives 255, and 1024 gives 0.5326 *
  // 255 + 0.5 = 136.3, so 136. Mapped channels may exceed 4095, hence the upper clamp.
  const double t = std::floor(std::pow(v / 4095.0, 0.45454545454545453) * 255.0 + 0.5);
  if (t < 0) return 0;
  if (t > 255) return 255;
  return static_cast<int>(t);
}

void Map3DDebugLine(VekZStorage* storage, const char* text) { VekZStorageTools::WriteStringWithEOL(storage, text); }

// The largest argument is 4096 + 512 = 4608, which fits the 16-bit channels without wrapping.
_VEKZPIXEL48 Map3DDebugPixel(int r, int g, int b) {
  _VEKZPIXEL48 p;
  p.b = static_cast<uint16_t>(b);
  p.g = static_cast<uint16_t>(g);
  p.r = static_cast<uint16_t>(r);
  return p;
}

}  // namespace

int16_t VekZColor3DMapping::WriteDebugFileFor3DCAD(VekZStorage* storage) const {
  if (!storage) return -1;
  // The longest line, with six 5-digit coordinates and a colour, stays under 80 characters.
  char line[256];
  Map3DDebugLine(storage, "setup 10 0.7 1;");
  // In this and the next three lines x and y of the second triple take the four combinations of
  // -4096 and 8192, both 6144 away from the centre 2048.
  std::snprintf(line, sizeof line, "eye %d,%d,%d %d,%d,%d/%d,0,0 0,0,100 %d;", 2048, 2048, 2048, -4096, -4096, 2048, 40, 307);
  Map3DDebugLine(storage, line);
  std::snprintf(line, sizeof line, "eye %d,%d,%d %d,%d,%d/0,%d,0 0,0,100 %d;", 2048, 2048, 2048, 8192, -4096, 2048, 40, 307);
  Map3DDebugLine(storage, line);
  std::snprintf(line, sizeof line, "eye %d,%d,%d %d,%d,%d/%d,0,0 0,0,100 %d;", 2048, 2048, 2048, 8192, 8192, 2048, -40, 307);
  Map3DDebugLine(storage, line);
  std::snprintf(line, sizeof line, "eye %d,%d,%d %d,%d,%d/0,%d,0 0,0,100 %d;", 2048, 2048, 2048, -4096, 8192, 2048, -40, 307);
  Map3DDebugLine(storage, line);
  std::snprintf(line, sizeof line, "eye %d,%d,%d %d,%d,%d/0,0,%d 0,0,100 %d;", 2048, 2048, 2048, -4096, -4096, 2048, -40, 153);
  Map3DDebugLine(storage, line);
  std::snprintf(line, sizeof line, "eye %d,%d,%d %d,%d,%d/%d,%d,%d 0,0,100 %d;", 8192, 8192, 8192, -4096, -4096, -4096, 40, 40,
                40, 307);
  Map3DDebugLine(storage, line);
  Map3DDebugLine(storage, "light 118,118,118 180,180,180  75,75,75   -100,100,30   0,0,0  250  1;");
  // The axis labels carry the character for "axis" in the system encoding (CP932).
  Map3DDebugLine(storage, "line \"x\x8E\xB2\" -1000, 0, 0:0 1000, 0, 0:0 1 255,0,0;");
  Map3DDebugLine(storage, "line \"y\x8E\xB2\" 0, -1000, 0:0 0, 1000, 0:0 1 0,255,0;");
  Map3DDebugLine(storage, "line \"z\x8E\xB2\" 0, 0, -1000:0 0, 0, 1000:0 1 0,0,255;");

  // The images of the edges of a 9 x 9 x 9 grid of 12-bit colours.
  for (int r = 0; r <= 4096; r += 512) {
    // 9 * 9 * 9 nodes with three lines each give 2187 lines; 11 header lines and 80 grey ones
    // bring the scene to 2278.
    for (int g = 0; g <= 4096; g += 512) {
      for (int b = 0; b <= 4096; b += 512) {
        // The node comes first, then its neighbour one step up in b, g and r, so an edge is drawn
        // once, from its lower end. Inputs beyond m_MaxValue are clamped: at a full scale of 4095,
        // both 4096 and 4608 map as 4095 and the outermost edges shrink to points.
        const _VEKZPIXEL48 in[4] = {Map3DDebugPixel(r, g, b), Map3DDebugPixel(r, g, b + 512), Map3DDebugPixel(r, g + 512, b),
                                    Map3DDebugPixel(r + 512, g, b)};
        _VEKZPIXEL48 out[4];
        for (int q = 0; q < 4; ++q) TransForm(&in[q], &out[q], 1, 0);
        for (int q = 1; q < 4; ++q) {
          // The edge takes the display colour of its far end, out[q].
          std::snprintf(line, sizeof line, "line \"-\" %d, %d, %d:0 %d, %d, %d:0 1 %d,%d,%d;", out[0].r, out[0].g, out[0].b,
                        out[q].r, out[q].g, out[q].b, Map3DDebugColour(out[q].r), Map3DDebugColour(out[q].g),
                        Map3DDebugColour(out[q].b));
          Map3DDebugLine(storage, line);
        }
      }
    }
  }
  // The image of the grey axis.
  _VEKZPIXEL48 previous{};
  // 4080 is 80 * 51, so 81 samples give 80 segments; the first sample only sets the start of the
  // first segment.
  for (int t = 0; t <= 4080; t += 51) {
    const _VEKZPIXEL48 in = Map3DDebugPixel(t, t, t);
    _VEKZPIXEL48 out;
    TransForm(&in, &out, 1, 0);
    if (t > 0) {
      std::snprintf(line, sizeof line, "line \"gray\" %d, %d, %d:0 %d, %d, %d:0 1 255,255,0;", previous.r, previous.g,
                    previous.b, out.r, out.g, out.b);
      Map3DDebugLine(storage, line);
    }
    previous = out;
  }
  return 0;
}

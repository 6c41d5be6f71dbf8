/*
 * Turns a text string into a coloured image with opacity and copies pieces of it into tiled
 * buffers. The work goes in stages, each run when its result is first needed: CreatePicture
 * records the text as a picture, GetValidRect takes the extent from the picture's frame,
 * CreateGWorld draws the picture into a world sized for the mapped frame, and Rasterize copies
 * pixels out of that world. Picture and world are mutable caches shared by these const methods.
 * The setters for text, face and justification drop both, while a different mapped frame remakes
 * only the world.
 */
#include "VekYBSText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "Fonts.h"
#include "VekMBaseText.h"
#include "VekMText.h"
#include "VekYTextConvert.h"
#include "VekZRasterCache.h"
#include "VekZTccb.h"

namespace {

// The system script's byte types: the system encoding is CP932, the Japanese script's.
const VekMEncoding& SystemScriptEncoding() {
  static const VekMEncoding encoding(1);
  return encoding;
}

// Saturates where a plain cast would wrap: 40000 becomes 32767, not a negative coordinate.
int16_t Clamp16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

}  // namespace

VekYBSText::VekYBSText(VekZTccb* cache) : VekZBSText(cache) {}

// Picture and world are not taken over: each object kills its own picture, so a shared handle
// would be killed twice.
VekYBSText::VekYBSText(const VekYBSText& other) : VekZBSText(other) {
  m_FaceName = other.m_FaceName;
  m_JustificateMode = other.m_JustificateMode;
  if (!other.m_Text.IsEmpty()) VekYBSText::SetText(reinterpret_cast<const unsigned char*>(
                                                        static_cast<const char*>(other.m_Text)), 1);
  m_VisibleRect = other.m_VisibleRect;
  m_bBold = other.m_bBold;
  m_bItalic = other.m_bItalic;
  m_Orientation = other.m_Orientation;
  m_TextColor = other.m_TextColor;
}

VekYBSText::~VekYBSText() { DropImage(); }

// Clears the handle after killing it, so repeated calls do nothing more. It is const because it
// touches mutable caches alone.
void VekYBSText::DropImage() const {
  m_World.Empty();
  m_WorldFrame = VekZRect();
  if (m_Picture) KillPicture(m_Picture);
  m_Picture = nullptr;
}

int16_t VekYBSText::SetText(const unsigned char* text, unsigned char flag) {
  if (!text) return 1;
  VekZBSText::SetText(text, flag);
  try {
    m_Text = reinterpret_cast<const char*>(text);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  DropImage();
  return 0;
}

void VekYBSText::SetJustificateMode(unsigned char mode, signed char) {
  m_JustificateMode = mode;
  DropImage();
}

void VekYBSText::SetFacename(const CString& name, unsigned char) {
  m_FaceName = name;
  DropImage();
}

void VekYBSText::InitializeInternal() {
  m_JustificateMode = 255;
  m_VisibleRect = VekZRect();
  m_bBold = m_bItalic = 0;
  m_Orientation = 0.0;
  m_TextColor = tagVEK_WRGBQUAD{0, 0, 0, 255};
}

// Counts breaks and adds one, so a trailing break opens another line: "a" CR LF "b" gives 2, and
// "a" CR also gives 2.
int32_t VekYBSText::GetLineCount() const {
  const VekZString text(m_Text);
  const int32_t n = text.GetLength();
  if (n == 0) return 0;
  const char* s = text;
  const VekMEncoding& encoding = SystemScriptEncoding();
  int32_t breaks = 0;
  for (int32_t i = 0; i < n;) {
    const char c = s[i];
    if (c == '\r' && i + 1 < n && s[i + 1] == '\n') {
      ++breaks;
      i += 2;
    } else if (encoding.NCharacterByteType(s, i) == -1) {
      // Steps over both bytes of a two-byte character so that the second is not tested as a
      // character of its own; a lead byte that ends the text counts as one byte.
      i += i + 1 < n ? 2 : 1;
    } else {
      if (c == '\r' || c == '\n') ++breaks;
      ++i;
    }
  }
  return breaks + 1;
}

void VekYBSText::ValidateFontName(VekZString& name) const {
  unsigned char pascal[256];
  GetFontName(GetAppFont(), pascal);
  VekZString appName;
  appName.CopyFromPStr(pascal);
  GetFontName(GetSysFont(), pascal);
  VekZString sysName;
  sysName.CopyFromPStr(pascal);
  if (name.IsEmpty()) {
    name = appName;
    return;
  }
  // A Pascal string keeps its length in one byte, so longer names are cut to 255.
  const int32_t length = std::min<int32_t>(name.GetLength(), 255);
  pascal[0] = static_cast<unsigned char>(length);
  std::memcpy(pascal + 1, static_cast<const char*>(name), static_cast<size_t>(length));
  int16_t id = 0;
  GetFNum(pascal, &id);
  // GetFNum gives 0 for an unknown name and also for the system font, so the name is compared to
  // tell the two apart.
  if (id == 0 && std::strcmp(static_cast<const char*>(name), static_cast<const char*>(sysName)) != 0) name = appName;
}

int16_t VekYBSText::CreatePicture() const {
  const VekZString text(m_Text);
  if (text.IsEmpty()) return 1;
  VekZString face(static_cast<const char*>(m_FaceName));
  ValidateFontName(face);
  unsigned char pascal[256];
  const int32_t length = std::min<int32_t>(face.GetLength(), 255);
  pascal[0] = static_cast<unsigned char>(length);
  std::memcpy(pascal + 1, static_cast<const char*>(face), static_cast<size_t>(length));
  TextStyle record{};
  GetFNum(pascal, &record.tsFont);
  record.tsFace = static_cast<uint8_t>((m_bBold ? bold : 0) | (m_bItalic ? italic : 0));
  record.tsSize = 12;
  // Drawn in black whatever the text colour is: CreateGWorld reads darkness as ink and puts the
  // colour in afterwards.
  record.tsColor = RGBColor{0, 0, 0};
  const VekMTextStyle style(record, srcOr, false);
  // Mode 1 gives 1, mode 2 gives -1, and every other value, the initial 255 included, gives 0.
  const int16_t justification = m_JustificateMode == 1 ? 1 : m_JustificateMode == 2 ? -1 : 0;
  PicHandle pic = VekMBaseText::CreateNewTextImagePicture(static_cast<const char*>(text), &style, justification, true);
  if (!pic) return 1;
  // The old picture goes only after the new one exists, so a failure leaves it in place.
  if (m_Picture) KillPicture(m_Picture);
  m_Picture = pic;
  return 0;
}

VekZRect VekYBSText::GetValidRect() const {
  if (!m_Picture && CreatePicture() != 0) return VekZRect();
  if (!m_Picture) return VekZRect();
  const Rect frame = VekMBaseCanvas::GetPicFrame(m_Picture);
  VekZRect r(frame.left, frame.top, frame.right + 1, frame.bottom + 1);
  // A 40 x 12 picture frame gives 41 x 13, or 13 x 41 when turned. An orientation of 0.5 floors to
  // 0 and does not exchange the sides.
  if (std::floor(m_Orientation) != 0) {
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    r.right = r.left + h;
    r.bottom = r.top + w;
  }
  return r;
}

int16_t VekYBSText::CreateGWorld(const VekZRect& frame) const {
  if (!m_Picture && CreatePicture() != 0) return 1;
  const int64_t w = frame.Width(), h = frame.Height();
  if (w <= 0 || h <= 0) return 1;
  // A frame beyond a world's size is made smaller and stretched over the frame when copied.
  const double reduce = std::min(1.0, double(kWorldLimit) / double(std::max(w, h)));
  // A frame of 65534 x 100 has reduce 0.5 and gets a world of 32767 x 50. The lower bound of 1
  // keeps a very thin side from rounding down to nothing.
  const int16_t ww = Clamp16(std::max<int64_t>(1, int64_t(std::floor(double(w) * reduce)))),
                wh = Clamp16(std::max<int64_t>(1, int64_t(std::floor(double(h) * reduce))));
  const VekZRect valid = GetValidRect();
  // Rect lists top, left, bottom, right, so height comes before width here and in inner.
  const Rect aspect{0, 0, Clamp16(valid.Height()), Clamp16(valid.Width())};
  const Rect inner{2, 2, static_cast<int16_t>(wh - 2), static_cast<int16_t>(ww - 2)};
  const Rect fit = VekMBaseCanvas::MaxInsideRect(aspect, inner);
  try {
    m_World.Init(ww, wh, 8);
    const int32_t fw = fit.right - fit.left, fh = fit.bottom - fit.top;
    if (fw > 0 && fh > 0) {
      // Oversampled as far as a world's size allows.
      const int32_t k = std::max(1, std::min({kOversample, kWorldLimit / fw, kWorldLimit / fh}));
      // With fw 12000, k is min(3, 32767 / 12000 = 2) = 2, and the side of 24000 still fits the
      // 16-bit cast.
      VekMGWorld32 large(static_cast<int16_t>(fw * k), static_cast<int16_t>(fh * k), 8);
      {
        // This inner scope ends the drawing into large before large becomes the source of the
        // copy.
        StGWorldDrawing drawing(large);
        const Rect all = large.GetBounds();
        DrawPicture(m_Picture, &all);
      }
      StGWorldDrawing drawing(m_World);
      large.CopyImage(m_World.GetGWorld(), fit, srcCopy, nullptr, 0);
    }
  } catch (...) {
    // An emptied world and frame make the next Rasterize try again instead of copying a half-made
    // image.
    m_World.Empty();
    m_WorldFrame = VekZRect();
    return 1;
  }
  // The ink of black on white becomes the opacity of the text colour.
  StGWorldLocker lock(m_World);
  auto* base = reinterpret_cast<unsigned char*>(m_World.GetBaseAddr());
  for (int32_t y = 0; y < wh; ++y) {
    unsigned char* p = base + size_t(y) * size_t(m_World.GetRowBytes());
    for (int32_t x = 0; x < ww; ++x, p += 4) {
      // p[2] must be read before the red of the text colour overwrites it below. A value of 55 is
      // ink 200, which at opacity 128 gives (200 * 128 + 127) / 255 = 100.
      const uint8_t ink = static_cast<uint8_t>(255 - p[2]);
      p[3] = Coverage(ink, m_TextColor.rgbReserved);
      p[0] = m_TextColor.rgbBlue;
      p[1] = m_TextColor.rgbGreen;
      p[2] = m_TextColor.rgbRed;
    }
  }
  // Recorded only once the image is complete; Rasterize compares it to decide whether the world
  // can be used again.
  m_WorldFrame = frame;
  return 0;
}

// value must point to at least m_BytesPerPixel bytes. An empty rect succeeds even with a null dst,
// as it is tested first.
int16_t VekYBSText::FillArea(VekZTccb* dst, const VekZRect& rect, const void* value) {
  if (rect.IsEmpty()) return 0;
  if (!dst) return -1;
  const int32_t bpp = dst->m_BytesPerPixel;
  const int16_t st = VekZRasterCache::FillLines(dst, rect, [&](int32_t, unsigned char* line) {
    for (int64_t x = 0; x < rect.Width(); ++x) std::memcpy(line + x * bpp, value, size_t(bpp));
  });
  return st == -10409 ? -1 : st;
}

int16_t VekYBSText::Rasterize(VekZTccb* dst, const VekZRect& rect, const VekZMapping2& mapping) const {
  if (!dst || dst->m_BytesPerPixel != 4) return rect.IsEmpty() ? 0 : 1;
  int16_t st = 0;
  const VekZRect visC(mapping.Convert(m_VisibleRect));
  if (!m_VisibleRect.IsEmpty()) {
    const VekZRect cut = VekZRasterCache::Intersection(visC, rect);
    // When the visible rectangle does not cover all of rect, the whole of rect is cleared first
    // and the visible part is copied over it afterwards.
    if (!(cut == rect)) {
      static const unsigned char kClear[4] = {0, 0, 0, 0};
      if ((st = FillArea(dst, rect, kClear)) != 0) return st;
    }
    if (cut.IsEmpty()) return st;
  }
  const VekZRect frameC(mapping.Convert(GetValidRect()));
  // The image is made for the frame under the mapping in force, and made again for another.
  if (m_World.IsEmpty() || !(m_WorldFrame == frameC)) CreateGWorld(frameC);
  const VekZRect S = m_VisibleRect.IsEmpty() ? GetValidRect() : m_VisibleRect;
  const VekZRect D = VekZRasterCache::Intersection(VekZRect(mapping.Convert(S)), rect);
  if (D.IsEmpty() || m_World.IsEmpty()) return 0;

  // Each destination pixel takes the image's pixel at its place in the frame (stretched when
  // the image had to be made smaller); outside the image it is transparent.
  StGWorldLocker lock(m_World);
  const auto* base = reinterpret_cast<const unsigned char*>(m_World.GetBaseAddr());
  const int64_t ww = m_World.GetWidth(), wh = m_World.GetHeight();
  const int64_t fw = frameC.Width(), fh = frameC.Height();
  // The horizontal mapping is the same for every line, so it is worked out once.
  std::vector<int64_t> column(size_t(D.Width()));
  for (int64_t x = 0; x < D.Width(); ++x) {
    const int64_t fx = D.left + x - frameC.left;
    // -1 marks a column outside the frame, which a visible rectangle larger than the text can
    // reach. With a frame of 65534 and a world of 32767, fx 101 takes column 50; the product needs
    // 64 bits.
    column[size_t(x)] = fx < 0 || fx >= fw ? -1 : fx * ww / fw;
  }
  // y is a destination coordinate, while line starts at D.left, so x counts from there.
  VekZRasterCache::FillLines(dst, D, [&](int32_t y, unsigned char* line) {
    const int64_t fy = int64_t{y} - frameC.top;
    const int64_t wy = fy < 0 || fy >= fh ? -1 : fy * wh / fh;
    for (int64_t x = 0; x < D.Width(); ++x) {
      const int64_t wx = column[size_t(x)];
      if (wy < 0 || wx < 0)
        std::memset(line + x * 4, 0, 4);
      else
        std::memcpy(line + x * 4, base + size_t(wy) * size_t(m_World.GetRowBytes()) + size_t(wx) * 4, 4);
    }
  });
  return 0;
}

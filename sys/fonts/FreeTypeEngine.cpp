// The font engine over FreeType: families found by fontconfig, characters converted from
// CP932 by iconv, glyphs missing from a family taken from the Japanese family.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <iconv.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "Fonts.h"

namespace fonts {
std::string JapaneseFamilyLocked();
}

namespace {

std::string MatchFontFile(const std::string& family, bool japanese, int* index) {
  // One lock covers the whole lookup, so threads that ask for a font at the same time take turns
  // in fontconfig's shared configuration.
  static std::mutex s_fcLock;
  std::lock_guard<std::mutex> guard(s_fcLock);
  // fontconfig's own tables are released when the process ends.
  static const bool s_finiAtExit = std::atexit([] { FcFini(); }) == 0;
  (void)s_finiAtExit;
  FcPattern* pat = FcPatternCreate();
  if (!pat) return {};
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  if (japanese) FcPatternAddString(pat, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
  // Both substitutions must run before FcFontMatch: they add the configured aliases and fill in
  // the defaults the matcher compares. The match is the closest font, so a family that isn't
  // installed can still yield a file.
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pat, &result);
  std::string file;
  if (match) {
    FcChar8* f = nullptr;
    // The string f points into match, so it is copied out before the pattern is destroyed.
    if (FcPatternGetString(match, FC_FILE, 0, &f) == FcResultMatch && f) file = reinterpret_cast<const char*>(f);
    int i = 0;
    if (index && FcPatternGetInteger(match, FC_INDEX, 0, &i) == FcResultMatch) *index = i;
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pat);
  return file;
}

// Takes no lock around m_faces or a face's glyph slot, so calls into one engine must not overlap.
// A face is shared by all its sizes, so each use sets the pixel size again.
class FreeTypeEngine : public fonts::Engine {
 public:
  FreeTypeEngine() {
    if (FT_Init_FreeType(&m_library) != 0) m_library = nullptr;
  }

  fonts::Metrics GetMetrics(const std::string& family, int32_t size) override {
    fonts::Metrics m;
    FT_Face face = Face(family, false);
    if (!face || !SetSize(face, size)) {
      // With no usable face the metrics are estimated from the size: 12 gives ascent 10 and
      // descent 2.
      m.ascent = int32_t(size * 0.8 + 0.5);
      m.descent = size - m.ascent;
      m.widMax = size;
      return m;
    }
    const FT_Size_Metrics& sm = face->size->metrics;
    // FreeType gives 26.6 fixed point, with the descender negative. Adding 63 rounds up, so no
    // part of a line is cut: 705 (just over 11 pixels) becomes 12. The +32 below rounds to
    // nearest.
    m.ascent = int32_t((sm.ascender + 63) >> 6);
    m.descent = int32_t((-sm.descender + 63) >> 6);
    m.widMax = int32_t((sm.max_advance + 32) >> 6);
    m.leading = std::max<int32_t>(0, int32_t((sm.height + 32) >> 6) - m.ascent - m.descent);
    return m;
  }

  Fixed Advance(const std::string& family, int32_t size, uint32_t code) override {
    FT_Face face = nullptr;
    FT_UInt index = Glyph(family, size, code, &face);
    // Half the size in 16.16 when no glyph can be measured: size 12 gives 6.0.
    if (!face) return Fixed(size << 15);
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0) return Fixed(size << 15);
    // From 26.6 to 16.16 is ten more fraction bits: 64 << 10 is 65536, one pixel.
    return Fixed(face->glyph->advance.x << 10);
  }

  void Render(const std::string& family, int32_t size, uint32_t code, bool antiAlias, fonts::Glyph* g) override {
    *g = fonts::Glyph();
    FT_Face face = nullptr;
    FT_UInt index = Glyph(family, size, code, &face);
    if (!face || code < ' ') return;
    FT_Int32 flags = FT_LOAD_RENDER | (antiAlias ? FT_LOAD_TARGET_NORMAL : (FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME));
    if (FT_Load_Glyph(face, index, flags) != 0) return;
    const FT_Bitmap& bm = face->glyph->bitmap;
    g->left = face->glyph->bitmap_left;
    // FreeType counts bitmap_top upwards from the baseline; the sign is turned so that top grows
    // downwards.
    g->top = -face->glyph->bitmap_top;
    g->width = int32_t(bm.width);
    g->rows = int32_t(bm.rows);
    g->coverage.assign(size_t(g->width) * size_t(g->rows), 0);
    for (int32_t y = 0; y < g->rows; ++y) {
      const uint8_t* row = bm.buffer + int64_t(y) * bm.pitch;
      for (int32_t x = 0; x < g->width; ++x) {
        // Mono bitmaps hold eight pixels a byte, leftmost in the high bit: x = 10 is byte 1,
        // shifted right by 5. Both modes end up as one coverage byte per pixel.
        uint8_t a = bm.pixel_mode == FT_PIXEL_MODE_MONO ? ((row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0) : row[x];
        g->coverage[size_t(y) * g->width + x] = a;
      }
    }
  }

 private:
  static bool SetSize(FT_Face face, int32_t size) { return FT_Set_Pixel_Sizes(face, 0, FT_UInt(std::max(1, size))) == 0; }

  FT_Face Face(const std::string& family, bool japanese) {
    if (!m_library) return nullptr;
    std::string key = family + (japanese ? "|ja" : "");
    auto it = m_faces.find(key);
    if (it != m_faces.end()) return it->second;
    int index = 0;
    std::string file = MatchFontFile(family, japanese, &index);
    FT_Face face = nullptr;
    if (file.empty() || FT_New_Face(m_library, file.c_str(), index, &face) != 0) face = nullptr;
    // Failures are stored as null too, so a family that can't be opened is looked up only once.
    m_faces[key] = face;
    return face;
  }

  // The glyph of the character in the family, else in the Japanese family.
  FT_UInt Glyph(const std::string& family, int32_t size, uint32_t code, FT_Face* out) {
    char32_t u = fonts::ToUnicode(code);
    FT_Face face = Face(family, false);
    FT_UInt index = face ? FT_Get_Char_Index(face, u) : 0;
    if (index == 0) {
      FT_Face ja = Face(fonts::JapaneseFamilyLocked(), true);
      FT_UInt jaIndex = ja ? FT_Get_Char_Index(ja, u) : 0;
      // If neither font has the character, the family's own face stays with index 0, its
      // missing-glyph shape. The index means something only when *out is not null.
      if (jaIndex != 0) face = ja, index = jaIndex;
    }
    if (face && !SetSize(face, size)) face = nullptr;
    *out = face;
    return index;
  }

  FT_Library m_library = nullptr;
  std::map<std::string, FT_Face> m_faces;
};

}  // namespace

namespace fonts {

Engine* FreeTypeEngineInstance() {
  static FreeTypeEngine* s_engine = new FreeTypeEngine;  // kept to the end of the process
  return s_engine;
}

std::string MatchedFile(const std::string& family, bool japanese) { return MatchFontFile(family, japanese, nullptr); }

char32_t ToUnicode(uint32_t code) {
  if (code < 0x80) return char32_t(code);
  static std::mutex s_iconvLock;
  static iconv_t s_cd = iconv_open("UTF-32LE", "CP932");
  std::lock_guard<std::mutex> guard(s_iconvLock);
  if (s_cd == iconv_t(-1)) return 0xFFFD;
  char in[2];
  size_t inLeft = 0;
  if (code > 0xFF) {
    in[0] = char(code >> 8), in[1] = char(code & 0xFF), inLeft = 2;
  } else {
    in[0] = char(code), inLeft = 1;
  }
  uint8_t out[8] = {};
  char* inp = in;
  char* outp = reinterpret_cast<char*>(out);
  size_t outLeft = sizeof out;
  // Puts the shared converter back in its initial state, so a failed earlier character can't
  // affect this one.
  iconv(s_cd, nullptr, nullptr, nullptr, nullptr);
  // Exactly one UTF-32 unit must come out, leaving 4 of the 8 bytes. 0x82A0 goes in as 82 A0 and
  // comes back as U+3042.
  if (iconv(s_cd, &inp, &inLeft, &outp, &outLeft) == size_t(-1) || outLeft != 4) return 0xFFFD;
  return char32_t(out[0] | out[1] << 8 | out[2] << 16 | uint32_t(out[3]) << 24);
}

}  // namespace fonts

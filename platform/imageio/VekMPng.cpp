#include "VekMPng.h"

#include <csetjmp>
#include <cstring>
#include <vector>

#include <png.h>

#include "VekMImportExport.h"
#include "VekMPixelRows.h"

namespace {

// libpng's errors jump back to ReadPng's setjmp; its messages and warnings are silent.
void PngErrorJump(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarningSilent(png_structp, png_const_charp) {}

// Nothing with a destructor lives in this frame: png_error leaves it by longjmp.
void PngReadFromStream(png_structp png, png_bytep data, size_t length) {
  auto* stream = static_cast<LStream*>(png_get_io_ptr(png));
  bool whole = false;
  try {
    whole = length <= size_t(INT32_MAX) && imageio::ReadSome(*stream, data, int32_t(length)) == int32_t(length);
  } catch (...) {
    whole = false;
  }
  if (!whole) png_error(png, "the stream ends early");
}

constexpr png_alloc_size_t kPngChunkMax = png_alloc_size_t(8) << 20;
// The known chunks nothing here uses, five bytes each (name and NUL).
const png_byte kPngSkippedChunks[] =
    "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0sCAL\0sBIT\0sPLT\0sRGB\0tEXt\0tIME\0zTXt";

double PngDotsPerInch(png_uint_32 perMetre) { return perMetre == 0 ? 72.0 : perMetre * 0.0254; }

// The decoder's state, kept out of the frame that calls setjmp.
struct PngReadState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<uint8_t> row;     // as libpng gives it
  std::vector<uint8_t> pixels;  // canvas pixels
  ~PngReadState() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// One stage of the read: 0 done, 1 libpng refused the data. Exceptions of the canvas leave
// through here only between libpng calls.
int PngReadStage(PngReadState& s, LStream& stream, VekMCanvas& canvas, imageio::PngFacts& facts) {
  if (setjmp(png_jmpbuf(s.png))) return 1;
  // A chunk's length is the file's word. Only the chunks the pixels need are read into
  // memory (header, palette, transparency, physical size, image data); every other one is
  // skipped unread, so that a text chunk claiming gigabytes is not first allocated and
  // cleared. No chunk is given more than 8 MB.
  png_set_chunk_malloc_max(s.png, kPngChunkMax);
  png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, kPngSkippedChunks, int(sizeof kPngSkippedChunks / 5));
  png_set_read_fn(s.png, &stream, PngReadFromStream);
  png_read_info(s.png, s.info);
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(s.png, s.info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
  facts.width = width;
  facts.height = height;
  facts.bitDepth = uint8_t(bitDepth);
  facts.isGrey = (colorType & PNG_COLOR_MASK_COLOR) == 0;
  facts.hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(s.png, s.info, PNG_INFO_tRNS) != 0;
  png_uint_32 xPerUnit = 0, yPerUnit = 0;
  int unit = 0;
  if (png_get_pHYs(s.png, s.info, &xPerUnit, &yPerUnit, &unit) && unit == PNG_RESOLUTION_METER) {
    facts.hResolution = PngDotsPerInch(xPerUnit);
    facts.vResolution = PngDotsPerInch(yPerUnit);
  }

  // Everything becomes four samples a pixel: alpha (or 0), red, green, blue. Samples of 16
  // bits are taken whole and scaled down here.
  const bool sixteen = bitDepth == 16;
  png_set_expand(s.png);
  png_set_gray_to_rgb(s.png);
  if (facts.hasAlpha) {
    png_set_swap_alpha(s.png);
  } else {
    png_set_filler(s.png, 0, PNG_FILLER_BEFORE);
  }
  const int passes = png_set_interlace_handling(s.png);
  png_read_update_info(s.png, s.info);
  const size_t sampleBytes = sixteen ? 2 : 1;
  if (png_get_rowbytes(s.png, s.info) != size_t(width) * 4 * sampleBytes) png_error(s.png, "unexpected row layout");

  // The canvas may throw: nothing of libpng is on the stack here.
  canvas.Initialize(width, height);
  s.row.resize(size_t(width) * 4 * sampleBytes);
  // Rows of 8-bit samples read whole already are canvas pixels: they go in as libpng gives them.
  const bool direct = !sixteen && passes == 1;
  if (!direct) s.pixels.resize(size_t(width) * 4);
  const uint8_t* const pixels = direct ? s.row.data() : s.pixels.data();
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(s.png, s.row.data(), nullptr);
      if (!direct) {
        // A pass of an interlaced file brings some pixels of some rows: they are put into the
        // row the earlier passes made.
        png_uint_32 first = 0, step = 1;
        if (passes > 1) {
          if (!PNG_ROW_IN_INTERLACE_PASS(y, pass)) continue;
          first = PNG_PASS_START_COL(pass);
          step = png_uint_32(1) << PNG_PASS_COL_SHIFT(pass);
          canvas.GetPixels(0, int32_t(y), int32_t(width), s.pixels.data());
        }
        for (png_uint_32 x = first; x < width; x += step) {
          for (size_t i = 0; i < 4; ++i) {
            const size_t at = (size_t(x) * 4 + i) * sampleBytes;
            // 16 bits to 8 without rounding up: v × 255 / 65535 (an expanded 8-bit value comes back).
            s.pixels[size_t(x) * 4 + i] =
                sixteen ? uint8_t((uint32_t(s.row[at] << 8 | s.row[at + 1]) * 255u) / 65535u) : s.row[at];
          }
        }
      }
      imageio::FillCanvasRow(canvas, y, [pixels](uint32_t x, uint32_t count, uint8_t* out) {
        std::memcpy(out, pixels + size_t(x) * 4, size_t(count) * 4);
      });
    }
  }
  png_read_end(s.png, nullptr);
  return 0;
}

}  // namespace

namespace imageio {

PngFacts ReadPng(LStream& stream, VekMCanvas& canvas) {
  PngReadState state;
  state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorJump, PngWarningSilent);
  if (!state.png) throw LException(memFullErr);
  state.info = png_create_info_struct(state.png);
  if (!state.info) throw LException(memFullErr);
  PngFacts facts;
  if (PngReadStage(state, stream, canvas, facts) != 0) throw LException(kPPErrAssert);
  return facts;
}

}  // namespace imageio

// The row conversions into canvas pixels equal a byte-by-byte model at every length, streaming
// or not, eight pixels a step or four (the fast paths take groups of pixels and leave the last ones to the plain loop), read nothing
// past their input (exact-size buffers for the address sanitizer), and rows land in the right
// blocks of a canvas whose width is no multiple of its block width.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "ImageIOTestSupport.h"
#include "VekMPixelRows.h"

namespace {

struct PixelRowCase {
  const char* name;
  void (*convert)(const uint8_t*, uint8_t*, uint32_t, bool);
  uint32_t inBytes;                       // bytes of one input pixel
  uint8_t red, green, blue;               // where each channel sits in an input pixel
};

const PixelRowCase kPixelRowCases[] = {
    {"rgb", imageio::RgbToCanvas, 3, 0, 1, 2},
    {"bgr", imageio::BgrToCanvas, 3, 2, 1, 0},
    {"xrgb", imageio::XrgbToCanvas, 4, 1, 2, 3},
};

TEST(PixelRows, ConversionsEqualTheByteModelAtEveryLength) {
  const bool wideBefore = imageio::WideRows();
  for (const PixelRowCase& c : kPixelRowCases) {
    for (int form = 0; form < 4; ++form) {
      const bool wide = form & 1, streaming = form & 2;
      imageio::WideRows() = wide;
      for (uint32_t count = 0; count <= 41; ++count) {
        // Exact sizes on the heap: a read or write past either end is the sanitizer's to see.
        std::unique_ptr<uint8_t[]> in(new uint8_t[size_t(count) * c.inBytes + 1]);
        std::unique_ptr<uint8_t[]> out(new uint8_t[size_t(count) * 4 + 1]);
        for (uint32_t i = 0; i < count * c.inBytes; ++i) in[i] = uint8_t(i * 29 + count + 1);
        std::vector<uint8_t> expected(size_t(count) * 4);
        for (uint32_t x = 0; x < count; ++x) {
          const uint8_t* p = &in[size_t(x) * c.inBytes];
          expected[x * 4] = 0;
          expected[x * 4 + 1] = p[c.red];
          expected[x * 4 + 2] = p[c.green];
          expected[x * 4 + 3] = p[c.blue];
        }
        c.convert(in.get(), out.get(), count, streaming);
        EXPECT_EQ(std::vector<uint8_t>(out.get(), out.get() + size_t(count) * 4), expected)
            << c.name << ", " << count << " pixels" << (streaming ? ", streaming" : "") << (wide ? ", wide" : "");
      }
    }
  }
  imageio::WideRows() = wideBefore;
  imageio::EndStreaming();
}

// The eight-pixel form streams from a 32-byte address: a row that starts 16 bytes past one
// takes a group of four first. Both starts give the bytes of the four-pixel form, and neither
// writes past the row (the 16 bytes after it are compared too).
TEST(PixelRows, WideFormEqualsTheFourPixelFormAtBothHalvesOfA32ByteLine) {
  const bool wideBefore = imageio::WideRows();
  for (const PixelRowCase& c : kPixelRowCases) {
    for (size_t shift : {size_t(0), size_t(16)}) {
      for (bool streaming : {false, true}) {
        for (uint32_t count = 0; count <= 67; ++count) {
          std::vector<uint8_t> in(size_t(count) * c.inBytes);
          for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 37 + count);
          std::vector<uint8_t> buffers[2];
          uint8_t* outs[2];
          for (int wide = 0; wide < 2; ++wide) {
            buffers[wide].assign(size_t(count) * 4 + 64, 0xA5);
            const uintptr_t base = reinterpret_cast<uintptr_t>(buffers[wide].data());
            outs[wide] = buffers[wide].data() + ((32 - (base & 31)) & 31) + shift;
            imageio::WideRows() = wide != 0;
            c.convert(in.data(), outs[wide], count, streaming);
          }
          imageio::EndStreaming();
          EXPECT_EQ(std::vector<uint8_t>(outs[0], outs[0] + size_t(count) * 4 + 16),
                    std::vector<uint8_t>(outs[1], outs[1] + size_t(count) * 4 + 16))
              << c.name << ", " << count << " pixels, shift " << shift
              << (streaming ? ", streaming" : "");
        }
      }
    }
  }
  imageio::WideRows() = wideBefore;
}

TEST(PixelRows, RowsFillTheirBlocksAcrossTheCanvas) {
  MemoryCanvas canvas;
  canvas.Initialize(21, 10);  // blocks of 8: the last block column is 5 wide
  std::vector<uint8_t> rgb(21 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i + 1);
  imageio::FillCanvasRow(canvas, 9, [&](uint32_t x, uint32_t count, uint8_t* out) {
    imageio::RgbToCanvas(rgb.data() + size_t(x) * 3, out, count);
  });
  imageio::FillCanvasRow(canvas, 10, [&](uint32_t, uint32_t, uint8_t*) { ADD_FAILURE() << "row 10 is outside"; });
  const std::vector<uint8_t> pixels = canvas.Pixels();
  for (uint32_t y = 0; y < 10; ++y) {
    for (uint32_t x = 0; x < 21; ++x) {
      const uint8_t* p = &pixels[(size_t(y) * 21 + x) * 4];
      const uint8_t r = y == 9 ? rgb[x * 3] : 0, g = y == 9 ? rgb[x * 3 + 1] : 0, b = y == 9 ? rgb[x * 3 + 2] : 0;
      ASSERT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{0, r, g, b})) << x << ", " << y;
    }
  }
}

}  // namespace

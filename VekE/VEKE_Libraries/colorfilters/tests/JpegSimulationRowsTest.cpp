// The JPEG simulation's row-of-cells pass against the codec's block-by-block pass: the same
// bytes in and around the rectangle, and the same valid rectangle, over widths and heights
// that leave every kind of partial cell, extreme pictures, every layout and both chroma
// positionings, rectangles on and off the tile grid and wholly left of and above the origin,
// with the vector forms and with the portable ones, and in every quantiser mode.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "ServerTestSupport.h"
#include "VekBHJFDCT.h"
#include "VekEJpegSimulation.h"
#include "VekZTccb.h"

namespace {

enum class JpegSimPicture { Black, White, Checker, Stripes, Texture };

const JpegSimPicture kJpegSimPictures[] = {JpegSimPicture::Black, JpegSimPicture::White, JpegSimPicture::Checker,
                                           JpegSimPicture::Stripes, JpegSimPicture::Texture};

// Flat extremes, extremes alternating from pixel to pixel (and channel to channel), vertical
// stripes of the extremes two pixels wide, and a texture of every value.
uint8_t JpegSimValue(JpegSimPicture picture, int32_t x, int32_t y, int32_t channel) {
  switch (picture) {
    case JpegSimPicture::Black:
      return 0;
    case JpegSimPicture::White:
      return 255;
    case JpegSimPicture::Checker:
      return ((x + y + channel) & 1) ? 255 : 0;
    case JpegSimPicture::Stripes:
      return ((x >> 1) & 1) ? 255 : 0;
    case JpegSimPicture::Texture:
      return static_cast<uint8_t>((x * 37 + y * 91 + channel * 53 + ((x * y) >> 3)) * 2654435761u >> 13);
  }
  return 0;
}

class JpegSimulationRows : public ServerEnvForTests {
 protected:
  // The passes compared: the block pass, the row pass with its vector forms, without them.
  enum class Pass { Blocks, Rows, PortableRows };
  struct Outcome {
    int16_t status;
    std::vector<uint8_t> pixels;
    _VEKZRECT valid;
  };

  // A buffer holding the picture over `area`, the rectangle filtered by one pass; the pass's
  // status, the pixels of area and the valid rectangle afterwards.
  Outcome Run(Pass pass, JpegSimPicture picture, const _VEKZRECT& area, const _VEKZRECT& rect,
              const VekEJpegSim::Settings& settings) {
    const int32_t w = area.right - area.left, h = area.bottom - area.top;
    std::vector<uint8_t> in(static_cast<size_t>(w) * h * 4);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        for (int32_t c = 0; c < 4; ++c)
          in[(static_cast<size_t>(y) * w + x) * 4 + c] = JpegSimValue(picture, area.left + x, area.top + y, c);
    Outcome out{-2, std::vector<uint8_t>(in.size()), {0, 0, 0, 0}};
    VekZTccb* tccb = MakeTccb(4, nullptr, 0);
    EXPECT_NE(tccb, nullptr);
    if (!tccb) return out;
    const _VEKZRECT whole{0, 0, w, h};
    EXPECT_EQ(tccb->SetPixel(area, whole, in.data(), _VEKZPOINT{w, h}), 0);
    out.status = pass == Pass::Blocks ? VekEJpegSim::RunBlocks(tccb, rect, settings)
                                      : VekEJpegSim::RunRows(tccb, rect, settings, pass == Pass::Rows);
    EXPECT_EQ(tccb->GetPixel(area, whole, out.pixels.data(), _VEKZPOINT{w, h}), 0);
    out.valid = tccb->GetValidRect();
    m_pSection->DisposeTccb(tccb);
    return out;
  }

  // Both row passes against the block pass over one rectangle; the first difference reported.
  void Compare(JpegSimPicture picture, const _VEKZRECT& rect, const VekEJpegSim::Settings& s) {
    const _VEKZRECT area{rect.left - 20, rect.top - 20, rect.right + 20, rect.bottom + 20};
    const Outcome plain = Run(Pass::Blocks, picture, area, rect, s);
    ASSERT_EQ(plain.status, 0);
    for (const Pass pass : {Pass::Rows, Pass::PortableRows}) {
      SCOPED_TRACE(pass == Pass::Rows ? "vector forms" : "portable forms");
      const Outcome rows = Run(pass, picture, area, rect, s);
      ASSERT_EQ(rows.status, 0);
      ASSERT_EQ(rows.pixels.size(), plain.pixels.size());
      const auto differ = std::mismatch(rows.pixels.begin(), rows.pixels.end(), plain.pixels.begin());
      ASSERT_TRUE(differ.first == rows.pixels.end())
          << "byte " << (differ.first - rows.pixels.begin()) << " of the area: " << int{*differ.first} << " against "
          << int{*differ.second};
      ASSERT_EQ(rows.valid.left, plain.valid.left);
      ASSERT_EQ(rows.valid.top, plain.valid.top);
      ASSERT_EQ(rows.valid.right, plain.valid.right);
      ASSERT_EQ(rows.valid.bottom, plain.valid.bottom);
    }
  }
};

TEST_F(JpegSimulationRows, EqualTheBlockByBlockPass) {
  const VekEJpegSim::Settings settings[] = {{28, 75, 1}, {28, 100, 2}, {29, 0, 1}, {29, 75, 2}, {30, 75, 2}, {30, 100, 1}};
  const int32_t widths[] = {1, 7, 8, 9, 15, 16, 17, 33, 777};
  const int32_t heights[] = {1, 7, 8, 9, 16, 17, 33};
  // Origins of the rectangle: on the tile grid, off it (the codec's reader then copies), and
  // so far up and left that the rectangle ends before 0 (the codec's writer then takes the
  // rectangle's size for its end).
  const _VEKZPOINT origins[] = {{0, 0}, {5, -3}, {-96, -80}};
  int32_t n = 0;
  for (const VekEJpegSim::Settings& s : settings) {
    for (const JpegSimPicture picture : kJpegSimPictures) {
      for (const int32_t w : widths) {
        for (const int32_t h : heights) {
          const _VEKZPOINT o = origins[n++ % 3];
          SCOPED_TRACE(testing::Message() << "format " << s.format << " quality " << s.quality << " positioning "
                                          << s.positioning << " picture " << static_cast<int>(picture) << " " << w
                                          << " x " << h << " at " << o.x << ", " << o.y);
          ASSERT_NO_FATAL_FAILURE(Compare(picture, _VEKZRECT{o.x, o.y, o.x + w, o.y + h}, s));
        }
      }
    }
  }
}

// An integrator may choose the quantiser that divides or the one in floating point for every
// new transform; the row pass then quantises as the block pass does.
TEST_F(JpegSimulationRows, EqualTheBlockPassInEveryQuantiserMode) {
  struct RestoreMode {
    int32_t mode = VekBHJFDCT::ms_DefaultProcessQuality;
    ~RestoreMode() { VekBHJFDCT::ms_DefaultProcessQuality = mode; }
  } restore;
  for (const int32_t mode : {1, 2}) {
    VekBHJFDCT::ms_DefaultProcessQuality = mode;
    for (const VekEJpegSim::Settings& s : {VekEJpegSim::Settings{28, 75, 1}, VekEJpegSim::Settings{30, 90, 2}}) {
      for (const JpegSimPicture picture : kJpegSimPictures) {
        SCOPED_TRACE(testing::Message() << "mode " << mode << " format " << s.format << " picture "
                                        << static_cast<int>(picture));
        ASSERT_NO_FATAL_FAILURE(Compare(picture, _VEKZRECT{3, 0, 3 + 41, 23}, s));
      }
    }
  }
}

// Refusals are the block pass's: unknown layouts, rectangles without area or too large.
TEST_F(JpegSimulationRows, RefusesWhatTheBlockPassRefuses) {
  const struct {
    VekEJpegSim::Settings settings;
    _VEKZRECT rect;
  } cases[] = {
      {{0, 75, 2}, {0, 0, 16, 16}},     {{27, 75, 2}, {0, 0, 16, 16}}, {{31, 75, 2}, {0, 0, 16, 16}},
      {{28, 75, 2}, {0, 0, 0, 16}},     {{28, 75, 2}, {0, 0, 16, -1}}, {{28, 75, 2}, {0, 0, 65536, 16}},
      {{28, 75, 2}, {0, 0, 16, 65536}},
  };
  for (const auto& c : cases) {
    const _VEKZRECT area{0, 0, 16, 16};
    for (const Pass pass : {Pass::Blocks, Pass::Rows, Pass::PortableRows}) {
      EXPECT_EQ(Run(pass, JpegSimPicture::Texture, area, c.rect, c.settings).status, -1);
    }
  }
  EXPECT_EQ(VekEJpegSim::RunRows(nullptr, _VEKZRECT{0, 0, 16, 16}, VekEJpegSim::Settings{28, 75, 2}), -1);
}

}  // namespace

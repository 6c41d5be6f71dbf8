// The area filter base: defaults, output size and ratios, depth pairs, blank colours, the
// source window and positioning by output line.
#include <gtest/gtest.h>

#include "VekFAreaBase.h"
#include "ZoomFixture.h"

namespace {

// The base with a window of its own, as the subclasses make one.
class AreaWindowForTests : public VekFAreaBase {
 public:
  // Open has to succeed first, because the row size comes from m_nLineBytes. W is the number of
  // rows and C the centre; the tests use 6 and 4, which lets them address rows -2 to 3.
  int16_t OpenWindow(const _VekFImageInfo* src, VekFGetLineFunc func, _VekFAreaParam* p, int32_t W, int32_t C) {
    const int16_t status = Open(src, nullptr, func, p);
    if (status != 0) return status;
    m_nWindowLines = W;
    m_nWindowCenter = C;
    m_ppWindowLines = new unsigned char*[static_cast<size_t>(W)];
    m_Lines.assign(static_cast<size_t>(W), std::vector<unsigned char>(static_cast<size_t>(m_nLineBytes)));
    for (int32_t i = 0; i < W; ++i) m_ppWindowLines[i] = m_Lines[static_cast<size_t>(i)].data();
    return 0;
  }
  // The source line held by window row j (the line number is every byte of it).
  int32_t RowLine(int32_t j) const { return GetElm(0, j, 0); }
  int32_t WindowCenter() const { return m_nWindowCenter; }
  int32_t DstLine() const { return m_nDstLine; }
  double SrcY() const { return m_dSrcY; }

 private:
  // Owns the bytes that m_ppWindowLines points into. Assigning it again can move them, so the
  // pointers must be refilled afterwards, as OpenWindow does.
  std::vector<std::vector<unsigned char>> m_Lines;
};

// A 24-bit source whose line y is all y.
ZoomImage AreaNumberedLines(int32_t height) {
  // Built 3 pixels wide at 3 bytes a pixel. Since a line's number is in every byte, one sample is
  // enough to tell which source line a window row holds.
  ZoomImage im = ZoomImage::Make(3, height, 3, false);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < 3; ++x)
      for (int32_t c = 0; c < 3; ++c) im.At(x, y, c) = y;
  return im;
}

TEST(AreaBase, InitDefaultsAndFlags) {
  VekFAreaBase area;
  // Starts from nonzero fields, so the checks below show that Init wrote them.
  _VekFInfo info{7, 7};
  EXPECT_EQ(0, area.Init(&info));
  EXPECT_EQ(0, info.scan);
  EXPECT_EQ(static_cast<int32_t>(sizeof(_VekFAreaParam)), info.param_bytes);
  _VekFAreaParam p;
  // Fills the record with a pattern first, so a default that MakeDefaultParam failed to set would
  // show up.
  std::memset(&p, 0x5A, sizeof p);
  EXPECT_EQ(0, area.MakeDefaultParam(&p));
  EXPECT_EQ(-1, p.dstWidth);
  EXPECT_EQ(-1, p.dstBits);
  EXPECT_EQ(1.0, p.scale);
  EXPECT_EQ(0u, p.flags);
  EXPECT_EQ(nullptr, p.srcFilter);
  EXPECT_EQ(1, p.edgeMode);
  EXPECT_EQ(-1.0, p.ratioX);
  EXPECT_EQ(1.8, p.blankGamma);
  EXPECT_EQ(0, area.MakeDefaultParam(nullptr));
  // The second argument names flags to clear and the third flags to set, leaving the others alone:
  // setting 8 and then 2 gives 10, and clearing 8 leaves 2.
  EXPECT_EQ(0, VekFAreaBase::SetFlags(&p, 0, 8));
  EXPECT_EQ(0, VekFAreaBase::SetFlags(&p, 0, 2));
  EXPECT_EQ(10u, p.flags);
  VekFAreaBase::SetFlags(&p, 8, 0);
  EXPECT_EQ(2u, p.flags);
  EXPECT_EQ(-30002, area.Scan(nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_FALSE(area.IsGetPixel());
}

TEST(AreaBase, OutputSizeAndRatios) {
  struct Case {
    int32_t sw, sh, dw, dh;
    double scale, ratioX, ratioY;
    int32_t wantW, wantH;
    double rx, ry;
  };
  // With no ratio or scale given, a reduction expects source over output, 100 / 50 = 2. Enlarging
  // expects (10 - 1) / (19 - 1) = 0.5, so that the last pixels meet; a one-pixel source has no
  // such span and expects 1 / 4. A scale beside an explicit size is itself the ratio (2.5), but
  // without a size it multiplies the source: 100 * 0.5 = 50 wide, hence ratio 2.
  const Case cases[] = {
      {100, 80, -1, 0, 1.0, -1, -1, 100, 80, 1.0, 1.0},        // defaults: the source size
      {100, 100, 100, 50, 1.0, -1, -1, 100, 50, 1.0, 2.0},     // explicit size
      {10, 10, 19, 19, 1.0, -1, -1, 19, 19, 0.5, 0.5},         // enlarging: end pixels onto end pixels
      {1, 1, 4, 4, 1.0, -1, -1, 4, 4, 0.25, 0.25},             // a source of one pixel
      {100, 100, 40, 40, 1.0, 3.0, 2.0, 40, 40, 3.0, 2.0},     // explicit ratios
      {100, 100, 40, 40, 2.5, -1, -1, 40, 40, 2.5, 2.5},       // scale with an explicit size
      {100, 80, -1, 0, 0.5, -1, -1, 50, 40, 2.0, 2.0},         // a factor: ratios that match the size
  };
  // One pixel is enough: the cases overwrite the size in the record, and the test asks for no
  // lines.
  const ZoomImage im = ZoomImage::Make(1, 1, 3, false);
  for (const Case& c : cases) {
    VekFAreaBase area;
    _VekFImageInfo src = ZoomRecord(im);
    src.width = c.sw;
    src.height = c.sh;
    _VekFAreaParam p = ZoomParam(c.dw, c.dh);
    p.scale = c.scale;
    p.ratioX = c.ratioX;
    p.ratioY = c.ratioY;
    _VekFImageInfo dst;
    // The pattern makes the zero expected in dst.left prove that Open fills the record.
    std::memset(&dst, 0x33, sizeof dst);
    ASSERT_EQ(0, area.Open(&src, &dst, &ZoomSource::Read, &p)) << c.sw << "->" << c.dw;
    EXPECT_EQ(c.wantW, dst.width);
    EXPECT_EQ(c.wantW, dst.image_width);
    EXPECT_EQ(c.wantH, dst.height);
    EXPECT_EQ(0, dst.left);
    EXPECT_EQ(24, dst.bits);
    EXPECT_DOUBLE_EQ(c.rx, area.GetRatioX()) << c.sw << "->" << c.dw;
    EXPECT_DOUBLE_EQ(c.ry, area.GetRatioY());
    EXPECT_EQ(c.wantW, area.GetWidth());
  }
}

TEST(AreaBase, DepthPairsAndRefusals) {
  struct Case {
    int32_t srcBits, dstBits;
    int16_t status;
  };
  // The accepted pairs keep the number of channels and change only their width, such as 24 to 48
  // or 64 to 32, or ask for the source depth with -1. Adding or dropping a channel is refused even
  // at equal width, as in 48 to 64. Sources of 16 and 112 bits are refused too, although 8 to 16
  // is accepted as an output.
  const Case cases[] = {{24, 32, -30001}, {48, 64, -30001}, {32, 24, -30001}, {64, 48, -30001}, {8, 16, 0},
                        {8, 24, -30001},  {24, 48, 0},      {48, 24, 0},      {64, 32, 0},      {32, 64, 0},
                        {24, 8, -30001},  {48, 16, -30001}, {32, 16, -30001}, {16, 16, -30001}, {112, 112, -30001},
                        {24, -1, 0},      {8, -1, 0}};
  const ZoomImage im = ZoomImage::Make(4, 4, 3, false);
  for (const Case& c : cases) {
    VekFAreaBase area;
    _VekFImageInfo src = ZoomRecord(im);
    src.bits = c.srcBits;
    _VekFAreaParam p = ZoomParam(4, 4, 0, c.dstBits);
    EXPECT_EQ(c.status, area.Open(&src, nullptr, &ZoomSource::Read, &p)) << c.srcBits << " -> " << c.dstBits;
  }
  // These refusals return -1, not the -30001 of an unsupported depth pair, so a caller can tell
  // the two apart.
  VekFAreaBase area;
  _VekFImageInfo src = ZoomRecord(im);
  EXPECT_EQ(-1, area.Open(&src, nullptr, &ZoomSource::Read, nullptr)) << "no parameter record";
  // The widths are 0 and -5 because -1 is not an empty output: it asks for the source size.
  for (int32_t dw : {0, -5}) {
    _VekFAreaParam p = ZoomParam(dw, 4);
    EXPECT_EQ(-1, area.Open(&src, nullptr, &ZoomSource::Read, &p)) << "an empty output";
  }
  src.height = 0;
  _VekFAreaParam p = ZoomParam(4, 4);
  EXPECT_EQ(-1, area.Open(&src, nullptr, &ZoomSource::Read, &p)) << "an empty source";
}

TEST(AreaBase, BlankColours) {
  const ZoomImage im = ZoomImage::Make(4, 4, 3, false);
  const _VekFImageInfo src = ZoomRecord(im);
  VekFAreaBase area;
  _VekFAreaParam p = ZoomParam(4, 4);
  ASSERT_EQ(0, area.Open(&src, nullptr, &ZoomSource::Read, &p));
  EXPECT_EQ((std::vector<int>{255, 255, 255, 0}), std::vector<int>(area.GetBlank8(), area.GetBlank8() + 4));
  EXPECT_EQ((std::vector<int>{4087, 4087, 4087, 0}), std::vector<int>(area.GetBlank16(), area.GetBlank16() + 4));
  p.blank8[0] = 10;
  p.blank8[3] = 255;
  p.blankMode = 0;
  ASSERT_EQ(0, area.Open(&src, nullptr, &ZoomSource::Read, &p));
  // The expected numbers fit 16v + 7 for a colour channel, 10 * 16 + 7 = 167, and plain 16v for
  // the fourth, 255 * 16 = 4080.
  EXPECT_EQ(167, area.GetBlank16()[0]);
  EXPECT_EQ(4080, area.GetBlank16()[3]);
  p.blankMode = 1;
  p.blank8[0] = 128;
  ASSERT_EQ(0, area.Open(&src, nullptr, &ZoomSource::Read, &p));
  // The linear rule of mode 0 would give 128 * 16 + 7 = 2055 here, so 1182 can only pass if the
  // mode is honoured. The fourth channel changes with it, from 4080 to 4087 for the same 255.
  EXPECT_EQ(1182, area.GetBlank16()[0]) << "through the gamma table";
  EXPECT_EQ(4087, area.GetBlank16()[3]);
  p.blankMode = 2;
  // In mode 2 the 16-bit colour is taken from the record as it stands, and blank8 does not enter
  // into it.
  p.blank16[1] = 1234;
  ASSERT_EQ(0, area.Open(&src, nullptr, &ZoomSource::Read, &p));
  EXPECT_EQ(1234, area.GetBlank16()[1]);
}

TEST(AreaBase, TheWindowFollowsTheSource) {
  const ZoomImage im = AreaNumberedLines(12);
  ZoomSource s;
  s.image = &im;
  _VekFImageInfo src = ZoomRecord(im);
  _VekFAreaParam p = ZoomParam(3, 12);
  p.context = &s;
  AreaWindowForTests area;
  ASSERT_EQ(0, area.OpenWindow(&src, &ZoomSource::Read, &p, 6, 4));
  ASSERT_TRUE(area.SrcRead(4));
  EXPECT_EQ(4, area.GetSrcLinesRead());
  const int first[] = {0, 0, 0, 1, 2, 3};
  for (int j = -2; j < 4; ++j) EXPECT_EQ(first[j + 2], area.RowLine(j)) << j;
  for (int32_t step = 0; step < 10; ++step) {
    ASSERT_TRUE(area.SrcRead(1));
    // With R lines read, row j holds line R - 4 + j, clamped to the image. At R = 14 the rows hold
    // 8, 9, 10, 11, 11, 11: the count runs on past the 12 real lines while the last one repeats.
    const int32_t R = area.GetSrcLinesRead();
    for (int j = -2; j < 4; ++j) EXPECT_EQ(std::clamp(R - 4 + j, 0, 11), area.RowLine(j)) << "R " << R << " row " << j;
  }
  EXPECT_EQ(14, area.GetSrcLinesRead()) << "the rows past the bottom count";

  // SrcRead(20) with W = 6 skips 14 lines and reads 6.
  const ZoomImage tall = AreaNumberedLines(40);
  ZoomSource t;
  t.image = &tall;
  src = ZoomRecord(tall);
  p.context = &t;
  AreaWindowForTests big;
  ASSERT_EQ(0, big.OpenWindow(&src, &ZoomSource::Read, &p, 6, 4));
  ASSERT_TRUE(big.SrcRead(4));
  ASSERT_TRUE(big.SrcRead(20));
  EXPECT_EQ(24, big.GetSrcLinesRead());
  for (int j = -2; j < 4; ++j) EXPECT_EQ(20 + j, big.RowLine(j)) << j;
}

// A source shorter than the first read: the rows past its last line repeat that line.
TEST(AreaBase, AShortSourceRepeatsItsLastLine) {
  const ZoomImage im = AreaNumberedLines(2);
  ZoomSource s;
  s.image = &im;
  const _VekFImageInfo src = ZoomRecord(im);
  _VekFAreaParam p = ZoomParam(3, 2);
  p.context = &s;
  AreaWindowForTests area;
  ASSERT_EQ(0, area.OpenWindow(&src, &ZoomSource::Read, &p, 6, 4));
  ASSERT_TRUE(area.SrcRead(4));
  const int want[] = {0, 0, 0, 1, 1, 1};
  for (int j = -2; j < 4; ++j) EXPECT_EQ(want[j + 2], area.RowLine(j)) << j;
  ASSERT_TRUE(area.SrcRead(1));
  for (int j = -2; j < 4; ++j) EXPECT_EQ(std::clamp(1 + j, 0, 1), area.RowLine(j)) << j;
}

TEST(AreaBase, PositioningByOutputLine) {
  const ZoomImage im = AreaNumberedLines(20);
  ZoomSource s;
  s.image = &im;
  const _VekFImageInfo src = ZoomRecord(im);
  _VekFAreaParam p = ZoomParam(3, 10);  // ratio 2 down
  p.context = &s;
  AreaWindowForTests area;
  ASSERT_EQ(0, area.OpenWindow(&src, &ZoomSource::Read, &p, 6, 4));
  EXPECT_EQ(4, area.Skip(4));
  // Four output lines at ratio 2 move the source position to 4 * 2 = 8.
  EXPECT_EQ(8.0, area.SrcY());
  EXPECT_EQ(6, area.Skip(100)) << "only the lines left";
  EXPECT_EQ(0, area.Skip(1));
  EXPECT_FALSE(area.Seek(11));
  EXPECT_FALSE(area.Seek(3)) << "backwards without a rewind callback";
  EXPECT_FALSE(area.Seek0());
  p.rewindCallback = &ZoomSource::Rewind;
  // Opened again after the callback is set in the record, which also puts the output position back
  // to the top.
  ASSERT_EQ(0, area.OpenWindow(&src, &ZoomSource::Read, &p, 6, 4));
  EXPECT_TRUE(area.Seek(5));
  EXPECT_EQ(5, area.DstLine());
  // Reads some lines first, so that the backward Seek has a source position to undo: the count
  // must fall from 4 to 0.
  ASSERT_TRUE(area.SrcRead(4));
  EXPECT_TRUE(area.Seek(2));
  EXPECT_EQ(2, area.DstLine());
  EXPECT_EQ(0, area.GetSrcLinesRead()) << "rewound";
  EXPECT_EQ(4.0, area.SrcY());
  EXPECT_TRUE(area.Seek(10));
  EXPECT_EQ(0, area.Close());
  EXPECT_EQ(0, area.End());
}

}  // namespace

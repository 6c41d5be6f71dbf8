// The rotate filter's source copy in a tiled buffer: the same lines as the
// in-memory copy (with the 24 -> 32 and 48 -> 64 bit widening, alpha opaque),
// the buffers it takes and refuses, and a copy that fails (a refused depth
// pair, a failing write) leaving the buffer empty.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "../../../VekZ/tiled/tests/TccbFixture.h"
#include "RotateFixture.h"
#include "VekFRotate.h"

namespace {

class RotateTccb : public TccbTest {
 protected:
  // A pass over im through kernel k, with the buffer or in memory: the lines.
  static std::vector<int32_t> Pass(const ZoomImage &im, int k, VekZTccb *tccb, VekFRotate &r, int16_t *status) {
    ZoomSource source{&im};
    _VekFAreaParam p = RotateParam(30, k == 1 ? 8 : k == 2 ? 0 : k == 3 ? 10 : 2, &source);
    p.centerX = 0.75;
    const _VekFImageInfo info = ZoomRecord(im);
    if (tccb != nullptr && !r.SetTccb(tccb)) {
      *status = -2;
      return {};
    }
    if (r.Open(&info, nullptr, &ZoomSource::Read, &p) != 0) {
      *status = -3;
      return {};
    }
    return RotateLines(r, k, 0, r.GetDiameterOfPass(), status);
  }
  static bool IsEmpty(VekZTccb *t) { return VekZTccb::IsEmptyValidRect(t->GetValidRect()); }
};

TEST_F(RotateTccb, BufferCopyGivesTheLinesOfTheMemoryCopy) {
  const struct {
    int32_t channels;
    bool wide;
    int32_t bufferBytes;
  } rows[] = {{3, false, 4}, {3, true, 8}, {4, false, 4}, {4, true, 8}};
  for (const auto &row : rows)
    for (int k = 1; k <= 4; ++k) {
      if (k >= 3 && row.channels != 4) continue;
      for (int kind = 0; kind < 2; ++kind) {
        // Random samples with the extremes sprinkled in, and a gentle ramp with
        // a little noise (alpha the same over most of it, a transparent block
        // and a spot of extremes): the in-memory kernels' fast paths and their
        // general paths against the tiled reads.
        ZoomImage im = ZoomImage::Random(37, 29, row.channels, row.wide, 3 + k);
        const int32_t top = row.wide ? 65535 : 255;
        if (kind == 0) {
          for (size_t i = 0; i < im.samples.size(); i += 7) im.samples[i] = (i / 7) % 2 ? top : 0;
        } else {
          for (int32_t y = 0; y < 29; ++y)
            for (int32_t x = 0; x < 37; ++x)
              for (int32_t c = 0; c < row.channels; ++c) {
                const int32_t v = 40 + x + y / 2 + c * 9 + (x * 7 + y * 3 + c) % 5;
                im.At(x, y, c) = c == 3 ? ((x > 25 && y > 18) ? 0 : top) : (row.wide ? v * 16 + (x * y) % 9 : v);
              }
          for (int32_t y = 2; y < 5; ++y)
            for (int32_t x = 2; x < 5; ++x) im.At(x, y, (x + y) % row.channels) = (x + y) % 2 ? top : 0;
        }
        VekFRotate memory;
        int16_t st = 0;
        const std::vector<int32_t> want = Pass(im, k, nullptr, memory, &st);
        ASSERT_EQ(0, st);
        VekZTccb *tccb = m_pSection->CreateTccb(row.bufferBytes, nullptr, 0, -1, 7, "rotate copy");
        ASSERT_NE(nullptr, tccb);
        const int32_t before = m_pSection->GetTccbNum();
        VekFRotate tiled;
        const std::vector<int32_t> got = Pass(im, k, tccb, tiled, &st);
        ASSERT_EQ(0, st);
        EXPECT_EQ(want, got) << "kernel " << k << ", " << row.channels << " channels, " << (row.wide ? 16 : 8)
                             << "-bit, image " << kind;
        // The copy went into an empty duplicate that replaced the buffer (id
        // and name kept).
        VekZTccb *held = tiled.GetTccb();
        ASSERT_NE(nullptr, held);
        EXPECT_EQ(before, m_pSection->GetTccbNum());
        EXPECT_EQ(7, held->m_ID);
        EXPECT_EQ(0, std::strcmp("rotate copy", held->m_pName));
        const _VEKZRECT valid = held->GetValidRect();
        EXPECT_EQ(37, valid.right - valid.left);
        EXPECT_EQ(29, valid.bottom - valid.top);
        // Pixels are the source's, the widened ones opaque.
        unsigned char px[8];
        ASSERT_EQ(0, held->GetPixel(5, 6, px));
        for (int32_t c = 0; c < row.channels; ++c) {
          int32_t v = px[c];
          if (row.wide) {
            uint16_t w;
            std::memcpy(&w, px + 2 * c, 2);
            v = w;
          }
          EXPECT_EQ(im.At(5, 6, c), v);
        }
        if (row.channels == 3) {
          if (row.wide) {
            uint16_t a;
            std::memcpy(&a, px + 6, 2);
            EXPECT_EQ(4080, a);
          } else {
            EXPECT_EQ(255, px[3]);
          }
        }
      }
    }
}

TEST_F(RotateTccb, BuffersTakenAndRefused) {
  VekFRotate r;
  VekZTccb *three = m_pSection->CreateTccb(3, nullptr, 0, -1, 1, nullptr);
  ASSERT_NE(nullptr, three);
  EXPECT_FALSE(r.SetTccb(three));
  EXPECT_EQ(nullptr, r.GetTccb());
  EXPECT_EQ(1, m_pSection->GetTccbNum()) << "a refused buffer stays its owner's";

  VekZTccb *first = New4();
  VekZTccb *second = m_pSection->CreateTccb(8, nullptr, 0, -1, 2, nullptr);
  EXPECT_TRUE(r.SetTccb(first));
  EXPECT_EQ(first, r.GetTccb());
  EXPECT_TRUE(r.SetTccb(second));
  EXPECT_EQ(2, m_pSection->GetTccbNum()) << "the first buffer was disposed of";
  // A refused buffer still lets the held one go.
  EXPECT_FALSE(r.SetTccb(three));
  EXPECT_EQ(nullptr, r.GetTccb());
  EXPECT_EQ(1, m_pSection->GetTccbNum());
  EXPECT_TRUE(r.SetTccb(nullptr));
}

// A 32-bit source does not go into a 64-bit buffer: -30004 and the buffer,
// written before, is empty afterwards.
TEST_F(RotateTccb, RefusedDepthPairLeavesTheBufferEmpty) {
  VekZTccb *tccb = m_pSection->CreateTccb(8, nullptr, 0, -1, 1, nullptr);
  ASSERT_NE(nullptr, tccb);
  const uint64_t pixel = 0x0123456789ABCDEFull;
  ASSERT_EQ(0, tccb->SetPixel(3, 3, &pixel));
  ASSERT_FALSE(IsEmpty(tccb));
  const ZoomImage im = ZoomImage::Random(8, 8, 4, false, 1);
  VekFRotate r;
  int16_t st = 0;
  Pass(im, 1, tccb, r, &st);
  EXPECT_EQ(VEKF_ERR_ROTATE_COPY, st);
  ASSERT_NE(nullptr, r.GetTccb());
  EXPECT_TRUE(IsEmpty(r.GetTccb()));
  EXPECT_EQ(1, m_pSection->GetTccbNum());
  EXPECT_EQ(0, r.GetDstLine());
}

// A store too small for the copy: the write fails, -30004, the buffer is left
// empty; the next request tries again (and fails again the same way).
TEST_F(RotateTccb, FailingWriteLeavesTheBufferEmpty) {
  VekZMemVirtual *small = m_Manager.Create(2, VekZFileSpecify((m_Root + "/Small.tmp").c_str()), nullptr, 1, 3);
  ASSERT_NE(nullptr, small);
  VekZTccbSection section(small);
  VekZTccb *tccb = section.CreateTccb(4, nullptr, 0, -1, 1, nullptr);
  ASSERT_NE(nullptr, tccb);
  const ZoomImage im = ZoomImage::Random(64, 64, 4, false, 2);  // 16 KB: four pages
  ZoomSource source{&im};
  _VekFAreaParam p = RotateParam(7, 8, &source);
  const _VekFImageInfo info = ZoomRecord(im);
  VekFRotate r;
  ASSERT_TRUE(r.SetTccb(tccb));
  ASSERT_EQ(0, r.Open(&info, nullptr, &ZoomSource::Read, &p));
  std::vector<unsigned char> line(static_cast<size_t>(r.GetDiameterOfPass()) * 4);
  EXPECT_EQ(VEKF_ERR_ROTATE_COPY, r.GetLine(nullptr, line.data()));
  ASSERT_NE(nullptr, r.GetTccb());
  EXPECT_TRUE(IsEmpty(r.GetTccb()));
  EXPECT_EQ(1, section.GetTccbNum());
  EXPECT_EQ(0, r.GetDstLine());
  source.next = 0;
  EXPECT_EQ(VEKF_ERR_ROTATE_COPY, r.GetLine(nullptr, line.data()));
  EXPECT_GT(source.next, 0) << "the copy was tried again";
  EXPECT_TRUE(IsEmpty(r.GetTccb()));
  r.SetTccb(nullptr);
  EXPECT_EQ(0, section.GetTccbNum());
}

}  // namespace

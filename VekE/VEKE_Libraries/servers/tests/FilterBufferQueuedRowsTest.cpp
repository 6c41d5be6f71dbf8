// The row window's record of its queued rows: for every output row the row table (distinct
// rows, each holding its row of the padded image), the centre row handed to GetLine and every
// status, on odd image sizes and requests, with and without the out-of-area pixel, and where a
// source row fails (at the first rows, in the middle, at the last row), then again after a
// reopen; each case with the rows made in place and made apart and written past the caches
// (m_bStreamRows).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FilterBufferModel.h"
#include "ServerTestSupport.h"
#include "VekEImageServerFilterBuffer.h"

namespace {

// A window stage that checks each step against the padded image.
class QueuedRowsProbeForTests : public VekEImageServerFilterBuffer {
 public:
  int32_t GetObjectType() const override { return 3998; }

  // Columns left .. right - 1 of the padded image's row y.
  std::vector<unsigned char> ModelRow(int32_t y, int32_t left, int32_t right) const {
    std::vector<unsigned char> row;
    for (int32_t x = left; x < right; ++x) {
      const std::vector<unsigned char> p = ExpectedWindowPixel(*m_Model, x, y, m_ModelOutPixel);
      row.insert(row.end(), p.begin(), p.end());
    }
    return row;
  }

  // Output row y: GetLine (into line when given), then a reference. Records both statuses;
  // every difference from the padded image, and every status other than 0 before a failure
  // and -19000 after it, is added to faults.
  void PullRow(int32_t y, std::vector<unsigned char>* line, std::vector<int16_t>* statuses,
               std::vector<std::string>* faults) {
    const int32_t bytes = GetPixelBytes();
    const int16_t got = GetLine(line != nullptr ? line->data() : nullptr);
    statuses->push_back(got);
    if (got != 0) m_Failed = true;
    if (got == 0 && line != nullptr && *line != ModelRow(y, m_RequestRect.left, m_RequestRect.right))
      faults->push_back("GetLine's row " + std::to_string(y) + " is not the image's");
    const int16_t want = m_Failed ? VEKZ_ERR_FIFO_ENDED : 0;
    const int16_t st = StartReference();
    statuses->push_back(st);
    if (st != want) faults->push_back("StartReference " + std::to_string(st) + ", want " + std::to_string(want));
    if (st != 0) return;
    unsigned char** table = ReferenceLine(0);
    if (table == nullptr) {
      faults->push_back("no row table");
      return;
    }
    const int32_t left = m_RequestRect.left - m_MarginX, right = m_RequestRect.right + m_MarginX;
    std::set<const unsigned char*> rows;
    for (int32_t k = -m_MarginY; k <= m_MarginY; ++k) {
      const unsigned char* row = table[k];
      if (row == nullptr || !rows.insert(row).second) {
        faults->push_back("table entry " + std::to_string(k) + " null or a row given twice");
        continue;
      }
      const unsigned char* from = row - static_cast<size_t>(m_MarginX) * bytes;
      if (std::vector<unsigned char>(from, from + static_cast<size_t>(right - left) * bytes) != ModelRow(y + k, left, right))
        faults->push_back("table entry " + std::to_string(k) + " of row " + std::to_string(y));
    }
    if (table[-m_MarginY - 1] != nullptr || table[-m_MarginY - 2] != nullptr || table[m_MarginY + 1] != nullptr ||
        table[m_MarginY + 2] != nullptr)
      faults->push_back("the ends of the table are not null");
    if (EndReference() != 0) faults->push_back("EndReference failed");
  }

  const MemorySourceForTests* m_Model = nullptr;
  std::optional<uint16_t> m_ModelOutPixel;
  bool m_Failed = false;
};

struct QueuedRowsCase {
  const char* name;
  VekZRect image;
  _VEKZRECT request;
  int32_t marginX, marginY;
  std::optional<uint16_t> outPixel;
  int32_t failAt;  // the source row that fails, INT32_MIN for none
};

class FilterBufferQueuedRowsTest : public ::testing::TestWithParam<QueuedRowsCase> {};

TEST_P(FilterBufferQueuedRowsTest, EveryLookupMatchesThePaddedImage) {
  const QueuedRowsCase& c = GetParam();
  for (const uint8_t stream : {uint8_t{0}, uint8_t{1}}) {
  SCOPED_TRACE(stream != 0 ? "rows written past the caches" : "rows made in place");
  MemorySourceForTests src(c.image, VekEImageTypeDefine::PF_16);
  src.FillPattern(11);
  QueuedRowsProbeForTests window;
  window.SetSrc(&src);
  window.m_Model = &src;
  window.m_ModelOutPixel = c.outPixel;
  window.m_bStreamRows = stream;
  ASSERT_EQ(0, window.SetBufferSize(c.marginX, c.marginY));
  if (c.outPixel) window.SetOutOfPixelValue(&*c.outPixel);

  // Two reads: the first with the failing row, the second (after the reopen) without; every
  // second row is pulled without a destination.
  for (int pass = 0; pass < 2; ++pass) {
    src.m_FailAt = pass == 0 ? c.failAt : INT32_MIN;
    ASSERT_EQ(0, window.OpenSequentialRead(&c.request, nullptr)) << "pass " << pass;
    window.m_Failed = false;
    std::vector<unsigned char> line(static_cast<size_t>(VekZRect::Width(c.request)) * 2);
    std::vector<int16_t> statuses;
    std::vector<std::string> faults;
    for (int32_t y = c.request.top; y < c.request.bottom; ++y)
      window.PullRow(y, ((y - c.request.top) & 1) == 0 ? &line : nullptr, &statuses, &faults);
    EXPECT_EQ(std::vector<std::string>{}, faults) << "pass " << pass;

    // Without a failure every step succeeds; with one, the row that fails returns the
    // source's status and every later step -19000.
    bool failed = false;
    for (size_t i = 0; i < statuses.size(); ++i) {
      const int16_t st = statuses[i];
      if (failed) {
        EXPECT_EQ(VEKZ_ERR_FIFO_ENDED, st) << "pass " << pass << " step " << i;
      } else if (st == -7 && pass == 0 && c.failAt != INT32_MIN) {
        failed = true;
      } else {
        EXPECT_EQ(0, st) << "pass " << pass << " step " << i;
      }
    }
    EXPECT_EQ(pass == 0 && c.failAt != INT32_MIN, failed) << "pass " << pass;
    EXPECT_EQ(0, window.CloseSequentialRead());
  }
  EXPECT_EQ(0, window.m_BufferReadLock.GetCount());
  }
}

INSTANTIATE_TEST_SUITE_P(
    OddSizesAndFailures, FilterBufferQueuedRowsTest,
    ::testing::Values(
        QueuedRowsCase{"OddImageWhole", {0, 0, 13, 9}, {0, 0, 13, 9}, 2, 2, std::nullopt, INT32_MIN},
        QueuedRowsCase{"OddSubRectWideMargins", {3, 5, 20, 16}, {6, 8, 17, 15}, 3, 3, std::nullopt, INT32_MIN},
        QueuedRowsCase{"PastEveryEdge", {0, 0, 7, 5}, {-3, -2, 10, 8}, 1, 2, std::nullopt, INT32_MIN},
        QueuedRowsCase{"PastEveryEdgeWithAPixel", {0, 0, 7, 5}, {-3, -2, 10, 8}, 2, 1, uint16_t{0xA55A}, INT32_MIN},
        QueuedRowsCase{"LowImageTallWindow", {0, 0, 11, 3}, {0, 0, 11, 3}, 1, 4, std::nullopt, INT32_MIN},
        // Rows of many 16-byte pieces and a tail: 134 and 70 bytes.
        QueuedRowsCase{"WideRowsWithATail", {0, 0, 61, 12}, {0, 0, 61, 12}, 3, 2, std::nullopt, INT32_MIN},
        QueuedRowsCase{"WideSubRectWithAPixel", {0, 0, 61, 12}, {4, 2, 37, 10}, 1, 3, uint16_t{0x5AA5}, INT32_MIN},
        QueuedRowsCase{"FailsAtTheFirstRow", {0, 0, 13, 9}, {0, 0, 13, 9}, 2, 2, std::nullopt, 0},
        QueuedRowsCase{"FailsAtTheSecondRow", {0, 0, 13, 9}, {1, 1, 12, 8}, 2, 2, std::nullopt, 1},
        QueuedRowsCase{"FailsInTheMiddle", {0, 0, 13, 9}, {0, 0, 13, 9}, 2, 2, std::nullopt, 5},
        QueuedRowsCase{"WideFailsInTheMiddle", {0, 0, 61, 12}, {0, 0, 61, 12}, 3, 2, std::nullopt, 6},
        QueuedRowsCase{"FailsAtTheLastRow", {0, 0, 13, 9}, {0, 0, 13, 9}, 1, 2, std::nullopt, 8},
        QueuedRowsCase{"FailsBelowARequestPastTheTop", {0, 0, 9, 11}, {2, -3, 7, 6}, 1, 1, std::nullopt, 7}),
    [](const ::testing::TestParamInfo<QueuedRowsCase>& info) { return std::string(info.param.name); });

}  // namespace

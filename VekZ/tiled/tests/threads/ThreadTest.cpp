// Writers with page merging, readers, duplicates, transfers, saved forms and disposal on
// buffers of one section from eight threads: every thread must see exactly its own pixels and the shared
// buffer's.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../TccbFixture.h"
#include "VekZMapping2.h"
#include "VekZTccbPixelsIO.h"
#include "VekZTccbSequential.h"
#include "VekZTccbTools.h"

namespace {

TEST_F(TccbTest, EightThreadsOnOneSection) {
  VekZTccb* shared = New4();
  ASSERT_NE(nullptr, shared);
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) ASSERT_EQ(0, Put(shared, x, y, 0xFF000000u | (y << 8) | x));

  std::atomic<int32_t> failures{0};
  const auto sharedAt = [](int32_t x, int32_t y) { return 0xFF000000u | (y << 8) | x; };
  auto work = [&](int32_t id) {
    for (int32_t round = 0; round < 6; ++round) {
      VekZTccb* own = m_pSection->CreateTccb(4, nullptr, 0, -1, id + 1, nullptr);
      if (!own) {
        ++failures;
        return;
      }
      // Equal rows of blocks, merged as they are written.
      const _VEKZRECT r{0, 0, 96, 40};
      VekZTccbSequential* w = own->BeginSequentialAccess(r, 1, 1);
      std::vector<uint32_t> line(96);
      for (int32_t y = 0; y < 40 && w; ++y) {
        for (int32_t x = 0; x < 96; ++x) line[x] = static_cast<uint32_t>(id << 24 | (y << 8) | (x % 32));
        if (w->SetLine(line.data())) ++failures;
      }
      if (!w || own->EndSequentialAccess(w)) ++failures;
      const auto written = [id](int32_t x, int32_t y) { return static_cast<uint32_t>(id << 24 | (y << 8) | (x % 32)); };
      // What the reader below finds after the transfer of the buffer onto itself moved by (5, 3).
      const auto moved = [&written](int32_t x, int32_t y) {
        return x >= 5 && y >= 3 ? written(x - 5, y - 3) : written(x, y);
      };

      // Transfers: from the shared buffer into this thread's, page to page, blended, scaled
      // and stretched, and onto itself through a duplicate (its merged pages are copied on
      // write).
      const VekZMapping2 twice(2.0, _VEKZVECTOR2{200.0, 0.0});
      if (VekZTccbTools::BlockTransfer(shared, _VEKZRECT{0, 0, 64, 64}, own, _VEKZPOINT{100, -37}) ||
          VekZTccbTools::BlockTransfer(own, r, own, _VEKZPOINT{5, 3}) ||
          VekZTccbTools::BlockTransferEx(shared, _VEKZRECT{0, 0, 64, 64}, own, _VEKZPOINT{-70, -70}, 2, 0) ||
          VekZTccbTools::StretchTransferExInternal(shared, own, _VEKZRECT{200, 0, 328, 128}, &twice, 0, 1) ||
          VekZTccbTools::StretchTransfer(shared, _VEKZRECT{0, 0, 32, 32}, own, _VEKZRECT{-64, 0, 0, 64}, 0))
        ++failures;
      for (int32_t k = 0; k < 64; k += 9) {
        uint32_t v = 0;
        if (own->GetPixel(100 + k, -37 + (k / 2), &v) || v != sharedAt(k, k / 2)) ++failures;
        if (own->GetPixel(-70 + (k / 3), -70 + k, &v) || v != sharedAt(k / 3, k)) ++failures;
        if (own->GetPixel(200 + 2 * k + 1, 2 * (k / 2), &v) || v != sharedAt(k, k / 2)) ++failures;
        if (own->GetPixel(-64 + k, k, &v) || v != sharedAt(k / 2, k / 2)) ++failures;
      }

      VekZTccb* dup = shared->DupTccb(-1, 0, nullptr);
      if (!dup) {
        ++failures;
      } else {
        const uint32_t mark = static_cast<uint32_t>(id);
        if (dup->SetPixel(id, id, &mark)) ++failures;
        uint32_t v = 0;
        if (shared->GetPixel(id, id, &v) || v != (0xFF000000u | (id << 8) | id)) ++failures;
        if (dup->GetPixel(id, id, &v) || v != mark) ++failures;
        if (dup->DisposeMySelf()) ++failures;
      }

      VekZTccbSequential* rd = own->BeginSequentialAccess(r, 0);
      for (int32_t y = 0; y < 40 && rd; ++y) {
        const auto* p = reinterpret_cast<const uint32_t*>(rd->GetLine());
        if (!p) {
          ++failures;
          break;
        }
        for (int32_t x = 0; x < 96; ++x)
          if (p[x] != moved(x, y)) {
            ++failures;
            break;
          }
      }
      own->EndSequentialAccess(rd);

      // The saved form holds the section's lock while it takes buffers' locks, as the
      // writers' page merging does: written and read back while the others write.
      {
        const VekZFileSpecify spec((m_Root + "/saved" + std::to_string(id) + ".vek").c_str());
        if (m_pSection->WriteTccb(own, spec, round % 2 ? 3 : 1, nullptr, nullptr)) ++failures;
        VekZTccb* back = m_pSection->ReadTccb(spec, 1, -1, id + 1, nullptr, nullptr);
        uint32_t a = 0, b = 1;
        if (!back || back->GetPixel(40, 30, &a) || own->GetPixel(40, 30, &b) || a != b) ++failures;
        if (back && back->DisposeMySelf()) ++failures;
      }
      if (own->DisposeMySelf()) ++failures;
    }
  };
  std::vector<std::thread> threads;
  for (int32_t id = 0; id < 8; ++id) threads.emplace_back(work, id);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(1, m_pSection->GetTccbNum());
}

}  // namespace

namespace {

// Four threads write rows through the line writer into duplicates of one buffer (its pages
// shared among them all, copied on write as block rows are locked and given back as runs)
// while they read the shared buffer's rows and their own back through run-locked readers and
// dispose of their duplicates (their rows of pages freed as runs): each sees exactly its own
// rows and the shared buffer's, and the shared buffer's pages keep only its own holder.
TEST_F(TccbTest, WriterRunsOnDuplicatesOfOneBuffer) {
  VekZTccb* shared = New4();
  ASSERT_NE(nullptr, shared);
  const _VEKZRECT all{0, 0, 200, 96};
  const auto sharedAt = [](int32_t x, int32_t y) { return 0xFF000000u | uint32_t(y << 12 | x); };
  {
    VekZTccbPixelsIO w;
    ASSERT_EQ(0, w.BeginAccess(shared, 1, 1, &all, 1));
    std::vector<uint32_t> line(200);
    for (int32_t y = 0; y < 96; ++y) {
      for (int32_t x = 0; x < 200; ++x) line[size_t(x)] = sharedAt(x, y);
      ASSERT_EQ(0, w.SetPixels(line.data()));
    }
    ASSERT_EQ(0, w.EndAccess(nullptr));
  }
  std::atomic<int32_t> failures{0};
  auto work = [&](int32_t id) {
    std::vector<uint32_t> line(200);
    for (int32_t round = 0; round < 8; ++round) {
      VekZTccb* dup = shared->DupTccb(-1, id + 2, nullptr);
      if (!dup) {
        ++failures;
        return;
      }
      // A band of rows of the duplicate written (whole blocks and part blocks alike).
      const _VEKZRECT band{3 + id, 10 * id + round, 197, 10 * id + round + 37};
      const auto own = [&](int32_t x, int32_t y) { return uint32_t(id + 1) << 24 | uint32_t(round << 16 | y << 8 | x); };
      VekZTccbPixelsIO w;
      if (w.BeginAccess(dup, 1, 1, &band, uint8_t(round % 2))) ++failures;
      w.m_bStreamWrites = uint8_t(round % 3 == 0);
      for (int32_t y = band.top; y < band.bottom; ++y) {
        for (int32_t x = band.left; x < band.right; ++x) line[size_t(x - band.left)] = own(x, y);
        if (w.SetPixels(line.data())) ++failures;
      }
      if (w.EndAccess(nullptr)) ++failures;
      // Both buffers read back whole.
      for (VekZTccb* t : {shared, dup}) {
        VekZTccbPixelsIO r;
        if (r.BeginAccess(t, 1, 0, &all, 0)) {
          ++failures;
          continue;
        }
        for (int32_t y = 0; y < 96; ++y) {
          if (r.GetPixels(line.data())) {
            ++failures;
            break;
          }
          for (int32_t x = 0; x < 200; ++x) {
            const bool mine = t == dup && x >= band.left && x < band.right && y >= band.top && y < band.bottom;
            if (line[size_t(x)] != (mine ? own(x, y) : sharedAt(x, y))) {
              ++failures;
              break;
            }
          }
        }
        r.EndAccess(nullptr);
      }
      if (dup->DisposeMySelf()) ++failures;
    }
  };
  std::vector<std::thread> threads;
  for (int32_t id = 0; id < 4; ++id) threads.emplace_back(work, id);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(1, m_pSection->GetTccbNum());
  for (int32_t by = 0; by * shared->m_BlockHeight < 96; ++by)
    for (int32_t bx = 0; bx * shared->m_BlockWidth < 200; ++bx) EXPECT_EQ(1, RefCount(shared->GetBlock(bx, by)));
}

}  // namespace

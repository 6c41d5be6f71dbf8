// The calibrated defect stage against the numpy model: lines byte for byte on random mosaics of
// widths 1, 2, 7 and 64 (segment gains, the gain table, the seam correction at both seams, the
// dark groups of sensitivities 12, 13, 15 and 16, marks, flatness test and neighbour mean), and
// every measuring pass's record against the model's.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DefectTestSupport.h"
#include "DevelopTestSupport.h"
#include "TestFiles.h"

namespace {

using defecttest::Record;
using Param = _VekFDevelopDefectParam;


// What a job says about the camera header. With given false the stage gets a null header, yet
// sensitivity and exposure still go into the slice, so given has to be written along with them.
struct HeaderUse {
  bool given;
  int32_t sensitivity;
  double exposure;
};

template <typename T>
void Put(std::vector<unsigned char>& out, const T& v) {
  // Copies the object's bytes as they lie in memory, so the argument's type sets the field's
  // width. Callers widen flags and bytes with int32_t{...}; a bare uint8_t would write one byte
  // and shift every later field.
  const auto* b = reinterpret_cast<const unsigned char*>(&v);
  out.insert(out.end(), b, b + sizeof v);
}

// The record's slice for a w x h frame in the layout develop_model.py's defect_read reads.
std::vector<unsigned char> Slice(const Param& p, int32_t w, int32_t h, const HeaderUse& header) {
  std::vector<unsigned char> out;
  const int32_t head[] = {p.seam1, p.seam2};
  for (int32_t v : head) Put(out, v);
  for (int32_t k = 0; k < 12; ++k) Put(out, p.Window(0)[k]);
  for (int32_t v : {p.scan_left, p.scan_top, p.scan_right, p.scan_bottom, p.flaw_threshold, p.medium_threshold,
                    p.strong_threshold, p.far_gradient_limit, p.near_gradient_limit, p.segment2_gain, p.segment3_gain,
                    p.flaw_count, int32_t{p.dark_enable}, int32_t{p.stitch_enable}})
    Put(out, v);
  for (int32_t v : p.flat_target) Put(out, v);
  for (int32_t v : {int32_t{p.has_gain_table}, int32_t{p.has_dark_tables}, int32_t{p.has_stitch_tables}})
    Put(out, v);
  for (uint8_t v : p.stitch_sensitivity) Put(out, int32_t{v});
  Put(out, int32_t{header.given});
  Put(out, header.sensitivity);
  for (const auto& segment : p.level_mean)
    for (int32_t v : segment) Put(out, v);
  for (const auto& window : p.stitch_mean)
    for (const auto& colour : window)
      for (int32_t v : colour) Put(out, v);
  // The six sensitivities and the six exposures are separate runs, with the header's exposure
  // between them. The order of these loops is part of the layout.
  for (const auto& d : p.dark_frames) Put(out, int32_t{d.dark_sensitivity});
  Put(out, header.exposure);
  for (const auto& d : p.dark_frames) Put(out, d.dark_exposure);
  // Only flaw_count entries are written, so the slice's length varies with the count stored
  // further up. A pass that finds flaws changes the length.
  for (int32_t k = 0; k < p.flaw_count; ++k) Put(out, p.flaws[k]);
  for (int32_t y = 0; y < h; ++y) Put(out, p.stitch_sample[y]);
  // Only the frame's corner of the table is written, seven words a pixel: 64 x 5 pixels take 4480
  // bytes.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) Put(out, p.pixel_table[y][x]);
  return out;
}

std::string WriteSlice(const std::vector<unsigned char>& bytes) {
  // The counter runs on over all calls because the model runs only after every job is queued; a
  // reused name would overwrite a slice still to be read.
  static int32_t n = 0;
  const std::string path = defecttest::FileFolder() + "/record_" + std::to_string(n++) + ".bin";
  EXPECT_TRUE(tavrintest::WriteFileBytes(path, bytes.data(), bytes.size()));
  return path;
}

std::vector<_VEKZPIXEL48> RandomFrame(int32_t w, int32_t h, uint32_t mask, std::mt19937& random) {
  return defecttest::Flat(w, h, [&](int32_t, int32_t) { return static_cast<int32_t>(random() & mask); });
}

struct Job {
  std::string what;
  int32_t width;  // pixels of 6 bytes a line, or 1 for a record slice compared byte by byte
  std::vector<unsigned char> got;
  // What Model::Add returned for this job; Result takes it to fetch the matching bytes.
  size_t index;
};

// Sorted flaws over rows -1 .. h and columns -1 .. w, with levels of every mark.
void RandomFlaws(Param& p, int32_t w, int32_t h, std::mt19937& random, bool sorted) {
  static const int32_t kLevels[] = {100, 105, 109, 115, 130, 151, 30, 250};
  p.flaw_count = 0;
  // Row-major order makes the list sorted by row, then column. The largest frame, 64 x 5, offers
  // 66 x 7 = 462 positions, far below the list's 27000 entries.
  for (int32_t y = -1; y <= h; ++y)
    for (int32_t x = -1; x <= w; ++x)
      if (random() % 5 == 0) p.flaws[p.flaw_count++] = {x, y, kLevels[random() % 8]};
  // Exchanging the ends breaks the order at both. Lists of two or fewer stay sorted, which can
  // happen on the smallest frames.
  if (!sorted && p.flaw_count > 2) std::swap(p.flaws[0], p.flaws[p.flaw_count - 1]);
}

TEST(DefectModel, LinesAndPassesMatchTheModel) {
  if (tavrintest::NumpyPython() == nullptr) TAVRIN_SKIP_OR_FAIL("python3 with numpy is absent (Debian package python3-numpy)");
  developtest::Model model("defect");
  std::vector<Job> jobs;
  // The fixed seed repeats the same draws on each run. All jobs share this generator, so an added
  // or moved draw changes the data of the jobs after it.
  std::mt19937 random(120);
  Record();
  // The order matters: setups from kSeams on are given a header, and the values index kSetupNames.
  enum Setup { kSegments, kGainTable, kSeams, kDark, kAll, kUnsorted };
  const char* const kSetupNames[] = {"segment gains", "gain table", "seams", "dark", "all", "unsorted flaws"};
  for (int32_t w : {1, 2, 7, 64})
    for (int32_t h : {1, 2, 5})
      for (uint32_t mask : {0xfffu, 0xffffu})
        for (int32_t setup = kSegments; setup <= kUnsorted; ++setup)
          for (int32_t sensitivity : {12, 13, 15, 16}) {
            // The header's sensitivity chooses the pair of dark frames, so only the setups with
            // dark frames run all four. That makes 12 runs for each of the 24 frame and mask
            // combinations, 288 in all.
            if (setup != kDark && setup != kAll && sensitivity != 13) continue;
            Param& p = Record(h);
            const std::vector<_VEKZPIXEL48> raw = RandomFrame(w, h, mask, random);
            // Narrow frames leave segments empty: width 1 puts both seams at 0, width 2 at 0 and
            // 1, width 7 at 2 and 4.
            p.seam1 = w / 3;
            p.seam2 = 2 * w / 3;
            p.far_gradient_limit = 600;
            p.near_gradient_limit = 300;
            RandomFlaws(p, w, h, random, setup != kUnsorted);
            // Exposures are 3 to 22 s, or 40 s to lie beyond the longest dark frame of 32 s.
            HeaderUse header{setup >= kSeams, sensitivity, random() % 3 == 0 ? 40.0 : 3.0 + random() % 20};
            if (setup == kSegments) {
              // 4096 is a gain of 1, so segment 2 gets about 1.22 and segment 3 from 0.73 to 5.6,
              // enough to drive 16-bit samples into the limit of 65535.
              p.segment2_gain = 5000;
              p.segment3_gain = 3000 + static_cast<int32_t>(random() % 20000);
            } else {
              p.has_gain_table = 1;
              for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                  const uint32_t r = random() % 10;
                  // Gain 0 copies the sample and 65535 pushes all but small samples to the limit;
                  // the others run from 0.5 to just under 2.5.
                  p.pixel_table[y][x][0] = static_cast<uint16_t>(r == 0 ? 0 : r == 1 ? 65535 : 2048 + random() % 8192);
                  for (int32_t k = 1; k < 7; ++k) p.pixel_table[y][x][k] = static_cast<uint16_t>(random() % 700);
                }
            }
            if (setup == kSeams || setup == kAll || setup == kUnsorted) {
              p.stitch_enable = 1;
              p.has_stitch_tables = 1;
              p.stitch_sensitivity[0] = static_cast<uint8_t>(10 + random() % 8);
              for (auto& window : p.stitch_mean)
                for (auto& colour : window) {
                  colour[0] = 500 + static_cast<int32_t>(random() % 1000);
                  colour[1] = colour[0] + static_cast<int32_t>(random() % 1500);
                  colour[2] = colour[1] + static_cast<int32_t>(random() % 3000);
                }
              for (int32_t y = 0; y < h; ++y)
                for (auto& column : p.stitch_sample[y])
                  for (auto& seam : column) {
                    seam[0] = static_cast<uint16_t>(random() % 2000);
                    seam[1] = static_cast<uint16_t>(seam[0] + random() % 3000);
                    // One in four seams repeats the second sample as the third, which would make
                    // the interpolation's divisor 0. The largest sum, 1999 + 2999 + 4999 = 9997,
                    // fits the 16-bit entry.
                    seam[2] = static_cast<uint16_t>(random() % 4 == 0 ? seam[1] : seam[1] + random() % 5000);
                  }
            }
            if (setup == kDark || setup == kAll) {
              p.dark_enable = 1;
              p.has_dark_tables = 1;
              // Every header exposure here exceeds 2 s, so the equal pair always meets the zero
              // difference of exposures, where nothing is subtracted.
              const double exposures[6] = {8.0, 32.0, 4.0, 16.0, 2.0, 2.0};  // frames 5 and 6 equal
              for (int32_t k = 0; k < 6; ++k) p.dark_frames[k].dark_exposure = exposures[k];
            }
            const _VekFDevelopKyoceraHeader h0 = defecttest::Header(header.sensitivity, header.exposure);
            const std::vector<_VEKZPIXEL48> lines = defecttest::Develop(p, raw, w, h, header.given ? &h0 : nullptr);
            const std::string what = std::string(kSetupNames[setup]) + " s" + std::to_string(sensitivity) + " on " +
                                     std::to_string(w) + "x" + std::to_string(h) + (mask == 0xfff ? " 12-bit" : " 16-bit");
            const auto* l = reinterpret_cast<const unsigned char*>(lines.data());
            const std::string chain = "defect:" + WriteSlice(Slice(p, w, h, header));
            jobs.push_back({what, w, std::vector<unsigned char>(l, l + lines.size() * 6),
                            model.Add(chain, w, h, raw.data(), raw.size() * 6)});
          }
  // The measuring passes in the order the calibration runs them, on frames of 64 x 12 and
  // 30 x 7 with seams at 20 and 42 (or 9 and 18), with and without a header.
  for (const auto& [w, h] : {std::pair(64, 12), std::pair(30, 7)})
    for (bool withHeader : {false, true}) {
      Param& p = Record(h);
      p.seam1 = w == 64 ? 20 : 9;
      p.seam2 = w == 64 ? 42 : 18;
      const int32_t windows[12] = {2, 1, 10, 9, 24, 2, 36, 11, 44, 0, 60, 5};
      // Fills all three windows (left, top, right, bottom, the last two exclusive) from win1_left
      // on, so their twelve fields must stay consecutive and in this order.
      std::memcpy(&p.win1_left, windows, sizeof windows);
      p.scan_left = 1;
      p.scan_top = 1;
      p.scan_right = w - 2;
      p.scan_bottom = h - 1;
      // The passes share one record, each starting from what the earlier ones left: pass 1 judges
      // flaws against the means of pass 0. Pass 12 measures nothing and must leave the record as
      // it was.
      for (int32_t pass = 0; pass <= 12; ++pass) {
        std::vector<_VEKZPIXEL48> raw;
        if (pass <= 1)
          raw = defecttest::Flat(w, h, [&](int32_t x, int32_t) {
            // Different segment levels move the gains away from 4096, and the one sample in seven
            // drawn from 0 to 3999 supplies the flaws.
            const int32_t base = x < p.seam1 ? 1000 : x < p.seam2 ? 1100 : 900;
            return random() % 7 == 0 ? static_cast<int32_t>(random() % 4000) : base + static_cast<int32_t>(random() % 60);
          });
        else
          raw = RandomFrame(w, h, pass == 2 ? 0x3ffu : 0xfffu, random);
        const HeaderUse header{withHeader, static_cast<int32_t>(random() % 20), 0.5 * (random() % 50)};
        const _VekFDevelopKyoceraHeader h0 = defecttest::Header(header.sensitivity, header.exposure);
        // The pass changes the record in place, so the model's starting state has to be written
        // before it runs.
        const std::string before = WriteSlice(Slice(p, w, h, header));
        ASSERT_EQ(0, defecttest::RunPass(p, raw, w, h, pass, withHeader ? &h0 : nullptr));
        const std::vector<unsigned char> after = Slice(p, w, h, header);
        jobs.push_back({"pass " + std::to_string(pass) + (withHeader ? " with a header" : "") + " on " +
                            std::to_string(w) + "x" + std::to_string(h),
                        1, after,
                        model.Add("dscan:" + std::to_string(pass) + ":" + before, w, h, raw.data(), raw.size() * 6)});
      }
      // Guards against an empty agreement: without flaws, stage and model could match while the
      // flaw search went untested.
      EXPECT_GT(p.flaw_count, 0);
      // On 30 x 7 the windows of segments 2 and 3 lie outside them: the gains stay 4096.
      EXPECT_EQ(w == 64, p.segment2_gain != 4096);
    }
  ASSERT_TRUE(model.Run()) << "the model failed";
  for (const Job& j : jobs) {
    const std::vector<unsigned char> expected = model.Result(j.index);
    // The search below indexes both buffers up to the expected size, so equal lengths must be
    // established first.
    ASSERT_EQ(j.got.size(), expected.size()) << j.what;
    size_t at = 0;
    while (at < expected.size() && j.got[at] == expected[at]) ++at;
    // at reaches the size only when no byte differs. The pixel number counts from the frame's
    // start: byte 400 at width 64 is pixel 66, row 1, column 2.
    EXPECT_EQ(expected.size(), at) << j.what << ": first difference at byte " << at
                                   << (j.width > 1 ? " (pixel " + std::to_string(at / 6) + ")" : std::string());
  }
}

}  // namespace

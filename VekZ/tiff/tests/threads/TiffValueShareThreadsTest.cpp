// Copies of one container on several threads at once: their values are held in common with
// the source, each thread changes and writes its own copy and lets it go; every thread's
// bytes are those of the same copy made alone, and the source is left as it was.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VekZTiffExif.h"

namespace {

VekZTiffExifTag ShareThreadsAscii(uint16_t n, const char* text) {
  VekZTiffExifTag t;
  t.SetASCII(n, text);
  return t;
}

std::unique_ptr<VekZTiffExif> ShareThreadsSource() {
  auto e = std::make_unique<VekZTiffExif>();
  VekZTiffExifIFD ifd0;
  VekZTiffExifTag width, bits;
  width.SetLONG(256, 640);
  const uint16_t rgb[3] = {8, 8, 8};
  bits.SetSHORT(258, rgb, 3);
  for (const auto& t : {width, bits, ShareThreadsAscii(271, "Maker"), ShareThreadsAscii(272, "Body")})
    ifd0.InsertTag(t, -2);
  e->InsertIFD(ifd0, -1);
  VekZTiffExifIFD exif;
  VekZTiffExifTag note;
  note.SetUNDEFINED(37500, "a maker note", 12);
  exif.InsertTag(note, -2);
  e->InsertExifIFD(exif, -1);
  return e;
}

// A copy of the source with thread i's own software text, written.
std::vector<uint8_t> ShareThreadsWrite(const VekZTiffExif& source, int i) {
  std::unique_ptr<VekZTiffExif> copy(source.Dup());
  if (!copy) return {};
  copy->InsertOrReplaceSoftware(("thread " + std::to_string(i)).c_str(), 0);
  VekZBuffer<uint8_t> out;
  if (copy->Write(&out) != 0) return {};
  return std::vector<uint8_t>(out.GetPtr(), out.GetPtr() + out.GetCount());
}

std::vector<uint8_t> ShareThreadsWriteSource(VekZTiffExif* source) {
  VekZBuffer<uint8_t> out;
  if (source->Write(&out) != 0) return {};
  return std::vector<uint8_t>(out.GetPtr(), out.GetPtr() + out.GetCount());
}

}  // namespace

TEST(TiffValueShareThreads, CopiesOnSeveralThreadsEqualCopiesMadeAlone) {
  auto source = ShareThreadsSource();
  const std::vector<uint8_t> sourceBytes = ShareThreadsWriteSource(source.get());
  ASSERT_FALSE(sourceBytes.empty());
  std::vector<std::vector<uint8_t>> alone;
  for (int i = 0; i < 4; ++i) alone.push_back(ShareThreadsWrite(*source, i));
  ASSERT_FALSE(alone[0].empty());
  ASSERT_NE(alone[0], alone[1]);
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  const VekZTiffExif& shared = *source;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &shared, &alone, &wrong] {
      for (int round = 0; round < 50; ++round)
        if (ShareThreadsWrite(shared, t) != alone[t]) ++wrong[t];
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), wrong);
  EXPECT_EQ(sourceBytes, ShareThreadsWriteSource(source.get()));
}

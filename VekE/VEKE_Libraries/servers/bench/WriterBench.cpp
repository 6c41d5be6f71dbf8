// The TIFF writer (plain and LZW, 8 and 16 bits) and the JPEG writer on a 24-megapixel image,
// each beside its peer on the same pixels in the same run: tiffcp -c none and -c lzw:2
// copying the TIFF we wrote, cjpeg with libjpeg-turbo's SIMD off (JSIMD_FORCENONE=1) at the
// same quality and sampling. Our time covers the whole writer: rendering the source into
// the writer's tiled buffer, converting and writing the file. Ours and the peer take turns run
// by run (serverbench::BestOfTakingTurns), so that a move of the shared machine's pace falls on
// both. Machines are shared and noisy: compare ratios.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ServerBenchPagedStore.h"
#include "ServerBenchSupport.h"
#include "VekEImageOutputJpeg.h"
#include "VekEImageOutputTiff.h"
#include "VekEImageServerTccb.h"
#include "VekZTccb.h"
#include "VekZTccbPixelsIO.h"

namespace {

constexpr int32_t kWriterW = 6000, kWriterH = 4000;
constexpr int kWriterRuns = 2;       // best of this many
constexpr double kWriterGoal = 0.7;  // goal: at least 0.7 of the peer's pixel rate

// The best of ours and of the peer's, the two taking turns; a side whose run fails gets -1 and is
// not run again.
std::pair<double, double> WriterBoth(const std::function<bool()>& ours, const std::function<bool()>& peer) {
  bool oursOk = true, peerOk = true;
  const std::vector<double> best = serverbench::BestOfTakingTurns(
      kWriterRuns, {[&] { return (oursOk = oursOk && ours()), true; }, [&] { return (peerOk = peerOk && peer()), true; }});
  return {oursOk ? best[0] : -1.0, peerOk ? best[1] : -1.0};
}

bool WriterRunOurs(VekEImageOutputStorage& writer, VekEImageServer* src, const std::string& path) {
  writer.SetSrc(src);
  writer.SetThumbnailMode(0, 0, 0);
  if (writer.OpenFile(path.c_str()) != 0) return false;
  const int16_t st = writer.DoOutput(nullptr, nullptr);
  return writer.CloseFile() == 0 && st == 0;
}

bool WriterRunTool(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

void WriterReport(const char* what, const char* peer, double ours, double theirs) {
  const double mpix = static_cast<double>(kWriterW) * kWriterH / 1e6;
  if (ours < 0 || theirs < 0) {
    std::printf("%-28s failed (ours %s, %s %s)\n", what, ours < 0 ? "failed" : "ran", peer,
                theirs < 0 ? "failed or missing" : "ran");
    return;
  }
  std::printf("%-28s ours %6.1f Mpixel/s  %-34s %6.1f Mpixel/s  ratio %.2f (goal >= %.2f)\n", what, mpix / ours,
              peer, mpix / theirs, theirs / ours, kWriterGoal);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/veke-writerbench-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) return 1;
  const std::string folder = made;
  int rc = 0;
  {
    const size_t imageBytes = static_cast<size_t>(kWriterW) * kWriterH * 4;
    const uint32_t frames = static_cast<uint32_t>(2 * imageBytes / 4096) + 8192;  // source and copy resident
    // Servers copy the facade's prototype record; the writers open their files through
    // the host's storage factory.
    serverbench::PagedStore paged;
    if (!paged.Open(folder, frames, serverbench::PagedStore::kImageInfo | serverbench::PagedStore::kFileStorages))
      return 1;
    {
      VekZTccbSection& section = paged.Section();

      // A photograph-like picture: gradients, an edge and a little noise.
      std::vector<uint32_t> row(kWriterW);
      VekZTccb* image = section.CreateTccb(4, nullptr, 0, -1, 1, nullptr);
      const _VEKZRECT all{0, 0, kWriterW, kWriterH};
      VekZTccbPixelsIO io;
      if (image == nullptr || io.BeginAccess(image, 1, 1, &all, 1) != 0) return 1;
      std::vector<uint8_t> ppm;
      const std::string header = "P6\n" + std::to_string(kWriterW) + " " + std::to_string(kWriterH) + "\n255\n";
      ppm.assign(header.begin(), header.end());
      uint32_t noise = 7;
      for (int32_t y = 0; y < kWriterH; ++y) {
        for (int32_t x = 0; x < kWriterW; ++x) {
          noise = noise * 1103515245u + 12345u;
          const uint32_t b = (x * 255u / kWriterW + ((noise >> 16) & 3)) & 255u;
          const uint32_t g = (y * 255u / kWriterH + ((noise >> 20) & 3)) & 255u;
          const uint32_t r = (x < kWriterW / 2 ? 60u : 200u) + ((noise >> 24) & 7u);
          row[x] = b | (g << 8) | (r << 16) | 0xFF000000u;
          ppm.push_back(static_cast<uint8_t>(r));
          ppm.push_back(static_cast<uint8_t>(g));
          ppm.push_back(static_cast<uint8_t>(b));
        }
        if (io.SetPixels(row.data()) != 0) return 1;
      }
      io.EndAccess(nullptr);
      VekEImageServerTccb server;
      const VekEImageTypeDefine::_PIXEL_FORMAT format = VekEImageTypeDefine::PF_32;
      const _VEKZPIXEL64 mn{0, 0, 0, 0}, mx{255, 255, 255, 255};
      server.SetTccb(image, &all, &mn, &mx, &format, nullptr);
      VekEImageServer::DisposeTccbLocked(image);
      const std::string ppmPath = folder + "/in.ppm";
      if (FILE* f = std::fopen(ppmPath.c_str(), "wb")) {
        std::fwrite(ppm.data(), 1, ppm.size(), f);
        std::fclose(f);
      }
      ppm.clear();
      ppm.shrink_to_fit();

      struct TiffCase {
        const char* what;
        int32_t request, writeFormat;
        const char* peer;
        const char* tiffcp;
      } cases[] = {{"TIFF 8-bit plain", 25, 0, "tiffcp -c none", "none"},
                   {"TIFF 8-bit LZW", 25, 48, "tiffcp -c lzw:2", "lzw:2"},
                   {"TIFF 16-bit plain", 49, 0, "tiffcp -c none", "none"},
                   {"TIFF 16-bit LZW", 49, 48, "tiffcp -c lzw:2", "lzw:2"}};
      for (const TiffCase& c : cases) {
        const std::string ours = folder + "/ours.tif";
        const std::string input = folder + "/in" + std::to_string(c.request) + ".tif";
        // The peer copies our plain file of the same pixels.
        {
          VekEImageOutputTiff writer;
          writer.SetPixelFormat(c.request);
          writer.SetTagOutputMethod(0);
          if (!WriterRunOurs(writer, &server, input)) rc = 1;
        }
        const auto [tOurs, tPeer] = WriterBoth(
            [&] {
              VekEImageOutputTiff writer;
              writer.SetPixelFormat(c.request);
              writer.SetTagOutputMethod(0);
              writer.m_WriteFormatType = c.writeFormat;
              return WriterRunOurs(writer, &server, ours);
            },
            [&] {
              return WriterRunTool(std::string("tiffcp -c ") + c.tiffcp + " '" + input + "' '" + folder + "/peer.tif'");
            });
        WriterReport(c.what, c.peer, tOurs, tPeer);
      }

      const auto [tJpeg, tCjpeg] = WriterBoth(
          [&] {
            VekEImageOutputJpeg writer;
            writer.SetQuality(95, 1);
            writer.SetPixelFormat(29);
            writer.SetTagOutputMethod(3);
            return WriterRunOurs(writer, &server, folder + "/ours.jpg");
          },
          [&] {
            return WriterRunTool("JSIMD_FORCENONE=1 cjpeg -quality 95 -sample 2x1 -outfile '" + folder + "/peer.jpg' '" +
                                 ppmPath + "'");
          });
      WriterReport("JPEG 4:2:2 quality 95", "cjpeg (SIMD off)", tJpeg, tCjpeg);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return rc;
}

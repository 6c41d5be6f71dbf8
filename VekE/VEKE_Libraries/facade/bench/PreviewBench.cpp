// The preview of a 24-megapixel JPEG file (6000 x 4000, baseline 4:2:0 at quality 90, made by
// libjpeg-turbo) read by ReadPreview with the levels of factors 1 to 8 and composited at display
// factor 0.25, centred in a 1920 x 1080 target, measured against libjpeg-turbo's 6b interface
// decoding the same file at scale 1/4 into BGRA lines in the same run:
//  - first: a new preview over the file and its first drawing, which makes the cache up
//    (goal >= 0.5x the anchor's speed);
//  - second: the same preview drawn again from its cache (goal >= 5x).
// Best of three runs each, after a warm-up. Machines are shared and noisy: compare ratios.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "JpegBenchPicture.h"
#include "ServerBenchSupport.h"
#include "VekE.h"
#include "VekEBSPreview.h"
#include "VekFLayerRendering.h"
#include "VekXTccbHost.h"
#include "VekXWorkFolder.h"
#include "VekYPathSpec.h"
#include "VekZLayer.h"
#include "VekZTccb.h"

namespace {

constexpr int32_t kPreviewBenchW = 6000, kPreviewBenchH = 4000;
constexpr int32_t kPreviewBenchTargetW = 1920, kPreviewBenchTargetH = 1080;
constexpr double kPreviewBenchFactor = 0.25;
constexpr int kPreviewBenchRuns = 3;
constexpr double kPreviewBenchFirstGoal = 0.5, kPreviewBenchSecondGoal = 5.0;

// After one untimed run (file and pages warm), the best of three.
double PreviewBenchBest(const std::function<bool()>& work) {
  if (!work()) return -1.0;
  return serverbench::BestOfChecked(kPreviewBenchRuns, work);
}

// The anchor: libjpeg-turbo's 6b interface decoding the file at scale 1/4 into BGRA lines, one
// line buffer reused. False when the file cannot be decoded.
bool PreviewBenchLibjpegQuarter(const std::string& file, std::vector<uint8_t>* line, uint64_t* check) {
  FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) return false;
  jpeg_decompress_struct cinfo;
  inputbench::JpegBenchError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = inputbench::JpegBenchErrorExit;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    std::fclose(in);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, in);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_EXT_BGRA;
  cinfo.scale_num = 1;
  cinfo.scale_denom = 4;
  cinfo.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&cinfo);
  line->resize(static_cast<size_t>(cinfo.output_width) * 4);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[1] = {line->data()};
    jpeg_read_scanlines(&cinfo, rows, 1);
    *check += (*line)[cinfo.output_scanline % cinfo.output_width * 4];
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(in);
  return true;
}

// A new preview of the file with the levels of factors 1 to 8, in a layer of its own.
bool PreviewBenchRead(const std::string& file, VekZLayer* layer) {
  VekYPathSpecA path;
  path.Set(file.c_str());
  VekZObjContainer<VekEBSPreview> preview;
  if (VekE::ReadPreview(&preview, &path, 0x000F0000, nullptr, 0, static_cast<VekZTiffExifTypeDefine::_ORIENTATION>(1),
                        0, VekZObjContainer<VekZcmsTransform>(), -1.0, -1.0) != 0)
    return false;
  VekZBSBase* object = preview.PeekContents()->Dup();
  if (object == nullptr) return false;
  if (layer->InsertLayer(object, VekZLayer::kPosTop, nullptr, nullptr, 0, nullptr) != 0) {
    delete object;
    return false;
  }
  return true;
}

// The layer drawn at display factor 0.25, centred, into a new 1920 x 1080 buffer of the default
// section (clear white first), as the host's layer rendering draws.
bool PreviewBenchDraw(VekZLayer* layer, uint64_t* check, uint32_t* centre = nullptr) {
  static const _VEKZPIXEL32 kClearWhite{255, 255, 255, 0};
  VekZTccb* target = VekXTccbHost::m_pTccbSectionDefault->CreateTccb(4, &kClearWhite, 4, -1, 1, nullptr);
  if (target == nullptr) return false;
  const VekZMapping2 mapping(kPreviewBenchFactor,
                             VekZVector2((kPreviewBenchTargetW - kPreviewBenchW * kPreviewBenchFactor) / 2,
                                         (kPreviewBenchTargetH - kPreviewBenchH * kPreviewBenchFactor) / 2));
  const VekZRect area(0, 0, kPreviewBenchTargetW, kPreviewBenchTargetH);
  const bool ok = VekFLayerRendering::Rendering(target, area, layer, mapping, 1, 1, 1) == 0;
  uint8_t pixel[4] = {};
  target->GetPixel(kPreviewBenchTargetW / 2, kPreviewBenchTargetH / 2, pixel);
  *check += pixel[0] + pixel[3];
  if (centre != nullptr) *centre = uint32_t(pixel[0]) | uint32_t(pixel[1]) << 8 | uint32_t(pixel[2]) << 16 | uint32_t(pixel[3]) << 24;
  target->DisposeMySelf();
  // The picture covers the centre: an opaque pixel there, or nothing was drawn.
  return ok && pixel[3] == 255;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/veke-previewbench-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) return 1;
  const std::string root = made;
  setenv("XDG_CACHE_HOME", root.c_str(), 1);
  const std::string file = root + "/picture.jpg";
  {
    const std::vector<uint8_t> jpeg = inputbench::JpegBenchEncode(kPreviewBenchW, kPreviewBenchH);
    FILE* out = std::fopen(file.c_str(), "wb");
    if (jpeg.empty() || out == nullptr) return 1;
    const bool written = std::fwrite(jpeg.data(), 1, jpeg.size(), out) == jpeg.size();
    if (std::fclose(out) != 0 || !written) return 1;
  }
  int rc = 0;
  VekXWorkFolder folder;
  if (folder.Start("") != 0) return 1;
  if (VekXTccbHost::Init2(int32_t(512) << 20, uint64_t(4) << 30, folder.GetVMSpec(), 1) != 0) return 1;
  if (VekE::Init(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0) != 0) return 1;
  VekEInvokeFunctions functions;
  functions.createTccb = [](int32_t bytes) {
    return VekXTccbHost::m_pTccbSectionDefault->CreateTccb(bytes, nullptr, 0, -1, 0, nullptr);
  };
  VekE::SetInvokeFunctions(functions);
  {
    uint64_t check = 0;
    std::vector<uint8_t> line;
    const double anchor = PreviewBenchBest([&] { return PreviewBenchLibjpegQuarter(file, &line, &check); });
    const double first = PreviewBenchBest([&] {
      VekZLayer layer;
      return PreviewBenchRead(file, &layer) && PreviewBenchDraw(&layer, &check);
    });
    VekZLayer layer;
    uint32_t made = 0;
    const bool read = PreviewBenchRead(file, &layer) && PreviewBenchDraw(&layer, &check, &made);
    // The cached drawing is the drawing that made the cache up.
    const double second = read ? PreviewBenchBest([&] {
      uint32_t cached = 0;
      return PreviewBenchDraw(&layer, &check, &cached) && cached == made;
    })
                               : -1.0;
    if (anchor < 0 || first < 0 || second < 0) {
      std::printf("a decode or a drawing failed\n");
      rc = 1;
    } else {
      const double mpix = double(kPreviewBenchW) * kPreviewBenchH / 1e6;
      std::printf("libjpeg-turbo (6b interface) decode at 1/4 into BGRA lines: %.1f ms (%.1f Mpixel/s of the file)\n",
                  anchor * 1e3, mpix / anchor);
      std::printf("preview at 0.25 into 1920 x 1080, first (made up): %.1f ms  ratio %.2fx  goal >= %.2fx  %s\n",
                  first * 1e3, anchor / first, kPreviewBenchFirstGoal,
                  anchor / first >= kPreviewBenchFirstGoal ? "met" : "NOT met");
      std::printf("preview at 0.25 into 1920 x 1080, second (cached): %.1f ms  ratio %.2fx  goal >= %.2fx  %s\n",
                  second * 1e3, anchor / second, kPreviewBenchSecondGoal,
                  anchor / second >= kPreviewBenchSecondGoal ? "met" : "NOT met");
      std::printf("check %llu\n", static_cast<unsigned long long>(check));
    }
  }
  VekE::End();
  VekXTccbHost::End();
  folder.Stop();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return rc;
}

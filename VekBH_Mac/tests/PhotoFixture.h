// A real photograph for the decoder's tests: the JPEG preview of the shared camera files'
// Canon D30 raw file (1440 x 960, taken out by exiftool), decoded by djpeg and cropped by
// convert to the size a test asks for. Encoders (cjpeg) then make the layouts under test.
#pragma once

#include <filesystem>
#include <string>

#include "JpegFixture.h"
#include "TestSkip.h"

namespace vekbhtest {

inline constexpr int32_t kCameraPhotoWidth = 1440;
inline constexpr int32_t kCameraPhotoHeight = 960;

// The photograph's preview as a PPM (empty when a tool or the file is missing).
inline std::string CameraPhotoPPM() {
  static const std::string path = [] {
    const std::string raw = tavrintest::TestDataPath("raw/crw-canon-eos-d30-real.crw");
    const std::string jpeg = WorkFolder() + "/photo.jpg", ppm = WorkFolder() + "/photo.ppm";
    if (!std::filesystem::exists(raw) || !tavrintest::HasTool("exiftool")) return std::string();
    if (!Run("exiftool -b -JpgFromRaw '" + raw + "' > " + jpeg + " 2>/dev/null")) return std::string();
    if (!Run("djpeg -ppm " + jpeg + " > " + ppm + " 2>/dev/null")) return std::string();
    return std::filesystem::file_size(ppm) > 0 ? ppm : std::string();
  }();
  return path;
}

// A camera's own JPEG preview from a raw file of the shared camera files, taken out by
// exiftool with the tag given (empty when the tool or the file is missing).
inline std::vector<uint8_t> CameraPreviewJpeg(const std::string& rawName, const std::string& tag) {
  const std::string raw = tavrintest::TestDataPath("raw/" + rawName);
  const std::string jpeg = WorkFolder() + "/preview-" + tag + "-" + rawName + ".jpg";
  if (!std::filesystem::exists(raw) || !tavrintest::HasTool("exiftool")) return {};
  if (!Run("exiftool -b -" + tag + " '" + raw + "' > '" + jpeg + "' 2>/dev/null")) return {};
  return ReadFile(jpeg);
}

// The top-left w x h of the photograph as a PPM (cached by size).
inline std::string CameraPhotoCropPPM(int32_t w, int32_t h) {
  const std::string whole = CameraPhotoPPM();
  if (whole.empty()) return whole;
  if (w == kCameraPhotoWidth && h == kCameraPhotoHeight) return whole;
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::string path = WorkFolder() + "/photo-" + size + ".ppm";
  if (!std::filesystem::exists(path) &&
      !Run("convert " + whole + " -crop " + size + "+0+0 +repage -depth 8 ppm:" + path + " 2>/dev/null")) {
    return std::string();
  }
  return path;
}

// cjpeg of the cropped photograph with the given options and, when given, a scan script.
inline std::vector<uint8_t> PhotoJpeg(int32_t w, int32_t h, const std::string& options,
                                      const std::string& scanScript = std::string()) {
  const std::string ppm = CameraPhotoCropPPM(w, h);
  if (ppm.empty()) return {};
  if (scanScript.empty()) return Cjpeg(ppm, options);
  static int32_t counter = 0;
  const std::string script = WorkFolder() + "/scans-" + std::to_string(++counter) + ".txt";
  const std::vector<uint8_t> text(scanScript.begin(), scanScript.end());
  WriteFile(script, text);
  return Cjpeg(ppm, options + " -scans " + script);
}

}  // namespace vekbhtest

#define VEKBH_REQUIRE_PHOTO()                                                                 \
  do {                                                                                        \
    TAVRIN_REQUIRE_TOOLS("cjpeg", "djpeg", "jpegtran", "convert", "exiftool");                \
    TAVRIN_REQUIRE_FILE(tavrintest::TestDataPath("raw/crw-canon-eos-d30-real.crw"));          \
    if (vekbhtest::CameraPhotoPPM().empty()) GTEST_FAIL() << "the photograph's preview was not made"; \
  } while (0)

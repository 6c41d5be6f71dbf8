// The develop inputs of JPEG and TIFF files: cjpeg-made JPEGs and ImageMagick-made 8- and
// 16-bit TIFFs, sRGB and Adobe RGB (tagged by exiftool), read line by line against a numpy
// model (scaling to 4095, the inverse camera curve, the matrix into the working RGB), with
// and without the intermediate gradation; the gradation itself against a numpy model of its
// two passes, unsigned and signed; the curves, colour spaces and raw information; the TIFF
// input against the JPEG input on the same decoded pixels; wrong states.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "InputTestSupport.h"
#include "TestFiles.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekEISInputJpeg.h"
#include "VekEISInputJpeg4Develop.h"
#include "VekEISInputTiff4Develop.h"
#include "VekEImageInfo.h"
#include "VekEImageServerInputTiff.h"
#include "VekERawInfo.h"
#include "VekZColorCIE.h"
#include "VekZGlobalFlags.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"

namespace {

// The tests that read fixture files put this first, since making those files runs these three
// programs. GradationEqualsTheModel and GradationCases build their windows in memory and do
// without it.
#define DEVELOP_INPUT_REQUIRE_TOOLS() TAVRIN_REQUIRE_TOOLS("cjpeg", "convert", "exiftool")
// Needed by the three tests that run a ModelBatch, because the model is a numpy script.
#define DEVELOP_INPUT_REQUIRE_NUMPY() \
  TAVRIN_REQUIRE_NOTHING_MISSING(tavrintest::NumpyPythonPath().empty() ? "numpy (python3-numpy): not judged" : "")

// The folder is made at the first call and kept for the whole process, so fixtures made for one
// test are found again by the next. When it cannot be made, the files go straight into /tmp.
const std::string& DevelopFolder() {
  static const std::string folder = [] {
    const std::string made = tavrintest::MakeProcessFolder("/tmp/veke-input-develop-XXXXXX");
    return made.empty() ? std::string("/tmp") : made;
  }();
  return folder;
}

// The command goes through the shell, so the quotes round colours and numbers in the callers'
// strings are resolved there. Output is thrown away; just an exit status of zero counts as
// success.
bool DevelopRun(const std::string& command) { return std::system((command + " > /dev/null 2>&1").c_str()) == 0; }

// The pictures of the tests, made once: a plasma picture, and a gentle gradient (steps of one
// 8-bit level) with a hard-edged block in it, where the gradation has work to do.
enum DevelopPicture { kPlasma, kGradient, kShort };

std::string DevelopPpm(DevelopPicture picture) {
  // Indexed by the enum value, so the order must follow DevelopPicture. DevelopFileName holds the
  // same list.
  static const char* const kNames[] = {"plasma", "gradient", "short"};
  const std::string ppm = DevelopFolder() + "/" + kNames[picture] + ".ppm";
  // A picture already on disk is reused. DevelopFixtures relies on this when it asks for the short
  // picture once more for each model file.
  if (std::filesystem::exists(ppm)) return ppm;
  std::string command;
  // The seed makes the plasma repeatable. The tests have the size 61 x 43 written into their
  // expectations and index arithmetic, so it cannot change alone.
  if (picture == kPlasma) {
    command = "convert -seed 11 -size 61x43 plasma:fractal -depth 8 ppm:" + ppm;
  } else if (picture == kGradient) {
    // Each channel climbs 18 levels (red 0x28 to 0x3a, 40 to 58) over 37 rows, about one 8-bit
    // level every two rows. That gives the flat steps the gradation smooths, while the block adds
    // edges it has to respect.
    command = "convert -size 53x37 gradient:'#283c50-#3a4e62' -fill '#c08040' -draw 'rectangle 30,10 45,25' "
              "-depth 8 ppm:" + ppm;
  } else {
    // Six rows are fewer than the 15 lines of a gradation window, so the window reaches past the
    // image at the top or the bottom for every row.
    command = "convert -size 23x6 gradient:'#506070-#545e74' -depth 8 ppm:" + ppm;
  }
  return DevelopRun(command) ? ppm : std::string();
}

// Which file: JPEG (cjpeg), 8- or 16-bit TIFF (ImageMagick), tagged Adobe RGB or not.
enum DevelopFileKind { kJpeg, kTiff8, kTiff16 };

// The name is the contract between DevelopFixtures, which writes the file, and the tests, which
// open it. The gradient as an 8-bit TIFF tagged Adobe RGB is "gradient-8-adobe.tif"; the untagged
// plasma JPEG is "plasma.jpg".
std::string DevelopFileName(DevelopPicture picture, DevelopFileKind kind, bool adobe) {
  static const char* const kNames[] = {"plasma", "gradient", "short"};
  return DevelopFolder() + "/" + kNames[picture] + (kind == kJpeg ? "" : kind == kTiff8 ? "-8" : "-16") +
         (adobe ? "-adobe" : "") + (kind == kJpeg ? ".jpg" : ".tif");
}

// The JPEG of the short picture with the camera model of the Exif set to model number n.
const char* const kDevelopModels[] = {"Z41R", "NIKON D200", "nikon d200x", "Canon EOS Kiss Digital X"};
std::string DevelopModelFile(int32_t n) { return DevelopFolder() + "/model-" + std::to_string(n) + ".jpg"; }

// Makes every file of the tests once (exiftool, slow to start, runs once for all of them):
// empty when that worked, else what failed.
const std::string& DevelopFixtures() {
  // The static runs the lambda once per process and keeps its answer. A failure is therefore not
  // tried again: each later test that asks gets the same message at once.
  static const std::string failed = []() -> std::string {
    // Collects the arguments of one long exiftool run. "-execute" ends the command for one file,
    // so a single start of the program tags them all.
    std::string tags;
    for (DevelopPicture picture : {kPlasma, kGradient, kShort}) {
      const std::string ppm = DevelopPpm(picture);
      if (ppm.empty()) return "convert could not make the pictures";
      for (DevelopFileKind kind : {kJpeg, kTiff8, kTiff16}) {
        for (bool adobe : {false, true}) {
          const std::string out = DevelopFileName(picture, kind, adobe);
          const bool made = kind == kJpeg ? DevelopRun("cjpeg -quality 95 -outfile " + out + " " + ppm)
                                          : DevelopRun("convert " + ppm + " -depth " + (kind == kTiff8 ? "8" : "16") +
                                                       " -compress none " + out);
          if (!made) return "cannot make " + out;
          // The sRGB variant stays as cjpeg or convert wrote it; the inputs are expected to take
          // such a file for sRGB.
          if (!adobe) continue;
          // The two formats are marked differently. The JPEG gets the interoperability index R03
          // with an uncalibrated colour space, the TIFF the Adobe RGB primaries and the D65 white
          // point as numbers.
          tags += kind == kJpeg ? " -InteropIndex=R03 -ColorSpace=Uncalibrated " + out + " -execute"
                                : " -ColorSpace=Uncalibrated -WhitePoint='0.3127 0.329' "
                                  "-PrimaryChromaticities='0.64 0.33 0.21 0.71 0.15 0.06' " + out + " -execute";
        }
      }
    }
    for (int32_t n = 0; n < 4; ++n) {
      if (!DevelopRun("cjpeg -outfile " + DevelopModelFile(n) + " " + DevelopPpm(kShort))) return "cannot make a JPEG";
      tags += std::string(" -Model='") + kDevelopModels[n] + "' " + DevelopModelFile(n) + " -execute";
    }
    // Cuts the last " -execute" (nine characters with its space), because -common_args has to
    // follow the last command directly. The options after it apply to each command of the run, and
    // -overwrite_original keeps exiftool from leaving backup copies.
    if (!DevelopRun("exiftool" + tags.substr(0, tags.size() - 9) + " -common_args -q -overwrite_original")) {
      return "exiftool could not tag the files";
    }
    return std::string();
  }();
  return failed;
}

// Makes the fixtures on first use. An empty path means that something in DevelopFixtures failed,
// which the callers turn into a test failure before opening anything.
std::string DevelopMakeFile(DevelopPicture picture, DevelopFileKind kind, bool adobe) {
  return DevelopFixtures().empty() ? DevelopFileName(picture, kind, adobe) : std::string();
}

// A picture of w x h pixels, three channels (blue, green, red) each.
struct DevelopPixels {
  int32_t width = 0, height = 0;
  // Row after row without padding, so channel c of pixel (x, y) is at (y * width + x) * 3 + c.
  // 8-bit samples are stored here too, unscaled, as 0 to 255.
  std::vector<uint16_t> bgr;
};

class DevelopInputTest : public InputEnvForTests {
 protected:
  // The flag is global to the process and CameraCurvesByModel sets it. Clearing it here also
  // covers a test that left early through an ASSERT, so the next test does not inherit camera
  // curves.
  void TearDown() override {
    VekZGlobalFlags::m_bSupportEachCameraLinearizationCurve = 0;
    InputEnvForTests::TearDown();
  }

  // The file as the plain input decodes it (8-bit samples, or 16-bit ones for 16-bit TIFFs).
  static DevelopPixels Decoded(const std::string& path, DevelopFileKind kind) {
    DevelopPixels p;
    // The casts give both branches of the conditional the same pointer type, which the two
    // unrelated branch types would not have by themselves.
    VekZObjContainer<VekEImageServerInputStorage> holder(
        kind == kJpeg ? static_cast<VekEImageServerInputStorage*>(new VekEImageServerInputJpeg)
                      : static_cast<VekEImageServerInputStorage*>(new VekEImageServerInputTiff));
    VekEImageServerInputStorage* input = holder.PeekContents();
    // Both formats have four samples per pixel, 16-bit ones for PF_64 and 8-bit ones for PF_32.
    // The line buffers below are therefore width * 4 long, and the fourth sample is dropped when
    // copying.
    const auto format = kind == kTiff16 ? VekEImageTypeDefine::PF_64 : VekEImageTypeDefine::PF_32;
    // A failure at any step gives a picture of width 0, which the tests catch by checking the
    // width. From here on the size is filled in, so the later exits return a fresh, empty
    // DevelopPixels instead of p.
    if (input->OpenFile(path.c_str(), format, 0) != 0) return p;
    const VekZRect rect = input->GetImageRect();
    p.width = static_cast<int32_t>(rect.Width());
    p.height = static_cast<int32_t>(rect.Height());
    if (input->OpenSequentialRead(nullptr, nullptr) != 0) return DevelopPixels{};
    std::vector<uint16_t> line16(static_cast<size_t>(p.width) * 4);
    std::vector<uint8_t> line8(static_cast<size_t>(p.width) * 4);
    for (int32_t y = 0; y < p.height; ++y) {
      void* dst = kind == kTiff16 ? static_cast<void*>(line16.data()) : static_cast<void*>(line8.data());
      if (input->GetLine(dst) != 0) return DevelopPixels{};
      for (int32_t x = 0; x < p.width; ++x) {
        for (int c = 0; c < 3; ++c) p.bgr.push_back(kind == kTiff16 ? line16[4 * x + c] : line8[4 * x + c]);
      }
    }
    input->CloseSequentialRead();
    input->CloseFile();
    return p;
  }

  // The lines of rect (null: all) of an open develop input.
  static int16_t ReadLines(VekEImageServer* input, const _VEKZRECT* rect, DevelopPixels* out) {
    // The output takes the size of the rectangle, not of the image, and its first sample belongs
    // to the rectangle's top left corner.
    const VekZRect r = rect != nullptr ? VekZRect(*rect) : input->GetImageRect();
    out->width = static_cast<int32_t>(r.Width());
    out->height = static_cast<int32_t>(r.Height());
    out->bgr.clear();
    int16_t status = input->OpenSequentialRead(rect, nullptr);
    if (status != 0) return status;
    // The develop inputs give PF_48, three 16-bit samples per pixel, unlike the four of the plain
    // inputs in Decoded.
    std::vector<uint16_t> line(static_cast<size_t>(out->width) * 3);
    for (int32_t y = 0; y < out->height && status == 0; ++y) {
      status = input->GetLine(line.data());
      out->bgr.insert(out->bgr.end(), line.begin(), line.end());
    }
    // Closed even when a line failed, so that the input can be opened for reading again. The
    // status of the failed line wins over that of the close.
    const int16_t closed = input->CloseSequentialRead();
    return status != 0 ? status : closed;
  }

  // The library's matrix into the working RGB for colour space cs (1 sRGB, 2 Adobe RGB), as
  // nine model arguments row by row.
  static std::string MatrixArguments(int32_t cs) {
    const VekZMatrix3 m(cs == 2 ? VekZColorCIE::GetadobeRGB2VEKRGB() : VekZColorCIE::GetsRGB2VEKRGB());
    std::string text;
    char buffer[64];
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        // 17 significant digits carry a double through text without loss, so the model calculates
        // with exactly the library's matrix.
        std::snprintf(buffer, sizeof buffer, " %.17g", m(r, c));
        text += buffer;
      }
    }
    return text;
  }

  // Jobs of the numpy model, run together by one python (slow to start on a busy machine).
  class ModelBatch {
   public:
    // A job on the samples: its number.
    size_t Add(const std::string& mode, const std::vector<uint16_t>& in, const std::string& arguments, size_t count) {
      // The counter is shared by all batches of the process, so the job files of two tests never
      // have the same name.
      const std::string stem = DevelopFolder() + "/job-" + std::to_string(s_Jobs++);
      tavrintest::WriteFileBytes(stem + ".in", in.data(), in.size() * 2);
      // One text line per job: mode, input file, output file, then the arguments of that mode. The
      // python script reads these lines in its batch mode.
      m_Jobs += mode + " " + stem + ".in " + stem + ".out " + arguments + "\n";
      // The expected number of samples is kept next to the file name; Result uses it to tell a
      // complete output from a missing or short one.
      m_Outputs.push_back({stem + ".out", count});
      return m_Outputs.size() - 1;
    }
    bool Run() {
      // Named after the running counter, which has grown by this batch's jobs, so a later batch
      // with at least one job writes another list.
      const std::string jobs = DevelopFolder() + "/jobs-" + std::to_string(s_Jobs) + ".txt";
      if (!tavrintest::WriteFileBytes(jobs, m_Jobs.data(), m_Jobs.size())) return false;
      // Waits for python to end, so the output files can be read as soon as this returns true.
      // Call it after the last Add and before the first Result.
      return std::system((tavrintest::NumpyPythonPath() + " " + TAVRIN_SOURCE_DIR +
                          "/VekE/VEKE_Libraries/input/tests/develop_input_model.py batch " + jobs)
                             .c_str()) == 0;
    }
    // The samples job n gave (empty when it gave another count).
    std::vector<uint16_t> Result(size_t n) const {
      const std::vector<uint8_t> bytes = tavrintest::ReadFileBytes(m_Outputs[n].first);
      if (bytes.size() != m_Outputs[n].second * 2) return {};
      std::vector<uint16_t> out(m_Outputs[n].second);
      // The model's samples are little-endian: the bytes 0x34 0x12 become 0x1234.
      for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
      return out;
    }

   private:
    static inline int s_Jobs = 0;
    std::string m_Jobs;
    std::vector<std::pair<std::string, size_t>> m_Outputs;
  };

  // The largest difference of two sample lists of one size (-1 when the sizes differ).
  static int32_t MaxDiff(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
    // Empty lists count as a mismatch too. Since -1 would pass an "at most 1" check, the callers
    // also demand a result of at least 0.
    if (a.size() != b.size() || a.empty()) return -1;
    int32_t worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int32_t{a[i]} - int32_t{b[i]}));
    return worst;
  }

  // The new object belongs to the caller, who hands it to a VekZObjContainer. Both TIFF depths use
  // the same class, which finds the depth in the file.
  static VekEImageServerInputStorage* NewDevelop(DevelopFileKind kind) {
    return kind == kJpeg ? static_cast<VekEImageServerInputStorage*>(new VekEISInputJpeg4Develop)
                         : static_cast<VekEImageServerInputStorage*>(new VekEISInputTiff4Develop);
  }
  // Reaches the develop settings shared by both classes from the general storage pointer. Cast
  // gives null for an object of another class, so the JPEG class is tried first and the TIFF class
  // after it.
  static VekEDevelopInputCommon* Common(VekEImageServerInputStorage* input) {
    if (auto* j = VekEISInputJpeg4Develop::Cast(input)) return j;
    return VekEISInputTiff4Develop::Cast(input);
  }
};

// ---- lines without the gradation, against the numpy model ----

struct DevelopLinesCase {
  const char* name;
  DevelopFileKind kind;
  bool adobeFile;
  // CS_UNKNOWN leaves the choice to the file's tags; another value overrides them, as the two
  // "read as" cases show.
  VekEImageTypeDefine::_COLORSPACE inputCS;
  int32_t chosen;  // the colour space the profile uses: 1 sRGB, 2 Adobe RGB
};

const DevelopLinesCase kDevelopLinesCases[] = {
    {"JPEG sRGB", kJpeg, false, VekEImageTypeDefine::CS_UNKNOWN, 1},
    {"JPEG Adobe RGB", kJpeg, true, VekEImageTypeDefine::CS_UNKNOWN, 2},
    {"JPEG sRGB read as Adobe RGB", kJpeg, false, VekEImageTypeDefine::CS_ADOBERGB, 2},
    {"JPEG Adobe RGB read as sRGB", kJpeg, true, VekEImageTypeDefine::CS_SRGB, 1},
    {"8-bit TIFF sRGB", kTiff8, false, VekEImageTypeDefine::CS_UNKNOWN, 1},
    {"8-bit TIFF Adobe RGB", kTiff8, true, VekEImageTypeDefine::CS_UNKNOWN, 2},
    {"16-bit TIFF sRGB", kTiff16, false, VekEImageTypeDefine::CS_UNKNOWN, 1},
    {"16-bit TIFF Adobe RGB", kTiff16, true, VekEImageTypeDefine::CS_UNKNOWN, 2},
};

// Each case is read through the library and queued as a job, and the model runs once after the
// loop. Job number, entry in got and row of the case table go up together, so an early "continue"
// in the loop would pair results with the wrong case.
TEST_F(DevelopInputTest, LinesEqualTheModel) {
  DEVELOP_INPUT_REQUIRE_TOOLS();
  DEVELOP_INPUT_REQUIRE_NUMPY();
  ModelBatch jobs;
  std::vector<std::vector<uint16_t>> got;
  for (const DevelopLinesCase& c : kDevelopLinesCases) {
    SCOPED_TRACE(c.name);
    const std::string path = DevelopMakeFile(kPlasma, c.kind, c.adobeFile);
    ASSERT_FALSE(path.empty());
    const DevelopPixels decoded = Decoded(path, c.kind);
    ASSERT_EQ(61, decoded.width);

    VekZObjContainer<VekEImageServerInputStorage> holder(NewDevelop(c.kind));
    VekEImageServerInputStorage* input = holder.PeekContents();
    Common(input)->SetInputCS(c.inputCS);
    ASSERT_EQ(0, input->OpenFile(path.c_str(), VekEImageTypeDefine::PF_CHOOSE, 0));
    EXPECT_EQ(VekEImageTypeDefine::PF_48, input->GetPixelFormat());
    const _VEKZPIXEL64 max = input->GetPixelMaxValue();
    EXPECT_EQ(4095, max.r);
    EXPECT_EQ(4095, max.b);
    // This is the colour space found in the file, whatever SetInputCS asked for. "JPEG sRGB read
    // as Adobe RGB" gives 1 here, although the curve further down is chosen for 2.
    EXPECT_EQ(c.adobeFile ? 2 : 1, Common(input)->m_FileColorSpace);

    // The raw information records the file's colour space and a neutral balance.
    const VekERawInfo* raw = input->GetImageInfoPtr()->GetRawInfo();
    ASSERT_NE(nullptr, raw);
    EXPECT_EQ(1, raw->m_bSourceColorSpaceValid);
    // The raw information counts from 0 (0 sRGB, 1 Adobe RGB), one lower than m_FileColorSpace.
    EXPECT_EQ(c.adobeFile ? 1 : 0, raw->m_SourceColorSpace);
    EXPECT_EQ(1, raw->m_AsShotWB.m_bValid);
    EXPECT_DOUBLE_EQ(6500.0, raw->m_AsShotWB.m_ColorTemp);
    EXPECT_DOUBLE_EQ(0.003, raw->m_WB_C.m_ColorDeviation);
    EXPECT_EQ(1, raw->m_CM[0].m_bValid);
    // The stored matrix is the row-by-row one read backwards, which swaps red and blue on both
    // sides: element i is number 8 - i. So element 0 is (2, 2), and element 7 is number 1, that is
    // (0, 1).
    const VekZMatrix3 back(VekZColorCIE::GetVEKRGB2sRGB());
    EXPECT_DOUBLE_EQ(back(2, 2), raw->m_CM[0].m_Matrix[0]);  // reversed: blue-green-red order
    EXPECT_DOUBLE_EQ(back(0, 1), raw->m_CM_B.m_Matrix[7]);

    VekZCnvPolyLine curve;
    // Starts at a value that is no colour space, so a call that leaves it untouched is noticed.
    auto chosen = static_cast<VekEImageServerInput::_COLORSPACE>(-1);
    ASSERT_EQ(0, input->GetLinearizationCurve(&curve, &chosen));
    EXPECT_EQ(c.chosen, chosen);
    // The count shows which curve came back: 768 points for sRGB, 512 for Adobe RGB.
    EXPECT_EQ(256 * 2 + (c.chosen == 1 ? 256 : 0), curve.GetCount());

    DevelopPixels lines;
    ASSERT_EQ(0, ReadLines(input, nullptr, &lines));
    // The model starts from the samples of the plain input, not from the file, so a difference
    // points to the conversion and not to the decoding. Its arguments are height, width, bits per
    // sample, colour space and the nine matrix elements.
    jobs.Add("lines", decoded.bgr,
             std::to_string(decoded.height) + " " + std::to_string(decoded.width) + " " +
                 (c.kind == kTiff16 ? "16" : "8") + " " + std::to_string(c.chosen) + MatrixArguments(c.chosen),
             decoded.bgr.size());
    got.push_back(lines.bgr);

    // A window inside the image gives the same pixels.
    const _VEKZRECT window{7, 5, 50, 40};
    DevelopPixels part;
    ASSERT_EQ(0, ReadLines(input, &window, &part));
    for (int32_t y = 0; y < part.height; ++y) {
      for (int32_t x = 0; x < part.width * 3; ++x) {
        // Skips 5 rows of 61 pixels and 7 pixels of the row: the window's first sample is number
        // (5 * 61 + 7) * 3 = 936 of the whole image.
        ASSERT_EQ(lines.bgr[(static_cast<size_t>(y + 5) * 61 + 7) * 3 + x], part.bgr[static_cast<size_t>(y) * part.width * 3 + x]);
      }
    }
  }
  ASSERT_TRUE(jobs.Run());
  for (size_t n = 0; n < got.size(); ++n) {
    SCOPED_TRACE(kDevelopLinesCases[n].name);
    const std::vector<uint16_t> model = jobs.Result(n);
    ASSERT_FALSE(model.empty());
    // One step of 4095 is allowed for rounding. The check below it rejects the -1 that MaxDiff
    // gives for lists of different size.
    EXPECT_LE(MaxDiff(model, got[n]), 1);
    EXPECT_GE(MaxDiff(model, got[n]), 0);
  }
}

// The plain lines, converted straight from the decoded 8-bit rows, byte for byte against the
// decoded rows widened to 4095 and put through the input's own profile one pixel at a time:
// both colour spaces, odd rectangles (a column, a row, the last corner pixel).
TEST_F(DevelopInputTest, PlainLinesEqualTheDecodedRowsThroughTheProfile) {
  DEVELOP_INPUT_REQUIRE_TOOLS();
  // Right and bottom are exclusive: {60, 0, 61, 43} is the last column and {60, 42, 61, 43} one
  // single pixel.
  const _VEKZRECT rects[] = {{0, 0, 61, 43}, {7, 5, 50, 40}, {60, 0, 61, 43}, {0, 42, 61, 43}, {3, 1, 4, 2},
                             {60, 42, 61, 43}};
  for (bool adobe : {false, true}) {
    SCOPED_TRACE(adobe ? "Adobe RGB" : "sRGB");
    const std::string path = DevelopMakeFile(kPlasma, kJpeg, adobe);
    ASSERT_FALSE(path.empty());
    const DevelopPixels decoded = Decoded(path, kJpeg);
    ASSERT_EQ(61, decoded.width);
    ASSERT_EQ(43, decoded.height);
    VekEISInputJpeg4Develop input;
    ASSERT_EQ(0, input.OpenFile(path.c_str(), VekEImageTypeDefine::PF_CHOOSE, 0));
    for (const _VEKZRECT& rect : rects) {
      SCOPED_TRACE("rectangle " + std::to_string(rect.left) + "," + std::to_string(rect.top) + " to " +
                   std::to_string(rect.right) + "," + std::to_string(rect.bottom));
      DevelopPixels lines;
      ASSERT_EQ(0, ReadLines(&input, &rect, &lines));
      // Looked at after the read, when the profile has its cache. The reference below gets just
      // the front table and the front matrix, so it is a fair comparison only while the nonlinear
      // part is off, which is asserted first.
      const VekZColorProfile& profile = input.m_ColorProfile;
      ASSERT_TRUE(profile.IsCacheValid());
      ASSERT_EQ(0, profile.m_NonLinearEnable);
      std::vector<_VEKZPIXEL48> want;
      for (int32_t y = rect.top; y < rect.bottom; ++y) {
        for (int32_t x = rect.left; x < rect.right; ++x) {
          const uint16_t* p = &decoded.bgr[(static_cast<size_t>(y) * 61 + x) * 3];
          // Integer division rounds down: 255 becomes 4095, and 100 becomes 409500 / 255 = 1605.
          // Rounding to nearest would give 1606 and break the exact comparison.
          want.push_back(_VEKZPIXEL48{static_cast<uint16_t>(p[0] * 4095 / 255), static_cast<uint16_t>(p[1] * 4095 / 255),
                                      static_cast<uint16_t>(p[2] * 4095 / 255)});
        }
      }
      // Converts the pixels of want in place. The table is passed with its last index, not with
      // its number of entries.
      VekEDevelopConvertTable::ConvertReference(profile.m_FrontTable.GetPtr(), profile.m_FrontTable.GetCount() - 1,
                                                profile.m_FrontIntMatrix, want.data(),
                                                static_cast<int32_t>(want.size()));
      ASSERT_EQ(want.size() * 3, lines.bgr.size());
      for (size_t i = 0; i < want.size(); ++i) {
        const uint16_t w[3] = {want[i].b, want[i].g, want[i].r};
        for (int c = 0; c < 3; ++c) ASSERT_EQ(w[c], lines.bgr[3 * i + c]) << "pixel " << i << " channel " << c;
      }
    }
  }
}

// ---- lines with the gradation, against the numpy model ----

struct DevelopGradLinesCase {
  const char* name;
  DevelopPicture picture;
  DevelopFileKind kind;
  _VEKZRECT rect;  // all zero: the whole image
};

const DevelopGradLinesCase kDevelopGradLinesCases[] = {
    {"JPEG gradient, whole", kGradient, kJpeg, {0, 0, 0, 0}},
    {"JPEG gradient, inside", kGradient, kJpeg, {9, 8, 40, 30}},
    {"TIFF gradient, whole", kGradient, kTiff8, {0, 0, 0, 0}},
    {"TIFF gradient, corner", kGradient, kTiff8, {0, 0, 20, 12}},
    {"TIFF gradient, bottom right", kGradient, kTiff8, {30, 25, 53, 37}},
    {"TIFF plasma, whole", kPlasma, kTiff8, {0, 0, 0, 0}},
    {"TIFF of six rows", kShort, kTiff8, {0, 0, 0, 0}},
    {"JPEG of six rows", kShort, kJpeg, {0, 0, 0, 0}},
};

// Like LinesEqualTheModel, but with the gradation on and with rectangles at the edges and inside,
// because a pixel's result depends on neighbours up to seven lines and columns away.
TEST_F(DevelopInputTest, GradationLinesEqualTheModel) {
  DEVELOP_INPUT_REQUIRE_TOOLS();
  DEVELOP_INPUT_REQUIRE_NUMPY();
  ModelBatch jobs;
  std::vector<std::vector<uint16_t>> got;
  for (const DevelopGradLinesCase& c : kDevelopGradLinesCases) {
    SCOPED_TRACE(c.name);
    const std::string path = DevelopMakeFile(c.picture, c.kind, false);
    ASSERT_FALSE(path.empty());
    const DevelopPixels decoded = Decoded(path, c.kind);
    ASSERT_GT(decoded.width, 0);
    _VEKZRECT rect = c.rect;
    // A right edge of 0 cannot belong to a real rectangle, so it serves as the mark for the whole
    // image.
    if (rect.right == 0) rect = _VEKZRECT{0, 0, decoded.width, decoded.height};

    VekZObjContainer<VekEImageServerInputStorage> holder(NewDevelop(c.kind));
    VekEImageServerInputStorage* input = holder.PeekContents();
    ASSERT_EQ(0, input->OpenFile(path.c_str(), VekEImageTypeDefine::PF_CHOOSE, 0));
    // Set after the file is open and before the sequential read starts. The active flag checked
    // below tells whether the read really used it.
    Common(input)->SetInterGrad(1);
    DevelopPixels lines;
    ASSERT_EQ(0, ReadLines(input, &rect, &lines));
    EXPECT_EQ(1, Common(input)->m_bInterGradActive);
    // The model gets the complete picture along with the rectangle, so that it can take in pixels
    // just outside of it. Its result holds the rectangle's samples alone.
    jobs.Add("gradlines", decoded.bgr,
             std::to_string(decoded.height) + " " + std::to_string(decoded.width) + " 1 " +
                 std::to_string(rect.left) + " " + std::to_string(rect.top) + " " + std::to_string(rect.right) + " " +
                 std::to_string(rect.bottom) + MatrixArguments(1),
             lines.bgr.size());
    got.push_back(lines.bgr);

    // The gradation changed something on the gradient.
    if (c.picture == kGradient) {
      // The same open input is read again with the gradation off. Without this check a gradation
      // that does nothing could go unnoticed if the model did nothing either.
      Common(input)->SetInterGrad(0);
      DevelopPixels plain;
      ASSERT_EQ(0, ReadLines(input, &rect, &plain));
      EXPECT_NE(plain.bgr, lines.bgr);
    }
  }
  ASSERT_TRUE(jobs.Run());
  for (size_t n = 0; n < got.size(); ++n) {
    SCOPED_TRACE(kDevelopGradLinesCases[n].name);
    const std::vector<uint16_t> model = jobs.Result(n);
    ASSERT_FALSE(model.empty());
    EXPECT_LE(MaxDiff(model, got[n]), 1);
    EXPECT_GE(MaxDiff(model, got[n]), 0);
  }
}

// A skip in the gradation mode moves on by one line as a read does.
TEST_F(DevelopInputTest, SkipInTheGradationModeAdvancesOneLine) {
  DEVELOP_INPUT_REQUIRE_TOOLS();
  const std::string path = DevelopMakeFile(kGradient, kTiff8, false);
  ASSERT_FALSE(path.empty());
  VekEISInputTiff4Develop input;
  ASSERT_EQ(0, input.OpenFile(path.c_str(), VekEImageTypeDefine::PF_CHOOSE, 0));
  input.SetInterGrad(1);
  DevelopPixels all;
  ASSERT_EQ(0, ReadLines(&input, nullptr, &all));
  ASSERT_EQ(0, input.OpenSequentialRead(nullptr, nullptr));
  std::vector<uint16_t> line(53 * 3);
  for (int32_t skipped : {0, 1, 2}) {
    (void)skipped;
    // A null buffer asks for a skip. After three of them the next line must be row 3, which starts
    // at sample 3 * 53 * 3 = 477 of the full read.
    ASSERT_EQ(0, input.GetLine(nullptr));
  }
  for (int32_t y = 3; y < 37; ++y) {
    ASSERT_EQ(0, input.GetLine(line.data()));
    ASSERT_TRUE(std::equal(line.begin(), line.end(), all.bgr.begin() + static_cast<std::ptrdiff_t>(y) * 53 * 3)) << y;
  }
  EXPECT_EQ(0, input.CloseSequentialRead());
}

// ---- the gradation alone ----

// Window lines with flat runs, small steps and big jumps, so that every stop of both passes
// is met; signed lines reach below zero.
template <class Pixel>
std::vector<Pixel> DevelopGradWindow(std::mt19937* random, int32_t width, bool signedValues) {
  std::vector<Pixel> window(static_cast<size_t>(15) * width);
  // One pixel in ten jumps to a new level in all three channels; the others drift by up to 12 per
  // channel. Signed windows draw their levels from -1500 up.
  std::uniform_int_distribution<int32_t> step(-12, 12), jump(0, 9), level(signedValues ? -1500 : 200, 3000);
  for (int32_t k = 0; k < 15; ++k) {
    int32_t v[3] = {level(*random), level(*random), level(*random)};
    for (int32_t x = 0; x < width; ++x) {
      if (jump(*random) == 0) {
        for (int32_t& c : v) c = level(*random);
      } else {
        for (int32_t& c : v) c += step(*random);
      }
      using C = decltype(Pixel{}.b);
      window[static_cast<size_t>(k) * width + x] = Pixel{static_cast<C>(v[0]), static_cast<C>(v[1]), static_cast<C>(v[2])};
    }
  }
  return window;
}

// Six windows of random lines through the gradation: the windows' samples, the results and
// the centre lines' samples (blue, green, red, as 16-bit patterns).
constexpr int32_t kDevelopGradCount = 41, kDevelopGradWidth = kDevelopGradCount + 14, kDevelopGradRounds = 6;

// Returns nothing because gtest's ASSERT macros need a void function. The samples go out through
// the three lists, which grow by one round at a time.
template <class Pixel>
void DevelopGradRounds(bool signedValues, std::vector<uint16_t>* windows, std::vector<uint16_t>* results,
                       std::vector<uint16_t>* centres) {
  constexpr int32_t kCount = kDevelopGradCount, kWidth = kDevelopGradWidth;
  // Fixed seeds, one for each kind of pixel, so a failure can be repeated.
  std::mt19937 random(signedValues ? 19 : 7);
  // A signed sample keeps its bit pattern: -1 is stored as 65535. GradationEqualsTheModel casts
  // back before it compares sizes.
  auto put = [](std::vector<uint16_t>* out, const Pixel& p) {
    out->insert(out->end(), {static_cast<uint16_t>(p.b), static_cast<uint16_t>(p.g), static_cast<uint16_t>(p.r)});
  };
  for (int32_t round = 0; round < kDevelopGradRounds; ++round) {
    std::vector<Pixel> window = DevelopGradWindow<Pixel>(&random, kWidth, signedValues);
    if (round == 0) {  // vertical runs: every line alike but for small steps
      for (int32_t k = 1; k < 15; ++k)
        for (int32_t x = 0; x < kWidth; ++x) window[static_cast<size_t>(k) * kWidth + x] = window[x];
      // Raises green on the even lines in column 20, which is output pixel 13 after the margin of
      // 7. The centre line is number 7, an odd one, and keeps its value between raised neighbours.
      for (int32_t k = 0; k < 15; k += 2) window[static_cast<size_t>(k) * kWidth + 20].g += 40;
    }
    Pixel* lines[15];
    // Each pointer is set 7 pixels into its line, so the indices -7 to kCount + 6 are valid: 7 +
    // 41 + 7 = 55 pixels. The work line is offset the same way and needs the same margins.
    for (int32_t k = 0; k < 15; ++k) lines[k] = window.data() + static_cast<size_t>(k) * kWidth + 7;
    std::vector<Pixel> work(kWidth), dst(kCount);
    ASSERT_EQ(0, VekEDevelopInputCommon::InterpolateGradation(dst.data(), lines, kCount, 7, work.data() + 7));
    // The model receives the windows with their margins, 15 * 55 * 3 = 2475 samples a round, while
    // a round's result has 41 * 3 = 123.
    for (const Pixel& p : window) put(windows, p);
    for (const Pixel& p : dst) put(results, p);
    for (int32_t x = 0; x < kCount; ++x) put(centres, lines[7][x]);
  }
}

// Compares for equality, without the tolerance of the file tests: there is no curve or matrix in
// between that could round differently.
TEST_F(DevelopInputTest, GradationEqualsTheModel) {
  DEVELOP_INPUT_REQUIRE_NUMPY();
  ModelBatch jobs;
  std::vector<uint16_t> windows[2], results[2], centres[2];
  DevelopGradRounds<_VEKZPIXEL48>(false, &windows[0], &results[0], &centres[0]);
  DevelopGradRounds<_VEKZPIXEL48S>(true, &windows[1], &results[1], &centres[1]);
  for (int s = 0; s < 2; ++s) {
    jobs.Add("grad", windows[s],
             std::to_string(kDevelopGradCount) + (s != 0 ? " 1 " : " 0 ") + std::to_string(kDevelopGradRounds),
             results[s].size());
  }
  ASSERT_TRUE(jobs.Run());
  for (int s = 0; s < 2; ++s) {
    SCOPED_TRACE(s != 0 ? "signed" : "unsigned");
    EXPECT_EQ(jobs.Result(s), results[s]);
    int32_t changed = 0;
    for (size_t i = 0; i < results[s].size(); ++i) {
      const int32_t value = s != 0 ? int32_t{static_cast<int16_t>(results[s][i])} : int32_t{results[s][i]};
      const int32_t centre = s != 0 ? int32_t{static_cast<int16_t>(centres[s][i])} : int32_t{centres[s][i]};
      // The gradation may shift a sample by 7 at most, less than half of an 8-bit step, which is
      // about 16 on the scale of 4095.
      EXPECT_LE(std::abs(value - centre), 7);
      changed += value != centre;
    }
    EXPECT_GT(changed, 0);
  }
}

TEST_F(DevelopInputTest, GradationCases) {
  constexpr int32_t kCount = 24, kWidth = kCount + 14;
  struct Case {
    const char* name;
    // The value of channel c of pixel x on window line k (-7..7).
    int32_t (*value)(int32_t k, int32_t x, int32_t c);
    bool unchanged;  // every pixel keeps its value
  };
  // Neighbouring 8-bit levels are 16 or 17 apart: 100, 101 and 102 give 1605, 1621 and 1638. In
  // the edge case the lines next to the centre lie 1000 away, which leaves smoothing along the
  // line. The last case alternates like a chessboard, as 7 is odd, so direct neighbours differ by
  // 1000 or more.
  const Case cases[] = {
      {"flat area of one 8-bit level", [](int32_t, int32_t, int32_t) { return 100 * 4095 / 255; }, true},
      {"8-bit steps down the lines", [](int32_t k, int32_t, int32_t) { return (100 + (k + 7) / 3) * 4095 / 255; },
       false},
      {"8-bit steps along the line", [](int32_t, int32_t x, int32_t) { return (90 + x / 3) * 4095 / 255; }, false},
      {"edges above and below every pixel",
       [](int32_t k, int32_t x, int32_t c) { return k == 0 ? 2000 + x % 2 * 16 : (k % 2 != 0 ? 3000 : 1000) + c; },
       false},
      {"no neighbour within the threshold", [](int32_t k, int32_t x, int32_t) { return ((k + 7) * 7 + x) % 2 * 1000; },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<_VEKZPIXEL48> window(static_cast<size_t>(15) * kWidth);
    for (int32_t k = -7; k <= 7; ++k)
      for (int32_t x = -7; x < kCount + 7; ++x) {
        auto ch = [&](int32_t i) { return static_cast<uint16_t>(c.value(k, x, i)); };
        // Moves the coordinates, which start at -7, to an index that starts at 0, in both
        // directions.
        window[static_cast<size_t>(k + 7) * kWidth + x + 7] = _VEKZPIXEL48{ch(0), ch(1), ch(2)};
      }
    _VEKZPIXEL48* lines[15];
    for (int32_t k = 0; k < 15; ++k) lines[k] = window.data() + static_cast<size_t>(k) * kWidth + 7;
    std::vector<_VEKZPIXEL48> work(kWidth), dst(kCount);
    ASSERT_EQ(0, VekEISInputTiff4Develop::InterpolateGradation(dst.data(), lines, kCount, 7, work.data() + 7));
    int32_t changed = 0;
    for (int32_t x = 0; x < kCount; ++x) {
      const _VEKZPIXEL48& centre = lines[7][x];
      for (int32_t d : {dst[x].b - centre.b, dst[x].g - centre.g, dst[x].r - centre.r}) {
        EXPECT_LE(std::abs(d), 7);
        changed += d != 0;
      }
    }
    // An unchanged case must keep each sample; the others must change at least one, so a gradation
    // that merely copies fails.
    if (c.unchanged) {
      EXPECT_EQ(0, changed);
    } else {
      EXPECT_GT(changed, 0);
    }
  }
}

// ---- the two inputs on the same decoded pixels ----

TEST_F(DevelopInputTest, EightBitTiffGivesTheJpegInputsPixels) {
  DEVELOP_INPUT_REQUIRE_TOOLS();
  const std::string jpeg = DevelopMakeFile(kGradient, kJpeg, false);
  ASSERT_FALSE(jpeg.empty());
  // The JPEG's decoded pixels as an uncompressed 8-bit TIFF.
  const DevelopPixels decoded = Decoded(jpeg, kJpeg);
  // The PPM header below has the size 53 x 37 written into it, so a picture of another width must
  // stop here.
  ASSERT_EQ(53, decoded.width);
  std::string ppm = "P6\n53 37\n255\n";
  for (size_t i = 0; i < decoded.bgr.size(); i += 3) {
    // PPM wants red, green, blue, while the decoded samples are blue, green, red.
    ppm += static_cast<char>(decoded.bgr[i + 2]);
    ppm += static_cast<char>(decoded.bgr[i + 1]);
    ppm += static_cast<char>(decoded.bgr[i]);
  }
  const std::string base = DevelopFolder() + "/decoded";
  ASSERT_TRUE(tavrintest::WriteFileBytes(base + ".ppm", ppm.data(), ppm.size()));
  ASSERT_TRUE(DevelopRun("convert " + base + ".ppm -depth 8 -compress none " + base + ".tif"));
  for (uint8_t grad : {0, 1}) {
    SCOPED_TRACE(grad ? "with the gradation" : "without the gradation");
    VekEISInputJpeg4Develop fromJpeg;
    VekEISInputTiff4Develop fromTiff;
    ASSERT_EQ(0, fromJpeg.OpenFile(jpeg.c_str(), VekEImageTypeDefine::PF_CHOOSE, 0));
    ASSERT_EQ(0, fromTiff.OpenFile((base + ".tif").c_str(), VekEImageTypeDefine::PF_CHOOSE, 0));
    fromJpeg.SetInterGrad(grad);
    fromTiff.SetInterGrad(grad);
    DevelopPixels a, b;
    ASSERT_EQ(0, ReadLines(&fromJpeg, nullptr, &a));
    ASSERT_EQ(0, ReadLines(&fromTiff, nullptr, &b));
    // Exact equality is right here: both inputs start from the same 8-bit samples, so scaling,
    // curve, matrix and gradation must agree to the last bit.
    EXPECT_EQ(a.bgr, b.bgr);
  }
}

// Asking for the gradation on a 16-bit file is not an error: the read succeeds, the active flag
// stays 0 and the pixels equal those of a plain read.
TEST_F(DevelopInputTest, SixteenBitTiffIsReadWithoutTheGradation) {
  DEVELOP_INPUT_REQUIRE_TOOLS();
  const std::string path = DevelopMakeFile(kGradient, kTiff16, false);
  ASSERT_FALSE(path.empty());
  VekEISInputTiff4Develop input;
  ASSERT_EQ(0, input.OpenFile(path.c_str(), VekEImageTypeDefine::PF_CHOOSE, 0));
  DevelopPixels plain, graded;
  ASSERT_EQ(0, ReadLines(&input, nullptr, &plain));
  input.SetInterGrad(1);
  ASSERT_EQ(0, ReadLines(&input, nullptr, &graded));
  EXPECT_EQ(0, input.m_bInterGradActive);
  EXPECT_EQ(plain.bgr, graded.bgr);
}

// ---- curves ----

TEST_F(DevelopInputTest, LinearizationCurvesAsSetAndRebuilt) {
  DEVELOP_INPUT_REQUIRE_TOOLS();
  const std::string path = DevelopMakeFile(kPlasma, kJpeg, false);
  ASSERT_FALSE(path.empty());
  VekZCnvPolyLine a, b;
  // The curves have two and three points, so the point count alone tells which of them ended up
  // where.
  const _VEKZVECTOR2 pa[2] = {{0, 0}, {1, 1}};
  const _VEKZVECTOR2 pb[3] = {{0, 0}, {0.5, 0.7}, {1, 1}};
  ASSERT_EQ(0, a.SetPoint(pa, 2, 0));
  ASSERT_EQ(0, b.SetPoint(pb, 3, 0));
  struct Case {
    const char* name;
    const VekZCnvPolyLine* first;
    const VekZCnvPolyLine* second;
    int32_t sRGBCount, adobeCount;  // after the next open (768 and 512: rebuilt)
    uint8_t supplied;
  };
  // A single curve given serves both colour spaces. With none given the supplied flag goes back to
  // 0 and the open builds the standard curves.
  const Case cases[] = {
      {"both", &a, &b, 2, 3, 1},
      {"only the first", &a, nullptr, 2, 2, 1},
      {"only the second", nullptr, &b, 3, 3, 1},
      {"neither: rebuilt at the open", nullptr, nullptr, 768, 512, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VekEISInputJpeg4Develop input;
    // Sets the curves the wrong way round first (counts 3 and 2), so the call under test has to
    // replace both and cannot pass on what was there before.
    input.SetLinearizationCurve(&b, &a);
    EXPECT_EQ(0, input.SetLinearizationCurve(c.first, c.second));
    EXPECT_EQ(c.supplied, input.m_bCurvesSupplied);
    ASSERT_EQ(0, input.OpenFile(path.c_str(), VekEImageTypeDefine::PF_CHOOSE, 0));
    EXPECT_EQ(c.sRGBCount, input.m_sRGBCurve.GetCount());
    EXPECT_EQ(c.adobeCount, input.m_adobeRGBCurve.GetCount());
    // The file is open, so the -1 comes from the null pointers alone.
    EXPECT_EQ(-1, input.GetLinearizationCurve(nullptr, nullptr));
  }
}

// Reads the Exif of JPEGs that differ in their model name and asks for the curves directly, with
// no input opened. The name is matched without regard to case and by its beginning, since "nikon
// d200x" gets the D200 curve.
TEST_F(DevelopInputTest, CameraCurvesByModel) {
  DEVELOP_INPUT_REQUIRE_TOOLS();
  ASSERT_EQ("", DevelopFixtures());
  struct Case {
    const char* name;
    int32_t file;  // the model of kDevelopModels
    uint8_t flag;
    bool adobeEqualsSRGB;
    double at03;  // the sRGB curve at 0.3 (negative: not checked)
  };
  const Case cases[] = {
      {"another camera", 0, 1, false, -1},
      {"NIKON D200 with the switch off", 1, 0, false, -1},
      {"NIKON D200", 1, 1, true, 0.705},
      {"NIKON D200 in other case, longer", 2, 1, true, 0.705},
      {"Canon EOS Kiss Digital X", 3, 1, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = DevelopModelFile(c.file);
    const std::vector<uint8_t> bytes = tavrintest::ReadFileBytes(path);
    VekZStorageMemBrowse storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
    VekZTiffExif exif;
    exif.SetCustomize(1);
    ASSERT_EQ(0, exif.Read(&storage));
    // Has to be set before GetCameraInfo: with the switch off even a D200 gets the general curves,
    // which differ between sRGB and Adobe RGB.
    VekZGlobalFlags::m_bSupportEachCameraLinearizationCurve = c.flag;
    VekZCnvPolyLine s, a;
    // Start at 0 so that the expected -1 proves that the call wrote them.
    double v1 = 0, v2 = 0;
    ASSERT_EQ(0, VekEDevelopInputCommon::GetCameraInfo(nullptr, &exif, &v1, &v2, &s, &a));
    EXPECT_EQ(-1.0, v1);
    EXPECT_EQ(-1.0, v2);
    // A camera with a curve of its own gets the same one for both colour spaces, so equality tells
    // that the model was recognised.
    EXPECT_EQ(c.adobeEqualsSRGB, s == a);
    if (c.at03 >= 0) {
      EXPECT_NEAR(c.at03, s.Convert(0.3, 0), 1e-4);
    }
    EXPECT_NEAR(1.0, s.Convert(1.0, 0), 1e-9);
  }
}

// ---- states ----

TEST_F(DevelopInputTest, WrongStatesAnswerMinusOne) {
  DEVELOP_INPUT_REQUIRE_TOOLS();
  const std::string path = DevelopMakeFile(kPlasma, kJpeg, false);
  ASSERT_FALSE(path.empty());
  VekEISInputJpeg4Develop input;
  EXPECT_EQ(-1, input.OpenSequentialRead(nullptr, nullptr));  // not open
  // A failed open must give back its reading lock. The count is checked after each failure, and
  // the full read at the end shows that the same input still works.
  EXPECT_EQ(0, input.m_ReadingLock.GetCount());
  ASSERT_EQ(0, input.OpenFile(path.c_str(), VekEImageTypeDefine::PF_CHOOSE, 0));
  // Lies wholly outside the 61 x 43 picture.
  const _VEKZRECT outside{100, 100, 120, 120};
  EXPECT_EQ(-1, input.OpenSequentialRead(&outside, nullptr));
  EXPECT_EQ(0, input.m_ReadingLock.GetCount());
  // The decoder was opened for 8-bit colours: the wide-gamut mode cannot start on it.
  input.m_bWideGamutMode = 1;
  EXPECT_EQ(-1, input.OpenSequentialRead(nullptr, nullptr));
  EXPECT_EQ(0, input.m_ReadingLock.GetCount());
  input.m_bWideGamutMode = 0;
  DevelopPixels lines;
  EXPECT_EQ(0, ReadLines(&input, nullptr, &lines));
  EXPECT_EQ(0, input.m_ReadingLock.GetCount());
  // A format the input cannot give.
  VekEISInputTiff4Develop tiff;
  // The develop inputs give 48-bit pixels, so 32-bit ones are refused at the open. The same object
  // then opens with PF_48, so the refusal leaves nothing behind.
  EXPECT_EQ(-1, tiff.OpenFile(DevelopMakeFile(kPlasma, kTiff8, false).c_str(), VekEImageTypeDefine::PF_32, 0));
  EXPECT_EQ(0, tiff.OpenFile(DevelopMakeFile(kPlasma, kTiff8, false).c_str(), VekEImageTypeDefine::PF_48, 0));
}

TEST_F(DevelopInputTest, WideGamutModeGivesSignedLines) {
  DEVELOP_INPUT_REQUIRE_TOOLS();
  const std::string path = DevelopMakeFile(kPlasma, kJpeg, false);
  ASSERT_FALSE(path.empty());
  VekEISInputJpeg4Develop plain, wide;
  // Must come before OpenFile, because the decoder is opened for the mode;
  // WrongStatesAnswerMinusOne shows the read failing when it is switched on later.
  wide.m_bWideGamutMode = 1;
  ASSERT_EQ(0, plain.OpenFile(path.c_str(), VekEImageTypeDefine::PF_CHOOSE, 0));
  ASSERT_EQ(0, wide.OpenFile(path.c_str(), VekEImageTypeDefine::PF_CHOOSE, 0));
  // The public format stays PF_48, and just the member shows the signed PF_50. A caller therefore
  // gets signed samples in a buffer of the usual size.
  EXPECT_EQ(VekEImageTypeDefine::PF_48, wide.GetPixelFormat());
  EXPECT_EQ(VekEImageTypeDefine::PF_50, wide.m_PixelFormat);
  for (uint8_t grad : {0, 1}) {
    SCOPED_TRACE(grad ? "with the gradation" : "without the gradation");
    plain.SetInterGrad(grad);
    wide.SetInterGrad(grad);
    DevelopPixels a, b;
    ASSERT_EQ(0, ReadLines(&plain, nullptr, &a));
    ASSERT_EQ(0, ReadLines(&wide, nullptr, &b));
    // Colours inside the gamut: the 16-bit decode differs from the 8-bit one by rounding. The
    // 8-bit one rounds its luma and each chroma term to whole levels (half a level each); the
    // 16-bit one keeps quarter levels of luma, rounded down: together at most 1.25 levels.
    int32_t worst = 0;
    for (size_t i = 0; i < a.bgr.size(); ++i) {
      // ReadLines stores plain 16-bit patterns, so the sign has to be restored before comparing.
      const int32_t s = static_cast<int16_t>(b.bgr[i]);
      EXPECT_GE(s, 0);
      worst = std::max(worst, std::abs(s - int32_t{a.bgr[i]}));
    }
    // The limit counts output steps of 4095, after the curve and the matrix. It is therefore much
    // larger than the 1.25 input levels, which are about 20 such steps before the curve.
    EXPECT_LE(worst, 321);
  }
}

}  // namespace

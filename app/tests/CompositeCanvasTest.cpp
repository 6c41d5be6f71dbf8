// The composite's arithmetic against a model written apart (composite_model.py, numpy) and
// against ImageMagick, its JPEG against djpeg, and its reader on damaged files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CompositeCanvas.h"
#include "TestFolders.h"
#include "TestSkip.h"

namespace {

using composite::RgbImage;

std::string CompositeScratch() {
  static const std::string dir = [] {
    const std::string made = tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/composite-test.XXXXXX");
    return made.empty() ? std::string("/tmp") : made;
  }();
  return dir;
}

int RunQuiet(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}


// A binary PPM; false when the file is not one of 8 bits.
bool ReadPpmFile(const std::string& path, RgbImage* out) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  if (magic != "P6" || max != 255 || w <= 0 || h <= 0) return false;
  in.get();
  out->width = w;
  out->height = h;
  out->rgb.resize(static_cast<size_t>(w) * h * 3);
  in.read(reinterpret_cast<char*>(out->rgb.data()), static_cast<std::streamsize>(out->rgb.size()));
  return static_cast<bool>(in);
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A night-sky-like shot: a dim gradient with a few bright squares that move with `seed`.
RgbImage SkyShot(int w, int h, int seed) {
  RgbImage image;
  image.width = w;
  image.height = h;
  image.rgb.resize(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &image.rgb[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = static_cast<uint8_t>(6 + x * 20 / w + seed * 2);
      p[1] = static_cast<uint8_t>(8 + y * 24 / h);
      p[2] = static_cast<uint8_t>(30 + (x + y) * 30 / (w + h) + seed * 3);
    }
  }
  for (int k = 0; k < 4; ++k) {
    const int cx = (11 + k * 23 + seed * 3) % (w - 6);
    const int cy = (7 + k * 13 + seed * 2) % (h - 6);
    for (int y = cy; y < cy + 3; ++y) {
      for (int x = cx; x < cx + 3; ++x) {
        uint8_t* p = &image.rgb[(static_cast<size_t>(y) * w + x) * 3];
        p[0] = p[1] = 230;
        p[2] = 250;
      }
    }
  }
  return image;
}

// Writes the shot as a JPEG of quality 95 and answers the pixels djpeg decodes from it
// (false without djpeg).
bool ShotFiles(const RgbImage& image, const std::string& stem, RgbImage* decoded) {
  std::vector<uint8_t> jpeg;
  EXPECT_EQ(composite::EncodeJpeg(image.rgb.data(), image.width, image.height, 95, &jpeg), 0);
  WriteBytes(stem + ".jpg", jpeg);
  if (RunQuiet("djpeg -ppm -outfile '" + stem + ".ppm' '" + stem + ".jpg'") != 0) return false;
  return ReadPpmFile(stem + ".ppm", decoded);
}

int MaxDifference(const RgbImage& a, const RgbImage& b) {
  if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) return 9999;
  int worst = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) worst = std::max(worst, std::abs(a.rgb[i] - b.rgb[i]));
  return worst;
}

double Psnr(const RgbImage& a, const RgbImage& b) {
  double sum = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) {
    const double d = static_cast<double>(a.rgb[i]) - b.rgb[i];
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(a.rgb.size());
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

std::string ModelPython() {
  return tavrintest::NumpyPythonPath();
}

struct ModelCase {
  int method;
  int shots;
  bool unreadableThird;  // the third shot's file is damaged
};

class CompositeModel : public testing::TestWithParam<ModelCase> {};

// Whole-pixel shifts of shots 1 to 4 (y upwards).
constexpr int kShifts[5][2] = {{0, 0}, {3, -2}, {-5, 4}, {7, 1}, {0, -6}};

TEST_P(CompositeModel, CanvasEqualsTheModelAndTheJpegDecodesClose) {
  const ModelCase c = GetParam();
  TAVRIN_REQUIRE_TOOLS("djpeg");
  const std::string python = ModelPython();
  if (python.empty()) TAVRIN_SKIP_OR_FAIL("numpy is missing (Debian package python3-numpy)");
  const std::string dir = CompositeScratch() + "/m" + std::to_string(c.method) + "n" +
                          std::to_string(c.shots) + (c.unreadableThird ? "u" : "");
  mkdir(dir.c_str(), 0755);
  std::vector<composite::Shot> shots;
  std::string args;
  for (int i = 0; i < c.shots; ++i) {
    const std::string stem = dir + "/shot" + std::to_string(i);
    RgbImage decoded;
    ASSERT_TRUE(ShotFiles(SkyShot(160, 120, i), stem, &decoded));
    composite::Shot shot;
    shot.path = stem + ".jpg";
    shot.placement.x = static_cast<float>(kShifts[i][0]);
    shot.placement.y = static_cast<float>(kShifts[i][1]);
    if (i == 2 && c.unreadableThird) {
      WriteBytes(shot.path, {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F'});  // cut short in its header
      args += " -";
    } else {
      args += " '" + stem + ".ppm:" + std::to_string(kShifts[i][0]) + ":" + std::to_string(kShifts[i][1]) + "'";
    }
    shots.push_back(shot);
  }
  RgbImage ours;
  int32_t unread = -1;
  ASSERT_EQ(composite::ComposeFiles(c.method, shots, &ours, &unread), 0);
  EXPECT_EQ(unread, c.unreadableThird ? 1 : 0);

  const std::string script = std::string(TAVRIN_SOURCE_DIR) + "/app/tests/composite_model.py";
  ASSERT_EQ(RunQuiet(python + " '" + script + "' " + std::to_string(c.method) + " '" + dir +
                     "/model.ppm'" + args),
            0);
  RgbImage model;
  ASSERT_TRUE(ReadPpmFile(dir + "/model.ppm", &model));
  EXPECT_LE(MaxDifference(ours, model), 1);

  const std::string out = dir + "/composite.jpg";
  ASSERT_EQ(composite::WriteCompositeFile(c.method, shots, out), 0);
  ASSERT_EQ(RunQuiet("djpeg -ppm -outfile '" + dir + "/composite.ppm' '" + out + "'"), 0)
      << "djpeg cannot decode the composite";
  RgbImage written;
  ASSERT_TRUE(ReadPpmFile(dir + "/composite.ppm", &written));
  EXPECT_GE(Psnr(written, model), 35.0);
}

INSTANTIATE_TEST_SUITE_P(MethodsAndCounts, CompositeModel,
                         testing::Values(ModelCase{1, 1, false}, ModelCase{2, 1, false},
                                         ModelCase{1, 2, false}, ModelCase{2, 3, false},
                                         ModelCase{1, 4, false}, ModelCase{2, 5, false},
                                         ModelCase{1, 5, true}, ModelCase{2, 4, true}));

// Unshifted shots: ImageMagick's plus composite and mean of a sequence are the two methods.
TEST(CompositeCanvas, ImageMagickAgreesOnSumAndMean) {
  TAVRIN_REQUIRE_TOOLS("djpeg", "/usr/bin/convert");
  const std::string dir = CompositeScratch() + "/magick";
  mkdir(dir.c_str(), 0755);
  std::vector<composite::Shot> shots;
  std::string ppms;
  for (int i = 0; i < 3; ++i) {
    const std::string stem = dir + "/shot" + std::to_string(i);
    RgbImage decoded;
    ASSERT_TRUE(ShotFiles(SkyShot(80, 48, i * 2), stem, &decoded));
    shots.push_back({stem + ".jpg", {}});
    ppms += " '" + stem + ".ppm'";
  }
  RgbImage sum;
  RgbImage mean;
  ASSERT_EQ(composite::ComposeFiles(1, shots, &sum), 0);
  ASSERT_EQ(composite::ComposeFiles(2, shots, &mean), 0);
  // plus is pairwise: ((a + b) + c), clamped each time, as the canvas adds.
  ASSERT_EQ(RunQuiet("/usr/bin/convert '" + dir + "/shot0.ppm' '" + dir + "/shot1.ppm' -compose plus -composite '" +
                     dir + "/shot2.ppm' -compose plus -composite '" + dir + "/plus.ppm'"),
            0);
  ASSERT_EQ(RunQuiet("/usr/bin/convert" + ppms + " -evaluate-sequence mean '" + dir + "/mean.ppm'"), 0);
  RgbImage plus;
  RgbImage magickMean;
  ASSERT_TRUE(ReadPpmFile(dir + "/plus.ppm", &plus));
  ASSERT_TRUE(ReadPpmFile(dir + "/mean.ppm", &magickMean));
  EXPECT_LE(MaxDifference(sum, plus), 1);
  EXPECT_LE(MaxDifference(mean, magickMean), 1);
}

TEST(CompositeCanvas, SumsClampAndAveragesStayInRange) {
  RgbImage bright;
  bright.width = 4;
  bright.height = 2;
  bright.rgb.assign(4 * 2 * 3, 200);
  composite::Canvas sum(4, 2);
  sum.Copy(bright, 1.0f);
  sum.PlusLighter(bright, {}, 1.0f);
  EXPECT_EQ(sum.FlattenOverBlack(), std::vector<uint8_t>(24, 255));  // 400 clamps at 255

  // One image, method 2: the base at fraction 1.
  composite::Canvas one(4, 2);
  one.Copy(bright, 1.0f);
  EXPECT_EQ(one.FlattenOverBlack(), bright.rgb);

  // Average of two where the second covers half: alpha 1 where both, 1/2 where one.
  composite::Canvas mean(4, 2);
  mean.Copy(bright, 0.5f);
  composite::Placement right;
  right.x = 2;
  mean.PlusLighter(bright, right, 0.5f);
  EXPECT_FLOAT_EQ(mean.PixelAt(0, 0)[3], 0.5f);
  EXPECT_FLOAT_EQ(mean.PixelAt(3, 1)[3], 1.0f);
  const std::vector<uint8_t> flat = mean.FlattenOverBlack();
  EXPECT_EQ(flat[0], 100);      // (200 / 2) over black
  EXPECT_EQ(flat[3 * 3], 200);  // pixel 3 of row 0: both shots
}

// Copy lines the picture up with the canvas's lower-left corner and leaves the rest
// transparent, whatever the canvas held before; a canvas made from a picture holds the
// same; flattened bands are the rows of the whole.
TEST(CompositeCanvas, CopiesAlignAtTheLowerLeftCornerAndClearTheRest) {
  struct Case {
    int w, h;  // the picture; the canvas is 5 x 4
  };
  for (const Case c : {Case{3, 2}, Case{5, 4}, Case{7, 6}, Case{5, 1}, Case{1, 4}}) {
    RgbImage image;
    image.width = c.w;
    image.height = c.h;
    for (int i = 0; i < c.w * c.h * 3; ++i) image.rgb.push_back(static_cast<uint8_t>(10 + i));
    composite::Canvas canvas(5, 4);
    RgbImage white;
    white.width = 5;
    white.height = 4;
    white.rgb.assign(5 * 4 * 3, 255);
    canvas.Copy(white, 1.0f);
    canvas.Copy(image, 0.5f);
    for (int row = 0; row < 4; ++row) {
      for (int x = 0; x < 5; ++x) {
        const int k = 3 - row;  // rows from the bottom
        const bool covered = x < c.w && k < c.h;
        const float* p = canvas.PixelAt(x, row);
        const size_t s = (static_cast<size_t>(c.h - 1 - k) * c.w + x) * 3;
        EXPECT_FLOAT_EQ(p[0], covered ? image.rgb[s] * 0.5f / 255.0f : 0.0f) << c.w << "x" << c.h << " " << x << "," << row;
        EXPECT_FLOAT_EQ(p[3], covered ? 0.5f : 0.0f) << c.w << "x" << c.h << " " << x << "," << row;
      }
    }
    if (c.w <= 5 && c.h <= 4) {
      composite::Canvas made(image, 0.5f);
      ASSERT_EQ(made.width(), c.w);
      ASSERT_EQ(made.height(), c.h);
      composite::Canvas same(c.w, c.h);
      same.Copy(image, 0.5f);
      EXPECT_EQ(made.FlattenOverBlack(), same.FlattenOverBlack()) << c.w << "x" << c.h;
    }
    const std::vector<uint8_t> whole = canvas.FlattenOverBlack();
    std::vector<uint8_t> band(5 * 3 * 3, 0);
    canvas.FlattenRowsOverBlack(1, 9, band.data());  // rows 1 to 3: the end is clipped
    EXPECT_EQ(band, std::vector<uint8_t>(whole.begin() + 5 * 3, whole.end()));
  }
}

// A rotation turns the shot about its pivot counter-clockwise, y upwards: a bright pixel right
// of the pivot lands above it after 90 degrees.
TEST(CompositeCanvas, RotationTurnsAboutThePivotCounterClockwise) {
  RgbImage dot;
  dot.width = 9;
  dot.height = 9;
  dot.rgb.assign(9 * 9 * 3, 0);
  // Pixel column 7, row 4 (top first): y-up centre (7.5, 4.5); pivot (4.5, 4.5).
  for (int k = 0; k < 3; ++k) dot.rgb[(4 * 9 + 7) * 3 + static_cast<size_t>(k)] = 255;
  composite::Canvas canvas(9, 9);
  composite::Placement turn;
  turn.rotate = 90.0f;
  canvas.PlusLighter(dot, turn, 1.0f);
  // Lands at y-up (4.5, 7.5): column 4, row 9 - 7.5 - 0.5 = 1.
  EXPECT_NEAR(canvas.PixelAt(4, 1)[0], 1.0f, 1e-4);
  EXPECT_NEAR(canvas.PixelAt(7, 4)[0], 0.0f, 1e-4);
  // A half-pixel shift spreads the dot over two columns.
  composite::Canvas half(9, 9);
  composite::Placement shift;
  shift.x = 0.5f;
  half.PlusLighter(dot, shift, 1.0f);
  EXPECT_NEAR(half.PixelAt(7, 4)[0], 0.5f, 1e-4);
  EXPECT_NEAR(half.PixelAt(8, 4)[0], 0.5f, 1e-4);
}

// The canvas's quick inner columns against plain bilinear sampling with every neighbour
// tested, written here from the placement's definition, over a turned and shifted shot.
TEST(CompositeCanvas, TurnedPlacementEqualsPlainBilinearSampling) {
  const RgbImage shot = SkyShot(64, 48, 3);
  const float turns[] = {7.0f, -33.0f, 90.0f, 181.5f};
  for (float turn : turns) {
    composite::Placement place;
    place.rotate = turn;
    place.x = 2.5f;
    place.y = -1.25f;
    composite::Canvas canvas(64, 48);
    canvas.PlusLighter(shot, place, 1.0f);
    const double t = turn * 3.141592653589793 / 180.0;
    for (int row = 0; row < 48; ++row) {
      for (int x = 0; x < 64; ++x) {
        // Canvas point (y up) back to the shot: p = R(-t)(q - c - shift) + c.
        const double qx = x + 0.5 - 32 - place.x;
        const double qy = 48 - row - 0.5 - 24 - place.y;
        const double px = std::cos(t) * qx + std::sin(t) * qy + 32;
        const double py = -std::sin(t) * qx + std::cos(t) * qy + 24;
        const double sx = px - 0.5;
        const double sy = 48 - py - 0.5;
        double r = 0, a = 0;
        const int x0 = static_cast<int>(std::floor(sx));
        const int y0 = static_cast<int>(std::floor(sy));
        for (int j = 0; j < 2; ++j) {
          for (int i = 0; i < 2; ++i) {
            const int xi = x0 + i;
            const int yj = y0 + j;
            if (xi < 0 || yj < 0 || xi >= 64 || yj >= 48) continue;
            const double w = (i ? sx - x0 : 1 - (sx - x0)) * (j ? sy - y0 : 1 - (sy - y0));
            r += w * shot.rgb[(static_cast<size_t>(yj) * 64 + xi) * 3] / 255.0;
            a += w;
          }
        }
        EXPECT_NEAR(canvas.PixelAt(x, row)[0], std::min(1.0, r), 2e-4) << turn << " at " << x << "," << row;
        EXPECT_NEAR(canvas.PixelAt(x, row)[3], std::min(1.0, a), 2e-4) << turn << " at " << x << "," << row;
      }
    }
  }
}

TEST(CompositeCanvas, DamagedFilesAreRefusedCleanly) {
  std::vector<uint8_t> good;
  const RgbImage shot = SkyShot(48, 32, 1);
  ASSERT_EQ(composite::EncodeJpeg(shot.rgb.data(), shot.width, shot.height, 90, &good), 0);
  RgbImage out;
  ASSERT_EQ(composite::DecodeJpeg(good.data(), good.size(), &out), 0);
  EXPECT_EQ(out.width, 48);
  EXPECT_EQ(out.height, 32);

  struct Damage {
    const char* why;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> huge = good;
  // The frame header's height and width (SOF0 after the quantisation tables): 65000 x 65000.
  for (size_t i = 0; i + 8 < huge.size(); ++i) {
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      huge[i + 5] = huge[i + 7] = 0xFD;
      huge[i + 6] = huge[i + 8] = 0xE8;
      break;
    }
  }
  const Damage cases[] = {
      {"nothing", {}},
      {"no JPEG at all", {'P', '6', '\n', '1'}},
      {"cut inside the header", std::vector<uint8_t>(good.begin(), good.begin() + 40)},
      {"a frame larger than we accept", huge},
  };
  for (const Damage& d : cases) {
    EXPECT_NE(composite::DecodeJpeg(d.bytes.data(), d.bytes.size(), &out), 0) << d.why;
    EXPECT_TRUE(out.empty()) << d.why;
  }
  // Cut inside the data: libjpeg fills the rest; a picture of the announced size comes back.
  const std::vector<uint8_t> cut(good.begin(), good.end() - 60);
  EXPECT_EQ(composite::DecodeJpeg(cut.data(), cut.size(), &out), 0);
  EXPECT_EQ(out.rgb.size(), size_t{48} * 32 * 3);
  EXPECT_EQ(composite::ReadJpegFile(CompositeScratch() + "/no-such-file.jpg", &out), -43);
  EXPECT_EQ(composite::ComposeFiles(1, {}, &out), composite::kNoBaseImage);
}

}  // namespace

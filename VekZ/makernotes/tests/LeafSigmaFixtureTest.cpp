// Generated MOS and X3F files (tools/fixtures/make_makernotes.py): every getter equals the
// generator's values, and exiftool reads the same values without warnings where it reads
// the format (the blocks of little-endian MOS files it does not read).
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "MakerNoteTestSupport.h"
#include "TestFiles.h"
#include "TestSkip.h"
#include "VekZRegex.h"
#include "VekZRegexRE2.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExifLeaf.h"
#include "VekZTiffExifSigma.h"

using mntest::Bytes;

namespace {

// exiftool's values with the unknown tags listed too, keyed "group/name".
std::map<std::string, std::string> FixtureExiftoolAll(const std::string& path) {
  // With -n the values come as plain numbers, without exiftool's wording, so they can be compared
  // with std::to_string of a getter. -G1 puts the group in brackets before each name.
  std::string out;
  mntest::RunCommand("exiftool -a -u -G1 -s -n '" + path + "'", &out);
  std::map<std::string, std::string> values;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t close = line.find(']');
    // The first " : " splits the line, so a value that contains one itself stays whole. "[Leaf]
    // CaptProfCCDRect : 0 0 5000 4000" becomes the key "Leaf/CaptProfCCDRect" with the value "0 0
    // 5000 4000".
    const size_t colon = line.find(" : ");
    if (line.empty() || line[0] != '[' || close == std::string::npos || colon == std::string::npos) continue;
    std::istringstream head(line.substr(close + 1, colon - close - 1));
    std::string name;
    // Extraction by word drops the spaces that pad the name up to the colon.
    head >> name;
    // -a lists repeated tags too, and of those with the same group and name the last one stays.
    values[line.substr(1, close - 1) + "/" + name] = line.substr(colon + 3);
  }
  return values;
}

std::string FixtureText(const VekZString& s) { return static_cast<const char*>(s); }

}  // namespace

// Each row generates a file, reads it with the Leaf class and compares the getters with the values
// the generator reports. Where exiftool is present, it then serves as a second, independent reader
// of the same file.
TEST(LeafFixtures, GettersEqualTheGeneratorsValues) {
  TAVRIN_REQUIRE_NOTHING_MISSING(mntest::GeneratorMissing());
  const bool xmpReadable = VekZRegexRE2::IsAvailable();
  // The creator is shared by the whole process and has to be set before the files are read, since
  // their XMP is parsed through it. It is set back to null after the loop.
  if (xmpReadable) VekZRegex::SetCreatorFunction(&VekZRegexRE2::Create);
  const bool judge = tavrintest::HasTool("exiftool");
  const std::string dir = mntest::TempDir("leaf-fixtures");
  const struct {
    const char* name;
    const char* arguments;
    // Steers only the exiftool part; the getters are checked for both byte orders.
    bool big;
  } rows[] = {
      {"aptus75-mm.mos", "mos --xmp", true},
      {"aptus75-ii.mos", "mos --little", false},
      {"back18-mm.mos", "mos --back-type 18", true},
      {"back17-ii.mos", "mos --little --back-type 17 --xmp", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    mntest::GeneratedFixture fixture;
    VekZTiffExifLeaf e;
    ASSERT_TRUE(mntest::ReadGeneratedFixture(dir, r.name, r.arguments, &fixture, &e));
    // The names bind to the fixture's members by position, so changing the order of those members
    // changes what each name means here.
    const auto& [path, file, info] = fixture;
    const mntest::Json& g = fixture.Getters();
    EXPECT_EQ(g["cameraID"].number, e.GetCameraID());
    VekZString text;
    ASSERT_EQ(0, e.GetModel(&text, 0));
    EXPECT_EQ(g["model"].text, FixtureText(text));
    ASSERT_EQ(0, e.GetMake(&text, 0));
    EXPECT_EQ(g["make"].text, FixtureText(text));
    EXPECT_EQ(g["rawWidth"].number, e.GetRawImageWidth());
    EXPECT_EQ(g["rawHeight"].number, e.GetRawImageHeight());
    EXPECT_EQ(g["rawOffset"].number, e.GetRawImageOffset());
    EXPECT_EQ(g["rawByteCounts"].number, e.GetRawImageByteCounts());
    EXPECT_EQ(g["rawDataRotation"].number, e.m_RawDataRotation);
    EXPECT_EQ(g["rotationAngle"].number, e.m_RotationAngle);
    const _VEKZRECT ccd = e.GetCCDRect(), valid = e.GetCCDValidRect();
    // The sides are turned into double because the generator's numbers come as a vector of double.
    EXPECT_EQ(g["ccdRect"].Numbers(), (std::vector<double>{double(ccd.left), double(ccd.top), double(ccd.right), double(ccd.bottom)}));
    EXPECT_EQ(g["ccdValidRect"].Numbers(),
              (std::vector<double>{double(valid.left), double(valid.top), double(valid.right), double(valid.bottom)}));
    EXPECT_EQ(g["jpegOffset"].number, e.GetJpegImageOffset());
    EXPECT_EQ(g["jpegSize"].number, e.GetJpegImageSize());
    EXPECT_EQ(g["iccOffset"].number, e.GetICCProfileOffset());
    EXPECT_EQ(g["iccSize"].number, e.GetICCProfileSize());
    // The preview the offset names is a JPEG stream.
    ASSERT_LT(size_t(e.GetJpegImageOffset() + 1), file.size());
    // FF D8 is the start-of-image marker that opens a JPEG.
    EXPECT_EQ(0xFF, file[size_t(e.GetJpegImageOffset())]);
    EXPECT_EQ(0xD8, file[size_t(e.GetJpegImageOffset()) + 1]);
    // The date is checked only when XMP can be parsed and the generator reports one for this row.
    if (xmpReadable && !g["dateTimeOriginal"].text.empty()) {
      VekZTiffExifTag tag;
      ASSERT_EQ(0, e.SearchExifTag(&tag, 0, 36867, nullptr));
      ASSERT_EQ(0, tag.GetASCII(&text));
      EXPECT_EQ(g["dateTimeOriginal"].text, FixtureText(text));
    }
    std::string dump;
    // The lambda captures nothing, so it can pass as a plain function pointer; the string to
    // append to travels through the context argument.
    EXPECT_EQ(0, e.Dump([](const char* t, void* c) { *static_cast<std::string*>(c) += t; }, &dump));
    EXPECT_NE(std::string::npos, dump.find("  desc : Leaf test profile\n")) << dump;

    if (!judge) continue;
    const std::string warnings = mntest::ExiftoolReport(path);
    // exiftool reads blocks that open with the bytes P K T S only.
    if (r.big) {
      EXPECT_EQ(std::string::npos, warnings.find("Warning")) << warnings;
    }
    const auto values = FixtureExiftoolAll(path);
    // The tile offset stands in IFD0 and not in a Leaf block, so it is compared for little-endian
    // files too, before the rows that exiftool cannot read further are left. A tag missing from
    // the map makes at() throw, which fails the test instead of comparing with an empty string.
    EXPECT_EQ(std::to_string(e.GetRawImageOffset()), values.at("IFD0/TileOffsets"));
    if (!r.big) continue;
    // exiftool separates the four values with spaces, in the order left, top, right, bottom that
    // the getter check above uses.
    EXPECT_EQ("0 0 5000 4000", values.at("Leaf/CaptProfCCDRect"));
    EXPECT_EQ("2 4 4990 3996", values.at("Leaf/CaptProfCCDValidRect"));
    EXPECT_EQ(std::to_string(e.m_RawDataRotation), values.at("Leaf/CaptProfRawDataRotation"));
    EXPECT_EQ(std::to_string(e.m_RotationAngle), values.at("Leaf/ImgProfRotationAngle"));
    EXPECT_EQ(FixtureText(e.GetCameraType()), values.at("Leaf/CameraObjCameraType"));
    EXPECT_EQ("Leaf test profile", values.at("ICC_Profile/ProfileDescription"));
  }
  VekZRegex::SetCreatorFunction(nullptr);
  // Asked for only at the end, so the comparison with the generator's values has run even where
  // exiftool is missing.
  if (!judge) TAVRIN_REQUIRE_TOOLS("exiftool");
}

// Works like the Leaf test, with a property list, a CAMF parameter and the validity check added.
// The rows differ in the camera model and in whether a preview is asked for.
TEST(SigmaFixtures, GettersEqualTheGeneratorsValues) {
  TAVRIN_REQUIRE_NOTHING_MISSING(mntest::GeneratorMissing());
  const bool judge = tavrintest::HasTool("exiftool");
  const std::string dir = mntest::TempDir("sigma-fixtures");
  const mntest::FixtureRow rows[] = {
      {"sd14.x3f", "x3f"},
      {"sd10-preview.x3f", "x3f --model 'SIGMA SD10' --preview"},
      {"x530.x3f", "x3f --model x530"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    mntest::GeneratedFixture fixture;
    VekZTiffExifSigma e;
    ASSERT_TRUE(mntest::ReadGeneratedFixture(dir, r.name, r.arguments, &fixture, &e));
    const auto& [path, file, info] = fixture;
    const mntest::Json& g = fixture.Getters();
    // The check gets the first 232 bytes only, so a generated file must be at least that long.
    EXPECT_EQ(g["preCheckX3F"].number,
              VekZTiffExifSigma::PreCheckX3F(mntest::ToBuffer(Bytes(file.begin(), file.begin() + 232))));
    EXPECT_EQ(g["validWidth"].number, e.GetValidRawWidth());
    EXPECT_EQ(g["validHeight"].number, e.GetValidRawHeight());
    EXPECT_EQ(g["rotation"].number, e.GetFOVb()->m_Rotation);
    EXPECT_EQ(g["rawWidth"].number, e.GetRawImageWidth());
    EXPECT_EQ(g["rawHeight"].number, e.GetRawImageHeight());
    EXPECT_EQ(g["rawFormat"].number, e.GetRawDataFormat());
    EXPECT_EQ(g["rawLength"].number, e.GetRawLength());
    EXPECT_EQ(g["rawOffset"].number, e.GetRawOffset());
    EXPECT_EQ(g["thumbnailOffset"].number, e.GetThumbnailOffset());
    EXPECT_EQ(g["jpegOffset"].number, e.GetJpegOffset());
    EXPECT_EQ(g["modelCode"].number, e.m_ModelCode);
    VekZString text;
    ASSERT_EQ(0, e.GetModel(&text, 0));
    EXPECT_EQ(g["model"].text, FixtureText(text));
    ASSERT_EQ(0, e.GetMake(&text, 0));
    EXPECT_EQ(g["make"].text, FixtureText(text));
    const mntest::Json& properties = g["properties"];
    // The counts must agree before the loop, because the generator's count is what indexes the
    // list that was read.
    ASSERT_EQ(int32_t(properties.items.size()), e.GetPropertyList().GetNum());
    for (size_t i = 0; i < properties.items.size(); ++i) {
      // Each generated property is a pair of name and value, and the order must match as well as
      // the content.
      EXPECT_EQ(properties.items[i].items[0].text, FixtureText(e.GetPropertyList().GetValue(int32_t(i))->name));
      EXPECT_EQ(properties.items[i].items[1].text, FixtureText(e.GetPropertyList().GetValue(int32_t(i))->value));
    }
    const char* gain = VekZTiffExifSigma::GetCamfileParam(e.GetCamfData(), "Sensor", "Gain");
    // Building a std::string from a null pointer is undefined, so a parameter that was not found
    // has to end the test here.
    ASSERT_NE(nullptr, gain);
    EXPECT_EQ(g["camfGain"].text, std::string(gain));
    // The validity check runs on a fresh storage and a fresh object, so nothing left from the read
    // above can affect its result.
    VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
    VekZTiffExifSigma check;
    // Starts at -1 so that a length the call did not set cannot pass for a real one.
    int32_t length = -1;
    EXPECT_EQ(info["valid"]["status"].number, check.IsValidX3F(&storage, &length));
    EXPECT_EQ(info["valid"]["length"].number, length);

    if (!judge) continue;
    const std::string warnings = mntest::ExiftoolReport(path);
    EXPECT_EQ(std::string::npos, warnings.find("Warning")) << warnings;
    const auto values = FixtureExiftoolAll(path);
    // exiftool's image size corresponds to the valid area, not to the raw size checked earlier.
    EXPECT_EQ(std::to_string(e.GetValidRawWidth()), values.at("SigmaRaw/ImageWidth"));
    EXPECT_EQ(std::to_string(e.GetValidRawHeight()), values.at("SigmaRaw/ImageHeight"));
    EXPECT_EQ(std::to_string(e.GetFOVb()->m_Rotation), values.at("SigmaRaw/Rotation"));
    EXPECT_EQ(e.GetPropertyValue("CAMMODEL"), values.at("SigmaRaw/Model").c_str());
    EXPECT_EQ(e.GetPropertyValue("CAMMANUF"), values.at("SigmaRaw/Make").c_str());
    double red = 0, blue = 0;
    e.GetWhiteBalance(&red, &blue);
    // The getter gives red and blue relative to green: adjustments of 2 for red and 0.5 for green
    // would make 4.
    const float green = std::stof(values.at("SigmaRaw/GreenAdjust"));
    // The division is done in float and only then widened. Dividing in double would give other low
    // digits for a ratio such as 1/3, and this exact comparison would fail.
    EXPECT_EQ(double(std::stof(values.at("SigmaRaw/RedAdjust")) / green), red);
    EXPECT_EQ(double(std::stof(values.at("SigmaRaw/BlueAdjust")) / green), blue);
  }
  if (!judge) TAVRIN_REQUIRE_TOOLS("exiftool");
}

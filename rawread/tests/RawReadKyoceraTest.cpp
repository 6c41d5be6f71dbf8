// The Kyocera reader: a file made of the real Kyocera header (../shared/testdata/raw), padded
// to the header's 2,048 bytes, the skipped row and 64 rows of packed samples, against dcraw's
// raw samples and exiftool's reading of the same header; the label tables and helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "RawDcrawForTests.h"
#include "TestCommands.h"
#include "TestFiles.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekBRawReadKyocera.h"
#include "VekFDevelopDefect.h"
#include "VekZStorageMemory.h"

namespace rawreadkyoceratest {

// A short part of the 2046 rows the reader reports. The comparison stays quick, and the read after
// these rows runs into the end of the file.
constexpr int32_t kRows = 64;

// The header file's bytes, padded to the header, the skipped row and kRows rows of seeded
// random bytes.
std::vector<uint8_t> KyoceraFile(const std::vector<uint8_t>& header) {
  // The resize pads a short header with zeros, but it would also cut one longer than kHeaderBytes,
  // so callers must pass at most that many bytes.
  std::vector<uint8_t> file(header);
  file.resize(VekBRawReadKyocera::kHeaderBytes, 0);
  // The fixed seed gives the same samples on each run, so a mismatch can be reproduced. The top
  // byte of each 32-bit number is used, and the loop makes one row more than kRows for the row
  // that the reader skips.
  std::mt19937 random(74);
  for (int64_t i = 0; i < int64_t{VekBRawReadKyocera::kRowBytes} * (kRows + 1); ++i)
    file.push_back(static_cast<uint8_t>(random() >> 24));
  return file;
}

// The offset is a byte position in the record and need not be aligned for a double, so the value
// is copied out instead of being read through a cast pointer. Offset plus 8 must stay within the
// record.
double DoubleAt(const _VekFDevelopKyoceraHeader& h, int32_t offset) {
  double v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&h) + offset, sizeof v);
  return v;
}

// Reads up to the first zero byte, so the text in the record must be terminated. Trailing blanks
// are kept; Trimmed takes them off before a comparison.
std::string TextAt(const _VekFDevelopKyoceraHeader& h, int32_t offset) {
  return reinterpret_cast<const char*>(&h) + offset;
}

// Without trailing blanks and zeros.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0' || s.back() == '\n')) s.pop_back();
  return s;
}

}  // namespace rawreadkyoceratest

using rawreadkyoceratest::DoubleAt;
using rawreadkyoceratest::TextAt;
using rawreadkyoceratest::Trimmed;

// Lines against dcraw's raw samples (dcraw reads this layout from byte 6656), the header
// record against exiftool, the header alone refused.
TEST(RawReadKyocera, RealHeaderAgainstDcrawAndExiftool) {
  const std::string headerPath = tavrintest::TestDataPath("raw/raw-kyocera-contax-n-digital-header-only.raw");
  TAVRIN_REQUIRE_FILE(headerPath);
  TAVRIN_REQUIRE_TOOLS("dcraw", "exiftool");
  const std::vector<uint8_t> header = tavrintest::ReadFileBytes(headerPath);
  // Pins the test data: the later checks hold literal values of this one header, such as 1/125 and
  // the lens text.
  ASSERT_EQ(header.size(), 166u);
  std::vector<uint8_t> file = rawreadkyoceratest::KyoceraFile(header);
  const std::string folder = tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/rawread_kyocera_XXXXXX");
  ASSERT_FALSE(folder.empty());
  const std::string path = folder + "/contax.raw";
  // The file goes to disk because dcraw and exiftool take a path, while the reader works on the
  // same bytes in memory.
  ASSERT_TRUE(tavrintest::WriteFileBytes(path, file));

  // Behind foreign bytes: the reader counts from where it attached.
  std::vector<uint8_t> held(100, 0xEE);
  held.insert(held.end(), file.begin(), file.end());
  VekZStorageMemBrowse storage(held.data(), static_cast<uint32_t>(held.size()));
  ASSERT_EQ(storage.SetMarker(100, STORAGE_FROM_BEGIN), 0);
  VekBRawReadKyocera reader;
  int32_t w = 0, h = 0;
  ASSERT_EQ(reader.Open(&storage, &w, &h, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(w, 3072);
  EXPECT_EQ(h, 2046);
  EXPECT_EQ(reader.GetType(), 70);
  int32_t dw = 0, dh = 0;
  const std::vector<uint16_t> theirs = rawcodingtest::DcrawRawSamples(path, &dw, &dh);
  ASSERT_EQ(dw, 3072);
  ASSERT_GE(dh, rawreadkyoceratest::kRows);
  for (int32_t k = 0; k < rawreadkyoceratest::kRows; ++k) {
    const uint16_t* line = reader.ReadLine();
    ASSERT_NE(line, nullptr) << k;
    // The two sides number columns differently: the reader's sample x is dcraw's column x - 1, so
    // samples 1 to 3070 meet columns 0 to 3069. The outermost samples have no partner in this
    // comparison and are checked against the samples two columns inside.
    for (int32_t x = 1; x <= 3070; ++x)
      ASSERT_EQ(line[x], theirs[static_cast<size_t>(k) * dw + (x - 1)]) << "line " << k << " sample " << x;
    EXPECT_EQ(line[0], line[2]);
    EXPECT_EQ(line[3071], line[3069]);
  }
  EXPECT_EQ(reader.ReadLine(), nullptr) << "the file ends";
  EXPECT_EQ(reader.GetLineNumber(), rawreadkyoceratest::kRows);

  _VekFDevelopKyoceraHeader record;
  ASSERT_EQ(reader.GetHeaderData(&record), 0);
  bool ok = false;
  // With -s3 exiftool prints bare values, one to a line in the order asked for, and -f keeps a
  // line for a tag that is absent. Without -f one missing tag would shift the values after it and
  // the indexes below would compare the wrong pairs.
  const std::string out = tavrintest::CommandOutput(
      "exiftool -s3 -f -Make -Model -DateTimeOriginal -ISO -ExposureTime -FNumber -RedBalance -BlueBalance '" + path +
          "'",
      &ok);
  ASSERT_TRUE(ok);
  std::vector<std::string> values;
  // Splits at line ends. A last line without a line end is still taken, and a line end at the very
  // end adds no empty value, because start then equals the size.
  for (size_t start = 0; start < out.size();) {
    const size_t end = out.find('\n', start);
    values.push_back(out.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  ASSERT_GE(values.size(), 8u) << out;
  EXPECT_EQ(Trimmed(TextAt(record, VekBRawReadKyocera::HO_TEXT3)), values[0]) << "Make";
  EXPECT_EQ(Trimmed(TextAt(record, VekBRawReadKyocera::HO_TEXT2)), values[1]) << "Model";
  EXPECT_EQ(Trimmed(TextAt(record, VekBRawReadKyocera::HO_TEXT4)), values[2]) << "date";
  EXPECT_EQ(Trimmed(TextAt(record, VekBRawReadKyocera::HO_TEXT1)), "Ver. 1.07");
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
  EXPECT_EQ(bytes[VekBRawReadKyocera::HO_SENSITIVITY], 13);
  // The header holds an index and not the ISO number itself: 13 stands for ISO 100.
  EXPECT_EQ(std::to_string(VekBRawReadKyocera::IsoSens2ISO(bytes[VekBRawReadKyocera::HO_SENSITIVITY])), values[3]);
  char label[16];
  VekBRawReadKyocera::ShutterSpeed2String(label, DoubleAt(record, VekBRawReadKyocera::HO_SHUTTER_TIME));
  EXPECT_STREQ(label, "1/125");
  EXPECT_EQ(values[4], "1/125");
  // The stored number is an APEX aperture and not an F number. F is 2 to the power apex / 2, so
  // apex 7 is about 11.3, which the label table shows as 11.0.
  VekBRawReadKyocera::Aperture2String(label, DoubleAt(record, VekBRawReadKyocera::HO_RATIONAL88));
  EXPECT_STREQ(label, "11.0");
  // Compared as numbers, so that a different count of decimals in the two texts does not matter.
  EXPECT_EQ(std::atof(label), std::atof(values[5].c_str())) << "F" << values[5];
  // The gains are levels over 64: 84 / 64 = 1.3125 and 86 / 64 = 1.34375. Both are exact in
  // binary, so plain equality holds.
  EXPECT_EQ(DoubleAt(record, VekBRawReadKyocera::HO_WB_GAIN_R), 84.0 / 64);
  EXPECT_EQ(DoubleAt(record, VekBRawReadKyocera::HO_WB_GAIN_B), 86.0 / 64);
  EXPECT_EQ(DoubleAt(record, VekBRawReadKyocera::HO_WB_GAIN_R), std::atof(values[6].c_str()));
  EXPECT_EQ(DoubleAt(record, VekBRawReadKyocera::HO_WB_GAIN_B), std::atof(values[7].c_str()));
  EXPECT_EQ(DoubleAt(record, VekBRawReadKyocera::HO_GAIN_G), 1.0);
  EXPECT_EQ(Trimmed(TextAt(record, VekBRawReadKyocera::HO_TEXT5)), "BR  VS28-80/3.5");
  EXPECT_EQ(DoubleAt(record, VekBRawReadKyocera::HO_RATIONAL112), 55.0) << "the focal length";
  EXPECT_EQ(reader.Close(), 0);
  // Close returns the marker to where Open found it, 100, and the second Open below depends on
  // that to find the header again.
  EXPECT_EQ(storage.GetMarker(), 100);

  // Skipping rows seeks over them.
  ASSERT_EQ(reader.Open(&storage, &w, &h, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(reader.SkipLine(5), 0);
  EXPECT_EQ(reader.GetLineNumber(), 5);
  const uint16_t* line = reader.ReadLine();
  ASSERT_NE(line, nullptr);
  // Five skipped rows leave row 5 as the next one, and sample 1 pairs with dcraw's column 0 as
  // above.
  EXPECT_EQ(line[1], theirs[static_cast<size_t>(5) * dw]);
  // Skipping no rows succeeds and leaves the counter at 6, which is the five skipped rows and the
  // one read.
  EXPECT_EQ(reader.SkipLine(0), 0);
  EXPECT_EQ(reader.GetLineNumber(), 6);
  reader.Close();

  // The 166-byte header alone, and a trimming rectangle.
  VekZStorageMemBrowse alone(header.data(), static_cast<uint32_t>(header.size()));
  // 166 bytes are fewer than the 2048 the header takes, so Open fails, and it must put the marker
  // back as well.
  EXPECT_EQ(reader.Open(&alone, &w, &h, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(alone.GetMarker(), 0);
  EXPECT_EQ(reader.ReadLine(), nullptr);
  const _VEKZRECT trim = {0, 0, 8, 8};
  EXPECT_EQ(reader.Open(&storage, &w, &h, &trim, nullptr, nullptr), -1);
}

TEST(RawReadKyocera, LabelTablesAndHelpers) {
  char label[16];
  struct Shutter {
    double seconds;
    const char* label;
  };
  // Times beyond the table take its end labels: 100 s gives 32, and -5 gives 1/16000. The pair 0.9
  // and 0.89 straddles the step between two labels. The power expression is the header's coding, 2
  // to the power code / 8 - 14, so code 112 is exactly one second.
  const Shutter shutters[] = {{1.0, "1"},     {0.9, "1"},        {0.89, "0.8"},  {100, "32"},
                              {0.00001, "1/16000"}, {1.0 / 125, "1/125"}, {std::pow(2.0, 112 / 8.0 - 14), "1"},
                              {0.5, "1/2"}, {-5, "1/16000"}};
  for (const Shutter& s : shutters) {
    VekBRawReadKyocera::ShutterSpeed2String(label, s.seconds);
    EXPECT_STREQ(label, s.label) << s.seconds;
  }
  struct Aperture {
    double apex;
    const char* label;
  };
  // Apex 6 is 2 to the power 3, or F8. Values below 0 and beyond the table's end take the first
  // and last labels, 1.0 and 45.0.
  const Aperture apertures[] = {{0, "1.0"}, {6, "8.0"}, {20, "45.0"}, {-3, "1.0"}, {7, "11.0"}, {1, "1.4"}};
  for (const Aperture& a : apertures) {
    VekBRawReadKyocera::Aperture2String(label, a.apex);
    EXPECT_STREQ(label, a.label) << a.apex;
  }
  struct Iso {
    int32_t index, iso;
  };
  // Indexes 1 to 33 are valid, and both neighbours, 0 and 34, give -1. Six steps from 13 to 19
  // raise the ISO from 100 to 400, which is two stops, so a step is a third of a stop.
  const Iso isos[] = {{13, 100}, {34, -1}, {-1, -1}, {0, -1}, {1, 6}, {33, 10000}, {19, 400}};
  for (const Iso& i : isos) EXPECT_EQ(VekBRawReadKyocera::IsoSens2ISO(i.index), i.iso) << i.index;

  const uint8_t digits[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  char text[12];
  // Filled with a visible letter so that a missing terminator would show in the string comparison.
  std::memset(text, 'x', sizeof text);
  // The size counts the terminating zero: 11 leaves room for the ten digits, 4 leaves room for
  // three, and 1 leaves room for the zero alone.
  VekBRawReadKyocera::RevASCIIToASCIIZ(text, digits, 11);
  EXPECT_STREQ(text, "9876543210") << "";
  VekBRawReadKyocera::ASCIIToASCIIZ(text, digits, 4);
  EXPECT_STREQ(text, "012");
  text[0] = 'x';
  VekBRawReadKyocera::RevASCIIToASCIIZ(text, digits, 1);
  EXPECT_EQ(text[0], 0);

  const uint8_t rational[8] = {0, 0, 0, 56, 0, 0, 0, 8};
  EXPECT_EQ(VekBRawReadKyocera::RatinalBigToFLT64(rational), 7.0);
  // The same bytes serve both readings: signed, the numerator is -2 and the result -0.25;
  // unsigned, it is 4294967294, and an eighth of that is about 536870912.
  const uint8_t negative[8] = {0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 8};
  EXPECT_EQ(VekBRawReadKyocera::SratinalBigToFLT64(negative), -0.25);
  EXPECT_GT(VekBRawReadKyocera::RatinalBigToFLT64(negative), 5e8) << "unsigned";
  // A zero denominator is not caught but follows floating-point division: 3 / 0 is infinite, and 0
  // / 0 below is not a number. Callers must expect both.
  const uint8_t zero[8] = {0, 0, 0, 3, 0, 0, 0, 0};
  EXPECT_TRUE(std::isinf(VekBRawReadKyocera::RatinalBigToFLT64(zero)));
  const uint8_t none[8] = {};
  EXPECT_TRUE(std::isnan(VekBRawReadKyocera::SratinalBigToFLT64(none)));
}

// A header whose green level is 0 gives unit gains whatever the others hold.
TEST(RawReadKyocera, GreenLevelZeroGivesUnitGains) {
  // Bytes not set below stay 0, the green level among them. With red at 200 and blue at 50, unit
  // gains can come only from the rule for zero green and not from equal levels.
  std::vector<uint8_t> header(VekBRawReadKyocera::kHeaderBytes, 0);
  header[63] = 200;  // red
  header[75] = 50;   // blue
  header[59] = 0;    // shutter code 0: 1/16384 s
  std::vector<uint8_t> file = rawreadkyoceratest::KyoceraFile(header);
  VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
  VekBRawReadKyocera reader;
  ASSERT_EQ(reader.Open(&storage, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  _VekFDevelopKyoceraHeader record;
  ASSERT_EQ(reader.GetHeaderData(&record), 0);
  EXPECT_EQ(DoubleAt(record, VekBRawReadKyocera::HO_WB_GAIN_R), 1.0);
  EXPECT_EQ(DoubleAt(record, VekBRawReadKyocera::HO_WB_GAIN_B), 1.0);
  EXPECT_EQ(DoubleAt(record, VekBRawReadKyocera::HO_GAIN_G), 1.0);
  // Code 0 in 2 to the power code / 8 - 14 is 1/16384 s, a time shorter than the shortest label,
  // 1/16000.
  EXPECT_EQ(DoubleAt(record, VekBRawReadKyocera::HO_SHUTTER_TIME), 1.0 / 16384);
  const double exposure = record.exposure;  // a packed member: read by value
  EXPECT_EQ(exposure, 1.0 / 16384) << "the developer's view of the same record";
  EXPECT_EQ(reader.GetHeaderData(nullptr), -1);
}

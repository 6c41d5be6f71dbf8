// Sigma's X3F container: the header, the directory and its failures, image sections, the
// property pairs, the CAMF data unscrambled and looked up, Make and Model from the
// properties or the preview's Exif, the validity scan, hostile lengths, and the real SD10
// and DP2 files judged by exiftool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "MakerNoteTestSupport.h"
#include "TestFiles.h"
#include "TestSkip.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExifSigma.h"

using mntest::Bytes;
using mntest::LE;
using mntest::ReadInto;

namespace {

// memcpy copies the float's bit pattern, where a cast would convert the value: 1.5f gives
// 0x3FC00000 here, but uint32_t(1.5f) gives 1. The fixtures need the pattern because their writer
// takes whole 32-bit words.
uint32_t SigmaBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// One CAMF block: "CMb", the kind, the length, the name at 20, the payload after it.
Bytes CamfBlock(char kind, const std::string& name, const Bytes& payload, uint32_t payloadAt = 0) {
  LE b;
  b.PutText(0, "CMb");
  b.Put8(3, uint8_t(kind));
  // With payloadAt zero the payload starts at the first multiple of 4 after the name and its NUL.
  // "Sensor" ends at 20 + 6 + 1 = 27, so the payload goes to 28. A caller giving payloadAt must
  // leave room for the name: 28 fits up to seven characters, which "Matrix3" uses in full.
  const uint32_t at = payloadAt ? payloadAt : uint32_t(20 + name.size() + 1 + 3) & ~3u;
  b.Put32(12, 20);
  b.Put32(16, at);
  b.PutText(20, name + '\0');
  for (size_t i = 0; i < payload.size(); ++i) b.Put8(at + i, payload[i]);
  b.b.resize((at + payload.size() + 3) & ~size_t{3}, 0);  // blocks keep the sections 4-byte aligned
  // The block length is written last, after the padding, so that it counts the padding too and a
  // reader adding it to the block's start lands on the next block.
  b.Put32(8, uint32_t(b.b.size()));
  return b.b;
}

// A 'P' payload (block-relative offsets computed for a payload at payloadAt).
Bytes CamfParams(uint32_t payloadAt, const std::vector<std::pair<std::string, std::string>>& pairs) {
  LE p;
  p.Put32(0, uint32_t(pairs.size()));
  // The texts start after the count, this offset and one 8-byte entry per pair. With two pairs and
  // a payload at 28 that is 28 + 8 + 16 = 52, counted from the block's start and not the
  // payload's.
  const uint32_t dataAt = payloadAt + 8 + 8 * uint32_t(pairs.size());
  p.Put32(4, dataAt);
  std::string texts;
  for (size_t k = 0; k < pairs.size(); ++k) {
    // Name and value offsets count from the start of the texts, each taken just before its text is
    // appended. For Gain=1.25 and Black=64 they are 0 and 5, then 10 and 16, the NULs included.
    p.Put32(8 + 8 * k, uint32_t(texts.size()));
    texts += pairs[k].first + '\0';
    p.Put32(12 + 8 * k, uint32_t(texts.size()));
    texts += pairs[k].second + '\0';
  }
  p.PutText(8 + 8 * pairs.size(), texts);
  return p.b;
}

// An 'M' payload: type, dimensions, the 32-bit elements after the dimension entries.
Bytes CamfMatrix(uint32_t payloadAt, uint32_t type, const std::vector<uint32_t>& dims,
                 const std::vector<uint32_t>& elements) {
  LE p;
  p.Put32(0, type);
  p.Put32(4, uint32_t(dims.size()));
  // The elements follow a 12-byte head and 12 bytes per dimension. A 2 by 2 matrix with its
  // payload at 28 has them at 28 + 12 + 24 = 64 from the block's start.
  const uint32_t dataAt = payloadAt + 12 + 12 * uint32_t(dims.size());
  p.Put32(8, dataAt);
  // Only the first word of each 12-byte dimension entry, its size, is filled in; the other two
  // stay zero.
  for (size_t d = 0; d < dims.size(); ++d) p.Put32(12 + 12 * d, dims[d]);
  for (size_t k = 0; k < elements.size(); ++k) p.Put32(12 + 12 * dims.size() + 4 * k, elements[k]);
  // The size is set outright because with no elements the last dimension entry would otherwise end
  // after its first word.
  p.b.resize(12 + 12 * dims.size() + 4 * elements.size(), 0);
  return p.b;
}

Bytes SigmaJoin(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The CAMF data of the fixtures, plain.
Bytes SigmaCamfPlain() {
  // One block of each kind, with Matrix3 and Matrix4 differing in type, so that lookups meet both
  // a type they accept and one they refuse. The payload offset 28 is given twice per block, to the
  // payload builder and to CamfBlock, and the two must agree or the offsets inside the payload
  // point to the wrong place.
  return SigmaJoin({CamfBlock('T', "Note", Bytes{0, 0, 0, 0, 'h', 'i', 0, 0}, 28),
                    CamfBlock('P', "Sensor", CamfParams(28, {{"Gain", "1.25"}, {"Black", "64"}}), 28),
                    CamfBlock('M', "Matrix3", CamfMatrix(28, 3, {2, 2}, {SigmaBits(1.0f), SigmaBits(2.0f),
                                                                         SigmaBits(3.0f), SigmaBits(4.0f)}), 28),
                    CamfBlock('M', "Matrix4", CamfMatrix(28, 4, {1}, {0, 0}), 28)});
}

// An X3F file: the header, then the sections, then the directory and its offset.
struct X3fFile {
  uint8_t version[2] = {0x02, 0x00};
  uint16_t columns = 2268, rows = 1512, rotation = 90;
  // Green is 1, so the expected gains equal red and blue as they stand, 1.5 and 2.0.
  float red = 1.5f, green = 1.0f, blue = 2.0f;
  std::vector<std::pair<std::string, std::string>> properties = {
      {"CAMMANUF", "SIGMA"}, {"CAMMODEL", "SIGMA SD14"}, {"ISO", "100"}};
  uint32_t propertyFormat = 0;
  // Kept plain here; Build scrambles a copy, so a test can compare what was read with this member
  // directly.
  Bytes camf = SigmaCamfPlain();
  uint32_t camfSeed = 0x12345;
  Bytes preview;           // a JPEG stream; empty: no preview section
  int32_t directoryShift = 0;  // subtracted from the directory offset word
  // Adds an entry after the directory's last one without raising the count, so the stated count
  // and the space before the offset word disagree.
  bool surplusEntry = false;
  // The override changes only the directory entry; the section itself is still written in full, so
  // the stated length can run past the file's end.
  uint32_t camfLength = 0;  // non-zero: the CAMF section's stated length
  uint32_t propLength = 0;  // non-zero: the PROP section's stated length
  Bytes trailer;            // bytes after the X3F data

  // Sections are appended first and their positions gathered on the way, since the directory can
  // be written only when every offset is known. Each call builds from the members afresh, so a
  // test changes the members first and then calls it.
  Bytes Build() const {
    LE f;
    f.PutText(0, "FOVb");
    f.Put8(4, version[0]), f.Put8(5, version[1]);
    f.Put16(28, columns), f.Put16(32, rows), f.Put16(36, rotation);
    f.PutText(40, "Sunlight");
    const uint8_t kinds[5] = {7, 8, 9, 1, 0};
    const float values[5] = {red, green, blue, 0.5f, 9.0f};
    // The kind bytes from 72 and the values from 104 run in parallel: slot k has its kind at 72 +
    // k and its value at 104 + 4k. The kinds are deliberately out of order, so the value 0.5 in
    // slot 3 must be filed under its kind, 1.
    for (int k = 0; k < 5; ++k) f.Put8(72 + k, kinds[k]), f.Put32(104 + 4 * k, SigmaBits(values[k]));
    // The last value ends at 124; zeros fill the rest up to 232, the header size that the
    // pre-check demands and the position of the first section.
    f.b.resize(232, 0);
    struct Entry {
      uint32_t offset, length;
      std::string type;
    };
    std::vector<Entry> entries;
    // Appends one image section, 28 bytes of head and then the data, and notes it for the
    // directory. The noted length includes the head, while the data length in the head doesn't.
    auto image = [&](const char* type, uint32_t imageType, uint32_t format, uint32_t cols, uint32_t rws,
                     const Bytes& data) {
      const uint32_t at = uint32_t(f.b.size());
      f.PutText(at, "SECi");
      f.Put32(at + 8, imageType), f.Put32(at + 12, format), f.Put32(at + 16, cols), f.Put32(at + 20, rws);
      f.Put32(at + 24, uint32_t(data.size()));
      for (size_t i = 0; i < data.size(); ++i) f.Put8(at + 28 + i, data[i]);
      f.b.resize(at + 28 + data.size(), 0);
      entries.push_back({at, uint32_t(28 + data.size()), type});
    };
    image("IMAG", 2, 3, 4, 2, Bytes(24, 0x33));
    // This second section is the one expected as the raw image, and IMAG as the thumbnail. IMAG
    // takes 232 to 284, so this section's data starts at 284 + 28 = 312.
    image("IMA2", 3, 6, 2276, 1516, Bytes(40, 0x44));
    if (!preview.empty()) image("IMA2", 2, 18, 8, 8, preview);
    {  // CAMF
      const uint32_t at = uint32_t(f.b.size());
      f.PutText(at, "SECc");
      f.Put32(at + 24, camfSeed);
      Bytes scrambled = camf;
      // The reader's own unscrambling also does the scrambling, which relies on a second pass with
      // the same seed giving back the first input. The seed must therefore be the one stored in
      // the section.
      VekZTiffExifSigma::UnscrambleCamf(scrambled.data(), int64_t(scrambled.size()), camfSeed);
      for (size_t i = 0; i < scrambled.size(); ++i) f.Put8(at + 28 + i, scrambled[i]);
      f.b.resize(at + 28 + scrambled.size(), 0);
      entries.push_back({at, camfLength ? camfLength : uint32_t(28 + scrambled.size()), "CAMF"});
    }
    {  // PROP
      const uint32_t at = uint32_t(f.b.size());
      f.PutText(at, "SECp");
      f.Put32(at + 8, uint32_t(properties.size()));
      f.Put32(at + 12, propertyFormat);
      std::u16string chars;
      for (size_t k = 0; k < properties.size(); ++k) {
        // Property offsets count 16-bit characters from the start of the texts, not bytes. With
        // the default properties, "CAMMANUF" is at 0, "SIGMA" at 9, "CAMMODEL" at 15 and "SIGMA
        // SD14" at 24.
        f.Put32(at + 24 + 8 * k, uint32_t(chars.size()));
        // Going through uint8_t keeps a character above 0x7F from being sign-extended where char
        // is signed.
        for (char c : properties[k].first) chars += char16_t(uint8_t(c));
        chars += u'\0';
        f.Put32(at + 28 + 8 * k, uint32_t(chars.size()));
        for (char c : properties[k].second) chars += char16_t(uint8_t(c));
        chars += u'\0';
      }
      // The texts begin after the 24-byte head and one 8-byte entry per property; doubling the
      // character index turns it into a byte position.
      const size_t c0 = at + 24 + 8 * properties.size();
      for (size_t i = 0; i < chars.size(); ++i) f.Put16(c0 + 2 * i, chars[i]);
      f.b.resize(c0 + 2 * chars.size(), 0);
      entries.push_back({at, propLength ? propLength : uint32_t(f.b.size() - at), "PROP"});
    }
    const uint32_t dir = uint32_t(f.b.size());
    f.PutText(dir, "SECd");
    f.Put32(dir + 4, 0x00010000);
    // The count leaves out a surplus entry, which is written only after the counted ones.
    f.Put32(dir + 8, uint32_t(entries.size()));
    size_t p = dir + 12;
    for (const Entry& e : entries) {
      f.Put32(p, e.offset), f.Put32(p + 4, e.length), f.PutText(p + 8, e.type);
      p += 12;
    }
    if (surplusEntry) f.Put32(p, 0), f.Put32(p + 4, 0), f.PutText(p + 8, "PROP"), p += 12;
    // The directory's offset is the last word of the X3F data, so it has to follow a surplus entry
    // and come before the trailer. A shift of 12 makes it point 12 bytes ahead of "SECd".
    f.Put32(p, uint32_t(int64_t(dir) - directoryShift));
    Bytes out = f.b;
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
  }
};

// A JPEG stream with one Exif APP1 segment whose IFD0 holds Make and Model.
Bytes SigmaPreviewJpeg() {
  LE t;
  // The explicit length keeps the NUL that belongs to the TIFF signature; a plain literal would
  // stop before it.
  t.PutText(0, std::string("II*\0", 4));
  t.Put32(4, 8);
  // Each entry is tag, type, count and offset. The counts 6 and 11 include the NUL, and the
  // offsets 50 and 60 are from the start of the TIFF data, clear of the directory that begins at
  // 8.
  t.PutIFD(8, {{{271, 2, 6, 50}}, {{272, 2, 11, 60}}});
  t.PutText(50, std::string("SIGMA", 6));
  t.PutText(60, std::string("SIGMA SD10", 11));
  const Bytes tiff = t.b;
  Bytes j = {0xFF, 0xD8, 0xFF, 0xE1};
  // The segment length covers its own two bytes, the six of the Exif signature and the TIFF data:
  // 71 bytes of TIFF give 79. It is stored high byte first, unlike the little-endian TIFF inside.
  const uint32_t len = uint32_t(2 + 6 + tiff.size());
  j.push_back(uint8_t(len >> 8)), j.push_back(uint8_t(len));
  for (char c : std::string("Exif\0\0", 6)) j.push_back(uint8_t(c));
  j.insert(j.end(), tiff.begin(), tiff.end());
  j.push_back(0xFF), j.push_back(0xD9);
  return j;
}

std::string SigmaModel(const VekZTiffExif& e) {
  VekZString s;
  return e.GetModel(&s, 0) == 0 ? std::string(static_cast<const char*>(s)) : "<none>";
}
std::string SigmaMake(const VekZTiffExif& e) {
  VekZString s;
  return e.GetMake(&s, 0) == 0 ? std::string(static_cast<const char*>(s)) : "<none>";
}

}  // namespace

TEST(Sigma, ReadsSectionsPropertiesAndCamf) {
  X3fFile x;
  VekZTiffExifSigma e;
  ASSERT_EQ(0, ReadInto(&e, x.Build()));
  EXPECT_EQ(150, e.GetObjectType());
  EXPECT_EQ(2268, e.GetValidRawWidth());
  EXPECT_EQ(1512, e.GetValidRawHeight());
  EXPECT_EQ(90, e.GetFOVb()->m_Rotation);
  EXPECT_STREQ("Sunlight", e.GetFOVb()->m_WhiteBalance);
  EXPECT_EQ(0.5f, e.GetFOVb()->m_Extended[1]);
  EXPECT_EQ(2276, e.GetRawImageWidth());
  EXPECT_EQ(1516, e.GetRawImageHeight());
  EXPECT_EQ(6, e.GetRawDataFormat());
  EXPECT_EQ(40, e.GetRawLength());
  EXPECT_EQ(232 + 52 + 28, e.GetRawOffset());
  EXPECT_EQ(232 + 28, e.GetThumbnailOffset());
  // Without a preview the offset is -1 and not 0.
  EXPECT_EQ(-1, e.GetJpegOffset());
  double red = 0, blue = 0;
  EXPECT_EQ(0, e.GetWhiteBalance(&red, &blue));
  EXPECT_EQ(1.5, red);
  EXPECT_EQ(2.0, blue);
  ASSERT_EQ(3, e.GetPropertyList().GetNum());
  EXPECT_STREQ("ISO", e.GetPropertyList().GetValue(2)->name);
  EXPECT_STREQ("100", e.GetPropertyList().GetValue(2)->value);
  // Without a preview Make and Model come from the properties, IFD0 made for them.
  EXPECT_EQ("SIGMA", SigmaMake(e));
  EXPECT_EQ("SIGMA SD14", SigmaModel(e));
  EXPECT_EQ(2, e.m_ModelCode);

  // The sizes must match before the memcmp below, which reads x.camf.size() bytes from the
  // reader's buffer.
  ASSERT_EQ(int32_t(x.camf.size()), e.GetCamfData().GetCount());
  EXPECT_EQ(0, std::memcmp(x.camf.data(), e.GetCamfData().GetPtr(), x.camf.size()));
  EXPECT_STREQ("1.25", VekZTiffExifSigma::GetCamfileParam(e.GetCamfData(), "Sensor", "Gain"));
  EXPECT_STREQ("64", VekZTiffExifSigma::GetCamfileParam(e.GetCamfData(), "Sensor", "Black"));
  EXPECT_EQ(nullptr, VekZTiffExifSigma::GetCamfileParam(e.GetCamfData(), "Sensor", "None"));
  EXPECT_EQ(nullptr, VekZTiffExifSigma::GetCamfileParam(e.GetCamfData(), "Other", "Gain"));
  VekZListTemplate<uint32_t> values;
  VekZListTemplate<int32_t> dims;
  EXPECT_EQ(0, VekZTiffExifSigma::GetCamfileMatrix(e.GetCamfData(), "Matrix3", &values, &dims));
  ASSERT_EQ(4, values.GetNum());
  // The lookup hands out each element as its raw 32 bits, so a float matrix is compared by pattern
  // and a caller has to convert the bits itself.
  EXPECT_EQ(SigmaBits(4.0f), *values.GetValue(3));
  ASSERT_EQ(2, dims.GetNum());
  VekZListTemplate<uint32_t> none;
  // A matrix that is found but has the type 4 gives -1, whereas a missing name gives 0 with
  // nothing added. A zero return alone thus doesn't tell a caller that the matrix exists; the list
  // has to be checked as well.
  EXPECT_EQ(-1, VekZTiffExifSigma::GetCamfileMatrix(e.GetCamfData(), "Matrix4", &none, nullptr));
  EXPECT_EQ(0, VekZTiffExifSigma::GetCamfileMatrix(e.GetCamfData(), "Missing", &none, nullptr));
  EXPECT_EQ(0, none.GetNum());

  std::string dump;
  // The lambda captures nothing, so that it can pass as a plain callback; the string to append to
  // travels through the context pointer.
  EXPECT_EQ(0, e.Dump([](const char* t, void* c) { *static_cast<std::string*>(c) += t; }, &dump));
  for (const char* line : {"Rotation :\t90\n", "ColorAdjustRed :\t1.500000\n", "\"CAMMODEL\" = \"SIGMA SD14\"\n",
                           "CMbT: Note [", " hi\n", "  \"Gain\" = \"1.25\"\n", " MatrixType:3, Dimension:2 [2][2] TotalElmCount:4\n",
                           "  1.000000  2.000000  3.000000  4.000000\n"})
    EXPECT_NE(std::string::npos, dump.find(line)) << line << "\n" << dump;

  // Copies have a header object of their own and the same data.
  VekZTiffExifSigma copy(e), assigned;
  assigned = e;
  for (const VekZTiffExifSigma* c : {&copy, &assigned}) {
    ASSERT_NE(nullptr, c->GetFOVb());
    EXPECT_NE(e.GetFOVb(), c->GetFOVb());
    EXPECT_EQ(2276, c->GetRawImageWidth());
    EXPECT_EQ(2, c->m_ModelCode);
    EXPECT_EQ(3, c->GetPropertyList().GetNum());
  }
}

TEST(Sigma, PreviewGivesTheExifTags) {
  X3fFile x;
  x.preview = SigmaPreviewJpeg();
  VekZTiffExifSigma e;
  ASSERT_EQ(0, ReadInto(&e, x.Build()));
  // The preview is the third image section, after sections of 52 and 68 bytes, and the offset is
  // that of the JPEG data behind its 28-byte head: 380.
  EXPECT_EQ(232 + 52 + 68 + 28, e.GetJpegOffset());
  // The properties still say SD14 while the preview says SD10, so this shows that the preview's
  // Exif wins, and that the model code follows it.
  EXPECT_EQ("SIGMA SD10", SigmaModel(e));
  EXPECT_EQ(1, e.m_ModelCode);
}

TEST(Sigma, EdgeCases) {
  // The default file has four entries, so its directory fills 12 + 48 = 60 bytes before the offset
  // word. Starting 12 bytes early makes that 72, still a multiple of 12, and 8 bytes early makes
  // it 68, which is not; the two have separate error codes. The model name has to match exactly,
  // as a trailing space already leaves the code at -1.
  struct Case {
    const char* what;
    void (*change)(X3fFile*);
    int16_t read;
    int32_t modelCode;
    int32_t properties;
  } cases[] = {
      {"directory offset 12 bytes early", [](X3fFile* x) { x->directoryShift = 12; }, -4, -1, 0},
      {"directory offset 8 bytes early", [](X3fFile* x) { x->directoryShift = 8; }, -5, -1, 0},
      {"a surplus entry", [](X3fFile* x) { x->surplusEntry = true; }, -3, -1, 0},
      {"\"SIGMA SD14 \"", [](X3fFile* x) { x->properties[1].second = "SIGMA SD14 "; }, 0, -1, 3},
      {"x530", [](X3fFile* x) { x->properties[1].second = "x530"; }, 0, 3, 3},
      {"character format 1", [](X3fFile* x) { x->propertyFormat = 1; }, 0, -1, 0},
      {"a property section past the file", [](X3fFile* x) { x->propLength = 0x7FFFFFF0; }, -1, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh file per case keeps one change from leaking into the next.
    X3fFile x;
    c.change(&x);
    VekZTiffExifSigma e;
    EXPECT_EQ(c.read, ReadInto(&e, x.Build()));
    EXPECT_EQ(c.modelCode, e.m_ModelCode);
    EXPECT_EQ(c.properties, e.GetPropertyList().GetNum());
  }
}

TEST(Sigma, PreCheckAndWhiteBalance) {
  X3fFile x;
  const Bytes file = x.Build();
  // Passes only the first n bytes on, so n must not exceed the file; 232 is the smallest size
  // accepted and 231 fails.
  auto pre = [](const Bytes& b, size_t n) { return VekZTiffExifSigma::PreCheckX3F(mntest::ToBuffer(Bytes(b.begin(), b.begin() + n))); };
  EXPECT_EQ(0, pre(file, 232));
  EXPECT_EQ(-1, pre(file, 231));
  Bytes other = file;
  other[0] = 'X';
  EXPECT_EQ(-2, pre(other, 232));
  X3fFile v3;
  v3.version[0] = 3;
  EXPECT_EQ(-3, pre(v3.Build(), 232));
  X3fFile r45;
  r45.rotation = 45;
  EXPECT_EQ(-3, pre(r45.Build(), 232));
  X3fFile noRows;
  noRows.rows = 0;
  EXPECT_EQ(-3, pre(noRows.Build(), 232));

  // A header whose green adjustment is zero gives the neutral gains, never a division by 0.
  X3fFile flat;
  // Red and blue keep 1.5 and 2.0, so gains of 1.0 can come only from the neutral fallback.
  flat.green = 0.0f;
  VekZTiffExifSigma e;
  ASSERT_EQ(0, ReadInto(&e, flat.Build()));
  double red = 0, blue = 0;
  EXPECT_EQ(0, e.GetWhiteBalance(&red, &blue));
  EXPECT_EQ(1.0, red);
  EXPECT_EQ(1.0, blue);
  // An object that has read nothing still reports success with neutral gains, but -1 for sizes and
  // offsets.
  VekZTiffExifSigma empty;
  EXPECT_EQ(0, empty.GetWhiteBalance(&red, &blue));
  EXPECT_EQ(1.0, red);
  EXPECT_EQ(-1, empty.GetValidRawWidth());
  EXPECT_EQ(-1, empty.GetRawOffset());

  EXPECT_EQ(8, e.JudgeMakerNoteHeader("SIGMA\0\0\0", 8));
  EXPECT_EQ(-1, e.JudgeMakerNoteHeader("SIGMA\0\0", 7));
  uint8_t out[8] = {};
  EXPECT_EQ(0, e.MakeMakerNoteHeader(out));
  // memcmp is needed since a string comparison would stop at the first NUL and miss the two after
  // it.
  EXPECT_EQ(0, std::memcmp(out, "SIGMA\0\0\0", 8));
}

TEST(Sigma, ValidityScanGivesTheLength) {
  X3fFile x;
  x.trailer = Bytes(100, 0x55);
  const Bytes file = x.Build();
  VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
  VekZTiffExifSigma e;
  int32_t length = 0;
  ASSERT_EQ(0, e.IsValidX3F(&storage, &length));
  EXPECT_EQ(int32_t(file.size() - 100), length);
  // The scan also fills in the model and the sections, as a normal read does, besides giving the
  // length.
  EXPECT_EQ(2, e.m_ModelCode);
  EXPECT_EQ(2276, e.GetRawImageWidth());

  // The directory is found wherever the data puts it: in the first half of the first window,
  // past it in a file shorter than two windows, and beyond the first window (a long property
  // moves it on); the trailer is never counted.
  for (const size_t pad : {0, 900, 1100, 1500, 3000}) {
    SCOPED_TRACE(pad);
    X3fFile padded;
    // Every padding character takes two bytes, so the directory starts at 780 + 2 * pad: 780,
    // 2580, 2980, 3780 and 6780 for the five sizes.
    padded.properties.push_back({"PAD", std::string(pad, 'x')});
    padded.trailer = Bytes(16, 0x55);
    const Bytes bytes = padded.Build();
    VekZStorageMemBrowse in(bytes.data(), uint32_t(bytes.size()));
    VekZTiffExifSigma g;
    int32_t got = 0;
    ASSERT_EQ(0, g.IsValidX3F(&in, &got)) << bytes.size();
    EXPECT_EQ(int32_t(bytes.size() - 16), got);
  }

  // Without a directory the scan fails within the data.
  Bytes head(file.begin(), file.begin() + 400);
  // The CAMF section starts at 352, so a cut at 400 falls inside it and removes the properties and
  // the directory.
  VekZStorageMemBrowse cut(head.data(), uint32_t(head.size()));
  VekZTiffExifSigma f;
  EXPECT_EQ(-1, f.IsValidX3F(&cut, &length));
}

// Section lengths are checked against the storage before memory is taken; CAMF names,
// payloads and elements are read only within their block.
TEST(Sigma, HostileLengthsAndOffsets) {
  for (const bool camf : {true, false}) {
    SCOPED_TRACE(camf ? "CAMF section" : "property section");
    X3fFile x;
    (camf ? x.camfLength : x.propLength) = 0x7FFFFF00;
    const Bytes file = x.Build();
    mntest::WatchedStorage storage(file.data(), uint32_t(file.size()));
    VekZTiffExifSigma e;
    // An oversized CAMF section is dropped and the read still succeeds, while an oversized
    // property section fails the read with -1.
    EXPECT_EQ(camf ? 0 : -1, e.Read(&storage));
    // The factor is 0 in the property case, so the count is checked only when the CAMF section is
    // the broken one.
    EXPECT_EQ(0, e.GetCamfData().GetCount() * int32_t(camf));
    EXPECT_LE(storage.m_Largest, int32_t(file.size()));
  }

  struct Case {
    const char* what;
    Bytes camf;
  } cases[] = {
      {"name offset past the block", [] {
         Bytes b = CamfBlock('P', "Sensor", CamfParams(28, {{"Gain", "1"}}), 28);
         // The name offset becomes 0xF0, or 240, in a block of 52 bytes.
         b[12] = 0xF0;
         return b;
       }()},
      {"payload offset past the block", [] {
         Bytes b = CamfBlock('P', "Sensor", CamfParams(28, {{"Gain", "1"}}), 28);
         b[16] = 0xF0, b[17] = 0xFF;
         return b;
       }()},
      {"element count past the block", [] {
         Bytes b = CamfBlock('P', "Sensor", CamfParams(28, {{"Gain", "1"}}), 28);
         // The count becomes 0x7FFFFFFF, so a loop trusting it would run far past the single real
         // entry.
         b[28] = 0xFF, b[29] = 0xFF, b[30] = 0xFF, b[31] = 0x7F;
         b[36] = 0x10, b[37] = 0x10;  // the first name offset now points outside
         return b;
       }()},
      {"block length past the data", [] {
         Bytes b = CamfBlock('P', "Sensor", CamfParams(28, {{"Gain", "1"}}), 28);
         // The stated length is 0xFFFFFFFF while the data ends at 40, inside the only entry and
         // before the texts at 44.
         b[8] = 0xFF, b[9] = 0xFF, b[10] = 0xFF, b[11] = 0xFF;
         b.resize(40);
         return b;
       }()},
      {"matrix larger than its block", CamfBlock('M', "Matrix3", CamfMatrix(28, 3, {0x10000, 0x10000}, {7, 8}), 28)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const VekZBuffer<uint8_t> camf = mntest::ToBuffer(c.camf);
    EXPECT_EQ(nullptr, VekZTiffExifSigma::GetCamfileParam(camf, "Sensor", "Gain"));
    VekZListTemplate<uint32_t> values;
    EXPECT_EQ(0, VekZTiffExifSigma::GetCamfileMatrix(camf, "Matrix3", &values, nullptr));
    // The matrix case states 0x10000 by 0x10000 elements, a product of 2^32 that wraps to 0 in 32
    // bits, yet only two words are present; no more than those may come back.
    EXPECT_LE(values.GetNum(), 2);
    X3fFile withIt;
    withIt.camf = c.camf;
    VekZTiffExifSigma read;
    EXPECT_EQ(0, ReadInto(&read, withIt.Build()));
    // Nothing is compared here: the dump walks the same broken blocks through its own code, and
    // the point is that it returns.
    read.Dump([](const char*, void*) {}, nullptr);
  }
}

namespace {
// exiftool -v2's raw property values (the texts as stored, before its conversions):
// "  | | N)  Label = value" followed by "Tag 'NAME'".
std::map<std::string, std::string> SigmaExiftoolProperties(const std::string& path) {
  // The value comes one line before the name, so each line is kept as the previous one until the
  // next is seen. "2)  ISO = 100" followed by a line with "- Tag 'ISO'" gives the pair ISO and
  // 100. If the command fails the map is empty, which the caller's count check turns into a
  // failure.
  std::string out;
  std::map<std::string, std::string> values;
  if (!mntest::RunCommand("exiftool -v2 '" + path + "'", &out)) return values;
  std::istringstream lines(out);
  std::string line, previous;
  while (std::getline(lines, line)) {
    const size_t tag = line.find("- Tag '");
    const size_t eq = previous.find(" = ");
    if (tag != std::string::npos && eq != std::string::npos && previous.find(") ") != std::string::npos) {
      const size_t end = line.find('\'', tag + 7);
      values[line.substr(tag + 7, end - tag - 7)] = previous.substr(eq + 3);
    }
    previous = line;
  }
  // Only the first " = " splits a line, so a value containing the same characters stays whole.
  return values;
}
}  // namespace

TEST(SigmaRealFile, Sd10AgainstExiftool) {
  TAVRIN_REQUIRE_TOOLS("exiftool");
  const std::string path = mntest::RawFile("x3f-sigma-sd10-stripped.x3f");
  const Bytes bytes = tavrintest::ReadFileBytes(path);
  if (bytes.empty()) TAVRIN_SKIP_OR_FAIL("missing " + path);
  EXPECT_EQ(0, VekZTiffExifSigma::PreCheckX3F(mntest::ToBuffer(Bytes(bytes.begin(), bytes.begin() + 232))));
  VekZTiffExifSigma e;
  ASSERT_EQ(0, ReadInto(&e, bytes));
  EXPECT_EQ(2268, e.GetValidRawWidth());
  EXPECT_EQ(1512, e.GetValidRawHeight());
  EXPECT_EQ(90, e.GetFOVb()->m_Rotation);
  EXPECT_EQ(1, e.m_ModelCode);

  const std::map<std::string, std::string> tool = mntest::ExiftoolValues(path);
  double red = 0, blue = 0;
  e.GetWhiteBalance(&red, &blue);
  const float r = std::stof(tool.at("SigmaRaw/RedAdjust")), g = std::stof(tool.at("SigmaRaw/GreenAdjust")),
              b = std::stof(tool.at("SigmaRaw/BlueAdjust"));
  // The division is done in float and widened afterwards. The comparison is exact, so dividing in
  // double here could differ in the last digits from a reader that divides in float.
  EXPECT_EQ(double(r / g), red);
  EXPECT_EQ(double(b / g), blue);

  const std::map<std::string, std::string> properties = SigmaExiftoolProperties(path);
  ASSERT_EQ(26u, properties.size());
  ASSERT_EQ(26, e.GetPropertyList().GetNum());
  for (int32_t i = 0; i < e.GetPropertyList().GetNum(); ++i) {
    const auto* pair = e.GetPropertyList().GetValue(i);
    SCOPED_TRACE(static_cast<const char*>(pair->name));
    // Stops before at() would throw on an unknown name. With 26 entries on both sides, the loop
    // then compares every value the reader holds.
    ASSERT_EQ(1u, properties.count(static_cast<const char*>(pair->name)));
    const std::string theirs = properties.at(static_cast<const char*>(pair->name));
    EXPECT_EQ(theirs, std::string(static_cast<const char*>(pair->value)));
  }
  EXPECT_EQ("SIGMA SD10", SigmaModel(e));
  EXPECT_EQ("SIGMA", SigmaMake(e));
}

TEST(SigmaRealFile, Dp2HeaderIsRefusedByThePreCheck) {
  const std::string path = mntest::RawFile("x3f-sigma-dp2-stripped.x3f");
  const Bytes bytes = tavrintest::ReadFileBytes(path);
  if (bytes.empty()) TAVRIN_SKIP_OR_FAIL("missing " + path);
  // Pins the version bytes first, so that the -3 below is tied to a version 3 header, which the
  // synthetic pre-check test refuses with the same code.
  ASSERT_EQ(0x03, bytes[4]);
  ASSERT_EQ(0x00, bytes[5]);
  EXPECT_EQ(-3, VekZTiffExifSigma::PreCheckX3F(mntest::ToBuffer(Bytes(bytes.begin(), bytes.begin() + 232))));
}

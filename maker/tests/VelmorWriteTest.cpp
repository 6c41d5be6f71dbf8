// Writing developed images of the maker's files: the formats, refused formats, and the Exif
// block and maker note of a JPEG as independent tools read them.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "MakerLibraryTest.h"
#include "MakerTestRecords.h"

#include "CPhotoBrowser.h"
#include "CfaDngForTests.h"
#include "VekEDevelopISManager.h"
#include "VekEImageOutput.h"
#include "VekEVelmorParamHook.h"
#include "VekYPathSpec.h"
#include "VekBRawReadParam.h"
#include "UiResources.h"
#include "VekE.h"
#include "VekEISInputBayerVRW.h"
#include "VekEImageServerTccb.h"
#include "VekZTiffExifDNG.h"
#include "VekEVelmor.h"
#include "VekEVelmorImageInfo.h"
#include "VekEVelmorLib.h"
#include "VekXWorkFolder.h"
#include "VekZFile.h"
#include "VekZStorage.h"
#include "VekZTccb.h"
#include "VekZTiffExifVelmor.h"
#include "tOSXFileSpec.h"
#include "TestSkip.h"

namespace fs = std::filesystem;

namespace {

// Runs a command through the shell and returns what it wrote to standard output; standard error is
// captured only where the command redirects it. The status is the raw value from pclose, so 0
// means a normal exit with code 0, and for a pipeline it is the status of the last command. If the
// pipe can't be opened, the status is -1 and the text is empty.
std::string WriteTestRun(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return out;
  }
  char buffer[4096];
  // The count from fread is passed on to append, so NUL bytes in binary output, such as the pixels
  // djpeg prints, are kept and do not cut the text short.
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  *status = pclose(pipe);
  return out;
}

// Fixture for the write tests. MakeImage supplies a small known picture with a given record, and
// the tests place their files in m_Root, where outside tools then read them.
class VelmorWrite : public MakerLibraryTest {
 protected:
  VelmorWrite() : MakerLibraryTest("tavrin-maker-write") {}

  // A 64 x 48 gradient server carrying the record.
  std::unique_ptr<VekEImageServerTccb> MakeImage(const VekEVelmorImageInfo& info) {
    // A null result ends the helper with a null server, which is why the tests assert on the image
    // before they use it.
    VekZTccb* tccb = VekE::CreateTccb(4, nullptr, 0);
    if (tccb == nullptr) return nullptr;
    for (int32_t y = 0; y < 48; ++y)
      for (int32_t x = 0; x < 64; ++x) {
        // The factors keep each channel within a byte for this size: the last pixel (63, 47) gets
        // 63 * 4 = 252 and 47 * 5 = 235. A wider or taller picture would wrap around in the cast.
        const unsigned char bgra[4] = {static_cast<unsigned char>(x * 4), static_cast<unsigned char>(y * 5), 128, 255};
        tccb->SetPixel(x, y, bgra);
      }
    auto server = std::make_unique<VekEImageServerTccb>();
    // The rectangle must match the loop bounds above. Other tests count on 64 x 48 as well, for
    // the derived thumbnail sizes and for the image size stored in the record.
    const _VEKZRECT rect{0, 0, 64, 48};
    const _VEKZPIXEL64 mn{0, 0, 0, 0}, mx{255, 255, 255, 255};
    const VekEImageTypeDefine::_PIXEL_FORMAT format = VekEImageTypeDefine::PF_32;
    server->SetTccb(tccb, &rect, &mn, &mx, &format, nullptr);
    // The local pointer is given up once the server has been handed the pixels, so tccb must not
    // be touched after this line.
    VekEImageServer::DisposeTccbLocked(tccb);
    server->SetImageInfo(&info);
    return server;
  }

};

// Writes one image in ten format numbers, six accepted and four refused, and then has outside
// tools look at some of the results. The numbers are cast to the enumeration so that values it may
// not name, such as -1, can be tried as well.
TEST_F(VelmorWrite, FormatsAndRefusals) {
  VekEVelmorImageInfo info;
  std::unique_ptr<VekEImageServerTccb> image = MakeImage(info);
  ASSERT_NE(nullptr, image);
  const struct {
    int32_t format;
    const char* name;
    int16_t status;
  } cases[] = {{0, "a.tif", 0}, {1, "b.tif", 0}, {3, "c.jpg", 0},  {4, "d.tif", 0},   {5, "e.tif", 0},
               {7, "f.jpg", 0}, {2, "g.tif", -1}, {6, "h.tif", -1}, {11, "i.tif", -1}, {-1, "j.tif", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = m_Root + "/" + c.name;
    tOSXFileSpec spec;
    // The spec first stands for the folder, and the file name is set on it afterwards. The later
    // tests build their targets in the same order.
    spec.InitializeWithUTF8String(m_Root.c_str());
    spec.SetFileNameUTF8String(c.name);
    // EXPECT rather than ASSERT, so one wrong status does not keep the remaining formats from
    // being tried.
    EXPECT_EQ(c.status, VekEVelmor::Write(&spec, image.get(), static_cast<VekEVelmor::_WRITE_FORMAT>(c.format),
                                          VekEImageOutputJpeg::QT_VALUE, 90, nullptr, 545,
                                          VekEVelmorImageInfo::IQ_JPEG_FINE, VekEVelmorImageInfo::IR_FULL));
    // This checks both directions: an accepted format must leave a file, and a refused one must
    // not leave even an empty file behind.
    EXPECT_EQ(c.status == 0, fs::exists(path));
  }
  if (tavrintest::HasTool("djpeg")) {
    for (const char* jpeg : {"c.jpg", "f.jpg"}) {
      int status = 0;
      // Only the first two bytes are needed: P6 opens a binary colour PPM, while a grey JPEG would
      // give P5. The status here belongs to head and says nothing about djpeg, so the text is what
      // gets checked.
      const std::string out = WriteTestRun("djpeg -pnm '" + m_Root + "/" + jpeg + "' | head -c 2", &status);
      EXPECT_EQ("P6", out) << jpeg;
    }
  }
  if (tavrintest::HasTool("exiv2")) {
    // The camera-style JPEG is co-sited.
    int status = 0;
    const std::string out = WriteTestRun("exiv2 -Pkv -K Exif.Image.YCbCrPositioning '" + m_Root + "/c.jpg' 2>/dev/null", &status);
    EXPECT_NE(std::string::npos, out.find("YCbCrPositioning")) << out;
    // The space before the digit ties the match to the start of a printed column, so a 2 inside a
    // longer word or number does not count.
    EXPECT_NE(std::string::npos, out.find(" 2")) << out;
  }
  if (tavrintest::HasTool("tiffinfo")) {
    const struct {
      const char* file;
      // The two files come from formats 0 and 1 in the table above, which differ here in the depth
      // of their samples.
      const char* bits;
    } tiffs[] = {{"a.tif", "Bits/Sample: 8"}, {"b.tif", "Bits/Sample: 16"}};
    for (const auto& t : tiffs) {
      int status = 0;
      const std::string out = WriteTestRun("tiffinfo '" + m_Root + "/" + t.file + "' 2>&1", &status);
      EXPECT_NE(std::string::npos, out.find(t.bits)) << out;
    }
  }  // Every file was written and checked by us; a missing judge ends the case as skipped (failed
  // under CI).
  TAVRIN_REQUIRE_TOOLS("djpeg", "exiv2", "tiffinfo");
}

// Follows develop settings from the record to the written JPEG. The Exif block of a generated raw
// file is attached to a developed record, the image is written, and exiv2 then reads back both the
// standard Exif tags and the raw bytes of the maker note.
TEST_F(VelmorWrite, DevelopSettingsInTheJpegExif) {
  // The tools are asked for before anything is made, because every check after the write depends
  // on exiv2.
  TAVRIN_REQUIRE_TOOLS("exiv2", "cjpeg");
  // The maker note of a generated raw file.
  const std::string vrw = m_Root + "/shot.VRW";
  int status = 0;
  // The -S switch keeps Python from loading its site module, so the script runs without whatever
  // packages the machine has installed.
  WriteTestRun("/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py' --out '" + vrw +
                   "' >/dev/null 2>&1",
               &status);
  ASSERT_EQ(0, status);
  VekZTiffExifVelmor block;
  {
    // The storage lives only in this scope. The block is declared outside it and is used after the
    // file has been closed.
    tOSXFileSpec spec(vrw.c_str());
    std::unique_ptr<VekZStorageFile> storage(VekZStorageTools::CreateStorageFile(&spec));
    ASSERT_NE(nullptr, storage);
    ASSERT_EQ(0, storage->Open(VekZFile::OPEN_PERM_READ));
    ASSERT_EQ(0, block.Read(storage.get()));
    storage->Close();
  }
  // This guards the last check of the test. The final line expects tag 9 to be absent from the
  // written note, which would prove nothing if the source block had never carried it.
  int16_t first = 0, second = 0;
  ASSERT_EQ(0, block.GetImageResolution(&first, &second)) << "the generator's maker note carries tag 9";

  VekEVelmorImageInfo info = MakerDevelopedRecord();
  info.SetTiffExif(&block);
  std::unique_ptr<VekEImageServerTccb> image = MakeImage(info);
  ASSERT_NE(nullptr, image);
  const std::string jpeg = m_Root + "/developed.jpg";
  tOSXFileSpec out;
  out.InitializeWithUTF8String(m_Root.c_str());
  out.SetFileNameUTF8String("developed.jpg");
  ASSERT_EQ(0, VekEVelmor::Write(&out, image.get(), VekEVelmor::WF_JPEG, VekEImageOutputJpeg::QT_VALUE, 100, nullptr,
                                 545, VekEVelmorImageInfo::IQ_TIFF, VekEVelmorImageInfo::IR_FULL));

  // With -Pkv each line holds a key, padding and the value, which is the layout the loop below
  // takes apart.
  const std::string tags = WriteTestRun("exiv2 -Pkv '" + jpeg + "' 2>/dev/null", &status);
  std::map<std::string, std::string> values;
  std::istringstream lines(tags);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string key, value;
    fields >> key;
    // std::ws drops the padding between the columns, and getline then takes the rest of the line,
    // so a value with spaces inside stays whole. If a key comes twice, the later value replaces
    // the earlier one.
    std::getline(fields >> std::ws, value);
    values[key] = value;
  }
  // A key that exiv2 did not print becomes an empty string through operator[], so a missing tag
  // shows up as a failed comparison.
  EXPECT_EQ("2", values["Exif.Photo.Saturation"]);
  EXPECT_EQ("1", values["Exif.Photo.Contrast"]);
  EXPECT_EQ("2", values["Exif.Photo.Sharpness"]);
  EXPECT_EQ("1", values["Exif.Photo.WhiteBalance"]);

  // The maker note's bytes, walked by a reader of its layout: "RXQ", NUL, the byte order, then
  // the IFD; one "tag value" line per SHORT entry.
  const std::string walker =
      "import sys,struct\n"
      "b=bytes(int(v) for v in sys.stdin.read().split())\n"
      "assert b[:4]==b'RXQ\\0'\n"
      "e='>' if b[4:6]==b'MM' else '<'\n"
      "n=struct.unpack(e+'H',b[6:8])[0]\n"
      "for i in range(n):\n"
      "  t,ty,c=struct.unpack(e+'HHI',b[8+12*i:16+12*i])\n"
      "  if ty==3 and c>=1: print(t,struct.unpack(e+'H',b[16+12*i:18+12*i])[0])\n"
      "  else: print(t,'-')\n";
  // The walker goes into a file because its standard input carries the note's bytes. It takes the
  // entry count from bytes 6 and 7 and then steps 12 bytes per entry from byte 8: entry 1 has its
  // tag, type and count at 20 to 27 and its value at 28. Entries that are not SHORT print a dash,
  // so each line still has two fields. The braces below close the stream before Python opens the
  // script.
  const std::string script = m_Root + "/walk.py";
  { std::ofstream(script) << walker; }
  // exiv2 prints five columns before the value, so awk starts at field 6 and hands on only the
  // byte numbers. Python comes last in the pipeline, so its exit code is the one reported.
  const std::string note = WriteTestRun("exiv2 -pv -K Exif.Photo.MakerNote '" + jpeg +
                                            "' 2>/dev/null | awk '{for(i=6;i<=NF;i++) print $i}' | /usr/bin/python3 '" +
                                            script + "'",
                                        &status);
  // A failed assert in the walker, as happens when the note is empty or does not start with the
  // right letters, gives a non-zero status and stops the test here.
  ASSERT_EQ(0, status) << note;
  std::map<int, std::string> noteTags;
  std::istringstream entries(note);
  // Reads pairs until no further number is found. The value is kept as text, since it may be the
  // walker's dash.
  for (int tag; entries >> tag;) entries >> noteTags[tag];
  // The values are compared as text. 46690 relies on the walker unpacking with the unsigned H;
  // read as a signed 16-bit number it would come out as -18846.
  const std::pair<int, const char*> expected[] = {{31, "2"}, {32, "3"},     {33, "6"},  {103, "9"},
                                                  {64, "65"}, {80, "46690"}, {25, "17"}};
  for (const auto& [tag, value] : expected) {
    EXPECT_EQ(value, noteTags[tag]) << "maker-note tag " << tag;
  }
  // count is used because operator[] would insert the tag it is asked about. Together with the
  // check on the source block, this shows that tag 9 is dropped on the way to the JPEG.
  EXPECT_EQ(0u, noteTags.count(9));
}

// A generated file of the maker in the test's folder.
std::string VelmorWriteFixture(const std::string& root, const std::string& name, const std::string& arguments) {
  const std::string path = root + "/" + name;
  int status = 0;
  // The arguments go to the shell without quotes so that a string such as "--dng private" is split
  // into separate words.
  WriteTestRun("/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py' --out '" + path +
                   "' " + arguments + " >/dev/null 2>&1",
               &status);
  // An empty path is the sign of failure, so callers assert on it before they open the file.
  return status == 0 ? path : "";
}

// Starts from the Exif block of a DNG. The JPEG must carry the maker's name, while the record in
// memory must still hold a block of the DNG type after the write.
TEST_F(VelmorWrite, DNGBlockIsWrittenAsTheMakersAndKept) {
  TAVRIN_REQUIRE_TOOLS("cjpeg");
  const std::string dng = VelmorWriteFixture(m_Root, "camera.dng", "--dng private");
  ASSERT_FALSE(dng.empty());
  VekZTiffExifDNG block;
  {
    tOSXFileSpec spec(dng.c_str());
    std::unique_ptr<VekZStorageFile> storage(VekZStorageTools::CreateStorageFile(&spec));
    ASSERT_EQ(0, storage->Open(VekZFile::OPEN_PERM_READ));
    ASSERT_EQ(0, block.Read(storage.get()));
  }
  VekEVelmorImageInfo info;
  info.SetTiffExif(&block);
  std::unique_ptr<VekEImageServerTccb> image = MakeImage(info);
  ASSERT_NE(nullptr, image);
  tOSXFileSpec out;
  out.InitializeWithUTF8String(m_Root.c_str());
  out.SetFileNameUTF8String("from-dng.jpg");
  ASSERT_EQ(0, VekEVelmor::Write(&out, image.get(), VekEVelmor::WF_JPEG, VekEImageOutputJpeg::QT_VALUE, 90, nullptr, 545,
                                 VekEVelmorImageInfo::IQ_JPEG_FINE, VekEVelmorImageInfo::IR_FULL));
  // The block is fetched again from the image after Write, because the point is that writing did
  // not swap the record's own block for one of another type.
  const VekZTiffExif* kept = image->GetImageInfoPtr()->GetConstTiffExif();
  ASSERT_NE(nullptr, kept);
  EXPECT_EQ(VekZTiffExif::OBJTYPE_DNG, kept->GetObjectType());
  if (tavrintest::HasTool("exiftool")) {
    int status = 0;
    // The -s3 switch prints bare values without tag names, so a match can only come from the
    // contents of one of the two tags.
    const std::string make = WriteTestRun("exiftool -s3 -MakerNoteVersion -Make '" + m_Root + "/from-dng.jpg'", &status);
    EXPECT_NE(std::string::npos, make.find("VELMOR")) << make;
  }  TAVRIN_REQUIRE_TOOLS("exiftool");
}

// Calls the modifier directly, first with inputs that do not lead to a preview and then with real
// raw files, one with a preview and one without.
TEST_F(VelmorWrite, ModifierParksTheRawFilesJpegAsScreennail) {
  VekEVelmorImageInfo info;
  std::unique_ptr<VekEImageServerTccb> plain = MakeImage(info);
  ASSERT_NE(nullptr, plain);
  // The modifier is only given the address of this variable. The table uses it to set a non-null
  // context apart from a null one.
  int context = 0;
  VekZObjContainer<VekEImageServer> empty;
  // release() makes the unique_ptr let go, so that the container is the only owner of the server.
  VekZObjContainer<VekEImageServer> other(plain.release());
  const struct {
    const char* name;
    int32_t phase;
    void* context;
    VekZObjContainer<VekEImageServer>* input;
    int16_t status;
  } cases[] = {
      {"no input", 0, &context, nullptr, -1},     {"no context", 0, nullptr, &other, -1},
      {"phase 1", 1, &context, &other, 0},        {"phase 2", 2, &context, &other, -1},
      {"not the raw input", 0, &context, &other, -1}, {"empty holder", 0, &context, &empty, -1},
  };
  // Phase 1 answers 0 for the same input that phase 0 refuses, and phase 2 answers -1. In phase 0
  // a null input, a null context, a server that is not the raw input and an empty holder each give
  // -1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.status, VekEVelmor::WriteDevelopedImageISModifier(c.phase, c.context, c.input));
  }

  // The tools are required only at this point, so the refusals above are checked on machines
  // without cjpeg too.
  TAVRIN_REQUIRE_TOOLS("cjpeg");
  for (const char* preview : {"normal", "none"}) {
    SCOPED_TRACE(preview);
    const std::string vrw = VelmorWriteFixture(m_Root, std::string(preview) + ".VRW", std::string("--preview ") + preview);
    ASSERT_FALSE(vrw.empty());
    auto* raw = new VekEISInputBayerVRW();
    // The holder takes over the raw server. The plain pointer is kept beside it for calls to the
    // server's own methods and must not outlive the holder.
    VekZObjContainer<VekEImageServer> holder(raw);
    tOSXFileSpec spec(vrw.c_str());
    std::unique_ptr<VekZStorageFile> storage(VekZStorageTools::CreateStorageFile(&spec));
    ASSERT_EQ(0, storage->Open(VekZFile::OPEN_PERM_READ));
    ASSERT_EQ(0, raw->Open(storage.get(), VekEImageTypeDefine::PF_CHOOSE));
    const bool withPreview = std::string(preview) == "normal";
    // Without a preview the modifier has nothing to store, so it reports -1 and the record's
    // screennail flag stays 0. With one it reports 0 and the flag is 1.
    EXPECT_EQ(withPreview ? 0 : -1, VekEVelmor::WriteDevelopedImageISModifier(0, &context, &holder));
    // The downcast itself checks nothing. The object type is compared two lines down, before the
    // screennail getters are used.
    auto* record = static_cast<VekEVelmorImageInfo*>(raw->GetImageInfoPtr());
    ASSERT_NE(nullptr, record);
    ASSERT_EQ(VekEVelmorImageInfo::kObjectType, record->GetObjectType());
    EXPECT_EQ(withPreview ? 1 : 0, record->GetScreennailForDNG());
    if (withPreview) {
      // The length is asserted before the bytes are indexed. FF D8 is the marker that opens every
      // JPEG stream, so these checks show that the stored bytes begin as a JPEG does.
      ASSERT_GT(record->GetScreennailBytes().GetCount(), 4);
      EXPECT_EQ(0xFF, record->GetScreennailBytes()[0]);
      EXPECT_EQ(0xD8, record->GetScreennailBytes()[1]);
    }
  }
}

// Checks the size and orientation that MakeUpThumbnail chooses for a landscape picture of 64 x 48.
TEST_F(VelmorWrite, ThumbnailShapes) {
  VekEVelmorImageInfo info;
  std::unique_ptr<VekEImageServerTccb> image = MakeImage(info);  // 64 x 48
  ASSERT_NE(nullptr, image);
  // A side of 0 is worked out from the other by the picture's shape: width 32 gives 32 * 48 / 64 =
  // 24, and height 12 gives 12 * 64 / 48 = 16. An orientation of -1 leaves the choice to the
  // function, which answers 6 for the square box and 1 for the landscape box. The unknown value 77
  // falls back to 1.
  const struct {
    const char* name;
    int32_t width, height, orientationIn, orientationOut;
    int32_t outWidth, outHeight;
  } cases[] = {
      {"box", 32, 32, 1, 1, 32, 32},
      {"height derived", 32, 0, 1, 1, 32, 24},
      {"width derived", 0, 12, 1, 1, 16, 12},
      {"square box, automatic", 32, 32, -1, 6, 32, 32},
      {"landscape box, automatic", 40, 30, -1, 1, 40, 30},
      {"invalid orientation", 40, 30, 77, 1, 40, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The orientation is both input and output, so each case starts with a fresh variable.
    auto o = static_cast<VekZTiffExifTypeDefine::_ORIENTATION>(c.orientationIn);
    _VEKZRECT placed{};
    VekZTccb* thumb = MakeUpThumbnail(*image, nullptr, c.width, c.height, &placed, &o);
    ASSERT_NE(nullptr, thumb);
    EXPECT_EQ(c.orientationOut, static_cast<int32_t>(o));
    const VekZRect valid(thumb->GetValidRect());
    EXPECT_EQ(c.outWidth, valid.Width());
    EXPECT_EQ(c.outHeight, valid.Height());
    // The placed rectangle starts out zeroed, so a positive width shows that the function filled
    // it in.
    EXPECT_GT(placed.right, placed.left);
    // The caller owns each thumbnail and has to dispose of it.
    VekEImageServer::DisposeTccbLocked(thumb);
  }
  // With both sides 0 there is nothing to derive a size from, and the result is null. The same
  // call passes null for both output pointers.
  EXPECT_EQ(nullptr, MakeUpThumbnail(*image, nullptr, 0, 0, nullptr, nullptr));
}

// Copies a full set of develop settings into an image's record and reads each one back. The values
// differ in sign and size so that a mixed-up pair, such as the two white balance adjustments 2 and
// -3, would be noticed.
TEST_F(VelmorWrite, DevelopSettingsIntoTheRecord) {
  VekEVelmorDevelopParameter settings;
  settings.Saturation(2);
  settings.SetContrast(VekEVelmorDevelopParameter::CONTRAST_DEFAULT, -1);
  settings.SetSharpness(3);
  settings.SetWhiteBalanceColorTemp(6500, 1.5, -2.0);
  settings.SetModePrmNo(3);
  settings.SetWBAdjustment(2, -3);
  // The mode decides what happens to the value already in the record. NONE resets 0.7 to 0.0,
  // APPLY replaces it with 1.5, and the unknown mode 7 leaves 0.7 alone. The starting value
  // differs from both other results, so the three outcomes can't be confused.
  const struct {
    VekEVelmorDevelopParameter::_EXPOSURE_BIAS mode;
    double ev, before, after;
  } exposures[] = {{VekEVelmorDevelopParameter::EXPOSURE_BIAS_NONE, 1.5, 0.7, 0.0},
                   {VekEVelmorDevelopParameter::EXPOSURE_BIAS_APPLY, 1.5, 0.7, 1.5},
                   {static_cast<VekEVelmorDevelopParameter::_EXPOSURE_BIAS>(7), 1.5, 0.7, 0.7}};
  for (const auto& e : exposures) {
    SCOPED_TRACE(e.mode);
    settings.SetExposureBias(e.mode, e.ev);
    // Each case gets a new record and image, so nothing stored by the previous mode can carry
    // over.
    VekEVelmorImageInfo info;
    info.SetDevelopExposureBiasEV(e.before);
    std::unique_ptr<VekEImageServerTccb> image = MakeImage(info);
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(0, VekEVelmor::SetImageInfo(image.get(), &settings));
    // The record is read from the image rather than from the local info, since SetImageInfo works
    // on the image.
    auto* record = static_cast<VekEVelmorImageInfo*>(image->GetImageInfoPtr());
    EXPECT_EQ(1, record->IsDevelopedFromVRW());
    EXPECT_EQ(2, record->GetDevelopSaturation());
    EXPECT_EQ(-1, record->GetDevelopContrast());
    EXPECT_EQ(3, record->GetDevelopSharpness());
    EXPECT_EQ(VekEVelmorDevelopParameter::WB_COLORTEMP, record->GetDevelopWhiteBalance());
    EXPECT_DOUBLE_EQ(6500, record->GetDevelopWBColorTemp());
    EXPECT_DOUBLE_EQ(1.5, record->GetDevelopWBCTShift());
    EXPECT_DOUBLE_EQ(-2.0, record->GetDevelopWBCCShift());
    EXPECT_DOUBLE_EQ(e.after, record->GetDevelopExposureBiasEV());
    EXPECT_EQ(3, record->GetDevelopModePrmNo());
    // The settings hold no size, so 64 x 48 can only have come from the image.
    EXPECT_EQ(VekZSize(64, 48), record->GetImageSize());
    EXPECT_EQ(2, record->GetWBRAdjustment());
    EXPECT_EQ(-3, record->GetWBBAdjustment());
  }

  // A record that is not the maker's is left alone.
  VekEImageInfo plainInfo;
  std::unique_ptr<VekEImageServerTccb> plain = MakeImage(VekEVelmorImageInfo());
  plain->SetImageInfo(&plainInfo);
  // A record of another type is no error: the call returns 0 and the type check below shows that
  // the record was not replaced by the maker's.
  EXPECT_EQ(0, VekEVelmor::SetImageInfo(plain.get(), &settings));
  EXPECT_NE(VekEVelmorImageInfo::kObjectType, plain->GetImageInfoPtr()->GetObjectType());
  // A null image returns 0 as well, so the status alone does not tell a caller whether any
  // settings were stored.
  EXPECT_EQ(0, VekEVelmor::SetImageInfo(nullptr, &settings));
}

// Both a path that does not exist and a null spec must end in a null image.
TEST_F(VelmorWrite, ReadingAMissingFileGivesNoImage) {
  VekEVelmorDevelopParameter settings;
  tOSXFileSpec missing((m_Root + "/none.VRW").c_str());
  EXPECT_EQ(nullptr, VekEVelmor::ReadVRW(&missing, &settings, 0, 0, VekEImageTypeDefine::PF_32, 0, 0, nullptr, 0,
                                         nullptr, 0));
  EXPECT_EQ(nullptr, VekEVelmor::ReadVRW(nullptr, &settings, 0, 0, VekEImageTypeDefine::PF_32, 0, 0, nullptr, 0,
                                         nullptr, 0));
}

// A round trip: the image is written as a JPEG and read back through CPhotoBrowser, and its size
// must survive.
TEST_F(VelmorWrite, WrittenJpegReadBackThroughTheBrowser) {
  VekEVelmorImageInfo info;
  std::unique_ptr<VekEImageServerTccb> image = MakeImage(info);
  ASSERT_NE(nullptr, image);
  tOSXFileSpec out;
  out.InitializeWithUTF8String(m_Root.c_str());
  out.SetFileNameUTF8String("plain.jpg");
  ASSERT_EQ(0, VekEVelmor::Write(&out, image.get(), VekEVelmor::WF_JPEG, VekEImageOutputJpeg::QT_VALUE, 95, nullptr, 545,
                                 VekEVelmorImageInfo::IQ_JPEG_FINE, VekEVelmorImageInfo::IR_FULL));
  // The spec is built anew from the full path and then turned into an FSSpec, which is the form
  // the browser's Read takes.
  tOSXFileSpec written((m_Root + "/plain.jpg").c_str());
  FSSpec spec{};
  ASSERT_TRUE(written.GetFSSpec(&spec));
  VekBRawReadParam param;
  // Read hands back a plain pointer, and the unique_ptr takes charge of deleting it.
  std::unique_ptr<VekEImageServerTccb> back(
      CPhotoBrowser::Read(&spec, &param, 0, 0, VekEImageTypeDefine::PF_32, 1, 0, nullptr, 0));
  ASSERT_NE(nullptr, back);
  const VekZRect valid(back->GetImageValidRect());
  EXPECT_EQ(64, valid.Width());
  EXPECT_EQ(48, valid.Height());
  const VekEImageInfo* record = back->GetImageInfoPtr();
  ASSERT_NE(nullptr, record);
  // The reader may attach a record of another type. The cast, and with it the size check, is made
  // only when the type says it is the maker's.
  if (record->GetObjectType() == VekEVelmorImageInfo::kObjectType) {
    EXPECT_EQ(VekZSize(64, 48), static_cast<const VekEVelmorImageInfo*>(record)->GetImageSize());
  }
  EXPECT_EQ(nullptr, CPhotoBrowser::Read(nullptr, &param, 0, 0, VekEImageTypeDefine::PF_32, 1, 0, nullptr, 0));
}

}  // namespace

namespace {

// The file's bytes with its time stamps ("YYYY:MM:DD HH:MM:SS") turned to zeros.
std::vector<uint8_t> WriteTestBytesWithoutTimes(const std::string& path) {
  // A file that can't be opened gives an empty vector. Two missing files would therefore compare
  // equal, so the callers assert a minimum size on the expected bytes.
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Writing the bound as i + 19 <= size avoids an unsigned underflow for files shorter than 19
  // bytes. Only the five separators are tested, at offsets 4, 7, 10, 13 and 16, not the digits. A
  // match is filled with the character '0' and keeps its length, so everything after it stays at
  // the same offset.
  for (size_t i = 0; i + 19 <= f.size(); ++i)
    if (f[i + 4] == ':' && f[i + 7] == ':' && f[i + 10] == ' ' && f[i + 13] == ':' && f[i + 16] == ':')
      std::fill(f.begin() + static_cast<std::ptrdiff_t>(i), f.begin() + static_cast<std::ptrdiff_t>(i + 19),
                uint8_t{'0'});
  return f;
}

}  // namespace

// A DNG of no camera the library knows, developed (BV16 and the back end) to a 16-bit TIFF from
// the develop chain as its lines come (WriteSource over the chain's end, the writer's streamed
// rows) is the file the rendered develop gives (Write over the facade's rendering), but for the
// time stamps: sizes odd and even, smaller and larger than the thumbnail; the streamed route's
// switch off gives it too. libtiff's tiffinfo reads the streamed file's two images.
TEST_F(VelmorWrite, DevelopChainWrittenAsItsLinesComeIsTheRenderedTiff) {
  TAVRIN_REQUIRE_TOOLS("tiffinfo");
  const struct {
    int32_t w, h;
  } sizes[] = {{64, 48}, {97, 53}, {331, 250}};
  for (const auto& size : sizes) {
    const std::string tag = std::to_string(size.w) + "x" + std::to_string(size.h);
    SCOPED_TRACE(tag);
    // The samples form a repeatable pattern: a ramp across, a step of 37 per row and a scatter of
    // 0 to 310, wrapped to 0 to 4095. For 64 x 48 the pixel (1, 1) gets 4000 / 64 = 62, plus 37,
    // plus 112648 % 311 = 66, which makes 165. Fine detail like this would expose a row or column
    // that the streamed route shifts.
    std::vector<uint16_t> samples(static_cast<size_t>(size.w) * size.h);
    for (int32_t y = 0; y < size.h; ++y)
      for (int32_t x = 0; x < size.w; ++x)
        samples[static_cast<size_t>(y) * size.w + x] =
            static_cast<uint16_t>((x * 4000 / size.w + y * 37 + ((x * 7919 + y * 104729) % 311)) % 4096);
    const std::string dng = m_Root + "/" + tag + ".dng";
    {
      const std::vector<uint8_t> bytes = SyntheticBayerDng(samples, size.w, size.h);
      std::ofstream(dng, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    }
    VekYPathSpecA path;
    ASSERT_EQ(0, path.Set(dng.c_str()));
    VekBRawReadParam param;
    // One param object serves both routes, so the rendered file and the chain's files are
    // developed from the same settings.
    VekEVelmorHoldToLinkedStages(&param);
    auto target = [&](const std::string& name) {
      tOSXFileSpec spec;
      spec.InitializeWithUTF8String(m_Root.c_str());
      spec.SetFileNameUTF8String(name.c_str());
      return spec;
    };
    // The former develop: the facade renders the chain's end, the writer writes the rendering.
    const std::string rendered = tag + ".rendered.tif";
    {
      // The image and its manager live only in this scope, so the rendered develop is released
      // before the chain is built.
      VekZObjContainer<VekEImageServer> image;
      VekZObjContainer<VekEDevelopISManager> manager;
      ASSERT_EQ(0, VekE::Read(&image, &path, &param, VekEImageTypeDefine::SIK_NONE, 1, VekEImageTypeDefine::PF_64, 1,
                              nullptr, nullptr, VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT, 0, 1, -1, &manager,
                              nullptr));
      // The contents are checked here because the write below casts the pointer and passes it
      // straight on.
      ASSERT_NE(nullptr, image.PeekContents());
      const tOSXFileSpec spec = target(rendered);
      ASSERT_EQ(0, VekEVelmor::Write(&spec, static_cast<VekEImageServerTccb*>(image.PeekContents()),
                                     VekEVelmor::WF_TIFF16, VekEImageOutputJpeg::QT_VALUE, 90, nullptr, 545,
                                     VekEVelmorImageInfo::IQ_TIFF, VekEVelmorImageInfo::IR_FULL));
    }
    // Both positions of the switch are compared with the same rendered file, so the two must also
    // agree with each other.
    for (const bool streamed : {true, false}) {
      // exchange sets the switch and returns its former value in one step. The switch is static,
      // so a changed value would carry over into later tests.
      const bool was = VekEImageOutputStorage::s_bStreamRows.exchange(streamed);
      const std::string name = tag + (streamed ? ".streamed.tif" : ".off.tif");
      VekZObjContainer<VekEImageServer> chain;
      VekZObjContainer<VekEDevelopISManager> manager;
      // This takes the same path, param, pixel format and orientation as the Read above; any
      // difference would alter the bytes. It yields the end of the chain, and WriteSource is what
      // writes from it.
      ASSERT_EQ(0, VekE::CreateReadSource(&chain, &path, &param, VekEImageTypeDefine::SIK_NONE, 1,
                                          VekEImageTypeDefine::PF_64, VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT, 0, 1,
                                          -1, &manager, nullptr));
      const tOSXFileSpec spec = target(name);
      // Starts as true so that the check further down also proves that WriteSource set it.
      bool failed = true;
      // An EXPECT, so that a failed write still reaches the line that restores the switch.
      EXPECT_EQ(0, VekEVelmor::WriteSource(&spec, chain.PeekContents(), VekEVelmor::WF_TIFF16,
                                           VekEImageOutputJpeg::QT_VALUE, 90, nullptr, 545, VekEVelmorImageInfo::IQ_TIFF,
                                           VekEVelmorImageInfo::IR_FULL, nullptr, &failed));
      // Restored before the comparisons, since the ASSERT below can leave the test early.
      VekEImageOutputStorage::s_bStreamRows.store(was);
      EXPECT_FALSE(failed);
      const std::vector<uint8_t> expected = WriteTestBytesWithoutTimes(m_Root + "/" + rendered);
      // Three samples of two bytes make six bytes per pixel, so 64 x 48 must exceed 18432 bytes.
      // This rules out an empty or truncated rendering matching an equally broken file.
      ASSERT_GT(expected.size(), static_cast<size_t>(size.w) * size.h * 6);
      // The vectors are compared inside EXPECT_TRUE so that a failure prints the file's name and
      // not a dump of its bytes.
      EXPECT_TRUE(expected == WriteTestBytesWithoutTimes(m_Root + "/" + name)) << name;
    }
    int status = -1;
    const std::string info = WriteTestRun("tiffinfo '" + m_Root + "/" + tag + ".streamed.tif' 2>&1", &status);
    EXPECT_EQ(0, status) << info;
    EXPECT_NE(std::string::npos,
              info.find("Image Width: " + std::to_string(size.w) + " Image Length: " + std::to_string(size.h)))
        << info;
    EXPECT_NE(std::string::npos, info.find("Bits/Sample: 16")) << info;
    // tiffinfo numbers directories from 0, so directory 1 is the second image in the file.
    EXPECT_NE(std::string::npos, info.find("=== TIFF directory 1 ===")) << info;
  }
}

// The same develop to the maker's JPEG (Exif 4:2:2 with its thumbnail) from the develop chain as
// its lines come is the rendered develop's file but for the time stamps, and so is the streamed
// route's switch off; djpeg reads the streamed file.
TEST_F(VelmorWrite, DevelopChainWrittenAsItsLinesComeIsTheRenderedJpeg) {
  TAVRIN_REQUIRE_TOOLS("djpeg");
  const struct {
    int32_t w, h;
  } sizes[] = {{64, 48}, {97, 53}, {331, 250}};
  for (const auto& size : sizes) {
    const std::string tag = std::to_string(size.w) + "x" + std::to_string(size.h);
    SCOPED_TRACE(tag);
    std::vector<uint16_t> samples(static_cast<size_t>(size.w) * size.h);
    for (int32_t y = 0; y < size.h; ++y)
      for (int32_t x = 0; x < size.w; ++x)
        samples[static_cast<size_t>(y) * size.w + x] =
            static_cast<uint16_t>((x * 4000 / size.w + y * 37 + ((x * 7919 + y * 104729) % 311)) % 4096);
    const std::string dng = m_Root + "/" + tag + ".dng";
    {
      const std::vector<uint8_t> bytes = SyntheticBayerDng(samples, size.w, size.h);
      std::ofstream(dng, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    }
    VekYPathSpecA path;
    ASSERT_EQ(0, path.Set(dng.c_str()));
    VekBRawReadParam param;
    VekEVelmorHoldToLinkedStages(&param);
    auto target = [&](const std::string& name) {
      tOSXFileSpec spec;
      spec.InitializeWithUTF8String(m_Root.c_str());
      spec.SetFileNameUTF8String(name.c_str());
      return spec;
    };
    const std::string rendered = tag + ".rendered.jpg";
    {
      VekZObjContainer<VekEImageServer> image;
      VekZObjContainer<VekEDevelopISManager> manager;
      // PF_32 is asked for here and again for the chain below, where the TIFF test uses PF_64 for
      // both. The two routes have to agree on it for the bytes to match.
      ASSERT_EQ(0, VekE::Read(&image, &path, &param, VekEImageTypeDefine::SIK_NONE, 1, VekEImageTypeDefine::PF_32, 1,
                              nullptr, nullptr, VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT, 0, 1, -1, &manager,
                              nullptr));
      ASSERT_NE(nullptr, image.PeekContents());
      const tOSXFileSpec spec = target(rendered);
      ASSERT_EQ(0, VekEVelmor::Write(&spec, static_cast<VekEImageServerTccb*>(image.PeekContents()),
                                     VekEVelmor::WF_JPEG, VekEImageOutputJpeg::QT_VALUE, 90, nullptr, 545,
                                     VekEVelmorImageInfo::IQ_TIFF, VekEVelmorImageInfo::IR_FULL));
    }
    const std::vector<uint8_t> expected = WriteTestBytesWithoutTimes(m_Root + "/" + rendered);
    // The size of a compressed file can't be worked out from its dimensions, so a modest floor is
    // enough to keep empty files from matching.
    ASSERT_GT(expected.size(), 1000u);
    for (const bool streamed : {true, false}) {
      // Set and put back as in the TIFF test: the old value is kept here and stored again right
      // after the write.
      const bool was = VekEImageOutputStorage::s_bStreamRows.exchange(streamed);
      const std::string name = tag + (streamed ? ".streamed.jpg" : ".off.jpg");
      VekZObjContainer<VekEImageServer> chain;
      VekZObjContainer<VekEDevelopISManager> manager;
      ASSERT_EQ(0, VekE::CreateReadSource(&chain, &path, &param, VekEImageTypeDefine::SIK_NONE, 1,
                                          VekEImageTypeDefine::PF_32, VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT, 0, 1,
                                          -1, &manager, nullptr));
      const tOSXFileSpec spec = target(name);
      bool failed = true;
      EXPECT_EQ(0, VekEVelmor::WriteSource(&spec, chain.PeekContents(), VekEVelmor::WF_JPEG,
                                           VekEImageOutputJpeg::QT_VALUE, 90, nullptr, 545, VekEVelmorImageInfo::IQ_TIFF,
                                           VekEVelmorImageInfo::IR_FULL, nullptr, &failed));
      VekEImageOutputStorage::s_bStreamRows.store(was);
      EXPECT_FALSE(failed);
      EXPECT_TRUE(expected == WriteTestBytesWithoutTimes(m_Root + "/" + name)) << name;
    }
    int status = -1;
    // Twenty bytes are enough for the header, as "P6", a line break and "331 250" take ten. Errors
    // of djpeg are merged into the output, so its message would come first and fail the check
    // below. The status is that of head.
    const std::string decoded =
        WriteTestRun("djpeg -ppm '" + m_Root + "/" + tag + ".streamed.jpg' 2>&1 | head -c 20", &status);
    EXPECT_EQ(0, status) << decoded;
    // A position of 0 means that the output starts with this header, which confirms a colour image
    // and both dimensions at once.
    EXPECT_EQ(0u, decoded.find("P6\n" + std::to_string(size.w) + " " + std::to_string(size.h))) << decoded;
  }
}

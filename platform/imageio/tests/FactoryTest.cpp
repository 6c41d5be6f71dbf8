/*
 * Checks which class the importer and exporter factories create, by comparing the dynamic type of
 * the object with the expected one. Sample images come from the exporters, from a GIF spelled out
 * in bytes and, where the tool is installed, from convert; they are then offered as a file or as
 * memory. Importers that are expected to work are also run, since creating one does not prove that
 * it can read the stream. The GIF switch is a static that outlives a test, so a guard object
 * changes it and puts it back.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "ImageIOTestSupport.h"
#include "VekMBmp.h"
#include "VekMGif.h"
#include "VekMJpeg.h"
#include "VekMPict.h"
#include "VekMQTCodec.h"
#include "VekMTiff.h"
#include "TestSkip.h"
#include "TestFiles.h"

namespace {

// Restores the GIF switch whatever the test does.
struct GifSwitch {
  // saved is initialised before the body runs, so it holds the old value. The destructor puts it
  // back on continue and on the early return of a failed ASSERT too.
  explicit GifSwitch(bool on) : saved(VekMImporter::s_enableGif) { VekMImporter::s_enableGif = on; }
  ~GifSwitch() { VekMImporter::s_enableGif = saved; }
  bool saved;
};

std::string FactoryWrite(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = ImageIOFolder("factory") + "/" + name;
  ImageIOWriteFile(path, bytes);
  return path;
}

std::vector<uint8_t> FactoryExport(EImageType type) {
  MemoryCanvas c;
  // Fill works on the size that the canvas already has, so Initialize comes first.
  c.Initialize(6, 4);
  c.Fill(3);
  LDataStream out;
  std::unique_ptr<VekMExporter> e(VekMExporter::CreateExporter(c, out, type, 80));
  if (!e) return {};
  e->Execute();
  return out.GetBytesVector();
}

TEST(ImporterFactory, ByDetectedTypeStreamKindAndGifSwitch) {
  const std::vector<uint8_t> bmp = FactoryExport(kImageType_Bmp), jpeg = FactoryExport(kImageType_Jpeg),
                             pict = FactoryExport(kImageType_Pict);
  const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
                                    ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0, ';'};
  std::vector<uint8_t> tiff;
  // Without convert the vector stays empty, and the file row below then expects no importer for an
  // empty file.
  if (tavrintest::HasTool("convert")) {
    ImageIORunCommand("convert -size 6x4 xc:blue -depth 8 -compress none TIFF:" + ImageIOFolder("factory") + "/a.tif");
    tiff = tavrintest::ReadFileBytes(ImageIOFolder("factory") + "/a.tif");
  }
  struct {
    const char* name;
    const std::vector<uint8_t>* bytes;
    bool fileStream;
    bool gifOn;
    const std::type_info* expected;  // null: no importer
  } rows[] = {
      {"bmp in memory", &bmp, false, false, &typeid(VekMImporter_Bmp)},
      {"jpeg in memory", &jpeg, false, false, &typeid(VekMImporter_Jpeg)},
      {"pict file", &pict, true, false, &typeid(VekMImporter_Pict)},
      // A picture in memory has no signature: the graphics importers' codec is chosen, and
      // it needs a file.
      {"pict in memory", &pict, false, false, &typeid(VekMImporter_QTCodec)},
      {"gif while off", &gif, false, false, nullptr},
      {"gif while on", &gif, false, true, &typeid(VekMImporter_Gif)},
      {"tiff file", &tiff, true, false, tiff.empty() ? nullptr : &typeid(VekMImporter_Tiff_v34)},
      {"tiff in memory", &tiff, false, false, nullptr},
  };
  for (const auto& row : rows) {
    GifSwitch gifSwitch(row.gifOn);
    MemoryCanvas c;
    // Declared before the importer and so destroyed after it, as the importer is made on a
    // reference to this stream.
    std::unique_ptr<LStream> s;
    if (row.fileStream) {
      s = std::make_unique<LFileStream>(FactoryWrite(std::string(row.name) + ".bin", *row.bytes).c_str(), fsRdPerm);
    } else {
      s = std::make_unique<LDataStream>(row.bytes->data(), int32_t(row.bytes->size()));
    }
    std::unique_ptr<VekMImporter> importer(VekMImporter::CreateImporter(*s, c, kImageType_Unknown));
    if (!row.expected) {
      EXPECT_EQ(importer, nullptr) << row.name;
      continue;
    }
    ASSERT_NE(importer, nullptr) << row.name;
    // typeid on a reference to a polymorphic class gives the class of the object itself, not the
    // declared one.
    const VekMImporter& made = *importer;
    EXPECT_EQ(typeid(made), *row.expected) << row.name;
    if (*row.expected == typeid(VekMImporter_QTCodec)) {
      // Creating the codec importer succeeds for a memory stream; the refusal comes only from
      // Execute.
      EXPECT_EQ(ImageIOCodeOf([&] { importer->Execute(); }), kPPErrNilP) << row.name;
      continue;
    }
    importer->Execute();
    EXPECT_GT(c.GetWidth(), 0u) << row.name;
  }
  // A missing judge marks the case skipped (failed under CI) once our own checks ran.
  TAVRIN_REQUIRE_TOOLS("convert");
}

TEST(ImporterFactory, OtherTypesGetTheCodecAndFailuresGiveNull) {
  LDataStream s = ImageIOStream({0, 1, 2, 3});
  MemoryCanvas c;
  for (int32_t t : {4, 5, 7, 8, -7}) {
    std::unique_ptr<VekMImporter> importer(VekMImporter::CreateImporter(s, c, EImageType(t)));
    ASSERT_NE(importer, nullptr) << t;
    const VekMImporter& made = *importer;
    EXPECT_EQ(typeid(made), typeid(VekMImporter_QTCodec)) << t;
  }
  // A TIFF type on a file that is none: the importer cannot open it.
  LFileStream file(FactoryWrite("not.tif", {'x', 'y'}).c_str(), fsRdPerm);
  EXPECT_EQ(std::unique_ptr<VekMImporter>(VekMImporter::CreateImporter(file, c, kImageType_Tiff)), nullptr);
  // The count is static, so zero shows that the failed open gave its reference back.
  EXPECT_EQ(VekMImporter_Tiff_v34::GetLibraryReferenceCount(), 0);
}

TEST(ExporterFactory, ByType) {
  MemoryCanvas c;
  c.Initialize(2, 2);
  LDataStream out;
  std::unique_ptr<VekMExporter> pict(VekMExporter::CreateExporter(c, out, kImageType_Pict, 0));
  ASSERT_NE(pict, nullptr);
  VekMExporter& pictExporter = *pict;
  EXPECT_EQ(typeid(pictExporter), typeid(VekMExporter_Pict));
  std::unique_ptr<VekMExporter> bmp(VekMExporter::CreateExporter(c, out, kImageType_Bmp, 0));
  ASSERT_NE(bmp, nullptr);
  VekMExporter& bmpExporter = *bmp;
  EXPECT_EQ(typeid(bmpExporter), typeid(VekMExporter_Bmp));
  std::unique_ptr<VekMExporter> jpeg(VekMExporter::CreateExporter(c, out, kImageType_Jpeg, 50));
  ASSERT_NE(jpeg, nullptr);
  VekMExporter& jpegExporter = *jpeg;
  EXPECT_EQ(typeid(jpegExporter), typeid(VekMExporter_Jpeg));
  std::unique_ptr<VekMExporter> tiff(VekMExporter::CreateExporter(c, out, kImageType_Tiff, 0));
  ASSERT_NE(tiff, nullptr);
  // The other exporters are not executed, so the stream is still empty here, and it has to stay
  // so: the TIFF exporter is created but writes nothing.
  tiff->Execute();
  EXPECT_TRUE(out.GetBytesVector().empty());
  // There is no fallback on the export side: types 4, 5 and 7 get a codec importer above but no
  // exporter.
  for (int32_t t : {4, 5, 6, 7, -1}) {
    EXPECT_EQ(std::unique_ptr<VekMExporter>(VekMExporter::CreateExporter(c, out, EImageType(t), 0)), nullptr) << t;
  }
}

}  // namespace

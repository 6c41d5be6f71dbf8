// The library's own maker note: its header table, the offset it states, the version and
// develop-parameter tags, written and read back in both byte orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "MakerNoteTestSupport.h"
#include "VekZTiffExifVEK.h"

using mntest::Bytes;

namespace {

Bytes VekHeader(const char* mark, uint16_t magic, uint32_t offset, size_t size) {
  Bytes b(std::max<size_t>(size, 24), 0);
  std::memcpy(b.data(), "VEKMAKERNOTE000", 16);
  const bool big = mark[0] == 'M';
  b[16] = uint8_t(mark[0]);
  b[17] = uint8_t(mark[1]);
  VekZTiffExifBasicFunctions::Cnv_INT16UToShort(b.data() + 18, magic, big);
  VekZTiffExifBasicFunctions::Cnv_INT32UToLong(b.data() + 20, offset, big);
  b.resize(size);
  return b;
}

// A file whose Exif IFD holds the own maker note, written in either byte order.
Bytes WrittenOwnFile(bool big, VekZTiffExifVEK* e) {
  VekZTiffExifIFD ifd0, exif;
  VekZTiffExifTag t;
  t.SetASCII(305, "VEK");
  ifd0.InsertTag(t, -2);
  e->InsertIFD(ifd0, -1);
  t.SetSHORT(34855, 200);
  exif.InsertTag(t, -2);
  e->InsertExifIFD(exif, -1);
  e->SetIndeanBig(big ? 1 : 0);
  EXPECT_EQ(0, e->SetMakerNoteVersion(102));
  const Bytes bvd = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(0, e->SetDevelopedParamBVD(bvd.data(), int32_t(bvd.size())));
  VekZBuffer<uint8_t> out;
  EXPECT_EQ(0, e->Write(&out));
  return Bytes(out.GetPtr(), out.GetPtr() + out.GetCount());
}

int16_t ReadOwn(VekZTiffExifVEK* e, const Bytes& file) {
  VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
  return e->Read(&storage);
}

}  // namespace

TEST(VEKMakerNote, HeaderTable) {
  struct Row {
    Bytes bytes;
    int32_t start;
    uint8_t big;
  } rows[] = {
      {VekHeader("II", 0x1234, 8, 24), 24, 0},
      {VekHeader("MM", 0x1234, 8, 40), 24, 1},
      {VekHeader("II", 0x1234, 8, 23), -1, 0},  // 23 bytes
      {VekHeader("IM", 0x1234, 8, 40), -1, 0},
      {VekHeader("MM", 0x3412, 8, 40), -1, 0},  // 0x3412 read big-endian
      {VekHeader("II", 0x1234, 12, 40), 28, 0},
      // Offsets that point elsewhere: into the small header, past the maker note, far away.
      {VekHeader("II", 0x1234, 0, 40), -1, 0},
      {VekHeader("II", 0x1234, 4, 40), -1, 0},
      {VekHeader("II", 0x1234, 25, 40), -1, 0},
      {VekHeader("MM", 0x1234, 0xFFFFFFF0u, 40), -1, 0},
  };
  {
    // "II" followed by 0x34 0x12 passes.
    Bytes b = VekHeader("II", 0x1234, 8, 24);
    EXPECT_EQ(0x34, b[18]);
  }
  for (const Row& r : rows) {
    uint8_t big = 9;
    EXPECT_EQ(r.start, VekZTiffExifVEK::JudgeMakerNoteHeaderStatic(r.bytes.data(), int32_t(r.bytes.size()), &big));
    if (r.start > 0) {
      EXPECT_EQ(r.big, big);
    }
    VekZTiffExifVEK e;
    EXPECT_EQ(r.start, e.JudgeMakerNoteHeader(r.bytes.data(), int32_t(r.bytes.size())));
    EXPECT_EQ(r.start > 0 ? r.start : 24, e.GetMakerNoteHeaderBytes());
  }
  Bytes wrong = VekHeader("II", 0x1234, 8, 24);
  wrong[15] = 'X';
  EXPECT_EQ(-1, VekZTiffExifVEK::JudgeMakerNoteHeaderStatic(wrong.data(), 24, nullptr));
  VekZTiffExifVEK e;
  EXPECT_EQ(300, e.GetObjectType());
  EXPECT_EQ(1000 + 16 + 5, e.GetMakerNoteDefineOrigin(1000, 5));
}

TEST(VEKMakerNote, VersionAndDevelopParameters) {
  VekZTiffExifVEK e;
  EXPECT_EQ(-1, e.GetMakerNoteVersion());
  struct Row {
    int32_t version;
    const char* stored;
    int32_t readBack;
  } rows[] = {{7, "0007", 7}, {12345, "1234", 1234}, {102, "0102", 102}};
  for (const Row& r : rows) {
    ASSERT_EQ(0, e.SetMakerNoteVersion(r.version));
    VekZTiffExifTag t;
    ASSERT_EQ(0, e.SearchMakerNoteTag(&t, 1));
    EXPECT_EQ(VekZTiffExifTypeDefine::FT_UNDEFINED, t.GetFieldType());
    ASSERT_EQ(4, t.GetValueBytes());
    EXPECT_EQ(0, std::memcmp(r.stored, t.GetValuePtr(), 4));
    EXPECT_EQ(r.readBack, e.GetMakerNoteVersion());
  }
  e.InsertOrReplaceMakerNoteTag(mntest::UndefTag(1, {'a', 'b', 'c', 'd'}), 0);
  EXPECT_EQ(-1, e.GetMakerNoteVersion());
  e.InsertOrReplaceMakerNoteTag(mntest::UndefTag(1, {'1', '2', '3'}), 0);
  EXPECT_EQ(-1, e.GetMakerNoteVersion());

  VekZBuffer<uint8_t> out;
  EXPECT_EQ(-1, e.GetDevelopedParamBVD(nullptr));
  EXPECT_EQ(-1, e.GetDevelopedParamBVD(&out));
  ASSERT_EQ(0, e.SetDevelopedParamBVD("\x01\x02\x03", 3));
  EXPECT_EQ(0, e.GetDevelopedParamBVD(nullptr));
  ASSERT_EQ(0, e.GetDevelopedParamBVD(&out));
  ASSERT_EQ(3, out.GetCount());
  EXPECT_EQ(3, out[2]);
}

TEST(VEKMakerNote, WrittenAndReadBackInBothByteOrders) {
  for (bool big : {true, false}) {
    VekZTiffExifVEK written;
    const Bytes file = WrittenOwnFile(big, &written);
    VekZTiffExifVEK e;
    ASSERT_EQ(0, ReadOwn(&e, file));
    EXPECT_EQ(102, e.GetMakerNoteVersion()) << big;
    VekZBuffer<uint8_t> bvd;
    ASSERT_EQ(0, e.GetDevelopedParamBVD(&bvd));
    ASSERT_EQ(11, bvd.GetCount());
    EXPECT_EQ(11, bvd[10]);
    EXPECT_EQ(big ? 1 : 0, e.IsMakerNoteIndeanBig());
    // The header on file: signature, mark, 0x1234 and the offset 8.
    VekZBuffer<uint8_t> note;
    ASSERT_EQ(0, e.GetExifMakerNote(&note, nullptr));
    const Bytes header = VekHeader(big ? "MM" : "II", 0x1234, 8, 24);
    EXPECT_EQ(0, std::memcmp(header.data(), note.GetPtr(), 24));
    std::unique_ptr<VekZTiffExif> copy(e.Dup());
    ASSERT_EQ(300, copy->GetObjectType());
    EXPECT_EQ(102, static_cast<VekZTiffExifVEK*>(copy.get())->GetMakerNoteVersion());
  }
}

TEST(VEKMakerNote, AWiderHeaderIsWrittenAsItIsRead) {
  // A maker note read with its IFD at offset 12 keeps a 28-byte header; written again, the
  // header states 12 and its spare bytes are zero, so the file reads back.
  for (bool big : {true, false}) {
    VekZTiffExifVEK source;
    WrittenOwnFile(big, &source);
    const Bytes header = VekHeader(big ? "MM" : "II", 0x1234, 12, 40);
    ASSERT_EQ(28, source.JudgeMakerNoteHeader(header.data(), int32_t(header.size())));
    EXPECT_EQ(28, source.GetMakerNoteHeaderBytes());
    VekZBuffer<uint8_t> out;
    ASSERT_EQ(0, source.Write(&out));
    const Bytes file(out.GetPtr(), out.GetPtr() + out.GetCount());
    VekZTiffExifVEK back;
    ASSERT_EQ(0, ReadOwn(&back, file));
    VekZBuffer<uint8_t> note;
    ASSERT_EQ(0, back.GetExifMakerNote(&note, nullptr));
    EXPECT_EQ(0, std::memcmp(header.data(), note.GetPtr(), 24));
    for (int i = 24; i < 28; ++i) EXPECT_EQ(0, note[i]) << i;
    EXPECT_EQ(28, back.GetMakerNoteHeaderBytes());
    EXPECT_EQ(102, back.GetMakerNoteVersion()) << big;
    VekZBuffer<uint8_t> bvd;
    EXPECT_EQ(0, back.GetDevelopedParamBVD(&bvd));
    EXPECT_EQ(11, bvd.GetCount());
  }
}

TEST(VEKMakerNote, DumpNamesItsTags) {
  VekZTiffExifVEK e;
  WrittenOwnFile(true, &e);
  std::string text;
  e.Dump([](const char* s, void* c) { *static_cast<std::string*>(c) += s; }, &text);
  EXPECT_NE(std::string::npos, text.find("DevelopedParameter(BVD)")) << text;
  EXPECT_NE(std::string::npos, text.find("Version"));
  static const VekZTiffExifTypeDefine::_TAG_STRING_TBL other[] = {{1, "other"}, {0, ""}};
  e.SetMakerNoteTagDumpStringTbl(other);
  EXPECT_EQ(other, e.GetMakerNoteTagDumpStringTbl());
  e.SetMakerNoteTagDumpStringTbl(nullptr);
  EXPECT_EQ(VekZTiffExifVEK::s_TagStringTbl, e.GetMakerNoteTagDumpStringTbl());
}

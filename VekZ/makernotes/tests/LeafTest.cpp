// Leaf's MOS container: the block walk in both byte orders, nested lists and their depth
// limit, the parameters, Model and Make completed, the XMP merge, the tile getters, the
// header test, the dump, and the real Leaf file read as a plain TIFF.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "MakerNoteTestSupport.h"
#include "TestFiles.h"
#include "TestSkip.h"
#include "VekZRegex.h"
#include "VekZRegexRE2.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExifLeaf.h"

using mntest::Bytes;
using mntest::LE;
using mntest::ReadInto;

namespace {

// One Leaf block in the given order; the signature's bytes given or those of the order.
Bytes LeafBlock(const std::string& name, const Bytes& data, bool big, const char* signature = nullptr) {
  // A block is a 52-byte header followed by its data: the signature at 0, four zero bytes, the
  // name from 8 to 47 and the data length at 48. A signature passed in replaces only the first
  // four bytes, and the length keeps the order given by big.
  LE b;
  b.big = big;
  b.PutText(0, signature ? signature : (big ? "PKTS" : "STKP"));
  b.Put32(4, 0);
  b.PutText(8, name.substr(0, 40));
  // Ends the name inside its 40-byte field, so at most 39 characters of a long name remain.
  b.Put8(47, 0);
  // The length counts the data without the header: 20 bytes of data make a block of 72.
  b.Put32(48, uint32_t(data.size()));
  Bytes out = b.b;
  out.resize(52, 0);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Adds the closing zero byte without which the parser ignores a value, so "13" takes 3 bytes.
Bytes LeafText(const std::string& text) {
  Bytes b(text.begin(), text.end());
  b.push_back(0);
  return b;
}

// Blocks follow one another without padding, so the next one starts right where the data of the
// last one ends.
Bytes LeafJoin(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::string LeafXmpPacket(const std::string& body) {
  return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
         "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n <rdf:Description rdf:about=''>\n" +
         body + "\n </rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end='w'?>";
}

// A MOS file: IFD0 with the raw size, one tile (or two), optional Make and Model, the block
// list (tag 34310 at 1024) and optional XMP (tag 700).
struct MosFile {
  bool big = false;
  Bytes blocks;
  std::string make;   // empty: none
  std::string model;  // empty: none
  std::string xmp;    // empty: none
  int tiles = 1;

  // A fixed place, so the tests can work out the stream offsets they expect. Everything but the
  // blocks and the XMP has to fit below it.
  size_t BlocksAt() const { return 1024; }
  // Lays the parts out at fixed offsets: the IFD at 8, Make at 400, Model at 460, the tile arrays
  // at 520 and 530. Make and Model thus have 60 bytes each, zero byte included, before they meet
  // the next part.
  Bytes Build() const {
    LE f;
    f.big = big;
    // The explicit length keeps the zero byte inside the mark; without it the string would end at
    // that byte.
    f.PutText(0, big ? std::string("MM\0*", 4) : std::string("II*\0", 4));
    f.Put32(4, 8);
    // Each entry is the tag, the type, the count, and the value or its offset.
    std::vector<std::array<uint32_t, 4>> entries = {{256, 4, 1, 64}, {257, 4, 1, 48}};
    if (!make.empty()) entries.push_back({271, 2, uint32_t(make.size() + 1), 400});
    if (!model.empty()) entries.push_back({272, 2, uint32_t(model.size() + 1), 460});
    if (!xmp.empty()) entries.push_back({700, 1, uint32_t(xmp.size()), uint32_t(BlocksAt() + blocks.size() + 16)});
    // A single LONG fits into the entry itself, so 600 is the tile offset. Two take 8 bytes and do
    // not fit, so 520 is the place of an array holding 600 and 700.
    entries.push_back({324, 4, uint32_t(tiles), tiles == 1 ? 600u : 520u});
    // Follows the same rule: 3072 is the size itself, 530 the place of two sizes of 1536, which
    // add up to the same 3072.
    entries.push_back({325, 4, uint32_t(tiles), tiles == 1 ? 3072u : 530u});
    entries.push_back({34310, 7, uint32_t(blocks.size()), uint32_t(BlocksAt())});
    f.PutIFD(8, entries);
    if (!make.empty()) f.PutText(400, make + '\0');
    if (!model.empty()) f.PutText(460, model + '\0');
    // Written for every file, but with a single tile no entry refers to these arrays.
    f.Put32(520, 600), f.Put32(524, 700), f.Put32(530, 1536), f.Put32(534, 1536);
    for (size_t i = 0; i < blocks.size(); ++i) f.Put8(BlocksAt() + i, blocks[i]);
    if (!xmp.empty()) f.PutText(BlocksAt() + blocks.size() + 16, xmp);
    // Puts a zero a little past the end, so the file does not stop right at the last byte of the
    // blocks or the XMP.
    f.Put8(f.b.size() + 3, 0);
    return f.b;
  }
};

std::string LeafModelOf(const VekZTiffExif& e) {
  VekZString s;
  return e.GetModel(&s, 0) == 0 ? std::string(static_cast<const char*>(s)) : "<none>";
}
std::string LeafMakeOf(const VekZTiffExif& e) {
  VekZString s;
  return e.GetMake(&s, 0) == 0 ? std::string(static_cast<const char*>(s)) : "<none>";
}

// The usual block list: parameters, a nested list, the preview and the ICC profile.
Bytes LeafUsualBlocks(bool big) {
  // The data of the ImgProf block is itself a list of blocks, which makes the walk go one level
  // down for the two rotation values.
  const Bytes nested = LeafJoin({LeafBlock("CaptProf_raw_data_rotation", LeafText("270"), big),
                                 LeafBlock("ImgProf_rotation_angle", LeafText("90"), big)});
  // The order matters: BlockWalkInBothByteOrders steps over exactly five blocks to reach the
  // preview and expects the ICC profile right behind it.
  return LeafJoin({LeafBlock("CaptProf_CCD_rect", LeafText("0\n0\n5000\n4000"), big),
                   LeafBlock("CaptProf_CCD_valid_rect", LeafText("2\n4\n4990\n3996"), big),
                   LeafBlock("ShootObj_back_type", LeafText("13"), big),
                   LeafBlock("CameraObj_camera_type", LeafText("Volare 2"), big),
                   LeafBlock("ImgProf", nested, big), LeafBlock("JPEG_preview_data", Bytes(20, 0xAB), big),
                   LeafBlock("icc_camera_profile", Bytes(12, 0x11), big),
                   LeafBlock("camera_profile", LeafText("x"), big)});
}

}  // namespace

// Reads the same content in both byte orders and expects the same values, then checks that a copy
// and an assignment carry them along.
TEST(Leaf, BlockWalkInBothByteOrders) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "MM" : "II");
    MosFile mos;
    mos.big = big;
    mos.blocks = LeafUsualBlocks(big);
    VekZTiffExifLeaf e;
    ASSERT_EQ(0, ReadInto(&e, mos.Build()));
    EXPECT_EQ(160, e.GetObjectType());
    EXPECT_EQ(13, e.GetCameraID());
    EXPECT_EQ(270, e.m_RawDataRotation);
    EXPECT_EQ(90, e.m_RotationAngle);
    // The raw rectangle comes from the size in IFD0, 64 by 48, and not from a block.
    const _VEKZRECT ccd = e.GetCCDRect(), valid = e.GetCCDValidRect(), raw = e.GetRawValidRect();
    EXPECT_EQ((std::array<int32_t, 4>{0, 0, 5000, 4000}), (std::array<int32_t, 4>{ccd.left, ccd.top, ccd.right, ccd.bottom}));
    EXPECT_EQ((std::array<int32_t, 4>{2, 4, 4990, 3996}),
              (std::array<int32_t, 4>{valid.left, valid.top, valid.right, valid.bottom}));
    EXPECT_EQ((std::array<int32_t, 4>{0, 0, 64, 48}), (std::array<int32_t, 4>{raw.left, raw.top, raw.right, raw.bottom}));
    EXPECT_STREQ("Volare 2", e.GetCameraType());
    // Stream offsets: the list's offset + the block's position + 52.
    const int32_t list = int32_t(mos.BlocksAt());
    // Finds the preview's position independently of the class, by adding header and data length of
    // the five blocks before it: 66 + 66 + 55 + 61 + 163 = 411.
    int32_t p = 0;
    for (int k = 0; k < 5; ++k) {
      uint8_t len[4];
      // The length stands at byte 48 of each block, in the byte order of the file.
      std::memcpy(len, mos.blocks.data() + p + 48, 4);
      const uint32_t n = big ? (uint32_t(len[0]) << 24 | len[1] << 16 | len[2] << 8 | len[3])
                             : (uint32_t(len[3]) << 24 | len[2] << 16 | len[1] << 8 | len[0]);
      p += 52 + int32_t(n);
    }
    // 1024 + 411 + 52 = 1487, where the preview's data starts and not its header.
    EXPECT_EQ(list + p + 52, e.GetJpegImageOffset());
    EXPECT_EQ(20, e.GetJpegImageSize());
    // Past the 20 bytes of the preview and one more header: 1487 + 20 + 52 = 1559.
    EXPECT_EQ(list + p + 52 + 20 + 52, e.GetICCProfileOffset());
    EXPECT_EQ(12, e.GetICCProfileSize());
    // The text "x" and its zero byte.
    EXPECT_EQ(2, e.GetCameraProfileSize());
    EXPECT_EQ(600, e.GetRawImageOffset());
    EXPECT_EQ(3072, e.GetRawImageByteCounts());
    // The file has no Model tag, so the name is put together from back type 13 and the camera
    // type, joined by a slash.
    EXPECT_EQ("Leaf Aptus 75/Volare 2", LeafModelOf(e));
    EXPECT_EQ("Leaf", LeafMakeOf(e));
    double red = 0, blue = 0;
    EXPECT_EQ(0, e.GetWhiteBalance(&red, &blue));
    // The list names no white balance, and the call still succeeds, with neutral factors.
    EXPECT_EQ(1.0, red);
    EXPECT_EQ(1.0, blue);

    // A copy and an assignment keep everything.
    VekZTiffExifLeaf copy(e), assigned;
    // The object exists already, so this runs the assignment operator and not the copy
    // constructor.
    assigned = e;
    for (const VekZTiffExifLeaf* c : {&copy, &assigned}) {
      EXPECT_EQ(13, c->GetCameraID());
      EXPECT_EQ(e.GetJpegImageOffset(), c->GetJpegImageOffset());
      EXPECT_STREQ("Volare 2", c->GetCameraType());
      EXPECT_EQ(270, c->m_RawDataRotation);
    }
  }
}

// Each row changes one thing in an otherwise plain little-endian file. Apart from the row for it,
// the files have one tile at 600, so that offset also shows that a bad block does not disturb the
// rest of the read.
TEST(Leaf, EdgeCases) {
  struct Case {
    const char* what;
    Bytes blocks;
    std::string model;  // of the file; empty: none
    std::string make;
    int tiles;
    // -1 when no block gave a usable back type; the types 0 and 18 count as unusable.
    int32_t cameraId;
    std::string expectModel;
    std::string expectMake;
    // The getter can name only one offset, so a file with two tiles gives -1.
    int32_t tileOffset;
    // Left empty, it means four zeros, the state of a rectangle that was never set. Exactly four
    // values are needed: the trailing newline makes five, and the whole rectangle is then dropped.
    std::array<int32_t, 4> ccd;
  } cases[] = {
      {"blocks opening P K T S in a little-endian file end the walk",
       LeafJoin({LeafBlock("ShootObj_back_type", LeafText("13"), false, "PKTS")}), "", "", 1, -1, "", "Leaf", 600, {}},
      {"id 0 is no back", LeafJoin({LeafBlock("ShootObj_back_type", LeafText("0"), false)}), "", "", 1, -1, "", "Leaf",
       600, {}},
      {"id 18 is no back", LeafJoin({LeafBlock("ShootObj_back_type", LeafText("18"), false)}), "", "", 1, -1, "",
       "Leaf", 600, {}},
      {"id 13 without a camera type", LeafJoin({LeafBlock("ShootObj_back_type", LeafText("13"), false)}), "", "", 1, 13,
       "Leaf Aptus 75", "Leaf", 600, {}},
      {"Make and Model of the file are kept", LeafJoin({LeafBlock("ShootObj_back_type", LeafText("13"), false)}),
       "Credo 40", "Leaf Imaging", 1, 13, "Credo 40", "Leaf Imaging", 600, {}},
      {"a trailing newline gives a fifth value: ignored",
       LeafJoin({LeafBlock("CaptProf_CCD_rect", LeafText("1\n2\n3\n4\n"), false)}), "", "", 1, -1, "", "Leaf", 600, {}},
      {"four values", LeafJoin({LeafBlock("CaptProf_CCD_rect", LeafText("1\n2\n3\n4"), false)}), "", "", 1, -1, "",
       "Leaf", 600, {1, 2, 3, 4}},
      {"a value without its zero byte is ignored",
       LeafJoin({LeafBlock("CaptProf_CCD_rect", Bytes{'1', '\n', '2', '\n', '3', '\n', '4'}, false)}), "", "", 1, -1, "",
       "Leaf", 600, {}},
      {"two tiles", Bytes{}, "", "", 2, -1, "", "Leaf", -1, {}},
      {"a block longer than the list ends the walk",
       [] {
         Bytes b = LeafJoin({LeafBlock("CaptProf_CCD_rect", LeafText("1\n2\n3\n4"), false)});
         // Byte 48 is the lowest byte of a little-endian length, so 8 becomes 255 while only 8
         // bytes follow the header.
         b[48] = 0xFF;  // the length now runs far past the list
         return b;
       }(),
       "", "", 1, -1, "", "Leaf", 600, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MosFile mos;
    mos.blocks = c.blocks;
    mos.model = c.model;
    mos.make = c.make;
    mos.tiles = c.tiles;
    VekZTiffExifLeaf e;
    ASSERT_EQ(0, ReadInto(&e, mos.Build()));
    EXPECT_EQ(c.cameraId, e.GetCameraID());
    EXPECT_EQ(c.expectModel, LeafModelOf(e));
    EXPECT_EQ(c.expectMake, LeafMakeOf(e));
    EXPECT_EQ(c.tileOffset, e.GetRawImageOffset());
    const _VEKZRECT r = e.GetCCDRect();
    EXPECT_EQ(c.ccd, (std::array<int32_t, 4>{r.left, r.top, r.right, r.bottom}));
  }
}

// The number of values is the number of newlines plus one, so "1\n2\n" gives three, the last one
// 0. Text that is not a number also counts, as 0. Without the closing zero byte the list stays
// empty.
TEST(Leaf, ValueLists) {
  struct Case {
    // Built with an explicit length, which decides whether the closing zero byte belongs to the
    // data: 8 for "1\n2\n3\n4" takes it in, 2 for "12" leaves it out.
    std::string data;
    int32_t count;
    std::vector<long> values;
  } cases[] = {
      {std::string("1\n2\n3\n4", 8), 4, {1, 2, 3, 4}},
      {std::string("1\n2\n", 5), 3, {1, 2, 0}},
      {std::string(" -7\n+8", 7), 2, {-7, 8}},
      {std::string("x", 2), 1, {0}},
      {std::string("12", 2), 0, {}},  // no zero byte at the end
      {std::string(), 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    VekZListTemplate<long> out;
    EXPECT_EQ(c.count, VekZTiffExifLeaf::Str2INT32SList(c.data.data(), int32_t(c.data.size()), &out));
    std::vector<long> got;
    for (int32_t i = 0; i < out.GetNum(); ++i) got.push_back(*out.GetValue(i));
    EXPECT_EQ(c.values, got);
  }
}

// Nesting is walked to 32 levels; deeper lists are left alone, so a hostile file cannot
// exhaust the stack.
TEST(Leaf, NestingStopsAtItsLimit) {
  // The parameter inside depth nested lists.
  auto nestedTo = [](int depth) {
    // The value is the depth itself, so a rotation of 32 proves that the innermost block was
    // reached.
    Bytes inner = LeafBlock("ImgProf_rotation_angle", LeafText(std::to_string(depth)), false);
    for (int level = 0; level < depth; ++level) inner = LeafBlock("level", inner, false);
    return inner;
  };
  // 32 and 33 stand on either side of the limit. Beyond it the rotation keeps its 0 and the read
  // still succeeds, even with 400 levels.
  for (const auto& [depth, expected] : std::vector<std::pair<int, int32_t>>{{32, 32}, {33, 0}, {400, 0}}) {
    SCOPED_TRACE(depth);
    MosFile mos;
    mos.blocks = nestedTo(depth);
    VekZTiffExifLeaf e;
    ASSERT_EQ(0, ReadInto(&e, mos.Build()));
    EXPECT_EQ(expected, e.m_RotationAngle);
    std::string dump;
    // The dump is run on the same deep lists, so it has to cope with them as the read does.
    e.Dump([](const char* t, void* c) { *static_cast<std::string*>(c) += t; }, &dump);
    EXPECT_NE(std::string::npos, dump.find("<<< MakerNote["));
  }
}

TEST(Leaf, XmpMerge) {
  if (!VekZRegexRE2::IsAvailable()) TAVRIN_SKIP_OR_FAIL("built without RE2 (Debian package libre2-dev)");
  // Must come before the read, which parses the XMP through this creator.
  VekZRegex::SetCreatorFunction(&VekZRegexRE2::Create);
  const std::string body =
      "<tiff:Model>Aptus 75 (xmp)</tiff:Model><exif:DateTimeOriginal>2007-05-04T10:20:30+02:00</exif:DateTimeOriginal>"
      "<exif:FNumber>56/10</exif:FNumber>";
  MosFile mos;
  // Neither blocks nor a Model tag are set, so the model expected below can come only from the
  // XMP.
  mos.xmp = LeafXmpPacket(body);
  mos.make = "Leaf";
  VekZTiffExifLeaf e;
  ASSERT_EQ(0, ReadInto(&e, mos.Build()));
  EXPECT_EQ("Aptus 75 (xmp)", LeafModelOf(e));
  VekZTiffExifTag tag;
  VekZString text;
  ASSERT_EQ(0, e.SearchExifTag(&tag, 0, 36867, nullptr));
  ASSERT_EQ(0, tag.GetASCII(&text));
  // The XMP date is rewritten in the Exif form: colons in the date, a space for the T, and the
  // zone dropped without shifting the hour.
  EXPECT_STREQ("2007:05:04 10:20:30", text);
  std::string dump;
  e.Dump([](const char* t, void* c) { *static_cast<std::string*>(c) += t; }, &dump);
  EXPECT_NE(std::string::npos, dump.find("<<< VekZTiffExifXMP >>>"));
  // Takes the process-wide creator away again, so later tests do not inherit it.
  VekZRegex::SetCreatorFunction(nullptr);
}

TEST(Leaf, HeaderAndDump) {
  VekZTiffExifLeaf e;
  // The header is "LEAF" and three zero bytes; 6 bytes are too few even though they match.
  EXPECT_EQ(-1, e.JudgeMakerNoteHeader("LEAF\0\0", 6));
  EXPECT_EQ(7, e.JudgeMakerNoteHeader("LEAF\0\0\0", 7));
  EXPECT_EQ(-1, e.JudgeMakerNoteHeader("LEAP\0\0\0", 7));
  uint8_t out[8] = {};
  EXPECT_EQ(0, e.MakeMakerNoteHeader(out));
  EXPECT_EQ(0, std::memcmp(out, "LEAF\0\0\0", 7));
  EXPECT_EQ(7, e.GetMakerNoteHeaderBytes());
  EXPECT_STREQ("Leaf Aptus 75", VekZTiffExifLeaf::GetModelName(13));
  // An identifier without a name gives an empty text, not a null pointer.
  EXPECT_STREQ("", VekZTiffExifLeaf::GetModelName(10));

  MosFile mos;
  mos.blocks = LeafUsualBlocks(false);
  ASSERT_EQ(0, ReadInto(&e, mos.Build()));
  std::string dump;
  e.Dump([](const char* t, void* c) { *static_cast<std::string*>(c) += t; }, &dump);
  // The number in brackets is the hexadecimal stream offset of the data: 1024 + 52 = 1076 = 0x434.
  // The length of 14 includes the closing zero byte, and the newlines between the values are shown
  // as commas.
  EXPECT_NE(std::string::npos, dump.find(" CaptProf_CCD_rect[00000434][14byte] = \"0,0,5000,4000\"\n")) << dump;
  // The ">" marks an entry from a nested list.
  EXPECT_NE(std::string::npos, dump.find(" > CaptProf_raw_data_rotation[0x")) << dump;
  EXPECT_NE(std::string::npos, dump.find(" JPEG_preview_data[")) << dump;

  VekZString text;
  // Zero bytes at the end are dropped, however many there are, and newlines become commas.
  EXPECT_TRUE(VekZTiffExifLeaf::MakeParamStr(&text, reinterpret_cast<const uint8_t*>("a\nb\0\0"), 5));
  EXPECT_STREQ("a,b", text);
  // Refused because text follows a zero byte.
  EXPECT_FALSE(VekZTiffExifLeaf::MakeParamStr(&text, reinterpret_cast<const uint8_t*>("ab\0x"), 4));
  // The literal is split because "\x01b" would be read as one hexadecimal escape. The data is
  // refused for its control character.
  EXPECT_FALSE(VekZTiffExifLeaf::MakeParamStr(&text, reinterpret_cast<const uint8_t*>("a\x01" "b\0"), 4));
  // Refused because it does not end with a zero byte.
  EXPECT_FALSE(VekZTiffExifLeaf::MakeParamStr(&text, reinterpret_cast<const uint8_t*>("abc"), 3));
}

TEST(LeafRealFile, CredoIsATiffWithoutBlocks) {
  const std::string path = mntest::RawFile("iiq-leaf-credo-40-stripped.iiq");
  const std::vector<uint8_t> bytes = tavrintest::ReadFileBytes(path);
  // An empty result is taken to mean that the file is missing.
  if (bytes.empty()) TAVRIN_SKIP_OR_FAIL("missing " + path);
  VekZTiffExifLeaf e;
  ASSERT_EQ(0, ReadInto(&e, bytes));
  // Make and Model are the file's own here, as there is no back type to complete them from.
  EXPECT_EQ("Leaf", LeafMakeOf(e));
  EXPECT_EQ("Credo 40", LeafModelOf(e));
  // Without blocks the identifier and the preview offset stay at -1, and the read still succeeds.
  EXPECT_EQ(-1, e.GetCameraID());
  EXPECT_EQ(-1, e.GetJpegImageOffset());
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VekYTextConvert.h"

namespace {

std::string Utf16Bytes(const HFSUniStr255& name) {
  return std::string(reinterpret_cast<const char*>(name.unicode), name.length * 2u);
}

TEST(TextConvert, Cp932RoundTrips) {
  struct Case {
    const char* utf8;
    const char* cp932;
  } cases[] = {
      {"abc", "abc"},
      {"\xE3\x81\x82", "\x82\xA0"},                 // あ
      {"\xE3\x82\xBD", "\x83\x5C"},                 // ソ: trail byte 0x5C
      {"\xE8\xA1\xA8\xE7\xA4\xBA", "\x95\x5C\x8E\xA6"},  // 表示
      {"\xEF\xBD\xB1", "\xB1"},                     // half-width ｱ
      {"\xE2\x91\xA0", "\x87\x40"},                 // ① (a CP932 extension)
      {"", ""},
  };
  tTextConvert convert;
  for (const Case& c : cases) {
    std::string sys;
    EXPECT_EQ(convert.UTF8StringToText(c.utf8, &sys), 0) << c.utf8;
    EXPECT_EQ(sys, c.cp932);
    std::string back;
    EXPECT_EQ(convert.TextToUTF8String(sys, &back), 0);
    EXPECT_EQ(back, c.utf8);
    // Through UTF-16 names.
    HFSUniStr255 name;
    EXPECT_EQ(convert.UTF8StringToHFSUniStr255(c.utf8, &name), 0);
    std::string utf8;
    EXPECT_EQ(convert.HFSUniStr255ToUTF8String(name, &utf8), 0);
    EXPECT_EQ(utf8, c.utf8);
    std::string fromName;
    EXPECT_EQ(convert.HFSUniStr255ToText(name, &fromName), 0);
    EXPECT_EQ(fromName, c.cp932);
    Str255 pascal;
    pascal[0] = static_cast<unsigned char>(std::strlen(c.cp932));
    std::memcpy(pascal + 1, c.cp932, pascal[0]);
    HFSUniStr255 fromPascal;
    EXPECT_EQ(convert.PascalTextToHFSUniStr255(pascal, &fromPascal), 0);
    EXPECT_EQ(Utf16Bytes(fromPascal), Utf16Bytes(name));
  }
}

TEST(TextConvert, Utf16Units) {
  tTextConvert convert;
  HFSUniStr255 name;
  // U+1F600 takes a surrogate pair.
  EXPECT_EQ(convert.UTF8StringToHFSUniStr255("a\xF0\x9F\x98\x80", &name), 0);
  ASSERT_EQ(name.length, 3);
  EXPECT_EQ(name.unicode[0], 0x0061);
  EXPECT_EQ(name.unicode[1], 0xD83D);
  EXPECT_EQ(name.unicode[2], 0xDE00);
  // A name longer than 255 units is cut, never in the middle of a pair.
  std::string longName(254, 'x');
  longName += "\xF0\x9F\x98\x80";
  EXPECT_EQ(convert.UTF8StringToHFSUniStr255(longName, &name), kTECOutputBufferFullStatus);
  EXPECT_EQ(name.length, 254);
  // Bytes that are not UTF-8 are reported, with a stand-in character.
  EXPECT_EQ(convert.UTF8StringToHFSUniStr255("a\xFF" "b", &name),
            tTextConvert::kTextMalformedInputErr);
  EXPECT_EQ(name.length, 3);
  EXPECT_EQ(name.unicode[1], 0xFFFD);
}

TEST(TextConvert, GrowingOutputAndPascalLimit) {
  tTextConvert convert;
  // 100 half-width katakana: 3 UTF-8 bytes each, 1 byte in CP932 and back again.
  std::string utf8;
  for (int i = 0; i < 100; ++i) utf8 += "\xEF\xBD\xB1";
  std::string sys;
  EXPECT_EQ(convert.UTF8StringToText(utf8, &sys), 0);
  EXPECT_EQ(sys.size(), 100u);
  std::string back = sys;
  EXPECT_EQ(convert.TextToUTF8String(&back), 0);
  EXPECT_EQ(back, utf8);

  unsigned char pascal[256];
  EXPECT_EQ(convert.UTF8StringToPascalText(std::string(300, 'q'), pascal), 0);
  EXPECT_EQ(pascal[0], 255);
  // 128 two-byte characters: 256 bytes; the cut keeps whole characters (254 bytes).
  std::string wide;
  for (int i = 0; i < 128; ++i) wide += "\xE3\x81\x82";
  EXPECT_EQ(convert.UTF8StringToPascalText(wide, pascal), 0);
  EXPECT_EQ(pascal[0], 254);
  std::string out;
  EXPECT_EQ(convert.PascalTextToUTF8String(pascal, &out), 0);
  EXPECT_EQ(out, wide.substr(0, 127 * 3));
  // No mapping in CP932: the result is empty and the failure reported.
  EXPECT_NE(convert.UTF8StringToPascalText("\xF0\x9F\x98\x80", pascal), 0);
  EXPECT_EQ(pascal[0], 0);
}

// Every conversion over good and malformed input, as "status:bytes" lines.
std::vector<std::string> EveryConversionOf(tTextConvert& convert) {
  const std::string inputs[] = {"abc", "\xE3\x81\x82\xE8\xA1\xA8", "\xE3\x81", "\x82", "\xFF\xFE\x80",
                                "\xF0\x9F\x98\x80", std::string(300, 'q'), ""};
  std::vector<std::string> out;
  // The status first, then the result it left (each step its own statement).
  auto put = [&out](OSStatus status, const std::string& bytes) { out.push_back(std::to_string(status) + ":" + bytes); };
  for (const std::string& in : inputs) {
    std::string r;
    OSStatus status = convert.UTF8StringToText(in, &r);
    put(status, r);
    status = convert.TextToUTF8String(in, &r);
    put(status, r);
    HFSUniStr255 name{};
    status = convert.UTF8StringToHFSUniStr255(in, &name);
    put(status, Utf16Bytes(name));
    status = convert.HFSUniStr255ToUTF8String(name, &r);
    put(status, r);
    status = convert.HFSUniStr255ToText(name, &r);
    put(status, r);
    Str255 pascal;
    pascal[0] = static_cast<unsigned char>(std::min<size_t>(in.size(), 255));
    std::memcpy(pascal + 1, in.data(), pascal[0]);
    HFSUniStr255 fromPascal{};
    status = convert.PascalTextToHFSUniStr255(pascal, &fromPascal);
    put(status, Utf16Bytes(fromPascal));
    status = convert.PascalTextToUTF8String(pascal, &r);
    put(status, r);
    unsigned char back[256] = {};
    status = convert.UTF8StringToPascalText(in, back);
    put(status, std::string(reinterpret_cast<const char*>(back), back[0] + 1u));
  }
  return out;
}

// A finished converter leaves its descriptors to the next one of its thread: such a converter,
// and several alive at once (more than are kept), answer as one made in a thread of its own.
TEST(TextConvert, KeptConvertersAnswerAsFreshOnes) {
  std::vector<std::string> fresh;
  std::thread([&fresh] {
    tTextConvert convert;
    fresh = EveryConversionOf(convert);
  }).join();
  ASSERT_FALSE(fresh.empty());
  for (int round = 0; round < 3; ++round) {
    {
      tTextConvert convert;
      EXPECT_EQ(EveryConversionOf(convert), fresh) << round;
    }
    std::vector<std::unique_ptr<tTextConvert>> alive;
    for (int i = 0; i < 7; ++i) alive.push_back(std::make_unique<tTextConvert>());
    for (auto& convert : alive) EXPECT_EQ(EveryConversionOf(*convert), fresh) << round;
    // Made again in place over a kept set.
    EXPECT_EQ(alive[3]->Initialize(), 0);
    EXPECT_EQ(EveryConversionOf(*alive[3]), fresh) << round;
  }
  // Ended in another thread than the one it was made in.
  auto moved = std::make_unique<tTextConvert>();
  std::thread([&moved, &fresh] {
    EXPECT_EQ(EveryConversionOf(*moved), fresh);
    moved.reset();
    tTextConvert again;
    EXPECT_EQ(EveryConversionOf(again), fresh);
  }).join();
}

TEST(Kanji, ByteAndCharacterCounts) {
  const char text[] = "\x82\xA0\x41";
  EXPECT_EQ(VekMKanji::ByteToChar(text, 0), 0);
  EXPECT_EQ(VekMKanji::ByteToChar(text, 1), 0);
  EXPECT_EQ(VekMKanji::ByteToChar(text, 2), 1);
  EXPECT_EQ(VekMKanji::ByteToChar(text, 3), 2);
  EXPECT_EQ(VekMKanji::CharToByte(text, 2), 3);
  EXPECT_EQ(VekMKanji::CharToByte("\x82", 1), 1);        // lead byte before the terminator
  EXPECT_EQ(VekMKanji::CharToByte("\x82\x20", 2), 2);    // no second byte: two characters
  EXPECT_EQ(VekMKanji::ByteToChar("\x82\x20", 2), 2);
}

TEST(Kanji, EncodingByteTypes) {
  VekMEncoding japanese(1);
  EXPECT_TRUE(japanese.IsLoaded());
  const char text[] = "\x82\xA0\x41";
  EXPECT_EQ(japanese.NCharacterByteType(text, 0), -1);
  EXPECT_EQ(japanese.NCharacterByteType(text, 1), 1);
  EXPECT_EQ(japanese.NCharacterByteType(text, 2), 0);
  // Two possible first bytes before the offset: an even run, so offset 2 starts anew.
  const char run[] = "\x82\x82\x82\xA0";
  EXPECT_NE(japanese.NCharacterByteType(run, 2), 1);
  EXPECT_EQ(japanese.NCharacterByteType(run, 1), 1);
  VekMEncoding roman(0);
  EXPECT_FALSE(roman.IsLoaded());
  EXPECT_EQ(roman.NCharacterByteType(text, 1), 0);
}

}  // namespace

// The MD5 digest against the test suite of RFC 1321 and digests of Python's hashlib for the
// lengths around the padding boundaries; pieces of any size give the one-block digest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "VekZMD5.h"

namespace {

// The buffer holds two digits and the terminating zero; %02x keeps the leading zero of small
// bytes, without which the text would be shorter than 32 characters.
std::string Hex(const uint8_t d[16]) {
  std::string s;
  char b[3];
  for (int i = 0; i < 16; ++i) {
    snprintf(b, sizeof b, "%02x", d[i]);
    s += b;
  }
  return s;
}

// Bytes are (7 * i + 3) mod 256. As 7 is odd, the values repeat only after 256 bytes, so
// neighbouring 64-byte blocks differ and a swapped block would show. The expected digests depend
// on this formula.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> m(n);
  for (size_t i = 0; i < n; ++i) m[i] = static_cast<uint8_t>(i * 7 + 3);
  return m;
}

TEST(VekZMD5, KnownDigests) {
  const std::pair<const char*, const char*> rfc[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  uint8_t d[16];
  for (const auto& r : rfc) {
    VekZMD5::Calc(r.first, std::string(r.first).size(), d);
    EXPECT_EQ(Hex(d), r.second) << '"' << r.first << '"';
  }
  // Lengths on both sides of the 56-byte padding limit and of whole blocks (hashlib).
  const std::pair<size_t, const char*> lengths[] = {
      {55, "52c0e574e1198de5fe3f8f11440dcb1b"},  {56, "46c9907fc908ee68b1e7b8e71286a518"},
      {63, "a62f6d59e837867693f042f5b8f5a236"},  {64, "7160b8fb5e9e4023d549c3971fbaeead"},
      {65, "70bd662e7aefbda85a0f7244167b7897"},  {119, "e84905d4214f4d1ca56c2cdcc152b143"},
      {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc"}, {1000, "10046f077f2082ac19676b8079f1cb1a"},
  };
  // Padding adds one marker byte and an 8-byte length. 55 + 9 = 64 just fills a block, while 56
  // needs a second one; 119 and 120 repeat this one block later.
  for (const auto& l : lengths) {
    const std::vector<uint8_t> m = Pattern(l.first);
    VekZMD5::Calc(m.data(), m.size(), d);
    EXPECT_EQ(Hex(d), l.second) << l.first << " bytes";
  }
}

TEST(VekZMD5, PiecesGiveTheWholeDigest) {
  const std::vector<uint8_t> m = Pattern(1000);
  uint8_t whole[16];
  VekZMD5::Calc(m.data(), m.size(), whole);
  // One object serves all piece sizes, so each round also depends on Final having reset the state.
  VekZMD5 md5;
  for (size_t piece : {size_t{1}, size_t{3}, size_t{63}, size_t{64}, size_t{65}, size_t{200}}) {
    // The last piece may be shorter: pieces of 65 leave 1000 - 15 * 65 = 25 bytes. Sizes 63 and 65
    // straddle block borders, and 200 spans several blocks in one call.
    for (size_t at = 0; at < m.size(); at += piece) md5.Update(m.data() + at, std::min(piece, m.size() - at));
    uint8_t d[16];
    md5.Final(d);
    EXPECT_EQ(Hex(d), Hex(whole)) << "pieces of " << piece;
  }
  // Final starts anew.
  uint8_t empty[16];
  md5.Final(empty);
  EXPECT_EQ(Hex(empty), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace

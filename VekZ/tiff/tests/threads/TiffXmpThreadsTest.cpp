// XMP conversions on several threads at once: each makes its own engine object, the
// compiled patterns are shared; every thread gets the same tags as a conversion alone.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "VekZRegex.h"
#include "VekZRegexRE2.h"
#include "VekZString.h"
#include "VekZTiffExifXMP.h"
#include "TestSkip.h"

namespace {

// The index goes into the make, the FNumber and the lens, so a value that strays from another
// thread's packet shows in the result. Packet 3 carries "Maker 3", 13/10 and "Lens 3"; the date is
// the same in each.
std::string XmpThreadsPacket(int i) {
  return "<x:xmpmeta a><rdf:RDF a><rdf:Description>"
         "<tiff:Make>Maker " + std::to_string(i) + "</tiff:Make>"
         "<exif:FNumber>" + std::to_string(10 + i) + "/10</exif:FNumber>"
         "<exif:DateTimeOriginal>2008-05-17T10:20:30Z</exif:DateTimeOriginal>"
         "<aux:Lens>Lens " + std::to_string(i) + "</aux:Lens></rdf:Description></rdf:RDF></x:xmpmeta>";
}

// The make, FNumber, date and lens of a conversion as one text.
std::string XmpThreadsResult(int i) {
  const std::string packet = XmpThreadsPacket(i);
  VekZBuffer<uint8_t> b;
  uint8_t* p = b.Alloc(static_cast<int32_t>(packet.size()));
  for (size_t k = 0; k < packet.size(); ++k) p[k] = static_cast<uint8_t>(packet[k]);
  VekZTiffExifXMP xmp;
  // A failed read gives a text without the separators, so it can't equal a converted packet's
  // result.
  if (xmp.Read(b) != 0) return "failed";
  VekZString make, lens;
  xmp.GetMake(&make, 0);
  xmp.GetProperty(VekZString(VekZTiffExifXMP::s_NamespaceAUX), VekZString("Lens"), lens);
  VekZTiffExifTag date, f;
  VekZString dateText;
  xmp.SearchExifTag(&date, 0, 36867, nullptr);
  date.GetASCII(&dateText);
  double fnumber = 0;
  xmp.SearchExifSingleValue(&fnumber, 0, 33437);
  return std::string(static_cast<const char*>(make)) + "|" + std::to_string(fnumber) + "|" +
         static_cast<const char*>(dateText) + "|" + static_cast<const char*>(lens);
}

}  // namespace

TEST(TiffXmpThreads, ConversionsShareOnlyTheCompiledPatterns) {
  if (!VekZRegexRE2::IsAvailable()) TAVRIN_SKIP_OR_FAIL("built without RE2 (Debian package libre2-dev)");
  VekZRegex::SetCreatorFunction(&VekZRegexRE2::Create);
  std::vector<std::string> alone;
  for (int i = 0; i < 8; ++i) alone.push_back(XmpThreadsResult(i));
  EXPECT_EQ("Maker 3|1.300000|2008:05:17 10:20:30|Lens 3", alone[3]);
  // One slot per thread: each thread writes its own element without a lock, and the main thread
  // reads them after the joins.
  std::vector<std::string> wrong(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &alone, &wrong] {
      for (int round = 0; round < 25; ++round) {
        // In the same round the four threads convert different packets: in round 7, threads 0 to 3
        // take packets 7, 0, 1 and 2. Over 25 rounds each thread meets all eight.
        const int i = (t + round) % 8;
        const std::string got = XmpThreadsResult(i);
        if (got != alone[static_cast<size_t>(i)]) wrong[static_cast<size_t>(t)] = got;
      }
    });
  for (std::thread& th : threads) th.join();
  for (const std::string& w : wrong) EXPECT_EQ("", w);
  // Cleared after the joins, so the creator doesn't change while a thread is still converting.
  VekZRegex::SetCreatorFunction(nullptr);
}

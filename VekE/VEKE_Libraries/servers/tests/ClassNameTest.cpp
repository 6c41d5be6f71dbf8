// The class-name table and the chain trace of the server identity.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "VekEImageBasicFunctions.h"
#include "VekEImageServer.h"
#include "ServerTestSupport.h"
#include "VekZDebug.h"
#include "VekZString.h"
#include "VekZStringEx2.h"

namespace {

// Checks the table that maps numeric type codes to class names, and the chain trace that prints
// those names. The table is tested first by chosen codes, both present and absent, and then by
// walking it by index. The trace tests use a stub server with a free choice of type code and an
// optional source; since it traces its source before itself, the text runs from the input to the
// end of the chain.
TEST(ClassNames, LookupTable) {
  const struct {
    int32_t code;
    const char* name;  // null: no entry
  } cases[] = {
      {110, "VekEImageServerDIB"},
      {120, "VekEImageServerTccb"},
      {3531, "VekEISFilter2xH"},
      {3532, nullptr},
      {6040, "VekEISGenerateColorCircle"},
      {0, nullptr},
      {-1, nullptr},
      {3840, nullptr},
      {4290, "VekEISDevelopDemosaicBV16"},
      {1720, "VekEISInputBayerKDC"},
      {2401, "VekEISInputBayerBRENVOSSRAW"},
      {1400, "VekEImageServerInputVSF\t(\x96\xA2\x8E\xC0\x91\x95:Vek image Server File)"},
      {1900, "VekEImageServerInputVRF\t(\x96\xA2\x8E\xC0\x91\x95:Vek Raw image File)"},
      {1910, "VekEImageServerInputKyoceraRaw (\x96\xA2\x8E\xC0\x91\x95)"},
      {1920, "VekEImageServerInputCheezRaw (\x96\xA2\x8E\xC0\x91\x95)"},
      {1930, "VekEImageServerInputGenericRaw (\x96\xA2\x8E\xC0\x91\x95)"},
      {6041, nullptr},
      {100000, nullptr},
  };
  for (const auto& c : cases) {
    const char* name = VekEImageBasicFunctions::GetClassNameString(c.code);
    if (c.name == nullptr) {
      EXPECT_EQ(name, nullptr) << c.code;
    } else {
      ASSERT_NE(name, nullptr) << c.code;
      EXPECT_STREQ(name, c.name) << c.code;
    }
  }
}

// Every entry is in increasing code order, reachable, and a plain class name apart from
// the five kinds marked as not implemented.
TEST(ClassNames, EveryEntry) {
  ASSERT_EQ(VekEImageBasicFunctions::GetClassNameCount(), 167);
  // Starting from 0 with a strict comparison means codes must be positive, and a duplicate fails
  // as well as a wrong order.
  int32_t previous = 0;
  int notImplemented = 0;
  for (int32_t i = 0; i < VekEImageBasicFunctions::GetClassNameCount(); ++i) {
    const int32_t code = VekEImageBasicFunctions::GetClassNameCode(i);
    EXPECT_GT(code, previous);
    previous = code;
    const char* name = VekEImageBasicFunctions::GetClassNameString(code);
    // Must stop the test here, since strncmp and strstr below cannot take a null pointer.
    ASSERT_NE(name, nullptr) << code;
    EXPECT_EQ(std::strncmp(name, "VekE", 4), 0) << code;
    // Names holding this byte sequence are counted and excused from the plain-name check, because
    // they carry a space or tab and parentheses.
    if (std::strstr(name, "\x96\xA2\x8E\xC0\x91\x95") != nullptr) {
      ++notImplemented;
    } else {
      EXPECT_EQ(std::strpbrk(name, " \t()"), nullptr) << code;
    }
  }
  EXPECT_EQ(notImplemented, 5);
  // With 167 entries the last index is 166, so this asks for one past the end and expects 0, which
  // no entry uses.
  EXPECT_EQ(VekEImageBasicFunctions::GetClassNameCode(167), 0);
}

class ClassNameTestServer : public StubServerForTests {
 public:
  explicit ClassNameTestServer(int32_t type, const VekEImageServer* source = nullptr)
      : m_type(type), m_source(source) {}
  int32_t GetObjectType() const override { return m_type; }
  // A server with a source traces it first.
  void DebugTraceISChain(VekZString* text) const override {
    // The recursion reaches the head of the chain before any line is added, which puts the input's
    // line first.
    if (m_source != nullptr) m_source->DebugTraceISChain(text);
    VekEImageServer::DebugTraceISChain(text);
  }

 private:
  int32_t m_type;
  // Not owned, so the source must outlive this server; null marks the head of a chain.
  const VekEImageServer* m_source;
};

TEST(ChainTrace, LinesFromInputToEnd) {
  const struct {
    int32_t type;
    const char* line;
  } cases[] = {
      {4290, "ClassName:VekEISDevelopDemosaicBV16 ClassID:4290\n"},
      {3840, "ClassName:Unknown ClassID:3840\n"},
      {0, "ClassName:Unknown ClassID:0\n"},
      {120, "ClassName:VekEImageServerTccb ClassID:120\n"},
  };
  for (const auto& c : cases) {
    ClassNameTestServer server(c.type);
    // The text starts non-empty to show that the trace appends and does not overwrite.
    VekZString text("before\n");
    server.DebugTraceISChain(&text);
    EXPECT_EQ(std::string(static_cast<const char*>(text)), std::string("before\n") + c.line);
  }

  // Each server points to the one declared before it, 1210 to 3615 to 3020, so destruction in
  // reverse order never leaves a dangling source.
  ClassNameTestServer input(1210), filter(3615, &input), end(3020, &filter);
  VekZString text;
  end.DebugTraceISChain(&text);
  EXPECT_EQ(std::string(static_cast<const char*>(text)),
            "ClassName:VekEImageServerInputJpeg ClassID:1210\n"
            "ClassName:VekEISFilterNop ClassID:3615\n"
            "ClassName:VekEImageServerFilterBackEnd ClassID:3020\n");
  EXPECT_STREQ(filter.GetClassNameString(), "VekEISFilterNop");
}

TEST(ChainTrace, WithoutTextGoesToTheDebugLog) {
  ClassNameTestServer server(3600);
  server.DebugTraceISChain(nullptr);
  VekZStringEx2ST log;
  VekZDebug::GetTraceLog(log);
  const std::string traced(static_cast<const char*>(log));
  // Looks for a substring, as the log may hold other text around this line.
  EXPECT_NE(traced.find("ClassName:VekEISThread ClassID:3600"), std::string::npos) << traced;
}

}  // namespace

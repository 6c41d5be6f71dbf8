#include "VekYTextConvert.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr const char* kUtf16 = "UTF-16BE";
#else
constexpr const char* kUtf16 = "UTF-16LE";
#endif

enum Which { kU8ToU16, kU16ToU8, kU8ToSys, kU16ToSys, kSysToU8, kSysToU16, kCount };

struct Pair {
  const char* to;
  const char* from;
};

const Pair kPairs[kCount] = {
    {kUtf16, "UTF-8"}, {"UTF-8", kUtf16}, {"CP932", "UTF-8"},
    {"CP932", kUtf16}, {"UTF-8", "CP932"}, {kUtf16, "CP932"},
};

// What stands in for an input sequence that has no mapping: "?" in the system encoding and
// in UTF-8, U+FFFD in UTF-16.
std::string Fallback(int which) {
  if (which == kU8ToU16 || which == kSysToU16) {
    const uint16_t unit = 0xFFFD;
    return std::string(reinterpret_cast<const char*>(&unit), 2);
  }
  return "?";
}

size_t InputUnit(int which) { return (which == kU16ToU8 || which == kU16ToSys) ? 2 : 1; }

// Opening a converter set costs six iconv_open calls, more than most conversions: a finished
// converter leaves its set to the next one made in the same thread (state reset before every
// conversion, so a kept set answers as a fresh one). The sets are closed when the thread ends.
constexpr int kTextConvertKeptSets = 4;

struct TextConvertKept {
  void* sets[kTextConvertKeptSets][kCount];
  int count;
  bool closed;  // the thread is ending: sets are closed, not kept
};
// Trivially destructible, so it stays usable by converters that end after the closer below.
thread_local TextConvertKept t_textConvertKept{};

struct TextConvertKeptCloser {
  ~TextConvertKeptCloser() {
    t_textConvertKept.closed = true;
    while (t_textConvertKept.count > 0) {
      --t_textConvertKept.count;
      for (void* cd : t_textConvertKept.sets[t_textConvertKept.count]) iconv_close(static_cast<iconv_t>(cd));
    }
  }
};
thread_local TextConvertKeptCloser t_textConvertKeptCloser;

}  // namespace

tTextConvert::tTextConvert() {
  for (void*& cd : m_cd) {
    cd = nullptr;
  }
  Initialize();
}

tTextConvert::~tTextConvert() { Finalize(); }

OSStatus tTextConvert::Initialize() {
  Finalize();
  TextConvertKept& kept = t_textConvertKept;
  if (!kept.closed && kept.count > 0) {
    --kept.count;
    for (int i = 0; i < kCount; ++i) m_cd[i] = kept.sets[kept.count][i];
    return noErr;
  }
  for (int i = 0; i < kCount; ++i) {
    iconv_t cd = iconv_open(kPairs[i].to, kPairs[i].from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      OSStatus status = VekYMacErrorFromErrno(errno);
      Finalize();
      return status;
    }
    m_cd[i] = cd;
  }
  return noErr;
}

void tTextConvert::Finalize() {
  bool whole = true;
  for (void* cd : m_cd) whole = whole && cd != nullptr;
  TextConvertKept& kept = t_textConvertKept;
  if (whole && !kept.closed && kept.count < kTextConvertKeptSets) {
    (void)&t_textConvertKeptCloser;  // made in this thread, so that the kept sets close with it
    for (int i = 0; i < kCount; ++i) {
      kept.sets[kept.count][i] = m_cd[i];
      m_cd[i] = nullptr;
    }
    ++kept.count;
    return;
  }
  for (void*& cd : m_cd) {
    if (cd != nullptr) {
      iconv_close(static_cast<iconv_t>(cd));
      cd = nullptr;
    }
  }
}

// Converts the whole input; bytes without a mapping become a fallback character and the
// status kTextMalformedInputErr. With a limit, output stops before the character that would
// pass it (never in the middle of a character) and the status is
// kTECOutputBufferFullStatus.
OSStatus tTextConvert::Convert(int which, const char* in, size_t inLength, std::string* out,
                               size_t limit) {
  out->clear();
  if (m_cd[which] == nullptr) {
    return paramErr;
  }
  iconv_t cd = static_cast<iconv_t>(m_cd[which]);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  OSStatus status = noErr;
  char* src = const_cast<char*>(in);
  size_t srcLeft = inLength;
  // The output grows by the input's size until the whole input fits.
  std::string buffer(inLength * 4 + 16, '\0');
  size_t produced = 0;
  while (srcLeft > 0) {
    char* dst = buffer.data() + produced;
    size_t dstLeft = buffer.size() - produced;
    size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    produced = buffer.size() - dstLeft;
    if (limit != 0 && produced > limit) {
      break;  // cut below at a character boundary by the caller's limit
    }
    if (rc != static_cast<size_t>(-1)) {
      break;
    }
    if (errno == E2BIG) {
      buffer.resize(buffer.size() + inLength + 16);
    } else if (errno == EILSEQ || errno == EINVAL) {
      std::string fb = Fallback(which);
      if (buffer.size() - produced < fb.size()) {
        buffer.resize(buffer.size() + inLength + 16);
      }
      std::memcpy(buffer.data() + produced, fb.data(), fb.size());
      produced += fb.size();
      size_t skip = InputUnit(which) < srcLeft ? InputUnit(which) : srcLeft;
      src += skip;
      srcLeft -= skip;
      status = kTextMalformedInputErr;
    } else {
      return VekYMacErrorFromErrno(errno);
    }
  }
  buffer.resize(produced);
  if (limit != 0 && produced > limit) {
    // Convert again one character at a time is not needed: trim to the limit, then back
    // off a UTF-16 high surrogate so that no pair is split.
    buffer.resize(limit);
    if (buffer.size() >= 2) {
      uint16_t last;
      std::memcpy(&last, buffer.data() + buffer.size() - 2, 2);
      if (last >= 0xD800 && last <= 0xDBFF) {
        buffer.resize(buffer.size() - 2);
      }
    }
    status = kTECOutputBufferFullStatus;
  }
  *out = std::move(buffer);
  return status;
}

OSStatus tTextConvert::PascalTextToHFSUniStr255(ConstStr255Param text, HFSUniStr255* out) {
  out->length = 0;
  if (text == nullptr) {
    return paramErr;
  }
  std::string u16;
  OSStatus status = Convert(kSysToU16, reinterpret_cast<const char*>(text + 1), text[0], &u16,
                            sizeof(out->unicode));
  std::memcpy(out->unicode, u16.data(), u16.size());
  out->length = static_cast<uint16_t>(u16.size() / 2);
  return status;
}

OSStatus tTextConvert::UTF8StringToHFSUniStr255(const std::string& utf8, HFSUniStr255* out) {
  out->length = 0;
  std::string u16;
  OSStatus status = Convert(kU8ToU16, utf8.data(), utf8.size(), &u16, sizeof(out->unicode));
  std::memcpy(out->unicode, u16.data(), u16.size());
  out->length = static_cast<uint16_t>(u16.size() / 2);
  return status;
}

OSStatus tTextConvert::HFSUniStr255ToUTF8String(const HFSUniStr255& name, std::string* out) {
  size_t units = name.length > 255 ? 255 : name.length;
  return Convert(kU16ToU8, reinterpret_cast<const char*>(name.unicode), units * 2, out, 0);
}

OSStatus tTextConvert::HFSUniStr255ToText(const HFSUniStr255& name, std::string* out) {
  size_t units = name.length > 255 ? 255 : name.length;
  return Convert(kU16ToSys, reinterpret_cast<const char*>(name.unicode), units * 2, out, 0);
}

OSStatus tTextConvert::UTF8StringToText(const std::string& utf8, std::string* out) {
  return Convert(kU8ToSys, utf8.data(), utf8.size(), out, 0);
}

OSStatus tTextConvert::TextToUTF8String(const std::string& text, std::string* out) {
  return Convert(kSysToU8, text.data(), text.size(), out, 0);
}

OSStatus tTextConvert::TextToUTF8String(std::string* inOut) {
  std::string copy = *inOut;
  return TextToUTF8String(copy, inOut);
}

OSStatus tTextConvert::UTF8StringToText(std::string* inOut) {
  std::string copy = *inOut;
  return UTF8StringToText(copy, inOut);
}

OSStatus tTextConvert::PascalTextToUTF8String(ConstStr255Param text, std::string* out) {
  if (text == nullptr) {
    out->clear();
    return paramErr;
  }
  return TextToUTF8String(std::string(reinterpret_cast<const char*>(text + 1), text[0]), out);
}

OSStatus tTextConvert::UTF8StringToPascalText(const std::string& utf8, unsigned char out[256]) {
  std::string text;
  OSStatus status = UTF8StringToText(utf8, &text);
  if (status != noErr) {
    out[0] = 0;
    return status;
  }
  size_t n = text.size();
  if (n > 255) {
    // Keep whole characters only: never end on the first byte of a two-byte character.
    n = static_cast<size_t>(VekMKanji::CharToByte(text.c_str(), VekMKanji::ByteToChar(text.c_str(), 255)));
  }
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out + 1, text.data(), n);
  return status;
}

// --- VekMEncoding -----------------------------------------------------------------------

VekMEncoding::VekMEncoding(int16_t script) : m_loaded(0) {
  std::memset(m_table, 1, sizeof(m_table));
  if (script != 1) {
    return;
  }
  for (int b = 0; b < 256; ++b) {
    if (VekMKanji::IsFirstByte(static_cast<uint8_t>(b))) {
      m_table[b] = -1;
    } else if (VekMKanji::IsSecondByte(static_cast<uint8_t>(b))) {
      m_table[b] = 0;
    } else {
      m_table[b] = 1;
    }
  }
  m_loaded = 1;
}

int16_t VekMEncoding::NCharacterByteType(const char* text, int32_t offset) const {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  signed char t = m_table[bytes[offset]];
  if (offset > 0 && m_table[bytes[offset - 1]] == -1) {
    int32_t run = 0;
    for (int32_t i = offset - 1; i >= 0 && m_table[bytes[i]] == -1; --i) {
      ++run;
    }
    if ((run & 1) != 0) {
      return t == 1 ? 0 : 1;
    }
  }
  return t == -1 ? -1 : 0;
}

// --- VekMKanji ----------------------------------------------------------------------------

namespace {

constexpr uint8_t SjisClass(int b) {
  return static_cast<uint8_t>((((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) ? 1 : 0) |
                              (((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC)) ? 2 : 0));
}

struct SjisTable {
  uint8_t v[256];
  constexpr SjisTable() : v() {
    for (int b = 0; b < 256; ++b) {
      v[b] = SjisClass(b);
    }
  }
};

constexpr SjisTable kSjis;

}  // namespace

const uint8_t VekMKanji::s_sjis_table[256] = {
#define R16(n)                                                                                \
  kSjis.v[n], kSjis.v[n + 1], kSjis.v[n + 2], kSjis.v[n + 3], kSjis.v[n + 4], kSjis.v[n + 5], \
      kSjis.v[n + 6], kSjis.v[n + 7], kSjis.v[n + 8], kSjis.v[n + 9], kSjis.v[n + 10],        \
      kSjis.v[n + 11], kSjis.v[n + 12], kSjis.v[n + 13], kSjis.v[n + 14], kSjis.v[n + 15]
    R16(0x00), R16(0x10), R16(0x20), R16(0x30), R16(0x40), R16(0x50), R16(0x60), R16(0x70),
    R16(0x80), R16(0x90), R16(0xA0), R16(0xB0), R16(0xC0), R16(0xD0), R16(0xE0), R16(0xF0),
#undef R16
};

int32_t VekMKanji::ByteToChar(const char* text, int32_t byteCount) {
  const auto* b = reinterpret_cast<const uint8_t*>(text);
  int32_t pos = 0;
  int32_t chars = 0;
  while (pos < byteCount) {
    if (IsFirstByte(b[pos]) && b[pos + 1] != 0 && IsSecondByte(b[pos + 1])) {
      if (pos + 1 >= byteCount) {
        break;  // the character is cut by the end of the range
      }
      pos += 2;
    } else {
      pos += 1;
    }
    ++chars;
  }
  return chars;
}

int32_t VekMKanji::CharToByte(const char* text, int32_t charCount) {
  const auto* b = reinterpret_cast<const uint8_t*>(text);
  int32_t pos = 0;
  for (int32_t i = 0; i < charCount; ++i) {
    pos += (IsFirstByte(b[pos]) && b[pos + 1] != 0 && IsSecondByte(b[pos + 1])) ? 2 : 1;
  }
  return pos;
}

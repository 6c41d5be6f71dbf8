// Text encodings of the platform layer: the system encoding (CP932, Shift-JIS), UTF-8 and
// the UTF-16 names of files; the byte-type table of a script; Shift-JIS stepping.
#pragma once

#include <cstdint>
#include <string>

#include "VekYMacTypes.h"

// Converters between the system encoding, UTF-8 and UTF-16 file names (iconv). Short-lived:
// made on the stack for one or two conversions; a finished one leaves its iconv descriptors to
// the next made in the same thread (a few are kept, closed when the thread ends). Every operation answers the status of its
// last step: 0, kTECOutputBufferFullStatus when a name was cut at 255 units, or
// kTextMalformedInputErr when bytes could not be converted (a fallback character stands in
// for each). Not shared between threads.
class tTextConvert {
 public:
  static constexpr OSStatus kTextMalformedInputErr = -8739;

  tTextConvert();
  ~tTextConvert();
  tTextConvert(const tTextConvert&) = delete;
  tTextConvert& operator=(const tTextConvert&) = delete;

  OSStatus Initialize();
  void Finalize();

  OSStatus PascalTextToHFSUniStr255(ConstStr255Param text, HFSUniStr255* out);
  OSStatus UTF8StringToHFSUniStr255(const std::string& utf8, HFSUniStr255* out);
  OSStatus HFSUniStr255ToUTF8String(const HFSUniStr255& name, std::string* out);
  OSStatus HFSUniStr255ToText(const HFSUniStr255& name, std::string* out);
  OSStatus UTF8StringToText(const std::string& utf8, std::string* out);
  OSStatus TextToUTF8String(const std::string& text, std::string* out);
  OSStatus TextToUTF8String(std::string* inOut);
  OSStatus UTF8StringToText(std::string* inOut);
  OSStatus PascalTextToUTF8String(ConstStr255Param text, std::string* out);
  // On a failure the length byte is 0; otherwise at most 255 bytes are kept.
  OSStatus UTF8StringToPascalText(const std::string& utf8, unsigned char out[256]);

  // The system encoding's iconv name.
  static const char* SystemEncodingName() { return "CP932"; }

 private:
  OSStatus Convert(int which, const char* in, size_t inLength, std::string* out, size_t limit);

  // iconv descriptors (void* keeps <iconv.h> out of this header), null when not made:
  // UTF-8 to UTF-16, UTF-16 to UTF-8, UTF-8 to system, UTF-16 to system, system to
  // UTF-8, system to UTF-16.
  void* m_cd[6];
};

// The byte-type table of one script: which bytes may begin a two-byte character and which
// may end one. Script 1 (Japanese) has the Shift-JIS table; any other script treats every
// byte as a character of its own. Read-only after construction.
class VekMEncoding {
 public:
  explicit VekMEncoding(int16_t script);
  // -1 first byte of a two-byte character, 1 its second byte, 0 a single-byte character.
  int16_t NCharacterByteType(const char* text, int32_t offset) const;
  bool IsLoaded() const { return m_loaded != 0; }

 private:
  signed char m_table[256];
  uint8_t m_loaded;
};

// Shift-JIS stepping over a fixed class table (bit 0 first byte, bit 1 second byte).
class VekMKanji {
 public:
  static const uint8_t s_sjis_table[256];
  static bool IsFirstByte(uint8_t b) { return (s_sjis_table[b] & 1) != 0; }
  static bool IsSecondByte(uint8_t b) { return (s_sjis_table[b] & 2) != 0; }
  // Characters that lie wholly within the first byteCount bytes.
  static int32_t ByteToChar(const char* text, int32_t byteCount);
  // Bytes that the first charCount characters occupy.
  static int32_t CharToByte(const char* text, int32_t charCount);
};

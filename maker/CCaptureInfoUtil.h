// Static helpers of the shot information: the lens-name store (read once at launch from the
// scrambled resource "lens", asked for whenever a lens is shown).
//
// The resource, once unscrambled, is a run of records with no header:
//   kind (1 byte), number (1 byte), length n (1 byte), n bytes of CP932 text
// The text is one name, or a short and a long form joined by the first ",": the shorter of
// the two goes to the short table, the other to the long one (the first form to the short
// table when both are as long). A later record for the same pair replaces the earlier one;
// kinds above 12 are dropped. A last record whose text runs past the end of the data keeps
// the text up to the end.
//
// Lookups never fail: an unknown pair gives "-- -- --". The tables are written at launch and
// read afterwards; one lock keeps a second load from racing a lookup on another thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "PowerPlant.h"

class CCaptureInfoUtil {
 public:
  CCaptureInfoUtil() = delete;

  // Loads the resource "lens" of the resource folder into both tables. Nothing happens when
  // the resource is missing or cannot be read; the tables keep what they hold.
  static void DoReadLenzFile();
  // The bytes the loader takes from a resource file, still scrambled: reads of 512 bytes
  // from the start until one fails or comes short, or the bytes reach kLenzFileLimit.
  // Empty when the file does not open.
  static std::vector<unsigned char> ReadLenzResourceBytes(const std::string& path);
  // Stores the records of unscrambled resource data (the walk of DoReadLenzFile); reads
  // nothing outside data[0 .. size).
  static void StoreLenzRecords(const uint8_t* data, size_t size);

  // The short and the long name of a lens, in the system encoding; the fallback for a kind
  // outside 0 to 12, a number outside 0 to 255 or a pair without a name.
  static LStr255 GetLenzName(int kind, int number);
  static LStr255 GetLongLenzName(int kind, int number);

  // Store a name; nothing happens for a kind outside 0 to 12 or a number outside 0 to 255.
  static void SetLenzInfo(int kind, int number, LStr255 name);
  static void SetLongLenzInfo(int kind, int number, LStr255 name);

  // Forgets every name (tests start from the state at launch).
  static void ClearLenzInfo();

  // The longest resource the loader takes: reading stops at the first 512-byte read that
  // reaches or passes this many bytes.
  static constexpr size_t kLenzFileLimit = 256000;
  static constexpr size_t kLenzReadSize = 512;
};

// The entries the application calls, with plain linkage.
extern "C" {
// Reads the lens-name resource (CCaptureInfoUtil::DoReadLenzFile). The result, null, is not
// meant to be examined.
void* ReadLenzFile();
}

// The long name of the lens in UTF-8, converted from the system encoding; "-- -- --" for an
// unknown pair. Never fails. The caller owns the text.
std::string GetLenzname(int kind, int number);

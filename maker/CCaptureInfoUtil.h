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

#include "CCaptureInfo.h"
#include "PowerPlant.h"
#include "VekYMacTypes.h"
#include "VekZString.h"

class VekEImageServerTccb;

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

  // --- Capture information ---
  //
  // The builders return a new record the caller owns and deletes, or null. Values that
  // cannot be read show "---" ("----", "-----" and "-- -- --" where the item says so).

  // Loads the 148 value texts (CCaptureInfoTexts.h) once per process.
  static void ReadLocalizeString();
  // The read-time bound of the file entries' reads: 1 to go on while no more than
  // kReadTickLimit ticks have passed since s_CurTick, 0 (cancel) afterwards. The arguments
  // are not read.
  static unsigned char CALLBACK_READ_PROGRESS(int32_t total, int32_t position, void* user, VekZString* message);
  // The same test at the tick count now; the tick counter may wrap between the two.
  static unsigned char ReadProgressGoesOn(uint32_t now);
  static constexpr uint32_t kReadTickLimit = 300;

  // The file read and its full record: null for GIF files (any case), a file whose size
  // cannot be read and a name without extension; the placeholder record when the file does
  // not read (or its read was cancelled). The record carries the file's name and size text.
  static CCaptureInfo* CreateCaptureInfo(FSSpec file);
  // The full record of a file whose image the caller has read (the image stays the caller's);
  // null for GIF files, a file whose size cannot be read or a name without extension.
  static CCaptureInfo* CreateCaptureInfo(FSSpec file, VekEImageServerTccb* image);
  // The full builder: every item from the image's TIFF/Exif object and maker note. A record
  // with only the name for an image without information or TIFF/Exif object, and for a kind
  // "DNG" whose object is not a DNG's. sizeFlag is handed to VekEVelmor::GetImageSize.
  static CCaptureInfo* CreateCaptureInfo(unsigned char sizeFlag, LStr255 name, VekZString kind,
                                         VekEImageServerTccb* image);
  // The placeholder record of a file that cannot be read.
  static CCaptureInfo* CreateCaptureInfo();
  // The reduced record: lens, camera, image size, capture date and orientation only.
  static CCaptureInfo* CreateCaptureInfo2(FSSpec file);
  static CCaptureInfo* CreateCaptureInfo2(unsigned char sizeFlag, LStr255 name, VekZString kind,
                                          VekEImageServerTccb* image);
  // A record from the file's TIFF/Exif container alone: name, size text, image size (the
  // Exif pixel dimensions, else IFD 0's; a VRW's less its 32 x 16 margin) and the file's
  // modification time as item 34. Null when the file's size cannot be read; throws
  // LException when its dates cannot.
  static CCaptureInfo* CreateCaptureInfoTfTagInfo(FSSpec file);
  // The size text of a byte count: "%.1lf" of MB above 1,048,576 bytes, else of KB, with
  // "MB\r" or "KB\r".
  static LStr255 FileSizeText(uint64_t bytes);

  // --- CSV export (CaptureInfoCsv.cpp) ---
  //
  // The header line: an empty cell, then the 36 captions afresh from their keys; UTF-8,
  // quoted, ended by CR LF.
  static VekZString GetCSVFileHeader();
  // Writes the capture information of the entries to the file the host chose (a POSIX path
  // in UTF-8, in place of the save dialog): the header, then per entry a file's record line
  // or a folder's line of its path. A chosen name without the extension "csv" (any case)
  // gets ".csv"; when a file of that name exists, the replace question is asked
  // (TfUtils::DoFileOverWriteConfirmationDialog) and a "no" writes nothing. The host has
  // asked about the name it chose itself. An entry without a record (a GIF file, one that
  // cannot be reached or read) gets the placeholder's line under its name. The file is
  // written beside the target and renamed over it once whole: a failure leaves an existing
  // file as it was. No type or creator is set.
  // 0; userCanceledErr when the replace was refused; paramErr for an empty path, a negative
  // count or a missing list; otherwise the file result code of the failing step.
  static OSErr DoWriteCaptureInfoCSVFile(const std::string& chosenPath, int16_t count, FSSpec** files);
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

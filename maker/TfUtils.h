// TfUtils: static utility functions of the maker facade without state: localised texts,
// the parts of a file name, the name of a file, dates and times as text, and the question
// whether an existing file may be replaced.
//
// Texts in and out are length-prefixed strings (LStr255) in the system encoding (CP932), at
// most 255 bytes; character positions count from 1. Localised texts come from the
// application's key table (Localizable.strings of the resource folder); a key the table
// lacks gives the key itself. Dates are formatted with strftime in the locale's short date
// ("%x") and time of day with seconds ("%X"). All functions may be called from any thread.
#pragma once

#include <functional>
#include <string>

#include "PowerPlant.h"
#include "VekYMacTypes.h"

class TfUtils {
 public:
  TfUtils() = delete;

  // Writes the localised text of the key into out (cut to 255 bytes of the system encoding).
  static void GetLocalizedString(const char* key, LStr255& out);

  // The characters after the last "." of the name (without the dot), or an empty text when
  // it has none: "a.b.jpg" gives "jpg".
  static void GetExtensionName(const LStr255& name, LStr255& out);
  // The characters before the last "." of the name: "a.b.jpg" gives "a.b". A name without a
  // dot, or whose only dot is its first character, gives an empty text.
  static void GetBaseFileName(const LStr255& name, LStr255& out);
  // The name of the file or folder the reference names; out is left untouched when the item
  // cannot be reached.
  static void GetFileNameFromRef(const FSRef* file, LStr255& out);

  // The short date; empty for a negative year. Fields out of their range roll over into the
  // next field, as the calendar count of seconds does.
  static LStr255 DateToPString(const DateTimeRec* date);
  // The time of day with seconds; empty for a negative year.
  static LStr255 TimeToPString(const DateTimeRec* date);
  // The short date, one blank and the time with seconds; no test of the year.
  static LStr255 DateTimeToPString(const DateTimeRec* date);

  // What the replace question shows, in UTF-8: the message with the file's name in place of
  // the "^0" of "ReplaceAlertText", and the titles of the replace and cancel buttons.
  struct OverWriteQuestion {
    std::string message;
    std::string replaceTitle;
    std::string cancelTitle;
  };
  // The host's dialog: answers true when the user chose to replace. Installed once by the
  // host; none (the default) answers no.
  using OverWriteHandler = std::function<bool(const OverWriteQuestion&)>;
  static void SetOverWriteConfirmationHandler(OverWriteHandler handler);
  // Asks the host whether the file may be replaced; false without a handler.
  static bool DoFileOverWriteConfirmationDialog(FSSpec file);
};

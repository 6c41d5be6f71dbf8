// The platform binding of the library: it prepares the platform layer, the tile host and its
// work folder "VM", and installs the host callbacks, before the host starts the facade
// (VekE::Init); it stops them again after VekE::End.
//
// On this platform the application's work folder is "VELMOR Tavrin" in the user's cache
// folder unless the host names another (SetWorkFolder) before Initialize2. The host calls
// OnIdle from its event loop on the main thread (the application from a timer); each call
// lets the tile host write dirty pages within its time budget.
//
// Threads: everything here runs on the host's main thread, before image work starts and after
// it has ended. The callbacks may be called from any thread (the default section locks
// itself).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "PowerPlant.h"

class VekFBSBitmap;
class VekXTccbHost;
class VekZTccb;
class VekZStyledTextDocument;
class tOSXFileSpec;

class VekEMacGlue {
 public:
  // The idle hook: each turn of the host's idle time lets the tile host do its idle work.
  class XTccbIdler : public LPeriodical {
   public:
    XTccbIdler() = default;
    ~XTccbIdler() override = default;
    void SpendTime(const EventRecord& event) override;
    // The tile host's answer to the last turn (0 when it is not running).
    int16_t GetLastStatus() const { return m_LastStatus; }

   private:
    int16_t m_LastStatus = 0;
  };

  // Starts the platform layer, the tile host in the work folder (an old "VM" emptied, a new one
  // made), the six callbacks, the host's policies and the idle hook. Throws LException with
  // the status when the work folder cannot be prepared (-47 while another process holds it,
  // -37 for a "VM" that is a symbolic link) or the tile host cannot start; nothing stays set
  // up then.
  static void Initialize2();
  // As Initialize2; this platform sets up no heap of its own.
  static void Initialize();
  // Stops the tile host, the platform layer and the work folder ("VM" removed, its lock given
  // back). The idle hook stays until program exit. Harmless when not started.
  static void Finalize();

  // The folder "VM" goes in (empty: the default); read by the next Initialize2.
  static void SetWorkFolder(const std::string& folder);
  static const std::string& GetWorkFolder();

  // The host's idle entry: one turn of the idle hook. The tile host's answer, 0 when it is not
  // running or the hook is not idling.
  static int16_t OnIdle();

  // Free bytes of a registered volume (0: the volume of the work folder): a file result code.
  static int16_t GetVolumeFreeBytes(int16_t vRefNum, uint64_t& bytes);

  // Trace and assert hooks that do nothing; nothing installs them.
  static void ZTraceFunc(const char* text);
  static void ZAssertFunc(const char* expression, int32_t line, const char* file);

  // The host callbacks installed by Initialize2.
  static int16_t VekE_Initialize();
  // A new buffer in the tile host's default section; null without one.
  static VekZTccb* VekE_CreateTccb(int32_t bytesPerPixel);
  // A bitmap layer object over the image (over a new 4-byte buffer of the default section
  // when null), which it then owns; null when it cannot be made.
  static VekFBSBitmap* VekE_CreateBSBitmap(VekZTccb* image);
  // Reads an image file (a tOSXFileSpec) through the platform's importers into a new 4-byte
  // buffer of the default section; pictures and bitmaps come out opaque. Null when the file
  // cannot be read.
  static VekZTccb* VekE_ReadImageFile(const void* file, uint8_t optimiseMode);
  // Writes the image as a picture file (an FSSpec) with the library's picture writer, through a
  // temporary file renamed over the target, so an existing file stays whole until the new one
  // is. 0 or -10515. Needs the engine's services (VekE::Init).
  static int16_t VekE_WritePictFileFunc(VekZTccb* image, const void* file);
  // The styled-text creator callback: the document's runs become platform runs
  // (`VekMStyledText`), drawn by the text service.
  static void VekE_SetStyledTextCreatorFunc(VekZStyledTextDocument& document);

  // The owning holders of the tile host object and the idle hook (function-local, so that they
  // are released at exit before the statics they use).
  static std::unique_ptr<VekXTccbHost>& ms_xHost();
  static std::unique_ptr<XTccbIdler>& ms_xTccbIdler();
};

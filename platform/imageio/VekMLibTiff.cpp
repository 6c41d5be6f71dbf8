/*
 * Reaches the linked libtiff through a table of untyped function pointers and runs the calls on
 * one open file through it. Opening the library looks up the names of s_symbols in kTiffEntries
 * and stores each address at the same index, so an EFunction value picks its slot. A session
 * fetches the slot it needs, casts it back to the entry's real type and passes its own handle. The
 * library must be bound before a session opens a file and stay bound until that file is closed,
 * because closing goes through the table too.
 */
#include "VekMLibTiff.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <tiffio.h>

#include "tOSXFileSpec.h"

namespace {

// Our entry points, with the argument and result types the table promises.
int TiffQuietHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

VekTiffHandle TiffOpenByFSSpec(const FSSpec* file, const char* mode) {
  if (!file) return nullptr;
  const std::string path = tOSXFileSpec(*file).GetFullPathUTF8String();
  if (path.empty()) return nullptr;
  // The handlers belong to this one file, not to the process. TiffQuietHandler returns 1, which
  // tells libtiff that the report is dealt with, so it does not go on to the global handler.
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  // Reports about the file are dropped.
  TIFFOpenOptionsSetErrorHandlerExtR(options, TiffQuietHandler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, TiffQuietHandler, nullptr);
  // A null mode means read. The options can be freed right after the call, whether or not the open
  // worked, because libtiff keeps its own copy of the settings.
  TIFF* tif = TIFFOpenExt(path.c_str(), mode ? mode : "r", options);
  TIFFOpenOptionsFree(options);
  return tif;
}
void TiffCloseEntry(VekTiffHandle h) { TIFFClose(static_cast<TIFF*>(h)); }
int TiffReadScanlineEntry(VekTiffHandle h, void* buffer, uint32_t row, uint16_t sample) {
  return TIFFReadScanline(static_cast<TIFF*>(h), buffer, row, sample);
}
int TiffWriteScanlineEntry(VekTiffHandle h, void* buffer, uint32_t row, uint16_t sample) {
  return TIFFWriteScanline(static_cast<TIFF*>(h), buffer, row, sample);
}
// The table promises 32 bits while libtiff counts in tmsize_t, so a line of more than
// 2,147,483,647 bytes gives 0, which is also libtiff's answer when it cannot work out the size.
// Callers have to treat 0 as a failure.
int32_t TiffScanlineSizeEntry(VekTiffHandle h) {
  const tmsize_t n = TIFFScanlineSize(static_cast<TIFF*>(h));
  return n > INT32_MAX ? 0 : int32_t(n);
}
// Variable arguments cannot be handed on directly, so they are gathered into a va_list for
// libtiff's V form. Their number and types depend on the tag, and the caller must match them.
int TiffGetFieldEntry(VekTiffHandle h, uint32_t tag, ...) {
  va_list args;
  va_start(args, tag);
  const int r = TIFFVGetField(static_cast<TIFF*>(h), tag, args);
  va_end(args);
  return r;
}
int TiffSetFieldEntry(VekTiffHandle h, uint32_t tag, ...) {
  va_list args;
  va_start(args, tag);
  const int r = TIFFVSetField(static_cast<TIFF*>(h), tag, args);
  va_end(args);
  return r;
}
int TiffVGetFieldEntry(VekTiffHandle h, uint32_t tag, va_list args) { return TIFFVGetField(static_cast<TIFF*>(h), tag, args); }
int TiffVSetFieldEntry(VekTiffHandle h, uint32_t tag, va_list args) { return TIFFVSetField(static_cast<TIFF*>(h), tag, args); }
uint32_t TiffDefaultStripSizeEntry(VekTiffHandle h, uint32_t request) {
  return TIFFDefaultStripSize(static_cast<TIFF*>(h), request);
}
int TiffReadDirectoryEntry(VekTiffHandle h) { return TIFFReadDirectory(static_cast<TIFF*>(h)); }
typedef void (*TiffReportHandler)(const char*, const char*, va_list);
TiffReportHandler TiffSetErrorHandlerEntry(TiffReportHandler handler) { return TIFFSetErrorHandler(handler); }
// The size is signed: without the test, -1 would turn into a huge unsigned request on its way to
// the allocator.
void* TiffMallocEntry(int32_t size) { return size < 0 ? nullptr : _TIFFmalloc(size); }
void TiffFreeEntry(void* block) { _TIFFfree(block); }
uint32_t TiffNumberOfStripsEntry(VekTiffHandle h) { return TIFFNumberOfStrips(static_cast<TIFF*>(h)); }
int TiffFilenoEntry(VekTiffHandle h) { return TIFFFileno(static_cast<TIFF*>(h)); }

struct TiffEntryRow {
  const char* name;
  void* address;
};

// Rows are found by name, so their order is free, but every row must be filled: one left out would
// hold a null name, which the comparison in GetFunction cannot take. The casts drop the
// signatures, so a change to an entry's type must be repeated where the session calls it.
const TiffEntryRow kTiffEntries[VekMLibTiff::kFunctionCount] = {
    {"TIFFOpenByFSSpec", reinterpret_cast<void*>(&TiffOpenByFSSpec)},
    {"TIFFClose", reinterpret_cast<void*>(&TiffCloseEntry)},
    {"TIFFReadScanline", reinterpret_cast<void*>(&TiffReadScanlineEntry)},
    {"TIFFWriteScanline", reinterpret_cast<void*>(&TiffWriteScanlineEntry)},
    {"TIFFScanlineSize", reinterpret_cast<void*>(&TiffScanlineSizeEntry)},
    {"TIFFGetField", reinterpret_cast<void*>(&TiffGetFieldEntry)},
    {"TIFFSetField", reinterpret_cast<void*>(&TiffSetFieldEntry)},
    {"TIFFVGetField", reinterpret_cast<void*>(&TiffVGetFieldEntry)},
    {"TIFFVSetField", reinterpret_cast<void*>(&TiffVSetFieldEntry)},
    {"TIFFDefaultStripSize", reinterpret_cast<void*>(&TiffDefaultStripSizeEntry)},
    {"TIFFReadDirectory", reinterpret_cast<void*>(&TiffReadDirectoryEntry)},
    {"TIFFSetErrorHandler", reinterpret_cast<void*>(&TiffSetErrorHandlerEntry)},
    {"_TIFFmalloc", reinterpret_cast<void*>(&TiffMallocEntry)},
    {"_TIFFfree", reinterpret_cast<void*>(&TiffFreeEntry)},
    {"TIFFNumberOfStrips", reinterpret_cast<void*>(&TiffNumberOfStripsEntry)},
    {"TIFFFileno", reinterpret_cast<void*>(&TiffFilenoEntry)},
};

// F must be the exact function type behind p. Calling through another type is undefined, and the
// compiler cannot notice once the address is a void*.
template <typename F>
F TiffEntryAs(void* p) {
  return reinterpret_cast<F>(p);
}

}  // namespace

// The order must follow EFunction, since OpenLibrary uses one index for both: s_symbols[11] is
// "TIFFSetErrorHandler" and kTIFFSetErrorHandler is 11. A name spelled differently from its row in
// kTiffEntries leaves its slot null.
const char* const VekMLibTiff::s_symbols[kFunctionCount] = {
    "TIFFOpenByFSSpec", "TIFFClose",     "TIFFReadScanline",     "TIFFWriteScanline", "TIFFScanlineSize",
    "TIFFGetField",     "TIFFSetField",  "TIFFVGetField",        "TIFFVSetField",     "TIFFDefaultStripSize",
    "TIFFReadDirectory", "TIFFSetErrorHandler", "_TIFFmalloc", "_TIFFfree", "TIFFNumberOfStrips", "TIFFFileno"};

VekMDLL::VekMDLL(const FSSpec&, bool) {}

VekMDLL::VekMDLL(void*, unsigned long) {}

void* VekMDLL::GetFunction(const LStr255& name) const {
  if (!m_connected) return nullptr;
  const std::string wanted(name.TextPtr(), name.Length());
  for (const TiffEntryRow& row : kTiffEntries) {
    if (wanted == row.name) return row.address;
  }
  return nullptr;
}

VekMLibTiff::VekMLibTiff(const FSSpec& file) { OpenLibrary(file); }

VekMDLL* VekMLibTiff::OpenLibrary(const FSSpec& file) {
  // A second call keeps the first binding and ignores its file argument.
  if (m_dll) return m_dll;
  try {
    m_dll = new VekMDLL(file, false);
    m_count = kFunctionCount;
    m_table = new void*[kFunctionCount];
    // A name without an entry leaves a null slot and binding goes on; the session's Entry throws
    // once that slot is asked for.
    for (int i = 0; i < kFunctionCount; ++i) m_table[i] = m_dll->GetFunction(LStr255(s_symbols[i]));
    void* setHandler = m_table[kTIFFSetErrorHandler];
    if (!setHandler) throw LException(kPPErrNilP);
    // This handler is process-wide and stays set after CloseLibrary, which works because
    // ErrorHandler is static and needs no object.
    TiffEntryAs<TiffReportHandler (*)(TiffReportHandler)>(setHandler)(&VekMLibTiff::ErrorHandler);
    return m_dll;
  } catch (const LException&) {
    // When the constructor made this call, a throw means the destructor will not run, so the
    // half-built binding has to be released here.
    CloseLibrary();
    throw;
  } catch (...) {
    CloseLibrary();
    throw LException(1);
  }
}

// Works on a partly built binding and when called twice, as deleting null does nothing. The count
// of 0 makes GetFunction answer null before it touches the table.
void VekMLibTiff::CloseLibrary() {
  delete m_dll;
  m_dll = nullptr;
  delete[] m_table;
  m_table = nullptr;
  m_count = 0;
}

void VekMLibTiff::ErrorHandler(const char* module, const char* format, va_list args) {
  char message[2048];
  std::vsnprintf(message, sizeof message, format ? format : "", args);
  char text[2048 + 1024];
  std::snprintf(text, sizeof text, "module( %s ) %s", module ? module : "", message);
  (void)text;  // reports are not shown
}

void* VekMLibTiffImageSession::Entry(VekMLibTiff::EFunction f, bool needOpen) const {
  if (needOpen && !m_handle) throw LException(kPPErrNilP);
  void* p = m_library.GetFunction(f);
  if (!p) throw LException(kPPErrNilP);
  return p;
}

VekTiffHandle VekMLibTiffImageSession::OpenByFSSpec(const FSSpec* file, const char* mode) {
  // The entry is looked up before Close, so a missing one throws with the current file still open.
  // After Close a failed open leaves the session without a file.
  void* open = Entry(VekMLibTiff::kTIFFOpenByFSSpec, false);
  Close();
  m_handle = TiffEntryAs<VekTiffHandle (*)(const FSSpec*, const char*)>(open)(file, mode);
  if (!m_handle) throw LException(kPPErrNilP);
  return m_handle;
}

void VekMLibTiffImageSession::Close() {
  if (!m_handle) return;
  // Asks the library directly instead of through Entry, which would throw: the destructor runs
  // this too. The handle is cleared afterwards so that a second Close does nothing.
  void* close = m_library.GetFunction(VekMLibTiff::kTIFFClose);
  if (close) TiffEntryAs<void (*)(VekTiffHandle)>(close)(m_handle);
  m_handle = nullptr;
}

int VekMLibTiffImageSession::ReadScanline(void* buffer, unsigned long row, unsigned short sample) {
  return TiffEntryAs<int (*)(VekTiffHandle, void*, uint32_t, uint16_t)>(Entry(VekMLibTiff::kTIFFReadScanline, true))(
      m_handle, buffer, uint32_t(row), sample);
}

int VekMLibTiffImageSession::WriteScanline(void* buffer, unsigned long row, unsigned short sample) {
  return TiffEntryAs<int (*)(VekTiffHandle, void*, uint32_t, uint16_t)>(Entry(VekMLibTiff::kTIFFWriteScanline, true))(
      m_handle, buffer, uint32_t(row), sample);
}

int32_t VekMLibTiffImageSession::ScanlineSize() {
  return TiffEntryAs<int32_t (*)(VekTiffHandle)>(Entry(VekMLibTiff::kTIFFScanlineSize, true))(m_handle);
}

int VekMLibTiffImageSession::VGetField(uint32_t tag, va_list args) {
  return TiffEntryAs<int (*)(VekTiffHandle, uint32_t, va_list)>(Entry(VekMLibTiff::kTIFFVGetField, true))(m_handle, tag,
                                                                                                           args);
}

int VekMLibTiffImageSession::GetField(uint32_t tag, ...) {
  // Called only for its throw. VGetField makes the same check, but a throw from there would leave
  // this function between va_start and va_end.
  Entry(VekMLibTiff::kTIFFVGetField, true);
  va_list args;
  va_start(args, tag);
  const int r = VGetField(tag, args);
  va_end(args);
  return r;
}

int VekMLibTiffImageSession::VSetField(uint32_t tag, va_list args) {
  return TiffEntryAs<int (*)(VekTiffHandle, uint32_t, va_list)>(Entry(VekMLibTiff::kTIFFVSetField, true))(m_handle, tag,
                                                                                                           args);
}

int VekMLibTiffImageSession::SetField(uint32_t tag, ...) {
  // Throws, if it must, before va_start, as in GetField.
  Entry(VekMLibTiff::kTIFFVSetField, true);
  va_list args;
  va_start(args, tag);
  const int r = VSetField(tag, args);
  va_end(args);
  return r;
}

uint32_t VekMLibTiffImageSession::DefaultStripSize(unsigned long request) {
  return TiffEntryAs<uint32_t (*)(VekTiffHandle, uint32_t)>(Entry(VekMLibTiff::kTIFFDefaultStripSize, true))(
      m_handle, uint32_t(request));
}

int VekMLibTiffImageSession::ReadDirectory() {
  // On success libtiff's current directory has moved on, so sizes and fields fetched earlier
  // describe the previous image and must be asked for again.
  return TiffEntryAs<int (*)(VekTiffHandle)>(Entry(VekMLibTiff::kTIFFReadDirectory, true))(m_handle);
}

void* VekMLibTiffImageSession::malloc(long size) {
  return TiffEntryAs<void* (*)(int32_t)>(Entry(VekMLibTiff::k_TIFFmalloc, true))(int32_t(size));
}

// Like malloc above, this needs an open file although the entry takes no handle, so blocks have to
// be released before Close.
void VekMLibTiffImageSession::free(void* block) {
  TiffEntryAs<void (*)(void*)>(Entry(VekMLibTiff::k_TIFFfree, true))(block);
}

uint32_t VekMLibTiffImageSession::NumberOfStrips() {
  return TiffEntryAs<uint32_t (*)(VekTiffHandle)>(Entry(VekMLibTiff::kTIFFNumberOfStrips, true))(m_handle);
}

int VekMLibTiffImageSession::Fileno() {
  // The descriptor still belongs to libtiff, which closes it in TIFFClose; callers must not close
  // it.
  return TiffEntryAs<int (*)(VekTiffHandle)>(Entry(VekMLibTiff::kTIFFFileno, true))(m_handle);
}

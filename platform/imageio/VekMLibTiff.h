// The TIFF code library binding. The library is linked in: VekMDLL loads nothing (nothing is
// ever loaded at run time) and answers its look-ups from a fixed table of our entry points
// over the linked TIFF library; VekMLibTiff fills its function table from it and silences the
// library's reports; VekMLibTiffImageSession is one open TIFF file.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "PowerPlant.h"
#include "VekYMacTypes.h"

typedef void* VekTiffHandle;

class VekMDLL {
 public:
  // Nothing is bound from the file or the memory: the entry points are linked in. The flag
  // (open the file's resource fork) has nothing to open here.
  VekMDLL(const FSSpec& file, bool openResourceFork);
  VekMDLL(void* address, unsigned long length);
  virtual ~VekMDLL() = default;
  bool IsAvailableFunction(const LStr255& name) const { return GetFunction(name) != nullptr; }
  // The entry point of that name, or null.
  void* GetFunction(const LStr255& name) const;
  // No routine descriptors on this platform: always null.
  void* CreateUPP(const LStr255& name, unsigned long procInfo, signed char isa) const { return nullptr; }

 private:
  bool m_connected = true;
};

class VekMLibTiff {
 public:
  enum EFunction {
    kTIFFOpenByFSSpec = 0,
    kTIFFClose,
    kTIFFReadScanline,
    kTIFFWriteScanline,
    kTIFFScanlineSize,
    kTIFFGetField,
    kTIFFSetField,
    kTIFFVGetField,
    kTIFFVSetField,
    kTIFFDefaultStripSize,
    kTIFFReadDirectory,
    kTIFFSetErrorHandler,
    k_TIFFmalloc,
    k_TIFFfree,
    kTIFFNumberOfStrips,
    kTIFFFileno,
    kFunctionCount
  };
  static const char* const s_symbols[kFunctionCount];

  VekMLibTiff() = default;
  explicit VekMLibTiff(const FSSpec& file);
  ~VekMLibTiff() { CloseLibrary(); }
  VekMLibTiff(const VekMLibTiff&) = delete;
  VekMLibTiff& operator=(const VekMLibTiff&) = delete;

  // Binds and fills the table (the existing binding when there is one). Throws 'nilP' when
  // the error handler cannot be set; any other failure is thrown as 1.
  VekMDLL* OpenLibrary(const FSSpec& file);
  void CloseLibrary();
  void* GetFunction(EFunction f) const { return f < m_count ? m_table[f] : nullptr; }
  int32_t GetFunctionCount() const { return m_count; }
  // Formats the library's report and discards it.
  static void ErrorHandler(const char* module, const char* format, va_list args);

 private:
  VekMDLL* m_dll = nullptr;
  void** m_table = nullptr;
  int32_t m_count = 0;
};

// One open TIFF file of the library. Every method but OpenByFSSpec throws 'nilP' when no file
// is open, every method when its entry point is missing; results are the library's.
class VekMLibTiffImageSession {
 public:
  explicit VekMLibTiffImageSession(VekMLibTiff& library) : m_library(library) {}
  ~VekMLibTiffImageSession() { Close(); }
  VekMLibTiffImageSession(const VekMLibTiffImageSession&) = delete;
  VekMLibTiffImageSession& operator=(const VekMLibTiffImageSession&) = delete;

  // Closes an open file first; 'nilP' when the file cannot be opened as TIFF.
  VekTiffHandle OpenByFSSpec(const FSSpec* file, const char* mode);
  void Close();
  int ReadScanline(void* buffer, unsigned long row, unsigned short sample);
  int WriteScanline(void* buffer, unsigned long row, unsigned short sample);
  int32_t ScanlineSize();
  int GetField(uint32_t tag, ...);
  int VGetField(uint32_t tag, va_list args);
  int SetField(uint32_t tag, ...);
  int VSetField(uint32_t tag, va_list args);
  uint32_t DefaultStripSize(unsigned long request);
  int ReadDirectory();
  void* malloc(long size);
  void free(void* block);
  // The strips of the open file, and the descriptor the library reads it through (for reads
  // of its bytes that leave the library's file position alone: pread).
  uint32_t NumberOfStrips();
  int Fileno();

 private:
  void* Entry(VekMLibTiff::EFunction f, bool needOpen) const;

  VekMLibTiff& m_library;
  VekTiffHandle m_handle = nullptr;
};

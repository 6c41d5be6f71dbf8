// VekFHost: the registry and runner of the filters a user places on an image as filter
// layers. It makes parameter objects from filter ids (FPCreator), reads and writes them in the
// library's container file behind a 28-byte header that names the class, and runs the filter a
// parameter object describes over a rectangle of a tiled image.
//
// The host lies below the tiled display: the tiled-image filter runner is installed by the
// tile host when it starts (one runner, gamma 1.8 and white 255 both ways) and removed when it
// ends. Without a runner ExecFilter gives -1.
//
// Stored form (words in this machine's order, little-endian): version 1, header size 28,
// filter id, 16 zero bytes, then the object's own stored form (VekFBaseParamClass.h).
//
// Threads: none of its own. The runner keeps per-run state, so runs of the host must not
// overlap; callers run it on one thread at a time. SetRunner is called at start-up and
// shut-down only.
#pragma once

#include <cstdint>

#include "VekFBaseParamClass.h"
#include "VekZList.h"
#include "VekZTypes.h"

class VekFBase;
class VekZFileFormat;
class VekZProgress;
class VekZRect;
class VekZTccb;

// (context, band just finished, whole rectangle): non-zero stops the run and is its result.
typedef int16_t (*VekFHostProgressFunc)(void* context, const _VEKZRECT& done, const _VEKZRECT& whole);

// The stored header the host puts before a parameter object (28 bytes).
struct _VekFHostParamHeader {
  uint32_t version;      // 1
  uint32_t header_size;  // 28
  int32_t filter_id;     // the parameter class's id
  uint8_t zero[16];
};
static_assert(sizeof(_VekFHostParamHeader) == 28, "the host's stored header is 28 bytes");

// The tiled-image filter runner as the host sees it: runs a line filter with a record over a
// rectangle (null: the whole valid area) of a tiled image in place. Its arguments and results
// are those of the tiled display's runner.
class VekFHostRunner {
 public:
  virtual ~VekFHostRunner() = default;
  virtual int16_t ExecFilter(VekZTccb* image, VekFBase* filter, void* param, const VekZRect* rect, void* context,
                             VekFHostProgressFunc progress, int32_t alphaMode, VekZTccb* mask, uint8_t widen,
                             VekZTccb* secondMask) = 0;
};

// Parameter objects applied in list order. The list does not own its elements unless the
// caller sets its m_bDeleteElements.
struct VekFPackage {
  uint32_t m_Reserved = 0;  // not read or written by the library
  VekZList m_List;          // of VekFBaseParamClass
};

class VekFHost {
 public:
  static constexpr uint32_t kStoredVersion = 1;
  static constexpr uint32_t kStoredHeaderSize = 28;

  // A new parameter object of the id's class: a copy of source (which must be of that class,
  // else null) or, without one, a fresh valid object without record. Null for an id outside
  // the table. The caller owns it.
  static VekFBaseParamClass* FPCreator(int32_t filterID, const VekFBaseParamClass* source);
  // Reads a host header and the object after it; null for a file error, another version, a
  // header that does not fit the file, an unknown id or a failed object read (nothing is
  // left allocated). The caller owns the result.
  static VekFBaseParamClass* ReadFrom(VekZFileFormat* file, VekZProgress* progress);
  // The host header, then the object's own stored form. 0 or the first failure.
  static int16_t WriteTo(const VekFBaseParamClass* param, VekZFileFormat* file, VekZProgress* progress);
  // Runs the object's filter in place over rect (null: the valid area). 0 without doing
  // anything for an object not valid; -1 without a runner, a filter or a record; the status
  // of GetParameter; else the runner's status.
  static int16_t ExecFilter(VekZTccb* image, const VekFBaseParamClass* param, const VekZRect* rect, void* context,
                            VekFHostProgressFunc progress, int32_t alphaMode, VekZTccb* mask, uint8_t widen);
  // Runs the package's objects in order, each on the result of those before it; the first
  // non-zero status ends the run and is returned. Objects not valid are skipped; an element
  // that is not a parameter object gives -1.
  static int16_t ExecFilter(VekZTccb* image, const VekFPackage* package, const VekZRect* rect, void* context,
                            VekFHostProgressFunc progress, int32_t alphaMode, VekZTccb* mask, uint8_t widen);

  // Installs the runner (null removes it); the caller keeps it alive while installed.
  // Returns the runner installed before.
  static VekFHostRunner* SetRunner(VekFHostRunner* runner);
  static VekFHostRunner* GetRunner() { return m_pRunner; }

 private:
  static VekFHostRunner* m_pRunner;
};

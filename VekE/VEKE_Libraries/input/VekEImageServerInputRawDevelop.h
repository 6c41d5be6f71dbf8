// VekEImageServerInputRawDevelop: the base of the older raw inputs. They deliver no sensor
// samples but finished RGB lines (8-bit or 16-bit channels), developed by the older
// read-and-develop host (VekBRawReadHost) through one of its brand line readers and the line
// developer. A subclass contributes its object type, from which the base chooses the host's
// format code, and may narrow the image to a valid area (SetRawTrimmingRect).
//
//   OpenInternal: container read, host opened over the whole image
//   GetLineInternal: the host's next line copied out; the host reopened (trimmed to the read
//                    rectangle) when the row lies behind it or outside what it delivers, or
//                    when partial reads are cheap and the request is much smaller
//   CloseInternal: host closed
//
// The host only goes forward: rows between the one it delivers next and the one asked for are
// developed and dropped. Its line is its own buffer, valid until the next read; the input
// copies its span out at once.
//
// Statuses: -1 for an unsupported pixel format, an object type without a format code, a line
// the host does not give, or a read rectangle the (reopened) host does not hold; the status of
// the container read, the seek and the host's open and close otherwise.
//
// Threads: lines are read by the thread that holds the storage input's sequential-read lock,
// so the host is used by one thread at a time.
#pragma once

#include <cstdint>

#include "VekBRawReadHost.h"
#include "VekBRawReadParam.h"
#include "VekEImageServerInputStorage.h"
#include "VekZGeom.h"

class VekEImageServerInputRawDevelop : public VekEImageServerInputStorage {
 public:
  VekEImageServerInputRawDevelop();
  ~VekEImageServerInputRawDevelop() override;

  int32_t GetObjectType() const override;  // 1600
  // The trimming rectangle when it has a positive width and height, else the storage input's.
  VekZRect GetImageRect() const override;
  // The storage input's sequential read over what GetImageRect reports: the whole image is the
  // trimming rectangle when one is set, and a requested rectangle is clipped to it.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  VekEImageServerInput* NewMySelf() const override;
  // requested 32 or 64 (-2: 32); the format code of the object type; the container read and
  // handed to the image information; the host opened untrimmed; its gains, colour space and
  // colour profile into the image information; the mapping of the half-resolution factor.
  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
  // Row `line` of the read rectangle into dst (null dst: the row is developed and dropped).
  int16_t GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format, const VekZRect& imageRect,
                          const VekZRect& readRect, const _VEKZPIXEL64& minimum, const _VEKZPIXEL64& maximum,
                          int32_t line) override;
  // Closes the host when open: its status (the host stays marked open on failure); 0 when
  // nothing was open.
  int16_t CloseInternal() override;

  // ---- added operations, in slot order ----
  // A rectangle with left < right and top < bottom becomes the trim; anything else (null
  // included) clears it. 0.
  virtual int16_t SetRawTrimmingRect(const _VEKZRECT* rect);
  // A copy of the develop parameters. 0 (-1 for a null output).
  virtual int16_t GetDevelopParam(VekBRawReadParam* param) const;
  // The parameters for the next host open (null: a default record). 0.
  virtual int16_t SetDevelopParam(const VekBRawReadParam* param);

  // (Re)opens the host on storage, seeking back to where the input was opened: trimmed to trim
  // when given and the host accepts it, else over the whole image. hostRect receives what the
  // host delivers. The seek's or the untrimmed open's status.
  int16_t OpenRawReadHost(VekZStorage* storage, _VEKZRECT* hostRect, const _VEKZRECT* trim);
  // As CloseInternal.
  int16_t CloseRawReadHost();

  // The format code of a file the older inputs' table does not name (the host's headerless and
  // brand formats: Mamiya, Kyocera, the fixed layouts, ...), used by this base class (1600)
  // alone; -1 (the default) for none. Such a file need not be a TIFF: a container that does not
  // read it leaves the image information without one. 0, or -1 for a code below -1.
  int16_t SetHostFormat(int32_t code);
  int32_t GetHostFormat() const { return m_HostFormat; }

  // The host format code of an object type (the table of the older inputs), -1 for none.
  static int32_t FormatForObjectType(int32_t objectType);
  // The server when it is an older raw-develop input (object types 1600 to 1760), else null.
  static VekEImageServerInputRawDevelop* Cast(VekEImageServer* server);

  // ---- state (in this order) ----
  VekBRawReadHost m_Host;
  int32_t m_NextLine = 0;
  _VEKZRECT m_TrimRect{};
  int32_t m_FileFormat = -1;
  uint32_t m_StartPos = 0;
  uint8_t m_bHostOpen = 0;
  _VEKZRECT m_HostRect{};
  VekBRawReadParam m_DevelopParam;
  // SetHostFormat's code.
  int32_t m_HostFormat = -1;

 protected:
  // The host the input drives; tests give their own.
  virtual VekBRawReadHost* GetHost() { return &m_Host; }
};

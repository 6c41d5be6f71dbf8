// The base of the older per-brand raw line readers that the read-and-develop host drives.
// A reader turns one raw file, reached through a storage, into lines of unsigned 16-bit
// sensor samples (one per mosaic pixel), top line first.
//
// The base keeps the attached storage and the marker it had when it was attached, so that
// every seek "from the start" counts from where the reader's data begins. It neither owns
// nor releases the storage: giving it back (InvalidStorage) only restores that marker.
//
// Statuses are signed 16-bit: 0 success, -1 the reader's own failures, -10001 no storage,
// storage statuses passed up unchanged. The base's own virtual operations all fail.
#pragma once

#include <cstdint>

#include "VekBRawReadTypeDefine.h"
#include "VekZStorage.h"
#include "VekZTypes.h"

struct _VekFDevelopParam;
class VekBRawReadParam;

class VekBRawReadBase {
 public:
  VekBRawReadBase() = default;
  VekBRawReadBase(const VekBRawReadBase&) = delete;
  VekBRawReadBase& operator=(const VekBRawReadBase&) = delete;
  // Restores the storage's marker and forgets the storage.
  virtual ~VekBRawReadBase();

  virtual int16_t Open(VekZStorage* storage, int32_t* width, int32_t* height, const _VEKZRECT* trim,
                       int32_t* offsetX, int32_t* offsetY);
  virtual int16_t Close();
  // width samples, owned by the reader until the next ReadLine, Close or destruction; null
  // when the line cannot be read.
  virtual uint16_t* ReadLine();
  // Reads count lines: -1 at the first that cannot be read, else 0 (0 for count <= 0).
  virtual int16_t SkipLine(int32_t count);
  virtual int16_t GetSize(int32_t* width, int32_t* height);
  virtual int16_t GetWholeSize(int32_t* width, int32_t* height);
  virtual int32_t GetType() const;
  virtual int16_t MakeUpDevelopParam(_VekFDevelopParam* develop, const VekBRawReadParam* param,
                                     VekBRawReadTypeDefine::_COLORSPACE* colorSpace) const;

  // Storage helpers.
  // Gives back any attached storage, then keeps storage (when not null) and its marker.
  void AttachStorage(VekZStorage* storage);
  // Sets the attached storage's marker back to where it was when attached, then forgets it.
  void InvalidStorage();
  bool IsValidStorage() const { return m_Storage != nullptr; }
  // From the start: position counts from the attach marker; other origins unchanged.
  // -10001 without a storage, -1 when the target leaves the 32-bit range, else the
  // storage's SetMarker status.
  int16_t SeekStorage(int32_t position, EStorageFrom from);
  // Reads count bytes; the number read goes to *readCount when given. A read cut short by
  // the end of the data is -10605 even where the storage itself answers 0 for it.
  int16_t ReadStorage(void* buffer, int32_t count, int32_t* readCount);
  // The storage's marker counted from the storage's start; -10001 without a storage.
  int32_t TellStorage() const;

  // Status of a read cut short by the end of the data.
  static constexpr int16_t kShortRead = -10605;
  // Status of an operation without a storage.
  static constexpr int16_t kNoStorage = -10001;

 protected:
  VekZStorage* m_Storage = nullptr;
  int32_t m_BasePos = 0;
};

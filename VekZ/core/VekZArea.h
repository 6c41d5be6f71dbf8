// The area of a layer: a valid rectangle in double coordinates with its own scale-and-offset
// mapping, and optionally a borrowed mapping of its owner through which the rectangle is
// seen. Polymorphic so derived areas can add data to their record and answer which spans of a
// scan line they cover.
//
// Threads: an area is changed by one thread at a time. The borrowed mapping pointer, which the
// owner may set through const operations while readers use the area, is atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "VekZGeom.h"
#include "VekZMapping2.h"
#include "VekZObject.h"
#include "VekZRectW.h"

class VekZRecordContainer;
class VekZRecordStream;

class VekZArea : public VekZObject {
 public:
  VekZArea() = default;
  VekZArea(const VekZArea& other);
  VekZArea& operator=(const VekZArea& other);
  ~VekZArea() override = default;

  static constexpr uint32_t kClassID = 0x4152455A;  // "AREZ"
  static constexpr uint32_t kKind = 0x41524541;     // "AREA"
  uint32_t ClassID() const override { return kClassID; }
  uint32_t Kind() const override { return kKind; }

  virtual void SetValidRect(const VekZRectW& r) { m_validRect = r; }
  // The stored rectangle taken back through the borrowed mapping (when set), then forward
  // through the area's own mapping.
  virtual _VEKZRECTW GetValidRect() const;
  // Crossing abscissae of scan line y: 2 (left, right) inside, 0 outside, -1 when capacity < 2.
  virtual int32_t CalcCrossPoint(double y, double* out, int32_t capacity) const;
  virtual bool IsNeedCalcCross() const { return false; }
  // A new copy (the caller owns it).
  virtual VekZArea* Dup() const { return new VekZArea(*this); }
  // Takes other's auxiliary word, flags, mapping and rectangle (never its borrowed mapping).
  virtual VekZArea CopyFrom(const VekZArea& other);
  // Equal stored rectangles and equal integer forms of the own mappings.
  virtual bool operator==(const VekZArea& other) const;
  virtual bool operator!=(const VekZArea& other) const { return !(*this == other); }
  // forget != 0 drops the borrowed mapping. Returns 0.
  virtual int16_t RemakeOnTCCB(unsigned char forget) const;
  // Called after the mapping's integer form changed and after ReadFrom.
  virtual void onSetMapping() {}

  void SetMapPtr(VekZMapping2* m) const { m_borrowed.store(m, std::memory_order_release); }
  VekZMapping2* GetMapPtr() const { return m_borrowed.load(std::memory_order_acquire); }
  // The own mapping, composed with base when one is given.
  VekZMapping2 GetMapping(const VekZMapping2* base) const;
  // Sets the own mapping so that GetMapping(base) gives m. Returns 0.
  int16_t SetMapping(const VekZMapping2& m, const VekZMapping2* base);

  // Area record. With the prefix: save flag, record size (72 with the mapping, 40 without),
  // the mapping record when the flag is set, the rectangle; without it the rectangle alone.
  int16_t WriteTo(VekZRecordStream* s, unsigned char prefix);
  // Reads an area record. With the prefix the record size is checked: at least its header,
  // within the data, and covering what the body read (-10001 otherwise); the position ends at
  // the record's end, skipping what a derived writer added.
  int16_t ReadFrom(VekZRecordStream* s, unsigned char prefix);
  // The same in a container file's session (layers: kind 10 with the prefix, the class
  // identifier as the session version; kind 4 without it).
  int16_t WriteTo(VekZRecordContainer* f, unsigned char prefix);
  int16_t ReadFrom(VekZRecordContainer* f, unsigned char prefix);

  int32_t m_aux = 0;
  int32_t m_saveFlag = 1;
  int32_t m_streamFlag = 0;

 protected:
  // The record body: the mapping record when the stream flag is set, then the rectangle.
  virtual int16_t writeTo(VekZRecordStream* s);
  virtual int16_t readFrom(VekZRecordStream* s);

 private:
  VekZRectW m_validRect;
  mutable std::atomic<VekZMapping2*> m_borrowed{nullptr};
  VekZMapping2 m_mapping;
};

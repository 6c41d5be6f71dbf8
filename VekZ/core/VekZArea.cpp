/*
 * Keeps a rectangle with its own scale-and-offset mapping and a borrowed one, and reads and writes
 * them as a record. The public WriteTo and ReadFrom set the stream flag first; the virtual writeTo
 * and readFrom then use it to decide whether the mapping belongs to the body. Changes of the own
 * mapping are judged by its integer form, which also counts in equality.
 */
#include "VekZArea.h"

#include <cmath>

#include "VekZRecordStream.h"

// m_borrowed is not copied and starts null, so a copy answers GetValidRect without the source's
// borrowed mapping.
VekZArea::VekZArea(const VekZArea& other)
    : m_aux(other.m_aux),
      m_saveFlag(other.m_saveFlag),
      m_streamFlag(other.m_streamFlag),
      m_validRect(other.m_validRect),
      m_mapping(other.m_mapping) {}

VekZArea& VekZArea::operator=(const VekZArea& other) {
  // CopyFrom is virtual, so a derived override also serves assignment through a base reference.
  if (this != &other) CopyFrom(other);
  return *this;
}

VekZArea VekZArea::CopyFrom(const VekZArea& other) {
  m_aux = other.m_aux;
  m_saveFlag = other.m_saveFlag;
  m_streamFlag = other.m_streamFlag;
  m_mapping = other.m_mapping;
  m_validRect = other.m_validRect;
  return *this;
}

// Undoes the borrowed mapping, then applies the own one: with f 2, ox 10, g 3 and px 5, a left
// edge of 30 becomes 10, then 35.
_VEKZRECTW VekZArea::GetValidRect() const {
  _VEKZRECTW r = m_validRect;
  if (const VekZMapping2* b = GetMapPtr()) {
    const double f = b->GetFactor(), ox = b->GetOffset().x, oy = b->GetOffset().y;
    r = {(r.left - ox) / f, (r.top - oy) / f, (r.right - ox) / f, (r.bottom - oy) / f};
  }
  const double g = m_mapping.GetFactor(), px = m_mapping.GetOffset().x, py = m_mapping.GetOffset().y;
  return {g * r.left + px, g * r.top + py, g * r.right + px, g * r.bottom + py};
}

int32_t VekZArea::CalcCrossPoint(double y, double* out, int32_t capacity) const {
  // Both edges count as inside; a line outside gives 0 whatever the capacity.
  if (y < m_validRect.top || y > m_validRect.bottom) return 0;
  if (capacity < 2) return -1;
  out[0] = m_validRect.left;
  out[1] = m_validRect.right;
  return 2;
}

bool VekZArea::operator==(const VekZArea& o) const {
  return m_validRect.left == o.m_validRect.left && m_validRect.top == o.m_validRect.top &&
         m_validRect.right == o.m_validRect.right && m_validRect.bottom == o.m_validRect.bottom &&
         m_mapping.GetIntOffsetX() == o.m_mapping.GetIntOffsetX() &&
         m_mapping.GetIntOffsetY() == o.m_mapping.GetIntOffsetY() &&
         m_mapping.GetFactor16() == o.m_mapping.GetFactor16();
}

int16_t VekZArea::RemakeOnTCCB(unsigned char forget) const {
  if (forget) SetMapPtr(nullptr);
  return VEKZ_OK;
}

VekZMapping2 VekZArea::GetMapping(const VekZMapping2* base) const {
  return base ? m_mapping * *base : m_mapping;
}

int16_t VekZArea::SetMapping(const VekZMapping2& m, const VekZMapping2* base) {
  const int32_t ix = m_mapping.GetIntOffsetX(), iy = m_mapping.GetIntOffsetY();
  const int32_t f16 = m_mapping.GetFactor16();
  if (!base) {
    m_mapping = m;
  } else {
    // Solves for the own mapping that base turns into m: if m has factor 6 and offset 50 and base
    // has 2 and 10, it gets 3 and 20, since 2 * (3x + 20) + 10 = 6x + 50.
    const double b = base->GetFactor();
    const double w = m.GetFactor() / b;
    // A factor that is not a positive number (NaN included) gives the identity.
    if (m_mapping.SetMapping(w, {(m.GetOffset().x - base->GetOffset().x) / b,
                                 (m.GetOffset().y - base->GetOffset().y) / b}) != VEKZ_OK)
      m_mapping = VekZMapping2();
  }
  // A change too small to alter the integer form is stored but does not call the hook.
  if (m_mapping.GetIntOffsetX() != ix || m_mapping.GetIntOffsetY() != iy ||
      m_mapping.GetFactor16() != f16)
    onSetMapping();
  return VEKZ_OK;
}

int16_t VekZArea::writeTo(VekZRecordStream* s) {
  int16_t st = VEKZ_OK;
  if (m_streamFlag) st = m_mapping.WriteTo(s);
  if (st == VEKZ_OK) st = m_validRect.WriteTo(s);
  return st;
}

int16_t VekZArea::readFrom(VekZRecordStream* s) {
  int16_t st = VEKZ_OK;
  if (m_streamFlag) st = m_mapping.ReadFrom(s);
  if (st == VEKZ_OK) st = m_validRect.ReadFrom(s);
  return st;
}

int16_t VekZArea::WriteTo(VekZRecordStream* s, unsigned char prefix) {
  if (!prefix) {
    m_streamFlag = 0;
    return writeTo(s);
  }
  const int32_t start = s->GetFilePointer();
  if (start < 0) return static_cast<int16_t>(start);
  m_streamFlag = m_saveFlag;
  // The size is unknown until the virtual body is written, so 8, the header alone, holds its place
  // and is overwritten below; a body of 64 bytes gives 72.
  const int32_t head[2] = {m_saveFlag, 8};
  int16_t st = VekZWriteRaw(s, head);
  if (st == VEKZ_OK) st = writeTo(s);
  if (st != VEKZ_OK) return st;
  const int32_t end = s->GetFilePointer();
  if (end < 0) return static_cast<int16_t>(end);
  const int32_t real[2] = {m_saveFlag, end - start};
  if ((st = s->SetFilePointer(start)) != VEKZ_OK) return st;
  if ((st = VekZWriteRaw(s, real)) != VEKZ_OK) return st;
  return s->SetFilePointer(end);
}

int16_t VekZArea::ReadFrom(VekZRecordStream* s, unsigned char prefix) {
  m_aux = 0;
  if (!prefix) {
    m_streamFlag = 0;
    return m_validRect.ReadFrom(s);
  }
  const int32_t start = s->GetFilePointer();
  if (start < 0) return static_cast<int16_t>(start);
  int32_t head[2];
  int16_t st = VekZReadRaw(s, &head);
  if (st != VEKZ_OK) return st;
  const int32_t size = head[1];
  // The size includes the 8 header bytes already read, so a record of 40 needs 32 more. Testing
  // size < 8 first keeps the subtraction from overflowing.
  if (size < 8 || size - 8 > VekZRecordRemaining(s)) return VEKZ_ERR_FAILED;
  // The flag comes from the record; m_saveFlag keeps its value for later writes.
  m_streamFlag = head[0];
  if ((st = readFrom(s)) != VEKZ_OK) return st;
  // The body must lie within the record: a smaller size would move the reader backwards.
  const int32_t end = s->GetFilePointer();
  if (end < 0) return static_cast<int16_t>(end);
  if (end - start > size) return VEKZ_ERR_FAILED;
  st = s->SetFilePointer(start + size);
  onSetMapping();
  return st;
}


// The same in a container's session.
int16_t VekZArea::WriteTo(VekZRecordContainer* f, unsigned char prefix) {
  return VekZInSession(f, [&](VekZRecordStream* s) { return WriteTo(s, prefix); });
}

int16_t VekZArea::ReadFrom(VekZRecordContainer* f, unsigned char prefix) {
  return VekZInSession(f, [&](VekZRecordStream* s) { return ReadFrom(s, prefix); });
}

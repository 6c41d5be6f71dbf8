/*
 * Turns the lattice's nodes into a byte stream and back. Saving builds the plain body, a size
 * header and three difference-coded channel planes, in a memory storage, rewinds it and passes it
 * to the Huffman coder; loading unpacks a session into memory, rewinds and decodes it. WriteDlt
 * and ReadDlt mirror each other, so a change to the layout of one must be made in the other.
 */
#include "VekZColor3DLut.h"

#include <memory>

#include "VekZHuffman.h"
#include "VekZStorage.h"
#include "VekZStorageMemory.h"

namespace {

// Assembles the value by shifts, so the result depends neither on the host's byte order nor on the
// alignment of p.
uint32_t LutGet32(const uint8_t* p, bool bigEndian) {
  return bigEndian ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
                   : (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

uint16_t& LutChannel(_VEKZPIXEL48& node, int c) { return c == 0 ? node.b : (c == 1 ? node.g : node.r); }

}  // namespace

VekZColor3DLut::VekZColor3DLut() { m_Lut.Alloc(GetLutSize()); }

VekZColor3DLut::~VekZColor3DLut() = default;

int16_t VekZColor3DLut::WriteDlt(VekZStorage* storage) const {
  if (!storage || !IsValid()) return -1;
  const int32_t c = GetLutSize();
  for (int h = 0; h < 3; ++h) {
    const int16_t status = storage->Write_INT32S(m_Division + 2);
    if (status != 0) return status;
  }
  VekZBuffer<uint8_t> plane;
  if (!plane.Alloc(2 * c)) return -1;
  for (int ch = 0; ch < 3; ++ch) {
    // Each plane starts again from 0, so its first node is stored as its full value.
    uint16_t previous = 0;
    for (int32_t e = 0; e < c; ++e) {
      const uint16_t value = LutChannel(m_Lut[e], ch);
      // A falling value wraps: 20 then 10 gives 65526, stored as F6 FF; the reader's 20 + 65526
      // wraps back to 10.
      const uint16_t delta = static_cast<uint16_t>(value - previous);  // modulo 65536
      plane[2 * e] = static_cast<uint8_t>(delta);
      plane[2 * e + 1] = static_cast<uint8_t>(delta >> 8);
      previous = value;
    }
    const int16_t status = VekZStorageTools::WriteStorage(storage, plane.GetPtr(), 2 * c);
    if (status != 0) return status;
  }
  return 0;
}

int16_t VekZColor3DLut::ReadDlt(VekZStorage* storage, uint8_t bigEndian) {
  if (!storage || !IsValid()) return -1;
  const int32_t c = GetLutSize();
  // For 52 nodes per axis this is 12 + 6 x 140608 = 843660 bytes; checked first so that a short
  // body changes no node.
  const int64_t need = 12 + 6 * static_cast<int64_t>(c);
  const int64_t remaining = static_cast<int64_t>(storage->GetLength()) - storage->GetMarker();
  if (remaining < need) return -1;
  uint8_t header[12];
  if (VekZStorageTools::ReadStorage(storage, header, 12) != 0) return -1;
  for (int h = 0; h < 3; ++h)
    if (LutGet32(header + 4 * h, bigEndian != 0) != static_cast<uint32_t>(m_Division + 2)) return -1;
  VekZBuffer<uint8_t> plane;
  if (!plane.Alloc(2 * c)) return -1;
  for (int ch = 0; ch < 3; ++ch) {
    if (VekZStorageTools::ReadStorage(storage, plane.GetPtr(), 2 * c) != 0) return -1;
    uint16_t sum = 0;
    for (int32_t e = 0; e < c; ++e) {
      const uint8_t* p = &plane[2 * e];
      const uint16_t delta = bigEndian ? static_cast<uint16_t>((p[0] << 8) | p[1]) : static_cast<uint16_t>((p[1] << 8) | p[0]);
      // The cast drops the carry beyond 16 bits, which undoes the writer's wrapped difference.
      sum = static_cast<uint16_t>(sum + delta);
      LutChannel(m_Lut[e], ch) = sum;
    }
  }
  return 0;
}

int16_t VekZColor3DLut::SaveMappingData(VekZStorage* storage) const {
  if (!storage || !IsValid()) return -1;
  std::unique_ptr<VekZStorageMemoryWrite> body(new (std::nothrow) VekZStorageMemoryWrite());
  if (!body) return -1;
  int16_t status = WriteDlt(body.get());
  if (status != 0) return status;
  // The coder must start at the header, not behind the bytes just written.
  status = body->SetMarker(0, STORAGE_FROM_BEGIN);
  if (status != 0) return status;
  return VekZHuffman::CompressAdaptiveHuffman(body.get(), storage, 0, kRebuildPeriod, kSessionKind, m_ID3DLUT, 1);
}

int16_t VekZColor3DLut::ReadMappingData(VekZStorage* storage) {
  if (!storage || !IsValid()) return -1;
  std::unique_ptr<VekZStorageMemoryWrite> body(new (std::nothrow) VekZStorageMemoryWrite());
  if (!body) return -1;
  uint8_t byteOrder = 0;
  uint32_t version = 0;
  int16_t status = VekZHuffman::UncompressHuffman(storage, body.get(), kSessionKind, VekZHuffman::kAnyVersion,
                                                  &byteOrder, &version, 1);
  if (status != 0) return status;
  status = body->SetMarker(0, STORAGE_FROM_BEGIN);
  if (status != 0) return status;
  // The byte order reported with the session decides how the header and differences are read.
  status = ReadDlt(body.get(), byteOrder != 0 ? 1 : 0);
  if (status != 0) return status;
  // Set last, so that every failure above leaves the old identifier.
  m_ID3DLUT = version;
  return 0;
}

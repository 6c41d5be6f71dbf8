// The stream interface through which the geometry records (vectors, rectangles, mappings,
// polygons, areas) are written into and read from a container-file session: raw bytes at the
// current position, as they lie in memory (the writer's byte order).
// VekZRecordMemoryStream keeps the bytes in memory; a container file's session is one in
// VekZFileFormatRecordStream.h (the library base), lent through VekZRecordContainer.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

class VekZRecordStream {
 public:
  virtual ~VekZRecordStream() = default;
  // Writes n bytes at the position and moves past them. 0 or a negative status.
  virtual int16_t Write(const void* data, int32_t n) = 0;
  // Reads exactly n bytes; a short read fails (nothing is guaranteed about the buffer).
  virtual int16_t Read(void* buffer, int32_t n) = 0;
  // Current position from the start (>= 0), or a negative status.
  virtual int32_t GetFilePointer() = 0;
  // Moves to the offset from the start. 0 or a negative status.
  virtual int16_t SetFilePointer(int32_t offset) = 0;
  // Length of the data (>= 0), or a negative status.
  virtual int32_t GetFileSize() = 0;
};

// Records in a growable byte array; a read past the end fails with -10605.
class VekZRecordMemoryStream : public VekZRecordStream {
 public:
  VekZRecordMemoryStream() = default;
  explicit VekZRecordMemoryStream(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}

  int16_t Write(const void* data, int32_t n) override;
  int16_t Read(void* buffer, int32_t n) override;
  int32_t GetFilePointer() override { return m_position; }
  int16_t SetFilePointer(int32_t offset) override;
  int32_t GetFileSize() override { return static_cast<int32_t>(m_bytes.size()); }

  const std::vector<uint8_t>& Bytes() const { return m_bytes; }

 private:
  std::vector<uint8_t> m_bytes;
  int32_t m_position = 0;
};

// A container that lends a record stream over its current session for the length of one
// operation. The container file of the library base is one; the records' container forms take
// this interface, so their code needs nothing of the layer above.
class VekZRecordContainer {
 public:
  // Runs op(stream, context) on a stream over the session and returns op's status.
  virtual int16_t RunOnRecordStream(int16_t (*op)(VekZRecordStream* stream, void* context), void* context) = 0;

 protected:
  VekZRecordContainer() = default;
  VekZRecordContainer(const VekZRecordContainer&) = default;
  VekZRecordContainer& operator=(const VekZRecordContainer&) = default;
  ~VekZRecordContainer() = default;
};

// Runs a record operation (taking a VekZRecordStream*) on the session of a container.
template <class Op>
int16_t VekZInSession(VekZRecordContainer* container, Op&& op) {
  using OpType = std::remove_reference_t<Op>;
  return container->RunOnRecordStream(
      [](VekZRecordStream* s, void* context) -> int16_t { return (*static_cast<OpType*>(context))(s); },
      const_cast<void*>(static_cast<const void*>(std::addressof(op))));
}

// Helpers for fixed-width values as they lie in memory.
template <class T>
int16_t VekZWriteRaw(VekZRecordStream* s, const T& v) {
  return s->Write(&v, static_cast<int32_t>(sizeof v));
}
template <class T>
int16_t VekZReadRaw(VekZRecordStream* s, T* v) {
  return s->Read(v, static_cast<int32_t>(sizeof *v));
}

// Bytes left from the position to the end (0 when the stream cannot tell).
int64_t VekZRecordRemaining(VekZRecordStream* s);

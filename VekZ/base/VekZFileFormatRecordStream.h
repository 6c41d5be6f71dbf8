// A container file's session as a record stream: what the container file lends the geometry
// records through VekZRecordContainer.
#pragma once

#include "VekZRecordStream.h"

class VekZFileFormat;

// The session of a container file that the caller has begun (writing) or read the header of
// (reading). Positions count from the container's start; when a session header has been
// read, the data ends at that session's end, so no record reads into the next session.
class VekZFileFormatRecordStream : public VekZRecordStream {
 public:
  explicit VekZFileFormatRecordStream(VekZFileFormat* container) : m_container(container) {}

  int16_t Write(const void* data, int32_t n) override;
  int16_t Read(void* buffer, int32_t n) override;
  int32_t GetFilePointer() override;
  int16_t SetFilePointer(int32_t offset) override;
  int32_t GetFileSize() override;

 private:
  VekZFileFormat* m_container;
};

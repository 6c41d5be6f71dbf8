// The library's multi-purpose container file: a 76-byte file header ("VEK ", the text
// "Multi purpose file format.", the writer's byte order, version 1, the offset of the first
// session) followed by sessions, each a 20-byte header (size with the header, header version
// 1, kind, version, header size 20) and the session's raw data. Header words are in the
// writer's byte order; a reader converts them and asks IsNeedLBConv whether to swap the data
// it reads. VekZFileFormat works on a file it opens itself; VekZFileFormat_Storage is the
// same format over any storage, from the storage's marker on.
//
// Reading is hostile-input safe: a session header whose size is below 20 or whose data runs
// past the end of the container ends the reading with -10712, so a reader that loops until
// a failure always stops. One thread at a time per object.
#pragma once

#include <cstdint>

#include "VekZFile.h"
#include "VekZRecordStream.h"

class VekZStorage;

class VekZFileFormat : public VekZRecordContainer {
 public:
  static constexpr int32_t kFileHeaderSize = 76;
  static constexpr int32_t kSessionHeaderSize = 20;

  struct FileHeader {
    char signature[4];
    char text[26];
    uint8_t eof;      // 0x1A
    uint8_t zero;     // 0x00
    uint8_t reserved[32];
    uint32_t byteOrder;  // 0: written little-endian
    uint32_t version;    // 1
    uint32_t firstSession;
  };
  struct SessionHeader {
    uint32_t size;  // with the header
    uint32_t headerVersion;
    uint32_t kind;
    uint32_t version;
    uint32_t headerSize;
  };

  VekZFileFormat() = default;
  virtual ~VekZFileFormat();
  VekZFileFormat(const VekZFileFormat&) = delete;
  VekZFileFormat& operator=(const VekZFileFormat&) = delete;

  // Creates a new file (-10501 when it exists) and writes the header. -10701 when open.
  int16_t Create(const VekZFileSpecify* spec);
  // Replaces the file by an empty container. -10702 when open.
  int16_t OpenForWrite(const VekZFileSpecify* spec);
  // Reads and converts the header; -10708 for a version other than 1. -10702 when open.
  int16_t OpenForRead(const VekZFileSpecify* spec);
  // -10703 when not open. A session in progress is not ended.
  int16_t Close();
  int16_t Delete(const VekZFileSpecify* spec);
  int16_t Rename(const VekZFileSpecify* spec, const VekZFileSpecify* newSpec);
  // The attached file's length; -10707 without one or when it cannot be had.
  int32_t GetFileSize();

  // -10709 when not open or already in a session.
  int16_t BeginSession(uint32_t kind, uint32_t version);
  // All n bytes into the session; -10706 outside a session.
  int16_t Write(const void* data, int32_t n);
  // Writes the session's size into its header. -10710 without a session.
  int16_t EndSession();
  // Moves to the next session and reads its header; outputs may be null. The end of the
  // container gives the end-of-file status of the file (-10510) or of the storage (-10605);
  // a damaged header -10712. -10711 when not open.
  int16_t ReadSessionHeader(uint32_t* kind, uint32_t* version, int32_t* dataLength);
  // n bytes at the current position. -10707 when not open.
  int16_t Read(void* buffer, int32_t n);
  // The next ReadSessionHeader reads the same header again; -10713 when nothing to undo.
  int16_t UndoReadSessionHeader();
  // Whether the container's byte order differs from this machine's.
  bool IsNeedLBConv() const;
  // Copies the session that the source read last as a new session of this container.
  int16_t CopyTheSession(VekZFileFormat* source);

  bool IsOpen() const { return m_bOpen; }
  bool IsInSession() const { return m_bInSession; }
  const FileHeader& GetFileHeader() const { return m_FileHeader; }
  const SessionHeader& GetSessionHeader() const { return m_SessionHeader; }

  // Reverses the byte order of n 32-bit words in place.
  static void SwapWords(uint32_t* words, int32_t n);

  // The geometry records' way in: op on a VekZFileFormatRecordStream over this container.
  int16_t RunOnRecordStream(int16_t (*op)(VekZRecordStream* stream, void* context), void* context) override;

 protected:
  // File primitives; the storage kind replaces them.
  virtual int16_t CreateFile(const VekZFileSpecify* spec);
  virtual int16_t OpenFileForRead(const VekZFileSpecify* spec);
  virtual int16_t OpenFileForWrite(const VekZFileSpecify* spec);
  virtual int16_t CloseFile();
  virtual int16_t WriteFile(const void* data, int32_t n);
  virtual int16_t ReadFile(void* buffer, int32_t n);
  virtual int16_t DeleteFile(const VekZFileSpecify* spec);
  virtual int16_t RenameFile(const VekZFileSpecify* spec, const VekZFileSpecify* newSpec);
  virtual int16_t GetFilePointer(int32_t* position);
  virtual int16_t SetFilePointer(int32_t offset);
  // The container's length from its start, or -1 when it is not known.
  virtual int64_t GetContainerLength();

  void InitFileHeader();

  bool m_bOpen = false;
  bool m_bInSession = false;
  FileHeader m_FileHeader{};
  SessionHeader m_SessionHeader{};
  int32_t m_SessionOffset = 0;
  VekZFile* m_pFile = nullptr;

 private:
  int16_t WriteHeaderAndOpen();
};

// The container over a storage that the caller keeps alive; it starts at the storage's
// marker at construction.
class VekZFileFormat_Storage : public VekZFileFormat {
 public:
  // Opens for reading when the storage holds a valid header at its marker; otherwise the
  // container stays closed (ReadSessionHeader gives -10711) and Create or OpenForWrite
  // write a new container there.
  explicit VekZFileFormat_Storage(VekZStorage* storage);
  ~VekZFileFormat_Storage() override;

  virtual int16_t SetFileSpecify(const VekZFileSpecify*) { return VEKZ_ERR_BAD_ARGUMENT; }

 protected:
  int16_t CreateFile(const VekZFileSpecify*) override { return 0; }
  int16_t OpenFileForRead(const VekZFileSpecify*) override { return 0; }
  int16_t OpenFileForWrite(const VekZFileSpecify*) override { return 0; }
  // Leaves the storage after the furthest byte the container reached.
  int16_t CloseFile() override;
  int16_t WriteFile(const void* data, int32_t n) override;
  int16_t ReadFile(void* buffer, int32_t n) override;
  int16_t DeleteFile(const VekZFileSpecify*) override { return VEKZ_ERR_BAD_ARGUMENT; }
  int16_t RenameFile(const VekZFileSpecify*, const VekZFileSpecify*) override { return VEKZ_ERR_BAD_ARGUMENT; }
  int16_t GetFilePointer(int32_t* position) override;
  int16_t SetFilePointer(int32_t offset) override;
  int64_t GetContainerLength() override;

 private:
  VekZStorage* m_pStorage;
  int32_t m_Origin = 0;
  int32_t m_HighWater = 0;
};

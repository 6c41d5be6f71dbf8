/*
 * Rewrites the application segments of a JPEG stream and passes the coded image through as raw
 * bytes. Both replacing methods first Bind the two storages, then parse marker by marker through
 * m_readBuffer while the new header goes out through m_output. Once the header work is done,
 * CopyRest flushes that output and moves the remaining bytes directly between the storages. On the
 * way out the output is ended and the read buffer deleted, after a codec error too.
 */
#include "VekBHJpegAppReplace.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "VekBHJpegWriteStorage.h"
#include "VekZJpegAppContainer.h"
#include "VekZStorage.h"

bool VekBHJpegAppReplace::Bind(VekZStorage& in, VekZStorage& out) {
  EndOutput();
  m_output = new (std::nothrow) VekBHJpegWriteStorage(*this);
  if (!m_output) return false;
  m_output->m_staging.SetOutput(m_output);
  if (!m_output->Open(&out) || !Open(&in)) {
    delete m_output;
    m_output = nullptr;
    return false;
  }
  return true;
}

int16_t VekBHJpegAppReplace::WriteEXIFAPPX(int32_t n, VekZBuffer<unsigned char>& data) {
  const int32_t length = data.GetCount();
  // The length field counts its own two bytes, so a block may hold at most 65533; testing first
  // keeps a half-written segment out of the stream.
  if (!m_output || length < 0 || length + 2 > 65535) return -1;
  try {
    PutByte(0xFF);
    PutByte(kVekBHMarkerAPP0 + n);
    Put2Bytes(length + 2);
    if (length > 0) PutBytes(data.GetPtr(), length);
  } catch (const VekBHError&) {
    return -1;
  }
  return 0;
}

int16_t VekBHJpegAppReplace::CopyRest(VekZStorage& in, VekZStorage& out) {
  // The staged header bytes must reach out before anything is written to it directly, or the order
  // of the stream would be broken.
  m_output->m_staging.Flush();
  // These bytes were read ahead but not parsed; in already stands past them, so they have to go
  // out before the loop reads on.
  const int32_t held = m_readBuffer->BytesBuffered();
  if (held > 0) {
    int32_t count = held;
    const int16_t status = out.Write(m_readBuffer->m_cur, &count);
    if (status != 0) return status;
    if (count != held) return -1;
    m_readBuffer->m_cur += held;
  }
  enum : int32_t { kChunk = 65536 };
  std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[kChunk]);
  if (!chunk) return -1;
  while (in.GetMarker() < in.GetLength()) {
    // No more than is left: a file storage answers a read past its end as a failure.
    int32_t count = static_cast<int32_t>(std::min<int64_t>(kChunk, int64_t{in.GetLength()} - in.GetMarker()));
    int16_t status = in.Read(chunk.get(), &count);
    if (status != 0) return status;
    // A read that succeeds without giving bytes would otherwise keep this loop running forever.
    if (count <= 0) return -1;
    int32_t written = count;
    status = out.Write(chunk.get(), &written);
    if (status != 0) return status;
    if (written != count) return -1;
  }
  return 0;
}

int16_t VekBHJpegAppReplace::ReplaceApp1(VekZStorage& in, VekZStorage& out, const VekZJpegAppContainer& container) {
  VekZBuffer<unsigned char> block;
  // Fetched before Bind, so a container without the block returns its status while out is still
  // untouched.
  const int16_t got = container.GetAppData(1, &block, 0);
  if (got != 0) return got;
  if (!Bind(in, out)) return -1;
  int16_t result = 0;
  try {
    ReplaceReadBuffer();
    // Without SOI nothing is written: the copy would not be a JPEG stream.
    if (!ScanSOI()) {
      result = -1;
    } else {
      PutByte(0xFF);
      PutByte(kVekBHMarkerSOI);
      for (bool header = true; header && result == 0;) {
        const int32_t marker = m_readBuffer->ReadMarker();
        VekBHJReadMarker seg(m_readBuffer);
        // The five bytes compared include the zero that ends the literal, so a longer word
        // starting with Exif does not match.
        const bool exif = seg.m_end - seg.m_data > 5 && std::memcmp(seg.m_data, "Exif", 5) == 0;
        if (marker == kVekBHMarkerAPP0 || (marker == kVekBHMarkerAPP1 && !exif)) {
          // An XMP or other APP1 before the Exif one keeps its place.
          WriteXferFile(marker, seg);
        } else if (marker == kVekBHMarkerAPP1) {
          // The old Exif segment has been read but is not transferred, which is what removes it.
          result = WriteEXIFAPPX(1, block);
          header = false;
        } else {
          // If a DQT comes first, for example, the new APP1 goes out ahead of it and the DQT
          // follows unchanged.
          result = WriteEXIFAPPX(1, block);
          if (result == 0) WriteXferFile(marker, seg);
          header = false;
        }
      }
      if (result == 0) result = CopyRest(in, out);
    }
  } catch (const VekBHError&) {
    result = -1;
  }
  EndOutput();
  delete m_readBuffer;
  m_readBuffer = nullptr;
  return result;
}

int16_t VekBHJpegAppReplace::ReplaceApp(VekZStorage& in, VekZStorage& out, VekZJpegAppContainer* container) {
  if (!Bind(in, out)) return -1;
  int16_t result = -1;
  try {
    ReplaceReadBuffer();
    if (ScanSOI()) {
      PutByte(0xFF);
      PutByte(kVekBHMarkerSOI);
      result = 0;
    }
    if (container) {
      for (int32_t n = 0; n < 16; ++n) {
        VekZBuffer<unsigned char> block;
        // A number the container has no block for is skipped and does not count as an error.
        if (container->GetAppData(n, &block, 0) == 0) {
          const int16_t w = WriteEXIFAPPX(n, block);
          if (w != 0) result = w;
        }
      }
    }
    while (result == 0) {
      const int32_t marker = m_readBuffer->ReadMarker();
      if (marker == kVekBHMarkerSOF0 || marker == kVekBHMarkerDHT || marker == kVekBHMarkerDQT) {
        VekBHJReadMarker seg(m_readBuffer);
        WriteXferFile(marker, seg);
      } else if ((marker >= kVekBHMarkerAPP0 && marker <= kVekBHMarkerAPP15) || marker == kVekBHMarkerCOM) {
        // Reading the segment without writing it drops it and brings the buffer to the next
        // marker.
        VekBHJReadMarker seg(m_readBuffer);
      } else if (marker == kVekBHMarkerSOS) {
        // ReadMarker has consumed only the marker itself, so it is written again here; the scan
        // header and the coded data follow from CopyRest.
        PutByte(0xFF);
        PutByte(kVekBHMarkerSOS);
        result = CopyRest(in, out);
        break;
      } else {
        result = -1;
      }
    }
  } catch (const VekBHError&) {
    result = -1;
  }
  EndOutput();
  delete m_readBuffer;
  m_readBuffer = nullptr;
  return result;
}

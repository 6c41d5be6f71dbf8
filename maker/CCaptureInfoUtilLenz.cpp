// The lens-name store: loading the scrambled resource and the lookups.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "CCaptureInfoUtil.h"
#include "CLenzInfo.h"
#include "CLenzPassword.h"
#include "UiResources.h"
#include "VekYTextConvert.h"
#include "VekZScramble.h"

namespace {

// Loads names from a scrambled resource into two tables, one of short and one of long names, and
// answers lookups by kind and number. Loading runs in a fixed order: read the bytes, descramble
// them in place, then cut them into records. The loader, the setters, the lookups and the clearing
// share one mutex. A lookup made before loading gets the fallback text.
constexpr int kLenzKinds = 13;

// Guards both tables.
std::mutex& LenzLock() {
  static std::mutex lock;
  return lock;
}

LStr255 PascalOf(const unsigned char* bytes, size_t length) {
  unsigned char text[256];
  // The length prefix is one byte, so a text of 300 bytes is cut to its first 255.
  text[0] = static_cast<unsigned char>(length > 255 ? 255 : length);
  if (text[0] != 0) std::memcpy(text + 1, bytes, text[0]);
  return LStr255(text);
}

}  // namespace

std::vector<unsigned char> CCaptureInfoUtil::ReadLenzResourceBytes(const std::string& path) {
  std::vector<unsigned char> data;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return data;
  // The loop may start a last read just below the limit and so overshoot it by less than one
  // block; the extra room avoids a reallocation.
  data.reserve(CCaptureInfoUtil::kLenzFileLimit + CCaptureInfoUtil::kLenzReadSize);
  unsigned char block[CCaptureInfoUtil::kLenzReadSize];
  while (data.size() < CCaptureInfoUtil::kLenzFileLimit) {
    // The bytes collected so far double as the file offset, so a retry after EINTR resumes at the
    // same place.
    const ssize_t got = pread(fd, block, sizeof block, static_cast<off_t>(data.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    data.insert(data.end(), block, block + got);
    if (static_cast<size_t>(got) < sizeof block) break;  // the end of the file
  }
  close(fd);
  return data;
}

namespace {

// The caller must already hold LenzLock(): std::mutex is not recursive, so locking here would
// deadlock. An entry out of range is dropped and the other records still load.
void StoreLocked(CLenzInfo* table, int kind, int number, const LStr255& name) {
  if (kind < 0 || kind >= kLenzKinds || number < 0 || number > 255) return;
  table[kind].SetLenzInfo(kind, number, name);
}

}  // namespace

void CCaptureInfoUtil::StoreLenzRecords(const uint8_t* data, size_t size) {
  if (!data) return;
  std::lock_guard<std::mutex> lock(LenzLock());
  size_t pos = 0;
  // A record needs its three header bytes; a shorter tail holds no record.
  while (size - pos >= 3) {
    const int kind = data[pos];
    const int number = data[pos + 1];
    const size_t length = data[pos + 2];
    pos += 3;
    // The text ends at the end of the data when the record claims more than is left.
    const size_t taken = length < size - pos ? length : size - pos;
    const unsigned char* text = data + pos;
    // Since taken never exceeds what is left, pos stays at or below size and the unsigned size -
    // pos cannot wrap.
    pos += taken;

    // In CP932 a trail byte is 0x40 or higher, so this search cannot hit the middle of a two-byte
    // character.
    const void* comma = std::memchr(text, ',', taken);
    if (!comma) {
      const LStr255 name = PascalOf(text, taken);
      StoreLocked(LenzInfo, kind, number, name);
      StoreLocked(LenzInfo_LongName, kind, number, name);
      continue;
    }
    const size_t firstLength = static_cast<size_t>(static_cast<const unsigned char*>(comma) - text);
    const LStr255 first = PascalOf(text, firstLength);
    const LStr255 second = PascalOf(text + firstLength + 1, taken - firstLength - 1);
    // The shorter text becomes the short name whatever the order in the record: "ABCDE,AB" and
    // "AB,ABCDE" both give AB and ABCDE. Equal lengths keep the record's order.
    if (first.Length() > second.Length()) {
      StoreLocked(LenzInfo, kind, number, second);
      StoreLocked(LenzInfo_LongName, kind, number, first);
    } else {
      StoreLocked(LenzInfo, kind, number, first);
      StoreLocked(LenzInfo_LongName, kind, number, second);
    }
  }
}

void CCaptureInfoUtil::DoReadLenzFile() {
  const std::string path = ui::ResourcePath("lens", "");
  if (path.empty()) return;
  std::vector<unsigned char> data = ReadLenzResourceBytes(path);
  if (data.empty()) return;
  VekZScramble scramble;
  scramble.SetPassword(kLenzResourcePassword);
  scramble.Scramble(data.data(), static_cast<uint32_t>(data.size()), 0);
  StoreLenzRecords(data.data(), data.size());
}

// The kind is checked here because it indexes the array; GetLenzInfo checks the number. The name
// is returned by value, so it stays valid after the lock is released.
LStr255 CCaptureInfoUtil::GetLenzName(int kind, int number) {
  if (kind < 0 || kind >= kLenzKinds) return CLenzInfo::NoName();
  std::lock_guard<std::mutex> lock(LenzLock());
  return LenzInfo[kind].GetLenzInfo(number);
}

LStr255 CCaptureInfoUtil::GetLongLenzName(int kind, int number) {
  if (kind < 0 || kind >= kLenzKinds) return CLenzInfo::NoName();
  std::lock_guard<std::mutex> lock(LenzLock());
  return LenzInfo_LongName[kind].GetLenzInfo(number);
}

void CCaptureInfoUtil::SetLenzInfo(int kind, int number, LStr255 name) {
  std::lock_guard<std::mutex> lock(LenzLock());
  StoreLocked(LenzInfo, kind, number, name);
}

void CCaptureInfoUtil::SetLongLenzInfo(int kind, int number, LStr255 name) {
  std::lock_guard<std::mutex> lock(LenzLock());
  StoreLocked(LenzInfo_LongName, kind, number, name);
}

void CCaptureInfoUtil::ClearLenzInfo() {
  std::lock_guard<std::mutex> lock(LenzLock());
  for (int kind = 0; kind < kLenzKinds; ++kind) {
    LenzInfo[kind] = CLenzInfo();
    LenzInfo_LongName[kind] = CLenzInfo();
  }
}

void* ReadLenzFile() {
  CCaptureInfoUtil::DoReadLenzFile();
  return nullptr;
}

std::string GetLenzname(int kind, int number) {
  const LStr255 name = CCaptureInfoUtil::GetLongLenzName(kind, number);
  std::string utf8;
  tTextConvert convert;
  // The fallback needs both an error and an empty result; text produced despite an error is still
  // returned.
  if (convert.PascalTextToUTF8String(name, &utf8) != 0 && utf8.empty()) return "-- -- --";
  return utf8;
}

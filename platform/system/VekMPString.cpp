/*
 * Handles strings that keep their length in byte 0, and reads the mounted volumes. Lengths stop at
 * 255, so a destination of 256 bytes holds whatever the string functions write. LoadDrive reads
 * the mount table anew on each call and registers the entry at the given index with
 * VekYFolderRegistry, so an index keeps its meaning only while the mounts stay the same.
 */
#include "VekMPString.h"

#include <mntent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstring>
#include <set>
#include <vector>

#include "VekYFolderRegistry.h"

void PStrCpy(unsigned char* destination, const unsigned char* source) {
  std::memmove(destination, source, size_t{source[0]} + 1);
}

uint8_t PStrCat(unsigned char* destination, const unsigned char* source) {
  size_t have = destination[0];
  size_t add = source[0];
  // The source loses its tail when room runs out: 250 bytes plus 10 takes only 5 of them.
  if (have + add > 255) add = 255 - have;
  std::memmove(destination + 1 + have, source + 1, add);
  destination[0] = static_cast<unsigned char>(have + add);
  return destination[0];
}

uint8_t PStrInsert(unsigned char* destination, const unsigned char* source) {
  size_t have = destination[0];
  size_t add = source[0];
  if (add > 255) add = 255;
  size_t keep = have + add > 255 ? 255 - add : have;
  // The old text moves up before the source takes its place, and loses its tail if needed: 250
  // bytes with 10 inserted keep 245.
  std::memmove(destination + 1 + add, destination + 1, keep);
  std::memmove(destination + 1, source + 1, add);
  destination[0] = static_cast<unsigned char>(add + keep);
  return destination[0];
}

// Answers 1 for equal strings and 0 otherwise, the reverse of memcmp.
int32_t PStrCmp(const unsigned char* a, const unsigned char* b) {
  return (a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0) ? 1 : 0;
}

void PtoCStr(char* text, const unsigned char* source) {
  size_t n = source[0];
  std::memmove(text, source + 1, n);
  text[n] = '\0';
}

void CtoPStr(unsigned char* destination, const char* text) {
  size_t n = text == nullptr ? 0 : strnlen(text, 255);
  std::memmove(destination + 1, text, n);
  // The length goes in last, so text may start at destination itself.
  destination[0] = static_cast<unsigned char>(n);
}

namespace {

// Mount points of the system, each device once.
std::vector<std::string> MountPoints() {
  std::vector<std::string> points;
  std::set<dev_t> seen;
  FILE* table = setmntent("/proc/self/mounts", "r");
  if (table == nullptr) {
    points.push_back("/");
    return points;
  }
  struct mntent entry;
  char buffer[4096];
  while (getmntent_r(table, &entry, buffer, sizeof(buffer)) != nullptr) {
    struct stat st;
    // insert fails for a device already seen, so the first usable mount point in the table stands
    // for it.
    if (stat(entry.mnt_dir, &st) == 0 && S_ISDIR(st.st_mode) && seen.insert(st.st_dev).second) {
      points.emplace_back(entry.mnt_dir);
    }
  }
  endmntent(table);
  return points;
}

uint32_t Clamp32(unsigned long long v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

}  // namespace

OSErr VekMMacDrive::LoadDrive(int32_t index) {
  // Cleared first, so a failed load leaves no values from the drive loaded before.
  m_param = VekMVolumeParam();
  m_name[0] = 0;
  std::vector<std::string> points = MountPoints();
  if (index < 0 || static_cast<size_t>(index) >= points.size()) {
    return nsvErr;
  }
  const std::string& point = points[static_cast<size_t>(index)];
  int16_t vRefNum = 0;
  if (!VekYFolderRegistry::RegisterVolume(point, &vRefNum)) {
    return nsvErr;
  }
  std::string mount;
  std::string name;
  VekYFolderRegistry::GetVolume(vRefNum, &mount, &name);
  CtoPStr(m_name, name.c_str());
  m_param.vRefNum = vRefNum;
  m_param.mountPoint = mount;
  m_param.driveNumber = static_cast<int16_t>(index + 1);
  struct statvfs vfs;
  if (statvfs(point.c_str(), &vfs) == 0) {
    m_param.blockSize = static_cast<uint32_t>(vfs.f_frsize);
    m_param.totalBlocks = Clamp32(vfs.f_blocks);
    m_param.freeBlocks = Clamp32(vfs.f_bavail);
    if ((vfs.f_flag & ST_RDONLY) != 0) {
      m_param.attributes |= 0x8000;
    }
  }
  return noErr;
}

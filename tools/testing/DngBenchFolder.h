// The work folder of a benchmark that develops a DNG it generates: a folder of its own under
// /tmp holding the file (for the outside anchor, such as dcraw, to read) and the paged store
// of the manager's buffers; the bytes stay in memory for the manager's memory storage. The
// store is closed and the folder removed at the end of the scope. One at a time in a program.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ServerBenchPagedStore.h"

namespace serverbench {

class DngBenchFolder {
 public:
  DngBenchFolder() = default;
  DngBenchFolder(const DngBenchFolder&) = delete;
  DngBenchFolder& operator=(const DngBenchFolder&) = delete;
  ~DngBenchFolder() {
    m_Paged.Close();
    std::error_code ec;
    if (!m_Folder.empty()) std::filesystem::remove_all(m_Folder, ec);
  }

  // Makes the folder from the mkdtemp pattern ("/tmp/name-XXXXXX"), writes file into it as
  // scene.dng and opens a paged store for two images of imageBytes each, with the image
  // information and TIFF/Exif prototypes: false, with the reason printed, when a step fails.
  bool Open(const char* pattern, const std::vector<uint8_t>& file, size_t imageBytes) {
    std::vector<char> name(pattern, pattern + std::char_traits<char>::length(pattern) + 1);
    if (mkdtemp(name.data()) == nullptr) {
      std::printf("cannot make a folder from %s\n", pattern);
      return false;
    }
    m_Folder = name.data();
    m_Dng = m_Folder + "/scene.dng";
    m_Bytes.assign(file.begin(), file.end());
    std::ofstream out(m_Dng, std::ios::binary);
    out.write(reinterpret_cast<const char*>(m_Bytes.data()), static_cast<std::streamsize>(m_Bytes.size()));
    if (!out) {
      std::printf("cannot write %s\n", m_Dng.c_str());
      return false;
    }
    const uint32_t frames = static_cast<uint32_t>(2 * imageBytes / 4096) + 8192;
    if (!m_Paged.Open(m_Folder, frames, PagedStore::kImageInfo | PagedStore::kTiffExif)) {
      std::printf("cannot open the paged store in %s\n", m_Folder.c_str());
      return false;
    }
    return true;
  }

  const std::string& Dng() const { return m_Dng; }
  std::vector<unsigned char>& Bytes() { return m_Bytes; }

 private:
  std::string m_Folder, m_Dng;
  std::vector<unsigned char> m_Bytes;
  PagedStore m_Paged;
};

}  // namespace serverbench

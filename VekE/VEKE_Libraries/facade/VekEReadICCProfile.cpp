// Reading a whole file into a buffer: the start-up's ICC profiles.
#include <memory>

#include "VekE.h"
#include "VekZFile.h"
#include "VekZStorage.h"

int16_t VekE::ReadICCProfile(VekZBuffer<unsigned char>* buffer, const tOSXFileSpec* file) {
  if (!buffer || !file) return -1;
  std::unique_ptr<VekZStorageFile> storage(VekZStorageTools::CreateStorageFile(file));
  if (!storage || storage->Open(VekZFile::OPEN_PERM_READ) != 0) return -1;
  const int32_t length = static_cast<VekZStorage*>(storage.get())->GetLength();
  if (length <= 0) {
    storage->Close();
    return -1;
  }
  // Read into a fresh buffer first, so that a short read leaves the caller's buffer as it was.
  VekZBuffer<unsigned char> fresh;
  if (!fresh.Alloc(length)) {
    storage->Close();
    return -1;
  }
  int32_t count = length;
  const int16_t status = static_cast<VekZStorage*>(storage.get())->Read(fresh.GetPtr(), &count);
  storage->Close();
  if (status != 0 || count != length) return -1;
  buffer->Adopt(fresh);
  return 0;
}

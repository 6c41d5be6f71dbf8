// The condition check: the file type, JPEG quality and size each shot is fetched with.
#include "WindowsController.h"

void WindowsController::CheckConditions(int32_t imageFormat, int32_t rawFileType,
                                        int32_t jpegQuality, int32_t imageSize) {
  // Another image format keeps the file type last seen.
  if (imageFormat == 0) imageKindMode_ = 0;
  if (imageFormat == 1) imageKindMode_ = rawFileType != 0 ? 2 : 1;
  if (imageFormat == 2) imageKindMode_ = rawFileType != 0 ? 4 : 3;
  imageQualtyMode_ = jpegQuality;
  imageSizeMode_ = imageSize;
}

int32_t WindowsController::RequestFormatOf(int32_t fileType) const {
  switch (fileType) {
    case 0: {
      const int32_t quality = imageQualtyMode_;
      return quality >= 0 && quality <= 3 ? 2 + quality : 0;
    }
    case 2:
    case 4:
      return 1;
    default:
      return 0;
  }
}

int32_t WindowsController::RequestSize() const {
  const int32_t size = imageSizeMode_;
  return size >= 0 && size <= 4 ? size : 0;
}

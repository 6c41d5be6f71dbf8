// Showing a fetched finder image.
#include "WindowsController.h"

void WindowsController::ShowFinderImage(const std::string&, int32_t, const std::string&) {}

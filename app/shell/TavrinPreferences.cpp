// The preferences layer: the class methods of TavrinController over the user defaults.
#include <sys/stat.h>

#include <cstdlib>

#include "TavrinController.h"
#include "UiApplication.h"
#include "UiDefaults.h"

namespace {

// The kind decides where a first-read default comes from: kInt takes intDefault, kText takes
// textDefault, and kFolder uses neither, because its path depends on the user's home and can only
// be built at run time.
enum class DefaultKind { kInt, kText, kFolder };

// A row fills the default field that its kind reads; kText rows carry a text, the others leave
// textDefault null.
struct PreferenceRow {
  const char* key;
  DefaultKind kind;
  int32_t intDefault;
  const char* textDefault;
};

// Every key the layer answers, with the default written on its first read.
constexpr PreferenceRow kPreferences[] = {
    {"saveMode", DefaultKind::kInt, 0, nullptr},
    {"autoSaveFolder", DefaultKind::kFolder, 0, nullptr},
    {"saveFolder", DefaultKind::kFolder, 0, nullptr},
    {"bufferSaveFolder", DefaultKind::kFolder, 0, nullptr},
    {"saveBaseFileName", DefaultKind::kText, 0, "FOTQ"},
    {"saveBufferModeBaseFileName", DefaultKind::kText, 0, "FOTQ"},
    {"renbanKeta", DefaultKind::kInt, 4, nullptr},
    {"addBodyNumberToBaseName", DefaultKind::kInt, 0, nullptr},
    {"baseNameUseSubFolder", DefaultKind::kInt, 1, nullptr},
    {"releaseWithAF", DefaultKind::kInt, 0, nullptr},
    {"releaseLock", DefaultKind::kInt, 0, nullptr},
    {"startHour1", DefaultKind::kInt, 0, nullptr},
    {"startMin1", DefaultKind::kInt, 0, nullptr},
    {"startSecond1", DefaultKind::kInt, 0, nullptr},
    {"intervalHour", DefaultKind::kInt, 0, nullptr},
    {"intervalMin", DefaultKind::kInt, 0, nullptr},
    {"intervalSecond", DefaultKind::kInt, 0, nullptr},
    {"captureNumber1", DefaultKind::kInt, 1, nullptr},
    {"isAllOnceCapture", DefaultKind::kInt, 0, nullptr},
    {"startHour2", DefaultKind::kInt, 0, nullptr},
    {"startMin2", DefaultKind::kInt, 0, nullptr},
    {"startSecond2", DefaultKind::kInt, 0, nullptr},
    {"startHour3", DefaultKind::kInt, 0, nullptr},
    {"startMin3", DefaultKind::kInt, 0, nullptr},
    {"startSecond3", DefaultKind::kInt, 0, nullptr},
    {"intervalHour2", DefaultKind::kInt, 0, nullptr},
    {"intervalHour3", DefaultKind::kInt, 0, nullptr},
    {"intervalMin2", DefaultKind::kInt, 0, nullptr},
    {"intervalSecond2", DefaultKind::kInt, 0, nullptr},
    {"intervalMin3", DefaultKind::kInt, 0, nullptr},
    {"intervalSecond3", DefaultKind::kInt, 0, nullptr},
    {"captureNumber2", DefaultKind::kInt, 1, nullptr},
    {"captureNumber3", DefaultKind::kInt, 1, nullptr},
    {"bubleExposureMin1", DefaultKind::kInt, 0, nullptr},
    {"bubleExposureSecond1", DefaultKind::kInt, 0, nullptr},
    {"bubleExposureStep", DefaultKind::kInt, 0, nullptr},
    {"bubleExposureStepSecond", DefaultKind::kInt, 0, nullptr},
    {"bubleExposureMin2", DefaultKind::kInt, 0, nullptr},
    {"bubleExposureSecond2", DefaultKind::kInt, 0, nullptr},
    {"compositeMethod", DefaultKind::kInt, 0, nullptr},
    {"compositeAdjustment", DefaultKind::kInt, 0, nullptr},
    {"LiningUpOfWindowFlag", DefaultKind::kInt, 0, nullptr},
};

// Compares by content and case. The pointer leads into the constant table, so it stays valid for
// the whole run; null means the key has no row.
const PreferenceRow* FindRow(const std::string& key) {
  for (const PreferenceRow& row : kPreferences) {
    if (key == row.key) return &row;
  }
  return nullptr;
}

// Any stat failure counts as missing, an unreadable parent folder included, while a plain file of
// that name counts as existing.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Creates the folder when nothing exists there; a failure is not reported (the path is
// still used, and the later write into it fails).
void CreateWhenMissing(const std::string& path) {
  if (!Exists(path)) ::mkdir(path.c_str(), 0755);
}

// An unset HOME and an empty one both give the root folder.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : "/";
}

// "<home>/Documents/VELMOR/", each level created when missing.
std::string DefaultFolder() {
  std::string path = HomeFolder();
  // With HOME "/home/a" the path grows to "/home/a/" and ends as "/home/a/Documents/VELMOR/"; a
  // HOME that already ends in a slash gets no second one.
  if (path.empty() || path.back() != '/') path += '/';
  path += "Documents/";
  // mkdir makes a single level, so Documents has to be there before VELMOR is tried.
  CreateWhenMissing(path);
  path += "VELMOR/";
  CreateWhenMissing(path);
  return path;
}

// Builds the stored folder up again level by level, creating what is missing.
void MakeFolderPathExist(const std::string& folder) {
  // For "/a//b" the loop creates "/a", skips the empty part between the two slashes, then creates
  // "/a/b". A path without a leading slash is built from the working directory, and an empty one
  // creates nothing.
  std::string built;
  size_t i = 0;
  if (!folder.empty() && folder[0] == '/') {
    built = "/";
    i = 1;
  }
  while (i < folder.size()) {
    size_t slash = folder.find('/', i);
    std::string component = folder.substr(i, slash == std::string::npos ? std::string::npos : slash - i);
    i = slash == std::string::npos ? folder.size() : slash + 1;
    if (component.empty()) continue;
    if (!built.empty() && built.back() != '/') built += '/';
    built += component;
    CreateWhenMissing(built);
  }
}

}  // namespace

// A read with a side effect: the first read of a known key also stores its default. After that the
// stored value wins, even if the table's default changes later.
ui::PrefValue TavrinController::GetPreferenceValueOfKey(const std::string& key) {
  const PreferenceRow* row = FindRow(key);
  // A key without a row gives a null value even if something was stored under it, so a new
  // preference needs a row before it can be read here.
  if (row == nullptr) return {};
  ui::UserDefaults& defaults = ui::UserDefaults::Standard();
  ui::PrefValue stored = defaults.ObjectForKey(key);
  if (!stored.IsNull()) {
    // The stored auto-save folder may have been removed since the last run, so it is built again
    // on each read; other folder keys come back as stored.
    if (key == "autoSaveFolder") MakeFolderPathExist(stored.StringValue());
    return stored;
  }
  ui::PrefValue value;
  switch (row->kind) {
    case DefaultKind::kInt:
      value = ui::PrefValue(row->intDefault);
      break;
    case DefaultKind::kText:
      value = ui::PrefValue(row->textDefault);
      break;
    case DefaultKind::kFolder:
      value = ui::PrefValue(DefaultFolder());
      break;
  }
  // Storing a folder default fixes its path: a later change of HOME no longer moves it.
  defaults.SetObject(key, value);
  return value;
}

// A first read through here stores the default too; renbanKeta, for example, is written as 4 and
// returned as 4.
int32_t TavrinController::GetIntValuePreferenceValueOfKey(const std::string& key) {
  return GetPreferenceValueOfKey(key).IntValue();
}

// The key is not checked against the table, so an unknown key is stored but
// GetPreferenceValueOfKey will not return it.
void TavrinController::SetPreferenceValueOfKey(const std::string& key, const ui::PrefValue& object) {
  ui::UserDefaults::Standard().SetObject(key, object);
}

void TavrinController::SetPreferenceValueOfKey(const std::string& key, int32_t value) {
  SetPreferenceValueOfKey(key, ui::PrefValue(value));
}

std::pair<float, float> TavrinController::GetScreenSize() {
  ui::Size size = ui::FirstDisplaySize();
  return {static_cast<float>(size.width), static_cast<float>(size.height)};
}

std::vector<std::string> TavrinController::PreferenceKeys() {
  std::vector<std::string> keys;
  for (const PreferenceRow& row : kPreferences) keys.emplace_back(row.key);
  return keys;
}

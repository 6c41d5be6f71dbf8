// User defaults: the application's settings, kept between runs.
//
// A value is a 32-bit integer, a double or a string, returned as it was stored (the type
// survives the file). Reads look at the stored values first, then at the registered
// defaults (which are never written). The application names its file with SetStorageFile
// before it reads its settings; until then values are kept in memory only (and go into the
// file once it is named). Values are written back by Synchronize and when the program
// ends; the file is replaced whole, never half written. Reading the file takes time in
// proportion to its size.
// Thread-safe: any thread may read and write.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>

namespace ui {

class PrefValue {
 public:
  PrefValue() = default;
  PrefValue(int32_t v) : v_(v) {}
  PrefValue(double v) : v_(v) {}
  PrefValue(std::string v) : v_(std::move(v)) {}
  PrefValue(const char* v) : v_(std::string(v)) {}

  bool IsNull() const { return v_.index() == 0; }
  bool IsInt() const { return v_.index() == 1; }
  bool IsDouble() const { return v_.index() == 2; }
  bool IsString() const { return v_.index() == 3; }
  // A number as a 32-bit integer (a double truncated toward zero, clamped); a string read
  // like a typed number: leading blanks, a sign and the digits that follow, else 0.
  int32_t IntValue() const;
  double DoubleValue() const;
  // A string as it is; a number in decimal; "" for null.
  std::string StringValue() const;
  bool operator==(const PrefValue&) const = default;

 private:
  std::variant<std::monostate, int32_t, double, std::string> v_;
};

class UserDefaults {
 public:
  static UserDefaults& Standard();
  // Points the standard defaults at another file (writing the current values back first)
  // and reads it. For tests and for the program's command line.
  static void SetStorageFile(const std::string& path);
  // The file named last; empty while none is.
  static std::string StorageFile();
  // The values a settings file with this text holds, read as the file is (lines it does not
  // understand are skipped). For checks of the reader.
  static std::map<std::string, PrefValue> ParseStorageText(const std::string& text);

  PrefValue ObjectForKey(const std::string& key) const;  // null when neither stored nor registered
  std::string StringForKey(const std::string& key) const;  // numbers in decimal; "" when missing
  int32_t IntegerForKey(const std::string& key) const;     // 0 when missing
  double DoubleForKey(const std::string& key) const;
  bool BoolForKey(const std::string& key) const;

  void SetObject(const std::string& key, const PrefValue& value);  // a null value removes
  void SetInteger(const std::string& key, int32_t value) { SetObject(key, PrefValue(value)); }
  void SetDouble(const std::string& key, double value) { SetObject(key, PrefValue(value)); }
  void SetString(const std::string& key, const std::string& value) { SetObject(key, PrefValue(value)); }
  void SetBool(const std::string& key, bool value) { SetInteger(key, value ? 1 : 0); }
  void RemoveObject(const std::string& key);
  // Values answered for keys that hold nothing; added to those registered before.
  void RegisterDefaults(const std::map<std::string, PrefValue>& defaults);
  // Writes the values to the file; false when that failed or no file is named.
  bool Synchronize();

  struct Impl;

 private:
  UserDefaults();
  ~UserDefaults();
  std::unique_ptr<Impl> d_;
};

}  // namespace ui

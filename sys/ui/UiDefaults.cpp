// User defaults over QSettings, in a file format of ours that keeps each value's type:
// one line per key, "key=i:42", "key=d:0.5" or "key=s:text", with backslash escapes.
#include "UiDefaults.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include <locale.h>

#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <QSettings>

#include "UiPrivate.h"

namespace ui {

namespace {

// Decimal numbers in the file and in texts always use a point, whatever the user's locale
// (Qt turns the user's locale on at start, and strtod would then stop at the point).
double ParseDecimal(const char* text, char** end) {
  // The static is set up once, on the first call, and kept for the rest of the program. If
  // newlocale fails it stays null, and the next line falls back to strtod under the current
  // locale.
  static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  return c != static_cast<locale_t>(nullptr) ? strtod_l(text, end, c) : std::strtod(text, end);
}

}  // namespace

// Switches on the variant's alternative, in the order v_ declares them: 0 is null, 1 an integer, 2
// a double, 3 a string. Null gives 0.
int32_t PrefValue::IntValue() const {
  switch (v_.index()) {
    case 1:
      return std::get<1>(v_);
    case 2: {
      double d = std::get<2>(v_);
      // NaN has to go first: both comparisons below are false for it, and casting it to an integer
      // is undefined. The clamps keep the cast in range for the same reason; 3e9 gives INT32_MAX
      // and -7.9 gives -7.
      if (std::isnan(d)) return 0;
      if (d >= 2147483647.0) return INT32_MAX;
      if (d <= -2147483648.0) return INT32_MIN;
      return static_cast<int32_t>(d);
    }
    case 3: {
      const std::string& s = std::get<3>(v_);
      size_t i = 0;
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) ++i;
      bool negative = false;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
      int64_t v = 0;
      // Stops at the first character that is not a digit, so "12abc" gives 12, "-7.9" gives -7 and
      // "abc" gives 0.
      for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        // The limit is one above INT32_MAX so that "-2147483648" is still read to its end.
        // Breaking off here also keeps v far from overflowing: "99999999999" stops at 9999999999
        // and is clamped.
        if (v > int64_t(INT32_MAX) + 1) break;  // clamped below
      }
      if (negative) v = -v;
      if (v > INT32_MAX) return INT32_MAX;
      if (v < INT32_MIN) return INT32_MIN;
      return static_cast<int32_t>(v);
    }
    default:
      return 0;
  }
}

double PrefValue::DoubleValue() const {
  switch (v_.index()) {
    case 1:
      return std::get<1>(v_);
    case 2:
      return std::get<2>(v_);
    case 3:
      // With no end pointer the rest of the text is ignored: "0.5x" gives 0.5, and text without a
      // number gives 0.
      return ParseDecimal(std::get<3>(v_).c_str(), nullptr);
    default:
      return 0;
  }
}

std::string PrefValue::StringValue() const {
  switch (v_.index()) {
    case 1:
      return std::to_string(std::get<1>(v_));
    case 2: {
      char buf[64];
      // to_chars ignores the locale, and 17 significant digits are enough to read the same double
      // back; 0.1 comes out as 0.10000000000000001. It writes no terminating zero, so the string
      // is cut at done.ptr.
      auto done = std::to_chars(buf, buf + sizeof buf, std::get<2>(v_), std::chars_format::general, 17);
      return std::string(buf, done.ptr);
    }
    case 3:
      return std::get<3>(v_);
    default:
      return "";
  }
}

namespace {

// Takes out the characters that have a meaning in the file: ParseTyped splits at newlines,
// ParseTypedLine strips trailing carriage returns and ends the key at the first equals sign. The
// key a=b is written as a\eb.
QByteArray Escape(const QByteArray& in) {
  QByteArray out;
  for (char c : in) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '=' ) out += "\\e";
    else out += c;
  }
  return out;
}

// Undoes Escape in one pass from the left, so an escaped backslash followed by the letter n stays
// those two characters and does not turn into a newline.
QByteArray Unescape(const QByteArray& in) {
  QByteArray out;
  for (int i = 0; i < in.size(); ++i) {
    char c = in[i];
    // A backslash that ends the text has nothing to escape and is kept as it is.
    if (c != '\\' || i + 1 == in.size()) {
      out += c;
      continue;
    }
    char n = in[++i];
    // An escape that is not n, r or e yields the character itself, which is also how a doubled
    // backslash becomes one.
    out += n == 'n' ? '\n' : n == 'r' ? '\r' : n == 'e' ? '=' : n;
  }
  return out;
}

// One line of the file; a line it does not understand is skipped, never fatal.
void ParseTypedLine(QByteArray line, QSettings::SettingsMap& map) {
  while (!line.isEmpty() && (line.endsWith('\n') || line.endsWith('\r'))) line.chop(1);
  int eq = line.indexOf('=');
  // The shortest line accepted is "k=s:", with eq 1 and size 4: the key may not be empty, the
  // value may. The size test must come before line[eq + 2] is read.
  if (eq <= 0 || line.size() < eq + 3 || line[eq + 2] != ':') return;
  QString key = QString::fromUtf8(Unescape(line.left(eq)));
  char type = line[eq + 1];
  QByteArray raw = Unescape(line.mid(eq + 3));
  if (type == 'i') {
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // make a good line look bad.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(raw.constData(), &end, 10);
    // The whole value has to be a number in 32-bit range; "i:", "i:42x" and "i:3000000000" leave
    // the map unchanged.
    if (errno || end == raw.constData() || *end || v < INT32_MIN || v > INT32_MAX) return;
    // insert replaces an earlier entry, so the last of several valid lines with the same key wins.
    map.insert(key, QVariant(static_cast<int>(v)));
  } else if (type == 'd') {
    char* end = nullptr;
    double v = ParseDecimal(raw.constData(), &end);
    if (end == raw.constData() || *end) return;
    map.insert(key, QVariant(v));
  } else if (type == 's') {
    map.insert(key, QVariant(QString::fromUtf8(raw)));
  }
}

// The whole text, line by line: one pass over the bytes, each line copied once.
void ParseTyped(const QByteArray& text, QSettings::SettingsMap& map) {
  qsizetype start = 0;
  while (start < text.size()) {
    qsizetype end = text.indexOf('\n', start);
    // The last line may lack its newline; it then runs to the end of the text.
    if (end < 0) end = text.size();
    ParseTypedLine(text.mid(start, end - start), map);
    start = end + 1;
  }
}

// Reads what it can (see ParseTypedLine).
bool ReadTyped(QIODevice& device, QSettings::SettingsMap& map) {
  // Success is reported whatever the text holds, so skipped lines do not become a format error in
  // QSettings.
  ParseTyped(device.readAll(), map);
  return true;
}

// The type letter comes from the variant's type, and ParseTypedLine turns it back into the same
// type. Types other than integers and doubles are written as strings.
bool WriteTyped(QIODevice& device, const QSettings::SettingsMap& map) {
  for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
    const QVariant& v = it.value();
    QByteArray line = Escape(it.key().toUtf8()) + '=';
    switch (v.typeId()) {
      case QMetaType::Int:
      case QMetaType::LongLong:
      case QMetaType::UInt:
        line += "i:" + QByteArray::number(v.toInt());
        break;
      case QMetaType::Double:
        line += "d:" + QByteArray::number(v.toDouble(), 'g', 17);
        break;
      default:
        line += "s:" + Escape(v.toString().toUtf8());
    }
    line += '\n';
    // A short write is reported as failure, so that QSettings does not take the save for a
    // success.
    if (device.write(line) != line.size()) return false;
  }
  return true;
}

QSettings::Format TypedFormat() {
  // Registered once for the whole program, since each registration takes one of the few custom
  // format slots QSettings has. Keys that differ only in case stay separate.
  static const QSettings::Format format =
      QSettings::registerFormat("tavrinprefs", ReadTyped, WriteTyped, Qt::CaseSensitive);
  return format;
}

PrefValue FromVariant(const QVariant& v) {
  if (!v.isValid()) return {};
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
      return PrefValue(static_cast<int32_t>(v.toInt()));
    case QMetaType::Double:
      return PrefValue(v.toDouble());
    default:
      return PrefValue(S(v.toString()));
  }
}

// A null would come out as an empty string here, so it must be handled earlier: SetObject removes
// the key instead, and unsaved holds no nulls.
QVariant ToVariant(const PrefValue& v) {
  if (v.IsInt()) return QVariant(static_cast<int>(v.IntValue()));
  if (v.IsDouble()) return QVariant(v.DoubleValue());
  return QVariant(Q(v.StringValue()));
}

}  // namespace

struct UserDefaults::Impl {
  mutable std::mutex m;  // guards everything below
  std::string path;
  std::unique_ptr<QSettings> settings;  // null until a file is set
  std::map<std::string, PrefValue> unsaved;  // the values while no file is set
  std::map<std::string, PrefValue> registered;

  // The caller holds m. Values still pending for the old file are written before settings is
  // replaced.
  void Open(const std::string& file) {
    if (settings) settings->sync();
    path = file;
    // absolutePath resolves a bare file name against the current directory.
    QDir().mkpath(QFileInfo(Q(file)).absolutePath());
    settings = std::make_unique<QSettings>(Q(file), TypedFormat());
    // Values set before any file was named go into the first file.
    for (const auto& [key, value] : unsaved) settings->setValue(Q(key), ToVariant(value));
    // From here on ObjectForKey and SetObject use settings alone; the cleared map also keeps a
    // second file from receiving these values.
    unsaved.clear();
  }
};

UserDefaults::UserDefaults() : d_(std::make_unique<Impl>()) {}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
UserDefaults::~UserDefaults() = default;

UserDefaults& UserDefaults::Standard() {
  // Kept to the end of the program: QSettings writes pending values when it is destroyed.
  static UserDefaults instance;
  return instance;
}

void UserDefaults::SetStorageFile(const std::string& path) {
  UserDefaults& u = Standard();
  std::lock_guard<std::mutex> lock(u.d_->m);
  u.d_->Open(path);
}

std::string UserDefaults::StorageFile() {
  UserDefaults& u = Standard();
  std::lock_guard<std::mutex> lock(u.d_->m);
  return u.d_->path;
}

// Looks in the file's values, or in unsaved while no file is set, and falls back to the registered
// defaults. The result is a copy made under the lock.
PrefValue UserDefaults::ObjectForKey(const std::string& key) const {
  std::lock_guard<std::mutex> lock(d_->m);
  if (d_->settings) {
    QVariant v = d_->settings->value(Q(key));
    if (v.isValid()) return FromVariant(v);
  } else if (auto stored = d_->unsaved.find(key); stored != d_->unsaved.end()) {
    return stored->second;
  }
  auto it = d_->registered.find(key);
  return it == d_->registered.end() ? PrefValue() : it->second;
}

std::string UserDefaults::StringForKey(const std::string& key) const {
  // Neither this nor the getters below take the lock themselves: ObjectForKey does, and std::mutex
  // must not be locked twice by one thread.
  return ObjectForKey(key).StringValue();
}

int32_t UserDefaults::IntegerForKey(const std::string& key) const { return ObjectForKey(key).IntValue(); }
double UserDefaults::DoubleForKey(const std::string& key) const { return ObjectForKey(key).DoubleValue(); }
// Follows IntegerForKey's conversion: "2" is true, while 0.5 truncates to 0 and is false.
bool UserDefaults::BoolForKey(const std::string& key) const { return IntegerForKey(key) != 0; }

void UserDefaults::SetObject(const std::string& key, const PrefValue& value) {
  std::lock_guard<std::mutex> lock(d_->m);
  if (!d_->settings) {
    if (value.IsNull()) d_->unsaved.erase(key);
    else d_->unsaved[key] = value;
  } else if (value.IsNull()) {
    d_->settings->remove(Q(key));
  } else {
    d_->settings->setValue(Q(key), ToVariant(value));
  }
}

void UserDefaults::RemoveObject(const std::string& key) { SetObject(key, PrefValue()); }

void UserDefaults::RegisterDefaults(const std::map<std::string, PrefValue>& defaults) {
  std::lock_guard<std::mutex> lock(d_->m);
  // A key registered again takes the newer value; other keys stay.
  for (const auto& [k, v] : defaults) d_->registered[k] = v;
}

bool UserDefaults::Synchronize() {
  std::lock_guard<std::mutex> lock(d_->m);
  if (!d_->settings) return false;  // no file to write to
  // sync also picks up changes another process has made to the file.
  d_->settings->sync();
  return d_->settings->status() == QSettings::NoError;
}

std::map<std::string, PrefValue> UserDefaults::ParseStorageText(const std::string& text) {
  QSettings::SettingsMap map;
  // fromRawData only points at text's bytes without copying them, which works because text
  // outlives the parse and the map gets its own copies.
  ParseTyped(QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())), map);
  std::map<std::string, PrefValue> values;
  for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
    values[S(it.key())] = FromVariant(it.value());
  }
  return values;
}

}  // namespace ui

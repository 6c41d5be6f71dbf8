#include "VekZCnvPolyLine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "VekZBuffer.h"
#include "VekZColorText.h"
#include "VekZFile.h"
#include "VekZIniFileIO.h"
#include "VekZMath.h"
#include "VekZPolygon2.h"
#include "VekZStorage.h"
#include "VekZStorageFilter.h"
#include "VekZString.h"
#include "VekZTableCache.h"

namespace {

const char kDefaultHeader[] = "VekZCnvPolyLine=";

double Norm(const _VEKZVECTOR2& p) { return std::hypot(p.x, p.y); }

// Points equal within the library tolerance relative to the first one.
bool NearPoint(const _VEKZVECTOR2& a, const _VEKZVECTOR2& b) {
  return Norm(a) * VekZMath::m_allowance >= std::hypot(a.x - b.x, a.y - b.y);
}

bool WithinBand(double value, double centre) {
  const double d = std::fabs(centre * VekZMath::m_allowance);
  return centre - d <= value && value <= centre + d;
}

// Order by x with not-a-number last: a strict weak order even for hostile values.
bool LessX(const _VEKZVECTOR2& a, const _VEKZVECTOR2& b) {
  const bool na = std::isnan(a.x), nb = std::isnan(b.x);
  if (na || nb) return !na && nb;
  return a.x < b.x;
}

// The last few long sorts, each kept as the points before and after: a camera file's tone
// table (4096 points, its reverse seldom in order) is reversed again for every file of that
// camera and every copy of its profile, and the sort costs more than the rest of the open. A
// kept sort gives the very order std::sort gave (equal x keep their places).
class SortMemo {
 public:
  static constexpr int32_t kMaxPoints = 16384;

  // Sorts p[0, n) by LessX.
  static void Sort(_VEKZVECTOR2* p, int32_t n) {
    static SortMemo memo;
    const size_t count = static_cast<size_t>(n);
    if (n > kMaxPoints) {
      std::sort(p, p + n, LessX);
      return;
    }
    {
      std::lock_guard<std::mutex> guard(memo.m_lock);
      for (const Entry& e : memo.m_entries) {
        if (e.count == count && std::memcmp(e.before.get(), p, sizeof(_VEKZVECTOR2) * count) == 0) {
          std::memcpy(p, e.after.get(), sizeof(_VEKZVECTOR2) * count);
          return;
        }
      }
    }
    // The points before the sort, then after it (without the memory, the sort is not kept).
    // Two arrays rather than one of twice the size: a table's points stay under the size the
    // allocators map and unmap for every block.
    std::unique_ptr<_VEKZVECTOR2[]> before(new (std::nothrow) _VEKZVECTOR2[count]);
    std::unique_ptr<_VEKZVECTOR2[]> after(before ? new (std::nothrow) _VEKZVECTOR2[count] : nullptr);
    if (after) std::memcpy(before.get(), p, sizeof(_VEKZVECTOR2) * count);
    std::sort(p, p + n, LessX);
    if (!after) return;
    std::memcpy(after.get(), p, sizeof(_VEKZVECTOR2) * count);
    std::lock_guard<std::mutex> guard(memo.m_lock);
    Entry& e = memo.m_entries[memo.m_next];
    memo.m_next = (memo.m_next + 1) % memo.m_entries.size();
    e.before = std::move(before);
    e.after = std::move(after);
    e.count = count;
  }

 private:
  struct Entry {
    std::unique_ptr<_VEKZVECTOR2[]> before, after;  // count points each
    size_t count = 0;
  };
  std::mutex m_lock;
  std::array<Entry, 4> m_entries;
  size_t m_next = 0;
};

}  // namespace

VekZCnvPolyLine::VekZCnvPolyLine(const VekZCnvPolyLine& other) { Share(other); }

void VekZCnvPolyLine::Share(const VekZCnvPolyLine& other) {
  if (&other == this) return;
  m_owner = other.m_owner;
  m_points = other.m_points;
  m_pointCount = other.m_pointCount;
  m_segmentHint.store(-1, std::memory_order_relaxed);
  m_splineReady = 0;
}

VekZCnvPolyLine::~VekZCnvPolyLine() = default;

void VekZCnvPolyLine::Free() {
  m_owner.reset();
  m_points = nullptr;
  m_pointCount = 0;
}

std::atomic<bool> VekZCnvPolyLine::s_bShareByteTables{true};

namespace {

// The points of a byte table of n >= 2 bytes (see SetByteTable) set into out: SetPoint's
// status, -1 without memory.
int16_t SetByteTablePoints(const uint8_t* v, int32_t n, VekZCnvPolyLine* out) {
  std::unique_ptr<_VEKZVECTOR2[]> points(new (std::nothrow) _VEKZVECTOR2[static_cast<size_t>(n)]);
  if (!points) return -1;
  for (int32_t i = 0; i < n; ++i) points[i] = {i / double(n - 1), v[i] / 255.0};
  return out->SetPoint(points.get(), n, 0);
}

// The curves of the last few byte tables made in the process: a camera file's tone table is
// made into a curve by its maker note's reader, the raw reader and the camera defaults, for
// every develop of every file of that camera. Each is kept whole and handed out by Share.
using SharedByteCurve = std::shared_ptr<const VekZCnvPolyLine>;
VekZTableCache<SharedByteCurve>& ByteTableCurves() {
  static VekZTableCache<SharedByteCurve> curves(8);
  return curves;
}

}  // namespace

int16_t VekZCnvPolyLine::SetByteTable(const uint8_t* v, int32_t n) {
  if (n == 0) return SetPoint(nullptr, 0, 0);
  if (n < 2 || v == nullptr) return -1;
  if (!s_bShareByteTables.load(std::memory_order_relaxed)) return SetByteTablePoints(v, n, this);
  VekZTableCacheKey key;
  key.Reserve(1 + (static_cast<size_t>(n) + 7) / 8);
  key.Add(int64_t{n});
  key.Add(v, static_cast<size_t>(n));
  SharedByteCurve curve;
  int16_t st = 0;
  const bool found = ByteTableCurves().FindOrMake(key, &curve, [v, n, &st](SharedByteCurve* made) {
    std::shared_ptr<VekZCnvPolyLine> kept;
    try {
      kept = std::make_shared<VekZCnvPolyLine>();
    } catch (const std::bad_alloc&) {
      st = -1;
      return false;
    }
    st = SetByteTablePoints(v, n, kept.get());
    if (st != 0) return false;
    *made = std::move(kept);
    return true;
  });
  if (!found) return st != 0 ? st : -1;
  Share(*curve);
  return 0;
}

int16_t VekZCnvPolyLine::SetPoint(const _VEKZVECTOR2* points, int32_t n, uint8_t sort) {
  if (n == 0) {
    Free();
    m_splineReady = 0;
    return 0;
  }
  if (n < 2 || !points) return -1;
  _VEKZVECTOR2* p = m_points;
  // An array held in common with a copy is never written: this curve takes its own.
  if (n != m_pointCount || m_owner.use_count() > 1) {
    // The new array first: when it cannot be had the curve stays as it was. The points may
    // lie in the old array, which stays until they are copied.
    p = new (std::nothrow) _VEKZVECTOR2[static_cast<size_t>(n)];
    if (!p) return -1;
    std::shared_ptr<_VEKZVECTOR2[]> owner;
    try {
      owner.reset(p);  // frees the array itself when its count cannot be had
    } catch (const std::bad_alloc&) {
      return -1;
    }
    std::memcpy(p, points, sizeof(_VEKZVECTOR2) * static_cast<size_t>(n));
    m_owner = std::move(owner);
    m_points = p;
    m_pointCount = n;
  } else if (p != points) {
    std::memmove(p, points, sizeof(_VEKZVECTOR2) * static_cast<size_t>(n));
  }
  if (sort) {
    bool ordered = true;
    for (int32_t i = 0; i + 1 < n && ordered; ++i) ordered = p[i].x <= p[i + 1].x;
    if (!ordered) {
      if (n > 15) {
        SortMemo::Sort(p, n);
      } else {
        for (int32_t j = 0; j + 1 < n; ++j) {
          for (int32_t m = j + 1; m < n; ++m) {
            if (p[j].x > p[m].x) std::swap(p[j], p[m]);
          }
        }
      }
    }
  }
  // A leading run of equal x: its inner points take the run's smallest y.
  int32_t r = 1;
  while (r < n && !(p[r].x > p[0].x)) ++r;
  if (r >= 2) {
    double lo = p[0].y;
    for (int32_t i = 1; i < r; ++i) lo = std::min(lo, p[i].y);
    for (int32_t i = 1; i < r; ++i) p[i].y = lo;
  }
  // A trailing run of equal x: its inner points take the run's largest y.
  int32_t s = n - 2;
  while (s >= 0 && !(p[s].x < p[n - 1].x)) --s;
  if (s < n - 2) {
    double hi = p[s + 1].y;
    for (int32_t i = s + 1; i < n; ++i) hi = std::max(hi, p[i].y);
    for (int32_t i = s + 1; i < n - 1; ++i) p[i].y = hi;
  }
  m_segmentHint.store(-1, std::memory_order_relaxed);
  m_splineReady = 0;
  return 0;
}

int16_t VekZCnvPolyLine::AddPoint(const _VEKZVECTOR2* points, int32_t n) {
  if (!points || n <= 0) return -1;
  const int64_t total = int64_t{m_pointCount} + n;
  if (total <= 1 || m_pointCount == 0 || total > 2147483647) return -1;
  VekZBuffer<_VEKZVECTOR2> work;
  _VEKZVECTOR2* w = work.NewFunc(static_cast<int32_t>(total), 1);
  if (!w) return -1;
  std::memcpy(w, m_points, sizeof(_VEKZVECTOR2) * static_cast<size_t>(m_pointCount));
  std::memcpy(w + m_pointCount, points, sizeof(_VEKZVECTOR2) * static_cast<size_t>(n));
  return SetPoint(w, static_cast<int32_t>(total), 1);
}

int16_t VekZCnvPolyLine::SetSplinePoint() const {
  VekZPolygon2 polygon;
  if (m_pointCount > 0) polygon.InsBottom(m_points[0]);
  for (int32_t i = 1; i < m_pointCount; ++i) {
    if (!NearPoint(m_points[i - 1], m_points[i])) polygon.InsBottom(m_points[i]);
  }
  if (m_spline.Init(polygon, 0.01, 0) > 0) {
    m_splineReady = 1;
    return 0;
  }
  return -1;
}

double VekZCnvPolyLine::ConvertSpline(const double& x, double /*step*/, uint8_t clamp) const {
  const int32_t n = m_pointCount;
  if (n < 2) return x;
  double y = 0;
  if (!m_splineReady) SetSplinePoint();
  if (clamp && x < m_points[0].x) {
    y = m_points[0].y;
  } else if (clamp && x > m_points[n - 1].x) {
    y = m_points[n - 1].y;
  } else if (!m_splineReady) {
    // No cubic through fewer than three distinct points: the straight segments are the
    // curve (the spline of two points would be their line).
    y = Convert(x, 0);
  } else {
    VekZVector2 a, b;
    if (!m_spline.SplineFor(x, &y, nullptr, nullptr, &a, &b)) {
      y = a.x == b.x ? a.y : a.y + (x - a.x) * (b.y - a.y) / (b.x - a.x);
    }
  }
  if (clamp) {
    if (y < 0) y = 0;
    if (y > 1) y = 1;
  }
  return y;
}

bool VekZCnvPolyLine::IsLinearPoints() const {
  const int32_t n = m_pointCount;
  if (n < 2) return true;
  const bool rising = m_points[1].y > m_points[0].y;
  for (int32_t i = 0; i + 1 < n; ++i) {
    if (rising ? !(m_points[i + 1].y > m_points[i].y) : (m_points[i + 1].y > m_points[i].y)) return false;
  }
  return true;
}

bool VekZCnvPolyLine::IsEqualConvert(const VekZCnvPolyLine& other, uint8_t endTest) const {
  if (m_pointCount < 2 || other.m_pointCount < 2) return true;
  for (int32_t i = 0; i < m_pointCount; ++i) {
    if (!WithinBand(m_points[i].y, other.Convert(m_points[i].x, 0))) return false;
  }
  for (int32_t i = 0; i < other.m_pointCount; ++i) {
    if (!WithinBand(other.m_points[i].y, Convert(other.m_points[i].x, 0))) return false;
  }
  if (endTest) {
    const double lo = std::min(m_points[0].x, other.m_points[0].x) - 1;
    const double hi = std::max(m_points[m_pointCount - 1].x, other.m_points[other.m_pointCount - 1].x) + 1;
    for (double x : {lo, hi}) {
      if (!WithinBand(Convert(x, 0), other.Convert(x, 0))) return false;
    }
  }
  return true;
}

bool VekZCnvPolyLine::operator==(const VekZCnvPolyLine& other) const {
  if (m_pointCount != other.m_pointCount) return false;
  for (int32_t i = 0; i < m_pointCount; ++i) {
    if (!NearPoint(m_points[i], other.m_points[i])) return false;
  }
  return true;
}

VekZCnvPolyLine VekZCnvPolyLine::operator*(const VekZCnvPolyLine& inner) const {
  VekZCnvPolyLine result;
  if (m_pointCount < 2) {
    if (inner.m_pointCount >= 2) result.SetPoint(inner.m_points, inner.m_pointCount, 0);
    return result;
  }
  if (inner.m_pointCount < 2) {
    result.SetPoint(m_points, m_pointCount, 0);
    return result;
  }
  const int64_t total = int64_t{inner.m_pointCount} + m_pointCount;
  if (total > 2147483647) return result;
  VekZBuffer<_VEKZVECTOR2> work;
  _VEKZVECTOR2* w = work.NewFunc(static_cast<int32_t>(total), 1);
  if (!w) return result;
  for (int32_t i = 0; i < inner.m_pointCount; ++i) {
    w[i].x = inner.m_points[i].x;
    w[i].y = Convert(inner.m_points[i].y, 0);
  }
  VekZCnvPolyLine reverse;
  if (reverse.SetReverse(inner) != 0) return result;
  for (int32_t i = 0; i < m_pointCount; ++i) {
    w[inner.m_pointCount + i].x = reverse.Convert(m_points[i].x, 0);
    w[inner.m_pointCount + i].y = m_points[i].y;
  }
  result.SetPoint(w, static_cast<int32_t>(total), 1);
  return result;
}

int16_t VekZCnvPolyLine::SetReverse(const VekZCnvPolyLine& source) {
  if (source.m_pointCount < 2) return SetPoint(nullptr, 0, 0);
  VekZBuffer<_VEKZVECTOR2> work;
  _VEKZVECTOR2* w = work.NewFunc(source.m_pointCount, 1);
  if (!w) return -1;
  for (int32_t i = 0; i < source.m_pointCount; ++i) w[i] = {source.m_points[i].y, source.m_points[i].x};
  return SetPoint(w, source.m_pointCount, 1);
}

int16_t VekZCnvPolyLine::Solve(VekZCnvPolyLine* result, const VekZCnvPolyLine& q, const VekZCnvPolyLine& r) {
  if (!result) return -1;
  VekZCnvPolyLine reverse;
  const int16_t status = reverse.SetReverse(r);
  if (status == 0) {
    const VekZCnvPolyLine composed = reverse * q;
    result->SetPoint(composed.m_points, composed.m_pointCount, 0);
  }
  return status;
}

int16_t VekZCnvPolyLine::Set(const VekZCnvPolyLine& source, double a, double b) {
  const int32_t n = source.m_pointCount;
  if (n < 2) return SetPoint(nullptr, 0, 0);
  VekZBuffer<_VEKZVECTOR2> work;
  _VEKZVECTOR2* w = work.NewFunc(n, 1);
  if (!w) return -1;
  for (int32_t i = 0; i < n; ++i) {
    const _VEKZVECTOR2& p = source.m_points[a > 0 ? i : n - 1 - i];
    w[i] = {a * p.x, b * p.y};
  }
  return SetPoint(w, n, 0);
}

int16_t VekZCnvPolyLine::SetForShading(const VekZCnvPolyLine& source, double s) {
  const int32_t n = source.m_pointCount;
  if (n < 2) return SetPoint(nullptr, 0, 0);
  VekZBuffer<_VEKZVECTOR2> work;
  _VEKZVECTOR2* w = work.NewFunc(n, 1);
  if (!w) return -1;
  for (int32_t i = 0; i < n; ++i) {
    const _VEKZVECTOR2& p = source.m_points[i];
    w[i] = {p.x, 1.0 / ((1.0 / p.y - 1.0) * s + 1.0)};
  }
  return SetPoint(w, n, 0);
}

int16_t VekZCnvPolyLine::Read(const VekZIniFileIO* ini, const char* section, const char* countKey, const char* pointsKey) {
  if (!ini || !section || !countKey || !pointsKey) return -1;
  const VekZIniFileIOSection* s = ini->SearchSection(section, nullptr, 0, 1);
  if (!s) return -1;
  int32_t counts[2];
  if (s->SearchINT32S(countKey, counts, 2) != 1) return -1;
  const int32_t count = counts[0];
  if (count < 1 || count > 1073741823) return -1;
  // Price the points item before allocating: it must hold exactly 2 * count values.
  VekZString text;
  if (s->SearchItem(pointsKey, &text, nullptr) != 0) return -1;
  int64_t fields = 1;
  for (const char* c = static_cast<const char*>(text); c && *c; ++c) fields += *c == ',';
  if (fields != int64_t{2} * count) return -1;
  VekZBuffer<double> values;
  double* v = values.NewFunc(2 * count + 1, 1);
  if (!v) return -1;
  if (s->SearchFLT64(pointsKey, v, 2 * count + 1) != 2 * count) return -1;
  return SetPoint(reinterpret_cast<const _VEKZVECTOR2*>(v), count, 1);
}

int16_t VekZCnvPolyLine::Write(VekZIniFileIO* ini, const char* section, const char* countKey, const char* pointsKey) const {
  if (!ini || !section || !countKey || !pointsKey) return -1;
  VekZIniFileIOSection* s = ini->SearchSection(section, nullptr, 0, 1);
  if (!s) {
    VekZIniFileIOSection fresh;
    int16_t status = fresh.SetSectionName(section);
    if (status == 0) status = ini->SetSection(&fresh, -1, 1);
    if (status != 0) return status;
    s = ini->SearchSection(section, nullptr, 0, 1);
    if (!s) return -1;
  }
  if (m_pointCount < 2) return s->SetINT32S(countKey, 0, -1);
  VekZBuffer<double> values;
  double* v = values.NewFunc(2 * m_pointCount, 1);
  if (!v) return s->SetINT32S(countKey, 0, -1);
  for (int32_t i = 0; i < m_pointCount; ++i) {
    v[2 * i] = m_points[i].x;
    v[2 * i + 1] = m_points[i].y;
  }
  int16_t status = s->SetINT32S(countKey, m_pointCount, -1);
  if (status != 0) return status;
  return s->SetFLT64(pointsKey, v, 2 * m_pointCount, -1);
}

int16_t VekZCnvPolyLine::WriteToTextFile(VekZStorage* storage, const char* header) const {
  if (!storage) return -1;
  // Every line is written; the first line that does not go out whole is the result.
  int16_t result = 0;
  const auto put = [&](const std::string& text) {
    int32_t count = static_cast<int32_t>(text.size());
    const int16_t status = storage->Write(text.data(), &count);
    if (result == 0 && (status != 0 || count != static_cast<int32_t>(text.size())))
      result = status != 0 ? status : int16_t{VEKZ_ERR_STORAGE_WRITE};
  };
  std::string line = header ? header : kDefaultHeader;
  VekZColorText::AppendInt(line, m_pointCount);
  line += "\r\n";
  put(line);
  for (int32_t i = 0; i < m_pointCount; ++i) {
    line.clear();
    VekZColorText::AppendFixed(line, m_points[i].x);
    line += ", ";
    VekZColorText::AppendFixed(line, m_points[i].y);
    line += '\n';
    put(line);
  }
  return result;
}

int16_t VekZCnvPolyLine::WriteToTextFile(const tOSXFileSpec& spec, const char* header) const {
  VekZStorageFile* file = VekZStorageTools::CreateStorageFile(&spec);
  if (!file) return -1;
  int16_t status = file->CreateOpen(VekZFile::OPEN_PERM_WRITE);
  if (status == 0) {
    status = WriteToTextFile(file, header);
    const int16_t closed = file->Close();
    if (status == 0) status = closed;
  }
  delete file;
  return status;
}

int16_t VekZCnvPolyLine::ReadFromTextFile(VekZStorage* storage, const char* header) {
  if (!storage) return -1;
  const char* key = header ? header : kDefaultHeader;
  VekZStorageStrIO reader(storage, 1, 0);
  VekZString line;
  int16_t status = -1;
  int len = 0;
  int32_t count = 0;
  if (reader.GetString(&line) && VekZString::strpicmp(static_cast<const char*>(line), key, &len) == 0) {
    const char* p = static_cast<const char*>(line) + len;
    if (VekZColorText::ScanInt(p, &count) && count <= 32767) {
      if (count < 2) {
        status = SetPoint(nullptr, 0, 0);
      } else {
        VekZBuffer<_VEKZVECTOR2> work;
        _VEKZVECTOR2* w = work.NewFunc(count, 1);
        int32_t i = 0;
        for (; w && i < count && reader.GetString(&line); ++i) {
          const char* q = static_cast<const char*>(line);
          if (!VekZColorText::ScanDouble(q, &w[i].x) || !VekZColorText::SkipSeparators(q, ", \t") ||
              !VekZColorText::ScanDouble(q, &w[i].y)) {
            break;
          }
        }
        if (w && i == count) status = SetPoint(w, count, 1);
      }
    }
  }
  reader.Detach();
  return status;
}

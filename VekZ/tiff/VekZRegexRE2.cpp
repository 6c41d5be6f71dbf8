// The RE2 engine behind the XMP conversion.
#include "VekZRegexRE2.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "VekZString.h"
#include "VekZStringList.h"

#if TAVRIN_HAVE_RE2
#include <re2/re2.h>

namespace {

// Compiled patterns are shared by every engine object: compiling costs far more than
// matching a small packet, and the conversion asks for the same few dozen patterns each
// time. RE2 objects match from any thread; the table is guarded by its mutex and holds at
// most kRegexCacheSize patterns (others are compiled for their engine object alone).
constexpr size_t kRegexCacheSize = 64;

std::shared_ptr<const re2::RE2> RegexCompiled(const std::string& pattern) {
  static std::mutex guard;
  static std::map<std::string, std::shared_ptr<const re2::RE2>> cache;  // guarded by guard
  std::lock_guard<std::mutex> lock(guard);
  auto found = cache.find(pattern);
  if (found != cache.end()) return found->second;
  re2::RE2::Options options;
  options.set_encoding(re2::RE2::Options::EncodingLatin1);
  options.set_dot_nl(true);
  options.set_log_errors(false);
  std::shared_ptr<const re2::RE2> re(new (std::nothrow) re2::RE2(pattern, options));
  if (!re || !re->ok()) return nullptr;
  if (cache.size() < kRegexCacheSize) {
    try {
      cache.emplace(pattern, re);
    } catch (...) {
    }
  }
  return re;
}

}  // namespace

struct VekZRegexRE2::Impl {
  std::shared_ptr<const re2::RE2> re;
  // The pattern begins with a greedy ".*": the match reaches back to where the search
  // starts, and its groups are near its end.
  bool leadingAny = false;
};

VekZRegexRE2::VekZRegexRE2() : m_pImpl(new Impl) {}
VekZRegexRE2::~VekZRegexRE2() = default;

int16_t VekZRegexRE2::SetPattern(const VekZString& pattern) {
  m_pImpl->re.reset();
  const char* text = pattern;
  std::string p;
  try {
    p = text ? text : "";
  } catch (...) {
    return -1;
  }
  std::shared_ptr<const re2::RE2> re = RegexCompiled(p);
  if (!re) return -1;
  m_pImpl->leadingAny =
      p.size() >= 2 && p.compare(0, 2, ".*") == 0 && (p.size() == 2 || (p[2] != '?' && p[2] != '*' && p[2] != '+'));
  m_pImpl->re = std::move(re);
  return 0;
}

bool VekZRegexRE2::Match(const VekZString& subject, int32_t flag, int32_t* position, VekZStringList* groups) {
  const re2::RE2* re = m_pImpl->re.get();
  if (!re) return false;
  const char* text = subject;
  const size_t length = static_cast<size_t>(subject.GetLength());
  const re2::StringPiece all(text ? text : "", length);
  int64_t start = position ? *position : 0;
  if (start < 0) start = 0;
  if (static_cast<size_t>(start) > length) return false;
  const re2::RE2::Anchor anchor = (flag & 1) ? re2::RE2::UNANCHORED : re2::RE2::ANCHOR_START;
  const int n = 1 + re->NumberOfCapturingGroups();
  std::vector<re2::StringPiece> found(static_cast<size_t>(n));

  // The whole match first: without groups RE2 finds its bounds by automaton alone. A
  // leading ".*" makes a match that starts anywhere one that starts at the search's start:
  // anchored there, one forward scan finds its end.
  re2::StringPiece whole;
  const re2::RE2::Anchor first = m_pImpl->leadingAny ? re2::RE2::ANCHOR_START : anchor;
  if (!re->Match(all, static_cast<size_t>(start), length, first, &whole, 1)) return false;
  if (n > 1) {
    const size_t end = static_cast<size_t>(whole.data() - all.data()) + whole.size();
    const size_t begin = static_cast<size_t>(whole.data() - all.data());
    bool done = false;
    if (m_pImpl->leadingAny) {
      // The greedy ".*" puts the rest of the pattern as far right as it can go: the match
      // of the rest that ends at the end found is the same within any window before that
      // end that holds it, and no window holds another one.
      // One small window serves every match whose groups lie near its end (elements of a
      // packet); a longer match is taken whole at once rather than by growing windows.
      for (size_t window = 4096; !done && window < end - begin && window <= 4096; window *= 4) {
        const re2::StringPiece part(all.data() + (end - window), window);
        done = re->Match(part, 0, window, re2::RE2::UNANCHORED, found.data(), n) &&
               found[0].data() + found[0].size() == part.data() + part.size();
      }
    }
    if (!done) {
      const re2::StringPiece part(all.data() + begin, end - begin);
      if (!re->Match(part, 0, part.size(), re2::RE2::ANCHOR_BOTH, found.data(), n)) return false;
    }
  }
  found[0] = whole;
  if (position) *position = static_cast<int32_t>(static_cast<size_t>(whole.data() - all.data()) + whole.size());
  if (groups) {
    groups->DelAll();
    for (const re2::StringPiece& g : found) {
      const std::string piece = g.data() ? std::string(g.data(), g.size()) : std::string();
      groups->InsBottom(piece.c_str());
    }
  }
  return true;
}

VekZRegex* VekZRegexRE2::Create() { return new (std::nothrow) VekZRegexRE2; }
bool VekZRegexRE2::IsAvailable() { return true; }

#else

struct VekZRegexRE2::Impl {};
VekZRegexRE2::VekZRegexRE2() = default;
VekZRegexRE2::~VekZRegexRE2() = default;
int16_t VekZRegexRE2::SetPattern(const VekZString&) { return -1; }
bool VekZRegexRE2::Match(const VekZString&, int32_t, int32_t*, VekZStringList*) { return false; }
VekZRegex* VekZRegexRE2::Create() { return nullptr; }
bool VekZRegexRE2::IsAvailable() { return false; }

#endif

/*
 * Loads a colour profile, lets its tags be read and replaced, and writes it back with a fresh
 * layout. A data object holds the loaded bytes; Open checks the size, the tag count and the tag
 * ranges and then points into them. Tags share one index range, loaded ones first and owned ones
 * behind, and the first replacement of a loaded tag moves all loaded tags into owned buffers.
 * Writing runs in a fixed order: recalcDataSize places the data, updateProfileID hashes the
 * result, and emit sends the same byte stream to the storage.
 */
#include "VekZcmsProfile.h"

#include <cstring>
#include <map>
#include <new>
#include <string>
#include <utility>

#include "VekZEndian.h"
#include "VekZMD5.h"
#include "VekZStorage.h"
#include "VekZStorageMemory.h"
#include "VekZString.h"
#include "VekZcmsDesc.h"
#include "VekZcmsElement.h"
#include "VekZcmsText.h"

namespace {

// The header is followed by a 4-byte tag count, so the 12-byte table entries begin at 128 + 4 =
// 132.
constexpr uint32_t kHeadBytes = 128;
constexpr uint32_t kTableStart = 132;

// Rounds up to a multiple of four: 13 gives 16 and 16 stays 16. The 64-bit type keeps a size near
// 2^32 from wrapping to 0.
uint64_t Padded(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

// Exactly n bytes at the marker, status 0.
bool WriteAll(VekZStorage& s, const void* data, uint32_t n) {
  if (n == 0) return true;
  // The storage takes its count as a signed 32-bit number, so a larger n could not be passed.
  if (n > 0x7FFFFFFFu) return false;
  int32_t count = static_cast<int32_t>(n);
  return s.Write(data, &count) == 0 && count == static_cast<int32_t>(n);
}

// n bytes at the marker by the count the storage reports (the header and the table).
bool WriteCounted(VekZStorage& s, const void* data, int32_t n) {
  int32_t count = n;
  s.Write(data, &count);
  return count == n;
}

// Owned tag data lie in blocks with a use count in front, so that tags sharing one data
// block share one buffer: NewData gives a zeroed buffer used once, ShareData adds a use,
// ReleaseData drops one and frees the block with the last.
constexpr size_t kDataPrefix = 8;

// The trailing parentheses zero the block. Callers ask for a padded size and rely on this for the
// zero pad bytes that emit writes behind the data.
unsigned char* NewData(uint64_t size) {
  auto* block = new (std::nothrow) unsigned char[kDataPrefix + size]();
  if (!block) return nullptr;
  const uint32_t one = 1;
  memcpy(block, &one, sizeof one);
  return block + kDataPrefix;
}

// The pointer must come from NewData and must not be null, because the count is read from the
// eight bytes in front of it.
void ShareData(unsigned char* data) {
  uint32_t uses;
  memcpy(&uses, data - kDataPrefix, sizeof uses);
  ++uses;
  memcpy(data - kDataPrefix, &uses, sizeof uses);
}

// Null is accepted, so unused slots can be passed. After the last use the pointer is dead; with
// other uses left the bytes stay as they are.
void ReleaseData(unsigned char* data) {
  if (!data) return;
  uint32_t uses;
  memcpy(&uses, data - kDataPrefix, sizeof uses);
  if (--uses == 0) {
    delete[] (data - kDataPrefix);
    return;
  }
  memcpy(data - kDataPrefix, &uses, sizeof uses);
}

// The 8-bit text of an 'mluc' element: its English string (en/US before any other en),
// else its first one; characters outside ASCII become '?', a surrogate pair one '?'.
std::string MlucText(const VekZcmsElementMultiUnicode& m) {
  constexpr uint16_t kEn = 0x656E, kUS = 0x5553;
  // Only records inside the bytes are looked at, whatever count the bytes declare.
  const uint32_t held = m.GetSize() >= 16 ? (m.GetSize() - 16) / 12 : 0;
  const uint32_t n = m.GetCount() < held ? m.GetCount() : held;
  uint32_t chosen = 0;
  bool english = false;
  for (uint32_t i = 0; i < n; ++i) {
    if (m.LanguageCodeOf(i) != kEn) continue;
    if (m.CountryCodeOf(i) == kUS) {
      chosen = i;
      break;
    }
    // Only the first English record of another country is kept, and the loop goes on in case en/US
    // follows. Without any English record, chosen stays 0, the first record.
    if (!english) chosen = i;
    english = true;
  }
  std::string out;
  uint16_t* units = m.StringOf(chosen);
  if (!units) return out;
  for (const uint16_t* u = units; *u; ++u) {
    // Reading u[1] stays inside the text, because *u is not the ending zero, so at worst u[1] is.
    // The extra step skips the second half of the pair.
    if (*u >= 0xD800 && *u < 0xDC00 && u[1] >= 0xDC00 && u[1] < 0xE000) ++u;
    out += *u < 0x80 ? static_cast<char>(*u) : '?';
  }
  delete[] units;
  return out;
}

}  // namespace

// ---- data object ----

VekZcmsProfileData::VekZcmsProfileData() : m_pStorage(nullptr) {}

// The view only lends the caller's block; loadStorage reads the bytes into storage of this object,
// so the block is not needed afterwards. A negative length counts as 0.
VekZcmsProfileData::VekZcmsProfileData(const void* block, int32_t length) : m_pStorage(nullptr) {
  VekZStorageMemBrowse view(block, length > 0 ? static_cast<uint32_t>(length) : 0);
  loadStorage(view);
}

// m_pStorage must be null before the assignment, since loadStorage begins by deleting whatever it
// points to.
VekZcmsProfileData::VekZcmsProfileData(const VekZcmsProfileData& other) : m_pStorage(nullptr) {
  if (other.m_pStorage) *this = other;
}

VekZcmsProfileData& VekZcmsProfileData::operator=(const VekZcmsProfileData& other) {
  // Without this test a self-assignment would delete the storage that the view is about to read
  // from.
  if (this == &other) return *this;
  if (!other.m_pStorage) {
    purgeStorage();
    return *this;
  }
  VekZStorageMemBrowse view(other.Bytes(), other.Length());
  loadStorage(view);
  return *this;
}

VekZcmsProfileData::~VekZcmsProfileData() { purgeStorage(); }

VekZcmsProfileData* VekZcmsProfileData::Dup() const { return new (std::nothrow) VekZcmsProfileData(*this); }

void VekZcmsProfileData::purgeStorage() {
  delete m_pStorage;
  m_pStorage = nullptr;
}

const unsigned char* VekZcmsProfileData::Bytes() const {
  return m_pStorage ? static_cast<const unsigned char*>(m_pStorage->GetBuffer()) : nullptr;
}

uint32_t VekZcmsProfileData::Length() const {
  return Bytes() ? static_cast<uint32_t>(m_pStorage->GetLength()) : 0;
}

// Reads one profile from the source's marker on, taking its length from the big-endian size in its
// first four bytes. Bytes of the source behind that length are left unread. After a failure past
// the allocation, the object still has a storage, but no profile in it.
bool VekZcmsProfileData::loadStorage(VekZStorage& source) {
  purgeStorage();
  m_pStorage = new (std::nothrow) VekZStorageMemory(nullptr, 0);
  if (!m_pStorage) return false;
  int32_t remaining = source.GetLength() - source.GetMarker();
  if (remaining <= 4) return false;
  unsigned char head[4];
  int32_t n = 4;
  if (source.Read(head, &n) != 0 || n != 4) return false;
  // With 500 bytes left, a declared size of 400 loads 400 bytes and one of 600 fails. The checks
  // come before SetLength, so a wrong size does not lead to a huge allocation.
  uint32_t declared = VekZEndianBig::GetDWORD(head);
  // A size that cannot hold its own size field, or that passes the bytes left, fails.
  if (declared < 4 || declared > 0x7FFFFFFFu || static_cast<int32_t>(declared) > remaining) return false;
  if (m_pStorage->SetLength(static_cast<int32_t>(declared)) != 0) return false;
  auto* buffer = static_cast<unsigned char*>(const_cast<void*>(m_pStorage->GetBuffer()));
  // These four bytes have already been consumed from the source, so they are put in front by hand
  // and the read below fetches the rest.
  memcpy(buffer, head, 4);
  if (declared == 4) return true;
  n = static_cast<int32_t>(declared - 4);
  if (source.Read(buffer + 4, &n) != 0 || n != static_cast<int32_t>(declared - 4)) {
    // Never leave partial bytes that Open could take for a profile.
    m_pStorage->purgeBuffer();
    return false;
  }
  return true;
}

// ---- profile ----

VekZcmsProfile::VekZcmsProfile() { init(); }

VekZcmsProfile::VekZcmsProfile(VekZcmsProfileData* data) {
  init();
  if (data) Open(data);
}

VekZcmsProfile::VekZcmsProfile(const VekZcmsProfile& other) {
  // operator= starts with Close, which deletes the member pointers, so init has to set them first.
  init();
  *this = other;
}

VekZcmsProfile::~VekZcmsProfile() { Close(); }

// Sets the members without freeing anything; on a profile in use, Close must be called instead.
void VekZcmsProfile::init() {
  m_pData = nullptr;
  m_pBytes = nullptr;
  m_pHead = nullptr;
  m_numLoadedTags = 0;
  m_pLoadedTags = nullptr;
  m_ownedTagCapacity = 0;
  m_numOwnedTags = 0;
  m_pOwnedTags = nullptr;
  m_ppOwnedTagData = nullptr;
  m_loadedSize = 0;
  m_pLoadedLayout = nullptr;
}

void VekZcmsProfile::purgeTag() {
  // Runs over the capacity, not the count, because slots without data hold null, which ReleaseData
  // accepts.
  for (uint32_t k = 0; k < m_ownedTagCapacity; ++k) ReleaseData(m_ppOwnedTagData[k]);
  delete[] m_ppOwnedTagData;
  delete[] m_pOwnedTags;
  m_ppOwnedTagData = nullptr;
  m_pOwnedTags = nullptr;
  m_ownedTagCapacity = 0;
  m_numOwnedTags = 0;
}

void VekZcmsProfile::Close() {
  purgeTag();
  delete m_pData;
  delete m_pHead;
  delete[] m_pLoadedLayout;
  init();
}

// Takes ownership of data, even when it returns false: Close deletes it later. The object already
// held must not be passed in again, because the Close at the start frees it.
bool VekZcmsProfile::Open(VekZcmsProfileData* data) {
  Close();
  if (!data) return false;
  m_pData = data;
  if (!data->HasStorage()) return false;
  const unsigned char* bytes = data->Bytes();
  uint32_t length = data->Length();
  if (!bytes) return false;
  // Everything Open records must lie inside the loaded bytes.
  if (length < kTableStart) return false;
  uint32_t declared = VekZEndianBig::GetDWORD(bytes);
  if (declared < kTableStart || declared > length) return false;
  uint32_t count = VekZEndianBig::GetDWORD(bytes + 128);
  // The 64-bit product keeps a huge count from wrapping into range. A declared size of 168 has
  // room for (168 - 132) / 12 = 3 entries.
  if (kTableStart + 12 * uint64_t{count} > declared) return false;
  const auto* table = reinterpret_cast<const VekZcmsValueTag*>(bytes + kTableStart);
  for (uint32_t i = 0; i < count; ++i)
    if (uint64_t{table[i].Offset()} + table[i].Size() > declared) return false;
  // One new offset per loaded tag, zero until recalcDataSize fills them in. A profile without tags
  // still gets one element.
  auto* layout = new (std::nothrow) uint32_t[count ? count : 1]();
  if (!layout) return false;
  // The members change only after every check has passed, so a failed Open leaves a profile with
  // no tags.
  m_pBytes = bytes;
  m_loadedSize = declared;
  m_numLoadedTags = count;
  m_pLoadedTags = table;
  m_pLoadedLayout = layout;
  return true;
}

void* VekZcmsProfile::FileLocation() const { return m_pData ? m_pData->FileLocation() : nullptr; }

// Makes the working header on first use. From then on edits and the recalculated size go into this
// object and not into the loaded bytes.
bool VekZcmsProfile::makeHeader() {
  if (m_pHead) return true;
  m_pHead = new (std::nothrow) VekZcmsProfileHead(m_pBytes);
  return m_pHead != nullptr;
}

// The caller owns the returned copy and must delete it; changes to it reach the profile only
// through SetHeader.
VekZcmsProfileHead* VekZcmsProfile::GetHeader() {
  if (!makeHeader()) return nullptr;
  return new (std::nothrow) VekZcmsProfileHead(*m_pHead);
}

VekZcmsProfileHead* VekZcmsProfile::GetHeader() const {
  if (m_pHead) return new (std::nothrow) VekZcmsProfileHead(*m_pHead);
  return new (std::nothrow) VekZcmsProfileHead(m_pBytes);
}

void VekZcmsProfile::SetHeader(const VekZcmsProfileHead& head) {
  if (makeHeader()) *m_pHead = head;
}

uint32_t VekZcmsProfile::CountElement() const { return m_numLoadedTags + m_numOwnedTags; }

// With 5 loaded and 2 owned tags, index 4 is the last loaded one, index 6 is owned slot 1, and
// index 7 gives null.
const icTag* VekZcmsProfile::tagAddressFor(uint32_t index) const {
  if (index < m_numLoadedTags) return m_pLoadedTags[index];
  uint32_t k = index - m_numLoadedTags;
  if (k >= m_numOwnedTags) return nullptr;
  return m_pOwnedTags[k];
}

icTagSignature VekZcmsProfile::GetElementTagSignature(uint32_t index) const {
  const icTag* t = tagAddressFor(index);
  return t ? VekZEndianBig::GetDWORD(t->sig) : 0;
}

// Positions count from 1 here, while the other index methods count from 0; position 0 answers 0.
icTagSignature VekZcmsProfile::GetElementTag(uint32_t position) const {
  return position == 0 ? 0 : GetElementTagSignature(position - 1);
}

uint32_t VekZcmsProfile::dataLengthFor(uint32_t index) const {
  const icTag* t = tagAddressFor(index);
  return t ? VekZEndianBig::GetDWORD(t->size) : 0;
}

// Points into the loaded bytes or the owned buffer without copying. For a loaded tag it uses the
// offset from the file, not the one from the new layout.
const unsigned char* VekZcmsProfile::dataAddressFor(uint32_t index) const {
  if (index < m_numLoadedTags) return m_pBytes + m_pLoadedTags[index].Offset();
  uint32_t k = index - m_numLoadedTags;
  return k < m_numOwnedTags ? m_ppOwnedTagData[k] : nullptr;
}

// The table of loaded tags lies in the loaded bytes and is still needed to find their data, so
// their new offsets go into a separate array. Owned entries carry theirs themselves.
void VekZcmsProfile::setOffsetFor(uint32_t index, uint32_t offset) {
  if (index < m_numLoadedTags) {
    m_pLoadedLayout[index] = offset;
    return;
  }
  uint32_t k = index - m_numLoadedTags;
  if (k < m_numOwnedTags) m_pOwnedTags[k].Offset(offset);
}

// Returns the first match. A signature of 0 is refused because GetElementTagSignature uses 0 to
// say that there is no such tag.
int32_t VekZcmsProfile::searchTag(icTagSignature sig) const {
  if (sig == 0) return -1;
  uint32_t n = CountElement();
  for (uint32_t i = 0; i < n && i < 0x7FFFFFFFu; ++i)
    if (GetElementTagSignature(i) == sig) return static_cast<int32_t>(i);
  return -1;
}

bool VekZcmsProfile::HasTag(icTagSignature sig) const { return searchTag(sig) >= 0; }

// The caller frees the copy with delete[]. An empty tag gives null with size 0; for an index out
// of range size is left as it was.
unsigned char* VekZcmsProfile::GetNthElement(int32_t index, uint32_t& size) const {
  if (index < 0 || static_cast<uint32_t>(index) >= CountElement()) return nullptr;
  size = dataLengthFor(static_cast<uint32_t>(index));
  if (size == 0) return nullptr;
  const unsigned char* src = dataAddressFor(static_cast<uint32_t>(index));
  if (!src) return nullptr;
  auto* copy = new (std::nothrow) unsigned char[size];
  if (!copy) return nullptr;
  memcpy(copy, src, size);
  return copy;
}

unsigned char* VekZcmsProfile::GetElement(icTagSignature sig, uint32_t& size) const {
  int32_t i = searchTag(sig);
  return i < 0 ? nullptr : GetNthElement(i, size);
}

VekZcmsElement* VekZcmsProfile::GetNthElement(int32_t index) const {
  uint32_t size = 0;
  unsigned char* copy = GetNthElement(index, size);
  if (!copy) return nullptr;
  VekZcmsElement* e = VekZcmsElement::Attach(copy, size);
  // A copy that no element took is ours to free.
  if (!e || !e->Holds(copy)) delete[] copy;
  return e;
}

VekZcmsElement* VekZcmsProfile::GetElement(icTagSignature sig) const {
  int32_t i = searchTag(sig);
  return i < 0 ? nullptr : GetNthElement(i);
}

icTagTypeSignature VekZcmsProfile::TagTypeFor(icTagSignature sig) {
  struct Row {
    icTagSignature tag;
    icTagTypeSignature type;
  };
  static const Row kRows[] = {
      {VekZcmsSig('r', 'T', 'R', 'C'), VekZcmsSig('c', 'u', 'r', 'v')},
      {VekZcmsSig('g', 'T', 'R', 'C'), VekZcmsSig('c', 'u', 'r', 'v')},
      {VekZcmsSig('b', 'T', 'R', 'C'), VekZcmsSig('c', 'u', 'r', 'v')},
      {VekZcmsSig('r', 'X', 'Y', 'Z'), VekZcmsSig('X', 'Y', 'Z', ' ')},
      {VekZcmsSig('g', 'X', 'Y', 'Z'), VekZcmsSig('X', 'Y', 'Z', ' ')},
      {VekZcmsSig('b', 'X', 'Y', 'Z'), VekZcmsSig('X', 'Y', 'Z', ' ')},
      {VekZcmsSig('w', 't', 'p', 't'), VekZcmsSig('X', 'Y', 'Z', ' ')},
      {VekZcmsSig('b', 'k', 'p', 't'), VekZcmsSig('X', 'Y', 'Z', ' ')},
      {VekZcmsSig('l', 'u', 'm', 'i'), VekZcmsSig('X', 'Y', 'Z', ' ')},
      {VekZcmsSig('c', 'p', 'r', 't'), VekZcmsSig('t', 'e', 'x', 't')},
      {VekZcmsSig('d', 'e', 's', 'c'), VekZcmsSig('d', 'e', 's', 'c')},
      {VekZcmsSig('d', 'm', 'n', 'd'), VekZcmsSig('d', 'e', 's', 'c')},
      {VekZcmsSig('d', 'm', 'd', 'd'), VekZcmsSig('d', 'e', 's', 'c')},
      {VekZcmsSig('v', 'u', 'e', 'd'), VekZcmsSig('d', 'e', 's', 'c')},
      {VekZcmsSig('p', 's', 'e', 'q'), VekZcmsSig('p', 's', 'e', 'q')},
      {VekZcmsSig('m', 'e', 'a', 's'), VekZcmsSig('m', 'e', 'a', 's')},
      {VekZcmsSig('t', 'e', 'c', 'h'), VekZcmsSig('s', 'i', 'g', ' ')},
      {VekZcmsSig('v', 'i', 'e', 'w'), VekZcmsSig('v', 'i', 'e', 'w')},
  };
  for (const Row& r : kRows)
    if (r.tag == sig) return r.type;
  return 0xFFFFFFFFu;
}

VekZcmsElement* VekZcmsProfile::CreateElement(icTagSignature sig) const {
  return VekZcmsElement::CreateInstance(TagTypeFor(sig));
}

bool VekZcmsProfile::ReadTagString(icTagSignature sig, VekZString& str) const {
  if (!HasTag(sig)) return false;
  VekZcmsElement* e = GetElement(sig);
  if (!e) return false;
  bool ok = true;
  // The type comes from the data and not from the tag's signature, since the casts below depend on
  // the real class. With another type the string is left untouched and the answer is false.
  switch (e->TagType()) {
    case VekZcmsSig('d', 'e', 's', 'c'): {
      const char* t = static_cast<VekZcmsElementTxtDesc*>(e)->m_description.ReferDesc();
      str = t ? t : "";
      break;
    }
    case VekZcmsSig('t', 'e', 'x', 't'): {
      const char* t = static_cast<VekZcmsElementText*>(e)->GetText();
      str = t ? t : "";
      break;
    }
    case VekZcmsSig('m', 'l', 'u', 'c'):
      str = MlucText(*static_cast<VekZcmsElementMultiUnicode*>(e)).c_str();
      break;
    default:
      ok = false;
  }
  delete e;
  return ok;
}

bool VekZcmsProfile::writeTagTo(int32_t position, icTagSignature sig, const VekZcmsElement* element) {
  // The position is checked against the capacity and not the count, because swapOutTag fills slots
  // before it counts them. The slot's old buffer is not released here, so the caller must have
  // dealt with it.
  if (!element || position < 0 || static_cast<uint32_t>(position) >= m_ownedTagCapacity) return false;
  uint32_t size = element->GetSize();
  if (size == 0) return false;
  unsigned char* buffer = NewData(Padded(size));
  if (!buffer) return false;
  if (!element->WriteNativeData(buffer, size)) {
    ReleaseData(buffer);
    return false;
  }
  // The slot is touched only once the data is written, so a failure leaves it unchanged.
  m_pOwnedTags[position].Signature(sig);
  m_pOwnedTags[position].Size(size);
  m_ppOwnedTagData[position] = buffer;
  return true;
}

bool VekZcmsProfile::writeTagTo(int32_t position, icTagSignature sig, const unsigned char* bytes, uint32_t size) {
  if (!bytes || size == 0 || position < 0 || static_cast<uint32_t>(position) >= m_ownedTagCapacity) return false;
  unsigned char* buffer = NewData(Padded(size));
  if (!buffer) return false;
  memcpy(buffer, bytes, size);
  m_pOwnedTags[position].Signature(sig);
  m_pOwnedTags[position].Size(size);
  m_ppOwnedTagData[position] = buffer;
  return true;
}

// Moves the owned entries into larger arrays. The buffers keep their addresses and use counts,
// because only the pointers change place.
bool VekZcmsProfile::allocNewTag(uint32_t extra) {
  uint64_t capacity = uint64_t{m_ownedTagCapacity} + extra;
  if (capacity > 0x7FFFFFFFu) return false;
  auto* tags = new (std::nothrow) VekZcmsValueTag[capacity];
  auto** data = new (std::nothrow) unsigned char*[capacity]();
  if (!tags || !data) {
    delete[] tags;
    delete[] data;
    return false;
  }
  for (uint32_t k = 0; k < m_ownedTagCapacity; ++k) {
    tags[k] = m_pOwnedTags[k];
    data[k] = m_ppOwnedTagData[k];
  }
  delete[] m_pOwnedTags;
  delete[] m_ppOwnedTagData;
  m_pOwnedTags = tags;
  m_ppOwnedTagData = data;
  m_ownedTagCapacity = static_cast<uint32_t>(capacity);
  return true;
}

int32_t VekZcmsProfile::getNewPosition() {
  if (m_numOwnedTags >= m_ownedTagCapacity) allocNewTag(10);
  if (m_numOwnedTags >= m_ownedTagCapacity) return -1;
  // The slot counts as used from here on, although it holds no data yet; addTag takes it back when
  // writing fails.
  return static_cast<int32_t>(m_numOwnedTags++);
}

// Appends without looking for an equal signature and without a new layout. searchTag therefore
// keeps finding an earlier tag of that signature, and the offsets are settled by the next
// recalcDataSize.
bool VekZcmsProfile::addTag(icTagSignature sig, const VekZcmsElement* element, const unsigned char* bytes,
                            uint32_t size) {
  if (element ? element->GetSize() == 0 : (!bytes || size == 0)) return false;
  int32_t position = getNewPosition();
  if (position < 0) return false;
  bool ok = element ? writeTagTo(position, sig, element) : writeTagTo(position, sig, bytes, size);
  if (!ok) --m_numOwnedTags;
  return ok;
}

bool VekZcmsProfile::AddElement(icTagSignature sig, const VekZcmsElement* element) {
  return element && addTag(sig, element, nullptr, 0);
}

// Turns the loaded tags into owned ones so that they can be replaced, keeping the index of each
// tag. If memory for the arrays is lacking, nothing changes, which setTag notices from
// m_numLoadedTags still being above 0.
void VekZcmsProfile::swapOutTag() {
  if (m_numLoadedTags == 0) return;
  const uint32_t loaded = m_numLoadedTags;
  // Room for every loaded tag in front of the owned ones.
  uint64_t capacity = uint64_t{loaded} + m_ownedTagCapacity;
  auto* tags = new (std::nothrow) VekZcmsValueTag[capacity];
  auto** data = new (std::nothrow) unsigned char*[capacity]();
  if (!tags || !data) {
    delete[] tags;
    delete[] data;
    return;
  }
  // Owned tags move behind the loaded ones: with 9 loaded tags, slot 0 becomes slot 9. The old
  // pointers are set to null so that the loop below does not release buffers that have moved.
  for (uint32_t k = 0; k < m_numOwnedTags; ++k) {
    tags[loaded + k] = m_pOwnedTags[k];
    data[loaded + k] = m_ppOwnedTagData[k];
    m_ppOwnedTagData[k] = nullptr;
  }
  for (uint32_t k = m_numOwnedTags; k < m_ownedTagCapacity; ++k) ReleaseData(m_ppOwnedTagData[k]);
  delete[] m_pOwnedTags;
  delete[] m_ppOwnedTagData;
  // The new arrays must be in place before the loop, since writeTagTo stores through these
  // members. m_numLoadedTags stays as it is until the end, because GetNthElement needs it to read
  // the loaded bytes.
  m_pOwnedTags = tags;
  m_ppOwnedTagData = data;
  m_ownedTagCapacity = static_cast<uint32_t>(capacity);
  // The first stored tag of each loaded data block (offset, size): later tags of the block
  // share its buffer.
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> blocks;
  for (uint32_t i = 0; i < loaded; ++i) {
    const VekZcmsValueTag& entry = m_pLoadedTags[i];
    const std::pair<uint32_t, uint32_t> block(entry.Offset(), entry.Size());
    auto first = entry.Size() ? blocks.find(block) : blocks.end();
    if (first != blocks.end()) {
      // The copied entry brings the size along; only the signature differs between tags of one
      // block.
      tags[i] = tags[first->second];
      tags[i].Signature(entry.Signature());
      data[i] = data[first->second];
      ShareData(data[i]);
      continue;
    }
    // Through the element when it takes the bytes; byte for byte otherwise, so that tags of
    // types without a class (or that their class refuses) are kept as they were.
    VekZcmsElement* e = GetNthElement(static_cast<int32_t>(i));
    bool stored = false;
    if (e && e->GetSize() == entry.Size()) stored = writeTagTo(static_cast<int32_t>(i), entry.Signature(), e);
    delete e;
    if (!stored) {
      uint32_t size = 0;
      unsigned char* raw = GetNthElement(static_cast<int32_t>(i), size);
      stored = raw && writeTagTo(static_cast<int32_t>(i), entry.Signature(), raw, size);
      delete[] raw;
    }
    // An empty tag gets no buffer but keeps its place and signature in the table.
    if (!stored && entry.Size() == 0) tags[i].Signature(entry.Signature());
    try {
      if (stored) blocks.emplace(block, i);
    } catch (const std::bad_alloc&) {
      // Without the record later tags of the block get buffers of their own.
    }
  }
  m_numOwnedTags += loaded;
  m_numLoadedTags = 0;
}

// Replaces the first tag of this signature or appends a new one, then lays the profile out again.
// A signature of 0 is appended each time, since it cannot be searched for. When element is given,
// bytes and size are ignored.
bool VekZcmsProfile::setTag(icTagSignature sig, const VekZcmsElement* element, const unsigned char* bytes,
                            uint32_t size) {
  if (element ? element->GetSize() == 0 : (!bytes || size == 0)) return false;
  int32_t i = sig ? searchTag(sig) : -1;
  if (i >= 0) {
    if (static_cast<uint32_t>(i) < m_numLoadedTags) swapOutTag();
    if (static_cast<uint32_t>(i) < m_numLoadedTags) return false;  // the move failed
    // After a successful move m_numLoadedTags is 0, so k equals i; for a tag that was already
    // owned it is the slot behind the loaded ones.
    int32_t k = i - static_cast<int32_t>(m_numLoadedTags);
    // The old data and entry are kept until the new ones are written, so a failure can put both
    // back.
    unsigned char* previous = m_ppOwnedTagData[k];
    VekZcmsValueTag previousEntry = m_pOwnedTags[k];
    m_ppOwnedTagData[k] = nullptr;
    bool ok = element ? writeTagTo(k, sig, element) : writeTagTo(k, sig, bytes, size);
    if (!ok) {
      m_ppOwnedTagData[k] = previous;
      m_pOwnedTags[k] = previousEntry;
      return false;
    }
    // Drops one use only. If rTRC and gTRC share a buffer, replacing rTRC leaves the data of gTRC
    // as they were.
    ReleaseData(previous);
  } else if (!addTag(sig, element, bytes, size)) {
    return false;
  }
  return recalcDataSize();
}

bool VekZcmsProfile::SetElement(icTagSignature sig, const VekZcmsElement* element) {
  return element && setTag(sig, element, nullptr, 0);
}

bool VekZcmsProfile::SetElement(icTagSignature sig, const void* bytes, uint32_t size) {
  auto* data = static_cast<unsigned char*>(const_cast<void*>(bytes));
  VekZcmsElement* e = VekZcmsElement::Attach(data, size);
  if (!e) return false;
  // An element that refused the bytes would store something else than the caller gave.
  bool ok = e->Holds(data) && SetElement(sig, e);
  // The bytes belong to the caller, and SetElement has copied them into a buffer of its own.
  // Detaching first keeps the element's destructor from freeing them.
  if (e->Holds(data)) e->Detach(nullptr);
  delete e;
  return ok;
}

uint32_t VekZcmsProfile::layoutOffsetFor(uint32_t index) const {
  if (index < m_numLoadedTags) return m_pLoadedLayout[index];
  uint32_t k = index - m_numLoadedTags;
  return k < m_numOwnedTags ? m_pOwnedTags[k].Offset() : 0;
}

// Gives every tag its place behind the table and stores the total in the header. Three tags of 20,
// 14 and 8 bytes start at 132 + 36 = 168, then 188, then 188 + 16 = 204, and the total is 212. An
// empty tag gets the current offset and takes no room.
bool VekZcmsProfile::recalcDataSize() {
  if (!makeHeader()) return false;
  uint32_t n = CountElement();
  uint64_t offset = kTableStart + 12 * uint64_t{n};
  // Tags whose data are one block (one place, one size) get one offset: tags that shared
  // data in the loaded bytes, and owned tags that share a buffer.
  std::map<std::pair<const unsigned char*, uint32_t>, uint32_t> blocks;
  for (uint32_t i = 0; i < n; ++i) {
    if (offset > 0xFFFFFFFFu) return false;
    const uint32_t size = dataLengthFor(i);
    const unsigned char* at = dataAddressFor(i);
    auto first = size && at ? blocks.find(std::make_pair(at, size)) : blocks.end();
    if (first != blocks.end()) {
      setOffsetFor(i, layoutOffsetFor(first->second));
      continue;
    }
    try {
      if (size && at) blocks.emplace(std::make_pair(at, size), i);
    } catch (const std::bad_alloc&) {
      // Without the record later tags of the block get copies of their own.
    }
    setOffsetFor(i, static_cast<uint32_t>(offset));
    offset += Padded(size);
  }
  if (offset > 0xFFFFFFFFu) return false;
  m_pHead->SetSize(static_cast<uint32_t>(offset));
  return true;
}

// Produces the whole profile as a series of calls to put, which is told whether the piece is
// header or table (true) or tag data (false). The offsets must be up to date, so recalcDataSize
// has to run first. The walk stops at the first call that returns false.
template <class Put>
bool VekZcmsProfile::emit(const unsigned char* head, Put&& put) const {
  if (!put(head, kHeadBytes, true)) return false;
  unsigned char word[4];
  const uint32_t n = CountElement();
  VekZEndianBig::Set(word, n);
  if (!put(word, 4, true)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    const icTag* t = tagAddressFor(i);
    if (!t) return false;
    // The entry is copied because a loaded one still holds its old offset, and the loaded bytes
    // are not to be changed.
    VekZcmsValueTag entry;
    memcpy(static_cast<void*>(&entry), t, 12);
    if (i < m_numLoadedTags) entry.Offset(m_pLoadedLayout[i]);
    if (!put(static_cast<const icTag*>(entry), 12, true)) return false;
  }
  static const unsigned char kZeros[4] = {0, 0, 0, 0};
  // The layout places each block behind the one before; a tag placed before the current
  // end shares a block already written.
  uint64_t end = kTableStart + 12 * uint64_t{n};
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t size = dataLengthFor(i);
    // If two tags share the block at 168 with 20 bytes, the first moves end to 188, and the
    // second, still at 168, is skipped.
    if (size == 0 || layoutOffsetFor(i) < end) continue;
    const unsigned char* src = dataAddressFor(i);
    if (!src) return false;
    uint32_t pad = static_cast<uint32_t>(Padded(size) - size);
    end += Padded(size);
    if (i < m_numLoadedTags) {
      // The pad bytes of a loaded tag are the bytes behind it, zero past the loaded end.
      uint64_t behindAt = uint64_t{m_pLoadedTags[i].Offset()} + size;
      uint32_t behind = behindAt >= m_loadedSize ? 0 : static_cast<uint32_t>(m_loadedSize - behindAt);
      // With 14 bytes of data the pad is 2; if a single loaded byte follows, that byte is written
      // and then one zero.
      uint32_t fromBytes = behind < pad ? behind : pad;
      if (!put(src, size + fromBytes, false) || !put(kZeros, pad - fromBytes, false)) return false;
    } else if (!put(src, size + pad, false)) {  // owned buffers hold their zero pad
      return false;
    }
  }
  return true;
}

// Renews an ID only where one is set; a profile with an all-zero ID keeps it. The hash covers the
// size and the offsets, so this must follow recalcDataSize and come before the header is written.
void VekZcmsProfile::updateProfileID() {
  static const uint8_t kNone[16] = {};
  if (!m_pHead || memcmp(m_pHead->ProfileID(), kNone, 16) == 0) return;
  // The MD5 of the whole profile with the flags, the rendering intent and the ID as zero.
  VekZcmsProfileHead hashed(*m_pHead);
  hashed.SetFlags(0);
  hashed.SetRenderingIntent(0);
  hashed.SetProfileID(kNone);
  VekZMD5 md5;
  // Hashing goes through the same emit as writing, so both see identical padding, table and data
  // order.
  emit(hashed.bytes(), [&md5](const void* data, uint32_t n, bool) {
    md5.Update(data, n);
    return true;
  });
  uint8_t id[16];
  md5.Final(id);
  m_pHead->SetProfileID(id);
}

// Writes at the storage's marker. A false result can leave part of the profile written, and Flush
// is called in either case.
bool VekZcmsProfile::WriteToStrage(VekZStorage& storage) {
  if (!recalcDataSize()) return false;
  updateProfileID();
  // The header, the count and the table by the count the storage reports; the data by
  // status and count.
  bool ok = emit(m_pHead->bytes(), [&storage](const void* data, uint32_t n, bool counted) {
    return counted ? WriteCounted(storage, data, static_cast<int32_t>(n)) : WriteAll(storage, data, n);
  });
  storage.Flush();
  return ok;
}

// Builds a copy that does not depend on other: each tag goes into an owned buffer, and there are
// no loaded bytes. Empty tags are left out, and of several tags with the same nonzero signature
// one remains, holding the last data stored.
VekZcmsProfile& VekZcmsProfile::operator=(const VekZcmsProfile& other) {
  if (this == &other) return *this;
  Close();
  VekZcmsProfileHead* head = other.GetHeader();
  if (head) {
    SetHeader(*head);
    delete head;
  }
  uint32_t n = other.CountElement();
  // Where each tag of other went, and the first tag of each of other's data blocks.
  std::map<uint32_t, uint32_t> placed;
  std::map<std::pair<const unsigned char*, uint32_t>, uint32_t> blocks;
  bool track = true;
  for (uint32_t i = 0; i < n; ++i) {
    icTagSignature sig = other.GetElementTagSignature(i);
    uint32_t size = 0;
    unsigned char* raw = other.GetNthElement(static_cast<int32_t>(i), size);
    if (!raw) continue;
    // Through the element when it takes the bytes whole; byte for byte otherwise.
    VekZcmsElement* e = VekZcmsElement::Attach(raw, size);
    bool ok;
    if (e && e->Holds(raw) && e->GetSize() == size) {
      ok = SetElement(sig, e);
      delete e;  // frees raw
    } else {
      delete e;
      ok = setTag(sig, nullptr, raw, size);
      delete[] raw;
    }
    if (!ok || !track) continue;
    try {
      // Maps the index in other to the index here, which can differ because of skipped or merged
      // tags. A tag with signature 0 was just appended, so it is the last one.
      placed[i] = sig ? static_cast<uint32_t>(searchTag(sig)) : CountElement() - 1;
      blocks.emplace(std::make_pair(other.dataAddressFor(i), other.dataLengthFor(i)), i);
    } catch (const std::bad_alloc&) {
      placed.clear();  // without the whole record nothing is shared
      track = false;
    }
  }
  // Tags that shared a block in other share one buffer here, where both still hold those
  // bytes (a later tag of the same signature may have replaced one).
  bool shared = false;
  // setTag gave each tag a buffer of its own, so the sharing is rebuilt here. Each tag is compared
  // with the first one of its block in other and takes over that buffer if size and bytes agree.
  for (const auto& [i, k] : placed) {
    auto block = blocks.find(std::make_pair(other.dataAddressFor(i), other.dataLengthFor(i)));
    auto to = block == blocks.end() ? placed.end() : placed.find(block->second);
    if (to == placed.end() || to->second == k) continue;
    const uint32_t size = dataLengthFor(k);
    unsigned char*& mine = m_ppOwnedTagData[k - m_numLoadedTags];
    unsigned char* theirs = m_ppOwnedTagData[to->second - m_numLoadedTags];
    if (size == 0 || !mine || !theirs || mine == theirs || size != dataLengthFor(to->second) ||
        memcmp(mine, theirs, size) != 0) {
      continue;
    }
    // The tag's own use is dropped before the pointer is overwritten, and the new use is counted
    // afterwards, so each buffer's count matches the slots that point to it.
    ReleaseData(mine);
    mine = theirs;
    ShareData(mine);
    shared = true;
  }
  // Tags that now share a buffer also get one offset, so the layout and the size in the header
  // have to be computed again.
  if (shared) recalcDataSize();
  return *this;
}

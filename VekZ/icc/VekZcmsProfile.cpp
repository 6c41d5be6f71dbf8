#include "VekZcmsProfile.h"

#include <cstring>
#include <new>

#include "VekZEndian.h"
#include "VekZStorage.h"
#include "VekZStorageMemory.h"
#include "VekZString.h"
#include "VekZcmsDesc.h"
#include "VekZcmsElement.h"
#include "VekZcmsText.h"

namespace {

constexpr uint32_t kHeadBytes = 128;
constexpr uint32_t kTableStart = 132;

uint64_t Padded(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

// Exactly n bytes at the marker, status 0.
bool WriteAll(VekZStorage& s, const void* data, uint32_t n) {
  if (n == 0) return true;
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

}  // namespace

// ---- data object ----

VekZcmsProfileData::VekZcmsProfileData() : m_pStorage(nullptr) {}

VekZcmsProfileData::VekZcmsProfileData(const void* block, int32_t length) : m_pStorage(nullptr) {
  VekZStorageMemBrowse view(block, length > 0 ? static_cast<uint32_t>(length) : 0);
  loadStorage(view);
}

VekZcmsProfileData::VekZcmsProfileData(const VekZcmsProfileData& other) : m_pStorage(nullptr) {
  if (other.m_pStorage) *this = other;
}

VekZcmsProfileData& VekZcmsProfileData::operator=(const VekZcmsProfileData& other) {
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

bool VekZcmsProfileData::loadStorage(VekZStorage& source) {
  purgeStorage();
  m_pStorage = new (std::nothrow) VekZStorageMemory(nullptr, 0);
  if (!m_pStorage) return false;
  int32_t remaining = source.GetLength() - source.GetMarker();
  if (remaining <= 4) return false;
  unsigned char head[4];
  int32_t n = 4;
  if (source.Read(head, &n) != 0 || n != 4) return false;
  uint32_t declared = VekZEndianBig::GetDWORD(head);
  // A size that cannot hold its own size field, or that passes the bytes left, fails.
  if (declared < 4 || declared > 0x7FFFFFFFu || static_cast<int32_t>(declared) > remaining) return false;
  if (m_pStorage->SetLength(static_cast<int32_t>(declared)) != 0) return false;
  auto* buffer = static_cast<unsigned char*>(const_cast<void*>(m_pStorage->GetBuffer()));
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
  init();
  *this = other;
}

VekZcmsProfile::~VekZcmsProfile() { Close(); }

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
  for (uint32_t k = 0; k < m_ownedTagCapacity; ++k) delete[] m_ppOwnedTagData[k];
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
  if (kTableStart + 12 * uint64_t{count} > declared) return false;
  const auto* table = reinterpret_cast<const VekZcmsValueTag*>(bytes + kTableStart);
  for (uint32_t i = 0; i < count; ++i)
    if (uint64_t{table[i].Offset()} + table[i].Size() > declared) return false;
  auto* layout = new (std::nothrow) uint32_t[count ? count : 1]();
  if (!layout) return false;
  m_pBytes = bytes;
  m_loadedSize = declared;
  m_numLoadedTags = count;
  m_pLoadedTags = table;
  m_pLoadedLayout = layout;
  return true;
}

void* VekZcmsProfile::FileLocation() const { return m_pData ? m_pData->FileLocation() : nullptr; }

bool VekZcmsProfile::makeHeader() {
  if (m_pHead) return true;
  m_pHead = new (std::nothrow) VekZcmsProfileHead(m_pBytes);
  return m_pHead != nullptr;
}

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

icTagSignature VekZcmsProfile::GetElementTag(uint32_t position) const {
  return position == 0 ? 0 : GetElementTagSignature(position - 1);
}

uint32_t VekZcmsProfile::dataLengthFor(uint32_t index) const {
  const icTag* t = tagAddressFor(index);
  return t ? VekZEndianBig::GetDWORD(t->size) : 0;
}

const unsigned char* VekZcmsProfile::dataAddressFor(uint32_t index) const {
  if (index < m_numLoadedTags) return m_pBytes + m_pLoadedTags[index].Offset();
  uint32_t k = index - m_numLoadedTags;
  return k < m_numOwnedTags ? m_ppOwnedTagData[k] : nullptr;
}

void VekZcmsProfile::setOffsetFor(uint32_t index, uint32_t offset) {
  if (index < m_numLoadedTags) {
    m_pLoadedLayout[index] = offset;
    return;
  }
  uint32_t k = index - m_numLoadedTags;
  if (k < m_numOwnedTags) m_pOwnedTags[k].Offset(offset);
}

int32_t VekZcmsProfile::searchTag(icTagSignature sig) const {
  if (sig == 0) return -1;
  uint32_t n = CountElement();
  for (uint32_t i = 0; i < n && i < 0x7FFFFFFFu; ++i)
    if (GetElementTagSignature(i) == sig) return static_cast<int32_t>(i);
  return -1;
}

bool VekZcmsProfile::HasTag(icTagSignature sig) const { return searchTag(sig) >= 0; }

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
    default:
      ok = false;
  }
  delete e;
  return ok;
}

bool VekZcmsProfile::writeTagTo(int32_t position, icTagSignature sig, const VekZcmsElement* element) {
  if (!element || position < 0 || static_cast<uint32_t>(position) >= m_ownedTagCapacity) return false;
  uint32_t size = element->GetSize();
  if (size == 0) return false;
  uint64_t padded = Padded(size);
  auto* buffer = new (std::nothrow) unsigned char[padded]();
  if (!buffer) return false;
  if (!element->WriteNativeData(buffer, size)) {
    delete[] buffer;
    return false;
  }
  m_pOwnedTags[position].Signature(sig);
  m_pOwnedTags[position].Size(size);
  m_ppOwnedTagData[position] = buffer;
  return true;
}

bool VekZcmsProfile::writeTagTo(int32_t position, icTagSignature sig, const unsigned char* bytes, uint32_t size) {
  if (!bytes || size == 0 || position < 0 || static_cast<uint32_t>(position) >= m_ownedTagCapacity) return false;
  auto* buffer = new (std::nothrow) unsigned char[Padded(size)]();
  if (!buffer) return false;
  memcpy(buffer, bytes, size);
  m_pOwnedTags[position].Signature(sig);
  m_pOwnedTags[position].Size(size);
  m_ppOwnedTagData[position] = buffer;
  return true;
}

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
  return static_cast<int32_t>(m_numOwnedTags++);
}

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
  for (uint32_t k = 0; k < m_numOwnedTags; ++k) {
    tags[loaded + k] = m_pOwnedTags[k];
    data[loaded + k] = m_ppOwnedTagData[k];
    m_ppOwnedTagData[k] = nullptr;
  }
  for (uint32_t k = m_numOwnedTags; k < m_ownedTagCapacity; ++k) delete[] m_ppOwnedTagData[k];
  delete[] m_pOwnedTags;
  delete[] m_ppOwnedTagData;
  m_pOwnedTags = tags;
  m_ppOwnedTagData = data;
  m_ownedTagCapacity = static_cast<uint32_t>(capacity);
  for (uint32_t i = 0; i < loaded; ++i) {
    // Through the element when it takes the bytes; byte for byte otherwise, so that tags of
    // types without a class (or that their class refuses) are kept as they were.
    const VekZcmsValueTag& entry = m_pLoadedTags[i];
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
    if (!stored && entry.Size() == 0) tags[i].Signature(entry.Signature());
  }
  m_numOwnedTags += loaded;
  m_numLoadedTags = 0;
}

bool VekZcmsProfile::setTag(icTagSignature sig, const VekZcmsElement* element, const unsigned char* bytes,
                            uint32_t size) {
  if (element ? element->GetSize() == 0 : (!bytes || size == 0)) return false;
  int32_t i = sig ? searchTag(sig) : -1;
  if (i >= 0) {
    if (static_cast<uint32_t>(i) < m_numLoadedTags) swapOutTag();
    if (static_cast<uint32_t>(i) < m_numLoadedTags) return false;  // the move failed
    int32_t k = i - static_cast<int32_t>(m_numLoadedTags);
    unsigned char* previous = m_ppOwnedTagData[k];
    VekZcmsValueTag previousEntry = m_pOwnedTags[k];
    m_ppOwnedTagData[k] = nullptr;
    bool ok = element ? writeTagTo(k, sig, element) : writeTagTo(k, sig, bytes, size);
    if (!ok) {
      m_ppOwnedTagData[k] = previous;
      m_pOwnedTags[k] = previousEntry;
      return false;
    }
    delete[] previous;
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
  if (e->Holds(data)) e->Detach(nullptr);
  delete e;
  return ok;
}

bool VekZcmsProfile::recalcDataSize() {
  if (!makeHeader()) return false;
  uint32_t n = CountElement();
  uint64_t offset = kTableStart + 12 * uint64_t{n};
  for (uint32_t i = 0; i < n; ++i) {
    if (offset > 0xFFFFFFFFu) return false;
    setOffsetFor(i, static_cast<uint32_t>(offset));
    offset += Padded(dataLengthFor(i));
  }
  if (offset > 0xFFFFFFFFu) return false;
  m_pHead->SetSize(static_cast<uint32_t>(offset));
  return true;
}

bool VekZcmsProfile::WriteToStrage(VekZStorage& storage) {
  if (!recalcDataSize()) return false;
  bool ok = WriteCounted(storage, m_pHead->bytes(), kHeadBytes);
  unsigned char word[4];
  uint32_t n = CountElement();
  VekZEndianBig::Set(word, n);
  ok = ok && WriteCounted(storage, word, 4);
  for (uint32_t i = 0; ok && i < n; ++i) {
    const icTag* t = tagAddressFor(i);
    if (!t) {
      ok = false;
      break;
    }
    VekZcmsValueTag entry;
    memcpy(static_cast<void*>(&entry), t, 12);
    if (i < m_numLoadedTags) entry.Offset(m_pLoadedLayout[i]);
    ok = WriteCounted(storage, static_cast<const icTag*>(entry), 12);
  }
  static const unsigned char kZeros[4] = {0, 0, 0, 0};
  for (uint32_t i = 0; ok && i < n; ++i) {
    uint32_t size = dataLengthFor(i);
    const unsigned char* src = dataAddressFor(i);
    uint32_t pad = static_cast<uint32_t>(Padded(size) - size);
    if (size == 0) continue;
    if (!src) {
      ok = false;
      break;
    }
    if (i < m_numLoadedTags) {
      // The pad bytes of a loaded tag are the bytes behind it, zero past the loaded end.
      uint64_t end = uint64_t{m_pLoadedTags[i].Offset()} + size;
      uint32_t behind = end >= m_loadedSize ? 0 : static_cast<uint32_t>(m_loadedSize - end);
      uint32_t fromBytes = behind < pad ? behind : pad;
      ok = WriteAll(storage, src, size + fromBytes) && WriteAll(storage, kZeros, pad - fromBytes);
    } else {
      ok = WriteAll(storage, src, size + pad);  // owned buffers hold their zero pad
    }
  }
  storage.Flush();
  return ok;
}

VekZcmsProfile& VekZcmsProfile::operator=(const VekZcmsProfile& other) {
  if (this == &other) return *this;
  Close();
  VekZcmsProfileHead* head = other.GetHeader();
  if (head) {
    SetHeader(*head);
    delete head;
  }
  uint32_t n = other.CountElement();
  for (uint32_t i = 0; i < n; ++i) {
    icTagSignature sig = other.GetElementTagSignature(i);
    uint32_t size = 0;
    unsigned char* raw = other.GetNthElement(static_cast<int32_t>(i), size);
    if (!raw) continue;
    // Through the element when it takes the bytes whole; byte for byte otherwise.
    VekZcmsElement* e = VekZcmsElement::Attach(raw, size);
    if (e && e->Holds(raw) && e->GetSize() == size) {
      SetElement(sig, e);
      delete e;  // frees raw
    } else {
      delete e;
      setTag(sig, nullptr, raw, size);
      delete[] raw;
    }
  }
  return *this;
}

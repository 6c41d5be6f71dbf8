// One ICC profile (ICC.1, version 2 layout) for reading, editing and writing, without any
// outside colour-management module.
//
// VekZcmsProfileData owns a private copy of a profile's bytes. VekZcmsProfile opens such a
// data object and parses nothing at first: Open checks that the header, the tag table and
// every entry's data lie inside the loaded bytes, and a tag is copied out (and turned into
// an element, VekZcmsElement.h) only when asked for. Added or replaced tags live in buffers
// the profile owns; the writer lays the whole profile out anew.
//
// Failures give false or null; nothing is logged. Byte buffers and elements handed out are
// the caller's to delete (buffers with delete[]). Elements handed in stay the caller's: the
// profile stores a copy of their bytes. No locks: one thread per object, const reads
// included.
#pragma once

#include <cstdint>

#include "VekZcmsProfileHead.h"
#include "VekZcmsTypes.h"

class VekZStorage;
class VekZStorageMemory;
class VekZString;
class VekZcmsElement;

class VekZcmsProfileData {
 public:
  VekZcmsProfileData();
  // Loads a copy of the profile in the block (the caller keeps the block).
  VekZcmsProfileData(const void* block, int32_t length);
  VekZcmsProfileData(const VekZcmsProfileData& other);
  VekZcmsProfileData& operator=(const VekZcmsProfileData& other);
  virtual ~VekZcmsProfileData();

  virtual void* GetProfileLocation() { return nullptr; }
  virtual bool MakeStandardProfile() { return false; }
  virtual void* FileLocation() const { return nullptr; }
  // A new data object with a copy of these bytes (empty without bytes).
  virtual VekZcmsProfileData* Dup() const;

  // True while a storage is held, also an empty one left by a failed load.
  bool HasStorage() const { return m_pStorage != nullptr; }
  // Reads one profile from the source's marker: its declared size (first 4 bytes,
  // big-endian) must be at least 4 and no more than the bytes left. On success the marker
  // is just past the profile. A failure leaves an empty storage.
  bool loadStorage(VekZStorage& source);
  void purgeStorage();
  // The loaded bytes and their number (null and 0 when nothing is loaded).
  const unsigned char* Bytes() const;
  uint32_t Length() const;

  VekZStorageMemory* m_pStorage;
};

class VekZcmsProfile {
 public:
  VekZcmsProfile();
  // Opens data when it is not null (the profile owns it from then on).
  explicit VekZcmsProfile(VekZcmsProfileData* data);
  VekZcmsProfile(const VekZcmsProfile& other);
  // Copies the header and every tag of other; the copy owns all its tags.
  VekZcmsProfile& operator=(const VekZcmsProfile& other);
  virtual ~VekZcmsProfile();

  // Takes data (owned even when opening fails). False for null, no bytes, a declared size
  // below 132 or beyond the bytes, a tag table that passes the end or an entry whose data
  // pass the end.
  virtual bool Open(VekZcmsProfileData* data);
  virtual void Close();
  virtual void* GetHandle() const { return nullptr; }
  virtual bool IsValid() const { return true; }
  virtual void* FileLocation() const;
  // A new header for the caller: the header copy (made first when absent).
  virtual VekZcmsProfileHead* GetHeader();
  // A new header for the caller from the header copy, the loaded header or a default one.
  virtual VekZcmsProfileHead* GetHeader() const;
  virtual bool HasTag(icTagSignature sig) const;
  virtual uint32_t CountElement() const;
  // Signature at a 1-based position; 0 outside.
  virtual icTagSignature GetElementTag(uint32_t position) const;
  // Signature at a 0-based index; 0 outside.
  virtual icTagSignature GetElementTagSignature(uint32_t index) const;
  // A new byte array with the first tag of sig (size through size); null when none.
  virtual unsigned char* GetElement(icTagSignature sig, uint32_t& size) const;
  // A new element over a copy of the first tag of sig; null when none or no class.
  virtual VekZcmsElement* GetElement(icTagSignature sig) const;
  // A new empty element of TagTypeFor(sig); null for types without an empty form.
  virtual VekZcmsElement* CreateElement(icTagSignature sig) const;
  // The ASCII text of a 'desc', 'text' or 'mluc' tag (of 'mluc' the English string, else the
  // first; other characters than ASCII become '?'); false (str unchanged) otherwise.
  virtual bool ReadTagString(icTagSignature sig, VekZString& str) const;
  virtual unsigned char* GetNthElement(int32_t index, uint32_t& size) const;
  virtual VekZcmsElement* GetNthElement(int32_t index) const;
  // Sets a tag from the caller's type bytes (they stay the caller's). False when no element
  // class takes them.
  virtual bool SetElement(icTagSignature sig, const void* bytes, uint32_t size);
  // Replaces the first tag of sig (its position kept) or appends one; recomputes the layout.
  virtual bool SetElement(icTagSignature sig, const VekZcmsElement* element);
  // Appends a tag without looking for one of the same signature; no layout.
  virtual bool AddElement(icTagSignature sig, const VekZcmsElement* element);

  void SetHeader(const VekZcmsProfileHead& head);
  // The tag type the profile uses for a signature; 0xFFFFFFFF for any not listed.
  static icTagTypeSignature TagTypeFor(icTagSignature sig);
  // Writes the whole profile at the storage's marker: header (with the new size), tag
  // table, each tag's data on a 4-byte boundary; tags that share one data block keep one
  // copy. A header with a profile ID gets the MD5 of the written profile (flags, rendering
  // intent and ID taken as zero); a zero ID stays zero. Flushes in every case.
  bool WriteToStrage(VekZStorage& storage);

 protected:
  void init();
  void purgeTag();
  int32_t searchTag(icTagSignature sig) const;
  uint32_t dataLengthFor(uint32_t index) const;
  const unsigned char* dataAddressFor(uint32_t index) const;
  void setOffsetFor(uint32_t index, uint32_t offset);
  const icTag* tagAddressFor(uint32_t index) const;
  bool writeTagTo(int32_t position, icTagSignature sig, const VekZcmsElement* element);
  // The same with raw type bytes.
  bool writeTagTo(int32_t position, icTagSignature sig, const unsigned char* bytes, uint32_t size);
  bool allocNewTag(uint32_t extra);
  void swapOutTag();
  int32_t getNewPosition();
  bool recalcDataSize();

  VekZcmsProfileData* m_pData;
  const unsigned char* m_pBytes;
  VekZcmsProfileHead* m_pHead;
  uint32_t m_numLoadedTags;
  const VekZcmsValueTag* m_pLoadedTags;
  uint32_t m_ownedTagCapacity;
  uint32_t m_numOwnedTags;
  VekZcmsValueTag* m_pOwnedTags;
  unsigned char** m_ppOwnedTagData;  // tags that share a data block share the buffer

 private:
  // Sets a tag from an element or from raw bytes (exactly one of them).
  bool setTag(icTagSignature sig, const VekZcmsElement* element, const unsigned char* bytes, uint32_t size);
  bool addTag(icTagSignature sig, const VekZcmsElement* element, const unsigned char* bytes, uint32_t size);
  bool makeHeader();
  // The offset the layout gave tag i.
  uint32_t layoutOffsetFor(uint32_t index) const;
  // Hands the profile, as WriteToStrage lays it out, to put(bytes, count, counted) piece by
  // piece, with head as its header; counted marks the pieces whose written count alone is
  // checked. Stops at the first false.
  template <class Put>
  bool emit(const unsigned char* head, Put&& put) const;
  // Brings a non-zero profile ID of the header copy up to date with the profile's bytes.
  void updateProfileID();

  uint32_t m_loadedSize;          // bytes loaded
  uint32_t* m_pLoadedLayout;      // layout offsets of the loaded tags (the table stays as loaded)
};

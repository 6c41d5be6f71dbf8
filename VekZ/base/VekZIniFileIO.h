// Ini documents: the in-memory form of a small text file of named values, an ordered list
// of sections, each an ordered list of key and value pairs. Every value is text; the typed
// accessors turn integers, hexadecimal words, doubles, Booleans and vectors into
// comma-separated texts and back, always in the C locale ("0.5" stays "0.5" whatever the
// user's locale). Read and Write handle the text form:
//
//   ; a comment line            [section name]         key = value ; a note
//
// Lines end at CR, LF, CR LF or LF CR; text from the first ";" on is dropped; keys and
// values are trimmed of blanks and tabs. A repeated key replaces its value in place; a
// repeated section replaces the earlier one whole, in place.
//
// Statuses: 0; -1 not found, nothing to do or a bad argument; -10202 an insertion position
// without a predecessor; -10203 no element at an index. Lookups move the lists' cursors: a
// document is used by one thread at a time.
#pragma once

#include <cstdint>

#include "VekZList.h"
#include "VekZObjContents.h"
#include "VekZString.h"

class VekZStorage;
class VekZStorageReader;
class VekZVectorN;
class tOSXFileSpec;
struct _VEKZVECTOR2;
struct _VEKZVECTOR3;

class VekZIniFileIOSection : public VekZObjContents {
 public:
  struct _ITEM {
    VekZString m_Key;  // never empty
    uint8_t m_KeyHash = 0;
    VekZString m_Value;
  };

  VekZIniFileIOSection() = default;
  VekZIniFileIOSection(const VekZIniFileIOSection& other);
  VekZIniFileIOSection& operator=(const VekZIniFileIOSection& other);
  ~VekZIniFileIOSection() override = default;
  // A new copy that the caller owns.
  VekZIniFileIOSection* Dup() const { return new VekZIniFileIOSection(*this); }

  // XOR of the bytes with ASCII lower-case letters folded to upper case; 0 for null.
  static uint8_t CalcHashValue(const char* text);

  int16_t SetSectionName(const char* name);
  int16_t GetSectionName(VekZString* name) const;
  const char* GetName() const { return m_Name; }
  uint8_t GetNameHash() const { return m_NameHash; }
  // Exact; loose: ASCII case ignored; partial: the name begins with the text.
  bool CompareSectionName(const char* text, uint8_t partial, uint8_t loose) const;

  int32_t GetItemNum() const { return m_Items.GetNum(); }
  int16_t GetItem(VekZString* key, VekZString* value, int32_t index) const;
  // Case counts. The value out is emptied first, the index out set to -1.
  int16_t SearchItem(const char* key, VekZString* value, int32_t* index) const;
  // An existing key is replaced in place; a new one is added only with add set: at the
  // end (position -1), first (0) or after the item at position - 1.
  int16_t SetItem(const char* key, const char* value, int32_t position, uint8_t add);
  int16_t DeleteItem(int32_t index);
  int16_t DeleteItemAll();
  // Sets every item of the source in order; -1 for a null source or one without items.
  int16_t Import(const VekZIniFileIOSection* source, uint8_t add);

  // Typed values; a setter always adds or replaces.
  int16_t SetINT32S(const char* key, const int32_t* values, int32_t n, int32_t position);
  int16_t SetINT32S(const char* key, int32_t value, int32_t position) { return SetINT32S(key, &value, 1, position); }
  int32_t SearchINT32S(const char* key, int32_t* out, int32_t n) const;
  int16_t SetINT32U(const char* key, const uint32_t* values, int32_t n, int32_t position);
  int16_t SetINT32U(const char* key, uint32_t value, int32_t position) { return SetINT32U(key, &value, 1, position); }
  int32_t SearchINT32U(const char* key, uint32_t* out, int32_t n) const;
  int16_t SetFLT64(const char* key, const double* values, int32_t n, int32_t position);
  int16_t SetFLT64(const char* key, double value, int32_t position) { return SetFLT64(key, &value, 1, position); }
  int32_t SearchFLT64(const char* key, double* out, int32_t n) const;
  // "TRUE" and "FALSE"; -1 for n <= 0 or a value other than 0 and 1.
  int16_t SetBoolean(const char* key, const uint8_t* values, int32_t n, int32_t position);
  int16_t SetBoolean(const char* key, uint8_t value, int32_t position) { return SetBoolean(key, &value, 1, position); }
  int32_t SearchBoolean(const char* key, uint8_t* out, int32_t n) const;
  int16_t SetVector(const char* key, const _VEKZVECTOR2* values, int32_t n, int32_t position);
  int16_t SetVector(const char* key, const _VEKZVECTOR2& value, int32_t position) { return SetVector(key, &value, 1, position); }
  int32_t SearchVector(const char* key, _VEKZVECTOR2* out, int32_t n) const;
  int16_t SetVector(const char* key, const _VEKZVECTOR3* values, int32_t n, int32_t position);
  int16_t SetVector(const char* key, const _VEKZVECTOR3& value, int32_t position) { return SetVector(key, &value, 1, position); }
  int32_t SearchVector(const char* key, _VEKZVECTOR3* out, int32_t n) const;
  // The length, then the elements: "3,1,2.5,-3".
  int16_t SetVector(const char* key, const VekZVectorN& value, int32_t position);
  // False (vector unchanged) when the key is missing, the length is negative or the text
  // holds fewer values than it announces.
  bool SearchVector(const char* key, VekZVectorN* out) const;

  // One section of the text form: 0 when a header was read, -1 when the data ended first.
  int16_t Read(VekZStorageReader* reader);
  int16_t Write(VekZStorage* storage) const;

 private:
  // The value text of a key, or null when it is missing.
  const char* FindValue(const char* key) const;

  VekZString m_Name;
  uint8_t m_NameHash = 0;
  VekZListTemplate<_ITEM> m_Items;
};

class VekZIniFileIO : public VekZObjContents {
 public:
  VekZIniFileIO() = default;
  VekZIniFileIO(const VekZIniFileIO& other);
  VekZIniFileIO& operator=(const VekZIniFileIO& other);
  ~VekZIniFileIO() override = default;

  int32_t GetSectionNum() const { return m_Sections.GetNum(); }
  VekZIniFileIOSection* GetSection(int32_t index) { return m_Sections.GetValue(index); }
  const VekZIniFileIOSection* GetSection(int32_t index) const { return m_Sections.GetValue(index); }
  VekZIniFileIOSection* SearchSection(const char* name, int32_t* index, uint8_t partial, uint8_t loose);
  const VekZIniFileIOSection* SearchSection(const char* name, int32_t* index, uint8_t partial, uint8_t loose) const;
  // The section by its name (ASCII case ignored), then the key in it.
  int16_t SearchItem(const char* section, const char* key, VekZString* value, int32_t* sectionIndex,
                     int32_t* itemIndex) const;
  // Creates the section when missing.
  int16_t SetItem(const char* section, const char* key, const char* value);
  // A copy of the section; one of the same name is replaced in place.
  int16_t SetSection(const VekZIniFileIOSection* section, int32_t position, uint8_t add);
  int16_t DeleteSection(int32_t index);
  int16_t DeleteSection(const char* name);
  int16_t DeleteSectionAll();
  // Merges the source: whole sections (whole set) or their items.
  int16_t Import(const VekZIniFileIO* source, uint8_t whole, uint8_t add);

  // Replaces the document by the sections read from the storage's marker on: 0, or -1
  // when no section was read. The marker is left after the last line consumed.
  int16_t Read(VekZStorage* storage);
  // -1 for a document without sections; else 0 or the first failing line write.
  int16_t Write(VekZStorage* storage) const;
  int16_t ReadFile(const tOSXFileSpec* spec);
  // Creates the file or empties an existing one.
  int16_t WriteFile(const tOSXFileSpec* spec) const;

 private:
  VekZListTemplate<VekZIniFileIOSection> m_Sections;
};

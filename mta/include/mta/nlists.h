// Keyed containers: SNamedStringList (string keys to string lists, the
// in-memory form of every field file), SNamedValue (string keys to ints) and
// SIndexString (int keys to strings), plus the field-file line format that
// SNamedStringList is written to and read from. One thread at a time per map.
#pragma once

#include "mta/sstring.h"

class SNLists {
 public:
  explicit SNLists(unsigned exactKeys = 1);
  SNLists(const SNLists&) = delete;
  SNLists& operator=(const SNLists&) = delete;
  virtual ~SNLists();
  virtual SStringList Keys() = 0;
  virtual int Delete(const SString& key);
  virtual void Reset();
  virtual int _Search(const SString& key) const;

 protected:
  // Records the key just pushed at position pos of keys_.
  void IndexAdded(const SString& key, int pos);

  // The slot of a new key at the end of keys; values grow by at least five
  // slots, and by half what they hold.
  std::uint32_t exactKeys_;
  SStringList keys_;
  std::int32_t spare_;

 private:
  // Positions by key, made when a list first holds many keys, so a lookup
  // no longer walks every key; forgotten when a key is deleted.
  struct Index;
  void ForgetIndex() const;
  mutable Index* index_;
};

class SNamedStringList : public SNLists {
 public:
  explicit SNamedStringList(unsigned exactKeys = 1, unsigned lineEndFlag = 0);
  SNamedStringList(const SNamedStringList& other);
  SNamedStringList& operator=(const SNamedStringList& other);
  ~SNamedStringList() override;
  SStringList Keys() override;
  int Delete(const SString& key) override;
  void Reset() override;
  virtual SStringList Get(const SString& key) const;
  SStringList& operator[](const SString& key);

 private:
  std::uint32_t lineEndFlag_;
  SStringList* values_;
};

class SNamedValue : public SNLists {
 public:
  explicit SNamedValue(unsigned exactKeys = 1);
  SNamedValue(const SNamedValue& other);
  SNamedValue& operator=(const SNamedValue& other);
  ~SNamedValue() override;
  SStringList Keys() override;
  int Delete(const SString& key) override;
  void Reset() override;
  int Get(const SString& key) const;
  int& operator[](const SString& key);

 private:
  std::int32_t* values_;
};

class SIndexString {
 public:
  SIndexString();
  SIndexString(const SIndexString&) = delete;
  SIndexString& operator=(const SIndexString&) = delete;
  ~SIndexString();
  SString& operator[](int key);
  SString Get(int key) const;
  int _Search(int key) const;
  // Entries with a non-empty string; their keys into *out (new[]-allocated,
  // the caller delete[]s it) when out is not null.
  int Keys(int** out) const;
  void Delete(int key);

 private:
  struct Entry {
    int key;
    SString value;
  };
  std::int32_t count_;
  std::int32_t spare_;
  Entry* entries_;
};

// Appends the list to text as field-file lines; returns text.
SString& operator<<(SString& text, const SNamedStringList& list);
// Replaces the list's contents with the fields read from text; returns text.
// Any text is accepted. A text with more lines than a list may hold leaves
// the list empty.
const SString& operator>>(const SString& text, SNamedStringList& list);

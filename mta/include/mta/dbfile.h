// The registry table store: a table is a key below
// "SOFTWARE\Brevanto\MailServer" of the local machine's registry, its
// subkeys are rows and sub-tables addressed by '/' paths, and every value is
// a named list of strings. One object has one table open and one current
// key that Get, Set, DeleteValue, DeleteKey, Keys and Values act on.
//
// The store is the suite's registry form on disk, kept by this library on
// its own: the local machine's registry is the directory $KALVOR_REGISTRY
// (default /etc/kalvor/registry); a key is a directory, a value a file of
// its type and bytes, names are escaped and match without regard to case
// (so Keys and Values report them in lower case). A value is replaced
// through a rename under a lock on its key, so readers never see half of
// one. Calls block on the file system; one thread at a time per object.
#pragma once

#include "mta/sstring.h"

class Sdbfile {
 public:
  explicit Sdbfile(SString name = SString(), int flags = 0);
  ~Sdbfile();
  void Init(SString name, int flags);
  int Open(SString path, int flags);
  int Close();
  void CloseDB();
  SStringList Get(const SString& name) const;
  int Set(const SString& name, const SStringList& values);
  int DeleteValue(const SString& name);
  int DeleteKey(const SString& name);
  SStringList Values() const;
  SStringList Keys() const;
  // 1 when the current key is a key of its own (not the registry's root)
  // that belongs to the process's effective user and that nobody else may
  // read or enter: the place for secrets.
  int IsPrivate() const;

  // The counted form of a list and back (public for the tests and the
  // fuzzer of the value reader).
  static SString _Pack(const SStringList& values);
  static SStringList _Unpack(const SString& data);
  // A value's bytes of a type read back as a list (REG_MULTI_SZ, REG_BINARY;
  // any other type gives an undefined list).
  static SStringList Decode(unsigned type, const SString& data);

 private:
  Sdbfile(const Sdbfile&);
  Sdbfile& operator=(const Sdbfile&);
  int tableKey_;
  int currentKey_;
};

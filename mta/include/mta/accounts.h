// The account database in the registry table "MTA-Accounts": accounts keyed
// by uid under /Accounts with their attributes as named string lists, and
// the index tables that map SMTP addresses, POP names, account names, groups
// and delivery targets to uids. SAccountDB looks up, SAccountDBMod changes
// accounts and keeps the index tables in step, SAccount reads one account's
// attributes and SAccountMod writes them. All share one process-wide store
// whose current key every call changes: callers serialise every use. Calls
// block on the file system; nothing is logged.
#pragma once

#include "mta/address.h"
#include "mta/dbfile.h"
#include "mta/sstring.h"

class SAccount;
class SAccountMod;

// The stored list of an attribute kept in attachment files.
constexpr const char* kMtaFileAttach = "__File-Attach__";

class SAccountBase {
 public:
  static Sdbfile _dbf_DB;
};

class SAccountDB : public virtual SAccountBase {
 public:
  SAccountDB();
  virtual ~SAccountDB();
  virtual void CloseAccountDB();
  virtual int GetAccountInfo(SString uid, SAccount* account);
  virtual SString GetAccountUID(const char* kind, SString name);
  virtual SStringList GetAccountUID(SGroupName group);
  virtual SStringList GetAccountUID(SString target);
  virtual SStringList GetAccountUID(SAccountName name);
  virtual SString GetAccountUID(SPopName name);
  virtual SString GetAccountUID(S821Address address);
  virtual SStringList GetAccountDelUID(S821Address address);
  virtual SStringList GetChannelAliases(S821Address address);
  virtual SStringList AccountUIDList();
  virtual SStringList GetLocalMailDomains();
  virtual int GetTableItems(SString path, SStringList* keys, SStringList* values);

 protected:
  explicit SAccountDB(int);
  virtual SStringList _GetTableItems(SStringList path);
  virtual SStringList _GetRFC821List(S821Address address);
};

class SAccountDBMod : public SAccountDB {
 public:
  SAccountDBMod();
  ~SAccountDBMod() override;
  void ReOpenDB();
  virtual int ModifyAccount(SString uid, SAccountMod* account);
  virtual int DeleteAccount(SString uid);
  virtual int SetAccountUID(SGroupName group, SString uid);
  virtual int SetAccountUID(SString target, SString uid);
  virtual int SetAccountUID(SAccountName name, SString uid);
  virtual int SetAccountUID(SPopName name, SString uid);
  virtual int SetAccountUID(S821Address address, SString uid);
  virtual int DeleteAccountUID(SGroupName group, SString uid);
  virtual int DeleteAccountUID(SString target, SString uid);
  virtual int DeleteAccountUID(SAccountName name, SString uid);
  virtual int DeleteAccountUID(SPopName name, SString uid);
  virtual int DeleteAccountUID(S821Address address, SString uid);
  virtual int SetAccountDelUID(S821Address channel, SString uid);
  virtual int DeleteAccountDelUID(S821Address channel, SString uid);
  virtual int AddChannelAliases(S821Address address, SStringList aliases);
  virtual int DeleteChannelAliases(S821Address address);
  virtual unsigned SetLocalMailDomains(SStringList domains);

 protected:
  virtual int _SetTableItems(SStringList path, SStringList values);
  virtual int _DeleteTableItems(SStringList path);
  virtual int _RecursiveDeleteKeys(SString parent, SString name);
  virtual int _DeleteUIDTables(SString uid);

 private:
  int SetList(SStringList path, const SString& uid);
  int DeleteFromList(SStringList path, const SString& uid);
  int SetSingle(SStringList path, const SString& uid);
  int DeleteSingle(SStringList path);
};

class SAccount : public virtual SAccountBase {
 public:
  SAccount();
  SAccount(const SAccount&) = delete;
  virtual ~SAccount();
  SStringList operator[](SString name) const { return Get(name); }
  virtual SStringList Keys() const;
  virtual SStringList Values() const;
  virtual unsigned VerifyPassword(SString password) const;
  virtual unsigned IsLocked() const;
  virtual SStringList Get(SString name) const;

  SString uid;

 private:
  SAccount& operator=(const SAccount&);
};

class SAccountMod : public SAccountDBMod, public SAccount {
 public:
  SAccountMod();
  ~SAccountMod() override;
  virtual int Set(SString name, SStringList values);
  virtual int Delete(SString name);
  virtual int Lock();
  virtual int Unlock();

 private:
  int WriteField(const SString& name, const SStringList& values);
  int WritePassword(const SString& stored);
};

// The attachment directory of an account; undefined when "Kestrune" is
// empty or the uid cannot be a path component.
SString MtaAttachmentDir(const SString& uid);

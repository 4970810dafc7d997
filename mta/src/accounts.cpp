/*
 * Stores mail accounts in a registry table and keeps reverse tables that lead from a name, group,
 * address or delivery target back to a uid. An account's own attributes sit under /Accounts/uid,
 * with the reverse tables beside that key. Attribute changes go through SAccountMod::Set, which
 * updates the matching reverse table first and writes the attribute last. Readers and writers
 * share one static database handle with a single current key, so methods open an absolute path
 * before they touch values. Fields with "-Info" in their name keep their data in files, and the
 * table holds a marker and a count for them.
 */
#include "mta/accounts.h"

#include <initializer_list>

#include "mta/mx.h"
#include "mta/password.h"
#include "mta/spool.h"
#include "mta/sysutil.h"

// Shared by every object here, including its current key: any method that opens a path moves the
// position for all the others. Flag 0 opens the table without creating it.
Sdbfile SAccountBase::_dbf_DB(SString("MTA-Accounts"), 0);

namespace {

const char* const kTable = "MTA-Accounts";

// An undefined list means "no such entry" or "could not open", which callers tell apart from a
// defined but empty list.
SStringList Undefined() { return SStringList(); }

SStringList Path(std::initializer_list<SString> items) {
  SStringList l;
  l.Reset();
  for (const SString& s : items) l.Push(s);
  return l;
}

// Joins the first items parts into an absolute key path and leaves the rest out. With
// {"SMTP-Address", "Account", "x.org", "joe"} and 3 the result is "/SMTP-Address/Account/x.org";
// with 0 it is "/", the table itself.
SString KeyOf(const SStringList& path, int items) {
  SString key("");
  for (int i = 0; i < items; ++i) key += SString("/") + path.Get(i);
  return key.Length() == 0 ? SString("/") : key;
}

SString First(const SStringList& l) { return l.Items() > 0 ? l.Get(0) : SString(); }

bool Empty(const SString& s) { return !s.Defined() || s.Length() == 0; }

SString AccountKey(const SString& uid) { return SString("/Accounts/") + uid; }

// An attachment file of name: name + "-" + decimal digits.
bool IsAttachmentOf(const SString& entry, const SString& name) {
  // The entry must be longer than name plus the dash, so at least one digit follows. For
  // "Photo-Info", the entry "Photo-Info-12" matches, while "Photo-Info-" and "Photo-Info-x-1" do
  // not.
  if (entry.Length() <= name.Length() + 1 || entry.Segment(0, name.Length() + 1) != name + "-") return false;
  for (int i = name.Length() + 1; i < entry.Length(); ++i)
    if (entry[i] < '0' || entry[i] > '9') return false;
  return true;
}

}  // namespace

// Gives an undefined string when the environment variable is unset or the uid is refused as a path
// name; callers must test Defined() before building file names from it.
SString MtaAttachmentDir(const SString& uid) {
  const SString root = GetEnv("Kestrune");
  if (Empty(root) || !MtaSafePathName(uid)) return SString();
  return root + "/config/attachments/" + uid;
}

// Read side.

SAccountDB::SAccountDB() = default;
SAccountDB::SAccountDB(int) {}
SAccountDB::~SAccountDB() = default;

void SAccountDB::CloseAccountDB() { _dbf_DB.CloseDB(); }

// With a null account this is a plain existence test, as Set uses it for delivery targets. Flag 0
// keeps a lookup from creating the account.
int SAccountDB::GetAccountInfo(SString uid, SAccount* account) {
  // A uid names a key of its own: never one with a path in it.
  if (!MtaSafePathName(uid)) return 0;
  if (!_dbf_DB.Open(AccountKey(uid), 0)) return 0;
  if (account != nullptr) account->uid = uid;
  return 1;
}

SString SAccountDB::GetAccountUID(const char* kind, SString name) {
  if (kind == nullptr || SString(kind) != "SMTP") return SString();
  return GetAccountUID(S821Address(name));
}

SStringList SAccountDB::GetAccountUID(SGroupName group) { return _GetTableItems(Path({"Groups", group.Get()})); }
SStringList SAccountDB::GetAccountUID(SString target) {
  return _GetTableItems(Path({"Account-Delivery", target}));
}
// Names are folded to lower case here and in the matching Set and Delete overloads; the three must
// agree or entries can't be found again.
SStringList SAccountDB::GetAccountUID(SAccountName name) {
  return _GetTableItems(Path({"Name", LowerCase(name.Get())}));
}
SString SAccountDB::GetAccountUID(SPopName name) {
  return First(_GetTableItems(Path({"POP-Address", name.Get()})));
}

// An address belongs to at most one account, so the first stored uid is the answer. The domain is
// the key and the local part the value name, in the order _GetRFC821List returns them.
SString SAccountDB::GetAccountUID(S821Address address) {
  const SStringList pair = _GetRFC821List(address);
  return First(_GetTableItems(Path({"SMTP-Address", "Account", pair.Get(0), pair.Get(1)})));
}

// Unlike the Account branch, a Delivery entry may list several uids, so the whole list is
// returned.
SStringList SAccountDB::GetAccountDelUID(S821Address address) {
  const SStringList pair = _GetRFC821List(address);
  return _GetTableItems(Path({"SMTP-Address", "Delivery", pair.Get(0), pair.Get(1)}));
}

SStringList SAccountDB::GetChannelAliases(S821Address address) {
  const SStringList pair = _GetRFC821List(address);
  return _GetTableItems(Path({"SMTP-Address", "Aliases", pair.Get(0), pair.Get(1)}));
}

SStringList SAccountDB::AccountUIDList() {
  if (!_dbf_DB.Open(SString("/Accounts"), 0)) return Undefined();
  return _dbf_DB.Keys();
}

// Undefined is returned only when the table can't be opened; a missing or empty setting comes back
// as a defined, empty list.
SStringList SAccountDB::GetLocalMailDomains() {
  if (!_dbf_DB.Open(SString("/"), 0)) return Undefined();
  const SStringList domains = _dbf_DB.Get(SString("LocalMailDomains"));
  if (!domains.Defined() || domains.Items() == 0) {
    SStringList none;
    none.Reset();
    return none;
  }
  return domains;
}

int SAccountDB::GetTableItems(SString path, SStringList* keys, SStringList* values) {
  // Without the leading slash, Open would start from whatever key the shared handle was left on
  // instead of from the table.
  if (path.Length() == 0 || path[0] != '/') path = SString("/") + path;
  if (!_dbf_DB.Open(path, 0)) return 0;
  if (keys != nullptr) *keys = _dbf_DB.Keys();
  if (values != nullptr) *values = _dbf_DB.Values();
  return 1;
}

// The last part names the value and the parts before it name the key. A path of one part therefore
// reads a value directly at the table's root.
SStringList SAccountDB::_GetTableItems(SStringList path) {
  if (path.Items() < 1) return Undefined();
  if (!_dbf_DB.Open(KeyOf(path, path.Items() - 1), 0)) return Undefined();
  return _dbf_DB.Get(path.Get(path.Items() - 1));
}

// Turns an address into the {domain, local part} pair used by every SMTP-Address table. Lookups
// and changes both pass through here, so a change in these rules, in the host environment
// variables or in reverse DNS changes which entry an address reaches.
SStringList SAccountDB::_GetRFC821List(S821Address address) {
  SString domain = LowerCase(address.Domain().Defined() ? address.Domain() : SString(""));
  if (domain.Index('[') >= 0 && domain.Length() >= 2) {
    const SStringList names = GetHostByAddr(domain.Segment(1, domain.Length() - 2));
    const SString name = names.Items() > 0 ? LowerCase(names.Get(0)) : SString("");
    if (!Empty(name)) domain = name;
  }
  // No domain means this host. A name without a dot gets the local domain: "mail" with DomainName
  // "x.org" becomes "mail.x.org". A dotless name from the reverse lookup above is completed in the
  // same way.
  if (domain.Length() == 0) {
    domain = LowerCase(GetEnv("HostName").Defined() ? GetEnv("HostName") : SString(""));
  } else if (domain.Index('.') < 0) {
    const SString d = GetEnv("DomainName");
    domain += SString(".") + LowerCase(d.Defined() ? d : SString(""));
  }
  const SString local = address.LocalPart().Defined() ? address.LocalPart() : SString("");
  return Path({domain, LowerCase(local)});
}

// Changes.

SAccountDBMod::SAccountDBMod() { ReOpenDB(); }
SAccountDBMod::~SAccountDBMod() = default;
// Closes and reopens the shared handle, so it ends on the table's root. A key opened before an
// SAccountDBMod is constructed is no longer current afterwards.
void SAccountDBMod::ReOpenDB() { _dbf_DB.Init(SString(kTable), 0); }

// Needs a key and a value name, so nothing is written straight into the table's root this way.
// Flag 1 creates the missing keys along the path.
int SAccountDBMod::_SetTableItems(SStringList path, SStringList values) {
  if (path.Items() < 2) return 0;
  if (!_dbf_DB.Open(KeyOf(path, path.Items() - 1), 1)) return 0;
  return _dbf_DB.Set(path.Get(path.Items() - 1), values);
}

// Deletes the value and then prunes upwards. After the last entry under
// /SMTP-Address/Account/x.org goes, "x.org" is deleted, then "Account" if that is empty too, while
// "SMTP-Address" stays.
int SAccountDBMod::_DeleteTableItems(SStringList path) {
  if (path.Items() < 2) return 0;
  const SString name = path.Pop();
  if (!_dbf_DB.Open(KeyOf(path, path.Items()), 1)) return 0;
  if (!_dbf_DB.DeleteValue(name)) return 0;
  // Empty keys go, up to but never including the keys below the table.
  while (_dbf_DB.Values().Items() == 0 && _dbf_DB.Keys().Items() == 0) {
    const SString own = path.Pop();
    // An empty path means own is a key directly below the table, which is kept even when empty.
    if (path.Items() == 0) break;
    // Deleting a key works from its parent, so the parent is opened first. A failure here only
    // ends the pruning; the value is already gone and the call still succeeds.
    if (!_dbf_DB.Open(KeyOf(path, path.Items()), 1) || !_dbf_DB.DeleteKey(own)) break;
  }
  return 1;
}

// For tables with one owner per entry. An entry held by another uid is refused with 0, and one
// already held by the same uid is simply written again.
int SAccountDBMod::SetSingle(SStringList path, const SString& uid) {
  const SStringList entry = _GetTableItems(path);
  if (entry.Defined() && First(entry) != uid) return 0;
  return _SetTableItems(path, SStringList(uid));
}

// An entry that is already missing counts as success, so a deletion can be repeated after a
// partial failure.
int SAccountDBMod::DeleteSingle(SStringList path) {
  if (!_GetTableItems(path).Defined()) return 1;
  return _DeleteTableItems(path);
}

// For tables where several uids share an entry. A uid already listed is left in its place, so
// repeating the call changes nothing.
int SAccountDBMod::SetList(SStringList path, const SString& uid) {
  SStringList entry = _GetTableItems(path);
  if (entry.Defined() && entry.Contains(uid)) return 1;
  if (!entry.Defined()) entry.Reset();
  entry.Push(uid);
  return _SetTableItems(path, entry);
}

// Removes every occurrence of the uid. From {"u1", "u2"}, deleting "u1" stores {"u2"}; deleting
// "u2" next removes the value itself and prunes empty keys, so no empty list stays behind.
int SAccountDBMod::DeleteFromList(SStringList path, const SString& uid) {
  SStringList entry = _GetTableItems(path);
  if (!entry.Defined() || !entry.Contains(uid)) return 1;
  while (entry.Contains(uid)) entry.Delete(uid);
  if (entry.Items() > 0) return _SetTableItems(path, entry);
  return _DeleteTableItems(path);
}

int SAccountDBMod::SetAccountUID(SGroupName group, SString uid) {
  return SetList(Path({"Groups", group.Get()}), uid);
}
// Records that uid delivers to target, which lets DeleteAccount find the accounts that point at
// the one being removed.
int SAccountDBMod::SetAccountUID(SString target, SString uid) {
  return SetList(Path({"Account-Delivery", target}), uid);
}
int SAccountDBMod::SetAccountUID(SAccountName name, SString uid) {
  return SetList(Path({"Name", LowerCase(name.Get())}), uid);
}
int SAccountDBMod::SetAccountUID(SPopName name, SString uid) {
  return SetSingle(Path({"POP-Address", name.Get()}), uid);
}
int SAccountDBMod::SetAccountUID(S821Address address, SString uid) {
  const SStringList pair = _GetRFC821List(address);
  return SetSingle(Path({"SMTP-Address", "Account", pair.Get(0), pair.Get(1)}), uid);
}

int SAccountDBMod::DeleteAccountUID(SGroupName group, SString uid) {
  return DeleteFromList(Path({"Groups", group.Get()}), uid);
}
int SAccountDBMod::DeleteAccountUID(SString target, SString uid) {
  return DeleteFromList(Path({"Account-Delivery", target}), uid);
}
int SAccountDBMod::DeleteAccountUID(SAccountName name, SString uid) {
  return DeleteFromList(Path({"Name", LowerCase(name.Get())}), uid);
}
// The uid is not compared, so the entry goes whoever holds it. Callers have to settle ownership
// first, as _DeleteUIDTables does; the same holds for the S821Address overload.
int SAccountDBMod::DeleteAccountUID(SPopName name, SString) {
  return DeleteSingle(Path({"POP-Address", name.Get()}));
}
int SAccountDBMod::DeleteAccountUID(S821Address address, SString) {
  const SStringList pair = _GetRFC821List(address);
  return DeleteSingle(Path({"SMTP-Address", "Account", pair.Get(0), pair.Get(1)}));
}

int SAccountDBMod::SetAccountDelUID(S821Address channel, SString uid) {
  const SStringList pair = _GetRFC821List(channel);
  return SetList(Path({"SMTP-Address", "Delivery", pair.Get(0), pair.Get(1)}), uid);
}

int SAccountDBMod::DeleteAccountDelUID(S821Address channel, SString uid) {
  const SStringList pair = _GetRFC821List(channel);
  return DeleteFromList(Path({"SMTP-Address", "Delivery", pair.Get(0), pair.Get(1)}), uid);
}

// The given aliases replace the stored list rather than extend it. All of them are parsed before
// the write, so one bad alias leaves the old list untouched.
int SAccountDBMod::AddChannelAliases(S821Address address, SStringList aliases) {
  SStringList canonical;
  canonical.Reset();
  for (int i = 0; i < aliases.Items(); ++i) {
    const SString text = S821Address(aliases.Get(i)).Get();
    // The null path "<>" is two characters long and is turned away here together with text that
    // doesn't parse.
    if (!text.Defined() || text.Length() < 3) return 0;
    canonical.Push(text);
  }
  const SStringList pair = _GetRFC821List(address);
  return _SetTableItems(Path({"SMTP-Address", "Aliases", pair.Get(0), pair.Get(1)}), canonical);
}

int SAccountDBMod::DeleteChannelAliases(S821Address address) {
  const SStringList pair = _GetRFC821List(address);
  return DeleteSingle(Path({"SMTP-Address", "Aliases", pair.Get(0), pair.Get(1)}));
}

unsigned SAccountDBMod::SetLocalMailDomains(SStringList domains) {
  // Reopening with flag 1 creates the table if it doesn't exist yet, which the plain open in
  // ReOpenDB doesn't do.
  _dbf_DB.Init(SString(kTable), 1);
  if (!_dbf_DB.Open(SString("/"), 1)) return 0;
  return _dbf_DB.Set(SString("LocalMailDomains"), LowerCase(domains)) ? 1U : 0U;
}

int SAccountDBMod::ModifyAccount(SString uid, SAccountMod* account) {
  if (!MtaSafePathName(uid)) return 0;
  // Flag 1 creates the account's key when it is missing, so the same call serves to add an account
  // and to change one.
  if (!_dbf_DB.Open(AccountKey(uid), 1)) return 0;
  if (account != nullptr) account->uid = uid;
  return 1;
}

// Works from the outside in: references in other accounts, then this account's reverse entries,
// its attachment files and finally its key. A failure before the last step leaves the key in
// place, so the existence check still passes and the deletion can be run again.
int SAccountDBMod::DeleteAccount(SString uid) {
  if (!MtaSafePathName(uid) || !_dbf_DB.Open(AccountKey(uid), 0)) return 0;
  // An SString argument selects the delivery-target overload, so these are the accounts that
  // deliver to uid, not its own targets.
  const SStringList senders = GetAccountUID(uid);
  for (int i = 0; i < senders.Items(); ++i) {
    const SString other = senders.Get(i);
    if (other == uid) continue;
    SAccountMod mod;
    if (!GetAccountInfo(other, &mod)) return 0;
    SStringList targets = mod.Get(SString("Account-Delivery"));
    if (targets.Contains(uid)) {
      while (targets.Contains(uid)) targets.Delete(uid);
      // Going through Set updates the other account's attribute and the reverse entry for uid
      // together.
      if (!mod.Set(SString("Account-Delivery"), targets)) return 0;
    }
  }
  // Must come before the key is deleted, because the entries to remove are worked out from the
  // account's own attributes.
  if (!_DeleteUIDTables(uid)) return 0;
  const SString dir = MtaAttachmentDir(uid);
  if (dir.Defined()) {
    // Only attachment files ("name-<digits>") are removed; anything else
    // keeps the directory in place.
    const SStringList entries = ReadDir(dir);
    for (int i = 0; i < entries.Items(); ++i) {
      const SString entry = BaseName(entries.Get(i));
      // The last dash separates the number: "Photo-Info-3" splits into "Photo-Info" and "3",
      // although the name has a dash of its own.
      const int dash = entry.RIndex('-');
      if (dash > 0 && IsAttachmentOf(entry, entry.Segment(0, dash))) RemoveFile(dir + "/" + entry);
    }
    RemoveDir(dir);
  }
  return _RecursiveDeleteKeys(SString("/Accounts"), uid);
}

// Runs in two passes: first it collects the entries that really name uid, then it deletes them.
// Every lookup opens its own path, so the moving current key does no harm.
int SAccountDBMod::_DeleteUIDTables(SString uid) {
  if (!_dbf_DB.Open(SString("/"), 0)) return 0;
  SStringList tables = _dbf_DB.Keys();
  // The store reports names in lower case; the attributes carry their own.
  const char* const known[] = {"Account-Delivery", "Channel-Delivery", "Groups", "Name",
                               "POP-Address",      "SMTP-Address"};
  SStringList names;
  names.Reset();
  // Keeps only tables that exist, in the spelling the comparisons below expect: a stored "groups"
  // becomes "Groups".
  for (int i = 0; i < tables.Items(); ++i)
    for (const char* k : known)
      if (LowerCase(SString(k)) == LowerCase(tables.Get(i))) names.Push(SString(k));
  // Its reverse entries live under SMTP-Address/Delivery, so no table of this name need exist, and
  // it has to be added by hand.
  if (!names.Contains("Channel-Delivery")) names.Push(SString("Channel-Delivery"));
  names.Sort();
  SAccount account;
  if (!GetAccountInfo(uid, &account)) return 0;
  // Parallel lists: the value at an index belongs to the table name at the same index.
  SStringList foundTables;
  SStringList foundValues;
  foundTables.Reset();
  foundValues.Reset();
  for (int i = 0; i < names.Items(); ++i) {
    const SString t = names.Get(i);
    const SStringList values = account.Get(t);
    for (int j = 0; j < values.Items(); ++j) {
      const SString v = values.Get(j);
      SStringList owners;
      if (t == "Account-Delivery") owners = GetAccountUID(v);
      else if (t == "Channel-Delivery") owners = GetAccountDelUID(S821Address(v));
      else if (t == "Groups") owners = GetAccountUID(SGroupName(v));
      else if (t == "Name") owners = GetAccountUID(SAccountName(v));
      else if (t == "POP-Address") owners = SStringList(GetAccountUID(SPopName(v)));
      else if (t == "SMTP-Address") owners = SStringList(GetAccountUID(S821Address(v)));
      // An attribute can list a value whose reverse entry belongs to another account. Such entries
      // are left alone, which matters most for POP and SMTP addresses, whose deletion ignores the
      // uid.
      if (owners.Defined() && owners.Contains(uid)) {
        foundTables.Push(t);
        foundValues.Push(v);
      }
    }
  }
  for (int i = 0; i < foundTables.Items(); ++i) {
    const SString t = foundTables.Get(i);
    const SString v = foundValues.Get(i);
    // A value listed twice in the attribute is collected twice; the second deletion finds nothing
    // and still reports success.
    int ok = 1;
    if (t == "Account-Delivery") ok = DeleteAccountUID(v, uid);
    else if (t == "Channel-Delivery") ok = DeleteAccountDelUID(S821Address(v), uid);
    else if (t == "Groups") ok = DeleteAccountUID(SGroupName(v), uid);
    else if (t == "Name") ok = DeleteAccountUID(SAccountName(v), uid);
    else if (t == "POP-Address") ok = DeleteAccountUID(SPopName(v), uid);
    else ok = DeleteAccountUID(S821Address(v), uid);
    if (!ok) return 0;
  }
  return 1;
}

// Deletes a key depth first, since the store refuses to delete a key that has subkeys.
int SAccountDBMod::_RecursiveDeleteKeys(SString parent, SString name) {
  const SString key = parent + "/" + name;
  if (!_dbf_DB.Open(key, 1)) return 0;
  const SStringList values = _dbf_DB.Values();
  // Values go before the subkeys because DeleteKey also refuses to work while the current key,
  // here the parent of those subkeys, holds values.
  for (int i = 0; i < values.Items(); ++i)
    if (!_dbf_DB.DeleteValue(values.Get(i))) return 0;
  const SStringList children = _dbf_DB.Keys();
  for (int i = 0; i < children.Items(); ++i)
    if (!_RecursiveDeleteKeys(key, children.Get(i))) return 0;
  // The recursion has moved the shared handle, so the parent is opened again before its child is
  // deleted.
  return _dbf_DB.Open(parent, 1) && _dbf_DB.DeleteKey(name) ? 1 : 0;
}

// One account.

SAccount::SAccount() = default;
SAccount::~SAccount() = default;

SStringList SAccount::Keys() const {
  if (!MtaSafePathName(uid) || !_dbf_DB.Open(AccountKey(uid), 0)) return Undefined();
  return _dbf_DB.Keys();
}

SStringList SAccount::Values() const {
  if (!MtaSafePathName(uid) || !_dbf_DB.Open(AccountKey(uid), 0)) return Undefined();
  return _dbf_DB.Values();
}

// Returns the stored list, or the contents of attachment files when the first item is the marker.
// A stored {marker, "3"} is read from name-0, name-1 and name-2.
SStringList SAccount::Get(SString name) const {
  if (Empty(name) || !MtaSafePathName(uid) || !_dbf_DB.Open(AccountKey(uid), 0)) return Undefined();
  const SStringList stored = _dbf_DB.Get(name);
  if (!stored.Defined() || First(stored) != kMtaFileAttach) return stored;
  const SString count = stored.Items() > 1 ? stored.Get(1) : SString("");
  if (Empty(count)) return stored;
  const int n = static_cast<int>(static_cast<float>(count));
  const SString dir = MtaAttachmentDir(uid);
  // A count of zero or less, or a name unfit for a file name, gives an undefined list.
  if (n <= 0 || !dir.Defined() || !MtaSafePathName(name)) return Undefined();
  SStringList items;
  items.Reset();
  for (int i = 0; i < n; ++i) {
    const SString data = MapFileRead(dir + "/" + name + "-" + SString(i));
    // One unreadable file makes the whole field undefined, so callers don't get a shortened list.
    if (!data.Defined()) return Undefined();
    items.Push(data);
  }
  return items;
}

unsigned SAccount::IsLocked() const {
  if (!MtaSafePathName(uid) || !_dbf_DB.Open(AccountKey(uid), 0)) return 0;
  return PasswordLocked(First(Get(SString("Password")))) ? 1U : 0U;
}

SAccountMod::SAccountMod() = default;
SAccountMod::~SAccountMod() = default;

// Writes the text exactly as given; both password routes in Set and the lock methods hand over an
// already stored form.
int SAccountMod::WritePassword(const SString& stored) {
  if (!MtaSafePathName(uid) || !_dbf_DB.Open(AccountKey(uid), 1)) return 0;
  return _dbf_DB.Set(SString("Password"), SStringList(stored));
}

// Locking appends one ":" to the stored password, and Unlock cuts one character off again: "abc"
// becomes "abc:" and then "abc". The test for an existing lock keeps a second call from adding
// another colon. An account without a password is stored as ":".
int SAccountMod::Lock() {
  const SString stored = First(Get(SString("Password")));
  const SString current = stored.Defined() ? stored : SString("");
  if (PasswordLocked(current)) return 1;
  return WritePassword(current + ":");
}

int SAccountMod::Unlock() {
  const SString stored = First(Get(SString("Password")));
  if (!stored.Defined() || !PasswordLocked(stored)) return 1;
  return WritePassword(stored.Segment(0, stored.Length() - 1));
}

int SAccountMod::Delete(SString name) {
  SStringList none;
  none.Reset();
  // Setting an empty list first lets Set drop the reverse entries and attachment files that go
  // with the field. It also writes a value, so the deletion below finds one even if the field was
  // never set.
  if (!Set(name, none)) return 0;
  // Set has moved the shared handle to other tables by now, so the account's key must be opened
  // anew.
  if (!MtaSafePathName(uid) || !_dbf_DB.Open(AccountKey(uid), 1)) return 0;
  return _dbf_DB.DeleteValue(name);
}

// Writes the field alone and doesn't touch the reverse tables; Set has to bring those up to date
// beforehand.
int SAccountMod::WriteField(const SString& name, const SStringList& values) {
  if (!MtaSafePathName(uid) || !_dbf_DB.Open(AccountKey(uid), 1)) return 0;
  SStringList stored = values;
  if (name.Index("-Info") >= 0) {
    const SString dir = MtaAttachmentDir(uid);
    if (!dir.Defined() || !MtaSafePathName(name) || !MakeDir(dir, 0770)) return 0;
    // All old files go first, because a shorter list would otherwise leave some behind: going from
    // five items to two would keep numbers 2 to 4.
    const SStringList entries = ReadDir(dir);
    for (int i = 0; i < entries.Items(); ++i)
      if (IsAttachmentOf(BaseName(entries.Get(i)), name)) RemoveFile(dir + "/" + BaseName(entries.Get(i)));
    for (int i = 0; i < values.Items(); ++i) {
      const SString file = dir + "/" + name + "-" + SString(i);
      if (FileExists(file)) RemoveFile(file);
      if (!MapFileWrite(file, values.Get(i))) {
        // Takes back the files written so far, including the failed one, so no partial set is left
        // on disk.
        for (int j = i; j >= 0; --j) RemoveFile(dir + "/" + name + "-" + SString(j));
        return 0;
      }
    }
    // Two values are stored as {marker, "2"}, the form Get recognises.
    stored = Path({kMtaFileAttach, SString(values.Items())});
    if (!_dbf_DB.Open(AccountKey(uid), 1)) return 0;
  }
  return _dbf_DB.Set(name, stored);
}

// The entry point for changing a field. Fields with a reverse table have their new values checked
// first, then the table changed, then the attribute written. Returning 0 can therefore mean a
// refusal with nothing changed, or a store failure part way through.
int SAccountMod::Set(SString name, SStringList values) {
  if (!values.Defined()) values.Reset();
  if (name == "Password") return WritePassword(EncryptPassword(First(values)));
  if (name == "RawPassword") {
    // Only a stored form is taken as it stands; clear text never lands in
    // the database.
    if (!IsStoredPassword(First(values))) return 0;
    return WritePassword(First(values));
  }
  // The old value must be read before the changes, since it shows which reverse entries to drop.
  SStringList old = Get(name);
  if (!old.Defined()) old.Reset();
  if (name == "Account-Delivery" || name == "Groups") {
    const bool delivery = name == "Account-Delivery";
    // Each delivery target must be an existing account, and all are checked before the first
    // reverse entry changes.
    if (delivery)
      for (int i = 0; i < values.Items(); ++i)
        if (!GetAccountInfo(values.Get(i), nullptr)) return 0;
    SStringList fresh;
    fresh.Reset();
    for (int i = 0; i < values.Items(); ++i) {
      // Sorts out the difference: with old {a, b} and new {b, c}, b is struck from old, a is left
      // to be deleted and c is added as fresh.
      if (old.Contains(values.Get(i))) old.Delete(values.Get(i));
      else fresh.Push(values.Get(i));
    }
    for (int i = 0; i < old.Items(); ++i) {
      if (delivery) (void)DeleteAccountUID(old.Get(i), uid);
      else (void)DeleteAccountUID(SGroupName(old.Get(i)), uid);
    }
    for (int i = 0; i < fresh.Items(); ++i) {
      const int ok = delivery ? SetAccountUID(fresh.Get(i), uid) : SetAccountUID(SGroupName(fresh.Get(i)), uid);
      if (!ok) return 0;
    }
  } else if (name == "Channel-Delivery") {
    // Parsed forms are used for the reverse table, while the attribute keeps the caller's
    // spelling. Collecting them all first means a bad address is refused before any old entry is
    // dropped.
    SStringList addresses;
    addresses.Reset();
    for (int i = 0; i < values.Items(); ++i) {
      const SString text = S821Address(values.Get(i)).Get();
      if (!text.Defined() || text.Length() < 3) return 0;
      addresses.Push(text);
    }
    for (int i = 0; i < old.Items(); ++i)
      (void)DeleteAccountDelUID(S821Address(S821Address(old.Get(i)).Get()), uid);
    for (int i = 0; i < addresses.Items(); ++i)
      if (!SetAccountDelUID(S821Address(addresses.Get(i)), uid)) return 0;
  } else if (name == "Name") {
    const SString oldName = old.Items() > 0 ? old.Get(0) : SString("");
    const SString newName = LowerCase(values.Items() > 0 ? values.Get(0) : SString(""));
    // An empty old name matches no entry, so the deletion is harmless when the field is set for
    // the first time.
    if (oldName != newName) {
      (void)DeleteAccountUID(SAccountName(oldName), uid);
      if (newName.Length() > 0 && !SetAccountUID(SAccountName(newName), uid)) return 0;
    }
  } else if (name == "POP-Address") {
    const SString pop = values.Items() > 0 ? values.Get(0) : SString("");
    // An address already held by this uid needs no table change, and one held by another refuses
    // the call. An empty address finds no owner, so the branch below only drops the old entry.
    const SString owner = GetAccountUID(SPopName(pop));
    if (!Empty(owner)) {
      if (owner != uid) return 0;
    } else {
      if (old.Items() > 0) (void)DeleteAccountUID(SPopName(old.Get(0)), uid);
      if (pop.Length() > 0 && !SetAccountUID(SPopName(pop), uid)) return 0;
    }
  } else if (name == "SMTP-Address") {
    SStringList previous;
    previous.Reset();
    for (int i = 0; i < old.Items(); ++i) previous.Push(S821Address(old.Get(i)).Get());
    SStringList fresh;
    fresh.Reset();
    for (int i = 0; i < values.Items(); ++i) {
      const S821Address address(values.Get(i));
      const SString text = address.Get();
      if (!text.Defined() || text.Length() < 3) return 0;
      const SString owner = GetAccountUID(address);
      if (!Empty(owner) && owner != uid) return 0;
      // An address is kept only if the table confirms the owner and the field listed it. With old
      // {<a@x>, <b@x>} and new {<b@x>, <c@x>}, previous ends as {<a@x>} and fresh as {<c@x>}.
      if (!Empty(owner) && previous.Contains(text)) previous.Delete(text);
      else fresh.Push(text);
    }
    // Deletions must precede additions: an address listed in the field but missing from the table
    // is in both lists, and the other order would remove it again.
    for (int i = 0; i < previous.Items(); ++i) (void)DeleteAccountUID(S821Address(previous.Get(i)), uid);
    for (int i = 0; i < fresh.Items(); ++i)
      if (!SetAccountUID(S821Address(fresh.Get(i)), uid)) return 0;
  }
  return WriteField(name, values);
}

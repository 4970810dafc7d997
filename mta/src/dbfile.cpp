// The registry table store over the suite's on-disk registry form.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mta/dbfile.h"
#include "mta/sysutil.h"

namespace {

// The closed marker: the local machine's root key itself, never closed.
constexpr int kLocalMachine = -100;
constexpr const char* kBase = "SOFTWARE\\Brevanto\\MailServer";
constexpr const char* kDefaultRoot = "/etc/kalvor/registry";
constexpr std::uint32_t kRegBinary = 3;
constexpr std::uint32_t kRegMultiSz = 7;
constexpr mode_t kKeyMode = 0750;
constexpr mode_t kValueMode = 0640;
constexpr const char kValueSuffix[] = ".val";
// Escape turns a dot into "%2e", so no escaped name can begin like a temporary file or contain the
// value suffix.
constexpr const char kTempPrefix[] = ".tmp-";
constexpr int kTypeBytes = 4;

bool IsLiteral(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '_';
}

// Maps a registry name to a file name: "Bob.X" becomes "bob%2ex". Folding to lower case makes
// names case-insensitive. Slashes and dots are escaped, so a name always stays a single entry and
// can't be "..".
std::string Escape(const SString& name) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < name.Length(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (IsLiteral(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Accepts only what Escape can produce in its character set, so stray upper-case letters or
// malformed escapes return false and List leaves the file out.
bool Unescape(const std::string& file, SString& name) {
  name = "";
  for (std::size_t i = 0; i < file.size(); ++i) {
    const auto c = static_cast<unsigned char>(file[i]);
    if (IsLiteral(c)) {
      name += static_cast<char>(c);
      continue;
    }
    if (c != '%' || i + 2 >= file.size()) return false;
    const int hi = HexDigit(file[i + 1]);
    const int lo = HexDigit(file[i + 2]);
    if (hi < 0 || lo < 0) return false;
    name += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

int OpenRoot() {
  const char* env = std::getenv("KALVOR_REGISTRY");
  // An empty variable counts as unset.
  const char* root = env != nullptr && *env != 0 ? env : kDefaultRoot;
  return ::open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// A usable descriptor for a key (the root opened anew for the marker);
// Release undoes it.
int Use(int key) { return key == kLocalMachine ? OpenRoot() : key; }
void Release(int key, int fd) {
  if (key == kLocalMachine && fd >= 0) (void)::close(fd);
}

void CloseKey(int key) {
  if (key >= 0) (void)::close(key);  // the marker is negative
}

// Opens (and with create, makes) the key path below base; -1 on failure.
int OpenBelow(int base, const SString& path, bool create) {
  const int start = Use(base);
  if (start < 0) return -1;
  // Walking on a duplicate leaves the caller's base open, whatever happens further down. Empty
  // path parts are skipped, so an empty path yields a second descriptor for base itself.
  int fd = ::dup(start);
  Release(base, start);
  if (fd < 0) return -1;
  const SStringList parts = path.SplitExact(SString("\\"));
  for (int i = 0; i < parts.Items(); ++i) {
    if (parts.Get(i).Length() == 0) continue;
    const std::string name = Escape(parts.Get(i));
    if (create && ::mkdirat(fd, name.c_str(), kKeyMode) != 0 && errno != EEXIST) {
      (void)::close(fd);
      return -1;
    }
    // Each step opens a single component, so O_NOFOLLOW refuses a symbolic link at every level
    // below the base.
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    (void)::close(fd);
    if (next < 0) return -1;
    fd = next;
  }
  return fd;
}

// Waits until the lock is free and retries when a signal interrupts. Writers and deleters take it;
// Get and List read without it.
bool LockKey(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The entries of a key's directory: subkeys (dirs) or values.
SStringList List(int key, bool dirs) {
  SStringList out;
  const int fd = Use(key);
  if (fd < 0) return out;
  // closedir closes the descriptor it was given, so a duplicate is handed over and the key's own
  // stays open.
  const int copy = ::dup(fd);
  Release(key, fd);
  if (copy < 0) return out;
  DIR* d = ::fdopendir(copy);
  if (d == nullptr) {
    (void)::close(copy);
    return out;
  }
  // The copy shares its read position with the key's own descriptor.
  ::rewinddir(d);
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == ".." || n.rfind(kTempPrefix, 0) == 0) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (dirs && S_ISDIR(st.st_mode)) {
      names.push_back(n);
    } else if (!dirs && S_ISREG(st.st_mode) && n.size() >= 4 && n.compare(n.size() - 4, 4, kValueSuffix) == 0) {
      names.push_back(n.substr(0, n.size() - 4));
    }
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    SString name;
    if (Unescape(n, name)) out.Push(name);
  }
  return out;
}

// Continues after short writes and interruptions. A write of zero bytes counts as failure, which
// keeps the loop from running forever.
bool WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

// Both keys must hold the marker before Init runs, because Init begins by closing whatever they
// name.
Sdbfile::Sdbfile(SString name, int flags) : tableKey_(kLocalMachine), currentKey_(kLocalMachine) {
  Init(name, flags);
}

Sdbfile::~Sdbfile() { CloseDB(); }

// A failed open is not reported; the object then stays in its closed state. An empty name just
// closes the table.
void Sdbfile::Init(SString name, int flags) {
  CloseDB();
  if (name.Length() == 0) return;
  if (name[0] == '/') name = name.Segment(1, name.Length());
  (void)Open(name, flags);
}

// Resolves a path from one of three places: the base key when no table is open, the table for a
// leading '/', otherwise the current key. After a failure the current key is that starting place,
// so a failed absolute path leaves the handle on the table's root.
int Sdbfile::Open(SString path, int flags) {
  if (path.Length() == 0) return 0;
  int base = currentKey_;
  const bool noTable = currentKey_ == kLocalMachine;
  if (noTable) {
    path = path == "." ? SString(kBase) : SString(kBase) + "\\" + path;
  } else if (path[0] == '/') {
    // The table's own descriptor must stay open, so the current one is closed only when it
    // differs.
    if (currentKey_ != tableKey_) CloseKey(currentKey_);
    currentKey_ = tableKey_;
    base = tableKey_;
    if (path == "/") return 1;
    path = path.Segment(1, path.Length());
  }
  if (path[-1] == '/') path = path.Segment(0, path.Length() - 1);
  // One or two slashes become a single backslash, the separator OpenBelow splits at.
  path.S("//?", SString("\\\\"), "g");
  const int key = OpenBelow(base, path, (flags & 1) != 0);
  if (key < 0) {
    currentKey_ = base;
    return 0;
  }
  currentKey_ = key;
  if (noTable) {
    // The first key opened becomes the table, and later absolute paths start there.
    tableKey_ = key;
  } else if (base != tableKey_) {
    CloseKey(base);
  }
  return 1;
}

int Sdbfile::Close() {
  if (currentKey_ != tableKey_) CloseKey(currentKey_);
  currentKey_ = tableKey_;
  return 1;
}

void Sdbfile::CloseDB() {
  // Both fields can hold the same descriptor; this test keeps it from being closed twice.
  if (currentKey_ != kLocalMachine && currentKey_ != tableKey_) CloseKey(currentKey_);
  if (tableKey_ != kLocalMachine) CloseKey(tableKey_);
  tableKey_ = kLocalMachine;
  currentKey_ = kLocalMachine;
}

SStringList Sdbfile::Decode(unsigned type, const SString& data) {
  if (type == kRegBinary) return _Unpack(data);
  if (type != kRegMultiSz) return SStringList();
  // Zero bytes at the end are terminators, so "a\0b\0\0" gives {"a", "b"}. Empty strings at the
  // end of a list are not read back, and data made only of zeros is an empty list.
  int n = data.Length();
  while (n > 0 && data[n - 1] == 0) --n;
  if (n == 0) {
    SStringList empty;
    empty.Reset();
    return empty;
  }
  return data.Segment(0, n).SplitExact(SString("", 1));
}

// Returns 1 only if the key's directory belongs to the effective user and grants nothing to group
// or others. Without an open key the answer is 0.
int Sdbfile::IsPrivate() const {
  if (currentKey_ < 0) return 0;
  struct stat st {};
  if (::fstat(currentKey_, &st) != 0) return 0;
  return st.st_uid == ::geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0 ? 1 : 0;
}

// A value file holds a four-byte type followed by the data. A missing file, a read error and a
// file too short for its type all give an undefined list.
SStringList Sdbfile::Get(const SString& name) const {
  if (name.Length() == 0) return SStringList();
  const int fd = Use(currentKey_);
  if (fd < 0) return SStringList();
  const int vf = ::openat(fd, (Escape(name) + kValueSuffix).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  Release(currentKey_, fd);
  if (vf < 0) return SStringList();
  SString blob("");
  char b[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(vf, b, sizeof b);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!blob.TryAppend(b, static_cast<int>(n))) {
      ok = false;  // larger than any value we write
      break;
    }
  }
  (void)::close(vf);
  if (!ok || blob.Length() < kTypeBytes) return SStringList();
  const auto* p = reinterpret_cast<const unsigned char*>(static_cast<const char*>(blob));
  // Least significant byte first, matching Set, which stores the type in the first byte and zeros
  // after it. The last byte is widened before the shift so that it can't reach a sign bit.
  const std::uint32_t type = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  return Decode(type, blob.Segment(kTypeBytes, blob.Length()));
}

// Writes the count and then each length in decimal, each ended by a zero byte, with the data after
// its length. {"ab", "c"} becomes "2\0", "2\0ab", "1\0c". The lengths are what let items contain
// zero bytes.
SString Sdbfile::_Pack(const SStringList& values) {
  SStringList parts;
  parts.Push(SString(values.Items()));
  const SString zero("", 1);
  parts.Push(zero);
  for (int i = 0; i < values.Items(); ++i) {
    parts.Push(SString(values.Get(i).Length()));
    parts.Push(zero);
    parts.Push(values.Get(i));
  }
  return parts.Join();
}

SStringList Sdbfile::_Unpack(const SString& data) {
  const char* p = data;
  const int len = data.Length();
  int at = 0;
  auto number = [&](long* out) {
    const int start = at;
    bool neg = false;
    if (at < len && (p[at] == '-' || p[at] == '+')) neg = p[at++] == '-';
    long v = 0;
    const int digits = at;
    while (at < len && p[at] >= '0' && p[at] <= '9') {
      // Digits beyond this bound are skipped over but not added, so a long number can't overflow;
      // it is still too large to pass the length check below.
      if (v < 1000000000L) v = v * 10 + (p[at] - '0');
      ++at;
    }
    if (at == digits) {
      at = start;
      return false;
    }
    *out = neg ? -v : v;
    return true;
  };
  long count = 0;
  if (!number(&count) || at >= len || p[at] != 0) return SStringList();
  ++at;
  SStringList out;
  out.Reset();
  // A negative count reads on until the data ends. A malformed or overlong item ends the list, and
  // the items before it are returned.
  for (long i = 0; count < 0 || i < count; ++i) {
    long n = 0;
    if (!number(&n) || n < 0) break;
    const int start = at + 1;  // the byte after the digits is their zero
    // Comparing with the space that is left avoids a sum that could overflow.
    if (start > len || n > len - start) break;
    if (!out.TryPush(data.Segment(start, static_cast<int>(n)))) break;
    at = start + static_cast<int>(n);
  }
  return out;
}

int Sdbfile::Set(const SString& name, const SStringList& values) {
  if (name.Length() == 0) return 0;
  const SString joined = values.Join();
  std::uint32_t type = kRegMultiSz;
  SString data;
  // Zero bytes inside an item would be taken for separators in the string-list form, so such lists
  // are packed with lengths instead.
  if (joined.Index('\0') >= 0) {
    type = kRegBinary;
    data = _Pack(values);
  } else {
    const SString zero("", 1);
    data = "";
    for (int i = 0; i < values.Items(); ++i) {
      data += values.Get(i);
      data += zero;
    }
    data += zero;
    // An empty list is written as two zero bytes, which Decode turns back into an empty list.
    if (values.Items() == 0) data += zero;
  }
  const int fd = Use(currentKey_);
  if (fd < 0) return 0;
  int ok = 0;
  if (LockKey(fd)) {
    // The data goes to a temporary file in the same directory first, since a rename can only
    // replace a file atomically within one file system.
    std::string temp = std::string(kTempPrefix) + ProcessIdString().operator const char*() + "-" +
                       std::to_string(RandomInt(1 << 30));
    const int vf = ::openat(fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kValueMode);
    if (vf >= 0) {
      const unsigned char head[kTypeBytes] = {static_cast<unsigned char>(type), 0, 0, 0};
      bool w = WriteAll(vf, reinterpret_cast<const char*>(head), kTypeBytes) &&
               WriteAll(vf, data, static_cast<std::size_t>(data.Length())) && ::fsync(vf) == 0;
      if (::close(vf) != 0) w = false;
      // The rename happens only after the data is written, synced and closed. Readers take no
      // lock, yet they see either the whole old value or the whole new one.
      if (w && ::renameat(fd, temp.c_str(), fd, (Escape(name) + kValueSuffix).c_str()) == 0) {
        ok = 1;
      } else {
        (void)::unlinkat(fd, temp.c_str(), 0);
      }
    }
    (void)::flock(fd, LOCK_UN);
  }
  Release(currentKey_, fd);
  return ok;
}

// Returns 0 for a value that doesn't exist, so callers that accept this must check first.
int Sdbfile::DeleteValue(const SString& name) {
  const int fd = Use(currentKey_);
  if (fd < 0) return 0;
  int ok = 0;
  if (LockKey(fd)) {
    ok = ::unlinkat(fd, (Escape(name) + kValueSuffix).c_str(), 0) == 0 ? 1 : 0;
    (void)::flock(fd, LOCK_UN);
  }
  Release(currentKey_, fd);
  return ok;
}

int Sdbfile::DeleteKey(const SString& name) {
  // The values tested are those of the current key, not of the key being deleted; the parent must
  // hold none.
  if (Values().Items() > 0 || name.Length() == 0) return 0;
  const int fd = Use(currentKey_);
  if (fd < 0) return 0;
  int ok = 0;
  const std::string sub = Escape(name);
  if (LockKey(fd)) {
    const int sfd = ::openat(fd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Like the registry: a key with subkeys stays; its values go with it.
    if (sfd >= 0 && List(sfd, true).Items() == 0) {
      const SStringList values = List(sfd, false);
      for (int i = 0; i < values.Items(); ++i) {
        (void)::unlinkat(sfd, (Escape(values.Get(i)) + kValueSuffix).c_str(), 0);
      }
      // Fails if anything other than listed values remains in the directory, such as a leftover
      // temporary file.
      ok = ::unlinkat(fd, sub.c_str(), AT_REMOVEDIR) == 0 ? 1 : 0;
    }
    if (sfd >= 0) (void)::close(sfd);
    (void)::flock(fd, LOCK_UN);
  }
  Release(currentKey_, fd);
  return ok;
}

// Names come back in lower case, since that is how Escape stores them.
SStringList Sdbfile::Values() const { return List(currentKey_, false); }
SStringList Sdbfile::Keys() const { return List(currentKey_, true); }

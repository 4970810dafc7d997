// The registry store on disk; the layout is described in pl/registry.h.
//
// Locking: every change of a key directory (a value written or removed, a
// subkey created, the key removed) holds flock(LOCK_EX) on that directory.
// Readers take no lock: a value file is only ever replaced by rename, so it
// is always whole. Locks are taken from the hive root downwards, one level at
// a time, so two changes never wait for each other in a circle.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fd_io.h"
#include "pl/bytes.h"
#include "pl/error.h"
#include "pl/file_door.h"
#include "pl/fs.h"
#include "pl/registry.h"

namespace pl::reg {
namespace {

// escape() turns a dot into "%2e", so no key directory can carry this suffix or the temporary
// prefix below. That lets subkeys, values and half-written files share one directory without
// clashing.
constexpr std::string_view kValueSuffix = ".val";
constexpr std::string_view kTempPrefix = ".tmp-";
constexpr std::size_t kTypeBytes = 4;
constexpr char kHex[] = "0123456789abcdef";

// Must run before another call can change errno. Like fail(), it both records the last error and
// returns the code, so callers can leave in one statement.
std::uint32_t fail_errno() { return set_last_error_from_errno(errno); }

std::uint32_t fail(std::uint32_t err) {
  set_last_error(err);
  return err;
}

// Shared by escape() and unescape(), so both agree on which bytes stand for themselves. Changing
// the set changes the file names that existing entries are looked up under.
bool is_literal(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '_';
}

// Folds ASCII capitals first, so names differing only in case meet in one file, and the original
// case is not kept. Other bytes outside the literal set become "%" and two hex digits: "Run.Once"
// gives "run%2eonce". Slashes and dots are escaped too, so a component such as ".." cannot climb
// out of its directory.
std::string escape(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (unsigned char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (is_literal(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Capital hex digits are refused because escape() writes small ones; accepting both would give one
// name two spellings on disk.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The inverse of escape() for names this store wrote; anything else is not
// one of its entries.
bool unescape(std::string_view file, std::string& name) {
  name.clear();
  for (std::size_t i = 0; i < file.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(file[i]);
    if (is_literal(c)) {
      name += static_cast<char>(c);
      continue;
    }
    // Two digits must follow the percent sign: in "a%2" it sits at index 1, and 1 + 2 reaches the
    // size 3, so the name is refused.
    if (c != '%' || i + 2 >= file.size()) return false;
    const int hi = hex_digit(file[i + 1]);
    const int lo = hex_digit(file[i + 2]);
    if (hi < 0 || lo < 0) return false;
    name += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// The unnamed value needs no special case: an empty name gives just ".val".
std::string value_file(std::string_view name) { return escape(name) + std::string(kValueSuffix); }

// The native directory of a key; empty components ("\\a\\\\b") are skipped.
bool key_path(Hive hive, std::string_view key, std::string& path, std::vector<std::string>* parts = nullptr) {
  // Works on text alone and does not check that the key exists. "Software\App" gives the hive root
  // plus "/software/app". On failure the last error is already set, which is why callers return
  // last_error().
  path = hive_root(hive);
  if (path.empty()) {
    fail(kErrPathNotFound);
    return false;
  }
  std::size_t start = 0;
  // An empty key runs the loop once, adds no part and so names the hive root itself.
  while (start <= key.size()) {
    std::size_t end = key.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = key.size();
    if (end > start) {
      std::string part = escape(key.substr(start, end - start));
      path += '/';
      path += part;
      if (parts) parts->push_back(std::move(part));
    }
    start = end + 1;
  }
  return true;
}

// Waits as long as another holder keeps the lock. The lock belongs to the open directory and goes
// when its last descriptor is closed, so there is no unlock call.
bool lock_exclusive(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

int open_subdir(int dirfd, const std::string& name) {
  // O_NOFOLLOW makes a symbolic link in a subkey's place fail to open instead of leading out of
  // the store.
  return ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Opens a key's directory and locks it for a change.
int open_key_locked(Hive hive, std::string_view key) {
  std::string path;
  if (!key_path(hive, key, path)) return -1;
  detail::FdGuard fd(door::open_dir(path));
  if (fd.get() < 0 || !lock_exclusive(fd.get())) {
    fail_errno();
    return -1;
  }
  // The caller now owns the descriptor, and with it the lock; it must stay open until the change
  // is complete.
  return fd.release();
}

// Creates each missing level from the top: "/etc", then "/etc/kalvor", and so on. Starting at 1
// skips the leading slash, and a level that already exists is accepted.
bool make_dirs(const std::string& path) {
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string prefix = path.substr(0, pos);
    if (::mkdir(prefix.c_str(), kModeDir) != 0 && errno != EEXIST) return false;
  }
  return true;
}

std::vector<std::string> dir_names(int fd) {
  std::vector<std::string> names;
  // closedir() closes the descriptor it was given, so the walk uses a copy and the caller's
  // descriptor, with its lock, survives. Both share one read position, so a second listing through
  // the same descriptor would not start at the beginning.
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return names;
  DIR* d = ::fdopendir(copy);
  if (d == nullptr) {
    ::close(copy);
    return names;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

// A link to a directory counts as no directory here, so remove_tree() removes the link itself and
// list_subkeys() leaves it out.
bool is_dir_at(int fd, const std::string& name) {
  struct stat st {};
  return ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Removes the directory `name` under `parent` with everything in it, never
// following a symbolic link. Holds each directory's lock until it is gone, so
// a writer that waited for it finds the key removed.
bool remove_tree(int parent, const std::string& name) {
  // The caller must hold the lock on `parent`, since the last step takes an entry out of it. The
  // recursion keeps to this by locking each level before going into the next.
  detail::FdGuard fd(open_subdir(parent, name));
  if (fd.get() < 0 || !lock_exclusive(fd.get())) return false;
  // The names are collected before the first removal, so entries are not deleted under a running
  // readdir(). One that has already gone is no failure.
  for (const std::string& entry : dir_names(fd.get())) {
    if (is_dir_at(fd.get(), entry)) {
      if (!remove_tree(fd.get(), entry)) return false;
    } else if (!door::remove_at("", fd.get(), entry, false) && errno != ENOENT) {
      return false;
    }
  }
  return door::remove_at("", parent, name, true);
}

// The stored form is the type as four little-endian bytes, then the data unchanged. Type number 1
// with the bytes 41 00 becomes 01 00 00 00 41 00.
std::string encode(const Value& value) {
  const auto type = static_cast<std::uint32_t>(value.type);
  std::string blob;
  blob.reserve(kTypeBytes + value.bytes.size());
  blob.resize(kTypeBytes);
  pl::put_le32(blob.data(), type);
  blob.append(value.bytes.begin(), value.bytes.end());
  return blob;
}

// Exactly four bytes is a valid value with no data; fewer is refused before `out` is touched, and
// read_value() reports that as kErrBadDb.
bool decode(const std::string& blob, Value& out) {
  if (blob.size() < kTypeBytes) return false;
  out.type = static_cast<Type>(pl::get_le32(blob.data()));
  out.bytes.assign(blob.begin() + kTypeBytes, blob.end());
  return true;
}

std::string home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // The strings in `pw` point into `buf`, so the directory is copied into the returned string
  // before the buffer goes.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && found->pw_dir) {
    return found->pw_dir;
  }
  return {};
}

}  // namespace

std::string hive_root(Hive hive) {
  std::string root;
  if (hive == Hive::kLocalMachine) {
    const char* env = std::getenv("KALVOR_REGISTRY");
    // A variable that is set but empty counts as unset.
    root = env != nullptr && *env != '\0' ? env : "/etc/kalvor/registry";
  } else {
    root = home_dir();
    if (root.empty()) return root;
    root += "/.config/kalvor/registry";
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::uint32_t create_key(Hive hive, std::string_view key) {
  std::string path;
  std::vector<std::string> parts;
  if (!key_path(hive, key, path, &parts)) return last_error();
  const std::string root = hive_root(hive);
  if (!make_dirs(root)) return fail_errno();
  detail::FdGuard fd(door::open_dir(root));
  if (fd.get() < 0) return fail_errno();
  for (const std::string& part : parts) {
    // The parent stays locked while the child is made and opened, so a removal through
    // delete_key() cannot come between the two. An existing child is accepted, which makes
    // creating an existing key a success.
    if (!lock_exclusive(fd.get())) return fail_errno();
    if (::mkdirat(fd.get(), part.c_str(), kModeDir) != 0 && errno != EEXIST) return fail_errno();
    detail::FdGuard child(open_subdir(fd.get(), part));
    if (child.get() < 0) return fail_errno();
    // Moves down one level: the child's descriptor replaces the parent's, and closing the parent's
    // gives up its lock.
    fd.reset(child.release());
  }
  set_last_error(kErrSuccess);
  return kErrSuccess;
}

bool key_exists(Hive hive, std::string_view key) {
  std::string path;
  if (!key_path(hive, key, path)) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    fail_errno();
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    fail(kErrFileNotFound);
    return false;
  }
  return true;
}

std::uint32_t delete_key(Hive hive, std::string_view key) {
  std::string path;
  std::vector<std::string> parts;
  if (!key_path(hive, key, path, &parts)) return last_error();
  // A hive itself is not a key that can go.
  if (parts.empty()) return fail(kErrAccessDenied);
  // The lock goes on the parent because the key's entry is removed from there. For "a\b\c" this is
  // the directory of "a\b"; for a single component it is the hive root.
  std::string parent_path = hive_root(hive);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent_path += '/' + parts[i];
  detail::FdGuard parent(door::open_dir(parent_path));
  if (parent.get() < 0 || !lock_exclusive(parent.get())) return fail_errno();
  if (!remove_tree(parent.get(), parts.back())) return fail_errno();
  return kErrSuccess;
}

std::uint32_t read_value(Hive hive, std::string_view key, std::string_view name, Value& out) {
  std::string path;
  if (!key_path(hive, key, path)) return last_error();
  path += '/' + value_file(name);
  // If a writer renames a new file into place after this open, the descriptor still reads the
  // complete old one, so no lock is needed.
  detail::FdGuard fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  std::string blob;
  if (fd.get() < 0 || !detail::read_all(fd.get(), blob)) return fail_errno();
  if (!decode(blob, out)) return fail(kErrBadDb);
  return kErrSuccess;
}

std::uint32_t write_value(Hive hive, std::string_view key, std::string_view name, const Value& value) {
  // The key must already exist, as writing a value does not create it.
  detail::FdGuard dir(open_key_locked(hive, key));
  if (dir.get() < 0) return last_error();
  const std::string blob = encode(value);
  std::string temp;
  // The temporary file is made in the key's own directory because rename() replaces a file
  // atomically only within one file system.
  const int fd = door::create_unique("", dir.get(), kTempPrefix, kModeData, temp);
  if (fd < 0) return fail_errno();
  // fsync before the rename, so that after a crash the value is the old one
  // or the new one, never an empty file.
  bool ok = door::write(fd, blob.data(), blob.size(), -1) && door::sync(fd) &&
            door::rename_at("", dir.get(), temp, value_file(name));
  // Saved now because closing and removing the temporary file may overwrite errno.
  const int err = errno;
  door::close(fd);
  if (!ok) {
    (void)door::remove_at("", dir.get(), temp, false);  // the failure reported is the write's
    return set_last_error_from_errno(err);
  }
  return kErrSuccess;
}

std::uint32_t delete_value(Hive hive, std::string_view key, std::string_view name) {
  detail::FdGuard dir(open_key_locked(hive, key));
  if (dir.get() < 0) return last_error();
  if (!door::remove_at("", dir.get(), value_file(name), false)) return fail_errno();
  return kErrSuccess;
}

std::uint32_t list_subkeys(Hive hive, std::string_view key, std::vector<std::string>& names) {
  std::string path;
  if (!key_path(hive, key, path)) return last_error();
  detail::FdGuard fd(door::open_dir(path));
  if (fd.get() < 0) return fail_errno();
  std::vector<std::string> found;
  std::string name;
  for (const std::string& entry : dir_names(fd.get())) {
    if (is_dir_at(fd.get(), entry) && unescape(entry, name)) found.push_back(name);
  }
  // readdir() gives no useful order, so sorting makes the result repeatable. The names come back
  // in small letters, as escape() stored them.
  std::sort(found.begin(), found.end());
  names = std::move(found);
  return kErrSuccess;
}

std::uint32_t read_string(Hive hive, std::string_view key, std::string_view name, std::string& out) {
  Value value;
  if (std::uint32_t err = read_value(hive, key, name, value)) return err;
  if (value.type != Type::kString && value.type != Type::kExpandString) return fail(kErrUnsupportedType);
  // Text ends at the first zero byte, or at the end of the data if there is none: 61 62 00 63
  // gives "ab". An expandable string is returned as stored, without expansion.
  const auto end = std::find(value.bytes.begin(), value.bytes.end(), std::uint8_t{0});
  out.assign(value.bytes.begin(), end);
  return kErrSuccess;
}

std::uint32_t write_string(Hive hive, std::string_view key, std::string_view name, std::string_view text) {
  Value value;
  value.type = Type::kString;
  value.bytes.assign(text.begin(), text.end());
  // The terminator is part of the stored data, so "ab" takes three bytes and empty text takes one.
  value.bytes.push_back(0);
  return write_value(hive, key, name, value);
}

}  // namespace pl::reg

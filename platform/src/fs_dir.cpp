// Directories, names and attributes: Windows wildcard listing, single-entry
// operations that never follow a final symbolic link, and the attribute bits.
//
// The read-only/hidden/system/archive bits live in the extended attribute
// "user.kalvor.attr" as decimal text. A file system without user extended
// attributes keeps only the read-only bit, as the absence of the owner's write
// permission; there every writable file reads as archive and hidden/system
// cannot be stored.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fail.h"
#include "pl/error.h"
#include "pl/file_door.h"
#include "pl/fs.h"
#include "pl/paths.h"

namespace pl {
namespace {

constexpr const char* kAttrXattr = "user.kalvor.attr";
constexpr std::uint32_t kStoredAttrs = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;

using detail::fail;
using detail::fail_errno;

char fold(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// "*" and "?" with backtracking to the last star only: linear in practice and
// never exponential.
bool match_plain(std::string_view p, std::string_view n) noexcept {
  std::size_t pi = 0, ni = 0;
  std::size_t star = std::string_view::npos, star_ni = 0;
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      star_ni = ni;
    } else if (pi < p.size() && (p[pi] == '?' || fold(p[pi]) == fold(n[ni]))) {
      ++pi;
      ++ni;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ni = ++star_ni;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

// Attribute bits stored for an entry, or `none` when it carries none.
std::uint32_t stored_attributes(const std::string& native, const struct stat& st, std::uint32_t none) {
  if (S_ISLNK(st.st_mode)) return none;  // user attributes cannot sit on a link
  char buf[16];
  ssize_t n = ::lgetxattr(native.c_str(), kAttrXattr, buf, sizeof buf);
  if (n > 0 && n <= 10) {
    std::uint32_t v = 0;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] < '0' || buf[i] > '9') return none;
      v = v * 10 + static_cast<std::uint32_t>(buf[i] - '0');
    }
    return v & kStoredAttrs;
  }
  if (n < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) {
    if (S_ISDIR(st.st_mode)) return none;
    return (st.st_mode & S_IWUSR) ? kAttrArchive : kAttrReadOnly;
  }
  return none;
}

void fill_entry(const std::string& native, std::string name, const struct stat& st, DirEntry& out) {
  out.name = std::move(name);
  out.is_symlink = S_ISLNK(st.st_mode);
  out.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (S_ISDIR(st.st_mode)) {
    out.attributes = kAttrDirectory | stored_attributes(native, st, 0);
  } else {
    std::uint32_t a = stored_attributes(native, st, kAttrArchive);
    out.attributes = a == 0 ? kAttrNormal : a;
  }
}

std::string last_component(const std::string& native) {
  std::string_view v(native);
  while (v.size() > 1 && v.back() == '/') v.remove_suffix(1);
  std::size_t slash = v.rfind('/');
  return std::string(slash == std::string_view::npos ? v : v.substr(slash + 1));
}

// NTFS lists "." and ".." first and the rest in case-insensitive order; a
// fixed order also keeps copies and removals repeatable.
bool entry_before(const DirEntry& a, const DirEntry& b) {
  int ra = a.name == "." ? 0 : a.name == ".." ? 1 : 2;
  int rb = b.name == "." ? 0 : b.name == ".." ? 1 : 2;
  if (ra != rb) return ra < rb;
  std::size_t n = std::min(a.name.size(), b.name.size());
  for (std::size_t i = 0; i < n; ++i) {
    char ca = fold(a.name[i]), cb = fold(b.name[i]);
    if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
  }
  if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
  return a.name < b.name;
}

struct DirCloser {
  void operator()(DIR* d) const noexcept { ::closedir(d); }
};

class Fd {
 public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) door::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const noexcept { return fd_; }
  // Closes now so that a failing close is seen.
  bool close() noexcept {
    int fd = fd_;
    fd_ = -1;
    return door::close(fd);
  }

 private:
  int fd_;
};

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view name) noexcept {
  if (match_plain(pattern, name)) return true;
  // A final ".*" also matches a name without an extension, so "*.*" is every
  // name and "kalvor.*" includes "kalvor".
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
    return match_plain(pattern.substr(0, pattern.size() - 2), name);
  }
  return false;
}

namespace {

bool list_native(const std::string& native, std::vector<DirEntry>& out) {
  out.clear();
  std::size_t slash = native.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
  std::string pattern = slash == std::string::npos ? native : native.substr(slash + 1);

  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  if (!d) {
    int e = errno;
    return fail(e == ENOENT || e == ENOTDIR ? kErrPathNotFound : from_errno(e));
  }
  std::string prefix = dir == "/" ? "/" : dir + "/";
  for (;;) {
    errno = 0;  // readdir tells the end from an error only through errno
    struct dirent* de = ::readdir(d.get());
    if (de == nullptr) {
      if (errno == 0) break;
      out.clear();
      return fail_errno();
    }
    std::string_view name(de->d_name);
    if (!wildcard_match(pattern, name)) continue;
    struct stat st;
    if (::fstatat(::dirfd(d.get()), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    DirEntry entry;
    fill_entry(prefix + de->d_name, std::string(name), st, entry);
    out.push_back(std::move(entry));
  }
  if (out.empty()) return fail(kErrFileNotFound);
  std::sort(out.begin(), out.end(), entry_before);
  return true;
}

bool stat_native(const std::string& native, DirEntry& out) {
  struct stat st;
  if (::lstat(native.c_str(), &st) != 0) {
    int e = errno;
    return fail(e == ENOTDIR ? kErrPathNotFound : from_errno(e));
  }
  fill_entry(native, last_component(native), st, out);
  return true;
}

}  // namespace

bool list_dir(std::string_view suite_pattern, std::vector<DirEntry>& out) {
  return list_native(native_path(suite_pattern), out);
}

bool list_host_dir(std::string_view host_pattern, std::vector<DirEntry>& out) {
  return list_native(std::string(host_pattern), out);
}

bool stat_path(std::string_view suite_path, DirEntry& out) { return stat_native(native_path(suite_path), out); }

bool stat_host_path(std::string_view host_path, DirEntry& out) { return stat_native(std::string(host_path), out); }

bool resolved_path(std::string_view suite_path, std::string& native_out) {
  const std::string native = native_path(suite_path);
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(native.c_str(), nullptr), &std::free);
  if (!real) {
    const int e = errno;
    return fail(e == ENOTDIR ? kErrPathNotFound : from_errno(e));
  }
  native_out = real.get();
  return true;
}

bool make_dir(std::string_view suite_path) {
  std::string native = native_path(suite_path);
  if (door::make_dir(suite_path, native, kModeDir)) return true;
  switch (errno) {
    case ENOENT:
    case ENOTDIR: return fail(kErrPathNotFound);
    case EEXIST: return fail(kErrAlreadyExists);
    case EACCES:
    case EPERM:
    case EROFS: return fail(kErrAccessDenied);
    default: return fail_errno();
  }
}

bool remove_dir(std::string_view suite_path) {
  std::string native = native_path(suite_path);
  if (door::remove_dir(suite_path, native)) return true;
  return fail_errno();
}

bool remove_file(std::string_view suite_path) {
  if (door::remove(suite_path, native_path(suite_path))) return true;
  return fail_errno();
}

bool remove_host_file(std::string_view host_path) {
  if (door::remove(host_path, std::string(host_path))) return true;
  return fail_errno();
}

bool copy_file(std::string_view from, std::string_view to) {
  std::string src_path = native_path(from);
  std::string dst_path = native_path(to);
  // O_NONBLOCK keeps a FIFO at either end from stalling the open; only
  // regular files are copied.
  Fd src(door::open(from, src_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0));
  if (src.get() < 0) return errno == ELOOP ? fail(kErrAccessDenied) : fail_errno();
  struct stat sst;
  if (::fstat(src.get(), &sst) != 0) return fail_errno();
  if (!S_ISREG(sst.st_mode)) return fail(kErrAccessDenied);

  // A private source stays private: the group may read only when it could
  // read the source.
  mode_t mode = kModePrivate | (sst.st_mode & kModeData & 0070);
  Fd dst(door::open(to, dst_path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, mode));
  if (dst.get() < 0) return errno == ELOOP ? fail(kErrAccessDenied) : fail_errno();
  struct stat dst_st;
  if (::fstat(dst.get(), &dst_st) != 0) return fail_errno();
  // Truncating the source itself (same name, or a hard link) would lose it.
  if (dst_st.st_dev == sst.st_dev && dst_st.st_ino == sst.st_ino) return fail(kErrSharingViolation);
  if (!S_ISREG(dst_st.st_mode)) return fail(kErrAccessDenied);
  if (!door::truncate(dst.get(), 0)) return fail_errno();

  constexpr std::size_t kChunk = 64 * 1024;
  std::unique_ptr<char[]> buf(new char[kChunk]);
  for (;;) {
    std::size_t n = 0;
    if (!door::read(src.get(), buf.get(), kChunk, -1, n)) return fail_errno();
    if (n == 0) break;
    if (!door::write(dst.get(), buf.get(), n, -1)) return fail_errno();
  }

  // The attribute bits travel with the file, as a Windows copy carries them.
  char attr[16];
  ssize_t an = ::fgetxattr(src.get(), kAttrXattr, attr, sizeof attr);
  if (an >= 0) {
    ::fsetxattr(dst.get(), kAttrXattr, attr, static_cast<std::size_t>(an), 0);
  } else {
    ::fremovexattr(dst.get(), kAttrXattr);
  }
  if (!dst.close()) return fail_errno();
  return true;
}

bool rename_file(std::string_view from, std::string_view to) {
  if (door::rename(from, native_path(from), to, native_path(to))) return true;
  return fail_errno();
}

bool set_attributes(std::string_view suite_path, std::uint32_t attrs) {
  std::string native = native_path(suite_path);
  struct stat st;
  if (::lstat(native.c_str(), &st) != 0) {
    int e = errno;
    return fail(e == ENOTDIR ? kErrPathNotFound : from_errno(e));
  }
  if (S_ISLNK(st.st_mode)) return fail(kErrAccessDenied);
  std::string text = std::to_string(attrs & kStoredAttrs);
  if (::lsetxattr(native.c_str(), kAttrXattr, text.data(), text.size(), 0) == 0) return true;
  if (errno != ENOTSUP && errno != EOPNOTSUPP) return fail_errno();

  // No user attributes here: only read-only can be kept, as the write bits.
  // A directory's read-only bit means nothing to Windows either.
  if (S_ISDIR(st.st_mode)) return true;
  mode_t mode = st.st_mode & 07777;
  mode = (attrs & kAttrReadOnly) ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  if (::fchmodat(AT_FDCWD, native.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
  return true;
}

bool change_dir(std::string_view suite_path) {
  std::string native = native_path(suite_path);
  if (::chdir(native.c_str()) == 0) return true;
  int e = errno;
  return fail(e == ENOENT || e == ENOTDIR ? kErrPathNotFound : from_errno(e));
}

bool native_directory_usable(std::string_view native_dir) {
  std::string path(native_dir);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    int e = errno;
    return fail(e == ENOENT || e == ENOTDIR ? kErrPathNotFound : from_errno(e));
  }
  if (!S_ISDIR(st.st_mode)) return fail(kErrPathNotFound);
  if (::access(path.c_str(), R_OK | X_OK) != 0) return fail_errno();
  return true;
}

}  // namespace pl

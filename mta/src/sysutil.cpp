// Dates, files, locks, encodings and the environment.
#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <md5.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include "mta/sregex.h"
#include "mta/sysutil.h"

// Wraps the POSIX calls a mail program needs: clock and date text, file tests and copies, record
// locks, Base64, MD5, environment and random numbers. A path may use either slash and is rewritten
// to forward slashes before it reaches the system. Failure is told through the return value, be it
// 0, -1, an undefined string or the invalid handle, so callers have to test it. A lock belongs to
// the handle LockFile returns, which goes back to UnlockFile or CloseFile. No mutable state is
// kept here, but Chdir and PutEnv change the whole process.
const MTA_HANDLE MTA_INVALID_HANDLE = reinterpret_cast<MTA_HANDLE>(static_cast<std::intptr_t>(-1));

namespace {

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kBase64Line = 76;
constexpr int kSecondsPerDay = 86400;
constexpr mode_t kFileMode = 0640;
constexpr mode_t kDirMode = 0750;

// The handle is the descriptor number itself in pointer clothing and must not be dereferenced.
// Descriptor 0 becomes a null pointer, so failure is tested against MTA_INVALID_HANDLE, not
// against null.
int Fd(MTA_HANDLE h) { return static_cast<int>(reinterpret_cast<std::intptr_t>(h)); }
MTA_HANDLE Handle(int fd) { return reinterpret_cast<MTA_HANDLE>(static_cast<std::intptr_t>(fd)); }

// Text beyond 127 characters is cut off, so this suits only short, bounded formats such as the
// dates below.
SString Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
SString Printf(const char* fmt, ...) {
  char b[128];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(b, sizeof b, fmt, ap);
  va_end(ap);
  return SString(static_cast<const char*>(b));
}

// The path as the system takes it: a backslash separates like a slash.
SString Native(const SString& path) {
  SString p(path);
  // The literal is the pattern \\, which matches one backslash. The Index test spares ordinary
  // paths the regex work.
  if (p.Index('\\') >= 0) p.S("\\\\", SString("/"), "g");
  return p;
}

// The path without one trailing separator.
SString Trimmed(const SString& path) {
  const char last = path[-1];
  if (last == '/' || last == '\\') return path.Segment(0, path.Length() - 1);
  return path;
}

// An empty path fails without a system call. O_CLOEXEC keeps the descriptor from leaking into
// programs started by exec.
int OpenFd(const SString& path, int flags) {
  if (path.Length() == 0) return -1;
  return ::open(Native(path), flags | O_CLOEXEC);
}

// Accepts the -1 of a failed open, so callers can close first and test afterwards.
void CloseFd(int fd) {
  if (fd >= 0) (void)::close(fd);
}

}  // namespace

// Takes seconds east of UTC. The sign is split off first so that the divisions work on a
// magnitude: 19800 gives 5 hours and 330 % 60 = 30, "+0530", while -12600 gives "-0330".
SString RFC822Zone(long east) {
  const char sign = east >= 0 ? '+' : '-';
  const long a = east >= 0 ? east : -east;
  return Printf("%c%02ld%02ld", sign, a / 3600, (a / 60) % 60);
}

SString RFC822Date() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // The names come from the tables above, so the process locale cannot translate them as it could
  // with strftime.
  SString s = Printf("%s, %d %s %04d %02d:%02d:%02d ", kWeekdays[tm.tm_wday % 7], tm.tm_mday,
                     kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // localtime_r sets tm_gmtoff for this very moment, so the zone agrees with the printed time in
  // summer and winter.
  return s + RFC822Zone(tm.tm_gmtoff);
}

// Seventeen digits in UTC down to the millisecond. Two calls within one millisecond give the same
// text, so it is not unique by itself.
SString MessageIdDate() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  gmtime_r(&ts.tv_sec, &tm);
  return Printf("%04d%02d%02d%02d%02d%02d%03ld", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec, static_cast<long>(ts.tv_nsec / 1000000));
}

SString LogFileDate() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return Printf("%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
}

// Days are counted in UTC, so the number changes at midnight UTC, not at local midnight.
long DaysSince1970() { return static_cast<long>(std::time(nullptr) / kSecondsPerDay); }

// Returns 0 for text it cannot take apart, which is also the value of the epoch itself.
long ParseRFC822Date(const SString& text) {
  SStringList parts = text.SplitExact(SString(" "));
  // Weekday with its comma, day, month, year, h:m:s and the zone.
  SStringList words;
  words.Reset();
  // Doubled spaces, as in "Mon,  3 Feb", leave empty pieces in the split. Dropping them keeps the
  // fixed word positions used below valid.
  for (int i = 0; i < parts.Items(); ++i) {
    if (parts.Get(i).Length() > 0) words.Push(parts.Get(i));
  }
  // A date without the leading weekday is refused here, since each later index would be off by
  // one.
  if (words.Items() < 6 || words.Get(0)[-1] != ',') return 0;
  SStringList hms = words.Get(4).SplitExact(SString(":"));
  if (hms.Items() != 3) return 0;
  int month = 0;  // a month word we do not know counts as January
  for (int m = 0; m < 12; ++m) {
    if (words.Get(2) == kMonths[m]) month = m;
  }
  std::tm tm{};
  tm.tm_mday = std::atoi(words.Get(1));
  tm.tm_mon = month;
  tm.tm_year = std::atoi(words.Get(3)) - 1900;
  tm.tm_hour = std::atoi(hms.Get(0));
  tm.tm_min = std::atoi(hms.Get(1));
  tm.tm_sec = std::atoi(hms.Get(2));
  tm.tm_isdst = 0;
  // mktime carries fields that are out of range instead of failing, so 31 Apr comes out as 1 May.
  const std::time_t t = std::mktime(&tm);
  return t == static_cast<std::time_t>(-1) ? 0 : static_cast<long>(t);
}

// stat follows symbolic links, so a link whose target is gone counts as missing. Directories count
// as existing.
int FileExists(const SString& path) {
  struct stat st {};
  return path.Length() > 0 && ::stat(Native(path), &st) == 0 ? 1 : 0;
}

// Anything but a directory passes, devices and pipes included.
int IsRegular(const SString& path) {
  struct stat st {};
  return path.Length() > 0 && ::stat(Native(path), &st) == 0 && !S_ISDIR(st.st_mode) ? 1 : 0;
}

int IsDirectory(const SString& path) {
  const SString p = Trimmed(path);
  struct stat st {};
  return p.Length() > 0 && ::stat(Native(p), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

// Tries a real open, so the kernel applies the permissions of the running process. A directory can
// be opened for reading and therefore gives 1.
int IsReadable(const SString& path) {
  const int fd = OpenFd(path, O_RDONLY);
  CloseFd(fd);
  return fd >= 0 ? 1 : 0;
}

int IsWriteable(const SString& path) {
  if (IsDirectory(path)) return 0;
  // Without O_CREAT or O_TRUNC the probe neither creates a missing file nor touches the content of
  // an existing one.
  const int fd = OpenFd(path, O_WRONLY);
  CloseFd(fd);
  return fd >= 0 ? 1 : 0;
}

int IsExecutable(const SString& path) { return IsReadable(path); }

SString RealPath(const SString& path) { return path; }

SString BaseName(const SString& path, const SString& suffix) {
  const int slash = path.RIndex('/');
  SString base = slash >= 0 ? path.Segment(slash + 1, path.Length()) : path;
  if (!path.Defined()) base = path;
  const int sl = suffix.Length();
  // The suffix is compared with the whole path, so it can be longer than the base. For "/a.txt"
  // with suffix "/a.txt" the base has 5 characters and the suffix 6; Max turns the -1 into an
  // empty result.
  if (sl > 0 && path.Length() >= sl && path.Segment(path.Length() - sl, sl) == suffix) {
    base = base.Segment(0, Max(0, base.Length() - sl));
  }
  return base;
}

SStringList BaseName(const SStringList& paths, const SString& suffix) {
  SStringList out;
  if (paths.Defined()) out.Reset();
  for (int i = 0; i < paths.Items(); ++i) out.Push(BaseName(paths.Get(i), suffix));
  return out;
}

// Entries carry the directory in front and come in the order readdir yields them, unsorted. Dot
// files are included except "." and "..".
SStringList ReadDir(const SString& dir) {
  if (dir.Length() == 0) return SStringList();
  const char last = dir[-1];
  SString pattern = dir + ((last == '/' || last == '\\') ? "*" : "/*");
  SString prefix = pattern.Segment(0, pattern.Length() - 1);
  prefix.S("//+", SString("/"), "g");
  prefix.S("\\\\\\\\+", SString("\\\\"), "g");
  SStringList out;
  out.Reset();
  DIR* d = ::opendir(Native(dir));
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    out.Push(prefix + e->d_name);
  }
  ::closedir(d);
  return out;
}

// Creates missing parents one by one. The mode argument is ignored: new directories get kDirMode,
// less the umask. A directory that already exists is a success.
int MakeDir(const SString& path, unsigned long /*mode*/) {
  if (path.Length() == 0) return 0;
  if (IsDirectory(path)) return 1;
  SString p = path;
  p.S("\\\\", SString("/"), "g");
  SStringList parts = p.SplitExact(SString("/"));
  // A trailing slash leaves an empty last piece, which would otherwise add a pointless step.
  if (p[-1] == '/') parts.Pop();
  SString built;
  SString first = parts.Get(0);
  if (first.Length() == 2 && first[1] == ':') {
    built = first;
    parts[0] = "";
    first = "";
  }
  // A relative "a/b" is built as "./a" and "./a/b". An absolute "/a/b" splits into "", "a", "b";
  // dropping the empty piece and starting from "" gives "/a" and "/a/b".
  if (first.Length() > 0) {
    if (!built.Defined()) built = ".";
  } else {
    parts.Shift();
    if (!built.Defined()) built = "";
  }
  for (int i = 0; i < parts.Items(); ++i) {
    built += "/";
    built += parts.Get(i);
    if (FileExists(built)) continue;
    if (::mkdir(built, kDirMode) != 0) return 0;
  }
  // The loop skips whatever exists, even a plain file, so the last word is whether the full path
  // really is a directory.
  return IsDirectory(path);
}

// rmdir takes only an empty directory; one with content stays and gives 0.
int RemoveDir(const SString& path) {
  if (!IsDirectory(path)) return 0;
  return ::rmdir(Native(Trimmed(path))) == 0 ? 1 : 0;
}

int Chdir(const SString& path) {
  if (!IsDirectory(path)) return 0;
  return ::chdir(Native(Trimmed(path))) == 0 ? 1 : 0;
}

int RemoveFile(const SString& path) {
  if (path.Length() == 0 || IsDirectory(path)) return 0;
  return ::unlink(Native(path)) == 0 ? 1 : 0;
}

// An existing target file is replaced in one step. The call fails when the two paths lie on
// different file systems.
int Rename(const SString& from, const SString& to) {
  if (from.Length() == 0 || to.Length() == 0) return 0;
  return ::rename(Native(from), Native(to)) == 0 ? 1 : 0;
}

// Copies the bytes instead of making a link, so later changes to one file do not show in the
// other.
int LinkFile(const SString& from, const SString& to) {
  if (IsDirectory(from)) return 0;
  const int in = OpenFd(from, O_RDONLY);
  if (in < 0) return 0;
  const int out = OpenFd(to, O_WRONLY | O_CREAT | O_TRUNC);
  if (out < 0) {
    CloseFd(in);
    return 0;
  }
  char b[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, b, sizeof b);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ssize_t off = 0;
    // write may take fewer bytes than offered, so the rest is sent again from where it stopped.
    while (off < n) {
      const ssize_t w = ::write(out, b + off, static_cast<std::size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      off += w;
    }
    if (!ok) break;
  }
  CloseFd(in);
  // Some file systems report a failed write only at close, so its result decides success too.
  if (::close(out) != 0) ok = false;
  return ok ? 1 : 0;
}

long FileSize(const SString& path) {
  const int fd = OpenFd(path, O_RDONLY);
  if (fd < 0) return -1;
  struct stat st {};
  const int r = ::fstat(fd, &st);
  CloseFd(fd);
  if (r != 0) return -1;
  return static_cast<long>(static_cast<std::uint32_t>(st.st_size));
}

// The age is in days with a fraction: 43200 seconds give 0.5. A modification time in the future
// gives a negative age.
double FileAge(const SString& path) {
  const int fd = OpenFd(path, O_RDONLY);
  if (fd < 0) return -1;
  struct stat st {};
  const int r = ::fstat(fd, &st);
  CloseFd(fd);
  if (r != 0) return -1;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The nanosecond difference may be negative, and the sum settles it: 10.1 s against 8.9 s is 2 -
  // 0.8 = 1.2.
  const double diff = static_cast<double>(now.tv_sec - st.st_mtim.tv_sec) +
                      static_cast<double>(now.tv_nsec - st.st_mtim.tv_nsec) / 1e9;
  return diff / kSecondsPerDay;
}

double FreeDiskSpace(const SString& path) {
  const int colon = path.Index(':');
  SString drive = colon >= 0 ? path.Segment(0, colon) : path;
  if (drive.Length() == 0) drive = ".";
  struct statvfs sv {};
  if (::statvfs(Native(drive), &sv) != 0) return -1;
  // f_bavail leaves out the blocks reserved for root, and f_frsize is its unit. Multiplying as
  // doubles avoids integer overflow on large disks.
  return static_cast<double>(sv.f_bavail) * static_cast<double>(sv.f_frsize);
}

// An empty file gives a defined empty string and a failure an undefined one, so callers can tell
// them apart with Defined.
SString MapFileRead(const SString& path) {
  if (path.Length() == 0) return SString();
  const int fd = OpenFd(path, O_RDONLY);
  if (fd < 0) return SString();
  // No sharing: a file another holder has locked is in use.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    CloseFd(fd);
    return SString();
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size >= SString::MaxBuffer) {
    CloseFd(fd);
    return SString();
  }
  SString out("");
  // Read, not mapped: a file cut short by another program while mapped
  // would end the process with a bus error.
  char b[65536];
  for (;;) {
    const ssize_t n = ::read(fd, b, sizeof b);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      CloseFd(fd);
      return SString();
    }
    if (n == 0) break;
    // The size was checked before reading, but the file may have grown since, so each append can
    // still fail.
    if (!out.TryAppend(b, static_cast<int>(n))) {
      CloseFd(fd);
      return SString();
    }
  }
  CloseFd(fd);
  return out;
}

int MapFileWrite(const SString& path, const SString& data) {
  if (path.Length() == 0) return 0;
  // O_EXCL makes this fail when the path exists, so nothing is overwritten. It also makes the
  // unlink after a failed write sound, because the file was created by this call.
  const int fd = ::open(Native(path), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
  if (fd < 0) return 0;
  (void)::flock(fd, LOCK_EX | LOCK_NB);
  const char* p = data;
  int left = data.Length();
  bool ok = true;
  while (left > 0) {
    const ssize_t w = ::write(fd, p, static_cast<std::size_t>(left));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    p += w;
    left -= static_cast<int>(w);
  }
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    (void)::unlink(Native(path));
    return 0;
  }
  return 1;
}

// These locks belong to the open file, not to the process: two separate opens conflict even within
// one process, and closing one does not drop the other's lock.
MTA_HANDLE LockFile(MTA_HANDLE handle, int flags, int offset, int length) {
  const int fd = Fd(handle);
  if (fd < 0) return MTA_INVALID_HANDLE;
  // Zeroing matters beyond tidiness, as the F_OFD commands demand an l_pid of 0.
  struct flock fl {};
  fl.l_type = (flags & kMtaLockShared) != 0 ? F_RDLCK : F_WRLCK;
  fl.l_whence = SEEK_SET;
  // Offset and length are read as unsigned 32-bit values, so -1 means 4294967295. A length of 0
  // locks up to the end of the file, however far it grows.
  fl.l_start = static_cast<std::uint32_t>(offset);
  fl.l_len = static_cast<std::uint32_t>(length);
  const int cmd = (flags & kMtaLockWait) != 0 ? F_OFD_SETLKW : F_OFD_SETLK;
  for (;;) {
    if (::fcntl(fd, cmd, &fl) == 0) return handle;
    // A signal may break off the wait, which is then resumed. Without kMtaLockWait a conflicting
    // lock fails at once.
    if (errno != EINTR) return MTA_INVALID_HANDLE;
  }
}

// Creates the file if needed and never truncates it. The descriptor stays open on success and is
// the caller's to close.
MTA_HANDLE LockFile(const SString& path, int flags, int offset, int length) {
  const int fd = ::open(Native(path), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode);
  if (fd < 0) return MTA_INVALID_HANDLE;
  if (LockFile(Handle(fd), flags, offset, length) == MTA_INVALID_HANDLE) {
    CloseFd(fd);
    return MTA_INVALID_HANDLE;
  }
  return Handle(fd);
}

int UnlockFile(MTA_HANDLE handle, int offset, int length) {
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<std::uint32_t>(offset);
  fl.l_len = static_cast<std::uint32_t>(length);
  return ::fcntl(Fd(handle), F_OFD_SETLK, &fl) == 0 ? 1 : 0;
}

// Closing also gives up the locks held through this handle, unless a duplicate of the descriptor
// is still open.
int CloseFile(MTA_HANDLE handle) { return Fd(handle) >= 0 && ::close(Fd(handle)) == 0 ? 1 : 0; }

SString EncodeBase64(const SString& data) {
  const int n = data.Length();
  if (n == 0) return data.Defined() ? SString("\r\n") : SString();
  const std::int64_t chars = (static_cast<std::int64_t>(n) + 2) / 3 * 4;
  // Counts a CRLF for each started line: 58 bytes make 80 characters, two lines and 84 in total.
  // The 64-bit sum cannot overflow, and checking it before encoding is why the appends below go
  // untested.
  const std::int64_t total = chars + (chars + kBase64Line - 1) / kBase64Line * 2;
  SString out("");
  if (total >= SString::MaxBuffer) return SString();
  const auto* b = reinterpret_cast<const unsigned char*>(static_cast<const char*>(data));
  char quad[4];
  int col = 0;
  for (int i = 0; i < n; i += 3) {
    // Packs three bytes into 24 bits, with zero for missing ones. A lone "M" (77) yields the
    // six-bit values 19 and 16, "T" and "Q", and two pads: "TQ==".
    const unsigned v = (static_cast<unsigned>(b[i]) << 16) |
                       (i + 1 < n ? static_cast<unsigned>(b[i + 1]) << 8 : 0) | (i + 2 < n ? b[i + 2] : 0);
    quad[0] = kBase64[(v >> 18) & 63];
    quad[1] = kBase64[(v >> 12) & 63];
    quad[2] = i + 1 < n ? kBase64[(v >> 6) & 63] : '=';
    quad[3] = i + 2 < n ? kBase64[v & 63] : '=';
    out.TryAppend(quad, 4);
    col += 4;
    // 76 is a multiple of 4, so the column meets the limit exactly and no group is split across
    // lines.
    if (col == kBase64Line) {
      out += "\r\n";
      col = 0;
    }
  }
  if (col > 0) out += "\r\n";
  return out;
}

// Characters outside the alphabet, line breaks among them, are skipped. Output comes only from
// full groups of four, so a shorter tail is dropped.
SString DecodeBase64(const SString& text) {
  SString out("");
  int vals[4];
  int have = 0;
  for (int i = 0; i < text.Length(); ++i) {
    const char c = text[i];
    int v = -1;
    if (c == '=') {
      v = 64;
    } else if (c != 0) {
      const char* p = std::strchr(kBase64, c);
      if (p != nullptr) v = static_cast<int>(p - kBase64);
    }
    if (v < 0) continue;
    vals[have++] = v;
    if (have < 4) continue;
    have = 0;
    // The pad value 64 masks to 0 and adds no bits.
    const unsigned a = vals[0] & 63, b = vals[1] & 63, c2 = vals[2] & 63, d = vals[3] & 63;
    char bytes[3] = {static_cast<char>((a << 2) | (b >> 4)), static_cast<char>(((b & 15) << 4) | (c2 >> 2)),
                     static_cast<char>(((c2 & 3) << 6) | d)};
    // Padding ends the data and whatever follows is ignored. "TQ==" has pads in both last places
    // and gives one byte; a single pad gives two.
    if (vals[3] == 64) {
      out.TryAppend(bytes, vals[2] == 64 ? 1 : 2);
      break;
    }
    out.TryAppend(bytes, 3);
  }
  return out;
}

SString Hex(const SString& data) {
  static const char kHex[] = "0123456789abcdef";
  SString out("");
  const auto* b = reinterpret_cast<const unsigned char*>(static_cast<const char*>(data));
  for (int i = 0; i < data.Length(); ++i) {
    const char two[2] = {kHex[b[i] >> 4], kHex[b[i] & 15]};
    if (!out.TryAppend(two, 2)) return SString();
  }
  return out;
}

SString MD5(const SString& text) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, reinterpret_cast<const std::uint8_t*>(static_cast<const char*>(text)),
            static_cast<std::size_t>(text.Length()));
  std::uint8_t digest[MD5_DIGEST_LENGTH];
  MD5Final(digest, &ctx);
  // The digest may contain zero bytes, so its length is passed explicitly. The result is 32
  // lowercase hex digits.
  return Hex(SString(reinterpret_cast<const char*>(digest), MD5_DIGEST_LENGTH));
}

// An unset variable and an empty one both give a defined empty string.
SString GetEnv(const char* name) {
  const char* v = name != nullptr ? std::getenv(name) : nullptr;
  return SString(v != nullptr ? v : "");
}
SString GetEnv(const SString& name) { return GetEnv(static_cast<const char*>(name)); }

void PutEnv(const SString& name, const SString& value) {
  if (name.Length() == 0) return;
  (void)::setenv(name, value, 1);
}

SString ProcessIdString() { return SString(static_cast<int>(::getpid())); }

// getrandom may deliver less than asked, so the loop goes on until the buffer is full. After a
// return of 0 the buffer may be partly filled and must not be used.
int MtaRandomBytes(void* out, std::size_t count) {
  auto* p = static_cast<unsigned char*>(out);
  while (count > 0) {
    const ssize_t n = ::getrandom(p, count, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    p += n;
    count -= static_cast<std::size_t>(n);
  }
  return 1;
}

int RandomInt(int n) {
  if (n <= 1) return 0;
  const auto bound = static_cast<std::uint32_t>(n);
  // Rejection keeps the draw uniform: the top part of the range that does
  // not divide by n is drawn again.
  const std::uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
  for (;;) {
    std::uint32_t r = 0;
    if (!MtaRandomBytes(&r, sizeof r)) return 0;
    // For n = 10 the limit is 4294967290, a multiple of 10, so each remainder is equally likely.
    // The few values from there up are drawn again.
    if (r < limit) return static_cast<int>(r % bound);
  }
}

/*
 * Decides whether a hooked file call runs, and keeps enough old state to undo what was not yet
 * synced. before() names the file, asks the observer and then the rules for a verdict, and saves
 * what the call would destroy; after() takes the call as done and records it. Syncs drop events
 * from the list, and power_loss_now() undoes the rest. One lock guards the shared state, but
 * values passed from before() to after() are per thread, so one call must run both on the same
 * thread. File work here uses system calls directly and does not re-enter the hook.
 */
#include "pl/file_twin.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pl/fs.h"

namespace pl {
namespace {

// A path with its directory resolved ("/real/dir/name"), so that two
// spellings of one file compare equal. Empty when the directory is missing.
std::string canonical(std::string_view native) {
  std::string path(native);
  const std::size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  char buf[PATH_MAX];
  // Only the directory is resolved, because the file itself may not exist yet, as with the new
  // name of a rename. The root needs no extra slash: "/f" stays "/f".
  if (::realpath(dir.c_str(), buf) == nullptr) return {};
  std::string out(buf);
  if (out != "/") out += '/';
  return out + name;
}

std::string canonical_dir(std::string_view native) {
  char buf[PATH_MAX];
  const std::string dir = native.empty() ? "." : std::string(native);
  return ::realpath(dir.c_str(), buf) ? std::string(buf) : std::string();
}

std::string dir_part(const std::string& canon) {
  const std::size_t slash = canon.find_last_of('/');
  // "/f" gives "/" and not an empty string, the same form canonical_dir() gives for the root, so
  // that synced_dir() can compare the two.
  return slash == 0 ? "/" : canon.substr(0, slash);
}

std::string fd_path(int fd) {
  char buf[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  // readlink writes no terminator, so the length has to come from its result.
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// A whole file's bytes and permission bits, kept to bring it back.
struct Saved {
  std::vector<char> bytes;
  mode_t mode = 0600;
};

// Returns nothing when the file cannot be opened, as when it does not exist. A rename onto a free
// name therefore saves nothing, and undoing it leaves that name free again.
std::optional<Saved> save_file(const std::string& canon) {
  const int fd = ::open(canon.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  Saved s;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    s.mode = st.st_mode & 07777;
    s.bytes.resize(static_cast<std::size_t>(st.st_size));
    const ssize_t n = ::pread(fd, s.bytes.data(), s.bytes.size(), 0);
    s.bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  ::close(fd);
  return s;
}

void restore_file(const std::string& canon, const Saved& s) {
  // The mode given to open is cut by the umask and ignored for a file that already exists, so
  // fchmod sets it exactly afterwards. A newly created file can be written through this descriptor
  // even if the saved mode is read-only.
  const int fd = ::open(canon.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, s.mode);
  if (fd < 0) return;
  if (!s.bytes.empty()) (void)!::pwrite(fd, s.bytes.data(), s.bytes.size(), 0);  // best effort, test code
  ::fchmod(fd, s.mode);
  ::close(fd);
}

// Opens a file to put old contents back, even when it is read-only.
int open_for_restore(const std::string& canon) {
  int fd = ::open(canon.c_str(), O_RDWR | O_CLOEXEC);
  // Only a permission failure is worth a second try; a missing file is not created here. The
  // owner's write bit is set just long enough to open the file, since a descriptor keeps its
  // access after the mode is put back.
  if (fd >= 0 || errno != EACCES) return fd;
  struct stat st {};
  if (::stat(canon.c_str(), &st) != 0) return -1;
  ::chmod(canon.c_str(), st.st_mode | S_IWUSR);
  fd = ::open(canon.c_str(), O_RDWR | O_CLOEXEC);
  ::chmod(canon.c_str(), st.st_mode & 07777);
  return fd;
}

// One operation not yet durable.
struct Event {
  enum Kind { kContent, kCreated, kRenamed, kRemoved };
  Event(Kind k, std::string p, std::string t = {}) : kind(k), path(std::move(p)), to(std::move(t)) {}
  Kind kind;
  std::string path;               // content, created, removed: the file; renamed: the old name
  std::string to;                 // renamed: the new name
  std::uint64_t offset = 0;       // content: where the replaced bytes were
  std::uint64_t size_before = 0;  // content: the file's length before
  std::vector<char> bytes;        // content: the replaced bytes
  dev_t dev = 0;                  // content: the file's identity, which a rename keeps
  ino_t ino = 0;
  std::optional<Saved> saved;    // removed: the file; renamed: the file it replaced
  bool from_dir_synced = false;  // renamed: its old directory was synced since
  bool to_dir_synced = false;    // renamed: its new directory was synced since
  bool at_disk = false;          // content: written back, in the disk's cache until a flush
  bool durable = false;
};

struct Rule {
  FileOp op;
  std::string pattern;
  int nth;
  int err;
  // Counts matching calls only, and of those only the ones that neither the observer nor an
  // earlier rule had already decided.
  int seen = 0;
};

struct OpenFile {
  std::string shown;  // as the caller named it
  // The resolved path that events are recorded under; after() moves it along when a journaled
  // rename changes the file's name.
  std::string canon;
  bool append = false;
};

}  // namespace

struct FileTwin::State {
  // Recursive because the observer runs with the lock held: if it does a file operation or calls
  // the twin on the same thread, a plain mutex would deadlock.
  mutable std::recursive_mutex lock;
  std::map<int, OpenFile> fds;
  std::vector<Rule> rules;
  Observer observer;
  bool journal = false;
  bool device_flush = false;
  std::vector<Event> events;
  // Between before() and after() of one path call (the lock is not held in
  // between, so it is kept per thread).
  static thread_local bool existed;
  static thread_local std::optional<Saved> saved;

  std::string shown_of(const FileCall& c) {
    if (c.fd < 0) return std::string(c.path);
    const auto it = fds.find(c.fd);
    return it != fds.end() ? it->second.shown : fd_path(c.fd);
  }
  std::string canon_of(int fd) {
    const auto it = fds.find(fd);
    return it != fds.end() ? it->second.canon : fd_path(fd);
  }

  // The position a read or write at `c.offset` works at.
  static std::int64_t position(const FileCall& c, bool append) {
    // A negative offset means the call works at the descriptor's own position. With O_APPEND the
    // system writes at the end of the file whatever that position is, so the file's size is the
    // answer there.
    if (c.offset >= 0) return c.offset;
    struct stat st {};
    if (append && ::fstat(c.fd, &st) == 0) return st.st_size;
    const off_t at = ::lseek(c.fd, 0, SEEK_CUR);
    return at < 0 ? 0 : at;
  }

  // Keeps what the bytes [at, at + n) of the file held, and its length.
  void keep_content(int fd, std::uint64_t at, std::uint64_t n) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    Event e(Event::kContent, canon_of(fd));
    e.dev = st.st_dev;
    e.ino = st.st_ino;
    e.offset = at;
    e.size_before = static_cast<std::uint64_t>(st.st_size);
    // Bytes past the old end have no old value, so only the overlap is read. Writing 4 bytes at 6
    // into an 8-byte file keeps 2 bytes and the length 8; a write starting past the end keeps the
    // length alone.
    const std::uint64_t end = std::min<std::uint64_t>(at + n, e.size_before);
    if (end > at) {
      e.bytes.resize(end - at);
      const ssize_t got = ::pread(fd, e.bytes.data(), e.bytes.size(), static_cast<off_t>(at));
      e.bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    events.push_back(std::move(e));
  }

  void synced_file(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    // The sync's flush of the disk's cache takes along whatever any file of
    // the device had written back before it.
    std::erase_if(events, [&](const Event& e) {
      // Files are matched by device and inode, so a rename in between does not matter. Creations,
      // renames and removals stay pending, because a file's sync does not make its directory entry
      // durable.
      return e.kind == Event::kContent && e.dev == st.st_dev &&
             (e.ino == st.st_ino || (device_flush && e.at_disk));
    });
  }

  void written_back(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    for (Event& e : events) {
      // Marks only what was recorded so far. A later write adds a new event, which needs a
      // write-back of its own.
      if (e.kind == Event::kContent && e.dev == st.st_dev && e.ino == st.st_ino) e.at_disk = true;
    }
  }

  void synced_dir(const std::string& dir) {
    for (std::size_t i = 0; i < events.size(); ++i) {
      Event& e = events[i];
      switch (e.kind) {
        case Event::kContent: break;
        case Event::kCreated: e.durable = dir_part(e.path) == dir; break;
        case Event::kRemoved:
          if (dir_part(e.path) != dir) break;
          e.durable = true;
          // Its older unsynced contents are gone with it.
          for (std::size_t j = 0; j < i; ++j) {
            // Left in the list, these bytes could be written into a new file that later took the
            // same name. Only events before the removal are dropped, as later ones belong to such
            // a new file.
            if (events[j].kind == Event::kContent && events[j].path == e.path) events[j].durable = true;
          }
          break;
        case Event::kRenamed:
          // The two marks add up over separate syncs. A rename inside one directory gets both from
          // a single sync.
          if (dir_part(e.path) == dir) e.from_dir_synced = true;
          if (dir_part(e.to) == dir) e.to_dir_synced = true;
          if (!e.from_dir_synced || !e.to_dir_synced) break;
          e.durable = true;
          // Older contents of the file now stay under the new name.
          for (std::size_t j = 0; j < i; ++j) {
            // While the rename is pending, the undo first moves the file back, so the old name is
            // right for older contents. Once the rename is durable it is no longer undone, and
            // those contents must be found under the new name.
            if (events[j].kind == Event::kContent && events[j].path == e.path) events[j].path = e.to;
          }
          break;
      }
    }
    std::erase_if(events, [](const Event& e) { return e.durable; });
  }
};

thread_local bool FileTwin::State::existed = false;
thread_local std::optional<Saved> FileTwin::State::saved;

// The state is built before the body runs, so a call arriving right after the install finds it
// ready.
FileTwin::FileTwin() : s_(std::make_unique<State>()) { install_file_twin(this); }

// The hook is taken out while the state still exists; the member is destroyed only after this
// body.
FileTwin::~FileTwin() { install_file_twin(nullptr); }

void FileTwin::fail(FileOp op, std::string pattern, int nth, int err) {
  std::lock_guard<std::recursive_mutex> guard(s_->lock);
  s_->rules.push_back(Rule{op, std::move(pattern), nth, err});
}

void FileTwin::observe(Observer observer) {
  std::lock_guard<std::recursive_mutex> guard(s_->lock);
  s_->observer = std::move(observer);
}

void FileTwin::clear_plan() {
  std::lock_guard<std::recursive_mutex> guard(s_->lock);
  s_->rules.clear();
  s_->observer = nullptr;
}

void FileTwin::set_journal(bool on) {
  std::lock_guard<std::recursive_mutex> guard(s_->lock);
  s_->journal = on;
  // Switching either way empties the list, so whatever was pending counts as durable from here on.
  s_->events.clear();
}

void FileTwin::set_device_flush(bool on) {
  std::lock_guard<std::recursive_mutex> guard(s_->lock);
  s_->device_flush = on;
}

bool FileTwin::flush_covers(int fd) {
  (void)fd;
  std::lock_guard<std::recursive_mutex> guard(s_->lock);
  return s_->device_flush;
}

std::size_t FileTwin::pending() const {
  std::lock_guard<std::recursive_mutex> guard(s_->lock);
  return s_->events.size();
}

void FileTwin::power_loss_now() {
  std::lock_guard<std::recursive_mutex> guard(s_->lock);
  if (!s_->journal) return;
  // Newest first, because each event holds the state just before its own operation. Any other
  // order could put back bytes or names that an older event had already replaced.
  for (auto it = s_->events.rbegin(); it != s_->events.rend(); ++it) {
    const Event& e = *it;
    switch (e.kind) {
      case Event::kContent: {
        const int fd = open_for_restore(e.path);
        if (fd < 0) break;
        if (!e.bytes.empty()) (void)!::pwrite(fd, e.bytes.data(), e.bytes.size(), static_cast<off_t>(e.offset));
        struct stat st {};
        // Writing the old bytes can lengthen a truncated file again, but bytes added past the old
        // end have to be cut off.
        if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > e.size_before) {
          (void)!::ftruncate(fd, static_cast<off_t>(e.size_before));
        }
        ::close(fd);
        break;
      }
      case Event::kCreated:
        // Undoing a power loss is best effort, as a disk's own loss would be.
        (void)::unlink(e.path.c_str());
        break;
      // The file goes back to its old name first, which frees the new name for the file it had
      // replaced. The other way round, the rename would carry off the restored file.
      case Event::kRenamed:
        (void)::rename(e.to.c_str(), e.path.c_str());
        if (e.saved) restore_file(e.to, *e.saved);
        break;
      case Event::kRemoved:
        if (e.saved) restore_file(e.path, *e.saved);
        break;
    }
  }
  s_->events.clear();
}

int FileTwin::before(const FileCall& c) {
  std::lock_guard<std::recursive_mutex> guard(s_->lock);
  State& s = *s_;
  const std::string shown = s.shown_of(c);
  // Done after the name was looked up, and before the close runs, since the system may give the
  // same number to another file as soon as it is closed.
  if (c.op == FileOp::kClose) s.fds.erase(c.fd);
  int verdict = kRunCall;
  if (s.observer) {
    std::int64_t offset = 0;
    if (c.op == FileOp::kRead || c.op == FileOp::kWrite) {
      const auto it = s.fds.find(c.fd);
      offset = State::position(c, it != s.fds.end() && it->second.append);
    } else if (c.op == FileOp::kTruncate) {
      offset = c.offset;
    }
    verdict = s.observer(c.op, shown, offset);
  }
  for (Rule& r : s.rules) {
    // The first rule to give a verdict ends the search, so the rules after it do not count this
    // call.
    if (verdict != kRunCall) break;
    if (r.op != c.op || !wildcard_match(r.pattern, shown)) continue;
    ++r.seen;
    if (r.nth == 0 || r.seen == r.nth) verdict = r.err;
  }
  // A call that will not run destroys nothing, so nothing is saved for it.
  if (verdict != kRunCall || !s.journal) return verdict;

  switch (c.op) {
    case FileOp::kCreate:
      // Has to be asked before the call, as the file exists afterwards either way. With O_EXCL a
      // successful create proves that the file was new.
      State::existed = (c.flags & O_EXCL) == 0 && !c.native.empty() &&
                       ::access(std::string(c.native).c_str(), F_OK) == 0;
      break;
    case FileOp::kWrite: {
      const auto it = s.fds.find(c.fd);
      const bool append = it != s.fds.end() && it->second.append;
      s.keep_content(c.fd, static_cast<std::uint64_t>(State::position(c, append)), c.length);
      break;
    }
    case FileOp::kTruncate: {
      struct stat st {};
      if (::fstat(c.fd, &st) != 0) break;
      const auto length = static_cast<std::uint64_t>(c.offset);
      const auto size = static_cast<std::uint64_t>(st.st_size);
      // Cutting 10 bytes to 3 keeps the 7 bytes from offset 3. Growing 10 to 20 destroys nothing,
      // so the range is empty and only the old length is kept.
      s.keep_content(c.fd, std::min(length, size), size > length ? size - length : 0);
      break;
    }
    // The file about to be replaced is copied now, because after the rename its contents can no
    // longer be reached by name.
    case FileOp::kRename: State::saved = save_file(canonical(c.to_native)); break;
    case FileOp::kRemove: State::saved = save_file(canonical(c.native)); break;
    default: break;
  }
  return verdict;
}

void FileTwin::after(const FileCall& c) {
  std::lock_guard<std::recursive_mutex> guard(s_->lock);
  State& s = *s_;
  switch (c.op) {
    case FileOp::kOpen:
    case FileOp::kCreate: {
      OpenFile f{.shown = std::string(c.path), .canon = fd_path(c.fd), .append = (c.flags & O_APPEND) != 0};
      if (s.journal && c.op == FileOp::kCreate && !State::existed) {
        s.events.emplace_back(Event::kCreated, f.canon);
      }
      State::existed = false;
      s.fds[c.fd] = std::move(f);
      break;
    }
    case FileOp::kSync:
      if (s.journal) s.synced_file(c.fd);
      break;
    case FileOp::kWriteBack:
      if (s.journal && c.flags != 0) s.written_back(c.fd);
      break;
    case FileOp::kSyncDir:
      if (s.journal) s.synced_dir(canonical_dir(c.native));
      break;
    case FileOp::kRename:
      if (s.journal) {
        Event e(Event::kRenamed, canonical(c.native), canonical(c.to_native));
        e.saved = std::move(State::saved);
        // Files still open under the old name are now found under the new one, and their later
        // writes must be recorded there.
        for (auto& [fd, f] : s.fds) {
          if (f.canon == e.path) f.canon = e.to;
        }
        s.events.push_back(std::move(e));
      }
      State::saved.reset();
      break;
    case FileOp::kRemove:
      if (s.journal) {
        Event e(Event::kRemoved, canonical(c.native));
        e.saved = std::move(State::saved);
        s.events.push_back(std::move(e));
      }
      State::saved.reset();
      break;
    default: break;
  }
}

}  // namespace pl

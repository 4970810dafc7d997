// The process-wide table of held activity files.
#include "tafhold.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "dberr.h"
#include "pl/error.h"
#include "pl/fs.h"
#include "pl/sysinfo.h"
#include "taf.h"
#include "context.h"

namespace rdb {

namespace {

constexpr const char* kModule = "TAFFCNS";

// The byte locked: past any record, apart from the record's lock at 0.
constexpr std::uint64_t kHoldOffset = std::uint64_t{1} << 40;

// One activity file held by this process: one open of it carries the lock
// for every task that holds it.
struct Held {
  std::uint32_t process = 0;
  pl::File file;
  int exclusive = 0, shared = 0;  // tasks holding it either way
  bool locked_exclusive = false;
};

struct HeldFiles {
  std::mutex lock;
  std::map<std::string, Held> files;  // by absolute path
};

HeldFiles& held_files() {
  static HeldFiles h;
  return h;
}

// The directory of a file's path, as a path that can be synced.
std::string directory_of(const std::string& name) {
  const auto cut = name.find_last_of("\\/:");
  if (cut == std::string::npos) return ".";
  if (name[cut] == ':') return name.substr(0, cut + 1) + "/";
  return cut == 0 ? name.substr(0, 1) : name.substr(0, cut);
}

[[nodiscard]] DB_STATUS refused() {
  return dberr(pl::last_error() == pl::kErrLockViolation ? DBE_FILE_IN_USE : DBE_TAF_OPEN, kModule, __LINE__);
}

}  // namespace

[[nodiscard]] DB_STATUS taf_hold(bool exclusive) {
  TASK_CONTEXT* ctx = cur();
  TafState& t = ctx->taf;
  if (!t.held.empty()) return 0;
  // Only a file that exists can be locked. A fresh one is created with an
  // empty record; an existing one is opened, not read.
  if (DB_STATUS st = taf_open()) return st;
  const std::string path = absolute_native(ctx->taf_name);
  if (path.empty()) {
    (void)taf_close();  // closing after a failure: that failure is the one returned
    return dberr(DBE_TAF_OPEN, kModule, __LINE__);
  }
  HeldFiles& h = held_files();
  const std::lock_guard<std::mutex> guard(h.lock);
  const std::uint32_t me = pl::process_id();
  auto it = h.files.find(path);
  // An entry copied into a child by fork is its parent's hold, not the
  // child's: the child drops its copy of the descriptor and locks anew.
  if (it != h.files.end() && it->second.process != me) {
    h.files.erase(it);
    it = h.files.end();
  }
  DB_STATUS st = 0;
  if (it == h.files.end()) {
    Held held;
    held.process = me;
    if (!held.file.open(ctx->taf_name, pl::kReadWrite, pl::kShareAll, pl::Disposition::kOpenExisting)) {
      st = dberr(DBE_TAF_OPEN, kModule, __LINE__);
    } else if (!held.file.lock(kHoldOffset, 1, exclusive)) {
      st = refused();
    } else {
      held.locked_exclusive = exclusive;
      it = h.files.emplace(path, std::move(held)).first;
    }
  } else if (exclusive && !it->second.locked_exclusive) {
    // Tasks of this process share it; no other process may.
    if (!it->second.file.lock(kHoldOffset, 1, true)) {
      st = refused();
    } else {
      it->second.locked_exclusive = true;
    }
  }
  if (st != 0) {
    (void)taf_close();  // closing after a failure: that failure is the one returned
    return st;
  }
  ++(exclusive ? it->second.exclusive : it->second.shared);
  t.held = path;
  t.held_exclusive = exclusive;
  return 0;
}

void taf_release() {
  TafState& t = cur()->taf;
  if (t.held.empty()) return;
  HeldFiles& h = held_files();
  const std::lock_guard<std::mutex> guard(h.lock);
  const auto it = h.files.find(t.held);
  if (it != h.files.end() && it->second.process == pl::process_id()) {
    Held& held = it->second;
    --(t.held_exclusive ? held.exclusive : held.shared);
    if (held.exclusive <= 0 && held.shared <= 0) {
      h.files.erase(it);  // the close gives the lock up
    } else if (held.exclusive <= 0 && held.locked_exclusive) {
      // The tasks left share it; a conversion to shared cannot conflict.
      (void)held.file.lock(kHoldOffset, 1, false);
      held.locked_exclusive = false;
    }
  }
  t.held.clear();
  t.held_exclusive = false;
}

[[nodiscard]] DB_STATUS log_hold(const std::string& path) {
  TafState& t = cur()->taf;
  if (t.log_held) return 0;
  auto file = std::make_shared<pl::File>();
  pl::DirEntry existing;
  const bool created = !pl::stat_path(path, existing);
  if (!file->open(path, pl::kReadWrite, pl::kShareAll, pl::Disposition::kOpenAlways)) {
    return dberr(DBE_TAF_OPEN, kModule, __LINE__);
  }
  // Recovery finds the log by its name, and the first commit finds the file
  // there and does not sync its name itself: a new name must survive a
  // crash.
  if (created && !pl::sync_dir(directory_of(path))) return dberr(DBE_LOG_IO, kModule, __LINE__);
  if (!file->lock(kHoldOffset, 1, true)) return refused();
  t.log_held = std::move(file);
  return 0;
}

void log_release() { cur()->taf.log_held.reset(); }

}  // namespace rdb

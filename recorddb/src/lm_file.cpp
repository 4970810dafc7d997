// The shared-file lock manager: lock, read, apply, write, unlock.
#include "lm_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "backoff.h"
#include "dberr.h"
#include "fileio.h"
#include "lm_host.h"
#include "lmc_message.h"
#include "locktab/images.h"
#include "locktab/messages.h"
#include "locktab/progress.h"
#include "pl/bytes.h"
#include "pl/clock.h"
#include "pl/fs.h"
#include "pl/section.h"
#include "pl/thread.h"
#include "taf.h"

namespace rdb {

namespace {

using locktab::kNone;
using locktab::Outcome;

constexpr const char* kModule = "LMGENERAL";
constexpr int kAttempts = 50;
// The longest a waiting request sleeps without a wake-up before it looks at
// the tables again: a holder that died wakes nobody, and a user on another
// machine sharing the volume rings no bell here.
constexpr std::uint32_t kPollMs = 100;
// The bell: a small section named after the table file's identity, with a
// word per user (users far apart share one) that counts the changes that may
// let the user's waiting request go on.
constexpr std::size_t kBellSize = 4096;
// The first read of the tables, when no larger image was seen before.
constexpr std::size_t kFirstRead = 4096;
constexpr std::uint64_t bell_word(std::uint16_t u) { return 4 * (u % (kBellSize / 4)); }

// The transport's own statuses.
enum : std::int32_t {
  kNoError = 0,
  kCreateFailed = 1,
  kOpenFailed = 2,
  kUnlockFailed = 3,
  kGuardCreate = 4,
  kGuardUnlink = 5,
  kGuardSync = 6,
  kNoManager = 7,
  kDuplicate = 8,
  kBusy = 9,
  kTimeOut = 10,
  kNoContext = 11,
  kSync = 12,
  kReported = 13,
  kBadFile = 14,
  kUnknown = 15,
};

constexpr const char* kTexts[] = {"no error",
                                  "unable to create DBL file",
                                  "unable to open DBL file",
                                  "unable to unlock DBL file",
                                  "unable to create GUARD file",
                                  "unable to unlink GUARD file",
                                  "GUARD file is out of sync",
                                  "no lock manager found",
                                  "duplicate userid",
                                  "lock manager busy",
                                  "time out",
                                  "attempt to use lmc_trans befor call to lmc_open",
                                  "lock manager synchronization error",
                                  "error is handled by QLO",
                                  "DBL file is of old or incorrect format",
                                  "unknown error, possible memory corruption"};

struct DblContext final : TransportContext {
  std::string dbl, guard;
  bool portable = false;
  int handle = -1;  // the table file
  int live = -1;    // holds this task's byte while it is logged in
  std::uint16_t live_user = kNone;
  bool locked = false;
  locktab::DblImage image;
  std::vector<std::byte> buf;
  std::uint16_t counter = 0;  // the free counter as this task last wrote it
  std::uint16_t type = 0;     // the message of the reply phase
  const std::byte* msg = nullptr;
  std::size_t msg_size = 0;
  std::uint16_t reported_users = 0, reported_files = 0;
  std::unique_ptr<pl::NamedSection> bell;  // null when it could not be had: waits then poll
  bool bell_tried = false;
  std::uint16_t self = kNone;          // this task's user, once found in the tables held
  locktab::Progress progress;          // the tables as this task loaded them
  std::vector<std::uint16_t> to_wake;  // scratch of dbl_store_unlock

  ~DblContext() override {
    if (handle >= 0) (void)ZVX_close(handle);  // nothing written since the last store
    if (live >= 0) (void)ZVX_close(live);      // the byte goes with the handle
  }
};

DblContext* context() { return static_cast<DblContext*>(cur()->transport_context.get()); }

void set_status(std::int32_t st) { cur()->transport_status = st; }

// The task status of the transport's status, as the error reporter wants it.
DB_STATUS mapped() {
  TASK_CONTEXT* ctx = cur();
  switch (ctx->transport_status) {
    case kNoError: return 0;
    case kOpenFailed: return dberr(DBE_TAF_OPEN, kModule, __LINE__);
    case kNoManager: return dberr(-920, kModule, __LINE__);
    case kDuplicate: return dberr(-921, kModule, __LINE__);
    case kBusy: return dberr(-922, kModule, __LINE__);
    case kTimeOut: return DB_NOT_GRANTED;
    case kSync: return dberr(DBE_LOCKMGR_SYNC, kModule, __LINE__);
    case kReported: ctx->transport_status = 0; return ctx->status != 0 ? ctx->status : DBE_TRANSPORT;
    default: return dberr(DBE_TRANSPORT, kModule, __LINE__);
  }
}

[[nodiscard]] DB_STATUS error_text(char* buf, std::size_t size) { return lm_error_text(kTexts, buf, size); }

// ------------------------------------------------------------ the file

bool create_guard(const DblContext& c) {
  const int h = ZVX_sopen(c.guard.c_str(), ZO_CREAT | ZO_EXCL | ZO_RDWR, ZSH_SHARE_ALL, ZP_READ | ZP_WRITE);
  if (h < 0) return false;
  (void)ZVX_close(h);  // an empty file: nothing to lose
  return true;
}

bool dbl_open(DblContext& c) {
  if (c.handle >= 0) return true;
  c.handle = ZVX_sopen(c.dbl.c_str(), ZO_RDWR, ZSH_SHARE_ALL, ZP_READ | ZP_WRITE);
  if (c.handle >= 0) return true;
  if (errno != ENOENT) {
    set_status(kOpenFailed);
    return false;
  }
  // Created exclusively: of two first users only one also creates the guard.
  const int h = ZVX_sopen(c.dbl.c_str(), ZO_CREAT | ZO_EXCL | ZO_RDWR, ZSH_SHARE_ALL, ZP_READ | ZP_WRITE);
  if (h < 0 && errno != EEXIST) {
    set_status(kCreateFailed);
    return false;
  }
  if (h >= 0) {
    (void)ZVX_close(h);  // empty: nothing to lose
    if (c.portable && !create_guard(c)) {
      set_status(kGuardCreate);
      return false;
    }
  }
  c.handle = ZVX_sopen(c.dbl.c_str(), ZO_RDWR, ZSH_SHARE_ALL, ZP_READ | ZP_WRITE);
  if (c.handle < 0) {
    set_status(kOpenFailed);
    return false;
  }
  return true;
}

bool lock_byte(int handle, std::int64_t at, int mode) {
  return ZVX_lseek(handle, at, 0) == at && ZVX_locking(handle, mode, 1) == 0;
}

bool dbl_lock(DblContext& c) {
  if (c.locked) return true;
  if (c.portable) {
    if (!pl::remove_file(c.guard)) return false;
  } else if (!lock_byte(c.handle, 0, 1)) {
    return false;
  }
  c.locked = true;
  return true;
}

bool dbl_lock_wait(DblContext& c) {
  if (file_lock_wait(c.handle, 0) != 0) return false;
  c.locked = true;
  return true;
}

// Opens the bell with the tables held (which serialises its creation and
// removal among the users of one table file). Without it waits only poll.
void bell_open(DblContext& c) {
  if (c.bell_tried) return;
  c.bell_tried = true;
  std::uint64_t dev = 0, ino = 0;
  if (!file_identity(c.handle, &dev, &ino)) return;
  char name[64];
  std::snprintf(name, sizeof name, "DBL.%llx.%llx", static_cast<unsigned long long>(dev),
                static_cast<unsigned long long>(ino));
  c.bell = pl::NamedSection::open(name, kBellSize, true, nullptr);
}

void dbl_unlock(DblContext& c) {
  if (!c.portable) {
    if (!dbl_open(c)) return;
    if (c.locked && !lock_byte(c.handle, 0, 0)) set_status(kUnlockFailed);
    c.locked = false;
    return;
  }
  if (!c.locked) {
    set_status(kGuardSync);
    (void)dberr(DBE_TRANSPORT, kModule, __LINE__);  // reported: the caller's status is the transport's
    return;
  }
  const int h = ZVX_sopen(c.guard.c_str(), ZO_CREAT | ZO_EXCL | ZO_RDWR, ZSH_SHARE_ALL, ZP_READ | ZP_WRITE);
  if (h >= 0) {
    (void)ZVX_close(h);  // an empty file: nothing to lose
    c.locked = false;
  } else if (errno == EEXIST) {
    set_status(kGuardSync);
    c.locked = false;
    (void)dberr(DBE_TRANSPORT, kModule, __LINE__);  // reported: the caller's status is the transport's
  } else {
    // The tables stay held (locked flag set): the next unlock tries again.
    set_status(kGuardCreate);
    (void)dberr(DBE_TRANSPORT, kModule, __LINE__);  // reported: the caller's status is the transport's
  }
}

// Takes the tables and reads them with room for u users, f files and q
// queue entries more. False with the transport status set (and the lock
// given back).
bool dbl_lock_load(DblContext& c, std::uint16_t u, std::uint16_t f, std::uint16_t q) {
  TASK_CONTEXT* ctx = cur();
  if (!c.portable && !dbl_open(c)) return false;
  int attempts = 0;
  while (!dbl_lock(c)) {
    if (!c.portable) {
      // The byte is held for one operation at a time (never across a wait
      // or a sleep), and goes with a holder that dies: waiting for it is
      // short, and woken as soon as it is given back.
      if (!dbl_lock_wait(c)) {
        set_status(kUnlockFailed);
        return false;
      }
      break;
    }
    if (++attempts >= kAttempts) {
      set_status(kUnlockFailed);
      return false;
    }
    backoff_sleep();
    backoff_adjust(false);
  }
  backoff_adjust(true);
  if (c.portable && !dbl_open(c)) {
    dbl_unlock(c);
    return false;
  }
  const auto fail = [&](DB_STATUS code, std::int32_t status) {
    if (code != 0) (void)dberr(code, kModule, __LINE__);  // reported here; the transport status says the rest
    dbl_unlock(c);
    set_status(status);
    return false;
  };
  // One read takes an image as large as the last one (and at least a page);
  // only a grown image needs a second read for its rest.
  std::size_t size = 0;
  try {
    c.buf.resize(std::max<std::size_t>(c.buf.capacity(), kFirstRead));
  } catch (const std::bad_alloc&) {
    return fail(DBE_NO_MEMORY, kReported);
  }
  const int got = file_read_at(c.handle, 0, c.buf.data(), c.buf.size());
  if (got < 0) return fail(DBE_TAF_IO, kReported);
  const auto have = static_cast<std::size_t>(got);
  if (have >= locktab::kDblMinHeader) {
    if (pl::get_le16(c.buf.data()) != locktab::kDblFormat) return fail(0, kBadFile);
    size = have < locktab::kDblHeaderSize
               ? have
               : locktab::DblImage::stored_size(std::span<const std::byte>(c.buf.data(), locktab::kDblHeaderSize));
  }
  if (size > have) {
    try {
      c.buf.resize(size);
    } catch (const std::bad_alloc&) {
      return fail(DBE_NO_MEMORY, kReported);
    }
    const int n = file_read_at(c.handle, static_cast<std::int64_t>(have), c.buf.data() + have, size - have);
    if (n < 0) return fail(DBE_TAF_IO, kReported);
    c.buf.resize(have + static_cast<std::size_t>(n));
  } else {
    c.buf.resize(size);
  }
  switch (c.image.load(c.buf, u, f, q)) {
    case locktab::DblLoad::kOk: break;
    case locktab::DblLoad::kNoMemory: return fail(DBE_NO_MEMORY, kReported);
    default: return fail(0, kBadFile);  // never overwritten
  }
  if (size == 0) c.counter = 0;
  bell_open(c);
  c.self = kNone;
  c.progress.note(c.image.tables());
  if (c.image.tables().user_count == 1) {
    ctx->backoff = 0.001;
  } else if (ctx->backoff < 0.005) {
    ctx->backoff = 0.005;
  }
  return true;
}

// Writes the tables back and gives them up, waking the waiting requests
// when the change may let one go on. `leaving`: the task's last store, which
// also drops its bell while the tables are still held.
bool dbl_store_unlock(DblContext& c, bool leaving = false) {
  if (!c.portable && !dbl_open(c)) return false;
  const auto image = c.image.store();
  const DB_STATUS st = file_write_at(c.handle, 0, image.data(), image.size(), DBE_TAF_IO);
  if (st != 0) {
    (void)dberr(st, kModule, __LINE__);  // reported here; the transport status says the rest
    dbl_unlock(c);
    set_status(kReported);
    return false;
  }
  c.counter = c.image.tables().free_counter;
  c.to_wake.clear();
  if (c.bell) c.progress.woken(c.image.tables(), c.self, c.to_wake);
  for (const std::uint16_t u : c.to_wake) c.bell->bump_word(bell_word(u));
  if (leaving) {
    for (const std::uint16_t u : c.to_wake) c.bell->wake_word(bell_word(u));
    c.bell.reset();
    dbl_unlock(c);
    return true;
  }
  dbl_unlock(c);
  for (const std::uint16_t u : c.to_wake) c.bell->wake_word(bell_word(u));
  return true;
}

// ---------------------------------------------------------- liveness

bool alive(void* p, std::uint16_t u) {
  auto* c = static_cast<DblContext*>(p);
  // Taking the byte succeeds only when nobody holds it. Probed with the
  // tables held, so no login is half-way through taking its own byte.
  if (!lock_byte(c->live, lm_live_offset(u), 1)) return true;
  (void)lock_byte(c->live, lm_live_offset(u), 0);  // our probe: it goes with the handle anyway
  return false;
}

// Removes users whose processes died; false with the status set when a
// recovery failed.
bool sweep(DblContext& c, std::uint16_t self) {
  if (c.live < 0) return true;
  const DB_STATUS st = lm_sweep_dead(c.image.tables(), self, alive, &c);
  if (st < 0) {
    set_status(kReported);
    return false;
  }
  return true;
}

// Gives the live byte back once the task's entry is gone from the tables
// held (message 2 drops an entry that holds no lock, a refused open one
// with no file open; a logout removes it):
// a login that takes the entry next must find the byte free, or the next
// sweep would take it for dead.
void drop_live_if_gone(DblContext& c) {
  if (c.live_user == kNone) return;
  if (locktab::lm_find_user(c.image.tables(), lm_user_key(cur())) == c.live_user) return;
  (void)lock_byte(c.live, lm_live_offset(c.live_user), 0);  // ours, taken at login
  c.live_user = kNone;
}

void take_live(DblContext& c, std::uint16_t u) {
  if (c.live_user == u) return;
  if (c.live_user != kNone) (void)lock_byte(c.live, lm_live_offset(c.live_user), 0);  // ours to drop
  c.live_user = lock_byte(c.live, lm_live_offset(u), 1) ? u : kNone;
}

// ---------------------------------------------------------- operations

std::uint16_t find_self(DblContext& c) {
  c.self = locktab::lm_find_user(c.image.tables(), lm_user_key(cur()));
  return c.self;
}

[[nodiscard]] DB_STATUS file_login() {
  TASK_CONTEXT* ctx = cur();
  if (!ctx->lockmgr_in_use) return 0;
  if (!ctx->transport_context) {
    auto c = std::make_unique<DblContext>();
    const std::string& taf = ctx->taf_name;
    const std::size_t cut = taf.find_last_of("\\/");
    const std::string dir = cut == std::string::npos ? std::string() : taf.substr(0, cut + 1);
    const std::string name = ctx->lockmgr_name.empty() ? "lockmgr" : ctx->lockmgr_name;
    c->dbl = dir + name + ".dbl";
    c->guard = dir + name + ".lfg";
    c->portable = (ctx->options2 & (LMC_OPT_PORTABLE & ~0x80000000u)) != 0;
    ctx->transport_context = std::move(c);
  }
  DblContext& c = *context();
  set_status(kNoError);
  if (c.portable) {
    if (!dbl_open(c)) return mapped();
    (void)ZVX_close(c.handle);  // opened only to create the file and its guard
    c.handle = -1;
  }
  if (c.live < 0) {
    if (!c.portable && !dbl_open(c)) return mapped();
    c.live = ZVX_sopen(c.dbl.c_str(), ZO_RDWR, ZSH_SHARE_ALL, ZP_READ | ZP_WRITE);
  }
  if (!dbl_lock_load(c, 1, 1, 0)) return mapped();
  if (!sweep(c, kNone)) {
    dbl_unlock(c);
    return mapped();
  }
  locktab::LM_TABLES& t = c.image.tables();
  std::uint16_t u = find_self(c);
  if (u == kNone) {
    u = locktab::lm_add_user(t, lm_user_key(ctx));
    if (u == kNone) {
      dbl_unlock(c);
      return DB_NOT_GRANTED;
    }
  } else if (pl::get_le16(locktab::user_at(t, u) + locktab::LM_USER::kStatus) == locktab::kUserClosed) {
    pl::put_le16(locktab::user_at(t, u) + locktab::LM_USER::kStatus, locktab::kUserActive);
  } else {
    dbl_unlock(c);
    set_status(kDuplicate);
    return mapped();
  }
  take_live(c, u);
  if (!dbl_store_unlock(c)) return mapped();
  // The tables take a commit's end and its locks given up in one message:
  // one round of the table file instead of three.
  lmc_takes_release(true);
  lmc_takes_windows(true);
  return mapped();
}

[[nodiscard]] DB_STATUS file_logout() {
  TASK_CONTEXT* ctx = cur();
  if (!ctx->lockmgr_in_use || !ctx->transport_context) return 0;
  DblContext& c = *context();
  set_status(kNoError);
  if (dbl_lock_load(c, 0, 0, 0)) {
    locktab::LM_TABLES& t = c.image.tables();
    const std::uint16_t u = find_self(c);
    if (u != kNone && locktab::bits::all_zero(locktab::user_set(t, u, locktab::kOpenFiles), t.file_w)) {
      // Leaving: nothing it held may stay held by nobody.
      locktab::lm_remove_user(t, u);
    }
    drop_live_if_gone(c);
    if (t.user_count == 0) c.image.empty();
    (void)dbl_store_unlock(c, true);  // the logout goes on; a failure is reported where it happened
  }
  ctx->transport_context.reset();
  set_status(kNoError);
  return 0;
}

bool applied(Outcome o) { return lm_applied(o, kSync, kReported); }

// Message 12: empties the tables and the activity file's count of users.
[[nodiscard]] bool clear_tables(DblContext& c) {
  DB_STATUS st = taf_open();
  if (st == 0) st = taf_lock(0);
  if (st != 0) {
    (void)dberr(st, kModule, __LINE__);  // reported here; the transport status says the rest
    set_status(kReported);
    return false;
  }
  cur()->taf.record.users = 0;
  locktab::lm_clear(c.image.tables());
  st = taf_write_unlock();
  if (st != 0) {
    (void)dberr(st, kModule, __LINE__);  // reported here; the transport status says the rest
    set_status(kReported);
    return false;
  }
  return true;
}

bool send_phase(DblContext& c, std::uint16_t type, std::span<const std::byte> body) {
  switch (type) {
    case 1:
    case 3:
    case 16:
    case locktab::kMsgCommitWindow:
      c.type = type;
      c.msg = body.data();
      c.msg_size = body.size();
      return true;
    case 2:
    case 4:
    case 5:
    case 6:
    case 7:
    case 12:
    case 15:
    case locktab::kMsgRelease: break;
    default: return true;  // 8, 9 and any other type change nothing
  }
  if (!dbl_lock_load(c, 0, 0, 0)) return false;
  locktab::LM_TABLES& t = c.image.tables();
  std::uint16_t u = kNone;
  if (type == 15) {
    const auto* id = reinterpret_cast<const char*>(body.data());
    u = locktab::lm_find_user(t, std::string_view(id, strnlen(id, body.size())));
  } else if (type != 12) {
    u = find_self(c);
  }
  if (type != 12 && u == kNone) {
    dbl_unlock(c);
    set_status(kTimeOut);
    return false;
  }
  bool ok = true;
  if (type == 12) {
    ok = clear_tables(c);
  } else if (type == 15) {
    if (lm_remove_recovering(t, u) != 0) {
      set_status(kReported);
      ok = false;
    }
  } else {
    ok = applied(locktab::lm_apply(t, u, type, body));
  }
  if (!ok) {
    dbl_unlock(c);
    return false;
  }
  drop_live_if_gone(c);
  return dbl_store_unlock(c);
}

// Sleeps until user u's bell word moves past `seen`, read with the tables
// held (or for a short poll period without a bell); true when it moved.
bool wait_bell(const DblContext& c, std::uint16_t u, std::uint32_t seen) {
  if (!c.bell) {
    pl::sleep_ms(kPollMs / 10);
    return false;
  }
  c.bell->wait_word(bell_word(u), seen, kPollMs);
  return c.bell->load_word(bell_word(u)) != seen;
}

// A lock request that must wait, with the tables held: sleeps until another
// user's change may let it go on, and then takes another turn, until it is
// granted or given up.
bool wait_for_grant(DblContext& c, std::uint16_t u, std::span<std::byte> reply) {
  const std::uint64_t start = pl::tick_ms64();
  const auto elapsed = [&] { return static_cast<std::int32_t>((pl::tick_ms64() - start) / 1000); };
  // A dead holder wakes nobody: it is looked for after every sleep that no
  // change ended. Not before the first: the sweep asks the system about every
  // user with the tables held, which every waiting request would pay for a
  // death that is rare and is found one poll later.
  bool look_for_dead = false;
  std::int16_t answer = locktab::kReplyWait;
  while (true) {
    if (look_for_dead) {
      const DB_STATUS removed = c.live < 0 ? 0 : lm_sweep_dead(c.image.tables(), u, alive, &c);
      if (removed < 0) {
        set_status(kReported);
        dbl_unlock(c);
        return false;
      }
      if (removed > 0 && !applied(locktab::lm_poll_request(c.image.tables(), u, elapsed(), reply))) {
        dbl_unlock(c);
        return false;
      }
      answer = static_cast<std::int16_t>(pl::get_le16(reply.data()));
    }
    const std::uint32_t seen = c.bell ? c.bell->load_word(bell_word(u)) : 0;
    if (!dbl_store_unlock(c)) return false;
    if (answer != locktab::kReplyWait) break;
    look_for_dead = !wait_bell(c, u, seen);
    if (!dbl_lock_load(c, 0, 0, 0)) return false;
    u = find_self(c);
    if (u == kNone) {
      dbl_unlock(c);
      set_status(kTimeOut);
      return false;
    }
    if (!applied(locktab::lm_poll_request(c.image.tables(), u, elapsed(), reply))) {
      dbl_unlock(c);
      return false;
    }
    answer = static_cast<std::int16_t>(pl::get_le16(reply.data()));
    if (answer == locktab::kReplyWait &&
        (pl::control_pending() || (pl::ending() && pl::tick_ms64() - start >= pl::kEndingGraceMs))) {
      // The thread is told to stop: it waits no more, and holds nothing of
      // the request, as if its time had run out.
      locktab::lm_give_up(c.image.tables(), u);
      answer = locktab::kReplyNotGranted;
      pl::put_le16(reply.data(), static_cast<std::uint16_t>(answer));
      look_for_dead = false;
    }
  }
  if (answer == locktab::kReplyDone) backoff_adjust(true);
  return true;
}

bool reply_phase(DblContext& c, std::span<std::byte> reply) {
  TASK_CONTEXT* ctx = cur();
  const std::span<const std::byte> body(c.msg, c.msg_size);
  std::memset(reply.data(), 0, std::min<std::size_t>(reply.size(), 2));
  switch (c.type) {
    case 1: {
      if (reply.size() >= 52) pl::put_le16(reply.data() + 50, 2);  // no recovery at open: logs live in the tables
      const locktab::Room room = locktab::lm_needs(1, body);
      if (!dbl_lock_load(c, 1, room.files, 0)) return false;
      const std::uint16_t u = find_self(c);
      if (u == kNone) {
        pl::put_le16(reply.data(), static_cast<std::uint16_t>(locktab::kReplyNotGranted));
        dbl_unlock(c);
        return true;
      }
      const Outcome o = locktab::lm_open_files(c.image.tables(), u, body, reply);
      if (o == Outcome::kBadMessage) {
        dbl_unlock(c);
        return applied(o);
      }
      drop_live_if_gone(c);  // a refused open drops an entry with no file open
      return dbl_store_unlock(c);
    }
    case 3: {
      const locktab::Room room = locktab::lm_needs(3, body);
      if (!dbl_lock_load(c, 0, 0, room.queue)) return false;
      const std::uint16_t u = find_self(c);
      if (u == kNone) {
        pl::put_le16(reply.data(), static_cast<std::uint16_t>(locktab::kReplyNotGranted));
        dbl_unlock(c);
        return true;
      }
      const Outcome o = locktab::lm_lock_request(c.image.tables(), u, body, reply);
      if (o == Outcome::kWait) return wait_for_grant(c, u, reply);
      if (!applied(o)) {
        dbl_unlock(c);
        return false;
      }
      return dbl_store_unlock(c);
    }
    case 16: {
      if (!dbl_lock_load(c, 0, 0, 0)) return false;
      locktab::StatusOptions o;
      o.reported_users = &c.reported_users;
      o.reported_files = &c.reported_files;
      o.taf_name = ctx->taf_name;
      std::size_t written = 0;
      const Outcome out = locktab::lm_status(c.image.tables(), body, reply, o, &written);
      dbl_unlock(c);
      return applied(out);
    }
    case locktab::kMsgCommitWindow: {
      if (!dbl_lock_load(c, 0, 0, 0)) return false;
      const std::uint16_t u = find_self(c);
      const Outcome o = u == kNone ? Outcome::kBadMessage
                                   : locktab::lm_commit_window(c.image.tables(), u, body, reply);
      if (!applied(o)) {
        dbl_unlock(c);
        return false;
      }
      return dbl_store_unlock(c);
    }
    default: return true;
  }
}

[[nodiscard]] DB_STATUS file_trans(std::uint16_t type, std::byte* body, std::size_t body_size, std::byte* reply,
                                   std::size_t reply_size) {
  DblContext* c = context();
  if (c == nullptr) {
    set_status(kNoContext);
    return mapped();
  }
  set_status(kNoError);
  if (body) pl::put_le16(body - 2, type);
  const std::span<const std::byte> in(body, body ? body_size : 0);
  if (send_phase(*c, type, in) && reply != nullptr && reply_size > 0) {
    pl::put_le16(reply - 2, type);
    if (reply_size < 2) {
      set_status(kSync);
    } else if (c->type == type) {
      (void)reply_phase(*c, std::span<std::byte>(reply, reply_size));  // a failure sets the transport status
    } else {
      std::memset(reply, 0, 2);
    }
  }
  c->type = 0;
  return mapped();
}

std::int32_t full_path(char* buf, const char* name) {
  char out[512];
  const int n = locktab::lm_normalise_name(name, out);
  if (n < 0) return -1;
  if (buf) std::memcpy(buf, out, static_cast<std::size_t>(n) + 1);
  return n + 1;
}

[[nodiscard]] DB_STATUS taf_nothing() { return 0; }
[[nodiscard]] DB_STATUS taf_lock_nothing(int) { return 0; }
[[nodiscard]] DB_STATUS taf_name_nothing(const char*) { return 0; }

}  // namespace

DB_STATUS lmc_general_setup() {
  TASK_CONTEXT* ctx = cur();
  ctx->transport_context.reset();
  ctx->ops.init = [] { return DB_STATUS{0}; };
  ctx->ops.login = file_login;
  ctx->ops.logout = file_logout;
  ctx->ops.trans = file_trans;
  ctx->ops.file_locking = ZVX_locking;
  ctx->ops.error_text = error_text;
  ctx->ops.full_path = full_path;
  // The logs of this transport's users are registered in the tables
  // (messages 5 and 6), not in the activity file.
  ctx->ops.taf_open = taf_nothing;
  ctx->ops.taf_close = taf_nothing;
  ctx->ops.taf_lock = taf_lock_nothing;
  ctx->ops.taf_write_unlock = taf_nothing;
  ctx->ops.taf_add_log = taf_name_nothing;
  ctx->ops.taf_remove_log = taf_name_nothing;
  return 0;
}

}  // namespace rdb

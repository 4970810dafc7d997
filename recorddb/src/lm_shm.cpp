// The shared-memory lock manager: every message under the section's mutex.
#include "lm_shm.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "dberr.h"
#include "fileio.h"
#include "lm_host.h"
#include "lmc_message.h"
#include "locktab/images.h"
#include "locktab/messages.h"
#include "locktab/progress.h"
#include "pl/bytes.h"
#include "pl/clock.h"
#include "pl/section.h"
#include "pl/sysinfo.h"
#include "pl/thread.h"

namespace rdb {

namespace {

using locktab::kNone;
using locktab::Outcome;

constexpr const char* kModule = "LMINTERNAL";
constexpr std::uint32_t kMutexWait = 5000;
constexpr DB_STATUS kMutexFailed = -924;
// The longest a waiting request sleeps without a wake-up before it takes
// another turn: a holder that died wakes nobody.
constexpr std::uint32_t kPollMs = 100;

constexpr std::uint64_t wake_word(std::uint16_t u) { return locktab::kSectionWakeWords + 4 * std::uint64_t{u}; }
// The files a user may post as given up: the bits of its word.
constexpr std::uint16_t kPostableFiles = 32;

enum : std::int32_t {
  kNoError = 0,
  kNoManager = 1,
  kDuplicate = 2,
  kBusy = 3,
  kNoContext = 5,
  kSync = 6,
  kUnknown = 7
};

constexpr const char* kTexts[] = {"no error",
                                  "no lock manager found",
                                  "duplicate userid",
                                  "lock manager busy",
                                  "time out",
                                  "attempt to use lmc_trans befor call to lmc_open",
                                  "network synchronization error",
                                  "unknown error, possible memory corruption"};

struct ShmContext final : TransportContext {
  std::unique_ptr<pl::NamedMutex> mutex;
  std::unique_ptr<pl::NamedSection> section;
  locktab::LM_TABLES t;  // the working copy of the header
  std::uint16_t user = kNone;
  std::uint16_t type = 0;  // the message of the reply phase
  const std::byte* msg = nullptr;
  std::size_t msg_size = 0;
  // This task made the section: logs listed when the last process died are
  // recovered at its first open.
  bool recover_at_open = false;
  // A lock request left queued when the mutex could not be taken back: given
  // up at the next hold.
  bool request_left = false;
  locktab::Progress progress;          // the tables as this task took them
  std::vector<std::uint16_t> to_wake;  // scratch of store_release
};

// The change counts a grant hands out (pagestore.h), in the section
// (images.h) so that every process hands out the same: one per file entry,
// from one sequence of the section's epoch, advanced whenever a lock that may
// change the file is granted or given up and whenever a file is opened by its
// only opener.
class Stamps {
 public:
  explicit Stamps(std::span<std::byte> section) : at_(section.data() + locktab::kSectionStamps) {}

  std::uint64_t epoch() const { return pl::get_le64(at_); }
  // Before `advances` could run the sequence out (or in a new section), a
  // new epoch begins and every count with it.
  void renew_before(std::size_t advances) {
    if (epoch() != 0 && last() <= 0xFFFFFFFFu - advances) return;
    const std::uint64_t next =
        std::max(epoch() + (std::uint64_t{1} << 32), locktab::lm_fresh_epoch(pl::unix_time(), pl::process_id()));
    std::memset(at_, 0, kCounts + 4 * std::size_t{locktab::kSectionMaxFiles});
    pl::put_le64(at_, next);
  }
  std::uint32_t change_of(std::uint16_t f, bool advance) {
    if (f >= locktab::kSectionMaxFiles) return 0;
    std::byte* count = at_ + kCounts + 4 * std::size_t{f};
    std::uint32_t c = pl::get_le32(count);
    if (c == 0 || advance) {
      c = last() + 1;
      pl::put_le32(at_ + kLast, c);
      pl::put_le32(count, c);
    }
    return c;
  }

 private:
  static constexpr std::size_t kLast = 8, kCounts = 16;
  std::uint32_t last() const { return pl::get_le32(at_ + kLast); }
  std::byte* at_;
};

std::uint32_t change_of(void* stamps, std::uint16_t f, bool advance) {
  return static_cast<Stamps*>(stamps)->change_of(f, advance);
}

void write_freed(void* section, std::uint16_t f) {
  Stamps s(static_cast<pl::NamedSection*>(section)->view());
  s.renew_before(1);
  (void)s.change_of(f, true);
}

// The tables as loaded from the section, told where to count a writer's
// locks given up. Only the tables' owner changes them, whole operations at a
// time, so they are checked entry by entry only once an owner died holding
// the mutex (`abandoned`), and at every load after until a check passes.
[[nodiscard]] bool load(ShmContext& c, bool abandoned) {
  std::byte* suspect = c.section->view().data() + locktab::kSectionSuspect;
  if (abandoned) pl::put_le32(suspect, 1);
  const bool whole = pl::get_le32(suspect) != 0;
  if (!locktab::shm_load(c.section->view(), c.t, whole)) return false;
  if (whole) pl::put_le32(suspect, 0);
  c.t.write_freed = write_freed;
  c.t.write_freed_ctx = c.section.get();
  return true;
}

// A granted request's stamps.
void stamp_grant(ShmContext& c, std::span<const std::byte> body, std::span<std::byte> reply) {
  Stamps s(c.section->view());
  if (body.size() >= 2) s.renew_before(pl::get_le16(body.data()));
  locktab::lm_stamp_grant(body, reply, s.epoch(), change_of, &s);
}

// A file no other user has open may have been changed by anyone since: its
// count moves on (locktab::lm_opened_alone).
void stamp_open(ShmContext& c, std::span<const std::byte> reply) {
  std::vector<std::uint16_t> others;
  for (std::uint16_t u = 0; u < c.t.user_count; ++u)
    if (u != c.user) others.push_back(u);
  const std::vector<std::uint16_t> alone = locktab::lm_opened_alone(c.t, reply, others);
  Stamps s(c.section->view());
  s.renew_before(alone.size());
  for (const std::uint16_t f : alone) (void)s.change_of(f, true);
}

ShmContext* context() { return static_cast<ShmContext*>(cur()->transport_context.get()); }

void set_status(std::int32_t st) { cur()->transport_status = st; }

DB_STATUS mapped() {
  switch (cur()->transport_status) {
    case kNoError: return 0;
    case kNoManager: return dberr(-920, kModule, __LINE__);
    case kDuplicate: return dberr(-921, kModule, __LINE__);
    case kBusy: return dberr(-922, kModule, __LINE__);
    case kSync: return dberr(DBE_LOCKMGR_SYNC, kModule, __LINE__);
    default: return dberr(DBE_TRANSPORT, kModule, __LINE__);
  }
}

[[nodiscard]] DB_STATUS error_text(char* buf, std::size_t size) { return lm_error_text(kTexts, buf, size); }

std::string lockmgr_name(const TASK_CONTEXT* ctx) {
  return ctx->lockmgr_name.empty() ? std::string("lockmgr") : ctx->lockmgr_name;
}

bool alive(void* p, std::uint16_t u) {
  return static_cast<ShmContext*>(p)->section->marked_by_other(static_cast<std::uint64_t>(lm_live_offset(u)));
}

// A reader's release of read locks nobody waits for goes without the mutex,
// which every lookup would otherwise take twice: the reader posts the files
// in its word (images.h) and goes on, and whoever holds the mutex next frees
// them in the tables before it looks at who holds what. A freeing that
// finds a file waited for goes under the mutex instead, which wakes the
// waiter. Every holder of the mutex looks for posted frees again after its
// changes, and a waiting request after queueing itself and before it
// sleeps, each side fenced: a reader posting meanwhile sees the change (a
// request queued) or is seen.

// A 16-bit field of the tables read without the mutex: a value torn by a
// change under way is a value the field held or is about to hold.
std::uint16_t racy_le16(const std::byte* p) {
  const auto lo = __atomic_load_n(reinterpret_cast<const unsigned char*>(p), __ATOMIC_RELAXED);
  const auto hi = __atomic_load_n(reinterpret_cast<const unsigned char*>(p) + 1, __ATOMIC_RELAXED);
  return static_cast<std::uint16_t>(lo | (hi << 8));
}

// Posts a release that only frees (locktab::lm_release's body: no commit's
// end, every letter 'f') when every file it names is read-locked and may be
// posted. What the client frees it holds: a file in state 'r' is one this
// user holds for reading. True when the post is all the release needs,
// nobody waiting for what it frees; false leaves the release to the message
// under the mutex, which wakes the waiters (and frees again anything
// posted: nothing more).
bool post_free(ShmContext& c, std::span<const std::byte> body) {
  if (c.user >= locktab::kSectionMaxUsers || body.size() < 4 || pl::get_le16(body.data()) != 0) return false;
  const std::size_t n = pl::get_le16(body.data() + 2);
  if (n == 0 || 4 + 4 * n > body.size()) return false;
  // A committer's release may end its commit window (lm_window_left).
  if ((racy_le16(locktab::user_at(c.t, c.user) + locktab::LM_USER::kReserved0) & locktab::kUserCommitting) != 0)
    return false;
  std::uint32_t files = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint16_t f = pl::get_le16(body.data() + 4 + 4 * i);
    if (pl::get_le16(body.data() + 6 + 4 * i) != 'f') return false;
    if (f >= kPostableFiles || f >= c.t.file_count) return false;
    const std::uint16_t state = racy_le16(locktab::file_at(c.t, f) + locktab::LM_FILE::kState);
    if (state != 'r' && state != locktab::kStateWindow) return false;
    files |= std::uint32_t{1} << f;
  }
  c.section->or_word(locktab::section_freed_word(c.user), files);
  c.section->or_word(locktab::kSectionFreedUsers, std::uint32_t{1} << c.user);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // Waited for: a read-locked file anybody queues for, or a commit window
  // whose close waits (the writers queued behind a window wait for its
  // committer, which wakes them).
  for (std::uint16_t f = 0; f < kPostableFiles; ++f) {
    if ((files & (std::uint32_t{1} << f)) == 0) continue;
    const std::uint16_t head = racy_le16(locktab::file_at(c.t, f) + locktab::LM_FILE::kQueue);
    if (head == kNone) continue;
    if (head >= locktab::kSectionMaxQueue ||
        racy_le16(locktab::file_at(c.t, f) + locktab::LM_FILE::kState) != locktab::kStateWindow ||
        racy_le16(locktab::queue_at(c.t, head) + locktab::LM_QUEUE::kType) == locktab::kQueueClose)
      return false;
  }
  return true;
}

// Frees in the tables the read locks posted (post_free), with the mutex held:
// of the users marked as having posted, or of every user (after an owner of
// the mutex died, perhaps between taking a mark and freeing). A word is
// cleared only after its locks are freed: freeing again frees nothing more.
// Called as the mutex is taken, before a waiting request looks, and as it is
// given up, after every change: a reader posting meanwhile either sees the
// change (and frees under the mutex) or is seen here. True when a lock was
// freed.
bool apply_posted_frees(ShmContext& c, bool every_user) {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  const std::uint32_t marked = every_user ? ~std::uint32_t{0} : c.section->load_word(locktab::kSectionFreedUsers);
  if (marked == 0) return false;
  c.section->and_word(locktab::kSectionFreedUsers, ~marked);
  bool freed = false;
  for (std::uint16_t u = 0; u < locktab::kSectionMaxUsers; ++u) {
    if ((marked & (std::uint32_t{1} << u)) == 0) continue;
    const std::uint32_t files = c.section->load_word(locktab::section_freed_word(u));
    if (files == 0) continue;
    for (std::uint16_t f = 0; u < c.t.user_count && f < kPostableFiles && f < c.t.file_count; ++f) {
      if ((files & (std::uint32_t{1} << f)) != 0 &&
          locktab::bits::test(locktab::file_set(c.t, f, locktab::kHolders), u)) {
        locktab::lm_free_lock(c.t, u, f);
        freed = true;
      }
    }
    c.section->and_word(locktab::section_freed_word(u), ~files);
  }
  return freed;
}

// Holds the mutex and loads the header: 0, or a reported status (the mutex
// then not held).
[[nodiscard]] DB_STATUS hold(ShmContext& c) {
  const pl::NamedMutex::Wait w = c.mutex->wait(kMutexWait);
  if (w == pl::NamedMutex::Wait::kTimeout || w == pl::NamedMutex::Wait::kFailed)
    return dberr(kMutexFailed, kModule, __LINE__);
  // An owner that died inside an operation may have left the tables half
  // changed: the load refuses what does not hold together.
  if (!load(c, w == pl::NamedMutex::Wait::kAbandoned)) {
    (void)c.mutex->release();  // ours: taken above
    return dberr(DBE_TAF_IO, kModule, __LINE__);
  }
  c.progress.note(c.t);
  (void)apply_posted_frees(c, w == pl::NamedMutex::Wait::kAbandoned);
  if (c.request_left && c.user != kNone) {
    locktab::lm_give_up(c.t, c.user);
    c.request_left = false;
  }
  return 0;
}

// Stores the header and gives the mutex up, waking the waiting requests when
// the change may let one go on.
void store_release(ShmContext& c) {
  // A free applied here may be what the task's own waiting request waits
  // for: its sleep, next, ends at once.
  if (apply_posted_frees(c, false) && c.user < locktab::kSectionMaxUsers)
    (void)c.section->bump_word(wake_word(c.user));
  locktab::shm_store(c.t, c.section->view());
  c.progress.woken(c.t, c.user, c.to_wake);
  for (const std::uint16_t u : c.to_wake)
    if (u < locktab::kSectionMaxUsers) c.section->bump_word(wake_word(u));
  (void)c.mutex->release();  // ours: taken by hold
  for (const std::uint16_t u : c.to_wake)
    if (u < locktab::kSectionMaxUsers) c.section->wake_word(wake_word(u));
}

// Gives the live mark back once the task's entry is gone from the tables
// held (message 2 drops an entry that holds no lock, a refused open drops
// it too): a login that takes the entry next must be able to mark it, or the
// next sweep would take it for dead. Only the task's own messages drop its
// entry while it lives, so an entry in use is still its own.
void drop_live_if_gone(ShmContext& c) {
  if (c.user == kNone || (c.user < c.t.user_count && locktab::user_at(c.t, c.user)[0] != std::byte{0})) return;
  c.section->unmark(static_cast<std::uint64_t>(lm_live_offset(c.user)));
  c.user = kNone;
}

// Removes users whose processes died: 0 or the recovery's status.
[[nodiscard]] DB_STATUS sweep(ShmContext& c) {
  const DB_STATUS st = lm_sweep_dead(c.t, c.user, alive, &c);
  return st < 0 ? st : 0;
}

[[nodiscard]] DB_STATUS shm_login() {
  TASK_CONTEXT* ctx = cur();
  if (!ctx->lockmgr_in_use) return 0;
  set_status(kNoError);
  if (!ctx->transport_context) ctx->transport_context = std::make_unique<ShmContext>();
  ShmContext& c = *context();
  const std::string name = lockmgr_name(ctx);
  if (!c.mutex) c.mutex = pl::NamedMutex::open("SEM." + name);
  if (!c.mutex) return dberr(kMutexFailed, kModule, __LINE__);
  const pl::NamedMutex::Wait w = c.mutex->wait(kMutexWait);
  if (w == pl::NamedMutex::Wait::kTimeout || w == pl::NamedMutex::Wait::kFailed)
    return dberr(kMutexFailed, kModule, __LINE__);
  const auto fail = [&](DB_STATUS st) {
    (void)c.mutex->release();  // ours: taken above
    return st;
  };
  if (!c.section) {
    bool created = false;
    c.section = pl::NamedSection::open("SHRMEM." + name.substr(0, 8), locktab::kSectionSize, true, &created);
    if (!c.section) return fail(dberr(DBE_SYSTEM, kModule, __LINE__));
    if (created) {
      locktab::shm_create(c.section->view());
      Stamps(c.section->view()).renew_before(0);
      c.recover_at_open = true;
    }
  }
  if (!load(c, w == pl::NamedMutex::Wait::kAbandoned)) return fail(dberr(DBE_TAF_IO, kModule, __LINE__));
  c.progress.note(c.t);
  (void)apply_posted_frees(c, w == pl::NamedMutex::Wait::kAbandoned);
  if (const DB_STATUS st = sweep(c); st != 0) return fail(st);
  const std::string id = lm_user_key(ctx);
  std::uint16_t u = locktab::lm_find_user(c.t, id);
  if (u != kNone) {
    std::byte* e = locktab::user_at(c.t, u);
    if (pl::get_le16(e + locktab::LM_USER::kStatus) != locktab::kUserClosed) {
      set_status(kDuplicate);
      return fail(mapped());
    }
    pl::put_le16(e + locktab::LM_USER::kStatus, locktab::kUserActive);
  } else {
    if (c.t.user_count == c.t.user_cap && !locktab::shm_grow(c.t, 1, 0, 0))
      return fail(dberr(DBE_NO_MEMORY, kModule, __LINE__));
    u = locktab::lm_add_user(c.t, id);
    if (u == kNone) return fail(dberr(DBE_NO_MEMORY, kModule, __LINE__));
  }
  if (c.user != kNone && c.user != u) c.section->unmark(static_cast<std::uint64_t>(lm_live_offset(c.user)));
  c.user = u;
  // Frees posted under the entry were applied above; nothing of them may
  // free this login's locks.
  if (u < locktab::kSectionMaxUsers) c.section->and_word(locktab::section_freed_word(u), 0);
  (void)c.section->mark(
      static_cast<std::uint64_t>(lm_live_offset(u)));  // held by an older handle of ours at worst
  store_release(c);
  // The tables take a commit's end and its locks given up in one message.
  lmc_takes_release(true);
  lmc_takes_windows(true);
  return 0;
}

[[nodiscard]] DB_STATUS shm_logout() {
  TASK_CONTEXT* ctx = cur();
  if (!ctx->lockmgr_in_use || !ctx->transport_context) return 0;
  ShmContext& c = *context();
  set_status(kNoError);
  if (c.section && c.mutex && hold(c) == 0) {
    if (c.user < c.t.user_count &&
        locktab::bits::all_zero(locktab::user_set(c.t, c.user, locktab::kOpenFiles), c.t.file_w) &&
        locktab::lm_find_user(c.t, lm_user_key(ctx)) == c.user) {
      // Leaving: nothing it held may stay held by nobody.
      locktab::lm_remove_user(c.t, c.user);
    }
    (void)apply_posted_frees(c, false);
    locktab::shm_store(c.t, c.section->view());
    c.progress.woken(c.t, c.user, c.to_wake);
    for (const std::uint16_t u : c.to_wake) {
      if (u >= locktab::kSectionMaxUsers) continue;
      c.section->bump_word(wake_word(u));
      c.section->wake_word(wake_word(u));
    }
    c.section.reset();         // unmapped under the mutex: the last one out removes the section
    (void)c.mutex->release();  // ours: taken by hold
  }
  ctx->transport_context.reset();  // drops the marks with the view
  return 0;
}

bool applied(Outcome o) { return lm_applied(o, kSync, kUnknown); }

// A waiting lock request, with the mutex held: the mutex is given up while
// the task sleeps until another user's change may let the request go on.
// 0 with the mutex held again once the request is granted or given up, or a
// status with the mutex not held.
[[nodiscard]] DB_STATUS wait_for_grant(ShmContext& c, std::span<std::byte> reply) {
  const std::uint64_t start = pl::tick_ms64();
  // A dead holder wakes nobody: it is looked for after every sleep that no
  // change ended. Not before the first: the sweep asks the system about every
  // user with the tables held, which every waiting request would pay for a
  // death that is rare and is found one poll later.
  bool look_for_dead = false;
  while (true) {
    if (look_for_dead) {
      const DB_STATUS removed = lm_sweep_dead(c.t, c.user, alive, &c);
      if (removed < 0) {
        store_release(c);
        return removed;
      }
    }
    // Queued before this look: a reader that freed without seeing the queue
    // has posted its free by now (post_free).
    (void)apply_posted_frees(c, false);
    const auto elapsed = static_cast<std::int32_t>((pl::tick_ms64() - start) / 1000);
    const Outcome o = locktab::lm_poll_request(c.t, c.user, elapsed, reply);
    if (o != Outcome::kWait) {
      if (applied(o)) return 0;
      store_release(c);
      return mapped();
    }
    if (pl::control_pending() || (pl::ending() && pl::tick_ms64() - start >= pl::kEndingGraceMs)) {
      // The thread is told to stop: it waits no more, and holds nothing of
      // the request, as if its time had run out.
      locktab::lm_give_up(c.t, c.user);
      pl::put_le16(reply.data(), static_cast<std::uint16_t>(locktab::kReplyNotGranted));
      return 0;
    }
    const std::uint32_t seen = c.section->load_word(wake_word(c.user));
    store_release(c);
    c.section->wait_word(wake_word(c.user), seen, kPollMs);
    look_for_dead = c.section->load_word(wake_word(c.user)) == seen;
    if (const DB_STATUS st = hold(c); st != 0) {
      c.request_left = true;
      return st;
    }
  }
}

[[nodiscard]] DB_STATUS reply_phase(ShmContext& c, std::span<std::byte> reply) {
  const std::span<const std::byte> body(c.msg, c.msg_size);
  std::memset(reply.data(), 0, 2);
  switch (c.type) {
    case 1: {
      if (reply.size() >= 52) pl::put_le16(reply.data() + 50, c.recover_at_open ? 1 : 2);
      c.recover_at_open = false;
      const std::uint16_t n = locktab::lm_needs(1, body).files;
      if (c.t.file_cap - c.t.file_count < n && !locktab::shm_grow(c.t, 0, n, 0))
        return dberr(DBE_NO_MEMORY, kModule, __LINE__);
      if (!applied(locktab::lm_open_files(c.t, c.user, body, reply))) return mapped();
      stamp_open(c, reply);
      return 0;
    }
    case 3: {
      const std::uint16_t n = locktab::lm_needs(3, body).queue;
      if (locktab::lm_queue_room(c.t) < n && !locktab::shm_grow(c.t, 0, 0, n))
        return dberr(DBE_NO_MEMORY, kModule, __LINE__);
      const Outcome o = locktab::lm_lock_request(c.t, c.user, body, reply);
      if (o == Outcome::kWait) return 1;  // the caller waits, holding the mutex
      return applied(o) ? 0 : mapped();
    }
    case 16: {
      locktab::StatusOptions o;
      o.section_form = true;
      o.taf_name = cur()->taf_name;
      std::size_t written = 0;
      return applied(locktab::lm_status(c.t, body, reply, o, &written)) ? 0 : mapped();
    }
    case locktab::kMsgCommitWindow:
      return applied(locktab::lm_commit_window(c.t, c.user, body, reply)) ? 0 : mapped();
    default: return 0;
  }
}

[[nodiscard]] DB_STATUS shm_trans(std::uint16_t type, std::byte* body, std::size_t body_size, std::byte* reply,
                                  std::size_t reply_size) {
  ShmContext* c = context();
  if (c == nullptr || !c->section) {
    set_status(kNoContext);
    return mapped();
  }
  set_status(kNoError);
  if (type == locktab::kMsgRelease && reply_size == 0 && body != nullptr &&
      post_free(*c, std::span<const std::byte>(body, body_size)))
    return 0;
  if (const DB_STATUS st = hold(*c); st != 0) return st;
  if (body) pl::put_le16(body - 2, type);
  const std::span<const std::byte> in(body, body ? body_size : 0);
  Outcome o = Outcome::kDone;
  switch (type) {
    case 1:
    case 3:
    case 16:
    case locktab::kMsgCommitWindow:
      c->type = type;
      c->msg = in.data();
      c->msg_size = in.size();
      break;
    default:
      c->type = 0;
      o = locktab::lm_apply(c->t, c->user, type, in);
      break;
  }
  DB_STATUS st = applied(o) ? 0 : mapped();
  if (st == 0 && reply != nullptr && reply_size > 0) {
    pl::put_le16(reply - 2, type);
    if (reply_size < 2) {
      set_status(kSync);
      st = mapped();
    } else if (c->type == type) {
      st = reply_phase(*c, std::span<std::byte>(reply, reply_size));
      if (st == 1) {
        st = wait_for_grant(*c, std::span<std::byte>(reply, reply_size));
        c->type = 0;
        if (st != 0) return st;
      }
      if (st == 0 && type == 3) stamp_grant(*c, in, std::span<std::byte>(reply, reply_size));
    } else {
      std::memset(reply, 0, 2);
    }
  }
  c->type = 0;
  drop_live_if_gone(*c);
  store_release(*c);
  return st;
}

}  // namespace

DB_STATUS lmc_internal_setup() {
  TASK_CONTEXT* ctx = cur();
  ctx->transport_context.reset();
  ctx->ops.init = [] { return DB_STATUS{0}; };
  ctx->ops.login = shm_login;
  ctx->ops.logout = shm_logout;
  ctx->ops.trans = shm_trans;
  ctx->ops.file_locking = ZVX_locking;
  ctx->ops.error_text = error_text;
  return 0;
}

}  // namespace rdb

// The messages: open, close, lock, free, log name, time-out and status.
#include "locktab/messages.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "pl/bytes.h"

namespace locktab {

namespace {

// Message bodies arrive as little-endian 16-bit fields, and the handlers turn them into changes of
// one shared LM_TABLES, naming users and files by their index in it. Open, close, lock, free and
// release check the whole body in a first pass and change the tables in a second, so a body
// answered with kBadMessage leaves them as they were. A lock request puts its items into the
// queues of their files, runs a grant pass and either answers at once or returns kWait, after
// which lm_poll_request repeats the grant pass and the answer. lm_apply dispatches messages that
// carry no reply. The status part only reads the tables and copies them record by record into a
// reply.
std::uint16_t rd16(const std::byte* p) { return pl::get_le16(p); }
std::int16_t rdi16(const std::byte* p) { return static_cast<std::int16_t>(pl::get_le16(p)); }
void wr16(std::byte* p, std::uint16_t v) { pl::put_le16(p, v); }
void wri16(std::byte* p, std::int16_t v) { pl::put_le16(p, static_cast<std::uint16_t>(v)); }

void put_status(std::span<std::byte> reply, std::int16_t status) {
  if (reply.size() >= 2) wri16(reply.data(), status);
}

// The u16 count at the front of a body whose items are `item` bytes each,
// or -1 when the body does not hold that many.
int counted(std::span<const std::byte> body, std::size_t item) {
  // A body with n = 3 and items of 4 bytes must have at least 14 bytes: 2 for the count and 12 for
  // the items. Bytes beyond that are ignored, and n = 0 is valid.
  if (body.size() < 2) return -1;
  const std::uint16_t n = rd16(body.data());
  return 2 + std::size_t{n} * item <= body.size() ? n : -1;
}

bool file_live(const LM_TABLES& t, std::uint16_t f) {
  // The bound is tested first, so that file_at is not asked for an entry past file_count. A name
  // of -1 marks an entry that is free for reuse.
  return f < t.file_count && rdi16(file_at(t, f) + LM_FILE::kName) != -1;
}

std::uint16_t state_of(const LM_TABLES& t, std::uint16_t f) { return rd16(file_at(t, f) + LM_FILE::kState); }
bool holds(const LM_TABLES& t, std::uint16_t u, std::uint16_t f) {
  // The set is indexed by f directly, so callers bound f before they ask.
  return bits::test(user_set(t, u, kHeldLocks), f);
}

// The n names of an open request, one after another from offset 4.
struct NameWalk {
  std::span<const std::byte> body;
  std::size_t pos = 4;
  // The next name, or false when it runs past the body.
  bool next(std::string_view* name) {
    // pos may equal the body size after the last name; memchr then searches zero bytes, finds
    // nothing, and the walk ends with false.
    if (pos > body.size()) return false;
    const auto* start = reinterpret_cast<const char*>(body.data() + pos);
    const void* nul = std::memchr(start, 0, body.size() - pos);
    // A name must have its zero byte inside the body. Without one the walk fails, so no view ever
    // reaches past the end.
    if (nul == nullptr) return false;
    *name = std::string_view(start, static_cast<std::size_t>(static_cast<const char*>(nul) - start));
    // Steps over the name and its zero byte: "AB" at offset 4 puts the next name at offset 7.
    pos += name->size() + 1;
    return true;
  }
};

// A zero first byte of the id marks an unused user entry. The handlers ask this before they touch
// the entry of u.
bool user_ok(const LM_TABLES& t, std::uint16_t u) { return u < t.user_count && user_at(t, u)[0] != std::byte{0}; }

// Turns an entry of the file table into a new file of the given name.
void take_file(LM_TABLES& t, std::uint16_t f, std::uint16_t name, bool exclusive) {
  // The entry takes over the name reference the caller got from lm_name_add; none is added here.
  std::byte* e = file_at(t, f);
  wri16(e + LM_FILE::kName, static_cast<std::int16_t>(name));
  // State 'X' makes the check pass of a later open refuse the same name, whether that open is
  // exclusive or not.
  wr16(e + LM_FILE::kState, exclusive ? 'X' : 'f');
  wr16(e + LM_FILE::kQueue, kNone);
  wr16(e + 6, 0);
  // A reused entry may still carry the bits of its former users, so both user sets start empty.
  std::memset(file_set(t, f, kOpeners), 0, t.user_w);
  std::memset(file_set(t, f, kHolders), 0, t.user_w);
}

// Returns the entry with this name index, or kNone. first_free receives the lowest free entry
// passed on the way, so one scan serves both the search and the choice of a place for a new file.
std::uint16_t find_file(const LM_TABLES& t, std::uint16_t name, std::uint16_t* first_free) {
  *first_free = kNone;
  for (std::uint16_t f = 0; f < t.file_count; ++f) {
    const std::int16_t n = rdi16(file_at(t, f) + LM_FILE::kName);
    if (n == static_cast<std::int16_t>(name)) return f;
    if (n == -1 && *first_free == kNone) *first_free = f;
  }
  return kNone;
}

}  // namespace

Room lm_needs(std::uint16_t type, std::span<const std::byte> body) {
  Room room;
  if (body.size() < 2) return room;
  // Only the count at the front is read. Whether the items fit into the body is for the handler to
  // check, so the room named here is what the message claims to need.
  const std::uint16_t n = rd16(body.data());
  if (type == kMsgOpen) room.files = n;
  if (type == kMsgLock) room.queue = n;
  return room;
}

Outcome lm_open_files(LM_TABLES& t, std::uint16_t u, std::span<const std::byte> body, std::span<std::byte> reply) {
  if (body.size() < 4 || !user_ok(t, u)) return Outcome::kBadMessage;
  const std::uint16_t n = rd16(body.data());
  // Any value other than 'x' asks for a shared open.
  const bool exclusive = rd16(body.data() + 2) == 'x';
  // The reply holds the count at offset 52 and one u16 file index per name from offset 54, so
  // three names need 60 bytes.
  if (reply.size() < 54 + std::size_t{n} * 2) return Outcome::kBadMessage;
  char name[kMaxText + 1];
  // Check pass: every name well formed, no exclusive conflict, room enough.
  NameWalk walk{body};
  std::uint32_t new_files = 0;
  bool conflict = false;
  for (std::uint16_t i = 0; i < n; ++i) {
    std::string_view raw;
    if (!walk.next(&raw) || lm_normalise_name(raw, name) < 0) return Outcome::kBadMessage;
    const std::uint16_t idx = lm_name_find(t, name);
    if (idx == kNone) {
      // Counts the names the pool does not know yet, a repeated one each time. A shortage this
      // count does not foresee shows up in the open pass as f == kNone and is undone there.
      ++new_files;
      continue;
    }
    std::uint16_t free_entry;
    const std::uint16_t f = find_file(t, idx, &free_entry);
    // An exclusive open conflicts with any entry of that name, even one this user opened; a shared
    // open conflicts only with an entry in state 'X'.
    if (f != kNone && (exclusive || state_of(t, f) == 'X')) conflict = true;
  }
  // Free entries are those never used beyond file_count plus the holes below it: a capacity of
  // 100, a count of 10 and 2 holes give 92.
  std::uint32_t free_entries = std::uint32_t{t.file_cap} - t.file_count;
  for (std::uint16_t f = 0; f < t.file_count; ++f)
    if (rdi16(file_at(t, f) + LM_FILE::kName) == -1) ++free_entries;
  if (conflict || free_entries < new_files) {
    put_status(reply, kReplyRefused);
    // A refused open also drops the user's entry. The outcome is still kDone, because the refusal
    // travels in the reply.
    lm_drop_user(t, u);
    return Outcome::kDone;
  }
  // Open pass. The reply slots remember, in their top bit, which files this
  // request opened for the user, so that a name the pool cannot take undoes
  // exactly what the request did.
  constexpr std::uint16_t kNewOpener = 0x8000;
  // The check pass used up the first walk, so the names are read again from offset 4.
  walk = NameWalk{body};
  for (std::uint16_t i = 0; i < n; ++i) {
    std::string_view raw;
    (void)walk.next(&raw);  // checked above
    (void)lm_normalise_name(raw, name);
    // Takes one name reference for each name of the request, also when the file is already open.
    // Every way out below has to account for it.
    const std::uint16_t idx = lm_name_add(t, name);
    std::uint16_t f = kNone;
    if (idx != kNone) {
      std::uint16_t free_entry;
      f = find_file(t, idx, &free_entry);
      if (f == kNone) {
        // Holes are filled before the table grows; file_count moves only when there is no hole and
        // the capacity allows it.
        f = free_entry != kNone ? free_entry : t.file_count < t.file_cap ? t.file_count++ : kNone;
        if (f != kNone) take_file(t, f, idx, exclusive);
      }
      // No entry took the name over, so its reference goes back here; the undo loop covers only
      // the names before i.
      if (f == kNone) lm_name_release(t, idx);
    }
    if (f == kNone) {
      for (std::uint16_t k = 0; k < i; ++k) {
        const std::uint16_t slot = rd16(reply.data() + 54 + 2 * k);
        const auto g = static_cast<std::uint16_t>(slot & ~kNewOpener);
        // A slot of 0x8005 means that file 5 was opened by this request and has to be closed. A
        // slot of 0x0005 means the user had it open before, so only the extra name reference is
        // returned.
        if (slot & kNewOpener) {
          lm_close_file(t, u, g);
        } else {
          lm_name_release(t, static_cast<std::uint16_t>(rdi16(file_at(t, g) + LM_FILE::kName)));
        }
      }
      put_status(reply, kReplyRefused);
      lm_drop_user(t, u);
      return Outcome::kNoMemory;
    }
    // Has to be read before the bit is set in the next line, or every file would look as if it had
    // been open already.
    const bool was_open = bits::test(file_set(t, f, kOpeners), u);
    bits::set(file_set(t, f, kOpeners), u);
    // The open relation is kept twice, as users per file and as files per user; both sides must
    // change together.
    bits::set(user_set(t, u, kOpenFiles), f);
    wr16(reply.data() + 54 + 2 * i, static_cast<std::uint16_t>(f | (was_open ? 0 : kNewOpener)));
  }
  // The marks are needed only until no name can fail any more. They are stripped before the reply
  // goes out, so 0x8005 becomes 5.
  for (std::uint16_t i = 0; i < n; ++i) {
    std::byte* slot = reply.data() + 54 + 2 * i;
    wr16(slot, static_cast<std::uint16_t>(rd16(slot) & ~kNewOpener));
  }
  put_status(reply, kReplyDone);
  wr16(reply.data() + 52, n);
  return Outcome::kDone;
}

Outcome lm_close_files(LM_TABLES& t, std::uint16_t u, std::span<const std::byte> body) {
  const int n = counted(body, 2);
  if (n < 0 || !user_ok(t, u)) return Outcome::kBadMessage;
  // One index out of range refuses the whole message before the first file is closed. The bound is
  // file_cap, because the indices are used on bit sets before any entry is looked at.
  for (int i = 0; i < n; ++i)
    if (rd16(body.data() + 2 + 2 * i) >= t.file_cap) return Outcome::kBadMessage;
  for (int i = 0; i < n; ++i) {
    const std::uint16_t f = rd16(body.data() + 2 + 2 * i);
    // Only a file the user has open: another user's name reference is not
    // the closer's to release.
    if (!bits::test(user_set(t, u, kOpenFiles), f)) continue;
    // A file this user holds in state 'x' stays open and locked; that lock then keeps the user's
    // entry alive below.
    if (holds(t, u, f) && state_of(t, f) == 'x') continue;
    lm_close_file(t, u, f);
  }
  // An entry that still holds locks stays (status 6) so that its locks can
  // be freed by a later login under its id or by its removal; dropped, they
  // would be held by nobody for ever.
  if (!bits::all_zero(user_set(t, u, kHeldLocks), t.file_w)) {
    wr16(user_at(t, u) + LM_USER::kStatus, kUserClosed);
  } else {
    lm_drop_user(t, u);
  }
  return Outcome::kDone;
}

Outcome lm_lock_request(LM_TABLES& t, std::uint16_t u, std::span<const std::byte> body,
                        std::span<std::byte> reply) {
  const int n = counted(body, 4);
  if (n < 0 || !user_ok(t, u) || reply.size() < 2) return Outcome::kBadMessage;
  // A user has one request under way at a time, since the pending count and the requested set in
  // the entry describe just one.
  if (pl::get_le16(user_at(t, u) + LM_USER::kPending) != 0) return Outcome::kBadMessage;
  for (int i = 0; i < n; ++i) {
    const std::uint16_t f = rd16(body.data() + 2 + 4 * i);
    // Only the letters a client may send pass. 'W' and 'X' are queue types given to upgrades
    // further down and are refused in a message.
    const std::uint16_t type = rd16(body.data() + 4 + 4 * i);
    if (!file_live(t, f) || (type != 'r' && type != 'w' && type != 'x' && type != 'R' && type != 'e'))
      return Outcome::kBadMessage;
  }
  // Room for all n items is demanded up front, though items answered at once take no entry. The
  // queueing loop can therefore not run out halfway and needs no undo.
  if (lm_queue_room(t) < n) return Outcome::kNoRoom;
  // A second upgrade of a read lock while another one waits could never be
  // granted: refuse it before anything changes.
  for (int i = 0; i < n; ++i) {
    const std::uint16_t f = rd16(body.data() + 2 + 4 * i);
    const std::uint16_t type = rd16(body.data() + 4 + 4 * i);
    const std::uint16_t head = rd16(file_at(t, f) + LM_FILE::kQueue);
    if (holds(t, u, f) && state_of(t, f) == 'r' && type != 'r' && type != 'R' && head != kNone) {
      const std::uint16_t front = rd16(queue_at(t, head) + LM_QUEUE::kType);
      // Suppose users A and B both read file 3 and A's 'w' waits at the front as 'W'. B's 'w'
      // would wait for A's read lock while A waits for B's, so B is refused.
      if (front == 'W' || front == 'X') {
        put_status(reply, kReplyRefused);
        return Outcome::kDone;
      }
    }
  }
  std::byte* e = user_at(t, u);
  // Starts with all items and goes down by one for each item answered in the loop: three items of
  // which one is answered at once leave 2 pending.
  wri16(e + LM_USER::kPending, static_cast<std::int16_t>(n));
  std::byte* requested = user_set(t, u, kRequestedLocks);
  // What is left there belongs to a request that is over (granted by another
  // user's grant pass before this user read its answer): it is no part of
  // this one, whose grants alone a give-up may return.
  std::memset(requested, 0, t.file_w);
  // Moves only forward. No entry is freed during the loop, so all items together scan the queue
  // table once.
  std::uint16_t next_free = 0;
  for (int i = 0; i < n; ++i) {
    const std::uint16_t f = rd16(body.data() + 2 + 4 * i);
    std::uint16_t type = rd16(body.data() + 4 + 4 * i);
    bits::set(requested, f);
    // Read anew for each item, because an earlier item on the same file may have changed the
    // state.
    const std::uint16_t state = state_of(t, f);
    // What a window's holders ask for again, and the close of a window the
    // user does not hold open, are answered at once.
    const bool closes = type == 'e' && holds(t, u, f) && state == kStateWindow && !lm_in_window(t, u);
    // Three cases end here: an 'e' that closes no window, an 'r' from any holder of a window, and
    // anything but 'e' from the holder who is not a reader let in. A reader let in who asks for
    // more than 'r' goes on to the queue.
    if ((type == 'e' && !closes) ||
        (holds(t, u, f) && state == kStateWindow && (type == 'r' || (type != 'e' && !lm_in_window(t, u))))) {
      wri16(e + LM_USER::kPending, static_cast<std::int16_t>(rdi16(e + LM_USER::kPending) - 1));
      bits::clear(requested, f);
      continue;
    }
    // Stepping down from 'w' or 'R' to a read lock needs nobody's consent, so the state changes in
    // place and the item takes no queue entry.
    if (holds(t, u, f) && (state == 'w' || state == 'R') && type == 'r') {
      wr16(file_at(t, f) + LM_FILE::kState, 'r');
      bits::set(file_set(t, f, kHolders), u);
      bits::set(user_set(t, u, kHeldLocks), f);
      wri16(e + LM_USER::kPending, static_cast<std::int16_t>(rdi16(e + LM_USER::kPending) - 1));
      bits::clear(requested, f);
      continue;
    }
    // The first free entry of the whole queue table.
    while (next_free < t.queue_cap && rd16(queue_at(t, next_free) + LM_QUEUE::kUser) != kNone) ++next_free;
    const std::uint16_t q = next_free;  // room was checked: q < queue_cap
    // queue_count is one past the highest entry used so far; taking entry 7 raises it to at least
    // 8.
    if (q >= t.queue_count) t.queue_count = static_cast<std::uint16_t>(q + 1);
    std::byte* entry = queue_at(t, q);
    // Points at the two bytes holding an index, either the file's queue head or some entry's next
    // field, so one piece of code inserts at the front, in the middle or at the end. Closes and
    // upgrades leave it at the head.
    std::byte* link = file_at(t, f) + LM_FILE::kQueue;
    if (closes) {
      type = kQueueClose;  // first, before any writer
    } else if (holds(t, u, f) && state == 'r' && type != 'r' && type != 'R') {
      type = type == 'w' ? std::uint16_t{'W'} : std::uint16_t{'X'};  // an upgrade goes first
    } else if (type == 'R') {
      // Behind the run of 'R' entries at the front.
      for (std::uint32_t steps = 0; steps <= t.queue_cap; ++steps) {
        const std::uint16_t cur = rd16(link);
        // An index at or above queue_cap ends the chain, and the step limit ends the walk even if
        // the chain runs in a circle.
        if (cur >= t.queue_cap || rd16(queue_at(t, cur) + LM_QUEUE::kType) != 'R') break;
        link = queue_at(t, cur) + LM_QUEUE::kNext;
      }
    } else {
      // Plain 'r', 'w' and 'x' requests go to the end of the queue and are thus served after those
      // already waiting.
      for (std::uint32_t steps = 0; steps <= t.queue_cap && rd16(link) < t.queue_cap; ++steps)
        link = queue_at(t, rd16(link)) + LM_QUEUE::kNext;
    }
    wr16(entry + LM_QUEUE::kType, type);
    wr16(entry + LM_QUEUE::kUser, u);
    // The new entry must copy the old index before the link is overwritten, or the rest of the
    // chain is lost. With head 4 and new entry 7, entry 7 gets next = 4 and then the head becomes
    // 7.
    wr16(entry + LM_QUEUE::kNext, rd16(link));
    wr16(link, q);
  }
  // Runs once all items are queued, so that it sees the request as a whole.
  lm_grant_pass(t);
  // The wait starts with the full time-out; lm_poll_request later replaces it with what is left.
  wri16(e + LM_USER::kCountdown, rdi16(e + LM_USER::kTimeout));
  std::int16_t status = lm_request_reply(t, u);
  if (status == kReplyWait && lm_in_window(t, u)) {
    // A reader let into a window waits for nothing: the committer waits for
    // it to leave, and whatever it waited for could wait for the committer.
    lm_give_up(t, u);
    status = kReplyNotGranted;
  }
  put_status(reply, status);
  // kWait leaves the items in the queues, and the answer then comes through lm_poll_request.
  return status == kReplyWait ? Outcome::kWait : Outcome::kDone;
}

Outcome lm_poll_request(LM_TABLES& t, std::uint16_t u, std::int32_t elapsed_seconds, std::span<std::byte> reply) {
  if (!user_ok(t, u) || reply.size() < 2) return Outcome::kBadMessage;
  std::byte* e = user_at(t, u);
  // elapsed_seconds is the whole time since the request, not since the last poll, as it is taken
  // from the time-out and not from the old countdown. A time-out of 30 gives 18 after 12 seconds
  // and -10 after 40; the clamp keeps the value within 16 bits.
  const std::int32_t left =
      std::clamp<std::int32_t>(rdi16(e + LM_USER::kTimeout) - elapsed_seconds, -32768, 32767);
  wri16(e + LM_USER::kCountdown, static_cast<std::int16_t>(left));
  lm_grant_pass(t);
  const std::int16_t status = lm_request_reply(t, u);
  put_status(reply, status);
  return status == kReplyWait ? Outcome::kWait : Outcome::kDone;
}

Outcome lm_free_locks(LM_TABLES& t, std::uint16_t u, std::span<const std::byte> body) {
  const int n = counted(body, 2);
  if (n < 0 || !user_ok(t, u)) return Outcome::kBadMessage;
  for (int i = 0; i < n; ++i)
    if (rd16(body.data() + 2 + 2 * i) >= t.file_cap) return Outcome::kBadMessage;
  for (int i = 0; i < n; ++i) {
    const std::uint16_t f = rd16(body.data() + 2 + 2 * i);
    // A lock the user does not hold is passed over without an error, so freeing twice does no
    // harm.
    if (holds(t, u, f)) lm_free_lock(t, u, f);
  }
  return Outcome::kDone;
}

Outcome lm_release(LM_TABLES& t, std::uint16_t u, std::span<const std::byte> body) {
  if (body.size() < 4 || !user_ok(t, u)) return Outcome::kBadMessage;
  const std::uint16_t flags = rd16(body.data());
  const std::uint16_t n = rd16(body.data() + 2);
  // Unknown flag bits are refused. After the 4 bytes of flags and count, each item takes 4 bytes,
  // so two items need a body of at least 12.
  if ((flags & ~kReleaseCommitDone) != 0 || 4 + std::size_t{n} * 4 > body.size()) return Outcome::kBadMessage;
  for (std::uint16_t i = 0; i < n; ++i) {
    const std::uint16_t f = rd16(body.data() + 4 + 4 * i);
    const std::uint16_t letter = rd16(body.data() + 6 + 4 * i);
    if (f >= t.file_cap || (letter != 'f' && letter != 'r')) return Outcome::kBadMessage;
  }
  for (std::uint16_t i = 0; i < n; ++i) {
    const std::uint16_t f = rd16(body.data() + 4 + 4 * i);
    if (!holds(t, u, f)) continue;
    if (rd16(body.data() + 6 + 4 * i) == 'f') {
      lm_free_lock(t, u, f);
      continue;
    }
    // A write or exclusive lock has no other holder: it becomes a read lock
    // at once, which never waits.
    const std::uint16_t state = state_of(t, f);
    // The committer keeps a read lock: the readers let in stay beside it.
    const bool writer = state == 'w' || state == 'x' || (state == kStateWindow && !lm_in_window(t, u));
    // Letter 'r' changes nothing for a plain reader or a reader let into a window. An 'R' lock is
    // lowered too, but only a writer goes on to lm_write_freed.
    if (writer || state == 'R') wr16(file_at(t, f) + LM_FILE::kState, 'r');
    if (writer) lm_write_freed(t, f);
  }
  // Called once after all items are settled, also when the message names no file.
  lm_window_left(t, u);
  if (flags & kReleaseCommitDone) lm_clear_log(t, u);
  return Outcome::kDone;
}

Outcome lm_set_log(LM_TABLES& t, std::uint16_t u, std::span<const std::byte> body) {
  if (!user_ok(t, u) || body.empty()) return Outcome::kBadMessage;
  const auto* text = reinterpret_cast<const char*>(body.data());
  // The name may end with a zero byte, the body or the size limit, whichever comes first, so it
  // needs no terminator.
  const std::size_t len = strnlen(text, std::min(body.size(), kLogNameSize));
  // The new name is added before the old one is released; if the pool cannot take it, the earlier
  // registration stays in force.
  const std::uint16_t idx = lm_name_add(t, std::string_view(text, len));
  if (idx == kNone) return Outcome::kNoMemory;
  lm_clear_log(t, u);  // a name registered before is replaced, not leaked
  wri16(user_at(t, u) + LM_USER::kLog, static_cast<std::int16_t>(idx));
  return Outcome::kDone;
}

std::vector<std::uint16_t> lm_opened_alone(const LM_TABLES& t, std::span<const std::byte> reply,
                                           std::span<const std::uint16_t> others) {
  std::vector<std::uint16_t> alone;
  // A reply with a non-zero status lists no opened files, so the result is empty.
  if (reply.size() < 54 || rdi16(reply.data()) != 0) return alone;
  const std::size_t n = rd16(reply.data() + 52);
  for (std::size_t i = 0; i < n && 54 + 2 * i + 2 <= reply.size(); ++i) {
    const std::uint16_t f = rd16(reply.data() + 54 + 2 * i);
    if (f >= t.file_count) continue;
    const std::byte* openers = file_set(t, f, kOpeners);
    // With others = {2, 5} a file is left out as soon as user 2 or user 5 is among its openers.
    // With no others, every listed file below file_count is returned.
    if (std::none_of(others.begin(), others.end(), [&](std::uint16_t u) { return bits::test(openers, u); }))
      alone.push_back(f);
  }
  return alone;
}

std::uint64_t lm_fresh_epoch(std::int64_t unix_time, std::uint32_t process_id) {
  static std::atomic<std::uint32_t> given{0};
  // Process id 5 on its third call gives 5120 ^ 2 = 5122. The atomic counter keeps calls from
  // several threads apart, and its low 10 bits repeat after 1024 calls, so values within one
  // process differ as long as fewer fall into the same second.
  const std::uint32_t low = (process_id << 10) ^ (given.fetch_add(1) & 0x3FFu);
  return (static_cast<std::uint64_t>(unix_time) << 32) | low;
}

void lm_stamp_grant(std::span<const std::byte> body, std::span<std::byte> reply, std::uint64_t epoch,
                    ChangeOf change_of, void* ctx) {
  if (reply.size() < kReplyCommon || body.size() < 2 || rdi16(reply.data()) != 0) return;
  const std::size_t n = rd16(body.data());
  if (body.size() < 2 + 4 * n) return;
  // Number of 4-byte change fields the reply can take; further items get none.
  const std::size_t room = (reply.size() - kGrantChangesAt) / 4;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint16_t f = rd16(body.data() + 2 + 4 * i);
    const std::uint16_t type = rd16(body.data() + 4 + 4 * i);
    // Called for every item, even one whose number has no room in the reply. Every type but 'r'
    // passes true.
    const std::uint32_t change = change_of(ctx, f, type != 'r');
    if (i < room) pl::put_le32(reply.data() + kGrantChangesAt + 4 * i, change);
  }
  pl::put_le64(reply.data() + kGrantEpochAt, epoch);
}

Outcome lm_commit_window(LM_TABLES& t, std::uint16_t u, std::span<const std::byte> body,
                         std::span<std::byte> reply) {
  // Checked before lm_set_log, so that a reply too small to answer in leaves the registered log
  // name alone.
  if (reply.size() < kWindowReplySize) return Outcome::kBadMessage;
  const Outcome o = lm_set_log(t, u, body);
  if (o != Outcome::kDone) return o;
  put_status(reply, kReplyDone);
  // The status is done either way; the u16 at offset 2 tells whether the window really opened.
  wr16(reply.data() + 2, lm_open_window(t, u) ? 1 : 0);
  return Outcome::kDone;
}

void lm_clear_log(LM_TABLES& t, std::uint16_t u) {
  std::byte* e = user_at(t, u);
  const std::int16_t log = rdi16(e + LM_USER::kLog);
  if (log >= 0) lm_name_release(t, static_cast<std::uint16_t>(log));
  // -1 stands for no log name. Setting it after the release keeps a second call from releasing the
  // same reference again.
  wri16(e + LM_USER::kLog, -1);
}

Outcome lm_set_timeout(LM_TABLES& t, std::uint16_t u, std::span<const std::byte> body) {
  if (!user_ok(t, u) || body.size() < 2) return Outcome::kBadMessage;
  // Takes effect on a request already waiting at its next poll, which computes the countdown from
  // this field.
  wri16(user_at(t, u) + LM_USER::kTimeout, rdi16(body.data()));
  return Outcome::kDone;
}

Outcome lm_apply(LM_TABLES& t, std::uint16_t u, std::uint16_t type, std::span<const std::byte> body) {
  switch (type) {
    case kMsgClose: return lm_close_files(t, u, body);
    case kMsgFree: return lm_free_locks(t, u, body);
    case kMsgLogWritten: return lm_set_log(t, u, body);
    case kMsgCommitDone:
      // lm_clear_log does not check the user itself, so it is done here.
      if (!user_ok(t, u)) return Outcome::kBadMessage;
      lm_clear_log(t, u);
      return Outcome::kDone;
    case kMsgTimeout: return lm_set_timeout(t, u, body);
    case kMsgRelease: return lm_release(t, u, body);
    case kMsgCommitWindow: return Outcome::kBadMessage;  // it has a reply: lm_commit_window
    // A type without a case, open and lock among them, changes nothing and counts as done.
    default: return Outcome::kDone;
  }
}

// ---------------------------------------------------------------- status

namespace {

// Appends whole records to a reply; a record that does not fit, and every
// record after it, is left out.
class Report {
 public:
  explicit Report(std::span<std::byte> reply) : reply_(reply), pos_(kReplyCommon) {}
  // Starts a record of n bytes: its first byte, or nullptr when it does not
  // fit (the report is then closed).
  std::byte* record(std::size_t n) {
    // Once a record is refused, smaller ones are refused too: with 10 bytes left, a 16-byte record
    // closes the report and a 2-byte one after it is not written. The records present therefore
    // always form an unbroken start of the full report.
    if (full_ || pos_ + n > reply_.size()) {
      full_ = true;
      return nullptr;
    }
    std::byte* p = reply_.data() + pos_;
    // Fields a caller skips, and the bytes after a short text, read as zero and not as old buffer
    // content.
    std::memset(p, 0, n);
    pos_ += n;
    return p;
  }
  std::size_t written() const { return pos_; }

 private:
  std::span<std::byte> reply_;
  std::size_t pos_;
  bool full_ = false;
};

void put_text(std::byte* field, std::size_t width, std::string_view text) {
  // One byte is kept for the terminator, so a field of 16 shows at most 15 characters; width must
  // be at least 1.
  const std::size_t n = std::min(text.size(), width - 1);
  if (n > 0) std::memcpy(field, text.data(), n);
  field[n] = std::byte{0};
}

std::string_view last_component(std::string_view name) {
  const std::size_t slash = name.rfind('\\');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

std::string_view user_id(const LM_TABLES& t, std::uint16_t u) {
  const auto* id = reinterpret_cast<const char*>(user_at(t, u));
  // An id that fills its field has no zero byte, hence the bounded length.
  return {id, strnlen(id, LM_USER::kIdSize)};
}

std::string_view file_name(const LM_TABLES& t, std::uint16_t f) {
  const std::int16_t n = rdi16(file_at(t, f) + LM_FILE::kName);
  return n < 0 ? std::string_view{} : lm_name_text(t, static_cast<std::uint16_t>(n));
}

std::string_view log_name(const LM_TABLES& t, std::uint16_t u) {
  const std::int16_t n = rdi16(user_at(t, u) + LM_USER::kLog);
  return n < 0 ? std::string_view{} : lm_name_text(t, static_cast<std::uint16_t>(n));
}

void queue_table(const LM_TABLES& t, Report& r) {
  // All queue_cap entries are copied, free ones included, so that queue heads and next fields can
  // be used as positions in the copied table.
  for (std::uint16_t q = 0; q < t.queue_cap; ++q) {
    std::byte* p = r.record(kQueueSize);
    if (p == nullptr) return;
    std::memcpy(p, queue_at(t, q), kQueueSize);
  }
}

// Records run to the current count, or (shared-file form) to the smaller of
// it and the reported one and are then padded with placeholders.
struct Span2 {
  std::uint16_t live, total;
};
Span2 records(std::uint16_t count, const std::uint16_t* reported) {
  if (reported == nullptr) return {count, count};
  // With 3 entries and 5 reported, 3 records are live and 2 are placeholders; with 5 entries and 3
  // reported, only the first 3 appear.
  return {std::min(count, *reported), *reported};
}

}  // namespace

Outcome lm_status(const LM_TABLES& t, std::span<const std::byte> body, std::span<std::byte> reply,
                  const StatusOptions& o, std::size_t* written) {
  *written = 0;
  if (body.size() < 2 || reply.size() < kReplyCommon) return Outcome::kBadMessage;
  const std::uint16_t subtype = rd16(body.data());
  const std::uint16_t index = body.size() >= 4 ? rd16(body.data() + 2) : kNone;
  std::memset(reply.data(), 0, kReplyCommon);
  Report r(reply);
  const bool file_form = !o.section_form && o.reported_users && o.reported_files;
  const Span2 users = records(t.user_count, file_form ? o.reported_users : nullptr);
  const Span2 files = records(t.file_count, file_form ? o.reported_files : nullptr);
  switch (subtype) {
    case 0: {
      std::byte* p = r.record(14);
      if (p == nullptr) break;
      const std::uint16_t v[7] = {t.user_cap,   t.file_cap, t.queue_cap, t.user_count,
                                  t.file_count, t.user_w,   t.file_w};
      for (int i = 0; i < 7; ++i) wr16(p + 2 * i, v[i]);
      // Remembers the counts just told to the client. Later replies with the same options then
      // have exactly as many user and file records as announced, even if the tables have changed
      // since.
      if (file_form) {
        *o.reported_users = t.user_count;
        *o.reported_files = t.file_count;
      }
      break;
    }
    case 1: {
      if (r.record(24) == nullptr) break;
      for (std::uint16_t u = 0; u < users.total; ++u) {
        std::byte* p = r.record(40);
        // Leaves only this loop, but the report is closed by now, so the file and queue records
        // below are left out as well.
        if (p == nullptr) break;
        wr16(p, u);
        if (u < users.live) {
          const std::byte* e = user_at(t, u);
          put_text(p + 2, 16, user_id(t, u));
          if (!o.section_form) std::memcpy(p + 18, e + LM_USER::kCountdown, 2);
          std::memcpy(p + 20, e + LM_USER::kPending, 2);
          std::memcpy(p + 22, e + LM_USER::kStatus, 2);
          put_text(p + 26, 14, last_component(log_name(t, u)));
        } else {
          put_text(p + 2, 16, "empty");
        }
        wr16(p + 24, kNone);
      }
      for (std::uint16_t f = 0; f < files.total; ++f) {
        std::byte* p = r.record(24);
        if (p == nullptr) break;
        wr16(p, f);
        if (f < files.live) {
          put_text(p + 2, 14, last_component(file_name(t, f)));
          wr16(p + 16, rd16(file_at(t, f) + LM_FILE::kState));
          const std::byte* holders = file_set(t, f, kHolders);
          const std::uint32_t n = bits::count(holders, t.user_cap);
          wr16(p + 18, static_cast<std::uint16_t>(n));
          // The first holder is 0 both for user 0 and for no holder at all; the count before it
          // tells the two apart.
          wr16(p + 20, static_cast<std::uint16_t>(n ? bits::first(holders, t.user_cap) : 0));
          wr16(p + 22, rd16(file_at(t, f) + LM_FILE::kQueue));
        } else {
          put_text(p + 2, 14, "empty");
          wr16(p + 16, 'f');
          wr16(p + 22, kNone);
        }
      }
      queue_table(t, r);
      break;
    }
    case 2: {
      // A body without an index carries kNone here and is refused as out of range.
      if (index >= t.user_count) {
        put_status(reply, kReplyRefused);
        break;
      }
      const std::byte* e = user_at(t, index);
      std::byte* p = r.record(16 + 12);
      if (p == nullptr) break;
      put_text(p, 16, user_id(t, index));
      std::memcpy(p + 18, e + LM_USER::kPending, 2);
      if (!o.section_form) {
        std::memcpy(p + 20, e + LM_USER::kCountdown, 2);
        std::memcpy(p + 22, e + LM_USER::kTimeout, 2);
      }
      std::memcpy(p + 24, e + LM_USER::kStatus, 2);
      wr16(p + 26, kNone);
      if ((p = r.record(48)) == nullptr) break;
      if (o.taf_name.find('\\') == std::string_view::npos && !o.cwd.empty()) {
        // The field of 48 must also hold the backslash and the terminator, so the directory is cut
        // at 46, where no room for the name remains. A directory of 10 characters leaves 37 bytes
        // for it.
        const std::size_t n = std::min<std::size_t>(o.cwd.size(), 46);
        std::memcpy(p, o.cwd.data(), n);
        p[n] = std::byte{'\\'};
        put_text(p + n + 1, 48 - n - 1, o.taf_name);
      } else {
        put_text(p, 48, o.taf_name);
      }
      if ((p = r.record(48)) == nullptr) break;
      put_text(p, 48, log_name(t, index));
      for (int i = 0; i < 3; ++i) {
        if ((p = r.record(40)) == nullptr) break;
        if (!o.section_form) put_text(p, 40, "N/A");
      }
      for (UserSet s : {kOpenFiles, kHeldLocks, kRequestedLocks}) {
        if ((p = r.record(t.file_w)) == nullptr) break;
        std::memcpy(p, user_set(t, index, s), t.file_w);
      }
      // The section form adds 4 bytes per file: the queue head once more and the field at offset
      // 6.
      const std::size_t rec = o.section_form ? 22 : 18;
      for (std::uint16_t f = 0; f < files.total; ++f) {
        if ((p = r.record(rec)) == nullptr) break;
        if (f >= files.live) {
          put_text(p, 14, "empty");
          continue;
        }
        const std::byte* fe = file_at(t, f);
        put_text(p, 14, last_component(file_name(t, f)));
        std::memcpy(p + 14, fe + LM_FILE::kState, 2);
        std::memcpy(p + 16, fe + LM_FILE::kQueue, 2);
        if (o.section_form) {
          std::memcpy(p + 18, fe + LM_FILE::kQueue, 2);
          std::memcpy(p + 20, fe + 6, 2);
        }
      }
      queue_table(t, r);
      break;
    }
    case 3: {
      if (index >= t.file_count) {
        put_status(reply, kReplyRefused);
        break;
      }
      const std::byte* fe = file_at(t, index);
      std::byte* p = r.record(52);
      if (p == nullptr) break;
      put_text(p, 48, file_name(t, index));
      std::memcpy(p + 48, fe + LM_FILE::kState, 2);
      std::memcpy(p + 50, fe + LM_FILE::kQueue, 2);
      for (FileSet s : {kOpeners, kHolders}) {
        if ((p = r.record(t.user_w)) == nullptr) break;
        std::memcpy(p, file_set(t, index, s), t.user_w);
      }
      for (std::uint16_t u = 0; u < users.total; ++u) {
        if ((p = r.record(16)) == nullptr) break;
        if (u < users.live) {
          std::memcpy(p, user_at(t, u), 16);
        } else {
          put_text(p, 16, "empty");
        }
      }
      queue_table(t, r);
      break;
    }
    case 4: {
      // The id starts at offset 4 and must have at least one byte; the two bytes before it are not
      // used by this subtype.
      if (body.size() < 5) return Outcome::kBadMessage;
      const auto* id = reinterpret_cast<const char*>(body.data() + 4);
      const std::string_view wanted(id, strnlen(id, std::min<std::size_t>(body.size() - 4, 16)));
      std::byte* p = r.record(2);
      if (p == nullptr) break;
      const std::uint16_t u = lm_find_user(t, wanted);
      // An unknown user is reported as status 0, not as an error.
      wr16(p, u == kNone ? 0 : rd16(user_at(t, u) + LM_USER::kStatus));
      break;
    }
    default: return Outcome::kBadMessage;
  }
  *written = r.written();
  return Outcome::kDone;
}

}  // namespace locktab
